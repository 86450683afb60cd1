/*
 * Converts between code points and UTF-8 in two ways. nextCodePoint is the strict decoder behind
 * decodeUtf8 and isValidUtf8. utf8CharacterLength is a lenient splitter that never fails on bad
 * bytes, and the counting, splitting and start-finding helpers all rest on it.
 */
#include "Platform/Foundation/Utf8.h"

#include <algorithm>

namespace plat {

// The branch is picked by the code point's size. For example, U+00E9 takes the two-byte branch and
// becomes 0xC0|(233>>6)=0xC3, then 0x80|(233&0x3F)=0xA9.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string encodeUtf8(char32_t cp) {
    std::string out;
    appendUtf8(out, cp);
    return out;
}

std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& i) {
    if (i >= text.size()) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t len;
    char32_t cp;
    if (b0 < 0x80) {
        ++i;
        return b0;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        return std::nullopt; // continuation byte, C0/C1 (always overlong) or beyond F4
    }
    // Length is checked before any continuation byte is read. `i` only moves at the end, so every
    // failure leaves it unchanged.
    if (text.size() - i < len) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong two-byte forms are already rejected by the lead range C2..DF, so only three- and
    // four-byte ones are checked here. For example, E0 80 80 decodes to 0, which is below 0x800
    // and is rejected.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return std::nullopt;
    i += len;
    return cp;
}

std::optional<std::vector<char32_t>> decodeUtf8(std::string_view text) {
    std::vector<char32_t> out;
    // A code point never takes fewer than one byte, so the byte count bounds the result.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto cp = nextCodePoint(text, i);
        if (!cp) return std::nullopt;
        out.push_back(*cp);
    }
    return out;
}

bool isValidUtf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        // ASCII bytes are skipped without calling the decoder.
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
        } else if (!nextCodePoint(bytes, i)) {
            return false;
        }
    }
    return true;
}

std::size_t utf8CharacterLength(std::string_view text, std::size_t i) {
    if (i >= text.size()) return 0;
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t want = 1;
    if ((lead & 0xE0) == 0xC0) want = 2;
    else if ((lead & 0xF0) == 0xE0) want = 3;
    else if ((lead & 0xF8) == 0xF0) want = 4;
    std::size_t n = 1;
    while (n < want && i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    return n;
}

std::vector<std::string_view> utf8Characters(std::string_view text) {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8CharacterLength(text, i);
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

std::size_t utf8CharacterCount(std::string_view text) {
    std::size_t count = 0;
    // Each step advances at least one byte, so the loop always ends.
    for (std::size_t i = 0; i < text.size(); ++count) i += utf8CharacterLength(text, i);
    return count;
}

std::size_t utf8CharacterStart(std::string_view text, std::size_t at) {
    at = std::min(at, text.size());
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

} // namespace plat
