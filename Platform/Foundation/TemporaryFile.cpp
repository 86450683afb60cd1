/*
 * Creates temporary files beside a target, writes them and puts them in place, always through a
 * duplicated folder descriptor, so the unlink, rename and link steps all name the file in the same
 * folder. namedIn makes one file of a fixed name. besideIn builds the name from the target, the
 * mark and a suffix, and tries up to 16 random suffixes while names are taken. beside opens the
 * target's folder and hands it to besideIn. Each file is created exclusively, given its mode,
 * flocked and then checked to be still at its name. Until replace, linkAs or release marks it
 * done, close() unlinks it and then closes both descriptors.
 */
#include "Platform/Foundation/TemporaryFile.h"

#include "Platform/Foundation/FileLock.h"
#include "Platform/Foundation/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

namespace plat {

namespace fs = std::filesystem;

namespace {

void setError(std::string* error, const std::string& what, int err) {
    if (error) *error = what + ": " + std::strerror(err);
}

// The lock on a file this process has just made: only a clean-up looking at it holds it,
// and only for an instant.
bool lockFresh(int fd) {
    // Retries every millisecond for at most two seconds, but only while the lock is busy or the
    // try was interrupted; any other error gives up at once.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!tryLockDescriptor(fd)) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Compares device and inode of the name itself (a link is not followed) with the open descriptor;
// a name that vanished or cannot be stat'ed counts as not the same.
bool sameFile(int dir, const std::string& name, int fd) {
    struct stat atName {}, open {};
    return ::fstatat(dir, name.c_str(), &atName, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
           atName.st_dev == open.st_dev && atName.st_ino == open.st_ino;
}

// taken: the name exists or was lost to a clean-up, so a caller may try another name; failed: any
// other error, with errno and `error` set.
enum class Made { file, taken, failed };

// Makes `name` in `dir` as TemporaryFile promises; `fd` gets it.
Made make(int dir, const fs::path& folder, const std::string& name, const TemporaryFile::Options& options, int& fd,
          std::string* error) {
    // O_EXCL with O_NOFOLLOW never opens an existing file and never follows a link left at the
    // name; EEXIST becomes taken.
    fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, options.mode);
    if (fd < 0) {
        if (errno == EEXIST) return Made::taken;
        setError(error, "cannot create " + (folder / name).string(), errno);
        return Made::failed;
    }
    // Removes the file it just made and keeps the errno of the failing call, which unlinkat and
    // close could otherwise overwrite.
    const auto fail = [&](const std::string& what) {
        const int err = errno;
        ::unlinkat(dir, name.c_str(), 0);
        ::close(fd);
        fd = -1;
        setError(error, what, err);
        errno = err;
        return Made::failed;
    };
    // The umask may have taken more than asked: the mode given stands.
    if (options.exactMode && ::fchmod(fd, options.mode) != 0) return fail("cannot set the mode of " + (folder / name).string());
    // With lockRequired false, a file system that refuses the lock still gets the file, written
    // unlocked.
    if (!lockFresh(fd)) {
        if (options.lockRequired) return fail("cannot lock " + (folder / name).string());
        log("cannot lock " + (folder / name).string() + " (" + std::strerror(errno) + "): written without a lock");
    }
    // A clean-up that found it before the lock may have removed it.
    if (!sameFile(dir, name, fd)) {
        ::close(fd);
        fd = -1;
        // The name is not unlinked, since it may now be someone else's file; taken lets besideIn
        // try a new suffix.
        return Made::taken;
    }
    return Made::file;
}

} // namespace

TemporaryFile::TemporaryFile(int dirFd, int fd, fs::path folder, std::string name)
    : dir_(dirFd), fd_(fd), folder_(std::move(folder)), name_(std::move(name)), path_(folder_ / name_) {}

// Works on a duplicate of `dirFd`, which the new object owns, so the caller's descriptor stays
// open either way.
std::optional<TemporaryFile> TemporaryFile::namedIn(int dirFd, const fs::path& folder, const std::string& name,
                                                    std::string* error, const Options& options) {
    const int dir = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (dir < 0) {
        setError(error, "cannot create a file in " + folder.string(), errno);
        return std::nullopt;
    }
    int fd = -1;
    const Made made = make(dir, folder, name, options, fd, error);
    if (made != Made::file) {
        // For failed, errno is the one make restored.
        const int err = made == Made::taken ? EEXIST : errno;
        if (made == Made::taken) setError(error, "cannot create " + (folder / name).string(), err);
        ::close(dir);
        errno = err;
        return std::nullopt;
    }
    return TemporaryFile(dir, fd, folder, name);
}

std::optional<TemporaryFile> TemporaryFile::besideIn(int dirFd, const fs::path& folder, const std::string& targetName,
                                                     std::string* error, const Options& options) {
    // A given suffix yields one name only, with no retry: a taken name fails with EEXIST.
    if (!options.suffix.empty())
        return namedIn(dirFd, folder, temporaryFileName(targetName, options.kind, options.suffix), error, options);
    const int dir = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (dir < 0) {
        setError(error, "cannot create a temporary file in " + folder.string(), errno);
        return std::nullopt;
    }
    // A failed make ends the loop at once; sixteen taken names end it with EEXIST and a "cannot
    // create a temporary file" error.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name = temporaryFileName(targetName, options.kind, temporarySuffix());
        int fd = -1;
        const Made made = make(dir, folder, name, options, fd, error);
        if (made == Made::file) return TemporaryFile(dir, fd, folder, name);
        if (made == Made::failed) break;
        setError(error, "cannot create a temporary file in " + folder.string(), EEXIST);
        errno = EEXIST;
    }
    // Saved because close may change errno.
    const int err = errno;
    ::close(dir);
    errno = err;
    return std::nullopt;
}

std::optional<TemporaryFile> TemporaryFile::beside(const fs::path& target, std::string* error,
                                                   const Options& options) {
    // "dir/" has no file name, so it is refused here.
    if (target.empty() || !target.has_filename()) {
        if (error) *error = "no file name";
        return std::nullopt;
    }
    // "notes.txt" alone means the current folder, ".".
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        setError(error, "cannot create a temporary file in " + folder.string(), errno);
        return std::nullopt;
    }
    // besideIn works on its own duplicate, so this descriptor is closed whatever the outcome.
    auto made = besideIn(dir, folder, target.filename().string(), error, options);
    ::close(dir);
    return made;
}

