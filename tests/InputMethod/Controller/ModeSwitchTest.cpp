/*
 * Tests that a lone Shift or Control tap switches the controller between Chinese and English, that
 * the remembered mode file is handled correctly, and how the status hint behaves. The tap cases
 * are lists of moves: each key transition goes to the session and each wait advances the manual
 * driver's clock, so hold times are exact. The IBus test builds evdev steps, tracks which
 * modifiers are held, and turns each step into a transition through the IBus key map. The status
 * hint is tested both through the controller and on its own, with its own queue and driver and a
 * callback that records every change.
 */
#include "ControllerFixture.h"

#include "InputMethod/SharedFunctions.h"
#include "Platform/InputMethodKit/IBusKeyMap.h"
#include "Platform/InputMethodKit/KeyEvent.h"
#include "Platform/InputMethodKit/UsKeyboard.h"
#include "Platform/Foundation/FileUtil.h"

#include <sys/stat.h>

namespace taviro::test {
namespace {

using namespace std::chrono_literals;
namespace Flag = plat::ModifierFlag;
namespace Key = plat::KeyCode;

// One thing that happens during a tap: a transition, or time passing.
struct Move {
    // When empty, the move only lets time pass. When the wait is zero, no time passes.
    std::optional<plat::KeyTransition> key;
    std::chrono::milliseconds wait{0};
};
// The flags are the modifiers down once the key is pressed, including the key's own modifier. No
// text goes with a modifier press.
Move press(std::uint16_t code, std::uint64_t flags) { return {plat::KeyTransition{code, true, flags, std::nullopt}, 0ms}; }
// The flags default to 0, meaning no modifier is left down after this release.
Move release(std::uint16_t code, std::uint64_t flags = 0) {
    return {plat::KeyTransition{code, false, flags, std::nullopt}, 0ms};
}
Move wait(std::chrono::milliseconds ms) { return {std::nullopt, ms}; }
// The key code comes from the US layout's stroke for c and the text is c itself, so c must be on
// that layout.
Move letter(char c, std::uint64_t flags) {
    return {plat::KeyTransition{plat::UsKeyboard::strokeFor(c)->keyCode, true, flags, std::string(1, c)}, 0ms};
}

// When settings is null the fixture's defaults stay. toggles is compared directly with
// englishMode() after the moves, so true means the moves left the controller in English.
struct TapCase {
    const char* name;
    std::function<void(Settings&)> settings;
    std::vector<Move> moves;
    bool toggles;
};

class ModeTaps : public ControllerTest, public ::testing::WithParamInterface<TapCase> {};

// The settings are applied before start, so the controller begins with them.
TEST_P(ModeTaps, ToggleOnlyOnAShortLoneTap) {
    const TapCase& c = GetParam();
    if (c.settings) set(c.settings);
    start();
    for (const auto& m : c.moves) {
        // A move's key is sent before its wait is applied, so one move could press a key and then
        // hold it.
        if (m.key) session->send(*m.key);
        if (m.wait.count()) session->driver().advance(m.wait);
    }
    EXPECT_EQ(controller().englishMode(), c.toggles);
}

// A tap held 250 ms still toggles and one held 350 ms does not, so the hold limit falls between
// the two.
const TapCase kTapCases[] = {
    {"ShiftTap", nullptr, {press(Key::shift, Flag::shift), wait(100ms), release(Key::shift)}, true},
    {"ShiftTapAtTheLimit", nullptr, {press(Key::shift, Flag::shift), wait(250ms), release(Key::shift)}, true},
    {"ShiftHeldTooLong", nullptr, {press(Key::shift, Flag::shift), wait(350ms), release(Key::shift)}, false},
    {"ShiftWithALetter",
     nullptr,
     {press(Key::shift, Flag::shift), letter('A', Flag::shift), release(Key::shift)},
     false},
    {"ShiftThenControl",
     nullptr,
     {press(Key::shift, Flag::shift), press(Key::control, Flag::shift | Flag::control),
      release(Key::control, Flag::shift), release(Key::shift)},
     false},
    {"ControlTapWhenControlSwitches",
     [](Settings& s) {
         // Only Control switches here; the next case checks that Shift then does nothing.
         s.controlSwitchMode = true;
         s.shiftSwitchMode = false;
     },
     {press(Key::control, Flag::control), release(Key::control)},
     true},
    {"ShiftTapWhenOnlyControlSwitches",
     [](Settings& s) {
         s.controlSwitchMode = true;
         s.shiftSwitchMode = false;
     },
     {press(Key::shift, Flag::shift), release(Key::shift)},
     false},
    {"ControlTapWhenOnlyShiftSwitches", nullptr, {press(Key::control, Flag::control), release(Key::control)}, false},
    {"NoModeKeys",
     [](Settings& s) { s.shiftSwitchMode = false; },
     {press(Key::shift, Flag::shift), release(Key::shift)},
     false},
    {"TapAfterACommandShortcut",
     nullptr,
     {letter('c', Flag::command), press(Key::shift, Flag::shift), release(Key::shift)},
     true},
    {"TapWhileTheModifiersOfAPassedShortcutAreHeld",
     nullptr,
     {press(Key::option, Flag::option), letter('c', Flag::command | Flag::option),
      press(Key::shift, Flag::shift | Flag::option), release(Key::shift, Flag::option), release(Key::option)},
     false},
    {"TapAfterAPassedShortcutIsOver",
     nullptr,
     {press(Key::option, Flag::option), letter('c', Flag::option), release(Key::option),
      press(Key::shift, Flag::shift), release(Key::shift)},
     true},
};

// Each case's name becomes its test name, so names must be unique and contain only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ModeTaps, ::testing::ValuesIn(kTapCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Key combinations as IBus delivers them (evdev code, the state before the
// event, the release bit), through the key map: once a combination is over,
// whatever its key (editing, function, keypad), a lone Shift or Control tap
// switches; a tap is refused only while another modifier is still held or
// was pressed with it.
TEST_F(ControllerTest, ATapSwitchesAfterEveryFinishedCombination) {
    namespace ib = plat::ibuskeys;
    set([](Settings& s) { s.controlSwitchMode = true; });
    start();
    // These are evdev key codes. maskOf below also recognises the other side's Shift and Alt.
    constexpr std::uint32_t shift = 42, control = 29, alt = 56, rightControl = 97;
    // Keys that are not modifiers map to 0, so pressing or releasing them leaves held unchanged.
    auto maskOf = [](std::uint32_t evdev) -> std::uint32_t {
        switch (evdev) {
        case 42: case 54: return ib::kShiftMask;
        case 29: case 97: return ib::kControlMask;
        case 56: case 100: return ib::kMod1Mask;
        default: return 0;
        }
    };
    // One transition: down or up, with the state of the modifiers held before it.
    struct Step {
        std::uint32_t evdev;
        bool down;
    };
    // The modifiers are pressed in order, the key is tapped, then the modifiers are released in
    // reverse. For example, chord({control, shift}, end) gives control↓ shift↓ end↓ end↑ shift↑
    // control↑. A key of 0 gives only the modifier presses and releases.
    auto chord = [](std::vector<std::uint32_t> modifiers, std::uint32_t key) {
        std::vector<Step> steps;
        for (auto m : modifiers) steps.push_back({m, true});
        if (key) {
            steps.push_back({key, true});
            steps.push_back({key, false});
        }
        for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) steps.push_back({*it, false});
        return steps;
    };
    struct Case {
        const char* name;
        std::vector<Step> before;  // the combination
        bool toggles;
    };
    const std::uint32_t home = 102, end = 107, del = 111, insert = 110, f1 = 59, f5 = 63, kp1 = 79, left = 105,
                        a = 30;
    const Case cases[] = {
        {"Home", chord({}, home), true},
        {"End", chord({}, end), true},
        {"F1", chord({}, f1), true},
        {"KeypadDigit", chord({}, kp1), true},
        {"Shift+End", chord({shift}, end), true},
        {"Shift+Home", chord({shift}, home), true},
        {"Control+Home", chord({control}, home), true},
        {"Control+End", chord({control}, end), true},
        {"Shift+Delete", chord({shift}, del), true},
        {"Control+Delete", chord({control}, del), true},
        {"Shift+Insert", chord({shift}, insert), true},
        {"Shift+F5", chord({shift}, f5), true},
        {"Control+F5", chord({control}, f5), true},
        {"Shift+KP_1", chord({shift}, kp1), true},
        {"Alt+F1", chord({alt}, f1), true},
        {"Control+Shift+End", chord({control, shift}, end), true},
        {"RightControl+End", chord({rightControl}, end), true},
        {"Control+A", chord({control}, a), true},
        {"Shift+Left", chord({shift}, left), true},
    };
    struct Tap {
        const char* name;
        std::uint32_t evdev;
    };
    const Tap taps[] = {{"Shift", shift}, {"Control", control}};
    // The mask of modifiers currently down. It is used as the IBus state before each event.
    std::uint32_t held = 0;
    auto send = [&](const Step& step) {
        // The state holds only the modifiers down before this event, plus the release bit on an
        // up. So Shift↓ is sent with state 0 and Shift↑ with kShiftMask|kReleaseMask.
        const std::uint32_t state = held | (step.down ? 0 : ib::kReleaseMask);
        // Only the a key carries text. If the map yields no transition, nothing is sent, but held
        // is still updated below.
        if (auto key = ib::transition(step.evdev, state, step.evdev == a ? "a" : "")) session->send(*key);
        // held is updated after sending, so a modifier's own press never includes its own mask.
        if (step.down) held |= maskOf(step.evdev);
        else held &= ~maskOf(step.evdev);
    };
    // Esc clears any composition. Shift is tapped only if still in English, so every case starts
    // from Chinese.
    auto backToChinese = [&] {
        session->typeScript("{Esc}");
        if (controller().englishMode()) session->typeScript("{Shift}");
        ASSERT_FALSE(controller().englishMode());
    };
    for (const auto& tap : taps) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(tap.name) + " tap after " + c.name);
            for (const auto& step : c.before) send(step);
            // Every chord must release all its modifiers; otherwise the taps would be refused for
            // a modifier still held.
            ASSERT_EQ(held, 0u);
            // Three taps: each one switches.
            for (int i = 0; i < 3; ++i) {
                const bool before = controller().englishMode();
                send({tap.evdev, true});
                send({tap.evdev, false});
                // With toggles true each tap must flip the mode, so three taps go English,
                // Chinese, English, as expected == !before. With false the mode must stay the
                // same.
                EXPECT_EQ(controller().englishMode(), before != c.toggles) << "tap " << i + 1;
            }
            backToChinese();
        }
    }

    // Refused: another modifier held through the tap, or pressed with it.
    struct Refused {
        const char* name;
        std::vector<Step> steps;
    };
    // Each sequence ends with held at 0, so a refusal can only come from the overlap inside the
    // sequence, not from a modifier left down.
    const Refused refused[] = {
        {"Shift tapped while Control, held since Control+End, is down",
         {{control, true}, {end, true}, {end, false}, {shift, true}, {shift, false}, {control, false}}},
        {"Control tapped while Shift, held since Shift+End, is down",
         {{shift, true}, {end, true}, {end, false}, {control, true}, {control, false}, {shift, false}}},
        {"Alt pressed and released during a Shift tap", {{shift, true}, {alt, true}, {alt, false}, {shift, false}}},
        {"Shift pressed during a Control tap and released after it",
         {{control, true}, {shift, true}, {control, false}, {shift, false}}},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        for (const auto& step : r.steps) send(step);
        ASSERT_EQ(held, 0u);
        EXPECT_FALSE(controller().englishMode());
        backToChinese();
    }

    // The reported case: Shift+End, a tap, then letters and space go in as typed.
    for (const auto& step : chord({shift}, end)) send(step);
    // After the chord, the tap must switch to English, so the letters and the space are committed
    // as typed and not composed.
    session->typeScript("{Shift}abc ");
    EXPECT_TRUE(controller().englishMode());
    EXPECT_EQ(committed(), "abc ");
}

