/*
 * Backs the extra-characters settings page. Field edits pass through contract::checkExtraCode,
 * which drops the characters the input method never takes, and the end of editing stores filtered
 * text. Each of five boxes switches one punctuation character in the stored text. Every store sets
 * both the shown text and the settings store, then saves at once. viewDidLoad sets the field and
 * the box states from the stored text, so box states are all off until it runs.
 */
#include "Settings/Editors/ExtraCodesController.h"

#include "Settings/ConfigManager.h"
#include "SharedLib/contract/ExtraCode.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>
#include <set>
#include <vector>

namespace kelvane {
namespace {

// The text cut into user-perceived characters; code points when ICU has no iterator.
std::vector<std::string> graphemes(const std::string& text) {
    std::vector<std::string> out;
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        // Without a break iterator, each code point becomes one piece, so a letter followed by a
        // combining accent splits into two pieces.
        for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
            std::string s;
            u.tempSubStringBetween(i, u.moveIndex32(i, 1)).toUTF8String(s);
            out.push_back(std::move(s));
        }
        return out;
    }
    it->setText(u);
    // Each piece runs from one boundary to the next. For "ab", first() is 0, the pieces are [0,1)
    // and [1,2), and the next call returns DONE.
    for (int32_t start = it->first(), end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        std::string s;
        u.tempSubStringBetween(start, end).toUTF8String(s);
        out.push_back(std::move(s));
    }
    return out;
}

bool isAsciiLetter(const std::string& c) {
    // Only single-byte ASCII letters match; a multi-byte grapheme never does.
    return c.size() == 1 && ((c[0] >= 'a' && c[0] <= 'z') || (c[0] >= 'A' && c[0] <= 'Z'));
}

} // namespace

const std::array<ExtraCodesController::Box, 5>& ExtraCodesController::boxes() {
    // Tag n sits at index n-1, which boxState, quickSetting and viewDidLoad rely on.
    static const std::array<Box, 5> kBoxes = {{
        {1, "fh", ";"},
        {2, "yh", "'"},
        {3, "dh", ","},
        {4, "jh", "."},
        {5, "xg", "/"},
    }};
    return kBoxes;
}

const std::string ExtraCodesController::kHelp =
    "在此输入需要进 Buffer 的额外字符\n"
    "比如分号、逗号、句号数字等\n"
    "输入的符号必须是英文字符且无需分隔\n"
    "如果对应符号有特殊功能则自动关闭\n"
    "比如逗句翻页和引导符等";

const std::string ExtraCodesController::kRefusedNotice =
    "空格、回车、Tab 等空白或控制字符用于上屏和翻页，不能作为额外编码，已去掉。";

ExtraCodesController::ExtraCodesController(ConfigManager& config) : config_(config) {}

void ExtraCodesController::viewDidLoad() {
    // A blank an earlier version stored is shown gone, and goes when the editing ends.
    fieldEdited(config_.extraCode);
    for (const auto& box : boxes())
        states_[box.tag - 1] = fieldText_.find(box.character) != std::string::npos;
}

bool ExtraCodesController::boxState(int tag) const { return tag >= 1 && tag <= 5 && states_[tag - 1]; }

void ExtraCodesController::quickSetting(int tag, bool on) {
    if (tag < 1 || tag > 5) return;
    states_[tag - 1] = on;
    const std::string character(boxes()[tag - 1].character);
    // The edit starts from the stored text with its unusable characters removed, not from the
    // field, so switching a box also drops stored blanks.
    std::string text = contract::usableExtraCode(config_.extraCode);
    if (on) {
        // Switching on appends at the end, for example "12" becomes "12;".
        text += character;
    } else {
        // Searching again from the same position after an erase also catches adjacent copies, so
        // ";;" loses both.
        for (auto pos = text.find(character); pos != std::string::npos; pos = text.find(character, pos))
            text.erase(pos, character.size());
    }
    store(std::move(text));
}

void ExtraCodesController::fieldEdited(const std::string& text) {
    auto check = contract::checkExtraCode(text);
    fieldText_ = std::move(check.usable);
    // The notice clears as soon as an edit holds no refused character.
    notice_ = check.refused ? kRefusedNotice : std::string();
}

void ExtraCodesController::controlTextDidEndEditing(const std::string& text) {
    // The notice is only set here, never cleared, so a notice from the last fieldEdited call
    // survives the store.
    if (contract::checkExtraCode(text).refused) notice_ = kRefusedNotice;
    store(filtered(text));
}

std::string ExtraCodesController::filtered(const std::string& text) {
    std::string result;
    std::set<std::string> kept;
    for (auto& c : graphemes(contract::usableExtraCode(text))) {
        // Letters are skipped, and kept.insert fails on a repeat, so ",a.," becomes ",." with
        // first-seen order kept.
        if (isAsciiLetter(c) || !kept.insert(c).second) continue;
        result += c;
    }
    return result;
}

void ExtraCodesController::store(std::string text) {
    // The field and the settings get the same text, which is then saved immediately.
    fieldText_ = text;
    config_.extraCode = std::move(text);
    config_.save();
}

} // namespace kelvane
