// The objects the program shows, drawn by llvmpipe through the scene's render traversal: the floor
// grid, points, the wind arrow, the sphere, a concave polygon and the 2D overlay, probed at known
// pixels. World units are pixels here: an orthographic view of 64 x 64 units centred on the origin.
#include "render/GLContext.h"
#include "render/GLState.h"
#include "render/OpenGLAdapter.h"
#include "render/PipelineTransformation.h"
#include "scene/objects/Canvas.h"
#include "scene/objects/Grids.h"
#include "scene/objects/HiddenLineShader.h"
#include "scene/objects/Objects.h"
#include "scene/objects/Quadrics.h"
#include "scene/Scene.h"
#include "tests/scene/SceneTestUtil.h"
#include "tests/scene/gl/SceneGLFixture.h"
#include "tests/support/PixelProbe.h"

#include <gtest/gtest.h>

using namespace tl::scene;
using namespace tl::render;
using namespace tl::foundation;
using namespace tl::testsupport;
using tl::scene::testing::AddFloorGrid;

namespace {

// Renders each kind of scene object in a flat view and checks pixels whose colour follows from the
// object's measurements. The projection maps one world unit to one pixel, and At turns a world
// position into the pixel covering it, so expected positions can be worked out from sizes and
// radii. No scene lights are set up: colours come from unlit materials, line and point colours, or
// callbacks that draw straight to GL. Objects stay in the tree between frames, so a test can
// change one and draw again.
class TSceneObjectsGLTest : public TSceneGLFixture
{
protected:
    /// One frame: clear to black, the pixel view, the tree.
    void DrawFrame()
    {
        TGLTransformation& stack = BeginFrame();
        stack.SetProjectionMatrix(OrthographicProjectionMatrix(-32, 32, -32, 32, -100, 100));
        RenderTree({0, 0, 50, 1}, false);
    }
    /// The pixel under the world point (x, y).
    static ::testing::AssertionResult At(float x, float y, TRGBA8 expected)
    {
        // A whole coordinate names the pixel that starts there: At(-10, 13) reads pixel (22, 45),
        // whose centre is the world point (-9.5, 13.5). The cast truncates towards zero, so
        // negative coordinates must be whole numbers, or they land one pixel too far right or up.
        return PixelNear(int(x) + 32, int(y) + 32, expected, 3);
    }
};

constexpr TRGBA8 cBlack{0, 0, 0, 255};

TEST_F(TSceneObjectsGLTest, FloorGridLinesEveryFiveUnits)
{
    // The program's floor grid, stood up to face the view: its Z runs along world Y.
    TGLXYZGrid& grid = AddFloorGrid(Scene->Objects());
    grid.LineColor().SetColor(0, 1, 0, 1);
    grid.Direction().SetVector(0, 1, 0);
    grid.Up().SetVector(0, 0, -1);
    // The half unit puts the lines on pixel centres, at 0.5 + 5k. At(5, 2) samples (5.5, 2.5), on
    // the line for k = 1 across and between two lines upwards; At(2, 2) samples (2.5, 2.5),
    // between lines both ways.
    grid.Position().SetPoint(0.5f, 0.5f, 0);
    DrawFrame();
    EXPECT_TRUE(At(5, 2, {0, 255, 0, 255}));
    EXPECT_TRUE(At(-10, 13, {0, 255, 0, 255}));
    EXPECT_TRUE(At(2, -15, {0, 255, 0, 255}));
    EXPECT_TRUE(At(2, 2, cBlack));
    EXPECT_TRUE(At(7, -8, cBlack));
}

TEST_F(TSceneObjectsGLTest, PointsTakeTheirColoursAndSize)
{
    TGLPoints& points = Scene->Objects().AddNewChild<TGLPoints>();
    points.Positions().Clear();
    // Half coordinates centre a point on a pixel. This one covers columns 19 to 23 and rows 30 to
    // 34 at size 5, so At(-9, 2), pixel (23, 34), is its last corner.
    points.Positions().Add(-10.5f, 0.5f, 0.0f);
    points.Positions().Add(10.5f, 0.5f, 0.0f);
    points.Positions().Add(0.5f, 20.5f, 0.0f);
    points.Colors().Add(TVector4f{1, 0, 0, 1});
    points.Colors().Add(TVector4f{0, 1, 0, 1});
    points.SetSize(5);
    DrawFrame();
    EXPECT_TRUE(At(-10, 0, {255, 0, 0, 255}));
    EXPECT_TRUE(At(-9, 2, {255, 0, 0, 255})) << "five pixels wide";
    EXPECT_TRUE(At(10, 0, {0, 255, 0, 255}));
    EXPECT_TRUE(At(0, 20, cBlack)) << "two colours draw two points";
    // One colour for all, now with round points of 12 pixels.
    points.Colors().Clear();
    points.Colors().Add(TVector4f{0, 0, 1, 1});
    points.SetStyle(TGLPointStyle::psRound);
    points.SetSize(12);
    DrawFrame();
    EXPECT_TRUE(At(0, 20, {0, 0, 255, 255}));
    // The radius is 6 around (10.5, 0.5). This pixel's centre is (4, 4) away, a distance of about
    // 5.7 and inside; the next probe is (5, 5) away, about 7.1, outside the disc but still within
    // a 12-pixel square.
    EXPECT_TRUE(At(14, 4, {0, 0, 255, 255}));
    EXPECT_TRUE(At(15.5f, 5.5f, cBlack)) << "the round point's corner stays empty";
}

TEST_F(TSceneObjectsGLTest, WindArrowLiesAlongItsDirection)
{
    TGLArrowLine& arrow = Scene->Objects().AddNewChild<TGLArrowLine>();
    arrow.Material().SetMaterialOptions({tl::render::TMaterialOption::moNoLighting});
    arrow.Material().FrontProperties().Diffuse().SetColor(1, 1, 0, 1);
    arrow.SetHeight(40);
    arrow.SetTopRadius(3);
    arrow.SetBottomRadius(3);
    arrow.SetTopArrowHeadHeight(8);
    arrow.SetTopArrowHeadRadius(6);
    arrow.Direction().SetVector(1, 0, 0);
    DrawFrame();
    EXPECT_TRUE(At(-15, 0, {255, 255, 0, 255}));
    EXPECT_TRUE(At(15, 1, {255, 255, 0, 255}));
    // The shaft spans -20 to 20 and the head goes on to 28. At x = 21.5 the cone has narrowed from
    // 6 to about 4.9, which still covers y = 3.5, while the shaft's radius of 3 would not.
    EXPECT_TRUE(At(21, 3, {255, 255, 0, 255})) << "the head is wider than the shaft";
    EXPECT_TRUE(At(15, 5, cBlack));
    EXPECT_TRUE(At(29, 0, cBlack)) << "the head ends at 28";
}

TEST_F(TSceneObjectsGLTest, SphereCoversItsDisc)
{
    TGLSphere& sphere = Scene->Objects().AddNewChild<TGLSphere>();
    sphere.Material().SetMaterialOptions({tl::render::TMaterialOption::moNoLighting});
    sphere.Material().FrontProperties().Diffuse().SetColor(1, 0, 0, 1);
    sphere.SetRadius(20);
    sphere.SetSlices(64);
    sphere.SetStacks(64);
    DrawFrame();
    EXPECT_TRUE(At(0, 0, {255, 0, 0, 255}));
    // The pixel centre (13.5, 13.5) is about 19.1 from the origin, inside the radius of 20 even
    // where the 64-sided outline is flattest; (15.5, 15.5) is about 21.9 away.
    EXPECT_TRUE(At(13, 13, {255, 0, 0, 255}));
    EXPECT_TRUE(At(15, 15, cBlack));
    // Only the upper half: the cut is closed by a flat cap.
    sphere.SetBottom(0);
    sphere.SetBottomCap(TCapType::ctFlat);
    DrawFrame();
    EXPECT_TRUE(At(0, 10, {255, 0, 0, 255}));
    EXPECT_TRUE(At(0, -10, cBlack));
}

TEST_F(TSceneObjectsGLTest, ConcavePolygonFillsOnlyItsOwnArea)
{
    TGLDirectOpenGL& direct = Scene->Objects().AddNewChild<TGLDirectOpenGL>();
    TGLNodes nodes(nullptr);
    // An L: the notch at the upper right stays empty.
    for (TVector3f p : {TVector3f{-20, -20, 0}, {20, -20, 0}, {20, 0, 0}, {0, 0, 0}, {0, 20, 0}, {-20, 20, 0}})
        nodes.AddNode(p);
    direct.SetOnRender([&](TGLBaseSceneObject&, TRenderContextInfo& rci) {
        // With lighting on, GL would ignore Color4f. The switch goes through the state cache so
        // that the cache's record matches GL.
        rci.GLStates->Disable(TGLState::stLighting);
        CurrentGL().Color4f(0, 0, 1, 1);
        const TVector3f normal{0, 0, 1};
        nodes.RenderTesselatedPolygon(false, &normal);
    });
    DrawFrame();
    EXPECT_TRUE(At(-10, 10, {0, 0, 255, 255}));
    EXPECT_TRUE(At(10, -10, {0, 0, 255, 255}));
    EXPECT_TRUE(At(10, 10, cBlack));
}

TEST_F(TSceneObjectsGLTest, CanvasRectangleAndLassoLandOnTheirPixelsWithYDown)
{
    TGLDirectOpenGL& overlay = Scene->Objects().AddNewChild<TGLDirectOpenGL>();
    overlay.SetOnRender([](TGLBaseSceneObject&, TRenderContextInfo&) {
        // The canvas lives only inside the callback, so its matrices are popped before the
        // traversal goes on; the depth check at the end relies on this.
        TGLCanvas canvas(cWidth, cHeight);
        canvas.SetPenColor(0xFFFFFF);
        // Half coordinates run the lines through pixel centres: 5.5 is canvas row 5, which is GL
        // row 58.
        canvas.FrameRect(10.5f, 5.5f, 50.5f, 40.5f);
        canvas.SetPenColor(0x0000FF); // red: the low byte
        const TPoint lasso[] = {{5, 60}, {60, 60}};
        canvas.Polyline(lasso);
    });
    DrawFrame();
    // Canvas row r from the top is GL row 63 - r.
    EXPECT_TRUE(PixelNear(30, 63 - 5, {255, 255, 255, 255}));
    EXPECT_TRUE(PixelNear(30, 63 - 40, {255, 255, 255, 255}));
    EXPECT_TRUE(PixelNear(10, 63 - 20, {255, 255, 255, 255}));
    EXPECT_TRUE(PixelNear(30, 63 - 20, {0, 0, 0, 255}));
    // The lasso's y of 60 is the border between canvas rows 59 and 60, so the line may be
    // rasterised in either.
    EXPECT_TRUE(PixelNear(30, 63 - 60, {255, 0, 0, 255}, 3) || PixelNear(30, 63 - 59, {255, 0, 0, 255}, 3));
    GLint depth = 0;
    CurrentGL().GetIntegerv(GL_PROJECTION_STACK_DEPTH, &depth);
    EXPECT_EQ(depth, 1) << "the canvas pops what it pushed";
}

} // namespace

