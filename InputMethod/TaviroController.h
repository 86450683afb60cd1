#pragma once
#include "InputMethod/CandidateWindow.h"
#include "InputMethod/HeldKeys.h"
#include "InputMethod/Core/Database/UserNotice.h"
#include "InputMethod/StatusHint.h"
#include "Platform/Dispatch/Timer.h"
#include "Platform/InputMethodKit/InputController.h"
#include "Platform/InputMethodKit/KeyEvent.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace plat {
class MainQueue;
class UserDefaults;
} // namespace plat

namespace taviro {

class CandidateWindowHolder;
class CompositionEngine;
class ConfigManager;
class KeyLogger;
struct Settings;

// What a controller works with. Unset members use the process's shared ones.
struct ControllerEnvironment {
    CompositionEngine* engine = nullptr;  // required
    ConfigManager* config = nullptr;
    CandidateWindowHolder* windows = nullptr;
    plat::UserDefaults* defaults = nullptr;
    KeyLogger* keyLogger = nullptr;
    plat::MainQueue* queue = nullptr;
    StatusHint::Environment hint;
    // Date and time placeholders of guide-button values.
    std::function<std::string(const std::string&)> expandTemplate;
    // The user folder ("塔维输入法") and the per-user folder ("TaviroMac").
    std::optional<std::filesystem::path> userFolder;
    std::optional<std::filesystem::path> perUserFolder;
    // Messages for the user (a full composition); none: logged only.
    std::shared_ptr<UserNotice> notice;
};

// The per-client input controller: the key road, the mode switch, the
// composition and its commit, the function commands and the guide buttons.
// Main thread only.
class TaviroController : public plat::InputController, public CandidateWindowDelegate, private HeldKeys::Road {
public:
    TaviroController(plat::InputMethodServer* server, plat::TextInputClient* client,
                     ControllerEnvironment environment);
    ~TaviroController() override;

    // --- the framework's entries ------------------------------------------
    bool handleEvent(const plat::KeyEvent& event, plat::TextInputClient* client) override;
    void activateServer(plat::TextInputClient* sender) override;
    void deactivateServer(plat::TextInputClient* sender) override;
    void commitComposition(plat::TextInputClient* sender) override;
    void cancelComposition(plat::TextInputClient* sender) override;

    // --- the candidate window's delegate -----------------------------------
    std::vector<std::string> candidates() override;
    void candidateSelectionChanged(const std::string& candidate) override;
    plat::TextInputClient* currentClient() const override { return currentClient_; }
    void candidateSelected(const std::string& candidate);
    std::string composedString() const;
    std::string originalString() const;

    // --- the key road -----------------------------------------------------
    bool handle(const std::optional<plat::KeyEvent>& event, plat::TextInputClient* client);
    bool flagsChanged(const plat::KeyEvent& event);
    void shiftPressDownCounter() { timerCount_ += 0.1; }

    // --- composition ------------------------------------------------------
    // Keys a composition holds at most (the pinyin engine's own limit); keys
    // beyond it are consumed and dropped, and the user is told once per filling.
    static constexpr std::size_t kMaxCompositionKeys = 500;
    static constexpr const char* kBufferFullTitle = "输入码已满";
    static constexpr const char* kBufferFullText = "一次最多输入 500 个按键，之后的按键未被接收。请先上屏或删除部分输入码。";
    void refreshComposition(const std::string& key);
    void showCandidateWindow();

    // --- output -----------------------------------------------------------
    void insertText(const std::string& text);
    void setMarkedText(const std::string& text, const std::optional<plat::TextAttributes>& attributes);

    // --- commands and guide buttons --------------------------------------
    int performFunctionKey(const std::string& name);
    void insertMacroText(const std::string& text);
    void sendBackspace();
    bool bootButtonOutput(const std::string& key);
    void showStatusHint(const std::string& text);

    // The text the next commit inserts, shared by every controller.
    static std::string& pendingCommitText();

