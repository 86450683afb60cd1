#pragma once
#include <chrono>

class QApplication;

namespace taviro {

struct DesktopOptions {
    // When main began (start-up is measured from here).
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    // Started by the daemon from the component file (else register standalone).
    bool startedByDaemon = false;
};

// How long the end waits, after its own last writes, for the workers still
// running (a start-up load, a reopening) before the process leaves without
// tearing down what they use.
inline constexpr std::chrono::seconds kWorkersAtEnd{10};

// Runs the input method on the application's event loop until the bus goes
// away. Returns the exit status.
int runDesktopApp(QApplication& app, const DesktopOptions& options);

} // namespace taviro
