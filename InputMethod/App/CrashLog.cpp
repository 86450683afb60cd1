#include "InputMethod/App/CrashLog.h"

#include "Platform/Foundation/FileUtil.h"
#include "Platform/Foundation/Log.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace taviro {
namespace {

std::atomic<bool> started{false};
// Opened at start: a handler may only make async-signal-safe calls.
int logFd = -1;

void writeText(const char* s) {
    if (logFd >= 0) (void)!::write(logFd, s, std::strlen(s));
}

void onFatalSignal(int sig) {
    writeText("TaviroMac2 crashed: signal ");
    char num[16];
    int n = 0;
    for (int v = sig; v > 0 && n < 15; v /= 10) num[n++] = static_cast<char>('0' + v % 10);
    for (int i = n - 1; i >= 0; --i) (void)!::write(logFd, &num[i], 1);
    writeText("\n");
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    if (logFd >= 0) ::backtrace_symbols_fd(frames, count, logFd);
    writeText("\n");
    // Let the default action end the process (and dump core where enabled).
    std::signal(sig, SIG_DFL);
    ::raise(sig);
}

constexpr int kOpenFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

// The log when a regular file of ours with one name stands at `path` (made when
// nothing does); -1 with `unfit` set when something else stands there.
int openOwnLog(const std::filesystem::path& path, plat::UnfitOwnFile& unfit) {
    const int fd = ::open(path.c_str(), kOpenFlags | O_CREAT, 0600);
    if (fd < 0) {
        // A link (ELOOP), folder (EISDIR), FIFO without a reader (ENXIO)...
        const int err = errno;
        unfit = plat::unfitOwnFileAt(path, true);
        if (!unfit) plat::log("TaviroMac2: cannot open the crash log " + path.string() + ": " + std::strerror(err));
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return -1;
    }
    unfit = plat::unfitOwnFile(st, true);
    if (unfit) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int openLog(const std::filesystem::path& path, const CrashLog::Tell& tell) {
    plat::UnfitOwnFile unfit;
    int fd = openOwnLog(path, unfit);
    if (fd >= 0 || !unfit) return fd;
    const std::filesystem::path aside = plat::asideName(path, "unusable", std::chrono::system_clock::now());
    if (::rename(path.c_str(), aside.c_str()) != 0) {
        plat::log("TaviroMac2: the crash log " + path.string() + " " + unfit.reason +
                  " and could not be moved aside (" + std::strerror(errno) + "); crashes are not logged");
        return -1;
    }
    plat::log("TaviroMac2: the crash log " + path.string() + " " + unfit.reason + ": it was moved to " +
              aside.string() + " and a new one is used");
    fd = ::open(path.c_str(), kOpenFlags | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) ::fchmod(fd, 0600);
    else plat::log("TaviroMac2: cannot make a new crash log " + path.string() + ": " + std::strerror(errno));
    if (tell)
        tell("崩溃日志已移开", path.filename().string() + " " + unfit.reasonForUser + "，未被使用，已改名为 " +
                                   aside.filename().string() + "。");
    return fd;
}

} // namespace

void CrashLog::start(const std::filesystem::path& logFile, const Tell& tell) {
    if (started.exchange(true)) return;
    std::error_code ec;
    std::filesystem::create_directories(logFile.parent_path(), ec);
    logFd = openLog(logFile, tell);
    // backtrace() loads its helper library on first use: do it now, not in the handler.
    void* warm[1];
    ::backtrace(warm, 1);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) std::signal(sig, onFatalSignal);
}

bool CrashLog::isStarted() { return started.load(); }

} // namespace taviro
