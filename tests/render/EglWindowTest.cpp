// The window-surface path on an X server (run under Xvfb): a double-buffered context on an X window
// clears, is read back from the back buffer before the swap, swaps, and takes its swap interval; a
// memory context made afterwards shares names with it. A context on a window inside another goes
// before the outer window is destroyed.
#include "render/GLContextHandles.h"
#include "render/GLContextManager.h"
#include "render/GLState.h"
#include "render/platform/EglContext.h"
#include "tests/support/PixelProbe.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWindow>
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
    XSync(display, False);
    // The connection stays open: the process's EGL display lives on it until the process ends.
}

TEST(TGLEglWindowTest, AContextGoesBeforeAWindowHoldingItsWindow)
{
    unsetenv("TL_EGL_PLATFORM");
    qputenv("QT_QPA_PLATFORM", "xcb");
    int argc = 1;
    char name[] = "test_render_gui";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr) << "an X server is needed: run under xvfb-run";
    SetEglNativeDisplay(x11->display());
    RegisterEglContextClass();
    QWindow outer;
    outer.resize(64, 48);
    outer.create();
    QWindow inner(&outer);
    inner.resize(32, 32);
    inner.create();
    auto context = GLContextManager().CreateContext();
    context->SetOptions({TGLRCOption::rcoDoubleBuffered});
    context->CreateContext(TNativeDevice(inner.winId()));
    ASSERT_TRUE(context->IsValid());
    outer.destroy(); // Qt destroys the inner window first; the context goes before it does
    EXPECT_FALSE(context->IsValid());
    EXPECT_EQ(context->RenderOutputDevice(), 0u);
}

} // namespace
