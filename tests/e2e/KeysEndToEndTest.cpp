// Keys with modifiers under a private X server and IBus daemon, typed with the
// X server's keys into real fields through their toolkits' IBus modules: a
// GTK 3 field for shortcuts and mode taps, a Qt field on a scaled screen for
// the window at the caret.
#include "e2e/PrivateDesktop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <tuple>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace taviro::e2e;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A desktop with a GTK field whose lines (its text, preedit and the keys the
// input method gave back) are read as they come.
class GtkFieldDesktop : public X11Desktop {
protected:
    // Reads the field's lines until `done` holds for its text and preedit.
    bool waitUntil(const std::function<bool()>& done, Clock::duration timeout = 120s) {
        if (done()) return true;
        return field_
            .waitForLine(
                [&](const std::string& l) {
                    if (l.rfind("TEXT ", 0) == 0) text_ = l.substr(5);
                    else if (l.rfind("PREEDIT ", 0) == 0) preedit_ = l.substr(8);
                    else if (l.rfind("PASSED ", 0) == 0) passed_.push_back(l.substr(7));
                    else if (l == "READY") ready_ = true;
                    else if (l == "FOCUS in") focused_ = true;
                    else if (l == "FOCUS out") focused_ = false;
                    return done();
                },
                timeout)
            .has_value();
    }

    // Starts the GTK field and waits until it has the keyboard focus. The
    // field asks for it as it comes on screen; once it is there the test asks
    // too. A program starting on a busy machine takes its time.
    void startField() {
        ready_ = focused_ = false;
        field_ = Child({std::string(TAVIRO_BIN_DIR) + "/taviro-e2e-gtk-field"}, "", errFile_);
        ASSERT_TRUE(waitUntil([&] { return ready_ || focused_; })) << "the GTK field never came on screen: " << said();
        if (!focused_)
            runProgram({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(field_.pid()), "--name",
                        "taviro-e2e-gtk-field", "windowfocus", "--sync"},
                       errFile_);
        ASSERT_TRUE(waitUntil([&] { return focused_; })) << "the GTK field never took the focus: " << said();
    }

    std::string said() const {
        std::string all;
        for (const auto& l : field_.lines()) all += l + "|";
        return all;
    }

    Child field_;
    std::string text_, preedit_;
    std::vector<std::string> passed_;
    bool ready_ = false, focused_ = false;
};

// A GTK field that holds "hello world", focused before the engine is selected.
class GtkKeys : public GtkFieldDesktop {
protected:
    void SetUp() override {
        startDesktop("e2e-keys");
        if (IsSkipped() || HasFatalFailure()) return;
        ::setenv("GTK_IM_MODULE", "ibus", 1);
        ::setenv("TAVIRO_E2E_FIELD_TEXT", "hello world", 1);
        text_ = "hello world";
        startField();
        ::unsetenv("TAVIRO_E2E_FIELD_TEXT");
        if (HasFatalFailure()) return;
        selectEngine();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(preeditIs(""));
    }

    void TearDown() override {
        field_.stop();
        stopDesktop();
        ::unsetenv("GTK_IM_MODULE");
    }

    bool preeditIs(const std::string& p) { return waitUntil([&] { return preedit_ == p; }); }

    // A key the field gets back from the input method: Control+F12 (Control
    // with a function key always goes to the application). Every key typed
    // before it has been answered once it is back.
    bool settle() {
        const auto before = passed_.size();
        keys({"ctrl+F12"});
        const bool back = waitUntil([&] { return passed_.size() > before && passed_.back() == "F12"; });
        if (back) passed_.pop_back();
        return back;
    }

};

struct ControlKey {
    const char* xdotool;  // the key as xdotool names it
    const char* keysym;   // as GTK names what arrives
    bool digit;
};

const ControlKey kControlKeys[] = {
    {"1", "1", true},        {"2", "2", true},          {"3", "3", true},
    {"4", "4", true},        {"5", "5", true},          {"6", "6", true},
    {"7", "7", true},        {"8", "8", true},          {"9", "9", true},
    {"0", "0", true},        {"grave", "grave", false}, {"minus", "minus", false},
    {"equal", "equal", false}, {"bracketleft", "bracketleft", false}, {"bracketright", "bracketright", false},
    {"backslash", "backslash", false}, {"semicolon", "semicolon", false}, {"apostrophe", "apostrophe", false},
    {"comma", "comma", false}, {"period", "period", false}, {"slash", "slash", false},
};

