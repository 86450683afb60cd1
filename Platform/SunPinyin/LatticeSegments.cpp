#include "Platform/SunPinyin/LatticeSegments.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

namespace plat {

namespace {

constexpr std::size_t kLongestSpan = SyllableGraph::kLongestSpan;
using Whole = SyllableGraph::Whole;

struct Span {
    unsigned start, len, syllable;
    bool split = false;   // one part of a syllable split in two
    bool splits = false;  // a whole syllable the lattice also splits in two
};

Segment segmentOf(const Span& s, const SegmentSources& with)
{
    Segment segment(s.syllable, s.start, s.len);
    if (s.split) {
        segment.m_syllables.clear();
        segment.m_fuzzy_syllables.push_back(s.syllable);
    }
    // A syllable that also splits into the start of a word is read as typed:
    // a fuzzy partner ("lian" of "nian") would weigh as much as the split
    // (ni'an of 你安装) and outweigh it with a word of its own.
    if (with.fuzzy && with.fuzzy->isEnabled() && !s.splits)
        for (const TSyllable other : (*with.fuzzy)(s.syllable))
            segment.m_fuzzy_syllables.push_back(other);
    return segment;
}

// Whether the two parts of a split syllable begin a word, or the second part
// and a syllable after it (`next`) do: xi'an of 西安, an'zhuang of 安装.
bool beginsWord(const CPinyinTrie* trie, TSyllable first, TSyllable second, const std::vector<unsigned>& next)
{
    if (!trie)
        return false;
    if (const CPinyinTrie::TNode* node = trie->transfer(first); node && trie->transfer(node, second))
        return true;
    const CPinyinTrie::TNode* node = trie->transfer(second);
    return node && std::any_of(next.begin(), next.end(),
                               [&](unsigned syllable) { return trie->transfer(node, TSyllable(syllable)); });
}

// The whole syllables a cut reaches that start at `window` or later, then,
// with `splits`, the second parts of those split after a vowel that begin a
// word (xi'an, ku'an). A whole syllable that is the second part of a split
// one (the an of xian, the a of xia) is marked a part, split or not.
struct Stretches {
    std::vector<Span> spans;
    std::size_t wholes = 0;  // the first spans, the whole syllables
    std::vector<char> part;  // by whole syllable
};

Stretches stretchesFrom(const SyllableGraph& graph, std::size_t window, bool splits, const SegmentSources& with)
{
    const std::string_view keys = graph.keys();
    const std::size_t n = keys.size();
    const std::size_t places = n + 1 - window;
    Stretches out;
    std::vector<Span>& spans = out.spans;
    for (std::size_t p = window; p < n; ++p)
        if (graph.reached(p))
            for (const Whole& w : graph.wholesAt(p))
                spans.push_back({static_cast<unsigned>(p), w.len, w.syllable});
    const std::size_t plain = out.wholes = spans.size();
    out.part.assign(plain, 0);
    std::vector<std::vector<std::size_t>> spansAt(places);
    std::vector<std::vector<unsigned>> syllablesAt(places);
    for (std::size_t i = 0; i < plain; ++i) {
        spansAt[spans[i].start - window].push_back(i);
        syllablesAt[spans[i].start - window].push_back(spans[i].syllable);
    }
    auto markPart = [&](unsigned start, unsigned len) {
        for (std::size_t i : spansAt[start - window])
            if (spans[i].len == len)
                out.part[i] = 1;
    };
    for (std::size_t w = 0; w < plain; ++w) {
        const Span whole = spans[w];
        for (unsigned at = 1; at < whole.len; ++at) {
            const char last = keys[whole.start + at - 1], next = keys[whole.start + at];
            if (!std::strchr("aeiouv", last) || !std::strchr("aoe", next))
                continue;
            const std::string head(keys.substr(whole.start, at));
            const std::string tail(keys.substr(whole.start + at, whole.len - at));
            const TSyllable first = CPinyinData::encodeSyllable(head.c_str());
            const TSyllable second = CPinyinData::encodeSyllable(tail.c_str());
            if (!SyllableGraph::voiced(head) || !first.isFullSyllable() || !second.isFullSyllable())
                continue;
            markPart(whole.start + at, whole.len - at);
            if (splits && next != 'o' &&
                beginsWord(with.lexicon, first, second, syllablesAt[whole.start + whole.len - window])) {
                spans.push_back({whole.start + at, whole.len - at, second, true});
                spans[w].splits = true;
            }
        }
    }
    return out;
}

} // namespace

bool isSplitPart(const Segment& segment)
{
    return segment.m_type == IPySegmentor::SYLLABLE && segment.m_syllables.empty() &&
           !segment.m_fuzzy_syllables.empty();
}

unsigned syllableIn(const Segment& segment)
{
    if (!segment.m_syllables.empty())
        return segment.m_syllables.front();
    return segment.m_fuzzy_syllables.empty() ? 0 : segment.m_fuzzy_syllables.front();
}

bool sameSegment(const Segment& a, const Segment& b)
{
    return a.m_start == b.m_start && a.m_len == b.m_len && a.m_type == b.m_type &&
           a.m_inner_fuzzy == b.m_inner_fuzzy && a.m_syllables == b.m_syllables &&
           a.m_fuzzy_syllables == b.m_fuzzy_syllables;
}

Segments readingSegmentsFrom(const SyllableGraph& graph, const Segments& own, std::size_t from,
                             const SegmentSources& with)
{
    const std::size_t n = graph.size();
    Segments tail;
    std::size_t k = 0;
    while (k < own.size() && own[k].m_start < from)
        ++k;
    tail.assign(own.begin() + k, own.end());
    for (std::size_t p = from; p < n; ++p) {
        while (k < own.size() && own[k].m_start < p)
            ++k;
        if (!graph.reached(p))
            continue;
        for (const Whole& w : graph.wholesAt(p)) {
            if (!graph.leads(p + w.len))
                continue;
            bool ownCut = false;
            for (std::size_t j = k; j < own.size() && own[j].m_start == p; ++j)
                ownCut = ownCut || own[j].m_len == w.len;
            if (!ownCut)
                tail.push_back(segmentOf({static_cast<unsigned>(p), w.len, w.syllable}, with));
        }
    }
    std::stable_sort(tail.begin(), tail.end());
    return tail;
}

Segments latticeSegmentsFrom(const SyllableGraph& graph, const Segments& own, std::size_t from, bool splits,
                             const SegmentSources& with)
{
    const std::size_t n = graph.size();
    const std::size_t window = from > kLongestSpan ? from - kLongestSpan : 0;
    const Stretches stretches = stretchesFrom(graph, window, splits, with);
    const std::vector<Span>& spans = stretches.spans;
    // Each stretch once. Those that lead nowhere stay: the lattice ends at the
    // last key whatever they do, and leaving them out would change the
    // lattice far back with every key ("nanana…" leads on to the last key
    // every other key).
    const std::size_t slots = kLongestSpan + 1;
    std::vector<char> held((n + 1 - window) * slots, 0);
    auto slot = [&](std::size_t start, std::size_t len) -> char& {
        return held[(start - window) * slots + std::min(len, slots - 1)];
    };
    for (std::size_t i = 0; i < stretches.wholes; ++i)
        slot(spans[i].start, spans[i].len) = 1;
    std::vector<std::size_t> taken;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        if (i < stretches.wholes ? stretches.part[i] : slot(spans[i].start, spans[i].len) == 2)
            continue;
        if (i >= stretches.wholes)
            slot(spans[i].start, spans[i].len) = 2;
        taken.push_back(i);
    }
    Segments tail;
    for (const auto& segment : own)
        if (segment.m_start >= from && (segment.m_start + segment.m_len > n || !slot(segment.m_start, segment.m_len)))
            tail.push_back(segment);
    for (std::size_t i : taken)
        if (spans[i].start >= from)
            tail.push_back(segmentOf(spans[i], with));
    std::stable_sort(tail.begin(), tail.end());
    return tail;
}

