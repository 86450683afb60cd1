/*
 * Tests the controller's commit behaviour through a scripted session. It covers partial commits
 * and the deferred refresh after them, commits with the window hidden, character counting, the
 * shape-code commit rules under each setting, opening in English for silenced applications, and
 * deactivation and focus changes. Each test sets settings, calls start() (optionally with a bundle
 * identifier), types key scripts, and checks committed and marked text, the candidate window and
 * the engine's list of commits. A 0ms second argument to typeScript lets no time pass, so a
 * deferred refresh has not run yet; advance on the driver lets it fire.
 */
#include "ControllerFixture.h"
#include "SharedLib/contract/ApplicationName.h"
#include "SharedLib/contract/CommitRule.h"

namespace taviro::test {
namespace {

using namespace std::chrono_literals;
using contract::CommitRule;

// Choosing 2 commits 你 for "ni" and leaves "hao" marked. The candidates for "hao" appear only
// after the deferred refresh, and the pending commit text then becomes their first, 好.
TEST_F(ControllerTest, PartialCommitShowsTheRestAfterTheDeferredRefresh) {
    start();
    session->typeScript("nihao");
    session->typeScript("2", 0ms);  // 你 covers "ni"
    EXPECT_EQ(committed(), "你");
    EXPECT_EQ(marked(), "hao");
    // Nothing is pending between the partial commit and the refresh, so a key arriving in that gap
    // has no stale word to commit.
    EXPECT_EQ(TaviroController::pendingCommitText(), "");
    session->driver().advance(5ms);
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(window().visibleCandidates(), (std::vector<std::string>{"好", "号"}));
    EXPECT_EQ(TaviroController::pendingCommitText(), "好");
}

// A space sent before the refresh must commit the rest as its own word. The engine's list shows
// two commits, 你 and then 好, not 你 twice.
TEST_F(ControllerTest, KeyBeforeTheDeferredRefreshCommitsTheRestNotTheSameWordAgain) {
    start();
    session->typeScript("nihao");
    session->typeScript("2", 0ms);
    session->typeScript(" ", 0ms);  // before the 1 ms refresh has run
    EXPECT_EQ(committed(), "你好");
    EXPECT_EQ(engine.commits(), (std::vector<std::string>{"你", "好"}));
}

// After a partial commit, a key before the refresh when the rest has no
// candidates commits the rest as typed and leaves no marked text.
TEST_F(ControllerTest, KeyBeforeTheDeferredRefreshCommitsARestWithoutCandidatesAsTyped) {
    // "nixyz" offers only 你 for "ni", so choosing 1 leaves "xyz", which has no candidates. Each
    // key in turn is then expected to commit "xyz" as typed.
    engine.table["nixyz"] = records("ni", {"你"});
    const char* keys[] = {" ", "{Return}", "!"};
    for (const char* key : keys) {
        start();
        session->typeScript("nixyz");
        session->typeScript("1", 0ms);
        EXPECT_EQ(marked(), "xyz") << key;
        session->typeScript(key, 0ms);
        // Only the first part is compared, because the key itself may commit something after
        // "你xyz".
        EXPECT_EQ(committed().substr(0, std::string("你xyz").size()), "你xyz") << key;
        EXPECT_EQ(marked(), "") << key;
        EXPECT_EQ(engine.inputBuffer(), "") << key;
        session->driver().advance(5ms);
        // With the buffer empty, the refresh that runs once time passes keeps the window hidden.
        EXPECT_FALSE(window().isVisible()) << key;
    }
}

// Erasing "nix" after "ni" is typed makes "x" find nothing, which closes the window. The "!" then
// commits the raw keys with a full-width mark, and since no candidate was chosen, the engine
// records no commit.
TEST_F(ControllerTest, CommitWithTheWindowHiddenCommitsTheKeysAndLearnsNothing) {
    start();
    session->typeScript("ni");          // highlights 你
    engine.table.erase("nix");
    session->typeScript("x");           // no candidates: the window closes, the highlight stays pending
    EXPECT_FALSE(window().isVisible());
    session->typeScript("!");
    EXPECT_EQ(committed(), "nix！");
    EXPECT_TRUE(engine.commits().empty());
}

TEST_F(ControllerTest, ControllerCountsCommittedCharacters) {
    set([](Settings& s) { s.keyLogger = true; });
    engine.table["xiao"] = records("xiao", {"😀"});
    start();
    session->typeScript("nihao1");  // 你好: two characters
    session->typeScript("xiao ");   // one emoji, several code units
    // 3 = 2 for 你好 + 1 for the emoji: the count is in characters, whatever their encoded length.
    EXPECT_EQ(keyLogger->charCount(), 3);
}

// One shape-code case: the rule stored as fourCode, the emptyClean and zFullSpell settings, the
// keys typed, and the committed and marked text expected afterwards.
struct ShapeCase {
    const char* name;
    CommitRule rule;
    bool emptyClean;
    bool zFullSpell;
    const char* script;
    const char* committed;
    const char* marked;
};

// "aaaa" has two candidates, so a rule that needs a unique candidate waits on it. "c" has one
// candidate and no longer code, while "b" has both. No code starting with d exists, so those keys
// always find nothing.
class ShapeCodeTable : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        engine.table["a"] = records("a", {"工"});
        engine.table["aa"] = records("aa", {"式", "工工"});
        engine.table["aaa"] = records("aaa", {"工期"});
        engine.table["aaaa"] = {CodeTable("aaaa", "工"), CodeTable("aaaa", "戈")};
        engine.table["b"] = records("b", {"子"});
        engine.table["bb"] = records("bb", {"孙"});
        engine.table["bbbb"] = records("bbbb", {"孑"});
        engine.table["zz"] = records("zz", {"在"});
        engine.table["zzzz"] = records("zzzz", {"這"});
        engine.table["c"] = records("c", {"又"});
        // e and ee have no word of their own, only longer codes.
        engine.table["eee"] = records("eee", {"月"});
        // Codes listed here have longer codes beginning with them. "c", "zz" and the four-key
        // codes are absent, so a unique candidate there has nothing to wait for.
        engine.longerCodes = {"a", "aa", "aaa", "b", "e", "ee"};
    }
};

