#include "Platform/Foundation/FileLock.h"

#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace plat {

namespace {

std::mutex setAsideMutex;
std::vector<SetAsideLock>& setAsideLocks() {
    static auto* locks = new std::vector<SetAsideLock>;
    return *locks;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Moves what stands at `name` in the folder `dir` (shown as `path`) aside when it still
// cannot serve as a lock (and, with `held`, is still the file this process holds locked).
// Done under an flock on the folder, so that of two processes that found the same thing
// only the first moves it and neither moves the fresh lock file the other made. The move
// goes to `kept`, else to this process's list. False when nothing could be moved that
// should have been (errno set).
bool setAsideUnusable(int dir, const std::string& name, const std::filesystem::path& path, const struct stat* held,
                      std::vector<SetAsideLock>* kept) {
    // Held for a rename or two: a short bounded wait whatever the caller's.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (::flock(dir, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    bool ok = true;
    struct stat st {};
    const UnfitOwnFile why =
        ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? unfitOwnFile(st) : UnfitOwnFile{};
    if (why && (!held || sameFile(st, *held))) {
        const std::filesystem::path aside = asideName(path, "unusable", std::chrono::system_clock::now());
        if (::renameat(dir, name.c_str(), dir, aside.filename().c_str()) == 0) {
            log("the lock file " + path.string() + " " + why.reason + ": it was moved to " + aside.string() +
                " and a new one is used");
            SetAsideLock moved{path, aside, why.reason, why.reasonForUser};
            if (kept) {
                kept->push_back(std::move(moved));
            } else {
                std::lock_guard lk(setAsideMutex);
                setAsideLocks().push_back(std::move(moved));
            }
        } else {
            ok = false;
        }
    }
    const int err = errno;
    ::flock(dir, LOCK_UN);
    errno = err;
    return ok;
}

struct LockPlace {
    int dir;
    std::string name;
    std::filesystem::path shown;
    mode_t mode;
    // A lock file this user may not write (another account's, in a shared folder) is
    // locked through a read-only descriptor.
    bool readOnlyToo;
    std::vector<SetAsideLock>* kept;
};

// Opens and locks the lock file at `at` by the rule of FileLock::acquire: never through a
// link, never blocking on what is not a regular file, and what cannot serve moved aside.
template <class Locker>
auto lockAt(const LockPlace& at, std::chrono::steady_clock::time_point deadline, std::string* error,
            int* errorNumber, Locker lockOpened) -> decltype(lockOpened(-1, std::chrono::milliseconds(0))) {
    const auto fail = [&](int err, const std::string& what) -> decltype(lockOpened(-1, std::chrono::milliseconds(0))) {
        if (errorNumber) *errorNumber = err;
        if (error) *error = what + ": " + std::strerror(err);
        return std::nullopt;
    };
    const std::string shown = at.shown.string();
    constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    // A few rounds: each one that does not end finds something moved away.
    for (int round = 0; round < 8; ++round) {
        int fd = ::openat(at.dir, at.name.c_str(), O_RDWR | O_CREAT | kFlags, at.mode);
        if (fd < 0 && errno == EACCES && at.readOnlyToo) fd = ::openat(at.dir, at.name.c_str(), O_RDONLY | kFlags);
        if (fd < 0) {
            const int err = errno;
            // A link (ELOOP), a folder (EISDIR), a socket (ENXIO)...
            struct stat st {};
            if (::fstatat(at.dir, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !unfitOwnFile(st))
                return fail(err, "cannot open " + shown);
            if (!setAsideUnusable(at.dir, at.name, at.shown, nullptr, at.kept))
                return fail(errno, "cannot move aside the unusable lock file " + shown);
            continue;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            const int err = errno;
            ::close(fd);
            return fail(err, "cannot look at " + shown);
        }
        if (!S_ISREG(st.st_mode)) {
            ::close(fd);
            if (!setAsideUnusable(at.dir, at.name, at.shown, nullptr, at.kept))
                return fail(errno, "cannot move aside the unusable lock file " + shown);
            continue;
        }
        // A lock file of ours that an earlier version made private to us, in a folder our
        // group may write: the group gets it back, so that its other members can lock it.
        struct stat folder {};
        if ((at.mode & S_IRWXG) && st.st_nlink == 1 && st.st_uid == ::geteuid() && ::fstat(at.dir, &folder) == 0 &&
            (folder.st_mode & S_IWGRP) && (st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
            ::fchmod(fd, (st.st_mode & 07777) | S_IRGRP | S_IWGRP);
        auto lock = lockOpened(fd, waitLeft(deadline));
        if (!lock) return lock;
        if (st.st_nlink > 1) {
            // Held now, so no other process is between its lock and its unlock.
            const bool moved = setAsideUnusable(at.dir, at.name, at.shown, &st, at.kept);
            const int err = errno;
            lock.reset();
            if (!moved) return fail(err, "cannot move aside the lock file " + shown + " with other hard links");
            continue;
        }
        // Still the file at the path: another process may have moved it aside while
        // this one waited for it.
        struct stat now {};
        if (::fstatat(at.dir, at.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(now, st)) return lock;
    }
    return fail(EAGAIN, "the lock file " + shown + " kept changing");
}

} // namespace

std::optional<FileLock> FileLock::acquire(const std::filesystem::path& lockFile,
                                          std::chrono::milliseconds timeout, std::string* error,
                                          int* errorNumber) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::filesystem::path folder = lockFile.has_parent_path() ? lockFile.parent_path() : std::filesystem::path(".");
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        const int err = errno;
        if (errorNumber) *errorNumber = err;
        if (error) *error = "cannot open " + lockFile.string() + ": " + std::strerror(err);
        return std::nullopt;
    }
    auto lock = lockAt({dir, lockFile.filename().string(), lockFile, 0600, false, nullptr}, deadline, error,
                       errorNumber, [&](int fd, std::chrono::milliseconds left) {
                           return lockOpened(fd, lockFile.string(), left, error, errorNumber);
                       });
    ::close(dir);
    return lock;
}

void FileLock::setAsideIfUnusable(const std::filesystem::path& lockFile) {
    struct stat st {};
    if (::lstat(lockFile.c_str(), &st) == 0 && unfitOwnFile(st)) (void)acquire(lockFile, std::chrono::milliseconds(0));
}

bool FileLock::heldElsewhere(const std::filesystem::path& lockFile) {
    const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    bool held = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        int r;
        while ((r = ::flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
        }
        held = r != 0 && errno == EWOULDBLOCK;
    }
    ::close(fd);
    return held;
}

std::vector<SetAsideLock> FileLock::takeSetAside() {
    std::lock_guard lk(setAsideMutex);
    return std::exchange(setAsideLocks(), {});
}

std::string FileLock::setAsideText(const std::vector<SetAsideLock>& setAside) {
    std::string text;
    for (const auto& s : setAside)
        text += "锁文件 " + s.path.filename().string() + " " + s.reasonForUser + "，未被使用，已改名为 " +
                s.aside.filename().string() + "。";
    return text;
}

std::optional<FileLock> FileLock::acquireAt(int folderFd, const std::string& name, unsigned mode,
                                            std::chrono::milliseconds timeout, std::string* error,
                                            int* errorNumber, std::vector<SetAsideLock>* setAside,
                                            const std::filesystem::path& shownFolder) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::filesystem::path shown = shownFolder.empty() ? std::filesystem::path(name) : shownFolder / name;
    return lockAt({folderFd, name, shown, static_cast<mode_t>(mode), true, setAside}, deadline, error, errorNumber,
                  [&](int fd, std::chrono::milliseconds left) { return lockOpened(fd, name, left, error, errorNumber); });
}

std::optional<FileLock> FileLock::lockOpened(int fd, const std::string& shownName,
                                             std::chrono::milliseconds timeout, std::string* error,
                                             int* errorNumber) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return FileLock(fd);
        const int err = errno;
        if (err == EINTR) continue;
        if (err != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            if (errorNumber) *errorNumber = err;
            if (error)
                *error = err == EWOULDBLOCK ? shownName + " is held by another program"
                                            : "cannot lock " + shownName + ": " + std::strerror(err);
            ::close(fd);
            return std::nullopt;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() noexcept {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }
}

bool tryLockDescriptor(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

std::filesystem::path configLockPath(const std::filesystem::path& perUserFolder) {
    return perUserFolder / ".config.plist.lock";
}

std::chrono::milliseconds waitLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return std::max(std::chrono::milliseconds(0), left);
}

} // namespace plat
