#pragma once
#include <functional>

namespace plat {

// Qt ends the process with exit(1) when the connection to its display breaks, from
// inside its event loop, right after a warning that says so. `onLoss` runs at that
// warning (once, on the thread that found the loss), before exit() starts tearing
// statics down under threads that may still use them: it is the place to write what
// is pending and leave. Installed once, before the event loop runs; the warning
// still reaches the handler that was in place.
void runWhenQtLosesTheDisplay(std::function<void()> onLoss);

} // namespace plat
