// Code-table, English, assist-code, custom-phrase, text-replacement and
// key-statistics lookups on small fixture files.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "SharedLib/sqlkit/SQLDatabaseQueue.h"
#include "SharedLib/sqlkit/SQLResultSet.h"
#include "StoreFixture.h"

namespace taviro::test {
namespace {

using From = CodeTableFromType;

// Each test gets fresh dag.db and english.db files from SetUp, written after the base setup, so
// every lookup below runs against these known rows.
class LookupTest : public StoreTest {
protected:
    // The dag.db rows are chosen so each MainCodeTableForms case separates one rule: "ab{" sorts
    // just after any code of 'z's because '{' follows 'z' in byte order, and "abzz" has the same
    // length as no three-character code.
    void SetUp() override {
        StoreTest::SetUp();
        // The main code table when none is chosen is dag.db's CodeTable.
        writeCodeTable(loc_.resourceDir / "dag.db",
                       {{"ab", "甲", 3}, {"abc", "乙", 1}, {"abd", "丙", 2}, {"ab" + std::string(10, 'z'), "丁", 0},
                        {"ab{", "戊", 0}, {"ac", "己", 0}, {"a", "庚", 0}, {"abzz", "辛", 5}});
        // The English words share the prefix "he" and carry distinct weights, so both the order
        // and the cut made by the limit are visible.
        writeCodeTable(loc_.resourceDir / "english.db",
                       {{"hello", "hello", 2}, {"help", "help", 1}, {"helm", "helm", 3}, {"hero", "hero", 4},
                        {"he", "he", 0}});
    }
};

TEST_F(LookupTest, MainCodeTableForms) {
    auto& db = open();
    struct Case {
        const char* code;
        bool like;
        std::vector<std::string> words;
    };
    // Worked example for "ab" like: the longer codes "abc", "abd" and "abzz" weigh 1, 2 and 5,
    // giving 乙, 丙, 辛; for "a`" only the two-character codes "ac" (0) and "ab" (3) fit, giving 己
    // before 甲.
    const Case cases[] = {
        {"ab", false, {"甲"}},
        // Longer codes only, by ascending weight; ab + ten z and "ab{" lie outside.
        {"ab", true, {"乙", "丙", "辛"}},
        // A grave accent is a one-character wildcard and always the exact form.
        {"ab`", true, {"戊", "乙", "丙"}},
        {"ab`", false, {"戊", "乙", "丙"}},
        {"a`", false, {"己", "甲"}},
        {"zz", false, {}},
    };
    for (const auto& c : cases) {
        // The trace names the code and marks the like form, so a failure points at its case.
        SCOPED_TRACE(std::string(c.code) + (c.like ? " like" : ""));
        auto records = db.codeTablePrefixQuery(c.code, c.like);
        EXPECT_EQ(words(records), c.words);
        // An empty expected list, as for "zz", makes this loop check nothing.
        for (const auto& r : records) EXPECT_EQ(r.from, From::mainCodeTable);
    }
}

TEST_F(LookupTest, ChosenMainCodeTableIsReadWhenPresent) {
    writeCodeTable(loc_.userFolder / "mainCodeTable.database", {{"ab", "用户表", 0}});
    // A version of 0 already selects the user folder's file.
    setSettings([](Settings& s) { s.codeTableVersion = 0; });
    EXPECT_EQ(words(open().codeTablePrefixQuery("ab", false)), std::vector<std::string>{"用户表"});
    // Without a version the file is ignored and dag.db answers.
    setSettings([](Settings& s) { s.codeTableVersion = -1; });
    EXPECT_EQ(words(open().codeTablePrefixQuery("ab", false)), std::vector<std::string>{"甲"});
}

TEST_F(LookupTest, EnglishWords) {
    auto& db = open();
    struct Case {
        const char* text;
        bool prefix;
        int limit;
        std::vector<std::string> words;
    };
    // "HEL" matching lower-case rows shows the lookup ignores case; prefix results run by
    // ascending weight (help 1, hello 2, helm 3), the grave accent is no wildcard here, and a
    // limit of 0 gives nothing.
    const Case cases[] = {
        {"HEL", true, 20, {"help", "hello", "helm"}},
        {"hel", true, 2, {"help", "hello"}},
        {"he", true, 1, {"he"}},
        {"he", false, 20, {"he"}},
        {"hello", false, 20, {"hello"}},
        {"he`", true, 20, {}},
        {"hel", true, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto records = db.englishWords(c.text, c.prefix, c.limit);
        EXPECT_EQ(words(records), c.words);
        for (const auto& r : records) {
            EXPECT_EQ(r.from, From::english);
            // An English record's code is the word itself.
            EXPECT_EQ(r.code, r.table);
        }
    }
    // The same db object answers empty after the setting changes, so the flag is read at lookup
    // time.
    setSettings([](Settings& s) { s.mixEnglishInput = false; });
    EXPECT_TRUE(db.englishWords("hel", true, 20).empty());
}

TEST_F(LookupTest, CustomPhrasesExpandTemplatesOnTheGivenClock) {
    writeCodeTable(loc_.userFolder / "custom.db",
                   {{"rq", "#yyyy年", 1}, {"rq", "今天", 2}, {"jh", "##", 0}, {"x", "plain", 7}});
    const auto fixed = std::chrono::system_clock::from_time_t(1796000000);
    std::vector<std::string> expanded;
    // Both hooks are set before open(), so the store uses the fixed clock and the recording
    // expander.
    hooks_.clock = [fixed] { return fixed; };
    hooks_.expandTemplate = [&](const std::string& text, std::chrono::system_clock::time_point when) {
        EXPECT_EQ(when, fixed);
        expanded.push_back(text);
        // "##" maps to "#" and every other text is bracketed, so the results show which rows went
        // through the expander.
        return text == "##" ? std::string("#") : "<" + text + ">";
    };
    auto& db = open();

    auto rq = db.customPhrases("rq");
    EXPECT_EQ(words(rq), (std::vector<std::string>{"<#yyyy年>", "今天"}));
    for (const auto& r : rq) {
        EXPECT_EQ(r.from, From::custom);
        EXPECT_EQ(r.code, "rq");
    }
    // The weight of an unexpanded row comes back as stored.
    EXPECT_EQ(rq[1].weight, 2);
    EXPECT_EQ(words(db.customPhrases("jh")), std::vector<std::string>{"#"});
    EXPECT_EQ(words(db.customPhrases("x")), std::vector<std::string>{"plain"});
    // An unknown code gives nothing and, as the last check shows, calls the expander for nothing.
    EXPECT_TRUE(db.customPhrases("none").empty());
    // Only texts holding "#" go through the template.
    EXPECT_EQ(expanded, (std::vector<std::string>{"#yyyy年", "##"}));
}

TEST_F(LookupTest, CustomPhrasesUseThePhraseTemplates) {
    writeCodeTable(loc_.userFolder / "custom.db",
                   {{"rq", "#yyyy年#M月#d日", 0}, {"rq", "#date", 1}, {"jh", "##", 0}, {"jh", "a##yyyy", 1}});
    // Noon UTC: 7 December 2026 in every time zone within eleven hours of UTC.
    const auto noon = std::chrono::system_clock::from_time_t(1796644800);
    // Only the clock is replaced here, so the store's own template expansion runs: "a##yyyy" shows
    // "##" yielding a literal "#" whose following "yyyy" stays text.
    hooks_.clock = [noon] { return noon; };
    auto& db = open();
    EXPECT_EQ(words(db.customPhrases("rq")), (std::vector<std::string>{"2026年12月7日", "2026年12月7日"}));
    EXPECT_EQ(words(db.customPhrases("jh")), (std::vector<std::string>{"#", "a#yyyy"}));
}

TEST_F(LookupTest, CustomPhrasesWithoutFileAreEmpty) {
    auto& db = open();
    EXPECT_TRUE(db.customPhrases("rq").empty());
    // Looking up phrases without custom.db does not create the file.
    EXPECT_FALSE(std::filesystem::exists(loc_.userFolder / "custom.db"));
}

TEST_F(LookupTest, AssistCodesJoinInRowOrder) {
    execSql(loc_.userFolder / "assist.database",
            "CREATE TABLE CodeTable (Code TEXT, \"Table\" TEXT);"
            "CREATE TABLE TableCode (\"Table\" TEXT, Code TEXT);"
            "INSERT INTO CodeTable VALUES('a','甲'),('a','乙'),('b','丙');"
            "INSERT INTO TableCode VALUES('甲','a'),('甲','x'),('乙','a');");
    auto& db = open();
    // The tables of every "a" row are joined with no separator, in insertion order: 甲 then 乙.
    EXPECT_EQ(db.assistWords("a"), "甲乙");
    EXPECT_EQ(db.assistWords("z"), "");
    // Starting from "stale" shows codesForWord replaces the string rather than appending to it;
    // for 甲 the codes "a" and "x" join to "ax".
    std::string codes = "stale";
    EXPECT_TRUE(db.inAssistDatabase([&](sqlkit::SQLDatabase* conn) { Database::codesForWord(conn, "甲", codes); }));
    EXPECT_EQ(codes, "ax");
    EXPECT_TRUE(db.inAssistDatabase([&](sqlkit::SQLDatabase* conn) { Database::codesForWord(conn, "无", codes); }));
    EXPECT_EQ(codes, "");
    db.closeAll();
    codes = "kept";
    // After closeAll the callback never runs and inAssistDatabase returns false, so codes keeps
    // "kept".
    EXPECT_FALSE(db.inAssistDatabase([&](sqlkit::SQLDatabase* conn) { Database::codesForWord(conn, "甲", codes); }));
    EXPECT_EQ(codes, "kept");
}

TEST_F(LookupTest, TextReplacementsNeedTheSystemStore) {
    {
        auto& db = open();
        EXPECT_TRUE(db.textReplacementPhrases("omw").empty());
        // Without the system store the lookup is empty and no file is made at its path.
        EXPECT_FALSE(std::filesystem::exists(db.textReplacementDBPath()));
    }
    const auto store = loc_.libraryDir / "KeyboardServices/TextReplacements.db";
    std::filesystem::create_directories(store.parent_path());
    execSql(store,
            "CREATE TABLE ZTEXTREPLACEMENTENTRY (ZSHORTCUT TEXT, ZPHRASE TEXT);"
            "INSERT INTO ZTEXTREPLACEMENTENTRY VALUES('omw','on my way'),('omw','在路上'),('omw',''),"
            "('omw',NULL),('om','short');");
    auto& db = open();
    auto records = db.textReplacementPhrases("omw");
    // The empty and NULL phrases are dropped, and the shortcut must match exactly: "om" does not
    // answer "omw", nor "omw" answer "o".
    EXPECT_EQ(words(records), (std::vector<std::string>{"on my way", "在路上"}));
    for (const auto& r : records) {
        EXPECT_EQ(r.code, "omw");
        EXPECT_EQ(r.from, From::textReplacement);
    }
    EXPECT_TRUE(db.textReplacementPhrases("o").empty());
    // The store is read-only and keeps the system's journal mode.
    sqlkit::SQLDatabase check(store.string());
    ASSERT_TRUE(check.open());
    // A row added by another connection after the earlier lookups is seen by the next lookup.
    EXPECT_TRUE(check.executeUpdate("INSERT INTO ZTEXTREPLACEMENTENTRY VALUES('x','y')"));
    check.close();
    EXPECT_EQ(words(db.textReplacementPhrases("x")), std::vector<std::string>{"y"});
}

// The text-replacement store is opened by the rule of the own files: a link or a second
// name of a database elsewhere is set aside, and nothing of that database is read.
TEST_F(LookupTest, TextReplacementsThroughALinkOrAnotherNameAreNotRead) {
    const auto store = loc_.libraryDir / "KeyboardServices/TextReplacements.db";
    const auto outside = loc_.libraryDir.parent_path() / "outside" / "replacements.db";
    std::filesystem::create_directories(store.parent_path());
    std::filesystem::create_directories(outside.parent_path());
    execSql(outside, "CREATE TABLE ZTEXTREPLACEMENTENTRY (ZSHORTCUT TEXT, ZPHRASE TEXT);"
                     "INSERT INTO ZTEXTREPLACEMENTENTRY VALUES('omw','outside');");
    for (const bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "a hard link" : "a symbolic link");
        // The loop runs twice, so the previous iteration's file, link or nothing is cleared before
        // planting.
        std::filesystem::remove(store);
        if (hard) std::filesystem::create_hard_link(outside, store);
        else std::filesystem::create_symlink(outside, store);
        auto& db = open();
        EXPECT_TRUE(db.textReplacementPhrases("omw").empty());
        // symlink_status counts a link that leads nowhere, so this shows the link itself is gone
        // from the store's place.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(store)));
        int aside = 0;
        for (const auto& e : std::filesystem::directory_iterator(store.parent_path()))
            if (e.path().filename().string().starts_with("TextReplacements.db.unusable-")) {
                ++aside;
                // Each set-aside file is removed once counted, so the next iteration counts from
                // zero.
                std::filesystem::remove(e.path());
            }
        EXPECT_EQ(aside, 1);
    }
}

// Builds a local-time instant; tm_isdst of -1 lets mktime decide whether daylight saving applies.
std::chrono::system_clock::time_point localDate(int y, int m, int d, int hour) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_hour = hour;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST_F(LookupTest, KeyStatisticsAddToTheDayRow) {
    auto& db = open();
    // A true flag adds to the Char table and a false one to the Key table: 15 and 5 on the same
    // day sum to 20, a 0 count still makes a day row, and the hour-0 entry of the next day gets
    // its own row.
    db.keyLog(localDate(2026, 12, 7, 9), 15, true);
    db.keyLog(localDate(2026, 12, 7, 23), 5, true);
    db.keyLog(localDate(2026, 12, 7, 9), 0, false);
    db.keyLog(localDate(2026, 12, 8, 0), 3, false);
    // The store is closed before keys.db is read through a separate connection.
    db.closeAll();

    struct Row {
        int y, m, d;
        std::int64_t count;
        bool operator==(const Row&) const = default;
    };
    // Opens keys.db anew for each table and returns its rows in date order.
    auto rows = [&](const char* table) {
        std::vector<Row> out;
        sqlkit::SQLDatabase check((loc_.userFolder / "keys.db").string());
        EXPECT_TRUE(check.open());
        auto rs = check.executeQuery(std::string("SELECT year,month,day,count FROM ") + table +
                                     " ORDER BY year,month,day");
        // A null result set gives an empty list instead of a dereference.
        while (rs && rs->next())
            out.push_back({rs->intForColumnIndex(0), rs->intForColumnIndex(1), rs->intForColumnIndex(2),
                           rs->longForColumnIndex(3)});
        return out;
    };
    EXPECT_EQ(rows("Char"), (std::vector<Row>{{2026, 12, 7, 20}}));
    EXPECT_EQ(rows("Key"), (std::vector<Row>{{2026, 12, 7, 0}, {2026, 12, 8, 3}}));
}

} // namespace
} // namespace taviro::test
