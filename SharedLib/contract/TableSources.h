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
//  - "Text <path below the user folder>": the same for the text of a table in use.
// A fingerprint is "<size>:<16 hex digits of FNV-1a 64>".
//
// "builtin-files-history.txt" in the resources lists the fingerprints earlier versions
// shipped: "<file name><TAB><fingerprint>" a line.
#include "Platform/Foundation/DictionaryFile.h"
#include "Platform/Foundation/FileUtil.h"

#include <sys/stat.h>

#include <array>
#include <charconv>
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
inline std::filesystem::path buildLockPath(const std::filesystem::path& db) {
    return db.parent_path() / ("." + db.filename().string() + std::string(kBuildLockSuffix));
}

inline bool isBuiltinTable(const TableKind& kind, std::string_view fileName) {
    const auto has = [fileName](const auto& list) {
        for (auto name : list)
            if (name == fileName) return true;
        return false;
    };
    return kind.assist ? has(kBuiltinAssistTables) : has(kBuiltinCodeTables);
}

// The size a fingerprint starts with.
inline std::optional<std::uintmax_t> printedSize(std::string_view print) {
    std::uintmax_t size = 0;
    const auto colon = print.find(':');
    if (colon == std::string_view::npos || std::from_chars(print.data(), print.data() + colon, size).ec != std::errc{})
        return std::nullopt;
    return size;
}

// Which regular file stands at `path` (a link is not followed): "<device>:<inode>";
// empty when none.
inline std::string databaseIdentity(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// The same for a text file, which changes with its content: "<size>:<mtime
// ns>:<device>:<inode>" (links followed, as installs make them).
inline std::string fileIdentity(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    const long long ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return std::to_string(st.st_size) + ":" + std::to_string(ns) + ":" + std::to_string(st.st_dev) + ":" +
           std::to_string(st.st_ino);
}

using Record = std::map<std::string, std::string>;

// The strings of a small dictionary file, read without following a link; empty when it
// cannot be read.
inline Record readStrings(const std::filesystem::path& path) {
    Record strings;
    const auto read = plat::readDictionaryFile(path);
    if (!read.ok()) return strings;
    for (const auto& [key, value] : read.dictionary)
        if (const std::string* text = value.stringPtr()) strings[key] = *text;
    return strings;
}

inline Record readRecord(const std::filesystem::path& perUserFolder) {
    return readStrings(perUserFolder / kRecordName);
}

// "<fingerprint> <identity>" whose identity is `identity`: the fingerprint.
inline std::optional<std::string> printFor(const Record& record, const std::string& key, const std::string& identity) {
    const auto it = record.find(key);
    if (it == record.end() || identity.empty()) return std::nullopt;
    const auto space = it->second.find(' ');
    if (space == std::string::npos || it->second.compare(space + 1, std::string::npos, identity) != 0)
        return std::nullopt;
    return it->second.substr(0, space);
}

// The fingerprint of the text the database at `db` was built from, by the record.
inline std::optional<std::string> builtFrom(const Record& record, const std::filesystem::path& db) {
    return printFor(record, db.filename().string(), databaseIdentity(db));
}

// The fingerprint of the built-in file `name` of `resources` the record keeps, while that
// file is the one looked at then.
inline std::optional<std::string> shippedPrint(const Record& record, const std::filesystem::path& resources,
                                               std::string_view name) {
    return printFor(record, std::string(kShippedPrefix) + std::string(name), fileIdentity(resources / name));
}

// The same for the text `relative` below the user folder.
inline std::string textKey(const std::filesystem::path& relative) {
    return std::string(kTextPrefix) + relative.generic_string();
}
inline std::optional<std::string> textPrint(const Record& record, const std::filesystem::path& userFolder,
                                            const std::filesystem::path& relative) {
    return printFor(record, textKey(relative), fileIdentity(userFolder / relative));
}

// The fingerprints earlier versions shipped, by file name.
using History = std::map<std::string, std::set<std::string>>;
inline History readHistory(const std::filesystem::path& resources, std::string* error = nullptr) {
    History history;
    const std::filesystem::path path = resources / kHistoryName;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxHistorySize) {
        if (!ec && error) *error = path.string() + " is too large to be the list of earlier built-in files";
        return history;
    }
    const auto text = plat::readWholeFile(path);
    if (!text) return history;
    std::size_t from = 0;
    while (from < text->size()) {
        std::size_t end = text->find('\n', from);
        if (end == std::string::npos) end = text->size();
        const std::string_view line(text->data() + from, end - from);
        from = end + 1;
        const auto tab = line.find('\t');
        if (line.empty() || line.front() == '#' || tab == std::string_view::npos) continue;
        const std::string_view print = line.substr(tab + 1);
        if (printedSize(print)) history[std::string(line.substr(0, tab))].insert(std::string(print));
    }
    return history;
}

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
inline Freshness judge(const std::optional<std::string>& builtFromPrint, const std::optional<std::string>& shipped,
                       const std::optional<std::string>& present, const std::set<std::string>& earlier) {
    if (!builtFromPrint) return Freshness::unknown;
    if (shipped && *builtFromPrint == *shipped) return Freshness::upToDate;
    if (!earlier.contains(*builtFromPrint)) return Freshness::upToDate;
    if (!shipped || !present) return Freshness::unknown;
    // A text the user changed, and the table built before, stay.
    if (*present != *shipped && !earlier.contains(*present)) return Freshness::upToDate;
    return Freshness::stale;
}

