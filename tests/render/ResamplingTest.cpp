/*
 * Checks the two filter kernels, the rescaling built on them and the mipmap chain, mostly on small
 * pictures whose results can be worked out by hand. Float pictures pass through byte vectors,
 * since the functions take raw bytes with a format and type; helpers convert on the way in and
 * out. Sample positions map the first and last pixel of the source onto those of the destination,
 * which the expected ramps rely on. Flat pictures cover edge handling and weights at awkward
 * sizes.
 */
#include "render/GLImageEnums.h"
#include "render/ImageUtils.h"
#include "tests/support/CaseNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace tl::render;
using tl::testsupport::PrintTo;

namespace {

/// A float RGBA picture as bytes.
std::vector<std::uint8_t> FloatPicture(const std::vector<float>& rgba)
{
    std::vector<std::uint8_t> bytes(rgba.size() * 4);
    std::memcpy(bytes.data(), rgba.data(), bytes.size());
    return bytes;
}

std::vector<float> Floats(const std::vector<std::uint8_t>& bytes)
{
    std::vector<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), bytes.size());
    return values;
}

/// Red channel only: one float per pixel of a GL_RED picture.
std::vector<float> RescaleRed(const std::vector<float>& red, int w, int h, int w2, int h2, TImageFilterFunction kernel)
{
    // Four bytes per pixel, the size of the one float; w2 and h2 have to be positive for the
    // conversion to size_t to make sense.
    std::vector<std::uint8_t> out(std::size_t(w2) * std::size_t(h2) * 4);
    RescaleImageFiltered(FloatPicture(red), out, GL_RED, GL_FLOAT, kernel, w, h, w2, h2);
    return Floats(out);
}

TEST(TKernelTest, KnownValues)
{
    EXPECT_FLOAT_EQ(TriangleKernel(0.25f), 0.75f);
    EXPECT_FLOAT_EQ(TriangleKernel(-1.0f), 0.0f);
    EXPECT_FLOAT_EQ(Lanczos3Kernel(0.0f), 1.0f);
    EXPECT_NEAR(Lanczos3Kernel(1.0f), 0.0f, 1e-6f);
    EXPECT_NEAR(Lanczos3Kernel(2.0f), 0.0f, 1e-6f);
    // At 3 the kernel's support ends and the result is exactly 0. At 1 and 2 the zero comes out of
    // a sine, so those checks allow for rounding.
    EXPECT_FLOAT_EQ(Lanczos3Kernel(3.0f), 0.0f);
    EXPECT_NEAR(Lanczos3Kernel(0.5f), 0.6079f, 1e-4f);
}

TEST(TRescaleTest, TriangleMagnificationInterpolatesBetweenTheEnds)
{
    // The step is (2 - 1) / (4 - 1) = 1/3 of a source pixel, so the samples fall at 0, 1/3, 2/3
    // and 1, and 30 + 60 / 3 = 50.
    const std::vector<float> row = RescaleRed({30, 90}, 2, 1, 4, 1, &TriangleKernel);
    ASSERT_EQ(row.size(), 4u);
    EXPECT_NEAR(row[0], 30, 1e-4);
    EXPECT_NEAR(row[1], 50, 1e-4);
    EXPECT_NEAR(row[2], 70, 1e-4);
    EXPECT_NEAR(row[3], 90, 1e-4);
}

TEST(TRescaleTest, SameSizeWithTriangleIsTheSource)
{
    // With equal sizes each sample lies on a source pixel, where the triangle weighs 1, and its
    // neighbours at distance 1 weigh 0.
    const std::vector<float> source{1, 5, 9, 2, 7, 3};
    const std::vector<float> out = RescaleRed(source, 3, 2, 3, 2, &TriangleKernel);
    for (std::size_t i = 0; i < source.size(); ++i)
        EXPECT_NEAR(out[i], source[i], 1e-5) << i;
}

TEST(TRescaleTest, OneDestinationPixelTakesTheWholeRow)
{
    // A scale of 0 once sent the tap loop over the whole integer range.
    const std::vector<float> out = RescaleRed({10, 20, 30, 40, 50}, 5, 1, 1, 1, &TriangleKernel);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0], 30, 1.5); // the row's middle, its two ends mirrored a little differently
}

struct TConstantCase
{
    const char* Name;
    int W, H, W2, H2;
};

class TConstantPictureTest : public ::testing::TestWithParam<TConstantCase>
{
};

