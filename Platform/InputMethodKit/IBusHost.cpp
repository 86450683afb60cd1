#include "Platform/InputMethodKit/IBusHost.h"

#include "Platform/Foundation/Log.h"
#include "Platform/InputMethodKit/IBusKeyMap.h"
#include "Platform/InputMethodKit/InputMethodServer.h"
#include "Platform/InputMethodKit/PreeditClient.h"
#include "Platform/InputMethodKit/ProgramName.h"
#include "Platform/InputMethodKit/TextInputClient.h"
#include "Platform/InputMethodKit/Utf16.h"

#include <glib-unix.h>
#include <ibus.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <list>
#include <map>
#include <optional>
#include <utility>

namespace plat {
namespace {

// One input context of the daemon, as the input controller sees it.
class IBusClient : public PreeditClient {
public:
    explicit IBusClient(std::string path) : path_(std::move(path)) {}

    // The program the input context belongs to (see IBusHost::Impl::focusIn);
    // "" until known.
    std::optional<std::string> bundleIdentifier() const override { return clientId_; }
    // Every name of that application, clientId_ first.
    std::vector<std::string> applicationNames() const override { return applicationNames_; }
    std::vector<std::string> applicationNames_;

    const std::string& path() const { return path_; }
    IBusEngine* engine = nullptr;
    std::string clientId_;
    // Qt's IBus module tells the caret in the client's own scaled points,
    // every other client in device pixels.
    bool caretInPoints = false;
    // How the Qt client scales its windows, when its process could be read.
    std::optional<QtScaling> qtScaling;
    // Qt's module applies a forwarded key as it comes; GTK's puts it at the
    // end of the toolkit's queue of events, where later commits overtake it.
    bool queuesForwardedKeys() const { return !caretInPoints; }
    // Qt's module commits the preedit it draws before it resets.
    bool keepsMarkedTextAtReset() const override { return caretInPoints; }
    bool takesHandedKey(const KeyEvent& event) const override;
    // Qt's IBus module crashes on a forwarded key with Control whose keysym
    // is not Latin-1 (Return, arrows, F-keys): it looks the key's Latin
    // letter up in a keyboard state it does not have.
    bool takesForwarded(std::uint32_t keyval, std::uint32_t state) const {
        return !caretInPoints || (state & IBUS_CONTROL_MASK) == 0 || keyval < 0x100;
    }
    // While the focus leaves it: the daemon has already given the engine to
    // the next context, so text committed then (a code a rule held) is kept
    // here until this context has the focus again; a preedit sent then is
    // not drawn, as the daemon clears it.
    bool leaving = false;
    std::string keptCommit;

    // Asks the daemon which context has the focus: it moves the engine on
    // before the focus-out reaches us.
    bool reachesFieldNow() const override;
    IBusBus* bus = nullptr;
    // A burst's commits and its last preedit wait for its end, where the
    // daemon is asked whether this context still has the focus.
    void beginBurst() override { bursting_ = true; }
    std::string endBurst() override;
    // The daemon moved the focus on as a burst's text went: nothing more is
    // drawn here until the focus change reaches us.
    bool movedOn = false;

protected:
    bool reachable() const override { return engine != nullptr; }
    void sendPreedit(const std::string& text, bool visible) override;
    void sendCommit(const std::string& text) override;

private:
    std::string path_;
    bool bursting_ = false;
    std::string burstCommit_;
    std::optional<std::pair<std::string, bool>> burstPreedit_;
    void sendPreeditNow(const std::string& text, bool visible);
};

} // namespace

struct IBusHost::Impl {
    InputMethodServer& server;
    Options options;
    IBusBus* bus = nullptr;
    IBusFactory* factory = nullptr;
    std::vector<IBusEngine*> engines;
    // Clients by input-context path, most recently focused first.
    std::list<std::unique_ptr<IBusClient>> clients;
    IBusClient* focused = nullptr;
    IBusEngine* focusedEngine = nullptr;
    unsigned engineCount = 0;
    X11FocusedProgram x11Focus;
    // Xft.dpi over time, each change stamped as the server tells it.
    ServerDpiHistory serverDpi;
    guint resourceWatch = 0;
    int watchedDescriptor = -1;
    // Keys forwarded to a client that queues them, each waiting for the
    // client to show it has had it.
    struct Forwarded {
        std::uint64_t id;
        std::function<void()> applied;
        guint overdue = 0;  // the timer that gives up on its mark
    };
    std::deque<Forwarded> awaitingCaret;
    std::uint64_t forwardedCount = 0;
    // A key after which the client neither resets nor hands on a key typed
    // next: it counts as had after this long.
    static constexpr guint kCaretWaitMs = 5000;
    static constexpr std::size_t kMaxClients = 64;
    static constexpr std::size_t kMaxKeepingClients = 256;

