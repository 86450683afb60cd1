#pragma once
#include <filesystem>
#include <string>

namespace kelvane {

class ConfigManager;

// The three resets of the input method's files, carried out here whether or not the input
// method runs: each file is replaced whole by a rename (never left half-written), with the
// commands the imports post around it, so that a running input method lets go of the old
// file and opens the new one, and one that starts later finds it. Each returns empty when
// the reset was done, else the sentence that tells the user it was not (the file is then
// as it was).
class ResetFiles {
public:
    // user.db in `perUserFolder` becomes an empty dictionary ("closeDatabase", "okToUse"
    // false ... "needsReloadDBLink", "okToUse" true around the rename).
    static std::string clearUserDictionary(const std::filesystem::path& perUserFolder);
    // custom.db in `perUserFolder` becomes a checked copy of `bundled`, the input method's
    // own phrases ("okToUse" false, "closeDatabase" ... "needsReloadDBLink", "okToUse" true).
    static std::string restoreCustomPhrases(const std::filesystem::path& perUserFolder,
                                            const std::filesystem::path& bundled);
    // The same with the input method's resource "custom.db".
    static std::string restoreCustomPhrases(const std::filesystem::path& perUserFolder);
    // "BootButtons/BootButtons.plist" in `userFolder` becomes the built-in table and the
    // settings name it (saved, "configNeedsReload"); the input method reads the table at
    // each use.
    static std::string restoreBootButtons(ConfigManager& config, const std::filesystem::path& userFolder);
};

} // namespace kelvane
