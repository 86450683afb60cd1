#include "Platform/SunPinyin/SunpinyinWrapper.h"

#include <gtest/gtest.h>

#include "support/SearchedKeys.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using plat::SunpinyinWrapper;
using taviro::test::keysPushedFor;
using Setter = void (SunpinyinWrapper::*)(bool);

// What a wrapper answers for a buffer: the sentence, the readings and the
// sentence as typed. The sentence as typed catches up a bounded number of
// keys a call: it is asked until it has had the chance to search every key.
using Answer = std::tuple<std::string, std::vector<std::vector<std::string>>, std::string>;
Answer answer(const SunpinyinWrapper& wrapper, const std::string& buffer)
{
    Answer got(wrapper.candidateWithBuffer(buffer), wrapper.readingsOf(buffer, 8), "");
    for (std::size_t call = 0; call <= buffer.size() / SunpinyinWrapper::kCatchUpKeys; ++call)
        std::get<2>(got) = wrapper.sentenceAsTyped(buffer);
    return got;
}

class SunpinyinWrapperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!SunpinyinWrapper::isAvailable())
            GTEST_SKIP() << "SunPinyin model data is not installed";
    }
};

TEST_F(SunpinyinWrapperTest, BestSentence)
{
    struct Case {
        const char* buffer;
        const char* sentence;
    } cases[] = {
        {"nihao", "你好"},
        {"zhongguoren", "中国人"},
        {"xi'an", "西安"},
        {"jintiantianqibucuo", "今天天气不错"},
        {"zhongg", "中国"},            // an unfinished last syllable still counts
        {"'nihao", "你好"},            // apostrophes at the ends separate nothing
        {"ni'hao'", "你好"},
    };
    SunpinyinWrapper wrapper;
    for (const auto& c : cases)
        EXPECT_EQ(wrapper.candidateWithBuffer(c.buffer), c.sentence) << c.buffer;
}

// Typing extends the wrapper's search key by key; every answer must equal the
// answer for the same buffer computed from scratch, also after backspaces and
// after another wrapper's options were in use.
TEST_F(SunpinyinWrapperTest, KeyByKeyMatchesFromScratch)
{
    const char* sentences[] = {"woaibeijingtiananmen", "jintiantianqibucuo", "xi'anshi", "zhongguorenmin"};
    SunpinyinWrapper typing;
    SunpinyinWrapper fresh;
    SunpinyinWrapper other;
    other.setZ2zh(true);
    other.updateFuzzConfig();
    for (const std::string sentence : sentences) {
        std::vector<std::string> typed;
        for (std::size_t n = 1; n <= sentence.size(); ++n)
            typed.push_back(typing.candidateWithBuffer(sentence.substr(0, n)));
        for (std::size_t n = sentence.size(); n >= 1; --n)  // backspacing
            EXPECT_EQ(typing.candidateWithBuffer(sentence.substr(0, n)), typed[n - 1]) << sentence.substr(0, n);
        for (std::size_t n = 1; n <= sentence.size(); ++n) {
            other.candidateWithBuffer("zongguo");
            fresh.candidateWithBuffer("q");
            EXPECT_EQ(fresh.candidateWithBuffer(sentence.substr(0, n)), typed[n - 1]) << sentence.substr(0, n);
        }
    }
}

TEST_F(SunpinyinWrapperTest, Syllables)
{
    struct Case {
        const char* buffer;
        std::vector<std::string> syllables;
    } cases[] = {
        {"xi'an", {"xi", "an"}},
        {"xian", {"xian"}},
        {"zhongguo", {"zhong", "guo"}},
        {"zhongguoren", {"zhong", "guo", "ren"}},
        {"nihaoa", {"ni", "hao", "a"}},
        // ü after l and n is spelt "ue", as the pinyin model spells it, whether
        // typed "ue" or "ve".
        {"lue", {"lue"}},
        {"nue", {"nue"}},
        {"lve", {"lue"}},
        {"nve", {"nue"}},
        {"celue", {"ce", "lue"}},
        {"nvelve", {"nue", "lue"}},
        {"lv", {"lv"}},
        {"jue", {"jue"}},
    };
    SunpinyinWrapper wrapper;
    for (const auto& c : cases)
        EXPECT_EQ(wrapper.pyStringFrom(c.buffer), c.syllables) << c.buffer;
}

