/*
 * Tests the double pinyin settings page. It covers which schemes and assist-code tables the page
 * lists from the user folder, the labels of schemes that carry another layout's keys, the
 * assist-code switch, the semicolon "quick extra" switch, choosing a scheme and rebuilding the
 * assist table. Each test writes files under the fixture's folders, sets fields on the shared
 * ConfigManager and calls willAppear to rescan before reading the lists. Saved settings are
 * checked through a fresh ConfigManager read from disk, and commands through posted().
 */
#include "Settings/Tables/ShuangPinPage.h"

#include "TablePageFixture.h"
#include "Platform/Foundation/Plist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using namespace kelvane::test;

class ShuangPinPageTest : public TablePageFixture {
protected:
    void SetUp() override {
        TablePageFixture::SetUp();
        // The page shares the fixture's ConfigManager and folders, so fields set on config_ are
        // what willAppear shows.
        page_ = std::make_unique<ShuangPinPage>(*config_, where_);
    }

    // Runs the rebuild through the fixture's runRebuild with sink_ receiving its events, and
    // returns whether it succeeded.
    bool chooseAssist(const std::string& title) {
        return runRebuild([&](Done done) { page_->selectAssistTable(title, sink_, done); });
    }

    std::unique_ptr<ShuangPinPage> page_;
};

TEST_F(ShuangPinPageTest, ListsSchemesWithoutKeyHintsAndAssistTablesAtAnyDepth) {
    writeFile(where_.userFolder / "KeyMaps" / "小鹤.plist", "a");
    // The _rev.plist and notes.txt files are written only to check that neither is listed as a
    // scheme.
    writeFile(where_.userFolder / "KeyMaps" / "小鹤_rev.plist", "a");
    writeFile(where_.userFolder / "KeyMaps" / "notes.txt", "a");
    writeFile(where_.userFolder / "AssistCodes" / "形码.txt", "a");
    writeFile(where_.userFolder / "AssistCodes" / "sub" / "x.txt", "a");
    // Only the lower-case .txt tables are listed, at any depth and with relative paths, in the
    // order "sub/x" then "形码".
    writeFile(where_.userFolder / "AssistCodes" / "y.TXT", "a");
    config_->inputPlanName = "小鹤";
    config_->assistPlanName = "sub/x";
    page_->willAppear();
    EXPECT_EQ(page_->schemes(), (std::vector<std::string>{"小鹤"}));
    EXPECT_EQ(page_->assistTables(), (std::vector<std::string>{"sub/x", "形码"}));
    EXPECT_EQ(page_->selectedScheme(), 0);
    // The selected indexes come from the names in the config: 小鹤 and sub/x are both at index 0.
    EXPECT_EQ(page_->selectedAssistTable(), 0);
    EXPECT_TRUE(page_->assistOn());

    // A removed scheme disappears on the next showing.
    fs::remove(where_.userFolder / "KeyMaps" / "小鹤.plist");
    page_->willAppear();
    EXPECT_TRUE(page_->schemes().empty());
    EXPECT_EQ(page_->selectedScheme(), -1);
    // Rescanning posts nothing.
    EXPECT_TRUE(posted().empty());
}

// A built-in scheme that holds another published layout's keys says which beside its name.
TEST_F(ShuangPinPageTest, SchemesHoldingAnotherLayoutsKeysSaySo) {
    const struct {
        const char* title;
        const char* label;
    } cases[] = {
        {"小浪双拼", "小浪双拼（同小鹤双拼）"}, {"大牛双拼", "大牛双拼（同小鹤双拼）"},
        {"星空键道", "星空键道（同小鹤双拼）"}, {"键道3", "键道3（同小鹤双拼）"},
        {"键道6", "键道6（同小鹤双拼）"},       {"国标双拼", "国标双拼（同自然码）"},
        {"自然码", "自然码"},                   {"智能ABC", "智能ABC"},
        {"sub/小浪双拼", "sub/小浪双拼"},
    };
    // Every file holds the same text, so the labels depend on the names alone; the copy in sub/
    // gets no note.
    for (const auto& c : cases) writeFile(where_.userFolder / "KeyMaps" / (std::string(c.title) + ".plist"), "a");
    page_->willAppear();
    const auto labels = page_->schemeLabels();
    // The labels run parallel to schemes(), so an index into one finds its entry in the other.
    ASSERT_EQ(labels.size(), page_->schemes().size());
    for (const auto& c : cases) {
        const auto at = std::find(page_->schemes().begin(), page_->schemes().end(), c.title);
        ASSERT_NE(at, page_->schemes().end()) << c.title;
        EXPECT_EQ(labels[static_cast<size_t>(at - page_->schemes().begin())], c.label);
    }
}

