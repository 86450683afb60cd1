/*
 * Tests for atomic whole-file writes and reads, making files private, opening folders beneath a
 * root without following links, FileManager copy, move and create, and UserDefaults keeping its
 * values. Each test works in its own folder from freshDir, plants files, links, FIFOs or folders,
 * calls the code under test, then checks the result with lstat or symlink_status so that links are
 * not followed. namesIn turns a listing into a name list, so a test can check that no temporary
 * file is left behind. The UserDefaults notice listener is process-wide, so the test that sets it
 * clears it again before returning.
 */
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/UserDefaults.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>
#include <vector>

#include <atomic>
#include <fstream>
#include <functional>
#include <unistd.h>
#include <sys/stat.h>
#include <thread>

namespace plat {
namespace {

namespace fs = std::filesystem;

// A failed listing (a missing folder or a non-folder) gives an empty vector, the same as an empty
// folder. The exact-list checks below expect the names in sorted order, as in {"dst", "fresh",
// "src"}.
std::vector<std::string> namesIn(const fs::path& dir) {
    return FileManager::contentsOfDirectory(dir).value_or(std::vector<std::string>{});
}

TEST(AtomicFile, ConcurrentReaderSeesOnlyWholeContents) {
    const auto dir = taviro::test::freshDir("atomic");
    const auto file = dir / "config.plist";
    // a is 1,048,576 'a' bytes and b is 524,288 'b' plus 524,288 'B' plus "tail", which is
    // 1,048,580 bytes. A read that mixes old and new bytes, or stops short, matches neither string
    // and counts as torn.
    const std::string a(1 << 20, 'a');
    const std::string b = std::string(1 << 19, 'b') + std::string(1 << 19, 'B') + "tail";
    ASSERT_TRUE(writeFileAtomically(file, a));

    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            auto got = readWholeFile(file);
            // A nullopt read also counts as torn, so the file must never be missing, even for a
            // moment, while it is replaced.
            if (!got || (*got != a && *got != b)) ++torn;
            ++reads;
        }
    });
    // Even i writes b and odd i writes a, so the last write (i = 59) leaves a.
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(writeFileAtomically(file, i % 2 ? a : b));
    // Let the reader see the final state at least once.
    while (reads.load() < 5) std::this_thread::yield();
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    // After 61 writes, only the target name may remain in the folder: no temporary file is left
    // beside it.
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"config.plist"}); // no temporaries left
}

TEST(AtomicFile, MissingFolderFailsCleanly) {
    const auto dir = taviro::test::freshDir("missing");
    std::string error;
    // The parent folder "nope" does not exist. The write must fail with error text, must not
    // create that folder, and must leave nothing in dir.
    EXPECT_FALSE(writeFileAtomically(dir / "nope" / "config.plist", "x", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(FileManager::fileExists(dir / "nope"));
    EXPECT_TRUE(namesIn(dir).empty());
}

TEST(AtomicFile, FailedRenameLeavesTargetAndNoTemporary) {
    const auto dir = taviro::test::freshDir("rename");
    // A non-empty folder where the file should go: rename cannot replace it.
    ASSERT_TRUE(FileManager::createDirectory(dir / "target" / "inner", true));
    std::string error;
    EXPECT_FALSE(writeFileAtomically(dir / "target", "x", &error));
    EXPECT_TRUE(FileManager::isDirectory(dir / "target" / "inner"));
    // The failed rename also leaves no temporary file beside "target".
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"target"});
}

TEST(AtomicFile, KeepsTheModeOfTheReplacedFile) {
    const auto dir = taviro::test::freshDir("mode");
    const auto file = dir / "f";
    ASSERT_TRUE(writeFileAtomically(file, "one"));
    // The mode is changed between the two writes, so 0640 afterwards shows that the replacing
    // write copied the old file's mode.
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    ASSERT_TRUE(writeFileAtomically(file, "two"));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(readWholeFile(file), "two");
}

