// A dynamic run in the real window (run under Xvfb): a cloth over a collision item driven by the
// window's cadencer, the viewer grabbed mid-run showing the cloth, and the run recorded to an AVI
// file that FFmpeg's own reader and decoder read back (tests/support/VideoReadBack.h).
#include "tests/app/gui/GuiTestSupport.h"
#include "tests/simulation/MeshFixtures.h"
#include "tests/support/FailingWorker.h"
#include "tests/support/VideoReadBack.h"

#include "app/DisplayMeshes.h"
#include "app/run/DrapeScene.h"
#include "app/window/MainWindow.h"
#include "app/window/commands/RunCommands.h"
#include "scene/LightSource.h"
#include "scene/Scene.h"
#include "scene/objects/Objects.h"
#include "scene/view/AVIRecorder.h"
#include "scene/view/Cadencer.h"
#include "scene/view/SceneViewer.h"

#include <QGuiApplication>
#include <QScreen>
#include <QKeyEvent>
#include <QLabel>
#include <QSlider>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tl::app::testing {
namespace {

namespace c = control;

TApplication& GuiApp()
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    return TestApp();
}

/// Pixels that are plainly red: the cloth's colour under the lights.
int RedPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qRed(p) > 80 && qRed(p) > 2 * qGreen(p) && qRed(p) > 2 * qBlue(p))
                ++count;
        }
    return count;
}

/// The program's window with a small cloth imported over a body, the viewer's own reports of failed
/// drawings collected (a failure a run takes is no report of the viewer's).
struct TClothOverBodyWindow
{
    explicit TClothOverBodyWindow(const TDrapeSettings& settings = {},
                                  std::vector<simulation::TComputeDevice> gpuDevices = {})
        : Services(Root.Path())
    {
        (void)GuiApp();
        Services.GpuDevices = std::move(gpuDevices);
        Program = OpenProgram(Services);
        if (Program == nullptr)
            return;
        Viewer().OnError = [this](const std::string& message) { ViewerReports.push_back(message); };
        simulation::testing::WriteQuadGrid(Root.Path() / "body.obj", 5, 0.4f, 0.0f);
        simulation::testing::WriteQuadGrid(Root.Path() / "cloth.obj", 4, 0.1f, 0.05f);
        (void)ImportDrapeMeshes(Form().World(), Form(), Root.Path() / "body.obj", Root.Path() / "cloth.obj",
                                settings);
    }
    ~TClothOverBodyWindow()
    {
        if (Program != nullptr)
            Viewer().OnError = nullptr;
    }
    TMainForm& Form() { return Program->Form(); }
    scene::TGLSceneViewer& Viewer() { return static_cast<scene::TGLSceneViewer&>(Program->Window().ViewerWidget()); }

    TTempRoot Root;
    std::vector<std::string> ViewerReports;
    TScriptedServices Services;
    std::unique_ptr<TProgram> Program;
};

