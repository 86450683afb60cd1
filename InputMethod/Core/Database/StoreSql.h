#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "SharedLib/sqlkit/SQLDatabase.h"

namespace taviro::storesql {

// What the store keeps with one connection (its user data), made on first use;
// it lives as long as the connection. One kind of memory per connection.
template <class Memory>
Memory& connectionMemory(sqlkit::SQLDatabase* db) {
    auto memory = std::static_pointer_cast<Memory>(db->userData());
    if (!memory) {
        memory = std::make_shared<Memory>();
        db->setUserData(memory);
    }
    return *memory;
}

// An identifier in double quotes, inner double quotes doubled.
inline std::string quoteIdentifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// The statement of the user dictionary's pattern lookups on `table`.
inline std::string userPatternStatement(std::string_view table) {
    return "SELECT * FROM " + quoteIdentifier(table) + " WHERE Py like ? ORDER BY Weight DESC";
}

// The statement that finds a row whose `column` begins with its first
// argument and is longer: the second argument is longerValuesEnd of it.
inline std::string longerValueStatement(std::string_view table, std::string_view column) {
    const std::string c = quoteIdentifier(column);
    return "SELECT 1 FROM " + quoteIdentifier(table) + " WHERE " + c + " > ? AND " + c + " < ? LIMIT 1";
}
// Every text that begins with `code` and is longer lies between `code` and
// the code with its last byte raised; empty when no such bound exists.
inline std::string longerValuesEnd(std::string code) {
    if (code.empty() || static_cast<unsigned char>(code.back()) == 0xFF) return {};
    code.back() = static_cast<char>(code.back() + 1);
    return code;
}

// SQLite result codes (primary or extended) of a file that is not a database
// or is damaged, and of a lock held by another connection.
inline bool isDamagedCode(int code) {
    const int primary = code & 0xff;
    return primary == 11 /* SQLITE_CORRUPT */ || primary == 26 /* SQLITE_NOTADB */;
}
inline bool isLockedCode(int code) {
    const int primary = code & 0xff;
    return primary == 5 /* SQLITE_BUSY */ || primary == 6 /* SQLITE_LOCKED */;
}
// A file that cannot be written now: the disk is full, writing it failed, or
// the file or its folder may not be written (no journal can be made).
inline bool isFullCode(int code) {
    const int primary = code & 0xff;
    return primary == 13 /* SQLITE_FULL */ || primary == 10 /* SQLITE_IOERR */ || primary == 8 /* SQLITE_READONLY */ ||
           primary == 14 /* SQLITE_CANTOPEN */;
}

} // namespace taviro::storesql
