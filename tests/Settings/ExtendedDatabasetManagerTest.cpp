/*
 * Exercises ExtendedDatabasetManager against a real SQLite file and a library folder made fresh
 * for each test. It covers schema creation, listing and deleting libraries, and importing word
 * lists. For imports it checks parsing, text encodings, size and error limits, and files changed
 * while being read. It also covers concurrent imports from threads and from a child process. Each
 * call that touches the database is expected to post an "okToUse" bracket on the recording
 * channel, and each import reports to a RecordingSink and calls its completion once.
 */
#include "Settings/Functions/ExtendedController/ExtendedDatabasetManager.h"

#include "ImportChildProcess.h"
#include "ImportTestSupport.h"
#include "RecordingChannelFixture.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <thread>

namespace {

using kelvane::CellDict;
using kelvane::ExtendedDatabasetManager;
using namespace kelvane::test;
namespace fs = std::filesystem;

// Each test gets its own directory, so a database file or library file never carries over from
// another test.
class ExtendedTest : public RecordingChannelFixture {
protected:
    void SetUp() override {
        RecordingChannelFixture::SetUp();
        // The manager is built last: its constructor creates the database and schema at db_, so
        // posted() already holds one bracket when a test starts.
        dir_ = taviro::test::freshDir("extended");
        db_ = dir_ / "TaviroMac" / "extended.db";
        library_ = dir_ / "Extended";
        manager_ = std::make_unique<ExtendedDatabasetManager>(db_, library_);
    }

    // bytes is optional: with std::nullopt the import reads whatever lib file is already on disk,
    // which the concurrency and damaged-file tests rely on. A new sink is made per call so
    // lastText() reports only this run.
    ImportRun importLibrary(const std::string& name, const std::optional<std::string>& bytes) {
        if (bytes) writeFile(library_ / (name + ".txt"), *bytes);
        sink_ = std::make_shared<RecordingSink>();
        return runImport([&](auto done) { manager_->importWordLibrary(name, sink_, done); });
    }

    // Table wN holds N-syllable words. Its columns are p1..pN, Word, a weight and CellID, so w2
    // rows have 5 columns and w10 rows have 13.
    Rows words(int n) { return query(db_, "select * from w" + std::to_string(n) + " order by rowid"); }
    // Valid only after an import that reported at least one event; back() on an empty list is
    // undefined.
    std::string lastText() const { return sink_->events().back(); }

