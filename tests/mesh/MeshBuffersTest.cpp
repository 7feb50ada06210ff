// Mesh objects drawn from buffer objects: the same picture as corner by corner, buffers uploaded again
// only after a structure change, none inside a display list; face groups in their library materials
// as the library is now.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <unistd.h>

#include "mesh/BaseMesh.h"
#include "render/GLState.h"
#include "render/MaterialLibrary.h"
#include "render/RenderContextInfo.h"
#include "tests/support/EglFixture.h"
#include "tests/support/FakeContext.h"
#include "tests/support/PixelProbe.h"
#include "tests/support/RecordingGL.h"
#include "tests/support/TestFolder.h"

namespace tl::mesh {
namespace {

using render::CurrentGL;
using testsupport::PixelNear;

/// A pentagon, a quad and a triangle, lit, with a normal and a texture coordinate of their own on
/// every corner.
const std::string cPolygons =
    "v -0.9 -0.9 0\nv 0 -0.9 0\nv 0.2 0 0\nv 0 0.9 0\nv -0.9 0.9 0\n"
    "v 0.1 -0.9 0\nv 0.9 -0.9 0\nv 0.9 0 0\nv 0.3 0 0\nv 0.9 0.9 0\n"
    "vn 0 0 1\nvn 0.6 0 0.8\nvn 0 0.8 0.6\nvn -0.8 0 0.6\nvn 0 -0.6 0.8\nvt 0 0\n"
    "f 1/1/2 2/1/1 3/1/3 4/1/4 5/1/5\nf 6/1/1 7/1/4 8/1/2 9/1/3\nf 9/1/5 8/1/3 10/1/1\n";

/// A grid of (columns + 1) x (rows + 1) vertices over the clip square, each with its own normal
/// and colour.
TMeshObject& Grid(TGLFreeForm& mesh, std::int32_t columns, std::int32_t rows)
{
    TMeshObject& mo = TMeshObject::CreateOwned(mesh.MeshObjects());
    for (std::int32_t j = 0; j <= rows; ++j)
        for (std::int32_t i = 0; i <= columns; ++i) {
            const float x = -0.9f + 1.8f * float(i) / float(columns),
                        y = -0.9f + 1.8f * float(j) / float(rows);
            mo.Vertices().Add(x, y, 0.0f);
            mo.Normals().Add(foundation::NormalizeVector3f({x, y, 1.0f}));
            mo.Colors().Add(0.5f + 0.5f * x, 0.5f + 0.5f * y, 0.3f, 1.0f);
        }
    return mo;
}

std::int32_t At(std::int32_t i, std::int32_t j)
{
    return j * 4 + i; // in a grid of three columns
}

/// Vertex-index groups of every primitive over a 3 x 2 grid.
void IndexedGroups(TGLFreeForm& mesh)
{
    TMeshObject& mo = Grid(mesh, 3, 2);
    mo.SetMode(TMeshObjectMode::momFaceGroups);
    const auto group = [&](TFaceGroupMeshMode mode, std::initializer_list<std::int32_t> indices) {
        auto& g = mo.FaceGroups().Add<TFGVertexIndexList>();
        g.SetMode(mode);
        for (const std::int32_t i : indices)
            g.Add(i);
    };
    group(TFaceGroupMeshMode::fgmmQuads, {At(0, 0), At(1, 0), At(1, 1), At(0, 1)});
    group(TFaceGroupMeshMode::fgmmTriangles, {At(1, 0), At(2, 0), At(2, 1), At(1, 0), At(2, 1), At(1, 1)});
    group(TFaceGroupMeshMode::fgmmTriangleStrip,
          {At(2, 0), At(3, 0), At(2, 1), At(3, 1), At(2, 2), At(3, 2)});
    group(TFaceGroupMeshMode::fgmmTriangleFan, {At(1, 1), At(2, 1), At(2, 2), At(1, 2), At(0, 2), At(0, 1)});
}

void Triangles(TGLFreeForm& mesh)
{
    TMeshObject& grid = Grid(mesh, 3, 2);
    TMeshObject& mo = TMeshObject::CreateOwned(mesh.MeshObjects());
    for (const std::int32_t i : {At(0, 0), At(3, 0), At(3, 2), At(0, 0), At(3, 2), At(0, 2)}) {
        mo.Vertices().Add(grid.Vertices()[i]);
        mo.Normals().Add(grid.Normals()[i]);
        mo.Colors().Add(grid.Colors()[i]);
    }
    mesh.MeshObjects().Delete(0);
}

void Strip(TGLFreeForm& mesh)
{
    TMeshObject& mo = Grid(mesh, 3, 1); // vertices 0-3 along the bottom, 4-7 along the top
    TMeshObject& strip = TMeshObject::CreateOwned(mesh.MeshObjects());
    strip.SetMode(TMeshObjectMode::momTriangleStrip);
    for (const std::int32_t i : {0, 4, 1, 5, 2, 6, 3, 7}) {
        strip.Vertices().Add(mo.Vertices()[i]);
        strip.Normals().Add(mo.Normals()[i]);
        strip.Colors().Add(mo.Colors()[i]);
    }
    mesh.MeshObjects().Delete(0);
}

void ObjPolygons(TGLFreeForm& mesh)
{
    mesh.LoadFromStream("polygons.obj", cPolygons);
}

struct TBuffersCase
{
    const char* Name;
    void (*Build)(TGLFreeForm&);
    bool Lit; ///< lit by the normals; otherwise the colours show
    friend void PrintTo(const TBuffersCase& c, std::ostream* os) { *os << c.Name; }
};

/// The whole colour buffer, bottom row first.
std::vector<std::uint8_t> ReadImage(int width, int height)
{
    std::vector<std::uint8_t> pixels(std::size_t(width) * std::size_t(height) * 4);
    CurrentGL().PixelStorei(GL_PACK_ALIGNMENT, 1);
    CurrentGL().ReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

class TMeshBuffersGLTest : public testsupport::TEglFixture, public ::testing::WithParamInterface<TBuffersCase>
{
protected:
    std::vector<std::uint8_t> Draw(TGLFreeForm& mesh)
    {
        auto& gl = CurrentGL();
        gl.ClearColor(0, 0, 0, 1);
        gl.Clear(GL_COLOR_BUFFER_BIT);
        render::TRenderContextInfo rci;
        rci.GLStates = &FContext->GLStates();
        mesh.BuildList(rci);
        gl.Finish();
        return ReadImage(cWidth, cHeight);
    }
};

TEST_P(TMeshBuffersGLTest, BuffersDrawWhatCornerByCornerDraws)
{
    TGLFreeForm mesh;
    GetParam().Build(mesh);
    auto& gl = CurrentGL();
    if (GetParam().Lit) {
        // Flat: how the driver splits a quad into triangles must not change the picture.
        gl.ShadeModel(GL_FLAT);
        gl.Enable(GL_LIGHTING);
        gl.Enable(GL_LIGHT0);
        const float towards[4] = {1, 0.5f, 1, 0};
        gl.Lightfv(GL_LIGHT0, GL_POSITION, towards);
    }
    mesh.MeshObjects().SetUseVBO(false);
    const std::vector<std::uint8_t> cornerByCorner = Draw(mesh);
    mesh.MeshObjects().SetUseVBO(true);
    const std::vector<std::uint8_t> fromBuffers = Draw(mesh);
    gl.Disable(GL_LIGHTING);
    gl.ShadeModel(GL_SMOOTH);
    EXPECT_TRUE(mesh.MeshObjects().UseVBO());

    ASSERT_EQ(cornerByCorner.size(), fromBuffers.size());
    std::size_t lit = 0, differing = 0;
    for (std::size_t i = 0; i < cornerByCorner.size(); i += 4) {
        lit += cornerByCorner[i] + cornerByCorner[i + 1] + cornerByCorner[i + 2] > 0 ? 1 : 0;
        for (std::size_t k = 0; k < 3; ++k)
            differing += std::abs(int(cornerByCorner[i + k]) - int(fromBuffers[i + k])) > 2 ? 1 : 0;
    }
    EXPECT_GT(lit, std::size_t(1000)); // something was drawn
    EXPECT_EQ(differing, 0u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, TMeshBuffersGLTest,
                         ::testing::Values(TBuffersCase{"ObjPolygons", ObjPolygons, true},
                                           TBuffersCase{"IndexedGroupsLit", IndexedGroups, true},
                                           TBuffersCase{"IndexedGroupsColoured", IndexedGroups, false},
                                           TBuffersCase{"Triangles", Triangles, false},
                                           TBuffersCase{"Strip", Strip, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

class TMeshBufferUseGLTest : public testsupport::TEglFixture
{
};

// Positions changed after a draw from buffers show at the next draw: the engine's copied in (with a
// structure change), or moved through the list itself.
TEST_F(TMeshBufferUseGLTest, ChangedPositionsShowAtTheNextDraw)
{
    for (void (*build)(TGLFreeForm&) : {ObjPolygons, IndexedGroups}) {
        TGLFreeForm mesh;
        build(mesh);
        render::TRenderContextInfo rci;
        rci.GLStates = &FContext->GLStates();
        const auto draw = [&] {
            auto& gl = CurrentGL();
            gl.ClearColor(0, 0, 0, 1);
            gl.Clear(GL_COLOR_BUFFER_BIT);
            gl.Color4f(1, 0, 0, 1);
            mesh.BuildList(rci);
            gl.Finish();
        };
        draw();
        EXPECT_FALSE(PixelNear(cWidth / 4, cHeight / 2, {0, 0, 0, 255}));
        // Everything squeezed into the right quarter.
        TMeshObject& mo = mesh.MeshObjects()[0];
        std::vector<TVector3f> positions(mo.Vertices().List(), mo.Vertices().List() + mo.Vertices().Count());
        for (TVector3f& p : positions)
            p.X = 0.6f + p.X * 0.3f;
        mesh.CopyEngineVertices(positions, {});
        draw();
        EXPECT_TRUE(PixelNear(cWidth / 4, cHeight / 2, {0, 0, 0, 255}));
        EXPECT_FALSE(PixelNear(7 * cWidth / 8, cHeight / 2, {0, 0, 0, 255}));

        mo.Vertices().Translate({-1.2f, 0, 0}); // into the left half
        draw();
        EXPECT_FALSE(PixelNear(cWidth / 4, cHeight / 2, {0, 0, 0, 255}));
        EXPECT_TRUE(PixelNear(7 * cWidth / 8, cHeight / 2, {0, 0, 0, 255}));
    }
}

// A display list keeps what was sent while it was compiled; buffers would be read at each call.
TEST_F(TMeshBufferUseGLTest, DrawingIntoADisplayListTurnsBuffersOffForGood)
{
    for (void (*build)(TGLFreeForm&) : {ObjPolygons, IndexedGroups, Triangles}) {
        TGLFreeForm mesh;
        build(mesh);
        render::TRenderContextInfo rci;
        render::TGLStateCache& states = FContext->GLStates();
        rci.GLStates = &states;
        auto& gl = CurrentGL();
        const GLuint list = gl.GenLists(1);
        states.NewList(list, GL_COMPILE);
        gl.Color4f(1, 1, 1, 1);
        mesh.BuildList(rci);
        states.EndList();
        EXPECT_FALSE(mesh.MeshObjects().UseVBO());

        gl.ClearColor(0, 0, 0, 1);
        gl.Clear(GL_COLOR_BUFFER_BIT);
        states.CallList(list);
        gl.Finish();
        EXPECT_FALSE(PixelNear(cWidth / 4, cHeight / 2, {0, 0, 0, 255}));
        gl.DeleteLists(list, 1);
    }
}

// Drawn twice without a change, the buffers go up once; a structure change sends the per-vertex data
// again but not the faces; with UseVBO off nothing is bound.
TEST(TMeshBufferUploadTest, OnlyAStructureChangeUploadsAgain)
{
    testsupport::TRecordingGL gl;
    testsupport::TFakeContext context(gl);
    context.Activate();
    gl.Install();
    TGLFreeForm mesh;
    mesh.LoadFromStream("polygons.obj", cPolygons);
    render::TRenderContextInfo rci;
    rci.GLStates = &context.GLStates();
    const auto uploads = [&] {
        gl.Clear();
        mesh.BuildList(rci);
        std::vector<std::string> targets;
        for (const std::string& call : gl.CallsOf("BufferData"))
            targets.push_back(call.substr(0, call.find(',')));
        return targets;
    };
    const std::vector<std::string> all = {"BufferData(34962", "BufferData(34962", "BufferData(34962",
                                          "BufferData(34963"};
    EXPECT_EQ(uploads(), all);
    EXPECT_EQ(uploads(), std::vector<std::string>{});
    EXPECT_EQ(gl.CallsOf("DrawElements"), std::vector<std::string>{"DrawElements(4, 18, 5125, 0)"});

    mesh.StructureChanged();
    EXPECT_EQ(uploads(), std::vector<std::string>(all.begin(), all.end() - 1));

    mesh.MeshObjects().SetUseVBO(false);
    EXPECT_EQ(uploads(), std::vector<std::string>{});
    EXPECT_EQ(gl.CallsOf("BindBuffer"), std::vector<std::string>{});
    EXPECT_EQ(gl.CallsOf("DrawElements"), std::vector<std::string>{"DrawElements(4, 18, 5125, p)"});
    gl.Uninstall();
    context.Deactivate();
}

struct TLibraryCase
{
    const char* Name;
    bool GroupByMaterial;
    friend void PrintTo(const TLibraryCase& c, std::ostream* os) { *os << c.Name; }
};

class TMeshLibraryGLTest : public testsupport::TEglFixture, public ::testing::WithParamInterface<TLibraryCase>
{
};

// Each face group draws in the library material of its name as the library holds it at the draw:
// a material deleted or renamed since the last draw is not used under its old name.
TEST_P(TMeshLibraryGLTest, GroupsFollowTheLibrarysMaterials)
{
    const testsupport::TTestFolder ownFolder("tl-mesh-buffers");
    const std::filesystem::path& folder = ownFolder.Path();
    std::ofstream(folder / "m.mtl") << "newmtl Red\nKd 1 0 0\nillum 0\nnewmtl Green\nKd 0 1 0\nillum 0\n";
    // Three columns: Red, Green, Red.
    std::ofstream(folder / "three.obj") << "mtllib m.mtl\nv -1 -1 0\nv -0.33 -1 0\nv 0.33 -1 0\nv 1 -1 0\n"
                                           "v -1 1 0\nv -0.33 1 0\nv 0.33 1 0\nv 1 1 0\n"
                                           "usemtl Red\nf 1 2 6 5\nusemtl Green\nf 2 3 7 6\n"
                                           "g right\nusemtl Red\nf 3 4 8 7\n";
    render::TGLMaterialLibrary library;
    TGLFreeForm mesh;
    mesh.SetMaterialLibrary(&library);
    mesh.LoadFromFile(folder / "three.obj");
    std::filesystem::remove_all(folder);
    mesh.MeshObjects()[0].FGroupByMaterial = GetParam().GroupByMaterial;

    render::TRenderContextInfo rci;
    rci.GLStates = &FContext->GLStates();
    auto& gl = CurrentGL();
    const auto draw = [&] {
        gl.ClearColor(0, 0, 0, 1);
        gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        gl.Color4f(0, 0, 1, 1);
        mesh.BuildList(rci);
        gl.Finish();
    };
    const int left = cWidth / 6, middle = cWidth / 2, right = 5 * cWidth / 6, y = cHeight / 2;
    draw();
    EXPECT_TRUE(PixelNear(left, y, {255, 0, 0, 255}));
    EXPECT_TRUE(PixelNear(middle, y, {0, 255, 0, 255}));
    EXPECT_TRUE(PixelNear(right, y, {255, 0, 0, 255}));

    render::TGLLibMaterials& materials = library.Materials();
    materials.Delete(materials.IndexOf(library.LibMaterialByName("Green")));
    draw();
    EXPECT_TRUE(PixelNear(left, y, {255, 0, 0, 255}));
    EXPECT_FALSE(PixelNear(middle, y, {0, 255, 0, 255}));

    library.LibMaterialByName("Red")->SetName("Green");
    draw();
    EXPECT_TRUE(PixelNear(middle, y, {255, 0, 0, 255}));
    EXPECT_EQ(rci.materialLibrary, nullptr); // the pass's own again
}

INSTANTIATE_TEST_SUITE_P(Passes, TMeshLibraryGLTest,
                         ::testing::Values(TLibraryCase{"Runs", false},
                                           TLibraryCase{"GroupedByMaterial", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace tl::mesh
