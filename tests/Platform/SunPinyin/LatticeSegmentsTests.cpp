#include "Platform/SunPinyin/AllCutsSegmentor.h"
#include "Platform/SunPinyin/LatticeSegments.h"
#include "Platform/SunPinyin/LibraryInternals.h"
#include "Platform/SunPinyin/SunpinyinWrapper.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using plat::Segment;
using plat::Segments;
using plat::SegmentsChange;
using plat::SyllableGraph;

unsigned syllable(const char* text)
{
    return CPinyinData::encodeSyllable(text);
}

Segment seg(unsigned start, unsigned len, const char* text, std::vector<unsigned> fuzzy = {})
{
    Segment s(syllable(text), start, len);
    s.m_fuzzy_syllables = std::move(fuzzy);
    return s;
}

std::string shown(const Segments& segments)
{
    std::string text;
    for (const auto& s : segments) {
        text += std::to_string(s.m_start) + "+" + std::to_string(s.m_len);
        const unsigned syl = plat::syllableIn(s);
        const char* spelt = syl ? CPinyinData::decodeSyllable(syl) : nullptr;
        text += std::string(":") + (spelt ? spelt : "?") + (plat::isSplitPart(s) ? "(split) " : " ");
    }
    return text;
}

bool same(const Segments& a, const Segments& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), plat::sameSegment);
}

// Where a run of segments first differs from the last one: a segment changed
// in any of its parts, one more or one fewer at the end, none at all.
TEST(SegmentsChange, TellsTheStartOfTheFirstSegmentThatDiffers)
{
    const Segments fangan = {seg(0, 4, "fang"), seg(4, 2, "an")};
    struct Case {
        const char* what;
        Segments before, after;
        std::size_t from;
    } cases[] = {
        {"the same", fangan, fangan, SyllableGraph::npos},
        {"none before", {}, fangan, 0},
        {"none after", fangan, {}, 0},
        {"one more", fangan, {seg(0, 4, "fang"), seg(4, 2, "an"), seg(6, 1, "a")}, 6},
        {"one fewer", fangan, {seg(0, 4, "fang")}, 4},
        {"another cut", fangan, {seg(0, 3, "fan"), seg(3, 3, "gan")}, 0},
        {"another syllable", fangan, {seg(0, 4, "fang"), seg(4, 2, "en")}, 4},
        {"a fuzzy partner more", fangan, {seg(0, 4, "fang"), seg(4, 2, "an", {syllable("ang")})}, 4},
        {"a longer last segment", fangan, {seg(0, 4, "fang"), seg(4, 3, "ang")}, 4},
    };
    for (const auto& c : cases) {
        SegmentsChange change;
        change.update(c.before);
        EXPECT_EQ(change.update(c.after), c.from) << c.what;
        EXPECT_EQ(change.update(c.after), SyllableGraph::npos) << c.what << ", again";
    }
    SegmentsChange change;
    change.update(fangan);
    change.clear();
    EXPECT_EQ(change.update(fangan), 0u);
}

class LatticeSegmentsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!plat::SunpinyinWrapper::isAvailable())
            GTEST_SKIP() << "SunPinyin model data is not installed";
        // The scheme's fuzzy pairs and corrections are the process's: a query
        // of a wrapper with every option off turns them off.
        plat::SunpinyinWrapper plain;
        plain.candidateWithBuffer("a");
        with.lexicon = plat::loadedLexicon(ASimplifiedChinesePolicy::instance());
        ASSERT_TRUE(with.lexicon);
    }
    plat::SegmentSources with;
};