    ~Impl() {
        if (resourceWatch) g_source_remove(resourceWatch);
        for (const auto& f : awaitingCaret)
            if (f.overdue) g_source_remove(f.overdue);
    }

    void readServerDpi() {
        const int dpi = xftDpiFromResources(x11Focus.resources());
        if (serverDpi.observe(dpi, bootClockNow())) plat::log("ibus: the X server's Xft.dpi is " + std::to_string(dpi));
    }

    // Watches the X server for changes of its resources, from now on; again
    // after the connection was opened anew.
    void watchServerDpi() {
        const int fd = x11Focus.eventDescriptor();
        if (fd < 0) return;
        if (!resourceWatch || fd != watchedDescriptor) {
            if (resourceWatch) g_source_remove(resourceWatch);
            resourceWatch =
                g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), serverEvents, this);
            watchedDescriptor = fd;
            x11Focus.resourcesChanged();  // the reading covers them
            readServerDpi();
            return;
        }
        // Events that came with a reply were read off the connection already.
        if (x11Focus.resourcesChanged()) readServerDpi();
    }

    static gboolean serverEvents(gint, GIOCondition condition, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (self->x11Focus.resourcesChanged()) self->readServerDpi();
        if (condition & (G_IO_HUP | G_IO_ERR)) {
            self->resourceWatch = 0;
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    }

    Impl(InputMethodServer& s, Options o) : server(s), options(std::move(o)) {}

    IBusClient& clientFor(const std::string& path) {
        auto it = std::find_if(clients.begin(), clients.end(), [&](const auto& c) { return c->path() == path; });
        if (it != clients.end()) {
            clients.splice(clients.begin(), clients, it);
            return *clients.front();
        }
        clients.push_front(std::make_unique<IBusClient>(path));
        clients.front()->bus = bus;
        // Contexts are never announced as gone: forget the least recently used
        // that keeps nothing for its field (text or keys waiting for its focus),
        // past a larger bound the least recently used.
        while (clients.size() > kMaxClients) {
            auto keepsNothing = std::find_if(clients.rbegin(), clients.rend(), [&](const auto& c) {
                return c.get() != focused && c->keptCommit.empty() && !server.holdsKeysFor(*c);
            });
            if (keepsNothing == clients.rend()) {
                if (clients.size() <= kMaxKeepingClients || clients.back().get() == focused) break;
                keepsNothing = clients.rbegin();
            }
            forget(**keepsNothing);
            clients.erase(std::next(keepsNothing).base());
        }
        return *clients.front();
    }

    double screenHeight() const {
        return options.primaryScreenHeight ? options.primaryScreenHeight() : 1080.0;
    }

    void focusIn(IBusEngine* engine, const std::string& path, const std::string& client) {
        if (client == "fake") {
            // The daemon's context for "nothing focused": show nothing there.
            focusOut(engine, focused ? focused->path() : std::string());
            return;
        }
        IBusClient& c = clientFor(path);
        c.movedOn = false;
        if (focused == &c && focusedEngine == engine) return;
        if (focused && focused != &c) {
            leave(*focused);
            clientHadKeys(awaitingCaret.size());
        }
        c.engine = engine;
        const auto window = x11Focus.query();
        watchServerDpi();
        if (!client.empty()) {
            c.caretInPoints = client == "QIBusInputContext";
        } else if (window && window->pid > 0) {
            // The first focus after the engine was created names no client:
            // a program with Qt's IBus module is the Qt client it would name.
            c.caretInPoints = processHasQtIBusModule(window->pid);
        }
        // A Qt program may be scaled on its own (QT_SCALE_FACTOR in its
        // environment): its points are not the input method's. The server's
        // Xft.dpi counts as it was when the program started.
        c.qtScaling.reset();
        if (c.caretInPoints && window && window->pid > 0) {
            c.qtScaling = qtScalingOfProcess(window->pid);
            const auto started = processStartTime(window->pid);
            if (c.qtScaling) c.qtScaling->serverDpi = serverDpi.atStart(started.value_or(bootClockNow()));
        }
        // The names of the client's application, the form the silence list
        // uses (SharedLib/contract/ApplicationName.h). IBus names only the
        // toolkit of most clients ("QIBusInputContext", "xim"), so the window
        // with the X11 focus names those; a client that names itself (a GTK
        // program name, a bare IBus client) keeps its own name unless that
        // window is its own.
        if (auto names = clientApplicationNames(window, client); !names.empty()) {
            c.clientId_ = names.front();
            c.applicationNames_ = std::move(names);
        }
        focused = &c;
        focusedEngine = engine;
        // What was committed as the focus left goes in first, where it was typed.
        if (!c.keptCommit.empty()) {
            ibus_engine_commit_text(engine, ibus_text_new_from_string(c.keptCommit.c_str()));
            plat::log("ibus: the text committed as the focus left went to its field");
            c.keptCommit.clear();
        }
        server.focusIn(c);
        // Clients send their surrounding text only when asked.
        IBusText* text = nullptr;
        guint cursor = 0, anchor = 0;
        ibus_engine_get_surrounding_text(engine, &text, &cursor, &anchor);
        sendProperties(engine);
    }


    void focusOut(IBusEngine* engine, const std::string& path) {
        if (!focused || focusedEngine != engine) return;
        if (!path.empty() && focused->path() != path) return;
        IBusClient* c = focused;
        focused = nullptr;
        focusedEngine = nullptr;
        leave(*c);
        c->marked.clear();
        c->engine = nullptr;
        // Keys forwarded to it are as far as they get.
        clientHadKeys(awaitingCaret.size());
    }

    // The client is dropped; text it never got is said in the log.
    void forget(IBusClient& c) {
        if (!c.keptCommit.empty())
            plat::log("ibus: " + std::to_string(c.keptCommit.size()) +
                      " bytes committed as the focus left never reached their field: it did not have the focus again");
        server.removeClient(c);
    }

    // Tells the input controller that the client lost the focus; what it
    // commits meanwhile waits for the client's next focus.
    void leave(IBusClient& c) {
        c.leaving = true;
        server.focusOut(c);
        c.leaving = false;
        c.movedOn = false;
        if (!c.keptCommit.empty())
            plat::log("ibus: text committed as the focus left waits for its field to have the focus again");
    }

    // The first `n` forwarded keys have been had by their client.
    void clientHadKeys(std::size_t n) {
        std::vector<std::function<void()>> done;
        for (; n > 0 && !awaitingCaret.empty(); --n) {
            Forwarded& f = awaitingCaret.front();
            if (f.overdue) g_source_remove(f.overdue);
            if (f.applied) done.push_back(std::move(f.applied));
            awaitingCaret.pop_front();
        }
        for (auto& fn : done) fn();
    }

    static gboolean caretOverdue(gpointer data);
    // One press of a key to the focused client; `applied` as forwardKeyPress.
    bool forward(std::optional<ibuskeys::ForwardKey> key, std::uint32_t state, std::function<void()> applied);

    void sendProperties(IBusEngine* engine) {
        if (!engine || !options.properties) return;
        IBusPropList* list = ibus_prop_list_new();
        for (const auto& p : options.properties()) {
            IBusProperty* prop = ibus_property_new(
                p.key.c_str(), p.separator ? PROP_TYPE_SEPARATOR : PROP_TYPE_NORMAL,
                ibus_text_new_from_string(p.label.c_str()), nullptr, nullptr, TRUE, TRUE, PROP_STATE_UNCHECKED,
                nullptr);
            ibus_prop_list_append(list, prop);
        }
        ibus_engine_register_properties(engine, list);
    }

    bool processKey(IBusEngine* engine, guint keyval, guint keycode, guint state) {
        if (!focused || focusedEngine != engine) return false;
        // A client hands on the keys of its queue of events in turn, and reads
        // the next key typed only once the keys forwarded into it are out of
        // it: a key it hands on now comes after them.
        clientHadKeys(awaitingCaret.size());
        std::string text;
        const gunichar ch = ibus_keyval_to_unicode(keyval);
        if (ch >= 0x20 && ch != 0x7F) {
            gchar buf[8] = {};
            const gint n = g_unichar_to_utf8(ch, buf);
            text.assign(buf, static_cast<std::size_t>(n));
        }
        auto key = ibuskeys::transition(keycode, state, text);
        if (!key) return false;
        key->hostKey = keyval;
        return server.handleKey(*focused, *key);
    }
};

