/*
 * Helpers for whole SQLite files: a header test, an integrity test, a byte copy into an existing
 * file, and removal of a file with its journals. openOwn prepares one of the programs' own
 * databases through SQLOwnFile before opening it. Notices of what was set aside collect in one
 * process-wide store, and a listener is then called on the main thread. TemporaryDatabase keeps a
 * locked temporary beside a target until it is filled; it is then linked under a name or renamed
 * over the target, or else removed when the object goes.
 */
#include "Settings/DatabaseFile.h"

#include "Platform/Foundation/FileLock.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/TemporaryFile.h"
#include "Platform/Foundation/TemporaryFiles.h"
#include "Settings/MainThread.h"
#include "SharedLib/sqlkit/SQLDatabase.h"
#include "SharedLib/sqlkit/SQLOwnFile.h"
#include "SharedLib/sqlkit/SQLReadRows.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <utility>
#include <string>
#include <vector>
#include <system_error>

namespace kelvane {

namespace fs = std::filesystem;

bool DatabaseFile::hasSQLiteHeader(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    char header[16] = {};
    // A file shorter than 16 bytes fails this read and counts as not a database.
    if (!in.read(header, sizeof header)) return false;
    return std::memcmp(header, "SQLite format 3\0", 16) == 0;
}

bool DatabaseFile::check(const fs::path& path) {
    if (!hasSQLiteHeader(path)) return false;
    bool ok = false;
    // A zero timeout makes a locked file fail at once. The callback returns false after the first
    // row, so only that row decides, and a failed open leaves ok false.
    sqlkit::readRows(path, SQLITE_OPEN_READONLY, std::chrono::milliseconds(0), "PRAGMA integrity_check", {},
                     [&](const sqlkit::SQLRow& row) {
                         ok = row.text(0) == "ok";
                         return false;
                     });
    return ok;
}

bool DatabaseFile::copyBytes(const fs::path& source, const fs::path& destination) {
    // Never made here nor through a link: the destination keeps the mode it was made with.
    std::string error;
    // O_TRUNC empties the destination before any byte comes. O_NONBLOCK keeps a FIFO at either
    // name from blocking the open, and the S_ISREG test below then refuses such a source.
    const int to = ::open(destination.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    const int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (to < 0) error = "cannot open " + destination.string() + ": " + std::strerror(errno);
    else if (from < 0 || ::fstat(from, &st) != 0 || !S_ISREG(st.st_mode)) error = "not a readable file";
    char buf[1 << 16];
    // Ends on end of file (n == 0) or on the first error. An interrupted read or write is retried
    // rather than counted as a failure.
    while (error.empty()) {
        const ssize_t n = ::read(from, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = std::strerror(errno);
        if (n <= 0) break;
        for (ssize_t done = 0; done < n && error.empty();) {
            const ssize_t w = ::write(to, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) error = "cannot write " + destination.string() + ": " + std::strerror(errno);
            else done += w;
        }
    }
    if (from >= 0) ::close(from);
    if (to >= 0) ::close(to);
    if (!error.empty()) plat::log("Kelvane: cannot copy " + source.string() + ": " + error);
    return error.empty();
}

void DatabaseFile::removeWithCompanions(const fs::path& path) {
    std::error_code ec;
    // The error_code overload keeps a missing file or journal from throwing.
    fs::remove(path, ec);
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        fs::path companion = path;
        companion += suffix;
        fs::remove(companion, ec);
    }
}

void DatabaseFile::removeStaleTemporaries(const fs::path& target) {
    plat::removeStaleTemporaries(
        target.parent_path(),
        {std::chrono::seconds(0), {{target.filename().string()}, {}}, plat::TemporaryKind::Rebuild});
}

namespace {

struct SetAsideNotices {
    std::mutex m;
    std::string message;
    std::function<void()> listener;
};

SetAsideNotices& setAsideNotices() {
    // Never destroyed, so tasks queued by onMain and calls made late in exit still reach a live
    // object.
    static auto* notices = new SetAsideNotices;
    return *notices;
}

} // namespace

bool DatabaseFile::openOwn(sqlkit::SQLDatabase& db, bool typed) {
    if (db.isOpen()) return true;
    // A database with no path is opened by its own open(), without the link and hard-link
    // preparation.
    if (!db.databasePath()) return db.open();
    sqlkit::SQLOwnFile::Options options;
    options.makePrivate = typed;
    options.create = true;
    const auto prepared = sqlkit::SQLOwnFile::prepare(*db.databasePath(), options);
    if (!prepared.setAside.empty()) {
        auto& notices = setAsideNotices();
        {
            std::lock_guard lk(notices.m);
            notices.message += sqlkit::SQLOwnFile::noticeText(prepared.setAside);
        }
        // The listener is copied under the lock and called outside it, so it may call
        // takeSetAsideMessage, which takes the same mutex, without deadlock.
        onMain([] {
            auto& n = setAsideNotices();
            std::function<void()> listener;
            {
                std::lock_guard lk(n.m);
                listener = n.listener;
            }
            if (listener) listener();
        });
    }
    // A refused file is not opened, but anything set aside before the refusal has still been
    // announced above.
    if (!prepared.refused.empty()) {
        plat::log("Kelvane: not opening " + *db.databasePath() + ": " + prepared.refused);
        return false;
    }
    return db.openWithFlags(sqlkit::SQLDatabase::kOpenReadWriteCreate | sqlkit::SQLOwnFile::kOpenNoFollow);
}

std::string DatabaseFile::takeSetAsideMessage() {
    auto& notices = setAsideNotices();
    std::lock_guard lk(notices.m);
    // Emptying the message on each take hands every sentence to one caller only once.
    return std::exchange(notices.message, {});
}

void DatabaseFile::setSetAsideListener(std::function<void()> listener) {
    auto& notices = setAsideNotices();
    std::lock_guard lk(notices.m);
    notices.listener = std::move(listener);
}

TemporaryDatabase::TemporaryDatabase(const fs::path& target) : target_(target) {
    std::string error;
    plat::TemporaryFile::Options options;
    options.kind = plat::TemporaryKind::Rebuild;
    file_ = plat::TemporaryFile::beside(target, &error, options);
    if (!file_) plat::log("Kelvane: cannot create a temporary beside " + target.string() + ": " + error);
}

TemporaryDatabase::~TemporaryDatabase() {
    if (!file_) return;
    // Its journals first; the file itself goes (unless placed) and is closed last, its own
    // connections gone by now.
    if (!placed_) DatabaseFile::removeWithCompanions(file_->path());
    file_.reset();
}

bool TemporaryDatabase::created() const { return file_.has_value(); }

const fs::path& TemporaryDatabase::path() const {
    static const fs::path none;
    // Returns a reference to a static empty path, so callers get a valid reference even when no
    // file was made.
    return file_ ? file_->path() : none;
}

bool TemporaryDatabase::copyFrom(const fs::path& source) {
    return file_ && DatabaseFile::copyBytes(source, file_->path());
}

bool TemporaryDatabase::linkAs(const fs::path& name) {
    if (!file_ || placed_) return false;
    // Only beside itself: a kept copy is named in the temporary's folder.
    if (name.parent_path() != file_->path().parent_path()) {
        errno = EXDEV;
        return false;
    }
    placed_ = file_->linkAs(name.filename().string());
    return placed_;
}

bool TemporaryDatabase::putInPlace() {
    if (!file_ || placed_) return false;
    std::error_code ec;
    // The old file's journals go before the rename, so SQLite cannot later take a leftover -wal or
    // -journal as belonging to the new file.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) fs::remove(fs::path(target_.native() + suffix), ec);
    std::string error;
    const fs::path temporary = file_->path();
    placed_ = file_->replace(target_.filename().string(), std::nullopt, &error);
    if (!placed_) {
        plat::log("Kelvane: could not put " + temporary.string() + " in place of " + target_.string() + ": " + error);
        // On failure, placed_ stays false, so the destructor's second removal finds nothing and
        // does no harm.
        DatabaseFile::removeWithCompanions(temporary);
    }
    return placed_;
}

} // namespace kelvane
