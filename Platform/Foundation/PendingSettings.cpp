/*
 * Keeps the settings changes a program could not write at its end in a private plist beside the
 * settings files, and writes them at the next start. keepPendingSettings adds changes on top of
 * what the kept file already holds, under the kept file's own lock. noteSettingsWritten marks a
 * kept key done or superseded whenever a program saves that key. finishPendingSettings reads the
 * kept file under that lock, writes each file's changes through mergeIntoDictionaryFile under the
 * settings lock instead, then takes the kept file's lock again and removes only the keys it
 * handled whose kept value is unchanged. Every read of the kept file goes through readPending and
 * every write through writeKept.
 */
#include "Platform/Foundation/PendingSettings.h"

#include "Platform/Foundation/FileLock.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Plist.h"
#include "SharedLib/contract/ConfigPlistKeys.h"
#include "SharedLib/contract/SettingLabels.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

namespace plat {
namespace fs = std::filesystem;

namespace {

using Dictionary = PlistValue::Dictionary;
using Clock = std::chrono::steady_clock;

// The files whose changes are kept; the lists hold strings only.
bool isSettingsFile(const std::string& name) {
    // Only these three names are kept: parseKept drops any other entry and keepPendingSettings
    // skips any other file.
    return name == "config.plist" || name == "silence.plist" || name == "PunctuationMapping.plist";
}
// Every settings file but config.plist is a list. Lists get no recorded default, and at merge all
// of their values must be strings.
bool isListFile(const std::string& name) { return name != "config.plist"; }

// One kept change: the key's new value (none: removed), what the file held then
// (none: no such key), the default in effect then when it had no such key, and
// whether a program saved another value for it since.
struct KeptChange {
    // None means the key is to be removed from the settings file.
    std::optional<PlistValue> value;
    std::optional<PlistValue> was;
    // Recorded only for config.plist keys, and only when the file lacked the key or could not be
    // read when the change was kept.
    std::optional<PlistValue> wasDefault;
    // Set by noteSettingsWritten. A superseded change is given up at the next start rather than
    // written.
    bool superseded = false;
};
struct KeptFile {
    std::map<std::string, KeptChange> changes;
    // Handed to the merge as the content to start from when the settings file is missing, and only
    // when none of that file's keys was lost.
    std::optional<Dictionary> whenMissing;
};
struct Kept {
    // Keyed by settings-file name. writeKept drops any entry that has no changes left.
    std::map<std::string, KeptFile> files;
};

// The default of a config.plist key, as both programs fill it in.
std::optional<PlistValue> configDefault(const std::string& key) {
    // A key missing from the contract table has no default, so a change kept for it records
    // neither Was nor WasDefault.
    const contract::ConfigKey* row = contract::findConfigKey(key);
    if (!row) return std::nullopt;
    switch (row->type) {
    case contract::ConfigKeyType::Bool: return PlistValue(row->boolDefault);
    case contract::ConfigKeyType::Int: return PlistValue(static_cast<long long>(row->intDefault));
    case contract::ConfigKeyType::String: return PlistValue(row->stringDefault);
    }
    // Reached only for a type value outside the three handled cases.
    return std::nullopt;
}

// The size limit handed to readDictionaryFile for the kept file.
constexpr std::uintmax_t kMaxPendingSize = 4 * kMaxDictionaryFileSize;
// Held only around a read and a write of the kept file.
constexpr std::chrono::milliseconds kPendingLockWait{1000};
// Shorter than the others because noteSettingsWritten runs during a save. When the lock is busy it
// only logs, and the kept key stays unmarked.
constexpr std::chrono::milliseconds kNoteLockWait{250};
// At an end: the other program may be keeping its own changes at the same
// moment, on a busy machine for longer than a second.
constexpr std::chrono::milliseconds kKeepLockWait{5000};

fs::path pendingPath(const fs::path& folder) { return folder / kPendingSettingsName; }
// Both programs must derive the same lock name for the lock to keep them apart.
fs::path pendingLockPath(const fs::path& folder) { return folder / (std::string(kPendingSettingsName) + ".lock"); }

// The parse is lenient and never fails. Non-dictionary entries, and changes without a string Key,
// are skipped. A Superseded that is not a bool reads as false. A later change with the same Key
// replaces an earlier one. A file with no usable change is dropped even when it has WhenMissing.
Kept parseKept(const Dictionary& root) {
    Kept out;
    for (const auto& [name, entry] : root) {
        if (!isSettingsFile(name)) continue;
        const Dictionary* file = entry.asDictionary();
        if (!file) continue;
        KeptFile kept;
        if (auto it = file->find("Changes"); it != file->end() && it->second.asArray()) {
            for (const auto& change : *it->second.asArray()) {
                const PlistValue* key = change.find("Key");
                if (!key || !key->stringPtr()) continue;
                KeptChange c;
                if (const PlistValue* v = change.find("Value")) c.value = *v;
                if (const PlistValue* w = change.find("Was")) c.was = *w;
                if (const PlistValue* d = change.find("WasDefault")) c.wasDefault = *d;
                if (const PlistValue* s = change.find("Superseded")) c.superseded = s->getBool().value_or(false);
                kept.changes[*key->stringPtr()] = std::move(c);
            }
        }
        if (auto it = file->find("WhenMissing"); it != file->end() && it->second.asDictionary())
            kept.whenMissing = *it->second.asDictionary();
        if (!kept.changes.empty()) out.files[name] = std::move(kept);
    }
    return out;
}

// The inverse of parseKept. An absent optional is left out, so "none" comes back as absence.
// Superseded is stored only when true. Changes come out in key order.
PlistValue keptValue(const Kept& kept) {
    Dictionary root;
    for (const auto& [name, file] : kept.files) {
        PlistValue::Array changes;
        for (const auto& [key, change] : file.changes) {
            Dictionary c{{"Key", PlistValue(key)}};
            if (change.value) c.emplace("Value", *change.value);
            if (change.was) c.emplace("Was", *change.was);
            if (change.wasDefault) c.emplace("WasDefault", *change.wasDefault);
            if (change.superseded) c.emplace("Superseded", PlistValue(true));
            changes.emplace_back(std::move(c));
        }
        Dictionary entry{{"Changes", PlistValue(std::move(changes))}};
        if (file.whenMissing) entry.emplace("WhenMissing", PlistValue(*file.whenMissing));
        root.emplace(name, PlistValue(std::move(entry)));
    }
    return PlistValue(std::move(root));
}

void dropEmpty(Kept& kept) {
    std::erase_if(kept.files, [](const auto& entry) { return entry.second.changes.empty(); });
}

// Writes what is left, or removes the file when nothing is.
bool writeKept(const fs::path& path, Kept kept, std::string* error) {
    // Takes `kept` by value, so dropping empty files does not touch the caller's copy.
    dropEmpty(kept);
    if (kept.files.empty()) {
        // ENOENT counts as success, since there was nothing left to remove.
        if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
        if (error) *error = std::strerror(errno);
        return false;
    }
    const std::string xml = plistToXml(keptValue(kept));
    // plistToXml gives nothing when a value cannot be written faithfully, such as a string holding
    // U+0000.
    if (xml.empty()) {
        if (error) *error = "nothing to write";
        return false;
    }
    // The private write gives mode 0600 whatever stood at the path.
    return writePrivateFileAtomically(path, xml, error);
}

// Our own file only: a link, a folder, a FIFO, another account's file or one with
// other hard links in its place is set aside (when `setAside`). The read itself never
// follows a link nor blocks.
struct PendingRead {
    std::optional<Kept> kept; // none: missing, unusable or set aside
    std::string setAsideTo;   // the name it was set aside as
};

// Uses lstat so that a link is judged itself, not its target. A failed lstat, as for a missing
// file, returns nothing and sets nothing aside. With `setAside` false an unusable file is only
// logged and stays where it is. Otherwise it is renamed to "<path>.damaged-YYYYmmdd-HHMMSS…", and
// only the new file name goes into setAsideTo for the user's message. A failed rename leaves
// setAsideTo empty, so callers treat it like a missing file.
PendingRead readPending(const fs::path& path, bool setAside) {
    PendingRead out;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return out;
    std::string reason;
    if (const UnfitOwnFile unfit = unfitOwnFile(st, true)) {
        reason = std::string("it ") + unfit.reason;
    } else {
        const DictionaryFileRead read = readDictionaryFile(path, kMaxPendingSize);
        if (read.ok()) {
            out.kept = parseKept(read.dictionary);
            return out;
        }
        // The file vanished between the lstat and the read, which is no damage.
        if (read.state == DictionaryFileRead::State::missing) return out;
        reason = read.reason;
    }
    if (!setAside) {
        log("The settings kept from an earlier end, " + path.string() + ", cannot be used now (" + reason + ")");
        return out;
    }
    const fs::path aside = asideName(path, "damaged", std::chrono::system_clock::now());
    if (::rename(path.c_str(), aside.c_str()) == 0) {
        out.setAsideTo = aside.filename().string();
        log("The settings kept from an earlier end, " + path.string() + ", cannot be used (" + reason +
            "): moved to " + aside.string());
    } else {
        log("The settings kept from an earlier end, " + path.string() + ", cannot be used (" + reason +
            ") nor moved aside: " + std::strerror(errno));
    }
    return out;
}

const PlistValue* lookUp(const Dictionary& dict, const std::string& key) {
    auto it = dict.find(key);
    return it == dict.end() ? nullptr : &it->second;
}

// A `value` of none means "the key is absent". For example, holds(d, "X", std::nullopt) is true
// exactly when d lacks X.
bool holds(const Dictionary& dict, const std::string& key, const std::optional<PlistValue>& value) {
    const PlistValue* now = lookUp(dict, key);
    return value ? (now && *now == *value) : now == nullptr;
}

bool sameValue(const std::optional<PlistValue>& a, const std::optional<PlistValue>& b) {
    // Two nones are equal; a none and a value never are.
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

// The separator goes only between parts, so {"a", "b"} joined by ", " gives "a, b".
std::string joined(const std::vector<std::string>& parts, const std::string& by) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : by) + p;
    return out;
}

// `later` means the file's changes stay kept. finishPendingSettings then hands them to the caller
// in out.later.
enum class Applied { done, later };

// Writes the changes of one file that still apply; `written` and `lost` get the keys.
Applied applyFile(const fs::path& folder, const std::string& name, const KeptFile& file,
                  Clock::time_point deadline, std::vector<std::string>& written, std::vector<std::string>& lost) {
    const fs::path path = folder / name;
    // A file changed between the read and the lock is read again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Each attempt sorts every key anew from a fresh read, so the lists from a refused attempt
        // must not carry over.
        written.clear();
        lost.clear();
        const DictionaryFileRead now = readSettingsDictionary(path);
        const bool missing = now.state == DictionaryFileRead::State::missing;
        // The file exists but cannot be read. A missing file is fine, since the merge will make
        // it.
        if (!now.ok() && !missing) {
            // Left where it stands (it could not be set aside): tried again next time.
            log("The settings kept for " + path.string() + " cannot be written now: the file cannot be read (" +
                now.reason + "); kept for the next start");
            return Applied::later;
        }
        DictionaryChanges changes;
        std::map<std::string, std::optional<PlistValue>> expected;
        for (const auto& [key, change] : file.changes) {
            // Each key lands in one of four cases. It already holds the kept value (written,
            // nothing to change). It was superseded (lost). It still holds what it held when kept
            // (to be written). Or it was changed to a third value (lost). For example, if true was
            // kept over false, a file now holding false gets true, and one now holding true needs
            // nothing. A key absent from the file matches a `was` of none.
            if (holds(now.dictionary, key, change.value)) {
                written.push_back(key);
                expected.emplace(key, change.value);
            } else if (change.superseded) {
                lost.push_back(key);
            } else if (holds(now.dictionary, key, change.was) ||
                       (change.wasDefault && holds(now.dictionary, key, change.wasDefault))) {
                // Untouched since the keep: the default a program only filled in
                // where the file lacked the key is no change of the user's.
                written.push_back(key);
                // `expected` records what this read saw, so the merge can refuse when the disk
                // changed after the read.
                expected.emplace(key, lookUp(now.dictionary, key) ? std::optional(*lookUp(now.dictionary, key))
                                                                  : std::nullopt);
                changes.changed.emplace(key, change.value);
            } else {
                lost.push_back(key);
            }
        }
        // Nothing to write: done, even when keys were lost, because the lost keys are reported by
        // the caller.
        if (changes.changed.empty()) return Applied::done;
        // whenMissing is used only when the file is missing and no key was lost.
        if (missing && file.whenMissing && lost.empty()) changes.whenMissing = file.whenMissing;
        const bool list = isListFile(name);
        // Runs inside the merge against what is on disk. Returning false makes the outcome
        // `refused`, and the loop then reads the file again. For a list, a value that is not a
        // string is also refused.
        changes.accepts = [expected, list](const Dictionary& disk) {
            for (const auto& [key, value] : expected)
                if (!holds(disk, key, value)) return false;
            if (list)
                for (const auto& [key, value] : disk)
                    if (!value.stringPtr()) return false;
            return true;
        };
        // waitLeft(deadline) gives the time left on the deadline shared by all files, so together
        // they wait at most `lockWait` for the settings lock.
        const MergeOutcome outcome = mergeIntoDictionaryFile(path, configLockPath(folder), changes, waitLeft(deadline));
        if (outcome.ok()) return Applied::done;
        // A refusal uses up one of the three attempts.
        if (outcome.status == MergeOutcome::Status::refused) continue;
        log("The settings kept for " + path.string() + " cannot be written now (" + outcome.error +
            "); kept for the next start");
        return Applied::later;
    }
    log("The settings kept for " + path.string() + " were not written now: the file keeps changing");
    return Applied::later;
}

