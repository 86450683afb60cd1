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
#include "SharedLib/sqlkit/SQLOwnFile.h"
#include "Settings/ImportReporter.h"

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

// Why a table in use is built again; each is told in its own words.
enum class Why { stale, sourceUnknown, missing };

struct Rebuild {
    InUse table;
    Why why;
    fs::path from; // the text it is built from
};

std::string kindWord(const InUse& table) { return table.kind.assist ? "辅码表" : "码表"; }

std::string builtSentence(const Rebuild& r) {
    const std::string kind = kindWord(r.table), title = "“" + r.table.title + "”";
    switch (r.why) {
    case Why::stale:
        return "本版随程序提供的" + kind + title + "有更新，塔维输入法已按新版重新生成了这个" + kind + "。";
    case Why::sourceUnknown:
        return "没有记录说明正在使用的" + kind + title + "由哪份文本生成，塔维输入法已按用户文件夹中的 " +
               r.from.filename().string() + " 重新生成了它。";
    case Why::missing:
        return kind + title + "的数据库文件 " + r.table.db.filename().string() + " 不在了，塔维输入法已按 " +
               r.from.filename().string() + " 重新生成了它。";
    }
    return {};
}

std::string keptSentence(const InUse& table) {
    const std::string kind = kindWord(table);
    return "没有记录说明正在使用的" + kind + "“" + table.title + "”由哪份文本生成，用户文件夹中也没有可读的 " +
           table.text.filename().string() + "，塔维输入法保留了这个" + kind + "。要按文本重新生成，请在塔维输入法设置中重新选择它。";
}

std::string failedSentence(const InUse& table, const std::string& why) {
    return kindWord(table) + "“" + table.title + "”未能重新生成：" + why + " 塔维输入法下次启动时会再试。";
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

// Under the settings lock: the record as it is now, changed by `change`.
bool updateRecord(const fs::path& perUserFolder, const std::function<void(tables::Record&)>& change) {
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
    change(record);
    plat::PlistValue::Dictionary root;
    for (const auto& [key, value] : record) root[key] = plat::PlistValue(value);
    if (!plat::writeNewFileAtomically(path, plat::plistToXml(plat::PlistValue(root)), &error)) {
        plat::log("Kelvane: cannot write " + path.string() + ": " + error);
        return false;
    }
    return true;
}

// `record` with `changes` (none: removed).
void applyChanges(tables::Record& record, const std::map<std::string, std::optional<std::string>>& changes) {
    for (const auto& [key, value] : changes) {
        if (value) record[key] = *value;
        else record.erase(key);
    }
}

// Adds `sentences` under keys "<prefix><n>" not yet taken.
void addSentences(tables::Record& record, std::string_view prefix, const std::vector<std::string>& sentences) {
    std::size_t n = 0;
    for (const auto& sentence : sentences) {
        std::string key;
        do key = std::string(prefix) + std::to_string(++n);
        while (record.contains(key));
        record[key] = sentence;
    }
}

// The rebuilds of one start, one after another, then the built-in files brought up.
struct Refresh {
    ConfigManager& config;
    TableLocations where;
    std::vector<Rebuild> rebuilds;
    bool install = false;
    std::shared_ptr<plat::FileLock> lock;
    TableSources::Done done;
    bool takeUntold = true;
    // Sentences the record could not keep.
    std::vector<std::string> told;
    std::size_t next = 0;
};

constexpr std::string_view kUntoldPrefix = "Untold ";

// Keeps `sentences` in the record to be told; what the record cannot keep is told by
// this run.
void keepToTell(Refresh& run, const std::vector<std::string>& sentences,
                const std::function<void(tables::Record&)>& with = {}) {
    if (updateRecord(run.where.perUserFolder, [&](tables::Record& record) {
            if (with) with(record);
            addSentences(record, tables::kToTellPrefix, sentences);
        }))
        return;
    run.told.insert(run.told.end(), sentences.begin(), sentences.end());
}

// The end of a run: what the record keeps to be told (with a window, also what a run
// without one could not tell) goes to `done`, and leaves the record after it.
void tell(Refresh& run) {
    std::vector<std::string> told = std::move(run.told);
    std::set<std::string> keys;
    for (const auto& [key, sentence] : tables::readRecord(run.where.perUserFolder))
        if (key.starts_with(tables::kToTellPrefix) || (run.takeUntold && key.starts_with(kUntoldPrefix))) {
            keys.insert(key);
            told.push_back(sentence);
        }
    if (run.done) run.done(std::move(told));
    if (!keys.empty())
        updateRecord(run.where.perUserFolder, [&](tables::Record& record) {
            for (const auto& key : keys) record.erase(key);
        });
}

void step(const std::shared_ptr<Refresh>& run) {
    if (run->next == run->rebuilds.size()) {
        // Only after the tables are built: the text of a table not yet built stays
        // as it was built from.
        if (run->install) BuiltinFiles::install(BuiltinFiles::Page::Mix, run->where.resourceFolder, run->where.userFolder);
        tell(*run);
        run->lock.reset();
        return;
    }
    const Rebuild rebuild = run->rebuilds[run->next++];
    const InUse& table = rebuild.table;
    plat::log("Kelvane: building " + table.db.filename().string() + " again from " + rebuild.from.string());
    CodeTableChooser::rebuildFrom(
        run->config, run->where, table.title, table.kind.assist, rebuild.from, builtSentence(rebuild),
        [run, table](CodeTableChooser::Rebuilt outcome, const std::string& why) {
            if (outcome == CodeTableChooser::Rebuilt::notChosen) {
                plat::log("Kelvane: " + table.db.string() + " was not built again: another table was chosen meanwhile");
            } else if (outcome == CodeTableChooser::Rebuilt::failed) {
                const std::string cause = why.empty() ? std::string(importText::kDatabaseFailed) : why;
                plat::log("Kelvane: " + table.db.string() + " could not be built again (" + cause +
                          "); the next start tries again");
                run->install = false;
                // Told once for each cause: a start that fails as the last one did says nothing.
                const std::string key = std::string(tables::kFailedPrefix) + table.db.filename().string();
                if (tables::readRecord(run->where.perUserFolder)[key] != cause)
                    keepToTell(*run, {failedSentence(table, cause)},
                               [&](tables::Record& record) { record[key] = cause; });
            }
            step(run);
        });
}

} // namespace

