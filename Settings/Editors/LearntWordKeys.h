#pragma once
// The keys of words learnt in double pinyin, moved from one layout to another. The
// user dictionary keeps such a word under the keys typed for it; when the layout in
// use changes, the keys are changed so that they type the same syllables again.
#include "Platform/Foundation/Plist.h"
#include "SharedLib/contract/UserDictTables.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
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

    // What a word's keys typed: one set of spellings per key pair (or lone last key).
    using Reading = std::vector<std::set<std::string>>;

    enum class Kind { unchanged, moved, setAside };
    struct Move {
        Kind kind = Kind::unchanged;
        std::string keys;
    };
    // The keys that type under `after` what `keys` typed under `before`. Keys that
    // typed no syllables (not double pinyin) stay; a syllable `after` gives no key
    // to is set aside.
    Move move(const std::string& keys) const;
    // The same for keys that typed `reading`, under whichever layout.
    Move move(const std::string& keys, const Reading& reading) const;
    // What `keys` typed under `before`; empty when they typed no syllable.
    Reading readingBefore(const std::string& keys) const;
    // Whether some keys type something else under `after`.
    bool changesAnything() const { return changes_; }

    struct Result {
        bool ok = true;
        int moved = 0;
        int setAside = 0;
        int restored = 0;                      // set aside earlier, typed again now
        std::vector<std::string> asideTables;  // where the set-aside words are kept
        std::string error;                     // for the user when !ok
        bool gated = false;                    // !ok because `beforeCommit` said no
    };
    // Moves the keys of every row of the `tables` of user.db in `perUserFolder`, in one
    // transaction: all or nothing. Rows set aside go to "<table> 旧键位" in the same file,
    // with what they were typed as; those that `after` gives keys again come back.
    // `beforeCommit` runs once every row is moved, before the commit: when it returns
    // false (with the reason in its argument) nothing is kept.
    Result rekey(const std::filesystem::path& perUserFolder, const std::vector<std::string>& tables,
                 const std::function<bool(std::string&)>& beforeCommit = {}) const;
    // Whether rekey would change a row: read only, without the input method letting go.
    bool wouldChange(const std::filesystem::path& perUserFolder, const std::vector<std::string>& tables) const;
    static std::string asideTable(const std::string& table) { return contract::setAsideTableName(table); }

    // The tables of user.db in `perUserFolder` that hold words typed with the layout
    // `layout`, under any main code table; `layouts`: every layout title known. None when
    // user.db is there but cannot be read (another program holds it).
    static std::optional<std::vector<std::string>> layoutTables(const std::filesystem::path& perUserFolder,
                                                                const std::string& layout,
                                                                const std::vector<std::string>& layouts);

    // A reading as kept beside a set-aside word: spellings joined by "|", key pairs by "'".
    static std::string readingText(const Reading& reading);
    static Reading readingFromText(const std::string& text);

private:
    // The key (pair) of `after` that types `reading`: `keys` itself when it still
    // does, else the one that types the fewest other syllables; empty for none.
    std::string target(const std::string& keys, const std::set<std::string>& reading) const;
    struct Change {
        std::int64_t rowid = 0;
        Move move;
        std::string reading;  // what a row set aside was typed as
    };
    // Calls `row` with every row of `table` that changes; false when the table cannot
    // be read.
    bool eachChange(sqlkit::SQLDatabase& db, const std::string& table,
                    const std::function<bool(const Change&)>& row) const;
    // Calls `row` with every row set aside beside `table` that `after` types again.
    bool eachReturn(sqlkit::SQLDatabase& db, const std::string& table,
                    const std::function<bool(const Change&)>& row) const;

    PinyinLayout before_, after_;
    std::string keyChars_;  // every key either layout names, in key-row order first
    std::vector<std::pair<std::string, std::set<std::string>>> afterPairs_, afterLones_;
    bool changes_ = false;
};

} // namespace kelvane