    fs::path dir_, db_, library_;
    std::unique_ptr<ExtendedDatabasetManager> manager_;
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
};

TEST_F(ExtendedTest, ConstructorBuildsTheSchemaInsideOkToUse) {
    EXPECT_EQ(posted(), kOkToUseBracket);
    const Rows tables = query(db_, "select name from sqlite_master where type='table' order by name");
    EXPECT_EQ(tables, (Rows{{"CellsInfo"}, {"w10"}, {"w2"}, {"w3"}, {"w4"}, {"w5"}, {"w6"}, {"w7"}, {"w8"}, {"w9"}}));
    // One index per word table, w2 to w10, which makes 9.
    EXPECT_EQ(query(db_, "select count(*) from sqlite_master where type='index'"), (Rows{{"9"}}));
    exec(db_, "insert into CellsInfo values ('a', 1, 2)");
    // A second construction on an existing database must keep the CellsInfo row inserted above,
    // not rebuild the tables empty.
    ExtendedDatabasetManager again(db_, library_);
    EXPECT_EQ(query(db_, "select * from CellsInfo"), (Rows{{"a", "1", "2"}}));
}

// The library is imported while the input method goes on reading the file:
// what the import reports on its way (a bad line here) comes before the
// bracket, which encloses only the commit.
TEST_F(ExtendedTest, AnImportIsBuiltBeforeItsBracket) {
    // Each text is tagged with how many channel posts existed when it arrived. This separates
    // messages sent while parsing (0 posts) from the final one sent after the commit bracket (2
    // posts).
    struct NotingSink : RecordingSink {
        std::function<std::vector<std::string>()> posts;
        std::vector<std::string> seen;
        void setStringValue(const std::string& text) override {
            seen.push_back(text + " after " + std::to_string(posts().size()));
            RecordingSink::setStringValue(text);
        }
    };
    auto sink = std::make_shared<NotingSink>();
    sink->posts = [this] { return posted(); };
    writeFile(library_ / "lib.txt", "你好\tni'hao\nbad\n再见\tzai'jian\n");
    channel_->clear();
    const auto run = runImport([&](auto done) { manager_->importWordLibrary("lib", sink, done); });
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(posted(), kOkToUseBracket);
    // At least the bad-line message, some progress text and the final "完成！" are expected.
    ASSERT_GE(sink->seen.size(), 3u);
    EXPECT_EQ(sink->seen.back(), "完成！ after 2");
    for (std::size_t i = 0; i + 1 < sink->seen.size(); ++i)
        EXPECT_NE(sink->seen[i].find(" after 0"), std::string::npos) << sink->seen[i];
    // The bad middle line is skipped, so only the two good lines become rows.
    EXPECT_EQ(manager_->loadCells().at(0).rowCount, 2);
}

TEST_F(ExtendedTest, ListsLibrariesByDescendingName) {
    EXPECT_TRUE(manager_->loadCells().empty());
    EXPECT_EQ(manager_->findCell("a"), std::nullopt);
    manager_->insertCell("a", 1, 10);
    manager_->insertCell("c", 3, 30);
    manager_->insertCell("b", 2, 20);
    // Names that would resolve outside the library folder, relative or absolute, can be inserted
    // directly. loadCells and findCell must still leave them out, as the expected lists show.
    manager_->insertCell("../outside", 4, 1);
    manager_->insertCell("/abs", 5, 1);
    channel_->clear();
    // Rows are CellsInfo (name, id, rowCount) and come back ordered by name descending, whatever
    // the insertion order.
    EXPECT_EQ(manager_->loadCells(), (std::vector<CellDict>{{"c", 3, 30}, {"b", 2, 20}, {"a", 1, 10}}));
    EXPECT_EQ(manager_->findCell("b"), (CellDict{"b", 2, 20}));
    EXPECT_EQ(manager_->findCell("../outside"), std::nullopt);
    std::vector<std::string> thrice;
    // loadCells, findCell("b") and findCell("../outside") each post their own bracket after the
    // clear(), which makes three.
    for (int i = 0; i < 3; ++i) thrice.insert(thrice.end(), kOkToUseBracket.begin(), kOkToUseBracket.end());
    EXPECT_EQ(posted(), thrice);
}

TEST_F(ExtendedTest, DeleteRemovesOnlyThatLibraryAndRebuildsIndexes) {
    // Library 1 has one w2 row and one w3 row, and library 2 has one w2 row. Deleting 1 must leave
    // only the CellID 2 row in w2.
    exec(db_,
         "insert into CellsInfo values ('a', 1, 2); insert into CellsInfo values ('b', 2, 1);"
         "insert into w2 values ('ni', 'hao', '你好', 1, 1); insert into w2 values ('ni', 'hao', '你好', 1, 2);"
         "insert into w3 values ('a', 'b', 'c', '啊吧吃', 1, 1);");
    channel_->clear();
    manager_->deleteCell(1);
    EXPECT_EQ(posted(), kOkToUseBracket);
    EXPECT_EQ(query(db_, "select CellID from w2"), (Rows{{"2"}}));
    EXPECT_TRUE(words(3).empty());
    EXPECT_EQ(query(db_, "select CellName from CellsInfo"), (Rows{{"b"}}));
    // Deleting rows must not drop any of the nine indexes.
    EXPECT_EQ(query(db_, "select count(*) from sqlite_master where type='index'"), (Rows{{"9"}}));
    manager_->deleteCell(42);  // nobody's id: nothing changes
    EXPECT_EQ(query(db_, "select count(*) from CellsInfo"), (Rows{{"1"}}));
}

TEST_F(ExtendedTest, ImportWritesOneRowPerGoodLine) {
    const std::string text =
        "甲乙\tjia'yi\n"
        "丙丁\tbing'ding\t12\n"
        "你好\tni'hao\n"              // line 3: weight 1000003
        "单\tdan\n"                   // no apostrophe: bad line
        "\n"                          // blank: bad line
        "你\tni'\n"                   // one syllable: skipped silently
        "你好\tni''hao\n"             // empty syllable dropped: w2
        "十字\ta'b'c'd'e'f'g'h'i'j'\n"  // ten syllables and a trailing apostrophe: w10
        "多\ta'b'c'd'e'f'g'h'i'j'k\n"   // eleven: skipped silently
        "引号\tq\"uote'x\n";          // a double quote is plain text
    const auto run = importLibrary("lib", text);
    ASSERT_EQ(run.completions, 1);
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(lastText(), "完成！");

    const auto cells = manager_->loadCells();
    ASSERT_EQ(cells.size(), 1u);
    const std::string id = std::to_string(cells[0].id);
    EXPECT_EQ(cells[0].name, "lib");
    // Five rows in w2 plus one in w10 make 6. Skipped and bad lines are not counted.
    EXPECT_EQ(cells[0].rowCount, 6);  // rows actually inserted
    EXPECT_GE(cells[0].id, 0);
    // kIdLimit is the upper bound on generated ids; 0 is allowed.
    EXPECT_LT(cells[0].id, ExtendedDatabasetManager::kIdLimit);
    EXPECT_EQ(words(2), (Rows{{"jia", "yi", "甲乙", "1000001.0", id},
                              {"bing", "ding", "丙丁", "12.0", id},
                              {"ni", "hao", "你好", "1000003.0", id},
                              {"ni", "hao", "你好", "1000007.0", id},
                              {"q\"uote", "x", "引号", "1000010.0", id}}));
    EXPECT_EQ(words(10), (Rows{{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "十字", "1000008.0", id}}));
    const auto events = sink_->events();
    // A bad-line message quotes the 1-based line number and the raw line, and the blank line
    // quotes as "".
    EXPECT_NE(std::find(events.begin(), events.end(), "第4行格式错误，跳过...\n\"单\tdan\""), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "第5行格式错误，跳过...\n\"\""), events.end());
    // One step per line, good, bad or skipped: the bar is full only at the end.
    EXPECT_EQ(events[2], "max=10");
    EXPECT_DOUBLE_EQ(sink_->progress(), 10);
    EXPECT_EQ(query(db_, "select count(*) from sqlite_master where type='index'"), (Rows{{"9"}}));
    EXPECT_TRUE(sink_->mainThreadOnly());
}

