#pragma once
// The segments handed to the library's lattice and kept for the readings,
// made from the syllable graph of the keys and the library's own cut, and
// what tells how far back a key changed them. Private to platform_sunpinyin:
// it brings in the library's headers, which define a global ::wstring.
#include "Platform/SunPinyin/SyllableGraph.h"

#include <sunpinyin.h>

#include <cstddef>
#include <vector>

namespace plat {

using Segment = IPySegmentor::TSegment;
using Segments = IPySegmentor::TSegmentVec;

// A part of a syllable split in two (the an of xi'an): it goes into the
// lattice with its syllable as a fuzzy one only, which the search weighs at
// half. Every other syllable segment holds its syllable as its own.
bool isSplitPart(const Segment& segment);
// The syllable a segment reads as (a split part's own first), or 0.
unsigned syllableIn(const Segment& segment);
bool sameSegment(const Segment& a, const Segment& b);

// What the segments are made with: the loaded lexicon, whose words a split
// syllable must begin (none: nothing splits), and the scheme's fuzzy pairs
// (none: no fuzzy partner goes in).
struct SegmentSources {
    const CPinyinTrie* lexicon = nullptr;
    CGetFuzzySyllablesOp<CPinyinData>* fuzzy = nullptr;
};

// The segments of every cut that start at `from` or later, sorted: the
// library's own (`own`, sorted by start) and every whole syllable of the
// graph that a cut reaches and that leads on to the last key.
Segments readingSegmentsFrom(const SyllableGraph& graph, const Segments& own, std::size_t from,
                             const SegmentSources& with);

// The lattice's segments that start at `from` or later, sorted. The lattice
// holds every whole syllable a cut reaches (fan'gan and fang'an, qu'er,
// corrected spellings too) but the second part of one syllable split after a
// vowel (the an of xi'an and ku'an, the o of xia'o): with `splits` that goes
// in as a split part where it begins with a or e and begins a word with the
// first part or with a syllable after it. The library's own segments that
// are no whole syllable (an unfinished one, an apostrophe) go in as they are.
// The segments from `from` on are made from the syllables that start at most
// one syllable's keys before it.
Segments latticeSegmentsFrom(const SyllableGraph& graph, const Segments& own, std::size_t from, bool splits,
                             const SegmentSources& with);

// Where a run of segments first differs from the run of the last update: the
// start of the first segment that differs, SyllableGraph::npos when none does.
class SegmentsChange {
public:
    std::size_t update(const Segments& segments);
    // Forgets the last run: the next update differs from its first segment.
    void clear();

private:
    // Each segment flattened, and where each begins in it.
    std::vector<unsigned> flat_, flatNew_;
    std::vector<std::size_t> at_{0}, atNew_;
};

// The first frame a rebuild changed: the least end of the segments from the
// first of `replaced` that differs from its place in `now` (from `kept` on)
// and of those after it in either; `bound` when none differs.
std::size_t firstChangedEnd(const Segments& replaced, const Segments& now, std::size_t kept, std::size_t bound);

} // namespace plat
