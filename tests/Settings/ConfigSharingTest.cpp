// The input method and the preferences application as two processes on one
// "config.plist".
#include "Platform/Foundation/FileLock.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/PendingSettings.h"
#include "Platform/Foundation/Plist.h"
#include "Settings/ConfigManager.h"
#include "support/BlockedLock.h"
#include "support/ChildProcess.h"
#include "support/SettingsFilePlaces.h"
#include "support/TestHome.h"
#include "support/TextAppears.h"

#include <gtest/gtest.h>

#if defined(CONFIG_SAVER_KELVANE) && defined(CONFIG_SAVER_INPUT_METHOD_PROGRAM) && defined(LOCK_HOLDER)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

extern char** environ;

namespace {
namespace fs = std::filesystem;

// One saver program; its whole output is collected by finish(), waiting at most 60 s.
class Saver {
public:
    Saver(const char* program, const fs::path& folder, int saves, const fs::path& start) {
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> args{program, folder.string(), std::to_string(saves), start.string()};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, program, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        fd_ = out[0];
    }
    ~Saver() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) ::close(fd_);
    }

    // The exit status (-1 when it did not end in time) and the output.
    int finish(std::string& output) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return -1;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return -1;
            char buf[4096];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) break;
            output.append(buf, static_cast<size_t>(n));
        }
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

// A fresh folder under /dev/shm, removed at the end; empty when there is none.
struct MemoryFolder {
    fs::path path;
    MemoryFolder() {
        char name[] = "/dev/shm/taviro-config-XXXXXX";
        if (::mkdtemp(name)) path = name;
    }
    ~MemoryFolder() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

struct Report {
    int reverted = -1;
    std::map<std::string, std::string> last;
};

Report parse(const std::string& output) {
    Report r;
    std::istringstream in(output);
    std::string word;
    while (in >> word) {
        if (word == "reverted") {
            in >> r.reverted;
        } else if (word == "last") {
            std::string key, value;
            in >> key;
            in.get();
            std::getline(in, value);
            r.last[key] = value;
        }
    }
    return r;
}

std::string show(const plat::PlistValue& v) {
    if (auto b = v.getBool()) return *b ? "true" : "false";
    if (auto i = v.getInteger()) return std::to_string(*i);
    if (const std::string* s = v.stringPtr()) return *s;
    return "?";
}

// Both programs save their own keys hundreds of times at once: no value either of
// them saved is ever reverted, and each one's last values end in the file.
// Also when "config.plist" is a link to a file kept in a dotfiles folder: both read and
// write that file, the link stays, and nothing is left beside it.
// One place a test: each runs two thousand saves.
class ConfigSharingPlace : public ::testing::TestWithParam<bool> {};

TEST_P(ConfigSharingPlace, TwoProgramsSavingAtOnceLoseNothing) {
  {
    const bool linked = GetParam();
    SCOPED_TRACE(linked ? "config.plist linked to a dotfiles folder" : "config.plist in the folder");
    // In memory where there is a tmpfs: the lock and the merge are under test, not the
    // disk's flushes, which would make a thousand saves take seconds.
    MemoryFolder memory;
    const fs::path home = memory.path.empty() ? taviro::test::freshDir("sharing") : memory.path;
    const fs::path folder = home / "TaviroMac";
    fs::create_directories(folder);
    const fs::path dotfiles = home / "dotfiles";
    if (linked) {
        fs::create_directories(dotfiles);
        ASSERT_TRUE(plat::writePlistFile(dotfiles / "config.plist",
                                         plat::PlistValue(plat::PlistValue::Dictionary{{"FromDotfiles", plat::PlistValue("kept")}})));
        fs::create_symlink("../dotfiles/config.plist", folder / "config.plist");
    }
    const fs::path start = home / "go";
    const int saves = 1000;
    Saver im(CONFIG_SAVER_INPUT_METHOD_PROGRAM, folder, saves, start);
    Saver kelvane(CONFIG_SAVER_KELVANE, folder, saves, start);
    ASSERT_TRUE(im.started());
    ASSERT_TRUE(kelvane.started());
    std::ofstream(start) << "go";

    std::string imOut, kelvaneOut;
    ASSERT_EQ(im.finish(imOut), 0) << imOut;
    ASSERT_EQ(kelvane.finish(kelvaneOut), 0) << kelvaneOut;
    const Report imReport = parse(imOut), kelvaneReport = parse(kelvaneOut);
    EXPECT_EQ(imReport.reverted, 0) << "input method";
    EXPECT_EQ(kelvaneReport.reverted, 0) << "preferences application";
    ASSERT_EQ(imReport.last.size(), 5u) << imOut;
    ASSERT_EQ(kelvaneReport.last.size(), 5u) << kelvaneOut;

    auto file = plat::readPlistFile(folder / "config.plist", plat::PlistValue::Type::Dictionary);
    ASSERT_TRUE(file.has_value());
    for (const Report* report : {&imReport, &kelvaneReport})
        for (const auto& [key, value] : report->last) {
            const plat::PlistValue* stored = file->find(key);
            ASSERT_NE(stored, nullptr) << key;
            EXPECT_EQ(show(*stored), value) << key;
        }
    if (linked) {
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder / "config.plist")));
        ASSERT_NE(file->find("FromDotfiles"), nullptr);
        EXPECT_EQ(show(*file->find("FromDotfiles")), "kept");
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dotfiles)) names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"config.plist"});
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ConfigSharing, ConfigSharingPlace, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "LinkedToADotfilesFolder" : "InTheFolder");
                         });

