// TaviroMac2 on a private X server and a private IBus daemon, typed into by
// the X server's keys through a real Qt text field and Qt's IBus module.
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Plist.h"
#include "SharedLib/contract/ApplicationName.h"
#include "e2e/PrivateDesktop.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace taviro::e2e;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class DesktopEndToEnd : public X11Desktop {
protected:
    void SetUp() override {
        startDesktop("e2e");
        if (IsSkipped() || HasFatalFailure()) return;

        // The text field with Qt's IBus module.
        ::setenv("QT_IM_MODULE", "ibus", 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        field_ = Child({std::string(TAVIRO_BIN_DIR) + "/taviro-e2e-field"}, "", errFile_);
        ASSERT_TRUE(field_.waitForLine([](const std::string& l) { return l == "READY"; }, 60s));
        ASSERT_TRUE(caret(60s)) << "the field never reported its caret";
        selectEngine();
    }

    void TearDown() override {
        field_.stop();
        stopDesktop();
        ::unsetenv("QT_IM_MODULE");
    }

    // The field's last text, after waiting for one that satisfies `match`.
    std::optional<std::string> waitForText(const std::function<bool(const std::string&)>& match,
                                           Clock::duration timeout = 30s) {
        auto line = field_.waitForLine(
            [&](const std::string& l) { return l.rfind("TEXT ", 0) == 0 && match(l.substr(5)); }, timeout);
        if (!line) return std::nullopt;
        return line->substr(5);
    }

    std::optional<Rect> caret(Clock::duration timeout) {
        std::optional<Rect> last;
        field_.waitForLine(
            [&](const std::string& l) {
                Rect r;
                if (std::sscanf(l.c_str(), "CARET %d %d %d %d", &r.x, &r.y, &r.w, &r.h) == 4) {
                    last = r;
                    return true;
                }
                return false;
            },
            timeout);
        return last;
    }

    // Composes "ni" and escapes until the window it shows matches (commands
    // reach the input method a little later); the last window seen.
    std::optional<Rect> windowOnceItIs(const std::function<bool(const Rect&)>& match) {
        const auto until = Clock::now() + 60s;
        std::optional<Rect> window;
        while (Clock::now() < until) {
            keys({"n", "i"});
            window = candidateWindow();
            keys({"Escape"});
            if (window && match(*window)) break;
            std::this_thread::sleep_for(200ms);
        }
        return window;
    }

    // The latest caret the field reported.
    std::optional<Rect> lastCaret() {
        field_.waitForLine([](const std::string&) { return false; }, 300ms);
        std::optional<Rect> last;
        for (const auto& l : field_.lines()) {
            Rect r;
            if (std::sscanf(l.c_str(), "CARET %d %d %d %d", &r.x, &r.y, &r.w, &r.h) == 4) last = r;
        }
        return last;
    }

    // The tallest column, and the field's left end moved to x 880 with its
    // line in the middle of the 800-pixel screen.
    void tallColumnAndTheFieldAtTheRight() {
        ASSERT_TRUE(runProgram({std::string(TAVIRO_BIN_DIR) + "/taviro-e2e-send", "switchCandidatesPanel=竖排候选栏",
                                "setFontSize=32"},
                               errFile_));
        const auto column = windowOnceItIs([](const Rect& r) { return r.h > 500; });
        ASSERT_TRUE(column && column->h > 500) << "no tall column";
        ASSERT_TRUE(windowGone());
        ASSERT_TRUE(runProgram({"xdotool", "search", "--all", "--pid", std::to_string(field_.pid()), "--name",
                                "taviro-e2e-field", "windowmove", "--sync", "880", "390"},
                               errFile_));
    }

    // Types `letters` with the caret at `start`; the window then leaves the
    // composition, from there to where the caret stands, visible, and stays
    // on the screen. The window moves once the field reports the caret after
    // the preedit: it is looked at until it stands apart, or time runs out.
    void expectCompositionVisible(const Rect& start, const std::vector<std::string>& letters) {
        keys(letters);
        ASSERT_TRUE(candidateWindow());
        const auto apart = [&start](const Rect& window, const Rect& end) {
            const Rect composition{start.x, end.y, end.x + end.w - start.x, end.h};
            return window.x + window.w <= composition.x || window.x >= composition.x + composition.w ||
                   window.y + window.h <= composition.y || window.y >= composition.y + composition.h;
        };
        std::optional<Rect> window, end;
        const auto until = Clock::now() + 30s;
        do {
            window = candidateWindow();
            end = lastCaret();
        } while (!(window && end && end->x > start.x + 40 && apart(*window, *end)) && Clock::now() < until);
        ASSERT_TRUE(window && end);
        ASSERT_GT(end->x, start.x + 40) << "the field drew no preedit";
        EXPECT_TRUE(apart(*window, *end)) << "the window (" << window->x << "," << window->y << " " << window->w
                                          << "x" << window->h << ") covers the composition from x " << start.x
                                          << " to " << end->x + end->w;
        EXPECT_GE(window->x, 0);
        EXPECT_LE(window->x + window->w, 1280);
        keys({"Escape"});
    }

    Child field_;
};