    // --- state, for the status line and tests ----------------------------
    bool englishMode() const override { return englishMode_; }
    bool rightComma() const { return rightComma_; }
    bool needEnComma() const { return needEnComma_; }
    bool readyToChangeMode() const { return readyToChangeMode_; }
    double timerCount() const { return timerCount_; }
    const std::string& shortCutComma() const { return shortCutComma_; }
    const std::map<std::string, std::string>& shortCutInputDic() const { return shortCutInputDic_; }
    const std::vector<std::string>& macros() const { return macros_; }
    const std::vector<std::uint16_t>& arrows() const { return arrows_; }
    const std::string& numbers() const { return numbers_; }
    const std::set<std::string>& systemList() const { return systemList_; }
    const std::set<std::string>& noMarcoList() const { return noMarcoList_; }
    const StatusHint& statusHint() const { return hint_; }
    // Keys typed while the store could not be used, still waiting for the key road.
    std::size_t heldKeyCount() const { return held_.count(); }
    bool holdsKeys() const override { return held_.count() > 0; }
    CandidateWindow& window() const;

private:
    std::shared_ptr<const Settings> settings() const;
    bool matchesSilenceList(const std::vector<std::string>& applicationNames, const Settings& s) const;
    // The user picked a mode: no mode is waiting to come back after silence.
    void setEnglishModeByUser(bool english);
    // `schemeKeys`: the code keys of the double-pinyin scheme in use.
    bool isCodeCharacter(const std::string& key, const Settings& s, const std::string& schemeKeys) const;
    // The steps of the key road, in the order `handle` takes them. A step that
    // returns true has consumed the key.
    struct TypedKey;
    void settleEnglishWaitBefore(const plat::KeyEvent& event);
    bool homeOrEndOverCandidates(const plat::KeyEvent& event);
    bool leftToApplication(const plat::KeyEvent& event) const;
    bool pagingKey(const plat::KeyEvent& event, const Settings& s);
    std::string keyText(const plat::KeyEvent& event, const Settings& s) const;
    bool periodJoiningCode(const TypedKey& key);
    bool punctuationPagingKey(const TypedKey& key);
    bool guideKey(const TypedKey& key);
    bool asciiAfterDigit(const TypedKey& key);
    bool quotationMark(const TypedKey& key);
    bool keyOutsideCode(const TypedKey& key);
    void digitKey(const TypedKey& key);
    bool codeCharacter(const TypedKey& key);
    bool arrowKey(const plat::KeyEvent& event);
    bool editingKey(const plat::KeyEvent& event, const Settings& s);
    bool endComposition(const plat::KeyEvent& event);
    // The commit rules of shape codes, in the order `refreshComposition` applies them.
    struct Refresh;
    bool waitsForEnglish() const;
    void overflowCommit(Refresh& r);
    void emptyCodeCommit(Refresh& r);
    void uniqueCandidateCommit(Refresh& r);
    bool fullLengthCommit(Refresh& r);
    void clearAtCodeLength(Refresh& r);
    void output(const std::string& text);
    void closeWindow();
    void removeLastInputCharacter();
    // Commits typed keys as they stand: counted, inserted, nothing learnt.
    void commitKeys(const std::string& text);
    // True while the only candidate is the engine's waiting text.
    bool showsWaitingCandidate() const;
    // The waiting text of a composition typed while the store was not ready is
    // replaced by the real candidates once it is ready.
    void refreshStaleCandidates();
    void setConfig(const std::function<void(Settings&)>& change, bool reloadStrategy);
    template <typename F>
    void later(std::chrono::milliseconds delay, F fn);
    // What the keys held while the store cannot be used (HeldKeys) need.
    bool storeReady() const override;
    std::string compositionKeys() const override;
    bool typeHeldKey(const plat::KeyEvent& event, std::chrono::steady_clock::time_point typedAt) override;
    void endHeldComposition(bool reset) override;
    void setCompositionAside() override;
    void showHeld(const std::string& composition, const std::string& typed) override;
    void showComposition() override;
    void clearMarkedText() override;
    std::pair<int, int> candidateHighlight() const override;
    void restoreCandidateHighlight(std::pair<int, int> pageAndIndex) override;
    plat::TextInputClient* currentField() const override { return currentClient_; }
    void tellUser(const std::string& title, const std::string& text) override;
    // The composition, its marked text and window go; nothing is committed.
    void dropComposition();
    // A key that does not go on spelling the English word the rules waited
    // for: the composition's keys are typed again with no rule held back, as
    // if that word had never been offered.
    void settleEnglishWait();
    // The "." keys that turned the page join the composition, which they
    // make an address, when the page shown is still a later one.
    void typeDotsThatTurnedPage(int dots);

    ControllerEnvironment env_;
    CompositionEngine& engine_;

    plat::TextInputClient* currentClient_ = nullptr;
    bool readyToChangeMode_ = false;
    bool englishMode_ = false;
    // The mode this context had before the silence list put it into English;
    // it comes back at an activation where the list no longer silences it.
    std::optional<bool> modeBeforeSilence_;
    bool needEnComma_ = false;
    std::vector<std::uint16_t> arrows_;
    std::map<std::string, std::string> shortCutInputDic_;
    std::vector<std::string> macros_;
    plat::Timer timer_;
    double timerCount_ = 0;
    std::int64_t selectionCount_ = 0;
    bool isCombo_ = false;
    StatusHint hint_;
    std::string numbers_;
    bool rightComma_ = false;
    std::set<std::string> systemList_;
    std::set<std::string> noMarcoList_;
    bool fiveCodeDedouble_ = false;
    // The "." keys, one after another, that turned the page just now.
    int dotsTurnedPage_ = 0;
    // A commit rule was held back because the keys spell English.
    bool englishWait_ = false;
    // The keys are typed again with no rule held back.
    bool replaying_ = false;
    std::string shortCutComma_;
    bool toldBufferFull_ = false;
    std::chrono::steady_clock::time_point modeKeyDownAt_;  // the replayed mode key went down
    // Keys typed while the store cannot be used.
    HeldKeys held_;

    // Deferred work holds it weakly: a controller gone before its turn is skipped.
    std::shared_ptr<TaviroController*> self_;
};

} // namespace taviro