// Keys that cut into syllables more than one way: with every cut weighed the
// sentence takes the likelier reading, one syllable split in two (xi'an) too
// where a word across the split makes the likelier sentence; an apostrophe
// fixes the cut; without it (double pinyin) the library's own cut stands.
TEST_F(SunpinyinWrapperTest, EveryCutLetsTheSentenceTakeTheLikelierReading)
{
    struct Case {
        const char* buffer;
        const char* everyCut;
        const char* ownCut;
    } cases[] = {
        {"fangan", "方案", "反感"},
        {"pingan", "平安", "拼干"},
        {"wanan", "晚安", "挖难"},
        {"lianai", "恋爱", "俩乃"},
        {"jianao", "煎熬", "家闹"},
        {"changan", "长安", "产干"},
        {"wanangeiwodahuidianhua", "晚安给我打回电话", "挖男给我打回电话"},
        {"zhegefanganbucuo", "这个方案不错", "这个反感不错"},
        {"fanganyijingdingle", "方案已经定了", "反感已经定了"},
        {"dangannaguolaile", "档案拿过来了", "胆敢拿过来了"},
        {"xianjiaotongdaxue", "西安交通大学", "先交通大学"},
        {"fan'gan", "反感", "反感"},
        {"xi'an", "西安", "西安"},
        {"xi'anjiaotongdaxue", "西安交通大学", "西安交通大学"},
        // A syllable stays whole where its own reading is likelier.
        {"xian", "先", "先"},
        {"xiangaosu", "先告诉", "先告诉"},
        {"xianzaijidianle", "现在几点了", "现在几点了"},
        {"tiananmen", "天安门", "天安门"},
        {"nihao", "你好", "你好"},
    };
    SunpinyinWrapper every;
    every.setEveryCut(true);
    every.updateFuzzConfig();
    SunpinyinWrapper own;
    for (const auto& c : cases) {
        EXPECT_EQ(every.candidateWithBuffer(c.buffer), c.everyCut) << c.buffer;
        EXPECT_EQ(own.candidateWithBuffer(c.buffer), c.ownCut) << c.buffer;
    }
    // The sentence of the keys as typed, only where a split made the likelier one.
    const struct {
        const char* buffer;
        const char* asTyped;
    } asTyped[] = {
        {"xianjiaotongdaxue", "先交通大学"}, {"xiangaosu", ""}, {"xi'anjiaotongdaxue", ""}, {"fangan", ""},
    };
    for (const auto& c : asTyped) {
        EXPECT_EQ(every.sentenceAsTyped(c.buffer), c.asTyped) << c.buffer;
        EXPECT_EQ(own.sentenceAsTyped(c.buffer), "") << c.buffer;
    }
}

// A syllable that ends in a vowel before a word that begins with a or e:
// the two letters read as one syllable unless the sentence splits it (ku'an
// of 仓库安装), as often as the keys need, in the readings too; where the
// syllable reads likelier whole, it stays whole; an apostrophe forces a split.
TEST_F(SunpinyinWrapperTest, ASyllableSplitsWhereTheSentenceReadsLikelier)
{
    using Reading = std::vector<std::string>;
    struct Case {
        const char* buffer;
        const char* sentence;  // null: not checked (a single syllable's page is not the sentence's)
        Reading reading;       // empty: not checked
    } cases[] = {
        {"cangkuanzhuang", "仓库安装", {"cang", "ku", "an", "zhuang"}},
        {"nianzhuang", "你安装", {"ni", "an", "zhuang"}},
        {"yunxuanzhuang", "允许安装", {"yun", "xu", "an", "zhuang"}},
        {"shijianzhuang", "实际安装", {"shi", "ji", "an", "zhuang"}},
        {"bubianzhuang", "不必安装", {"bu", "bi", "an", "zhuang"}},
        {"bixuewai", "必须额外", {"bi", "xu", "e", "wai"}},
        {"liechuanzhao", "列出按照", {"lie", "chu", "an", "zhao"}},
        {"dangankuanzhuang", "档案库安装", {"dang", "an", "ku", "an", "zhuang"}},
        {"woquxianjiaotongdaxue", "我去西安交通大学", {}},
        {"xianjiaotongdaxue", "西安交通大学", {"xi", "an", "jiao", "tong", "da", "xue"}},
        {"ni'anzhuang", "你安装", {"ni", "an", "zhuang"}},
        {"bi'xu'e'wai", "必须额外", {"bi", "xu", "e", "wai"}},
        // Whole where the whole syllable reads likelier.
        {"xian", "先", {"xian"}},
        {"jian", nullptr, {"jian"}},
        {"nian", nullptr, {"nian"}},
        {"xiangaosu", "先告诉", {"xian", "gao", "su"}},
        {"xianzaijidianle", "现在几点了", {}},
        {"tiananmen", "天安门", {"tian", "an", "men"}},
        {"tuerqia", "图尔恰", {}},
        {"fangan", "方案", {"fang", "an"}},
        {"jine", "金额", {"jin", "e"}},
    };
    SunpinyinWrapper wrapper;
    wrapper.setEveryCut(true);
    wrapper.updateFuzzConfig();
    SunpinyinWrapper own;  // double pinyin's: the library's own cut, nothing split
    for (const auto& c : cases) {
        if (c.sentence)
            EXPECT_EQ(wrapper.candidateWithBuffer(c.buffer), c.sentence) << c.buffer;
        if (!c.reading.empty())
            EXPECT_EQ(wrapper.pyStringFrom(c.buffer), c.reading) << c.buffer;
    }
    EXPECT_EQ(own.candidateWithBuffer("cangkuanzhuang"), "藏宽装");
    // Beside the sentence with a split, the one of the keys as typed.
    EXPECT_EQ(wrapper.sentenceAsTyped("cangkuanzhuang"), "藏宽装");
    EXPECT_EQ(wrapper.sentenceAsTyped("xiangaosu"), "");
}