// A damaged file met by both programs starting at once is moved aside exactly once,
// with its bytes, and neither writes over the other's fresh start.
TEST(ConfigSharing, BothProgramsMeetingADamagedFileSetItAsideOnce) {
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"garbage", "not a plist at all"},
        {"empty", ""},
        {"not UTF-8", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>InputPlanName</key>"
                      "<string>\xC6\xB4\xD2\xF4</string></dict></plist>"},
    };
    for (const auto& c : cases) {
        const fs::path home = taviro::test::freshDir("sharing-damaged");
        const fs::path folder = home / "TaviroMac";
        fs::create_directories(folder);
        ASSERT_TRUE(plat::writeFileAtomically(folder / "config.plist", c.bytes)) << c.name;
        const fs::path start = home / "go";
        Saver im(CONFIG_SAVER_INPUT_METHOD_PROGRAM, folder, 0, start);
        Saver kelvane(CONFIG_SAVER_KELVANE, folder, 0, start);
        std::ofstream(start) << "go";
        std::string imOut, kelvaneOut;
        ASSERT_EQ(im.finish(imOut), 0) << c.name;
        ASSERT_EQ(kelvane.finish(kelvaneOut), 0) << c.name;

        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().starts_with("config.plist.damaged-")) aside.push_back(entry.path());
        ASSERT_EQ(aside.size(), 1u) << c.name;
        EXPECT_EQ(plat::readWholeFile(aside[0]), c.bytes) << c.name;
        EXPECT_FALSE(fs::exists(folder / "config.plist")) << c.name;
    }
}


// Runs a saver to its end; its whole output.
std::string runSaver(const char* program, const std::vector<std::string>& args) {
    taviro::test::ChildProcess child(program, args);
    child.closeInput();
    child.waitFor("\x01 no such output", std::chrono::seconds(60));
    EXPECT_EQ(child.wait(), 0) << program;
    return child.output();
}

bool hasLine(const std::string& output, const std::string& line) {
    std::istringstream in(output);
    for (std::string l; std::getline(in, l);)
        if (l == line) return true;
    return false;
}

