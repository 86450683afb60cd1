#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plat {

// The whole syllables a run of full-pinyin keys spells: from each key, the
// stretches of letters that spell a syllable (with a spelling correction that
// is on: "zhogn" is zhong), the places a cut of the keys into such stretches
// (or into the library's own segments) reaches from the first key, and those
// from which a cut leads on to the last key. It is made from the keys and the
// library's own cut alone; `update` brings it to the next keys and tells where
// the new graph first differs from the old one.
class SyllableGraph {
public:
    static constexpr std::size_t kLongestSyllable = 6;
    // The longest stretch of keys read as one syllable (a correction's extra key).
    static constexpr std::size_t kLongestSpan = kLongestSyllable + 1;

    struct Whole {
        unsigned len, syllable;
    };
    // A segment of the library's own cut.
    struct Cut {
        std::size_t start, len;
    };
    using Corrections = std::vector<std::pair<std::string, std::string>>;

    // Where the graph first differs from the one before an update: a key, a
    // place a cut reaches, a place that leads on to the last key; npos when
    // nothing differs.
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    struct Change {
        std::size_t key = npos, reach = npos, lead = npos;
    };

    // A syllable with a vowel: "ng", "hm" and the like are never cut out.
    static bool voiced(std::string_view keys) { return keys.find_first_of("aeiouv") != std::string_view::npos; }
    // The whole syllable the keys spell (with a correction that is on), or 0.
    static unsigned syllableOf(std::string_view keys, const Corrections& corrections);

    // Brings the graph to `keys` (bytes; what is not a-z stops a stretch) and
    // the library's own cut of them (by start). The stretches that start well
    // before the first changed key are kept; the places are made again.
    Change update(std::string_view keys, const std::vector<Cut>& own, const Corrections& corrections);
    // Forgets the keys: the next update makes everything and differs from the first key.
    void clear();

    std::size_t size() const { return keys_.size(); }
    std::string_view keys() const { return keys_; }
    const std::vector<Whole>& wholesAt(std::size_t at) const { return wholes_[at]; }
    bool reached(std::size_t at) const { return reached_[at] != 0; }
    bool leads(std::size_t at) const { return leads_[at] != 0; }

private:
    std::string keys_;
    std::vector<std::vector<Whole>> wholes_;  // by the key they start at
    std::vector<char> reached_, leads_;       // by place, size() + 1 of them
    // Scratch of an update, kept for its room.
    std::vector<char> reachedNew_, leadsNew_;
};

} // namespace plat
