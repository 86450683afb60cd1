// TaviroMac2 ended by SIGTERM, SIGINT or SIGHUP at random moments of real
// starts beside a private ibus-daemon: eight at a time, each on a per-user
// folder of its own (the first start of each makes its files; the later ones
// open what the earlier left). Some of the eight meet the daemon's engine name
// already taken and take the failed start's way out.
#include "e2e/PrivateIBus.h"
#include "support/ChildProcess.h"
#include "support/SignalledStart.h"
#include "Platform/Foundation/Paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sqlite3.h>

namespace {

using namespace taviro::e2e;

class SignalledStart : public PrivateIBusTest {
protected:
    void SetUp() override {
        for (const char* p : {"ibus-daemon", "dbus-daemon"})
            if (!onPath(p)) GTEST_SKIP() << p << " is not installed (scripts/install-deps.sh installs it)";
        for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "IBUS_ADDRESS"}) ::unsetenv(v);
        ASSERT_TRUE(startBusAndComponent("e2e-signalled-start")) << "dbus-daemon did not start";
        ASSERT_TRUE(startDaemon(false)) << "ibus-daemon did not start";
    }
    void TearDown() override {
        daemon_.stop();
        bus_.stop();
        ::unsetenv("IBUS_ADDRESS");
    }
};

// Every start ends by its own orderly end, never by the signal's default
// action, and leaves every database readable by a read-only connection.
TEST_F(SignalledStart, ASignalAtAnyMomentOfTheStartEndsInOrderAndLeavesTheStoreReadable) {
    constexpr int kLanes = 8, kRounds = 6;
    std::vector<fs::path> homes;
    for (int i = 0; i < kLanes; ++i) {
        homes.push_back(dir_ / ("home" + std::to_string(i)));
        fs::create_directories(homes.back());
    }
    std::mt19937 random(std::random_device{}());
    // Most of a start on a quiet machine; the rest fall after it, on the ordinary end.
    std::uniform_int_distribution<int> delay(0, 200);
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    for (int round = 0; round < kRounds; ++round) {
        std::vector<Child> engines(kLanes);
        std::vector<Clock::time_point> at(kLanes);
        std::vector<int> sent(kLanes);
        for (int lane = 0; lane < kLanes; ++lane) {
            const std::string home = homes[lane].string();
            engines[lane] = Child({"/usr/bin/env", "HOME=" + home, "XDG_DATA_HOME=" + home + "/data",
                                   "XDG_CONFIG_HOME=" + home + "/config", "XDG_CACHE_HOME=" + home + "/cache",
                                   std::string(TAVIRO_BIN_DIR) + "/TaviroMac2"},
                                  (homes[lane] / "engine.out").string(), (homes[lane] / "engine.log").string());
        }
        for (int lane = 0; lane < kLanes; ++lane) {
            ASSERT_GT(engines[lane].pid(), 0);
            // One that ended before its main was seen took the failed start's way out on its own.
            const bool running = taviro::test::runningMain(engines[lane].pid());
            at[lane] = Clock::now() + std::chrono::milliseconds(delay(random));
            sent[lane] = running ? signals[(round * kLanes + lane) % 3] : 0;
        }
        std::vector<int> order(kLanes);
        for (int lane = 0; lane < kLanes; ++lane) order[lane] = lane;
        std::sort(order.begin(), order.end(), [&](int a, int b) { return at[a] < at[b]; });
        for (int lane : order) {
            if (!sent[lane]) continue;
            std::this_thread::sleep_until(at[lane]);
            engines[lane].kill(sent[lane]);
        }
        for (int lane = 0; lane < kLanes; ++lane) {
            const bool ended = engines[lane].waitExit(120s);
            std::ifstream logFile(homes[lane] / "engine.log");
            std::stringstream log;
            log << logFile.rdbuf();
            SCOPED_TRACE("round " + std::to_string(round) + ", lane " + std::to_string(lane) + ", " +
                         (sent[lane] ? strsignal(sent[lane]) : "no signal") + ":\n" + log.str());
            ASSERT_TRUE(ended) << "the engine did not end";
            const int status = engines[lane].status().value_or(-1);
            EXPECT_TRUE(WIFEXITED(status)) << taviro::test::describeStatus(status);
            EXPECT_EQ(taviro::test::unreadableDatabases(homes[lane] / "data" / "TaviroMac"), "");
        }
    }
}

