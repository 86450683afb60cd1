// The per-user databases are never opened through a link: a link, a file with
// other hard links, a FIFO or a folder in a database's place (or a journal's) is
// set aside, the file it leads to stays as it was, and the user is told once.

#include "StoreFixture.h"
#include "support/FileState.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

namespace taviro::test {
namespace {

namespace fs = std::filesystem;

enum class Plant { link, dangling, hardLink, fifo, folder };

// Puts what `plant` says at `place`; the links lead to `outside`.
void plantAt(const fs::path& place, Plant plant, const fs::path& outside) {
    switch (plant) {
    case Plant::link:
    case Plant::dangling: fs::create_symlink(outside, place); break;
    case Plant::hardLink: fs::create_hard_link(outside, place); break;
    case Plant::fifo: ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0); break;
    case Plant::folder:
        fs::create_directory(place);
        std::ofstream(place / "inside") << "kept";
        break;
    }
}

// Whether `aside` is what `plant` put in place (the link itself, never what it led to).
void expectPlanted(const fs::path& aside, Plant plant, const fs::path& outside) {
    struct stat st {};
    ASSERT_EQ(::lstat(aside.c_str(), &st), 0);
    switch (plant) {
    case Plant::link:
    case Plant::dangling: EXPECT_EQ(fs::read_symlink(aside), outside) << "the link itself is moved, not its target"; break;
    case Plant::hardLink: EXPECT_TRUE(fs::equivalent(aside, outside)) << "the hard link keeps its name beside"; break;
    case Plant::fifo: EXPECT_TRUE(S_ISFIFO(st.st_mode)); break;
    case Plant::folder:
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_TRUE(fs::exists(aside / "inside")) << "the folder is moved whole";
        break;
    }
}

class OwnFileTest : public StoreTest {
protected:
    // Everything the store writes or reads in the per-user folder, once.
    void typeSomething(Database& db) {
        CodeTable learnt("nihao", "你好", 1.0);
        db.insertUserWord(learnt, true);
        db.flushPendingUserWrites(std::chrono::steady_clock::now() + std::chrono::seconds(2));
        db.keyLog(std::chrono::system_clock::now(), 3, true);
        db.customPhrases("dz");
        db.extendedLookup({{"zhang"}, {"san"}});
        db.codeTablePrefixQuery("ab", false);
        db.assistWords("hk");
    }

    std::vector<fs::path> setAside(const std::string& name) { return taviro::test::setAsideIn(loc_.userFolder, name); }