// A settings file that cannot be used is set aside before kept changes go in its place.
void setAsideUnusable(const fs::path& folder, const std::string& name, PendingSettingsOutcome& out) {
    const fs::path path = folder / name;
    // Only a file judged worth setting aside goes through the loader for its kind. That loader
    // fills `aside` when it moved the file.
    if (!readSettingsDictionary(path).setAsideWorthy()) return;
    std::optional<SetAsideFile> aside;
    if (isListFile(name)) loadStringMapFile(path, configLockPath(folder), kPendingLockWait, &aside);
    else loadDictionaryFile(path, configLockPath(folder), kPendingLockWait, &aside);
    if (aside) out.setAside.emplace_back(path, *aside);
}

} // namespace

// A list key is shown inside the list's Chinese name. Any other file name, config.plist included,
// falls to the contract's label for the key.
std::string pendingSettingLabel(const std::string& file, const std::string& key) {
    if (file == "silence.plist") return "静默应用列表（" + key + "）";
    if (file == "PunctuationMapping.plist") return "标点映射（" + key + "）";
    return std::string(contract::settingLabel(key));
}

bool keepPendingSettings(const fs::path& folder, const std::vector<UnwrittenFile>& files, std::string* error) {
    bool any = false;
    // When there is nothing worth keeping, the function returns true without taking the lock or
    // touching the kept file.
    for (const auto& file : files) any = any || (isSettingsFile(file.name) && !file.changed.empty());
    if (!any) return true;
    std::string lockError;
    // Uses the longest wait, because losing this write loses the changes.
    auto lock = FileLock::acquire(pendingLockPath(folder), kKeepLockWait, &lockError);
    if (!lock) {
        if (error) *error = "the kept settings are locked: " + lockError;
        return false;
    }
    const fs::path path = pendingPath(folder);
    // An unusable kept file is moved aside here, and its earlier changes are not carried over:
    // keeping starts again from nothing.
    PendingRead read = readPending(path, true);
    Kept kept = read.kept.value_or(Kept{});
    for (const auto& file : files) {
        if (!isSettingsFile(file.name) || file.changed.empty()) continue;
        // The current settings file supplies `was` for each key. When it cannot be read, `was`
        // stays none, and a config.plist key records its default instead.
        const DictionaryFileRead now = readSettingsDictionary(folder / file.name);
        KeptFile& entry = kept.files[file.name];
        for (const auto& [key, value] : file.changed) {
            // A key kept again replaces its earlier entry, which also clears `superseded`.
            KeptChange change{value, std::nullopt, std::nullopt, false};
            const PlistValue* was = now.ok() ? lookUp(now.dictionary, key) : nullptr;
            if (was) change.was = *was;
            else if (!isListFile(file.name)) change.wasDefault = configDefault(key);
            entry.changes[key] = std::move(change);
        }
        // An earlier whenMissing is replaced only when this end has one.
        if (file.whenMissing) entry.whenMissing = file.whenMissing;
    }
    return writeKept(path, kept, error);
}

