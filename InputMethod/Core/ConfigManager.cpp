/*
 * Keeps the input method's settings as one immutable snapshot: readers take it under
 * `snapshotMutex_` alone, while `mutex_` serialises every load, update and save. `update` copies
 * the snapshot, edits the copy and marks changed options in `dirty_`. `writeChanges` compares the
 * snapshot with `base_` and merges the difference into the three files. A write that fails sets
 * `failing_` and leaves the difference in memory. `loadConfig` then lays it over whatever it
 * reads, and the `BackoffRetry` built in the constructor calls `writeChanges` again until it
 * succeeds. Options taken from a previous end's pending file sit in `kept_` and are left to that
 * file until it has been written.
 */
#include "InputMethod/Core/ConfigManager.h"

#include <optional>
#include <vector>

#include "InputMethod/Core/SettingsFiles.h"
#include "Platform/Foundation/DictionaryFile.h"
#include "Platform/Foundation/FileLock.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/PendingSettings.h"
#include "SharedLib/contract/ExtraCode.h"

namespace taviro {
namespace fs = std::filesystem;

namespace {

// A stored text as a load takes it: "ExtraCode" never holds a key that commits.
std::string loadedString(const OptionSpec& option, const std::string& stored) {
    return option.key == contract::kExtraCodeKey ? contract::usableExtraCode(stored) : stored;
}

// Sets the option from a value of exactly its type; an integer outside the key's
// range gives the default. A value of another type is ignored.
void loadOption(const OptionSpec& option, const plat::PlistValue& value, Settings& settings) {
    switch (option.type) {
    case OptionType::Bool:
        if (value.isBool()) settings.*option.boolField = *value.getBool();
        break;
    case OptionType::Int:
        if (value.isInteger()) {
            const std::int64_t n = *value.getInteger();
            // Not clamped: any integer that `intInRange` rejects becomes `intDefault`, not the
            // nearest bound.
            settings.*option.intField = contract::intInRange(option.key, n) ? n : option.intDefault;
        }
        break;
    case OptionType::String:
        if (const std::string* s = value.stringPtr()) settings.*option.stringField = loadedString(option, *s);
        break;
    }
}

// Whether a load takes the stored value as it stands.
bool loadsAsStored(const OptionSpec& option, const plat::PlistValue& value) {
    switch (option.type) {
    case OptionType::Bool: return value.isBool();
    case OptionType::Int:
        return value.isInteger() && contract::intInRange(option.key, *value.getInteger());
    // A string counts as taken as stored only when `loadedString` returns it unchanged, so an
    // "ExtraCode" text that `usableExtraCode` alters fails here and a save rewrites it.
    case OptionType::String: return value.stringPtr() && loadedString(option, *value.stringPtr()) == *value.stringPtr();
    }
    return false;
}

// Builds the plist value of one option from a snapshot, widening integers to long long; the empty
// value is returned only for a type none of the cases names.
plat::PlistValue optionValue(const OptionSpec& option, const Settings& settings) {
    switch (option.type) {
    case OptionType::Bool: return plat::PlistValue(settings.*option.boolField);
    case OptionType::Int:
        return plat::PlistValue(static_cast<long long>(settings.*option.intField));
    case OptionType::String: return plat::PlistValue(settings.*option.stringField);
    }
    return {};
}

// Copies a single option's field between snapshots through its member pointer; `loadConfig` uses
// it to keep unsaved values over freshly read ones.
void copyOption(const OptionSpec& option, const Settings& from, Settings& to) {
    switch (option.type) {
    case OptionType::Bool: to.*option.boolField = from.*option.boolField; break;
    case OptionType::Int: to.*option.intField = from.*option.intField; break;
    case OptionType::String: to.*option.stringField = from.*option.stringField; break;
    }
}

// A refused merge means the file exists but could not be read, so it is left alone; every other
// failure is logged as one the retry will try again.
void logFailure(const fs::path& path, const plat::MergeOutcome& outcome) {
    if (outcome.status == plat::MergeOutcome::Status::refused)
        plat::log("Not overwriting unreadable " + path.string());
    else
        plat::log("Cannot write " + path.string() + " now (retrying): " + outcome.error);
}

} // namespace

// The instance is never deleted, so it outlives static destruction.
ConfigManager& ConfigManager::shared() {
    static ConfigManager* const instance = new ConfigManager(plat::Paths::perUserFolder());
    return *instance;
}

// Order matters: pending settings are finished before the first load so that what they wrote is
// read, and `retry_` must exist before `saveConfig` runs, since that calls `succeeded` or `failed`
// on it.
ConfigManager::ConfigManager(fs::path folder)
    : folder_(std::move(folder)),
      configPath_(folder_ / "config.plist"),
      current_(std::make_shared<const Settings>()),
      base_(current_),
      configData_(plat::PlistValue::dictionary()) {
    // What an earlier end of either program could not write goes in first.
    const auto pending = plat::finishPendingSettings(folder_);
    // `loaded_` is still false here, so a config file set aside now is reported as starting from
    // defaults.
    for (const auto& [path, aside] : pending.setAside) tellSetAside(path, aside);
    if (!pending.text.empty()) tellUser(pending.title, pending.text);
    loadConfig();
    // The first callback is the retry itself, taking `mutex_` and writing with no lock wait; the
    // second runs when failing has lasted.
    retry_ = std::make_unique<plat::BackoffRetry>(
        plat::MainQueue::shared(),
        [this] {
            std::lock_guard lock(mutex_);
            return writeChanges(kLockWait);
        },
        [this] {
            plat::log("The settings could not be saved for a while; they are kept in memory and retried");
            tellUser("设置未能保存", "设置文件暂时无法写入（被其他程序占用或无法访问）。改动已保留，"
                                     "可以写入时会自动保存。");
        });
    // What could not be written yet is the user's latest choice: used now, and
    // written by the retry once the lock frees.
    if (!pending.later.empty()) {
        // This sets `failing_`, so `saveConfig` tries the write now and, if it fails,
        // `retry_->failed()` schedules the next attempt.
        takeUpKeptChanges(pending.later);
        saveConfig();
    }
}

// Only three file names are recognised: "config.plist" keys go through `loadOption`, the two list
// files are edited in place, and any other name is skipped.
void ConfigManager::takeUpKeptChanges(const std::map<std::string, plat::KeyChanges>& kept) {
    std::lock_guard lock(mutex_);
    // `settings()` takes only `snapshotMutex_`, so calling it while `mutex_` is held cannot
    // deadlock.
    auto next = std::make_shared<Settings>(*settings());
    for (const auto& [name, changes] : kept) {
        if (name == "config.plist") {
            for (const auto& [key, value] : changes) {
                const OptionSpec* option = findOption(key);
                // A key with no `OptionSpec`, a removed (null) value, or a value a load would not
                // take as stored is ignored rather than recorded in `kept_`.
                if (!option || !value || !loadsAsStored(*option, *value)) continue;
                loadOption(*option, *value, *next);
                kept_.emplace(key);
            }
            continue;
        }
        StringMap* list = name == silenceFileName()              ? &next->silenceDict
                          : name == punctuationMappingFileName() ? &next->puncMapDict
                                                                 : nullptr;
        if (!list) continue;
        for (const auto& [key, value] : changes) {
            // In a list file, a null value removes the entry, a string sets it, and any other type
            // is ignored.
            if (!value) list->erase(key);
            else if (const std::string* s = value->stringPtr()) (*list)[key] = *s;
        }
    }
    plat::log("Using the settings kept at the last end until they can be written");
    failing_ = true;
    // With `failing_` set, a later `loadConfig` keeps the kept options on top of what it reads.
    publish(std::move(next));
}

ConfigManager::~ConfigManager() = default;

// Callers get their own reference, so the snapshot they hold stays valid after `publish` replaces
// it.
std::shared_ptr<const Settings> ConfigManager::settings() const {
    std::lock_guard lock(snapshotMutex_);
    return current_;
}

void ConfigManager::publish(std::shared_ptr<const Settings> next) {
    std::lock_guard lock(snapshotMutex_);
    current_.swap(next);
}

// `change` runs while `mutex_` is held, so it must not call `update`, `loadConfig` or
// `saveConfig`. `update` itself writes nothing; the change reaches disk only through a save.
void ConfigManager::update(const std::function<void(Settings&)>& change) {
    std::lock_guard lock(mutex_);
    const auto before = settings();
    auto next = std::make_shared<Settings>(*before);
    change(*next);
    // Only options are marked dirty; list edits are found at save time by diffing against `base_`.
    for (const auto& option : kSettingsOptions)
        if (!sameOptionValue(option, *before, *next)) {
            dirty_.emplace(option.key);
            // A kept option the user changes becomes this object's own change, so the next save
            // writes it as a change instead of leaving it to the pending file.
            if (auto kept = kept_.find(option.key); kept != kept_.end()) kept_.erase(kept);
        }
    publish(std::move(next));
}

plat::PlistValue ConfigManager::configData() const {
    std::lock_guard lock(mutex_);
    return configData_;
}

// Queued messages are taken out under `noticeMutex_` and posted after it is released, in the order
// they were told; setting a null notice keeps the queue.
void ConfigManager::setUserNotice(std::shared_ptr<UserNotice> notice) {
    std::vector<std::pair<std::string, std::string>> untold;
    {
        std::lock_guard lock(noticeMutex_);
        notice_ = notice;
        if (notice_) untold.swap(untold_);
    }
    for (const auto& [title, text] : untold) notice->post(title, text);
}

// With no notice set, the message is only queued; `setUserNotice` delivers it later.
void ConfigManager::tellUser(const std::string& title, const std::string& text) {
    std::shared_ptr<UserNotice> notice;
    {
        std::lock_guard lock(noticeMutex_);
        notice = notice_;
        if (!notice) untold_.emplace_back(title, text);
    }
    if (notice) notice->post(title, text);
}

void ConfigManager::tellSetAside(const fs::path& path, const plat::SetAsideFile& aside) {
    using State = plat::DictionaryFileRead::State;
    // Only the config file keeps its previous values, and only after a first load; a list file
    // always falls back to its defaults.
    const bool config = path == configPath_;
    // Found at a reload, the settings keep what was read before; a list is its defaults.
    const bool kept = config && loaded_;
    plat::log("The settings file " + path.string() + " cannot be used (" + aside.reason + "): it was moved to " +
              aside.aside.string() +
              (kept ? " and the settings read before stay" : config ? " and the settings start from their defaults"
                                                                   : " and its defaults are used"));
    // The title is chosen by state: too large, damaged, or any other reason.
    tellUser(aside.state == State::tooLarge  ? "设置文件过大"
             : aside.state == State::damaged ? "设置文件已损坏"
                                             : "设置文件无法使用",
             plat::setAsideSentence(path, aside) +
                 (kept ? "，输入法继续使用之前读到的设置。" : config ? "，输入法使用默认设置。" : "，输入法使用其默认内容。"));
}

void ConfigManager::tellSetAsideLocks() {
    const auto locks = plat::FileLock::takeSetAside();
    if (!locks.empty()) tellUser("锁文件已移开", plat::FileLock::setAsideText(locks) + "设置照常保存。");
}

std::vector<plat::UnwrittenFile> ConfigManager::unwrittenFiles() const {
    std::lock_guard lock(mutex_);
    return unwritten_;
}

void ConfigManager::loadConfig() {
    std::lock_guard lock(mutex_);
    // When a save has failed, the reread starts from `base_`, so unsaved values are not mistaken
    // for file contents. Otherwise it starts from memory, and an update not yet saved is replaced
    // by what the files hold.
    const auto current = settings();
    // What the files hold now, over what they held for this object when changes
    // wait to be written, else over the settings in memory.
    auto nextBase = std::make_shared<Settings>(failing_ ? *base_ : *current);

    // Found now rather than by the first save, which it would keep from its files.
    plat::FileLock::setAsideIfUnusable(plat::configLockPath(folder_));
    // Lock files set aside during earlier calls are also reported here.
    tellSetAsideLocks();
    std::optional<plat::SetAsideFile> aside;
    const auto file = plat::loadDictionaryFile(configPath_, plat::configLockPath(folder_), kLockWait, &aside);
    if (aside) tellSetAside(configPath_, *aside);
    else if (!file.ok() && file.state != plat::DictionaryFileRead::State::missing)
        plat::log("Cannot read " + configPath_.string() + ": " + file.reason);
    if (file.ok()) {
        configData_ = plat::PlistValue(file.dictionary);
        for (const auto& option : kSettingsOptions) {
            // An option whose `loaded` flag is off is never read from the file, but it is still
            // written by saves.
            if (!option.loaded) continue;
            auto it = file.dictionary.find(option.key);
            if (it != file.dictionary.end()) loadOption(option, it->second, *nextBase);
        }
    }
    // The lists load even when "config.plist" does not.
    for (auto [name, list] : {std::pair{silenceFileName(), &Settings::silenceDict},
                              std::pair{punctuationMappingFileName(), &Settings::puncMapDict}}) {
        const fs::path path = folder_ / name;
        std::optional<plat::SetAsideFile> listAside;
        const auto read = plat::loadStringMapFile(path, plat::configLockPath(folder_), kLockWait, &listAside);
        // A set-aside list is reset to `Settings{}`'s list, not to what was read before.
        if (listAside) {
            tellSetAside(path, *listAside);
            (*nextBase).*list = Settings{}.*list;
        } else if (!read.ok() && read.state != plat::DictionaryFileRead::State::missing)
            plat::log("Cannot read " + path.string() + ": " + read.reason);
        if (read.ok()) (*nextBase).*list = plat::stringMapOf(read.dictionary);
    }

    // What this object changed and could not save yet stays on top, to be written
    // by the retry.
    auto next = std::make_shared<Settings>(*nextBase);
    if (failing_) {
        for (const auto& option : kSettingsOptions)
            if (dirty_.contains(option.key) || kept_.contains(option.key)) copyOption(option, *current, *next);
        // A list keeps this object's unsaved edits, taken as the difference between the old
        // `base_` and `current`, applied onto the list just read.
        for (StringMap Settings::*list : {&Settings::silenceDict, &Settings::puncMapDict})
            (*next).*list = plat::withStringMapChanges((*nextBase).*list, (*base_).*list, (*current).*list);
    } else {
        // With nothing pending, the files are now the whole truth.
        dirty_.clear();
    }

    base_ = std::move(nextBase);
    publish(std::move(next));
    loaded_ = true;
}

// `retry_` is told the outcome only after `mutex_` is released; its callback takes `mutex_`
// itself.
bool ConfigManager::saveConfig() {
    bool saved = false;
    {
        std::lock_guard lock(mutex_);
        saved = writeChanges(kLockWait);
    }
    if (saved) retry_->succeeded();
    else retry_->failed();
    return saved;
}

bool ConfigManager::saveBeforeExit(std::chrono::milliseconds lockWait) {
    bool saved = false;
    {
        std::lock_guard lock(mutex_);
        // This returns true without writing whenever no save has failed, including when an update
        // was never saved.
        if (!failing_) return true;
        saved = writeChanges(lockWait);
        if (!saved) {
            std::string names;
            // Collects every changed key of every unwritten file, e.g. "a, b", for the log line.
            for (const auto& file : unwritten_)
                for (const auto& [key, value] : file.changed) names += (names.empty() ? "" : ", ") + key;
            std::string error;
            // When the changes cannot be kept, the log names them as lost.
            keptForNextStart_ = plat::keepPendingSettings(folder_, unwritten_, &error);
            plat::log("The settings changed in this session were NOT saved, the files could not be written before "
                      "exit: " + plat::describeUnwritten(unwritten_) +
                      (keptForNextStart_ ? "; kept for the next start: " + names
                                         : "; lost: " + names + " (they could not be kept: " + error + ")"));
        }
    }
    if (saved) retry_->succeeded();
    return saved;
}

// The caller holds `mutex_`. `base_` still describes the files as they were before this call until
// the assignment at the end.
bool ConfigManager::writeChanges(std::chrono::milliseconds lockWait) {
    // One deadline for the three files.
    const auto deadline = std::chrono::steady_clock::now() + lockWait;
    const auto current = settings();
    auto nextBase = std::make_shared<Settings>(*base_);
    const fs::path lockFile = plat::configLockPath(folder_);
    bool saved = true;
    // `unwritten_` is cleared first, so it lists only what this attempt left unwritten.
    unwritten_.clear();
    auto failed = [&](const fs::path& path, const plat::MergeOutcome& outcome, const plat::DictionaryChanges& changes) {
        // Only the first failure of a run is logged; later failures while `failing_` is set stay
        // quiet.
        if (!failing_) logFailure(path, outcome);
        unwritten_.push_back(plat::unwrittenFile(path, outcome));
        unwritten_.back().changed = changes.changed;
        unwritten_.back().whenMissing = changes.whenMissing;
        saved = false;
    };

    // Written: what this object changed; and where the file lacks an option or
    // holds a value a load would not take as stored, the value in memory.
    // What an earlier end kept goes first (what either program saved since wins over it).
    bool keptDone = kept_.empty();
    if (!keptDone) {
        const auto finished = plat::finishPendingSettings(folder_, plat::waitLeft(deadline));
        for (const auto& [path, aside] : finished.setAside) tellSetAside(path, aside);
        if (!finished.text.empty()) tellUser(finished.title, finished.text);
        // The kept options are settled only once "config.plist" no longer waits in the pending
        // store.
        keptDone = !finished.later.contains(configPath_.filename().string());
    }
    plat::DictionaryChanges changes;
    // Example: an option with base 1 and current 2, or one marked dirty, goes to `changed` and
    // overwrites the file; an unchanged option goes to `fill` and is written only where the file
    // lacks it or holds a value `keeps` rejects.
    for (const auto& option : kSettingsOptions) {
        const std::string key(option.key);
        const plat::PlistValue value = optionValue(option, *current);
        if (kept_.contains(key)) continue;
        if (dirty_.contains(key) || !sameOptionValue(option, *current, *base_)) changes.changed.emplace(key, value);
        else changes.fill.emplace(key, value);
    }
    // Unknown keys are always kept; a known key's stored value is kept only if a load would take
    // it unchanged.
    changes.keeps = [](const std::string& key, const plat::PlistValue& stored) {
        const OptionSpec* option = findOption(key);
        return !option || loadsAsStored(*option, stored);
    };
    const auto outcome = plat::mergeIntoDictionaryFile(configPath_, lockFile, changes, plat::waitLeft(deadline));
    if (outcome.ok()) {
        plat::noteSettingsWritten(folder_, configPath_.filename().string(), changes.changed);
        configData_ = plat::PlistValue(outcome.onDisk);
        // The options now match memory, but each list keeps its old base until its own file is
        // written below.
        StringMap silence = nextBase->silenceDict, punc = nextBase->puncMapDict;
        *nextBase = *current;
        nextBase->silenceDict = std::move(silence);
        nextBase->puncMapDict = std::move(punc);
        dirty_.clear();
        if (keptDone && !kept_.empty()) {
            // The kept options take what the file holds now: the kept value, or
            // another program's later choice.
            auto next = std::make_shared<Settings>(*current);
            for (const auto& option : kSettingsOptions) {
                if (!kept_.contains(option.key)) continue;
                auto onDisk = outcome.onDisk.find(option.key);
                // A kept option absent from the file, or holding a value a load would not take as
                // stored, keeps its value in memory.
                if (onDisk == outcome.onDisk.end() || !loadsAsStored(option, onDisk->second)) continue;
                loadOption(option, onDisk->second, *next);
                loadOption(option, onDisk->second, *nextBase);
            }
            kept_.clear();
            publish(std::move(next));
        }
        // The pending file is still unwritten, so the save counts as failed and the retry runs
        // again.
        if (!keptDone) saved = false;
    } else {
        failed(configPath_, outcome, changes);
    }

    const struct {
        fs::path path;
        StringMap Settings::*map;
    } lists[] = {{folder_ / silenceFileName(), &Settings::silenceDict},
                 {folder_ / punctuationMappingFileName(), &Settings::puncMapDict}};
    for (const auto& list : lists) {
        // The diff runs against the base before this call, because `base_` is only replaced after
        // both lists are tried.
        const auto listChanges = plat::stringMapDifference((*base_).*list.map, (*current).*list.map);
        const auto written = plat::mergeIntoDictionaryFile(list.path, lockFile, listChanges, plat::waitLeft(deadline));
        if (written.ok()) {
            plat::noteSettingsWritten(folder_, list.path.filename().string(), listChanges.changed);
            (*nextBase).*list.map = (*current).*list.map;
        }
        else failed(list.path, written, listChanges);
    }

    // Each part of the base advances only for files that were written, so a failed file's changes
    // are found again by the next attempt.
    base_ = std::move(nextBase);
    tellSetAsideLocks();
    if (saved && failing_) plat::log("The settings pending since a failed save are now saved");
    // Any file left unwritten keeps `failing_` set, so the next `loadConfig` keeps unsaved values
    // on top.
    failing_ = !saved;
    return saved;
}

} // namespace taviro
