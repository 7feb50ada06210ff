/*
 * Checks that the indices of a face group stand for the same triangles in every use, whether they
 * are counted, extracted, read, overwritten or turned into connectivity. The helpers place vertex
 * i at x = i, so an expected list of x values can be read as a list of vertex indices. The later
 * tests build edge data from such groups and from whole meshes, and follow silhouettes as vertices
 * move, are reloaded or disappear. Connectivity is built explicitly, after visibility has been
 * set, and silhouettes are then generated from it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <type_traits>

#include "mesh/MeshConnectivity.h"
#include "mesh/MeshObject.h"
#include "mesh/ObjFile.h"
#include "render/MaterialLibrary.h"

namespace tl::mesh {
namespace {

// Packs a number into x, from where Xs reads it back.
TVector3f V(float x)
{
    return {x, 0, 0};
}

/// A mesh object in face-group mode whose vertex i lies at x = i.
TMeshObject& Numbered(TMeshObjectList& list, std::int32_t count)
{
    // The object belongs to the list passed in, so the reference returned is good only as long as
    // that list keeps it.
    TMeshObject& mo = TMeshObject::CreateOwned(list);
    mo.SetMode(TMeshObjectMode::momFaceGroups);
    for (std::int32_t i = 0; i < count; ++i)
        mo.Vertices().Add(V(float(i)));
    return mo;
}

std::vector<float> Xs(const TAffineVectorList& list)
{
    std::vector<float> xs;
    for (std::int32_t i = 0; i < list.Count(); ++i)
        xs.push_back(list[i].X);
    return xs;
}

// Five strip points make three triangles. The middle one, 1 2 3, comes out as 3 2 1, because every
// second triangle of a strip runs the other way round and has to be reversed to face the same
// side.
TEST(TFaceGroupsTest, StripBecomesTrianglesOfOneWinding)
{
    TAffineVectorList strip, list;
    for (int i = 0; i < 5; ++i)
        strip.Add(V(float(i)));
    ConvertStripToList(strip, list);
    EXPECT_EQ(Xs(list), (std::vector<float>{0, 1, 2, 3, 2, 1, 2, 3, 4}));
}

struct TModeCase
{
    const char* Name;
    TFaceGroupMeshMode Mode;
    // The group gets the indices 0 up to this count less one.
    std::int32_t Indices;
    std::int32_t Triangles;
    std::vector<float> Corners; ///< x of each appended corner
};

class TFaceGroupModeTest : public ::testing::TestWithParam<TModeCase>
{
};

// Compares three answers that must agree: the group's count, the corners it appends and the count
// of the whole object.
TEST_P(TFaceGroupModeTest, CountsAndAppendsTheSameTriangles)
{
    const TModeCase& c = GetParam();
    TMeshObjectList list;
    TMeshObject& mo = Numbered(list, 10);
    auto& group = mo.FaceGroups().Add<TFGVertexIndexList>();
    group.SetMode(c.Mode);
    for (std::int32_t i = 0; i < c.Indices; ++i)
        group.Add(i);
    EXPECT_EQ(group.TriangleCount(), c.Triangles);
    TAffineVectorList corners;
    // A null list means that this kind of data is not wanted.
    group.AddToTriangles(&corners, nullptr, nullptr);
    EXPECT_EQ(Xs(corners), c.Corners);
    EXPECT_EQ(corners.Count(), 3 * mo.TriangleCount());
}

// Leftover indices are dropped: 7 indices give two triangles, and the seventh is ignored. A quad
// is cut along the diagonal from its first to its third corner, so 0 1 2 3 becomes 0 1 2 and 0 2
// 3. Two indices make no triangle at all.
INSTANTIATE_TEST_SUITE_P(
    Modes, TFaceGroupModeTest,
    ::testing::Values(TModeCase{"Triangles7", TFaceGroupMeshMode::fgmmTriangles, 7, 2, {0, 1, 2, 3, 4, 5}},
                      TModeCase{"Strip5", TFaceGroupMeshMode::fgmmTriangleStrip, 5, 3, {0, 1, 2, 3, 2, 1, 2, 3, 4}},
                      TModeCase{"Fan5", TFaceGroupMeshMode::fgmmTriangleFan, 5, 3, {0, 1, 2, 0, 2, 3, 0, 3, 4}},
                      TModeCase{"Quads8",
                                TFaceGroupMeshMode::fgmmQuads,
                                8,
                                4,
                                {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}},
                      TModeCase{"TwoIndices", TFaceGroupMeshMode::fgmmTriangleFan, 2, 0, {}}),
    [](const auto& info) { return std::string(info.param.Name); });

/// A face group of each kind over the vertices x = i, and the triangles it stands for.
struct TGroupKindCase
{
    const char* Name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*Fill)(TMeshObject& mo);
    std::vector<float> Corners; ///< x of each triangle's corners, in order
};

// Googletest finds this by argument lookup. Without it, a failing case would be printed as the raw
// bytes of the struct.
void PrintTo(const TGroupKindCase& c, std::ostream* os)
{
    *os << c.Name;
}

// Adds one group with the indices 0 to count - 1. The group classes take different arguments in
// Add, and if constexpr drops the calls that do not fit the chosen class, which would otherwise
// fail to compile.
template <TFaceGroupMeshMode Mode, class TGroup = TFGVertexIndexList>
void Indexed(TMeshObject& mo, std::int32_t count)
{
    auto& group = mo.FaceGroups().Add<TGroup>();
    group.SetMode(Mode);
    for (std::int32_t i = 0; i < count; ++i) {
        if constexpr (std::is_same_v<TGroup, TFGVertexNormalTexIndexList>)
            group.Add(i, i, i);
        else if constexpr (std::is_same_v<TGroup, TFGIndexTexCoordList>)
            group.Add(i, float(i), 0.0f);
        else
            group.Add(i);
    }
}

// Numbers corners straight through all polygons, so {5, 3} gives one polygon over 0 to 4 and
// another over 5 to 7. In strip mode a number is just the length of the strip.
void ObjGroup(TMeshObject& mo, TOBJFGMode mode, std::initializer_list<std::int32_t> polygons)
{
    auto& group = mo.FaceGroups().Add<TOBJFGVertexNormalTexIndexList>();
    group.SetMode(mode);
    std::int32_t corner = 0;
    for (const std::int32_t corners : polygons) {
        // The two -1 values stand for no normal and no texture coordinate.
        for (std::int32_t k = 0; k < corners; ++k, ++corner)
            group.Add(corner, -1, -1);
        // The group holds one flat run of corners, so each polygon has to be closed before the
        // next one starts.
        if (mode == TOBJFGMode::objfgmmPolygons)
            group.PolygonComplete();
    }
}

class TFaceGroupKindTest : public ::testing::TestWithParam<TGroupKindCase>
{
};

// Each kind of group is run through every way of reaching its triangles, and all of them must give
// the same corners in the same order.
TEST_P(TFaceGroupKindTest, OneTriangulationForEveryUseOfTheFaces)
{
    const TGroupKindCase& c = GetParam();
    TMeshObjectList list;
    TMeshObject& mo = Numbered(list, 10);
    for (std::int32_t i = 0; i < 10; ++i) // apart, so that no face is degenerate
        mo.Vertices().Put(i, {float(i), float(i % 3), float(i * i)});
    c.Fill(mo);
    const std::int32_t triangles = std::int32_t(c.Corners.size() / 3);
    EXPECT_EQ(mo.TriangleCount(), triangles);
    // Extraction, triangle data and the connectivity all see the same triangles.
    const std::unique_ptr<TAffineVectorList> extracted = mo.ExtractTriangles(nullptr, nullptr);
    EXPECT_EQ(Xs(*extracted), c.Corners);
    std::vector<float> read;
    for (std::int32_t t = 0; t < triangles; ++t) {
        TVector3f v[3];
        // The triangle number runs on through all groups of the object, so in the case with
        // several groups numbers 2 and 3 come from the second one.
        mo.GetTriangleData(t, mo.Vertices(), v[0], v[1], v[2]);
        for (const TVector3f& corner : v)
            read.push_back(corner.X);
    }
    EXPECT_EQ(read, c.Corners);
    // A list parallel to the vertices, filled with zeros, serves as the target, so the write can
    // be seen without changing the mesh.
    TAffineVectorList marks;
    marks.SetCount(10);
    // Writes 1, 2 and 3 to the corners of the last triangle. For the strip of five that is 2 3 4,
    // so the marks must appear at exactly these vertex indices.
    mo.SetTriangleData(triangles - 1, marks, V(1), V(2), V(3));
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(marks[std::int32_t(c.Corners[std::size_t(3 * triangles - 3 + k)])].X, float(k + 1)) << k;
    EXPECT_EQ(TFaceGroupConnectivity(mo, true).FaceCount(), triangles);
}

// Ten indices in quads leave two over, which are ignored. The polygons of 5 and 3 corners give 3 +
// 1 triangles, each fanned out from its own first corner.
INSTANTIATE_TEST_SUITE_P(
    Kinds, TFaceGroupKindTest,
    ::testing::Values(
        TGroupKindCase{"Triangles",
                       [](TMeshObject& mo) { Indexed<TFaceGroupMeshMode::fgmmTriangles>(mo, 7); },
                       {0, 1, 2, 3, 4, 5}},
        TGroupKindCase{"Strip",
                       [](TMeshObject& mo) { Indexed<TFaceGroupMeshMode::fgmmTriangleStrip>(mo, 5); },
                       {0, 1, 2, 3, 2, 1, 2, 3, 4}},
        TGroupKindCase{"Fan",
                       [](TMeshObject& mo) { Indexed<TFaceGroupMeshMode::fgmmTriangleFan>(mo, 5); },
                       {0, 1, 2, 0, 2, 3, 0, 3, 4}},
        TGroupKindCase{"QuadsAndAPartialOne",
                       [](TMeshObject& mo) { Indexed<TFaceGroupMeshMode::fgmmQuads>(mo, 10); },
                       {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}},
        TGroupKindCase{"NormalTexIndexed",
                       [](TMeshObject& mo) {
                           Indexed<TFaceGroupMeshMode::fgmmTriangleStrip, TFGVertexNormalTexIndexList>(mo, 4);
                       },
                       {0, 1, 2, 3, 2, 1}},
        TGroupKindCase{
            "OwnTexCoords",
            [](TMeshObject& mo) { Indexed<TFaceGroupMeshMode::fgmmQuads, TFGIndexTexCoordList>(mo, 4); },
            {0, 1, 2, 0, 2, 3}},
        TGroupKindCase{"ObjPolygons",
                       [](TMeshObject& mo) {
                           ObjGroup(mo, TOBJFGMode::objfgmmPolygons, {5, 3});
                       },
                       {0, 1, 2, 0, 2, 3, 0, 3, 4, 5, 6, 7}},
        TGroupKindCase{"ObjStrip",
                       [](TMeshObject& mo) { ObjGroup(mo, TOBJFGMode::objfgmmTriangleStrip, {5}); },
                       {0, 1, 2, 3, 2, 1, 2, 3, 4}},
        TGroupKindCase{"SeveralGroups",
                       [](TMeshObject& mo) {
                           ObjGroup(mo, TOBJFGMode::objfgmmPolygons, {4});
                           Indexed<TFaceGroupMeshMode::fgmmTriangleFan>(mo, 4);
                       },
                       {0, 1, 2, 0, 2, 3, 0, 1, 2, 0, 2, 3}}),
    [](const auto& info) { return std::string(info.param.Name); });

// The object has no texture coordinates, yet the 2 triangles of the strip must append 6 entries,
// taking 10 to 16. The new ones are zero, so the lists grow by the same number and corners keep
// their partners.
TEST(TFaceGroupsTest, EmptySourceKeepsDestinationsParallel)
{
    TMeshObjectList list;
    TMeshObject& mo = Numbered(list, 4);
    auto& group = mo.FaceGroups().Add<TFGVertexIndexList>();
    group.SetMode(TFaceGroupMeshMode::fgmmTriangleStrip);
    for (int i = 0; i < 4; ++i)
        group.Add(i);
    TAffineVectorList corners, texCoords;
    for (int i = 0; i < 10; ++i)
        texCoords.Add(V(9));
    group.AddToTriangles(&corners, &texCoords, nullptr);
    EXPECT_EQ(texCoords.Count(), 16);
    EXPECT_EQ(texCoords[15].X, 0.0f);
}

TEST(TFaceGroupsTest, FanConvertsToTriangleList)
{
    TMeshObjectList list;
    TMeshObject& mo = Numbered(list, 5);
    auto& group = mo.FaceGroups().Add<TFGVertexIndexList>();
    group.SetMode(TFaceGroupMeshMode::fgmmTriangleFan);
    // The indices go past the five vertices of the object, so the conversion has to work on the
    // indices alone.
    for (int i : {10, 11, 12, 13, 14})
        group.Add(i);
    group.ConvertToList();
    // The mode must change together with the list, or the nine indices would be read as a longer
    // fan.
    EXPECT_EQ(group.Mode(), TFaceGroupMeshMode::fgmmTriangles);
    std::vector<std::int32_t> indices;
    for (std::int32_t i = 0; i < group.VertexIndices().Count(); ++i)
        indices.push_back(group.VertexIndices()[i]);
    EXPECT_EQ(indices, (std::vector<std::int32_t>{10, 11, 12, 10, 12, 13, 10, 13, 14}));
}

TEST(TFaceGroupsTest, CornersOutsideTheListsReadAsZero)
{
    TMeshObjectList list;
    TMeshObject& mo = Numbered(list, 3);
    // Vertex 0 would otherwise lie at the origin, where a real read looks the same as the zero
    // given for a bad index.
    mo.Vertices().Put(0, {5, 5, 5});
    auto& group = mo.FaceGroups().Add<TFGVertexNormalTexIndexList>();
    group.Add(0, 7, -1);
    group.Add(-1, 0, 99);
    // Index 3 is one past the last vertex, and -1 above is below the first: the limits on both
    // sides.
    group.Add(3, 0, 0);
    TAffineVectorList corners, texCoords, normals;
    group.AddToTriangles(&corners, &texCoords, &normals);
    ASSERT_EQ(corners.Count(), 3);
    EXPECT_EQ(corners[0].X, 5.0f);
    EXPECT_EQ(corners[1].X, 0.0f);
    EXPECT_EQ(corners[2].X, 0.0f);
    // The texture coordinate and normal lists of the object are empty, and still one entry is
    // added for each corner.
    EXPECT_EQ(texCoords.Count(), 3);
    EXPECT_EQ(normals.Count(), 3);
}

TEST(TFaceGroupsTest, SortByMaterialGathersEqualMaterialsInOrder)
{
    TMeshObjectList list;
    TMeshObject& mo = Numbered(list, 3);
    for (const char* name : {"b", "a", "a"}) {
        auto& g = mo.FaceGroups().Add<TFGVertexIndexList>();
        g.FMaterialName = name;
        // Records the order of adding: b gets 1 and the two a groups get 2 and 3. Finding 2 in
        // front after the sort shows that equal names keep their order.
        g.FLightMapIndex = mo.FaceGroups().Count();
    }
    mo.FaceGroups().SortByMaterial();
    EXPECT_EQ(mo.FaceGroups()[0].FMaterialName, "a");
    EXPECT_EQ(mo.FaceGroups()[0].FLightMapIndex, 2);
    EXPECT_EQ(mo.FaceGroups()[1].FMaterialName, "a");
    EXPECT_EQ(mo.FaceGroups()[2].FMaterialName, "b");
}

TEST(TFaceGroupsTest, SortByMaterialDrawsBlendedGroupsLast)
{
    render::TGLMaterialLibrary library;
    for (const char* name : {"Glass", "Skin", "Cloth"}) {
        render::TGLLibMaterial& m = library.Materials().Add();
        m.SetName(name);
        if (std::string(name) == "Glass")
            m.Material().SetBlendingMode(render::TBlendingMode::bmTransparency);
    }
    TMeshObjectList list;
    TMeshObject& mo = Numbered(list, 3);
    // The Glass groups are given with light map 1 before 0, so the result shows that the blended
    // groups have been reordered too.
    const std::pair<const char*, std::int32_t> groups[] = {
        {"Glass", 1}, {"Skin", -1}, {"Glass", 0}, {"Unknown", -1}, {"Cloth", -1}, {"", -1}};
    for (const auto& [name, lightMap] : groups) {
        auto& g = mo.FaceGroups().Add<TFGVertexIndexList>();
        g.FMaterialName = name;
        g.FLightMapIndex = lightMap;
    }
    // The library is what tells the sort which names are blended.
    mo.FaceGroups().SortByMaterial(&library);
    // Opaque (a name the library lacks counts as opaque) by name, then the blended by light map.
    const std::vector<std::pair<std::string, std::int32_t>> expected = {
        {"", -1}, {"Cloth", -1}, {"Skin", -1}, {"Unknown", -1}, {"Glass", 0}, {"Glass", 1}};
    std::vector<std::pair<std::string, std::int32_t>> order;
    for (std::int32_t g = 0; g < mo.FaceGroups().Count(); ++g)
        order.emplace_back(mo.FaceGroups()[g].FMaterialName, mo.FaceGroups()[g].FLightMapIndex);
    EXPECT_EQ(order, expected);
}

} // namespace
} // namespace tl::mesh

#include "mesh/BaseMesh.h"
#include "mesh/MeshConnectivity.h"

namespace tl::mesh {
namespace {

struct TConnectivityCase
{
    const char* Name;
    TFaceGroupMeshMode Mode;
    std::int32_t Faces;
    std::int32_t Edges;
};

class TFaceGroupConnectivityTest : public ::testing::TestWithParam<TConnectivityCase>
{
};

// Five vertices at distinct points keep every triangle from collapsing, so the counts follow from
// the mode alone.
TEST_P(TFaceGroupConnectivityTest, FacesOfEachMode)
{
    const TConnectivityCase& c = GetParam();
    TMeshObjectList list;
    TMeshObject& mo = Numbered(list, 5);
    for (std::int32_t i = 0; i < 5; ++i)
        mo.Vertices().Put(i, {float(i % 2), float(i / 2), float(i * i)});
    auto& group = mo.FaceGroups().Add<TFGVertexIndexList>();
    group.SetMode(c.Mode);
    for (int i = 0; i < 5; ++i)
        group.Add(i);
    TFaceGroupConnectivity connectivity(mo, true);
    EXPECT_EQ(connectivity.FaceCount(), c.Faces);
    EXPECT_EQ(connectivity.EdgeCount(), c.Edges);
    connectivity.Clear();
    EXPECT_EQ(connectivity.FaceCount(), 0);
    EXPECT_EQ(mo.Vertices().Count(), 5); // the mesh's own vertices stay
}

// Three triangles in a row have 9 sides, of which 2 pairs coincide, leaving 7 edges for both strip
// and fan. As a triangle list, five indices make one triangle with 3 edges.
INSTANTIATE_TEST_SUITE_P(Modes, TFaceGroupConnectivityTest,
                         ::testing::Values(TConnectivityCase{"Strip", TFaceGroupMeshMode::fgmmTriangleStrip, 3, 7},
                                           TConnectivityCase{"Fan", TFaceGroupMeshMode::fgmmTriangleFan, 3, 7},
                                           TConnectivityCase{"Triangles", TFaceGroupMeshMode::fgmmTriangles, 1, 3}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Only visible objects go into the mesh's connectivity, one entry for each, and a single
// silhouette covers them all.
TEST(TGLBaseMeshConnectivityTest, VisibleObjectsMakeOneSilhouette)
{
    TGLFreeForm mesh;
    const std::string quad = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n";
    mesh.LoadFromStream("a.obj", quad);
    mesh.AddDataFromStream("b.obj", quad);
    mesh.AddDataFromStream("c.obj", quad);
    // Hidden before the data is built, which is when the objects are chosen.
    mesh.MeshObjects()[1].FVisible = false;
    mesh.BuildSilhouetteConnectivityData();
    ASSERT_NE(mesh.Connectivity(), nullptr);
    EXPECT_EQ(mesh.Connectivity()->ConnectivityCount(), 2);
    EXPECT_EQ(mesh.Connectivity()->FaceCount(), 4); // each quad fanned into two triangles
    // Each quad has 4 outer edges and its diagonal, so two quads give 10. They lie in the same
    // place, but edges of different objects are not merged.
    EXPECT_EQ(mesh.Connectivity()->EdgeCount(), 10);

    scene::TGLSilhouetteParameters parameters{};
    parameters.SeenFrom = {0.5f, 0.5f, -5}; // from behind: the open edges of the back faces
    parameters.LightDirection = {0, 0, -1};
    parameters.Style = scene::TGLSilhouetteStyle::ssOmni;
    parameters.CappingRequired = false;
    const auto silhouette = mesh.GenerateSilhouette(parameters);
    ASSERT_NE(silhouette, nullptr);
    // Each outline edge takes two indices, and the diagonals do not appear because both triangles
    // beside them face the same way.
    EXPECT_EQ(silhouette->Indices().Count(), 2 * 8); // the four outer edges of each visible quad

    auto given = std::make_unique<scene::TGLSilhouette>();
    // An index left in the silhouette handed over. The count must be 16 again and not 17, so
    // CreateSilhouette empties it before filling it.
    given->Indices().Add(7);
    TGLBaseMeshConnectivity(mesh).CreateSilhouette(parameters, given, true);
    EXPECT_EQ(given->Indices().Count(), 2 * 8);
}

// Asks for the outline again after each change, so that positions or objects remembered from an
// earlier build would show up as wrong numbers.
TEST(TGLBaseMeshConnectivityTest, SilhouettesFollowTheMeshAsItMoves)
{
    TGLFreeForm mesh;
    mesh.LoadFromStream("quad.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n");
    mesh.BuildSilhouetteConnectivityData();
    scene::TGLSilhouetteParameters parameters{};
    parameters.SeenFrom = {0.5f, 0.5f, -5}; // from behind the quad, which faces +Z
    // Returns the number of edges and the x of each outline point. The values are sorted because
    // the order in which the points come does not matter here.
    const auto xs = [&] {
        const auto silhouette = mesh.GenerateSilhouette(parameters);
        std::vector<float> x;
        for (std::int32_t i = 0; i < silhouette->Vertices().Count(); ++i)
            x.push_back(silhouette->Vertices()[i].X);
        std::sort(x.begin(), x.end());
        return std::make_pair(silhouette->Indices().Count() / 2, x);
    };
    EXPECT_EQ(xs(), std::make_pair(4, std::vector<float>{0, 0, 1, 1}));

    // Moved by the engine's raw copy: the outline is where the quad is now.
    std::vector<TVector3f> moved = {{10, 0, 0}, {11, 0, 0}, {11, 1, 0}, {10, 1, 0}};
    const std::vector<TVector3f> normals(4, TVector3f{0, 0, 1});
    mesh.CopyEngineVertices(moved, normals);
    EXPECT_EQ(xs(), std::make_pair(4, std::vector<float>{10, 10, 11, 11}));
    // Turned over: it now faces the eye, and a face seen from the front has no outline of its own.
    std::swap(moved[1], moved[3]);
    // Swapping corners 1 and 3 reverses the winding. The normals passed along still point to +Z,
    // so the facing must be worked out from the positions.
    mesh.CopyEngineVertices(moved, normals);
    EXPECT_EQ(xs().first, 0);

    // Read again: the connectivity of the mesh objects that went is not used.
    mesh.LoadFromStream("triangle.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    // Three edges for the new triangle, without a call to build its connectivity in between.
    EXPECT_EQ(xs().first, 3);
    mesh.BuildSilhouetteConnectivityData();
    // Removes the objects behind the data that was just built. The next silhouette must come out
    // empty and not refer to them.
    mesh.MeshObjects().Clear(); // even without a notice
    EXPECT_EQ(xs().first, 0);
}

} // namespace
} // namespace tl::mesh