class ShapeCodeCommits : public ShapeCodeTable, public ::testing::WithParamInterface<ShapeCase> {};

// The rules act on the codes of a main code table in use only: with full
// pinyin on, or with no table in use (the built-in table's codes are pinyin),
// keys that every rule would commit or clear stay as typed.
TEST_F(ShapeCodeTable, NoRuleActsOnKeysThatAreNoTablesCode) {
    // The three states in which no main code table is in use: full pinyin with or without a table
    // version, and no table (version -1).
    const struct {
        const char* name;
        bool quanPin;
        std::int64_t codeTableVersion;
    } states[] = {{"full pinyin with a table", true, 1}, {"full pinyin", true, -1}, {"no table", false, -1}};
    // 3 states × 4 rules × 6 scripts = 72 runs. Each applies its settings and calls start() again,
    // so no composition carries over between runs.
    for (const auto& state : states)
        for (const CommitRule rule :
             {CommitRule::uniqueAtLength, CommitRule::overflowPush, CommitRule::emptyPush, CommitRule::emptyCommit})
            for (const char* script : {"aaaab", "bbbb", "aab", "c", "dddd", "ddddd"}) {
                SCOPED_TRACE(std::string(state.name) + ", rule " + std::to_string(contract::storedValue(rule)) +
                             ": " + script);
                set([&](Settings& s) {
                    s.fourCode = contract::storedValue(rule);
                    s.quanPin = state.quanPin;
                    s.codeTableVersion = state.codeTableVersion;
                    s.emptyClean = true;
                });
                start();
                session->typeScript(script);
                EXPECT_EQ(committed(), "");
                EXPECT_EQ(marked(), script);
            }
}

