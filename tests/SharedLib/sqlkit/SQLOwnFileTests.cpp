/*
 * These tests check how sqlkit databases behave when links or folders sit at a database's own name
 * or at its `-journal`, `-wal` or `-shm` names. `makeDatabase` creates a database file in a chosen
 * journal mode, and `writeRow` opens it with given flags and tries to insert a row, reporting
 * whether that worked. The first two tests compare plain opens with `SQLOwnFile::kOpenNoFollow`
 * opens, watching whether a file outside the folder gets written. The third calls
 * `SQLOwnFile::prepare` and checks what is renamed aside, what the folder holds afterwards, the
 * modes it leaves, and that a no-follow write works afterwards. Every case builds fresh folders,
 * so no case sees another's files.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "SharedLib/sqlkit/SQLDatabase.h"
#include "SharedLib/sqlkit/SQLOwnFile.h"
#include "support/FileState.h"
#include "support/TestHome.h"

namespace sqlkit {
namespace {

namespace fs = std::filesystem;
using taviro::test::bytesOf;
using taviro::test::modeOf;
using taviro::test::namesIn;

// Gives each case a real database with table `t` in the requested journal mode. The `ASSERT`s
// return only from this helper, not from the calling test.
void makeDatabase(const fs::path& p, const char* journalMode) {
    SQLDatabase db(p.string());
    ASSERT_TRUE(db.open());
    ASSERT_TRUE(db.executeStatements(std::string("PRAGMA journal_mode=") + journalMode +
                                     "; CREATE TABLE IF NOT EXISTS t (x);"));
    db.close();
}

// Writes a row through a connection opened as the programs open their own files.
bool writeRow(const fs::path& p, int flags) {
    SQLDatabase db(p.string());
    // Silenced because several cases expect the open or the write to fail.
    db.setLogsErrors(false);
    if (!db.openWithFlags(flags)) return false;
    // Reports success only if both the create and the insert ran.
    const bool ok = db.executeStatements("CREATE TABLE IF NOT EXISTS t (x); INSERT INTO t VALUES (1);");
    db.close();
    return ok;
}

// `link` plants a symbolic link and `hardLink` plants a second name for the same file.
enum class Plant { link, hardLink };

// What SQLite itself does with links at a database's names: the open flag refuses one
// at the database's path; SQLite never follows one at a journal's name (the write
// fails, so the database is unusable until it goes), but writes into a hard link at
// -wal. SQLOwnFile::prepare sets all of them aside.
TEST(SQLOwnFileTest, WhatSQLiteDoesWithLinksAtADatabasesNames) {
    struct Case {
        const char* name;
        const char* journalMode;
        // With a non-empty suffix, the real database stays at its own path and only that companion
        // name is planted.
        const char* planted;  // "" for the database's own path
        Plant plant;
        int flags;
        bool written;         // the row went in
        bool outsideChanged;  // the outside file was written
    };
    // `rwc` is a plain open. `own` adds the no-follow flag the programs use for their own files.
    const int rwc = SQLDatabase::kOpenReadWriteCreate;
    const int own = rwc | SQLOwnFile::kOpenNoFollow;
    const Case cases[] = {
        {"link at the path, followed", "delete", "", Plant::link, rwc, true, true},
        {"link at the path, refused", "delete", "", Plant::link, own, false, false},
        {"link at -journal", "delete", "-journal", Plant::link, own, false, false},
        {"link at -wal", "wal", "-wal", Plant::link, own, false, false},
        {"link at -shm", "wal", "-shm", Plant::link, own, false, false},
        // A stale journal there is dropped (its name unlinked) before the first write.
        {"hard link at -journal", "delete", "-journal", Plant::hardLink, own, true, false},
        {"hard link at -wal", "wal", "-wal", Plant::hardLink, own, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = taviro::test::freshDir("own");
        const fs::path outsideDir = taviro::test::freshDir("outside");
        const fs::path db = dir / "user.db";
        const fs::path outside = outsideDir / "other";
        // With a suffix, the database is real and `outside` is plain bytes. Without one, `outside`
        // is itself a database, so a followed link can really write into it.
        if (*c.planted) {
            makeDatabase(db, c.journalMode);
            std::ofstream(outside) << "another program's bytes";
        } else {
            makeDatabase(outside, c.journalMode);
        }
        // The database path with the suffix appended, for example `.../user.db` plus `-wal` gives
        // `.../user.db-wal`.
        const fs::path place = db.string() + c.planted;
        if (c.plant == Plant::link)
            fs::create_symlink(outside, place);
        else
            fs::create_hard_link(outside, place);
        // A byte snapshot taken now and compared after the write shows whether SQLite wrote
        // through the planted name.
        const std::string before = bytesOf(outside);
        EXPECT_EQ(writeRow(db, c.flags), c.written);
        EXPECT_EQ(bytesOf(outside) != before, c.outsideChanged);
    }
}

// The programs' folders may be reached through links (a home on another disk): only a
// link at the file itself is refused, not one on the way to its folder.
TEST(SQLOwnFileTest, AFolderReachedThroughALinkIsOpened) {
    const fs::path real = taviro::test::freshDir("real");
    const fs::path linked = taviro::test::freshDir("linked") / "folder";
    // `linked` is a folder link pointing at `real`, so every path below `linked` resolves inside
    // `real`.
    fs::create_directory_symlink(real, linked);
    const fs::path outside = taviro::test::freshDir("outside") / "other.db";
    makeDatabase(outside, "delete");
    // A second name, `linked.db`, is planted inside the real folder as a link to a database
    // elsewhere.
    fs::create_symlink(outside, real / "linked.db");
    const std::string before = bytesOf(outside);
    const int own = SQLDatabase::kOpenReadWriteCreate | SQLOwnFile::kOpenNoFollow;
    EXPECT_TRUE(writeRow(linked / "user.db", own));
    // `symlink_status` looks at the name itself, so this passes only if the new database is a
    // regular file, not a link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(real / "user.db")));
    EXPECT_FALSE(writeRow(linked / "linked.db", own));
    EXPECT_EQ(bytesOf(outside), before);
}

TEST(SQLOwnFileTest, PrepareSetsLinksAsideAndKeepsTheirTargetsAsTheyWere) {
    // Files the test creates start as 0644 under this mask, so the 0600 checks below show what
    // `prepare` changed. The old mask comes back after the loop.
    const mode_t oldMask = ::umask(022);
    struct Case {
        const char* name;
        const char* planted;  // "" for the database's own path
        enum { none, link, dangling, hardLink, regular0644, folder } what;
        std::vector<std::string> setAside;  // names set aside
        // Expected names in the folder, with each set-aside stamp removed, so one list holds for
        // every run.
        std::vector<std::string> after;     // the folder afterwards, set-aside names cut at ".unusable-"
    };
    const std::vector<Case> cases = {
        {"nothing there", "", Case::none, {}, {"user.db"}},
        {"a file an earlier version left open", "", Case::regular0644, {}, {"user.db", "user.db-journal"}},
        {"a link", "", Case::link, {"user.db"}, {"user.db", "user.db.unusable-"}},
        {"a dangling link", "", Case::dangling, {"user.db"}, {"user.db", "user.db.unusable-"}},
        {"a hard link with its journal", "", Case::hardLink, {"user.db"},
         {"user.db", "user.db.unusable-", "user.db.unusable--journal"}},
        {"a link at -wal", "-wal", Case::link, {"user.db-wal"}, {"user.db", "user.db-wal.unusable-"}},
        {"a hard link at -shm", "-shm", Case::hardLink, {"user.db-shm"}, {"user.db", "user.db-shm.unusable-"}},
        {"a folder", "", Case::folder, {"user.db"}, {"user.db", "user.db.unusable-"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = taviro::test::freshDir("own");
        const fs::path outside = taviro::test::freshDir("outside") / "other";
        const fs::path place = (dir / "user.db").string() + c.planted;
        switch (c.what) {
        case Case::none: break;
        case Case::link:
        case Case::hardLink:
            std::ofstream(outside) << "another program's bytes";
            fs::permissions(outside, fs::perms(0644));
            if (c.what == Case::link)
                fs::create_symlink(outside, place);
            else
                fs::create_hard_link(outside, place);
            // The journal of the hard-linked content goes with it.
            if (c.what == Case::hardLink && !*c.planted) std::ofstream(dir / "user.db-journal") << "journal";
            break;
        case Case::dangling: fs::create_symlink(outside, place); break;
        case Case::regular0644:
            makeDatabase(dir / "user.db", "delete");
            std::ofstream(dir / "user.db-journal");
            // Both files are forced to 0644 whatever the mask gave them, so the later 0600 checks
            // show `prepare` tightening existing files.
            for (const char* name : {"user.db", "user.db-journal"}) fs::permissions(dir / name, fs::perms(0644));
            break;
        case Case::folder: fs::create_directories(place); break;
        }
        // Records whether `outside` existed first. In the dangling case it does not, and `prepare`
        // must not create it.
        const bool outsideBefore = fs::exists(outside);
        const std::string before = outsideBefore ? bytesOf(outside) : "";
        const unsigned modeBefore = modeOf(outside);

        SQLOwnFile::Options options;
        options.makePrivate = true;
        options.create = true;
        // Asks `prepare` to create the database if needed and make it private.
        const auto prepared = SQLOwnFile::prepare(dir / "user.db", options);

        // Nothing here should be refused; if something is, the message goes into the failure.
        EXPECT_TRUE(prepared.refused.empty()) << prepared.refused;
        std::vector<std::string> setAside;
        // Each set-aside entry keeps its original `path` and its new `aside` name. The new name
        // must be in the same folder and appear in the notice text.
        for (const auto& s : prepared.setAside) {
            setAside.push_back(s.path.filename().string());
            EXPECT_EQ(s.aside.parent_path(), dir);
            EXPECT_NE(SQLOwnFile::noticeText(prepared.setAside).find(s.aside.filename().string()), std::string::npos);
        }
        EXPECT_EQ(setAside, c.setAside);
        std::vector<std::string> after;
        for (auto name : namesIn(dir)) {
            const auto cut = name.find(".unusable-");
            if (cut != std::string::npos) {
                // The search starts 10 characters past `.unusable-` (its own length) plus 9 more
                // into the stamp. It then keeps any suffix from the next dash on. For example,
                // `user.db.unusable-<stamp>-journal` becomes `user.db.unusable--journal`, while a
                // name with no later dash ends right after `.unusable-`.
                const auto dash = name.find('-', cut + 10 + 9);  // after the date and the time
                name = name.substr(0, cut + 10) + (dash != std::string::npos ? name.substr(dash) : "");
            }
            after.push_back(name);
        }
        EXPECT_EQ(after, c.after);
        // The outside file or hard-link partner must keep its existence, bytes and mode. The
        // setting aside happens only in the program's own folder.
        EXPECT_EQ(fs::exists(outside), outsideBefore);
        if (outsideBefore) {
            EXPECT_EQ(bytesOf(outside), before);
            EXPECT_EQ(modeOf(outside), modeBefore) << "a hard link's other name keeps its mode";
        }
        // In the folder case, `user.db` after `prepare` is checked only by name in the list above.
        if (c.what != Case::folder) {
            EXPECT_EQ(modeOf(dir / "user.db"), 0600u);
            if (fs::exists(dir / "user.db-journal")) {
                EXPECT_EQ(modeOf(dir / "user.db-journal"), 0600u);
            }
            // After `prepare`, a no-follow open must be able to write, since no link is left at
            // any of the names.
            EXPECT_TRUE(writeRow(dir / "user.db", SQLDatabase::kOpenReadWriteCreate | SQLOwnFile::kOpenNoFollow));
        }
    }
    ::umask(oldMask);
}

} // namespace
} // namespace sqlkit
