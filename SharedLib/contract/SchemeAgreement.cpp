/*
 * Decides whether the layout in use matches the layout its setting names. compareLayoutWithName
 * compares the parsed dictionary with the named file in the user's "KeyMaps", then with the
 * shipped one. Failing both, it scans the titles layoutTitles lists and reports the first whose
 * content is equal. layoutAt reads only files checkScheme accepts, and freeKeptLayoutName finds a
 * name to keep an unlisted layout under.
 */
#include "SharedLib/contract/SchemeAgreement.h"

#include "Platform/Foundation/DictionaryFile.h"
#include "Platform/Foundation/Paths.h"
#include "SharedLib/contract/SchemeFile.h"

#include <algorithm>
#include <system_error>

namespace contract {

bool hasKeysOfAnotherLayout(std::string_view title) {
    return std::any_of(std::begin(kLayoutsWithKeysOfAnother), std::end(kLayoutsWithKeysOfAnother),
                       [title](const auto& pair) { return pair.first == title; });
}

bool isSafeLayoutTitle(std::string_view title) {
    // The extra ".." test refuses any title holding two dots in a row, even inside a name such as
    // "a..b".
    return plat::Paths::isSafeRelativeName(title) && title.find("..") == std::string_view::npos;
}

std::vector<std::string> layoutTitles(const std::filesystem::path& keyMaps) {
    constexpr std::string_view ext = ".plist";
    std::vector<std::string> titles;
    std::error_code ec;
    // Any error, from opening the folder or from stepping, ends the walk; a missing folder gives
    // an empty list.
    for (std::filesystem::recursive_directory_iterator it(keyMaps, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        const std::string relative = it->path().lexically_relative(keyMaps).generic_string();
        if (relative.size() <= ext.size() || !relative.ends_with(ext)) continue;
        if (relative.find("_rev") != std::string::npos) continue;
        std::string title = relative.substr(0, relative.size() - ext.size());
        if (isSafeLayoutTitle(title)) titles.push_back(std::move(title));
    }
    std::sort(titles.begin(), titles.end());
    return titles;
}

std::optional<plat::PlistValue::Dictionary> layoutAt(const std::filesystem::path& path) {
    auto read = plat::readCheckedDictionaryFile(path, plat::kMaxDictionaryFileSize, checkScheme);
    if (!read.ok()) return std::nullopt;
    return std::move(read.dictionary);
}

LayoutAgreement compareLayoutWithName(const plat::PlistValue::Dictionary& inUse, const std::string& name,
                                      const std::filesystem::path& userFolder,
                                      const std::filesystem::path& resourceFolder) {
    using Kind = LayoutAgreement::Kind;
    const std::string file = name + ".plist";
    if (name.empty() || !isSafeLayoutTitle(file)) return {Kind::unknown, {}, {}};
    const std::filesystem::path keyMaps = userFolder / "KeyMaps";
    std::optional<std::filesystem::path> named;
    // The user's copy is read first. Either file equal to the one in use settles it, while `named`
    // keeps the first readable one.
    for (const std::filesystem::path& source : {keyMaps / file, resourceFolder / file}) {
        const auto layout = layoutAt(source);
        if (layout && *layout == inUse) return {Kind::agree, {}, {}};
        if (layout && !named) named = source;
    }
    if (!named) return {Kind::unknown, {}, {}};
    auto others = layoutTitles(keyMaps);
    // Stable, so the sorted order holds within each group. Titles in kLayoutsWithKeysOfAnother go
    // last, so a layout whose keys they share is reported under its own title.
    std::stable_partition(others.begin(), others.end(),
                          [](const std::string& t) { return !hasKeysOfAnotherLayout(t); });
    for (const auto& other : others) {
        if (other == name) continue;
        const auto layout = layoutAt(keyMaps / (other + ".plist"));
        if (layout && *layout == inUse) return {Kind::otherListed, other, {}};
    }
    return {Kind::unlisted, {}, *named};
}

std::string freeKeptLayoutName(const std::filesystem::path& keyMaps) {
    // Tries "原用方案", then "原用方案2" up to "原用方案99"; symlink_status makes a dangling link count as
    // taken.
    for (int n = 1; n < 100; ++n) {
        const std::string candidate = n == 1 ? "原用方案" : "原用方案" + std::to_string(n);
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(keyMaps / (candidate + ".plist"), ec)))
            return candidate;
    }
    return {};
}

} // namespace contract
