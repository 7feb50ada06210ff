// The viewer's mouse offscreen (null viewer): the wheel's zoom, orbit and pan, the double click, the
// deformation drag of a cloth particle ("Nailed" and "On the fly", a nail freed at the end), the
// nails refreshed at a deformation start and stepped through by the wheel; the stress colours.
#include "tests/app/WindowTestSupport.h"

#include <cmath>
#include <functional>

#include <QApplication>
#include <QGroupBox>
#include <QMouseEvent>
#include <QComboBox>
#include <QSlider>
#include <QTest>

#include "app/window/MainWindow.h"
#include "app/window/commands/RunCommands.h"
#include "app/window/panels/SelectionPanel.h"
#include "app/window/panels/WindPanel.h"
#include "scene/Camera.h"
#include "scene/objects/Objects.h"
#include "scene/objects/Primitives.h"
#include "scene/objects/Quadrics.h"
#include "scene/view/Cadencer.h"
#include "simulation/DynamicActor.h"
#include "tests/app/editing/selection/SelectionFixtures.h"

namespace tl::app::testing {
namespace {

using scene::TViewerMouseEvent;

// Qt's convention: button is the one that changed and buttons are those held, so a drag's move
// passes no button but a held one. A wheel value of 120 is one notch.
TViewerMouseEvent Event(int x, int y, Qt::MouseButton button, Qt::MouseButtons buttons,
                        Qt::KeyboardModifiers modifiers = {}, int wheel = 0)
{
    return {x, y, button, buttons, modifiers, wheel};
}

// Puts a real main window over the created form, with a grid of cloth that has its own particles
// and springs. Mouse events go straight to the handler, without a drawn frame.
class TViewportGesturesTest : public TFormFixture
{
protected:
    TViewportGesturesTest()
    {
        // Start fills Created, on which the window is built, so this order is fixed.
        Start();
        Window = std::make_unique<TMainWindow>(*Created);
        auto actor = std::make_unique<simulation::TDynamicActor>();
        editing::test::AddGrid(*actor, 4, 1.0f);
        actor->BuildVertexFaces();
        actor->ComputeNormals();
        Cloth = &Form->World().SetClothActor(std::move(actor));
        // Called once the actor is in the world, because the particles are made there. The helpers
        // below rely on the particle base this gives.
        Cloth->CreateParticlesAndSprings(Form->World());
        Form->FActiveSceneItem = Cloth;
        // Looking at the origin from 50 away along z, which makes the expected distances and the
        // camera's right and up axes easy to state.
        Form->Camera().Position().SetPoint(0, 0, 50);
    }
    // The window refers to the form, so it has to go before the form is destroyed.
    ~TViewportGesturesTest() override
    {
        Window.reset();
        Form->FormDestroy();
    }
    TViewportMouse& Mouse() { return Window->Selection().Mouse(); }
    // Takes a cloth vertex and returns a copy of its particle's position, so a value read before a
    // drag stays the old one.
    TVector3f Particle(std::int32_t v)
    {
        return Form->World().FParticles.FPos[std::size_t(Cloth->FParticleBase + v)];
    }
    bool Pinned(std::int32_t v)
    {
        return Form->World().FParticles.FIsPinned[std::size_t(Cloth->FParticleBase + v)] != 0;
    }
    // Copies the form's list into a vector so that contents and order can be compared in one
    // check.
    std::vector<std::int32_t> Nails()
    {
        std::vector<std::int32_t> nails;
        for (std::int32_t i = 0; i < Form->FDragNails.Count(); ++i)
            nails.push_back(Form->FDragNails[i]);
        return nails;
    }

