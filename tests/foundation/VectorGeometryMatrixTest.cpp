#include "foundation/Assert.h"
#include "foundation/VectorGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

using namespace tl::foundation;

namespace {

void ExpectMatrixNear(const TMatrix4f& a, const TMatrix4f& b, float tolerance)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(a[i][j], b[i][j], tolerance) << "element " << i << "," << j;
}

void ExpectVectorNear(TVector3f a, TVector3f b, float tolerance)
{
    EXPECT_NEAR(a.X, b.X, tolerance);
    EXPECT_NEAR(a.Y, b.Y, tolerance);
    EXPECT_NEAR(a.Z, b.Z, tolerance);
}

/// The same rotation, whichever of the two signs the quaternion carries.
void ExpectSameRotation(const TQuaternion& a, const TQuaternion& b, float tolerance)
{
    const float dot = DotVector3f(a.ImagPart, b.ImagPart) + a.RealPart * b.RealPart;
    EXPECT_NEAR(std::fabs(dot), 1.0f, tolerance);
}

TMatrix4f RandomAffine(std::mt19937& rng)
{
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    TMatrix4f m = AxisAngleRotationMatrix({u(rng), u(rng), u(rng)}, 3.0f * u(rng));
    m = MultiplyMatrix4f(ScalingMatrixFromVector3f({1.5f + u(rng), 1.5f + u(rng), 1.5f + u(rng)}), m);
    m.W = {5 * u(rng), 5 * u(rng), 5 * u(rng), 1};
    return m;
}

} // namespace

TEST(TMatrixTest, ProductAppliesLeftOperandFirst)
{
    const TMatrix4f t = TranslationMatrixFromVector3f({1, 0, 0});
    const TMatrix4f r = RotationMatrixZFromAngle(std::numbers::pi_v<float> / 2);
    // (0,0,0) translated to (1,0,0), then a quarter turn about Z takes it to (0,1,0).
    ExpectVectorNear(TransformPoint3f({0, 0, 0}, MultiplyMatrix4f(t, r)), {0, 1, 0}, 1e-6f);
    ExpectVectorNear(TransformPoint3f({0, 0, 0}, MultiplyMatrix4f(r, t)), {1, 0, 0}, 1e-6f);
    // A row vector through the product equals the vector through each matrix in turn.
    const TVector4f v{0.3f, -2.0f, 5.0f, 1.0f};
    const TVector4f direct = TransformVector4f(v, MultiplyMatrix4f(t, r));
    const TVector4f stepwise = TransformVector4f(TransformVector4f(v, t), r);
    EXPECT_NEAR(direct.X, stepwise.X, 1e-5f);
    EXPECT_NEAR(direct.Y, stepwise.Y, 1e-5f);
    TMatrix4f a = t;
    a = MultiplyMatrix4fAliasSafe(a, a);
    EXPECT_EQ(a.W.X, 2.0f);
}

TEST(TMatrixTest, InverseRoundTripsAndSingularGivesIdentity)
{
    TMatrix4f zero = cZeroMatrix4f;
    InvertMatrix4fInPlace(zero);
    EXPECT_TRUE(IdenticalMatrix4f(zero, cIdentityMatrix4f));

    std::mt19937 rng(7);
    for (int i = 0; i < 50; ++i) {
        const TMatrix4f m = RandomAffine(rng);
        ExpectMatrixNear(MultiplyMatrix4f(m, InvertedMatrix4f(m)), cIdentityMatrix4f, 1e-4f);
    }
    // A general matrix with a non-affine last column.
    const TMatrix4f g{{2, 1, 0, 0.5f}, {0, 3, 1, 0}, {1, 0, 4, 0.25f}, {1, 2, 3, 1}};
    ExpectMatrixNear(MultiplyMatrix4f(InvertedMatrix4f(g), g), cIdentityMatrix4f, 1e-5f);
    EXPECT_NEAR(DeterminantMatrix4f(ScalingMatrixFromVector3f({2, 3, 4})), 24.0f, 0.0f);
    EXPECT_EQ(Determinant3x3(1, 0, 0, 0, 1, 0, 0, 0, 1), 1.0f);
}

