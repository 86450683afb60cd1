#pragma once
// At the input method's start: a table in use (main or assist) that the shared rule
// (SharedLib/contract/TableSources.h) finds built from an earlier version's built-in
// file, or cannot judge from the record alone, is looked at by the preferences
// application, started next to this program without a window ("Kelvane
// --refresh-tables"): it builds the table again when it is stale, and tells the user.
// Typing goes on with the table in use meanwhile. Only small files are read here.
#include <filesystem>

namespace taviro {

struct Settings;

// Whether a table in use needs the preferences application: stale, or not known to be
// up to date, by the shared rule.
bool tableInUseNeedsRefresh(const Settings& settings, const std::filesystem::path& perUserFolder,
                            const std::filesystem::path& userFolder, const std::filesystem::path& kelvaneResources);

// Starts `kelvane --refresh-tables` when the tables in use call for it and the program
// is there; it runs on its own, its output joining this program's error output.
void refreshBuiltinTablesAtStart(const Settings& settings);

} // namespace taviro
