/*
 * Drives the Touch Bar scrubber in one of two modes, and isThinking_ tells them apart.
 * loadVisibleCandidates mirrors the candidate window's page, and taps highlight and select through
 * the window. updateCandidates instead fills the strip with next-word hints for the text before
 * the caret. Hints come from a table that is looked up lazily: it comes either from a background
 * read started in the constructor or from the injected loader. candidateCache_ is what the
 * scrubber shows, and reloadData pushes it to the host. The host then calls the didHighlight,
 * didSelect and didFinish methods with indices into that cache.
 */
#include "InputMethod/TavCandidates/TouchBarCandidateController.h"

#include "InputMethod/CandidateWindow.h"
#include "InputMethod/Core/Engine/EngineText.h"
#include "InputMethod/TavCandidates/CandidateCell.h"
#include "InputMethod/TextOutput.h"
#include "InputMethod/TextUnits.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Plist.h"

#include <algorithm>
#include <cctype>
#include <exception>

namespace taviro {
namespace {

std::string lowered(std::string text) {
    // Each byte is passed through std::tolower, so the word lookup ignores ASCII case in the last
    // word.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

TouchBarCandidateController::TouchBarCandidateController(Environment environment) : env_(std::move(environment)) {
    if (!env_.host) env_.host = &plat::TouchBarHost::shared();
    if (!env_.measurer) env_.measurer = std::make_shared<FixedWidthMeasurer>();
    // Without a Touch Bar, any injected loader is replaced and reading_ stays invalid, so
    // smartHint never waits and gives an empty table.
    if (!env_.host->exists()) {
        // Nothing is shown: the hints fall back to the common words.
        env_.loadHints = [] { return HintTable{}; };
    } else if (!env_.loadHints) {
        // The promise is held by a shared_ptr so that both the worker task and the future keep it
        // alive after the constructor returns. reading_ is only valid when the host exists and no
        // loader was given.
        auto done = std::make_shared<std::promise<std::shared_ptr<const HintTable>>>();
        reading_ = done->get_future().share();
        plat::WorkerPool::shared().submit([done] {
            // The promise is always kept: a failed read gives an empty table.
            std::shared_ptr<const HintTable> table;
            try {
                table = std::make_shared<const HintTable>(readBundleHints());
            } catch (const std::exception& e) {
                plat::log(std::string("Touch Bar hints not read: ") + e.what());
            }
            done->set_value(table ? std::move(table) : std::make_shared<const HintTable>());
        });
    }
}

// The fallback strip has sixteen fixed entries. It is used when there is no text before the caret,
// no hint matches, or no Touch Bar.
const std::vector<std::string>& TouchBarCandidateController::commonWords() {
    static const std::vector<std::string> words{"我", "你", "在", "这", "一", "不", "是", "有",
                                                "我们", "今天", "就", "好", "他", "那", "但", "也"};
    return words;
}

plat::TouchBarColor TouchBarCandidateController::unSelectedBackGroundColor() {
    return {49.0 / 255, 66.0 / 255, 79.0 / 255, 1.0};
}
plat::TouchBarColor TouchBarCandidateController::selectedBackGroundColor() {
    return {79.0 / 255, 98.0 / 255, 120.0 / 255, 1.0};
}
plat::TouchBarColor TouchBarCandidateController::stripBackground() { return {1.0, 1.0, 1.0, 0.2}; }

TouchBarCandidateController::HintTable TouchBarCandidateController::readBundleHints() {
    HintTable table;
    const auto path = plat::Paths::resourcePath(plat::Bundle::TaviroMac2, "smartHint", "plist");
    if (!path) return table;
    const auto value = plat::readPlistFile(*path);
    const auto* dictionary = value ? value->asDictionary() : nullptr;
    if (!dictionary) return table;
    // Entries that are not arrays are skipped, and non-string elements inside an array are
    // dropped. An array with no strings still becomes an empty list, so its key matches but shows
    // the common words.
    for (const auto& [key, entry] : *dictionary) {
        const auto* array = entry.asArray();
        if (!array) continue;
        std::vector<std::string> words;
        for (const auto& word : *array)
            if (const auto* text = word.stringPtr()) words.push_back(*text);
        table.emplace(key, std::move(words));
    }
    return table;
}

CandidateWindowDelegate* TouchBarCandidateController::delegate() const {
    // A delegate set through setDelegate wins. Otherwise the delegate is taken from the current
    // candidate window, and is null when there is none.
    if (imkDelegate_) return imkDelegate_;
    CandidateWindow* window = env_.window ? env_.window() : nullptr;
    return window ? window->delegate() : nullptr;
}

const TouchBarCandidateController::HintTable& TouchBarCandidateController::smartHint() {
    if (!smartHint_)
        smartHint_ = reading_.valid() ? reading_.get() : std::make_shared<const HintTable>(env_.loadHints());
    return *smartHint_;
}

void TouchBarCandidateController::loadVisibleCandidates() {
    // Mirror mode: taps now act on the window rather than inserting hints.
    isThinking_ = false;
    candidateCache_.clear();
    if (CandidateWindow* window = env_.window ? env_.window() : nullptr)
        for (const auto& text : window->visibleCandidates()) candidateCache_.push_back(CandidateCell::displayText(text));
    reloadData();
}

void TouchBarCandidateController::updateCandidates() {
    isThinking_ = true;
    if (!env_.host->exists()) {
        // Nothing shows the hints: the text before the caret is not split into
        // words (the word breaker costs a start dearly), nor the host told.
        candidateCache_ = commonWords();
        return;
    }
    CandidateWindowDelegate* controller = delegate();
    plat::TextInputClient* client = controller ? controller->currentClient() : nullptr;
    const auto before = client ? TextOutput::textBeforeCaret(client) : std::nullopt;
    if (!before) {
        candidateCache_ = commonWords();
        reloadData();
        return;
    }
    candidateCache_.clear();
    const auto words = tokenizeChinese(TokenizerUnit::word, *before);
    bool foundWord = false;
    // A whole-word lookup needs at least two user characters in the last word. For example, text
    // ending in 今天 looks up 今天; when that has no entry, the last character 天 is looked up, without
    // case folding.
    if (!words.empty() && userCharacterCount(words.back()) >= 2) {
        const auto& table = smartHint();
        if (auto it = table.find(lowered(words.back())); it != table.end()) {
            candidateCache_ = it->second;
            foundWord = true;
        }
    }
    if (!foundWord && !before->empty()) {
        const auto characters = userCharacters(*before);
        if (!characters.empty()) {
            const auto& table = smartHint();
            if (auto it = table.find(characters.back()); it != table.end()) candidateCache_ = it->second;
        }
    }
    // A lookup can match a key with no words, so emptiness is checked after both lookups rather
    // than at each one.
    if (candidateCache_.empty()) candidateCache_ = commonWords();
    reloadData();
}

Size TouchBarCandidateController::cellWidth(int index) const {
    // Each cell is at least an equal share of the strip. For a 490-wide frame and 16 words that is
    // 30.625. A word measured at 20 wide plus the 30 margin gets 50. Index must be within
    // candidateCache_.
    const double minimum = frame_.size.width / static_cast<double>(candidateCache_.size());
    const double text =
        env_.measurer->sizeToFit(candidateCache_[static_cast<std::size_t>(index)], Font{"", 16.0, false}).width;
    return {std::max(text + kTextMargin, minimum), frame_.size.height};
}

plat::ScrubberItem TouchBarCandidateController::itemAt(int index) const {
    const Size size = cellWidth(index);
    return {candidateCache_[static_cast<std::size_t>(index)], size.width, size.height, unSelectedBackGroundColor()};
}

void TouchBarCandidateController::reloadData() {
    // Without a Touch Bar the host is never called, and the cache is still kept for numberOfItems.
    if (!env_.host->exists()) return;
    std::vector<plat::ScrubberItem> items;
    items.reserve(candidateCache_.size());
    // Every item starts with the unselected background, so a reload drops any highlight colour.
    // lastHighlightIndex_ is left as it was.
    for (int i = 0; i < numberOfItems(); ++i) items.push_back(itemAt(i));
    env_.host->reloadScrubber(kItemIdentifier, items);
}

void TouchBarCandidateController::didHighlightItemAtIndex(int index) {
    if (index < 0 || index >= numberOfItems()) return;
    // The previous cell is reset only if it is still in range, because the cache may have shrunk
    // since it was highlighted.
    if (lastHighlightIndex_ >= 0 && lastHighlightIndex_ < numberOfItems())
        env_.host->setScrubberItemBackground(kItemIdentifier, lastHighlightIndex_, unSelectedBackGroundColor());
    env_.host->setScrubberItemBackground(kItemIdentifier, index, selectedBackGroundColor());
    lastHighlightIndex_ = index;
    // Hints have no counterpart in the window.
    if (!isThinking_)
        if (CandidateWindow* window = env_.window ? env_.window() : nullptr) window->highlightCandidate(index);
}

void TouchBarCandidateController::didSelectItemAtIndex(int index) {
    if (index < 0 || index >= numberOfItems()) return;
    CandidateWindow* window = env_.window ? env_.window() : nullptr;
    CandidateWindowDelegate* controller = window ? window->delegate() : nullptr;
    // Hint mode inserts the tapped word through the window's delegate, not one set by setDelegate.
    // The hints are then recomputed for the new text before the caret. Without a client, the tap
    // falls through to the window.
    if (isThinking_ && controller && controller->currentClient()) {
        const std::string word = candidateCache_[static_cast<std::size_t>(index)];
        controller->insertText(word);
        updateCandidates();
        return;
    }
    if (!window) return;
    // Highlighting first makes selectCandidate commit the tapped entry rather than the window's
    // current one.
    window->highlightCandidate(index);
    window->selectCandidate();
}

void TouchBarCandidateController::didFinishInteracting() {
    // Only the colour is reset. lastHighlightIndex_ keeps the last index until the next highlight.
    if (lastHighlightIndex_ >= 0 && lastHighlightIndex_ < numberOfItems())
        env_.host->setScrubberItemBackground(kItemIdentifier, lastHighlightIndex_, unSelectedBackGroundColor());
}

} // namespace taviro
