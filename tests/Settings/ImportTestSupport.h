#pragma once
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/RunLoopDriver.h"
#include "Settings/ProgressSink.h"
#include "SharedLib/sqlkit/SQLDatabase.h"
#include "SharedLib/sqlkit/SQLResultSet.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvane::test {

// Records what an import shows on its sheet. Progress steps are summed.
class RecordingSink : public ProgressSink {
public:
    void setDoubleValue(double v) override { add("value=" + number(v)); }
    void setMaxValue(double v) override { add("max=" + number(v)); }
    void incrementBy(double d) override {
        std::lock_guard lk(m_);
        progress_ += d;
    }
    void setStringValue(const std::string& text) override { add(text); }

    std::vector<std::string> events() const {
        std::lock_guard lk(m_);
        return events_;
    }
    double progress() const {
        std::lock_guard lk(m_);
        return progress_;
    }
    bool mainThreadOnly() const { return !offMain_; }

private:
    static std::string number(double v) {
        std::string s = std::to_string(v);
        s.erase(s.find_last_not_of('0') + 1);
        if (!s.empty() && s.back() == '.') s.pop_back();
        return s;
    }
    void add(std::string e) {
        if (!plat::MainQueue::shared().isMainThread()) offMain_ = true;
        std::lock_guard lk(m_);
        events_.push_back(std::move(e));
    }
    mutable std::mutex m_;
    std::vector<std::string> events_;
    double progress_ = 0;
    std::atomic<bool> offMain_{false};
};

// Another program saving a text file in two writes, as an editor saving a large file
// does: it writes `first` over the file, says "HALF", and writes `rest` after it once
// told to (a line on its input), then says "FULL".
class HalfSavingWriter {
public:
    HalfSavingWriter(const std::filesystem::path& file, const std::string& first, const std::string& rest)
        : child_("/bin/sh", {"-c", "printf '%s' \"$1\" > \"$3\" && echo HALF; read x; printf '%s' \"$2\" >> \"$3\" && echo FULL; "
                                   "read y",
                             "sh", first, rest, file.string()}) {}
    bool waitForHalf() { return child_.started() && child_.waitFor("HALF"); }
    // Lets it write the rest, and waits until it has.
    bool finish() {
        child_.send("go");
        return child_.waitFor("FULL");
    }
    taviro::test::ChildProcess& process() { return child_; }

private:
    taviro::test::ChildProcess child_;
};

// A sink that lets a HalfSavingWriter finish its save when the import shows its first
// bad-line message: the import has read the file by then and goes on from that message.
class SaveFinishingSink : public RecordingSink {
public:
    explicit SaveFinishingSink(HalfSavingWriter& writer) : writer_(writer) {}
    void setStringValue(const std::string& text) override {
        if (!finished_ && text.rfind("第", 0) == 0) {
            finished_ = true;
            savedInTime_ = writer_.finish();
        }
        RecordingSink::setStringValue(text);
    }
    bool savedInTime() const { return savedInTime_; }

private:
    HalfSavingWriter& writer_;
    bool finished_ = false;
    bool savedInTime_ = false;
};

// Another program in the middle of a slow save: it writes `first` over the file, says
// "HALF", and writes `first` over it again and again (each time a change) until it is
// told to finish (a line on its input); then it writes `rest` after it and says "FULL".
class SlowSavingWriter {
public:
    SlowSavingWriter(const std::filesystem::path& file, const std::string& first, const std::string& rest)
        : child_("/bin/bash", {"-c", "printf '%s' \"$1\" > \"$3\" && echo HALF; while :; do read -t 0.05 x; [ $? -le 128 ] && break; "
                                     "printf '%s' \"$1\" > \"$3\"; done; printf '%s' \"$2\" >> \"$3\" && echo FULL; read y",
                               "bash", first, rest, file.string()}) {}
    bool waitForHalf() { return child_.started() && child_.waitFor("HALF"); }
    // Lets it write the rest, and waits until it has.
    bool finish() {
        child_.send("go");
        return child_.waitFor("FULL");
    }

private:
    taviro::test::ChildProcess child_;
};

