// Keys typed into the two fields of one window (GTK 3 and Qt, through their
// toolkits' IBus modules) while a real sender holds the store, the focus moved
// from one field to the other by a click or by Tab during the hold, or by a
// click at the instant the hold ends. Each word lands in the field it was
// typed in, once, in order, as it does without a hold; what cannot reach its
// field is said, never committed into the other.
#include "e2e/FieldProcess.h"
#include "e2e/StoreHold.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace taviro::e2e;
using namespace std::chrono_literals;

// The input method's log line when it drops held keys and tells the user.
constexpr const char* kDropped = "keys held while the store was out of use are dropped";

// Known faults, each a case shows in one toolkit: such a case runs only with
// TAVIRO_HELD_FOCUS_FAULTS=1.
constexpr const char* kKeysAfterTabStay =
    "GTK takes a held Tab after the keys typed behind it: they go into the first field";
constexpr const char* kQtTabRace =
    "Qt may take keys typed right behind a Tab before the Tab moves the focus, with a hold or without";
constexpr const char* kHandedOnAsFocusMoves = "a word handed on as the focus moves may reach the next field";
// Qt's IBus module crashes on a key with Control, not Latin-1, handed back to
// it: the input method keeps it and says so.
constexpr const char* kNotHanded = "a held key the client cannot take is dropped";

