/*
 * Checks scalar float helpers at the inputs where rounding, signs, NaN, infinities or buffer
 * lengths decide the result. Conversions to an integer run from a table in which each row carries
 * the routine to call, so one parameterised body covers them. The other helpers have plain tests
 * that build their own inputs and share no changing state, so their order does not matter.
 */
#include "foundation/ScalarHelpers.h"

#include "foundation/Assert.h"
#include "tests/support/CaseNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

using namespace tl::foundation;

namespace {

using tl::testsupport::PrintTo;

constexpr float cNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float cInf = std::numeric_limits<float>::infinity();

struct TIntCase
{
    // Becomes the suffix of the test name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* Name;
    std::int32_t (*Routine)(float);
    float Input;
    std::int32_t Expected;
};

class TFloatToIntegerTest : public ::testing::TestWithParam<TIntCase>
{
};

} // namespace

TEST_P(TFloatToIntegerTest, GivesTheExpectedInteger)
{
    EXPECT_EQ(GetParam().Routine(GetParam().Input), GetParam().Expected);
}

// Rounding ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. Floats just
// below 2^31 are 128 apart, so 2147483520 is the largest that fits in 32 bits, and the next one,
// 2147483648, is already one past the maximum. SignOfSingle has no indefinite result: NaN gives 0,
// as negative zero does.
INSTANTIATE_TEST_SUITE_P(
    Cases, TFloatToIntegerTest,
    ::testing::Values(
        TIntCase{"FloorNegativeWhole", FloorToInteger, -2.0f, -2},
        TIntCase{"FloorNegativeHalf", FloorToInteger, -2.5f, -3},
        TIntCase{"FloorPositive", FloorToInteger, 2.7f, 2},
        TIntCase{"CeilNegativeHalf", CeilToInteger, -2.5f, -2}, TIntCase{"CeilWhole", CeilToInteger, 2.0f, 2},
        TIntCase{"CeilPositive", CeilToInteger, 2.1f, 3}, TIntCase{"RoundTieDown", RoundToInteger, 2.5f, 2},
        TIntCase{"RoundTieUp", RoundToInteger, 3.5f, 4},
        TIntCase{"RoundNegativeTie", RoundToInteger, -2.5f, -2},
        TIntCase{"TruncNegative", TruncToInteger, -2.9f, -2},
        TIntCase{"TruncLargeNegativeInRange", TruncToInteger, -2147483520.0f, -2147483520},
        TIntCase{"TruncLargestFloatInRange", TruncToInteger, 2147483520.0f, 2147483520},
        // NaN and out-of-range values give the integer indefinite, never a raw cast.
        TIntCase{"TruncNaN", TruncToInteger, cNaN, cIntegerIndefinite},
        TIntCase{"RoundNaN", RoundToInteger, cNaN, cIntegerIndefinite},
        TIntCase{"FloorNaN", FloorToInteger, cNaN, cIntegerIndefinite},
        TIntCase{"CeilNaN", CeilToInteger, cNaN, cIntegerIndefinite},
        TIntCase{"TruncTooLarge", TruncToInteger, 3e9f, cIntegerIndefinite},
        TIntCase{"RoundTooSmall", RoundToInteger, -3e9f, cIntegerIndefinite},
        TIntCase{"RoundTwoToThe31", RoundToInteger, 2147483648.0f, cIntegerIndefinite},
        TIntCase{"FloorInfinity", FloorToInteger, -cInf, cIntegerIndefinite},
        TIntCase{"CeilInfinity", CeilToInteger, cInf, cIntegerIndefinite},
        TIntCase{"SignNegative", SignOfSingle, -0.5f, -1}, TIntCase{"SignZero", SignOfSingle, -0.0f, 0},
        TIntCase{"SignNaN", SignOfSingle, cNaN, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(TScalarHelpersTest, WrapDegreesRemovesWholeTurns)
{
    // Both ends of the range are kept: 540 - 360 stays at 180 and -900 + 720 stays at -180,
    // although they are the same direction.
    EXPECT_EQ(WrapDegrees(540.0f), 180.0f);
    EXPECT_EQ(WrapDegrees(-190.0f), 170.0f);
    EXPECT_EQ(WrapDegrees(181.0f), -179.0f);
    EXPECT_EQ(WrapDegrees(-180.0f), -180.0f);
    EXPECT_EQ(WrapDegrees(-900.0f), -180.0f);
    EXPECT_EQ(WrapDegrees(450.0f), 90.0f);
}

TEST(TScalarHelpersTest, PowerSingleRules)
{
    EXPECT_EQ(PowerSingle(0.0f, 0.0f), 1.0f);
    EXPECT_EQ(PowerSingle(-2.0f, 3.0f), -8.0f);
    EXPECT_TRUE(std::isnan(PowerSingle(-8.0f, 1.0f / 3.0f)));
    EXPECT_EQ(PowerSingle(0.0f, -1.0f), cInf);
    EXPECT_EQ(PowerSingle(0.0f, 2.5f), 0.0f);
    EXPECT_EQ(PowerSingle(2.0f, -2.0f), 0.25f);
    EXPECT_NEAR(PowerSingle(8.0f, 1.0f / 3.0f), 2.0f, 1e-6f);
    // The most negative exponent has no 32-bit magnitude; it must still give the reciprocal power.
    EXPECT_EQ(IntegerPower(std::numeric_limits<std::int32_t>::min(), 1.0f), 1.0);
    // 2 to the power -2147483648 is far below the smallest double, so it underflows to 0.
    EXPECT_EQ(IntegerPower(std::numeric_limits<std::int32_t>::min(), 2.0f), 0.0);
    // The exponent comes first: this is 2 to the power -3, or 1/8.
    EXPECT_EQ(IntegerPower(-3, 2.0f), 0.125);
    EXPECT_EQ(IntegerPower(10, -1.5f), std::pow(-1.5, 10));
}

TEST(TScalarHelpersTest, ClampTestsMinimumFirstSoNaNGivesMinimum)
{
    EXPECT_EQ(ClampSingle(5.0f, 0.0f, 1.0f), 1.0f);
    EXPECT_EQ(ClampSingle(-5.0f, 0.0f, 1.0f), 0.0f);
    EXPECT_EQ(ClampSingle(0.25f, 0.0f, 1.0f), 0.25f);
    EXPECT_EQ(ClampSingle(cNaN, 0.0f, 1.0f), 0.0f);
    // A minimum other than 0 shows that NaN yields the bound itself and not a fixed zero.
    EXPECT_EQ(ClampSingle(cNaN, -3.0f, 1.0f), -3.0f);
}

TEST(TScalarHelpersTest, MinMaxKeepFirstOnTiesAndArraysGiveZeroWhenEmpty)
{
    // -0.0f == 0.0f holds, so EXPECT_EQ could not tell which argument came back; the sign bit can.
    EXPECT_TRUE(std::signbit(MinOfTwoSingles(-0.0f, 0.0f)));
    EXPECT_FALSE(std::signbit(MaxOfTwoSingles(0.0f, -0.0f)));
    EXPECT_TRUE(IsBetween(2.0f, 3.0f, 1.0f));
    EXPECT_TRUE(IsBetween(3.0f, 3.0f, 1.0f));
    EXPECT_FALSE(IsBetween(3.5f, 3.0f, 1.0f));
    const float values[] = {3.0f, -1.0f, 7.0f};
    EXPECT_EQ(MinOfSingleArray(values, 3), -1.0f);
    EXPECT_EQ(MaxOfSingleArray(values, 3), 7.0f);
    // A count of 0 or -1 gives 0 whatever the array holds, so a caller cannot tell it from a real
    // extreme of 0.
    EXPECT_EQ(MinOfSingleArray(values, 0), 0.0f);
    EXPECT_EQ(MaxOfSingleArray(values, -1), 0.0f);
    EXPECT_EQ(MinOfSingleOpenArray({}), 0.0f);
    EXPECT_EQ(MaxOfSingleOpenArray(values), 7.0f);
}

TEST(TScalarHelpersTest, FillSinCosTablesBothBranches)
{
    // One entry: only index 0, at the start angle.
    std::vector<float> s1{9.0f, 9.0f}, c1{9.0f, 9.0f};
    // The spans cover one element of two; the 9s behind them would reveal a write past the end.
    FillSinCosTables(std::span<float>(s1).first(1), std::span<float>(c1).first(1), 30.0f, 90.0f);
    EXPECT_NEAR(s1[0], 0.5f, 1e-6f);
    EXPECT_EQ(s1[1], 9.0f);
    EXPECT_EQ(c1[1], 9.0f);

    for (const std::size_t count : {361u, 1201u}) { // the recurrence, then direct evaluation
        std::vector<float> s(count), c(count);
        FillSinCosTables(s, c, 0.0f, 360.0f);
        for (std::size_t i = 0; i < count; ++i) {
            // Dividing by count - 1 makes both ends entries. With 361 entries the step is just
            // over 1 degree, so index 90 is close to 90 degrees and the last entry lands on
            // 360.00001.
            const double a = double(i) * (360.0 + 1e-5) / double(count - 1) * std::numbers::pi / 180.0;
            ASSERT_NEAR(s[i], std::sin(a), 1e-5) << count << " entries, index " << i;
            ASSERT_NEAR(c[i], std::cos(a), 1e-5) << count << " entries, index " << i;
        }
    }

    std::vector<float> a(3), b(4);
    EXPECT_THROW(FillSinCosTables(a, b, 0.0f, 1.0f), EAssertionFailed);
}

TEST(TScalarHelpersTest, InverseSquareRootAndArcs)
{
    EXPECT_EQ(InverseSquareRoot(0.0f), cInf);
    EXPECT_EQ(InverseSquareRoot(4.0f), 0.5f);
    EXPECT_NEAR(double(ArcCosine(0.5L)), std::numbers::pi / 3, 1e-15);
    EXPECT_NEAR(double(ArcSine(-1.0L)), -std::numbers::pi / 2, 1e-15);
    EXPECT_NEAR(ArcCosineSingle(-1.0f), std::numbers::pi_v<float>, 1e-6f);
    EXPECT_NEAR(RadiansToDegreesSingle(DegreesToRadiansSingle(123.0f)), 123.0f, 1e-4f);
}

TEST(TScalarHelpersTest, BufferRoutinesHonourCount)
{
    std::vector<float> v{1, 2, 3, 4};
    // Elements past the count stay unchanged: scaling three gives 2, 4, 6, 4, then offsetting two
    // gives 3, 5, 6, 4.
    ScaleSingleBuffer(v.data(), 3, 2.0f);
    OffsetSingleBuffer(v.data(), 2, 1.0f);
    EXPECT_EQ(v, (std::vector<float>{3, 5, 6, 4}));
    const std::vector<float> src{10, 20, 30, 40};
    AddSingleBuffers(v.data(), src.data(), 4);
    EXPECT_EQ(v, (std::vector<float>{13, 25, 36, 44}));
    ScaleSingleDynArray(v, 0.5f);
    EXPECT_EQ(v[3], 22.0f);
    std::vector<float> empty;
    ScaleSingleDynArray(empty, 2.0f);
    EXPECT_TRUE(empty.empty());
}