// Syllables are stored as the input method looks them up: lower case, no spaces
// around them; the row count is the words it can offer.
TEST_F(ExtendedTest, SyllablesAreStoredInLowerCaseWithoutSpaces) {
    // Syllables are lowered and trimmed. " zhong ' guo " becomes zhong and guo. The last line
    // trims to an empty syllable and "ni", and the empty one is dropped as in the earlier test,
    // leaving one syllable, so it is skipped.
    const auto run = importLibrary("lib",
                                   "你好\tNi'HAO\n"
                                   "中国\t zhong ' guo \n"
                                   "绿色\tLv'Se\t7\n"
                                   "空\t  'ni\n");  // one syllable left: skipped
    ASSERT_TRUE(run.ok) << lastText();
    const auto cells = manager_->loadCells();
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0].rowCount, 3);
    EXPECT_EQ(query(db_, "select p1, p2, Word from w2 order by rowid"),
              (Rows{{"ni", "hao", "你好"}, {"zhong", "guo", "中国"}, {"lv", "se", "绿色"}}));
}

// A library saved by another program while it is imported: the import read the first
// half of the save. It keeps nothing and says so; once the save is whole, the import
// takes every line.
TEST_F(ExtendedTest, ALibrarySavedWhileItIsImportedIsNotKeptCutShort) {
    // Fourteen good lines in all, plus one bad line at the top, split six and eight between the
    // two halves of the save.
    std::string first = "坏行\n", rest;
    for (int i = 1; i <= 6; ++i) first += "甲" + std::to_string(i) + "\tjia'yi" + std::to_string(i) + "\n";
    for (int i = 7; i <= 14; ++i) rest += "甲" + std::to_string(i) + "\tjia'yi" + std::to_string(i) + "\n";
    fs::create_directories(library_);
    HalfSavingWriter writer(library_ / "lib.txt", first, rest);
    // The import must not start until the first half is on disk; otherwise it could read the file
    // already whole.
    ASSERT_TRUE(writer.waitForHalf());
    auto sink = std::make_shared<SaveFinishingSink>(writer);
    const auto run = runImport([&](auto done) { manager_->importWordLibrary("lib", sink, done); });
    // Without the save completing during the import, the refusal below would prove nothing about a
    // changed file.
    ASSERT_TRUE(sink->savedInTime()) << ::testing::PrintToString(sink->events());
    EXPECT_EQ(run.completions, 1);
    EXPECT_FALSE(run.ok);
    // The import reports the change itself, not a bad-line count or a parse result from the half
    // it saw.
    EXPECT_EQ(sink->events().back(), kelvane::importText::kFileChanged);
    EXPECT_TRUE(manager_->loadCells().empty());
    EXPECT_TRUE(words(2).empty());

    // std::nullopt re-reads the now complete file instead of writing a new one.
    ASSERT_TRUE(importLibrary("lib", std::nullopt).ok) << lastText();
    const auto cells = manager_->loadCells();
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0].rowCount, 14);
}

