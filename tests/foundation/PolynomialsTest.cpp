/*
 * Checks the real-root solvers for degrees two to four, and the small helpers beside them, against
 * known results. Each case passes through Solve, which picks the solver; the roots are then
 * sorted, so the solver's own order does not matter, and compared one by one within the case's
 * tolerance. Several cases have zero as leading coefficient, so that an equation of lower degree
 * reaches a solver for a higher one.
 */
#include "foundation/Polynomials.h"
#include "tests/support/CaseNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace tl::foundation;

namespace {

using tl::testsupport::PrintTo;

struct TRootCase
{
    const char* Name;
    std::vector<double> Coefficients; ///< lowest degree first
    std::vector<double> Roots;        ///< sorted, with multiplicity as returned
    // Largest allowed difference for each root; 0 demands the exact value.
    double Tolerance;
};

// Goes by the number of coefficients, not by the true degree: {-6, 3, 0} is linear but has three,
// so QuadraticRoots gets it. Any size other than 3 or 4 falls to the quartic, so fewer than three
// entries would be read past the end.
TDoubleArray Solve(const std::vector<double>& c)
{
    switch (c.size()) {
    case 3:
        return QuadraticRoots({c[0], c[1], c[2]});
    case 4:
        return CubicRoots({c[0], c[1], c[2], c[3]});
    default:
        return QuarticRoots({c[0], c[1], c[2], c[3], c[4]});
    }
}

class TPolynomialRootsTest : public ::testing::TestWithParam<TRootCase>
{
};

} // namespace

TEST_P(TPolynomialRootsTest, FindsRealRoots)
{
    TDoubleArray roots = Solve(GetParam().Coefficients);
    std::sort(roots.begin(), roots.end());
    // Must stop the test on a mismatch, since the loop indexes the expected roots by the number
    // found.
    ASSERT_EQ(roots.size(), GetParam().Roots.size());
    for (std::size_t i = 0; i < roots.size(); ++i)
        EXPECT_NEAR(roots[i], GetParam().Roots[i], GetParam().Tolerance) << "root " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TPolynomialRootsTest,
    ::testing::Values(TRootCase{"QuadraticTwo", {-4, 0, 1}, {-2, 2}, 0},
                      TRootCase{"QuadraticDouble", {1, 2, 1}, {-1}, 0},
                      TRootCase{"QuadraticNone", {1, 0, 1}, {}, 0},
                      // Without a square term the equation is linear, never a division by zero.
                      TRootCase{"LinearAsQuadratic", {-6, 3, 0}, {2}, 0},
                      TRootCase{"ConstantAsQuadratic", {5, 0, 0}, {}, 0},
                      TRootCase{"CubicThree", {-6, 11, -6, 1}, {1, 2, 3}, 1e-5},
                      TRootCase{"CubicOne", {-8, 0, 0, 1}, {2}, 1e-6},
                      TRootCase{"CubicDoubleRoot", {4, -8, 5, -1}, {1, 2, 2}, 1e-5}, // -(x-1)(x-2)^2
                      TRootCase{"CubicTriple", {0, 0, 0, 1}, {0}, 0},
                      TRootCase{"CubicAsQuadratic", {-4, 0, 1, 0}, {-2, 2}, 0},
                      TRootCase{"CubicAsLinear", {1, 2, 0, 0}, {-0.5}, 0},
                      // The resolvent root z = 2 comes from the three-root branch, whose inverse square
                      // root is taken in single precision; u = sqrt(z^2 - r) magnifies that to ~1e-4.
                      TRootCase{"QuarticFour", {4, 0, -5, 0, 1}, {-2, -1, 1, 2}, 5e-4},
                      TRootCase{"QuarticZeroTwice", {0, 0, 0, 0, 1}, {0, 0}, 0},
                      TRootCase{"QuarticShifted", {24, -50, 35, -10, 1}, {1, 2, 3, 4}, 1e-4},
                      TRootCase{"QuarticNone", {1, 0, 0, 0, 1}, {}, 0},
                      // A ray through a torus's tube: the first resolvent root (of three) has v < 0.
                      TRootCase{"QuarticTubeCrossing", {-0.0063, 0, 0.62, 0, 1}, {-0.1, 0.1}, 1e-6},
                      TRootCase{"QuarticFourUnevenlySpaced", {9, -7.5, -5, 2.5, 1}, {-3, -2, 1, 1.5}, 1e-4},
                      TRootCase{"QuarticAsCubic", {-6, 11, -6, 1, 0}, {1, 2, 3}, 1e-5}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(TPolynomialsTest, MinNonNegativeRoot)
{
    // Negative roots are passed over and zero counts as a valid answer. With no candidate the
    // result is therefore empty, not 0.
    EXPECT_EQ(MinNonNegativeRoot({-3, 2, 0.5}), 0.5);
    EXPECT_EQ(MinNonNegativeRoot({-3, 0, 2}), 0.0);
    EXPECT_FALSE(MinNonNegativeRoot({-1, -2}));
    EXPECT_FALSE(MinNonNegativeRoot({}));
}

TEST(TPolynomialsTest, CubeRootAndZeroTest)
{
    EXPECT_NEAR(CubeRoot(27.0), 3.0, 1e-6);
    // The sign has to be handled apart: a general power with a fractional exponent gives no real
    // result for a negative base.
    EXPECT_NEAR(CubeRoot(-8.0), -2.0, 1e-6);
    EXPECT_EQ(CubeRoot(0.0), 0.0);
    // The limit lies between 1e-40 and 1e-39 and applies to the magnitude, whatever the sign.
    EXPECT_TRUE(IsNearZero(1e-40));
    EXPECT_TRUE(IsNearZero(-1e-41));
    EXPECT_FALSE(IsNearZero(1e-39));
}
