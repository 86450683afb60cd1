/*
 * Backs the double-pinyin settings page with lists scanned from the user folder and with values
 * read from and written to the shared ConfigManager. willAppear() rescans schemes and assist
 * tables, derives the assist controls from the stored table name, and either ensures a scheme file
 * (double pinyin) or just reads the keys it types. Scheme and assist changes go through
 * InputMethodCommands and CodeTableChooser. The option setters write one setting and save. alive_
 * lets an assist rebuild that finishes after the page is gone skip touching it.
 */
#include "Settings/Tables/ShuangPinPage.h"

#include "Settings/BuiltinFiles.h"
#include "Settings/ConfigManager.h"
#include "Settings/InputMethodCommands.h"
#include "Settings/NotificationSender.h"
#include "Platform/Foundation/Plist.h"
#include "SharedLib/contract/SchemeAgreement.h"
#include "SharedLib/contract/SchemeFile.h"
#include "SharedLib/contract/SchemeKeys.h"

#include <algorithm>

namespace kelvane {

namespace fs = std::filesystem;

// Matches quickExtraByScheme: when the scheme itself types ';', the switch shows on and is locked.
const std::string ShuangPinPage::kQuickExtraHelp =
    "双拼方案本身用到分号等字母以外的键时（如“微软双拼2003”“紫光拼音”），使用该方案期间这些键自动作为编码键，"
    "此选项显示为勾选且不能更改；\n"
    "其他方案下，勾选此选项可让分号作为额外编码。\n"
    "更多额外编码设置请到“系统”→“额外编码”功能中设定。";

namespace {

// True for equal strings too; scan rejects that case on its own.
bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Titles of the files under `folder` (at any depth) whose relative path ends with `ext`;
// `none` is the setting's word for no file and is never a title.
std::vector<std::string> scan(const fs::path& folder, const std::string& ext, std::string_view none) {
    std::vector<std::string> titles;
    std::error_code ec;
    // An error from opening or advancing ends the scan with what was found so far; a missing
    // folder gives an empty list.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        // is_regular_file follows links, so a link to a file counts; the error code keeps a broken
        // entry from throwing.
        if (!it->is_regular_file(typeError)) continue;
        const std::string relative = it->path().lexically_relative(folder).generic_string();
        // A file named just the extension, such as ".txt", would have an empty title and is
        // skipped.
        if (!endsWith(relative, ext) || relative.size() == ext.size()) continue;
        // "sub/a.txt" gives the title "sub/a", so nested tables keep their relative path.
        std::string title = relative.substr(0, relative.size() - ext.size());
        if (BuiltinFiles::isSafeTitle(title) && title != none) titles.push_back(std::move(title));
    }
    // Sorted so the pop-up order does not depend on the file system's listing order.
    std::sort(titles.begin(), titles.end());
    return titles;
}

// Gives the first match, or -1 when the title is not listed.
int indexOf(const std::vector<std::string>& list, const std::string& title) {
    auto it = std::find(list.begin(), list.end(), title);
    return it == list.end() ? -1 : int(it - list.begin());
}

} // namespace

ShuangPinPage::ShuangPinPage(ConfigManager& config, TableLocations where) : config_(config), where_(std::move(where)) {}

void ShuangPinPage::install() {
    BuiltinFiles::install(BuiltinFiles::Page::ShuangPin, where_.resourceFolder, where_.userFolder,
                          BuiltinFiles::tellOver(config_));
}

std::vector<std::string> ShuangPinPage::scanSchemes(const fs::path& userFolder) {
    return contract::layoutTitles(userFolder / "KeyMaps");
}

bool ShuangPinPage::hasKeysOfAnother(std::string_view title) { return contract::hasKeysOfAnotherLayout(title); }

std::vector<std::string> ShuangPinPage::scanAssistTables(const fs::path& userFolder) {
    return scan(userFolder / "AssistCodes", ".txt", kNoAssist);
}

void ShuangPinPage::willAppear() {
    schemes_ = scanSchemes(where_.userFolder);
    // Both lists are read before showAssistSetting, which looks up the stored table in
    // assistTables_.
    assistTables_ = scanAssistTables(where_.userFolder);
    showAssistSetting();
    // In double pinyin the layout the pop-up shows is the one in use.
    if (!config_.quanPin) ensureScheme();
    else readSchemeCodeKeys();
}