// A syllable that ends in a vowel before a or e also goes in split, its
// second part marked, where the parts begin a word (xi'an, ku'an of 仓库安装);
// with splits off neither the part nor the same keys as a whole syllable go in.
TEST_F(LatticeSegmentsTest, ASplitPartIsMarkedAndGoesInOnlyWithSplits)
{
    struct Case {
        const char* keys;
        bool splits;
        const char* segments;
    } cases[] = {
        {"xian", true, "0+2:xi 0+3:xia 0+4:xian 2+2:an(split) "},
        {"xian", false, "0+2:xi 0+3:xia 0+4:xian "},
        {"cangkuan", true, "0+2:ca 0+3:can 0+4:cang 4+2:ku 4+3:kua 4+4:kuan 6+2:an(split) "},
        {"fangan", true, "0+2:fa 0+3:fan 0+4:fang 3+2:ga 3+3:gan 4+1:a 4+2:an "},
    };
    for (const auto& c : cases) {
        SyllableGraph graph;
        graph.update(c.keys, {}, {});
        EXPECT_EQ(shown(plat::latticeSegmentsFrom(graph, {}, 0, c.splits, with)), c.segments) << c.keys;
    }
}

// The segments made from a key on are those made from the first key that
// start there: a rebuild from the first changed key loses and adds nothing.
TEST_F(LatticeSegmentsTest, SegmentsMadeFromAKeyOnAreThoseFromTheFirstKey)
{
    for (const char* keys : {"xianjiaotongdaxue", "cangkuanzhuangbixuewai", "nianzhuangfanganpingan", "anananana"}) {
        SyllableGraph graph;
        graph.update(keys, {}, {});
        for (bool splits : {true, false}) {
            const Segments all = plat::latticeSegmentsFrom(graph, {}, 0, splits, with);
            const Segments every = plat::readingSegmentsFrom(graph, {}, 0, with);
            for (std::size_t from = 0; from <= graph.size(); ++from) {
                Segments lattice, readings;
                for (const auto& s : all)
                    if (s.m_start >= from)
                        lattice.push_back(s);
                for (const auto& s : every)
                    if (s.m_start >= from)
                        readings.push_back(s);
                EXPECT_EQ(shown(plat::latticeSegmentsFrom(graph, {}, from, splits, with)), shown(lattice))
                    << keys << " from " << from << (splits ? " with splits" : "");
                EXPECT_EQ(shown(plat::readingSegmentsFrom(graph, {}, from, with)), shown(readings))
                    << keys << " from " << from;
            }
        }
    }
}

// A segmentor over the library's own, brought to its keys by keys pushed and
// popped one by one.
struct Typed {
    std::unique_ptr<IPySegmentor> own{AQuanpinSchemePolicy::instance().createPySegmentor()};
    plat::AllCutsSegmentor segmentor{own.get()};

    explicit Typed(bool splits)
    {
        segmentor.setEveryCut(true);
        segmentor.setSplits(splits);
    }
    std::string keys() const
    {
        const auto& input = own->getInputBuffer();
        return std::string(input.begin(), input.end());
    }
    // Types `keys` on an empty segmentor: all but the last go to the library's
    // segmentor alone, the last one makes every segment from scratch.
    void typeAnew(const std::string& keys)
    {
        for (std::size_t i = 0; i + 1 < keys.size(); ++i)
            own->push(static_cast<unsigned char>(keys[i]));
        if (!keys.empty())
            segmentor.push(static_cast<unsigned char>(keys.back()));
    }
};