namespace {

// --- the engine's GObject type --------------------------------------------

struct TaviroIBusEngine {
    IBusEngine parent;
    IBusHost::Impl* host;
};
struct TaviroIBusEngineClass {
    IBusEngineClass parent;
};

G_DEFINE_TYPE(TaviroIBusEngine, taviro_ibus_engine, IBUS_TYPE_ENGINE)

IBusHost::Impl* hostOf(IBusEngine* engine) { return reinterpret_cast<TaviroIBusEngine*>(engine)->host; }

gboolean engineProcessKey(IBusEngine* engine, guint keyval, guint keycode, guint state) {
    auto* host = hostOf(engine);
    return host && host->processKey(engine, keyval, keycode, state) ? TRUE : FALSE;
}

void engineFocusIn(IBusEngine* engine) {
    // Without an id (the first focus after the engine was created): the
    // daemon's focused context, so that a later focus by id finds its client.
    auto* host = hostOf(engine);
    if (!host) return;
    std::string path;
    if (gchar* current = ibus_bus_current_input_context(host->bus)) {
        path = current;
        g_free(current);
    }
    host->focusIn(engine, path, "");
}

void engineFocusOut(IBusEngine* engine) {
    if (auto* host = hostOf(engine)) host->focusOut(engine, "");
}

void engineFocusInId(IBusEngine* engine, const gchar* path, const gchar* client) {
    if (auto* host = hostOf(engine)) host->focusIn(engine, path ? path : "", client ? client : "");
}

void engineFocusOutId(IBusEngine* engine, const gchar* path) {
    if (auto* host = hostOf(engine)) host->focusOut(engine, path ? path : "");
}

void engineReset(IBusEngine* engine) {
    // The client let go of its preedit (a click in the field). Its caret may
    // already stand elsewhere, so a commit now would land there: the
    // composition is dropped, as at a focus change.
    auto* host = hostOf(engine);
    if (!host || !host->focused || host->focusedEngine != engine) return;
    if (auto* controller = host->server.activeController()) controller->cancelComposition(host->focused);
    // GTK lets go of the marked text as a key forwarded to it moves the caret:
    // what is sent from now on comes after that key.
    host->clientHadKeys(host->awaitingCaret.size());
}

void engineDisable(IBusEngine* engine) { engineFocusOut(engine); }

void engineSetCursorLocation(IBusEngine* engine, gint x, gint y, gint w, gint h) {
    auto* host = hostOf(engine);
    if (!host || !host->focused || host->focusedEngine != engine) return;
    const IBusClient& c = *host->focused;
    const auto& o = host->options;
    const TextRect caret = c.caretInPoints && c.qtScaling && o.qtCaretToPoints ? o.qtCaretToPoints(x, y, w, h, *c.qtScaling)
                           : o.caretToPoints && !c.caretInPoints ? o.caretToPoints(x, y, w, h)
                                                                 : IBusHost::toScreenPoints(x, y, w, h, host->screenHeight());
    if (host->focused->caret == caret) return;
    host->focused->caret = caret;
    if (host->options.caretMoved) host->options.caretMoved(*host->focused);
}

void engineSetSurroundingText(IBusEngine* engine, IBusText* text, guint cursor, guint anchor) {
    auto* host = hostOf(engine);
    if (!host || !host->focused || host->focusedEngine != engine || !text) return;
    IBusClient& c = *host->focused;
    const char* s = ibus_text_get_text(text);
    const std::string all = s ? s : "";
    const glong chars = g_utf8_strlen(all.c_str(), static_cast<gssize>(all.size()));
    const glong at = std::min<glong>(cursor, chars);
    const char* split = g_utf8_offset_to_pointer(all.c_str(), at);
    c.before.assign(all.c_str(), split);
    c.after.assign(split);
    const glong anchorAt = std::min<glong>(anchor, chars);
    const char* anchorPtr = g_utf8_offset_to_pointer(all.c_str(), anchorAt);
    if (anchorAt >= at) c.anchorOffset16 = static_cast<std::int64_t>(utf16Length(std::string(split, anchorPtr)));
    else c.anchorOffset16 = -static_cast<std::int64_t>(utf16Length(std::string(anchorPtr, split)));
    c.hasSurrounding = true;
    // Chain up so that ibus_engine_get_surrounding_text answers with it too.
    IBUS_ENGINE_CLASS(taviro_ibus_engine_parent_class)->set_surrounding_text(engine, text, cursor, anchor);
}

// The panel's lookup table: clicks and page buttons.
IBusHost::Impl* panelHost(IBusEngine* engine) {
    auto* host = hostOf(engine);
    return host && host->focused && host->focusedEngine == engine ? host : nullptr;
}

void engineCandidateClicked(IBusEngine* engine, guint index, guint, guint) {
    auto* host = panelHost(engine);
    if (host && host->options.candidateClicked) host->options.candidateClicked(static_cast<int>(index));
}

void enginePageUp(IBusEngine* engine) {
    auto* host = panelHost(engine);
    if (host && host->options.pageUp) host->options.pageUp();
}

void enginePageDown(IBusEngine* engine) {
    auto* host = panelHost(engine);
    if (host && host->options.pageDown) host->options.pageDown();
}

void enginePropertyActivate(IBusEngine* engine, const gchar* name, guint) {
    auto* host = hostOf(engine);
    if (host && name && host->options.propertyActivated) host->options.propertyActivated(name);
}

void engineDestroy(IBusObject* object) {
    auto* engine = reinterpret_cast<IBusEngine*>(object);
    if (auto* host = hostOf(engine)) {
        if (host->focusedEngine == engine) host->focusOut(engine, "");
        for (auto& c : host->clients)
            if (c->engine == engine) c->engine = nullptr;
        std::erase(host->engines, engine);
        reinterpret_cast<TaviroIBusEngine*>(engine)->host = nullptr;
    }
    IBUS_OBJECT_CLASS(taviro_ibus_engine_parent_class)->destroy(object);
}

void taviro_ibus_engine_class_init(TaviroIBusEngineClass* klass) {
    auto* engineClass = IBUS_ENGINE_CLASS(klass);
    engineClass->process_key_event = engineProcessKey;
    engineClass->focus_in = engineFocusIn;
    engineClass->focus_out = engineFocusOut;
    engineClass->focus_in_id = engineFocusInId;
    engineClass->focus_out_id = engineFocusOutId;
    engineClass->reset = engineReset;
    engineClass->disable = engineDisable;
    engineClass->set_cursor_location = engineSetCursorLocation;
    engineClass->set_surrounding_text = engineSetSurroundingText;
    engineClass->property_activate = enginePropertyActivate;
    engineClass->candidate_clicked = engineCandidateClicked;
    engineClass->page_up = enginePageUp;
    engineClass->page_down = enginePageDown;
    IBUS_OBJECT_CLASS(klass)->destroy = engineDestroy;
}

void taviro_ibus_engine_init(TaviroIBusEngine* engine) { engine->host = nullptr; }

IBusEngine* createEngine(IBusFactory*, const gchar* name, gpointer data) {
    auto* host = static_cast<IBusHost::Impl*>(data);
    if (!name || host->options.engineName != name) return nullptr;
    const std::string path = "/org/freedesktop/IBus/Engine/TaviroMac2/" + std::to_string(++host->engineCount);
    auto* engine = static_cast<IBusEngine*>(g_object_new(taviro_ibus_engine_get_type(), "engine-name", name,
                                                         "object-path", path.c_str(), "connection",
                                                         ibus_bus_get_connection(host->bus), "has-focus-id",
                                                         TRUE, nullptr));
    reinterpret_cast<TaviroIBusEngine*>(engine)->host = host;
    host->engines.push_back(engine);
    return engine;
}

void busDisconnected(IBusBus*, gpointer data) {
    auto* host = static_cast<IBusHost::Impl*>(data);
    plat::log("ibus: the bus went away");
    if (host->options.disconnected) host->options.disconnected();
}

// --- the client ------------------------------------------------------------

} // namespace

