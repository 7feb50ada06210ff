#pragma once
// What the scene's GL tests share: a unit cube with face normals, and a fixture that owns a scene on
// the test context and draws one frame of its tree, cleared to black, through a view the test sets.
#include "render/GLState.h"
#include "render/OpenGLAdapter.h"
#include "render/PipelineTransformation.h"
#include "scene/Scene.h"
#include "scene/SceneObjects.h"
#include "tests/support/EglFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace tl::testsupport {

/// A unit cube (half extents 0.5) with face normals.
class TUnitCube : public scene::TGLSceneObject
{
public:
    using scene::TGLSceneObject::TGLSceneObject;
    void BuildList(render::TRenderContextInfo&) override
    {
        render::TGLExtensionsAndEntryPoints& gl = render::CurrentGL();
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

class TSceneGLFixture : public TEglFixture
{
protected:
    void SetUp() override
    {
        TEglFixture::SetUp();
        Scene = std::make_unique<scene::TGLScene>();
    }
    void TearDown() override
    {
        Scene.reset();
        TEglFixture::TearDown();
    }
    /// Clears colour (to black) and depth over the whole context and resets the transformation stack,
    /// which the caller then sets to its view.
    render::TGLTransformation& BeginFrame()
    {
        render::TGLStateCache& states = FContext->GLStates();
        states.SetViewPort({0, 0, cWidth, cHeight});
        states.SetColorClearValue({0, 0, 0, 1});
        states.SetDepthWriteMask(true);
        states.Enable(render::TGLState::stDepthTest);
        render::CurrentGL().Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        render::TGLTransformation& stack = FContext->PipelineTransformation();
        stack.IdentityAll();
        return stack;
    }
    /// Renders the tree through the stack's view as seen from the camera position (with the scene's
    /// lights when asked) and waits until GL is done, so pixels can be read.
    void RenderTree(foundation::TVector4f cameraPosition, bool withLights)
    {
        render::TGLStateCache& states = FContext->GLStates();
        render::TGLTransformation& stack = FContext->PipelineTransformation();
        Rci.GLStates = &states;
        Rci.PipelineTransformation = &stack;
        Rci.cameraPosition = cameraPosition;
        Rci.rcci.frustum = stack.Frustum();
        if (withLights)
            Scene->SetupLights(states, stack, states.MaxLights());
        Scene->Objects().Render(Rci);
        render::CurrentGL().Finish();
    }

    std::unique_ptr<scene::TGLScene> Scene;
    render::TRenderContextInfo Rci;
};

} // namespace tl::testsupport