// Typing on extends the one search: every key, every backspace and every
// edit in the middle answers what the same buffer answers from scratch (the
// sentence, the readings and the sentence as typed), for buffers that split
// syllables and cut two ways, and a long buffer of one syllable repeated,
// whose cuts shift with every key, is typed to the end.
TEST_F(SunpinyinWrapperTest, TypingOnAnswersWhatTheBufferAnswersFromScratch)
{
    std::string repeated;
    while (repeated.size() < 200)
        repeated += "na";
    const std::string sentences[] = {"dangankuanzhuangbixuewai",
                                     "woquxianjiaotongdaxueliechuanzhao",
                                     "fanganjinepinganlianaiwanan",
                                     "zhongguorenminzhongguorenminxianjiaotongdaxuebixuewai",
                                     "zhognguo'xi'anjiaotongdaxue",
                                     "quagnndeshujuzhognguohuagnhe",
                                     "nanananananananananana",
                                     "ananananananananan",
                                     "nenenenenenenenenene"};
    SunpinyinWrapper typing;
    typing.setEveryCut(true);
    typing.updateFuzzConfig();
    typing.setGn2ng(true);
    typing.updateAutoCorrection();
    auto fromScratch = [&](const std::string& buffer) {
        SunpinyinWrapper fresh;  // its searches start from nothing
        fresh.setEveryCut(true);
        fresh.updateFuzzConfig();
        fresh.setGn2ng(true);
        fresh.updateAutoCorrection();
        return answer(fresh, buffer);
    };
    for (const std::string& sentence : sentences) {
        for (std::size_t n = 1; n <= sentence.size(); ++n) {
            const std::string buffer = sentence.substr(0, n);
            const Answer typed = answer(typing, buffer);
            EXPECT_EQ(typed, fromScratch(buffer)) << buffer;
        }
        for (std::size_t n = sentence.size(); n-- > 1;) {  // backspacing
            const std::string buffer = sentence.substr(0, n);
            const Answer typed = answer(typing, buffer);
            EXPECT_EQ(typed, fromScratch(buffer)) << buffer;
        }
        // A key changed in the middle, then the rest typed again.
        std::string edited = sentence;
        edited[edited.size() / 2] = edited[edited.size() / 2] == 'a' ? 'e' : 'a';
        const Answer typed = answer(typing, edited);
        EXPECT_EQ(typed, fromScratch(edited)) << edited;
    }
    for (std::size_t n = 1; n <= repeated.size(); ++n)
        EXPECT_FALSE(typing.candidateWithBuffer(repeated.substr(0, n)).empty()) << n;
    EXPECT_EQ(typing.candidateWithBuffer(repeated), std::get<0>(fromScratch(repeated)));
}

