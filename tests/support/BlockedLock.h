#pragma once
// The settings lock made unavailable the ways another program or the user can:
// held by another process, held through another descriptor of this process, or
// a file this account cannot open. (A folder or a link in its place does not
// block it: it is set aside.) release() frees it again.
#include "Platform/Foundation/FileLock.h"
#include "support/ChildProcess.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace taviro::test {

enum class LockBlock { otherProcess, heldHere, unreadable };

inline const char* lockBlockName(LockBlock how) {
    switch (how) {
    case LockBlock::otherProcess: return "held by another process";
    case LockBlock::heldHere: return "held through another descriptor";
    case LockBlock::unreadable: return "unreadable";
    }
    return "?";
}

class BlockedLock {
public:
    // `holder` is the lock_holder program.
    BlockedLock(std::filesystem::path lockFile, LockBlock how, const std::string& holder)
        : lockFile_(std::move(lockFile)), how_(how) {
        namespace fs = std::filesystem;
        std::error_code ec;
        switch (how) {
        case LockBlock::otherProcess:
            child_ = std::make_unique<ChildProcess>(holder, std::vector<std::string>{lockFile_.string()});
            ready_ = child_->started() && child_->nextLine() == "locked";
            break;
        case LockBlock::heldHere:
            // flock belongs to the open file: this holder conflicts with every other open.
            held_ = plat::FileLock::acquire(lockFile_, std::chrono::seconds(1));
            ready_ = held_.has_value();
            break;
        case LockBlock::unreadable:
            // Root opens any file: this one cannot be made there.
            if (::geteuid() == 0) break;
            std::ofstream(lockFile_).flush();
            fs::permissions(lockFile_, fs::perms::none, ec);
            ready_ = !ec;
            break;
        }
    }
    ~BlockedLock() { release(); }
    BlockedLock(const BlockedLock&) = delete;
    BlockedLock& operator=(const BlockedLock&) = delete;

    // False when this way of blocking cannot be set up here (an unreadable file for root).
    bool ready() const { return ready_; }

    void release() {
        namespace fs = std::filesystem;
        if (!ready_) return;
        ready_ = false;
        std::error_code ec;
        switch (how_) {
        case LockBlock::otherProcess:
            child_->send("release");
            child_->nextLine();
            child_->wait();
            break;
        case LockBlock::heldHere: held_.reset(); break;
        case LockBlock::unreadable: fs::permissions(lockFile_, fs::perms::owner_read | fs::perms::owner_write, ec); break;
        }
    }

private:
    std::filesystem::path lockFile_;
    LockBlock how_;
    bool ready_ = false;
    std::unique_ptr<ChildProcess> child_;
    std::optional<plat::FileLock> held_;
};

} // namespace taviro::test
