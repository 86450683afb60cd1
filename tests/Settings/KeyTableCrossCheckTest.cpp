// Both programs read and write "config.plist": each settings store's option table is
// the shared key table's rows for that program, spelt, typed and defaulted alike.
#include "InputMethod/Core/Settings.h"
#include "Settings/ConfigManager.h"
#include "SharedLib/contract/ConfigPlistKeys.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using contract::ConfigKeyOwner;
using contract::ConfigKeyType;

// Compares a store's option with its row of the shared table. Only the default field matching the
// row's type is checked, and the types are compared as ints so the two type enums need not be the
// same type.
template <class Option>
void expectSameRow(const contract::ConfigKey& row, const Option& option) {
    switch (row.type) {
    case ConfigKeyType::Bool: EXPECT_EQ(option.boolDefault, row.boolDefault) << row.key; break;
    case ConfigKeyType::Int: EXPECT_EQ(option.intDefault, row.intDefault) << row.key; break;
    case ConfigKeyType::String: EXPECT_EQ(option.stringDefault, row.stringDefault) << row.key; break;
    }
    EXPECT_EQ(static_cast<int>(option.type), static_cast<int>(row.type)) << row.key;
}

// A store must have an option for a row exactly when the row's owner does not exclude that store:
// a PreferencesOnly row is absent from the input method's table, an InputMethodOnly row is absent
// from preferences, and any other row is in both.
TEST(KeyTableCrossCheckTest, EachStoreHoldsExactlyItsRowsOfTheSharedTable) {
    std::size_t im = 0, prefs = 0;
    for (const auto& row : contract::kConfigPlistKeys) {
        const auto* imOption = taviro::findOption(row.key);
        const auto* prefOption = kelvane::findConfigOption(row.key);
        EXPECT_EQ(imOption != nullptr, row.owner != ConfigKeyOwner::PreferencesOnly) << row.key;
        EXPECT_EQ(prefOption != nullptr, row.owner != ConfigKeyOwner::InputMethodOnly) << row.key;
        if (imOption) expectSameRow(row, *imOption), ++im;
        if (prefOption) expectSameRow(row, *prefOption), ++prefs;
    }
    // Only rows found are counted, so equality with each table's size means no store has an option
    // the shared table lacks.
    EXPECT_EQ(im, std::size(taviro::kSettingsOptions));
    EXPECT_EQ(prefs, std::size(kelvane::kConfigOptions));
    // Fixed totals, so a row added or dropped on both sides at once still fails here.
    EXPECT_EQ(im, 83u);
    EXPECT_EQ(prefs, 100u);

    // Preferences lists exactly these two keys as belonging to the input method only.
    std::set<std::string_view> imOnly(std::begin(kelvane::kInputMethodOnlyKeys),
                                      std::end(kelvane::kInputMethodOnlyKeys));
    EXPECT_EQ(imOnly, (std::set<std::string_view>{"ExpDicVersion", "EnglishDBVersion"}));
}

TEST(KeyTableCrossCheckTest, KeysAreUniqueAndRangesNameIntKeys) {
    std::set<std::string_view> seen;
    for (const auto& row : contract::kConfigPlistKeys) EXPECT_TRUE(seen.insert(row.key).second) << row.key;
    for (const auto& range : contract::kConfigIntRanges) {
        const auto* row = contract::findConfigKey(range.key);
        // Stops this test here, since the row is dereferenced next.
        ASSERT_NE(row, nullptr) << range.key;
        EXPECT_EQ(row->type, ConfigKeyType::Int) << range.key;
        // Each ranged key's default must itself lie within its range.
        EXPECT_TRUE(contract::intInRange(range.key, row->intDefault)) << range.key;
    }
}

} // namespace
