// What a key's save costs while another program holds the settings lock, and
// what a flood of reopenings costs in threads: the times and counts the tests do
// not assert. (Keys while user.db is locked: bench_store.)
//  - BM_SettingsSave: a toggle saved from a key, the settings lock free (0) or
//    held elsewhere (1): the save gives up at once, it never waits.
//  - BM_ReloadFlood: 10,000 reopenings asked for at once, each taking 80 ms as a
//    grown store does; counters: the most threads alive at once above those
//    before, and the threads left after the pool's idle timeout.
#include "InputMethod/Core/ConfigManager.h"
#include "InputMethod/Core/Database/Database.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/Foundation/FileLock.h"

#include <benchmark/benchmark.h>

#include "bench/TypingSentences.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path freshFolder(const char* name) {
    taviro::bench::useTemporaryHome("bench_locks");
    const fs::path folder = fs::path(taviro::bench::temporaryHome()) / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

std::size_t threadsNow() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

void BM_SettingsSave(benchmark::State& state) {
    const fs::path folder = freshFolder("settings");
    { taviro::ConfigManager(folder).saveConfig(); }
    taviro::ConfigManager config(folder);
    // flock: a second open file description conflicts as another process's would.
    std::optional<plat::FileLock> held;
    if (state.range(0)) held = plat::FileLock::acquire(plat::configLockPath(folder), 1s);
    if (state.range(0) && !held) state.SkipWithError("the lock could not be taken");
    bool on = false;
    for (auto _ : state) {
        on = !on;
        config.update([on](taviro::Settings& s) { s.s2t = on; });
        benchmark::DoNotOptimize(config.saveConfig());
    }
}
BENCHMARK(BM_SettingsSave)->Arg(0)->Arg(1)->Iterations(2000)->Unit(benchmark::kMicrosecond);

std::shared_ptr<taviro::Database> openStore(const fs::path& folder) {
    auto store = taviro::Database::create({folder, TAVIRO_RESOURCE_DIR, folder / "Library"});
    store->openDatabases(taviro::Database::reloadScript());
    return store;
}

void BM_ReloadFlood(benchmark::State& state) {
    const fs::path folder = freshFolder("flood");
    auto store = openStore(folder);
    taviro::Database::Hooks hooks;
    hooks.userDatabaseOpened = [](sqlkit::SQLDatabase*) { std::this_thread::sleep_for(80ms); };
    store->setHooks(hooks);
    for (auto _ : state) {
        const std::size_t before = threadsNow();
        std::atomic<std::size_t> peak{before};
        std::atomic<bool> stop{false};
        std::thread sampler([&] {
            while (!stop) {
                peak = std::max(peak.load(), threadsNow());
                std::this_thread::sleep_for(1ms);
            }
        });
        std::shared_future<void> last;
        for (int i = 0; i < 10000; ++i) last = store->reloadDBLink();
        last.wait();
        stop = true;
        sampler.join();
        state.PauseTiming();
        const auto until = std::chrono::steady_clock::now() + plat::WorkerPool::kDefaultIdleTimeout * 3;
        while (threadsNow() > before && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
        state.counters["peak_threads_added"] = static_cast<double>(peak.load() - before);
        state.counters["threads_left"] = static_cast<double>(threadsNow() > before ? threadsNow() - before : 0);
        state.counters["width"] = static_cast<double>(plat::WorkerPool::defaultWidth());
        state.ResumeTiming();
    }
    store->closeAll();
}
BENCHMARK(BM_ReloadFlood)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