// The sentence as typed of a long buffer whose best sentence first splits a
// syllable late: a key brings its search a bounded number of keys on, so it is
// missing for the first keys after the split, then there at every key whose
// best sentence splits, and the same as from scratch.
TEST_F(SunpinyinWrapperTest, TheSentenceAsTypedOfALongBufferComesAFewKeysAfterTheSplit)
{
    std::string buffer;
    while (buffer.size() < 3 * SunpinyinWrapper::kCatchUpKeys)
        buffer += "zhongguorenmin";
    const std::size_t tail = buffer.size();
    buffer += "xianjiaotongdaxuezhongguorenminzhongguorenmin";
    SunpinyinWrapper typing;
    typing.setEveryCut(true);
    typing.updateFuzzConfig();
    std::size_t splitAt = 0, missing = 0;
    for (std::size_t n = 1; n <= buffer.size(); ++n) {
        const std::string keys = buffer.substr(0, n);
        const bool splits = typing.candidateWithBuffer(keys).find("西安") != std::string::npos;
        const std::string asTyped = typing.sentenceAsTyped(keys);
        if (!splits) {
            EXPECT_EQ(asTyped, "") << keys;
            continue;
        }
        if (!splitAt)
            splitAt = n;
        EXPECT_EQ(asTyped.find("西安"), std::string::npos) << asTyped;
        if (asTyped.empty()) {
            ++missing;
            EXPECT_LE(n - splitAt, splitAt / (SunpinyinWrapper::kCatchUpKeys - 1) + 1) << keys;
        }
    }
    ASSERT_GT(splitAt, tail);
    EXPECT_GT(missing, 0u) << "a key caught up on every key before it";
    SunpinyinWrapper fresh;  // its searches start from nothing
    fresh.setEveryCut(true);
    fresh.updateFuzzConfig();
    std::string settled, fromScratch;
    for (std::size_t call = 0; call <= buffer.size() / SunpinyinWrapper::kCatchUpKeys; ++call) {
        settled = typing.sentenceAsTyped(buffer);
        fromScratch = fresh.sentenceAsTyped(buffer);
    }
    EXPECT_NE(settled, "");
    EXPECT_EQ(typing.sentenceAsTyped(buffer), settled);
    EXPECT_EQ(settled, fromScratch);
}

// The readings of a buffer: the best sentence's cut first, then the others,
// one syllable split in two among them; an apostrophe leaves one.
TEST_F(SunpinyinWrapperTest, ReadingsLikeliestFirst)
{
    using Reading = std::vector<std::string>;
    struct Case {
        const char* buffer;
        std::vector<Reading> first;  // the readings that lead, in order
        std::vector<Reading> among;  // further readings offered
        std::size_t most;            // 0: any number
    } cases[] = {
        {"fangan", {{"fang", "an"}, {"fan", "gan"}}, {}, 0},
        {"pingan", {{"ping", "an"}, {"pin", "gan"}}, {}, 0},
        {"jine", {{"jin", "e"}, {"ji", "ne"}}, {}, 0},
        {"xian", {{"xian"}}, {{"xi", "an"}}, 0},
        {"lianai", {{"lian", "ai"}, {"lia", "nai"}}, {{"li", "an", "ai"}}, 0},
        {"xianjiaotongdaxue", {{"xi", "an", "jiao", "tong", "da", "xue"}, {"xian", "jiao", "tong", "da", "xue"}}, {}, 0},
        {"xiangaosu", {{"xian", "gao", "su"}}, {}, 0},
        {"woxianzaixian'an", {{"wo", "xian", "zai", "xian", "an"}}, {}, 0},
        {"fang'an", {{"fang", "an"}}, {}, 1},
        {"fan'gan", {{"fan", "gan"}}, {}, 1},
        {"xi'an", {{"xi", "an"}}, {}, 1},
        {"zhongguo", {{"zhong", "guo"}}, {}, 0},
    };
    SunpinyinWrapper wrapper;
    wrapper.setEveryCut(true);
    wrapper.updateFuzzConfig();
    for (const auto& c : cases) {
        const auto readings = wrapper.readingsOf(c.buffer, 8);
        ASSERT_GE(readings.size(), c.first.size()) << c.buffer;
        EXPECT_EQ(std::vector<Reading>(readings.begin(), readings.begin() + c.first.size()), c.first) << c.buffer;
        for (const auto& r : c.among)
            EXPECT_NE(std::find(readings.begin(), readings.end(), r), readings.end()) << c.buffer;
        if (c.most)
            EXPECT_EQ(readings.size(), c.most) << c.buffer;
        EXPECT_EQ(wrapper.pyStringFrom(c.buffer), c.first.front()) << c.buffer;
        EXPECT_EQ(wrapper.readingsOf(c.buffer, 1).size(), 1u) << c.buffer;
    }
}

