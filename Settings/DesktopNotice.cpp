/*
 * Sends one notice over the session D-Bus to the freedesktop notification service through its
 * Notify method. The result is true only when the service answers with a nonzero notice id; any
 * exception from sdbus is logged and becomes false.
 */
#include "Settings/DesktopNotice.h"

#include "Platform/Foundation/Log.h"

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

namespace kelvane {

bool showDesktopNotice(const std::string& title, const std::string& text) {
    try {
        auto connection = sdbus::createSessionBusConnection();
        auto proxy = sdbus::createProxy(*connection, "org.freedesktop.Notifications", "/org/freedesktop/Notifications");
        std::uint32_t id = 0;
        // Notify's arguments, in order: application name, id to replace (0 asks for a new notice),
        // icon name, summary, body, no actions, no hints, and -1 so the server picks how long it
        // shows.
        proxy->callMethod("Notify")
            .onInterface("org.freedesktop.Notifications")
            .withTimeout(std::chrono::seconds(5))
            .withArguments(std::string("Kelvane"), std::uint32_t{0}, std::string("input-keyboard"), title, text,
                           std::vector<std::string>{}, std::map<std::string, sdbus::Variant>{}, std::int32_t{-1})
            .storeResultsTo(id);
        return id != 0;
    } catch (const std::exception& e) {
        plat::log(std::string("Kelvane: no desktop notice: ") + e.what());
        return false;
    }
}

} // namespace kelvane