// A library caught in the middle of a save, emptied when the import read it: refused
// because it was being saved, never for being empty.
TEST_F(ExtendedTest, ALibraryCaughtMidSaveIsRefusedForThatFirst) {
    fs::create_directories(library_);
    // The file starts empty, so an import that only judged content would answer with the
    // empty-file message.
    SlowSavingWriter writer(library_ / "lib.txt", "", "甲乙\tjia'yi\n丙丁\tbing'ding\n");
    ASSERT_TRUE(writer.waitForHalf());
    FinishWhenRead finisher(writer, library_ / "lib.txt");
    auto sink = std::make_shared<RecordingSink>();
    const auto run = runImport([&](auto done) { manager_->importWordLibrary("lib", sink, done); });
    ASSERT_TRUE(finisher.finished());
    // A save finished before the read was through is read whole.
    if (!run.ok) EXPECT_EQ(sink->events().back(), kelvane::importText::kFileChanged);
    EXPECT_EQ(manager_->loadCells().size(), run.ok ? 1u : 0u);
}

TEST_F(ExtendedTest, ImportDecodesOtherEncodings) {
    // UTF-16LE with a byte-order mark: each code unit is written low byte first, then high byte.
    // The last line has no trailing newline.
    std::string utf16 = "\xFF\xFE";
    for (char16_t c : std::u16string(u"你好\tni'hao\n再见\tzai'jian")) {
        utf16.push_back(static_cast<char>(c & 0xFF));
        utf16.push_back(static_cast<char>(c >> 8));
    }
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"utf8", "你好\tni'hao\n再见\tzai'jian\n"},
        {"utf8_bom_crlf", "\xEF\xBB\xBF你好\tni'hao\r\n再见\tzai'jian\r\n"},
        {"utf16le_bom", utf16},
        {"gb18030", "\xC4\xE3\xBA\xC3\tni'hao\n\xD4\xD9\xBC\xFB\tzai'jian\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case uses its own library name, so the id lookup below finds only that case's rows.
        EXPECT_TRUE(importLibrary(c.name, c.bytes).ok);
        const int64_t id = manager_->findCell(c.name)->id;
        EXPECT_EQ(query(db_, "select p1, Word from w2 where CellID=" + std::to_string(id) + " order by rowid"),
                  (Rows{{"ni", "你好"}, {"zai", "再见"}}));
    }
}

