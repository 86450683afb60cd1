/*
 * Maps each table kind to its record type and to a folder and suffix on disk, and turns store
 * records into QvRecord models. It downloads a record's file, raises the record's download count,
 * and places downloaded bytes into the user folder. A plist in the user folder maps each placed
 * file's relative path to a fingerprint of the bytes written. From it, replacedByDownload tells an
 * untouched earlier download from a file the user edited or one that no download placed.
 * placeDownload first keeps the standing file beside it when asked (a hard link, else an exclusive
 * copy), then writes the new bytes atomically, then updates the plist. A process-wide mutex
 * serialises each read-modify-write of that plist.
 */
#include "Settings/Cloud/QvRecord.h"

#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/Log.h"
#include "Settings/Cloud/CloudStore.h"

#include "Platform/Foundation/DictionaryFile.h"
#include "Platform/Foundation/Plist.h"
#include "Platform/Foundation/Utf8.h"
#include "Settings/FileFingerprint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

namespace kelvane {

namespace cloud = plat::cloud;

// Indexed by the enum's value, so this order must follow the enum: main, assist, rev, map,
// bootButton, extended. For example, map (3) gives "KeyboardMaps".
std::string_view rawValue(CodeTableType type) {
    static constexpr std::array<std::string_view, 6> names{"MainCodeTables", "AssistCodeTables", "MapRev",
                                                           "KeyboardMaps",   "BootButtons",      "ExtendedTables"};
    return names[static_cast<std::size_t>(type)];
}

std::optional<CodeTableType> codeTableTypeFromRawValue(std::string_view raw) {
    // Linear search over the six names, an exact byte comparison.
    for (int i = 0; i < 6; ++i)
        if (rawValue(static_cast<CodeTableType>(i)) == raw) return static_cast<CodeTableType>(i);
    return std::nullopt;
}

const CodeTableKind& kindOf(CodeTableType type) {
    // Same order as the enum. rev and map share KeyMaps/ and differ only by suffix, "_rev.plist"
    // against ".plist".
    static const std::array<CodeTableKind, 6> kinds{{
        {"分享一份主码表", "", ".txt", true, true},
        {"分享一份辅码码表", "AssistCodes/", ".txt", true, true},
        {"分享一份按键提示表", "KeyMaps/", "_rev.plist", false, false},
        {"分享一份输入方案表", "KeyMaps/", ".plist", false, false},
        {"分享一份点划引导配置", "BootButtons/", ".plist", false, false},
        {"分享一份扩展词库表", "Extended/", ".txt", true, true},
    }};
    return kinds[static_cast<std::size_t>(type)];
}

std::atomic<bool>& isModerator() {
    static std::atomic<bool> flag{false};
    return flag;
}

bool QvRecord::fill(const cloud::Record& record) {
    const auto d = record.stringForKey(qvfield::kDescription);
    const auto n = record.stringForKey(qvfield::kName);
    const auto times = record.integerForKey(qvfield::kDownloadTimes);
    const auto nick = record.stringForKey(qvfield::kUploadUserName);
    // The four required fields are checked before any is assigned, so a rejected record changes
    // nothing.
    if (!d || !n || !times || !nick) return false;
    des = *d;
    name = *n;
    downLoadNumber = *times;
    nickName = *nick;
    // RowCount is optional; -1 marks its absence. changeDate falls back from modification to
    // creation date, then to now.
    rowCount = record.integerForKey(qvfield::kRowCount).value_or(-1);
    recordId = record.recordID();
    changeDate = record.modificationDate ? *record.modificationDate
                 : record.creationDate   ? *record.creationDate
                                         : std::chrono::system_clock::now();
    return true;
}

std::optional<QvRecord> QvRecord::make(const cloud::Record& record) {
    QvRecord model;
    if (!model.fill(record)) return std::nullopt;
    // With the moderator flag set, every model made from then on counts as the user's; otherwise
    // only records whose creator's record name equals cloud::kDefaultOwnerName count.
    model.isMyRecord = isModerator().load() ||
                       (record.creatorUserRecordID &&
                        record.creatorUserRecordID->recordName == cloud::kDefaultOwnerName);
    return model;
}

bool QvRecord::update(const cloud::Record& record) {
    // fill never touches isMyRecord or isDeleted, so they carry over from this model.
    QvRecord copy = *this;
    if (!copy.fill(record)) return false;
    *this = std::move(copy);
    return true;
}

// Saves the record's own count plus one; when another download saved first, fetches the
// record again and retries.
static void raiseDownloadCount(std::shared_ptr<cloud::Database> database, cloud::Record record, int attempts) {
    // A record without the count starts from 0.
    const auto count = record.integerForKey(qvfield::kDownloadTimes).value_or(0);
    record.setValue(qvfield::kDownloadTimes, count + 1);
    const cloud::OperationOptions options{cloud::QueuePriority::High, kListTimeout};
    // The save carries the fetched record. ServerRecordChanged means another save came first, so
    // only DownloadTimes is fetched again and the count retried with one attempt fewer; a start of
    // 3 allows three saves.
    database->modifyRecords({record}, {}, options, {}, [database, id = record.recordID(), attempts, options](cloud::ModifyResult r) {
        if (!r.error) return;
        if (r.error->code != cloud::ErrorCode::ServerRecordChanged || attempts <= 1) {
            plat::log("Kelvane: download count not saved: " + cloud::describe(*r.error));
            return;
        }
        database->fetchRecords({id}, std::vector<std::string>{qvfield::kDownloadTimes}, options, {},
                               [database, id, attempts](cloud::FetchResult f) {
                                   // A fetch that fails or lacks the record ends the retries
                                   // silently.
                                   if (auto it = f.records.find(id); it != f.records.end())
                                       raiseDownloadCount(database, it->second, attempts - 1);
                               });
    });
}

void QvRecord::download(std::shared_ptr<cloud::Database> database, std::function<void(int)> progress,
                        Completion completion) const {
    const cloud::RecordID id = recordId;
    cloud::OperationOptions options{cloud::QueuePriority::VeryHigh, kTransferTimeout};
    database->fetchRecords(
        {id}, std::nullopt, options,
        [id, progress](const cloud::RecordID& which, double fraction) {
            // Only this record's progress is passed on; 0.456 becomes 45.
            if (which == id && progress) progress(static_cast<int>(fraction * 100));
        },
        [database, id, completion](cloud::FetchResult result) {
            const auto it = result.records.find(id);
            if (it == result.records.end()) {
                // A record absent without an error is reported as UnknownItem with its name.
                completion(std::nullopt, result.error ? result.error
                                                      : cloud::Error{cloud::ErrorCode::UnknownItem, id.recordName});
                return;
            }
            cloud::Record record = it->second;
            const cloud::Asset* asset = record.assetForKey(qvfield::kData);
            if (!asset) {
                completion(std::nullopt, cloud::Error{cloud::ErrorCode::AssetFileNotFound, "Data"});
                return;
            }
            // The count is raised only when the asset existed, whether or not the caller could
            // read the file.
            completion(asset->fileURL(), std::nullopt);
            raiseDownloadCount(database, std::move(record), 3);
        });
}

std::string safeFileStem(std::string_view name, std::string_view nickName) {
    std::string raw = std::string(name) + "-" + std::string(nickName);
    std::string out;
    // Bytes of 0x80 and above pass through unchanged, so UTF-8 text survives. For example, name
    // "a/b" and nickname "..x" give "a/b-..x", then "a_b-..x", then "a_b-_x".
    for (unsigned char c : raw) {
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') out += '_';
        else out += static_cast<char>(c);
    }
    // Repeated until none is left: "..." becomes "_.".
    for (std::size_t pos; (pos = out.find("..")) != std::string::npos;) out.replace(pos, 2, "_");
    if (!out.empty() && out.front() == '.') out.front() = '_';
    constexpr std::size_t kMax = 180;
    if (out.size() > kMax) {
        // The cut keeps the stem within 180 bytes and on whole UTF-8 characters, as the header
        // states.
        out.resize(plat::utf8CharacterStart(out, kMax));
    }
    return out;
}

namespace {

namespace fs = std::filesystem;

// The record is read, changed and written by one download at a time.
std::mutex& downloadRecordMutex() {
    static std::mutex m;
    return m;
}

std::map<std::string, std::string> readDownloadRecord(const fs::path& userFolder) {
    std::map<std::string, std::string> record;
    const fs::path path = userFolder / kDownloadRecordName;
    const auto read = plat::readDictionaryFile(path);
    // A missing file is normal and not logged; either way an empty map is returned.
    if (!read.ok()) {
        // Without it every file in a download's way counts as one no download placed.
        if (read.state != plat::DictionaryFileRead::State::missing)
            plat::log("Kelvane: cannot read " + path.string() + ": " + read.reason);
        return record;
    }
    for (const auto& [key, value] : read.dictionary)
        if (const std::string* print = value.stringPtr()) record[key] = *print;
    return record;
}

std::string recordKey(const fs::path& target, const fs::path& userFolder) {
    // Keys are paths below the user folder with "/" separators: <userFolder>/AssistCodes/x.txt
    // gives "AssistCodes/x.txt".
    return target.lexically_relative(userFolder).generic_string();
}

// Gives what stands at `target` the name `name`, or the next free one beside it, never
// over another file: a second name of the same file, else (a file system without hard
// links) a copy with its mode.
std::optional<fs::path> keepBeside(const fs::path& target, fs::path name, std::string* why) {
    // Up to 100 names are tried; each EEXIST picks a fresh time-stamped name beside the target.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A hard link gives the same file a second name, which keeps the old bytes once the write
        // below puts a new file at the target.
        if (::linkat(AT_FDCWD, target.c_str(), AT_FDCWD, name.c_str(), 0) == 0) return name;
        const int error = errno;
        if (error == EEXIST) {
            name = plat::asideName(target, kReplacedCopyTag, std::chrono::system_clock::now());
            continue;
        }
        struct stat st {};
        // The copy fallback applies only to regular files and to errors that mean links are
        // unavailable; any other error fails.
        if ((error == EPERM || error == EXDEV || error == EOPNOTSUPP || error == EMLINK) &&
            ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            const auto bytes = plat::readWholeFile(target);
            // O_EXCL never overwrites an existing file, and the mode bits of the original are
            // kept.
            const int fd = bytes ? ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                          st.st_mode & 07777)
                                 : -1;
            if (fd < 0 && errno == EEXIST) {
                name = plat::asideName(target, kReplacedCopyTag, std::chrono::system_clock::now());
                continue;
            }
            bool written = fd >= 0;
            // Partial writes continue and EINTR retries; a write of 0 bytes counts as a failure.
            for (std::size_t done = 0; written && done < bytes->size();) {
                const ssize_t n = ::write(fd, bytes->data() + done, bytes->size() - done);
                if (n < 0 && errno == EINTR) continue;
                written = n > 0;
                if (written) done += static_cast<std::size_t>(n);
            }
            // fsync puts the copy on disk before the original can be replaced.
            written = written && ::fsync(fd) == 0;
            if (fd >= 0) ::close(fd);
            if (written) return name;
            // A half-written copy is removed.
            if (fd >= 0) ::unlink(name.c_str());
        }
        // why reports the error from linkat, not from the copy.
        if (why) *why = std::strerror(error);
        return std::nullopt;
    }
    if (why) *why = "no free name";
    return std::nullopt;
}

} // namespace

