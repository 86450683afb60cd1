#include "Settings/CodeTable/TableSources.h"

#include "Platform/Foundation/DictionaryFile.h"
#include "Platform/Foundation/Plist.h"
#include "Platform/Foundation/FileLock.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Log.h"
#include "Settings/BuiltinFiles.h"
#include "Settings/CodeTable/CodeTableChooser.h"
#include "Settings/ConfigManager.h"
#include "Settings/FileFingerprint.h"
#include "Settings/MainThread.h"
#include "SharedLib/contract/TableSources.h"

#include <map>
#include <memory>
#include <mutex>

namespace kelvane {

namespace fs = std::filesystem;

namespace tables = contract::tables;

namespace {

std::optional<std::string> printOf(const fs::path& path) {
    const auto bytes = plat::readWholeFile(path);
    if (!bytes) return std::nullopt;
    return fileFingerprint(*bytes);
}

// A table in use built from a built-in file.
struct InUse {
    const tables::TableKind& kind;
    std::string title;
    fs::path text;    // in the user folder
    fs::path shipped; // in the resources
    fs::path db;
};

std::vector<InUse> tablesInUse(const ConfigManager& config, const TableLocations& where) {
    std::vector<InUse> found;
    const auto add = [&](const tables::TableKind& kind, const std::string& title, std::int64_t version) {
        const std::string name = title + ".txt";
        if (version != 1 || !BuiltinFiles::isSafeTitle(name) || !tables::isBuiltinTable(kind, name)) return;
        found.push_back({kind, title, where.userFolder / kind.textFolder / name, where.resourceFolder / name,
                         where.perUserFolder / kind.database});
    };
    add(tables::kMainTable, config.codeTableName, config.codeTableVersion);
    add(tables::kAssistTable, config.assistPlanName, config.assistCodePlan);
    return found;
}

std::string rebuiltSentence(const InUse& table) {
    const std::string kind = table.kind.assist ? "辅码表" : "码表";
    return "本版随程序提供的" + kind + "“" + table.title + "”有更新，正在使用的" + kind + "已按新版重新生成。";
}

// Sentences for the user about the record set aside, until a refresh tells them.
std::vector<std::string>& untoldSetAside() {
    static std::vector<std::string> sentences;
    return sentences;
}
std::mutex& untoldMutex() {
    static std::mutex m;
    return m;
}

// Under the settings lock: the record as it is now, with `changes` (none: removed).
bool updateRecord(const fs::path& perUserFolder, const std::map<std::string, std::optional<std::string>>& changes) {
    const fs::path path = perUserFolder / TableSources::kRecordName;
    std::string error;
    auto lock = plat::FileLock::acquire(plat::configLockPath(perUserFolder), std::chrono::seconds(1), &error);
    if (!lock) {
        plat::log("Kelvane: cannot record what the tables were built from: " + error);
        return false;
    }
    // A link, a folder, a FIFO or a file with other links in its place is set aside.
    if (const auto unfit = plat::unfitOwnFileAt(path)) {
        const fs::path aside = plat::asideName(path, "unusable", std::chrono::system_clock::now());
        std::error_code ec;
        fs::rename(path, aside, ec);
        if (ec) {
            plat::log("Kelvane: " + path.string() + " " + unfit.reason + " and cannot be moved aside: " +
                      ec.message());
            return false;
        }
        plat::log("Kelvane: " + path.string() + " " + unfit.reason + ": moved to " + aside.string());
        std::lock_guard guard(untoldMutex());
        untoldSetAside().push_back(std::string("记录码表来源的文件 ") + path.filename().string() + " " +
                                   unfit.reasonForUser + "，已改名为 " + aside.filename().string() +
                                   "，塔维输入法已重新记录。");
    }
    tables::Record record = tables::readRecord(perUserFolder);
    for (const auto& [key, value] : changes) {
        if (value) record[key] = *value;
        else record.erase(key);
    }
    plat::PlistValue::Dictionary root;
    for (const auto& [key, value] : record) root[key] = plat::PlistValue(value);
    if (!plat::writePrivateFileAtomically(path, plat::plistToXml(plat::PlistValue(root)), &error)) {
        plat::log("Kelvane: cannot write " + path.string() + ": " + error);
        return false;
    }
    return true;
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
        // Only after the tables are built: the text of a table not yet built stays
        // as it was built from.
        if (run->install) BuiltinFiles::install(BuiltinFiles::Page::Mix, run->where.resourceFolder, run->where.userFolder);
        run->lock.reset();
        if (run->done) run->done(std::move(run->told));
        return;
    }
    const InUse table = run->stale[run->next++];
    plat::log("Kelvane: building " + table.db.filename().string() + " again from this version's " +
              table.shipped.filename().string());
    CodeTableChooser::rebuildFrom(run->config, run->where, table.title, table.kind.assist, table.shipped,
                                  [run, table](CodeTableChooser::Rebuilt outcome) {
                                      if (outcome == CodeTableChooser::Rebuilt::built) {
                                          run->told.push_back(rebuiltSentence(table));
                                      } else if (outcome == CodeTableChooser::Rebuilt::notChosen) {
                                          plat::log("Kelvane: " + table.db.string() +
                                                    " was not built again: another table was chosen meanwhile");
                                      } else {
                                          plat::log("Kelvane: " + table.db.string() +
                                                    " could not be built again; the next start tries again");
                                          run->install = false;
                                      }
                                      step(run);
                                  });
}

} // namespace

