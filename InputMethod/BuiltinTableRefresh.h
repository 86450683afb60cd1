#pragma once
// At the input method's start: a table in use (main or assist) whose built-in file of
// the same name differs from the copy in the user folder (an upgrade shipped a new one,
// or the user changed it) is looked at by the preferences application, started next to
// this program without a window ("Kelvane --refresh-tables"): it builds the table again
// when the copy was an untouched earlier one, and tells the user. Typing goes on with
// the table in use meanwhile.
#include <filesystem>

namespace taviro {

struct Settings;

// Whether a table in use differs from its built-in file in `kelvaneResources`.
bool tableInUseDiffersFromItsBuiltinFile(const Settings& settings, const std::filesystem::path& userFolder,
                                         const std::filesystem::path& kelvaneResources);

// Starts `kelvane --refresh-tables` when the tables in use call for it and the program
// is there; it runs on its own, its output joining this program's error output.
void refreshBuiltinTablesAtStart(const Settings& settings);

} // namespace taviro