// A link in the place of the file is replaced by a private file: its target keeps
// its bytes and passes on none of its permissions.
TEST(AtomicFile, ReplacesALinkWithoutTakingItsTargetsMode) {
    const auto dir = taviro::test::freshDir("link-mode");
    // Under umask 022, a new file with mode 0666 would end up 0644, and so would a copy of the
    // target's 0666. The 0600 checked below can therefore come only from the write itself.
    const mode_t oldMask = ::umask(022);
    std::ofstream(dir / "target") << "theirs";
    ASSERT_EQ(::chmod((dir / "target").c_str(), 0666), 0);
    fs::create_symlink(dir / "target", dir / "f");
    ASSERT_TRUE(writeFileAtomically(dir / "f", "mine"));
    ::umask(oldMask);
    // symlink_status does not follow links: the name itself must now be a regular file, not the
    // link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "f")));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(readWholeFile(dir / "f"), "mine");
    EXPECT_EQ(readWholeFile(dir / "target"), "theirs");
    ASSERT_EQ(::stat((dir / "target").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
}

TEST(PrivateFile, OnlyTheOwnersOwnRegularFilesAreMadePrivate) {
    const auto dir = taviro::test::freshDir("private");
    std::ofstream(dir / "target") << "theirs";
    ASSERT_EQ(::chmod((dir / "target").c_str(), 0644), 0);
    // Each case plants something at a fresh path and calls makePrivateFile(path, create). A
    // missing path is made with mode 0600 only when create is true. A regular file open to others
    // becomes 0600 even without create. A link, a FIFO or a folder gives false and keeps its mode
    // (lstat reports 0777 for a link on Linux).
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
        bool create;
        bool result;
        mode_t mode;  // of the path afterwards, links not followed; 0 for none
    } cases[] = {
        {"missing, created", [](const fs::path&) {}, true, true, 0600},
        {"missing, not created", [](const fs::path&) {}, false, false, 0},
        {"open to others",
         [](const fs::path& p) {
             std::ofstream(p) << "x";
             ::chmod(p.c_str(), 0664);
         },
         false, true, 0600},
        {"already private",
         [](const fs::path& p) {
             std::ofstream(p) << "x";
             ::chmod(p.c_str(), 0600);
         },
         true, true, 0600},
        {"a link", [&](const fs::path& p) { fs::create_symlink(dir / "target", p); }, true, false, 0777},
        {"a FIFO", [](const fs::path& p) { ::mkfifo(p.c_str(), 0644); }, true, false, 0644},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); ::chmod(p.c_str(), 0755); }, true, false, 0755},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The paths f0 to f6 keep the cases from sharing a path.
        const fs::path p = dir / ("f" + std::to_string(n++));
        c.plant(p);
        EXPECT_EQ(makePrivateFile(p, c.create), c.result) << c.name;
        struct stat st {};
        // lstat reads a link's own mode rather than its target's. A failed lstat maps to 0, which
        // means nothing exists at the path.
        EXPECT_EQ(::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0u, c.mode) << c.name;
    }
    struct stat st {};
    ASSERT_EQ(::stat((dir / "target").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "a link's target is left alone";
}

TEST(AtomicFile, ReadWholeFileRefusesFoldersAndMissingFiles) {
    const auto dir = taviro::test::freshDir("read");
    EXPECT_FALSE(readWholeFile(dir));
    EXPECT_FALSE(readWholeFile(dir / "none"));
    ASSERT_TRUE(writeFileAtomically(dir / "empty", ""));
    EXPECT_EQ(readWholeFile(dir / "empty"), "");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(readWholeFile(dir / "fifo")); // returns at once, no writer needed
    // The length constructor keeps all 4 bytes, including the embedded NUL. Built from a plain C
    // string, the value would stop after "a".
    const std::string binary("a\0b\xFF", 4);
    ASSERT_TRUE(writeFileAtomically(dir / "bin", binary));
    EXPECT_EQ(readWholeFile(dir / "bin"), binary);
}

// openFolderBeneath(root, rest) gives a descriptor only when each part of rest is a real folder
// reached without a link; the root itself may be a link. A link inside, a plain file, a ".." part
// or a missing name gives a negative value. Any descriptor it opens is closed here.
TEST(FolderBeneath, OpensOnlyFoldersReachedWithoutALink) {
    const auto dir = taviro::test::freshDir("beneath");
    fs::create_directories(dir / "real/inner");
    fs::create_directories(dir / "elsewhere/inner");
    fs::create_directory_symlink(dir / "real", dir / "rootlink");
    fs::create_directory_symlink(dir / "elsewhere", dir / "real/linked");
    std::ofstream(dir / "real/file") << "x";
    struct Case {
        fs::path root, rest;
        bool opens;
    } cases[] = {
        {dir / "real", "", true},
        {dir / "real", "inner", true},
        {dir / "rootlink", "inner", true}, // the root itself may be a link
        {dir / "real", "linked", false},
        {dir / "real", "linked/inner", false},
        {dir / "real", "file", false},
        {dir / "real", "inner/../inner", false},
        {dir / "real", "missing", false},
    };
    for (const auto& c : cases) {
        const int fd = openFolderBeneath(c.root, c.rest);
        EXPECT_EQ(fd >= 0, c.opens) << c.root << " + " << c.rest;
        if (fd >= 0) ::close(fd);
    }
}

TEST(FileManager, CopyRefusesToOverwriteUnlessAsked) {
    const auto dir = taviro::test::freshDir("copy");
    ASSERT_TRUE(writeFileAtomically(dir / "src", "new"));
    ASSERT_TRUE(writeFileAtomically(dir / "dst", "old"));

    // copyItem without the overwrite flag refuses an existing destination and leaves its bytes
    // alone. With the flag it replaces them.
    EXPECT_FALSE(FileManager::copyItem(dir / "src", dir / "dst"));
    EXPECT_EQ(readWholeFile(dir / "dst"), "old");
    EXPECT_TRUE(FileManager::copyItem(dir / "src", dir / "dst", true));
    EXPECT_EQ(readWholeFile(dir / "dst"), "new");
    EXPECT_TRUE(FileManager::copyItem(dir / "src", dir / "fresh"));
    EXPECT_EQ(readWholeFile(dir / "fresh"), "new");
    EXPECT_EQ(readWholeFile(dir / "src"), "new");

    EXPECT_FALSE(FileManager::copyItem(dir / "absent", dir / "x"));
    EXPECT_FALSE(FileManager::copyItem(dir / "src", dir / "no" / "folder"));
    // Copying a file onto itself fails even with overwrite set, and the source keeps its bytes.
    EXPECT_FALSE(FileManager::copyItem(dir / "src", dir / "src", true)); // onto itself
    EXPECT_EQ(readWholeFile(dir / "src"), "new");
    EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"dst", "fresh", "src"}));
}