TEST_F(ControllerTest, ShiftTapThatExtendsASelectionDoesNotToggle) {
    start();
    client().setText("abc");
    // The selection changes between Shift down and Shift up, as a shift-click would change it.
    session->send({Key::shift, true, Flag::shift, std::nullopt});
    client().select(1, 2);  // shift-click grew the selection
    session->send({Key::shift, false, 0, std::nullopt});
    EXPECT_FALSE(controller().englishMode());
}

TEST_F(ControllerTest, ToggleCommitsTheLettersAndPassesKeysInEnglish) {
    set([](Settings& s) {
        // With persistedEnMode on, the mode is kept in the EnMode default, which the checks below
        // read.
        s.persistedEnMode = true;
        s.shiftToBoot = false;
    });
    start();
    session->typeScript("nihao{Shift}");
    EXPECT_TRUE(controller().englishMode());
    EXPECT_EQ(committed(), "nihao");
    EXPECT_EQ(marked(), "");
    EXPECT_FALSE(window().isVisible());
    EXPECT_TRUE(defaults.boolForKey("EnMode"));
    EXPECT_EQ(controller().statusHint().imageName(), "en_light");
    // English mode: every key goes to the field.
    session->typeScript("ab.");
    EXPECT_EQ(committed(), "nihaoab.");
    session->typeScript("{Shift}");
    EXPECT_FALSE(controller().englishMode());
    EXPECT_FALSE(defaults.boolForKey("EnMode"));
}