// A silence list or punctuation map file that is damaged or far too large is set
// aside by whichever program meets it first, which tells its user once; the other
// program then finds a sound file. Each one's entries, written after the other's,
// stay in the file.
TEST(ConfigSharing, AListFileSetAsideByOneProgramKeepsWhatTheOtherWritesLater) {
    enum class Plant { bytes, folder, danglingLink };
    const struct {
        const char* name;
        std::string bytes;
        std::uintmax_t sparseSize;
        Plant plant = Plant::bytes;
    } kinds[] = {
        {"damaged", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>", 0},
        {"200 MB", "", 200u * 1024 * 1024},
        {"a folder", "", 0, Plant::folder},
        {"a dangling link", "", 0, Plant::danglingLink},
    };
    const char* const programs[] = {CONFIG_SAVER_INPUT_METHOD_PROGRAM, CONFIG_SAVER_KELVANE};
    for (const std::string list : {"silence", "punc"})
        for (const auto& kind : kinds)
            for (const int first : {0, 1}) {
                SCOPED_TRACE(list + ", " + kind.name + (first == 0 ? ", input method first" : ", Kelvane first"));
                const fs::path folder = taviro::test::freshDir("sharing-list") / "TaviroMac";
                fs::create_directories(folder);
                const std::string name = list == "silence" ? "silence.plist" : "PunctuationMapping.plist";
                switch (kind.plant) {
                case Plant::bytes: ASSERT_TRUE(plat::writeFileAtomically(folder / name, kind.bytes)); break;
                case Plant::folder:
                    taviro::test::plantSettingsFilePlace(folder / name, taviro::test::SettingsFilePlace::folder);
                    break;
                case Plant::danglingLink:
                    taviro::test::plantSettingsFilePlace(folder / name, taviro::test::SettingsFilePlace::danglingLink,
                                                         "../dotfiles/absent.plist");
                    break;
                }
                if (kind.sparseSize) fs::resize_file(folder / name, kind.sparseSize);

                const char* one = programs[first];
                const char* other = programs[1 - first];
                const std::string f = folder.string();
                const std::string a = runSaver(one, {f, "list", list, "first.key", "First"});
                EXPECT_TRUE(hasLine(a, "told 1")) << a;
                EXPECT_TRUE(hasLine(a, "saved")) << a;
                const std::string b = runSaver(other, {f, "list", list, "second.key", "Second"});
                EXPECT_TRUE(hasLine(b, "told 0")) << b;
                EXPECT_TRUE(hasLine(b, "entry first.key First")) << b;
                const std::string c = runSaver(one, {f, "list", list, "third.key", "Third"});
                EXPECT_TRUE(hasLine(c, "told 0")) << c;
                EXPECT_TRUE(hasLine(c, "entry second.key Second")) << c;

                const auto stored = plat::readStringMapFile(folder / name);
                ASSERT_TRUE(stored.has_value());
                for (const char* key : {"first.key", "second.key", "third.key"}) EXPECT_TRUE(stored->contains(key)) << key;
                std::vector<fs::path> aside;
                for (const auto& entry : fs::directory_iterator(folder))
                    if (entry.path().filename().string().starts_with(name + ".damaged-")) aside.push_back(entry.path());
                ASSERT_EQ(aside.size(), 1u);
                switch (kind.plant) {
                case Plant::bytes:
                    EXPECT_EQ(fs::file_size(aside[0]), kind.sparseSize ? kind.sparseSize : kind.bytes.size());
                    break;
                case Plant::folder: EXPECT_EQ(plat::readWholeFile(aside[0] / "inside"), "kept"); break;
                case Plant::danglingLink:
                    EXPECT_EQ(fs::read_symlink(aside[0]), fs::path("../dotfiles/absent.plist"));
                    break;
                }
            }
}

// Kelvane quits with a change that waited for the lock the input method holds: its
// last write waits a bounded time, so a lock let go meanwhile still gets the change
// written for the next start; a lock held past that ends the program promptly with
// an alert saying the change is kept, and the next start writes it.
TEST(ConfigSharing, KelvaneQuittingWritesAChangeWaitingForTheLockOrSaysItIsLost) {
    for (const bool released : {true, false}) {
        SCOPED_TRACE(released ? "lock let go during the last write" : "lock held past the last write");
        const fs::path folder = taviro::test::freshDir("sharing-quit") / "TaviroMac";
        fs::create_directories(folder);
        taviro::test::BlockedLock blocked(plat::configLockPath(folder), taviro::test::LockBlock::otherProcess,
                                          LOCK_HOLDER);
        ASSERT_TRUE(blocked.ready());
        taviro::test::ChildProcess kelvane(CONFIG_SAVER_KELVANE, {folder.string(), "quit"});
        ASSERT_EQ(kelvane.nextLine(), "pending");
        kelvane.send("quit");
        if (released) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            blocked.release();
            EXPECT_EQ(kelvane.nextLine(std::chrono::seconds(60)), "saved");
        } else {
            const std::string said = kelvane.nextLine(std::chrono::seconds(60));
            EXPECT_EQ(said.rfind("unsaved 设置尚未保存", 0), 0u) << said;
            EXPECT_NE(said.find("config.plist"), std::string::npos) << said;
        }
        kelvane.waitFor("\x01 no such output", std::chrono::seconds(60)); // the rest of its output
        EXPECT_EQ(kelvane.wait(std::chrono::seconds(60)), 0);
        // Every file left unwritten is named, with the lock as the cause; the list
        // files had none yet and needed the lock as well.
        for (const char* name : {"config.plist", "silence.plist", "PunctuationMapping.plist"})
            EXPECT_EQ(hasLine(kelvane.output(), "unwritten " + std::string(name) + " held"), !released)
                << kelvane.output();
        EXPECT_EQ(fs::exists(folder / plat::kPendingSettingsName), !released);
        blocked.release();
        EXPECT_EQ(kelvane::ConfigManager(folder).codeLength, 6);
        EXPECT_FALSE(fs::exists(folder / plat::kPendingSettingsName));
    }
}
// What stands in a settings file's place when Kelvane starts and quits: a folder, a
// dangling link (set aside, told once, the file written anew), or a link to a file of
// the user's own (read and written there, the link kept). Nothing is said lost at exit,
// and the next start reads what was saved.
TEST(ConfigSharing, KelvaneQuitsWithNothingLostWhateverStandsInASettingsFilesPlace) {
    using taviro::test::SettingsFilePlace;
    for (const auto& c : taviro::test::settingsFilePlaceCases()) {
        SCOPED_TRACE(c.name);
        const fs::path home = taviro::test::freshDir("sharing-place");
        const fs::path folder = home / "TaviroMac";
        fs::create_directories(folder);
        const fs::path place = folder / c.file, target = home / "dotfiles" / c.file;
        const bool linked = c.place == SettingsFilePlace::linkToOurs;
        taviro::test::plantSettingsFilePlace(place, c.place, target,
                                             {{"dotfiles.key", plat::PlistValue("Dotfiles")}});

        taviro::test::ChildProcess kelvane(CONFIG_SAVER_KELVANE, {folder.string(), "quit"});
        EXPECT_EQ(kelvane.nextLine(), "written");
        kelvane.send("quit");
        EXPECT_EQ(kelvane.nextLine(std::chrono::seconds(60)), "saved");
        kelvane.waitFor("\x01 no such output", std::chrono::seconds(60)); // the rest of its output
        EXPECT_EQ(kelvane.wait(std::chrono::seconds(60)), 0);
        const std::string out = kelvane.output();
        EXPECT_EQ(out.find("unwritten"), std::string::npos) << out;
        EXPECT_TRUE(hasLine(out, linked ? "told 0" : "told 1")) << out;

        EXPECT_EQ(taviro::test::setAsideCount(folder, c.file), linked ? 0u : 1u);
        EXPECT_EQ(fs::is_symlink(fs::symlink_status(place)), linked);
        const kelvane::ConfigManager next(folder);
        EXPECT_EQ(next.codeLength, 6);
        if (linked && std::string(c.file) == "silence.plist") {
            EXPECT_EQ(next.silenceDict, (kelvane::StringMap{{"dotfiles.key", "Dotfiles"}}));
        }
        if (linked && std::string(c.file) == "config.plist") {
            const auto stored = plat::readPlistFile(target, plat::PlistValue::Type::Dictionary);
            ASSERT_TRUE(stored.has_value());
            ASSERT_NE(stored->find("CodeLength"), nullptr);
            EXPECT_EQ(show(*stored->find("CodeLength")), "6");
            EXPECT_EQ(show(*stored->find("dotfiles.key")), "Dotfiles");
        }
    }
}