TEST(FileManager, CopiesAndMovesFolders) {
    const auto dir = taviro::test::freshDir("folders");
    ASSERT_TRUE(FileManager::createDirectory(dir / "a" / "KeyMaps", true));
    ASSERT_TRUE(writeFileAtomically(dir / "a" / "KeyMaps" / "s.plist", "s"));
    // Copying a folder copies its contents, including the nested file.
    EXPECT_TRUE(FileManager::copyItem(dir / "a", dir / "b"));
    EXPECT_EQ(readWholeFile(dir / "b" / "KeyMaps" / "s.plist"), "s");
    EXPECT_TRUE(FileManager::moveItem(dir / "b", dir / "c"));
    EXPECT_FALSE(FileManager::fileExists(dir / "b"));
    // moveItem refuses an existing destination unless overwrite is true. With it, c is replaced
    // and a is gone.
    EXPECT_FALSE(FileManager::moveItem(dir / "a", dir / "c"));
    EXPECT_TRUE(FileManager::moveItem(dir / "a", dir / "c", true));
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"c"});
    EXPECT_TRUE(FileManager::removeItem(dir / "c"));
    // Removing a path that no longer exists returns false.
    EXPECT_FALSE(FileManager::removeItem(dir / "c"));
    EXPECT_TRUE(namesIn(dir).empty());
}

