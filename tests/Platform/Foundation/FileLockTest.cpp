#include "Platform/Foundation/FileLock.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace plat {
namespace {

using namespace std::chrono_literals;

// A child process that holds `lockFile` until it is killed; returns once it holds it.
void holdInAChild(const std::filesystem::path& lockFile, pid_t& child) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto held = FileLock::acquire(lockFile, 1000ms);
        char c = held ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    const auto got = ::read(ready[0], &c, 1);
    ::close(ready[0]);
    ASSERT_EQ(got, 1);
    ASSERT_EQ(c, 'y');
}

// The lock is held by another process: the wait is bounded and then the lock is
// free again once that process is gone (also when it is killed).
TEST(FileLock, ExcludesAnotherProcessAndIsFreedWhenItDies) {
    const auto lockFile = configLockPath(taviro::test::freshDir("lock"));
    pid_t child = -1;
    ASSERT_NO_FATAL_FAILURE(holdInAChild(lockFile, child));

    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(FileLock::acquire(lockFile, 50ms, &error));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_NE(error.find("another program"), std::string::npos) << error;

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(FileLock::acquire(lockFile, 1000ms));
}

// Looking whether a lock is held makes, moves and keeps nothing: a missing lock file
// stays missing, a link is not followed, and the lock is free to take after the look.
TEST(FileLock, HeldElsewhereOnlyLooks) {
    namespace fs = std::filesystem;
    const fs::path dir = taviro::test::freshDir("lock-look");
    const fs::path held = dir / ".held.lock";
    pid_t child = -1;
    ASSERT_NO_FATAL_FAILURE(holdInAChild(held, child));
    std::ofstream(dir / ".free.lock") << "";
    fs::create_symlink(held, dir / ".link.lock");
    fs::create_directory(dir / ".folder.lock");

    const struct {
        const char* name;
        bool held;
    } cases[] = {{".held.lock", true}, {".free.lock", false}, {".missing.lock", false},
                 {".link.lock", false}, {".folder.lock", false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(FileLock::heldElsewhere(dir / k.name), k.held);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / ".missing.lock")));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / ".link.lock")));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir / ".folder.lock")));
    {
        auto mine = FileLock::acquire(dir / ".free.lock", 0ms);
        EXPECT_TRUE(mine) << "the look left the lock free";
        EXPECT_TRUE(FileLock::heldElsewhere(dir / ".free.lock"));
    }
    EXPECT_FALSE(FileLock::heldElsewhere(dir / ".free.lock"));

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(FileLock::heldElsewhere(held));
}

TEST(FileLock, ReleasedByTheDestructorAndMovable) {
    const auto lockFile = configLockPath(taviro::test::freshDir("lock"));
    {
        auto first = FileLock::acquire(lockFile, 10ms);
        ASSERT_TRUE(first);
        FileLock moved = std::move(*first);
        first.reset();
        // flock locks belong to the open file: a second open in this process conflicts too.
        EXPECT_FALSE(FileLock::acquire(lockFile, 10ms));
    }
    EXPECT_TRUE(FileLock::acquire(lockFile, 10ms));
}

// Whatever cannot serve as the lock in its place is set aside itself (never what a
// link leads to) and a fresh lock file taken; nothing outside the folder is made or
// changed. A file with other names is set aside only once this process holds it.
TEST(FileLock, WhatCannotServeInItsPlaceIsSetAsideAndAFreshLockTaken) {
    namespace fs = std::filesystem;
    enum class Plant { link, dangling, folder, fifo, hardLink };
    const struct {
        const char* name;
        Plant plant;
    } cases[] = {{"a link", Plant::link},     {"a dangling link", Plant::dangling}, {"a folder", Plant::folder},
                 {"a FIFO", Plant::fifo},     {"a hard link", Plant::hardLink}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)FileLock::takeSetAside();
        const auto dir = taviro::test::freshDir("lock");
        const auto outside = taviro::test::freshDir("lock-outside") / "elsewhere";
        const auto lockFile = configLockPath(dir);
        if (c.plant == Plant::link || c.plant == Plant::hardLink) std::ofstream(outside) << "theirs";
        switch (c.plant) {
        case Plant::link:
        case Plant::dangling: fs::create_symlink(outside, lockFile); break;
        case Plant::folder: fs::create_directory(lockFile); break;
        case Plant::fifo: ASSERT_EQ(::mkfifo(lockFile.c_str(), 0600), 0); break;
        case Plant::hardLink: fs::create_hard_link(outside, lockFile); break;
        }
        if (c.plant == Plant::hardLink) {
            // Held through the other name: waited for, never taken from its holder.
            const int other = ::open(outside.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(other, 0);
            ASSERT_EQ(::flock(other, LOCK_EX), 0);
            int err = 0;
            EXPECT_FALSE(FileLock::acquire(lockFile, 20ms, nullptr, &err));
            EXPECT_EQ(err, EWOULDBLOCK);
            EXPECT_TRUE(fs::equivalent(lockFile, outside)) << "moved while another held it";
            ::close(other);
        }
        std::string error;
        auto lock = FileLock::acquire(lockFile, 1s, &error);
        ASSERT_TRUE(lock) << error;
        const auto aside = FileLock::takeSetAside();
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(aside[0].path, lockFile);
        EXPECT_EQ(aside[0].aside.filename().string().rfind(".config.plist.lock.unusable-", 0), 0u)
            << aside[0].aside;
        EXPECT_NE(FileLock::setAsideText(aside).find(aside[0].aside.filename().string()), std::string::npos);
        struct stat st {};
        ASSERT_EQ(::lstat(lockFile.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_nlink, 1u);
        ASSERT_EQ(::lstat(aside[0].aside.c_str(), &st), 0);
        EXPECT_EQ(S_ISLNK(st.st_mode), c.plant == Plant::link || c.plant == Plant::dangling);
        EXPECT_EQ(fs::exists(outside), c.plant == Plant::link || c.plant == Plant::hardLink);
        if (fs::exists(outside)) {
            std::ifstream in(outside);
            std::string text;
            std::getline(in, text);
            EXPECT_EQ(text, "theirs");
        }
        // The fresh lock is the lock: another open of it conflicts.
        EXPECT_FALSE(FileLock::acquire(lockFile, 10ms));
        lock.reset();
        EXPECT_TRUE(FileLock::acquire(lockFile, 10ms));
        EXPECT_TRUE(FileLock::takeSetAside().empty()) << "told once";
    }
}

} // namespace
} // namespace plat
