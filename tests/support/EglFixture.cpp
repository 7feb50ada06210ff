#include "tests/support/EglFixture.h"

#include "render/GLContextManager.h"
#include "render/platform/EglContext.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tl::testsupport {

namespace {

/// Keeps the loaded GL driver (and what it links) in memory once the display is released: the leak
/// check at exit must still see the driver's own globals, which hold its caches, or it reports them.
void PinGLDriver()
{
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* found) {
            const std::string_view name = info->dlpi_name ? info->dlpi_name : "";
            if (name.ends_with("_dri.so"))
                static_cast<std::vector<std::string>*>(found)->emplace_back(name);
            return 0;
        },
        &drivers);
    for (const std::string& driver : drivers)
        (void)dlopen(driver.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

void StopRenderingAtExit()
{
    PinGLDriver();
    render::platform::StopRenderingCore();
}

} // namespace

void PrepareHeadlessEgl()
{
    static std::once_flag once;
    std::call_once(once, [] {
        setenv("TL_EGL_PLATFORM", "surfaceless", 1);
        render::platform::RegisterEglContextClass();
        // No thread of ours or of the driver may outlive the tests: the leak check at exit stops
        // every thread, and the driver's idle ones must be joined by then. The manager is made
        // first so that this runs before its own end.
        (void)render::GLContextManager();
        std::atexit(StopRenderingAtExit);
    });
}

void EnsureServiceContext()
{
    PrepareHeadlessEgl();
    if (!render::GetServiceContext())
        render::GLContextManager().StartServiceContext();
}

std::unique_ptr<render::TGLContext> MakeMemoryContext(int width, int height, int depthBits)
{
    PrepareHeadlessEgl();
    std::unique_ptr<render::TGLContext> context = render::GLContextManager().CreateContext();
    context->SetDepthBits(depthBits);
    context->SetAlphaBits(8);
    context->CreateMemoryContext(0, width, height, 1);
    return context;
}

void TEglFixture::SetUp()
{
    FContext = MakeMemoryContext(cWidth, cHeight);
    FContext->Activate();
}

void TEglFixture::TearDown()
{
    if (FContext) {
        FContext->SetActive(false);
        FContext.reset();
    }
}

} // namespace tl::testsupport
