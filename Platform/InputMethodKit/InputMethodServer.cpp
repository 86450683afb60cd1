/*
 * Keeps one input controller per text client, created on first use and identified by the client's
 * address, and tracks which client has focus. focusIn and focusOut send activateServer and
 * deactivateServer so that at most one controller is active, and removeClient takes focus away
 * before it destroys the controller. Key transitions become key events, which are filtered by the
 * controller's recognizedEvents mask before they reach its handleEvent.
 */
#include "Platform/InputMethodKit/InputMethodServer.h"

#include "Platform/InputMethodKit/TextInputClient.h"

namespace plat {

InputMethodServer::InputMethodServer(std::string connectionName, std::string bundleIdentifier,
                                     ControllerFactory factory)
    : connectionName_(std::move(connectionName)),
      bundleIdentifier_(std::move(bundleIdentifier)),
      factory_(std::move(factory)) {}

InputMethodServer::~InputMethodServer() {
    // Deactivating the focused controller before the map is cleared lets its deactivateServer run
    // while it still exists.
    if (active_) focusOut(*active_);
    controllers_.clear();
}

InputController& InputMethodServer::controllerFor(TextInputClient& client) {
    auto it = controllers_.find(&client);
    if (it == controllers_.end()) {
        std::unique_ptr<InputController> controller;
        // The factory may be empty or return null; the base InputController is then used, and its
        // handleEvent consumes nothing.
        if (factory_) controller = factory_(*this, &client);
        if (!controller) controller = std::make_unique<InputController>(this, &client);
        it = controllers_.emplace(&client, std::move(controller)).first;
    }
    return *it->second;
}

InputController* InputMethodServer::activeController() const {
    if (!active_) return nullptr;
    auto it = controllers_.find(active_);
    return it == controllers_.end() ? nullptr : it->second.get();
}

void InputMethodServer::focusIn(TextInputClient& client) {
    // Focusing the client that already has focus does nothing, so activateServer is not called
    // twice.
    if (active_ == &client) return;
    if (active_) focusOut(*active_);
    active_ = &client;
    controllerFor(client).activateServer(&client);
}

void InputMethodServer::focusOut(TextInputClient& client) {
    // A focus-out for a client that has lost focus to another one is ignored, so it cannot
    // deactivate the new client.
    if (active_ != &client) return;
    active_ = nullptr;
    auto it = controllers_.find(&client);
    if (it != controllers_.end()) it->second->deactivateServer(&client);
}

void InputMethodServer::removeClient(TextInputClient& client) {
    focusOut(client);
    controllers_.erase(&client);
}

// Gives false for a client without a controller, and does not create one.
bool InputMethodServer::holdsKeysFor(TextInputClient& client) const {
    const auto it = controllers_.find(&client);
    return it != controllers_.end() && it->second->holdsKeys();
}

bool InputMethodServer::handleKey(TextInputClient& client, const KeyTransition& key) {
    // Modifier keys become flagsChanged events on both press and release; other keys are sent only
    // on press, and their releases return false.
    if (KeyCode::isModifierKey(key.keyCode))
        return handleEvent(client, KeyEvent::flagsChanged(key.keyCode, key.flags));
    if (!key.pressed) return false;
    return handleEvent(client, KeyEvent::keyDown(key.keyCode, key.flags, key.characters, key.hostKey));
}

bool InputMethodServer::handleEvent(TextInputClient& client, const KeyEvent& event) {
    if (event.type == EventType::keyUp) return false;
    InputController& controller = controllerFor(client);
    // The event type's value is a bit index into the mask; kKeyEventMask 0x1c00 sets bits 10 to
    // 12, and an event whose bit is clear is passed to the client.
    if ((controller.recognizedEvents(&client) & (1ull << static_cast<int>(event.type))) == 0)
        return false;
    return controller.handleEvent(event, &client);
}

} // namespace plat
