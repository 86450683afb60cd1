/*
 * Keeps the state of one settings page's controls in step with ConfigManager, and passes each
 * change to a CodeTablePage or a ShuangPinPage, which do the saving. The CodeTablePage handles the
 * main code table and its options; the ShuangPinPage handles the double-pinyin scheme and the
 * assist table. setUp reads every control from the stored settings and both pages. Each setter
 * then changes the setting, mirrors it in controls_ and posts a reload notification when the input
 * method must reread its database or config. Table selections finish asynchronously behind a
 * progress sheet, and their completions check a weak copy of alive_ before touching controls_.
 * pickTold_ keeps schemeMessage empty once a failed pick has been reported.
 */
#include "Settings/Tables/CombinedSchemePage.h"

#include "Settings/BuiltinFiles.h"
#include "Settings/ConfigManager.h"
#include "Settings/InputMethodCommands.h"
#include "Settings/NotificationSender.h"
#include "Settings/Pages/PbarController.h"
#include "Settings/Pages/QuanPinView.h"
#include "SharedLib/contract/CommitRule.h"

#include <algorithm>

namespace kelvane {

namespace {

// A check box whose setting the code-table or double-pinyin page saves.
template <class Saver> void check(Saver& saver, void (Saver::*save)(bool), CombinedSchemePage::Box& box, bool on) {
    (saver.*save)(on);
    // The box is set only after the page's setter has run; that setter returns void, so the box
    // always takes `on`.
    box.on = on;
}

// Gives the position of `title` in `list`, or -1 (a pop-up with no selection) when it is absent;
// for example, "b" in {"a","b"} gives 1.
int indexOf(const std::vector<std::string>& list, const std::string& title) {
    auto it = std::find(list.begin(), list.end(), title);
    return it == list.end() ? -1 : int(it - list.begin());
}

} // namespace

CombinedSchemePage::CombinedSchemePage(ConfigManager& config, TableLocations where)
    : config_(config), where_(where), codeTables_(config, where), shuangPin_(config, where) {}

void CombinedSchemePage::install() {
    // Copies the Mix page's built-in files from where_.resourceFolder into where_.userFolder.
    BuiltinFiles::install(BuiltinFiles::Page::Mix, where_.resourceFolder, where_.userFolder, BuiltinFiles::tellOver(config_));
}

void CombinedSchemePage::setUp() {
    Controls& c = controls_;
    c.dupGoBack.on = config_.moveBack;
    c.wordFirst.on = config_.wordFirst;

    // Exactly one of the two views shows and exactly one mode button is on, and both follow
    // config_.quanPin.
    c.quanpinViewHidden = !config_.quanPin;
    c.shuangpinViewHidden = config_.quanPin;
    c.quanpinButton.on = config_.quanPin;
    c.shuangpinButton.on = !config_.quanPin;

    // The lists are read from empty, so a removed file leaves its pop-up.
    codeTables_.willAppear();
    shuangPin_.willAppear();
    // Each fresh look at the page clears the told-once flag, so schemeMessage reports the current
    // scheme again.
    pickTold_ = false;
    // The assist check box is read first because its state decides whether the three
    // assist-dependent boxes are enabled.
    showAssistSetting();
    for (Box* b : {&c.revealAssist, &c.dupGoBack, &c.wordFirst})
        b->enabled = c.assistCheckBox.on;

    // In the same way, the main check box decides whether the three boxes and three pop-ups below
    // it are enabled.
    showMainSetting();
    const bool main = c.mainCheckBox.on;
    for (Box* b : {&c.revealCode, &c.emptySlide, &c.codetableInUserDict})
        b->enabled = main;
    for (PopUp* p : {&c.upMethods, &c.emptyCleanMethod, &c.codeLength})
        p->enabled = main;

    // These indexes are taken after willAppear reread the lists, so they match the lists the
    // pop-ups now hold.
    c.spSelector.selected = shuangPin_.selectedScheme();
    c.upMethods.selected = codeTables_.selectedCommitRule();
    c.codeLength.selected = codeTables_.codeLengthIndex();
    c.codetableInUserDict.on = config_.codetableInUserDict;
    c.revealCode.on = config_.revealCode;
    c.revealAssist.on = config_.revealAssist;
    c.emptySlide.on = config_.emptySlide;
    c.emptyCleanMethod.selected = codeTables_.emptyCleanIndex();

    // Each correction box takes QuanPinView's state at the same index.
    QuanPinView corrections(config_);
    for (size_t i = 0; i < c.corrections.size(); ++i)
        c.corrections[i].on = corrections.state(i);
}

void CombinedSchemePage::showMainSetting() {
    Controls& c = controls_;
    // The box is on whenever the stored table name differs from kNoMainCodeTable, and the pop-up
    // is enabled only then.
    c.mainCheckBox.on = config_.codeTableName != kNoMainCodeTable;
    c.mainSelector.enabled = c.mainCheckBox.on;
    c.mainSelector.selected = codeTables_.selectedTable();
}

void CombinedSchemePage::showAssistSetting() {
    Controls& c = controls_;
    c.assistCheckBox.on = shuangPin_.assistOn();
    c.assistSelector.enabled = c.assistCheckBox.on;
    c.assistSelector.selected = shuangPin_.selectedAssistTable();
}

std::array<std::string, 5> CombinedSchemePage::commitRules() const { return codeTables_.commitRules(); }

void CombinedSchemePage::useQuanpin() { useInputMode(true); }
void CombinedSchemePage::useShuangpin() { useInputMode(false); }

// Mirrors the mode in the buttons and views, stores it, clears disableDatabase, and then posts
// kNeedsReloadDBLink so the database link is rebuilt.
void CombinedSchemePage::useInputMode(bool quanPin) {
    Controls& c = controls_;
    c.quanpinButton.on = quanPin;
    c.shuangpinButton.on = !quanPin;
    c.shuangpinViewHidden = quanPin;
    c.quanpinViewHidden = !quanPin;
    config_.quanPin = quanPin;
    config_.save();
    config_.disableDatabase = false;
    config_.save();
    // Switching to double pinyin has the page make sure a scheme is set, and clears pickTold_ so
    // its message can show again.
    if (!quanPin) {
        shuangPin_.ensureScheme();
        pickTold_ = false;
    }
    NotificationSender::post(plat::command::kNeedsReloadDBLink);
}

void CombinedSchemePage::setCorrection(size_t box, bool on) {
    // An index past the last correction box is ignored, and nothing is saved.
    if (box >= controls_.corrections.size()) return;
    QuanPinView(config_).toggle(box, on);
    controls_.corrections[box].on = on;
}

bool CombinedSchemePage::selectScheme(const std::string& title) {
    // On failure the message is given once through addNoticeMessage, and pickTold_ then keeps
    // schemeMessage empty. In both cases the selector shows the scheme the page reports as
    // selected.
    const bool ok = shuangPin_.selectScheme(title);
    pickTold_ = !ok;
    if (!ok) config_.addNoticeMessage(shuangPin_.schemeMessage());
    controls_.spSelector.selected = shuangPin_.selectedScheme();
    return ok;
}

void CombinedSchemePage::setMainOn(bool on) {
    Controls& c = controls_;
    c.mainCheckBox.on = on;
    for (Box* b : {&c.codetableInUserDict, &c.emptySlide, &c.revealCode})
        b->enabled = on;
    for (PopUp* p : {&c.codeLength, &c.emptyCleanMethod, &c.mainSelector, &c.upMethods})
        p->enabled = on;
    // The selection is cleared in both cases. Turning on saves nothing, so a table is stored only
    // later through selectMainCodeTable.
    c.mainSelector.selected = -1;
    if (on) return;

    // One save per field, as every other control does.
    config_.codeTableName = kNoMainCodeTable;
    config_.save();
    // Turning off stores the space commit rule in its stored form and a table version of -1, and
    // posts a database reload before the controls are updated.
    config_.fourCode = contract::storedValue(contract::CommitRule::space);
    config_.save();
    config_.codeTableVersion = -1;
    config_.save();
    config_.revealCode = false;
    config_.save();
    config_.emptySlide = false;
    config_.save();
    config_.spaceClean = false;
    config_.save();
    NotificationSender::post(plat::command::kNeedsReloadDBLink);

    c.revealCode.on = false;
    c.upMethods.selected = 0;
    c.emptySlide.on = false;
    c.emptyCleanMethod.selected = 0;
    NotificationSender::post(plat::command::kConfigNeedsReload);
}

void CombinedSchemePage::selectMainCodeTable(const std::string& title, std::shared_ptr<PbarController> sheet,
                                             std::function<void(bool)> done) {
    // The pop-up shows the choice at once, or -1 if the title is not listed. The completion may
    // later correct it.
    controls_.mainSelector.selected = indexOf(mainTables(), title);
    // Once the page is destroyed, lock() on the weak copy gives null and controls_ is left alone.
    // The sheet and `done` still run either way.
    codeTables_.selectMainCodeTable(title, sheet, [this, alive = std::weak_ptr<int>(alive_), sheet, done](bool ok) {
        // A new table brings its code length and rule; a failure puts the old choice back.
        if (alive.lock()) {
            showMainSetting();
            controls_.codeLength.selected = codeTables_.codeLengthIndex();
            controls_.upMethods.selected = codeTables_.selectedCommitRule();
        }
        if (sheet) sheet->finish(ok);
        if (done) done(ok);
    });
}

void CombinedSchemePage::setCodeLengthIndex(int index) {
    // An index the page refuses changes no control and posts nothing.
    if (!codeTables_.setCodeLengthIndex(index)) return;
    // The commit rules are titled by the new length; the chosen rule keeps its index.
    controls_.codeLength.selected = index;
    NotificationSender::post(plat::command::kConfigNeedsReload);
}

void CombinedSchemePage::setCommitRule(int index) {
    if (!codeTables_.setCommitRule(index)) return;
    controls_.upMethods.selected = index;
    NotificationSender::post(plat::command::kConfigNeedsReload);
}

void CombinedSchemePage::setEmptyCleanIndex(int index) {
    // Only indexes 0 to 2 are passed on; any other index leaves the setting and the pop-up as they
    // were.
    if (index < 0 || index > 2) return;
    codeTables_.setEmptyCleanIndex(index);
    controls_.emptyCleanMethod.selected = index;
}

void CombinedSchemePage::setRevealCode(bool on) {
    check(codeTables_, &CodeTablePage::setRevealCode, controls_.revealCode, on);
}
void CombinedSchemePage::setEmptySlide(bool on) {
    check(codeTables_, &CodeTablePage::setEmptySlide, controls_.emptySlide, on);
}
void CombinedSchemePage::setCodetableInUserDict(bool on) {
    check(codeTables_, &CodeTablePage::setCodetableInUserDict, controls_.codetableInUserDict, on);
}

void CombinedSchemePage::setAssistOn(bool on) {
    Controls& c = controls_;
    shuangPin_.setAssistOn(on);
    c.assistCheckBox.on = on;
    c.assistSelector.enabled = on;
    for (Box* b : {&c.revealAssist, &c.dupGoBack, &c.wordFirst})
        b->enabled = on;
    c.assistSelector.selected = -1;
    // Turning assist off unticks revealAssist only in controls_; the other two boxes keep their
    // ticks and are just disabled.
    if (!on) c.revealAssist.on = false;
}

void CombinedSchemePage::selectAssistTable(const std::string& title, std::shared_ptr<PbarController> sheet,
                                           std::function<void(bool)> done) {
    controls_.assistSelector.selected = indexOf(assistTables(), title);
    shuangPin_.selectAssistTable(title, sheet, [this, alive = std::weak_ptr<int>(alive_), sheet, done](bool ok) {
        // Only a failure rereads the assist setting, putting back the table still in use. Success
        // keeps the selection already shown.
        if (!ok && alive.lock()) showAssistSetting();
        if (sheet) sheet->finish(ok);
        if (done) done(ok);
    });
}

void CombinedSchemePage::setRevealAssist(bool on) {
    check(shuangPin_, &ShuangPinPage::setRevealAssist, controls_.revealAssist, on);
}
void CombinedSchemePage::setMoveBack(bool on) {
    check(shuangPin_, &ShuangPinPage::setMoveBack, controls_.dupGoBack, on);
}
void CombinedSchemePage::setWordFirst(bool on) {
    check(shuangPin_, &ShuangPinPage::setWordFirst, controls_.wordFirst, on);
}

} // namespace kelvane