// Without candidates every Control+digit and Control+punctuation goes to the
// field, which types nothing for it; while candidates show, Control+digit is
// the input method's (the composition stays) and Control+punctuation drops the
// composition as Control with a letter does. Nothing stray is typed.
TEST_F(GtkKeys, ControlWithDigitsAndPunctuationReachesTheFieldUnlessCandidatesShow) {
    for (const auto& k : kControlKeys) {
        SCOPED_TRACE(std::string("Control+") + k.xdotool);
        keys({std::string("ctrl+") + k.xdotool});
        EXPECT_TRUE(waitUntil([&] { return !passed_.empty() && passed_.back() == k.keysym; }))
            << "the field never got the key back; it said: " << said();
        ASSERT_TRUE(settle());
        EXPECT_EQ(preedit_, "");
    }
    EXPECT_EQ(text_, "hello world") << "a Control key typed text";

    for (const auto& k : kControlKeys) {
        SCOPED_TRACE(std::string("Control+") + k.xdotool + " while composing");
        keys({"n", "i"});
        ASSERT_TRUE(preeditIs("ni")) << said();
        ASSERT_TRUE(candidateWindow()) << "no candidates for ni";
        const auto before = passed_.size();
        keys({std::string("ctrl+") + k.xdotool});
        ASSERT_TRUE(settle());
        EXPECT_EQ(passed_.size(), before) << "the input method gave the key to the field: " << passed_.back();
        EXPECT_EQ(preedit_, k.digit ? "ni" : "") << said();
        keys({"Escape"});
        ASSERT_TRUE(preeditIs(""));
        ASSERT_TRUE(windowGone());
    }
    EXPECT_TRUE(settle());
    EXPECT_EQ(text_, "hello world") << "a Control key typed text: " << said();
}

// After a combination of Shift or Control with an editing, function or keypad
// key, a lone Shift tap switches to English (a letter goes in as typed) and
// the next one back to Chinese (the letter composes).
//
// A tap counts only when Shift is released within the controller's short
// time; a busy machine can deliver the release later than that, which is a
// hold and rightly switches nothing. So a tap whose letter still composes
// (or still goes in as typed) is tapped again, a few times: an input method
// that never switches after the combination still fails every time.
TEST_F(GtkKeys, AShiftTapSwitchesAfterEveryCombination) {
    const char* const combinations[] = {"shift+End",  "ctrl+Home",   "ctrl+End", "shift+Delete", "ctrl+Delete",
                                        "shift+Insert", "shift+F5", "ctrl+F5",  "shift+KP_1",   "shift+Home"};
    constexpr int kTaps = 5;
    for (const char* combination : combinations) {
        SCOPED_TRACE(combination);
        keys({combination});
        ASSERT_TRUE(settle());

        bool english = false;
        for (int tap = 0; tap < kTaps && !english; ++tap) {
            keys({"Shift_L", "x"});
            ASSERT_TRUE(waitUntil([&] { return text_.find('x') != std::string::npos || preedit_ == "x"; }))
                << "the letter neither composed nor went in: " << said();
            english = text_.find('x') != std::string::npos;
            if (!english) {
                keys({"Escape"});
                ASSERT_TRUE(preeditIs(""));
            }
        }
        EXPECT_TRUE(english) << "after " << combination << " and a Shift tap the letter still composes: " << said();
        if (!english) continue;
        EXPECT_EQ(preedit_, "");

        bool chinese = false;
        for (int tap = 0; tap < kTaps && !chinese; ++tap) {
            keys({"BackSpace"});
            ASSERT_TRUE(waitUntil([&] { return text_.find('x') == std::string::npos; }));
            keys({"Shift_L", "x"});
            ASSERT_TRUE(waitUntil([&] { return text_.find('x') != std::string::npos || preedit_ == "x"; }))
                << "the letter neither composed nor went in: " << said();
            chinese = preedit_ == "x";
        }
        EXPECT_TRUE(chinese) << "the second tap did not switch back: " << said();
        keys({"Escape"});
        ASSERT_TRUE(preeditIs(""));
        ASSERT_TRUE(waitUntil([&] { return text_.find('x') == std::string::npos; }));
    }
}