void TableSources::recordBuilt(const fs::path& db, const std::string& print, const fs::path& shipped) {
    const std::string identity = tables::databaseIdentity(db);
    if (identity.empty() || print.empty()) return;
    std::map<std::string, std::optional<std::string>> changes{{db.filename().string(), print + " " + identity}};
    if (const std::string shippedIdentity = shipped.empty() ? std::string() : tables::fileIdentity(shipped);
        !shippedIdentity.empty())
        changes[std::string(tables::kShippedPrefix) + shipped.filename().string()] = print + " " + shippedIdentity;
    updateRecord(db.parent_path(), changes);
}

std::optional<std::string> TableSources::builtFrom(const fs::path& db) {
    return tables::builtFrom(tables::readRecord(db.parent_path()), db);
}

namespace {
constexpr std::string_view kUntoldPrefix = "Untold ";
}

void TableSources::keepUntold(const fs::path& perUserFolder, const std::vector<std::string>& sentences) {
    if (sentences.empty()) return;
    const tables::Record record = tables::readRecord(perUserFolder);
    std::size_t n = 0;
    std::map<std::string, std::optional<std::string>> changes;
    for (const auto& sentence : sentences) {
        std::string key;
        do key = std::string(kUntoldPrefix) + std::to_string(++n);
        while (record.contains(key));
        changes[key] = sentence;
    }
    if (!updateRecord(perUserFolder, changes)) plat::log("Kelvane: what could not be told is lost");
}

std::vector<std::string> TableSources::takeSetAsideSentences() {
    std::lock_guard guard(untoldMutex());
    return std::exchange(untoldSetAside(), {});
}

bool TableSources::refreshAtStart(ConfigManager& config, const TableLocations& where, Done done, bool takeUntold) {
    auto lock = plat::FileLock::acquire(where.perUserFolder / kLockName, std::chrono::milliseconds(0));
    if (!lock) return false;
    auto run = std::make_shared<Refresh>(Refresh{config, where, {}, false,
                                                 std::make_shared<plat::FileLock>(std::move(*lock)), std::move(done), {}, 0});
    const tables::Record record = tables::readRecord(where.perUserFolder);
    const tables::History history = BuiltinFiles::readHistory(where.resourceFolder);
    const tables::Record installed = tables::readStrings(where.userFolder / BuiltinFiles::kRecordName);
    std::map<std::string, std::optional<std::string>> changes;
    // What a run without a window could not tell, told now.
    for (const auto& [key, sentence] : record)
        if (takeUntold && key.starts_with(kUntoldPrefix)) {
            run->told.push_back(sentence);
            changes[key] = std::nullopt;
        }
    for (const auto& table : tablesInUse(config, where)) {
        const std::string name = table.shipped.filename().string();
        const std::string dbIdentity = tables::databaseIdentity(table.db);
        if (dbIdentity.empty()) continue;
        // The fingerprints of this version's file and of the text, kept for both programs
        // while the files stay.
        const auto fingerprint = [&](const fs::path& file, const std::string& key, std::optional<std::string> kept) {
            if (kept) return kept;
            const std::string identity = tables::fileIdentity(file);
            auto print = printOf(file);
            if (print && !identity.empty()) changes[key] = *print + " " + identity;
            return print;
        };
        const auto shipped = fingerprint(table.shipped, std::string(tables::kShippedPrefix) + name,
                                         tables::shippedPrint(record, where.resourceFolder, name));
        if (!shipped) continue;
        const fs::path relative = fs::path(table.kind.textFolder) / name;
        const auto present = fingerprint(table.text, tables::textKey(relative),
                                         tables::textPrint(record, where.userFolder, relative));
        auto earlier = tables::earlierPrints(history, installed, table.kind.textFolder, name);
        auto source = tables::builtFrom(record, table.db);
        // Built by a version that kept no record: from the text beside it.
        if (!source) {
            if (!present) continue;
            source = present;
            changes[table.db.filename().string()] = *present + " " + dbIdentity;
        }
        // A text gone from the user folder is no edit: the install brings it back.
        std::error_code ec;
        const bool gone = !present && !fs::exists(fs::symlink_status(table.text, ec));
        if (tables::judge(source, shipped, gone ? shipped : present, earlier) == tables::Freshness::stale)
            run->stale.push_back(table);
        // An untouched copy of an earlier version's file is brought up, once its table is.
        earlier.erase(*shipped);
        if (present && earlier.contains(*present)) run->install = true;
    }
    if (!changes.empty()) updateRecord(where.perUserFolder, changes);
    for (auto& sentence : takeSetAsideSentences()) run->told.push_back(std::move(sentence));
    onMain([run] { step(run); });
    return true;
}

} // namespace kelvane
