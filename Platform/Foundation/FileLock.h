#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace plat {

// A lock file that stood in the way and was moved aside.
struct SetAsideLock {
    std::filesystem::path path;
    std::filesystem::path aside;
    std::string reason;        // English, for the log
    std::string reasonForUser; // Chinese
};

// An exclusive advisory lock (flock) on a lock file, shared by every process that
// takes a lock on the same path. The lock file is created when missing and never
// removed, so that two processes always lock the same inode. Movable, released by
// the destructor. Waits are bounded: acquire gives up after `timeout`.
class FileLock {
public:
    // std::nullopt when the file cannot be opened or the lock is still held by
    // another process after `timeout`; `error` (when given) says which, and
    // `errorNumber` (when given) is EWOULDBLOCK for the lock held elsewhere, else
    // the errno of the failed open or lock.
    // The lock file is opened without following a link and without blocking. What
    // cannot serve as a lock in its place (a link, a folder, a FIFO, a socket or
    // device, a file with other hard links) is renamed "<name>.unusable-<time>"
    // beside it, logged and kept for takeSetAside(), and a fresh lock file is made.
    // A file with other hard links is moved only while this process holds its lock,
    // so that no process holding it loses it to the fresh one; a process that locked
    // a file no longer at the path lets it go and locks what is there now.
    static std::optional<FileLock> acquire(const std::filesystem::path& lockFile,
                                           std::chrono::milliseconds timeout,
                                           std::string* error = nullptr, int* errorNumber = nullptr);

    // What acquire() does to a lock file that cannot serve in its place, without
    // waiting for the lock: at a start, so that it is found before the first save.
    static void setAsideIfUnusable(const std::filesystem::path& lockFile);

    // Whether the lock on `lockFile` is held now (by another process, or by an
    // acquire() of this one). Looked at without
    // making, moving or waiting on anything: a missing file, or one that is no regular
    // file, holds no lock. The look takes a shared lock for an instant, which an
    // acquire() elsewhere waits out.
    static bool heldElsewhere(const std::filesystem::path& lockFile);

    // The lock files acquire() moved aside in this process since the last call.
    static std::vector<SetAsideLock> takeSetAside();
    // For the user, one sentence each: "<name> 是一个链接，未被使用，已改名为 <aside>。"
    static std::string setAsideText(const std::vector<SetAsideLock>& setAside);

    // The same for the lock file `name` in the open folder `folderFd`, so that no link
    // on the way is followed. A missing lock file is made with `mode` less the umask; one
    // that this user may not write (another account of a shared folder made it) is locked
    // through a read-only descriptor, which flock takes all the same; one of ours that is
    // closed to the group of a group-writable folder is opened to that group. `errorNumber` (when
    // given) is EWOULDBLOCK when another process held the lock until `timeout`, else the
    // errno of the failed open or lock (ENOLCK, EOPNOTSUPP, ... on a file system that
    // takes no locks). What cannot serve as a lock is moved aside as acquire() does (never
    // waiting on a FIFO); the moves go to `setAside` when given, else to takeSetAside().
    // One that cannot be moved (a sticky folder, another account's) fails the lock.
    // `shownFolder` names the folder in messages and set-aside paths.
    static std::optional<FileLock> acquireAt(int folderFd, const std::string& name, unsigned mode,
                                             std::chrono::milliseconds timeout,
                                             std::string* error = nullptr, int* errorNumber = nullptr,
                                             std::vector<SetAsideLock>* setAside = nullptr,
                                             const std::filesystem::path& shownFolder = {});

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock(int fd) : fd_(fd) {}
    static std::optional<FileLock> lockOpened(int fd, const std::string& shownName,
                                              std::chrono::milliseconds timeout, std::string* error,
                                              int* errorNumber);
    void release() noexcept;
    int fd_ = -1;
};

// FileLock's lock on a descriptor the caller keeps open: it lasts until the
// descriptor's last close. Taken only when no one holds it; true when taken (errno set
// otherwise). A file this process has just made is held so (TemporaryFile).
bool tryLockDescriptor(int fd);

// The lock file that guards "config.plist" (and the plists written beside it)
// in `perUserFolder`. Both programs take it around every read-merge-write.
std::filesystem::path configLockPath(const std::filesystem::path& perUserFolder);

// What is left of a wait that ends at `deadline` (several locks taken in turn
// under one deadline), never below zero.
std::chrono::milliseconds waitLeft(std::chrono::steady_clock::time_point deadline);

} // namespace plat
