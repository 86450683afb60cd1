// Learnt words that waited for user.db (another program held its lock), across
// real processes: the console client that keeps and takes them, one killed
// after taking them, two taking them at once, and Kelvane emptying the user
// dictionary or importing one while they wait.
#include "support/ChildProcess.h"
#include "support/ConsoleClient.h"
#include "support/TestHome.h"

#include "Settings/ConfigManager.h"
#include "Settings/Pages/TabThreeController.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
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
using taviro::test::userRowsOf;

// A profile whose user.db has its full-pinyin table (你好 learnt).
struct Profile {
    fs::path home = taviro::test::freshDir("kept-words");
    fs::path perUser = home / "data" / "TaviroMac";
    fs::path user = perUser / "user.db";

    Profile() {
        auto first = console(home, {"nihao "});
        first->closeInput();
        EXPECT_TRUE(first->waitFor("你好")) << first->output();
        EXPECT_EQ(finish(*first), 0);
    }

    // Another program holding user.db's write lock until release().
    struct Holder {
        std::unique_ptr<ChildProcess> child;
        explicit Holder(const fs::path& user)
            : child(std::make_unique<ChildProcess>(HALF_SWITCHED_DB, std::vector<std::string>{"--hold", user.string()})) {
            EXPECT_TRUE(child->waitFor("held", 60s)) << child->output();
        }
        void release() {
            if (!child) return;
            child->closeInput();
            child->wait(60s);
            child.reset();
        }
        ~Holder() { release(); }
    };

    // Types the scripts while user.db is locked through the end: they are kept in a file.
    fs::path keepWords(const std::vector<std::string>& scripts) {
        Holder holder(user);
        auto typing = console(home, scripts);
        typing->closeInput();
        EXPECT_EQ(finish(*typing), 0) << typing->output();
        EXPECT_NE(typing->output().find("kept for the next start"), std::string::npos) << typing->output();
        const auto kept = keptWordFiles(perUser);
        EXPECT_EQ(kept.size(), 1u);
        return kept.empty() ? fs::path() : kept[0];
    }

    // Kelvane's 清空用户词库, confirmed.
    void emptyInKelvane() const {
        kelvane::ConfigManager config(perUser);
        kelvane::TabThreeController tab(config);
        tab.perUserFolder = perUser;
        EXPECT_EQ(tab.cleanUserDictionary(true), "");
    }

    // Kelvane's import of the user dictionary `chosen`.
    void importInKelvane(const fs::path& chosen) const {
        kelvane::ConfigManager config(perUser);
        kelvane::TabThreeController tab(config);
        tab.perUserFolder = perUser;
        const auto result = tab.importUserDictionary([&] { return std::optional<fs::path>(chosen); });
        EXPECT_TRUE(result.ok) << result.error;
    }

