#pragma once
// Which text each table database of the per-user folder was built from, and the step at
// a program's start that builds a table in use again when an upgrade ships a new file
// for it. Whether a table is stale is decided by the rule both programs share
// (SharedLib/contract/TableSources.h).
#include "SharedLib/contract/TableSources.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvane {

class ConfigManager;
struct TableLocations;

class TableSources {
public:
    // In the per-user folder: for each database file name, the fingerprint of the text
    // it was built from (FileFingerprint.h) and which file the database was then
    // ("<fingerprint> <device>:<inode>"): a database put there another way (a restore)
    // has no record. Also the fingerprints of the built-in files the rule needed.
    // Written only when a build has put its table in place.
    static constexpr const char* kRecordName = contract::tables::kRecordName;
    // Held while a start brings the tables in use up to date: one program at a time.
    static constexpr const char* kLockName = contract::tables::kRefreshLockName;

    // The database now at `db` was built from a text of fingerprint `print`; with
    // `shipped`, that text is the built-in file there, whose fingerprint is kept too.
    // `toTell`, when given, is kept with it until a refresh tells it; a failure told
    // before for that database is forgotten.
    static void recordBuilt(const std::filesystem::path& db, const std::string& print,
                            const std::filesystem::path& shipped = {}, const std::string& toTell = {});
    // The fingerprint of the text the database now at `db` was built from; none when
    // nothing recorded it.
    static std::optional<std::string> builtFrom(const std::filesystem::path& db);
    // Sentences a run without a window could not tell (no notification service): kept in
    // the record, and told by the window's next start.
    static void keepUntold(const std::filesystem::path& perUserFolder, const std::vector<std::string>& sentences);
    // Sentences for the user about a record that stood in the way as a link, a folder, a
    // FIFO or a file with other links, and was renamed "<name>.unusable-<time>"; cleared
    // by the call. A refresh at start tells them with its own.
    static std::vector<std::string> takeSetAsideSentences();

    // At a program's start, before any page installs built-in files: a table in use
    // (main and assist) built from a built-in file that some version shipped, where this
    // version ships another, is built again from this version's file (as a choice of it
    // is, the old table serving until the new one is in place); then the built-in files
    // are brought up to this version (BuiltinFiles::install), unless a build did not
    // finish: the next start builds it again. A table built from a file the user changed
    // stays; one that is no longer chosen when its build ends is not put in place.
    // A built-in table whose source the record does not know is built again once from
    // its text in the user folder; with no text at hand it is kept as it is. A database
    // missing is built again; a link or another thing in its place is set aside first.
    // Every result for the user (built again, kept, failed: once for each cause) is kept
    // in the record as it happens, so that a run cut short leaves it to the next one.
    // `done` gets, on the main queue, those sentences, and those kept untold; they leave
    // the record once `done` has returned. False, doing nothing, when another program
    // is at it.
    // `takeUntold`: false for a run without a window, which leaves the kept sentences to
    // the window.
    using Done = std::function<void(std::vector<std::string>)>;
    static bool refreshAtStart(ConfigManager& config, const TableLocations& where, Done done, bool takeUntold = true);
};

} // namespace kelvane
