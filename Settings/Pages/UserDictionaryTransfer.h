#pragma once
#include "Settings/DatabaseFile.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace kelvane {

// Moves the user dictionary ("user.db" in the per-user folder) in and out. Neither ever
// leaves a half-written file. Both tell the input method to let go of its databases
// ("closeDatabase", "okToUse" false ... "needsReloadDBLink", "okToUse" true): export
// around its copy, import only around the copy it keeps of user.db and the rename of its
// checked copy (and around counting the words learnt, when it holds them).
class UserDictionaryTransfer {
public:
    struct Result {
        bool ok = false;
        std::string error;          // shown to the user when !ok
        std::filesystem::path kept; // the copy of the replaced user.db, when one was kept
    };

    // Copies user.db through SQLite's backup interface into a temporary file beside
    // `target`, then renames it over `target` (readable by the user alone).
    static Result exportTo(const std::filesystem::path& target, const std::filesystem::path& perUserFolder);

    // A chosen file checked and copied beside user.db, waiting to be put in place; the
    // copy goes with the object unless it was put in place.
    struct PreparedImport {
        std::filesystem::path source;
        std::int64_t wordsInFile = 0;
        std::unique_ptr<TemporaryDatabase> copy;
    };
    // Makes a copy of `source` beside user.db through SQLite (with what its -wal holds;
    // the source is only read), which must be another file, an SQLite database that
    // passes its integrity check and that the input method can use as its user
    // dictionary (its tables and columns, words in valid UTF-8). user.db is not touched.
    static Result prepareImport(const std::filesystem::path& source, const std::filesystem::path& perUserFolder,
                                PreparedImport& prepared);
    // The words learnt now: the rows of every table of user.db; when the input method
    // keeps the file to itself, read while it lets go of it. 0 without user.db, -1 when it
    // cannot be read.
    static std::int64_t wordsLearnt(const std::filesystem::path& perUserFolder);
    // Puts a prepared copy in place of user.db; the new user.db is readable by the user
    // alone. With `keepIn`, the user.db it replaces is first copied there through SQLite
    // as `keepAs` (or the next free name: never over a file), readable by the user alone
    // and a file this import accepts, in the same stretch the input method is let go of,
    // so no word learnt before the rename is missing from it; when it cannot be kept,
    // nothing is replaced. On any failure user.db stays as it was and no temporary file
    // is left. After a copy was kept, only the newest kKeptCopies copies stay in `keepIn`,
    // and the file this import brought in, when it is one of them.
    static Result commitImport(PreparedImport& prepared, const std::filesystem::path& perUserFolder,
                               const std::filesystem::path& keepIn = {}, const std::filesystem::path& keepAs = {});
    // prepareImport, then commitImport.
    static Result importFrom(const std::filesystem::path& source, const std::filesystem::path& perUserFolder,
                             const std::filesystem::path& keepIn = {});

    // How many copies of replaced user.db files an import leaves in its folder.
    static constexpr std::size_t kKeptCopies = 3;

    // The name of the copy kept of a replaced user.db in `folder`:
    // "用户词库-导入前-YYYYmmdd-HHMMSS.db" (local time), then "...-2.db" and on while taken.
    static std::filesystem::path keptCopyName(const std::filesystem::path& folder,
                                              std::chrono::system_clock::time_point when);
};

} // namespace kelvane
