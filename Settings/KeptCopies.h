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
// `suffix`. Only regular files of this account with no other name are copies: a link,
// a folder, a file of another account or with another hard link is neither counted nor
// removed. `made`, the copy just made, is the newest and stays; its time of last change
// is put after every other copy's, so that the times order the copies as they were made
// also after the clock went back (nothing else changes a copy once made). The others
// are ordered by that time, then by the time in the name and its number. One of
// `spared` (compared by resolved path) is never removed. Returns the paths removed.
std::vector<std::filesystem::path> pruneKeptCopies(const std::filesystem::path& folder, std::string_view prefix,
                                                   std::string_view suffix, std::size_t keep,
                                                   const std::filesystem::path& made,
                                                   const std::vector<std::filesystem::path>& spared = {});

} // namespace kelvane
