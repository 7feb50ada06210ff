// Time of the world's step on synthetic hanging patches over a floor (about 2,000 and 10,000
// particles), on one thread and on the worker pools: ms per step, ms per host frame (4 steps of 2
// iterations), and the speed-up over one thread. BenchStepDispatch runs the same step with every pass
// dispatched to the pool with an empty range function: its time per step is the dispatch overhead
// alone (publish, wake, wait), the part of BenchStep's time that no pass work hides. The final state's
// hash is the label (it depends on the iteration count, so compare it between equal counts only).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "simulation/WorkerPool.h"
#include "tests/support/SmallWorld.h"

using tl::testsupport::TSmallWorld;
using namespace tl::simulation;

namespace {

constexpr std::int32_t cStepsPerFrame = 4; ///< sub-steps of one host frame
constexpr std::int32_t cIterations = 2;    ///< constraint iterations of each step

/// Seconds per frame on one thread, by patch side, for the speed-up of the runs that follow it.
std::map<std::int64_t, double>& SingleThreadFrameSeconds()
{
    static std::map<std::int64_t, double> seconds;
    return seconds;
}

/// Takes every pass of the step and dispatches it to its pool with no work: the step's dispatches, in
/// the order and number the pools run them, without the passes.
class TEmptyPassExecutor final : public TPassExecutor
{
public:
    explicit TEmptyPassExecutor(std::int32_t threads) : FPool("empty", threads) {}

    bool RunIntegrateAndForces(TSimulationWorld& world) override
    {
        return RunPass(world, TStepPass::spIntegrate, cNoIndex);
    }

    bool RunPass(TSimulationWorld& world, TStepPass pass, std::int32_t itemIndex) override
    {
        (void)itemIndex;
        auto empty = [](std::int32_t first, std::int32_t last) { benchmark::DoNotOptimize(first + last); };
        const std::int32_t particles = world.FParticles.Count();
        if (pass == TStepPass::spSprings) // one batch per worker, as the spring plan runs
            FPool.DispatchBatches(ActiveWorkerCount(particles, FPool.WorkerCount()), empty);
        else
            FPool.Dispatch(particles, empty);
        return true;
    }

private:
    TWorkerPool FPool;
};

} // namespace

static void BenchStep(benchmark::State& state)
{
    const std::int64_t side = state.range(0);
    const auto threads = static_cast<std::int32_t>(state.range(1));
    TSmallWorld scene = TSmallWorld::HangingPatchOverFloor(static_cast<std::int32_t>(side));
    scene.World().FIterations = cIterations;
    if (threads > 1) // one thread is the plain loops, as with "multithread" unticked
        scene.UsePools(threads);
    scene.Run(cStepsPerFrame); // warm-up: threads awake, caches filled

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        scene.Run(cStepsPerFrame);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

    const auto frames = static_cast<double>(state.iterations());
    const double frameSeconds = elapsed.count() / frames;
    state.counters["particles"] = static_cast<double>(scene.Particles().Count());
    state.counters["ms/frame"] = 1000.0 * frameSeconds;
    state.counters["ms/step"] = 1000.0 * frameSeconds / cStepsPerFrame;
    state.counters["steps/s"] = benchmark::Counter(frames * cStepsPerFrame, benchmark::Counter::kIsRate);
    auto& single = SingleThreadFrameSeconds();
    if (threads == 1)
        single[side] = frameSeconds;
    if (const auto found = single.find(side); found != single.end())
        state.counters["speedup"] = found->second / frameSeconds;
    state.SetLabel(scene.StateHash());
}

static void StepArgs(benchmark::internal::Benchmark* bench)
{
    bench->ArgNames({"side", "threads"});
    const auto all = static_cast<std::int64_t>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::int64_t> threadCounts;
    for (const std::int64_t threads : {std::int64_t(1), std::int64_t(2), std::int64_t(4), all})
        if (threads <= all &&
            std::find(threadCounts.begin(), threadCounts.end(), threads) == threadCounts.end())
            threadCounts.push_back(threads);
    for (const std::int64_t side : {45, 100}) // 2,025 and 10,000 particles
        for (const std::int64_t threads : threadCounts)
            bench->Args({side, threads});
}
BENCHMARK(BenchStep)->Apply(StepArgs)->UseRealTime()->Unit(benchmark::kMillisecond);

static void BenchStepDispatch(benchmark::State& state)
{
    const std::int64_t side = state.range(0);
    const auto threads = static_cast<std::int32_t>(state.range(1));
    TSmallWorld scene = TSmallWorld::HangingPatchOverFloor(static_cast<std::int32_t>(side));
    scene.World().FIterations = cIterations;
    TEmptyPassExecutor executor(threads);
    scene.World().FMultiThreaded = true;
    scene.World().SetPoolExecutor(&executor);
    scene.Run(cStepsPerFrame);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        scene.Run(cStepsPerFrame);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const auto steps = static_cast<double>(state.iterations()) * cStepsPerFrame;
    state.counters["particles"] = static_cast<double>(scene.Particles().Count());
    state.counters["us/step"] = 1e6 * elapsed.count() / steps;
    scene.World().SetPoolExecutor(nullptr);
}
BENCHMARK(BenchStepDispatch)->Apply(StepArgs)->UseRealTime()->Unit(benchmark::kMicrosecond);
