// The column as states: header clicks, layout modes, pages, the busy state, the collision-item
// choice, and the two display routines (stress colours, nearest vertex), on the headless core.
#include "tests/app/WindowTestSupport.h"

#include "mesh/BaseMesh.h"
#include "mesh/MeshObject.h"
#include "scene/objects/Objects.h"
#include "scene/view/Cadencer.h"
#include "tests/support/CaseNames.h"

namespace tl::app::testing {
namespace {

using testsupport::PrintTo;

// Every expected open height is built from this value: a panel with 4 extra opens at 104, and one
// with 2 extra at 102.
constexpr std::int32_t cContent = 100; // what auto-size gives every panel in these tests

class TPanelTest : public TFormFixture
{
protected:
    void SetUp() override
    {
        Start();
        // The lambda ignores the panel id, so all panels measure alike and any difference in open
        // height comes from the panel's own extra.
        Form->Panels().SetContentHeight([](TPanelId) { return cContent; });
    }
    TPanelModel& Panels() { return Form->Panels(); }
};

struct THeaderCase
{
    const char* Name;
    TPanelId Id;
    // Height after the first click: the stubbed content height plus whatever that panel adds.
    std::int32_t OpenHeight;
    // True expects the click to stop the playback timer and set the timeline to 0; false expects
    // both to be left alone.
    bool ResetsPlayback;
};

// TPanelTest already brings the googletest base class, so only the parameter interface is added;
// deriving from TestWithParam as well would bring that base in twice.
class THeaderClickTest : public TPanelTest, public ::testing::WithParamInterface<THeaderCase>
{
};

TEST_P(THeaderClickTest, OpensByAutoSizePlusExtraAndCollapsesTo27)
{
    const THeaderCase& c = GetParam();
    // A nonzero position and a running timer make a reset distinguishable from a click that
    // touches neither.
    Form->FTimelinePosition = 12;
    Form->PlaybackTimer().start();
    // The header toggles, so a panel that started open would be collapsed by the first click and
    // the height checks below would test the wrong direction.
    ASSERT_TRUE(Panels().Collapsed(c.Id));
    Form->HeaderClick(c.Id);
    EXPECT_EQ(Panels().Height(c.Id), c.OpenHeight);
    EXPECT_FALSE(Panels().Collapsed(c.Id));
    EXPECT_EQ(Form->PlaybackTimer().isActive(), !c.ResetsPlayback);
    EXPECT_EQ(Form->FTimelinePosition, c.ResetsPlayback ? 0 : 12);
    Form->HeaderClick(c.Id);
    EXPECT_EQ(Panels().Height(c.Id), cCollapsedHeight);
}

// Wind is the one row that leaves playback running. Scene import and the viewer have no row: they
// start with heights of their own, checked in the next test.
INSTANTIATE_TEST_SUITE_P(
    Headers, THeaderClickTest,
    ::testing::Values(THeaderCase{"Simulate", TPanelId::piSimulate, cContent, true},
                      THeaderCase{"Wind", TPanelId::piWindAndForceField, cContent + 4, false},
                      THeaderCase{"Collision", TPanelId::piCollisionParameters, cContent + 4, true},
                      THeaderCase{"Dynamic", TPanelId::piDynamicParameters, cContent + 4, true},
                      THeaderCase{"Hair", TPanelId::piHairAttachment, cContent + 2, true},
                      THeaderCase{"Selection", TPanelId::piVerticesSelection, cContent, true},
                      THeaderCase{"Forces", TPanelId::piForcesAndSprings, cContent, true},
                      THeaderCase{"Utilities", TPanelId::piUtilities, cContent + 4, true},
                      THeaderCase{"About", TPanelId::piAbout, cContent + 4, true}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TPanelTest, StartStateAndCaptions)
{
    EXPECT_EQ(Panels().Height(TPanelId::piSceneImport), 333);
    EXPECT_EQ(Panels().Height(TPanelId::piSceneViewer), 183);
    for (int i = 0; i < cPanelCount; ++i) {
        // Relies on the enum order: ids below cStackPanelCount are the panels of the column,
        // visible at the start, and those from there on are hidden.
        EXPECT_EQ(Panels().Visible(TPanelId(i)), i < cStackPanelCount) << PanelRows()[std::size_t(i)].Caption;
        // The row table is indexed by the id's numeric value throughout, so row i must hold id i;
        // a reordered enum or table would pair panels with the wrong captions.
        EXPECT_EQ(PanelRows()[std::size_t(i)].Id, TPanelId(i));
    }
    EXPECT_EQ(PanelRows()[std::size_t(TPanelId::piSelectCollisionItem)].Caption, "Select a collision-item");
    EXPECT_EQ(Form->WindowRect().Left, 1920 - 195);
    EXPECT_EQ(Form->WindowRect().Top, 4);
    // With the top at 4, a height of 1032 ends at 1036 and leaves the same gap of 4 below, out of
    // 1040.
    EXPECT_EQ(Form->WindowRect().Height, 1040 - 8);
}

struct TSpringCase
{
    const char* Name;
    std::int32_t Springs;
    // Expected enabled states of the two boxes after the panel opens, not their check marks.
    bool DoubleSticks, SticksCpu;
    const char* Status;
};

class TSimulatePanelTest : public TPanelTest, public ::testing::WithParamInterface<TSpringCase>
{
};

TEST_P(TSimulatePanelTest, OpeningGatesTheStickBoxesBySpringCount)
{
    const TSpringCase& c = GetParam();
    // Only this one array is resized, which is enough to set the count without building real
    // springs; the assertion below confirms that Count() follows it.
    Form->World().FSprings.FParticleA.resize(std::size_t(c.Springs));
    ASSERT_EQ(Form->World().FSprings.Count(), c.Springs);
    // Checked before the panel opens, so the 2,000,000 case can show that disabling the box leaves
    // its mark in place.
    Form->Control("Double sticks").SetChecked(true);
    Form->HeaderClick(TPanelId::piSimulate);
    EXPECT_EQ(Form->StatusText(), c.Status);
    EXPECT_EQ(Form->Control("Double sticks").Enabled(), c.DoubleSticks);
    EXPECT_EQ(Form->Control("Sticks CPU").Enabled(), c.SticksCpu);
    EXPECT_TRUE(Form->Control("Double sticks").Checked()); // check marks do not change
    // Scene import starts open, so this shows that opening Simulate collapses it.
    EXPECT_TRUE(Panels().Collapsed(TPanelId::piSceneImport));
}

// Both limits are exclusive: exactly 1,000,000 springs already disables Sticks CPU, and exactly
// 2,000,000 disables Double sticks too, while one spring fewer keeps the box enabled.
INSTANTIATE_TEST_SUITE_P(
    Thresholds, TSimulatePanelTest,
    ::testing::Values(TSpringCase{"Below1M", 999'999, true, true, "Spring count : 999,999"},
                      TSpringCase{"At1M", 1'000'000, true, false, "Spring count : 1,000,000"},
                      TSpringCase{"Below2M", 1'999'999, true, false, "Spring count : 1,999,999"},
                      TSpringCase{"At2M", 2'000'000, false, false, "Spring count : 2,000,000"},
                      TSpringCase{"None", 0, true, true, "Spring count : 0"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TPanelTest, ShowAllPanelsRestoresTheStackOrderAndKeepsPages)
{
    Form->ShowMouseAndShortcuts();
    // The two moves disturb the stack, so the order found after ShowAllPanels must have been
    // restored and is not just the starting order.
    Panels().MoveToEnd(TPanelId::piSimulate);
    Panels().MoveToEnd(TPanelId::piSceneImport);
    Form->ShowAllPanels();
    const auto order = Panels().StackOrder();
    for (int i = 0; i < cStackPanelCount; ++i) {
        EXPECT_EQ(order[std::size_t(i)], TPanelId(i));
        EXPECT_TRUE(Panels().Visible(TPanelId(i)));
    }
    EXPECT_TRUE(Panels().Visible(TPanelId::piMouseAndShortcuts)); // only its own exit hides a page
    Form->CloseMouseAndShortcuts();
    EXPECT_FALSE(Panels().Visible(TPanelId::piMouseAndShortcuts));
    EXPECT_TRUE(Panels().Collapsed(TPanelId::piUtilities));
}

TEST_F(TPanelTest, ReducedLayoutClickOnlyResetsPlaybackRightClickRestores)
{
    // The second argument is the Alt key: false on this header switches to the reduced layout,
    // while true leaves the layout as it is.
    Form->HeaderRightClick(TPanelId::piSceneImport, false);
    EXPECT_EQ(Panels().Layout(), TLayoutMode::lmReduced);
    EXPECT_FALSE(Panels().StatusBarVisible());
    EXPECT_EQ(Form->WindowRect().Height, 60);
    EXPECT_EQ(Form->WindowRect().Width, 191);
    EXPECT_TRUE(Panels().Collapsed(TPanelId::piSceneImport));
    for (int i = 1; i < cStackPanelCount; ++i)
        EXPECT_FALSE(Panels().Visible(TPanelId(i)));

    // Nonzero, so the click's reset shows. In this layout the click must not toggle the panel,
    // which is still collapsed afterwards.
    Form->FTimelinePosition = 9;
    Form->HeaderClick(TPanelId::piSceneImport);
    EXPECT_TRUE(Panels().Collapsed(TPanelId::piSceneImport));
    EXPECT_EQ(Form->FTimelinePosition, 0);

    Form->HeaderRightClick(TPanelId::piSceneImport, false);
    EXPECT_EQ(Panels().Layout(), TLayoutMode::lmNormal);
    // Leaving the reduced layout opens Scene import, unlike leaving the mini viewer, which keeps
    // it collapsed.
    EXPECT_FALSE(Panels().Collapsed(TPanelId::piSceneImport));
    EXPECT_EQ(Form->WindowRect().Height, 1040 - 8);
    for (int i = 0; i < cStackPanelCount; ++i)
        EXPECT_TRUE(Panels().Visible(TPanelId(i)));
}

TEST_F(TPanelTest, ReducingFromFullScreenBringsTheViewerBackFirst)
{
    // For the viewer a header click means full screen with a maximized window, not an ordinary
    // opening by content height.
    Form->HeaderClick(TPanelId::piSceneViewer);
    EXPECT_TRUE(Panels().ViewerFullScreen());
    EXPECT_TRUE(Form->Maximized());
    Form->HeaderRightClick(TPanelId::piSceneImport, false);
    EXPECT_FALSE(Panels().ViewerFullScreen());
    // The viewer is back at its starting height even though the layout goes straight on to
    // reduced.
    EXPECT_EQ(Panels().Height(TPanelId::piSceneViewer), 183);
    EXPECT_EQ(Panels().Layout(), TLayoutMode::lmReduced);
}

TEST_F(TPanelTest, MiniViewerShowsOnlyTheViewerAndRestoresWithoutOpeningSceneImport)
{
    // Scene import starts open, so without this click the last check could not tell whether the
    // restore had left its state alone.
    Form->HeaderClick(TPanelId::piSceneImport); // collapse it first
    Form->HeaderRightClick(TPanelId::piSceneViewer, true);
    EXPECT_EQ(Panels().Layout(), TLayoutMode::lmMiniViewer);
    EXPECT_EQ(Form->WindowRect().Height, 215);
    for (int i = 0; i < cStackPanelCount; ++i)
        EXPECT_EQ(Panels().Visible(TPanelId(i)), TPanelId(i) == TPanelId::piSceneViewer);
    Form->HeaderRightClick(TPanelId::piSceneViewer, false);
    EXPECT_EQ(Panels().Layout(), TLayoutMode::lmNormal);
    EXPECT_TRUE(Panels().Collapsed(TPanelId::piSceneImport));
}

TEST_F(TPanelTest, AltRightClickOnSceneImportOnlyUnchecksSpringReduction)
{
    Form->Control("Spring reduction").SetChecked(true);
    Form->HeaderRightClick(TPanelId::piSceneImport, true);
    EXPECT_FALSE(Form->Control("Spring reduction").Checked());
    EXPECT_EQ(Panels().Layout(), TLayoutMode::lmNormal);
}

TEST_F(TPanelTest, OpeningForcesAndSpringsStopsARunAndOpensAnEmptySelection)
{
    TControl& dynamic = Form->Control("Dynamic run");
    // The caption alone stands for a running simulation here; no run is started, and the handler
    // below counts how often a stop is requested.
    dynamic.SetCaption(cStopDynamicCaption);
    int stops = 0;
    dynamic.SetOnChange([&](TControl& c) {
        ++stops;
        // The handler changes the caption as a stop would, so the control no longer reads as
        // running once it has been called.
        c.SetCaption("Start dynamic simulation");
    });
    Form->HeaderClick(TPanelId::piForcesAndSprings);
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(Panels().ViewerFullScreen());
    EXPECT_FALSE(Panels().Collapsed(TPanelId::piVerticesSelection));
    EXPECT_TRUE(Panels().Collapsed(TPanelId::piSimulate));
    EXPECT_TRUE(Form->SelectionPoints().Visible());
    // No item is active, so the selection points are shown but hold nothing.
    EXPECT_EQ(Form->SelectionPoints().Positions().Count(), 0);
}

TEST_F(TPanelTest, VerticesSelectionWithoutActiveItemShowsEmptyPointsWithoutRepaint)
{
    // Enabled first, so finding it disabled after the click proves that opening the panel turned
    // it off.
    Form->Cadencer().SetEnabled(true);
    // The cast is unchecked, so the fixture must supply a TNullViewer; that type exposes the
    // repaint counter.
    auto& viewer = static_cast<TNullViewer&>(Form->Viewer());
    // Taken just before the click so that repaints made during setup do not count.
    const int repaints = viewer.FRepaints;
    Form->HeaderClick(TPanelId::piVerticesSelection);
    EXPECT_TRUE(Form->SelectionPoints().Visible());
    EXPECT_EQ(Form->SelectionPoints().Positions().Count(), 0);
    EXPECT_FALSE(Form->Cadencer().Enabled());
    EXPECT_EQ(viewer.FRepaints, repaints);
}

TEST_F(TPanelTest, VerticesSelectionFillsOneUnselectedPointPerVertex)
{
    mesh::TGLFreeForm freeForm;
    auto& object = freeForm.MeshObjects().Add(std::make_unique<mesh::TMeshObject>());
    object.Vertices().Add(TVector3f{1, 2, 3});
    object.Vertices().Add(TVector3f{4, 5, 6});
    // The form keeps a plain pointer to this local mesh, so it is cleared at the end of the body,
    // while the mesh still exists.
    Form->FActiveItemMesh = &freeForm;
    Form->HeaderClick(TPanelId::piVerticesSelection);
    ASSERT_EQ(Form->SelectionPoints().Positions().Count(), 2);
    // Index 1 is the last of the two vertices, so its colour shows that the fill reached the end.
    EXPECT_EQ(Form->SelectionPoints().Colors()[1].Z, 1.0f);
    Form->HeaderClick(TPanelId::piVerticesSelection); // closing forgets the selection
    EXPECT_EQ(Form->SelectionPoints().Positions().Count(), 0);
    EXPECT_FALSE(Form->SelectionPoints().Visible());
    Form->FActiveItemMesh = nullptr;
}

TEST_F(TPanelTest, BusyPhasesNestAndEndOnEveryPath)
{
    const auto busy = [&] {
        // Ends only when the lambda is left, here by the exception: unwinding runs its destructor,
        // which brings the depth back to 0.
        TMainForm::TBusyGuard outer(*Form);
        {
            TMainForm::TBusyGuard inner(*Form);
        }
        // The inner end does not enable; the eleven panels and the two working pages are off.
        for (int i = 0; i < cPanelCount; ++i)
            EXPECT_EQ(Panels().Enabled(TPanelId(i)), TPanelId(i) != TPanelId::piSelectCollisionItem &&
                                                         TPanelId(i) != TPanelId::piVerticesInteractions &&
                                                         IsPage(TPanelId(i)))
                << PanelRows()[std::size_t(i)].Caption;
        throw std::runtime_error("command failed");
    };
    EXPECT_THROW(busy(), std::runtime_error);
    EXPECT_EQ(Form->BusyDepth(), 0);
    for (int i = 0; i < cPanelCount; ++i)
        EXPECT_TRUE(Panels().Enabled(TPanelId(i)));
}

struct TChoiceCase
{
    const char* Name;
    // The user's action, run from inside the chooser's wait. It gets both objects because Escape
    // is set on the scripted GUI and the others act on the form.
    std::function<void(TMainForm&, TScriptedGui&)> Act;
    // Index into the offered names, so 1 is "Chair"; nullopt means the choice was cancelled.
    std::optional<std::int32_t> Expected;
};

class TCollisionItemChoiceTest : public TPanelTest, public ::testing::WithParamInterface<TChoiceCase>
{
};

TEST_P(TCollisionItemChoiceTest, OnlyValidateChoosesCloseAndEscapeCancel)
{
    int pumps = 0;
    // ChooseCollisionItem pumps while it waits, so these checks run inside that call, before it
    // has returned a choice.
    Services.OnPump = [&] {
        if (++pumps == 1) { // the chooser alone, usable inside the command's busy phase
            EXPECT_TRUE(Panels().Visible(TPanelId::piSelectCollisionItem));
            EXPECT_TRUE(Panels().Enabled(TPanelId::piSelectCollisionItem));
            EXPECT_FALSE(Panels().Visible(TPanelId::piSimulate));
            EXPECT_FALSE(Panels().Visible(TPanelId::piForcesAndSprings));
            // Inside the command the window takes the chooser's input and nothing else.
            EXPECT_TRUE(Form->RefusesInput());
            EXPECT_TRUE(Form->TakesInputOnlyForChooser());
        }
        // Acting on the third pump means the chooser has to go on waiting through two pumps that
        // bring no answer.
        if (pumps == 3)
            GetParam().Act(*Form, Services.ScriptedGui);
    };
    // Stands in for the command that asks for the item. Being busy disables the chooser's panel,
    // so the call below has to enable it for its own duration and disable it again before
    // returning.
    Form->BeginBusy();
    const auto choice = Form->ChooseCollisionItem({"Body", "Chair"});
    EXPECT_FALSE(Panels().Enabled(TPanelId::piSelectCollisionItem));
    Form->EndBusy();
    EXPECT_EQ(choice, GetParam().Expected);
    EXPECT_FALSE(Panels().Visible(TPanelId::piSelectCollisionItem));
    EXPECT_TRUE(Panels().Visible(TPanelId::piSimulate));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TCollisionItemChoiceTest,
    ::testing::Values(
        TChoiceCase{"Validate", [](TMainForm& f, TScriptedGui&) { f.ValidateItemChoice(1); }, 1},
        TChoiceCase{"WindowCloses", [](TMainForm& f, TScriptedGui&) { f.FormClose(); }, std::nullopt},
        TChoiceCase{"Escape", [](TMainForm&, TScriptedGui& g) { g.EscapeDown = true; }, std::nullopt}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- Display routines -------------------------------------------------------------------------

struct TNearestCase
{
    const char* Name;
    std::vector<TVector3f> Vertices;
    TVector3f Point;
    // Vertex index, or -1 when no vertex is found.
    std::int32_t Expected;
};

class TNearestVertexTest : public ::testing::TestWithParam<TNearestCase>
{
};

TEST_P(TNearestVertexTest, FindsTheFirstClosestVertex)
{
    mesh::TGLFreeForm freeForm;
    auto& object = freeForm.MeshObjects().Add(std::make_unique<mesh::TMeshObject>());
    for (const TVector3f& v : GetParam().Vertices)
        object.Vertices().Add(v);
    EXPECT_EQ(TMainForm::NearestVertex(freeForm, GetParam().Point), GetParam().Expected);
}

// The search has a finite reach, as a lone vertex 999,999 away gives -1. In Closest the distances
// are 4, 2 and 3, giving index 1; in the tie both candidates are 1 away and the lower index wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, TNearestVertexTest,
    ::testing::Values(TNearestCase{"Empty", {}, {0, 0, 0}, -1},
                      TNearestCase{"One", {{5, 5, 5}}, {0, 0, 0}, 0},
                      TNearestCase{"OneTooFar", {{999999, 0, 0}}, {0, 0, 0}, -1},
                      TNearestCase{"TieKeepsFirst", {{1, 0, 0}, {-1, 0, 0}, {0, 3, 0}}, {0, 0, 0}, 0},
                      TNearestCase{"Closest", {{4, 0, 0}, {0, 0, 2}, {0, 3, 0}}, {0, 0, 0}, 1}),
    [](const auto& info) { return std::string(info.param.Name); });

// Differs from the Empty case, where an object exists but has no vertices; here there is no object
// to look into.
TEST(TNearestVertexTest, MeshWithoutObjectsHasNoNearestVertex)
{
    mesh::TGLFreeForm freeForm;
    EXPECT_EQ(TMainForm::NearestVertex(freeForm, {0, 0, 0}), -1);
}

TEST_F(TPanelTest, StressColoursFollowTheActorsParticlesAndStopAtTheirEnd)
{
    simulation::TParticleArrays& particles = Form->World().FParticles;
    for (int i = 0; i < 4; ++i)
        particles.Append(TVector3f{float(i), 0, 0}, 1, 0);
    // One value per particle. The 5.0 belongs to particle 0, before the actor's base, and would
    // colour the first point if the base were ignored.
    particles.FStress = {5.0f, 1.0f, 1.3f, 1.05f};
    mesh::TGLFreeForm freeForm;
    auto& object = freeForm.MeshObjects().Add(std::make_unique<mesh::TMeshObject>());
    for (int i = 0; i < 5; ++i) // one vertex more than the actor has particles
        object.Vertices().Add(TVector3f{float(i), 1, 0});
    simulation::TDynamicActor actor;
    // Vertex v reads particle 1 + v: vertices 0 to 2 take stresses 1.0, 1.3 and 1.05, while
    // vertices 3 and 4 would need particles 4 and 5, which do not exist.
    actor.FParticleBase = 1;
    Form->FActiveActorMesh = &freeForm;
    Form->FActorOfFreeForm = &actor;
    Form->ShowStressColors();
    scene::TGLPoints& points = Form->StressPoints();
    // Stops the test on a wrong count, since the colour checks below index into the points.
    ASSERT_EQ(points.Positions().Count(), 3); // particles 1..3 only
    const TVector4f green = Form->SpringStressColor(1.0f);
    const TVector4f red = Form->SpringStressColor(1.3f);
    EXPECT_EQ(points.Colors()[0].X, green.X);
    EXPECT_EQ(points.Colors()[1].X, red.X);
    EXPECT_EQ(red.X, 0.8f);
    EXPECT_EQ(green.Y, 0.8f);
    const TVector4f halfYellow = Form->SpringStressColor(1.05f);
    // At 1.05 the red component is the mean of 41/255 and 230/255, about 0.531, so colours are
    // blended between stops, not stepped; the tolerance absorbs float rounding.
    EXPECT_NEAR(halfYellow.X, (41.0f / 255 + 230.0f / 255) / 2, 1e-6f);
    // Both pointers refer to locals of this test, so they are cleared before those are destroyed.
    Form->FActiveActorMesh = nullptr;
    Form->FActorOfFreeForm = nullptr;
}

} // namespace
} // namespace tl::app::testing
