// The state cache on a real llvmpipe context: after a sequence of changes its mirror equals what GL
// reports, and a display list that changes state leaves GL as the mirror says after it is called.
// Also the forward (core) and debug contexts.
#include "render/GLContextManager.h"
#include "render/GLState.h"
#include "render/PipelineTransformation.h"
#include "render/RenderLog.h"
#include "render/platform/EglContext.h"
#include "tests/support/EglFixture.h"
#include "tests/support/PixelProbe.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace tl::render;
using namespace tl::testsupport;

namespace {

// Made from the number 2, so it depends on the order of TGLTextureTarget; the check against
// GL_TEXTURE_BINDING_2D below fails if that order changes.
const TGLTextureTarget ttTexture2D = TGLTextureTarget(2);

// For queries with a single result only. GL writes as many values as the query has, so the
// viewport or polygon mode read through this would run past the one GLint.
GLint GetInt(GLenum what)
{
    GLint value = 0;
    CurrentGL().GetIntegerv(what, &value);
    return value;
}

class TGLStateMirrorTest : public TEglFixture
{
};

// Changes go through the cache and answers come from GL directly, so a call that was wrongly
// skipped or only recorded shows as a difference.
TEST_F(TGLStateMirrorTest, MirrorEqualsGLAfterASequenceOfChanges)
{
    TGLStateCache& s = FContext->GLStates();
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    GLuint textures[2] = {};
    gl.GenTextures(2, textures);

    s.Enable(TGLState::stDepthTest);
    s.Enable(TGLState::stBlend);
    s.Enable(TGLState::stCullFace);
    // Blending goes on and off again, so the last change must win; its factors are set below while
    // it is off.
    s.Disable(TGLState::stBlend);
    s.Enable(TGLState::stLighting);
    s.SetDepthFunc(TComparisonFunction::cfLEqual);
    s.SetDepthWriteMask(false);
    s.SetBlendFuncSeparate(TBlendFunction::bfSrcAlpha, TBlendFunction::bfOneMinusSrcAlpha, TBlendFunction::bfOne,
                           TBlendFunction::bfZero);
    s.SetColorClearValue({0.25f, 0.5f, 0.75f, 1});
    s.SetViewPort({1, 2, 30, 40});
    s.SetCullFaceMode(TCullFaceMode::cmFront);
    s.InvertGLFrontFace();
    s.SetPolygonMode(TPolygonMode::pmLines);
    s.SetLineWidth(2);
    s.SetPointSize(3);
    s.SetStencilFunc(TComparisonFunction::cfEqual, 3, 0x0F);
    // Neither texture goes to the unit that ends up active: unit 1 is selected afterwards, so each
    // binding must have reached its own unit and not whichever was current.
    s.SetTextureBinding(2, ttTexture2D, textures[0]);
    s.SetTextureBinding(0, ttTexture2D, textures[1]);
    s.SetActiveTexture(1);
    s.SetUnpackAlignment(1);
    s.SetLightEnabling(2, true);

    // Fog is not touched above, so it checks the mirror's starting value as well.
    for (TGLState st : {TGLState::stDepthTest, TGLState::stBlend, TGLState::stCullFace, TGLState::stLighting,
                        TGLState::stFog})
        EXPECT_EQ(gl.IsEnabled(GLStateCapability(st)) != GL_FALSE, s.IsEnabled(st)) << int(st);
    EXPECT_EQ(GetInt(GL_DEPTH_FUNC), GLint(ComparisonFunctionToGL(s.DepthFunc())));
    EXPECT_EQ(GetInt(GL_DEPTH_WRITEMASK), s.DepthWriteMask() ? 1 : 0);
    EXPECT_EQ(GetInt(GL_BLEND_SRC_RGB), GLint(BlendFunctionToGL(s.BlendSrcRGB())));
    EXPECT_EQ(GetInt(GL_BLEND_DST_RGB), GLint(BlendFunctionToGL(s.BlendDstRGB())));
    EXPECT_EQ(GetInt(GL_BLEND_SRC_ALPHA), GLint(BlendFunctionToGL(s.BlendSrcAlpha())));
    EXPECT_EQ(GetInt(GL_BLEND_DST_ALPHA), GLint(BlendFunctionToGL(s.BlendDstAlpha())));
    GLfloat clear[4] = {};
    gl.GetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_EQ(clear[0], s.ColorClearValue().X);
    EXPECT_EQ(clear[2], s.ColorClearValue().Z);
    GLint viewport[4] = {};
    gl.GetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], s.ViewPort().X);
    EXPECT_EQ(viewport[3], s.ViewPort().W);
    EXPECT_EQ(GetInt(GL_CULL_FACE_MODE), GLint(CullFaceModeToGL(s.CullFaceMode())));
    EXPECT_EQ(GetInt(GL_FRONT_FACE), s.FrontFace() == TFaceWinding::fwClockWise ? GL_CW : GL_CCW);
    // This query returns two values, one for front and one for back faces.
    GLint polygonMode[2] = {};
    gl.GetIntegerv(GL_POLYGON_MODE, polygonMode);
    EXPECT_EQ(polygonMode[0], GLint(PolygonModeToGL(s.PolygonMode())));
    GLfloat width = 0, size = 0;
    gl.GetFloatv(GL_LINE_WIDTH, &width);
    gl.GetFloatv(GL_POINT_SIZE, &size);
    EXPECT_EQ(width, s.LineWidth());
    EXPECT_EQ(size, s.PointSize());
    EXPECT_EQ(GetInt(GL_STENCIL_FUNC), GL_EQUAL);
    EXPECT_EQ(GetInt(GL_STENCIL_VALUE_MASK), 0x0F); // the reference is clamped to the (absent) stencil bits
    EXPECT_EQ(GetInt(GL_ACTIVE_TEXTURE), GL_TEXTURE0 + s.ActiveTexture());
    for (int unit : {0, 2}) {
        // Switches the unit behind the cache's back, because the binding query reads the active
        // unit only. That is why GL_ACTIVE_TEXTURE is compared before the loop and the cache's
        // unit is put back after it.
        gl.ActiveTexture(GLenum(GL_TEXTURE0 + unit));
        EXPECT_EQ(GLuint(GetInt(GL_TEXTURE_BINDING_2D)), s.TextureBinding(unit, ttTexture2D)) << unit;
    }
    gl.ActiveTexture(GLenum(GL_TEXTURE0 + s.ActiveTexture()));
    EXPECT_EQ(GetInt(GL_UNPACK_ALIGNMENT), s.Unpack().Alignment);
    EXPECT_EQ(gl.IsEnabled(GL_LIGHT2) != GL_FALSE, s.LightEnabling(2));
    gl.DeleteTextures(2, textures);
}

