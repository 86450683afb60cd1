// Posts commands of the preferences application over the real D-Bus channel:
//   taviro-e2e-send [--stay] okToUse=false closeDatabase switchCandidatesPanel=竖排候选栏 setFontSize=24
// Prints "SENT" once they are on the bus; with --stay it then waits to be killed.
// --huge=N gives the next command a "name" of N bytes. --pause=MS puts the commands
// before it on the bus, then waits MS milliseconds before the next.
#include "Platform/Notifications/Command.h"
#include "Platform/Notifications/DBusCommandChannel.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

int main(int argc, char** argv) {
    bool stay = false;
    std::size_t huge = 0;
    plat::DBusCommandChannel channel;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--stay") {
            stay = true;
            continue;
        }
        if (arg.rfind("--pause=", 0) == 0) {
            if (!channel.flush(std::chrono::seconds(5))) return 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(arg.substr(8))));
            continue;
        }
        if (arg.rfind("--huge=", 0) == 0) {
            huge = std::stoull(arg.substr(7));
            continue;
        }
        const auto eq = arg.find('=');
        plat::Command c = plat::Command::plain(arg.substr(0, eq));
        if (eq != std::string::npos) {
            const std::string value = arg.substr(eq + 1);
            if (c.name == "okToUse") c.userInfo["okToUse"] = value == "true";
            else if (c.name == "setFontSize") c.userInfo["size"] = static_cast<int64_t>(std::stoll(value));
            else c.userInfo["name"] = value;
        }
        if (huge) c.userInfo["name"] = std::string(std::exchange(huge, 0), 'x');
        channel.post(c);
    }
    if (!channel.flush(std::chrono::seconds(60))) return 1;
    std::printf("SENT\n");
    std::fflush(stdout);
    while (stay) std::this_thread::sleep_for(std::chrono::seconds(1));
    return 0;
}
