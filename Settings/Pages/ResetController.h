#pragma once
#include <string>

namespace kelvane {

class ConfigManager;

// Presenter of the reset panel: each button resets one of the input method's files
// (ResetFiles), then the panel closes. A reset that could not be done leaves the panel
// open with the sentence that says so.
class ResetController {
public:
    explicit ResetController(ConfigManager& config) : config_(config) {}

    // The default guide-button table.
    void resetBootButton();
    // The built-in custom phrases.
    void resetCustom();
    bool closed() const { return closed_; }
    // Why the last reset was not done; empty when it was.
    const std::string& failure() const { return failure_; }

private:
    void finished(std::string failure);

    ConfigManager& config_;
    bool closed_ = false;
    std::string failure_;
};

} // namespace kelvane
