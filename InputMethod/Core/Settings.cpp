/*
 * Supplies the default silence list and punctuation map, looks up and compares single options, and
 * derives the typing modes that depend on several options together.
 */
#include "InputMethod/Core/Settings.h"

#include "SharedLib/contract/CommitRule.h"

namespace taviro {

// A new profile silences no program, as in the preferences application.
StringMap defaultSilenceDict() { return {}; }

StringMap defaultPuncMapDict() {
    return {
        {",", "\uFF0C"},          {".", "\u3002"},        {"\\", "\u3001"},
        {"/", "/"},               {"!", "\uFF01"},        {"?", "\uFF1F"},
        {"$", "\uFFE5"},          {"^", "\u2026\u2026"},  {"(", "\uFF08"},
        {")", "\uFF09"},          {"_", "\u2014\u2014"},  {":", "\uFF1A"},
        {";", "\uFF1B"},          {"'", "\u2018"},        {"\"", "\u201C"},
        {"[", "\u3010"},          {"]", "\u3011"},        {"{", "\uFF5B"},
        {"}", "\uFF5D"},          {"~", "\uFF5E"},        {"`", "\u00B7"},
        {"<", "\u300A"},          {">", "\u300B"},
    };
}

// A linear scan of kSettingsOptions in which the first row with the key wins.
const OptionSpec* findOption(std::string_view key) {
    for (const auto& option : kSettingsOptions)
        if (option.key == key) return &option;
    return nullptr;
}

bool codeTablesAlone(const Settings& s) {
    // With the database off, either a table other than the default Settings{}.codeTableName or
    // leaving full pinyin counts as code tables alone.
    return s.disableDatabase && (s.codeTableName != Settings{}.codeTableName || !s.quanPin);
}

bool mainCodeTableInUse(const Settings& s) { return s.codeTableVersion >= 0; }

bool doublePinyinUnderARuleWithoutATable(const Settings& s) {
    return !s.quanPin && !codeTablesAlone(s) && contract::typesShapeCodes(s.fourCode) && !mainCodeTableInUse(s);
}

bool sameOptionValue(const OptionSpec& option, const Settings& a, const Settings& b) {
    // Compares through the member pointer matching option.type; the other two pointers in the row
    // are null.
    switch (option.type) {
    case OptionType::Bool: return a.*option.boolField == b.*option.boolField;
    case OptionType::Int: return a.*option.intField == b.*option.intField;
    case OptionType::String: return a.*option.stringField == b.*option.stringField;
    }
    return true;
}

} // namespace taviro
