/*
 * Checks the main-code-table page against the fixture's config, folders and recording channel.
 * Each test calls a setter or a table choice on the page. It then reads the settings back through
 * a fresh ConfigManager, or the fixture's config_, and compares the messages posted on the
 * channel. Counting those messages shows how many separate saves a setter made.
 */
#include "Settings/Tables/CodeTablePage.h"

#include "TablePageFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using namespace kelvane::test;

// Reads the whole file in binary mode, so the comparisons below check the exact bytes a test
// wrote.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

class CodeTablePageTest : public TablePageFixture {
protected:
    // The base SetUp runs first because the page is built from config_ and where_, which it
    // provides.
    void SetUp() override {
        TablePageFixture::SetUp();
        page_ = std::make_unique<CodeTablePage>(*config_, where_);
    }
    // Each save the page makes posts one "configNeedsReload", so reloads(n) is the posting
    // expected from n saves.
    std::vector<std::string> reloads(size_t n) const { return std::vector<std::string>(n, "configNeedsReload"); }

    // Runs the page's own selectMainCodeTable through the fixture's runRebuild, with the fixture's
    // sink_, and returns runRebuild's result.
    bool choose(const std::string& title) {
        return runRebuild([&](Done done) { page_->selectMainCodeTable(title, sink_, done); });
    }

    std::unique_ptr<CodeTablePage> page_;
};

// Only the second and third titles vary with the length. For 4 they read 四码 and 第五码 (length plus
// one); for 6 they read 六码 and 第七码; for 10 the second is 十码 but the third falls back to 第四码.
TEST_F(CodeTablePageTest, CommitRuleTitlesFollowTheCodeLength) {
    struct Case {
        int length;
        std::array<std::string, 5> titles;
    } cases[] = {
        {4, {"空格上屏", "四码唯一上屏", "统一第五码顶", "空码顶字上屏", "空码直接上屏"}},
        {3, {"空格上屏", "三码唯一上屏", "统一第四码顶", "空码顶字上屏", "空码直接上屏"}},
        {6, {"空格上屏", "六码唯一上屏", "统一第七码顶", "空码顶字上屏", "空码直接上屏"}},
        {10, {"空格上屏", "十码唯一上屏", "统一第四码顶", "空码顶字上屏", "空码直接上屏"}},
    };
    for (const auto& c : cases) EXPECT_EQ(CodeTablePage::commitRuleTitles(c.length), c.titles) << c.length;
}

// Index 3 gives length 6 (index plus three), and rule 2 keeps its index while its title becomes
// 第七码. Each setter is one save, so two reloads are posted.
TEST_F(CodeTablePageTest, CodeLengthChangeKeepsTheRuleAndRetitlesIt) {
    page_->setCommitRule(2);
    page_->setCodeLengthIndex(3);
    ConfigManager reread(where_.perUserFolder);
    EXPECT_EQ(reread.codeLength, 6);
    EXPECT_EQ(reread.fourCode, 2);
    EXPECT_EQ(page_->selectedCommitRule(), 2);
    EXPECT_EQ(page_->commitRules()[2], "统一第七码顶");
    EXPECT_EQ(page_->codeLengthIndex(), 3);
    EXPECT_EQ(posted(), reloads(2));
}

// One menu drives two booleans: 0 clears both, 1 sets only emptyClean, 2 sets only spaceClean.
// Every choice writes both fields, so each posts two reloads.
TEST_F(CodeTablePageTest, EmptyCodeMenuMapsToTwoSettings) {
    struct Case {
        int index;
        bool emptyClean, spaceClean;
    } cases[] = {{0, false, false}, {1, true, false}, {2, false, true}};
    for (const auto& c : cases) {
        // Cleared per case so posted() holds only this case's two reloads.
        channel_->clear();
        page_->setEmptyCleanIndex(c.index);
        ConfigManager reread(where_.perUserFolder);
        EXPECT_EQ(reread.emptyClean, c.emptyClean) << c.index;
        EXPECT_EQ(reread.spaceClean, c.spaceClean) << c.index;
        EXPECT_EQ(page_->emptyCleanIndex(), c.index);
        EXPECT_EQ(posted(), reloads(2));
    }
    // With both flags set the page reads index 2, so spaceClean takes precedence over emptyClean.
    config_->emptyClean = config_->spaceClean = true;
    EXPECT_EQ(page_->emptyCleanIndex(), 2);
}

