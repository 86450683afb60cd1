/*
 * Builds one candidate cell's labels and answers for the cell to a screen reader. setContent fills
 * and sizes both labels, setFrameSize derives the cell's frame from the content label's fitted
 * size, and layout places the labels in that frame, so the three must run in that order;
 * applyColors sets colours from the selection and the settings. A click or an accessibility press
 * posts DidClickCandidate with the cell for its controller to act on. The spoken description uses
 * a character-explanation library read from a plist, which all cells share behind a mutex.
 */
#include "InputMethod/TavCandidates/CandidateCell.h"

#include "InputMethod/Core/ConfigManager.h"
#include "InputMethod/Core/NotificationNames.h"
#include "InputMethod/TavCandidates/CandidateController.h"
#include "InputMethod/TextUnits.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Plist.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>

namespace taviro {
namespace {

// Halves go away from zero.
double rounded(double v) { return std::round(v); }

// Shared by every cell: the loaded library and the settings version it was read for, both guarded
// by the mutex.
struct VoiceOverCache {
    std::mutex mutex;
    std::optional<std::map<std::string, std::string>> library;
    long long version = 0;
};

VoiceOverCache& voiceOverCache() {
    static VoiceOverCache cache;
    return cache;
}

// Version 0 reads "VoiceOverLib 2", version 1 "VoiceOverLib", and any other version gives nothing;
// a missing file or a plist that is not a dictionary gives nothing, and entries that are not
// strings are skipped.
std::optional<std::map<std::string, std::string>> loadLibrary(long long version) {
    const char* name = version == 0 ? "VoiceOverLib 2" : version == 1 ? "VoiceOverLib" : nullptr;
    if (!name) return std::nullopt;
    const auto path = plat::Paths::resourcePath(plat::Bundle::TaviroMac2, name, "plist");
    if (!path) return std::nullopt;
    const auto value = plat::readPlistFile(*path);
    if (!value || value->type() != plat::PlistValue::Type::Dictionary) return std::nullopt;
    std::map<std::string, std::string> library;
    for (const auto& [key, entry] : *value->asDictionary())
        if (const auto* text = entry.stringPtr()) library.emplace(key, *text);
    return library;
}

} // namespace

CandidateCell::CandidateCell(CandidateController& window, int number) : number(number), window_(window) {}

std::string CandidateCell::displayText(const std::string& text) {
    const std::string_view sep = kHintSeparator;
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    // Copies the pieces between separators with one space in place of each separator; "ab",
    // separator, "cd" becomes "ab cd", and text with no separator comes back unchanged.
    for (std::size_t at = text.find(sep); at != std::string::npos; at = text.find(sep, from)) {
        out.append(text, from, at - from);
        out += ' ';
        from = at + sep.size();
    }
    out.append(text, from);
    return out;
}

double CandidateCell::setContent(const std::string& text, const Font& font) {
    const auto& env = window_.environment();
    const auto settings = env.config->settings();
    candidateContent = text;
    // Labels count from 1: cell 0 shows "1".
    numberField.text = std::to_string(number + 1);
    // The number is two thirds of the candidate's size, bold with no family, unless a candidate
    // font is set and the measurer has this font's family.
    Font numberFont{"", font.pointSize / 1.5, true};
    if (!settings->candidateFontName.empty() && !font.family.empty() && env.measurer->hasFont(font.family))
        numberFont = Font{font.family, font.pointSize / 1.5, false};
    numberField.font = numberFont;
    contentField.font = font;
    contentField.text = displayText(text);
    contentField.frame.size = env.measurer->sizeToFit(contentField.text, contentField.font);
    numberField.frame.size = env.measurer->sizeToFit(numberField.text, numberField.font);
    // The width needed: a content 40 wide and a number 8 wide ask for 58.
    return contentField.frame.size.width + numberField.frame.size.width + 10.0;
}

void CandidateCell::setFrameSize(int width) {
    const Size old = contentField.frame.size;
    // Only the content label takes the given width; the cell's size comes from the content's size
    // before this call, so setContent must come first. Content 40×20 with width 60 gives a content
    // of 60×20 and a cell of 55×22.
    contentField.frame.size = {static_cast<double>(width), std::trunc(old.height)};
    frame.size = {old.width + 15.0, old.height + 2.0};
}

void CandidateCell::layout() {
    const double h = frame.size.height;
    numberField.frame.origin = {2.0, rounded((h - numberField.frame.size.height) * 0.5)};
    contentField.frame.origin = {rounded(numberField.frame.maxX()) + 1.0,
                                 rounded((h - contentField.frame.size.height) * 0.5)};
    // A text limited to the cell's width ends inside the cell, where the
    // next candidate has not begun.
    const double room = frame.size.width - contentField.frame.origin.x;
    // In that example, with a number 8 wide, the content starts at 11, so room is 44 and its 60 is
    // cut to 44; a start past the cell's edge cuts the width to 0.
    if (contentField.frame.size.width > room) contentField.frame.size.width = std::max(room, 0.0);
}

void CandidateCell::applyColors() {
    const auto& env = window_.environment();
    const auto settings = env.config->settings();
    const bool dark = env.appearance->isDark();
    // Set on every call, so a cell that loses its selection also loses the underline; it needs
    // selectNoBG, the selection and content that hasColourGlyphs accepts.
    underlined = settings->selectNoBG && isSelected && hasColourGlyphs(candidateContent);
    if (settings->selectNoBG && isSelected) {
        // No highlight behind the cell: the number takes the text's colour, which
        // reads on the light and the dark window alike (white would vanish on the light one).
        contentField.color = CandidateColors::noBackgroundSelection();
        numberField.color = CandidateColors::noBackgroundSelection();
    } else if (isSelected) {
        contentField.color = Color::white();
        numberField.color = Color::white();
    } else {
        contentField.color = CandidateColors::fromRgbValue(dark ? settings->candidateFontColorDark
                                                                : settings->candidateFontColorLight);
        numberField.color = dark ? CandidateColors::lightGray() : CandidateColors::gray();
    }
}

void CandidateCell::didClickCell() {
    // The cell changes nothing itself; the controller's observer turns the post into a highlight
    // or a commit.
    window_.environment().notifications->post(DidClickCandidate, this);
}

bool CandidateCell::accessibilityPerformPress() {
    didClickCell();
    return true;
}

Rect CandidateCell::accessibilityFrame() const {
    // A cell on the shown page adds the window's origin to its frame; one off the page gives its
    // frame in window points.
    if (!inWindow_) return frame;
    const Rect w = window_.frame();
    return Rect{{w.origin.x + frame.origin.x, w.origin.y + frame.origin.y}, frame.size};
}

std::string CandidateCell::voiceOverDescription() const {
    const auto settings = window_.environment().config->settings();
    auto& cache = voiceOverCache();
    std::lock_guard lock(cache.mutex);
    // Reloads when nothing is loaded or the version setting changed; a failed load leaves the
    // cache empty, so the next description tries again.
    if (!cache.library || cache.version != settings->voiceOverLibVersion) {
        cache.version = settings->voiceOverLibVersion;
        cache.library = loadLibrary(cache.version);
    }

    // The first piece between spaces.
    const std::string shown = displayText(candidateContent);
    // Leading spaces are skipped; when no space follows the word, find gives npos and substr takes
    // the rest of the text.
    const auto start = shown.find_first_not_of(' ');
    const std::string word =
        start == std::string::npos ? std::string() : shown.substr(start, shown.find(' ', start) - start);
    // Nothing but spaces: there is no word to explain.
    if (word.empty()) return candidateContent;

    const auto characters = userCharacters(word);
    // A word of three or more characters is spoken whole before the characters are explained one
    // by one.
    const std::string prefix = characters.size() >= 3 ? word + "，" : std::string();
    std::string explanations;
    if (cache.library) {
        for (const auto& c : characters) {
            const auto it = cache.library->find(c);
            if (it != cache.library->end()) explanations += it->second + "，";
        }
    }
    // voiceOverWordOnly keeps only the explanations. A two-character word whose characters are
    // both missing from the library gives an empty result, so the word itself is returned.
    std::string result = settings->voiceOverWordOnly ? explanations : prefix + explanations;
    return result.empty() ? word : result;
}

void CandidateCell::resetVoiceOverCache() {
    auto& cache = voiceOverCache();
    std::lock_guard lock(cache.mutex);
    // With the library empty, the next description reloads whatever version the settings hold at
    // that time.
    cache.library.reset();
    cache.version = 0;
}

} // namespace taviro
