// The drape benchmark: the demo cape on the demo figure, the casual suit on the female body, and the
// suit subdivided to about 10,000 vertices, each with self-collision off and on, on 1, 2, 4 and all
// threads and on the OpenCL device (the speed-up is over one thread of the same case). One timed iteration is
// one host frame (4 steps of 2 iterations, as a dynamic run makes them); the counters give the time per
// step, spring projections and collision queries per second, and the peak resident memory of the
// process so far; the label holds the state's hash after the warm-up frames. The import benchmark times an
// OBJ pair to a ready world. After the timed frames the draped garment is written to "drape_<scene>.obj" in
// the working folder. The speed-up benchmark runs one thread and every core side by side, frame block by
// frame block. Without the shared asset folder only the demo scene's cases are registered, and a
// "skipped:" line names the others.
#include "simulation/VectorPath.h"
#include "app/run/DrapeScene.h"
#include "app/run/DrapeQuality.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <tuple>
#include <vector>

using namespace tl;
using app::TDrapeScene;
using app::TDrapeSettings;

namespace {

enum TBenchScene : std::int64_t
{
    bsDemo,
    bsCasualSuit,
    bsSubdividedSuit
};

const char* SceneName(std::int64_t scene)
{
    switch (scene) {
    case bsDemo:
        return "demo";
    case bsCasualSuit:
        return "suit";
    default:
        return "suit10k";
    }
}

constexpr std::int32_t cWarmUpFrames = 5;

/// Splitting every edge longer than this takes the suit's 2,197 vertices to about 10,000.
constexpr float cSuitSubdivideLength = 1.05f;

struct TScenePaths
{
    std::filesystem::path Item, Garment;
};

/// A mesh of the shared asset folder; empty when it is missing.
std::filesystem::path SharedAsset(const char* name)
{
    const std::filesystem::path p = std::filesystem::path(TL_SHARED_ASSETS_DIR) / name;
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec) ? p : std::filesystem::path();
}

TScenePaths PathsOf(std::int64_t scene)
{
    if (scene == bsDemo) {
        const std::filesystem::path demo = TL_DEMO_ASSETS_DIR;
        return {demo / "demo_figure.obj", demo / "demo_cape.obj"};
    }
    return {SharedAsset("female_generic.obj"),
            SharedAsset("female_casualsuit01.obj")};
}

TDrapeSettings SettingsOf(std::int64_t scene, bool selfCollision, std::int32_t threads = 1, bool gpu = false)
{
    TDrapeSettings settings;
    settings.Threads = threads;
    settings.Gpu = gpu;
    settings.Static = false; // a host frame of 4 steps of 2 iterations
    settings.SelfCollision = selfCollision;
    if (scene != bsDemo) {
        settings.ItemScale = settings.GarmentScale = app::cDecimetresToHostUnits;
        settings.Floor = false; // the shared meshes stand centred on y = 0
        if (scene == bsSubdividedSuit)
            settings.GarmentSubdivideLength = cSuitSubdivideLength;
    }
    return settings;
}

double PeakResidentMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

} // namespace

