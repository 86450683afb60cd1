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

// Moves what stands at `path` aside when it still cannot serve as a lock (and, with
// `held`, is still the file this process holds locked). Done under an flock on the
// folder, so that of two processes that found the same thing only the first moves
// it and neither moves the fresh lock file the other made. False when nothing could
// be moved that should have been (errno set).
bool setAsideUnusable(const std::filesystem::path& path, const struct stat* held) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    // Held for a rename or two: a short bounded wait whatever the caller's.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (::flock(dir, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= until) {
            const int err = errno;
            ::close(dir);
            errno = err;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    bool ok = true;
    struct stat st {};
    const UnfitOwnFile why = ::lstat(path.c_str(), &st) == 0 ? unfitOwnFile(st) : UnfitOwnFile{};
    if (why && (!held || sameFile(st, *held))) {
        const std::filesystem::path aside = asideName(path, "unusable", std::chrono::system_clock::now());
        if (::rename(path.c_str(), aside.c_str()) == 0) {
            log("the lock file " + path.string() + " " + why.reason + ": it was moved to " + aside.string() +
                " and a new one is used");
            std::lock_guard lk(setAsideMutex);
            setAsideLocks().push_back({path, aside, why.reason, why.reasonForUser});
        } else {
            ok = false;
        }
    }
    const int err = errno;
    ::close(dir);
    errno = err;
    return ok;
}

} // namespace

std::optional<FileLock> FileLock::acquire(const std::filesystem::path& lockFile,
                                          std::chrono::milliseconds timeout, std::string* error,
                                          int* errorNumber) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto fail = [&](int err, const std::string& what) -> std::optional<FileLock> {
        if (errorNumber) *errorNumber = err;
        if (error) *error = what + ": " + std::strerror(err);
        return std::nullopt;
    };
    // A few rounds: each one that does not end finds something moved away.
    for (int round = 0; round < 8; ++round) {
        const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
        if (fd < 0) {
            const int err = errno;
            // A link (ELOOP), a folder (EISDIR), a socket (ENXIO)...
            if (!unfitOwnFileAt(lockFile)) return fail(err, "cannot open " + lockFile.string());
            if (!setAsideUnusable(lockFile, nullptr))
                return fail(errno, "cannot move aside the unusable lock file " + lockFile.string());
            continue;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            const int err = errno;
            ::close(fd);
            return fail(err, "cannot look at " + lockFile.string());
        }
        if (!S_ISREG(st.st_mode)) {
            ::close(fd);
            if (!setAsideUnusable(lockFile, nullptr))
                return fail(errno, "cannot move aside the unusable lock file " + lockFile.string());
            continue;
        }
        auto lock = lockOpened(fd, lockFile.string(), waitLeft(deadline), error, errorNumber);
        if (!lock) return lock;
        if (st.st_nlink > 1) {
            // Held now, so no other process is between its lock and its unlock.
            const bool moved = setAsideUnusable(lockFile, &st);
            const int err = errno;
            lock.reset();
            if (!moved) return fail(err, "cannot move aside the lock file " + lockFile.string() + " with other hard links");
            continue;
        }
        // Still the file at the path: another process may have moved it aside while
        // this one waited for it.
        struct stat now {};
        if (::lstat(lockFile.c_str(), &now) == 0 && sameFile(now, st)) return lock;
    }
    return fail(EAGAIN, "the lock file " + lockFile.string() + " kept changing");
}

void FileLock::setAsideIfUnusable(const std::filesystem::path& lockFile) {
    struct stat st {};
    if (::lstat(lockFile.c_str(), &st) == 0 && unfitOwnFile(st)) (void)acquire(lockFile, std::chrono::milliseconds(0));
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
                                            int* errorNumber) {
    int fd = ::openat(folderFd, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
    if (fd < 0 && errno == EACCES) fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // A lock file of ours that an earlier version made private to us, in a folder our
    // group may write: the group gets it back, so that its other members can lock it.
    struct stat file {}, folder {};
    if (fd >= 0 && (mode & S_IRWXG) && ::fstat(fd, &file) == 0 && ::fstat(folderFd, &folder) == 0 &&
        file.st_uid == ::geteuid() && (folder.st_mode & S_IWGRP) && (file.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
        ::fchmod(fd, (file.st_mode & 07777) | S_IRGRP | S_IWGRP);
    if (fd < 0) {
        if (errorNumber) *errorNumber = errno;
        if (error) *error = "cannot open " + name + ": " + std::strerror(errno);
        return std::nullopt;
    }
    return lockOpened(fd, name, timeout, error, errorNumber);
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

std::filesystem::path configLockPath(const std::filesystem::path& perUserFolder) {
    return perUserFolder / ".config.plist.lock";
}

std::chrono::milliseconds waitLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return std::max(std::chrono::milliseconds(0), left);
}

} // namespace plat
