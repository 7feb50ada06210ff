/*
 * Checks mesh objects built in memory by comparing counts, positions and directions that can be
 * worked out by hand. The parameterized tests run one body over a table: the first counts and
 * extracts triangles per object mode, the second reads single triangles through face groups. The
 * rest cover computed normals, tangent space, extents and the object list. Small helpers build the
 * shared shapes, so a change to one of them moves the expected numbers of the tests that call it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/Assert.h"
#include "mesh/MeshObject.h"
#include "mesh/ObjFile.h"

namespace tl::mesh {
namespace {

void ExpectVector(TVector3f v, TVector3f expected, float tolerance = 1e-5f)
{
    EXPECT_NEAR(v.X, expected.X, tolerance);
    EXPECT_NEAR(v.Y, expected.Y, tolerance);
    EXPECT_NEAR(v.Z, expected.Z, tolerance);
}

TEST(TMeshObjectTest, StartsAsPlainVisibleTriangles)
{
    TMeshObject mo;
    EXPECT_EQ(mo.Mode(), TMeshObjectMode::momTriangles);
    EXPECT_TRUE(mo.FVisible);
    EXPECT_TRUE(mo.UseVBO());
    EXPECT_EQ(mo.TangentsTexCoordIndex(), 1);
    EXPECT_EQ(mo.BinormalsTexCoordIndex(), 2);
}

struct TLayoutCase
{
    const char* Name;
    TMeshObjectMode Mode;
    std::int32_t Vertices;
    std::int32_t Triangles;
    std::int32_t Extracted; ///< corners
};

class TMeshObjectLayoutTest : public ::testing::TestWithParam<TLayoutCase>
{
};

TEST_P(TMeshObjectLayoutTest, CountsAndExtractsTriangles)
{
    const TLayoutCase& c = GetParam();
    TMeshObject mo;
    mo.SetMode(c.Mode);
    // The points lie on a parabola, so no three are in line and no triangle is degenerate.
    for (std::int32_t i = 0; i < c.Vertices; ++i)
        mo.Vertices().Add(float(i), float(i * i), 0.0f);
    EXPECT_EQ(mo.TriangleCount(), c.Triangles);
    // Counting and extracting differ for an incomplete list: 7 vertices count as 7 / 3 = 2
    // triangles, yet nothing is extracted. A strip of 5 gives 5 - 2 = 3 triangles and 9 corners,
    // and a strip of 1 must give 0, not -1.
    EXPECT_EQ(mo.ExtractTriangles(nullptr, nullptr)->Count(), c.Extracted);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, TMeshObjectLayoutTest,
    ::testing::Values(TLayoutCase{"Triangles6", TMeshObjectMode::momTriangles, 6, 2, 6},
                      TLayoutCase{"Triangles7", TMeshObjectMode::momTriangles, 7, 2, 0},
                      TLayoutCase{"Strip0", TMeshObjectMode::momTriangleStrip, 0, 0, 0},
                      TLayoutCase{"Strip1", TMeshObjectMode::momTriangleStrip, 1, 0, 0},
                      TLayoutCase{"Strip5", TMeshObjectMode::momTriangleStrip, 5, 3, 9}),
    [](const auto& info) { return std::string(info.param.Name); });

/// Two triangles folded along the X axis: one in the XY plane (normal +Z), one in XZ (normal -Y).
void Fold(TMeshObject& mo, TIntegerList& indices)
{
    mo.Vertices().Add(0.0f, 0.0f, 0.0f);
    mo.Vertices().Add(1.0f, 0.0f, 0.0f);
    mo.Vertices().Add(0.0f, 1.0f, 0.0f);
    mo.Vertices().Add(0.0f, 0.0f, 1.0f);
    for (int i : {0, 1, 2, 0, 1, 3})
        indices.Add(i);
}

TEST(TMeshObjectTest, BuildNormalsAveragesTheFacesOfEachVertex)
{
    TIntegerList indices;
    TMeshObject mo;
    Fold(mo, indices);
    mo.BuildNormals(indices, TMeshObjectMode::momTriangles);
    ASSERT_EQ(mo.Normals().Count(), 4);
    // Vertices 0 and 1 lie in both faces: (0, 0, 1) + (0, -1, 0) has length sqrt(2), so each part
    // becomes sqrt(0.5) once normalized.
    const float h = std::sqrt(0.5f);
    ExpectVector(mo.Normals()[0], {0, -h, h});
    ExpectVector(mo.Normals()[2], {0, 0, 1});
    ExpectVector(mo.Normals()[3], {0, -1, 0});
}

TEST(TMeshObjectTest, BuildNormalsWithIndicesAppendsAndKeepsEarlierNormals)
{
    TIntegerList indices, normalIndices;
    TMeshObject mo;
    Fold(mo, indices);
    // A value no computed unit normal can have, so an overwritten entry would show. The final
    // count of 5 is this one plus one for each of the four vertices.
    mo.Normals().Add(7.0f, 7.0f, 7.0f);
    mo.BuildNormals(indices, TMeshObjectMode::momTriangles, &normalIndices);
    EXPECT_EQ(mo.Normals()[0].X, 7.0f);
    ASSERT_EQ(normalIndices.Count(), 6);
    EXPECT_EQ(mo.Normals().Count(), 5);
    EXPECT_EQ(normalIndices[0], normalIndices[3]); // vertex 0 in both faces shares one normal
    ExpectVector(mo.Normals()[normalIndices[2]], {0, 0, 1});
}

struct TTriangleCase
{
    const char* Name;
    TFaceGroupMeshMode Mode;
    std::int32_t Tri;
    std::int32_t Expected[3]; ///< vertex indices; -1 for no read
};

class TTriangleDataTest : public ::testing::TestWithParam<TTriangleCase>
{
};

TEST_P(TTriangleDataTest, AddressesTheCornersOfEachMode)
{
    const TTriangleCase& c = GetParam();
    TMeshObjectList list;
    TMeshObject& mo = TMeshObject::CreateOwned(list);
    mo.SetMode(TMeshObjectMode::momFaceGroups);
    // X equals the vertex number, so the X of a position read back tells which vertex was
    // addressed.
    for (int i = 0; i < 8; ++i)
        mo.Vertices().Add(float(i), 0.0f, 0.0f);
    auto& first = mo.FaceGroups().Add<TFGVertexIndexList>(); // two triangles first
    for (int i : {7, 6, 5, 4, 3, 2})
        first.Add(i);
    auto& group = mo.FaceGroups().Add<TFGVertexIndexList>();
    group.SetMode(c.Mode);
    for (int i = 0; i < 8; ++i)
        group.Add(i);
    // No vertex has X = -1, so a corner that still holds it was not written.
    TVector3f v[3] = {{-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}};
    // Triangle numbers run on through the groups, so the two triangles of the first group shift
    // those of the second by 2.
    mo.GetTriangleData(c.Tri + 2, mo.Vertices(), v[0], v[1], v[2]);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(v[k].X, float(c.Expected[k])) << k;
}

// Eight indices in quad mode make two quads, thus triangles 0 to 3. Triangle 3 is the second half
// of the quad 4, 5, 6, 7, giving 4, 6, 7; triangle 4 is past the end and must leave the outputs
// alone. In a fan, triangle 3 joins corner 0 with corners 3 + 1 and 3 + 2.
INSTANTIATE_TEST_SUITE_P(
    Modes, TTriangleDataTest,
    ::testing::Values(TTriangleCase{"Triangles", TFaceGroupMeshMode::fgmmTriangles, 1, {3, 4, 5}},
                      TTriangleCase{"StripEven", TFaceGroupMeshMode::fgmmTriangleStrip, 2, {2, 3, 4}},
                      // Turned, like every odd strip triangle, so that all keep the first one's winding.
                      TTriangleCase{"StripOdd", TFaceGroupMeshMode::fgmmTriangleStrip, 3, {5, 4, 3}},
                      TTriangleCase{"Fan", TFaceGroupMeshMode::fgmmTriangleFan, 3, {0, 4, 5}},
                      TTriangleCase{"QuadEven", TFaceGroupMeshMode::fgmmQuads, 2, {4, 5, 6}},
                      TTriangleCase{"QuadOdd", TFaceGroupMeshMode::fgmmQuads, 3, {4, 6, 7}},
                      TTriangleCase{"BeyondTheLast", TFaceGroupMeshMode::fgmmQuads, 4, {-1, -1, -1}}),
    [](const auto& info) { return std::string(info.param.Name); });

/// The tangent space of a quad in XY textured with s along +X and t along +Y: tangents point where
/// s falls, binormals where t falls, at every vertex.
void ExpectTextureAxes(TMeshObject& mo)
{
    mo.BuildTangentSpace();
    for (std::int32_t i = 0; i < mo.Vertices().Count(); ++i) {
        const TVector4f t = mo.Tangents()[i];
        const TVector4f b = mo.Binormals()[i];
        ExpectVector({t.X, t.Y, t.Z}, {-1, 0, 0});
        ExpectVector({b.X, b.Y, b.Z}, {0, -1, 0});
    }
}

TEST(TMeshObjectTest, TangentSpaceOfATexturedQuadFollowsTheTexture)
{
    // A unit quad in XY, s along +X, t along +Y: tangents point where s falls, binormals where t falls.
    TMeshObject mo;
    const TVector3f corners[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // The triangles are corners 0, 1, 2 and 0, 2, 3. Each corner also serves as its own texture
    // coordinate, which makes s equal X and t equal Y.
    for (int tri : {0, 1})
        for (int k : {0, 1 + tri, 2 + tri}) {
            mo.Vertices().Add(corners[k]);
            mo.Normals().Add(0.0f, 0.0f, 1.0f);
            mo.TexCoords().Add(corners[k]);
        }
    ExpectTextureAxes(mo);
}

TEST(TMeshObjectTest, TangentSpaceOfAnObjQuadReadsItsCornersOwnLists)
{
    // Texture coordinates listed backwards and one normal for all: each corner's come through the
    // group's own index lists, not through its vertex number.
    TMeshObjectList list;
    // Vertex 1 is at (0, 0) and names vt 4, which is (0, 0) too; the other corners match in the
    // same way. Looked up by vertex number, vertex 1 would get (0, 1), t would run the other way
    // and the binormals would flip.
    ReadObjText("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 1\nvt 1 1\nvt 1 0\nvt 0 0\nvn 0 0 1\n"
                "f 1/4/1 2/3/1 3/2/1 4/1/1\n",
                "quad.obj", list);
    TMeshObject& mo = list[0];
    ExpectTextureAxes(mo);
}

TEST(TMeshObjectTest, ExtentsFollowListChangesAndPreparedRawCopies)
{
    TMeshObject mo;
    mo.Vertices().Add(0.0f, 0.0f, 0.0f);
    mo.Vertices().Add(2.0f, 0.0f, 0.0f);
    mo.Vertices().Add(2.0f, 4.0f, 0.0f);
    // The centre of the bounding box, not the mean of the vertices, whose X would be 4 / 3.
    const TVector4f centre = mo.GetBarycenter();
    EXPECT_EQ(centre.X, 1.0f);
    EXPECT_EQ(centre.Y, 2.0f);
    EXPECT_TRUE(mo.PointInObject({2, 4, 0}));

    const TVector3f moved[3] = {{10, 0, 0}, {12, 0, 0}, {12, 4, 0}};
    std::memcpy(mo.Vertices().List(), moved, sizeof(moved)); // as the engine copies positions
    // Writing through the raw pointer calls no method of the list, so Prepare comes before the
    // extents are asked for again. Put, below, needs no such call.
    mo.Prepare();
    EXPECT_EQ(mo.GetBarycenter().X, 11.0f);
    mo.Vertices().Put(0, {20, 0, 0});
    EXPECT_EQ(mo.GetExtents().Max.X, 20.0f);
}

TEST(TMeshObjectListTest, EmptyExtentsNamesAndBoundsAreSafe)
{
    TMeshObjectList list;
    TVector3f min, max;
    list.GetExtents(min, max);
    // An empty list gives an inverted box, min above max, which callers have to expect.
    EXPECT_EQ(min.X, 1e30f);
    EXPECT_EQ(max.Z, -1e30f);
    EXPECT_THROW((void)list.GetMeshObject(0), foundation::EAssertionFailed);
    TMeshObject::CreateOwned(list).FName = "Body";
    EXPECT_NE(list.FindMeshByName("Body"), nullptr);
    EXPECT_EQ(list.FindMeshByName("body"), nullptr);
}

} // namespace
} // namespace tl::mesh
