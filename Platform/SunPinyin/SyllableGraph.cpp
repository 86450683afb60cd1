#include "Platform/SunPinyin/SyllableGraph.h"

#include <sunpinyin.h>

#include <algorithm>

namespace plat {

namespace {

// The index of the first element that differs, or npos when none does.
std::size_t firstDifference(const std::vector<char>& a, const std::vector<char>& b)
{
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    return i == a.size() && i == b.size() ? SyllableGraph::npos : i;
}

} // namespace

unsigned SyllableGraph::syllableOf(std::string_view keys, const Corrections& corrections)
{
    if (!voiced(keys))
        return 0;
    const std::string text(keys);
    const TSyllable syllable = CPinyinData::encodeSyllable(text.c_str());
    if (syllable.isFullSyllable())
        return syllable;
    for (const auto& [from, to] : corrections) {
        const auto at = text.find(from);
        if (at == std::string::npos)
            continue;
        std::string fixed = text;
        fixed.replace(at, from.size(), to);
        const TSyllable corrected = CPinyinData::encodeSyllable(fixed.c_str());
        if (corrected.isFullSyllable())
            return corrected;
    }
    return 0;
}

void SyllableGraph::clear()
{
    keys_.clear();
    wholes_.clear();
    reached_.clear();
    leads_.clear();
}

SyllableGraph::Change SyllableGraph::update(std::string_view keys, const std::vector<Cut>& own,
                                            const Corrections& corrections)
{
    const std::size_t n = keys.size();
    Change change;
    std::size_t keyFrom = 0;
    while (keyFrom < n && keyFrom < keys_.size() && keys[keyFrom] == keys_[keyFrom])
        ++keyFrom;
    change.key = keyFrom == n && n == keys_.size() ? npos : keyFrom;
    keys_.assign(keys);

    // Stretches of letters that spell a whole syllable, from each key on; a
    // stretch is made of at most kLongestSpan keys, so those that start that
    // far before the first changed key stay as they are.
    wholes_.resize(n + 1);
    const std::size_t remadeFrom = change.key == npos ? n : keyFrom > kLongestSpan ? keyFrom - kLongestSpan : 0;
    for (std::size_t p = remadeFrom; p <= n; ++p) {
        auto& list = wholes_[p];
        list.clear();
        for (std::size_t len = 1; len <= kLongestSpan && p + len <= n; ++len) {
            const char c = keys[p + len - 1];
            if (c < 'a' || c > 'z')
                break;
            if (const unsigned syllable = syllableOf(keys.substr(p, len), corrections))
                list.push_back({static_cast<unsigned>(len), syllable});
        }
    }

    // The places a cut reaches from the first key, and those from which a
    // cut leads on to the last.
    std::vector<char>& reached = reachedNew_;
    reached.assign(n + 1, 0);
    reached[0] = 1;
    for (std::size_t p = 0, k = 0; p < n; ++p) {
        while (k < own.size() && own[k].start < p)
            ++k;
        if (!reached[p])
            continue;
        for (std::size_t j = k; j < own.size() && own[j].start == p; ++j)
            reached[std::min(n, p + own[j].len)] = 1;
        for (const Whole& w : wholes_[p])
            reached[p + w.len] = 1;
    }
    std::vector<char>& leads = leadsNew_;
    leads.assign(n + 1, 0);
    leads[n] = 1;
    for (std::size_t p = n, k = own.size(); p-- > 0;) {
        while (k > 0 && own[k - 1].start > p)
            --k;
        for (std::size_t j = k; j-- > 0 && own[j].start == p;)
            if (leads[std::min(n, p + own[j].len)])
                leads[p] = 1;
        if (reached[p])
            for (const Whole& w : wholes_[p])
                if (leads[p + w.len])
                    leads[p] = 1;
    }
    change.reach = firstDifference(reached, reached_);
    change.lead = firstDifference(leads, leads_);
    reached_.swap(reachedNew_);
    leads_.swap(leadsNew_);
    return change;
}

} // namespace plat