// What stands in the settings lock's place when Kelvane starts and quits: set aside,
// told once in Chinese, a fresh lock made; the change is saved at the quit and
// nothing outside the folder is touched.
TEST(ConfigSharing, KelvaneQuitsWithNothingLostWhateverStandsInTheLocksPlace) {
    for (const auto& c : taviro::test::lockPlaceCases()) {
        SCOPED_TRACE(c.name);
        const fs::path home = taviro::test::freshDir("sharing-lock-place");
        const fs::path folder = home / "TaviroMac";
        fs::create_directories(folder);
        const fs::path place = plat::configLockPath(folder);
        const fs::path outside = taviro::test::freshDir("sharing-lock-outside") / "other.lock";
        taviro::test::plantLockPlace(place, c.place, outside);
        const std::string outsideBefore = taviro::test::outsideState(outside);

        taviro::test::ChildProcess kelvane(CONFIG_SAVER_KELVANE, {folder.string(), "quit"});
        EXPECT_EQ(kelvane.nextLine(), "written");
        kelvane.send("quit");
        EXPECT_EQ(kelvane.nextLine(std::chrono::seconds(60)), "saved");
        kelvane.waitFor("\x01 no such output", std::chrono::seconds(60)); // the rest of its output
        EXPECT_EQ(kelvane.wait(std::chrono::seconds(60)), 0);
        const std::string out = kelvane.output();
        EXPECT_EQ(out.find("unwritten"), std::string::npos) << out;
        EXPECT_TRUE(hasLine(out, "told 1")) << out;
        const auto aside = taviro::test::unusableIn(folder, ".config.plist.lock");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_NE(out.find("message 锁文件 .config.plist.lock "), std::string::npos) << out;
        EXPECT_NE(out.find(aside[0].filename().string()), std::string::npos) << out;
        EXPECT_TRUE(taviro::test::servesAsALock(place));
        EXPECT_EQ(taviro::test::outsideState(outside), outsideBefore);
        EXPECT_EQ(kelvane::ConfigManager(folder).codeLength, 6);

        taviro::test::ChildProcess again(CONFIG_SAVER_KELVANE, {folder.string(), "quit"});
        EXPECT_EQ(again.nextLine(), "written");
        again.send("quit");
        EXPECT_EQ(again.nextLine(std::chrono::seconds(60)), "saved");
        again.waitFor("\x01 no such output", std::chrono::seconds(60));
        EXPECT_EQ(again.wait(std::chrono::seconds(60)), 0);
        EXPECT_TRUE(hasLine(again.output(), "told 0")) << again.output();
        EXPECT_EQ(taviro::test::unusableIn(folder, ".config.plist.lock").size(), 1u);
    }
}