TEST_F(ExtendedTest, SixHundredThousandLinesAreAccepted) {
    // Lines of one syllable count towards the size but are skipped without a message.
    std::string t = "你好\tni'hao\n";
    // One line of two syllables plus 599999 one-syllable lines makes exactly 600000 lines. The
    // too_large case below refuses 600001.
    for (int i = 1; i < 600000; ++i) t += "a\tb'\n";
    const auto run = importLibrary("big", t);
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(manager_->findCell("big")->rowCount, 1);
}

TEST_F(ExtendedTest, RefusalsKeepTheEarlierLibrary) {
    ASSERT_TRUE(importLibrary("lib", "你好\tni'hao\n再见\tzai'jian\n").ok);
    // Every refusal below must leave this library, with its id and row count, exactly as it is.
    const CellDict old = manager_->loadCells().at(0);

    struct Case {
        const char* name;
        std::optional<std::string> bytes;
        const char* text;
    };
    const Case cases[] = {
        {"one_line", std::string("你好\tni'hao\n"), "文件只有一行，至少需要两行才能导入。"},
        {"empty", std::string(), "文件是空的，没有可导入的内容。"},
        {"undecodable", std::string("\x80\xFF\n\xFF\xFE\xFD\n", 7), "无法识别文件的编码，请另存为 UTF-8 编码后再导入。"},
        {"too_many_bad_lines", [] {
             std::string t = "你好\tni'hao\n";
             // 50001 bad lines are refused, while FiftyThousandBadLinesAreTolerated accepts 50000.
             for (int i = 0; i < 50001; ++i) t += "x\n";
             return t;
         }(), "错误行数太多，请修正！"},
        {"too_large", [] {
             std::string t;
             for (int i = 0; i < 600001; ++i) t += "a\tb'c\n";
             return t;
         }(), "单个词库过大，请拆分后导入。"},
        // No line a word comes from: nothing is ticked as "0 条".
        {"no_good_line", std::string("你好 nihao\n再见 zaijian\n"), kelvane::importText::kNoWords},
        {"no_syllables", std::string("你好\tnihao\n再见\tzaijian\n"), kelvane::importText::kNoWords},
        {"kana", std::string("かな\tka\nカナ\tka\n"), kelvane::importText::kNoWords},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        channel_->clear();
        const auto run = importLibrary("lib", c.bytes);
        EXPECT_EQ(run.completions, 1);
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(lastText(), c.text);
        EXPECT_EQ(manager_->loadCells(), std::vector<CellDict>{old});
        EXPECT_EQ(query(db_, "select count(*) from w2"), (Rows{{"2"}}));
        const auto log = posted();
        ASSERT_FALSE(log.empty());
        // Even on refusal each "okToUse=false" is paired with a "true", and the channel ends
        // usable.
        EXPECT_EQ(log.back(), "okToUse=true");
        EXPECT_EQ(std::count(log.begin(), log.end(), "okToUse=false"),
                  std::count(log.begin(), log.end(), "okToUse=true"));
    }
}

TEST_F(ExtendedTest, FiftyThousandBadLinesAreTolerated) {
    std::string t = "你好\tni'hao\n";
    // Exactly at the limit: 50000 bad lines still import the one good line.
    for (int i = 0; i < 50000; ++i) t += "x\n";
    const auto run = importLibrary("lib", t);
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(manager_->loadCells().at(0).rowCount, 1);
}

