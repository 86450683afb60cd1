#pragma once
// "ExtraCode": the characters besides the letters that the input method takes into
// its composition. A blank or a control character is never one: Space, Return, Enter,
// Tab, Backspace and Escape commit, page, edit or end a composition whatever else is
// listed, and one of them taken as a code key leaves no key to commit with. The
// punctuation and the digits keep their place here: listed, they give up their own
// function (paging, selecting, guiding) by the user's choice. The input method reads
// the setting and the preferences application stores it through usableExtraCode.

#include <string>
#include <string_view>

namespace contract {

inline constexpr std::string_view kExtraCodeKey = "ExtraCode";

// Whether the character `c` can never be an extra code character: a control
// character, a blank or an invisible space.
constexpr bool refusedAsExtraCode(char32_t c) {
    return c <= 0x20 || (c >= 0x7f && c <= 0xa0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200b) || c == 0x2028 ||
           c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x2060 || c == 0x3000 || c == 0xfeff;
}

struct ExtraCodeCheck {
    std::string usable;    // the text without the refused characters
    bool refused = false;  // whether there were any
};

// `text` (UTF-8) without the characters refusedAsExtraCode names. Bytes that do not
// decode stay as they are: no key types them.
ExtraCodeCheck checkExtraCode(std::string_view text);

std::string usableExtraCode(std::string_view text);

} // namespace contract