std::optional<plat::PlistValue> storedIn(const fs::path& file, const std::string& key) {
    auto dict = plat::readPlistFile(file, plat::PlistValue::Type::Dictionary);
    const plat::PlistValue* value = dict ? dict->find(key) : nullptr;
    return value ? std::optional<plat::PlistValue>(*value) : std::nullopt;
}

// Both programs end at once while a third process holds the settings lock: each
// keeps what it could not write, and neither's end drops the other's. The next start
// writes both.
TEST(PendingSettingsAcrossPrograms, BothProgramsEndingAtOnceKeepBothChanges) {
    // Ten pairs at once, each in its own folder: one end's wait for all.
    struct Pair {
        fs::path folder;
        std::unique_ptr<taviro::test::BlockedLock> blocked;
        std::unique_ptr<taviro::test::ChildProcess> kelvane, engine;
    };
    std::vector<Pair> pairs(10);
    for (auto& p : pairs) {
        p.folder = taviro::test::freshDir("pending-both-end") / "TaviroMac";
        fs::create_directories(p.folder);
        p.blocked = std::make_unique<taviro::test::BlockedLock>(plat::configLockPath(p.folder),
                                                                taviro::test::LockBlock::otherProcess, LOCK_HOLDER);
        ASSERT_TRUE(p.blocked->ready());
        p.kelvane = std::make_unique<taviro::test::ChildProcess>(CONFIG_SAVER_KELVANE,
                                                                 std::vector<std::string>{p.folder.string(), "quit"});
        p.engine = std::make_unique<taviro::test::ChildProcess>(CONFIG_SAVER_INPUT_METHOD_PROGRAM,
                                                                std::vector<std::string>{p.folder.string(), "quit"});
    }
    for (auto& p : pairs) {
        ASSERT_EQ(p.kelvane->nextLine(), "pending");
        ASSERT_EQ(p.engine->nextLine(), "pending");
    }
    // Each pair told to end together, Kelvane first or the input method first.
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        auto& first = i % 2 ? pairs[i].engine : pairs[i].kelvane;
        auto& second = i % 2 ? pairs[i].kelvane : pairs[i].engine;
        first->send("quit");
        second->send("quit");
    }
    for (auto& p : pairs) {
        SCOPED_TRACE(p.folder.string());
        EXPECT_EQ(p.kelvane->nextLine(std::chrono::seconds(60)).rfind("unsaved 设置尚未保存", 0), 0u);
        EXPECT_EQ(p.engine->nextLine(std::chrono::seconds(60)), "unsaved kept");
        p.kelvane->waitFor("\x01 no such output", std::chrono::seconds(20));
        EXPECT_EQ(p.kelvane->wait(std::chrono::seconds(20)), 0);
        EXPECT_EQ(p.engine->wait(std::chrono::seconds(20)), 0);
        p.blocked->release();
        kelvane::ConfigManager next(p.folder);
        EXPECT_EQ(next.codeLength, 6);
        EXPECT_TRUE(next.s2t);
        EXPECT_EQ(storedIn(p.folder / "config.plist", "S2T"), plat::PlistValue(true));
        EXPECT_EQ(storedIn(p.folder / "config.plist", "CodeLength"), plat::PlistValue(6));
        EXPECT_TRUE(next.takeSetAsideMessage().empty());
        EXPECT_FALSE(fs::exists(p.folder / plat::kPendingSettingsName));
    }
}

