// A child program that leaves a database as a writer killed halfway through a
// switch to WAL mode leaves it:
//
//   half_switched_db <database>
//
// In rollback-journal mode, it starts a write (so that a journal with the
// file's first page is made), writes the WAL mark into the file's header, and
// ends without committing or closing: a hot journal is left beside a file
// whose header says WAL. Prints "left" when done.
//
//   half_switched_db --hold <database>
//
// Holds the database's write lock (an exclusive transaction), prints "held",
// and keeps it until its standard input ends.
//
// Both wait for a lock another connection holds for a moment (the program
// under test writing) rather than failing at once.
#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {
constexpr int kBusyWaitMs = 120'000;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--hold") == 0) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(argv[2], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
            sqlite3_busy_timeout(db, kBusyWaitMs) != SQLITE_OK ||
            sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
            std::printf("failed %s\n", sqlite3_errmsg(db));
            return 1;
        }
        std::printf("held\n");
        std::fflush(stdout);
        for (std::string line; std::getline(std::cin, line);) {
        }
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return 0;
    }
    if (argc != 2) return 2;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 1;
    sqlite3_busy_timeout(db, kBusyWaitMs);
    const char* steps[] = {"PRAGMA journal_mode = DELETE", "PRAGMA synchronous = OFF", "BEGIN IMMEDIATE",
                           "PRAGMA user_version = 7", "UPDATE CodeTable SET Weight = Weight + 1"};
    for (const char* sql : steps)
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            std::printf("failed %s: %s\n", sql, sqlite3_errmsg(db));
            return 1;
        }
    const int fd = ::open(argv[1], O_WRONLY);
    const char wal[2] = {2, 2};
    if (fd < 0 || ::pwrite(fd, wal, 2, 18) != 2) return 1;
    ::fsync(fd);
    std::printf("left\n");
    std::fflush(stdout);
    // No commit, no close: the journal stays hot.
    _exit(0);
}
