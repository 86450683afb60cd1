#pragma once
// "FourCode": how a shape code is committed. The stored value is the rule's number,
// which is also the index of its item in the code-table page's rule pop-up. N is
// "CodeLength".

#include <cstdint>
#include <optional>

namespace contract {

enum class CommitRule : std::int64_t {
    space = 0,           // 空格上屏: only a key that selects commits
    uniqueAtLength = 1,  // N码唯一上屏: an N-key code with one word commits it; key N+1 pushes out the word before
    overflowPush = 2,    // 统一第N+1码顶: key N+1 pushes out the word of the code before it
    emptyPush = 3,       // 空码顶字上屏: a key that leaves the code without a word pushes out the word before
    emptyCommit = 4,     // 空码直接上屏: as emptyPush; a code with one word and no longer code commits at once
};

// The number a rule is stored as.
constexpr std::int64_t storedValue(CommitRule rule) { return static_cast<std::int64_t>(rule); }

// Whether the stored value makes the keys shape codes of the code table, committed
// by a rule past `space`; at `space` (or below) they are double pinyin, with or
// without a code table.
constexpr bool typesShapeCodes(std::int64_t fourCode) { return fourCode > storedValue(CommitRule::space); }

// The rule that commits by itself, as the stored value chooses it: none for
// `space` and for a value no rule has.
std::optional<CommitRule> automaticCommitRule(std::int64_t fourCode);

} // namespace contract