TEST_F(DesktopEndToEnd, PinyinTypedIntoAQtFieldLandsAsChineseWithTheCandidateWindowUnderTheCaret) {
    keys({"n", "i", "h", "a", "o"});
    ASSERT_TRUE(candidateWindow()) << "no candidate window while composing";
    // Just below the caret's line, its first cell's text near the caret
    // (the window's left padding lies a little left of it). The caret moves
    // along the preedit and the window follows it a little later: both are
    // looked at until the window stands there, or time runs out.
    const auto atCaret = [](const Rect& w, const Rect& c) {
        return w.x >= c.x - 40 && w.x <= c.x + 4 && w.y >= c.y + c.h && w.y <= c.y + c.h + 30;
    };
    std::optional<Rect> window, at;
    const auto until = Clock::now() + 60s;
    do {
        window = candidateWindow();
        at = lastCaret();
    } while (!(window && at && atCaret(*window, *at)) && Clock::now() < until);
    ASSERT_TRUE(window) << "no candidate window while composing";
    ASSERT_TRUE(at);
    EXPECT_GE(window->x, at->x - 40);
    EXPECT_LE(window->x, at->x + 4);
    EXPECT_GE(window->y, at->y + at->h);
    EXPECT_LE(window->y, at->y + at->h + 30);

    keys({"space"});
    EXPECT_TRUE(waitForText([](const std::string& t) { return t == "你好"; }))
        << "the field never showed 你好";
    // The commit reaches the field through the daemon, the window's hiding
    // through the X server: either may come first.
    EXPECT_TRUE(windowGone()) << "the window stays after the commit";
}

// A "." typed after pinyin turns the page, and a letter after it makes the
// keys an address: a host name lands in the Qt field as typed, as do other
// addresses. A page key with no page to turn to lands as the key it is after
// the word: "," on the first page, and with "[ ]" and "- =" paging too, "["
// and "-" on the first page, "]" and "=" on a list of one page.
TEST_F(DesktopEndToEnd, AHostNameLandsAsTypedAndAFirstPageCommaAsPunctuation) {
    struct Case {
        const char* composition;  // typed first, until its page shows ("" for none)
        const char* rest;
        const char* typed;        // what the field gets
    };
    const std::vector<Case> djPage = {
        {"baidu", ".com ", "baidu.com"}, {"nihao", ",wohao ", "你好，我好"}, {"", "me@qq.com www.qq.com ", "me@qq.comwww.qq.com"}};
    const std::vector<Case> allPageKeys = {{"nihao", "[wohao ", "你好【我好"}, {"zhongguo", "-meiguo ", "中国-美国"},
                                           {"ne", "]hao ", "呢】好"},        {"ne", "=hao ", "呢=好"},
                                           {"nihao", "][wohao ", "你好我好"}};
    std::string all;
    auto type = [&](const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.composition) + c.rest);
            // The page key comes once the page it acts on is shown: before any
            // page (keys faster than the lookups of a busy machine) it acts on keys alone.
            if (*c.composition) {
                typeKeys(c.composition);
                ASSERT_TRUE(candidateWindow()) << "no candidate window for " << c.composition;
            }
            typeKeys(c.rest);
            all += c.typed;
            EXPECT_TRUE(waitForText([&](const std::string& t) { return t == all; })) << "the field never showed " << all;
        }
    };
    type(djPage);

    const fs::path perUser = plat::Paths::perUserFolder();
    fs::create_directories(perUser);
    auto config = plat::readPlistFile(perUser / "config.plist").value_or(plat::PlistValue::dictionary());
    if (!config.isDictionary()) config = plat::PlistValue::dictionary();
    for (const char* paging : {"KhPage", "JdPage"}) config.mutableDictionary()[paging] = plat::PlistValue(true);
    ASSERT_TRUE(plat::writePlistFile(perUser / "config.plist", config));
    const std::size_t logFrom = daemonLog().size();
    ASSERT_TRUE(runProgram({std::string(TAVIRO_BIN_DIR) + "/taviro-e2e-send", "configNeedsReload"}, errFile_));
    ASSERT_TRUE(taviro::test::textAppears([this] { return daemonLog(); }, kSettingsReadAgain, 120s, logFrom))
        << "the input method never read the paging settings; daemon log:\n" << daemonLog().substr(logFrom);
    type(allPageKeys);
}

