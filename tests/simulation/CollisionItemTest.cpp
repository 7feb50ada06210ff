// The collision item's mesh work (subdivision, normals, grid, boundary edges) and its collision
// response with contact friction.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "simulation/CollisionItem.h"
#include "simulation/EngineHost.h"
#include "tests/simulation/MeshFixtures.h"
#include "tests/support/CaseNames.h"

namespace tl::simulation {
namespace {

using ::testing::ElementsAre;
using testsupport::PrintTo;

// Takes half the length of the cross product of two edges, so either winding gives the same area.
// A face replaced by a split is marked with -1 indices, which would read outside the position
// array here, so call it on a freshly loaded mesh or after SubdivideLongEdges has dropped such
// faces.
float Area(const TSimMesh& m, std::int32_t f)
{
    const TVector3f a = m.FVertexPositions[m.FTriangles[3 * f]];
    const TVector3f b = m.FVertexPositions[m.FTriangles[3 * f + 1]];
    const TVector3f c = m.FVertexPositions[m.FTriangles[3 * f + 2]];
    return 0.5f * foundation::LengthVector3f(foundation::CrossVector3f(foundation::SubtractVector3f(b, a),
                                                                       foundation::SubtractVector3f(c, a)));
}

using TCollisionItemTest = testing::TCollisionItemFixture;

// Loading scales coordinates by 100, so 0.016 becomes 1.6, just over the limit of 1.5. One pass
// adds vertex 3 at x = 0.8, overwrites the old face with -1 and appends the halves (2, 0, 3) and
// (2, 3, 1), both starting at the corner opposite the split edge.
TEST_F(TCollisionItemTest, EdgeJustOverTheLimitIsSplitOnceAtItsMidpoint)
{
    Load("v 0 0 0\nv 0.016 0 0\nv 0.008 0.003 0\nf 1 2 3\n"); // P-Q is 1.6, the others 0.85
    EXPECT_TRUE(FItem.SplitLongestEdges());
    EXPECT_THAT(FItem.FTriangles, ElementsAre(-1, -1, -1, 2, 0, 3, 2, 3, 1));
    EXPECT_FLOAT_EQ(FItem.FVertexPositions[3].X, 0.8f);
    EXPECT_FLOAT_EQ(FItem.FVertexPositions[3].Y, 0.0f);
    // False means that no edge was left to split. SubdivideLongEdges still has work to do after
    // that, because its result must be free of the -1 entries.
    EXPECT_FALSE(FItem.SplitLongestEdges());
    FItem.SubdivideLongEdges();
    EXPECT_THAT(FItem.FTriangles, ElementsAre(2, 0, 3, 2, 3, 1));
    FItem.ComputeNormals(); // the vertex-to-face lists follow the new faces
    EXPECT_FLOAT_EQ(FItem.FVertexNormals[3].Z, 1.0f);
}

// The loaded triangle is 4 wide and 3 high, an area of 6, and the pieces must add up to it again.
// Area ignores winding, so a flipped face would go unnoticed there; the normals cover that, since
// consistently wound faces in this flat mesh give +z at each vertex.
TEST_F(TCollisionItemTest, SubdivisionStopsWhenNoEdgeExceedsTheLimitAndKeepsAreaAndWinding)
{
    Load("v 0 0 0\nv 0.04 0 0\nv 0.02 0.03 0\nf 1 2 3\n");
    const float area = Area(FItem, 0);
    FItem.SubdivideLongEdges();
    float sum = 0.0f;
    for (std::int32_t f = 0; f < FItem.FaceCount(); ++f) {
        sum += Area(FItem, f);
        // The modulo pairs the last corner with the first, so the closing edge is measured too.
        for (int k = 0; k < 3; ++k)
            EXPECT_LE(
                foundation::DistanceVector3f(FItem.FVertexPositions[FItem.FTriangles[3 * f + k]],
                                             FItem.FVertexPositions[FItem.FTriangles[3 * f + (k + 1) % 3]]),
                1.5f);
    }
    EXPECT_NEAR(sum, area, 1e-4f);
    FItem.ComputeNormals();
    for (const TVector3f& n : FItem.FVertexNormals)
        EXPECT_FLOAT_EQ(n.Z, 1.0f);
}

// The estimate is taken first because it predicts splits still to come. The faces share edges 2-3,
// 1-3 and 2-4 (OBJ numbering), so the prediction has to treat a shared edge just as the real
// splitting does.
TEST_F(TCollisionItemTest, SubdivisionEstimateCountsExactlyTheVerticesTheSplitsAdd)
{
    // Mixed lengths and ties (an equilateral face, a right angle, a sliver).
    Load("v 0 0 0\nv 0.05 0 0\nv 0.025 0.0433 0\nv 0.05 0.05 0\nv 0 0.05 0.01\nv 0.1 0.001 0\n"
         "f 1 2 3\nf 2 4 3\nf 1 3 5\nf 2 6 4\n");
    const std::int64_t estimate = FItem.CountSubdivisionVertices(1'000'000);
    const std::int32_t before = FItem.VertexCount();
    FItem.SubdivideLongEdges();
    // Keeps the equality below from passing on a mesh that was hardly split.
    EXPECT_GT(estimate, 10);
    EXPECT_EQ(FItem.VertexCount() - before, estimate);
}

/// A host with the subdivision length and memory limit of the case.
class TSubdivisionHost : public THeadlessEngineHost
{
public:
    [[nodiscard]] float SubdivideLength() const override { return FLength; }
    float FLength = 1.5f;
};

struct TSubdivisionRefusal
{
    const char* Name;
    // OBJ text in file units; Length applies to the loaded coordinates, which are 100 times
    // larger.
    const char* Obj;
    float Length;
    std::uint64_t MemoryRoom; ///< bytes above the current usage; 0 keeps the default limit
    // A fragment of the expected message, which tells a refusal for vertex count from one for
    // memory.
    const char* Reason;
};

class TSubdivisionRefusalTest : public ::testing::TestWithParam<TSubdivisionRefusal>
{
};

// Size, capacity and faces are recorded between loading and subdividing and compared after the
// exception, so a refusal that came halfway through the splitting would show up as a changed mesh.
TEST_P(TSubdivisionRefusalTest, IsRefusedBeforeAnythingGrows)
{
    const TSubdivisionRefusal& c = GetParam();
    testing::TTempFolder folder;
    TSubdivisionHost host;
    host.FLength = c.Length;
    // The process already uses some memory, so a fixed limit would not leave a known amount of
    // room.
    if (c.MemoryRoom > 0)
        host.SetMemoryLimit(host.MemoryUsage() + c.MemoryRoom);
    TCollisionItem item;
    item.SetHost(host);
    item.FNodeName = "Coat";
    item.LoadObj(folder.Write("coat.obj", c.Obj));
    const auto positions = item.FVertexPositions.size();
    const auto capacity = item.FVertexPositions.capacity();
    const auto triangles = item.FTriangles;
    // The message is inspected, so the exception is caught by hand. FAIL returns from the test,
    // which means the comparisons below run only after a refusal.
    try {
        item.SubdivideLongEdges();
        FAIL() << "subdivided to " << item.VertexCount() << " vertices";
    } catch (const EMeshError& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("\"Coat\""));
        EXPECT_THAT(e.what(), ::testing::HasSubstr(c.Reason));
    }
    EXPECT_EQ(item.FVertexPositions.size(), positions);
    EXPECT_EQ(item.FVertexPositions.capacity(), capacity); // nothing reserved for the result either
    EXPECT_EQ(item.FTriangles, triangles);
}

// A length of zero puts any edge with extent over the limit, so splitting would never end by
// itself. In the memory case the loaded area is 5000, and a face with no edge above 1.5 covers at
// most about 0.97. That needs over 5100 faces, or more than 15 000 indices, which cannot fit in 10
// 000 bytes.
INSTANTIATE_TEST_SUITE_P(
    Meshes, TSubdivisionRefusalTest,
    ::testing::Values(
        // One vertex 240 m from the garment: more than a million splits.
        TSubdivisionRefusal{"StrayVertex", "v 0 0 0\nv 0.01 0 0\nv 0 0.01 0\nv 100 100 0\nf 1 2 3\nf 2 4 3\n",
                            1.5f, 0, "1048576 vertices"},
        TSubdivisionRefusal{"TinyLength", "v 0 0 0\nv 0.1 0 0\nv 0 0.1 0\nf 1 2 3\n", 0.001f, 0,
                            "1048576 vertices"},
        TSubdivisionRefusal{"NoLengthAtAll", "v 0 0 0\nv 0.1 0 0\nv 0 0.1 0\nf 1 2 3\n", 0.0f, 0,
                            "1048576 vertices"},
        // Well within the vertex limit, but not within a memory limit 10 kB above the usage.
        TSubdivisionRefusal{"MemoryLimit", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", 1.5f, 10'000, "memory"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The fifth vertex belongs to no face, so there is nothing to normalise and its normal must be
// exactly zero, not NaN. FNormalVertices lists the vertices that do have a normal, and the grid
// holds the same four.
TEST_F(TCollisionItemTest, VertexWithoutFacesHasZeroNormalAndStaysOutOfTheGrid)
{
    Load("v 0 0 0\nv 0.01 0 0\nv 0.01 0.01 0\nv 0 0.01 0\nv 0.005 0.005 0.005\nf 1 2 3 4\n");
    EXPECT_FLOAT_EQ(FItem.FVertexNormals[0].Z, 1.0f);
    EXPECT_EQ(FItem.FVertexNormals[4].X, 0.0f);
    EXPECT_EQ(FItem.FVertexNormals[4].Y, 0.0f);
    EXPECT_EQ(FItem.FVertexNormals[4].Z, 0.0f);
    EXPECT_THAT(FItem.FNormalVertices, ElementsAre(0, 1, 2, 3));
    // Grid items are grouped by cell, so a copy is sorted to compare the contents without
    // depending on cell order.
    std::vector<std::int32_t> items = FItem.FGridItems;
    std::sort(items.begin(), items.end());
    EXPECT_THAT(items, ElementsAre(0, 1, 2, 3));
}

// The loaded quad spans 0 to 1 in x and y and is flat in z. One extra cell on each side gives x
// cells -1 to 2, four in all, and z cells -1 to 1, three in all. Cell coordinates count from the
// minimum, so x = 1 becomes 1 - (-1) = 2.
TEST_F(TCollisionItemTest, GridIsWidenedByOneEmptyCellOnEverySide)
{
    Load(testing::cQuadObj);
    EXPECT_EQ(FItem.FGridMinX, -1);
    EXPECT_EQ(FItem.FGridMaxX, 2);
    EXPECT_EQ(FItem.FGridMinZ, -1);
    EXPECT_EQ(FItem.FGridMaxZ, 1);
    EXPECT_EQ(FItem.FGridSizeX, 4);
    EXPECT_EQ(FItem.FGridSizeY, 4);
    EXPECT_EQ(FItem.FGridSizeZ, 3);
    // There is one start per cell plus a closing entry, 48 + 1, so the items of any cell lie
    // between its start and the next one, even for the last cell.
    ASSERT_EQ(FItem.FGridCellStarts.size(), 4u * 4u * 3u + 1u);
    // Vertex 2 at (1, 1, 0) lies in cell (2, 2, 1).
    const std::int32_t cell = FItem.CellIndex({2, 2, 1});
    ASSERT_EQ(FItem.FGridCellStarts[cell + 1] - FItem.FGridCellStarts[cell], 1);
    EXPECT_EQ(FItem.FGridItems[FItem.FGridCellStarts[cell]], 2);
    for (std::int32_t x = 0; x < 4; ++x) // the outer layer is empty
        for (std::int32_t y = 0; y < 4; ++y)
            for (std::int32_t z : {0, 2})
                EXPECT_EQ(FItem.FGridCellStarts[FItem.CellIndex({x, y, z}) + 1],
                          FItem.FGridCellStarts[FItem.CellIndex({x, y, z})]);
}

// Two vertices without a face yield no normals, so the grid has no cells and just the closing
// start. The particle sits right on vertex 0 and would otherwise be within the collision distance.
TEST_F(TCollisionItemTest, ItemWithoutNormalsHasAnEmptyGridThatCollidesNothing)
{
    Load("v 0 0 0\nv 0.01 0 0\n");
    EXPECT_EQ(FItem.FGridSizeX, 0);
    EXPECT_THAT(FItem.FGridCellStarts, ElementsAre(0));
    TParticleArrays particles;
    particles.Append({0, 0, 0}, 1.0f, 0.0f);
    FItem.FIsActive = true;
    FItem.FCollisionDistance = 1.0f;
    FItem.CollideParticle(particles, 0);
    EXPECT_EQ(particles.FPos[0].Z, 0.0f);
    std::vector<std::int32_t> list{0};
    // Vertex 1 is 1 unit from vertex 0, well inside the radius of 5, yet the empty grid offers
    // nothing to add.
    FItem.CollectNearbyVertices(list, 5.0f);
    EXPECT_THAT(list, ElementsAre(0));
}

// Moving one corner to 5000 asks for roughly 5000 cells per axis, about 125 billion in all. The
// size has to be checked before any grid member is replaced, or the item would be left with bounds
// that do not match its cells.
TEST_F(TCollisionItemTest, GridTooLargeForMemoryIsRefusedAndTheOldGridKept)
{
    Load(testing::cQuadObj);
    const auto cells = FItem.FGridCellStarts;
    FItem.FVertexPositions[2] = {5000.0f, 5000.0f, 5000.0f};
    EXPECT_THROW(FItem.BuildGrid(), EMeshError);
    EXPECT_EQ(FItem.FGridCellStarts, cells);
    EXPECT_EQ(FItem.FGridSizeX, 4);
}

// Reversed face order must not matter: 3 2 1 still gives sorted pairs with the lower index first.
// The second load also shows that the list is rebuilt, not appended to.
TEST_F(TCollisionItemTest, BoundaryEdgesAreTheEdgesOfOneFaceLowerIndexFirst)
{
    Load("v 0 0 0\nv 0.01 0 0\nv 0 0.01 0\nf 3 2 1\n");
    FItem.FindBoundaryEdges();
    EXPECT_THAT(FItem.FBoundaryEdges, ElementsAre(0, 1, 0, 2, 1, 2));
    Load(testing::cQuadObj); // the diagonal 0-2 is shared and dropped
    FItem.FindBoundaryEdges();
    EXPECT_THAT(FItem.FBoundaryEdges, ElementsAre(0, 1, 0, 3, 1, 2, 2, 3));
}

TEST_F(TCollisionItemTest, BoundaryEdgesRefuseMeshesBeyondTheEdgeKeyLimit)
{
    Load(testing::cQuadObj);
    // The faces still use vertices 0 to 3, so it is the vertex count that triggers the refusal.
    // The cast comes before the addition so that the sum is formed in the wider type.
    FItem.FVertexPositions.resize(std::size_t(cMaxEdgeKeyVertices) + 1, TVector3f{0, 0, 0});
    EXPECT_THROW(FItem.FindBoundaryEdges(), EMeshError);
}

// A unit quad in the XY plane facing +z; particles near vertex 0 at the origin.
struct TCollideCase
{
    const char* Name;
    TVector3f Pos;
    float ExpectedZ;
    float ExpectedPrevX; ///< 0.05 keeps the tangential motion, 0.1 removes it
    bool Active = true;
    bool Invert = false;
    bool Pinned = false;
    bool NoCollide = false;
    // At -1 the item's own distance applies; the last case replaces it with 0.4.
    float DistanceOverride = -1.0f;
};

// The fixture already derives from the test base, so the parameter comes from WithParamInterface;
// TestWithParam would bring in that base a second time.
class TCollideParticleTest : public TCollisionItemTest, public ::testing::WithParamInterface<TCollideCase>
{
};

// The signed distance to the quad is the particle's z. At z = -0.1 with distance 0.2 the
// penetration is 0.3, and the push along +z ends at 0.2. Full friction then moves the previous x
// from 0.05 to the current 0.1, which leaves no sideways motion.
TEST_P(TCollideParticleTest, PushesOutToTheCollisionDistance)
{
    const TCollideCase& c = GetParam();
    Load(testing::cQuadObj);
    FItem.FIsActive = c.Active;
    FItem.FInvertNormals = c.Invert;
    FItem.FCollisionDistance = 0.2f;
    FItem.FFriction = 1.0f;
    TParticleArrays particles;
    particles.Append({9, 9, 9}, 1.0f, 0.0f); // world index 1 is the one tested
    const std::int32_t i = particles.Append(c.Pos, 1.0f, 0.0f);
    particles.FPrevPos[i] = {c.Pos.X - 0.05f, c.Pos.Y, c.Pos.Z - 0.1f};
    particles.FIsPinned[i] = c.Pinned;
    particles.FNoCollide[i] = c.NoCollide;
    particles.FDistanceOverride[i] = c.DistanceOverride;
    FItem.CollideParticle(particles, i);
    EXPECT_NEAR(particles.FPos[i].Z, c.ExpectedZ, 1e-6f);
    EXPECT_EQ(particles.FPos[i].X, c.Pos.X);
    EXPECT_NEAR(particles.FPrevPos[i].X, c.ExpectedPrevX, 1e-6f);
    EXPECT_EQ(particles.FPos[0].Z, 9.0f);
}

// Inverting the normals makes -z the outside, so z = 0.1 is pushed to -0.2. The grid cases differ
// by cell: z = -0.1 still belongs to the quad's layer, z = -0.6 falls into the empty outer one,
// and x = 3.6 is past the last cell; the latter two are left alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, TCollideParticleTest,
    ::testing::Values(
        TCollideCase{"InFrontBeyondDistance", {0.1f, 0.1f, 0.3f}, 0.3f, 0.05f},
        TCollideCase{"ExactlyAtDistance", {0.1f, 0.1f, 0.2f}, 0.2f, 0.05f},
        TCollideCase{"InsideIsPushedOut", {0.1f, 0.1f, -0.1f}, 0.2f, 0.1f},
        TCollideCase{"InvertedNormals", {0.1f, 0.1f, 0.1f}, -0.2f, 0.1f, true, true},
        TCollideCase{"InactiveItem", {0.1f, 0.1f, -0.1f}, -0.1f, 0.05f, false},
        TCollideCase{"Pinned", {0.1f, 0.1f, -0.1f}, -0.1f, 0.05f, true, false, true},
        TCollideCase{"NoCollide", {0.1f, 0.1f, -0.1f}, -0.1f, 0.05f, true, false, false, true},
        TCollideCase{"OutsideTheGrid", {3.6f, 0.1f, -0.1f}, -0.1f, 3.55f},
        TCollideCase{"OnTheOuterLayer", {0.1f, 0.1f, -0.6f}, -0.6f, 0.05f},
        TCollideCase{"DistanceOverride", {0.1f, 0.1f, 0.3f}, 0.4f, 0.1f, true, false, false, false, 0.4f}),
    [](const auto& info) { return std::string(info.param.Name); });

// An extent of 50 cells reaches far past a grid 4 cells wide, so the search range has to be
// clamped or it would index cells that do not exist. The nearby corner must still be found.
TEST_F(TCollisionItemTest, WideSearchExtentStaysInsideTheGrid)
{
    Load(testing::cQuadObj);
    FItem.FIsActive = true;
    FItem.FCollisionDistance = 0.2f;
    FItem.FSearchExtent = 50;
    TParticleArrays particles;
    particles.Append({0.9f, 0.9f, -0.1f}, 1.0f, 0.0f);
    FItem.CollideParticle(particles, 0);
    EXPECT_NEAR(particles.FPos[0].Z, 0.2f, 1e-6f);
}

TEST_F(TCollisionItemTest, LayerItemIsNotShownButOthersAre)
{
    struct TCountingHost : THeadlessEngineHost
    {
        void UpdateDisplayMesh(const TSimMesh&, std::span<const TVector3f> v,
                               std::span<const TVector3f>) override
        {
            // Adds up over calls, so a second update for the same refresh would give 8 instead of
            // 4.
            Vertices += std::int32_t(v.size());
        }
        std::int32_t Vertices = 0;
    } host;
    FItem.SetHost(host);
    Load(testing::cQuadObj);
    FItem.FNodeName = "Layer";
    FItem.RefreshMesh();
    EXPECT_EQ(host.Vertices, 0);
    FItem.FNodeName = "Body";
    FItem.RefreshMesh();
    EXPECT_EQ(host.Vertices, 4);
}

} // namespace
} // namespace tl::simulation
