// Runs the program Kelvane on a private X server: URLs on its command line and URLs
// handed over by a second start reach the window; the end of the session (a signal,
// the session bus gone) ends it cleanly with its last write.
#include "QtTestSupport.h"
#include "FilesSnapshot.h"
#include "Platform/Foundation/FileLock.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Plist.h"
#include "Settings/App/SettingsController.h"
#include "Settings/App/SingleInstance.h"
#include "Settings/ConfigManager.h"
#include "Settings/Functions/ModelManager.h"
#include "Settings/Pages/SilenceManager.h"
#include "Settings/ui/PageRegistry.h"
#include "Settings/ui/SettingsWindow.h"
#include "support/BlockedLock.h"
#include "support/LargeBusMessage.h"
#include "support/PrivateDisplay.h"
#include "support/SessionEnd.h"
#include "SwitchInWindow.h"
#include "support/TestHome.h"
#include "support/TextAppears.h"

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLayout>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

bool onPath(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The environment of this process with `overrides` ("NAME=value") put in.
std::vector<std::string> environment(const std::vector<std::string>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& o : overrides)
            if (entry.compare(0, o.find('=') + 1, o, 0, o.find('=') + 1) == 0) replaced = true;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            posix_spawn_file_actions_t* actions = nullptr) {
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0].c_str(), actions, nullptr, args.data(), envp.data()) != 0) return -1;
    return pid;
}

// Starts a program whose error output is added to `errFile`.
pid_t spawnLoggingTo(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const std::filesystem::path& errFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const pid_t pid = spawn(argv, env, &actions);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Exit status within `timeout`, or none (the child is then killed).
std::optional<int> waitFor(pid_t pid, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return std::nullopt;
}

// Ends the program as a session's end does and waits for its own end, which
// writes what it holds, as long as a busy machine takes; killed only past that.
void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    if (!waitFor(pid, 120s)) kill(pid, SIGKILL);
}

std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Starts a program whose descriptor `fd` writes into a pipe (its standard error
// silenced when `quiet`); the pipe's read end, or -1 when it did not start.
int spawnInto(const std::vector<std::string>& argv, const std::vector<std::string>& env, int fd, bool quiet,
              pid_t& pid) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, fds[1], fd);
    if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid = spawn(argv, env, &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (pid > 0) return fds[0];
    close(fds[0]);
    return -1;
}

