/*
 * Writes files atomically by writing a temporary file beside the target and renaming it over the
 * name, reads whole regular files without blocking on a FIFO, picks dated free names for moving
 * things aside, and walks folders beneath a root without following links below it.
 * writeFileAtomically, writePrivateFileAtomically and writeFileBeneath all end in replaceFileIn,
 * which works on an open folder descriptor. The first two open the target's folder by path;
 * writeFileBeneath reaches it through walkBeneath. unfitOwnFile judges a stat result, and
 * openOwnFileBeneath and unfitOwnFileAt apply it.
 */
#include "Platform/Foundation/FileUtil.h"

#include "Platform/Foundation/FileLock.h"
#include "Platform/Foundation/TemporaryFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace fs = std::filesystem;

namespace {

void setError(std::string* error, const std::string& what, int err) {
    if (error) *error = what + ": " + std::strerror(err);
}

} // namespace

namespace {

// With keep, the new file takes the mode of the regular file it replaces. With owner, no mode is
// passed to replace, so the temporary file's own mode stays.
enum class NewMode { keep, owner };

// Replaces `name` in the folder `dir` (shown as `folder` in messages); see writeFileAtomically.
// The bytes are written private; a file kept at a mode of its own gets it back at the rename.
bool replaceFileIn(int dir, const fs::path& folder, const std::string& name, std::string_view bytes, NewMode newMode,
                   std::string* error) {
    auto tmp = TemporaryFile::besideIn(dir, folder, name, error, {});
    if (!tmp) return false;
    // A link in its place is replaced, not followed: its target's mode is not taken.
    struct stat st {};
    // A mode is kept only when a regular file stands at the name, looked at without following a
    // link. A missing file, a link or a folder gives none. Masking with 07777 drops the file type:
    // 0100644 becomes 0644.
    const bool keep = newMode == NewMode::keep && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISREG(st.st_mode);
    const std::optional<mode_t> mode = keep ? std::optional<mode_t>(st.st_mode & 07777) : std::nullopt;
    // The write comes first, so a failed write returns before the rename and whatever stood at the
    // name is left as it was.
    return tmp->write(bytes, error) && tmp->replace(name, mode, error);
}

bool replaceFile(const fs::path& path, std::string_view bytes, NewMode newMode, std::string* error) {
    // A path such as "dir/" has no file name and is refused before any folder is opened.
    if (path.empty() || !path.has_filename()) {
        if (error) *error = "no file name";
        return false;
    }
    // A bare name such as "a.plist" is written in the current directory.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        setError(error, "cannot create a temporary file in " + folder.string(), errno);
        return false;
    }
    // The temporary file and the rename are both made relative to the one open folder descriptor.
    const bool ok = replaceFileIn(dir, folder, path.filename().string(), bytes, newMode, error);
    ::close(dir);
    return ok;
}

} // namespace

bool writeFileAtomically(const fs::path& path, std::string_view bytes, std::string* error) {
    return replaceFile(path, bytes, NewMode::keep, error);
}

bool writePrivateFileAtomically(const fs::path& path, std::string_view bytes, std::string* error) {
    return replaceFile(path, bytes, NewMode::owner, error);
}

std::optional<std::string> readWholeFile(const fs::path& path) {
    // Non-blocking open: a FIFO in the way must not stall the caller.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // The fstat looks at what was opened, which may be a link's target. A folder or a FIFO gives
    // nullopt here instead of being read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string out;
    // The size is only a hint for the reservation; the loop reads until end of file whatever the
    // file holds by then.
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // Any read error other than EINTR discards what was read so far.
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

fs::path datedFreeName(std::string_view before, std::string_view after, std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = std::string(before) + stamp;
    fs::path name = base + std::string(after);
    std::error_code ec;
    // symlink_status counts a dangling link as taken. When the stamped name exists, "-2", "-3" and
    // so on are tried before the suffix.
    for (int n = 2; fs::exists(fs::symlink_status(name, ec)); ++n)
        name = base + "-" + std::to_string(n) + std::string(after);
    return name;
}

fs::path asideName(const fs::path& path, std::string_view tag, std::chrono::system_clock::time_point when) {
    // The result is "<path>.<tag>-YYYYmmdd-HHMMSS": FileLock's tag "unusable" gives
    // "x.lock.unusable-<stamp>", or "x.lock.unusable-<stamp>-2" when that name is taken.
    return datedFreeName(path.string() + "." + std::string(tag) + "-", "", when);
}

namespace {
// Opens root, then each part of `relative` beneath it without following a link,
// making the missing ones when `create`; ".." anywhere is refused.
int walkBeneath(const fs::path& root, const fs::path& relative, bool create) {
    // Every part is checked for ".." before anything is opened or made, so a refused path creates
    // no folder.
    for (const auto& part : relative) {
        if (part == "..") {
            errno = EACCES;
            return -1;
        }
    }
    // The root itself is opened following links; only the parts below it are opened with
    // O_NOFOLLOW, so a link among them fails the walk.
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const auto& part : relative) {
        if (fd < 0) break;
        // Iterating an absolute `relative` yields "/" first; skipping it keeps the walk beneath
        // the root.
        if (part.empty() || part == "." || part == "/") continue;
        // EEXIST is accepted here; the openat that follows decides whether what stands there is a
        // folder rather than a link or a file.
        if (create && ::mkdirat(fd, part.c_str(), 0777) != 0 && errno != EEXIST) {
            const int err = errno;
            ::close(fd);
            errno = err;
            return -1;
        }
        const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        const int err = errno;
        ::close(fd);
        fd = next;
        errno = err;
    }
    return fd;
}
} // namespace