class TwoFields : public StoreHoldDesktop, public ::testing::WithParamInterface<FieldKind> {
protected:
    void SetUp() override {
        startDesktop("e2e-two-fields");
        if (IsSkipped() || HasFatalFailure()) return;
        ::setenv("QT_IM_MODULE", "ibus", 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("GTK_IM_MODULE", "ibus", 1);
        start(window_, GetParam().program, {"--two-fields"});
        if (HasFatalFailure()) return;
        focus(window_);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(window_.waitUntil([](const Field& w) { return w.of("first").focused; }))
            << "the first field never got the focus: " << window_.shows();
        selectEngine();
        if (HasFatalFailure()) return;
        // Each field's input context takes keys before a test types into it.
        clickInto(1);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(waitForEngine()) << "the second field's keys never reached TaviroMac2; " << window_.shows();
        clickInto(0);
    }

    void TearDown() override {
        sender_.stop();
        window_.process.stop();
        stopDesktop();
        for (const char* v : {"QT_IM_MODULE", "QT_QPA_PLATFORM", "GTK_IM_MODULE"}) ::unsetenv(v);
    }

    bool qt() const { return std::string(GetParam().name) == "Qt"; }

    // The known fault a case shows in this toolkit when it is not to run now; null: it runs.
    const char* knownFault(const char* gtk, const char* qtFault) const {
        return std::getenv("TAVIRO_HELD_FOCUS_FAULTS") ? nullptr : qt() ? qtFault : gtk;
    }
    const FieldShows& field(int i) const { return window_.of(kTwoFieldNames[i]); }

    // A click into field i (0: the left one), once the field has the focus.
    void clickInto(int i) {
        const Rect& r = field(i).place;
        ASSERT_GT(r.h, 0) << "field " << i << " never said where it is: " << window_.shows();
        click(window_, r.x + 30, r.y + r.h / 2);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(window_.waitUntil([&](const Field&) { return field(i).focused && !field(1 - i).focused; }))
            << "field " << i << " never got the focus: " << window_.shows();
    }

    // Types keys where "@1" and "@2" click into the first and the second field.
    // A click waits until the keys before it had their effect in the field
    // (the daemon serves the field clicked into from then on): the letters
    // typed since the last other key show at the end of the marked text; with
    // none and no hold, the marked text is gone and the text changed.
    void typeScript(const std::vector<std::string>& script, bool holding) {
        std::vector<std::string> run;
        for (const auto& k : script) {
            if (k != "@1" && k != "@2") {
                run.push_back(k);
                continue;
            }
            const int at = field(1).focused ? 1 : 0;
            const std::string textBefore = field(at).text;
            std::string letters;
            for (const auto& key : run) letters = key.size() == 1 ? letters + key : "";
            if (!run.empty()) keys(run);
            if (HasFatalFailure()) return;
            if (!run.empty()) {
                ASSERT_TRUE(window_.waitUntil([&](const Field&) {
                    const auto& f = field(at);
                    if (!letters.empty())
                        return f.preedit.size() >= letters.size() &&
                               f.preedit.compare(f.preedit.size() - letters.size(), letters.size(), letters) == 0;
                    return holding || (f.preedit.empty() && f.text != textBefore);
                })) << "the keys before the click never had their effect: " << window_.shows();
            }
            run.clear();
            clickInto(k == "@1" ? 0 : 1);
            if (HasFatalFailure()) return;
        }
        if (!run.empty()) keys(run);
    }

    // Both fields empty, the focus in the first.
    void clearFields() {
        for (int i : {1, 0}) {
            clickInto(i);
            if (HasFatalFailure()) return;
            keys({"ctrl+a", "BackSpace"});
            ASSERT_TRUE(window_.waitUntil([&](const Field&) { return field(i).text.empty() && field(i).preedit.empty(); }))
                << window_.shows();
        }
    }

    // Every key typed has had its effect in both fields: Control+Q comes
    // back from the field that has the focus, then, after a click into the
    // first (where keys kept for it go in), from the first.
    void settleBoth() {
        const auto from = settle(window_, {kTwoFieldNames[0], kTwoFieldNames[1]});
        ASSERT_TRUE(from) << "no Control key back: " << window_.shows();
        if (*from == kTwoFieldNames[0]) return;
        clickInto(0);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(settle(window_, {kTwoFieldNames[0]})) << "no Control key back: " << window_.shows();
    }

    // What both fields hold once a script typed with or without a hold had its effect.
    std::pair<std::string, std::string> typed(const std::vector<std::string>& script, bool withHold) {
        clearFields();
        if (HasFatalFailure()) return {};
        if (withHold) hold();
        if (HasFatalFailure()) return {};
        typeScript(script, withHold);
        if (HasFatalFailure()) return {};
        if (withHold) letGo();
        if (HasFatalFailure()) return {};
        settleBoth();
        return {field(0).text, field(1).text};
    }

    Field window_;
};

// The same scripts typed with and without a hold give each field the same
// text: the words typed before the focus moved stay in the first field, those
// typed after it go into the second. GTK gives each field an input context of
// its own. Qt has one for the program and puts its marked text in as shown at
// a click (the held keys show as their letters there): the input method drops
// those keys and says so, and nothing of them reaches the other field.
TEST_P(TwoFields, EachWordLandsInTheFieldItWasTypedIn) {
    if (IsSkipped() || HasFatalFailure()) return;
    const struct {
        const char* name;
        std::vector<std::string> script;
        const char* first;
        const char* second;
        const char* qtFirst;  // Qt without a hold, where it differs: its marked text as shown
        // Qt with a hold, where it differs: a Control key its module would crash on is not handed to it.
        const char* qtHeldFirst;
        bool clickDuringHold;
        const char* gtkFault;
        const char* qtFault;
    } cases[] = {
        {"a click, a composition open", {"n", "i", "h", "a", "o", "space", "s", "h", "i", "@2", "w", "o", "space"},
         "你好", "我", "你好shi", nullptr, true, nullptr, nullptr},
        {"a click after a word", {"n", "i", "h", "a", "o", "space", "@2", "w", "o", "space", "s", "h", "i", "space"},
         "你好", "我是", nullptr, nullptr, true, nullptr, nullptr},
        {"Tab, a composition open", {"n", "i", "h", "a", "o", "space", "s", "h", "i", "Tab", "w", "o", "space"},
         "你好是", "我", nullptr, nullptr, false, kKeysAfterTabStay, kQtTabRace},
        {"Tab after a word", {"n", "i", "h", "a", "o", "space", "Tab", "w", "o", "space"}, "你好", "我", nullptr, nullptr, false,
         kKeysAfterTabStay, kQtTabRace},
        {"Control+Left", {"n", "i", "h", "a", "o", "space", "ctrl+Left", "w", "o", "space"}, "我你好", "", nullptr, "你好我",
         false, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (const char* fault = knownFault(c.gtkFault, c.qtFault)) {
            std::printf("not run: %s (a known fault: %s; TAVIRO_HELD_FOCUS_FAULTS=1 runs it)\n", c.name, fault);
            continue;
        }
        const auto without = typed(c.script, false);
        if (HasFatalFailure()) return;
        EXPECT_EQ(without, std::make_pair(std::string(qt() && c.qtFirst ? c.qtFirst : c.first), std::string(c.second)))
            << "without a hold";
        const auto dropped = logged(kDropped);
        const auto notHanded = logged(kNotHanded);
        const auto held = typed(c.script, true);
        if (HasFatalFailure()) return;
        if (qt() && c.clickDuringHold) {
            // The second field gets its own words and nothing of the first's.
            EXPECT_EQ(held.second, c.second) << window_.shows();
            EXPECT_EQ(held.first.find(c.second), std::string::npos) << window_.shows();
            EXPECT_GT(logged(kDropped), dropped) << "the user was not told; daemon log:\n" << daemonLog();
            continue;
        }
        if (qt() && c.qtHeldFirst) {
            EXPECT_EQ(held, std::make_pair(std::string(c.qtHeldFirst), std::string(c.second))) << window_.shows();
            EXPECT_GT(logged(kNotHanded), notHanded) << "the user was not told; daemon log:\n" << daemonLog();
            continue;
        }
        EXPECT_EQ(held, without) << window_.shows();
    }
    // The window as the last case left it.
    std::filesystem::create_directories(TAVIRO_SCREENSHOT_DIR);
    const std::string file = std::string(TAVIRO_SCREENSHOT_DIR) + "/two-fields-" + GetParam().name + ".png";
    EXPECT_TRUE(runProgram({std::string(TAVIRO_BIN_DIR) + "/taviro-e2e-grab", file}, errFile_)) << "no picture of the screen";
}

// The focus moved by a click into the other field at the instant the hold
// ends: the words typed into the first field during the hold go there, now or
// once it has the focus again, never into the second.
TEST_P(TwoFields, AClickAsTheHoldEndsLeavesEveryWordInItsField) {
    if (IsSkipped() || HasFatalFailure()) return;
    if (const char* fault = knownFault(kHandedOnAsFocusMoves, kHandedOnAsFocusMoves))
        GTEST_SKIP() << "a known fault: " << fault << " (TAVIRO_HELD_FOCUS_FAULTS=1 runs it)";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        clearFields();
        if (HasFatalFailure()) return;
        hold();
        if (HasFatalFailure()) return;
        keys({"n", "i", "h", "a", "o", "space", "s", "h", "i", "j", "i", "e", "space", "w", "o", "m", "e", "n", "space"});
        ASSERT_TRUE(window_.waitUntil([&](const Field&) { return field(0).preedit.find("women") != std::string::npos; }))
            << window_.shows();
        const auto dropped = logged(kDropped);
        const auto before = logged("the store can be used");
        sender_.stop();
        clickInto(1);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(loggedAgain("the store can be used", before)) << daemonLog();
        keys({"t", "a", "space"});
        settleBoth();
        if (HasFatalFailure()) return;
        EXPECT_EQ(field(1).text, "他") << window_.shows();
        if (qt() && logged(kDropped) > dropped) {
            // Qt put the held keys in as shown before they were handed on, and the user was told.
            EXPECT_EQ(field(0).text.find("你"), std::string::npos) << window_.shows();
            continue;
        }
        EXPECT_EQ(field(0).text, "你好世界我们") << window_.shows();
    }
}

const FieldKind kFields[] = {{"Gtk", "taviro-e2e-gtk-field"}, {"Qt", "taviro-e2e-field"}};

INSTANTIATE_TEST_SUITE_P(Fields, TwoFields, ::testing::ValuesIn(kFields),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
