#pragma once
// At the input method's start: a table in use (main or assist) that the shared rule
// (SharedLib/contract/TableSources.h) finds built from an earlier version's built-in
// file, or cannot judge from the record alone, is looked at by the preferences
// application, started next to this program without a window ("Kelvane
// --refresh-tables"): it builds the table again when it is stale, and tells the user.
// Typing goes on with the table in use meanwhile. Only small files are read here.
#include <filesystem>
#include <functional>

namespace taviro {

struct Settings;

// Whether a table in use needs the preferences application: stale, or not known to be
// up to date, by the shared rule.
bool tableInUseNeedsRefresh(const Settings& settings, const std::filesystem::path& perUserFolder,
                            const std::filesystem::path& userFolder, const std::filesystem::path& kelvaneResources);

// Whether the main code table in use is being replaced now: the shared rule finds it
// stale, or not known to be up to date, while a refresh is on its way (this program
// started one, or a program holds the refresh's lock or the table's build lock). Small
// files only, and only then.
bool mainTableInUseBeingRebuilt(const Settings& settings, const std::filesystem::path& perUserFolder,
                                const std::filesystem::path& userFolder,
                                const std::filesystem::path& kelvaneResources);
// The same for this user, with the settings in force at each call: the engine's probe.
std::function<bool()> mainTableReplacementProbe();

// Starts `kelvane --refresh-tables` when the tables in use call for it and the program
// is there; it runs on its own, its output joining this program's error output.
void refreshBuiltinTablesAtStart(const Settings& settings);

} // namespace taviro
