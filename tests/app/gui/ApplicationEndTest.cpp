// The program's end as the executable goes through it, in a process of its own: the window closed, the
// program freed, then the application, whose end closes the X connection that the rendering core's
// EGL display and the service thread's context were made on. When the connection closes, the service
// thread has ended and no context is left: a thread still drawing through it would use freed memory.
#include "tests/app/gui/GuiTestSupport.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "render/GLContextManager.h"

// Last: Xlib's macros (None, Bool, Status) must not meet the headers above. Xlibint.h declares the
// close hook of an extension, which this test adds to the application's connection.
#include <X11/Xlib.h>
#include <X11/Xlibint.h>

namespace tl::app::testing {
namespace {

struct TConnectionClose
{
    std::atomic<bool> Closed{false};
    std::atomic<bool> ServiceRunning{false};
    std::atomic<int> Contexts{-1};
};
TConnectionClose gClose;

/// Called by XCloseDisplay on the application's connection before it is freed.
int OnConnectionClose(Display*, XExtCodes*)
{
    gClose.ServiceRunning = render::GetServiceContext() != nullptr;
    gClose.Contexts = render::GLContextManager().ContextCount();
    gClose.Closed = true;
    return 0;
}

/// In the child: the program made, drawn, closed and freed, then the application as main ends it; the
/// child's exit status (0 when the connection closed after the rendering core had stopped).
int RunAndEndTheProgram()
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    int argc = 1;
    char name[] = "tressloom";
    char* argv[] = {name, nullptr};
    auto* app = new TApplication(argc, argv);
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->display() == nullptr) {
        std::fprintf(stderr, "no X connection\n");
        return 2;
    }
    XExtCodes* codes = XAddExtension(x11->display());
    XESetCloseDisplay(x11->display(), codes->extension, OnConnectionClose);
    bool drew = false;
    {
        TTempRoot root;
        TScriptedServices services(root.Path());
        std::unique_ptr<TProgram> program = OpenProgram(services);
        auto& viewer = static_cast<scene::TGLSceneViewer&>(program->Window().ViewerWidget());
        drew = SpinUntil([&] { return viewer.Buffer().FrameCount() > 0; }) &&
               render::GetServiceContext() != nullptr;
        program->Window().close();
    }
    delete app;
    std::fprintf(stderr, "drew %d, connection closed %d, service thread running then %d, contexts %d\n",
                 int(drew), int(gClose.Closed.load()), int(gClose.ServiceRunning.load()),
                 gClose.Contexts.load());
    return drew && gClose.Closed && !gClose.ServiceRunning && gClose.Contexts == 0 ? 0 : 1;
}

TEST(TApplicationEndTest, TheRenderingCoreHasStoppedWhenTheXConnectionCloses)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // No exit-time teardown in the child: its status is the check's.
    EXPECT_EXIT(std::_Exit(RunAndEndTheProgram()), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace tl::app::testing
