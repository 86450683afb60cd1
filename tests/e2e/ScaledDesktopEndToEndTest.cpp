// TaviroMac2 on a scaled desktop: clients tell IBus the caret in device
// pixels (GTK and X11 clients do), the input method's windows live in Qt's
// scaled points. The window stands at the caret and is drawn at the
// desktop's scale, however the scale is set: by QT_SCALE_FACTOR, or by
// Xft.dpi alone on an X server that keeps its resources.
#include "e2e/PrivateDesktop.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace taviro::e2e;
using namespace std::chrono_literals;

class ScaledDesktop : public X11Desktop {
protected:
    enum class Scale { qtScaleFactor, xftDpi };

    // A 2560 x 1440 X server at twice the scale and a bare IBus client that
    // selected the engine.
    void start(Scale scale) {
        // The daemon starts TaviroMac2 with this environment.
        if (scale == Scale::qtScaleFactor) ::setenv("QT_SCALE_FACTOR", "2", 1);
        startDesktop("e2e-scaled", "2560x1440x24");
        if (IsSkipped() || HasFatalFailure()) return;
        if (scale == Scale::xftDpi) {
            if (!onPath("xprop")) GTEST_SKIP() << "xprop is not installed";
            // What xrdb leaves on the server; it stays when xprop goes (-noreset).
            ASSERT_TRUE(runProgram({"xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER",
                                    "Xft.dpi:\t192\n"},
                                   errFile_));
            const auto read = runProgram({"xprop", "-root", "RESOURCE_MANAGER"}, errFile_);
            ASSERT_TRUE(read && read->find("192") != std::string::npos) << "the server dropped its resources";
        }
        client_ = Child({std::string(TAVIRO_BIN_DIR) + "/taviro-e2e-raw", "taviromac2"}, "", errFile_, true);
        const auto ready = client_.waitForLine(
            [](const std::string& l) { return l == "READY" || l.rfind("FAILED", 0) == 0; }, 90s);
        ASSERT_TRUE(ready && *ready == "READY") << (ready ? *ready : "no answer") << "; daemon log:\n" << daemonLog();
    }

    void TearDown() override {
        client_.stop();
        stopDesktop();
        ::unsetenv("QT_SCALE_FACTOR");
    }

    bool rawKeys(const std::vector<std::pair<std::string, int>>& list) {
        for (const auto& [name, code] : list) {
            if (!client_.send("KEY " + name + " " + std::to_string(code))) return false;
            if (!client_.waitForLine([](const std::string& l) { return l.rfind("HANDLED", 0) == 0; }, 30s))
                return false;
        }
        return true;
    }

    // With the caret at (1280, 720), 40 pixels high, in the middle of the
    // screen, types a word until the window shows (the engine may still be
    // opening its dictionaries). The row stands 15 points (30 pixels) left of
    // the caret and 5 points below its line, 30 points (60 pixels) high as the
    // row at 16 points is. A picture of the screen is kept.
    void expectTheRowAtTheCaret(const std::string& picture) {
        // Until its store is ready the engine offers only its waiting text.
        ASSERT_TRUE(taviro::test::textAppears([this] { return daemonLog(); }, "ready for keys", 90s))
            << "TaviroMac2 never got ready; daemon log:\n" << daemonLog();
        ASSERT_TRUE(client_.send("CARET 1280 720 2 40"));
        ASSERT_TRUE(client_.waitForLine([](const std::string& l) { return l == "CARET-SET"; }, 30s));
        std::optional<Rect> window;
        const auto until = Clock::now() + 180s;
        while (!window && Clock::now() < until) {
            ASSERT_TRUE(rawKeys({{"n", 49}, {"i", 23}, {"h", 35}, {"a", 30}, {"o", 24}}));
            window = candidateWindow(20s);
            if (!window) {
                ASSERT_TRUE(rawKeys({{"Escape", 1}}));
            }
        }
        ASSERT_TRUE(window) << "no candidate window; daemon log:\n" << daemonLog();
        EXPECT_NEAR(window->x, 1280 - 30, 2) << "the window at " << window->x << "," << window->y;
        EXPECT_NEAR(window->y, 720 + 40 + 10, 2) << "the window at " << window->x << "," << window->y;
        EXPECT_EQ(window->h, 60) << "not drawn at twice the scale";

        std::filesystem::create_directories(TAVIRO_SCREENSHOT_DIR);
        const std::string file = std::string(TAVIRO_SCREENSHOT_DIR) + "/" + picture + ".png";
        const auto grabbed = runProgram({std::string(TAVIRO_BIN_DIR) + "/taviro-e2e-grab", file, "1280", "720", "2", "40"}, errFile_);
        ASSERT_TRUE(grabbed) << "no picture of the screen";
        EXPECT_EQ(*grabbed, "2560 1440\n");
        ASSERT_TRUE(rawKeys({{"Escape", 1}}));
    }

    Child client_;
};

TEST_F(ScaledDesktop, WithQtScaleFactorTheRowStandsAtTheCaret) {
    start(Scale::qtScaleFactor);
    if (IsSkipped() || HasFatalFailure()) return;
    expectTheRowAtTheCaret("scaled-qt-scale-factor-2");
}

TEST_F(ScaledDesktop, WithXftDpiAloneTheRowStandsAtTheCaret) {
    start(Scale::xftDpi);
    if (IsSkipped() || HasFatalFailure()) return;
    expectTheRowAtTheCaret("scaled-xft-dpi-192");
}

} // namespace
