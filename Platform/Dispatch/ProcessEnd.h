#pragma once
#include <chrono>
#include <cstdint>
#include <functional>

namespace plat {

// The end of a process: before main returns (and so before any static is
// destroyed), or inside the exit of a program ended from a library, every
// thread that still runs our code or a library's is stopped and waited for.

// A thread outside the shared worker pool that uses what statics own (a bus
// library's connection, the log): while the token lives, the process end calls
// `stop`, which asks the thread to end and waits for it until the deadline
// (true once it runs nothing of the kind any more).
class EndStop {
public:
    using Clock = std::chrono::steady_clock;
    using Stop = std::function<bool(Clock::time_point deadline)>;

    explicit EndStop(Stop stop);
    ~EndStop();
    EndStop(const EndStop&) = delete;
    EndStop& operator=(const EndStop&) = delete;

private:
    std::uint64_t id_;
};

// What the end does about tasks of the shared pool: waits for them to finish,
// or, for a program whose jobs had their grace already (an import is
// all-or-nothing), abandons them: the process then leaves without waiting.
enum class PoolTasks { finish, abandon };

// Runs every live EndStop (the newest first), then waits for the shared
// worker pool to run dry (tasks that a stop or a task queued included), all by
// `deadline`. True when nothing runs any more; false (after a log line that says
// what still runs) when the deadline came first, or at once when tasks still
// run that are abandoned.
bool stopWorkers(std::chrono::steady_clock::time_point deadline, PoolTasks tasks = PoolTasks::finish);

// Ends the process at once with `status`, its output flushed, destroying
// nothing: for when work that statics own still runs.
[[noreturn]] void leaveNow(int status);

// What main returns: `status` once stopWorkers(deadline) found everything
// stopped; else the process leaves at once (leaveNow) rather than tear down
// what running work uses.
int endProcess(int status, std::chrono::steady_clock::time_point deadline, PoolTasks tasks = PoolTasks::finish);

} // namespace plat
