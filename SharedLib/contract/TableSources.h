#pragma once
// Whether a table database in use (the main code table, the assist table) is older than
// the built-in file it was built from: one rule, read by both programs. The input method
// asks at its start and reads nothing large; the preferences application asks, reads
// what the answer needs, and builds the table again.
//
// The record ".table-sources.plist" in the per-user folder holds, as strings:
//  - "<database file name>": "<fingerprint> <device>:<inode>", the text the database
//    was built from and which file the database then was (a database put there another
//    way, a restore, has no record);
//  - "Shipped <built-in file name>": "<fingerprint> <size>:<mtime ns>:<device>:<inode>",
//    the fingerprint of a built-in file of the resources, as long as that file stays;
//  - "Text <path below the user folder>": the same for the text of a table in use;
//  - "ToTell <n>": a sentence about a table for the user that no program has told yet;
//  - "Failed <database file name>": why its last rebuild failed, as told.
// A fingerprint is "<size>:<16 hex digits of FNV-1a 64>"; a database whose source is not
// known, kept as it was, has "kept" in its place.
//
// "builtin-files-history.txt" in the resources lists the fingerprints earlier versions
// shipped: "<file name><TAB><fingerprint>" a line.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace contract::tables {

inline constexpr const char* kRecordName = ".table-sources.plist";
inline constexpr const char* kHistoryName = "builtin-files-history.txt";
// The record of built-in files installed into the user folder ("<relative path>": fingerprint).
inline constexpr const char* kInstalledRecordName = ".builtin-files.plist";
inline constexpr std::string_view kShippedPrefix = "Shipped ";
inline constexpr std::string_view kTextPrefix = "Text ";
inline constexpr std::string_view kToTellPrefix = "ToTell ";
inline constexpr std::string_view kFailedPrefix = "Failed ";
inline constexpr std::string_view kKeptAsFound = "kept";
// In the per-user folder: held while a program brings the tables in use up to date.
inline constexpr const char* kRefreshLockName = ".table-refresh.lock";
// The list of earlier versions is the program's own; anything larger is not it.
inline constexpr std::uintmax_t kMaxHistorySize = 4 * 1024 * 1024;

// The code tables and assist tables the preferences application ships.
inline constexpr std::array<std::string_view, 11> kBuiltinCodeTables = {
    "自然码.txt",       "雅虎倉頡.txt",  "五笔86.txt",       "大牛双拼.txt",
    "键道3.txt",        "键道3音笔.txt", "仓颉五代.txt",     "五笔画.txt",
    "星空键道6.2.txt",  "09五笔第一代.txt", "智能 ABC 固顶码.txt",
};
inline constexpr std::array<std::string_view, 6> kBuiltinAssistTables = {
    "86版五笔辅码.txt", "自然码辅码.txt",         "速成辅码.txt",
    "小牛形码.txt",     "速成辅码-纯单辅.txt",    "小牛形码-纯单辅.txt",
};

// The two databases, with the settings that choose them.
struct TableKind {
    bool assist;
    const char* database;     // in the per-user folder
    const char* nameKey;      // the title in use
    const char* versionKey;   // 1: built
    const char* textFolder;   // below the user folder, where its texts are
};
inline constexpr TableKind kMainTable{false, "mainCodeTable.database", "CodeTableName", "CodeTableVersion", ""};
inline constexpr TableKind kAssistTable{true, "assist.database", "AssistPlanName", "AssistCodePlan", "AssistCodes"};

// "." + a database's name + this, beside it: the lock every build of that database holds
// from its start until its result is saved.
inline constexpr std::string_view kBuildLockSuffix = ".build-lock";
std::filesystem::path buildLockPath(const std::filesystem::path& db);

bool isBuiltinTable(const TableKind& kind, std::string_view fileName);

// The size a fingerprint starts with.
std::optional<std::uintmax_t> printedSize(std::string_view print);

// Which regular file stands at `path` (a link is not followed): "<device>:<inode>";
// empty when none.
std::string databaseIdentity(const std::filesystem::path& path);

// The same for a text file, which changes with its content: "<size>:<mtime
// ns>:<device>:<inode>" (links followed, as installs make them).
std::string fileIdentity(const std::filesystem::path& path);

using Record = std::map<std::string, std::string>;

// The strings of a small dictionary file, read without following a link; empty when it
// cannot be read.
Record readStrings(const std::filesystem::path& path);

Record readRecord(const std::filesystem::path& perUserFolder);

// "<fingerprint> <identity>" whose identity is `identity`: the fingerprint.
std::optional<std::string> printFor(const Record& record, const std::string& key, const std::string& identity);

// The fingerprint of the text the database at `db` was built from, by the record.
std::optional<std::string> builtFrom(const Record& record, const std::filesystem::path& db);

// The fingerprint of the built-in file `name` of `resources` the record keeps, while that
// file is the one looked at then.
std::optional<std::string> shippedPrint(const Record& record, const std::filesystem::path& resources,
                                        std::string_view name);

// The same for the text `relative` below the user folder.
std::string textKey(const std::filesystem::path& relative);
std::optional<std::string> textPrint(const Record& record, const std::filesystem::path& userFolder,
                                     const std::filesystem::path& relative);

// The fingerprints earlier versions shipped, by file name.
using History = std::map<std::string, std::set<std::string>>;
History readHistory(const std::filesystem::path& resources, std::string* error = nullptr);

enum class Freshness {
    upToDate, // built from the shipped file, from a text no version shipped (the user's),
              // or from an earlier one the user has since changed (kept as the user left it)
    stale,    // built from a file an earlier version shipped, where this one ships another
    unknown,  // no record of its source, or a fingerprint the answer needs not at hand
};

// The rule. `builtFromPrint`: what the table was built from (none: not recorded);
// `shipped`: this version's file; `present`: the text in the user folder now (none: not
// at hand); `earlier`: what some version shipped (the history, and what was installed
// into the user folder).
Freshness judge(const std::optional<std::string>& builtFromPrint, const std::optional<std::string>& shipped,
                const std::optional<std::string>& present, const std::set<std::string>& earlier);

// What the rule reads for the table of `kind` titled `title`, all small: the record, the
// history, the install record, and the built-in file's status.
struct Folders {
    std::filesystem::path perUserFolder;
    std::filesystem::path userFolder;
    std::filesystem::path resourceFolder;
};

// The fingerprints some version shipped of the built-in file `name` installed below
// `sub` of the user folder.
std::set<std::string> earlierPrints(const History& history, const Record& installed,
                                    const std::filesystem::path& sub, std::string_view name);

// The rule for a table in use, from what the record keeps (nothing large is read). A
// table that is no built-in file, not built (`version` other than 1), or whose built-in
// file is not in the resources, is up to date.
Freshness tableInUseFreshness(const Folders& at, const TableKind& kind, const std::string& title,
                              std::int64_t version, const Record& record, const History& history,
                              const Record& installed);

// Whether the tables in use (titles and versions as the settings hold them) call for the
// preferences application: one of them stale, or not known to be up to date, or something
// about them not told yet. Only the record and the small lists are read; what is not
// built from a built-in file needs the record alone.
bool tablesInUseNeedLooking(const Folders& at, const std::string& mainTitle, std::int64_t mainVersion,
                            const std::string& assistTitle, std::int64_t assistVersion);

// Whether the main code table in use is stale, or not known to be up to date. What is not
// built from a built-in file reads nothing at all.
bool mainTableInUseNeedsLooking(const Folders& at, const std::string& title, std::int64_t version);

} // namespace contract::tables