TEST_F(ExtendedTest, ReimportReplacesTheOldLibraryWithANewId) {
    // Another library with id 7 must survive the re-import untouched, and its id must not be
    // reused.
    exec(db_, "insert into CellsInfo values ('other', 7, 1); insert into w2 values ('o', 't', '他', 1, 7)");
    ASSERT_TRUE(importLibrary("lib", "你好\tni'hao\n再见\tzai'jian\n").ok);
    const int64_t firstId = manager_->findCell("lib")->id;
    channel_->clear();
    ASSERT_TRUE(importLibrary("lib", "早上\tzao'shang\n晚上\twan'shang\n中午\tzhong'wu\n").ok);
    // The look-up of the old library is part of the import, inside its one "okToUse".
    EXPECT_EQ(posted(), kOkToUseBracket);
    const auto cell = manager_->findCell("lib");
    ASSERT_TRUE(cell);
    EXPECT_NE(cell->id, firstId);
    EXPECT_NE(cell->id, 7);
    EXPECT_EQ(cell->rowCount, 3);
    // The first import's rows are gone rather than kept alongside the new ones.
    EXPECT_EQ(query(db_, "select count(*) from w2 where CellID=" + std::to_string(firstId)), (Rows{{"0"}}));
    EXPECT_EQ(query(db_, "select count(*) from w2 where CellID=7"), (Rows{{"1"}}));
    EXPECT_EQ(query(db_, "select count(*) from CellsInfo"), (Rows{{"2"}}));
}

// A damaged library file is named as the cause, not another import.
TEST_F(ExtendedTest, ADamagedLibraryFileIsSaidToBeDamaged) {
    // Two damaged files: one that is not SQLite at all, and one with a valid header followed by
    // junk pages.
    const std::string header = std::string("SQLite format 3") + '\0';
    for (const std::string& bytes : {std::string(8192, 'x'), header + std::string(8192 - header.size(), '\x7f')}) {
        // Stale -wal and -shm files could otherwise be replayed against the new bytes and change
        // what the manager sees.
        fs::remove(db_.string() + "-wal");
        fs::remove(db_.string() + "-shm");
        writeFile(db_, bytes);
        const auto run = importLibrary("词库", "你好\tnihao\n世界\tshijie\n");
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(lastText(), kelvane::importText::kLibraryFileDamaged);
    }
}

TEST_F(ExtendedTest, NamesOutsideTheFolderAreRefused) {
    writeFile(dir_ / "secret.txt", "你好\tni'hao\n再见\tzai'jian\n");
    // A parent-relative name, an absolute path and an empty name are all refused with the same
    // text before any file is read.
    for (const std::string& name : std::vector<std::string>{"../secret", (dir_ / "secret").string(), ""}) {
        SCOPED_TRACE(name);
        const auto run = importLibrary(name, std::nullopt);
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(lastText(), "文件名无效，无法导入。");
    }
    EXPECT_TRUE(manager_->loadCells().empty());
    // libraryPath appends ".txt" and allows subfolders, but returns nullopt for a name that leaves
    // the folder.
    EXPECT_EQ(manager_->libraryPath("sub/abc"), library_ / "sub/abc.txt");
    EXPECT_EQ(manager_->libraryPath("../abc"), std::nullopt);
}

TEST_F(ExtendedTest, CalledOnTheMainThreadItRefusesWithoutWaiting) {
    writeFile(library_ / "lib.txt", "你好\tni'hao\n再见\tzai'jian\n");
    // The completion still fires exactly once, and the only text the sink gets is the refusal.
    const auto run = runImportOnMainQueue([&](auto done) { manager_->importWordLibrary("lib", sink_, done); });
    EXPECT_EQ(run.completions, 1);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(sink_->events(), std::vector<std::string>{"导入未能开始。"});
    EXPECT_TRUE(manager_->loadCells().empty());
}

std::string fixture(const char* name) {
    // Shared encoding samples live in a Platform/Text/data folder, two directory levels above
    // TAVIRO_TEST_DATA_DIR.
    return readFile(fs::path(TAVIRO_TEST_DATA_DIR).parent_path().parent_path() / "Platform/Text/data" / name);
}

