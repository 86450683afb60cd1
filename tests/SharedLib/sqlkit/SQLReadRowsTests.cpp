/*
 * These tests check `readRows` against one small table placed four ways: a plain file, a missing
 * file, a link at the path and a folder reached through a link. Each case builds its own database,
 * reads it with the case's flags, SQL and bound values, and records each row as `n:s`. The
 * callback's return value decides whether reading goes on. The cases cover stopping early,
 * binding, bad input and the no-follow flag.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "SharedLib/sqlkit/SQLDatabase.h"
#include "SharedLib/sqlkit/SQLOwnFile.h"
#include "SharedLib/sqlkit/SQLReadRows.h"
#include "support/TestHome.h"

namespace sqlkit {
namespace {

namespace fs = std::filesystem;

enum class Place { file, missing, linkAtPath, linkedFolder };

// Makes a database with rows (1,'a') (2,'b') (3,NULL) and gives the path to read it by.
fs::path placeDatabase(Place place) {
    const fs::path folder = taviro::test::freshDir("readrows");
    const fs::path real = folder / "real.db";
    if (place == Place::missing) return folder / "missing.db";
    SQLDatabase db(real.string());
    EXPECT_TRUE(db.open());
    EXPECT_TRUE(db.executeStatements("CREATE TABLE t (n, s); INSERT INTO t VALUES (1,'a'), (2,'b'), (3,NULL);"));
    db.close();
    if (place == Place::file) return real;
    if (place == Place::linkAtPath) {
        fs::create_symlink(real, folder / "link.db");
        return folder / "link.db";
    }
    // Makes a link named after the folder plus `-link`, beside it, and gives back the database
    // path through that link.
    fs::create_directory_symlink(folder, folder.parent_path() / (folder.filename().string() + "-link"));
    return folder.parent_path() / (folder.filename().string() + "-link") / "real.db";
}

TEST(SQLReadRowsTest, ReadsTheRowsItIsAskedFor) {
    struct Case {
        const char* name;
        Place place;
        int flags;
        const char* sql;
        SQLArguments arguments;
        // The callback returns `rows.size() < stopAfter`. With 1, it returns false right after the
        // first row. With 99, it never says stop, because the table has only three rows.
        std::size_t stopAfter;  // rows the callback takes before it says stop
        bool ok;
        std::vector<std::string> rows;  // "n:s", "-" for NULL
    };
    // `ro` is a plain read-only open. `own` adds no-follow, which only the link-at-path case
    // should fail on.
    const int ro = SQLITE_OPEN_READONLY;
    const int own = ro | SQLOwnFile::kOpenNoFollow;
    const char* all = "SELECT n, s FROM t ORDER BY n";
    const Case cases[] = {
        {"every row, NULL text", Place::file, ro, all, {}, 99, true, {"1:a", "2:b", "3:-"}},
        {"stops when the callback says", Place::file, ro, all, {}, 1, true, {"1:a"}},
        {"bound values", Place::file, own, "SELECT n, s FROM t WHERE n >= ? AND s = ?", {2, "b"}, 99, true, {"2:b"}},
        {"too few values", Place::file, ro, "SELECT n, s FROM t WHERE n = ?", {}, 99, false, {}},
        {"bad SQL", Place::file, ro, "SELECT nothing FROM", {}, 99, false, {}},
        {"missing file, read-only", Place::missing, ro, all, {}, 99, false, {}},
        {"link at the path, followed", Place::linkAtPath, ro, all, {}, 99, true, {"1:a", "2:b", "3:-"}},
        {"link at the path, refused", Place::linkAtPath, own, all, {}, 99, false, {}},
        {"folder reached through a link", Place::linkedFolder, own, all, {}, 99, true, {"1:a", "2:b", "3:-"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = placeDatabase(c.place);
        std::vector<std::string> rows;
        const bool ok = readRows(path, c.flags, std::chrono::milliseconds(0), c.sql, c.arguments, [&](const SQLRow& row) {
            // `text(1)` gives an empty optional for NULL, which is written as `-`, so row 3 reads
            // `3:-`.
            rows.push_back(std::to_string(row.integer(0)) + ":" + row.text(1).value_or("-"));
            return rows.size() < c.stopAfter;
        });
        // Failing cases must also deliver no rows, which `rows` checks alongside `ok`.
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(rows, c.rows);
        if (c.place == Place::missing) EXPECT_FALSE(fs::exists(path));
    }
}

} // namespace
} // namespace sqlkit
