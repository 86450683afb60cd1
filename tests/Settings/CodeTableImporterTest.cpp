/*
 * Exercises the code-table importer end to end, plus two DatabaseFile helpers. Each test writes a
 * text table into a fresh directory and runs importFile or rebuildDatabase. Each call gets a done
 * callback from runImport and hands it to the importer. The test then checks the completion count
 * and result, the texts and progress the sink recorded, and the rows left in the SQLite database.
 * The fixture's import helper creates a main or assist template only when the database is absent,
 * so removing db_ before a case gives it an empty table. Several refusal tests compare the
 * database's bytes before and after, to show a failed run writes nothing.
 */
#include "Settings/CodeTable/CodeTableImporter.h"

#include "ImportChildProcess.h"
#include "ImportTestSupport.h"
#include "Settings/DatabaseFile.h"
#include "Settings/ImportReporter.h"
#include "Platform/Foundation/TemporaryFiles.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace {

using kelvane::CodeTableImporter;
using namespace kelvane::test;
namespace fs = std::filesystem;

// Expected status texts: analysing, importing, success, and too many bad lines. Events are
// compared to them verbatim, so they must match the importer's strings byte for byte.
const char* kAnalysing = "分析码表文件";
const char* kImporting = "导入中...";
const char* kDone = "完成！";
const char* kTooMany = "错误行数太多，请修正！";

class CodeTableImporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own fresh directory, so the directory-entry counts in later tests see
        // only files made here.
        dir_ = taviro::test::freshDir("codetable");
        db_ = dir_ / "mainCodeTable.database";
        text_ = dir_ / "table.txt";
    }

    // Writes bytes as the table text, then imports it into db_ in main or assist form and returns
    // the run summary.
    ImportRun import(const std::string& bytes, bool assist) {
        writeFile(text_, bytes);
        // The template is made only when db_ is missing. Callers wanting an empty table remove db_
        // first; otherwise the import adds to the rows already there.
        if (!fs::exists(db_)) assist ? makeAssistTemplate(db_) : makeMainTemplate(db_);
        return runImport([&](auto done) { CodeTableImporter::importFile(text_, db_, assist, sink_, done); });
    }

    fs::path dir_, db_, text_;
    // Replaced before each case so that events() and progress() hold one run only.
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
};