TEST(FileManager, CreateDirectoryRules) {
    const auto dir = taviro::test::freshDir("mkdir");
    // With intermediates false, createDirectory fails when the parent is missing and also when the
    // folder already exists. With intermediates true, an existing folder counts as success, but a
    // file in the way fails.
    EXPECT_FALSE(FileManager::createDirectory(dir / "x" / "y", false)); // parent missing
    EXPECT_TRUE(FileManager::createDirectory(dir / "x" / "y", true));
    EXPECT_TRUE(FileManager::createDirectory(dir / "x" / "y", true)); // already there
    EXPECT_FALSE(FileManager::createDirectory(dir / "x" / "y", false));
    ASSERT_TRUE(writeFileAtomically(dir / "file", ""));
    EXPECT_FALSE(FileManager::createDirectory(dir / "file", true)); // a file is in the way
    EXPECT_TRUE(FileManager::isDirectory(dir / "x"));
    EXPECT_FALSE(FileManager::isDirectory(dir / "file"));
    EXPECT_TRUE(FileManager::isRegularFile(dir / "file"));
    EXPECT_FALSE(FileManager::contentsOfDirectory(dir / "file"));
    EXPECT_FALSE(FileManager::contentsOfDirectory(dir / "none"));
}

TEST(UserDefaults, RemembersBoolsAndKeepsOtherKeys) {
    const auto file = taviro::test::freshDir("defaults") / "sub" / "UserDefaults.plist";
    UserDefaults defaults(file);
    EXPECT_FALSE(defaults.boolForKey("EnMode"));
    EXPECT_TRUE(defaults.setBool("EnMode", true));
    EXPECT_TRUE(defaults.setBool("Other", true));
    EXPECT_TRUE(UserDefaults(file).boolForKey("EnMode"));
    EXPECT_TRUE(defaults.setBool("EnMode", false));
    EXPECT_FALSE(defaults.boolForKey("EnMode"));
    EXPECT_TRUE(defaults.boolForKey("Other"));

    ASSERT_TRUE(writeFileAtomically(file, "garbage"));
    // The same instance reports false after the file is overwritten, so boolForKey reads the file
    // again rather than a cached value.
    EXPECT_FALSE(defaults.boolForKey("Other"));
    EXPECT_TRUE(defaults.setBool("EnMode", true)); // starts over
    EXPECT_TRUE(defaults.boolForKey("EnMode"));
}

