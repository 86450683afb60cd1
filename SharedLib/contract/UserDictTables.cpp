#include "SharedLib/contract/UserDictTables.h"

namespace contract {

bool learnsShapeCodes(const UserDictSettings& s) {
    return !s.quanPin && s.codeTableName != kNoMainCodeTableName && (s.disableDatabase || typesShapeCodes(s.fourCode));
}

std::string userDictTableName(const UserDictSettings& s) {
    const bool noMainTable = s.codeTableName == kNoMainCodeTableName;
    if (s.quanPin)
        return noMainTable ? std::string(kFullPinyinTableSuffix)
                           : std::string(s.codeTableName) + std::string(kFullPinyinTableSuffix);
    if (!s.disableDatabase && noMainTable) return std::string(s.inputPlanName);
    // Shape codes are the same whichever layout is chosen, and so are the words
    // learnt under them; a code table mixed with double pinyin keeps one table per
    // layout.
    if (learnsShapeCodes(s)) return std::string(s.codeTableName) + std::string(kShapeCodeTableSuffix);
    return std::string(s.codeTableName) + std::string(s.inputPlanName);
}

std::string setAsideTableName(std::string_view table) {
    return std::string(table) + std::string(kSetAsideTableSuffix);
}

bool isLayoutTable(std::string_view table, std::string_view layout, const std::vector<std::string>& layouts) {
    if (layout.empty() || !table.ends_with(layout)) return false;
    if (table.ends_with(kSetAsideTableSuffix) || table.ends_with(kShapeCodeTableSuffix) ||
        table.ends_with(kFullPinyinTableSuffix))
        return false;
    for (const auto& other : layouts)
        if (other.size() > layout.size() && other.ends_with(layout) && table.ends_with(other)) return false;
    return true;
}

} // namespace contract