void noteSettingsWritten(const fs::path& folder, const std::string& name, const KeyChanges& changed) {
    const fs::path path = pendingPath(folder);
    struct stat st {};
    // Returns before taking the lock when nothing is saved, the name is not a settings file, or no
    // kept file exists. This check is what makes the call cheap in the common case.
    if (changed.empty() || !isSettingsFile(name) || ::lstat(path.c_str(), &st) != 0) return;
    std::string error;
    auto lock = FileLock::acquire(pendingLockPath(folder), kNoteLockWait, &error);
    if (!lock) {
        log("The settings kept from an earlier end could not be told of a save to " + name + ": " + error);
        return;
    }
    // An unusable kept file is left in place here; only the next start sets it aside.
    PendingRead read = readPending(path, false);
    if (!read.kept) return;
    auto file = read.kept->files.find(name);
    if (file == read.kept->files.end()) return;
    bool touched = false;
    for (const auto& [key, value] : changed) {
        auto it = file->second.changes.find(key);
        if (it == file->second.changes.end()) continue;
        touched = true;
        // Saving the kept value finishes the key. Saving another value, for example false over a
        // kept true, marks it superseded, so the next start gives it up and reports it.
        if (sameValue(it->second.value, value)) file->second.changes.erase(it);
        else it->second.superseded = true;
    }
    // The file is rewritten only when a kept key was touched.
    if (touched && !writeKept(path, *read.kept, &error))
        log("The settings kept from an earlier end could not be updated after a save to " + name + ": " + error);
}

