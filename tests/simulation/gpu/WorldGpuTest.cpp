// The world stepped on the OpenCL device against the same world stepped on the processor: the
// constraint and collision rules on fixtures where no two constraints share a particle (within a
// few ulps), a drape (within a stated distance), and the ways GPU mode ends: a program that does
// not build, no OpenCL at all, a device switch in the middle of a run.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "simulation/GpuExecutor.h"
#include "tests/simulation/gpu/WorldGpuSupport.h"
#include "tests/support/CaseNames.h"
#include "tests/support/GpuScenes.h"
#include "tests/support/SmallWorld.h"

namespace tl::simulation {
namespace {

using testsupport::TPatchOptions;
using testsupport::TPatchScene;
using testing::ExpectWithinUlps;
using testing::MaxDistance;
using testing::SharedSolver;
using testsupport::TSmallWorld;

using testsupport::PrintTo;

// ---- The world's host data --------------------------------------------------------------------

std::vector<std::int32_t> IntValues(const TWorldGpuData& data, TGpuBuffer buffer)
{
    const THostValues values = data.Values(buffer);
    const auto* first = static_cast<const std::int32_t*>(values.Data());
    return {first, first + values.Count()};
}

struct TSkipListCase
{
    const char* Name;
    std::vector<std::int32_t> ActorList, ActorStarts; ///< actor vertex indices, as packed
    std::vector<std::int32_t> ExpectedList, ExpectedStarts;
};

class TWorldGpuDataTest : public ::testing::TestWithParam<TSkipListCase>
{
};

TEST_P(TWorldGpuDataTest, SkipListsHoldWorldIndicesAndStartsCoverEveryVertex)
{
    // Two particles of no actor come first, so the actor's base is 2.
    const TSkipListCase& c = GetParam();
    TSmallWorld scene;
    scene.AddFree({9.0f, 0.0f, 0.0f});
    scene.AddFree({9.0f, 1.0f, 0.0f});
    auto actor = std::make_unique<TDynamicActor>();
    for (int v = 0; v < 3; ++v) {
        actor->FVertexPositions.push_back({float(v), 0.0f, 0.0f});
        scene.AddFree(actor->FVertexPositions.back());
    }
    actor->AttachParticles(scene.Particles(), 2);
    actor->FSelfCollision = true;
    actor->FSelfCollisionList = c.ActorList;
    actor->FSelfCollisionStarts = c.ActorStarts;
    scene.World().SetClothActor(std::move(actor));
    scene.Particles().FSelfCollisionList[2] = {2}; // the unpacked lists, used when the packing is stale

    const TWorldGpuData data(scene.World());
    EXPECT_EQ(IntValues(data, TGpuBuffer::gbActorParticleIndices), (std::vector<std::int32_t>{2, 3, 4}));
    EXPECT_EQ(IntValues(data, TGpuBuffer::gbSelfCollisionList), c.ExpectedList);
    EXPECT_EQ(IntValues(data, TGpuBuffer::gbSelfCollisionStarts), c.ExpectedStarts);
}

INSTANTIATE_TEST_SUITE_P(
    Packing, TWorldGpuDataTest,
    ::testing::Values(TSkipListCase{"Packed", {1, 2, 0, 7}, {0, 2, 2, 4}, {3, 4, 2}, {0, 2, 2, 3}},
                      TSkipListCase{"StartsOneShort", {1, 2, 0}, {0, 2, 3}, {4}, {0, 1, 1, 1}},
                      TSkipListCase{"NotPacked", {}, {}, {4}, {0, 1, 1, 1}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(TWorldGpuDataTest, AnchorsWithoutADeviceTargetAreAimedAtNoSlot)
{
    TSmallWorld scene;
    for (int k = 0; k < 6; ++k)
        scene.World().AddCollisionItem(
            testsupport::MakeSphereItem({20.0f * float(k), 0.0f, 0.0f}, 1.0f, 0.6f));
    const auto p = scene.AddFree({0.0f, 3.0f, 0.0f});
    scene.World().AddAnchorSpring(p, 0, 0.0f, 1); // on the device
    scene.World().AddAnchorSpring(p, 0, 0.0f, 5); // the sixth item has no slot
    scene.World().AddAnchorSpring(p, 3, 0.0f, 2);
    scene.World().FAnchorSprings.FTargetVertex[2] = 100000; // the item was re-imported smaller
    const TWorldGpuData data(scene.World());
    EXPECT_EQ(IntValues(data, TGpuBuffer::gbAnchorTargetItems), (std::vector<std::int32_t>{1, -1, -1}));
}

// ---- The rules, case by case -------------------------------------------------------------------

struct TRuleCase
{
    const char* Name;
    std::function<void(TSmallWorld&)> Build; ///< constraints the device solves share no particle
    std::int32_t Steps;
};

/// A small sphere item at the origin that a few particles fall into.
void AddSphere(TSmallWorld& scene)
{
    auto item = testsupport::MakeSphereItem({0.0f, 0.0f, 0.0f}, 3.0f, 0.6f);
    item->FFriction = 0.5f;
    scene.World().AddCollisionItem(std::move(item));
}

const TRuleCase cRuleCases[] = {
    {"FreeFallWithInertia",
     [](TSmallWorld& s) {
         s.AddFree({0.0f, 1.0f, 0.0f});
         s.AddFree({3.0f, -2.0f, 1.0f});
         s.Particles().FPrevPos[1] = {2.9f, -2.0f, 1.1f};
     },
     5},
    {"NoInertia",
     [](TSmallWorld& s) {
         s.World().FKeepInertia = false;
         s.AddFree({0.0f, 1.0f, 0.0f});
         s.Particles().FPrevPos[0] = {0.5f, 1.0f, 0.0f};
     },
     3},
    {"SpringsStretchedCompressedSlackInactivePinned",
     [](TSmallWorld& s) {
         s.NoForces();
         for (int k = 0; k < 4; ++k) {
             const auto a = k == 3 ? s.AddPinned({0.0f, float(k), 0.0f}) : s.AddFree({0.0f, float(k), 0.0f});
             const auto b = s.AddFree({1.0f, float(k), 0.0f});
             s.AddSpring(a, b, k == 1 ? 0.05f : 0.0f);
             s.Particles().FPos[b].X = k == 0 ? 1.7f : 0.6f; // stretched, compressed within and beyond slack
         }
         s.World().FSprings.FIsActive[2] = 0;
         s.Particles().FInvMass[0] = 0.5f;
     },
     3},
    {"AnchorsActiveInactiveAndAimedPastTheItem",
     [](TSmallWorld& s) {
         s.NoForces();
         AddSphere(s);
         for (int k = 0; k < 3; ++k) {
             const auto p = s.AddFree({6.0f + float(k), 6.0f, 0.0f});
             s.World().AddAnchorSpring(p, k, 0.0f, 0);
         }
         for (std::int32_t p = 0; p < 3; ++p)
             s.Particles().FPos[p].Y += 1.5f;
         s.World().FAnchorSprings.FIsActive[1] = 0;
         s.World().FAnchorSprings.FTargetVertex[2] = 100000; // the item was re-imported smaller
     },
     3},
    {"FloorWithFrictionAndRadius",
     [](TSmallWorld& s) {
         s.World().FFloor = std::make_unique<TFloorPlane>();
         for (int k = 0; k < 3; ++k) {
             const auto p = s.AddFree({float(k), 0.05f, 0.0f});
             s.Particles().FPrevPos[p] = {float(k) - 0.3f, 0.2f, 0.1f};
             s.Particles().FFrictionRadius[p] = k == 1 ? 0.5f : 0.0f;
             s.Particles().FFrictionFactor[p] = k == 2 ? 0.5f : 1.0f;
         }
     },
     4},
    {"ItemCollisionFrictionExclusionOverride",
     [](TSmallWorld& s) {
         AddSphere(s);
         const TVector3f starts[] = {{0.2f, 3.1f, 0.1f},
                                     {2.1f, 2.2f, 0.3f},
                                     {-0.1f, 3.0f, 0.2f},
                                     {0.3f, -3.1f, 0.0f},
                                     {1.0f, 2.8f, -0.4f}};
         for (const TVector3f& p : starts) {
             const auto i = s.AddFree(p);
             s.Particles().FPrevPos[i] = {p.X - 0.1f, p.Y + 0.2f, p.Z};
         }
         s.Particles().FNoCollide[2] = 1;
         s.Particles().FNoCollideSaved[2] = 1;
         s.Particles().FIsPinned[3] = 1;
         s.Particles().FDistanceOverride[4] = 0.5f;
     },
     4},
    {"WideSearchClampedToTheGrid",
     [](TSmallWorld& s) {
         AddSphere(s);
         s.World().CollisionItems()[0]->FSearchExtent = 6; // reaches far beyond the grid's edges
         for (const TVector3f& p : {TVector3f{2.9f, 0.5f, 0.2f}, TVector3f{-2.1f, -2.0f, 0.3f}})
             s.AddFree(p);
     },
     3},
    {"SpringsSolvedOnTheProcessorBetweenTransfers",
     [](TSmallWorld& s) {
         s.World().FSpringsOnCpu = true; // the processor's step ignores it
         for (int k = 0; k < 3; ++k) {
             const auto a = s.AddFree({0.0f, float(k), 0.0f});
             const auto b = s.AddFree({1.0f, float(k), 0.0f});
             s.AddSpring(a, b);
             s.Particles().FPos[b].X = 1.5f + 0.2f * float(k);
         }
     },
     3},
    {"SpringChainSolvedOnTheProcessorBetweenTransfers",
     [](TSmallWorld& s) {
         // Springs that share particles: the processor's sweep order decides the result, and both
         // runs take the one-thread step's order.
         s.World().FSpringsOnCpu = true;
         for (int k = 0; k < 4; ++k)
             s.AddFree({float(k), 0.0f, 0.0f});
         for (int k = 0; k < 3; ++k)
             s.AddSpring(k, k + 1);
         s.Particles().FPos[1].X = 0.7f;
         s.Particles().FPos[3].X = 4.0f;
     },
     3},
    {"LayerItemCollidesOnlyItsParticles",
     [](TSmallWorld& s) {
         s.World().FLayerMode = true;
         AddSphere(s);
         auto other = testsupport::MakeSphereItem({10.0f, 0.0f, 0.0f}, 3.0f, 0.6f);
         s.World().AddCollisionItem(std::move(other));
         s.World().CollisionItems()[0]->FNodeName = "Layer";
         const TVector3f starts[] = {
             {0.2f, 3.1f, 0.1f}, {0.1f, 3.05f, -0.2f}, {10.1f, 3.1f, 0.0f}, {9.9f, 3.0f, 0.2f}};
         for (const TVector3f& p : starts)
             s.AddFree(p);
         s.World().CollisionItems()[0]->FCollideFlags = {1, 0, 1, 1};
         s.Particles().FNoCollideSaved[3] = 1; // the user excluded it from every other item
     },
     4},
};

class TWorldGpuRuleTest : public ::testing::TestWithParam<TRuleCase>
{
};

TEST_P(TWorldGpuRuleTest, DeviceStepMatchesProcessorStep)
{
    const TRuleCase& c = GetParam();
    TSmallWorld cpu;
    TSmallWorld gpu;
    for (TSmallWorld* s : {&cpu, &gpu}) {
        s->World().FAirResistance->FDrag = 0.0f; // the device's drag uses a shorter pi
        c.Build(*s);
    }
    TGpuExecutor executor(gpu.World(), SharedSolver());
    gpu.World().FUseGpu = true;
    ASSERT_TRUE(executor.StartGpu());

    cpu.Run(c.Steps);
    gpu.Run(c.Steps);
    ASSERT_TRUE(executor.DownloadParticlePositions());
    ASSERT_TRUE(executor.DownloadPreviousPositions());
    EXPECT_TRUE(gpu.World().FUseGpu);
    ExpectWithinUlps(gpu.Particles().FPos, cpu.Particles().FPos, "position");
    ExpectWithinUlps(gpu.Particles().FPrevPos, cpu.Particles().FPrevPos, "previous position");
}

INSTANTIATE_TEST_SUITE_P(Rules, TWorldGpuRuleTest, ::testing::ValuesIn(cRuleCases),
                         [](const auto& info) { return std::string(info.param.Name); });

class TThrownParticleTest : public ::testing::TestWithParam<bool>
{
};

TEST_P(TThrownParticleTest, DragOnlySlowsItDown)
{
    // A particle thrown 30 units in one step (a floor lifting it from deep below): the cubic drag
    // alone would throw it back hundreds of times farther, and the next steps to NaN. A second
    // particle, pinned, has no mass to limit by and keeps the plain drag.
    const bool device = GetParam();
    TSmallWorld s;
    s.NoForces();
    s.World().FAirResistance->FDrag = 0.0002f;
    const auto i = s.AddFree({0.0f, 30.0f, 0.0f});
    s.Particles().FPrevPos[i] = {0.0f, 0.0f, 0.0f};
    s.AddPinned({5.0f, 0.0f, 0.0f});
    TGpuExecutor executor(s.World(), SharedSolver());
    if (device) {
        s.World().FUseGpu = true;
        ASSERT_TRUE(executor.StartGpu());
    }
    float before = 30.0f;
    for (int step = 0; step < 50; ++step) {
        s.Run(1);
        if (device) {
            ASSERT_TRUE(executor.DownloadParticlePositions());
            ASSERT_TRUE(executor.DownloadPreviousPositions());
        }
        const float after = s.Pos(i).Y - s.Particles().FPrevPos[i].Y;
        ASSERT_TRUE(std::isfinite(s.Pos(i).Y)) << step;
        EXPECT_GE(after, -1e-5f) << step; // slowed down, never thrown back
        EXPECT_LE(after, before) << step;
        before = after;
    }
    EXPECT_EQ(s.World().FUseGpu, device);
}

INSTANTIATE_TEST_SUITE_P(Paths, TThrownParticleTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Device" : "Processor"); });

/// A plate under which particles are squeezed against the floor: x and z from 0 to `side` on a 1-unit
/// grid, rising from y = `low` by `slope` per unit of x, its normals facing down.
std::unique_ptr<TCollisionItem> SlopedCeiling(std::int32_t side, float low, float slope)
{
    auto item = std::make_unique<TCollisionItem>();
    item->FNodeName = "Ceiling";
    for (std::int32_t z = 0; z <= side; ++z)
        for (std::int32_t x = 0; x <= side; ++x)
            item->FVertexPositions.push_back({float(x), low + slope * float(x), float(z)});
    for (std::int32_t z = 0; z < side; ++z)
        for (std::int32_t x = 0; x < side; ++x) {
            const std::int32_t a = z * (side + 1) + x;
            const std::int32_t b = a + side + 1;
            item->FTriangles.insert(item->FTriangles.end(), {a, a + 1, b, a + 1, b + 1, b});
        }
    item->BuildVertexFaces();
    item->ComputeNormals();
    testsupport::ReadyItem(*item, 0.2f, 0.6f);
    item->FSearchExtent = 2;
    return item;
}

class TSqueezedClothTest : public ::testing::TestWithParam<bool>
{
};

TEST_P(TSqueezedClothTest, StaysBoundedAndComesToRest)
{
    // A 3 x 3 cloth held by its border on the floor, under a sloping item closer to the floor than
    // the two collision distances together, its middle particle pulled 20 units below the floor: the
    // floor throws it up, its springs pull it back, and what the constraints undo the drag must not
    // throw back the next step. Air and gravity as a static run sets them.
    const bool device = GetParam();
    constexpr std::int32_t n = 3;
    TSmallWorld s = TSmallWorld::Patch(n, 1.0f, 0.1f, false);
    TSimulationWorld& w = s.World();
    w.FGravity->FGravity = {0.0f, -40.0f, 0.0f};
    w.FAirResistance->FDrag = 0.0002f;
    w.FIterations = 6;
    w.FFloor = std::make_unique<TFloorPlane>();
    w.FFloor->FCollisionDistance = 0.1f;
    w.FFloor->FFriction = 0.6f;
    w.AddCollisionItem(SlopedCeiling(4, 0.25f, 0.3f));
    ASSERT_LT(w.CollisionItems()[0]->FVertexNormals[0].Y, -0.9f);
    const std::int32_t middle = n + 1;
    for (std::int32_t i = 0; i < n * n; ++i)
        s.Particles().FIsPinned[i] = i != middle;
    s.Particles().FPos[middle].Y = s.Particles().FPrevPos[middle].Y = -20.0f;
    TGpuExecutor executor(w, SharedSolver());
    if (device) {
        w.FUseGpu = true;
        ASSERT_TRUE(executor.StartGpu());
    }
    w.FKeepInertia = false; // the first step of a run
    s.Run(1);
    w.FKeepInertia = true;
    if (device) {
        ASSERT_TRUE(executor.UploadKeepInertiaFlag());
    }
    float motion = 0.0f;
    for (int step = 1; step <= 4000; ++step) {
        s.Run(1);
        if (step % 100 != 0)
            continue;
        if (device) {
            ASSERT_TRUE(executor.DownloadParticlePositions());
            ASSERT_TRUE(executor.DownloadPreviousPositions());
        }
        const TVector3f x = s.Pos(middle), previous = s.Particles().FPrevPos[middle];
        for (const float c : {x.X, x.Y, x.Z, previous.X, previous.Y, previous.Z}) {
            ASSERT_TRUE(std::isfinite(c) && std::fabs(c) < 50.0f) << "after " << step << " steps";
        }
        motion = foundation::DistanceVector3f(x, previous);
    }
    EXPECT_LT(motion, 1e-3f) << "still moving";
    EXPECT_EQ(w.FUseGpu, device);
}

INSTANTIATE_TEST_SUITE_P(Paths, TSqueezedClothTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Device" : "Processor"); });

// ---- Whole scenes ------------------------------------------------------------------------------

// The two drapes agree exactly until the cloth meets the sphere (springs at rest make no
// correction); from then on the device's racing spring writes and the processor's in-order ones
// take different paths as the cloth slides off. The drape must land in the same place: centroid
// within 0.05 units, mean particle distance within half the spacing (0.25), and no particle more
// than three spacings (1.5) away.
constexpr float cDrapeCentroidTolerance = 0.05f;
constexpr float cDrapeMeanTolerance = 0.25f;
constexpr float cDrapeMaxTolerance = 1.5f;
constexpr std::int32_t cDrapeSteps = 120;

TVector3f Centroid(const std::vector<TVector3f>& points)
{
    TVector3f sum{0.0f, 0.0f, 0.0f};
    for (const TVector3f& p : points)
        sum = foundation::AddVector3f(sum, p);
    return foundation::ScaleVector3f(sum, 1.0f / float(points.size()));
}

TEST(TWorldGpuTest, DrapeOnSphereAndFloorLandsNearTheProcessorDrape)
{
    TPatchScene cpu;
    TPatchScene gpu;
    TGpuExecutor executor(gpu.World(), SharedSolver());
    gpu.World().FUseGpu = true;
    ASSERT_TRUE(executor.StartGpu());
    for (std::int32_t step = 0; step < cDrapeSteps; ++step) {
        cpu.World().AdvanceStep(0.0, 0.0);
        gpu.World().AdvanceStep(0.0, 0.0);
    }
    ASSERT_TRUE(executor.PullParticlePositions(gpu.Cloth()));
    EXPECT_TRUE(gpu.World().FUseGpu);

    const auto& g = gpu.World().FParticles.FPos;
    const auto& c = cpu.World().FParticles.FPos;
    double sum = 0.0;
    for (std::size_t i = 0; i < g.size(); ++i)
        sum += foundation::DistanceVector3f(g[i], c[i]);
    EXPECT_LT(foundation::DistanceVector3f(Centroid(g), Centroid(c)), cDrapeCentroidTolerance);
    EXPECT_LT(sum / double(g.size()), cDrapeMeanTolerance);
    EXPECT_LT(MaxDistance(g, c), cDrapeMaxTolerance);
    // The cloth came to rest on the sphere: its middle lies on top, not through it.
    const std::int32_t middle = (20 / 2) * 20 + 20 / 2;
    const float top = gpu.World().CollisionItems()[0]->FVertexPositions[0].Y;
    EXPECT_NEAR(g[std::size_t(middle)].Y, top, 0.5f);

    // The device's normals of the draped cloth are the processor's normals of the same positions.
    ASSERT_TRUE(executor.ComputeActorNormals());
    const std::vector<TVector3f> deviceNormals = gpu.Cloth().FVertexNormals;
    gpu.Cloth().ComputeNormals();
    EXPECT_LT(MaxDistance(deviceNormals, gpu.Cloth().FVertexNormals), 1e-5f);
}

TEST(TWorldGpuTest, ItemNormalsOnTheDeviceMatchTheProcessor)
{
    TPatchScene gpu;
    TCollisionItem& item = *gpu.World().CollisionItems()[0];
    const std::vector<TVector3f> expected = item.FVertexNormals;
    TGpuExecutor executor(gpu.World(), SharedSolver());
    gpu.World().FUseGpu = true;
    ASSERT_TRUE(executor.StartGpu());
    item.FVertexNormals.assign(item.FVertexNormals.size(), TVector3f{0.0f, 0.0f, 0.0f});
    ASSERT_TRUE(executor.ComputeItemNormals(0));
    EXPECT_LT(MaxDistance(item.FVertexNormals, expected), 1e-5f);
}

TEST(TWorldGpuTest, ParticlesAddedAfterTheStartGrowTheDeviceBuffers)
{
    TSmallWorld cpu;
    TSmallWorld gpu;
    for (TSmallWorld* s : {&cpu, &gpu}) {
        s->World().FAirResistance->FDrag = 0.0f;
        s->AddFree({0.0f, 0.0f, 0.0f});
    }
    TGpuExecutor executor(gpu.World(), SharedSolver());
    gpu.World().FUseGpu = true;
    ASSERT_TRUE(executor.StartGpu());
    gpu.Run(2);
    cpu.Run(2);
    // Appended without taking the device's state back first: the next step does it.
    for (TSmallWorld* s : {&cpu, &gpu})
        for (int k = 0; k < 300; ++k)
            s->AddSpring(s->AddFree({float(k), 1.0f, 0.0f}), s->AddFree({float(k), 1.5f, 0.0f}));
    gpu.Run(3);
    cpu.Run(3);
    ASSERT_TRUE(executor.DownloadParticlePositions());
    EXPECT_TRUE(gpu.World().FUseGpu);
    ExpectWithinUlps(gpu.Particles().FPos, cpu.Particles().FPos, "position");
}

TEST(TWorldGpuTest, DeviceSwitchInTheMiddleOfARunKeepsWorking)
{
    TSmallWorld cpu;
    TSmallWorld gpu;
    for (TSmallWorld* s : {&cpu, &gpu}) {
        s->World().FAirResistance->FDrag = 0.0f;
        cRuleCases[2].Build(*s);
    }
    TGpuSolver& solver = SharedSolver();
    TGpuExecutor executor(gpu.World(), solver);
    gpu.World().FUseGpu = true;
    ASSERT_TRUE(executor.StartGpu());
    gpu.Run(2);
    cpu.Run(2);
    ASSERT_TRUE(solver.SelectComputeDevice(solver.DeviceCount() - 1));
    gpu.Run(2);
    cpu.Run(2);
    ASSERT_TRUE(executor.DownloadParticlePositions());
    EXPECT_TRUE(gpu.World().FUseGpu);
    ExpectWithinUlps(gpu.Particles().FPos, cpu.Particles().FPos, "position");
}

TEST(TWorldGpuTest, BrokenProgramReportsItsBuildLogAndTheClothMovesOnTheProcessor)
{
    TGpuSolver solver;
    std::vector<std::string> errors;
    std::vector<std::string> failures;
    solver.SetOnReport([&](TGpuReportLevel level, const std::string& text) {
        if (level == TGpuReportLevel::grError)
            errors.push_back(text);
    });
    solver.SetOnFailure([&](const std::string& message) { failures.push_back(message); });
    ASSERT_TRUE(solver.InitOpenCL()) << "no OpenCL device: install pocl-opencl-icd";

    TPatchScene scene;
    TGpuExecutor executor(scene.World(), solver);
    scene.World().FUseGpu = true;
    const std::string broken =
        BuildKernelSource() + "\n__kernel void broken(__global float* x) { x[0] = y; }\n";
    EXPECT_FALSE(executor.StartGpu(broken));

    EXPECT_FALSE(scene.World().FUseGpu);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("does not build"), std::string::npos);
    EXPECT_NE(failures[0].find("y"), std::string::npos);
    EXPECT_GT(failures[0].size(), std::string("The GPU solver program does not build; "
                                              "the simulation goes on on the processor.\n")
                                      .size())
        << "the build log is part of the message";
    const float before = scene.World().FParticles.FPos[0].Y;
    for (int step = 0; step < 5; ++step)
        scene.World().AdvanceStep(0.0, 0.0);
    EXPECT_LT(scene.World().FParticles.FPos[0].Y, before);
}

TEST(TWorldGpuTest, WithoutOpenClUseGpuIsUnavailableAndTheWorldStaysOnTheProcessor)
{
    TGpuSolver solver;
    EXPECT_FALSE(solver.InitOpenCL("libTressloomNoSuchOpenCL.so.1"));
    TSmallWorld scene;
    const auto i = scene.AddFree({0.0f, 5.0f, 0.0f});
    TGpuExecutor executor(scene.World(), solver);
    EXPECT_FALSE(executor.GpuAvailable());
    scene.World().FUseGpu = true;
    EXPECT_FALSE(executor.StartGpu());
    EXPECT_FALSE(scene.World().FUseGpu);
    scene.Run(3);
    EXPECT_LT(scene.Pos(i).Y, 5.0f);
}

TEST(TWorldGpuTest, SixthItemHasNoEffectInGpuMode)
{
    // The device has five item slots; the processor collides every item.
    TSmallWorld cpu;
    TSmallWorld gpu;
    for (TSmallWorld* s : {&cpu, &gpu}) {
        for (int k = 0; k < 6; ++k)
            s->World().AddCollisionItem(
                testsupport::MakeSphereItem({20.0f * float(k), 0.0f, 0.0f}, 3.0f, 0.6f));
        s->AddFree({100.1f, 2.9f, 0.0f});
    }
    TGpuExecutor executor(gpu.World(), SharedSolver());
    gpu.World().FUseGpu = true;
    ASSERT_TRUE(executor.StartGpu());
    cpu.Run(2);
    gpu.Run(2);
    ASSERT_TRUE(executor.DownloadParticlePositions());
    EXPECT_GT(cpu.Pos(0).Y, 3.0f);  // pushed out of the sixth sphere
    EXPECT_LT(gpu.Pos(0).Y, 2.95f); // fell on into it
}

TEST(TWorldGpuTest, SecondSpringOrderFollowsTheSpringsAfterTheyChange)
{
    TSmallWorld scene = TSmallWorld::Patch(6, 0.5f, 2.0f, true);
    scene.World().FSecondSpringPass = true;
    TGpuExecutor executor(scene.World(), SharedSolver());
    scene.World().FUseGpu = true;
    ASSERT_TRUE(executor.StartGpu());
    scene.Run(2);
    ASSERT_TRUE(executor.DownloadParticlePositions());
    ASSERT_TRUE(executor.DownloadPreviousPositions());
    scene.AddSpring(0, 35);
    executor.ResetTraffic();
    scene.Run(1);
    // integrate, forces, and per iteration both spring orders and nothing else
    EXPECT_EQ(executor.Traffic().Launches, 2 + 2 * scene.World().FIterations);
    EXPECT_TRUE(scene.World().FUseGpu);
}

TEST(TWorldGpuTest, SelfCollisionKernelRunsOnlyForTheActorWhoseBuffersAreOnTheDevice)
{
    TPatchOptions options;
    options.Side = 8;
    options.SelfCollision = true;
    TPatchScene scene(options);
    TSimulationWorld& world = scene.World();
    TGpuExecutor executor(world, SharedSolver());
    world.FUseGpu = true;
    ASSERT_TRUE(executor.StartGpu());
    executor.ResetTraffic();
    world.AdvanceStep(0.0, 0.0);
    // integrate, forces; per iteration springs, self-collision, the item, the floor
    EXPECT_EQ(executor.Traffic().Launches, 2 + 4 * world.FIterations);
    EXPECT_EQ(executor.Traffic().BytesDown, 0);

    // Hair imported after the cloth is the active actor: the device's actor buffers are the hair's,
    // so the cloth's self-collision runs on the processor between a download and an upload.
    auto hair = std::make_unique<THairActor>();
    const std::int32_t base = world.FParticles.Count();
    for (int k = 0; k < 4; ++k) {
        hair->FVertexPositions.push_back({float(k), 8.0f, 0.0f});
        world.AddParticle(hair->FVertexPositions.back());
    }
    hair->AttachParticles(world.FParticles, base);
    hair->BuildVertexFaces();
    hair->BuildGrid();
    world.SetHairActor(std::move(hair));
    ASSERT_TRUE(executor.DownloadParticlePositions());
    ASSERT_TRUE(executor.UploadAllBuffers());
    executor.ResetTraffic();
    world.AdvanceStep(0.0, 0.0);
    EXPECT_EQ(executor.Traffic().Launches, 2 + 3 * world.FIterations);
    EXPECT_GT(executor.Traffic().BytesDown, 0);
    EXPECT_TRUE(world.FUseGpu);
}

/// The world on the stand-in OpenCL library, whose transfers can be made to fail.
class TWorldFakeOpenCLTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FSolver.SetOnFailure([this](const std::string& message) { FFailures.push_back(message); });
        ASSERT_TRUE(FSolver.InitOpenCL(TL_FAKE_OPENCL_PATH));
        FParticle = FScene.AddFree({0.0f, 5.0f, 0.0f});
        FScene.World().FUseGpu = true;
        ASSERT_TRUE(FExecutor.StartGpu());
    }
    void TearDown() override { unsetenv("TL_FAKE_OPENCL"); }

    TGpuSolver FSolver;
    TSmallWorld FScene;
    TGpuExecutor FExecutor{FScene.World(), FSolver};
    std::int32_t FParticle = 0;
    std::vector<std::string> FFailures;
};

TEST_F(TWorldFakeOpenCLTest, FailedDownloadLeavesThePositionsAndTheWorldGoesOnOnTheProcessor)
{
    FScene.Run(2); // the stand-in's kernels do nothing
    setenv("TL_FAKE_OPENCL", "readfail", 1);
    EXPECT_FALSE(FExecutor.DownloadParticlePositions());
    EXPECT_EQ(FScene.Pos(FParticle).Y, 5.0f) << "never zero-filled";
    EXPECT_FALSE(FScene.World().FUseGpu);
    EXPECT_EQ(FFailures.size(), 1u);
    FScene.Run(3);
    EXPECT_LT(FScene.Pos(FParticle).Y, 5.0f);
}

TEST_F(TWorldFakeOpenCLTest, FailedUploadTurnsGpuModeOffOnce)
{
    setenv("TL_FAKE_OPENCL", "writefail", 1);
    EXPECT_FALSE(FExecutor.UploadGravity());
    EXPECT_FALSE(FExecutor.UploadWindStrength());
    EXPECT_FALSE(FScene.World().FUseGpu);
    EXPECT_EQ(FFailures.size(), 1u);
    unsetenv("TL_FAKE_OPENCL");
    FScene.Run(3);
    EXPECT_LT(FScene.Pos(FParticle).Y, 5.0f);
}

} // namespace
} // namespace tl::simulation
