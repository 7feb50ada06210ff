#include "render/Color.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tl::render;
using tl::foundation::IdenticalVector4f;

namespace {

void ExpectColorNear(TVector4f a, TVector4f b, float tolerance = 1e-6f)
{
    EXPECT_NEAR(a.X, b.X, tolerance);
    EXPECT_NEAR(a.Y, b.Y, tolerance);
    EXPECT_NEAR(a.Z, b.Z, tolerance);
    EXPECT_NEAR(a.W, b.W, tolerance);
}

constexpr TColor Rgb(int r, int g, int b)
{
    return TColor(r | (g << 8) | (b << 16));
}

} // namespace

TEST(TColorTest, WinColorRoundTrip)
{
    const TVector4f v = WinColorToVector(Rgb(255, 128, 0), 0.5f);
    EXPECT_TRUE(IdenticalVector4f(v, TVector4f{1, 128.0f / 255.0f, 0, 0.5f}));
    EXPECT_EQ(VectorToWinColor(v), Rgb(255, 128, 0));
    for (int byte = 0; byte < 256; ++byte)
        ASSERT_EQ(VectorToWinColor(WinColorToVector(Rgb(byte, 255 - byte, byte / 2), 1)),
                  Rgb(byte, 255 - byte, byte / 2));
    EXPECT_EQ(WinColorRed(Rgb(1, 2, 3)), 1);
    EXPECT_EQ(WinColorGreen(Rgb(1, 2, 3)), 2);
    EXPECT_EQ(WinColorBlue(Rgb(1, 2, 3)), 3);
}

TEST(TColorTest, VectorToWinColorRoundsToEvenAndClamps)
{
    EXPECT_EQ(VectorToWinColor({0.5f, 0.5f, 0.5f, 1}), Rgb(128, 128, 128)); // 127.5 goes to the even 128
    // Out of range components stay at the nearest end instead of wrapping (1.2 would wrap to 50).
    EXPECT_EQ(VectorToWinColor({1.2f, -0.3f, 0.25f, 7}), Rgb(255, 0, 64));
    EXPECT_EQ(VectorToWinColor({std::numeric_limits<float>::quiet_NaN(), 1, 1, 1}), Rgb(0, 255, 255));
}

TEST(TColorTest, SystemColoursResolveThroughTheTable)
{
    const TSystemColorVectors& table = SystemColorVectors();
    EXPECT_EQ(&table, &SystemColorVectors()); // built once
    for (int i = 0; i < cSystemColorCount; ++i) {
        EXPECT_EQ(table[std::size_t(i)].W, 1.0f);
        EXPECT_TRUE(IdenticalVector4f(table[std::size_t(i)], WinColorToVector(SystemColor(i), 1)));
        // A negative colour value names system colour by its low byte.
        EXPECT_TRUE(IdenticalVector4f(WinColorToVector(TColor(0xFF000000u + unsigned(i)), 0.25f),
                                      WinColorToVector(SystemColor(i), 0.25f)));
    }
    EXPECT_TRUE(IdenticalVector4f(WinColorToVector(TColor(0xFF000005u), 1), ColorWhite)); // window background
    EXPECT_TRUE(IdenticalVector4f(WinColorToVector(TColor(0xFF0000C8u), 1), ColorBlack)); // no such index
}

struct THsvCase
{
    const char* Name;
    TVector4f Rgba, Hsva;
};

class TColorHsvTest : public ::testing::TestWithParam<THsvCase>
{
};

TEST_P(TColorHsvTest, ConvertsBothWays)
{
    ExpectColorNear(ColorVectorToHSVA(GetParam().Rgba), GetParam().Hsva, 1e-5f);
    ExpectColorNear(HSVAToColorVector(GetParam().Hsva, {0.3f, 0.3f, 0.3f, 0.3f}), GetParam().Rgba, 1e-6f);
}

INSTANTIATE_TEST_SUITE_P(Cases, TColorHsvTest,
                         ::testing::Values(THsvCase{"Red", {1, 0, 0, 1}, {0, 1, 1, 1}},
                                           THsvCase{"Blue", {0, 0, 1, 0.5f}, {240, 1, 1, 0.5f}},
                                           THsvCase{"Green", {0, 1, 0, 1}, {120, 1, 1, 1}},
                                           THsvCase{"Grey", {0.4f, 0.4f, 0.4f, 1}, {0, 0, 0.4f, 1}},
                                           THsvCase{"Magenta", {1, 0, 1, 1}, {300, 1, 1, 1}},
                                           THsvCase{"DarkOrange", {0.5f, 0.25f, 0, 1}, {30, 1, 0.5f, 1}},
                                           THsvCase{
                                               "PaleTeal", {0.5f, 1, 0.75f, 0.2f}, {150, 0.5f, 1, 0.2f}}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(TColorTest, HsvaHueWrapsByWholeTurns)
{
    const TVector4f current{0.1f, 0.2f, 0.3f, 0.4f};
    ExpectColorNear(HSVAToColorVector({360, 1, 1, 1}, current), ColorRed);
    ExpectColorNear(HSVAToColorVector({720 + 120, 1, 1, 1}, current), {0, 1, 0, 1});
    // A negative hue is the same colour as the hue one turn up: -60 is magenta.
    ExpectColorNear(HSVAToColorVector({-60, 1, 1, 1}, current), {1, 0, 1, 1});
    // A hue that is not a number changes only alpha.
    ExpectColorNear(HSVAToColorVector({std::numeric_limits<float>::quiet_NaN(), 1, 1, 0.9f}, current),
                    {0.1f, 0.2f, 0.3f, 0.9f});
}

TEST(TColorTest, NamedColours)
{
    EXPECT_EQ(VectorToWinColor(ColorOrange), Rgb(255, 128, 0));
    EXPECT_EQ(VectorToWinColor(ColorDarkGray), Rgb(51, 51, 51));
    EXPECT_EQ(VectorToWinColor(ColorLightGray), Rgb(204, 204, 204));
    EXPECT_EQ(VectorToWinColor(ColorYellow), Rgb(255, 255, 0));
    EXPECT_EQ(ColorTransparent.W, 0.0f);
}