// What a program prints on its standard output, read until it ends (at most 30 s).
std::string outputOf(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    pid_t pid = -1;
    const int out = spawnInto(argv, env, 1, false, pid);
    if (out < 0) return {};
    std::string text;
    char buf[4096];
    pollfd readable{out, POLLIN, 0};
    ssize_t n = 0;
    while (poll(&readable, 1, 30000) == 1 && (n = read(out, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    close(out);
    waitFor(pid, 30s);
    return text;
}

// Whether `file` holds `text` within `timeout`.
bool logShows(const std::filesystem::path& file, const std::string& text, std::chrono::seconds timeout = 60s) {
    return taviro::test::textAppears([&file] { return readAll(file); }, text, timeout);
}

class KelvaneEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!onPath("Xvfb") || !onPath("xdotool") || !onPath("dbus-daemon"))
            GTEST_SKIP() << "Xvfb, xdotool or dbus-daemon missing";
        // A display and a session bus of this test's own: other tests may hold the bus name.
        const std::string number = startDisplay();
        ASSERT_FALSE(number.empty());
        const std::string bus = startReporting({"dbus-daemon", "--session", "--nofork", "--print-address=9"}, bus_);
        ASSERT_FALSE(bus.empty());
        busAddress_ = bus;
        display_ = "DISPLAY=:" + number;
        env_ = environment({display_, "QT_QPA_PLATFORM=xcb", "DBUS_SESSION_BUS_ADDRESS=" + bus});
    }
    void TearDown() override {
        stop(first_);
        stop(bus_);
        stop(xvfb_);
    }

    // Starts a server that writes one line to descriptor 9 once it is ready; returns the line.
    static std::string startReporting(const std::vector<std::string>& argv, pid_t& pid) {
        const int report = spawnInto(argv, environment({}), 9, true, pid);
        if (report < 0) return {};
        const std::string line = taviro::test::readReadyLine(report);
        close(report);
        return line;
    }

    // Starts this test's X server; its display number once it answers, else "".
    std::string startDisplay() {
        const std::string number = startReporting(taviro::test::xvfbCommand(9), xvfb_);
        return !number.empty() && taviro::test::displayAnswers(number) ? number : std::string();
    }

    // Whether a window whose title is exactly `title` (a regular expression) exists now.
    bool windowExists(const std::string& title) {
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        const pid_t pid = spawn({"xdotool", "search", "--name", "^" + title + "$"}, env_, &quiet);
        posix_spawn_file_actions_destroy(&quiet);
        return pid > 0 && waitFor(pid, 30s) == 0;
    }

    // True once a window whose title is exactly `title` exists.
    bool windowAppears(const std::string& title, std::chrono::seconds timeout = 60s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (windowExists(title)) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // The size of the window titled `title`, as the X server has it; empty when there is none.
    QSize windowSize(const std::string& title) {
        const std::string geometry =
            outputOf({"xdotool", "search", "--name", "^" + title + "$", "getwindowgeometry", "--shell", "%1"}, env_);
        const auto w = geometry.find("WIDTH="), h = geometry.find("HEIGHT=");
        if (w == std::string::npos || h == std::string::npos) return {};
        return {std::atoi(geometry.c_str() + w + 6), std::atoi(geometry.c_str() + h + 7)};
    }

    // Clicks the window titled `title` at `at`, in its own coordinates.
    void click(const std::string& title, const QPoint& at) {
        const pid_t pid = spawn({"xdotool", "search", "--name", "^" + title + "$", "mousemove", "--window", "%1",
                                 std::to_string(at.x()), std::to_string(at.y()), "click", "1"},
                                env_);
        ASSERT_EQ(waitFor(pid, 30s), 0);
    }

    // Clicks the window's "s2t" switch while another program holds the settings lock,
    // until Kelvane says it will retry the save (a window still settling its size
    // can take a click elsewhere; a click that landed is never repeated).
    void switchS2T(const std::filesystem::path& errFile);

    pid_t xvfb_ = -1, bus_ = -1, first_ = -1;
    std::vector<std::string> env_;
    std::string display_, busAddress_;
};

TEST_F(KelvaneEndToEndTest, ASecondStartHandsItsURLToTheFirst) {
    first_ = spawn({KELVANE_PROGRAM}, env_);
    ASSERT_GT(first_, 0);
    EXPECT_TRUE(windowAppears("偏好"));

    const pid_t second = spawn({KELVANE_PROGRAM, "taviromac2://tab/four"}, env_);
    ASSERT_GT(second, 0);
    EXPECT_EQ(waitFor(second, 60s), 0); // handed its URL over and ended
    EXPECT_TRUE(windowAppears("栾舟云"));
    EXPECT_EQ(waitpid(first_, nullptr, WNOHANG), 0); // the first still runs
}

// A URL far longer than any of the program's own is refused with a log line, whether
// it comes on the command line or is handed over the bus by another program; the URLs
// with it and after it are carried out at once.
TEST_F(KelvaneEndToEndTest, AnOverlongURLOnTheCommandLineIsRefusedWithALogLine) {
    const auto errFile = taviro::test::freshDir("kelvane-url") / "stderr.log";
    const std::string longURL = "taviromac2://tab/" + std::string(100000, 'a');
    first_ = spawnLoggingTo({KELVANE_PROGRAM, longURL, "taviromac2://tab/four"}, env_, errFile);
    ASSERT_GT(first_, 0);
    EXPECT_TRUE(windowAppears("栾舟云"));
    EXPECT_NE(readAll(errFile).find("refused a URL of " + std::to_string(longURL.size()) + " bytes on the command line"),
              std::string::npos)
        << readAll(errFile);
}

TEST_F(KelvaneEndToEndTest, AnOverlongURLHandedOverIsRefusedWithALogLine) {
    const auto errFile = taviro::test::freshDir("kelvane-url") / "stderr.log";
    first_ = spawnLoggingTo({KELVANE_PROGRAM, "taviromac2://tab/four"}, env_, errFile);
    ASSERT_GT(first_, 0);
    ASSERT_TRUE(windowAppears("栾舟云")) << readAll(errFile);

    // 8 MB handed over by another program (kLargeBusMessageBytes).
    const std::size_t size = taviro::test::kLargeBusMessageBytes;
    {
        auto connection = sdbus::createSessionBusConnectionWithAddress(busAddress_);
        auto proxy = sdbus::createProxy(*connection, kelvane::SingleInstance::kBusName,
                                        kelvane::SingleInstance::kObjectPath);
        const std::vector<std::string> urls{std::string(size, 'a')};
        proxy->callMethod("OpenURLs").onInterface(kelvane::SingleInstance::kInterface).withTimeout(300s).withArguments(urls);
    }
    const std::string refused = "refused a URL of " + std::to_string(size) + " bytes handed over";
    EXPECT_TRUE(logShows(errFile, refused)) << readAll(errFile).substr(0, 4000);
    // And the next URL is served.
    const pid_t second = spawn({KELVANE_PROGRAM, "taviromac2://tab/one"}, env_);
    ASSERT_GT(second, 0);
    EXPECT_EQ(waitFor(second, 60s), 0);
    EXPECT_TRUE(windowAppears("偏好"));
}

TEST_F(KelvaneEndToEndTest, StartsOnTheURLsPageAndIgnoresAURLWhileASheetIsOpen) {
    const auto errFile = taviro::test::freshDir("kelvane-urls") / "stderr.log";
    first_ = spawnLoggingTo({KELVANE_PROGRAM, "taviromac2://functions/silence"}, env_, errFile);
    ASSERT_GT(first_, 0);
    EXPECT_TRUE(windowAppears("系统")) << readAll(errFile);  // the settings window on the system tab
    EXPECT_TRUE(windowAppears("静默应用列表"));  // with the silence list open over it
    EXPECT_FALSE(windowAppears("偏好", 1s));

    // The silence list is a sheet: the tab under it does not change.
    const pid_t second = spawn({KELVANE_PROGRAM, "taviromac2://tab/four"}, env_);
    ASSERT_GT(second, 0);
    EXPECT_EQ(waitFor(second, 60s), 0);
    EXPECT_FALSE(windowAppears("栾舟云", 2s));
    EXPECT_TRUE(windowAppears("系统"));
    EXPECT_TRUE(windowAppears("静默应用列表"));
    int status = 0;
    EXPECT_EQ(waitpid(first_, &status, WNOHANG), 0) << "wait status " << status << "\n" << readAll(errFile);
}

// Where a point of a sheet is, found in the same sheet built and laid out here:
// `where` gives it in the sheet's coordinates. Returned from the sheet's bottom-right
// corner when `fromCorner` (the button row stands at the bottom, its buttons at the
// right, at any size), else from its top-left.
QPoint pointInSheet(const char* route, const std::function<QPoint(QWidget* sheet)>& where, bool fromCorner) {
    kelvane::test::qtApp();
    kelvane::ui::registerPages();
    kelvane::ConfigManager config(taviro::test::freshDir("layout"));
    kelvane::SettingsController controller(config);
    kelvane::ui::SettingsWindow window(controller, config);
    window.show();
    window.openSubPage(route);
    QApplication::processEvents();
    for (QWidget* top : QApplication::topLevelWidgets())
        // The sheet itself, not the settings window, whose children it is among.
        if (auto* done = top->findChild<QPushButton*>("sheetDoneButton");
            done && done->window() == top && top->isVisible()) {
            if (top->layout()) top->layout()->activate();
            QApplication::processEvents();
            const QPoint at = where(top);
            const QPoint result = at.isNull() || !fromCorner ? at : QPoint(top->width() - at.x(), top->height() - at.y());
            top->close();
            return result;
        }
    return {};
}

// The centre of the sheet's button `name`, from the sheet's bottom-right corner.
QPoint buttonFromCorner(const char* route, const char* name) {
    return pointInSheet(
        route,
        [name](QWidget* sheet) {
            auto* button = sheet->findChild<QPushButton*>(name);
            return button ? button->mapTo(sheet, QPoint(button->width() / 2, button->height() / 2)) : QPoint();
        },
        true);
}

// Where the import button of the custom phrase sheet is, from the sheet's bottom-right corner.
QPoint importButtonFromCorner() { return buttonFromCorner("customCodetable", "input"); }

// A large phrase import is under way in the custom phrase sheet when the X server goes
// (the end of the session): Qt ends the program. Nothing of the import is kept, and
// the next start says that the import did not finish; the start after says nothing.
TEST_F(KelvaneEndToEndTest, AnImportCutShortByTheEndOfTheSessionIsToldAtTheNextStart) {
    const auto dir = taviro::test::freshDir("kelvane-import");
    const auto phrases = dir / "phrases.txt";
    {
        std::ofstream out(phrases);
        for (int i = 0; i < 300000; ++i) out << "词组" << i << "\tcz" << i << "\t1\n";
    }
    const auto errFile = dir / "stderr.log";
    first_ = spawnLoggingTo({KELVANE_PROGRAM, "taviromac2://functions/customCodetable"}, env_, errFile);
    ASSERT_GT(first_, 0);
    ASSERT_TRUE(windowAppears("自定义短语")) << readAll(errFile);
    // The file dialog: the file's full path in its name field. The button is clicked
    // where the sheet's size puts it until the dialog opens. A click that reached the
    // export button instead (the sheet still settling on a busy machine) is taken back
    // with Escape.
    const QPoint fromCorner = importButtonFromCorner();
    ASSERT_FALSE(fromCorner.isNull());
    const std::string dialog = "(Open|打开)", exportDialog = "(Save As|另存为)";
    for (const auto until = std::chrono::steady_clock::now() + 300s;
         !windowExists(dialog) && std::chrono::steady_clock::now() < until;) {
        const QSize size = windowSize("自定义短语");
        if (size.isEmpty()) continue;
        ASSERT_NO_FATAL_FAILURE(
            click("自定义短语", QPoint(size.width() - fromCorner.x(), size.height() - fromCorner.y())));
        for (const auto answered = std::chrono::steady_clock::now() + 10s;
             !windowExists(dialog) && !windowExists(exportDialog) && std::chrono::steady_clock::now() < answered;)
            std::this_thread::sleep_for(100ms);
        for (const auto closed = std::chrono::steady_clock::now() + 30s;
             windowExists(exportDialog) && std::chrono::steady_clock::now() < closed;) {
            const pid_t escape = spawn({"xdotool", "search", "--name", "^" + exportDialog + "$", "windowfocus",
                                        "--sync", "%1", "key", "Escape"},
                                       env_);
            waitFor(escape, 30s);
        }
    }
    ASSERT_TRUE(windowExists(dialog)) << "no file dialog";
    // The path typed into the name field, then Return until the dialog closes (the
    // field's completer may take the first). A busy display may drop typed keys: the
    // field is then emptied and the path typed again.
    const auto closing = std::chrono::steady_clock::now() + 240s;
    while (windowExists(dialog) && std::chrono::steady_clock::now() < closing) {
        const pid_t empty = spawn({"xdotool", "search", "--name", "^" + dialog + "$", "windowfocus", "--sync", "%1",
                                   "key", "ctrl+a", "BackSpace"},
                                  env_);
        ASSERT_EQ(waitFor(empty, 60s), 0);
        const pid_t type = spawn({"xdotool", "search", "--name", "^" + dialog + "$", "windowfocus", "--sync", "%1",
                                  "type", "--delay", "1", phrases.string()},
                                 env_);
        ASSERT_EQ(waitFor(type, 60s), 0);
        for (int presses = 0; presses < 3 && windowExists(dialog); ++presses) {
            const pid_t enter = spawn({"xdotool", "search", "--name", "^" + dialog + "$", "windowfocus", "--sync",
                                       "%1", "key", "Return"},
                                      env_);
            waitFor(enter, 30s);
            const auto settle = std::chrono::steady_clock::now() + 10s;
            while (windowExists(dialog) && std::chrono::steady_clock::now() < settle)
                std::this_thread::sleep_for(50ms);
        }
    }
    ASSERT_FALSE(windowExists(dialog)) << "the file dialog stayed open";
    const auto marker = plat::Paths::perUserFolder() / ".import-unfinished.plist";
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(std::filesystem::exists(marker)) << readAll(errFile);
    stop(xvfb_);
    xvfb_ = -1;
    EXPECT_EQ(waitFor(first_, 30s), 1) << readAll(errFile);
    first_ = -1;

    // The next session: a new display.
    const std::string number = startDisplay();
    ASSERT_FALSE(number.empty());
    display_ = "DISPLAY=:" + number;
    for (auto& e : env_)
        if (e.rfind("DISPLAY=", 0) == 0) e = display_;
    first_ = spawnLoggingTo({KELVANE_PROGRAM}, env_, errFile);
    ASSERT_GT(first_, 0);
    ASSERT_TRUE(windowAppears("偏好")) << readAll(errFile);
    EXPECT_TRUE(windowAppears("注意")) << readAll(errFile);
    EXPECT_NE(readAll(errFile).find("an import did not finish"), std::string::npos) << readAll(errFile);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(marker)));
    stop(first_);
    first_ = -1;
    // Told once.
    const std::size_t logged = readAll(errFile).size();
    first_ = spawnLoggingTo({KELVANE_PROGRAM}, env_, errFile);
    ASSERT_GT(first_, 0);
    ASSERT_TRUE(windowAppears("偏好")) << readAll(errFile);
    EXPECT_FALSE(windowAppears("注意", 2s));
    EXPECT_EQ(readAll(errFile).find("an import did not finish", logged), std::string::npos) << readAll(errFile);
}

