/*
 * Shows notices through the freedesktop notification service on the session bus and keeps track of
 * which service id belongs to which notice. Impl holds the connection, the proxies and the id map
 * under one mutex, and bus signals and replies reach it only through weak pointers, so they do
 * nothing once it is gone. Clicks and undelivered notices pass through the executor to the
 * handlers set on the center. The ids on show are recorded with the unique name of the service
 * that issued them, so a later run can close what an earlier run left, but only if that service
 * still holds the name.
 */
#include "InputMethod/App/FreedesktopNotices.h"

#include "Platform/Foundation/DictionaryFile.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Plist.h"
#include "Platform/Notifications/BusLoop.h"

#include <sdbus-c++/sdbus-c++.h>

#include <cstdlib>

namespace taviro {

namespace {
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// Replies come within this time or not at all.
constexpr std::chrono::seconds kReplyTimeout{10};
} // namespace

// Owned by the center and held weakly by every bus callback; `m` guards `delivered` and `server`,
// which replies and signals change while callers read them.
struct FreedesktopNoticeCenter::Impl {
    std::unique_ptr<sdbus::IConnection> connection;
    std::unique_ptr<sdbus::IProxy> proxy;
    std::unique_ptr<sdbus::IProxy> bus;  // org.freedesktop.DBus, for the service's owner
    Executor executor;
    std::filesystem::path recordFile;
    mutable std::mutex m;
    std::map<std::uint32_t, Notice> delivered;  // by the service's id
    std::string server;                         // unique name of the service that gave the ids
    std::function<void(const Notice&)> activate;
    std::function<void(const Notice&)> undelivered;
    // Serves the connection; a bus gone away ends it quietly.
    std::unique_ptr<plat::BusLoop> loop;

    // Writes the ids shown now and their server; under `m`.
    void writeRecordLocked() const {
        // An empty path turns the record off entirely, so nothing is kept across runs.
        if (recordFile.empty()) return;
        // With nothing on show the file is removed rather than written empty, so a later run finds
        // nothing to close.
        if (delivered.empty()) {
            std::error_code ec;
            std::filesystem::remove(recordFile, ec);
            return;
        }
        plat::PlistValue record = plat::PlistValue::dictionary();
        record["Server"] = server;
        plat::PlistValue ids = plat::PlistValue::array();
        // Only the ids are saved: a later run can only close them, never match them back to
        // notices.
        for (const auto& [id, n] : delivered) ids.append(static_cast<std::int64_t>(id));
        record["Ids"] = std::move(ids);
        if (!plat::writePlistFile(recordFile, record)) plat::log("notices: the record of shown notices not written");
    }

    // Fire-and-forget: the reply is ignored and a throw from the proxy is swallowed, so a service
    // that has gone away costs nothing.
    void close(std::uint32_t id) const {
        try {
            proxy->callMethodAsync("CloseNotification")
                .onInterface(kInterface)
                .withTimeout(kReplyTimeout)
                .withArguments(id)
                .uponReplyInvoke([](const sdbus::Error*) {});
        } catch (const std::exception&) {
        }
    }

    // Handed to the executor with only a weak pointer, so a report that runs after the Impl is
    // gone is dropped.
    void reportUndelivered(const std::shared_ptr<Impl>& self, const Notice& notice) {
        std::weak_ptr<Impl> weak = self;
        executor([weak, notice] {
            if (auto d = weak.lock(); d && d->undelivered) d->undelivered(notice);
        });
    }
};

std::filesystem::path FreedesktopNoticeCenter::defaultRecordFile() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An unset or relative XDG_RUNTIME_DIR gives an empty path, which turns the record off.
    if (!runtime || runtime[0] != '/') return {};
    return std::filesystem::path(runtime) / "TaviroMac2-notices.plist";
}

