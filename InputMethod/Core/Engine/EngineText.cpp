/*
 * UTF-8 text helpers for the engine: counting, slicing and listing text by character, ASCII-only
 * case tests and word capitalisation, and splitting Chinese text into paragraphs, sentences or
 * words. Character slicing goes through offsetAfter, which walks the platform helper's
 * per-character byte lengths, so counts are in characters, not bytes. Word and sentence splitting
 * hands the text to an ICU break iterator for the zh_Hans_CN locale; paragraph splitting is done
 * by hand without ICU.
 */
#include "InputMethod/Core/Engine/EngineText.h"

#include "Platform/Foundation/Utf8.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace taviro {

namespace {

// Byte offset after the first n characters.
std::size_t offsetAfter(std::string_view text, std::size_t n) {
    // Stops at the end of the text when it has fewer than n characters, so any n past the end
    // gives text.size(); e.g. "a中b" with n = 2 gives 1 + 3 = 4, 中 taking three UTF-8 bytes.
    std::size_t at = 0;
    for (std::size_t i = 0; i < n && at < text.size(); ++i) at += plat::utf8CharacterLength(text, at);
    return at;
}

bool isAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

std::vector<std::string> utf8Characters(std::string_view text) {
    std::vector<std::string> out;
    for (const auto ch : plat::utf8Characters(text)) out.emplace_back(ch);
    return out;
}

std::size_t characterCount(std::string_view text) { return plat::utf8CharacterCount(text); }

// An n of zero gives an empty string; an n at or past the character count gives the whole text.
std::string characterPrefix(std::string_view text, std::size_t n) {
    return std::string(text.substr(0, offsetAfter(text, n)));
}

// The counterpart of characterPrefix: characterPrefix(t, n) followed by dropCharacters(t, n) is t
// again for any n.
std::string dropCharacters(std::string_view text, std::size_t n) {
    return std::string(text.substr(offsetAfter(text, n)));
}

std::string lastCharacter(std::string_view text) {
    auto chars = utf8Characters(text);
    return chars.empty() ? std::string() : chars.back();
}

bool containsUpperAscii(std::string_view text) {
    for (char c : text)
        if (c >= 'A' && c <= 'Z') return true;
    return false;
}

bool startsWithUpperAscii(std::string_view text) { return !text.empty() && text[0] >= 'A' && text[0] <= 'Z'; }

// A letter or digit after any non-alphanumeric ASCII byte starts a word; its first letter is
// raised and the rest lowered. "hELLO wORLD" becomes "Hello World", and "3D" becomes "3d" because
// the digit opens the word.
std::string capitalized(std::string_view text) {
    std::string out(text);
    bool wordStart = true;
    for (char& c : out) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            // Part of a non-ASCII character: neither a letter we change nor a break.
            wordStart = false;
            continue;
        }
        if (isAsciiAlnum(c)) {
            if (wordStart && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            else if (!wordStart && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            wordStart = false;
        } else {
            wordStart = true;
        }
    }
    return out;
}

// Answers whether `text` occurs anywhere in `string`; an empty `text` is found in every string.
bool rangeOfText(std::string_view string, std::string_view text) { return string.find(text) != std::string_view::npos; }

std::vector<std::string> tokenizeChinese(TokenizerUnit unit, std::string_view text) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    if (unit == TokenizerUnit::paragraph) {
        // Paragraphs end after each line break.
        std::size_t start = 0;
        // Each piece keeps its trailing '\n', so "a\n\nb" gives "a\n", "\n" and "b", and text
        // without a line break is a single piece.
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            end = end == std::string_view::npos ? text.size() : end + 1;
            out.emplace_back(text.substr(start, end - start));
            start = end;
        }
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale("zh_Hans_CN");
    std::unique_ptr<icu::BreakIterator> it(unit == TokenizerUnit::word
                                               ? icu::BreakIterator::createWordInstance(locale, status)
                                               : icu::BreakIterator::createSentenceInstance(locale, status));
    // A failed iterator yields an empty list, the same as empty input.
    if (U_FAILURE(status) || !it) return out;
    // Break offsets are UTF-16 indices into u, so each piece is cut from u and converted back
    // rather than sliced from the UTF-8 text.
    const icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    it->setText(u);
    int32_t start = it->first();
    // Each pair of neighbouring boundaries is one piece; start moves to the previous end, so
    // pieces cover the text without gaps.
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        // Word units leave out runs of spaces and punctuation.
        if (unit == TokenizerUnit::word && it->getRuleStatus() == UBRK_WORD_NONE) continue;
        std::string piece;
        u.tempSubStringBetween(start, end).toUTF8String(piece);
        out.push_back(std::move(piece));
    }
    return out;
}

} // namespace taviro