#ifdef LOCK_HOLDER

using taviro::test::SessionEnd;

std::optional<bool> storedS2T() {
    auto file = plat::readPlistFile(plat::Paths::perUserFolder() / "config.plist", plat::PlistValue::Type::Dictionary);
    const plat::PlistValue* value = file ? file->find("S2T") : nullptr;
    return value ? value->getBool() : std::nullopt;
}

void KelvaneEndToEndTest::switchS2T(const std::filesystem::path& errFile) {
    // A click that lands toggles the switch, and its save waits for the lock:
    // another click comes only when the first one surely did nothing (a click
    // on a window just shown can be lost), or it would toggle the switch back.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const QPoint at = kelvane::test::switchInWindow(windowSize("偏好"), "s2t");
        ASSERT_FALSE(at.isNull());
        ASSERT_NO_FATAL_FAILURE(click("偏好", at));
        if (logShows(errFile, "(retrying)", 90s)) return;
    }
    FAIL() << "the clicks saved nothing:\n" << readAll(errFile);
}

// A settings change waits for the lock that another program holds when the session
// ends: a signal (logout, Ctrl-C, a closed terminal), the session bus or the display
// going away. Kelvane makes its last write, which gets the change into config.plist
// once the lock is let go; it ends through its normal end with status 0 (on the
// display's loss Qt ends it).
class KelvaneSessionEndTest : public KelvaneEndToEndTest, public ::testing::WithParamInterface<SessionEnd> {};

