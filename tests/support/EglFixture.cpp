#include "tests/support/EglFixture.h"

#include "render/GLContextManager.h"
#include "render/platform/EglContext.h"

#include <cstdlib>
#include <mutex>

namespace tl::testsupport {

void PrepareHeadlessEgl()
{
    static std::once_flag once;
    std::call_once(once, [] {
        setenv("TL_EGL_PLATFORM", "surfaceless", 1);
        render::platform::RegisterEglContextClass();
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
