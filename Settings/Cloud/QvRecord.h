#pragma once
#include "Platform/Cloud/CloudDatabase.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane {

// The six kinds of shared table; the raw value is the record type.
enum class CodeTableType : std::uint8_t { main, assist, rev, map, bootButton, extended };

std::string_view rawValue(CodeTableType type);
// Exactly the six record types, case-sensitive; nothing for any other text.
std::optional<CodeTableType> codeTableTypeFromRawValue(std::string_view raw);

// What a kind means on disk and on the upload sheet.
struct CodeTableKind {
    std::string_view heading;     // the upload sheet's heading
    std::string_view folder;      // relative to the user folder, "" or ending in "/"
    std::string_view suffix;      // of a downloaded file
    bool countsRowsOnUpload;      // "RowCount" of a new share
    bool recountsRowsOnEdit;      // "RowCount" when an edit sends a new file
};
const CodeTableKind& kindOf(CodeTableType type);

// Set once the browser has found a moderator account; read when models are made.
std::atomic<bool>& isModerator();

// Field keys of a shared record.
namespace qvfield {
inline constexpr const char* kName = "Name";
inline constexpr const char* kDescription = "Description";
inline constexpr const char* kUploadUserName = "UploadUserName";
inline constexpr const char* kRowCount = "RowCount";
inline constexpr const char* kData = "Data";
inline constexpr const char* kDownloadTimes = "DownloadTimes";
inline constexpr const char* kVoteUpTimes = "VoteUpTimes";
inline constexpr const char* kVoteDownTimes = "VoteDownTimes";
} // namespace qvfield

// One listed shared record.
class QvRecord {
public:
    // Nothing when "Description", "Name" or "UploadUserName" is not text, or
    // "DownloadTimes" not an integer: such a record is left out of the list.
    static std::optional<QvRecord> make(const plat::cloud::Record& record);

    // Refills the model after an edit; keeps isMyRecord and isDeleted. False (and nothing
    // changed) when the record lacks a required field.
    bool update(const plat::cloud::Record& record);

    using Completion = std::function<void(std::optional<std::filesystem::path>, std::optional<plat::cloud::Error>)>;
    // Fetches the record with its file. `progress` gets whole percents; `completion` runs
    // on the store's callback queue with the downloaded file (valid only while it runs)
    // or the error. After a download the record's own count is raised by one.
    void download(std::shared_ptr<plat::cloud::Database> database, std::function<void(int)> progress,
                  Completion completion) const;

    std::string des;
    std::string name;
    std::int64_t downLoadNumber = 0;
    std::string nickName;
    plat::cloud::RecordID recordId;
    plat::cloud::Date changeDate;
    bool isMyRecord = false;
    std::int64_t rowCount = -1;
    bool isDeleted = false;

private:
    bool fill(const plat::cloud::Record& record);
};

// The file name of a downloaded table, made safe: no "/", no "..", no control
// characters, not starting with ".", at most 180 bytes (whole UTF-8 characters).
std::string safeFileStem(std::string_view name, std::string_view nickName);

// The record of downloads in the user folder: for each file a download placed (by its
// path below the user folder), the fingerprint of the bytes downloaded into it.
inline constexpr const char* kDownloadRecordName = ".downloaded-tables.plist";
// The tag of the copy kept of a file a download replaced: "<file>.下载前-<time>", a
// name no table list takes.
inline constexpr const char* kReplacedCopyTag = "下载前";

// Where a download of `record` goes: <userFolder>/<kind folder>/<name>-<nickName><suffix>.
std::filesystem::path downloadTarget(CodeTableType kind, const QvRecord& record,
                                     const std::filesystem::path& userFolder);

// What placing `bytes` at `target` would replace of the user's.
enum class ReplacedFile {
    nothing,        // no file there, or the same bytes, or what was last downloaded into it
    edited,         // a file that differs from what was last downloaded into it
    notDownloaded,  // a file of that name that no download placed
};
ReplacedFile replacedByDownload(const std::filesystem::path& target, std::string_view bytes,
                                const std::filesystem::path& userFolder);

struct PlacedDownload {
    std::filesystem::path path;
    std::filesystem::path kept; // the copy of the replaced file, when one was kept
};
// Writes `bytes` to `target` atomically, creating the kind's folder, and records them.
// With `keepAs`, the file standing there is first kept beside it under that name, or
// the next free one (never over another file). Nothing, with `why` set, when the file
// or its copy cannot be written; the file is then as it was.
std::optional<PlacedDownload> placeDownload(const std::filesystem::path& target, std::string_view bytes,
                                            const std::filesystem::path& userFolder,
                                            const std::optional<std::filesystem::path>& keepAs = std::nullopt,
                                            std::string* why = nullptr);

// Reads the downloaded file and places it by placeDownload, keeping nothing. Returns the
// path written, or nothing.
std::optional<std::filesystem::path> placeDownloadedFile(const std::filesystem::path& downloaded, CodeTableType kind,
                                                         const QvRecord& record,
                                                         const std::filesystem::path& userFolder);

} // namespace kelvane