TEST_P(KelvaneSessionEndTest, TheChangeWaitingForTheLockIsWrittenAndTheEndIsClean) {
    const auto errFile = taviro::test::freshDir("kelvane-end") / "stderr.log";
    first_ = spawnLoggingTo({KELVANE_PROGRAM}, env_, errFile);
    ASSERT_GT(first_, 0);
    ASSERT_TRUE(windowAppears("偏好")) << readAll(errFile);
    const bool before = storedS2T().value_or(false);

    std::filesystem::create_directories(plat::Paths::perUserFolder());
    taviro::test::BlockedLock blocked(plat::configLockPath(plat::Paths::perUserFolder()),
                                      taviro::test::LockBlock::otherProcess, LOCK_HOLDER);
    ASSERT_TRUE(blocked.ready());
    ASSERT_NO_FATAL_FAILURE(switchS2T(errFile));

    switch (GetParam()) {
    case SessionEnd::sigterm: kill(first_, SIGTERM); break;
    case SessionEnd::sigint: kill(first_, SIGINT); break;
    case SessionEnd::sighup: kill(first_, SIGHUP); break;
    case SessionEnd::busGone: stop(bus_); bus_ = -1; break;
    case SessionEnd::displayGone: stop(xvfb_); xvfb_ = -1; break;
    }
    std::this_thread::sleep_for(300ms);
    blocked.release();
    const auto status = waitFor(first_, 60s);
    first_ = -1;
    const std::string log = readAll(errFile);
    // Qt itself ends the process when its display goes, with status 1.
    EXPECT_EQ(status, GetParam() == SessionEnd::displayGone ? 1 : 0) << log;
    EXPECT_EQ(log.find("terminate called"), std::string::npos) << log;
    EXPECT_EQ(log.find("NOT saved"), std::string::npos) << log;
    // The next start reads the change.
    EXPECT_EQ(storedS2T(), !before) << log;
}

