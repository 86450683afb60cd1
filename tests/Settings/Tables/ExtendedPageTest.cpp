/*
 * Tests the page that lists extended word libraries: rows for libraries recorded in extended.db
 * come first and ticked, then the .txt files in the folder that are not yet imported. Each test
 * builds a ConfigManager and an ExtendedPage over a fresh directory. It drives the page through
 * addFiles, toggleRow, removeRow and reloadList, then checks the rows, the files on disk, the
 * words in the database and the commands the recording channel saw. Jobs that report through a
 * completion are posted to the main queue and served by a run-loop driver until the completion
 * runs. Every sheet the page opens is kept by the fixture, so a test can read its text and whether
 * it was dismissed.
 */
#include "Settings/Tables/ExtendedPage.h"

#include "ImportTestSupport.h"
#include "RecordingChannelFixture.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/RunLoopDriver.h"
#include "Settings/ConfigManager.h"
#include "Settings/Functions/ExtendedController/ExtendedDatabasetManager.h"
#include "Settings/Pages/PbarController.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using namespace kelvane::test;

// Two lines of word, tab and quote-separated syllables (the second with a trailing count field),
// and one line with no tab. Importing it yields the two words the ticking test checks, so the line
// with no tab is dropped.
const char* kLibrary = "你好\tni'hao\n中国人\tzhong'guo'ren\t5\n坏行\n";

class ExtendedPageTest : public RecordingChannelFixture {
protected:
    void SetUp() override {
        RecordingChannelFixture::SetUp();
        dir_ = taviro::test::freshDir("extendedpage");
        // The database and the library folder sit in different subtrees of the fresh directory;
        // the page is given both paths rather than deriving one from the other.
        db_ = dir_ / "TaviroMac" / "extended.db";
        folder_ = dir_ / "塔维输入法" / "Extended";
        // The folder must exist before the page is made; one test removes it on purpose to check
        // that the list survives a missing folder.
        fs::create_directories(folder_);
        config_ = std::make_unique<ConfigManager>(dir_ / "TaviroMac");
        config_->extendedDict = true;
        page_ = makePage(true);
        // Cleared so that posted() in each test holds only the commands sent after setup.
        channel_->clear();
    }

    // With withSheet false the factory stays empty, and the page then neither imports nor removes
    // a library. Each sheet made is appended to sheets_, which keeps it alive and in the order it
    // was opened.
    std::unique_ptr<ExtendedPage> makePage(bool withSheet) {
        ExtendedPage::SheetFactory factory;
        if (withSheet)
            factory = [this] {
                sheets_.push_back(PbarController::make());
                return sheets_.back();
            };
        return std::make_unique<ExtendedPage>(*config_, db_, folder_, factory);
    }

    // Runs `action` on the main queue and serves it until the job's completion ran.
    bool runJob(const std::function<void(std::function<void(bool)>)>& action) {
        plat::RunLoopDriver driver(plat::MainQueue::shared());
        int calls = 0;
        bool ok = false;
        // The action runs from the queue, as a click would, so any work the page posts back lands
        // behind it and is served by the same driver.
        plat::MainQueue::shared().async([&] {
            action([&](bool result) {
                ++calls;
                ok = result;
            });
        });
        // Stops as soon as the completion has run once, or after 30 seconds; the check below then
        // catches a completion that never came.
        driver.runUntil([&] { return calls > 0; }, std::chrono::seconds(30));
        EXPECT_EQ(calls, 1);
        // False both when the job failed and when its completion never ran.
        return ok;
    }
    bool toggle(int row) {
        return runJob([&](auto done) { page_->toggleRow(row, done); });
    }
    // "-" on an imported library: serves the main queue until its sheet is gone.
    void removeLibrary(int row) {
        plat::RunLoopDriver driver(plat::MainQueue::shared());
        const size_t before = sheets_.size();
        plat::MainQueue::shared().async([&] { page_->removeRow(row); });
        // Waits for a new sheet that has been dismissed; a removal that opens no sheet therefore
        // waits out the full timeout.
        driver.runUntil([&] { return sheets_.size() > before && sheets_.back()->dismissed(); },
                        std::chrono::seconds(30));
    }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (int r = 0; r < page_->rowCount(); ++r)
            out.push_back((page_->imported(r) ? "[x] " : "[ ] ") + page_->name(r) + " " + page_->rowCountText(r));
        return out;
    }
    // Reads the words of both tables in one result, in table order; after importing kLibrary it
    // returns {"ni","hao","你好"} and {"zhong","guo","中国人"}.
    Rows words() { return query(db_, "select p1, p2, Word from w2 union all select p1, p2, Word from w3"); }

    fs::path dir_, db_, folder_;
    std::unique_ptr<ConfigManager> config_;
    // Holds every sheet the factory made, so a sheet stays readable after the page drops it.
    std::vector<std::shared_ptr<PbarController>> sheets_;
    std::unique_ptr<ExtendedPage> page_;
};