    // Opens a fresh store, learns a word, counts keys and reads the word and the
    // custom phrase "dz" back (地址, which the test put in custom.db); the number of
    // notices the user got.
    std::size_t learnsAndReads() {
        auto notice = std::make_shared<RecordingNotice>();
        auto& db = fresh();
        db.setUserNotice(notice);
        db.openDatabases(Database::reloadScript());
        CodeTable learnt("nihao", "你好", 1.0);
        db.insertUserWord(learnt, true);
        EXPECT_TRUE(db.flushPendingUserWrites(std::chrono::steady_clock::now() + std::chrono::seconds(2)));
        EXPECT_TRUE(db.keyLog(std::chrono::system_clock::now(), 3, true));
        EXPECT_EQ(words(db.userDictionaryByPy("nihao", 10)), std::vector<std::string>{"你好"});
        EXPECT_EQ(words(db.customPhrases("dz")), std::vector<std::string>{"地址"});
        db.closeAll();
        return notice->count();
    }
};

TEST_F(OwnFileTest, LinksAndHardLinksInADatabasesPlaceAreSetAsideAndNeverWritten) {
    const mode_t oldMask = ::umask(022);
    setSettings([](Settings& s) { s.codeTableVersion = 1; });
    struct Case {
        const char* name;
        Plant plant;
        bool typed;  // holds what the user typed: a fresh 0600 file takes its place
        bool created; // the store makes a fresh file in its place
    };
    const Case cases[] = {
        {"user.db", Plant::link, true, true},
        {"user.db", Plant::dangling, true, true},
        {"user.db", Plant::hardLink, true, true},
        {"keys.db", Plant::link, true, true},
        {"keys.db", Plant::dangling, true, true},
        {"keys.db", Plant::hardLink, true, true},
        {"think.db", Plant::link, true, true},
        {"think.db", Plant::dangling, true, true},
        {"think.db", Plant::hardLink, true, true},
        {"custom.db", Plant::link, true, false},
        {"custom.db", Plant::dangling, true, false},
        {"custom.db", Plant::hardLink, true, false},
        {"extended.db", Plant::link, false, false},
        {"extended.db", Plant::dangling, false, false},
        {"extended.db", Plant::hardLink, false, false},
        {"mainCodeTable.database", Plant::link, false, false},
        {"mainCodeTable.database", Plant::hardLink, false, false},
        {"assist.database", Plant::link, false, false},
        {"assist.database", Plant::hardLink, false, false},
        {"user.db", Plant::fifo, true, true},
        {"user.db", Plant::folder, true, true},
        {"keys.db", Plant::fifo, true, true},
        {"keys.db", Plant::folder, true, true},
        {"think.db", Plant::fifo, true, true},
        {"think.db", Plant::folder, true, true},
        {"custom.db", Plant::fifo, true, false},
        {"custom.db", Plant::folder, true, false},
        {"extended.db", Plant::fifo, false, false},
        {"extended.db", Plant::folder, false, false},
        {"mainCodeTable.database", Plant::fifo, false, false},
        {"mainCodeTable.database", Plant::folder, false, false},
        {"assist.database", Plant::fifo, false, false},
        {"assist.database", Plant::folder, false, false},
    };
    const char* const kinds[] = {"link", "dangling link", "hard link", "FIFO", "folder"};
    for (const auto& c : cases) {
        const std::string what = std::string(c.name) + " as a " + kinds[static_cast<int>(c.plant)];
        SCOPED_TRACE(what);
        fs::remove_all(loc_.userFolder);
        fs::create_directories(loc_.userFolder);
        const fs::path outsideDir = freshDir("outside");
        const fs::path outside = outsideDir / "other.db";
        if (c.plant == Plant::link || c.plant == Plant::hardLink) {
            // Another program's database, in rollback-journal mode, open to others.
            execSql(outside, "CREATE TABLE CodeTable (Code TEXT, \"Table\" TEXT, Weight REAL);"
                                  "INSERT INTO CodeTable VALUES('dz','外面',1);");
            fs::permissions(outside, fs::perms(0644));
        }
        const fs::path place = loc_.userFolder / c.name;
        plantAt(place, c.plant, outside);
        const FileState before = stateOf(outside);

        auto notice = std::make_shared<RecordingNotice>();
        auto& db = fresh();
        db.setUserNotice(notice);
        db.openDatabases(Database::reloadScript());
        typeSomething(db);
        EXPECT_EQ(stateOf(outside), before) << "after typing: the outside file or its folder changed";
        db.reloadDBLink().wait();
        typeSomething(db);
        db.closeAll();
        EXPECT_EQ(stateOf(outside), before) << "after a reload: the outside file or its folder changed";

        const auto aside = setAside(c.name);
        ASSERT_EQ(aside.size(), 1u);
        expectPlanted(aside[0], c.plant, outside);
        ASSERT_EQ(notice->count(), 1u);
        EXPECT_NE(notice->posts()[0].find(aside[0].filename().string()), std::string::npos) << notice->posts()[0];

        struct stat st {};
        if (c.created) {
            ASSERT_EQ(::lstat(place.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_nlink, 1u);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        } else {
            EXPECT_NE(::lstat(place.c_str(), &st), 0) << "nothing stands in for it";
        }
    }
    ::umask(oldMask);
}

// The per-user folder itself may be reached through a link (a home on another
// disk): its databases open and learn as ever.
TEST_F(OwnFileTest, APerUserFolderReachedThroughALinkWorks) {
    const fs::path real = freshDir("real-user");
    fs::remove_all(loc_.userFolder);
    fs::create_directory_symlink(real, loc_.userFolder);
    writeCodeTable(real / "custom.db", {{"dz", "地址", 1}});
    EXPECT_EQ(learnsAndReads(), 0u);
    for (const char* name : {"user.db", "keys.db", "think.db"})
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(real / name))) << name;
}

// SQLite never follows a link at a journal's name (the database cannot be
// written then), writes into a hard link at -wal, and cannot use a FIFO or a
// folder there: each is set aside, and the database works.
TEST_F(OwnFileTest, LinksAtJournalNamesAreSetAside) {
    struct Case {
        const char* journal;
        Plant plant;
    };
    const Case cases[] = {
        {"user.db-journal", Plant::link},
        {"user.db-journal", Plant::hardLink},
        {"keys.db-wal", Plant::link},
        {"keys.db-wal", Plant::dangling},
        {"keys.db-shm", Plant::hardLink},
        {"custom.db-shm", Plant::link},
        {"custom.db-wal", Plant::hardLink},
        {"user.db-journal", Plant::fifo},
        {"user.db-wal", Plant::folder},
        {"keys.db-journal", Plant::folder},
        {"think.db-shm", Plant::fifo},
        {"custom.db-journal", Plant::folder},
        {"custom.db-wal", Plant::fifo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.journal);
        fs::remove_all(loc_.userFolder);
        fs::create_directories(loc_.userFolder);
        writeCodeTable(loc_.userFolder / "custom.db", {{"dz", "地址", 1}});
        const fs::path outsideDir = freshDir("outside");
        const fs::path outside = outsideDir / "other";
        if (c.plant == Plant::link || c.plant == Plant::hardLink) std::ofstream(outside) << "another program's bytes";
        plantAt(loc_.userFolder / c.journal, c.plant, outside);
        const FileState before = stateOf(outside);

        EXPECT_EQ(learnsAndReads(), 1u) << "told once";
        EXPECT_EQ(stateOf(outside), before) << "the outside file or its folder changed";
        const auto aside = setAside(c.journal);
        ASSERT_EQ(aside.size(), 1u);
        expectPlanted(aside[0], c.plant, outside);
    }
}

} // namespace
} // namespace taviro::test
