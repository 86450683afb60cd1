#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace kelvane {

class ConfigManager;

// The settings changes that tell the running input method something beyond
// "configNeedsReload", each with its commands in the order the input method needs.
class InputMethodCommands {
public:
    // Replaces "spScheme.plist" in the per-user folder atomically by "KeyMaps/<name>.plist"
    // of the user folder, then saves "InputPlanName" and posts "needReloadPlan". A name
    // that could leave "KeyMaps", or a scheme file that cannot be read (bounded) or is
    // no layout, changes nothing and posts nothing. What stands unusable in the scheme
    // file's place (a folder, a FIFO, a link, a damaged file) is set aside first and the
    // window told. Returns whether the scheme file was put in place; `failure` (when
    // given) says in Chinese why not.
    static bool selectDoublePinyinScheme(ConfigManager& config, const std::string& name,
                                         const std::filesystem::path& perUserFolder,
                                         const std::filesystem::path& userFolder, std::string* failure = nullptr);
    // Double pinyin needs a layout in use: when "spScheme.plist" is missing or unusable
    // (set aside, window told), the layout named in "InputPlanName" is put in place from
    // "KeyMaps" of the user folder, else from `resourceFolder`, and "needReloadPlan"
    // posted; "InputPlanName" stays. Empty when a layout is in use, else the reason in
    // Chinese for the page.
    static std::string ensureDoublePinyinScheme(ConfigManager& config, const std::filesystem::path& perUserFolder,
                                                const std::filesystem::path& userFolder,
                                                const std::filesystem::path& resourceFolder);

    // Saves "VerticalCandidates", then posts "switchCandidatesPanel" with
    // "竖排候选栏" (vertical) or "横排候选栏".
    static void chooseCandidatePanel(ConfigManager& config, bool vertical);
    // Saves "FontSize", then posts "setFontSize" with it.
    static void chooseFontSize(ConfigManager& config, int64_t size);
    // Posts "setFontSize" with the current size, so that a new font is drawn.
    static void candidateFontChanged(const ConfigManager& config);

    // What a restore's writeFiles() did: whether it put the backup's files in place, and
    // whether it copied a double-pinyin scheme.
    struct RestoreWrite {
        bool committed = false;
        bool schemeCopied = false;
    };
    // Restoring a backup: "okToUse" false, "closeDatabase", writeFiles() (a scheme copied:
    // then "needReloadPlan"), the settings are loaded again (changes not saved yet are
    // given up when the files were put in place, and stay when not), "needsReloadDBLink",
    // "configNeedsReload", "okToUse" true, then "switchCandidatesPanel" and "setFontSize"
    // when the restored "config.plist" holds "VerticalCandidates" as a Boolean and
    // "FontSize" as an integer. The settings are loaded on the main queue (waiting for it when called off the main thread).
    static void restoreBackup(ConfigManager& config, const std::function<RestoreWrite()>& writeFiles);

    // A table file named "<name>.TXT" directly in `folder` is renamed to "<name>.txt"
    // (only the extension changes; an existing file is never overwritten). Returns the
    // name the file has afterwards. Names in subfolders are returned unchanged.
    static std::string normaliseTableFileName(const std::filesystem::path& folder, const std::string& relativeName);
};

} // namespace kelvane