std::size_t SegmentsChange::update(const Segments& segments)
{
    flatNew_.clear();
    atNew_.clear();
    for (const auto& s : segments) {
        atNew_.push_back(flatNew_.size());
        flatNew_.push_back(s.m_start);
        flatNew_.push_back(s.m_len);
        flatNew_.push_back(static_cast<unsigned>(s.m_type) | (s.m_inner_fuzzy ? 0x100u : 0u));
        flatNew_.push_back(static_cast<unsigned>(s.m_syllables.size()));
        flatNew_.insert(flatNew_.end(), s.m_syllables.begin(), s.m_syllables.end());
        flatNew_.push_back(static_cast<unsigned>(s.m_fuzzy_syllables.size()));
        flatNew_.insert(flatNew_.end(), s.m_fuzzy_syllables.begin(), s.m_fuzzy_syllables.end());
    }
    atNew_.push_back(flatNew_.size());

    const std::size_t before = at_.size() - 1, now = atNew_.size() - 1;
    std::size_t i = 0;
    while (i < before && i < now && at_[i + 1] - at_[i] == atNew_[i + 1] - atNew_[i] &&
           std::equal(flat_.begin() + at_[i], flat_.begin() + at_[i + 1], flatNew_.begin() + atNew_[i]))
        ++i;
    std::size_t from = SyllableGraph::npos;
    if (i < before)
        from = std::min<std::size_t>(from, flat_[at_[i]]);
    if (i < now)
        from = std::min<std::size_t>(from, flatNew_[atNew_[i]]);
    flat_.swap(flatNew_);
    at_.swap(atNew_);
    return from;
}

void SegmentsChange::clear()
{
    flat_.clear();
    at_.assign(1, 0);
}

std::size_t firstChangedEnd(const Segments& replaced, const Segments& now, std::size_t kept, std::size_t bound)
{
    std::size_t same = 0;
    while (same < replaced.size() && kept + same < now.size() && sameSegment(replaced[same], now[kept + same]))
        ++same;
    std::size_t from = bound;
    for (std::size_t i = same; i < replaced.size(); ++i)
        from = std::min<std::size_t>(from, replaced[i].m_start + replaced[i].m_len);
    for (std::size_t i = kept + same; i < now.size(); ++i)
        from = std::min<std::size_t>(from, now[i].m_start + now[i].m_len);
    return from;
}

} // namespace plat