// What the rule reads for the table of `kind` titled `title`, all small: the record, the
// history, the install record, and the built-in file's status.
struct Folders {
    std::filesystem::path perUserFolder;
    std::filesystem::path userFolder;
    std::filesystem::path resourceFolder;
};

// The fingerprints some version shipped of the built-in file `name` installed below
// `sub` of the user folder.
inline std::set<std::string> earlierPrints(const History& history, const Record& installed,
                                           const std::filesystem::path& sub, std::string_view name) {
    std::set<std::string> prints;
    if (auto it = history.find(std::string(name)); it != history.end()) prints = it->second;
    if (auto it = installed.find((sub / std::filesystem::path(name)).generic_string()); it != installed.end())
        prints.insert(it->second);
    return prints;
}

// The rule for a table in use, from what the record keeps (nothing large is read). A
// table that is no built-in file, not built (`version` other than 1), or whose built-in
// file is not in the resources, is up to date.
inline Freshness tableInUseFreshness(const Folders& at, const TableKind& kind, const std::string& title,
                                     std::int64_t version, const Record& record, const History& history,
                                     const Record& installed) {
    const std::string name = title + ".txt";
    if (version != 1 || !isBuiltinTable(kind, name) || fileIdentity(at.resourceFolder / name).empty())
        return Freshness::upToDate;
    const auto from = builtFrom(record, at.perUserFolder / kind.database);
    if (!from) return Freshness::unknown;
    const std::filesystem::path relative = std::filesystem::path(kind.textFolder) / name;
    return judge(from, shippedPrint(record, at.resourceFolder, name), textPrint(record, at.userFolder, relative),
                 earlierPrints(history, installed, kind.textFolder, name));
}

// Whether the tables in use (titles and versions as the settings hold them) call for the
// preferences application: one of them stale, or not known to be up to date. What is not
// built from a built-in file reads nothing at all.
inline bool tablesInUseNeedLooking(const Folders& at, const std::string& mainTitle, std::int64_t mainVersion,
                                   const std::string& assistTitle, std::int64_t assistVersion) {
    std::optional<Record> record, installed;
    std::optional<History> history;
    const auto needs = [&](const TableKind& kind, const std::string& title, std::int64_t version) {
        if (version != 1 || !isBuiltinTable(kind, title + ".txt")) return false;
        if (!record) record = readRecord(at.perUserFolder);
        if (!history) history = readHistory(at.resourceFolder);
        if (!installed) installed = readStrings(at.userFolder / kInstalledRecordName);
        return tableInUseFreshness(at, kind, title, version, *record, *history, *installed) != Freshness::upToDate;
    };
    return needs(kMainTable, mainTitle, mainVersion) || needs(kAssistTable, assistTitle, assistVersion);
}

} // namespace contract::tables
