#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "SharedLib/sqlkit/SQLValue.h"

struct sqlite3_stmt;

namespace sqlkit {

// One row of a statement being stepped, valid only inside the row callback.
class SQLRow {
public:
    explicit SQLRow(sqlite3_stmt* statement) : statement_(statement) {}
    // std::nullopt for NULL.
    std::optional<std::string> text(int column) const;
    // 0 for NULL.
    std::int64_t integer(int column) const;

private:
    sqlite3_stmt* statement_;
};

// Opens `path` on its own connection with `openFlags` (SQLITE_OPEN_* values and
// SQLOwnFile::kOpenNoFollow, with which the path is given as SQLOwnFile::openName),
// waits up to `busyTimeout` for a lock, runs `sql` with `arguments` bound and
// calls `onRow` for each row until it returns false; then closes. False when the
// file did not open or the statement did not prepare or bind.
bool readRows(const std::filesystem::path& path, int openFlags, std::chrono::milliseconds busyTimeout,
              std::string_view sql, const SQLArguments& arguments, const std::function<bool(const SQLRow&)>& onRow);

} // namespace sqlkit
