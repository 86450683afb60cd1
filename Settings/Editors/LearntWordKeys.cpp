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

namespace kelvane {

namespace fs = std::filesystem;

namespace {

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
    for (auto [from, to] : {std::pair{"van", "uan"}, {"ve", "ue"}, {"vn", "un"}})
        for (auto at = value.find(from); at != std::string::npos; at = value.find(from, at + 2))
            value.replace(at, std::string_view(from).size(), to);
    std::vector<std::string> pieces;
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
    for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

} // namespace

PinyinLayout PinyinLayout::fromDocument(const plat::PlistValue& document) {
    PinyinLayout layout;
    const auto strings = [&](const char* name) {
        StringTable table;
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
    if (const std::string* value = valueOf(special, std::string{first, second})) {
        for (const auto& piece : piecesOf(*value))
            if (isSyllable(piece)) out.insert(piece);
        return out;
    }
    for (const auto& initial : initialsOf(*this, first))
        for (const auto& final_ : finalsOf(*this, second))
            if (isSyllable(initial + final_)) out.insert(initial + final_);
    return out;
}

std::set<std::string> PinyinLayout::loneReading(char key) const {
    std::set<std::string> out;
    const std::string k(1, key);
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
    const auto addKeys = [this](const PinyinLayout::StringTable& table) {
        for (const auto& entry : table)
            for (char c : entry.first)
                if (c > ' ' && c < 0x7f && keyChars_.find(c) == std::string::npos) keyChars_ += c;
    };
    for (const PinyinLayout* layout : {&before_, &after_})
        for (const auto* table : {&layout->sheng, &layout->yun, &layout->special}) addKeys(*table);
    for (char a : keyChars_) {
        afterLones_.emplace_back(std::string(1, a), after_.loneReading(a));
        for (char b : keyChars_) afterPairs_.emplace_back(std::string{a, b}, after_.pairReading(a, b));
    }
    // Every key (pair) that typed something and types it no longer (or elsewhere).
    for (char a : keyChars_) {
        if (move(std::string(1, a)).kind != Kind::unchanged) changes_ = true;
        for (char b : keyChars_)
            if (!changes_ && move(std::string{a, b}).kind != Kind::unchanged) changes_ = true;
        if (changes_) break;
    }
}

std::string LearntWordKeys::target(const std::string& keys, const std::set<std::string>& reading) const {
    const auto& candidates = keys.size() == 1 ? afterLones_ : afterPairs_;
    const auto covers = [&](const std::set<std::string>& typed) {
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

LearntWordKeys::Move LearntWordKeys::move(const std::string& keys) const {
    Move out{Kind::unchanged, keys};
    if (keys.empty()) return out;
    for (char c : keys)
        if (c <= ' ' || c >= 0x7f) return out;
    std::string moved;
    for (std::size_t i = 0; i < keys.size(); i += 2) {
        const std::string part = keys.substr(i, 2);
        const auto reading = part.size() == 1 ? before_.loneReading(part[0]) : before_.pairReading(part[0], part[1]);
        // Keys that typed no syllable here were not typed as double pinyin.
        if (reading.empty()) return out;
        const std::string to = target(part, reading);
        if (to.empty()) return {Kind::setAside, keys};
        moved += to;
    }
    if (moved != keys) out = {Kind::moved, moved};
    return out;
}

bool LearntWordKeys::eachChange(sqlkit::SQLDatabase& db, const std::string& table,
                                const std::function<bool(std::int64_t, const Move&)>& row) const {
    auto exists = db.executeQuery("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {table});
    if (!exists) return false;
    const bool present = exists->next();
    exists->close();
    if (!present) return true;
    // Read whole before anything is written.
    std::vector<std::pair<std::int64_t, Move>> changes;
    auto rs = db.executeQuery("SELECT rowid, Py FROM " + quoted(table));
    if (!rs) return false;
    while (rs->next())
        if (auto py = rs->stringForColumnIndex(1))
            if (auto m = move(*py); m.kind != Kind::unchanged) changes.emplace_back(rs->longForColumnIndex(0), m);
    rs->close();
    for (const auto& [rowid, m] : changes)
        if (!row(rowid, m)) break;
    return true;
}

bool LearntWordKeys::wouldChange(const fs::path& perUserFolder, const std::vector<std::string>& tables) const {
    const fs::path path = perUserFolder / "user.db";
    std::error_code ec;
    if (!changes_ || !fs::is_regular_file(fs::symlink_status(path, ec))) return false;
    sqlkit::SQLDatabase db(path.string());
    db.setLogsErrors(false);
    if (!db.openWithFlags(sqlkit::SQLDatabase::kOpenReadOnly)) return false;
    db.setMaxBusyRetryTimeInterval(2);
    bool found = false;
    for (const auto& table : tables)
        if (!found && !eachChange(db, table, [&](std::int64_t, const Move&) { return !(found = true); }))
            found = true;  // unreadable here: the write says why
    db.close();
    return found;
}

LearntWordKeys::Result LearntWordKeys::rekey(const fs::path& perUserFolder, const std::vector<std::string>& tables) const {
    Result result;
    const fs::path path = perUserFolder / "user.db";
    std::error_code ec;
    if (!changes_ || !fs::exists(fs::symlink_status(path, ec))) return result;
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
    sqlkit::SQLTransaction transaction(db, sqlkit::SQLTransaction::Kind::Immediate);
    if (!transaction.began()) return fail("用户词库正被占用", transaction.failure());
    for (const auto& table : tables) {
        const std::string aside = asideTable(table);
        bool asideMade = false;
        const bool read = eachChange(db, table, [&](std::int64_t rowid, const Move& m) {
            if (m.kind == Kind::moved) {
                ++result.moved;
                return transaction.executeUpdate("UPDATE " + quoted(table) + " SET Py = ? WHERE rowid = ?",
                                                 {m.keys, rowid});
            }
            if (!asideMade) {
                transaction.executeUpdate("CREATE TABLE IF NOT EXISTS " + quoted(aside) +
                                          " ('Py' TEXT NOT NULL ,'Word' TEXT NOT NULL ,'Weight' double NOT NULL , "
                                          "'New' BOOL NOT NULL DEFAULT true)");
                result.asideTables.push_back(aside);
                asideMade = true;
            }
            ++result.setAside;
            return transaction.executeUpdate("INSERT INTO " + quoted(aside) + " SELECT Py, Word, Weight, New FROM " +
                                                 quoted(table) + " WHERE rowid = ?",
                                             {rowid}) &&
                   transaction.executeUpdate("DELETE FROM " + quoted(table) + " WHERE rowid = ?", {rowid});
        });
        if (!read) return fail("无法读取用户词库", db.lastErrorMessage());
        if (transaction.failed()) break;
    }
    if (transaction.failed() || !transaction.commit())
        return fail("无法写入用户词库", transaction.failure().empty() ? db.lastErrorMessage() : transaction.failure());
    return result;
}

} // namespace kelvane
