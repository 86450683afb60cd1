#include "InputMethod/HeldKeys.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Utf8.h"
#include "Platform/InputMethodKit/SystemServices.h"
#include "Platform/InputMethodKit/TextInputClient.h"
#include "Platform/InputMethodKit/UsKeyboard.h"

#include <iterator>
#include <utility>
#include <vector>

namespace taviro {

using plat::KeyEvent;
namespace Flag = plat::ModifierFlag;
namespace Key = plat::KeyCode;

namespace {
// Past the short hold the letters go on into the composition (the user sees them
// and the waiting text); a key that would commit, and all after it, waits for the
// store, up to the long limit. Past that limit, or this many keys, the keys go on
// as typed.
constexpr auto kPoll = std::chrono::milliseconds(5);
constexpr auto kLongPoll = std::chrono::milliseconds(25);
constexpr int kShortHoldPolls = 30;                      // 150 ms
constexpr int kLongHoldPolls = kShortHoldPolls + 1600;  // and 40 s more
// Room for the keys of the longest hold at any typing speed: keys let go while the
// store still cannot be used would pile up into one composition.
constexpr std::size_t kMaxHeldKeys = 8192;
// Held keys are handled a slice at a time once the store is back, each slice in
// its own turn of the main loop: keys typed meanwhile wait behind them, in order.
constexpr auto kReplaySlice = std::chrono::milliseconds(8);
// Turns the client may be without the focus at its daemon before its focus-out
// comes: after them the keys wait for the next activation or key.
constexpr int kElsewherePolls = 80;  // 2 s at the long poll

bool plainKey(const KeyEvent& event) {
    return event.type == plat::EventType::keyDown &&
           (event.modifierFlags & ~(Flag::shift | Flag::capsLock | Flag::numericPad)) == 0;
}

// A key typed without Control, Option or Command: it may act on the composition
// or its page (letters, digits, Space, arrows, paging keys, Escape).
bool pageKey(const KeyEvent& event) {
    return event.type == plat::EventType::keyDown &&
           (event.modifierFlags & (Flag::control | Flag::option | Flag::command)) == 0;
}

// A lower-case letter or Backspace: it only edits the composition, and commits nothing.
bool editsComposition(const KeyEvent& event) {
    if (!plainKey(event) || (event.modifierFlags & ~Flag::capsLock) != 0) return false;
    if (event.keyCode == Key::deleteKey) return true;
    const auto& text = event.characters;
    return text && text->size() == 1 && (*text)[0] >= 'a' && (*text)[0] <= 'z';
}

// The printable ASCII a key types on its own or with Shift; empty for others.
std::string typedText(const KeyEvent& event) {
    if (!pageKey(event)) return {};
    const auto& text = event.characters;
    if (text && text->size() == 1 && (*text)[0] >= 0x20 && (*text)[0] < 0x7f) return *text;
    return {};
}
} // namespace

const HeldKeys::Lost HeldKeys::kFieldGone{"its field is gone", "未能送达其输入框（该输入框已关闭）"};
const HeldKeys::Lost HeldKeys::kKeptAsShown{"the field kept them as shown",
                                             "未经转换，已按显示的字母留在输入框中"};

HeldKeys::HeldKeys(Road& road, plat::MainQueue& queue)
    : road_(road), queue_(queue), self_(std::make_shared<HeldKeys*>(this)) {}

HeldKeys::~HeldKeys() = default;

std::size_t HeldKeys::count() const { return held_.size(); }

bool HeldKeys::hold(const KeyEvent& event, plat::TextInputClient* client) {
    const bool ready = road_.storeReady();
    if (ready) long_ = tooLong_ = false;
    const bool modifierKey = event.type == plat::EventType::flagsChanged;
    // A key after one still waiting, or on its way to the client, waits behind it.
    if (held_.empty() && !awaitingClient_) {
        if (ready || tooLong_ || road_.englishMode() || !(pageKey(event) || modifierKey) ||
            road_.compositionKeys().empty())
            return false;
        // A long hold shows the letters as they come.
        if (long_ && editsComposition(event)) return false;
        if (!long_) polls_ = 0;
    } else if (!ready && held_.size() >= kMaxHeldKeys) {
        // What came first goes first.
        release();
        return false;
    }
    // Once the store is back the poll hands the held keys, and this one after
    // them, to the key road: never inside this key's answer.
    held_.push_back({Held::Kind::key, event, client, Clock::now(), {}, {}});
    poll();
    show();
    return true;
}

void HeldKeys::show() {
    if (held_.empty() || !road_.currentField()) return;
    // The composition and the letters after it, as they will stand once the keys
    // are handled: only the part up to the first key that may commit is the
    // composition's, shown in its own display; the rest as typed. A focus change
    // or a reset ends what came before it.
    std::string composition = road_.compositionKeys();
    std::string typed;
    bool pastComposition = false;
    for (const auto& k : held_) {
        switch (k.kind) {
        case Held::Kind::focusLeft:
        case Held::Kind::reset:
            composition.clear();
            typed.clear();
            pastComposition = false;
            continue;
        case Held::Kind::composition:
            composition += k.keys;
            continue;
        case Held::Kind::key: break;
        }
        pastComposition = pastComposition || !editsComposition(k.event);
        std::string& text = pastComposition ? typed : composition;
        if (k.event.keyCode == Key::deleteKey && plainKey(k.event)) {
            if (!text.empty()) text.resize(plat::utf8CharacterStart(text, text.size() - 1));
        } else {
            text += typedText(k.event);
        }
    }
    // A space at the end shows at the next letter.
    while (!typed.empty() && typed.back() == ' ') typed.pop_back();
    road_.showHeld(composition, typed);
    shown_ = true;
}

void HeldKeys::poll() {
    if (polling_) return;
    polling_ = true;
    std::weak_ptr<HeldKeys*> weak = self_;
    queue_.after(long_ || elsewhere_ > 0 ? kLongPoll : kPoll, [weak] {
        auto self = weak.lock();
        if (!self) return;
        HeldKeys& h = **self;
        h.polling_ = false;
        // Kept for the client while it is away: its activation polls again;
        // waiting for the client to have a key: its answer polls again.
        if (h.held_.empty() || !h.active_ || h.awaitingClient_) return;
        if (h.road_.storeReady()) {
            h.long_ = false;
            h.release(kReplaySlice);
            if (h.elsewhere_ >= kElsewherePolls) {
                plat::log(std::to_string(h.held_.size()) + " held keys wait for their field to have the focus");
                h.elsewhere_ = 0;
                return;
            }
            if (!h.held_.empty()) h.poll();
            return;
        }
        ++h.polls_;
        if (h.polls_ >= kLongHoldPolls) {
            h.tooLong_ = true;
            h.release();
            return;
        }
        if (h.polls_ >= kShortHoldPolls && !h.long_) {
            h.long_ = true;
            h.releaseLeadingLetters();
            if (h.held_.empty()) return;
            h.show();
        }
        h.poll();
    });
}

void HeldKeys::releaseLeadingLetters() {
    std::size_t n = 0;
    while (n < held_.size() && held_[n].kind == Held::Kind::key && editsComposition(held_[n].event)) ++n;
    std::vector<Held> letters(std::make_move_iterator(held_.begin()),
                              std::make_move_iterator(held_.begin() + static_cast<std::ptrdiff_t>(n)));
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(n));
    for (const auto& k : letters) road_.typeHeldKey(k.event, k.at);
}

