/*
 * Wraps one SQLite connection. It opens and closes the connection, prepares, binds and runs
 * statements, keeps prepared statements cached by their SQL text, and tracks the result sets it
 * hands out so close() can shut them. Queries and updates pass through beginStatement, which
 * refuses when the database is closed or while another statement is being set up
 * (isExecutingStatement_). statementFor then reuses a cached statement or prepares a new one, and
 * bindArguments fills its placeholders. A busy handler retries locked databases with random sleeps
 * until a time limit, and transactions and save points are plain SQL updates. db_ is written under
 * handleMutex_ so interrupt() can run from another thread.
 */
#include "SharedLib/sqlkit/SQLDatabase.h"

#include "Platform/Foundation/Utf8.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "SharedLib/sqlkit/SQLKitLog.h"
#include "SharedLib/sqlkit/SQLOwnFile.h"
#include "SharedLib/sqlkit/SQLResultSet.h"

namespace sqlkit {
namespace {

// Used only in log lines; an in-memory database has no path and shows as "(null)".
std::string pathText(const std::optional<std::string>& path) { return path ? *path : std::string("(null)"); }

// The busy handler's default clock, in seconds; setBusyTimingHooks can replace it.
double wallClockSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The sleep for one busy retry is 50 plus 0..49, so 50 to 99 ms. Each thread has its own engine,
// seeded once from random_device, so competing connections spread their retries apart without
// sharing state.
int randomBusySleepMs() {
    thread_local std::mt19937 engine{std::random_device{}()};
    std::uniform_int_distribution<int> extra(0, 49);
    return 50 + extra(engine);
}

// Doubles each single quote so the name can sit inside '...' in a savepoint statement: "a'b"
// becomes "a''b". Nothing else is escaped.
std::string quoteSavePointName(const std::string& name) {
    std::string out;
    for (char c : name) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out;
}

// SQLite calls this C entry point for every function registered by makeFunctionNamed, and its user
// data is the SQLFunction kept in openFunctions_. An empty function does nothing, so SQLite's
// default NULL result stands. Exceptions must not cross into SQLite's C frames, so they become SQL
// errors with the exception text, or with a fixed text for non-standard exceptions.
void dispatchFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
    auto* fn = static_cast<SQLDatabase::SQLFunction*>(sqlite3_user_data(context));
    if (!fn || !*fn) return;
    try {
        (*fn)(context, argc, argv);
    } catch (const std::exception& e) {
        sqlite3_result_error(context, e.what(), -1);
    } catch (...) {
        sqlite3_result_error(context, "SQL function failed", -1);
    }
}

// Carries the executeStatements callback through sqlite3_exec's void* argument.
struct ExecContext {
    const SQLDatabase::ExecuteStatementsCallback* block;
};

// sqlite3_exec calls this once per result row, and each row becomes a map from column name to
// text. SQL NULL and text that is not valid UTF-8 both map to nullopt, a missing name maps to "",
// and a repeated column name keeps its last value. A non-zero return makes sqlite3_exec stop and
// report an error; that includes the 1 returned for any exception thrown by the callback.
int execCallback(void* ctx, int columns, char** values, char** names) {
    auto* c = static_cast<ExecContext*>(ctx);
    std::map<std::string, std::optional<std::string>> row;
    for (int i = 0; i < columns; ++i) {
        std::optional<std::string> value;
        if (values[i]) {
            const std::string_view text(values[i]);
            if (plat::isValidUtf8(text)) value = std::string(text);
        }
        row[names[i] ? names[i] : ""] = std::move(value);
    }
    try {
        return (*c->block)(row);
    } catch (...) {
        return 1;
    }
}

} // namespace

// --- Construction ---------------------------------------------------------

SQLDatabase::SQLDatabase(std::optional<std::string> path) : databasePath_(std::move(path)) {
    // interrupt() in particular uses the connection from another thread, so a single-threaded
    // SQLite build ends the process here.
    if (sqlite3_threadsafe() == 0) {
        logLine("SharedLib/sqlkit/SQLDatabase: assertion failed: sqlite3_threadsafe()");
        std::abort();
    }
}

std::unique_ptr<SQLDatabase> SQLDatabase::databaseWithPath(std::optional<std::string> path) {
    return std::make_unique<SQLDatabase>(std::move(path));
}

SQLDatabase::~SQLDatabase() { close(); }

std::optional<std::string> SQLDatabase::databaseURL() const {
    if (!databasePath_) return std::nullopt;
    return "file://" + *databasePath_;
}

std::string SQLDatabase::sqlitePath() const {
    // SQLite's name for a private in-memory database, used when no path was given.
    if (!databasePath_) return ":memory:";
    return *databasePath_;
}

std::string SQLDatabase::description() const {
    char buf[64];
    // Identifies the object by its address in logs; 64 bytes hold the fixed text and any pointer.
    std::snprintf(buf, sizeof buf, "<SQLDatabase: %p>", static_cast<const void*>(this));
    return buf;
}

// --- Opening and closing -------------------------------------------------

bool SQLDatabase::open() {
    // Opening twice does nothing. A handle with isOpen_ false is one left by a failed open, so it
    // is closed first; if that close fails, nothing is opened.
    if (isOpen_) return true;
    if (db_ && !close()) return false;
    sqlite3* handle = nullptr;
    int rc = sqlite3_open(sqlitePath().c_str(), &handle);
    // sqlite3_open can return a handle even when it fails. The handle is kept so close() can free
    // it and lastErrorMessage() can read the reason.
    setHandle(handle);
    if (rc != SQLITE_OK) {
        logLine("error opening!: " + std::to_string(rc));
        return false;
    }
    // A busy handler belongs to one connection, so a limit set before opening, or on an earlier
    // connection, is applied again here.
    if (maxBusyRetryTimeInterval_ > 0) setMaxBusyRetryTimeInterval(maxBusyRetryTimeInterval_);
    isOpen_ = true;
    return true;
}

