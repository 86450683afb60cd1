#include "InputMethod/LookupWait.h"

#include "InputMethod/Core/Database/Database.h"
#include "InputMethod/Core/Engine/InputDeletage.h"
#include "InputMethod/Core/Engine/TaviroIMEngine.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace taviro {

std::optional<std::chrono::milliseconds> lookupWait() {
    const char* value = std::getenv("TAVIRO_TYPE_LOOKUP_WAIT");
    if (!value || !*value) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long seconds = std::strtol(value, &end, 10);
    if (errno != 0 || *end != '\0' || seconds < 1 || seconds > 600) return std::nullopt;
    return std::chrono::seconds(seconds);
}

std::optional<std::string> applyLookupWait(TaviroIMEngine& engine, Database& store) {
    const char* value = std::getenv("TAVIRO_TYPE_LOOKUP_WAIT");
    if (!value || !*value) return std::nullopt;
    const auto asked = lookupWait();
    if (!asked)
        return "TAVIRO_TYPE_LOOKUP_WAIT is not a number of seconds from 1 to 600; the input method's waits are used";
    const std::chrono::milliseconds wait = *asked;
    engine.setDeadlines({wait, wait, wait, wait});
    // The strategy takes the waits when it is made: a new one, set up before
    // the first key as the start-up's was.
    engine.reloadInputDelegate();
    if (const auto strategy = engine.inputDelegate()) strategy->waitForSetUp();
    Database::Hooks hooks;  // nothing else sets the store's
    hooks.phraseWait = hooks.predictionWait = wait;
    store.setHooks(std::move(hooks));
    return std::nullopt;
}

} // namespace taviro
