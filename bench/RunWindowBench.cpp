// The run control's cost per host frame in the real window beside the same run headless, in one run
// (under an X server: xvfb-run -a build/bench/bench_runwindow): a static run of the shared casual suit
// on the shared female body, one thread. Headless, the display update copies the positions and
// normals out; in the window they go through the form, the world's engine host, into the viewer's
// free forms, and the viewer draws every host frame, in its panel as the window opens (the ratio
// printed as "window over headless: X.XX") and full screen. The run goes on the window's cadencer
// and event loop, as in the program: the viewer draws a host frame while a worker runs the steps up
// to the next one. Then a click's time to its effect during the run, beside one step's time.
#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/run/DrapeScene.h"
#include "app/window/Application.h"
#include "app/window/MainForm.h"
#include "app/program/Program.h"
#include "app/window/MainWindow.h"
#include "app/window/commands/RunCommands.h"
#include "app/run/RunControl.h"
#include "app/window/SettingsTarget.h"
#include "bench/FormDisplays.h"
#include "scene/Camera.h"
#include "scene/LightSource.h"
#include "scene/Scene.h"
#include "scene/objects/Objects.h"
#include "scene/view/Cadencer.h"
#include "scene/view/SceneBuffer.h"
#include "scene/view/SceneViewer.h"
#include "foundation/SafeFiles.h"

using namespace tl;
namespace fs = std::filesystem;

namespace {

constexpr int cWarmUpFrames = 5;
double gHeadlessMs = 0, gWindowMs = 0, gFullScreenMs = 0;
double gClickMs = 0, gClickMaxMs = 0, gStepMs = 0;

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
        if (FRoot.Path().empty())
            throw std::runtime_error("no folder of its own could be made in the temporary folder");
    }
    foundation::TGuiServices& Gui() override { return FGui; }
    fs::path ProgramRoot() override { return FRoot.Path(); }
    void Sleep(std::int32_t) override {}

private:
    foundation::TPrivateFolder FRoot{"tl-runwindow"}; ///< gone with the services, all in it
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