// A "." typed after pinyin turns the page, and a letter after it makes the
// keys an address: host names land as typed, as do other addresses. A ","
// with no earlier page lands as "，" after the word.
TEST_F(GtkKeys, APeriodThatTurnedThePageThenALetterMakesAnAddress) {
    const struct {
        const char* keys;
        const char* typed;
    } cases[] = {{"nihao.zhongguo ", "nihao.zhongguo"}, {"baidu.com ", "baidu.com"},
                 {"nihao,wohao ", "你好，我好"},         {"me@qq.com ", "me@qq.com"},
                 {"www.qq.com ", "www.qq.com"}};
    std::string all;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        typeKeys(c.keys);
        all += c.typed;
        EXPECT_TRUE(waitUntil([&] { return text_.find(all) != std::string::npos; })) << said();
        EXPECT_EQ(preedit_, "");
    }
}

// The keys of a script as xdotool names them: letters, digits and punctuation
// as typed, {Name} for a named key ("{BS}", "{Esc}", "{Right}", "{PageDown}",
// "{Return}", "{Shift}" a lone tap).
std::vector<std::string> xdotoolKeys(const std::string& script) {
    static const std::map<std::string, std::string> named = {
        {"BS", "BackSpace"}, {"Esc", "Escape"}, {"Return", "Return"}, {"Right", "Right"}, {"Left", "Left"},
        {"Up", "Up"},        {"Down", "Down"},  {"PageDown", "Next"},  {"PageUp", "Prior"}, {"Shift", "Shift_L"},
    };
    static const std::map<char, std::string> punctuation = {
        {' ', "space"}, {',', "comma"}, {'!', "exclam"}, {'?', "question"}, {'=', "equal"}, {'-', "minus"},
    };
    std::vector<std::string> out;
    for (std::size_t i = 0; i < script.size(); ++i) {
        if (script[i] == '{') {
            const auto end = script.find('}', i);
            out.push_back(named.at(script.substr(i + 1, end - i - 1)));
            i = end;
        } else if (punctuation.count(script[i])) {
            out.push_back(punctuation.at(script[i]));
        } else {
            out.emplace_back(1, script[i]);
        }
    }
    return out;
}

// Keys of every kind typed into a GTK field while a sender holds the store
// ("okToUse" false, as Kelvane's import sends it) have, once it lets go, the
// effect they have without a hold: the same text. Each pass runs on a profile
// of its own, so that nothing learnt in one changes the lists of the other,
// and every lookup may take its time (a list cut short by a busy machine
// would differ between the passes). The test waits for what the input method
// says it did: the store held, let go, the held keys handed on.
class HeldGtkKeys : public GtkFieldDesktop {
protected:
    void TearDown() override { stop(); }

