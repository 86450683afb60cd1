// The controller over the real engine, store and bundle data.
#include "RealEngineFixture.h"

#include "InputMethod/CandidateWindowHolder.h"
#include "InputMethod/CommandHandler.h"
#include "InputMethod/Core/ConfigManager.h"
#include "InputMethod/Core/Database/Database.h"
#include "InputMethod/Core/Double2Pinyin.h"
#include "InputMethod/Core/Engine/InputDeletage.h"
#include "InputMethod/Core/Engine/LastCommittedText.h"
#include "InputMethod/Core/Engine/TaviroIMEngine.h"
#include "InputMethod/KeyLogger.h"
#include "InputMethod/KeyScript.h"
#include "InputMethod/TaviroEngineAdapter.h"
#include "InputMethod/TextOutput.h"
#include "InputMethod/TypingSession.h"
#include "Platform/Notifications/CommandChannelNames.h"
#include "SharedLib/sqlkit/SQLDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace taviro::test {
namespace {

// "okToUse" as the input method's command handler takes it.
class ReadyFlag {
public:
    ReadyFlag(CompositionEngine& engine, CandidateWindowHolder& windows)
        : targets_(Database::shared(), ConfigManager::shared(), engine, windows) {}
    void operator()(bool ok) {
        plat::Command c = plat::Command::plain(plat::command::kOkToUse);
        c.userInfo[plat::command::kOkToUseKey] = ok;
        handler_.dealWithNotifications(c);
    }

private:
    DefaultCommandTargets targets_;
    CommandHandler handler_{targets_};
};

// Writes a main code table of `rows` (SQL values) in the store's place.
void writeTestCodeTable(Database& store, const std::string& rows) {
    sqlkit::SQLDatabase table(store.mainCodeTableDBLocalPath());
    ASSERT_TRUE(table.open());
    ASSERT_TRUE(table.executeStatements("CREATE TABLE CodeTable (Code TEXT, \"Table\" TEXT, Weight REAL);"
                                        "INSERT INTO CodeTable VALUES" + rows + ";"));
    table.close();
}

// Puts that table in use under commit rule `rule`.
void useTestCodeTable(Database& store, int rule) {
    ConfigManager::shared().update([rule](Settings& s) {
        s.quanPin = false;
        s.disableDatabase = true;
        s.fourCode = rule;
        s.codeTableName = "测试码表";
        s.codeTableVersion = 1;
    });
    store.reloadDBLink().wait();
}

// A shape code whose lookup runs late never shows or commits another code's
// words: the store's code-table queue is held (as a long read would hold it)
// while the last key of siuv is typed, under every rule. The list waits for
// the code's own words; Space while the queue is still held commits nothing,
// and once it is free Space commits the code's word, not 四是 of siu.
TEST_F(RealEngine, ALateShapeCodeLookupWaitsForTheCodesOwnWords) {
    Database& store = Database::shared();
    writeTestCodeTable(store, "('s','是',1),('si','四',1),('siu','四是',1),('siuv','似水',1)");
    // Long enough for a free lookup on a slow, busy machine; a held one runs out of it.
    const std::chrono::milliseconds deadline(6000);
    for (int rule = 0; rule <= 4; ++rule) {
        SCOPED_TRACE("rule " + std::to_string(rule));
        useTestCodeTable(store, rule);
        TaviroIMEngine::shared().setDeadlines({deadline, deadline, deadline, deadline});
        TaviroIMEngine::shared().reloadInputDelegate();
        TaviroIMEngine::shared().inputDelegate()->waitForSetUp();
        session->replaceClient(std::string("org.example.scripted"));
        TaviroController::pendingCommitText().clear();

        ASSERT_TRUE(session->typeScript("siu"));
        ASSERT_TRUE(window().isVisible());
        ASSERT_EQ(window().visibleCandidates().front(), "四是");

        std::promise<void> holding, release;
        // Let go in the end even if typing waits for the queue: that fails the test, not hangs it.
        std::thread holder([&] {
            store.inMainCodeTable([&](sqlkit::SQLDatabase*) {
                holding.set_value();
                release.get_future().wait_for(std::chrono::seconds(120));
            });
        });
        holding.get_future().wait();
        session->typeScript("v");
        for (const auto& shown : window().visibleCandidates()) EXPECT_NE(shown, "四是");
        session->typeScript(" ");
        EXPECT_EQ(committed(), "");
        EXPECT_EQ(TaviroIMEngine::shared().inputBuffer(), "siuv");
        release.set_value();
        holder.join();

        // A rule that commits siuv by itself does so first, and the space is the field's.
        session->typeScript(" ");
        EXPECT_EQ(committed(), rule == 1 || rule == 4 ? "似水 " : "似水");
        EXPECT_EQ(TaviroIMEngine::shared().inputBuffer(), "");
        TaviroIMEngine::shared().clean();
    }
    std::filesystem::remove(store.mainCodeTableDBLocalPath());
    store.reloadDBLink().wait();
}

// A code its rule would commit by itself, held while it may begin an English
// word, is committed when the field loses the focus, as it would have been at
// its last key; keys that spell a listed English word are dropped as any
// composition is.
TEST_F(RealEngine, ACodeHeldForEnglishIsCommittedWhenTheFocusGoes) {
    Database& store = Database::shared();
    writeTestCodeTable(store, "('abou','𦵸',1)");
    for (int rule : {1, 4}) {
        SCOPED_TRACE("rule " + std::to_string(rule));
        useTestCodeTable(store, rule);
        TaviroIMEngine::shared().reloadInputDelegate();
        TaviroIMEngine::shared().inputDelegate()->waitForSetUp();
        session->replaceClient(std::string("org.example.scripted"));
        TextOutput::setLastCommitted("", nullptr);

        ASSERT_TRUE(session->typeScript("abou"));
        EXPECT_EQ(committed(), "");
        session->replaceClient(std::string("org.example.scripted"));
        EXPECT_EQ(TextOutput::lastCommittedText(), "𦵸");

        ASSERT_TRUE(session->typeScript("about"));
        session->replaceClient(std::string("org.example.scripted"));
        EXPECT_EQ(TextOutput::lastCommittedText(), "𦵸");
        EXPECT_EQ(TaviroIMEngine::shared().inputBuffer(), "");
    }
    std::filesystem::remove(store.mainCodeTableDBLocalPath());
    store.reloadDBLink().wait();
}

// Double pinyin under a commit rule with no main code table in use types the
// built-in table's pinyin spellings, the shape-code strategy's codes there; the
// layout's own keys go in as typed. The user is told once, at the first key,
// each time the settings reach that state, whichever way: the settings file
// read again at the preferences' "configNeedsReload", or a guide command. A
// table in use, full pinyin or 空格上屏 tell nothing.
TEST_F(RealEngine, DoublePinyinUnderARuleWithoutATableIsToldOnceAndKeepsItsKeys) {
    struct Notices : UserNotice {
        std::vector<std::string> titles;
        void post(const std::string& title, const std::string&) override { titles.push_back(title); }
    };
    const auto notices = std::make_shared<Notices>();
    Database& store = Database::shared();
    store.setUserNotice(notices);
    writeTestCodeTable(store, "('wo','我',1),('womf','我们',1)");
    DefaultCommandTargets targets(store, ConfigManager::shared(), adapter, windows);
    CommandHandler commands(targets);
    const std::string told = "双拼的上屏方式需要主码表";
    const char* guides[] = {"#空格上屏", "#四码上屏", "#顶字上屏", "#空码顶字上屏", "#空码直接上屏"};
    auto typed = [&](const std::string& keys) {
        session->replaceClient(std::string("org.example.scripted"));
        EXPECT_TRUE(session->typeScript(keys));
        return committed();
    };
    auto ready = [] { TaviroIMEngine::shared().inputDelegate()->waitForSetUp(); };
    struct State {
        const char* name;
        bool quanPin;
        bool tableInUse;
    };
    for (const State& state : {State{"double pinyin", false, false}, State{"double pinyin and a table", false, true},
                               State{"full pinyin", true, false}})
        for (int rule = 0; rule <= 4; ++rule)
            for (const bool byGuide : {false, true}) {
                SCOPED_TRACE(std::string(state.name) + ", rule " + std::to_string(rule) +
                             (byGuide ? ", by the guide command" : ", by the settings file"));
                ConfigManager::shared().update([&](Settings& s) {
                    s.quanPin = state.quanPin;
                    s.fourCode = 0;
                    s.codeTableName = state.tableInUse ? "测试码表" : "不使用主码表";
                    s.codeTableVersion = state.tableInUse ? 1 : -1;
                });
                store.reloadDBLink().wait();
                TaviroIMEngine::shared().reloadInputDelegate();
                ready();
                notices->titles.clear();
                if (byGuide) {
                    session->controller().performFunctionKey(guides[rule]);
                } else {
                    ConfigManager::shared().update([&](Settings& s) { s.fourCode = rule; });
                    ASSERT_TRUE(ConfigManager::shared().saveConfig());
                    commands.dealWithNotifications(plat::Command::plain(plat::command::kConfigNeedsReload));
                }
                ASSERT_EQ(ConfigManager::shared().settings()->fourCode, rule);
                ready();
                // Read again in the same state: said once.
                commands.dealWithNotifications(plat::Command::plain(plat::command::kConfigNeedsReload));
                ready();
                const bool underARuleWithoutATable = !state.quanPin && !state.tableInUse && rule > 0;
                if (state.quanPin) {
                    EXPECT_EQ(typed("nihao "), "你好");
                } else if (state.tableInUse && rule > 0) {
                    // The rules that commit a whole code by itself leave Space to the field.
                    EXPECT_EQ(typed("womf "), rule == 1 || rule == 4 ? "我们 " : "我们");
                } else if (underARuleWithoutATable) {
                    EXPECT_EQ(typed("nihao "), "你好");
                    EXPECT_EQ(typed("womf "), "womf");
                } else {
                    EXPECT_EQ(typed("nihk "), "你好");
                }
                EXPECT_EQ(std::count(notices->titles.begin(), notices->titles.end(), told),
                          underARuleWithoutATable ? 1 : 0);
                TaviroIMEngine::shared().clean();
            }
    store.setUserNotice(nullptr);
    std::filesystem::remove(store.mainCodeTableDBLocalPath());
    store.reloadDBLink().wait();
}

// Runs the main loop until the keys held while the store was not ready have all
// been handed to the key road (a slice at a time).
void replayHeldKeys(TypingSession& session) {
    session.driver().advance(std::chrono::milliseconds(10));
    for (int i = 0; i < 100000 && session.controller().heldKeyCount() > 0; ++i)
        session.driver().advance(std::chrono::milliseconds(5));
    EXPECT_EQ(session.controller().heldKeyCount(), 0u);
}

TEST_F(RealEngine, TypesAndCommitsAWord) {
    ASSERT_TRUE(session->typeScript("nihao"));
    EXPECT_EQ(session->client().markedText(), "nihao");
    ASSERT_TRUE(window().isVisible());
    EXPECT_EQ(window().visibleCandidates().front(), "你好");
    session->typeScript(" ");
    EXPECT_EQ(committed(), "你好");
    EXPECT_EQ(TaviroIMEngine::shared().inputBuffer(), "");
}

// lüe and nüe, typed "ue" or "ve", find their words.
TEST_F(RealEngine, LueAndNueFindTheirWords) {
    struct Case {
        const char* keys;
        const char* word;
    } cases[] = {
        {"lue", "略"}, {"nue", "虐"}, {"lve", "略"}, {"nve", "虐"}, {"celue", "策略"}, {"nuedai", "虐待"},
    };
    for (const auto& c : cases) {
        session->client().setText("");
        ASSERT_TRUE(session->typeScript(c.keys));
        ASSERT_TRUE(window().isVisible()) << c.keys;
        EXPECT_EQ(window().visibleCandidates().front(), c.word) << c.keys;
        session->typeScript("{Esc}");
    }
}

TEST_F(RealEngine, TraditionalOutput) {
    ConfigManager::shared().update([](Settings& s) {
        s.s2t = true;
        s.s2tType = 3;
    });
    session->typeScript("zhongguo ");
    EXPECT_EQ(committed(), "中國");
    EXPECT_EQ(TextOutput::lastCommittedText(), "中國");
}

TEST_F(RealEngine, WordByWordSelectionLearnsThePhrase) {
    session->typeScript("nihao");
    const auto page = window().visibleCandidates();
    const auto it = std::find(page.begin(), page.end(), "你");
    ASSERT_NE(it, page.end()) << "你 is not on the first page";
    const char digit = static_cast<char>('1' + (it - page.begin()));
    session->typeScript(std::string(1, digit));
    EXPECT_EQ(committed(), "你");
    EXPECT_EQ(session->client().markedText(), "hao");
    ASSERT_TRUE(window().isVisible());
    ASSERT_EQ(window().visibleCandidates().front(), "好");
    session->typeScript(" ");
    EXPECT_EQ(committed(), "你好");
    EXPECT_FALSE(TaviroIMEngine::shared().learning());
    EXPECT_GE(Database::shared().userWordRowid(CodeTable("nihao", "你好")), 0);
}

// The "nothing found: show the previous list" rule holds within one
// composition; keys without candidates after a commit are typed as they are.
TEST_F(RealEngine, TheNextCompositionNeverOffersTheLastOnesWords) {
    struct Case {
        const char* keys;
        const char* committed;
    } cases[] = {
        {"nihao vvv ", "你好vvv"},
        {"zhongguo vvv ", "中国vvv"},
    };
    for (const auto& c : cases) {
        session->client().setText("");
        session->typeScript(c.keys);
        EXPECT_EQ(committed(), c.committed) << c.keys;
    }
}

// Control+n through the window, the engine and the user dictionary: the word
// labelled n on the page shown goes, on pages 1 to 3, and only a learnt word.
TEST_F(RealEngine, ControlDigitForgetsTheLearntWordLabelledOnThePageShown) {
    const std::string code = "shi";
    session->typeScript(code);
    const auto all = TaviroIMEngine::shared().candidateStrings();
    ASSERT_GE(all.size(), 60u);
    session->typeScript("{Esc}");
    // Twenty words learnt: with nine a page they lead pages 1 and 2 and begin page 3.
    std::vector<std::string> learnt(all.begin() + 30, all.begin() + 50);
    for (const auto& w : learnt) {
        CodeTable record(code, w, 5);
        Database::shared().insertUserWord(record, true);
    }
    Database::shared().clearCacheNow();
    auto isLearnt = [&](const std::string& w) { return Database::shared().userWordRowid(CodeTable(code, w)) >= 0; };
    auto learntCount = [&] {
        return std::count_if(learnt.begin(), learnt.end(), [&](const std::string& w) { return isLearnt(w); });
    };

    bool learntBeyondPageOne = false, unlearntBeyondPageOne = false;
    for (int page = 0; page < 3; ++page) {
        for (const bool wantLearnt : {true, false}) {
            session->typeScript(code);
            for (int i = 0; i < page; ++i) ASSERT_TRUE(session->typeScript("{PageDown}"));
            ASSERT_EQ(window().currentPage(), page);
            const auto shown = window().visibleCandidates();
            const auto at = std::find_if(shown.begin(), shown.end(),
                                         [&](const std::string& w) { return isLearnt(w) == wantLearnt; });
            if (at == shown.end()) {
                session->typeScript("{Esc}");
                continue;
            }
            const int label = static_cast<int>(at - shown.begin()) + 1;
            const std::string word = *at;
            SCOPED_TRACE("page " + std::to_string(page + 1) + ", Control+" + std::to_string(label) + ": " + word);
            const auto before = learntCount();
            const auto sounds = session->services().calls().size();
            ASSERT_TRUE(session->typeScript("{C-" + std::to_string(label % 10) + "}"));
            EXPECT_EQ(session->client().markedText(), code);
            EXPECT_FALSE(isLearnt(word));
            EXPECT_EQ(learntCount(), before - (wantLearnt ? 1 : 0)) << "another word was forgotten";
            EXPECT_EQ(session->services().calls().size() - sounds, wantLearnt ? 1u : 0u);
            if (page > 0) (wantLearnt ? learntBeyondPageOne : unlearntBeyondPageOne) = true;
            session->typeScript("{Esc}");
        }
    }
    EXPECT_TRUE(learntBeyondPageOne);
    EXPECT_TRUE(unlearntBeyondPageOne);
    EXPECT_EQ(committed(), "");
    // The shared store as it was, for the tests after this one.
    for (const auto& w : learnt) {
        CodeTable record(code, w);
        Database::shared().updateUserWordRow(record, true);
    }
    Database::shared().clearCacheNow();
}

TEST_F(RealEngine, TheRepeatWordOffersWhatWasCommitted) {
    ConfigManager::shared().update([](Settings& s) { s.zRepeat = true; });
    session->typeScript("nihao ");
    ASSERT_EQ(committed(), "你好");
    EXPECT_EQ(lastCommittedText(), "你好");
    session->typeScript("z");
    ASSERT_TRUE(window().isVisible());
    const auto page = window().visibleCandidates();
    EXPECT_NE(std::find(page.begin(), page.end(), "你好"), page.end()) << renderCandidateText(window());
}

// Keys typed while "okToUse" false holds the store back are handled as typed once
// "okToUse" true comes: a space among them commits its word then, on its own, and
// not together with the next word.
TEST_F(RealEngine, KeysTypedWhileTheStoreIsNotReadyAreHandledOnceItIs) {
    ReadyFlag okToUse(adapter, windows);
    struct Case {
        const char* before;  // typed while ready
        const char* inside;  // typed while not ready
        const char* atOnce;  // committed once it is ready
        const char* after;   // typed then
        const char* committed;
    };
    const Case cases[] = {
        {"women", " ", "我们", "shijie ", "我们世界"},
        {"wo", "men shi", "我们", "jie ", "我们世界"},
        {"women", " shijie ", "我们世界", "", "我们世界"},
        {"nihao", "{Return}", "nihao", "", "nihao"},
        {"ni", "hao!", "你好！", "", "你好！"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.before) + "|" + c.inside + "|" + c.after);
        session->client().setText("");
        session->typeScript(c.before);
        okToUse(false);
        session->typeScript(c.inside, std::chrono::milliseconds(10));
        EXPECT_EQ(committed(), "");
        okToUse(true);
        replayHeldKeys(*session);
        EXPECT_EQ(committed(), c.atOnce);
        session->typeScript(c.after);
        EXPECT_EQ(committed(), c.committed);
        session->typeScript("{Esc}");
    }
}

