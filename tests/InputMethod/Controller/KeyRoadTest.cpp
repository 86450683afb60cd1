#include "ControllerFixture.h"
#include "Platform/InputMethodKit/IBusKeyMap.h"

namespace taviro::test {
namespace {

struct RoadCase {
    const char* name;
    const char* script;
    std::function<void(Settings&)> settings;
    const char* committed;
    const char* marked;
};

class KeyRoad : public ControllerTest, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(KeyRoad, TypesWhatTheRoadSays) {
    const RoadCase& c = GetParam();
    if (c.settings) set(c.settings);
    start();
    ASSERT_TRUE(session->typeScript(c.script)) << c.script;
    EXPECT_EQ(committed(), c.committed) << c.script;
    EXPECT_EQ(marked(), c.marked) << c.script;
}

const RoadCase kRoadCases[] = {
    {"SpaceCommitsTheHighlight", "ni ", nullptr, "你", ""},
    {"DigitSelects", "ni2", nullptr, "尼", ""},
    {"DigitBeyondThePageJoinsTheCode", "ni9", nullptr, "", "ni9"},
    {"PageDownThenDigit", "ni{PageDown}1", nullptr, "逆", ""},
    {"PageUpOnFirstPageStays", "ni{PageUp}1", nullptr, "你", ""},
    {"PeriodPagesForward", "ni.1", nullptr, "逆", ""},
    {"CommaPagesBack", "ni.,1", nullptr, "你", ""},
    {"CommaPagesBackFromAPageDownPage", "ni{PageDown},1", nullptr, "你", ""},
    // A "," with no earlier page is punctuation: the highlight, then "，" (or
    // "," itself under English punctuation, for the application to type).
    {"CommaOnTheFirstPageCommitsThenMaps", "ni,", nullptr, "你，", ""},
    {"CommaOnTheFirstPageCommitsTheHighlight", "ni{Right},", nullptr, "尼，", ""},
    {"CommaBackOnTheFirstPageIsPunctuation", "ni.,,", nullptr, "你，", ""},
    {"CommaOnTheFirstPageAsciiWhenForced", "ni,", [](Settings& s) { s.forceEngComma = true; }, "你,", ""},
    {"PeriodWithoutDjPageIsPunctuation", "ni.", [](Settings& s) { s.djPage = false; }, "你。", ""},
    {"BracketsPageWithKhPage", "ni]2", [](Settings& s) { s.khPage = true; }, "倪", ""},
    {"TabPagesWithTabPage", "ni{Tab}{S-Tab}2", [](Settings& s) { s.tabPage = true; }, "尼", ""},
    {"RightArrowMovesTheHighlight", "ni{Right}{Right} ", nullptr, "泥", ""},
    {"RightArrowAtPageEndTurnsThePage", "ni{Right}{Right}{Right}{Right}{Right} ", nullptr, "逆", ""},
    {"LeftArrowAtPageStartGoesBack", "ni{PageDown}{Left} ", nullptr, "妮", ""},
    {"PageTurnOntoAShorterPageCommitsItsFirst", "ni{Right}{Right}{Right}{PageDown} ", nullptr, "逆", ""},
    // A letter after a page turn joins the code; after "." turned the page the
    // "." joins it first (the keys are an address), as does each "." typed in a
    // row before it. A "." that another key has paged past stays a page key.
    {"LetterAfterPageDownJoinsTheCode", "ni{PageDown}h ", nullptr, "nih", ""},
    {"LetterAfterTabPageJoinsTheCode", "ni{Tab}h ", [](Settings& s) { s.tabPage = true; }, "nih", ""},
    {"LetterAfterBracketPageJoinsTheCode", "ni]h ", [](Settings& s) { s.khPage = true; }, "nih", ""},
    {"LetterAfterEqualsPageJoinsTheCode", "ni=h ", [](Settings& s) { s.jdPage = true; }, "nih", ""},
    {"LetterAfterArrowPageJoinsTheCode", "ni{Right}{Right}{Right}{Right}{Right}h ", nullptr, "nih", ""},
    {"LetterAfterPeriodPageJoinsWithThePeriod", "ni.h ", nullptr, "ni.h", ""},
    {"LetterAfterPeriodPageBackJoinsTheCode", "ni.,h ", nullptr, "nih", ""},
    {"AtAfterAPeriodPageKeepsThePeriod", "ni.h@ ", nullptr, "ni.h@", ""},
    {"AtRightAfterAPeriodPageKeepsThePeriod", "ni.@ ", nullptr, "ni.@", ""},
    {"AtAfterTwoPeriodPagesKeepsBoth", "ni..h.i@ ", nullptr, "ni..h.i@", ""},
    {"LetterAfterPeriodThenPageDownJoinsTheCode", "ni.{PageUp}{PageDown}h ", nullptr, "nih", ""},
    {"SemicolonSelectsTheSecond", "ni;", [](Settings& s) { s.quanPin = false; }, "尼", ""},
    {"ApostropheSelectsTheThird", "ni'", [](Settings& s) { s.quanPin = false; }, "泥", ""},
    {"ApostropheSeparatesSyllablesInFullPinyin", "ni'", nullptr, "", "ni'"},
    {"SemicolonWithoutSecondSelection", "ni;", [](Settings& s) { s.closeBootButtonSecond = true; }, "你；",
     ""},
    {"PunctuationCommitsThenMaps", "ni!", nullptr, "你！", ""},
    {"PunctuationAsciiWhenForced", "ni!", [](Settings& s) { s.forceEngComma = true; }, "你!", ""},
    {"PunctuationAlone", "?", nullptr, "？", ""},
    {"DigitThenPeriodStaysAscii", "2.", nullptr, "2.", ""},
    {"SecondPeriodIsMapped", "2..", nullptr, "2.。", ""},
    {"DoubleQuotesPair", "\"\"\"", nullptr, "“”“", ""},
    {"SingleQuotesPairWithoutGuideKeys", "''", [](Settings& s) { s.disableBootButton = true; }, "‘’", ""},
    {"ClosingQuoteCommitsTheWordFirst", "\"ni\"", nullptr, "“你”", ""},
    {"ClosingSingleQuoteCommitsTheWordFirst", "'ni'", [](Settings& s) { s.disableBootButton = true; }, "‘你’", ""},
    {"ControlDigitWithoutLearningTypesNothing", "ni{C-1}", [](Settings& s) { s.userDict = false; }, "", "ni"},
    {"DeleteRemovesTheLastKey", "ni{BS}", nullptr, "", "n"},
    {"ControlHRemovesTheLastKey", "ni{C-h}", nullptr, "", "n"},
    {"EscapeDropsTheComposition", "ni{Esc}", nullptr, "", ""},
    {"ReturnCommitsTheKeys", "ni{Return}", nullptr, "ni", ""},
    {"ReturnUpperCases", "ni{Return}", [](Settings& s) { s.lockUpperCase = true; }, "NI", ""},
    {"ReturnUpperCasesKeysWithoutCandidates", "ab{Return}", [](Settings& s) { s.lockUpperCase = true; }, "AB",
     ""},
    {"SpaceCleanDropsAnUnknownCode", "ab ", [](Settings& s) { s.spaceClean = true; }, "", ""},
    {"SpaceCommitsAnUnknownCodeRaw", "ab ", nullptr, "ab", ""},
    {"HomeIsSwallowedWhileCandidatesShow", "ni{Home} ", nullptr, "你", ""},
    {"PartialSelectionLeavesTheRest", "nihao2 ", nullptr, "你好", ""},
    {"ExtraCodeJoinsTheComposition", "ni/", [](Settings& s) { s.extraCode = "/"; }, "", "ni/"},
    {"BufferDisplayModeTwo", "nihao", [](Settings& s) { s.bufferDisplayMode = 2; }, "", "ni'ha'o"},
    {"BufferDisplayModeOne", "nihao", [](Settings& s) { s.bufferDisplayMode = 1; }, "", "<nihao>"},
    {"BufferDisplayModeUnknownShowsNothing", "nihao", [](Settings& s) { s.bufferDisplayMode = 3; }, "", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, KeyRoad, ::testing::ValuesIn(kRoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// "'" cuts the syllables of full pinyin, and of the full pinyin typed after
// "z" in double pinyin or shape codes with that mode on; elsewhere it picks
// the third.
TEST_F(ControllerTest, ApostropheCutsFullPinyinAfterTheZOfDoublePinyin) {
    const auto doublePinyin = [](bool zFullSpell, std::int64_t fourCode = 0) {
        return [=](Settings& s) {
            s.quanPin = false;
            s.zFullSpell = zFullSpell;
            s.fourCode = fourCode;
        };
    };
    const RoadCase cases[] = {
        {"full spelling after z", "zxi'", doublePinyin(true), "", "zxi'"},
        {"full pinyin", "zxi'", [](Settings& s) { s.quanPin = true; }, "", "zxi'"},
        {"mode off", "zxi'", doublePinyin(false), "系", ""},
        {"no leading z", "xi'", doublePinyin(true), "西", ""},
        {"full spelling after z, shape codes", "zxi'", doublePinyin(true, 1), "", "zxi'"},
        {"shape codes, mode off", "zxi'", doublePinyin(false, 1), "系", ""},
    };
    engine.table["zxi"] = records("zxi", {"在", "自行", "系"});
    engine.table["xi"] = records("xi", {"系", "戏", "西"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set([](Settings& s) { s = Settings{}; });
        set(c.settings);
        start();
        ASSERT_TRUE(session->typeScript(c.script));
        EXPECT_EQ(committed(), c.committed);
        EXPECT_EQ(marked(), c.marked);
    }
}

// In an address ("." after a code without words, or "@"), "." joins the code
// instead of paging.
TEST_F(ControllerTest, PeriodJoinsAnAddress) {
    for (const std::string code : {"xy.h", "ni@h"}) {
        engine.table[code] = records(code, {"a", "b", "c", "d", "e", "f", "g"});
        start();
        session->typeScript(code);
        ASSERT_TRUE(window().isVisible()) << code;
        session->typeScript(".");
        EXPECT_EQ(marked(), code + ".");
        EXPECT_EQ(window().currentPage(), 0) << code;
        session->typeScript("{Esc}");
    }
}

// A composition stops taking keys at its limit; the keys past it go nowhere, and the
// user is told once each time it fills up.
TEST_F(ControllerTest, CompositionStopsAtItsLimit) {
    start();
    const std::string full(TaviroController::kMaxCompositionKeys, 'a');
    session->typeScript(full);
    EXPECT_EQ(engine.inputBuffer(), full);
    EXPECT_TRUE(notices->posted.empty());
    session->typeScript("bcd9.");
    EXPECT_EQ(engine.inputBuffer(), full);
    EXPECT_EQ(marked(), full);
    EXPECT_EQ(committed(), "");
    ASSERT_EQ(notices->posted.size(), 1u);
    EXPECT_EQ(notices->posted[0].rfind(TaviroController::kBufferFullTitle, 0), 0u);
    session->typeScript("{BS}b");
    EXPECT_EQ(engine.inputBuffer(), full.substr(1) + "b");
    EXPECT_EQ(notices->posted.size(), 1u);
    session->typeScript("cc");  // full again
    EXPECT_EQ(notices->posted.size(), 2u);
    session->typeScript(" ");
    EXPECT_EQ(committed(), full.substr(1) + "b");
    session->typeScript("ni");
    EXPECT_EQ(notices->posted.size(), 2u);
}

TEST_F(ControllerTest, LockUpperCaseAlsoShapesTheMarkedText) {
    // With "LockUpperCase" the marked text shows upper case; Return commits it so.
    set([](Settings& s) { s.lockUpperCase = true; });
    start();
    session->typeScript("ni");
    EXPECT_EQ(marked(), "NI");
    session->typeScript("{Return}");
    EXPECT_EQ(committed(), "NI");
}

TEST_F(ControllerTest, VerticalWindowMovesWithDownAndPagesWithRight) {
    vertical = true;
    start();
    session->typeScript("ni{Down}{Down} ");
    EXPECT_EQ(committed(), "泥");
    session->typeScript("ni{Right} ");
    EXPECT_EQ(committed(), "泥逆");
}

// Control+n forgets the candidate labelled n on the page shown (five a page
// here), and only a learnt word: another is left alone, without a sound.
TEST_F(ControllerTest, ControlDigitForgetsTheLearntWordLabelledOnThePageShown) {
    const std::vector<std::string> words = {"你", "尼", "泥", "拟", "妮", "逆", "倪", "坭", "霓", "昵", "腻", "溺"};
    engine.table["ni"] = records("ni", words);
    start();
    struct Case {
        const char* keys;
        const char* word;  // the candidate labelled by the digit; none: no such label
        bool learnt;
    };
    const Case cases[] = {
        {"ni{C-1}", "你", true},
        {"ni{C-3}", "泥", false},
        {"ni{PageDown}{C-1}", "逆", true},
        {"ni{PageDown}{C-5}", "昵", true},
        {"ni{PageDown}{C-2}", "倪", false},
        {"ni{PageDown}{PageDown}{C-2}", "溺", true},
        {"ni{PageDown}{PageDown}{C-1}", "腻", false},
        {"ni{PageDown}{PageDown}{C-3}", nullptr, false},  // the third page has two
        {"ni{C-0}", nullptr, false},                      // no tenth on a page of five
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        // Every word learnt but the one a case says is not.
        engine.learnt = std::set<std::string>(words.begin(), words.end());
        if (c.word && !c.learnt) engine.learnt.erase(c.word);
        const auto sounds = session->services().calls().size();
        ASSERT_TRUE(session->typeScript(c.keys));
        EXPECT_EQ(marked(), "ni");
        if (c.word && c.learnt) {
            EXPECT_FALSE(engine.learnt.count(c.word)) << "not forgotten";
        }
        EXPECT_EQ(engine.learnt.size(), words.size() - (c.word ? 1 : 0)) << "another word was forgotten";
        EXPECT_EQ(session->services().calls().size() - sounds, c.learnt ? 1u : 0u);
        if (c.learnt) {
            EXPECT_EQ(session->services().calls().back(), "sound:Frog");
        }
        session->typeScript("{Esc}");
    }
    EXPECT_EQ(committed(), "");
}

TEST_F(ControllerTest, ModifierFilterPassesShortcutsAndCapsLock) {
    start();
    session->typeScript("ni");
    struct Case {
        std::uint64_t flags;
        bool handled;
    };
    const Case cases[] = {
        {plat::ModifierFlag::command, false},
        {plat::ModifierFlag::capsLock, false},
        {plat::ModifierFlag::option, false},
        {plat::ModifierFlag::shift | plat::ModifierFlag::control, false},
    };
    for (const auto& c : cases) {
        plat::KeyTransition key{8, true, c.flags, std::string("c")};
        EXPECT_EQ(session->server().handleKey(client(), key), c.handled) << c.flags;
        EXPECT_EQ(engine.inputBuffer(), "ni") << c.flags;
    }
    // Page keys and arrows keep working whatever their flags.
    EXPECT_TRUE(session->server().handleKey(client(), {121, true, plat::ModifierFlag::function, std::nullopt}));
    EXPECT_EQ(window().currentPage(), 1);
}

TEST_F(ControllerTest, UnhandledKeyCommitsAndPasses) {
    start();
    session->typeScript("ni");
    // A key that types a control character and is not an editing key.
    EXPECT_FALSE(session->server().handleKey(client(), {117, true, 0, std::string("\x04")}));
    EXPECT_EQ(committed(), "你");
}

TEST_F(ControllerTest, EscapeWithEmptyBufferPasses) {
    start();
    const auto steps = KeyScript::parse("{Esc}");
    EXPECT_FALSE(session->type(steps->front()));
}

TEST_F(ControllerTest, KeyUpNeverReachesTheRoad) {
    start();
    EXPECT_FALSE(session->server().handleKey(client(), {0, false, 0, std::string("a")}));
    EXPECT_EQ(engine.inputBuffer(), "");
}

TEST_F(ControllerTest, KeyEventsAreCountedWhileStatisticsAreOn) {
    set([](Settings& s) { s.keyLogger = true; });
    start();
    session->typeScript("ni{Shift}");  // two key downs, a shift press and release
    EXPECT_EQ(keyLogger->keyCount(), 4);
    set([](Settings& s) { s.keyLogger = false; });
    session->typeScript("a");
    EXPECT_EQ(keyLogger->keyCount(), 4);
}

} // namespace
} // namespace taviro::test

namespace taviro::test {
namespace {

// Control shortcuts as the desktop delivers them: IBus's keyval and state
// through the key map, control pressed around the letter.
class ControlShortcuts : public ControllerTest {
protected:
    // Control down, the key, its release, control up; whether the key was consumed.
    bool controlChord(std::uint32_t evdev, const std::string& typed) {
        namespace K = plat::ibuskeys;
        auto press = [&](std::uint32_t code, std::uint32_t state, const std::string& text) {
            const auto key = K::transition(code, state, text);
            return key && session->server().handleKey(client(), *key);
        };
        press(29, 0, "");
        const bool handled = press(evdev, K::kControlMask, typed);
        press(evdev, K::kControlMask | K::kReleaseMask, typed);
        press(29, K::kControlMask | K::kReleaseMask, "");
        return handled;
    }

    struct Shortcut {
        const char* what;
        std::uint32_t evdev;
        const char* letter;
    };
    static constexpr Shortcut kShortcuts[] = {
        {"select all", 30, "a"}, {"copy", 46, "c"}, {"paste", 47, "v"}, {"cut", 45, "x"},
        {"undo", 44, "z"},       {"save", 31, "s"}, {"find", 33, "f"},
    };
};

TEST_F(ControlShortcuts, ReachTheApplicationWithNothingComposedAndDropACompositionInEveryMode) {
    for (const bool forceQwerty : {false, true}) {
        for (const bool controlSwitches : {false, true}) {
            set([&](Settings& s) {
                s.forceQwerty = forceQwerty;
                s.controlSwitchMode = controlSwitches;
            });
            start();
            for (const auto& k : kShortcuts) {
                SCOPED_TRACE(std::string(k.what) + (forceQwerty ? " qwerty" : "") +
                             (controlSwitches ? " control switches" : ""));
                // Nothing composed: the application gets the shortcut, nothing is typed.
                EXPECT_FALSE(controlChord(k.evdev, k.letter));
                EXPECT_EQ(engine.inputBuffer(), "");
                EXPECT_EQ(marked(), "");
                EXPECT_FALSE(window().isVisible());
                // While composing "ni": the composition is dropped (as Escape
                // drops it), never extended into "nic".
                ASSERT_TRUE(session->typeScript("ni"));
                EXPECT_TRUE(controlChord(k.evdev, k.letter));
                EXPECT_EQ(engine.inputBuffer(), "");
                EXPECT_EQ(marked(), "");
                EXPECT_FALSE(window().isVisible());
                EXPECT_EQ(committed(), "");
                EXPECT_FALSE(controller().englishMode());
            }
        }
    }
}

// Control with a digit or punctuation is the application's shortcut while no
// candidates show (nothing typed, nothing composed, the key not taken); while
// they show, a digit forgets (the composition stays) and punctuation drops the
// composition as Control with a letter does, typing nothing.
TEST_F(ControlShortcuts, ControlWithDigitsAndPunctuationReachesTheApplicationUnlessCandidatesShow) {
    struct Key {
        std::uint32_t evdev;
        const char* text;
    };
    const Key keys[] = {{2, "1"},  {3, "2"},  {4, "3"},  {5, "4"},  {6, "5"},   {7, "6"},  {8, "7"},  {9, "8"},
                        {10, "9"}, {11, "0"}, {41, "`"}, {12, "-"}, {13, "="},  {26, "["}, {27, "]"}, {43, "\\"},
                        {39, ";"}, {40, "'"}, {51, ","}, {52, "."}, {53, "/"}};
    for (const bool forceQwerty : {false, true}) {
        set([&](Settings& s) { s.forceQwerty = forceQwerty; });
        start();
        for (const auto& k : keys) {
            SCOPED_TRACE(std::string("Control+") + k.text + (forceQwerty ? " qwerty" : ""));
            EXPECT_FALSE(controlChord(k.evdev, k.text));
            EXPECT_EQ(engine.inputBuffer(), "");
            EXPECT_EQ(marked(), "");
            EXPECT_FALSE(window().isVisible());
            EXPECT_EQ(committed(), "");

            ASSERT_TRUE(session->typeScript("ni"));
            ASSERT_TRUE(window().isVisible());
            EXPECT_TRUE(controlChord(k.evdev, k.text));
            const bool digit = k.text[0] >= '0' && k.text[0] <= '9';
            EXPECT_EQ(engine.inputBuffer(), digit ? "ni" : "");
            EXPECT_EQ(marked(), digit ? "ni" : "");
            EXPECT_EQ(committed(), "");
            session->typeScript("{Esc}");
        }
    }
}

TEST_F(ControlShortcuts, ControlHAndControlDigitKeepTheirEditingMeaning) {
    start();
    ASSERT_TRUE(session->typeScript("nih"));
    EXPECT_TRUE(controlChord(35, "h"));  // removes the last key
    EXPECT_EQ(engine.inputBuffer(), "ni");
    EXPECT_TRUE(controlChord(3, "2"));  // forgets the second candidate's word
    EXPECT_EQ(engine.log.back(), "forget:1");
    EXPECT_EQ(engine.inputBuffer(), "ni");
}

} // namespace
} // namespace taviro::test
