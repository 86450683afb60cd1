/*
 * Converts text between UTF-8 and UTF-16 one code point at a time, writing U+FFFD for what does
 * not decode; utf16Length measures a UTF-8 text by converting it whole.
 */
#include "Platform/InputMethodKit/Utf16.h"

#include "Platform/Foundation/Utf8.h"

namespace plat {

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // A malformed character (a lead byte and the continuation bytes it asks
        // for, or a lone byte) is one U+FFFD.
        const auto decoded = nextCodePoint(text, i);
        // A failed decode moves the index past the malformed sequence here, before the U+FFFD is
        // written, so the loop does not stall on it.
        if (!decoded) i += utf8CharacterLength(text, i);
        char32_t cp = decoded.value_or(0xFFFD);
        // Above the BMP a surrogate pair: U+1F600 leaves 0xF600, so 0xD800 + 0x3D = 0xD83D and
        // 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        appendUtf8(out, cp);
    }
    return out;
}

std::size_t utf16Length(std::string_view text) { return utf8ToUtf16(text).size(); }

} // namespace plat
