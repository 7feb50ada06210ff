#pragma once
// GL tests on a real context: Mesa's llvmpipe through EGL's surfaceless platform (forced, so a stray
// DISPLAY changes nothing). The fixture makes a pbuffer context of the given size, activated for the
// test body. A machine without EGL or llvmpipe fails the test; it never skips.
#include "render/GLContext.h"

#include <gtest/gtest.h>

#include <memory>

namespace tl::testsupport {

/// Forces the surfaceless platform, installs the EGL context class (once per process); at exit the
/// service thread ends and the display is released, so that no driver thread outlives the tests.
void PrepareHeadlessEgl();
/// Starts the service context once per process (the sharing anchor of later contexts); the calling
/// thread becomes the GUI thread.
void EnsureServiceContext();
/// A new memory context of the registered EGL class, created but not activated.
[[nodiscard]] std::unique_ptr<render::TGLContext> MakeMemoryContext(int width, int height, int depthBits = 24);

class TEglFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    static constexpr int cWidth = 64;
    static constexpr int cHeight = 64;
    std::unique_ptr<render::TGLContext> FContext;
};

} // namespace tl::testsupport
