#include "Platform/SunPinyin/SyllableGraph.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using plat::SyllableGraph;

// The lengths of the whole syllables that start at a key.
std::vector<unsigned> lengthsAt(const SyllableGraph& graph, std::size_t at)
{
    std::vector<unsigned> lengths;
    for (const auto& w : graph.wholesAt(at))
        lengths.push_back(w.len);
    return lengths;
}

std::string places(const SyllableGraph& graph, bool (SyllableGraph::*which)(std::size_t) const)
{
    std::string marks;
    for (std::size_t p = 0; p <= graph.size(); ++p)
        marks += (graph.*which)(p) ? '1' : '.';
    return marks;
}

// The stretches that spell a syllable, the places a cut reaches and those
// from which a cut leads on to the last key, for keys that cut more than one
// way, keys the library cuts alone, and a correction that is on.
TEST(SyllableGraph, WholesReachAndLeads)
{
    struct Case {
        const char* keys;
        SyllableGraph::Corrections corrections;
        std::size_t at;
        std::vector<unsigned> lengths;
        const char* reached;
        const char* leads;
    } cases[] = {
        // fa, fan, fang from the first key; ga, gan and a, an later on; no
        // syllable starts at the n.
        {"fangan", {}, 0, {2, 3, 4}, "1.11111", "1..11.1"},
        {"fangan", {}, 3, {2, 3}, "1.11111", "1..11.1"},
        {"fangan", {}, 2, {}, "1.11111", "1..11.1"},
        {"xian", {}, 0, {2, 3, 4}, "1.111", "1.1.1"},
        // "zhogn" spells a syllable only with gn for ng.
        {"zhogn", {}, 0, {}, "1.....", ".....1"},
        {"zhogn", {{"gn", "ng"}}, 0, {5}, "1....1", "1....1"},
    };
    for (const auto& c : cases) {
        SyllableGraph graph;
        graph.update(c.keys, {}, c.corrections);
        EXPECT_EQ(lengthsAt(graph, c.at), c.lengths) << c.keys << " at " << c.at;
        EXPECT_EQ(places(graph, &SyllableGraph::reached), c.reached) << c.keys;
        EXPECT_EQ(places(graph, &SyllableGraph::leads), c.leads) << c.keys;
    }
    EXPECT_EQ(SyllableGraph::syllableOf("zhogn", {{"gn", "ng"}}), SyllableGraph::syllableOf("zhong", {}));
    EXPECT_EQ(SyllableGraph::syllableOf("ng", {}), 0u);
}

// The library's own segments count as cuts too: a stretch no syllable spells
// ("zh" cut alone) still reaches and leads on.
TEST(SyllableGraph, TheLibrarysOwnCutCounts)
{
    SyllableGraph graph;
    graph.update("zhx", {{0, 2}, {2, 1}}, {});
    EXPECT_EQ(places(graph, &SyllableGraph::reached), "1.11");
    EXPECT_EQ(places(graph, &SyllableGraph::leads), "1.11");
}

// An update tells where the new graph first differs from the old one: the
// first changed key, and the first place reached or leading on differently;
// the graph after any path of updates is the graph made from scratch.
TEST(SyllableGraph, AnUpdateTellsWhereTheGraphChanged)
{
    SyllableGraph graph;
    auto change = graph.update("fanga", {}, {});
    EXPECT_EQ(change.key, 0u);
    change = graph.update("fangan", {}, {});
    EXPECT_EQ(change.key, 5u);
    EXPECT_EQ(change.reach, 6u);  // one more place
    EXPECT_EQ(change.lead, 5u);   // the place before the n no longer leads on
    change = graph.update("fangan", {}, {});
    EXPECT_EQ(change.key, SyllableGraph::npos);
    EXPECT_EQ(change.reach, SyllableGraph::npos);
    EXPECT_EQ(change.lead, SyllableGraph::npos);

    const std::string line = "xianjiaotongdaxuefanganpingan";
    for (std::size_t n = 1; n <= line.size(); ++n)
        graph.update(line.substr(0, n), {}, {});
    for (std::size_t n = line.size(); n-- > 1;)
        graph.update(line.substr(0, n), {}, {});
    graph.update("xianjiaotongdaxueWfangan", {}, {});
    SyllableGraph fresh;
    fresh.update("xianjiaotongdaxueWfangan", {}, {});
    for (std::size_t p = 0; p <= fresh.size(); ++p) {
        EXPECT_EQ(lengthsAt(graph, p), lengthsAt(fresh, p)) << p;
        EXPECT_EQ(graph.reached(p), fresh.reached(p)) << p;
        EXPECT_EQ(graph.leads(p), fresh.leads(p)) << p;
    }
    graph.clear();
    EXPECT_EQ(graph.update("xian", {}, {}).key, 0u);
}

} // namespace