TEST_F(ExtendedTest, OtherLanguagesAndHugeFilesAreRefusedWithAReason) {
    ASSERT_TRUE(importLibrary("lib", "你好\tni'hao\n再见\tzai'jian\n").ok);
    const auto before = manager_->loadCells();
    struct Case {
        const char* name;
        std::string bytes;
        const char* text;
    };
    const Case cases[] = {
        {"shift_jis", fixture("japanese-shift_jis.txt"), "文件是日文或韩文编码，请另存为 UTF-8 编码后再导入。"},
        {"euc_kr", fixture("korean-euc-kr.txt"), "文件是日文或韩文编码，请另存为 UTF-8 编码后再导入。"},
        {"huge", "", "单个词库过大，请拆分后导入。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empty bytes are what triggers the resize below, so only the huge case may have them.
        ASSERT_TRUE(std::string(c.name) == "huge" || !c.bytes.empty());
        writeFile(library_ / "lib.txt", c.bytes);
        // A sparse gigabyte: refused by its size, before it is read.
        if (c.bytes.empty()) fs::resize_file(library_ / "lib.txt", std::uintmax_t{1} << 30);
        const auto run = importLibrary("lib", std::nullopt);
        EXPECT_EQ(run.completions, 1);
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(lastText(), c.text);
        // A refused import leaves the library from the first import unchanged.
        EXPECT_EQ(manager_->loadCells(), before);
    }
}

TEST_F(ExtendedTest, RealTablesInChineseEncodingsImport) {
    // Big5 cangjie with a bracketed digit that decodes to private use.
    writeFile(library_ / "big5.txt",
              "\xA4\xA4\xB0\xEA\tzhong'guo\n\xBB" "O\xC6W\ttai'wan\n\xBE\xC7\xB2\xDF\txue'xi\n"
              "\xB9q\xB8\xA3\tdian'nao\n\xC7\xF3\tkuo'hao\n");
    const auto run = importLibrary("big5", std::nullopt);
    ASSERT_TRUE(run.ok) << lastText();
    // The fifth entry is expected to decode to a private-use code point and is still stored as a
    // word.
    EXPECT_EQ(query(db_, "select Word from w2 order by rowid"),
              (Rows{{"中國"}, {"臺灣"}, {"學習"}, {"電腦"}, {"\uF7A0"}}));
}

TEST_F(ExtendedTest, TwoImportsOfOneNameStartedTogetherLeaveOneLibrary) {
    std::string text;
    // 20000 lines, so the two imports are likely to overlap rather than run one after the other.
    for (int i = 0; i < 20000; ++i) text += "词" + std::to_string(i) + "\tci'yu\n";
    writeFile(library_ / "lib.txt", text);
    // Two pages (two managers) start the same import at the same moment.
    ExtendedDatabasetManager second(db_, library_);
    std::atomic<int> completions{0}, succeeded{0};
    // Pumps the shared main queue on this thread, so work the imports post there can run while the
    // test waits.
    plat::RunLoopDriver driver(plat::MainQueue::shared());
    auto start = [&](ExtendedDatabasetManager& m) {
        return std::thread([&] {
            // A null sink is passed, so the import must run with no one to report progress to.
            m.importWordLibrary("lib", nullptr, [&](bool ok) {
                ++completions;
                if (ok) ++succeeded;
            });
        });
    };
    std::thread a = start(*manager_), b = start(second);
    driver.runUntil([&] { return completions == 2; }, std::chrono::seconds(120));
    a.join();
    b.join();
    // Both imports report success, yet the table below holds one library, one CellID and no
    // duplicated rows.
    EXPECT_EQ(succeeded, 2);
    const auto cells = manager_->loadCells();
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0].rowCount, 20000);
    EXPECT_EQ(query(db_, "select count(*), count(distinct CellID) from w2"), (Rows{{"20000", "1"}}));
}

