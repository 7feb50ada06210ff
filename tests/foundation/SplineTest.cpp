/*
 * Checks a cubic spline whose nodes sit at parameters 0, 1, 2 and so on, with up to four optional
 * coordinate arrays. The tests cover the slope solver on its own, then values and slopes evaluated
 * from the spline, and last the inverse search, which takes a value of one coordinate and returns
 * two others at the parameter found.
 */
#include "foundation/Spline.h"
#include "foundation/Assert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace tl::foundation;

TEST(TCubicSplineTest, StraightLineIsReproduced)
{
    const float x[] = {0, 1, 2, 3};
    const TCubicSpline spline(x, nullptr, nullptr, nullptr, 4);
    for (const float t : {-1.0f, 0.0f, 0.5f, 1.5f, 2.25f, 3.0f, 4.0f}) {
        EXPECT_NEAR(spline.SplineX(t), t, 1e-5f) << t; // extrapolates beyond both ends
        EXPECT_NEAR(spline.SplineSlopeX(t), 1.0f, 1e-5f) << t;
    }
    for (const float t : {-1.0f, 0.0f, 2.0f, 7.0f})
        EXPECT_EQ(spline.SplineW(t), 0.0f); // an absent coordinate is 0
}

TEST(TCubicSplineTest, NaturalSplineThroughNodes)
{
    // Slopes of 0, 1, 0: 2 D0 + D1 = 3, D0 + 4 D1 + D2 = 0, D1 + 2 D2 = -3 give (1.5, 0, -1.5).
    std::vector<float> slopes(3);
    // The right-hand side is three times the difference of the neighbouring values, one-sided at
    // the ends: 3 * (1 - 0) = 3, 3 * (0 - 0) = 0 and 3 * (0 - 1) = -3.
    SolveTridiagonalCholesky(std::vector<float>{3, 0, -3}, slopes);
    EXPECT_NEAR(slopes[0], 1.5f, 1e-6f);
    EXPECT_NEAR(slopes[1], 0.0f, 1e-6f);
    EXPECT_NEAR(slopes[2], -1.5f, 1e-6f);

    const float y[] = {0, 1, 0};
    const float z[] = {2, -1, 4};
    const float w[] = {5, 5, 5};
    const TCubicSpline spline(nullptr, y, z, w, 3);
    EXPECT_NEAR(spline.SplineSlopeY(0), 1.5f, 1e-5f);
    EXPECT_NEAR(spline.SplineSlopeY(2), -1.5f, 1e-5f);
    for (int i = 0; i < 3; ++i) {
        const TVector4f v = spline.SplineVector(float(i));
        EXPECT_NEAR(v.Y, y[i], 1e-5f);
        EXPECT_NEAR(v.Z, z[i], 1e-5f);
        EXPECT_NEAR(v.W, 5.0f, 1e-5f);
        EXPECT_EQ(v.X, 0.0f);
    }
    // Value and slope are continuous where the segments meet.
    const float e = 1e-3f;
    EXPECT_NEAR(spline.SplineZ(1 - e), spline.SplineZ(1 + e), 5e-2f);
    // The tolerance must allow for real curvature: the second derivative of Z at node 1 is 12, so
    // the slope changes by about 0.024 across the gap of 0.002.
    EXPECT_NEAR(spline.SplineSlopeZ(1 - e), spline.SplineSlopeZ(1 + e), 5e-2f);
    // t = n - 1 stays on the last segment: its end value, not a segment of its own.
    EXPECT_NEAR(spline.SplineZ(2.0f), 4.0f, 1e-5f);

    std::vector<float> none;
    std::vector<float> out(1);
    EXPECT_THROW(SolveTridiagonalCholesky(none, out), EAssertionFailed);
    std::vector<float> wrong(2);
    EXPECT_THROW(SolveTridiagonalCholesky(std::vector<float>{1, 2, 3}, wrong), EAssertionFailed);
}

TEST(TCubicSplineTest, DegenerateNodeCounts)
{
    const float one[] = {7};
    const TCubicSpline single(one, one, nullptr, nullptr, 1);
    EXPECT_EQ(single.SplineX(0), 7.0f);
    EXPECT_EQ(single.SplineY(3.5f), 7.0f);
    // The count decides, not the pointer: with no nodes the array is ignored and both value and
    // slope are 0.
    const TCubicSpline empty(one, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(empty.SplineX(0.5f), 0.0f);
    EXPECT_EQ(empty.SplineSlopeX(0.5f), 0.0f);
}

TEST(TCubicSplineTest, InverseSearchFindsParameter)
{
    const float x[] = {0, 2, 4, 6};
    const float y[] = {10, 11, 13, 16};
    const float z[] = {0, -1, -2, -3};
    const TCubicSpline spline(x, y, z, nullptr, 4);
    float yy = 0, zz = 0;
    ASSERT_TRUE(spline.SplineIntersecYZ(3.0f, yy, zz)); // X = 3 at t = 1.5
    EXPECT_NEAR(yy, spline.SplineY(1.5f), 1e-3f);
    EXPECT_NEAR(zz, -1.5f, 1e-3f);
    // X runs from 0 to 6 over the nodes, so -1 is not found, although evaluation itself
    // extrapolates.
    EXPECT_FALSE(spline.SplineIntersecYZ(-1.0f, yy, zz));
    float xx = 0;
    ASSERT_TRUE(spline.SplineIntersecXY(-2.5f, xx, yy)); // decreasing Z
    EXPECT_NEAR(xx, 5.0f, 1e-3f);
    ASSERT_TRUE(spline.SplineIntersecXZ(13.0f, xx, zz));
    EXPECT_NEAR(xx, 4.0f, 1e-3f);

    // Too steep for the 1e-4 stop in single precision: the search still ends.
    const float steep[] = {0, 1e9f, 2e9f};
    const TCubicSpline s2(steep, steep, nullptr, nullptr, 3);
    // Floats near 1.2e9 are 128 apart, so a difference below 1e-4 needs an exact hit. X and Y
    // share the same data, so the result should equal the value searched for, and 1e3 allows about
    // eight such steps.
    ASSERT_TRUE(s2.SplineIntersecYZ(1.234567e9f, yy, zz));
    EXPECT_NEAR(yy, 1.234567e9f, 1e3f);
}