// The remembered mode is read at every focus change: a 20 MB, a damaged or a linked
// UserDefaults.plist is moved aside once and the mode starts from Chinese; a file that
// holds the mode is never written again by a focus change, a switch writes it.
TEST_F(ControllerTest, TheRememberedModeFileIsBoundedCheckedAndWrittenOnlyOnChange) {
    const std::filesystem::path file = dir / "UserDefaults.plist";
    const std::filesystem::path outside = dir / "outside.plist";
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    const std::string enMode = "<plist><dict><key>EnMode</key><true/></dict></plist>";
    const Case cases[] = {
        {"20 MB", [&] { ASSERT_TRUE(plat::writeFileAtomically(file, "<plist><dict><key>EnMode</key><true/><key>Pad</key><string>" +
                                            std::string(20 << 20, 'x') + "</string></dict></plist>")); }},
        {"damaged", [&] { ASSERT_TRUE(plat::writeFileAtomically(file, "<plist><dict><key>EnMode</key><tr")); }},
        {"a link to a file with another name",
         [&] {
             // The file is a symbolic link to outside, and outside also has a second hard-linked
             // name, so the link case covers both kinds.
             ASSERT_TRUE(plat::writeFileAtomically(outside, enMode));
             std::filesystem::create_hard_link(outside, dir / "second-name.plist");
             std::filesystem::create_symlink(outside, file);
         }},
    };
    set([](Settings& s) {
        s.persistedEnMode = true;
        s.shiftToBoot = false;
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Files left by the previous case are removed, so the count below sees only this case's
        // renamed file.
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.path().filename().string().starts_with("UserDefaults.plist") || e.path().filename() == "second-name.plist" ||
                e.path() == outside)
                std::filesystem::remove(e.path());
        c.plant();
        // Recorded so the switch below can be shown not to write through the link into outside.
        const auto outsideBefore = std::filesystem::exists(outside) ? plat::readWholeFile(outside).value_or("") : std::string();
        start();
        EXPECT_FALSE(controller().englishMode());
        int aside = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            aside += e.path().filename().string().starts_with("UserDefaults.plist.damaged-");
        // Exactly one file must be moved aside for each planted case.
        EXPECT_EQ(aside, 1);
        struct stat first {};
        // lstat rather than stat, so a symbolic link left at the path shows as a link and fails
        // S_ISREG.
        ASSERT_EQ(::lstat(file.c_str(), &first), 0);
        EXPECT_TRUE(S_ISREG(first.st_mode));
        EXPECT_EQ(first.st_mode & 0777, 0600u);
        for (int focus = 0; focus < 3; ++focus) {
            session->replaceClient("org.example.other");
            struct stat now {};
            ASSERT_EQ(::lstat(file.c_str(), &now), 0);
            // The same inode after each focus change shows the file was neither rewritten by
            // replacement nor recreated.
            EXPECT_EQ(now.st_ino, first.st_ino);
        }
        session->typeScript("{Shift}");
        EXPECT_TRUE(controller().englishMode());
        EXPECT_TRUE(defaults.boolForKey("EnMode"));
        // Empty for the cases that plant no outside file, which have nothing to compare.
        if (!outsideBefore.empty()) {
            EXPECT_EQ(plat::readWholeFile(outside).value_or(""), outsideBefore);
        }
    }
}

