#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "mesh/BaseMesh.h"
#include "render/MaterialLibrary.h"
#include "render/TextureImage.h"
#include "render/GLState.h"
#include "render/RenderContextInfo.h"
#include "tests/support/EglFixture.h"
#include "tests/support/PixelProbe.h"
#include "tests/support/RecordingGL.h"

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

TEST_F(TMeshDisplayGLTest, FaceGroupsDrawInTheirLibraryMaterials)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("tl_mesh_draw_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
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
