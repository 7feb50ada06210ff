// The projection rules one at a time: springs, anchor springs, contact friction and the floor.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/CaseNames.h"
#include "tests/support/SmallWorld.h"

namespace tl::simulation {
namespace {

using testsupport::PrintTo;
using testsupport::TSmallWorld;

// A tolerance of zero demands exact equality, used for positions that a rule must not touch at
// all.
void ExpectVector(TVector3f actual, TVector3f expected, float tolerance = 1e-6f)
{
    EXPECT_NEAR(actual.X, expected.X, tolerance);
    EXPECT_NEAR(actual.Y, expected.Y, tolerance);
    EXPECT_NEAR(actual.Z, expected.Z, tolerance);
}

// ---- Springs -----------------------------------------------------------------------------------

struct TSpringCase
{
    const char* Name;
    float PosA, PosB; ///< x of the two ends (y = z = 0)
    // Slack is compared with the relative stretch (length - rest) / length, not with a distance.
    float Rest, Slack;
    bool PinA, PinB;
    float ExpectedA, ExpectedB;
};

class TSpringProjectionTest : public ::testing::TestWithParam<TSpringCase>
{
};

// The spring is created first and bent into shape afterwards: AddSpring takes the rest length from
// the current distance and refuses two pinned ends, so rest length, pins and the final position of
// b can be written only once it exists.
TEST_P(TSpringProjectionTest, OneProjectionMovesTheEnds)
{
    const TSpringCase& c = GetParam();
    TSmallWorld scene;
    TSimulationWorld& world = scene.World();
    const auto a = scene.AddFree({c.PosA, 0.0f, 0.0f});
    const auto b = scene.AddFree({c.PosB + 10.0f, 0.0f, 0.0f}); // apart, so the spring is made
    const auto s = world.AddSpring(a, b, c.Slack);
    // The index is used on the spring arrays below, so a refused spring must end the test here.
    ASSERT_NE(s, cNoIndex);
    world.FParticles.FPos[b].X = c.PosB;
    world.FSprings.FRestLength[s] = c.Rest;
    world.FParticles.FIsPinned[a] = c.PinA;
    world.FParticles.FIsPinned[b] = c.PinB;

    world.SatisfySpringsRange(0, world.FSprings.Count());

    ExpectVector(scene.Pos(a), {c.ExpectedA, 0.0f, 0.0f});
    ExpectVector(scene.Pos(b), {c.ExpectedB, 0.0f, 0.0f});
}

// With s = (length - rest) / length, each free end moves length * 0.5 * s. Compressed to 0.5, s is
// -1 and the ends move 0.25 apart each. Coincident ends have no direction, so a gap of 0.001 along
// x stands in: s = -999 and each end moves 0.4995. A pinned end does not pass its half on: at
// length 1.2 the free end moves 0.1 and an error of 0.1 remains.
INSTANTIATE_TEST_SUITE_P(
    Cases, TSpringProjectionTest,
    ::testing::Values(
        TSpringCase{"InsideSlackStays", 0.0f, 1.05f, 1.0f, 0.1f, false, false, 0.0f, 1.05f},
        TSpringCase{"StretchedTenPercentRestoredExactly", 0.0f, 1.1f, 1.0f, 0.0f, false, false, 0.05f, 1.05f},
        TSpringCase{"CompressedRestoredExactly", 0.0f, 0.5f, 1.0f, 0.0f, false, false, -0.25f, 0.75f},
        // s = 1/3, only s - slack is corrected: each end moves 1.5 * 0.5 * (1/3 - 0.1) = 0.175.
        TSpringCase{"OnlyTheStretchBeyondTheSlack", 0.0f, 1.5f, 1.0f, 0.1f, false, false, 0.175f, 1.325f},
        TSpringCase{"CoincidentEndsPushedApartAlongX", 0.0f, 0.0f, 1.0f, 0.0f, false, false, -0.4995f,
                    0.4995f},
        TSpringCase{"PinnedEndClosesOnlyTheFreeShare", 0.0f, 1.2f, 1.0f, 0.0f, true, false, 0.0f, 1.1f},
        TSpringCase{"BothPinnedNeverMove", 0.0f, 2.0f, 1.0f, 0.0f, true, true, 0.0f, 2.0f}),
    [](const auto& info) { return std::string(info.param.Name); });

// The flag is cleared after the spring was made, so the projection itself has to check it; the
// spring stays in the array and in the range.
TEST(TSpringTest, InactiveSpringIsSkipped)
{
    TSmallWorld scene = TSmallWorld::TwoParticles(1.0f, 2.0f);
    scene.World().FSprings.FIsActive[0] = 0;
    scene.World().SatisfySpringsRange(0, 1);
    EXPECT_FLOAT_EQ(scene.Distance(0, 1), 2.0f);
}

struct TRefusedSpringCase
{
    const char* Name;
    bool SameParticle;
    bool PinBoth;
};

class TSpringCreationTest : public ::testing::TestWithParam<TRefusedSpringCase>
{
};

// A refusal must be decided before any bookkeeping. A spring count raised for a spring that was
// never stored would stay wrong, so both particles are checked along with the spring array.
TEST_P(TSpringCreationTest, RefusedSpringChangesNothing)
{
    TSmallWorld scene;
    const auto a = scene.AddFree({0.0f, 0.0f, 0.0f});
    const auto b = scene.AddFree({1.0f, 0.0f, 0.0f});
    if (GetParam().PinBoth)
        scene.Particles().FIsPinned[a] = scene.Particles().FIsPinned[b] = 1;
    // Passing a twice makes a spring of a particle to itself, which has neither length nor
    // direction.
    EXPECT_EQ(scene.World().AddSpring(a, GetParam().SameParticle ? a : b, 0.0f), cNoIndex);
    EXPECT_EQ(scene.World().FSprings.Count(), 0);
    EXPECT_EQ(scene.Particles().FSpringCount[a], 0);
    EXPECT_EQ(scene.Particles().FSpringCount[b], 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, TSpringCreationTest,
                         ::testing::Values(TRefusedSpringCase{"SameParticle", true, false},
                                           TRefusedSpringCase{"BothPinned", false, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The offsets 3 and 4 give a length of exactly 5. One pinned end is accepted, as the refusal needs
// both, and the pinned particle's count rises just like the free one's.
TEST(TSpringCreationTest, SpringTakesItsCurrentLengthAndCountsBothEnds)
{
    TSmallWorld scene;
    const auto a = scene.AddFree({0.0f, 0.0f, 0.0f});
    const auto b = scene.AddPinned({3.0f, 4.0f, 0.0f});
    const auto s = scene.World().AddSpring(a, b, 0.2f);
    ASSERT_NE(s, cNoIndex);
    EXPECT_FLOAT_EQ(scene.World().FSprings.FRestLength[s], 5.0f);
    EXPECT_EQ(scene.Particles().FSpringCount[a], 1);
    EXPECT_EQ(scene.Particles().FSpringCount[b], 1);
}

// ---- Anchor springs ----------------------------------------------------------------------------

struct TAnchorCase
{
    const char* Name;
    float PosX; ///< particle on the x axis; the item vertex is at the origin
    // As with springs, slack is compared with the relative stretch.
    float Rest, Slack;
    bool Pinned, Active;
    float ExpectedX;
};

class TAnchorProjectionTest : public ::testing::TestWithParam<TAnchorCase>
{
};

// The anchor uses vertex 1 at the origin. Vertex 0 at (5, 5, 5) is there to expose a wrong index,
// since a pull towards it would take the particle off the x axis.
TEST_P(TAnchorProjectionTest, OneProjectionMovesOnlyTheParticle)
{
    const TAnchorCase& c = GetParam();
    TSmallWorld scene;
    TSimulationWorld& world = scene.World();
    auto item = std::make_unique<TCollisionItem>();
    item->FVertexPositions = {{5.0f, 5.0f, 5.0f}, {0.0f, 0.0f, 0.0f}};
    world.AddCollisionItem(std::move(item));
    const auto p = scene.AddFree({c.PosX, 0.0f, 0.0f});
    // The vertex index comes second and the item index last; both are plain integers, so swapping
    // them would compile.
    const auto anchor = world.AddAnchorSpring(p, 1, c.Slack, 0);
    ASSERT_NE(anchor, cNoIndex);
    // Overwrites what AddAnchorSpring stored, so that each case sets its own stretch regardless of
    // where the particle was created.
    world.FAnchorSprings.FRestLength[anchor] = c.Rest;
    world.FAnchorSprings.FIsActive[anchor] = c.Active;
    world.FParticles.FIsPinned[p] = c.Pinned;

    world.SatisfyAnchorsRange(0, 1);

    ExpectVector(scene.Pos(p), {c.ExpectedX, 0.0f, 0.0f});
    // Zero tolerance: the anchor reads the item's vertex and must never move it, even though the
    // particle closes just half the error.
    ExpectVector(world.CollisionItems()[0]->FVertexPositions[1], {0.0f, 0.0f, 0.0f}, 0.0f);
}

// At distance 2 with rest length 1, s is 0.5 and the particle moves 2 * 0.5 * 0.5 = 0.5 towards
// the vertex. At 1.05, s is about 0.048 and stays below the slack of 0.1.
INSTANTIATE_TEST_SUITE_P(
    Cases, TAnchorProjectionTest,
    ::testing::Values(
        // The vertex weighs as a unit inverse mass: a unit-mass particle closes half the error.
        TAnchorCase{"StretchedClosesHalf", 2.0f, 1.0f, 0.0f, false, true, 1.5f},
        TAnchorCase{"InsideSlackStays", 1.05f, 1.0f, 0.1f, false, true, 1.05f},
        // Coincident: e = (0.01, 0, 0), L = 0.01, s = -99, k = -49.5: pushed 0.495 along -x.
        TAnchorCase{"CoincidentPushedAlongX", 0.0f, 1.0f, 0.0f, false, true, -0.495f},
        TAnchorCase{"PinnedNeverMoves", 2.0f, 1.0f, 0.0f, true, true, 2.0f},
        TAnchorCase{"InactiveIsSkipped", 2.0f, 1.0f, 0.0f, false, false, 2.0f}),
    [](const auto& info) { return std::string(info.param.Name); });

// The item has one vertex and the world one item, so index 1 is the first invalid value for both.
// The negative index is tried separately because a check against the upper bound alone would let
// it through.
TEST(TAnchorSpringTest, AnchorToAMissingItemOrVertexIsRefused)
{
    TSmallWorld scene;
    TSimulationWorld& world = scene.World();
    auto item = std::make_unique<TCollisionItem>();
    item->FVertexPositions = {{0.0f, 0.0f, 0.0f}};
    world.AddCollisionItem(std::move(item));
    const auto p = scene.AddFree({1.0f, 0.0f, 0.0f});
    EXPECT_EQ(world.AddAnchorSpring(p, 0, 0.0f, 1), cNoIndex); // no item 1
    EXPECT_EQ(world.AddAnchorSpring(p, 1, 0.0f, 0), cNoIndex); // no vertex 1
    EXPECT_EQ(world.AddAnchorSpring(p, -1, 0.0f, 0), cNoIndex);
    EXPECT_EQ(world.AddAnchorSpring(7, 0, 0.0f, 0), cNoIndex); // no particle 7
    EXPECT_EQ(world.FAnchorSprings.Count(), 0);
}

// Validity at creation is not enough, because an item's vertex list can shrink while anchors still
// refer to it. The projection has to compare the index with the current size each time.
TEST(TAnchorSpringTest, ItemThatLostTheVertexLeavesTheParticleAlone)
{
    TSmallWorld scene;
    TSimulationWorld& world = scene.World();
    auto item = std::make_unique<TCollisionItem>();
    item->FVertexPositions = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    // The world takes ownership and item is empty after the move, so the returned reference is the
    // way to reach the stored object.
    TCollisionItem& stored = world.AddCollisionItem(std::move(item));
    const auto p = scene.AddFree({2.0f, 0.0f, 0.0f});
    ASSERT_NE(world.AddAnchorSpring(p, 1, 0.0f, 0), cNoIndex);
    // At distance 2 a rest length of 1 would pull the particle to 1.5. The remaining vertex 0 is
    // also at the origin, so falling back to it would show as well.
    world.FAnchorSprings.FRestLength[0] = 1.0f;
    stored.FVertexPositions.resize(1); // re-imported with fewer vertices

    world.SatisfyAnchorsRange(0, 1);
    EXPECT_FLOAT_EQ(scene.Pos(p).X, 2.0f);
}

// ---- Contact friction --------------------------------------------------------------------------

struct TFrictionCase
{
    const char* Name;
    TVector3f Pos; ///< the previous position is the origin
    // Friction and penetration are passed in by the surface, while factor and radius are stored
    // per particle.
    float Friction, Factor, Radius, Penetration;
    TVector3f ExpectedPrev;
};

class TContactFrictionTest : public ::testing::TestWithParam<TFrictionCase>
{
};

// Motion is the difference between current and previous position, so friction shifts the previous
// position towards the current one by a fraction f of the tangential part. The current position
// has to stay exactly as the collision left it.
TEST_P(TContactFrictionTest, TakesTangentialMotionOutOfThePreviousPosition)
{
    const TFrictionCase& c = GetParam();
    TSmallWorld scene;
    const auto i = scene.AddFree({0.0f, 0.0f, 0.0f});
    // Written after creation so that the previous position stays at the origin and the particle
    // has a displacement to brake.
    scene.Particles().FPos[i] = c.Pos;
    scene.Particles().FFrictionFactor[i] = c.Factor;
    scene.Particles().FFrictionRadius[i] = c.Radius;

    ApplyContactFriction(scene.Particles(), i, {0.0f, 1.0f, 0.0f}, c.Friction, c.Penetration);

    ExpectVector(scene.Particles().FPrevPos[i], c.ExpectedPrev);
    ExpectVector(scene.Pos(i), c.Pos, 0.0f);
}

// The fraction is friction times factor, so 0.5 * 2 brakes fully. A radius above zero scales it by
// the square root of penetration over radius; a radius of zero skips that ramp. For the motion (1,
// 1, 0) against normal +y, just the x part is taken out, which leaves the upward motion of 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, TContactFrictionTest,
    ::testing::Values(
        TFrictionCase{
            "NoPenetrationNoFriction", {1.0f, 0.0f, 0.0f}, 1.0f, 1.0f, 0.0f, 0.0f, {0.0f, 0.0f, 0.0f}},
        TFrictionCase{"ZeroFriction", {1.0f, 0.0f, 0.0f}, 0.0f, 1.0f, 0.0f, 0.1f, {0.0f, 0.0f, 0.0f}},
        TFrictionCase{"ZeroFactor", {1.0f, 0.0f, 0.0f}, 1.0f, 0.0f, 0.0f, 0.1f, {0.0f, 0.0f, 0.0f}},
        TFrictionCase{
            "FullFrictionStopsSliding", {1.0f, 0.0f, 0.0f}, 1.0f, 1.0f, 0.0f, 0.1f, {1.0f, 0.0f, 0.0f}},
        TFrictionCase{
            "HalfFrictionKeepsHalf", {1.0f, 0.0f, 0.0f}, 0.5f, 1.0f, 0.0f, 0.1f, {0.5f, 0.0f, 0.0f}},
        TFrictionCase{"FactorScalesFriction", {1.0f, 0.0f, 0.0f}, 0.5f, 2.0f, 0.0f, 0.1f, {1.0f, 0.0f, 0.0f}},
        // p = 0.1 inside radius 0.4: f = sqrt(0.25) = 0.5.
        TFrictionCase{"RampInsideTheRadius", {1.0f, 0.0f, 0.0f}, 1.0f, 1.0f, 0.4f, 0.1f, {0.5f, 0.0f, 0.0f}},
        TFrictionCase{"NormalMotionKept", {1.0f, 1.0f, 0.0f}, 1.0f, 1.0f, 0.0f, 0.1f, {1.0f, 0.0f, 0.0f}}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- Floor -------------------------------------------------------------------------------------

struct TFloorCase
{
    const char* Name;
    float Height;
    // Relative to Height, as is ExpectedY, so one pair of numbers works for a raised or a sunken
    // floor.
    float Y; ///< above the floor height
    bool Pinned;
    float ExpectedY;
    float ExpectedPrevX; ///< the particle moved from x = 0 to x = 1 this step
};

class TFloorTest : public ::testing::TestWithParam<TFloorCase>
{
};

// Moving x after creation leaves the previous x at 0, a slide of 1 for friction to act on. One
// unit below the floor the penetration is 0.1 + 1 = 1.1, the particle is lifted to 0.1, and
// friction 0.6 carries the previous x to 0.6.
TEST_P(TFloorTest, LiftsToTheCollisionDistanceWithFriction)
{
    const TFloorCase& c = GetParam();
    TSmallWorld scene;
    TFloorPlane floor; // distance 0.1, friction 0.6
    floor.FFloorHeight = c.Height;
    const auto i = scene.AddFree({0.0f, c.Height + c.Y, 0.0f});
    scene.Particles().FPos[i].X = 1.0f;
    scene.Particles().FIsPinned[i] = c.Pinned;

    floor.CollideParticle(scene.Particles(), i);

    EXPECT_NEAR(scene.Pos(i).Y - c.Height, c.ExpectedY, 1e-6f);
    EXPECT_NEAR(scene.Particles().FPrevPos[i].X, c.ExpectedPrevX, 1e-6f);
}

// Unlike a collision item, the floor lifts a pinned particle too and applies friction to it. The
// heights 2 and -3 make sure that the distance is measured from the floor and not from zero.
INSTANTIATE_TEST_SUITE_P(Cases, TFloorTest,
                         ::testing::Values(TFloorCase{"AboveTheDistance", 2.0f, 0.5f, false, 0.5f, 0.0f},
                                           TFloorCase{"BelowTheFloor", 2.0f, -1.0f, false, 0.1f, 0.6f},
                                           TFloorCase{"PinnedStillLifted", -3.0f, -1.0f, true, 0.1f, 0.6f},
                                           // exactly at the distance: p = 0, no friction
                                           TFloorCase{"AtTheDistanceNoFriction", 0.0f, 0.1f, false, 0.1f,
                                                      0.0f}),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace tl::simulation
