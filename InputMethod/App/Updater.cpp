/*
 * Answers update requests for a build whose updates come from the system's package manager: a
 * check only delivers a fixed notice. The check interval lives in a per-user plist that is read
 * afresh on every call, and a missing or unreadable file gives the default.
 */
#include "InputMethod/App/Updater.h"

#include "InputMethod/App/Notices.h"
#include "Platform/Foundation/DictionaryFile.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Plist.h"

namespace taviro {
namespace {
std::filesystem::path settingsFile() { return plat::Paths::perUserFile("Updater.plist"); }
} // namespace

PackageManagerUpdater::PackageManagerUpdater(NoticeCenter& notices) : notices_(notices) {}

void PackageManagerUpdater::checkForUpdates() {
    notices_.deliver(Notice{std::nullopt, "检查更新", std::nullopt,
                            "塔维输入法的更新由系统的软件包管理器提供，请用它检查并安装更新。"});
}

// Read as the settings files are read: bounded, and only a file of the user's own.
std::optional<plat::PlistValue::Dictionary> readSettings() {
    // A missing file is the normal state for a user who never set an interval, so it is not
    // logged; every other failure is.
    auto read = plat::readSettingsDictionary(settingsFile());
    if (!read.ok()) {
        if (read.state != plat::DictionaryFileRead::State::missing)
            plat::log("Updater: cannot use " + settingsFile().string() + ": " + read.reason);
        return std::nullopt;
    }
    return std::move(read.dictionary);
}

double PackageManagerUpdater::updateCheckInterval() const {
    const auto file = readSettings();
    if (!file) return kDefaultInterval;
    const auto it = file->find(kIntervalKey);
    // A file without the key also gives the default.
    return it != file->end() ? it->second.asNumber(kDefaultInterval) : kDefaultInterval;
}

void PackageManagerUpdater::setUpdateCheckInterval(double seconds) {
    // Read-modify-write: the file's other keys are kept, and an unreadable file is replaced by one
    // that holds only the interval.
    plat::PlistValue file(readSettings().value_or(plat::PlistValue::Dictionary{}));
    file[kIntervalKey] = seconds;
    plat::Paths::ensurePerUserFolder();
    plat::writePlistFile(settingsFile(), file);
}

} // namespace taviro