TEST_F(ExtendedPageTest, ListsLibrariesTickedThenFilesNotImported) {
    // Records libraries straight into the database, without files, so that they show as ticked
    // rows.
    ExtendedDatabasetManager(db_, folder_).insertCell("成语", 11, 1200);
    ExtendedDatabasetManager(db_, folder_).insertCell("诗词", 12, 3);
    // Names that would reach outside the folder are never listed, so never deleted.
    ExtendedDatabasetManager(db_, folder_).insertCell("../外面", 13, 1);
    ExtendedDatabasetManager(db_, folder_).insertCell((dir_ / "绝对").string(), 14, 1);
    writeFile(folder_ / "成语.txt", "x");    // imported: listed once, ticked
    writeFile(folder_ / "abc.TXT", "x");     // renamed to abc.txt
    writeFile(folder_ / "sub" / "deep.TXT", "x");
    writeFile(folder_ / "dup.TXT", "old");   // dup.txt exists: never replaced
    writeFile(folder_ / "dup.txt", "new");
    writeFile(folder_ / "notes.md", "x");
    writeFile(folder_ / ".txt", "x");        // no name
    channel_->clear();
    page_->reloadList();

    // The ticked libraries come first, and 成语.txt is not listed again as a file. Files listed as
    // a.TXT are renamed to a.txt, files in sub-folders show their relative path, and dup appears
    // once. notes.md and the nameless ".txt" do not appear.
    EXPECT_EQ(names(), (std::vector<std::string>{"[x] 诗词 3 条", "[x] 成语 1200 条", "[ ] abc -- 条",
                                                 "[ ] dup -- 条", "[ ] sub/deep -- 条"}));
    EXPECT_TRUE(fs::exists(folder_ / "abc.txt"));
    EXPECT_FALSE(fs::exists(folder_ / "abc.TXT"));
    EXPECT_TRUE(fs::exists(folder_ / "sub" / "deep.txt"));
    EXPECT_EQ(readFile(folder_ / "dup.TXT"), "old");
    EXPECT_EQ(readFile(folder_ / "dup.txt"), "new");
    // A row past the end gives empty text, and row -1 gives an empty name.
    EXPECT_EQ(page_->rowCountText(5), "");
    EXPECT_EQ(page_->name(-1), "");
    // Reading the list is enclosed in "okToUse" only.
    EXPECT_EQ(posted(), kOkToUseBracket);
}

TEST_F(ExtendedPageTest, WithTheOptionOnOrOffTheFilesAreListedAndWithNoFolderTheListStays) {
    const fs::path outside = dir_ / "a.txt";
    writeFile(outside, kLibrary);
    // The files are listed whether or not the extended dictionary option is on.
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on);
        config_->extendedDict = on;
        page_ = makePage(true);
        // A new page over an empty folder starts with no rows.
        EXPECT_EQ(page_->rowCount(), 0);
        page_->addFiles({outside});
        EXPECT_TRUE(fs::exists(folder_ / "a.txt"));
        EXPECT_EQ(page_->dicts(), (std::vector<std::string>{"a"}));
    }
    // With the folder gone, reloading keeps the previous list instead of emptying it.
    fs::remove_all(folder_);
    page_->reloadList();
    EXPECT_EQ(page_->dicts(), (std::vector<std::string>{"a"}));
}

