// The parameter controls of the Simulate, import, tool and Utilities panels on the headless core:
// every control's start value and its three resets against the panels' tables, the handlers that
// carry values into the world (and ask for device uploads in GPU mode), couplings and guards.
#include "tests/app/WindowTestSupport.h"

#include <cmath>
#include <limits>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "app/controls/SpinEditWidget.h"
#include "app/window/ControlWidgets.h"
#include "app/window/commands/RunCommands.h"
#include "app/window/panels/WindPanel.h"
#include "app/window/panels/WindPresetBox.h"
#include "scene/Camera.h"
#include "scene/objects/Grids.h"
#include "scene/objects/Objects.h"
#include "scene/objects/Primitives.h"
#include "scene/objects/Quadrics.h"
#include "scene/view/AVIRecorder.h"
#include "simulation/EngineRoutines.h"
#include "simulation/Forces.h"
#include "tests/support/CaseNames.h"

namespace tl::app::testing {
namespace {

using simulation::TGpuBuffer;
using testsupport::PrintTo;

// NaN is unequal even to itself, so rows are tested for it with std::isnan and never with ==. The
// detection cases further down borrow it to say that nothing is typed.
constexpr double N = std::numeric_limits<double>::quiet_NaN(); ///< no reset of this kind
// A marker that no row uses as a real value; Stored swaps it for the scripted processor count
// before anything is compared.
constexpr double P = -1000;                                    ///< the processor count (8 in the tests)

// One row of expectations per control. CheckResets takes a pointer to one of the three reset
// columns, so a single loop serves the three kinds of reset.
struct TControlCase
{
    const char* Id;
    // Start holds a number in each row. NaN in one of the other three means that this reset must
    // leave the control exactly where it was moved.
    double Start, Alt, Header, Default; ///< boxes and radio buttons: 1 checked, 0 not; lists: the index
};

/// The panels' tables: start value, Alt + right click, header reset, "Restore default parameters".
constexpr TControlCase cControlTable[] = {
    {"Spring reduction", 0, 0, 0, 0},
    // Simulate
    {"Inertia", 1, 1, 1, 1},
    {"Show stress", 0, 0, 0, 0},
    {"Floor collision in Y", 1, 1, 1, 1},
    {"Floor height", 0, 0, 0, 0},
    {"Gravity", 1, 1, 1, 1},
    {"Gravity value", 1, 1, 1, 1},
    {"Air resistance", 1, 1, 1, 1},
    {"Air resistance value", 0.02, 0.02, 0.02, 0.02},
    {"Inflate", 0, 0, 0, 0},
    {"Inflate value", 10, 10, 10, 10},
    {"Nb Sub Samples", 4, 4, 4, 4},
    {"Nb iterations", 2, 2, 2, 2},
    {"Fast animation", 1, 1, 1, 1},
    {"Fast animation refinement", 1, 1, 1, 1},
    {"Use Multithread", 1, 1, 1, 1},
    {"Thread count", P, P, P, P},
    {"Use GPU", 0, N, N, N},
    {"GPU list", -1, N, N, N},
    {"Double sticks", 0, N, 0, N},
    {"Sticks CPU", 0, N, N, N},
    {"Video", 0, 0, 0, 0},
    {"Show dialog box", 0, 0, 0, 0},
    {"Stop at end", 1, 1, 1, 1},
    {"Follow", 0, 0, 0, 0},
    {"On the fly", 0, 0, 0, 0}, // the group's reset chooses "Nailed"
    {"Nailed", 1, N, 1, 1},
    {"Free nail at end", 1, 1, 1, 1},
    {"Extended selection", 0, N, 0, 0},
    {"Sphere size", 2, N, 2, 2},
    // Wind and Force Field
    {"Wind turn", 0, N, N, N},
    {"Wind pitch", 0, N, N, N},
    {"Show wind", 0, 0, 0, 0},
    {"Strength", 0, 0, 0, 0},
    {"Random", 0, 0, 0, 0},
    {"Delta strength", 0.1, N, N, N},
    {"Delta turn", 1, N, N, N},
    {"Delta pitch", 1, N, N, N},
    {"Delta time", 1, N, N, N},
    {"Force field X", 0, N, N, N},
    {"Force field Y", 0, N, N, N},
    {"Show Force Field", 0, 0, 0, 0},
    {"Force", 0, 0, 0, 0},
    {"Force field scale", 5, 5, 5, 5},
    // Collision parameters
    {"Collision distance", 0.2, 0.2, 0.2, 0.2},
    {"Friction", 1, 1, 1, 1},
    {"Friction value", 0.6, 0.6, 0.6, 0.6},
    {"Collision SubDivide", 0, 0, 0, 0},
    {"Collision subdivision length", 1.5, 1.5, 1.5, 1.5},
    {"Invert normals", 0, N, 0, N},
    {"Use animation", 1, 1, 1, 1},
    {"Import with Obj files", 0, N, N, N},
    {"New animation", 0, 0, N, 0},
    // Dynamic parameters
    {"Stretch", 0.01, 0.01, 0.01, 0.01},
    {"Softness", 0.01, 0.01, 0.01, 0.01},
    {"Node weight", 1, 1, 1, 1},
    {"Self collision apply distance", 0, 0, 0, 0},
    {"Self collision distance", 0.5, 0.5, 0.5, 0.5},
    {"Detection distance", 1, 1, 1, 1},
    {"Detection by extension", 1, N, 1, N},
    {"Self collision method", 0, N, 0, 0},
    {"Self collision direction", 2, N, 2, 2},
    {"Dynamic SubDivide", 0, 0, 0, 0},
    {"Dynamic subdivision length", 1, 1, 1, 1},
    {"Use vertices extension", 0, 0, 0, 0},
    {"Extension count", 3, 3, 3, 3},
    {"Extension softness", 0.01, 0.1, 0.1, 0.1},
    {"Use vertices neighborhood", 1, 1, 1, 1},
    {"Neighborhood distance", 1, 1, 1, 1},
    {"Neighborhood softness", 0.1, 0.1, 0.1, 0.1},
    {"Distance min", 0, 0, 0, 0},
    {"Minimum distance", 0.5, 0.5, 0.5, 0.5},
    {"Tetra meshing", 0, N, 0, N},
    {"Tetra softness", 0.01, N, 0.01, N},
    // Hair attachment
    {"Hair selection distance", 0.5, 0.5, 0.5, 0.5},
    {"Hair softness", 0.1, 0.1, 0.1, 0.1},
    {"Head vertex count", 800, 800, 800, 800},
    // Vertices selection
    {"Angle", 30, N, 30, 30},
    {"Neighbor distance", 0.5, N, 0.5, 0.5},
    {"Soft selection extension iterations", 0, N, 0, N},
    {"Soft selection iterations", 10, N, 10, N},
    {"Lasso", 0, N, N, N},
    {"Visible only", 0, N, N, N},
    // Forces and Springs
    {"Group soft", 0.1, 0.1, 0.1, 0.1},
    {"Group collision distance", 0.4, 0.4, 0.4, 0.4},
    {"Group node weight", 1, 1, 1, 1},
    {"Scale per cent", 1, N, 1, 1},
    {"Softness per cent", 0, N, 0, 0},
    {"Per cent value", 90, 90, 90, 90},
    {"Scale horizontal", 0, 0, 0, 0},
    {"Scale vertical", 0, 0, 0, 0},
    {"Rigidify extension count", 3, 3, 3, 3},
    {"Rigidify extension softness", 0.01, 0.1, 0.1, 0.1},
    {"Rigidify neighborhood distance", 1, 1, 1, 1},
    {"Rigidify neighborhood softness", 0.1, 0.1, 0.1, 0.1},
    {"Rigidify distance min", 0, 0, 0, 0},
    {"Rigidify minimum distance", 0.5, 0.5, 0.5, 0.5},
    {"Rigidify selection", 0, N, N, N},
    {"Rigidify neighbors", 0, N, N, N},
    {"Layer collision distance", 0.2, N, N, N},
    // Utilities
    {"Calculation iterations", 16, N, 16, N},
    {"Automatically transfer to Host", 1, N, 1, N},
    {"Weld distance", 0.01, N, N, N},
    {"Frame count", 30, N, N, N},
};

// Brings the kinds of control down to one double, so that a single table and a single comparison
// can serve them. A list with nothing chosen reads as -1, as "GPU list" does at the start.
double Read(const TControl& c)
{
    switch (c.Kind()) {
    case TControlKind::ckCheckBox:
    case TControlKind::ckRadioButton:
    case TControlKind::ckToggleButton:
        return c.Checked() ? 1 : 0;
    case TControlKind::ckComboBox:
        return c.ItemIndex();
    default:
        return c.Value();
    }
}

/// The value as the control stores it (single precision for real spin edits).
double Stored(const TControl& c, double value, std::int32_t processors)
{
    // The marker is replaced first, so the rounding below never sees it.
    if (value == P)
        return processors;
    // A real spin edit holds a float: 0.1 comes back as about 0.1000000015, which is too far from
    // the double 0.1 for EXPECT_DOUBLE_EQ. Rounding the expected value the same way makes the two
    // equal.
    return c.Kind() == TControlKind::ckFloatSpin ? double(float(value)) : value;
}

/// Moves the control away from the value (other check mark, other index, the far end of its range).
void MoveAway(TControl& c, double from)
{
    // Check marks and lists move away from their present state and ignore `from`; only the numeric
    // kinds look at it.
    switch (c.Kind()) {
    case TControlKind::ckCheckBox:
    case TControlKind::ckRadioButton:
    case TControlKind::ckToggleButton:
        c.SetChecked(!c.Checked());
        break;
    case TControlKind::ckComboBox:
        // Index 0 goes to 1 and any other index, -1 included, goes to 0. Whether the list takes it
        // does not matter here, because CheckResets reads back what the control really holds.
        c.SetItemIndex(c.ItemIndex() == 0 ? 1 : 0);
        break;
    default:
        // A control without bounds just goes up by one. A bounded one goes to its minimum, or to
        // its maximum when `from` already is the minimum: "Strength", which runs from 0 to 50 and
        // resets to 0, is sent to 50. The tolerance keeps a rounding difference from counting as a
        // distance.
        if (!c.Bounded())
            c.SetValue(c.Value() + 1);
        else
            c.SetValue(std::abs(from - c.Min()) > 1e-9 ? c.Min() : c.Max());
    }
}

// Holds a started form on the scripted services and gives the tests short access to its controls
// by id. The parameterized fixtures below derive from it, so each of their cases gets a form of
// its own with the start values.
class TParameterControlsTest : public TFormFixture
{
protected:
    TParameterControlsTest()
    {
        Form->FLoadSettings = nullptr; // the form's own start values, not a settings file's
        Start();
    }
    TControl& C(std::string_view id) { return Form->Control(id); }
    // The panel comes from the control's own row, so the table needs no panel column and the
    // header test follows a control that moves to another panel.
    TPanelId PanelOf(std::string_view id) { return TPanelId(C(id).Row().Panel); }
    /// Every control of the table moved away, one at a time, then reset by `reset`.
    void CheckResets(double TControlCase::*column, const std::function<void(const TControlCase&)>& reset)
    {
        // The rows share one form. A control whose row has no such reset stays moved for the rows
        // after it, and handlers may move further controls, so each row judges its own control
        // only.
        for (const TControlCase& row : cControlTable) {
            TControl& c = C(row.Id);
            const double expected = row.*column;
            // With no reset of this kind there is no target to move away from, so the start value
            // stands in for it.
            MoveAway(c, Stored(c, std::isnan(expected) ? row.Start : expected, Services.Processors));
            // Read back after the move, since a handler or a bound may have changed what was asked
            // for. This is the value a missing reset must leave untouched.
            const double moved = Read(c);
            reset(row);
            if (std::isnan(expected))
                EXPECT_EQ(Read(c), moved) << row.Id << " has no such reset";
            else
                EXPECT_DOUBLE_EQ(Read(c), Stored(c, expected, Services.Processors)) << row.Id;
        }
    }
};

TEST_F(TParameterControlsTest, EveryControlStartsAsItsTableSays)
{
    for (const TControlCase& row : cControlTable)
        EXPECT_DOUBLE_EQ(Read(C(row.Id)), Stored(C(row.Id), row.Start, Services.Processors)) << row.Id;
    // The upper bound follows the scripted processor count, as the start value does.
    EXPECT_EQ(C("Thread count").Max(), 8);
    // The value is locked because its box "Inflate" starts unticked.
    EXPECT_FALSE(C("Inflate value").Enabled());
    EXPECT_FALSE(C("Use GPU").Enabled()); // no device
}

TEST_F(TParameterControlsTest, AltRightClickResetsTheControl)
{
    // The second argument says that Alt is held. The click goes to the row's own control, so the
    // Alt column describes a reset of one control, while the other two columns describe resets of
    // many at once.
    CheckResets(&TControlCase::Alt,
                [this](const TControlCase& row) { Form->ControlRightClick(row.Id, true); });
}

TEST_F(TParameterControlsTest, RightClickWithoutAltChangesNothing)
{
    // 0.9 is well away from the reset value 0.4, so a reset made by mistake would show.
    C("Group collision distance").SetValue(0.9);
    Form->ControlRightClick("Group collision distance", false);
    EXPECT_FLOAT_EQ(float(C("Group collision distance").Value()), 0.9f);
}

TEST_F(TParameterControlsTest, HeaderAltRightClickResetsThePanel)
{
    // The header click resets the whole panel, and it is repeated for each row because the rows
    // are moved away one at a time.
    CheckResets(&TControlCase::Header,
                [this](const TControlCase& row) { Form->HeaderRightClick(PanelOf(row.Id), true); });
    // A handler that moves another control of the panel ("Use vertices neighborhood" flips
    // "Detection by extension") still leaves both at their reset values.
    C("Use vertices neighborhood").SetChecked(false);
    // Ticking the neighborhood box unticks "Detection by extension", so a reset that let this
    // handler have the last word would leave the second box off.
    Form->HeaderRightClick(TPanelId::piDynamicParameters, true);
    EXPECT_TRUE(C("Use vertices neighborhood").Checked());
    EXPECT_TRUE(C("Detection by extension").Checked());
}

TEST_F(TParameterControlsTest, RestoreDefaultParametersSetsTheDefaultsTable)
{
    // The row is not needed by the reset: one button restores the defaults, and it is pressed
    // again for each control moved.
    CheckResets(&TControlCase::Default,
                [this](const TControlCase&) { C("Restore default parameters").UserActivate(); });
}

TEST_F(TParameterControlsTest, ResetsOfTheNeighbourhoodFollowAPendingHairImport)
{
    // One pending import and the two values that the resets must then give. A pending hair import
    // halves them, 0.5 and 0.25 instead of 1 and 0.5, while a cloth import gives the same as none.
    struct TState
    {
        TImportKind Pending;
        double Distance, Minimum;
    };
    for (const TState state : {TState{TImportKind::ikHair, 0.5, 0.25}, TState{TImportKind::ikNone, 1, 0.5},
                               TState{TImportKind::ikCloth, 1, 0.5}}) {
        Form->FPendingImport = state.Pending;
        // Compares both values with the expected ones rounded to float, as the spin edits store
        // them; `how` names the reset in a failure.
        const auto check = [&](const char* how) {
            EXPECT_DOUBLE_EQ(C("Neighborhood distance").Value(), double(float(state.Distance))) << how;
            EXPECT_DOUBLE_EQ(C("Minimum distance").Value(), double(float(state.Minimum))) << how;
        };
        // 2 is the reset value of neither control in any state. Both are set to it again before
        // each reset, so none can pass on the work of the one before.
        C("Neighborhood distance").SetValue(2);
        C("Minimum distance").SetValue(2);
        Form->RestoreDefaultParameters();
        check("defaults");
        C("Neighborhood distance").SetValue(2);
        C("Minimum distance").SetValue(2);
        Form->HeaderRightClick(TPanelId::piDynamicParameters, true);
        check("header");
        // The Alt reset is aimed at one control here, so only that control is moved and checked.
        C("Neighborhood distance").SetValue(2);
        Form->ControlRightClick("Neighborhood distance", true);
        EXPECT_DOUBLE_EQ(C("Neighborhood distance").Value(), double(float(state.Distance)));
    }
}

TEST_F(TParameterControlsTest, AltResetAlsoResetsTheCompanionBox)
{
    // Both halves of the pair are moved, and the click goes to the value alone. The world must end
    // at -640 * 1 / (4 * 4) = -40, which needs the box ticked and the value back at 1.
    C("Gravity").SetChecked(false);
    C("Gravity value").SetValue(3);
    Form->ControlRightClick("Gravity value", true);
    EXPECT_TRUE(C("Gravity").Checked());
    EXPECT_EQ(Form->World().FGravity->FGravity.Y, -40.0f);
    // With the range cut down to 1..2 a reset of the value alone could reach only 2, so it has to
    // restore the upper bound before it sets 8.
    C("Thread count").SetRange(1, 2);
    C("Use Multithread").SetChecked(false);
    Form->ControlRightClick("Thread count", true);
    EXPECT_EQ(C("Thread count").Value(), 8);
    EXPECT_EQ(C("Thread count").Max(), 8);
    EXPECT_TRUE(C("Use Multithread").Checked());
    // "Collision dist" and "Node weight" are not each other's companions.
    C("Group collision distance").SetValue(0.9);
    // 50 is far from the reset value 1, so it would be lost if the click on the collision distance
    // reached this control as well.
    C("Group node weight").SetValue(50);
    Form->ControlRightClick("Group collision distance", true);
    EXPECT_FLOAT_EQ(float(C("Group collision distance").Value()), 0.4f);
    EXPECT_EQ(C("Group node weight").Value(), 50);
}

// A setting of the three gravity controls and the vertical gravity that must follow. The cases fit
// Y = -640 * Value / SubSamples squared, or 0 when the box is off.
struct TGravityCase
{
    const char* Name;
    int SubSamples;
    double Value;
    bool On;
    float Y;
};

class TGravityTest : public TParameterControlsTest, public ::testing::WithParamInterface<TGravityCase>
{
};

TEST_P(TGravityTest, SceneSettingsAndWorldTakeTheFormula)
{
    const TGravityCase& g = GetParam();
    // In "One", "Eight" and "ThirtyTwo" the sub-sample count is the only control that ends away
    // from its start value, so these cases fail if a change of the count does not recompute
    // gravity.
    C("Nb Sub Samples").SetValue(g.SubSamples);
    C("Gravity value").SetValue(g.Value);
    C("Gravity").SetChecked(g.On);
    // The scene settings and the world each hold a gravity vector, and both must be written. Exact
    // comparison is possible because the expected numbers, -0.625 included, have exact float
    // forms.
    EXPECT_EQ(Form->FSceneSettings.FGravity.Y, g.Y);
    EXPECT_EQ(Form->World().FGravity->FGravity.Y, g.Y);
    EXPECT_EQ(C("Gravity value").Enabled(), g.On);
}

// 8 sub-samples give -640 / 64 = -10 and 32 give -640 / 1024 = -0.625. A value of -2 at 4
// sub-samples gives +80, so a negative value pulls upwards. The names become part of the test
// names, where googletest accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, TGravityTest,
    ::testing::Values(TGravityCase{"One", 1, 1, true, -640}, TGravityCase{"Four", 4, 1, true, -40},
                      TGravityCase{"Eight", 8, 1, true, -10}, TGravityCase{"ThirtyTwo", 32, 1, true, -0.625f},
                      TGravityCase{"Off", 4, 1, false, 0}, TGravityCase{"Upwards", 4, -2, true, 80}),
    [](const auto& info) { return std::string(info.param.Name); });

// A case is a pair of functions, because the fields reached differ in type and owner: Act changes
// a control, World reads the result as a double. Flags read as 1 and 0.
struct THandlerCase
{
    const char* Name;
    std::function<void(TMainForm&)> Act;
    std::function<double(TMainForm&)> World; ///< the world's (or the scene's) field after the change
    double Expected;
};

class THandlerTest : public TParameterControlsTest, public ::testing::WithParamInterface<THandlerCase>
{
};

TEST_P(THandlerTest, HandlerCarriesTheValueIntoTheWorld)
{
    // The change is made through the control and not by calling a handler, so the case also proves
    // that the two are connected.
    GetParam().Act(*Form);
    EXPECT_DOUBLE_EQ(GetParam().World(*Form), GetParam().Expected);
}

// Each case starts from a fresh form, and some rest on that: "InflateOff" sets 30 while "Inflate"
// is still unticked, so the strength stays 0. "AirResistance" expects 0.5f / 100 worked out in
// float and then widened, because the world's drag is a hundredth of the control's value in single
// precision.
INSTANTIATE_TEST_SUITE_P(
    Cases, THandlerTest,
    ::testing::Values(
        THandlerCase{"Iterations", [](TMainForm& f) { f.Control("Nb iterations").SetValue(7); },
                     [](TMainForm& f) { return double(f.World().FIterations); }, 7},
        THandlerCase{"AirResistance", [](TMainForm& f) { f.Control("Air resistance value").SetValue(0.5); },
                     [](TMainForm& f) { return double(f.World().FAirResistance->FDrag); },
                     double(0.5f / 100)},
        THandlerCase{"AirResistanceOff", [](TMainForm& f) { f.Control("Air resistance").SetChecked(false); },
                     [](TMainForm& f) { return double(f.World().FAirResistance->FDrag); }, 0},
        THandlerCase{"Inflate",
                     [](TMainForm& f) {
                         // The box comes first, since the strength stays 0 as long as it is
                         // unticked; the value set next then reaches the world as -20.
                         f.Control("Inflate").SetChecked(true);
                         f.Control("Inflate value").SetValue(-20);
                     },
                     [](TMainForm& f) { return double(f.World().FInflate->FStrength); }, -20},
        THandlerCase{"InflateOff", [](TMainForm& f) { f.Control("Inflate value").SetValue(30); },
                     [](TMainForm& f) { return double(f.World().FInflate->FStrength); }, 0},
        THandlerCase{"FloorHeight", [](TMainForm& f) { f.Control("Floor height").SetValue(3); },
                     [](TMainForm& f) { return double(f.World().FFloor->FFloorHeight); }, 3},
        THandlerCase{"FloorGrid", [](TMainForm& f) { f.Control("Floor height").SetValue(-2); },
                     [](TMainForm& f) { return double(f.FloorGrid().Position().Y()); }, -2},
        THandlerCase{"Inertia", [](TMainForm& f) { f.Control("Inertia").SetChecked(false); },
                     [](TMainForm& f) { return double(f.World().FKeepInertia); }, 0},
        THandlerCase{"DoubleSticks", [](TMainForm& f) { f.Control("Double sticks").SetChecked(true); },
                     [](TMainForm& f) { return double(f.World().FSecondSpringPass); }, 1},
        THandlerCase{"SticksCpu", [](TMainForm& f) { f.Control("Sticks CPU").SetChecked(true); },
                     [](TMainForm& f) { return double(f.World().FSpringsOnCpu); }, 1},
        THandlerCase{"DirectSprings", [](TMainForm& f) { f.Control("Direct springs").SetChecked(true); },
                     [](TMainForm& f) { return double(f.UseCachedSprings()); }, 1},
        THandlerCase{"NoCollisions", [](TMainForm& f) { f.Control("No collisions").SetChecked(true); },
                     [](TMainForm& f) { return double(f.FNoCollisions); }, 1},
        THandlerCase{"OnTheFly", [](TMainForm& f) { f.Control("On the fly").SetChecked(true); },
                     [](TMainForm& f) {
                         // The result is 0 only when both are off, so one case checks that
                         // choosing "On the fly" stops the inertia and also clears "Free nail at
                         // end".
                         return double(f.World().FKeepInertia || f.Control("Free nail at end").Checked());
                     },
                     0},
        THandlerCase{"Compressor", [](TMainForm& f) { f.Control("Show dialog box").SetChecked(true); },
                     [](TMainForm& f) {
                         return double(f.AviRecorder().Compressor() == scene::TAVICompressor::acShowDialog);
                     },
                     1},
        THandlerCase{"SphereSize", [](TMainForm& f) { f.Control("Sphere size").SetValue(4); },
                     [](TMainForm& f) { return double(f.DragSphere().Radius()); }, 4},
        THandlerCase{"ExtendedSelection",
                     [](TMainForm& f) { f.Control("Extended selection").SetChecked(true); },
                     [](TMainForm& f) { return double(f.DragSphere().Visible()); }, 1},
        THandlerCase{"Lasso", [](TMainForm& f) { f.Control("Lasso").SetChecked(true); },
                     [](TMainForm& f) { return double(f.FSelectionShape); }, 2},
        THandlerCase{"WindStrength", [](TMainForm& f) { f.Control("Strength").SetValue(12.5); },
                     [](TMainForm& f) { return double(f.World().FAirResistance->FWindStrength); }, 12.5},
        THandlerCase{"WindRandom", [](TMainForm& f) { f.Control("Random").SetValue(1.5); },
                     [](TMainForm& f) { return double(f.World().FAirResistance->FTurbulence); }, 1.5},
        THandlerCase{"ForceFieldStrength", [](TMainForm& f) { f.Control("Force").SetValue(-40); },
                     [](TMainForm& f) { return double(f.World().FForceField->FStrength); }, -40},
        THandlerCase{"ForceFieldScale", [](TMainForm& f) { f.Control("Force field scale").SetValue(7); },
                     [](TMainForm& f) { return double(f.WindPanel().ForceFieldIndicator().Scale().Y()); }, 7},
        THandlerCase{"ShowWind", [](TMainForm& f) { f.Control("Show wind").SetChecked(true); },
                     [](TMainForm& f) { return double(f.WindPanel().WindArrow().Visible()); }, 1},
        THandlerCase{"ShowForceField", [](TMainForm& f) { f.Control("Show Force Field").SetChecked(true); },
                     [](TMainForm& f) { return double(f.WindPanel().ForceFieldIndicator().Visible()); }, 1}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TParameterControlsTest, DeviceUploadsAreAskedForOnlyInGpuMode)
{
    // Two changes before GPU mode is on; their values go into the world but ask for no upload.
    C("Gravity value").SetValue(2);
    C("Inertia").SetChecked(false);
    EXPECT_TRUE(Services.Uploads.empty());
    // The flag is set in the world directly, because without a device the "Use GPU" box refuses
    // its tick.
    Form->World().FUseGpu = true;
    C("Gravity value").SetValue(3);
    C("Inertia").SetChecked(true);
    C("Inflate").SetChecked(true);
    Form->ControlRightClick("Gravity", false); // every right mouse-down uploads the value again
    Form->ControlRightClick("Inflate", true);
    // The order of the requests counts. Gravity, inertia and inflate ask once each when they
    // change, and the plain right click on "Gravity" asks again. The Alt click on "Inflate" ends
    // the list with two requests: one because the box is unticked and one for the mouse-down
    // itself.
    EXPECT_EQ(Services.Uploads,
              (std::vector<TGpuBuffer>{TGpuBuffer::gbGravity, TGpuBuffer::gbKeepInertiaFlag,
                                       TGpuBuffer::gbInflateStrength, TGpuBuffer::gbGravity,
                                       TGpuBuffer::gbInflateStrength, TGpuBuffer::gbInflateStrength}));
}

TEST_F(TParameterControlsTest, FloorIsMadeAtTheHeightShownAndReplacedOnlyBetweenSteps)
{
    // The height is chosen while the first floor still exists. The floor made later is a new
    // object, so it can have the 5 only from the control.
    C("Floor height").SetValue(5);
    C("Floor collision in Y").SetChecked(false);
    EXPECT_EQ(Form->World().FFloor, nullptr);
    EXPECT_FALSE(C("Floor height").Enabled());
    C("Floor collision in Y").SetChecked(true);
    ASSERT_NE(Form->World().FFloor, nullptr);
    EXPECT_EQ(Form->World().FFloor->FFloorHeight, 5.0f);
    EXPECT_EQ(Form->World().FFloor->FNodeName, "Floor");
    // Kept only to compare addresses, which tells an untouched floor from a new one put in its
    // place.
    const simulation::TFloorPlane* before = Form->World().FFloor.get();
    // While a step runs, unticking the box must not destroy the floor the step is using; the
    // change waits for ApplyPendingFloor.
    Form->FStepRunning = true;
    C("Floor collision in Y").SetChecked(false);
    EXPECT_EQ(Form->World().FFloor.get(), before); // the step still has its floor
    Form->FStepRunning = false;
    // Called after the flag is cleared. Only now does the world lose its floor, although the box
    // was unticked earlier.
    Form->ApplyPendingFloor();
    EXPECT_EQ(Form->World().FFloor, nullptr);
}

TEST_F(TParameterControlsTest, CouplingsOfTheSimulatePanel)
{
    // Switching inertia off also unticks "Fast animation", and with it locks the refinement value.
    C("Inertia").SetChecked(false);
    EXPECT_FALSE(C("Fast animation").Checked());
    EXPECT_FALSE(C("Fast animation refinement").Enabled());
    C("Inertia").SetChecked(true);
    EXPECT_FALSE(C("Fast animation").Checked()); // one way only

    // A value changed while its box is off stays in the control and the drag stays 0. Ticking the
    // box then brings it in: 0.5 / 100 = 0.005.
    C("Air resistance").SetChecked(false);
    C("Air resistance value").SetValue(0.5);
    EXPECT_EQ(Form->World().FAirResistance->FDrag, 0.0f);
    C("Air resistance").SetChecked(true);
    EXPECT_EQ(Form->World().FAirResistance->FDrag, 0.5f / 100);

    // The control corrects 0 to 1 itself, so what it shows and what ThreadCount returns agree.
    C("Thread count").SetValue(0);
    EXPECT_EQ(C("Thread count").Value(), 1); // never 0 into the pools
    EXPECT_EQ(Form->ThreadCount(), 1);

    // "Nailed" is ticked at the start, so it is cleared first. Choosing "On the fly" then both
    // clears and locks "Free nail at end", which is why the box is still unticked when "Nailed"
    // unlocks it again.
    C("Nailed").SetChecked(false);
    C("On the fly").SetChecked(true);
    EXPECT_FALSE(C("Free nail at end").Enabled());
    C("Nailed").SetChecked(true);
    EXPECT_TRUE(C("Free nail at end").Enabled());
    EXPECT_FALSE(C("Free nail at end").Checked()); // enabling never changes a value
}

TEST_F(TParameterControlsTest, UseGpuIsRefusedWithoutADevice)
{
    // Without a device the box starts locked. It is unlocked by hand so that the tick gets through
    // and the handler's own refusal is tested: it takes the tick back and locks the box again.
    C("Use GPU").SetEnabled(true);
    C("Use GPU").SetChecked(true);
    EXPECT_FALSE(C("Use GPU").Checked());
    EXPECT_FALSE(C("Use GPU").Enabled());
    EXPECT_TRUE(C("Use Multithread").Checked());
}

// A form that starts with two devices which are not of the processor type, so "Use GPU" can really
// be ticked.
class TGpuDeviceTest : public TFormFixture
{
protected:
    TGpuDeviceTest()
    {
        // The devices must be in the services before Start, because the form looks for them while
        // it starts up.
        Services.GpuDevices = {simulation::TComputeDevice("Device A"), simulation::TComputeDevice("Device B")};
        Start();
    }
};

// The devices a machine offers and the state the form must start in with them. Gpu and GpuEnabled
// differ when processor devices are the only ones: the box is offered but not ticked.
struct TDeviceChoiceCase
{
    const char* Name;
    std::vector<simulation::TComputeDevice> Devices;
    bool Gpu;         ///< "Use GPU" ticked at start
    bool GpuEnabled;  ///< and offered
    // An index into Devices, since the list shows them in the same number; with -1 the choice is
    // not checked.
    std::int32_t Use; ///< the list's device in use (-1: none)
};

// Not built on TFormFixture: each settings file needs its own folder, services and form, and one
// test body runs through three of them.
class TDeviceChoiceTest : public ::testing::TestWithParam<TDeviceChoiceCase>
{
};

TEST_P(TDeviceChoiceTest, TheStartUpChoosesAGraphicsDeviceElseAllThreads)
{
    // Whatever the settings file held: a graphics or accelerator device is the start-up choice;
    // devices of the processor type only, or none, give the processor's threads (all of them), and
    // a processor device stays in the list for a user to pick.
    const TDeviceChoiceCase& c = GetParam();
    // Two files that ask for opposite modes and one that asks for neither. The expectations are
    // the same for the three, which proves that the file has no say in this choice.
    for (const char* stored : {"Use GPU=1\r\nUse Multithread=0\r\n", "Use GPU=0\r\nUse Multithread=1\r\n", ""}) {
        // The order of these locals matters. They are destroyed in reverse, so the form goes
        // first, then the services it refers to, then the folder they work in.
        TTempRoot root;
        TScriptedServices services(root.Path());
        (void)TestApp();
        services.GpuDevices = c.Devices;
        // The file must be in place before FormCreate runs on a form that was told to use it;
        // written later, it could not show that its values are overruled.
        WriteFile(root.Path() / "tressloom.ini", std::string("[Simulation parameters]\r\n") + stored);
        TMainForm form(services);
        UseSettingsFile(form);
        form.FormCreate();
        form.FormShow();
        EXPECT_EQ(form.Control("Use GPU").Checked(), c.Gpu) << stored;
        EXPECT_EQ(form.Control("Use GPU").Enabled(), c.GpuEnabled) << stored;
        EXPECT_EQ(form.Control("GPU list").Enabled(), c.Gpu) << stored;
        EXPECT_EQ(form.Control("GPU list").Items().size(), c.Devices.size()) << stored;
        // Exactly one of the two modes is ticked after the start, never both and never neither.
        EXPECT_EQ(form.Control("Use Multithread").Checked(), !c.Gpu) << stored;
        // The thread count is checked only when the processor does the work, where it must be the
        // full count of processors.
        if (!c.Gpu) {
            EXPECT_EQ(form.Control("Thread count").Value(), services.ProcessorCount()) << stored;
        }
        if (c.Use >= 0) {
            EXPECT_EQ(form.Control("GPU list").ItemIndex(), c.Use) << stored;
        }
        // Only processor devices are present: the start-up did not take one, but a tick by the
        // user is accepted and moves the exclusive choice over from the threads.
        if (!c.Gpu && c.GpuEnabled) { // a user can still pick the processor's device
            form.Control("Use GPU").SetChecked(true); // the box's click
            EXPECT_TRUE(form.Control("Use GPU").Checked());
            EXPECT_TRUE(form.Control("GPU list").Enabled());
            EXPECT_FALSE(form.Control("Use Multithread").Checked());
        }
        // No fixture closes this form, so the test does it. The checks above are all non-fatal, so
        // a failed one cannot skip this call.
        form.FormDestroy();
    }
}

// The flag `true` marks a device of the processor type. "ProcessorThenGraphics" expects index 1,
// so the choice skips the processor device in first place and does not just take the top of the
// list. With processor devices only, the list stands at 0 although GPU mode is off.
INSTANTIATE_TEST_SUITE_P(
    Devices, TDeviceChoiceTest,
    ::testing::Values(
        TDeviceChoiceCase{"None", {}, false, false, -1},
        TDeviceChoiceCase{"Graphics", {simulation::TComputeDevice("Device A")}, true, true, 0},
        TDeviceChoiceCase{"ProcessorOnly", {simulation::TComputeDevice("pthread-cpu", true)}, false, true, 0},
        TDeviceChoiceCase{"TwoProcessors",
                          {simulation::TComputeDevice("cpu A", true), simulation::TComputeDevice("cpu B", true)},
                          false, true, 0},
        TDeviceChoiceCase{"ProcessorThenGraphics",
                          {simulation::TComputeDevice("cpu", true), simulation::TComputeDevice("gpu")}, true, true, 1}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TGpuDeviceTest, MultithreadAndGpuExcludeEachOtherAndTheListChoosesTheDevice)
{
    TControl& gpu = Form->Control("Use GPU");
    TControl& multithread = Form->Control("Use Multithread");
    gpu.SetChecked(true);
    EXPECT_FALSE(multithread.Checked());
    EXPECT_TRUE(Form->Control("GPU list").Enabled());
    // The exclusion works from both sides: ticking either box unticks the other, and the device
    // list is open only while GPU mode is on.
    multithread.SetChecked(true);
    EXPECT_FALSE(gpu.Checked());
    EXPECT_FALSE(Form->Control("GPU list").Enabled());
    // UserActivate stands for the user's choice of the second entry. Its index must reach the
    // services even though GPU mode was just switched off.
    Form->Control("GPU list").UserActivate(1);
    EXPECT_EQ(Services.SelectedDevice, 1);
}

TEST_F(TParameterControlsTest, CollisionHandlersWriteOnlyTheActiveCollisionItem)
{
    // Both scene items live on the stack, and the form gets only plain pointers to them.
    simulation::TCollisionItem item;
    simulation::TDynamicActor cloth;
    C("Collision distance").SetValue(0.5); // no active item: the value stays in the control only
    EXPECT_TRUE(Services.ScriptedGui.Messages.empty());

    // With a collision item active, each of the three controls writes its own field of the item.
    Form->FActiveSceneItem = &item;
    C("Collision distance").SetValue(0.3);
    C("Friction value").SetValue(0.9);
    C("Use animation").SetChecked(false);
    EXPECT_FLOAT_EQ(item.FCollisionDistance, 0.3f);
    EXPECT_FLOAT_EQ(item.FFriction, 0.9f);
    EXPECT_FALSE(item.FAnimated);

    // While a collision import is pending, the control speaks for the import to come and not for
    // the active item, which keeps its 0.3.
    Form->FPendingImport = TImportKind::ikCollision;
    C("Collision distance").SetValue(0.7);
    EXPECT_FLOAT_EQ(item.FCollisionDistance, 0.3f);

    // A cloth actor is the wrong kind of item for this panel: the user is told so, and the cloth's
    // own field of the same name stays 0.
    Form->FPendingImport = TImportKind::ikNone;
    Form->FActiveSceneItem = &cloth;
    C("Collision distance").SetValue(0.8);
    EXPECT_EQ(Services.ScriptedGui.Messages, std::vector<std::string>{cCollisionItemRequired});
    EXPECT_EQ(cloth.FCollisionDistance, 0.0f);
    // The form outlives these locals, so it must let go of the pointer before they are destroyed.
    Form->FActiveSceneItem = nullptr;
}

TEST_F(TParameterControlsTest, SubDivideAndUseAnimationAreNeverBothChecked)
{
    // The two boxes exclude each other in both directions, and "Record current animation" is open
    // only while "Use animation" is ticked.
    C("Collision SubDivide").SetChecked(true);
    EXPECT_FALSE(C("Use animation").Checked());
    EXPECT_FALSE(C("Record current animation").Enabled());
    C("Use animation").SetChecked(true);
    EXPECT_FALSE(C("Collision SubDivide").Checked());
    EXPECT_TRUE(C("Record current animation").Enabled());
}

TEST_F(TParameterControlsTest, NewAnimationClosesTheActiveItemsCacheFile)
{
    simulation::TCollisionItem item;
    item.FAnimationFileName = Root.Path() / "cache.bin";
    // A real file is created and left open, so that the test can see the handler close it.
    item.FAnimationFile = std::make_unique<simulation::TUntypedFile>(
        item.FAnimationFileName, simulation::TUntypedFile::TOpenMode::omCreate);
    Form->FActiveSceneItem = &item;
    // With an empty host list the handler does nothing, and the file stays open even though the
    // box is ticked.
    Form->FHostList.Entries.clear();
    C("New animation").SetChecked(true); // no host items: nothing happens
    EXPECT_TRUE(item.AnimationFileOpen());
    // Unticked first, so that the next tick is a change again and runs the handler.
    C("New animation").SetChecked(false);
    Form->FHostList.Entries = {"Body"};
    C("New animation").SetChecked(true);
    EXPECT_FALSE(item.AnimationFileOpen());
    EXPECT_FALSE(C("New animation").Enabled());
    // The handler enters a busy state on its way; a depth of 0 shows that each entry was matched
    // by a leave.
    EXPECT_EQ(Form->BusyDepth(), 0);
    Form->FActiveSceneItem = nullptr;
}

// The self-collision distance set first, the detection distance typed after it if there is one,
// and the detection distance that must remain.
struct TDetectionCase
{
    const char* Name;
    double Self;
    double Typed; ///< NaN: only the self-collision distance is set
    double Detection;
};

class TDetectionTest : public TParameterControlsTest, public ::testing::WithParamInterface<TDetectionCase>
{
};

TEST_P(TDetectionTest, DetectionDistanceFollowsTheSelfCollisionDistance)
{
    const TDetectionCase& d = GetParam();
    // This must come first, because setting the self-collision distance overwrites the detection
    // distance. In the other order the typed value would be lost before it was judged.
    C("Self collision distance").SetValue(d.Self);
    if (!std::isnan(d.Typed))
        C("Detection distance").SetValue(d.Typed);
    EXPECT_FLOAT_EQ(float(C("Detection distance").Value()), float(d.Detection));
    EXPECT_TRUE(Services.ScriptedGui.Messages.empty()); // no cloth actor: nothing written, nothing said
}

INSTANTIATE_TEST_SUITE_P(Cases, TDetectionTest,
                         ::testing::Values(TDetectionCase{"Doubled", 0.3, N, 0.6},
                                           TDetectionCase{"ClampedAtTwo", 1, N, 2},
                                           TDetectionCase{"TypedTooLowIsRaised", 0.5, 0.6, 1},
                                           TDetectionCase{"TypedAboveOneAndAHalf", 0.5, 0.8, 0.8}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TParameterControlsTest, SelfCollisionHandlersWriteTheClothActor)
{
    // The world takes the actor over and returns a reference to it, so this test has nothing to
    // free.
    auto& cloth = Form->World().SetClothActor(std::make_unique<simulation::TDynamicActor>());
    simulation::TCollisionItem item;
    Form->FActiveSceneItem = &cloth;
    // One change writes two fields: the distance itself, and through the detection distance its
    // double, 0.8, as the search distance.
    C("Self collision distance").SetValue(0.4);
    EXPECT_FLOAT_EQ(cloth.FCollisionDistance, 0.4f);
    EXPECT_FLOAT_EQ(cloth.FSelfSearchDistance, 0.8f);
    C("Self collision method").UserActivate(1);
    C("Self collision direction").UserActivate(0);
    EXPECT_EQ(cloth.FSelfCollisionMethod, 1);
    EXPECT_EQ(cloth.FSelfCollisionSide, 0);
    // With a collision item active, the distance and the method are each refused with a message,
    // and the two texts differ. The cloth keeps its distance 0.4 but gets the new search distance,
    // 2 * 0.6 = 1.2.
    Form->FActiveSceneItem = &item;
    C("Self collision distance").SetValue(0.6);
    C("Self collision method").UserActivate(0);
    EXPECT_EQ(Services.ScriptedGui.Messages,
              (std::vector<std::string>{cClothActorRequired, cClothActorRequiredDot}));
    EXPECT_FLOAT_EQ(cloth.FCollisionDistance, 0.4f);
    EXPECT_FLOAT_EQ(cloth.FSelfSearchDistance, 1.2f); // the detection handler writes the cloth itself
    Form->FActiveSceneItem = nullptr;
}

TEST_F(TParameterControlsTest, CtrlClickOnDetectionDistanceTakesTheLongestEdge)
{
    auto& cloth = Form->World().SetClothActor(std::make_unique<simulation::TDynamicActor>());
    // A right-angled triangle with edges of 1.2, 0.5 and sqrt(1.44 + 0.25) = 1.3. The longest edge
    // joins the last two points, so a search that looked only at edges from the first point would
    // find 1.2.
    cloth.FVertexPositions = {{0, 0, 0}, {1.2f, 0, 0}, {0, 0.5f, 0}};
    cloth.FTriangles = {0, 1, 2};
    // The argument says whether Ctrl is held. A plain click leaves the value at its start, 1.
    Form->DetectionDistanceClick(false);
    EXPECT_FLOAT_EQ(float(C("Detection distance").Value()), 1.0f);
    // The value becomes the longest edge times 1.2, 1.3 * 1.2 = 1.56, and goes to the cloth as
    // well.
    Form->DetectionDistanceClick(true);
    EXPECT_FLOAT_EQ(float(C("Detection distance").Value()), 1.3f * 1.2f);
    EXPECT_FLOAT_EQ(cloth.FSelfSearchDistance, 1.3f * 1.2f);
    // The longest edge is now about 0.141, which would give about 0.17, so the lower limit of 1
    // takes over.
    cloth.FVertexPositions = {{0, 0, 0}, {0.1f, 0, 0}, {0, 0.1f, 0}};
    Form->DetectionDistanceClick(true);
    EXPECT_FLOAT_EQ(float(C("Detection distance").Value()), 1.0f); // at least 1
}

TEST_F(TParameterControlsTest, VideoOutsideAFinishedRunOnlySetsTheBox)
{
    std::vector<bool> onTop;
    // Replaces the form's own window call by a record, so that both the switching and its order
    // can be checked.
    Form->FSetStayOnTop = [&](bool on) { onTop.push_back(on); };
    // No run has finished yet, so the tick starts no playback and does not touch the window.
    C("Video").SetChecked(true);
    EXPECT_TRUE(C("Video").Checked());
    EXPECT_FALSE(Form->PlaybackTimer().isActive());
    EXPECT_TRUE(onTop.empty());
    // Cleared so that the tick further down is a change again.
    C("Video").SetChecked(false);
    // After a finished dynamic run: the file is made while the window leaves stay-on-top, and the
    // playback starts from frame 0 to record it.
    C("Dynamic run").SetCaption(cSendAnimationCaption);
    // The form tells a finished run by the caption just given to the "Dynamic run" button. A
    // position other than 0 is set so that the rewind can be seen.
    Form->FTimelinePosition = 12;
    C("Video").SetChecked(true);
    // Off first, then on again: the window leaves stay-on-top before the file is made and returns
    // to it afterwards.
    EXPECT_EQ(onTop, (std::vector<bool>{false, true}));
    EXPECT_EQ(Form->AviRecorder().Filename(), (Root.Path() / "Recorded simulation.avi").string());
    EXPECT_TRUE(Form->AviRecorder().Recording());
    EXPECT_TRUE(Form->PlaybackTimer().isActive());
    EXPECT_EQ(Form->FTimelinePosition, 0);
    // The test leaves a playback running and a recording open, so it ends both itself, the timer
    // before the file.
    Form->PlaybackTimer().stop();
    Form->AviRecorder().CloseAVIFile(true);
}

TEST_F(TParameterControlsTest, DirectionIsEnabledOnlyForNormalsWithApplyDistance)
{
    // "Self collision method" still stands at its start index 0, so the tick alone does not open
    // the direction.
    C("Self collision apply distance").SetChecked(true);
    EXPECT_FALSE(C("Self collision direction").Enabled()); // "By distance"
    // Index 1 together with the ticked box opens the direction; both conditions are needed.
    C("Self collision method").UserActivate(1);
    EXPECT_TRUE(C("Self collision direction").Enabled());
    // Unticking the box locks the direction although the method still stands at 1, and locks both
    // distances with it.
    C("Self collision apply distance").SetChecked(false);
    EXPECT_FALSE(C("Self collision direction").Enabled());
    EXPECT_FALSE(C("Self collision distance").Enabled());
    EXPECT_FALSE(C("Detection distance").Enabled());
}

TEST_F(TParameterControlsTest, NeighbourhoodBoxesEnableTheirValues)
{
    // "Minimum distance" depends on two boxes: "Distance min" and, above it, "Use vertices
    // neighborhood", which is ticked at the start. Unticking the upper one locks the value while
    // the lower box stays ticked.
    C("Distance min").SetChecked(true);
    EXPECT_TRUE(C("Minimum distance").Enabled());
    C("Use vertices neighborhood").SetChecked(false);
    EXPECT_FALSE(C("Minimum distance").Enabled());
    EXPECT_FALSE(C("Neighborhood distance").Enabled());
    // "Detection by extension" runs opposite to the neighborhood box: it is ticked when that one
    // is cleared and cleared when that one is ticked.
    EXPECT_TRUE(C("Detection by extension").Checked());
    C("Use vertices neighborhood").SetChecked(true);
    EXPECT_FALSE(C("Detection by extension").Checked());
    C("Use vertices extension").SetChecked(true);
    EXPECT_TRUE(C("Extension count").Enabled());
    C("Dynamic SubDivide").SetChecked(true);
    EXPECT_TRUE(C("Dynamic subdivision length").Enabled());
}

TEST_F(TParameterControlsTest, ForcesAndSpringsPairs)
{
    // In this pair the later tick wins and clears the other box. Both may also be off, as they are
    // at the start.
    C("Scale vertical").SetChecked(true);
    C("Scale horizontal").SetChecked(true);
    EXPECT_FALSE(C("Scale vertical").Checked());
    C("Scale vertical").SetChecked(true);
    EXPECT_FALSE(C("Scale horizontal").Checked());

    // This pair behaves differently from the scale boxes above: after one box and then the other
    // is ticked, neither stays ticked.
    C("Rigidify selection").SetChecked(true);
    C("Rigidify neighbors").SetChecked(true);
    EXPECT_FALSE(C("Rigidify selection").Checked());
    EXPECT_FALSE(C("Rigidify neighbors").Checked());

    C("Rigidify distance min").SetChecked(true);
    EXPECT_TRUE(C("Rigidify minimum distance").Enabled());
}

TEST_F(TParameterControlsTest, UncheckingSoftSelectionKeepsOnlyTheRedPoints)
{
    simulation::TCollisionItem item;
    Form->FActiveSceneItem = &item;
    int applied = 0;
    // Counts the calls in place of the real selection, so the colors below change through the
    // unticking alone.
    Form->FApplySoftSelection = [&](TMainForm&) { ++applied; };
    // While soft selection is off, a new iteration count is kept but applies nothing.
    C("Soft selection iterations").SetValue(5); // off: nothing applied
    EXPECT_EQ(applied, 0);
    auto& points = Form->SelectionPoints();
    // One red, one orange and one blue point. Positions and colors run in parallel, so each point
    // adds one entry to both lists.
    for (const TVector4f color : {TVector4f{1, 0, 0, 1}, TVector4f{1, 0.5f, 0, 1}, TVector4f{0, 0, 1, 1}}) {
        points.Positions().Add(TVector3f{0, 0, 0});
        points.Colors().Add(color);
    }
    C("Soft selection extension iterations").SetChecked(true);
    EXPECT_TRUE(Form->FSoftSelectionOn);
    // The second of the two calls counted below: ticking the box applied the selection once, and
    // changing the count while it is on applies it again.
    C("Soft selection iterations").SetValue(6);
    EXPECT_EQ(applied, 2);
    C("Soft selection extension iterations").SetChecked(false);
    EXPECT_FALSE(Form->FSoftSelectionOn);
    std::vector<float> reds;
    for (std::int32_t i = 0; i < points.Colors().Count(); ++i)
        reds.push_back(points.Colors()[i].X);
    // The list still has three entries. The red point keeps its 1, the orange one falls from 1 to
    // 0 although its red part was full, and the blue one stays at 0, so the handler looks at the
    // whole color and not at red alone.
    EXPECT_EQ(reds, (std::vector<float>{1, 0, 0}));
    Form->FActiveSceneItem = nullptr;
}

// ---- Wind and Force Field ------------------------------------------------------------------------

TEST_F(TParameterControlsTest, WindAndForceFieldUploadTheirValuesInGpuMode)
{
    // Before GPU mode is on, the change goes into the world only.
    C("Strength").SetValue(3);
    EXPECT_TRUE(Services.Uploads.empty());
    Form->World().FUseGpu = true;
    C("Strength").SetValue(4);
    C("Random").SetValue(1);
    C("Force").SetValue(10);
    C("Force field X").SetValue(20);
    C("Wind turn").SetValue(45);
    Form->ControlRightClick("Strength", false); // every mouse-down uploads the value again
    Form->ControlRightClick("Random", true);
    // The five changes ask once each, in the order they were made. The plain click on "Strength"
    // adds one request. The Alt click on "Random" adds two, because the reset from 1 to 0 is a
    // change of its own besides the mouse-down.
    EXPECT_EQ(Services.Uploads,
              (std::vector<TGpuBuffer>{TGpuBuffer::gbWindStrength, TGpuBuffer::gbWindTurbulence,
                                       TGpuBuffer::gbForceFieldStrength, TGpuBuffer::gbForceFieldCentre,
                                       TGpuBuffer::gbWindDirection, TGpuBuffer::gbWindStrength,
                                       TGpuBuffer::gbWindTurbulence, TGpuBuffer::gbWindTurbulence}));
}

TEST_F(TParameterControlsTest, TurnAndPitchMakeAUnitWindAndResetRotationKeepsTheStoredDirection)
{
    const auto length = [](TVector3f d) { return std::sqrt(d.X * d.X + d.Y * d.Y + d.Z * d.Z); };
    // Pressed first to start from a known state: with turn and pitch at 0 the wind has no X and no
    // Y part, so it blows along Z.
    C("Reset rotation").UserActivate();
    const TVector3f reset = Form->World().FAirResistance->FWindDirection;
    EXPECT_EQ(reset.X, 0);
    EXPECT_EQ(reset.Y, 0);
    C("Wind turn").SetValue(90);
    TVector3f d = Form->World().FAirResistance->FWindDirection;
    EXPECT_NEAR(length(d), 1, 1e-5);
    EXPECT_NEAR(d.Y, 0, 1e-5); // a turn stays horizontal
    // Looking straight up or down leaves only the Y part. Its absolute value is compared, so the
    // test fixes that the wind is vertical but not the sign for a negative pitch.
    C("Wind pitch").SetValue(-90);
    d = Form->World().FAirResistance->FWindDirection;
    EXPECT_NEAR(length(d), 1, 1e-5);
    EXPECT_NEAR(std::abs(d.Y), 1, 1e-5);
    C("Reset rotation").UserActivate();
    EXPECT_EQ(C("Wind turn").Value(), 0);
    EXPECT_EQ(C("Wind pitch").Value(), 0);
}

TEST_F(TParameterControlsTest, WindPresetRoundTripAndADamagedPresetChangesNothing)
{
    // None of these four is a start value, so the loading further down cannot succeed by leaving
    // the defaults in place.
    C("Wind turn").SetValue(30);
    C("Wind pitch").SetValue(-20);
    C("Strength").SetValue(7.5);
    C("Delta time").SetValue(12);
    Form->WindPanel().SaveWindPreset("breeze");
    // The file's text is kept to show at the end that the refused presets did not rewrite it.
    const std::string line = ReadFile(Root.Path() / "Recorded Wind" / "breeze.wnd");
    // Two directions are noted because they are not the same thing: the one in the world is turned
    // with the indicator, the other is the arrow's own, which is what the file stores.
    const TVector3f saved = Form->World().FAirResistance->FWindDirection;
    const TVector3f arrow = Form->WindPanel().WindArrow().Direction().AsAffineVector();
    // Moved away from the saved values, so that only the loading can bring them back.
    C("Wind turn").SetValue(-100);
    C("Strength").SetValue(1);
    C("Delta time").SetValue(3);
    C("Wind presets").SetItems({"breeze"}); // as the window lists them at its show
    C("Wind presets").UserActivate(0);
    EXPECT_EQ(C("Wind turn").Value(), 30);
    EXPECT_EQ(C("Wind pitch").Value(), -20);
    EXPECT_FLOAT_EQ(float(C("Strength").Value()), 7.5f);
    EXPECT_EQ(C("Delta time").Value(), 12);
    // The text carries the arrow's own direction exactly and the arrow takes it back (the scene keeps
    // a direction unit length, which may move its last bit); the wind blows along it as drawn, turned
    // with the indicator, as before the save.
    const TVector3f text = ReadWindFile(Root.Path() / "Recorded Wind" / "breeze.wnd").Direction;
    // Compared exactly: the text must hold enough digits to give back the very same floats.
    EXPECT_EQ(text.X, arrow.X);
    EXPECT_EQ(text.Y, arrow.Y);
    EXPECT_EQ(text.Z, arrow.Z);
    const TVector3f loaded = Form->WindPanel().WindArrow().Direction().AsAffineVector();
    EXPECT_FLOAT_EQ(loaded.X, arrow.X);
    EXPECT_FLOAT_EQ(loaded.Z, arrow.Z);
    const TVector3f wind = Form->World().FAirResistance->FWindDirection;
    EXPECT_NEAR(wind.X, saved.X, 1e-5);
    EXPECT_NEAR(wind.Y, saved.Y, 1e-5);
    EXPECT_NEAR(wind.Z, saved.Z, 1e-5);
    EXPECT_EQ(Form->World().FAirResistance->FWindStrength, 7.5f);
    EXPECT_TRUE(Services.ScriptedGui.Messages.empty());

    // The damage comes after two readable entries. A loader that applied values while reading
    // would leave turn 10 and pitch 5, so the whole file has to be read and accepted before a
    // control moves.
    WriteFile(Root.Path() / "Recorded Wind" / "bad.wnd", "Turn:10;Pitch:5;X Direction:x");
    // Besides the damaged file, a preset that does not exist and a name that leads out of the
    // preset folder are refused in the same way: one message, and the controls stay as they are.
    for (const char* name : {"bad", "missing", "../breeze"}) {
        // Emptied for each name, so that the count of one belongs to this name alone.
        Services.ScriptedGui.Messages.clear();
        Form->WindPanel().SelectWindPreset(name);
        EXPECT_EQ(Services.ScriptedGui.Messages.size(), 1u) << name;
        EXPECT_EQ(C("Wind turn").Value(), 30) << name;
        EXPECT_EQ(C("Wind pitch").Value(), -20) << name;
    }
    EXPECT_EQ(ReadFile(Root.Path() / "Recorded Wind" / "breeze.wnd"), line);
}

TEST_F(TParameterControlsTest, DynamicWindButtonsWriteAndReadTheirFiles)
{
    // Nothing has been generated yet, so there is no file to load, and the user is told which one
    // is missing.
    C("Load last dynamic wind").UserActivate();
    EXPECT_EQ(Services.ScriptedGui.Messages,
              (std::vector<std::string>{"Warning, no saved wind file found (Saved wind.rwd)."}));
    EXPECT_EQ(Services.ScriptedGui.Warnings, Services.ScriptedGui.Messages) << "told with the warning icon";
    C("Strength").SetValue(2);
    C("Random").SetValue(1);
    C("Delta time").SetValue(5);
    C("Generate dynamic wind").UserActivate();
    EXPECT_EQ(Form->StatusText(), "Dynamic wind generated!");
    // Frames are counted from 0 up to and including the timeline's maximum, so there must be more
    // lines than that maximum.
    EXPECT_GT(Form->WindPanel().Wind().FrameLines().size(), std::size_t(TimelineMaximum(*Form)));
    // Changed after the generating, so the 2 expected next can come only from the loaded file.
    C("Strength").SetValue(9);
    C("Load last dynamic wind").UserActivate();
    EXPECT_FLOAT_EQ(float(C("Strength").Value()), 2);
    Form->WindPanel().ApplyWindFrame(0); // the first frame of a gust is the base wind
    EXPECT_FLOAT_EQ(Form->World().FAirResistance->FWindStrength, 2);
    C("Reset wind").UserActivate();
    EXPECT_EQ(C("Strength").Value(), 0);
    EXPECT_FLOAT_EQ(float(C("Delta strength").Value()), 0.1f); // its own minimum
    EXPECT_EQ(C("Delta time").Value(), 1);
    EXPECT_EQ(Form->World().FAirResistance->FWindStrength, 0);

    // Gusts of two lines until the lines outnumber the timeline's maximum: Poser's 10 frames end at 9.
    Form->FHostList.HasFrameCount = true;
    // The host list and the scene settings each hold the frame count, so both get the same 10.
    Form->FHostList.FSceneFrameCount = Form->FSceneSettings.FSceneFrameCount = 10;
    Form->FHostList.TimelineMax = 9;
    C("Generate dynamic wind").UserActivate();
    // Lines are added in twos: 8 do not yet outnumber the maximum of 9, and 10 do.
    EXPECT_EQ(Form->WindPanel().Wind().FrameLines().size(), 10u);
}

// A frame file is read within its own wide bounds, but the world blows with what the controls show.
TEST_F(TParameterControlsTest, WindFramesReachTheWorldThroughTheirControls)
{
    // The wind comes from two files read by one button: this one holds the base wind and the
    // steps, the next one a line for each frame.
    WriteFile(Exchange() / "Saved wind.rwd",
              "Turn:0;Pitch:0;X Direction:0;Y Direction:0;Z Direction:1;Strength:2;"
              "Random:0.5;Delta Strength:1;Delta Turn:10;Delta Pitch:5;Delta Time:10");
    // The first frame lies far above what the controls allow, the second below it, and the third
    // within it.
    WriteFile(Exchange() / "Animated hair.rwd",
              "Strength:1000000000.000;Random:1000000000.000;Turn:0;Pitch:0\r\n"
              "Strength:-5.000;Random:-1.000;Turn:0;Pitch:0\r\n"
              "Strength:12.500;Random:1.250;Turn:10;Pitch:0\r\n");
    C("Load last dynamic wind").UserActivate();
    // The text after << is evaluated only when the assertion fails, so front() is never called on
    // an empty list.
    ASSERT_TRUE(Services.ScriptedGui.Messages.empty()) << Services.ScriptedGui.Messages.front();
    struct TFrameCase
    {
        std::int32_t Frame;
        double Strength, Random; ///< as the controls show them
    };
    // 1000000000 is cut to the upper bounds 50 and 3, -5 and -1 are raised to 0, and 12.5 and 1.25
    // pass unchanged. The world is checked against the same numbers, so it cannot have taken the
    // file's values past the controls.
    for (const TFrameCase& f : {TFrameCase{0, 50, 3}, TFrameCase{1, 0, 0}, TFrameCase{2, 12.5, 1.25}}) {
        Form->WindPanel().ApplyWindFrame(f.Frame);
        EXPECT_FLOAT_EQ(float(C("Strength").Value()), float(f.Strength)) << f.Frame;
        EXPECT_FLOAT_EQ(float(C("Random").Value()), float(f.Random)) << f.Frame;
        EXPECT_FLOAT_EQ(Form->World().FAirResistance->FWindStrength, float(f.Strength)) << f.Frame;
        EXPECT_FLOAT_EQ(Form->World().FAirResistance->FTurbulence, float(f.Random)) << f.Frame;
    }
}

// Before the turn or the pitch ever moved, the wind files carry the arrow's direction as it is drawn.
TEST_F(TParameterControlsTest, WindFilesWrittenBeforeAnyTurnCarryTheArrowsDirection)
{
    // Read before anything is written, while turn and pitch still have their start values.
    const TVector3f arrow = Form->WindPanel().WindArrow().Direction().AsAffineVector();
    Form->WindPanel().SaveWindPreset("start");
    C("Generate dynamic wind").UserActivate();
    // The preset and the generated wind are written by different actions into different folders,
    // and both must carry the same direction.
    for (const fs::path& file :
         {Root.Path() / "Recorded Wind" / "start.wnd", Exchange() / "Saved wind.rwd"}) {
        const TVector3f written = ReadWindFile(file).Direction;
        EXPECT_EQ(written.X, arrow.X) << file;
        EXPECT_EQ(written.Y, arrow.Y) << file;
        EXPECT_EQ(written.Z, arrow.Z) << file;
    }
    // If the arrow had no direction, files full of zeros would pass the comparisons above; this
    // rules it out.
    EXPECT_NE(arrow.X * arrow.X + arrow.Y * arrow.Y + arrow.Z * arrow.Z, 0.0f);
}

// Alt + right click on "Show wind" and "Show Force Field" unchecks them and hides their indicators.
TEST_F(TParameterControlsTest, AltRightClickHidesTheWindAndForceFieldIndicators)
{
    // Each box with a function that tells whether its indicator is visible, since the two
    // indicators are reached through different calls.
    const std::pair<const char*, std::function<bool(TMainForm&)>> boxes[] = {
        {"Show wind", [](TMainForm& f) { return f.WindPanel().WindArrow().Visible(); }},
        {"Show Force Field", [](TMainForm& f) { return f.WindPanel().ForceFieldIndicator().Visible(); }}};
    for (const auto& [id, shown] : boxes) {
        C(id).SetChecked(true);
        // The indicator must really be visible before the reset, or its absence afterwards would
        // prove nothing.
        ASSERT_TRUE(shown(*Form)) << id;
        Form->ControlRightClick(id, true);
        EXPECT_FALSE(C(id).Checked()) << id;
        EXPECT_FALSE(shown(*Form)) << id;
    }
}

TEST_F(TParameterControlsTest, ForceFieldTrackBarsMoveTheCentreInTheViewPlane)
{
    // The track bars move the centre relative to this base. Three different numbers make a
    // mixed-up axis show.
    Form->FForceFieldBase = TVector3f{1, 2, 3};
    C("Force field X").SetValue(100);
    // Position 100 on the bar stands for 25 units along the camera's own axis, so the expected
    // shift is taken from the camera and not from the world's X.
    const foundation::TVector4f right = Form->Camera().AbsoluteEyeSpaceVector(0, 25, 0);
    const TVector3f centre = Form->World().FForceField->FCentre;
    EXPECT_NEAR(centre.X, 1 + right.X, 1e-4);
    EXPECT_NEAR(centre.Y, 2 + right.Y, 1e-4);
    EXPECT_NEAR(centre.Z, 3 + right.Z, 1e-4);
    // Makes the present centre the new base and brings the bar back to 0, so the next movement
    // starts from where the field now is.
    Form->WindPanel().RebaseForceField();
    EXPECT_EQ(C("Force field X").Value(), 0);
    EXPECT_EQ(Form->FForceFieldBase.X, centre.X);
    // Puts the centre on the camera's target and makes that the base too; otherwise the next
    // movement of a bar would start from the old place.
    C("Center Force Field").UserActivate();
    const TVector3f target = Form->Camera().TargetObject()->Position().AsAffineVector();
    EXPECT_EQ(Form->World().FForceField->FCentre.X, target.X);
    EXPECT_EQ(Form->FForceFieldBase.Z, target.Z);
}

TEST_F(TParameterControlsTest, ApplyButtonsRunTheImportOfTheirPanel)
{
    std::vector<TImportKind> imports;
    // Records the kind of import asked for instead of running it.
    Form->FRunImport = [&](TMainForm&, TImportKind kind) { imports.push_back(kind); };
    C("Apply collision parameters").UserActivate();
    for (const TImportKind pending : {TImportKind::ikCloth, TImportKind::ikHair, TImportKind::ikNone}) {
        Form->FPendingImport = pending;
        C("Apply dynamic parameters").UserActivate();
    }
    // The collision button asks for a collision import. The dynamic button follows the pending
    // one, and with none pending it asks for hair, which is why hair stands there twice.
    EXPECT_EQ(imports, (std::vector<TImportKind>{TImportKind::ikCollision, TImportKind::ikCloth,
                                                 TImportKind::ikHair, TImportKind::ikHair}));
}

// A field whose minimum is above 0 takes "0.1" typed over its value: the "0" on the way is not clamped
// under the caret; a value left out of range is brought in when the field is left.
TEST_F(TParameterControlsTest, TypedValueIsClampedWhenTheFieldIsLeftNotWhileTyping)
{
    // The panel owns the widget made for it, so it frees the widget at the end of the test.
    QWidget panel;
    (void)MakeControlWidget(*Form, C("Collision distance"), &panel);
    // The spin edits carry no meta-object of their own: find the field, then its owner.
    auto* field = panel.findChild<QLineEdit*>();
    // The missing field is handled before its parent is asked for, so a failed search ends in the
    // assertion below and not in a crash.
    auto* spin = field ? dynamic_cast<TFloatSpinEdit*>(field->parentWidget()) : nullptr;
    ASSERT_NE(spin, nullptr);
    // The case that types "0" means something only when 0 lies below the minimum, so this is
    // checked first.
    ASSERT_GT(C("Collision distance").Min(), 0.0);
    struct TTypedCase
    {
        const char* Typed;
        const char* TextWhileTyping;
        double ValueAfterLeaving;
        const char* TextAfterLeaving;
    };
    // "0" and "99999" stay in the field as typed and turn into the minimum and the maximum when it
    // is left. nullptr means that the text shown afterwards is not compared, only the value.
    const TTypedCase cases[] = {{"0.1", "0.1", 0.1, "0.1"},
                                {"0", "0", C("Collision distance").Min(), nullptr},
                                {"99999", "99999", C("Collision distance").Max(), nullptr}};
    for (const TTypedCase& c : cases) {
        // With everything selected the first key replaces the old text, as when a user types over
        // it.
        spin->Field().selectAll();
        QTest::keyClicks(&spin->Field(), c.Typed);
        EXPECT_EQ(spin->Field().text().toStdString(), c.TextWhileTyping) << c.Typed;
        // The event is sent by hand because the panel is never shown. sendEvent returns only after
        // it is handled, so the value can be checked on the next lines.
        QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(&spin->Field(), &leave);
        EXPECT_FLOAT_EQ(float(C("Collision distance").Value()), float(c.ValueAfterLeaving)) << c.Typed;
        EXPECT_FLOAT_EQ(spin->Value(), float(c.ValueAfterLeaving)) << c.Typed;
        if (c.TextAfterLeaving) {
            EXPECT_EQ(spin->Field().text().toStdString(), c.TextAfterLeaving) << c.Typed;
        }
    }
}

// "Detection distance" keeps above 1.5 x the self-collision distance (0.5 here): a typed value is
// judged when the typing ends (Return, or the field left), whole, so the replacement of its "0" on
// the way never takes the keys typed after it; a step is judged at once. The self-collision
// distance, which writes the detection distance, takes its keys the same way.
TEST_F(TParameterControlsTest, ATypedValueIsJudgedByTheFieldsRuleWhenTheTypingEnds)
{
    // The world needs a cloth actor here, because each case also checks the search distance that
    // the actor receives.
    auto& cloth = Form->World().SetClothActor(std::make_unique<simulation::TDynamicActor>());
    // The two distances are locked while this box is unticked, and a locked field takes no keys.
    C("Self collision apply distance").SetChecked(true); // the fields take keys
    QWidget panel;
    // Both rows are built on one panel, because a change of the first control has to show in the
    // text field of the second.
    for (const char* id : {"Self collision distance", "Detection distance"})
        (void)MakeControlWidget(*Form, C(id), &panel);
    // Finds the row by its id and then the text field in it; null if either is missing.
    const auto field = [&](const char* id) {
        QWidget* row = panel.findChild<QWidget*>(id);
        return row != nullptr ? row->findChild<TSpinTextField*>() : nullptr;
    };
    struct TTypedCase
    {
        const char* Name;
        const char* Field;
        // '\b' in these strings is Backspace.
        const char* Keys; ///< '^' Up, '_' Down, '\r' Return, '>' the field left; the rest typed
        const char* Text; ///< the field's text once the keys are in
        double Detection; ///< and the control's value (the cloth's search distance)
        double Self = 0.5;
    };
    // The limit is 1.5 * 0.5 = 0.75: 0.76, 0.8 and 0.9 are kept, while 0.7 and 0.3 become the
    // doubled distance, 1. "0.76" passes through "0" and "0.7" on the way, both too low, so it
    // survives only if nothing is judged before Return. In the last case 0.45 doubles to 0.9.
    const TTypedCase cases[] = {
        {"KeptWholeAtReturn", "Detection distance", "0.8\r", "0.8", 0.8},
        {"KeptWholeWhenLeft", "Detection distance", "0.9>", "0.9", 0.9},
        {"KeptWholeWithThreeDigits", "Detection distance", "0.76\r", "0.76", 0.76},
        {"RefusedReplacedWholeAtReturn", "Detection distance", "0.7\r", "1", 1},
        {"RefusedReplacedWholeWhenLeft", "Detection distance", "0.3>", "1", 1},
        {"RefusedThenTypedOverAtTheCaret", "Detection distance", "0.7\r\b\b\b1.25>", "1.25", 1.25},
        {"StepBelowReplacedAtOnce", "Detection distance", "0.8\r_", "1", 1},
        {"SelfCollisionDistanceDoublesItTypedWhole", "Self collision distance", "0.45\r", "0.45", 0.9, 0.45},
    };
    for (const TTypedCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The self-collision distance comes first, because setting it writes the detection
        // distance; the 1.5 would be overwritten in the other order.
        C("Self collision distance").SetValue(0.5);
        C("Detection distance").SetValue(1.5);
        TSpinTextField* typed = field(c.Field);
        ASSERT_NE(typed, nullptr);
        typed->setFocus();
        typed->selectAll();
        // Plays the keys one by one, so the field sees each text in between. Leaving the field is
        // an event and not a key, so it has a sign of its own.
        for (const char key : std::string_view(c.Keys)) {
            if (key == '>') {
                QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
                QApplication::sendEvent(typed, &leave);
            } else if (key == '\r' || key == '_' || key == '\b') {
                QTest::keyClick(typed, key == '\r'  ? Qt::Key_Return
                                       : key == '_' ? Qt::Key_Down
                                                    : Qt::Key_Backspace);
            } else {
                QTest::keyClick(typed, key);
            }
        }
        EXPECT_EQ(typed->text().toStdString(), c.Text);
        // Checked besides the typed field, because in the last case the keys go to one field and
        // the result appears in the other.
        EXPECT_EQ(field("Detection distance")->text().toStdString(), FloatSpinText(float(c.Detection)));
        EXPECT_FLOAT_EQ(float(C("Detection distance").Value()), float(c.Detection));
        EXPECT_FLOAT_EQ(cloth.FSelfSearchDistance, float(c.Detection));
        EXPECT_FLOAT_EQ(float(C("Self collision distance").Value()), float(c.Self));
    }
}

// The scene list's box is narrow: its drop-down is as wide as its longest entry, and the box's tooltip
// shows the whole chosen entry, kind tag included.
TEST_F(TParameterControlsTest, SceneListShowsWholeEntriesInItsDropDownAndTooltip)
{
    QWidget panel;
    (void)MakeControlWidget(*Form, C("Host item list"), &panel);
    auto* combo = panel.findChild<QComboBox*>();
    ASSERT_NE(combo, nullptr);
    const std::vector<std::string> entries = {"male_casual_suit[Collision]",
                                              "Genesis 8 Female:Dress_JYX[Cloth]", "Hair"};
    C("Host item list").SetItems(entries);
    panel.show();
    // Goes through the entries out of order, so each step is a change of index and the tooltip has
    // to follow it. The tooltip begins with the whole entry and has more text after a line break.
    for (const std::int32_t index : {1, 0, 2}) {
        C("Host item list").SetItemIndex(index);
        const QString entry = QString::fromStdString(entries[std::size_t(index)]);
        EXPECT_TRUE(combo->toolTip().startsWith(entry + "\n")) << combo->toolTip().toStdString();
        EXPECT_EQ(combo->itemData(index, Qt::ToolTipRole).toString(), entry);
    }
    combo->showPopup();
    QWidget* popup = combo->view()->window();
    // The popup opens through the event loop, so the test waits until it is visible before it
    // measures. Fatal, since the width of a hidden popup says nothing.
    ASSERT_TRUE(SpinUntil([&] { return popup->isVisible(); }));
    const int longest = combo->fontMetrics().horizontalAdvance(QString::fromStdString(entries[1]));
    // Makes sure that the entry does not fit into the box; otherwise a popup no wider than the box
    // would pass as well.
    EXPECT_GT(longest, combo->width());
    // The viewport is measured and not the popup, because it is the part in which the entries are
    // drawn.
    EXPECT_GE(combo->view()->viewport()->width(), longest) << "the drop-down shows the longest entry whole";
    combo->hidePopup();
}

TEST_F(TParameterControlsTest, EnterInTheWindPresetBoxSavesTheWindUnderTheTypedName)
{
    QWidget panel;
    (void)MakeControlWidget(*Form, C("Wind presets"), &panel);
    // The widget alone does not save on Enter; this call connects the box to the wind panel and
    // must come before the key.
    BindWindPresetBox(*Form, panel);
    auto* combo = panel.findChild<QComboBox*>();
    ASSERT_NE(combo, nullptr);
    C("Strength").SetValue(4);
    combo->setEditText("gale");
    // The signal is emitted directly in place of a key press, so the panel needs neither to be
    // shown nor to have the focus.
    emit combo->lineEdit()->returnPressed();
    EXPECT_NE(ReadFile(Root.Path() / "Recorded Wind" / "gale.wnd").find(";Strength:4;"), std::string::npos);
    combo->setEditText("../gale");
    emit combo->lineEdit()->returnPressed();
    // From the preset folder, "../gale" would end up here, one level higher. No file may appear,
    // and the single message shows that the first save was silent and this one was refused.
    EXPECT_FALSE(fs::exists(Root.Path() / "gale.wnd"));
    EXPECT_EQ(Services.ScriptedGui.Messages.size(), 1u);
}

} // namespace
} // namespace tl::app::testing