TEST_F(TGLStateMirrorTest, SwitchesAndDepthRangeEqualGL)
{
    TGLStateCache& s = FContext->GLStates();
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    s.SetEnableSampleAlphaToCoverage(true);
    s.SetEnableSampleCoverage(true);
    s.SetEnableSampleMask(true);
    s.SetEnableSampleAlphaToOne(true);
    s.SetEnableProgramPointSize(true);
    s.SetEnableTextureCubeMapSeamless(true);
    // Turned off again so that one switch is compared as false while the others are true.
    s.SetEnableSampleCoverage(false);
    s.SetDepthRangeFar(0.5);
    // Read before the comparisons, so an error belongs to the changes above; a capability GL does
    // not know would raise one.
    EXPECT_EQ(gl.GetError(), GLenum(GL_NO_ERROR));
    const std::pair<GLenum, bool> switches[] = {
        {GL_SAMPLE_ALPHA_TO_COVERAGE, s.EnableSampleAlphaToCoverage()},
        {GL_SAMPLE_COVERAGE, s.EnableSampleCoverage()},
        {GL_SAMPLE_MASK, s.EnableSampleMask()},
        {GL_SAMPLE_ALPHA_TO_ONE, s.EnableSampleAlphaToOne()},
        {GL_PROGRAM_POINT_SIZE, s.EnableProgramPointSize()},
        {GL_TEXTURE_CUBE_MAP_SEAMLESS, s.EnableTextureCubeMapSeamless()}};
    for (const auto& [capability, mirrored] : switches)
        EXPECT_EQ(gl.IsEnabled(capability) != GL_FALSE, mirrored) << capability;
    GLdouble range[2] = {};
    gl.GetDoublev(GL_DEPTH_RANGE, range);
    EXPECT_EQ(range[0], s.DepthRangeNear());
    EXPECT_EQ(range[1], s.DepthRangeFar());
    // Without this, a setter that did nothing would pass, since mirror and GL would both still
    // hold the default of 1.
    EXPECT_EQ(s.DepthRangeFar(), 0.5);
}

TEST_F(TGLStateMirrorTest, CalledListLeavesGLAsTheMirrorSays)
{
    TGLStateCache& s = FContext->GLStates();
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    const GLuint list = gl.GenLists(1);
    // GL_COMPILE records without running. A plain list would leave the depth function at
    // GL_GREATER and blending on after the call; begun, ended and called through the cache, it
    // leaves GL_LESS and blending off, which is what the mirror holds.
    s.NewList(list, GL_COMPILE);
    s.SetDepthFunc(TComparisonFunction::cfGreater);
    s.Enable(TGLState::stBlend);
    s.EndList();
    s.CallList(list);
    EXPECT_EQ(GetInt(GL_DEPTH_FUNC), GL_LESS);
    EXPECT_EQ(gl.IsEnabled(GL_BLEND), GL_FALSE);
    EXPECT_EQ(s.DepthFunc(), TComparisonFunction::cfLess);
    gl.DeleteLists(list, 1);
    EXPECT_EQ(gl.GetError(), GLenum(GL_NO_ERROR));
}

// Asked for on the context, or through the state cache as the scene buffer does.
class TForwardContextTest : public ::testing::TestWithParam<bool>
{
};

