// The learning user dictionary in user.db: one table per input configuration.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <sqlite3.h>

#include "InputMethod/Core/Database/Database.h"
#include "InputMethod/Core/Database/StoreSql.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/Foundation/FileLock.h"
#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Plist.h"
#include "Platform/Foundation/Utf8.h"
#include "SharedLib/contract/UserDictTables.h"
#include "SharedLib/sqlkit/SQLDatabase.h"
#include "SharedLib/sqlkit/SQLDatabaseQueue.h"
#include "SharedLib/sqlkit/SQLOwnFile.h"
#include "SharedLib/sqlkit/SQLReadRows.h"
#include "SharedLib/sqlkit/SQLResultSet.h"

using sqlkit::SQLDatabase;
using Clock = std::chrono::steady_clock;

namespace taviro {

namespace {

// user.db as a file: the one a learnt word was meant for. Its device, inode and
// (where the file system keeps it) birth time: a file removed and made again may
// get the same inode number, never the same birth.
struct KeptFor {
    std::int64_t device = 0, inode = 0, born = 0;
    bool operator==(const KeptFor&) const = default;
};

// What is at the path now: none when that cannot be told (the folder cannot
// be searched); no identity when no regular file is there.
std::optional<KeptFor> fileNow(const std::string& path) {
    struct statx st{};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? std::optional<KeptFor>(KeptFor{}) : std::nullopt;
    if (!S_ISREG(st.stx_mode)) return KeptFor{};
    KeptFor id;
    id.device = static_cast<std::int64_t>(makedev(st.stx_dev_major, st.stx_dev_minor));
    id.inode = static_cast<std::int64_t>(st.stx_ino);
    if (st.stx_mask & STATX_BTIME)
        id.born = static_cast<std::int64_t>(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec;
    return id;
}

KeptFor fileIdentity(const std::string& path) { return fileNow(path).value_or(KeptFor{}); }

// Whether a word meant for `meantFor` goes into the file `now`, given whether
// `now` held no word when it was opened: one learnt with no file known goes
// into any; one meant for another file goes into a file opened with words (an
// import, a restore) and not into one opened empty (the dictionary emptied).
// None when that cannot be told yet: the word waits.
std::optional<bool> goesInto(const KeptFor& meantFor, const std::optional<KeptFor>& now,
                             std::optional<bool> nowOpenedEmpty) {
    if (meantFor == KeptFor{} || !now || meantFor == *now) return true;
    if (!nowOpenedEmpty) return std::nullopt;
    return !*nowOpenedEmpty;
}

// Whether the database holds no row in any of its tables; none when it cannot be read.
std::optional<bool> holdsNoRow(SQLDatabase* db) {
    if (!db) return std::nullopt;
    const bool logs = db->logsErrors();
    db->setLogsErrors(false);
    std::optional<bool> empty;
    std::vector<std::string> tables;
    sqlkit::SQLError error;
    if (auto rs = db->executeQuery("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%'",
                                   sqlkit::SQLArguments{}, &error)) {
        while (rs->next(&error))
            if (auto name = rs->stringForColumnIndex(0)) tables.push_back(*name);
        if (error.code() == 0) empty = true;
    }
    for (const auto& t : tables) {
        if (!empty) break;
        sqlkit::SQLError e;
        auto rs = db->executeQuery("SELECT 1 FROM " + storesql::quoteIdentifier(t) + " LIMIT 1", sqlkit::SQLArguments{}, &e);
        if (!rs) {
            empty.reset();
        } else if (rs->next(&e)) {
            empty = false;
            rs->close();
        } else if (e.code() != 0) {
            empty.reset();
        }
    }
    db->setLogsErrors(logs);
    return empty;
}

// The file a word learnt now is meant for: none while the store is closed (a
// reset or an import has it closed; the word goes into the file it opens next).
KeptFor learntWith(const Database& store) {
    return store.isOpen() ? fileIdentity(store.userDBLocalPath()) : KeptFor{};
}

} // namespace

// One change of the user dictionary, as the caller asked for it.
struct Database::UserWrite {
    enum class Kind { insert, raise, remove };
    Kind kind = Kind::insert;
    std::string table;
    EarlierUserTables earlierTables;  // rows a new table starts with
    CodeTable record;
    bool isNew = false;
    bool quanPin = false;  // a code with apostrophes also has a row without them
    // The user.db the word was learnt with; none when the store was closed or
    // had no file then (the next file opened takes it). A word meant for a file
    // that was replaced since goes into the new one only when that held words
    // when it was opened (an import), never into one opened empty (emptied).
    KeptFor meantFor;
};

// Writes waiting for user.db, retried by one loop on the worker pool.
struct Database::PendingWrites {
    std::mutex m;
    std::condition_variable wake;
    std::deque<UserWrite> writes;
    std::size_t lost = 0;
    bool retrying = false;
    bool reported = false;  // the current spell of waiting was logged
    bool toldLoss = false;  // the user was told of words lost in this spell
    bool full = false;      // the last attempt found the disk full
    bool locked = false;    // the last attempt met another program's lock
    bool toldFull = false;  // the full disk was logged and told in this spell
    // A disk that is full again soon after words could be written is the same
    // episode: told once, with one line when there is room.
    bool fullEpisode = false;
    Clock::time_point lastFull{};
    bool toldRoom = false;
    bool inFullEpisode(Clock::time_point now) const { return fullEpisode && now - lastFull < kFullDiskEpisode; }
    static constexpr std::chrono::minutes kFullDiskEpisode{5};
    bool stopping = false;

    // The words of a kept file claimed by this process: the file stays, locked
    // through `fd`, until they are committed to user.db. A process that ends
    // first (a crash included) lets go of the lock and the next start takes it.
    struct Kept {
        std::string name;  // in the per-user folder
        int fd = -1;
        std::vector<UserWrite> writes;
    };
    std::deque<Kept> kept;
    bool waiting() const { return !writes.empty() || !kept.empty(); }

    // A damaged user.db set aside and started afresh by this process: words
    // meant for the damaged file go into the fresh one.
    std::vector<std::pair<KeptFor, KeptFor>> startedAfresh;
    static KeptFor heir(const std::vector<std::pair<KeptFor, KeptFor>>& startedAfresh, KeptFor file) {
        for (const auto& [damaged, fresh] : startedAfresh)
            if (file == damaged && !(file == KeptFor{})) file = fresh;
        return file;
    }

