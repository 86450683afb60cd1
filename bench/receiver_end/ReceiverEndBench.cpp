// The command receiver's end (its call to the bus daemon, then what arrived):
// on a private session bus that answers, and on one whose daemon is stopped.
#include "InputMethod/App/PrivateBus.h"
#include "Platform/Notifications/CommandReceiver.h"

#include <benchmark/benchmark.h>

namespace {

void receiverEnd(benchmark::State& state) {
    const bool stuck = state.range(0) != 0;
    taviro::test::PrivateBus bus;
    if (!bus.ok()) {
        state.SkipWithError("dbus-daemon did not start");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto receiver = plat::CommandReceiver::start([](const plat::Command&) {},
                                                     [](std::function<void()> fn) { fn(); });
        if (!receiver) {
            state.SkipWithError("no receiver");
            return;
        }
        if (stuck) bus.pause();
        state.ResumeTiming();
        receiver->stop();
        state.PauseTiming();
        bus.resume();
        receiver.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(receiverEnd)->Arg(0)->Arg(1)->ArgName("stuck")->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
