// The selection bound to the window, offscreen with the null viewer: one busy count for commands and
// the window, the scene's points mirroring the model, the form's seams, "N" and the Ctrl captions,
// and the memories written at the close.
#include "tests/app/WindowTestSupport.h"

#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>

#include <utility>

#include "app/window/MainWindow.h"
#include "app/window/commands/RunCommands.h"
#include "app/window/panels/SelectionPanel.h"
#include "scene/objects/Objects.h"
#include "tests/app/editing/selection/SelectionFixtures.h"

namespace tl::app::testing {
namespace {

using editing::cSelectedColor;

class TSelectionBindingTest : public TFormFixture
{
protected:
    TSelectionBindingTest()
    {
        Start();
        Window = std::make_unique<TMainWindow>(*Created);
        editing::test::AddGrid(Grid, 5, 0.4f);
        editing::test::FinishMesh(Grid);
        Form->FActiveSceneItem = &Grid;
        Form->ToggleVerticesSelectionPanel();
    }
    ~TSelectionBindingTest() override
    {
        Window.reset();
        Form->FormDestroy();
    }
    TSelectionBinding& Binding() { return Window->Selection().Binding(); }
    void Select(std::initializer_list<std::int32_t> vertices)
    {
        for (std::int32_t v : vertices)
            Binding().Editor().Points().SetColor(v, cSelectedColor);
    }
    std::vector<std::int32_t> ShownSelected()
    {
        std::vector<std::int32_t> shown;
        const auto& colors = Form->SelectionPoints().Colors();
        for (std::int32_t i = 0; i < colors.Count(); ++i)
            if (editing::SameColor(colors[i], cSelectedColor))
                shown.push_back(i);
        return shown;
    }

