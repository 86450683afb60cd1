/*
 * Exercises ScriptedClient, a text client driven directly by the test, together with the UTF-16
 * helpers it counts ranges with. Marked text replaces itself until a commit or an empty mark ends
 * it. Ranges and lengths are in UTF-16 units, so an emoji takes two. The call log is capped at
 * kCallLogLimit and keeps the newest calls. A malformed UTF-8 sequence becomes a single U+FFFD,
 * and the characters around it are kept.
 */
#include "Platform/InputMethodKit/ScriptedClient.h"
#include "Platform/InputMethodKit/Utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace plat;

TEST(ScriptedClient, MarkedTextIsReplacedByTheCommit) {
    ScriptedClient c;
    c.setText("ab");
    c.setMarkedText("ni", {}, TextRange::notFound(), TextRange::notFound());
    // "ab" is two units, so the marked "ni" starts at 2 and spans 2.
    EXPECT_EQ(c.markedRange(), (TextRange{2, 2}));
    // A second mark replaces the first instead of appending to it, which gives "abnihao" rather
    // than "abninihao".
    c.setMarkedText("nihao", {}, TextRange::notFound(), TextRange::notFound());
    EXPECT_EQ(c.text(), "abnihao");
    c.insertText("你好", TextRange::notFound());
    EXPECT_EQ(c.text(), "ab你好");
    EXPECT_EQ(c.markedRange(), (TextRange{kNotFound, 0}));
    // The caret sits after the commit: "ab你好" is 4 units long.
    EXPECT_EQ(c.selectedRange(), (TextRange{4, 0}));
    c.setMarkedText("x", {}, TextRange::notFound(), TextRange::notFound());
    // An empty mark ends the composition without adding text, so "x" leaves nothing behind and
    // insertions() records only real commits.
    c.setMarkedText("", {}, TextRange::notFound(), TextRange::notFound());
    EXPECT_EQ(c.text(), "ab你好");
    EXPECT_EQ(c.insertions(), (std::vector<std::string>{"你好"}));
}

TEST(ScriptedClient, RangesCountUtf16Units) {
    ScriptedClient c;
    c.setText("a😀你");  // 1 + 2 + 1 units
    // "a😀你" is 1 + 2 + 1 = 4 units, so the caret at the end is at 4.
    EXPECT_EQ(c.selectedRange(), (TextRange{4, 0}));
    EXPECT_EQ(c.stringFromRange({1, 2}, nullptr), "😀");
    TextRange actual;
    // A length past the end is clipped: {3, 50} reads only "你", and the range actually used is
    // reported as {3, 1}.
    EXPECT_EQ(c.stringFromRange({3, 50}, &actual), "你");
    EXPECT_EQ(actual, (TextRange{3, 1}));
    // A negative length yields no text at all.
    EXPECT_EQ(c.stringFromRange({0, -1}, nullptr), std::nullopt);
    // With setGivesText(false) the client refuses every read, even of a valid range.
    c.setGivesText(false);
    EXPECT_EQ(c.stringFromRange({0, 1}, nullptr), std::nullopt);
}

TEST(ScriptedClient, SyntheticKeysEditLikeAnEditor) {
    ScriptedClient c;
    c.setText("《》");
    // The expected texts show what each key code does to the text and caret. The insert after key
    // 123 lands between the brackets.
    c.applyKeyPress(123);
    c.insertText("书", TextRange::notFound());
    EXPECT_EQ(c.text(), "《书》");
    c.applyKeyPress(124);
    c.applyKeyPress(51);
    c.applyKeyPress(51);
    EXPECT_EQ(c.text(), "《");
    c.setText("a😀");
    // One key press removes the whole emoji, both of its UTF-16 units, and leaves "a".
    c.applyKeyPress(51);
    EXPECT_EQ(c.text(), "a");
}

TEST(ScriptedClient, CallLogKeepsOnlyTheLatestCalls) {
    ScriptedClient c;
    // Three times the limit plus 7 forces the log to wrap several times before the last call is
    // made.
    const std::size_t many = ScriptedClient::kCallLogLimit * 3 + 7;
    for (std::size_t i = 0; i < many; ++i) c.selectedRange();
    c.markedRange();
    EXPECT_LE(c.calls().size(), ScriptedClient::kCallLogLimit);
    ASSERT_FALSE(c.calls().empty());
    // The newest call survives the trimming, so older entries are the ones discarded.
    EXPECT_EQ(c.calls().back(), "markedRange");
}

TEST(Utf16, RoundTripsAndRepairs) {
    EXPECT_EQ(utf16ToUtf8(utf8ToUtf16("a你😀")), "a你😀");
    EXPECT_EQ(utf16Length("a你😀"), 4u);
    // A three-byte lead with only one continuation byte becomes a single replacement character.
    EXPECT_EQ(utf8ToUtf16("\xE4\xBD"), u"\uFFFD");  // cut short
    // A lone high surrogate converts to U+FFFD, which is the bytes EF BF BD in UTF-8.
    EXPECT_EQ(utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

// A malformed character is one U+FFFD: a lead byte with the continuation bytes it
// asks for (as many as follow), or a lone byte. The letters around it stay, so a
// text counts the same units alone as inside a longer one.
TEST(Utf16, MalformedCharacterIsOneReplacementAndKeepsItsNeighbours) {
    const struct {
        std::string bytes;
        std::u16string units;
        const char* why;
    } cases[] = {
        {"\xE4\xBD", u"\uFFFD", "cut short"},
        {"\xE4" "a", u"\uFFFDa", "lead byte before a letter at the end"},
        {"\xF0\x9F\x98!", u"\uFFFD!", "four-byte lead cut short before a letter"},
        {"\xE4\x41\xAD", u"\uFFFDA\uFFFD", "continuation missing"},
        {"\x80\x80", u"\uFFFD\uFFFD", "stray continuation bytes"},
        {"\xC3\xA9\x80", u"\u00E9\uFFFD", "one continuation byte too many"},
        {"\xC0\x80", u"\uFFFD", "overlong NUL"},
        {"\xE0\x9F\xBF", u"\uFFFD", "overlong three-byte"},
        {"\xF0\x8F\xBF\xBF", u"\uFFFD", "overlong four-byte"},
        {"\xED\xA0\x80", u"\uFFFD", "surrogate"},
        {"\xF4\x90\x80\x80", u"\uFFFD", "above U+10FFFF"},
        {"\xFF", u"\uFFFD", "never a lead byte"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8ToUtf16(c.bytes), c.units) << c.why;
        // Wrapping each case in "x" and "yz" checks that the bad sequence never swallows its
        // neighbours.
        EXPECT_EQ(utf8ToUtf16("x" + c.bytes + "yz"), u"x" + c.units + u"yz") << c.why;
        // The length helper must agree with the converter, so that ranges count the same units the
        // text holds.
        EXPECT_EQ(utf16Length(c.bytes), c.units.size()) << c.why;
    }
}

} // namespace
