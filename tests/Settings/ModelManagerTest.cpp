/*
 * Tests ModelManager against real SQLite files in a fresh folder: custom.db holds the CodeTable
 * phrases and keys.db holds the Key and Char counts. The fixture records every command posted, so
 * each test checks both what lands in the files and which commands a call posts, read back with
 * posted() and reset with channel_->clear(). The files are also read and written through a second
 * connection (the query and exec helpers), which shows what another program would see. Later cases
 * replace custom.db under a live manager, or watch the row count from a read-only connection while
 * a bulk import runs.
 */
#include "Settings/Functions/ModelManager.h"

#include "ImportTestSupport.h"
#include "RecordingChannelFixture.h"
#include "SharedLib/sqlkit/SQLDatabase.h"
#include "SharedLib/sqlkit/SQLResultSet.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

namespace {

using kelvane::CodeTable;
using kelvane::KeyLoggerType;
using kelvane::ModelManager;
using kelvane::test::kFullBracket;

// Builds a row with no rowid set, so a test can see insertCodeTable write the rowid back.
CodeTable phrase(std::string code, std::string word, double weight) {
    CodeTable row;
    row.code = std::move(code);
    row.table = std::move(word);
    row.weight = weight;
    return row;
}

class ModelManagerTest : public kelvane::test::RecordingChannelFixture {
protected:
    void SetUp() override {
        RecordingChannelFixture::SetUp();
        // Each test gets its own empty folder. The manager is built only after the recording
        // channel is in place, so anything its constructor posts is caught.
        folder_ = taviro::test::freshDir("model");
        manager_ = std::make_unique<ModelManager>(folder_);
    }

    // Rows of a query on one of the two files, each column as text ("NULL" for null).
    kelvane::test::Rows query(const char* file, const std::string& sql) {
        return kelvane::test::query(folder_ / file, sql);
    }
    // Writes straight into one of the two files through its own connection, bypassing
    // ModelManager.
    void exec(const char* file, const std::string& sql) { kelvane::test::exec(folder_ / file, sql); }

    std::filesystem::path folder_;
    std::unique_ptr<ModelManager> manager_;
};

// Building the manager creates custom.db's table and both indexes, yet posts no command.
TEST_F(ModelManagerTest, ConstructionCreatesSchemaAndPostsNothing) {
    EXPECT_EQ(query("custom.db", "select name from sqlite_master order by name"),
              (std::vector<std::vector<std::string>>{{"CodeTable"}, {"CodeTable_index"}, {"CodeTable_phrase"}}));
    EXPECT_TRUE(manager_->loadCodeTable().empty());
    EXPECT_TRUE(posted().empty());
}

// Weight 3 stays a whole number, and typeof() below shows it is stored as an SQLite integer even
// though the field is a double.
TEST_F(ModelManagerTest, InsertSetsRowidAndUpdateRewritesThatRow) {
    CodeTable a = phrase("aa", "阿", 3);
    CodeTable b = phrase("bb", "吧", 2.0);
    manager_->insertCodeTable(a);
    manager_->insertCodeTable(b);
    EXPECT_GT(a.rowid, 0);
    // Consecutive inserts get consecutive rowids, so the second row's rowid is the first's plus
    // one.
    EXPECT_EQ(b.rowid, a.rowid + 1);

    b.code = "ba";
    b.table = "爸";
    b.weight = 7;
    manager_->updateCodeTable(b);
    const auto rows = manager_->loadCodeTable();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].code, "aa");
    EXPECT_EQ(rows[0].weight, 3.0);
    EXPECT_EQ(rows[0].rowid, a.rowid);
    EXPECT_EQ(rows[1].code, "ba");
    EXPECT_EQ(rows[1].table, "爸");
    EXPECT_EQ(rows[1].weight, 7.0);
    EXPECT_EQ(query("custom.db", "select typeof(Weight) from CodeTable where rowid=" + std::to_string(a.rowid)),
              (std::vector<std::vector<std::string>>{{"integer"}}));

    // Each of the three writes (two inserts and one update) posts one full bracket, so three
    // copies are expected in order.
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), kFullBracket.begin(), kFullBracket.end());
    EXPECT_EQ(posted(), expected);
}

// 5000000000 is above 2^32 (4294967296), so the rowid survives only if load and delete carry it as
// a 64-bit value.
TEST_F(ModelManagerTest, RowidsAboveThirtyTwoBitsSurviveLoadAndDelete) {
    exec("custom.db", "insert into CodeTable(rowid, Code, \"Table\", Weight) values (5000000000, 'x', '叉', 1)");
    auto rows = manager_->loadCodeTable();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].rowid, 5000000000);
    manager_->deleteCodeTable(rows);
    EXPECT_TRUE(manager_->loadCodeTable().empty());
}

