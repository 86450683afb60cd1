// Another program in the middle of a write to user.db: takes the write lock (with
// "exclusive", the lock that keeps readers out too), prints "locked", and holds it until
// its standard input closes.
//
//   user_db_writer <database> [exclusive]
#include <sqlite3.h>

#include <cstdio>
#include <string_view>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 3 && std::string_view(argv[2]) == "exclusive")) return 2;
    sqlite3* db = nullptr;
    if (sqlite3_open(argv[1], &db) != SQLITE_OK) return 3;
    if (sqlite3_exec(db, argc == 3 ? "BEGIN EXCLUSIVE" : "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return 4;
    std::printf("locked\n");
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return 0;
}
