#include "Platform/Foundation/PendingSettings.h"

#include "Platform/Foundation/FileLock.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Plist.h"
#include "Platform/Foundation/TemporaryFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

namespace plat {
namespace fs = std::filesystem;

namespace {

using Dictionary = PlistValue::Dictionary;

// The files whose changes are kept; the lists hold strings only.
bool isSettingsFile(const std::string& name) {
    return name == "config.plist" || name == "silence.plist" || name == "PunctuationMapping.plist";
}
bool isListFile(const std::string& name) { return name != "config.plist"; }

// One kept change: the key's new value (none: removed) and what the file held then
// (none: no such key).
struct KeptChange {
    std::optional<PlistValue> value;
    std::optional<PlistValue> was;
};
struct KeptFile {
    std::map<std::string, KeptChange> changes;
    std::optional<Dictionary> whenMissing;
};
using Kept = std::map<std::string, KeptFile>;

constexpr std::uintmax_t kMaxPendingSize = 4 * kMaxDictionaryFileSize;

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
                kept.changes[*key->stringPtr()] = std::move(c);
            }
        }
        if (auto it = file->find("WhenMissing"); it != file->end() && it->second.asDictionary())
            kept.whenMissing = *it->second.asDictionary();
        if (!kept.changes.empty()) out[name] = std::move(kept);
    }
    return out;
}

PlistValue keptValue(const Kept& kept) {
    Dictionary root;
    for (const auto& [name, file] : kept) {
        PlistValue::Array changes;
        for (const auto& [key, change] : file.changes) {
            Dictionary c{{"Key", PlistValue(key)}};
            if (change.value) c.emplace("Value", *change.value);
            if (change.was) c.emplace("Was", *change.was);
            changes.emplace_back(std::move(c));
        }
        Dictionary entry{{"Changes", PlistValue(std::move(changes))}};
        if (file.whenMissing) entry.emplace("WhenMissing", PlistValue(*file.whenMissing));
        root.emplace(name, PlistValue(std::move(entry)));
    }
    return PlistValue(std::move(root));
}

bool writeKept(const fs::path& path, const Kept& kept, std::string* error) {
    const std::string xml = plistToXml(keptValue(kept));
    if (xml.empty()) {
        if (error) *error = "nothing to write";
        return false;
    }
    return writePrivateFileAtomically(path, xml, error);
}

// Our own file only: a link, a folder, a FIFO or a file with other hard links in its
// place is set aside. The read itself never follows a link nor blocks.
struct PendingRead {
    std::optional<Kept> kept; // none: missing or set aside
    std::string setAsideTo;   // the name it was set aside as
};

// `shownAs`: the name it is set aside by (the file's own name when it was taken
// under another).
PendingRead readPending(const fs::path& path, const fs::path& shownAs = {}) {
    PendingRead out;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return out;
    std::string reason;
    DictionaryFileRead read;
    if (!S_ISREG(st.st_mode)) reason = "it is not a regular file";
    else if (st.st_nlink != 1) reason = "it has other hard links";
    else {
        read = readDictionaryFile(path, kMaxPendingSize);
        if (read.ok()) {
            out.kept = parseKept(read.dictionary);
            return out;
        }
        if (read.state == DictionaryFileRead::State::missing) return out;
        reason = read.reason;
    }
    const fs::path aside = asideName(shownAs.empty() ? path : shownAs, "damaged", std::chrono::system_clock::now());
    if (::rename(path.c_str(), aside.c_str()) == 0) {
        out.setAsideTo = aside.filename().string();
        log("The settings kept from an earlier end, " + (shownAs.empty() ? path : shownAs).string() +
            ", cannot be used (" + reason + "): moved to " + aside.string());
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

bool holds(const Dictionary& dict, const std::string& key, const std::optional<PlistValue>& value) {
    const PlistValue* now = lookUp(dict, key);
    return value ? (now && *now == *value) : now == nullptr;
}

std::string joined(const std::vector<std::string>& parts, const std::string& by) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : by) + p;
    return out;
}

enum class Applied { written, lost, later };

