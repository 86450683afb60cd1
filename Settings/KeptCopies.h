#pragma once
#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

namespace kelvane {

// The copies the programs keep of a file before they replace or empty it are named
// "<prefix>YYYYmmdd-HHMMSS<suffix>", or with "-2", "-3"... before the suffix when the
// name was taken ("user.db.下载前-20260301-101500", "用户词库-导入前-20260301-101500-2.db").
// Removes from `folder` all but the newest `keep` of those named with `prefix` and
// `suffix` (newest by the time in the name, then by the time of their last change); a
// link, a folder or a file of another account is never removed, nor one of `spared`
// (compared by resolved path). Returns the paths removed.
std::vector<std::filesystem::path> pruneKeptCopies(const std::filesystem::path& folder, std::string_view prefix,
                                                   std::string_view suffix, std::size_t keep,
                                                   const std::vector<std::filesystem::path>& spared = {});

} // namespace kelvane
