// The console client ended by a signal at random moments of its start, and
// started over a database that a writer killed halfway left behind.
#include "support/ChildProcess.h"
#include "support/ConsoleClient.h"
#include "support/SignalledStart.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#if defined(TAVIRO_TYPE_PATH) && defined(HALF_SWITCHED_DB)

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using taviro::test::ChildProcess;
using taviro::test::console;
using taviro::test::finish;
using taviro::test::keptWordFiles;
using taviro::test::userRows;

// 48 starts, eight at a time on eight homes (the first start of each makes its
// files, the later ones open what the earlier left), each sent SIGTERM, SIGINT
// or SIGHUP at a random moment of its first 80 ms: every one ends by its
// own orderly end, and leaves every database readable by a read-only connection.
TEST(ConsoleStart, ASignalAtAnyMomentOfTheStartEndsInOrderAndLeavesTheStoreReadable) {
    constexpr int kLanes = 8, kRounds = 6;
    std::vector<fs::path> homes;
    for (int i = 0; i < kLanes; ++i) homes.push_back(taviro::test::freshDir("console-signal"));
    std::mt19937 random(std::random_device{}());
    // Most of a start on a quiet machine; the rest fall after it, on the ordinary end.
    std::uniform_int_distribution<int> delay(0, 80);
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::unique_ptr<ChildProcess>> children;
        std::vector<int> sent;
        for (int lane = 0; lane < kLanes; ++lane) children.push_back(console(homes[lane]));
        // Each child's moment counts from when its main runs.
        std::vector<std::chrono::steady_clock::time_point> at;
        for (int lane = 0; lane < kLanes; ++lane) {
            ASSERT_TRUE(children[lane]->started());
            ASSERT_TRUE(taviro::test::runningMain(children[lane]->pid())) << children[lane]->output();
            at.push_back(std::chrono::steady_clock::now() + std::chrono::milliseconds(delay(random)));
            sent.push_back(signals[(round * kLanes + lane) % 3]);
        }
        std::vector<int> order(kLanes);
        for (int lane = 0; lane < kLanes; ++lane) order[lane] = lane;
        std::sort(order.begin(), order.end(), [&](int a, int b) { return at[a] < at[b]; });
        for (int lane : order) {
            std::this_thread::sleep_until(at[lane]);
            children[lane]->signal(sent[lane]);
        }
        for (int lane = 0; lane < kLanes; ++lane) {
            auto& child = *children[lane];
            const int status = finish(child);
            SCOPED_TRACE("round " + std::to_string(round) + ", lane " + std::to_string(lane) + ", " +
                         strsignal(sent[lane]) + ": " + child.output());
            EXPECT_TRUE(status != -1 && WIFEXITED(status)) << taviro::test::describeStatus(status);
            EXPECT_EQ(taviro::test::unreadableDatabases(homes[lane] / "data" / "TaviroMac"), "");
        }
        children.clear();
    }
}

// A custom phrase of the user's (first on its code) in custom.db; a writer killed halfway through
// a switch to WAL mode then leaves the file with a WAL header and a hot journal.
// The next start rolls the journal back: the phrase is offered, and no read
// fails for want of a writable connection.
TEST(ConsoleStart, AHotJournalLeftBesideCustomPhrasesIsRolledBackAtTheNextStart) {
    const fs::path home = taviro::test::freshDir("console-hot-journal");
    const fs::path custom = home / "data" / "TaviroMac" / "custom.db";
    {
        auto first = console(home, {"nihao "});
        first->closeInput();
        EXPECT_TRUE(first->waitFor("你好")) << first->output();
        EXPECT_EQ(finish(*first), 0);
    }
    ASSERT_TRUE(fs::exists(custom));
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(custom.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "INSERT INTO CodeTable (Code, \"Table\", Weight) VALUES ('zzqq', '栈桥短语', 0)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    {
        ChildProcess writer(HALF_SWITCHED_DB, {custom.string()});
        ASSERT_TRUE(writer.waitFor("left", 60s)) << writer.output();
        writer.wait(60s);
    }
    ASSERT_TRUE(fs::exists(custom.string() + "-journal"));
    // As the fault leaves it: a read-only connection cannot read the file.
    ASSERT_NE(taviro::test::unreadableDatabases(custom.parent_path()), "");

    auto next = console(home, {"--trace", "zzqq"});
    next->closeInput();
    const int status = finish(*next);
    EXPECT_EQ(status, 0) << next->output();
    EXPECT_NE(next->output().find("栈桥短语"), std::string::npos) << next->output();
    EXPECT_EQ(next->output().find("readonly"), std::string::npos) << next->output();
    EXPECT_EQ(taviro::test::unreadableDatabases(custom.parent_path()), "");
}

// Words learnt while another program holds user.db's lock through the end: the
// end says why they could not be written (the lock, not another reason) and
// keeps them in a private file. The next start writes them into user.db; when
// user.db was replaced meanwhile (a clear), they are not written and the user
// is told.
TEST(ConsoleStart, WordsLearntUnderALockHeldThroughTheEndAreKeptForTheNextStart) {
    const struct {
        const char* name;
        bool replacedMeanwhile;
    } cases[] = {{"user.db left as it was", false}, {"user.db replaced meanwhile", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path home = taviro::test::freshDir("console-user-lock");
        const fs::path perUser = home / "data" / "TaviroMac";
        const fs::path user = perUser / "user.db";
        {
            auto first = console(home, {"nihao "});
            first->closeInput();
            EXPECT_TRUE(first->waitFor("你好")) << first->output();
            EXPECT_EQ(finish(*first), 0);
        }
        ASSERT_TRUE(fs::exists(user));
        ASSERT_EQ(userRows(user, "我们"), 0);
        {
            ChildProcess holder(HALF_SWITCHED_DB, {"--hold", user.string()});
            ASSERT_TRUE(holder.waitFor("held", 60s)) << holder.output();
            auto typing = console(home, {"--trace", "zhongguo ", "women "});
            typing->closeInput();
            const int status = finish(*typing);
            EXPECT_EQ(status, 0) << typing->output();
            const std::string& out = typing->output();
            const auto at = out.find("learnt words could not be written now");
            ASSERT_NE(at, std::string::npos) << out;
            const std::string line = out.substr(at, out.find('\n', at) - at);
            EXPECT_NE(line.find("in use by another program"), std::string::npos) << out;
            EXPECT_NE(line.find("kept for the next start"), std::string::npos) << out;
            EXPECT_EQ(line.find("closed"), std::string::npos) << out;
            holder.closeInput();
            holder.wait(60s);
        }
        const auto kept = keptWordFiles(perUser);
        ASSERT_EQ(kept.size(), 1u);
        struct stat st {};
        ASSERT_EQ(::lstat(kept[0].c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        if (c.replacedMeanwhile) {
            for (const char* suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(user.string() + suffix);
            auto clear = console(home, {"ni"});
            clear->closeInput();
            EXPECT_EQ(finish(*clear), 0);
            EXPECT_NE(clear->output().find("新学的词未能写入"), std::string::npos) << clear->output();
            EXPECT_EQ(userRows(user, "我们"), 0);
        } else {
            auto next = console(home, {"ni"});
            next->closeInput();
            EXPECT_EQ(finish(*next), 0);
            EXPECT_EQ(next->output().find("未能"), std::string::npos) << next->output();
            EXPECT_EQ(userRows(user, "我们"), 1) << next->output();
            EXPECT_EQ(userRows(user, "中国"), 1) << next->output();
        }
        EXPECT_TRUE(keptWordFiles(perUser).empty());
    }
}

} // namespace

#endif
