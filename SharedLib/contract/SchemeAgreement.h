#pragma once
// Whether the double-pinyin layout in use ("spScheme.plist") is the one "InputPlanName"
// names, and what to do when it is not: an earlier version could leave the two apart.
// Both programs decide alike; each carries out the decision itself.

#include "Platform/Foundation/DictionaryFile.h"
#include "Platform/Foundation/Paths.h"
#include "SharedLib/contract/SchemeFile.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace contract {

// Built-in layouts that hold another published layout's keys, with that layout's name: a
// layout of their keys is named by another title first.
inline constexpr std::pair<std::string_view, std::string_view> kLayoutsWithKeysOfAnother[] = {
    {"小浪双拼", "小鹤双拼"}, {"大牛双拼", "小鹤双拼"}, {"星空键道", "小鹤双拼"},
    {"键道3", "小鹤双拼"},   {"键道6", "小鹤双拼"},   {"国标双拼", "自然码"},
};

inline bool hasKeysOfAnotherLayout(std::string_view title) {
    return std::any_of(std::begin(kLayoutsWithKeysOfAnother), std::end(kLayoutsWithKeysOfAnother),
                       [title](const auto& pair) { return pair.first == title; });
}

// A title that may be joined to a folder: not empty, not absolute, no "..".
inline bool isSafeLayoutTitle(std::string_view title) {
    return plat::Paths::isSafeRelativeName(title) && title.find("..") == std::string_view::npos;
}

// The titles of the layout files under `keyMaps` (subfolders too, "_rev" files left
// out), sorted.
inline std::vector<std::string> layoutTitles(const std::filesystem::path& keyMaps) {
    constexpr std::string_view ext = ".plist";
    std::vector<std::string> titles;
    std::error_code ec;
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

// The layout file at `path` when it is one.
inline std::optional<plat::PlistValue::Dictionary> layoutAt(const std::filesystem::path& path) {
    auto read = plat::readCheckedDictionaryFile(path, plat::kMaxDictionaryFileSize, checkScheme);
    if (!read.ok()) return std::nullopt;
    return std::move(read.dictionary);
}

struct LayoutAgreement {
    enum class Kind {
        agree,       // the file in use is the named layout (the user's copy or the shipped one)
        unknown,     // nothing to compare with: what types stays
        otherListed, // the file in use is the listed layout `other`: the settings should name it
        unlisted,    // no listed layout: keep the file in use aside and put `named` in place
    };
    Kind kind = Kind::agree;
    std::string other;
    std::filesystem::path named;
};

// Compares the layout in use with the layout `name` names in "KeyMaps" of `userFolder`,
// else in `resourceFolder`. A layout is named before another with the same keys.
inline LayoutAgreement compareLayoutWithName(const plat::PlistValue::Dictionary& inUse, const std::string& name,
                                             const std::filesystem::path& userFolder,
                                             const std::filesystem::path& resourceFolder) {
    using Kind = LayoutAgreement::Kind;
    const std::string file = name + ".plist";
    if (name.empty() || !isSafeLayoutTitle(file)) return {Kind::unknown, {}, {}};
    const std::filesystem::path keyMaps = userFolder / "KeyMaps";
    std::optional<std::filesystem::path> named;
    for (const std::filesystem::path& source : {keyMaps / file, resourceFolder / file}) {
        const auto layout = layoutAt(source);
        if (layout && *layout == inUse) return {Kind::agree, {}, {}};
        if (layout && !named) named = source;
    }
    if (!named) return {Kind::unknown, {}, {}};
    auto others = layoutTitles(keyMaps);
    std::stable_partition(others.begin(), others.end(),
                          [](const std::string& t) { return !hasKeysOfAnotherLayout(t); });
    for (const auto& other : others) {
        if (other == name) continue;
        const auto layout = layoutAt(keyMaps / (other + ".plist"));
        if (layout && *layout == inUse) return {Kind::otherListed, other, {}};
    }
    return {Kind::unlisted, {}, *named};
}

// A name under "KeyMaps" that no file has, to keep an unlisted layout under: "原用方案",
// "原用方案2" ...; empty when none is free.
inline std::string freeKeptLayoutName(const std::filesystem::path& keyMaps) {
    for (int n = 1; n < 100; ++n) {
        const std::string candidate = n == 1 ? "原用方案" : "原用方案" + std::to_string(n);
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(keyMaps / (candidate + ".plist"), ec)))
            return candidate;
    }
    return {};
}

} // namespace contract