TEST_F(ControllerTest, ShiftTapWithCandidatesSelectsTheSecond) {
    start();
    // With candidates showing, the tap selects a candidate instead of switching, so the mode stays
    // Chinese.
    session->typeScript("ni{Shift}");
    EXPECT_EQ(committed(), "尼");
    EXPECT_FALSE(controller().englishMode());
    // With a single candidate the tap commits that one.
    engine.table["nin"] = records("nin", {"您"});
    session->typeScript("nin{Shift}");
    EXPECT_EQ(committed(), "尼您");
}

TEST_F(ControllerTest, StatusHintStaysUntilASecondAfterTheLastSwitch) {
    set([](Settings& s) { s.shiftToBoot = false; });
    start();
    client().setLineRect({300, 400, 1, 18});
    session->typeScript("{Shift}", 0ms);
    EXPECT_EQ(controller().statusHint().alpha(), 1.0);
    // This matches the y that the model test expects for the same caret rectangle.
    EXPECT_EQ(controller().statusHint().frame().y, 375);
    session->driver().advance(500ms);
    // The second switch happens 500 ms after the first.
    session->typeScript("{Shift}", 0ms);
    EXPECT_EQ(controller().statusHint().imageName(), "zhong_light");
    session->driver().advance(900ms);
    EXPECT_EQ(controller().statusHint().alpha(), 1.0);  // 1.4 s after the first
    session->driver().advance(200ms);
    // At 1600 ms in total, that is 1100 ms after the second switch, the hint is gone. The tap
    // count is reset along with it.
    EXPECT_EQ(controller().statusHint().alpha(), 0.0);
    EXPECT_EQ(controller().statusHint().shiftCount(), 0);
}

