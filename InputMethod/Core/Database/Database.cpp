#include "InputMethod/Core/Database/Database.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>

#include <sqlite3.h>
#include <sys/stat.h>

#include "InputMethod/Core/Database/StoreSql.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Paths.h"
#include "SharedLib/sqlkit/SQLDatabase.h"
#include "SharedLib/sqlkit/SQLDatabaseQueue.h"
#include "SharedLib/sqlkit/SQLOwnFile.h"
#include "SharedLib/sqlkit/SQLResultSet.h"

#include "InputMethod/Core/ConfigManager.h"
#include "InputMethod/Core/Double2Pinyin.h"
#include "InputMethod/Core/PhraseTemplate.h"

namespace fs = std::filesystem;
using sqlkit::SQLDatabase;
using sqlkit::SQLDatabaseQueue;

namespace taviro {

namespace {

const char* const kLockingNormal = "PRAGMA locking_mode =  NORMAL";
const char* const kWalMode = "PRAGMA journal_mode = WAL";
const char* const kCompanions[] = {"-journal", "-wal", "-shm"};

// Device and inode of a file: what changes when another file is renamed over
// the path.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

enum class PathKind { absent, regular, other };

// What is at the path; with `own` (a file of the programs' own) a link is not
// followed and counts as another kind, as does a file with other hard links.
PathKind pathKind(const std::string& path, FileIdentity* identity = nullptr, bool own = false) {
    struct stat st{};
    if ((own ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st)) != 0) return PathKind::absent;
    if (!S_ISREG(st.st_mode)) return PathKind::other;
    if (own && st.st_nlink > 1) return PathKind::other;
    if (identity) *identity = FileIdentity{st.st_dev, st.st_ino};
    return PathKind::regular;
}

// The path (or one of its journals) that is neither absent nor a regular
// file: SQLite would block for ever opening a FIFO there.
std::optional<std::string> irregularPath(const std::string& path, bool own = false) {
    if (pathKind(path, nullptr, own) == PathKind::other) return path;
    for (const char* suffix : kCompanions)
        if (pathKind(path + suffix, nullptr, own) == PathKind::other) return path + suffix;
    return std::nullopt;
}

void runScript(const std::shared_ptr<SQLDatabaseQueue>& q, const std::string& sql) {
    if (!q) return;
    q->inDatabase([&](SQLDatabase* db) {
        if (db) db->executeStatements(sql);
    });
}

// Keeps the connection's prepared statements for reuse. Only for connections
// whose queries are fixed SQL text with bound values: one that writes values
// into its SQL would grow the cache without bound.
void cacheStatements(const std::shared_ptr<SQLDatabaseQueue>& q) {
    if (!q) return;
    q->inDatabase([](SQLDatabase* db) {
        if (db) db->setShouldCacheStatements(true);
    });
}

// Files other programs use too: a statement waits only a moment for their
// lock instead of the connection's default seconds.
void waitBrieflyForLocks(const std::shared_ptr<SQLDatabaseQueue>& q) {
    if (!q) return;
    q->inDatabase([](SQLDatabase* db) {
        if (db && db->sqliteHandle())
            sqlite3_busy_timeout(db->sqliteHandle(), static_cast<int>(Database::kUserLockWait.count()));
    });
}

// The script without its locking-mode statements: files another program
// uses too keep the normal mode, taking a lock only while a statement runs.
// (Set to exclusive before the first read, a connection would also keep a
// file in WAL mode locked for good.)
std::string withoutLockingMode(const std::string& script) {
    std::string out;
    std::size_t start = 0;
    while (start < script.size()) {
        std::size_t end = script.find(';', start);
        end = end == std::string::npos ? script.size() : end + 1;
        std::string statement = script.substr(start, end - start);
        start = end;
        const auto first = statement.find_first_not_of(" \t\n");
        if (first != std::string::npos && statement.compare(first, 20, "PRAGMA locking_mode ") == 0) continue;
        out += statement;
    }
    return out;
}

// A writer that died in the middle of a write (a start ended by a kill, a
// crash) leaves a "hot" rollback journal beside the file. Only a connection
// that may write can roll it back: a read-only one fails at every read
// ("attempt to write a readonly database"), and a switch to WAL mode cut short
// leaves the file's header saying WAL until then. A writable connection of a
// moment rolls it back. Why the file still cannot be read, or empty.
std::string rollBackHotJournal(const std::string& path) {
    if (pathKind(path + "-journal", nullptr, true) != PathKind::regular || irregularPath(path, true)) return {};
    sqlite3* db = nullptr;
    std::string why;
    int rc = sqlite3_open_v2(sqlkit::SQLOwnFile::openName(path).c_str(), &db,
                             SQLITE_OPEN_READWRITE | sqlkit::SQLOwnFile::kOpenNoFollow, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, static_cast<int>(Database::kUserLockWait.count()));
        rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    }
    // Another program's lock: its journal is no leftover, and it finishes its own write.
    if (rc != SQLITE_OK && !storesql::isLockedCode(rc)) why = db ? sqlite3_errmsg(db) : "it cannot be opened";
    sqlite3_close(db);
    return why;
}

