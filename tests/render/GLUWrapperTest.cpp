// GLU through its wrapper: the system's GLU draws into an EGL surfaceless context, and a recording
// wrapper takes its place while it lives.
#include "render/GLState.h"
#include "render/GLUWrapper.h"
#include "tests/support/EglFixture.h"
#include "tests/support/PixelProbe.h"
#include "tests/support/RecordingGLU.h"

#include <gtest/gtest.h>

using namespace tl::render;
using namespace tl::testsupport;

namespace {

class TGLUWrapperTest : public TEglFixture
{
};

// With identity matrices the view spans -1 to 1, so a sphere of radius 0.5 covers the middle half
// of each axis. The centre pixel turns blue and the pixel at (1, 1) keeps the black clear colour.
TEST_F(TGLUWrapperTest, SystemSphereCoversTheCentreAndNotTheCorner)
{
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    FContext->GLStates().SetColorClearValue({0, 0, 0, 1});
    gl.Clear(GL_COLOR_BUFFER_BIT);
    gl.MatrixMode(GL_PROJECTION);
    gl.LoadIdentity();
    gl.MatrixMode(GL_MODELVIEW);
    gl.LoadIdentity();
    gl.Color4f(0, 0, 1, 1);
    GLUquadric* quadric = GLU().NewQuadric();
    ASSERT_NE(quadric, nullptr);
    GLU().Sphere(quadric, 0.5, 16, 8);
    GLU().DeleteQuadric(quadric);
    EXPECT_TRUE(PixelNear(cWidth / 2, cHeight / 2, {0, 0, 255, 255}));
    EXPECT_TRUE(PixelNear(1, 1, {0, 0, 0, 255}));
}

// Construction puts the recorder behind GLU() and destruction at the end of the inner block puts
// the former wrapper back, which the address comparison checks.
TEST(TRecordingGLUTest, TakesThePlaceOfTheSystemGLUWhileItLives)
{
    TGLUWrapper* system = &GLU();
    {
        TRecordingGLU recording;
        EXPECT_EQ(&GLU(), &recording);
        GLUquadric* q = GLU().NewQuadric();
        GLU().Sphere(q, 1, 12, 6);
        GLU().DeleteQuadric(q);
        // The recorder writes slices and stacks but not the radius.
        EXPECT_EQ(recording.FCalls, (std::vector<std::string>{"NewQuadric", "Sphere(12, 6)", "DeleteQuadric"}));
    }
    EXPECT_EQ(&GLU(), system);
}

} // namespace
