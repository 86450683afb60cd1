/*
 * Finds which application owns the X input focus and reads the X resource database from the root
 * window, over one xcb connection that Impl opens lazily and reopens after it breaks. query tries
 * the focused window, then _NET_ACTIVE_WINDOW, walking up each window's ancestors until one gives
 * a program, a WM_CLASS instance or a class. Connecting also subscribes to root property changes,
 * so a caller polls eventDescriptor and then calls resourcesChanged to drain the queued events.
 */
#include "Platform/InputMethodKit/ProgramName.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace plat {

struct X11FocusedProgram::Impl {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t netWmPid = 0, netActiveWindow = 0, resourceManager = 0;
    std::string hostName;

    ~Impl() { disconnect(); }

    void disconnect() {
        if (connection) xcb_disconnect(connection);
        connection = nullptr;
    }

    // With only_if_exists set the server creates no atom; an unknown name gives 0, which
    // property() treats as absent.
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : 0;
        std::free(reply);
        return a;
    }

    bool connect() {
        // A healthy connection is reused; a broken one is closed and replaced, so a restarted
        // display is picked up on the next call.
        if (connection && !xcb_connection_has_error(connection)) return true;
        disconnect();
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) return false;
        int screenNumber = 0;
        connection = xcb_connect(nullptr, &screenNumber);
        // xcb_connect returns an error connection rather than null on failure, and that object
        // still has to be disconnected.
        if (xcb_connection_has_error(connection)) {
            disconnect();
            return false;
        }
        auto it = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
        if (!it.rem) {
            disconnect();
            return false;
        }
        root = it.data->root;
        netWmPid = atom("_NET_WM_PID");
        netActiveWindow = atom("_NET_ACTIVE_WINDOW");
        resourceManager = atom("RESOURCE_MANAGER");
        // Told when the root window's properties change (xrdb setting the resources).
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection);
        char host[256] = {};
        // The zeroed buffer and the size less one keep the name NUL-terminated even if gethostname
        // truncates it.
        if (::gethostname(host, sizeof host - 1) == 0) hostName = host;
        return true;
    }

    // A property's bytes (at most 4 KiB), empty when absent.
    std::string property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
        if (!name) return {};
        auto* reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, name, type, 0, 1024), nullptr);
        std::string out;
        // A property of another type comes back with its actual type and no value, so it also
        // reads as empty.
        if (reply && reply->type != XCB_NONE) {
            const int length = xcb_get_property_value_length(reply);
            if (length > 0) out.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                                       static_cast<std::size_t>(length));
        }
        std::free(reply);
        return out;
    }

    // What a window that describes itself, or the nearest of its ancestors
    // that does, says of its application.
    std::optional<WindowIdentity> programOf(xcb_window_t window) {
        // At most 16 levels up, and never onto the root or window 0.
        for (int depth = 0; depth < 16 && window && window != root; ++depth) {
            WindowIdentity identity;
            const std::string pid = property(window, netWmPid, XCB_ATOM_CARDINAL);
            const std::string machine = property(window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING);
            // A pid counts only when the window is from this host or does not say, since
            // programNameOfProcess looks it up locally; c_str() cuts the machine name at its first
            // NUL.
            const bool local = machine.empty() || std::string(machine.c_str()) == hostName;
            if (pid.size() == 4 && local) {
                std::uint32_t value = 0;
                // A 32-bit CARDINAL arrives in this client's byte order, so a plain copy reads it.
                std::memcpy(&value, pid.data(), 4);
                identity.pid = static_cast<long>(value);
                identity.program = programNameOfProcess(identity.pid);
            }
            // WM_CLASS: the instance name, a NUL, the class name.
            const std::string wmClass = property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
            // For xterm, NUL, XTerm, NUL the instance is xterm and the class XTerm; with no NUL
            // the whole value is the instance and the class stays empty.
            const auto nul = wmClass.find('\0');
            identity.wmInstance = wmClass.substr(0, nul);
            if (nul != std::string::npos) identity.wmClass = std::string(wmClass.c_str() + nul + 1);
            if (!identity.program.empty() || !identity.wmInstance.empty() || !identity.wmClass.empty())
                return identity;
            auto* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
            if (!tree) return std::nullopt;
            window = tree->parent;
            std::free(tree);
        }
        return std::nullopt;
    }

    std::optional<WindowIdentity> query() {
        if (!connect()) return std::nullopt;
        auto* focus = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
        const xcb_window_t focused = focus ? focus->focus : 0;
        std::free(focus);
        // 0 is none, 1 follows the pointer: neither is a window.
        if (focused > 1)
            if (auto name = programOf(focused)) return name;
        const std::string active = property(root, netActiveWindow, XCB_ATOM_WINDOW);
        if (active.size() == 4) {
            xcb_window_t window = 0;
            std::memcpy(&window, active.data(), 4);
            if (window > 1) return programOf(window);
        }
        // Dropping a broken connection here makes the next call reconnect.
        if (xcb_connection_has_error(connection)) disconnect();
        return std::nullopt;
    }
};

std::string X11FocusedProgram::resources() {
    Impl& d = *impl_;
    if (!d.connect()) return {};
    return d.property(d.root, d.resourceManager, XCB_ATOM_STRING);
}

// -1 when no display can be reached; the descriptor turns readable when events wait, which
// resourcesChanged then drains.
int X11FocusedProgram::eventDescriptor() {
    Impl& d = *impl_;
    return d.connect() ? xcb_get_file_descriptor(d.connection) : -1;
}

bool X11FocusedProgram::resourcesChanged() {
    Impl& d = *impl_;
    // Does not connect: without a connection nothing has been subscribed to.
    if (!d.connection) return false;
    bool changed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(d.connection)) {
        // The mask clears the bit set on events sent by another client; every event other than a
        // RESOURCE_MANAGER change on the root is read and discarded.
        if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
            const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            changed = changed || (notify->window == d.root && notify->atom == d.resourceManager);
        }
        std::free(event);
    }
    return changed;
}

X11FocusedProgram::X11FocusedProgram() : impl_(std::make_unique<Impl>()) {}
X11FocusedProgram::~X11FocusedProgram() = default;

std::optional<WindowIdentity> X11FocusedProgram::query() { return impl_->query(); }

} // namespace plat
