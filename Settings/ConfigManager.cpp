/*
 * Keeps the preferences application's settings fields in step with three plist files that the
 * input method also writes. The constructor first finishes what an earlier end left pending, then
 * loads the files, then lays over them the kept changes that still could not be written, and
 * finally sets up a retry. Every edit goes through saveFiles, which sets pending_ bits and calls
 * writePendingAndPost. That call merges into each file only what differs from savedOptions_,
 * savedSilence_ or savedPuncMap_, clears the bit of each file it wrote, and posts a reload. A
 * failed file keeps its bit for the retry; saveBeforeExit waits for the lock and otherwise keeps
 * the changes on disk for the next start.
 */
#include "Settings/ConfigManager.h"

#include "Platform/Foundation/DictionaryFile.h"
#include "Platform/Foundation/FileLock.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/PendingSettings.h"
#include "Settings/NotificationSender.h"

#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace kelvane {

// A new profile silences no program: the user picks them (a list left by an earlier
// version is read as it stands).
StringMap defaultSilenceDict() { return {}; }

StringMap defaultPuncMapDict() {
    return {{",", "，"},  {".", "。"},  {"\\", "、"}, {"/", "/"},  {"!", "！"},  {"?", "？"},
            {"$", "￥"},  {"^", "……"}, {"(", "（"}, {")", "）"}, {"_", "——"}, {":", "："},
            {";", "；"},  {"'", "‘"},  {"\"", "“"}, {"[", "【"}, {"]", "】"}, {"{", "｛"},
            {"}", "｝"},  {"~", "～"},  {"`", "·"},  {"<", "《"}, {">", "》"}};
}

// Linear scan of the option table; the pointer returned points into the static array, so it stays
// valid for the whole run.
const ConfigOption* findConfigOption(std::string_view key) {
    for (const auto& option : kConfigOptions)
        if (option.key == key) return &option;
    return nullptr;
}

ConfigManager& ConfigManager::shared() {
    // A function-local static: it is built on the first call, and every later call returns that
    // same object.
    static ConfigManager instance(plat::Paths::perUserFolder());
    return instance;
}

ConfigManager::ConfigManager(std::filesystem::path folder)
    : configPath(folder / "config.plist"), folder_(std::move(folder)) {
    // The defaults are taken as already saved before any load, so an option the file never set
    // counts as unchanged; a save then only fills it where the file lacks it.
    savedOptions_ = optionValues();
    // What an earlier end of either program could not write goes in first.
    const auto pending = plat::finishPendingSettings(folder_);
    for (const auto& [path, aside] : pending.setAside) noteSetAside(path, aside);
    if (!pending.text.empty()) addNoticeMessage(pending.text);
    // At least one kept file was just written, so the other program is told to reread the
    // settings.
    if (!pending.written.empty()) NotificationSender::post(plat::command::kConfigNeedsReload);
    loadConfig();
    // This must come after loadConfig, because the load sets the fields from disk and would
    // otherwise overwrite the kept values.
    takeUpKeptChanges(pending.later);
    // The first callback is the attempt the retry repeats. The second sets the save-failure
    // message and tells the window through the notice listener.
    retry_ = std::make_unique<plat::BackoffRetry>(
        plat::MainQueue::shared(), [this] { return writePendingAndPost(); },
        [this] {
            plat::log("Kelvane: the settings could not be saved for a while; they are kept and retried");
            saveFailureMessage_ = "设置暂时无法保存：设置文件被输入法占用或无法写入。改动已保留，可以写入时会自动保存。";
            if (noticeListener_) noticeListener_();
        });
    // What could not be written yet is the user's latest choice: used now, and
    // written by the retry once the lock frees.
    if (pending_) {
        // The outcome goes to the retry: succeeded when everything was written, failed otherwise,
        // so the retry takes over the rest.
        if (writePendingAndPost()) retry_->succeeded();
        else retry_->failed();
    }
}

