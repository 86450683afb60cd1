#pragma once
#include <string>

namespace kelvane {

// Hands a notice to the desktop's notification service and waits for its answer, a
// few seconds at most: for a run without a window. False when no service took it.
bool showDesktopNotice(const std::string& title, const std::string& text);

} // namespace kelvane
