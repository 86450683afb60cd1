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
};

template <typename Finish>
void build(const Choice& choice, std::shared_ptr<ProgressSink> sink, Finish finish) {
    plat::WorkerPool::shared().submit([choice, sink = std::move(sink), finish] {
        // Leftovers of a rebuild that was killed.
        DatabaseFile::removeStaleTemporaries(choice.dbPath);
        auto work = std::make_shared<TemporaryDatabase>(choice.dbPath);
        if (!work->created()) {
            plat::log("Kelvane: no temporary file beside " + choice.dbPath.string());
            onMain([finish, sink] {
                if (sink) sink->setStringValue(importText::kDatabaseFailed);
                finish(nullptr, false, std::string());
            });
            return;
        }
        const fs::path staged = work->path();
        // What the table is built from, for the record of its source.
        const auto text = plat::readWholeFile(*choice.textPath);
        std::string print = text ? fileFingerprint(*text) : std::string();
        // The completion takes the worker's hold: the worker keeps none once the result
        // is on its way.
        CodeTableImporter::buildDatabase(choice.templatePath, *choice.textPath, staged, choice.assist, sink,
                                         [finish, work = std::move(work), print = std::move(print)](bool ok) mutable {
                                             finish(std::move(work), ok, print);
                                         });
    });
}

void choose(ConfigManager& config, const Choice& choice, const std::string& title,
            std::shared_ptr<ProgressSink> sink, CodeTableChooser::Done done) {
    // Back on the main queue once the import has ended, whichever way. The table is built
    // beside the live database while the input method goes on using it; only putting it
    // in place, and saving what it is, happens inside the bracket.
    // `built` is the temporary's only holder: whatever is left of it is gone before the
    // result is reported.
    auto finish = [&config, choice, title, done](std::shared_ptr<TemporaryDatabase> built, bool ok,
                                                 const std::string& source) {
        {
            CommandBracket bracket(CommandBracket::Kind::Full);
            ok = ok && built && built->putInPlace();
            built.reset();
            if (ok) TableSources::recordBuilt(choice.dbPath, source);
            // A failure changes no setting: the live database is intact, and a version of
            // -1 would make the input method drop it.
            if (ok) {
                config.*choice.nameField = title;
                config.save();
                config.*choice.versionField = 1;
                config.save();
            }
        }
        // The next choice starts from the main queue, after this one is told.
        startNext(choice.dbPath);
        if (!choice.assist)
            plat::NotificationCenter::defaultCenter().post(CodeTableChooser::kMainCodeTableChosen, title,
                                                           plat::PlistValue(ok));
        if (done) done(ok);
    };

    if (!choice.textPath) {
        plat::log("Kelvane: refusing the table name \"" + title + "\"");
        startOrQueue(choice.dbPath, [finish, sink] {
            onMain([finish, sink] {
                if (sink) sink->setStringValue(importText::kBadFileName);
                finish(nullptr, false, std::string());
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

} // namespace

void CodeTableChooser::selectMainCodeTable(ConfigManager& config, const TableLocations& where,
                                           const std::string& title, std::shared_ptr<ProgressSink> sink, Done done) {
    choose(config, choiceOf(where, false, textTable(where.userFolder, title)), title, std::move(sink),
           std::move(done));
}

void CodeTableChooser::selectAssistTable(ConfigManager& config, const TableLocations& where,
                                         const std::string& title, std::shared_ptr<ProgressSink> sink, Done done) {
    choose(config, choiceOf(where, true, textTable(where.userFolder / "AssistCodes", title)), title, std::move(sink),
           std::move(done));
}

void CodeTableChooser::rebuildFrom(ConfigManager& config, const TableLocations& where, const std::string& title,
                                   bool assist, const fs::path& text, Done done) {
    choose(config, choiceOf(where, assist, text), title, nullptr, std::move(done));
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
