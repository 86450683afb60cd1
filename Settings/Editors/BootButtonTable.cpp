/*
 * Loads, lists and stores guide-button tables. The built-in table comes from the application's
 * resources, and user tables are read as property-list dictionaries that keep only string values.
 * Writes go through the platform's plist writer, always beneath a root folder. The row-key list is
 * built once and shared by every caller.
 */
#include "Settings/Editors/BootButtonTable.h"

#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Plist.h"
#include "Settings/BuiltinFiles.h"

#include <system_error>

namespace kelvane {

BootButtonTable defaultBootButtons() {
    const auto path = plat::Paths::resourcePath(plat::Bundle::Kelvane, kDefaultBootButtonsName);
    std::optional<BootButtonTable> table;
    // A missing resource path and an unreadable file both leave `table` empty, so both reach the
    // same logged, empty result.
    if (path) table = plat::readStringMapFile(*path);
    if (!table) {
        plat::log("Kelvane: the built-in guide-button table \"" + std::string(kDefaultBootButtonsName) +
                  "\" is missing from " + plat::Paths::resourceFolder(plat::Bundle::Kelvane).string());
        return {};
    }
    return *table;
}

const std::vector<std::string>& bootButtonRowKeys() {
    // Built on the first call and returned by reference afterwards. Each letter adds its plain
    // key, then its ⇣ key, so 26 letters give 52 entries: index 0 is "a", 1 is "a⇣", 2 is "b".
    static const std::vector<std::string> kKeys = [] {
        std::vector<std::string> keys;
        for (char c = 'a'; c <= 'z'; ++c) {
            keys.emplace_back(1, c);
            keys.push_back(std::string(1, c) + "⇣");
        }
        return keys;
    }();
    return kKeys;
}

std::filesystem::path bootButtonsFolder(const std::filesystem::path& userFolder) { return userFolder / "BootButtons"; }

bool isSafeBootButtonName(std::string_view name) { return BuiltinFiles::isSafeTitle(name); }

std::optional<BootButtonTable> readBootButtonTable(const std::filesystem::path& path) {
    const auto root = plat::readPlistFile(path, plat::PlistValue::Type::Dictionary);
    if (!root) return std::nullopt;
    BootButtonTable table;
    // Values that are not strings are dropped. asDictionary is used unchecked because
    // readPlistFile was asked for a Dictionary root.
    for (const auto& [key, value] : *root->asDictionary())
        if (const std::string* text = value.stringPtr()) table.emplace(key, *text);
    return table;
}

bool writeBootButtonTable(const std::filesystem::path& path, const BootButtonTable& table, std::string* error) {
    // The parent folder becomes the root and only the file name is written beneath it, so the rule
    // against following links covers just the file itself.
    return writeBootButtonTable(path.parent_path(), path.filename(), table, error);
}

bool writeBootButtonTable(const std::filesystem::path& root, const std::filesystem::path& relative,
                          const BootButtonTable& table, std::string* error) {
    return plat::writePlistFileBeneath(root, relative, plat::stringMapToPlist(table), error);
}

} // namespace kelvane
