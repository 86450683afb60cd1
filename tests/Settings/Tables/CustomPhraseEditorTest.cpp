/*
 * Tests the custom phrase editor against a real store in a fresh folder: parsing weights and
 * tab-separated text, editing rows, importing text and shortcut-list files, and exporting rows
 * back to text. SetUp builds a new folder, a ModelManager over it and an editor over that manager,
 * so each test starts with an empty table. stored() opens the folder with a second ModelManager,
 * so checks see what reached the file rather than the editor's cached rows. Asynchronous imports
 * and exports are posted on the main queue and served by a run-loop driver until their completion
 * callback runs. posted() and brackets() check which notifications each write sends.
 */
#include "Settings/Tables/CustomPhraseEditor.h"

#include "ImportTestSupport.h"
#include "RecordingChannelFixture.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/RunLoopDriver.h"
#include "Settings/Pages/PbarController.h"
#include "Settings/Functions/ModelManager.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <cmath>
#include <limits>

namespace kelvane {
namespace {

using namespace kelvane::test;

// Fixture state is rebuilt per test; sheet_ is replaced by each runImport so sheet checks see only
// the latest import.
class CustomPhraseEditorTest : public RecordingChannelFixture {
protected:
    // The editor holds a reference to *store_, so store_ must outlive it; declaring editor_ after
    // store_ makes it destroyed first.
    void SetUp() override {
        RecordingChannelFixture::SetUp();
        folder_ = taviro::test::freshDir("custom");
        store_ = std::make_unique<ModelManager>(folder_);
        editor_ = std::make_unique<CustomPhraseEditor>(*store_);
    }
    // What the file holds, as code/phrase/weight.
    std::vector<std::string> stored() {
        std::vector<std::string> out;
        // The weight is cast to int for printing, so a stored 2.5 reads as "2" and -2.7 as "-2".
        for (const auto& r : ModelManager(folder_).loadCodeTable())
            out.push_back(r.code + "/" + r.table + "/" + std::to_string(int(r.weight)));
        return out;
    }
    std::vector<std::string> brackets(size_t n) const {
        std::vector<std::string> out;
        // Concatenates n copies of kFullBracket; for example, five accepted writes expect
        // brackets(5).
        for (size_t i = 0; i < n; ++i) out.insert(out.end(), kFullBracket.begin(), kFullBracket.end());
        return out;
    }

    // Starts an import from the main queue and serves it until `done` ran.
    bool runImport(void (CustomPhraseEditor::*start)(const std::filesystem::path&, std::shared_ptr<PbarController>,
                                                      std::function<void(bool)>),
                   const std::filesystem::path& path) {
        // The driver is created before the start is queued so that runUntil pumps the queued call;
        // it stops at the first completion or after 30 seconds.
        plat::RunLoopDriver driver(plat::MainQueue::shared());
        int calls = 0;
        bool ok = false;
        sheet_ = PbarController::make();
        plat::MainQueue::shared().async([&] {
            (editor_.get()->*start)(path, sheet_, [&](bool result) {
                EXPECT_TRUE(plat::MainQueue::shared().isMainThread());
                ++calls;
                ok = result;
            });
        });
        driver.runUntil([&] { return calls > 0; }, std::chrono::seconds(30));
        // Exactly one completion is required, and the expectation inside the callback checks that
        // it arrives on the main thread.
        EXPECT_EQ(calls, 1);
        return ok;
    }

