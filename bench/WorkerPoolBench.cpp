// Cost of one pass on a worker pool: an empty pass gives the dispatch overhead alone (publish, wake,
// wait for the done count), a light pass (one multiply-add per element) shows how much of it a typical
// particle pass hides. Spin 0 measures a wake-up from sleep, as after the pause between two steps.
#include "simulation/WorkerPool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

using namespace tl::simulation;

namespace {

constexpr std::int32_t cElements = 20000; ///< a mid-size cloth's particles; every worker is active

std::string HashLabel(const std::vector<float>& values)
{
    std::uint64_t hash = 1469598103934665603ull; // FNV-1a over the float bits
    for (const float v : values) {
        hash ^= std::bit_cast<std::uint32_t>(v);
        hash *= 1099511628211ull;
    }
    char text[24];
    char* end = std::to_chars(text, text + sizeof text, hash, 16).ptr;
    return std::string(text, end);
}

} // namespace

static void BenchDispatch(benchmark::State& state)
{
    const auto workers = static_cast<std::int32_t>(state.range(0));
    const bool light = state.range(1) != 0;
    const auto spinCount = static_cast<std::int32_t>(state.range(2));
    TWorkerPool pool("bench", workers, spinCount);
    std::vector<float> values(cElements, 1.0f);
    auto empty = [&](std::int32_t first, std::int32_t last) { benchmark::DoNotOptimize(first + last); };
    auto multiplyAdd = [&](std::int32_t first, std::int32_t last) {
        for (std::int32_t i = first; i < last; ++i)
            values[static_cast<std::size_t>(i)] = values[static_cast<std::size_t>(i)] * 0.999f + 0.001f;
    };
    auto pass = [&] {
        if (light)
            pool.Dispatch(cElements, multiplyAdd);
        else
            pool.Dispatch(cElements, empty);
    };
    pass(); // warm-up: threads started and caches filled
    for (auto _ : state)
        pass();
    state.counters["passes/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["elements/s"] =
        benchmark::Counter(double(state.iterations()) * cElements, benchmark::Counter::kIsRate);
    state.SetLabel(light ? HashLabel(values) : "empty");
}

static void DispatchArgs(benchmark::internal::Benchmark* bench)
{
    bench->ArgNames({"workers", "light", "spin"});
    const auto all = static_cast<std::int64_t>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::int64_t> workerCounts{1, 2, 4};
    if (std::find(workerCounts.begin(), workerCounts.end(), all) == workerCounts.end())
        workerCounts.push_back(all);
    for (const std::int64_t spin : {std::int64_t(cDefaultSpinCount), std::int64_t(0)})
        for (const std::int64_t light : {0, 1})
            for (const std::int64_t workers : workerCounts)
                bench->Args({workers, light, spin});
}
BENCHMARK(BenchDispatch)->Apply(DispatchArgs)->UseRealTime();
