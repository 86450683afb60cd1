#include "Settings/CodeTable/TableSources.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/RunLoopDriver.h"
#include "Platform/Foundation/FileLock.h"
#include "Platform/Foundation/ReplaceJournal.h"
#include "Platform/Foundation/TemporaryFiles.h"
#include "Settings/NotificationSender.h"
#include "Settings/BuiltinFiles.h"
#include "Settings/CodeTable/CodeTableChooser.h"
#include "Settings/ConfigManager.h"
#include "Settings/ConfigOptions.h"
#include "Settings/FileFingerprint.h"

#include "ImportTestSupport.h"
#include "RecordingChannelFixture.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using kelvane::CodeTableChooser;
using kelvane::ConfigManager;
using kelvane::TableLocations;
using kelvane::TableSources;
using namespace kelvane::test;
namespace fs = std::filesystem;

// A table text as an earlier version shipped it, as this one does, and as the user
// changed it.
enum class Text { earlier, shipped, edited };
const char* text(Text t) {
    switch (t) {
    case Text::earlier: return "戈\tab\n了\tbc\n";
    case Text::shipped: return "工\tab\n了\tbc\n";
    case Text::edited: return "戈\tab\n了\tbc\n我\tqq\n";
    }
    return "";
}
const char* wordOf(Text t) { return t == Text::shipped ? "工" : "戈"; }

