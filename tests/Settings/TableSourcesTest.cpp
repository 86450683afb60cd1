#include "Settings/CodeTable/TableSources.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/RunLoopDriver.h"
#include "Platform/Foundation/FileLock.h"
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

// Every state a start may find a table in: built from which text, the text there now,
// the record, the settings. A table built from a file some version shipped, where this
// version ships another, is built again; anything else stays, and a shipped copy left
// from an earlier version is brought up to this one only when a table in use calls for it.
TEST(TableSourcesTest, AStartBuildsAgainOnlyATableInUseBuiltFromAnEarlierShippedFile) {
    const struct Case {
        const char* what;
        bool assist;
        const char* title;
        int version;
        Text builtFrom;
        Text present;
        Record record;
        bool rebuilt;
        Text textAfter;
    } cases[] = {
        {"the last release's profile", false, "五笔86", 1, Text::earlier, Text::earlier, Record::none, true,
         Text::shipped},
        {"its assist table", true, "自然码辅码", 1, Text::earlier, Text::earlier, Record::none, true, Text::shipped},
        {"recorded and not yet brought up", false, "五笔86", 1, Text::earlier, Text::earlier, Record::asBuilt, true,
         Text::shipped},
        {"the file brought up by a page before the table", false, "五笔86", 1, Text::earlier, Text::shipped,
         Record::asBuilt, true, Text::shipped},
        {"the table built, the file not yet brought up", false, "五笔86", 1, Text::shipped, Text::earlier,
         Record::asBuilt, false, Text::shipped},
        {"up to date without a record", false, "五笔86", 1, Text::shipped, Text::shipped, Record::none, false,
         Text::shipped},
        {"a restored table of the last release", false, "五笔86", 1, Text::earlier, Text::earlier,
         Record::ofAnotherFile, true, Text::shipped},
        {"built from the user's edit", false, "五笔86", 1, Text::edited, Text::edited, Record::none, false,
         Text::edited},
        {"the user's edit made after the build", false, "五笔86", 1, Text::earlier, Text::edited, Record::asBuilt,
         false, Text::edited},
        {"a table not in use", false, "五笔86", -1, Text::earlier, Text::earlier, Record::none, false, Text::earlier},
        {"a table of the user's own", false, "我的码表", 1, Text::earlier, Text::earlier, Record::none, false,
         Text::earlier},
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
        writeFile(textFile, text(c.present));
        if (c.record == Record::none) fs::remove(where.perUserFolder / TableSources::kRecordName);
        if (c.record == Record::ofAnotherFile) {
            fs::copy_file(db, db.string() + ".copy");
            fs::rename(db.string() + ".copy", db);
        }
        (c.assist ? config.assistCodePlan : config.codeTableVersion) = c.version;
        config.save();
        const std::string before = identity(db);

        std::optional<std::vector<std::string>> told;
        ASSERT_TRUE(TableSources::refreshAtStart(config, where, [&](std::vector<std::string> t) { told = t; }));
        driver.runUntil([&] { return told.has_value(); }, std::chrono::seconds(30));
        ASSERT_TRUE(told);
        EXPECT_EQ(told->size(), c.rebuilt ? 1u : 0u);
        EXPECT_EQ(identity(db) != before, c.rebuilt);
        const Text table = c.rebuilt ? Text::shipped : c.builtFrom;
        EXPECT_EQ(query(db, "select \"Table\" from CodeTable where \"Code\" = 'ab'"), Rows{{wordOf(table)}});
        EXPECT_EQ(readFile(textFile), text(c.textAfter));
        // Once: the next start has nothing to build.
        told.reset();
        ASSERT_TRUE(TableSources::refreshAtStart(config, where, [&](std::vector<std::string> t) { told = t; }));
        driver.runUntil([&] { return told.has_value(); }, std::chrono::seconds(30));
        EXPECT_EQ(told, std::vector<std::string>{});
        kelvane::NotificationSender::setChannel(previous);
    }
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