// For config.plist, only known keys whose kept value has the right type are taken. For the two
// lists, a null value removes the entry, a string sets it, and any other type is ignored. Files
// with any other name are skipped.
void ConfigManager::takeUpKeptChanges(const std::map<std::string, plat::KeyChanges>& kept) {
    for (const auto& [name, changes] : kept) {
        if (name == configPath.filename()) {
            for (const auto& [key, value] : changes)
                if (const ConfigOption* option = findConfigOption(key); option && value && setOption(*option, *value)) {
                    // This records the field as it now stands, not the raw kept value. For
                    // example, a kept integer outside its range sets the field to the default, so
                    // the default is recorded, and saveOptions compares against that.
                    keptOptions_[key] = optionValues().at(key);
                    pending_ |= kConfigFile;
                }
            continue;
        }
        const bool silence = name == silencePath().filename(), punc = name == puncMapPath().filename();
        if (!silence && !punc) continue;
        StringMap& list = silence ? silenceDict : puncMapDict;
        for (const auto& [key, value] : changes) {
            if (!value) list.erase(key);
            else if (const std::string* s = value->stringPtr()) list[key] = *s;
        }
        // The list is marked pending even when no entry actually changed.
        pending_ |= silence ? kSilenceFile : kPuncMapFile;
    }
    if (pending_) plat::log("Kelvane: using the settings kept at the last end until they can be written");
}

bool ConfigManager::finishKeptChanges(std::chrono::milliseconds lockWait) {
    const auto finished = plat::finishPendingSettings(folder_, lockWait);
    for (const auto& [path, aside] : finished.setAside) noteSetAside(path, aside);
    if (!finished.text.empty()) {
        addNoticeMessage(finished.text);
        if (noticeListener_) noticeListener_();
    }
    // True when config.plist is not among the files still left over. Leftover list files do not
    // count, because keptOptions_ concerns only options.
    return !finished.later.contains(configPath.filename().string());
}

void ConfigManager::noteSetAside(const std::filesystem::path& path, const plat::SetAsideFile& aside) {
    // Each sentence goes on its own line of the one message that takeSetAsideMessage hands over.
    if (!setAsideMessage_.empty()) setAsideMessage_ += "\n";
    setAsideMessage_ += plat::setAsideSentence(path, aside) + "。";
    plat::log("Kelvane: the settings file " + path.string() + " cannot be used (" + aside.reason +
              "): it was moved to " + aside.aside.string());
}

ConfigManager::~ConfigManager() = default;

namespace {

// A file that exists but cannot be read may still hold the user's settings: it is left.
void logFailure(const std::filesystem::path& path, const plat::MergeOutcome& outcome) {
    // A refused merge means the file exists but could not be read; any other failure is retried.
    if (outcome.status == plat::MergeOutcome::Status::refused)
        plat::log("Not overwriting unreadable " + path.string());
    else
        plat::log("Kelvane: could not write " + path.string() + " now (retrying): " + outcome.error);
}

// Whether a load takes the stored value as it stands.
bool loadsAsStored(const ConfigOption& option, const plat::PlistValue& value) {
    // Differs from setOption only for integers: an out-of-range stored integer is not "as stored",
    // because setOption would load the default in its place. Unknown keys never reach this.
    switch (option.type) {
    case ConfigOptionType::Bool: return value.isBool();
    case ConfigOptionType::Int:
        return value.isInteger() && contract::intInRange(option.key, *value.getInteger());
    case ConfigOptionType::String: return value.stringPtr() != nullptr;
    }
    return false;
}

} // namespace

