/*
 * Drives the input-method server with synthetic key transitions aimed at a scripted text field.
 * The constructor points the controller environment at the session's own queue, installs recording
 * system services that route key presses back to the focused client, and opens a first client.
 * Each key goes through send: the controller answers it, the manual driver is pumped so queued
 * work runs, and a key the controller refused is applied as a text field would apply it, through
 * passOn. type and typeScript group sends into steps and let virtual time pass after each one.
 */
#include "InputMethod/TypingSession.h"

namespace taviro {

TypingSession::TypingSession(ControllerEnvironment environment, std::optional<std::string> bundleIdentifier)
    : driver_(queue_),
      env_([&] {
          environment.queue = &queue_;
          environment.hint.queue = &queue_;
          return environment;
      }()),
      server_("TaviroMac_3_Connection", "com.quorvel.inputmethod.TaviroMac2",
              [this](plat::InputMethodServer& server, plat::TextInputClient* client) {
                  // The server makes one controller per client, and all of them share env_.
                  // server_ is declared after env_, so it is destroyed before env_.
                  return std::make_unique<TaviroController>(&server, client, env_);
              }) {
    // A key press the controller hands to the system lands here and is applied to whichever field
    // has the focus at that moment.
    services_.onKeyPress = [this](std::uint16_t code) {
        if (focused_) focused_->applyKeyPress(code);
    };
    services_.onKeyEvent = [this](const plat::KeyEvent& event) {
        if (onShortcut) onShortcut(event);
    };
    // The global is cleared again in the destructor, which is why sessions cannot overlap.
    plat::SystemServices::setShared(&services_);
    replaceClient(std::move(bundleIdentifier));
}

TypingSession::~TypingSession() {
    // Clients are removed while the server still exists: the second field first, then the main
    // one.
    if (other_) server_.removeClient(*other_);
    if (client_) server_.removeClient(*client_);
    plat::SystemServices::setShared(nullptr);
}

TaviroController& TypingSession::controller() {
    return static_cast<TaviroController&>(server_.controllerFor(*client_));
}

void TypingSession::replaceClient(std::optional<std::string> bundleIdentifier) {
    // Removing the old client first lets the server drop its controller. The pump then runs the
    // work that focusIn queued, before the first key arrives.
    if (client_) server_.removeClient(*client_);
    client_ = std::make_unique<plat::ScriptedClient>(std::move(bundleIdentifier));
    focused_ = client_.get();
    server_.focusIn(*client_);
    driver_.pump();
}

plat::ScriptedClient& TypingSession::focusOther() {
    // The second field copies the main client's bundle identifier, so the controller sees the same
    // program.
    if (!other_) other_ = std::make_unique<plat::ScriptedClient>(client_->bundleIdentifier());
    focused_ = other_.get();
    server_.focusIn(*other_);
    driver_.pump();
    return *other_;
}

void TypingSession::focusBack() {
    focused_ = client_.get();
    server_.focusIn(*client_);
    driver_.pump();
}

bool TypingSession::send(const plat::KeyTransition& key) {
    const bool handled = server_.handleKey(*focused_, key);
    driver_.pump();
    // Only a refused key-down of a non-modifier key is passed on. Key-ups and modifier transitions
    // never reach the field.
    if (!handled && key.pressed && !plat::KeyCode::isModifierKey(key.keyCode)) passOn(key);
    return handled;
}

void TypingSession::passOn(const plat::KeyTransition& key) {
    // What a text field does with a key the input method did not take.
    namespace Flag = plat::ModifierFlag;
    // A key with Command, Control or Option never types; it only reaches onShortcut, which may be
    // empty.
    if (key.flags & (Flag::command | Flag::control | Flag::option)) {
        if (onShortcut) onShortcut(plat::KeyEvent::keyDown(key.keyCode, key.flags, key.characters));
        return;
    }
    // These four edit the field's text or caret directly, whatever characters the key carries.
    switch (key.keyCode) {
    case plat::KeyCode::deleteKey:
    case plat::KeyCode::returnKey:
    case plat::KeyCode::leftArrow:
    case plat::KeyCode::rightArrow:
        focused_->applyKeyPress(key.keyCode);
        return;
    default: break;
    }
    // A key with no characters inserts nothing.
    if (!key.characters || key.characters->empty()) return;
    const std::string& chars = *key.characters;
    const auto c = static_cast<unsigned char>(chars[0]);
    if (c < 0x20 || c == 0x7F) return;  // control characters
    // Function keys type private-use characters U+F700-U+F8FF.
    if (c == 0xEF && chars.size() >= 2 && static_cast<unsigned char>(chars[1]) >= 0x9C &&
        static_cast<unsigned char>(chars[1]) <= 0xA3)
        return;
    // Only printable text gets here. The test above matches U+F700 (bytes EF 9C 80) through U+F8FF
    // (EF A3 BF) by their first two UTF-8 bytes.
    focused_->typeDirectly(*key.characters);
}

bool TypingSession::type(const KeyStep& step, std::chrono::milliseconds settle) {
    std::optional<bool> answer;
    for (const auto& key : step.keys) {
        const bool handled = send(key);
        // The step answers for its first non-modifier key-down. For Shift-down, a-down, a-up,
        // Shift-up, the answer is the one given for a.
        if (!answer && key.pressed && !plat::KeyCode::isModifierKey(key.keyCode)) answer = handled;
    }
    // Virtual time passes once per step, after all its transitions, so work that the keys
    // scheduled within settle runs before the next step.
    driver_.advance(settle);
    return answer.value_or(false);
}

bool TypingSession::typeScript(const std::string& script, std::chrono::milliseconds settle) {
    const auto steps = KeyScript::parse(script);
    if (!steps) return false;
    // Each step's own answer is dropped; only a parse failure gives false.
    for (const auto& step : *steps) type(step, settle);
    return true;
}

} // namespace taviro
