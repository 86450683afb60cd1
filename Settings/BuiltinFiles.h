#pragma once
// The built-in double-pinyin schemes, assist tables and code tables that the
// preferences application ships, and their installation into the user folder.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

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
        std::vector<std::filesystem::path> failed;   // left as they were
        std::size_t unchanged = 0;                   // the shipped file already
    };

    // The record of what was installed, in the user folder: for each installed
    // path, a fingerprint of the file as it was shipped.
    static constexpr const char* kRecordName = ".builtin-files.plist";

    // Installs the page's lists from `resources` into `userFolder`: a missing file is
    // installed; a file that is still what an earlier install put there is brought up
    // to the shipped one atomically; a file the user changed (or one no install
    // recorded) stays in use. Missing folders are created; a name missing from the
    // resources is skipped.
    static Report install(Page page, const std::filesystem::path& resources,
                          const std::filesystem::path& userFolder);
    // The same with the application's resource folder and the user's folder.
    static Report install(Page page);

    // A title that may be joined to a folder: refused when empty, absolute or
    // holding "..".
    static bool isSafeTitle(std::string_view title);
};

} // namespace kelvane
