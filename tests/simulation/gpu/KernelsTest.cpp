#include <gtest/gtest.h>

#include <cmath>

#include "tests/simulation/gpu/GpuTestWorld.h"

namespace tl::simulation::testing {
namespace {

using B = TGpuBuffer;

class TStepKernelsTest : public TGpuFixture
{
protected:
    const std::vector<TVector3f>& Positions() { return FWorld.Float3(B::gbParticlePositions); }
    const std::vector<TVector3f>& Previous() { return FWorld.Float3(B::gbPreviousPositions); }

    void Download()
    {
        ASSERT_TRUE(FSolver.Buffers().DownloadParticlePositions(FWorld));
        ASSERT_TRUE(FSolver.Buffers().DownloadPreviousPositions(FWorld));
    }
};

TEST_F(TStepKernelsTest, FreeFallFollowsTheVerletStep)
{
    FWorld.SetParticles({{0.0f, 2.0f, 0.0f}});
    Prepare();
    const float h2 = 0.02f * 0.02f;
    // Forces, then integration: from rest the first step moves by g h^2.
    Run(TGpuKernel::gkAccumulateForces, 1);
    Run(TGpuKernel::gkIntegrateParticles, 1);
    Download();
    ExpectNear(Positions()[0], {0.0f, 2.0f - 10.0f * h2, 0.0f});
    ExpectNear(Previous()[0], {0.0f, 2.0f, 0.0f});
    // The second keeps the damped velocity and adds g h^2 again.
    Run(TGpuKernel::gkAccumulateForces, 1);
    Run(TGpuKernel::gkIntegrateParticles, 1);
    Download();
    ExpectNear(Positions()[0], {0.0f, 2.0f - 10.0f * h2 - 10.0f * h2 * (1.0f - 0.0001f) - 10.0f * h2, 0.0f});
}

TEST_F(TStepKernelsTest, DragOpposesMotionRelativeToTheWind)
{
    // Each particle moved 0.02 along x in the last step: a velocity of 1 unit/s.
    FWorld.SetParticles({{0.02f, 0.0f, 0.0f}, {0.02f, 3.0f, 0.0f}, {0.02f, 6.0f, 0.0f}, {0.0f, 9.0f, 0.0f}});
    auto& prev = FWorld.Float3(B::gbPreviousPositions);
    for (std::size_t i = 0; i < 3; ++i)
        prev[i].X = 0.0f;
    FWorld.Float(B::gbParticleMasses) = {2.0f, 1.0f, 1.0f, 1.0f};
    FWorld.Float(B::gbFrictionRadii) = {0.0f, 1.0f, 0.0f, 0.0f};
    FWorld.Float(B::gbAirDrag) = {0.1f};
    // A wind of the particle's own velocity leaves no relative motion, hence no drag.
    FWorld.Byte(B::gbWindFlags) = {0, 0, 1, 1};
    FWorld.Float(B::gbWindStrength) = {1.0f};
    FWorld.Float3(B::gbWindDirection) = {{1.0f, 0.0f, 0.0f}};
    Prepare();
    Run(TGpuKernel::gkAccumulateForces, 4);
    std::vector<TClFloat3> f(4);
    ASSERT_TRUE(FSolver.Buffers().ReadRaw(B::gbParticleForces, std::as_writable_bytes(std::span(f))));
    // F = m g - v |v|^2 (r + 1)^2 3.1416 drag
    EXPECT_NEAR(f[0].X, -0.31416f, 1e-6f);
    EXPECT_NEAR(f[0].Y, -20.0f, 1e-6f);
    EXPECT_NEAR(f[1].X, -0.31416f * 4.0f, 1e-6f);
    EXPECT_NEAR(f[2].X, 0.0f, 1e-6f);
    EXPECT_NEAR(f[2].Y, -10.0f, 1e-6f);
    // At rest in a wind of 1 along x: dragged along the wind.
    EXPECT_NEAR(f[3].X, 0.31416f, 1e-6f);
}

TEST_F(TStepKernelsTest, FloorLiftsToTheCollisionDistanceWithFriction)
{
    FWorld.FSetup.HasFloor = true;
    FWorld.SetParticles({{0.0f, -0.5f, 0.0f},
                         {0.0f, 0.1f, 0.0f},
                         {0.0f, -1.0f, 0.0f},
                         {0.0f, 5.0f, 0.0f},
                         {0.0f, -0.1f, 0.0f}});
    FWorld.Float3(B::gbPreviousPositions) = {{-0.1f, -0.5f, 0.0f},
                                             {-0.1f, 0.1f, 0.0f},
                                             {0.0f, -1.0f, 0.0f},
                                             {-0.1f, 5.0f, 0.0f},
                                             {-0.1f, -0.1f, 0.0f}};
    FWorld.Byte(B::gbPinnedFlags) = {0, 0, 1, 0, 0};
    FWorld.Float(B::gbFrictionRadii) = {0.0f, 0.0f, 0.0f, 0.0f, 0.4f};
    FWorld.Float(B::gbFloorCollisionDistance) = {0.1f};
    FWorld.Float(B::gbFloorFriction) = {0.6f};
    FWorld.Float(B::gbFloorHeight) = {0.0f};
    Prepare();
    Run(TGpuKernel::gkCollideFloor, 5);
    Download();
    // Below the floor: lifted to 0.1 above it; 0.6 of the tangential motion taken out.
    ExpectNear(Positions()[0], {0.0f, 0.1f, 0.0f});
    ExpectNear(Previous()[0], {-0.1f + 0.1f * 0.6f, -0.5f, 0.0f});
    // Exactly at the distance: moved by nothing, no friction.
    ExpectNear(Positions()[1], {0.0f, 0.1f, 0.0f});
    ExpectNear(Previous()[1], {-0.1f, 0.1f, 0.0f});
    // Pinned particles are lifted too.
    ExpectNear(Positions()[2], {0.0f, 0.1f, 0.0f});
    ExpectNear(Positions()[3], {0.0f, 5.0f, 0.0f});
    // Penetration 0.2 inside a friction radius of 0.4 ramps the friction by sqrt(0.5).
    ExpectNear(Positions()[4], {0.0f, 0.1f, 0.0f});
    ExpectNear(Previous()[4], {-0.1f + 0.1f * 0.6f * std::sqrt(0.5f), -0.1f, 0.0f});
}

class TSpringKernelTest : public TStepKernelsTest, public ::testing::WithParamInterface<TGpuKernel>
{
};

TEST_P(TSpringKernelTest, ProjectsOnlyBeyondTheSlack)
{
    // Five springs, no particle shared.
    FWorld.SetParticles({{0.0f, 0.0f, 0.0f},
                         {1.2f, 0.0f, 0.0f}, // stretched beyond a slack of 0.1
                         {0.0f, 2.0f, 0.0f},
                         {1.05f, 2.0f, 0.0f}, // within the slack
                         {0.0f, 4.0f, 0.0f},
                         {1.5f, 4.0f, 0.0f}, // inactive
                         {0.0f, 6.0f, 0.0f},
                         {1.2f, 6.0f, 0.0f}, // first end pinned
                         {0.0f, 8.0f, 0.0f},
                         {0.0f, 8.0f, 0.0f}}); // ends coincide
    FWorld.Byte(B::gbPinnedFlags)[6] = 1;
    FWorld.AddSpring(0, 1, 0.1f, 1.0f);
    FWorld.AddSpring(2, 3, 0.1f, 1.0f);
    FWorld.AddSpring(4, 5, 0.0f, 1.0f, 0);
    FWorld.AddSpring(6, 7, 0.0f, 1.0f);
    FWorld.AddSpring(8, 9, 0.0f, 0.5f);
    Prepare();
    if (GetParam() == TGpuKernel::gkSatisfySpringsAgain) {
        ASSERT_TRUE(FSolver.Buffers().UploadSecondSpringSet(FWorld));
    }
    Run(GetParam(), 5);
    Download();
    // s = 0.2 / 1.2, k = (s - 0.1) / 2: each end moves 1.2 k = 0.04.
    ExpectNear(Positions()[0], {0.04f, 0.0f, 0.0f});
    ExpectNear(Positions()[1], {1.16f, 0.0f, 0.0f});
    ExpectNear(Positions()[2], {0.0f, 2.0f, 0.0f}, 0.0f);
    ExpectNear(Positions()[3], {1.05f, 2.0f, 0.0f}, 0.0f);
    ExpectNear(Positions()[5], {1.5f, 4.0f, 0.0f}, 0.0f);
    // The pinned end keeps its place and the free end closes only its own half.
    ExpectNear(Positions()[6], {0.0f, 6.0f, 0.0f}, 0.0f);
    ExpectNear(Positions()[7], {1.1f, 6.0f, 0.0f});
    // Along x with the substitute length 0.001: k = (0.001 - 0.5) / 0.001 / 2.
    ExpectNear(Positions()[8], {-0.2495f, 8.0f, 0.0f}, 1e-5f);
    ExpectNear(Positions()[9], {0.2495f, 8.0f, 0.0f}, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(BothOrders, TSpringKernelTest,
                         ::testing::Values(TGpuKernel::gkSatisfySprings, TGpuKernel::gkSatisfySpringsAgain),
                         [](const auto& info) {
                             return std::string(info.param == TGpuKernel::gkSatisfySprings ? "First"
                                                                                           : "Second");
                         });

TEST_F(TStepKernelsTest, AnchorsPullOnlyTowardVerticesTheDeviceHolds)
{
    FWorld.FSetup.ItemCount = 1;
    FWorld.FSetup.AnchorCount = 4;
    FWorld.SetParticles({{0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 2.0f, 0.0f}, {0.0f, 3.0f, 0.0f}});
    FWorld.Float3(B::gbItemVertices0) = {{2.0f, 0.0f, 0.0f}};
    FWorld.Int(B::gbAnchorParticles) = {0, 1, 2, 3};
    FWorld.Int(B::gbAnchorTargetVertices) = {0, 0, 0, 0};
    FWorld.Int(B::gbAnchorTargetItems) = {0, 7, 3, 0}; // 7: no such slot; 3: no item there
    FWorld.Float(B::gbAnchorSlacks) = {0.0f, 0.0f, 0.0f, 0.0f};
    FWorld.Float(B::gbAnchorRestLengths) = {1.0f, 1.0f, 1.0f, 1.0f};
    FWorld.Byte(B::gbAnchorActiveFlags) = {1, 1, 1, 0};
    Prepare();
    Run(TGpuKernel::gkSatisfyAnchors, 4);
    Download();
    // s = 0.5, k = 0.5 / (1 + 1): a quarter of the way toward the vertex.
    ExpectNear(Positions()[0], {0.5f, 0.0f, 0.0f});
    for (std::size_t i = 1; i < 4; ++i)
        ExpectNear(Positions()[i], {0.0f, float(i), 0.0f}, 0.0f);
}

TEST_F(TStepKernelsTest, ItemPushesOutAlongTheNearestVertexNormal)
{
    FWorld.FSetup.ItemCount = 1;
    // One item vertex at the origin facing +y, in a 5 x 5 x 5 grid from -2.
    FWorld.Float3(B::gbItemVertices0) = {{0.0f, 0.0f, 0.0f}};
    FWorld.Float3(B::gbItemNormals0) = {{0.0f, 1.0f, 0.0f}};
    FWorld.Int(B::gbItemGridItems0) = {0};
    std::vector<std::int32_t> starts(126);
    for (std::size_t c = 0; c < starts.size(); ++c)
        starts[c] = c <= 62 ? 0 : 1; // the vertex's cell (2, 2, 2) is flat index 62
    FWorld.Int(B::gbItemGridCellStarts0) = starts;
    FWorld.Int(B::gbItemGridMinX0) = {-2};
    FWorld.Int(B::gbItemGridMinY0) = {-2};
    FWorld.Int(B::gbItemGridMinZ0) = {-2};
    FWorld.Int(B::gbItemGridSizeX0) = {5};
    FWorld.Int(B::gbItemGridSizeY0) = {5};
    FWorld.Int(B::gbItemGridSizeZ0) = {5};
    FWorld.Byte(B::gbItemActiveFlag0) = {1};
    FWorld.Int(B::gbItemSearchExtent0) = {4}; // reaches past the grid: the search is clamped
    FWorld.Float(B::gbItemCollisionDistance0) = {0.2f};
    FWorld.SetParticles({{0.3f, 0.05f, 0.0f},
                         {0.3f, 0.05f, 0.0f},
                         {0.0f, 0.5f, 0.0f},
                         {0.3f, 0.05f, 0.0f},
                         {0.3f, 0.05f, 0.0f},
                         {1.6f, 0.05f, 0.0f}});
    FWorld.Float(B::gbCollisionDistanceOverrides)[1] = 0.5f;
    FWorld.Byte(B::gbPinnedFlags)[3] = 1;
    FWorld.Byte(B::gbItemExclusionFlags)[4] = 1;
    Prepare();
    Run(TGpuKernel::gkCollideItem0, 6);
    Download();
    ExpectNear(Positions()[0], {0.3f, 0.2f, 0.0f});
    ExpectNear(Positions()[1], {0.3f, 0.5f, 0.0f}); // the particle's own distance
    ExpectNear(Positions()[2], {0.0f, 0.5f, 0.0f}, 0.0f);
    ExpectNear(Positions()[3], {0.3f, 0.05f, 0.0f}, 0.0f);
    ExpectNear(Positions()[4], {0.3f, 0.05f, 0.0f}, 0.0f);
    ExpectNear(Positions()[5], {1.6f, 0.05f, 0.0f}, 0.0f); // in the grid's margin cells

    // An inactive item leaves everything alone.
    FWorld.Byte(B::gbItemActiveFlag0) = {0};
    FWorld.SetParticles({{0.3f, 0.05f, 0.0f}});
    ASSERT_TRUE(FSolver.Buffers().UploadAllBuffers(FWorld));
    Run(TGpuKernel::gkCollideItem0, 1);
    Download();
    ExpectNear(Positions()[0], {0.3f, 0.05f, 0.0f}, 0.0f);
}

TEST_F(TStepKernelsTest, ItemSearchStaysInsideTheGrid)
{
    FWorld.FSetup.ItemCount = 1;
    // A 9 x 9 x 9 grid from the origin whose only vertex, in cell (4, 8, 0), is outside the
    // particle's neighbourhood. A search that ran past the last z cell would wrap into the next
    // row and find it.
    FWorld.Float3(B::gbItemVertices0) = {{4.0f, 8.0f, 0.0f}};
    FWorld.Float3(B::gbItemNormals0) = {{0.0f, 0.0f, -1.0f}};
    FWorld.Int(B::gbItemGridItems0) = {0};
    std::vector<std::int32_t> starts(9 * 9 * 9 + 1);
    for (std::size_t c = 0; c < starts.size(); ++c)
        starts[c] = c <= 4 * 81 + 8 * 9 ? 0 : 1;
    FWorld.Int(B::gbItemGridCellStarts0) = starts;
    for (B size : {B::gbItemGridSizeX0, B::gbItemGridSizeY0, B::gbItemGridSizeZ0})
        FWorld.Int(size) = {9};
    FWorld.Byte(B::gbItemActiveFlag0) = {1};
    FWorld.Int(B::gbItemSearchExtent0) = {4};
    FWorld.Float(B::gbItemCollisionDistance0) = {0.2f};
    FWorld.SetParticles({{4.0f, 4.0f, 7.0f}});
    Prepare();
    Run(TGpuKernel::gkCollideItem0, 1);
    Download();
    ExpectNear(Positions()[0], {4.0f, 4.0f, 7.0f}, 0.0f);
}

TEST_F(TStepKernelsTest, SelfCollisionPushesOffOtherVerticesOnly)
{
    FWorld.FSetup.HasActiveActor = true;
    FWorld.FSetup.SelfCollision = true;
    // Two particles of another actor, then the active actor's two vertices at particles 2 and 3.
    FWorld.SetParticles({{0.0f, 0.0f, 0.0f}, {0.1f, 0.05f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.1f, 0.05f, 0.0f}});
    FWorld.Int(B::gbActorParticleBase) = {2};
    FWorld.Int(B::gbActorParticleCount) = {2};
    FWorld.Int(B::gbActorParticleIndices) = {2, 3};
    // Vertex 1's own obstacle point lies below it: were it not skipped, it would be the nearest.
    FWorld.Float3(B::gbActorVertices) = {{0.0f, 0.0f, 0.0f}, {0.1f, -0.1f, 0.0f}};
    FWorld.Float3(B::gbActorNormals) = {{0.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}};
    FWorld.Int(B::gbActorGridItems) = {0, 1};
    std::vector<std::int32_t> starts(126);
    for (std::size_t c = 0; c < starts.size(); ++c)
        starts[c] = c <= 62 ? 0 : 2;
    FWorld.Int(B::gbActorGridCellStarts) = starts;
    for (B minimum : {B::gbActorGridMinX, B::gbActorGridMinY, B::gbActorGridMinZ})
        FWorld.Int(minimum) = {-2};
    for (B size : {B::gbActorGridSizeX, B::gbActorGridSizeY, B::gbActorGridSizeZ})
        FWorld.Int(size) = {5};
    FWorld.Int(B::gbActorSearchExtent) = {2};
    FWorld.Float(B::gbSelfCollisionDistance) = {0.2f};
    FWorld.Byte(B::gbSelfCollisionSide) = {1};   // exterior
    FWorld.Byte(B::gbSelfCollisionMethod) = {1}; // by normals
    // Vertex 0 skips particle 3 (vertex 1); vertex 1 skips nothing.
    FWorld.Int(B::gbSelfCollisionList) = {3};
    FWorld.Int(B::gbSelfCollisionStarts) = {0, 1, 1};
    FWorld.Byte(B::gbNoSelfCollisionFlags) = {0, 0};
    Prepare();
    // Launched over more work items than the actor has, as when counted from a larger actor.
    Run(TGpuKernel::gkCollideSelf, 4);
    Download();
    ExpectNear(Positions()[0], {0.0f, 0.0f, 0.0f}, 0.0f);
    ExpectNear(Positions()[1], {0.1f, 0.05f, 0.0f}, 0.0f);
    ExpectNear(Positions()[2], {0.0f, 0.0f, 0.0f}, 0.0f);
    // Pushed along vertex 0's normal to the self-collision distance from its tangent plane.
    ExpectNear(Positions()[3], {0.1f, 0.2f, 0.0f});
}

TEST_F(TStepKernelsTest, NormalKernelsSkipRemovedAndDegenerateFaces)
{
    FWorld.FSetup.ItemCount = 1;
    FWorld.FSetup.HasActiveActor = true;
    // Face 0 a unit triangle in the xy plane, face 1 removed, face 2 degenerate; vertex 2 also
    // lists a removed face by the index -1.
    const std::vector<std::int32_t> triangles{0, 1, 2, -1, -1, -1, 3, 3, 3};
    const std::vector<std::int32_t> faces{0, 1, 1, 0, 0, -1, 2, 1};
    const std::vector<std::int32_t> starts{0, 2, 4, 6, 8};
    const std::vector<TVector3f> vertices{
        {0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {5.0f, 5.0f, 5.0f}};
    FWorld.Float3(B::gbItemVertices0) = vertices;
    FWorld.Float3(B::gbItemNormals0).assign(4, TVector3f{9.0f, 9.0f, 9.0f});
    FWorld.Int(B::gbItemTriangles0) = triangles;
    FWorld.Int(B::gbItemVertexFaces0) = faces;
    FWorld.Int(B::gbItemVertexFaceStarts0) = starts;
    // The actor's vertices are particles 2 to 5, after two particles of another actor.
    FWorld.SetParticles(
        {{7.0f, 7.0f, 7.0f}, {8.0f, 8.0f, 8.0f}, vertices[0], vertices[1], vertices[2], vertices[3]});
    FWorld.Int(B::gbActorParticleBase) = {2};
    FWorld.Int(B::gbActorParticleCount) = {4};
    FWorld.Float3(B::gbActorNormals).assign(4, TVector3f{9.0f, 9.0f, 9.0f});
    FWorld.Int(B::gbActorTriangles) = triangles;
    FWorld.Int(B::gbActorVertexFaces) = faces;
    FWorld.Int(B::gbActorVertexFaceStarts) = starts;
    Prepare();
    for (int k = 0; k < 3; ++k) {
        Run(static_cast<TGpuKernel>(static_cast<int>(ClearNormalsKernel(0)) + k), 4);
        Run(static_cast<TGpuKernel>(static_cast<int>(TGpuKernel::gkClearActorNormals) + k), 4);
    }
    ASSERT_TRUE(FSolver.Buffers().DownloadItemNormals(FWorld, 0));
    ASSERT_TRUE(FSolver.Buffers().DownloadActorNormals(FWorld));
    for (B normals : {B::gbItemNormals0, B::gbActorNormals}) {
        const auto& n = FWorld.Float3(normals);
        for (std::size_t i = 0; i < 3; ++i)
            ExpectNear(n[i], {0.0f, 0.0f, 1.0f});
        ExpectNear(n[3], {0.0f, 0.0f, 0.0f}, 0.0f);
    }
    EXPECT_TRUE(FFailures.empty());
}

} // namespace
} // namespace tl::simulation::testing
