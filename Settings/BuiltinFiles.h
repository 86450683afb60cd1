#pragma once
// The built-in double-pinyin schemes, assist tables and code tables that the
// preferences application ships, and their installation into the user folder.
#include "SharedLib/contract/TableSources.h"

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

class ConfigManager;

class BuiltinFiles {
public:
    // Installed into "KeyMaps/".
    static const std::array<std::string_view, 12> splist;
    // Installed into "AssistCodes/".
    static const std::array<std::string_view, 6> fplist;
    // Installed into the user folder itself.
    static const std::array<std::string_view, 11> ctlist;

    // The pages that install built-in files, each with its share of the lists.
    enum class Page { Mix, ShuangPin, CodeTable };

    struct Report {
        std::vector<std::filesystem::path> copied;   // installed, or brought up to the shipped file
        std::vector<std::filesystem::path> kept;     // changed by the user since it was shipped: left in use
        std::vector<std::filesystem::path> newlyKept; // of those, the ones the user was not told of yet
        std::vector<std::filesystem::path> failed;   // left as they were
        std::size_t unchanged = 0;                   // the shipped file already
    };

    // The record of what was installed, in the user folder: for each installed
    // path, a fingerprint of the file as it was shipped (FileFingerprint.h), and
    // which kept files the user was told of.
    static constexpr const char* kRecordName = ".builtin-files.plist";
    static_assert(std::string_view(kRecordName) == contract::tables::kInstalledRecordName);

    // Says a sentence to the user, in Chinese, over the window.
    using Tell = std::function<void(const std::string&)>;
    // Told over the settings window.
    static Tell tellOver(ConfigManager& config);

    // Installs the page's lists from `resources` into `userFolder`: a missing file is
    // installed; a file that is still what an earlier install put there, or that some
    // earlier version shipped (the list kept with the program), is brought up to the
    // shipped one atomically; a file the user changed stays in use, and `tell` says
    // once which files and how to take the shipped ones. Missing folders are created;
    // a name missing from the resources is skipped. The record is read bounded; one
    // that cannot be used is set aside and told.
    static Report install(Page page, const std::filesystem::path& resources,
                          const std::filesystem::path& userFolder, const Tell& tell = {});
    // The same with the application's resource folder and the user's folder.
    static Report install(Page page, const Tell& tell = {});

    // The fingerprints of the built-in files earlier versions shipped, by file name,
    // from the list in `resources`.
    using History = contract::tables::History;
    static History readHistory(const std::filesystem::path& resources);

    // The fingerprints (FileFingerprint.h) a copy of the built-in file `name` in `sub` of
    // the user folder had as some version shipped it: the earlier versions' and the one
    // the record says was installed there. The record is read bounded and never set aside.
    static std::set<std::string> shippedPrints(const std::filesystem::path& resources,
                                               const std::filesystem::path& userFolder,
                                               const std::filesystem::path& sub, std::string_view name);

    // A title that may be joined to a folder: refused when empty, absolute or
    // holding "..".
    static bool isSafeTitle(std::string_view title);
};

} // namespace kelvane
