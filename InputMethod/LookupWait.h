#pragma once
#include <chrono>
#include <optional>
#include <string>

namespace taviro {

class Database;
class TaviroIMEngine;

// TAVIRO_TYPE_LOOKUP_WAIT=<seconds>: how long a key's lookups may take before
// the keys go on with what was found, for scripts and tests typing on a busy
// machine. Without it the waits are the input method's own. Applied to a
// started engine (its strategy is made anew, set up before it returns); a
// message when the value is not a number of seconds from 1 to 600.
std::optional<std::string> applyLookupWait(TaviroIMEngine& engine, Database& store);

// The wait TAVIRO_TYPE_LOOKUP_WAIT asks for; none when it is not set to a
// number of seconds from 1 to 600.
std::optional<std::chrono::milliseconds> lookupWait();

} // namespace taviro
