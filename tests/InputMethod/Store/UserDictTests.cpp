// The learning user dictionary: table names, learning, reinforcement,
// forgetting and the pattern lookups.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "SharedLib/sqlkit/SQLResultSet.h"
#include "StoreFixture.h"

namespace taviro::test {
namespace {

using From = CodeTableFromType;

// One user-dictionary row as rows() reads it back from the file. Weight is kept as text so that a
// real compares as "3.0" while a value stored as another type compares as its stored text. This
// lets the defaulted == compare whole rows, including the NaN and infinity rows of
// ValuesAreBoundNotSpliced.
struct StoredRow {
    std::string py, word;
    std::string weight;  // as SQLite holds it: number text or the stored text
    int isNew;
    bool operator==(const StoredRow&) const = default;
};

// Adds a way to read a user-dictionary table straight from user.db, so tests check what was stored
// and not only what the store's lookups return.
class UserDictTest : public StoreTest {
protected:
    // Reads every row of one table in rowid order, which is insertion order here. Text cells that
    // come back empty read as "?". If the query fails, the result is an empty vector. The store is
    // reopened afterwards, so the test can keep using db_ after the check.
    std::vector<StoredRow> rows(const std::string& table) {
        std::vector<StoredRow> out;
        // Every store connection is closed first, so this second connection reads the file while
        // the store holds none of it open.
        db_->closeAll();
        {
            sqlkit::SQLDatabase check((loc_.userFolder / "user.db").string());
            EXPECT_TRUE(check.open());
            std::string quoted = "\"";
            // The table name is quoted by doubling each double quote, e.g. a"b becomes "a""b". Odd
            // names like those in ValuesAreBoundNotSpliced then still name one table.
            for (char c : table) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
            quoted += "\"";
            // A real weight is printed with one decimal, so 3 reads "3.0". Anything stored under
            // another type comes back as its text.
            auto rs = check.executeQuery("SELECT Py, Word, CASE typeof(Weight) WHEN 'real' THEN printf('%.1f', Weight) "
                                         "ELSE Weight END, New FROM " + quoted + " ORDER BY rowid");
            while (rs && rs->next())
                out.push_back({rs->stringForColumnIndex(0).value_or("?"), rs->stringForColumnIndex(1).value_or("?"),
                               rs->stringForColumnIndex(2).value_or("?"), rs->intForColumnIndex(3)});
        }
        // The store is reopened with the reload script, so the caller's db_ works as before the
        // read.
        db_->openDatabases(Database::reloadScript());
        return out;
    }
};

// Each case sets five settings and checks the derived table name. Full pinyin gives "Quanpin",
// prefixed by the code table unless it is "不使用主码表", and it wins even with fourCode 1. A nonzero
// fourCode with a code table, or disableDatabase, gives the code table plus "Xingma". Otherwise
// the code table (if any) is followed by the layout.
TEST_F(UserDictTest, TableNameFromTheSettings) {
    auto& db = open();
    struct Case {
        bool quanPin, disableDatabase;
        const char* codeTable;
        const char* plan;
        const char* name;
        // Defaults to 0, so the earlier cases leave it out.
        int fourCode = 0;
    };
    const Case cases[] = {
        {true, false, "不使用主码表", "智能ABC", "Quanpin"},
        {true, true, "不使用主码表", "智能ABC", "Quanpin"},
        {true, false, "五笔", "智能ABC", "五笔Quanpin"},
        {false, false, "不使用主码表", "智能ABC", "智能ABC"},
        {false, true, "不使用主码表", "智能ABC", "不使用主码表智能ABC"},
        // A code table mixed with double pinyin: one table per layout.
        {false, false, "五笔", "小鹤", "五笔小鹤"},
        // Shape codes alone (code tables alone under any rule, or a commit rule):
        // one table whatever the layout.
        {false, true, "五笔", "小鹤", "五笔Xingma"},
        {false, true, "五笔", "智能ABC", "五笔Xingma", 2},
        {false, false, "五笔", "小鹤", "五笔Xingma", 1},
        {false, true, "五笔", "智能ABC", "五笔Xingma", 4},
        {true, false, "五笔", "小鹤", "五笔Quanpin", 1},
        {false, false, "不使用主码表", "小鹤", "小鹤", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Settings are rewritten for every case. Each field is assigned, so nothing carries over
        // from the previous case.
        setSettings([&](Settings& s) {
            s.quanPin = c.quanPin;
            s.disableDatabase = c.disableDatabase;
            s.codeTableName = c.codeTable;
            s.inputPlanName = c.plan;
            s.fourCode = c.fourCode;
        });
        EXPECT_EQ(db.userDictTableName(), c.name);
    }
}

namespace {

// Puts the settings in shape-code mode for the code table "键道3" under the given layout. Per
// TableNameFromTheSettings, the table is then "键道3Xingma" whatever the layout.
void shapeCodes(Settings& s, const std::string& layout) {
    s.quanPin = false;
    s.fourCode = 1;
    s.codeTableName = "键道3";
    s.inputPlanName = layout;
}

} // namespace

// A word learnt under shape codes is found whichever double-pinyin layout is
// chosen afterwards.
TEST_F(UserDictTest, ShapeCodeWordsStayWhenTheLayoutChanges) {
    auto& db = open();
    setSettings([](Settings& s) { shapeCodes(s, "小浪双拼"); });
    CodeTable learnt("dep", "得", 1.0);
    db.insertUserWord(learnt, true);
    CodeTable raised("dep", "的", 0.0);
    // A missing word updated with false is stored with weight 0, as LearnRaiseAndForget shows. So
    // 的 (0) ranks after 得 (1) below.
    db.updateUserWordRow(raised, false);
    for (const char* layout : {"自然码", "智能ABC", "某个自己的方案"}) {
        SCOPED_TRACE(layout);
        setSettings([&](Settings& s) { shapeCodes(s, layout); });
        EXPECT_EQ(words(db.userDictionaryByPy("dep", 100)), (std::vector<std::string>{"得", "的"}));
        // The row is found by rowid under every layout, so forgetting it works from any of them.
        EXPECT_GE(db.userWordRowid(raised), 1);
    }
    // Forgotten under one layout, gone under every other.
    db.updateUserWordRow(raised, true);
    setSettings([](Settings& s) { shapeCodes(s, "小浪双拼"); });
    EXPECT_EQ(words(db.userDictionaryByPy("dep", 100)), std::vector<std::string>{"得"});
}

// Rows that earlier versions stored under the code table and a layout's name
// are read in the shape-code mode, whichever layout is chosen now, and stay
// where they were; rows double pinyin learnt there (keys the code table's
// characters do not make) are not. Tables of other configurations are not read.
TEST_F(UserDictTest, ShapeCodeRowsStoredPerLayoutBeforeAreKept) {
    // The column layout of a user-dictionary table, reused for each table the test creates.
    const std::string create =
        " ('Py' TEXT NOT NULL ,'Word' TEXT NOT NULL ,'Weight' double NOT NULL , 'New' BOOL NOT NULL DEFAULT true);\n";
    // The main code table whose characters decide which old keys count as shape codes. Only rows
    // whose keys these codes can make are kept.
    execSql(loc_.userFolder / "mainCodeTable.database",
            "CREATE TABLE CodeTable (\"Code\" VARCHAR NOT NULL ,\"Table\" VARCHAR NOT NULL , \"Weight\" INTEGER "
            "NOT NULL DEFAULT 0);\n"
            "INSERT INTO CodeTable VALUES('dep','得',0),('depv','的',0),('bu','不',0),('ka','卡',0),('nvk','如',0),"
            "('gsv','果',0),('wyn','今',0),('tkw','天',0),('dd','大',0),('sf','使',0);\n");
    // Two old per-layout tables hold the rows to keep. Three decoys must never be read: a code
    // table whose name begins with "键道3", the full-pinyin table, and a table of another shape. So
    // 德, 地 and 登 never appear.
    execSql(loc_.userFolder / "user.db",
            "CREATE TABLE \"键道3小浪双拼\"" + create +
                "INSERT INTO \"键道3小浪双拼\" VALUES('dep','得',3.0,1),('dep','的',1.0,0),('bu','不',0.0,0);\n"
                "CREATE TABLE \"键道3自然码\"" + create +
                "INSERT INTO \"键道3自然码\" VALUES('ka','卡',2.0,1),('rugo','如果',5.0,1),('jntm','今天',4.0,1),"
                "('dsf','大使',1.0,1);\n"
                // Another code table whose name begins with this one's, its
                // full-pinyin table, and a table of another shape.
                "CREATE TABLE \"键道3音笔小浪双拼\"" + create +
                "INSERT INTO \"键道3音笔小浪双拼\" VALUES('dep','德',9.0,1);\n"
                "CREATE TABLE \"键道3Quanpin\"" + create +
                "INSERT INTO \"键道3Quanpin\" VALUES('dep','地',9.0,1);\n"
                "CREATE TABLE \"键道3国标双拼\" (Py TEXT, Word TEXT);\n"
                "INSERT INTO \"键道3国标双拼\" VALUES('dep','登');\n");
    auto& db = open();
    setSettings([](Settings& s) { shapeCodes(s, "智能ABC"); });
    // 智能ABC has no old table of its own, yet the rows stored under 小浪双拼 are found.
    EXPECT_EQ(words(db.userDictionaryByPy("dep", 100)), (std::vector<std::string>{"得", "的"}));
    EXPECT_EQ(words(db.userDictionaryByPy("ka", 100)), std::vector<std::string>{"卡"});
    // A word learnt now goes to the shape-code table, so it is seen under another layout, after 卡
    // (2.0 beats 1.0).
    CodeTable learnt("ka", "咖", 1.0);
    db.insertUserWord(learnt, true);
    setSettings([](Settings& s) { shapeCodes(s, "小浪双拼"); });
    EXPECT_EQ(words(db.userDictionaryByPy("ka", 100)), (std::vector<std::string>{"卡", "咖"}));

    // The rows of the earlier tables stay as they were, and none is copied twice.
    EXPECT_EQ(rows("键道3小浪双拼"), (std::vector<StoredRow>{{"dep", "得", "3.0", 1}, {"dep", "的", "1.0", 0},
                                                           {"bu", "不", "0.0", 0}}));
    EXPECT_EQ(rows("键道3自然码"), (std::vector<StoredRow>{{"ka", "卡", "2.0", 1}, {"rugo", "如果", "5.0", 1},
                                                         {"jntm", "今天", "4.0", 1}, {"dsf", "大使", "1.0", 1}}));
    // Six rows in the new table: 得, 的 and 不 from one old table, 卡 and 大使 from the other, plus the
    // learnt 咖. 如果 and 今天 were left behind.
    EXPECT_EQ(rows(db.userDictTableName()).size(), 6u);
    // Double-pinyin keys are no shape codes of their words.
    EXPECT_TRUE(db.userDictionaryByPy("rugo", 100).empty());
    EXPECT_TRUE(db.userDictionaryByPy("jntm", 100).empty());
    EXPECT_EQ(words(db.userDictionaryByPy("dsf", 100)), std::vector<std::string>{"大使"});
    // A code table mixed with double pinyin still reads its layout's table.
    setSettings([](Settings& s) {
        shapeCodes(s, "小浪双拼");
        s.fourCode = 0;
    });
    EXPECT_EQ(words(db.userDictionaryByPy("dep", 100)), (std::vector<std::string>{"得", "的"}));
    EXPECT_TRUE(db.userDictionaryByPy("ka", 100).empty());
}

// The shape-code table is made with the earlier rows when the store opens, so
// that no key waits while they are copied: it is in the file before any lookup,
// for a store opened in the shape-code mode and for one reopened into it.
TEST_F(UserDictTest, EarlierShapeCodeRowsAreCopiedWhenTheStoreOpens) {
    const std::string create =
        " ('Py' TEXT NOT NULL ,'Word' TEXT NOT NULL ,'Weight' double NOT NULL , 'New' BOOL NOT NULL DEFAULT true);\n";
    execSql(loc_.userFolder / "mainCodeTable.database",
            "CREATE TABLE CodeTable (\"Code\" VARCHAR NOT NULL ,\"Table\" VARCHAR NOT NULL , \"Weight\" INTEGER "
            "NOT NULL DEFAULT 0);\n"
            "INSERT INTO CodeTable VALUES('dep','得',0),('depv','的',0),('bu','不',0);\n");
    execSql(loc_.userFolder / "user.db",
            "CREATE TABLE \"键道3小浪双拼\"" + create +
                "INSERT INTO \"键道3小浪双拼\" VALUES('dep','得',3.0,1),('dep','的',1.0,0),('bu','不',0.0,0),"
                "('rugo','如果',5.0,1);\n");
    // Only rows whose keys the code table can make are copied. 如果 under 'rugo' is left out.
    const std::vector<StoredRow> copied = {{"dep", "得", "3.0", 1}, {"dep", "的", "1.0", 0}, {"bu", "不", "0.0", 0}};
    for (bool openedInTheMode : {true, false}) {
        SCOPED_TRACE(openedInTheMode);
        // Each round starts with no shape-code table, so what is found afterwards was made by this
        // open.
        execSql(loc_.userFolder / "user.db", "DROP TABLE IF EXISTS \"键道3Xingma\";");
        setSettings([&](Settings& s) {
            // In the first round the store opens already in shape-code mode. In the second it
            // opens with default settings and switches afterwards.
            if (openedInTheMode) shapeCodes(s, "智能ABC");
            else s = Settings{};
        });
        auto& db = open();
        if (!openedInTheMode) {
            setSettings([](Settings& s) { shapeCodes(s, "智能ABC"); });
            // The reload is waited on, so the table is made before the file is read.
            db.reloadDBLink().wait();
        }
        // rows() reads the file directly before any lookup, so the copy cannot have come from the
        // lookup on the next line.
        EXPECT_EQ(rows("键道3Xingma"), copied);
        EXPECT_EQ(words(db.userDictionaryByPy("dep", 100)), (std::vector<std::string>{"得", "的"}));
    }
}

// Covers learning a word, raising a stored word's weight by one per update, and forgetting a word
// by rowid.
TEST_F(UserDictTest, LearnRaiseAndForget) {
    auto& db = open();
    // The first lookup creates the default table.
    EXPECT_TRUE(db.userDictionaryByPy("nihao", 100).empty());

    CodeTable learnt("nihao", "你好", 1.0);
    db.insertUserWord(learnt, true);
    CodeTable reinforced("nihao", "拟好", 0.0);
    db.updateUserWordRow(reinforced, false);  // missing: stored with weight 0, New 0
    EXPECT_EQ(rows("Quanpin"), (std::vector<StoredRow>{{"nihao", "你好", "1.0", 1}, {"nihao", "拟好", "0.0", 0}}));

    // Each update with false adds one to the weight: 0 → 1 → 2. So 拟好 (2.0) now ranks above 你好
    // (1.0).
    db.updateUserWordRow(reinforced, false);
    db.updateUserWordRow(reinforced, false);
    auto found = db.userDictionaryByPy("nihao", 100);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].table, "拟好");
    EXPECT_EQ(found[0].weight, 2.0);
    EXPECT_EQ(found[0].from, From::user);
    EXPECT_EQ(found[0].code, "nihao");
    EXPECT_EQ(found[1].table, "你好");