// Keys held while "okToUse" false holds the store back stand in the marked text as
// they are typed, the words after the first too, beside the waiting text; once it
// is ready each word is committed at its own space, in order.
TEST_F(RealEngine, KeysHeldWhileTheStoreIsNotReadyAreShownAsTyped) {
    ReadyFlag okToUse(adapter, windows);
    struct Step {
        const char* keys;
        const char* marked;
    };
    const Step steps[] = {
        {"n", "womenn"},      {"{BS}", "women"},       {" ", "women"},
        {"shi", "women shi"}, {"jie", "women shijie"}, {"{BS}{BS}", "women shij"},
        {"ie ", "women shijie"}, {"ni", "women shijie ni"},
    };
    for (const int apartMs : {0, 10, 200}) {
        SCOPED_TRACE(std::to_string(apartMs) + " ms apart");
        session->client().setText("");
        session->typeScript("women");
        okToUse(false);
        for (const auto& step : steps) {
            SCOPED_TRACE(step.keys);
            session->typeScript(step.keys, std::chrono::milliseconds(apartMs));
            EXPECT_EQ(session->client().markedText(), step.marked);
            EXPECT_EQ(committed(), "");
        }
        if (apartMs == 200) {
            EXPECT_EQ(window().visibleCandidates(), std::vector<std::string>{TaviroIMEngine::kWaitingText});
        }
        okToUse(true);
        replayHeldKeys(*session);
        EXPECT_EQ(committed(), "我们世界");
        EXPECT_EQ(session->client().markedText(), "ni");
        session->typeScript(" ");
        EXPECT_EQ(committed(), "我们世界你");
        EXPECT_EQ(session->client().markedText(), "");
        const auto& inserted = session->client().insertions();
        EXPECT_EQ(std::vector<std::string>(inserted.end() - 3, inserted.end()),
                  (std::vector<std::string>{"我们", "世界", "你"}));
    }
}

