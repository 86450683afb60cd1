/*
 * Drives the guide-button editor page. It lists the table files under the user folder's
 * BootButtons folder and reads which table the settings file names. It then loads that table, or
 * the built-in one, into an in-memory map and writes the whole map back after each cell edit.
 * viewDidLoad must run first, because it creates the folder, fills the list and does the first
 * load. configName_ is shared by tablePath, reloadBootButtons and saveBootButtons, so it decides
 * which file every read and write touches.
 */
#include "Settings/Editors/BootButtonsController.h"

#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Plist.h"
#include "Settings/ConfigManager.h"

#include <algorithm>
#include <system_error>

namespace kelvane {

namespace fs = std::filesystem;

BootButtonsController::BootButtonsController(ConfigManager& config, fs::path userFolder)
    : config_(config), userFolder_(std::move(userFolder)) {}

BootButtonsController::BootButtonsController(ConfigManager& config)
    : BootButtonsController(config, plat::Paths::userFolder()) {}

// configName_ may hold folders, such as "work/mine.plist", because listed names are taken relative
// to the tables folder.
fs::path BootButtonsController::tablePath() const { return bootButtonsFolder(userFolder_) / configName_; }

void BootButtonsController::viewDidLoad() {
    std::error_code ec;
    // Errors are ignored here: a folder that cannot be made just lists nothing, and a later write
    // reports its own error.
    fs::create_directories(bootButtonsFolder(userFolder_), ec);
    listTables();
    reloadBootButtons();
}

void BootButtonsController::listTables() {
    const fs::path folder = bootButtonsFolder(userFolder_);
    std::vector<std::string> found;
    std::error_code ec;
    // The walk stops at the first iteration error and skips folders it may not enter; it descends
    // into subfolders, so names can contain '/'.
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        const std::string name = it->path().lexically_relative(folder).generic_string();
        // The length test drops a file named only ".plist"; names isSafeBootButtonName rejects are
        // also left out.
        if (name.size() > 6 && name.ends_with(".plist") && isSafeBootButtonName(name)) found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    // The built-in name always comes first, whether or not such a file exists; a user file of that
    // name appears again in the sorted part.
    configFileList_.assign(1, std::string(kDefaultBootButtonsName));
    configFileList_.insert(configFileList_.end(), found.begin(), found.end());
    // A title added again moves to where it was listed last.
    configTitles_.clear();
    // For example, the list [BootButtons.plist, A.plist, BootButtons.plist] gives the titles
    // [A.plist, BootButtons.plist].
    for (const auto& name : configFileList_) {
        std::erase(configTitles_, name);
        configTitles_.push_back(name);
    }
}

void BootButtonsController::reloadBootButtons() {
    // When the settings file cannot be read as a dictionary, the list is disabled, so changeList
    // ignores choices; configName_ then keeps its earlier value.
    const auto root = plat::readPlistFile(config_.configPath, plat::PlistValue::Type::Dictionary);
    configListEnabled_ = root.has_value();
    if (root) {
        const auto& dict = *root->asDictionary();
        const auto it = dict.find("BootButtonName");
        const std::string* name = it == dict.end() ? nullptr : it->second.stringPtr();
        if (name && isSafeBootButtonName(*name)) {
            configName_ = *name;
            config_.bootButtonName = *name;
            const auto title = std::find(configTitles_.begin(), configTitles_.end(), *name);
            // selectedTitle_ changes only when the name is listed; otherwise it keeps its earlier
            // index.
            if (title != configTitles_.end()) selectedTitle_ = static_cast<int>(title - configTitles_.begin());
        } else if (name) {
            plat::log("Kelvane: ignoring the unsafe guide-button table name \"" + *name + "\"");
        }
    }
    // This is reset on every load, so an earlier failed read does not block saving a table that
    // now reads.
    unreadableFile_ = false;
    if (auto table = readBootButtonTable(tablePath())) {
        shortCutInputDic_ = std::move(*table);
    } else {
        std::error_code ec;
        // The page then shows the built-in table. If something exists at the path (a dangling link
        // counts) but did not read, saves are refused so it is not overwritten with that fallback.
        // A missing file stays writable, and the first save creates it.
        unreadableFile_ = fs::exists(fs::symlink_status(tablePath(), ec));
        shortCutInputDic_ = defaultBootButtons();
    }
}

bool BootButtonsController::saveBootButtons() {
    lastError_.clear();
    if (unreadableFile_) {
        lastError_ = "“" + configName_ + "”不是可读的引导符号表，未覆盖。";
        plat::log("Kelvane: not overwriting unreadable " + tablePath().string());
        return false;
    }
    std::string error;
    // The table is written beneath the user folder, so no link below that folder is followed; the
    // writer's error text is kept in lastError_ for the page.
    if (writeBootButtonTable(userFolder_, fs::path("BootButtons") / configName_, shortCutInputDic_, &error)) return true;
    lastError_ = "无法写入“" + configName_ + "”：" + error;
    plat::log("Kelvane: could not write " + tablePath().string() + ": " + error);
    return false;
}

std::string BootButtonsController::cellText(int row, int column) const {
    // Rows out of range give empty text; any column other than content shows the row's key instead
    // of its value.
    if (row < 0 || row >= numberOfRows()) return {};
    const std::string& key = bootButtonRowKeys()[static_cast<size_t>(row)];
    if (column != content) return key;
    const auto it = shortCutInputDic_.find(key);
    return it == shortCutInputDic_.end() ? std::string() : it->second;
}

void BootButtonsController::changeList(const std::optional<std::string>& title) {
    // Nothing happens without a title, while the settings file is unreadable, or for an unsafe
    // name. Otherwise the choice is saved first, so that reloadBootButtons reads the new name back
    // from the settings file.
    if (!title || !configListEnabled_ || !isSafeBootButtonName(*title)) return;
    config_.bootButtonName = *title;
    config_.save();
    reloadBootButtons();
}

bool BootButtonsController::commitEdit(std::optional<int> row, int column, const std::string& text) {
    // Edits outside the rows or the content column count as accepted and save nothing. An empty
    // text is stored as an empty value rather than removed. A false save leaves the edit in memory
    // only.
    if (!row || *row < 0 || *row >= numberOfRows() || column != content) return true;
    shortCutInputDic_[bootButtonRowKeys()[static_cast<size_t>(*row)]] = text;
    return saveBootButtons();
}

} // namespace kelvane
