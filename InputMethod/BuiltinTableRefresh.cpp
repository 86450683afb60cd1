#include "InputMethod/BuiltinTableRefresh.h"

#include "InputMethod/Core/Settings.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Paths.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <system_error>

extern char** environ;

namespace taviro {

namespace fs = std::filesystem;

namespace {

bool sameBytes(const fs::path& a, const fs::path& b) {
    std::error_code ea, eb;
    if (fs::file_size(a, ea) != fs::file_size(b, eb) || ea || eb) return false;
    const auto x = plat::readWholeFile(a), y = plat::readWholeFile(b);
    return x && y && *x == *y;
}

} // namespace

bool tableInUseDiffersFromItsBuiltinFile(const Settings& settings, const fs::path& userFolder,
                                         const fs::path& kelvaneResources) {
    const auto differs = [&](const std::string& title, std::int64_t version, const fs::path& folder) {
        const std::string name = title + ".txt";
        if (version != 1 || !plat::Paths::isSafeRelativeName(name)) return false;
        std::error_code ec;
        const fs::path shipped = kelvaneResources / name, copy = folder / name;
        return fs::is_regular_file(shipped, ec) && fs::is_regular_file(copy, ec) && !sameBytes(shipped, copy);
    };
    return differs(settings.codeTableName, settings.codeTableVersion, userFolder) ||
           differs(settings.assistPlanName, settings.assistCodePlan, userFolder / "AssistCodes");
}

void refreshBuiltinTablesAtStart(const Settings& settings) {
    if (!tableInUseDiffersFromItsBuiltinFile(settings, plat::Paths::userFolder(),
                                             plat::Paths::resourceFolder(plat::Bundle::Kelvane)))
        return;
    std::error_code ec;
    const fs::path kelvane = fs::read_symlink("/proc/self/exe", ec).parent_path() / "Kelvane";
    if (ec || ::access(kelvane.c_str(), X_OK) != 0) {
        plat::log("taviro: a table in use differs from its built-in file, and Kelvane is not at " + kelvane.string());
        return;
    }
    // Through a shell that leaves it running on its own: nothing here waits for it.
    const std::string path = kelvane.string();
    const char* argv[] = {"/bin/sh", "-c", "\"$0\" --refresh-tables </dev/null >&2 &", path.c_str(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
        plat::log("taviro: cannot start " + path + " --refresh-tables");
        return;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace taviro
