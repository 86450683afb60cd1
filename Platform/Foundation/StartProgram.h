#pragma once
#include <string>
#include <vector>

namespace plat {

struct StartOptions {
    // Standard input from /dev/null and standard output onto standard error.
    bool quietInput = false;
};

// Starts the program at `argv[0]` (a path: PATH is not searched) with `argv`,
// and does not wait for it: it runs on its own, as no child of this process,
// so nothing is left to reap. False, with the reason in `error`, when it could
// not be started (no such program, not executable, no process to be had).
bool startProgram(const std::vector<std::string>& argv, const StartOptions& options = {}, std::string* error = nullptr);

} // namespace plat
