#include "Settings/BuiltinFiles.h"

#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Plist.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>
#include <map>

#include <system_error>

namespace fs = std::filesystem;

namespace kelvane {

const std::array<std::string_view, 12> BuiltinFiles::splist = {
    "智能ABC.plist",      "小浪双拼.plist",          "紫光拼音.plist", "自然码.plist",
    "拼音加加.plist",     "微软双拼2003.plist",      "微软双拼2003标准版.plist",
    "大牛双拼.plist",     "星空键道.plist",          "键道3.plist",    "键道6.plist",
    "国标双拼.plist",
};

const std::array<std::string_view, 6> BuiltinFiles::fplist = {
    "86版五笔辅码.txt", "自然码辅码.txt",         "速成辅码.txt",
    "小牛形码.txt",     "速成辅码-纯单辅.txt",    "小牛形码-纯单辅.txt",
};

const std::array<std::string_view, 11> BuiltinFiles::ctlist = {
    "自然码.txt",       "雅虎倉頡.txt",  "五笔86.txt",       "大牛双拼.txt",
    "键道3.txt",        "键道3音笔.txt", "仓颉五代.txt",     "五笔画.txt",
    "星空键道6.2.txt",  "09五笔第一代.txt", "智能 ABC 固顶码.txt",
};

namespace {

// A fingerprint of a file's bytes: its size and a 64-bit FNV-1a hash.
std::string fingerprint(std::string_view bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return std::to_string(bytes.size()) + ":" + hex;
}

using Record = std::map<std::string, std::string>;

Record readRecord(const fs::path& userFolder) {
    Record record;
    const auto bytes = plat::unfitOwnFileAt(userFolder / BuiltinFiles::kRecordName)
                           ? std::nullopt
                           : plat::readWholeFile(userFolder / BuiltinFiles::kRecordName);
    const auto root = bytes ? plat::parsePlist(*bytes) : std::nullopt;
    if (const auto* dict = root ? root->asDictionary() : nullptr)
        for (const auto& [path, value] : *dict)
            if (const std::string* text = value.stringPtr()) record[path] = *text;
    return record;
}

// Installs `name` into `sub` of the user folder (the folder itself when empty). The
// folders below the user folder are reached without a link: a link there writes nothing.
void installOne(std::string_view name, const fs::path& resources, const fs::path& userFolder, const fs::path& sub,
                Record& record, BuiltinFiles::Report& report) {
    const fs::path folder = sub.empty() ? userFolder : userFolder / sub;
    const fs::path dest = folder / fs::path(name);
    if (!BuiltinFiles::isSafeTitle(name)) {
        report.failed.push_back(dest);
        return;
    }
    // What stands in a folder reached through a link is neither read nor replaced.
    if (!sub.empty()) {
        const int fd = plat::openFolderBeneath(userFolder, sub);
        if (fd < 0 && errno != ENOENT) {
            report.failed.push_back(dest);
            return;
        }
        if (fd >= 0) ::close(fd);
    }
    const std::string key = (sub / fs::path(name)).generic_string();
    const auto shipped = plat::readWholeFile(resources / fs::path(name));
    if (!shipped) {
        report.failed.push_back(dest);
        return;
    }
    const std::string shippedPrint = fingerprint(*shipped);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dest, ec))) {
        if (!fs::is_regular_file(fs::symlink_status(dest, ec))) {
            report.failed.push_back(dest);
            return;
        }
        const auto present = plat::readWholeFile(dest);
        if (!present) {
            report.failed.push_back(dest);
            return;
        }
        if (*present == *shipped) {
            record[key] = shippedPrint;
            ++report.unchanged;
            return;
        }
        // Only what an earlier install put there, untouched since, is replaced.
        const auto it = record.find(key);
        if (it == record.end() || it->second != fingerprint(*present)) {
            report.kept.push_back(dest);
            return;
        }
    }
    std::string error;
    if (!plat::writeFileBeneath(userFolder, sub / fs::path(name), *shipped, &error)) {
        plat::log("BuiltinFiles: cannot install " + dest.string() + ": " + error);
        report.failed.push_back(dest);
        return;
    }
    record[key] = shippedPrint;
    report.copied.push_back(dest);
}

template <std::size_t N>
void installList(const std::array<std::string_view, N>& list, const fs::path& resources, const fs::path& userFolder,
                 const fs::path& sub, Record& record, BuiltinFiles::Report& report) {
    for (auto name : list) installOne(name, resources, userFolder, sub, record, report);
}

} // namespace

BuiltinFiles::Report BuiltinFiles::install(Page page, const fs::path& resources, const fs::path& userFolder) {
    Report report;
    // The user folder itself may be reached through a link; its own folders may not.
    plat::Paths::ensureFolder(userFolder);
    Record record = readRecord(userFolder);
    const Record before = record;
    const bool schemes = page != Page::CodeTable;
    const bool codeTables = page != Page::ShuangPin;
    if (schemes) {
        installList(splist, resources, userFolder, "KeyMaps", record, report);
        installList(fplist, resources, userFolder, "AssistCodes", record, report);
    }
    if (codeTables) installList(ctlist, resources, userFolder, {}, record, report);
    if (record != before) {
        std::string error;
        if (!plat::writeFileBeneath(userFolder, kRecordName, plat::plistToXml(plat::stringMapToPlist(record)), &error))
            plat::log("BuiltinFiles: cannot write " + (userFolder / kRecordName).string() + ": " + error);
    }
    for (const auto& path : report.kept)
        plat::log("BuiltinFiles: " + path.string() + " differs from the shipped file and stays in use");
    return report;
}

BuiltinFiles::Report BuiltinFiles::install(Page page) {
    return install(page, plat::Paths::resourceFolder(plat::Bundle::Kelvane), plat::Paths::userFolder());
}

bool BuiltinFiles::isSafeTitle(std::string_view title) {
    return plat::Paths::isSafeRelativeName(title) && title.find("..") == std::string_view::npos;
}

} // namespace kelvane