// Reflection at the edges and weights that sum to 1: a flat picture stays flat under both kernels.
TEST_P(TConstantPictureTest, StaysConstantUnderBothKernels)
{
    const TConstantCase& c = GetParam();
    // Lanczos has negative weights, so a wrong normalisation or a tap lost at an edge would show
    // as a shift in the flat colour.
    for (TImageFilterFunction kernel : {&TriangleKernel, &Lanczos3Kernel}) {
        std::vector<float> rgba;
        for (int i = 0; i < c.W * c.H; ++i)
            rgba.insert(rgba.end(), {0.8f, 0.25f, 0.5f, 1.0f});
        std::vector<std::uint8_t> out(std::size_t(c.W2) * std::size_t(c.H2) * 16);
        RescaleImageFiltered(FloatPicture(rgba), out, GL_RGBA, GL_FLOAT, kernel, c.W, c.H, c.W2, c.H2);
        const std::vector<float> values = Floats(out);
        for (std::size_t i = 0; i < values.size(); i += 4) {
            ASSERT_NEAR(values[i], 0.8f, 1e-5f) << i;
            ASSERT_NEAR(values[i + 1], 0.25f, 1e-5f) << i;
            ASSERT_NEAR(values[i + 2], 0.5f, 1e-5f) << i;
            ASSERT_NEAR(values[i + 3], 1.0f, 1e-5f) << i;
        }
        // Bytes keep their value too.
        std::vector<std::uint8_t> bytes(std::size_t(c.W) * std::size_t(c.H) * 4, 200), outBytes(out.size() / 4);
        RescaleImageFiltered(bytes, outBytes, GL_RGBA, GL_UNSIGNED_BYTE, kernel, c.W, c.H, c.W2, c.H2);
        // One below 200 is accepted, because a float sum just under 200 may lose its fraction on
        // the way back to a byte.
        for (std::uint8_t b : outBytes)
            ASSERT_GE(b, 199);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, TConstantPictureTest,
                         ::testing::Values(TConstantCase{"Magnify", 5, 3, 12, 7}, TConstantCase{"Minify", 12, 9, 5, 2},
                                           TConstantCase{"ToOnePixel", 7, 4, 1, 1},
                                           TConstantCase{"FromOnePixel", 1, 1, 3, 3},
                                           TConstantCase{"NarrowSource", 2, 2, 9, 1},
                                           TConstantCase{"OddRatio", 13, 13, 10, 17}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(TRescaleTest, LargePictureKeepsEveryRowInPlace)
{
    // Large enough for its rows to be shared among threads: a vertical ramp stays a ramp, row by row.
    for (const auto& [w2, h2] : std::vector<std::pair<int, int>>{{640, 480}, {1400, 1800}}) {
        const int w = 1280, h = 960;
        std::vector<float> red(std::size_t(w) * std::size_t(h));
        for (int y = 0; y < h; ++y)
            std::fill_n(red.begin() + std::ptrdiff_t(y) * w, w, float(y) / float(h - 1));
        const std::vector<float> out = RescaleRed(red, w, h, w2, h2, &TriangleKernel);
        for (int y = 0; y < h2; ++y) {
            // At 480 rows neighbours differ by 1 / 479, about 0.0021, so a row displaced by one
            // already exceeds the tolerance.
            const float expected = float(y) / float(h2 - 1);
            for (int x = 0; x < w2; x += 97)
                ASSERT_NEAR(out[std::size_t(y) * std::size_t(w2) + std::size_t(x)], expected, 2e-3f) << x << "," << y;
        }
    }
}

TEST(TMipmapChainTest, FourByFourHalvesTwiceWithTheTriangle)
{
    std::vector<float> red;
    for (int y = 0; y < 4; ++y)
        red.insert(red.end(), {0, 30, 60, 90});
    std::vector<std::uint8_t> level1(2 * 2 * 4), level2(4);
    const std::span<std::uint8_t> levels[] = {level1, level2};
    BuildMipmapChainFiltered(FloatPicture(red), levels, GL_RED, GL_FLOAT, &TriangleKernel, 4, 4);
    const std::vector<float> l1 = Floats(level1), l2 = Floats(level2);
    for (int y = 0; y < 2; ++y) {
        // The triangle is widened to 3 source pixels when halving, with weights 1/3, 2/3, 1, 2/3,
        // 1/3 that sum to 3. On the left the mirror skips the edge pixel: (20 + 20 + 0 + 20 + 20)
        // / 3 = 240 / 9. On the right it repeats it: (10 + 40 + 90 + 60 + 20) / 3 = 660 / 9.
        EXPECT_NEAR(l1[std::size_t(2 * y)], 240.0f / 9, 1e-3);
        EXPECT_NEAR(l1[std::size_t(2 * y + 1)], 660.0f / 9, 1e-3);
    }
    EXPECT_NEAR(l2[0], 58.75f, 1e-3);
}

TEST(TMipmapChainTest, KeepsHalvingAfterTheHeightReachesOne)
{
    // The levels are 4 x 1, 2 x 1 and 1 x 1: the height stays at 1 while the width goes on
    // halving.
    std::vector<std::uint8_t> source(8 * 2 * 4, 77), l1(4 * 1 * 4), l2(2 * 4), l3(4);
    const std::span<std::uint8_t> levels[] = {l1, l2, l3};
    BuildMipmapChainFiltered(source, levels, GL_RGBA, GL_UNSIGNED_BYTE, &Lanczos3Kernel, 8, 2);
    for (const auto* level : {&l1, &l2, &l3})
        for (std::uint8_t b : *level)
            EXPECT_GE(b, 76);
}

TEST(TMipmapChainTest, ShortLevelIsRefusedBeforeAnythingIsWritten)
{
    // The last level needs 4 bytes and gets 3. The first is large enough, so its untouched filler
    // shows that the sizes are checked before any filtering starts.
    std::vector<std::uint8_t> source(4 * 4 * 4, 9), l1(2 * 2 * 4, 0xEE), l2(3, 0xEE);
    const std::span<std::uint8_t> levels[] = {l1, l2};
    EXPECT_THROW(BuildMipmapChainFiltered(source, levels, GL_RGBA, GL_UNSIGNED_BYTE, &TriangleKernel, 4, 4),
                 EGLImageUtils);
    EXPECT_EQ(l1, std::vector<std::uint8_t>(16, 0xEE));
}

} // namespace