    // Each user.db this process opened, and whether it held no word then; the
    // first opening of a file counts.
    std::vector<std::pair<KeptFor, bool>> opened;
    std::optional<bool> openedEmpty(const std::optional<KeptFor>& file) const {
        if (file)
            for (const auto& [f, empty] : opened)
                if (f == *file && !(f == KeptFor{})) return empty;
        return std::nullopt;
    }
    void noteOpened(const KeptFor& file, bool empty) {
        if (!(file == KeptFor{}) && !openedEmpty(file)) opened.emplace_back(file, empty);
    }
    // goesInto for a waiting word and the file now at the path; with m held.
    std::optional<bool> goes(const UserWrite& w, const std::optional<KeptFor>& now) const;
    ~PendingWrites() {
        for (const auto& k : kept)
            if (k.fd >= 0) ::close(k.fd);
    }
};

std::optional<bool> Database::PendingWrites::goes(const UserWrite& w, const std::optional<KeptFor>& now) const {
    return goesInto(heir(startedAfresh, w.meantFor), now, openedEmpty(now));
}

namespace {

// Every user-dictionary statement has a fixed text with bound values, and
// several run on every key: the connection keeps them prepared.
void keepStatements(SQLDatabase* db) {
    if (db && !db->shouldCacheStatements()) db->setShouldCacheStatements(true);
}

// The weight as stored so far: finite values as numbers, the others as the
// texts "nan", "inf" and "-inf".
sqlkit::SQLValue weightValue(double w) {
    if (std::isnan(w)) return std::string("nan");
    if (std::isinf(w)) return std::string(w > 0 ? "inf" : "-inf");
    return w;
}

bool hasApostrophe(const std::string& code) { return code.find('\'') != std::string::npos; }

std::string withoutApostrophes(const std::string& code) {
    std::string out;
    for (char c : code)
        if (c != '\'') out += c;
    return out;
}

// What the store knows of one user.db connection: the tables it made (or
// found) since the file was opened, and the answers of the pattern walk's
// queries (each range's least Py) while the file is as it was when they were
// read: `dataVersion` is the file's data version then, which every commit of
// another connection (another program's included) changes; this connection's
// own writes empty them. Lives as long as the connection.
struct UserConnectionMemory {
    std::unordered_set<std::string> tables;
    std::int64_t dataVersion = -1;
    std::unordered_map<std::string, std::optional<std::string>> leastPy;
};

// Range answers kept at most; beyond, they are dropped and read again.
constexpr std::size_t kMaxLeastPyAnswers = 4096;

UserConnectionMemory& connectionMemory(SQLDatabase* db) { return storesql::connectionMemory<UserConnectionMemory>(db); }

// The least text above every text that begins with `prefix` (ASCII, no NUL);
// none for the empty prefix (no text is above all).
std::optional<std::string> afterPrefix(const std::string& prefix) {
    if (prefix.empty()) return std::nullopt;
    std::string out = prefix;
    out.back() = static_cast<char>(out.back() + 1);
    return out;
}

// A range of Py texts: [low, high), high none for the end of the texts.
struct PyRange {
    std::string low;
    std::optional<std::string> high;
};

// A prefix of the pattern walk with the least Py that begins with it, as the
// query that found the prefix returned it.
struct WalkPrefix {
    std::string text;
    std::string least;
    // The byte after the prefix in its least Py; -1 when that Py is the
    // prefix itself (or none is known), and then what follows is unknown.
    int nextByte() const {
        if (least.size() <= text.size() || least.compare(0, text.size(), text) != 0) return -1;
        return static_cast<unsigned char>(least[text.size()]);
    }
};

// A row of SELECT * as a record; rows without a word are skipped.
bool readUserRow(sqlkit::SQLResultSet& rs, CodeTable& out) {
    auto word = rs.stringForColumnIndex(1);
    if (!word) return false;
    out = CodeTable(rs.stringForColumnIndex(0).value_or(""), *word, rs.doubleForColumnIndex(2),
                    CodeTableFromType::user);
    return true;
}

} // namespace

// Statements of one user.db block, remembering whether one met a lock, a full
// disk or a damaged file.
// The codes of each single character of a main code-table database, to tell the
// rows learnt under its shape codes from those learnt under double-pinyin keys.
class ShapeCodes {
public:
    explicit ShapeCodes(const std::string& path) {
        if (path.empty() || plat::unfitOwnFileAt(path)) return;
        sqlkit::readRows(path, SQLITE_OPEN_READONLY | sqlkit::SQLOwnFile::kOpenNoFollow, std::chrono::milliseconds(0),
                         "SELECT Code, \"Table\" FROM CodeTable WHERE length(\"Table\") = 1", {},
                         [&](const sqlkit::SQLRow& row) {
                             auto code = row.text(0);
                             auto ch = row.text(1);
                             if (code && ch && !code->empty()) codes_[*ch].push_back(*code);
                             return true;
                         });
    }

    // Whether `code` is a shape code of `word`: a prefix of one of the codes of a
    // single character; for a longer word, it begins with the first key of a code
    // of its first character and holds, after that, the first key of a code of its last.
    bool make(const std::string& code, const std::string& word) const {
        std::vector<std::string> chars;
        for (const auto ch : plat::utf8Characters(word)) chars.emplace_back(ch);
        if (chars.empty() || code.empty()) return false;
        auto any = [&](const std::string& ch, auto&& fits) {
            auto it = codes_.find(ch);
            if (it == codes_.end()) return false;
            for (const auto& c : it->second)
                if (fits(c)) return true;
            return false;
        };
        if (chars.size() == 1) return any(chars[0], [&](const std::string& c) { return c.starts_with(code); });
        return any(chars.front(), [&](const std::string& c) { return c[0] == code[0]; }) &&
               any(chars.back(), [&](const std::string& c) { return code.find(c[0], 1) != std::string::npos; });
    }

    // make() as an SQL function of (code, word); its user data is the ShapeCodes.
    static void sqlMake(sqlite3_context* context, int, sqlite3_value** values) {
        const auto* self = static_cast<const ShapeCodes*>(sqlite3_user_data(context));
        const auto* code = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
        const auto* word = reinterpret_cast<const char*>(sqlite3_value_text(values[1]));
        try {
            sqlite3_result_int(context, code && word && self->make(code, word) ? 1 : 0);
        } catch (const std::exception& e) {
            sqlite3_result_error(context, e.what(), -1);  // nothing is thrown through SQLite
        }
    }

private:
    std::unordered_map<std::string, std::vector<std::string>> codes_;
};

// The name the copy of earlier rows calls ShapeCodes::make by.
constexpr const char* kShapeCodeFunction = "taviro_shape_code_of";

class UserStatements {
public:
    using Outcome = Database::UserOutcome;

    UserStatements(SQLDatabase* db, Outcome& out) : db_(db), out_(out) { keepStatements(db); }

    bool ok() const { return out_ == Outcome::done; }

    std::unique_ptr<sqlkit::SQLResultSet> query(const std::string& sql, const sqlkit::SQLArguments& args) {
        sqlkit::SQLError error;
        auto rs = db_->executeQuery(sql, args, &error);
        if (!rs) note(error.code() ? error.code() : db_->lastErrorCode());
        return rs;
    }

    bool step(sqlkit::SQLResultSet& rs) {
        sqlkit::SQLError error;
        if (rs.next(&error)) return true;
        if (error.code()) note(error.code());
        return false;
    }

    bool update(const std::string& sql, const sqlkit::SQLArguments& args) {
        connectionMemory(db_).leastPy.clear();  // written by this connection: its data version stays
        sqlkit::SQLError error;
        if (db_->executeUpdate(sql, args, &error)) return true;
        note(error.code() ? error.code() : db_->lastErrorCode());
        return false;
    }

    // The table and its index, made once per connection: a table made (or
    // found) before is not asked for again. A table made here starts with a
    // copy of the rows of `earlier` (those that exist); they are left as
    // they are. False as for createTable.
    bool ensureTable(const std::string& table, const Database::EarlierUserTables& earlier = {}) {
        auto& memory = connectionMemory(db_);
        if (memory.tables.count(table)) return true;
        if (!(earlier.empty() ? createTable(table) : createTableFrom(table, earlier))) return false;
        memory.tables.insert(table);
        return true;
    }

    // After a statement found the table missing (another program dropped it
    // or wrote another file over this one): made again, as on first use.
    void remakeMissingTable(const std::string& table, const Database::EarlierUserTables& earlier = {}) {
        if (!missingTable_) return;
        missingTable_ = false;
        connectionMemory(db_).tables.erase(table);
        ensureTable(table, earlier);
    }

    bool metMissingTable() const { return missingTable_; }
    void clearMissingTable() { missingTable_ = false; }

    // The rows of `table` whose Py matches the LIKE pattern, as the pattern
    // statement gives them (heaviest first), at most `limit`. Read through the
    // Py index; see likeRowids.
    void likeRows(const std::string& table, const std::string& pattern, int limit, std::vector<CodeTable>& out);

    // Creates the table and its index when missing; false when a lock, a full
    // disk or damage stopped it (other failures leave the statements to fail).
    bool createTable(const std::string& table) {
        const std::string t = storesql::quoteIdentifier(table);
        update("CREATE TABLE IF NOT EXISTS " + t +
                   " ('Py' TEXT NOT NULL ,'Word' TEXT NOT NULL ,'Weight' double NOT NULL , "
                   "'New' BOOL NOT NULL DEFAULT true)",
               {});
        if (!ok()) return false;
        update("CREATE INDEX IF NOT EXISTS " + storesql::quoteIdentifier(table + "_index") + " on " + t +
                   " ('Py' DESC, 'Weight' DESC)",
               {});
        return ok();
    }

    // createTable for a table that starts with the rows of the `earlier`
    // tables that exist, in their order: all in one step, so that a table is
    // never left made without them. An earlier table whose rows cannot be
    // read as user-dictionary rows is passed over.
    bool createTableFrom(const std::string& table, const Database::EarlierUserTables& earlier) {
        auto exists = [&](const std::string& name) {
            auto rs = query("SELECT 1 FROM sqlite_master WHERE type='table' AND name=? COLLATE NOCASE", {name});
            if (!rs) return false;
            const bool found = step(*rs);
            rs->close();
            return found;
        };
        if (!update("SAVEPOINT userTableFrom", {})) return false;
        const bool fresh = !exists(table) && ok();
        bool made = createTable(table);
        std::optional<ShapeCodes> codes;
        for (std::size_t i = 0; fresh && made && i < earlier.tables.size(); ++i) {
            const std::string& from = earlier.tables[i];
            if (from == table || !exists(from) || !ok()) continue;
            if (!codes) codes.emplace(earlier.codeTable);
            update("SAVEPOINT userTableRows", {});
            // One statement copies the rows; the shape-code test runs inside it.
            sqlite3* handle = db_->sqliteHandle();
            const bool tested = sqlite3_create_function_v2(handle, kShapeCodeFunction, 2,
                                                           SQLITE_UTF8 | SQLITE_DETERMINISTIC, &*codes,
                                                           &ShapeCodes::sqlMake, nullptr, nullptr, nullptr) == SQLITE_OK;
            const bool copied =
                tested && update("INSERT INTO " + storesql::quoteIdentifier(table) +
                                     " (Py, Word, Weight, New) SELECT CAST(Py AS TEXT), CAST(Word AS TEXT), Weight, New "
                                     "FROM " + storesql::quoteIdentifier(from) +
                                     " WHERE Py IS NOT NULL AND Word IS NOT NULL AND " + kShapeCodeFunction +
                                     "(Py, Word) ORDER BY rowid",
                                 {});
            if (tested)
                sqlite3_create_function_v2(handle, kShapeCodeFunction, 2, SQLITE_UTF8, nullptr, nullptr, nullptr,
                                           nullptr, nullptr);
            if (!copied && ok()) update("ROLLBACK TO userTableRows", {});
            update("RELEASE userTableRows", {});
        }
        made = made && ok();
        if (!made) update("ROLLBACK TO userTableFrom", {});
        update("RELEASE userTableFrom", {});
        return made && ok();
    }

