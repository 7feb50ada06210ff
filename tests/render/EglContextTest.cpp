// Contexts on Mesa's llvmpipe through EGL surfaceless: creation, clearing and reading back, the
// software renderer reported as such, names shared through the service context, and a failed
// activation that leaves the previous context current.
#include "render/GLContextHandles.h"
#include "render/GLContextManager.h"
#include "render/GLState.h"
#include "render/RenderLog.h"
#include "render/platform/EglContext.h"
#include "tests/support/EglFixture.h"
#include "tests/support/PixelProbe.h"

#include <gtest/gtest.h>

#include <EGL/egl.h>

#include <string>
#include <vector>

using namespace tl::render;
using namespace tl::testsupport;

namespace {

// Runs real EGL contexts and checks them through pixels, GL queries, the log and the thread's
// current context. Most contexts come from MakeMemoryContext, and GL calls go through CurrentGL,
// so they need an activation around them. The log capture replaces the global sink for its
// lifetime and puts the former one back at the end. The failure test derives a context whose
// platform step throws, to see what the base class restores.
struct TLogCapture
{
    TLogCapture()
    {
        // The sink holds this object's address, so a capture must stay where it was built until
        // its destructor has run.
        FPrevious = SetRenderLogSink([this](tl::foundation::TLogLevel, std::string_view text) {
            // The text is copied because a string_view does not own its characters, and the lines
            // are searched after the logging call has returned.
            FLines.emplace_back(text);
        });
    }
    ~TLogCapture() { SetRenderLogSink(FPrevious); }
    [[nodiscard]] bool Holds(std::string_view text) const
    {
        for (const std::string& line : FLines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> FLines;
    TRenderLogSink FPrevious;
};

TEST(TGLEglContextTest, ClearColourReadsBackAtEveryCorner)
{
    auto context = MakeMemoryContext(32, 16);
    context->Activate();
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    ASSERT_TRUE(gl.VERSION_2_1) << "a compatibility context of at least 2.1";
    EXPECT_TRUE(DriverIsMesa());
    EXPECT_TRUE(gl.ARB_multitexture && gl.EXT_compiled_vertex_array && gl.ARB_vertex_buffer_object);
    context->GLStates().SetColorClearValue({1.0f, 0.5f, 0.0f, 1.0f});
    gl.Clear(GL_COLOR_BUFFER_BIT);
    // The last column and row of a 32 x 16 surface are 31 and 15. The green value 0.5 falls at
    // 127.5 of 255, so the check allows for rounding.
    for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 15}, {31, 15}})
        EXPECT_TRUE(PixelNear(x, y, {255, 128, 0, 255}));
    context->Deactivate();
    EXPECT_EQ(ThreadCurrentContext(), nullptr);
    // After the last deactivation the thread gets the table for no context instead of keeping the
    // old one.
    EXPECT_EQ(ThreadCurrentGL(), &NoContextGL());
}

TEST(TGLEglContextTest, LlvmpipeAskedForHardwareEndsAsSoftwareWithWarning)
{
    PrepareHeadlessEgl();
    // Installed before the context is created, because the warning is written during creation.
    TLogCapture log;
    auto context = GLContextManager().CreateContext();
    context->SetAcceleration(TGLContextAcceleration::chaHardware);
    context->CreateMemoryContext(0, 4, 4, 1);
    EXPECT_EQ(context->Acceleration(), TGLContextAcceleration::chaSoftware);
    EXPECT_TRUE(log.Holds("Unable to create rendering context with hardware acceleration - down to software"));
}

TEST(TGLEglContextTest, TextureMadeInOneContextIsKnownInAnotherThroughTheServiceContext)
{
    // Must come before the two contexts are made, since they join the service context's group at
    // creation.
    EnsureServiceContext();
    auto first = MakeMemoryContext(4, 4);
    auto second = MakeMemoryContext(4, 4);
    EXPECT_TRUE(first->SharesWith(*second)) << "both share with the service context from their creation";

    TGLTextureHandle texture;
    first->Activate();
    const GLuint name = texture.AllocateHandle();
    // A generated name becomes a texture only when first bound; without this bind IsTexture would
    // answer false in both contexts.
    CurrentGL().BindTexture(GL_TEXTURE_2D, name);
    first->Deactivate();

    second->Activate();
    EXPECT_EQ(texture.AllocateHandle(), name) << "the sharing context reuses the name";
    EXPECT_TRUE(CurrentGL().IsTexture(name));
    second->Deactivate();

    first.reset(); // its record goes; the name stays alive for the second context
    second->Activate();
    EXPECT_TRUE(CurrentGL().IsTexture(name));
    second->Deactivate();
}

// A context whose platform activation always fails.
class TUnreachableContext : public TGLContext
{
public:
    // Claims to be valid so that Activate gets as far as PlatformActivate.
    bool IsValid() const override { return true; }
    void SwapBuffers() override {}
    TNativeDevice RenderOutputDevice() const override { return 0; }

protected:
    void DoCreateContext(TNativeDevice) override {}
    void PlatformCreateMemoryContext(TNativeDevice, int, int, int) override {}
    bool PlatformShareLists(TGLContext&) override { return false; }
    void PlatformDestroyContext() override {}
    // Logs the cause and throws ESilentAbort; the caller of Activate is expected to see EGLContext
    // instead.
    void PlatformActivate() override
    {
        RenderLogError("Context activation failed: 3002, bad access");
        throw ESilentAbort();
    }
    void PlatformDeactivate() override {}
};

TEST(TGLEglContextTest, FailedActivationReportsAndLeavesThePreviousContextCurrent)
{
    auto working = MakeMemoryContext(8, 8);
    working->Activate();
    // EGL's own current context is kept as well, so the test can tell a restored record from a
    // restored platform context.
    const void* eglBefore = eglGetCurrentContext();
    TUnreachableContext broken;
    TLogCapture log;
    // Qualified because the EGL header declares a global type with the same name.
    EXPECT_THROW(broken.Activate(), tl::render::EGLContext);
    EXPECT_TRUE(log.Holds("Context activation failed"));
    EXPECT_TRUE(broken.ActivationFailed());
    // The level counted for the failed attempt must be taken back, or the context would seem
    // active without being current.
    EXPECT_FALSE(broken.Active());
    EXPECT_EQ(ThreadCurrentContext(), working.get());
    EXPECT_EQ(eglGetCurrentContext(), eglBefore);
    // The previous context still draws.
    working->GLStates().SetColorClearValue({0, 1, 0, 1});
    CurrentGL().Clear(GL_COLOR_BUFFER_BIT);
    EXPECT_TRUE(PixelNear(4, 4, {0, 255, 0, 255}));
    working->Deactivate();
}

TEST(TGLEglContextTest, NestedContextsRestoreTheOuterOneOnTheirLastDeactivation)
{
    auto outer = MakeMemoryContext(4, 4);
    auto inner = MakeMemoryContext(4, 4);
    outer->Activate();
    // The second level shows that leaving the inner context returns to the outer one without using
    // up any of its levels.
    outer->Activate();
    inner->Activate();
    EXPECT_EQ(ThreadCurrentContext(), inner.get());
    inner->Deactivate();
    EXPECT_EQ(ThreadCurrentContext(), outer.get());
    // The outer context must be current in EGL too, not only in the thread's record.
    EXPECT_EQ(eglGetCurrentContext(),
              static_cast<tl::render::platform::TGLEglContext*>(outer.get())->EglContextHandle());
    // Drops both outer levels in one call, so nothing is left to restore.
    outer->SetActive(false);
    EXPECT_EQ(ThreadCurrentContext(), nullptr);
}

} // namespace
