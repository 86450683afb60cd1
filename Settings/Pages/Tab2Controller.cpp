#include "Settings/Pages/Tab2Controller.h"

#include "Settings/App/SettingsController.h"
#include "Settings/BuiltinFiles.h"
#include "Settings/ConfigManager.h"
#include "Settings/NotificationSender.h"
#include "Settings/InputMethodCommands.h"
#include "Settings/CodeTable/CodeTableChooser.h"

namespace kelvane {

Tab2Controller::Tab2Controller(ConfigManager& config, SettingsController* window) : config_(config), window_(window) {}

int Tab2Controller::initialPage(const ConfigManager& config) {
    const bool mainTable = config.codeTableName != kNoMainCodeTable;
    // Code tables alone are the mode in use even while no table is chosen.
    if (config.disableDatabase && (mainTable || !config.quanPin)) return codeTablesAlone;
    if (mainTable) return combined;
    return config.quanPin ? fullPinyin : doublePinyin;
}

int Tab2Controller::viewDidLoad() {
    selected_ = initialPage(config_);
    loaded_ = true;
    if (selected_ == codeTablesAlone && config_.codeTableName == kNoMainCodeTable)
        modeMessage_ = "纯码表还没有主码表，输入的字母不会变成汉字：请在“主码表”中选择一个码表。";
    return selected_;
}

void Tab2Controller::keepTableSettings() {
    if (config_.codeTableName == kNoMainCodeTable) return;
    kept_ = TableSettings{config_.codeTableName, config_.codeTableVersion, config_.fourCode,
                          config_.revealCode,    config_.emptySlide,       config_.spaceClean};
}

bool Tab2Controller::restoreTableSettings() {
    if (!kept_ || config_.codeTableName != kNoMainCodeTable) return false;
    // The table's database stays in place while pinyin types: it is used again as it is.
    const TableSettings t = *kept_;
    auto set = [this](auto field, auto value) {
        config_.*field = value;
        config_.save();
    };
    set(&ConfigManager::codeTableName, t.name);
    set(&ConfigManager::codeTableVersion, t.version);
    set(&ConfigManager::fourCode, t.fourCode);
    set(&ConfigManager::revealCode, t.revealCode);
    set(&ConfigManager::emptySlide, t.emptySlide);
    set(&ConfigManager::spaceClean, t.spaceClean);
    return true;
}

void Tab2Controller::pickFirstTable() {
    if (picking_) return; // the pick under way serves this click too
    picking_ = true;
    const auto where = TableLocations::current();
    const std::string title = kFirstCodeTable;
    BuiltinFiles::install(BuiltinFiles::Page::CodeTable, where.resourceFolder, where.userFolder,
                          BuiltinFiles::tellOver(config_));
    modeMessage_ = "纯码表需要一个主码表，正在选用“" + title + "”，可在“主码表”中换用其他码表。";
    CodeTableChooser::selectMainCodeTable(config_, where, title, nullptr,
                                          [this, alive = std::weak_ptr<int>(alive_), title](bool ok) {
        if (alive.expired()) return;
        picking_ = false;
        modeMessage_ = ok ? "纯码表需要一个主码表，已选用“" + title + "”，可在“主码表”中换用其他码表。"
                          : "纯码表需要一个主码表，未能选用“" + title +
                                "”：输入的字母不会变成汉字，请在“主码表”中选择一个码表。";
        if (picked_) picked_(ok);
    });
}

double Tab2Controller::contentHeight(int index) const {
    return index == combined ? 440 : SettingsController::codeTableTabHeight(config_);
}

void Tab2Controller::didSelectPage(int index) {
    if (!loaded_) return;
    selected_ = index;
    auto set = [this](auto field, auto value) {
        config_.*field = value;
        config_.save();
    };
    if (!picking_) modeMessage_.clear();
    switch (index) {
    case fullPinyin:
    case doublePinyin:
        keepTableSettings();
        set(&ConfigManager::quanPin, index == fullPinyin);
        set(&ConfigManager::disableDatabase, false);
        set(&ConfigManager::codeTableName, std::string(kNoMainCodeTable));
        set(&ConfigManager::fourCode, int64_t{0});
        set(&ConfigManager::codeTableVersion, int64_t{-1});
        set(&ConfigManager::revealCode, false);
        set(&ConfigManager::emptySlide, false);
        set(&ConfigManager::spaceClean, false);
        if (index == fullPinyin) {
            set(&ConfigManager::assistPlanName, std::string(kNoAssistTable));
            set(&ConfigManager::assistCodePlan, int64_t{-1});
            set(&ConfigManager::revealAssist, false);
        }
        break;
    case codeTablesAlone:
        restoreTableSettings();
        set(&ConfigManager::disableDatabase, true);
        set(&ConfigManager::quanPin, false);
        set(&ConfigManager::assistPlanName, std::string(kNoAssistTable));
        set(&ConfigManager::assistCodePlan, int64_t{-1});
        set(&ConfigManager::revealAssist, false);
        break;
    case combined:
        restoreTableSettings();
        set(&ConfigManager::disableDatabase, false);
        break;
    default: break;
    }
    // Double pinyin types with the layout its page shows from the first click.
    if (index == doublePinyin) {
        const auto where = TableLocations::current();
        const std::string failure = InputMethodCommands::ensureDoublePinyinScheme(
            config_, where.perUserFolder, where.userFolder, where.resourceFolder);
        if (!failure.empty()) config_.addNoticeMessage(failure);
    }
    NotificationSender::post(plat::command::kNeedsReloadDBLink);
    // Code tables alone never stay with nothing to type from.
    if (index == codeTablesAlone && config_.codeTableName == kNoMainCodeTable) pickFirstTable();
    if (window_) window_->resizeContent(Size{530, contentHeight(index)});
}

} // namespace kelvane