namespace {

TEST_F(TSceneObjectsGLTest, HiddenLineShaderFillsTheSurfaceAndDrawsItsEdges)
{
    TGLHiddenLineShader shader;
    shader.SetSolid(true);
    shader.SetSurfaceLit(false);
    shader.BackgroundColor().SetColor(0, 0, 1, 1);
    shader.FrontLine().Color().SetColor(1, 1, 1, 1);
    shader.FrontLine().SetWidth(1);
    TGLDirectOpenGL& direct = Scene->Objects().AddNewChild<TGLDirectOpenGL>();
    direct.SetOnRender([&](TGLBaseSceneObject&, TRenderContextInfo& rci) {
        shader.Apply(rci, nullptr);
        // UnApply returns true while the shader wants another pass, so the same geometry has to be
        // sent again on each turn, and at least once after Apply.
        do {
            TGLExtensionsAndEntryPoints& gl = CurrentGL();
            gl.Begin(GL_QUADS);
            // The edges run through pixel centres: y = -19.5 is the middle of the row that At(0,
            // -20) reads, so a line one pixel wide lands on it.
            gl.Vertex3f(-19.5f, -19.5f, 0);
            gl.Vertex3f(20.5f, -19.5f, 0);
            gl.Vertex3f(20.5f, 20.5f, 0);
            gl.Vertex3f(-19.5f, 20.5f, 0);
            gl.End();
        } while (shader.UnApply(rci));
    });
    DrawFrame();
    EXPECT_TRUE(At(0, 0, {0, 0, 255, 255})) << "filled with the background colour";
    EXPECT_TRUE(At(0, -20, {255, 255, 255, 255})) << "the lower edge";
    EXPECT_TRUE(At(-20, 5, {255, 255, 255, 255})) << "the left edge";
    EXPECT_TRUE(At(0, 25, cBlack));
}

} // namespace
