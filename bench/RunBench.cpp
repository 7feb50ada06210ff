// The run control's cost per host frame: a static run of the shared casual suit on the shared female
// body, stepped by the progress event of the program's run control, with the display update (the
// positions and normals handed to the free forms) on host frames. "headless" is this figure without a
// window; the window's figure (the viewer drawing every host frame) sits beside it as "window".
#include "app/run/DrapeScene.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

using namespace tl;

namespace {

std::filesystem::path SharedAsset(const char* name)
{
    const std::filesystem::path p = std::filesystem::path(TL_SHARED_ASSETS_DIR) / name;
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec) ? p : std::filesystem::path();
}

constexpr int cWarmUpFrames = 5;

} // namespace

/// Arguments: the threads of the step (0: every core).
static void BenchStaticRunHeadless(benchmark::State& state)
{
    const std::filesystem::path body = SharedAsset("female_generic.obj");
    const std::filesystem::path suit = SharedAsset("female_casualsuit01.obj");
    if (body.empty() || suit.empty()) {
        state.SkipWithError("the shared asset folder is missing");
        return;
    }
    app::TDrapeSettings settings;
    settings.ItemScale = settings.GarmentScale = app::cDecimetresToHostUnits;
    settings.Floor = false; // the shared meshes stand centred on y = 0
    settings.Static = true;
    settings.Threads = state.range(0) > 0 ? std::int32_t(state.range(0))
                                          : std::int32_t(std::max(1u, std::thread::hardware_concurrency()));
    const auto scene = app::TDrapeScene::Load(body, suit, settings);

    // The display update stands in for the window's free forms: the positions and normals copied out.
    using Clock = std::chrono::steady_clock;
    std::vector<foundation::TVector3f> positions, normals;
    Clock::duration displayTime{};
    std::int64_t displays = 0;
    scene->SetDisplay([&](const simulation::TSimMesh&, std::span<const foundation::TVector3f> v,
                          std::span<const foundation::TVector3f> n) {
        const auto start = Clock::now();
        positions.assign(v.begin(), v.end());
        normals.assign(n.begin(), n.end());
        displayTime += Clock::now() - start;
        ++displays;
    });
    try {
        scene->Start();
        for (int f = 0; f < cWarmUpFrames; ++f)
            scene->HostFrame();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    displayTime = {};
    displays = 0;
    const auto start = Clock::now();
    for (auto _ : state)
        scene->HostFrame();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double frames = double(state.iterations());
    state.counters["ms/host frame headless"] = seconds / frames * 1e3;
    state.counters["display share %"] = std::chrono::duration<double>(displayTime).count() / seconds * 100.0;
    state.counters["displays/host frame"] = double(displays) / frames;
    state.counters["particles"] = double(scene->World().FParticles.Count());
    state.counters["threads"] = double(settings.Threads);
    state.SetLabel("casual suit on female body, static, " + std::to_string(scene->World().FIterations) +
                   " iterations per step, " + std::to_string(settings.SubSamples) + " steps per host frame");
}
BENCHMARK(BenchStaticRunHeadless)->ArgNames({"threads"})->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
