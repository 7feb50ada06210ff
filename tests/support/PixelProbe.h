#pragma once
// Reads one pixel of the current context's colour buffer and compares it with an expected colour
// within a tolerance per channel: tests probe known places, never whole images.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tl::testsupport {

struct TRGBA8
{
    std::uint8_t R, G, B, A;
    bool operator==(const TRGBA8&) const = default;
};

[[nodiscard]] std::string ToText(TRGBA8 c);
/// The pixel at (x, y), rows counted from the bottom as GL does.
[[nodiscard]] TRGBA8 ReadPixel(int x, int y);
/// Passes when every channel of the pixel at (x, y) is within `tolerance` of `expected`.
[[nodiscard]] ::testing::AssertionResult PixelNear(int x, int y, TRGBA8 expected, int tolerance = 2);

} // namespace tl::testsupport