    // A user dictionary from elsewhere, holding 世界 (shijie) where this one holds 你好.
    fs::path otherDictionary() const {
        const fs::path other = home / "other-user.db";
        fs::copy_file(user, other);
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(other.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "UPDATE Quanpin SET Word = '世界', Py = 'shijie' WHERE Word = '你好'", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        EXPECT_EQ(userRows(other, "世界"), 1);
        return other;
    }
};

// Whether another process holds the file's lock, or took it from its name.
bool claimed(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

// A pid no process has now: a child's, after it ended.
pid_t endedPid() {
    ChildProcess gone("/bin/true", {});
    const pid_t pid = gone.pid();
    gone.wait(60s);
    return pid;
}

// A kept file is written once into user.db by a later start, whatever became of
// an earlier start that took it: none, killed (SIGKILL) after it took the file
// while user.db was still locked, a start of the last version that took it by a
// rename and ended before writing it, or two starts taking it at once.
TEST(KeptWords, AKeptFileIsWrittenOnceWhateverBecameOfTheStartThatTookIt) {
    enum class Taker { none, killedAfterTaking, lastVersionEnded, twoAtOnce };
    const struct {
        const char* name;
        Taker taker;
    } cases[] = {
        {"taken by the next start", Taker::none},
        {"its taker killed while user.db was locked", Taker::killedAfterTaking},
        {"left taken by the last version's start", Taker::lastVersionEnded},
        {"two starts take it at once", Taker::twoAtOnce},
    };
    std::vector<double> onceWeights;  // as the plain case writes them
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Profile p;
        const fs::path kept = p.keepWords({"zhongguo ", "women "});
        ASSERT_FALSE(kept.empty());
        ASSERT_EQ(userRows(p.user, "我们"), 0);
        if (c.taker == Taker::killedAfterTaking) {
            Profile::Holder holder(p.user);
            auto taker = console(p.home);
            bool took = false;
            for (const auto until = std::chrono::steady_clock::now() + 60s;
                 !(took = claimed(kept)) && std::chrono::steady_clock::now() < until;)
                std::this_thread::sleep_for(5ms);
            ASSERT_TRUE(took) << taker->output();
            taker->killNow();
            EXPECT_NE(taker->wait(60s), -1);
        } else if (c.taker == Taker::lastVersionEnded) {
            fs::rename(kept, kept.string() + ".taken-" + std::to_string(endedPid()));
        }
        if (c.taker == Taker::twoAtOnce) {
            auto a = console(p.home, {"ni"});
            auto b = console(p.home, {"ni"});
            a->closeInput();
            b->closeInput();
            EXPECT_EQ(finish(*a), 0) << a->output();
            EXPECT_EQ(finish(*b), 0) << b->output();
        } else {
            auto next = console(p.home, {"ni"});
            next->closeInput();
            EXPECT_EQ(finish(*next), 0) << next->output();
            EXPECT_EQ(next->output().find("未能"), std::string::npos) << next->output();
        }
        EXPECT_EQ(userRows(p.user, "中国"), 1);
        EXPECT_EQ(userRows(p.user, "我们"), 1);
        const std::vector<double> weights{userRowsOf(p.user, "中国", "total(Weight)"),
                                          userRowsOf(p.user, "我们", "total(Weight)")};
        if (onceWeights.empty()) onceWeights = weights;
        EXPECT_EQ(weights, onceWeights);
        EXPECT_TRUE(keptWordFiles(p.perUser).empty());
    }
}

// What stands at a kept-words name and cannot be used (a damaged file, a link, a
// FIFO, a folder, another account's file) is set aside under a new name and
// told once: the start that finds it says so, the next one finds nothing.
TEST(KeptWords, AKeptFileThatCannotBeUsedIsSetAsideAndToldOnce) {
    const struct {
        const char* name;
        const char* tag;  // of the name it is set aside under
        std::function<bool(const fs::path& at, const fs::path& home)> make;
    } cases[] = {
        {"damaged", "damaged",
         [](const fs::path& at, const fs::path&) {
             std::ofstream(at) << "<plist><dict><key>words</key>";
             return true;
         }},
        {"a link", "unusable",
         [](const fs::path& at, const fs::path& home) {
             std::ofstream(home / "elsewhere.plist") << "x";
             fs::create_symlink(home / "elsewhere.plist", at);
             return true;
         }},
        {"a FIFO", "unusable", [](const fs::path& at, const fs::path&) { return ::mkfifo(at.c_str(), 0600) == 0; }},
        {"a folder", "unusable", [](const fs::path& at, const fs::path&) { return fs::create_directory(at); }},
        {"another account's file", "unusable",
         [](const fs::path& at, const fs::path&) {
             std::ofstream(at) << "x";
             return ::chown(at.c_str(), 65534, 65534) == 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Profile p;
        const std::string name = ".pending-words-1-1700000000000.plist";
        const fs::path at = p.perUser / name;
        if (!c.make(at, p.home)) {
            std::printf("skipped: %s cannot be made here\n", c.name);
            continue;
        }
        auto next = console(p.home, {"ni"});
        next->closeInput();
        EXPECT_EQ(finish(*next), 0) << next->output();
        EXPECT_NE(next->output().find("新学的词未能写入"), std::string::npos) << next->output();
        EXPECT_NE(next->output().find(name), std::string::npos) << next->output();
        EXPECT_FALSE(fs::exists(fs::symlink_status(at))) << "still at its name";
        bool aside = false;
        for (const auto& entry : fs::directory_iterator(p.perUser))
            aside = aside || entry.path().filename().string().rfind(name + "." + c.tag + "-", 0) == 0;
        EXPECT_TRUE(aside) << "not set aside as " << c.tag;
        auto again = console(p.home, {"ni"});
        again->closeInput();
        EXPECT_EQ(finish(*again), 0) << again->output();
        EXPECT_EQ(again->output().find("新学的词未能写入"), std::string::npos) << again->output();
    }
}

// Kelvane replaces the user dictionary while a learnt word waits for user.db's
// lock, in the program's memory or in a kept file. Emptied: the word never lands
// in the emptied dictionary. Imported: the word lands in the imported one,
// beside its words. A word learnt after the replacement is kept either way.
TEST(KeptWords, AWordLearntBeforeKelvaneReplacesTheDictionaryLandsInAnImportNeverInAnEmptiedOne) {
    enum class Waits { inMemoryTillTheLockFrees, inMemoryTillTheEnd, inAKeptFile };
    enum class Replaced { emptied, imported };
    const struct {
        const char* name;
        Waits waits;
        Replaced replaced;
    } cases[] = {
        {"emptied while the word waits in memory", Waits::inMemoryTillTheLockFrees, Replaced::emptied},
        {"emptied while the word waits in memory, the new file locked through the end", Waits::inMemoryTillTheEnd,
         Replaced::emptied},
        {"emptied while the word waits in a kept file", Waits::inAKeptFile, Replaced::emptied},
        {"imported while the word waits in memory", Waits::inMemoryTillTheLockFrees, Replaced::imported},
        {"imported while the word waits in memory, the new file locked through the end", Waits::inMemoryTillTheEnd,
         Replaced::imported},
        {"imported while the word waits in a kept file", Waits::inAKeptFile, Replaced::imported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Profile p;
        const bool imported = c.replaced == Replaced::imported;
        const fs::path other = p.otherDictionary();
        auto replace = [&] {
            if (imported)
                p.importInKelvane(other);
            else
                p.emptyInKelvane();
        };
        if (c.waits == Waits::inAKeptFile) {
            p.keepWords({"women "});
            replace();
            auto next = console(p.home, {"zhongguo "});
            next->closeInput();
            EXPECT_EQ(finish(*next), 0) << next->output();
            EXPECT_EQ(next->output().find("新学的词未能写入") != std::string::npos, !imported) << next->output();
        } else {
            Profile::Holder holder(p.user);
            auto typing = console(p.home);
            typing->send("women ");
            ASSERT_TRUE(typing->waitFor("learnt words wait", 60s)) << typing->output();
            replace();
            // The new file is free or, below, locked before the old one is let go:
            // the program finds it locked when it opens it.
            std::optional<Profile::Holder> newHolder;
            if (c.waits == Waits::inMemoryTillTheEnd) newHolder.emplace(p.user);
            holder.release();
            typing->send("zhongguo ");
            ASSERT_TRUE(typing->waitFor("中国", 60s)) << typing->output();
            typing->closeInput();
            EXPECT_EQ(finish(*typing), 0) << typing->output();
            if (newHolder) {
                EXPECT_NE(typing->output().find("kept for the next start"), std::string::npos) << typing->output();
                newHolder->release();
                auto next = console(p.home, {"ni"});
                next->closeInput();
                EXPECT_EQ(finish(*next), 0) << next->output();
            }
        }
        EXPECT_EQ(userRows(p.user, "中国"), 1);
        EXPECT_EQ(userRows(p.user, "我们"), imported ? 1 : 0);
        EXPECT_EQ(userRows(p.user, "世界"), imported ? 1 : 0);
        EXPECT_EQ(userRows(p.user, "你好"), 0);
        EXPECT_TRUE(keptWordFiles(p.perUser).empty());
    }
}

} // namespace

#endif