/// An object of the scene whose drawing fails while Fail is set.
class TFailingObject : public scene::TGLSceneObject
{
public:
    using TGLSceneObject::TGLSceneObject;
    void DoRender(scene::TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override
    {
        ++Drawings;
        if (Fail)
            throw std::runtime_error("the drawing failed");
        TGLSceneObject::DoRender(rci, renderSelf, renderChildren);
    }
    bool Fail = false;
    int Drawings = 0;
};

// A static run in the real window draws each host frame while the steps of the next events run on
// the worker: a drawing that fails there stops the run, with its reason, in one message.
TEST(TRunWindowTest, AFailedDrawingStopsAStaticRunWithItsReason)
{
    TClothOverBodyWindow window;
    ASSERT_FALSE(HasFailure());
    TMainForm& form = window.Form();
    auto& viewer = window.Viewer();
    const TScriptedServices& services = window.Services;
    const std::vector<std::string>& viewerReports = window.ViewerReports;
    auto& failing = form.Scene().Objects().AddNewChild<TFailingObject>();
    form.Control(c::cUseMultithread).SetChecked(false);
    form.Control(c::cSubSamples).SetValue(4);
    // Every paint asked for so far is drawn before the drawing fails.
    viewer.Refresh();
    QApplication::processEvents();
    failing.Fail = true;
    form.Control(c::cStaticButton).UserActivate();
    ASSERT_TRUE(form.Cadencer().Enabled());
    const TRunControl& run = form.RunCommands()->Run();
    // Judged by the run's own events: its first host frame comes at its first event.
    SpinUntil([&] { return !form.Cadencer().Enabled() || run.SimulationTime() > 40 * cProgressTime; });
    failing.Fail = false;
    EXPECT_FALSE(form.Cadencer().Enabled()) << "the run went on past its failed drawing";
    EXPECT_EQ(form.Control(c::cStaticButton).Caption(), caption::cStartStatic);
    EXPECT_EQ(services.ScriptedGui.Messages,
              std::vector<std::string>{"The simulation stopped: the drawing failed"});
    EXPECT_TRUE(viewerReports.empty()) << "the viewer reported it as well: " << viewerReports.front();
}

/// A run of the window whose steps keep their events, or run ahead on the step's threads: what it
/// needs besides the cloth over the body, and how the user starts it.
struct TFailedDrawingRun
{
    const char* Name;
    bool SelfCollision = false;
    void (*Prepare)(TMainForm& form, const std::filesystem::path& folder) = nullptr;
    void (*Start)(TMainForm& form) = nullptr;
    /// Whether the run started is of its kind.
    bool (*IsOfItsKind)(TMainForm& form, const TRunControl& run) = nullptr;
};

void PrintTo(const TFailedDrawingRun& run, std::ostream* out)
{
    *out << run.Name;
}

void StartStatic(TMainForm& form)
{
    form.Control(c::cStaticButton).UserActivate();
}

class TFailedDrawingRunTest : public ::testing::TestWithParam<TFailedDrawingRun>
{
};

// Whatever run draws the failing frame, through the paint that the run asked at once or one Qt
// delivers later: the run stops with the reason, in one message, and the viewer shows no box of its
// own, nor one for the frames that fail the same way after the run.
TEST_P(TFailedDrawingRunTest, AFailedDrawingStopsTheRunWithItsReasonOnce)
{
    const TFailedDrawingRun& kind = GetParam();
    TDrapeSettings settings;
    settings.SelfCollision = kind.SelfCollision;
    TClothOverBodyWindow window(settings, {simulation::TComputeDevice("pocl")});
    ASSERT_FALSE(HasFailure());
    TMainForm& form = window.Form();
    auto& viewer = window.Viewer();
    const TScriptedServices& services = window.Services;
    const std::vector<std::string>& viewerReports = window.ViewerReports;
    auto& failing = form.Scene().Objects().AddNewChild<TFailingObject>();
    form.Control(c::cUseMultithread).SetChecked(false);
    form.Control(c::cUseGpu).SetChecked(false);
    form.Control(c::cSubSamples).SetValue(4);
    form.Control(c::cStopAtEnd).SetChecked(true); // a dynamic run that went on would not close the window
    if (kind.Prepare)
        kind.Prepare(form, window.Root.Path());
    viewer.Refresh();
    QApplication::processEvents();
    failing.Fail = true;
    kind.Start(form);
    ASSERT_TRUE(form.Cadencer().Enabled());
    const TRunControl& run = form.RunCommands()->Run();
    EXPECT_TRUE(kind.IsOfItsKind(form, run));
    // Judged by the run's own events: a paint comes within the first few.
    SpinUntil([&] { return !form.Cadencer().Enabled() || run.SimulationTime() > 40 * cProgressTime; });
    EXPECT_FALSE(form.Cadencer().Enabled()) << "the run went on past its failed drawing";
    EXPECT_EQ(services.ScriptedGui.Messages,
              std::vector<std::string>{"The simulation stopped: the drawing failed"});
    // After the run the same failure is not told again.
    const int drawings = failing.Drawings;
    viewer.update();
    EXPECT_TRUE(SpinUntil([&] { return failing.Drawings > drawings; }));
    EXPECT_TRUE(viewerReports.empty()) << "the viewer reported it as well: " << viewerReports.front();
    failing.Fail = false;
    if (run.Deforming())
        (void)form.RunCommands()->FormKeyUp(Qt::Key_Shift, {}, false);
}

INSTANTIATE_TEST_SUITE_P(
    OnTheProcessor, TFailedDrawingRunTest,
    ::testing::Values(
        // Steps of the coming events run beside the host frame on the step's own threads.
        TFailedDrawingRun{"StepsAheadOnThreads", false,
                          [](TMainForm& form, const std::filesystem::path&) {
                              form.Control(c::cUseMultithread).SetChecked(true);
                              form.Control(c::cThreadCount).SetValue(2);
                          },
                          StartStatic,
                          [](TMainForm& form, const TRunControl&) { return form.World().FMultiThreaded; }},
        TFailedDrawingRun{"LayerMode", false,
                          [](TMainForm& form, const std::filesystem::path& folder) {
                              simulation::TCollisionItem& layer =
                                  ImportDrapeItem(form.World(), form, folder / "cloth.obj", TDrapeSettings{});
                              layer.FNodeName = simulation::cLayerItemName;
                              layer.FCollideFlags.assign(std::size_t(form.World().FParticles.Count()), 1);
                              form.World().FLayerMode = true;
                          },
                          StartStatic,
                          [](TMainForm& form, const TRunControl&) { return form.World().FLayerMode; }},
        TFailedDrawingRun{
            "SelfCollision", true, nullptr, StartStatic,
            [](TMainForm& form, const TRunControl&) { return form.World().ClothActor()->FSelfCollision; }},
        TFailedDrawingRun{"DynamicWithFastAnimation", false,
                          [](TMainForm& form, const std::filesystem::path&) {
                              form.FHostList.FSceneFrameCount = form.FHostList.TimelineMax = 30;
                              form.Control(c::cFastAnimation).SetChecked(true);
                          },
                          [](TMainForm& form) { form.Control(c::cDynamicButton).UserActivate(); },
                          [](TMainForm& form, const TRunControl& run) {
                              return run.RunMode() == 2 && form.Control(c::cFastAnimation).Checked();
                          }},
        TFailedDrawingRun{
            "ShiftDeformation", false,
            [](TMainForm& form, const std::filesystem::path&) { form.SelectionPoints().SetVisible(false); },
            [](TMainForm& form) {
                (void)form.RunCommands()->FormKeyDown(Qt::Key_Shift, Qt::ShiftModifier, true, false);
            },
            [](TMainForm&, const TRunControl& run) { return run.Deforming() && run.RunMode() == 1; }}),
    [](const auto& info) { return std::string(info.param.Name); });

// The device's run (PoCL on the machine) keeps its steps on the device's own thread.
INSTANTIATE_TEST_SUITE_P(OnTheDevice, TFailedDrawingRunTest,
                         ::testing::Values(TFailedDrawingRun{
                             "StaticRun", false,
                             [](TMainForm& form, const std::filesystem::path&) {
                                 form.Control(c::cUseGpu).SetChecked(true);
                             },
                             StartStatic,
                             [](TMainForm& form, const TRunControl& run) {
                                 return form.World().FUseGpu && run.Gpu() != nullptr && run.Gpu()->Ready();
                             }}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A host frame whose drawing fails while the step of a coming event fails on the worker beside it:
// the run stops with one message, the drawing's, which names the step's failure as well (the world
// holds what that step left; its event never comes).
TEST(TRunWindowTest, AStepAheadAndADrawingThatFailInOneEventGiveOneMessage)
{
    using testsupport::TWorkerFails;
    /// Once armed, fails its drawing when the worker's step has failed.
    class TFailsBesideTheWorker : public scene::TGLSceneObject
    {
    public:
        using TGLSceneObject::TGLSceneObject;
        void DoRender(scene::TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override
        {
            if (Worker) {
                Worker->WaitForTheFailure();
                throw std::runtime_error("the drawing failed");
            }
            TGLSceneObject::DoRender(rci, renderSelf, renderChildren);
        }
        const TWorkerFails* Worker = nullptr;
    };
    TClothOverBodyWindow window;
    ASSERT_FALSE(HasFailure());
    TMainForm& form = window.Form();
    const TScriptedServices& services = window.Services;
    const std::vector<std::string>& viewerReports = window.ViewerReports;
    TWorkerFails worker;
    auto& failing = form.Scene().Objects().AddNewChild<TFailsBesideTheWorker>();
    form.Control(c::cUseMultithread).SetChecked(false);
    form.Control(c::cSubSamples).SetValue(4);
    // The run's events come from the test: its first is a host frame, drawn beside the next steps.
    form.Cadencer().SetMode(scene::TGLCadencerMode::cmManual);
    form.Control(c::cStaticButton).UserActivate();
    ASSERT_TRUE(form.Cadencer().Enabled());
    QApplication::processEvents(); // the paints the start asked for, drawn well
    form.World().FMultiThreaded = true;
    form.World().SetPoolExecutor(&worker);
    failing.Worker = &worker;
    form.RunCommands()->Progress();
    failing.Worker = nullptr;
    form.World().SetPoolExecutor(nullptr);
    form.World().FMultiThreaded = false;
    EXPECT_TRUE(worker.FFailed) << "no step ran beside the drawing";
    EXPECT_FALSE(form.Cadencer().Enabled());
    EXPECT_EQ(services.ScriptedGui.Messages,
              std::vector<std::string>{
                  "The simulation stopped: the drawing failed (also: a step on the worker failed)"});
    QApplication::processEvents();
    EXPECT_TRUE(viewerReports.empty()) << "the viewer reported it as well: " << viewerReports.front();
}

TEST(TRunWindowTest, ADynamicRunIsShownAndRecordedToAVideoFFmpegReads)
{
    (void)GuiApp();
    TTempRoot root;
    TScriptedServices services(root.Path());
    std::unique_ptr<TProgram> program = OpenProgram(services);
    ASSERT_FALSE(HasFailure());
    TMainForm& form = program->Form();
    TMainWindow* window = &program->Window();
    auto& viewer = static_cast<scene::TGLSceneViewer&>(window->ViewerWidget());

    // A cloth of 20 units 8 above a body of 40 (the engine's units are the file's x 100), the cloth
    // shown red in a cube of the scene; the engine's display call reaches the free forms through the
    // meshes' own host.
    simulation::testing::WriteQuadGrid(root.Path() / "body.obj", 9, 0.4f, 0.0f);
    simulation::testing::WriteQuadGrid(root.Path() / "cloth.obj", 8, 0.2f, 0.08f);
    auto& cube = form.Scene().Objects().AddNewChild<scene::TGLDummyCube>();
    form.Camera().Position().SetPoint(0, 30, 60); // within the camera's depth of view
    form.Scene().Objects().AddNewChild<scene::TGLLightSource>().Position().SetPoint(50, 150, 150);
    TDisplayMeshes meshes(cube);
    TDisplayEngineHost display(meshes);
    display.SetProgramFolder(form.FProgramFolder);
    const TDrapeMeshes drape = ImportDrapeMeshes(form.World(), display, root.Path() / "body.obj",
                                                 root.Path() / "cloth.obj", TDrapeSettings{});
    meshes.Add(*drape.Item, root.Path() / "body.obj", "body", {0.2f, 0.3f, 0.9f, 1.0f});
    meshes.Add(*drape.Garment, root.Path() / "cloth.obj", "cloth", {1.0f, 0.0f, 0.0f, 1.0f});

    TRunCommands& runs = *form.RunCommands();
    form.Control(c::cUseMultithread).SetChecked(false);
    form.Control(c::cSubSamples).SetValue(2);
    form.FHostList.FSceneFrameCount = form.FHostList.TimelineMax = 12; // what the host list said
    form.FAviFileName = root.Path() / "run.avi";
    form.PlaybackTimer().setInterval(3'600'000); // the end starts the playback: no tick during the test
    // The viewer full screen first (a video start with the viewer in its panel makes it so), at a
    // size set here: Xvfb has no window manager to maximise the window.
    form.ToggleFullScreenViewer();
    window->resize(700, 500);
    window->SyncFromModel();
    ASSERT_TRUE(SpinUntil([&] { return viewer.width() > 400 && viewer.height() > 400; }));
    form.FAltDown = true; // the reset writes the recording's header and first frame
    form.Control(c::cDynamicButton).UserActivate();
    form.FAltDown = false;
    form.Control(c::cFastAnimation).SetChecked(false);
    form.Control(c::cVideo).SetChecked(true);
    form.Control(c::cDynamicButton).UserActivate();
    ASSERT_EQ(form.Control(c::cDynamicButton).Caption(), caption::cStopDynamic);
    EXPECT_EQ(window->Timeline().maximum(), 12);
    ASSERT_TRUE(form.AviRecorder().Recording()) << (services.ScriptedGui.Messages.empty() ? "" : services.ScriptedGui.Messages[0]);
    EXPECT_FALSE(window->Timeline().isEnabled());

    // Mid-run: the viewer has drawn the cloth (its picture as drawn, before the swap).
    QImage grab;
    ASSERT_TRUE(SpinUntil([&] { return runs.Run().FrameCounter() >= 10; }));
    ASSERT_TRUE(SpinUntil([&] {
        grab = viewer.Buffer().CreateSnapShotBitmap();
        return RedPixels(grab) > 50 || !form.Cadencer().Enabled();
    }));
    EXPECT_GT(RedPixels(grab), 50) << "the cloth is not drawn";

    ASSERT_TRUE(SpinUntil([&] { return !form.Cadencer().Enabled(); }));
    EXPECT_EQ(runs.Run().FrameCounter(), 12 * 2 - 1);
    EXPECT_EQ(form.Control(c::cDynamicButton).Caption(), caption::cSendAnimation);
    EXPECT_TRUE(window->Timeline().isEnabled());
    // The slider shows the recording's frames.
    form.Control(c::cVideo).SetChecked(false);
    window->Timeline().setValue(3);
    EXPECT_EQ(runs.Run().TimelinePosition(), 3);
    EXPECT_EQ(window->StatusLabel().text().toStdString(), "Animation 3 / 12");
    // The right arrow through the key preview, the viewer having the focus: the next frame.
    window->activateWindow();
    viewer.setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(SpinUntil([&] { return QApplication::focusWidget() == &viewer; }));
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(&viewer, &right);
    EXPECT_EQ(runs.Run().TimelinePosition(), 4);
    EXPECT_EQ(window->Timeline().value(), 4);
    const int width = form.AviRecorder().Width(), height = form.AviRecorder().Height();
    form.AviRecorder().CloseAVIFile();

    // One picture per host frame of the run: positions 2, 4, ..., 22 of the frame counter.
    const testsupport::TReadBack video = testsupport::ReadBack(form.FAviFileName.string());
    EXPECT_EQ(video.Frames, 11);
    EXPECT_EQ(video.Width, width);
    EXPECT_EQ(video.Height, height);

}

} // namespace
} // namespace tl::app::testing