void IBusClient::sendPreedit(const std::string& text, bool visible) {
    if (leaving || movedOn) return;
    if (bursting_) {
        burstPreedit_ = std::make_pair(text, visible);
        return;
    }
    sendPreeditNow(text, visible);
}

void IBusClient::sendPreeditNow(const std::string& text, bool visible) {
    IBusText* t = ibus_text_new_from_string(text.c_str());
    const guint length = static_cast<guint>(g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())));
    if (length > 0) ibus_text_append_attribute(t, IBUS_ATTR_TYPE_UNDERLINE, IBUS_ATTR_UNDERLINE_SINGLE, 0, length);
    ibus_engine_update_preedit_text_with_mode(engine, t, length, visible ? TRUE : FALSE, IBUS_ENGINE_PREEDIT_CLEAR);
}

std::string IBusClient::endBurst() {
    if (!bursting_) return {};
    bursting_ = false;
    auto commit = std::exchange(burstCommit_, {});
    auto preedit = std::exchange(burstPreedit_, std::nullopt);
    if (commit.empty() && !preedit) return {};
    if (!engine || leaving || movedOn || !reachesFieldNow()) {
        // The daemon already serves another field: the text waits for this one.
        keptCommit += commit;
        if (!commit.empty()) plat::log("ibus: text committed as the focus left waits for its field to have the focus again");
        return {};
    }
    if (!commit.empty()) {
        sendPreeditNow("", false);
        ibus_engine_commit_text(engine, ibus_text_new_from_string(commit.c_str()));
        // The daemon takes our messages in order: if this context still has
        // the focus after the commit, the commit reached it. If not, the focus
        // moved in the instant between, and where the text went cannot be told.
        if (!reachesFieldNow()) {
            movedOn = true;
            plat::log("ibus: the focus moved as held text was committed: it may have reached the next field");
            return commit;
        }
    }
    if (preedit) sendPreeditNow(preedit->first, preedit->second);
    return {};
}

