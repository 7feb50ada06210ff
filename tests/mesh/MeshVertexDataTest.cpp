// What a mesh object sends per vertex besides positions and normals: its colours, tracked by colour
// material so that lighting shades them, and its extra texture-coordinate sets, each on its own
// texture unit, vertex by vertex and from buffer objects alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "mesh/BaseMesh.h"
#include "render/GLState.h"
#include "render/RenderContextInfo.h"
#include "tests/support/EglFixture.h"
#include "tests/support/FakeContext.h"
#include "tests/support/PixelProbe.h"
#include "tests/support/RecordingGL.h"

namespace tl::mesh {
namespace {

using render::CurrentGL;
using render::TCullFaceMode;
using testsupport::PixelNear;

/// Two triangles over the clip square facing the viewer: the left one red, the right one blue.
TMeshObject& TwoTriangles(TGLFreeForm& mesh)
{
    TMeshObject& mo = TMeshObject::CreateOwned(mesh.MeshObjects());
    const TVector4f red{1, 0, 0, 1}, blue{0, 0, 1, 1};
    const struct
    {
        TVector3f Position;
        TVector4f Color;
    } corners[] = {{{-0.9f, -0.9f, 0}, red}, {{-0.1f, -0.9f, 0}, red}, {{-0.1f, 0.9f, 0}, red},
                   {{0.1f, -0.9f, 0}, blue}, {{0.9f, -0.9f, 0}, blue}, {{0.1f, 0.9f, 0}, blue}};
    for (const auto& c : corners) {
        mo.Vertices().Add(c.Position);
        mo.Normals().Add(0.0f, 0.0f, 1.0f);
        mo.Colors().Add(c.Color);
    }
    return mo;
}

/// The same two triangles as one vertex-index face group.
TMeshObject& TwoTrianglesInAGroup(TGLFreeForm& mesh)
{
    TMeshObject& mo = TwoTriangles(mesh);
    mo.SetMode(TMeshObjectMode::momFaceGroups);
    auto& group = mo.FaceGroups().Add<TFGVertexIndexList>();
    group.SetMode(TFaceGroupMeshMode::fgmmTriangles);
    for (std::int32_t i = 0; i < 6; ++i)
        group.Add(i);
    return mo;
}

/// A pass on the recording GL, with a material other than the default one in the state cache.
class TMeshVertexDataTest : public ::testing::Test
{
protected:
    TMeshVertexDataTest() : Context(Recording)
    {
        Recording.FIntegers[GL_MAX_TEXTURE_UNITS] = 4;
        Context.Activate();
        Recording.Install();
        Rci.GLStates = &Context.GLStates();
        for (const TCullFaceMode face : {TCullFaceMode::cmFront, TCullFaceMode::cmBack})
            Context.GLStates().SetGLMaterialColors(face, {0.1f, 0, 0, 1}, {0, 0.3f, 0, 1}, {0, 0, 0.5f, 1},
                                                   {1, 1, 1, 1}, 64);
        Recording.Clear();
    }
    ~TMeshVertexDataTest() override
    {
        Recording.Uninstall();
        Context.Deactivate();
    }
    /// The recorded calls whose name is one of the names, in order.
    [[nodiscard]] std::vector<std::string> CallsNamed(std::initializer_list<std::string_view> names) const
    {
        std::vector<std::string> out;
        for (const std::string& call : Recording.Calls())
            for (const std::string_view name : names)
                if (call.starts_with(name) && call.size() > name.size() && call[name.size()] == '(')
                    out.push_back(call);
        return out;
    }

