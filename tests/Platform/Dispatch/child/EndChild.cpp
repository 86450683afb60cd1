// A program whose worker uses an object that a static owns and that was made
// after main began, as a library's singleton is. It says whether the worker
// found the object alive ("alive") or already destroyed ("destroyed"), and
// ends as its first argument says: "end" through the process end, "return"
// straight from main, "stuck" through the process end with a worker that
// never finishes, "abandon" likewise through an end that abandons the pool's
// tasks.
#include "Platform/Dispatch/ProcessEnd.h"
#include "Platform/Dispatch/WorkerPool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

struct Resource {
    std::atomic<bool> alive{true};
    ~Resource() { alive = false; }
};

Resource& resource() {
    static Resource r;
    return r;
}

std::mutex m;
std::condition_variable cv;
bool ending = false;    // the process end or exit began
bool reported = false;  // the worker said what it found

void markEnding() {
    {
        std::lock_guard lk(m);
        ending = true;
    }
    cv.notify_all();
}

} // namespace

int main(int argc, char** argv) {
    ::dup2(1, 2);
    const std::string mode = argc > 1 ? argv[1] : "";
    // Runs once every static made after it is destroyed, the worker's object
    // included; it lets the worker look, and waits for its answer.
    std::atexit([] {
        markEnding();
        std::unique_lock lk(m);
        cv.wait_for(lk, 30s, [] { return reported; });
    });
    plat::EndStop announce([](plat::EndStop::Clock::time_point) {
        markEnding();
        return true;
    });

    auto made = std::make_shared<std::promise<void>>();
    const bool stuck = mode == "stuck" || mode == "abandon";
    plat::WorkerPool::shared().submit([made, stuck] {
        resource();
        made->set_value();
        std::unique_lock lk(m);
        cv.wait(lk, [] { return ending; });
        if (stuck) cv.wait(lk, [] { return false; });
        std::fputs(resource().alive ? "alive\n" : "destroyed\n", stdout);
        std::fflush(stdout);
        reported = true;
        cv.notify_all();
    });
    made->get_future().wait();

    if (mode == "return") return 0;
    const auto now = std::chrono::steady_clock::now();
    if (mode == "abandon") return plat::endProcess(3, now + std::chrono::minutes(10), plat::PoolTasks::abandon);
    return plat::endProcess(3, now + (stuck ? 200ms : 30s));
}
