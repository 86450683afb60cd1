#pragma once
// The keys of words learnt in double pinyin, moved from one layout to another. The
// user dictionary keeps such a word under the keys typed for it; when the layout in
// use changes, the keys are changed so that they type the same syllables again.
#include "Platform/Foundation/Plist.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace sqlkit {
class SQLDatabase;
}

namespace kelvane {

// A double-pinyin layout as the input method reads it: "Sheng", "Yun", "Special".
struct PinyinLayout {
    using StringTable = std::map<std::string, std::string>;
    StringTable sheng, yun, special;
    static PinyinLayout fromDocument(const plat::PlistValue& document);

    // The syllables a key pair types; for a lone last key, the initials (or
    // syllables) it types. Fuzzy pinyin is left out: it is a setting, not the layout.
    std::set<std::string> pairReading(char first, char second) const;
    std::set<std::string> loneReading(char key) const;
};

class LearntWordKeys {
public:
    LearntWordKeys(const PinyinLayout& before, const PinyinLayout& after);

    enum class Kind { unchanged, moved, setAside };
    struct Move {
        Kind kind = Kind::unchanged;
        std::string keys;
    };
    // The keys that type under `after` what `keys` typed under `before`. Keys that
    // typed no syllables (not double pinyin) stay; a syllable `after` gives no key
    // to is set aside.
    Move move(const std::string& keys) const;
    // Whether some keys type something else under `after`.
    bool changesAnything() const { return changes_; }

    struct Result {
        bool ok = true;
        int moved = 0;
        int setAside = 0;
        std::vector<std::string> asideTables;  // where the set-aside words are kept
        std::string error;                     // for the user when !ok
    };
    // Moves the keys of every row of the `tables` of user.db in `perUserFolder`, in one
    // transaction: all or nothing. Rows set aside go to "<table> 旧键位" in the same file.
    Result rekey(const std::filesystem::path& perUserFolder, const std::vector<std::string>& tables) const;
    // Whether rekey would change a row: read only, without the input method letting go.
    bool wouldChange(const std::filesystem::path& perUserFolder, const std::vector<std::string>& tables) const;
    static std::string asideTable(const std::string& table) { return table + " 旧键位"; }

private:
    // The key (pair) of `after` that types `reading`: `keys` itself when it still
    // does, else the one that types the fewest other syllables; empty for none.
    std::string target(const std::string& keys, const std::set<std::string>& reading) const;
    // Calls `row` with the rowid and the move of every row of `table` that changes; false
    // when the table cannot be read.
    bool eachChange(sqlkit::SQLDatabase& db, const std::string& table,
                    const std::function<bool(std::int64_t, const Move&)>& row) const;

    PinyinLayout before_, after_;
    std::string keyChars_;  // every key either layout names, in key-row order first
    std::vector<std::pair<std::string, std::set<std::string>>> afterPairs_, afterLones_;
    bool changes_ = false;
};

} // namespace kelvane