    // The rowid of the first row of (code, word), -1 when none; false when a
    // lock, a full disk or damage stopped it.
    bool rowid(const std::string& table, const std::string& code, const std::string& word, std::int64_t& out) {
        out = -1;
        auto rs = query("SELECT rowid FROM " + storesql::quoteIdentifier(table) + " WHERE Py=? and Word=?",
                        {code, word});
        if (!rs) return ok();
        if (step(*rs)) out = rs->longForColumnIndex(0);
        rs->close();
        return ok();
    }

    // The statements of one write; false when one failed.
    bool write(const Database::UserWrite& w);
    bool writeRows(const Database::UserWrite& w);

    bool begin() {
        if (db_->beginImmediateTransaction()) return true;
        note(db_->lastErrorCode());
        return false;
    }
    bool commit() {
        if (db_->commit()) return true;
        note(db_->lastErrorCode());
        rollback();
        return false;
    }
    // SQLite may have rolled the transaction back itself (a full disk, an
    // I/O error): then there is nothing left to roll back.
    void rollback() {
        if (!sqlite3_get_autocommit(db_->sqliteHandle())) db_->rollback();
    }

private:
    // The rowids of the rows whose Py matches; false when the index cannot
    // serve the pattern (the plain statement must).
    bool likeRowids(const std::string& table, const std::string& pattern, std::vector<std::int64_t>& rowids);
    // The first Py in the range; none when the range is empty or a statement
    // failed. Answered from the connection's memory while `remembers_`.
    std::optional<std::string> firstPy(const std::string& table, const PyRange& range);
    // Empties the connection's remembered answers when the file changed since
    // they were read; whether firstPy may use them (the data version was read).
    bool checkRememberedAnswers();
    // The prefixes p + upper and p + lower that some Py begins with, added to
    // `out`; what p's least Py shows needs no query.
    void walkLetter(const std::string& table, const WalkPrefix& p, char upper, char lower,
                    std::vector<WalkPrefix>& out);
    bool rowidsInRange(const std::string& table, const PyRange& range, const std::string& pattern,
                       std::vector<std::int64_t>& rowids);
    void readRows(std::unique_ptr<sqlkit::SQLResultSet> rs, int limit, std::vector<CodeTable>& out);

    // Damage overrides; otherwise the first lock or full disk met stays.
    void note(int code) {
        if ((code & 0xff) == SQLITE_ERROR && db_->lastErrorMessage().rfind("no such table", 0) == 0)
            missingTable_ = true;
        if (storesql::isDamagedCode(code))
            out_ = Outcome::damaged;
        else if (out_ != Outcome::done)
            return;
        else if (storesql::isLockedCode(code))
            out_ = Outcome::busy;
        else if (storesql::isFullCode(code))
            out_ = Outcome::full;
    }

