/*
 * EndStop objects register stop callbacks in a process-wide registry. stopWorkers() runs the live
 * ones newest first with a deadline, then waits on the worker pool. endProcess() returns the
 * status when all stopped, otherwise flushes output and leaves through _exit, which skips
 * destructors and atexit handlers.
 */
#include "Platform/Dispatch/ProcessEnd.h"

#include "Platform/Dispatch/WorkerPool.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <utility>
#include <vector>

namespace plat {

namespace {

struct Stops {
    std::mutex m;
    std::uint64_t next = 0;
    std::map<std::uint64_t, std::shared_ptr<EndStop::Stop>> live;

    // Never destroyed: a stop may be registered or run from inside exit.
    static Stops& shared() {
        static Stops* stops = new Stops;
        return *stops;
    }
};

} // namespace

EndStop::EndStop(Stop stop) {
    Stops& s = Stops::shared();
    std::lock_guard lk(s.m);
    // Ids only grow, so map order is registration order and the reverse walk runs the newest stop
    // first.
    id_ = ++s.next;
    s.live.emplace(id_, std::make_shared<Stop>(std::move(stop)));
}

EndStop::~EndStop() {
    Stops& s = Stops::shared();
    std::lock_guard lk(s.m);
    s.live.erase(id_);
}

bool stopWorkers(std::chrono::steady_clock::time_point deadline, PoolTasks tasks) {
    std::vector<std::shared_ptr<EndStop::Stop>> stops;
    {
        Stops& s = Stops::shared();
        std::lock_guard lk(s.m);
        // Stops are copied out and called without the lock, so one may add or drop an EndStop
        // while running; each shared_ptr outlives its EndStop.
        for (auto it = s.live.rbegin(); it != s.live.rend(); ++it) stops.push_back(it->second);
    }
    std::size_t running = 0;
    for (const auto& stop : stops) {
        try {
            // A stop that returns false or throws counts as still running.
            if (!(*stop)(deadline)) ++running;
        } catch (...) {
            ++running;
        }
    }
    WorkerPool& pool = WorkerPool::shared();
    // Only PoolTasks::finish gives pool tasks until the deadline; otherwise the pool gets no time
    // beyond now.
    const bool quiet = pool.waitUntilQuiet(tasks == PoolTasks::finish ? deadline : EndStop::Clock::now());
    if (running == 0 && quiet) return true;
    std::fprintf(stderr, "end: still running at the end: %zu task(s) of the worker pool, %zu other thread(s)\n",
                 quiet ? std::size_t{0} : pool.busyCount(), running);
    std::fflush(stderr);
    return false;
}

void leaveNow(int status) {
    std::fflush(nullptr);
    ::_exit(status);
}

int endProcess(int status, std::chrono::steady_clock::time_point deadline, PoolTasks tasks) {
    if (stopWorkers(deadline, tasks)) return status;
    std::fprintf(stderr, "end: leaving without tearing anything down\n");
    leaveNow(status);
}

} // namespace plat