TEST_F(ExtendedPageTest, PlusReplacesAFileOfTheSameNameButNeverLosesOne) {
    writeFile(folder_ / "a.txt", "old");
    writeFile(dir_ / "a.txt", "new");
    page_->addFiles({dir_ / "a.txt"});
    EXPECT_EQ(readFile(folder_ / "a.txt"), "new");

    // Choosing the folder's own file, or one that cannot be read, keeps what is there.
    page_->addFiles({folder_ / "a.txt", dir_ / "missing.txt"});
    EXPECT_EQ(readFile(folder_ / "a.txt"), "new");
    EXPECT_EQ(page_->dicts(), (std::vector<std::string>{"a"}));
    std::vector<std::string> left;
    // Only a.txt is left, so replacing it leaves no copy or temporary file beside it.
    for (const auto& entry : fs::directory_iterator(folder_)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, (std::vector<std::string>{"a.txt"}));
}

TEST_F(ExtendedPageTest, TickingImportsAndUntickingRemovesTheWordsButKeepsTheFile) {
    writeFile(folder_ / "lib.txt", kLibrary);
    page_->reloadList();
    channel_->clear();

    // Ticking an unticked row imports its file; the row then shows the imported count, 2.
    ASSERT_TRUE(toggle(0));
    EXPECT_EQ(names(), (std::vector<std::string>{"[x] lib 2 条"}));
    EXPECT_EQ(words(), (Rows{{"ni", "hao", "你好"}, {"zhong", "guo", "中国人"}}));
    ASSERT_EQ(sheets_.size(), 1u);
    EXPECT_TRUE(sheets_[0]->dismissed());
    // A successful import ends with this text on its sheet, which is then dismissed.
    EXPECT_EQ(sheets_[0]->text(), "完成！");

    // Toggling the same row again unticks it, deleting the words while leaving lib.txt in the
    // folder.
    ASSERT_TRUE(toggle(0));
    EXPECT_EQ(names(), (std::vector<std::string>{"[ ] lib -- 条"}));
    EXPECT_TRUE(words().empty());
    EXPECT_TRUE(fs::exists(folder_ / "lib.txt"));
    ASSERT_EQ(sheets_.size(), 2u);
    // The removal sheet keeps its working text, unlike the import's "完成！".
    EXPECT_EQ(sheets_[1]->text(), ExtendedPage::kWorking);
    EXPECT_TRUE(sheets_[1]->dismissed());
    // extended.db is only ever enclosed in "okToUse" false and true.
    for (const auto& command : posted()) EXPECT_TRUE(command.rfind("okToUse=", 0) == 0) << command;
}

// "+" with a file of a ticked library's name imports it again: the row shows the new
// file's count and the input method its words; a file of no ticked library is only copied.
TEST_F(ExtendedPageTest, PlusReplacingATickedLibrarysFileImportsItAgain) {
    writeFile(folder_ / "lib.txt", kLibrary);
    page_->reloadList();
    ASSERT_TRUE(toggle(0));
    ASSERT_EQ(names(), (std::vector<std::string>{"[x] lib 2 条"}));
    const fs::path chosen = dir_ / "chosen";
    fs::create_directories(chosen);
    writeFile(chosen / "lib.txt", "再见\tzai'jian\n谢谢你\txie'xie'ni\n早上好\tzao'shang'hao\n");
    writeFile(chosen / "other.txt", kLibrary);
    // lib.txt matches the ticked library and is imported again with its 3 words; other.txt matches
    // none and is only copied, leaving it unticked.
    EXPECT_TRUE(runJob([&](auto done) { page_->addFiles({chosen / "lib.txt", chosen / "other.txt"}, done); }));
    EXPECT_EQ(names(), (std::vector<std::string>{"[x] lib 3 条", "[ ] other -- 条"}));
    EXPECT_EQ(words(), (Rows{{"zai", "jian", "再见"}, {"xie", "xie", "谢谢你"}, {"zao", "shang", "早上好"}}));
    // One sheet from the first tick and one from the re-import.
    ASSERT_EQ(sheets_.size(), 2u);
    EXPECT_EQ(sheets_[1]->text(), "完成！");
}