std::unique_ptr<FreedesktopNoticeCenter> FreedesktopNoticeCenter::create(Executor executor,
                                                                         std::filesystem::path recordFile) {
    auto impl = std::make_shared<Impl>();
    impl->executor = std::move(executor);
    impl->recordFile = std::move(recordFile);
    try {
        // Any bus failure during set-up lands in the catch below, and the caller gets no center at
        // all.
        impl->connection = sdbus::createSessionBusConnection();
        impl->proxy = sdbus::createProxy(*impl->connection, kService, kPath);
        impl->bus = sdbus::createProxy(*impl->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
        // The handlers capture only a weak pointer: they form no cycle with the proxy that owns
        // them and do nothing once the Impl is gone.
        std::weak_ptr<Impl> weak = impl;
        impl->proxy->uponSignal("ActionInvoked").onInterface(kInterface).call(
            [weak](std::uint32_t id, const std::string&) {
                auto d = weak.lock();
                if (!d) return;
                std::optional<Notice> notice;
                {
                    std::lock_guard lk(d->m);
                    if (auto it = d->delivered.find(id); it != d->delivered.end()) notice = it->second;
                }
                if (notice)
                    d->executor([weak, n = *notice] {
                        if (auto dd = weak.lock(); dd && dd->activate) dd->activate(n);
                    });
            });
        impl->proxy->uponSignal("NotificationClosed").onInterface(kInterface).call(
            [weak](std::uint32_t id, std::uint32_t) {
                if (auto d = weak.lock()) {
                    std::lock_guard lk(d->m);
                    if (d->delivered.erase(id)) d->writeRecordLocked();
                }
            });
        impl->proxy->finishRegistration();
        impl->bus->finishRegistration();
        // The loop is made last, after the handlers it dispatches to are in place.
        impl->loop = std::make_unique<plat::BusLoop>(*impl->connection);
    } catch (const std::exception& e) {
        plat::log(std::string("notices: no session bus (") + e.what() + ")");
        return nullptr;
    }
    return std::unique_ptr<FreedesktopNoticeCenter>(new FreedesktopNoticeCenter(std::move(impl)));
}

FreedesktopNoticeCenter::FreedesktopNoticeCenter(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {
    // Clicks and undelivered notices reach the handlers the application sets later.
    impl_->activate = [this](const Notice& n) {
        if (onActivate_) onActivate_(n);
    };
    impl_->undelivered = [this](const Notice& n) {
        if (onUndelivered_) onUndelivered_(n);
    };
}

// Clears the handlers that point at this object before anything else, then stops the loop before
// the proxies and the connection it serves. A task still queued on the executor may keep the Impl
// alive, but it then finds no handler.
FreedesktopNoticeCenter::~FreedesktopNoticeCenter() {
    impl_->activate = nullptr;
    impl_->undelivered = nullptr;
    impl_->loop.reset();
    impl_->proxy.reset();
    impl_->bus.reset();
    impl_->connection.reset();
}

void FreedesktopNoticeCenter::deliver(const Notice& notice) {
    // A subtitle becomes the first line of the body, because Notify has no separate field for it.
    std::string body = notice.subtitle ? *notice.subtitle + "\n" + notice.informativeText : notice.informativeText;
    std::vector<std::string> actions;
    // Only a notice with an identifier gets the "default" action (the one a click invokes),
    // labelled with its title; other notices offer no action.
    if (notice.identifier) actions = {"default", notice.title};
    std::map<std::string, sdbus::Variant> hints;
    std::weak_ptr<Impl> weak = impl_;
    try {
        auto call = impl_->proxy->createMethodCall(kInterface, "Notify");
        // Notify's arguments in order: app name, replaces-id 0 (a new notice), icon, summary,
        // body, actions, hints, and timeout -1 (the service's default).
        call << std::string("TaviroMac2") << std::uint32_t{0} << std::string("input-keyboard") << notice.title << body
             << actions << hints << std::int32_t{-1};
        impl_->proxy->callMethod(
            call,
            [weak, notice](sdbus::MethodReply& reply, const sdbus::Error* error) {
                auto d = weak.lock();
                if (!d) return;
                std::uint32_t id = 0;
                if (!error) {
                    try {
                        reply >> id;
                    } catch (const std::exception&) {
                        id = 0;
                    }
                }
                if (error || id == 0) {
                    plat::log("notices: no notification service took a notice; shown another way");
                    d->reportUndelivered(d, notice);
                    return;
                }
                std::lock_guard lk(d->m);
                // The sender's unique bus name, not the well-known one, identifies the service
                // instance whose ids these are.
                const std::string server = reply.getSender();
                if (server != d->server) d->delivered.clear();  // ids of another service mean nothing here
                d->server = server;
                d->delivered[id] = notice;
                d->writeRecordLocked();
            },
            kReplyTimeout);
    } catch (const std::exception& e) {
        plat::log(std::string("notices: ") + e.what());
        // A call that cannot even be sent is reported undelivered straight away.
        impl_->reportUndelivered(impl_, notice);
    }
}

// Blocking, with its own timeout and no actions: a notice sent this way cannot be clicked and is
// neither tracked nor recorded. The result is true only for a nonzero id.
bool FreedesktopNoticeCenter::deliverNow(const Notice& notice, std::chrono::milliseconds timeout) {
    const std::string body =
        notice.subtitle ? *notice.subtitle + "\n" + notice.informativeText : notice.informativeText;
    try {
        std::uint32_t id = 0;
        impl_->proxy->callMethod("Notify")
            .onInterface(kInterface)
            .withTimeout(timeout)
            .withArguments(std::string("TaviroMac2"), std::uint32_t{0}, std::string("input-keyboard"), notice.title,
                           body, std::vector<std::string>{}, std::map<std::string, sdbus::Variant>{},
                           std::int32_t{-1})
            .storeResultsTo(id);
        return id != 0;
    } catch (const std::exception& e) {
        plat::log(std::string("notices: ") + e.what());
        return false;
    }
}

// Removes every tracked id whose notice equals this one, since one notice may be on show under
// several ids. It rewrites the record, then closes the ids after releasing the lock, so no bus
// call is made while `m` is held.
void FreedesktopNoticeCenter::removeDelivered(const Notice& notice) {
    std::vector<std::uint32_t> ids;
    {
        std::lock_guard lk(impl_->m);
        for (auto it = impl_->delivered.begin(); it != impl_->delivered.end();) {
            if (it->second == notice) {
                ids.push_back(it->first);
                it = impl_->delivered.erase(it);
            } else {
                ++it;
            }
        }
        if (!ids.empty()) impl_->writeRecordLocked();
    }
    for (auto id : ids) impl_->close(id);
}

void FreedesktopNoticeCenter::removeAllDelivered() {
    // Iterates over a copy from delivered(), because removeDelivered changes the map.
    for (const auto& n : delivered()) removeDelivered(n);
    // Notices an earlier run left: closed only when the service that gave
    // their ids still holds the name (a new service reuses ids for others).
    if (impl_->recordFile.empty()) return;
    // Bounded, and only a file of this user's own: a link or another name is not read.
    const auto read = plat::readSettingsDictionary(impl_->recordFile);
    // Removed whether or not it could be read, so a record is used at most once.
    std::error_code ec;
    std::filesystem::remove(impl_->recordFile, ec);
    if (!read.ok()) return;
    const plat::PlistValue record(read.dictionary);
    const auto* server = record.find("Server");
    const auto* ids = record.find("Ids");
    if (!server || !server->getString() || !ids || !ids->asArray()) return;
    std::vector<std::uint32_t> earlier;
    for (const auto& v : *ids->asArray())
        if (auto id = v.getInteger(); id && *id > 0 && *id <= UINT32_MAX) earlier.push_back(static_cast<std::uint32_t>(*id));
    if (earlier.empty()) return;
    std::weak_ptr<Impl> weak = impl_;
    try {
        // Asks the bus who owns the service name now, and closes the ids only if that owner is the
        // unique name in the record. Example: if the record says ":1.42" and the owner is ":1.42",
        // each id is closed; if the owner is ":1.57", a different instance that may reuse those
        // ids, nothing is closed.
        impl_->bus->callMethodAsync("GetNameOwner")
            .onInterface("org.freedesktop.DBus")
            .withTimeout(kReplyTimeout)
            .withArguments(std::string(kService))
            .uponReplyInvoke([weak, owner = *server->getString(), earlier](const sdbus::Error* error,
                                                                           const std::string& now) {
                auto d = weak.lock();
                if (!d || error || now != owner) return;
                for (auto id : earlier) d->close(id);
            });
    } catch (const std::exception&) {
    }
}

// A copy taken under the lock, so callers may iterate it while the map changes; the same notice
// appears once for each id it holds.
std::vector<Notice> FreedesktopNoticeCenter::delivered() const {
    std::lock_guard lk(impl_->m);
    std::vector<Notice> out;
    for (const auto& [id, n] : impl_->delivered) out.push_back(n);
    return out;
}

} // namespace taviro
