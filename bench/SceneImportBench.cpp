// The import of the shared female body (collision item) and casual suit (cloth) through the DAZ
// Studio stand-in, polled every millisecond, from the request to the display meshes built: the time
// split into the host round trip (the waits for the replies), the engine import and the display
// meshes. The same through the window's core, from the clicks on its buttons (Host List, Collision
// twice, a click on the suit, Cloth twice) to the display meshes built. Beside them, in the same
// run, tl_drape's engine import of the same two host files.
#include <benchmark/benchmark.h>


#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include <QCoreApplication>

#include "app/ItemDisplays.h"
#include "bench/BenchHostPort.h"
#include "app/run/DrapeScene.h"
#include "app/window/MainForm.h"
#include "exchange/SceneImport.h"
#include "foundation/ProcessRunner.h"
#include "simulation/DynamicActor.h"
#include "simulation/SimulationWorld.h"
#include "tests/support/TestData.h"
#include "foundation/SafeFiles.h"

using namespace tl;
using namespace tl::exchange;
namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

namespace {

double Ms(TClock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

/// A folder of the benchmark's own for the run, gone at its end: no name in the temporary folder that
/// another can know.
fs::path BenchFolder()
{
    static const foundation::TPrivateFolder folder("tl-sceneimport-bench");
    if (folder.Path().empty())
        throw std::runtime_error("no folder of its own could be made in the temporary folder");
    return folder.Path();
}

/// The shared mesh written in host units, as a host's file gives it; empty without the asset folder.
fs::path HostUnitsCopy(const char* asset)
{
    const std::string text = testsupport::SharedAssetInHostUnits(asset);
    if (text.empty())
        return {};
    const fs::path to = BenchFolder() / asset;
    std::ofstream(to, std::ios::binary) << text;
    return to;
}

using TTimedPort = tl::bench::TRealClockPort;

/// The display meshes, timed.
class TTimedDisplay : public TImportDisplay
{
public:
    explicit TTimedDisplay(app::TItemDisplays& displays) : FDisplays(displays) {}
    template <typename TCall> void Timed(TCall&& call)
    {
        const auto start = TClock::now();
        call();
        FTime += TClock::now() - start;
    }
    void AddDisplay(const simulation::TSimMesh& m, const fs::path& f, const std::string& n, bool a) override
    {
        Timed([&] { FDisplays.AddDisplay(m, f, n, a); });
    }
    void RemoveDisplay(const simulation::TSimMesh& m) override
    {
        Timed([&] { FDisplays.RemoveDisplay(m); });
    }
    void ScaleDisplay(const simulation::TSimMesh& m) override
    {
        Timed([&] { FDisplays.ScaleDisplay(m); });
    }
    void TargetDisplay(const simulation::TSimMesh& m) override
    {
        Timed([&] { FDisplays.TargetDisplay(m); });
    }
    void ShowDisplay(const simulation::TSimMesh& m, bool v) override
    {
        Timed([&] { FDisplays.ShowDisplay(m, v); });
    }
    void FlashDisplay(const simulation::TSimMesh& m) override
    {
        Timed([&] { FDisplays.FlashDisplay(m); });
    }
    app::TItemDisplays& FDisplays;
    TClock::duration FTime{};
};

/// The DAZ Studio stand-in as its own process on the shared body and suit, polling every millisecond,
/// with the exchange folder under the program folder; Error says why it does not run.
struct TDazStandIn
{
    TExchangeFolders Folders;
    std::future<foundation::TProgramResult> Loop;
    std::string Error;
};

TDazStandIn StartDazStandIn(const fs::path& program)
{
    TDazStandIn host{TExchangeFolders::Under(program), {}, {}};
    const fs::path body = HostUnitsCopy("female_generic.obj");
    const fs::path suit = HostUnitsCopy("female_casualsuit01.obj");
    if (body.empty() || suit.empty()) {
        host.Error = "the shared asset folder is missing";
        return host;
    }
    host.Folders.CreateAll();
    foundation::TProgramRun run;
    run.Program = TL_DAZHOST_EXE;
    run.Arguments = {"--exchange",      host.Folders.FExchangeFolder.string(),
                     "--node",          "Body=" + body.string(),
                     "--node",          "Suit=" + suit.string(),
                     "--poll-ms",       "1",
                     "--time-limit-ms", "600000"};
    run.TimeLimitMs = 610'000;
    run.OutputFile = program / "host.log";
    // A stand-in that has not marked its folder in time is stopped: its own limit is minutes away, and
    // the loop's end is waited for on the way out.
    const auto stop = std::make_shared<std::atomic<bool>>(false);
    run.KeepWaiting = [stop] { return !*stop; };
    host.Loop = std::async(std::launch::async, [run] { return foundation::RunProgram(run); });
    TTimedPort port;
    if (!WaitForFile(port, host.Folders.FExchangeFolder / "Daz Host.txt", 5000, 1)) {
        *stop = true;
        host.Error = "the DAZ Studio stand-in did not start";
    }
    return host;
}

void BenchImportThroughDazStandIn(benchmark::State& state)
{
    const fs::path program = BenchFolder() / "program";
    TDazStandIn standIn = StartDazStandIn(program);
    if (!standIn.Error.empty()) {
        state.SkipWithError(standIn.Error.c_str());
        return;
    }
    TTimedPort port;
    THostExchange exchange(port, standIn.Folders);
    exchange.SetPollInterval(1);
    exchange.Start();
    double host = 0, engine = 0, display = 0;
    std::int32_t particles = 0;
    for (auto _ : state) {
        simulation::THeadlessEngineHost engineHost;
        engineHost.SetProgramFolder(program);
        simulation::TSimulationWorld world(engineHost);
        scene::TGLSceneObject items, actors, target;
        render::TGLMaterialLibrary library;
        app::TItemDisplays displays(items, actors, library, target, 1);
        TTimedDisplay timed(displays);
        TSceneImport import(exchange, port, world, timed);
        port.FWaiting = {};
        const auto start = TClock::now();
        bool done = import.RequestHostList();
        import.SelectSceneItem(0, TClickModifier::cmNone);
        done = done && import.ImportCollisionItem({});
        import.SelectSceneItem(1, TClickModifier::cmNone);
        done = done && import.ImportCloth({});
        const auto total = TClock::now() - start;
        if (!done) {
            state.SkipWithError(port.FLastMessage.c_str());
            break;
        }
        host += Ms(port.FWaiting);
        display += Ms(timed.FTime);
        engine += Ms(total - port.FWaiting - timed.FTime);
        particles = world.FParticles.Count();
    }
    exchange.SendCloseScript(true);
    standIn.Loop.wait();
    const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["host_ms"] = host / n;
    state.counters["engine_ms"] = engine / n;
    state.counters["display_ms"] = display / n;
    state.counters["particles"] = double(particles);
    state.SetLabel("body 13868 + suit 2197 vertices, poll 1 ms");
    std::error_code ignored;
    fs::remove_all(program, ignored);
}

/// The window's outside on the real clock, headless: the time spent waiting for the host adds up.
class TTimedServices : public app::TWindowServices
{
public:
    explicit TTimedServices(fs::path root) : FRoot(std::move(root)) {}
    fs::path ProgramRoot() override { return FRoot; }
    std::uint32_t RandomSeed() override { return 1; }
    void ProcessMessages() override { QCoreApplication::processEvents(); }
    void Sleep(std::int32_t milliseconds) override
    {
        const auto start = TClock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        FWaiting += TClock::now() - start;
    }
    fs::path FRoot;
    TClock::duration FWaiting{};
};

void BenchWindowImportThroughDazStandIn(benchmark::State& state)
{
    static int argc = 1;
    static char name[] = "bench_sceneimport";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv); // the form's timers
    const fs::path program = BenchFolder() / "window";
    TDazStandIn standIn = StartDazStandIn(program);
    if (!standIn.Error.empty()) {
        state.SkipWithError(standIn.Error.c_str());
        return;
    }
    TTimedServices services(program);
    double host = 0, total = 0;
    std::int32_t particles = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto made = std::make_unique<app::TMainForm>(services);
        app::TMainForm& form = *made;
        form.FormCreate();
        form.HostExchange().SetDazHost(true);
        form.HostExchange().SetPollInterval(1);
        services.FWaiting = {};
        state.ResumeTiming();
        const auto start = TClock::now();
        form.Control("Host List").UserActivate();
        form.Control("Collision").UserActivate();
        form.Control("Collision").UserActivate();
        form.Control("Host item list").UserActivate(1);
        form.Control("Cloth").UserActivate();
        form.Control("Cloth").UserActivate();
        const auto elapsed = TClock::now() - start;
        if (form.World().CollisionItems().empty() || form.World().ClothActor() == nullptr ||
            form.FActiveActorMesh == nullptr) {
            state.SkipWithError("the window's imports did not finish");
            break;
        }
        host += Ms(services.FWaiting);
        total += Ms(elapsed);
        particles = form.World().FParticles.Count();
        state.PauseTiming();
        made.reset();
        state.ResumeTiming();
    }
    {
        TTimedPort port;
        THostExchange exchange(port, standIn.Folders);
        exchange.SetDazHost(true);
        exchange.SendCloseScript(true);
    }
    standIn.Loop.wait();
    const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["host_ms"] = host / n;
    state.counters["engine_and_display_ms"] = (total - host) / n;
    state.counters["particles"] = double(particles);
    state.SetLabel("clicks to display meshes built (null viewer), poll 1 ms");
    std::error_code ignored;
    fs::remove_all(program, ignored);
}

// tl_drape's engine import of the same two host files: the body as the item, the suit as the cloth.
void BenchDrapeEngineImport(benchmark::State& state)
{
    const fs::path body = HostUnitsCopy("female_generic.obj");
    const fs::path suit = HostUnitsCopy("female_casualsuit01.obj");
    if (body.empty() || suit.empty()) {
        state.SkipWithError("the shared asset folder is missing");
        return;
    }
    std::int32_t particles = 0;
    for (auto _ : state) {
        const auto scene = app::TDrapeScene::Load(body, suit, {});
        particles = scene->World().FParticles.Count();
        benchmark::DoNotOptimize(particles);
    }
    state.counters["particles"] = double(particles);
    state.SetLabel("the same files, no host, no display");
}

} // namespace

BENCHMARK(BenchImportThroughDazStandIn)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BenchWindowImportThroughDazStandIn)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BenchDrapeEngineImport)->Unit(benchmark::kMillisecond)->UseRealTime();