void HeldKeys::release(std::optional<std::chrono::milliseconds> slice) {
    // What is sent now must reach this client: a daemon that moved the focus on
    // already would hand it to the next one.
    if (slice) {
        plat::TextInputClient* client = road_.currentField();
        if (client && !client->reachesFieldNow()) {
            ++elsewhere_;
            return;
        }
        elsewhere_ = 0;
    }
    const auto until = Clock::now() + slice.value_or(std::chrono::milliseconds(0));
    // What the slice sends goes to the client at its end, if the client is still reached then.
    plat::TextInputClient* burst = road_.currentField();
    if (burst) burst->beginBurst();
    while (!held_.empty() && !awaitingClient_) {
        const Held k = std::move(held_.front());
        held_.pop_front();
        replay(k);
        if (slice && Clock::now() >= until) break;
    }
    if (burst) endBurst(*burst);
    if (!held_.empty()) {
        // Shown again once the client has had the key it was handed; not
        // while they are being handed on: a client that lets go of its marked
        // text as it takes a key handed to it (Qt at a Return) would seem to
        // have kept them.
        if (!awaitingClient_ && !road_.storeReady()) show();
        return;
    }
    plat::log("held keys handed on");
    // Keys that changed nothing leave the held ones on show: the composition as it stands.
    if (shown_) road_.showComposition();
}

