#include "Settings/Pages/Tab2Controller.h"

#include "Settings/App/SettingsController.h"
#include "Settings/BuiltinFiles.h"
#include "Settings/ConfigManager.h"
#include "Settings/NotificationSender.h"
#include "Settings/InputMethodCommands.h"
#include "Settings/CodeTable/CodeTableChooser.h"
#include "Settings/Tables/CodeTablePage.h"
#include "SharedLib/contract/CommitRule.h"

#include <utility>

namespace kelvane {

Tab2Controller::Tab2Controller(ConfigManager& config, SettingsController* window)
    : config_(config), window_(window),
      chosen_(plat::NotificationCenter::defaultCenter().addObserver(
          CodeTableChooser::kMainCodeTableChosen, [this](const plat::Notification&) { otherTableChosen(); })) {}

void Tab2Controller::otherTableChosen() {
    // The tab's own pick says its result itself.
    if (picking_) return;
    // What the tab said of the table no longer holds.
    modeMessage_.clear();
    if (waitingToPick_ && !CodeTableChooser::choosingMainCodeTable(TableLocations::current())) {
        waitingToPick_ = false;
        if (selected_ == codeTablesAlone && config_.codeTableName == kNoMainCodeTable) {
            pickFirstTable();
            return;
        }
        if (selected_ == codeTablesAlone) saveHeldMode();
    }
    if (otherChosen_) otherChosen_();
}

// A mode held for a pick still under way is the user's choice all the same.
Tab2Controller::~Tab2Controller() {
    if (selected_ == codeTablesAlone) saveHeldMode();
}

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

namespace {

// The code-table settings a pinyin page clears, each with the key that keeps it
// meanwhile in the settings file.
template <typename T>
struct KeptField {
    T ConfigManager::*field;
    T ConfigManager::*kept;
};
constexpr KeptField<std::string> kKeptName{&ConfigManager::codeTableName, &ConfigManager::keptCodeTableName};
constexpr KeptField<int64_t> kKeptNumbers[] = {
    {&ConfigManager::codeTableVersion, &ConfigManager::keptCodeTableVersion},
    {&ConfigManager::fourCode, &ConfigManager::keptFourCode},
    {&ConfigManager::codeLength, &ConfigManager::keptCodeLength},
};
constexpr KeptField<bool> kKeptSwitches[] = {
    {&ConfigManager::revealCode, &ConfigManager::keptRevealCode},
    {&ConfigManager::emptySlide, &ConfigManager::keptEmptySlide},
    {&ConfigManager::spaceClean, &ConfigManager::keptSpaceClean},
};

// Copies each setting from one side of its pair to the other, one save per change.
void copyKept(ConfigManager& config, bool intoKept) {
    auto copy = [&config, intoKept](const auto& pair) {
        auto& to = config.*(intoKept ? pair.kept : pair.field);
        const auto& from = config.*(intoKept ? pair.field : pair.kept);
        if (to == from) return;
        to = from;
        config.save();
    };
    copy(kKeptName);
    for (const auto& pair : kKeptNumbers) copy(pair);
    for (const auto& pair : kKeptSwitches) copy(pair);
}

} // namespace

void Tab2Controller::keepTableSettings() {
    if (config_.codeTableName == kNoMainCodeTable) return;
    copyKept(config_, true);
}

bool Tab2Controller::restoreTableSettings() {
    const std::string& kept = config_.keptCodeTableName;
    if (kept.empty() || kept == kNoMainCodeTable || config_.codeTableName != kNoMainCodeTable) return false;
    // The table's database stays in place while pinyin types: it is used again as it is.
    copyKept(config_, false);
    return true;
}

void Tab2Controller::setTableAside() {
    auto set = [this](auto field, auto value) {
        config_.*field = value;
        config_.save();
    };
    keepTableSettings();
    set(&ConfigManager::disableDatabase, false);
    set(&ConfigManager::codeTableName, std::string(kNoMainCodeTable));
    set(&ConfigManager::fourCode, contract::storedValue(contract::CommitRule::space));
    set(&ConfigManager::codeTableVersion, int64_t{-1});
    set(&ConfigManager::revealCode, false);
    set(&ConfigManager::emptySlide, false);
    set(&ConfigManager::spaceClean, false);
}

void Tab2Controller::saveCodeTablesAlone() {
    auto set = [this](auto field, auto value) {
        config_.*field = value;
        config_.save();
    };
    set(&ConfigManager::disableDatabase, true);
    set(&ConfigManager::quanPin, false);
    set(&ConfigManager::assistPlanName, std::string(kNoAssistTable));
    set(&ConfigManager::assistCodePlan, int64_t{-1});
    set(&ConfigManager::revealAssist, false);
}

void Tab2Controller::saveHeldMode() {
    if (!std::exchange(modeHeld_, false)) return;
    saveCodeTablesAlone();
    NotificationSender::post(plat::command::kNeedsReloadDBLink);
}

void Tab2Controller::pickFirstTable() {
    if (picking_) return; // the pick under way serves this click too
    const auto where = TableLocations::current();
    // A table the user is choosing comes first: the tab picks only if none is in use then.
    if (CodeTableChooser::choosingMainCodeTable(where)) {
        waitingToPick_ = true;
        return;
    }
    picking_ = true;
    const std::string title = kFirstCodeTable;
    BuiltinFiles::install(BuiltinFiles::Page::CodeTable, where.resourceFolder, where.userFolder,
                          BuiltinFiles::tellOver(config_));
    modeMessage_ = "纯码表需要一个主码表，正在选用“" + title + "”，可在“主码表”中换用其他码表。";
    // Picked as the code-table page picks, the code length following the table.
    if (!firstTable_) firstTable_ = std::make_unique<CodeTablePage>(config_, where);
    firstTable_->selectMainCodeTable(title, nullptr, [this, alive = std::weak_ptr<int>(alive_), title](bool ok) {
        if (alive.expired()) return;
        picking_ = false;
        // A pinyin page was chosen meanwhile: the table waits for code tables, as that
        // page's click would have set it aside.
        if (selected_ == codeTablesAlone) saveHeldMode();
        if (selected_ == fullPinyin || selected_ == doublePinyin) {
            if (ok) {
                setTableAside();
                NotificationSender::post(plat::command::kNeedsReloadDBLink);
            }
            modeMessage_.clear();
            if (picked_) picked_(ok);
            return;
        }
        modeMessage_ = ok ? "纯码表需要一个主码表，已选用“" + title + "”，可在“主码表”中换用其他码表。"
                          : "纯码表需要一个主码表，未能选用“" + title +
                                "”：输入的字母不会变成汉字，请在“主码表”中选择一个码表。";
        if (picked_) picked_(ok);
    });
}

double Tab2Controller::contentHeight(int index) const {
    // By the page: a mode held until its table is in place is not in the settings yet.
    if (index == combined) return 440;
    return index == fullPinyin ? 172 : 253;
}

void Tab2Controller::didSelectPage(int index) {
    if (!loaded_) return;
    selected_ = index;
    auto set = [this](auto field, auto value) {
        config_.*field = value;
        config_.save();
    };
    if (!picking_) modeMessage_.clear();
    // Another page's click saves its own mode.
    modeHeld_ = false;
    switch (index) {
    case fullPinyin:
    case doublePinyin:
        set(&ConfigManager::quanPin, index == fullPinyin);
        setTableAside();
        if (index == fullPinyin) {
            set(&ConfigManager::assistPlanName, std::string(kNoAssistTable));
            set(&ConfigManager::assistCodePlan, int64_t{-1});
            set(&ConfigManager::revealAssist, false);
        }
        break;
    case codeTablesAlone:
        restoreTableSettings();
        // With no table yet, the mode is saved once the tab's pick has put one in place
        // (or could not): the input method never types it with a table still to come.
        if (config_.codeTableName == kNoMainCodeTable) modeHeld_ = true;
        else saveCodeTablesAlone();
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
