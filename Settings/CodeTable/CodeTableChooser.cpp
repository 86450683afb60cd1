#include "Settings/CodeTable/CodeTableChooser.h"

#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Paths.h"
#include "Settings/CodeTable/CodeTableImporter.h"
#include "Settings/CommandBracket.h"
#include "Settings/ConfigManager.h"
#include "Settings/DatabaseFile.h"
#include "Settings/ImportReporter.h"
#include "Settings/MainThread.h"
#include "Settings/CodeTable/TableSources.h"
#include "Settings/FileFingerprint.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/DictionaryFile.h"
#include "Platform/Foundation/FileLock.h"
#include "SharedLib/contract/TableSources.h"

#include "Platform/Foundation/NotificationCenter.h"

#include <deque>
#include <map>
#include <optional>

namespace kelvane {

namespace fs = std::filesystem;

TableLocations TableLocations::current() {
    return {plat::Paths::perUserFolder(), plat::Paths::userFolder(), plat::Paths::resourceFolder(plat::Bundle::Kelvane)};
}

namespace {

// The choices of one database run one after another, in the order they were made, so
// that an earlier choice never overtakes a later one. Main thread only.
struct ChoiceQueue {
    bool running = false;
    std::deque<std::function<void()>> waiting;
};
std::map<fs::path, ChoiceQueue>& choiceQueues() {
    static std::map<fs::path, ChoiceQueue> queues;
    return queues;
}

void startOrQueue(const fs::path& db, std::function<void()> start) {
    ChoiceQueue& queue = choiceQueues()[db];
    if (queue.running) {
        queue.waiting.push_back(std::move(start));
        return;
    }
    queue.running = true;
    start();
}

void startNext(const fs::path& db) {
    ChoiceQueue& queue = choiceQueues()[db];
    if (queue.waiting.empty()) {
        queue.running = false;
        return;
    }
    auto next = std::move(queue.waiting.front());
    queue.waiting.pop_front();
    onMain(std::move(next));
}

struct Choice {
    fs::path templatePath;
    fs::path dbPath;
    std::optional<fs::path> textPath;  // none for a title that could leave its folder
    bool assist;
    std::string ConfigManager::*nameField;
    int64_t ConfigManager::*versionField;
    // Put in place only while the settings still name the title (a rebuild of the table
    // in use, not a choice).
    bool onlyWhileChosen = false;
    // Recorded with the build, for the user.
    std::string toldWhenBuilt = {};
};

// Keeps the last status line: why a build without a sheet failed.
class LastTextSink : public ProgressSink {
public:
    void setDoubleValue(double) override {}
    void setMaxValue(double) override {}
    void incrementBy(double) override {}
    void setStringValue(const std::string& text) override { text_ = text; }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// Whether the settings in force name `title` as the table of `choice`, built.
bool stillChosen(const ConfigManager& config, const Choice& choice, const std::string& title) {
    const auto disk = plat::readSettingsDictionary(config.configPath);
    std::optional<plat::PlistValue::Dictionary> onDisk;
    if (disk.ok()) onDisk = disk.dictionary;
    const auto inForce = config.withUnwrittenChanges(config.configPath.filename().string(), onDisk);
    const plat::PlistValue::Dictionary* dict = inForce ? &*inForce : onDisk ? &*onDisk : nullptr;
    if (!dict) return config.*choice.nameField == title && config.*choice.versionField == 1;
    const auto& kind = choice.assist ? contract::tables::kAssistTable : contract::tables::kMainTable;
    const auto named = [dict, &title](const char* nameKey, const char* versionKey) {
        const auto name = dict->find(nameKey);
        const auto version = dict->find(versionKey);
        const std::string* text = name == dict->end() ? nullptr : name->second.stringPtr();
        const auto number = version == dict->end() ? std::nullopt : version->second.getInteger();
        return text && *text == title && number == 1;
    };
    return named(kind.nameKey, kind.versionKey);
}

template <typename Finish>
void build(const Choice& choice, std::shared_ptr<ProgressSink> sink, Finish finish) {
    plat::WorkerPool::shared().submit([choice, sink = std::move(sink), finish] {
        // After any build of this database that another program started earlier.
        std::string error;
        auto held = plat::FileLock::acquire(contract::tables::buildLockPath(choice.dbPath), CodeTableChooser::kBuildLockWait, &error);
        if (!held) {
            plat::log("Kelvane: cannot build " + choice.dbPath.string() + ": " + error);
            onMain([finish, sink] {
                if (sink) sink->setStringValue(importText::kDatabaseFailed);
                finish(nullptr, nullptr, false, std::string());
            });
            return;
        }
        auto lock = std::make_shared<plat::FileLock>(std::move(*held));
        // Leftovers of a rebuild that was killed.
        DatabaseFile::removeStaleTemporaries(choice.dbPath);
        auto work = std::make_shared<TemporaryDatabase>(choice.dbPath);
        if (!work->created()) {
            plat::log("Kelvane: no temporary file beside " + choice.dbPath.string());
            onMain([finish, sink, lock] {
                if (sink) sink->setStringValue(importText::kDatabaseFailed);
                finish(nullptr, lock, false, std::string());
            });
            return;
        }
        const fs::path staged = work->path();
        // What the table is built from, for the record of its source.
        const auto text = plat::readWholeFile(*choice.textPath);
        std::string print = text ? fileFingerprint(*text) : std::string();
        // A text that is the built-in file of its name: its fingerprint is kept for both
        // programs' check at start.
        const fs::path resource = choice.templatePath.parent_path() / choice.textPath->filename();
        std::error_code ec;
        if (text && contract::tables::isBuiltinTable(choice.assist ? contract::tables::kAssistTable
                                                                   : contract::tables::kMainTable,
                                                     choice.textPath->filename().string()) &&
            fs::file_size(resource, ec) == text->size() && !ec) {
            const auto bytes = plat::readWholeFile(resource);
            if (bytes && *bytes == *text) print += "\n" + resource.string();
        }
        // The completion takes the worker's hold: the worker keeps none once the result
        // is on its way.
        CodeTableImporter::buildDatabase(choice.templatePath, *choice.textPath, staged, choice.assist, sink,
                                         [finish, work = std::move(work), lock = std::move(lock),
                                          print = std::move(print)](bool ok) mutable {
                                             finish(std::move(work), std::move(lock), ok, print);
                                         });
    });
}

using Outcome = std::function<void(CodeTableChooser::Rebuilt)>;

void choose(ConfigManager& config, const Choice& choice, const std::string& title,
            std::shared_ptr<ProgressSink> sink, Outcome done) {
    // Back on the main queue once the import has ended, whichever way. The table is built
    // beside the live database while the input method goes on using it; only putting it
    // in place, and saving what it is, happens inside the bracket.
    // `built` is the temporary's only holder: whatever is left of it is gone before the
    // result is reported.
    auto finish = [&config, choice, title, done, sink](std::shared_ptr<TemporaryDatabase> built,
                                                 std::shared_ptr<plat::FileLock> lock, bool ok,
                                                 const std::string& source) {
        // While this build holds the lock no other build saves its choice. A rebuild whose
        // table is no longer in use (another picked, a pinyin mode) leaves it to the next
        // start, which finds it stale still.
        const bool notChosen = ok && built && choice.onlyWhileChosen && !stillChosen(config, choice, title);
        if (notChosen) {
            ok = false;
            built.reset();
        }
        if (!notChosen) {
            CommandBracket bracket(CommandBracket::Kind::Full);
            const bool placed = ok && built && built->putInPlace();
            if (ok && !placed && sink) sink->setStringValue(importText::kDatabaseFailed);
            ok = placed;
            built.reset();
            if (ok) {
                const auto newline = source.find('\n');
                TableSources::recordBuilt(choice.dbPath, source.substr(0, newline),
                                          newline == std::string::npos ? fs::path() : fs::path(source.substr(newline + 1)),
                                          choice.toldWhenBuilt);
            }
            // A failure changes no setting: the live database is intact, and a version of
            // -1 would make the input method drop it.
            if (ok) {
                config.*choice.nameField = title;
                config.save();
                config.*choice.versionField = 1;
                config.save();
            }
        }
        lock.reset();
        // The next choice starts from the main queue, after this one is told.
        startNext(choice.dbPath);
        if (!choice.assist)
            plat::NotificationCenter::defaultCenter().post(CodeTableChooser::kMainCodeTableChosen, title,
                                                           plat::PlistValue(ok));
        if (done) done(ok ? CodeTableChooser::Rebuilt::built
                          : notChosen ? CodeTableChooser::Rebuilt::notChosen : CodeTableChooser::Rebuilt::failed);
    };

    if (!choice.textPath) {
        plat::log("Kelvane: refusing the table name \"" + title + "\"");
        startOrQueue(choice.dbPath, [finish, sink] {
            onMain([finish, sink] {
                if (sink) sink->setStringValue(importText::kBadFileName);
                finish(nullptr, nullptr, false, std::string());
            });
        });
        return;
    }
    startOrQueue(choice.dbPath, [choice, sink = std::move(sink), finish]() mutable {
        std::error_code ec;
        fs::create_directories(choice.dbPath.parent_path(), ec);
        build(choice, std::move(sink), finish);
    });
}

std::optional<fs::path> textTable(const fs::path& folder, const std::string& title) {
    const std::string name = title + ".txt";
    if (title.empty() || !plat::Paths::isSafeRelativeName(name)) return std::nullopt;
    return folder / name;
}

} // namespace

namespace {

Choice choiceOf(const TableLocations& where, bool assist, std::optional<fs::path> text) {
    if (assist)
        return {where.resourceFolder / "assist.database", where.perUserFolder / "assist.database", std::move(text),
                true, &ConfigManager::assistPlanName, &ConfigManager::assistCodePlan};
    return {where.resourceFolder / "codetable.database", where.perUserFolder / "mainCodeTable.database",
            std::move(text), false, &ConfigManager::codeTableName, &ConfigManager::codeTableVersion};
}

Outcome boolDone(CodeTableChooser::Done done) {
    if (!done) return {};
    return [done = std::move(done)](CodeTableChooser::Rebuilt r) { done(r == CodeTableChooser::Rebuilt::built); };
}

} // namespace

void CodeTableChooser::selectMainCodeTable(ConfigManager& config, const TableLocations& where,
                                           const std::string& title, std::shared_ptr<ProgressSink> sink, Done done) {
    choose(config, choiceOf(where, false, textTable(where.userFolder, title)), title, std::move(sink),
           boolDone(std::move(done)));
}

void CodeTableChooser::selectAssistTable(ConfigManager& config, const TableLocations& where,
                                         const std::string& title, std::shared_ptr<ProgressSink> sink, Done done) {
    choose(config, choiceOf(where, true, textTable(where.userFolder / "AssistCodes", title)), title, std::move(sink),
           boolDone(std::move(done)));
}

void CodeTableChooser::rebuildFrom(ConfigManager& config, const TableLocations& where, const std::string& title,
                                   bool assist, const fs::path& text, const std::string& toldWhenBuilt,
                                   RebuildDone done) {
    Choice choice = choiceOf(where, assist, text);
    choice.onlyWhileChosen = true;
    choice.toldWhenBuilt = toldWhenBuilt;
    auto sink = std::make_shared<LastTextSink>();
    choose(config, choice, title, sink, [sink, done = std::move(done)](Rebuilt outcome) {
        if (done) done(outcome, outcome == Rebuilt::failed ? sink->text() : std::string());
    });
}

bool CodeTableChooser::choosingMainCodeTable(const TableLocations& where) {
    const auto it = choiceQueues().find(where.perUserFolder / "mainCodeTable.database");
    return it != choiceQueues().end() && it->second.running;
}

void CodeTableChooser::removeStaleRebuilds(const TableLocations& where) {
    for (const char* name : {"mainCodeTable.database", "assist.database"})
        DatabaseFile::removeStaleTemporaries(where.perUserFolder / name);
}

void CodeTableChooser::selectMainCodeTable(const std::string& title, std::shared_ptr<ProgressSink> sink, Done done) {
    selectMainCodeTable(ConfigManager::shared(), TableLocations::current(), title, std::move(sink), std::move(done));
}

void CodeTableChooser::selectAssistTable(const std::string& title, std::shared_ptr<ProgressSink> sink, Done done) {
    selectAssistTable(ConfigManager::shared(), TableLocations::current(), title, std::move(sink), std::move(done));
}

} // namespace kelvane