TEST_F(ShuangPinPageTest, AssistCodesOffAndOn) {
    config_->assistPlanName = "形码";
    config_->assistCodePlan = 1;
    config_->revealAssist = true;
    page_->willAppear();
    // Turning assist codes off saves three fields; the page posts a config reload for each and
    // then a database-link reload.
    page_->setAssistOn(false);
    ConfigManager reread(where_.perUserFolder);
    EXPECT_EQ(reread.assistPlanName, "不使用辅码");
    EXPECT_EQ(reread.assistCodePlan, -1);
    EXPECT_FALSE(reread.revealAssist);
    EXPECT_EQ(posted(), (std::vector<std::string>{"configNeedsReload", "configNeedsReload", "configNeedsReload",
                                                  "needsReloadDBLink"}));
    page_->willAppear();
    EXPECT_FALSE(page_->assistOn());

    // Ticking the box writes nothing until a table is chosen.
    channel_->clear();
    page_->setAssistOn(true);
    EXPECT_TRUE(page_->assistOn());
    EXPECT_EQ(page_->selectedAssistTable(), -1);
    EXPECT_TRUE(posted().empty());
}

TEST_F(ShuangPinPageTest, QuickExtraAddsOneSemicolonAndRemovesEvery) {
    struct Case {
        const char* before;
        bool on;
        const char* after;
    } cases[] = {{"", true, ";"}, {";", true, ";;"}, {"a;b;;", false, "ab"}, {"ab", false, "ab"}};
    for (const auto& c : cases) {
        config_->extraCode = c.before;
        // The switch reads as on whenever extraCode holds a semicolon.
        EXPECT_EQ(page_->quickExtra(), std::string(c.before).find(';') != std::string::npos);
        page_->setQuickExtra(c.on);
        EXPECT_EQ(ConfigManager(where_.perUserFolder).extraCode, c.after) << c.before;
    }
}

// A scheme file whose finals table maps `yunKey` to "ing".
plat::PlistValue schemeWith(const std::string& yunKey, const std::string& version = "2.0") {
    plat::PlistValue scheme;
    scheme["Version"] = version;
    scheme["Sheng"]["m"] = std::string("m");
    // The keys every layout has.
    for (const auto& [key, initial] : {std::pair{"v", "zh"}, {"i", "ch"}, {"u", "sh"}})
        scheme["Sheng"][key] = std::string(initial);
    for (const char* final : {"a", "e", "i", "o", "u", "v"})
        scheme["Yun"][final] = std::string(final);
    scheme["Yun"][yunKey] = std::string("ing");
    scheme["Special"]["aa"] = std::string("a");
    return scheme;
}