void TableSources::recordBuilt(const fs::path& db, const std::string& print, const fs::path& shipped,
                               const std::string& toTell) {
    const std::string identity = tables::databaseIdentity(db);
    if (identity.empty() || print.empty()) return;
    std::map<std::string, std::optional<std::string>> changes{
        {db.filename().string(), print + " " + identity},
        {std::string(tables::kFailedPrefix) + db.filename().string(), std::nullopt}};
    if (const std::string shippedIdentity = shipped.empty() ? std::string() : tables::fileIdentity(shipped);
        !shippedIdentity.empty())
        changes[std::string(tables::kShippedPrefix) + shipped.filename().string()] = print + " " + shippedIdentity;
    updateRecord(db.parent_path(), [&](tables::Record& record) {
        applyChanges(record, changes);
        if (!toTell.empty()) addSentences(record, tables::kToTellPrefix, {toTell});
    });
}

std::optional<std::string> TableSources::builtFrom(const fs::path& db) {
    return tables::builtFrom(tables::readRecord(db.parent_path()), db);
}

void TableSources::keepUntold(const fs::path& perUserFolder, const std::vector<std::string>& sentences) {
    if (sentences.empty()) return;
    if (!updateRecord(perUserFolder,
                      [&](tables::Record& record) { addSentences(record, kUntoldPrefix, sentences); }))
        plat::log("Kelvane: what could not be told is lost");
}

std::vector<std::string> TableSources::takeSetAsideSentences() {
    std::lock_guard guard(untoldMutex());
    return std::exchange(untoldSetAside(), {});
}

bool TableSources::refreshAtStart(ConfigManager& config, const TableLocations& where, Done done, bool takeUntold) {
    auto lock = plat::FileLock::acquire(where.perUserFolder / kLockName, std::chrono::milliseconds(0));
    if (!lock) return false;
    auto run = std::make_shared<Refresh>(Refresh{config, where, {}, false,
                                                 std::make_shared<plat::FileLock>(std::move(*lock)), std::move(done),
                                                 takeUntold, {}, 0});
    const tables::Record record = tables::readRecord(where.perUserFolder);
    const tables::History history = BuiltinFiles::readHistory(where.resourceFolder);
    const tables::Record installed = tables::readStrings(where.userFolder / BuiltinFiles::kRecordName);
    std::map<std::string, std::optional<std::string>> changes;
    std::vector<std::string> toTell;
    for (const auto& table : tablesInUse(config, where)) {
        const std::string name = table.shipped.filename().string();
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
        auto older = earlier;
        older.erase(*shipped);
        // An untouched copy of an earlier version's file is brought up, once its table is.
        const bool olderText = present && older.contains(*present);
        if (olderText) run->install = true;

        // What stands in the database's place and is no file of its own goes aside; a
        // database missing is built again, from the text in use unless that is an
        // earlier version's.
        const auto prepared = sqlkit::SQLOwnFile::prepare(table.db, {});
        if (!prepared.setAside.empty()) toTell.push_back(sqlkit::SQLOwnFile::noticeText(prepared.setAside));
        if (!prepared.refused.empty()) {
            plat::log("Kelvane: not building " + table.db.string() + " again: " + prepared.refused);
            toTell.push_back(kindWord(table) + "“" + table.title + "”的数据库文件 " + table.db.filename().string() +
                             " 的位置上不是它自己的文件，又无法移开，塔维输入法没有重新生成它。");
            continue;
        }
        const std::string dbIdentity = tables::databaseIdentity(table.db);
        if (dbIdentity.empty()) {
            run->rebuilds.push_back({table, Why::missing, present && !olderText ? table.text : table.shipped});
            continue;
        }
        auto source = tables::builtFrom(record, table.db);
        if (!source) {
            // Built from the text beside it, as a version that kept no record built it, when
            // that is an earlier version's file: stale. Otherwise built again once from that
            // text; with none at hand, kept as it is, and said.
            if (!olderText) {
                if (present) {
                    run->rebuilds.push_back({table, Why::sourceUnknown, table.text});
                } else {
                    changes[table.db.filename().string()] = std::string(tables::kKeptAsFound) + " " + dbIdentity;
                    toTell.push_back(keptSentence(table));
                }
                continue;
            }
            source = present;
        }
        // A text gone from the user folder is no edit: the install brings it back.
        std::error_code ec;
        const bool gone = !present && !fs::exists(fs::symlink_status(table.text, ec));
        if (tables::judge(source, shipped, gone ? shipped : present, earlier) == tables::Freshness::stale)
            run->rebuilds.push_back({table, Why::stale, table.shipped});
    }
    if (!changes.empty() || !toTell.empty()) keepToTell(*run, toTell, [&](tables::Record& r) { applyChanges(r, changes); });
    for (auto& sentence : takeSetAsideSentences()) run->told.push_back(std::move(sentence));
    onMain([run] { step(run); });
    return true;
}

} // namespace kelvane