// The moved-from object gets -1 descriptors and done_ true, so its destructor removes nothing.
TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : dir_(std::exchange(other.dir_, -1)), fd_(std::exchange(other.fd_, -1)), folder_(std::move(other.folder_)),
      name_(std::move(other.name_)), path_(std::move(other.path_)), done_(std::exchange(other.done_, true)) {}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
    if (this != &other) {
        // The file this object held is removed first, unless it was done.
        close();
        dir_ = std::exchange(other.dir_, -1);
        fd_ = std::exchange(other.fd_, -1);
        folder_ = std::move(other.folder_);
        name_ = std::move(other.name_);
        path_ = std::move(other.path_);
        done_ = std::exchange(other.done_, true);
    }
    return *this;
}

TemporaryFile::~TemporaryFile() { close(); }

void TemporaryFile::close() noexcept {
    // done_ is set even when no folder is open, so a second call does nothing.
    if (!done_ && dir_ >= 0) ::unlinkat(dir_, name_.c_str(), 0);
    done_ = true;
    // Closed after the unlink: the lock keeps a clean-up away until the name is gone.
    if (fd_ >= 0) ::close(fd_);
    if (dir_ >= 0) ::close(dir_);
    fd_ = dir_ = -1;
}

bool TemporaryFile::write(std::string_view bytes, std::string* error) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            setError(error, "cannot write " + path_.string(), errno);
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool TemporaryFile::replace(const std::string& targetName, std::optional<mode_t> mode, std::string* error) {
    const auto fail = [&](const std::string& what) {
        const int err = errno;
        setError(error, what, err);
        close();
        errno = err;
        return false;
    };
    if (fd_ < 0 || done_) {
        errno = EBADF;
        return fail("cannot replace " + (folder_ / targetName).string());
    }
    // Flushed before the rename, so the target never names data not yet on disk.
    if (::fsync(fd_) != 0) return fail("cannot flush " + path_.string());
    if (mode && ::fchmod(fd_, *mode) != 0) return fail("cannot set the mode of " + path_.string());
    if (::renameat(dir_, name_.c_str(), dir_, targetName.c_str()) != 0)
        return fail("cannot replace " + (folder_ / targetName).string());
    // Set before close(): the temporary name is gone, and unlinking it again could remove a new
    // file of that name. The folder flush result is not checked.
    done_ = true;
    ::fsync(dir_);
    close();
    return true;
}

bool TemporaryFile::linkAs(const std::string& name) {
    if (fd_ < 0 || done_) {
        errno = EBADF;
        return false;
    }
    // linkat fails with EEXIST rather than replace an existing name. The file stays open, and
    // keeps its lock, until this object is destroyed.
    if (::linkat(dir_, name_.c_str(), dir_, name.c_str(), 0) != 0) return false;
    ::unlinkat(dir_, name_.c_str(), 0);
    done_ = true;
    return true;
}

int TemporaryFile::release() {
    // done_ first and fd_ taken out, so close() neither unlinks the file nor closes the returned
    // descriptor; only the folder is closed.
    done_ = true;
    const int fd = std::exchange(fd_, -1);
    close();
    return fd;
}

} // namespace plat