    SQLDatabase* db_;
    Outcome& out_;
    bool missingTable_ = false;
    bool remembers_ = false;
};

// The statements of one write; false when one failed.
bool UserStatements::write(const Database::UserWrite& w) {
    missingTable_ = false;
    if (!ensureTable(w.table, w.earlierTables)) return false;
    const bool written = writeRows(w);
    if (written || !missingTable_) return written;
    // Dropped since it was made on this connection: made again, written once more.
    remakeMissingTable(w.table, w.earlierTables);
    return ok() && writeRows(w);
}

bool UserStatements::writeRows(const Database::UserWrite& w) {
    UserStatements& st = *this;
    const std::string t = storesql::quoteIdentifier(w.table);
    const std::string& word = w.record.table;
    auto insert = [&](const std::string& code, bool isNew) {
        return st.update("INSERT INTO " + t + " VALUES(?,?,?,?)",
                         {code, word, weightValue(w.record.weight), isNew ? 1 : 0});
    };
    auto insertWithTwin = [&](const std::string& code, bool isNew) {
        if (!insert(code, isNew)) return false;
        return !(w.quanPin && hasApostrophe(code)) || insert(withoutApostrophes(code), isNew);
    };
    if (w.kind == Database::UserWrite::Kind::insert) return insertWithTwin(w.record.code, w.isNew);
    const bool remove = w.kind == Database::UserWrite::Kind::remove;
    std::string code = w.record.code;
    for (;;) {
        std::int64_t rowid = -1;
        if (!st.rowid(w.table, code, word, rowid)) return false;
        if (rowid < 0) return remove || insertWithTwin(code, false);
        if (!st.update(remove ? "DELETE FROM " + t + " WHERE rowid=?" : "UPDATE " + t + " SET Weight=Weight+1 WHERE rowid=?",
                       {rowid}))
            return false;
        if (!(w.quanPin && hasApostrophe(code))) return true;
        code = withoutApostrophes(code);
    }
}

// --- pattern lookups through the Py index ------------------------------------
//
// SQLite cannot use the Py index for "Py like ?" (LIKE ignores ASCII case,
// the index does not), so the statement reads and sorts the whole table. The
// rows are found here instead from ranges of the index that hold every match:
// the pattern's leading characters are walked one at a time, a literal
// character in both ASCII cases, a "_" as each ASCII character the index holds
// at that place, keeping only prefixes that some Py begins with. The walk
// stops at "%" and at a byte that is not ASCII.
// Every range is then read with the LIKE test itself, so exactly the rows of
// the statement are found; they are read back in rowid order and sorted by
// SQLite as the statement sorts them, so ties keep their order too.

namespace {

// Prefixes kept at one place of the walk; beyond it the walk stops where it is.
constexpr std::size_t kMaxWalkPrefixes = 64;
// Above this many matches the plain statement reads them as cheaply.
constexpr std::size_t kMaxIndexedMatches = 4096;

std::string rowidList(const std::vector<std::int64_t>& rowids) {
    std::string out = "[";
    for (std::size_t i = 0; i < rowids.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(rowids[i]);
    }
    return out + "]";
}

} // namespace

bool UserStatements::checkRememberedAnswers() {
    auto& memory = connectionMemory(db_);
    std::optional<std::int64_t> version;
    sqlkit::SQLError error;
    if (auto rs = db_->executeQuery("PRAGMA data_version", sqlkit::SQLArguments{}, &error)) {
        if (rs->next(&error)) version = rs->longForColumnIndex(0);
        rs->close();
    }
    if (!version || *version != memory.dataVersion) {
        memory.leastPy.clear();
        memory.dataVersion = version.value_or(-1);
    }
    return remembers_ = version.has_value();
}

std::optional<std::string> UserStatements::firstPy(const std::string& table, const PyRange& range) {
    // Texts hold no NUL: one separates the parts of the key.
    std::string key = table;
    key += '\0';
    key += range.low;
    key += range.high ? '\0' + *range.high : std::string();
    auto& memory = connectionMemory(db_);
    if (remembers_)
        if (auto it = memory.leastPy.find(key); it != memory.leastPy.end()) return it->second;
    const std::string t = storesql::quoteIdentifier(table);
    auto rs = range.high ? query("SELECT Py FROM " + t + " WHERE Py >= ? AND Py < ? ORDER BY Py LIMIT 1",
                                 {range.low, *range.high})
                         : query("SELECT Py FROM " + t + " WHERE Py >= ? AND Py < x'' ORDER BY Py LIMIT 1",
                                 {range.low});
    if (!rs) return std::nullopt;
    std::optional<std::string> py;
    if (step(*rs)) py = rs->stringForColumnIndex(0);
    rs->close();
    if (remembers_ && ok()) {
        if (memory.leastPy.size() >= kMaxLeastPyAnswers) memory.leastPy.clear();
        memory.leastPy.emplace(std::move(key), py);
    }
    return py;
}

void UserStatements::walkLetter(const std::string& table, const WalkPrefix& p, char upper, char lower,
                                std::vector<WalkPrefix>& out) {
    const int known = p.nextByte();
    const auto u = static_cast<unsigned char>(upper), l = static_cast<unsigned char>(lower);
    // The least Py of p shows what follows p first: nothing begins with p
    // and a smaller byte, and the byte it holds is there.
    if (known > l) return;
    if (known == l) {
        out.push_back({p.text + lower, p.least});
        return;
    }
    const std::string withUpper = p.text + upper, withLower = p.text + lower;
    auto findLower = [&] {
        if (auto py = firstPy(table, {withLower, afterPrefix(withLower)})) out.push_back({withLower, std::move(*py)});
    };
    if (known > u) return findLower();
    if (known == u) {
        out.push_back({withUpper, p.least});
        return findLower();
    }
    // Both unknown: one query from the upper case to the end of the lower
    // case; its least Py answers for both, or for the upper case alone.
    auto py = firstPy(table, {withUpper, afterPrefix(withLower)});
    if (!py || py->size() <= p.text.size()) return;
    const auto c = static_cast<unsigned char>((*py)[p.text.size()]);
    if (c == l) {
        out.push_back({withLower, std::move(*py)});
        return;
    }
    if (c == u) out.push_back({withUpper, std::move(*py)});
    findLower();
}

bool UserStatements::rowidsInRange(const std::string& table, const PyRange& range, const std::string& pattern,
                                   std::vector<std::int64_t>& rowids) {
    const std::string t = storesql::quoteIdentifier(table);
    auto rs = range.high ? query("SELECT rowid FROM " + t + " WHERE Py >= ? AND Py < ? AND Py like ?",
                                 {range.low, *range.high, pattern})
                         : query("SELECT rowid FROM " + t + " WHERE Py >= ? AND Py < x'' AND Py like ?",
                                 {range.low, pattern});
    if (!rs) return false;
    while (step(*rs)) rowids.push_back(rs->longForColumnIndex(0));
    rs->close();
    return ok();
}

bool UserStatements::likeRowids(const std::string& table, const std::string& pattern,
                                std::vector<std::int64_t>& rowids) {
    const std::string t = storesql::quoteIdentifier(table);
    // Values stored as numbers sort before every text and may match too.
    {
        auto rs = query("SELECT rowid FROM " + t + " WHERE Py < '' AND Py like ?", {pattern});
        if (!rs) return true;  // the table is missing: no rows, as the statement finds
        while (step(*rs)) rowids.push_back(rs->longForColumnIndex(0));
        rs->close();
        if (!ok()) return true;
    }
    // The ranges hold the matches only where Py compares as bytes.
    const char* collation = nullptr;
    if (sqlite3_table_column_metadata(db_->sqliteHandle(), "main", table.c_str(), "Py", nullptr, &collation,
                                      nullptr, nullptr, nullptr) != SQLITE_OK ||
        !collation || sqlite3_stricmp(collation, "BINARY") != 0)
        return false;

    std::vector<PyRange> ranges;
    std::vector<WalkPrefix> prefixes{{}};
    // Whether the walk reached the end of the pattern: then a match is one of
    // the prefixes exactly (or that and a NUL, where LIKE stops reading).
    bool whole = true;
    for (std::size_t i = 0; i < pattern.size() && !prefixes.empty(); ++i) {
        const auto b = static_cast<unsigned char>(pattern[i]);
        if (b == '%' || b == 0 || b >= 0x80) {
            whole = false;
            break;
        }
        std::vector<WalkPrefix> next;
        for (const auto& p : prefixes) {
            const std::string& text = p.text;
            const int known = p.nextByte();
            if (b == '_') {
                // Each ASCII character that follows p somewhere; a NUL ends
                // the text for LIKE, so nothing follows it. The last query
                // also tells whether a byte that is not ASCII follows p.
                std::string low = text + '\x01';
                bool more = true, notAscii = true;
                if (known >= 0x80) {
                    more = false;
                } else if (known > 0) {
                    next.push_back({text + static_cast<char>(known), p.least});
                    more = known < 0x7F;
                    low = text + static_cast<char>(known + 1);
                }
                while (more) {
                    auto py = firstPy(table, {low, afterPrefix(text)});
                    if (!py) notAscii = false;
                    if (!py || py->size() <= text.size()) break;
                    const auto c = static_cast<unsigned char>((*py)[text.size()]);
                    if (c >= 0x80) break;
                    next.push_back({text + static_cast<char>(c), std::move(*py)});
                    more = c < 0x7F;
                    low = text + static_cast<char>(c + 1);
                }
                // Texts where a character that is not ASCII follows p are read whole.
                if (notAscii) ranges.push_back({text + '\x80', afterPrefix(text)});
            } else if (std::isalpha(b)) {
                // A letter in either ASCII case, as LIKE compares it.
                walkLetter(table, p, static_cast<char>(std::toupper(b)), static_cast<char>(std::tolower(b)), next);
            } else if (known < 0 || b > known) {
                const std::string q = text + static_cast<char>(b);
                if (auto py = firstPy(table, {q, afterPrefix(q)})) next.push_back({q, std::move(*py)});
            } else if (b == known) {
                next.push_back({text + static_cast<char>(b), p.least});
            }
            if (!ok()) return true;
        }
        if (next.size() > kMaxWalkPrefixes) {
            whole = false;
            break;
        }
        prefixes = std::move(next);
    }
    for (const auto& p : prefixes) {
        // A whole match is the prefix itself: none when its least Py is longer
        // (and not the prefix and a NUL).
        if (whole && p.nextByte() > 0) continue;
        ranges.push_back({p.text, whole ? std::optional<std::string>(p.text + '\x01') : afterPrefix(p.text)});
    }
    for (const auto& range : ranges)
        if (!rowidsInRange(table, range, pattern, rowids)) return true;
    std::sort(rowids.begin(), rowids.end());
    rowids.erase(std::unique(rowids.begin(), rowids.end()), rowids.end());
    return rowids.size() <= kMaxIndexedMatches;
}

void UserStatements::readRows(std::unique_ptr<sqlkit::SQLResultSet> rs, int limit, std::vector<CodeTable>& out) {
    if (!rs) return;
    CodeTable r;
    int read = 0;
    while (read < limit && step(*rs)) {
        ++read;
        if (readUserRow(*rs, r)) out.push_back(std::move(r));
    }
    rs->close();
}

void UserStatements::likeRows(const std::string& table, const std::string& pattern, int limit,
                              std::vector<CodeTable>& out) {
    // One read transaction: the file is locked once for all the statements.
    const bool began = db_->beginDeferredTransaction();
    checkRememberedAnswers();
    std::vector<std::int64_t> rowids;
    if (!likeRowids(table, pattern, rowids)) {
        readRows(query(storesql::userPatternStatement(table), {pattern}), limit, out);
    } else if (ok() && !rowids.empty()) {
        // In rowid order into the sort, as the table scan of the statement.
        auto rs = query("SELECT * FROM " + storesql::quoteIdentifier(table) +
                            " WHERE rowid IN (SELECT value FROM json_each(?)) ORDER BY Weight DESC",
                        {rowidList(rowids)});
        // An SQLite without its JSON functions: the plain statement.
        if (!rs && ok()) rs = query(storesql::userPatternStatement(table), {pattern});
        readRows(std::move(rs), limit, out);
    }
    if (began && !sqlite3_get_autocommit(db_->sqliteHandle()) && !db_->commit()) rollback();
}

// --- access to user.db ---------------------------------------------------------

void Database::noteUserLocked() {
    const auto until = Clock::now() + kUserLockedMemory;
    userLockedUntil_.store(until.time_since_epoch().count());
}

bool Database::userLockedRecently() const {
    return Clock::now().time_since_epoch().count() < userLockedUntil_.load();
}

Database::UserOutcome Database::inUserDatabase(bool keyPath,
                                               const std::function<void(SQLDatabase*, UserOutcome&)>& fn,
                                               bool writes) {
    for (int attempt = 0;; ++attempt) {
        UserOutcome out = UserOutcome::done;
        const sqlkit::SQLDatabaseQueue* used = nullptr;
        const bool ran = withQueue(Queue::user, [&](sqlkit::SQLDatabaseQueue& q) {
            used = &q;
            q.inDatabase([&](SQLDatabase* db) {
                if (!db || !db->sqliteHandle()) {
                    out = UserOutcome::closed;
                    return;
                }
                // Another process may hold the lock: wait a moment at most,
                // never the connection's default seconds. Decided here, so
                // that blocks queued behind one that met the lock do not wait.
                const bool skipWait = keyPath && userLockedRecently();
                sqlite3_busy_timeout(db->sqliteHandle(), skipWait ? 0 : static_cast<int>(kUserLockWait.count()));
                // The lock was logged when it was met; every key need not say it again.
                const bool logs = db->logsErrors();
                if (skipWait) db->setLogsErrors(false);
                fn(db, out);
                db->setLogsErrors(logs);
            });
        }, writes);
        if (!ran) return UserOutcome::closed;
        if (out == UserOutcome::busy) noteUserLocked();
        if (out != UserOutcome::damaged || attempt > 0) return out;
        replaceDamagedFile(Queue::user, used);
    }
}

// --- table name and reads --------------------------------------------------------

std::string Database::userDictTableName() const { return userDictTableName(*currentSettings()); }

namespace {

// The double-pinyin layouts that can have been chosen while a code table was
// in use: the shipped ones (the chosen one is added where it is needed).
constexpr const char* kShippedLayouts[] = {
    "智能ABC",      "小浪双拼",          "紫光拼音", "自然码", "拼音加加", "微软双拼2003",
    "微软双拼2003标准版", "大牛双拼", "星空键道", "键道3",    "键道6",    "国标双拼",
};

contract::UserDictSettings tableSettings(const Settings& s) {
    return {s.quanPin, s.codeTableName, s.inputPlanName, s.disableDatabase, s.fourCode};
}

bool shapeCodeMode(const Settings& s) { return contract::learnsShapeCodes(tableSettings(s)); }

} // namespace

std::string Database::userDictTableName(const Settings& s) const {
    return contract::userDictTableName(tableSettings(s));
}

Database::EarlierUserTables Database::userDictEarlierTables(const Settings& s) const {
    EarlierUserTables earlier;
    if (!shapeCodeMode(s)) return earlier;
    // The tables of double pinyin with this code table: the chosen layout's first,
    // then the others in a fixed order.
    const auto mixed = [&s](std::string_view layout) {
        return contract::userDictTableName({false, s.codeTableName, layout, false, 0});
    };
    earlier.tables.push_back(mixed(s.inputPlanName));
    for (const char* layout : kShippedLayouts)
        if (layout != s.inputPlanName) earlier.tables.push_back(mixed(layout));
    earlier.codeTable = mainCodeTableDBLocalPath();
    return earlier;
}

void Database::createUserDictTable(const std::string& tableName) {
    const auto settings = currentSettings();
    const auto earlier = tableName == userDictTableName(*settings) ? userDictEarlierTables(*settings)
                                                                   : EarlierUserTables{};
    inUserDatabase(false, [&](SQLDatabase* db, UserOutcome& out) {
        UserStatements(db, out).ensureTable(tableName, earlier);
    });
}

void Database::prepareUserDictTable() {
    const auto settings = currentSettings();
    // Only the shape-code table starts with a copy of earlier rows.
    if (settings->userDict && shapeCodeMode(*settings)) createUserDictTable(userDictTableName(*settings));
}

std::vector<CodeTable> Database::userDictionaryByPy(const std::string& key, int limit) {
    return userRowsByPy(key, limit, nullptr);
}

Database::UserRows Database::userRowsOf(const std::string& key, int limit) {
    UserRows found;
    found.rows = userRowsByPy(key, limit, &found.complete);
    return found;
}

std::vector<CodeTable> Database::userRowsByPy(const std::string& key, int limit, bool* complete) {
    std::vector<CodeTable> records;
    const auto settings = currentSettings();
    if (!settings->userDict) return records;
    const std::string table = userDictTableName(*settings);
    const auto earlier = userDictEarlierTables(*settings);
    const auto out = inUserDatabase(true, [&](SQLDatabase* db, UserOutcome& o) {
        records.clear();
        UserStatements st(db, o);
        if (!st.ensureTable(table, earlier) || limit <= 0) return;
        auto rs = st.query("SELECT * FROM " + storesql::quoteIdentifier(table) + " WHERE Py=? ORDER BY Weight DESC",
                           {key});
        if (!rs) return st.remakeMissingTable(table, earlier);
        CodeTable r;
        while (static_cast<int>(records.size()) < limit && st.step(*rs))
            if (readUserRow(*rs, r)) records.push_back(std::move(r));
        rs->close();
    });
    // Rows missed because of a lock or a failed read are not the whole answer.
    if (complete) *complete = out == UserOutcome::done || out == UserOutcome::closed;
    return records;
}

bool Database::userDictionaryHasLongerKey(const std::string& key) {
    const auto settings = currentSettings();
    const std::string end = storesql::longerValuesEnd(key);
    if (!settings->userDict || end.empty()) return false;
    const std::string table = userDictTableName(*settings);
    const auto earlier = userDictEarlierTables(*settings);
    bool found = false;
    inUserDatabase(true, [&](SQLDatabase* db, UserOutcome& o) {
        found = false;
        UserStatements st(db, o);
        if (!st.ensureTable(table, earlier)) return;
        auto rs = st.query(storesql::longerValueStatement(table, "Py"), {key, end});
        if (!rs) return st.remakeMissingTable(table, earlier);
        found = st.step(*rs);
        rs->close();
    });
    return found;
}

void Database::userWordExtendingKey(const std::string& sql, const std::string& key,
                                    std::vector<CodeTable>& records) {
    const auto settings = currentSettings();
    if (!settings->userDict) return;
    const std::string table = userDictTableName(*settings);
    // The pattern statement of the current table is read through the index.
    const bool indexed = sql == storesql::userPatternStatement(table);
    std::vector<CodeTable> found;
    inUserDatabase(true, [&](SQLDatabase* db, UserOutcome& o) {
        found.clear();
        UserStatements st(db, o);
        if (indexed) return st.likeRows(table, key + "__", 1, found);
        auto rs = st.query(sql, {key + "__"});
        if (!rs) return;
        CodeTable r;
        if (st.step(*rs) && readUserRow(*rs, r)) found.push_back(std::move(r));
        rs->close();
    });
    records.insert(records.end(), found.begin(), found.end());
}

void Database::userWordsByInitials(const std::string& key, std::vector<CodeTable>& records) {
    const auto settings = currentSettings();
    if (!settings->userDict) return;
    const std::string table = userDictTableName(*settings);
    // One wildcard after every character (UTF-8 sequences kept whole).
    std::string pattern;
    for (const auto ch : plat::utf8Characters(key)) {
        pattern += ch;
        pattern += '_';
    }
    std::vector<CodeTable> found;
    inUserDatabase(true, [&](SQLDatabase* db, UserOutcome& o) {
        found.clear();
        UserStatements(db, o).likeRows(table, pattern, 2, found);
    });
    records.insert(records.end(), found.begin(), found.end());
}

std::int64_t Database::userWordRowid(const CodeTable& record) {
    const auto settings = currentSettings();
    const std::string table = userDictTableName(*settings);
    const auto earlier = userDictEarlierTables(*settings);
    std::int64_t rowid = -1;
    inUserDatabase(true, [&](SQLDatabase* db, UserOutcome& o) {
        UserStatements st(db, o);
        if (st.ensureTable(table, earlier) && !st.rowid(table, record.code, record.table, rowid)) return;
        st.remakeMissingTable(table, earlier);
    });
    return rowid;
}

// --- writes ------------------------------------------------------------------------

void Database::insertUserWord(CodeTable& record, bool isNew) {
    const auto settings = currentSettings();
    UserWrite w{UserWrite::Kind::insert, userDictTableName(*settings), userDictEarlierTables(*settings), record,
                isNew, settings->quanPin, learntWith(*this)};
    if (settings->quanPin && hasApostrophe(record.code)) record.code = withoutApostrophes(record.code);
    submitUserWrites({std::move(w)});
}

void Database::updateUserWordRow(CodeTable& record, bool remove) {
    const auto settings = currentSettings();
    UserWrite w{remove ? UserWrite::Kind::remove : UserWrite::Kind::raise, userDictTableName(*settings),
                userDictEarlierTables(*settings), record, false, settings->quanPin, learntWith(*this)};
    if (settings->quanPin && hasApostrophe(record.code)) record.code = withoutApostrophes(record.code);
    submitUserWrites({std::move(w)});
}

Database::UserOutcome Database::applyUserWrites(const std::vector<UserWrite>& writes, bool keyPath, bool quiet) {
    // One transaction, so that writes stopped by a lock or a full disk leave
    // nothing behind and can be run again whole; a save point per write, so
    // that one that fails for another reason is left out alone.
    // The file is the one at the path (the queue was checked just before);
    // words learnt with a file replaced since are left out.
    const std::string path = userDBLocalPath();
    return inUserDatabase(keyPath, [&](SQLDatabase* db, UserOutcome& o) {
        if (quiet) db->setLogsErrors(false);  // inUserDatabase restores it
        UserStatements st(db, o);
        if (!st.begin()) return;
        const auto now = fileNow(path);
        // A file whose words could not be read when it was opened (another
        // program held its lock) is looked at now, before anything is written.
        std::vector<bool> goes;
        for (bool looked = false;; looked = true) {
            goes.clear();
            bool untold = false;
            {
                std::lock_guard lk(pending_->m);
                for (const auto& w : writes) {
                    const auto g = pending_->goes(w, now);
                    untold = untold || !g;
                    goes.push_back(g.value_or(false));
                }
            }
            if (!untold || looked || !now) break;
            const auto empty = holdsNoRow(db);
            if (!empty) break;
            std::lock_guard lk(pending_->m);
            pending_->noteOpened(*now, *empty);
        }
        for (std::size_t i = 0; i < writes.size(); ++i) {
            const auto& w = writes[i];
            if (!goes[i]) continue;
            if (!st.update("SAVEPOINT userWrite", {})) break;
            const bool written = st.write(w);
            if (!st.ok()) break;
            if (!written) st.update("ROLLBACK TO userWrite", {});
            st.update("RELEASE userWrite", {});
        }
        if (st.ok())
            st.commit();
        else
            st.rollback();
    }, true);
}

void Database::submitUserWrites(std::vector<UserWrite> writes) {
    // Behind writes that already wait, to keep their order.
    auto waiting = [this] {
        std::lock_guard lk(pending_->m);
        return pending_->waiting();
    };
    UserOutcome stopped = UserOutcome::done;
    if (!waiting()) {
        std::lock_guard order(userWriteMutex_);
        std::size_t i = 0;
        if (!waiting()) {
            // Within an episode of a full disk its failures were logged once.
            const bool quiet = [this] {
                std::lock_guard lk(pending_->m);
                return pending_->inFullEpisode(Clock::now());
            }();
            for (; i < writes.size(); ++i) {
                const auto out = applyUserWrites({writes[i]}, true, quiet);
                if (mustWait(out)) {
                    stopped = out;
                    break;
                }
            }
        }
        writes.erase(writes.begin(), writes.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (stopped != UserOutcome::done) noteWaitReason(stopped);
    if (!writes.empty()) enqueueUserWrites(std::move(writes));
}

void Database::noteWaitReason(UserOutcome out) {
    // A store closed at the end (a retry racing the last flush) tells nothing
    // new: the reason met last still holds.
    if (out == UserOutcome::closed) return;
    {
        std::lock_guard lk(pending_->m);
        pending_->full = out == UserOutcome::full;
        pending_->locked = out == UserOutcome::busy;
        if (!pending_->full) return;
        const auto now = Clock::now();
        const bool told = pending_->toldFull || pending_->inFullEpisode(now);
        if (!pending_->inFullEpisode(now)) pending_->toldRoom = false;
        pending_->fullEpisode = true;
        pending_->lastFull = now;
        pending_->toldFull = pending_->reported = true;
        if (told) return;
    }
    const auto trouble = userDatabaseTrouble();
    if (trouble.kind == UserTrouble::diskFull) {
        plat::log("user.db cannot be written, the disk is full: learnt words wait in memory and are written when "
                  "there is room again");
        tellUser("磁盘空间不足", "磁盘已满，新学的词暂存在内存中，腾出空间后会自动写入。");
        return;
    }
    plat::log("user.db cannot be written: " + trouble.text + "; learnt words wait in memory");
    tellUser("用户词库无法写入", trouble.notice + "，新学的词暂存在内存中。");
}

Database::UserTrouble Database::userDatabaseTrouble() const {
    const std::string file = userDBLocalPath();
    const std::string folder = locations_.userFolder.string();
    struct stat st{};
    const bool exists = ::stat(file.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        return {UserTrouble::notAFile, file + " is a directory, not a database file", "用户词库 user.db 是一个文件夹，不是词库文件"};
    if (exists && !S_ISREG(st.st_mode))
        return {UserTrouble::notAFile, file + " is not a regular file", "用户词库 user.db 不是普通文件"};
    // SQLite cannot write the file without its journal (a FIFO there is never opened).
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const std::string companion = file + suffix;
        const std::string name = std::string("user.db") + suffix;
        struct stat cs{};
        if (::lstat(companion.c_str(), &cs) != 0 || S_ISREG(cs.st_mode)) continue;
        if (S_ISDIR(cs.st_mode))
            return {UserTrouble::notAFile, companion + " is a directory, not a journal file",
                    "用户词库的日志文件 " + name + " 是一个文件夹"};
        return {UserTrouble::notAFile, companion + " is not a regular file", "用户词库的日志文件 " + name + " 不是普通文件"};
    }
    // A read-only file system refuses every write, whatever the permissions say.
    if (::access(folder.c_str(), W_OK) != 0)
        return errno == EROFS
                   ? UserTrouble{UserTrouble::noPermission, "the folder " + folder + " is on a read-only file system",
                                 "文件夹 " + folder + " 所在的文件系统只能读取，不能写入"}
                   : UserTrouble{UserTrouble::noPermission,
                                 "the folder " + folder + " may not be written (no write permission)",
                                 "没有写入文件夹 " + folder + " 的权限"};
    if (exists && ::access(file.c_str(), W_OK) != 0)
        return errno == EROFS ? UserTrouble{UserTrouble::noPermission, file + " is on a read-only file system",
                                            "用户词库 user.db 所在的文件系统只能读取，不能写入"}
                              : UserTrouble{UserTrouble::noPermission, file + " may not be written (no write permission)",
                                            "没有写入用户词库 user.db 的权限"};
    {
        std::lock_guard lk(pending_->m);
        if (pending_->full) return {UserTrouble::diskFull, "the disk is full", "磁盘已满"};
        // Closed at the end after the last attempt met the lock: the lock is the reason.
        if (pending_->locked)
            return {UserTrouble::locked, file + " is in use by another program", "用户词库被其他程序占用"};
    }
    if (!isOpen()) return {UserTrouble::closed, "the dictionary files are closed", "词库已关闭"};
    return {UserTrouble::locked, file + " is in use by another program", "用户词库被其他程序占用"};
}

void Database::enqueueUserWrites(std::vector<UserWrite> writes) {
    bool firstOfSpell = false, tellLoss = false, full = false;
    std::vector<std::string> refused;
    {
        std::lock_guard lk(pending_->m);
        for (auto& w : writes) {
            if (pending_->writes.size() < kMaxPendingUserWrites) {
                pending_->writes.push_back(std::move(w));
            } else {
                ++pending_->lost;
                refused.push_back(w.record.table);
            }
        }
        if (!pending_->reported) firstOfSpell = pending_->reported = true;
        tellLoss = !refused.empty() && !pending_->toldLoss;
        if (tellLoss) pending_->toldLoss = true;
        full = pending_->full;
    }
    if (firstOfSpell)
        plat::log("user.db cannot be written now (" + userDatabaseTrouble().text +
                  "): learnt words wait and are written when it can be");
    const std::string stayed = full ? "the disk stayed full" : "user.db stayed locked";
    for (const auto& word : refused) plat::log(stayed + ": the word " + word + " was not learnt");
    if (tellLoss && full)
        tellUser("磁盘空间不足", "磁盘长时间已满，之后新学的词未能保存。");
    else if (tellLoss)
        tellUser("用户词库被占用", "用户词库长时间被其他程序占用，之后新学的词未能保存。");
    startRetrying(false);
}

void Database::userFileStartedAfresh(const std::string& damagedAside) {
    const KeptFor damaged = fileIdentity(damagedAside), fresh = fileIdentity(userDBLocalPath());
    if (damaged == KeptFor{}) return;
    std::lock_guard lk(pending_->m);
    pending_->startedAfresh.emplace_back(damaged, fresh);
}

void Database::userFileOpened(SQLDatabase* db) {
    const auto file = fileNow(userDBLocalPath());
    if (!file || *file == KeptFor{}) return;
    {
        std::lock_guard lk(pending_->m);
        if (pending_->openedEmpty(file)) return;
    }
    // Another program's lock may keep it from being read: then it is looked
    // at before the first word is written into it.
    const auto empty = holdsNoRow(db);
    if (!empty) return;
    std::lock_guard lk(pending_->m);
    pending_->noteOpened(*file, *empty);
}

std::size_t Database::dropWordsOfEarlierFiles() {
    const auto now = fileNow(userDBLocalPath());
    if (!now) return 0;
    const bool open = isOpen();
    std::size_t dropped = 0;
    {
        std::lock_guard lk(pending_->m);
        auto stale = [&](UserWrite& w) {
            w.meantFor = PendingWrites::heir(pending_->startedAfresh, w.meantFor);
            // Learnt while the store was closed: meant for the file it opened since.
            if (w.meantFor == KeptFor{} && open) w.meantFor = *now;
            return pending_->goes(w, now) == false;
        };
        dropped = static_cast<std::size_t>(std::erase_if(pending_->writes, stale));
        for (auto& k : pending_->kept) dropped += static_cast<std::size_t>(std::erase_if(k.writes, stale));
    }
    if (dropped)
        plat::log("user.db: " + std::to_string(dropped) +
                  " learnt words were not written: the user dictionary was emptied after they were learnt");
    return dropped;
}

bool Database::flushPendingOnce(UserOutcome* last) {
    constexpr std::size_t kBatch = 64;
    std::lock_guard order(userWriteMutex_);
    bool progressed = false;
    std::size_t batchSize = kBatch;
    bool quiet = false;
    dropWordsOfEarlierFiles();
    // An earlier end's kept files first, each in one transaction; a file goes
    // only once its words are in user.db.
    for (;;) {
        std::vector<UserWrite> words;
        {
            std::lock_guard lk(pending_->m);
            if (pending_->kept.empty()) break;
            words = pending_->kept.front().writes;
            quiet = pending_->full;
        }
        const auto out = words.empty() ? UserOutcome::done : applyUserWrites(words, true, quiet);
        if (mustWait(out)) {
            noteWaitReason(out);
            if (last) *last = out;
            return progressed;
        }
        PendingWrites::Kept done;
        {
            std::lock_guard lk(pending_->m);
            done = std::move(pending_->kept.front());
            pending_->kept.pop_front();
        }
        ::unlink((locations_.userFolder / done.name).c_str());
        ::close(done.fd);
        progressed = true;
    }
    for (;;) {
        std::vector<UserWrite> batch;
        {
            std::lock_guard lk(pending_->m);
            if (pending_->writes.empty()) {
                if (progressed && pending_->reported && !pending_->toldFull)
                    plat::log("user.db is free again: the waiting words are written");
                if (progressed && pending_->reported && pending_->toldFull && !pending_->toldRoom) {
                    plat::log("user.db can be written again: the waiting words are written");
                    pending_->toldRoom = true;
                }
                pending_->reported = pending_->toldLoss = pending_->full = pending_->toldFull = pending_->locked = false;
                if (last) *last = UserOutcome::done;
                return progressed;
            }
            const std::size_t n = std::min(batchSize, pending_->writes.size());
            batch.assign(pending_->writes.begin(), pending_->writes.begin() + static_cast<std::ptrdiff_t>(n));
            // The full disk was logged when it was met; every retry need not say it again.
            quiet = pending_->full;
        }
        // Not waiting for a lock met a moment ago keeps the queue of user.db
        // free for the lookups; the retry loop comes back soon enough.
        const auto out = applyUserWrites(batch, true, quiet);
        // A disk with a little room may take the writes one by one.
        if (out == UserOutcome::full && batch.size() > 1) {
            batchSize = 1;
            continue;
        }
        if (mustWait(out)) {
            noteWaitReason(out);
            if (last) *last = out;
            return progressed;
        }
        {
            std::lock_guard lk(pending_->m);
            pending_->writes.erase(pending_->writes.begin(),
                                   pending_->writes.begin() + static_cast<std::ptrdiff_t>(batch.size()));
        }
        progressed = true;
    }
}

std::shared_ptr<Database::PendingWrites> Database::makePendingWrites() { return std::make_shared<PendingWrites>(); }

void Database::stopRetrying() {
    std::lock_guard lk(pending_->m);
    pending_->stopping = true;
    pending_->wake.notify_all();
}

void Database::startRetrying(bool now) {
    {
        std::lock_guard lk(pending_->m);
        if (pending_->stopping || !pending_->waiting()) return;
        if (pending_->retrying) {
            if (now) pending_->wake.notify_all();
            return;
        }
        pending_->retrying = true;
    }
    plat::WorkerPool::shared().submit([store = weak_from_this(), pending = pending_] { retryLoop(store, pending); });
}

void Database::retryLoop(std::weak_ptr<Database> store, std::shared_ptr<PendingWrites> pending) {
    constexpr std::chrono::milliseconds kFirst{50}, kLongest{2000};
    auto backoff = kFirst;
    std::unique_lock lk(pending->m);
    while (!pending->stopping && pending->waiting()) {
        pending->wake.wait_for(lk, backoff);
        if (pending->stopping) break;
        lk.unlock();
        UserOutcome last = UserOutcome::done;
        bool progressed = false;
        if (auto self = store.lock()) progressed = self->flushPendingOnce(&last);
        else last = UserOutcome::closed;
        lk.lock();
        // A closed store restarts the loop when it opens again.
        if (last == UserOutcome::closed) break;
        backoff = progressed ? kFirst : std::min(backoff * 2, kLongest);
    }
    pending->retrying = false;
}

bool Database::flushPendingUserWrites(Clock::time_point deadline) {
    constexpr std::chrono::milliseconds kPause{50};
    for (;;) {
        UserOutcome last = UserOutcome::done;
        flushPendingOnce(&last);
        if (pendingUserWrites() == 0) return true;
        if (last == UserOutcome::closed) return false;
        const auto now = Clock::now();
        if (now >= deadline) return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(kPause, deadline - now));
    }
}

std::size_t Database::pendingUserWrites() const {
    std::lock_guard lk(pending_->m);
    std::size_t n = pending_->writes.size();
    for (const auto& k : pending_->kept) n += k.writes.size();
    return n;
}

std::size_t Database::lostUserWrites() const {
    std::lock_guard lk(pending_->m);
    return pending_->lost;
}

// --- words kept for the next start ----------------------------------------------

namespace {

namespace fs = std::filesystem;

constexpr const char* kKeptWordsPrefix = ".pending-words-";
constexpr const char* kKeptWordsSuffix = ".plist";
// Far above what the queue of waiting writes can hold.
constexpr std::size_t kMaxKeptWordsBytes = 8 << 20;

bool isKeptWordsName(const std::string& name) {
    const std::string prefix = kKeptWordsPrefix, suffix = kKeptWordsSuffix;
    return name.size() > prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
           name.find('/') == std::string::npos;
}

} // namespace

std::size_t Database::keepPendingUserWrites(std::string* error) {
    stopRetrying();
    std::deque<UserWrite> writes;
    std::deque<PendingWrites::Kept> claimed;
    {
        std::lock_guard order(userWriteMutex_);
        std::lock_guard lk(pending_->m);
        writes.swap(pending_->writes);
        claimed.swap(pending_->kept);
    }
    // Kept files this start took and could not write stay as they are, for the next.
    std::size_t stay = 0;
    for (auto& k : claimed) {
        stay += k.writes.size();
        ::close(k.fd);
        k.fd = -1;
        if (!k.writes.empty())
            plat::log("user.db: " + std::to_string(k.writes.size()) + " learnt words stay in " + k.name +
                      " for the next start");
    }
    // Each word is kept for the file it goes into: the one at the path, unless
    // it is meant for another and whether that one was opened empty is not
    // known (it was locked); then for its own, and the next start decides.
    // Words meant for another file are not kept for one opened empty.
    const auto now = fileNow(userDBLocalPath());
    const KeptFor keptFor = now.value_or(KeptFor{});
    std::vector<std::pair<KeptFor, std::vector<UserWrite>>> groups;
    std::size_t stale = 0;
    {
        std::lock_guard lk(pending_->m);
        for (auto& w : writes) {
            const auto goes = pending_->goes(w, now);
            if (goes == false) {
                ++stale;
                continue;
            }
            const KeptFor stamp = goes ? keptFor : PendingWrites::heir(pending_->startedAfresh, w.meantFor);
            auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == stamp; });
            if (group == groups.end()) group = groups.insert(groups.end(), {stamp, {}});
            group->second.push_back(std::move(w));
        }
    }
    if (stale)
        plat::log("user.db: " + std::to_string(stale) +
                  " learnt words were not kept: the user dictionary was emptied after they were learnt");
    // Writes one kept file: the words, meant for the user.db `stamp`; how many.
    auto keepInFile = [&](const KeptFor& stamp, const std::vector<UserWrite>& writes, std::size_t index) -> std::size_t {
        plat::PlistValue::Array list;
        for (const auto& w : writes) {
            plat::PlistValue::Array earlier;
            for (const auto& t : w.earlierTables.tables) earlier.emplace_back(t);
            list.emplace_back(plat::PlistValue::Dictionary{
                {"kind", plat::PlistValue(static_cast<std::int64_t>(w.kind))},
                {"table", plat::PlistValue(w.table)},
                {"earlierTables", plat::PlistValue(std::move(earlier))},
                {"earlierCodeTable", plat::PlistValue(w.earlierTables.codeTable)},
                {"code", plat::PlistValue(w.record.code)},
                {"word", plat::PlistValue(w.record.table)},
                {"weight", plat::PlistValue(std::isfinite(w.record.weight) ? w.record.weight : 0.0)},
                {"isNew", plat::PlistValue(w.isNew)},
                {"quanPin", plat::PlistValue(w.quanPin)}});
        }
        const plat::PlistValue file(plat::PlistValue::Dictionary{
            {"userDBDevice", plat::PlistValue(stamp.device)},
            {"userDBInode", plat::PlistValue(stamp.inode)},
            {"userDBBorn", plat::PlistValue(stamp.born)},
            {"words", plat::PlistValue(std::move(list))}});
        const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        const std::string name = std::string(kKeptWordsPrefix) + std::to_string(::getpid()) + "-" +
                                 std::to_string(millis) + (index ? "-" + std::to_string(index) : "") + kKeptWordsSuffix;
        const std::string xml = plat::plistToXml(file);
        std::string why;
        if (xml.empty() || !plat::writePrivateFileAtomically(locations_.userFolder / name, xml, &why)) {
            if (why.empty()) why = "the words cannot be written as a property list";
            plat::log("user.db: " + std::to_string(writes.size()) + " learnt words could not be kept for the next start (" +
                      why + ")");
            if (error) *error = why;
            return 0;
        }
        plat::log("user.db: " + std::to_string(writes.size()) + " learnt words are kept in " + name +
                  " for the next start");
        return writes.size();
    };
    std::size_t kept = stay;
    bool failed = false;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        auto& [stamp, words] = groups[i];
        const auto n = keepInFile(stamp, words, i);
        if (!n) {
            // Still waiting, for whoever asks how many were not saved.
            failed = true;
            std::lock_guard lk(pending_->m);
            for (auto& w : words) pending_->writes.push_back(std::move(w));
        }
        kept += n;
    }
    return failed ? 0 : kept;
}

