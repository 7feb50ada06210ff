/*
 * Loads real body and clothing models and checks that independent ways of reading or querying them
 * agree. One test reads each file with both the display reader and the simulation's reader and
 * compares vertices and polygon counts. The other casts rays at one model by brute force and
 * through its octree, and wants the same hits.
 */
#include <gtest/gtest.h>

#include "mesh/BaseMesh.h"
#include "mesh/ObjFile.h"
#include "simulation/SimMesh.h"
#include "tests/mesh/MeshRayCast.h"
#include "tests/support/TestData.h"

namespace tl::mesh {
namespace {

class TMeshRealDataTest : public ::testing::TestWithParam<const char*>
{
};

TEST_P(TMeshRealDataTest, DisplayAndEngineReadersSeeTheSameMesh)
{
    const std::filesystem::path path = testsupport::SharedAsset(GetParam());
    TL_REQUIRE_SHARED_ASSET(path);
    TGLFreeForm mesh;
    mesh.LoadFromFile(path);
    const simulation::TObjData engine = simulation::ReadObjFile(path);
    const TMeshObject& mo = mesh.MeshObjects()[0];

    // Stops the test on a mismatch, because the loop below indexes the display's list by the
    // engine's size.
    ASSERT_EQ(std::size_t(mo.Vertices().Count()), engine.Positions.size());
    // Every 97th vertex is compared. The engine's positions are 100 times the display's, so a Y of
    // 1.5 here is 150 there.
    for (std::size_t i = 0; i < engine.Positions.size(); i += 97)
        EXPECT_FLOAT_EQ(mo.Vertices()[std::int32_t(i)].Y * 100.0f, engine.Positions[i].Y) << i;
    std::size_t polygons = 0;
    for (std::int32_t g = 0; g < mo.FaceGroups().Count(); ++g)
        polygons += std::size_t(dynamic_cast<const TOBJFGVertexNormalTexIndexList&>(mo.FaceGroups()[g])
                                    .PolygonVertices()
                                    ->Count());
    // The engine's list of starts has one entry more than there are faces, hence the - 1.
    EXPECT_EQ(polygons, engine.FaceCornerStarts.size() - 1);
    EXPECT_EQ(mesh.CachedTriangles().Count(), 3 * mesh.MeshObjects().TriangleCount());
}

INSTANTIATE_TEST_SUITE_P(Assets, TMeshRealDataTest,
                         ::testing::Values("female_generic.obj", "female_casualsuit01.obj", "male1591.obj",
                                           "bob02.obj"),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so the extension is cut off with its dot.
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

TEST(TMeshRealDataTest, OctreeCastsMatchBruteForceOnTheBody)
{
    const std::filesystem::path path = testsupport::SharedAsset("female_generic.obj");
    TL_REQUIRE_SHARED_ASSET(path);
    TGLFreeForm body;
    body.LoadFromFile(path);
    body.BuildOctree(4);
    TVector3f min, max;
    body.GetExtents(min, max);
    std::int32_t hits = 0;
    for (int i = 0; i < 64; ++i) { // horizontal rays at heights through the body, towards its axis
        // The half step puts the rays mid-slice, from 1/128 to 127/128 of the height, so none
        // grazes the very top or bottom.
        const float y = min.Y + (max.Y - min.Y) * (float(i) + 0.5f) / 64;
        const TVector4f start{(min.X + max.X) / 2 + 0.013f, y, max.Z + 1, 1};
        const auto brute = Cast(body, start, {0, 0, -1, 0});
        const auto tree = OctreeCast(body, start, {0, 0, -1, 0});
        ASSERT_EQ(bool(brute), bool(tree)) << i;
        if (brute) {
            ++hits;
            // The rays run along Z, so an equal Z means both casts stopped at the same depth.
            EXPECT_EQ(brute->Point.Z, tree->Point.Z) << i;
        }
    }
    // Two casts that both miss also agree; requiring at least 33 hits keeps the comparison from
    // passing on misses alone.
    EXPECT_GT(hits, 32);
}

} // namespace
} // namespace tl::mesh
