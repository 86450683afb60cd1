#pragma once
#include "Platform/Foundation/DictionaryFile.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plat {

// Settings changes that a program could not write when it ended (the lock held by
// another program past the last wait, a file that could not be used) are kept in
// ".pending-settings.plist" in the per-user folder, a private file written
// atomically under a lock of its own (".pending-settings.plist.lock"), so that two
// programs ending at once each add theirs. The next start of either program writes
// them; a key that either program saved another value for since is not written
// (its save marks it) and the user is told once. A kept key stays in the file until
// it is written, given up or kept again. Only the settings files ("config.plist",
// "silence.plist", "PunctuationMapping.plist") are kept; any other name read from
// the file is ignored.

inline constexpr const char* kPendingSettingsName = ".pending-settings.plist";

using KeyChanges = std::map<std::string, std::optional<PlistValue>>;

// Keeps the changes of `files` (their `changed` and `whenMissing`) on top of what an
// earlier end kept. False, with `error` set, when they could not be kept.
bool keepPendingSettings(const std::filesystem::path& folder, const std::vector<UnwrittenFile>& files,
                         std::string* error = nullptr);

// A program saved `changed` to the settings file `name`: a kept key it wrote with the
// same value is done; one it wrote with another value is the user's later choice,
// so the kept one is not written. Cheap when nothing is kept.
void noteSettingsWritten(const std::filesystem::path& folder, const std::string& name, const KeyChanges& changed);

// A kept key as the user knows it: a config.plist key by the window's label, a list
// entry as "静默应用列表（<key>）" or "标点映射（<key>）".
std::string pendingSettingLabel(const std::string& file, const std::string& key);

struct PendingSettingsOutcome {
    // "config.plist: S2T, ..." for each file written.
    std::vector<std::string> written;
    // The keys given up, by file.
    std::vector<std::pair<std::string, std::vector<std::string>>> lost;
    // Could not be written now (the lock held): still kept, and to be used by the
    // caller as the user's latest choice and written by its own save.
    std::map<std::string, KeyChanges> later;
    bool keptForLater = false;
    // Settings files found unusable and moved aside before the kept changes were
    // written over their place.
    std::vector<std::pair<std::filesystem::path, SetAsideFile>> setAside;
    // For the user, in Chinese; empty when there is nothing to say.
    std::string title, text;
};

// At start, before the settings are loaded: writes what an earlier end kept, waiting
// up to `lockWait` in all for the settings lock. Of two programs starting at once,
// each key is written and told by one. Logs what it writes and gives up.
PendingSettingsOutcome finishPendingSettings(const std::filesystem::path& folder,
                                             std::chrono::milliseconds lockWait = std::chrono::milliseconds(1000));

} // namespace plat
