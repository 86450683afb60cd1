#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kelvane {

// Asks `open` (the desktop's launcher) to show `folder`. When it reports that nothing
// opened it, returns the message that tells the user where the folder is; none when it
// opened.
std::optional<std::string> openFolder(const std::filesystem::path& folder,
                                      const std::function<bool(const std::filesystem::path&)>& open);

} // namespace kelvane