    simulation::TCollisionItem Grid;
    std::unique_ptr<TMainWindow> Window;
};

TEST_F(TSelectionBindingTest, ACommandInsideABusyPhaseLeavesThePanelsDisabledUntilTheOuterEnd)
{
    Select({12});
    std::int32_t depthDuring = 0;
    Services.OnPump = [&] { depthDuring = std::max(depthDuring, Form->BusyDepth()); };
    Form->BeginBusy(); // a replay, say: its commands run with the panels disabled
    Binding().Click("Element", false);
    EXPECT_EQ(depthDuring, 2) << "the flood's busy phase counts in the window's own count";
    EXPECT_EQ(Form->BusyDepth(), 1);
    EXPECT_FALSE(Form->Panels().Enabled(TPanelId::piVerticesSelection));
    EXPECT_EQ(Binding().Editor().Busy().Depth(), 1);
    Form->EndBusy();
    EXPECT_TRUE(Form->Panels().Enabled(TPanelId::piVerticesSelection));
    EXPECT_EQ(Form->FSelectedVertices.Count(), 25) << "the flood reached the whole grid";
}

TEST_F(TSelectionBindingTest, TheScenesPointsMirrorTheModelAndTheSeamsReachIt)
{
    Select({3, 7});
    Window->Selection().Button("Simple").click();
    const std::vector<std::int32_t> model = Binding().Editor().Points().SelectedIndices();
    EXPECT_GT(model.size(), 2u);
    EXPECT_EQ(ShownSelected(), model);
    EXPECT_EQ(Form->FReadSelectedVertices(*Form), model);
    Form->FRunSelectionCommand(*Form, "INV");
    EXPECT_EQ(ShownSelected().size(), 25 - model.size());
    // The soft-selection box paints the ramp around the selection into the scene's points.
    Form->Control("Soft selection iterations").SetValue(3);
    Form->Control("Soft selection extension iterations").SetChecked(true);
    EXPECT_TRUE(Form->FSoftSelectionOn);
    bool ramp = false;
    for (std::int32_t i = 0; i < Form->SelectionPoints().Colors().Count(); ++i) {
        const TVector4f c = Form->SelectionPoints().Colors()[i];
        ramp =
            ramp || (!editing::SameColor(c, cSelectedColor) && !editing::SameColor(c, editing::cNormalColor));
    }
    EXPECT_TRUE(ramp);
}

TEST_F(TSelectionBindingTest, NormalsShowOneLinePerSelectedVertexAndGoUpWithTheNextTool)
{
    Select({0, 6, 24});
    auto& normals = Window->Selection().Button("N");
    normals.setChecked(true);
    EXPECT_EQ(Binding().NormalsDisplay().Count(), 3);
    Window->Selection().Button("Simple").click();
    EXPECT_EQ(Binding().NormalsDisplay().Count(), 0);
    EXPECT_FALSE(normals.isChecked());
}

struct TCaptionCase
{
    const char* Button;
    bool Ctrl;
    const char* Caption;
};
class TSelectionCaptionTest : public ::testing::TestWithParam<TCaptionCase>
{
};
TEST_P(TSelectionCaptionTest, CtrlChangesTheCaptionsOfFourButtons)
{
    EXPECT_EQ(SelectionButtonCaption(GetParam().Button, GetParam().Ctrl), GetParam().Caption);
}
INSTANTIATE_TEST_SUITE_P(Buttons, TSelectionCaptionTest,
                         ::testing::Values(TCaptionCase{"Element", true, "Selection"},
                                           TCaptionCase{"Element", false, "Element"},
                                           TCaptionCase{"Free edges", true, "Sel edges"},
                                           TCaptionCase{"MR", true, "Fic"}, TCaptionCase{"M1R", true, "Fic"},
                                           TCaptionCase{"M1R", false, "M1R"},
                                           TCaptionCase{"INV", true, "INV"}));

// The window's buttons whose caption follows Ctrl: over the button, Ctrl down shows the Ctrl caption
// and Ctrl up, the mouse leaving or the window losing the focus bring the resting one back.
struct TCtrlCaptionCase
{
    const char* Button; ///< the widget's object name
    const char* Caption;
    const char* CtrlCaption;
};
class TCtrlCaptionWindowTest : public TSelectionBindingTest,
                               public ::testing::WithParamInterface<TCtrlCaptionCase>
{
protected:
    QPushButton& Button() { return *Window->findChild<QPushButton*>(GetParam().Button); }
    void Send(QObject& to, QEvent& event) { QApplication::sendEvent(&to, &event); }
    void Ctrl(bool down)
    {
        QKeyEvent key(down ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_Control,
                      down ? Qt::ControlModifier : Qt::NoModifier);
        Send(Window->Column(), key);
    }
    void Enter()
    {
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        Send(Button(), enter);
    }
    std::string Shown() { return Button().text().toStdString(); }
};

TEST_P(TCtrlCaptionWindowTest, CtrlHeldOverTheButtonShowsItsCtrlCaptionUntilReleased)
{
    const TCtrlCaptionCase& c = GetParam();
    ASSERT_NE(Window->findChild<QPushButton*>(c.Button), nullptr);
    Ctrl(true); // not over the button yet
    EXPECT_EQ(Shown(), c.Caption);
    Ctrl(false);
    Enter();
    EXPECT_EQ(Shown(), c.Caption);
    Ctrl(true);
    EXPECT_EQ(Shown(), c.CtrlCaption);
    if (const TControl* control = Form->Controls().Find(c.Button)) {
        EXPECT_EQ(control->Caption(), c.CtrlCaption) << "the click acts by the control's caption";
    }
    Ctrl(false);
    EXPECT_EQ(Shown(), c.Caption);

    Ctrl(true);
    QEvent deactivate(QEvent::WindowDeactivate);
    Send(*Window, deactivate);
    EXPECT_EQ(Shown(), c.Caption) << "a Ctrl released in another program is never seen";

    // Ctrl already down when the mouse comes over the button; leaving brings the caption back.
    QEvent leave(QEvent::Leave);
    Send(Button(), leave);
    Services.ScriptedGui.CtrlDown = true;
    Enter();
    EXPECT_EQ(Shown(), c.CtrlCaption);
    Send(Button(), leave);
    EXPECT_EQ(Shown(), c.Caption);

    // ... and released there again before the mouse comes back.
    Services.ScriptedGui.CtrlDown = false;
    Enter();
    EXPECT_EQ(Shown(), c.Caption);
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, TCtrlCaptionWindowTest,
    ::testing::Values(TCtrlCaptionCase{"Element", "Element", "Selection"},
                      TCtrlCaptionCase{"Free edges", "Free edges", "Sel edges"},
                      TCtrlCaptionCase{"MR", "MR", "Fic"}, TCtrlCaptionCase{"M1R", "M1R", "Fic"},
                      TCtrlCaptionCase{"Apply fixed vertices", "Apply fixed vertices",
                                       "Remove fixed vertices"},
                      TCtrlCaptionCase{"Apply react to wind", "Apply react to wind", "Remove react to wind"},
                      TCtrlCaptionCase{"Apply inflate", "Apply inflate", "Remove inflate"},
                      TCtrlCaptionCase{"Apply force Field", "Apply force Field", "Remove force Field"},
                      TCtrlCaptionCase{"Self collision by extension", "Self collision by extension",
                                       "Self collision by neighborhood"},
                      TCtrlCaptionCase{"Simple", "Simple", "Simple"},
                      TCtrlCaptionCase{"Nail to collision", "Nail to collision", "Nail to collision"}),
    [](const auto& info) {
        std::string name = info.param.Button;
        std::erase(name, ' ');
        return name;
    });

// Ctrl, Alt and Shift released while another window or program has the focus are never seen: losing
// the focus lets them go (a stale Alt would make the next run start a reset).
TEST_F(TSelectionBindingTest, LosingTheFocusReleasesCtrlAltAndShift)
{
    const auto hold = [&] { Form->FCtrlDown = Form->FAltDown = true; }; // as the key handlers saw them
    hold();
    QApplicationStateChangeEvent active(Qt::ApplicationActive);
    QApplication::sendEvent(qApp, &active);
    EXPECT_TRUE(Form->FCtrlDown && Form->FAltDown) << "the application coming back keeps them";

    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(Window.get(), &deactivate);
    EXPECT_FALSE(Form->FCtrlDown);
    EXPECT_FALSE(Form->FAltDown);

    hold();
    QApplicationStateChangeEvent inactive(Qt::ApplicationInactive);
    QApplication::sendEvent(qApp, &inactive);
    EXPECT_FALSE(Form->FCtrlDown);
    EXPECT_FALSE(Form->FAltDown);

    // A Shift deformation ends as at the key's release, not at the next Shift.
    TRunCommands& runs = *Form->RunCommands();
    runs.FormKeyDown(Qt::Key_Shift, Qt::ShiftModifier, true, false);
    ASSERT_TRUE(Form->FShiftDown && runs.Run().Deforming());
    QApplication::sendEvent(Window.get(), &deactivate);
    EXPECT_FALSE(Form->FShiftDown);
    EXPECT_FALSE(runs.Run().Deforming());
}

// Ctrl over the dynamic run button, when enabled, offers the hand-over of the recording and enables
// "Fast animation"; the caption stays once Ctrl is up or the mouse has left (a later click hands
// over), until Alt over the button offers the start again.
TEST_F(TSelectionBindingTest, CtrlOverTheDynamicButtonKeepsTheHandOverCaptionUntilAlt)
{
    auto* dynamic = Window->findChild<QPushButton*>("Dynamic run");
    ASSERT_NE(dynamic, nullptr);
    const auto over = [&](bool ctrl, bool alt) {
        Services.ScriptedGui.CtrlDown = ctrl;
        Services.ScriptedGui.AltDown = alt;
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QApplication::sendEvent(dynamic, &enter);
        Services.ScriptedGui.CtrlDown = Services.ScriptedGui.AltDown = false;
        QEvent leave(QEvent::Leave); // the keys up first
        QApplication::sendEvent(dynamic, &leave);
        return dynamic->text().toStdString();
    };
    Form->Control("Fast animation").SetEnabled(false);
    EXPECT_EQ(over(false, false), "Start dynamic simulation");
    Form->Control("Dynamic run").SetEnabled(false); // as during a static run
    EXPECT_EQ(over(true, false), "Start dynamic simulation");
    EXPECT_FALSE(Form->Control("Fast animation").Enabled());
    Form->Control("Dynamic run").SetEnabled(true);
    EXPECT_EQ(over(true, false), "Send animation to Host");
    EXPECT_TRUE(Form->Control("Fast animation").Enabled());
    EXPECT_EQ(Form->RunCommands()->Run().DynamicCaption(), "Send animation to Host") << "a click acts by it";
    EXPECT_EQ(over(false, false), "Send animation to Host");
    EXPECT_EQ(over(false, true), "Start dynamic simulation");
    EXPECT_EQ(over(true, true), "Send animation to Host"); // Ctrl wins

    // Alt-Tab away with the mouse on the button: the hand-over stays offered.
    Services.ScriptedGui.CtrlDown = true;
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(dynamic, &enter);
    Services.ScriptedGui.CtrlDown = false;
    Services.ScriptedGui.AltDown = true;
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(Window.get(), &deactivate);
    Services.ScriptedGui.AltDown = false;
    EXPECT_EQ(dynamic->text().toStdString(), "Send animation to Host");
}

// A click acts by the caption the button shows, whatever the keyboard says at the click: "Fic"
// reads the first memory from its file, which is missing here.
TEST_F(TSelectionBindingTest, AClickActsByTheCaptionShown)
{
    QPushButton& recall = Window->Selection().Button("MR");
    recall.click();
    EXPECT_TRUE(Services.ScriptedGui.Messages.empty()) << "the memory itself, empty, is recalled";
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(&recall, &enter);
    QKeyEvent ctrl(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
    QApplication::sendEvent(&Window->Column(), &ctrl);
    recall.click();
    EXPECT_EQ(Services.ScriptedGui.Messages.size(), 1u);
}

TEST_F(TSelectionBindingTest, PlusAndMinusKeysAddTheSelectionToTheMemoryAndTakeItOut)
{
    Select({2, 9, 17});
    ASSERT_TRUE(Form->RunCommands()->FormKeyPress(U'+'));
    Binding().Editor().Points().PaintAll(editing::cNormalColor);
    Select({9});
    ASSERT_TRUE(Form->RunCommands()->FormKeyPress(U'-'));
    std::vector<std::int32_t> memory;
    for (std::int32_t i = 0; i < Form->FMemory1.Count(); ++i)
        memory.push_back(Form->FMemory1[i]);
    EXPECT_EQ(memory, (std::vector<std::int32_t>{2, 17}));
}

TEST_F(TSelectionBindingTest, TheMemoriesAreWrittenAtTheCloseAndCountedOnTheLabel)
{
    Select({2, 9, 17});
    Window->Selection().Button("M+").click();
    EXPECT_EQ(Window->findChild<QLabel*>("Memory count")->text(), "3");
    Binding().Click("Linear", true); // Ctrl + "Linear": the outside script's file, nothing selected
    EXPECT_EQ(ReadFile(Exchange() / "selectedverts.ms"), "$.selectedverts = #(2,9,17)\n");
    Window.reset(); // the binding hands the memories back to the form
    Form->FormDestroy();
    const editing::TMemoryFileRead read = editing::ReadMemoryFile(Exchange() / "Memory1.verts");
    ASSERT_TRUE(read.Memory) << read.Refusal;
    EXPECT_EQ(*read.Memory, (std::vector<std::int32_t>{2, 9, 17}));
}

// "Planar" grows across folds no sharper than the panel's "Angle".
// The flood asks for Escape after each turn of its pump: one pressed and let go within a turn (the
// window refusing both) is up by then, yet ends the flood before its next ring, and is taken.
TEST_F(TSelectionBindingTest, AShortEscapeInTheFloodsPumpEndsTheFlood)
{
    Select({12});
    bool given = false;
    Services.OnPump = [&] {
        if (std::exchange(given, true))
            return;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&Window->ViewerWidget(), &press);
        QApplication::sendEvent(&Window->ViewerWidget(), &release);
    };
    Binding().Click("Element", false);
    Services.OnPump = nullptr;
    ASSERT_TRUE(given) << "the flood never pumped";
    EXPECT_EQ(Binding().Editor().Points().SelectedIndices(), std::vector<std::int32_t>{12})
        << "the flood went on past the Escape";
    EXPECT_FALSE(Form->EscapeHeld()) << "the flood left the press to stop the next work";
}

TEST_F(TSelectionBindingTest, PlanarCrossesAFoldWithinThePanelsAngle)
{
    Grid.SetHost(*Form);
    // Columns 3 and 4 stand upright beyond column 2, whose normals are halfway: 45 degrees each side.
    for (TVector3f& p : Grid.FVertexPositions)
        if (const float d = p.X - 0.8f; d > 0.1f) {
            p.X = 0.8f;
            p.Y = d;
        }
    editing::test::FinishMesh(Grid);
    for (const double angle : {30.0, 60.0}) {
        Form->Control("Angle").SetValue(angle);
        Binding().Editor().Points().PaintAll(editing::cNormalColor);
        Select({10});
        Binding().Click("Planar", false);
        EXPECT_EQ(Binding().Editor().Points().IsSelected(14), angle > 45.0) << angle;
    }
}

TEST_F(TSelectionBindingTest, SelectionByMaterialWantsAnActorInTheWorld)
{
    Grid.FMaterialGroups.push_back({"Sleeve", {1, 2}});
    Binding().SelectByMaterial("Sleeve");
    EXPECT_TRUE(ShownSelected().empty());
    Form->World().SetClothActor(std::make_unique<simulation::TDynamicActor>());
    Binding().SelectByMaterial("Sleeve");
    EXPECT_EQ(ShownSelected(), (std::vector<std::int32_t>{1, 2}));
}

// The window's chooser lists the offered items with the first selected; "Validate" takes the row.
TEST_F(TSelectionBindingTest, TheChooserListsTheItemsAndValidateTakesTheChosenRow)
{
    for (const int row : {1, 0}) {
        Services.OnPump = [&] {
            QListWidget& list = Window->CollisionItemList();
            if (list.count() != 2)
                return;
            EXPECT_EQ(list.currentRow(), 0);
            EXPECT_EQ(list.item(1)->text(), "Chair");
            list.setCurrentRow(row);
            Window->findChild<QPushButton*>("Validate")->click();
        };
        EXPECT_EQ(Form->ChooseCollisionItem({"Body", "Chair"}), row);
        EXPECT_EQ(Window->CollisionItemList().count(), 0) << "hidden, it lists none";
    }
}

// The memories the window's other parts fill (the RIP page's "To memory 1") are the ones the
// selection's buttons recall and edit.
TEST_F(TSelectionBindingTest, AMemoryFilledOutsideTheSelectionIsTheOneRecalled)
{
    Form->FMemory1.Add(4);
    Form->FMemory1.Add(20);
    Window->Selection().Button("MR").click();
    EXPECT_EQ(ShownSelected(), (std::vector<std::int32_t>{4, 20}));
    EXPECT_EQ(Window->findChild<QLabel*>("Memory count")->text(), "2");
    Form->FMemory2.Add(7);
    Binding().Click("M<->M1", false);
    EXPECT_EQ(Form->FMemory1.Count(), 1);
    EXPECT_EQ(Form->FMemory2.Count(), 2);
}

} // namespace
} // namespace tl::app::testing

namespace tl::app::testing {
namespace {

TEST_F(TSelectionBindingTest, ANewActiveItemIsTakenBeforeTheNextToolEvenWithoutThePanelReopened)
{
    Select({0});
    simulation::TCollisionItem octahedron;
    editing::test::MakeOctahedron(octahedron);
    Form->FActiveSceneItem = &octahedron;
    Window->Selection().Button("INV").click();
    EXPECT_EQ(Binding().Editor().ActiveMesh(), &octahedron);
    EXPECT_EQ(Form->FSelectedVertices.Count(), 6) << "every point of the new item, none of the old";
    EXPECT_EQ(Form->SelectionPoints().Colors().Count(), 6);
    Form->FActiveSceneItem = &Grid; // the fixture's item again before the octahedron goes
    Window->Selection().Button("INV").click();
}

} // namespace
} // namespace tl::app::testing