TEST_F(ModelManagerTest, DeleteRemovesOnlyTheGivenRows) {
    std::vector<CodeTable> rows = {phrase("a", "一", 1), phrase("b", "二", 2), phrase("c", "三", 3)};
    for (auto& r : rows) manager_->insertCodeTable(r);
    channel_->clear();
    // After the clear, these two delete calls, one of them with an empty list, account for exactly
    // two brackets between them.
    manager_->deleteCodeTable({rows[0], rows[2]});
    manager_->deleteCodeTable({});
    const auto left = manager_->loadCodeTable();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].table, "二");
    std::vector<std::string> expected = kFullBracket;
    expected.insert(expected.end(), kFullBracket.begin(), kFullBracket.end());
    EXPECT_EQ(posted(), expected);
}

// Progress is reported before every tenth record as index over count: for 25 rows that is 0/25,
// 10/25 and 20/25, giving 0.0, 0.4 and 0.8. One row gives only 0.0, and no rows give no calls.
TEST_F(ModelManagerTest, BulkInsertReportsEveryTenthRecord) {
    struct Case {
        size_t count;
        bool withCallback;
        std::vector<double> expected;
    };
    const Case cases[] = {{25, true, {0.0, 0.4, 0.8}}, {25, false, {}}, {0, true, {}}, {1, true, {0.0}}};
    int round = 0;
    for (const auto& c : cases) {
        channel_->clear();
        std::vector<CodeTable> rows;
        // Rows of their own each round: an import skips the rows already there.
        ++round;
        // Codes carry the round number, so no round's rows duplicate an earlier round's and each
        // round adds exactly its count.
        for (size_t i = 0; i < c.count; ++i)
            rows.push_back(phrase("c" + std::to_string(round) + "-" + std::to_string(i), "词", 1));
        std::vector<double> calls;
        const auto before = manager_->loadCodeTable().size();
        if (c.withCallback)
            manager_->insertCodeTable(rows, [&](double f) { calls.push_back(f); });
        else
            manager_->insertCodeTable(rows);
        EXPECT_EQ(calls, c.expected) << c.count;
        EXPECT_EQ(manager_->loadCodeTable().size(), before + c.count);
        // Every bulk insert posts one full bracket, even with zero rows or no callback.
        EXPECT_EQ(posted(), kFullBracket);
    }
}