// Puts a database file shared with the preferences application in WAL mode,
// so that its readers never wait for its writer. Needs a moment without
// another program's lock; when it cannot have one, the file keeps its mode
// until the next opening. Files already in WAL mode are left untouched.
void useWalMode(const std::string& path) {
    if (irregularPath(path, true)) return;
    {
        std::ifstream in(path, std::ios::binary);
        char header[20] = {};
        if (!in.read(header, sizeof header)) return;  // empty, short or unreadable: leave it
        if (std::memcmp(header, "SQLite format 3", 16) != 0) return;
        if (header[18] == 2 && header[19] == 2) return;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(sqlkit::SQLOwnFile::openName(path).c_str(), &db,
                        SQLITE_OPEN_READWRITE | sqlkit::SQLOwnFile::kOpenNoFollow, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, static_cast<int>(Database::kUserLockWait.count()));
        sqlite3_exec(db, kWalMode, nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
}

// The file's journal mode in lower case ("wal", "delete", ...); empty when
// it cannot be read.
std::string journalMode(const std::shared_ptr<SQLDatabaseQueue>& q) {
    std::string mode;
    q->inDatabase([&](SQLDatabase* db) {
        if (!db) return;
        auto rs = db->executeQuery("PRAGMA journal_mode", sqlkit::SQLArguments{});
        if (rs && rs->next()) mode = rs->stringForColumnIndex(0).value_or("");
        if (rs) rs->close();
    });
    std::transform(mode.begin(), mode.end(), mode.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return mode;
}

bool fileExists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

} // namespace

// How a slot compares the file at its path with the one it opened.
struct IdentityCheck {
    std::chrono::milliseconds reuse{0};
    std::function<std::chrono::steady_clock::time_point()> clock;
    std::function<void(const std::string&)> counted;
};

// One database file and its queue. The queue is replaced when the file at the
// path is no longer the one that was opened.
struct Database::Slot {
    using Setup = std::function<void(const std::shared_ptr<SQLDatabaseQueue>&)>;

    // A database of the programs' own, in the per-user folder: never opened
    // through a link, nor when it has other hard links; such a file is set
    // aside and the user told.
    struct Own {
        bool own = false;
        // Holds what the user typed: the file and its journals are 0600.
        bool typed = false;
        std::function<std::chrono::system_clock::time_point()> clock;
        std::function<void(const std::vector<sqlkit::SQLSetAside>&)> told;
    };

    std::string path;
    int flags = SQLDatabase::kOpenReadOnly;
    Setup setup;
    Own own;

    // For a file that is set aside when damaged: what puts a fresh one in its
    // place (a writable file is created by opening it).
    std::function<void()> refill;

    std::mutex m;
    std::shared_ptr<SQLDatabaseQueue> queue;
    FileIdentity identity;
    // When the file at the path was last compared with the open one.
    std::chrono::steady_clock::time_point checkedAt;
    bool checked = false;
    bool closed = false;
    bool refusalLogged = false;
    // Found damaged and could not be set aside: not read again until the
    // file at the path changes.
    bool unusable = false;

    bool writable() const { return (flags & SQLDatabase::kOpenReadWrite) != 0; }

    // Opens the file with its setup; nullptr when it must not or cannot be
    // opened. Called with m held (or before the slot is shared).
    std::shared_ptr<SQLDatabaseQueue> openLocked() {
        if (own.own) {
            // What the user typed is its owner's alone: the file is made 0600
            // before SQLite creates it, and its journals take the file's mode.
            // One an earlier version left open to others is closed to them.
            sqlkit::SQLOwnFile::Options options;
            options.makePrivate = own.typed;
            options.create = writable();
            if (own.clock) options.when = own.clock();
            const auto prepared = sqlkit::SQLOwnFile::prepare(path, options);
            if (!prepared.setAside.empty()) {
                // A read-only file gets what would stand in for a missing one.
                if (!writable() && refill) {
                    refill();
                    if (own.typed) plat::makePrivateFile(path, false);
                }
                if (own.told) own.told(prepared.setAside);
            }
            if (!prepared.refused.empty()) {
                if (!refusalLogged) plat::log("Not opening " + path + ": " + prepared.refused);
                refusalLogged = true;
                return nullptr;
            }
        }
        // A read-only file set aside and not replaced: nothing to open.
        if (own.own && !writable() && pathKind(path, nullptr, true) == PathKind::absent) return nullptr;
        if (auto bad = irregularPath(path, own.own)) {
            if (!refusalLogged) plat::log("Not opening " + path + ": " + *bad + " is not a regular file");
            refusalLogged = true;
            return nullptr;
        }
        refusalLogged = false;
        const int openFlags = own.own ? flags | sqlkit::SQLOwnFile::kOpenNoFollow : flags;
        std::shared_ptr<SQLDatabaseQueue> q(SQLDatabaseQueue::databaseQueueWithPath(path, openFlags));
        if (!q) return nullptr;
        if (setup) setup(q);
        if (pathKind(path, &identity, own.own) != PathKind::regular) identity = {};
        return q;
    }

    static std::shared_ptr<Slot> open(std::string path, int flags, Setup setup) {
        return open(std::move(path), flags, std::move(setup), Own(), {});
    }
    static std::shared_ptr<Slot> open(std::string path, int flags, Setup setup, Own own,
                                      std::function<void()> refill = {}) {
        auto slot = std::make_shared<Slot>();
        slot->path = std::move(path);
        slot->flags = flags;
        slot->setup = std::move(setup);
        slot->own = std::move(own);
        slot->refill = std::move(refill);
        slot->queue = slot->openLocked();
        return slot->queue ? slot : nullptr;
    }

    // The queue on the file now at the path: reopened when the file was
    // replaced or deleted (a writable file is created again); nullptr when the
    // slot is closed, the file is gone or is not a regular file. With `reuse`
    // set, a check younger than that is taken as it stands (the lookups of one
    // key ask for the file many times); writes always look.
    std::shared_ptr<SQLDatabaseQueue> current(const IdentityCheck& check = {}) {
        std::shared_ptr<SQLDatabaseQueue> old;
        std::lock_guard lk(m);
        if (closed) return nullptr;
        const auto now = check.clock ? check.clock() : std::chrono::steady_clock::now();
        if (check.reuse.count() > 0 && queue && !unusable && checked && now >= checkedAt && now - checkedAt < check.reuse)
            return queue;
        if (check.counted) check.counted(path);
        checked = true;
        checkedAt = now;
        FileIdentity found;
        const PathKind kind = pathKind(path, &found, own.own);
        const bool journalsOk = !(writable() || own.own) || !irregularPath(path, own.own);
        if (queue && kind == PathKind::regular && found == identity && journalsOk) return unusable ? nullptr : queue;
        if (kind == PathKind::absent && !writable()) return nullptr;
        // The old file's connection goes first: closing it ends the old
        // file's write-ahead log, which must not be read as the new file's.
        old = std::move(queue);
        if (old) old->close();
        unusable = false;
        queue = openLocked();
        return queue;
    }

    // Moves the file of `damaged` aside and starts a fresh one; the name it
    // was moved to, or nothing when the slot had moved on already.
    // `failure` gets why the file could not be moved.
    std::optional<std::string> replaceDamaged(const SQLDatabaseQueue* damaged,
                                              std::chrono::system_clock::time_point when, std::string& failure) {
        std::lock_guard lk(m);
        if (closed || !queue || queue.get() != damaged) return std::nullopt;
        queue->close();
        queue.reset();
        const std::string aside = plat::asideName(path, "corrupt", when).string();
        std::error_code ec;
        fs::rename(path, aside, ec);
        if (ec) {
            failure = ec.message();
            // Kept open, so that the file's identity stays known and a
            // replacement is noticed.
            queue = openLocked();
            unusable = true;
            return std::nullopt;
        }
        // The journals belong to the moved file and keep their pairing with it.
        for (const char* suffix : kCompanions) {
            std::error_code e;
            if (pathKind(path + suffix) == PathKind::regular) fs::rename(path + suffix, aside + suffix, e);
        }
        if (refill) refill();
        queue = openLocked();
        return aside;
    }

    void close() {
        std::shared_ptr<SQLDatabaseQueue> q;
        {
            std::lock_guard lk(m);
            closed = true;
            q = std::move(queue);
        }
        if (q) q->close();
    }
};

// Custom phrases as last read from custom.db, for the moments another
// program holds it locked.
struct Database::CustomMemory {
    static constexpr std::size_t kMaxCodes = 4096;
    std::mutex m;
    std::unordered_map<std::string, std::vector<CodeTable>> rows;
    bool lockLogged = false;
};

struct Database::Links {
    std::shared_ptr<Slot> main, dag, extended, english, assist, custom, keyLogger, user, think, textReplacement;
    std::shared_ptr<Double2Pinyin> d2f;
    // For the lookups (reuse) and for writes (none).
    IdentityCheck lookupCheck, writeCheck;

    const std::shared_ptr<Slot>& get(Queue q) const {
        switch (q) {
        case Queue::main: return main;
        case Queue::dag: return dag;
        case Queue::extended: return extended;
        case Queue::english: return english;
        case Queue::assist: return assist;
        case Queue::custom: return custom;
        case Queue::keyLogger: return keyLogger;
        case Queue::user: return user;
        case Queue::think: return think;
        case Queue::textReplacement: return textReplacement;
        }
        return main;
    }

    void closeAll() {
        // main may be the dag slot; closing twice is harmless.
        for (auto* q : {&main, &dag, &english, &assist, &custom, &user, &think, &keyLogger, &extended,
                        &textReplacement})
            if (*q) (*q)->close();
    }
};

// ---------------------------------------------------------------------------

const std::string& Database::reloadScript() {
    static const std::string script =
        "PRAGMA page_size = 4096;\n"
        "PRAGMA locking_mode =  EXCLUSIVE;\n"
        "PRAGMA temp_store = MEMORY;\n"
        "PRAGMA cache_size = 40960;\n"
        "PRAGMA mmap_size = 40960;\n"
        "PRAGMA synchronous = normal;";
    return script;
}

const std::vector<std::string>& Database::readOnlyPragmas() {
    static const std::vector<std::string> pragmas = {
        "PRAGMA page_size = 4096",     "PRAGMA synchronous = OFF",
        "PRAGMA locking_mode =  EXCLUSIVE", "PRAGMA journal_mode = OFF",
        "PRAGMA temp_store = MEMORY",  "PRAGMA cache_size = 40960",
        "PRAGMA mmap_size = 40960",    "PRAGMA query_only = 1",
    };
    return pragmas;
}

Database::Locations Database::defaultLocations() {
    return Locations{plat::Paths::perUserFolder(), plat::Paths::resourceFolder(plat::Bundle::TaviroMac2),
                     plat::Paths::libraryFolder()};
}

Database& Database::shared() {
    // Never destroyed: workers may still hold it at exit.
    static std::shared_ptr<Database>* instance = new std::shared_ptr<Database>(create(defaultLocations()));
    return **instance;
}

std::shared_ptr<Database> Database::create(Locations locations) {
    return std::shared_ptr<Database>(new Database(std::move(locations)));
}

Database::Database(Locations locations)
    : locations_(std::move(locations)), pending_(makePendingWrites()), customMemory_(std::make_unique<CustomMemory>()) {}

Database::~Database() {
    stopRetrying();
    auto lk = writeLinks();
    if (links_) links_->closeAll();
    links_.reset();
}

void Database::setHooks(Hooks hooks) {
    std::lock_guard lk(hooksMutex_);
    hooks_ = std::move(hooks);
}

Database::Hooks Database::hooks() const {
    std::lock_guard lk(hooksMutex_);
    return hooks_;
}

std::shared_ptr<const Settings> Database::currentSettings() const {
    {
        std::lock_guard lk(hooksMutex_);
        if (hooks_.settings) return hooks_.settings();
    }
    return ConfigManager::shared().settings();
}

std::string Database::expandTemplate(const std::string& text) const {
    Hooks h = hooks();
    auto now = h.clock ? h.clock() : std::chrono::system_clock::now();
    if (h.expandTemplate) return h.expandTemplate(text, now);
    return expandPhraseTemplate(text, now);
}

std::shared_lock<std::shared_mutex> Database::readLinks() const {
    { std::lock_guard gate(linksGate_); }
    return std::shared_lock(linksMutex_);
}

std::unique_lock<std::shared_mutex> Database::writeLinks() {
    std::lock_guard gate(linksGate_);
    return std::unique_lock(linksMutex_);
}

// --- paths ------------------------------------------------------------------

std::string Database::customDBLocalPath() const { return (locations_.userFolder / "custom.db").string(); }
std::string Database::mainCodeTableDBLocalPath() const {
    return (locations_.userFolder / "mainCodeTable.database").string();
}
std::string Database::assistDBLocalPath() const { return (locations_.userFolder / "assist.database").string(); }
std::string Database::userDBLocalPath() const { return (locations_.userFolder / "user.db").string(); }
std::string Database::extendedDBLocalPath() const { return (locations_.userFolder / "extended.db").string(); }
std::string Database::textReplacementDBPath() const {
    return (locations_.libraryDir / "KeyboardServices/TextReplacements.db").string();
}

// --- opening and closing -----------------------------------------------------

std::shared_future<void> Database::reloadDBLink() {
    std::uint64_t epoch;
    {
        auto lk = writeLinks();
        epoch = ++epoch_;
        if (links_) links_->closeAll();
        links_.reset();
    }
    auto done = std::make_shared<std::promise<void>>();
    std::shared_future<void> future = done->get_future().share();
    auto self = shared_from_this();
    {
        std::lock_guard lk(reopeningMutex_);
        ++reopenings_;
    }
    plat::WorkerPool::shared().submit([self, epoch, done] {
        struct Ended {
            Database& db;
            ~Ended() {
                std::lock_guard lk(db.reopeningMutex_);
                --db.reopenings_;
                db.reopeningDone_.notify_all();
            }
        } ended{*self};
        self->openLinks(reloadScript(), &epoch);
        done->set_value();
    });
    cleanCache();
    return future;
}

void Database::openDatabases(const std::string& script) {
    closeAll();
    openLinks(script, nullptr);
}

void Database::openLinks(const std::string& script, const std::uint64_t* epoch) {
    // One reopening at a time; one superseded by a later close or reload
    // opens nothing.
    std::lock_guard reloading(reloadMutex_);
    auto current = [&] {
        auto lk = readLinks();
        return !epoch || *epoch == epoch_;
    };
    if (!current()) return;

    auto links = std::make_shared<Links>();
    {
        const Hooks h = hooks();
        links->writeCheck = IdentityCheck{std::chrono::milliseconds{0}, h.steadyClock, h.identityChecked};
        links->lookupCheck = links->writeCheck;
        links->lookupCheck.reuse = kIdentityReuse;
    }
    const auto settings = currentSettings();
    const fs::path& folder = locations_.userFolder;
    links->d2f = std::make_shared<Double2Pinyin>(folder / "spScheme.plist");
    std::error_code ec;
    fs::create_directories(folder, ec);

    // Files of the per-user folder are shared with the preferences
    // application: no connection keeps one locked between its statements, and
    // a statement waits only a moment for the other program's lock. Those the
    // preferences application writes in place while this program reads them
    // (custom.db, extended.db, keys.db) are in WAL mode, where a reader never
    // waits for the writer. Bundle files are this program's alone and keep
    // the exclusive mode.
    const auto readOnly = [](bool shared, bool keepStatements) {
        return [shared, keepStatements](const std::shared_ptr<SQLDatabaseQueue>& q) {
            if (shared) waitBrieflyForLocks(q);
            applyReadOnlyPragmas(q, !shared);
            if (keepStatements) cacheStatements(q);
        };
    };
    const auto rw = SQLDatabase::kOpenReadWriteCreate;
    const auto ro = SQLDatabase::kOpenReadOnly;
    const std::string sharedScript = withoutLockingMode(script);
    const auto own = [this](bool typed) {
        const Hooks h = hooks();
        return Slot::Own{true, typed, h.wallClock,
                         [this](const std::vector<sqlkit::SQLSetAside>& setAside) { tellSetAside(setAside); }};
    };

    links->user = Slot::open((folder / "user.db").string(), rw,
                             [this, sharedScript, opened = hooks().userDatabaseOpened](const std::shared_ptr<SQLDatabaseQueue>& q) {
                                 waitBrieflyForLocks(q);
                                 runScript(q, kLockingNormal);
                                 runScript(q, sharedScript);
                                 if (q) q->inDatabase([&](SQLDatabase* db) { userFileOpened(db); });
                                 if (opened && q) q->inDatabase([&](SQLDatabase* db) {
                                     if (db) opened(db);
                                 });
                             }, own(true));
    if (links->user) probeDatabase(Queue::user, links->user);

    links->keyLogger = Slot::open((folder / "keys.db").string(), rw, [sharedScript](const std::shared_ptr<SQLDatabaseQueue>& q) {
        waitBrieflyForLocks(q);
        runScript(q, kLockingNormal);
        runScript(q, sharedScript);
        runScript(q, kWalMode);
    }, own(true));
    links->think = Slot::open((folder / "think.db").string(), rw,
                              [sharedScript](const std::shared_ptr<SQLDatabaseQueue>& q) {
                                  waitBrieflyForLocks(q);
                                  runScript(q, kLockingNormal);
                                  runScript(q, sharedScript);
                              }, own(true));
    if (links->keyLogger) probeDatabase(Queue::keyLogger, links->keyLogger);
    if (links->think) probeDatabase(Queue::think, links->think);

    // dag.db's queries carry their values in the SQL text: no statement cache.
    links->dag = Slot::open((locations_.resourceDir / "dag.db").string(), ro, readOnly(false, false));

    // Files the preferences application writes: a write of its (or of an
    // earlier start) cut off halfway is rolled back before they are read.
    const auto settled = [this, readOnly](const std::string& path, bool wal, bool keepStatements) {
        return [this, path, wal, setup = readOnly(true, keepStatements)](const std::shared_ptr<SQLDatabaseQueue>& q) {
            if (const std::string why = rollBackHotJournal(path); !why.empty()) {
                const std::string name = fs::path(path).filename().string();
                plat::log(path + ": a write cut off halfway could not be rolled back (" + why +
                          "); its contents cannot be read until the file may be written");
                tellUser("词库文件无法读取", name + " 有一次中断的写入无法撤销（" + why + "），在该文件可写之前无法读取其内容。");
            }
            if (wal) useWalMode(path);
            setup(q);
        };
    };
    // Present as a file or a link (a dangling one included): a link is set aside.
    const auto present = [](const std::string& path) {
        std::error_code e;
        return fs::exists(fs::symlink_status(path, e));
    };
    if (present(extendedDBLocalPath()))
        links->extended = Slot::open(extendedDBLocalPath(), ro, settled(extendedDBLocalPath(), true, false), own(false));
    if (present(assistDBLocalPath()))
        links->assist = Slot::open(assistDBLocalPath(), ro, settled(assistDBLocalPath(), false, false), own(false));
    // A damaged table in use types letters, or no assist code: said once.
    if (settings->assistCodePlan >= 0)
        tellIfTableDamaged(links->assist, toldAssistDamaged_, "辅码表文件已损坏",
                           "辅码表“" + settings->assistPlanName +
                               "”的数据库文件 assist.database 已损坏，辅码不起作用。请在塔维输入法设置中重新选择辅码表。");
    if (present(customDBLocalPath())) {
        // A damaged or unusable file gives way to the bundle's phrases, as a missing one does at start-up.
        links->custom = Slot::open(customDBLocalPath(), ro, settled(customDBLocalPath(), true, true), own(true), [this] {
            if (plat::FileManager::isRegularFile(locations_.resourceDir / "custom.db"))
                copyBundledDatabase("custom.db", customDBLocalPath());
        });
        if (links->custom) probeDatabase(Queue::custom, links->custom);
    }
    if (settings->codeTableVersion >= 0 && present(mainCodeTableDBLocalPath()))
        links->main = Slot::open(mainCodeTableDBLocalPath(), ro, settled(mainCodeTableDBLocalPath(), false, true), own(false));
    if (settings->codeTableVersion >= 0)
        tellIfTableDamaged(links->main, toldMainDamaged_, "码表文件已损坏",
                           "码表“" + settings->codeTableName +
                               "”的数据库文件 mainCodeTable.database 已损坏，码表的编码打不出字。请在塔维输入法设置中重新选择这个码表。");
    // Code tables alone with no table type nothing but letters: said once.
    const bool tablesAlone = codeTablesAlone(*settings);
    if (tablesAlone && !links->main && !toldNoCodeTable_.exchange(true)) {
        plat::log("Code tables alone are chosen, but no main code table is in use: keys type letters");
        tellUser("纯码表没有主码表", "输入方式是纯码表，但还没有可用的主码表，输入的字母不会变成汉字。请在塔维输入法设置的“纯码表”中选择一个码表。");
    }
    if (!tablesAlone || links->main) toldNoCodeTable_ = false;
    if (!links->main) links->main = links->dag;

    links->english = Slot::open((locations_.resourceDir / "english.db").string(), ro, readOnly(false, true));

    // Another program writes this store: read-only, and no locking or journal
    // pragma that would get in its way. Opened by the rule of the own files all the same.
    if (present(textReplacementDBPath()))
        links->textReplacement = Slot::open(textReplacementDBPath(), ro, {}, own(false));

    {
        auto lk = writeLinks();
        if (epoch && *epoch != epoch_) {
            links->closeAll();
            return;
        }
        if (links_) links_->closeAll();
        links_ = std::move(links);
    }
    // Answers found while the files were closed are not kept.
    clearCacheNow();
    // A table that starts with a copy of earlier rows is made now, before the
    // first key looks into it.
    prepareUserDictTable();
    // Words an earlier end could not write are written with this process's.
    if (!keptWordsTaken_.exchange(true)) takeKeptUserWrites();
    // Words learnt while the store was closed are written now.
    if (pendingUserWrites() > 0) startRetrying(true);
}

void Database::applyReadOnlyPragmas(const std::shared_ptr<SQLDatabaseQueue>& queue, bool exclusiveLocking) {
    if (!queue) return;
    for (const auto& pragma : readOnlyPragmas()) {
        if (!exclusiveLocking && pragma.rfind("PRAGMA locking_mode", 0) == 0) continue;
        // A read-only connection cannot take a file out of WAL mode (SQLite
        // fails with an I/O error): such a file keeps its mode.
        if (pragma.rfind("PRAGMA journal_mode", 0) == 0 && journalMode(queue) == "wal") continue;
        runScript(queue, pragma);
    }
}

void Database::closeAll() {
    auto lk = writeLinks();
    ++epoch_;
    if (links_) links_->closeAll();
    links_.reset();
}

bool Database::isOpen() const {
    auto lk = readLinks();
    return links_ != nullptr;
}

std::optional<std::uint64_t> Database::openGeneration() const {
    auto lk = readLinks();
    if (!links_) return std::nullopt;
    return epoch_;
}

bool Database::waitForReopenings(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lk(reopeningMutex_);
    return reopeningDone_.wait_until(lk, deadline, [this] { return reopenings_ == 0; });
}

std::shared_ptr<Double2Pinyin> Database::d2f() const {
    auto lk = readLinks();
    return links_ ? links_->d2f : nullptr;
}

bool Database::inAssistDatabase(const std::function<void(SQLDatabase*)>& block) {
    return inQueue(Queue::assist, block);
}

bool Database::inMainCodeTable(const std::function<void(SQLDatabase*)>& block) { return inQueue(Queue::main, block); }

bool Database::inQueue(Queue which, const std::function<void(SQLDatabase*)>& fn, bool writes) {
    return withQueue(which, [&](SQLDatabaseQueue& q) { q.inDatabase(fn); }, writes);
}

bool Database::withQueue(Queue which, const std::function<void(SQLDatabaseQueue&)>& fn, bool writes) {
    auto lk = readLinks();
    if (!links_) return false;
    const auto& slot = links_->get(which);
    if (!slot) return false;
    auto q = slot->current(writes ? links_->writeCheck : links_->lookupCheck);
    if (!q) return false;
    fn(*q);
    return true;
}

void Database::replaceDamagedFile(Queue which, const SQLDatabaseQueue* damaged) {
    std::shared_ptr<Slot> slot;
    {
        auto lk = readLinks();
        if (links_) slot = links_->get(which);
    }
    if (slot) replaceDamagedSlot(which, *slot, damaged);
}

void Database::replaceDamagedSlot(Queue which, Slot& slot, const SQLDatabaseQueue* damaged) {
    const Hooks h = hooks();
    const auto when = h.wallClock ? h.wallClock() : std::chrono::system_clock::now();
    std::string failure;
    auto aside = slot.replaceDamaged(damaged, when, failure);
    const bool custom = which == Queue::custom;
    // What the file is, for the log and for the user.
    struct What {
        const char* log;
        const char* title;
        const char* user;
        const char* fresh; // what took its place
    };
    const What what = custom ? What{"The custom phrases file ", "自定义短语已损坏", "自定义短语文件", ""}
                      : which == Queue::keyLogger
                          ? What{"The key statistics file ", "按键统计已损坏", "按键统计文件", "，并重新开始统计"}
                      : which == Queue::think
                          ? What{"The association file ", "联想词库已损坏", "联想词库", "，并新建了空的联想词库"}
                          : What{"The user dictionary ", "用户词库已损坏", "用户词库", "，并新建了空的用户词库"};
    if (!aside && !failure.empty()) {
        plat::log(std::string(what.log) + slot.path + " is damaged and could not be moved aside (" + failure +
                  "): not read until the file is replaced");
        tellUser(what.title, std::string(what.user) + "已损坏，且无法移开（" + failure + "），在替换它之前不再使用。");
        return;
    }
    if (!aside) return;
    if (which == Queue::user) userFileStartedAfresh(*aside);
    clearCacheNow();
    const std::string name = fs::path(*aside).filename().string();
    if (custom) {
        forgetCustomPhrases();
        const bool fresh = fileExists(slot.path);
        plat::log("The custom phrases file " + slot.path + " is damaged: it was moved to " + *aside +
                  (fresh ? " and the bundle's phrases were put in its place" : "; no custom phrases until it is replaced"));
        tellUser("自定义短语已损坏", "自定义短语文件已损坏，原文件已保留为 " + name +
                                         (fresh ? "，并换用了初始的自定义短语。" : "。"));
        return;
    }
    plat::log(std::string(what.log) + slot.path + " is damaged: it was moved to " + *aside +
              " and a new, empty one was started");
    tellUser(what.title, std::string(what.user) + "已损坏，原文件已保留为 " + name + what.fresh + "。");
}

void Database::probeDatabase(Queue which, const std::shared_ptr<Slot>& slot) {
    auto q = slot->current(IdentityCheck{std::chrono::milliseconds{0}, hooks().steadyClock, {}});
    if (!q) return;
    if (isDamaged(q)) replaceDamagedSlot(which, *slot, q.get());
}

bool Database::isDamaged(const std::shared_ptr<SQLDatabaseQueue>& q) {
    // A file that is not a database, or whose first pages are damaged, says
    // so on its first read.
    bool damaged = false;
    q->inDatabase([&](SQLDatabase* db) {
        if (!db) return;
        sqlite3_busy_timeout(db->sqliteHandle(), static_cast<int>(kUserLockWait.count()));
        const bool logs = db->logsErrors();
        db->setLogsErrors(false);  // damage is told below, once
        sqlkit::SQLError error;
        auto rs = db->executeQuery("SELECT count(*) FROM sqlite_master", sqlkit::SQLArguments{}, &error);
        int code = rs ? 0 : db->lastErrorCode();
        if (rs) {
            if (!rs->next(&error)) code = error.code();
            rs->close();
        }
        db->setLogsErrors(logs);
        damaged = storesql::isDamagedCode(code);
    });
    return damaged;
}

void Database::tellIfTableDamaged(const std::shared_ptr<Slot>& slot, std::atomic<bool>& told, const std::string& title,
                                  const std::string& text) {
    auto q = slot ? slot->current(IdentityCheck{std::chrono::milliseconds{0}, hooks().steadyClock, {}}) : nullptr;
    if (!q || !isDamaged(q)) {
        told = false;
        return;
    }
    if (told.exchange(true)) return;
    plat::log(slot->path + " is damaged: its codes type nothing");
    tellUser(title, text);
}

void Database::tellSetAside(const std::vector<sqlkit::SQLSetAside>& setAside) {
    tellUser("词库文件已移开", sqlkit::SQLOwnFile::noticeText(setAside));
}

void Database::setUserNotice(std::shared_ptr<UserNotice> notice) {
    std::lock_guard lk(noticeMutex_);
    notice_ = std::move(notice);
}

void Database::tellUser(const std::string& title, const std::string& text) {
    std::shared_ptr<UserNotice> notice;
    {
        std::lock_guard lk(noticeMutex_);
        notice = notice_;
    }
    if (notice) notice->post(title, text);
}

void Database::copyBundledDatabase(const std::string& resourceName, const std::string& destination) {
    std::error_code ec;
    fs::create_directories(locations_.userFolder, ec);
    // The resource name comes from callers, not data; still refuse anything
    // that would leave the resource folder.
    if (!plat::Paths::isSafeRelativeName(resourceName)) return;
    auto bytes = plat::readWholeFile(locations_.resourceDir / resourceName);
    if (!bytes) return;
    const fs::path dest(destination);
    if (!plat::writeFileAtomically(dest, *bytes)) return;
    // The replaced database's journals belong to the old file.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) fs::remove(dest.string() + suffix, ec);
}

// --- cache -------------------------------------------------------------------

void Database::cleanCache() { clearCacheNow(); }

void Database::clearCacheNow() {
    std::unordered_map<std::string, PhraseWords> old;
    {
        std::lock_guard lk(cacheMutex_);
        ++cacheGeneration_;
        old.swap(cache_);
    }
}

std::size_t Database::cacheSize() const {
    std::lock_guard lk(cacheMutex_);
    return cache_.size();
}

void Database::storeCachedPhrases(const std::string& key, const PhraseWords& list, std::uint64_t generation) {
    std::lock_guard lk(cacheMutex_);
    // A lookup that began before an emptying does not refill the cache.
    if (generation != cacheGeneration_) return;
    cache_[key] = list;
}

// --- code tables ---------------------------------------------------------------

namespace {

// Reads the custom-phrase rows of `code` as stored; the SQLite code of the
// failure that stopped it, 0 when all were read.
int readCustomRows(SQLDatabase* db, const std::string& code, std::vector<CodeTable>& rows) {
    if (!db) return 0;
    sqlkit::SQLError error;
    auto rs = db->executeQuery("SELECT \"Code\",\"Table\",\"Weight\" FROM CodeTable WHERE Code=? ",
                               sqlkit::SQLArguments{code}, &error);
    if (!rs) return error.code() ? error.code() : db->lastErrorCode();
    while (rs->next(&error)) {
        auto table = rs->stringForColumnIndex(1);
        if (!table) continue;
        CodeTable r;
        r.code = rs->stringForColumnIndex(0).value_or("");
        r.table = *table;
        r.weight = rs->doubleForColumnIndex(2);
        r.from = CodeTableFromType::custom;
        rows.push_back(std::move(r));
    }
    rs->close();
    return error.code();
}

// Runs `read` on custom.db with a lock of the preferences application waited
// for a moment at most and no error logged by the connection; `read` is told
// whether it logged them before, and tells what it must.
void readCustomQuietly(SQLDatabaseQueue& q, const std::function<void(SQLDatabase*, bool logs)>& read) {
    q.inDatabase([&](SQLDatabase* db) {
        if (!db) return;
        if (db->sqliteHandle())
            sqlite3_busy_timeout(db->sqliteHandle(), static_cast<int>(Database::kUserLockWait.count()));
        const bool logs = db->logsErrors();
        db->setLogsErrors(false);
        read(db, logs);
        db->setLogsErrors(logs);
    });
}

} // namespace

std::vector<CodeTable> Database::customPhrases(const std::string& code) {
    std::vector<CodeTable> rows;
    for (int attempt = 0;; ++attempt) {
        rows.clear();
        int failure = 0;
        const SQLDatabaseQueue* used = nullptr;
        const bool ran = withQueue(Queue::custom, [&](SQLDatabaseQueue& q) {
            used = &q;
            // Damage and locks are told once, below.
            readCustomQuietly(q, [&](SQLDatabase* db, bool logs) {
                failure = readCustomRows(db, code, rows);
                if (failure && !storesql::isDamagedCode(failure) && !storesql::isLockedCode(failure) && logs)
                    plat::log("custom.db: " + db->lastErrorMessage());
            });
        });
        if (!ran) return {};
        if (storesql::isDamagedCode(failure) && attempt == 0) {
            replaceDamagedFile(Queue::custom, used);
            continue;
        }
        if (storesql::isDamagedCode(failure)) return {};
        std::lock_guard lk(customMemory_->m);
        if (storesql::isLockedCode(failure)) {
            if (!customMemory_->lockLogged)
                plat::log("custom.db is locked by another program: the custom phrases read before are used");
            customMemory_->lockLogged = true;
            const auto it = customMemory_->rows.find(code);
            rows = it != customMemory_->rows.end() ? it->second : std::vector<CodeTable>{};
        } else if (failure == 0) {
            customMemory_->lockLogged = false;
            if (customMemory_->rows.size() >= CustomMemory::kMaxCodes) customMemory_->rows.clear();
            customMemory_->rows[code] = rows;
        }
        break;
    }
    for (auto& r : rows)
        if (r.table.find('#') != std::string::npos) r.table = expandTemplate(r.table);
    return rows;
}

void Database::forgetCustomPhrases() {
    std::lock_guard lk(customMemory_->m);
    customMemory_->rows.clear();
}

void Database::customPhraseRows(SQLDatabase* db, const std::string& code, std::vector<CodeTable>& records) {
    std::vector<CodeTable> rows;
    readCustomRows(db, code, rows);
    for (auto& r : rows) {
        if (r.table.find('#') != std::string::npos) r.table = expandTemplate(r.table);
        records.push_back(std::move(r));
    }
}

std::vector<CodeTable> Database::codeTablePrefixQuery(const std::string& code, bool like) {
    std::vector<CodeTable> records;
    std::string sql;
    sqlkit::SQLArguments args;
    if (code.find('`') != std::string::npos) {
        std::string key = code;
        std::replace(key.begin(), key.end(), '`', '_');
        sql = "SELECT \"Code\",\"Table\" FROM CodeTable WHERE Code like ? ORDER BY Weight";
        args = {key};
    } else if (!like) {
        sql = "SELECT \"Code\",\"Table\" FROM CodeTable WHERE Code=? ORDER BY Weight";
        args = {code};
    } else {
        sql = "SELECT \"Code\",\"Table\" FROM CodeTable WHERE Code > ? and Code < ? ORDER BY Weight";
        args = {code, code + "zzzzzzzzzz"};
    }
    inQueue(Queue::main, [&](SQLDatabase* db) {
        if (!db) return;
        auto rs = db->executeQuery(sql, args);
        if (!rs) return;
        while (rs->next()) {
            auto table = rs->stringForColumnIndex(1);
            if (!table) continue;
            records.emplace_back(rs->stringForColumnIndex(0).value_or(""), *table, 0,
                                 CodeTableFromType::mainCodeTable);
        }
        rs->close();
    });
    return records;
}

bool Database::codeTableHasLongerCode(const std::string& code) {
    const std::string end = storesql::longerValuesEnd(code);
    if (end.empty()) return false;
    bool found = false;
    inQueue(Queue::main, [&](SQLDatabase* db) {
        if (!db) return;
        auto rs = db->executeQuery(storesql::longerValueStatement("CodeTable", "Code"), sqlkit::SQLArguments{code, end});
        if (!rs) return;
        found = rs->next();
        rs->close();
    });
    return found;
}

bool Database::codeTableOffers(const std::string& code, const std::string& word) {
    const std::string end = storesql::longerValuesEnd(code);
    bool found = false;
    inQueue(Queue::main, [&](SQLDatabase* db) {
        if (!db) return;
        auto rs = end.empty()
                      ? db->executeQuery("SELECT 1 FROM CodeTable WHERE Code = ? AND \"Table\" = ? LIMIT 1",
                                         sqlkit::SQLArguments{code, word})
                      : db->executeQuery("SELECT 1 FROM CodeTable WHERE Code >= ? AND Code < ? AND \"Table\" = ? LIMIT 1",
                                         sqlkit::SQLArguments{code, end, word});
        if (!rs) return;
        found = rs->next();
        rs->close();
    });
    return found;
}

bool Database::customPhraseHasLongerCode(const std::string& code) {
    const std::string end = storesql::longerValuesEnd(code);
    if (end.empty()) return false;
    bool read = false, found = false;
    withQueue(Queue::custom, [&](SQLDatabaseQueue& q) {
        readCustomQuietly(q, [&](SQLDatabase* db, bool) {
            sqlkit::SQLError error;
            if (auto rs = db->executeQuery(storesql::longerValueStatement("CodeTable", "Code"),
                                           sqlkit::SQLArguments{code, end}, &error)) {
                found = rs->next(&error);
                read = !error.code();
                rs->close();
            }
        });
    });
    if (read) return found;
    // Locked or damaged (customPhrases tells it): the codes read before.
    std::lock_guard lk(customMemory_->m);
    for (const auto& [known, rows] : customMemory_->rows)
        if (!rows.empty() && known.size() > code.size() && known.starts_with(code)) return true;
    return false;
}

std::vector<CodeTable> Database::englishWords(const std::string& text, bool prefix, int limit, EnglishLevels levels) {
    std::vector<CodeTable> records;
    if (!currentSettings()->mixEnglishInput) return records;
    if (text.find('`') != std::string::npos) return records;
    std::string key = text;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    inQueue(Queue::english, [&](SQLDatabase* db) {
        if (!db) return;
        std::unique_ptr<sqlkit::SQLResultSet> rs;
        const std::string weight = std::to_string(kCommonEnglishWeight);
        std::string common;
        sqlkit::SQLArguments args{key};
        if (levels == EnglishLevels::common) common = " and Weight < " + weight;
        if (levels == EnglishLevels::commonCompletions) {
            common = " and (Weight < " + weight + " or Code = ?)";
            args.emplace_back(key);
        }
        if (prefix) {
            // The word typed whole leads the longer words that begin with it.
            args.insert(args.begin() + 1, key + std::string(20, 'z'));
            args.emplace_back(key);
            rs = db->executeQuery("SELECT \"Table\",\"Code\" FROM CodeTable WHERE Code >= ? and Code < ?" + common +
                                      " ORDER BY Code = ? DESC, Weight",
                                  args);
        } else {
            rs = db->executeQuery("SELECT \"Table\",\"Code\" FROM CodeTable WHERE Code=?" + common + " ORDER BY Weight", args);
        }
        if (!rs) return;
        while (static_cast<int>(records.size()) < limit && rs->next()) {
            records.emplace_back(rs->stringForColumnIndex(1).value_or(""),
                                 rs->stringForColumnIndex(0).value_or(""), 0, CodeTableFromType::english);
        }
        rs->close();
    });
    return records;
}

bool Database::commonEnglishWordBegins(const std::string& prefix, std::size_t minLength) {
    if (!currentSettings()->mixEnglishInput || prefix.empty()) return false;
    std::string key = prefix;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    bool found = false;
    inQueue(Queue::english, [&](SQLDatabase* db) {
        if (!db) return;
        auto rs = db->executeQuery("SELECT 1 FROM CodeTable WHERE Code >= ? and Code < ? and Weight < " +
                                       std::to_string(kCommonEnglishWeight) + " and length(Code) >= ? LIMIT 1",
                                   sqlkit::SQLArguments{key, key + std::string(20, 'z'),
                                                        static_cast<std::int64_t>(minLength)});
        if (!rs) return;
        found = rs->next();
        rs->close();
    });
    return found;
}

std::string Database::assistWords(const std::string& code) {
    std::string out;
    inQueue(Queue::assist, [&](SQLDatabase* db) {
        concatFirstColumn(db, code, out, "SELECT \"Table\" FROM CodeTable WHERE Code=?");
    });
    return out;
}

void Database::codesForWord(SQLDatabase* db, const std::string& word, std::string& codes) {
    concatFirstColumn(db, word, codes, "SELECT \"Code\" FROM TableCode WHERE \"Table\"=?");
}

void Database::concatFirstColumn(SQLDatabase* db, const std::string& value, std::string& out,
                                 const std::string& sql) {
    if (!db) return;
    db->setShouldCacheStatements(true);
    auto rs = db->executeQuery(sql, sqlkit::SQLArguments{value});
    if (!rs) return;
    std::string joined;
    while (rs->next()) joined += rs->stringForColumnIndex(0).value_or("");
    out = std::move(joined);
    rs->close();
}

} // namespace taviro