TEST_P(TForwardContextTest, IsCoreOfTheHighestFlagVersionAndLoadsNoMatrices)
{
    PrepareHeadlessEgl();
    auto context = GLContextManager().CreateContext();
    // The attributes and the direct switch are reached through the EGL class, hence the cast and
    // the ASSERT before the pointer is used.
    auto* egl = dynamic_cast<platform::TGLEglContext*>(context.get());
    ASSERT_NE(egl, nullptr);
    // Either way has to be taken before CreateMemoryContext, where version and profile are asked
    // for.
    if (GetParam())
        context->GLStates().SetForwardContext(true);
    else
        egl->SetForwardContext(true);
    context->CreateMemoryContext(0, 4, 4, 1);
    // llvmpipe's flags end at 4.2 (the driver has 4.5): the highest the flags give is asked for.
    const std::vector<int>& asked = egl->ContextAttributes();
    // The list is flat, key then value, so the search moves by two, and i + 1 < size keeps an
    // unpaired last entry from being read past the end. -1 stands for a key not found.
    const auto valueOf = [&asked](int key) {
        for (std::size_t i = 0; i + 1 < asked.size(); i += 2)
            if (asked[i] == key)
                return asked[i + 1];
        return -1;
    };
    EXPECT_EQ(valueOf(0x3098), 4); // EGL_CONTEXT_MAJOR_VERSION
    EXPECT_EQ(valueOf(0x30FB), 2); // EGL_CONTEXT_MINOR_VERSION
    context->Activate();
    GLint mask = 0;
    CurrentGL().GetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
    EXPECT_TRUE(mask & GL_CONTEXT_CORE_PROFILE_BIT);
    // Expected for both parameters, so a request made on the context must reach the cache too.
    EXPECT_TRUE(context->GLStates().ForwardContext());
    // A core profile has no matrix stack to load into, so the pipeline must leave such loads off.
    EXPECT_FALSE(context->PipelineTransformation().LoadMatricesEnabled());
    context->GLStates().Enable(TGLState::stLighting); // skipped: a core context has no lighting
    EXPECT_EQ(CurrentGL().GetError(), GLenum(GL_NO_ERROR));
    context->Deactivate();
}

INSTANTIATE_TEST_SUITE_P(AskedBy, TForwardContextTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "StateCache" : "Context"); });

TEST(TGLEglSpecialContextTest, DebugContextReportsErrorsThroughTheCallbackInstead)
{
    PrepareHeadlessEgl();
    std::vector<std::string> lines;
    TRenderLogSink previous = SetRenderLogSink([&](tl::foundation::TLogLevel, std::string_view t) { lines.emplace_back(t); });
    auto context = GLContextManager().CreateContext();
    // Set before the context is created, since debug is a property asked for at creation.
    context->SetOptions({TGLRCOption::rcoDebug});
    context->CreateMemoryContext(0, 4, 4, 1);
    context->Activate();
    ASSERT_TRUE(context->GL().FDebug) << "debug output is available on llvmpipe";
    // Drops messages from the creation, so a line found later comes from the bad Enable or what
    // follows it.
    lines.clear();
    CurrentGL().Enable(0x1234); // not a capability
    context->GL().CheckError();
    context->Deactivate();
    // Put back while lines still exists, because the sink holds a reference to it.
    SetRenderLogSink(previous);
    bool fromDriver = false;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("OpenGL error - "), std::string::npos) << "CheckError leaves it to the callback";
        fromDriver |= !line.empty();
    }
    EXPECT_TRUE(fromDriver) << "the driver's message reached the log";
}

TEST(TGLEglSpecialContextTest, UnsupportedRequestsAreLoggedAndIgnored)
{
    PrepareHeadlessEgl();
    std::vector<std::string> lines;
    TRenderLogSink previous = SetRenderLogSink([&](tl::foundation::TLogLevel, std::string_view t) { lines.emplace_back(t); });
    auto context = GLContextManager().CreateContext();
    // Three requests that cannot be met here, the last being the final 2 passed to
    // CreateMemoryContext. None may stop the creation, each leaves a log line, and the layer falls
    // back to the main plane.
    context->SetAccumBits(32);
    context->SetLayer(TGLContextLayer::clOverlay1);
    context->SetOptions({TGLRCOption::rcoDoubleBuffered});
    context->CreateMemoryContext(0, 4, 4, 2);
    SetRenderLogSink(previous);
    EXPECT_EQ(context->Layer(), TGLContextLayer::clMainPlane);
    auto holds = [&](std::string_view text) {
        // Matches part of a line, so the wording around the text may change.
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
    };
    EXPECT_TRUE(holds("Accumulation buffers are not supported"));
    EXPECT_TRUE(holds("Layer planes are not supported"));
    EXPECT_TRUE(holds("Auxiliary draw buffers"));
    context->Activate();
    context->SwapBuffers(); // a pbuffer has nothing to swap
    context->Deactivate();
}

} // namespace
