#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <unistd.h>

#include "mesh/BaseMesh.h"
#include "render/MaterialLibrary.h"
#include "render/TextureImage.h"
#include "render/GLState.h"
#include "render/RenderContextInfo.h"
#include "tests/support/EglFixture.h"
#include "tests/support/PixelProbe.h"
#include "tests/support/RecordingGL.h"
#include "tests/support/TestFolder.h"

namespace tl::mesh {
namespace {

using render::CurrentGL;
using testsupport::PixelNear;

/// A square over the left half of the clip volume, and a triangle with a normal and a texture
/// coordinate on one corner.
const std::string cLeftHalf = "v -1 -1 0\nv 0 -1 0\nv 0 1 0\nv -1 1 0\nvt 0.5 0.5\nvn 0 0 1\n"
                              "f 1 2 3 4\nf 1/1/1 2 3\n";

TEST(TMeshDrawTest, PolygonsAreSentCornerByCorner)
{
    TGLFreeForm mesh;
    mesh.LoadFromStream("half.obj", cLeftHalf);
    testsupport::TRecordingGL recording;
    recording.Install();
    render::TRenderContextInfo rci;
    mesh.BuildList(rci);
    recording.Uninstall();
    const std::vector<std::string> expected = {
        "Begin(9)",     "Normal3fv(p)", "Vertex3fv(p)", "Normal3fv(p)", "Vertex3fv(p)", "Normal3fv(p)",
        "Vertex3fv(p)", "Normal3fv(p)", "Vertex3fv(p)", "End()",        "Begin(9)",     "Normal3fv(p)",
        "TexCoord2fv(p)", "Vertex3fv(p)", "Normal3fv(p)", "Vertex3fv(p)", "Normal3fv(p)", "Vertex3fv(p)",
        "End()"};
    EXPECT_EQ(recording.Calls(), expected);
}

class TMeshDisplayGLTest : public testsupport::TEglFixture
{
};

TEST_F(TMeshDisplayGLTest, FreeFormFollowsCopiedEnginePositions)
{
    TGLFreeForm mesh;
    mesh.LoadFromStream("half.obj", cLeftHalf);
    render::TRenderContextInfo rci;
    const auto draw = [&] {
        auto& gl = CurrentGL();
        gl.ClearColor(0, 0, 0, 1);
        gl.Clear(GL_COLOR_BUFFER_BIT);
        gl.Color4f(1, 0, 0, 1);
        mesh.BuildList(rci);
        gl.Finish();
    };
    draw();
    EXPECT_TRUE(PixelNear(cWidth / 4, cHeight / 2, {255, 0, 0, 255}));
    EXPECT_TRUE(PixelNear(3 * cWidth / 4, cHeight / 2, {0, 0, 0, 255}));

    // A world step: the engine's positions (the square moved to the right half) copied in.
    const std::vector<TVector3f> moved = {{0, -1, 0}, {1, -1, 0}, {1, 1, 0}, {0, 1, 0}};
    mesh.CopyEngineVertices(moved, {});
    draw();
    EXPECT_TRUE(PixelNear(cWidth / 4, cHeight / 2, {0, 0, 0, 255}));
    EXPECT_TRUE(PixelNear(3 * cWidth / 4, cHeight / 2, {255, 0, 0, 255}));
}

/// The whole colour buffer, bottom row first.
std::vector<std::uint8_t> ReadImage(int width, int height)
{
    std::vector<std::uint8_t> pixels(std::size_t(width) * std::size_t(height) * 4);
    CurrentGL().PixelStorei(GL_PACK_ALIGNMENT, 1);
    CurrentGL().ReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

/// A pentagon, a quad and a triangle with a normal of their own on every corner, lit and flat
/// shaded: every polygon shows the light of its first corner.
const std::string cLitPolygons = "v -0.9 -0.9 0\nv 0 -0.9 0\nv 0.2 0 0\nv 0 0.9 0\nv -0.9 0.9 0\n"
                                 "v 0.1 -0.9 0\nv 0.9 -0.9 0\nv 0.9 0 0\nv 0.3 0 0\nv 0.9 0.9 0\n"
                                 "vn 0 0 1\nvn 0.6 0 0.8\nvn 0 0.8 0.6\nvn -0.8 0 0.6\nvn 0 -0.6 0.8\nvt 0 0\n"
                                 "f 1//2 2//1 3//3 4//4 5//5\nf 6//1 7//4 8//2 9//3\nf 9//5 8//3 10//1\n";

struct TArrayDrawCase
{
    const char* Name;
    std::string Obj;
    bool Lines;     ///< polygon outlines: drawn one polygon at a time, no inner edges
    bool Engine;    ///< the engine's positions and normals copied in first (normals by vertex)
    friend void PrintTo(const TArrayDrawCase& c, std::ostream* os) { *os << c.Name; }
};

class TMeshArrayDrawGLTest : public testsupport::TEglFixture,
                             public ::testing::WithParamInterface<TArrayDrawCase>
{
};

// Drawn with the pass's state cache the polygons go to the driver in one call; without it one
// polygon at a time. Both must give the same picture, whatever the corners carry.
TEST_P(TMeshArrayDrawGLTest, OneCallDrawsWhatPolygonByPolygonDraws)
{
    const TArrayDrawCase& c = GetParam();
    TGLFreeForm mesh;
    mesh.LoadFromStream("polygons.obj", c.Obj);
    if (c.Engine) {
        const TMeshObject& mo = mesh.MeshObjects()[0];
        std::vector<TVector3f> positions(mo.Vertices().List(), mo.Vertices().List() + mo.Vertices().Count());
        std::vector<TVector3f> normals(positions.size());
        for (std::size_t i = 0; i < normals.size(); ++i)
            normals[i] = i % 2 == 0 ? TVector3f{0, 0, 1} : TVector3f{0.8f, 0, 0.6f};
        positions[2].X += 0.05f;
        mesh.CopyEngineVertices(positions, normals);
    }
    auto& gl = CurrentGL();
    render::TGLStateCache& states = FContext->GLStates();
    gl.ShadeModel(GL_FLAT);
    gl.Enable(GL_LIGHTING);
    gl.Enable(GL_LIGHT0);
    const float towards[4] = {1, 0.5f, 1, 0};
    gl.Lightfv(GL_LIGHT0, GL_POSITION, towards);
    states.SetPolygonMode(c.Lines ? render::TPolygonMode::pmLines : render::TPolygonMode::pmFill);
    const auto draw = [&](render::TGLStateCache* cache) {
        gl.ClearColor(0, 0, 0, 1);
        gl.Clear(GL_COLOR_BUFFER_BIT);
        render::TRenderContextInfo rci;
        rci.GLStates = cache;
        mesh.BuildList(rci);
        gl.Finish();
        return ReadImage(cWidth, cHeight);
    };
    const std::vector<std::uint8_t> oneByOne = draw(nullptr), inOneCall = draw(&states);
    states.SetPolygonMode(render::TPolygonMode::pmFill);
    gl.Disable(GL_LIGHTING);
    gl.ShadeModel(GL_SMOOTH);

    ASSERT_EQ(oneByOne.size(), inOneCall.size());
    std::size_t lit = 0, differing = 0;
    for (std::size_t i = 0; i < oneByOne.size(); i += 4) {
        lit += oneByOne[i] + oneByOne[i + 1] + oneByOne[i + 2] > 0 ? 1 : 0;
        for (std::size_t k = 0; k < 3; ++k)
            differing += std::abs(int(oneByOne[i + k]) - int(inOneCall[i + k])) > 2 ? 1 : 0;
    }
    EXPECT_GT(lit, std::size_t(c.Lines ? 20 : 1000)); // something was drawn
    EXPECT_EQ(differing, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Corners, TMeshArrayDrawGLTest,
    ::testing::Values(TArrayDrawCase{"NormalPerCorner", cLitPolygons, false, false},
                      TArrayDrawCase{"Outlines", cLitPolygons, true, false},
                      TArrayDrawCase{"EngineNormalsByVertex", cLitPolygons, false, true},
                      // Corners without a normal take the one before them.
                      TArrayDrawCase{"SomeCornersWithoutNormal", cLeftHalf, false, false},
                      TArrayDrawCase{"NoNormalsNoTexture", "v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\nf 1 2 3 4\n",
                                     false, false},
                      TArrayDrawCase{"TextureCoordinatesOwnIndices",
                                     "v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\nvt 0 0\nvt 1 0\nvt 1 1\n"
                                     "vn 0 0 1\nf 1/1/1 2/2/1 3/3/1\nf 1/3/1 3/2/1 4/1/1\n",
                                     false, false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TMeshDisplayGLTest, FaceGroupsDrawInTheirLibraryMaterials)
{
    const testsupport::TTestFolder ownFolder("tl-mesh-draw");
    const std::filesystem::path& folder = ownFolder.Path();
    std::ofstream(folder / "m.mtl") << "newmtl Red\nKd 1 0 0\nillum 0\nnewmtl Green\nKd 0 1 0\nillum 0\n";
    std::ofstream(folder / "two.obj") << "mtllib m.mtl\nv -1 -1 0\nv 0 -1 0\nv 0 1 0\nv -1 1 0\n"
                                         "v 1 -1 0\nv 1 1 0\nusemtl Red\nf 1 2 3 4\nusemtl Green\nf 2 5 6 3\n";
    render::TGLMaterialLibrary library;
    TGLFreeForm mesh;
    mesh.SetMaterialLibrary(&library);
    mesh.LoadFromFile(folder / "two.obj");
    std::filesystem::remove_all(folder);

    render::TRenderContextInfo rci;
    rci.GLStates = &FContext->GLStates();
    auto& gl = CurrentGL();
    gl.ClearColor(0, 0, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    mesh.BuildList(rci);
    gl.Finish();
    EXPECT_TRUE(PixelNear(cWidth / 4, cHeight / 2, {255, 0, 0, 255}));
    EXPECT_TRUE(PixelNear(3 * cWidth / 4, cHeight / 2, {0, 255, 0, 255}));
}

TEST_F(TMeshDisplayGLTest, LightMapsDarkenTheirFaceGroups)
{
    render::TGLMaterialLibrary lightmaps;
    render::TGLTexture& texture = lightmaps.Materials().Add().Material().Texture();
    texture.SetImageClassName("TGLPersistentImage");
    QImage picture(2, 2, QImage::Format_ARGB32);
    picture.fill(QColor(128, 64, 255));
    static_cast<render::TGLPersistentImage&>(texture.Image()).SetPicture(picture);

    // Two white squares: the left one under light map 0, the right one without a light map.
    TGLFreeForm mesh;
    TMeshObject& mo = TMeshObject::CreateOwned(mesh.MeshObjects());
    mo.SetMode(TMeshObjectMode::momFaceGroups);
    for (float x0 : {-1.0f, 0.0f})
        for (const auto& [x, y] : {std::pair{0.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}}) {
            mo.Vertices().Add(x0 + x, y, 0.0f);
            mo.Colors().Add(1.0f, 1.0f, 1.0f, 1.0f);
            mo.LightMapTexCoords().Add(x, (y + 1) / 2, 0.0f);
        }
    for (std::int32_t lightMap : {0, -1}) {
        auto& group = mo.FaceGroups().Add<TFGVertexIndexList>();
        group.SetMode(TFaceGroupMeshMode::fgmmQuads);
        for (std::int32_t i = 0; i < 4; ++i)
            group.Add((lightMap == 0 ? 0 : 4) + i);
        group.FLightMapIndex = lightMap;
    }
    mesh.Material().SetMaterialOptions({render::TMaterialOption::moNoLighting});
    mesh.SetLightmapLibrary(&lightmaps);
    EXPECT_EQ(mesh.LightmapLibrary(), &lightmaps);

    render::TRenderContextInfo rci;
    rci.GLStates = &FContext->GLStates();
    auto& gl = CurrentGL();
    gl.ClearColor(0, 0, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    mesh.DoRender(rci, true, false);
    gl.Finish();
    EXPECT_TRUE(PixelNear(cWidth / 4, cHeight / 2, {128, 64, 255, 255}));
    EXPECT_TRUE(PixelNear(3 * cWidth / 4, cHeight / 2, {255, 255, 255, 255}));
    EXPECT_EQ(rci.lightmapLibrary, nullptr); // the pass's own again
    EXPECT_FALSE(mo.FLightMapArrayEnabled);  // the unit is off once the object is drawn

    // A light-map index past the library draws the group unlit by any light map.
    mo.FaceGroups()[0].FLightMapIndex = 5;
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    mesh.DoRender(rci, true, false);
    gl.Finish();
    EXPECT_TRUE(PixelNear(cWidth / 4, cHeight / 2, {255, 255, 255, 255}));
}

} // namespace
} // namespace tl::mesh