    void start(const std::string& hint) {
        const fs::path home = taviro::test::freshDir(hint + "-home");
        saved_.clear();
        for (const char* v : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "TAVIRO_TYPE_LOOKUP_WAIT"}) {
            const char* old = std::getenv(v);
            saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
        }
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
        ::setenv("TAVIRO_TYPE_LOOKUP_WAIT", "120", 1);
        startDesktop(hint);
        if (IsSkipped() || HasFatalFailure()) return;
        ::setenv("GTK_IM_MODULE", "ibus", 1);
        startField();
        if (HasFatalFailure()) return;
        selectEngine();
        text_.clear();
        preedit_.clear();
        passed_.clear();
    }

    void stop() {
        sender_.stop();
        field_.stop();
        stopDesktop();
        ::unsetenv("GTK_IM_MODULE");
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
        saved_.clear();
    }

    std::size_t logged(const std::string& line) const {
        const std::string log = daemonLog();
        std::size_t n = 0;
        for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + line.size())) ++n;
        return n;
    }

    // Waits until the input method logged the line more than `before` times.
    bool loggedAgain(const std::string& line, std::size_t before) {
        return taviro::test::textAppears([&] { return logged(line) > before ? line : std::string(); }, line, 120s);
    }

    // Types the script on a fresh profile, the store held from its first key
    // when `hold`; the field's text once every key had its effect.
    std::string typed(const std::string& script, bool hold) {
        start(hold ? "e2e-held-keys" : "e2e-keys-unheld");
        if (IsSkipped() || HasFatalFailure()) return {};
        std::size_t handedOn = 0;
        if (hold) {
            const auto before = logged("the store is held");
            sender_ = Child({std::string(TAVIRO_BIN_DIR) + "/taviro-e2e-send", "--stay", "okToUse=false"}, "",
                            errFile_);
            EXPECT_TRUE(sender_.waitForLine([](const std::string& l) { return l == "SENT"; }, 60s));
            EXPECT_TRUE(loggedAgain("the store is held", before)) << daemonLog();
            handedOn = logged("held keys handed on");
        }
        keys(xdotoolKeys(script));
        if (hold) {
            const auto before = logged("the store can be used");
            sender_.stop();  // its lowering goes with it
            EXPECT_TRUE(loggedAgain("the store can be used", before)) << daemonLog();
            EXPECT_TRUE(loggedAgain("held keys handed on", handedOn)) << daemonLog();
        }
        // Control+F12 comes back once every key before it had its effect.
        const auto passedBefore = passed_.size();
        keys({"ctrl+F12"});
        EXPECT_TRUE(waitUntil([&] {
            return std::find(passed_.begin() + static_cast<std::ptrdiff_t>(passedBefore), passed_.end(), "F12") !=
                   passed_.end();
        })) << "text " << text_ << ", preedit " << preedit_;
        EXPECT_EQ(preedit_, "");
        const std::string text = text_;
        stop();
        return text;
    }

    Child sender_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(HeldGtkKeys, EveryKeyTypedWhileASenderHoldsTheStoreHasItsEffect) {
    const char* const scripts[] = {
        "shijie2 nihao3 zhongguoo{BS} women{Esc} tamen xian{Right} hao{PageDown}2 ni{Return}",
        "xian{Down}{Down}{Up} hao{PageDown}{PageUp}3 wo{Esc}ni{BS}{BS}ta1 shijie women, nihao!{Return}",
    };
    // (A Shift tap is left to the controller's test: whether xdotool's press and
    // release come within a tap's time depends on the machine's load.)
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        const std::string without = typed(script, false);
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_FALSE(without.empty()) << "the keys typed nothing";
        const std::string held = typed(script, true);
        if (IsSkipped() || HasFatalFailure()) return;
        EXPECT_EQ(held, without);
    }
}

// How a desktop and a Qt program on it are scaled: variables both Qt programs
// read (the input method's and the field's), the X server's Xft.dpi, and
// variables the field alone is started with (a program scaled on its own).
using Variables = std::vector<std::pair<std::string, std::string>>;
struct Scale {
    const char* name;
    Variables desktop;
    const char* xftDpi;  // none: not set
    Variables field;
};

// Which comes first: the field (focused before the engine is selected, so the
// engine's first focus names no client) or the engine (selected from another
// field; the scaled field's focus names its client).
enum class First { field, engine };

using ScaledCase = std::tuple<Scale, First>;

void PrintTo(const ScaledCase& c, std::ostream* out) {
    *out << std::get<0>(c).name << (std::get<1>(c) == First::field ? "/field first" : "/engine first");
}

