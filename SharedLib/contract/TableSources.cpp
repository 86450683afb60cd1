/*
 * Implements the table freshness rule and the record reading it needs. Files are told apart by
 * identities built from stat, and printFor accepts a recorded fingerprint only while its identity
 * still matches the file now. judge combines the built, shipped and present fingerprints with
 * those earlier versions shipped. The NeedsLooking functions stop before any read when a table is
 * not a built table of a built-in file.
 */
#include "SharedLib/contract/TableSources.h"

#include "Platform/Foundation/DictionaryFile.h"
#include "Platform/Foundation/FileUtil.h"

#include <sys/stat.h>

#include <charconv>
#include <system_error>

namespace contract::tables {

// For example "<per-user>/mainCodeTable.database" gives
// "<per-user>/.mainCodeTable.database.build-lock".
std::filesystem::path buildLockPath(const std::filesystem::path& db) {
    return db.parent_path() / ("." + db.filename().string() + std::string(kBuildLockSuffix));
}

bool isBuiltinTable(const TableKind& kind, std::string_view fileName) {
    const auto has = [fileName](const auto& list) {
        for (auto name : list)
            if (name == fileName) return true;
        return false;
    };
    return kind.assist ? has(kBuiltinAssistTables) : has(kBuiltinCodeTables);
}

std::optional<std::uintmax_t> printedSize(std::string_view print) {
    std::uintmax_t size = 0;
    const auto colon = print.find(':');
    // Only the digits before the first colon are parsed: "120:00ab" gives 120. An empty or signed
    // prefix, or one too large for uintmax_t, gives none.
    if (colon == std::string_view::npos || std::from_chars(print.data(), print.data() + colon, size).ec != std::errc{})
        return std::nullopt;
    return size;
}

std::string databaseIdentity(const std::filesystem::path& path) {
    struct stat st {};
    // lstat means a link at `path` yields no identity. The device and inode pair matches the
    // record only while the same file stands there.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

std::string fileIdentity(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    const long long ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return std::to_string(st.st_size) + ":" + std::to_string(ns) + ":" + std::to_string(st.st_dev) + ":" +
           std::to_string(st.st_ino);
}

Record readStrings(const std::filesystem::path& path) {
    Record strings;
    const auto read = plat::readDictionaryFile(path);
    if (!read.ok()) return strings;
    for (const auto& [key, value] : read.dictionary)
        if (const std::string* text = value.stringPtr()) strings[key] = *text;
    return strings;
}

Record readRecord(const std::filesystem::path& perUserFolder) {
    return readStrings(perUserFolder / kRecordName);
}

std::optional<std::string> printFor(const Record& record, const std::string& key, const std::string& identity) {
    const auto it = record.find(key);
    // An empty identity, meaning no file there, never matches, whatever the record holds.
    if (it == record.end() || identity.empty()) return std::nullopt;
    const auto space = it->second.find(' ');
    // The value splits at its first space, and the rest must equal the identity exactly: "120:00ab
    // 16777220:4242" with identity "16777220:4242" gives "120:00ab".
    if (space == std::string::npos || it->second.compare(space + 1, std::string::npos, identity) != 0)
        return std::nullopt;
    return it->second.substr(0, space);
}

std::optional<std::string> builtFrom(const Record& record, const std::filesystem::path& db) {
    return printFor(record, db.filename().string(), databaseIdentity(db));
}

std::optional<std::string> shippedPrint(const Record& record, const std::filesystem::path& resources,
                                        std::string_view name) {
    return printFor(record, std::string(kShippedPrefix) + std::string(name), fileIdentity(resources / name));
}

std::string textKey(const std::filesystem::path& relative) {
    return std::string(kTextPrefix) + relative.generic_string();
}

std::optional<std::string> textPrint(const Record& record, const std::filesystem::path& userFolder,
                                     const std::filesystem::path& relative) {
    return printFor(record, textKey(relative), fileIdentity(userFolder / relative));
}

History readHistory(const std::filesystem::path& resources, std::string* error) {
    History history;
    const std::filesystem::path path = resources / kHistoryName;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // A missing file sets `ec` and gives an empty history without an error; only a file over the
    // limit fills `error`.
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
        // Empty lines, "#" lines and lines without a tab are skipped. A fingerprint without a
        // leading size is dropped, and one file name may gather several fingerprints.
        if (line.empty() || line.front() == '#' || tab == std::string_view::npos) continue;
        const std::string_view print = line.substr(tab + 1);
        if (printedSize(print)) history[std::string(line.substr(0, tab))].insert(std::string(print));
    }
    return history;
}

Freshness judge(const std::optional<std::string>& builtFromPrint, const std::optional<std::string>& shipped,
                const std::optional<std::string>& present, const std::set<std::string>& earlier) {
    if (!builtFromPrint) return Freshness::unknown;
    if (shipped && *builtFromPrint == *shipped) return Freshness::upToDate;
    // A print no version shipped is the user's own text, so the table stands.
    if (!earlier.contains(*builtFromPrint)) return Freshness::upToDate;
    if (!shipped || !present) return Freshness::unknown;
    // A text the user changed, and the table built before, stay.
    if (*present != *shipped && !earlier.contains(*present)) return Freshness::upToDate;
    return Freshness::stale;
}

std::set<std::string> earlierPrints(const History& history, const Record& installed,
                                    const std::filesystem::path& sub, std::string_view name) {
    std::set<std::string> prints;
    if (auto it = history.find(std::string(name)); it != history.end()) prints = it->second;
    // The install record is keyed by the path below the user folder; for the main table, whose
    // textFolder is empty, that is the name alone.
    if (auto it = installed.find((sub / std::filesystem::path(name)).generic_string()); it != installed.end())
        prints.insert(it->second);
    return prints;
}

Freshness tableInUseFreshness(const Folders& at, const TableKind& kind, const std::string& title,
                              std::int64_t version, const Record& record, const History& history,
                              const Record& installed) {
    const std::string name = title + ".txt";
    if (version != 1 || !isBuiltinTable(kind, name) || fileIdentity(at.resourceFolder / name).empty())
        return Freshness::upToDate;
    const auto from = builtFrom(record, at.perUserFolder / kind.database);
    // No record of the database's source gives unknown, before any other print is looked up.
    if (!from) return Freshness::unknown;
    const std::filesystem::path relative = std::filesystem::path(kind.textFolder) / name;
    return judge(from, shippedPrint(record, at.resourceFolder, name), textPrint(record, at.userFolder, relative),
                 earlierPrints(history, installed, kind.textFolder, name));
}

namespace {

// Whether the table of `kind` in use is stale, or not known to be up to date; `record`
// read when needed.
bool tableInUseNeedsLooking(const Folders& at, const TableKind& kind, const std::string& title, std::int64_t version,
                            std::optional<Record>& record) {
    if (version != 1 || !isBuiltinTable(kind, title + ".txt")) return false;
    // The record is read once and shared through the optional with the second table's call.
    if (!record) record = readRecord(at.perUserFolder);
    return tableInUseFreshness(at, kind, title, version, *record, readHistory(at.resourceFolder),
                               readStrings(at.userFolder / kInstalledRecordName)) != Freshness::upToDate;
}

} // namespace

bool tablesInUseNeedLooking(const Folders& at, const std::string& mainTitle, std::int64_t mainVersion,
                            const std::string& assistTitle, std::int64_t assistVersion) {
    std::optional<Record> record = readRecord(at.perUserFolder);
    for (const auto& [key, value] : *record)
        if (key.starts_with(kToTellPrefix)) return true;
    // Short-circuits: the assist table is not judged when the main one already needs looking.
    return tableInUseNeedsLooking(at, kMainTable, mainTitle, mainVersion, record) ||
           tableInUseNeedsLooking(at, kAssistTable, assistTitle, assistVersion, record);
}

bool mainTableInUseNeedsLooking(const Folders& at, const std::string& title, std::int64_t version) {
    std::optional<Record> record;
    // An empty optional lets tableInUseNeedsLooking read the record only after its early return.
    return tableInUseNeedsLooking(at, kMainTable, title, version, record);
}

} // namespace contract::tables
