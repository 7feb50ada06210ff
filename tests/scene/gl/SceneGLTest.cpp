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
#include "tests/support/EglFixture.h"
#include "tests/support/PixelProbe.h"

#include <gtest/gtest.h>

using namespace tl::scene;
using namespace tl::render;
using namespace tl::testsupport;

namespace {

/// A unit cube (half extents 0.5) with face normals.
class TCube : public TGLSceneObject
{
public:
    using TGLSceneObject::TGLSceneObject;
    void BuildList(TRenderContextInfo&) override
    {
        TGLExtensionsAndEntryPoints& gl = CurrentGL();
        static const float faces[6][3] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
        gl.Begin(GL_QUADS);
        for (const auto& n : faces) {
            gl.Normal3f(n[0], n[1], n[2]);
            // Two axes across the face, chosen so the quad winds counter-clockwise seen from outside.
            const float u[3] = {n[1] + n[2], n[0], 0}, v[3] = {0, n[2], n[0] + n[1]};
            const float c[3] = {n[0] * 0.5f, n[1] * 0.5f, n[2] * 0.5f};
            for (const auto& [a, b] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}})
                gl.Vertex3f(c[0] + 0.5f * (a * u[0] + b * v[0]), c[1] + 0.5f * (a * u[1] + b * v[1]),
                            c[2] + 0.5f * (a * u[2] + b * v[2]));
        }
        gl.End();
    }
};

class TTestViewer : public IGLSceneViewer
{
public:
    explicit TTestViewer(TGLContext* context) : FContext(context) {}
    void SceneChanged(TGLScene&) override {}
    TGLContext* RenderingContext() override { return FContext; }

private:
    TGLContext* FContext;
};

class TSceneGLTest : public TEglFixture
{
protected:
    void SetUp() override
    {
        TEglFixture::SetUp();
        Scene = std::make_unique<TGLScene>();
        Camera = &Scene->Objects().AddNewChild<TGLCamera>();
        Camera->Position().SetPoint(0, 0, 10);
    }
    void TearDown() override
    {
        Scene.reset();
        TEglFixture::TearDown();
    }
    /// One frame: clear, projection and view, lights, the tree.
    void DrawFrame()
    {
        TGLStateCache& states = FContext->GLStates();
        TGLTransformation& stack = FContext->PipelineTransformation();
        TGLExtensionsAndEntryPoints& gl = CurrentGL();
        states.SetViewPort({0, 0, cWidth, cHeight});
        states.SetColorClearValue({0, 0, 0, 1});
        states.SetDepthWriteMask(true);
        states.Enable(TGLState::stDepthTest);
        gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        stack.IdentityAll();
        Camera->ApplyPerspective(stack, {0, 0, cWidth, cHeight}, cWidth, cHeight, 96);
        Camera->Apply(stack);
        Rci.GLStates = &states;
        Rci.PipelineTransformation = &stack;
        Rci.cameraPosition = Camera->AbsolutePosition();
        Rci.rcci.frustum = stack.Frustum();
        Scene->SetupLights(states, stack, states.MaxLights());
        Scene->Objects().Render(Rci);
        gl.Finish();
    }

    std::unique_ptr<TGLScene> Scene;
    TGLCamera* Camera = nullptr;
    TRenderContextInfo Rci;
};

TEST_F(TSceneGLTest, LitCubeIsRedOnlyWhileItsLightShines)
{
    TCube& cube = Scene->Objects().AddNewChild<TCube>();
    cube.Material().FrontProperties().Diffuse().SetColor(1, 0, 0, 1);
    cube.Material().FrontProperties().Ambient().SetColor(0, 0, 0, 1);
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
    TCube& cube = Scene->Objects().AddNewChild<TCube>();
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
    EXPECT_TRUE(PixelNear(32, 32, {std::uint8_t(f * 255 + 0.5f), 0, std::uint8_t((1 - f) * 255 + 0.5f), 255}, 3));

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
    TCube& target = Scene->Objects().AddNewChild<TCube>();
    target.Material().SetMaterialOptions({tl::render::TMaterialOption::moNoLighting});
    target.Material().FrontProperties().Diffuse().SetColor(1, 1, 1, 1);
    target.Position().SetPoint(4, -3, 2);
    target.Scale().SetVector(0.3f, 0.3f, 0.3f);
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
    TCube& far = Scene->Objects().AddNewChild<TCube>();
    far.Material().SetMaterialOptions({tl::render::TMaterialOption::moNoLighting});
    far.Material().FrontProperties().Diffuse().SetColor(1, 0, 0, 1);
    far.Position().SetPoint(-2, 2, -6);
    far.Scale().SetVector(2, 2, 2);
    TCube& near = Scene->Objects().AddNewChild<TCube>();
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
    TCube& cube = Scene->Objects().AddNewChild<TCube>();
    cube.Material().SetMaterialOptions({tl::render::TMaterialOption::moNoLighting});
    cube.Material().FrontProperties().Diffuse().SetColor(0, 1, 0, 1);
    DrawFrame();
    EXPECT_TRUE(PixelNear(32, 32, {0, 255, 0, 255}));
    EXPECT_TRUE(cube.ListHandleAllocated());
    const GLuint list = cube.GetHandle(Rci);
    EXPECT_TRUE(CurrentGL().IsList(list));
    cube.Material().FrontProperties().Diffuse().SetColor(0, 0, 1, 1); // a material change needs no new list
    DrawFrame();
    EXPECT_TRUE(PixelNear(32, 32, {0, 0, 255, 255}));
    EXPECT_EQ(cube.GetHandle(Rci), list);
}

} // namespace