// More keys than a composition holds, typed while "okToUse" false holds the store
// back: once it is ready, the full composition commits at the next space and the
// words typed after it are committed as usual, whether the keys came all at once or
// one by one past the time keys are held.
TEST_F(RealEngine, AFullCompositionTypedWhileTheStoreWasNotReadyCommitsOnceItIs) {
    ReadyFlag okToUse(adapter, windows);
    struct Case {
        int keys;
        int apartMs;  // between keys
    };
    const Case cases[] = {{684, 10}, {870, 10}, {870, 0}, {1200, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.keys) + " keys " + std::to_string(c.apartMs) + " ms apart");
        session->client().setText("");
        session->typeScript("ni");
        okToUse(false);
        std::string keys;
        for (int i = 0; static_cast<int>(keys.size()) < c.keys; ++i) keys += i % 2 ? "shijie " : "women ";
        keys.resize(static_cast<std::size_t>(c.keys));
        session->typeScript(keys, std::chrono::milliseconds(c.apartMs));
        okToUse(true);
        replayHeldKeys(*session);
        session->typeScript(" ");
        EXPECT_EQ(TaviroIMEngine::shared().inputBuffer(), "");
        EXPECT_NE(committed(), "");
        session->client().setText("");
        session->typeScript("nihao shijie ");
        EXPECT_EQ(committed(), "你好世界");
        EXPECT_EQ(session->client().markedText(), "");
    }
}

