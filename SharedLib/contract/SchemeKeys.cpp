/*
 * Appends each printable ASCII non-letter of a key to `keys` unless already there, so repeats stay
 * single.
 */
#include "SharedLib/contract/SchemeKeys.h"

namespace contract {

void addSchemeCodeKeys(std::string& keys, std::string_view mapKey) {
    for (char c : mapKey) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && c > ' ' && c < 0x7f && keys.find(c) == std::string::npos) keys += c;
    }
}

} // namespace contract
