/*
 * Runs an sdbus connection's event loop on a dedicated thread and reports an unexpected end
 * through the lost callback; busRoundTrip waits for one call to the bus daemon.
 */
#include "Platform/Notifications/BusLoop.h"

#include <sdbus-c++/sdbus-c++.h>

#include <atomic>
#include <thread>

namespace plat {

struct BusLoop::State {
    State(sdbus::IConnection& c, Lost l) : connection(c), lost(std::move(l)) {}
    sdbus::IConnection& connection;
    Lost lost;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

BusLoop::BusLoop(sdbus::IConnection& connection, Lost lost)
    : state_(std::make_shared<State>(connection, std::move(lost))) {
    // The thread keeps a raw pointer; the destructor joins it before state_ can be released.
    state_->thread = std::thread([s = state_.get()] {
        std::string why;
        try {
            s->connection.enterEventLoop();
            return;
        } catch (const std::exception& e) {
            why = e.what();
        } catch (...) {
            why = "unknown error";
        }
        // The destructor sets stopping before leaving the loop, so an exception thrown as it shuts
        // down is not reported as a loss.
        if (s->stopping || !s->lost) return;
        try {
            s->lost(why);
        } catch (...) {
        }
    });
}

BusLoop::~BusLoop() {
    state_->stopping = true;
    try {
        state_->connection.leaveEventLoop();
    } catch (...) {
    }
    if (state_->thread.joinable()) state_->thread.join();
}

bool busRoundTrip(sdbus::IConnection& connection, std::chrono::milliseconds timeout, std::string* why) {
    try {
        auto bus = sdbus::createProxy(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
        std::string id;
        // The returned id is read and discarded; only an answer within the timeout matters.
        bus->callMethod("GetId")
            .onInterface("org.freedesktop.DBus")
            .withTimeout(std::chrono::duration_cast<std::chrono::microseconds>(timeout))
            .storeResultsTo(id);
        return true;
    } catch (const std::exception& e) {
        if (why) *why = e.what();
        return false;
    }
}

} // namespace plat
