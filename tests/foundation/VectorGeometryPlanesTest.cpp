/*
 * Checks plane building, line, ray and sphere intersection, frustum culling and integer polygon
 * tests against values worked out by hand. A plane is held as four components whose value at a
 * point is the dot product of X, Y, Z with the normal plus W, so z = 5 facing +Z is (0, 0, 1, -5).
 * The two ray suites run from case tables: each row becomes one test that shares the body of its
 * fixture and takes its name from the row. Results that floats hold exactly are compared bit for
 * bit, the others through ExpectNear4.
 */
#include "foundation/VectorGeometry.h"
#include "tests/support/CaseNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace tl::foundation;
// The case tables of this file stand outside the anonymous namespace.
using tl::testsupport::PrintTo;

namespace {

// Used by the NaNDirection row: ordered comparisons with NaN are false, and the expected answer
// there is a miss.
constexpr float cNaN = std::numeric_limits<float>::quiet_NaN();

// A tolerance of 0 asks for equal values but, unlike the Identical functions, lets -0 stand for 0.
// A NaN fails at any tolerance.
void ExpectNear4(TVector4f a, TVector4f b, float tolerance)
{
    EXPECT_NEAR(a.X, b.X, tolerance);
    EXPECT_NEAR(a.Y, b.Y, tolerance);
    EXPECT_NEAR(a.Z, b.Z, tolerance);
    EXPECT_NEAR(a.W, b.W, tolerance);
}

} // namespace

TEST(TPlaneTest, PlanesFromTrianglesAndPoints)
{
    // The edges (2, 0, 0) and (0, 2, 0) cross to (0, 0, 4), which is scaled to unit length.
    // Swapping two corners would turn the normal round.
    EXPECT_TRUE(IdenticalVector3f(TriangleNormal({0, 0, 0}, {2, 0, 0}, {0, 2, 0}), TVector3f{0, 0, 1}));
    // Three points on one line have a zero cross product, and the result stays zero instead of
    // becoming NaN.
    EXPECT_TRUE(IdenticalVector3f(TriangleNormal({1, 1, 1}, {2, 2, 2}, {3, 3, 3}), TVector3f{0, 0, 0}));
    const TVector4f plane = PlaneFromTriangle({0, 0, 5}, {1, 0, 5}, {0, 1, 5});
    EXPECT_TRUE(IdenticalVector4f(plane, TVector4f{0, 0, 1, -5}));
    // The plane value at the point is 7 - 5 = 2, a true distance because the normal has unit
    // length.
    EXPECT_EQ(PlanePointDistance({3, 4, 7}, plane), 2.0f);
    // Dividing by the normal's length 4 must include W: -20 / 4 = -5. Scaling the normal alone
    // would move the plane.
    TVector4f scaled{0, 0, 4, -20};
    NormalizePlane(scaled);
    EXPECT_TRUE(IdenticalVector4f(scaled, plane));
    EXPECT_TRUE(IsInPositiveHalfSpace({0, 0, 6, 1}, {0, 0, 5, 1}, {0, 0, 1, 0}));
    // A point on the plane itself does not count as being on the positive side.
    EXPECT_FALSE(IsInPositiveHalfSpace({9, 9, 5, 1}, {0, 0, 5, 1}, {0, 0, 1, 0}));
}

TEST(TPlaneTest, DropPointOntoPlaneRefusesNegativeSideUnlessAllowed)
{
    // The plane is z = 1, so a point at z = 4 lies 3 above it and one at z = -4 lies 5 below.
    const TVector4f plane = PlaneFromPointNormal({0, 0, 1}, {0, 0, 1});
    const auto above = DropPointOntoPlane({2, 3, 4}, plane, false);
    ASSERT_TRUE(above);
    EXPECT_TRUE(IdenticalVector3f(*above, TVector3f{2, 3, 1}));
    EXPECT_FALSE(DropPointOntoPlane({2, 3, -4}, plane, false));
    // With the last argument true the same point moves 5 along the normal, up to z = 1.
    const auto below = DropPointOntoPlane({2, 3, -4}, plane, true);
    ASSERT_TRUE(below);
    EXPECT_TRUE(IdenticalVector3f(*below, TVector3f{2, 3, 1}));
}