std::string identity(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// What the record holds for the database when the refresh starts.
enum class Record { none, asBuilt, ofAnotherFile };
// What stands at the database's path when the refresh starts.
enum class Db { asBuilt, missing, link };

// The words of a table under the codes the texts hold.
Rows wordsOf(const fs::path& db) {
    return query(db, "select \"Table\" from CodeTable where \"Code\" in ('ab', 'qq') order by \"Code\"");
}
Rows wordsOf(Text t) {
    Rows rows{{t == Text::shipped ? "工" : "戈"}};
    if (t == Text::edited) rows.push_back({"我"});
    return rows;
}

// Every state a start may find a table in: built from which text, the text there now
// (none: not there), the record, the settings, the database file. A table built from a
// file some version shipped, where this version ships another, is built again from it;
// one whose source is not known is built again once from the text there, or kept, and
// said, when there is none; a database missing or not a file of its own is built again.
// Anything else stays, and a shipped copy left from an earlier version is brought up to
// this one only when a table in use calls for it.
TEST(TableSourcesTest, AStartBuildsAgainATableInUseThatIsStaleOrOfUnknownSource) {
    const struct Case {
        const char* what;
        bool assist;
        const char* title;
        int version;
        Text builtFrom;
        std::optional<Text> present;
        Record record;
        Db db;
        bool rebuilt;
        std::size_t told;
        Text tableAfter;
        std::optional<Text> textAfter;
    } cases[] = {
        {"the last release's profile", false, "五笔86", 1, Text::earlier, Text::earlier, Record::none, Db::asBuilt,
         true, 1, Text::shipped, Text::shipped},
        {"its assist table", true, "自然码辅码", 1, Text::earlier, Text::earlier, Record::none, Db::asBuilt, true, 1,
         Text::shipped, Text::shipped},
        {"recorded and not yet brought up", false, "五笔86", 1, Text::earlier, Text::earlier, Record::asBuilt,
         Db::asBuilt, true, 1, Text::shipped, Text::shipped},
        {"the file brought up by a page before the table", false, "五笔86", 1, Text::earlier, Text::shipped,
         Record::asBuilt, Db::asBuilt, true, 1, Text::shipped, Text::shipped},
        {"the table built, the file not yet brought up", false, "五笔86", 1, Text::shipped, Text::earlier,
         Record::asBuilt, Db::asBuilt, false, 0, Text::shipped, Text::shipped},
        {"no record, the text this version's, the table built from it", false, "五笔86", 1, Text::shipped,
         Text::shipped, Record::none, Db::asBuilt, true, 1, Text::shipped, Text::shipped},
        {"no record, the text this version's, the table the last release's", false, "五笔86", 1, Text::earlier,
         Text::shipped, Record::none, Db::asBuilt, true, 1, Text::shipped, Text::shipped},
        {"its assist table", true, "自然码辅码", 1, Text::earlier, Text::shipped, Record::none, Db::asBuilt, true, 1,
         Text::shipped, Text::shipped},
        {"a restored table of the last release", false, "五笔86", 1, Text::earlier, Text::earlier,
         Record::ofAnotherFile, Db::asBuilt, true, 1, Text::shipped, Text::shipped},
        {"no record, built from the user's edit", false, "五笔86", 1, Text::edited, Text::edited, Record::none,
         Db::asBuilt, true, 1, Text::edited, Text::edited},
        {"no record, the user's edit made after the build", false, "五笔86", 1, Text::earlier, Text::edited,
         Record::none, Db::asBuilt, true, 1, Text::edited, Text::edited},
        {"no record and no text", false, "五笔86", 1, Text::earlier, std::nullopt, Record::none, Db::asBuilt, false,
         1, Text::earlier, std::nullopt},
        {"its assist table", true, "自然码辅码", 1, Text::earlier, std::nullopt, Record::none, Db::asBuilt, false, 1,
         Text::earlier, std::nullopt},
        {"the user's edit made after the build", false, "五笔86", 1, Text::earlier, Text::edited, Record::asBuilt,
         Db::asBuilt, false, 0, Text::earlier, Text::edited},
        {"the database gone", false, "五笔86", 1, Text::shipped, Text::shipped, Record::asBuilt, Db::missing, true, 1,
         Text::shipped, Text::shipped},
        {"the database gone, and its text", false, "五笔86", 1, Text::shipped, std::nullopt, Record::asBuilt,
         Db::missing, true, 1, Text::shipped, std::nullopt},
        {"the database gone, the text the user's", true, "自然码辅码", 1, Text::shipped, Text::edited, Record::asBuilt,
         Db::missing, true, 1, Text::edited, Text::edited},
        {"a link in the database's place", false, "五笔86", 1, Text::shipped, Text::shipped, Record::asBuilt, Db::link,
         true, 2, Text::shipped, Text::shipped},
        {"a table not in use", false, "五笔86", -1, Text::earlier, Text::earlier, Record::none, Db::asBuilt, false, 0,
         Text::earlier, Text::earlier},
        {"a table of the user's own", false, "我的码表", 1, Text::earlier, Text::earlier, Record::none, Db::asBuilt,
         false, 0, Text::earlier, Text::earlier},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto previous = kelvane::NotificationSender::setChannel(std::make_shared<plat::RecordingCommandChannel>());
        const fs::path root = taviro::test::freshDir("sources");
        const TableLocations where{root / "TaviroMac", root / "塔维输入法", root / "resources"};
        fs::create_directories(where.resourceFolder);
        fs::create_directories(where.userFolder / "AssistCodes");
        makeMainTemplate(where.resourceFolder / "codetable.database");
        makeAssistTemplate(where.resourceFolder / "assist.database");
        std::string history;
        for (const char* name : {"五笔86.txt", "自然码辅码.txt", "我的码表.txt"}) {
            writeFile(where.resourceFolder / name, text(Text::shipped));
            history += std::string(name) + "\t" + kelvane::fileFingerprint(text(Text::earlier)) + "\n";
        }
        writeFile(where.resourceFolder / "builtin-files-history.txt", history);
        // 我的码表 is no built-in file: the shipped copy above only tempts.
        const fs::path textFile =
            (c.assist ? where.userFolder / "AssistCodes" : where.userFolder) / (std::string(c.title) + ".txt");
        const fs::path db = where.perUserFolder / (c.assist ? "assist.database" : "mainCodeTable.database");
        ConfigManager config(where.perUserFolder);
        plat::RunLoopDriver driver(plat::MainQueue::shared());
        writeFile(textFile, text(c.builtFrom));
        std::optional<bool> built;
        plat::MainQueue::shared().async([&] {
            const auto done = [&](bool ok) { built = ok; };
            if (c.assist) CodeTableChooser::selectAssistTable(config, where, c.title, nullptr, done);
            else CodeTableChooser::selectMainCodeTable(config, where, c.title, nullptr, done);
        });
        driver.runUntil([&] { return built.has_value(); }, std::chrono::seconds(30));
        ASSERT_EQ(built, true);
        if (c.present) writeFile(textFile, text(*c.present));
        else fs::remove(textFile);
        if (c.record == Record::none) fs::remove(where.perUserFolder / TableSources::kRecordName);
        if (c.record == Record::ofAnotherFile) {
            fs::copy_file(db, db.string() + ".copy");
            fs::rename(db.string() + ".copy", db);
        }
        // A link to a table elsewhere: neither followed nor written through.
        const fs::path elsewhere = root / "elsewhere.database";
        if (c.db == Db::missing) fs::remove(db);
        if (c.db == Db::link) {
            fs::rename(db, elsewhere);
            fs::create_symlink(elsewhere, db);
        }
        const auto elsewhereBefore = readFile(elsewhere);
        (c.assist ? config.assistCodePlan : config.codeTableVersion) = c.version;
        config.save();
        const std::string before = identity(db);

        std::optional<std::vector<std::string>> told;
        ASSERT_TRUE(TableSources::refreshAtStart(config, where, [&](std::vector<std::string> t) { told = t; }));
        driver.runUntil([&] { return told.has_value(); }, std::chrono::seconds(30));
        ASSERT_TRUE(told);
        EXPECT_EQ(told->size(), c.told) << ::testing::PrintToString(*told);
        EXPECT_EQ(identity(db) != before, c.rebuilt);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(db)));
        EXPECT_EQ(wordsOf(db), wordsOf(c.tableAfter));
        if (c.textAfter) EXPECT_EQ(readFile(textFile), text(*c.textAfter));
        else EXPECT_FALSE(fs::exists(textFile));
        if (c.db == Db::link) {
            EXPECT_EQ(readFile(elsewhere), elsewhereBefore);
            std::size_t aside = 0;
            for (const auto& entry : fs::directory_iterator(where.perUserFolder))
                aside += entry.path().filename().string().starts_with(db.filename().string() + ".unusable-") &&
                         fs::is_symlink(entry.symlink_status());
            EXPECT_EQ(aside, 1u);
        }
        // Once: the next start has nothing to build or say, and the input method's rule
        // finds nothing to look at.
        told.reset();
        ASSERT_TRUE(TableSources::refreshAtStart(config, where, [&](std::vector<std::string> t) { told = t; }));
        driver.runUntil([&] { return told.has_value(); }, std::chrono::seconds(30));
        EXPECT_EQ(told, std::vector<std::string>{});
        EXPECT_FALSE(contract::tables::tablesInUseNeedLooking(
            {where.perUserFolder, where.userFolder, where.resourceFolder}, config.codeTableName,
            config.codeTableVersion, config.assistPlanName, config.assistCodePlan));
        kelvane::NotificationSender::setChannel(previous);
    }
}