// Every kind of key typed while "okToUse" false holds the store back has, once it
// is ready, the effect it has without a hold: arrows and paging keys move on the
// page the keys before them made, digits pick from it, Escape and Backspace edit,
// a Shift tap picks or switches, punctuation commits. The hold begins before the
// first key or after it, with the keys typed at once or apart (past the short
// hold, where the leading letters go on into the composition).
TEST_F(RealEngine, EveryKeyTypedWhileTheStoreIsNotReadyHasTheEffectItHasWithoutAHold) {
    ReadyFlag okToUse(adapter, windows);
    // Nothing learnt: each script meets the same lists with and without a hold.
    ConfigManager::shared().update([](Settings& s) { s.userDict = false; });
    const char* const scripts[] = {
        "shijie2 nihao3 zhongguoo{BS} women{Esc} tamen xian{Right} hao{PageDown}2 ni{Return}",
        "xian{Down}{Down}{Up} shi{Right}{Right}{Left} hao{Right}3",
        "hao{PageDown}{PageDown}{PageUp}3 hao=2 hao=-1 ",
        "wo{Esc}ni{BS}{BS}ta1 nihao{Return}zhong{BS}{BS}{BS}{BS}{BS}",
        "shijie{Shift}women {Shift}abc {Shift}nihao ",
        "nihao, shijie! women?",
    };
    struct Hold {
        std::size_t from;  // keys of the script typed first
        int apartMs;
    };
    const Hold holds[] = {{0, 0}, {1, 0}, {1, 10}, {2, 200}};
    const auto type = [&](const std::string& script, const Hold* hold) {
        session->client().setText("");
        const auto steps = KeyScript::parse(script);
        EXPECT_TRUE(steps);
        if (!steps) return std::pair<std::string, std::string>{};
        const std::size_t from = hold ? hold->from : steps->size();
        for (std::size_t i = 0; i < steps->size(); ++i) {
            if (i == from) okToUse(false);
            session->type((*steps)[i], std::chrono::milliseconds(hold ? hold->apartMs : 0));
        }
        okToUse(true);
        replayHeldKeys(*session);
        auto typed = std::make_pair(committed(), session->client().markedText());
        session->typeScript("{Esc}");
        if (session->controller().englishMode()) session->typeScript("{Shift}");
        return typed;
    };
    for (const char* script : scripts) {
        for (const auto& hold : holds) {
            SCOPED_TRACE(std::string(script) + " | hold from key " + std::to_string(hold.from) + ", " +
                         std::to_string(hold.apartMs) + " ms apart");
            const auto without = type(script, nullptr);
            const auto held = type(script, &hold);
            EXPECT_EQ(held, without);
        }
    }
}

