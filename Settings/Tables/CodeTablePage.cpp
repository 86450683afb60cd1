/*
 * Backs the code-table settings page: it lists the code-table text files in the user folder,
 * measures the longest code in the built main code-table database, and maps each control to a
 * ConfigManager field, saving every change at once. willAppear refreshes tables_ and longestCode_,
 * which commitRuleOffered, codeLengthNote and followLongestCode all read. After a successful table
 * rebuild, the code length and commit rule follow the new table's longest code.
 */
#include "Settings/Tables/CodeTablePage.h"

#include "Settings/BuiltinFiles.h"
#include "Settings/Cloud/BackupsController.h"
#include "Settings/ConfigManager.h"
#include "Settings/ConfigOptions.h"
#include "Platform/Foundation/FileUtil.h"
#include "SharedLib/contract/CommitRule.h"
#include "SharedLib/sqlkit/SQLOwnFile.h"
#include "SharedLib/sqlkit/SQLReadRows.h"

#include <sqlite3.h>

#include <algorithm>

namespace kelvane {

namespace fs = std::filesystem;
using contract::CommitRule;
using contract::storedValue;

namespace {

// The rules that commit once a code has the code length.
bool commitsAtCodeLength(std::int64_t rule) {
    return rule == storedValue(CommitRule::uniqueAtLength) || rule == storedValue(CommitRule::overflowPush);
}

} // namespace

CodeTablePage::CodeTablePage(ConfigManager& config, TableLocations where) : config_(config), where_(std::move(where)) {}

void CodeTablePage::install() {
    BuiltinFiles::install(BuiltinFiles::Page::CodeTable, where_.resourceFolder, where_.userFolder,
                          BuiltinFiles::tellOver(config_));
}

void CodeTablePage::willAppear() {
    tables_ = scanTables(where_.userFolder);
    readLongestCode();
}

void CodeTablePage::readLongestCode() {
    // With no main code table chosen, the length stays unknown (0), so no note and no restriction
    // on the commit rule apply.
    longestCode_ = config_.codeTableName == kNoMainCodeTable
                       ? 0
                       : longestCodeIn(where_.perUserFolder / "mainCodeTable.database");
}

int CodeTablePage::longestCodeIn(const fs::path& db) {
    if (plat::unfitOwnFileAt(db)) return 0;
    int longest = 0;
    // Read-only, without following a symbolic link, waiting at most 200 ms for a lock; when no row
    // comes back, longest stays 0.
    sqlkit::readRows(db, SQLITE_OPEN_READONLY | sqlkit::SQLOwnFile::kOpenNoFollow, std::chrono::milliseconds(200),
                     "SELECT max(length(Code)) FROM CodeTable", {}, [&](const sqlkit::SQLRow& row) {
                         longest = static_cast<int>(row.integer(0));
                         // The aggregate yields one row; returning false stops the read after it.
                         return false;
                     });
    return longest;
}

bool CodeTablePage::commitRuleOffered(int index) const {
    // Beyond the longest code length, the rules that commit at the length would cut
    // longer codes.
    return !(commitsAtCodeLength(index) && longestCode_ > kLongestCodeLength);
}

std::string CodeTablePage::codeLengthNote() const {
    if (longestCode_ <= 0) return {};
    const std::string longest = std::to_string(longestCode_);
    // Above 10, no code length holds the longest code, whatever the rule: a 12-code table gets
    // this note.
    if (longestCode_ > kLongestCodeLength)
        return "最长编码 " + longest + " 码，超过码长上限：请用空格上屏、空码顶字上屏或空码直接上屏。";
    // The remaining checks only concern the two rules that commit at the code length.
    if (!commitsAtCodeLength(config_.fourCode)) return {};
    const std::string length = std::to_string(config_.codeLength);
    if (longestCode_ > config_.codeLength)
        return "有 " + longest + " 码的编码，码长 " + length + " 会截断它们：请把码长设为 " + longest + "。";
    // Longer than every code: the rule waits for keys no code has, and words typed on
    // without a space come out as letters.
    const int fitting = std::max(longestCode_, 3);
    // Here longestCode_ is at most codeLength, and the suggestion never goes below 3, the shortest
    // length offered. For example, longest 2 with code length 5 gives fitting 3, and the note asks
    // for 3.
    if (config_.codeLength > fitting)
        return "码表最长的编码是 " + longest + " 码，码长 " + length + " 比它长，" +
               commitRuleTitles(int(config_.codeLength))[config_.fourCode] + "时连着打会打不出字：请把码长设为 " +
               std::to_string(fitting) + "。";
    return {};
}

std::vector<std::string> CodeTablePage::scanTables(const fs::path& userFolder) {
    std::vector<std::string> titles;
    std::error_code ec;
    // A folder that cannot be read, or an error part-way through, ends the scan with the titles
    // found so far.
    for (fs::directory_iterator it(userFolder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        std::string name = it->path().filename().string();
        if (name.size() <= 4) continue;
        const std::string ext = name.substr(name.size() - 4);
        // Only ".txt" and ".TXT" count; a mixed case such as ".Txt" is skipped.
        if (ext != ".txt" && ext != ".TXT") continue;
        std::string title = name.substr(0, name.size() - 4);
        if (ext == ".TXT") {
            // Only the extension changes; an existing "title.txt" is never overwritten.
            const fs::path target = userFolder / (title + ".txt");
            std::error_code renameError;
            if (!fs::exists(target, renameError)) fs::rename(it->path(), target, renameError);
        }
        // The title is listed even when the rename did not happen. So "a.TXT" beside "a.txt"
        // yields "a" twice, which the sort and unique below reduce to one.
        if (!BuiltinFiles::isSafeTitle(title) || title == kNoMainCodeTable) continue;
        titles.push_back(std::move(title));
    }
    std::sort(titles.begin(), titles.end());
    titles.erase(std::unique(titles.begin(), titles.end()), titles.end());
    return titles;
}

std::array<std::string, 5> CodeTablePage::commitRuleTitles(int codeLength) {
    // The position is the stored rule value: selectedCommitRule returns config_.fourCode as the
    // index, and codeLengthNote indexes this array with it.
    return {"空格上屏", chineseNumeral(codeLength) + "码唯一上屏", "统一第" + chineseNumeral(codeLength + 1) + "码顶",
            "空码顶字上屏", "空码直接上屏"};
}

int CodeTablePage::selectedTable() const {
    auto it = std::find(tables_.begin(), tables_.end(), config_.codeTableName);
    return it == tables_.end() ? -1 : int(it - tables_.begin());
}

std::array<std::string, 5> CodeTablePage::commitRules() const { return commitRuleTitles(int(config_.codeLength)); }

int CodeTablePage::selectedCommitRule() const {
    const bool known =
        config_.fourCode >= storedValue(CommitRule::space) && config_.fourCode <= storedValue(CommitRule::emptyCommit);
    return known ? int(config_.fourCode) : -1;
}

int CodeTablePage::codeLengthIndex() const {
    // Code lengths 3 to 10 are rows 0 to 7; setCodeLengthIndex adds 3 back.
    return config_.codeLength >= 3 && config_.codeLength <= 10 ? int(config_.codeLength - 3) : -1;
}

// spaceClean wins when both flags are set.
int CodeTablePage::emptyCleanIndex() const { return config_.spaceClean ? 2 : config_.emptyClean ? 1 : 0; }
bool CodeTablePage::revealCode() const { return config_.revealCode; }
bool CodeTablePage::emptySlide() const { return config_.emptySlide; }
bool CodeTablePage::codetableInUserDict() const { return config_.codetableInUserDict; }

void CodeTablePage::selectMainCodeTable(const std::string& title, std::shared_ptr<ProgressSink> sink,
                                        std::function<void(bool)> done) {
    CodeTableChooser::selectMainCodeTable(config_, where_, title, std::move(sink),
                                          [this, alive = std::weak_ptr<int>(alive_), done](bool ok) {
        if (ok && !alive.expired()) followLongestCode();
        if (done) done(ok);
    });
}

void CodeTablePage::followLongestCode() {
    readLongestCode();
    if (longestCode_ <= 0) return;
    // For example, a longest code of 2 gives length 3, and one of 12 gives 10.
    const int length = std::clamp(longestCode_, 3, kLongestCodeLength);
    if (config_.codeLength != length) {
        config_.codeLength = length;
        config_.save();
    }
    // Only codes longer than 10 make an at-length rule unavailable; the rule then falls back to
    // 空格上屏.
    if (!commitRuleOffered(int(config_.fourCode))) {
        config_.fourCode = storedValue(CommitRule::space);
        config_.save();
    }
}

void CodeTablePage::setEmptyCleanIndex(int index) {
    // Any index other than 1 or 2 clears both flags, which is row 0.
    config_.emptyClean = index == 1;
    config_.save();
    config_.spaceClean = index == 2;
    config_.save();
}

bool CodeTablePage::setCodeLengthIndex(int index) {
    if (index < 0 || index > 7) return false;
    config_.codeLength = index + 3;
    config_.save();
    return true;
}

bool CodeTablePage::setCommitRule(int index) {
    // A rule that commitRuleOffered withholds is refused like an out-of-range index.
    if (index < storedValue(CommitRule::space) || index > storedValue(CommitRule::emptyCommit) ||
        !commitRuleOffered(index))
        return false;
    config_.fourCode = index;
    config_.save();
    return true;
}

void CodeTablePage::setRevealCode(bool on) {
    config_.revealCode = on;
    config_.save();
}

void CodeTablePage::setEmptySlide(bool on) {
    config_.emptySlide = on;
    config_.save();
}

void CodeTablePage::setCodetableInUserDict(bool on) {
    config_.codetableInUserDict = on;
    config_.save();
}

} // namespace kelvane
