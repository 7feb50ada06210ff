// Selection queries of the shared mesh on a collision item (rings through faces): angle-limited
// growth, nearby vertices, distance flood, loop and line extension, and the ray test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "simulation/CollisionItem.h"
#include "simulation/DynamicActor.h"
#include "simulation/EngineHost.h"
#include "tests/simulation/MeshFixtures.h"
#include "tests/support/ClosingHost.h"

namespace tl::simulation {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// 3 x 3 vertices 1 unit apart, four quads split along 0-4 and 4-8:  6 7 8
//                                                                 3 4 5
//                                                                 0 1 2
std::string PatchObj(float liftOfVertex8 = 0.0f)
{
    // Coordinates are written in hundredths of a unit, so 0.01 loads as 1 and the lift is divided
    // by 100 to match. Face indices count from one: "f 1 2 5 4" is the quad 0 1 4 3.
    return "v 0 0 0\nv 0.01 0 0\nv 0.02 0 0\nv 0 0.01 0\nv 0.01 0.01 0\nv 0.02 0.01 0\n"
           "v 0 0.02 0\nv 0.01 0.02 0\nv 0.02 0.02 " +
           std::to_string(liftOfVertex8 / 100.0f) + "\nf 1 2 5 4\nf 2 3 6 5\nf 4 5 8 7\nf 5 6 9 8\n";
}

using TSimMeshSelectionTest = testing::TCollisionItemFixture;

TEST_F(TSimMeshSelectionTest, GrowSelectionAddsTheFaceRingInOrderOfDiscovery)
{
    Load(PatchObj());
    std::vector<std::int32_t> list{0};
    FItem.GrowSelection(list);
    // Vertex 0 is a corner of the triangles 0 1 4 and 0 4 3, which give 1, 4 and then 3 behind the
    // seed.
    EXPECT_THAT(list, ElementsAre(0, 1, 4, 3));
}

TEST_F(TSimMeshSelectionTest, AngleLimitedGrowthDropsVerticesNextToAFold)
{
    Load(PatchObj());
    std::vector<std::int32_t> flat{0};
    FItem.GrowSelectionWithinAngle(flat);
    EXPECT_THAT(flat, ElementsAre(0, 1, 4, 3));
    // Lifting vertex 8 folds the faces around it: vertex 4 sees a normal more than 30 degrees off.
    Load(PatchObj(5.0f));
    std::vector<std::int32_t> folded{0};
    FItem.GrowSelectionWithinAngle(folded);
    // A rise of 5 over a run of 1 tilts both lifted triangles by about 79 degrees. Vertex 4 is a
    // corner of both, while 1 and 3 touch flat ones only.
    EXPECT_THAT(folded, ElementsAre(0, 1, 3));
}

TEST_F(TSimMeshSelectionTest, NearbyVerticesAndFloodKeepToTheDistance)
{
    Load(PatchObj());
    std::vector<std::int32_t> list{4};
    FItem.CollectNearbyVertices(list, 1.1f);
    // The seed stays in the list and is found again at distance 0, hence 4 twice; the diagonal
    // corners are 1.41 away, beyond 1.1.
    EXPECT_THAT(list, UnorderedElementsAre(4, 1, 3, 4, 5, 7));
    // The flood leaves out its start. Vertex 4 at 1.41 is within reach, 2 and 6 at distance 2 are
    // not.
    EXPECT_THAT(FItem.FloodWithinDistance(0, 1.5f), UnorderedElementsAre(1, 3, 4));
}

TEST_F(TSimMeshSelectionTest, EdgeLoopTakesTheStraightestContinuationAndStopsWhenClosed)
{
    Load(PatchObj());
    std::vector<std::int32_t> path{0, 1};
    FItem.ExtendEdgeLoop(path);
    EXPECT_THAT(path, ElementsAre(0, 1, 2));
    // The whole border: its last vertex 3 is already joined to 0, so nothing may be added.
    std::vector<std::int32_t> ring{0, 1, 2, 5, 8, 7, 6, 3};
    FItem.ExtendEdgeLoop(ring);
    EXPECT_EQ(ring.size(), 8u);
}

TEST_F(TSimMeshSelectionTest, LineExtensionHonoursTheAngleLimit)
{
    Load(PatchObj());
    std::vector<std::int32_t> path{0, 1, 2};
    // The limit is compared with the angle between the two edges, not with the turn: going
    // straight on gives 180, the corner at 2 only 90, less than 120.
    FItem.ExtendLineAtEnd(path, true, 120.0f); // the only way on turns by 90 degrees
    EXPECT_THAT(path, ElementsAre(0, 1, 2));
    // With false the limit is not applied, so the same corner is now passed.
    FItem.ExtendLineAtEnd(path, false, 120.0f);
    EXPECT_THAT(path, ElementsAre(0, 1, 2, 5));
    std::vector<std::int32_t> line{1, 2};
    FItem.ExtendLineAtStart(line, true, 120.0f);
    EXPECT_THAT(line, ElementsAre(0, 1, 2));
}

TEST_F(TSimMeshSelectionTest, RayHitsBeyondDistanceOnlyWhereItMeetsAFace)
{
    Load(PatchObj());
    const TVector4f down{0, 0, -1, 0};
    // The face is met at distance 5, between the limits 4 and 6. The point lies on the diagonal
    // 0-4, so a hit on a shared edge has to count.
    EXPECT_TRUE(FItem.HitsBeyondDistance({0.5f, 0.5f, 5.0f, 1.0f}, down, 4.0f));
    EXPECT_FALSE(FItem.HitsBeyondDistance({0.5f, 0.5f, 5.0f, 1.0f}, down, 6.0f));
    EXPECT_FALSE(FItem.HitsBeyondDistance({5.0f, 5.0f, 5.0f, 1.0f}, down, 1.0f));
    EXPECT_FALSE(FItem.HitsBeyondDistance({0.5f, 0.5f, -5.0f, 1.0f}, down, 1.0f)); // face behind the origin
}

TEST_F(TSimMeshSelectionTest, NeighbourhoodsOfEveryVertexWithProgress)
{
    struct TStatusHost : THeadlessEngineHost
    {
        void ShowStatus(const std::string& text) override { Texts.push_back(text); }
        std::vector<std::string> Texts;
    } host;
    TDynamicActor actor;
    actor.SetHost(host);
    actor.LoadObj(FFolder.Write("patch.obj", PatchObj()));
    TParticleArrays particles;
    // A particle outside the actor comes first, so vertex v is particle v + 1 and the base passed
    // below is 1.
    particles.Append({9, 9, 9}, 1.0f, 0.0f);
    for (const TVector3f& p : actor.FVertexPositions)
        particles.Append(p, 1.0f, 0.0f);
    actor.AttachParticles(particles, 1);
    actor.BuildGrid();
    actor.CollectNeighbourhoods(1.2f);
    // The lists hold vertex indices, not particle indices (those would be 2, 4, 6, 8), and omit
    // the vertex itself.
    EXPECT_THAT(particles.FNearVertices[1 + 4], UnorderedElementsAre(1, 3, 5, 7));
    EXPECT_THAT(particles.FNearVertices[1 + 0], UnorderedElementsAre(1, 3));
    EXPECT_TRUE(particles.FNearVertices[0].empty());
    EXPECT_THAT(host.Texts, ElementsAre("Neighbors 0 / 8"));
}

TEST_F(TSimMeshSelectionTest, NeighbourhoodsStoppedByTheCloseAreAsBefore)
{
    testsupport::TClosingAt<THeadlessEngineHost> host;
    host.FCloseAtPump = 1; // at vertex 0, whose list is made by then
    TDynamicActor actor;
    actor.SetHost(host);
    actor.LoadObj(FFolder.Write("patch.obj", PatchObj()));
    TParticleArrays particles;
    for (const TVector3f& p : actor.FVertexPositions)
        particles.Append(p, 1.0f, 0.0f);
    actor.AttachParticles(particles, 0);
    actor.BuildGrid();
    // Vertex 8 is 2.83 away from vertex 0, beyond the radius 1.2, so a freshly made list would
    // differ from this one.
    particles.FNearVertices[0] = {8}; // an earlier collection's
    const std::vector<std::vector<std::int32_t>> before = particles.FNearVertices;
    actor.CollectNeighbourhoods(1.2f);
    EXPECT_EQ(host.FPumps, 1);
    EXPECT_EQ(particles.FNearVertices, before);
}

} // namespace
} // namespace tl::simulation
