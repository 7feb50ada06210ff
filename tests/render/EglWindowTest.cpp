// The window-surface path on an X server (run under Xvfb): a double-buffered context on an X window
// clears, is read back from the back buffer before the swap, swaps, and takes its swap interval; a
// memory context made afterwards shares names with it.
#include "render/GLContextHandles.h"
#include "render/GLContextManager.h"
#include "render/GLState.h"
#include "render/platform/EglContext.h"
#include "tests/support/PixelProbe.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>

using namespace tl::render;
using namespace tl::render::platform;
using namespace tl::testsupport;

namespace {

TEST(TGLEglWindowTest, WindowContextDrawsSwapsAndShares)
{
    unsetenv("TL_EGL_PLATFORM");
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "an X server is needed: run under xvfb-run";
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 64, 48, 0,
                                              BlackPixel(display, screen), BlackPixel(display, screen));
    XMapWindow(display, window);
    XSync(display, False);

    SetEglNativeDisplay(display);
    RegisterEglContextClass();
    ASSERT_EQ(EglDisplayPlatform(), TEglPlatform::epX11);
    {
        auto context = GLContextManager().CreateContext();
        context->SetOptions({TGLRCOption::rcoDoubleBuffered});
        context->SetDepthBits(24);
        context->CreateContext(TNativeDevice(window));
        ASSERT_TRUE(context->IsValid());
        context->Activate();
        context->GLStates().SetViewPort({0, 0, 64, 48});
        context->GLStates().SetColorClearValue({1, 0, 0, 1});
        CurrentGL().Clear(GL_COLOR_BUFFER_BIT);
        CurrentGL().ReadBuffer(GL_BACK);
        EXPECT_TRUE(PixelNear(10, 10, {255, 0, 0, 255}));
        context->SwapBuffers();
        ApplySwapInterval(TVSyncMode::vsmNoSync);
        EXPECT_EQ(dynamic_cast<TGLEglContext&>(*context).SwapInterval(), 0);
        ApplySwapInterval(TVSyncMode::vsmSync);
        EXPECT_EQ(dynamic_cast<TGLEglContext&>(*context).SwapInterval(), 1);

        TGLTextureHandle texture;
        const GLuint name = texture.AllocateHandle();
        CurrentGL().BindTexture(GL_TEXTURE_2D, name);
        CurrentGL().Finish();
        context->Deactivate();

        auto memory = GLContextManager().CreateContext();
        memory->ShareLists(*context); // recorded before creation, shared at creation
        memory->CreateMemoryContext(0, 8, 8, 1);
        EXPECT_TRUE(memory->SharesWith(*context));
        memory->Activate();
        EXPECT_TRUE(CurrentGL().IsTexture(name));
        memory->Deactivate();
        EXPECT_TRUE(memory->ShareLists(*context)) << "already in one group";
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
}

} // namespace
