// The conversion engine: the ready flag, the raw-buffer and command-word
// candidates, display strings, commit with phrase learning, strategy choice.
#include <gtest/gtest.h>

#include <thread>

#include "InputMethod/Core/Engine/FourCodeInputStrategy.h"
#include "InputMethod/Core/Engine/LastCommittedText.h"
#include "InputMethod/Core/Engine/QuanpinStrategy.h"
#include "InputMethod/Core/Engine/SunpyInputStrategy.h"
#include "InputMethod/Core/Engine/TaviroIMEngine.h"
#include "Platform/SunPinyin/SunpinyinWrapper.h"
#include "SharedLib/sqlkit/SQLDatabase.h"
#include "SharedLib/sqlkit/SQLResultSet.h"

#include <sqlite3.h>
#include "StrategyFixture.h"

namespace taviro::test {
namespace {

using Clock = std::chrono::system_clock;

// 2026-01-09 (a Friday) 15:05:09 UTC.
Clock::time_point fixedMoment() { return Clock::from_time_t(1767971109); }

// Every engine test starts with the process-wide ready flag up, so engines answer at once unless a
// test lowers it.
class EngineTest : public StrategyTest {
protected:
    void SetUp() override {
        StrategyTest::SetUp();
        // A skipped fixture set-up returns before the flag is raised.
        if (IsSkipped()) return;
        TaviroIMEngine::setReady(true);
    }

    // An engine over the fixture store with a strategy chosen and a fixed clock.
    std::unique_ptr<TaviroIMEngine> make() {
        TaviroIMEngine::Options o;
        o.environment = open();
        o.clock = fixedMoment;
        o.dateTimeZone = "UTC";
        o.dateLocale = "en_US";
        // Skips the start-up work, which per StartUpCopiesCustomDatabaseAndRaisesTheFlag copies
        // custom.db and raises the ready flag.
        o.startUp = false;
        auto engine = std::make_unique<TaviroIMEngine>(o);
        engine->reloadInputDelegate();
        if (auto d = engine->inputDelegate()) d->waitForSetUp();
        return engine;
    }

    // A shape-code setup with a tiny main table. "rq" also matches the command words, and "hi" is
    // used by the forget test.
    void useShapeTable() {
        set([](Settings& s) { s.fourCode = 1; });
        useMainTable({{"rq", "日期", 1}, {"abcd", "甲", 1}, {"ab", "乙", 1}, {"hi", "嗨", 1}});
    }

