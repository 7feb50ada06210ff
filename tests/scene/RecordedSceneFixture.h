#pragma once
// A scene drawn into the recording GL on the stand-in context: the calls of a drawing can be read
// back as text. The scene goes before the recording is uninstalled, so its display lists are freed
// while the table still records.
#include "render/OpenGLAdapter.h"
#include "render/RenderContextInfo.h"
#include "scene/Scene.h"
#include "tests/support/FakeContext.h"
#include "tests/support/RecordingGL.h"

#include <gtest/gtest.h>

#include <memory>

namespace tl::scene::testing {

class TRecordedSceneFixture : public ::testing::Test
{
protected:
    TRecordedSceneFixture()
    {
        Context.CreateMemoryContext(0, 1, 1, 1);
        Context.Activate();
        Recording.FIntegers[GL_MAX_LIGHTS] = 8;
        Recording.Install();
        Context.PipelineTransformation().SetLoadMatricesEnabled(false);
        Rci.GLStates = &Context.GLStates();
        Rci.PipelineTransformation = &Context.PipelineTransformation();
        Rci.objectsSorting = render::TGLObjectsSorting::osNone;
        Scene = std::make_unique<TGLScene>();
    }
    ~TRecordedSceneFixture() override
    {
        Scene.reset();
        Recording.Uninstall();
        Context.Deactivate();
    }

    tl::testsupport::TStandInContext Context;
    tl::testsupport::TRecordingGL Recording;
    render::TRenderContextInfo Rci;
    std::unique_ptr<TGLScene> Scene;
};

} // namespace tl::scene::testing