// The switch shows ";" as a code key when the scheme in use types it, however
// "spScheme.plist" came to be there; it cannot be turned off then.
TEST_F(ShuangPinPageTest, QuickExtraShowsOnWhileTheSchemeInUseTypesTheSemicolon) {
    struct Case {
        const char* what;
        std::optional<plat::PlistValue> scheme;
        const char* extraCode;
        bool on;
        bool byScheme;
    } cases[] = {
        {"no scheme file", std::nullopt, "", false, false},
        {"letters only", schemeWith("k"), "", false, false},
        {"the scheme types ;", schemeWith(";"), "", true, true},
        {"the scheme types ; and it is listed", schemeWith(";"), ";", true, true},
        {"a version the input method does not read", schemeWith(";", "1.0"), "", false, false},
        {"listed only", schemeWith("k"), "/;", true, false},
    };
    fs::create_directories(where_.perUserFolder);
    fs::create_directories(where_.userFolder / "KeyMaps");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the previous case's scheme file so that a case with no scheme really has none.
        fs::remove(where_.perUserFolder / "spScheme.plist");
        if (c.scheme) {
            ASSERT_TRUE(plat::writePlistFile(where_.perUserFolder / "spScheme.plist", *c.scheme));
        }
        config_->extraCode = c.extraCode;
        page_->willAppear();
        EXPECT_EQ(page_->quickExtra(), c.on);
        EXPECT_EQ(page_->quickExtraByScheme(), c.byScheme);
        EXPECT_TRUE(posted().empty());
    }

    // Choosing a scheme on the page shows what it types at once.
    ASSERT_TRUE(plat::writePlistFile(where_.userFolder / "KeyMaps" / "分号.plist", schemeWith(";")));
    ASSERT_TRUE(plat::writePlistFile(where_.userFolder / "KeyMaps" / "字母.plist", schemeWith("k")));
    config_->extraCode = "";
    // Choosing a scheme copies its file into place at once, so the switch follows the new scheme
    // without a willAppear.
    ASSERT_TRUE(page_->selectScheme("分号"));
    EXPECT_TRUE(page_->quickExtra());
    EXPECT_TRUE(page_->quickExtraByScheme());
    ASSERT_TRUE(page_->selectScheme("字母"));
    EXPECT_FALSE(page_->quickExtra());
    EXPECT_FALSE(page_->quickExtraByScheme());
}

TEST_F(ShuangPinPageTest, SchemeSwitchPutsTheFileInPlaceThenSavesTheName) {
    writeFile(where_.userFolder / "KeyMaps" / "自然码.plist", layoutFile("ao"));
    EXPECT_TRUE(page_->selectScheme("自然码"));
    EXPECT_EQ(plat::readPlistFile(where_.perUserFolder / "spScheme.plist"),
              plat::readPlistFile(where_.userFolder / "KeyMaps" / "自然码.plist"));
    EXPECT_EQ(ConfigManager(where_.perUserFolder).inputPlanName, "自然码");
    // Saving the name posts a config reload, followed by a plan reload.
    EXPECT_EQ(posted(), (std::vector<std::string>{"configNeedsReload", "needReloadPlan"}));

    channel_->clear();
    // An unknown scheme changes nothing and posts nothing.
    EXPECT_FALSE(page_->selectScheme("gone"));
    EXPECT_EQ(ConfigManager(where_.perUserFolder).inputPlanName, "自然码");
    EXPECT_TRUE(posted().empty());
}

TEST_F(ShuangPinPageTest, AssistTableRebuildAndAFailureKeepsTheTableInUse) {
    writeFile(where_.userFolder / "AssistCodes" / "形码.txt", "阿\tab\n啊\tab\n");
    page_->willAppear();
    // With no table in use, a failure leaves assist codes off.
    page_->setAssistOn(true);
    // With no table in use, a failed choice turns the switch back off and leaves assistCodePlan at
    // -1.
    EXPECT_FALSE(chooseAssist("gone"));
    EXPECT_FALSE(page_->assistOn());
    EXPECT_EQ(config_->assistCodePlan, -1);

    // A successful rebuild saves the table's name and sets assistCodePlan to 1.
    ASSERT_TRUE(chooseAssist("形码"));
    EXPECT_EQ(config_->assistPlanName, "形码");
    EXPECT_EQ(config_->assistCodePlan, 1);
    EXPECT_EQ(page_->selectedAssistTable(), 0);

    // A name reaching outside the folder fails in the same way as a missing one.
    for (const std::string title : {"gone", "../形码"}) {
        page_->setAssistOn(true);
        channel_->clear();
        EXPECT_FALSE(chooseAssist(title)) << title;
        // A failed rebuild still posts the full bracket of commands.
        EXPECT_EQ(posted(), kFullBracket);
        EXPECT_TRUE(page_->assistOn());
        EXPECT_EQ(page_->selectedAssistTable(), 0);
        EXPECT_EQ(config_->assistPlanName, "形码");
        EXPECT_EQ(config_->assistCodePlan, 1);
        // The database still holds the two rows built from 形码, so a failure does not damage the
        // table in use.
        EXPECT_EQ(query(where_.perUserFolder / "assist.database", "select count(*) from TableCode"), (Rows{{"2"}}));
        EXPECT_FALSE(sink_->events().empty());
    }
}

} // namespace
} // namespace kelvane