INSTANTIATE_TEST_SUITE_P(Ends, KelvaneSessionEndTest, ::testing::ValuesIn(taviro::test::kSessionEnds),
                         [](const auto& info) { return taviro::test::sessionEndName(info.param); });

// A logout's order: the session bus goes, and another program holds the settings lock
// past Kelvane's last write. Nothing can be shown then; the change is kept for the
// next start, and Kelvane's next start writes it into config.plist.
TEST_F(KelvaneEndToEndTest, AChangeTheEndCouldNotWriteIsWrittenByTheNextStart) {
    const auto errFile = taviro::test::freshDir("kelvane-kept") / "stderr.log";
    first_ = spawnLoggingTo({KELVANE_PROGRAM}, env_, errFile);
    ASSERT_GT(first_, 0);
    ASSERT_TRUE(windowAppears("偏好")) << readAll(errFile);
    const bool before = storedS2T().value_or(false);
    std::filesystem::create_directories(plat::Paths::perUserFolder());
    {
        taviro::test::BlockedLock blocked(plat::configLockPath(plat::Paths::perUserFolder()),
                                          taviro::test::LockBlock::otherProcess, LOCK_HOLDER);
        ASSERT_TRUE(blocked.ready());
        ASSERT_NO_FATAL_FAILURE(switchS2T(errFile));
        stop(bus_);
        bus_ = -1;
        EXPECT_EQ(waitFor(first_, 30s), 0) << readAll(errFile);
        first_ = -1;
    }
    const std::string log = readAll(errFile);
    EXPECT_NE(log.find("kept for the next start"), std::string::npos) << log;
    EXPECT_EQ(storedS2T().value_or(false), before) << log;

    // The next session: a new bus, Kelvane started again.
    const std::string bus = startReporting({"dbus-daemon", "--session", "--nofork", "--print-address=9"}, bus_);
    ASSERT_FALSE(bus.empty());
    env_ = environment({display_, "QT_QPA_PLATFORM=xcb", "DBUS_SESSION_BUS_ADDRESS=" + bus});
    first_ = spawnLoggingTo({KELVANE_PROGRAM}, env_, errFile);
    ASSERT_GT(first_, 0);
    ASSERT_TRUE(windowAppears("偏好")) << readAll(errFile);
    EXPECT_EQ(storedS2T(), !before) << readAll(errFile);
    EXPECT_FALSE(windowAppears("注意", 2s)) << readAll(errFile);
    EXPECT_FALSE(std::filesystem::exists(
        std::filesystem::symlink_status(plat::Paths::perUserFolder() / ".pending-settings.plist")));
}

#endif

} // namespace

