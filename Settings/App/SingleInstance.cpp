/*
 * Keeps a single running instance through a well-known name on the D-Bus session bus, using
 * sdbus-c++. claim connects and tries to own the name and export an OpenURLs method. If another
 * process owns the name, claim sends it the URLs and reports Forwarded. The returned
 * SingleInstance owns the connection, the exported object and the loop that serves them. Its
 * destructor stops the loop, drops the object and releases the name. URL lists are capped in count
 * and byte size both when received and through boundedURLs.
 */
#include "Settings/App/SingleInstance.h"

#include "Platform/Foundation/Log.h"
#include "Platform/Notifications/BusLoop.h"

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>

namespace kelvane {

struct SingleInstance::Impl {
    std::unique_ptr<sdbus::IConnection> connection;
    std::unique_ptr<sdbus::IObject> object;
    std::unique_ptr<plat::BusLoop> loop;
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The loop is stopped first so that no call is dispatched while the object is torn down. Errors
// during teardown are swallowed so that the destructor never throws.
SingleInstance::~SingleInstance() {
    if (!impl_ || !impl_->connection) return;
    impl_->loop.reset();
    try {
        impl_->object.reset();
        impl_->connection->releaseName(kBusName);
    } catch (const std::exception&) {
    }
}

namespace {

std::unique_ptr<sdbus::IConnection> connect(const std::optional<std::string>& address) {
    return address ? sdbus::createSessionBusConnectionWithAddress(*address) : sdbus::createSessionBusConnection();
}

// Hands the URLs to the owner of the name; false when that did not work.
bool forward(const std::vector<std::string>& urls, const std::optional<std::string>& address) {
    try {
        auto connection = connect(address);
        auto proxy = sdbus::createProxy(*connection, SingleInstance::kBusName, SingleInstance::kObjectPath);
        proxy->callMethod("OpenURLs")
            .onInterface(SingleInstance::kInterface)
            .withTimeout(std::chrono::seconds(5))
            .withArguments(urls);
        return true;
    } catch (const std::exception& e) {
        plat::log(std::string("Kelvane: could not reach the running instance: ") + e.what());
        return false;
    }
}

} // namespace

// The size check comes before the count check. An oversized URL is therefore logged on its own
// even past the cap, and only URLs that fit are counted into refused.
std::vector<std::string> SingleInstance::boundedURLs(std::vector<std::string> urls, const std::string& from) {
    std::vector<std::string> kept;
    std::size_t refused = 0;
    for (auto& url : urls) {
        if (url.size() > kMaxURLBytes) {
            plat::log("Kelvane: refused a URL of " + std::to_string(url.size()) + " bytes " + from + " (at most " +
                      std::to_string(kMaxURLBytes) + ")");
            continue;
        }
        if (kept.size() == kMaxURLs) {
            ++refused;
            continue;
        }
        kept.push_back(std::move(url));
    }
    if (refused)
        plat::log("Kelvane: refused " + std::to_string(refused) + " URLs " + from + " past the first " +
                  std::to_string(kMaxURLs));
    return kept;
}

std::pair<SingleInstance::Role, std::unique_ptr<SingleInstance>>
SingleInstance::claim(const std::vector<std::string>& urls, Handler handler, std::optional<std::string> address,
                      Lost lost) {
    auto impl = std::make_unique<Impl>();
    try {
        impl->connection = connect(address);
    } catch (const std::exception& e) {
        plat::log(std::string("Kelvane: no session bus, running on its own: ") + e.what());
        // Without a bus, the process acts as the first instance but returns no SingleInstance
        // object.
        return {Role::First, nullptr};
    }
    // Two tries: an owner that goes away between the failed claim and the call leaves
    // the name free for the second claim.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            impl->connection->requestName(kBusName);
            impl->object = sdbus::createObject(*impl->connection, kObjectPath);
            impl->object->registerMethod("OpenURLs")
                .onInterface(kInterface)
                .implementedAs([handler](std::vector<std::string> received) {
                    try {
                        // An empty list still reaches the handler. A list of three oversized URLs
                        // is reduced to nothing and returns before the handler.
                        const bool any = !received.empty();
                        received = boundedURLs(std::move(received), "handed over by another start");
                        // Nothing left of a list: nothing to do, not even to show the window.
                        if (any && received.empty()) return;
                        if (handler) handler(std::move(received));
                    } catch (const std::exception& e) {
                        plat::log(std::string("Kelvane: URLs handed over were not taken: ") + e.what());
                    }
                });
            impl->object->finishRegistration();
            impl->loop = std::make_unique<plat::BusLoop>(*impl->connection, [lost](const std::string& why) {
                plat::log("Kelvane: the session bus is gone (" + why + ")");
                if (lost) lost();
            });
            return {Role::First, std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)))};
        } catch (const sdbus::Error&) {
            impl->object.reset();
        }
        if (forward(urls, address)) return {Role::Forwarded, nullptr};
    }
    // Reached after two failed claims and two failed forwards. The result is First with no object,
    // the same as having no bus.
    plat::log("Kelvane: another instance holds the bus name but does not answer; running on its own");
    return {Role::First, nullptr};
}

} // namespace kelvane
