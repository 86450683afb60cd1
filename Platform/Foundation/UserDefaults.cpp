/*
 * Keeps boolean settings in a dictionary file in the per-user folder, with every read and write
 * taken under the config lock of the file's folder. A file that cannot be used is set aside when
 * it is loaded, and the user is told in a notice. Notices raised before any listener is set are
 * queued, then delivered in order when one is registered.
 */
#include "Platform/Foundation/UserDefaults.h"

#include "Platform/Foundation/DictionaryFile.h"
#include "Platform/Foundation/FileLock.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Paths.h"

#include <system_error>

namespace plat {

namespace {

std::mutex noticeMutex;
UserDefaults::Listener& noticeListener() {
    // Allocated and never freed, so it stays valid for callers during static destruction at exit.
    static auto* listener = new UserDefaults::Listener;
    return *listener;
}
std::vector<std::pair<std::string, std::string>>& untold() {
    static auto* notices = new std::vector<std::pair<std::string, std::string>>;
    return *notices;
}

// The listener is copied under the mutex and called outside it, so a listener that calls
// setNoticeListener cannot deadlock; with no listener the notice is queued.
void tell(const std::filesystem::path& path, const SetAsideFile& aside) {
    log("The settings file " + path.string() + " cannot be used (" + aside.reason + "): it was moved to " +
        aside.aside.string());
    std::string title = aside.state == DictionaryFileRead::State::tooLarge ? "设置文件过大"
                        : aside.state == DictionaryFileRead::State::damaged ? "设置文件已损坏"
                                                                            : "设置文件无法使用";
    std::string text = setAsideSentence(path, aside) + "，输入法记住的中英文状态从默认开始。";
    UserDefaults::Listener listener;
    {
        std::lock_guard lk(noticeMutex);
        listener = noticeListener();
        if (!listener) untold().emplace_back(std::move(title), std::move(text));
    }
    if (listener) listener(title, text);
}

} // namespace

UserDefaults& UserDefaults::shared() {
    static UserDefaults* defaults = new UserDefaults();
    return *defaults;
}

UserDefaults::UserDefaults(std::optional<std::filesystem::path> file) : file_(std::move(file)) {}

std::filesystem::path UserDefaults::filePath() const {
    return file_ ? *file_ : Paths::perUserFile("UserDefaults.plist");
}

// Queued notices are taken out under the lock and delivered outside it; setting an empty listener
// leaves the queue in place.
void UserDefaults::setNoticeListener(Listener listener) {
    std::vector<std::pair<std::string, std::string>> waiting;
    {
        std::lock_guard lk(noticeMutex);
        noticeListener() = listener;
        if (listener) waiting.swap(untold());
    }
    for (const auto& [title, text] : waiting) listener(title, text);
}

// An unusable file or a missing key reads as false.
bool UserDefaults::boolForKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto path = filePath();
    std::optional<SetAsideFile> aside;
    const auto file = loadDictionaryFile(path, configLockPath(path.parent_path()), kLockWait, &aside);
    if (aside) tell(path, *aside);
    if (!file.ok()) return false;
    const auto it = file.dictionary.find(std::string(key));
    return it != file.dictionary.end() && it->second.asBool(false);
}

bool UserDefaults::setBool(std::string_view key, bool value) {
    std::lock_guard lock(mutex_);
    const auto path = filePath();
    std::error_code ec;
    // Errors are ignored here; a folder that cannot be made shows up as a failed merge.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    // What cannot be used is moved aside first (and told), so that the value is kept anew.
    std::optional<SetAsideFile> aside;
    (void)loadDictionaryFile(path, configLockPath(path.parent_path()), kLockWait, &aside);
    if (aside) tell(path, *aside);
    DictionaryChanges changes;
    changes.changed[std::string(key)] = PlistValue(value);
    // Only this key is merged, so other keys already in the file are kept.
    const auto outcome = mergeIntoDictionaryFile(path, configLockPath(path.parent_path()), changes, kLockWait);
    if (!outcome.ok()) {
        log("Cannot keep " + std::string(key) + " in " + path.string() + ": " + outcome.error);
        return false;
    }
    // The file (or the file of this user its link leads to) is this user's alone.
    if (outcome.replaced) makePrivateFile(settingsFilePlace(path).place, false);
    return true;
}

} // namespace plat