// A signal that came before TaviroMac2's own code could take it (its starter
// blocked it and left it pending across exec) ends it in order, as one during
// its start does, whichever of the three it is.
TEST_F(SignalledStart, ASignalPendingWhenTheProgramStartsEndsItInOrder) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        const fs::path home = dir_ / ("pending-" + std::to_string(sig));
        fs::create_directories(home);
        const std::vector<std::string> env = {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
                                              "XDG_CONFIG_HOME=" + (home / "config").string(),
                                              "XDG_CACHE_HOME=" + (home / "cache").string()};
        // This process's environment with the home of its own.
        std::vector<std::string> entries(env);
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (name != "HOME" && name.rfind("XDG_", 0) != 0) entries.push_back(entry);
            else if (name == "XDG_RUNTIME_DIR") entries.push_back(entry);
        }
        std::vector<char*> envp;
        for (auto& e : entries) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string program = std::string(TAVIRO_BIN_DIR) + "/TaviroMac2";
        const std::string log = (home / "engine.log").string();
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Only what may run between fork and exec.
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd >= 0) ::dup2(fd, 2);
            sigset_t blocked;
            sigemptyset(&blocked);
            sigaddset(&blocked, sig);
            ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
            ::raise(sig);
            char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
            ::execve(program.c_str(), argv, envp.data());
            ::_exit(127);
        }
        ASSERT_GT(pid, 0);
        int status = -1;
        for (const auto until = Clock::now() + 120s; Clock::now() < until;) {
            if (::waitpid(pid, &status, WNOHANG) == pid) break;
            status = -1;
            std::this_thread::sleep_for(10ms);
        }
        if (status == -1) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        std::ifstream logFile(log);
        std::stringstream text;
        text << logFile.rdbuf();
        EXPECT_TRUE(status != -1 && WIFEXITED(status)) << taviro::test::describeStatus(status) << "\n" << text.str();
        EXPECT_EQ(taviro::test::unreadableDatabases(home / "data" / "TaviroMac"), "");
    }
}

#if defined(HALF_SWITCHED_DB) && defined(TAVIRO_TYPE_PATH)

using KeptWords = HeadlessEndToEnd;

// A word learnt while another program holds user.db's lock, then SIGTERM (a
// logout): the engine keeps the word in a private file and says so; the next
// start (here the console client, on the same per-user folder) writes it into
// user.db once the lock is gone.
TEST_F(KeptWords, AWordLearntUnderALockHeldThroughASigtermIsWrittenByTheNextStart) {
    ASSERT_TRUE(typeNihao()) << "the engine never came up; daemon log:\n" << daemonLog();
    ASSERT_TRUE(waitFor("COMMIT 你好"));
    const pid_t pid = enginePid();
    ASSERT_GT(pid, 0);
    const fs::path perUser = plat::Paths::perUserFolder();
    const fs::path user = perUser / "user.db";
    ASSERT_TRUE(fs::exists(user));
    auto rows = [&](const char* word) {
        sqlite3* db = nullptr;
        int n = -1;
        if (sqlite3_open_v2(user.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT count(*) FROM Quanpin WHERE Word = ?", -1, &st, nullptr) == SQLITE_OK) {
                sqlite3_bind_text(st, 1, word, -1, SQLITE_TRANSIENT);
                if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int(st, 0);
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return n;
    };
    // The first word's learning is written (the table is made) before the lock is taken.
    for (const auto until = Clock::now() + 60s; rows("你好") < 1 && Clock::now() < until;)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(rows("你好"), 1) << daemonLog();
    ASSERT_EQ(rows("我们"), 0);
    const std::size_t logBefore = daemonLog().size();
    {
        taviro::test::ChildProcess holder(HALF_SWITCHED_DB, {"--hold", user.string()});
        ASSERT_TRUE(holder.waitFor("held", 60s)) << holder.output();
        ASSERT_TRUE(keys({{"w", 17}, {"o", 24}, {"m", 50}, {"e", 18}, {"n", 49}, {"space", 57}}));
        ASSERT_TRUE(waitFor("COMMIT 我们"));
        ASSERT_TRUE(taviro::test::textAppears([this] { return daemonLog(); }, "learnt words wait", 60s, logBefore))
            << daemonLog().substr(logBefore);
        ::kill(pid, SIGTERM);
        ASSERT_TRUE(taviro::test::textAppears([this] { return daemonLog(); }, "for the next start", 60s, logBefore))
            << daemonLog().substr(logBefore);
        holder.closeInput();
        holder.wait(60s);
    }
    bool kept = false;
    for (const auto& entry : fs::directory_iterator(perUser))
        kept = kept || entry.path().filename().string().rfind(".pending-words-", 0) == 0;
    EXPECT_TRUE(kept);
    EXPECT_EQ(daemonLog().find("NOT saved", logBefore), std::string::npos) << daemonLog().substr(logBefore);

    taviro::test::ChildProcess next(TAVIRO_TYPE_PATH, {"ni"});
    next.closeInput();
    next.waitFor("\x01 no such output", 60s);
    EXPECT_EQ(next.wait(60s), 0) << next.output();
    EXPECT_EQ(rows("我们"), 1);
    for (const auto& entry : fs::directory_iterator(perUser))
        EXPECT_NE(entry.path().filename().string().rfind(".pending-words-", 0), 0u) << entry.path();
}

#endif

} // namespace
