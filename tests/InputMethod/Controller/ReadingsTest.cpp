// Full pinyin whose keys cut into syllables more than one way ("fangan" is
// fang'an 方案 and fan'gan 反感), typed through a client's controller into the
// process's real engine, store and bundle data.
#include "RealEngineFixture.h"

#include "InputMethod/Core/Database/Database.h"

#include <algorithm>
#include <string>
#include <vector>

namespace taviro::test {
namespace {

std::string pageText(const std::vector<std::string>& page) {
    std::string text;
    for (const auto& w : page) text += w + " ";
    return text;
}

struct Spelling {
    const char* keys;
    // Each stands on the first page after the one before it; the first
    // leads the page unless `anywhere`.
    std::vector<std::string> words;
    bool anywhere = false;
};

class Readings : public RealEngine {
protected:
    // Types the keys afresh and checks the page the last key shows.
    void expectOnThePage(const Spelling& c) {
        session->typeScript("{Esc}");
        ASSERT_TRUE(session->typeScript(c.keys)) << c.keys;
        ASSERT_TRUE(window().isVisible()) << c.keys;
        const auto page = window().visibleCandidates();
        ASSERT_FALSE(page.empty()) << c.keys;
        if (!c.anywhere) EXPECT_EQ(page.front(), c.words.front()) << c.keys << ": " << pageText(page);
        auto at = page.begin();
        for (const auto& w : c.words) {
            const auto found = std::find(at, page.end(), w);
            EXPECT_NE(found, page.end()) << c.keys << ": " << w << " not after the words before it on "
                                         << pageText(page);
            if (found == page.end()) break;
            at = found + 1;
        }
        session->typeScript("{Esc}");
    }

