// The run control's cost per host frame in the real window beside the same run headless, in one run
// (under an X server: xvfb-run -a build/bench/bench_runwindow): a static run of the shared casual suit
// on the shared female body, one thread. Headless, the display update copies the positions and
// normals out; in the window they go into the viewer's free forms and the viewer draws every host
// frame, in its panel as the window opens (the ratio printed as "window over headless: X.XX") and
// full screen. The viewer draws a host frame while a worker runs the steps up to the next one, as
// in the program.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <random>
#include <vector>

#include "app/DisplayMeshes.h"
#include "app/run/DrapeScene.h"
#include "app/window/Application.h"
#include "app/window/MainForm.h"
#include "app/program/Program.h"
#include "app/window/MainWindow.h"
#include "app/window/commands/RunCommands.h"
#include "app/window/SettingsTarget.h"
#include "scene/Camera.h"
#include "scene/LightSource.h"
#include "scene/Scene.h"
#include "scene/objects/Objects.h"
#include "scene/view/Cadencer.h"
#include "scene/view/SceneBuffer.h"
#include "scene/view/SceneViewer.h"

using namespace tl;
namespace fs = std::filesystem;

namespace {

constexpr int cWarmUpFrames = 5;
double gHeadlessMs = 0, gWindowMs = 0, gFullScreenMs = 0;

fs::path SharedAsset(const char* name)
{
    const fs::path p = fs::path(TL_SHARED_ASSETS_DIR) / name;
    std::error_code ec;
    return fs::is_regular_file(p, ec) ? p : fs::path();
}

app::TDrapeSettings Settings()
{
    app::TDrapeSettings settings;
    settings.ItemScale = settings.GarmentScale = app::cDecimetresToHostUnits;
    settings.Floor = false; // the shared meshes stand centred on y = 0
    settings.Static = true;
    settings.Threads = 1;
    return settings;
}

/// Boxes and questions stay silent (the host-list request finds no host here).
class TQuietGui final : public foundation::TGuiServices
{
public:
    foundation::TScreenDeviceCaps ReadScreenDeviceCaps() override { return {96, 96, 32, -1}; }
    void ShowOkMessageBox(const std::string&, const std::string&) override {}
    void ShowInformationBox(const std::string&) override {}
    bool AskYesNoQuestion(const std::string&) override { return true; }
    std::optional<std::string> ExecuteSavePictureDialog(const std::string&, const std::string&) override
    {
        return std::nullopt;
    }
    bool KeyIsPressed(int) override { return false; }
};

/// The program's services with a program root of its own, removed at the end.
class TBenchServices final : public app::TWindowServices
{
public:
    TBenchServices()
    {
        std::random_device seed;
        FRoot = fs::temp_directory_path() / ("tl-runwindow-" + std::to_string(seed()));
        fs::create_directories(FRoot);
    }
    ~TBenchServices() override
    {
        std::error_code ignored;
        fs::remove_all(FRoot, ignored);
    }
    foundation::TGuiServices& Gui() override { return FGui; }
    fs::path ProgramRoot() override { return FRoot; }
    void Sleep(std::int32_t) override {}

private:
    fs::path FRoot;
    TQuietGui FGui;
};

} // namespace

static void BenchStaticRunHeadless(benchmark::State& state)
{
    const fs::path body = SharedAsset("female_generic.obj"), suit = SharedAsset("female_casualsuit01.obj");
    if (body.empty() || suit.empty()) {
        state.SkipWithError("the shared asset folder is missing");
        return;
    }
    const auto scene = app::TDrapeScene::Load(body, suit, Settings());
    std::vector<foundation::TVector3f> positions, normals;
    scene->SetDisplay([&](const simulation::TSimMesh&, std::span<const foundation::TVector3f> v,
                          std::span<const foundation::TVector3f> n) {
        positions.assign(v.begin(), v.end());
        normals.assign(n.begin(), n.end());
    });
    scene->Start();
    for (int f = 0; f < cWarmUpFrames; ++f)
        scene->HostFrame();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        scene->HostFrame();
    gHeadlessMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                  double(state.iterations());
    state.counters["ms/host frame headless"] = gHeadlessMs;
}
BENCHMARK(BenchStaticRunHeadless)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