    // A missing word has rowid -1, so any rowid of 0 or more means the row exists.
    bool userRowExists(const std::string& code, const std::string& word) {
        return store_->userWordRowid(CodeTable(code, word)) >= 0;
    }
};

// With the flag down and the store closed, the engine's own start-up must open the store before
// raising the flag. The loop spins until it does.
TEST_F(EngineTest, TheReadyFlagRisesOnlyWhenTheFirstKeysCanBeAnswered) {
    TaviroIMEngine::setReady(false);
    TaviroIMEngine::Options o;
    o.environment = open();
    store_->closeAll();  // as at process start: nothing open yet
    TaviroIMEngine engine(o);
    while (!TaviroIMEngine::isReady()) std::this_thread::yield();
    // The moment the flag is up, the store is open and a lookup answers.
    EXPECT_TRUE(store_->isOpen());
    engine.getCandidates("nihcvsgo");
    EXPECT_GE(indexOf(engine.candidates(), "你好中国"), 0);
    // Waits for the start-up work to end before the engine and fixture are torn down.
    engine.waitForStartUp();
}

// With startUp off and no reloadInputDelegate, no strategy exists. getCandidates then returns the
// buffer unchanged with a single waiting candidate.
TEST_F(EngineTest, WaitingCandidateUntilReadyOrWithoutStrategy) {
    TaviroIMEngine::Options o;
    o.environment = open();
    o.startUp = false;
    TaviroIMEngine engine(o);
    // Ready but no strategy chosen yet: the waiting candidate, not a crash.
    EXPECT_EQ(engine.getCandidates("n"), "n");
    ASSERT_EQ(engine.candidates().size(), 1u);
    EXPECT_EQ(engine.candidates()[0].table, TaviroIMEngine::kWaitingText);
    // It is no text: committing it keeps the buffer and learns nothing.
    EXPECT_EQ(engine.commitSelection(TaviroIMEngine::kWaitingText), "n");
    EXPECT_FALSE(engine.learning());

    // A strategy now exists but the flag is lowered, so the waiting candidate still comes back. An
    // empty buffer gets no candidates at all.
    engine.reloadInputDelegate();
    TaviroIMEngine::setReady(false);
    engine.clean();
    EXPECT_EQ(engine.getCandidates(""), "");
    EXPECT_TRUE(engine.candidates().empty());
    EXPECT_EQ(engine.getCandidates("ni"), "ni");
    ASSERT_EQ(engine.candidates().size(), 1u);
    EXPECT_TRUE(TaviroIMEngine::isWaitingCandidate(engine.candidates()[0].table));
    // The flag is static and shared by every test, so it is raised again here.
    TaviroIMEngine::setReady(true);
}

TEST_F(EngineTest, StartUpCopiesCustomDatabaseAndRaisesTheFlag) {
    TaviroIMEngine::setReady(false);
    TaviroIMEngine::Options o;
    o.environment = open();
    TaviroIMEngine engine(o);
    engine.waitForStartUp();
    EXPECT_TRUE(TaviroIMEngine::isReady());
    EXPECT_TRUE(std::filesystem::exists(loc_.userFolder / "custom.db"));
    EXPECT_TRUE(dynamic_cast<SunpyInputStrategy*>(engine.inputDelegate().get()));
}

// Full pinyin wins even with fourCode 4. A positive fourCode gives the shape strategy, and 0 or -1
// gives the double-pinyin one. Each reload must build a new object.
TEST_F(EngineTest, StrategyChoice) {
    struct Case {
        bool quanPin;
        std::int64_t fourCode;
        const char* expected;
    };
    auto engine = make();
    for (const Case& c : {Case{true, 4, "quanpin"}, Case{false, 2, "shape"}, Case{false, 0, "sunpy"},
                          Case{false, -1, "sunpy"}}) {
        set([&](Settings& s) {
            s.quanPin = c.quanPin;
            s.fourCode = c.fourCode;
        });
        auto before = engine->inputDelegate();
        engine->reloadInputDelegate();
        auto* d = engine->inputDelegate().get();
        EXPECT_NE(d, before.get()) << "a new object every time";
        const std::string kind = dynamic_cast<QuanpinStrategy*>(d)       ? "quanpin"
                                 : dynamic_cast<FourCodeInputStrategy*>(d) ? "shape"
                                 : dynamic_cast<SunpyInputStrategy*>(d)    ? "sunpy"
                                                                           : "?";
        EXPECT_EQ(kind, c.expected) << c.quanPin << " " << c.fourCode;
    }
}

// One command-word case; a null options leaves the defaults set in the loop.
struct CommandCase {
    const char* name;
    std::function<void(Settings&)> options;
    std::string buffer;
    std::vector<std::string> expected;
};

// The fixed clock makes each date and time text predictable. The empty last committed text gives z
// nothing to repeat.
TEST_F(EngineTest, CommandWordsOnAFixedClock) {
    useShapeTable();
    setLastCommittedText("");
    auto engine = make();
    const std::vector<CommandCase> cases = {
        {"dates alone", nullptr, "xq", {"星期五", "五"}},
        {"times", nullptr, "sj", {"03点05分", "15:05", "15:05:09"}},
        {"dates after the strategy's first", nullptr, "rq",
         {"日期", "09号", "01月09日", "2026年01月09日", "二〇二六年一月九日"}},
        {"dates first with ZRepeat", [](Settings& s) { s.zRepeat = true; }, "rq",
         {"09号", "01月09日", "2026年01月09日", "二〇二六年一月九日", "日期"}},
        {"date words off", [](Settings& s) { s.sjrqxq = false; }, "rq", {"日期"}},
        {"z before any commit", [](Settings& s) { s.zRepeat = true; }, "z", {}},
        {"address rule wins over command words", nullptr, "rq.", {"rq."}},
    };
    // zRepeat and sjrqxq are reset every round, so one case's options do not leak into the next.
    for (const auto& c : cases) {
        set([&](Settings& s) {
            s.zRepeat = false;
            s.sjrqxq = true;
            if (c.options) c.options(s);
        });
        engine->clean();
        engine->getCandidates(c.buffer);
        EXPECT_EQ(words(engine->candidates()), c.expected) << c.name;
    }
    // Once a text has been committed, z under zRepeat offers it. It is cleared again at the end so
    // later tests start without it.
    setLastCommittedText("上一次");
    set([](Settings& s) { s.zRepeat = true; });
    engine->clean();
    engine->getCandidates("z");
    EXPECT_EQ(words(engine->candidates()), (std::vector<std::string>{"上一次"}));
    setLastCommittedText("");
}

// A command text consumes the whole buffer and is written under neither the typed keys nor an
// empty code.
TEST_F(EngineTest, CommandTextsConsumeTheBufferAndAreNotLearnt) {
    useShapeTable();
    auto engine = make();
    engine->getCandidates("rq");
    EXPECT_EQ(engine->commitSelection("09号"), "");
    EXPECT_FALSE(engine->learning());
    EXPECT_FALSE(userRowExists("rq", "09号"));
    EXPECT_FALSE(userRowExists("", "09号"));
}

// With revealCode, each candidate shows the separator followed by the keys still missing: 乙's code
// is exactly ab, and 甲 needs cd. Full pinyin shows no hint. A buffer with a backtick shows the
// whole code of the match even without revealCode.
TEST_F(EngineTest, DisplayStrings) {
    useShapeTable();
    auto engine = make();
    struct Case {
        std::function<void(Settings&)> options;
        std::string buffer;
        std::vector<std::string> expected;
    };
    const std::string sep = TaviroIMEngine::kHintSeparator;
    const std::vector<Case> cases = {
        {nullptr, "ab", {"乙"}},
        {[](Settings& s) { s.revealCode = true; }, "ab", {"乙" + sep, "甲" + sep + "cd"}},
        {[](Settings& s) { s.revealCode = true; s.quanPin = true; }, "ab", {"乙", "甲"}},
        {nullptr, "a`cd", {"甲" + sep + "abcd"}},
    };
    for (const auto& c : cases) {
        set([&](Settings& s) {
            s.revealCode = false;
            s.quanPin = false;
            if (c.options) c.options(s);
        });
        engine->clean();
        engine->getCandidates(c.buffer);
        EXPECT_EQ(engine->candidateStrings(), c.expected) << c.buffer;
    }
}

// A buffer of address characters is offered raw as the first candidate. Committing it clears the
// buffer and stores no row.
TEST_F(EngineTest, RawBufferAndEnglishCommitsClearWithoutLearning) {
    useShapeTable();
    auto engine = make();
    engine->getCandidates("a@b.c");
    ASSERT_FALSE(engine->candidates().empty());
    EXPECT_EQ(engine->candidates()[0].table, "a@b.c");
    EXPECT_EQ(engine->commitSelection("a@b.c"), "");
    EXPECT_FALSE(userRowExists("a@b.c", "a@b.c"));
}

TEST_F(EngineTest, ZFullSpellCommitClears) {
    useShapeTable();
    set([](Settings& s) { s.zFullSpell = true; });
    auto engine = make();
    engine->getCandidates("zhao");
    ASSERT_FALSE(engine->candidates().empty());
    EXPECT_EQ(engine->commitSelection(engine->candidates()[0].table), "");
    EXPECT_FALSE(engine->learning());
}

// keyLogger turns on the character counter, which counts committed characters: 你好 and 中国 give 4.
// The phrase is learnt under the full buffer once its last word is committed.
TEST_F(EngineTest, DoublePinyinSentenceWordByWordLearnsOnePhrase) {
    set([](Settings& s) { s.keyLogger = true; });
    auto engine = make();
    std::int64_t counted = 0;
    engine->setCharacterCounter([&](std::int64_t n) { counted += n; });
    engine->getCandidates("nihcvsgo");
    ASSERT_GE(indexOf(engine->candidates(), "你好"), 0);
    // Two characters of a double-pinyin word consume four keys.
    EXPECT_EQ(engine->commitSelection("你好"), "vsgo");
    EXPECT_TRUE(engine->learning());
    EXPECT_EQ(engine->learningInputBuffer(), "nihcvsgo");
    ASSERT_GE(indexOf(engine->candidates(), "中国"), 0);
    EXPECT_EQ(engine->commitSelection("中国"), "");
    EXPECT_FALSE(engine->learning());
    EXPECT_FALSE(engine->learntCodeTable());
    EXPECT_TRUE(userRowExists("nihcvsgo", "你好中国"));
    // The last word's frequency is raised under the keys left for it.
    engine->waitForBackgroundWrites();
    EXPECT_TRUE(userRowExists("vsgo", "中国"));
    EXPECT_FALSE(userRowExists("nihcvsgo", "中国"));
    EXPECT_EQ(counted, 4);
}

// clean drops the open phrase. Committing 中国 afterwards ends no phrase, so 你好中国 is never stored.
TEST_F(EngineTest, CleanDiscardsAnOpenPhrase) {
    auto engine = make();
    engine->getCandidates("nihcvsgo");
    EXPECT_EQ(engine->commitSelection("你好"), "vsgo");
    engine->clean();
    EXPECT_FALSE(engine->learning());
    engine->getCandidates("vsgo");
    EXPECT_EQ(engine->commitSelection("中国"), "");
    EXPECT_FALSE(userRowExists("nihcvsgo", "你好中国"));
}

// A selection consumes only the keys its characters spell, apostrophe included, and leaves the
// rest. learningInputBuffer keeps the whole typed buffer.
TEST_F(EngineTest, FullPinyinPrefixSelectionConsumesTheTypedKeys) {
    if (!plat::SunpinyinWrapper::isAvailable()) GTEST_SKIP() << "SunPinyin data missing";
    set([](Settings& s) { s.quanPin = true; });
    auto engine = make();
    struct Case {
        std::string buffer;
        std::string word;
        std::string rest;
    };
    for (const Case& c : {Case{"xi'anren", "西安", "ren"}, Case{"nihaoma", "你好", "ma"}, Case{"xi'anren", "西", "anren"}}) {
        engine->clean();
        engine->getCandidates(c.buffer);
        ASSERT_GE(indexOf(engine->candidates(), c.word), 0) << c.buffer << " " << c.word;
        EXPECT_EQ(engine->commitSelection(c.word), c.rest) << c.buffer << " " << c.word;
        EXPECT_EQ(engine->learningInputBuffer(), c.buffer);
    }
    engine->clean();
    engine->getCandidates("nihaoma");
    EXPECT_EQ(engine->commitSelection("你好"), "ma");
    ASSERT_GE(indexOf(engine->candidates(), "吗"), 0);
    EXPECT_EQ(engine->commitSelection("吗"), "");
    EXPECT_TRUE(userRowExists("nihaoma", "你好吗"));
}

// The cache is cleared, so the inserted word shows in the lookup. forgetWord returns true only for
// an in-range candidate that came from the user dictionary, and only once.
TEST_F(EngineTest, ForgetWordRemovesTheUserRow) {
    useShapeTable();
    auto engine = make();
    CodeTable word("hi", "用户嗨", 3);
    store_->insertUserWord(word, true);
    store_->clearCacheNow();
    engine->getCandidates("hi");
    const auto at = indexOf(engine->candidates(), "用户嗨");
    ASSERT_GE(at, 0);
    const auto table = indexOf(engine->candidates(), "嗨");  // the main table's, never learnt
    ASSERT_GE(table, 0);
    EXPECT_FALSE(engine->forgetWord(99));  // out of range: nothing
    EXPECT_FALSE(engine->forgetWord(table));
    EXPECT_TRUE(userRowExists("hi", "用户嗨"));
    EXPECT_TRUE(engine->forgetWord(at));
    EXPECT_FALSE(userRowExists("hi", "用户嗨"));
    EXPECT_FALSE(engine->forgetWord(at));  // gone already
}

} // namespace
} // namespace taviro::test

