#pragma once
#include "Settings/CodeTable/CodeTableChooser.h"
#include "Settings/ProgressSink.h"

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvane {

class ConfigManager;

// The code-table page: the main code-table pop-up, the commit rule, the code length,
// what an empty code does and three check boxes. Every change is saved at once.
class CodeTablePage {
public:
    CodeTablePage(ConfigManager& config, TableLocations where);

    // Puts the built-in code tables into the user folder (once, when the page is loaded).
    void install();
    // The page is shown: the table list is read again and every control follows the settings.
    void willAppear();

    // Titles of the code tables directly in the user folder, sorted. A "name.TXT" is
    // renamed to "name.txt" first (unless that name is taken).
    static std::vector<std::string> scanTables(const std::filesystem::path& userFolder);
    // The five commit-rule titles for a code length.
    static std::array<std::string, 5> commitRuleTitles(int codeLength);

    const std::vector<std::string>& tables() const { return tables_; }
    // Index of the active table in tables(), -1 when it names none listed.
    int selectedTable() const;
    std::array<std::string, 5> commitRules() const;
    int selectedCommitRule() const;
    int codeLengthIndex() const;
    // Whether the commit rule `index` is offered: those that commit at the code length
    // are not when the chosen table holds codes longer than any code length.
    bool commitRuleOffered(int index) const;
    // The longest code of the chosen table, 0 when it is not known.
    int longestCode() const { return longestCode_; }
    // What the page says about the code length and the chosen table's codes; empty
    // when every code of the table can be typed under the chosen rule.
    std::string codeLengthNote() const;
    // The longest code of the main code-table database at `db`, 0 when it cannot be read.
    static int longestCodeIn(const std::filesystem::path& db);
    static constexpr int kLongestCodeLength = 10;
    int emptyCleanIndex() const;
    bool revealCode() const;
    bool emptySlide() const;
    bool codetableInUserDict() const;
    std::filesystem::path userFolder() const { return where_.userFolder; }

    // Rebuilds the main code-table database from the chosen title; `done` runs on the
    // main queue with the result. The code length then follows the table's longest
    // code, and a rule that would cut its codes gives way to 空格上屏.
    void selectMainCodeTable(const std::string& title, std::shared_ptr<ProgressSink> sink,
                             std::function<void(bool)> done);
    void setEmptyCleanIndex(int index);
    // Both return false (nothing saved) for an index outside the pop-up.
    bool setCodeLengthIndex(int index);
    bool setCommitRule(int index);
    void setRevealCode(bool on);
    void setEmptySlide(bool on);
    void setCodetableInUserDict(bool on);

private:
    ConfigManager& config_;
    TableLocations where_;
    void readLongestCode();
    void followLongestCode();

    std::vector<std::string> tables_;
    int longestCode_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(); // a build outliving the page leaves it alone
};

} // namespace kelvane