/// One host frame per timed iteration of the scene; `path` is the vector path of the processor passes.
static void RunDrapeFrames(benchmark::State& state, std::int64_t sceneKind, bool selfCollision,
                           std::int64_t threadArg, bool gpu, simulation::TVectorPath path)
{
    const auto threads = threadArg > 0 ? static_cast<std::int32_t>(threadArg)
                                       : static_cast<std::int32_t>(std::thread::hardware_concurrency());
    const simulation::TVectorPath taken = simulation::SetVectorPath(path);
    struct TRestorePath
    {
        ~TRestorePath() { simulation::SetVectorPath(simulation::ProcessorVectorPath()); }
    } restore;
    if (taken != path) {
        state.SkipWithError("the processor lacks this vector path");
        return;
    }
    const TScenePaths paths = PathsOf(sceneKind);
    if (paths.Item.empty() || paths.Garment.empty()) {
        state.SkipWithError("the shared asset folder is missing");
        return;
    }
    const auto scene =
        TDrapeScene::Load(paths.Item, paths.Garment, SettingsOf(sceneKind, selfCollision, threads, gpu));
    // Warm-up: a fixed number of frames, whose state the label's hash shows (the timed loop's frame
    // count varies from run to run).
    try {
        scene->Start();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    for (std::int32_t f = 0; f < cWarmUpFrames; ++f)
        scene->HostFrame();
    const std::string warmHash = scene->StateHash();

    if (scene->Gpu() != nullptr)
        scene->Gpu()->ResetTraffic();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        scene->HostFrame();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const simulation::TSimulationWorld& world = scene->World();
    const double frames = double(state.iterations());
    const double steps = frames * scene->Settings().SubSamples;
    const double iterations = steps * world.FIterations;
    const double items = double(world.CollisionItems().size());
    state.counters["particles"] = double(world.FParticles.Count());
    state.counters["springs"] = double(world.FSprings.Count());
    state.counters["s/step"] =
        benchmark::Counter(steps, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["springProj/s"] =
        benchmark::Counter(iterations * double(world.FSprings.Count()), benchmark::Counter::kIsRate);
    // Every particle asks every item once per iteration (those outside an item's grid leave at once).
    state.counters["collQueries/s"] = benchmark::Counter(
        iterations * items * double(world.FParticles.Count()), benchmark::Counter::kIsRate);
    state.counters["peakRSS_MiB"] = PeakResidentMiB();
    // One thread runs first for every scene (threads vary fastest) and is the reference.
    static std::map<std::tuple<std::int64_t, bool, simulation::TVectorPath>, double> oneThreadFrameSeconds;
    const double frameSeconds = seconds / frames;
    if (threads == 1 && !gpu)
        oneThreadFrameSeconds[{sceneKind, selfCollision, path}] = frameSeconds;
    if (const auto one = oneThreadFrameSeconds.find({sceneKind, selfCollision, path});
        one != oneThreadFrameSeconds.end())
        state.counters["speedup"] = one->second / frameSeconds;
    state.counters["threads"] = double(threads);
    if (const simulation::TGpuExecutor* device = scene->Gpu()) {
        const simulation::TGpuTraffic& traffic = device->Traffic();
        state.counters["launches/step"] = double(traffic.Launches) / steps;
        state.counters["kBup/step"] = double(traffic.BytesUp) / steps / 1024.0;
        state.counters["kBdown/step"] = double(traffic.BytesDown) / steps / 1024.0;
        if (!world.FUseGpu)
            state.SkipWithError("GPU mode turned off during the run");
    }
    state.SetLabel(std::string(SceneName(sceneKind)) + (selfCollision ? " self" : "") +
                   (gpu ? " opencl" : "") + (path == simulation::TVectorPath::vpAvx2 ? " avx2 " : " plain ") +
                   warmHash);
    scene->SaveGarment(std::string("drape_") + SceneName(sceneKind) + (selfCollision ? "_self" : "") +
                       (gpu ? "_opencl" : "") + ".obj");
}

static void BenchDrapeFrame(benchmark::State& state)
{
    RunDrapeFrames(state, state.range(0), state.range(1) != 0, state.range(2), state.range(3) != 0,
                   simulation::ProcessorVectorPath());
}

// The processor passes on the plain path (0) and on AVX2 (1) side by side, one thread and every core:
// the plain path's figures are the reference for the vector instructions' gain.
static void BenchDrapeFramePath(benchmark::State& state)
{
    RunDrapeFrames(state, state.range(0), state.range(1) != 0, state.range(2), false,
                   state.range(3) != 0 ? simulation::TVectorPath::vpAvx2 : simulation::TVectorPath::vpPlain);
}

// The speed-up of every core over one thread, measured side by side: the same scene loaded twice, once on
// one thread and once on every core, host frames run on each in turn in blocks, so that both see the
// machine as it is at that moment (on a shared virtual machine the speed of one core drifts by tens of
// per cent within a minute, which separate runs would count as speed-up or loss). The first frames of
// each block only bring the caches and the idle cores back to speed and are not counted. One timed
// iteration is one block on each.
static void BenchDrapeSpeedup(benchmark::State& state)
{
    constexpr std::int32_t cBlockFrames = 32;
    constexpr std::int32_t cBlockWarmUp = 12; ///< frames that bring the cores back to speed after the pause
    const std::int64_t sceneKind = state.range(0);
    const bool selfCollision = state.range(1) != 0;
    const TScenePaths paths = PathsOf(sceneKind);
    if (paths.Item.empty() || paths.Garment.empty()) {
        state.SkipWithError("the shared asset folder is missing");
        return;
    }
    const auto all = static_cast<std::int32_t>(std::thread::hardware_concurrency());
    const auto one = TDrapeScene::Load(paths.Item, paths.Garment, SettingsOf(sceneKind, selfCollision, 1));
    const auto every = TDrapeScene::Load(paths.Item, paths.Garment, SettingsOf(sceneKind, selfCollision, all));
    try {
        one->Start();
        every->Start();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    for (std::int32_t f = 0; f < cWarmUpFrames; ++f) {
        one->HostFrame();
        every->HostFrame();
    }
    double seconds[2] = {0.0, 0.0};
    std::int64_t frames = 0;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            TDrapeScene& scene = side == 0 ? *one : *every;
            for (std::int32_t f = 0; f < cBlockWarmUp; ++f)
                scene.HostFrame();
            const auto start = std::chrono::steady_clock::now();
            for (std::int32_t f = cBlockWarmUp; f < cBlockFrames; ++f)
                scene.HostFrame();
            seconds[side] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        frames += cBlockFrames - cBlockWarmUp;
    }
    state.counters["ms/frame 1 thread"] = seconds[0] / double(frames) * 1e3;
    state.counters["ms/frame all"] = seconds[1] / double(frames) * 1e3;
    state.counters["speedup"] = seconds[0] / seconds[1];
    state.counters["threads"] = double(all);
    state.counters["particles"] = double(one->World().FParticles.Count());
    state.SetLabel(std::string(SceneName(sceneKind)) + (selfCollision ? " self" : ""));
}

// Time to quality: the scene draped for 30 host frames at rising "Nb iterations" on one thread and on every
// core, each drape
// judged by the drape checker, up to the first that meets its pass line (or the best before the stretch
// stopped improving). Counters: that "Nb iterations", the ms per host frame there, and the checker's
// stretched-edge and inside shares (%); the label holds the checker's verdict line.
static void BenchDrapeTimeToQuality(benchmark::State& state)
{
    const std::int64_t sceneKind = state.range(0);
    const TScenePaths paths = PathsOf(sceneKind);
    const std::filesystem::path checker = app::DefaultDrapeChecker();
    if (paths.Item.empty() || paths.Garment.empty() || !std::filesystem::exists(checker)) {
        state.SkipWithError("the shared asset folder or the drape checker is missing");
        return;
    }
    const auto threads = state.range(1) > 0 ? static_cast<std::int32_t>(state.range(1))
                                            : static_cast<std::int32_t>(std::thread::hardware_concurrency());
    TDrapeSettings settings = SettingsOf(sceneKind, false, threads);
    settings.Static = true; // the drape command's run
    app::TTimeToQuality found;
    for (auto _ : state)
        found = app::FindTimeToQuality(paths.Item, paths.Garment, settings, 30, 64, checker);
    if (found.Chosen < 0 || !found.Points[std::size_t(found.Chosen)].Verdict.Ran) {
        state.SkipWithError(found.Points.empty() ? "no drape was judged" : found.Points.back().Verdict.Line.c_str());
        return;
    }
    const app::TQualityPoint& at = found.Points[std::size_t(found.Chosen)];
    state.counters["NbIterations"] = double(at.Iterations);
    state.counters["ms/frame"] = at.MsPerHostFrame;
    state.counters["stretchPct"] = double(at.Verdict.StretchPercent);
    state.counters["insidePct"] = double(at.Verdict.InsidePercent);
    state.counters["passed"] = found.Passed ? 1.0 : 0.0;
    state.counters["threads"] = double(threads);
    state.SetLabel(std::string(SceneName(sceneKind)) + " " + at.Verdict.Line);
}

static void BenchDrapeImport(benchmark::State& state)
{
    const std::int64_t sceneKind = state.range(0);
    const TScenePaths paths = PathsOf(sceneKind);
    if (paths.Item.empty() || paths.Garment.empty()) {
        state.SkipWithError("the shared asset folder is missing");
        return;
    }
    const TDrapeSettings settings = SettingsOf(sceneKind, false);
    std::int32_t particles = 0;
    for (auto _ : state) {
        const auto scene = TDrapeScene::Load(paths.Item, paths.Garment, settings);
        particles = scene->World().FParticles.Count();
        benchmark::DoNotOptimize(particles);
    }
    state.counters["particles"] = double(particles);
    state.counters["peakRSS_MiB"] = PeakResidentMiB();
    state.SetLabel(SceneName(sceneKind));
}

namespace {

/// Registers the cases this machine can run and says which it skips: the suit scenes need the shared
/// asset folder, and the time to quality the drape checker too.
void RegisterDrapeBenchmarks()
{
    const TScenePaths suit = PathsOf(bsCasualSuit);
    const bool suits = !suit.Item.empty() && !suit.Garment.empty();
    const bool checker = std::filesystem::exists(app::DefaultDrapeChecker());
    std::vector<std::int64_t> scenes{bsDemo};
    const std::vector<std::int64_t> suitScenes{bsCasualSuit, bsSubdividedSuit};
    if (suits)
        scenes.insert(scenes.end(), suitScenes.begin(), suitScenes.end());

    benchmark::RegisterBenchmark("BenchDrapeFrame", BenchDrapeFrame)
        ->ArgNames({"scene", "self", "threads", "opencl"})
        ->ArgsProduct({scenes, {0, 1}, {1, 2, 4, 0}, {0}}) // 0: every core
        ->ArgsProduct({scenes, {0, 1}, {1}, {1}})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    if (suits) {
        benchmark::RegisterBenchmark("BenchDrapeFramePath", BenchDrapeFramePath)
            ->ArgNames({"scene", "self", "threads", "avx2"})
            ->ArgsProduct({suitScenes, {0, 1}, {1, 0}, {0, 1}})
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("BenchDrapeSpeedup", BenchDrapeSpeedup)
            ->ArgNames({"scene", "self"})
            ->ArgsProduct({suitScenes, {0, 1}})
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    if (suits && checker)
        benchmark::RegisterBenchmark("BenchDrapeTimeToQuality", BenchDrapeTimeToQuality)
            ->ArgNames({"scene", "threads"})
            ->ArgsProduct({suitScenes, {1, 0}}) // 0: every core
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    benchmark::RegisterBenchmark("BenchDrapeImport", BenchDrapeImport)
        ->ArgName("scene")
        ->DenseRange(bsDemo, suits ? bsSubdividedSuit : bsDemo)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();

    const std::string folder = TL_SHARED_ASSETS_DIR;
    if (!suits)
        std::printf("skipped: the suit scenes of BenchDrapeFrame and BenchDrapeImport, BenchDrapeFramePath, "
                    "BenchDrapeSpeedup and BenchDrapeTimeToQuality: the shared asset folder is missing "
                    "(%s/female_generic.obj, female_casualsuit01.obj)\n",
                    folder.c_str());
    else if (!checker)
        std::printf("skipped: BenchDrapeTimeToQuality: the drape checker is missing (%s)\n",
                    app::DefaultDrapeChecker().string().c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RegisterDrapeBenchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
