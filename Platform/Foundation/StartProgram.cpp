#include "Platform/Foundation/StartProgram.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace plat {

namespace {

// Writes all of `value` or gives up; for the forked children (async-signal-safe).
void writeErrno(int fd, int value) {
    const char* p = reinterpret_cast<const char*>(&value);
    std::size_t left = sizeof value;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

} // namespace

bool startProgram(const std::vector<std::string>& argv, const StartOptions& options, std::string* error) {
    auto fail = [&](int err, const std::string& what) {
        if (error) *error = what.empty() ? std::string(std::strerror(err)) : what + ": " + std::strerror(err);
        return false;
    };
    if (argv.empty() || argv.front().empty()) return fail(ENOENT, "no program");
    // The caller may run other threads, so the processes forked from it make only
    // async-signal-safe calls: everything they use is made here, and the second
    // process comes from _Fork, which runs no fork handlers (a handler may wait for
    // a lock that a thread of the caller held at the fork, and no thread is left to
    // free it).
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    char** const environment = environ;
    const bool quietInput = options.quietInput;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return fail(errno, "pipe");

    // The middle process starts the program and ends at once, so the program's
    // parent becomes the reaper of the system, not this process.
    const pid_t middle = ::fork();
    if (middle < 0) {
        const int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        return fail(err, "fork");
    }
    if (middle == 0) {
        ::close(report[0]);
        const pid_t program = ::_Fork();
        if (program < 0) {
            writeErrno(report[1], errno);
            ::_exit(127);
        }
        if (program > 0) ::_exit(0);
        if (quietInput) {
            const int null = ::open("/dev/null", O_RDONLY);
            if (null < 0 || (null != STDIN_FILENO && ::dup2(null, STDIN_FILENO) < 0) ||
                ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
                writeErrno(report[1], errno);
                ::_exit(127);
            }
            if (null != STDIN_FILENO) ::close(null);
        }
        ::execve(args[0], args.data(), environment);
        writeErrno(report[1], errno);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    // The write end closes on exec (nothing read) or after an errno is written.
    int err = 0;
    std::size_t got = 0;
    while (got < sizeof err) {
        const ssize_t n = ::read(report[0], reinterpret_cast<char*>(&err) + got, sizeof err - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(report[0]);
    if (got == sizeof err) return fail(err, "");
    return true;
}

} // namespace plat