// Takes the same steps as open(), but passes SQLite open flags and an optional VFS name to
// sqlite3_open_v2.
bool SQLDatabase::openWithFlags(int flags, const std::optional<std::string>& vfs) {
    if (isOpen_) return true;
    if (db_ && !close()) return false;
    sqlite3* handle = nullptr;
    // Without following a link: the file's own, its folder resolved.
    const bool noFollow = (flags & SQLOwnFile::kOpenNoFollow) && databasePath_ && !databasePath_->empty();
    // Without the flag, or with no path or an empty one, the plain path (or ":memory:") is opened.
    const std::string name = noFollow ? SQLOwnFile::openName(*databasePath_) : sqlitePath();
    int rc = sqlite3_open_v2(name.c_str(), &handle, flags, vfs ? vfs->c_str() : nullptr);
    setHandle(handle);
    if (rc != SQLITE_OK) {
        logLine("error opening!: " + std::to_string(rc));
        return false;
    }
    if (maxBusyRetryTimeInterval_ > 0) setMaxBusyRetryTimeInterval(maxBusyRetryTimeInterval_);
    isOpen_ = true;
    return true;
}

bool SQLDatabase::close() {
    // Teardown goes user data first, then cached statements and open result sets, so their
    // statements are finalized before the connection closes. With no handle, close() still clears
    // these and returns true.
    userData_.reset();
    clearCachedStatements();
    closeOpenResultSets();
    if (!db_) return true;

    // Unpublish the handle first, so interrupt() from another thread never
    // reaches a handle being freed.
    sqlite3* handle = db_;
    setHandle(nullptr);
    int rc = sqlite3_close(handle);
    // Busy or locked usually means statements are still unfinalized. Each statement SQLite still
    // lists is finalized and the close is tried once more. If none are found, rc stays busy and
    // the code falls through to close_v2 below.
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        bool finalizedAny = false;
        while (sqlite3_stmt* leaked = sqlite3_next_stmt(handle, nullptr)) {
            logLine("Closing leaked statement");
            sqlite3_finalize(leaked);
            finalizedAny = true;
        }
        if (finalizedAny) {
            rc = sqlite3_close(handle);
            if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
                logLine("error closing!: " + std::to_string(rc));
        }
    } else if (rc != SQLITE_OK) {
        logLine("error closing!: " + std::to_string(rc));
    }
    // Reached on any code other than OK, including one left after the retry.
    if (rc != SQLITE_OK) {
        // Something still holds the handle (a backup, say): let SQLite free
        // it once that is done instead of leaving an open handle behind.
        int rc2 = sqlite3_close_v2(handle);
        if (rc2 != SQLITE_OK) {
            logLine("error closing!: " + std::to_string(rc2));
            // On failure the handle is published again and isOpen_ keeps its value. The object
            // still owns the connection, and close() can be tried again.
            setHandle(handle);
            return false;
        }
    }
    isOpen_ = false;
    return true;
}

// The mutex pairs with interrupt(); the other readers of db_ do not take it.
void SQLDatabase::setHandle(sqlite3* handle) {
    std::lock_guard lock(handleMutex_);
    db_ = handle;
}

// Checks more than isOpen_: a simple query on sqlite_master must also succeed, and it fails, for
// example, on a file SQLite cannot read as a database.
bool SQLDatabase::goodConnection() {
    if (!isOpen_) return false;
    auto rs = executeQuery("select name from sqlite_master where type='table'");
    if (!rs) return false;
    rs->close();
    return true;
}

// --- Busy handling ---------------------------------------------------------

void SQLDatabase::setMaxBusyRetryTimeInterval(double seconds) {
    // The limit is stored even when there is no handle, and open() applies it later. A value of
    // zero or less removes the handler, so SQLite returns SQLITE_BUSY at once.
    maxBusyRetryTimeInterval_ = seconds;
    if (!db_) return;
    if (seconds > 0)
        sqlite3_busy_handler(db_, &SQLDatabase::busyHandler, this);
    else
        sqlite3_busy_handler(db_, nullptr, nullptr);
}

int SQLDatabase::busyHandler(void* context, int count) {
    auto* self = static_cast<SQLDatabase*>(context);
    double now = self->busyNow_ ? self->busyNow_() : wallClockSeconds();
    if (count == 0) {
        self->startBusyRetryTime_ = now;
        return 1;
    }
    double elapsed = now - self->startBusyRetryTime_;
    if (self->maxBusyRetryTimeInterval_ > elapsed) {
        int requested = randomBusySleepMs();
        int actual = self->busySleep_ ? self->busySleep_(requested) : sqlite3_sleep(requested);
        // sqlite3_sleep returns the time it actually slept; a difference from the request is only
        // logged.
        if (actual != requested) {
            logLine("WARNING: Requested sleep of " + std::to_string(requested) + " milliseconds, but SQLite returned " +
                    std::to_string(actual) + ". Maybe SQLite wasn't built with HAVE_USLEEP=1?");
        }
        return 1;
    }
    return 0;
}

// Only logs and returns -1; the retry limit lives in maxBusyRetryTimeInterval_.
int SQLDatabase::busyRetryTimeout() {
    logLine("-[SQLDatabase busyRetryTimeout]:329");
    logLine("SQLKit: busyRetryTimeout no longer works, please use maxBusyRetryTimeInterval");
    return -1;
}

// Likewise only logs, and the argument is ignored.
void SQLDatabase::setBusyRetryTimeout(int) {
    logLine("-[SQLDatabase setBusyRetryTimeout:]:336");
    logLine("SQLKit: setBusyRetryTimeout does nothing, please use setMaxBusyRetryTimeInterval:");
}

// Replaces the busy handler's clock (in seconds) and its sleep (takes and returns ms). An empty
// function falls back to wall-clock time and sqlite3_sleep, so passing empty functions restores
// both.
void SQLDatabase::setBusyTimingHooks(std::function<double()> now, std::function<int(int)> sleepMs) {
    busyNow_ = std::move(now);
    busySleep_ = std::move(sleepMs);
}

// --- Errors ------------------------------------------------------------------

std::string SQLDatabase::lastErrorMessage() const { return sqlite3_errmsg(db_); }
int SQLDatabase::lastErrorCode() const { return sqlite3_errcode(db_); }
int SQLDatabase::lastExtendedErrorCode() const { return sqlite3_extended_errcode(db_); }

