#pragma once
// Pieces of the tests that end a real program by a signal at a random moment
// of its start, then look at the databases it left.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace taviro::test {

// Waits (bounded) until the process runs more than one thread: its main has
// begun (the loader and static set-up are behind it). False when it ended or
// time ran out.
inline bool runningMain(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        bool zombie = !status;
        while (std::getline(status, line)) {
            if (line.rfind("State:", 0) == 0 && line.find('Z') != std::string::npos) zombie = true;
            if (line.rfind("Threads:", 0) == 0 && std::stoi(line.substr(8)) > 1) return true;
        }
        if (zombie) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// How a wait status reads in a failure message.
inline std::string describeStatus(int status) {
    if (status == -1) return "still running";
    if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
    return "exit " + std::to_string(WEXITSTATUS(status));
}

// Every database of `folder`, opened read-only as the input method opens the
// files it shares: what keeps one from being read (a hot journal no reader can
// roll back, damage), or empty.
inline std::string unreadableDatabases(const std::filesystem::path& folder) {
    std::string problems;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.path().extension() != ".db" || !entry.is_regular_file()) continue;
        sqlite3* db = nullptr;
        std::string result;
        if (sqlite3_open_v2(entry.path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &st, nullptr) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW)
                result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            else
                result = sqlite3_errmsg(db);
            sqlite3_finalize(st);
        } else {
            result = "cannot be opened";
        }
        sqlite3_close(db);
        if (result != "ok") problems += entry.path().filename().string() + ": " + result + "\n";
    }
    return problems;
}

} // namespace taviro::test