// A correction is tried on a stretch of keys before the rest is cut: the
// typed form that reads another way first still gives the corrected word.
TEST_F(SunpinyinWrapperTest, CorrectionsComeBeforeTheRestIsCut)
{
    struct Case {
        const char* name;
        Setter setter;
        const char* buffer;
        const char* sentence;
        std::vector<std::string> syllables;
    } cases[] = {
        {"Gn2ng", &SunpinyinWrapper::setGn2ng, "zhognguo", "中国", {"zhong", "guo"}},
        {"Gn2ng", &SunpinyinWrapper::setGn2ng, "zhogn", "中", {"zhong"}},
        {"Uen2un", &SunpinyinWrapper::setUen2un, "luen", "论", {"lun"}},
        {"Uen2un", &SunpinyinWrapper::setUen2un, "luenwen", "论文", {"lun", "wen"}},
        {"Mg2ng", &SunpinyinWrapper::setMg2ng, "zhomgguo", "中国", {"zhong", "guo"}},
        {"Uei2ui", &SunpinyinWrapper::setUei2ui, "guei", "贵", {"gui"}},
        {"Iou2iu", &SunpinyinWrapper::setIou2iu, "liou", "六", {"liu"}},
    };
    for (const auto& c : cases) {
        SunpinyinWrapper wrapper;
        wrapper.setEveryCut(true);
        wrapper.updateFuzzConfig();
        (wrapper.*c.setter)(true);
        wrapper.updateAutoCorrection();
        EXPECT_EQ(wrapper.candidateWithBuffer(c.buffer), c.sentence) << c.name << " " << c.buffer;
        EXPECT_EQ(wrapper.pyStringFrom(c.buffer), c.syllables) << c.name << " " << c.buffer;
    }
}

// With every cut weighed, a session extended key by key (and backspaced)
// gives what the same buffer gives from scratch.
TEST_F(SunpinyinWrapperTest, EveryCutKeyByKeyMatchesFromScratch)
{
    const char* sentences[] = {"wanangeiwodahuidianhua", "zhegefanganbucuo", "pinganjiuhao", "lianaiguanxi",
                               "xianjiaotongdaxue", "woquxianzaixianjiaotongdaxue"};
    SunpinyinWrapper typing;
    typing.setEveryCut(true);
    typing.updateFuzzConfig();
    for (const std::string sentence : sentences) {
        std::vector<std::string> typed;
        for (std::size_t n = 1; n <= sentence.size(); ++n)
            typed.push_back(typing.candidateWithBuffer(sentence.substr(0, n)));
        for (std::size_t n = sentence.size(); n >= 1; --n)
            EXPECT_EQ(typing.candidateWithBuffer(sentence.substr(0, n)), typed[n - 1]) << sentence.substr(0, n);
        for (std::size_t n = 1; n <= sentence.size(); ++n) {
            SunpinyinWrapper fresh;  // its searches start from nothing
            fresh.setEveryCut(true);
            fresh.updateFuzzConfig();
            EXPECT_EQ(fresh.candidateWithBuffer(sentence.substr(0, n)), typed[n - 1]) << sentence.substr(0, n);
        }
    }
}

// Buffers the engine is never given: nothing comes back, and nothing crashes.
TEST_F(SunpinyinWrapperTest, RefusedBuffers)
{
    std::string tooLong;
    while (tooLong.size() < 600)
        tooLong += "zhongguo";
    tooLong.resize(600);
    const std::string cases[] = {
        "", "'", "''", "NiHao", "ni hao", "ni1hao", "你好", tooLong,
        std::string(SunpinyinWrapper::kMaxKeys + 1, 'a'), std::string(512, 'a'),
    };
    SunpinyinWrapper wrapper;
    for (const auto& buffer : cases) {
        EXPECT_EQ(wrapper.candidateWithBuffer(buffer), "") << buffer.size() << " keys: " << buffer.substr(0, 12);
        EXPECT_TRUE(wrapper.pyStringFrom(buffer).empty()) << buffer.size() << " keys: " << buffer.substr(0, 12);
    }
    // The engine still answers afterwards.
    EXPECT_EQ(wrapper.candidateWithBuffer("nihao"), "你好");
}

TEST_F(SunpinyinWrapperTest, LongestAcceptedBuffer)
{
    std::string buffer;
    while (buffer.size() < SunpinyinWrapper::kMaxKeys)
        buffer += "zhongguo";
    buffer.resize(SunpinyinWrapper::kMaxKeys);
    SunpinyinWrapper wrapper;
    EXPECT_FALSE(wrapper.candidateWithBuffer(buffer).empty());
    EXPECT_FALSE(wrapper.pyStringFrom(buffer).empty());
}