    testsupport::TRecordingGL Recording;
    testsupport::TFakeContext Context;
    render::TRenderContextInfo Rci;
};

struct TColorCase
{
    const char* Name;
    TMeshObject& (*Build)(TGLFreeForm&);
    bool UseVBO;
    std::int32_t ColorsLeft; ///< colours kept of the six
    bool Tracked;
    friend void PrintTo(const TColorCase& c, std::ostream* os) { *os << c.Name; }
};

class TMeshColorMaterialTest : public TMeshVertexDataTest, public ::testing::WithParamInterface<TColorCase>
{
};

// One colour per vertex: colour material on for front and back, ambient and diffuse, over the default
// material colours; a colour list of another length is not used, and the material stays.
TEST_P(TMeshColorMaterialTest, PerVertexColorsAreTrackedByColorMaterial)
{
    const TColorCase& c = GetParam();
    TGLFreeForm mesh;
    TMeshObject& mo = c.Build(mesh);
    mo.Colors().SetCount(c.ColorsLeft);
    mesh.MeshObjects().SetUseVBO(c.UseVBO);
    mesh.BuildList(Rci);

    render::TGLStateCache& states = Context.GLStates();
    EXPECT_EQ(states.IsEnabled(render::TGLState::stColorMaterial), c.Tracked);
    EXPECT_EQ(Recording.CallsOf("ColorMaterial"),
              c.Tracked ? std::vector<std::string>{"ColorMaterial(1032, 5634)"} : std::vector<std::string>{});
    for (const TCullFaceMode face : {TCullFaceMode::cmFront, TCullFaceMode::cmBack}) {
        const TVector4f ambient = states.MaterialAmbient(face), diffuse = states.MaterialDiffuse(face);
        EXPECT_FLOAT_EQ(ambient.X, c.Tracked ? 0.2f : 0.0f);
        EXPECT_FLOAT_EQ(diffuse.X, c.Tracked ? 0.8f : 0.0f);
        EXPECT_FLOAT_EQ(states.MaterialEmission(face).X, c.Tracked ? 0.0f : 0.1f);
        EXPECT_FLOAT_EQ(states.MaterialSpecular(face).X, c.Tracked ? 0.0f : 1.0f);
        EXPECT_EQ(states.MaterialShininess(face), c.Tracked ? 0 : 64);
    }
    // The driver got the material too, for both faces.
    const std::vector<std::string> materials = CallsNamed({"Materialfv", "Materiali"});
    EXPECT_EQ(materials.size(), c.Tracked ? 10u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, TMeshColorMaterialTest,
    ::testing::Values(TColorCase{"TrianglesVertexByVertex", TwoTriangles, false, 6, true},
                      TColorCase{"TrianglesFromBuffers", TwoTriangles, true, 6, true},
                      TColorCase{"FaceGroup", TwoTrianglesInAGroup, true, 6, true},
                      TColorCase{"FaceGroupVertexByVertex", TwoTrianglesInAGroup, false, 6, true},
                      TColorCase{"TooFewColors", TwoTriangles, false, 5, false},
                      TColorCase{"NoColors", TwoTrianglesInAGroup, true, 0, false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TMeshVertexDataTest, AMeshObjectWithoutVerticesLeavesTheMaterial)
{
    TGLFreeForm mesh;
    TMeshObject::CreateOwned(mesh.MeshObjects()); // no vertices, no colours
    mesh.BuildList(Rci);
    EXPECT_FALSE(Context.GLStates().IsEnabled(render::TGLState::stColorMaterial));
    EXPECT_FLOAT_EQ(Context.GLStates().MaterialDiffuse(TCullFaceMode::cmFront).Z, 0.5f);
}

/// Two triangles with texture coordinates and extra sets 0 (a copy of the positions), 1 (one item
/// short: never sent) and 2; the context has four texture units.
TMeshObject& WithExtraSets(TGLFreeForm& mesh)
{
    TMeshObject& mo = TwoTriangles(mesh);
    mo.Colors().Clear();
    for (std::int32_t i = 0; i < mo.Vertices().Count(); ++i) {
        const TVector3f p = mo.Vertices()[i];
        mo.TexCoords().Add(p.X, p.Y, 0.0f);
        mo.TexCoordsEx(0).Add(p.X, p.Y, p.Z, 1.0f);
        if (i > 0)
            mo.TexCoordsEx(1).Add(1.0f, 0.0f, 0.0f, 1.0f);
        mo.TexCoordsEx(2).Add(0.0f, 1.0f, 0.0f, 1.0f);
    }
    return mo;
}

// Vertex by vertex, set 0 goes to unit 0 in place of the texture coordinates and set 2 to unit 2,
// before each vertex; set 1 does not hold one item per vertex.
TEST_F(TMeshVertexDataTest, ExtraSetsGoToTheirUnitsVertexByVertex)
{
    TGLFreeForm mesh;
    WithExtraSets(mesh);
    mesh.MeshObjects().SetUseVBO(false);
    mesh.BuildList(Rci);

    std::vector<std::string> expected;
    for (int v = 0; v < 6; ++v)
        expected.insert(expected.end(), {"Normal3fv(p)", "MultiTexCoord4fv(33984, p)",
                                         "MultiTexCoord4fv(33986, p)", "Vertex3fv(p)"});
    EXPECT_EQ(CallsNamed({"Normal3fv", "TexCoord2fv", "MultiTexCoord4fv", "Vertex3fv"}), expected);
}

// From buffers: each set that holds one item per vertex has its own buffer of 16 bytes an item and
// its array on its own client unit, set 0's taking unit 0 from the texture coordinates; all of them
// are disabled again after the draw.
TEST_F(TMeshVertexDataTest, ExtraSetsGoToTheirUnitsFromBuffers)
{
    TGLFreeForm mesh;
    WithExtraSets(mesh);
    mesh.BuildList(Rci);

    std::vector<std::string> uploads;
    for (const std::string& call : Recording.CallsOf("BufferData"))
        uploads.push_back(call.substr(0, call.rfind(',')));
    // Vertices, normals, texture coordinates, sets 0 and 2.
    EXPECT_EQ(uploads, (std::vector<std::string>{"BufferData(34962, 72, p", "BufferData(34962, 72, p",
                                                 "BufferData(34962, 72, p", "BufferData(34962, 96, p",
                                                 "BufferData(34962, 96, p"}));
    EXPECT_EQ(CallsNamed({"ClientActiveTexture", "TexCoordPointer", "EnableClientState", "DisableClientState",
                          "DrawArrays"}),
              (std::vector<std::string>{
                  "EnableClientState(32884)", "EnableClientState(32885)", // vertices, normals
                  "ClientActiveTexture(33984)", "TexCoordPointer(4, 5126, 16, 0)", "EnableClientState(32888)",
                  "ClientActiveTexture(33986)", "TexCoordPointer(4, 5126, 16, 0)", "EnableClientState(32888)",
                  "ClientActiveTexture(33984)", "DrawArrays(4, 0, 6)", "DisableClientState(32884)",
                  "DisableClientState(32885)", "ClientActiveTexture(33984)", "DisableClientState(32888)",
                  "ClientActiveTexture(33986)", "DisableClientState(32888)", "ClientActiveTexture(33984)"}));
    EXPECT_EQ(CallsNamed({"TexCoord2fv", "MultiTexCoord4fv"}), std::vector<std::string>{});

    // Drawn again unchanged, nothing goes up; after a structure change the sets go up again too.
    Recording.Clear();
    mesh.BuildList(Rci);
    EXPECT_EQ(Recording.CallsOf("BufferData"), std::vector<std::string>{});
    mesh.StructureChanged();
    Recording.Clear();
    mesh.BuildList(Rci);
    EXPECT_EQ(Recording.CallsOf("BufferData").size(), 5u);
}

// A set beyond the context's texture units is not sent.
TEST_F(TMeshVertexDataTest, ExtraSetsBeyondTheUnitsStayOut)
{
    Recording.FIntegers[GL_MAX_TEXTURE_UNITS] = 2;
    TGLFreeForm mesh;
    WithExtraSets(mesh);
    mesh.MeshObjects().SetUseVBO(false);
    mesh.BuildList(Rci);
    EXPECT_EQ(CallsNamed({"MultiTexCoord4fv"}), std::vector<std::string>(6, "MultiTexCoord4fv(33984, p)"));
}

struct TPictureCase
{
    const char* Name;
    TMeshObject& (*Build)(TGLFreeForm&);
    bool UseVBO;
    friend void PrintTo(const TPictureCase& c, std::ostream* os) { *os << c.Name; }
};

class TMeshColorGLTest : public testsupport::TEglFixture, public ::testing::WithParamInterface<TPictureCase>
{
};

// A lit mesh with per-vertex colours shows its colours, shaded, not the grey of the default material.
TEST_P(TMeshColorGLTest, ALitMeshKeepsItsVertexColors)
{
    TGLFreeForm mesh;
    GetParam().Build(mesh);
    mesh.MeshObjects().SetUseVBO(GetParam().UseVBO);
    auto& gl = CurrentGL();
    render::TGLStateCache& states = FContext->GLStates();
    states.Enable(render::TGLState::stLighting);
    gl.Enable(GL_LIGHT0);
    const float towardsViewer[4] = {0, 0, 1, 0};
    gl.Lightfv(GL_LIGHT0, GL_POSITION, towardsViewer);
    gl.ClearColor(0, 0, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    render::TRenderContextInfo rci;
    rci.GLStates = &states;
    mesh.BuildList(rci);
    gl.Finish();
    states.Disable(render::TGLState::stColorMaterial);
    states.Disable(render::TGLState::stLighting);
    gl.Disable(GL_LIGHT0);

    // Diffuse 1 at full light plus the scene's ambient: the colour saturates.
    EXPECT_TRUE(PixelNear(3 * cWidth / 8, cHeight / 2, {255, 0, 0, 255}, 8));
    EXPECT_TRUE(PixelNear(5 * cWidth / 8, cHeight / 2, {0, 0, 255, 255}, 8));
}

INSTANTIATE_TEST_SUITE_P(Paths, TMeshColorGLTest,
                         ::testing::Values(TPictureCase{"VertexByVertex", TwoTriangles, false},
                                           TPictureCase{"FromBuffers", TwoTriangles, true},
                                           TPictureCase{"FaceGroupFromBuffers", TwoTrianglesInAGroup, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace tl::mesh