int openFolderBeneath(const fs::path& root, const fs::path& relative) { return walkBeneath(root, relative, false); }

int ensureFolderBeneath(const fs::path& root, const fs::path& relative) { return walkBeneath(root, relative, true); }

bool writeFileBeneath(const fs::path& root, const fs::path& relative, std::string_view bytes, std::string* error) {
    if (!relative.has_filename() || relative.filename() == "..") {
        if (error) *error = "no file name";
        return false;
    }
    // The root is the programs' own folder (reached through links as the user set it up).
    std::error_code ec;
    // This error is ignored: the walk below reports any folder it cannot reach.
    fs::create_directories(root, ec);
    const int dir = ensureFolderBeneath(root, relative.parent_path());
    if (dir < 0) {
        setError(error, "cannot reach " + (root / relative.parent_path()).string() + " without a link", errno);
        return false;
    }
    const bool ok = replaceFileIn(dir, root / relative.parent_path(), relative.filename().string(), bytes, NewMode::keep, error);
    ::close(dir);
    return ok;
}

int openOwnFileBeneath(const fs::path& root, const fs::path& relative, UnfitOwnFile* unfit) {
    if (unfit) *unfit = {};
    if (!relative.has_filename() || relative.filename() == "..") {
        errno = EINVAL;
        return -1;
    }
    const int dir = openFolderBeneath(root, relative.parent_path());
    if (dir < 0) {
        // A link or a file on the way to the folder is reported as unfit; any other error leaves
        // `unfit` empty.
        if (errno == ELOOP || errno == ENOTDIR) {
            if (unfit) *unfit = {"is reached through a link or a file", "所在的文件夹是链接或不是文件夹"};
        }
        return -1;
    }
    const std::string name = relative.filename().string();
    // O_NONBLOCK keeps a FIFO from stalling the open. O_NOFOLLOW makes a link fail to open, and
    // the fstatat below then sees it as a link.
    int fd = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    int err = errno;
    struct stat st {};
    // What was opened, else what stands there.
    const bool seen = fd >= 0 ? ::fstat(fd, &st) == 0 : ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (fd >= 0 && !seen) err = errno;
    ::close(dir);
    const UnfitOwnFile why = seen ? unfitOwnFile(st, true) : UnfitOwnFile{};
    if (unfit) *unfit = why;
    if (why || (fd >= 0 && !seen)) {
        if (fd >= 0) ::close(fd);
        // EPERM marks an unfit file, so a caller can tell it apart from a missing one, which keeps
        // openat's errno, for example ENOENT.
        errno = why ? EPERM : err;
        return -1;
    }
    if (fd < 0) errno = err;
    return fd;
}

bool makePrivateFile(const fs::path& path, bool create) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0), 0600);
    if (fd < 0) return false;
    struct stat st {};
    // Only a regular file owned by the effective user counts.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
    // Group and other bits are cleared while owner and special bits are kept: 0644 becomes 0600.
    if (ok && (st.st_mode & 077) != 0) ok = ::fchmod(fd, st.st_mode & 07700) == 0;
    ::close(fd);
    return ok;
}

// Only the first matching reason is returned: a link is named before anything else, and other hard
// links are named before the owner check.
UnfitOwnFile unfitOwnFile(const struct stat& st, bool mustBeOurs) {
    if (S_ISLNK(st.st_mode)) return {"is a symbolic link", "是一个链接"};
    if (S_ISDIR(st.st_mode)) return {"is a folder", "是一个文件夹"};
    if (S_ISFIFO(st.st_mode)) return {"is a FIFO", "是一个管道"};
    if (!S_ISREG(st.st_mode)) return {"is not a regular file", "不是普通文件"};
    if (st.st_nlink > 1) return {"has other hard links", "另有硬链接"};
    if (mustBeOurs && st.st_uid != ::geteuid()) return {"belongs to another account", "属于另一个账户"};
    return {};
}

UnfitOwnFile unfitOwnFileAt(const fs::path& path, bool mustBeOurs) {
    struct stat st {};
    // When nothing can be looked at, for example a missing file, the result is empty, the same as
    // for a fit file.
    if (::lstat(path.c_str(), &st) != 0) return {};
    return unfitOwnFile(st, mustBeOurs);
}

bool fsyncFile(const std::filesystem::path& path) {
    // The path is opened read-only and followed if it is a link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace plat
