/*
 * Catches SIGTERM, SIGINT and SIGHUP with a handler that records the first signal, counts them and
 * writes a byte to a non-blocking pipe. endingSignal() and endingSignalFd() expose this to polling
 * code and event loops.
 */
#include "Platform/Dispatch/EndingSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace plat {
namespace {

std::atomic<int> firstSignal{0};
std::atomic<int> signalCount{0};
std::atomic<bool> secondEnds{false};
int wakePipe[2] = {-1, -1};

void noteEndingSignal(int sig) {
    // Saved and restored because the pipe write may change errno under the interrupted code.
    const int saved = errno;
    int none = 0;
    firstSignal.compare_exchange_strong(none, sig);
    // fetch_add returns the earlier count, so 1 or more means at least the second signal.
    if (signalCount.fetch_add(1) >= 1 && secondEnds.load()) {
        ::signal(sig, SIG_DFL);
        ::raise(sig);
    }
    const char c = 0;
    if (wakePipe[1] >= 0) (void)!::write(wakePipe[1], &c, 1);
    errno = saved;
}

} // namespace

void installEndingSignals(bool secondEndsAtOnce) {
    secondEnds = secondEndsAtOnce;
    // Made once; if pipe2 fails, both ends stay -1 and the handler skips the write.
    if (wakePipe[0] < 0 && ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = noteEndingSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigset_t ending;
    sigemptyset(&ending);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(sig, &action, nullptr);
        sigaddset(&ending, sig);
    }
    // Blocked by whoever started us (the mask outlives exec): taken from now on,
    // one already pending at once.
    ::pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
}

int endingSignal() { return firstSignal.load(); }

int endingSignalFd() { return wakePipe[0]; }

} // namespace plat