PendingSettingsOutcome finishPendingSettings(const fs::path& folder, std::chrono::milliseconds lockWait) {
    PendingSettingsOutcome out;
    const fs::path path = pendingPath(folder);
    struct stat st {};
    // No kept file means an empty outcome, with nothing to tell the user.
    if (::lstat(path.c_str(), &st) != 0) return out;
    auto cannotUse = [&](const std::string& asideTo) {
        out.title = "设置未能保存";
        // The user is told only the aside name; the changes in the moved file are not applied.
        out.text = "上次退出时未能保存的设置记录无法使用，已移开为 " + asideTo + "，其中的改动未能写入。";
        return out;
    };

    // Read under the kept file's lock, written without it, and the keys done taken
    // out under it again: a key kept meanwhile by the other program's end stays.
    std::optional<Kept> kept;
    {
        std::string error;
        auto lock = FileLock::acquire(pendingLockPath(folder), kPendingLockWait, &error);
        if (!lock) {
            log("The settings kept from an earlier end cannot be read now (" + error + "); left for the next start");
            return out;
        }
        PendingRead read = readPending(path, true);
        // The kept file was unusable and has been moved aside, so nothing is applied.
        if (!read.setAsideTo.empty()) return cannotUse(read.setAsideTo);
        kept = std::move(read.kept);
    }
    if (!kept || kept->files.empty()) return out;

    // A single deadline is shared by all files.
    const auto deadline = Clock::now() + lockWait;
    struct Done {
        std::vector<std::string> written, lost;
    };
    std::map<std::string, Done> done;
    for (const auto& [name, file] : kept->files) {
        // Runs before the changes are applied, so a damaged settings file is moved aside rather
        // than merged over.
        setAsideUnusable(folder, name, out);
        Done d;
        // Superseded changes are left out of out.later, since the user's later save overrides
        // them.
        if (applyFile(folder, name, file, deadline, d.written, d.lost) == Applied::later) {
            for (const auto& [key, change] : file.changes)
                if (!change.superseded) out.later[name].emplace(key, change.value);
            continue;
        }
        done.emplace(name, std::move(d));
    }

    {
        std::string error;
        auto lock = FileLock::acquire(pendingLockPath(folder), kPendingLockWait, &error);
        // Without the lock nothing is taken out and nothing is reported. The entries stay kept,
        // and at the next start the file already holds their values, so they are reported as
        // written then.
        PendingRead read = lock ? readPending(path, false) : PendingRead{};
        if (!lock) log("The settings kept from an earlier end could not be updated now (" + error + ")");
        if (read.kept) {
            Kept& now = *read.kept;
            // Of two starts, the one that takes a key out tells it.
            std::vector<std::string> lostLabels;
            for (auto& [name, d] : done) {
                auto file = now.files.find(name);
                // Another start already took this whole file out, so it reports these keys and
                // this start does not.
                if (file == now.files.end()) continue;
                // This start's own copy of the file, read at the beginning; `now` is the kept file
                // as it stands after writing.
                const KeptFile& mine = kept->files.at(name);
                // Keeps a key in the report only while the kept file still holds it with the value
                // this start applied, and removes it from the kept file. A key another start
                // already removed, or one kept again with a new value in the meantime, leaves the
                // report and stays kept.
                auto take = [&](std::vector<std::string>& keys) {
                    std::erase_if(keys, [&](const std::string& key) {
                        auto it = file->second.changes.find(key);
                        if (it == file->second.changes.end() || !sameValue(it->second.value, mine.changes.at(key).value))
                            return true;
                        file->second.changes.erase(it);
                        return false;
                    });
                };
                take(d.written);
                take(d.lost);
                if (!d.written.empty()) {
                    out.written.push_back(name + ": " + joined(d.written, ", "));
                    log("The settings changes kept at the last end were written to " + (folder / name).string() +
                        ": " + joined(d.written, ", "));
                }
                if (!d.lost.empty()) {
                    out.lost.emplace_back(name, d.lost);
                    log("The settings changes kept at the last end were NOT written to " + (folder / name).string() +
                        ", the settings were changed since: " + joined(d.lost, ", "));
                    for (const auto& key : d.lost) lostLabels.push_back(pendingSettingLabel(name, key));
                }
            }
            // writeKept removes the kept file when every key has been taken out.
            if (!writeKept(path, now, &error)) log("The settings kept from an earlier end could not be updated: " + error);
            if (!lostLabels.empty()) {
                out.title = "设置未能保存";
                out.text = "上次退出时未能写入的设置改动没有写入，因为这些设置此后又被改过：" +
                           joined(lostLabels, "、") + "。";
            }
        }
    }
    // True only when some file's changes could not be written and stay kept.
    out.keptForLater = !out.later.empty();
    return out;
}

} // namespace plat
