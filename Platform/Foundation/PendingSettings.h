#pragma once
#include "Platform/Foundation/DictionaryFile.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace plat {

// Settings changes that a program could not write when it ended (the lock held by
// another program past the last wait, a file that could not be used) are kept in
// ".pending-settings.plist" in the per-user folder, a private file written
// atomically. The next start of either program writes them, key by key, where the
// file still holds what it held when they were kept (or already holds the change);
// a key that was changed since is given up and the user told once. Only the
// settings files ("config.plist", "silence.plist", "PunctuationMapping.plist") are
// kept; any other name read from the file is ignored.

inline constexpr const char* kPendingSettingsName = ".pending-settings.plist";

// Keeps the changes of `files` (their `changed` and `whenMissing`) beside what the
// files hold now, on top of what an earlier end kept. False, with `error` set, when
// they could not be kept.
bool keepPendingSettings(const std::filesystem::path& folder, const std::vector<UnwrittenFile>& files,
                         std::string* error = nullptr);

struct PendingSettingsOutcome {
    // "config.plist: S2T, ..." for each file written.
    std::vector<std::string> written;
    // "config.plist（S2T、...）" for each file with keys given up.
    std::vector<std::string> lost;
    // Kept again for a later start: the lock could not be had now.
    bool keptForLater = false;
    // For the user, in Chinese; empty when there is nothing to say.
    std::string title, text;
};

// At start, before the settings are loaded: writes what an earlier end kept, waiting
// up to `lockWait` for each file's lock. Only one of two programs starting at once
// does so. Logs what it writes and gives up.
PendingSettingsOutcome finishPendingSettings(const std::filesystem::path& folder,
                                             std::chrono::milliseconds lockWait = std::chrono::milliseconds(1000));

} // namespace plat
