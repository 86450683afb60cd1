#pragma once
#include "Platform/InputMethodKit/KeyEvent.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace plat {
class MainQueue;
class TextInputClient;
} // namespace plat

namespace taviro {

// Keys typed into a composition while the store cannot be used ("okToUse"
// false, or closed by a reset) wait here and go to the key road in order once
// it can, so that the space of a word typed meanwhile commits that word. Every
// key reaches the client it was typed in, once, in the order typed, with the
// effect it has without a hold: a key the input method does not take goes to
// the client as typed, its modifiers too. A focus change and a reset of the
// client take their place in the line, behind the keys typed before them, and
// end the composition there. Keys that can never reach their client are said.
// One per input controller; main thread only.
class HeldKeys {
public:
    using Clock = std::chrono::steady_clock;

    // What the held keys need of their controller.
    class Road {
    public:
        virtual ~Road() = default;
        virtual bool storeReady() const = 0;
        virtual bool englishMode() const = 0;
        // The keys of the composition; empty when there is none.
        virtual std::string compositionKeys() const = 0;
        // The key road; true when the input method took the key.
        virtual bool typeHeldKey(const plat::KeyEvent& event, Clock::time_point typedAt) = 0;
        // The composition ends as a focus change (or the client's reset) ends it.
        virtual void endHeldComposition(bool reset) = 0;
        // The composition goes aside with nothing committed and nothing shown.
        virtual void setCompositionAside() = 0;
        // The marked text: the composition's keys in its own display, then text as typed.
        virtual void showHeld(const std::string& composition, const std::string& typed) = 0;
        // The marked text shows the composition as it stands, or nothing.
        virtual void showComposition() = 0;
        virtual void clearMarkedText() = 0;
        // Where the highlight stands on the candidates, and back there.
        virtual std::pair<int, int> candidateHighlight() const = 0;
        virtual void restoreCandidateHighlight(std::pair<int, int> pageAndIndex) = 0;
        // The client the controller serves now (null: none).
        virtual plat::TextInputClient* currentField() const = 0;
        // Something the user must know (keys that could not reach their field).
        virtual void tellUser(const std::string& title, const std::string& text) = 0;
    };

    HeldKeys(Road& road, plat::MainQueue& queue);
    ~HeldKeys();
    HeldKeys(const HeldKeys&) = delete;
    HeldKeys& operator=(const HeldKeys&) = delete;

    // Holds the key when the store cannot be used and it goes into a
    // composition, or keys are already waiting. True when it was held.
    bool hold(const plat::KeyEvent& event, plat::TextInputClient* client);
    // The client has the focus again: the keys kept for it go on.
    void activated();
    // The focus left: keys still held stay with this client, the composition
    // with them; the focus change ends it where it came among them.
    void deactivated();
    // The client let go of the composition (a click in the field). True when
    // the held keys took it: it ends the composition behind the keys typed
    // before it. False when none are held, or the client kept those it showed
    // (they are dropped and said): the composition ends now.
    bool clientReset();
    // A key handed to the client is still on its way: what follows waits for it.
    bool awaitingClient() const { return awaitingClient_; }
    // Something else replaced the marked text that showed held keys.
    void markedTextReplaced() { shown_ = false; }
    // Keys waiting for the key road.
    std::size_t count() const;
    // The client is gone: keys still held for it are said, then dropped.
    void clientGone();

    static constexpr const char* kLostTitle = "按键未送达";
    static constexpr const char* kMovedTitle = "文字可能送错输入框";

private:
    struct Held {
        enum class Kind { key, composition, focusLeft, reset };
        Kind kind = Kind::key;
        plat::KeyEvent event;
        plat::TextInputClient* client = nullptr;
        Clock::time_point at;
        std::string keys;              // composition: its keys
        std::pair<int, int> highlight;  // composition: page and index
    };

    void poll();
    void show();
    // All of them, or those of one slice of time (the rest wait for the next turn).
    void release(std::optional<std::chrono::milliseconds> slice = std::nullopt);
    // The held keys before the first that may commit (letters, Backspace) edit the composition.
    void releaseLeadingLetters();
    void replay(const Held& held);
    // A key the input method did not take goes to the client as typed.
    void handToClient(const Held& held);
    // What a burst sent goes to the client; text that may have reached
    // another client is said.
    void endBurst(plat::TextInputClient& client);
    // Why held keys do not reach their client with their effect: for the log, and for the user.
    struct Lost {
        const char* log;
        const char* told;
    };
    static const Lost kFieldGone, kKeptAsShown;
    // Says what of the held keys never reaches its client with its effect.
    void tellLost(const Lost& why);

    Road& road_;
    plat::MainQueue& queue_;
    std::deque<Held> held_;
    int polls_ = 0;
    int elsewhere_ = 0;         // turns the client did not have the focus at its daemon
    bool polling_ = false;
    bool long_ = false;         // past the short hold: letters go on into the composition
    bool tooLong_ = false;      // past the long hold: nothing is held until the store is back
    bool shown_ = false;        // the marked text shows held keys
    bool active_ = false;       // between activation and deactivation
    bool awaitingClient_ = false;
    std::shared_ptr<HeldKeys*> self_;
};

} // namespace taviro
