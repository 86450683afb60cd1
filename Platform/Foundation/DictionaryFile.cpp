/*
 * Reads property-list dictionary files, checking the file's kind, size, encoding and root type,
 * and reports each failure as a state with an English reason and one shown to the user. Settings
 * files go through readSettingsFile, which follows a link only to a single-named regular file of
 * the effective user. Loads reread an unusable file under a file lock and rename it aside. Merges
 * apply a DictionaryChanges to an unlocked read, to skip the lock when nothing would change, then
 * again to the file reread under the lock, writing through a link's target.
 */
#include "Platform/Foundation/DictionaryFile.h"

#include "Platform/Foundation/FileLock.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Utf8.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {
namespace fs = std::filesystem;

namespace {

using State = DictionaryFileRead::State;

// Sets only state and reasons, so readBytes also returns its success through it, with no
// dictionary yet.
DictionaryFileRead fail(State state, std::string reason, std::string userReason) {
    DictionaryFileRead out;
    out.state = state;
    out.reason = std::move(reason);
    out.userReason = std::move(userReason);
    return out;
}

// What stands in a file's place when it is not a regular file (`st` from lstat).
DictionaryFileRead notAFile(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return fail(State::notAFile, "it is a symbolic link", "是一个符号链接");
    if (S_ISDIR(st.st_mode)) return fail(State::notAFile, "it is a folder", "它的位置上是一个文件夹");
    return fail(State::notAFile, "it is not a regular file", "它的位置上不是普通文件");
}

// The whole file through one descriptor, so that the size checked is the size of
// the file read.
DictionaryFileRead readBytes(const fs::path& path, std::uintmax_t maxSize, std::string& bytes) {
    // O_NOFOLLOW makes open fail on a symbolic link, and O_NONBLOCK keeps it from waiting on a
    // FIFO in the file's place, which fstat then rejects.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        // A missing file carries no reason: applyChanges starts such a file from whenMissing or
        // empty instead of refusing it.
        if (err == ENOENT) return fail(State::missing, {}, {});
        struct stat st {};
        // lstat after a failed open tells a link or other non-regular entry apart from a
        // permission or I/O error.
        if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return notAFile(st);
        return fail(State::unreadable, std::strerror(err), "无法打开");
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(State::unreadable, std::strerror(errno), "无法读取");
    if (!S_ISREG(st.st_mode)) return notAFile(st);
    const auto size = static_cast<std::uintmax_t>(st.st_size);
    if (size > maxSize)
        return fail(State::tooLarge,
                    "it is " + std::to_string(size) + " bytes, more than " + std::to_string(maxSize),
                    "文件有 " + std::to_string(size) + " 字节，超过上限 " + std::to_string(maxSize) + " 字节");
    // The buffer is sized by the checked fstat size, so a file that grows meanwhile is read only
    // that far and maxSize still bounds it; one that shrinks ends the loop at end of file, and the
    // resize below trims to the bytes read.
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(State::unreadable, std::strerror(errno), "无法读取");
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return fail(State::readable, {}, {});
}

DictionaryCheck acceptsAsCheck(const std::function<bool(const PlistValue::Dictionary&)>& accepts) {
    // An empty accepts gives an empty check, which readCheckedDictionaryFile skips.
    if (!accepts) return {};
    return [accepts](const PlistValue::Dictionary& dict) -> std::optional<DictionaryRejection> {
        if (accepts(dict)) return std::nullopt;
        return DictionaryRejection{"it holds values of another type", "含有类型不对的值"};
    };
}

} // namespace

DictionaryFileRead readDictionaryFile(const fs::path& path, std::uintmax_t maxSize,
                                      const std::function<bool(const PlistValue::Dictionary&)>& accepts) {
    return readCheckedDictionaryFile(path, maxSize, acceptsAsCheck(accepts));
}

DictionaryFileRead readCheckedDictionaryFile(const fs::path& path, std::uintmax_t maxSize,
                                             const DictionaryCheck& check) {
    std::string bytes;
    DictionaryFileRead out = readBytes(path, maxSize, bytes);
    if (out.state != State::readable) return out;
    if (bytes.empty()) return fail(State::damaged, "it is empty", "文件是空的");
    // A binary list begins with the eight bytes bplist00 and is not text, so only other content
    // must be valid UTF-8; a file shorter than eight bytes compares unequal and is treated as
    // text.
    const bool binary = bytes.compare(0, 8, "bplist00") == 0;
    if (!binary && !isValidUtf8(bytes)) return fail(State::damaged, "it is not UTF-8 text", "不是 UTF-8 文本");
    auto value = parsePlist(bytes);
    if (!value) return fail(State::damaged, "it is not a property list", "内容不是属性列表");
    const PlistValue::Dictionary* dict = value->asDictionary();
    if (!dict) return fail(State::damaged, "its root is not a dictionary", "最外层不是字典");
    if (check)
        if (auto rejection = check(*dict)) return fail(State::damaged, rejection->reason, rejection->userReason);
    out.dictionary = *dict;
    return out;
}