TEST_F(CodeTableImporterTest, MainFormRows) {
    struct Case {
        const char* name;
        std::string text;
        Rows rows;  // Code, Table, Weight in insertion order
    };
    const Case cases[] = {
        {"counter_weight", "一\ta\n二\tb\n你\twq\n", {{"a", "一", "1000001"}, {"b", "二", "1000002"}, {"wq", "你", "1000003"}}},
        {"given_weight", "你\twq\t12\n好\thao\n", {{"wq", "你", "12"}, {"hao", "好", "1000002"}}},
        {"empty_weight", "你\twq\t\n好\thao\n", {{"wq", "你", ""}, {"hao", "好", "1000002"}}},
        {"bad_lines_skipped_but_counted", "a\tb\tc\td\n\tx\ny\t\n\n好\thao\n", {{"hao", "好", "1000005"}}},
        {"crlf_and_bom", "\xEF\xBB\xBF你\twq\r\n好\thao\r\n", {{"wq", "你", "1000001"}, {"hao", "好", "1000002"}}},
        {"utf16le", std::string("\xFF\xFE\x60\x4F\x09\x00\x61\x00\x0A\x00\x7D\x59\x09\x00\x62\x00", 16),
         {{"a", "你", "1000001"}, {"b", "好", "1000002"}}},
        {"gb18030", "\xC4\xE3\twq\n\xBA\xC3\thao\n", {{"wq", "你", "1000001"}, {"hao", "好", "1000002"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the database makes the fixture create a fresh template, so each case's weights
        // come from its own lines alone.
        fs::remove(db_);
        sink_ = std::make_shared<RecordingSink>();
        const auto run = import(c.text, false);
        EXPECT_EQ(run.completions, 1);
        EXPECT_TRUE(run.ok);
        EXPECT_EQ(query(db_, "select Code, \"Table\", Weight from CodeTable order by rowid"), c.rows);
        EXPECT_EQ(sink_->events().back(), kDone);
        // In main form progress advances once per good line, so it ends at the stored row count.
        // For example, the bad_lines case ends at 1 although its file has five lines.
        EXPECT_DOUBLE_EQ(sink_->progress(), static_cast<double>(c.rows.size()));  // good lines only
        EXPECT_TRUE(sink_->mainThreadOnly());
    }
}

// A table saved by another program while it is imported: the import read the first
// half of the save, so the database stays as it was and the sheet says why; once the
// save is whole, every line goes in.
TEST_F(CodeTableImporterTest, ATableSavedWhileItIsImportedIsNotKeptCutShort) {
    for (const bool assist : {false, true}) {
        SCOPED_TRACE(assist);
        fs::remove(db_);
        assist ? makeAssistTemplate(db_) : makeMainTemplate(db_);
        // This row shows whether anything was written: after the refused run it must be the only
        // row.
        exec(db_, "insert into CodeTable values ('old', '旧', 1)");
        // first opens with a blank line, then words 字1..字6 with codes zb..zg. rest holds 字7..字14
        // with codes zh..zo, so the whole file has 14 good lines.
        std::string first = "\n", rest;
        for (int i = 1; i <= 6; ++i) first += "字" + std::to_string(i) + "\tz" + std::string(1, char('a' + i)) + "\n";
        for (int i = 7; i <= 14; ++i) rest += "字" + std::to_string(i) + "\tz" + std::string(1, char('a' + i)) + "\n";
        HalfSavingWriter writer(text_, first, rest);
        ASSERT_TRUE(writer.waitForHalf());
        auto sink = std::make_shared<SaveFinishingSink>(writer);
        const auto run =
            runImport([&](auto done) { CodeTableImporter::importFile(text_, db_, assist, sink, done); });
        // Unless the save finished during the run, the refusal checked below would prove nothing,
        // so the case stops here.
        ASSERT_TRUE(sink->savedInTime());
        EXPECT_EQ(run.completions, 1);
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(sink->events().back(), kelvane::importText::kFileChanged);
        EXPECT_EQ(query(db_, "select Code from CodeTable"), (Rows{{"old"}}));

        sink_ = std::make_shared<RecordingSink>();
        ASSERT_TRUE(runImport([&](auto done) { CodeTableImporter::importFile(text_, db_, assist, sink_, done); }).ok);
        // 15 is the old row plus the 14 good lines: the blank first line is skipped, and
        // importFile adds to the existing table.
        EXPECT_EQ(query(db_, "select count(*) from CodeTable"), (Rows{{"15"}}));
    }
}

// A table caught in the middle of a save, emptied or with one line written so far when
// the import read it: refused because it was being saved, never for what it lacked.
TEST_F(CodeTableImporterTest, ATableCaughtMidSaveIsRefusedForThatFirst) {
    const struct {
        const char* name;
        std::string first, rest;
    } cases[] = {{"emptied", "", "字\tza\n词\tzb\n"}, {"one line so far", "字\tza\n", "词\tzb\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(db_);
        makeMainTemplate(db_);
        SlowSavingWriter writer(text_, c.first, c.rest);
        ASSERT_TRUE(writer.waitForHalf());
        FinishWhenRead finisher(writer, text_);
        auto sink = std::make_shared<RecordingSink>();
        const auto run = runImport([&](auto done) { CodeTableImporter::importFile(text_, db_, false, sink, done); });
        ASSERT_TRUE(finisher.finished());
        // A save finished before the read was through is read whole.
        EXPECT_EQ(run.ok ? kDone : kelvane::importText::kFileChanged, sink->events().back());
        EXPECT_EQ(query(db_, "select count(*) from CodeTable"), (Rows{{run.ok ? "2" : "0"}}));
    }
}

TEST_F(CodeTableImporterTest, StatusTextsOfASuccessfulImport) {
    import("你\twq\n\n好\thao\n", false);
    // Expected order: progress reset, analysing, maximum set to all 3 lines (blank included),
    // importing, the line-2 notice quoting the blank line as "", then done.
    EXPECT_EQ(sink_->events(), (std::vector<std::string>{"value=0", kAnalysing, "max=3", kImporting,
                                                         "第2行格式错误，跳过...\n\"\"", kDone}));
}

TEST_F(CodeTableImporterTest, RefusedFilesLeaveTheDatabaseAsItWas) {
    struct Case {
        const char* name;
        std::optional<std::string> text;  // none: no file
        const char* reason;
    };
    // The missing case leaves text_ removed and not rewritten, so the importer finds no file.
    const Case cases[] = {{"one_line", std::string("你\twq\n"), "文件只有一行，至少需要两行才能导入。"},
                          {"empty", std::string(), "文件是空的，没有可导入的内容。"},
                          {"invalid_bytes", std::string("abc\x80\xFF\n\xFF\xFE\xFD\n", 10), "无法识别文件的编码，请另存为 UTF-8 编码后再导入。"},
                          {"missing", std::nullopt, "找不到该文件。"}};
    makeMainTemplate(db_);
    exec(db_, "insert into CodeTable values ('old', '旧', '1')");
    // Comparing the whole file's bytes catches any write at all, not only changed rows.
    const std::string before = readFile(db_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink_ = std::make_shared<RecordingSink>();
        fs::remove(text_);
        if (c.text) writeFile(text_, *c.text);
        const auto run = runImport([&](auto done) { CodeTableImporter::importFile(text_, db_, false, sink_, done); });
        EXPECT_EQ(run.completions, 1);
        EXPECT_FALSE(run.ok);
        // Each refusal comes during analysis: no maximum or importing text appears, only the
        // reason straight after the analysing text.
        EXPECT_EQ(sink_->events(),
                  (std::vector<std::string>{"value=0", kAnalysing, c.reason}));
        EXPECT_EQ(readFile(db_), before);
    }
    // No temporary file is left behind: only the database remains (the last text was missing).
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

std::string linesOf(int bad, const std::string& goodLine) {
    std::string text = goodLine + "\n";
    for (int i = 0; i < bad; ++i) text += "only-one-field\n";
    return text + goodLine + "\n";
}

TEST_F(CodeTableImporterTest, BadLineLimit) {
    for (bool assist : {false, true}) {
        SCOPED_TRACE(assist ? "assist" : "main");
        fs::remove(db_);
        sink_ = std::make_shared<RecordingSink>();
        auto run = import(linesOf(50, "好\thao"), assist);
        EXPECT_TRUE(run.ok);
        EXPECT_EQ(sink_->events().back(), kDone);
        // Main form stores both good lines. Assist form groups the two identical lines under one
        // code, so one row results.
        EXPECT_EQ(query(db_, "select count(*) from CodeTable"), (Rows{{assist ? "1" : "2"}}));

        fs::remove(db_);
        sink_ = std::make_shared<RecordingSink>();
        run = import(linesOf(51, "好\thao"), assist);
        EXPECT_EQ(run.completions, 1);
        EXPECT_FALSE(run.ok);
        const auto events = sink_->events();
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[events.size() - 2], "第52行格式错误，跳过...\n\"only-one-field\"");
        EXPECT_EQ(events.back(), kTooMany);
        // Stopped: nothing of it is kept.
        EXPECT_EQ(query(db_, "select count(*) from CodeTable"), (Rows{{"0"}}));
    }
}

// A file that holds no table (no good line, or the code before the word on most
// lines) is refused with what it holds, and nothing of it is written; a table with a
// few such lines among good ones imports its good lines.
TEST_F(CodeTableImporterTest, AFileThatHoldsNoTableIsRefusedAndSaysWhy) {
    const std::string none = "文件中没有一行是“字<Tab>码”的格式，没有导入，正在使用的码表不变。";
    const std::string codeFirst =
        "文件的行是“码<Tab>字”的顺序，码表应为每行“字<Tab>码”，没有导入，正在使用的码表不变。";
    // An empty said marks a case that must succeed. The mixed file stores all three lines,
    // including the code-first one, and all-ASCII lines count as word-first. A single stray byte
    // in otherwise UTF-8 text is refused with its line number, counted after a byte-order mark.
    const struct {
        const char* text;
        bool assist;
        const char* said;  // empty: 完成！
        int rows;          // in CodeTable afterwards
    } cases[] = {
        {"x\ny\n", false, none.c_str(), 0},
        {"x\ny\n", true, none.c_str(), 0},
        {"a\t工\nb\t了\nc\t以\n", false, codeFirst.c_str(), 0},
        {"aa\t工\nbb\t了\n", true, codeFirst.c_str(), 0},
        {"a\t工\t5\nb\t了\t3\n", false, codeFirst.c_str(), 0},
        {"工\ta\n了\tb\nc\t以\n", false, "", 3},
        {"工\ta\nx\n", false, "", 1},
        {"hello\thello\nworld\tworld\n", false, "", 2},
        // UTF-8 but for one byte: the line is named.
        {"工\ta\n了\xff\tb\n以\tc\n", false, "文件是 UTF-8 编码，但第 2 行含有不是 UTF-8 的字节，请改正这一行后再导入。", 0},
        {"\xEF\xBB\xBF工\ta\n了\tb\n以\xC0\tc\n", true,
         "文件是 UTF-8 编码，但第 3 行含有不是 UTF-8 的字节，请改正这一行后再导入。", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        fs::remove(db_);
        sink_ = std::make_shared<RecordingSink>();
        const auto run = import(c.text, c.assist);
        EXPECT_EQ(run.completions, 1);
        // ok must be true exactly when said is the empty string, whose first char is NUL.
        EXPECT_EQ(run.ok, *c.said == 0);
        EXPECT_EQ(sink_->events().back(), *c.said ? std::string(c.said) : std::string(kDone));
        EXPECT_EQ(query(db_, "select count(*) from CodeTable"), (Rows{{std::to_string(c.rows)}}));
    }
}

TEST_F(CodeTableImporterTest, AssistFormTables) {
    struct Case {
        const char* name;
        std::string text;
        Rows codeTable;  // sorted by code
        Rows tableCode;  // sorted by word
    };
    // In assist form every CodeTable weight is 0, and words sharing a code are joined in file
    // order into one row. TableCode keeps, per word, only its first two-character code, so a
    // three-letter code leaves the word out and later codes are ignored. Length counts characters,
    // not bytes, and a third field makes the line bad.
    const Case cases[] = {
        {"shared_code", "阿\tab\n啊\tab\n", {{"ab", "阿啊", "0"}}, {{"啊", "ab", "0"}, {"阿", "ab", "0"}}},
        {"three_letter_code", "阿\tabc\n啊\tab\n", {{"ab", "啊", "0"}, {"abc", "阿", "0"}}, {{"啊", "ab", "0"}}},
        {"first_two_letter_code_wins", "阿\tab\n阿\tcd\n", {{"ab", "阿", "0"}, {"cd", "阿", "0"}},
         {{"阿", "ab", "0"}}},
        {"repeated_line", "阿\tab\n阿\tab\n", {{"ab", "阿阿", "0"}}, {{"阿", "ab", "0"}}},
        {"two_characters_not_bytes", "阿\t啊啊\n啊\tx\n", {{"x", "啊", "0"}, {"啊啊", "阿", "0"}},
         {{"阿", "啊啊", "0"}}},
        {"three_fields_bad", "阿\tab\t1\n啊\tcd\n", {{"cd", "啊", "0"}}, {{"啊", "cd", "0"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(db_);
        sink_ = std::make_shared<RecordingSink>();
        const auto run = import(c.text, true);
        EXPECT_TRUE(run.ok);
        EXPECT_EQ(query(db_, "select * from CodeTable order by Code"), c.codeTable);
        EXPECT_EQ(query(db_, "select * from TableCode order by \"Table\""), c.tableCode);
    }
}

TEST_F(CodeTableImporterTest, AssistProgressFillsThenOverruns) {
    import("阿\tab\n啊\tab\n吧\tx\n", true);
    // 3 lines in the first pass, then 0.5 per TableCode row (2) and per code (2).
    EXPECT_DOUBLE_EQ(sink_->progress(), 3 + 0.5 * 2 + 0.5 * 2);
    // After value=0 and the analysing text, the maximum is the 3 lines alone, so the final
    // progress of 5 overruns it.
    EXPECT_EQ(sink_->events()[2], "max=3");
}

TEST_F(CodeTableImporterTest, RebuildReplacesOnlyOnSuccess) {
    const fs::path tmpl = dir_ / "codetable.database";
    makeMainTemplate(tmpl);
    makeMainTemplate(db_);
    exec(db_, "insert into CodeTable values ('old', '旧', '1')");
    // Stale companion files beside db_ let the successful rebuild show that it removes them.
    writeFile(fs::path(db_.string() + "-journal"), "stale");
    writeFile(fs::path(db_.string() + "-wal"), "stale");

    // A stopped rebuild keeps the old table.
    writeFile(text_, linesOf(51, "好\thao"));
    // The 51 bad lines stop this rebuild.
    auto run = runImport([&](auto done) { CodeTableImporter::rebuildDatabase(tmpl, text_, db_, false, sink_, done); });
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(query(db_, "select Code from CodeTable"), (Rows{{"old"}}));

    // A finished one puts the new table in place and drops the stale companions.
    writeFile(text_, "你\twq\n好\thao\n");
    run = runImport([&](auto done) { CodeTableImporter::rebuildDatabase(tmpl, text_, db_, false, sink_, done); });
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(query(db_, "select Code from CodeTable order by rowid"), (Rows{{"wq"}, {"hao"}}));
    EXPECT_FALSE(fs::exists(db_.string() + "-journal"));
    EXPECT_FALSE(fs::exists(db_.string() + "-wal"));
    EXPECT_EQ(query(tmpl, "select count(*) from CodeTable"), (Rows{{"0"}}));  // template untouched

    // A missing template fails without touching the database.
    run = runImport([&](auto done) {
        // The database still holds the 2 rows from the previous successful rebuild, and must keep
        // them.
        CodeTableImporter::rebuildDatabase(dir_ / "absent.database", text_, db_, false, sink_, done);
    });
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(query(db_, "select count(*) from CodeTable"), (Rows{{"2"}}));
}

TEST_F(CodeTableImporterTest, CalledOnTheMainThreadItRefusesWithoutWaiting) {
    makeMainTemplate(db_);
    writeFile(text_, "你\twq\n好\thao\n");
    // Here the import call runs on the main queue. The importer completes once with failure and
    // records only the could-not-start text.
    const auto run = runImportOnMainQueue(
        [&](auto done) { CodeTableImporter::importFile(text_, db_, false, sink_, done); });
    EXPECT_EQ(run.completions, 1);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(sink_->events(), std::vector<std::string>{"导入未能开始。"});
    EXPECT_TRUE(query(db_, "select * from CodeTable").empty());
}

std::string fixture(const char* name) {
    // The data files sit under Platform/Text/data, two levels above TAVIRO_TEST_DATA_DIR.
    return readFile(fs::path(TAVIRO_TEST_DATA_DIR).parent_path().parent_path() / "Platform/Text/data" / name);
}

TEST_F(CodeTableImporterTest, RealTablesWithPrivateUseCharactersImport) {
    struct Case {
        const char* file;
        size_t rows;
        const char* puaWord;  // the private-use line's word, as stored
    };
    // Real tables in several encodings, each with exactly one line whose word is a private-use
    // character. The query counts rows holding that exact word.
    const Case cases[] = {{"wubi86-gb18030.txt", 11, "\uE81D"},
                          {"wubi86-utf16le-nobom.txt", 11, "\uE81D"},
                          {"gbk-user-defined.txt", 9, "\uE000"},
                          {"cangjie5-big5.txt", 9, "\uF7A0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        fs::remove(db_);
        sink_ = std::make_shared<RecordingSink>();
        const auto run = import(fixture(c.file), false);
        // On failure the last event is printed, showing the refusal reason.
        EXPECT_TRUE(run.ok) << sink_->events().back();
        EXPECT_EQ(query(db_, "select count(*) from CodeTable"), (Rows{{std::to_string(c.rows)}}));
        EXPECT_EQ(query(db_, std::string("select count(*) from CodeTable where \"Table\"='") + c.puaWord + "'"),
                  (Rows{{"1"}}));
    }
}

TEST_F(CodeTableImporterTest, RefusalsSayWhy) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::vector<std::string> tail;  // the last texts on the sheet
    };
    // Japanese and Korean encodings get the same refusal. A 1 GiB file (1 << 30 = 1073741824
    // bytes) is made by resizing an empty file and is refused as too large.
    const Case cases[] = {
        {"shift_jis", [&] { writeFile(text_, fixture("japanese-shift_jis.txt")); },
         {kAnalysing, "文件是日文或韩文编码，请另存为 UTF-8 编码后再导入。"}},
        {"euc_kr", [&] { writeFile(text_, fixture("korean-euc-kr.txt")); }, {kAnalysing, "文件是日文或韩文编码，请另存为 UTF-8 编码后再导入。"}},
        {"sparse_gigabyte",
         [&] {
             writeFile(text_, "");
             fs::resize_file(text_, std::uintmax_t{1} << 30);
         },
         {kAnalysing, "码表文件过大，无法导入。"}},
    };
    makeMainTemplate(db_);
    const std::string before = readFile(db_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink_ = std::make_shared<RecordingSink>();
        c.prepare();
        const auto run = runImport([&](auto done) { CodeTableImporter::importFile(text_, db_, false, sink_, done); });
        EXPECT_EQ(run.completions, 1);
        EXPECT_FALSE(run.ok);
        const auto events = sink_->events();
        ASSERT_GE(events.size(), c.tail.size());
        // Only the final tail.size() events are compared, so earlier texts are not pinned down.
        EXPECT_EQ(std::vector<std::string>(events.end() - static_cast<long>(c.tail.size()), events.end()), c.tail);
        EXPECT_EQ(readFile(db_), before);
    }
}

TEST_F(CodeTableImporterTest, ImportIntoAFileThatIsNoCodeTableFails) {
    writeFile(text_, "你\twq\n好\thao\n");
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"text_file", [&] { writeFile(db_, "just some text, not a database\n"); }},
        {"empty_file", [&] { writeFile(db_, ""); }},
        {"database_without_the_table", [&] { exec(db_, "CREATE TABLE Other (a);"); }},
        {"assist_form_without_TableCode", [&] { makeMainTemplate(db_); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(db_);
        c.make();
        const std::string before = readFile(db_);
        sink_ = std::make_shared<RecordingSink>();
        // rfind with position 0 matches only at the start, so assist form is chosen just for the
        // case named with that prefix. Its main template lacks TableCode.
        const bool assist = std::string(c.name).rfind("assist", 0) == 0;
        const auto run =
            runImport([&](auto done) { CodeTableImporter::importFile(text_, db_, assist, sink_, done); });
        EXPECT_EQ(run.completions, 1);
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(sink_->events().back(), "数据库文件无效，无法导入。");
        EXPECT_EQ(readFile(db_), before);
    }
    // Two entries remain: text_ and db_.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);  // no temporaries
}

TEST_F(CodeTableImporterTest, AKilledRebuildsTemporariesGoAtTheNextRebuild) {
    const fs::path tmpl = dir_ / "codetable.database";
    makeMainTemplate(tmpl);
    makeMainTemplate(db_);
    exec(db_, "insert into CodeTable values ('old', '旧', '1')");
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "词\tc" + std::to_string(i) + "\n";
    writeFile(text_, text + "bad line\n");

    // Lists entries whose names parse as rebuild temporaries for mainCodeTable.database, which is
    // db_'s file name.
    const auto temporaries = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) {
            const std::string name = e.path().filename().string();
            const auto t = plat::parseTemporaryName(name);
            if (t && t->kind == plat::TemporaryKind::Rebuild && t->target == "mainCodeTable.database")
                names.push_back(name);
        }
        return names;
    };
    {
        // The child runs a rebuild with template, text and database paths. Its output is printed
        // if MIDWAY never appears.
        ImportChild child({"rebuild", tmpl.string(), text_.string(), db_.string()});
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(child.waitFor("MIDWAY")) << child.output();
        // While it runs, a rebuild elsewhere leaves its temporary alone.
        kelvane::DatabaseFile::removeStaleTemporaries(db_);
        EXPECT_FALSE(temporaries().empty());
        child.killNow();
        EXPECT_NE(child.wait(), -1);
    }
    EXPECT_FALSE(temporaries().empty());  // left behind by the killed program
    EXPECT_EQ(query(db_, "select Code from CodeTable"), (Rows{{"old"}}));

    writeFile(text_, "你\twq\n好\thao\n");
    const auto run =
        runImport([&](auto done) { CodeTableImporter::rebuildDatabase(tmpl, text_, db_, false, sink_, done); });
    EXPECT_TRUE(run.ok);
    // The next successful rebuild clears the killed run's leftovers and replaces the table.
    EXPECT_TRUE(temporaries().empty());
    EXPECT_EQ(query(db_, "select Code from CodeTable order by rowid"), (Rows{{"wq"}, {"hao"}}));
}

TEST(DatabaseFileTest, StaleTemporariesGoHeldOnesStay) {
    const auto dir = taviro::test::freshDir("stale");
    const fs::path target = dir / "assist.database";
    const auto rebuild = [](const char* target, const char* suffix, const char* companion = "") {
        return plat::temporaryFileName(target, plat::TemporaryKind::Rebuild, suffix) + companion;
    };
    // Stale rebuild temporaries for assist.database with companions, alongside the target, its
    // journal, another target's temporary and an older-style name.
    for (const std::string& name :
         {rebuild("assist.database", "abc123"), rebuild("assist.database", "abc123", "-journal"),
          rebuild("assist.database", "def456", "-wal"), rebuild("assist.database", "def456", "-shm"),
          std::string("assist.database"), std::string("assist.database-journal"), rebuild("other.database", "abc123"),
          // An earlier version's name, which a user's file may have too.
          std::string("assist.database.new-1-0")})
        writeFile(dir / name, "x");
    // A live temporary for the target; it and its journal must survive cleanup.
    kelvane::TemporaryDatabase held(target);
    ASSERT_TRUE(held.created());
    const auto name = plat::parseTemporaryName(held.path().filename().string());
    EXPECT_TRUE(name && name->kind == plat::TemporaryKind::Rebuild && name->target == "assist.database")
        << held.path();
    writeFile(fs::path(held.path().string() + "-journal"), "live");
    kelvane::DatabaseFile::removeStaleTemporaries(target);
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
    // Survivors: the target and its journal, the other target's temporary, the older-style name,
    // and the held temporary with its journal. All four stale rebuild files go.
    EXPECT_EQ(left, (std::set<std::string>{"assist.database", "assist.database-journal", rebuild("other.database", "abc123"),
                                           "assist.database.new-1-0",
                                           held.path().filename().string(),
                                           held.path().filename().string() + "-journal"}));
}

TEST(DatabaseFileTest, SQLiteHeader) {
    const auto dir = taviro::test::freshDir("header");
    makeMainTemplate(dir / "ok.db");
    writeFile(dir / "text.db", "SQLite format 2 but not really");
    writeFile(dir / "short.db", "SQLite");
    EXPECT_TRUE(kelvane::DatabaseFile::hasSQLiteHeader(dir / "ok.db"));
    EXPECT_TRUE(kelvane::DatabaseFile::check(dir / "ok.db"));
    // Both checks reject a file whose text only resembles a header, a file shorter than one, and
    // an absent file.
    for (const char* name : {"text.db", "short.db", "absent.db"}) {
        EXPECT_FALSE(kelvane::DatabaseFile::hasSQLiteHeader(dir / name)) << name;
        EXPECT_FALSE(kelvane::DatabaseFile::check(dir / name)) << name;
    }
}

} // namespace
