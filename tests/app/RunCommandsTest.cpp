// The runs in the window's core (offscreen, null viewer): the run buttons and their captions on the
// control rows, the step with its held-back floor change, the timeline keys and the playback timer,
// the letter keys, the hand-over's close that waits for the event loop, and a stop a wait kept for
// the run.
#include "tests/app/WindowTestSupport.h"
#include "tests/simulation/MeshFixtures.h"

#include "app/run/DrapeScene.h"
#include "app/window/commands/RunCommands.h"
#include "mesh/BaseMesh.h"
#include "render/MaterialLibrary.h"
#include "render/Shader.h"
#include "scene/objects/HiddenLineShader.h"
#include "scene/objects/Objects.h"
#include "scene/Camera.h"
#include "scene/view/Cadencer.h"

#include <cstring>

namespace tl::app::testing {
namespace {

namespace c = control;
using foundation::TVector3f;
using foundation::TVector4f;


/// A viewer whose repaint runs a test's action: the repaint comes inside the progress event.
class TActionViewer final : public TViewerPort
{
public:
    void Repaint() override
    {
        ++Repaints;
        if (OnRepaint)
            OnRepaint();
    }
    [[nodiscard]] std::int32_t Width() const override { return 320; }
    [[nodiscard]] std::int32_t Height() const override { return 200; }
    std::function<void()> OnRepaint;
    int Repaints = 0;
};

class TRunCommandsTest : public TFormFixture
{
protected:
    TRunCommandsTest()
    {
        Start();
        Form->SetViewer(&Viewer);
        Form->Control(c::cUseMultithread).SetChecked(false);
        Form->Control(c::cFastAnimation).SetChecked(false);
    }
    ~TRunCommandsTest() override { Form->SetViewer(nullptr); }

    /// A 4 x 4 cloth just above a 5 x 5 body, in the form's world.
    /// The host list's scene of `frames` frames at `subSamples`, and the dynamic run's reset (with
    /// Alt, which writes the recording's header and first frame).
    void ResetDynamicRun(int frames, int subSamples)
    {
        Form->Control(c::cSubSamples).SetValue(subSamples);
        Form->FHostList.FSceneFrameCount = frames; // what the host list said
        Form->FHostList.TimelineMax = frames;
        Form->FAltDown = true;
        DynamicButton().UserActivate();
        Form->FAltDown = false;
    }
    void Import()
    {
        simulation::testing::WriteQuadGrid(Root.Path() / "body.obj", 5, 0.4f, 0.0f);
        simulation::testing::WriteQuadGrid(Root.Path() / "cloth.obj", 4, 0.1f, 0.05f);
        Meshes = ImportDrapeMeshes(Form->World(), *Form, Root.Path() / "body.obj", Root.Path() / "cloth.obj",
                                   TDrapeSettings{});
    }
    [[nodiscard]] TRunCommands& Runs() { return *Form->RunCommands(); }
    [[nodiscard]] TRunControl& Run() { return Runs().Run(); }
    [[nodiscard]] TControl& StaticButton() { return Form->Control(c::cStaticButton); }
    [[nodiscard]] TControl& DynamicButton() { return Form->Control(c::cDynamicButton); }
    void Events(int n)
    {
        for (int i = 0; i < n; ++i)
            Runs().Progress();
    }

