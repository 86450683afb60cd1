// The crash log of TaviroMac2 is one of its own files: whatever stands in its
// place (a FIFO, a folder, a link, a dangling link) never stops the start, never
// leads a write elsewhere, is set aside and told once; a crash then lands in a
// fresh log of the per-user folder.
#include "Platform/Foundation/Paths.h"
#include "e2e/PrivateIBus.h"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <condition_variable>
#include <mutex>
#include <sys/stat.h>

namespace {

using namespace taviro::e2e;

// Title that texts() matches by exact equality, so a notice under any other title never counts
// toward the one telling the tests expect.
constexpr const char* kToldTitle = "崩溃日志已移开";

// A notification service on the private bus that keeps the notices' titles and texts.
class NoticeService {
public:
    // Takes the notification name on the session bus, so it has to be built after SetUp has
    // started the bus. Registration finishes before the event loop starts, so no call is
    // dispatched to a half-registered object.
    NoticeService() {
        connection_ = sdbus::createSessionBusConnection("org.freedesktop.Notifications");
        object_ = sdbus::createObject(*connection_, "/org/freedesktop/Notifications");
        const char* iface = "org.freedesktop.Notifications";
        // Keeps only title and body under the mutex and wakes any waiter in texts(); the returned
        // ids count up from 1, one per notice.
        object_->registerMethod("Notify").onInterface(iface).implementedAs(
            [this](const std::string&, std::uint32_t, const std::string&, const std::string& title,
                   const std::string& body, const std::vector<std::string>&,
                   const std::map<std::string, sdbus::Variant>&, std::int32_t) {
                std::lock_guard lk(m_);
                notices_.emplace_back(title, body);
                cv_.notify_all();
                return next_++;
            });
        // The close method does nothing and the two signals are declared but never emitted here;
        // only Notify records anything.
        object_->registerMethod("CloseNotification").onInterface(iface).implementedAs([](std::uint32_t) {});
        object_->registerSignal("ActionInvoked").onInterface(iface).withParameters<std::uint32_t, std::string>();
        object_->registerSignal("NotificationClosed").onInterface(iface).withParameters<std::uint32_t, std::uint32_t>();
        object_->finishRegistration();
        connection_->enterEventLoopAsync();
    }
    // The object is dropped first, so nothing is dispatched to it any more, and then the event
    // loop thread is stopped.
    ~NoticeService() {
        object_.reset();
        connection_->leaveEventLoop();
    }
    // The notices titled `title` once at least `count` have come (bounded wait).
    std::vector<std::string> texts(const std::string& title, std::size_t count) {
        // The wait returns once enough matching notices have come or after 20 s, whichever is
        // first. The result is whatever matches then, so callers check the size themselves: with
        // count 1 and two matching notices, both are returned.
        std::unique_lock lk(m_);
        const auto matching = [&] {
            std::vector<std::string> out;
            for (const auto& [t, body] : notices_)
                if (t == title) out.push_back(body);
            return out;
        };
        cv_.wait_for(lk, 20s, [&] { return matching().size() >= count; });
        return matching();
    }

private:
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> object_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, std::string>> notices_;
    std::uint32_t next_ = 1;
};

// What stands at the crash log's path before the engine starts. A dangling link leads to a file
// that does not exist; a link leads to one that does.
enum class Plant { fifo, folder, dangling, link };

// These names become the suffixes of the instantiated tests' names.
std::string plantName(Plant p) {
    switch (p) {
    case Plant::fifo: return "Fifo";
    case Plant::folder: return "Folder";
    case Plant::dangling: return "DanglingLink";
    case Plant::link: return "LinkToAnOutsideFile";
    }
    return "?";
}

class CrashLogPlace : public PrivateIBusTest, public ::testing::WithParamInterface<Plant> {
protected:
    void SetUp() override {
        for (const char* p : {"ibus-daemon", "dbus-daemon"})
            if (!onPath(p)) GTEST_SKIP() << p << " is not installed (scripts/install-deps.sh installs it)";
        // The engine and client inherit none of the caller's display settings or IBus address;
        // IBUS_ADDRESS is cleared again in TearDown.
        for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "IBUS_ADDRESS"}) ::unsetenv(v);
        ASSERT_TRUE(startBusAndComponent("e2e-crash-log")) << "dbus-daemon did not start";
        // Only the engine started here serves the name.
        fs::remove(dir_ / "component" / "taviromac2.xml");
        ASSERT_TRUE(startDaemon(false)) << "ibus-daemon did not start";
        // Made before any engine starts, so the engine's one notice has somewhere to arrive.
        notices_ = std::make_unique<NoticeService>();
    }
    void TearDown() override {
        // Stops things in the reverse of their start: the notice service leaves while the daemon
        // and bus are still up.
        client_.stop();
        engine_.stop();
        notices_.reset();
        daemon_.stop();
        bus_.stop();
        ::unsetenv("IBUS_ADDRESS");
    }

    // Starts the engine; true once it serves an input context (bounded).
    bool startEngine(const std::string& logName) {
        // Each start writes its own log, so the second start's log can be checked on its own for
        // any mention of the crash log.
        engineLog_ = dir_ / logName;
        return startOwnEngine(engine_, client_, engineLog_);
    }
    std::string engineLog() const {
        std::ifstream f(engineLog_);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    std::unique_ptr<NoticeService> notices_;
    Child engine_, client_;
    fs::path engineLog_;
};