// Bool and String values are taken only with exactly their type. The result tells loadConfig
// whether the file set the field.
bool ConfigManager::setOption(const ConfigOption& option, const plat::PlistValue& value) {
    switch (option.type) {
    case ConfigOptionType::Bool:
        if (auto b = value.getBool()) {
            this->*option.boolField = *b;
            return true;
        }
        return false;
    case ConfigOptionType::Int:
        if (auto i = value.getInteger()) {
            // An integer the shared range check rejects becomes the option's default, yet the call
            // still returns true, so the key counts as loaded.
            this->*option.intField = contract::intInRange(option.key, *i) ? *i : option.intDefault;
            return true;
        }
        return false;
    case ConfigOptionType::String:
        if (auto s = value.stringPtr()) {
            this->*option.stringField = *s;
            return true;
        }
        return false;
    }
    return false;
}

// A snapshot of every field keyed by its option key. It serves as the saved baseline and as the
// "before" and "now" that saves and loads compare.
plat::PlistValue::Dictionary ConfigManager::optionValues() const {
    plat::PlistValue::Dictionary out;
    for (const auto& option : kConfigOptions) {
        std::string key(option.key);
        switch (option.type) {
        case ConfigOptionType::Bool: out.emplace(key, plat::PlistValue(this->*option.boolField)); break;
        case ConfigOptionType::Int: out.emplace(key, plat::PlistValue(this->*option.intField)); break;
        case ConfigOptionType::String: out.emplace(key, plat::PlistValue(this->*option.stringField)); break;
        }
    }
    return out;
}

std::optional<plat::PlistValue::Dictionary>
ConfigManager::withUnwrittenChanges(const std::string& name,
                                    const std::optional<plat::PlistValue::Dictionary>& onDisk) const {
    if (name == configPath.filename()) {
        if (!(pending_ & kConfigFile)) return std::nullopt;
        // When the file is missing or unreadable, the dictionary last read stands in for it.
        plat::PlistValue::Dictionary out = onDisk.value_or(configData);
        for (const auto& [key, value] : optionValues()) {
            const auto saved = savedOptions_.find(key);
            // An option goes on top when it is kept, or when it differs from what was last saved.
            // Options equal to their saved value show what disk holds.
            if (keptOptions_.contains(key) || saved == savedOptions_.end() || !(saved->second == value))
                out[key] = value;
        }
        return out;
    }
    const bool silence = name == silencePath().filename(), punc = name == puncMapPath().filename();
    // Nothing when the name is none of the three files, or when that file has nothing pending.
    if (!(silence && (pending_ & kSilenceFile)) && !(punc && (pending_ & kPuncMapFile))) return std::nullopt;
    const StringMap& map = silence ? silenceDict : puncMapDict;
    // A missing list stands for the list as this object holds it.
    if (!onDisk) return *plat::stringMapToPlist(map).asDictionary();
    // The edits made since the last load or save are laid over what disk holds now, as a save
    // would do.
    const StringMap merged =
        plat::withStringMapChanges(plat::stringMapOf(*onDisk), silence ? savedSilence_ : savedPuncMap_, map);
    return *plat::stringMapToPlist(merged).asDictionary();
}

std::string ConfigManager::takeSetAsideMessage() { return std::exchange(setAsideMessage_, {}); }
void ConfigManager::addNoticeMessage(const std::string& sentence) {
    if (!setAsideMessage_.empty()) setAsideMessage_ += "\n";
    setAsideMessage_ += sentence;
    if (noticeListener_) noticeListener_();
}
std::string ConfigManager::takeSaveFailureMessage() { return std::exchange(saveFailureMessage_, {}); }
std::vector<plat::UnwrittenFile> ConfigManager::unwrittenFiles() const {
    // Once nothing is pending, earlier failure records no longer apply, so none are reported.
    return pending_ ? unwritten_ : std::vector<plat::UnwrittenFile>{};
}
void ConfigManager::setNoticeListener(std::function<void()> listener) { noticeListener_ = std::move(listener); }

