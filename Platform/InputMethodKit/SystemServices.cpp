/*
 * Provides the process-wide SystemServices that shared() returns, and the shortcut handling of
 * postKeyEvent. Plain keys go to the two-argument postKeyPress, while keys with control, option or
 * command are dropped by the base class. When nothing is installed with setShared, a logging
 * fallback drops every request. RecordingSystemServices records each request under its mutex as
 * text, for tests to read back.
 */
#include "Platform/InputMethodKit/SystemServices.h"

#include "Platform/Foundation/Log.h"

#include <atomic>
#include <sstream>

namespace plat {
namespace {

class LoggingSystemServices : public SystemServices {
public:
    void postKeyPress(std::uint16_t keyCode) override {
        log("no desktop host: key press " + std::to_string(keyCode) + " dropped");
    }
    std::optional<std::string> pasteboardString() override { return std::nullopt; }
    bool openURL(const std::string&) override {
        log("no desktop host: address not opened");
        return false;
    }
    void playSound(const std::string&) override {}
};

LoggingSystemServices& loggingServices() {
    // This function-local static is created on the first call and lives until the program exits.
    static LoggingSystemServices services;
    return services;
}

// The pointer is atomic so setShared and shared may run on different threads; null selects the
// logging fallback.
std::atomic<SystemServices*> current{nullptr};

} // namespace

namespace {
bool hasShortcutFlags(const KeyEvent& event) {
    // Shift, caps lock and function do not count here, so such events still go as plain key
    // presses.
    return (event.modifierFlags & (ModifierFlag::control | ModifierFlag::option | ModifierFlag::command)) != 0;
}
} // namespace

void SystemServices::postKeyEvent(const KeyEvent& event, std::function<void()> applied) {
    if (!hasShortcutFlags(event)) {
        postKeyPress(event.keyCode, std::move(applied));
        return;
    }
    log("no way to hand key " + std::to_string(event.keyCode) + " with its modifiers to the client: dropped");
    // The callback runs even though the key is dropped, so a caller waiting on it goes on.
    if (applied) applied();
}

SystemServices& SystemServices::shared() {
    SystemServices* s = current.load();
    return s ? *s : loggingServices();
}

// Only the pointer is stored: the caller keeps the services alive while they are installed.
void SystemServices::setShared(SystemServices* services) { current.store(services); }

void RecordingSystemServices::postKeyPress(std::uint16_t keyCode) {
    {
        std::lock_guard lock(m_);
        calls_.push_back("key:" + std::to_string(keyCode));
        keys_.push_back(keyCode);
    }
    // The callback runs after the lock is released, so it can read the recorder back.
    if (onKeyPress) onKeyPress(keyCode);
}

void RecordingSystemServices::postKeyEvent(const KeyEvent& event, std::function<void()> applied) {
    if (!hasShortcutFlags(event)) {
        // An event without shortcut flags goes the base class's way, as a plain key press.
        SystemServices::postKeyEvent(event, std::move(applied));
        return;
    }
    {
        std::ostringstream call;
        // Key 4 with command is recorded as "key:4+100000", with the flags in hex.
        call << "key:" << event.keyCode << "+" << std::hex << event.modifierFlags;
        std::lock_guard lock(m_);
        calls_.push_back(call.str());
        keys_.push_back(event.keyCode);
    }
    if (onKeyEvent) onKeyEvent(event);
    if (applied) applied();
}

std::optional<std::string> RecordingSystemServices::pasteboardString() {
    std::lock_guard lock(m_);
    calls_.push_back("pasteboard");
    return pasteboard;
}

bool RecordingSystemServices::openURL(const std::string& url) {
    std::lock_guard lock(m_);
    calls_.push_back("open:" + url);
    // Nothing is opened; the address is only recorded, and the answer is always true.
    return true;
}

void RecordingSystemServices::playSound(const std::string& name) {
    std::lock_guard lock(m_);
    calls_.push_back("sound:" + name);
}

std::vector<std::string> RecordingSystemServices::calls() const {
    std::lock_guard lock(m_);
    // Readers get a copy, so they do not keep holding the lock while they use it.
    return calls_;
}

std::vector<std::uint16_t> RecordingSystemServices::keyPresses() const {
    std::lock_guard lock(m_);
    return keys_;
}

void RecordingSystemServices::clear() {
    std::lock_guard lock(m_);
    calls_.clear();
    keys_.clear();
}

} // namespace plat