// Entries named "crash.log.unusable-…". There must be exactly one after the first start and still
// one after the second, so the second start set nothing aside.
std::vector<fs::path> setAsideLogs(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind("crash.log.unusable-", 0) == 0) out.push_back(e.path());
    return out;
}

std::string contentOf(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST_P(CrashLogPlace, TheEngineStartsSetsItAsideTellsOnceAndLogsACrashInAFreshLog) {
    const Plant plant = GetParam();
    const fs::path folder = plat::Paths::perUserFolder();
    fs::create_directories(folder);
    const fs::path place = folder / "crash.log";
    // A fresh folder, so the entry count checked after the crash is 0 or 1 and nothing else.
    const fs::path outsideDir = taviro::test::freshDir("crash-log-outside");
    const fs::path outside = outsideDir / "elsewhere.txt";
    switch (plant) {
    case Plant::fifo: ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0); break;
    case Plant::folder: fs::create_directory(place); break;
    case Plant::dangling: fs::create_symlink(outside, place); break;
    case Plant::link:
        // The temporary stream writes and closes at the end of this statement, before the link is
        // made.
        std::ofstream(outside) << "another program's file\n";
        fs::create_symlink(outside, place);
        break;
    }
    // Read before the engine starts. In the dangling case there is no file, so the content is
    // empty and outsideExisted is false.
    const std::string outsideBefore = fs::exists(outside) ? contentOf(outside) : std::string();
    const bool outsideExisted = fs::exists(outside);

    ASSERT_TRUE(startEngine("engine-1.log")) << "the engine never served a context; its log:\n" << engineLog();
    const auto told = notices_->texts(kToldTitle, 1);
    ASSERT_EQ(told.size(), 1u) << engineLog();
    const auto aside = setAsideLogs(folder);
    ASSERT_EQ(aside.size(), 1u) << engineLog();
    EXPECT_NE(told[0].find(aside[0].filename().string()), std::string::npos) << told[0];
    EXPECT_NE(engineLog().find("the crash log " + place.string()), std::string::npos) << engineLog();
    struct stat st {};
    // lstat inspects the set-aside entry itself rather than whatever a link leads to.
    ASSERT_EQ(::lstat(aside[0].c_str(), &st), 0);
    switch (plant) {
    case Plant::fifo: EXPECT_TRUE(S_ISFIFO(st.st_mode)); break;
    case Plant::folder: EXPECT_TRUE(S_ISDIR(st.st_mode)); break;
    // Both link cases are checked alike: the link, with its target unchanged, is what was moved.
    case Plant::dangling:
    case Plant::link: EXPECT_EQ(fs::read_symlink(aside[0]), outside) << "the link itself is moved"; break;
    }
    // The new log must be a plain regular file with one name and mode exactly 0600. Its inode is
    // kept to compare after the restart.
    ASSERT_EQ(::lstat(place.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const ino_t fresh = st.st_ino;

    // A crash: the handler writes to the log opened at the start.
    engine_.kill(SIGSEGV);
    // Waiting for the exit lets the handler finish writing before the log is read.
    ASSERT_TRUE(engine_.waitExit(60s)) << engineLog();
    client_.stop();
    // 11 is the number of SIGSEGV on Linux.
    EXPECT_NE(contentOf(place).find("TaviroMac2 crashed: signal 11"), std::string::npos) << contentOf(place);
    EXPECT_EQ(fs::exists(outside), outsideExisted) << "a file was made where the link led";
    if (outsideExisted) {
        EXPECT_EQ(contentOf(outside), outsideBefore) << "the file the link led to was written";
    }
    std::size_t outsideEntries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(outsideDir)) ++outsideEntries;
    // For the link case the only entry is the planted file; for every other case the folder stays
    // empty.
    EXPECT_EQ(outsideEntries, outsideExisted ? 1u : 0u);

    // The next start uses the fresh log and tells nothing.
    ASSERT_TRUE(startEngine("engine-2.log")) << "the engine never served a context again; its log:\n" << engineLog();
    engine_.kill(SIGTERM);
    ASSERT_TRUE(engine_.waitExit(60s)) << engineLog();
    EXPECT_EQ(setAsideLogs(folder).size(), 1u);
    ASSERT_EQ(::lstat(place.c_str(), &st), 0);
    // The same inode shows the second start kept the log the first start made instead of replacing
    // it.
    EXPECT_EQ(st.st_ino, fresh);
    EXPECT_EQ(engineLog().find("the crash log"), std::string::npos) << engineLog();
    // Returns as soon as one notice has come, so any second telling sent by this point shows up as
    // a size of 2.
    EXPECT_EQ(notices_->texts(kToldTitle, 1).size(), 1u);
}

// One test per Plant value, each named by plantName.
INSTANTIATE_TEST_SUITE_P(Plants, CrashLogPlace,
                         ::testing::Values(Plant::fifo, Plant::folder, Plant::dangling, Plant::link),
                         [](const auto& info) { return plantName(info.param); });

} // namespace