// Only top-level .txt files are listed, with the extension matched in any case and a lower-case
// copy made. dup.TXT is listed once as "dup" and never overwrites dup.txt. ".txt", notes.md and
// files in AssistCodes are not listed. The sort is by bytes, so "TXTbook" precedes "abc".
TEST_F(CodeTablePageTest, ScanListsTopLevelTablesOnceAndFromEmpty) {
    writeFile(where_.userFolder / "wubi.txt", "");
    writeFile(where_.userFolder / "abc.TXT", "x");
    writeFile(where_.userFolder / "TXTbook.TXT", "");   // only the extension is renamed
    writeFile(where_.userFolder / "dup.txt", "kept");
    writeFile(where_.userFolder / "dup.TXT", "other");  // never overwrites dup.txt
    writeFile(where_.userFolder / ".txt", "");
    writeFile(where_.userFolder / "notes.md", "");
    writeFile(where_.userFolder / "AssistCodes" / "assist.txt", "");
    page_->willAppear();
    EXPECT_EQ(page_->tables(), (std::vector<std::string>{"TXTbook", "abc", "dup", "wubi"}));
    EXPECT_TRUE(fs::exists(where_.userFolder / "abc.txt"));
    EXPECT_TRUE(fs::exists(where_.userFolder / "TXTbook.txt"));
    EXPECT_EQ(readFile(where_.userFolder / "dup.txt"), "kept");

    // Shown again after a table was removed: the list does not keep it.
    fs::remove(where_.userFolder / "wubi.txt");
    // Shown again, the list is read from empty, so the removed table is gone from it.
    page_->willAppear();
    EXPECT_EQ(page_->tables(), (std::vector<std::string>{"TXTbook", "abc", "dup"}));
    config_->codeTableName = "abc";
    // selectedTable is the position of config_->codeTableName in the list: "abc" is at 1, and the
    // no-table name gives -1.
    EXPECT_EQ(page_->selectedTable(), 1);
    config_->codeTableName = "不使用主码表";
    EXPECT_EQ(page_->selectedTable(), -1);
}

TEST_F(CodeTablePageTest, PickingATableRebuildsAndAFailureKeepsTheLiveTable) {
    writeFile(where_.userFolder / "wubi.txt", "你\twq\n好\tvb\n");
    ASSERT_TRUE(choose("wubi"));
    // A successful pick posts okToUse=false and closeDatabase before the reloads, and okToUse=true
    // after the database link reloads. It saves the title with version 1.
    EXPECT_EQ(posted(), (std::vector<std::string>{"okToUse=false", "closeDatabase", "configNeedsReload",
                                                  "configNeedsReload", "needsReloadDBLink", "okToUse=true",
                                                  // the code length follows the table's longest code
                                                  "configNeedsReload"}));
    EXPECT_EQ(config_->codeTableName, "wubi");
    EXPECT_EQ(config_->codeTableVersion, 1);

    // A missing file, a title climbing out of the folder and an absolute path each fail. Each
    // posts the fixture's kFullBracket and leaves the saved name, the version and the two-row live
    // table as they were.
    for (const std::string title : {"gone", "../wubi", "/etc/passwd"}) {
        channel_->clear();
        EXPECT_FALSE(choose(title)) << title;
        EXPECT_EQ(posted(), kFullBracket);
        EXPECT_EQ(config_->codeTableName, "wubi");
        EXPECT_EQ(config_->codeTableVersion, 1);
        EXPECT_EQ(query(where_.perUserFolder / "mainCodeTable.database", "select count(*) from CodeTable"),
                  (Rows{{"2"}}));
    }
}

// Each check box saves its own field at once: three boxes, three reloads.
TEST_F(CodeTablePageTest, CheckBoxesSaveAtOnce) {
    page_->setRevealCode(true);
    page_->setEmptySlide(false);
    page_->setCodetableInUserDict(true);
    ConfigManager reread(where_.perUserFolder);
    EXPECT_TRUE(reread.revealCode);
    EXPECT_FALSE(reread.emptySlide);
    EXPECT_TRUE(reread.codetableInUserDict);
    EXPECT_EQ(posted(), reloads(3));
}

} // namespace
} // namespace kelvane
