// Splitting pinyin letters into syllables by syllable frequencies: a beam
// search that keeps the three heaviest splits at every position.
#include <algorithm>
#include <map>

#include "InputMethod/Core/DagNode.h"
#include "InputMethod/Core/Engine/EngineText.h"
#include "InputMethod/Core/Engine/FourCodeInputStrategy.h"
#include "InputMethod/Core/PriorityStack.h"
#include "Platform/Foundation/Paths.h"

namespace taviro {

namespace {
// Pieces of up to seven characters are looked up in the table, so a longer stretch with no shorter
// cut yields no split for it.
constexpr std::size_t kLongestSyllable = 7;
constexpr int kBeam = 3;
} // namespace

// The table is loaded from the resource folder on every call; the returned pointer keeps it alive
// while a split runs.
std::shared_ptr<const BundleTables::Frequencies> FourCodeInputStrategy::pinyinFrequencies() {
    return BundleTables::pinyinFrequencies(plat::Paths::resourceFolder(plat::Bundle::TaviroMac2));
}

std::vector<std::string> FourCodeInputStrategy::buildSentence(const std::string& text) {
    const auto table = pinyinFrequencies();
    return buildSentence(text, table.get());
}

namespace {

// The heaviest split of letters without a "'".
std::vector<std::string> bestSplit(const std::string& text, const BundleTables::Frequencies* frequencies) {
    if (text.empty()) return {};
    // Positions count UTF-8 characters, not bytes, and piece joins the characters in [from, to).
    const auto chars = utf8Characters(text);
    const std::size_t n = chars.size();
    auto piece = [&](std::size_t from, std::size_t to) {
        std::string w;
        for (std::size_t i = from; i < to; ++i) w += chars[i];
        return w;
    };
    auto frequency = [&](const std::string& w) -> const double* {
        auto it = frequencies->find(w);
        return it == frequencies->end() ? nullptr : &it->second;
    };

    // Keyed by the position where a split ends; each stack holds the splits reaching that
    // position.
    std::map<std::size_t, PriorityStack<DagNode>> lattice;
    auto stackAt = [&](std::size_t pos) -> PriorityStack<DagNode>& {
        auto it = lattice.find(pos);
        if (it == lattice.end()) it = lattice.emplace(pos, PriorityStack<DagNode>({}, kBeam)).first;
        return it->second;
    };

    // Seeds the lattice with every known piece that starts at the first character.
    for (std::size_t len = 1; len <= kLongestSyllable && len <= n; ++len) {
        const std::string w = piece(0, len);
        if (const double* f = frequency(w)) stackAt(len).push(DagNode{{w}, *f});
    }
    // Starts are visited in increasing order and every piece ends further on, so a position's
    // stack is complete before it is extended. A split's weight is the product of its pieces'
    // frequencies: "xian" weighs f(xi)·f(an) as "xi"+"an" against f(xian) whole.
    for (std::size_t start = 1; start < n; ++start) {
        auto found = lattice.find(start);
        if (found == lattice.end()) continue;
        const std::vector<DagNode> nodes = found->second.rowList();
        for (std::size_t end = start + 1; end <= start + kLongestSyllable && end <= n; ++end) {
            const std::string w = piece(start, end);
            const double* f = frequency(w);
            if (!f) continue;
            for (const auto& node : nodes) {
                DagNode next{node.path, node.weight * *f};
                next.path.push_back(w);
                stackAt(end).push(std::move(next));
            }
        }
    }
    // Takes the first row at the furthest reachable position, so letters no split reaches are
    // dropped from the end.
    for (std::size_t pos = n; pos >= 1; --pos) {
        auto it = lattice.find(pos);
        if (it != lattice.end() && !it->second.empty()) return it->second.rowList().front().path;
    }
    return {};
}

} // namespace

// "'" fixes a cut: the letters between two are split on their own.
std::vector<std::string> FourCodeInputStrategy::buildSentence(const std::string& text,
                                                              const BundleTables::Frequencies* frequencies) {
    if (!frequencies) return {};
    std::vector<std::string> split;
    // Using <= lets a trailing "'" close the loop with an empty part. Empty parts, from "''" or a
    // leading "'", add nothing. "xi'an" splits "xi" and "an" on their own.
    for (std::size_t from = 0; from <= text.size();) {
        const std::size_t to = std::min(text.find('\'', from), text.size());
        const auto part = bestSplit(text.substr(from, to - from), frequencies);
        split.insert(split.end(), part.begin(), part.end());
        from = to + 1;
    }
    return split;
}

} // namespace taviro