// What stands at UserDefaults.plist that is no small file of the user's own is read no
// further than its size or its kind, moved aside and told once; the value then starts
// from its default and is kept in a new file of the user's alone. A file that already
// holds the value is not written again.
TEST(UserDefaults, AFileThatCannotServeIsSetAsideToldOnceAndNeverFollowed) {
    std::vector<std::string> told;
    // The listener captures told by reference. It is reset to nullptr at the end so that no later
    // notice writes into a destroyed vector.
    UserDefaults::setNoticeListener([&](const std::string& title, const std::string& text) { told.push_back(title + ": " + text); });
    const std::string theirs = "<plist><dict><key>EnMode</key><true/><key>Secret</key><string>other-account</string></dict></plist>";
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& file, const std::filesystem::path& outside)> plant;
        const char* toldText; // in the notice
    };
    const Case cases[] = {
        {"a 20 MB file",
         [&](const auto& file, const auto&) {
             std::string big = "<plist><dict><key>EnMode</key><true/><key>Pad</key><string>";
             // 20 << 20 is 20,971,520 'x' bytes, which makes the file far larger than a settings
             // file needs.
             big += std::string(20 << 20, 'x') + "</string></dict></plist>";
             ASSERT_TRUE(writeFileAtomically(file, big));
         },
         "超过上限"},
        {"a damaged file", [&](const auto& file, const auto&) { ASSERT_TRUE(writeFileAtomically(file, "<plist><dict>")); },
         "已损坏"},
        {"a link to another account's file",
         [&](const auto& file, const auto& outside) {
             ASSERT_TRUE(writeFileAtomically(outside / "theirs.plist", theirs));
             // When running as root, the target is given uid and gid 65534 so that it belongs to
             // another account. Otherwise a second hard link gives the target two names, so it is
             // still not a file of this account's alone.
             if (::geteuid() == 0) ASSERT_EQ(::chown((outside / "theirs.plist").c_str(), 65534, 65534), 0);
             else std::filesystem::create_hard_link(outside / "theirs.plist", outside / "second-name.plist");
             std::filesystem::create_symlink(outside / "theirs.plist", file);
         },
         "链接"},
        {"a hard link to another file",
         [&](const auto& file, const auto& outside) {
             ASSERT_TRUE(writeFileAtomically(outside / "theirs.plist", theirs));
             std::filesystem::create_hard_link(outside / "theirs.plist", file);
         },
         "硬链接"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        told.clear();
        const auto dir = taviro::test::freshDir("defaults");
        const auto outside = taviro::test::freshDir("defaults-outside");
        const auto file = dir / "UserDefaults.plist";
        c.plant(file, outside);
        // The first two cases write no file outside, so before is nullopt and the check at the end
        // compares nullopt with nullopt.
        const auto before = readWholeFile(outside / "theirs.plist");
        UserDefaults defaults(file);
        EXPECT_FALSE(defaults.boolForKey("EnMode"));
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find(c.toldText), std::string::npos) << told[0];
        // The notice names where the file was moved, a name starting with
        // UserDefaults.plist.damaged-.
        EXPECT_NE(told[0].find("UserDefaults.plist.damaged-"), std::string::npos) << told[0];
        EXPECT_TRUE(defaults.setBool("EnMode", false));
        EXPECT_FALSE(defaults.boolForKey("EnMode"));
        EXPECT_EQ(told.size(), 1u);
        const auto now = readWholeFile(file);
        ASSERT_TRUE(now);
        // The new file must not carry the other file's Secret or the 20 MB pad. It must be a small
        // regular file with mode 0600.
        EXPECT_EQ(now->find("Secret"), std::string::npos);
        EXPECT_LT(now->size(), 4096u);
        struct stat st {};
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(readWholeFile(outside / "theirs.plist"), before);
    }
    UserDefaults::setNoticeListener(nullptr);
}

TEST(UserDefaults, AValueTheFileHoldsIsNotWrittenAgainAndAChangeIs) {
    const auto file = taviro::test::freshDir("defaults") / "UserDefaults.plist";
    UserDefaults defaults(file);
    // The device and inode pair identifies the file itself. The test expects a write to give the
    // path a new inode, so an unchanged pair shows that nothing was written.
    const auto identity = [&] {
        struct stat st {};
        // EXPECT is used rather than ASSERT because this lambda returns a value.
        EXPECT_EQ(::lstat(file.c_str(), &st), 0);
        return std::pair{st.st_dev, st.st_ino};
    };
    ASSERT_TRUE(defaults.setBool("EnMode", true));
    const auto first = identity();
    for (int activation = 0; activation < 3; ++activation) {
        // What an activation does: read the value, keep it.
        ASSERT_TRUE(defaults.setBool("EnMode", defaults.boolForKey("EnMode")));
        EXPECT_EQ(identity(), first);
    }
    ASSERT_TRUE(defaults.setBool("EnMode", false));
    EXPECT_NE(identity(), first);
    EXPECT_FALSE(defaults.boolForKey("EnMode"));
}

TEST(UserDefaults, SharedLivesInThePerUserFolder) {
    // shared() must use the per-user file named UserDefaults.plist.
    EXPECT_EQ(UserDefaults::shared().filePath(), Paths::perUserFile("UserDefaults.plist"));
}

} // namespace
} // namespace plat