namespace {

bool stringsOnly(const PlistValue::Dictionary& dict) {
    for (const auto& [key, value] : dict)
        if (!value.stringPtr()) return false;
    return true;
}

} // namespace

SettingsFilePlace settingsFilePlace(const fs::path& path) {
    // Anything but a link, including a path lstat cannot see, keeps place at path with nothing
    // refused.
    SettingsFilePlace out{path, false, {}, {}};
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return out;
    out.link = true;
    const auto refuse = [&](std::string reason, std::string userReason) {
        out.refused = std::move(reason);
        out.userReason = std::move(userReason);
        return out;
    };
    std::error_code ec;
    // canonical resolves every link in the chain, so the checks below see the final file; a
    // dangling link sets ec.
    const fs::path target = fs::canonical(path, ec);
    struct stat file {};
    if (ec || ::lstat(target.c_str(), &file) != 0)
        return refuse("it is a link that leads to no file" + (ec ? " (" + ec.message() + ")" : std::string()),
                      "是一个链接，指向的文件不存在");
    if (S_ISDIR(file.st_mode)) return refuse("it is a link to a folder", "是一个链接，指向一个文件夹");
    if (!S_ISREG(file.st_mode))
        return refuse("it is a link to something other than a file", "是一个链接，指向的不是普通文件");
    // A target owned by another account, or reachable through other names, is refused, since
    // writing through the link would change a file that is not only this settings file.
    if (file.st_uid != ::geteuid())
        return refuse("it is a link to another account's file", "是一个链接，指向另一个账户的文件");
    if (file.st_nlink != 1)
        return refuse("it is a link to a file with other hard links", "是一个链接，指向的文件还有别的硬链接");
    out.place = target;
    return out;
}

