#include "Platform/SunPinyin/AllCutsSegmentor.h"

#include "Platform/SunPinyin/LibraryInternals.h"

#include <algorithm>
#include <iterator>

namespace plat {

namespace {

constexpr std::size_t kLongestSpan = SyllableGraph::kLongestSpan;

// Moves the segments of `segments` that start at `from` or later into
// `out`; answers how many stay.
std::size_t cutAt(Segments& segments, std::size_t from, Segments* out)
{
    const auto at = std::partition_point(segments.begin(), segments.end(),
                                         [&](const Segment& s) { return s.m_start < from; });
    const auto kept = static_cast<std::size_t>(at - segments.begin());
    if (out)
        out->assign(std::make_move_iterator(at), std::make_move_iterator(segments.end()));
    segments.erase(at, segments.end());
    return kept;
}

} // namespace

unsigned AllCutsSegmentor::pop()
{
    const unsigned result = own_->pop();
    // The library corrects a spelling ("zhogn") only as its keys are
    // pushed, and its pop pushes the last segment's keys again without
    // correcting them; nor is a segment's start a clean place to go back
    // to, where a correction spans it ("quagnn"). With a correction on,
    // what a pop leaves is pushed again from the first key, as typing
    // the keys does.
    if (!corrections_.empty()) {
        const wstring& input = own_->getInputBuffer();
        const std::vector<unsigned> again(input.begin(), input.end());
        own_->clear(0);
        for (unsigned key : again)
            own_->push(key);
    }
    return changed(result);
}

unsigned AllCutsSegmentor::changed(unsigned result)
{
    rebuild();
    // The frames that change are the ends of the segments from the first
    // difference on (the segments before `kept_` are the same); with every
    // cut the lattice is made from the keys alone, and what the library's
    // own cut changed far back is no change.
    const std::size_t bound = everyCut_ ? own_->getInputBuffer().size() : own_->updatedFrom() + 1;
    const std::size_t from = firstChangedEnd(replaced_, all_, kept_, bound);
    updatedFrom_ = from > 0 ? static_cast<unsigned>(from - 1) : 0;
    replaced_.clear();
    return result;
}

// Brings `all_` and `every_` to the keys. What a segment starting at a key
// is made of reaches at most two syllables' keys either side of it (the
// whole syllable a split part comes from, the syllable after it that makes
// the split begin a word), so the segments that start well before the
// first change (a key, a place a cut reaches, the library's own cut, a
// place that leads on to the last key) are kept as they are.
void AllCutsSegmentor::rebuild()
{
    const TSegmentVec& own = own_->getSegments(false);
    const wstring& input = own_->getInputBuffer();
    const std::size_t n = input.size();
    std::string keys(n, ' ');
    for (std::size_t i = 0; i < n; ++i)
        keys[i] = input[i] < 0x80 ? static_cast<char>(input[i]) : ' ';
    if (!everyCut_) {
        replaced_ = std::move(all_);
        kept_ = 0;
        all_.assign(own.begin(), own.end());
        every_ = all_;
        known_ = false;
        return;
    }
    if (!known_) {
        graph_.clear();
        ownChange_.clear();
        every_.clear();
    }
    const std::size_t ownFrom = ownChange_.update(own);
    ownCuts_.clear();
    for (const auto& segment : own)
        ownCuts_.push_back({segment.m_start, segment.m_len});
    const SyllableGraph::Change change = graph_.update(keys, ownCuts_, corrections_);
    auto before = [](std::size_t at, std::size_t by) {
        return at == SyllableGraph::npos ? SyllableGraph::npos : at > by ? at - by : 0;
    };
    const std::size_t from = std::min({before(change.key, 2 * kLongestSpan + 1),
                                       before(change.reach, kLongestSpan + 1), ownFrom, n});
    const std::size_t everyFrom = std::min(from, before(change.lead, kLongestSpan + 1));
    known_ = true;

    const SegmentSources with{loadedLexicon(ASimplifiedChinesePolicy::instance()),
                              &schemeFuzzyPairs(AQuanpinSchemePolicy::instance())};
    cutAt(every_, everyFrom, nullptr);
    TSegmentVec tail = readingSegmentsFrom(graph_, own, everyFrom, with);
    every_.insert(every_.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
    // The lattice is made from the keys alone: a key changes the end of
    // the lattice only, whatever the library's own cut makes of the keys
    // before it.
    kept_ = cutAt(all_, from, &replaced_);
    tail = latticeSegmentsFrom(graph_, own, from, splits_, with);
    all_.insert(all_.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
}

} // namespace plat