// The words held through a long hold are handled after the store is back in turns
// of the main loop of their own, not inside the answer to the key typed next: that
// key waits behind them and comes last, whatever kind of key it is.
TEST_F(RealEngine, HeldWordsAreHandledOffTheAnswerToTheNextKey) {
    ReadyFlag okToUse(adapter, windows);
    const char* const nextKeys[] = {"n", " ", "1", "{Right}", "{Esc}", "{Return}"};
    for (const char* next : nextKeys) {
        SCOPED_TRACE(next);
        session->client().setText("");
        session->typeScript("ni");
        okToUse(false);
        std::string words;
        for (int i = 0; i < 40; ++i) words += i % 2 ? "shijie " : "women ";
        session->typeScript("hao " + words, std::chrono::milliseconds(0));
        okToUse(true);
        // The next key comes before the main loop had its turn.
        const auto steps = KeyScript::parse(next);
        ASSERT_TRUE(steps);
        EXPECT_TRUE(session->type(steps->front(), std::chrono::milliseconds(0)));
        EXPECT_EQ(committed(), "");
        replayHeldKeys(*session);
        std::string expected = "你好";
        for (int i = 0; i < 40; ++i) expected += i % 2 ? "世界" : "我们";
        EXPECT_EQ(committed().substr(0, expected.size()), expected);
        session->typeScript("{Esc}");
    }
}

// One way of typing: its settings and the words of the test code table it uses.
struct TypingWay {
    const char* name;
    std::function<void(Database&)> use;
};

std::vector<TypingWay> typingWays() {
    const auto pinyin = [](bool quanPin) {
        return [quanPin](Database& store) {
            ConfigManager::shared().update([quanPin](Settings& s) {
                s.quanPin = quanPin;
                s.fourCode = 0;
                s.disableDatabase = false;
                s.codeTableName = Settings{}.codeTableName;
            });
            store.reloadDBLink().wait();
        };
    };
    const auto table = [](bool withPinyin) {
        return [withPinyin](Database& store) {
            std::filesystem::remove(store.mainCodeTableDBLocalPath());
            writeTestCodeTable(store, "('wo','我',1),('wom','我们',1),('ni','你',1),('nih','你好',1),"
                                      "('ta','他',1),('sh','是',1),('shi','是',2),('hao','好',1)");
            useTestCodeTable(store, withPinyin ? 1 : 0);
            if (withPinyin) {
                ConfigManager::shared().update([](Settings& s) { s.disableDatabase = false; });
                store.reloadDBLink().wait();
            }
        };
    };
    return {{"full pinyin", pinyin(true)},
            {"double pinyin", pinyin(false)},
            {"code table", table(false)},
            {"double pinyin and code table", table(true)}};
}