namespace taviro::test {
namespace {

// The hint is the assist code of the last character: 好 → kk. A buffer of odd length gets no hint
// on any candidate.
TEST_F(EngineTest, RevealAssistShowsTheLastCharactersAssistCode) {
    useAssistTable({{"kk", "好"}, {"dd", "你"}});
    set([](Settings& s) { s.revealAssist = true; });
    auto engine = make();
    engine->getCandidates("nihc");
    const auto strings = engine->candidateStrings();
    ASSERT_FALSE(strings.empty());
    EXPECT_EQ(strings.front(), std::string("你好") + TaviroIMEngine::kHintSeparator + "kk");
    // Odd buffers get no hint lookup.
    engine->clean();
    engine->getCandidates("nih");
    for (const auto& r : engine->candidates()) EXPECT_TRUE(r.preAssistedCode.empty()) << r.table;
}

// A change of settings into shape codes makes their user-dictionary table, with
// the rows learnt under the layout before, beside the key path: it is in the file
// once the engine's background work has run, before any key.
TEST_F(EngineTest, ASwitchToShapeCodesMakesTheirTableBesideTheKeyPath) {
    useMainTable({{"dep", "得", 1}, {"depv", "的", 1}});
    set([](Settings& s) { s.inputPlanName = "小浪双拼"; });
    {
        sqlkit::SQLDatabase db((loc_.userFolder / "user.db").string());
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(db.executeStatements(
            "CREATE TABLE \"测试码表小浪双拼\" ('Py' TEXT NOT NULL ,'Word' TEXT NOT NULL ,'Weight' double NOT NULL "
            ", 'New' BOOL NOT NULL DEFAULT true);"
            "INSERT INTO \"测试码表小浪双拼\" VALUES('dep','得',2.0,1),('dep','的',1.0,0);"));
        db.close();
    }
    auto engine = make();
    set([](Settings& s) { s.fourCode = 1; });
    engine->reloadInputDelegate();
    engine->waitForBackgroundWrites();
    std::vector<std::string> words;
    {
        sqlkit::SQLDatabase db((loc_.userFolder / "user.db").string());
        // Opened read-only, so the check itself cannot make the table.
        ASSERT_TRUE(db.openWithFlags(SQLITE_OPEN_READONLY));
        if (auto rs = db.executeQuery("SELECT Word FROM \"测试码表Xingma\" ORDER BY rowid")) {
            while (rs->next()) words.push_back(rs->stringForColumnIndex(0).value_or(""));
            rs->close();
        }
        db.close();
    }
    EXPECT_EQ(words, (std::vector<std::string>{"得", "的"}));
}

// A code has a longer one when any source of words under their code holds one that
// begins with it: the main table, custom phrases, the user dictionary, text
// replacements and the command words. A code that only shares a start, or the code
// itself, is no longer code.
TEST_F(EngineTest, ALongerCodeIsSeenInEverySourceOfWordsUnderACode) {
    // fourCode 4 with one code in each source of words. Every case checks whether a strictly
    // longer code starting with the given one exists.
    useShapeTable();
    set([](Settings& s) { s.fourCode = 4; });
    useCustomPhrases({{"abcdx", "甲乙", 0}, {"hijk", "嗨嗨", 0}});
    // Text replacements are read from this file, holding one shortcut, 'omwx'.
    const auto replacements = loc_.libraryDir / "KeyboardServices" / "TextReplacements.db";
    std::filesystem::create_directories(replacements.parent_path());
    runSql(replacements, "CREATE TABLE ZTEXTREPLACEMENTENTRY (ZSHORTCUT TEXT, ZPHRASE TEXT);"
                         "INSERT INTO ZTEXTREPLACEMENTENTRY VALUES('omwx','on my way');");
    auto engine = make();
    CodeTable learnt("rqzz", "日期字", 1);
    store_->insertUserWord(learnt, true);
    // The background work is waited on before the first query.
    engine->waitForBackgroundWrites();
    const struct {
        const char* name;
        std::function<void(Settings&)> options;
        const char* code;
        bool longer;
    } cases[] = {
        {"main table", nullptr, "a", true},
        {"custom phrase", nullptr, "abcd", true},
        {"custom phrase, two keys on", nullptr, "hi", true},
        {"user dictionary", nullptr, "rq", true},
        {"user dictionary off", [](Settings& s) { s.userDict = false; }, "rqz", false},
        {"text replacement", nullptr, "omw", true},
        {"command word", nullptr, "x", true},
        {"command words off", [](Settings& s) { s.sjrqxq = false; }, "x", false},
        {"the code itself", nullptr, "abcdx", false},
        {"a shared start only", nullptr, "abce", false},
        {"the longest", nullptr, "rqzz", false},
        {"no key", nullptr, "", false},
    };
    // userDict and sjrqxq are reset every round, so a case that turns one off affects only itself.
    for (const auto& c : cases) {
        set([&](Settings& s) {
            s.userDict = true;
            s.sjrqxq = true;
            if (c.options) c.options(s);
        });
        EXPECT_EQ(engine->hasLongerCode(c.code), c.longer) << c.name;
    }
    // With the user dictionary on again, its key is seen again.
    EXPECT_TRUE(engine->hasLongerCode("rqz"));
}

} // namespace
} // namespace taviro::test