void ConfigManager::loadConfig() {
    const auto lockFile = plat::configLockPath(folder_);
    // Found now rather than by the first save, which it would keep from its files.
    plat::FileLock::setAsideIfUnusable(lockFile);
    // Also those a restore moved aside before it loads the restored settings.
    if (takeSetAsideLocks() && noticeListener_) noticeListener_();
    auto setAside = [&](const std::filesystem::path& path, const plat::SetAsideFile& aside) { noteSetAside(path, aside); };
    auto cannotRead = [](const std::filesystem::path& path, const plat::DictionaryFileRead& read) {
        // A missing file is the normal state before the first save, so it is not logged.
        if (!read.ok() && read.state != plat::DictionaryFileRead::State::missing)
            plat::log("Kelvane: cannot read " + path.string() + ": " + read.reason);
    };
    // A list whose changes are pending keeps them on top of what the file holds now.
    auto loadList = [&](const std::filesystem::path& path, PendingFile file, StringMap& map, StringMap& saved) {
        std::optional<plat::SetAsideFile> aside;
        const auto read = plat::loadStringMapFile(path, lockFile, kLockWait, &aside);
        if (aside) setAside(path, *aside);
        else cannotRead(path, read);
        // An unreadable list leaves both the in-memory list and its saved copy as they were.
        if (!read.ok()) return;
        StringMap onDisk = plat::stringMapOf(read.dictionary);
        map = (pending_ & file) ? plat::withStringMapChanges(onDisk, saved, map) : onDisk;
        // The saved copy becomes the disk content, so pending edits still differ from it and are
        // written by the next save.
        saved = std::move(onDisk);
    };
    loadList(silencePath(), kSilenceFile, silenceDict, savedSilence_);
    loadList(puncMapPath(), kPuncMapFile, puncMapDict, savedPuncMap_);

    std::optional<plat::SetAsideFile> aside;
    const auto file = plat::loadDictionaryFile(configPath, lockFile, kLockWait, &aside);
    if (aside) setAside(configPath, *aside);
    else cannotRead(configPath, file);
    // When config.plist cannot be read, configData and every field stay as they were.
    if (!file.ok()) return;
    configData = file.dictionary;
    // The field values before this load, kept so that changes not yet saved can be put back.
    const plat::PlistValue::Dictionary before = optionValues();
    std::vector<std::string> loadedKeys;
    for (const auto& option : kConfigOptions) {
        auto it = configData.find(option.key);
        if (it == configData.end()) continue;
        if (setOption(option, it->second)) loadedKeys.emplace_back(option.key);
    }
    // A field the file set matches the file; any other keeps what it last saved. A
    // change not yet saved keeps its value and stays to be written.
    const auto values = optionValues();
    for (const auto& key : loadedKeys) {
        const plat::PlistValue& mine = before.at(key);
        const bool unsaved =
            (pending_ & kConfigFile) && (keptOptions_.contains(key) || !(savedOptions_[key] == mine));
        // The saved value follows the file even for an unsaved key, so that key still differs and
        // is written. Example: saved X=1, the user set X=2 (pending), the file now holds 3; the
        // field ends at 2 with saved 3.
        savedOptions_[key] = values.at(key);
        // The key came from the option table, so the lookup cannot miss.
        if (unsaved) setOption(*findConfigOption(key), mine);
    }
}

void ConfigManager::noteFailure(const std::filesystem::path& path, const plat::MergeOutcome& outcome,
                                const plat::DictionaryChanges& changes) {
    // failing_ is set after a failed round, so only the first failure of a run is logged.
    if (!failing_) logFailure(path, outcome);
    unwritten_.push_back(plat::unwrittenFile(path, outcome));
    // The changes are kept with the record so that saveBeforeExit can store exactly these for the
    // next start.
    unwritten_.back().changed = changes.changed;
    unwritten_.back().whenMissing = changes.whenMissing;
}

bool ConfigManager::createFolder() {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    // A failure is reported as false, not thrown; a write into a missing folder then fails on its
    // own.
    return !ec;
}

