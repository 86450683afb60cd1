#pragma once
#include "Settings/ProgressSink.h"
#include "SharedLib/contract/TableSources.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kelvane {

class ConfigManager;

// Where the choosers find their files.
struct TableLocations {
    std::filesystem::path perUserFolder;  // holds the databases
    std::filesystem::path userFolder;     // holds the text tables ("AssistCodes" for assist tables)
    std::filesystem::path resourceFolder; // holds the templates

    // The folders of this user and program.
    static TableLocations current();
};

// Choosing a main code table or an assist table: a new database is built beside the live
// one from the application's template and the chosen text table, in the background, while
// the input method goes on using the old one. Then the input method is told to let go of
// its databases, the new file is renamed into place, the result is saved in the settings,
// and the input method is told to reopen and use its databases again.
//
// A table put in place is recorded with the text it was built from (TableSources).
// Commands, in order, all after the build: "okToUse" false, "closeDatabase", on success
// the saves of the name then version 1 ("configNeedsReload" for each),
// "needsReloadDBLink", "okToUse" true.
// On failure the old database, its name and its version stay as they were.
// Call on the main thread; `done` runs on the main queue, after the commands.
//
// Choices of one database run one after another in the order they were made: a choice
// made while another builds waits for it, and is the one in use at the end. Across the
// two programs every build of a database holds its build lock (kBuildLockSuffix beside
// it) from the start of the build until its result is saved, so that one program's build
// never overtakes another's; the record of a build is written once it is in place. After a
// main code table's choice, the in-process notification kMainCodeTableChosen is posted
// (its object the title, its userInfo whether it is in use), before `done`.
class CodeTableChooser {
public:
    using Done = std::function<void(bool)>;
    static constexpr const char* kMainCodeTableChosen = "MainCodeTableChosen";
    // "." + the database's name + this: the lock every build of that database holds.
    static constexpr std::string_view kBuildLockSuffix = contract::tables::kBuildLockSuffix;
    // How long a build waits for another program's build of the same database.
    static constexpr std::chrono::minutes kBuildLockWait{10};
    // Whether a main code table's choice is building or waiting.
    static bool choosingMainCodeTable(const TableLocations& where);

    // "<user folder>/<title>.txt" into "mainCodeTable.database" (template
    // "codetable.database"); keys "CodeTableName" and "CodeTableVersion".
    static void selectMainCodeTable(const std::string& title, std::shared_ptr<ProgressSink> sink, Done done);
    // "<user folder>/AssistCodes/<title>.txt" into "assist.database" (template
    // "assist.database"); keys "AssistPlanName" and "AssistCodePlan".
    static void selectAssistTable(const std::string& title, std::shared_ptr<ProgressSink> sink, Done done);

    // Removes what a killed rebuild left beside the two databases in the per-user folder
    // (a rebuild still running keeps its files). Run once when the program starts.
    static void removeStaleRebuilds(const TableLocations& where);

    // Builds the table in use `title` (an assist table when `assist`) again from `text`,
    // as a choice of it does; but when, at the end of the build, the settings (as the
    // file holds them, with this program's unsaved changes) no longer name `title` as
    // the table in use, nothing is put in place, saved or recorded. `toldWhenBuilt` is
    // kept in the record with the build's own entry, for the user (TableSources). `done`
    // gets, on failure, why: the words the progress sheet would show, empty when none.
    enum class Rebuilt { built, failed, notChosen };
    using RebuildDone = std::function<void(Rebuilt, const std::string& why)>;
    static void rebuildFrom(ConfigManager& config, const TableLocations& where, const std::string& title, bool assist,
                            const std::filesystem::path& text, const std::string& toldWhenBuilt, RebuildDone done);

    // The same with explicit settings and folders.
    static void selectMainCodeTable(ConfigManager& config, const TableLocations& where, const std::string& title,
                                    std::shared_ptr<ProgressSink> sink, Done done);
    static void selectAssistTable(ConfigManager& config, const TableLocations& where, const std::string& title,
                                  std::shared_ptr<ProgressSink> sink, Done done);
};

} // namespace kelvane
