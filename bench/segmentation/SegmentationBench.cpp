// How often the first candidate of a whole full-pinyin buffer is exactly the
// text meant, through the whole engine, on lines whose pinyin cuts more than
// one way (a syllable after the first begins with a, o or e: "fangan",
// "pingan") beside the rest and all lines.
//
//   bench_segmentation [--benchmark_filter=...]
//
// The lines (bench/PinyinLines.h) are made from text on this machine, never
// shipped.
#include "bench/PinyinLines.h"
#include "bench/ThrowAwayHome.h"
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "InputMethod/Core/Engine/InputDeletage.h"
#include "InputMethod/Core/Engine/TaviroIMEngine.h"
#include "Platform/SunPinyin/SunpinyinWrapper.h"

namespace {

using taviro::bench::cutsTwoWays;
using taviro::bench::lineSets;

// The first Chinese candidate of the whole buffer.
std::string firstWord(taviro::TaviroIMEngine& engine, const std::string& keys) {
    engine.clean();
    engine.getCandidates(keys);
    for (const auto& c : engine.candidates())
        if (!c.table.empty() && static_cast<unsigned char>(c.table[0]) >= 0x80) return c.table;
    return {};
}

void BM_ExactFirstCandidate(benchmark::State& state) {
    if (!plat::SunpinyinWrapper::isAvailable()) {
        state.SkipWithError("SunPinyin model data is not installed");
        return;
    }
    const auto& sets = lineSets();
    const auto& lines = state.range(0) == 0 ? sets.words : state.range(0) == 1 ? sets.clauses : sets.common;
    if (lines.empty()) {
        state.SkipWithError("no lines: rime-data-pinyin-simp or the zh_CN catalogues are missing");
        return;
    }
    auto& engine = taviro::TaviroIMEngine::shared();
    engine.waitForStartUp();
    // Budgets far beyond a lookup's time: a busy machine must not change the answers.
    engine.setDeadlines({std::chrono::seconds(20), std::chrono::seconds(15), std::chrono::seconds(10),
                         std::chrono::seconds(10)});
    engine.reloadInputDelegate();
    engine.inputDelegate()->waitForSetUp();
    // With BENCH_SEGMENTATION_MISSES set, every line that came out wrong is
    // written there: keys, the text meant, the first candidate.
    std::ofstream misses;
    if (const char* path = std::getenv("BENCH_SEGMENTATION_MISSES"))
        misses.open(path, std::ios::app);
    std::size_t boundary = 0, boundaryRight = 0, other = 0, otherRight = 0;
    for (auto _ : state) {
        boundary = boundaryRight = other = otherRight = 0;
        for (const auto& line : lines) {
            std::string keys;
            for (const auto& s : line.syllables) keys += s;
            const std::string first = firstWord(engine, keys);
            const bool right = first == line.text;
            if (!right && misses.is_open()) misses << keys << '\t' << line.text << '\t' << first << '\n';
            if (cutsTwoWays(line.syllables)) {
                ++boundary;
                boundaryRight += right;
            } else {
                ++other;
                otherRight += right;
            }
        }
    }
    engine.clean();
    auto pct = [](std::size_t right, std::size_t all) { return all ? 100.0 * right / all : 0.0; };
    state.counters["lines"] = static_cast<double>(boundary + other);
    state.counters["boundary_lines"] = static_cast<double>(boundary);
    state.counters["boundary_pct"] = pct(boundaryRight, boundary);
    state.counters["other_pct"] = pct(otherRight, other);
    state.counters["all_pct"] = pct(boundaryRight + otherRight, boundary + other);
    state.SetLabel(state.range(0) == 0 ? "words of the strings" : state.range(0) == 1 ? "clauses" : "common words");
}
BENCHMARK(BM_ExactFirstCandidate)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

// The store, settings and SunPinyin user data live in a throw-away folder,
// never the real home.
int main(int argc, char** argv) {
    return taviro::bench::runBenchmarksInThrowAwayHome(argc, argv, "bench_segmentation");
}