namespace {

/// The program as it starts itself, with the shared suit over the body shown through the form's own
/// display path (the form is the world's engine host), the camera framing the body, and a static run
/// going on the window's cadencer. Every progress event is counted.
class TWindowRun
{
public:
    /// fullScreen: the viewer maximised in an 800 x 600 window (no window manager maximises it under
    /// Xvfb); otherwise in its panel as the window opens. Empty with the reason when it cannot run.
    static std::unique_ptr<TWindowRun> Start(bool fullScreen, std::string& error)
    {
        const fs::path body = SharedAsset("female_generic.obj"), suit = SharedAsset("female_casualsuit01.obj");
        if (body.empty() || suit.empty()) {
            error = "the shared asset folder is missing";
            return nullptr;
        }
        auto run = std::unique_ptr<TWindowRun>(new TWindowRun);
        app::TMainForm& form = run->Form();
        app::TMainWindow& window = run->FProgram->Window();
        run->FProgram->Show();
        for (int i = 0; i < 3000 && !run->FProgram->Started(); ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        if (fullScreen) {
            form.ToggleFullScreenViewer();
            window.resize(800, 600);
            window.SyncFromModel();
        }
        auto& viewer = run->Viewer();
        for (int i = 0; i < 200 && !(viewer.IsRenderingContextAvailable() && (!fullScreen || viewer.width() > 500)); ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 10);

        form.Scene().Objects().AddNewChild<scene::TGLLightSource>().Position().SetPoint(0, 300, 300);
        const app::TDrapeMeshes drape = app::ImportDrapeMeshes(form.World(), form, body, suit, Settings());
        bench::ShowOnForm(form, *drape.Item, body, "body", false);
        bench::ShowOnForm(form, *drape.Garment, suit, "suit", true);
        drape.Item->RefreshMesh();
        drape.Garment->RefreshMesh();
        // The camera in front of the body, framing it.
        const auto [lo, hi] = Extents(drape.Item->FVertexPositions);
        const float height = hi.Y - lo.Y;
        form.Camera().TargetObject()->Position().SetPoint(0, (lo.Y + hi.Y) / 2, 0);
        form.Camera().Position().SetPoint(0, (lo.Y + hi.Y) / 2, 2.0f * height);
        form.Camera().SetDepthOfView(10.0f * height);

        form.Control("Use Multithread").SetChecked(false);
        form.Control("Floor collision in Y").SetChecked(false);
        form.Control("Fast animation").SetChecked(false);
        form.Control(app::control::cStaticButton).UserActivate();
        if (!form.RunCommands()->Run().CadencerEnabled()) {
            error = "the static run did not start";
            return nullptr;
        }
        // Each progress event the cadencer brings is counted on its way to the run.
        scene::TGLCadencer& cadencer = form.Cadencer();
        cadencer.OnProgress = [runs = form.RunCommands(), events = &run->FEvents](foundation::TObject&, double,
                                                                                  double) {
            ++*events;
            runs->Progress();
        };
        run->FSamples = std::int32_t(form.Control("Nb Sub Samples").Value());
        return run;
    }
    ~TWindowRun()
    {
        Form().Cadencer().SetEnabled(false);
        FProgram.reset();
    }

    [[nodiscard]] app::TMainForm& Form() const { return FProgram->Form(); }
    [[nodiscard]] app::TMainWindow& Window() const { return FProgram->Window(); }
    [[nodiscard]] scene::TGLSceneViewer& Viewer() const
    {
        return static_cast<scene::TGLSceneViewer&>(Window().ViewerWidget());
    }
    [[nodiscard]] std::int64_t Events() const { return FEvents; }
    [[nodiscard]] std::int32_t Samples() const { return FSamples; }
    /// Runs the event loop, as the program's does, until the host frames have passed.
    void HostFrames(int frames) const
    {
        const std::int64_t until = FEvents + std::int64_t(frames) * FSamples;
        while (FEvents < until)
            QApplication::processEvents(QEventLoop::AllEvents);
    }

private:
    TWindowRun() : FProgram(std::make_unique<app::TProgram>(FServices)) {}
    static std::pair<foundation::TVector3f, foundation::TVector3f> Extents(const std::vector<foundation::TVector3f>& v)
    {
        foundation::TVector3f lo = v.front(), hi = v.front();
        for (const foundation::TVector3f& p : v) {
            lo = {std::min(lo.X, p.X), std::min(lo.Y, p.Y), std::min(lo.Z, p.Z)};
            hi = {std::max(hi.X, p.X), std::max(hi.Y, p.Y), std::max(hi.Z, p.Z)};
        }
        return {lo, hi};
    }

    TBenchServices FServices;
    std::unique_ptr<app::TProgram> FProgram;
    std::int64_t FEvents = 0;
    std::int32_t FSamples = 1;
};

} // namespace

static void BenchStaticRunInWindow(benchmark::State& state)
{
    const bool fullScreen = state.range(0) != 0;
    std::string error;
    const std::unique_ptr<TWindowRun> run = TWindowRun::Start(fullScreen, error);
    if (!run) {
        state.SkipWithError(error.c_str());
        return;
    }
    // The host frames are drawn inside their progress events while a worker runs the following
    // steps, the event loop going on beside them; the viewer's own time per frame (drawing and swap)
    // is read from its buffer.
    scene::TGLSceneViewer& viewer = run->Viewer();
    double drawingSeconds = 0;
    viewer.Buffer().AfterRender = [&](foundation::TObject&) { drawingSeconds += viewer.Buffer().LastFrameTime(); };
    run->HostFrames(cWarmUpFrames);
    const int framesBefore = viewer.Buffer().FrameCount();
    drawingSeconds = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        run->HostFrames(1);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                      double(state.iterations());
    (fullScreen ? gFullScreenMs : gWindowMs) = ms;
    state.counters["ms/host frame window"] = ms;
    state.counters["viewer pixels"] = double(viewer.width()) * double(viewer.height());
    state.counters["viewer frames/host frame"] =
        double(viewer.Buffer().FrameCount() - framesBefore) / double(state.iterations());
    state.counters["ms/host frame viewer drawing"] = 1000.0 * drawingSeconds / double(state.iterations());
    viewer.Buffer().AfterRender = nullptr;
    state.counters["particles"] = double(run->Form().World().FParticles.Count());
}
BENCHMARK(BenchStaticRunInWindow)->ArgNames({"fullscreen"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// A click on a check box of the window during the static run, posted as the window system delivers
// it, and the time until its handler has changed the control: the event waits for the step under way
// on the worker, never for the steps up to the next host frame. Beside it, one step's time headless.
static void BenchClickDuringRun(benchmark::State& state)
{
    std::string error;
    const std::unique_ptr<TWindowRun> run = TWindowRun::Start(false, error);
    if (!run) {
        state.SkipWithError(error.c_str());
        return;
    }
    auto* box = run->Window().findChild<QAbstractButton*>("Lasso");
    if (box == nullptr) {
        state.SkipWithError("no \"Lasso\" box");
        return;
    }
    app::TControl& control = run->Form().Control("Lasso");
    using Clock = std::chrono::steady_clock;
    bool shown = control.Checked();
    Clock::time_point effect{};
    control.AddObserver([&](app::TControl& c) {
        if (c.Checked() != shown) {
            shown = c.Checked();
            effect = Clock::now();
        }
    });
    run->HostFrames(cWarmUpFrames);
    std::mt19937 random(7);
    std::vector<double> delays;
    const QPointF centre = box->rect().center();
    for (auto _ : state) {
        // A moment into the run, anywhere between host frames.
        const auto resume = Clock::now() + std::chrono::milliseconds(random() % 120);
        while (Clock::now() < resume)
            QApplication::processEvents(QEventLoop::AllEvents);
        const bool before = shown;
        const Clock::time_point click = Clock::now();
        QCoreApplication::postEvent(box, new QMouseEvent(QEvent::MouseButtonPress, centre, box->mapToGlobal(centre),
                                                         Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(box, new QMouseEvent(QEvent::MouseButtonRelease, centre, box->mapToGlobal(centre),
                                                         Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
        while (shown == before)
            QApplication::processEvents(QEventLoop::AllEvents);
        delays.push_back(std::chrono::duration<double, std::milli>(effect - click).count());
    }
    std::sort(delays.begin(), delays.end());
    const double mean = std::accumulate(delays.begin(), delays.end(), 0.0) / double(delays.size());
    state.counters["ms click to effect (mean)"] = mean;
    state.counters["ms click to effect (90 %)"] = delays[std::size_t(0.9 * double(delays.size() - 1))];
    state.counters["ms click to effect (max)"] = delays.back();
    const double stepMs = gHeadlessMs / double(run->Samples());
    state.counters["ms per step headless"] = stepMs;
    gClickMs = mean;
    gClickMaxMs = delays.back();
    gStepMs = stepMs;
}
BENCHMARK(BenchClickDuringRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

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
    if (gClickMs > 0)
        std::printf("a click during the run takes effect after %.1f ms (at most %.1f ms); one step takes %.1f ms\n",
                    gClickMs, gClickMaxMs, gStepMs);
    return 0;
}
