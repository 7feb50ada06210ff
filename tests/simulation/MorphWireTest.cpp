// The morph wire: where its particles stand, its springs, the choice of its reference vertices,
// the refusal of bad inputs with the world unchanged, and its swing under gravity.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "simulation/MorphWire.h"
#include "simulation/SimulationWorld.h"
#include "tests/simulation/MeshFixtures.h"
#include "tests/support/CaseNames.h"
#include "tests/support/SmallWorld.h"

namespace tl::simulation {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::TTempFolder;
using testsupport::PrintTo;

// Vertex 0 at (0, 10, 0) with its four neighbours 1 unit away in the plane y = 10, faces wound so
// that every normal is (0, 1, 0); vertex 5 belongs to no face.       4
//                                                                  3 0 1     (x right, z down)
//                                                                    2
constexpr std::string_view cFlatFanObj =
    "v 0 0.1 0\nv 0.01 0.1 0\nv 0 0.1 0.01\nv -0.01 0.1 0\nv 0 0.1 -0.01\n"
    "v 0.05 0.05 0.05\nf 1 3 2\nf 1 2 5\nf 1 5 4\nf 1 4 3\n";
// The same fan bent: 3 is the highest ring vertex, 1 the one farthest in x; vertex 5, higher and
// farther in x than all, shares a face with 1 and 2 only, so it is outside vertex 0's ring.
constexpr std::string_view cTentObj =
    "v 0 0.1 0\nv 0.01 0.09 0\nv 0 0.095 0.01\nv -0.01 0.11 0\nv 0 0.098 -0.01\n"
    "v 0.03 0.5 0.03\nf 1 3 2\nf 1 2 5\nf 1 5 4\nf 1 4 3\nf 2 3 6\n";

constexpr TVector4f cOrange{1.0f, 0.5f, 0.0f, 1.0f};

/// Remembers what a wire showed.
class TRecordingDisplay : public TMorphWireDisplay
{
public:
    // Passes moved nodes back to the display that made it. The pointer is borrowed and followed in
    // MoveNodes alone, so the lines may be destroyed after the display, which the fixture declares
    // after the scene.
    class TLines : public TMorphWireLines
    {
    public:
        explicit TLines(TRecordingDisplay& display) : FDisplay(&display) {}
        void MoveNodes(std::span<const TVector3f> nodes) override
        {
            FDisplay->Nodes.assign(nodes.begin(), nodes.end());
        }

    private:
        TRecordingDisplay* FDisplay;
    };

    void SelectionGrown(std::span<const std::int32_t> vertices) override
    {
        Grown.assign(vertices.begin(), vertices.end());
    }
    void ColourSelectionPoint(std::int32_t vertex, TVector4f colour) override
    {
        Coloured.push_back(vertex);
        EXPECT_EQ(colour.X, cOrange.X);
        EXPECT_EQ(colour.Y, cOrange.Y);
        EXPECT_EQ(colour.Z, cOrange.Z);
        EXPECT_EQ(colour.W, cOrange.W);
    }
    // Notes the nodes and the style at creation; later positions arrive through TLines and replace
    // Nodes, which therefore holds what was shown last.
    std::unique_ptr<TMorphWireLines> CreateLines(std::span<const TVector3f> nodes,
                                                 const TMorphWireLinesStyle& style) override
    {
        Nodes.assign(nodes.begin(), nodes.end());
        Style = style;
        return std::make_unique<TLines>(*this);
    }

