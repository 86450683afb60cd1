// The keys keycost.sh types through two builds' taviro-type: full-pinyin
// lines made from text on this machine (bench/PinyinLines.h), one a line.
//
//   bench_keycost_lines everyday|boundary|twoway [COUNT]
//       COUNT interface clauses without / with a syllable that begins with a
//       vowel after the first (the keys cut two ways), or COUNT lines of three
//       common words in which an n or g can go either side (fanganjine,
//       pinganlianaiwanan), spread over their sets
//   bench_keycost_lines splits [COUNT]
//       COUNT lines of three common words in which a syllable that ends in a
//       vowel meets one that begins with a or e (ti'an, ku'an: the keys also
//       read as one syllable, and the sentence may split it)
//   bench_keycost_lines long [KEYS]
//       buffers of KEYS keys (160), each one line repeated: "PERIOD<TAB>KEYS"
//   bench_keycost_lines cap [KEYS]
//       buffers of KEYS keys (500): clauses one after another, two-way words
//       one after another, nanana…, ananan…, nenene…: "NAME<TAB>KEYS"
#include "bench/PinyinLines.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

using taviro::bench::Line;
using taviro::bench::cutsTwoWays;
using taviro::bench::lineSets;

std::string keysOf(const Line& line) {
    std::string keys;
    for (const auto& s : line.syllables) keys += s;
    return keys;
}

// Every line of `lines` that `keep` takes, thinned to `count` spread evenly.
template <class Keep>
std::vector<std::string> pick(const std::vector<Line>& lines, std::size_t count, Keep keep) {
    std::vector<std::string> all;
    for (const auto& line : lines)
        if (keep(line)) all.push_back(keysOf(line));
    if (all.size() <= count || count == 0) return all;
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(all[i * all.size() / count]);
    return out;
}

// A syllable that begins with a vowel after one that ends in n or g: the n
// or g can go either side (fang'an, fan'gan; er cannot take it).
bool nOrGMoves(const Line& l) {
    const auto& s = l.syllables;
    for (std::size_t i = 1; i < s.size(); ++i)
        if (!s[i].empty() && s[i] != "er" && std::string("aoe").find(s[i][0]) != std::string::npos && !s[i - 1].empty() &&
            (s[i - 1].back() == 'n' || s[i - 1].back() == 'g'))
            return true;
    return false;
}

// Named lines first, then common words whose n or g moves, three to a line.
std::vector<std::string> twoWayLines(std::size_t count) {
    std::vector<std::string> out = {"fanganjine", "pinganlianaiwanan", "xianjiaotongdaxue", "dangankuanzhuang",
                                    "fanganpinganwanan", "mingeqinaichangan"};
    const auto words = pick(lineSets().common, 0, nOrGMoves);
    for (std::size_t i = 0; out.size() < count && i + 2 < words.size(); i += 3)
        out.push_back(words[i] + words[i + 1] + words[i + 2]);
    if (out.size() > count) out.resize(count);
    return out;
}

// A syllable that ends in a vowel before one that begins with a or e: the
// keys also read as one syllable (ti'an as tian, ku'an as kuan).
bool splitsASyllable(const Line& l) {
    const auto& s = l.syllables;
    for (std::size_t i = 1; i < s.size(); ++i)
        if (!s[i].empty() && s[i] != "er" && (s[i][0] == 'a' || s[i][0] == 'e') && !s[i - 1].empty() &&
            std::string("aeiouv").find(s[i - 1].back()) != std::string::npos)
            return true;
    return false;
}

// Named lines first, then common words that split a syllable, three to a line.
std::vector<std::string> splitLines(std::size_t count) {
    std::vector<std::string> out = {"cangkuanzhuangbixuewai", "nianzhuangshijianzhuang", "yunxuanzhuangliechuanzhao",
                                    "bubianzhuangbixuewaijiancha", "qingnibixuewaijiancharuanjianbao",
                                    "woquxianjiaotongdaxuekanpengyoumen"};
    const auto words = pick(lineSets().common, 0, splitsASyllable);
    for (std::size_t i = 0; out.size() < count && i + 2 < words.size(); i += 3)
        out.push_back(words[i] + words[i + 1] + words[i + 2]);
    if (out.size() > count) out.resize(count);
    return out;
}

// `text` repeated to exactly `keys` keys.
std::string repeated(const std::string& text, std::size_t keys) {
    std::string out;
    while (out.size() < keys) out += text;
    out.resize(keys);
    return out;
}

// Lines one after another to exactly `keys` keys.
std::string joined(const std::vector<std::string>& lines, std::size_t keys) {
    std::string out;
    for (std::size_t i = 0; out.size() < keys && !lines.empty(); i = (i + 1) % lines.size()) out += lines[i];
    out.resize(keys);
    return out;
}

bool isEveryday(const Line& l) { return !cutsTwoWays(l.syllables); }
bool hasBoundary(const Line& l) { return cutsTwoWays(l.syllables); }

} // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    const long number = argc > 2 ? std::atol(argv[2]) : 0;
    if (lineSets().clauses.empty()) {
        std::cerr << "bench_keycost_lines: no lines: rime-data-pinyin-simp or the zh_CN catalogues are missing\n";
        return 1;
    }
    std::vector<std::string> out;
    if (what == "everyday" || what == "boundary") {
        const std::size_t count = number > 0 ? static_cast<std::size_t>(number) : 40;
        out = pick(lineSets().clauses, count, what == "everyday" ? isEveryday : hasBoundary);
    } else if (what == "twoway") {
        out = twoWayLines(number > 0 ? static_cast<std::size_t>(number) : 40);
    } else if (what == "splits") {
        out = splitLines(number > 0 ? static_cast<std::size_t>(number) : 40);
    } else if (what == "long") {
        const std::size_t keys = number > 0 ? static_cast<std::size_t>(number) : 160;
        // Lines of 16 keys or more, so that a late key repeats an early one.
        auto longEnough = [](const std::vector<std::string>& lines, std::size_t n) {
            std::vector<std::string> kept;
            for (const auto& l : lines)
                if (l.size() >= 16 && kept.size() < n) kept.push_back(l);
            return kept;
        };
        std::vector<std::string> bases = longEnough(pick(lineSets().clauses, 200, isEveryday), 1);
        for (const auto& b : longEnough(pick(lineSets().clauses, 200, hasBoundary), 1)) bases.push_back(b);
        for (const auto& b : longEnough(twoWayLines(40), 2)) bases.push_back(b);
        for (const auto& b : bases) out.push_back(std::to_string(b.size()) + "\t" + repeated(b, keys));
    } else if (what == "cap") {
        const std::size_t keys = number > 0 ? static_cast<std::size_t>(number) : 500;
        out.push_back("everyday\t" + joined(pick(lineSets().clauses, 200, isEveryday), keys));
        out.push_back("boundary\t" + joined(pick(lineSets().clauses, 200, hasBoundary), keys));
        out.push_back("twoway\t" + joined(twoWayLines(40), keys));
        for (const char* s : {"na", "an", "ne"}) out.push_back(std::string(s) + s + s + "\t" + repeated(s, keys));
    } else {
        std::cerr << "usage: bench_keycost_lines everyday|boundary|twoway|splits [COUNT] | long [KEYS] | cap [KEYS]\n";
        return 2;
    }
    for (const auto& line : out) std::cout << line << "\n";
    return 0;
}
