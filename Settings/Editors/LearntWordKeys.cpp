/*
 * Works out how the keys of learnt words must change when the double-pinyin layout changes, and
 * applies that to user.db. PinyinLayout turns a layout document's Sheng, Yun and Special tables
 * into the syllables a lone key or key pair types. LearntWordKeys precomputes what every lone key
 * and pair types under the new layout, reads each stored key sequence two keys per syllable under
 * the old one, and maps it to keys that type the same reading now. A row whose reading no longer
 * has keys moves to a set-aside table with its reading text; set-aside rows that become typeable
 * come back. wouldChange and layoutTables only read, while rekey makes all changes in one
 * immediate transaction and asks beforeCommit before committing.
 */
#include "Settings/Editors/LearntWordKeys.h"

#include "Platform/Foundation/Log.h"
#include "Settings/DatabaseFile.h"
#include "SharedLib/contract/PinyinSyllables.h"
#include "SharedLib/sqlkit/SQLDatabase.h"
#include "SharedLib/sqlkit/SQLResultSet.h"
#include "SharedLib/sqlkit/SQLTransaction.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

namespace kelvane {

namespace fs = std::filesystem;

namespace {

// The 26 letters and ';' form the base key row; the constructor adds any other printable key the
// layouts name.
constexpr const char* kKeyRow = "qwertyuiopasdfghjklzxcvbnm;";

bool listed(std::string_view text, const auto& list) {
    return std::find(std::begin(list), std::end(list), text) != std::end(list);
}
bool isSyllable(std::string_view t) { return listed(t, contract::kPinyinSyllables); }
bool isInitial(std::string_view t) { return listed(t, contract::kPinyinInitials); }
bool isFinal(std::string_view t) { return listed(t, contract::kPinyinFinals); }

// The pieces of one value, split at "|", with "van", "ve" and "vn" read as the input
// method reads them.
std::vector<std::string> piecesOf(std::string value) {
    // Each replacement keeps the length, so the next search starts just past the rewritten text:
    // "lv|nve" becomes "lv|nue".
    for (auto [from, to] : {std::pair{"van", "uan"}, {"ve", "ue"}, {"vn", "un"}})
        for (auto at = value.find(from); at != std::string::npos; at = value.find(from, at + 2))
            value.replace(at, std::string_view(from).size(), to);
    std::vector<std::string> pieces;
    // Empty pieces are kept: "a||b" gives "a", "" and "b", and an empty value gives one empty
    // piece.
    for (std::size_t from = 0;;) {
        const auto bar = value.find('|', from);
        pieces.push_back(value.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
        if (bar == std::string::npos) break;
        from = bar + 1;
    }
    return pieces;
}

const std::string* valueOf(const PinyinLayout::StringTable& table, const std::string& key) {
    auto it = table.find(key);
    return it == table.end() ? nullptr : &it->second;
}

// The initials a first key types ("" for none: the guide key, or nothing known).
std::set<std::string> initialsOf(const PinyinLayout& layout, char key) {
    std::set<std::string> out;
    const std::string k(1, key);
    // A key listed in Sheng gives every initial its value names, while a value naming only
    // syllables or finals gives no initial. A value naming nothing known gives "", the guide key.
    // An unlisted key types itself only when its letter is an initial, such as "b".
    if (const std::string* value = valueOf(layout.sheng, k)) {
        bool known = false;
        for (const auto& piece : piecesOf(*value)) {
            if (isInitial(piece)) out.insert(piece);
            known = known || isInitial(piece) || isSyllable(piece) || isFinal(piece);
        }
        if (!known) out.insert("");
    } else if (isInitial(k)) {
        out.insert(k);
    }
    return out;
}

std::set<std::string> finalsOf(const PinyinLayout& layout, char key) {
    std::set<std::string> out;
    const std::string k(1, key);
    // Finals come from the Yun table; an unlisted key types itself only when its letter alone is a
    // syllable.
    if (const std::string* value = valueOf(layout.yun, k)) {
        for (const auto& piece : piecesOf(*value))
            if (isFinal(piece)) out.insert(piece);
    } else if (isSyllable(k)) {
        out.insert(k);  // a, e, o
    }
    return out;
}

std::string quoted(const std::string& name) {
    std::string out = "\"";
    // The name is wrapped as an SQL identifier with inner quotes doubled, so my"t becomes "my""t".
    for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

} // namespace

PinyinLayout PinyinLayout::fromDocument(const plat::PlistValue& document) {
    PinyinLayout layout;
    const auto strings = [&](const char* name) {
        StringTable table;
        // Missing sections and sections that are not dictionaries give empty tables; non-string
        // values are dropped.
        if (const auto* section = document.find(name); section && section->asDictionary())
            for (const auto& [key, value] : *section->asDictionary())
                if (const std::string* text = value.stringPtr()) table.emplace(key, *text);
        return table;
    };
    layout.sheng = strings("Sheng");
    layout.yun = strings("Yun");
    layout.special = strings("Special");
    return layout;
}

std::set<std::string> PinyinLayout::pairReading(char first, char second) const {
    std::set<std::string> out;
    // A Special entry for the exact pair replaces the Sheng/Yun combination entirely, keeping only
    // pieces that are whole syllables.
    if (const std::string* value = valueOf(special, std::string{first, second})) {
        for (const auto& piece : piecesOf(*value))
            if (isSyllable(piece)) out.insert(piece);
        return out;
    }
    // Every initial of the first key is joined to every final of the second and kept when the join
    // is a syllable. The guide initial "" lets a bare final such as "ai" stand alone.
    for (const auto& initial : initialsOf(*this, first))
        for (const auto& final_ : finalsOf(*this, second))
            if (isSyllable(initial + final_)) out.insert(initial + final_);
    return out;
}

std::set<std::string> PinyinLayout::loneReading(char key) const {
    std::set<std::string> out;
    const std::string k(1, key);
    // For a lone key, Special wins over Sheng, and only initials and syllables count.
    const std::string* value = valueOf(special, k);
    if (!value) value = valueOf(sheng, k);
    if (value) {
        for (const auto& piece : piecesOf(*value))
            if (isInitial(piece) || isSyllable(piece)) out.insert(piece);
        // A value that names nothing known: the guide key.
        if (out.empty()) out.insert("");
    } else if (isInitial(k) || isSyllable(k)) {
        out.insert(k);
    }
    return out;
}

LearntWordKeys::LearntWordKeys(const PinyinLayout& before, const PinyinLayout& after)
    : before_(before), after_(after), keyChars_(kKeyRow) {
    // The key set is the base row plus every printable ASCII character used in any key of either
    // layout's three tables, each added once.
    const auto addKeys = [this](const PinyinLayout::StringTable& table) {
        for (const auto& entry : table)
            for (char c : entry.first)
                if (c > ' ' && c < 0x7f && keyChars_.find(c) == std::string::npos) keyChars_ += c;
    };
    for (const PinyinLayout* layout : {&before_, &after_})
        for (const auto* table : {&layout->sheng, &layout->yun, &layout->special}) addKeys(*table);
    // Readings under the new layout are precomputed: n keys give n lone entries and n*n pairs, in
    // key order, which is the order target searches them.
    for (char a : keyChars_) {
        afterLones_.emplace_back(std::string(1, a), after_.loneReading(a));
        for (char b : keyChars_) afterPairs_.emplace_back(std::string{a, b}, after_.pairReading(a, b));
    }
    // Every key (pair) that typed something and types it no longer (or elsewhere).
    for (char a : keyChars_) {
        // The check stops at the first key or pair whose move is not unchanged. changes_ lets
        // eachChange skip reading tables when the new layout moves nothing, and only eachChange
        // uses it.
        if (move(std::string(1, a)).kind != Kind::unchanged) changes_ = true;
        for (char b : keyChars_)
            if (!changes_ && move(std::string{a, b}).kind != Kind::unchanged) changes_ = true;
        if (changes_) break;
    }
}

std::string LearntWordKeys::target(const std::string& keys, const std::set<std::string>& reading) const {
    // The search finds keys that type every spelling of `reading` under the new layout. The same
    // keys win outright; otherwise the candidate with the smallest reading set wins, the earliest
    // on ties. The result is empty when nothing covers the reading.
    const auto& candidates = keys.size() == 1 ? afterLones_ : afterPairs_;
    const auto covers = [&](const std::set<std::string>& typed) {
        // std::includes needs both ranges sorted, which std::set provides.
        return std::includes(typed.begin(), typed.end(), reading.begin(), reading.end());
    };
    const std::pair<std::string, std::set<std::string>>* best = nullptr;
    for (const auto& candidate : candidates) {
        if (!covers(candidate.second)) continue;
        if (candidate.first == keys) return keys;
        if (!best || candidate.second.size() < best->second.size()) best = &candidate;
    }
    // A key the candidates do not hold (none of the key row) that still types it.
    if (keys.size() == 1 ? covers(after_.loneReading(keys[0])) : covers(after_.pairReading(keys[0], keys[1])))
        return keys;
    return best ? best->first : std::string();
}

LearntWordKeys::Reading LearntWordKeys::readingBefore(const std::string& keys) const {
    Reading reading;
    for (char c : keys)
        if (c <= ' ' || c >= 0x7f) return {};
    // Keys are read in pairs, and an odd count ends with a lone key: "abc" reads as "ab", then
    // "c".
    for (std::size_t i = 0; i < keys.size(); i += 2) {
        const std::string part = keys.substr(i, 2);
        auto r = part.size() == 1 ? before_.loneReading(part[0]) : before_.pairReading(part[0], part[1]);
        // Keys that typed no syllable here were not typed as double pinyin.
        if (r.empty()) return {};
        reading.push_back(std::move(r));
    }
    return reading;
}

LearntWordKeys::Move LearntWordKeys::move(const std::string& keys) const {
    const Reading reading = readingBefore(keys);
    // Keys that cannot be read stay as they are.
    if (reading.empty()) return {Kind::unchanged, keys};
    return move(keys, reading);
}

LearntWordKeys::Move LearntWordKeys::move(const std::string& keys, const Reading& reading) const {
    Move out{Kind::unchanged, keys};
    // The reading must have one entry per pair: 3 or 4 keys need 2 entries. Any other size leaves
    // the keys unchanged.
    if (keys.empty() || reading.size() != (keys.size() + 1) / 2) return out;
    for (char c : keys)
        if (c <= ' ' || c >= 0x7f) return out;
    std::string moved;
    for (std::size_t i = 0; i < reading.size(); ++i) {
        const std::string to = target(keys.substr(i * 2, 2), reading[i]);
        // A single syllable with no keys under the new layout sets the whole word aside.
        if (to.empty()) return {Kind::setAside, keys};
        moved += to;
    }
    // The result is moved only when at least one part got different keys.
    if (moved != keys) out = {Kind::moved, moved};
    return out;
}

// Parts are joined by an apostrophe and alternative spellings by '|', in set order:
// {{"ba"},{"zhi","zi"}} becomes "ba'zhi|zi".
std::string LearntWordKeys::readingText(const Reading& reading) {
    std::string text;
    for (std::size_t i = 0; i < reading.size(); ++i) {
        if (i) text += '\'';
        bool first = true;
        for (const auto& spelling : reading[i]) {
            if (!first) text += '|';
            text += spelling;
            first = false;
        }
    }
    return text;
}

LearntWordKeys::Reading LearntWordKeys::readingFromText(const std::string& text) {
    Reading reading;
    if (text.empty()) return reading;
    std::set<std::string> part;
    std::string spelling;
    // Running one step past the end closes the last spelling and part.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\'' || text[i] == '|') {
            part.insert(spelling);
            spelling.clear();
            // An apostrophe or the end closes a part, while '|' closes only a spelling. The empty
            // guide-key spelling survives the round trip.
            if (i == text.size() || text[i] == '\'') reading.push_back(std::exchange(part, {}));
        } else {
            spelling += text[i];
        }
    }
    // Only spellings this program writes: anything else reads as nothing.
    for (const auto& p : reading)
        for (const auto& sp : p)
            if (!sp.empty() && !isSyllable(sp) && !isInitial(sp)) return {};
    return reading;
}

namespace {

// The result is false only when the query fails, and `exists` is set only when the query succeeds.
bool tableExists(sqlkit::SQLDatabase& db, const std::string& table, bool& exists) {
    auto rs = db.executeQuery("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {table});
    if (!rs) return false;
    exists = rs->next();
    rs->close();
    return true;
}

// Whether the set-aside table keeps what its words were typed as (earlier ones did not).
bool keepsReadings(sqlkit::SQLDatabase& db, const std::string& aside) {
    // A failed query counts as not keeping readings.
    auto rs = db.executeQuery("SELECT 1 FROM pragma_table_info(?) WHERE name = 'Reading'", {aside});
    if (!rs) return false;
    const bool found = rs->next();
    rs->close();
    return found;
}

} // namespace

bool LearntWordKeys::eachChange(sqlkit::SQLDatabase& db, const std::string& table,
                                const std::function<bool(const Change&)>& row) const {
    // The result is false only when the database cannot be read. A missing table, or a layout
    // change that moves nothing, gives true without calling `row`.
    bool present = false;
    if (!tableExists(db, table, present)) return false;
    if (!present || !changes_) return true;
    // Read whole before anything is written.
    std::vector<Change> changes;
    auto rs = db.executeQuery("SELECT rowid, Py FROM " + quoted(table));
    if (!rs) return false;
    // Rows whose Py is null or does not read as keys are skipped. The reading text is kept only
    // for rows set aside, the only ones that need it to come back.
    while (rs->next())
        if (auto py = rs->stringForColumnIndex(1)) {
            const Reading reading = readingBefore(*py);
            if (reading.empty()) continue;
            if (auto m = move(*py, reading); m.kind != Kind::unchanged)
                changes.push_back({rs->longForColumnIndex(0), m, m.kind == Kind::setAside ? readingText(reading) : ""});
        }
    rs->close();
    // The callback stops the walk by returning false, and the result is still true because the
    // read itself succeeded.
    for (const auto& change : changes)
        if (!row(change)) break;
    return true;
}

bool LearntWordKeys::eachReturn(sqlkit::SQLDatabase& db, const std::string& table,
                                const std::function<bool(const Change&)>& row) const {
    // Yields each row of the set-aside table for `table` whose stored keys and reading now map to
    // keys, whether moved or unchanged.
    const std::string aside = asideTable(table);
    bool present = false;
    if (!tableExists(db, aside, present)) return false;
    // Words an earlier version set aside kept only their keys: what they were typed as
    // is not known, and they stay.
    if (!present || !keepsReadings(db, aside)) return true;
    std::vector<Change> returns;
    auto rs = db.executeQuery("SELECT rowid, Py, Reading FROM " + quoted(aside));
    if (!rs) return false;
    while (rs->next()) {
        const auto py = rs->stringForColumnIndex(1);
        const auto text = rs->stringForColumnIndex(2);
        if (!py || !text) continue;
        const Reading reading = readingFromText(*text);
        if (reading.empty()) continue;
        // unchanged counts as a return too: the same keys type the reading again, so the row goes
        // back with its keys as they were.
        if (auto m = move(*py, reading); m.kind != Kind::setAside)
            returns.push_back({rs->longForColumnIndex(0), Move{m.kind, m.keys}, *text});
    }
    rs->close();
    for (const auto& r : returns)
        if (!row(r)) break;
    return true;
}

namespace {

// user.db opened to be read, quietly, without the input method letting go; false when
// there is none (or nothing readable).
bool openToRead(const fs::path& path, sqlkit::SQLDatabase& db) {
    std::error_code ec;
    // Only a plain file, not a link, is opened; it is opened read-only, with errors not logged.
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) return false;
    db.setLogsErrors(false);
    if (!db.openWithFlags(sqlkit::SQLDatabase::kOpenReadOnly)) return false;
    // The busy wait is shorter here than the 10 rekey uses, so a read-only check does not hold the
    // page long.
    db.setMaxBusyRetryTimeInterval(2);
    return true;
}

} // namespace

bool LearntWordKeys::wouldChange(const fs::path& perUserFolder, const std::vector<std::string>& tables) const {
    const fs::path path = perUserFolder / "user.db";
    sqlkit::SQLDatabase db(path.string());
    if (!openToRead(path, db)) return false;
    bool found = false;
    // The callback records a hit and returns false, which ends the walk at the first change or
    // return.
    const auto any = [&](const Change&) { return !(found = true); };
    for (const auto& table : tables) {
        if (found) break;
        // Unreadable here: the write says why.
        if (!eachChange(db, table, any) || (!found && !eachReturn(db, table, any))) found = true;
    }
    db.close();
    return found;
}

std::optional<std::vector<std::string>> LearntWordKeys::layoutTables(const fs::path& perUserFolder,
                                                                     const std::string& layout,
                                                                     const std::vector<std::string>& layouts) {
    std::vector<std::string> tables;
    const fs::path path = perUserFolder / "user.db";
    sqlkit::SQLDatabase db(path.string());
    std::error_code ec;
    // A missing user.db gives an empty list, not an error; a file that cannot be opened gives
    // none.
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) return tables;
    if (!openToRead(path, db)) return std::nullopt;
    if (auto rs = db.executeQuery("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
        const std::string_view suffix = contract::kSetAsideTableSuffix;
        while (rs->next())
            if (auto name = rs->stringForColumnIndex(0)) {
                // A table whose words were all set aside is one of them too.
                std::string table = *name;
                // A set-aside table counts for its base table, so a table whose rows were all set
                // aside is still listed, and each name appears only once.
                if (table.ends_with(suffix)) table.resize(table.size() - suffix.size());
                if (contract::isLayoutTable(table, layout, layouts) &&
                    std::find(tables.begin(), tables.end(), table) == tables.end())
                    tables.push_back(table);
            }
        rs->close();
    } else {
        db.close();
        return std::nullopt;
    }
    db.close();
    return tables;
}

LearntWordKeys::Result LearntWordKeys::rekey(const fs::path& perUserFolder, const std::vector<std::string>& tables,
                                             const std::function<bool(std::string&)>& beforeCommit) const {
    Result result;
    const fs::path path = perUserFolder / "user.db";
    std::error_code ec;
    // Without user.db there is nothing to move, but beforeCommit still runs, so what goes with the
    // change can still refuse; a refusal is reported as gated.
    if (!fs::exists(fs::symlink_status(path, ec))) {
        std::string why;
        if (beforeCommit && !beforeCommit(why)) {
            result.ok = false;
            result.gated = true;
            result.error = why;
        }
        return result;
    }
    // Every failure logs its detail, clears the counts and set-aside names, and returns the
    // sentence meant for the page.
    const auto fail = [&](const std::string& sentence, const std::string& detail) {
        plat::log("Kelvane: the learnt words' keys were not moved to the saved layout: " + detail);
        result = Result{};
        result.ok = false;
        result.error = sentence;
        return result;
    };
    sqlkit::SQLDatabase db(path.string());
    if (!DatabaseFile::openOwn(db, true)) return fail("无法打开用户词库", "cannot open " + path.string());
    db.setLogsErrors(false);
    // The input method lets go of the file; a write of its still under way is waited for.
    db.setMaxBusyRetryTimeInterval(10);
    // An immediate transaction takes the write lock at once, so no other writer can change a table
    // between eachChange reading it and the updates.
    sqlkit::SQLTransaction transaction(db, sqlkit::SQLTransaction::Kind::Immediate);
    if (!transaction.began()) return fail("用户词库正被占用", transaction.failure());
    for (const auto& table : tables) {
        const std::string aside = asideTable(table);
        bool asideReady = false;
        // The set-aside table is created only on the first row that needs it, once per table, and
        // its name is recorded in the result.
        const auto makeAside = [&] {
            if (asideReady) return true;
            asideReady = true;
            result.asideTables.push_back(aside);
            if (!transaction.executeUpdate("CREATE TABLE IF NOT EXISTS " + quoted(aside) +
                                           " ('Py' TEXT NOT NULL ,'Word' TEXT NOT NULL ,'Weight' double NOT NULL , "
                                           "'New' BOOL NOT NULL DEFAULT true, 'Reading' TEXT)"))
                return false;
            // One an earlier version made: its rows keep their columns, the new ones say
            // what they were typed as.
            return keepsReadings(db, aside) ||
                   transaction.executeUpdate("ALTER TABLE " + quoted(aside) + " ADD COLUMN 'Reading' TEXT");
        };
        // Moved rows get their new keys in place. Other rows are copied to the set-aside table
        // with their reading text, then deleted from the table.
        const bool read = eachChange(db, table, [&](const Change& c) {
            if (c.move.kind == Kind::moved) {
                ++result.moved;
                return transaction.executeUpdate("UPDATE " + quoted(table) + " SET Py = ? WHERE rowid = ?",
                                                 {c.move.keys, c.rowid});
            }
            if (!makeAside()) return false;
            ++result.setAside;
            return transaction.executeUpdate("INSERT INTO " + quoted(aside) +
                                                 " (Py, Word, Weight, New, Reading) SELECT Py, Word, Weight, New, ? "
                                                 "FROM " + quoted(table) + " WHERE rowid = ?",
                                             {c.reading, c.rowid}) &&
                   transaction.executeUpdate("DELETE FROM " + quoted(table) + " WHERE rowid = ?", {c.rowid});
        });
        if (!read) return fail("无法读取用户词库", db.lastErrorMessage());
        // A failed statement ends the loop, and the failure is reported after it.
        if (transaction.failed()) break;
        // Words set aside by an earlier edit whose syllables have keys again come back.
        bool tableReady = false;
        // This runs after eachChange for the same table, so rows set aside just now are read too;
        // they still type nothing and stay aside. The base table and its index are created when
        // only the set-aside copy was left.
        const bool readAside = eachReturn(db, table, [&](const Change& c) {
            if (!tableReady) {
                tableReady = true;
                transaction.executeUpdate("CREATE TABLE IF NOT EXISTS " + quoted(table) +
                                          " ('Py' TEXT NOT NULL ,'Word' TEXT NOT NULL ,'Weight' double NOT NULL , "
                                          "'New' BOOL NOT NULL DEFAULT true)");
                transaction.executeUpdate("CREATE INDEX IF NOT EXISTS " + quoted(table + "_index") + " on " +
                                          quoted(table) + " ('Py' DESC, 'Weight' DESC)");
            }
            ++result.restored;
            // The restored row takes the new keys in Py and keeps Word, Weight and New; its
            // reading text is not copied back.
            return transaction.executeUpdate("INSERT INTO " + quoted(table) +
                                                 " (Py, Word, Weight, New) SELECT ?, Word, Weight, New FROM " +
                                                 quoted(aside) + " WHERE rowid = ?",
                                             {c.move.keys, c.rowid}) &&
                   transaction.executeUpdate("DELETE FROM " + quoted(aside) + " WHERE rowid = ?", {c.rowid});
        });
        if (!readAside) return fail("无法读取用户词库", db.lastErrorMessage());
        if (transaction.failed()) break;
    }
    if (transaction.failed())
        return fail("无法写入用户词库", transaction.failure().empty() ? db.lastErrorMessage() : transaction.failure());
    // beforeCommit gets the last say: on refusal, every change is rolled back and the result is
    // marked gated with its reason.
    if (std::string why; beforeCommit && !beforeCommit(why)) {
        transaction.rollback();
        fail(why, "what goes with them was not written");
        result.gated = true;
        return result;
    }
    // The result is returned with its counts and set-aside names only after a successful commit.
    if (!transaction.commit())
        return fail("无法写入用户词库", transaction.failure().empty() ? db.lastErrorMessage() : transaction.failure());
    return result;
}

} // namespace kelvane
