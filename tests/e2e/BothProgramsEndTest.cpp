// Both programs end at once (a logout, SIGTERM to both) while another program
// holds the settings lock past their last writes: each keeps its change for the
// next start, and neither end drops the other's.
#include "Platform/Foundation/FileLock.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Plist.h"
#include "SwitchInWindow.h"
#include "e2e/PrivateIBus.h"
#include "support/BlockedLock.h"
#include "support/SessionEnd.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>

#if defined(LOCK_HOLDER) && defined(TAVIRO_TYPE_PATH)

namespace {

using namespace taviro::e2e;
using taviro::test::SessionEnd;

std::optional<bool> storedSwitch(const char* key) {
    auto file = plat::readPlistFile(plat::Paths::perUserFolder() / "config.plist", plat::PlistValue::Type::Dictionary);
    const plat::PlistValue* value = file ? file->find(key) : nullptr;
    return value ? value->getBool() : std::nullopt;
}

std::string readAll(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The engine (a ";f" for traditional output) and Kelvane (a click on "z 键重复上屏")
// each change a switch while the lock is held; then the session ends.
class BothProgramsEnd : public HeadlessEndToEnd, public ::testing::WithParamInterface<std::tuple<SessionEnd, int>> {
protected:
    void SetUp() override {
        for (const char* p : {"ibus-daemon", "dbus-daemon", "Xvfb", "xdotool"})
            if (!onPath(p)) GTEST_SKIP() << p << " is not installed (scripts/install-deps.sh installs it)";
        for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "IBUS_ADDRESS"}) ::unsetenv(v);
        ASSERT_TRUE(startBusAndComponent("e2e-both-end")) << "dbus-daemon did not start";
        fs::remove(dir_ / "component" / "taviromac2.xml");
        ASSERT_TRUE(startDaemon(true)) << "ibus-daemon did not start";
        engineLog_ = dir_ / "engine.log";
        kelvaneLog_ = dir_ / "kelvane.log";
        // The engine without a display, as in a session whose panel draws its lists.
        ASSERT_TRUE(startOwnEngine(engine_, client_, engineLog_)) << readAll(engineLog_);
        ASSERT_TRUE(typeNihao()) << "no candidates; engine log:\n" << readAll(engineLog_);

        // Kelvane on a display of its own.
        ASSERT_TRUE(startXvfb(xvfb_)) << "Xvfb did not start";
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        kelvane_ = Child({KELVANE_PROGRAM}, (dir_ / "kelvane.out").string(), kelvaneLog_.string());
        ASSERT_TRUE(windowAppears()) << readAll(kelvaneLog_);
    }
    void TearDown() override {
        client_.stop();
        kelvane_.stop();
        engine_.stop();
        xvfb_.stop();
        for (const char* v : {"DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(v);
        HeadlessEndToEnd::TearDown();
    }

    bool windowAppears() {
        const auto until = Clock::now() + 60s;
        while (Clock::now() < until) {
            if (const auto out = runProgram({"xdotool", "search", "--name", "^偏好$"}, errFile_, 30s);
                out && !out->empty())
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    QSize windowSize() {
        const auto geometry =
            runProgram({"xdotool", "search", "--name", "^偏好$", "getwindowgeometry", "--shell", "%1"}, errFile_, 30s)
                .value_or("");
        const auto w = geometry.find("WIDTH="), h = geometry.find("HEIGHT=");
        if (w == std::string::npos || h == std::string::npos) return {};
        return {std::atoi(geometry.c_str() + w + 6), std::atoi(geometry.c_str() + h + 7)};
    }

    // Clicks the switch until Kelvane says it will retry the save (a window still
    // settling its size can take a click elsewhere). A click that landed is never
    // repeated: each waits long enough for a busy machine to say so.
    bool clickZRepeat(QPoint at) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            runProgram({"xdotool", "search", "--name", "^偏好$", "mousemove", "--window", "%1", std::to_string(at.x()),
                        std::to_string(at.y()), "click", "1"},
                       errFile_, 30s);
            if (taviro::test::textAppears([this] { return readAll(kelvaneLog_); }, "(retrying)", 90s)) return true;
        }
        return false;
    }

    fs::path engineLog_, kelvaneLog_;
    Child engine_, kelvane_, xvfb_;
};

TEST_P(BothProgramsEnd, EachKeepsItsChangeAndTheNextStartWritesBoth) {
    const SessionEnd end = std::get<0>(GetParam());
    ASSERT_FALSE(storedSwitch("S2T").value_or(false));
    ASSERT_FALSE(storedSwitch("ZRepeat").value_or(false));
    // Measured before the lock is taken: the offscreen window reads the settings.
    const QPoint zRepeat = kelvane::test::switchInWindow(windowSize(), "zRepeat");
    ASSERT_FALSE(zRepeat.isNull());
    {
        fs::create_directories(plat::Paths::perUserFolder());
        taviro::test::BlockedLock blocked(plat::configLockPath(plat::Paths::perUserFolder()),
                                          taviro::test::LockBlock::otherProcess, LOCK_HOLDER);
        ASSERT_TRUE(blocked.ready());
        ASSERT_TRUE(keys({{"semicolon", 39}, {"f", 33}}));
        ASSERT_TRUE(taviro::test::textAppears([this] { return readAll(engineLog_); }, "(retrying)", 180s))
            << "the engine saved nothing:\n" << readAll(engineLog_);
        ASSERT_TRUE(clickZRepeat(zRepeat)) << "the clicks saved nothing:\n" << readAll(kelvaneLog_);

        switch (end) {
        case SessionEnd::busGone: bus_.stop(); break;
        default:
            engine_.kill(SIGTERM);
            kelvane_.kill(SIGTERM);
            break;
        }
        EXPECT_TRUE(engine_.waitExit(90s)) << "the engine did not end:\n" << readAll(engineLog_);
        EXPECT_TRUE(kelvane_.waitExit(90s)) << "Kelvane did not end:\n" << readAll(kelvaneLog_);
    }
    const std::string engineLog = readAll(engineLog_), kelvaneLog = readAll(kelvaneLog_);
    for (const auto* log : {&engineLog, &kelvaneLog}) {
        EXPECT_NE(log->find("kept for the next start"), std::string::npos) << *log;
        EXPECT_EQ(log->find("terminate called"), std::string::npos) << *log;
    }
    EXPECT_FALSE(storedSwitch("S2T").value_or(false));
    EXPECT_FALSE(storedSwitch("ZRepeat").value_or(false));

    // The next start writes both, and types with the engine's.
    const auto typed = runProgram({TAVIRO_TYPE_PATH, "zhongguo "}, (dir_ / "next.err").string(), 60s);
    const std::string nextLog = readAll(dir_ / "next.err");
    ASSERT_TRUE(typed.has_value()) << nextLog;
    EXPECT_EQ(*typed, "中國\n") << nextLog;
    EXPECT_EQ(storedSwitch("S2T"), true) << "engine:\n" << engineLog << "Kelvane:\n" << kelvaneLog << nextLog;
    EXPECT_EQ(storedSwitch("ZRepeat"), true) << "engine:\n" << engineLog << "Kelvane:\n" << kelvaneLog << nextLog;
    EXPECT_FALSE(fs::exists(fs::symlink_status(plat::Paths::perUserFolder() / ".pending-settings.plist")));
}

// Ten pairs, each its own test, so that they run side by side.
INSTANTIATE_TEST_SUITE_P(Ends, BothProgramsEnd,
                         ::testing::Combine(::testing::Values(SessionEnd::sigterm, SessionEnd::busGone),
                                            ::testing::Range(0, 5)),
                         [](const auto& info) {
                             return taviro::test::sessionEndName(std::get<0>(info.param)) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

} // namespace

#endif