namespace {

// A kept file an earlier version claimed by renaming it ("<name>.taken-<pid>")
// and whose claimer ended before writing it: its pid, when no such process runs.
std::optional<pid_t> deadClaimer(const std::string& name) {
    const std::string mark = std::string(kKeptWordsSuffix) + ".taken-";
    const auto at = name.rfind(mark);
    if (at == std::string::npos || !isKeptWordsName(name.substr(0, at + std::strlen(kKeptWordsSuffix)))) return {};
    const std::string digits = name.substr(at + mark.size());
    if (digits.empty() || digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return {};
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    if (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH) return {};
    return pid;
}

// Opens a kept file and takes its lock; -1 when another running start holds it
// (it writes the words), when the file was taken and removed meanwhile, or when
// what stands at the name is no file of ours (`unfit` says what).
int claimKeptFile(const fs::path& folder, const std::string& name, plat::UnfitOwnFile& unfit) {
    const int fd = plat::openOwnFileBeneath(folder, name, &unfit);
    if (fd < 0) return -1;
    struct stat opened{}, there{};
    if (!plat::tryLockDescriptor(fd) || ::fstat(fd, &opened) != 0 ||
        ::lstat((folder / name).c_str(), &there) != 0 || opened.st_dev != there.st_dev ||
        opened.st_ino != there.st_ino) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

void Database::setKeptFileAside(const std::string& name, const char* tag, const std::string& reason,
                                const std::string& reasonForUser) {
    const fs::path file = locations_.userFolder / name;
    const fs::path aside = plat::asideName(file, tag, std::chrono::system_clock::now());
    if (::rename(file.c_str(), aside.c_str()) != 0) {
        plat::log("user.db: " + name + " " + reason + " and could not be moved aside (" + std::strerror(errno) +
                  "); it is skipped");
        return;
    }
    plat::log("user.db: " + name + " " + reason + ": its learnt words are not written; it was moved to " +
              aside.filename().string());
    tellUser("新学的词未能写入", "上次退出时保留新学的词的文件 " + name + " " + reasonForUser +
                                     "，其中的词没有写入，文件已改名为 " + aside.filename().string() + "。");
}

void Database::takeKeptUserWrites() {
    const fs::path folder = locations_.userFolder;
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (isKeptWordsName(name) || deadClaimer(name)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    const auto userDB = fileNow(userDBLocalPath());
    for (const auto& name : names) {
        // Claimed by its lock, held until the words are in user.db: of two starts
        // at once one takes each file, and a start that ends first (or crashes)
        // leaves it to the next.
        plat::UnfitOwnFile unfit;
        const int fd = claimKeptFile(folder, name, unfit);
        if (fd < 0 && unfit) {
            // A link, FIFO, folder or another account's file: set aside once, and told.
            setKeptFileAside(name, "unusable", unfit.reason, unfit.reasonForUser);
            continue;
        }
        if (fd < 0) continue;
        std::optional<std::string> bytes;
        struct stat st{};
        if (::fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) <= kMaxKeptWordsBytes) {
            std::string content(static_cast<std::size_t>(st.st_size), '\0');
            if (::pread(fd, content.data(), content.size(), 0) == static_cast<ssize_t>(content.size()))
                bytes = std::move(content);
        }
        const auto value = bytes ? plat::parsePlist(*bytes) : std::nullopt;
        const plat::PlistValue* words = value ? value->find("words") : nullptr;
        const plat::PlistValue* device = value ? value->find("userDBDevice") : nullptr;
        const plat::PlistValue* inode = value ? value->find("userDBInode") : nullptr;
        if (!words || !words->asArray() || !device || !inode) {
            setKeptFileAside(name, "damaged", "does not hold kept words", "无法读取（内容已损坏或过大）");
            ::close(fd);
            continue;
        }
        const plat::PlistValue* born = value->find("userDBBorn");
        const KeptFor keptFor{device->getInteger().value_or(0), inode->getInteger().value_or(0),
                              born ? born->getInteger().value_or(0) : 0};
        std::vector<UserWrite> writes;
        for (const auto& entry : *words->asArray()) {
            auto text = [&](const char* key) {
                const plat::PlistValue* v = entry.find(key);
                const std::string* s = v ? v->stringPtr() : nullptr;
                return s ? *s : std::string();
            };
            auto flag = [&](const char* key) {
                const plat::PlistValue* v = entry.find(key);
                return v && v->getBool().value_or(false);
            };
            const plat::PlistValue* kindValue = entry.find("kind");
            const std::int64_t kind = kindValue ? kindValue->getInteger().value_or(-1) : -1;
            if (kind < 0 || kind > static_cast<std::int64_t>(UserWrite::Kind::remove)) continue;
            UserWrite w;
            w.kind = static_cast<UserWrite::Kind>(kind);
            w.table = text("table");
            if (const plat::PlistValue* earlier = entry.find("earlierTables"); earlier && earlier->asArray())
                for (const auto& t : *earlier->asArray())
                    if (const std::string* s = t.stringPtr()) w.earlierTables.tables.push_back(*s);
            w.earlierTables.codeTable = text("earlierCodeTable");
            w.record.code = text("code");
            w.record.table = text("word");
            if (const plat::PlistValue* weight = entry.find("weight")) w.record.weight = weight->getReal().value_or(0.0);
            w.isNew = flag("isNew");
            w.quanPin = flag("quanPin");
            w.meantFor = keptFor;
            // The table name becomes a quoted identifier: never one of SQLite's own.
            if (w.table.empty() || w.table.rfind("sqlite_", 0) == 0 || w.record.code.empty() || w.record.table.empty())
                continue;
            writes.push_back(std::move(w));
        }
        // Meant for another file: not written into one opened empty; into one
        // whose words could not be read yet, written or not when it can be.
        const bool emptied = [&] {
            std::lock_guard lk(pending_->m);
            return goesInto(PendingWrites::heir(pending_->startedAfresh, keptFor), userDB,
                            pending_->openedEmpty(userDB)) == false;
        }();
        if (!writes.empty() && emptied) {
            plat::log("user.db: " + std::to_string(writes.size()) + " learnt words kept at an earlier end were not "
                      "written: user.db was emptied or removed since");
            tellUser("新学的词未能写入",
                     "上次退出时保留的 " + std::to_string(writes.size()) + " 个新学的词没有写入：用户词库在此期间已被清空。");
            writes.clear();
        }
        if (writes.empty()) {
            ::unlink((folder / name).c_str());
            ::close(fd);
            continue;
        }
        plat::log("user.db: " + std::to_string(writes.size()) + " learnt words kept at an earlier end are written");
        std::lock_guard lk(pending_->m);
        pending_->kept.push_back({name, fd, std::move(writes)});
    }
    startRetrying(true);
}

} // namespace taviro