TEST(TRayTest, LineAndRayAgainstPlane)
{
    const TVector4f plane{0, 0, 1, -5};
    TVector4f point{};
    // The line meets the plane behind its start too.
    EXPECT_EQ(LinePlaneIntersection({0, 0, 10, 1}, {0, 0, 1, 0}, plane, &point), 1);
    // 10 + t = 5 gives t = -5: a line runs both ways, unlike the rays below.
    ExpectNear4(point, {0, 0, 5, 1}, 0.0f);
    // A direction within the plane's own directions gives 0 when the line stays off the plane and
    // -1, as in the next check, when it lies in it.
    EXPECT_EQ(LinePlaneIntersection({0, 0, 10, 1}, {1, 0, 0, 0}, plane), 0);
    EXPECT_EQ(LinePlaneIntersection({0, 0, 5, 1}, {1, 0, 0, 0}, plane), -1);

    const TVector4f planePoint{0, 0, 5, 1}, normal{0, 0, 1, 0};
    EXPECT_FALSE(RayPlaneHit({0, 0, 0, 1}, {1, 0, 0, 0}, planePoint, normal, &point));  // parallel
    EXPECT_FALSE(RayPlaneHit({0, 0, 10, 1}, {0, 0, 1, 0}, planePoint, normal, &point)); // behind
    EXPECT_TRUE(RayPlaneHit({0, 0, 10, 1}, {0, 0, 1, 0}, planePoint, normal)); // no point: parallel test only
    // Clears the point so that a value left by an earlier call cannot satisfy the check.
    point = {};
    // The direction has length 2 and need not be normalized: t = 2.5 reaches z = 5.
    EXPECT_TRUE(RayPlaneHit({1, 2, 0, 1}, {0, 0, 2, 0}, planePoint, normal, &point));
    ExpectNear4(point, {1, 2, 5, 1}, 0.0f);
}

struct TTriangleRayCase
{
    const char* Name;
    TVector4f Start, Direction;
    bool Hit;
    // Read only when Hit is true, so the rows that miss leave it empty.
    TVector4f Point;
};

class TRayTriangleTest : public ::testing::TestWithParam<TTriangleRayCase>
{
};

TEST_P(TRayTriangleTest, HitsOnlyAheadAndInside)
{
    const TTriangleRayCase& c = GetParam();
    // Values that no row expects, so that both a missing write on a hit and a stray write on a
    // miss show up.
    TVector4f point{-1, -1, -1, -1}, normal{-1, -1, -1, -1};
    // Stops here on a wrong answer, since the outputs mean nothing then. The triangle has legs of
    // 2 along X and Y in the plane z = 0.
    ASSERT_EQ(RayTriangleHit(c.Start, c.Direction, {0, 0, 0}, {2, 0, 0}, {0, 2, 0}, &point, &normal), c.Hit);
    if (c.Hit) {
        ExpectNear4(point, c.Point, 1e-6f);
        // The unit normal (the scene code's ray casts rely on unit length), W 0.
        EXPECT_TRUE(IdenticalVector4f(normal, TVector4f{0, 0, 1, 0}));
    } else {
        EXPECT_TRUE(IdenticalVector4f(point, TVector4f{-1, -1, -1, -1})); // nothing written on a miss
    }
}

// Outside meets the plane at (1.5, 1.5), beyond the slanted edge x + y = 2. FromBelow expects the
// same +Z normal as Inside, so the normal follows the corner order and not the side the ray comes
// from.
INSTANTIATE_TEST_SUITE_P(
    Cases, TRayTriangleTest,
    ::testing::Values(
        TTriangleRayCase{"Inside", {0.5f, 0.5f, 3, 1}, {0, 0, -1, 0}, true, {0.5f, 0.5f, 0, 1}},
        TTriangleRayCase{"FromBelow", {0.5f, 0.5f, -3, 1}, {0, 0, 2, 0}, true, {0.5f, 0.5f, 0, 1}},
        TTriangleRayCase{"ThroughEdgeUZero", {0, 0.5f, 3, 1}, {0, 0, -1, 0}, true, {0, 0.5f, 0, 1}},
        TTriangleRayCase{"Outside", {1.5f, 1.5f, 3, 1}, {0, 0, -1, 0}, false, {}},
        TTriangleRayCase{"Behind", {0.5f, 0.5f, 3, 1}, {0, 0, 1, 0}, false, {}},
        TTriangleRayCase{"Parallel", {0.5f, 0.5f, 3, 1}, {1, 0, 0, 0}, false, {}},
        TTriangleRayCase{"NaNDirection", {0.5f, 0.5f, 3, 1}, {cNaN, 0, -1, 0}, false, {}}),
    [](const auto& info) { return std::string(info.param.Name); });