// The chosen file's extension may be in any case: it still replaces the ticked
// library's file and its words, and leaves no second file beside it.
TEST_F(ExtendedPageTest, PlusWithAnUpperCaseExtensionReplacesTheTickedLibrary) {
    const fs::path chosen = dir_ / "chosen";
    fs::create_directories(chosen);
    for (const char* extension : {".TXT", ".Txt", ".txt"}) {
        SCOPED_TRACE(extension);
        // Each pass starts clean: no folder, no database (with its -wal and -shm files) and a new
        // page.
        fs::remove_all(folder_);
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_.string() + suffix);
        fs::create_directories(folder_);
        page_ = makePage(true);
        writeFile(folder_ / "lib.txt", kLibrary);
        page_->reloadList();
        ASSERT_TRUE(toggle(0));
        ASSERT_EQ(names(), (std::vector<std::string>{"[x] lib 2 条"}));
        writeFile(chosen / (std::string("lib") + extension), "再见\tzai'jian\n谢谢你\txie'xie'ni\n早上好\tzao'shang'hao\n");
        EXPECT_TRUE(runJob([&](auto done) { page_->addFiles({chosen / (std::string("lib") + extension)}, done); }));
        EXPECT_EQ(names(), (std::vector<std::string>{"[x] lib 3 条"}));
        EXPECT_EQ(words(), (Rows{{"zai", "jian", "再见"}, {"xie", "xie", "谢谢你"}, {"zao", "shang", "早上好"}}));
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(folder_)) files.push_back(entry.path().filename().string());
        EXPECT_EQ(files, (std::vector<std::string>{"lib.txt"}));
        // Removed so that the next pass chooses only its own file.
        fs::remove(chosen / (std::string("lib") + extension));
    }
}

TEST_F(ExtendedPageTest, AFailedImportKeepsTheSheetWithItsReasonAndTheList) {
    struct Case {
        const char* bytes;
        const char* reason;
    } cases[] = {
        {"", "文件是空的，没有可导入的内容。"},
        {"只有一行\tzhi'you'yi'hang\n", "文件只有一行，至少需要两行才能导入。"},
        {"\x82\xa0\x82\xa2\x82\xa4\x82\xa6\x82\xa8\t\x82\xa0'\x82\xa2\n\x82\xa9\x82\xab\t\x82\xa9'\x82\xab\n",
         "文件是日文或韩文编码，请另存为 UTF-8 编码后再导入。"},
    };
    for (const auto& c : cases) {
        // The same name is rewritten with each case's bytes; nothing is imported, so no earlier
        // row gets in the way.
        writeFile(folder_ / "bad.txt", c.bytes);
        page_->reloadList();
        ASSERT_EQ(page_->dicts(), (std::vector<std::string>{"bad"}));
        // A file that appears meanwhile is not listed: a failure does not rescan.
        bool ok = runJob([&](auto done) {
            page_->toggleRow(0, done);
            // Written after the toggle has started, to show that a failed import does not pick up
            // files that appeared meanwhile.
            writeFile(folder_ / "later.txt", kLibrary);
        });
        EXPECT_FALSE(ok);
        EXPECT_EQ(page_->dicts(), (std::vector<std::string>{"bad"}));
        ASSERT_FALSE(sheets_.empty());
        // A failure keeps the sheet open with its reason shown and its done button enabled.
        EXPECT_FALSE(sheets_.back()->dismissed());
        EXPECT_TRUE(sheets_.back()->doneEnabled());
        EXPECT_EQ(sheets_.back()->text(), c.reason);
        fs::remove(folder_ / "later.txt");
    }
    // No failed import leaves a library record behind.
    EXPECT_TRUE(query(db_, "select * from CellsInfo").empty());
}