plat::MergeOutcome ConfigManager::saveStringMap(const std::filesystem::path& path, const StringMap& map,
                                                StringMap& saved, std::chrono::milliseconds lockWait) {
    const plat::DictionaryChanges changes = plat::stringMapDifference(saved, map);
    const auto outcome =
        plat::mergeIntoDictionaryFile(path, plat::configLockPath(folder_), changes, lockWait);
    if (outcome.ok()) {
        plat::noteSettingsWritten(folder_, path.filename().string(), changes.changed);
        // The saved copy follows only a successful write, so a failed file keeps its whole
        // difference for the retry.
        saved = map;
    } else {
        noteFailure(path, outcome, changes);
    }
    return outcome;
}

// Example: saved X=1 and field X=2 goes to changed; Y equal to saved goes to fill; kept K=5 with
// field 5 is skipped; field 7 goes to changed.
plat::MergeOutcome ConfigManager::saveOptions(std::chrono::milliseconds lockWait) {
    const plat::PlistValue::Dictionary values = optionValues();
    plat::DictionaryChanges changes;
    for (const auto& [key, value] : values) {
        // A kept value still as it was taken up is the kept file's to write; changed
        // here since, it is the user's later choice, even back to what the file holds.
        if (auto kept = keptOptions_.find(key); kept != keptOptions_.end()) {
            if (!(kept->second == value)) changes.changed.emplace(key, value);
            continue;
        }
        auto it = savedOptions_.find(key);
        if (it == savedOptions_.end() || !(it->second == value)) changes.changed.emplace(key, value);
        else changes.fill.emplace(key, value);
    }
    changes.keeps = [](const std::string& key, const plat::PlistValue& stored) {
        const ConfigOption* option = findConfigOption(key);
        return !option || loadsAsStored(*option, stored);
    };
    const auto outcome =
        plat::mergeIntoDictionaryFile(configPath, plat::configLockPath(folder_), changes, lockWait);
    if (outcome.ok()) {
        plat::noteSettingsWritten(folder_, configPath.filename().string(), changes.changed);
        // configData becomes the merged file as written, including keys this program does not
        // know.
        configData = outcome.onDisk;
        savedOptions_ = values;
    } else {
        noteFailure(configPath, outcome, changes);
    }
    return outcome;
}

// Only kept options the user left alone here (the field still equals the kept value) take the
// file's value, and only if that value loads as stored. The saved value follows, so the next save
// sees no difference.
void ConfigManager::takeKeptFromFile() {
    const auto values = optionValues();
    for (const auto& [key, kept] : keptOptions_) {
        const ConfigOption* option = findConfigOption(key);
        auto onDisk = configData.find(key);
        if (option && onDisk != configData.end() && values.at(key) == kept &&
            loadsAsStored(*option, onDisk->second) && setOption(*option, onDisk->second))
            savedOptions_[key] = onDisk->second;
    }
    // From here on every option follows the ordinary saved-versus-field rule.
    keptOptions_.clear();
}

bool ConfigManager::writePendingAndPost(std::chrono::milliseconds lockWait) {
    if (!pending_) return true;
    unwritten_.clear();
    createFolder();
    // One deadline for the three files.
    const auto deadline = std::chrono::steady_clock::now() + lockWait;
    bool wrote = false; // a file now holds changes it did not hold before
    auto write = [&](PendingFile file, const plat::MergeOutcome& outcome) {
        if (!outcome.ok()) return;
        pending_ &= ~static_cast<unsigned>(file);
        wrote = wrote || outcome.replaced;
    };
    // The kept file is written before this object's options, so the user's choices here land on
    // top of it.
    const bool keptDone = keptOptions_.empty() || finishKeptChanges(plat::waitLeft(deadline));
    bool configWritten = false;
    if (pending_ & kConfigFile) {
        const auto outcome = saveOptions(plat::waitLeft(deadline));
        configWritten = outcome.ok();
        write(kConfigFile, outcome);
    }
    // The kept options stay, and config stays pending, until both the kept file and this object's
    // options are written, even when saveOptions just succeeded.
    if (!keptOptions_.empty()) {
        if (keptDone && configWritten) takeKeptFromFile();
        else pending_ |= kConfigFile;
    }
    if (pending_ & kSilenceFile)
        write(kSilenceFile, saveStringMap(silencePath(), silenceDict, savedSilence_, plat::waitLeft(deadline)));
    if (pending_ & kPuncMapFile)
        write(kPuncMapFile, saveStringMap(puncMapPath(), puncMapDict, savedPuncMap_, plat::waitLeft(deadline)));
    // Posted when some file changed on disk, or when everything is now written, even if no file
    // needed replacing.
    if (wrote || !pending_) NotificationSender::post(plat::command::kConfigNeedsReload);
    if (!pending_ && failing_) plat::log("Kelvane: the settings pending since a failed save are now saved");
    failing_ = pending_ != 0;
    if (takeSetAsideLocks() && noticeListener_) noticeListener_();
    return !pending_;
}

