#pragma once
// The full-pinyin lines the typing benchmarks share, made at run time from
// text on this machine, never shipped: the Chinese interface strings of the
// installed programs (/usr/share/locale/zh_CN/LC_MESSAGES/*.mo), cut into
// clauses of Chinese characters, spelt through the word list of
// rime-data-pinyin-simp (/usr/share/rime-data/pinyin_simp.dict.yaml: each
// word's commonest reading, longest words first). Three sets: the clauses
// (two to twelve characters), the words of two to four characters found in
// them, and the word list's own commonest words of two to four characters.
#include "Platform/Foundation/Utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace taviro::bench {

namespace fs = std::filesystem;

inline const fs::path kWordList = "/usr/share/rime-data/pinyin_simp.dict.yaml";
inline const fs::path kMessages = "/usr/share/locale/zh_CN/LC_MESSAGES";
inline constexpr std::size_t kMostLines = 1500;

struct Line {
    std::string text;
    std::vector<std::string> syllables;
};

// UTF-8 text as code points.
inline std::vector<char32_t> codePoints(const std::string& s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t v = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < n && i + k < s.size(); ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(v);
        i += n;
    }
    return out;
}

inline std::string utf8(const std::vector<char32_t>& cps, std::size_t from, std::size_t count) {
    std::string out;
    for (std::size_t i = from; i < from + count; ++i) plat::appendUtf8(out, cps[i]);
    return out;
}

inline bool isHan(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }

// Word -> its commonest reading.
struct WordList {
    std::unordered_map<std::string, std::pair<std::vector<std::string>, long>> words;
    std::size_t longest = 1;
};

inline WordList readWordList() {
    WordList list;
    std::ifstream in(kWordList);
    bool body = false;
    for (std::string line; std::getline(in, line);) {
        if (!body) {
            body = line == "...";
            continue;
        }
        std::istringstream fields(line);
        std::string word, pinyin, weight;
        if (!std::getline(fields, word, '\t') || !std::getline(fields, pinyin, '\t')) continue;
        std::getline(fields, weight, '\t');
        const long w = std::atol(weight.c_str());
        std::vector<std::string> syllables;
        std::istringstream ps(pinyin);
        for (std::string s; ps >> s;) syllables.push_back(s);
        const auto cps = codePoints(word);
        if (syllables.size() != cps.size() || !std::all_of(cps.begin(), cps.end(), isHan)) continue;
        auto& slot = list.words[word];
        if (slot.first.empty() || w > slot.second) slot = {syllables, w};
        list.longest = std::max(list.longest, cps.size());
    }
    return list;
}

// The translated strings of one message catalogue.
inline std::vector<std::string> readCatalogue(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto word = [&](std::size_t at) -> std::uint32_t {
        if (at + 4 > data.size()) return 0;
        std::uint32_t v;
        std::memcpy(&v, data.data() + at, 4);
        return v;
    };
    std::vector<std::string> out;
    if (word(0) != 0x950412de) return out;  // little-endian catalogues only
    const std::uint32_t count = word(8), table = word(16);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t len = word(table + 8 * i), at = word(table + 8 * i + 4);
        if (at + len <= data.size()) out.emplace_back(data.substr(at, len));
    }
    return out;
}

// Spells a run of Chinese characters longest word first; empty when a
// character has no reading.
inline std::vector<std::vector<char32_t>> cutIntoWords(const WordList& list, const std::vector<char32_t>& run,
                                                       std::vector<std::string>& syllables) {
    std::vector<std::vector<char32_t>> words;
    syllables.clear();
    for (std::size_t i = 0; i < run.size();) {
        bool found = false;
        for (std::size_t n = std::min(list.longest, run.size() - i); n >= 1; --n) {
            auto it = list.words.find(utf8(run, i, n));
            if (it == list.words.end()) continue;
            syllables.insert(syllables.end(), it->second.first.begin(), it->second.first.end());
            words.emplace_back(run.begin() + static_cast<std::ptrdiff_t>(i),
                               run.begin() + static_cast<std::ptrdiff_t>(i + n));
            i += n;
            found = true;
            break;
        }
        if (!found) return {};
    }
    return words;
}

struct LineSets {
    std::vector<Line> clauses, words, common;
};

// A syllable after the first that begins with a vowel: the keys cut another way too.
inline bool cutsTwoWays(const std::vector<std::string>& syllables) {
    for (std::size_t i = 1; i < syllables.size(); ++i)
        if (!syllables[i].empty() && std::string("aoe").find(syllables[i][0]) != std::string::npos) return true;
    return false;
}

// Every line that cuts two ways, and every `step`-th of the others, so that
// the set stays small and spread over the text; at most kMostLines of each.
inline std::vector<Line> spread(const std::map<std::string, std::vector<std::string>>& lines) {
    std::vector<Line> out;
    std::size_t others = 0;
    for (const auto& [text, syllables] : lines) others += !cutsTwoWays(syllables);
    const std::size_t step = std::max<std::size_t>(1, others / kMostLines);
    std::size_t i = 0, boundary = 0, kept = 0;
    for (const auto& [text, syllables] : lines) {
        if (cutsTwoWays(syllables)) {
            if (boundary++ < kMostLines) out.push_back({text, syllables});
        } else if (i++ % step == 0 && kept++ < kMostLines) {
            out.push_back({text, syllables});
        }
    }
    return out;
}

inline const LineSets& lineSets() {
    static const LineSets sets = [] {
        const WordList list = readWordList();
        std::map<std::string, std::vector<std::string>> clauses, words;
        std::error_code ec;
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(kMessages, ec))
            if (e.path().extension() == ".mo") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            for (const auto& text : readCatalogue(file)) {
                const auto cps = codePoints(text);
                for (std::size_t i = 0; i < cps.size();) {
                    if (!isHan(cps[i])) {
                        ++i;
                        continue;
                    }
                    std::size_t j = i;
                    while (j < cps.size() && isHan(cps[j])) ++j;
                    const std::vector<char32_t> run(cps.begin() + static_cast<std::ptrdiff_t>(i),
                                                    cps.begin() + static_cast<std::ptrdiff_t>(j));
                    std::vector<std::string> syllables;
                    const auto cut = cutIntoWords(list, run, syllables);
                    if (!cut.empty() && run.size() >= 2 && run.size() <= 12)
                        clauses.emplace(utf8(run, 0, run.size()), syllables);
                    for (const auto& w : cut)
                        if (w.size() >= 2 && w.size() <= 4) {
                            std::vector<std::string> ws;
                            cutIntoWords(list, w, ws);
                            words.emplace(utf8(w, 0, w.size()), ws);
                        }
                    i = j;
                }
            }
        }
        // The commonest words of the list itself.
        std::vector<std::pair<long, std::string>> byWeight;
        for (const auto& [word, entry] : list.words)
            if (entry.first.size() >= 2 && entry.first.size() <= 4) byWeight.emplace_back(-entry.second, word);
        std::sort(byWeight.begin(), byWeight.end());
        std::map<std::string, std::vector<std::string>> common;
        std::size_t boundary = 0, others = 0;
        for (const auto& [weight, word] : byWeight) {
            const auto& syllables = list.words.at(word).first;
            auto& n = cutsTwoWays(syllables) ? boundary : others;
            if (n < kMostLines) {
                ++n;
                common.emplace(word, syllables);
            }
        }
        return LineSets{spread(clauses), spread(words), spread(common)};
    }();
    return sets;
}

} // namespace taviro::bench