std::vector<std::string> ShuangPinPage::schemeLabels() const {
    std::vector<std::string> labels;
    for (const auto& title : schemes_) {
        std::string label = title;
        // One label per scheme, index for index with schemes_, so a pop-up index also selects into
        // schemes().
        for (const auto& [name, same] : contract::kLayoutsWithKeysOfAnother)
            if (title == name) label += "（同" + std::string(same) + "）";
        labels.push_back(std::move(label));
    }
    return labels;
}

void ShuangPinPage::ensureScheme() {
    schemeMessage_ = InputMethodCommands::ensureDoublePinyinScheme(config_, where_.perUserFolder, where_.userFolder,
                                                                   where_.resourceFolder);
    // Read after ensuring, since the scheme file in place may just have changed.
    readSchemeCodeKeys();
}

void ShuangPinPage::readSchemeCodeKeys() {
    // Cleared first, so a failed read leaves no extra keys and quickExtraByScheme() gives false.
    schemeCodeKeys_.clear();
    // As the input method reads the file: bounded, and only a layout counts.
    std::optional<plat::SetAsideFile> aside;
    const auto read = contract::loadSchemeFile(where_.perUserFolder, &aside);
    // The set-aside notice is added even when the read then fails.
    if (aside) config_.addNoticeMessage(contract::schemeSetAsideSentence(*aside) + "。");
    if (!read.ok()) return;
    // Only the entry names of these three tables add code keys; a missing table or one that is not
    // a dictionary adds none.
    for (const char* name : {"Special", "Sheng", "Yun"})
        if (auto table = read.dictionary.find(name); table != read.dictionary.end() && table->second.isDictionary())
            for (const auto& entry : *table->second.asDictionary())
                contract::addSchemeCodeKeys(schemeCodeKeys_, entry.first);
}

void ShuangPinPage::showAssistSetting() {
    assistOn_ = config_.assistPlanName != kNoAssist;
    // -1 when the stored table is no longer among the scanned files, leaving the pop-up
    // unselected.
    assistSelection_ = assistOn_ ? indexOf(assistTables_, config_.assistPlanName) : -1;
}

int ShuangPinPage::selectedScheme() const { return indexOf(schemes_, config_.inputPlanName); }
bool ShuangPinPage::revealAssist() const { return config_.revealAssist; }
bool ShuangPinPage::moveBack() const { return config_.moveBack; }
bool ShuangPinPage::wordFirst() const { return config_.wordFirst; }
bool ShuangPinPage::quickExtra() const {
    return quickExtraByScheme() || config_.extraCode.find(';') != std::string::npos;
}

bool ShuangPinPage::selectScheme(const std::string& title) {
    std::string failure;
    const bool ok =
        InputMethodCommands::selectDoublePinyinScheme(config_, title, where_.perUserFolder, where_.userFolder, &failure);
    // Takes whatever failure holds, so a success that leaves it empty clears an earlier message.
    schemeMessage_ = failure;
    readSchemeCodeKeys();
    return ok;
}

void ShuangPinPage::setAssistOn(bool on) {
    assistOn_ = on;
    assistSelection_ = -1;
    // Turning on changes only page state; the settings stay as they are until a table is picked.
    if (on) return;
    config_.assistPlanName = kNoAssist;
    config_.save();
    config_.assistCodePlan = -1;
    config_.save();
    config_.revealAssist = false;
    config_.save();
    NotificationSender::post(plat::command::kNeedsReloadDBLink);
}

void ShuangPinPage::selectAssistTable(const std::string& title, std::shared_ptr<ProgressSink> sink,
                                      std::function<void(bool)> done) {
    // Set before the rebuild so the pop-up shows the choice while it runs; -1 when the title was
    // not scanned.
    assistSelection_ = indexOf(assistTables_, title);
    // Once the page is gone, the completion skips the page but still calls done.
    CodeTableChooser::selectAssistTable(config_, where_, title, std::move(sink), [this, alive = std::weak_ptr<int>(alive_), done](bool ok) {
        // A failed rebuild kept the table in use before it: the page shows that one again.
        if (!ok && alive.lock()) showAssistSetting();
        if (done) done(ok);
    });
}

void ShuangPinPage::setRevealAssist(bool on) {
    config_.revealAssist = on;
    config_.save();
}

void ShuangPinPage::setMoveBack(bool on) {
    config_.moveBack = on;
    config_.save();
}

void ShuangPinPage::setWordFirst(bool on) {
    config_.wordFirst = on;
    config_.save();
}

void ShuangPinPage::setQuickExtra(bool on) {
    if (on) config_.extraCode += ';';
    else std::erase(config_.extraCode, ';');
    config_.save();
}

} // namespace kelvane
