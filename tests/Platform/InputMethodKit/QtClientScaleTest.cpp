// A Qt program's own scaling as the input method reads it from its
// environment and the X server's Xft.dpi.
#include "Platform/InputMethodKit/QtClientScale.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

namespace plat {
namespace {

TEST(QtClientScale, TheRatioFollowsTheProgramsEnvironmentAndTheServersDpi) {
    struct Case {
        const char* name;
        std::vector<std::string> environment;
        int serverDpi;
        std::size_t position;  // of the screen, named "DP-1" at 0 and "HDMI-1" at 1
        double ratio;
    };
    const Case cases[] = {
        {"nothing set", {}, 0, 0, 1.0},
        {"Xft.dpi 192", {}, 192, 0, 2.0},
        {"Xft.dpi 144", {}, 144, 0, 1.5},
        {"QT_SCALE_FACTOR 2", {"QT_SCALE_FACTOR=2"}, 0, 0, 2.0},
        {"QT_SCALE_FACTOR 1.5", {"QT_SCALE_FACTOR=1.5"}, 0, 0, 1.5},
        {"QT_SCALE_FACTOR on Xft.dpi 192", {"QT_SCALE_FACTOR=1.5"}, 192, 0, 3.0},
        {"high DPI off on Xft.dpi 192", {"QT_ENABLE_HIGHDPI_SCALING=0"}, 192, 0, 1.0},
        {"high DPI off keeps QT_SCALE_FACTOR", {"QT_ENABLE_HIGHDPI_SCALING=0", "QT_SCALE_FACTOR=2"}, 192, 0, 2.0},
        {"screen factors by position", {"QT_SCREEN_SCALE_FACTORS=2;3"}, 0, 0, 2.0},
        {"screen factors, the second screen", {"QT_SCREEN_SCALE_FACTORS=2;3"}, 0, 1, 3.0},
        {"screen factors stand in for Xft.dpi", {"QT_SCREEN_SCALE_FACTORS=1.5"}, 192, 0, 1.5},
        {"screen factors by name", {"QT_SCREEN_SCALE_FACTORS=HDMI-1=2;DP-1=1.25"}, 0, 0, 1.25},
        {"a screen the list does not name", {"QT_SCREEN_SCALE_FACTORS=HDMI-1=2"}, 144, 0, 1.5},
        {"QT_FONT_DPI over Xft.dpi", {"QT_FONT_DPI=192"}, 96, 0, 2.0},
        {"rounding Round", {"QT_SCALE_FACTOR_ROUNDING_POLICY=Round"}, 144, 0, 2.0},
        {"rounding Floor", {"QT_SCALE_FACTOR_ROUNDING_POLICY=Floor"}, 144, 0, 1.0},
        {"rounding RoundPreferFloor", {"QT_SCALE_FACTOR_ROUNDING_POLICY=RoundPreferFloor"}, 160, 0, 1.0},
        {"rounding RoundPreferFloor up", {"QT_SCALE_FACTOR_ROUNDING_POLICY=RoundPreferFloor"}, 168, 0, 2.0},
        {"physical DPI", {"QT_USE_PHYSICAL_DPI=1"}, 96, 0, 2.0},
        {"values Qt does not take", {"QT_SCALE_FACTOR=abc", "QT_ENABLE_HIGHDPI_SCALING=x", "QT_SCALE_FACTOR=-2"}, 144, 0, 1.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QtScaling s = qtScalingFromEnvironment(c.environment);
        s.serverDpi = c.serverDpi;
        // 2560 x 1440 pixels on 338 x 190 mm: 192 DPI.
        const ScreenFacts screen{c.position == 0 ? "DP-1" : "HDMI-1", c.position, 2560, 1440, 338.67, 190.5};
        EXPECT_DOUBLE_EQ(qtDevicePixelRatio(s, screen), c.ratio);
    }
}

TEST(QtClientScale, XftDpiIsReadFromTheServersResources) {
    EXPECT_EQ(xftDpiFromResources("Xft.dpi:\t192\n"), 192);
    EXPECT_EQ(xftDpiFromResources("*customization:\t-color\nXft.dpi:  144.0\nXft.antialias:\t1\n"), 144);
    EXPECT_EQ(xftDpiFromResources("Xft.antialias:\t1\n"), 0);
    EXPECT_EQ(xftDpiFromResources(""), 0);
}

TEST(QtClientScale, AProcessEnvironmentIsReadAsItStarted) {
    // A program started with its own factor.
    char arg0[] = "sleep", arg1[] = "60";
    char* argv[] = {arg0, arg1, nullptr};
    char e0[] = "QT_SCALE_FACTOR=1.75", e1[] = "QT_SCREEN_SCALE_FACTORS=DP-1=2", e2[] = "PATH=/usr/bin:/bin";
    char* envp[] = {e0, e1, e2, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, envp), 0);
    // Until the new program runs, the process shows no environment of its own.
    std::optional<QtScaling> read;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         (!read || read->screenFactors.empty()) && std::chrono::steady_clock::now() < until;)
        read = qtScalingOfProcess(static_cast<long>(pid));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(read);
    EXPECT_DOUBLE_EQ(read->factor, 1.75);
    ASSERT_EQ(read->screenFactors.size(), 1u);
    EXPECT_EQ(read->screenFactors[0], (std::pair<std::string, double>{"DP-1", 2.0}));
    // Gone, or none at all.
    EXPECT_EQ(qtScalingOfProcess(static_cast<long>(pid)), std::nullopt);
    EXPECT_EQ(qtScalingOfProcess(0), std::nullopt);
}

// A program keeps the Xft.dpi it read as it started: the value of the last
// reading before its start, the first value for one older than every reading.
TEST(QtClientScale, AProgramKeepsTheServersDpiOfItsStart) {
    ServerDpiHistory history;
    EXPECT_EQ(history.atStart(BootClock(5)), 0);
    history.observe(96, BootClock(10));
    history.observe(96, BootClock(15));
    history.observe(192, BootClock(20));
    history.observe(192, BootClock(25));
    history.observe(0, BootClock(30));
    history.observe(144, BootClock(40));
    const struct {
        double start;
        int dpi;
    } cases[] = {{1, 96}, {10, 96}, {19.9, 96}, {20, 192}, {29, 192}, {30, 0}, {39, 0}, {40, 144}, {1e6, 144}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        EXPECT_EQ(history.atStart(BootClock(c.start)), c.dpi);
    }
}

// Start times are on the boot clock: a process started now starts between two readings of it.
TEST(QtClientScale, AProcessStartTimeIsOnTheBootClock) {
    const BootClock before = bootClockNow();
    char arg0[] = "sleep", arg1[] = "60";
    char* argv[] = {arg0, arg1, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ), 0);
    const auto started = processStartTime(static_cast<long>(pid));
    const BootClock after = bootClockNow();
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(started);
    // The kernel counts in ticks of 10 ms; the start told is never before a
    // reading taken before the spawn, so a change seen then is one the program saw.
    EXPECT_GE(started->count(), before.count());
    EXPECT_LE(started->count(), after.count() + 0.02);
    EXPECT_EQ(processStartTime(static_cast<long>(pid)), std::nullopt);
    EXPECT_EQ(processStartTime(0), std::nullopt);
}

} // namespace
} // namespace plat