TEST_F(DesktopEndToEnd, CommandOverTheChannelReachesTheRunningInputMethod) {
    // The horizontal window is one row; the vertical one a row per candidate.
    keys({"n", "i"});
    auto before = candidateWindow();
    ASSERT_TRUE(before);
    EXPECT_GT(before->w, before->h);
    keys({"Escape"});

    ASSERT_TRUE(runProgram({std::string(TAVIRO_BIN_DIR) + "/taviro-e2e-send", "switchCandidatesPanel=竖排候选栏"},
                           errFile_));
    // The next composition shows the new window.
    const auto after = windowOnceItIs([&](const Rect& r) { return r.h > 3 * before->h; });
    ASSERT_TRUE(after);
    EXPECT_GT(after->h, 3 * before->h) << "the window did not switch to the vertical layout";
}

// IBus tells only the caret, which moves along the preedit: the tallest
// column, with the field at the right edge in the middle of the screen,
// fits neither above nor below nor right of the caret and stands left of
// where the composition began, so that what was typed stays visible.
TEST_F(DesktopEndToEnd, TallColumnAtTheRightEdgeLeavesTheCompositionVisible) {
    ASSERT_NO_FATAL_FAILURE(tallColumnAndTheFieldAtTheRight());
    // A space passes through and moves the caret, which Qt then reports.
    keys({"space"});
    ASSERT_TRUE(waitForText([](const std::string& t) { return t == " "; }));
    const auto start = lastCaret();
    ASSERT_TRUE(start);
    ASSERT_GT(start->x, 850);
    expectCompositionVisible(*start, {"z", "h", "o", "n", "g", "h", "u", "a", "r", "e", "n", "m", "i", "n"});
}

// Qt reports the caret only when it moves in the field, not when the field's
// window moves: the first composition after the move begins where the caret
// was heard before it. The column still leaves the composition visible.
TEST_F(DesktopEndToEnd, FirstCompositionAfterTheFieldMovedStaysVisible) {
    ASSERT_NO_FATAL_FAILURE(tallColumnAndTheFieldAtTheRight());
    // The field itself sees its caret move with the window (the input
    // method does not): there the composition begins.
    std::optional<Rect> start;
    field_.waitForLine(
        [&](const std::string& l) {
            Rect r;
            if (std::sscanf(l.c_str(), "CARET %d %d %d %d", &r.x, &r.y, &r.w, &r.h) != 4 || r.x < 850) return false;
            start = r;
            return true;
        },
        60s);
    ASSERT_TRUE(start) << "the field never moved";
    expectCompositionVisible(*start, {"z", "h", "o", "n", "g", "h", "u", "a", "r", "e", "n", "m", "i", "n", "g", "o",
                                      "n", "g", "h", "e", "g", "u", "o"});
}

