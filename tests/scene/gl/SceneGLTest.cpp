// The scene drawn by llvmpipe: lights and fog loaded through the state cache, a camera aimed at a
// target, display lists in a real context; pixels probed at known places.
#include "render/GLContext.h"
#include "render/GLState.h"
#include "render/OpenGLAdapter.h"
#include "render/PipelineTransformation.h"
#include "scene/Camera.h"
#include "scene/LightSource.h"
#include "scene/Scene.h"
#include "scene/SceneObjects.h"
#include "tests/scene/gl/SceneGLFixture.h"
#include "tests/support/PixelProbe.h"

#include <gtest/gtest.h>

using namespace tl::scene;
using namespace tl::render;
using namespace tl::testsupport;

namespace {

// Draws small scenes into the test context and checks single pixels, GL state and a ray cast
// against known values. A test adds objects under the scene's root, where SetUp has already put a
// camera at (0, 0, 10), then calls DrawFrame to render the tree through that camera with its
// lights. Rci lasts for the whole test, so a flag set on it also holds for later frames. Fog is
// loaded into GL apart from the drawing, through a viewer stub that hands over the context it was
// given.
class TTestViewer : public IGLSceneViewer
{
public:
    explicit TTestViewer(TGLContext* context) : FContext(context) {}
    void SceneChanged(TGLScene&) override {}
    TGLContext* RenderingContext() override { return FContext; }

private:
    TGLContext* FContext;
};

class TSceneGLTest : public TSceneGLFixture
{
protected:
    void SetUp() override
    {
        TSceneGLFixture::SetUp();
        Camera = &Scene->Objects().AddNewChild<TGLCamera>();
        Camera->Position().SetPoint(0, 0, 10);
    }
    /// One frame: clear, projection and view, lights, the tree.
    void DrawFrame()
    {
        // BeginFrame resets the stack to identity, so projection and view can only go on after it.
        // RenderTree comes last because it reads the frustum and sets up the lights from the
        // finished stack.
        TGLTransformation& stack = BeginFrame();
        Camera->ApplyPerspective(stack, {0, 0, cWidth, cHeight}, cWidth, cHeight, 96);
        Camera->Apply(stack);
        RenderTree(Camera->AbsolutePosition(), true);
    }

