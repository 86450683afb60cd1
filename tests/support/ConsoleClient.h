#pragma once
// taviro-type as a child process on a home of its own, and what it left in user.db.
#include "support/ChildProcess.h"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace taviro::test {

#if defined(TAVIRO_TYPE_PATH)

// taviro-type on `home`, its standard error merged into its output. Without
// key scripts it types the lines of its standard input.
inline std::unique_ptr<ChildProcess> console(const std::filesystem::path& home,
                                             const std::vector<std::string>& args = {}) {
    const std::string h = home.string();
    std::vector<std::string> argv{"HOME=" + h, "XDG_DATA_HOME=" + h + "/data", "XDG_CONFIG_HOME=" + h + "/config",
                                  "XDG_CACHE_HOME=" + h + "/cache", "/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1",
                                  TAVIRO_TYPE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>("/usr/bin/env", argv);
}

// Reads the child's output to its end (bounded), then its wait status.
inline int finish(ChildProcess& child) {
    child.waitFor("\x01 no such output", std::chrono::seconds(60));
    return child.wait(std::chrono::seconds(60));
}

#endif

// One number about the rows of user.db's full-pinyin table that hold `word`
// (`what`: "count(*)", "total(Weight)"); -1 when it cannot be read.
inline double userRowsOf(const std::filesystem::path& user, const std::string& word, const char* what) {
    sqlite3* db = nullptr;
    double n = -1;
    if (sqlite3_open_v2(user.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        const std::string sql = std::string("SELECT ") + what + " FROM Quanpin WHERE Word = ?";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(st, 1, word.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_double(st, 0);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
}

// How many rows of user.db's full-pinyin table hold `word`; -1 when it cannot be read.
inline int userRows(const std::filesystem::path& user, const std::string& word) {
    return static_cast<int>(userRowsOf(user, word, "count(*)"));
}

// The files of kept words in the per-user folder, claimed ones included.
inline std::vector<std::filesystem::path> keptWordFiles(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".pending-words-", 0) == 0) found.push_back(entry.path());
    return found;
}

} // namespace taviro::test
