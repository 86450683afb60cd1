#pragma once
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Settings/Pages/UserDictionaryTransfer.h"

namespace kelvane {

class ConfigManager;

// Presenter of the system tab: check boxes over the settings (silence list, word
// libraries, key counting, user dictionary, crash reports, page keys, fuzzy pinyin),
// the editor buttons that follow their boxes, and the user-dictionary and uninstall
// buttons. Every box click sets one setting and saves.
class TabThreeController {
public:
    enum class Box { silence, extended, keyCount, userDict, uploadCrashLog };
    struct BoxInfo {
        Box box;
        std::string_view outlet;
        std::string_view title;
        bool ConfigManager::*field;
    };
    static const std::array<BoxInfo, 5>& boxes();
    // Page-key boxes by tag 1-4: outlet, title, setting.
    struct PageKeyInfo {
        int tag;
        std::string_view outlet;
        std::string_view title;
        bool ConfigManager::*field;
    };
    static const std::array<PageKeyInfo, 4>& pageKeys();
    // Fuzzy boxes: their titles name their setting.
    struct FuzzyInfo {
        std::string_view outlet;
        std::string_view title;
        bool ConfigManager::*field;
    };
    static const std::array<FuzzyInfo, 9>& fuzzyPairs();

    // Editor buttons and the sub-page each opens.
    struct EditorButton {
        std::string_view outlet;
        std::string_view title;
        std::string_view route;
        std::optional<Box> followsBox; // enabled exactly when this box is on
    };
    static const std::array<EditorButton, 6>& editorButtons();

    static const std::string kUploadCrashLogHelp;
    static const std::string kKeyLoggerHelp;

    // Confirmation alerts.
    struct Alert {
        std::string_view message, informativeText, firstButton, secondButton;
        bool critical;
    };
    static const Alert kCleanUserDictAlert;
    static const Alert kUninstallAlert;

    explicit TabThreeController(ConfigManager& config);
    ~TabThreeController();

    // The state the view draws, read from the settings at each call (so a tab shown
    // again shows what changed elsewhere).
    void toggle(Box box, bool on);
    // By tag; a tag outside 1-4 changes nothing.
    void switchPage(int tag, bool on);
    // By title; a title that names no pair changes nothing.
    void switchFuzzy(std::string_view title, bool on);

    bool checked(Box box) const;
    bool pageKeyChecked(int tag) const;
    bool fuzzyChecked(std::string_view title) const;
    bool editorEnabled(std::string_view route) const;

    // User dictionary. The results are shown in an alert when !ok.
    struct Result {
        bool ok = false;
        std::string error;
        bool cancelled = false;
        std::filesystem::path kept; // an import's copy of the replaced user.db
    };
    // `target`: the save dialog's answer (none: cancelled, nothing happens).
    Result exportUserDictionary(const std::optional<std::filesystem::path>& target);
    // Import, in two steps. After the open panel (none: cancelled, nothing happens): the
    // chosen file is checked and copied beside user.db, and the question says what the
    // import does, with the words learnt now and in the file; a refused file gives the
    // result instead. The question's first button (导入) acts; 取消 is the default.
    struct ImportStep {
        std::optional<Alert> question; // its texts live in the tab until the next import
        Result result;
    };
    ImportStep chooseImportUserDictionary(const std::optional<std::filesystem::path>& chosen);
    // The answer: 导入 keeps the replaced user.db as a copy in the user folder (named in
    // the result's `kept`, a file this import brings back), then puts the checked copy in
    // its place; anything else leaves everything as it was. The input method is told to
    // let go of its dictionary only while the words are counted and while the copy is
    // kept and the new file renamed into place.
    Result answerImportUserDictionary(bool confirmed);
    // Both steps for a caller that has asked already: `choose` picks the file, and the
    // answer is 导入.
    Result importUserDictionary(const std::function<std::optional<std::filesystem::path>()>& choose);
    // After the clear alert: when the first button was pressed, the user dictionary is
    // emptied (ResetFiles). Empty when done or not asked, else why it was not done.
    std::string cleanUserDictionary(bool confirmed);

    // Uninstall. `run` starts a program with arguments and calls back with its exit status
    // (-1 when it could not start) and what it wrote (output and errors together).
    using Runner = std::function<void(const std::string& program, const std::vector<std::string>& arguments,
                                      std::function<void(int status, const std::string& output)> done)>;
    // Before the confirmation: asks the script, which then changes nothing, where the
    // backups will stay, and calls `ready`; uninstallAlert() says it.
    void prepareUninstall(const Runner& run, std::function<void()> ready);
    // The confirmation: kUninstallAlert's words, then where the backups stay. This alert
    // and the result's hold their texts in the tab until the next prepareUninstall.
    Alert uninstallAlert() const;
    // After the confirmation: the script with administrator rights. When it ends, prints
    // its words and "success!" or "failure!" (from its real exit status) and calls
    // `finished`; uninstallResultAlert() then says how it went and where the backups are.
    void uninstall(bool confirmed, const Runner& run, std::function<void()> finished = {});
    bool uninstallSucceeded() const;
    Alert uninstallResultAlert() const;
    // The command line of the uninstall: pkexec /bin/sh <script> <prefix> <user> <per-user folder> <user folder>
    // <store folder>.
    // None when the script is not among the resources.
    static std::optional<std::vector<std::string>> uninstallCommand();
    // The same script's dry run, which needs no rights: /bin/sh <script> --dry-run <prefix> ...
    static std::optional<std::vector<std::string>> uninstallPreviewCommand();

    std::filesystem::path perUserFolder;
    // Where an import keeps the copy of the user.db it replaces.
    std::filesystem::path userFolder;

private:
    struct UninstallState;
    ConfigManager& config_;
    // Shared with the callbacks of a running script, which may outlive the tab.
    std::shared_ptr<UninstallState> uninstall_;
    // The import waiting for its answer, and the question's texts.
    std::unique_ptr<UserDictionaryTransfer::PreparedImport> import_;
    std::filesystem::path importKeepAs_;
    std::string importMessage_, importText_;
};

} // namespace kelvane