namespace {

// A settings file as the load and merge functions read it, following a link in its
// place as far as they may. `place` (when given) is set to where the file's bytes
// are and a new version goes: the link's target, else `path`.
DictionaryFileRead readSettingsFile(const fs::path& path, const DictionaryCheck& check = {},
                                    fs::path* place = nullptr) {
    const SettingsFilePlace where = settingsFilePlace(path);
    // place is set even when the link is refused; it is then path itself.
    if (place) *place = where.place;
    if (!where.refused.empty()) return fail(State::notAFile, where.refused, where.userReason);
    // A file with other names, or another account's, is not the user's own settings file.
    struct stat st {};
    // Only a regular file right at path is checked here: a followed link's target had its owner
    // and link count checked in settingsFilePlace.
    if (!where.link && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        if (const auto unfit = unfitOwnFile(st, true))
            return fail(State::notAFile, std::string("it ") + unfit.reason, std::string("它") + unfit.reasonForUser);
    return readCheckedDictionaryFile(where.place, kMaxDictionaryFileSize, check);
}

DictionaryFileRead loadOrSetAside(const fs::path& path, const fs::path& lockFile, std::chrono::milliseconds lockWait,
                                  std::optional<SetAsideFile>* setAside, std::chrono::system_clock::time_point now,
                                  const DictionaryCheck& check) {
    // The unlocked read settles any file that is not to be set aside without touching the lock
    // file.
    DictionaryFileRead first = readSettingsFile(path, check);
    if (!first.setAsideWorthy()) return first;

    std::string error;
    auto lock = FileLock::acquire(lockFile, lockWait, &error);
    // Without the lock the file stays where it is and the first read is returned, its reason
    // telling why it was not moved.
    if (!lock) {
        first.reason += " (not moved aside: " + error + ")";
        return first;
    }
    DictionaryFileRead again = readSettingsFile(path, check);
    if (!again.setAsideWorthy()) return again; // the other program dealt with it

    // A link is renamed itself: what it leads to stays as it is.
    const fs::path aside = asideName(path, "damaged", now);
    // If the rename fails the file stays, and errno's text is added to the reread's reason.
    if (::rename(path.c_str(), aside.c_str()) != 0) {
        again.reason += " (not moved aside: " + std::string(std::strerror(errno)) + ")";
        return again;
    }
    if (setAside) *setAside = SetAsideFile{aside, again.state, again.reason, again.userReason};
    // A successful set-aside returns a default result rather than the file's content; the
    // SetAsideFile, when asked for, holds the reread's state and reasons.
    return DictionaryFileRead{};
}

} // namespace

DictionaryFileRead loadDictionaryFile(const fs::path& path, const fs::path& lockFile,
                                      std::chrono::milliseconds lockWait, std::optional<SetAsideFile>* setAside,
                                      std::chrono::system_clock::time_point now) {
    return loadOrSetAside(path, lockFile, lockWait, setAside, now, {});
}

DictionaryFileRead loadStringMapFile(const fs::path& path, const fs::path& lockFile,
                                     std::chrono::milliseconds lockWait, std::optional<SetAsideFile>* setAside,
                                     std::chrono::system_clock::time_point now) {
    // stringsOnly as the check makes a file with any non-string value read as damaged.
    return loadOrSetAside(path, lockFile, lockWait, setAside, now, acceptsAsCheck(stringsOnly));
}

DictionaryFileRead loadCheckedDictionaryFile(const fs::path& path, const fs::path& lockFile,
                                             std::chrono::milliseconds lockWait, const DictionaryCheck& check,
                                             std::optional<SetAsideFile>* setAside,
                                             std::chrono::system_clock::time_point now) {
    return loadOrSetAside(path, lockFile, lockWait, setAside, now, check);
}

std::string setAsideSentence(const fs::path& path, const SetAsideFile& aside) {
    // Damaged and tooLarge get their own phrase, every other state a general one; the sentence
    // names the file and its set-aside copy by file name only.
    const char* what = aside.state == State::damaged    ? " 已损坏（"
                       : aside.state == State::tooLarge ? " 过大，未读取（"
                                                        : " 无法使用（";
    return "设置文件 " + path.filename().string() + what + aside.userReason + "），原文件已保留为 " +
           aside.aside.filename().string();
}

std::map<std::string, std::string> stringMapOf(const PlistValue::Dictionary& dictionary) {
    std::map<std::string, std::string> out;
    for (const auto& [key, value] : dictionary)
        if (const std::string* text = value.stringPtr()) out.emplace(key, *text);
    return out;
}

namespace {

// What the file should hold once the changes are applied to it as read; none
// when the file is to be left as it is (`out` then says why).
std::optional<PlistValue::Dictionary> applyChanges(const fs::path& path, const DictionaryFileRead& disk,
                                                   const DictionaryChanges& changes, MergeOutcome& out) {
    // The type check applies only to a file read as it is; a missing file takes whenMissing
    // unchecked.
    if (disk.state == State::readable && changes.accepts && !changes.accepts(disk.dictionary)) {
        out.status = MergeOutcome::Status::refused;
        out.error = "cannot use " + path.string() + ": it holds values of another type";
        return std::nullopt;
    }
    PlistValue::Dictionary merged;
    switch (disk.state) {
    case State::readable: merged = disk.dictionary; break;
    case State::missing:
        if (changes.whenMissing) merged = *changes.whenMissing;
        break;
    // Any other state (damaged, too large, not a file, unreadable) refuses and leaves the file
    // untouched.
    default:
        out.status = MergeOutcome::Status::refused;
        out.error = "cannot read " + path.string() + ": " + disk.reason;
        return std::nullopt;
    }
    // When a missing file has whenMissing, that dictionary is written as given with no changes
    // applied: stringMapDifference sets it to the whole after map, so a missing file gets every
    // entry, not just the differences.
    if (disk.state == State::readable || !changes.whenMissing) {
        for (const auto& [key, value] : changes.changed) {
            if (value) merged[key] = *value;
            else merged.erase(key);
        }
        // fill adds absent keys; a present one is replaced only when keeps says its value is not
        // to be kept, and with no keys function every present value stays.
        for (const auto& [key, value] : changes.fill) {
            auto it = merged.find(key);
            if (it == merged.end()) merged.emplace(key, value);
            else if (changes.keeps && !changes.keeps(key, it->second)) it->second = value;
        }
    }
    return merged;
}

} // namespace

MergeOutcome mergeIntoDictionaryFile(const fs::path& path, const fs::path& lockFile,
                                     const DictionaryChanges& changes, std::chrono::milliseconds lockWait) {
    MergeOutcome out;
    // A file that already holds the changes needs neither the lock nor a write, and
    // neither does one that exists when there is nothing to write. One that cannot be
    // used is refused whether or not the lock could be had.
    DictionaryFileRead now = readSettingsFile(path);
    struct stat st {};
    // lstat succeeds for a link, folder or unreadable file too, so this returns written with
    // whatever the read found, possibly an empty dictionary.
    if (changes.changed.empty() && changes.fill.empty() && ::lstat(path.c_str(), &st) == 0) {
        out.status = MergeOutcome::Status::written;
        out.onDisk = std::move(now.dictionary);
        return out;
    }
    // A missing file must be created, so it goes straight to the lock.
    if (now.state != State::missing) {
        auto merged = applyChanges(path, now, changes, out);
        if (!merged) return out;
        if (*merged == now.dictionary) {
            out.status = MergeOutcome::Status::written;
            out.onDisk = std::move(now.dictionary);
            return out;
        }
    }
    int lockError = 0;
    auto lock = FileLock::acquire(lockFile, lockWait, &out.error, &lockError);
    if (!lock) {
        // Only EWOULDBLOCK from the lock counts as a timeout; any other error makes the lock
        // unavailable.
        out.status = lockError == EWOULDBLOCK ? MergeOutcome::Status::lockTimeout : MergeOutcome::Status::lockUnavailable;
        return out;
    }
    fs::path place;
    // Reread under the lock, since the file may have changed after the first read; place becomes
    // the link's target when a link is followed.
    const DictionaryFileRead disk = readSettingsFile(path, {}, &place);
    auto merged = applyChanges(path, disk, changes, out);
    if (!merged) return out;
    // A missing file is always written, even when the result is empty: changes that only erase
    // keys create an empty dictionary file.
    if (disk.state == State::readable && *merged == disk.dictionary) {
        out.status = MergeOutcome::Status::written;
        out.onDisk = std::move(*merged);
        return out;
    }
    if (!writePlistFile(place, PlistValue(*merged), &out.error)) {
        out.status = MergeOutcome::Status::writeFailed;
        return out;
    }
    out.status = MergeOutcome::Status::written;
    out.replaced = true;
    out.onDisk = std::move(*merged);
    return out;
}

DictionaryFileRead readSettingsDictionary(const fs::path& path) { return readSettingsFile(path); }

UnwrittenFile unwrittenFile(const fs::path& path, const MergeOutcome& outcome) {
    // Only a lock timeout counts as held; a refusal, an unavailable lock and a failed write all
    // count as unusable.
    const bool held = outcome.status == MergeOutcome::Status::lockTimeout;
    UnwrittenFile out;
    out.name = path.filename().string();
    out.cause = held ? UnwrittenFile::Cause::lockHeld : UnwrittenFile::Cause::unusable;
    out.error = outcome.error;
    return out;
}

std::string describeUnwritten(const std::vector<UnwrittenFile>& files) {
    std::string out;
    // Entries join with a semicolon, e.g. a.plist: locked by another program (…); b.plist: cannot
    // be used (…).
    for (const auto& file : files)
        out += (out.empty() ? "" : "; ") + file.name +
               (file.cause == UnwrittenFile::Cause::lockHeld ? ": locked by another program (" : ": cannot be used (") +
               file.error + ")";
    return out;
}

DictionaryChanges dictionaryDifference(const PlistValue::Dictionary& before, const PlistValue::Dictionary& after) {
    DictionaryChanges out;
    // Removed keys map to none and new or differing ones to their after value; unchanged keys are
    // left out, as are fill, whenMissing and accepts. Example: before {a:1,b:2}, after {b:3,c:4}
    // gives a:none, b:3, c:4.
    for (const auto& [key, value] : before)
        if (!after.contains(key)) out.changed.emplace(key, std::nullopt);
    for (const auto& [key, value] : after) {
        auto it = before.find(key);
        if (it == before.end() || !(it->second == value)) out.changed.emplace(key, value);
    }
    return out;
}

namespace {

PlistValue::Dictionary stringDictionary(const std::map<std::string, std::string>& map) {
    PlistValue::Dictionary out;
    for (const auto& [key, value] : map) out.emplace(key, PlistValue(value));
    return out;
}

} // namespace

DictionaryChanges stringMapDifference(const std::map<std::string, std::string>& before,
                                      const std::map<std::string, std::string>& after) {
    DictionaryChanges changes = dictionaryDifference(stringDictionary(before), stringDictionary(after));
    // whenMissing gives a missing file the whole after map, and accepts refuses a file holding a
    // non-string value.
    changes.whenMissing = stringDictionary(after);
    changes.accepts = stringsOnly;
    return changes;
}

std::map<std::string, std::string> withStringMapChanges(std::map<std::string, std::string> onto,
                                                        const std::map<std::string, std::string>& before,
                                                        const std::map<std::string, std::string>& after) {
    // Applies only the before-to-after differences onto another map, so its other keys stay: onto
    // {a:x,k:y}, before {a:1}, after {a:2} gives {a:2,k:y}.
    for (const auto& [key, value] : before)
        if (!after.contains(key)) onto.erase(key);
    for (const auto& [key, value] : after) {
        auto it = before.find(key);
        if (it == before.end() || it->second != value) onto[key] = value;
    }
    return onto;
}

} // namespace plat