    void useSettings(const std::function<void(Settings&)>& change) {
        ConfigManager::shared().update(change);
        TaviroIMEngine::shared().reloadInputDelegate();
        TaviroIMEngine::shared().inputDelegate()->waitForSetUp();
    }
};

// Single words, two- and three-word phrases and a sentence: every reading is
// offered, the likelier first, and an apostrophe still fixes the cut.
TEST_F(Readings, EveryReadingOnTheFirstPageTheLikelierFirst) {
    const std::vector<Spelling> cases = {
        {"fangan", {"方案", "反感"}},
        {"pingan", {"平安"}},
        {"wanan", {"晚安"}},
        {"dangan", {"档案", "胆敢"}},
        {"lianai", {"恋爱"}},
        {"qinai", {"亲爱"}},
        {"changan", {"长安"}},
        {"zhenai", {"真爱", "珍爱"}},
        {"enai", {"恩爱"}},
        {"yanan", {"延安"}},
        {"jianao", {"煎熬"}},
        {"fangai", {"妨碍"}},
        {"renai", {"仁爱"}},
        {"jine", {"金额"}},
        {"xian", {"先", "西安"}},
        {"tian", {"天", "田"}},
        {"danganguanli", {"档案管理", "档案"}},
        {"lianaiguanxi", {"恋爱关系", "恋爱"}},
        {"pinganguilai", {"平安归来", "平安"}},
        {"jineshangxian", {"金额上限", "金额"}},
        {"wananqinaide", {"晚安亲爱的", "晚安"}},
        {"zhegefanganbucuo", {"这个方案不错"}},
        {"wanangeiwodahuidianhua", {"晚安给我打回电话", "晚安"}},
        {"fanganyijingdingle", {"方案已经定了", "方案"}},
        {"dangannaguolaile", {"档案拿过来了", "档案"}},
        {"xianjiaotongdaxue", {"西安交通大学", "先交通大学", "西安"}},
        {"xiangaosu", {"先告诉"}},
        {"xianzaijidianle", {"现在几点了", "现在"}},
        {"fan'gan", {"反感"}},
        {"fang'an", {"方案"}},
        {"xi'an", {"西安"}},
        {"xi'anjiaotongdaxue", {"西安交通大学"}},
        {"woxianzaixian'an", {"我现在"}, true},
        {"nihao", {"你好"}},
        {"zhongguo", {"中国"}},
    };
    for (const auto& c : cases) expectOnThePage(c);
    // The apostrophe leaves the other reading out.
    const struct {
        const char* keys;
        const char* word;
    } forced[] = {{"fan'gan", "方案"}, {"woxianzaixian'an", "我现在西安"}};
    for (const auto& c : forced) {
        session->typeScript(c.keys);
        const auto page = window().visibleCandidates();
        for (const auto& w : page) EXPECT_EQ(w.find(c.word), std::string::npos) << c.keys << ": " << pageText(page);
        session->typeScript("{Esc}");
    }
}

// A single syllable's page takes the other reading's word only when it is a
// common one: 西安 and 提案 stand there, the rare 堤岸, 罹厄 and 吉安 do not.
TEST_F(Readings, ASyllablesPageTakesOnlyACommonWordOfTheOtherReading) {
    const struct {
        const char* keys;
        const char* word;
        bool shown;
    } cases[] = {
        {"xian", "西安", true}, {"tian", "提案", true}, {"dian", "堤岸", false},
        {"lie", "罹厄", false}, {"jian", "吉安", false},
    };
    for (const auto& c : cases) {
        session->typeScript("{Esc}");
        ASSERT_TRUE(session->typeScript(c.keys)) << c.keys;
        const auto page = window().visibleCandidates();
        EXPECT_EQ(std::find(page.begin(), page.end(), c.word) != page.end(), c.shown)
            << c.keys << ": " << pageText(page);
    }
    session->typeScript("{Esc}");
}

// The word of the whole buffer commits every key; the other reading's word too.
TEST_F(Readings, EitherReadingCommitsTheWholeBuffer) {
    struct Case {
        const char* keys;
        const char* committed;
    } cases[] = {
        {"fangan ", "方案"},
        {"fangan2", "反感"},
        {"pingan ", "平安"},
        {"wanangeiwodahuidianhua ", "晚安给我打回电话"},
        {"fan'gan ", "反感"},
    };
    for (const auto& c : cases) {
        session->client().setText("");
        session->typeScript(c.keys);
        EXPECT_EQ(committed(), c.committed) << c.keys;
        EXPECT_EQ(TaviroIMEngine::shared().inputBuffer(), "") << c.keys;
    }
}

// A word the user picked for a buffer comes first for it next time, and the
// other reading stays on the page.
TEST_F(Readings, ALearntWordOfTheOtherReadingLeads) {
    session->typeScript("fangan");
    auto page = window().visibleCandidates();
    const auto it = std::find(page.begin(), page.end(), "反感");
    ASSERT_NE(it, page.end()) << pageText(page);
    session->typeScript(std::string(1, static_cast<char>('1' + (it - page.begin()))));
    ASSERT_EQ(committed(), "反感");
    ASSERT_GE(Database::shared().userWordRowid(CodeTable("fangan", "反感")), 0);
    expectOnThePage({"fangan", {"反感", "方案"}});
    // The same for a sentence: the one of the keys as typed, picked, leads.
    session->client().setText("");
    session->typeScript("{Esc}xianjiaotongdaxue");
    page = window().visibleCandidates();
    const auto asTyped = std::find(page.begin(), page.end(), "先交通大学");
    ASSERT_NE(asTyped, page.end()) << pageText(page);
    session->typeScript(std::string(1, static_cast<char>('1' + (asTyped - page.begin()))));
    ASSERT_EQ(committed(), "先交通大学");
    ASSERT_GE(Database::shared().userWordRowid(CodeTable("xianjiaotongdaxue", "先交通大学")), 0);
    expectOnThePage({"xianjiaotongdaxue", {"先交通大学", "西安交通大学"}});
}

// A word learnt under keys that cut two ways moves its own reading's words
// and never pushes the other reading's off the page, whichever reading it
// belongs to and however many words were learnt under the keys.
TEST_F(Readings, ALearntWordLeavesTheOtherReadingOnThePage) {
    struct Case {
        const char* keys;                 // typed to learn
        std::vector<std::string> learnt;  // picked in this order
        Spelling then;
    };
    const std::vector<Case> cases = {
        {"xian", {"先"}, {"xian", {"先", "西安"}}},
        {"xian", {"现"}, {"xian", {"现", "西安"}}},
        {"xian", {"西安"}, {"xian", {"西安", "先"}}},
        {"xian", {"先", "线"}, {"xian", {"西安"}, true}},
        {"xi'an", {"西岸"}, {"xian", {"西岸", "西安"}}},
        {"tian", {"天"}, {"tian", {"天", "提案"}}},
        {"fangan", {"方案"}, {"fangan", {"方案", "反感"}}},
        {"fangan", {"反感"}, {"fangan", {"反感", "方案"}}},
        {"fangan", {"放暗箭", "方案"}, {"fangan", {"反感"}, true}},
        {"fangan", {"放暗箭", "反感"}, {"fangan", {"方案"}, true}},
        {"pingan", {"平安夜", "平安"}, {"pingan", {"平安"}, true}},
        {"jine", {"禁遏", "金额"}, {"jine", {"金额"}, true}},
    };
    Database& store = Database::shared();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        for (const auto& word : c.learnt) {
            session->typeScript(std::string("{Esc}") + c.keys);
            const auto page = window().visibleCandidates();
            const auto it = std::find(page.begin(), page.end(), word);
            ASSERT_NE(it, page.end()) << word << " to learn: " << pageText(page);
            session->typeScript(std::string(1, static_cast<char>('1' + (it - page.begin()))));
            TaviroIMEngine::shared().waitForBackgroundWrites();
            ASSERT_GE(store.userWordRowid(CodeTable(c.keys, word)), 0) << word;
        }
        expectOnThePage(c.then);
        // The next case starts from a dictionary without them.
        for (const auto& word : c.learnt) {
            CodeTable learnt(c.keys, word);
            store.updateUserWordRow(learnt, true);
        }
        store.cleanCache();
    }
}

// Full pinyin typed after "z" in double pinyin offers every reading too,
// the likelier first (behind the double-pinyin reading's first phrase).
TEST_F(Readings, DoublePinyinFullSpellingOffersEveryReading) {
    useSettings([](Settings& s) {
        s.quanPin = false;
        s.zFullSpell = true;
    });
    expectOnThePage({"zfangan", {"方案", "反感"}, true});
    expectOnThePage({"zpingan", {"平安"}, true});
    expectOnThePage({"zwanan", {"晚安"}, true});
    expectOnThePage({"zxian", {"先", "西安"}, true});
}

// A sentence of the keys read as double pinyin, where no phrase of that
// reading matched, is a guess: the full-spelling words stand before it.
TEST_F(Readings, DoublePinyinFullSpellingLeadsADoublePinyinSentence) {
    useSettings([](Settings& s) {
        s.quanPin = false;
        s.zFullSpell = true;
    });
    const std::vector<Spelling> cases = {
        {"zfangan", {"方案", "反感"}}, {"zzhongguo", {"中国"}}, {"znihao", {"你好"}},
        {"zdaxue", {"大学"}},          {"zxian", {"先", "西安"}}, {"zpingan", {"平安"}},
    };
    for (const auto& c : cases) expectOnThePage(c);
}

// A correction is tried before the rest of the buffer is cut.
TEST_F(Readings, CorrectionsBeforeTheRestIsCut) {
    struct Case {
        const char* name;
        std::function<void(Settings&)> on;
        Spelling spelling;
        const char* committed;  // Space after the keys
    };
    const std::vector<Case> cases = {
        {"Gn2ng", [](Settings& s) { s.gn2ng = true; }, {"zhognguo", {"中国"}}, "中国"},
        {"Gn2ng", [](Settings& s) { s.gn2ng = true; }, {"zhogn", {"中"}}, "中"},
        {"Uen2un", [](Settings& s) { s.uen2un = true; }, {"luen", {"论"}}, "论"},
        {"Uen2un", [](Settings& s) { s.uen2un = true; }, {"luenwen", {"论文"}}, "论文"},
        {"Mg2ng", [](Settings& s) { s.mg2ng = true; }, {"zhomgguo", {"中国"}}, "中国"},
        {"Uei2ui", [](Settings& s) { s.uei2ui = true; }, {"guei", {"贵"}}, "贵"},
        {"Iou2iu", [](Settings& s) { s.iou2iu = true; }, {"liou", {"刘", "六"}}, "刘"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useSettings([&](Settings& s) {
            s = Settings{};
            c.on(s);
        });
        expectOnThePage(c.spelling);
        session->client().setText("");
        session->typeScript(std::string(c.spelling.keys) + " ");
        EXPECT_EQ(committed(), c.committed) << c.spelling.keys;
        EXPECT_EQ(TaviroIMEngine::shared().inputBuffer(), "") << c.spelling.keys;
    }
}

} // namespace
} // namespace taviro::test
