#pragma once
// The rows of a user dictionary as "table|Py|Word", tables and rows in order: what was
// learnt, and under which keys, whichever program wrote it.
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

namespace taviro::test {

inline std::vector<std::string> learntRows(const std::filesystem::path& userDb) {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(userDb.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);  // the input method may be writing
        std::vector<std::string> tables;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name", -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        for (const auto& t : tables) {
            sqlite3_prepare_v2(db, ("SELECT Py, Word FROM \"" + t + "\" ORDER BY Py, Word").c_str(), -1, &st, nullptr);
            while (sqlite3_step(st) == SQLITE_ROW)
                out.push_back(t + "|" + reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) + "|" +
                              reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
            sqlite3_finalize(st);
        }
    }
    sqlite3_close(db);
    return out;
}

} // namespace taviro::test