// Kelvane keeps a setting at its end; then the input method saves, or not, before
// Kelvane's next start. The kept value is written only where nobody changed the
// setting since: one the input method changed, even back to what it was, is not
// reverted, and is named as the window labels it. A default the input method only
// filled in is no change; a switch flipped to the kept value and back is the user's
// latest choice.
TEST(PendingSettingsAcrossPrograms, AKeptSettingIsWrittenOnlyWhereNobodyChangedItSince) {
    using plat::PlistValue;
    const struct {
        const char* name;
        bool newProfile;
        const char* key;
        PlistValue kept;
        std::vector<std::pair<const char*, const char*>> engineSaves; // key, value
        PlistValue expected;
        const char* label; // told as not written
    } cases[] = {
        {"untouched", false, "S2T", PlistValue(true), {}, PlistValue(true), nullptr},
        {";f twice in the engine", false, "S2T", PlistValue(true), {{"S2T", "true"}, {"S2T", "false"}}, PlistValue(false), nullptr},
        {"changed and changed back", false, "FontSize", PlistValue(24), {{"FontSize", "18"}, {"FontSize", "16"}}, PlistValue(16), "候选字号"},
        {"changed", false, "FontSize", PlistValue(24), {{"FontSize", "18"}}, PlistValue(18), "候选字号"},
        {"new profile, an unrelated save fills the defaults", true, "ZRepeat", PlistValue(true), {{"S2T", "true"}}, PlistValue(true), nullptr},
        {"new profile, flipped and flipped back", true, "ZRepeat", PlistValue(true), {{"ZRepeat", "true"}, {"ZRepeat", "false"}}, PlistValue(false), nullptr},
        {"new profile, changed and changed back", true, "FontSize", PlistValue(24), {{"FontSize", "18"}, {"FontSize", "16"}}, PlistValue(16), "候选字号"},
        {"new profile, untouched", true, "ZRepeat", PlistValue(true), {}, PlistValue(true), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = taviro::test::freshDir("pending-changed-since") / "TaviroMac";
        fs::create_directories(folder);
        if (!c.newProfile)
            ASSERT_TRUE(plat::writePlistFile(folder / "config.plist",
                                             PlistValue(PlistValue::Dictionary{{"S2T", PlistValue(false)},
                                                                               {"ZRepeat", PlistValue(false)},
                                                                               {"FontSize", PlistValue(16)}})));
        const std::string key = c.key;
        // The input method runs through the session.
        taviro::test::ChildProcess engine(CONFIG_SAVER_INPUT_METHOD_PROGRAM, {folder.string(), "serve"});
        ASSERT_EQ(engine.nextLine(), "ready");
        {
            taviro::test::BlockedLock blocked(plat::configLockPath(folder), taviro::test::LockBlock::otherProcess,
                                              LOCK_HOLDER);
            ASSERT_TRUE(blocked.ready());
            kelvane::ConfigManager kelvane(folder);
            if (key == "FontSize") kelvane.fontSize = *c.kept.getInteger();
            else (key == "S2T" ? kelvane.s2t : kelvane.zRepeat) = *c.kept.getBool();
            kelvane.save();
            ASSERT_TRUE(kelvane.hasPendingChanges());
            ASSERT_FALSE(kelvane.saveBeforeExit(std::chrono::milliseconds(0)));
            ASSERT_TRUE(fs::exists(folder / plat::kPendingSettingsName));
        }
        for (const auto& [engineKey, value] : c.engineSaves) {
            engine.send(std::string(engineKey) + " " + value);
            EXPECT_EQ(engine.nextLine().rfind("was ", 0), 0u);
            EXPECT_EQ(engine.nextLine(), "saved");
        }
        engine.closeInput();
        EXPECT_EQ(engine.wait(), 0);
        kelvane::ConfigManager next(folder);
        const std::string told = next.takeSetAsideMessage();
        EXPECT_EQ(storedIn(folder / "config.plist", key), c.expected);
        if (c.label) {
            EXPECT_NE(told.find(c.label), std::string::npos) << told;
            EXPECT_EQ(told.find(key), std::string::npos) << told;
        } else {
            EXPECT_TRUE(told.empty()) << told;
        }
        EXPECT_FALSE(fs::exists(folder / plat::kPendingSettingsName));
        // Told once.
        EXPECT_TRUE(kelvane::ConfigManager(folder).takeSetAsideMessage().empty());
    }
}

// A start that cannot write the kept change yet (the lock still held) uses it, in
// both programs, keeps it on disk, and writes it once the lock frees.
TEST(PendingSettingsAcrossPrograms, AKeptChangeThatCannotBeWrittenYetIsUsedAndWrittenLater) {
    const fs::path folder = taviro::test::freshDir("pending-still-held") / "TaviroMac";
    fs::create_directories(folder);
    taviro::test::BlockedLock blocked(plat::configLockPath(folder), taviro::test::LockBlock::otherProcess, LOCK_HOLDER);
    ASSERT_TRUE(blocked.ready());
    {
        kelvane::ConfigManager kelvane(folder);
        kelvane.s2t = true;
        kelvane.codeLength = 6;
        kelvane.save();
        ASSERT_FALSE(kelvane.saveBeforeExit(std::chrono::milliseconds(0)));
    }
    // The input method starting now types with it.
    EXPECT_TRUE(hasLine(runSaver(CONFIG_SAVER_INPUT_METHOD_PROGRAM, {folder.string(), "set", "S2T", "-"}), "was true"));
    kelvane::ConfigManager next(folder);
    EXPECT_TRUE(next.s2t);
    EXPECT_EQ(next.codeLength, 6);
    EXPECT_TRUE(next.hasPendingChanges());
    EXPECT_TRUE(fs::exists(folder / plat::kPendingSettingsName));
    blocked.release();
    next.save(); // what the retry does
    EXPECT_FALSE(next.hasPendingChanges());
    EXPECT_EQ(storedIn(folder / "config.plist", "S2T"), plat::PlistValue(true));
    EXPECT_EQ(storedIn(folder / "config.plist", "CodeLength"), plat::PlistValue(6));
    EXPECT_FALSE(fs::exists(folder / plat::kPendingSettingsName));
}

// A setting kept at an end while another program held the lock, both programs started
// again with the lock still held (each uses the kept value), and the user changing it
// back in either of them before the lock frees: the file ends with the user's last
// choice, whichever program writes first once the lock frees, and the next starts of
// both use it. Left alone, the kept value is written. Kelvane keeps "z 键重复上屏", the
// input method the traditional output of ";f". One profile and keeper a test (a new
// profile or not, Kelvane or the input method keeping), so that they run side by side.
enum class Who { nobody, kelvane, engine };
class KeptAndChangedBack : public ::testing::TestWithParam<std::tuple<bool, Who>> {};

TEST_P(KeptAndChangedBack, TheUsersLastChoiceIsWrittenWhenTheLockFrees) {
    const auto [newProfile, keeper] = GetParam();
    const char* names[] = {"nobody", "Kelvane", "the input method"};
    for (const Who changer : {Who::nobody, Who::kelvane, Who::engine})
        for (const bool kelvaneFirst : {true, false}) {
            SCOPED_TRACE(std::string(newProfile ? "new profile, " : "") + "kept by " + names[static_cast<int>(keeper)] +
                         ", changed back by " + names[static_cast<int>(changer)] +
                         (kelvaneFirst ? ", Kelvane" : ", the input method") + " writes first");
            const std::string key = keeper == Who::kelvane ? "ZRepeat" : "S2T";
            auto field = [&](kelvane::ConfigManager& k) -> bool& { return key == "S2T" ? k.s2t : k.zRepeat; };
            const fs::path folder = taviro::test::freshDir("pending-changed-back") / "TaviroMac";
            fs::create_directories(folder);
            if (!newProfile)
                ASSERT_TRUE(plat::writePlistFile(folder / "config.plist", plat::PlistValue(plat::PlistValue::Dictionary{
                                                                              {"S2T", plat::PlistValue(false)},
                                                                              {"ZRepeat", plat::PlistValue(false)}})));
            auto blocked = std::make_unique<taviro::test::BlockedLock>(
                plat::configLockPath(folder), taviro::test::LockBlock::otherProcess, LOCK_HOLDER);
            ASSERT_TRUE(blocked->ready());
            // The first start, ended with the change kept.
            if (keeper == Who::kelvane) {
                kelvane::ConfigManager k(folder);
                field(k) = true;
                k.save();
                ASSERT_FALSE(k.saveBeforeExit(std::chrono::milliseconds(0)));
            } else {
                taviro::test::ChildProcess engine(CONFIG_SAVER_INPUT_METHOD_PROGRAM, {folder.string(), "serve"});
                ASSERT_EQ(engine.nextLine(), "ready");
                EXPECT_EQ(engine.ask(key + " true"), "was false");
                EXPECT_EQ(engine.nextLine(), "pending");
                engine.closeInput();
                EXPECT_EQ(engine.nextLine(), "unsaved kept");
                EXPECT_EQ(engine.wait(), 0);
            }
            ASSERT_TRUE(fs::exists(folder / plat::kPendingSettingsName));

            // The second start of both, the lock still held: both use the kept value.
            kelvane::ConfigManager k(folder);
            EXPECT_TRUE(field(k));
            taviro::test::ChildProcess engine(CONFIG_SAVER_INPUT_METHOD_PROGRAM, {folder.string(), "serve"});
            ASSERT_EQ(engine.nextLine(), "ready");
            EXPECT_EQ(engine.ask(key + " -"), "was true");
            if (changer == Who::kelvane) {
                field(k) = false;
                k.save();
                EXPECT_TRUE(k.hasPendingChanges());
            } else if (changer == Who::engine) {
                EXPECT_EQ(engine.ask(key + " false"), "was true");
                EXPECT_EQ(engine.nextLine(), "pending");
            }
            blocked->release();
            // Each program's retry, in the case's order.
            auto kelvaneRetries = [&] {
                k.save();
                EXPECT_FALSE(k.hasPendingChanges());
            };
            auto engineRetries = [&] { EXPECT_EQ(engine.ask("retry now"), "saved"); };
            if (kelvaneFirst) {
                kelvaneRetries();
                engineRetries();
            } else {
                engineRetries();
                kelvaneRetries();
            }
            const bool expected = changer == Who::nobody;
            EXPECT_EQ(storedIn(folder / "config.plist", key), plat::PlistValue(expected));
            EXPECT_FALSE(fs::exists(folder / plat::kPendingSettingsName));
            // The one that wrote last already uses it.
            if (kelvaneFirst)
                EXPECT_EQ(engine.ask(key + " -"), expected ? "was true" : "was false");
            else
                EXPECT_EQ(field(k), expected);
            engine.closeInput();
            EXPECT_EQ(engine.nextLine(), "saved");
            EXPECT_EQ(engine.wait(), 0);

            // The next starts of both.
            kelvane::ConfigManager next(folder);
            EXPECT_EQ(field(next), expected);
            EXPECT_TRUE(hasLine(runSaver(CONFIG_SAVER_INPUT_METHOD_PROGRAM, {folder.string(), "set", key, "-"}),
                                expected ? "was true" : "was false"));
        }
}

INSTANTIATE_TEST_SUITE_P(PendingSettingsAcrossPrograms, KeptAndChangedBack,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(Who::kelvane, Who::engine)));