std::filesystem::path downloadTarget(CodeTableType kind, const QvRecord& record, const std::filesystem::path& userFolder) {
    const CodeTableKind& k = kindOf(kind);
    // For example, assist, "abc" and "x" give <userFolder>/AssistCodes/abc-x.txt.
    return userFolder / std::string(k.folder) / (safeFileStem(record.name, record.nickName) + std::string(k.suffix));
}

ReplacedFile replacedByDownload(const std::filesystem::path& target, std::string_view bytes,
                                const std::filesystem::path& userFolder) {
    std::error_code ec;
    // symlink_status makes a symlink at the target count as present in itself. A symlink or other
    // non-regular file is never read, so it is reported as edited or notDownloaded.
    const auto status = fs::symlink_status(target, ec);
    if (!fs::exists(status)) return ReplacedFile::nothing;
    const auto present = fs::is_regular_file(status) ? plat::readWholeFile(target) : std::nullopt;
    // Identical bytes lose nothing, whatever the plist says.
    if (present && *present == bytes) return ReplacedFile::nothing;
    std::lock_guard lock(downloadRecordMutex());
    const auto record = readDownloadRecord(userFolder);
    const auto it = record.find(recordKey(target, userFolder));
    if (it == record.end()) return ReplacedFile::notDownloaded;
    // A recorded file whose fingerprint still matches is an untouched earlier download and may be
    // overwritten.
    return present && fileFingerprint(*present) == it->second ? ReplacedFile::nothing : ReplacedFile::edited;
}

