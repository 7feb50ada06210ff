// The step on the OpenCL device beside the processor paths, on the drape scene the device tests
// check: a cloth patch (structural and shear springs) over a sphere item and a floor. One host
// frame is 4 steps of 2 iterations, then the cloth's positions and normals come to the host.
// Counters: ms per frame and per step, kernel launches and bytes moved per step (device only).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "simulation/GpuExecutor.h"
#include "tests/support/GpuScenes.h"
#include "app/run/StateHash.h"

using namespace tl::simulation;
using tl::testsupport::TPatchOptions;
using tl::testsupport::TPatchScene;

namespace {

constexpr std::int32_t cStepsPerFrame = 4;
constexpr std::int32_t cIterations = 2;

enum class TBenchDevice : std::int64_t
{
    bdCpuSingle,
    bdCpuPools,
    bdOpenCL,
};

TGpuSolver& BenchSolver()
{
    static TGpuSolver solver(false);
    static const bool ready = solver.InitOpenCL();
    (void)ready;
    return solver;
}


} // namespace

static void BenchDrapeFrame(benchmark::State& state)
{
    TPatchOptions options;
    options.Side = static_cast<std::int32_t>(state.range(0));
    options.Height = 4.0f; // the cloth meets the sphere within the warm-up
    const auto device = static_cast<TBenchDevice>(state.range(1));
    TPatchScene scene(options);
    TSimulationWorld& world = scene.World();
    world.FIterations = cIterations;

    std::unique_ptr<TGpuExecutor> gpu;
    if (device == TBenchDevice::bdCpuPools) {
        world.CreateWorkerPools(std::int32_t(std::max(1u, std::thread::hardware_concurrency())));
        world.FMultiThreaded = true;
    } else if (device == TBenchDevice::bdOpenCL) {
        gpu = std::make_unique<TGpuExecutor>(world, BenchSolver());
        world.FUseGpu = true;
        if (!gpu->StartGpu()) {
            state.SkipWithError("no OpenCL device");
            return;
        }
    }

    const auto frame = [&] {
        for (std::int32_t s = 0; s < cStepsPerFrame; ++s)
            world.AdvanceStep(0.0, 0.0);
        if (gpu) {
            gpu->PullParticlePositions(scene.Cloth());
            gpu->ComputeActorNormals();
        } else {
            scene.Cloth().PullParticlePositions();
            scene.Cloth().ComputeNormals();
        }
    };
    for (int warm = 0; warm < 10; ++warm)
        frame();
    if (gpu)
        gpu->ResetTraffic();

    for (auto _ : state)
        frame();

    const double frames = double(state.iterations());
    const double steps = frames * cStepsPerFrame;
    state.counters["particles"] = double(world.FParticles.Count());
    // Seconds per frame and per step, shown with SI prefixes (m = milliseconds).
    state.counters["s/frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["s/step"] =
        benchmark::Counter(steps, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (gpu) {
        const TGpuTraffic& t = gpu->Traffic();
        state.counters["launches/step"] = double(t.Launches) / steps;
        state.counters["kB up/step"] = double(t.BytesUp) / steps / 1024.0;
        state.counters["kB down/step"] = double(t.BytesDown) / steps / 1024.0;
        if (!world.FUseGpu)
            state.SkipWithError("GPU mode turned off during the run");
    }
    static const char* const names[] = {"cpu-1", "cpu-pools", "opencl"};
    state.SetLabel(std::string(names[state.range(1)]) + " " + tl::app::StateHash(world.FParticles));
}
BENCHMARK(BenchDrapeFrame)
    ->ArgNames({"side", "device"})
    ->ArgsProduct({{45, 100}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Where the device's time goes: one kernel (or the frame's download) at a time, each waited for,
// on the draped scene of the frame benchmark. 0 integrate, 1 forces, 2 springs, 6 item, 5 floor,
// 27-29 the cloth's normals (three kernels), 100 the positions' download.
static void BenchDeviceKernel(benchmark::State& state)
{
    TPatchOptions options;
    options.Side = static_cast<std::int32_t>(state.range(0));
    options.Height = 4.0f;
    TPatchScene scene(options);
    TSimulationWorld& world = scene.World();
    world.FIterations = cIterations;
    TGpuExecutor gpu(world, BenchSolver());
    world.FUseGpu = true;
    if (!gpu.StartGpu()) {
        state.SkipWithError("no OpenCL device");
        return;
    }
    for (int warm = 0; warm < 40; ++warm)
        world.AdvanceStep(0.0, 0.0);
    TGpuSolver& solver = BenchSolver();
    const auto which = state.range(1);
    const auto particles = std::size_t(world.FParticles.Count());
    const auto run = [&] {
        switch (which) {
        case 2:
            solver.EnqueueSolverKernel(TGpuKernel::gkSatisfySprings, std::size_t(world.FSprings.Count()));
            break;
        case 27:
            solver.EnqueueSolverKernel(TGpuKernel::gkClearActorNormals, particles);
            solver.EnqueueSolverKernel(TGpuKernel::gkAccumulateActorFaceNormals, particles);
            solver.EnqueueSolverKernel(TGpuKernel::gkNormalizeActorNormals, particles);
            break;
        case 100:
            gpu.DownloadParticlePositions();
            break;
        default:
            solver.EnqueueSolverKernel(static_cast<TGpuKernel>(which), particles);
            break;
        }
        solver.Finish();
    };
    run();
    for (auto _ : state)
        run();
    state.counters["s/call"] = benchmark::Counter(double(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    static const auto name = [](std::int64_t k) -> const char* {
        switch (k) {
        case 0:
            return "integrate";
        case 1:
            return "forces";
        case 2:
            return "springs";
        case 5:
            return "floor";
        case 6:
            return "item";
        case 27:
            return "normals";
        default:
            return "download";
        }
    };
    state.SetLabel(name(which));
    if (!world.FUseGpu)
        state.SkipWithError("GPU mode turned off during the run");
}
BENCHMARK(BenchDeviceKernel)
    ->ArgNames({"side", "kernel"})
    ->ArgsProduct({{45, 100}, {0, 1, 2, 6, 5, 27, 100}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