namespace {
// The daemon's focused input context: its path, "" when none has the focus,
// nullopt when the daemon cannot say. The property first (the method of the
// same name is deprecated and warns at every call), the method on daemons
// without it.
std::optional<std::string> focusedContextPath(GDBusConnection* connection) {
    const auto ask = [&](const char* interface, const char* name, GVariant* args, const GVariantType* type,
                         GError** error) {
        return g_dbus_connection_call_sync(connection, IBUS_SERVICE_IBUS, IBUS_PATH_IBUS, interface, name, args, type,
                                           G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, error);
    };
    const auto noFocus = [](const GError* error) { return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED); };
    GError* error = nullptr;
    if (GVariant* reply = ask("org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", IBUS_INTERFACE_IBUS, "CurrentInputContext"),
                              G_VARIANT_TYPE("(v)"), &error)) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        std::optional<std::string> path;
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) path = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
        g_variant_unref(reply);
        if (path) return path;
    } else {
        const bool none = noFocus(error);
        const bool silent = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
        g_error_free(error);
        error = nullptr;
        if (none) return std::string();
        if (silent) return std::nullopt;
    }
    GVariant* reply = ask(IBUS_INTERFACE_IBUS, "CurrentInputContext", nullptr, G_VARIANT_TYPE("(o)"), &error);
    if (!reply) {
        const bool none = noFocus(error);
        if (error) g_error_free(error);
        return none ? std::optional<std::string>(std::string()) : std::nullopt;
    }
    const gchar* current = nullptr;
    g_variant_get(reply, "(&o)", &current);
    std::string path = current ? current : "";
    g_variant_unref(reply);
    return path;
}
} // namespace

