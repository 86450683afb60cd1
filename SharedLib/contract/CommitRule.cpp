/*
 * Maps a stored FourCode to its self-committing rule: values 1 through 4 give their rule, any
 * other none.
 */
#include "SharedLib/contract/CommitRule.h"

namespace contract {

std::optional<CommitRule> automaticCommitRule(std::int64_t fourCode) {
    if (fourCode < storedValue(CommitRule::uniqueAtLength) || fourCode > storedValue(CommitRule::emptyCommit))
        return std::nullopt;
    return static_cast<CommitRule>(fourCode);
}

} // namespace contract
