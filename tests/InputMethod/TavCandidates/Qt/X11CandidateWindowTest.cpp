/*
 * Checks, on a real X server, where the Qt candidate window lands relative to the caret.
 * PrivateXServer launches Xvfb and learns its display number through a pipe. The test points Qt's
 * xcb platform at that display before it creates the QApplication. Then, for the horizontal and
 * the vertical window, it shows candidates at a caret and reads the window's absolute position
 * back from xwininfo. The test is skipped when Xvfb is not installed.
 */
#include "../CandidateFixture.h"

#include "InputMethod/TavCandidates/Qt/QtCandidateView.h"
#include "InputMethod/TavCandidates/Qt/QtCandidateWindows.h"
#include "support/PrivateDisplay.h"

#include <QApplication>
#include <QTest>

#include <vector>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace taviro::test {
namespace {

// A private X server for this process, stopped at exit.
class PrivateXServer {
public:
    // Returns false, leaving display() empty, when Xvfb is not executable, the pipe or spawn
    // fails, or no usable display number comes back on the pipe.
    bool start() {
        if (access("/usr/bin/Xvfb", X_OK) != 0) return false;
        int fds[2];
        if (pipe(fds) != 0) return false;
        std::vector<std::string> args = xvfbCommand(fds[1]);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The spawned server gets no copy of the read end, so it holds only the write end.
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const int rc = posix_spawn(&pid_, "/usr/bin/Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent's own write end is closed so that, once the server closes or exits, the read
        // on fds[0] ends instead of waiting on a writer that is this process.
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            return false;
        }
        const std::string number = readReadyLine(fds[0]);
        close(fds[0]);
        if (number.empty() || !displayAnswers(number)) return false;
        display_ = ":" + number;
        return true;
    }
    // The server is held in a static, so it is terminated and reaped at process exit.
    ~PrivateXServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// "Absolute upper-left X/Y" of a window, as the X server reports it.
std::optional<QPoint> serverPosition(WId id) {
    // timeout bounds a hung xwininfo, and its errors are discarded, so a failure shows up as a
    // missing match rather than a stalled test.
    const std::string command = "timeout 10 xwininfo -id " + std::to_string(id) + " 2>/dev/null";
    FILE* out = popen(command.c_str(), "r");
    if (!out) return std::nullopt;
    std::string text;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, out)) text += buffer;
    pclose(out);
    std::smatch x, y;
    // Both coordinates must be found, and they may be negative for a window placed off screen;
    // otherwise there is no position.
    if (!std::regex_search(text, x, std::regex("Absolute upper-left X:\\s+(-?\\d+)")) ||
        !std::regex_search(text, y, std::regex("Absolute upper-left Y:\\s+(-?\\d+)")))
        return std::nullopt;
    return QPoint(std::stoi(x[1]), std::stoi(y[1]));
}

TEST_F(CandidateFixture, ShownUnderTheCaretOnARealXServer) {
    // Static so the server outlives the QApplication and stops only at exit.
    static PrivateXServer server;
    if (!server.start()) GTEST_SKIP() << "no Xvfb";
    // These must be set before QApplication is constructed, because that is when Qt picks its
    // platform and display.
    setenv("DISPLAY", server.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("TAVIRO_APPEARANCE", "light", 1);
    // Static because QApplication keeps references to argc and argv for its whole lifetime.
    static int argc = 1;
    static char name[] = "test_candidates_x11";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);

    CandidateEnvironment env;
    env.config = &config;
    env.notifications = &notifications;
    for (const bool vertical : {false, true}) {
        auto w = qt::makeCandidateWindow(vertical, env);
        w->setDelegate(&delegate);
        delegate.list = {"你好", "尼好", "拟好"};
        // A caret 20 pixels high whose top left is at (300, 200).
        client.setLineRect(qt::lineRectFromPixels(300, 200, 2, 20));
        w->showAtCaret(&client);
        auto& view = static_cast<qt::QtCandidateView*>(w->view())->widget();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 5000));
        // Gives the server a moment to apply the final position before xwininfo queries it.
        QTest::qWait(50);
        const auto at = serverPosition(view.winId());
        ASSERT_TRUE(at.has_value());
        // 15 to the left of the caret and 5 below its line.
        EXPECT_EQ(*at, QPoint(285, 225)) << (vertical ? "vertical" : "horizontal");
        // The widget's size must match the frame the window computed for itself.
        EXPECT_EQ(view.size(), QSize(static_cast<int>(w->frame().size.width), static_cast<int>(w->frame().size.height)));

        // At the bottom of the 800-pixel screen the window goes above the line.
        client.setLineRect(qt::lineRectFromPixels(300, 770, 2, 20));
        w->showAtCaret(&client);
        QTest::qWait(50);
        const auto above = serverPosition(view.winId());
        ASSERT_TRUE(above.has_value());
        // 790 is the line's bottom (770 + 20), so the window's bottom edge must lie above it.
        EXPECT_LT(above->y() + view.height(), 790) << (vertical ? "vertical" : "horizontal");
        w->close();
    }
}

} // namespace
} // namespace taviro::test