    // A stored word has a rowid of at least 1. After it is forgotten, userWordRowid returns -1.
    EXPECT_GE(db.userWordRowid(learnt), 1);
    db.updateUserWordRow(learnt, true);
    EXPECT_EQ(db.userWordRowid(learnt), -1);
    db.updateUserWordRow(learnt, true);  // forgetting a missing word changes nothing
    EXPECT_EQ(words(db.userDictionaryByPy("nihao", 100)), std::vector<std::string>{"拟好"});
}

// Inserting the same word twice stores two rows. Each forget removes only one of them.
TEST_F(UserDictTest, DuplicatesAreForgottenOneAtATime) {
    auto& db = open();
    CodeTable phrase("ab", "词", 1.0);
    db.insertUserWord(phrase, true);
    db.insertUserWord(phrase, true);
    EXPECT_EQ(db.userDictionaryByPy("ab", 100).size(), 2u);
    db.updateUserWordRow(phrase, true);
    EXPECT_EQ(db.userDictionaryByPy("ab", 100).size(), 1u);
    db.updateUserWordRow(phrase, true);
    EXPECT_TRUE(db.userDictionaryByPy("ab", 100).empty());
}

// Under full pinyin, an insert stores the apostrophe code and the stripped code as two rows, and
// rewrites phrase.code to "nihao". The update with weight 0 raises both rows, so each goes from
// 1.0 to 2.0.
TEST_F(UserDictTest, FullPinyinStoresTheCodeWithoutApostrophesToo) {
    auto& db = open();
    CodeTable phrase("ni'hao", "你好", 1.0);
    db.insertUserWord(phrase, true);
    EXPECT_EQ(phrase.code, "nihao");
    CodeTable again("ni'hao", "你好", 0);
    db.updateUserWordRow(again, false);
    EXPECT_EQ(rows("Quanpin"), (std::vector<StoredRow>{{"ni'hao", "你好", "2.0", 1}, {"nihao", "你好", "2.0", 1}}));

    // Off full pinyin the code stays as typed.
    setSettings([](Settings& s) { s.quanPin = false; });
    // Off full pinyin the table is "智能ABC", and only one row, under the typed code, is written.
    CodeTable typed("ni'hao", "你好", 1.0);
    db.insertUserWord(typed, true);
    EXPECT_EQ(typed.code, "ni'hao");
    EXPECT_EQ(rows("智能ABC").size(), 1u);
}

// The table name and the values carry quotes and SQL fragments. Each is expected back exactly as
// given: NaN and negative infinity as weights, and an insert with false stored as New 0.
TEST_F(UserDictTest, ValuesAreBoundNotSpliced) {
    setSettings([](Settings& s) {
        s.quanPin = false;
        s.codeTableName = "a\"b";
        s.inputPlanName = "\"; DROP TABLE x; --";
    });
    auto& db = open();
    // The name is taken before any write, so rows() reads the same table the store wrote to.
    const std::string table = db.userDictTableName();
    CodeTable odd("q\"'", "\"); DELETE FROM \"Quanpin\"; --", 1.0);
    db.insertUserWord(odd, true);
    CodeTable nan("n", "非数", std::numeric_limits<double>::quiet_NaN());
    db.insertUserWord(nan, false);
    CodeTable inf("i", "无穷", -std::numeric_limits<double>::infinity());
    db.insertUserWord(inf, false);
    EXPECT_EQ(rows(table), (std::vector<StoredRow>{{"q\"'", "\"); DELETE FROM \"Quanpin\"; --", "1.0", 1},
                                                   {"n", "非数", "nan", 0},
                                                   {"i", "无穷", "-inf", 0}}));
    auto found = db.userDictionaryByPy("q\"'", 10);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].table, odd.table);
    // Raises the odd row from 1.0 to 2.0, found by its quoted code.
    db.updateUserWordRow(odd, false);
    EXPECT_EQ(db.userDictionaryByPy("q\"'", 10)[0].weight, 2.0);
}