// A profile the previous release filled (its built-in files, no record of them):
// Kelvane brings the untouched copy up to this release's file, keeps the one the user
// added a line to, and says so once, in the window.
TEST_F(KelvaneEndToEndTest, AnUpgradedProfileGetsTheShippedFilesAndKeepsTheUsersEdit) {
    const std::filesystem::path earlier = std::filesystem::path(TAVIRO_TEST_DATA_DIR) / "earlier-release";
    const std::filesystem::path shipped = KELVANE_RESOURCE_DIR;
    const auto assist = plat::Paths::userFolder() / "AssistCodes";
    std::filesystem::create_directories(assist);
    const std::string untouched = "速成辅码-纯单辅.txt", edited = "小牛形码-纯单辅.txt";
    std::filesystem::copy_file(earlier / untouched, assist / untouched);
    const std::string editedText = readAll(earlier / edited) + "我\tq\n";
    std::ofstream(assist / edited, std::ios::binary) << editedText;
    ASSERT_NE(readAll(assist / untouched), readAll(shipped / untouched)); // the release changed it

    const auto errFile = taviro::test::freshDir("kelvane-upgrade") / "stderr.log";
    first_ = spawnLoggingTo({KELVANE_PROGRAM}, env_, errFile);
    ASSERT_GT(first_, 0);
    ASSERT_TRUE(windowAppears("偏好")) << readAll(errFile);
    EXPECT_TRUE(windowAppears("注意")) << readAll(errFile);
    EXPECT_TRUE(logShows(errFile, edited + " differs from every shipped version")) << readAll(errFile);
    EXPECT_EQ(readAll(assist / untouched), readAll(shipped / untouched));
    EXPECT_EQ(readAll(assist / edited), editedText);
    EXPECT_EQ(readAll(errFile).find(untouched + " differs"), std::string::npos) << readAll(errFile);
    stop(first_);
    first_ = -1;

    // Told once: the next start says nothing of it.
    const std::size_t logged = readAll(errFile).size();
    first_ = spawnLoggingTo({KELVANE_PROGRAM}, env_, errFile);
    ASSERT_GT(first_, 0);
    ASSERT_TRUE(windowAppears("偏好")) << readAll(errFile);
    EXPECT_FALSE(windowAppears("注意", 2s));
    EXPECT_EQ(readAll(errFile).find("differs from every shipped version", logged), std::string::npos)
        << readAll(errFile);
    EXPECT_EQ(readAll(assist / edited), editedText);
}

namespace {

namespace fs = std::filesystem;

// Every file of the programs' folder and of the user folder, by path, with its bytes.
std::map<std::string, std::string> filesNow() {
    return kelvane::test::filesIn({plat::Paths::perUserFolder(), plat::Paths::userFolder()});
}

// Data for every editable table to show: phrases, a silenced application, a word-library
// file not imported yet (the guide buttons, the punctuation map and the schemes show
// their defaults).
void fillTables() {
    kelvane::ModelManager store(plat::Paths::perUserFolder());
    for (auto [code, phrase] : {std::pair{"tvsj", "塔维输入法"}, std::pair{"wzdz", "网址导航"}}) {
        kelvane::CodeTable row;
        row.code = code;
        row.table = phrase;
        row.weight = 1;
        store.insertCodeTable(row);
    }
    kelvane::ConfigManager config(plat::Paths::perUserFolder());
    kelvane::SilenceManager(config).addApplications({{"org.gnome.gedit.desktop", "Text Editor", "gedit", {"gedit"}}});
    fs::create_directories(plat::Paths::userFolder() / "Extended");
    std::ofstream(plat::Paths::userFolder() / "Extended" / "常用词.txt") << "词语\tciyu\n";
}

struct EditableTable {
    const char* route;
    const char* title;
    const char* table;
    int column; // of the cell clicked (one the user may edit; the row count of the word libraries)
};
// Every sheet of Kelvane that shows a table the user can edit in place (and the
// word-library list, whose rows are ticked, never typed into).
constexpr EditableTable kEditableTables[] = {
    {"puncMap", "标点映射", "tableView", 1},
    {"bootButton", "引导符号", "tableView", 1},
    {"silence", "静默应用列表", "tableView", 1},
    {"spEditor", "编辑双拼方案", "planTableView", 1},
    {"customCodetable", "自定义短语", "customTable", 0},
    {"extended", "扩展词库", "extendedTable", 1},
};

// A point inside the first row's cell of `column`, near its left edge (columns that
// stretch end where the sheet's width puts them), from the sheet's top-left.
QPoint firstRowCell(const EditableTable& t) {
    return pointInSheet(
        t.route,
        [&t](QWidget* sheet) {
            // The table here may be empty (its data lives in the settings made for the
            // layout): the first row stands at the top of the viewport.
            auto* table = sheet->findChild<QTableWidget*>(t.table);
            if (!table) return QPoint();
            const QPoint at(table->columnViewportPosition(t.column) + std::min(20, table->columnWidth(t.column) / 2),
                            table->verticalHeader()->defaultSectionSize() / 2);
            return table->viewport()->mapTo(sheet, at);
        },
        false);
}

void PrintTo(const EditableTable& t, std::ostream* out) { *out << t.route; }

class KelvaneSheetTest : public KelvaneEndToEndTest {
protected:
    // xdotool's words, after the sheet titled `title` has the keyboard's focus. The
    // sheet is waited for until it can take the focus (a window that exists but is
    // not yet viewable refuses it): xdotool's own wait, bounded here.
    void toSheet(const std::string& title, const std::vector<std::string>& words) {
        std::vector<std::string> argv{"xdotool", "search", "--sync",   "--onlyvisible", "--name",
                                      "^" + title + "$", "windowfocus", "--sync", "%1"};
        argv.insert(argv.end(), words.begin(), words.end());
        const pid_t pid = spawn(argv, env_);
        ASSERT_GT(pid, 0);
        ASSERT_EQ(waitFor(pid, 120s), 0);
    }

