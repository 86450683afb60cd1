#include "InputMethod/BuiltinTableRefresh.h"

#include "InputMethod/Core/ConfigManager.h"
#include "InputMethod/Core/Settings.h"
#include "SharedLib/contract/TableSources.h"
#include "Platform/Foundation/FileLock.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/StartProgram.h"

#include <unistd.h>

#include <atomic>
#include <string>
#include <system_error>

namespace taviro {

namespace fs = std::filesystem;

namespace {
// Set once this program has started the preferences application on its tables: until
// that has taken its locks, nothing else shows the table in use is on its way out.
std::atomic<bool> refreshStarted{false};
} // namespace

bool tableInUseNeedsRefresh(const Settings& settings, const fs::path& perUserFolder, const fs::path& userFolder,
                            const fs::path& kelvaneResources) {
    return contract::tables::tablesInUseNeedLooking({perUserFolder, userFolder, kelvaneResources},
                                                    settings.codeTableName, settings.codeTableVersion,
                                                    settings.assistPlanName, settings.assistCodePlan);
}

bool mainTableInUseBeingRebuilt(const Settings& settings, const fs::path& perUserFolder, const fs::path& userFolder,
                                const fs::path& kelvaneResources) {
    namespace tables = contract::tables;
    if (!refreshStarted.load() && !plat::FileLock::heldElsewhere(perUserFolder / tables::kRefreshLockName) &&
        !plat::FileLock::heldElsewhere(tables::buildLockPath(perUserFolder / tables::kMainTable.database)))
        return false;
    const bool needs = tables::mainTableInUseNeedsLooking({perUserFolder, userFolder, kelvaneResources},
                                                          settings.codeTableName, settings.codeTableVersion);
    // Once the main table is up to date, the refresh this program started has done with it.
    if (!needs) refreshStarted = false;
    return needs;
}

std::function<bool()> mainTableReplacementProbe() {
    return [] {
        return mainTableInUseBeingRebuilt(*ConfigManager::shared().settings(), plat::Paths::perUserFolder(),
                                          plat::Paths::userFolder(), plat::Paths::resourceFolder(plat::Bundle::Kelvane));
    };
}

void refreshBuiltinTablesAtStart(const Settings& settings) {
    if (!tableInUseNeedsRefresh(settings, plat::Paths::perUserFolder(), plat::Paths::userFolder(),
                                plat::Paths::resourceFolder(plat::Bundle::Kelvane)))
        return;
    std::error_code ec;
    const fs::path kelvane = fs::read_symlink("/proc/self/exe", ec).parent_path() / "Kelvane";
    if (ec || ::access(kelvane.c_str(), X_OK) != 0) {
        plat::log("taviro: a table in use may be older than its built-in file, and Kelvane is not at " + kelvane.string());
        return;
    }
    // Left running on its own: nothing here waits for it.
    std::string why;
    refreshStarted = true;
    if (!plat::startProgram({kelvane.string(), "--refresh-tables"}, {.quietInput = true}, &why)) {
        refreshStarted = false;
        plat::log("taviro: cannot start " + kelvane.string() + " --refresh-tables: " + why);
    }
}

} // namespace taviro