// Writes the changes of one file that still apply; `written` and `lost` get the keys.
Applied applyFile(const fs::path& folder, const std::string& name, const KeptFile& file,
                  std::chrono::milliseconds lockWait, std::vector<std::string>& written, std::vector<std::string>& lost) {
    const fs::path path = folder / name;
    // A file changed between the read and the lock is read again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        written.clear();
        lost.clear();
        const DictionaryFileRead now = readSettingsDictionary(path);
        const bool missing = now.state == DictionaryFileRead::State::missing;
        if (!now.ok() && !missing) {
            for (const auto& [key, change] : file.changes) lost.push_back(key);
            log("The settings kept for " + path.string() + " cannot be written: the file cannot be read (" +
                now.reason + ")");
            return Applied::lost;
        }
        DictionaryChanges changes;
        std::map<std::string, std::optional<PlistValue>> expected;
        for (const auto& [key, change] : file.changes) {
            if (holds(now.dictionary, key, change.value)) {
                written.push_back(key);
                expected.emplace(key, change.value);
            } else if (holds(now.dictionary, key, change.was)) {
                written.push_back(key);
                expected.emplace(key, change.was);
                changes.changed.emplace(key, change.value);
            } else {
                lost.push_back(key);
            }
        }
        if (changes.changed.empty()) return lost.empty() ? Applied::written : Applied::lost;
        if (missing && file.whenMissing && lost.empty()) changes.whenMissing = file.whenMissing;
        const bool list = isListFile(name);
        changes.accepts = [expected, list](const Dictionary& disk) {
            for (const auto& [key, value] : expected) {
                const PlistValue* at = lookUp(disk, key);
                const bool same = value ? (at && *at == *value) : at == nullptr;
                if (!same) return false;
            }
            if (list)
                for (const auto& [key, value] : disk)
                    if (!value.stringPtr()) return false;
            return true;
        };
        const MergeOutcome outcome = mergeIntoDictionaryFile(path, configLockPath(folder), changes, lockWait);
        if (outcome.ok()) return lost.empty() ? Applied::written : Applied::lost;
        if (outcome.status == MergeOutcome::Status::refused) continue;
        log("The settings kept for " + path.string() + " cannot be written now (" + outcome.error +
            "); kept for the next start");
        return Applied::later;
    }
    for (const auto& [key, change] : file.changes) lost.push_back(key);
    log("The settings kept for " + path.string() + " were not written: the file keeps changing");
    return Applied::lost;
}

} // namespace

bool keepPendingSettings(const fs::path& folder, const std::vector<UnwrittenFile>& files, std::string* error) {
    const fs::path path = folder / kPendingSettingsName;
    Kept kept = readPending(path).kept.value_or(Kept{});
    bool any = false;
    for (const auto& file : files) {
        if (!isSettingsFile(file.name) || file.changed.empty()) continue;
        // What the file holds now: a later start writes a key only where it still does.
        const DictionaryFileRead now = readSettingsDictionary(folder / file.name);
        KeptFile& entry = kept[file.name];
        for (const auto& [key, value] : file.changed) {
            KeptChange change{value, std::nullopt};
            if (now.ok())
                if (const PlistValue* was = lookUp(now.dictionary, key)) change.was = *was;
            // A key kept by an earlier end and not written since keeps what the file
            // held then only when the file still holds it.
            entry.changes[key] = std::move(change);
        }
        if (file.whenMissing) entry.whenMissing = file.whenMissing;
        any = true;
    }
    if (!any) return true;
    return writeKept(path, kept, error);
}

PendingSettingsOutcome finishPendingSettings(const fs::path& folder, std::chrono::milliseconds lockWait) {
    PendingSettingsOutcome out;
    const fs::path path = folder / kPendingSettingsName;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return out;
    // Taken by a rename, so that of two programs starting at once only one writes it.
    std::optional<Kept> kept;
    const fs::path claimed = temporaryPathFor(path, TemporaryKind::AtomicWrite);
    if (S_ISREG(st.st_mode) && st.st_nlink == 1 && !claimed.empty()) {
        if (::rename(path.c_str(), claimed.c_str()) != 0) return out;
        PendingRead read = readPending(claimed, path);
        if (!read.setAsideTo.empty()) {
            out.title = "设置未能保存";
            out.text = "上次退出时未能保存的设置记录已损坏，已移开为 " + read.setAsideTo + "，其中的改动未能写入。";
            return out;
        }
        kept = std::move(read.kept);
        ::unlink(claimed.c_str());
    } else {
        PendingRead read = readPending(path);
        if (!read.setAsideTo.empty()) {
            out.title = "设置未能保存";
            out.text = "上次退出时未能保存的设置记录无法使用，已移开为 " + read.setAsideTo + "，其中的改动未能写入。";
        }
        return out;
    }
    if (!kept) return out;

    Kept later;
    std::vector<std::string> lostText;
    for (const auto& [name, file] : *kept) {
        std::vector<std::string> written, lost;
        switch (applyFile(folder, name, file, lockWait, written, lost)) {
        case Applied::later: later[name] = file; break;
        case Applied::written:
        case Applied::lost:
            if (!written.empty()) {
                out.written.push_back(name + ": " + joined(written, ", "));
                log("The settings changes kept at the last end were written to " + (folder / name).string() + ": " +
                    joined(written, ", "));
            }
            if (!lost.empty()) {
                out.lost.push_back(name + "（" + joined(lost, "、") + "）");
                log("The settings changes kept at the last end were NOT written to " + (folder / name).string() +
                    ", the file was changed since: lost: " + joined(lost, ", "));
            }
            break;
        }
    }
    if (!later.empty()) {
        std::string error;
        // A change kept meanwhile by the other program's end stays too.
        Kept merged = readPending(path).kept.value_or(Kept{});
        for (auto& [name, file] : later) {
            KeptFile& entry = merged[name];
            for (auto& [key, change] : file.changes) entry.changes.try_emplace(key, change);
            if (!entry.whenMissing) entry.whenMissing = file.whenMissing;
        }
        if (writeKept(path, merged, &error)) out.keptForLater = true;
        else log("The settings changes kept at the last end could not be kept again: " + error);
    }
    if (!out.lost.empty()) {
        out.title = "设置未能保存";
        out.text = "上次退出时未能写入的设置改动，因设置文件此后已被改动，没有写入：" + joined(out.lost, "；") + "。";
    }
    return out;
}

} // namespace plat