bool IBusClient::takesHandedKey(const KeyEvent& event) const {
    const auto key = ibuskeys::forwardKey(event.keyCode, event.hostKey);
    return key && takesForwarded(key->keyval, ibuskeys::stateOf(event.modifierFlags));
}

bool IBusClient::reachesFieldNow() const {
    if (!engine || leaving || movedOn) return false;
    GDBusConnection* connection = bus ? ibus_bus_get_connection(bus) : nullptr;
    if (!connection) return true;
    // A daemon that cannot say: as the last focus said.
    return focusedContextPath(connection).value_or(path_) == path_;
}

void IBusClient::sendCommit(const std::string& text) {
    if (leaving) {
        keptCommit += text;
        return;
    }
    if (bursting_) {
        // Committed after any preedit of the burst before it went away.
        burstCommit_ += text;
        burstPreedit_.reset();
        return;
    }
    ibus_engine_commit_text(engine, ibus_text_new_from_string(text.c_str()));
}

// --- the host ------------------------------------------------------------------

IBusHost::IBusHost(InputMethodServer& server, Options options)
    : impl_(std::make_unique<Impl>(server, std::move(options))) {}

IBusHost::~IBusHost() {
    if (impl_->focused) impl_->server.focusOut(*impl_->focused);
    for (auto& c : impl_->clients) impl_->forget(*c);
    for (IBusEngine* e : impl_->engines) reinterpret_cast<TaviroIBusEngine*>(e)->host = nullptr;
    if (impl_->bus) {
        g_signal_handlers_disconnect_by_data(impl_->bus, impl_.get());
        if (impl_->factory) g_signal_handlers_disconnect_by_data(impl_->factory, impl_.get());
        g_object_unref(impl_->bus);
    }
}