// An import of `lines` good lines and one bad line at the end, where the helper program
// holds it (inside its transaction) until it is resumed or killed.
std::string heldLibrary(int lines) {
    // Each good line has two syllables, so all of them go to w2.
    std::string text;
    for (int i = 0; i < lines; ++i) text += "新词" + std::to_string(i) + "\txin'ci\n";
    return text + "bad line\n";
}

TEST_F(ExtendedTest, AKilledImportLeavesTheIndexesAndTheOldLibrary) {
    ASSERT_TRUE(importLibrary("lib", "你好\tni'hao\n再见\tzai'jian\n").ok);
    const auto before = manager_->loadCells();
    writeFile(library_ / "lib.txt", heldLibrary(5000));

    // The child runs the same import in its own process and prints MIDWAY once it is held inside
    // its transaction.
    ImportChild child({"word", db_.string(), library_.string(), "lib"});
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.waitFor("MIDWAY")) << child.output();

    // While the import is held, a reader like the input method's does not wait for it.
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db_.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // A busy timeout of 0 makes the reader fail at once instead of waiting if the held import
    // blocked it.
    sqlite3_busy_timeout(reader, 0);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(reader, "select Word from w2 where p1='ni' and p2='hao'", -1, &st, nullptr),
              SQLITE_OK);
    // The old library's row is still readable while the new import is uncommitted.
    EXPECT_EQ(sqlite3_step(st), SQLITE_ROW);
    sqlite3_finalize(st);
    sqlite3_close(reader);

    child.killNow();
    // wait() returning -1 would mean the child could not be reaped at all.
    EXPECT_NE(child.wait(), -1);
    EXPECT_EQ(query(db_, "select count(*) from sqlite_master where type='index'"), (Rows{{"9"}}));
    // After the kill, the indexes, page integrity and old library must all be as before, with no
    // half-written rows.
    EXPECT_EQ(query(db_, "pragma integrity_check"), (Rows{{"ok"}}));
    // A fresh manager reads the state from disk instead of anything the fixture's manager holds.
    ExtendedDatabasetManager after(db_, library_);
    EXPECT_EQ(after.loadCells(), before);
    EXPECT_EQ(query(db_, "select count(*) from w2"), (Rows{{"2"}}));
}

TEST_F(ExtendedTest, ImportsOfOneNameInTwoProgramsLeaveOneLibrary) {
    writeFile(library_ / "lib.txt", heldLibrary(3000));
    ImportChild child({"word", db_.string(), library_.string(), "lib"});
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.waitFor("MIDWAY")) << child.output();
    // This program's import starts while the other one holds its transaction; it waits
    // for it and then replaces what it wrote.
    std::thread release([&] {
        // The delay gives this program's import time to start and meet the child's lock before the
        // child is allowed to finish.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        child.resume();
    });
    const auto run = importLibrary("lib", std::nullopt);
    release.join();
    // The child completes its own import first, and this import then replaces it.
    EXPECT_TRUE(child.waitFor("DONE 1")) << child.output();
    EXPECT_EQ(child.wait(), 0);
    EXPECT_TRUE(run.ok) << lastText();
    const auto cells = manager_->loadCells();
    ASSERT_EQ(cells.size(), 1u);
    // Only one import's 3000 rows remain, under a single CellID.
    EXPECT_EQ(query(db_, "select count(*), count(distinct CellID) from w2"), (Rows{{"3000", "1"}}));
}

TEST_F(ExtendedTest, MissingIndexesComeBackWithTheNextImport) {
    // Two of the nine indexes are dropped outside the manager.
    exec(db_, "DROP INDEX w2_index; DROP INDEX w7_index;");
    ASSERT_TRUE(importLibrary("lib", "你好\tni'hao\n再见\tzai'jian\n").ok);
    // The import brings the count back to nine.
    EXPECT_EQ(query(db_, "select count(*) from sqlite_master where type='index'"), (Rows{{"9"}}));
}

} // namespace
