/*
 * Reads rows from a SQLite file on a connection that lives only for one call. readRows opens the
 * file, sets the lock wait, prepares and binds the statement, then steps through it, handing each
 * row to the callback as an SQLRow that wraps the live statement. SQLRow's reads hold only while
 * that statement sits on a row.
 */
#include "SharedLib/sqlkit/SQLReadRows.h"

#include "SharedLib/sqlkit/SQLDatabase.h"
#include "SharedLib/sqlkit/SQLOwnFile.h"

#include <sqlite3.h>

namespace sqlkit {

std::optional<std::string> SQLRow::text(int column) const {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    if (!bytes) return std::nullopt;
    // The text is read before its byte count, the order SQLite requires; the length keeps any
    // embedded NUL bytes.
    return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

std::int64_t SQLRow::integer(int column) const { return sqlite3_column_int64(statement_, column); }

bool readRows(const std::filesystem::path& path, int openFlags, std::chrono::milliseconds busyTimeout,
              std::string_view sql, const SQLArguments& arguments, const std::function<bool(const SQLRow&)>& onRow) {
    const std::string name = (openFlags & SQLOwnFile::kOpenNoFollow) ? SQLOwnFile::openName(path) : path.string();
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(name.c_str(), &db, openFlags, nullptr) == SQLITE_OK;
    sqlite3_stmt* statement = nullptr;
    if (ok) {
        sqlite3_busy_timeout(db, static_cast<int>(busyTimeout.count()));
        // The argument count must match the placeholders: "a=? AND b=?" given one argument returns
        // false before any step.
        ok = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) == SQLITE_OK &&
             statement && static_cast<std::size_t>(sqlite3_bind_parameter_count(statement)) == arguments.size();
    }
    if (ok) {
        for (std::size_t i = 0; i < arguments.size(); ++i)
            SQLDatabase::bindValue(arguments[i], static_cast<int>(i) + 1, statement, nullptr);
        const SQLRow row(statement);
        // Stepping stops at the first result that is not a row, done or error alike, and ok stays
        // true.
        while (sqlite3_step(statement) == SQLITE_ROW && onRow(row)) {}
    }
    // Both calls run on every path, including a failed open, which can still leave a handle to
    // close.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return ok;
}

} // namespace sqlkit
