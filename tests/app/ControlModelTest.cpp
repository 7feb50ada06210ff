// The control model: values clamp to their range, handlers run only when something changed, whoever
// changed it, radio buttons exclude each other, combo indexes set from code run nothing.
#include "app/controls/ControlModel.h"
#include "app/controls/WindowControls.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/CaseNames.h"

namespace tl::app {
namespace {

using testsupport::PrintTo;

// One row of the clamp table: a control with the range Min to Max and the value Start gets
// SetValue(Set), must then read Expected, and must have run its handler Fired times.
struct TClampCase
{
    const char* Name;
    TControlKind Kind;
    double Min, Max, Start, Set;
    double Expected;
    int Fired;
};

class TControlClampTest : public ::testing::TestWithParam<TClampCase>
{
};

TEST_P(TControlClampTest, SetValueClampsAndFiresOnlyOnChange)
{
    const TClampCase& c = GetParam();
    TControlModel model;
    TControl& control = model.Add({"Edit", c.Kind, {}, c.Start, c.Min, c.Max, 1, false, true, {}, {}});
    int fired = 0;
    // The handler is attached after Add, so the counter sees the SetValue calls and nothing of the
    // control's creation.
    control.SetOnChange([&](TControl&) { ++fired; });
    control.SetValue(c.Set);
    EXPECT_EQ(control.Value(), c.Expected);
    EXPECT_EQ(fired, c.Fired);
    control.SetValue(c.Set); // the same value again changes nothing
    EXPECT_EQ(fired, c.Fired);
}

// The edge cases: 40 clamps to 32, which is already the value, so nothing fires; a range of 0 to 0
// means no bounds, so 12345 stands; NAN takes the minimum, 0.5; a float spin keeps single
// precision, so 0.02 reads back as double(0.02f), which does not equal 0.02.
INSTANTIATE_TEST_SUITE_P(
    Cases, TControlClampTest,
    ::testing::Values(TClampCase{"InRange", TControlKind::ckFloatSpin, -5, 5, 1, 2.5, 2.5, 1},
                      TClampCase{"AboveMax", TControlKind::ckFloatSpin, -5, 5, 1, 9, 5, 1},
                      TClampCase{"BelowMin", TControlKind::ckIntSpin, 1, 32, 4, -3, 1, 1},
                      TClampCase{"ClampedToSameValue", TControlKind::ckIntSpin, 1, 32, 32, 40, 32, 0},
                      TClampCase{"IntegerRounds", TControlKind::ckIntSpin, 1, 32, 4, 7.6, 8, 1},
                      TClampCase{"UnboundedRange", TControlKind::ckIntSpin, 0, 0, 0, 12345, 12345, 1},
                      TClampCase{"NotANumberReadsAsMin", TControlKind::ckFloatSpin, 0.5, 2, 1, NAN, 0.5, 1},
                      TClampCase{"SingleRounding", TControlKind::ckFloatSpin, 0, 1, 0.5, 0.02, double(0.02f),
                                 1}),
    [](const auto& info) { return std::string(info.param.Name); });

// One handler serves all three controls and logs id and state, so the final list checks the order
// of the runs as well as their number.
TEST(TControlTest, BoxesFireOnEveryChangeRadiosOnlyWhenChecked)
{
    TControlModel model;
    TControl& box = model.Add({"Box", TControlKind::ckCheckBox, "Box", 0, 0, 0, 1, false, true, {}, {}});
    TControl& a = model.Add({"A", TControlKind::ckRadioButton, "A", 0, 0, 0, 1, true, true, "G", {}});
    TControl& b = model.Add({"B", TControlKind::ckRadioButton, "B", 0, 0, 0, 1, false, true, "G", {}});
    std::vector<std::string> fired;
    for (TControl* c : {&box, &a, &b})
        c->SetOnChange([&](TControl& s) { fired.push_back(s.Id() + (s.Checked() ? "+" : "-")); });
    box.SetChecked(true);
    box.SetChecked(true);
    box.SetChecked(false);
    b.SetChecked(true); // unchecks A without running A's handler
    EXPECT_FALSE(a.Checked());
    // A radio button unchecked from code runs nothing: the log gets no "B-", while the box did log
    // "Box-".
    b.SetChecked(false);
    EXPECT_EQ(fired, (std::vector<std::string>{"Box+", "Box-", "B+"}));
}

TEST(TControlTest, ComboIndexFromCodeRunsNothingUserChoiceRunsHandler)
{
    TControlModel model;
    TControl& combo = model.Add({"Combo", TControlKind::ckComboBox, {}, -1, 0, 0, 1, false, true, {}, {}});
    int fired = 0;
    combo.SetOnChange([&](TControl&) { ++fired; });
    combo.SetItems({"first", "second"});
    combo.SetItemIndex(1);
    combo.SetItemIndex(7); // out of range: nothing selected
    EXPECT_EQ(combo.ItemIndex(), -1);
    EXPECT_EQ(fired, 0);
    // This is the user's choice, unlike SetItemIndex: the index goes from -1 to 0 and the handler
    // runs once.
    combo.UserActivate(0);
    EXPECT_EQ(combo.ItemIndex(), 0);
    EXPECT_EQ(fired, 1);
}

TEST(TControlTest, NarrowerRangeClampsTheValueThroughTheHandler)
{
    TControlModel model;
    TControl& threads = model.Add({"Threads", TControlKind::ckIntSpin, {}, 0, 0, 0, 1, false, true, {}, {}});
    // The range is still 0 to 0, so 16 is accepted. It is set before the handler is attached and
    // is not counted.
    threads.SetValue(16);
    int fired = 0;
    threads.SetOnChange([&](TControl&) { ++fired; });
    // The new maximum pulls 16 down to 8, and that change must reach the handler although SetValue
    // was not called.
    threads.SetRange(0, 8);
    EXPECT_EQ(threads.Value(), 8);
    EXPECT_EQ(fired, 1);
}

TEST(TWindowControlsTest, RowsHaveUniqueIdsStartInsideTheirRangeAndHintsNameTheRange)
{
    TControlModel model;
    AddWindowControls(model); // a duplicate id would raise here
    for (const auto& control : model.Controls()) {
        const TControlRow& row = control->Row();
        EXPECT_FALSE(row.Hint.empty()) << row.Id;
        // Controls without bounds, or of other kinds, have no start to compare. A float spin's
        // start is narrowed to float first, because the control holds it that way.
        if (control->Bounded() &&
            (row.Kind == TControlKind::ckFloatSpin || row.Kind == TControlKind::ckIntSpin)) {
            EXPECT_EQ(control->Value(),
                      double(row.Kind == TControlKind::ckFloatSpin ? float(row.Start) : row.Start))
                << row.Id << " starts outside its range";
        }
    }
    // A bounded control's hint gets a second line with its range.
    EXPECT_EQ(HintText(model["Gravity value"]), "Gravity in units of the earth's\nFrom -5 to 5");
    EXPECT_EQ(HintText(model["Weld distance"]), model["Weld distance"].Hint()); // unbounded: no range
}

} // namespace
} // namespace tl::app