// The duplicate check of a bulk insert is one index look-up, not a walk over every
// phrase of the code: a file an earlier version left, the template the input method
// copies in, and one put back while this program runs all get the index, keep their
// rows, and still skip what is there.
TEST_F(ModelManagerTest, EveryCustomFileGetsTheIndexOfItsDuplicateCheck) {
    struct Case {
        const char* name;
        const char* schema;
        bool replacedAfterStart;
    };
    const Case cases[] = {
        {"earlier version",
         "CREATE TABLE CodeTable (\"Code\" VARCHAR NOT NULL ,\"Table\" VARCHAR NOT NULL , "
         "\"Weight\" INTEGER NOT NULL DEFAULT 0);"
         "CREATE INDEX CodeTable_index ON CodeTable (\"Code\" ASC, \"Weight\" ASC);",
         false},
        {"template", "CREATE TABLE CodeTable (\"Code\" TEXT NOT NULL, \"Table\" TEXT NOT NULL, \"Weight\" TEXT);",
         false},
        {"put back", "CREATE TABLE CodeTable (\"Code\" TEXT NOT NULL, \"Table\" TEXT NOT NULL, \"Weight\" TEXT);",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = taviro::test::freshDir("model-index");
        const auto file = folder / "custom.db";
        const auto makeFile = [&] {
            std::filesystem::remove(file);
            kelvane::test::exec(file, std::string(c.schema) + "insert into CodeTable values ('xx','甲',1),('xx','乙',2);");
        };
        // The file either exists before the manager opens the folder or is swapped in after
        // construction, so the index must also be added to a file the manager did not create.
        if (!c.replacedAfterStart) makeFile();
        ModelManager manager(folder);
        if (c.replacedAfterStart) makeFile();

        std::vector<CodeTable> rows;
        for (int i = 0; i < 200; ++i) rows.push_back(phrase("xx", "词" + std::to_string(i), 1));
        // This row matches an existing Code and Table with a different weight, so the duplicate
        // check, which ignores weight, skips it and only the 200 new rows count as added.
        rows.push_back(phrase("xx", "乙", 5));
        size_t added = 0;
        ASSERT_TRUE(manager.insertCodeTable(rows, nullptr, &added));
        EXPECT_EQ(added, 200u);
        // Two original rows plus 200 new ones give 202 rows, all with different words.
        EXPECT_EQ(kelvane::test::query(file, "select count(*), count(distinct \"Table\") from CodeTable"),
                  (kelvane::test::Rows{{"202", "202"}}));
        const auto plan = kelvane::test::query(
            file, "explain query plan select 1 from CodeTable where \"Code\"='xx' and \"Table\"='乙'");
        ASSERT_FALSE(plan.empty());
        // The last row of the query plan must name the CodeTable_phrase index with both columns,
        // which shows the duplicate look-up goes through the index.
        EXPECT_NE(plan.back().back().find("CodeTable_phrase (Code=? AND Table=?)"), std::string::npos)
            << plan.back().back();
    }
}

// custom.db made again while this program runs (the file went away, or something
// that is not a file took its place and was set aside) gets its table and mode:
// the phrases added and imported after that are kept.
TEST_F(ModelManagerTest, ACustomFileMadeAgainWhileRunningTakesPhrases) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& file)> replace;
    };
    const Case cases[] = {
        {"removed", [](const std::filesystem::path& file) { std::filesystem::remove(file); }},
        {"a folder in its place",
         [](const std::filesystem::path& file) {
             std::filesystem::remove(file);
             std::filesystem::create_directory(file);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = taviro::test::freshDir("model-again");
        const auto file = folder / "custom.db";
        ModelManager manager(folder);
        CodeTable before = phrase("aa", "阿", 1);
        manager.insertCodeTable(before);
        ASSERT_GT(before.rowid, 0);
        // The swap happens after the manager has already written to the file, so it must notice
        // the new file on its next call.
        c.replace(file);

        // The phrase written before the swap went with the old file, so the new file starts empty.
        EXPECT_TRUE(manager.loadCodeTable().empty());
        CodeTable one = phrase("bb", "吧", 2);
        manager.insertCodeTable(one);
        EXPECT_GT(one.rowid, 0);
        size_t added = 0;
        EXPECT_TRUE(manager.insertCodeTable({phrase("cc", "才", 1), phrase("dd", "的", 1)}, nullptr, &added));
        EXPECT_EQ(added, 2u);
        std::vector<std::string> words;
        for (const auto& row : manager.loadCodeTable()) words.push_back(row.table);
        EXPECT_EQ(words, (std::vector<std::string>{"吧", "才", "的"}));
        // The new file is put in WAL journal mode just like the first one was.
        EXPECT_EQ(kelvane::test::query(file, "pragma journal_mode"), (kelvane::test::Rows{{"wal"}}));
    }
}

// A channel that notes, with each command, how many phrases another
// connection reads in custom.db at that moment.
class CountingChannel : public plat::RecordingCommandChannel {
public:
    explicit CountingChannel(std::function<std::string()> count) : count_(std::move(count)) {}
    // Each command is stamped with the row count the other connection sees at that moment.
    // log().back() is the command the base class has just recorded.
    void post(const plat::Command& command) override {
        RecordingCommandChannel::post(command);
        std::lock_guard lk(m_);
        timeline_.push_back(log().back() + " " + count_());
    }
    void note(const std::string& what) {
        std::lock_guard lk(m_);
        timeline_.push_back(what + " " + count_());
    }
    std::vector<std::string> timeline() const {
        std::lock_guard lk(m_);
        return timeline_;
    }

private:
    std::function<std::string()> count_;
    // Mutable so that the const timeline() can lock it. Posts and notes may come from different
    // threads.
    mutable std::mutex m_;
    std::vector<std::string> timeline_;
};

// A large import is built while the input method may go on reading the
// phrases as they were; it is told to stop only around the commit, after
// which the new phrases are there.
TEST_F(ModelManagerTest, ABulkInsertBracketsOnlyItsCommit) {
    CodeTable first = phrase("aa", "阿", 1);
    manager_->insertCodeTable(first);
    // Opened after the first insert, so this reader's count starts at 1.
    sqlkit::SQLDatabase reader((folder_ / "custom.db").string());
    ASSERT_TRUE(reader.openWithFlags(sqlkit::SQLDatabase::kOpenReadOnly));
    auto channel = std::make_shared<CountingChannel>([&reader] {
        auto rs = reader.executeQuery("select count(*) from CodeTable");
        std::string n = rs && rs->next() ? std::to_string(rs->longForColumnIndex(0)) : "unreadable";
        if (rs) rs->close();
        return n;
    });
    // setChannel returns the previous channel, which is put back at 325 so the fixture's recording
    // goes on afterwards.
    auto previous = kelvane::NotificationSender::setChannel(channel);

    std::vector<CodeTable> rows;
    for (int i = 0; i < 25; ++i) rows.push_back(phrase("c" + std::to_string(i), "词", 1));
    EXPECT_TRUE(manager_->insertCodeTable(rows, [&](double) { channel->note("building"); }));
    kelvane::NotificationSender::setChannel(previous);
    // The three progress notes and the first two commands still read 1 row, so the 25 new rows are
    // not visible until after the close. needsReloadDBLink already reads 1 + 25 = 26, so the
    // commit falls between closeDatabase and needsReloadDBLink.
    EXPECT_EQ(channel->timeline(),
              (std::vector<std::string>{"building 1", "building 1", "building 1", "okToUse=false 1",
                                        "closeDatabase 1", "needsReloadDBLink 26", "okToUse=true 26"}));
    // The log was folded back into the file once the bracket had closed.
    std::error_code ec;
    // With the error_code overload, a missing file gives (uintmax_t)-1, so this passes only if the
    // -wal file exists and is empty.
    EXPECT_EQ(std::filesystem::file_size(folder_ / "custom.db-wal", ec), 0u);
    reader.close();
}

// Same folder and manager as above, used here for keys.db.
class KeyStatisticsTest : public ModelManagerTest {};

// Even a read posts a full bracket, and the first read creates the Key and Char tables.
TEST_F(KeyStatisticsTest, EmptyFileGivesZeroAndCreatesTables) {
    EXPECT_EQ(manager_->totalCount(KeyLoggerType::key), 0);
    EXPECT_EQ(query("keys.db", "select name from sqlite_master order by name"),
              (std::vector<std::vector<std::string>>{{"Char"}, {"Key"}}));
    EXPECT_EQ(posted(), kFullBracket);
}

TEST_F(KeyStatisticsTest, SumsByPeriod) {
    // Called first so the tables exist before the raw inserts. The columns are year, month, day
    // and count.
    manager_->totalCount(KeyLoggerType::key);  // creates the tables
    exec("keys.db",
         "insert into Key values (2018,5,1,10); insert into Key values (2018,5,2,20);"
         "insert into Key values (2018,6,1,5); insert into Key values (2019,1,1,3000000000);");
    channel_->clear();
    struct Case {
        KeyLoggerType table;
        std::vector<int64_t> period;  // year, month, day; empty for the total
        int64_t expected;
    };
    // Traces: 2018/5 gives 10 + 20 = 30, 2018 gives 30 + 5 = 35, and the total is 35 + 3000000000.
    // That total, like the 2019 row, exceeds 2147483647, so the sums must be 64-bit.
    const Case cases[] = {
        {KeyLoggerType::key, {2018, 5, 2}, 20},       {KeyLoggerType::key, {2018, 5}, 30},
        {KeyLoggerType::key, {2018}, 35},             {KeyLoggerType::key, {}, 3000000035},
        {KeyLoggerType::key, {2019}, 3000000000},     {KeyLoggerType::key, {2017}, 0},
        {KeyLoggerType::character, {2018, 5, 2}, 0},  {KeyLoggerType::character, {}, 0},
    };
    std::vector<std::string> expectedPosts;
    for (const auto& c : cases) {
        int64_t got = 0;
        // The number of period parts picks the overload, from the total down to a single day.
        switch (c.period.size()) {
        case 0: got = manager_->totalCount(c.table); break;
        case 1: got = manager_->count(c.table, c.period[0]); break;
        case 2: got = manager_->count(c.table, c.period[0], c.period[1]); break;
        default: got = manager_->count(c.table, c.period[0], c.period[1], c.period[2]); break;
        }
        EXPECT_EQ(got, c.expected) << ModelManager::tableName(c.table) << " " << c.period.size();
        // Every count, including one that finds nothing, posts one full bracket.
        expectedPosts.insert(expectedPosts.end(), kFullBracket.begin(), kFullBracket.end());
    }
    EXPECT_EQ(posted(), expectedPosts);
}

TEST_F(KeyStatisticsTest, CleanEmptiesBothTables) {
    manager_->totalCount(KeyLoggerType::key);
    exec("keys.db", "insert into Key values (2018,5,1,10); insert into Char values (2018,5,1,4);");
    channel_->clear();
    // Both tables are emptied but kept, as the sqlite_master check below shows, and the clean
    // posts a single bracket.
    manager_->cleanKeyLogger();
    EXPECT_EQ(posted(), kFullBracket);
    EXPECT_EQ(manager_->totalCount(KeyLoggerType::key), 0);
    EXPECT_EQ(manager_->totalCount(KeyLoggerType::character), 0);
    EXPECT_EQ(query("keys.db", "select name from sqlite_master order by name"),
              (std::vector<std::vector<std::string>>{{"Char"}, {"Key"}}));
}

} // namespace