TEST(TMatrixTest, SimilarityInverseMatchesGeneralInverse)
{
    TMatrix4f m =
        MultiplyMatrix4f(ScalingMatrixFromVector3f({2, 2, 2}), AxisAngleRotationMatrix({1, 2, 3}, 0.7f));
    m.W = {3, -4, 5, 1};
    ExpectMatrixNear(InvertSimilarityMatrix(m), InvertedMatrix4f(m), 1e-5f);
    EXPECT_TRUE(IdenticalMatrix4f(InvertSimilarityMatrix(cZeroMatrix4f), cIdentityMatrix4f));
}

TEST(TMatrixTest, AxisAngleRotatesRowVectorsAgainstTheSinCosConstructors)
{
    // The axis-angle matrix is the transpose of the one-axis matrices of the same angle: for row
    // vectors it turns the other way, and callers pass the angle's sign accordingly.
    const float a = 0.6f;
    auto transposed = [](TMatrix4f m) {
        TransposeMatrix4fInPlace(m);
        return m;
    };
    ExpectMatrixNear(AxisAngleRotationMatrix({0, 0, 5}, a),
                     transposed(RotationMatrixZFromSinCos(std::sin(a), std::cos(a))), 1e-6f);
    ExpectMatrixNear(AxisAngleRotationMatrix({2, 0, 0}, a),
                     transposed(RotationMatrixXFromSinCos(std::sin(a), std::cos(a))), 1e-6f);
    ExpectMatrixNear(AxisAngleRotationMatrix4f({0, 1, 0, 9}, a),
                     transposed(RotationMatrixYFromSinCos(std::sin(a), std::cos(a))), 1e-6f);
    // A zero axis leaves only the cosine on the diagonal instead of NaNs.
    EXPECT_FALSE(std::isnan(AxisAngleRotationMatrix({0, 0, 0}, a).X.X));
    TVector4f v{1, 0, 0, 1};
    RotateVector4fAroundAxis3f(v, {0, 0, 1}, std::numbers::pi_v<float> / 2);
    EXPECT_NEAR(v.X, 0.0f, 1e-6f);
    EXPECT_NEAR(v.Y, -1.0f, 1e-6f);
    EXPECT_EQ(v.W, 1.0f);
    // Turning back about the same axis restores the vector.
    RotateVector4fAroundAxis4f(v, {0, 0, 1, 0}, -std::numbers::pi_v<float> / 2);
    EXPECT_NEAR(v.X, 1.0f, 1e-6f);
    EXPECT_NEAR(v.Y, 0.0f, 1e-6f);
}

TEST(TMatrixTest, OrthonormalizeGivesRightHandedUnitRows)
{
    TMatrix4f m{{2, 0.1f, 0, 7}, {0.2f, 3, 0, 7}, {0, 0, 9, 7}, {1, 2, 3, 4}};
    OrthonormalizeMatrix4f(m);
    EXPECT_NEAR(LengthVector4fXYZ(m.X), 1.0f, 1e-6f);
    EXPECT_NEAR(LengthVector4fXYZ(m.Y), 1.0f, 1e-6f);
    EXPECT_NEAR(DotVector4f(m.X, m.Y), 0.0f, 1e-6f);
    EXPECT_NEAR(DeterminantMatrix4f(m), 1.0f, 1e-5f);
    EXPECT_TRUE(IdenticalVector4f(m.W, TVector4f{0, 0, 0, 1}));
}

TEST(TMatrixTest, LookAtMapsEyeToOriginAndTargetOntoNegativeZ)
{
    const TVector4f eye{3, 4, 5, 1}, target{-1, 2, 0, 1}, up{0, 1, 0, 0};
    const TMatrix4f view = ViewMatrixLookAt(eye, target, up);
    const TVector4f e = TransformVector4f(eye, view);
    EXPECT_NEAR(LengthVector4fXYZ(e), 0.0f, 1e-5f);
    const TVector4f t = TransformVector4f(target, view);
    EXPECT_NEAR(t.X, 0.0f, 1e-5f);
    EXPECT_NEAR(t.Y, 0.0f, 1e-5f);
    EXPECT_NEAR(t.Z, -DistanceVector4fXYZ(eye, target), 1e-5f);
    // Up stays up: a point above the target is above the view axis.
    EXPECT_GT(TransformVector4f({-1, 3, 0, 1}, view).Y, 0.0f);
}