TEST(StatusHintModel, PlacementAndImages) {
    plat::MainQueue queue;
    plat::ManualDriver driver(queue);
    StatusHint::Environment env;
    env.queue = &queue;
    // Two 1000×800 screens side by side, so the caret at x 1200 lies on the second screen.
    env.screens = [] { return std::vector<plat::TextRect>{{0, 0, 1000, 800}, {1000, 0, 1000, 800}}; };
    env.mouseLocation = [] { return plat::TextRect{50, 60, 0, 0}; };
    struct Case {
        const char* text;
        plat::TextRect caret;
        bool dark;
        const char* image;
        double x, y;
    };
    // The cases run in order on one hint, and the last one depends on that order. Its unknown text
    // keeps jian_dark, the image set by the row before it.
    const Case cases[] = {
        {"En", {300, 400, 1, 18}, false, "en_light", 300, 375},
        {"中", {300, 400, 1, 18}, true, "zhong_dark", 300, 375},
        {"繁", {1200, 10, 1, 18}, false, "fan_light", 1200, 35},  // near the bottom: moved up
        {"简", {0, 0, 0, 0}, true, "jian_dark", 50, 23},           // no caret: follows the pointer
        {"??", {300, 400, 1, 18}, true, "jian_dark", 300, 375},    // unknown text keeps the image
    };
    StatusHint hint(env);
    plat::ScriptedClient client;
    for (const auto& c : cases) {
        client.setLineRect(c.caret);
        hint.show(c.text, &client, c.dark, false);
        EXPECT_EQ(hint.imageName(), c.image) << c.text;
        EXPECT_EQ(hint.frame().x, c.x) << c.text;
        EXPECT_EQ(hint.frame().y, c.y) << c.text;
    }
}

// The view learns of each change from the model and no timer is left once
// the hint has faded: an idle input method does not wake.
TEST(StatusHintModel, TellsEachChangeAndLeavesNoTimerBehind) {
    plat::MainQueue queue;
    plat::ManualDriver driver(queue);
    std::vector<double> told;
    StatusHint::Environment env;
    env.queue = &queue;
    // Records the alpha after each change the model reports, so the test can check both the count
    // and the order of changes.
    env.changed = [&](const StatusHint& h) { told.push_back(h.alpha()); };
    StatusHint hint(env);
    plat::ScriptedClient client;
    client.setLineRect({300, 400, 1, 18});

    // An empty next deadline means no timer is pending on the queue.
    EXPECT_FALSE(queue.nextDeadline());
    hint.show("En", &client, false, false);
    EXPECT_EQ(told, (std::vector<double>{1.0}));
    driver.advance(500ms);
    hint.show("中", &client, false, false);
    driver.advance(999ms);
    // At this point 999 ms have passed since the second show, so only the two shows have been
    // reported.
    EXPECT_EQ(told, (std::vector<double>{1.0, 1.0})) << "hidden before a second after the last show";
    driver.advance(1ms);
    EXPECT_EQ(told, (std::vector<double>{1.0, 1.0, 0.0}));
    EXPECT_FALSE(queue.nextDeadline()) << "a timer still runs after the hint faded";

    // Hiding what is hidden tells nothing; hiding a shown hint tells at once.
    hint.hideNow();
    EXPECT_EQ(told.size(), 3u);
    hint.show("En", &client, false, false);
    hint.hideNow();
    EXPECT_EQ(told, (std::vector<double>{1.0, 1.0, 0.0, 1.0, 0.0}));
    // After an immediate hide, no delayed fade may still fire: the count stays at 5 and no
    // deadline remains.
    driver.advance(1s);
    EXPECT_EQ(told.size(), 5u);
    EXPECT_FALSE(queue.nextDeadline());
}

TEST_F(ControllerTest, VoiceOverSoundsOnlyForModeHints) {
    start();
    setVoiceOverOn(true);
    controller().showStatusHint("En");
    controller().showStatusHint("繁");
    controller().showStatusHint("中");
    setVoiceOverOn(false);
    controller().showStatusHint("En");
    // Only En and 中 made a sound, in that order, while VoiceOver was on. 繁 made none, and En made
    // none once VoiceOver was off.
    EXPECT_EQ(session->services().calls(), (std::vector<std::string>{"sound:case-closed", "sound:open-ended"}));
}

} // namespace
} // namespace taviro::test