TEST_F(DesktopEndToEnd, SenderKilledInTheMiddleOfADatabaseChangeReleasesTheInputMethod) {
    Child sender({std::string(TAVIRO_BIN_DIR) + "/taviro-e2e-send", "--stay", "okToUse=false", "closeDatabase"}, "",
                 errFile_);
    ASSERT_TRUE(sender.waitForLine([](const std::string& l) { return l == "SENT"; }, 60s));
    // While the preferences application works, nothing is committed. The flag
    // reaches the input method a little after it was sent: a word typed before
    // that is committed, and the next one tried.
    bool held = false;
    for (const auto until = Clock::now() + 60s; !held && Clock::now() < until;) {
        keys({"n", "i", "h", "a", "o", "space"});
        held = !waitForText([](const std::string& t) { return t.find("你好") != std::string::npos; }, 1s);
    }
    EXPECT_TRUE(held) << "the input method committed while the sender held it off its databases";
    keys({"Escape"});

    // Killed in the middle: the input method reopens and types again. Each try
    // waits as long as a busy machine takes for the commit.
    sender.kill(SIGKILL);
    sender.stop();
    const auto until = Clock::now() + 180s;
    bool typed = false;
    while (!typed && Clock::now() < until) {
        keys({"n", "i", "h", "a", "o", "space"});
        typed = waitForText([](const std::string& t) { return t.find("你好") != std::string::npos; }, 20s)
                    .has_value();
        if (!typed) keys({"Escape"});
    }
    EXPECT_TRUE(typed) << "still locked after the sender went away";
}

} // namespace

namespace {

// A guide button that types a pair of brackets and steps back into them: the
// step is a left-arrow press and release forwarded to the field.
TEST_F(DesktopEndToEnd, CaretCommandReachesTheFieldAsAForwardedArrowKey) {
    keys({"semicolon", "h"});
    ASSERT_TRUE(waitForText([](const std::string& t) { return t == "《》"; })) << "the guide button typed nothing: " << [&] {
        std::string all;
        for (const auto& l : field_.lines()) all += l + "|";
        return all;
    }();
    keys({"n", "i", "h", "a", "o", "space"});
    EXPECT_TRUE(waitForText([](const std::string& t) { return t == "《你好》"; }))
        << "the caret did not move back between the brackets";
}

} // namespace

namespace {

class DesktopClients : public DesktopEndToEnd {};

// Control shortcuts reach the field while the engine types Chinese: select
// all, copy and paste work on what was typed, and a shortcut in the middle
// of a composition drops it instead of typing its letter.
TEST_F(DesktopClients, ControlShortcutsReachTheFieldAndNeverCompose) {
    keys({"n", "i", "h", "a", "o", "space"});
    ASSERT_TRUE(waitForText([](const std::string& t) { return t == "你好"; })) << "the field never showed 你好";

    keys({"ctrl+a"});
    EXPECT_FALSE(candidateWindow(700ms)) << "Control+A opened a composition";
    keys({"ctrl+c"});
    EXPECT_FALSE(candidateWindow(300ms)) << "Control+C opened a composition";
    keys({"End", "ctrl+v"});
    EXPECT_TRUE(waitForText([](const std::string& t) { return t == "你好你好"; }))
        << "select all, copy and paste did not reach the field; its last lines: " << [&] {
               std::string all;
               for (const auto& l : field_.lines()) all += l + "|";
               return all;
           }();

    keys({"n", "i"});
    ASSERT_TRUE(candidateWindow()) << "no composition for ni";
    keys({"ctrl+c"});
    EXPECT_TRUE(windowGone()) << "Control+C joined the composition";
    keys({"h", "a", "o", "space"});
    EXPECT_TRUE(waitForText([](const std::string& t) { return t == "你好你好好"; }))
        << "the composition after Control+C was not a fresh one";
}

// Two programs under the real daemon, one of them on the silence list as the
// preferences application lists a picked program: the silenced one gets the
// letters typed, the other still composes Chinese.
TEST_F(DesktopClients, SilenceListNamesOneProgramAndNoOther) {
    const fs::path quiet = dir_ / "quiet-field";
    fs::create_symlink(std::string(TAVIRO_BIN_DIR) + "/taviro-e2e-field", quiet);
    const fs::path perUser = plat::Paths::perUserFolder();
    fs::create_directories(perUser);
    ASSERT_TRUE(plat::writePlistFile(perUser / "silence.plist",
                                     plat::stringMapToPlist({{contract::silencePattern("quiet-field"), "Quiet"}})));
    auto config = plat::readPlistFile(perUser / "config.plist").value_or(plat::PlistValue::dictionary());
    if (!config.isDictionary()) config = plat::PlistValue::dictionary();
    config.mutableDictionary()["Silence"] = plat::PlistValue(true);
    ASSERT_TRUE(plat::writePlistFile(perUser / "config.plist", config));
    const std::size_t logFrom = daemonLog().size();
    ASSERT_TRUE(runProgram({std::string(TAVIRO_BIN_DIR) + "/taviro-e2e-send", "configNeedsReload"}, errFile_));
    ASSERT_TRUE(taviro::test::textAppears([this] { return daemonLog(); }, kSettingsReadAgain, 120s, logFrom))
        << "the input method never read the new silence list; daemon log:\n" << daemonLog().substr(logFrom);

    // The silenced program takes the focus as it starts.
    Child quietField({quiet.string()}, "", errFile_);
    ASSERT_TRUE(quietField.waitForLine([](const std::string& l) { return l == "FOCUS in"; }, 60s));
    keys({"n", "i", "h", "a", "o"});
    EXPECT_TRUE(quietField.waitForLine([](const std::string& l) { return l == "TEXT nihao"; }, 30s))
        << "the silenced program did not get the letters";
    EXPECT_FALSE(candidateWindow(300ms)) << "the silenced program composes";

    // Back to the first program: it composes.
    ASSERT_TRUE(runProgram({"xdotool", "search", "--all", "--pid", std::to_string(field_.pid()), "--name",
                            "taviro-e2e-field", "windowfocus", "--sync"},
                           errFile_));
    ASSERT_TRUE(field_.waitForLine([](const std::string& l) { return l == "FOCUS in"; }, 60s));
    keys({"n", "i", "h", "a", "o"});
    EXPECT_TRUE(candidateWindow()) << "the program that is not on the list does not compose";
    keys({"space"});
    EXPECT_TRUE(waitForText([](const std::string& t) { return t == "你好"; }))
        << "the program that is not on the list did not get Chinese";
}

} // namespace

