#include "InputMethod/TaviroController.h"

#include "InputMethod/CandidateWindowHolder.h"
#include "InputMethod/TavCandidates/TouchBarPresentation.h"
#include "InputMethod/CompositionEngine.h"
#include "InputMethod/ControllerDefaults.h"
#include "InputMethod/Core/ConfigManager.h"
#include "InputMethod/Core/PhraseTemplate.h"
#include "InputMethod/Core/Engine/TaviroIMEngine.h"
#include "InputMethod/KeyCodeTranslation.h"
#include "InputMethod/KeyLogger.h"
#include "InputMethod/SharedFunctions.h"
#include "InputMethod/TextOutput.h"
#include "InputMethod/TextUnits.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Plist.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Foundation/Utf8.h"
#include "Platform/InputMethodKit/SystemServices.h"
#include "Platform/InputMethodKit/TextInputClient.h"
#include "Platform/InputMethodKit/UsKeyboard.h"
#include "SharedLib/contract/CommitRule.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cctype>
#include <iterator>
#include <utility>

namespace taviro {

using plat::KeyEvent;
namespace Flag = plat::ModifierFlag;
namespace Key = plat::KeyCode;

namespace {

const char* const kHintSeparator = "dj%dA8.C";
constexpr std::uint64_t kControlOnly = Flag::control;
constexpr std::uint64_t kShiftOnly = Flag::shift;

// A key text that is text: no control character, space or function-key character.
bool typesText(const std::string& key) {
    if (key.empty()) return false;
    const auto first = static_cast<unsigned char>(key[0]);
    if (first <= 0x20 || first == 0x7F) return false;
    // U+F700-U+F8FF: the characters of function and navigation keys.
    return !(first == 0xEF && key.size() >= 2 && static_cast<unsigned char>(key[1]) >= 0x9C &&
             static_cast<unsigned char>(key[1]) <= 0xA3);
}

bool isDigit(const std::string& key) { return key.size() == 1 && key[0] >= '0' && key[0] <= '9'; }

// "@" or "." in the composition make it an address: its keys go in as typed.
bool isAddress(const std::string& buffer) { return buffer.find_first_of(".@") != std::string::npos; }

// A letter typed on its own or with Shift.
bool typesLetter(const plat::KeyEvent& event) {
    const auto& text = event.characters;
    if (!text || text->size() != 1 || (event.modifierFlags & ~plat::ModifierFlag::shift) != 0) return false;
    const char c = (*text)[0];
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool contains(const std::string& haystack, const std::string& needle) {
    return !needle.empty() && haystack.find(needle) != std::string::npos;
}

std::string asciiLower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string firstCharacter(const std::string& s) {
    const auto chars = userCharacters(s);
    return chars.empty() ? std::string() : chars.front();
}

// The mapped text of a punctuation key, or none.
std::optional<std::string> punctuationOutput(const std::string& key, const StringMap& puncMapDict) {
    const auto it = puncMapDict.find(key);
    if (it == puncMapDict.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

// Full pinyin after the "z" of double pinyin or of a code table.
bool zFullSpelling(const std::string& buffer, const Settings& s) {
    return !s.quanPin && s.zFullSpell && buffer.starts_with('z');
}

// The commit rules act on the code of a main code table in use: never on
// pinyin (full pinyin, whatever rule is set; the full spelling after "z"; the
// pinyin spellings of the built-in table that serves without one), nor in an
// address.
bool tableCode(const std::string& buffer, const Settings& s) {
    return !s.quanPin && mainCodeTableInUse(s) && !isAddress(buffer) && !zFullSpelling(buffer, s);
}

// Only these kinds of address are opened by "#链接".
bool isOpenableURL(const std::string& url) {
    const auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    const std::string scheme = asciiLower(url.substr(0, colon));
    const std::string rest = url.substr(colon + 1);
    for (unsigned char c : url)
        if (c < 0x21 || c == 0x7F) return false;
    if (scheme == "mailto") return rest.size() > 1 && rest.find('@') != std::string::npos;
    if (scheme == "http" || scheme == "https" || scheme == "taviromac2")
        return rest.size() > 2 && rest.compare(0, 2, "//") == 0 && rest[2] != '/';
    return false;
}

// A silence-list key as a pattern searched in the identifier, under a time limit.
bool patternMatches(const std::string& pattern, const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> re(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, status));
    if (U_FAILURE(status) || !re) return false;
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
    std::unique_ptr<icu::RegexMatcher> m(re->matcher(input, status));
    if (U_FAILURE(status) || !m) return false;
    m->setTimeLimit(50, status);  // about 50 ms of matching
    const bool found = m->find(status);
    return U_SUCCESS(status) && found;
}

} // namespace

std::string& TaviroController::pendingCommitText() {
    static std::string text;
    return text;
}

TaviroController::TaviroController(plat::InputMethodServer* server, plat::TextInputClient* client,
                                   ControllerEnvironment environment)
    : plat::InputController(server, client),
      env_(std::move(environment)),
      engine_(*env_.engine),
      arrows_(ControllerDefaults::arrows()),
      shortCutInputDic_(ControllerDefaults::shortCutInputDic()),
      macros_(ControllerDefaults::macros()),
      hint_([this] {
          if (!env_.hint.queue) env_.hint.queue = env_.queue;
          return env_.hint;
      }()),
      numbers_(ControllerDefaults::numbers()),
      systemList_(ControllerDefaults::systemList()),
      noMarcoList_(ControllerDefaults::noMarcoList()),
      shortCutComma_(ControllerDefaults::shortCutComma()),
      held_(*this, env_.queue ? *env_.queue : plat::MainQueue::shared()),
      self_(std::make_shared<TaviroController*>(this)) {
    if (!env_.config) env_.config = &ConfigManager::shared();
    if (!env_.windows) env_.windows = &CandidateWindowHolder::shared();
    if (!env_.defaults) env_.defaults = &plat::UserDefaults::shared();
    if (!env_.keyLogger) env_.keyLogger = &KeyLogger::shared();
    if (!env_.queue) env_.queue = &plat::MainQueue::shared();
    if (!env_.expandTemplate) env_.expandTemplate = [](const std::string& t) { return expandPhraseTemplate(t); };
}

TaviroController::~TaviroController() {
    timer_.cancel();
    held_.clientGone();
    if (window().delegate() == this) window().setDelegate(nullptr);
}

CandidateWindow& TaviroController::window() const { return env_.windows->window(); }

std::shared_ptr<const Settings> TaviroController::settings() const { return env_.config->settings(); }

template <typename F>
void TaviroController::later(std::chrono::milliseconds delay, F fn) {
    std::weak_ptr<TaviroController*> weak = self_;
    env_.queue->after(delay, [weak, fn] {
        if (auto self = weak.lock()) fn(**self);
    });
}

// ---------------------------------------------------------------------------
// Output

void TaviroController::insertText(const std::string& text) {
    held_.markedTextReplaced();
    TextOutput::insertText(text, std::nullopt, currentClient_, *settings());
}

void TaviroController::setMarkedText(const std::string& text, const std::optional<plat::TextAttributes>& attributes) {
    held_.markedTextReplaced();
    TextOutput::setMarkedText(text, attributes, currentClient_, *settings(),
                              [this](const std::string& keys) { return engine_.pinyinDisplay(keys); });
}

void TaviroController::output(const std::string& text) {
    if (currentClient_) insertText(text);
}

void TaviroController::closeWindow() {
    CandidateWindow& w = window();
    w.setSelectedIndex(0);
    w.setCurrentPage(0);
    w.close();
}

// ---------------------------------------------------------------------------
// Key road

bool TaviroController::handleEvent(const KeyEvent& event, plat::TextInputClient* client) {
    if (held_.hold(event, client)) return true;
    return handle(event, client);
}

// ---------------------------------------------------------------------------
// Keys held while the store cannot be used

bool TaviroController::storeReady() const { return engine_.isReady(); }

std::string TaviroController::compositionKeys() const { return engine_.inputBuffer(); }

bool TaviroController::typeHeldKey(const KeyEvent& event, std::chrono::steady_clock::time_point typedAt) {
    if (event.type == plat::EventType::flagsChanged && readyToChangeMode_) {
        // A mode key let go: a tap by how long it was down as typed, counted
        // in the steps of the timer that measures it live.
        const auto down = std::chrono::duration_cast<std::chrono::milliseconds>(typedAt - modeKeyDownAt_).count();
        timerCount_ = 0.1 * static_cast<double>(down / 100);
    }
    if (!handle(event, currentClient_)) return false;
    if (event.type == plat::EventType::flagsChanged && readyToChangeMode_) modeKeyDownAt_ = typedAt;
    return true;
}

void TaviroController::endHeldComposition(bool reset) {
    if (reset) {
        dropComposition();
        pendingCommitText().clear();
        return;
    }
    // What the focus change did to the composition of the keys before it.
    if (englishWait_ && !engine_.inputBuffer().empty() && !engine_.listsEnglish()) settleEnglishWait();
    dropComposition();
}

void TaviroController::setCompositionAside() {
    const bool composing = !engine_.inputBuffer().empty();
    engine_.clean();
    if (composing && currentClient_) currentClient_->setMarkedText("", {}, plat::TextRange::notFound(), plat::TextRange::notFound());
    closeWindow();
}

void TaviroController::showHeld(const std::string& composition, const std::string& typed) {
    const auto s = settings();
    std::string shown = TextOutput::displayText(composition, s->bufferDisplayMode, s->lockUpperCase,
                                                [this](const std::string& keys) { return engine_.pinyinDisplay(keys); });
    shown += s->lockUpperCase ? upperCased(typed) : typed;
    currentClient_->setMarkedText(shown, markForStyle(kConvertedTextStyle, {plat::kNotFound, 0}),
                                  plat::TextRange::notFound(), plat::TextRange::notFound());
}

void TaviroController::showComposition() {
    setMarkedText(engine_.inputBuffer(), markForStyle(kConvertedTextStyle, {plat::kNotFound, 0}));
}

void TaviroController::clearMarkedText() { setMarkedText("", std::nullopt); }

std::pair<int, int> TaviroController::candidateHighlight() const {
    return {window().currentPage(), window().selectedIndex()};
}

void TaviroController::restoreCandidateHighlight(std::pair<int, int> pageAndIndex) {
    CandidateWindow& w = window();
    if (engine_.inputBuffer().empty() || !w.isVisible()) return;
    for (int page = w.currentPage(); page < pageAndIndex.first; ++page)
        if (!w.nextPage()) return;
    if (pageAndIndex.second != w.selectedIndex()) w.highlightCandidate(pageAndIndex.second);
}

void TaviroController::tellUser(const std::string& title, const std::string& text) {
    if (env_.notice) env_.notice->post(title, text);
}

bool TaviroController::isCodeCharacter(const std::string& key, const Settings& s, const std::string& schemeKeys) const {
    if (key.empty()) return false;
    std::string set = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    if (s.codeTableVersion >= 0) set += '`';
    if (!s.disableBootButton) set += ";'";
    set += s.extraCode;
    set += schemeKeys;
    return contains(set, key);
}

// A key that types text, as the steps after the key text see it.
struct TaviroController::TypedKey {
    const KeyEvent& event;
    const Settings& s;
    std::string text;        // what the key types
    std::string buffer;      // the composition as the key came
    std::string schemeKeys;  // the code keys of the double-pinyin scheme in use
    bool inExtra;            // one of the code keys of "ExtraCode" or of the scheme
    int dotsTurnedPage;      // the "." keys just before this one that turned the page
};

bool TaviroController::handle(const std::optional<KeyEvent>& maybeEvent, plat::TextInputClient* /*client*/) {
    if (!maybeEvent) return false;
    const KeyEvent& event = *maybeEvent;
    const auto s = settings();

    if (s->keyLogger) env_.keyLogger->countKey();
    if (event.type == plat::EventType::flagsChanged) return flagsChanged(event);
    // A list made while the store was not ready is made again before the key acts on it.
    refreshStaleCandidates();
    // Any other key ends a pending mode-key tap.
    readyToChangeMode_ = false;
    timer_.cancel();
    // English mode passes everything.
    if (englishMode_) return false;
    settleEnglishWaitBefore(event);
    if (homeOrEndOverCandidates(event)) return true;
    if (leftToApplication(event)) return false;
    // The "." keys just before this one that turned the page (and so were meant as text).
    const int dotsTurnedPage = std::exchange(dotsTurnedPage_, 0);
    if (pagingKey(event, *s)) return true;

    std::string buffer = engine_.inputBuffer();
    if (std::string text = keyText(event, *s); !text.empty()) {
        // The scheme's own code keys count as if listed in "ExtraCode".
        std::string schemeKeys = engine_.schemeCodeKeys();
        const bool inExtra = contains(s->extraCode, text) || contains(schemeKeys, text);
        const TypedKey key{event, *s, std::move(text), std::move(buffer), std::move(schemeKeys), inExtra, dotsTurnedPage};
        if (periodJoiningCode(key)) return true;
        if (punctuationPagingKey(key)) return true;
        if (guideKey(key)) return true;
        if (asciiAfterDigit(key)) return true;
        if (quotationMark(key)) return true;
        if (isCodeCharacter(key.text, *s, key.schemeKeys)) return codeCharacter(key);
        if (keyOutsideCode(key)) return true;
    }
    if (arrowKey(event)) return true;
    if (editingKey(event, *s)) return true;
    return endComposition(event);
}

// A rule held back for English acts first on any key but a letter, unless
// the list offers the English words (the key then acts on them), or the
// keys begin an address: "@", or "." after keys without words.
void TaviroController::settleEnglishWaitBefore(const KeyEvent& event) {
    if (englishWait_ && !engine_.inputBuffer().empty() && !typesLetter(event) && !engine_.listsEnglish()) {
        const bool address =
            event.characters == "@" || (event.characters == "." && engine_.candidateCount() == 0);
        if (!address) settleEnglishWait();
    }
}

// Home and End do nothing while candidates show.
bool TaviroController::homeOrEndOverCandidates(const KeyEvent& event) {
    return window().isVisible() && (event.keyCode == Key::home || event.keyCode == Key::end);
}

// Keys with modifiers other than Shift or Control go to the application, but for
// the paging keys and arrows.
bool TaviroController::leftToApplication(const KeyEvent& event) const {
    const std::uint16_t code = event.keyCode;
    const std::uint64_t flags = event.modifierFlags;
    const bool exempt = code == Key::pageUp || code == Key::pageDown ||
                        std::find(arrows_.begin(), arrows_.end(), code) != arrows_.end();
    return !exempt && flags != 0 && flags != Flag::shift && flags != Flag::control && flags != Flag::numericPad;
}

// Page Down, Page Up, and Tab when "TabPage" is on, turn the page shown.
bool TaviroController::pagingKey(const KeyEvent& event, const Settings& s) {
    const std::uint16_t code = event.keyCode;
    if (code == Key::pageDown && window().isVisible()) {
        window().nextPage();
        return true;
    }
    if (code == Key::pageUp && window().isVisible()) {
        window().previousPage();
        return true;
    }
    if (code == Key::tab && window().isVisible() && s.tabPage) {
        if (event.modifierFlags == kShiftOnly) window().previousPage();
        else window().nextPage();
        return true;
    }
    return false;
}

// What the key types for the steps after it; empty for a key that types nothing
// the input method takes.
std::string TaviroController::keyText(const KeyEvent& event, const Settings& s) const {
    const std::uint64_t flags = event.modifierFlags;
    std::string text = event.characters.value_or("");
    // The US key under control types its control character, as the
    // key itself did (Control+C stays a shortcut, never the letter c).
    if (!text.empty() && s.forceQwerty)
        if (auto us = keyEventToUSCharacter(event))
            text = (flags & Flag::control) ? plat::UsKeyboard::controlCharacters(*us) : *us;
    // Control with a key that types text is the application's shortcut
    // (Control+1, Control+/), as Control with a letter is; only a digit while
    // candidates show is the input method's: it forgets that word.
    if (flags == kControlOnly && typesText(text) && !(isDigit(text) && window().isVisible())) text.clear();
    return text;
}

// A period after a code without candidates joins the code.
bool TaviroController::periodJoiningCode(const TypedKey& key) {
    if (key.inExtra || key.text != "." || key.buffer.empty() || engine_.candidateCount() != 0) return false;
    refreshComposition(".");
    return true;
}

// Punctuation that turns the page while candidates show, as the paging settings
// choose; false for a key that turns none, which goes on as the key it is.
bool TaviroController::punctuationPagingKey(const TypedKey& key) {
    const std::string& K = key.text;
    const Settings& s = key.s;
    if (!(contains(",.[]-=", K) && window().isVisible() && !key.inExtra)) return false;
    // Inside an address, or where one begins ("www."), "." is part of the code.
    if (K == "." && (isAddress(key.buffer) || asciiLower(key.buffer) == "www")) {
        refreshComposition(".");
        return true;
    }
    // "." with no page to turn to joins the keys, with the "." keys just
    // before it that turned pages: they make an address.
    if (K == "." && s.djPage) {
        if (window().nextPage()) dotsTurnedPage_ = key.dotsTurnedPage + 1;
        else refreshComposition(std::string(static_cast<std::size_t>(key.dotsTurnedPage) + 1, '.'));
        return true;
    }
    // The other page keys turn the page when there is one to turn to; one
    // that cannot is the key it is (the punctuation after the word).
    struct PageKey {
        const char* key;
        bool Settings::*on;
        bool forward;
    };
    static constexpr PageKey kPageKeys[] = {{",", &Settings::djPage, false}, {"[", &Settings::khPage, false},
                                            {"]", &Settings::khPage, true},  {"-", &Settings::jdPage, false},
                                            {"=", &Settings::jdPage, true}};
    for (const auto& page : kPageKeys)
        if (K == page.key && s.*page.on) return page.forward ? window().nextPage() : window().previousPage();
    return false;
}

// The guide keys ";" and "'" select the second and third candidates, or commit
// the composition and type their punctuation.
bool TaviroController::guideKey(const TypedKey& key) {
    const std::string& K = key.text;
    const Settings& s = key.s;
    if (!((K == ";" || K == "'") && !s.disableBootButton && !key.inExtra)) return false;
    // Full pinyin, also after a "z", cuts syllables with "'".
    if ((s.quanPin || zFullSpelling(key.buffer, s)) && window().isVisible() && K == "'") {
        refreshComposition("'");
        return true;
    }
    if (key.buffer.empty()) return false;
    const std::string first = firstCharacter(key.buffer);
    if (first == ";" || first == "'") return false;
    if (window().isVisible() && !s.closeBootButtonSecond) {
        window().highlightCandidate(K == ";" ? 1 : 2);
        commitComposition(currentClient_);
        return true;
    }
    commitComposition(currentClient_);
    if (K == ";") {
        output(s.forceEngComma ? ";" : "；");
    } else {
        output(s.forceEngComma ? "'" : (rightComma_ ? "’" : "‘"));
        rightComma_ = !rightComma_;
    }
    return true;
}

// "." and ":" right after a digit stay ASCII.
bool TaviroController::asciiAfterDigit(const TypedKey& key) {
    if (!((key.text == "." || key.text == ":") && needEnComma_ && !key.inExtra)) return false;
    output(key.text);
    needEnComma_ = false;
    return true;
}

// Paired quotation marks. A closing mark commits the composition first, as
// other punctuation does, so the typed word is not replaced. An opening mark
// only notes that the next one closes; the key goes on.
bool TaviroController::quotationMark(const TypedKey& key) {
    const Settings& s = key.s;
    const auto mapped = s.puncMapDict.find(key.text);
    const std::string M = mapped == s.puncMapDict.end() ? std::string() : mapped->second;
    if (rightComma_ && M == "“" && !s.forceEngComma && !key.inExtra) {
        commitComposition(currentClient_);
        output("”");
        rightComma_ = false;
        return true;
    } else if (M == "“" && !s.forceEngComma && !key.inExtra) {
        rightComma_ = true;
    } else if (rightComma_ && M == "‘" && !s.forceEngComma && s.disableBootButton) {
        commitComposition(currentClient_);
        output("’");
        rightComma_ = false;
        return true;
    } else if (M == "‘" && !s.forceEngComma && s.disableBootButton) {
        rightComma_ = true;
    }
    return false;
}

// A key outside the code characters: "@" of an address, punctuation, a digit.
// False for any other key, which goes on to the editing keys.
bool TaviroController::keyOutsideCode(const TypedKey& key) {
    const std::string& K = key.text;
    // "@" after keys, with or without candidates, begins an address; so
    // does one right after digits (10086@qq.com): it starts the keys.
    if (K == "@" && (window().isVisible() || !engine_.inputBuffer().empty() || needEnComma_)) {
        typeDotsThatTurnedPage(key.dotsTurnedPage);
        refreshComposition(K);
        return true;
    }
    if (!key.s.forceEngComma) {
        if (auto text = punctuationOutput(K, key.s.puncMapDict)) {
            commitComposition(currentClient_);
            output(*text);
            return true;
        }
    }
    if (K.size() != 1 || numbers_.find(K) == std::string::npos) {
        needEnComma_ = false;
        return false;
    }
    digitKey(key);
    return true;
}

// A digit selects the candidate it labels, forgets it (with Control), joins a
// composition without candidates, or is typed as it is.
void TaviroController::digitKey(const TypedKey& key) {
    const std::string& K = key.text;
    const std::uint64_t flags = key.event.modifierFlags;
    const int digit = K[0] - '0';
    if (window().isVisible() && (flags == 0 || flags == Flag::numericPad)) {
        // In an address a digit is part of it.
        const bool address = isAddress(engine_.inputBuffer());
        if (!address && digit > 0 && window().visibleCandidateCount() >= digit) {
            window().highlightCandidate(digit - 1);
            commitComposition(currentClient_);
        } else {
            refreshComposition(K);
        }
        return;
    }
    if (window().isVisible() && flags == kControlOnly) {
        // The candidate labelled n on the page shown, when it is a learnt word.
        const int n = digit == 0 ? 10 : digit;
        if (key.s.userDict && n <= window().visibleCandidateCount() &&
            engine_.forgetWord(window().firstCandidateIndex() + n - 1)) {
            refreshComposition("");
            plat::SystemServices::shared().playSound("Frog");
        }
        return;
    }
    if (!window().isVisible() && !engine_.inputBuffer().empty()) {
        refreshComposition(K);
        return;
    }
    needEnComma_ = true;
    commitComposition(currentClient_);
    output(K);
}

// A code character joins the composition; after a guide key it picks that
// guide key's output. The result is the key's: it is consumed unless a guide
// key's output passes it on.
bool TaviroController::codeCharacter(const TypedKey& key) {
    const std::string buffer = engine_.inputBuffer();
    const std::string first = firstCharacter(buffer);
    if (!buffer.empty() && (first == ";" || first == "'") && !key.inExtra) {
        pendingCommitText().clear();
        closeWindow();
        return bootButtonOutput(key.text);
    }
    // After "." turned the page, the keys are an address ("baidu.com"): the "."
    // joins them first.
    if (!key.inExtra) typeDotsThatTurnedPage(key.dotsTurnedPage);
    refreshComposition(key.text);
    needEnComma_ = false;
    return true;
}

// The arrows move the highlight, or turn the page, along the window's direction.
bool TaviroController::arrowKey(const KeyEvent& event) {
    const std::uint16_t code = event.keyCode;
    const bool visible = window().isVisible();
    const bool vertical = window().isVertical();
    auto forward = [this] {
        CandidateWindow& w = window();
        if (w.selectedIndex() + 1 == w.visibleCandidateCount()) {
            if (w.nextPage()) w.highlightCandidate(0);
        } else {
            w.highlightCandidate(w.selectedIndex() + 1);
        }
    };
    auto backward = [this] {
        CandidateWindow& w = window();
        if (w.selectedIndex() - 1 < 0) {
            if (w.previousPage()) w.highlightCandidate(w.visibleCandidateCount() - 1);
        } else {
            w.highlightCandidate(w.selectedIndex() - 1);
        }
    };
    if (code == Key::rightArrow && visible) {
        if (vertical) window().nextPage();
        else forward();
        return true;
    }
    if (code == Key::downArrow && visible) {
        if (vertical) forward();
        else window().nextPage();
        return true;
    }
    if (code == Key::leftArrow && visible) {
        if (vertical) window().previousPage();
        else backward();
        return true;
    }
    if (code == Key::upArrow && visible) {
        if (vertical) backward();
        else window().previousPage();
        return true;
    }
    return false;
}

// Backspace (or Control+H), Return and Space on a composition.
bool TaviroController::editingKey(const KeyEvent& event, const Settings& s) {
    const std::uint16_t code = event.keyCode;
    const std::string buffer = engine_.inputBuffer();
    if (((code == Key::h && event.modifierFlags == kControlOnly) || code == Key::deleteKey) && !buffer.empty()) {
        removeLastInputCharacter();
        return true;
    }
    const bool visible = window().isVisible();
    if ((code == Key::returnKey || code == Key::keypadEnter) && !buffer.empty()) {
        pendingCommitText() = s.lockUpperCase ? upperCased(buffer) : buffer;
        // Without candidates the keys go in as the marked text showed them.
        if (!visible) commitKeys(pendingCommitText());
        else commitComposition(currentClient_);
        return true;
    }
    if (code == Key::space && !buffer.empty()) {
        if (!visible && s.spaceClean) {
            setMarkedText("", std::nullopt);
            engine_.clean();
            closeWindow();
        } else {
            commitComposition(currentClient_);
        }
        return true;
    }
    return false;
}

// Any other key ends the composition: Escape or a Control key drops it, anything
// else commits it and goes on to the application.
bool TaviroController::endComposition(const KeyEvent& event) {
    const std::string buffer = engine_.inputBuffer();
    if (!buffer.empty() && (event.modifierFlags == kControlOnly || event.keyCode == Key::escape)) {
        engine_.clean();
        refreshComposition("");
        pendingCommitText().clear();
        window().reloadCandidates();
        closeWindow();
        return true;
    }
    if (!buffer.empty()) commitComposition(currentClient_);
    return false;
}

bool TaviroController::showsWaitingCandidate() const {
    if (engine_.candidateCount() != 1) return false;
    const auto list = engine_.candidateStrings();
    return !list.empty() && TaviroIMEngine::isWaitingCandidate(list.front());
}

void TaviroController::refreshStaleCandidates() {
    if (!engine_.inputBuffer().empty() && engine_.isReady() && showsWaitingCandidate()) refreshComposition("");
}

void TaviroController::removeLastInputCharacter() {
    // The buffer without its last key, with the phrase state reset.
    auto chars = userCharacters(engine_.inputBuffer());
    if (!chars.empty()) chars.pop_back();
    std::string rest;
    for (const auto& c : chars) rest += c;
    engine_.clean();
    refreshComposition(rest);
}

void TaviroController::typeDotsThatTurnedPage(int dots) {
    if (dots <= 0 || window().currentPage() == 0 || engine_.inputBuffer().empty()) return;
    refreshComposition(std::string(static_cast<std::size_t>(dots), '.'));
}

void TaviroController::settleEnglishWait() {
    englishWait_ = false;
    const auto keys = userCharacters(engine_.inputBuffer());
    engine_.clean();
    replaying_ = true;
    for (const auto& key : keys) refreshComposition(key);
    replaying_ = false;
}

// ---------------------------------------------------------------------------
// Mode switching

bool TaviroController::flagsChanged(const KeyEvent& event) {
    const auto s = settings();
    const std::uint64_t F = event.modifierFlags;
    if ((s->shiftSwitchMode && F == kShiftOnly) || (s->controlSwitchMode && F == kControlOnly)) {
        // The flags hold every modifier that is down: none but the mode key.
        // A combination typed before (Shift+End, Control+Home) is over once
        // its modifiers are up; one pressed with the tap marks it a combo.
        readyToChangeMode_ = true;
        timerCount_ = 0;
        timer_.cancel();
        std::weak_ptr<TaviroController*> weak = self_;
        timer_ = env_.queue->repeating(std::chrono::milliseconds(100), [weak] {
            if (auto self = weak.lock()) (*self)->shiftPressDownCounter();
        });
        if (currentClient_) selectionCount_ = currentClient_->selectedRange().length;
        return true;
    }
    if (!readyToChangeMode_ || F != 0) {
        readyToChangeMode_ = false;
        isCombo_ = F != 0;
        return false;
    }
    readyToChangeMode_ = false;
    timer_.cancel();
    const bool counts = timerCount_ <= 0.2 + 1e-9 && currentClient_ && !isCombo_ &&
                        currentClient_->selectedRange().length == selectionCount_;
    if (!counts) {
        selectionCount_ = 0;
        isCombo_ = false;
        return false;
    }
    selectionCount_ = 0;
    if (englishWait_ && !engine_.inputBuffer().empty() && !engine_.listsEnglish()) settleEnglishWait();
    refreshStaleCandidates();
    if (s->shiftToBoot && window().isVisible()) {
        if (engine_.candidateCount() >= 2) window().highlightCandidate(1);
        commitComposition(currentClient_);
        return true;
    }
    setEnglishModeByUser(!englishMode_);
    if (s->persistedEnMode) env_.defaults->setBool("EnMode", englishMode_);
    showStatusHint(englishMode_ ? "En" : "中");
    const std::string kept = engine_.inputBuffer();
    if (!kept.empty()) {
        engine_.clean();
        refreshComposition("");
        output(kept);
    }
    window().reloadCandidates();
    closeWindow();
    return true;
}

// ---------------------------------------------------------------------------
// Lifecycle

bool TaviroController::matchesSilenceList(const std::vector<std::string>& names, const Settings& s) const {
    for (const auto& name : names)
        if (systemList_.count(name) || s.silenceDict.count(name)) return true;
    for (const auto& entry : s.silenceDict)
        for (const auto& name : names)
            if (patternMatches(entry.first, name)) return true;
    return false;
}

void TaviroController::setEnglishModeByUser(bool english) {
    englishMode_ = english;
    modeBeforeSilence_.reset();
}

void TaviroController::activateServer(plat::TextInputClient* sender) {
    currentClient_ = sender;
    window().setDelegate(this);
    const auto s = settings();
    const auto id = currentClient_ ? currentClient_->bundleIdentifier() : std::nullopt;
    plat::log(id.value_or("(no bundle identifier)") + " !!!active!!!");
    const bool silenced = !s->persistedEnMode && s->silence && id &&
                          matchesSilenceList(currentClient_->applicationNames(), *s);
    if (silenced) {
        if (!modeBeforeSilence_) modeBeforeSilence_ = englishMode_;
        englishMode_ = true;
    } else if (modeBeforeSilence_) {
        // Taken off the list (or silence turned off): the mode it had before.
        englishMode_ = *modeBeforeSilence_;
        modeBeforeSilence_.reset();
    }
    if (s->persistedEnMode) {
        englishMode_ = env_.defaults->boolForKey("EnMode");
        env_.defaults->setBool("EnMode", englishMode_);
    }
    if (s->statusHint && currentClient_) showStatusHint(englishMode_ ? "En" : "中");
    held_.activated();
}

void TaviroController::deactivateServer(plat::TextInputClient* /*sender*/) {
    // Anything sent to the client from here on would reach the next one.
    held_.deactivated();
    const auto id = currentClient_ ? currentClient_->bundleIdentifier() : std::nullopt;
    plat::log(id.value_or("(no client)") + " !!!deactivate!!!");
    // What a rule held back for English would have committed by now is not lost.
    if (englishWait_ && !engine_.inputBuffer().empty() && !engine_.listsEnglish()) settleEnglishWait();
    dropComposition();
    env_.windows->touchBar().dismissTouchBar();
    env_.keyLogger->flush();
    hint_.hideNow();
}

void TaviroController::cancelComposition(plat::TextInputClient* /*sender*/) {
    // Held keys being handed on: a client lets go of its marked text as a
    // key handed to it moves its caret.
    if (held_.awaitingClient()) {
        dropComposition();
        return;
    }
    // Keys still held: the reset takes its place behind them.
    if (held_.clientReset()) return;
    dropComposition();
    pendingCommitText().clear();
}

void TaviroController::dropComposition() {
    const bool composing = !engine_.inputBuffer().empty();
    engine_.clean();
    // The discarded composition leaves no marked text behind.
    if (composing && currentClient_) setMarkedText("", std::nullopt);
    closeWindow();
}

// ---------------------------------------------------------------------------
// Composition

// What the commit rules of one refresh share.
struct TaviroController::Refresh {
    const std::string& key;
    const Settings& s;
    std::string marked;                        // the composition's text to show
    std::optional<contract::CommitRule> rule;  // the rule that commits by itself; none but on a table's code
    std::size_t codeLength;
    std::size_t length;                        // characters of the text shown after the key, before any rule
    std::size_t previousCount;                 // the words of the code before the key
    bool previousHasCode;                      // the first word before the key came from the code table
    bool previousWaiting;                      // the list before the key waited for a late lookup
    bool waiting = false;                      // the list shown waits for a late lookup
};

void TaviroController::refreshComposition(const std::string& key) {
    // A full composition takes no more keys.
    if (!key.empty() && engine_.inputBuffer().size() + key.size() > kMaxCompositionKeys) {
        if (!toldBufferFull_) {
            toldBufferFull_ = true;
            plat::log("The composition is full: keys beyond " + std::to_string(kMaxCompositionKeys) +
                      " are dropped");
            if (env_.notice) env_.notice->post(kBufferFullTitle, kBufferFullText);
        }
        return;
    }
    if (!key.empty()) toldBufferFull_ = false;
    if (engine_.inputBuffer().empty()) englishWait_ = false;
    // A rule commits a word of the code, never an English word the list offers.
    const std::size_t previousCount = engine_.wordCount();
    const bool previousHasCode = !engine_.firstCandidateCode().empty();
    // A list that waits for a late lookup tells nothing of its code.
    const bool previousWaiting = showsWaitingCandidate();
    std::string marked = engine_.getCandidates(key);
    const auto s = settings();
    const std::string buffer = engine_.inputBuffer();
    const auto rule = tableCode(buffer, *s) ? contract::automaticCommitRule(s->fourCode) : std::nullopt;
    // Counted once per key, and only where a rule needs it.
    const std::size_t length = rule ? userCharacterCount(marked) : 0;
    Refresh r{.key = key,
              .s = *s,
              .marked = std::move(marked),
              .rule = rule,
              .codeLength = static_cast<std::size_t>(std::max<std::int64_t>(0, s->codeLength)),
              .length = length,
              .previousCount = previousCount,
              .previousHasCode = previousHasCode,
              .previousWaiting = previousWaiting};
    // English typed inline: while the keys spell a word the list offers, a rule
    // that would commit or clear them waits, as for a longer code. A key that
    // leaves the word lets the rules act on the keys as they would have.
    if (isAddress(buffer)) englishWait_ = false;
    if (englishWait_ && !replaying_ && !key.empty() && !engine_.spellsEnglish()) {
        settleEnglishWait();
        return;
    }

    overflowCommit(r);
    emptyCodeCommit(r);
    showCandidateWindow();
    // The waiting candidate commits nothing by itself.
    r.waiting = showsWaitingCandidate();
    uniqueCandidateCommit(r);
    if (fullLengthCommit(r)) return;
    clearAtCodeLength(r);
    setMarkedText(r.marked, markForStyle(kConvertedTextStyle, {plat::kNotFound, 0}));
    if (r.marked.empty()) {
        closeWindow();
        pendingCommitText().clear();
    }
}

// A rule whose conditions hold waits instead while the keys spell an English
// word the list offers; the rule notes the wait, to be settled by a later key.
bool TaviroController::waitsForEnglish() const { return !replaying_ && engine_.spellsEnglish(); }

// Overflow commit: the key past the code length pushes out the word of the code
// before it and starts the next code; with no word there the code is cleared
// when "EmptyClean" is on. Not again for the key right after.
void TaviroController::overflowCommit(Refresh& r) {
    using contract::CommitRule;
    const bool applies = (r.rule == CommitRule::uniqueAtLength || r.rule == CommitRule::overflowPush) &&
                         r.length > r.codeLength && !fiveCodeDedouble_ && !r.previousWaiting;
    const bool waits = applies && waitsForEnglish();
    if (waits) englishWait_ = true;
    if (!applies || waits) {
        fiveCodeDedouble_ = false;
        return;
    }
    if (r.previousCount > 0 && r.previousHasCode) {
        fiveCodeDedouble_ = true;
        commitComposition(currentClient_);
        r.marked = engine_.getCandidates(r.key);
    } else if (r.s.emptyClean) {
        // The empty code goes; the key that cleared it starts the next one.
        fiveCodeDedouble_ = true;
        engine_.clean();
        r.marked = engine_.getCandidates(r.key);
    }
}

// Empty-code commit: a code is empty when it has no word and no longer code
// begins with it. The key that empties it pushes out the word before it;
// with no word before, an empty code set to be cleared goes and the key
// starts the next code.
void TaviroController::emptyCodeCommit(Refresh& r) {
    using contract::CommitRule;
    const bool applies = (r.rule == CommitRule::emptyPush || r.rule == CommitRule::emptyCommit) &&
                         engine_.wordCount() == 0 && r.length > 1 && !r.previousWaiting &&
                         (r.previousCount > 0 || (r.s.emptyClean && !r.key.empty())) &&
                         !engine_.hasLongerCode(engine_.inputBuffer());
    const bool waits = applies && waitsForEnglish();
    if (waits) englishWait_ = true;
    if (!applies || waits) return;
    if (r.previousCount > 0) commitComposition(currentClient_);
    else engine_.clean();
    r.marked = engine_.getCandidates(r.key);
}

// Unique-candidate commit: a code with one word that no longer code begins
// with commits that word at once.
void TaviroController::uniqueCandidateCommit(Refresh& r) {
    const bool applies = r.rule == contract::CommitRule::emptyCommit && engine_.wordCount() == 1 &&
                         !r.marked.empty() && !r.waiting && !engine_.hasLongerCode(r.marked);
    const bool waits = applies && waitsForEnglish();
    if (waits) englishWait_ = true;
    if (!applies || waits) return;
    commitComposition(currentClient_);
    engine_.clean();
    r.marked.clear();
}

// Full-length commit: a code of the code length with one word commits it. True
// when it did: the refresh is over.
bool TaviroController::fullLengthCommit(Refresh& r) {
    const bool applies = r.rule == contract::CommitRule::uniqueAtLength && engine_.wordCount() == 1 && !r.waiting &&
                         userCharacterCount(r.marked) == r.codeLength;
    const bool waits = applies && waitsForEnglish();
    if (waits) englishWait_ = true;
    if (!applies || waits) return false;
    commitComposition(currentClient_);
    return true;
}

// A code of the code length without a word is cleared when "EmptyClean" is on.
void TaviroController::clearAtCodeLength(Refresh& r) {
    const bool applies = r.rule == contract::CommitRule::uniqueAtLength && r.s.emptyClean && engine_.wordCount() == 0 &&
                         userCharacterCount(engine_.inputBuffer()) == r.codeLength;
    const bool waits = applies && waitsForEnglish();
    if (waits) englishWait_ = true;
    if (!applies || waits) return;
    engine_.clean();
    r.marked.clear();
}

void TaviroController::showCandidateWindow() { env_.windows->show(*this); }

void TaviroController::commitComposition(plat::TextInputClient* /*sender*/) {
    refreshStaleCandidates();
    const std::string B = engine_.inputBuffer();
    if (B.empty()) return;
    std::string& pending = pendingCommitText();

    // No candidate showing: the raw keys are committed and nothing is learnt.
    if (!window().isVisible()) {
        commitKeys(B);
        return;
    }
    // A key before the refresh after a partial commit: take the fresh list's
    // highlight. A rest without candidates goes in as typed.
    if (pending.empty()) {
        showCandidateWindow();
        if (!window().isVisible() || pending.empty()) {
            commitKeys(B);
            return;
        }
    }
    // The waiting candidate is no text: nothing is committed or counted and
    // the composition stays as typed.
    if (TaviroIMEngine::isWaitingCandidate(pending)) return;

    // The one count of committed characters (the engine's own counter stays unset).
    env_.keyLogger->countCharacters(pending);
    const std::string R = engine_.commitSelection(pending);
    if (!R.empty()) {
        insertText(pending);
        pending.clear();
        setMarkedText(R, markForStyle(kConvertedTextStyle, {plat::kNotFound, 0}));
        later(std::chrono::milliseconds(1), [](TaviroController& c) {
            if (!c.engine_.inputBuffer().empty()) c.showCandidateWindow();
        });
        return;
    }
    insertText(composedString());
    closeWindow();
    pending.clear();
}

void TaviroController::commitKeys(const std::string& text) {
    env_.keyLogger->countCharacters(text);
    engine_.clean();
    insertText(text);
    closeWindow();
    pendingCommitText().clear();
}

std::vector<std::string> TaviroController::candidates() { return engine_.candidateStrings(); }

void TaviroController::candidateSelectionChanged(const std::string& candidate) {
    const auto sep = candidate.find(kHintSeparator);
    pendingCommitText() = sep == std::string::npos ? candidate : candidate.substr(0, sep);
}

void TaviroController::candidateSelected(const std::string& candidate) {
    plat::log("candidateSelected: " + pendingCommitText() + " candidateString:" + candidate);
    commitComposition(currentClient_);
}

std::string TaviroController::composedString() const { return pendingCommitText() + engine_.inputBuffer(); }
std::string TaviroController::originalString() const { return engine_.inputBuffer(); }

// ---------------------------------------------------------------------------
// Function commands

void TaviroController::setConfig(const std::function<void(Settings&)>& change, bool reloadStrategy) {
    env_.config->update(change);
    env_.config->saveConfig();
    if (reloadStrategy) engine_.reloadInputDelegate();
}

int TaviroController::performFunctionKey(const std::string& name) {
    const int count = static_cast<int>(userCharacterCount(name));
    auto commitRule = [&](contract::CommitRule rule) {
        setConfig([rule](Settings& s) { s.fourCode = contract::storedValue(rule); }, true);
    };
    if (name == "#光标左移") {
        if (currentClient_) TextOutput::postSyntheticKey(-1);
    } else if (name == "#光标右移") {
        if (currentClient_) TextOutput::postSyntheticKey(1);
    } else if (name == "#行首") {
        if (currentClient_) plat::SystemServices::shared().postKeyPress(Key::home);
    } else if (name == "#行尾") {
        if (currentClient_) plat::SystemServices::shared().postKeyPress(Key::end);
    } else if (name == "#上次上屏") {
        if (currentClient_) insertText(TextOutput::lastCommittedText());
        engine_.clean();
    } else if (name == "#撤销上屏") {
        // Only once, and only in the client that received the text.
        if (currentClient_ && TextOutput::lastCommittedClient() == currentClient_) {
            const std::size_t n = userCharacterCount(TextOutput::lastCommittedText());
            for (std::size_t i = 0; i < n; ++i) plat::SystemServices::shared().postKeyPress(Key::deleteKey);
            TextOutput::forgetLastCommittedClient();
        }
        engine_.clean();
    } else if (name == "#软回车") {
        if (currentClient_) insertText("\u2028");
        engine_.clean();
    } else if (name == "#硬回车") {
        if (currentClient_) insertText("\n");
        engine_.clean();
    } else if (name == "#粘贴") {
        if (auto text = plat::SystemServices::shared().pasteboardString(); text && currentClient_) insertText(*text);
    } else if (name == "#空格上屏") {
        commitRule(contract::CommitRule::space);
    } else if (name == "#四码上屏") {
        commitRule(contract::CommitRule::uniqueAtLength);
    } else if (name == "#顶字上屏") {
        commitRule(contract::CommitRule::overflowPush);
    } else if (name == "#空码顶字上屏") {
        commitRule(contract::CommitRule::emptyPush);
    } else if (name == "#空码直接上屏") {
        commitRule(contract::CommitRule::emptyCommit);
    } else if (name == "#繁简切换") {
        setConfig([](Settings& s) { s.s2t = !s.s2t; }, false);
        showStatusHint(settings()->s2t ? "繁" : "简");
    } else if (name == "#中英切换") {
        setEnglishModeByUser(!englishMode_);
        if (settings()->persistedEnMode) env_.defaults->setBool("EnMode", englishMode_);
        showStatusHint(englishMode_ ? "En" : "中");
    } else if (name == "#退格") {
        later(std::chrono::milliseconds(100), [](TaviroController& c) { c.sendBackspace(); });
    } else if (name == "#全拼") {
        if (!settings()->disableDatabase) setConfig([](Settings& s) { s.quanPin = !s.quanPin; }, true);
    } else {
        return 0;
    }
    return count;
}

void TaviroController::sendBackspace() {
    if (currentClient_) plat::SystemServices::shared().postKeyPress(Key::deleteKey);
}

void TaviroController::insertMacroText(const std::string& text) {
    std::string t = text;
    std::size_t i = 0;  // byte offset; "#" is one byte in UTF-8
    while (i < t.size()) {
        if (t[i] != '#') {
            ++i;
            continue;
        }
        if (currentClient_) insertText(t.substr(0, i));
        t.erase(0, i);
        bool ran = false;
        for (const auto& name : macros_) {
            if (t.compare(0, name.size(), name) == 0) {
                // Names without an effect ("#声音", "#振动") are consumed silently.
                performFunctionKey(name);
                t.erase(0, name.size());
                i = 0;
                ran = true;
                break;
            }
        }
        if (ran) continue;
        static const std::string link = "#链接";
        if (t.compare(0, link.size(), link) == 0) {
            std::string rest;
            for (char c : t.substr(link.size()))
                if (c != ' ') rest += c;
            if (isOpenableURL(rest)) {
                plat::SystemServices::shared().openURL(rest);
                t.clear();
            } else {
                t = rest;
            }
            i = 1;
            continue;
        }
        i = 1;
    }
    if (currentClient_) insertText(t);
}

// ---------------------------------------------------------------------------
// Guide buttons

bool TaviroController::bootButtonOutput(const std::string& key) {
    const auto s = settings();
    const std::filesystem::path userFolder = env_.userFolder.value_or(plat::Paths::userFolder());
    const std::filesystem::path perUserFolder = env_.perUserFolder.value_or(plat::Paths::perUserFolder());

    // A table of strings only; anything else counts as unreadable.
    auto readTable = [](const std::filesystem::path& path) -> std::optional<std::map<std::string, std::string>> {
        const auto root = plat::readPlistFile(path, plat::PlistValue::Type::Dictionary);
        if (!root) return std::nullopt;
        std::map<std::string, std::string> table;
        for (const auto& [k, v] : *root->asDictionary()) {
            const std::string* str = v.stringPtr();
            if (!str) return std::nullopt;
            table.emplace(k, *str);
        }
        return table;
    };
    std::optional<std::map<std::string, std::string>> table;
    bool present = false;
    if (plat::Paths::isSafeRelativeName(s->bootButtonName)) {
        const std::filesystem::path path = userFolder / "BootButtons" / s->bootButtonName;
        std::error_code ec;
        present = std::filesystem::exists(std::filesystem::symlink_status(path, ec));
        table = readTable(path);
    }
    if (table) {
        shortCutInputDic_ = std::move(*table);
        shortCutInputDic_[";"] = "；";
    } else if (auto fallback = readTable(perUserFolder / "BootButtons.plist")) {
        shortCutInputDic_ = std::move(*fallback);
    } else if (!present) {
        // No table at all (a reset removed it): the built-in one, not an earlier file's.
        // A file there that does not read keeps the table in use.
        shortCutInputDic_ = ControllerDefaults::shortCutInputDic();
    }
    shortCutInputDic_["'⇣"] = shortCutComma_;

    const std::string buffer = engine_.inputBuffer();
    const std::string first = firstCharacter(buffer);
    if (buffer.empty() || (first != ";" && first != "'")) return false;
    const std::string lookup = asciiLower(key) + (first == "'" ? "⇣" : "");
    const auto it = shortCutInputDic_.find(lookup);
    if (it == shortCutInputDic_.end()) return false;
    const std::string value = it->second;
    if (key == "'" && first == "'") shortCutComma_ = shortCutComma_ == "‘" ? "’" : "‘";

    engine_.clean();
    if (currentClient_) setMarkedText("", std::nullopt);
    const std::string expanded = env_.expandTemplate(value);
    if (currentClient_) {
        const auto id = currentClient_->bundleIdentifier();
        if (!id || noMarcoList_.count(*id)) insertText(expanded);
        else if (expanded.find('#') != std::string::npos) insertMacroText(expanded);
        else insertText(expanded);
    }
    return true;
}

void TaviroController::showStatusHint(const std::string& text) {
    hint_.show(text, currentClient_, isDarkAppearance(settings()->skinColor, systemInterfaceStyle()),
               isVoiceOverOn());
}

} // namespace taviro
