// TaviroMac2: the input method on the desktop. The IBus engine and the Qt
// windows share one GLib main loop; start-up is the application delegate's.
#include "InputMethod/App/Desktop/DesktopApp.h"
#include "InputMethod/App/Desktop/DisplayChoice.h"
#include "Platform/Dispatch/EndingSignals.h"
#include "Platform/Dispatch/ProcessEnd.h"

#include <QApplication>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {
// Logout, a service manager or Ctrl-C at any moment of the start or the run
// lead to the one orderly end of main, never the signal's default action: from
// the program's static set-up on, the first of its own code that runs. Before
// it (the loader and the libraries' own set-up) nothing of ours is open.
const bool endingSignalsInstalled = [] {
    plat::installEndingSignals();
    return true;
}();
} // namespace

int main(int argc, char** argv) {
    (void)endingSignalsInstalled;
    taviro::DesktopOptions options;
    options.started = std::chrono::steady_clock::now();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ibus") == 0) {
            options.startedByDaemon = true;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            std::cout << "TaviroMac2 " << TAVIRO_VERSION << "\n";
            return 0;
        } else if (std::strcmp(argv[i], "--help") == 0) {
            std::cout << "usage: TaviroMac2 [--ibus]\n"
                         "\n"
                         "The TaviroMac2 input method. Started by the IBus daemon (--ibus) from its\n"
                         "component file, or by hand: it then registers itself with the running daemon.\n"
                         "Select it in IBus as \"TaviroMac2\".\n";
            return 0;
        }
    }
    // A platform that starts whatever display there is (or none): the
    // engine must come up even where no window can be shown. Passed as an
    // argument so that programs started from here keep their own choice.
    const std::string platform = taviro::qtPlatformFor(taviro::processEnvironment());
    std::vector<char*> args(argv, argv + argc);
    std::string platformFlag = "-platform";
    args.push_back(platformFlag.data());
    args.push_back(const_cast<char*>(platform.c_str()));
    args.push_back(nullptr);
    int qtArgc = static_cast<int>(args.size()) - 1;
    QApplication app(qtArgc, args.data());
    QApplication::setQuitOnLastWindowClosed(false);
    const int status = taviro::runDesktopApp(app, options);
    // No static is destroyed while a worker still runs on it.
    return plat::endProcess(status, std::chrono::steady_clock::now() + taviro::kWorkersAtEnd);
}
