// A program of its own that picks a main code table as the code-table page does, or
// installs the built-in code tables as the page does when the window opens, for the
// tests where the window and a start's refresh meet on one profile (its folders from
// the environment). Prints "DONE 1" or "DONE 0" when the choice has ended.
//
//   choose_table_child <per-user folder> <user folder> <resources> <title>
//   choose_table_child --install <resources> <user folder>
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/RunLoopDriver.h"
#include "Platform/Notifications/RecordingCommandChannel.h"
#include "Settings/App/AppLifecycle.h"
#include "Settings/BuiltinFiles.h"
#include "Settings/CodeTable/CodeTableChooser.h"
#include "Settings/ConfigManager.h"
#include "Settings/NotificationSender.h"

#include <iostream>
#include <memory>
#include <optional>
#include <string>

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--install") {
        kelvane::BuiltinFiles::install(kelvane::BuiltinFiles::Page::CodeTable, argv[2], argv[3]);
        std::cout << "DONE 1" << std::endl;
        return 0;
    }
    if (argc != 5) {
        std::cerr << "usage: choose_table_child <per-user folder> <user folder> <resources> <title>\n";
        return 2;
    }
    kelvane::NotificationSender::setChannel(std::make_shared<plat::RecordingCommandChannel>());
    plat::RunLoopDriver driver(plat::MainQueue::shared());
    kelvane::ConfigManager config(argv[1]);
    const kelvane::TableLocations where{argv[1], argv[2], argv[3]};
    std::optional<bool> ok;
    plat::MainQueue::shared().async([&] {
        kelvane::CodeTableChooser::selectMainCodeTable(config, where, argv[4], nullptr, [&](bool r) { ok = r; });
    });
    driver.runUntil([&] { return ok.has_value(); }, std::chrono::minutes(10));
    // As the window does at its end: a setting that met the other program's lock is
    // written before the process leaves, or said to be kept.
    if (const std::string unsaved = kelvane::saveSettingsBeforeExit(config); !unsaved.empty()) {
        std::cerr << unsaved << std::endl;
        ok = false;
    }
    std::cout << "DONE " << (ok == true ? 1 : 0) << std::endl;
    return ok == true ? 0 : 1;
}
