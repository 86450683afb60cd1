#pragma once
#include <filesystem>
#include <functional>
#include <string>

namespace taviro {

// The crash reporter of the input method: nothing is uploaded; a crash
// (a fatal signal) appends its signal and call stack to a local log.
class CrashLog {
public:
    using Tell = std::function<void(const std::string& title, const std::string& text)>;
    // Installs the handlers once per process; later calls change nothing. The log is
    // opened here, never in a handler, and never through a link or blocking: a link,
    // folder, FIFO, file with other hard links or another account's file in its place
    // is renamed "<name>.unusable-<time>", logged, told through `tell` in Chinese, and
    // a new 0600 log made.
    static void start(const std::filesystem::path& logFile, const Tell& tell = {});
    static bool isStarted();
};

} // namespace taviro
