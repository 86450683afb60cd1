#include "Platform/SunPinyin/LatticeSegments.h"
#include "Platform/SunPinyin/LibraryInternals.h"
#include "Platform/SunPinyin/SunpinyinWrapper.h"

#include <gtest/gtest.h>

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

} // namespace