    // Clicks 完成 (where `fromCorner` puts it) until the sheet titled `title` has closed.
    void clickDone(const std::string& title, const QPoint& fromCorner) {
        for (const auto until = std::chrono::steady_clock::now() + 240s;
             windowExists(title) && std::chrono::steady_clock::now() < until;) {
            const QSize size = windowSize(title);
            if (size.isEmpty()) continue;
            ASSERT_NO_FATAL_FAILURE(click(title, QPoint(size.width() - fromCorner.x(), size.height() - fromCorner.y())));
            for (const auto closed = std::chrono::steady_clock::now() + 10s;
                 windowExists(title) && std::chrono::steady_clock::now() < closed;)
                std::this_thread::sleep_for(50ms);
        }
        ASSERT_FALSE(windowExists(title)) << "the sheet stayed open";
    }

    // Opens the sheet by its URL: the first start opens it, later starts hand the URL to it.
    void openSheet(const EditableTable& table, const fs::path& errFile) {
        const std::string url = std::string("taviromac2://functions/") + table.route;
        if (first_ <= 0) {
            first_ = spawnLoggingTo({KELVANE_PROGRAM, url}, env_, errFile);
            ASSERT_GT(first_, 0);
        } else {
            const pid_t second = spawn({KELVANE_PROGRAM, url}, env_);
            ASSERT_GT(second, 0);
            ASSERT_EQ(waitFor(second, 60s), 0);
        }
        ASSERT_TRUE(windowAppears(table.title)) << readAll(errFile);
    }
};

class KelvaneTableKeysTest : public KelvaneSheetTest, public ::testing::WithParamInterface<EditableTable> {};

// A key pressed as the sheet opens, or after a click on the first row, then 完成: no
// file changes, for any key that is not the edit key.
TEST_P(KelvaneTableKeysTest, AKeyAloneAndDoneChangeNoFile) {
    const EditableTable table = GetParam();
    fillTables();
    const QPoint done = buttonFromCorner(table.route, "sheetDoneButton");
    ASSERT_FALSE(done.isNull());
    const QPoint cell = firstRowCell(table);
    ASSERT_FALSE(cell.isNull());
    const auto errFile = taviro::test::freshDir("kelvane-keys") / "stderr.log";
    // Opened and closed once: what opening the sheet writes is not a key's doing.
    ASSERT_NO_FATAL_FAILURE(openSheet(table, errFile));
    ASSERT_NO_FATAL_FAILURE(clickDone(table.title, done));
    const auto opened = filesNow();
    for (const bool clicked : {false, true})
        for (const char* key : {"space", "Return", "a", "Delete", "Tab"}) {
            SCOPED_TRACE(std::string(key) + (clicked ? " after a click on the first row" : " as the sheet opens"));
            const auto before = filesNow();
            ASSERT_NO_FATAL_FAILURE(openSheet(table, errFile));
            if (clicked) ASSERT_NO_FATAL_FAILURE(click(table.title, cell));
            ASSERT_NO_FATAL_FAILURE(toSheet(table.title, {"key", key}));
            ASSERT_NO_FATAL_FAILURE(clickDone(table.title, done));
            EXPECT_EQ(kelvane::test::changed(before, filesNow()), std::vector<std::string>{}) << readAll(errFile);
        }
    // Nothing left to write at the end either.
    stop(first_);
    first_ = -1;
    EXPECT_EQ(kelvane::test::changed(opened, filesNow()), std::vector<std::string>{}) << readAll(errFile);
}

INSTANTIATE_TEST_SUITE_P(Sheets, KelvaneTableKeysTest, ::testing::ValuesIn(kEditableTables),
                         [](const auto& info) { return std::string(info.param.route); });

// One key of every kind typed in the 额外编码 sheet as it opens (the cursor is in its
// field), then 完成: a key that commits, pages, edits or ends a composition never
// becomes an extra code character; digits and punctuation are kept as typed, letters
// never.
TEST_F(KelvaneSheetTest, NoKeyThatCommitsIsStoredAsAnExtraCodeCharacter) {
    const EditableTable sheet{"extraCode", "额外编码", "", 0};
    const QPoint done = buttonFromCorner(sheet.route, "sheetDoneButton");
    ASSERT_FALSE(done.isNull());
    const auto errFile = taviro::test::freshDir("kelvane-extra") / "stderr.log";
    const auto stored = [] {
        const auto config = plat::readPlistFile(plat::Paths::perUserFolder() / "config.plist",
                                                plat::PlistValue::Type::Dictionary);
        const plat::PlistValue* value = config ? config->find("ExtraCode") : nullptr;
        return value ? value->asString("<not a string>") : std::string();  // none: the default, ""
    };
    const struct {
        const char* key;
        const char* stored;
    } keys[] = {
        {"space", ""},    {"1", "1"},           {"shift+space", ""}, {"comma", ","},      {"Return", ""},
        {"period", "."},  {"KP_Enter", ""},     {"bracketleft", "["}, {"Tab", ""},        {"bracketright", "]"},
        {"KP_Space", ""}, {"minus", "-"},       {"ctrl+space", ""},  {"equal", "="},     {"semicolon", ";"},
        {"a", ""},        {"apostrophe", "'"},  {"space", ""},       {"slash", "/"},     {"KP_1", "1"},
    };
    for (const auto& k : keys) {
        SCOPED_TRACE(k.key);
        ASSERT_NO_FATAL_FAILURE(openSheet(sheet, errFile));
        // The field emptied first, so that each key stands alone.
        ASSERT_NO_FATAL_FAILURE(toSheet(sheet.title, {"key", "ctrl+a", "BackSpace", k.key}));
        ASSERT_NO_FATAL_FAILURE(clickDone(sheet.title, done));
        EXPECT_EQ(stored(), k.stored) << readAll(errFile);
    }
}

// The edit key (F2) and a double click still open a cell; what is typed there is saved
// when 完成 is clicked, and only that.
TEST_F(KelvaneSheetTest, TheEditKeyAndADoubleClickStillEditAndDoneSavesTheEdit) {
    fillTables();
    const auto errFile = taviro::test::freshDir("kelvane-edit") / "stderr.log";
    // F2 on the punctuation map's first key, "zq" typed over it.
    const EditableTable punc = kEditableTables[0];
    const QPoint puncDone = buttonFromCorner(punc.route, "sheetDoneButton");
    ASSERT_NO_FATAL_FAILURE(openSheet(punc, errFile));
    ASSERT_NO_FATAL_FAILURE(toSheet(punc.title, {"key", "F2", "type", "--delay", "20", "zq"}));
    ASSERT_NO_FATAL_FAILURE(clickDone(punc.title, puncDone));
    const auto map = plat::readPlistFile(plat::Paths::perUserFolder() / "PunctuationMapping.plist",
                                         plat::PlistValue::Type::Dictionary);
    ASSERT_TRUE(map) << readAll(errFile);
    EXPECT_NE(map->find("zq"), nullptr);
    EXPECT_NE(map->find(","), nullptr); // the other keys stay

    // A double click on the first phrase's code, "zzqq" typed over it.
    const EditableTable phrases = kEditableTables[4];
    const QPoint phrasesDone = buttonFromCorner(phrases.route, "sheetDoneButton");
    const QPoint firstCode = pointInSheet(
        phrases.route,
        [](QWidget* sheet) {
            auto* t = sheet->findChild<QTableWidget*>("customTable");
            if (!t || t->rowCount() == 0) return QPoint();
            return t->viewport()->mapTo(sheet, t->visualItemRect(t->item(0, 0)).center());
        },
        false);
    ASSERT_FALSE(firstCode.isNull());
    const auto codes = [] {
        std::vector<std::string> out;
        for (const auto& row : kelvane::ModelManager(plat::Paths::perUserFolder()).loadCodeTable()) out.push_back(row.code);
        return out;
    };
    const auto before = codes();
    ASSERT_FALSE(before.empty());
    ASSERT_NO_FATAL_FAILURE(openSheet(phrases, errFile));
    const pid_t doubleClick = spawn({"xdotool", "search", "--name", "^" + std::string(phrases.title) + "$",
                                     "mousemove", "--window", "%1", std::to_string(firstCode.x()),
                                     std::to_string(firstCode.y()), "click", "--repeat", "2", "1"},
                                    env_);
    ASSERT_EQ(waitFor(doubleClick, 30s), 0);
    ASSERT_NO_FATAL_FAILURE(toSheet(phrases.title, {"key", "ctrl+a", "type", "--delay", "20", "zzqq"}));
    ASSERT_NO_FATAL_FAILURE(clickDone(phrases.title, phrasesDone));
    auto expected = before;
    expected[0] = "zzqq";
    EXPECT_EQ(codes(), expected) << readAll(errFile);
}

} // namespace
