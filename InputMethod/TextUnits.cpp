/*
 * Splits, counts, upper-cases and scans UTF-8 text by converting it into ICU's UTF-16 strings.
 * userCharacters walks a root-locale character break iterator to find the characters a user sees.
 * userCharacterCount takes a byte-count shortcut for plain ASCII and otherwise falls back on that
 * split. codePoints serves both the colour-glyph scan and the break iterator's fallback when ICU
 * has no data.
 */
#include "InputMethod/TextUnits.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

namespace taviro {

std::vector<std::string> userCharacters(std::string_view text) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    // A character-instance iterator finds grapheme-cluster boundaries. The root locale keeps the
    // split the same whatever the user's language.
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        // Without ICU data: one code point per character.
        for (char32_t c : codePoints(text)) {
            std::string s;
            icu::UnicodeString(static_cast<UChar32>(c)).toUTF8String(s);
            out.push_back(s);
        }
        return out;
    }
    // Boundaries are UTF-16 offsets into u, not byte offsets into text, so every piece is cut from
    // u and converted back to UTF-8.
    it->setText(u);
    int32_t start = it->first();
    // Each pair of neighbouring boundaries bounds one character. For "e", a combining acute and
    // then "x", the boundaries are 0, 2 and 3, which gives two strings.
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        std::string s;
        u.tempSubStringBetween(start, end).toUTF8String(s);
        out.push_back(std::move(s));
    }
    return out;
}

std::size_t userCharacterCount(std::string_view text) {
    bool ascii = true;
    for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // CR LF is the one ASCII pair that makes a single character.
    if (ascii && text.find("\r\n") == std::string_view::npos) return text.size();
    // Any byte of 0x80 or above, or a CR LF pair, needs the real segmentation. "a\r\nb" counts 3
    // here, where its byte size is 4.
    return userCharacters(text).size();
}

std::string upperCased(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Root-locale mapping applies no language-specific rule, such as the Turkish dotted capital I,
    // so the result does not depend on the user's language.
    u.toUpper(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::u32string codePoints(std::string_view text) {
    std::u32string out;
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    for (int32_t i = 0; i < u.length();) {
        const UChar32 c = u.char32At(i);
        out += static_cast<char32_t>(c);
        // U16_LENGTH steps over both units of a surrogate pair. A character beyond the BMP
        // therefore gives one code point, not two halves.
        i += U16_LENGTH(c);
    }
    return out;
}

// One emoji-presentation character, or one U+FE0F selector anywhere in the text, is enough. Text
// such as "a" or a plain CJK string gives false.
bool hasColourGlyphs(std::string_view text) {
    for (char32_t c : codePoints(text)) {
        const auto u = static_cast<UChar32>(c);
        // Emoji by default, or a character asked to be one (U+FE0F).
        if (u == 0xFE0F || u_hasBinaryProperty(u, UCHAR_EMOJI_PRESENTATION)) return true;
    }
    return false;
}

} // namespace taviro
