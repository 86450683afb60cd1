#pragma once
#include "Platform/Foundation/NotificationCenter.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane {

class CodeTablePage;
class ConfigManager;
class SettingsController;

// Presenter of the input-mode tab ("codetable"): its inner pages choose how the input
// method types. Picking a page rewrites the mode settings (one save per assignment),
// posts "needsReloadDBLink" and resizes the window to the page.
class Tab2Controller {
public:
    enum Page { fullPinyin = 0, doublePinyin = 1, codeTablesAlone = 2, combined = 3 };
    static constexpr std::array<std::string_view, 4> kPageTitles = {"全拼", "双拼", "纯码表", "双拼+码表"};

    // window: the settings window's presenter, or nullptr when the tab is not in one.
    Tab2Controller(ConfigManager& config, SettingsController* window);
    ~Tab2Controller();

    // The page that matches the stored settings.
    static int initialPage(const ConfigManager& config);
    // The page to show when the tab loads; from then on page changes take effect.
    int viewDidLoad();
    // The user picked inner page `index`.
    void didSelectPage(int index);
    // The content height of page `index` under the current settings.
    double contentHeight(int index) const;

    int selectedPage() const { return selected_; }
    // What the page says about the mode's code table; empty when nothing is to be said.
    const std::string& modeMessage() const { return modeMessage_; }
    // Whether the tab's own pick of a first table is under way or waits for the user's.
    bool pickingTable() const { return picking_ || waitingToPick_; }
    // Runs on the main queue when a table the tab picked itself is in use (or could not be).
    void setTablePicked(std::function<void(bool)> picked) { picked_ = std::move(picked); }
    // Runs on the main queue when another main code table was chosen: modeMessage() changed.
    void setOtherTableChosen(std::function<void()> chosen) { otherChosen_ = std::move(chosen); }

    // The table 纯码表 starts with when none was chosen.
    static constexpr const char* kFirstCodeTable = "五笔86";

private:
    // The code-table settings a pinyin page sets aside in the settings file, put back by
    // a code-table page, in this start or a later one.
    void keepTableSettings();
    // Keeps the code-table settings, then clears them: no code table types.
    void setTableAside();
    bool restoreTableSettings();
    void pickFirstTable();
    // The settings of code tables alone, saved.
    void saveCodeTablesAlone();
    // Saves the mode held for the tab's pick, if it is held, and has it reloaded.
    void saveHeldMode();
    void otherTableChosen();

    ConfigManager& config_;
    SettingsController* window_;
    bool loaded_ = false;
    int selected_ = 0;
    std::string modeMessage_;
    bool picking_ = false;
    bool waitingToPick_ = false; // for a table the user is choosing
    bool modeHeld_ = false;      // 纯码表 clicked, its settings not saved until a table is in place
    std::function<void(bool)> picked_;
    std::function<void()> otherChosen_;
    std::shared_ptr<int> alive_ = std::make_shared<int>();
    std::unique_ptr<CodeTablePage> firstTable_;
    plat::ObserverToken chosen_;
};

} // namespace kelvane
