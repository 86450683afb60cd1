// Runs the resets of Kelvane's reset panel and system tab, as Kelvane does, on the
// per-user and user folders of this environment, posting on the real D-Bus channel;
// or, given a file, the system tab's import of that user dictionary instead:
//   taviro-e2e-reset [--import-user-dictionary <file>]
// Prints "DONE" once the resets are done and their commands are on the bus, else
// "FAILED <why>".
#include "Platform/Foundation/Paths.h"
#include "Platform/Notifications/DBusCommandChannel.h"
#include "Settings/ConfigManager.h"
#include "Settings/NotificationSender.h"
#include "Settings/Pages/ResetController.h"
#include "Settings/Pages/TabThreeController.h"

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

int main(int argc, char** argv) {
    auto channel = std::make_shared<plat::DBusCommandChannel>();
    kelvane::NotificationSender::setChannel(channel);
    std::string failures;
    {
        kelvane::ConfigManager config(plat::Paths::perUserFolder());
        kelvane::TabThreeController tab(config);
        if (argc == 3 && std::strcmp(argv[1], "--import-user-dictionary") == 0) {
            const auto result = tab.importUserDictionary([&] { return std::optional<std::filesystem::path>(argv[2]); });
            if (!result.ok) failures += result.error.empty() ? "the import failed" : result.error;
        } else {
            failures += tab.cleanUserDictionary(true);
            kelvane::ResetController panel(config);
            panel.resetCustom();
            failures += panel.failure();
            panel.resetBootButton();
            failures += panel.failure();
        }
    }
    if (!channel->flush(std::chrono::seconds(60))) failures += "the commands were not sent";
    std::printf("%s\n", failures.empty() ? "DONE" : ("FAILED " + failures).c_str());
    std::fflush(stdout);
    return failures.empty() ? 0 : 1;
}