    std::vector<std::int32_t> Grown;
    std::vector<std::int32_t> Coloured;
    std::vector<TVector3f> Nodes;
    TMorphWireLinesStyle Style{};
};

class TMorphWireTest : public ::testing::Test
{
protected:
    TMorphWireTest()
    {
        // Vertex 0, the centre of both fans, is the seed the wire grows from. A test that needs
        // other input changes FSettings before Create.
        FSettings.SelectedVertices = {0};
        FSettings.UpMorph = "Up";
        FSettings.DownMorph = "Down";
        FSettings.LeftMorph = "Left";
        FSettings.RightMorph = "Right";
        FSettings.Display = &FDisplay;
    }
    TCollisionItem& AddItem(std::string_view obj)
    {
        auto& item = FScene.World().AddCollisionItem(std::make_unique<TCollisionItem>());
        item.SetHost(FScene.Host());
        testing::LoadCollisionItem(item, FFolder, obj);
        return item;
    }
    TMorphWire& Create(float slack = 0.05f) { return TMorphWire::Create(FScene.World(), FSettings, slack); }

    TTempFolder FFolder;
    testsupport::TSmallWorld FScene;
    TRecordingDisplay FDisplay;
    TMorphWireSettings FSettings;
};

TEST_F(TMorphWireTest, StandsAlongTheNormalWithTheLowerThreePinned)
{
    AddItem(cFlatFanObj);
    FScene.AddFree({5.0f, 0.0f, 0.0f}); // the wire's particles come after the world's
    FSettings.SceneFrameCount = 3;
    const TMorphWire& wire = Create(0.05f);

    const auto& particles = FScene.World().FParticles;
    ASSERT_EQ(particles.Count(), 1 + 7);
    // The vertex lies at y = 10 with its normal straight up. The particles stand 0.5 apart from
    // half a unit below it, so particle k is at 9.5 + 0.5 * k and particle 1 on the vertex itself.
    const float heights[] = {9.5f, 10.0f, 10.5f, 11.0f, 11.5f, 12.0f, 12.5f};
    for (std::int32_t k = 0; k < 7; ++k) {
        const std::int32_t i = wire.FWireParticles[k].ParticleIndex();
        // The free particle added first has index 0, so the wire's begin at 1.
        EXPECT_EQ(i, 1 + k);
        EXPECT_FLOAT_EQ(particles.FPos[i].X, 0.0f);
        EXPECT_FLOAT_EQ(particles.FPos[i].Y, heights[k]);
        EXPECT_FLOAT_EQ(particles.FPos[i].Z, 0.0f);
        EXPECT_EQ(particles.FIsPinned[i], k < 3 ? 1 : 0) << "particle " << k;
        EXPECT_FLOAT_EQ(wire.FFramePositions[k].Y, heights[k]);
        EXPECT_FLOAT_EQ(FDisplay.Nodes[k].Y, heights[k]);
    }
    // Seven positions for each of three frames, 21 in all, laid out frame after frame.
    EXPECT_EQ(wire.FFramePositions.size(), 7u * 3u);
    EXPECT_EQ(FDisplay.Style.LineWidth, 5.0f);
    EXPECT_FALSE(FDisplay.Style.NodesVisible);
    EXPECT_EQ(FDisplay.Style.LineColour.X, 1.0f);
    EXPECT_EQ(FDisplay.Style.LineColour.Y, 0.0f);
    EXPECT_EQ(wire.FUpMorph, "Up");
    EXPECT_EQ(wire.FRightMorph, "Right");
    EXPECT_EQ(wire.FWireSlack, 0.05f);
    ASSERT_EQ(FScene.World().FMorphWires.size(), 1u);
    EXPECT_EQ(FScene.World().FMorphWires[0].get(), &wire);
}

// Seven particles form 7 * 6 / 2 = 21 pairs. The three pairs among the pinned particles get no
// spring, since neither end could move, which leaves 18.
TEST_F(TMorphWireTest, AddsSevenParticlesAndEighteenSpringsBetweenEveryPairNotBothPinned)
{
    AddItem(cFlatFanObj);
    const std::int32_t a = FScene.AddFree({5.0f, 0.0f, 0.0f});
    const std::int32_t b = FScene.AddFree({6.0f, 0.0f, 0.0f});
    FScene.AddSpring(a, b);
    const TMorphWire& wire = Create(0.05f);

    auto& world = FScene.World();
    EXPECT_EQ(world.FParticles.Count(), 2 + 7);
    ASSERT_EQ(world.FSprings.Count(), 1 + 18);
    EXPECT_EQ(world.FSpringCount, 1 + 18); // accepted with the wire
    const std::int32_t base = wire.FWireParticles[0].ParticleIndex();
    // Spring 0 is the one added by the test; the wire's springs follow it. Less base, the ends are
    // numbers 0 to 6 within the wire.
    for (std::int32_t s = 1; s < world.FSprings.Count(); ++s) {
        const std::int32_t pa = world.FSprings.FParticleA[s] - base;
        const std::int32_t pb = world.FSprings.FParticleB[s] - base;
        EXPECT_GT(pa, pb); // from the top down
        EXPECT_GE(pa, 3) << "a spring between two pinned particles";
        // The rest length is the distance the two were created at: ends 6 and 2 give 0.5 * 4 = 2.
        EXPECT_FLOAT_EQ(world.FSprings.FRestLength[s], 0.5f * float(pa - pb));
        EXPECT_EQ(world.FSprings.FSlack[s], 0.05f);
    }
    EXPECT_EQ(world.FSprings.FParticleA[1] - base, 6);
    EXPECT_EQ(world.FSprings.FParticleB[1] - base, 5);
    world.Validate();
}

struct TAutomaticCase
{
    const char* Name;
    std::string_view Obj;
    std::int32_t Up;
    std::int32_t Right;
};

class TMorphWireAutomaticTest : public TMorphWireTest, public ::testing::WithParamInterface<TAutomaticCase>
{
};

TEST_P(TMorphWireAutomaticTest, ReferenceVerticesAreTheHighestAndRightmostOfTheFaceRing)
{
    AddItem(GetParam().Obj);
    // -1 asks for the automatic choice. 17 lies beyond the item's six vertices and would be
    // refused as a typed index, but here it is not used.
    FSettings.UpVertexText = "-1";
    FSettings.SideVertexText = "17"; // one automatic edit is enough for both to be chosen
    const TMorphWire& wire = Create();
    EXPECT_EQ(wire.FUpVertex, GetParam().Up);
    EXPECT_EQ(wire.FRightVertex, GetParam().Right);
    // Ring order is the order of first appearance in the faces around vertex 0: 0 2 1, then 0 1 4,
    // then 0 4 3 give 0, 2, 1, 4, 3.
    EXPECT_THAT(FDisplay.Grown, ElementsAre(0, 2, 1, 4, 3)); // the window's selection grows by the ring
    EXPECT_THAT(FDisplay.Coloured, ElementsAre(GetParam().Up, GetParam().Right));
}

// In the tent the heights of vertices 0 to 4 are 10, 9, 9.5, 11 and 9.8, so vertex 3 is up; vertex
// 1 at x = 1 is right. Vertex 5 at y = 50 and x = 3 is outside the ring and must not win.
INSTANTIATE_TEST_SUITE_P(Rings, TMorphWireAutomaticTest,
                         ::testing::Values(TAutomaticCase{"Tent", cTentObj, 3, 1},
                                           // all at y = 10: the first in ring order (the seed) wins
                                           TAutomaticCase{"FlatTiesGoToTheFirst", cFlatFanObj, 0, 1}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TMorphWireTest, TypedReferenceVerticesAreUsedAsGiven)
{
    AddItem(cTentObj);
    // Vertex 5 lies outside the ring of vertex 0, which matters for the automatic choice alone; a
    // typed index has to be within the item.
    FSettings.UpVertexText = "5";
    // Blanks around the number and a plus sign are accepted, and this reads as 2.
    FSettings.SideVertexText = " +2 ";
    const TMorphWire& wire = Create();
    EXPECT_EQ(wire.FUpVertex, 5);
    EXPECT_EQ(wire.FRightVertex, 2);
    EXPECT_TRUE(FDisplay.Grown.empty()); // the selection is left alone
    EXPECT_THAT(FDisplay.Coloured, ElementsAre(5, 2));
}

// Message is a part of the expected text. It tells the refusals apart, since all of them throw the
// same type.
struct TBadInputCase
{
    const char* Name;
    bool WithItem;
    std::vector<std::int32_t> Selected;
    const char* Up;
    const char* Side;
    std::int32_t Frames;
    const char* Message;
};

class TMorphWireBadInputTest : public TMorphWireTest, public ::testing::WithParamInterface<TBadInputCase>
{
};

TEST_P(TMorphWireBadInputTest, IsRefusedWithAMessageAndTheWorldUnchanged)
{
    const TBadInputCase& c = GetParam();
    if (c.WithItem)
        AddItem(cFlatFanObj); // vertices 0 .. 5
    const std::int32_t a = FScene.AddFree({5.0f, 0.0f, 0.0f});
    const std::int32_t b = FScene.AddFree({6.0f, 0.0f, 0.0f});
    FScene.AddSpring(a, b);
    auto& world = FScene.World();
    // Marks the one spring as accepted, so a refused wire that changed the count would show.
    world.FSpringCount = 1;
    FSettings.SelectedVertices = c.Selected;
    FSettings.UpVertexText = c.Up;
    FSettings.SideVertexText = c.Side;
    FSettings.SceneFrameCount = c.Frames;

    try {
        Create();
        ADD_FAILURE() << "the wire was made";
    } catch (const EMorphWireError& e) {
        EXPECT_THAT(e.what(), HasSubstr(c.Message));
    }
    // The input is checked before anything is added or shown: neither the world nor the display
    // may hold a trace of the refused wire.
    EXPECT_EQ(world.FParticles.Count(), 2);
    EXPECT_EQ(world.FSprings.Count(), 1);
    EXPECT_EQ(world.FSpringCount, 1);
    EXPECT_TRUE(world.FMorphWires.empty());
    EXPECT_TRUE(FDisplay.Grown.empty());
    EXPECT_TRUE(FDisplay.Coloured.empty());
    EXPECT_TRUE(FDisplay.Nodes.empty());
}

// At seven positions of 12 bytes a frame this comes to about 180 GB, and seven times this count no
// longer fits in 32 bits, so the wire must be refused for its memory.
constexpr std::int32_t cMaxFrames = std::numeric_limits<std::int32_t>::max();

// Six vertices make 0 to 5 the valid range, so 6 is the first index beyond it. Vertex 5 is in
// range but lies on no face, so it has no ring. -1 means automatic as a typed text but is an error
// as a selected vertex, and a typed -2 is out of range. A bad side text is refused even when the
// up text is automatic.
INSTANTIATE_TEST_SUITE_P(
    Inputs, TMorphWireBadInputTest,
    ::testing::Values(
        TBadInputCase{"NoCollisionItem", false, {0}, "-1", "-1", 1, "needs a collision item"},
        TBadInputCase{"NoSelectedVertex", true, {}, "-1", "-1", 1, "needs a selected vertex"},
        TBadInputCase{"SeedBeyondTheItem",
                      true,
                      {6},
                      "-1",
                      "-1",
                      1,
                      "The selected vertex 6 is out of range: the collision item has 6 vertices (0 to 5)."},
        TBadInputCase{"SeedNegative", true, {-1}, "-1", "-1", 1, "The selected vertex -1 is out of range"},
        TBadInputCase{"SeedOnNoFace", true, {5}, "-1", "-1", 1, "belongs to no face"},
        TBadInputCase{
            "UpNotAnInteger", true, {0}, "abc", "2", 1, "Up vertex: 'abc' is not a valid integer value"},
        TBadInputCase{"UpEmpty", true, {0}, "", "2", 1, "Up vertex: '' is not a valid integer value"},
        TBadInputCase{
            "SideAFraction", true, {0}, "-1", "1.5", 1, "Side vertex: '1.5' is not a valid integer"},
        TBadInputCase{"SideTooLargeForAnInteger", true, {0}, "1", "99999999999", 1, "is not a valid integer"},
        TBadInputCase{"UpBeyondTheItem", true, {0}, "6", "1", 1, "The up vertex 6 is out of range"},
        TBadInputCase{"SideNegative", true, {0}, "1", "-2", 1, "The side vertex -2 is out of range"},
        TBadInputCase{"FramesBeyondTheMemoryLimit", true, {0}, "-1", "-1", cMaxFrames, "memory"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TMorphWireTest, FreeParticlesSwingUnderGravityWhileThePinnedStay)
{
    AddItem(cTentObj); // a tilted normal: gravity pulls the wire sideways
    FSettings.SceneFrameCount = 2;
    TMorphWire& wire = Create(0.0f);
    std::vector<TVector3f> start;
    for (const TParticle& p : wire.FWireParticles)
        start.push_back(p.Pos());

    FScene.Run(50);
    for (std::int32_t k = 0; k < 3; ++k) {
        const TVector3f p = wire.FWireParticles[k].Pos();
        EXPECT_EQ(p.X, start[k].X);
        EXPECT_EQ(p.Y, start[k].Y);
        EXPECT_EQ(p.Z, start[k].Z);
    }
    for (std::int32_t k = 3; k < 7; ++k)
        EXPECT_GT(foundation::DistanceVector3f(wire.FWireParticles[k].Pos(), start[k]), 1e-3f)
            << "particle " << k;
    // The springs keep the tip near its length from the base while it bends down.
    EXPECT_LT(wire.FWireParticles[6].Pos().Y, start[6].Y);
    // Particles 2 and 6 stand four steps of 0.5 apart, so 2.0 at rest. The 0.2 leaves room for
    // springs that stretch under load.
    EXPECT_NEAR(foundation::DistanceVector3f(wire.FWireParticles[6].Pos(), wire.FWireParticles[2].Pos()),
                2.0f, 0.2f);

    // A frame is recorded in its slot and shown; a frame outside the scene is ignored.
    EXPECT_TRUE(wire.RecordFrame(1));
    // Frame 1 begins at position 7, so its particle 6 is at index 13.
    EXPECT_EQ(wire.FFramePositions[7 + 6].Y, wire.FWireParticles[6].Pos().Y);
    EXPECT_EQ(FDisplay.Nodes[6].Y, wire.FWireParticles[6].Pos().Y);
    // Two frames make 0 and 1 the valid numbers, so 2 is the first one beyond the end.
    EXPECT_FALSE(wire.RecordFrame(2));
    EXPECT_FALSE(wire.RecordFrame(-1));
}

TEST_F(TMorphWireTest, KeepsItsParticlesWhenEarlierParticlesLeaveTheWorld)
{
    AddItem(cFlatFanObj);
    FScene.AddFree({5.0f, 0.0f, 0.0f});
    FScene.AddFree({6.0f, 0.0f, 0.0f});
    FSettings.Display = nullptr; // headless: nothing shown, the wire works the same
    TMorphWire& wire = Create();
    EXPECT_EQ(wire.FWireLines, nullptr);
    // Two particles leave from index 0, so the wire's move down from 2..8 to 0..6. The wire's
    // particle handles must follow, and the positions checked below prove that they do.
    FScene.World().RemoveParticles(0, 2);
    EXPECT_EQ(wire.FWireParticles[0].ParticleIndex(), 0);
    EXPECT_FLOAT_EQ(wire.FWireParticles[0].Pos().Y, 9.5f);
    EXPECT_FLOAT_EQ(wire.FWireParticles[6].Pos().Y, 12.5f);
    EXPECT_TRUE(wire.RecordFrame(0));
    EXPECT_FLOAT_EQ(wire.FFramePositions[6].Y, 12.5f);
    EXPECT_EQ(FScene.World().FSprings.Count(), 18);
    FScene.World().Validate();
}

} // namespace
} // namespace tl::simulation