std::optional<PlacedDownload> placeDownload(const std::filesystem::path& target, std::string_view bytes,
                                            const std::filesystem::path& userFolder,
                                            const std::optional<std::filesystem::path>& keepAs, std::string* why) {
    std::string error;
    if (!plat::FileManager::createDirectory(target.parent_path(), true)) {
        plat::log("Kelvane: cannot make the folder of " + target.string());
        if (why) *why = "无法创建文件夹";
        return std::nullopt;
    }
    PlacedDownload placed{target, {}};
    std::error_code ec;
    // A keep is made only when asked and something stands at the target.
    if (keepAs && fs::exists(fs::symlink_status(target, ec))) {
        const auto kept = keepBeside(target, *keepAs, &error);
        if (!kept) {
            plat::log("Kelvane: cannot keep " + target.string() + " before a download replaces it: " + error);
            if (why) *why = "无法保留原来的文件，没有替换它";
            return std::nullopt;
        }
        placed.kept = *kept;
    }
    if (!plat::writeFileAtomically(target, bytes, &error)) {
        plat::log("Kelvane: cannot place " + target.string() + ": " + error);
        // The copy is the file still in place: a second name of it goes again.
        if (!placed.kept.empty()) fs::remove(placed.kept, ec);
        if (why) *why = "无法写入文件";
        return std::nullopt;
    }
    // The plist is updated only after a successful write. If writing it fails, the placement still
    // succeeds, but the file will later count as edited or notDownloaded.
    std::lock_guard lock(downloadRecordMutex());
    auto record = readDownloadRecord(userFolder);
    record[recordKey(target, userFolder)] = fileFingerprint(bytes);
    if (!plat::writeFileBeneath(userFolder, kDownloadRecordName,
                                plat::plistToXml(plat::stringMapToPlist(record)), &error))
        plat::log("Kelvane: cannot write " + (userFolder / kDownloadRecordName).string() + ": " + error);
    return placed;
}

std::optional<std::filesystem::path> placeDownloadedFile(const std::filesystem::path& downloaded, CodeTableType kind,
                                                         const QvRecord& record,
                                                         const std::filesystem::path& userFolder) {
    const auto bytes = plat::readWholeFile(downloaded);
    if (!bytes) return std::nullopt;
    // No keepAs is passed, so a file already there is replaced without a kept copy.
    const auto placed = placeDownload(downloadTarget(kind, record, userFolder), *bytes, userFolder);
    if (!placed) return std::nullopt;
    return placed->path;
}

} // namespace kelvane
