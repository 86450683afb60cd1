#include "Platform/Dispatch/ProcessEnd.h"
#include "Platform/Dispatch/Semaphore.h"
#include "Platform/Dispatch/WorkerPool.h"

#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sys/wait.h>

namespace plat {
namespace {

using namespace std::chrono_literals;
constexpr auto kPatience = 30s;

#ifdef END_CHILD
// A worker uses an object a static owns, made after main began (a library's
// singleton loaded by a start-up task). Returning from main destroys it under
// the worker; the process end lets the worker finish first; a worker that
// never finishes, or one the end abandons, makes the process leave without
// destroying anything (an abandoned one at once: the end's deadline is far
// beyond the test's patience).
TEST(ProcessEnd, NoStaticIsDestroyedUnderARunningWorker) {
    struct Case {
        const char* mode;
        const char* found;  // what the worker saw; empty: it never looked
        int status;
    } cases[] = {
        {"return", "destroyed\n", 0},  // the fault this end prevents
        {"end", "alive\n", 3},
        {"stuck", "", 3},
        {"abandon", "", 3},
    };
    for (const auto& c : cases) {
        taviro::test::ChildProcess child(END_CHILD, {c.mode});
        // Everything it says, to the end of its output.
        child.waitFor(std::string(1, '\0'), kPatience);
        const int status = child.wait(kPatience);
        ASSERT_NE(status, -1) << c.mode << ": the program did not end";
        const std::string& out = child.output();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << c.mode << ": status " << status << "\n" << out;
        if (*c.found) {
            EXPECT_NE(out.find(c.found), std::string::npos) << c.mode << ":\n" << out;
        } else {
            EXPECT_EQ(out.find("destroyed"), std::string::npos) << c.mode << ":\n" << out;
            EXPECT_NE(out.find("still running at the end: 1 task(s)"), std::string::npos) << out;
        }
    }
}
#endif

// The end waits for tasks that running tasks queue and for the threads whose
// stop is registered, none past the deadline; a stop whose token is gone is
// not called.
TEST(ProcessEnd, StopWorkersWaitsForQueuedTasksAndRegisteredThreads) {
    Semaphore release(0);
    std::atomic<bool> later{false};
    WorkerPool::shared().submit([&] {
        release.waitFor(kPatience);
        WorkerPool::shared().submit([&] { later = true; });
    });
    std::atomic<bool> threadEnded{false};
    std::atomic<int> asked{0};
    EndStop stop([&](EndStop::Clock::time_point) {
        ++asked;
        return threadEnded.load();
    });
    {
        EndStop gone([](EndStop::Clock::time_point) { return false; });
    }
    EXPECT_FALSE(stopWorkers(EndStop::Clock::now() + 20ms));
    release.signal();
    EXPECT_FALSE(stopWorkers(EndStop::Clock::now() + kPatience));
    EXPECT_TRUE(later);
    threadEnded = true;
    EXPECT_TRUE(stopWorkers(EndStop::Clock::now() + kPatience));
    EXPECT_EQ(asked.load(), 3);
}

} // namespace
} // namespace plat
