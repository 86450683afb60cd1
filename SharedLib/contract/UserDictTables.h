#pragma once
// The tables of user.db that hold learnt words: one per way of typing, named from the
// settings. The input method learns into them; the preferences application moves the
// keys of their words when a double-pinyin layout changes. Both name them alike here.

#include "SharedLib/contract/CommitRule.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace contract {

inline constexpr std::string_view kNoMainCodeTableName = "不使用主码表";
inline constexpr std::string_view kFullPinyinTableSuffix = "Quanpin";
inline constexpr std::string_view kShapeCodeTableSuffix = "Xingma";
// Words whose syllables a layout edit left without keys, beside their table.
inline constexpr std::string_view kSetAsideTableSuffix = " 旧键位";

// The settings that choose the table.
struct UserDictSettings {
    bool quanPin = true;
    std::string_view codeTableName = kNoMainCodeTableName;
    std::string_view inputPlanName;
    bool disableDatabase = false;
    std::int64_t fourCode = storedValue(CommitRule::space);
};

// Typing by shape codes alone, code tables alone (whatever the commit rule) or a
// commit rule with a code table: the keys do not depend on a double-pinyin layout.
bool learnsShapeCodes(const UserDictSettings& s);

std::string userDictTableName(const UserDictSettings& s);

std::string setAsideTableName(std::string_view table);

// Whether `table` holds words typed with the double-pinyin layout `layout`, under no
// main code table or under one: the layout's name, or a code table's name followed by
// it. A name that another of `layouts` (the titles in use or on disk) ends with more
// of belongs to that one ("五笔自然码" is 自然码's, not 码's).
bool isLayoutTable(std::string_view table, std::string_view layout, const std::vector<std::string>& layouts);

} // namespace contract