// What a script did to the fields: the text of each, the marked text, and
// every shortcut the fields had with the text committed before it.
struct FieldsSeen {
    std::string first, second, marked;
    std::vector<std::string> shortcuts;
    bool operator==(const FieldsSeen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const FieldsSeen& f) {
    out << "first \"" << f.first << "\" second \"" << f.second << "\" marked \"" << f.marked << "\" shortcuts";
    for (const auto& s : f.shortcuts) out << " [" << s << "]";
    return out;
}

// Types a script whose pieces are key scripts or, between "|", one of:
// "reset" (the field lets go of the composition, as GTK at a click),
// "away" and "back" (the focus goes to another field and comes back),
// "hold" (the store goes out of use from here), "ready" (it can be used again
// and the held keys are handed on), "C-Return" (Control+Return). The store is
// usable again at the end.
FieldsSeen typeWithPieces(TypingSession& session, ReadyFlag& okToUse, const std::string& script,
                          std::chrono::milliseconds apart, bool withHold) {
    FieldsSeen seen;
    session.client().setText("");
    plat::ScriptedClient* other = &session.focusOther();
    other->setText("");
    session.focusBack();
    session.onShortcut = [&](const plat::KeyEvent& e) {
        seen.shortcuts.push_back(session.client().committedText() + "|" + other->committedText() + "+" +
                                 std::to_string(e.keyCode));
    };
    // Once the store can be used, the keys held for the field with the focus are handed on.
    const auto settle = [&] {
        if (!TaviroIMEngine::isReady()) return;
        auto* focused = static_cast<TaviroController*>(session.server().activeController());
        session.driver().advance(std::chrono::milliseconds(10));
        for (int i = 0; i < 100000 && focused && focused->heldKeyCount() > 0; ++i)
            session.driver().advance(std::chrono::milliseconds(5));
        if (focused) {
            EXPECT_EQ(focused->heldKeyCount(), 0u);
        }
    };
    std::size_t at = 0;
    while (at <= script.size()) {
        const auto bar = script.find('|', at);
        const std::string piece = script.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
        at = bar == std::string::npos ? script.size() + 1 : bar + 1;
        if (piece == "reset") {
            session.server().activeController()->cancelComposition(session.server().activeClient());
        } else if (piece == "away") {
            session.focusOther();
            settle();
        } else if (piece == "back") {
            session.focusBack();
            settle();
        } else if (piece == "hold") {
            if (withHold) okToUse(false);
        } else if (piece == "ready") {
            okToUse(true);
            settle();
        } else if (piece == "C-Return") {
            namespace F = plat::ModifierFlag;
            const KeyStep step{"C-Return",
                               {{plat::KeyCode::control, true, F::control, std::nullopt},
                                {plat::KeyCode::returnKey, true, F::control, std::string("\r")},
                                {plat::KeyCode::returnKey, false, F::control, std::string("\r")},
                                {plat::KeyCode::control, false, 0, std::nullopt}}};
            session.type(step, apart);
        } else {
            const auto steps = KeyScript::parse(piece);
            EXPECT_TRUE(steps) << piece;
            if (steps)
                for (const auto& step : *steps) session.type(step, apart);
        }
    }
    okToUse(true);
    settle();
    seen.first = session.client().committedText();
    seen.second = other->committedText();
    seen.marked = session.client().markedText();
    session.onShortcut = nullptr;
    session.focusBack();
    session.typeScript("{Esc}");
    return seen;
}

// Keys typed while the store is out of use have, once it is back, the effect
// they have without a hold, in every way of typing: a Control shortcut waits
// its turn behind the keys typed before it and then acts as without a hold;
// a reset of the field (a click in it) ends the composition where it came,
// after the keys before it committed their words; a focus change ends it
// there too and keeps the highlight moved before the hold.
TEST_F(RealEngine, ShortcutsResetsAndFocusChangesDuringAHoldActWhereTheyWereTyped) {
    ReadyFlag okToUse(adapter, windows);
    ConfigManager::shared().update([](Settings& s) { s.userDict = false; });
    const char* const scripts[] = {
        "women|hold| {C-a}shi ",
        "ni|hold|hao |C-Return|wo ",
        "ni|hold|{C-a}hao ",
        "women|hold|{C-a}",
        "nihao|hold| shi|reset",
        "ni|hold|{Down}{Down}{Up}hao|reset|shi ",
        "ni|hold|hao|reset|reset|wo ",
        "wo{Down}|hold| |away|back",
        "women|hold| ta|away|ni |back|shi |ready|away|back",
        "nihao|hold||away|back| ",
        "xian|hold|{Right} ",
        "xian|hold|{Right}{Right}{Left} ",
        "shi|hold|{Down}{Right}{Up} ",
        "shi|hold|{PageDown}{Right}{PageUp}{Left}{Left} ",
        "women|hold|{Home}{End}{Right} ",
        "nihao |hold|{Left}{Left}ta {Right}wo ",
        "nihao |hold|{Home}{End}{Up}{Down}{PageUp}{PageDown}shi ",
    };
    for (const auto& way : typingWays()) {
        way.use(Database::shared());
        TaviroIMEngine::shared().reloadInputDelegate();
        TaviroIMEngine::shared().inputDelegate()->waitForSetUp();
        for (const char* script : scripts) {
            for (const int apartMs : {0, 200}) {
                SCOPED_TRACE(std::string(way.name) + ": " + script + ", " + std::to_string(apartMs) + " ms apart");
                const auto apart = std::chrono::milliseconds(apartMs);
                const FieldsSeen without = typeWithPieces(*session, okToUse, script, apart, false);
                const FieldsSeen held = typeWithPieces(*session, okToUse, script, apart, true);
                EXPECT_EQ(held, without);
            }
        }
    }
    std::filesystem::remove(Database::shared().mainCodeTableDBLocalPath());
    Database::shared().reloadDBLink().wait();
}

// A client that keeps its marked text as shown when it lets go of it (Qt)
// drops the held keys it showed at a click. It also lets go as it takes a key
// handed back to it (Qt at a Return), with nothing shown then: that reset
// takes its place in the line, and the keys after the key still type.
TEST_F(RealEngine, AResetAfterAKeyHandedToAClientThatKeepsItsMarkedTextLosesNoKey) {
    ReadyFlag okToUse(adapter, windows);
    ConfigManager::shared().update([](Settings& s) { s.userDict = false; });
    session->client().setKeepsMarkedTextAtReset(true);
    const auto apply = session->services().onKeyPress;
    const struct {
        const char* handed;
        const char* text;  // as without a hold
    } cases[] = {{"{Return}", "你好\n我"}, {"{Esc}", "你好我"}, {"{Left}", "你我好"}};
    for (const auto& [handed, text] : cases) {
        SCOPED_TRACE(handed);
        session->client().setText("");
        // A turn after it takes the key, the client lets go of its marked
        // text; taking it lasts past the slice of held keys handed on at once.
        session->services().onKeyPress = [&](std::uint16_t code) {
            apply(code);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            session->queue().after(std::chrono::milliseconds(0), [&] {
                session->server().activeController()->cancelComposition(session->server().activeClient());
            });
        };
        okToUse(false);
        session->typeScript(std::string("nihao ") + handed + "wo ", std::chrono::milliseconds(0));
        okToUse(true);
        replayHeldKeys(*session);
        EXPECT_EQ(committed(), text);
    }
    session->services().onKeyPress = apply;
    session->client().setKeepsMarkedTextAtReset(false);
}

// Keys a focus change ended are not shown again when the field has the focus
// back before the store is: only keys typed after it stand in the marked text.
TEST_F(RealEngine, KeysAFocusChangeEndedAreNotShownAgain) {
    ReadyFlag okToUse(adapter, windows);
    session->client().setText("");
    session->typeScript("ni");
    okToUse(false);
    session->typeScript("hao shi", std::chrono::milliseconds(0));
    ASSERT_EQ(session->client().markedText(), "nihao shi");
    session->focusOther();
    session->focusBack();
    EXPECT_EQ(session->client().markedText(), "");
    session->typeScript("wo", std::chrono::milliseconds(0));
    EXPECT_EQ(session->client().markedText(), "wo");
    okToUse(true);
    replayHeldKeys(*session);
    EXPECT_EQ(committed(), "你好");
    EXPECT_EQ(session->client().markedText(), "wo");
    session->typeScript("{Esc}");
}

// Once the store is ready again, a list made while it was not gives way to the real
// one on every road that picks from it, a key or not.
TEST_F(RealEngine, TheWaitingListGivesWayToTheRealOneOnceTheStoreIsReady) {
    session->typeScript("ni");
    const auto real = window().visibleCandidates();
    ASSERT_GE(real.size(), 2u);
    session->typeScript("{Esc}");
    struct Case {
        const char* name;
        std::function<void(TypingSession&)> pick;
        std::string committed;
    };
    const std::vector<Case> cases = {
        {"space", [](TypingSession& t) { t.typeScript(" "); }, real[0]},
        {"digit", [](TypingSession& t) { t.typeScript("2"); }, real[1]},
        {"click",
         [](TypingSession& t) { t.controller().candidateSelected(TaviroIMEngine::kWaitingText); }, real[0]},
        {"shift tap",
         [](TypingSession& t) {
             ConfigManager::shared().update([](Settings& s) { s.shiftToBoot = true; });
             t.typeScript("{Shift}");
         },
         real[1]},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session->client().setText("");
        TaviroIMEngine::setReady(false);
        session->typeScript("ni");
        ASSERT_EQ(window().visibleCandidates(), std::vector<std::string>{TaviroIMEngine::kWaitingText});
        TaviroIMEngine::setReady(true);
        c.pick(*session);
        EXPECT_EQ(committed(), c.committed);
        EXPECT_EQ(TaviroIMEngine::shared().inputBuffer(), "");
        ConfigManager::shared().update([](Settings& s) { s.shiftToBoot = false; });
    }
}

// "BufferDisplayMode" 1 shows double-pinyin pairs as full pinyin; keys of any
// other input show as typed.
TEST_F(RealEngine, FullPinyinDisplayShowsTheKeysOfOtherInputAsTyped) {
    struct Case {
        const char* name;
        bool quanPin;
        std::int64_t fourCode;
        const char* keys;
        const char* marked;  // nullptr: the pairs as the scheme in use spells them
    };
    const Case cases[] = {
        {"full pinyin", true, 0, "nihao", "nihao"},
        {"double pinyin", false, 0, "nihk", nullptr},
        {"code table", false, 1, "wq", "wq"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigManager::shared().update([&](Settings& s) {
            s.bufferDisplayMode = 1;
            s.quanPin = c.quanPin;
            s.fourCode = c.fourCode;
        });
        TaviroIMEngine::shared().reloadInputDelegate();
        TaviroIMEngine::shared().inputDelegate()->waitForSetUp();
        session->typeScript(c.keys);
        if (c.marked) {
            EXPECT_EQ(session->client().markedText(), c.marked);
        } else {
            const std::string spelt = TaviroIMEngine::shared().d2f().joinedPinyinRange(c.keys);
            EXPECT_NE(spelt.find('\''), std::string::npos) << spelt;
            EXPECT_EQ(session->client().markedText(), spelt);
        }
        session->typeScript("{Esc}");
    }
}

// Double-pinyin keys that make no syllable show as typed in the full-pinyin
// display, wherever they stand; the pairs before them as full pinyin.
TEST_F(RealEngine, FullPinyinDisplayShowsKeysWithoutASyllableAsTyped) {
    ConfigManager::shared().update([](Settings& s) {
        s.bufferDisplayMode = 1;
        s.quanPin = false;
    });
    TaviroIMEngine::shared().reloadInputDelegate();
    TaviroIMEngine::shared().inputDelegate()->waitForSetUp();
    const struct {
        const char* keys;
        const char* marked;
    } cases[] = {
        {"fk", "fk"}, {"wofk", "wo'fk"}, {"fkwo", "fkwo"}, {"wofkw", "wo'fkw"},
        {"fkfk", "fkfk"}, {"wowo", "wo'wo"}, {"wow", "wo'w"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        session->typeScript(c.keys);
        EXPECT_EQ(session->client().markedText(), c.marked);
        session->typeScript("{Esc}");
    }
}

// Until the store is ready the only candidate is the waiting text, which no
// road may insert into the client.
class WaitingEngine : public RealEngine {
protected:
    void SetUp() override {
        RealEngine::SetUp();
        TaviroIMEngine::setReady(false);
    }
    void TearDown() override {
        RealEngine::TearDown();
        TaviroIMEngine::setReady(true);
    }
};

TEST_F(WaitingEngine, NoCommitRoadInsertsTheWaitingText) {
    struct Case {
        const char* name;
        std::function<void(TypingSession&)> act;
        const char* committed;
        const char* marked;  // nullptr: not looked at
    };
    const std::vector<Case> cases = {
        {"digit", [](TypingSession& t) { t.typeScript("1"); }, "", "ni"},
        {"space", [](TypingSession& t) { t.typeScript(" "); }, "", "ni"},
        {"click",
         [](TypingSession& t) { t.controller().candidateSelected(TaviroIMEngine::kWaitingText); }, "", "ni"},
        {"guide key", [](TypingSession& t) { t.typeScript(";"); }, "", "ni"},
        {"punctuation", [](TypingSession& t) { t.typeScript("!"); }, "！", nullptr},
        {"return", [](TypingSession& t) { t.typeScript("{Return}"); }, "ni", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session->replaceClient(std::string("org.example.scripted"));
        TaviroController::pendingCommitText().clear();
        session->typeScript("ni");
        ASSERT_TRUE(window().isVisible());
        ASSERT_EQ(window().visibleCandidates(), std::vector<std::string>{TaviroIMEngine::kWaitingText});
        c.act(*session);
        // Past the longest hold every key has gone its road.
        session->driver().advance(std::chrono::seconds(45));
        EXPECT_EQ(committed(), c.committed);
        if (c.marked) {
            EXPECT_EQ(session->client().markedText(), c.marked);
        }
        EXPECT_EQ(committed().find(TaviroIMEngine::kWaitingText), std::string::npos);
        EXPECT_NE(lastCommittedText(), TaviroIMEngine::kWaitingText);
        TaviroIMEngine::shared().clean();
    }
}

TEST_F(RealEngine, ACommitCountsItsCharactersOnceAndEachKeyOnce) {
    ConfigManager::shared().update([](Settings& s) { s.keyLogger = true; });
    KeyLogger logger([](KeyLogger::Clock::time_point, std::int64_t, bool) { return true; },
                     [] { return ConfigManager::shared().settings()->keyLogger; });
    // The engine's own counter wired to the same statistics must not add a second count.
    TaviroIMEngine::shared().setCharacterCounter(
        [&](std::int64_t n) { logger.countCharacters(std::string(static_cast<std::size_t>(n), 'x')); });
    session.reset();
    TaviroEngineAdapter counted(TaviroIMEngine::shared());
    ControllerEnvironment env;
    env.engine = &counted;
    env.windows = &windows;
    env.keyLogger = &logger;
    session = std::make_unique<TypingSession>(env);

    session->typeScript("nihao ");
    EXPECT_EQ(committed(), "你好");
    EXPECT_EQ(logger.charCount(), 2);
    EXPECT_EQ(logger.keyCount(), 6);
    session.reset();
}

TEST_F(RealEngine, StatisticsKeepTheirCountsWhenTheWriteFails) {
    Database& store = Database::shared();
    const auto keysFile = store.locations().userFolder / "keys.db";
    auto replaceKeysFile = [&](const std::string& sql) {
        store.closeAll();
        std::filesystem::remove(keysFile);
        if (!sql.empty()) {
            sqlkit::SQLDatabase db(keysFile.string());
            ASSERT_TRUE(db.open());
            ASSERT_TRUE(db.executeStatements(sql));
            db.close();
        }
        store.reloadDBLink().wait();
        ASSERT_TRUE(store.isOpen());
    };
    // Tables of another shape: the store is open but every write fails.
    replaceKeysFile("CREATE TABLE \"Key\" (x INT); CREATE TABLE \"Char\" (x INT);");
    ConfigManager::shared().update([](Settings& s) { s.keyLogger = true; });
    KeyLogger& logger = KeyLogger::shared();
    logger.flush();
    logger.countKey();
    logger.countCharacters("你好");
    const std::int64_t keys = logger.keyCount();
    const std::int64_t chars = logger.charCount();
    ASSERT_GT(keys, 0);
    logger.flush();
    EXPECT_EQ(logger.keyCount(), keys);
    EXPECT_EQ(logger.charCount(), chars);

    replaceKeysFile("");
    logger.flush();
    EXPECT_EQ(logger.keyCount(), 0);
    EXPECT_EQ(logger.charCount(), 0);
}

} // namespace
} // namespace taviro::test
