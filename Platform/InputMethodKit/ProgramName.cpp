/*
 * Finds the names a program goes by: from a process's command line in /proc, from the libraries it
 * has mapped, and from an IBus client name. clientApplicationNames merges a focused window's names
 * with the client's own word into an ordered list without duplicates. The helpers
 * programNameFromClient and namesToolkitOnly decide whether the client names a program. When it
 * does and none of the window's names match it, the window's names are dropped.
 */
#include "Platform/InputMethodKit/ProgramName.h"

#include "SharedLib/contract/ApplicationName.h"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace plat {

std::string programNameOfProcess(long pid) {
    if (pid <= 0) return {};
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> argv;
    // Arguments are separated by NULs and the read stops after 64 of them. A file that fails to
    // open leaves the stream false, so argv stays empty and the result is "".
    for (std::string word; in && argv.size() < 64 && std::getline(in, word, '\0');) argv.push_back(std::move(word));
    if (argv.empty() || argv.front().empty()) return {};
    return contract::programNameOfCommand(argv);
}

bool processHasQtIBusModule(long pid) {
    if (pid <= 0) return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    // Bounded: a process maps a few thousand regions.
    std::size_t lines = 0;
    // The leading "/" makes this match only a file with exactly that name. An unreadable maps file
    // ends the loop at once and gives false.
    for (std::string line; lines < 200000 && std::getline(in, line); ++lines)
        if (line.find("/libibusplatforminputcontextplugin.so") != std::string::npos) return true;
    return false;
}

std::string programNameFromClient(const std::string& client) {
    for (const char* prefix : {"gtk3-im:", "gtk4-im:", "gtk-im:"}) {
        const std::string p(prefix);
        // The name must be longer than the prefix, so "gtk3-im:" alone gives "".
        if (client.size() > p.size() && client.compare(0, p.size(), p) == 0) return client.substr(p.size());
    }
    return {};
}

namespace {

// Client names that say which toolkit or bridge talks to IBus, not which program.
bool namesToolkitOnly(const std::string& client) {
    for (const char* name : {"", "fake", "xim", "QIBusInputContext", "wayland"})
        if (client == name) return true;
    // Any "gtk…-im:" name counts here, so "gtk3-im:" with nothing after it yields no own name
    // instead of becoming one.
    return client.rfind("gtk", 0) == 0 && client.find("-im:") != std::string::npos;
}

bool sameName(const std::string& a, const std::string& b) {
    // This is an ASCII case-insensitive comparison: "Gedit" and "gedit" are the same name.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

} // namespace

std::vector<std::string> clientApplicationNames(const std::optional<WindowIdentity>& window,
                                                const std::string& client) {
    std::vector<std::string> names;
    auto add = [&](const std::string& name) {
        // Empty names are skipped, and duplicates are only skipped when they match exactly,
        // including case.
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    };
    if (window) {
        add(window->program);
        add(window->wmInstance);
        add(window->wmClass);
    }
    std::string own = programNameFromClient(client);
    if (own.empty() && !namesToolkitOnly(client)) own = client;
    const bool windowCounts =
        own.empty() || std::any_of(names.begin(), names.end(), [&](const std::string& n) { return sameName(n, own); });
    if (!windowCounts) names.clear();
    else if (window) {
        // The forms in which desktops find a desktop-file id in WM_CLASS.
        add(contract::windowClassAsDesktopId(window->wmInstance));
        add(contract::windowClassAsDesktopId(window->wmClass));
    }
    // Without any window names and without an own name, the raw client name is the fallback: "xim"
    // with no window gives ["xim"], while "" gives an empty list.
    add(names.empty() && own.empty() ? client : own);
    return names;
}

} // namespace plat