// Qt fields on a private desktop, each started with its own variables.
class QtFieldDesktop : public X11Desktop {
protected:
    void TearDown() override {
        field_.stop();
        opener_.stop();
        stopDesktop();
        for (const char* v : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_ENABLE_HIGHDPI_SCALING", "QT_IM_MODULE",
                              "QT_QPA_PLATFORM"})
            ::unsetenv(v);
    }

    // A Qt field started with these variables besides the desktop's; true once focused.
    bool startField(Child& field, const Variables& own) {
        Variables saved;
        for (const auto& [name, value] : own) {
            const char* old = std::getenv(name.c_str());
            saved.emplace_back(name, old ? old : "");
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        field = Child({std::string(TAVIRO_BIN_DIR) + "/taviro-e2e-field"}, "", errFile_);
        for (const auto& [name, value] : saved) {
            if (value.empty()) ::unsetenv(name.c_str());
            else ::setenv(name.c_str(), value.c_str(), 1);
        }
        return field.waitForLine([](const std::string& l) { return l == "FOCUS in"; }, 120s).has_value();
    }

    // The field's latest caret (the X server's pixels) after what it said within a short while.
    static std::optional<Rect> latestCaret(Child& field) {
        field.waitForLine([](const std::string&) { return false; }, 200ms);
        std::optional<Rect> last;
        for (const auto& l : field.lines()) {
            Rect r;
            if (std::sscanf(l.c_str(), "CARET %d %d %d %d", &r.x, &r.y, &r.w, &r.h) == 4) last = r;
        }
        return last;
    }

    // Just below the caret's line, its first cell near the caret (the
    // window's padding, 15 points, lies left of it). The window follows the
    // caret the field reports as its preedit grows: looked at until it stands
    // there, or time runs out. The window and the caret last seen.
    std::pair<std::optional<Rect>, std::optional<Rect>> windowAtTheCaretOf(Child& field, bool& there) {
        std::optional<Rect> window, caret;
        const auto atTheCaret = [&] {
            return window && caret && window->x >= caret->x - 50 && window->x <= caret->x + 8 &&
                   window->y >= caret->y + caret->h && window->y <= caret->y + caret->h + 60;
        };
        const auto until = Clock::now() + 30s;
        do {
            window = candidateWindow();
            caret = latestCaret(field);
        } while (!atTheCaret() && Clock::now() < until);
        there = atTheCaret();
        return {window, caret};
    }

    bool setXftDpi(const std::string& dpi) {
        return runProgram({"xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER",
                           "Xft.dpi:\t" + dpi + "\n"},
                          errFile_)
            .has_value();
    }

    Child field_, opener_;
};

// A Qt field scaled by its desktop or on its own: the window stands at the
// caret from the first composition, in both orders of start.
class ScaledQtField : public QtFieldDesktop, public ::testing::WithParamInterface<ScaledCase> {};

TEST_P(ScaledQtField, TheWindowStandsAtTheCaretFromTheFirstComposition) {
    const auto& [scale, first] = GetParam();
    // The daemon starts TaviroMac2 with this environment, the fields share it.
    for (const auto& [name, value] : scale.desktop) ::setenv(name.c_str(), value.c_str(), 1);
    startDesktop("e2e-scaled-qt", "2560x1440x24");
    if (IsSkipped() || HasFatalFailure()) return;
    if (scale.xftDpi) {
        if (!onPath("xprop")) GTEST_SKIP() << "xprop is not installed";
        ASSERT_TRUE(setXftDpi(scale.xftDpi));
    }
    ::setenv("QT_IM_MODULE", "ibus", 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    if (first == First::engine) {
        ASSERT_TRUE(startField(opener_, {})) << "the first Qt field never took the focus";
        selectEngine();
        if (HasFatalFailure()) return;
    }
    ASSERT_TRUE(startField(field_, scale.field)) << "the Qt field never took the focus";
    if (first == First::field) {
        selectEngine();
        if (HasFatalFailure()) return;
    }

    keys({"n", "i", "h", "a", "o"});
    ASSERT_TRUE(candidateWindow()) << "no candidate window; daemon log:\n" << daemonLog();
    bool there = false;
    const auto [window, caret] = windowAtTheCaretOf(field_, there);
    ASSERT_TRUE(window && caret);
    EXPECT_TRUE(there) << "window at " << window->x << "," << window->y << ", caret at " << caret->x << ","
                       << caret->y << " " << caret->w << "x" << caret->h;
    // A picture of the screen, the caret the field reported framed in red.
    std::filesystem::create_directories(TAVIRO_SCREENSHOT_DIR);
    const std::string file = std::string(TAVIRO_SCREENSHOT_DIR) + "/qt-field-" + scale.name +
                             (first == First::field ? "-field-first" : "-engine-first") + ".png";
    EXPECT_TRUE(runProgram({std::string(TAVIRO_BIN_DIR) + "/taviro-e2e-grab", file, std::to_string(caret->x),
                            std::to_string(caret->y), std::to_string(std::max(caret->w, 1)),
                            std::to_string(caret->h)},
                           errFile_))
        << "no picture of the screen";
    keys({"Escape"});
}

const Scale kScales[] = {
    // The desktop scaled: both programs alike.
    {"QtScaleFactor2", {{"QT_SCALE_FACTOR", "2"}}, nullptr, {}},
    {"QtScreenScaleFactors2", {{"QT_SCREEN_SCALE_FACTORS", "2"}}, nullptr, {}},
    {"XftDpi192", {}, "192", {}},
    {"XftDpi144", {}, "144", {}},
    // The field scaled on its own on an unscaled desktop.
    {"FieldQtScaleFactor2", {}, nullptr, {{"QT_SCALE_FACTOR", "2"}}},
    {"FieldQtScaleFactor1_5", {}, nullptr, {{"QT_SCALE_FACTOR", "1.5"}}},
    {"FieldQtScreenScaleFactors2", {}, nullptr, {{"QT_SCREEN_SCALE_FACTORS", "2"}}},
    // The field unscaled on its own on a scaled desktop.
    {"FieldHighDpiOffOnXftDpi192", {}, "192", {{"QT_ENABLE_HIGHDPI_SCALING", "0"}}},
    {"FieldQtScaleFactor1OnQtScaleFactor2", {{"QT_SCALE_FACTOR", "2"}}, nullptr, {{"QT_SCALE_FACTOR", "1"}}},
    // Both scaled, each its own way.
    {"FieldQtScaleFactor1_5OnXftDpi192", {}, "192", {{"QT_SCALE_FACTOR", "1.5"}}},
};

INSTANTIATE_TEST_SUITE_P(Scales, ScaledQtField,
                         ::testing::Combine(::testing::ValuesIn(kScales),
                                            ::testing::Values(First::field, First::engine)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == First::field ? "_FieldFirst" : "_EngineFirst");
                         });

