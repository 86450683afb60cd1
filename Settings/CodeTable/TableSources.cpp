#include "Settings/CodeTable/TableSources.h"

#include "Platform/Foundation/DictionaryFile.h"
#include "Platform/Foundation/FileLock.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Log.h"
#include "Settings/BuiltinFiles.h"
#include "Settings/CodeTable/CodeTableChooser.h"
#include "Settings/ConfigManager.h"
#include "Settings/FileFingerprint.h"
#include "Settings/MainThread.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace kelvane {

namespace fs = std::filesystem;

namespace {

// Which file stands at `path` now: "<device>:<inode>", empty when no regular file.
std::string identityOf(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

std::optional<std::string> printOf(const fs::path& path) {
    const auto bytes = plat::readWholeFile(path);
    if (!bytes) return std::nullopt;
    return fileFingerprint(*bytes);
}

fs::path recordPath(const fs::path& db) { return db.parent_path() / TableSources::kRecordName; }

// A table in use that a built-in file of this name may have been built from.
struct InUse {
    bool assist;
    std::string title;
    fs::path text;    // in the user folder
    fs::path shipped; // in the resources
    fs::path db;
};

std::vector<InUse> tablesInUse(const ConfigManager& config, const TableLocations& where) {
    std::vector<InUse> tables;
    const auto add = [&](bool assist, const std::string& title, std::int64_t version, const fs::path& folder,
                         const char* db) {
        const std::string name = title + ".txt";
        const auto builtin = [&name](const auto& list) { return std::find(list.begin(), list.end(), name) != list.end(); };
        if (version != 1 || !BuiltinFiles::isSafeTitle(name) ||
            !(assist ? builtin(BuiltinFiles::fplist) : builtin(BuiltinFiles::ctlist)))
            return;
        tables.push_back({assist, title, folder / name, where.resourceFolder / name, where.perUserFolder / db});
    };
    add(false, config.codeTableName, config.codeTableVersion, where.userFolder, "mainCodeTable.database");
    add(true, config.assistPlanName, config.assistCodePlan, where.userFolder / "AssistCodes", "assist.database");
    return tables;
}

std::string rebuiltSentence(const InUse& table) {
    const std::string kind = table.assist ? "辅码表" : "码表";
    return "本版随程序提供的" + kind + "“" + table.title + "”有更新，正在使用的" + kind + "已按新版重新生成。";
}

// The rebuilds of one start, one after another, then the built-in files brought up.
struct Refresh {
    ConfigManager& config;
    TableLocations where;
    std::vector<InUse> stale;
    bool install = false;
    std::shared_ptr<plat::FileLock> lock;
    TableSources::Done done;
    std::vector<std::string> told;
    std::size_t next = 0;
};

void step(const std::shared_ptr<Refresh>& run) {
    if (run->next == run->stale.size()) {
        // After the tables: a killed run leaves the old files, and the next start sees them.
        if (run->install) BuiltinFiles::install(BuiltinFiles::Page::Mix, run->where.resourceFolder, run->where.userFolder);
        run->lock.reset();
        if (run->done) run->done(std::move(run->told));
        return;
    }
    const InUse table = run->stale[run->next++];
    plat::log("Kelvane: building " + table.db.filename().string() + " again from this version's " +
              table.shipped.filename().string());
    CodeTableChooser::rebuildFrom(run->config, run->where, table.title, table.assist, table.shipped,
                                  [run, table](bool ok) {
                                      if (ok) run->told.push_back(rebuiltSentence(table));
                                      else plat::log("Kelvane: " + table.db.string() + " could not be built again");
                                      step(run);
                                  });
}

} // namespace

void TableSources::recordBuilt(const fs::path& db, const std::string& print) {
    const std::string identity = identityOf(db);
    if (identity.empty() || print.empty()) return;
    plat::DictionaryChanges changes;
    changes.changed[db.filename().string()] = plat::PlistValue(print + " " + identity);
    const auto outcome = plat::mergeIntoDictionaryFile(recordPath(db), plat::configLockPath(db.parent_path()), changes,
                                                       std::chrono::seconds(1));
    if (!outcome.ok()) plat::log("Kelvane: cannot record what " + db.string() + " was built from: " + outcome.error);
}

std::optional<std::string> TableSources::builtFrom(const fs::path& db) {
    const auto read = plat::readDictionaryFile(recordPath(db));
    if (!read.ok()) return std::nullopt;
    const auto it = read.dictionary.find(db.filename().string());
    const std::string* value = it == read.dictionary.end() ? nullptr : it->second.stringPtr();
    const auto space = value ? value->find(' ') : std::string::npos;
    if (space == std::string::npos || value->substr(space + 1) != identityOf(db)) return std::nullopt;
    return value->substr(0, space);
}

bool TableSources::refreshAtStart(ConfigManager& config, const TableLocations& where, Done done) {
    auto lock = plat::FileLock::acquire(where.perUserFolder / kLockName, std::chrono::milliseconds(0));
    if (!lock) return false;
    auto run = std::make_shared<Refresh>(Refresh{config, where, {}, false,
                                                 std::make_shared<plat::FileLock>(std::move(*lock)), std::move(done)});
    for (const auto& table : tablesInUse(config, where)) {
        const auto shipped = printOf(table.shipped);
        const auto present = printOf(table.text);
        if (!shipped || !present || identityOf(table.db).empty()) continue;
        auto earlier = BuiltinFiles::shippedPrints(where.resourceFolder, where.userFolder,
                                                   table.assist ? "AssistCodes" : "", table.text.filename().string());
        earlier.erase(*shipped);
        // A file the user changed, and the table built from it, stay.
        if (*present != *shipped && !earlier.contains(*present)) continue;
        auto source = builtFrom(table.db);
        // Built by a version that kept no record: from the shipped copy that is there.
        if (!source) {
            recordBuilt(table.db, *present);
            source = present;
        }
        if (*present != *shipped) run->install = true;
        if (earlier.contains(*source)) run->stale.push_back(table);
    }
    onMain([run] { step(run); });
    return true;
}

} // namespace kelvane
