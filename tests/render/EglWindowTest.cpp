// The window-surface path on an X server (run under Xvfb): a double-buffered context on an X window
// clears, is read back from the back buffer before the swap, swaps, and takes its swap interval; a
// memory context made afterwards shares names with it. A context on a window inside another goes
// before the outer window is destroyed. On a software rasteriser the window's picture is drawn into
// a pbuffer that follows the window's size and is put on the window, top row first.
#include "render/GLContextHandles.h"
#include "render/GLContextManager.h"
#include "render/GLState.h"
#include "render/platform/EglContext.h"
#include "tests/support/EventWait.h"
#include "tests/support/PixelProbe.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWindow>
#include <X11/Xlib.h>

#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace tl::render;
using namespace tl::render::platform;
using namespace tl::testsupport;

namespace {

struct TTestWindow
{
    Display* Dpy = nullptr;
    Window Win = 0;
};

/// A mapped 64 x 48 window on a connection of its own, which becomes the EGL display's.
TTestWindow OpenEglWindow()
{
    unsetenv("TL_EGL_PLATFORM");
    TTestWindow w;
    w.Dpy = XOpenDisplay(nullptr);
    if (!w.Dpy)
        return w;
    const int screen = DefaultScreen(w.Dpy);
    w.Win = XCreateSimpleWindow(w.Dpy, RootWindow(w.Dpy, screen), 0, 0, 64, 48, 0, BlackPixel(w.Dpy, screen),
                                BlackPixel(w.Dpy, screen));
    XMapWindow(w.Dpy, w.Win);
    XSync(w.Dpy, False);
    SetEglNativeDisplay(w.Dpy);
    RegisterEglContextClass();
    return w;
}

TEST(TGLEglWindowTest, WindowContextDrawsSwapsAndShares)
{
    const auto [display, window] = OpenEglWindow();
    ASSERT_NE(display, nullptr) << "an X server is needed: run under xvfb-run";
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

unsigned long WindowPixel(Display* display, Window window, int x, int y)
{
    XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return ~0ul;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return pixel;
}

/// The window's pixel once it shows `expected`, or the last one read. The picture is put on the
/// window through a connection of the presenter's own, which the server may serve after this one's
/// read on a busy machine: the verdict is the picture arriving, the limit only a net.
unsigned long WindowPixelOnceShown(Display* display, Window window, int x, int y, unsigned long expected)
{
    unsigned long pixel = 0;
    (void)WaitUntil([&] { return (pixel = WindowPixel(display, window, x, y)) == expected; },
                    [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
    return pixel;
}

TEST(TGLEglWindowTest, SoftwarePicturePutOnTheWindowFollowsItsSize)
{
    const auto [display, window] = OpenEglWindow();
    ASSERT_NE(display, nullptr) << "an X server is needed: run under xvfb-run";
    {
        auto context = GLContextManager().CreateContext();
        context->SetOptions({TGLRCOption::rcoDoubleBuffered});
        context->CreateContext(TNativeDevice(window));
        ASSERT_TRUE(context->IsValid());
        auto& egl = dynamic_cast<TGLEglContext&>(*context);
        if (context->Acceleration() != TGLContextAcceleration::chaSoftware)
            GTEST_SKIP() << "a hardware driver keeps its window surface";
        ASSERT_TRUE(egl.PresentsItself());
        EXPECT_TRUE(egl.PresentsThroughSharedMemory()) << "Xvfb offers MIT-SHM to a local client";

        // Red below, green in the top rows: the window's first rows must be green.
        context->Activate();
        context->GLStates().SetViewPort({0, 0, 64, 48});
        context->GLStates().SetColorClearValue({1, 0, 0, 1});
        CurrentGL().Clear(GL_COLOR_BUFFER_BIT);
        CurrentGL().Enable(GL_SCISSOR_TEST);
        CurrentGL().Scissor(0, 40, 64, 8);
        context->GLStates().SetColorClearValue({0, 1, 0, 1});
        CurrentGL().Clear(GL_COLOR_BUFFER_BIT);
        CurrentGL().Disable(GL_SCISSOR_TEST);
        context->SwapBuffers();
        context->Deactivate();
        XSync(display, False);
        EXPECT_EQ(WindowPixelOnceShown(display, window, 10, 2, 0x00ff00ul), 0x00ff00ul);
        EXPECT_EQ(WindowPixelOnceShown(display, window, 10, 30, 0xff0000ul), 0xff0000ul);

        XResizeWindow(display, window, 96, 64);
        XSync(display, False);
        context->Activate();
        context->GLStates().SetViewPort({0, 0, 96, 64});
        context->GLStates().SetColorClearValue({0, 0, 1, 1});
        CurrentGL().Clear(GL_COLOR_BUFFER_BIT);
        EXPECT_TRUE(PixelNear(90, 60, {0, 0, 255, 255})) << "the picture grew with the window";
        context->SwapBuffers();
        context->Deactivate();
        XSync(display, False);
        EXPECT_EQ(WindowPixelOnceShown(display, window, 90, 60, 0x0000fful), 0x0000fful);
    }
    XDestroyWindow(display, window);
    XSync(display, False);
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