// Primary result codes 1 to 99 are errors. 0 is OK, and SQLITE_ROW (100) and SQLITE_DONE (101)
// report progress, not failure.
bool SQLDatabase::hadError() const {
    int code = lastErrorCode();
    return code > SQLITE_OK && code < SQLITE_ROW;
}

// The error carries the domain "SQLDatabase" and the connection's current primary code, whatever
// the message says.
SQLError SQLDatabase::errorWithMessage(const std::string& message) const {
    return SQLError("SQLDatabase", sqlite3_errcode(db_), message);
}

SQLError SQLDatabase::lastError() const { return errorWithMessage(lastErrorMessage()); }

// Checks only the isOpen_ flag; the file itself is not examined. Returns false and logs a line
// when the database is closed.
bool SQLDatabase::databaseExists() const {
    if (!isOpen_) {
        logLine("The SQLDatabase " + description() + " is not open.");
        return false;
    }
    return true;
}

void SQLDatabase::warnInUse() const { logLine("The SQLDatabase " + description() + " is currently in use."); }

// --- Open result sets ---------------------------------------------------------

void SQLDatabase::closeOpenResultSets() {
    // Iterates over a copy because closing a result set may change openResultSets_. Each set is
    // detached from this database before it closes, and is removed from the set either way.
    auto snapshot = openResultSets_;
    for (SQLResultSet* rs : snapshot) {
        rs->setParentDB(nullptr);
        rs->close();
        openResultSets_.erase(rs);
    }
}

// A result set calls this when it closes, so close() does not reach it again.
void SQLDatabase::resultSetDidClose(SQLResultSet* resultSet) { openResultSets_.erase(resultSet); }

// --- Dates ----------------------------------------------------------------------

std::shared_ptr<SQLDateFormatter> SQLDatabase::storeableDateFormat(const std::string& format) {
    // Makes a new formatter on every call; nothing is stored here.
    return std::make_shared<SQLDateFormatter>(format);
}

std::optional<SQLDate> SQLDatabase::dateFromString(const std::string& text) const {
    // With no date format set, dates have no text form, and both conversions return nullopt.
    if (!dateFormat_) return std::nullopt;
    return dateFormat_->dateFromString(text);
}

std::optional<std::string> SQLDatabase::stringFromDate(SQLDate date) const {
    if (!dateFormat_) return std::nullopt;
    return dateFormat_->stringFromDate(date);
}

// --- Versions -----------------------------------------------------------------------

std::string SQLDatabase::SQLKitUserVersion() { return "2.7.5"; }

// Turns dotted version text into a number. It appends one ".0" when there are fewer than two dots,
// removes the dots and reads the digits as hexadecimal. "2.7.5" becomes "275", read as 0x275 =
// 629. "2.7" becomes "2.7.0", then "270", which is 0x270 = 624. "2" becomes "20", which is 32.
unsigned SQLDatabase::versionNumberFromText(const std::string& text) {
    std::string v = text;
    if (std::count(v.begin(), v.end(), '.') < 2) v += ".0";
    v.erase(std::remove(v.begin(), v.end(), '.'), v.end());
    return static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 16));
}

unsigned SQLDatabase::SQLKitVersion() {
    // Computed once, on the first call.
    static const unsigned version = versionNumberFromText(SQLKitUserVersion());
    return version;
}

std::string SQLDatabase::sqliteLibVersion() { return sqlite3_libversion(); }
bool SQLDatabase::isSQLiteThreadSafe() { return sqlite3_threadsafe() != 0; }

