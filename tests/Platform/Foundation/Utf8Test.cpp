/*
 * Checks the UTF-8 helpers. Encoding and decoding must round-trip at the edges of the one- to
 * four-byte forms. The strict decoders must reject malformed input without moving the cursor.
 * utf8Characters must split broken text so that each stray byte is a character of its own.
 * utf8CharacterStart must back up to a lead byte.
 */
#include "Platform/Foundation/Utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The cases are the last code point of each length and the first of the next, ending at 0x10FFFF.
TEST(Utf8, EncodesEachLengthAndDecodesBack) {
    const struct {
        char32_t cp;
        const char* bytes;
    } cases[] = {
        {U'a', "a"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {U'中', "\xE4\xB8\xAD"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plat::encodeUtf8(c.cp), c.bytes) << std::hex << static_cast<unsigned>(c.cp);
        auto back = plat::decodeUtf8(c.bytes);
        ASSERT_TRUE(back) << std::hex << static_cast<unsigned>(c.cp);
        EXPECT_EQ(*back, std::vector<char32_t>{c.cp});
    }
    std::string joined = "x";
    plat::appendUtf8(joined, U'国');
    EXPECT_EQ(joined, "x国");
}

// Each bad sequence is tried alone, after valid text and before valid text, so rejection does not
// depend on where it appears.
TEST(Utf8, RejectsMalformedSequencesWithoutMoving) {
    const struct {
        std::string bytes;
        const char* why;
    } cases[] = {
        {"\x80", "stray continuation byte"},
        {"\xC0\x80", "overlong NUL"},
        {"\xC1\xBF", "overlong two-byte"},
        {"\xE0\x9F\xBF", "overlong three-byte"},
        {"\xF0\x8F\xBF\xBF", "overlong four-byte"},
        {"\xED\xA0\x80", "high surrogate"},
        {"\xED\xBF\xBF", "low surrogate"},
        {"\xF4\x90\x80\x80", "above U+10FFFF"},
        {"\xF5\x80\x80\x80", "lead byte beyond F4"},
        {"\xFF", "never a lead byte"},
        {"\xE4\xB8", "cut short"},
        {"\xE4\x41\xAD", "continuation missing"},
    };
    for (const auto& c : cases) {
        std::size_t i = 0;
        EXPECT_FALSE(plat::nextCodePoint(c.bytes, i)) << c.why;
        // On failure the index is left where it was, so the caller can still report or skip from
        // that byte.
        EXPECT_EQ(i, 0u) << c.why;
        EXPECT_FALSE(plat::decodeUtf8("ok" + c.bytes)) << c.why;
        EXPECT_FALSE(plat::isValidUtf8(c.bytes + "ok")) << c.why;
    }
    std::size_t end = 0;
    EXPECT_FALSE(plat::nextCodePoint("", end));
    // Empty text is valid and decodes to no code points, while nextCodePoint finds nothing to read
    // at its end.
    EXPECT_TRUE(plat::isValidUtf8(""));
    EXPECT_EQ(plat::decodeUtf8(""), std::vector<char32_t>{});
}

// Text that may hold broken bytes splits into characters without losing or merging
// any byte: a lead byte takes only the continuation bytes it asks for.
TEST(Utf8, SplitsTextWithBrokenBytesIntoCharacters) {
    const struct {
        std::string text;
        std::vector<std::string> characters;
        const char* why;
    } cases[] = {
        {"", {}, "empty"},
        {"中a国", {"中", "a", "国"}, "well-formed"},
        {"\xF0\x9F\x98\x80!", {"\xF0\x9F\x98\x80", "!"}, "four bytes"},
        {"\xE4\xB8", {"\xE4\xB8"}, "cut at the end"},
        {"\xE4" "a", {"\xE4", "a"}, "lead byte without its continuation"},
        {"\x80\x80" "a", {"\x80", "\x80", "a"}, "stray continuation bytes"},
        {"\xC3\xA9\x80", {"\xC3\xA9", "\x80"}, "one continuation byte too many"},
        {"\xFF\x80", {"\xFF", "\x80"}, "a byte that starts nothing"},
    };
    // The count must match the split, byte for byte, in every case.
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto ch : plat::utf8Characters(c.text)) got.emplace_back(ch);
        EXPECT_EQ(got, c.characters) << c.why;
        EXPECT_EQ(plat::utf8CharacterCount(c.text), c.characters.size()) << c.why;
    }
}

TEST(Utf8, CharacterStartBacksUpOverContinuationBytes) {
    const std::string text = "a中b";
    // In "a中b", bytes 1 to 3 are the middle character, so offsets 2 and 3 back up to 1. Offset 5
    // is the end, and 9, past the end, also gives 5.
    const std::size_t cases[][2] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 4}, {5, 5}, {9, 5}};
    for (const auto& c : cases) EXPECT_EQ(plat::utf8CharacterStart(text, c[0]), c[1]) << c[0];
}

} // namespace