TEST_F(SunpinyinWrapperTest, EachFuzzyPairChangesItsSentence)
{
    struct Case {
        const char* name;
        Setter setter;
        const char* buffer;
        const char* without;
        const char* with;
    } cases[] = {
        {"An2ang", &SunpinyinWrapper::setAn2ang, "langjing", "狼经", "蓝鲸"},
        {"In2ing", &SunpinyinWrapper::setIn2ing, "xingqing", "性情", "心情"},
        {"En2eng", &SunpinyinWrapper::setEn2eng, "zhenmen", "真门", "正门"},
        {"C2ch", &SunpinyinWrapper::setC2ch, "cifan", "此番", "吃饭"},
        {"Z2zh", &SunpinyinWrapper::setZ2zh, "zongguo", "宗国", "中国"},
        {"S2sh", &SunpinyinWrapper::setS2sh, "sanghai", "桑海", "上海"},
        {"F2h", &SunpinyinWrapper::setF2h, "huzhou", "湖州", "福州"},
        {"R2l", &SunpinyinWrapper::setR2l, "luxue", "路学", "入学"},
        {"L2n", &SunpinyinWrapper::setL2n, "lanhai", "蓝海", "男孩"},
    };
    for (const auto& c : cases) {
        SunpinyinWrapper wrapper;
        (wrapper.*c.setter)(true);
        EXPECT_EQ(wrapper.candidateWithBuffer(c.buffer), c.without) << c.name << ": stored, not yet committed";
        wrapper.updateAutoCorrection();
        EXPECT_EQ(wrapper.candidateWithBuffer(c.buffer), c.without) << c.name << ": the other commit";
        wrapper.updateFuzzConfig();
        EXPECT_EQ(wrapper.candidateWithBuffer(c.buffer), c.with) << c.name;
        (wrapper.*c.setter)(false);
        wrapper.updateFuzzConfig();
        EXPECT_EQ(wrapper.candidateWithBuffer(c.buffer), c.without) << c.name << ": turned off again";
    }
}

// With every cut weighed and a fuzzy pair on, a syllable that also splits
// into the start of a word keeps its split (你安装 of "nianzhuang" with l-n,
// not 连庄 through the partner "lian"); the word the fuzzy partner makes comes
// as the sentence as typed. Elsewhere the pair works as before (男孩). Typed
// key by key and backspaced, every answer is the one from scratch.
TEST_F(SunpinyinWrapperTest, AFuzzyPartnerDoesNotOutweighASplit)
{
    struct Case {
        const char* name;
        Setter setter;
        const char* buffer;
        const char* sentence;
        const char* asTyped;
    } cases[] = {
        {"L2n", &SunpinyinWrapper::setL2n, "nianzhuang", "你安装", "连庄"},
        {"L2n", &SunpinyinWrapper::setL2n, "woyaonianzhuang", "我要你安装", "我要连庄"},
        {"L2n", &SunpinyinWrapper::setL2n, "lanhai", "男孩", ""},
        {"Z2zh", &SunpinyinWrapper::setZ2zh, "cangkuanzhuang", "仓库安装", "藏宽装"},
        {"An2ang", &SunpinyinWrapper::setAn2ang, "bixuewai", "必须额外", "鼻血外"},
    };
    for (const auto& c : cases) {
        auto setUp = [&](SunpinyinWrapper& w) {
            w.setEveryCut(true);
            (w.*c.setter)(true);
            w.updateFuzzConfig();
        };
        auto fromScratch = [&](const std::string& buffer) {
            SunpinyinWrapper fresh;  // its searches start from nothing
            setUp(fresh);
            return answer(fresh, buffer);
        };
        SunpinyinWrapper typing;
        setUp(typing);
        const std::string buffer = c.buffer;
        EXPECT_EQ(typing.candidateWithBuffer(buffer), c.sentence) << c.name << " " << buffer;
        EXPECT_EQ(std::get<2>(answer(typing, buffer)), c.asTyped) << c.name << " " << buffer;
        for (std::size_t n = 1; n <= buffer.size(); ++n) {
            const auto scratch = fromScratch(buffer.substr(0, n));
            EXPECT_EQ(answer(typing, buffer.substr(0, n)), scratch) << c.name << " " << buffer.substr(0, n);
        }
        for (std::size_t n = buffer.size(); n-- > 1;) {
            const auto scratch = fromScratch(buffer.substr(0, n));
            EXPECT_EQ(answer(typing, buffer.substr(0, n)), scratch) << c.name << " " << buffer.substr(0, n);
        }
    }
}

TEST_F(SunpinyinWrapperTest, LAndNWinOverRAndL)
{
    SunpinyinWrapper wrapper;
    wrapper.setR2l(true);
    wrapper.setL2n(true);
    wrapper.updateFuzzConfig();
    // "l" reads as "n" ("lvren" 女人), not as "r" ("luxue" stays 路学, 入学 with r-l alone).
    EXPECT_EQ(wrapper.candidateWithBuffer("lvren"), "女人");
    EXPECT_EQ(wrapper.candidateWithBuffer("luxue"), "路学");
}