// A profile of the last release with 五笔86 in use: built from the text an earlier
// version shipped, which is still beside it, and no record of either.
struct LastRelease {
    fs::path root;
    TableLocations where;
    fs::path textFile, db;
    std::shared_ptr<plat::CommandChannel> previous;
    explicit LastRelease(const char* name)
        : root(taviro::test::freshDir(name)), where{root / "TaviroMac", root / "塔维输入法", root / "resources"},
          textFile(where.userFolder / "五笔86.txt"), db(where.perUserFolder / "mainCodeTable.database"),
          previous(kelvane::NotificationSender::setChannel(std::make_shared<plat::RecordingCommandChannel>())) {
        fs::create_directories(where.resourceFolder);
        fs::create_directories(where.userFolder);
        makeMainTemplate(where.resourceFolder / "codetable.database");
        for (const char* table : {"五笔86.txt", "五笔画.txt"}) writeFile(where.resourceFolder / table, text(Text::shipped));
        writeFile(where.resourceFolder / "builtin-files-history.txt",
                  std::string("五笔86.txt\t") + kelvane::fileFingerprint(text(Text::earlier)) + "\n");
        writeFile(textFile, text(Text::earlier));
        writeFile(where.userFolder / "五笔画.txt", "丨\tzz\n");
    }
    ~LastRelease() { kelvane::NotificationSender::setChannel(previous); }
};

bool choose(ConfigManager& config, const TableLocations& where, const std::string& title) {
    plat::RunLoopDriver driver(plat::MainQueue::shared());
    std::optional<bool> built;
    plat::MainQueue::shared().async(
        [&] { CodeTableChooser::selectMainCodeTable(config, where, title, nullptr, [&](bool ok) { built = ok; }); });
    driver.runUntil([&] { return built.has_value(); }, std::chrono::seconds(60));
    return built == true;
}

std::optional<std::vector<std::string>> refresh(ConfigManager& config, const TableLocations& where) {
    plat::RunLoopDriver driver(plat::MainQueue::shared());
    std::optional<std::vector<std::string>> told;
    if (!TableSources::refreshAtStart(config, where, [&](std::vector<std::string> t) { told = t; })) return told;
    driver.runUntil([&] { return told.has_value(); }, std::chrono::seconds(60));
    return told;
}