// Qt reads Xft.dpi once, as a program starts. After the desktop's scale
// changed from 96 to 192 DPI, a Qt field started before keeps its scale and
// one started after has the new one: the window stands at each one's caret.
// The older field is focused once before the change and again after it.
class QtFieldsAcrossADpiChange : public QtFieldDesktop {};

TEST_F(QtFieldsAcrossADpiChange, EachQtProgramsCaretIsTakenAtTheScaleItStartedWith) {
    startDesktop("e2e-dpi-change", "2560x1440x24");
    if (IsSkipped() || HasFatalFailure()) return;
    if (!onPath("xprop")) GTEST_SKIP() << "xprop is not installed";
    ASSERT_TRUE(setXftDpi("96"));
    ::setenv("QT_IM_MODULE", "ibus", 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    Child& older = opener_;
    Child& newer = field_;
    ASSERT_TRUE(startField(older, {})) << "the first Qt field never took the focus";
    selectEngine();
    if (HasFatalFailure()) return;
    const auto expectTheWindowAt = [&](Child& field, const char* which) {
        keys({"n", "i", "h", "a", "o"});
        bool there = false;
        const auto [window, caret] = windowAtTheCaretOf(field, there);
        ASSERT_TRUE(window && caret) << which << ": no window or no caret; daemon log:\n" << daemonLog();
        EXPECT_TRUE(there) << which << ": window at " << window->x << "," << window->y << ", caret at " << caret->x
                           << "," << caret->y << " " << caret->w << "x" << caret->h;
        keys({"Escape"});
        ASSERT_TRUE(windowGone());
    };
    expectTheWindowAt(older, "the field started at 96 DPI, before the change");

    ASSERT_TRUE(setXftDpi("192"));
    // The engine has seen the change before the next program starts.
    ASSERT_TRUE(taviro::test::textAppears([this] { return daemonLog(); }, "Xft.dpi is 192", 60s))
        << "the engine never saw the change; daemon log:\n" << daemonLog();
    ASSERT_TRUE(startField(newer, {})) << "the second Qt field never took the focus";
    expectTheWindowAt(newer, "the field started at 192 DPI");

    ASSERT_TRUE(runProgram({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(older.pid()),
                            "--name", "taviro-e2e-field", "windowfocus", "--sync"},
                           errFile_));
    ASSERT_TRUE(older.waitForLine([](const std::string& l) { return l == "FOCUS in"; }, 120s))
        << "the first field never got the focus back";
    expectTheWindowAt(older, "the field started at 96 DPI, after the change");
}

} // namespace
