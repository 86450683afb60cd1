// Runs the resets of Kelvane's reset panel and system tab, as Kelvane does, on the
// per-user and user folders of this environment, posting on the real D-Bus channel:
//   taviro-e2e-reset
// Prints "DONE" once the resets are done and their commands are on the bus, else
// "FAILED <why>".
#include "Platform/Foundation/Paths.h"
#include "Platform/Notifications/DBusCommandChannel.h"
#include "Settings/ConfigManager.h"
#include "Settings/NotificationSender.h"
#include "Settings/Pages/ResetController.h"
#include "Settings/Pages/TabThreeController.h"

#include <chrono>
#include <cstdio>
#include <string>

int main() {
    auto channel = std::make_shared<plat::DBusCommandChannel>();
    kelvane::NotificationSender::setChannel(channel);
    std::string failures;
    {
        kelvane::ConfigManager config(plat::Paths::perUserFolder());
        kelvane::TabThreeController tab(config);
        failures += tab.cleanUserDictionary(true);
        kelvane::ResetController panel(config);
        panel.resetCustom();
        failures += panel.failure();
        panel.resetBootButton();
        failures += panel.failure();
    }
    if (!channel->flush(std::chrono::seconds(60))) failures += "the commands were not sent";
    std::printf("%s\n", failures.empty() ? "DONE" : ("FAILED " + failures).c_str());
    std::fflush(stdout);
    return failures.empty() ? 0 : 1;
}