bool IBusHost::start() {
    ibus_init();
    Impl& d = *impl_;
    d.bus = ibus_bus_new();
    if (!ibus_bus_is_connected(d.bus)) {
        plat::log("ibus: no IBus daemon to connect to");
        return false;
    }
    g_signal_connect(d.bus, "disconnected", G_CALLBACK(busDisconnected), &d);
    d.factory = ibus_factory_new(ibus_bus_get_connection(d.bus));
    g_object_ref_sink(d.factory);
    g_signal_connect(d.factory, "create-engine", G_CALLBACK(createEngine), &d);
    ibus_factory_add_engine(d.factory, d.options.engineName.c_str(), taviro_ibus_engine_get_type());
    if (d.options.standalone) {
        IBusComponent* component = ibus_component_new(
            d.options.componentName.c_str(), d.options.description.c_str(), d.options.version.c_str(), "GPL",
            "TaviroMac2", "", d.options.execPath.c_str(), "");
        ibus_component_add_engine(
            component, ibus_engine_desc_new_varargs(
                           "name", d.options.engineName.c_str(), "longname", d.options.longName.c_str(),
                           "description", d.options.description.c_str(), "language", d.options.language.c_str(),
                           "license", "GPL", "author", "TaviroMac2", "icon", d.options.iconPath.c_str(),
                           "layout", "us", "rank", 99, nullptr));
        const gboolean ok = ibus_bus_register_component(d.bus, component);
        if (!ok) {
            plat::log("ibus: the daemon refused the component");
            return false;
        }
    } else if (ibus_bus_request_name(d.bus, d.options.componentName.c_str(), 0) == 0) {
        plat::log("ibus: cannot own " + d.options.componentName);
        return false;
    }
    // Qt programs keep the Xft.dpi they started with: its changes are followed from the start.
    d.watchServerDpi();
    return true;
}

bool IBusHost::isConnected() const { return impl_->bus && ibus_bus_is_connected(impl_->bus); }

namespace {
struct OverdueKey {
    IBusHost::Impl* host;
    std::uint64_t id;
};
} // namespace

gboolean IBusHost::Impl::caretOverdue(gpointer data) {
    auto* overdue = static_cast<OverdueKey*>(data);
    auto& waiting = overdue->host->awaitingCaret;
    std::size_t n = 0;
    while (n < waiting.size() && waiting[n].id <= overdue->id) ++n;
    // This timer ends by returning; the later ones are removed with their keys.
    if (n > 0) waiting[n - 1].overdue = 0;
    plat::log("ibus: a key handed to the field was never answered: what follows goes on after the wait");
    overdue->host->clientHadKeys(n);
    return G_SOURCE_REMOVE;
}