// Copying through c_str() cuts the key at its first NUL byte. The remaining bytes go to
// setKeyWithData, which, like rekeyWithData, returns false without using them, so both text forms
// return false as well.
bool SQLDatabase::setKey(const std::string& key) {
    std::string bytes(key.c_str());
    return setKeyWithData(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}
bool SQLDatabase::rekey(const std::string& key) {
    std::string bytes(key.c_str());
    return rekeyWithData(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}
bool SQLDatabase::setKeyWithData(const std::vector<std::uint8_t>&) { return false; }
bool SQLDatabase::rekeyWithData(const std::vector<std::uint8_t>&) { return false; }

// --- Statement cache ------------------------------------------------------------

void SQLDatabase::setShouldCacheStatements(bool value) {
    // Turning caching on affects only statements run from now on.
    shouldCacheStatements_ = value;
    // Dropped statements are finalized once no result set holds them.
    if (!value) cachedStatements_.clear();
}

// One SQL text may have several cached statements. If a query runs again while an earlier result
// set still uses its statement, it gets another one. This returns the first statement not in use,
// or null. The map is searched with the string_view directly.
std::shared_ptr<SQLStatement> SQLDatabase::cachedStatementForQuery(std::string_view sql) const {
    auto it = cachedStatements_.find(sql);
    if (it == cachedStatements_.end()) return nullptr;
    for (const auto& s : it->second)
        if (!s->inUse()) return s;
    return nullptr;
}

// The statement is told its SQL text. A statement already in the list is not added again.
void SQLDatabase::setCachedStatement(const std::shared_ptr<SQLStatement>& statement, std::string_view sql) {
    if (!statement) return;
    statement->setQuery(std::string(sql));
    auto& list = cachedStatements_[std::string(sql)];
    if (std::find(list.begin(), list.end(), statement) == list.end()) list.push_back(statement);
}

// Closes every cached statement, in use or not, before emptying the map; close() calls this before
// it shuts the connection.
void SQLDatabase::clearCachedStatements() {
    for (auto& [sql, list] : cachedStatements_)
        for (auto& s : list) s->close();
    cachedStatements_.clear();
}

// Counts the statements kept for the text, in use or not; 0 when there are none.
std::size_t SQLDatabase::cachedStatementCount(std::string_view sql) const {
    auto it = cachedStatements_.find(sql);
    return it == cachedStatements_.end() ? 0 : it->second.size();
}

// Removes the statement from its text's list, and removes the list once it is empty. The statement
// is closed even if it was not found there.
void SQLDatabase::dropCachedStatement(const std::shared_ptr<SQLStatement>& statement, std::string_view sql) {
    auto it = cachedStatements_.find(sql);
    if (it != cachedStatements_.end()) {
        auto& list = it->second;
        list.erase(std::remove(list.begin(), list.end(), statement), list.end());
        if (list.empty()) cachedStatements_.erase(it);
    }
    statement->close();
}

// --- Binding ---------------------------------------------------------------------

void SQLDatabase::bindObject(const SQLValue& value, int column, sqlite3_stmt* statement) {
    // Binds with the connection's date format, if there is one.
    bindValue(value, column, statement, dateFormat_.get());
}

// Binds one value at a 1-based parameter index. Blob, text and formatted date bytes are bound with
// SQLITE_TRANSIENT, so SQLite copies them and the local strings can go away at once.
void SQLDatabase::bindValue(const SQLValue& value, int column, sqlite3_stmt* statement,
                            const SQLDateFormatter* dateFormat) {
    switch (value.type()) {
    case SQLValue::Type::Null:
        sqlite3_bind_null(statement, column);
        break;
    case SQLValue::Type::Blob: {
        const SQLBlob& b = *value.ifBlob();
        // A null data pointer would bind SQL NULL, so an empty blob is bound as a zero-length
        // zeroblob to stay a blob.
        if (b.empty())
            sqlite3_bind_zeroblob(statement, column, 0);
        else
            sqlite3_bind_blob64(statement, column, b.data(), b.size(), SQLITE_TRANSIENT);
        break;
    }
    case SQLValue::Type::Date:
        // With a date format, a date is stored as formatted text; without one, it is stored as the
        // value's double form.
        if (dateFormat) {
            std::string text = dateFormat->stringFromDate(*value.ifDate());
            sqlite3_bind_text64(statement, column, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else {
            sqlite3_bind_double(statement, column, value.toDouble());
        }
        break;
    case SQLValue::Type::Bool:
        sqlite3_bind_int(statement, column, *value.ifBool() ? 1 : 0);
        break;
    case SQLValue::Type::Integer:
        sqlite3_bind_int64(statement, column, *value.ifInteger());
        break;
    case SQLValue::Type::Real:
        sqlite3_bind_double(statement, column, *value.ifReal());
        break;
    case SQLValue::Type::Text: {
        const std::string& t = *value.ifText();
        sqlite3_bind_text64(statement, column, t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    }
    }
}

// Returns how many parameters were bound. Callers compare this with sqlite3_bind_parameter_count
// and reject the statement on a mismatch. When a dictionary is given, the array is ignored.
int SQLDatabase::bindArguments(sqlite3_stmt* statement, const SQLArguments* array,
                               const SQLNamedArguments* dictionary, bool updateRoad, SQLError* error) {
    int count = sqlite3_bind_parameter_count(statement);
    int n = 0;
    // Each key is looked up as ":key", so only colon-style placeholders match. A key with no
    // matching placeholder binds nothing. For a query the miss is logged; for an update
    // (updateRoad) it is logged only when logsErrors_ is on, and it is written to error. A
    // placeholder that no key matches leaves n short of the count.
    if (dictionary) {
        for (const auto& [key, value] : *dictionary) {
            std::string name = ":" + key;
            int index = sqlite3_bind_parameter_index(statement, name.c_str());
            if (index > 0) {
                if (traceExecution_) logLine(name + " = " + value.description());
                bindObject(value, index, statement);
                ++n;
            } else {
                std::string message = "Could not find index for " + key;
                if (!updateRoad) {
                    logLine(message);
                } else {
                    if (logsErrors_) logLine(message);
                    if (error) *error = errorWithMessage(message);
                }
            }
        }
        return n;
    }
    // Positional arguments are bound in order to indices 1..count, stopping when either runs out.
    // Arguments beyond the placeholders are ignored. With 3 placeholders and 2 arguments, n is 2,
    // which the caller treats as an error.
    while (n < count) {
        if (!array || static_cast<std::size_t>(n) >= array->size()) break;
        const SQLValue& value = (*array)[static_cast<std::size_t>(n)];
        if (traceExecution_) {
            // Blobs are traced by size only.
            if (const SQLBlob* b = value.ifBlob())
                logLine("data: " + std::to_string(b->size()) + " bytes");
            else
                logLine("obj: " + value.description());
        }
        bindObject(value, n + 1, statement);
        ++n;
    }
    return n;
}

// Logs the code, message, SQL and path of a failed prepare.
void SQLDatabase::logPrepareError(std::string_view sql) const {
    logLine("DB Error: " + std::to_string(lastErrorCode()) + " \"" + lastErrorMessage() + "\"");
    logLine("DB Query: " + std::string(sql));
    logLine("DB Path: " + pathText(databasePath_));
}

// --- Queries ------------------------------------------------------------------------

std::unique_ptr<SQLResultSet> SQLDatabase::executeQuery(std::string_view sql) {
    return executeQueryImpl(sql, nullptr, nullptr);
}

std::unique_ptr<SQLResultSet> SQLDatabase::executeQuery(std::string_view sql, const SQLArguments& arguments) {
    return executeQueryImpl(sql, &arguments, nullptr);
}

// When no result set comes back, the error is filled from the connection's last error.
std::unique_ptr<SQLResultSet> SQLDatabase::executeQuery(std::string_view sql, const SQLArguments& arguments,
                                                        SQLError* error) {
    auto rs = executeQueryImpl(sql, &arguments, nullptr);
    if (!rs && error) *error = lastError();
    return rs;
}

std::unique_ptr<SQLResultSet> SQLDatabase::executeQuery(std::string_view sql, const SQLNamedArguments& arguments) {
    return executeQueryImpl(sql, nullptr, &arguments);
}

// The format is rewritten into SQL with "?" placeholders and a new argument list (see extractSQL).
std::unique_ptr<SQLResultSet> SQLDatabase::executeQueryWithFormat(std::string_view format,
                                                                  const SQLArguments& arguments) {
    std::string sql;
    SQLArguments converted;
    extractSQL(format, arguments, sql, converted);
    return executeQueryImpl(sql, &converted, nullptr);
}

// The common entry for queries and updates. It refuses when the database is not open, or when
// another statement is already being set up on this object. Otherwise it sets
// isExecutingStatement_ and gets a statement. When a handle comes back, the flag stays set and the
// caller must clear it on every path. On null, the flag is as it was before the call.
sqlite3_stmt* SQLDatabase::beginStatement(std::string_view sql, const char* road,
                                          std::shared_ptr<SQLStatement>& cached, SQLError* error) {
    // A failed update always fills its error slot, these refusals included.
    if (!databaseExists()) {
        // When closed, the code is the connection's own if a handle exists, else SQLITE_MISUSE.
        if (error)
            *error = SQLError("SQLDatabase", db_ ? sqlite3_errcode(db_) : SQLITE_MISUSE,
                              "The SQLDatabase " + description() + " is not open.");
        return nullptr;
    }
    if (isExecutingStatement_) {
        warnInUse();
        if (error) *error = errorWithMessage("The SQLDatabase " + description() + " is currently in use.");
        return nullptr;
    }
    isExecutingStatement_ = true;
    // road names the caller in trace lines.
    if (traceExecution_) logLine(description() + " " + road + ": " + std::string(sql));
    sqlite3_stmt* handle = statementFor(sql, cached, error);
    if (!handle) isExecutingStatement_ = false;
    return handle;
}

// cached is cleared first and set only when a cached statement is reused, so callers know whether
// to reset or finalize. A reused statement is reset before binding. If it no longer has a handle,
// it is given up and a fresh statement is prepared.
sqlite3_stmt* SQLDatabase::statementFor(std::string_view sql, std::shared_ptr<SQLStatement>& cached,
                                        SQLError* error) {
    cached.reset();
    if (shouldCacheStatements_) {
        cached = cachedStatementForQuery(sql);
        if (cached) {
            cached->reset();
            if (sqlite3_stmt* handle = cached->statement()) return handle;
            cached.reset();
        }
    }
    sqlite3_stmt* handle = nullptr;
    // Passing the length means the text needs no terminator. sqlite3_prepare_v2 compiles only the
    // first statement in the text and ignores the rest. On failure the error comes from the
    // connection, crashOnErrors_ ends the process, and any handle is finalized; finalizing null
    // does nothing.
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &handle, nullptr);
    if (rc != SQLITE_OK) {
        if (logsErrors_) logPrepareError(sql);
        if (error) *error = errorWithMessage(sqlite3_errmsg(db_));
        if (crashOnErrors_) std::abort();
        sqlite3_finalize(handle);
        return nullptr;
    }
    return handle;
}

// A cached statement is dropped from the cache and closed; an uncached one is finalized directly.
void SQLDatabase::discardStatement(const std::shared_ptr<SQLStatement>& cached, sqlite3_stmt* handle,
                                   std::string_view sql) {
    if (cached)
        dropCachedStatement(cached, sql);
    else
        sqlite3_finalize(handle);
}

// No row is stepped here. The statement is prepared, bound, wrapped and handed to a result set.
std::unique_ptr<SQLResultSet> SQLDatabase::executeQueryImpl(std::string_view sql, const SQLArguments* array,
                                                            const SQLNamedArguments* dictionary) {
    std::shared_ptr<SQLStatement> cached;
    sqlite3_stmt* handle = beginStatement(sql, "executeQuery", cached, nullptr);
    if (!handle) return nullptr;

    int bound = bindArguments(handle, array, dictionary, false, nullptr);
    // A mismatch discards the statement even if it came from the cache, removing it from the
    // cache.
    if (bound != sqlite3_bind_parameter_count(handle)) {
        logLine("Error: the bind count is not correct for the # of variables (executeQuery)");
        discardStatement(cached, handle, sql);
        isExecutingStatement_ = false;
        return nullptr;
    }

    // A freshly prepared handle gets its own SQLStatement, which goes into the cache only when
    // caching is on.
    std::shared_ptr<SQLStatement> statement = cached;
    if (!statement) {
        statement = std::make_shared<SQLStatement>(handle);
        if (shouldCacheStatements_) setCachedStatement(statement, sql);
    }
    auto rs = SQLResultSet::resultSetWithStatement(statement, this);
    rs->setQuery(std::string(sql));
    // The result set is registered so close() can close it, and resultSetDidClose removes it. The
    // use count is raised and the busy flag cleared before returning, so stepping the result set
    // is not guarded by isExecutingStatement_.
    openResultSets_.insert(rs.get());
    statement->setUseCount(statement->useCount() + 1);
    isExecutingStatement_ = false;
    return rs;
}

// --- Updates ---------------------------------------------------------------------------

bool SQLDatabase::executeUpdate(std::string_view sql) { return executeUpdateImpl(sql, nullptr, nullptr, nullptr); }

// This form and the plain form pass no error slot.
bool SQLDatabase::executeUpdate(std::string_view sql, const SQLArguments& arguments) {
    return executeUpdateImpl(sql, nullptr, &arguments, nullptr);
}

bool SQLDatabase::executeUpdate(std::string_view sql, const SQLArguments& arguments, SQLError* error) {
    return executeUpdateImpl(sql, error, &arguments, nullptr);
}

bool SQLDatabase::executeUpdate(std::string_view sql, const SQLNamedArguments& arguments, SQLError* error) {
    return executeUpdateImpl(sql, error, nullptr, &arguments);
}

bool SQLDatabase::executeUpdateWithFormat(std::string_view format, const SQLArguments& arguments) {
    std::string sql;
    SQLArguments converted;
    extractSQL(format, arguments, sql, converted);
    return executeUpdateImpl(sql, nullptr, &converted, nullptr);
}

// Steps the statement once, and only SQLITE_DONE counts as success. A statement that yields a row
// fails with an error, although it has already run up to that row. Whatever the outcome, the
// statement is then reset and kept (if it is cached or caching is on) or finalized, and the busy
// flag is cleared.
bool SQLDatabase::executeUpdateImpl(std::string_view sql, SQLError* error, const SQLArguments* array,
                                    const SQLNamedArguments* dictionary) {
    std::shared_ptr<SQLStatement> cached;
    sqlite3_stmt* handle = beginStatement(sql, "executeUpdate", cached, error);
    if (!handle) return false;

    int bound = bindArguments(handle, array, dictionary, true, error);
    int count = sqlite3_bind_parameter_count(handle);
    if (bound != count) {
        // The message gives both counts and the SQL, for example bound 1 against 2 variables.
        std::string message = "Error: the bind count (" + std::to_string(bound) +
                              ") is not correct for the # of variables in the query (" + std::to_string(count) +
                              ") (" + std::string(sql) + ") (executeUpdate)";
        if (logsErrors_) logLine(message);
        if (error) *error = errorWithMessage(message);
        discardStatement(cached, handle, sql);
        isExecutingStatement_ = false;
        return false;
    }

    int rc = sqlite3_step(handle);
    const std::string queryLine = "DB Query: " + std::string(sql);
    if (rc == SQLITE_DONE) {
        // success
    } else if (rc == SQLITE_ROW) {
        std::string message = "A executeUpdate is being called with a query string '" + std::string(sql) + "'";
        if (logsErrors_) {
            logLine(message);
            logLine(queryLine);
        }
        if (error) *error = errorWithMessage(message);
    } else if (rc == SQLITE_INTERRUPT) {
        if (logsErrors_) {
            logLine("Error calling sqlite3_step. Query was interrupted (" + std::to_string(rc) + ": " +
                    sqlite3_errmsg(db_) + ") SQLITE_INTERRUPT");
            logLine(queryLine);
        }
        if (error) *error = errorWithMessage(sqlite3_errmsg(db_));
    } else {
        if (error) *error = errorWithMessage(sqlite3_errmsg(db_));
        if (logsErrors_) {
            std::string detail = "(" + std::to_string(rc) + ": " + sqlite3_errmsg(db_) + ")";
            if (rc == SQLITE_ERROR)
                logLine("Error calling sqlite3_step " + detail + " SQLITE_ERROR");
            else if (rc == SQLITE_MISUSE)
                logLine("Error calling sqlite3_step " + detail + " SQLITE_MISUSE");
            else
                logLine("Unknown error calling sqlite3_step " + detail + " eu");
            logLine(queryLine);
        }
    }

    // With caching on, a statement prepared for this call is cached after its run, even if
    // stepping failed.
    if (!cached && shouldCacheStatements_) {
        cached = std::make_shared<SQLStatement>(handle);
        setCachedStatement(cached, sql);
    }
    int closeCode;
    if (cached) {
        cached->setUseCount(cached->useCount() + 1);
        // Reset returns the statement to its start for the next use. Its bindings stay in place,
        // but every parameter is bound again before the statement is reused.
        closeCode = sqlite3_reset(handle);
    } else {
        closeCode = sqlite3_finalize(handle);
    }
    // A failed finalize or reset is only logged; the return value comes from the step's rc.
    if (closeCode != SQLITE_OK && logsErrors_) {
        logLine("Unknown error finalizing or resetting statement (" + std::to_string(closeCode) + ": " +
                sqlite3_errmsg(db_) + ")");
        logLine(queryLine);
    }
    isExecutingStatement_ = false;
    return rc == SQLITE_DONE;
}

// --- Scripts ---------------------------------------------------------------------------------

bool SQLDatabase::executeStatements(std::string_view sql) { return executeStatements(sql, nullptr); }

// Runs every statement in the text through sqlite3_exec, while executeUpdate runs only the first.
// The text is copied to get a terminating NUL. It does not pass through beginStatement, so neither
// the open check nor the busy flag applies. With no callback, the rows are discarded. SQLite's
// error text is logged and then freed.
bool SQLDatabase::executeStatements(std::string_view sql, const ExecuteStatementsCallback& block) {
    std::string text(sql);
    char* errorText = nullptr;
    ExecContext context{&block};
    int rc = sqlite3_exec(db_, text.c_str(), block ? &execCallback : nullptr, block ? &context : nullptr, &errorText);
    if (errorText) {
        if (logsErrors_) logLine(std::string("Error inserting batch: ") + errorText);
        sqlite3_free(errorText);
    }
    return rc == SQLITE_OK;
}

// --- Results of updates --------------------------------------------------------------------

std::int64_t SQLDatabase::readWhileIdle(long long (*read)(sqlite3*)) {
    // Reads a connection value while holding the busy flag. Returns 0 while another statement is
    // being set up, or when there is no handle.
    if (isExecutingStatement_) {
        warnInUse();
        return 0;
    }
    isExecutingStatement_ = true;
    std::int64_t value = db_ ? read(db_) : 0;
    isExecutingStatement_ = false;
    return value;
}

// The rowid of the most recent successful insert on this connection.
std::int64_t SQLDatabase::lastInsertRowId() { return readWhileIdle(&sqlite3_last_insert_rowid); }

// The number of rows changed by the most recent insert, update or delete.
std::int64_t SQLDatabase::changes() { return readWhileIdle(&sqlite3_changes64); }

// --- Format conversion ----------------------------------------------------------------------

void SQLDatabase::extractSQL(std::string_view format, const SQLArguments& arguments, std::string& sql,
                             SQLArguments& outArguments) {
    // Rewrites a printf-style format into SQL with "?" placeholders and moves each converted
    // argument into outArguments in order. A conversion whose argument is SQL NULL, or that finds
    // the list exhausted, writes the literal NULL instead. For example, "a = %d and b = %@ and c
    // like '5%%'" with 7 and NULL gives "a = ? and b = NULL and c like '5%'", with the single
    // argument 7.
    std::size_t next = 0;
    // The next argument, or none when the list has run out.
    auto take = [&]() -> SQLValue { return next < arguments.size() ? arguments[next++] : SQLValue(); };
    const std::size_t n = format.size();
    std::size_t i = 0;
    while (i < n) {
        char c = format[i];
        if (c != '%') {
            sql += c;
            ++i;
            continue;
        }
        if (i + 1 >= n) break;  // a lone trailing "%" writes nothing
        char k = format[i + 1];
        i += 2;
        if (k == '%') {
            sql += '%';
            continue;
        }
        // peek reads past the end as NUL, so a format ending in "%h" or "%l" takes the
        // plain-letter path.
        auto peek = [&](std::size_t at) -> char { return at < n ? format[at] : '\0'; };
        std::optional<SQLValue> produced;
        // An unknown letter, or an "h", "q" or "l" not followed by a valid letter, is written in
        // place of the "%..." and takes no argument: "%x" becomes "x".
        bool consumed = true;  // the conversion takes an argument
        SQLValue v;
        // Integer conversions cast the value's 64-bit form to the named width, wrapping as C++
        // conversions do. %d of 4294967297 gives 1, %u of -1 gives 4294967295, and %hi of 70000
        // gives 4464.
        auto integer = [&](auto cast) {
            v = take();
            if (!v.isNull()) produced = SQLValue(cast(v.toInt64()));
        };
        switch (k) {
        // %@ passes the value through unchanged, whatever its type.
        case '@':
            v = take();
            if (!v.isNull()) produced = v;
            break;
        case 'c':
            v = take();
            if (!v.isNull()) {
                // %c keeps the first byte of a text value, or makes a one-byte string from an
                // integer's low byte.
                if (const std::string* t = v.ifText())
                    produced = SQLValue(t->substr(0, 1));
                else
                    produced = SQLValue(std::string(1, static_cast<char>(v.toInt64())));
            }
            break;
        case 's':
            v = take();
            // %s passes the value's text form.
            if (!v.isNull()) produced = SQLValue(v.toText());
            break;
        case 'd': case 'D': case 'i':
            integer([](std::int64_t x) { return static_cast<std::int32_t>(x); });
            break;
        case 'u': case 'U':
            integer([](std::int64_t x) { return static_cast<std::uint32_t>(x); });
            break;
        case 'f':
            v = take();
            if (!v.isNull()) produced = SQLValue(v.toDouble());
            break;
        case 'g':
            v = take();
            // %g rounds through float, so 0.1 becomes about 0.10000000149; %f keeps full double
            // precision.
            if (!v.isNull()) produced = SQLValue(static_cast<double>(static_cast<float>(v.toDouble())));
            break;
        case 'h':
            if (peek(i) == 'i') {
                ++i;
                integer([](std::int64_t x) { return static_cast<std::int16_t>(x); });
            } else if (peek(i) == 'u') {
                ++i;
                integer([](std::int64_t x) { return static_cast<std::uint16_t>(x); });
            } else {
                consumed = false;
                sql += 'h';
            }
            break;
        case 'q':
            // %qi and %qu both keep the full 64-bit value; the u forms of q, l and ll are not cast
            // to unsigned.
            if (peek(i) == 'i' || peek(i) == 'u') {
                ++i;
                integer([](std::int64_t x) { return x; });
            } else {
                consumed = false;
                sql += 'q';
            }
            break;
        case 'l':
            // %ld/%lu and %lld/%llu also keep all 64 bits.
            if (peek(i) == 'd' || peek(i) == 'u') {
                ++i;
                integer([](std::int64_t x) { return x; });
            } else if (peek(i) == 'l') {
                if (peek(i + 1) == 'd' || peek(i + 1) == 'u') {
                    i += 2;
                    integer([](std::int64_t x) { return x; });
                } else {
                    // "%ll" without its letter: one "l" stays, the second is dropped.
                    ++i;
                    consumed = false;
                    sql += 'l';
                }
            } else {
                consumed = false;
                sql += 'l';
            }
            break;
        default:
            consumed = false;
            sql += k;
            break;
        }
        // A letter written as text takes no argument and adds no placeholder.
        if (!consumed) continue;
        if (produced) {
            sql += '?';
            outArguments.push_back(std::move(*produced));
        } else {
            sql += "NULL";
        }
    }
}

// --- Transactions --------------------------------------------------------------------

bool SQLDatabase::runBegin(const char* sql) {
    // isInTransaction_ is set only when the begin statement succeeds.
    bool ok = executeUpdate(sql);
    if (ok) isInTransaction_ = true;
    return ok;
}

// Starts an exclusive transaction, the same as beginExclusiveTransaction.
bool SQLDatabase::beginTransaction() { return runBegin("begin exclusive transaction"); }
bool SQLDatabase::beginExclusiveTransaction() { return runBegin("begin exclusive transaction"); }
bool SQLDatabase::beginDeferredTransaction() { return runBegin("begin deferred transaction"); }
bool SQLDatabase::beginImmediateTransaction() { return runBegin("begin immediate transaction"); }

// The flag is cleared only on success, so after a failed commit the object still reports a
// transaction.
bool SQLDatabase::commit() {
    bool ok = executeUpdate("commit transaction");
    if (ok) isInTransaction_ = false;
    return ok;
}

bool SQLDatabase::rollback() {
    bool ok = executeUpdate("rollback transaction");
    if (ok) isInTransaction_ = false;
    return ok;
}

// --- Save points --------------------------------------------------------------------

bool SQLDatabase::startSavePointWithName(const std::string& name, SQLError* error) {
    // The name is quoted as an SQL string with its quotes doubled. The overload with empty
    // arguments and an error slot is used so a failure fills error.
    return executeUpdate("savepoint '" + quoteSavePointName(name) + "';", SQLArguments{}, error);
}

bool SQLDatabase::releaseSavePointWithName(const std::string& name, SQLError* error) {
    return executeUpdate("release savepoint '" + quoteSavePointName(name) + "';", SQLArguments{}, error);
}

bool SQLDatabase::rollbackToSavePointWithName(const std::string& name, SQLError* error) {
    return executeUpdate("rollback transaction to savepoint '" + quoteSavePointName(name) + "';", SQLArguments{},
                         error);
}

// Runs block inside a save point and returns nullopt when the start, any rollback and the release
// all succeed. Names come from a process-wide atomic counter ("dbSavePoint0", "dbSavePoint1" and
// so on), so nested and concurrent calls never share one. If the start fails, the block does not
// run. Rolling back to a save point leaves it open, so the release runs in both cases. A release
// failure replaces a rollback failure in the result.
std::optional<SQLError> SQLDatabase::inSavePoint(const std::function<void(bool& rollback)>& block) {
    static std::atomic<long> counter{0};
    std::string name = "dbSavePoint" + std::to_string(counter.fetch_add(1));
    std::optional<SQLError> result;
    SQLError error;
    if (!startSavePointWithName(name, &error)) return error;
    if (block) {
        bool shouldRollback = false;
        block(shouldRollback);
        if (shouldRollback && !rollbackToSavePointWithName(name, &error)) result = error;
    }
    if (!releaseSavePointWithName(name, &error)) result = error;
    return result;
}

// --- Checkpoints and interruption ---------------------------------------------------

bool SQLDatabase::checkpoint(int mode, SQLError* error) { return checkpoint(mode, std::nullopt, nullptr, nullptr, error); }

bool SQLDatabase::checkpoint(int mode, const std::optional<std::string>& name, SQLError* error) {
    return checkpoint(mode, name, nullptr, nullptr, error);
}

// Checkpoints a WAL-mode database through sqlite3_wal_checkpoint_v2. A nullopt name checkpoints
// every attached database. The two count pointers may be null; if set, they receive the log's size
// in frames and the number of frames checkpointed.
bool SQLDatabase::checkpoint(int mode, const std::optional<std::string>& name, int* logFrameCount,
                             int* checkpointCount, SQLError* error) {
    // SQLite would dereference a missing handle.
    if (!db_) {
        if (error) *error = SQLError("SQLDatabase", SQLITE_MISUSE, "The SQLDatabase " + description() + " is not open.");
        if (logsErrors_) logLine("The SQLDatabase " + description() + " is not open.");
        return false;
    }
    int rc = sqlite3_wal_checkpoint_v2(db_, name ? name->c_str() : nullptr, mode, logFrameCount, checkpointCount);
    if (rc != SQLITE_OK) {
        if (error) *error = lastError();
        if (logsErrors_) logLine(lastErrorMessage());
        if (crashOnErrors_) std::abort();
    }
    return rc == SQLITE_OK;
}

// The lock, shared with setHandle, keeps close() on another thread from freeing the handle between
// the null check and sqlite3_interrupt. Returns false when there is no handle.
bool SQLDatabase::interrupt() {
    std::lock_guard lock(handleMutex_);
    if (!db_) return false;
    sqlite3_interrupt(db_);
    return true;
}

// --- User SQL functions -----------------------------------------------------------

void SQLDatabase::makeFunctionNamed(const std::string& name, int arguments, SQLFunction block) {
    // Each function is boxed so its address stays fixed as the vector grows, because SQLite keeps
    // that address as the user data for dispatchFunction. The boxes stay for the object's
    // lifetime, even when a name is registered again.
    openFunctions_.push_back(std::make_unique<SQLFunction>(std::move(block)));
    // Without a handle there is nothing to register with.
    if (!db_) return;
    // SQLITE_UTF8 asks for arguments as UTF-8 text; an argument count of -1 accepts any number of
    // arguments.
    sqlite3_create_function(db_, name.c_str(), arguments, SQLITE_UTF8, openFunctions_.back().get(),
                            &dispatchFunction, nullptr, nullptr);
}

// These helpers let SQL functions read their sqlite3_value arguments.
int SQLDatabase::valueType(sqlite3_value* value) { return sqlite3_value_type(value); }
int SQLDatabase::valueInt(sqlite3_value* value) { return sqlite3_value_int(value); }
std::int64_t SQLDatabase::valueLong(sqlite3_value* value) { return sqlite3_value_int64(value); }
double SQLDatabase::valueDouble(sqlite3_value* value) { return sqlite3_value_double(value); }

// SQL NULL gives a null pointer, and a zero-length blob can as well, so both may come back as
// nullopt.
std::optional<SQLBlob> SQLDatabase::valueData(sqlite3_value* value) {
    auto* bytes = static_cast<const std::uint8_t*>(sqlite3_value_blob(value));
    if (!bytes) return std::nullopt;
    int n = sqlite3_value_bytes(value);
    return SQLBlob(bytes, bytes + n);
}

// The text is read before its byte count, the order SQLite requires. It is copied with that count,
// so embedded NUL bytes are kept. SQL NULL gives nullopt.
std::optional<std::string> SQLDatabase::valueString(sqlite3_value* value) {
    auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    if (!text) return std::nullopt;
    return std::string(text, static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

void SQLDatabase::resultNullInContext(sqlite3_context* context) { sqlite3_result_null(context); }
void SQLDatabase::resultInt(int value, sqlite3_context* context) { sqlite3_result_int(context, value); }
void SQLDatabase::resultLong(std::int64_t value, sqlite3_context* context) { sqlite3_result_int64(context, value); }
void SQLDatabase::resultDouble(double value, sqlite3_context* context) { sqlite3_result_double(context, value); }

// As in bindValue, an empty blob is returned as a zero-length zeroblob rather than NULL.
void SQLDatabase::resultData(const SQLBlob& data, sqlite3_context* context) {
    if (data.empty())
        sqlite3_result_zeroblob(context, 0);
    else
        sqlite3_result_blob64(context, data.data(), data.size(), SQLITE_TRANSIENT);
}

// SQLite copies the text (SQLITE_TRANSIENT), so value may be a temporary.
void SQLDatabase::resultString(const std::string& value, sqlite3_context* context) {
    sqlite3_result_text64(context, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// The explicit length keeps the whole message, even past a NUL byte; SQLite copies it.
void SQLDatabase::resultError(const std::string& message, sqlite3_context* context) {
    sqlite3_result_error(context, message.data(), static_cast<int>(message.size()));
}

// These set an error result: a given code, out of memory, or too big.
void SQLDatabase::resultErrorCode(int code, sqlite3_context* context) { sqlite3_result_error_code(context, code); }
void SQLDatabase::resultErrorNoMemoryInContext(sqlite3_context* context) { sqlite3_result_error_nomem(context); }
void SQLDatabase::resultErrorTooBigInContext(sqlite3_context* context) { sqlite3_result_error_toobig(context); }

} // namespace sqlkit
