// Self-collision on the device against the processor. The device's obstacles are the actor's
// vertices as last uploaded, the processor's the live particles: on the first pass after an
// upload, with vertices and particles equal, each particle's device result is the processor's
// response of that particle alone to the uploaded state (within a few ulps). A self-colliding drape
// then lands near the processor's drape.
#include <gtest/gtest.h>

#include <cstdint>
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

using namespace testing;

using testsupport::PrintTo;

struct TSelfCase
{
    const char* Name;
    std::uint8_t Method; ///< 0 "By distance", 1 "By normals"
    std::uint8_t Side;   ///< 0 "Interior", 1 "Exterior", 2 "Both directions"
};

class TSelfCollisionGpuTest : public ::testing::TestWithParam<TSelfCase>
{
};

TEST_P(TSelfCollisionGpuTest, FirstPassAfterAnUploadMatchesTheProcessor)
{
    testsupport::TSmallWorld scene;
    TSimulationWorld& world = scene.World();
    TDynamicActor& actor = AddFoldedActor(world, GetParam().Method, GetParam().Side);
    std::vector<TVector3f>& pos = world.FParticles.FPos;
    const std::vector<TVector3f> before = pos;

    // The processor, one particle at a time on the uploaded state.
    std::vector<TVector3f> expected = before;
    for (std::int32_t v = 0; v < actor.VertexCount(); ++v) {
        pos = before;
        actor.CollideSelf(world.FParticles, cFoldBase + v);
        expected[std::size_t(cFoldBase + v)] = pos[std::size_t(cFoldBase + v)];
    }
    pos = before;

    TGpuExecutor executor(world, SharedSolver());
    world.FUseGpu = true;
    ASSERT_TRUE(executor.StartGpu());
    ASSERT_TRUE(executor.RunPass(world, TStepPass::spSelfCollision, -1));
    ASSERT_TRUE(executor.DownloadParticlePositions());
    EXPECT_TRUE(world.FUseGpu);
    ExpectWithinUlps(pos, expected, "position");

    std::int32_t moved = 0;
    for (std::size_t i = 0; i < pos.size(); ++i)
        moved += Same(expected[i], before[i]) ? 0 : 1;
    EXPECT_GT(moved, 0) << "the fixture must make particles collide";
    for (std::int32_t i = 0; i < cFoldBase; ++i)
        EXPECT_TRUE(Same(pos[std::size_t(i)], before[std::size_t(i)])) << "a particle of no actor";
    for (std::int32_t v = 3; v < actor.VertexCount(); v += 7)
        EXPECT_TRUE(Same(pos[std::size_t(cFoldBase + v)], before[std::size_t(cFoldBase + v)]))
            << "vertex " << v << " is excluded from self-collision";
}

INSTANTIATE_TEST_SUITE_P(
    MethodsAndSides, TSelfCollisionGpuTest,
    ::testing::Values(TSelfCase{"ByDistanceInterior", 0, 0}, TSelfCase{"ByDistanceExterior", 0, 1},
                      TSelfCase{"ByDistanceBoth", 0, 2}, TSelfCase{"ByNormalsInterior", 1, 0},
                      TSelfCase{"ByNormalsExterior", 1, 1}, TSelfCase{"ByNormalsBoth", 1, 2}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- A self-colliding drape ----------------------------------------------------------------------

// The cloth falls onto the sphere and folds over it with self-collision on ("By distance", "Both
// directions", distance 0.3). The processor's pass sees every move made earlier in the same pass
// while the device's sees the vertices pulled after the last step, and the device's spring writes
// race; so the two drapes take different paths and must land in the same place: centroid within
// 0.1 units, mean particle distance within 0.3 (60 % of the spacing), no particle more than 2.0
// away, and no particle through the sphere. (Measured: 0.013, 0.09 and 0.47.)
constexpr float cSelfDrapeCentroidTolerance = 0.1f;
constexpr float cSelfDrapeMeanTolerance = 0.3f;
constexpr float cSelfDrapeMaxTolerance = 2.0f;
constexpr std::int32_t cSelfDrapeSteps = 150;

/// Each vertex's skip list is its face ring, packed as a run's start does.
void PackFaceRings(testsupport::TPatchScene& scene)
{
    TDynamicActor& cloth = scene.Cloth();
    for (std::int32_t v = 0; v < cloth.VertexCount(); ++v) {
        std::vector<std::int32_t> ring{v};
        cloth.GrowSelectionByFaces(ring);
        scene.World().FParticles.FSelfCollisionList[std::size_t(cloth.FParticleBase + v)] = ring;
    }
    cloth.PackSelfCollisionLists();
}

TVector3f Centroid(const std::vector<TVector3f>& points)
{
    TVector3f sum{0.0f, 0.0f, 0.0f};
    for (const TVector3f& p : points)
        sum = foundation::AddVector3f(sum, p);
    return foundation::ScaleVector3f(sum, 1.0f / float(points.size()));
}

TEST(TSelfCollisionGpuDrapeTest, SelfCollidingDrapeLandsNearTheProcessorDrape)
{
    testsupport::TPatchOptions options;
    options.Side = 14;
    options.Height = 3.0f;
    options.SelfCollision = true;
    testsupport::TPatchScene cpu(options);
    testsupport::TPatchScene gpu(options);
    for (testsupport::TPatchScene* s : {&cpu, &gpu}) {
        PackFaceRings(*s);
        s->Cloth().FCollisionDistance = 0.3f;
        s->Cloth().FSelfCollisionSide = 2;
    }
    TGpuExecutor executor(gpu.World(), SharedSolver());
    gpu.World().FUseGpu = true;
    ASSERT_TRUE(executor.StartGpu());
    // After every step the run control pulls a self-colliding cloth and rebuilds its normals and
    // grid; in GPU mode these operations keep the device's obstacles in step.
    for (std::int32_t step = 0; step < cSelfDrapeSteps; ++step)
        for (testsupport::TPatchScene* s : {&cpu, &gpu}) {
            s->World().AdvanceStep(0.0, 0.0);
            s->Cloth().PullParticlePositions();
            s->Cloth().ComputeNormals();
            s->Cloth().BuildGrid();
        }
    EXPECT_TRUE(gpu.World().FUseGpu);

    const std::vector<TVector3f>& g = gpu.Cloth().FVertexPositions;
    const std::vector<TVector3f>& c = cpu.Cloth().FVertexPositions;
    double sum = 0.0;
    for (std::size_t i = 0; i < g.size(); ++i)
        sum += foundation::DistanceVector3f(g[i], c[i]);
    EXPECT_LT(foundation::DistanceVector3f(Centroid(g), Centroid(c)), cSelfDrapeCentroidTolerance);
    EXPECT_LT(sum / double(g.size()), cSelfDrapeMeanTolerance);
    EXPECT_LT(MaxDistance(g, c), cSelfDrapeMaxTolerance);
    const TCollisionItem& sphere = *gpu.World().CollisionItems()[0];
    const TVector3f top = sphere.FVertexPositions.front();
    const TVector3f bottom = sphere.FVertexPositions.back();
    const TVector3f centre = foundation::ScaleVector3f(foundation::AddVector3f(top, bottom), 0.5f);
    const float radius = 0.5f * foundation::DistanceVector3f(top, bottom);
    for (const TVector3f& p : g)
        EXPECT_GT(foundation::DistanceVector3f(p, centre), radius * 0.9f)
            << "a particle went through the sphere";
}

} // namespace
} // namespace tl::simulation