// The row's rowid, 5000000000, exceeds 2^32 (4294967296). userWordRowid must return it whole, and
// update and forget must reach that row: weight 1 → 2, then gone.
TEST_F(UserDictTest, RowidsBeyondThirtyTwoBits) {
    execSql(loc_.userFolder / "user.db",
            "CREATE TABLE \"Quanpin\" ('Py' TEXT NOT NULL ,'Word' TEXT NOT NULL ,'Weight' double NOT NULL , "
            "'New' BOOL NOT NULL DEFAULT true);"
            "INSERT INTO \"Quanpin\" (rowid, Py, Word, Weight, New) VALUES (5000000000, 'da', '大', 1, 1);");
    auto& db = open();
    CodeTable big("da", "大", 0);
    EXPECT_EQ(db.userWordRowid(big), 5000000000);
    db.updateUserWordRow(big, false);
    EXPECT_EQ(db.userDictionaryByPy("da", 10).at(0).weight, 2.0);
    db.updateUserWordRow(big, true);
    EXPECT_TRUE(db.userDictionaryByPy("da", 10).empty());
}

// Five words with weights 0 to 4. A negative or zero limit returns nothing, and a positive limit
// caps the count: 3 gives 3, and 100 gives all 5. Every result is ordered by non-increasing
// weight.
TEST_F(UserDictTest, ExactLookupLimit) {
    auto& db = open();
    for (int i = 0; i < 5; ++i) {
        CodeTable r("k", "词" + std::to_string(i), i);
        db.insertUserWord(r, true);
    }
    struct Case {
        int limit;
        std::size_t count;
    };
    for (auto c : {Case{-1, 0}, Case{0, 0}, Case{1, 1}, Case{3, 3}, Case{100, 5}}) {
        SCOPED_TRACE(c.limit);
        auto found = db.userDictionaryByPy("k", c.limit);
        EXPECT_EQ(found.size(), c.count);
        for (std::size_t i = 1; i < found.size(); ++i) EXPECT_GE(found[i - 1].weight, found[i].weight);
    }
}