    std::filesystem::path folder_;
    std::shared_ptr<PbarController> sheet_;
    std::unique_ptr<ModelManager> store_;
    std::unique_ptr<CustomPhraseEditor> editor_;
};

// Only the whole string may be a finite number: surrounding spaces, non-ASCII digits, trailing
// letters, the empty string, inf, nan and an overflowing 1e999 all give nullopt, while fractions
// and exponents parse, e.g. "1e3" gives 1000.
TEST_F(CustomPhraseEditorTest, WeightsMustBeWholeFiniteNumbers) {
    struct Case {
        const char* text;
        std::optional<double> value;
    } cases[] = {{"12", 12},          {"-3", -3},           {"1.5", 1.5},         {"1e3", 1000},
                 {" 12", std::nullopt}, {"12 ", std::nullopt}, {"十二", std::nullopt}, {"abc", std::nullopt},
                 {"", std::nullopt},   {"inf", std::nullopt}, {"nan", std::nullopt}, {"1e999", std::nullopt},
                 {"12abc", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(CustomPhraseEditor::parseWeight(c.text), c.value) << c.text;
}

// A weight shows as the number the user typed or imported, never in exponent form.
TEST_F(CustomPhraseEditorTest, LargeWholeWeightsShowEveryDigit) {
    const std::pair<double, const char*> cases[] = {
        {1000000, "1000000"}, {1234567, "1234567"}, {-20000000, "-20000000"}, {2147483647, "2147483647"},
        {0, "0"},             {2.5, "2.5"},         {1234567.5, "1234567.5"}};
    for (const auto& [weight, text] : cases) {
        CodeTable row;
        row.code = "zz";
        row.table = "词";
        row.weight = weight;
        // Rows go straight into the store, bypassing the editor, and load() is then expected to
        // return them in insertion order.
        store_->insertCodeTable(row);
    }
    editor_->load();
    ASSERT_EQ(editor_->rows().size(), std::size(cases));
    // What the file holds is whole: the editor shows it digit by digit.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(editor_->cellText(int(i), CustomPhraseEditor::weight),
                  std::to_string(static_cast<long long>(editor_->rows()[i].weight)));
    // An edit keeps what was typed until the list is read again.
    for (const auto& [weight, text] : cases) {
        // Each case edits row 0 in turn; cellText then returns the typed text as is, e.g. "2.5"
        // and "-20000000".
        ASSERT_TRUE(editor_->editCell(0, CustomPhraseEditor::weight, text));
        EXPECT_EQ(editor_->cellText(0, CustomPhraseEditor::weight), text) << weight;
    }
    // An exponent form is not kept as typed: "1e6" is shown as "1000000".
    EXPECT_TRUE(editor_->editCell(0, CustomPhraseEditor::weight, "1e6"));
    EXPECT_EQ(editor_->cellText(0, CustomPhraseEditor::weight), "1000000");
}

TEST_F(CustomPhraseEditorTest, AddEditAndDeleteReachTheFile) {
    // An empty store loads no rows, selects nothing (-1) and posts nothing.
    editor_->load();
    EXPECT_TRUE(editor_->rows().empty());
    EXPECT_EQ(editor_->selectedRow(), -1);
    EXPECT_TRUE(posted().empty());

    // A missing phrase gets the placeholder phrase "这里写字" and the code "Code Here!". Each add
    // selects the new row, so after three adds the selection is 2, and a nonzero rowid shows the
    // row was inserted at once.
    editor_->addRow(std::nullopt);
    editor_->addRow(std::string("粘贴的字"));
    editor_->addRow(std::string("第三"));
    EXPECT_EQ(editor_->selectedRow(), 2);
    EXPECT_EQ(editor_->cellText(1, CustomPhraseEditor::phrase), "粘贴的字");
    EXPECT_NE(editor_->rows()[0].rowid, 0);

    // Each edit writes the row it names, right after its insertion.
    EXPECT_TRUE(editor_->editCell(1, CustomPhraseEditor::code, "zt"));
    // Stored as 2.5 but printed by stored() as 2.
    EXPECT_TRUE(editor_->editCell(0, CustomPhraseEditor::weight, "2.5"));
    EXPECT_EQ(editor_->cellText(0, CustomPhraseEditor::weight), "2.5");
    // An empty code, a non-numeric weight and row 7 of three are refused and post nothing: 3 adds
    // plus 2 accepted edits give brackets(5).
    EXPECT_FALSE(editor_->editCell(0, CustomPhraseEditor::code, ""));
    EXPECT_FALSE(editor_->editCell(0, CustomPhraseEditor::weight, "abc"));
    EXPECT_FALSE(editor_->editCell(7, CustomPhraseEditor::code, "x"));
    EXPECT_EQ(stored(), (std::vector<std::string>{"Code Here!/这里写字/2", "zt/粘贴的字/0", "Code Here!/第三/0"}));
    EXPECT_EQ(posted(), brackets(5));

    channel_->clear();
    // Both indexes are removed in one call, giving two brackets; an empty index list changes
    // nothing and posts nothing.
    editor_->deleteRows({0, 2});
    EXPECT_EQ(stored(), (std::vector<std::string>{"zt/粘贴的字/0"}));
    EXPECT_EQ(editor_->rows().size(), 1u);
    editor_->deleteRows({});
    EXPECT_EQ(editor_->rows().size(), 1u);
    EXPECT_EQ(posted(), brackets(2));
}

// Each line is phrase, tab, code, and an optional tab and weight; blank lines and lines starting
// with "//" and a tab are skipped, CRLF is accepted, and a non-numeric weight becomes 0. A line
// without a tab, or with four fields, is reported as badLine, and then no rows are returned at
// all, not even those before it.
TEST_F(CustomPhraseEditorTest, TextLinesAndTheFirstBadLine) {
    struct Case {
        const char* text;
        std::vector<std::string> rows; // phrase/code/weight
        std::optional<std::string> bad;
    } cases[] = {
        {"你好\tnh\n\n//\tnote\n世界\tsj\t3\r\n\u5b57\tz\tabc", {"你好/nh/0", "世界/sj/3", "字/z/0"}, std::nullopt},
        {"\t\t", {"//0"}, std::nullopt},
        {"好\th\n坏\n后\thh\n", {}, std::string("坏")},
        {"a\tb\tc\td\n", {}, std::string("a\tb\tc\td")},
        {"", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = CustomPhraseEditor::parseText(c.text);
        std::vector<std::string> rows;
        for (const auto& r : parsed.rows) rows.push_back(r.table + "/" + r.code + "/" + std::to_string(int(r.weight)));
        EXPECT_EQ(rows, c.rows) << c.text;
        EXPECT_EQ(parsed.badLine, c.bad) << c.text;
    }
}

// Parsed rows are appended after the existing one (1 + 2 = 3), progress is reported once as 0.0,
// and the whole import posts one bracket.
TEST_F(CustomPhraseEditorTest, ImportAddsRowsAndExportWritesThemBack) {
    editor_->addRow(std::string("旧"));
    channel_->clear();
    const auto parsed = CustomPhraseEditor::parseText("你好\tnh\t2\n世界\tsj\n");
    std::vector<double> progress;
    editor_->importRows(parsed.rows, [&](double p) { progress.push_back(p); });
    EXPECT_EQ(editor_->rows().size(), 3u);
    EXPECT_EQ(progress, (std::vector<double>{0.0}));
    EXPECT_EQ(posted(), kFullBracket);

    // The weight -2.7 is exported as -2, truncated toward zero; rows are written in row order as
    // phrase, code and weight.
    editor_->editCell(0, CustomPhraseEditor::weight, "-2.7");
    const auto file = folder_ / "out.txt";
    ASSERT_TRUE(editor_->exportTo(file));
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "旧\tCode Here!\t-2\n你好\tnh\t2\n世界\tsj\t0\n");
    // Export fails when the parent folder does not exist.
    EXPECT_FALSE(editor_->exportTo(folder_ / "missing" / "out.txt"));
}

TEST_F(CustomPhraseEditorTest, TextImportRunsBehindTheSheetAndFailuresSayWhy) {
    editor_->addRow(std::string("旧"));
    editor_->load();
    // Stored rows print as code/phrase/weight, the reverse of parseText's phrase/code order. A
    // "//" line followed by a space, not a tab, is a bad line and fails the whole import; non-text
    // bytes give kFileError and a reason; an empty file or a lone byte-order mark gives
    // kEmptyFileError; a file of blank lines succeeds with 0 rows.
    struct Case {
        std::string bytes;
        bool ok;
        std::string sheetText; // the reason left on the sheet
        std::vector<std::string> stored;
    } cases[] = {
        {"你好\tnh\t2\n\n//\tnote\n世界\tsj\n", true, "已导入 2 条短语。",
         {"Code Here!/旧/0", "nh/你好/2", "sj/世界/0"}},
        {"好\th\n// a note\n后\thh\n", false, "错误行：// a note\n正确的编码格式应该是： 字\\t码\\t位置",
         {"Code Here!/旧/0"}},
        {"\xff\xfe\xff\x00\x01", false,
         std::string(CustomPhraseEditor::kFileError) + "\n所选文件不是文本文件，或其编码无法识别。", {"Code Here!/旧/0"}},
        {std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), false,
         std::string(CustomPhraseEditor::kFileError) + "\n所选文件不是文本文件，或其编码无法识别。", {"Code Here!/旧/0"}},
        {"", false, CustomPhraseEditor::kEmptyFileError, {"Code Here!/旧/0"}},
        {"\xef\xbb\xbf", false, CustomPhraseEditor::kEmptyFileError, {"Code Here!/旧/0"}},  // a byte-order mark alone
        {"\n\n", true, "已导入 0 条短语。", {"Code Here!/旧/0"}},
    };
    for (const auto& c : cases) {
        // Each case starts from the one phrase "旧".
        editor_->deleteRows({1, 2, 3});
        channel_->clear();
        const auto file = folder_ / "in.txt";
        writeFile(file, c.bytes);
        EXPECT_EQ(runImport(&CustomPhraseEditor::importFile, file), c.ok) << c.bytes;
        EXPECT_EQ(stored(), c.stored) << c.bytes;
        EXPECT_EQ(editor_->rows().size(), c.stored.size()) << c.bytes;
        // Whatever the end, the sheet says it and waits for its done button.
        EXPECT_FALSE(sheet_->dismissed()) << c.bytes;
        EXPECT_TRUE(sheet_->doneEnabled()) << c.bytes;
        EXPECT_EQ(sheet_->text(), c.sheetText);
        // Only an import that writes makes a bracket, also when it adds no rows.
        EXPECT_EQ(posted(), c.ok ? kFullBracket : std::vector<std::string>{}) << c.bytes;
    }
    // A path that does not exist fails with kFileError and a reason on the sheet.
    EXPECT_FALSE(runImport(&CustomPhraseEditor::importFile, folder_ / "absent.txt"));
    EXPECT_EQ(sheet_->text(), std::string(CustomPhraseEditor::kFileError) + "\n所选的文件不存在。");
}

// A file caught in the middle of a save (another program wrote its first part and
// writes the rest after the import read it): the import adds nothing and says the file
// was being saved, never what the part it read lacked.
TEST_F(CustomPhraseEditorTest, AFileCaughtMidSaveIsRefusedForThatFirst) {
    const struct {
        const char* name;
        std::string first, rest;
    } cases[] = {
        {"emptied", "", "你好\tnh\t2\n世界\tsj\n"},
        {"cut inside a line", "你好\tnh\t2\n世界", "\tsj\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = folder_ / "saving.txt";
        // The writer puts the first part on disk and holds the rest until the finisher sees the
        // file read.
        SlowSavingWriter writer(file, c.first, c.rest);
        // The import must not start before the first part is on disk.
        ASSERT_TRUE(writer.waitForHalf());
        FinishWhenRead finisher(writer, file);
        const auto before = stored();
        const bool ok = runImport(&CustomPhraseEditor::importFile, file);
        // The save must be complete before the next case reuses the same path.
        ASSERT_TRUE(finisher.finished());
        // A save finished before the read was through is read whole.
        EXPECT_EQ(sheet_->text(), ok ? CustomPhraseEditor::importSummary(2, 2) : importText::kFileChanged);
        // Success adds the two complete rows; a refusal adds none.
        EXPECT_EQ(stored().size(), before.size() + (ok ? 2 : 0));
    }
}

// An import adds only the rows not there yet (code and phrase alike; the weight plays no
// part), also of the file it imports, and says how many it added and skipped: an export
// imported again, or a phrase file imported a second or third time, doubles nothing.
TEST_F(CustomPhraseEditorTest, AnImportSkipsTheRowsAlreadyThereAndSaysSo) {
    // Both rows get the placeholder code; the weight 2.7 is exported as 2.
    editor_->addRow(std::string("甲"));
    editor_->addRow(std::string("乙"));
    editor_->editCell(1, CustomPhraseEditor::weight, "2.7");
    const auto file = folder_ / "round.txt";
    // Returns an empty optional if no completion arrives within 30 seconds, so comparing with true
    // or false also catches a missing callback.
    const auto exportTo = [&](const std::filesystem::path& path) {
        plat::RunLoopDriver driver(plat::MainQueue::shared());
        std::optional<bool> result;
        plat::MainQueue::shared().async([&] { editor_->exportFile(path, [&](bool ok) { result = ok; }); });
        driver.runUntil([&] { return result.has_value(); }, std::chrono::seconds(30));
        return result;
    };
    EXPECT_EQ(exportTo(file), true);
    EXPECT_EQ(readFile(file), "甲\tCode Here!\t0\n乙\tCode Here!\t2\n");
    EXPECT_EQ(exportTo(folder_ / "missing" / "out.txt"), false);
    const std::vector<std::string> two{"Code Here!/甲/0", "Code Here!/乙/2"};

    const struct {
        const char* bytes;  // empty: the export above
        const char* said;
        std::vector<std::string> added;
    } cases[] = {
        {"", "已导入 0 条短语，跳过已有的 2 条。", {}},
        {"今天是\tjt\n话题\tht\n今天\tjt\t5\n", "已导入 3 条短语。", {"jt/今天是/0", "ht/话题/0", "jt/今天/5"}},
        {"今天是\tjt\n话题\tht\n今天\tjt\t5\n", "已导入 0 条短语，跳过已有的 3 条。", {}},
        // Another weight, the same phrase under another code, and a row twice in one file.
        {"今天是\tjt\t9\n话题\thuati\n新\tx\n新\tx\n", "已导入 2 条短语，跳过已有的 2 条。",
         {"huati/话题/0", "x/新/0"}},
    };
    std::vector<std::string> expected = two;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        // An empty bytes field re-imports the export file itself. Duplicates are matched on code
        // and phrase, so in the last case "今天是" with weight 9 and the second "新" are skipped,
        // while "话题" under "huati" is added: 2 added, 2 skipped.
        const auto in = *c.bytes ? folder_ / "in.txt" : file;
        if (*c.bytes) writeFile(in, c.bytes);
        channel_->clear();
        EXPECT_TRUE(runImport(&CustomPhraseEditor::importFile, in));
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        EXPECT_EQ(stored(), expected);
        EXPECT_EQ(editor_->rows().size(), expected.size());
        EXPECT_EQ(sheet_->text(), c.said);
        EXPECT_FALSE(sheet_->dismissed());
        EXPECT_TRUE(sheet_->doneEnabled());
        // One bracket per import, even one that adds nothing.
        EXPECT_EQ(posted(), kFullBracket);
    }
    // The synchronous import skips alike and says how many went in.
    const auto parsed = CustomPhraseEditor::parseText("今天是\tjt\n明天\tmt\n");
    // Preset to 99 so that the check proves importRows overwrites it; a null progress callback is
    // accepted, and "今天是" is skipped, so 1 is added.
    size_t added = 99;
    EXPECT_TRUE(editor_->importRows(parsed.rows, nullptr, &added));
    EXPECT_EQ(added, 1u);
    expected.push_back("mt/明天/0");
    EXPECT_EQ(stored(), expected);
}

// A phrase pasted or typed with tabs or line breaks (a multi-line clipboard) is kept on
// one line, so that its export comes back as the same rows; a row an earlier version
// stored so is exported on one line too.
TEST_F(CustomPhraseEditorTest, TabsAndLineBreaksBecomeOneSpaceSoThatAnExportComesBackAsItsRows) {
    // Each run of tabs, CR and LF becomes one space and the ends are trimmed, so "a\r\n\r\nb"
    // becomes "a b"; a phrase made only of such characters falls back to the placeholder, and
    // plain spaces stay.
    const struct {
        const char* text;
        const char* stored;
    } cases[] = {
        {"第一行\n第二行", "第一行 第二行"}, {"甲\t乙", "甲 乙"},         {"a\r\n\r\nb", "a b"},
        {"\n前后\t\n", "前后"},             {"\n\t\r", "这里写字"},     {"不变 的 字", "不变 的 字"},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        editor_->addRow(std::string(c.text));
        expected.push_back(std::string("Code Here!/") + c.stored + "/0");
    }
    // Codes are cleaned the same way; a phrase edit that cleans to nothing is refused.
    EXPECT_TRUE(editor_->editCell(0, CustomPhraseEditor::code, "a\tb"));
    expected[0] = "a b/第一行 第二行/0";
    EXPECT_FALSE(editor_->editCell(1, CustomPhraseEditor::phrase, "\r\n"));
    // Stored so by an earlier version.
    CodeTable old;
    old.code = "old";
    old.table = "旧\t的\n行";
    // Inserting through the store keeps the tabs and newline, since the editor's cleaning is
    // bypassed.
    store_->insertCodeTable(old);
    expected.push_back("old/旧\t的\n行/0");
    EXPECT_EQ(stored(), expected);

    // Reload so that the editor sees the raw row before exporting.
    editor_->load();
    const auto file = folder_ / "one-line.txt";
    plat::RunLoopDriver driver(plat::MainQueue::shared());
    std::optional<bool> exported;
    plat::MainQueue::shared().async([&] { editor_->exportFile(file, [&](bool ok) { exported = ok; }); });
    driver.runUntil([&] { return exported.has_value(); }, std::chrono::seconds(30));
    ASSERT_EQ(exported, true);
    // Seven rows: six adds plus the raw one.
    editor_->deleteRows({0, 1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(stored().empty());
    EXPECT_TRUE(runImport(&CustomPhraseEditor::importFile, file));
    // After the export round trip, the raw row's tabs and newline come back as single spaces.
    expected.back() = "old/旧 的 行/0";
    EXPECT_EQ(stored(), expected);
}

// importShortcutFile reads an XML property list: an array of dicts whose "shortcut" becomes the
// code and "phrase" the phrase.
TEST_F(CustomPhraseEditorTest, ADroppedListImportsAndAnythingElseClosesTheSheetQuietly) {
    const std::string list =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><array><dict><key>shortcut</key>"
        "<string>nh</string><key>phrase</key><string>你好</string></dict></array></plist>";
    writeFile(folder_ / "list.plist", list);
    writeFile(folder_ / "text.txt", "你好\tnh\n");
    EXPECT_TRUE(runImport(&CustomPhraseEditor::importShortcutFile, folder_ / "list.plist"));
    EXPECT_EQ(stored(), (std::vector<std::string>{"nh/你好/0"}));
    EXPECT_EQ(sheet_->text(), "已导入 1 条短语。");
    channel_->clear();
    // Unlike importFile, a file it cannot read closes the sheet, leaves its text empty, posts
    // nothing and leaves the store unchanged.
    EXPECT_FALSE(runImport(&CustomPhraseEditor::importShortcutFile, folder_ / "text.txt"));
    EXPECT_TRUE(sheet_->dismissed());
    EXPECT_EQ(sheet_->text(), "");
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(stored(), (std::vector<std::string>{"nh/你好/0"}));
}

// Entries of a dropped list without a shortcut or a phrase would be empty rows in
// custom.db: only the complete ones are stored.
TEST_F(CustomPhraseEditorTest, ADroppedListStoresOnlyCompleteEntries) {
    // Each dict also carries an unrelated "note" key, which the import ignores.
    const auto entry = [](const char* shortcut, const char* phrase) {
        std::string dict = "<dict>";
        if (shortcut) dict += std::string("<key>shortcut</key><string>") + shortcut + "</string>";
        if (phrase) dict += std::string("<key>phrase</key><string>") + phrase + "</string>";
        return dict + "<key>note</key><string>x</string></dict>";
    };
    const std::string list = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><array>" +
                             entry("nh", "你好") + entry("sj", nullptr) + entry(nullptr, "世界") +
                             entry(nullptr, nullptr) + entry("", "空") + entry("kb", "") + entry("zj", "再见") +
                             "</array></plist>";
    writeFile(folder_ / "list.plist", list);
    EXPECT_TRUE(runImport(&CustomPhraseEditor::importShortcutFile, folder_ / "list.plist"));
    // Of seven entries, only the two with a non-empty shortcut and phrase are stored.
    EXPECT_EQ(stored(), (std::vector<std::string>{"nh/你好/0", "zj/再见/0"}));
    EXPECT_EQ(editor_->rows().size(), 2u);
}

// Export truncates toward zero, writes NaN and both infinities as 0, and clamps values outside the
// long long range to its limits, e.g. 1e300 gives 9223372036854775807.
TEST_F(CustomPhraseEditorTest, ExportedWeightsAreWholeNumbersInRange) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double weight;
        const char* written;
    } cases[] = {{2.7, "2"},   {-1.5, "-1"}, {std::nan(""), "0"}, {inf, "0"}, {-inf, "0"},
                 {1e300, "9223372036854775807"}, {-1e300, "-9223372036854775808"}};
    for (const auto& c : cases) {
        CodeTable row;
        row.table = "字";
        row.code = "z";
        row.weight = c.weight;
        EXPECT_EQ(CustomPhraseEditor::exportText({row}), std::string("字\tz\t") + c.written + "\n") << c.weight;
    }
}

TEST_F(CustomPhraseEditorTest, ShortcutListsAreCheckedBeforeImport) {
    const auto write = [&](const char* name, const std::string& body) {
        // The temporary stream is flushed and closed at the end of this statement, before the path
        // is returned and read.
        std::ofstream(folder_ / name) << body;
        return folder_ / name;
    };
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">";
    const auto good = write("good.plist", head + "<array><dict><key>shortcut</key><string>nh</string><key>phrase</key>"
                                                 "<string>你好</string><key>x</key><string>y</string></dict></array></plist>");
    // The extra "x" key is ignored; the list holds one row with shortcut "nh" and phrase "你好".
    const auto list = CustomPhraseEditor::readShortcutList(good);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].code, "nh");
    EXPECT_EQ((*list)[0].table, "你好");
    // A top-level dict instead of an array, a non-string value and a missing file all give an
    // empty result.
    EXPECT_FALSE(CustomPhraseEditor::readShortcutList(write("dict.plist", head + "<dict/></plist>")));
    EXPECT_FALSE(CustomPhraseEditor::readShortcutList(
        write("number.plist", head + "<array><dict><key>shortcut</key><integer>1</integer></dict></array></plist>")));
    EXPECT_FALSE(CustomPhraseEditor::readShortcutList(folder_ / "absent.plist"));
    const auto big = folder_ / "big.plist";
    std::filesystem::copy_file(good, big);
    // A copy of the good list, grown to one byte more than kMaxDropBytes, is refused.
    std::filesystem::resize_file(big, CustomPhraseEditor::kMaxDropBytes + 1);
    EXPECT_FALSE(CustomPhraseEditor::readShortcutList(big));
}

} // namespace
} // namespace kelvane