TEST(TMatrixTest, PerspectiveClampsFieldOfView)
{
    EXPECT_TRUE(IdenticalMatrix4f(PerspectiveProjectionMatrix(200, 1.5f, 1, 100),
                                  PerspectiveProjectionMatrix(179.9f, 1.5f, 1, 100)));
    // fov below 0 acts as 0: zero top and bottom, so the X and Y scales are infinite.
    const TMatrix4f p = PerspectiveProjectionMatrix(-5, 1.5f, 1, 100);
    EXPECT_TRUE(IdenticalMatrix4f(p, PerspectiveProjectionMatrix(0, 1.5f, 1, 100)));
    EXPECT_TRUE(std::isinf(p.Y.Y));
    const TMatrix4f q = PerspectiveProjectionMatrix(90, 2, 1, 100);
    EXPECT_NEAR(q.Y.Y, 1.0f, 1e-6f);
    EXPECT_NEAR(q.X.X, 0.5f, 1e-6f);
    EXPECT_EQ(q.Z.W, -1.0f);
}

TEST(TMatrixTest, ProjectUnprojectRoundTrip)
{
    const TRectangle viewport{10, 20, 640, 480};
    const TMatrix4f combined = MultiplyMatrix4f(ViewMatrixLookAt({0, 0, 10, 1}, {0, 0, 0, 1}, {0, 1, 0, 0}),
                                                PerspectiveProjectionMatrix(60, 640.0f / 480.0f, 1, 100));
    for (const TVector4f p : {TVector4f{0, 0, 0, 1}, TVector4f{1.5f, -2, 3, 1}, TVector4f{-3, 2, -20, 1}}) {
        const TWindowPoint w = ProjectToWindow(p, combined, viewport);
        ASSERT_TRUE(w.Success);
        EXPECT_GT(w.Point.Z, 0.0f);
        EXPECT_LT(w.Point.Z, 1.0f);
        const TWindowPoint back = UnprojectFromWindow(w.Point, combined, viewport);
        ASSERT_TRUE(back.Success);
        ExpectVectorNear({back.Point.X, back.Point.Y, back.Point.Z}, {p.X, p.Y, p.Z}, 2e-3f);
    }
    // The origin sits in the middle of the viewport.
    const TWindowPoint centre = ProjectToWindow({0, 0, 0, 1}, combined, viewport);
    EXPECT_NEAR(centre.Point.X, 330.0f, 1e-3f);
    EXPECT_NEAR(centre.Point.Y, 260.0f, 1e-3f);

    // A point on the eye plane has clip W = 0: failure, with the clip coordinates kept.
    const TWindowPoint atEye = ProjectToWindow({2, 1, 10, 1}, combined, viewport);
    EXPECT_FALSE(atEye.Success);
    EXPECT_EQ(atEye.Point.W, 0.0f);
    EXPECT_NE(atEye.Point.X, 0.0f);
}

TEST(TMatrixTest, PickRegionMapsPickRectangleToClipVolume)
{
    const TRectangle viewport{0, 0, 200, 100};
    EXPECT_TRUE(IdenticalMatrix4f(PickRegionMatrix(5, 5, 0, 4, viewport), cIdentityMatrix4f));
    const TMatrix4f pick = PickRegionMatrix(50, 25, 10, 10, viewport);
    // The pick centre (50, 25) is at normalized (-0.5, -0.5): it lands on the clip origin.
    const TVector4f c = TransformVector4f({-0.5f, -0.5f, 0, 1}, pick);
    EXPECT_NEAR(c.X, 0.0f, 1e-5f);
    EXPECT_NEAR(c.Y, 0.0f, 1e-5f);
    // Its right edge, 5 pixels away, lands on clip X = 1.
    EXPECT_NEAR(TransformVector4f({-0.45f, -0.5f, 0, 1}, pick).X, 1.0f, 1e-5f);
}

