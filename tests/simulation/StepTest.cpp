// The step's passes: Verlet integration, the force pass (gravity, drag, wind, inflate, field) and
// the order of the constraint stages within an iteration.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/CaseNames.h"
#include "tests/support/SmallWorld.h"

namespace tl::simulation {
namespace {

using testsupport::PrintTo;
using testsupport::TSmallWorld;

// ---- Verlet ------------------------------------------------------------------------------------

struct TVerletCase
{
    const char* Name;
    bool KeepInertia, Pinned;
    TVector3f ExpectedPos, ExpectedPrev;
};

class TVerletTest : public ::testing::TestWithParam<TVerletCase>
{
};

TEST_P(TVerletTest, OneIntegration)
{
    // At x = (1, 0, 0) coming from the origin, force (0, -10, 0), unit mass, h^2 = 0.0004, d = 1e-4.
    const TVerletCase& c = GetParam();
    TSmallWorld scene;
    TSimulationWorld& world = scene.World();
    const auto i = scene.AddFree({1.0f, 0.0f, 0.0f});
    world.FParticles.FPrevPos[i] = {0.0f, 0.0f, 0.0f};
    world.FParticles.FForce[i] = {0.0f, -10.0f, 0.0f};
    world.FParticles.FIsPinned[i] = c.Pinned;
    world.FKeepInertia = c.KeepInertia;

    world.IntegrateRange(0, world.FParticles.Count());

    EXPECT_FLOAT_EQ(scene.Pos(i).X, c.ExpectedPos.X);
    EXPECT_FLOAT_EQ(scene.Pos(i).Y, c.ExpectedPos.Y);
    EXPECT_FLOAT_EQ(world.FParticles.FPrevPos[i].X, c.ExpectedPrev.X);
    EXPECT_FLOAT_EQ(world.FParticles.FPrevPos[i].Y, c.ExpectedPrev.Y);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TVerletTest,
    ::testing::Values(
        TVerletCase{"InertiaKeepsDampedVelocity", true, false, {1.9999f, -0.004f, 0}, {1, 0, 0}},
        TVerletCase{"NoInertiaStartsFromRest", false, false, {1.0f, -0.004f, 0}, {1.0f, -0.004f, 0}},
        TVerletCase{"PinnedOnlyForgetsItsVelocity", true, true, {1, 0, 0}, {1, 0, 0}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(TStepTest, ForceActsOneStepLate)
{
    // A new particle has no force yet: the first step cannot move it; gravity found by that
    // step's force pass moves it in the next, by G h^2 each step while inertia is off.
    TSmallWorld scene;
    scene.World().FKeepInertia = false;
    scene.World().FAirResistance->FDrag = 0.0f;
    const auto i = scene.AddFree({0.0f, 5.0f, 0.0f});
    scene.Run(1);
    EXPECT_FLOAT_EQ(scene.Pos(i).Y, 5.0f);
    scene.Run(1);
    const float afterTwo = scene.Pos(i).Y;
    EXPECT_NEAR(afterTwo, 5.0f - 10.0f * 0.0004f, 1e-6f);
    scene.Run(1);
    EXPECT_NEAR(afterTwo - scene.Pos(i).Y, 5.0f - afterTwo, 1e-6f);
}

TEST(TStepTest, GravityAcceleratesEveryMassAlike)
{
    TSmallWorld scene;
    scene.World().FAirResistance->FDrag = 0.0f;
    const auto light = scene.AddFree({0.0f, 0.0f, 0.0f});
    const auto heavy = scene.AddFree({1.0f, 0.0f, 0.0f});
    scene.Particles().FMass[heavy] = 4.0f;
    scene.Particles().FInvMass[heavy] = 0.25f;
    scene.Run(3);
    EXPECT_FLOAT_EQ(scene.Particles().FForce[heavy].Y, -40.0f);
    EXPECT_FLOAT_EQ(scene.Pos(light).Y, scene.Pos(heavy).Y);
    EXPECT_LT(scene.Pos(light).Y, 0.0f);
}

// ---- Force pass --------------------------------------------------------------------------------

/// The force on a particle at rest at the origin whose previous position gives it velocity v.
TVector3f ForceAtVelocity(TSmallWorld& scene, TVector3f v)
{
    TSimulationWorld& world = scene.World();
    const auto i = scene.AddFree({0.0f, 0.0f, 0.0f});
    world.FParticles.FPrevPos[i] = {-v.X * world.FTimeStep, -v.Y * world.FTimeStep, -v.Z * world.FTimeStep};
    world.AccumulateForcesRange(i, i + 1);
    return world.FParticles.FForce[i];
}

TEST(TForcePassTest, DragIsCubicInSpeedAndOpposesTheMotion)
{
    TSmallWorld scene;
    scene.NoForces();
    scene.World().FAirResistance->FDrag = 0.01f;
    const TVector3f slow = ForceAtVelocity(scene, {1.0f, 0.0f, 0.0f});
    const TVector3f fast = ForceAtVelocity(scene, {2.0f, 0.0f, 0.0f});
    const TVector3f diagonal = ForceAtVelocity(scene, {0.0f, -3.0f, 4.0f});
    EXPECT_LT(slow.X, 0.0f);
    EXPECT_NEAR(fast.X / slow.X, 8.0f, 1e-3f);
    EXPECT_NEAR(slow.X, -0.01f * 3.14159265f, 1e-4f);
    // |v| = 5: the force is -v * 25 * pi * drag, against the motion.
    EXPECT_NEAR(diagonal.Y, 3.0f * 25.0f * 3.14159265f * 0.01f, 1e-3f);
    EXPECT_NEAR(diagonal.Z, -4.0f * 25.0f * 3.14159265f * 0.01f, 1e-3f);
}

TEST(TForcePassTest, DragAtMostHalvesTheMotionWithinAStep)
{
    // A particle thrown 30 units in one step (a floor lifting it from deep below): the cubic term
    // alone would push it back hundreds of times farther, and the next steps to NaN. Held to half
    // the motion, it never takes more than that away in a step.
    TSmallWorld scene;
    scene.NoForces();
    scene.World().FAirResistance->FDrag = 0.0002f;
    const auto i = scene.AddFree({0.0f, 30.0f, 0.0f});
    scene.Particles().FPrevPos[i] = {0.0f, 0.0f, 0.0f};
    for (int step = 0; step < 50; ++step) {
        const float before = scene.Pos(i).Y - scene.Particles().FPrevPos[i].Y;
        scene.World().AdvanceStep(0.0, 0.0);
        const float after = scene.Pos(i).Y - scene.Particles().FPrevPos[i].Y;
        ASSERT_TRUE(std::isfinite(scene.Pos(i).Y)) << step;
        EXPECT_GE(after, -1e-5f) << step; // slowed down, never thrown back
        EXPECT_GE(after, 0.49f * before) << step;
        EXPECT_LE(after, before) << step;
    }
}

TEST(TForcePassTest, FrictionRadiusWidensTheDrag)
{
    TSmallWorld scene;
    scene.NoForces();
    scene.World().FAirResistance->FDrag = 0.01f;
    const TVector3f plain = ForceAtVelocity(scene, {1.0f, 0.0f, 0.0f});
    const auto wide = scene.AddFree({0.0f, 0.0f, 0.0f});
    scene.Particles().FFrictionRadius[wide] = 1.0f; // (r + 1)^2 = 4
    scene.Particles().FPrevPos[wide] = {-scene.World().FTimeStep, 0.0f, 0.0f};
    scene.World().AccumulateForcesRange(wide, wide + 1);
    EXPECT_NEAR(scene.Particles().FForce[wide].X / plain.X, 4.0f, 1e-4f);
}

TEST(TForcePassTest, WindPushesAlongItsDirection)
{
    TSmallWorld scene;
    scene.NoForces();
    TAirResistance& air = *scene.World().FAirResistance;
    air.FDrag = 0.01f;
    air.FWindDirection = {1.0f, 0.0f, 0.0f};
    air.FWindStrength = 2.0f;
    const TVector3f atRest = ForceAtVelocity(scene, {0.0f, 0.0f, 0.0f});
    EXPECT_GT(atRest.X, 0.0f);
    EXPECT_FLOAT_EQ(atRest.Y, 0.0f);
    // Moving with the wind at its speed feels no air at all.
    const TVector3f withTheWind = ForceAtVelocity(scene, {2.0f, 0.0f, 0.0f});
    EXPECT_FLOAT_EQ(withTheWind.X, 0.0f);

    const auto shielded = scene.AddFree({0.0f, 0.0f, 0.0f});
    scene.Particles().FReactsToWind[shielded] = 0;
    scene.World().AccumulateForcesRange(shielded, shielded + 1);
    EXPECT_FLOAT_EQ(scene.Particles().FForce[shielded].X, 0.0f);
}

TEST(TForcePassTest, TurbulenceIsOneFixedScalarPerParticle)
{
    TSmallWorld scene;
    scene.NoForces();
    TAirResistance& air = *scene.World().FAirResistance;
    air.FDrag = 0.01f;
    air.FWindStrength = 1.0f; // no direction: only the turbulence term remains
    air.FTurbulence = 0.5f;
    TSimulationWorld& world = scene.World();
    const auto low = scene.AddFree({0.0f, 0.0f, 0.0f});
    const auto high = scene.AddFree({0.0f, 0.0f, 0.0f});
    world.FParticles.FRandomPhase[low] = 0.25f;
    world.FParticles.FRandomPhase[high] = 0.75f;
    world.AccumulateForcesRange(0, 2);
    const TVector3f fLow = world.FParticles.FForce[low];
    const TVector3f fHigh = world.FParticles.FForce[high];
    // The same gust on x, y and z; phases either side of one half blow opposite ways.
    EXPECT_FLOAT_EQ(fLow.X, fLow.Y);
    EXPECT_FLOAT_EQ(fLow.Y, fLow.Z);
    EXPECT_LT(fLow.X, 0.0f);
    EXPECT_FLOAT_EQ(fHigh.X, -fLow.X);
    // A later force pass at rest finds the same gust: it is fixed per particle, not per step.
    world.AccumulateForcesRange(0, 2);
    EXPECT_FLOAT_EQ(world.FParticles.FForce[low].X, fLow.X);
}

TEST(TForcePassTest, ForceFieldPushesAwayFromItsCentre)
{
    TSmallWorld scene;
    scene.NoForces();
    scene.World().FAirResistance.reset();
    scene.World().FForceField->FCentre = {1.0f, 1.0f, 0.0f};
    scene.World().FForceField->FStrength = 5.0f;
    const auto inField = scene.AddFree({4.0f, 5.0f, 0.0f});
    const auto atCentre = scene.AddFree({1.0f, 1.0f, 0.0f});
    const auto outside = scene.AddFree({4.0f, 5.0f, 0.0f});
    scene.Particles().FInForceField[inField] = scene.Particles().FInForceField[atCentre] = 1;
    scene.World().AccumulateForces();
    EXPECT_FLOAT_EQ(scene.Particles().FForce[inField].X, 3.0f);
    EXPECT_FLOAT_EQ(scene.Particles().FForce[inField].Y, 4.0f);
    EXPECT_FLOAT_EQ(scene.Particles().FForce[atCentre].X, 0.0f);
    EXPECT_FLOAT_EQ(scene.Particles().FForce[outside].X, 0.0f);
}

TEST(TForcePassTest, InflateUsesTheClothNormalOfItsOwnVertex)
{
    // Two particles made before the cloth (a wire, say): the cloth's vertex v is particle 2 + v.
    TSmallWorld scene;
    scene.NoForces();
    TSimulationWorld& world = scene.World();
    world.FInflate->FStrength = 2.0f;
    for (int i = 0; i < 4; ++i)
        world.FParticles.FReactsToInflate[scene.AddFree({0.0f, 0.0f, 0.0f})] = 1;
    world.AccumulateForces(); // no cloth: no inflate, no fault
    EXPECT_FLOAT_EQ(world.FParticles.FForce[2].Y, 0.0f);

    auto cloth = std::make_unique<TDynamicActor>();
    cloth->FVertexPositions.resize(2);
    cloth->FVertexNormals = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}};
    cloth->FParticleBase = 2;
    world.SetClothActor(std::move(cloth));
    world.AccumulateForces();
    EXPECT_FLOAT_EQ(world.FParticles.FForce[0].X, 0.0f); // outside the cloth
    EXPECT_FLOAT_EQ(world.FParticles.FForce[1].Y, 0.0f);
    EXPECT_FLOAT_EQ(world.FParticles.FForce[2].X, 2.0f); // vertex 0
    EXPECT_FLOAT_EQ(world.FParticles.FForce[3].Y, 2.0f); // vertex 1
}

// ---- The iteration -----------------------------------------------------------------------------

/// Records the passes the world hands out and declines them, so the plain loops still run.
class TPassRecorder : public TPassExecutor
{
public:
    bool RunPass(TSimulationWorld& world, TStepPass pass, std::int32_t itemIndex) override
    {
        (void)world;
        FPasses.push_back(static_cast<int>(pass) * 10 + (itemIndex < 0 ? 0 : itemIndex));
        return false;
    }
    std::vector<int> FPasses;
};

TEST(TStepTest, IterationRunsAnchorsSpringsSelfItemsFloorInOrder)
{
    TSmallWorld scene;
    TSimulationWorld& world = scene.World();
    for (int k = 0; k < 2; ++k) {
        auto item = std::make_unique<TCollisionItem>();
        item->FVertexPositions = {{0.0f, 0.0f, 0.0f}};
        world.AddCollisionItem(std::move(item));
    }
    const auto p = scene.AddFree({1.0f, 1.0f, 0.0f});
    scene.AddFree({2.0f, 1.0f, 0.0f});
    scene.AddSpring(0, 1);
    ASSERT_NE(world.AddAnchorSpring(p, 0, 0.0f, 1), cNoIndex);
    auto cloth = std::make_unique<TDynamicActor>();
    cloth->FVertexPositions.resize(2);
    cloth->FSelfCollision = true;
    world.SetClothActor(std::move(cloth));
    world.FFloor = std::make_unique<TFloorPlane>();
    TPassRecorder recorder;
    world.SetPoolExecutor(&recorder);
    world.FMultiThreaded = true;

    scene.Run(1);

    constexpr int cIntegrate = 0, cForces = 10, cAnchors = 20, cSprings = 30, cSelf = 40, cItem0 = 50,
                  cItem1 = 51, cFloor = 60;
    const std::vector<int> expected{cIntegrate, cForces,  cAnchors, cSprings, cSelf,  cItem0, cItem1,
                                    cFloor,     cAnchors, cSprings, cSelf,    cItem0, cItem1, cFloor};
    EXPECT_EQ(recorder.FPasses, expected);
}

TEST(TStepTest, FloorComesAfterTheSpringsInAnIteration)
{
    // A spring pulls the free particle toward a pinned one below the floor; the floor acts last,
    // so after the iteration the particle sits exactly at the collision distance.
    TSmallWorld scene;
    scene.NoForces();
    TSimulationWorld& world = scene.World();
    world.FFloor = std::make_unique<TFloorPlane>();
    world.FIterations = 1;
    const auto anchor = scene.AddPinned({0.0f, -1.0f, 0.0f});
    const auto free = scene.AddFree({0.0f, 0.5f, 0.0f});
    scene.AddSpring(anchor, free);
    world.FSprings.FRestLength[0] = 0.5f;
    scene.Run(1);
    EXPECT_FLOAT_EQ(scene.Pos(free).Y, 0.1f);
}

TEST(TStepTest, ZeroIterationsSatisfyNothing)
{
    TSmallWorld scene = TSmallWorld::TwoParticles(1.0f, 2.0f);
    scene.World().FIterations = 0;
    scene.World().FFloor = std::make_unique<TFloorPlane>();
    scene.World().FFloor->FFloorHeight = 10.0f;
    scene.Run(3);
    EXPECT_FLOAT_EQ(scene.Distance(0, 1), 2.0f);
    EXPECT_FLOAT_EQ(scene.Pos(0).Y, 0.0f);
}

TEST(TStepTest, EmptyWorldStepsWithEveryStage)
{
    TSmallWorld scene;
    TSimulationWorld& world = scene.World();
    world.FFloor = std::make_unique<TFloorPlane>();
    world.AddCollisionItem(std::make_unique<TCollisionItem>());
    world.FLayerMode = true;
    world.FIterations = 3;
    scene.Run(2);
    world.Validate();
    EXPECT_EQ(world.FParticles.Count(), 0);
}

TEST(TStepTest, IterationsRestoreAStretchedSpring)
{
    TSmallWorld scene = TSmallWorld::TwoParticles(1.0f, 1.5f);
    scene.World().FIterations = 1;
    scene.Run(1);
    EXPECT_NEAR(scene.Distance(0, 1), 1.0f, 1e-5f);
}

} // namespace
} // namespace tl::simulation