// A rebuild that cannot finish (here: no template to build from) leaves the text as the
// table was built from it and the table as it was, and says so once: the next start
// builds it again, says nothing of the same failure, and only a finished build brings
// the text up to this version.
TEST(TableSourcesTest, ARebuildThatDidNotFinishIsDoneAgainAndOnlyThenBringsTheTextUp) {
    LastRelease profile("sources-unfinished");
    const auto& where = profile.where;
    ConfigManager config(where.perUserFolder);
    ASSERT_TRUE(choose(config, where, "五笔86"));
    fs::remove(where.perUserFolder / TableSources::kRecordName);
    const std::string before = identity(profile.db);
    const fs::path templ = where.resourceFolder / "codetable.database";
    fs::rename(templ, templ.string() + ".away");

    for (const std::size_t toldOfFailure : {1u, 0u}) {
        auto told = refresh(config, where);
        ASSERT_TRUE(told);
        ASSERT_EQ(told->size(), toldOfFailure);
        if (toldOfFailure) EXPECT_NE(told->front().find("“五笔86”未能重新生成"), std::string::npos) << told->front();
        EXPECT_EQ(identity(profile.db), before);
        EXPECT_EQ(readFile(profile.textFile), text(Text::earlier)) << "the text stays what the table was built from";
        EXPECT_EQ(query(profile.db, "select \"Table\" from CodeTable where \"Code\" = 'ab'"), Rows{{"戈"}});
        EXPECT_TRUE(contract::tables::tablesInUseNeedLooking(
            {where.perUserFolder, where.userFolder, where.resourceFolder}, "五笔86", 1, "", -1))
            << "every start tries again";
    }
    std::optional<std::vector<std::string>> told;

    fs::rename(templ.string() + ".away", templ);
    told = refresh(config, where);
    ASSERT_TRUE(told);
    ASSERT_EQ(told->size(), 1u);
    EXPECT_NE(told->front().find("有更新"), std::string::npos) << told->front();
    EXPECT_EQ(query(profile.db, "select \"Table\" from CodeTable where \"Code\" = 'ab'"), Rows{{"工"}});
    EXPECT_EQ(readFile(profile.textFile), text(Text::shipped));
}

// Another program's choice of another table, saved before the refresh's build ends, is
// what stays: the refresh puts nothing in place and saves nothing, whether the choice
// was saved before the refresh started or while the refresh waited for that program's
// build.
TEST(TableSourcesTest, ARefreshNeverReplacesATableChosenMeanwhile) {
    for (const bool whileWaiting : {false, true}) {
        SCOPED_TRACE(whileWaiting ? "saved while the refresh waits for the other build" : "saved before it starts");
        LastRelease profile("sources-chosen");
        const auto& where = profile.where;
        ConfigManager config(where.perUserFolder);
        ASSERT_TRUE(choose(config, where, "五笔86"));
        fs::remove(where.perUserFolder / TableSources::kRecordName);
        const std::string before = identity(profile.db);
        const auto chooseElsewhere = [&] {
            ConfigManager other(where.perUserFolder);
            other.codeTableName = "五笔画";
            other.save();
        };
        std::optional<plat::FileLock> otherBuild;
        if (whileWaiting)
            otherBuild = plat::FileLock::acquire(
                where.perUserFolder / (".mainCodeTable.database" + std::string(CodeTableChooser::kBuildLockSuffix)),
                std::chrono::milliseconds(0));
        else
            chooseElsewhere();

        plat::RunLoopDriver driver(plat::MainQueue::shared());
        std::optional<std::vector<std::string>> told;
        ASSERT_TRUE(TableSources::refreshAtStart(config, where, [&](std::vector<std::string> t) { told = t; }));
        if (whileWaiting) {
            ASSERT_TRUE(otherBuild);
            chooseElsewhere();
            otherBuild.reset();
        }
        driver.runUntil([&] { return told.has_value(); }, std::chrono::seconds(60));
        ASSERT_TRUE(told);
        EXPECT_EQ(*told, std::vector<std::string>{});
        EXPECT_EQ(identity(profile.db), before);
        ConfigManager after(where.perUserFolder);
        EXPECT_EQ(after.codeTableName, "五笔画");
        EXPECT_EQ(query(profile.db, "select \"Table\" from CodeTable where \"Code\" = 'ab'"), Rows{{"戈"}});
    }
}

