/*
 * Presents the silent-application list held in ConfigManager's silenceDict as table rows. data_
 * caches the dictionary's keys in map order and is rebuilt by reload() after every change, so row
 * numbers hold only until the next edit. Cell values are read back from the dictionary by key.
 * Entries left over from another desktop are dropped once, on construction.
 */
#include "Settings/Pages/SilenceManager.h"

#include "Settings/ConfigManager.h"
#include "SharedLib/contract/ApplicationName.h"

namespace kelvane {

namespace {

// The entries a list started on another desktop came with: applications of that desktop,
// which match nothing here. A profile brought over from it still holds them.
constexpr std::pair<const char*, const char*> kOtherDesktopEntries[] = {
    {"com.apple.dt.Xcode", "Xcode"}, {"com.apple.spotlight", "Spotlight"}, {"com.apple.dock.ecti", "Launchpad"}};

} // namespace

SilenceManager::SilenceManager(ConfigManager& config) : config_(config) {
    // Dropped as they came, unchanged; an entry the user edited stays.
    for (const auto& [identifier, name] : kOtherDesktopEntries)
        if (const auto it = config_.silenceDict.find(identifier); it != config_.silenceDict.end() && it->second == name)
            config_.removeSilenceApp(identifier);
    reload();
}

void SilenceManager::reload() {
    data_.clear();
    for (const auto& [identifier, name] : config_.silenceDict) data_.push_back(identifier); // map: sorted by bytes
}

std::string SilenceManager::objectValue(const std::string& column, size_t row) const {
    // A row past the end, or an unknown column, yields an empty string.
    if (row >= data_.size()) return {};
    if (column == "id") return data_[row];
    if (column == "name") {
        auto it = config_.silenceDict.find(data_[row]);
        return it == config_.silenceDict.end() ? std::string() : it->second;
    }
    return {};
}

void SilenceManager::addApplications(const std::vector<DesktopApplication>& apps) {
    for (const auto& app : apps) {
        // An application with no names falls back to its program. One with neither, or with no
        // display name, is skipped.
        const auto names = app.names.empty() && !app.program.empty() ? std::vector<std::string>{app.program} : app.names;
        if (!names.empty() && !app.name.empty()) config_.addSilenceApp(contract::silencePattern(names), app.name);
    }
    reload();
}

std::string SilenceManager::pickerLabel(const DesktopApplication& app) {
    std::string names;
    // Empty names are skipped, and if none remain the identifier is shown instead; name "Foo" with
    // names {"foo","bar"} gives "Foo  (foo, bar)".
    for (const auto& n : app.names.empty() ? std::vector<std::string>{app.program} : app.names)
        if (!n.empty()) names += (names.empty() ? "" : ", ") + n;
    return app.name + "  (" + (names.empty() ? app.identifier : names) + ")";
}

void SilenceManager::deleteRows(const std::set<size_t>& rows) {
    // Keys are read from data_ as it was before any removal, so later row numbers do not shift;
    // reload runs once at the end.
    for (size_t row : rows)
        if (row < data_.size()) config_.removeSilenceApp(data_[row]);
    reload();
}

bool SilenceManager::endEditing(long row, int column, const std::string& text) {
    if (row < 0 || static_cast<size_t>(row) >= data_.size()) return false;
    const std::string old = data_[static_cast<size_t>(row)];
    bool changed = false;
    // Column 1 edits the name, which is written under the unchanged key.
    if (column == 1) {
        config_.addSilenceApp(old, text);
        changed = true;
    } else if (column == 0 && !text.empty()) {
        const std::string name = config_.silenceDict.count(old) ? config_.silenceDict.at(old) : std::string();
        config_.removeSilenceApp(old);
        config_.addSilenceApp(text, name);
        changed = true;
    }
    reload();
    return changed;
}

} // namespace kelvane
