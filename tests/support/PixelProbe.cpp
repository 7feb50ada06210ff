/*
 * Fetches a single pixel through the current GL table and turns the comparison into a test result,
 * with both colours written out when they differ. A context must be current, as the read goes to
 * its framebuffer.
 */
#include "tests/support/PixelProbe.h"

#include "render/GLState.h"
#include "render/OpenGLAdapter.h"

#include <cstdlib>

namespace tl::testsupport {

std::string ToText(TRGBA8 c)
{
    std::string text = "(";
    for (int v : {int(c.R), int(c.G), int(c.B), int(c.A)}) {
        // Only the bracket is there before the first channel, so 1, 2, 3, 4 becomes "(1, 2, 3,
        // 4)".
        if (text.size() > 1)
            text.append(", ");
        text.append(std::to_string(v));
    }
    text.push_back(')');
    return text;
}

TRGBA8 ReadPixel(int x, int y)
{
    render::TGLExtensionsAndEntryPoints& gl = render::CurrentGL();
    gl.Finish();
    TRGBA8 pixel{};
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.ReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
    // Goes back to GL's initial alignment, not to a value the caller may have set.
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    return pixel;
}

::testing::AssertionResult PixelNear(int x, int y, TRGBA8 expected, int tolerance)
{
    const TRGBA8 got = ReadPixel(x, y);
    // The channels widen to int before subtracting, so 0 against 3 differs by 3 and does not wrap.
    const bool near = std::abs(got.R - expected.R) <= tolerance && std::abs(got.G - expected.G) <= tolerance &&
                      std::abs(got.B - expected.B) <= tolerance && std::abs(got.A - expected.A) <= tolerance;
    if (near)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << ToText(got) << ", expected "
                                         << ToText(expected) << " within " << tolerance;
}

} // namespace tl::testsupport