    // Borrowed from the scene's tree: the pointer is dead once TearDown resets Scene.
    TGLCamera* Camera = nullptr;
};

TEST_F(TSceneGLTest, LitCubeIsRedOnlyWhileItsLightShines)
{
    TUnitCube& cube = Scene->Objects().AddNewChild<TUnitCube>();
    cube.Material().FrontProperties().Diffuse().SetColor(1, 0, 0, 1);
    // Black ambient leaves the light's diffuse term as the cube's colour, which is why the second
    // frame can expect black.
    cube.Material().FrontProperties().Ambient().SetColor(0, 0, 0, 1);
    // As a child of the camera the light sits at the eye and meets the front face head-on, so the
    // red arrives at nearly full strength.
    TGLLightSource& light = Camera->AddNewChild<TGLLightSource>();
    light.SetLightStyle(TLightStyle::lsOmni);
    DrawFrame();
    EXPECT_TRUE(PixelNear(32, 32, {255, 0, 0, 255}, 3));
    EXPECT_TRUE(PixelNear(1, 1, {0, 0, 0, 255}));
    light.SetShining(false);
    DrawFrame();
    EXPECT_TRUE(PixelNear(32, 32, {0, 0, 0, 255}, 3));
}

TEST_F(TSceneGLTest, FogBlendsTheCubeTowardsTheFogColour)
{
    TUnitCube& cube = Scene->Objects().AddNewChild<TUnitCube>();
    cube.Material().SetMaterialOptions({tl::render::TMaterialOption::moNoLighting});
    cube.Material().FrontProperties().Diffuse().SetColor(1, 0, 0, 1);
    TTestViewer viewer(FContext.get());
    TGLFogEnvironment fog(viewer);
    fog.FogColor().SetColor(0, 0, 1, 1);
    fog.SetFogStart(1);
    fog.SetFogEnd(20);
    fog.SetFogDistance(TFogDistance::fdEyePlane);
    fog.ApplyFog();
    Rci.bufferFog = true; // the pass has fog: each material switches it on for itself
    DrawFrame();
    // The front face is 9.5 from the eye: fog factor (20 - 9.5) / (20 - 1).
    const float f = (20.0f - 9.5f) / 19.0f;
    // f is 10.5 / 19, about 0.553: the unlit red keeps 0.553 * 255, rounded to 141, and the blue
    // fog adds 114.
    EXPECT_TRUE(PixelNear(32, 32, {std::uint8_t(f * 255 + 0.5f), 0, std::uint8_t((1 - f) * 255 + 0.5f), 255}, 3));

    // The fog colour's alpha doubles as the density: 0.5 here has to come back as GL_FOG_DENSITY.
    fog.FogColor().SetAlpha(0.5f);
    fog.SetFogMode(TFogMode::fmExp2);
    fog.ApplyFog();
    GLint mode = 0;
    GLfloat density = 0;
    CurrentGL().GetIntegerv(GL_FOG_MODE, &mode);
    CurrentGL().GetFloatv(GL_FOG_DENSITY, &density);
    EXPECT_EQ(mode, GL_EXP2);
    EXPECT_FLOAT_EQ(density, 0.5f);
}

TEST_F(TSceneGLTest, FogWithoutAContextDoesNothing)
{
    TTestViewer viewer(nullptr);
    TGLFogEnvironment fog(viewer);
    fog.SetFogMode(TFogMode::fmExp);
    fog.ApplyFog();
    GLint mode = 0;
    CurrentGL().GetIntegerv(GL_FOG_MODE, &mode);
    EXPECT_EQ(mode, GL_EXP) << "unchanged from the start value";
}

TEST_F(TSceneGLTest, CameraAimedAtATargetSeesItAtTheCentre)
{
    TUnitCube& target = Scene->Objects().AddNewChild<TUnitCube>();
    target.Material().SetMaterialOptions({tl::render::TMaterialOption::moNoLighting});
    target.Material().FrontProperties().Diffuse().SetColor(1, 1, 1, 1);
    target.Position().SetPoint(4, -3, 2);
    target.Scale().SetVector(0.3f, 0.3f, 0.3f);
    // From here the target is offset by (10, -8, -10), well away from a view straight down the Z
    // axis, so the camera has to turn to bring it to the centre.
    Camera->Position().SetPoint(-6, 5, 12);
    Camera->SetTargetObject(&target);
    DrawFrame();
    EXPECT_TRUE(PixelNear(32, 32, {255, 255, 255, 255}));
    EXPECT_TRUE(PixelNear(5, 5, {0, 0, 0, 255}));
    EXPECT_TRUE(PixelNear(58, 58, {0, 0, 0, 255}));
}

TEST_F(TSceneGLTest, RayThroughTheCentreHitsTheObjectSeenThere)
{
    // Two cubes on the line of sight: the far one first in the tree, and larger.
    TUnitCube& far = Scene->Objects().AddNewChild<TUnitCube>();
    far.Material().SetMaterialOptions({tl::render::TMaterialOption::moNoLighting});
    far.Material().FrontProperties().Diffuse().SetColor(1, 0, 0, 1);
    // Seen from (0, 0, 10) the near cube is offset by (-1, 1, -8) and this one by (-2, 2, -16), so
    // both centres lie on one ray. A ray cast that took the first hit in tree order would return
    // this cube.
    far.Position().SetPoint(-2, 2, -6);
    far.Scale().SetVector(2, 2, 2);
    TUnitCube& near = Scene->Objects().AddNewChild<TUnitCube>();
    near.Material().SetMaterialOptions({tl::render::TMaterialOption::moNoLighting});
    near.Material().FrontProperties().Diffuse().SetColor(0, 1, 0, 1);
    near.Position().SetPoint(-1, 1, 2);
    Camera->Position().SetPoint(0, 0, 10);
    Camera->SetTargetObject(&near);
    DrawFrame();
    EXPECT_TRUE(PixelNear(32, 32, {0, 255, 0, 255}));
    EXPECT_EQ(Scene->RayCastIntersect(Camera->AbsolutePosition(), Camera->LastDirection()), &near);
}

TEST_F(TSceneGLTest, DisplayListIsReplayedUntilTheStructureChanges)
{
    TUnitCube& cube = Scene->Objects().AddNewChild<TUnitCube>();
    cube.Material().SetMaterialOptions({tl::render::TMaterialOption::moNoLighting});
    cube.Material().FrontProperties().Diffuse().SetColor(0, 1, 0, 1);
    DrawFrame();
    EXPECT_TRUE(PixelNear(32, 32, {0, 255, 0, 255}));
    EXPECT_TRUE(cube.ListHandleAllocated());
    // Taken after the frame has built the list, so it can be compared with the handle after the
    // material change.
    const GLuint list = cube.GetHandle(Rci);
    EXPECT_TRUE(CurrentGL().IsList(list));
    cube.Material().FrontProperties().Diffuse().SetColor(0, 0, 1, 1); // a material change needs no new list
    DrawFrame();
    // BuildList emits only normals and vertices, so the colour can change while the same list is
    // replayed.
    EXPECT_TRUE(PixelNear(32, 32, {0, 0, 255, 255}));
    EXPECT_EQ(cube.GetHandle(Rci), list);
}

} // namespace
