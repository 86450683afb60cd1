/*
 * Runs one reset from ResetFiles with the user's folders and records its result: an empty failure
 * sentence closes the panel, and any other sentence keeps it open.
 */
#include "Settings/Pages/ResetController.h"

#include "Platform/Foundation/Paths.h"
#include "Settings/Pages/ResetFiles.h"

namespace kelvane {

void ResetController::resetBootButton() {
    finished(ResetFiles::restoreBootButtons(config_, plat::Paths::userFolder()));
}

void ResetController::resetCustom() { finished(ResetFiles::restoreCustomPhrases(plat::Paths::perUserFolder())); }

void ResetController::finished(std::string failure) {
    failure_ = std::move(failure);
    closed_ = failure_.empty();
}

} // namespace kelvane