// What stands in the record's place and is no file of its own (a link, even to a file;
// a folder; a FIFO) is renamed "<name>.unusable-<time>", kept as it was, told once, and
// the record written anew.
TEST(TableSourcesTest, WhatStandsInTheRecordsPlaceIsSetAsideAndTheRecordWritten) {
    enum class Thing { linkToFile, folder, fifo };
    for (const Thing thing : {Thing::linkToFile, Thing::folder, Thing::fifo}) {
        SCOPED_TRACE(static_cast<int>(thing));
        LastRelease profile("sources-unfit");
        const auto& where = profile.where;
        fs::create_directories(where.perUserFolder);
        const fs::path record = where.perUserFolder / TableSources::kRecordName;
        const fs::path target = profile.root / "elsewhere.plist";
        writeFile(target, "theirs");
        if (thing == Thing::linkToFile) fs::create_symlink(target, record);
        if (thing == Thing::folder) fs::create_directories(record / "inside");
        if (thing == Thing::fifo) ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
        ConfigManager config(where.perUserFolder);
        ASSERT_TRUE(choose(config, where, "五笔86"));

        EXPECT_EQ(TableSources::builtFrom(profile.db), kelvane::fileFingerprint(text(Text::earlier)));
        EXPECT_EQ(readFile(target), "theirs");
        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(where.perUserFolder))
            if (entry.path().filename().string().starts_with(std::string(TableSources::kRecordName) + ".unusable-"))
                aside.push_back(entry.path());
        ASSERT_EQ(aside.size(), 1u);
        if (thing == Thing::linkToFile) EXPECT_EQ(fs::read_symlink(aside[0]), target);
        if (thing == Thing::folder) EXPECT_TRUE(fs::exists(aside[0] / "inside"));
        if (thing == Thing::fifo) EXPECT_TRUE(fs::is_fifo(fs::symlink_status(aside[0])));
        const auto sentences = TableSources::takeSetAsideSentences();
        ASSERT_EQ(sentences.size(), 1u);
        EXPECT_NE(sentences[0].find(aside[0].filename().string()), std::string::npos) << sentences[0];
        EXPECT_TRUE(TableSources::takeSetAsideSentences().empty());
    }
}

// A temporary a killed write of the record left beside it goes at the next start.
TEST(TableSourcesTest, ATemporaryAKilledWriteOfTheRecordLeftGoesAtStart) {
    LastRelease profile("sources-temporary");
    const auto& where = profile.where;
    fs::create_directories(where.perUserFolder);
    const fs::path left = where.perUserFolder / plat::temporaryFileName(TableSources::kRecordName,
                                                                        plat::TemporaryKind::AtomicWrite, "abcdef");
    writeFile(left, "half");
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(left, old);
    plat::recoverAtStart(where.perUserFolder, where.userFolder, [] {});
    EXPECT_FALSE(fs::exists(left));
}

// What a run without a window could not tell (no notification service) waits for the
// window's next start, which tells it once; another run without a window leaves it.
TEST(TableSourcesTest, WhatARunWithoutAWindowCouldNotTellTheWindowTellsOnce) {
    LastRelease profile("sources-untold");
    const auto& where = profile.where;
    fs::create_directories(where.perUserFolder);
    TableSources::keepUntold(where.perUserFolder, {"甲", "乙"});
    ConfigManager config(where.perUserFolder);
    plat::RunLoopDriver driver(plat::MainQueue::shared());
    const auto run = [&](bool window) {
        std::optional<std::vector<std::string>> told;
        EXPECT_TRUE(TableSources::refreshAtStart(config, where, [&](std::vector<std::string> t) { told = t; }, window));
        driver.runUntil([&] { return told.has_value(); }, std::chrono::seconds(60));
        return told.value_or(std::vector<std::string>{"(nothing)"});
    };
    EXPECT_EQ(run(false), std::vector<std::string>{});
    EXPECT_EQ(run(true), (std::vector<std::string>{"甲", "乙"}));
    EXPECT_EQ(run(true), std::vector<std::string>{});
}

// While one program brings the tables up to date, another start does nothing.
TEST(TableSourcesTest, AStartWhileAnotherRunsLeavesItToThatOne) {
    const fs::path root = taviro::test::freshDir("sources-busy");
    const TableLocations where{root / "TaviroMac", root / "塔维输入法", root / "resources"};
    fs::create_directories(where.perUserFolder);
    auto held = plat::FileLock::acquire(where.perUserFolder / TableSources::kLockName, std::chrono::milliseconds(0));
    ASSERT_TRUE(held);
    ConfigManager config(where.perUserFolder);
    bool called = false;
    EXPECT_FALSE(TableSources::refreshAtStart(config, where, [&](std::vector<std::string>) { called = true; }));
    EXPECT_FALSE(called);
}

} // namespace
