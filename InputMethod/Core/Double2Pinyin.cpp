/*
 * Turns keys typed in a double-pinyin layout into pinyin syllable codes, using a scheme file whose
 * Special, Sheng and Yun sections map keys to codes. SchemeFiles shares one parsed copy of each
 * file per version across instances; for the scheme file it sets a bad file aside, puts a named
 * layout in place of a missing one and tells the user. Double2Pinyin builds an immutable Scheme
 * from that copy and swaps it in under a mutex, so readers keep a consistent snapshot. Conversion
 * reads keys two at a time, with a lone last key looked up alone, and spellings and display text
 * are built from those codes.
 */
#include "InputMethod/Core/Double2Pinyin.h"

#include "InputMethod/Core/ConfigManager.h"
#include "InputMethod/Core/FuzzyPinyin.h"
#include "InputMethod/Core/NotificationNames.h"
#include "InputMethod/Core/PyString.h"
#include "InputMethod/Core/Settings.h"
#include "Platform/Foundation/FileLock.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Plist.h"
#include "Platform/Foundation/Utf8.h"
#include "SharedLib/contract/SchemeAgreement.h"
#include "SharedLib/contract/SchemeFile.h"
#include "SharedLib/contract/SchemeKeys.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

namespace taviro {
namespace {

// The buffer's keys: one UTF-8 character each.
std::vector<std::string_view> splitKeys(std::string_view keys) { return plat::utf8Characters(keys); }

// The search resumes past the inserted text, so a replacement that contains `from` is not matched
// again.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The returned pointer points into `table` and is only good while the table is unchanged.
const std::vector<int>* lookup(const Double2Pinyin::Table& table, std::string_view key) {
    auto it = table.find(std::string(key));
    return it == table.end() ? nullptr : &it->second;
}

// The first key supplies initials from Sheng and the second supplies finals from Yun; every
// initial is ORed with every final, and only results that are real syllable codes are kept.
std::vector<int> pairCodes(const Double2Pinyin::Scheme& scheme, std::string_view first,
                           std::string_view second, const Settings& settings) {
    std::vector<int> initials, finals;
    if (auto* list = lookup(scheme.sheng, first)) initials = *list;
    if (auto* list = lookup(scheme.yun, second)) finals = *list;

    // Keys the scheme does not list: a bare initial stands for itself first,
    // a zero-initial syllable (its code is its final index) second.
    if (initials.empty())
        if (auto code = PyString::syllableCodeForText(first); code && PyString::isBareInitialCode(*code))
            initials.push_back(*code);
    // Scheme lists are never empty (codesFromSchemeDictionary stores a lone 0 instead), so these
    // fallbacks apply only to keys the scheme does not list.
    if (finals.empty())
        if (auto code = PyString::syllableCodeForText(second); code && initialOf(*code) == 0)
            finals.push_back(*code);

    // The counts are fixed before appending, so fuzzy alternatives are not expanded again;
    // indexing instead of iterators stays valid while push_back reallocates.
    const std::size_t initialCount = initials.size();
    for (std::size_t i = 0; i < initialCount; ++i)
        for (int alt : fuzzyInitialAlternatives(initials[i], settings)) initials.push_back(alt);
    const std::size_t finalCount = finals.size();
    for (std::size_t i = 0; i < finalCount; ++i)
        for (int alt : fuzzyFinalAlternatives(finals[i], settings)) finals.push_back(alt);

    std::vector<int> codes;
    for (int initial : initials)
        for (int final_ : finals)
            if (PyString::isSyllableCode(initial | final_)) codes.push_back(initial | final_);
    return codes;
}

// `first` (Special, or null) is tried before `second`; an unlisted key falls back to the syllable
// its own text spells.
std::vector<int> loneKeyCodes(const Double2Pinyin::Table* first, const Double2Pinyin::Table& second,
                              std::string_view key) {
    std::vector<int> codes;
    const std::vector<int>* list = first ? lookup(*first, key) : nullptr;
    if (!list) list = lookup(second, key);
    if (list) codes = *list;
    if (codes.empty())
        if (auto code = PyString::syllableCodeForText(key)) codes.push_back(*code);
    return codes;
}

// Appends one position's codes. Once a position has none, every later
// position stays empty too.
void appendPosition(std::vector<std::vector<int>>& result, std::vector<int> codes, bool& emptyBefore) {
    // For example, positions [a], [], [b] come out as [a], [], [], so a caller sees where the keys
    // stop converting.
    if (emptyBefore) codes.clear();
    if (codes.empty()) emptyBefore = true;
    result.push_back(std::move(codes));
}

namespace fs = std::filesystem;
using Dictionary = plat::PlistValue::Dictionary;

// What stands at a path, as far as telling two versions of a file apart goes.
struct FileStamp {
    // A missing path gives all fields zero with exists false.
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t mode = 0;
    off_t size = 0;
    // Change and modify times are compared to the nanosecond along with device and inode, so a
    // file replaced with the same size still gives a different stamp.
    long long mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const fs::path& path) {
    struct stat st {};
    FileStamp out;
    // lstat stamps a symbolic link itself, not the file it points to.
    if (::lstat(path.c_str(), &st) != 0) return out;
    out = {true, st.st_dev, st.st_ino, st.st_mode, st.st_size,
           st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
    return out;
}

// The layout to put in place of a missing or unusable scheme file: the one named
// in "InputPlanName" from the user folder's "KeyMaps", else the bundle's copy of
// it, else the bundle's default layout. `from` says which; `why` why none.
std::optional<Dictionary> namedLayout(const std::string& name, std::string& title, std::string& why) {
    // The candidates are tried in this order: the user's KeyMaps copy of `name`, the bundle's copy
    // of it, then the default layout. The name guard keeps `name` from making a path outside those
    // folders.
    std::vector<std::pair<std::string, fs::path>> candidates;
    const std::string file = name + ".plist";
    if (!name.empty() && plat::Paths::isSafeRelativeName(file)) {
        candidates.emplace_back(name, plat::Paths::userFolder() / "KeyMaps" / file);
        candidates.emplace_back(name, plat::Paths::resourceFolder(plat::Bundle::Kelvane) / file);
    }
    // The default is added only when it differs from `name`, so it is never tried twice; with an
    // empty name it is the only candidate.
    const std::string fallback = Settings{}.inputPlanName;
    if (fallback != name)
        candidates.emplace_back(fallback, plat::Paths::resourceFolder(plat::Bundle::Kelvane) / (fallback + ".plist"));
    for (const auto& [candidate, path] : candidates) {
        auto read = plat::readCheckedDictionaryFile(path, plat::kMaxDictionaryFileSize, contract::checkScheme);
        if (read.ok()) {
            title = candidate;
            return std::move(read.dictionary);
        }
        // A missing candidate adds nothing to `why`; any other failure is appended, joined by ";
        // ".
        if (read.state != plat::DictionaryFileRead::State::missing)
            why += (why.empty() ? "" : "; ") + path.string() + ": " + read.reason;
    }
    // The general message is used only when every candidate was missing.
    if (why.empty()) why = "no layout file named \"" + name + "\" was found";
    return std::nullopt;
}

// Every instance reads the same file: it is read once per version of it, and
// what is wrong with it is handled (set aside, put back, told) once.
struct SchemeFiles {
    struct Entry {
        FileStamp stamp;
        std::shared_ptr<const Dictionary> root;
    };
    // One lock covers reading, caching, writing a layout and telling, so two instances never put a
    // layout back at the same time.
    std::mutex mutex;
    std::map<fs::path, Entry> files;
    std::set<fs::path> toldFailure; // a layout could not be put back; told until one is in use

    static SchemeFiles& shared() {
        static SchemeFiles files;
        return files;
    }

    std::shared_ptr<const Dictionary> read(const fs::path& path) {
        std::lock_guard lock(mutex);
        const FileStamp before = stampOf(path);
        auto cached = files.find(path);
        // The cache is used only while the file exists and its stamp is unchanged. A missing file
        // is read again on every call, so putting a layout back is retried each time.
        if (before.exists && cached != files.end() && cached->second.stamp == before) return cached->second.root;

        // Any other file (a layout read directly) is only read, bounded.
        if (path.filename() != contract::kSchemeFileName) {
            // This read has no lock and no scheme check. A failure is cached as a null root and is
            // returned again until the file's stamp changes.
            auto read = plat::readDictionaryFile(path);
            std::shared_ptr<const Dictionary> root;
            if (read.ok()) root = std::make_shared<const Dictionary>(std::move(read.dictionary));
            files[path] = Entry{stampOf(path), root};
            return root;
        }
        const fs::path folder = path.parent_path();
        std::optional<plat::SetAsideFile> aside;
        // The lock is not waited for (kLockWait is zero). A file that fails the check may come
        // back in `aside` as moved away.
        auto read = plat::loadCheckedDictionaryFile(path, plat::configLockPath(folder), kLockWait,
                                                    contract::checkScheme, &aside);
        if (aside)
            plat::log("The double-pinyin scheme file " + path.string() + " cannot be used (" + aside->reason +
                      "): it was moved to " + aside->aside.string());
        else if (!read.ok() && read.state != plat::DictionaryFileRead::State::missing)
            plat::log("Cannot read " + path.string() + ": " + read.reason);

        std::string putBack, failure;
        if (read.state == plat::DictionaryFileRead::State::missing) {
            const auto settings = ConfigManager::shared().settings();
            // Code tables alone type no layout, with a table or none yet: none is put in
            // place for them, nor told.
            if (!settings->quanPin && !codeTablesAlone(*settings)) {
                // On success the file is read again, without the lock, so the root holds what now
                // stands there, even if another program wrote it.
                if (putLayoutInPlace(path, settings->inputPlanName, putBack, failure))
                    read = plat::readCheckedDictionaryFile(path, plat::kMaxDictionaryFileSize, contract::checkScheme);
            }
        }
        // tell is reached on every read that missed the cache, and it stays quiet when nothing was
        // set aside, put back or failed.
        tell(path, aside, putBack, failure);

        std::shared_ptr<const Dictionary> root;
        if (read.ok()) {
            root = std::make_shared<const Dictionary>(std::move(read.dictionary));
            // Clearing the mark means a later failure at this path is told once more.
            toldFailure.erase(path);
        }
        files[path] = Entry{stampOf(path), root};
        return root;
    }

private:
    // Zero means the load does not wait for the other program's lock.
    static constexpr std::chrono::milliseconds kLockWait{0};
    // Waits a little for the other program: the layout goes in only where no file is.
    static constexpr std::chrono::milliseconds kPutBackLockWait{500};

    bool putLayoutInPlace(const fs::path& path, const std::string& name, std::string& title, std::string& why) {
        auto layout = namedLayout(name, title, why);
        if (!layout) return false;
        std::string error;
        auto lock = plat::FileLock::acquire(plat::configLockPath(path.parent_path()), kPutBackLockWait, &error);
        struct stat st {};
        // Once the lock is held, a file that now exists is left alone and reported as success, so
        // the caller reads that file.
        if (lock && ::lstat(path.c_str(), &st) == 0) return true; // the other program put one there
        // A failed lock also lands here, so `why` then holds the lock error. Clearing `title` lets
        // tell treat the attempt as a failure.
        if (!lock || !plat::writePrivateFileAtomically(path, plat::plistToXml(plat::PlistValue(*layout)), &error)) {
            why = error;
            title.clear();
            plat::log("The double-pinyin layout could not be written to " + path.string() + ": " + error);
            return false;
        }
        plat::log("The double-pinyin layout \"" + title + "\" was put in place at " + path.string());
        return true;
    }

    void tell(const fs::path& path, const std::optional<plat::SetAsideFile>& aside, const std::string& putBack,
              const std::string& failure) {
        using State = plat::DictionaryFileRead::State;
        const std::string layout = "“" + putBack + "”";
        // A failure counts only when no layout went in. Without a set-aside file it is logged only
        // the first time for a path.
        const bool failed = !failure.empty() && putBack.empty();
        if (failed && (aside || !toldFailure.contains(path)))
            plat::log("No double-pinyin layout could be put in place of " + path.string() + ": " + failure);
        // A set-aside file is told every time, under a title chosen by its state (too large,
        // damaged, otherwise unusable), with a sentence that says whether a layout replaced it.
        if (aside) {
            std::string text = contract::schemeSetAsideSentence(*aside);
            if (!putBack.empty()) text += "，已换上" + layout + "双拼方案。";
            else if (failed) text += "，也未能换上设置中的双拼方案，双拼暂时无法输入，请在塔维输入法设置中重新选择双拼方案。";
            else text += "。";
            if (failed) toldFailure.insert(path);
            ConfigManager::shared().tellUser(aside->state == State::tooLarge  ? "双拼方案文件过大"
                                             : aside->state == State::damaged ? "双拼方案文件已损坏"
                                                                              : "双拼方案文件无法使用",
                                             text);
        } else if (!putBack.empty()) {
            ConfigManager::shared().tellUser("已换上双拼方案", std::string("没有找到双拼方案文件 ") +
                                                                   contract::kSchemeFileName + "，已换上" + layout +
                                                                   "双拼方案。");
        } else if (failed && toldFailure.insert(path).second) {
            ConfigManager::shared().tellUser("双拼方案无法使用",
                                             std::string("没有找到双拼方案文件 ") + contract::kSchemeFileName +
                                                 "，也未能换上设置中的双拼方案，双拼暂时无法输入，请在塔维输入法设置中重新选择双拼方案。");
        }
    }
};

} // namespace

// Checks that the scheme file in use matches the layout named in the settings. If the file holds
// another listed layout, the settings take that name. If it holds an unlisted one, that one is
// kept under a free name in KeyMaps and the named layout replaces it.
void Double2Pinyin::agreeLayoutWithName() {
    auto& config = ConfigManager::shared();
    const auto settings = config.settings();
    // Full pinyin and code tables alone use no layout, so there is nothing to agree.
    if (settings->quanPin || codeTablesAlone(*settings)) return;
    const fs::path path = plat::Paths::perUserFile(contract::kSchemeFileName);
    // What cannot be read is left to the reader, which sets it aside and puts a layout back.
    const auto inUse = plat::readCheckedDictionaryFile(path, plat::kMaxDictionaryFileSize, contract::checkScheme);
    if (!inUse.ok()) return;
    const std::string name = settings->inputPlanName;
    const fs::path userFolder = plat::Paths::userFolder();
    const auto agreement = contract::compareLayoutWithName(inUse.dictionary, name, userFolder,
                                                           plat::Paths::resourceFolder(plat::Bundle::Kelvane));
    using Kind = contract::LayoutAgreement::Kind;
    // The settings are changed to match the file, not the other way round; they are saved and the
    // user is told.
    if (agreement.kind == Kind::otherListed) {
        const std::string other = agreement.other;
        config.update([&other](Settings& s) { s.inputPlanName = other; });
        config.saveConfig();
        plat::log("The double-pinyin layout in use is \"" + other + "\", not \"" + name + "\": the settings now name it");
        config.tellUser("双拼方案", "正在使用的双拼方案是“" + other + "”，而设置中写的是“" + name + "”：设置已改为“" +
                                         other + "”。");
        return;
    }
    // Any kind other than these two leaves everything as it is.
    if (agreement.kind != Kind::unlisted) return;
    const auto named = contract::layoutAt(agreement.named);
    std::string error;
    auto lock = plat::FileLock::acquire(plat::configLockPath(path.parent_path()), std::chrono::milliseconds(500), &error);
    // Under the lock, the file is still the one compared: the other program may have
    // put a layout in place meanwhile.
    const auto again = plat::readCheckedDictionaryFile(path, plat::kMaxDictionaryFileSize, contract::checkScheme);
    // The work stops unless the named layout exists, the lock was taken and the file still holds
    // exactly what was compared.
    if (!named || !lock || !again.ok() || again.dictionary != inUse.dictionary) return;
    const std::string kept = contract::freeKeptLayoutName(userFolder / "KeyMaps");
    // The layout in use is saved first, and the || chain stops at the first failure. So the scheme
    // file is overwritten only after its old content is kept somewhere.
    if (kept.empty() || !plat::writeFileBeneath(userFolder, fs::path("KeyMaps") / (kept + ".plist"),
                                                plat::plistToXml(plat::PlistValue(inUse.dictionary)), &error) ||
        !plat::writePrivateFileAtomically(path, plat::plistToXml(plat::PlistValue(*named)), &error)) {
        plat::log("The double-pinyin layout in use is not \"" + name + "\" and could not be replaced: " + error);
        return;
    }
    plat::log("The double-pinyin layout in use was not \"" + name + "\": it was kept as KeyMaps/" + kept +
              ".plist and \"" + name + "\" put in place");
    config.tellUser("双拼方案", "正在使用的双拼方案与设置中写的“" + name + "”不同：已换上“" + name +
                                     "”，原来使用的方案已保存为“" + kept + "”，可在塔维输入法设置的双拼方案中选用。");
}

// The default instance reads the per-user spScheme.plist.
Double2Pinyin::Double2Pinyin() : Double2Pinyin(plat::Paths::perUserFile("spScheme.plist")) {}

// scheme_ starts as an empty Scheme, so scheme() returns a usable value even when no file loads. A
// NeedReloadPlan notification later calls loadPYScheme on this instance.
Double2Pinyin::Double2Pinyin(std::filesystem::path schemeFile)
    : schemeFile_(std::move(schemeFile)), scheme_(std::make_shared<const Scheme>()) {
    loadScheme();
    reloadObserver_ = plat::NotificationCenter::defaultCenter().addObserver(
        std::string(NeedReloadPlan), [this](const plat::Notification&) { loadPYScheme(); });
}

// Callers get their own reference to the current Scheme, and a later swap in loadScheme does not
// change the one they hold.
std::shared_ptr<const Double2Pinyin::Scheme> Double2Pinyin::scheme() const {
    std::lock_guard lock(schemeMutex_);
    return scheme_;
}

// Each value holds one or more spellings separated by '|'. Any "van", "ve" or "vn" is first
// rewritten with u, so "ve|vn" becomes "ue|un" and gives two codes. A piece is read as a syllable,
// else as a final index, else skipped; a key whose pieces all fail gets the lone code 0.
Double2Pinyin::Table Double2Pinyin::codesFromSchemeDictionary(
    const std::map<std::string, std::string>& section) {
    Table table;
    for (const auto& [key, original] : section) {
        std::string value = original;
        if (value.find('v') != std::string::npos) {
            replaceAll(value, "van", "uan");
            replaceAll(value, "ve", "ue");
            replaceAll(value, "vn", "un");
        }
        std::vector<int> codes;
        std::size_t start = 0;
        while (true) {
            const std::size_t bar = value.find('|', start);
            const std::string_view piece =
                std::string_view(value).substr(start, bar == std::string::npos ? std::string::npos
                                                                                : bar - start);
            if (auto code = PyString::syllableCodeForText(piece)) codes.push_back(*code);
            else if (auto index = PyString::finalIndexForText(piece)) codes.push_back(*index);
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
        if (codes.empty()) codes.push_back(0);
        table[key] = std::move(codes);
    }
    return table;
}

// loadMutex_ serializes whole loads. If there is no root, or its Version is not the string "2.0",
// the scheme in use stays as it is.
void Double2Pinyin::loadScheme() {
    std::lock_guard lock(loadMutex_);
    const auto root = SchemeFiles::shared().read(schemeFile_);
    if (!root) return;
    auto version = root->find("Version");
    if (version == root->end() || !version->second.stringPtr() || *version->second.stringPtr() != "2.0") return;

    // The new scheme starts as a copy of the current one. A section that is absent, not a
    // dictionary or has a non-string entry keeps its previous table.
    auto next = std::make_shared<Scheme>(*scheme());
    const std::pair<const char*, Table Scheme::*> sections[] = {
        {"Special", &Scheme::special}, {"Yun", &Scheme::yun}, {"Sheng", &Scheme::sheng}};
    for (const auto& [name, table] : sections) {
        auto found = root->find(name);
        const plat::PlistValue* value = found == root->end() ? nullptr : &found->second;
        if (!value || !value->isDictionary()) continue;
        std::map<std::string, std::string> section;
        bool allStrings = true;
        for (const auto& [key, entry] : *value->asDictionary()) {
            if (!entry.stringPtr()) {
                allStrings = false;
                break;
            }
            section.emplace(key, *entry.stringPtr());
        }
        if (allStrings) (*next).*table = codesFromSchemeDictionary(section);
    }
    // codeKeys is rebuilt from the keys of all three tables, so it always matches the tables being
    // published.
    next->codeKeys.clear();
    for (const Table* table : {&next->special, &next->sheng, &next->yun})
        for (const auto& entry : *table) contract::addSchemeCodeKeys(next->codeKeys, entry.first);
    std::shared_ptr<const Scheme> published = std::move(next);
    // Because swapLock is declared after `published`, the lock is released before the old scheme,
    // now in `published`, is freed.
    std::lock_guard swapLock(schemeMutex_);
    scheme_.swap(published);
}

// Uses the shared settings, which decide full pinyin and fuzzy matching.
std::vector<std::vector<int>> Double2Pinyin::convertDoublePinyin(std::string_view keys) const {
    return convertDoublePinyin(keys, *ConfigManager::shared().settings());
}

std::vector<std::vector<int>> Double2Pinyin::convertDoublePinyin(std::string_view keys,
                                                                 const Settings& settings) const {
    std::vector<std::vector<int>> result;
    // In full pinyin mode no keys are converted.
    if (keys.empty() || settings.quanPin) return result;
    const auto current = scheme();
    const auto split = splitKeys(keys);
    bool emptyBefore = false;
    // Keys are taken two at a time, and an odd last key forms a position alone. For "abc", "ab" is
    // looked up in Special as one key, else built by pairCodes, and "c" goes to Special, then
    // Sheng.
    for (std::size_t i = 0; i < split.size();) {
        std::vector<int> codes;
        if (split.size() - i == 1) {
            codes = loneKeyCodes(&current->special, current->sheng, split[i]);
            i += 1;
        } else {
            const std::string pair = std::string(split[i]) + std::string(split[i + 1]);
            if (auto* list = lookup(current->special, pair)) codes = *list;
            else codes = pairCodes(*current, split[i], split[i + 1], settings);
            i += 2;
        }
        appendPosition(result, std::move(codes), emptyBefore);
    }
    return result;
}

std::vector<int> Double2Pinyin::codesForKeyPair(std::string_view first,
                                                std::string_view second) const {
    return codesForKeyPair(first, second, *ConfigManager::shared().settings());
}

std::vector<int> Double2Pinyin::codesForKeyPair(std::string_view first, std::string_view second,
                                                const Settings& settings) const {
    return pairCodes(*scheme(), first, second, settings);
}

// Every key is its own position here, looked up in Sheng only (Special is skipped). Full pinyin
// mode is not checked.
std::vector<std::vector<int>> Double2Pinyin::convertDoublePinyinSyllables(
    std::string_view keys) const {
    std::vector<std::vector<int>> result;
    if (keys.empty()) return result;
    const auto current = scheme();
    bool emptyBefore = false;
    for (std::string_view key : splitKeys(keys)) {
        appendPosition(result, loneKeyCodes(nullptr, current->sheng, key), emptyBefore);
    }
    return result;
}

std::vector<std::string> Double2Pinyin::doublePinyinSpellings(std::string_view keys) const {
    return doublePinyinSpellings(keys, *ConfigManager::shared().settings());
}

std::vector<std::string> Double2Pinyin::doublePinyinSpellings(std::string_view keys,
                                                              const Settings& settings) const {
    std::vector<std::string> spellings;
    if (keys.empty()) return spellings;
    // Each position gives its first spelling, or an empty string when it has none.
    for (const auto& texts : PyString::syllableTextsForCodes(convertDoublePinyin(keys, settings)))
        spellings.push_back(texts.empty() ? std::string() : texts.front());
    return spellings;
}

std::string Double2Pinyin::joinedPinyinRange(std::string_view keys) const {
    return joinedPinyinRange(keys, *ConfigManager::shared().settings());
}

std::string Double2Pinyin::joinedPinyinRange(std::string_view keys,
                                             const Settings& settings) const {
    if (keys.empty()) return {};
    std::string joined;
    bool first = true;
    for (const auto& spelling : doublePinyinSpellings(keys, settings)) {
        if (!first) joined += '\'';
        joined += spelling;
        first = false;
    }
    // Positions after an empty one are empty as well, so two empty neighbours show up as "''".
    // Spellings ["ni", "", ""] join to "ni''", and the raw keys are returned instead.
    if (joined.find("''") != std::string::npos) return std::string(keys);
    return joined;
}

std::string Double2Pinyin::pinyinForDisplay(std::string_view keys) const {
    return pinyinForDisplay(keys, *ConfigManager::shared().settings());
}

// Each spelling uses two keys, or the lone last key. At the first empty spelling the remaining
// keys are shown as typed: "nihx" with spellings ["ni", ""] shows "ni'hx".
std::string Double2Pinyin::pinyinForDisplay(std::string_view keys, const Settings& settings) const {
    const auto split = splitKeys(keys);
    std::string shown;
    std::size_t at = 0;
    // One spelling a position: a pair of keys, or a lone last key.
    for (const auto& spelling : doublePinyinSpellings(keys, settings)) {
        // This stops the walk if there are more spellings than keys left.
        if (at >= split.size()) break;
        if (!shown.empty()) shown += '\'';
        if (spelling.empty()) {
            for (; at < split.size(); ++at) shown += split[at];
            break;
        }
        shown += spelling;
        at += std::min<std::size_t>(2, split.size() - at);
    }
    return shown;
}

} // namespace taviro