TEST_F(SunpinyinWrapperTest, EachCorrectionPairChangesItsResult)
{
    struct Case {
        const char* name;
        Setter setter;
        const char* buffer;
        const char* without;
        const char* with;
        std::vector<std::string> syllablesWith;
    } cases[] = {
        {"Mg2ng", &SunpinyinWrapper::setMg2ng, "zhomgguo", "中哦蒙古国", "中国", {"zhong", "guo"}},
        {"Gn2ng", &SunpinyinWrapper::setGn2ng, "zhogn", "中哦功能", "中", {"zhong"}},
        {"Uei2ui", &SunpinyinWrapper::setUei2ui, "guei", "古诶", "贵", {"gui"}},
        {"Uen2un", &SunpinyinWrapper::setUen2un, "tuen", "图恩", "吞", {"tun"}},
        {"Iou2iu", &SunpinyinWrapper::setIou2iu, "liou", "力偶", "六", {"liu"}},
    };
    for (const auto& c : cases) {
        SunpinyinWrapper wrapper;
        (wrapper.*c.setter)(true);
        wrapper.updateFuzzConfig();
        EXPECT_EQ(wrapper.candidateWithBuffer(c.buffer), c.without) << c.name << ": the other commit";
        wrapper.updateAutoCorrection();
        EXPECT_EQ(wrapper.candidateWithBuffer(c.buffer), c.with) << c.name;
        EXPECT_EQ(wrapper.pyStringFrom(c.buffer), c.syllablesWith) << c.name;
    }
}

// Two wrappers asked in turn at every key, as the double-pinyin strategy asks
// the sentence of its reading and its full spelling after "z" the readings and
// the sentence of the spelling, under every fuzzy setting: each wrapper's
// search goes on from its own last keys, whatever the other asked in between,
// so that a key is searched once by each search (typing on, backspacing and
// typing again), and every answer is the one a new wrapper gives. A wrapper
// that weighs only the library's cut keeps two searches: its readings weigh
// every cut.
TEST_F(SunpinyinWrapperTest, WrappersAskedInTurnEachSearchOnlyTheirNewKeys)
{
    struct Options {
        bool everyCut = false;
        std::vector<Setter> on;
    };
    const std::vector<Setter> everyFuzzy = {&SunpinyinWrapper::setAn2ang, &SunpinyinWrapper::setIn2ing,
                                            &SunpinyinWrapper::setEn2eng, &SunpinyinWrapper::setC2ch,
                                            &SunpinyinWrapper::setZ2zh,   &SunpinyinWrapper::setS2sh,
                                            &SunpinyinWrapper::setF2h,    &SunpinyinWrapper::setR2l,
                                            &SunpinyinWrapper::setL2n};
    struct Case {
        const char* name;
        Options sentence;  // asked for the sentence of `sentenceLine`
        Options spelling;  // asked for the readings, then the sentence, of `spellingLine`
        std::size_t spellingSearches;
    } cases[] = {
        {"double pinyin and its full spelling", {}, {true, {}}, 1},
        {"with l=n", {false, {&SunpinyinWrapper::setL2n}}, {true, {&SunpinyinWrapper::setL2n}}, 1},
        {"with every fuzzy pair", {false, everyFuzzy}, {true, everyFuzzy}, 1},
        {"full spelling with corrections", {}, {true, {&SunpinyinWrapper::setGn2ng, &SunpinyinWrapper::setIou2iu}}, 1},
        {"readings beside a sentence of the library's cut", {true, {}}, {false, {&SunpinyinWrapper::setL2n}}, 2},
    };
    auto setUp = [](SunpinyinWrapper& w, const Options& o) {
        w.setEveryCut(o.everyCut);
        for (Setter s : o.on)
            (w.*s)(true);
        w.updateFuzzConfig();
        w.updateAutoCorrection();
    };
    // Typed on, backspaced, typed on another way, with a cut.
    std::vector<std::string> sentenceBuffers, spellingBuffers;
    auto typing = [](std::vector<std::string>& out, const std::string& line, std::size_t from = 1) {
        for (std::size_t n = from; n <= line.size(); ++n)
            out.push_back(line.substr(0, n));
    };
    typing(sentenceBuffers, "zen'zhun'ga'nan'jin'e");
    typing(spellingBuffers, "fanganjine");
    typing(sentenceBuffers, "womenyiqiquchifanba");
    typing(spellingBuffers, "xianjiaotongdaxue");
    for (std::size_t n = 16; n > 11; --n) {
        sentenceBuffers.push_back(sentenceBuffers.back().substr(0, n));
        spellingBuffers.push_back(spellingBuffers.back().substr(0, n));
    }
    typing(sentenceBuffers, "womenyiqiqufandian", 12);
    typing(spellingBuffers, "xianjiaotongxi'anzhan", 12);
    // The shorter run stays at its last buffer while the other goes on.
    const std::size_t steps = std::max(sentenceBuffers.size(), spellingBuffers.size());
    sentenceBuffers.resize(steps, sentenceBuffers.back());
    spellingBuffers.resize(steps, spellingBuffers.back());

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SunpinyinWrapper sentence, spelling;
        setUp(sentence, c.sentence);
        setUp(spelling, c.spelling);
        std::size_t searched = 0;
        for (std::size_t i = 0; i < steps; ++i) {
            const std::size_t before = SunpinyinWrapper::keysSearched();
            const std::string sentenceGot = sentence.candidateWithBuffer(sentenceBuffers[i]);
            const auto readingsGot = spelling.readingsOf(spellingBuffers[i], 3);
            const std::string spellingGot = spelling.candidateWithBuffer(spellingBuffers[i]);
            searched += SunpinyinWrapper::keysSearched() - before;

            SunpinyinWrapper freshSentence, freshSpelling;  // their searches start from nothing
            setUp(freshSentence, c.sentence);
            setUp(freshSpelling, c.spelling);
            EXPECT_EQ(sentenceGot, freshSentence.candidateWithBuffer(sentenceBuffers[i])) << sentenceBuffers[i];
            EXPECT_EQ(readingsGot, freshSpelling.readingsOf(spellingBuffers[i], 3)) << spellingBuffers[i];
            EXPECT_EQ(spellingGot, freshSpelling.candidateWithBuffer(spellingBuffers[i])) << spellingBuffers[i];
        }
        EXPECT_EQ(searched, keysPushedFor(sentenceBuffers) + c.spellingSearches * keysPushedFor(spellingBuffers));
    }
}