TEST_F(ExtendedPageTest, MinusDeletesAFileAtOnceAndALibraryWithItsFile) {
    writeFile(folder_ / "keep.txt", kLibrary);
    writeFile(folder_ / "gone.txt", kLibrary);
    page_->reloadList();
    // The unticked files are listed by name, so gone comes before keep; ticking row 1 (keep) then
    // moves keep to the top.
    ASSERT_EQ(page_->dicts(), (std::vector<std::string>{"gone", "keep"}));
    ASSERT_TRUE(toggle(1));
    ASSERT_EQ(names(), (std::vector<std::string>{"[x] keep 2 条", "[ ] gone -- 条"}));
    const size_t sheets = sheets_.size();

    // An unticked file is deleted at once and opens no sheet.
    page_->removeRow(1);
    EXPECT_EQ(sheets_.size(), sheets);
    EXPECT_FALSE(fs::exists(folder_ / "gone.txt"));
    EXPECT_EQ(names(), (std::vector<std::string>{"[x] keep 2 条"}));

    // A ticked library is removed through a sheet, taking its words, its record and its file.
    removeLibrary(0);
    EXPECT_FALSE(fs::exists(folder_ / "keep.txt"));
    EXPECT_EQ(page_->rowCount(), 0);
    EXPECT_TRUE(words().empty());
    EXPECT_TRUE(query(db_, "select * from CellsInfo").empty());
    // The indexes stay through a removal.
    EXPECT_EQ(query(db_, "select count(*) from sqlite_master where type='index'"), (Rows{{"9"}}));

    // Rows out of range are ignored; the test passes only if these calls return.
    page_->removeRow(-1);
    page_->removeRow(7);
}

TEST_F(ExtendedPageTest, WithoutASheetALibraryIsNeitherRemovedNorImported) {
    // lib is recorded as imported with 2 words; new.txt is only a file.
    ExtendedDatabasetManager(db_, folder_).insertCell("lib", 5, 2);
    writeFile(folder_ / "lib.txt", kLibrary);
    writeFile(folder_ / "new.txt", kLibrary);
    page_ = makePage(false);
    page_->reloadList();
    ASSERT_EQ(names(), (std::vector<std::string>{"[x] lib 2 条", "[ ] new -- 条"}));
    page_->removeRow(0);
    page_->toggleRow(0);
    page_->toggleRow(1);
    plat::RunLoopDriver driver(plat::MainQueue::shared());
    // Serves any jobs the three calls posted before the list is checked.
    driver.runUntil([] { return !plat::MainQueue::shared().hasPendingBlocks(); }, std::chrono::seconds(5));
    page_->reloadList();
    EXPECT_EQ(names(), (std::vector<std::string>{"[x] lib 2 条", "[ ] new -- 条"}));
    EXPECT_TRUE(fs::exists(folder_ / "lib.txt"));
}

// An Extended/ that is a link to a folder elsewhere is read, never written: adding a
// library, deleting one and listing (which renames ".TXT" files) change nothing there.
TEST_F(ExtendedPageTest, ALinkedFolderIsNeverWrittenThrough) {
    const fs::path outside = dir_ / "elsewhere";
    writeFile(outside / "a.txt", "theirs");
    writeFile(outside / "B.TXT", "theirs too");
    fs::remove_all(folder_);
    fs::create_directory_symlink(outside, folder_);
    // Snapshots the real folder behind the link, as a map from file name to contents.
    const auto before = [&] {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(outside)) files[e.path().filename().string()] = readFile(e.path());
        return files;
    };
    const auto was = before();
    writeFile(dir_ / "new.txt", "mine");
    writeFile(dir_ / "a.txt", "mine");
    page_->addFiles({dir_ / "new.txt", dir_ / "a.txt"});
    page_->reloadList();
    const auto listed = page_->dicts();
    const auto a = std::find(listed.begin(), listed.end(), "a");
    ASSERT_NE(a, listed.end());
    // The file rows follow the library rows, so the row is rowCount minus the number of files plus
    // a's place among them. For example, with 3 rows, 3 files and a first, that is row 0.
    page_->removeRow(page_->rowCount() - static_cast<int>(listed.size()) + static_cast<int>(a - listed.begin()));
    EXPECT_EQ(before(), was);
    EXPECT_TRUE(fs::is_symlink(folder_));
}

} // namespace
} // namespace kelvane