struct TSphereRayCase
{
    const char* Name;
    TVector4f Start;
    // Also tells how many of the two points below are compared: I1 from 1 on, I2 only at 2.
    std::int32_t Count;
    TVector4f I1, I2;
};

class TRaySphereTest : public ::testing::TestWithParam<TSphereRayCase>
{
};

TEST_P(TRaySphereTest, CountsHitsAheadOfStart)
{
    const TSphereRayCase& c = GetParam();
    // Sphere of radius 2 at (0, 0, 10); the ray runs along +Z.
    const TRaySphereHits hits = RaySphereHits(c.Start, {0, 0, 1, 0}, {0, 0, 10, 1}, 2.0f);
    ASSERT_EQ(hits.Count, c.Count);
    if (c.Count >= 1)
        ExpectNear4(hits.I1, c.I1, 1e-5f);
    if (c.Count == 2)
        ExpectNear4(hits.I2, c.I2, 1e-5f);
}

// A ray along the axis enters at 10 - 2 = 8 and leaves at 10 + 2 = 12. At X = 2 it touches the
// sphere in the single point z = 10, which a start at z = 11 has already passed.
INSTANTIATE_TEST_SUITE_P(
    Cases, TRaySphereTest,
    ::testing::Values(TSphereRayCase{"Through", {0, 0, 0, 1}, 2, {0, 0, 8, 1}, {0, 0, 12, 1}},
                      TSphereRayCase{"FromInsideExitOnly", {0, 0, 9, 1}, 1, {0, 0, 12, 1}, {}},
                      TSphereRayCase{"Beyond", {0, 0, 13, 1}, 0, {}, {}},
                      TSphereRayCase{"Grazing", {2, 0, 0, 1}, 1, {2, 0, 10, 1}, {}},
                      TSphereRayCase{"GrazingBehind", {2, 0, 11, 1}, 0, {}, {}},
                      TSphereRayCase{"Missing", {3, 0, 0, 1}, 0, {}, {}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(TRayTest, SphereApparentRadius)
{
    // A tangent from distance 5 to a sphere of radius 3 has length 4, from 25 - 9 = 16, which
    // gives 3 x 5 / 4 = 3.75.
    EXPECT_NEAR(SphereApparentRadius(5, 3), 3.0f * 5.0f / 4.0f, 1e-6f);
    EXPECT_NEAR(SphereApparentRadius(1000, 1), 1.0f, 1e-5f);
}

TEST(TFrustumTest, IdentityGivesUnitCubePlanes)
{
    // The normals point inwards: the left plane (1, 0, 0, 1) has the value x + 1, which is
    // positive inside.
    const TFrustum f = FrustumFromCombinedMatrix(cIdentityMatrix4f);
    EXPECT_TRUE(IdenticalVector4f(f.pLeft, TVector4f{1, 0, 0, 1}));
    EXPECT_TRUE(IdenticalVector4f(f.pRight, TVector4f{-1, 0, 0, 1}));
    EXPECT_TRUE(IdenticalVector4f(f.pTop, TVector4f{0, -1, 0, 1}));
    EXPECT_TRUE(IdenticalVector4f(f.pBottom, TVector4f{0, 1, 0, 1}));
    EXPECT_TRUE(IdenticalVector4f(f.pNear, TVector4f{0, 0, 1, 1}));
    EXPECT_TRUE(IdenticalVector4f(f.pFar, TVector4f{0, 0, -1, 1}));

    EXPECT_FALSE(IsSphereOutsideFrustum({0, 0, 0}, f, 0.1f));
    EXPECT_FALSE(IsSphereOutsideFrustum({1.2f, 0, 0}, f, 0.5f)); // straddles the right plane
    // The right plane gives 1 - 1.6 = -0.6, below -0.5, so the sphere is wholly outside. At 1.2
    // the value is only -0.2.
    EXPECT_TRUE(IsSphereOutsideFrustum({1.6f, 0, 0}, f, 0.5f));
    EXPECT_TRUE(IsSphereOutsideFrustum4f({0, 0, -3, 1}, f, 1.0f));
    EXPECT_FALSE(IsBoxSphereOutsideFrustum({0.9f, 0.9f, 0.9f}, {3, 3, 3}, f));
    // The box centre 2.6 lies 1.6 beyond the right plane, while half the diagonal is only about
    // 0.17.
    EXPECT_TRUE(IsBoxSphereOutsideFrustum({2.5f, -0.1f, -0.1f}, {2.7f, 0.1f, 0.1f}, f));
}

TEST(TFrustumTest, PerspectiveFrustumCullsBehindAndBeside)
{
    // The eye at z = 10 looks along -Z, so the near plane lies at z = 9 and the far plane at z =
    // -90.
    const TMatrix4f m = MultiplyMatrix4f(ViewMatrixLookAt({0, 0, 10, 1}, {0, 0, 0, 1}, {0, 1, 0, 0}),
                                         PerspectiveProjectionMatrix(60, 1, 1, 100));
    const TFrustum f = FrustumFromCombinedMatrix(m);
    EXPECT_FALSE(IsSphereOutsideFrustum({0, 0, 0}, f, 1));
    EXPECT_TRUE(IsSphereOutsideFrustum({0, 0, 20}, f, 1));   // behind the eye
    EXPECT_TRUE(IsSphereOutsideFrustum({30, 0, 0}, f, 1));   // far to the side
    EXPECT_TRUE(IsSphereOutsideFrustum({0, 0, -200}, f, 1)); // beyond the far plane
    // With unit normals the plane value is a distance: a sphere touching the near plane is kept.
    EXPECT_NEAR(PlaneValueAtPoint(f.pNear, {0, 0, 0}), 9.0f, 1e-4f);
}

TEST(TPolygonTest, EvenOddWithClosingEdge)
{
    const std::vector<TPoint> square{{10, 10}, {0, 10}, {0, 0}, {10, 0}};
    std::vector<TPoint> closed = square;
    closed.push_back(square.front());
    // The cast gives both pointers one type, which the braced list needs. The polygon counts as
    // closed whether or not it repeats its first point.
    for (const std::vector<TPoint>* poly : {&square, static_cast<const std::vector<TPoint>*>(&closed)}) {
        EXPECT_TRUE(PointInIntegerPolygon(*poly, {5, 5}));
        EXPECT_FALSE(PointInIntegerPolygon(*poly, {15, 5}));
        EXPECT_FALSE(PointInIntegerPolygon(*poly, {5, 15}));
    }
    EXPECT_EQ(square, (std::vector<TPoint>{{10, 10}, {0, 10}, {0, 0}, {10, 0}}));
    EXPECT_FALSE(PointInIntegerPolygon({}, {0, 0}));

    // Coordinates whose edge products overflow 32 bits still give the right answer.
    const std::vector<TPoint> big{{-2000000000, -2000000000},
                                  {2000000000, -2000000000},
                                  {2000000000, 2000000000},
                                  {-2000000000, 2000000000}};
    EXPECT_TRUE(PointInIntegerPolygon(big, {0, 0}));
    // One unit inside the corner: an edge here spans 4000000000, already more than 32 signed bits
    // hold.
    EXPECT_TRUE(PointInIntegerPolygon(big, {1999999999, 1999999999}));
    const std::vector<TPoint> diamond{{0, -2000000000}, {2000000000, 0}, {0, 2000000000}, {-2000000000, 0}};
    // The edge here is x + y = 2000000000. This point sums to 1999999998 and the next one to
    // 2000000002, so a tiny rounding error would flip an answer.
    EXPECT_TRUE(PointInIntegerPolygon(diamond, {999999999, 999999999}));
    EXPECT_FALSE(PointInIntegerPolygon(diamond, {1000000001, 1000000001}));
}