    TActionViewer Viewer;
    TDrapeMeshes Meshes;
};

TEST_F(TRunCommandsTest, EveryControlTheRunsUseIsAControlRowOrAPanelHeader)
{
    // The runs read and set these by name; a name no row holds would be a value nobody sees.
    for (std::string_view name :
         {c::cInertia, c::cFastAnimation, c::cFastAnimationRefinement, c::cStopAtEnd, c::cVideo, c::cShowDialogBox,
          c::cFollow, c::cShowStress, c::cUseMultithread, c::cThreadCount, c::cUseGpu, c::cDoubleSticks,
          c::cFloorCollision, c::cFloorHeight, c::cSubSamples, c::cIterations, c::cStartAtZero, c::cNewAnimation,
          c::cStaticButton, c::cDynamicButton})
        EXPECT_NE(Form->Controls().Find(name), nullptr) << name;
    TRunPanel& panel = Runs().Panel();
    panel.SetEnabled(c::cDynamicParameters, false);
    EXPECT_FALSE(Form->Panels().Enabled(TPanelId::piDynamicParameters));
    panel.SetChecked(c::cUseGpu, true);
    EXPECT_EQ(panel.Checked(c::cUseGpu), Form->Control("Use GPU").Checked());
}

TEST_F(TRunCommandsTest, TheButtonsRunByTheirCaptionsAndAnAltClickResets)
{
    StaticButton().UserActivate();
    EXPECT_EQ(Services.ScriptedGui.Messages, std::vector<std::string>{cNoActorMessage});
    EXPECT_EQ(StaticButton().Caption(), caption::cStartStatic);

    Import();
    const std::vector<TVector3f> start = Meshes.Garment->FStartVertices;
    StaticButton().UserActivate();
    EXPECT_EQ(StaticButton().Caption(), caption::cStopStatic);
    EXPECT_EQ(Form->FRunMode, 1);
    EXPECT_EQ(Form->World().FIterations, 3 * std::int32_t(Form->Control(c::cIterations).Value()));
    EXPECT_TRUE(Form->Cadencer().Enabled());
    EXPECT_FALSE(DynamicButton().Enabled());
    EXPECT_FALSE(Form->Panels().Enabled(TPanelId::piCollisionParameters));
    EXPECT_TRUE(Form->FSimulationStarted);

    Events(8);
    EXPECT_GE(Viewer.Repaints, 2); // one repaint per host frame
    StaticButton().UserActivate();
    EXPECT_EQ(StaticButton().Caption(), caption::cStartStatic);
    Events(1);
    EXPECT_FALSE(Form->Cadencer().Enabled());

    Form->FAltDown = true;
    StaticButton().UserActivate();
    Form->FAltDown = false;
    EXPECT_TRUE(DynamicButton().Enabled());
    EXPECT_TRUE(Form->Panels().Enabled(TPanelId::piCollisionParameters));
    EXPECT_EQ(0, std::memcmp(Meshes.Garment->FVertexPositions.data(), start.data(), start.size() * sizeof(TVector3f)));
}

// A stop that a wait kept for the run (its button clicked, Escape pressed while its event waited)
// acts at the run's next event as the click or the key acts outside a wait; one kept while no run
// goes, or for a run the user has since reset or turned into a hand-over, stops and starts nothing.
TEST_F(TRunCommandsTest, AStopKeptForTheRunActsAtItsNextEventAndNeverOnALaterRun)
{
    Import();
    EXPECT_FALSE(Runs().KeepStop(true)) << "kept with no run going";
    EXPECT_FALSE(Runs().KeepStop(false));

    // The static run's button: the next event ends the run.
    StaticButton().UserActivate();
    Events(1);
    EXPECT_TRUE(Runs().KeepStop(false));
    Events(1);
    EXPECT_FALSE(Form->Cadencer().Enabled());
    EXPECT_EQ(StaticButton().Caption(), caption::cStartStatic);
    EXPECT_FALSE(Run().StopRequested());

    // Escape for the dynamic run: the next event ends it with what Escape gives back.
    ResetDynamicRun(40, 2);
    DynamicButton().UserActivate();
    Events(3);
    Form->Control(c::cVerticesInteractions).SetEnabled(false);
    EXPECT_TRUE(Runs().KeepStop(true));
    const std::int32_t counter = Run().FrameCounter();
    Events(1);
    EXPECT_FALSE(Form->Cadencer().Enabled());
    EXPECT_EQ(Run().FrameCounter(), counter);
    EXPECT_EQ(DynamicButton().Caption(), caption::cStartDynamic);
    EXPECT_TRUE(Form->Control(c::cVerticesInteractions).Enabled());

    // Kept, then reset by the user (an Alt-click on the button): the next run goes on.
    DynamicButton().UserActivate();
    Events(1);
    EXPECT_TRUE(Runs().KeepStop(false));
    ResetDynamicRun(40, 2);
    DynamicButton().UserActivate();
    Events(3);
    EXPECT_TRUE(Form->Cadencer().Enabled()) << "a stop kept for the run before ended this one";
    EXPECT_EQ(DynamicButton().Caption(), caption::cStopDynamic);

    // Kept, then the button offers the hand-over (Ctrl over it): the run goes on, nothing is handed over.
    EXPECT_TRUE(Runs().KeepStop(false));
    Run().DynamicButtonMouseMove(true, false);
    Events(1);
    EXPECT_TRUE(Form->Cadencer().Enabled());
    EXPECT_EQ(DynamicButton().Caption(), caption::cSendAnimation);
    EXPECT_FALSE(Run().HandedOver());
    (void)Runs().FormKeyDown(Qt::Key_Escape, {}, false, false);
    Events(1);
    EXPECT_FALSE(Form->Cadencer().Enabled());
}

TEST_F(TRunCommandsTest, FollowCentresTheCameraOnTheActiveMeshWhichAResetMakesTheActors)
{
    Import();
    mesh::TGLFreeForm body;
    auto& object = body.MeshObjects().Add(std::make_unique<mesh::TMeshObject>());
    object.Vertices().Add(TVector3f{1, 2, 3});
    object.Vertices().Add(TVector3f{3, 6, 5});
    Form->FActiveItemMesh = &body;
    Form->FActiveSceneItem = nullptr;
    Form->Control(c::cFollow).SetChecked(true);
    StaticButton().UserActivate();
    Events(1); // a host frame
    const TVector3f target = Form->Camera().TargetObject()->AbsoluteAffinePosition();
    EXPECT_EQ(target.X, 2.0f);
    EXPECT_EQ(target.Y, 4.0f);
    EXPECT_EQ(target.Z, 4.0f);

    // The reset makes the cloth the active item; without a display it has no active mesh to follow.
    Form->FAltDown = true;
    StaticButton().UserActivate();
    Form->FAltDown = false;
    EXPECT_EQ(Form->FActiveSceneItem, Meshes.Garment);
    EXPECT_EQ(Form->FActiveItemMesh, nullptr);
    Form->Camera().TargetObject()->Position().SetPoint(0, 0, 0);
    StaticButton().UserActivate();
    Events(1);
    EXPECT_EQ(Form->Camera().TargetObject()->AbsoluteAffinePosition().Y, 0.0f);
}

TEST_F(TRunCommandsTest, AFloorChangeDuringTheStepWaitsForItsEnd)
{
    Import();
    StaticButton().UserActivate();
    ASSERT_NE(Form->World().FFloor, nullptr);
    bool floorDuringStep = false;
    Viewer.OnRepaint = [&] {
        Form->Control(c::cFloorCollision).SetChecked(false);
        floorDuringStep = Form->World().FFloor != nullptr;
    };
    Events(4); // the fourth event is a host frame: the repaint comes inside it
    EXPECT_TRUE(floorDuringStep);
    EXPECT_EQ(Form->World().FFloor, nullptr);
    EXPECT_FALSE(Form->FStepRunning);
}

TEST_F(TRunCommandsTest, TheHostListsFramesReachTheRunAtTheNextClick)
{
    Runs().SetSceneFrames(5, false);
    DynamicButton().UserActivate(); // no actor: only the message, but the frames are taken
    EXPECT_EQ(Run().SceneFrameCount(), 30);
    Runs().SetSceneFrames(5, false);
    DynamicButton().UserActivate(); // the form's frames did not change: the run keeps its own
    EXPECT_EQ(Run().SceneFrameCount(), 5);
    Form->FHostList.HasFrameCount = true;
    Form->FHostList.FSceneFrameCount = 40;
    Form->FHostList.TimelineMax = 39; // Poser
    StaticButton().UserActivate();
    EXPECT_EQ(Run().SceneFrameCount(), 40);
    EXPECT_EQ(Run().TimelineMax(), 39);
}

TEST_F(TRunCommandsTest, TimelineKeysMoveTheFrameOnlyFromTheViewerOrTheTimeline)
{
    Import();
    Runs().SetSceneFrames(30, false);
    Form->PlaybackTimer().start();
    EXPECT_FALSE(Runs().FormKeyDown(Qt::Key_Right, {}, false, false));
    EXPECT_EQ(Run().TimelinePosition(), 0);
    EXPECT_TRUE(Form->PlaybackTimer().isActive());

    struct TCase
    {
        int Key;
        std::int32_t Expected;
    };
    for (const TCase& k : {TCase{Qt::Key_Right, 1}, TCase{Qt::Key_Right, 2}, TCase{Qt::Key_Left, 1},
                           TCase{Qt::Key_Down, 30}, TCase{Qt::Key_Up, 0}}) {
        Form->PlaybackTimer().start();
        EXPECT_TRUE(Runs().FormKeyDown(k.Key, {}, true, false));
        EXPECT_EQ(Run().TimelinePosition(), k.Expected) << k.Key;
        EXPECT_EQ(Form->FTimelinePosition, k.Expected);
        EXPECT_FALSE(Form->PlaybackTimer().isActive());
    }
    EXPECT_EQ(Form->StatusText(), "Animation 0 / 30");

    // "Start at 0" unchecked: Up leaves the frame.
    Runs().FormKeyDown(Qt::Key_Right, {}, true, false);
    Form->Control(c::cStartAtZero).SetChecked(false);
    Runs().FormKeyDown(Qt::Key_Up, {}, true, false);
    EXPECT_EQ(Run().TimelinePosition(), 1);
    // A text box keeps its keys.
    EXPECT_FALSE(Runs().FormKeyDown(Qt::Key_Right, {}, true, true));
    EXPECT_EQ(Run().TimelinePosition(), 1);
    // The playback reset of a panel header goes back to 0 with "Start at 0".
    Form->Control(c::cStartAtZero).SetChecked(true);
    Form->ToggleUtilitiesPanel();
    EXPECT_EQ(Run().TimelinePosition(), 0);
}

TEST_F(TRunCommandsTest, SpaceTabAndEscapeDriveThePlaybackAndTheRun)
{
    Import();
    Runs().SetSceneFrames(30, false);
    Form->Control(c::cShowStress).SetChecked(true);
    EXPECT_TRUE(Runs().FormKeyDown(Qt::Key_Space, {}, true, false));
    EXPECT_TRUE(Form->PlaybackTimer().isActive());
    EXPECT_FALSE(Form->Control(c::cShowStress).Checked());
    EXPECT_TRUE(Runs().FormKeyDown(Qt::Key_Space, {}, true, false));
    EXPECT_FALSE(Form->PlaybackTimer().isActive());

    // Tab plays only when every recording is open: the cloth has none yet.
    EXPECT_FALSE(Runs().FormKeyDown(Qt::Key_Tab, {}, false, false));
    EXPECT_FALSE(Form->PlaybackTimer().isActive());
    Form->PlaybackTimer().start();
    EXPECT_TRUE(Runs().FormKeyDown(Qt::Key_Tab, {}, false, false));
    EXPECT_FALSE(Form->PlaybackTimer().isActive());

    // The timer's ticks advance the timeline.
    Form->PlaybackTimer().start();
    EXPECT_TRUE(SpinUntil([&] { return Run().TimelinePosition() >= 2; }));
    Form->PlaybackTimer().stop();

    // Escape during a run: it stops at the next event.
    StaticButton().UserActivate();
    Events(2);
    EXPECT_FALSE(Runs().FormKeyDown(Qt::Key_Escape, {}, false, false)); // others see Escape too
    EXPECT_TRUE(Form->FStopRequested);
    Events(1);
    EXPECT_FALSE(Form->Cadencer().Enabled());
    EXPECT_EQ(StaticButton().Caption(), caption::cStartStatic);
}

TEST_F(TRunCommandsTest, LetterKeysToggleTheirControlsAndDigitsPlaceTheCamera)
{
    for (const auto& [key, id] : std::vector<std::pair<char32_t, std::string>>{
             {U'f', "Follow"}, {U'I', "Inertia"}, {U'g', "Gravity"}, {U'E', "Free nail at end"}, {U'l', "Lasso"}}) {
        const bool before = Form->Control(id).Checked();
        EXPECT_TRUE(Runs().FormKeyPress(key));
        EXPECT_NE(Form->Control(id).Checked(), before) << id;
    }
    EXPECT_TRUE(Form->Control("Nailed").Checked());
    Runs().FormKeyPress(U'n');
    EXPECT_TRUE(Form->Control("On the fly").Checked());

    Runs().FormKeyPress(U'#');
    EXPECT_EQ(DynamicButton().Caption(), caption::cSendAnimation);
    Runs().FormKeyPress(U'#');
    EXPECT_EQ(DynamicButton().Caption(), caption::cStartDynamic);

    scene::TGLCamera& camera = Form->Camera();
    const TVector3f target = camera.TargetObject()->AbsoluteAffinePosition();
    const TVector3f eye = camera.AbsoluteAffinePosition();
    const float d = std::hypot(eye.X - target.X, eye.Y - target.Y, eye.Z - target.Z);
    Runs().FormKeyPress(U'6');
    const TVector3f left = camera.AbsoluteAffinePosition();
    EXPECT_NEAR(left.X - target.X, -d, 1e-3f);
    EXPECT_NEAR(left.Y - target.Y, 0.0f, 1e-3f);
    Runs().FormKeyPress(U'5');
    const TVector3f top = camera.AbsoluteAffinePosition();
    EXPECT_NEAR(top.Y - target.Y, d, 1e-2f);
    EXPECT_NEAR(top.X - target.X, 0.001f, 1e-4f);
    EXPECT_FALSE(Runs().FormKeyPress(U'Q'));
}

TEST_F(TRunCommandsTest, XFixesAndCFreesTheSelectedClothVertices)
{
    Import();
    Form->FActiveSceneItem = Meshes.Garment;
    scene::TGLPoints& points = Form->SelectionPoints();
    const auto select = [&](std::initializer_list<std::int32_t> vertices) {
        points.Positions().Clear();
        points.Colors().Clear();
        for (std::int32_t v = 0; v < Meshes.Garment->VertexCount(); ++v) {
            points.Positions().Add(Meshes.Garment->FVertexPositions[std::size_t(v)]);
            points.Colors().Add(TVector4f{0, 0, 1, 1});
        }
        for (std::int32_t v : vertices)
            points.Colors().Put(v, TVector4f{1, 0, 0, 1});
    };
    const auto pinned = [&](std::int32_t v) {
        return Form->World().FParticles.FIsPinned[std::size_t(Meshes.Garment->FParticleBase + v)] != 0;
    };
    select({1, 4});
    EXPECT_TRUE(Runs().FormKeyPress(U'x'));
    EXPECT_TRUE(pinned(1) && pinned(4));
    EXPECT_FALSE(pinned(0));
    select({4});
    EXPECT_TRUE(Runs().FormKeyPress(U'C'));
    EXPECT_TRUE(pinned(1));
    EXPECT_FALSE(pinned(4));
    EXPECT_EQ(Form->BusyDepth(), 0);
}

TEST_F(TRunCommandsTest, AHAndOSwitchTheActiveMeshsMaterialAndNeedOne)
{
    EXPECT_TRUE(Runs().FormKeyPress(U'a')); // no active mesh: nothing
    render::TGLMaterialLibrary library;
    render::TGLLibMaterial& entry = library.Materials().Add();
    entry.SetName("Cloth");
    scene::TGLHiddenLineShader shader;
    shader.SetEnabled(false);
    entry.SetShader(&shader);
    mesh::TGLFreeForm freeForm;
    freeForm.Material().SetMaterialLibrary(&library);
    freeForm.Material().SetLibMaterialName("Cloth");
    Form->FActiveItemMesh = &freeForm;
    Runs().FormKeyPress(U'A');
    EXPECT_EQ(entry.Material().PolygonMode(), render::TPolygonMode::pmLines);
    Runs().FormKeyPress(U'h');
    EXPECT_TRUE(shader.Enabled());
    Runs().FormKeyPress(U'O');
    EXPECT_EQ(entry.Material().BlendingMode(), render::TBlendingMode::bmTransparency);
    for (char32_t key : {U'a', U'H', U'o'})
        Runs().FormKeyPress(key);
    EXPECT_EQ(entry.Material().PolygonMode(), render::TPolygonMode::pmFill);
    EXPECT_FALSE(shader.Enabled());
    EXPECT_EQ(entry.Material().BlendingMode(), render::TBlendingMode::bmOpaque);
    entry.SetShader(nullptr);
    Form->FActiveItemMesh = nullptr;
}

TEST_F(TRunCommandsTest, TheRestoreTimerFiresOnceWithThePanelsBusy)
{
    int calls = 0, depth = -1;
    Form->FOnRestore = [&](TMainForm& form) {
        ++calls;
        depth = form.BusyDepth();
        throw std::runtime_error("replay failed"); // the busy phase still ends
    };
    Form->RestoreTimer().start();
    // Once fired, the timer is no longer armed: there is no second time.
    EXPECT_TRUE(SpinUntil([&] { return calls > 0; }));
    EXPECT_FALSE(Form->RestoreTimer().isActive());
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(depth, 1);
    EXPECT_EQ(Form->BusyDepth(), 0);
}

TEST_F(TRunCommandsTest, ZRestoresTheMeshOfTheRunStartAfterAYes)
{
    EXPECT_TRUE(Runs().FormKeyPress(U'z')); // no actor: no question
    EXPECT_TRUE(Services.ScriptedGui.Questions.empty());
    Import();
    StaticButton().UserActivate(); // the start saves the undo mesh
    const std::vector<TVector3f> saved = Meshes.Garment->FVertexPositions;
    Events(8);
    StaticButton().UserActivate();
    Events(1);
    Meshes.Garment->PullParticlePositions();
    const std::vector<TVector3f> moved = Meshes.Garment->FVertexPositions;
    ASSERT_NE(0, std::memcmp(moved.data(), saved.data(), saved.size() * sizeof(TVector3f)));

    Runs().FormKeyPress(U'Z'); // No
    EXPECT_EQ(Services.ScriptedGui.Questions, std::vector<std::string>{"Do you want to restore the saved mesh?"});
    EXPECT_EQ(Services.ScriptedGui.QuestionTitles, std::vector<std::string>{"Tressloom"});
    EXPECT_EQ(0, std::memcmp(Meshes.Garment->FVertexPositions.data(), moved.data(), moved.size() * sizeof(TVector3f)));
    Services.ScriptedGui.Answers.push_back(true);
    Runs().FormKeyPress(U'Z');
    EXPECT_EQ(0, std::memcmp(Meshes.Garment->FVertexPositions.data(), saved.data(), saved.size() * sizeof(TVector3f)));
}

// The viewer's "i" during a fast-animation pause unchecks "Inertia" and with it "Fast animation": the
// pause still ends, and the run goes on to its end.
TEST_F(TRunCommandsTest, InertiaUncheckedDuringAFastAnimationPauseLetsTheRunEnd)
{
    Import();
    ResetDynamicRun(4, 1);
    ASSERT_TRUE(Form->Control(c::cFastAnimation).Checked()) << "the reset checks it";
    Form->Control(c::cFastAnimationRefinement).SetValue(1);
    DynamicButton().UserActivate();
    ASSERT_EQ(DynamicButton().Caption(), caption::cStopDynamic);
    Events(1);
    ASSERT_FALSE(Run().Running()) << "the pause began";
    EXPECT_TRUE(Runs().FormKeyPress(U'i'));
    EXPECT_FALSE(Form->Control(c::cInertia).Checked());
    EXPECT_FALSE(Form->Control(c::cFastAnimation).Checked());
    int events = 0;
    while (Form->Cadencer().Enabled() && events < 100) {
        Runs().Progress();
        ++events;
    }
    EXPECT_FALSE(Form->Cadencer().Enabled());
    EXPECT_EQ(Run().FrameCounter(), 3);
    EXPECT_EQ(DynamicButton().Caption(), caption::cSendAnimation);
    EXPECT_TRUE(Run().Running());
}

// "#" from the viewer during a dynamic run leaves the Stop button as it is, and the run goes on;
// once the run is stopped it turns the button into "Send animation to Host", whose click hands over
// the frames made and says so.
TEST_F(TRunCommandsTest, HashLeavesARunningRunsButtonAloneAndAStoppedRunHandsOverItsFrames)
{
    Import();
    int handOvers = 0;
    Runs().FCloseWindow = [] {};
    Runs().FHandOver = [&](bool, bool) { ++handOvers; };
    ResetDynamicRun(40, 2);
    Form->Control(c::cFastAnimation).SetChecked(false);
    DynamicButton().UserActivate();
    Events(3);
    for (int press = 0; press < 3; ++press) {
        EXPECT_TRUE(Runs().FormKeyPress(U'#'));
        EXPECT_EQ(DynamicButton().Caption(), caption::cStopDynamic) << "press " << press;
        Events(1);
        EXPECT_TRUE(Form->Cadencer().Enabled());
    }
    EXPECT_EQ(Run().FrameCounter(), 6) << "the run went on";
    EXPECT_EQ(handOvers, 0);

    DynamicButton().UserActivate(); // Stop
    Events(1);
    ASSERT_FALSE(Form->Cadencer().Enabled());
    EXPECT_TRUE(Runs().FormKeyPress(U'#'));
    ASSERT_EQ(DynamicButton().Caption(), caption::cSendAnimation);
    Services.ScriptedGui.Messages.clear();
    DynamicButton().UserActivate();
    EXPECT_EQ(handOvers, 1);
    ASSERT_EQ(Services.ScriptedGui.Messages.size(), 1u);
    EXPECT_NE(Services.ScriptedGui.Messages[0].find("frames 0 to 3 of 0 to 40"), std::string::npos)
        << Services.ScriptedGui.Messages[0];
}

TEST_F(TRunCommandsTest, AHandOverAtTheEndClosesTheWindowOnlyAfterTheEventReturned)
{
    Import();
    int closes = 0, handOvers = 0;
    Runs().FCloseWindow = [&] { ++closes; };
    Runs().FHandOver = [&](bool, bool) { ++handOvers; };
    Form->Control(c::cStopAtEnd).SetChecked(false);
    ResetDynamicRun(3, 2);
    Form->Control(c::cFastAnimation).SetChecked(false);
    DynamicButton().UserActivate();
    EXPECT_EQ(DynamicButton().Caption(), caption::cStopDynamic);
    EXPECT_FALSE(Form->FormCloseQuery()); // a run was started: the close asks, and No keeps it open
    int events = 0;
    while (Form->Cadencer().Enabled() && events < 100) {
        Runs().Progress();
        ++events;
    }
    EXPECT_EQ(events, 5); // frame counter 0 .. 3 x 2 - 1
    EXPECT_EQ(handOvers, 1);
    EXPECT_EQ(closes, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(Form->FHandedOver);
    const auto questions = Services.ScriptedGui.Questions.size();
    EXPECT_TRUE(Form->FormCloseQuery());
    EXPECT_EQ(Services.ScriptedGui.Questions.size(), questions);
}

} // namespace
} // namespace tl::app::testing
