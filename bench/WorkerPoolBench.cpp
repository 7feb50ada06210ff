// Cost of one pass on a worker pool: an empty pass gives the dispatch overhead alone (publish, wake,
// wait for the done count), a light pass (one multiply-add per element) shows how much of it a typical
// particle pass hides. Spin 0 measures a wake-up from sleep, as after the pause between two steps.
#include "simulation/WorkerPool.h"
#include "app/run/StateHash.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace tl::simulation;

namespace {

constexpr std::int32_t cElements = 20000; ///< a mid-size cloth's particles; every worker is active


} // namespace

static void BenchDispatch(benchmark::State& state)
{
    const auto workers = static_cast<std::int32_t>(state.range(0));
    const bool light = state.range(1) != 0;
    const auto spinMicroseconds = static_cast<std::int32_t>(state.range(2));
    TWorkerPool pool("bench", workers, spinMicroseconds);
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
    state.SetLabel(light ? tl::app::HashFloats(values) : "empty");
}

static void DispatchArgs(benchmark::internal::Benchmark* bench)
{
    bench->ArgNames({"workers", "light", "spin"});
    const auto all = static_cast<std::int64_t>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::int64_t> workerCounts{1, 2, 4};
    if (std::find(workerCounts.begin(), workerCounts.end(), all) == workerCounts.end())
        workerCounts.push_back(all);
    for (const std::int64_t spin : {std::int64_t(cDefaultSpinMicroseconds), std::int64_t(0)})
        for (const std::int64_t light : {0, 1})
            for (const std::int64_t workers : workerCounts)
                bench->Args({workers, light, spin});
}
BENCHMARK(BenchDispatch)->Apply(DispatchArgs)->UseRealTime();

// One step's passes as the world runs them with two constraint iterations, one collision item, a floor
// and self-collision: integration, forces, then twice springs, self-collision, item, floor. Empty
// ranges, so the time is the dispatch overhead per step: a set of threads per kind of pass against the
// step's pools, where one set of threads runs every pass and stays warm from pass to pass.
static void BenchStepDispatches(benchmark::State& state)
{
    const auto workers = static_cast<std::int32_t>(state.range(0));
    const bool onePool = state.range(1) != 0;
    std::vector<std::unique_ptr<TWorkerPool>> own; // integration, force, spring, self, item, floor
    for (const char* name : {"integ", "force", "spring", "self", "item0", "floor"})
        own.push_back(std::make_unique<TWorkerPool>(name, workers));
    TWorkerPools pools;
    pools.CreateWorkerPools(workers);
    auto pool = [&](std::size_t kind) -> TWorkerPool& { return onePool ? pools.SpringPool() : *own[kind]; };
    auto empty = [](std::int32_t first, std::int32_t last) { benchmark::DoNotOptimize(first + last); };
    auto step = [&] {
        pool(0).Dispatch(cElements, empty);
        pool(1).Dispatch(cElements, empty);
        for (int iteration = 0; iteration < 2; ++iteration) {
            pool(2).Dispatch(6 * cElements, empty);
            pool(3).Dispatch(cElements, empty);
            pool(4).Dispatch(cElements, empty);
            pool(5).Dispatch(cElements, empty);
        }
    };
    step();
    for (auto _ : state)
        step();
    state.counters["steps/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(onePool ? "step pools" : "threads per kind of pass");
}

static void StepArgs(benchmark::internal::Benchmark* bench)
{
    bench->ArgNames({"workers", "onepool"});
    const auto all = static_cast<std::int64_t>(std::max(1u, std::thread::hardware_concurrency()));
    for (const std::int64_t onePool : {0, 1})
        for (const std::int64_t workers : {std::int64_t(2), std::int64_t(4), all})
            bench->Args({workers, onePool});
}
BENCHMARK(BenchStepDispatches)->Apply(StepArgs)->UseRealTime();
