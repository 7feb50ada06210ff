// The colour ramp and weights, the soft-selection rings, the rebuilds and the command frame.
#include <gtest/gtest.h>

#include <cmath>

#include "app/controls/ControlModel.h"
#include "foundation/Assert.h"
#include "tests/app/editing/selection/SelectionFixtures.h"
#include "tests/support/SelectionMeshes.h"

namespace tl::app::editing::test {
namespace {

// One point of the ramp, checked in both directions: weight to colour and colour back to weight.
struct TRampCase
{
    const char* Name;
    float W;
    TVector4f Color;
};

class TSoftSelectionRampTest : public ::testing::TestWithParam<TRampCase>
{
};

TEST_P(TSoftSelectionRampTest, ColourAndWeightAgree)
{
    const TRampCase& c = GetParam();
    EXPECT_TRUE(SameColor(SoftSelectionColor(c.W), c.Color));
    // Compares floats exactly, without a tolerance, so a new case must be a weight that survives
    // the round trip bit for bit.
    EXPECT_EQ(SoftSelectionWeight(c.Color), c.W);
}

// Covers the start of the ramp, both thresholds where the colour formula changes, and a point
// inside the first segment: 1/6 gives equal parts of green and blue.
INSTANTIATE_TEST_SUITE_P(Ramp, TSoftSelectionRampTest,
                         ::testing::Values(TRampCase{"Zero", 0.0f, cNormalColor},
                                           TRampCase{"Threshold1PureGreen", cSoftThreshold1, {0, 1, 0, 1}},
                                           TRampCase{"Threshold2Yellow", cSoftThreshold2, {1, 1, 0, 1}},
                                           TRampCase{"Sixth", 0.5f / 3.0f, {0, 0.5f, 0.5f, 1}}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(TSoftSelectionWeightTest, RoundTripsEveryRingWeight)
{
    // The ring weights of the usual ring counts, 30 being the cloth assistant's, and samples between.
    for (std::int32_t n : {1, 2, 3, 10, 30, 99})
        for (std::int32_t i = 1; i < n; ++i) {
            const float w = RingWeight(i, n);
            // The tolerance is twice the distance from w to the next larger float, so it scales
            // with the weight instead of being a fixed number.
            EXPECT_NEAR(SoftSelectionWeight(SoftSelectionColor(w)), w,
                        2.0f * std::nextafter(w, 2.0f) - 2.0f * w)
                << i << " / " << n;
        }
    EXPECT_EQ(SoftSelectionWeight(cSelectedColor), 1.0f);
    EXPECT_EQ(RingWeight(1, 10), 0.9f);
    // The flash colour is not on the ramp and has no weight, so asking for one is an assertion
    // failure and not a silent zero. The cast only discards the result.
    EXPECT_THROW((void)SoftSelectionWeight(cFlashColor), foundation::EAssertionFailed);
}

// Works on the points directly, without an editor. The 7 x 7 grid gives vertex (r, c) the index r
// * 7 + c, which the tests use to choose neighbours.
class TSoftSelectionRingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AddGrid(FMesh, 7, 0.4f);
        FinishMesh(FMesh);
        FPoints.Fill(FMesh.FVertexPositions);
    }
    simulation::TCollisionItem FMesh;
    TSelectionPoints FPoints;
};

// With three rings the first gets weight 2/3, which is yellow, and the second 1/3, which is pure
// green. A third would have weight 0, so it keeps the normal colour.
TEST_F(TSoftSelectionRingsTest, ThreeRingsPaintYellowThenPureGreen)
{
    FPoints.SetColor(24, cSelectedColor);          // the centre (3, 3)
    FPoints.SetColor(0, SoftSelectionColor(0.5f)); // a ramp left from before
    TRecordingServices services;
    FPoints.ApplySoftSelection(&FMesh, 3, &services);
    const TVector4f yellow{1, 1, 0, 1}, green{0, 1, 0, 1};
    std::int32_t ring1 = 0, ring2 = 0;
    for (std::int32_t i = 0; i < FPoints.Count(); ++i) {
        // Each comparison adds 0 or 1. On this triangulation an inner vertex has 6 neighbours and
        // 12 vertices at two steps, and both rings fit inside the grid around the centre.
        ring1 += SameColor(FPoints.Color(i), yellow);
        ring2 += SameColor(FPoints.Color(i), green);
    }
    EXPECT_EQ(ring1, 6);
    EXPECT_EQ(ring2, 12);
    EXPECT_TRUE(FPoints.IsSelected(24));
    EXPECT_TRUE(SameColor(FPoints.Color(25), yellow)); // (3, 4)
    EXPECT_TRUE(SameColor(FPoints.Color(32), yellow)); // (4, 4) across the diagonal
    EXPECT_TRUE(SameColor(FPoints.Color(26), green));  // (3, 5)
    // Vertex 27 is (3, 6), three steps from the centre and so just past the painted rings.
    EXPECT_TRUE(FPoints.IsNormal(27));
    // Vertex 0 is also three steps away, along the diagonal. It had a ramp colour before, so this
    // shows that old ramps are cleared before the rings are painted.
    EXPECT_TRUE(FPoints.IsNormal(0));
    EXPECT_EQ(services.FStatus, (std::vector<std::string>{"Iteration 2 / 3", "Iteration 3 / 3"}));
}

// A point takes its weight from the nearest seed, whatever the order in which the seeds are
// visited.
TEST_F(TSoftSelectionRingsTest, FirstRingToReachAPointWins)
{
    // Two seeds three apart: (3, 2) is in ring 1 of the first and ring 2 of the second.
    FPoints.SetColor(22, cSelectedColor); // (3, 1)
    FPoints.SetColor(25, cSelectedColor); // (3, 4)
    FPoints.ApplySoftSelection(&FMesh, 10);
    // Vertex 23 is one step from 22 and two from 25; vertex 24 is the mirror case. Checking both
    // catches a later ring overwriting an earlier one from either side.
    EXPECT_EQ(SoftSelectionWeight(FPoints.Color(23)), 0.9f);
    EXPECT_EQ(SoftSelectionWeight(FPoints.Color(24)), 0.9f);
}

TEST_F(TSoftSelectionRingsTest, OneRingOnlyClearsTheRamps)
{
    FPoints.SetColor(3, cSelectedColor);
    FPoints.SetColor(4, SoftSelectionColor(0.7f));
    // A single ring leaves nothing between the selection and weight 0, so the call only removes
    // the ramp at 4 and keeps the selected 3.
    FPoints.ApplySoftSelection(&FMesh, 1);
    EXPECT_EQ(FPoints.MarkedIndices(), std::vector<std::int32_t>{3});
}

// The colours are the only record of a selection, so the order of painting is lost and the lists
// come out by index. Marked vertices include those on the ramp; selected ones have the full colour
// only.
TEST_F(TSoftSelectionRingsTest, RebuildsAreAscending)
{
    for (std::int32_t i : {30, 2, 17})
        FPoints.SetColor(i, cSelectedColor);
    FPoints.SetColor(9, SoftSelectionColor(0.2f));
    EXPECT_EQ(FPoints.SelectedIndices(), (std::vector<std::int32_t>{2, 17, 30}));
    EXPECT_EQ(FPoints.MarkedIndices(), (std::vector<std::int32_t>{2, 9, 17, 30}));
    EXPECT_EQ(FPoints.CountSelectedVertices(), 3);
}

// Checks the ring growth against a second way of computing it, on a large mesh. Both copies start
// from the same seeds and use ten rings, so their colours must agree at every point.
TEST(TSoftSelectionRealDataTest, RingsMatchRegrowingTheWholeSelection)
{
    testsupport::TSuitHost host;
    simulation::TCollisionItem suit;
    const bool loaded = testsupport::LoadSubdividedSuit(suit, host);
    // The macro takes a path, so a failed load is passed on as an empty one.
    TL_REQUIRE_SHARED_ASSET(loaded ? std::filesystem::path("suit") : std::filesystem::path());
    TSelectionPoints rings, regrown;
    rings.Fill(suit.FVertexPositions);
    testsupport::SelectEvery500th(rings);
    regrown.Fill(suit.FVertexPositions);
    testsupport::SelectEvery500th(regrown);
    rings.ApplySoftSelection(&suit, 10);
    testsupport::RegrowSoftSelection(regrown, suit, 10);
    std::int32_t differing = 0;
    for (std::int32_t i = 0; i < rings.Count(); ++i)
        differing += SameColor(rings.Color(i), regrown.Color(i)) ? 0 : 1;
    EXPECT_EQ(differing, 0);
    // Guards against an empty comparison: two copies left unpainted would also agree. The rings
    // must mark more than 50 points per selected vertex, so 100 seeds would need over 5000.
    EXPECT_GT(rings.MarkedIndices().size(), std::size_t(rings.CountSelectedVertices()) * 50);
}

// Guards nest, and the callback fires only when the outermost one begins or ends: two calls here,
// not four.
TEST(TBusyStateTest, NestedPhasesEndOnlyAtTheOuterEnd)
{
    TBusyState busy;
    std::vector<bool> changes;
    busy.SetOnBusyChanged([&](bool b) { changes.push_back(b); });
    {
        TBusyGuard outer(busy);
        try {
            TBusyGuard inner(busy);
            // Unwinding destroys the inner guard before the handler runs, so the check after it
            // sees the state with only the outer guard left.
            throw std::runtime_error("inner command failed");
        } catch (const std::runtime_error&) {
        }
        EXPECT_TRUE(busy.Busy()); // a replay's inner command must not end its busy phase
    }
    EXPECT_FALSE(busy.Busy());
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

class TCommandFrameTest : public TSelectionEditorTest
{
protected:
    // Makes a command that changes no geometry but notes how it was called. The vertices and
    // weights are copied because a span does not own its data. The lambdas hold this, so a command
    // must not outlive the fixture.
    TEditCommand Command()
    {
        TEditCommand command;
        command.Work = [this](simulation::TSimMesh&, std::span<const std::int32_t> v,
                              std::span<const float> w) {
            FWorked.assign(v.begin(), v.end());
            FWeights.assign(w.begin(), w.end());
        };
        command.Record = [this](std::span<const std::int32_t> v) { FRecorded.assign(v.begin(), v.end()); };
        command.Upload = [this] { ++FUploads; };
        return command;
    }
    std::vector<std::int32_t> FWorked, FRecorded;
    std::vector<float> FWeights;
    std::int32_t FUploads = 0;
};

TEST_F(TCommandFrameTest, RefusalsChangeNothing)
{
    // GPU mode is on in both refusals, so the zero uploads below are due to the refusal and not to
    // the mode.
    EXPECT_FALSE(FEditor.RunCommand(Command(), true));
    EXPECT_EQ(FServices.FMessages, std::vector<std::string>{std::string(cNoSelectionRefusal)});

    FEditor.Points().SetColor(5, cSelectedColor);
    TEditCommand command = Command();
    // A non-empty text from CheckItem refuses the command and is shown as it is. This check needs
    // a selected vertex, or the refusal above would come first.
    command.CheckItem = [](const simulation::TSimMesh&) { return std::string(cNotClothRefusal); };
    EXPECT_FALSE(FEditor.RunCommand(command, true));
    EXPECT_EQ(FServices.FMessages.back(), cNotClothRefusal);
    EXPECT_TRUE(FWorked.empty());
    EXPECT_EQ(FUploads, 0);
    EXPECT_TRUE(FEditor.Points().IsSelected(5));
    EXPECT_FALSE(FEditor.Busy().Busy());
}

TEST_F(TCommandFrameTest, CommandFlashesKeepsItsSelectionAndUploadsOnlyInGpuMode)
{
    // Selected in descending order to show that the kept list is ascending: 8, 3 becomes 3, 8.
    for (std::int32_t v : {8, 3})
        FEditor.Points().SetColor(v, cSelectedColor);
    std::int32_t orange = 0;
    // Runs during the flash delay, the only moment at which the flash colour can be seen; it is
    // gone when the command returns. The sum equals the point count when one flash covers the
    // whole mesh, not just the selection.
    FServices.FOnFlash = [&] {
        for (TVector4f c : FEditor.Points().Colors())
            orange += SameColor(c, cFlashColor);
    };
    TEditCommand command = Command();
    command.KeepSelection = true;
    EXPECT_TRUE(FEditor.RunCommand(command, false));
    EXPECT_EQ(orange, FEditor.Points().Count());
    EXPECT_EQ(FEditor.Points().CountSelectedVertices(), 0);
    EXPECT_EQ(FEditor.Points().MarkedIndices(), std::vector<std::int32_t>{});
    EXPECT_EQ(FEditor.FMemory2, (std::vector<std::int32_t>{3, 8}));
    EXPECT_EQ(FUploads, 0);

    // The first command cleared the selection, so without a new one the second would be refused.
    FEditor.Points().SetColor(1, cSelectedColor);
    EXPECT_TRUE(FEditor.RunCommand(Command(), true));
    EXPECT_EQ(FUploads, 1);
    EXPECT_EQ(FEditor.FMemory2, (std::vector<std::int32_t>{3, 8})); // this one keeps nothing
}

TEST_F(TCommandFrameTest, WeightedCommandBlendsTheRampAndRecordsOnlyTheSelection)
{
    bool unticked = false;
    FEditor.FOnSoftSelectionOff = [&] { unticked = true; };
    FEditor.Points().SetColor(24, cSelectedColor);
    // Painting the rings needs the selected vertex, so it is set before the switch.
    FEditor.SetSoftSelectionOn(true); // ten rings
    TEditCommand command = Command();
    command.Weighted = true;
    EXPECT_TRUE(FEditor.RunCommand(command, false));
    ASSERT_EQ(FWorked.size(), FWeights.size());
    // Finds a vertex's weight by its position in the parallel list, which is why the sizes are
    // asserted first. The vertex must be in FWorked.
    const auto at = [&](std::int32_t v) {
        return FWeights[std::size_t(std::find(FWorked.begin(), FWorked.end(), v) - FWorked.begin())];
    };
    EXPECT_EQ(at(24), 1.0f);
    EXPECT_EQ(at(25), 0.9f);
    // Work gets the ramp vertices too, but Record gets only the fully selected one.
    EXPECT_EQ(FRecorded, std::vector<std::int32_t>{24});
    // A command that used the ramp turns soft selection off and reports it, so a control showing
    // the switch can follow.
    EXPECT_TRUE(unticked);
    EXPECT_FALSE(FEditor.SoftSelectionOn());
}

// An exception from Work stops at RunCommand: its text becomes the message, the result is false
// and the busy phase ends, so later commands are not blocked.
TEST_F(TCommandFrameTest, FailingWorkEndsTheBusyStateWithAMessage)
{
    FEditor.Points().SetColor(2, cSelectedColor);
    TEditCommand command = Command();
    command.Work = [](simulation::TSimMesh&, std::span<const std::int32_t>, std::span<const float>) {
        throw std::runtime_error("out of springs");
    };
    EXPECT_FALSE(FEditor.RunCommand(command, false));
    EXPECT_EQ(FServices.FMessages.back(), "out of springs");
    EXPECT_FALSE(FEditor.Busy().Busy());
}

// The list carries the state between the calls: disabling notes the buttons it turned off, and
// enabling turns on just those and empties the list.
TEST(TEditButtonsTest, OnlyTheEditingButtonsChangeAndComeBackAsTheyWere)
{
    TControlModel controls;
    for (std::string_view id : {"Nail to collision", "Apply inflate", "Add layer", "Static run",
                                "Dynamic run", "Record current animation"}) {
        TControlRow row{};
        row.Id = id;
        row.Kind = TControlKind::ckButton;
        row.Caption = id;
        row.Enabled = true;
        controls.Add(row);
    }
    controls["Dynamic run"].SetEnabled(false); // as a static run leaves it
    std::vector<std::string> disabled;
    // "Dynamic run" is already off, so it is not noted; otherwise enabling would switch on a
    // button that the run had turned off.
    DisableEditButtons(controls, disabled);
    EXPECT_FALSE(controls["Nail to collision"].Enabled());
    EXPECT_FALSE(controls["Apply inflate"].Enabled());
    EXPECT_FALSE(controls["Static run"].Enabled());
    EXPECT_TRUE(controls["Add layer"].Enabled());
    EXPECT_TRUE(controls["Record current animation"].Enabled()) << "inside a group box";
    // Now the editing buttons are all off, so this call finds nothing new. It must keep the list
    // from the first call, or the buttons would stay disabled for good.
    DisableEditButtons(controls, disabled); // the page opened again: nothing is forgotten
    EnableEditButtons(controls, disabled);
    EXPECT_TRUE(controls["Nail to collision"].Enabled());
    EXPECT_TRUE(controls["Static run"].Enabled());
    EXPECT_FALSE(controls["Dynamic run"].Enabled()) << "the run's own state stays";
    EXPECT_TRUE(disabled.empty());
}

} // namespace
} // namespace tl::app::editing::test