// The library holds one set of options per process; each wrapper still gets its own.
TEST_F(SunpinyinWrapperTest, WrappersKeepTheirOwnOptions)
{
    SunpinyinWrapper plain;
    SunpinyinWrapper fuzzy;
    fuzzy.setZ2zh(true);
    fuzzy.updateFuzzConfig();
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(plain.candidateWithBuffer("zongguo"), "宗国");
        EXPECT_EQ(fuzzy.candidateWithBuffer("zongguo"), "中国");
    }
}

TEST_F(SunpinyinWrapperTest, FourThreadsGiveTheSingleThreadAnswers)
{
    const std::vector<std::string> buffers = {
        "nihao", "zhongguoren", "xi'an", "zongguo", "jintiantianqibucuo", "lihao", "woaibeijingtiananmen", "liou",
    };
    SunpinyinWrapper shared;
    SunpinyinWrapper fuzzy;
    fuzzy.setZ2zh(true);
    fuzzy.setL2n(true);
    fuzzy.updateFuzzConfig();
    fuzzy.setIou2iu(true);
    fuzzy.updateAutoCorrection();

    struct Expected {
        std::string plainSentence, fuzzySentence;
        std::vector<std::string> syllables;
    };
    std::vector<Expected> expected;
    for (const auto& b : buffers)
        expected.push_back({shared.candidateWithBuffer(b), fuzzy.candidateWithBuffer(b), shared.pyStringFrom(b)});
    ASSERT_NE(expected[3].plainSentence, expected[3].fuzzySentence);

    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 10; ++round) {
                for (std::size_t i = 0; i < buffers.size(); ++i) {
                    const std::size_t k = (i + t) % buffers.size();
                    if (shared.candidateWithBuffer(buffers[k]) != expected[k].plainSentence)
                        ++mismatches[t];
                    if (fuzzy.candidateWithBuffer(buffers[k]) != expected[k].fuzzySentence)
                        ++mismatches[t];
                    if (shared.pyStringFrom(buffers[k]) != expected[k].syllables)
                        ++mismatches[t];
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST_F(SunpinyinWrapperTest, UserDataStaysInThePerUserFolder)
{
    const std::filesystem::path dir = SunpinyinWrapper::userDataDirectory();
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(dataHome, nullptr);
    EXPECT_EQ(dir, std::filesystem::path(dataHome) / "TaviroMac" / "sunpinyin");
    EXPECT_TRUE(std::filesystem::is_directory(dir));
}

} // namespace
