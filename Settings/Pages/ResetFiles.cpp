/*
 * Carries out the resets by building the replacement file beside the target with
 * TemporaryDatabase, then swapping it in with putInPlace inside a CommandBracket so that a running
 * input method lets go of the file and reopens it. A step that fails returns the Chinese sentence
 * for the user, and where there is a technical detail it goes to the log through failure(). Only
 * the final swap touches the target. The guide-button reset instead writes a plist table and
 * points the settings at it.
 */
#include "Settings/Pages/ResetFiles.h"

#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Paths.h"
#include "Settings/CommandBracket.h"
#include "Settings/ConfigManager.h"
#include "Settings/DatabaseCopy.h"
#include "Settings/DatabaseFile.h"
#include "Settings/Editors/BootButtonTable.h"

#include <sqlite3.h>

#include <system_error>

namespace kelvane {

namespace fs = std::filesystem;

namespace {

// Sends the detail to the log and hands back only the sentence shown to the user.
std::string failure(const std::string& sentence, const std::string& detail) {
    plat::log("Kelvane: " + detail);
    return sentence;
}

// Makes `path` (an empty file) a database without tables, in rollback-journal mode.
bool makeEmptyDatabase(const fs::path& path, std::string& detail) {
    sqlite3* db = nullptr;
    // The file is opened without SQLITE_OPEN_CREATE, so the temporary file must already exist.
    bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    char* error = nullptr;
    // A table made and dropped writes the file's header, so the file is a database.
    ok = ok && sqlite3_exec(db, "PRAGMA journal_mode=DELETE; CREATE TABLE t(x); DROP TABLE t;", nullptr, nullptr,
                            &error) == SQLITE_OK;
    // The exec message is preferred, then the connection's own error; with no handle at all a
    // fixed text is used.
    if (!ok) detail = error ? error : db ? sqlite3_errmsg(db) : "cannot open";
    // sqlite3_free and sqlite3_close both accept null, so these run whether or not the open or the
    // exec succeeded.
    sqlite3_free(error);
    sqlite3_close(db);
    return ok;
}

} // namespace

std::string ResetFiles::clearUserDictionary(const fs::path& perUserFolder) {
    constexpr const char* kNotDone = "未能清空用户词库";
    std::error_code ec;
    // Errors are ignored here; a folder that still cannot be written shows up as the temporary
    // file not being created.
    fs::create_directories(perUserFolder, ec);
    const fs::path target = perUserFolder / "user.db";
    TemporaryDatabase empty(target);
    if (!empty.created())
        return failure(std::string(kNotDone) + "：无法在用户词库旁写入文件，用户词库未改变。",
                       "cannot create a file beside " + target.string());
    std::string detail;
    if (!makeEmptyDatabase(empty.path(), detail))
        return failure(std::string(kNotDone) + "：无法写入新的用户词库，用户词库未改变。",
                       "cannot make an empty user dictionary: " + detail);
    // The new file is made readable and writable by its owner only; a failure here is ignored.
    fs::permissions(empty.path(), fs::perms::owner_read | fs::perms::owner_write, ec);
    bool replaced = false;
    {
        // The bracket lives only across the rename, so its commands before and after surround just
        // putInPlace.
        CommandBracket bracket(CommandBracket::Kind::UserDictionary);
        replaced = empty.putInPlace();
    }
    if (!replaced) return std::string(kNotDone) + "：无法替换用户词库，用户词库未改变。";
    plat::log("Kelvane: the user dictionary was emptied");
    return {};
}

std::string ResetFiles::restoreCustomPhrases(const fs::path& perUserFolder, const fs::path& bundled) {
    constexpr const char* kNotDone = "未能恢复内置自定义短语";
    std::error_code ec;
    // An empty path is what the one-argument overload passes when the resource was not found.
    if (bundled.empty() || !fs::is_regular_file(bundled, ec))
        return failure(std::string(kNotDone) + "：找不到输入法自带的短语文件 custom.db，自定义短语未改变。",
                       "the input method's custom.db is not at " + bundled.string());
    fs::create_directories(perUserFolder, ec);
    const fs::path target = perUserFolder / "custom.db";
    TemporaryDatabase copy(target);
    if (!copy.created())
        return failure(std::string(kNotDone) + "：无法在自定义短语旁写入文件，自定义短语未改变。",
                       "cannot create a file beside " + target.string());
    if (const auto error = copyDatabase(bundled, copy.path()))
        return failure(std::string(kNotDone) + "：输入法自带的短语文件无法读取，自定义短语未改变。",
                       "cannot copy " + bundled.string() + ": " + error->detail);
    bool replaced = false;
    {
        CommandBracket bracket(CommandBracket::Kind::Full);
        replaced = copy.putInPlace();
    }
    if (!replaced) return std::string(kNotDone) + "：无法替换自定义短语，自定义短语未改变。";
    plat::log("Kelvane: the custom phrases are the built-in ones again");
    return {};
}

std::string ResetFiles::restoreCustomPhrases(const fs::path& perUserFolder) {
    const auto bundled = plat::Paths::resourcePath(plat::Bundle::TaviroMac2, "custom.db");
    return restoreCustomPhrases(perUserFolder, bundled.value_or(fs::path()));
}

std::string ResetFiles::restoreBootButtons(ConfigManager& config, const fs::path& userFolder) {
    constexpr const char* kNotDone = "未能恢复默认引导符号";
    const BootButtonTable table = defaultBootButtons();
    // An empty built-in table counts as missing, and nothing is written.
    if (table.empty()) return std::string(kNotDone) + "：找不到内置的引导符号表，引导符号未改变。";
    const std::string name(kDefaultBootButtonsName);
    std::string error;
    if (!writeBootButtonTable(userFolder, fs::path("BootButtons") / name, table, &error))
        return failure(std::string(kNotDone) + "：无法写入“" + name + "”（" + error + "），引导符号未改变。",
                       "cannot write the default guide-button table: " + error);
    // The settings name the table only after it has been written, so they never point at a file
    // that failed.
    config.bootButtonName = name;
    config.save();
    plat::log("Kelvane: the guide buttons are the built-in ones again");
    return {};
}

} // namespace kelvane
