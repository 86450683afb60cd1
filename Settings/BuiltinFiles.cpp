#include "Settings/BuiltinFiles.h"

#include "Settings/ConfigManager.h"
#include "Settings/FileFingerprint.h"
#include "SharedLib/contract/TableSources.h"

#include "Platform/Foundation/DictionaryFile.h"
#include "Platform/Foundation/FileLock.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Plist.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <set>
#include <unistd.h>

#include <system_error>

namespace fs = std::filesystem;

namespace kelvane {

const std::array<std::string_view, 12> BuiltinFiles::splist = {
    "智能ABC.plist",      "小浪双拼.plist",          "紫光拼音.plist", "自然码.plist",
    "拼音加加.plist",     "微软双拼2003.plist",      "微软双拼2003标准版.plist",
    "大牛双拼.plist",     "星空键道.plist",          "键道3.plist",    "键道6.plist",
    "国标双拼.plist",
};

const std::array<std::string_view, 6> BuiltinFiles::fplist = contract::tables::kBuiltinAssistTables;

const std::array<std::string_view, 11> BuiltinFiles::ctlist = contract::tables::kBuiltinCodeTables;

namespace {

// The record: for each installed path, the fingerprint of the file as it was shipped;
// under kToldKey, for each kept path, the fingerprint of the shipped file the user was
// told about.
constexpr const char* kToldKey = "Kept";

struct Record {
    std::map<std::string, std::string> installed;
    std::map<std::string, std::string> told;
    bool operator==(const Record&) const = default;
};

std::optional<plat::DictionaryRejection> checkRecord(const plat::PlistValue::Dictionary& root) {
    for (const auto& [key, value] : root) {
        if (value.stringPtr()) continue;
        const auto* told = key == kToldKey ? value.asDictionary() : nullptr;
        if (!told) return plat::DictionaryRejection{"\"" + key + "\" is not a string", "含有不是文字的记录"};
        for (const auto& [path, print] : *told)
            if (!print.stringPtr())
                return plat::DictionaryRejection{"\"" + path + "\" is not a string", "含有不是文字的记录"};
    }
    return std::nullopt;
}

// Read bounded, as the settings files are; what cannot be used is set aside and told
// (left as it is when `setAside` is false).
Record readRecord(const fs::path& userFolder, const BuiltinFiles::Tell& tell, bool setAside = true) {
    Record record;
    const fs::path perUser = plat::Paths::perUserFolder();
    plat::Paths::ensureFolder(perUser);
    std::optional<plat::SetAsideFile> aside;
    const fs::path path = userFolder / BuiltinFiles::kRecordName;
    const auto read =
        setAside ? plat::loadCheckedDictionaryFile(path, plat::configLockPath(perUser), std::chrono::milliseconds(0),
                                                   checkRecord, &aside)
                 : plat::readCheckedDictionaryFile(path, plat::kMaxDictionaryFileSize, checkRecord);
    if (aside) {
        plat::log("Kelvane: the record of built-in files " + path.string() + " cannot be used (" + aside->reason +
                  "): it was moved to " + aside->aside.string());
        if (tell)
            tell(plat::setAsideSentence(path, *aside) +
                 "。内置的双拼方案和码表已按随程序提供的各版本重新核对，您改过的文件仍然保留。");
    } else if (!read.ok() && read.state != plat::DictionaryFileRead::State::missing) {
        plat::log("Kelvane: cannot read " + path.string() + ": " + read.reason);
    }
    if (!read.ok()) return record;
    for (const auto& [key, value] : read.dictionary) {
        if (const std::string* text = value.stringPtr()) record.installed[key] = *text;
        else if (const auto* told = value.asDictionary())
            for (const auto& [path, print] : *told)
                if (const std::string* text = print.stringPtr()) record.told[path] = *text;
    }
    return record;
}

void writeRecord(const fs::path& userFolder, const Record& record) {
    plat::PlistValue::Dictionary root;
    for (const auto& [key, print] : record.installed) root[key] = plat::PlistValue(print);
    if (!record.told.empty()) root[kToldKey] = plat::stringMapToPlist(record.told);
    std::string error;
    if (!plat::writeFileBeneath(userFolder, BuiltinFiles::kRecordName, plat::plistToXml(plat::PlistValue(root)),
                                &error))
        plat::log("Kelvane: cannot write " + (userFolder / BuiltinFiles::kRecordName).string() + ": " + error);
}

using contract::tables::printedSize;

} // namespace

BuiltinFiles::History BuiltinFiles::readHistory(const fs::path& resources) {
    std::string error;
    History history = contract::tables::readHistory(resources, &error);
    if (!error.empty()) plat::log("Kelvane: " + error);
    return history;
}

namespace {

struct Install {
    const fs::path& resources;
    const fs::path& userFolder;
    const BuiltinFiles::History& history;
    Record& record;
    BuiltinFiles::Report& report;
    std::set<std::string> held; // texts of tables in use not yet built from this version's file
};

// The texts (keys of the record) of the tables in use that the shared rule does not find
// up to date: they stay as the tables were built from them until a build brings them up.
std::set<std::string> heldBack(const fs::path& resources, const fs::path& userFolder,
                               const BuiltinFiles::History& history) {
    namespace tables = contract::tables;
    std::set<std::string> held;
    const fs::path perUser = plat::Paths::perUserFolder();
    const auto config = plat::readSettingsDictionary(perUser / "config.plist");
    if (!config.ok()) return held;
    const tables::Record record = tables::readRecord(perUser);
    const tables::Record installed = tables::readStrings(userFolder / BuiltinFiles::kRecordName);
    for (const auto* kind : {&tables::kMainTable, &tables::kAssistTable}) {
        const auto name = config.dictionary.find(kind->nameKey);
        const auto version = config.dictionary.find(kind->versionKey);
        const std::string* title = name == config.dictionary.end() ? nullptr : name->second.stringPtr();
        if (!title || version == config.dictionary.end()) continue;
        if (tables::tableInUseFreshness({perUser, userFolder, resources}, *kind, *title,
                                        version->second.asInteger(-1), record, history,
                                        installed) != tables::Freshness::upToDate)
            held.insert((fs::path(kind->textFolder) / (*title + ".txt")).generic_string());
    }
    return held;
}

// Whether the installed file of `size` bytes is a copy nobody changed: what an earlier
// install recorded, or a file some earlier version shipped. Read only when its size is
// one of theirs.
bool untouchedCopy(const fs::path& dest, std::uintmax_t size, const std::string& key, std::string_view name,
                   const Install& in) {
    std::set<std::string> prints;
    if (auto it = in.record.installed.find(key); it != in.record.installed.end()) prints.insert(it->second);
    if (auto it = in.history.find(std::string(name)); it != in.history.end())
        prints.insert(it->second.begin(), it->second.end());
    const bool sizeKnown = std::any_of(prints.begin(), prints.end(), [size](const std::string& p) {
        return printedSize(p) == size;
    });
    if (!sizeKnown) return false;
    const auto present = plat::readWholeFile(dest);
    return present && prints.contains(fileFingerprint(*present));
}

// Installs `name` into `sub` of the user folder (the folder itself when empty). The
// folders below the user folder are reached without a link: a link there writes nothing.
void installOne(std::string_view name, const fs::path& sub, const Install& in) {
    const fs::path folder = sub.empty() ? in.userFolder : in.userFolder / sub;
    const fs::path dest = folder / fs::path(name);
    if (!BuiltinFiles::isSafeTitle(name)) {
        in.report.failed.push_back(dest);
        return;
    }
    // What stands in a folder reached through a link is neither read nor replaced.
    if (!sub.empty()) {
        const int fd = plat::openFolderBeneath(in.userFolder, sub);
        if (fd < 0 && errno != ENOENT) {
            in.report.failed.push_back(dest);
            return;
        }
        if (fd >= 0) ::close(fd);
    }
    const std::string key = (sub / fs::path(name)).generic_string();
    const auto shipped = plat::readWholeFile(in.resources / fs::path(name));
    if (!shipped) {
        in.report.failed.push_back(dest);
        return;
    }
    const std::string shippedPrint = fileFingerprint(*shipped);
    std::error_code ec;
    const auto status = fs::symlink_status(dest, ec);
    if (fs::exists(status)) {
        if (!fs::is_regular_file(status)) {
            in.report.failed.push_back(dest);
            return;
        }
        const auto size = fs::file_size(dest, ec);
        if (ec) {
            in.report.failed.push_back(dest);
            return;
        }
        if (size == shipped->size()) {
            const auto present = plat::readWholeFile(dest);
            if (!present) {
                in.report.failed.push_back(dest);
                return;
            }
            if (*present == *shipped) {
                in.record.installed[key] = shippedPrint;
                in.record.told.erase(key);
                ++in.report.unchanged;
                return;
            }
        }
        // The text of a table in use waits for the build that brings the table up.
        if (in.held.contains(key)) return;
        // Only a copy nobody changed is replaced.
        if (!untouchedCopy(dest, size, key, name, in)) {
            in.report.kept.push_back(dest);
            if (in.record.told[key] != shippedPrint) {
                in.record.told[key] = shippedPrint;
                in.report.newlyKept.push_back(dest);
            }
            return;
        }
    }
    std::string error;
    if (!plat::writeFileBeneath(in.userFolder, sub / fs::path(name), *shipped, &error)) {
        plat::log("BuiltinFiles: cannot install " + dest.string() + ": " + error);
        in.report.failed.push_back(dest);
        return;
    }
    in.record.installed[key] = shippedPrint;
    in.record.told.erase(key);
    in.report.copied.push_back(dest);
}

template <std::size_t N>
void installList(const std::array<std::string_view, N>& list, const fs::path& sub, const Install& in) {
    for (auto name : list) installOne(name, sub, in);
}

// For the user: which built-in files stay as they are, and how to take this version's.
std::string keptSentence(const fs::path& userFolder, const std::vector<fs::path>& kept) {
    std::string names;
    for (const auto& path : kept)
        names += (names.empty() ? "" : "、") + path.lexically_relative(userFolder).generic_string();
    return "以下内置文件与本版随程序提供的不同，可能是您改过的，仍在使用您的版本：" + names + "（在 " +
           userFolder.string() + " 中）。要换用本版的文件，请把它们移走或改名，再重新打开塔维输入法设置。";
}

} // namespace

BuiltinFiles::Report BuiltinFiles::install(Page page, const fs::path& resources, const fs::path& userFolder,
                                           const Tell& tell) {
    Report report;
    // The user folder itself may be reached through a link; its own folders may not.
    plat::Paths::ensureFolder(userFolder);
    Record record = readRecord(userFolder, tell);
    const Record before = record;
    const History history = readHistory(resources);
    const Install in{resources, userFolder, history, record, report, heldBack(resources, userFolder, history)};
    const bool schemes = page != Page::CodeTable;
    const bool codeTables = page != Page::ShuangPin;
    if (schemes) {
        installList(splist, "KeyMaps", in);
        installList(fplist, "AssistCodes", in);
    }
    if (codeTables) installList(ctlist, {}, in);
    // Told once: without anyone to tell, the next install tells.
    if (!tell)
        for (const auto& path : report.newlyKept) record.told.erase(path.lexically_relative(userFolder).generic_string());
    if (record != before) writeRecord(userFolder, record);
    if (!report.newlyKept.empty()) {
        for (const auto& path : report.newlyKept)
            plat::log("BuiltinFiles: " + path.string() + " differs from every shipped version and stays in use");
        if (tell) tell(keptSentence(userFolder, report.newlyKept));
    }
    return report;
}

BuiltinFiles::Tell BuiltinFiles::tellOver(ConfigManager& config) {
    return [&config](const std::string& sentence) { config.addNoticeMessage(sentence); };
}

BuiltinFiles::Report BuiltinFiles::install(Page page, const Tell& tell) {
    return install(page, plat::Paths::resourceFolder(plat::Bundle::Kelvane), plat::Paths::userFolder(), tell);
}

std::set<std::string> BuiltinFiles::shippedPrints(const fs::path& resources, const fs::path& userFolder,
                                                  const fs::path& sub, std::string_view name) {
    std::set<std::string> prints;
    const History history = readHistory(resources);
    if (auto it = history.find(std::string(name)); it != history.end()) prints = it->second;
    const Record record = readRecord(userFolder, {}, false);
    if (auto it = record.installed.find((sub / fs::path(name)).generic_string()); it != record.installed.end())
        prints.insert(it->second);
    return prints;
}

bool BuiltinFiles::isSafeTitle(std::string_view title) {
    return plat::Paths::isSafeRelativeName(title) && title.find("..") == std::string_view::npos;
}

} // namespace kelvane