// Typing on, and Backspace, leave the segments the keys make from scratch,
// and a change touches no frame before the one it reports: the segments that
// end up to updatedFrom() are those from before the key.
TEST_F(LatticeSegmentsTest, TypingOnLeavesTheSegmentsOfTheKeysFromScratch)
{
    // Keys to push, then how many to pop.
    const std::vector<std::pair<std::string, std::size_t>> steps = {
        {"xianjiaotongdaxue", 5}, {"fanganpingan", 9}, {"cangkuanzhuangbixuewai", 20},
        {"nananananananananana", 3}, {"'ziji'an", 4}, {"zhshchngmgxgnhm", 6}, {"ngnagnenrrer", 12},
        {"qingnibixuewaijiancharuanjianbao", 0},
    };
    for (bool splits : {true, false}) {
        Typed typing(splits);
        auto check = [&](const Segments& before, const char* what) {
            Typed fresh(splits);
            fresh.typeAnew(typing.keys());
            const std::string at = typing.keys() + " after " + what + (splits ? ", with splits" : "");
            EXPECT_TRUE(same(typing.segmentor.getSegments(), fresh.segmentor.getSegments()))
                << at << "\n" << shown(typing.segmentor.getSegments()) << "\n" << shown(fresh.segmentor.getSegments());
            EXPECT_TRUE(same(typing.segmentor.everyCut(), fresh.segmentor.everyCut())) << at;
            const unsigned upTo = typing.segmentor.updatedFrom();
            Segments kept, keptBefore;
            for (const auto& s : typing.segmentor.getSegments())
                if (s.m_start + s.m_len <= upTo)
                    kept.push_back(s);
            for (const auto& s : before)
                if (s.m_start + s.m_len <= upTo)
                    keptBefore.push_back(s);
            EXPECT_TRUE(same(kept, keptBefore)) << at << ": up to " << upTo;
        };
        for (const auto& [keys, pops] : steps) {
            for (char key : keys) {
                const Segments before = typing.segmentor.getSegments();
                typing.segmentor.push(static_cast<unsigned char>(key));
                check(before, "a key");
            }
            for (std::size_t i = 0; i < pops; ++i) {
                const Segments before = typing.segmentor.getSegments();
                typing.segmentor.pop();
                check(before, "Backspace");
            }
        }
    }
}

// Random typing, Backspace and corrections, checked against the keys from
// scratch after every step: a key changes segments well before it (a split
// part that begins a word with a syllable typed later, a place a cut reaches,
// the library's own cut), and the rebuild must go back as far.
TEST_F(LatticeSegmentsTest, RandomTypingLeavesTheSegmentsOfTheKeysFromScratch)
{
    const char* pieces[] = {"xian", "zhuang", "kuan", "an", "e", "a", "n", "g", "jie", "ang", "shou", "ren", "er",
                            "gn", "zhogn", "uen", "'", "zh", "ng", "nan", "fang", "ping", "li", "ao", "ou", "cang",
                            "nanana", "ananan", "gangan", "i", "u", "v", "zhshch", "mg", "iou", "hm"};
    const SyllableGraph::Corrections corrections = {{"gn", "ng"}, {"mg", "ng"}, {"uen", "un"}, {"iou", "iu"}};
    std::mt19937 random(7);
    for (int round = 0; round < 40; ++round) {
        const bool splits = round % 2 == 0, correcting = round % 4 < 2;
        auto make = [&](Typed& t) {
            if (correcting)
                t.segmentor.setCorrections(corrections);
        };
        Typed typing(splits);
        make(typing);
        for (int step = 0; step < 200; ++step) {
            const std::string before = typing.keys();
            if (random() % 3 == 0 && !before.empty()) {
                for (auto pops = 1 + random() % 4; pops-- > 0 && !typing.keys().empty();)
                    typing.segmentor.pop();
            } else if (before.size() < 60) {
                for (char key : std::string(pieces[random() % std::size(pieces)]))
                    typing.segmentor.push(static_cast<unsigned char>(key));
            }
            Typed fresh(splits);
            make(fresh);
            const std::string keys = typing.keys();
            fresh.typeAnew(keys);
            ASSERT_TRUE(same(typing.segmentor.getSegments(), fresh.segmentor.getSegments()))
                << keys << " after " << before << "\n" << shown(typing.segmentor.getSegments()) << "\n"
                << shown(fresh.segmentor.getSegments());
            ASSERT_TRUE(same(typing.segmentor.everyCut(), fresh.segmentor.everyCut())) << keys << " after " << before;
        }
    }
}

} // namespace
