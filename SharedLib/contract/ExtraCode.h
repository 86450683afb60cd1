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
inline ExtraCodeCheck checkExtraCode(std::string_view text) {
    ExtraCodeCheck out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
        bool whole = length > 0 && i + length <= text.size();
        char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1f : length == 3 ? lead & 0x0f : lead & 0x07;
        for (std::size_t k = 1; whole && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            whole = (next & 0xc0) == 0x80;
            c = (c << 6) | (next & 0x3f);
        }
        const std::size_t step = whole ? length : 1;
        if (whole && refusedAsExtraCode(c)) out.refused = true;
        else out.usable.append(text.substr(i, step));
        i += step;
    }
    return out;
}

inline std::string usableExtraCode(std::string_view text) { return checkExtraCode(text).usable; }

} // namespace contract