// Every case runs with full pinyin off and table version 1, so the table from the fixture counts
// as a main code table in use.
TEST_P(ShapeCodeCommits, CommitByMode) {
    const ShapeCase& c = GetParam();
    set([&](Settings& s) {
        s.fourCode = contract::storedValue(c.rule);
        s.quanPin = false;
        s.codeTableVersion = 1;  // the table above is a main code table in use
        s.emptyClean = c.emptyClean;
        s.zFullSpell = c.zFullSpell;
    });
    start();
    session->typeScript(c.script);
    EXPECT_EQ(committed(), c.committed) << c.script;
    EXPECT_EQ(marked(), c.marked) << c.script;
}

// Examples: in "aaaab" under overflowPush, the fifth key commits 工, the first candidate of "aaaa",
// and b starts the next code. In "aab" under emptyPush, "aab" has no entry, so the first candidate
// of "aa", 式, commits and b stays. In "ddddd" with emptyClean, "dddd" is cleared and the fifth d
// is left marked.
const ShapeCase kShapeCases[] = {
    {"FifthKeyCommitsThePreviousCode", CommitRule::overflowPush, false, false, "aaaab", "工", "b"},
    {"FourKeysWithOneCandidateCommitAtOnce", CommitRule::uniqueAtLength, false, false, "bbbb", "孑", ""},
    {"FourKeysWithTwoCandidatesWait", CommitRule::uniqueAtLength, false, false, "aaaa", "", "aaaa"},
    {"EmptyCodeCommitsThePreviousFirst", CommitRule::emptyPush, false, false, "aab", "式", "b"},
    {"UniqueCandidateWithoutLongerCodeCommits", CommitRule::emptyCommit, false, false, "c", "又", ""},
    {"UniqueCandidateWithLongerCodeWaits", CommitRule::emptyCommit, false, false, "b", "", "b"},
    {"LeadingZIsNeverCommitted", CommitRule::uniqueAtLength, false, true, "zzzz", "", "zzzz"},
    {"FourKeysWithoutCandidatesAreCleared", CommitRule::uniqueAtLength, true, false, "dddd", "", ""},
    {"OverlongCodeWithoutCandidatesIsClearedAndTheKeyStartsTheNext", CommitRule::overflowPush, true, false, "ddddd", "",
     "d"},
    {"OverlongCodeWithoutCandidatesStaysWithoutEmptyClean", CommitRule::overflowPush, false, false, "ddddd", "",
     "ddddd"},
    // A key after a prefix with no word of its own: the prefix of a longer code stays,
    // an empty code is cleared when it is to be, and the key starts the next code.
    {"WordlessPrefixOfALongerCodeStays", CommitRule::emptyPush, true, false, "ee", "", "ee"},
    {"KeyAfterAWordlessPrefixClearsAnEmptyCode", CommitRule::emptyPush, true, false, "eex", "", "x"},
    {"KeyAfterAWordlessPrefixClearsAnEmptyCodeAndCommitsAlone", CommitRule::emptyCommit, true, false, "eec", "又", ""},
    {"KeyAfterAWordlessPrefixKeepsAnEmptyCodeWithoutEmptyClean", CommitRule::emptyCommit, false, false, "eex", "",
     "eex"},
    {"LeadingZIsNeverCleared", CommitRule::emptyPush, true, true, "zex", "", "zex"},
};

