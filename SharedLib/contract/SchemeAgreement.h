#pragma once
// Whether the double-pinyin layout in use ("spScheme.plist") is the one "InputPlanName"
// names, and what to do when it is not: an earlier version could leave the two apart.
// Both programs decide alike; each carries out the decision itself.

#include "Platform/Foundation/Plist.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace contract {

// Built-in layouts that hold another published layout's keys, with that layout's name: a
// layout of their keys is named by another title first.
inline constexpr std::pair<std::string_view, std::string_view> kLayoutsWithKeysOfAnother[] = {
    {"小浪双拼", "小鹤双拼"}, {"大牛双拼", "小鹤双拼"}, {"星空键道", "小鹤双拼"},
    {"键道3", "小鹤双拼"},   {"键道6", "小鹤双拼"},   {"国标双拼", "自然码"},
};

bool hasKeysOfAnotherLayout(std::string_view title);

// A title that may be joined to a folder: not empty, not absolute, no "..".
bool isSafeLayoutTitle(std::string_view title);

// The titles of the layout files under `keyMaps` (subfolders too, "_rev" files left
// out), sorted.
std::vector<std::string> layoutTitles(const std::filesystem::path& keyMaps);

// The layout file at `path` when it is one.
std::optional<plat::PlistValue::Dictionary> layoutAt(const std::filesystem::path& path);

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
LayoutAgreement compareLayoutWithName(const plat::PlistValue::Dictionary& inUse, const std::string& name,
                                      const std::filesystem::path& userFolder,
                                      const std::filesystem::path& resourceFolder);

// A name under "KeyMaps" that no file has, to keep an unlisted layout under: "原用方案",
// "原用方案2" ...; empty when none is free.
std::string freeKeptLayoutName(const std::filesystem::path& keyMaps);

} // namespace contract