TEST(TMatrixTest, DecomposeGivesScaleShearRotationTranslation)
{
    const auto rot = DecomposeMatrix4f(RotationMatrixZFromAngle(0.5f));
    ASSERT_TRUE(rot);
    const float expected[16] = {1, 1, 1, 0, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR((*rot)[i], expected[i], 1e-6f) << "component " << i;

    // Scale (2, 3, 4) decomposes to lengths, not squared lengths.
    TMatrix4f m =
        MultiplyMatrix4f(ScalingMatrixFromVector3f({2, 3, 4}),
                         MultiplyMatrix4f(RotationMatrixXFromSinCos(std::sin(0.3f), std::cos(0.3f)),
                                          RotationMatrixYFromSinCos(std::sin(-0.2f), std::cos(-0.2f))));
    m.W = {7, 8, 9, 1};
    const auto k = DecomposeMatrix4f(m);
    ASSERT_TRUE(k);
    const float scaled[12] = {2, 3, 4, 0, 0, 0, 0.3f, -0.2f, 0, 7, 8, 9};
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR((*k)[i], scaled[i], 2e-6f * 9) << "component " << i;

    // A shear of Y along X is reported divided by the row lengths.
    TMatrix4f sheared = ScalingMatrixFromVector3f({2, 2, 2});
    sheared.Y.X = 1.0f;
    const auto s = DecomposeMatrix4f(sheared);
    ASSERT_TRUE(s);
    EXPECT_NEAR((*s)[3], 0.5f, 1e-6f);
    EXPECT_NEAR((*s)[1], 2.0f, 1e-6f);

    // A perspective column comes out as the perspective components; scale and translation stay.
    TMatrix4f persp = TranslationMatrixFromVector3f({1, 2, 3});
    persp.X.W = 0.5f;
    const auto pk = DecomposeMatrix4f(persp);
    ASSERT_TRUE(pk);
    // (0.5, 0, 0, 1) through the transposed inverse of the translation (1, 2, 3): W = 1 - 0.5 x 1.
    const float withPerspective[16] = {1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 2, 3, 0.5f, 0, 0, 0.5f};
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR((*pk)[i], withPerspective[i], 1e-6f) << "component " << i;

    TMatrix4f noW = cIdentityMatrix4f;
    noW.W.W = 0;
    EXPECT_FALSE(DecomposeMatrix4f(noW));
    EXPECT_FALSE(DecomposeMatrix4f(ScalingMatrixFromVector3f({1, 0, 1})));
}

TEST(TQuaternionTest, MatrixConversionsRoundTrip)
{
    const TQuaternion id = QuaternionFromRotationMatrix(cIdentityMatrix4f);
    EXPECT_TRUE(IdenticalVector3f(id.ImagPart, TVector3f{0, 0, 0}));
    EXPECT_EQ(id.RealPart, 1.0f);
    EXPECT_TRUE(IdenticalMatrix4f(RotationMatrixFromQuaternion({{0, 0, 0}, 2}), cIdentityMatrix4f));

    std::mt19937 rng(11);
    std::normal_distribution<float> n;
    for (int i = 0; i < 200; ++i) {
        TQuaternion q{{n(rng), n(rng), n(rng)}, n(rng)};
        if (i % 4 == 0)
            q.RealPart = 0.01f * q.RealPart; // near half turns: the branches without the trace
        NormalizeQuaternionInPlace(q);
        ExpectSameRotation(QuaternionFromRotationMatrix(RotationMatrixFromQuaternion(q)), q, 1e-5f);
    }
    // A matrix from a quaternion turns like the one-axis matrices (against the axis-angle matrix).
    ExpectMatrixNear(RotationMatrixFromQuaternion(QuaternionFromAxisAngle({1, 1, 0}, 40)),
                     AxisAngleRotationMatrix({1, 1, 0}, -DegreesToRadiansSingle(40)), 1e-6f);
}

TEST(TQuaternionTest, NormalizeAndZeroAxis)
{
    TQuaternion tiny{{1e-31f, 0, 0}, 0};
    NormalizeQuaternionInPlace(tiny);
    EXPECT_EQ(tiny.RealPart, 1.0f);
    EXPECT_EQ(tiny.ImagPart.X, 0.0f);
    TQuaternion q{{0, 3, 0}, 4};
    EXPECT_EQ(QuaternionMagnitude(q), 5.0f);
    const float imag[3] = {1, 2, 3};
    EXPECT_EQ(QuaternionFromSingles(imag, 4).ImagPart.Z, 3.0f);
    // A zero axis names no rotation: the identity, not NaNs.
    const TQuaternion z = QuaternionFromAxisAngle({0, 0, 0}, 30);
    EXPECT_TRUE(IdenticalVector3f(z.ImagPart, TVector3f{0, 0, 0}));
    EXPECT_EQ(z.RealPart, 1.0f);
}

TEST(TQuaternionTest, SlerpTakesShorterArc)
{
    const TQuaternion q = QuaternionFromAxisAngle({1, 2, 3}, 70);
    const TQuaternion minusQ{NegateVector3f(q.ImagPart), -q.RealPart};
    for (const float t : {0.0f, 0.3f, 1.0f}) {
        const TQuaternion r = SlerpQuaternion(q, minusQ, t);
        EXPECT_NEAR(r.RealPart, q.RealPart, 1e-6f);
        ExpectVectorNear(r.ImagPart, q.ImagPart, 1e-6f);
    }
    // Halfway between 0 and 90 degrees about Z is 45 degrees.
    const TQuaternion half =
        SlerpQuaternion(cIdentityQuaternion, QuaternionFromAxisAngle({0, 0, 1}, 90), 0.5f);
    ExpectSameRotation(half, QuaternionFromAxisAngle({0, 0, 1}, 45), 1e-6f);
}

TEST(TQuaternionTest, EulerOrdersNestTheAxisRotations)
{
    const TQuaternion qx = QuaternionFromAxisAngle({1, 0, 0}, 10);
    const TQuaternion qy = QuaternionFromAxisAngle({0, 1, 0}, 20);
    const TQuaternion qz = QuaternionFromAxisAngle({0, 0, 1}, 30);
    const TQuaternion expected[6] = {MultiplyQuaternion(qx, MultiplyQuaternion(qy, qz)),
                                     MultiplyQuaternion(qx, MultiplyQuaternion(qz, qy)),
                                     MultiplyQuaternion(qy, MultiplyQuaternion(qx, qz)),
                                     MultiplyQuaternion(qy, MultiplyQuaternion(qz, qx)),
                                     MultiplyQuaternion(qz, MultiplyQuaternion(qx, qy)),
                                     MultiplyQuaternion(qz, MultiplyQuaternion(qy, qx))};
    for (int order = 0; order < 6; ++order) {
        const TQuaternion q = QuaternionFromEulerAngles(order, 10, 20, 30);
        EXPECT_TRUE(IdenticalVector3f(q.ImagPart, expected[order].ImagPart)) << "order " << order;
        // No gimbal lock here: the safe form gives the same rotation, even with whole turns added.
        ExpectSameRotation(QuaternionFromEulerAnglesSafe(order, 370, 20 - 720, 30), expected[order], 1e-6f);
    }
    EXPECT_THROW((void)QuaternionFromEulerAnglesSafe(6, 0, 0, 0), EAssertionFailed);
    EXPECT_THROW((void)QuaternionFromEulerAngles(-1, 0, 0, 0), EAssertionFailed);
}

TEST(TQuaternionTest, SafeEulerStepsAroundGimbalLock)
{
    const TQuaternion plain = QuaternionFromEulerAngles(5, 0, 90, 0);
    const TQuaternion locked = QuaternionFromEulerAnglesSafe(5, 0, 90, 0);
    const TQuaternion wrapped = QuaternionFromEulerAnglesSafe(5, 0, 450, 0);
    // The gimbal path interpolates 89.999 and 90.001 degrees: the same rotation.
    ExpectSameRotation(locked, plain, 1e-6f);
    // 450 wraps to 90 before the test; unwrapped it would give the opposite sign.
    EXPECT_TRUE(IdenticalVector3f(wrapped.ImagPart, locked.ImagPart));
    EXPECT_EQ(wrapped.RealPart, locked.RealPart);
}

TEST(TQuaternionTest, LerpEulerAnglesInterpolatesRotations)
{
    const TVector3f a{0.1f, 0.2f, 0.3f};
    EXPECT_TRUE(IdenticalVector3f(LerpEulerAngles(a, a, 0.7f), a));
    const TVector3f b{0.3f, -0.2f, 0.5f};
    ExpectVectorNear(LerpEulerAngles(a, b, 0.0f), a, 1e-5f);
    ExpectVectorNear(LerpEulerAngles(a, b, 1.0f), b, 1e-5f);
    // About one axis the interpolation is linear in the angle.
    ExpectVectorNear(LerpEulerAngles({0, 0, 0.2f}, {0, 0, 1.0f}, 0.25f), {0, 0, 0.4f}, 1e-5f);
}
