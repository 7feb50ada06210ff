#pragma once
// A render pass on a context without a driver: every GL call is recorded, the state cache and the
// texture-coordinate dispatcher are the fake context's own.
#include "render/GLState.h"
#include "render/PipelineTransformation.h"
#include "render/RenderContextInfo.h"
#include "tests/support/FakeContext.h"
#include "tests/support/RecordingGL.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tl::testsupport {

class TRecordingPass : public ::testing::Test
{
protected:
    TRecordingPass() : Recording("4.5 (Compatibility Profile) Recording", Extensions()), Context(Recording)
    {
        Recording.FIntegers[GL_MAX_LIGHTS] = 8;
        Recording.FIntegers[GL_MAX_TEXTURE_SIZE] = 16384;
        Recording.FIntegers[GL_MAX_CUBE_MAP_TEXTURE_SIZE] = 16384;
        Recording.FIntegers[GL_MAX_3D_TEXTURE_SIZE] = 2048;
        Recording.FIntegers[GL_MAX_RECTANGLE_TEXTURE_SIZE] = 16384;
        Context.Activate();
        Recording.Install();
        Context.PipelineTransformation().SetLoadMatricesEnabled(false);
        Rci.GLStates = &Context.GLStates();
        Rci.PipelineTransformation = &Context.PipelineTransformation();
    }
    ~TRecordingPass() override
    {
        Recording.Uninstall();
        Context.Deactivate();
    }
    static std::vector<std::string> Extensions()
    {
        std::vector<std::string> e = TRecordingGL::DefaultExtensions();
        e.insert(e.end(), {"GL_ARB_texture_rectangle", "GL_ARB_texture_float", "GL_ARB_texture_cube_map"});
        return e;
    }
    /// The recorded calls whose text starts with one of the prefixes.
    [[nodiscard]] std::vector<std::string>
    CallsStartingWith(std::initializer_list<std::string_view> prefixes) const
    {
        std::vector<std::string> out;
        for (const std::string& c : Recording.Calls())
            for (std::string_view p : prefixes)
                if (c.starts_with(p))
                    out.push_back(c);
        return out;
    }

    TRecordingGL Recording;
    TFakeContext Context;
    render::TRenderContextInfo Rci;
};

} // namespace tl::testsupport
