/*
 * Runs the settings window's controller: it keeps the selected tab, the window frame and the
 * content size, and it resizes the window for each tab from the settings in a shared
 * ConfigManager. windowDidLoad attaches a view and registers notice listeners that capture the
 * controller, and windowWillClose detaches the view and clears those listeners. Pending notices
 * from the config, the code-table file and the import marker are shown only while a view is
 * attached. URLSchemeProcessor passes URL commands to whichever controller was last set as the key
 * window, and the touch bar buttons are built from the same tab table.
 */
#include "Settings/App/SettingsController.h"
#include "Settings/ImportMarker.h"

#include "Settings/ConfigManager.h"
#include "Settings/DatabaseFile.h"

namespace kelvane {

// Linear search of kSettingsTabs; the position found is the index used by every tab selection
// method below.
std::optional<int> settingsTabIndex(std::string_view identifier) {
    for (size_t i = 0; i < kSettingsTabs.size(); ++i)
        if (kSettingsTabs[i].identifier == identifier) return static_cast<int>(i);
    return std::nullopt;
}

SettingsController::SettingsController(ConfigManager& config) : config_(config) {}

// Order matters: with quanPin off and the database disabled, the result is 253 before the
// code-table check runs. With quanPin on and the database disabled, the first two checks fail and
// the result is 172.
double SettingsController::codeTableTabHeight(const ConfigManager& config) {
    if (!config.quanPin && config.disableDatabase) return 253;
    if (config.codeTableName != kNoMainCodeTable && !config.disableDatabase) return 440;
    return config.quanPin ? 172 : 253;
}

// Unknown identifiers give nullopt, and resizeWindowForTab then leaves the window size as it is.
std::optional<Size> SettingsController::contentSizeForTab(std::string_view identifier) const {
    if (identifier == "general") return Size{550, 478};
    if (identifier == "codetable") return Size{530, codeTableTabHeight(config_)};
    if (identifier == "advance") return Size{500, 390};
    if (identifier == "qvcloud") return Size{600, 390};
    if (identifier == "backups") return Size{450, 300};
    return std::nullopt;
}

void SettingsController::windowDidLoad(SettingsWindowView* view) {
    view_ = view;
    // Both listeners capture this, so windowWillClose must clear them before the controller goes
    // away.
    config_.setNoticeListener([this] { showSettingsNotices(); });
    DatabaseFile::setSetAsideListener([this] { showSettingsNotices(); });
    // Starts at the size of the general tab, whatever tab is selected.
    resizeTo(Size{550, 478});
    plat::TouchBarHost::shared().setWindowTouchBar(kWindowIdentifier, makeTouchBar());
    showSettingsNotices();
}

plat::TouchBar SettingsController::makeTouchBar() {
    plat::TouchBar bar{kWindowIdentifier, {}};
    for (const auto& id : touchBarItemIdentifiers())
        bar.items.push_back(plat::TouchBarItem{id, plat::TouchBarItem::Kind::button, touchBarTitle(id)});
    return bar;
}

void SettingsController::windowWillClose() {
    view_ = nullptr;
    config_.setNoticeListener(nullptr);
    DatabaseFile::setSetAsideListener(nullptr);
}

void SettingsController::refreshSettings() {
    config_.loadConfig();
    showSettingsNotices();
}

void SettingsController::showSettingsNotices() {
    // With no view, none of the take calls run, so whatever they hold is left for a later call.
    if (!view_) return;
    if (const std::string message = config_.takeSetAsideMessage(); !message.empty()) view_->showNotice(message);
    if (const std::string message = config_.takeSaveFailureMessage(); !message.empty()) view_->showNotice(message);
    if (const std::string message = DatabaseFile::takeSetAsideMessage(); !message.empty())
        view_->showNotice("词库文件已移开：" + message);
    if (const std::string message = ImportMarker::takeUnfinishedMessage(); !message.empty())
        view_->showNotice(message);
}

void SettingsController::selectTabViewItemAtIndex(int index) {
    if (index < 0 || index >= static_cast<int>(kSettingsTabs.size())) return;
    selected_ = index;
    if (view_) view_->showTab(index);
    resizeWindowForTab(index);
}

// Unlike selectTabViewItemAtIndex, this does not call showTab, because the view has already
// switched.
void SettingsController::didSelectTabViewItem(int index) {
    if (index < 0 || index >= static_cast<int>(kSettingsTabs.size())) return;
    selected_ = index;
    resizeWindowForTab(index);
}

void SettingsController::resizeWindowForTab(int index) {
    if (!view_ || index < 0 || index >= static_cast<int>(kSettingsTabs.size())) return;
    if (auto size = contentSizeForTab(kSettingsTabs[static_cast<size_t>(index)].identifier)) resizeTo(*size);
}

void SettingsController::resizeContent(Size content) {
    if (view_) resizeTo(content);
}

// Keeps the window's top edge fixed. For example, with y 100 and height 400, a new height of 300
// moves y to 200, so the top stays at 500.
void SettingsController::resizeTo(Size content) {
    const double height = content.height + kTitleBarHeight;
    frame_ = Rect{frame_.x, frame_.y + frame_.height - height, content.width, height};
    content_ = content;
    if (view_) view_->setContentSize(content);
}

// Switches to the system tab before checking the route, so an unknown route still changes the tab
// and returns false.
bool SettingsController::openSubPage(std::string_view route) {
    if (!view_) return false;
    selectTabViewItemAtIndex(kSystemTabIndex);
    if (!view_->hasSubPage(route)) return false;
    view_->openSubPage(route);
    return true;
}

// Checks the route first, so an unknown route leaves the selected tab unchanged.
bool SettingsController::openSubPageIfRegistered(std::string_view route) {
    if (!view_ || !view_->hasSubPage(route)) return false;
    return openSubPage(route);
}

std::vector<std::string> SettingsController::touchBarItemIdentifiers() {
    std::vector<std::string> ids;
    for (const auto& tab : kSettingsTabs) ids.emplace_back(tab.touchBarIdentifier);
    return ids;
}

std::string SettingsController::touchBarTitle(std::string_view identifier) {
    for (const auto& tab : kSettingsTabs)
        if (tab.touchBarIdentifier == identifier) return std::string(tab.title);
    return {};
}

void SettingsController::touchBarSelectedTab(std::string_view title) {
    for (const auto& tab : kSettingsTabs)
        if (tab.title == title) {
            // When this controller is the key window, the tab goes through URLSchemeProcessor and
            // is subject to its takesCommands check.
            if (URLSchemeProcessor::keyWindow() == this) URLSchemeProcessor::selectTab(tab.command);
            else selectTabViewItemAtIndex(*tabIndexOf(tab.command));
            return;
        }
}

namespace {
SettingsController* gKeyWindow = nullptr;
}

SettingsController* URLSchemeProcessor::keyWindow() { return gKeyWindow; }
void URLSchemeProcessor::setKeyWindow(SettingsController* window) { gKeyWindow = window; }

void URLSchemeProcessor::selectTab(URLSchemeFunctions command) {
    SettingsController* window = keyWindow();
    // Commands are dropped when no key window is set or when that window does not take commands.
    if (!window || !window->takesCommands()) return;
    if (auto index = tabIndexOf(command)) window->selectTabViewItemAtIndex(*index);
}

void URLSchemeProcessor::openSubPage(URLSchemeFunctions command) {
    SettingsController* window = keyWindow();
    if (!window || !window->takesCommands()) return;
    // Commands that are not sub-pages fall back to the system tab.
    if (isSubPage(command)) window->openSubPage(rawValue(command));
    else window->selectTabViewItemAtIndex(kSystemTabIndex);
}

} // namespace kelvane
