// TaviroMac2 ended by SIGTERM (logout, a service manager) while a settings change
// it made waits for the lock that another program holds.
#include "Platform/Foundation/FileLock.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Plist.h"
#include "e2e/PrivateIBus.h"
#include "support/BlockedLock.h"
#include "support/SessionEnd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sqlite3.h>
#include <filesystem>
#include <string>
#include <thread>

#ifdef LOCK_HOLDER

namespace {

using namespace taviro::e2e;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<bool> storedS2T() {
    auto file = plat::readPlistFile(plat::Paths::perUserFolder() / "config.plist", plat::PlistValue::Type::Dictionary);
    const plat::PlistValue* value = file ? file->find("S2T") : nullptr;
    return value ? value->getBool() : std::nullopt;
}

bool processGone(pid_t pid, Clock::duration timeout) {
    const auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
        if (!fs::exists("/proc/" + std::to_string(pid))) return true;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // A zombie has ended: its parent has not collected it yet.
        if (const auto close = line.rfind(')'); close != std::string::npos && line.size() > close + 2 &&
                                                line[close + 2] == 'Z')
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// ";f" switches traditional output; the save meets the held lock and is left to
// its retries. SIGTERM then ends the engine: its stop makes one last write that
// waits a bounded time. A lock let go meanwhile gets the change written for the
// next start; one held past that ends the engine promptly, saying what was lost.
class EngineStop : public HeadlessEndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(EngineStop, SigtermWritesAChangeWaitingForTheLockOrSaysItIsLost) {
    const bool released = GetParam();
    {
        ASSERT_TRUE(typeNihao()) << "the engine never came up; daemon log:\n" << daemonLog();
        ASSERT_TRUE(waitFor("COMMIT 你好"));
        const pid_t pid = enginePid();
        ASSERT_GT(pid, 0);
        const bool before = storedS2T().value_or(false);

        taviro::test::BlockedLock blocked(plat::configLockPath(plat::Paths::perUserFolder()),
                                          taviro::test::LockBlock::otherProcess, LOCK_HOLDER);
        ASSERT_TRUE(blocked.ready());
        const std::size_t logBefore = daemonLog().size();
        ASSERT_TRUE(keys({{"semicolon", 39}, {"f", 33}}));
        ASSERT_TRUE(taviro::test::textAppears([this] { return daemonLog(); }, "(retrying)", 60s, logBefore))
            << "the switch was never saved; daemon log:\n" << daemonLog();
        EXPECT_EQ(storedS2T().value_or(false), before);

        ::kill(pid, SIGTERM);
        if (released) {
            std::this_thread::sleep_for(300ms);
            blocked.release();
        }
        EXPECT_TRUE(processGone(pid, 60s)) << "the engine did not end";
        blocked.release();
        const std::string log = daemonLog().substr(logBefore);
        if (released) {
            EXPECT_EQ(storedS2T(), !before) << log;
            EXPECT_EQ(log.find("NOT saved"), std::string::npos) << log;
        } else {
            EXPECT_EQ(storedS2T().value_or(false), before) << log;
            EXPECT_NE(log.find("NOT saved"), std::string::npos) << log;
            // This bus has no notification service: the engine tried, and says so.
            EXPECT_NE(log.find("no notice could be shown"), std::string::npos) << log;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lock, EngineStop, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("LetGoDuringTheStop") : std::string("HeldPastTheStop");
                         });

// Another process asks the engine to clear the user dictionary just before a logout's
// SIGTERM: the engine carries the clear out before it ends (the old user.db is gone),
// or says in its log that it did not. Nothing it runs at the end throws.
class EngineStopAfterAClear : public HeadlessEndToEnd {};

// How many rows of the user dictionary at `path` hold `word`; -1 when it cannot be read.
int rowsOf(const fs::path& path, const std::string& word) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return -1;
    }
    sqlite3_busy_timeout(db, 5000);
    std::vector<std::string> tables;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table'", -1, &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    int rows = 0;
    for (const auto& table : tables) {
        std::string quoted = "\"";
        for (char c : table) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        quoted += "\"";
        if (sqlite3_prepare_v2(db, ("SELECT count(*) FROM " + quoted + " WHERE Word = ?").c_str(), -1, &st, nullptr) ==
            SQLITE_OK) {
            sqlite3_bind_text(st, 1, word.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(st) == SQLITE_ROW) rows += sqlite3_column_int(st, 0);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return rows;
}

TEST_F(EngineStopAfterAClear, AClearSentJustBeforeSigtermIsCarriedOutOrLogged) {
    ASSERT_TRUE(typeNihao()) << "the engine never came up; daemon log:\n" << daemonLog();
    ASSERT_TRUE(waitFor("COMMIT 你好"));
    const pid_t pid = enginePid();
    ASSERT_GT(pid, 0);
    const fs::path userDb = plat::Paths::perUserFolder() / "user.db";
    // The word is learnt first.
    const auto until = Clock::now() + 30s;
    while (rowsOf(userDb, "你好") < 1 && Clock::now() < until) std::this_thread::sleep_for(20ms);
    ASSERT_GE(rowsOf(userDb, "你好"), 1) << daemonLog();
    const std::size_t logBefore = daemonLog().size();

    Child sender({std::string(TAVIRO_BIN_DIR) + "/taviro-e2e-send", "resetUserDict"}, "",
                 (dir_ / "sender.err").string());
    ASSERT_TRUE(sender.waitForLine([](const std::string& l) { return l == "SENT"; }, 30s));
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(processGone(pid, 30s)) << "the engine did not end";
    const std::string log = daemonLog().substr(logBefore);
    const bool cleared = !fs::exists(userDb) || rowsOf(userDb, "你好") == 0;
    EXPECT_TRUE(cleared || log.find("NOT carried out: resetUserDict") != std::string::npos) << log;
    EXPECT_EQ(log.find("threw"), std::string::npos) << log;
}

// The end of the desktop session as the engine meets it: a signal, the session bus
// going away under it (the IBus daemon may go with it), or its X display going away.
// Status 0, but 1 when the display goes (Qt itself ends the process then). The
// engine runs as this test's child (registered with the daemon by itself), so
// that its exit status is seen. A switch waits for the lock another program
// holds; the lock is let go during the stop, and the stop's last write gets the
// switch into config.plist.
using taviro::test::SessionEnd;

class EngineSessionEnd : public HeadlessEndToEnd, public ::testing::WithParamInterface<SessionEnd> {
protected:
    void SetUp() override {
        for (const char* p : {"ibus-daemon", "dbus-daemon"})
            if (!onPath(p)) GTEST_SKIP() << p << " is not installed (scripts/install-deps.sh installs it)";
        for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "IBUS_ADDRESS"}) ::unsetenv(v);
        ASSERT_TRUE(startBusAndComponent("e2e-session-end")) << "dbus-daemon did not start";
        // Only the engine started here serves the name.
        fs::remove(dir_ / "component" / "taviromac2.xml");
        ASSERT_TRUE(startDaemon(true)) << "ibus-daemon did not start";
        if (GetParam() == SessionEnd::displayGone) {
            // The engine on an X display of its own.
            if (!onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
            ASSERT_TRUE(startXvfb(xvfb_)) << "Xvfb did not start";
        }
        engineLog_ = dir_ / "engine.log";
        ASSERT_TRUE(startOwnEngine(engine_, client_, engineLog_)) << "the engine never served a context; its log:\n"
                                                         << engineLog();
    }
    void TearDown() override {
        client_.stop();
        engine_.stop();
        xvfb_.stop();
        ::unsetenv("DISPLAY");
        HeadlessEndToEnd::TearDown();
    }
    std::string engineLog() const {
        std::ifstream f(engineLog_);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    fs::path engineLog_;
    Child engine_, xvfb_;
};

TEST_P(EngineSessionEnd, TheStopWritesTheSwitchAndTheEndIsClean) {
    if (GetParam() == SessionEnd::displayGone) {
        // Candidates are in the engine's own window there, not in the client.
        ASSERT_TRUE(taviro::test::textAppears([this] { return engineLog(); }, "ready for keys", 90s)) << engineLog();
    } else {
        ASSERT_TRUE(typeNihao()) << "no candidates; engine log:\n" << engineLog();
        ASSERT_TRUE(waitFor("COMMIT 你好"));
    }
    const bool before = storedS2T().value_or(false);

    taviro::test::BlockedLock blocked(plat::configLockPath(plat::Paths::perUserFolder()),
                                      taviro::test::LockBlock::otherProcess, LOCK_HOLDER);
    ASSERT_TRUE(blocked.ready());
    ASSERT_TRUE(keys({{"semicolon", 39}, {"f", 33}}));
    ASSERT_TRUE(taviro::test::textAppears([this] { return engineLog(); }, "(retrying)")) << "the switch was never saved:\n"
                                                                        << engineLog();

    switch (GetParam()) {
    case SessionEnd::sigterm: engine_.kill(SIGTERM); break;
    case SessionEnd::sigint: engine_.kill(SIGINT); break;
    case SessionEnd::sighup: engine_.kill(SIGHUP); break;
    case SessionEnd::busGone: bus_.stop(); break;
    case SessionEnd::displayGone: xvfb_.stop(); break;
    }
    std::this_thread::sleep_for(300ms);
    blocked.release();
    ASSERT_TRUE(engine_.waitExit(60s)) << "the engine did not end:\n" << engineLog();
    const std::string log = engineLog();
    ASSERT_TRUE(engine_.status().has_value());
    // Qt itself ends the process when its display goes, with status 1.
    const int expected = GetParam() == SessionEnd::displayGone ? 1 : 0;
    EXPECT_TRUE(WIFEXITED(*engine_.status()) && WEXITSTATUS(*engine_.status()) == expected)
        << "wait status " << *engine_.status() << "\n" << log;
    EXPECT_EQ(log.find("terminate called"), std::string::npos) << log;
#ifdef TAVIRO_TYPE_PATH
    // On a machine slow enough that the lock came back only after the end's
    // bounded wait, the switch is kept, and the next start writes it.
    if (log.find("NOT saved") != std::string::npos) {
        EXPECT_NE(log.find("kept for the next start: S2T"), std::string::npos) << log;
        const auto next = runProgram({TAVIRO_TYPE_PATH, "ni"}, (dir_ / "next.err").string(), 60s);
        ASSERT_TRUE(next.has_value()) << log;
    }
#else
    EXPECT_EQ(log.find("NOT saved"), std::string::npos) << log;
#endif
    // The daemon goes with the bus, so the stop comes from whichever of the two
    // connections is found closed first.
    if (GetParam() == SessionEnd::busGone) {
        EXPECT_TRUE(log.find("the session bus is gone") != std::string::npos ||
                    log.find("ibus: the bus went away") != std::string::npos)
            << log;
    }
    // The next start reads the switch.
    EXPECT_EQ(storedS2T(), !before) << log;
}

INSTANTIATE_TEST_SUITE_P(Ends, EngineSessionEnd, ::testing::ValuesIn(taviro::test::kSessionEnds),
                         [](const auto& info) { return taviro::test::sessionEndName(info.param); });

// Typing statistics are kept in memory and added to keys.db at a focus change:
// what was typed since the last one is added when the engine ends, however it
// ends, before its store closes.
class EngineEndStatistics : public EngineSessionEnd {
protected:
    void SetUp() override {
        const fs::path perUser = plat::Paths::perUserFolder();
        fs::create_directories(perUser);
        auto config = plat::readPlistFile(perUser / "config.plist").value_or(plat::PlistValue::dictionary());
        if (!config.isDictionary()) config = plat::PlistValue::dictionary();
        config.mutableDictionary()["KeyLogger"] = plat::PlistValue(true);
        ASSERT_TRUE(plat::writePlistFile(perUser / "config.plist", config));
        EngineSessionEnd::SetUp();
    }
};

// The sum of a table of keys.db; -1 when it cannot be read.
long long countsIn(const std::string& table) {
    sqlite3* db = nullptr;
    const fs::path file = plat::Paths::perUserFolder() / "keys.db";
    long long total = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, ("SELECT coalesce(sum(count), 0) FROM \"" + table + "\"").c_str(), -1, &st,
                               nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            total = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return total;
}

TEST_P(EngineEndStatistics, WhatWasTypedSinceTheLastFocusChangeIsCounted) {
    // What earlier engines of this test program counted.
    const long long chars = std::max(0LL, countsIn("Char")), keysBefore = std::max(0LL, countsIn("Key"));
    if (GetParam() == SessionEnd::displayGone) {
        // Candidates are in the engine's own window there: the word is typed once the engine is ready.
        ASSERT_TRUE(taviro::test::textAppears([this] { return engineLog(); }, "ready for keys", 90s)) << engineLog();
        ASSERT_TRUE(keys({{"n", 49}, {"i", 23}, {"h", 35}, {"a", 30}, {"o", 24}, {"space", 57}}));
    } else {
        ASSERT_TRUE(typeNihao()) << "no candidates; engine log:\n" << engineLog();
    }
    ASSERT_TRUE(waitFor("COMMIT 你好")) << engineLog();
    switch (GetParam()) {
    case SessionEnd::busGone: bus_.stop(); break;
    case SessionEnd::displayGone: xvfb_.stop(); break;
    default: engine_.kill(SIGTERM); break;
    }
    ASSERT_TRUE(engine_.waitExit(30s)) << "the engine did not end:\n" << engineLog();
    EXPECT_TRUE(WIFEXITED(*engine_.status())) << "wait status " << *engine_.status() << "\n" << engineLog();
    // The client never left its field: nothing was added before the end.
    EXPECT_EQ(countsIn("Char") - chars, 2) << engineLog();
    EXPECT_GE(countsIn("Key") - keysBefore, 6) << engineLog();
}

INSTANTIATE_TEST_SUITE_P(Ends, EngineEndStatistics,
                         ::testing::Values(SessionEnd::sigterm, SessionEnd::busGone, SessionEnd::displayGone),
                         [](const auto& info) { return taviro::test::sessionEndName(info.param); });

// TaviroMac2 started by hand where no IBus daemon answers: it says so and ends
// with status 1, never by a signal, however far its start-up (the SunPinyin
// model, the store, the tables) had come on its workers. Six start at once in
// one account; SunPinyin's user dictionary is left whole or not at all.
TEST(EngineFailedStart, EndsWithItsStatusAndNeverUnderItsStartUp) {
    const fs::path dir = taviro::test::freshDir("failed-start");
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(v);
    ::setenv("IBUS_ADDRESS", ("unix:path=" + (dir / "no-daemon").string()).c_str(), 1);
    constexpr int kStarts = 30, kAtOnce = 6;
    struct Run {
        Child child;
        fs::path log;
        Clock::time_point started;
    };
    std::vector<Run> running;
    int started = 0, ended = 0;
    while (ended < kStarts) {
        while (running.size() < kAtOnce && started < kStarts) {
            const fs::path log = dir / ("engine-" + std::to_string(started++) + ".log");
            running.push_back({Child({std::string(TAVIRO_BIN_DIR) + "/TaviroMac2"}, (dir / "out.log").string(),
                                     log.string()),
                               log, Clock::now()});
        }
        for (auto it = running.begin(); it != running.end();) {
            if (!it->child.waitExit(0s)) {
                ASSERT_LT(Clock::now() - it->started, 90s) << "a start did not end: " << it->log;
                ++it;
                continue;
            }
            std::ifstream in(it->log);
            std::stringstream text;
            text << in.rdbuf();
            const int status = it->child.status().value_or(-1);
            EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status) << ":\n" << text.str();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status << ":\n" << text.str();
            EXPECT_NE(text.str().find("no IBus daemon to connect to"), std::string::npos) << text.str();
            ++ended;
            it = running.erase(it);
        }
        std::this_thread::sleep_for(5ms);
    }
    ::unsetenv("IBUS_ADDRESS");

    // Empty until the engine learns a sentence; never a dictionary made in part.
    const fs::path dict = plat::Paths::perUserFolder() / "sunpinyin" / "userdict";
    std::error_code ec;
    if (!fs::exists(dict, ec) || fs::file_size(dict, ec) == 0) return;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(dict.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    int parts = 0;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master WHERE name IN ('dict', 'index_0')", -1, &st,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        parts = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    EXPECT_EQ(parts, 2) << "SunPinyin's user dictionary was left in part";
}

#ifdef TAVIRO_TYPE_PATH
// A logout's order: the session bus goes first (so no desktop notice can be shown),
// and another program holds the settings lock past the stop's last write. The
// switch is kept for the next start, and the next start of a program of ours (the
// console client here) writes it into config.plist and types with it.
class EngineSessionEndLockHeld : public EngineSessionEnd {};

TEST_P(EngineSessionEndLockHeld, ASwitchTheStopCouldNotWriteIsWrittenByTheNextStart) {
    ASSERT_TRUE(typeNihao()) << "no candidates; engine log:\n" << engineLog();
    ASSERT_TRUE(waitFor("COMMIT 你好"));
    ASSERT_FALSE(storedS2T().value_or(false));
    {
        taviro::test::BlockedLock blocked(plat::configLockPath(plat::Paths::perUserFolder()),
                                          taviro::test::LockBlock::otherProcess, LOCK_HOLDER);
        ASSERT_TRUE(blocked.ready());
        ASSERT_TRUE(keys({{"semicolon", 39}, {"f", 33}}));
        ASSERT_TRUE(taviro::test::textAppears([this] { return engineLog(); }, "(retrying)")) << engineLog();
        switch (GetParam()) {
        case SessionEnd::busGone: bus_.stop(); break;
        default: engine_.kill(SIGTERM); break;
        }
        ASSERT_TRUE(engine_.waitExit(30s)) << "the engine did not end:\n" << engineLog();
    }
    const std::string log = engineLog();
    EXPECT_NE(log.find("kept for the next start: S2T"), std::string::npos) << log;
    EXPECT_EQ(log.find("terminate called"), std::string::npos) << log;
    EXPECT_FALSE(storedS2T().value_or(false)) << log;

    Child next({TAVIRO_TYPE_PATH, "zhongguo "}, "", (dir_ / "next.err").string());
    const auto line = next.waitForLine([](const std::string& l) { return !l.empty(); }, 60s);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, "中國");
    EXPECT_EQ(storedS2T(), true);
    EXPECT_FALSE(fs::exists(fs::symlink_status(plat::Paths::perUserFolder() / ".pending-settings.plist")));
}

INSTANTIATE_TEST_SUITE_P(Ends, EngineSessionEndLockHeld, ::testing::Values(SessionEnd::busGone, SessionEnd::sigterm),
                         [](const auto& info) { return taviro::test::sessionEndName(info.param); });
#endif

} // namespace

#endif