namespace {

constexpr const char* kNoTouchBar = "Touch Bar: this machine has none; its items are not shown";

TEST_F(HeadlessEndToEnd, PinyinTypedWithoutADisplayIsCommittedAndItsCandidatesGoToTheLookupTable) {
    auto table = typeNihao();
    ASSERT_TRUE(table) << "no lookup table with 你好; daemon log:\n" << daemonLog();
    // The page of our window: numbered labels, the first highlighted.
    EXPECT_EQ(table->rfind("TABLE 0 1:你好", 0), 0u) << *table;
    EXPECT_NE(table->find(" 2:"), std::string::npos) << *table;
    EXPECT_TRUE(waitFor("COMMIT 你好")) << "never committed";
    EXPECT_TRUE(waitFor("HIDE-TABLE")) << "the table stays after the commit";
    const std::string log = daemonLog();
    EXPECT_NE(log.find("candidates in the desktop's IBus panel (Qt platform offscreen"), std::string::npos) << log;
    // The input method's start says once that no Touch Bar shows its items;
    // the compositions after it say nothing more of it.
    std::size_t said = 0;
    for (auto at = log.find(kNoTouchBar); at != std::string::npos; at = log.find(kNoTouchBar, at + 1)) ++said;
    EXPECT_EQ(said, 1u) << log;
}

// A Shift tap right after End (a key IBus marks as a function key) switches to
// English: the letter after it goes to the client untouched.
TEST_F(HeadlessEndToEnd, AShiftTapAfterEndSwitchesTheMode) {
    ASSERT_TRUE(typeNihao()) << "no lookup table with 你好; daemon log:\n" << daemonLog();
    ASSERT_TRUE(waitFor("COMMIT 你好"));
    ASSERT_TRUE(keys({{"End", 107}, {"Shift_L", 42}, {"a", 30}}));
    EXPECT_EQ(client_.lines().back(), "HANDLED 0") << "after End and a Shift tap a letter still composes";
}

TEST_F(HeadlessEndToEnd, IdleEngineSleeps) {
    ASSERT_TRUE(typeNihao());
    ASSERT_TRUE(waitFor("COMMIT 你好"));
    const pid_t pid = enginePid();
    ASSERT_GT(pid, 0) << "no engine process under the daemon";
    // The 2-second version check wakes it once; a polling timer would wake it
    // dozens of times in every 2 s. What the commit started may take a while to
    // settle on a busy machine: one quiet stretch of several shows it.
    long woken = 0;
    for (int stretch = 0; stretch < 10; ++stretch) {
        const long before = wakeUps(pid);
        std::this_thread::sleep_for(2s);
        woken = wakeUps(pid) - before;
        if (woken <= 5) break;
    }
    EXPECT_LE(woken, 5) << "the idle engine woke " << woken << " times in 2 s";
}

} // namespace