// The files a process has open, one path a line.
std::string openFiles(pid_t pid) {
    std::string out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        out += fs::read_symlink(entry.path(), ec).string() + "\n";
    return out;
}

// A start killed while it waits for the lock leaves the kept change on disk: the
// next start writes it.
TEST(PendingSettingsAcrossPrograms, AStartKilledWhileItWaitsKeepsTheChange) {
    const fs::path folder = taviro::test::freshDir("pending-killed") / "TaviroMac";
    fs::create_directories(folder);
    taviro::test::BlockedLock blocked(plat::configLockPath(folder), taviro::test::LockBlock::otherProcess, LOCK_HOLDER);
    ASSERT_TRUE(blocked.ready());
    {
        kelvane::ConfigManager kelvane(folder);
        kelvane.codeLength = 6;
        kelvane.save();
        ASSERT_FALSE(kelvane.saveBeforeExit(std::chrono::milliseconds(0)));
    }
    for (int i = 0; i < 3; ++i) {
        // A start that waits for the lock (it holds no lock of the kept file while it
        // waits), killed during the wait.
        taviro::test::ChildProcess start(CONFIG_SAVER_KELVANE, {folder.string(), "quit"});
        ASSERT_TRUE(start.started());
        EXPECT_TRUE(taviro::test::textAppears([&] { return openFiles(start.pid()); }, ".config.plist.lock"));
        start.killNow();
        start.wait(std::chrono::seconds(20));
        EXPECT_TRUE(fs::exists(folder / plat::kPendingSettingsName));
    }
    blocked.release();
    EXPECT_EQ(kelvane::ConfigManager(folder).codeLength, 6);
    EXPECT_EQ(storedIn(folder / "config.plist", "CodeLength"), plat::PlistValue(6));
}