// With userDict off, the exact lookup returns nothing. The two pattern lookups append nothing to
// out, though the row is still stored.
TEST_F(UserDictTest, OffMeansNothingIsRead) {
    auto& db = open();
    CodeTable r("ab", "词", 1.0);
    db.insertUserWord(r, true);
    setSettings([](Settings& s) { s.userDict = false; });
    EXPECT_TRUE(db.userDictionaryByPy("ab", 100).empty());
    std::vector<CodeTable> out;
    db.userWordsByInitials("a", out);
    db.userWordExtendingKey("SELECT * FROM \"Quanpin\" WHERE Py like ? ORDER BY Weight DESC", "", out);
    EXPECT_TRUE(out.empty());
}

// Seven rows with chosen weights. Each lookup's result depends on which rows match and on the
// ordering by weight.
TEST_F(UserDictTest, PatternLookups) {
    auto& db = open();
    struct Word {
        const char* py;
        const char* word;
        double weight;
    };
    for (auto w : {Word{"abcd", "甲", 1}, Word{"abxy", "乙", 3}, Word{"abc", "丙", 9}, Word{"abcde", "丁", 9},
                   Word{"axby", "戊", 2}, Word{"aabb", "己", 5}, Word{"ab", "庚", 7}}) {
        CodeTable r(w.py, w.word, w.weight);
        db.insertUserWord(r, true);
    }
    const std::string sql = "SELECT * FROM \"Quanpin\" WHERE Py like ? ORDER BY Weight DESC";
    std::vector<CodeTable> out;
    // Exactly two more characters, heaviest first, one row.
    db.userWordExtendingKey(sql, "ab", out);
    EXPECT_EQ(words(out), std::vector<std::string>{"乙"});

    // One wildcard after every key character, at most two rows.
    out.clear();
    // Only axby (2) and aabb (5) have each key character followed by one character. abcd and abxy
    // do not fit, so the result is 己 then 戊.
    db.userWordsByInitials("ab", out);
    EXPECT_EQ(words(out), (std::vector<std::string>{"己", "戊"}));
    // out is appended to, not cleared: the entry already there stays first. "a" plus one character
    // matches only "ab" (庚).
    out = {CodeTable("", "先有")};
    db.userWordsByInitials("a", out);
    EXPECT_EQ(words(out), (std::vector<std::string>{"先有", "庚"}));
}

} // namespace
} // namespace taviro::test