// Lets a SlowSavingWriter finish its save once the file has been read through by
// another (opened for reading and closed again), from a thread of its own.
class FinishWhenRead {
public:
    FinishWhenRead(SlowSavingWriter& writer, const std::filesystem::path& file)
        : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        if (fd_ < 0 || ::inotify_add_watch(fd_, file.c_str(), IN_CLOSE_NOWRITE) < 0) return;
        thread_ = std::thread([this, &writer] {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 120000) != 1) return;
            alignas(inotify_event) char events[4096];
            if (::read(fd_, events, sizeof events) > 0) finished_ = writer.finish();
        });
    }
    ~FinishWhenRead() {
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    // After the import: whether the save was finished once the file had been read.
    bool finished() {
        if (thread_.joinable()) thread_.join();
        return finished_;
    }

private:
    int fd_;
    std::thread thread_;
    std::atomic<bool> finished_{false};
};

// The outcome of one import run off the main thread.
struct ImportRun {
    int completions = 0;
    bool ok = false;
};

// Runs `start` on a background thread while this thread serves the main queue, until
// the completion handed to `start` has been called (or 60 s passed).
inline ImportRun runImport(const std::function<void(std::function<void(bool)>)>& start) {
    ImportRun run;
    plat::RunLoopDriver driver(plat::MainQueue::shared());
    std::thread worker([&] {
        start([&run](bool ok) {
            EXPECT_TRUE(plat::MainQueue::shared().isMainThread());
            ++run.completions;
            run.ok = ok;
        });
    });
    driver.runUntil([&] { return run.completions > 0; }, std::chrono::seconds(60));
    worker.join();
    driver.runUntil([] { return !plat::MainQueue::shared().hasPendingBlocks(); }, std::chrono::seconds(5));
    return run;
}

// Calls `start` from a block on the main queue, as a caller on the main thread would,
// and serves the queue until the completion has been called (or 60 s passed).
inline ImportRun runImportOnMainQueue(const std::function<void(std::function<void(bool)>)>& start) {
    ImportRun run;
    plat::RunLoopDriver driver(plat::MainQueue::shared());
    plat::MainQueue::shared().async([&] {
        start([&run](bool ok) {
            ++run.completions;
            run.ok = ok;
        });
    });
    driver.runUntil([&] { return run.completions > 0; }, std::chrono::seconds(60));
    return run;
}

// The keys every layout has ("Sheng" and "Yun" entries), for a test's layout file.
inline const char* kLayoutKeys =
    "<key>Sheng</key><dict><key>i</key><string>ch</string><key>u</key><string>sh</string>"
    "<key>v</key><string>zh</string></dict>";
inline const char* kLayoutFinals =
    "<key>a</key><string>a</string><key>e</key><string>e</string><key>i</key><string>i</string>"
    "<key>o</key><string>o</string><key>u</key><string>u</string><key>v</key><string>v</string>";

// A double-pinyin layout's file whose final key "k" types `yun`.
inline std::string layoutFile(const std::string& yun) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                       "<key>Version</key><string>2.0</string>") +
           kLayoutKeys + "<key>Yun</key><dict>" + kLayoutFinals + "<key>k</key><string>" + yun +
           "</string></dict></dict></plist>\n";
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using Rows = std::vector<std::vector<std::string>>;

// Rows of a query, each column as text ("NULL" for null).
inline Rows query(const std::filesystem::path& db, const std::string& sql) {
    sqlkit::SQLDatabase database(db.string());
    EXPECT_TRUE(database.open());
    Rows rows;
    auto rs = database.executeQuery(sql);
    while (rs && rs->next()) {
        std::vector<std::string> row;
        for (int i = 0; i < rs->columnCount(); ++i) row.push_back(rs->stringForColumnIndex(i).value_or("NULL"));
        rows.push_back(row);
    }
    if (rs) rs->close();
    database.close();
    return rows;
}

inline void exec(const std::filesystem::path& db, const std::string& sql) {
    sqlkit::SQLDatabase database(db.string());
    ASSERT_TRUE(database.open());
    ASSERT_TRUE(database.executeStatements(sql)) << sql;
    database.close();
}

// Empty code-table databases as the application's templates hold them.
inline void makeMainTemplate(const std::filesystem::path& path) {
    exec(path,
         "CREATE TABLE CodeTable (\"Code\" TEXT NOT NULL, \"Table\" TEXT NOT NULL, \"Weight\" TEXT);"
         "CREATE INDEX CodeTable_index ON CodeTable (\"Code\", \"Weight\");");
}
inline void makeAssistTemplate(const std::filesystem::path& path) {
    exec(path,
         "CREATE TABLE CodeTable (\"Code\" TEXT NOT NULL, \"Table\" TEXT NOT NULL, \"Weight\" INTEGER);"
         "CREATE TABLE TableCode (\"Table\" TEXT NOT NULL, \"Code\" TEXT NOT NULL, \"Flag\" INTEGER);");
}

} // namespace kelvane::test
