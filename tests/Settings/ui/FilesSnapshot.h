#pragma once
// What the view tests compare before and after an action: every file below some folders.
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/TemporaryFiles.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kelvane::test {

// Every file below the folders with its content ("/" for a folder); the programs' lock
// files and temporaries (a checked copy waiting for an answer) left out.
inline std::map<std::string, std::string> filesIn(const std::vector<std::filesystem::path>& roots) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    for (const auto& root : roots) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.ends_with(".lock") || name == ".lock" || plat::parseTemporaryName(name)) continue;
            out[it->path().string()] = it->is_regular_file(ec) ? plat::readWholeFile(it->path()).value_or("?") : "/";
        }
    }
    return out;
}

// The paths whose content differs between two snapshots, or that only one has.
inline std::vector<std::string> changed(const std::map<std::string, std::string>& before,
                                        const std::map<std::string, std::string>& after) {
    std::vector<std::string> out;
    for (const auto& [path, bytes] : before)
        if (const auto it = after.find(path); it == after.end() || it->second != bytes) out.push_back(path);
    for (const auto& [path, bytes] : after)
        if (!before.contains(path)) out.push_back(path);
    return out;
}

} // namespace kelvane::test