// A config.plist that is another account's file, or a second hard link to another
// account's settings file, is not read as ours by either program: it is set aside,
// told once, and what it leads to is left as it is.
TEST(PendingSettingsAcrossPrograms, AnotherAccountsConfigFileIsSetAsideByBothPrograms) {
    for (const bool hardLink : {false, true}) {
        for (const bool kelvaneFirst : {true, false}) {
            SCOPED_TRACE(std::string(hardLink ? "a hard link to another account's file" : "another account's file") +
                         (kelvaneFirst ? ", Kelvane first" : ", the input method first"));
            const fs::path home = taviro::test::freshDir("config-other-account");
            const fs::path folder = home / "TaviroMac";
            fs::create_directories(folder);
            const fs::path theirs = hardLink ? home / "theirs.plist" : folder / "config.plist";
            const plat::PlistValue their(plat::PlistValue::Dictionary{{"S2T", plat::PlistValue(true)},
                                                                       {"CodeLength", plat::PlistValue(6)}});
            ASSERT_TRUE(plat::writePlistFile(theirs, their));
            ASSERT_EQ(::chown(theirs.c_str(), 12345, 12345), 0);
            if (hardLink) fs::create_hard_link(theirs, folder / "config.plist");
            const auto before = plat::readWholeFile(theirs);
            if (kelvaneFirst) {
                kelvane::ConfigManager config(folder);
                EXPECT_FALSE(config.s2t);
                EXPECT_NE(config.codeLength, 6);
                // Either reason is true of a hard link to another account's file.
                const std::string told = config.takeSetAsideMessage();
                EXPECT_NE(told.find(hardLink ? "硬链接" : "另一个账户"), std::string::npos) << told;
            } else {
                EXPECT_TRUE(hasLine(runSaver(CONFIG_SAVER_INPUT_METHOD_PROGRAM, {folder.string(), "set", "S2T", "-"}),
                                    "was false"));
            }
            // Set aside once: the other program finds nothing to tell.
            if (kelvaneFirst)
                EXPECT_TRUE(hasLine(runSaver(CONFIG_SAVER_INPUT_METHOD_PROGRAM, {folder.string(), "set", "S2T", "-"}),
                                    "was false"));
            else
                EXPECT_TRUE(kelvane::ConfigManager(folder).takeSetAsideMessage().empty());
            std::error_code ec;
            EXPECT_FALSE(fs::equivalent(folder / "config.plist", theirs, ec));
            if (hardLink) EXPECT_EQ(plat::readWholeFile(theirs), before);
        }
    }
}
} // namespace

#endif