bool ConfigManager::takeSetAsideLocks() {
    const auto locks = plat::FileLock::takeSetAside();
    if (locks.empty()) return false;
    if (!setAsideMessage_.empty()) setAsideMessage_ += "\n";
    setAsideMessage_ += plat::FileLock::setAsideText(locks) + "设置照常保存。";
    return true;
}

bool ConfigManager::saveBeforeExit(std::chrono::milliseconds lockWait) {
    if (!pending_) return true;
    if (writePendingAndPost(lockWait)) {
        retry_->succeeded();
        return true;
    }
    std::string files;
    // The names of the files left unwritten, joined for the user message.
    for (const auto& file : unwritten_) files += (files.empty() ? "" : "、") + file.name;
    std::string error;
    // Stores the unwritten changes in the per-user folder; the next start of either program picks
    // them up through finishPendingSettings.
    const bool kept = plat::keepPendingSettings(folder_, unwritten_, &error);
    plat::log("Kelvane: the settings changes were NOT saved, the files could not be written before exit: " +
              plat::describeUnwritten(unwritten_) +
              (kept ? "; kept for the next start" : "; lost (they could not be kept: " + error + ")"));
    saveFailureMessage_ =
        kept ? "设置尚未保存：退出时设置文件（" + files +
                   "）被另一个程序占用或无法写入。本次的改动已另行保留，下次启动偏好设置或输入法时写入。"
             : "设置未能保存：退出时设置文件（" + files + "）被另一个程序占用或无法写入，本次的改动已丢失。";
    return false;
}

void ConfigManager::saveFiles(unsigned files) {
    // The bits are added to whatever a failed save already left pending, so one call writes both.
    pending_ |= files;
    if (writePendingAndPost()) retry_->succeeded();
    else retry_->failed();
}

// Marks all three files; a file whose contents already match its saved copy has an empty
// difference.
void ConfigManager::save() { saveFiles(kConfigFile | kSilenceFile | kPuncMapFile); }

void ConfigManager::resetPuncMap() {
    // Only the entries that differ from what was last saved reach the file, not the whole default
    // table.
    puncMapDict = defaultPuncMapDict();
    saveFiles(kPuncMapFile);
}

void ConfigManager::removePuncMapEntry(const std::string& key) {
    puncMapDict.erase(key);
    saveFiles(kPuncMapFile);
}

void ConfigManager::setPuncMapEntry(const std::string& key, const std::string& output) {
    puncMapDict[key] = output;
    saveFiles(kPuncMapFile);
}

void ConfigManager::addSilenceApp(const std::string& bundleIdentifier, const std::string& name) {
    // Keyed by bundle identifier, so adding the same app again replaces its name.
    silenceDict[bundleIdentifier] = name;
    saveFiles(kSilenceFile);
}

void ConfigManager::removeSilenceApp(const std::string& bundleIdentifier) {
    silenceDict.erase(bundleIdentifier);
    saveFiles(kSilenceFile);
}

} // namespace kelvane