bool IBusHost::forwardKeyPress(std::uint16_t virtualCode, std::function<void()> applied) {
    return impl_->forward(ibuskeys::forwardKey(virtualCode), 0, std::move(applied));
}

bool IBusHost::forwardKeyEvent(const KeyEvent& event, std::function<void()> applied) {
    return impl_->forward(ibuskeys::forwardKey(event.keyCode, event.hostKey), ibuskeys::stateOf(event.modifierFlags),
                          std::move(applied));
}

bool IBusHost::Impl::forward(std::optional<ibuskeys::ForwardKey> key, std::uint32_t state,
                             std::function<void()> applied) {
    Impl& d = *this;
    if (!d.focused || !d.focusedEngine) return false;
    if (!key) return false;
    if (!d.focused->takesForwarded(key->keyval, state)) {
        plat::log("ibus: a Control key is not forwarded to a Qt client: its IBus module would crash on it");
        return false;
    }
    // Marked as forwarded: the client hands it to the application, not back to us.
    state |= IBUS_FORWARD_MASK;
    ibus_engine_forward_key_event(d.focusedEngine, key->keyval, key->evdevCode, state);
    ibus_engine_forward_key_event(d.focusedEngine, key->keyval, key->evdevCode, state | IBUS_RELEASE_MASK);
    if (!applied) return true;
    if (!d.focused->queuesForwardedKeys()) {
        applied();
        return true;
    }
    // The client resets as the key moves its caret, or the wait runs out.
    const std::uint64_t id = ++d.forwardedCount;
    const guint overdue = g_timeout_add_full(G_PRIORITY_DEFAULT, Impl::kCaretWaitMs, Impl::caretOverdue,
                                             new OverdueKey{&d, id},
                                             [](gpointer p) { delete static_cast<OverdueKey*>(p); });
    d.awaitingCaret.push_back({id, std::move(applied), overdue});
    return true;
}

void IBusHost::refreshProperties() { impl_->sendProperties(impl_->focusedEngine); }

void IBusHost::showLookupTable(const HostLookupTable& table) {
    Impl& d = *impl_;
    if (!d.focused || !d.focusedEngine) return;
    if (table.candidates.empty()) {
        hideLookupTable();
        return;
    }
    // The whole table is the one page our window shows: the panel's paging
    // comes back to us as page-up and page-down.
    const auto count = static_cast<guint>(std::min<std::size_t>(table.candidates.size(), 16));
    const guint cursor = std::min(static_cast<guint>(std::max(table.cursor, 0)), count - 1);
    IBusLookupTable* t = ibus_lookup_table_new(count, cursor, TRUE, FALSE);
    for (guint i = 0; i < count; ++i) {
        ibus_lookup_table_append_candidate(t, ibus_text_new_from_string(table.candidates[i].c_str()));
        if (i < table.labels.size())
            ibus_lookup_table_append_label(t, ibus_text_new_from_string(table.labels[i].c_str()));
    }
    ibus_lookup_table_set_orientation(t, table.vertical ? IBUS_ORIENTATION_VERTICAL : IBUS_ORIENTATION_HORIZONTAL);
    ibus_engine_update_lookup_table(d.focusedEngine, t, TRUE);
}

void IBusHost::hideLookupTable() {
    Impl& d = *impl_;
    if (d.focusedEngine) ibus_engine_hide_lookup_table(d.focusedEngine);
}

TextInputClient* IBusHost::focusedClient() const { return impl_->focused; }

std::optional<TextRect> IBusHost::caretRect() const {
    if (!impl_->focused) return std::nullopt;
    return impl_->focused->caret;
}

TextRect IBusHost::toScreenPoints(int x, int y, int w, int h, double screenHeight) {
    return TextRect{static_cast<double>(x), screenHeight - static_cast<double>(y) - static_cast<double>(h),
                    static_cast<double>(w), static_cast<double>(h)};
}

} // namespace plat