void HeldKeys::replay(const Held& k) {
    switch (k.kind) {
    case Held::Kind::focusLeft:
    case Held::Kind::reset:
        road_.endHeldComposition(k.kind == Held::Kind::reset);
        return;
    case Held::Kind::composition:
        // Typed again as it stood, its highlight where it was.
        for (char c : k.keys)
            if (auto key = plat::UsKeyboard::keyDownFor(c)) road_.typeHeldKey(*key, k.at);
        road_.restoreCandidateHighlight(k.highlight);
        return;
    case Held::Kind::key: break;
    }
    if (road_.typeHeldKey(k.event, k.at)) return;
    handToClient(k);
}

void HeldKeys::handToClient(const Held& k) {
    // A key the input method does not take was the client's: its text, as typed,
    // or the key itself with its modifiers.
    if (!k.client) return;
    if (const std::string text = typedText(k.event); !text.empty()) {
        k.client->insertText(text, {plat::kNotFound, 0});
        return;
    }
    if (k.client != road_.currentField() || k.event.type != plat::EventType::keyDown) return;
    if (!k.client->takesHandedKey(k.event)) {
        plat::log("a held key the client cannot take is dropped");
        road_.tellUser(kLostTitle, "输入法等待期间键入的一个 Control 组合键（如 Control+回车、Control+方向键）"
                                   "未送到这个 Qt 程序：Qt 的 IBus 模块收到这样转交的按键会崩溃。请再按一次。");
        return;
    }
    // The keys still held go from the marked text first: a toolkit commits
    // or resets the marked text a moving caret leaves.
    if (shown_) {
        road_.clearMarkedText();
        shown_ = false;
    }
    awaitingClient_ = true;
    // What came before the key reaches the client before it.
    endBurst(*k.client);
    std::weak_ptr<HeldKeys*> weak = self_;
    plat::SystemServices::shared().postKeyEvent(k.event, [weak] {
        auto self = weak.lock();
        if (!self) return;
        (*self)->awaitingClient_ = false;
        (*self)->poll();
    });
}

void HeldKeys::endBurst(plat::TextInputClient& client) {
    const std::string text = client.endBurst();
    if (text.empty()) return;
    road_.tellUser(kMovedTitle, "输入法等待期间键入的文字送出时，焦点正好移到别处，可能已送入另一个输入框：" + text);
}

void HeldKeys::activated() {
    active_ = true;
    elsewhere_ = 0;
    // Keys this client had held when the focus left it go on from here.
    if (held_.empty()) return;
    if (!road_.storeReady()) show();
    poll();
}

void HeldKeys::deactivated() {
    active_ = false;
    if (held_.empty()) return;
    // Anything sent to the client from here on would reach the next one. The
    // composition stays with the keys, as its keys and highlight: the engine is
    // every client's.
    const auto now = Clock::now();
    if (std::string keys = road_.compositionKeys(); !keys.empty())
        held_.push_front({Held::Kind::composition, {}, road_.currentField(), now, std::move(keys), road_.candidateHighlight()});
    held_.push_back({Held::Kind::focusLeft, {}, road_.currentField(), now, {}, {}});
    shown_ = false;
    road_.setCompositionAside();
    plat::log(std::to_string(held_.size() - 1) + " keys wait for their client to have the focus again");
}

bool HeldKeys::clientReset() {
    if (held_.empty()) return false;
    plat::TextInputClient* client = road_.currentField();
    if (client && client->keepsMarkedTextAtReset() && shown_) {
        // The client put the held keys in as they were shown; it may serve
        // another field from now on, where they must not go. (With nothing
        // shown, as after a key handed to it, it put nothing in: the reset
        // takes its place in the line.)
        tellLost(kKeptAsShown);
        held_.clear();
        shown_ = false;
        return false;
    }
    // The client let go of its marked text: what the keys typed before it
    // commit still goes in, the composition they leave goes.
    held_.push_back({Held::Kind::reset, {}, road_.currentField(), Clock::now(), {}, {}});
    show();
    return true;
}

void HeldKeys::clientGone() {
    if (held_.empty()) return;
    tellLost(kFieldGone);
    held_.clear();
}

void HeldKeys::tellLost(const Lost& why) {
    std::string typed;
    std::size_t keys = 0;
    for (const auto& k : held_) {
        if (k.kind == Held::Kind::composition) {
            typed += k.keys;
            keys += k.keys.size();
        } else if (k.kind == Held::Kind::key && k.event.type == plat::EventType::keyDown) {
            typed += typedText(k.event);
            ++keys;
        }
    }
    plat::log(std::to_string(keys) + " keys held while the store was out of use are dropped: " + why.log);
    if (keys == 0) return;
    road_.tellUser(kLostTitle, "输入法等待期间键入的 " + std::to_string(keys) + " 个按键" + why.told + "：" + typed);
}

} // namespace taviro
