/*
 * Pins down the edge rules of the vector helpers: zero lengths, what happens to W, equality by bit
 * pattern, and outputs that share storage with inputs. The Identical functions compare bits, so
 * they tell 0 from -0 and let a NaN equal its own copy. Where rounding is expected, the float
 * macros are used instead.
 */
#include "foundation/VectorGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tl::foundation;

namespace {

// Stricter than ==, which treats 0 and -0 as equal and no NaN as equal to itself.
bool SameBits(float a, float b)
{
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

} // namespace

TEST(TVectorGeometryTest, NormalizeKeepsZeroAndClearsW)
{
    EXPECT_TRUE(IdenticalVector3f(NormalizeVector3f({0, 0, 0}), TVector3f{0, 0, 0}));
    // Only X, Y and Z enter the length, here 5; the W of 7 is dropped.
    const TVector4f n = NormalizeVector4f({3, 0, 4, 7});
    EXPECT_FLOAT_EQ(n.X, 0.6f);
    EXPECT_FLOAT_EQ(n.Z, 0.8f);
    EXPECT_EQ(n.W, 0.0f);
    // With zero X, Y and Z there is nothing to scale, yet W is still cleared.
    TVector4f z{0, 0, 0, 5};
    NormalizeVector4fInPlace(z);
    EXPECT_TRUE(IdenticalVector4f(z, TVector4f{0, 0, 0, 0}));
}

TEST(TVectorGeometryTest, CrossProducts)
{
    EXPECT_TRUE(IdenticalVector3f(CrossVector3f({1, 0, 0}, {0, 1, 0}), TVector3f{0, 0, 1}));
    EXPECT_EQ(CrossVector4f({1, 2, 3, 9}, {4, 5, 6, 9}).W, 0.0f);
}

TEST(TVectorGeometryTest, IdentityComparesBitPatterns)
{
    EXPECT_FALSE(IdenticalVector3f({0, 0, 0}, {-0.0f, 0, 0}));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const TVector3f v{nan, 1, 2};
    TVector3f copy;
    CopyVector3f(v, copy);
    EXPECT_TRUE(IdenticalVector3f(v, copy));
    EXPECT_TRUE(IdenticalVector4fXYZ({1, 2, 3, 4}, {1, 2, 3, 5}));
    EXPECT_FALSE(IdenticalVector4f({1, 2, 3, 4}, {1, 2, 3, 5}));
}

TEST(TVectorGeometryTest, WRulesOfMixedSubtraction)
{
    // The smallest negative denormal is easily lost in arithmetic, so finding its bits again shows
    // that W is passed through.
    const float w = -std::numeric_limits<float>::denorm_min();
    EXPECT_TRUE(SameBits(SubtractVector3fFromVector4f({5, 5, 5, w}, {1, 2, 3}).W, w));
    EXPECT_EQ(SubtractVector3fToVector4f({5, 5, 5}, {1, 2, 3}).W, 0.0f);
}

TEST(TVectorGeometryTest, LerpAndAngleEdges)
{
    const TVector3f a{0.1f, -7.3f, 1e-30f}, b{3, 4, 5};
    // Factor 0 must return the first vector to the bit, whatever the second one is.
    EXPECT_TRUE(IdenticalVector3f(LerpVector3f(a, b, 0.0f), a));
    // The factor is not clamped to 1: 2 runs on past the end, 3 x 2 = 6.
    EXPECT_FLOAT_EQ(LerpVector3f({0, 0, 0}, {1, 2, 3}, 2.0f).Z, 6.0f);
    EXPECT_TRUE(std::isnan(AngleCosineVector3f({0, 0, 0}, {1, 0, 0})));
    EXPECT_FLOAT_EQ(AngleCosineVector3f({2, 0, 0}, {0, 0, 3}), 0.0f);
}

TEST(TVectorGeometryTest, RemoveNormalComponentLeavesTangent)
{
    const TVector3f r = RemoveNormalComponent({1, 2, 3}, {0, 0, 1});
    EXPECT_TRUE(IdenticalVector3f(r, TVector3f{1, 2, 0}));
}

TEST(TVectorGeometryTest, CombineMayWriteIntoAnOperand)
{
    TVector3f a{1, 2, 3}, b{10, 20, 30};
    // 1 + 0.5 x 10 = 6, and likewise 12 and 18.
    a = CombineVector3f(a, b, 0.5f);
    EXPECT_TRUE(IdenticalVector3f(a, TVector3f{6, 12, 18}));
    b = CombineVector3f(a, b, 1.0f);
    EXPECT_TRUE(IdenticalVector3f(b, TVector3f{16, 32, 48}));
    TVector3f m{2, 3, 4};
    MultiplyVector3fInPlace(m, m);
    EXPECT_TRUE(IdenticalVector3f(m, TVector3f{4, 9, 16}));
}

TEST(TVectorGeometryTest, ArrayFormsHonourCountAndAliasing)
{
    const TTexPoint src[1] = {{1, 2}};
    TTexPoint dst[2] = {{0, 0}, {-1, -1}};
    // The second argument is the offset and the fourth the scale: S = 1 x 2 + 10 = 12 and T = 2 x
    // 3 + 20 = 26.
    ScaleTranslateTexPointArray(src, {10, 20}, 1, {2, 3}, dst);
    EXPECT_EQ(dst[0].S, 12.0f);
    EXPECT_EQ(dst[0].T, 26.0f);
    EXPECT_EQ(dst[1].S, -1.0f); // canary past the count untouched

    TVector3f items[3] = {{1, 1, 1}, {2, 2, 2}, {99, 99, 99}};
    // A count of 0 touches nothing, even with source and target the same array.
    TranslateVector3fArray(items, {1, 0, 0}, 0, items);
    EXPECT_EQ(items[0].X, 1.0f);
    TranslateVector3fArray(items, {1, 0, 0}, 2, items);
    EXPECT_EQ(items[1].X, 3.0f);
    EXPECT_EQ(items[2].X, 99.0f);
    NormalizeVector3fArray(items, 2);
    EXPECT_NEAR(LengthVector3f(items[0]), 1.0f, 1e-6f);
    EXPECT_EQ(items[2].X, 99.0f);
}