// Each instance is named after its case's name, so the names must be unique and valid test names.
INSTANTIATE_TEST_SUITE_P(Cases, ShapeCodeCommits, ::testing::ValuesIn(kShapeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- lifecycle -------------------------------------------------------------

struct SilenceCase {
    // A bundle of nullopt means the client has no bundle identifier. silenceDict maps a pattern to
    // a display name, silence is the setting itself, and english is the expected mode after start.
    const char* name;
    std::optional<std::string> bundle;
    std::map<std::string, std::string> silenceDict;
    bool silence;
    bool english;
};

class Activation : public ControllerTest, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(Activation, SilencedApplicationsOpenInEnglish) {
    const SilenceCase& c = GetParam();
    set([&](Settings& s) {
        s.silence = c.silence;
        s.silenceDict = c.silenceDict;
    });
    start(c.bundle);
    EXPECT_EQ(controller().englishMode(), c.english);
}

// The password prompt opens in English with an empty list, but not with silence off. A broken
// pattern and a backtracking-heavy one each match nothing rather than silencing. A silencePattern
// entry matches only the whole program name, with its dot taken literally, as the gedit-beta,
// xgedit and vimxbasic rows show.
const SilenceCase kSilenceCases[] = {
    {"PasswordPrompt", "com.apple.SecurityAgent", {}, true, true},
    {"PasswordPromptWithSilenceOff", "com.apple.SecurityAgent", {}, false, false},
    {"ListedExactly", "org.gnome.Terminal", {{"org.gnome.Terminal", "Terminal"}}, true, true},
    {"ListedByPattern", "com.apple.Notes", {{"^com\\.apple\\..*", "Apple"}}, true, true},
    {"PatternDoesNotMatch", "org.example.editor", {{"^com\\.apple\\..*", "Apple"}}, true, false},
    {"InvalidPatternMatchesNothing", "org.example.editor", {{"([", "broken"}}, true, false},
    {"RunawayPatternGivesUp", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab",
     {{"^(a+)+$", "slow"}}, true, false},
    {"NoBundleIdentifier", std::nullopt, {{".*", "all"}}, true, false},
    // Desktop programs, listed as the preferences application lists a picked one.
    {"PickedProgram", "gedit", {{contract::silencePattern("gedit"), "Text Editor"}}, true, true},
    {"PickedProgramNotOneWithALongerName", "gedit-beta", {{contract::silencePattern("gedit"), "Text Editor"}},
     true, false},
    {"PickedProgramNotOneThatEndsWithIt", "xgedit", {{contract::silencePattern("gedit"), "Text Editor"}}, true,
     false},
    {"PickedProgramWithADot", "vim.basic", {{contract::silencePattern("vim.basic"), "Vim"}}, true, true},
    {"PickedProgramWithADotNotAnyCharacter", "vimxbasic", {{contract::silencePattern("vim.basic"), "Vim"}}, true,
     false},
    {"OldToolkitEntryMatchesNoProgram", "taviro-e2e-field", {{"QIBusInputContext", "Qt"}}, true, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, Activation, ::testing::ValuesIn(kSilenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With persistedEnMode on, the stored EnMode value decides the mode. The password prompt therefore
// opens in Chinese while EnMode is false, and a later client opens in English once it is true.
TEST_F(ControllerTest, PersistedModeOverridesTheSilenceList) {
    set([](Settings& s) {
        s.persistedEnMode = true;
        s.silence = true;
    });
    defaults.setBool("EnMode", false);
    start(std::string("com.apple.SecurityAgent"));
    EXPECT_FALSE(controller().englishMode());
    defaults.setBool("EnMode", true);
    session->replaceClient(std::string("org.example.other"));
    EXPECT_TRUE(controller().englishMode());
}

// Losing focus drops "nihao" without committing it. The statistics flush records no characters and
// the five keys typed.
TEST_F(ControllerTest, DeactivationDropsTheCompositionAndFlushesStatistics) {
    set([](Settings& s) { s.keyLogger = true; });
    start();
    session->typeScript("nihao");
    auto& c = client();
    session->server().focusOut(c);
    EXPECT_EQ(c.committedText(), "");
    EXPECT_EQ(c.markedText(), "");
    EXPECT_EQ(engine.inputBuffer(), "");
    EXPECT_FALSE(window().isVisible());
    EXPECT_EQ(statsWrites, (std::vector<std::string>{"Char+0", "Key+5"}));
}

// The window's delegate follows the last focused controller. Removing that client clears the
// delegate to null, and focusing the first client again makes its controller the delegate once
// more.
TEST_F(ControllerTest, TheLastActivatedControllerFeedsTheWindow) {
    start(std::string("org.example.one"));
    auto second = std::make_unique<plat::ScriptedClient>(std::string("org.example.two"));
    session->server().focusIn(*second);
    EXPECT_EQ(window().delegate(),
              dynamic_cast<CandidateWindowDelegate*>(&session->server().controllerFor(*second)));
    session->server().removeClient(*second);
    EXPECT_EQ(window().delegate(), nullptr);  // a freed controller is never asked
    session->server().focusIn(client());
    EXPECT_EQ(window().delegate(), &controller());
}

} // namespace
} // namespace taviro::test