    std::unique_ptr<TMainWindow> Window;
    simulation::TDynamicActor* Cloth = nullptr;
};

// Runs the camera's gestures in one sequence, each step starting from where the last one left the
// camera.
TEST_F(TViewportGesturesTest, WheelZoomsOrbitKeepsTheDistancePanMovesTheTargetDoubleClickResets)
{
    scene::TGLCamera& camera = Form->Camera();
    // One notch forward multiplies the distance by 1.1: 50 becomes 55.
    Mouse().ViewerMouseWheel(Event(10, 10, Qt::NoButton, {}, {}, 120));
    EXPECT_NEAR(camera.DistanceToTarget(), 55.0f, 1e-3f);
    // Alt makes the step finer, and a negative notch divides: 55 / 1.02 is about 53.92.
    Mouse().ViewerMouseWheel(Event(10, 10, Qt::NoButton, {}, Qt::AltModifier, -120));
    EXPECT_NEAR(camera.DistanceToTarget(), 55.0f / 1.02f, 1e-3f);

    const float distance = camera.DistanceToTarget();
    Mouse().ViewerMouseDown(Event(50, 50, Qt::RightButton, Qt::RightButton));
    // 30 pixels across and 10 up with the right button held. An orbit may move the camera but not
    // change its distance.
    Mouse().ViewerMouseMove(Event(80, 40, Qt::NoButton, Qt::RightButton));
    EXPECT_NEAR(camera.DistanceToTarget(), distance, 1e-2f);
    EXPECT_GT(std::fabs(camera.Position().X()), 1.0f) << "the camera turned round the target";

    const TVector4f before = camera.TargetObject()->AbsolutePosition();
    // The same held button with Ctrl pans, so now the target itself has to move.
    Mouse().ViewerMouseMove(Event(60, 40, Qt::NoButton, Qt::RightButton, Qt::ControlModifier));
    const TVector4f after = camera.TargetObject()->AbsolutePosition();
    // Adds up the change along the three axes, because the pan's direction depends on how the
    // orbit has turned the camera.
    EXPECT_GT(std::fabs(after.X - before.X) + std::fabs(after.Y - before.Y) + std::fabs(after.Z - before.Z),
              0.1f);
    Mouse().ViewerMouseUp(Event(60, 40, Qt::RightButton, {}));

    Mouse().ViewerDblClick();
    // The double click goes to a fixed position, not back to the 50 set by the fixture.
    EXPECT_EQ(camera.Position().X(), 200);
    EXPECT_EQ(camera.TargetObject()->AbsolutePosition().X, 0) << "no active mesh: the origin";
}

struct TDragCase
{
    const char* Name;
    bool Nailed, FreeNailAtEnd;
    // The first two are checked with the button still down and the last after its release.
    bool PinnedWhileDragged, NailKept, PinnedAfter;
};
// Adds the parameter to the plain fixture, so the drag cases share its window and cloth.
class TDeformationDragTest : public TViewportGesturesTest, public ::testing::WithParamInterface<TDragCase>
{
};

TEST_P(TDeformationDragTest, TheGrabbedParticleFollowsTheMouseInTheCameraPlane)
{
    const TDragCase& c = GetParam();
    Form->Control(c.Nailed ? "Nailed" : "On the fly").SetChecked(true);
    Form->Control("Free nail at end").SetChecked(c.FreeNailAtEnd);
    // With the selection points hidden, Shift and the mouse drag a particle; with them shown the
    // same gesture paints a selection.
    Form->SelectionPoints().SetVisible(false);
    // A shown marker keeps the grabbed vertex set below, which a hover pick would otherwise have
    // to find in a drawn frame.
    Form->DragMarker().SetVisible(true);
    Form->FShiftDown = true;
    Form->FGrabbedVertex = 5;
    const TVector3f start = Particle(5);
    // World units per pixel at the target's distance. Camera and viewer width stay the same during
    // the drag, so one factor serves the whole move.
    const float s = editing::ViewScale(Form->Camera().DistanceToTarget(), Form->Viewer().Width());
    Mouse().ViewerMouseDown(Event(20, 20, Qt::LeftButton, Qt::LeftButton));
    Mouse().ViewerMouseMove(Event(30, 20, Qt::NoButton, Qt::LeftButton));
    // Ten pixels to the right: the camera looks down -z, so its right is +x.
    EXPECT_NEAR(Particle(5).X - start.X, 10 * s, 1e-4f);
    // The mouse moved along x alone, so any change in height would mean a wrong plane.
    EXPECT_NEAR(Particle(5).Y, start.Y, 1e-4f);
    EXPECT_EQ(Pinned(5), c.PinnedWhileDragged);
    // The list and the pin are separate: a nail that will be freed pins its particle during the
    // drag but is not listed.
    EXPECT_EQ(Nails(), c.NailKept ? std::vector<std::int32_t>{5} : std::vector<std::int32_t>{});
    EXPECT_FALSE(Form->Control("Inertia").Checked()) << "a drag turns inertia off";
    Mouse().ViewerMouseUp(Event(30, 20, Qt::LeftButton, {}));
    // The release removes the pin only in the case that frees the nail; on the fly there was none
    // to remove.
    EXPECT_EQ(Pinned(5), c.PinnedAfter);
}

// Freeing the nail is the one mode where the pin differs before and after the release: 1 while
// dragged, 0 at the end.
INSTANTIATE_TEST_SUITE_P(Modes, TDeformationDragTest,
                         ::testing::Values(TDragCase{"NailedKeepsItsNail", true, false, true, true, true},
                                           TDragCase{"NailedFreedAtTheEnd", true, true, true, false, false},
                                           TDragCase{"OnTheFly", false, false, false, false, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TViewportGesturesTest, NailsOfUnpinnedParticlesGoAndTheWheelStepsOneNailEveryThreeNotches)
{
    auto& pinned = Form->World().FParticles.FIsPinned;
    for (std::int32_t v : {1, 2, 3})
        pinned[std::size_t(Cloth->FParticleBase + v)] = 1;
    // Vertex 5 is listed but not pinned, so the refresh has to drop it and keep the others in
    // order.
    Form->FDragNails.AddIntegers(std::vector<std::int32_t>{1, 5, 2, 3});
    Mouse().RefreshDragNails();
    EXPECT_EQ(Nails(), (std::vector<std::int32_t>{1, 2, 3}));
    // The shown points are rebuilt with the list, one for each nail that is left.
    EXPECT_EQ(Mouse().NailPoints().Positions().Count(), 3);

    // A zooming notch counts too, but steps nothing.
    Mouse().ViewerMouseWheel(Event(10, 10, Qt::NoButton, {}, {}, -120));
    EXPECT_EQ(Form->FWheelTicks, 1);
    EXPECT_EQ(Form->FGrabbedVertex, -1);
    // The zooming notch has left the count at 1. Without this reset the steps would fall one notch
    // early and the sampling below would miss them.
    Form->FWheelTicks = 0;

    // Marker and Shift together turn the wheel from zooming to stepping through the nails.
    Form->DragMarker().SetVisible(true);
    Form->FShiftDown = true;
    std::vector<std::int32_t> grabbed;
    for (int notch = 0; notch < 9; ++notch) {
        Mouse().ViewerMouseWheel(Event(10, 10, Qt::NoButton, {}, {}, -120));
        // Samples after the third, sixth and ninth notch, where a step is due.
        if (notch % 3 == 2)
            grabbed.push_back(Form->FGrabbedVertex);
    }
    // The first step lands on the second nail, then the third, and the last wraps round to the
    // first.
    EXPECT_EQ(grabbed, (std::vector<std::int32_t>{2, 3, 1})) << "nine notches go round once";
    // The marker follows the nail grabbed last, vertex 1, and turns red.
    const TVector3f marker = Form->DragMarker().Positions()[0];
    EXPECT_EQ(marker.X, Particle(1).X);
    EXPECT_TRUE(editing::SameColor(Form->DragMarker().Colors()[0], TVector4f{1, 0, 0, 1}));
}

TEST_F(TViewportGesturesTest, ShiftMakesTheClothActiveAndShowsItsPinnedNailsWhichItsReleaseKeeps)
{
    // Cleared so that the cloth can become active only through the key press.
    Form->FActiveSceneItem = nullptr;
    // Vertex 1 is pinned and 5 is not, so of the two listed nails one survives the refresh.
    Form->World().FParticles.FIsPinned[std::size_t(Cloth->FParticleBase + 1)] = 1;
    Form->FDragNails.AddIntegers(std::vector<std::int32_t>{1, 5});
    // Hidden points make Shift start a deformation, which shows the nails, instead of a selection.
    Form->SelectionPoints().SetVisible(false);
    TRunCommands& runs = *Form->RunCommands();
    runs.FormKeyDown(Qt::Key_Shift, Qt::ShiftModifier, true, false);
    ASSERT_TRUE(Form->FShiftDown);
    EXPECT_EQ(Form->FActiveSceneItem, Cloth);
    EXPECT_EQ(Form->FActiveItemMesh, nullptr) << "an actor without a display has no active mesh";
    EXPECT_EQ(Nails(), std::vector<std::int32_t>{1});
    EXPECT_TRUE(Mouse().NailPoints().Visible());
    EXPECT_EQ(Mouse().NailPoints().Positions().Count(), 1);
    EXPECT_TRUE(Form->DragMarker().Visible());

    runs.FormKeyUp(Qt::Key_Shift, {}, false);
    EXPECT_FALSE(Mouse().NailPoints().Visible());
    // The release empties the drawn points while the list of nails keeps its entry, so the next
    // press can show it again.
    EXPECT_EQ(Mouse().NailPoints().Positions().Count(), 0);
    EXPECT_EQ(Nails(), std::vector<std::int32_t>{1}) << "a nail stays while its particle is pinned";
}

// The wind's turn and pitch and the force field's X and Y are track bars bound both ways.
TEST_F(TViewportGesturesTest, TheWindPanelsTrackBarsAndTheirControlsFollowEachOther)
{
    QWidget& panel = Window->Panel(TPanelId::piWindAndForceField);
    for (const char* id : {"Wind turn", "Wind pitch", "Force field X", "Force field Y"}) {
        // Names the control in a failure message, as the same checks run for four of them.
        SCOPED_TRACE(id);
        QWidget* box = panel.findChild<QWidget*>(id);
        // Stops before the pointer is used; a missing widget would otherwise crash the run.
        ASSERT_NE(box, nullptr);
        auto* slider = box->findChild<QSlider*>();
        ASSERT_NE(slider, nullptr);
        TControl& control = Form->Control(id);
        EXPECT_EQ(slider->minimum(), int(control.Min()));
        EXPECT_EQ(slider->maximum(), int(control.Max()));
        // First from the bar to the control, then back with another value, so the second check
        // cannot pass on what the first one left.
        slider->setValue(30);
        EXPECT_EQ(control.Value(), 30);
        control.SetValue(-20);
        EXPECT_EQ(slider->value(), -20);
        // Puts the control back to its neutral position before the next one is tried.
        control.SetValue(0);
    }
}

// Over the view, over the force field's group and over "Center Force Field" alike.
TEST_F(TViewportGesturesTest, PointsPaintedWithShiftAreSelectedAtAKeyReleaseOrNormalWithAlt)
{
    // Shows the selection points, which makes Shift and the mouse paint instead of deform.
    Form->ToggleVerticesSelectionPanel();
    ASSERT_TRUE(Form->SelectionPoints().Visible());
    TRunCommands& runs = *Form->RunCommands();
    editing::TSelectionPoints& points = Window->Selection().Binding().Editor().Points();
    // The hover pick needs a drawn frame: the shown drag marker keeps the vertex given here instead.
    const auto paint = [&](std::int32_t v, Qt::KeyboardModifiers modifiers) {
        Form->DragMarker().SetVisible(true);
        Form->FGrabbedVertex = v;
        Mouse().ViewerMouseMove(Event(10, 10, Qt::NoButton, {}, modifiers));
    };
    runs.FormKeyDown(Qt::Key_Shift, Qt::ShiftModifier, true, false);
    ASSERT_TRUE(Form->FShiftDown);
    paint(3, {});
    paint(1, {}); // without Ctrl the hover paints only the point under the mouse
    // Ctrl keeps vertex 1 painted and adds 6; vertex 3 was lost when 1 was painted without it.
    paint(6, Qt::ControlModifier);
    EXPECT_TRUE(editing::SameColor(points.Color(6), cHoverColor));
    // Painting gives the hover colour only; the release is what turns the painted points into
    // selected ones.
    runs.FormKeyUp(Qt::Key_Shift, {}, false);
    EXPECT_EQ(points.SelectedIndices(), (std::vector<std::int32_t>{1, 6}));
    // The form's own list has to follow the model, since it is a second record of the same
    // selection.
    EXPECT_EQ(Form->FSelectedVertices.Count(), 2);

    runs.FormKeyDown(Qt::Key_Shift, Qt::ShiftModifier, true, false);
    paint(6, Qt::AltModifier);
    Form->FAltDown = true; // Alt still held when Shift goes up
    runs.FormKeyUp(Qt::Key_Shift, Qt::AltModifier, false);
    // Vertex 1 stays selected although the Alt move did not hold Ctrl: Alt takes out the point
    // under the mouse and leaves earlier selections alone.
    EXPECT_EQ(points.SelectedIndices(), std::vector<std::int32_t>{1});
    EXPECT_TRUE(points.IsNormal(6));
    EXPECT_EQ(Form->FSelectedVertices.Count(), 1);
}

TEST_F(TViewportGesturesTest, ShiftTypedIntoAnEditableBoxStartsNoDeformation)
{
    // Lets Shift mean a deformation, so that its absence below is due to the focus and not to the
    // painting mode.
    Form->SelectionPoints().SetVisible(false);
    Window->show();
    const TRunControl& run = Form->RunCommands()->Run();
    // An editable box of the window, as the preset and history boxes are.
    auto* presets = new QComboBox(Window.get());
    presets->setEditable(true);
    presets->show();
    presets->setFocus();
    // Showing and focusing take effect through events, so these must run before the focus is
    // checked.
    QApplication::processEvents();
    // Without the focus in the box the key press would not test typing at all.
    ASSERT_EQ(QApplication::focusWidget(), presets);
    QTest::keyPress(presets, Qt::Key_Shift, Qt::ShiftModifier); // a capital letter of a preset name
    EXPECT_FALSE(run.Deforming());
    EXPECT_FALSE(Form->FShiftDown) << "the viewer's mouse would paint or drag";
    EXPECT_FALSE(Form->Cadencer().Enabled());
    QTest::keyRelease(presets, Qt::Key_Shift);

    // The same key from the viewer has to work, which shows that the first half did not pass
    // because Shift was dead.
    Window->ViewerWidget().setFocus();
    QApplication::processEvents();
    QTest::keyPress(&Window->ViewerWidget(), Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_TRUE(run.Deforming()) << "from the viewer Shift deforms";
    QTest::keyRelease(&Window->ViewerWidget(), Qt::Key_Shift);
    EXPECT_FALSE(run.Deforming());
}

// The force field's offset is turned into its new base at a mouse move: the bars go back to 0
// while the indicator stays where it was.
TEST_F(TViewportGesturesTest, AMouseMoveRebasesTheForceFieldWhereItsIndicatorStands)
{
    QWidget& panel = Window->Panel(TPanelId::piWindAndForceField);
    QGroupBox* group = nullptr;
    // The group is found by its title, so that text is part of what the test relies on.
    for (QGroupBox* box : panel.findChildren<QGroupBox*>())
        if (box->title() == "[ Force Field ]")
            group = box;
    ASSERT_NE(group, nullptr);
    EXPECT_NE(group->findChild<QWidget*>("Force field X"), nullptr);
    QWidget* center = panel.findChild<QWidget*>("Center Force Field");
    ASSERT_NE(center, nullptr);
    // Three places the mouse can be: the view through its handler, and the group and the button
    // through real Qt events. The loop demands the same result from each.
    const std::function<void()> moves[] = {
        [&] { Mouse().ViewerMouseMove(Event(10, 10, Qt::NoButton, {})); },
        [&] {
            QMouseEvent move(QEvent::MouseMove, QPointF(1, 1), group->mapToGlobal(QPointF(1, 1)),
                             Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            // sendEvent delivers at once and does not take ownership, so an event on the stack is
            // fine and its effect can be checked on return.
            QApplication::sendEvent(group, &move);
        },
        [&] {
            QMouseEvent move(QEvent::MouseMove, QPointF(1, 1), center->mapToGlobal(QPointF(1, 1)),
                             Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(center, &move);
        }};
    for (std::size_t i = 0; i < std::size(moves); ++i) {
        SCOPED_TRACE(i);
        // Offsets the indicator afresh in each round, because the round before has ended with both
        // bars at 0.
        Form->Control("Force field X").SetValue(40);
        Form->Control("Force field Y").SetValue(-20);
        // A copy taken before the move, as the indicator's position is read again afterwards.
        const TVector3f moved = Form->WindPanel().ForceFieldIndicator().Position().AsAffineVector();
        // Proves that the bars really moved the indicator off its base; otherwise the checks below
        // would hold without any rebase.
        ASSERT_NE(moved.X, Form->FForceFieldBase.X);
        moves[i]();
        EXPECT_EQ(Form->Control("Force field X").Value(), 0);
        EXPECT_EQ(Form->Control("Force field Y").Value(), 0);
        const TVector3f indicator = Form->WindPanel().ForceFieldIndicator().Position().AsAffineVector();
        // Base and indicator must both equal the old indicator position. Zeroed bars alone would
        // also fit an indicator that had jumped back.
        for (const TVector3f& p : {Form->FForceFieldBase, indicator}) {
            EXPECT_EQ(p.X, moved.X);
            EXPECT_EQ(p.Y, moved.Y);
            EXPECT_EQ(p.Z, moved.Z);
        }
    }
}

} // namespace
} // namespace tl::app::testing

namespace tl::app::testing {
namespace {

struct TStressCase
{
    // The colour changes between 1.0 and 1.2 and stays constant outside that range.
    float Stress;
    TVector4f Color; ///< 0..255 components
};
class TStressColorTest : public TFormFixture, public ::testing::WithParamInterface<TStressCase>
{
};

TEST_P(TStressColorTest, GreenToYellowToRedBetweenOneAndOnePointTwo)
{
    const TVector4f c = Form->SpringStressColor(GetParam().Stress);
    // Brings the case's 0 to 255 values to the result's 0 to 1 scale, so 204 is compared as 0.8.
    // Alpha is left out, because the cases already hold it as 1.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(c[i], GetParam().Color[i] / 255, 1e-6f) << i;
    EXPECT_EQ(c.W, 1.0f);
}

// Linear in two halves that meet at 1.1. At 1.05 the colour is midway between (41, 204, 41) and
// (230, 230, 23), which is (135.5, 217, 32). The values 0.5 and 1.3 check that both ends are held.
INSTANTIATE_TEST_SUITE_P(
    Stress, TStressColorTest,
    ::testing::Values(TStressCase{0.5f, {41, 204, 41, 1}}, TStressCase{1.0f, {41, 204, 41, 1}},
                      TStressCase{1.05f, {135.5f, 217, 32, 1}}, TStressCase{1.1f, {230, 230, 23, 1}},
                      TStressCase{1.15f, {217, 135.5f, 32, 1}}, TStressCase{1.2f, {204, 41, 41, 1}},
                      TStressCase{1.3f, {204, 41, 41, 1}}));

} // namespace
} // namespace tl::app::testing