static void BenchStaticRunInWindow(benchmark::State& state)
{
    const fs::path body = SharedAsset("female_generic.obj"), suit = SharedAsset("female_casualsuit01.obj");
    if (body.empty() || suit.empty()) {
        state.SkipWithError("the shared asset folder is missing");
        return;
    }
    TBenchServices services;
    auto program = std::make_unique<app::TProgram>(services); // as the program starts itself
    app::TMainForm& form = program->Form();
    app::TMainWindow* window = &program->Window();
    program->Show();
    for (int i = 0; i < 3000 && !program->Started(); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    // The viewer in its panel as the window opens, or full screen at 800 x 600 (no window manager
    // maximises it under Xvfb).
    const bool fullScreen = state.range(0) != 0;
    if (fullScreen) {
        form.ToggleFullScreenViewer();
        window->resize(800, 600);
        window->SyncFromModel();
    }
    auto& viewer = static_cast<scene::TGLSceneViewer&>(window->ViewerWidget());
    for (int i = 0; i < 200 && !(viewer.IsRenderingContextAvailable() && (!fullScreen || viewer.width() > 500)); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);

    auto& cube = form.Scene().Objects().AddNewChild<scene::TGLDummyCube>();
    form.Scene().Objects().AddNewChild<scene::TGLLightSource>().Position().SetPoint(0, 300, 300);
    app::TDisplayMeshes meshes(cube);
    app::TDisplayEngineHost display(meshes);
    display.SetProgramFolder(form.FProgramFolder);
    const app::TDrapeMeshes drape = app::ImportDrapeMeshes(form.World(), display, body, suit, Settings());
    meshes.Add(*drape.Item, body, "body", {0.8f, 0.7f, 0.6f, 1.0f});
    meshes.Add(*drape.Garment, suit, "suit", {0.2f, 0.3f, 0.9f, 1.0f});
    drape.Item->RefreshMesh();
    drape.Garment->RefreshMesh();
    // The camera in front of the body, framing it.
    foundation::TVector3f lo, hi;
    meshes.Find(*drape.Item)->GetExtents(lo, hi);
    const float height = hi.Y - lo.Y;
    form.Camera().TargetObject()->Position().SetPoint(0, (lo.Y + hi.Y) / 2, 0);
    form.Camera().Position().SetPoint(0, (lo.Y + hi.Y) / 2, 2.0f * height);
    form.Camera().SetDepthOfView(10.0f * height);

    app::TRunCommands& runs = *form.RunCommands();
    form.Control("Use Multithread").SetChecked(false);
    form.Control("Floor collision in Y").SetChecked(false);
    form.Control("Fast animation").SetChecked(false);
    form.Control(app::control::cStaticButton).UserActivate();
    if (!runs.Run().CadencerEnabled()) {
        state.SkipWithError("the static run did not start");
        return;
    }
    // The progress events come from here, one host frame at a time, the viewer drawing in between:
    // the cadencer's own passes would step the world again while the event loop runs.
    form.Cadencer().SetEnabled(false);
    const std::int32_t samples = std::int32_t(form.Control("Nb Sub Samples").Value());
    // The host frame is drawn inside its progress event, the following steps meanwhile on a worker;
    // the viewer's own time per frame (drawing and swap) is read from its buffer.
    double drawingSeconds = 0;
    viewer.Buffer().AfterRender = [&](foundation::TObject&) { drawingSeconds += viewer.Buffer().LastFrameTime(); };
    std::chrono::steady_clock::duration events{};
    const auto hostFrame = [&] {
        for (std::int32_t i = 0; i < samples; ++i)
            runs.Progress();
        const auto pending = std::chrono::steady_clock::now();
        QApplication::processEvents(); // whatever else the window has to do
        events += std::chrono::steady_clock::now() - pending;
    };
    for (int f = 0; f < cWarmUpFrames; ++f)
        hostFrame();
    const int framesBefore = viewer.Buffer().FrameCount();
    drawingSeconds = 0;
    events = {};
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        hostFrame();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                      double(state.iterations());
    (fullScreen ? gFullScreenMs : gWindowMs) = ms;
    state.counters["ms/host frame window"] = ms;
    state.counters["viewer pixels"] = double(viewer.width()) * double(viewer.height());
    state.counters["viewer frames/host frame"] =
        double(viewer.Buffer().FrameCount() - framesBefore) / double(state.iterations());
    const double drawingMs = 1000.0 * drawingSeconds / double(state.iterations());
    state.counters["ms/host frame viewer drawing"] = drawingMs;
    state.counters["ms/host frame other events"] =
        std::chrono::duration<double, std::milli>(events).count() / double(state.iterations());
    viewer.Buffer().AfterRender = nullptr;
    state.counters["particles"] = double(form.World().FParticles.Count());
    program.reset();
}
BENCHMARK(BenchStaticRunInWindow)->ArgNames({"fullscreen"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    static int qtArgc = 1;
    static char name[] = "bench_runwindow";
    static char* qtArgv[] = {name, nullptr};
    app::TApplication application(qtArgc, qtArgv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gHeadlessMs > 0 && gWindowMs > 0)
        std::printf("window over headless: %.2f (%.2f ms against %.2f ms per host frame, 1 thread)\n",
                    gWindowMs / gHeadlessMs, gWindowMs, gHeadlessMs);
    if (gHeadlessMs > 0 && gFullScreenMs > 0)
        std::printf("full-screen window (800 x 600) over headless: %.2f\n", gFullScreenMs / gHeadlessMs);
    return 0;
}
