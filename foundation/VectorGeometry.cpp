/*
 * Computes the array, matrix and quaternion operations, mostly as functions that return new
 * values, while the InPlace forms overwrite their argument. Minors give both the determinant and
 * the adjugate, and those two give the general inverse that unprojection and decomposition use.
 * Euler angles become quaternions by multiplying three single-axis rotations. Interpolating Euler
 * angles takes the longest path: two quaternions, a slerp, a rotation matrix and a decomposition
 * back to angles, so these steps must agree on rotation order and sign. No state is kept between
 * calls.
 */
#include "foundation/VectorGeometry.h"

#include "foundation/Assert.h"

#include <algorithm>
#include <utility>

namespace tl::foundation {

// Elements are read and written front to back, so dst may equal src, but a dst starting one
// element after src would read values already translated.
void TranslateVector3fArray(const TVector3f* src, TVector3f delta, std::int32_t count, TVector3f* dst)
{
    for (std::int32_t i = 0; i < count; ++i)
        dst[i] = AddVector3f(src[i], delta);
}

void NormalizeVector3fArray(TVector3f* items, std::int32_t count)
{
    for (std::int32_t i = 0; i < count; ++i)
        NormalizeVector3fInPlace(items[i]);
}

void LerpVector3fArray(const TVector3f* a, const TVector3f* b, std::int32_t count, TVector3f* dst, float t)
{
    // The whole element is built before it is stored, so dst may be a or b without a new X leaking
    // into Y or Z.
    for (std::int32_t i = 0; i < count; ++i)
        dst[i] = {a[i].X + t * (b[i].X - a[i].X), a[i].Y + t * (b[i].Y - a[i].Y),
                  a[i].Z + t * (b[i].Z - a[i].Z)};
}

void LerpVector4fArray(const TVector4f* a, const TVector4f* b, std::int32_t count, TVector4f* dst, float t)
{
    for (std::int32_t i = 0; i < count; ++i)
        dst[i] = {a[i].X + t * (b[i].X - a[i].X), a[i].Y + t * (b[i].Y - a[i].Y),
                  a[i].Z + t * (b[i].Z - a[i].Z), a[i].W + t * (b[i].W - a[i].W)};
}

void TranslateTexPointArray(const TTexPoint* src, TTexPoint delta, std::int32_t count, TTexPoint* dst)
{
    for (std::int32_t i = 0; i < count; ++i)
        dst[i] = {src[i].S + delta.S, src[i].T + delta.T};
}

void ScaleTranslateTexPointArray(const TTexPoint* src, TTexPoint delta, std::int32_t count, TTexPoint scale,
                                 TTexPoint* dst)
{
    for (std::int32_t i = 0; i < count; ++i)
        dst[i] = {src[i].S * scale.S + delta.S, src[i].T * scale.T + delta.T};
}

void LerpTexPointArray(const TTexPoint* a, const TTexPoint* b, std::int32_t count, TTexPoint* dst, float t)
{
    for (std::int32_t i = 0; i < count; ++i)
        dst[i] = {a[i].S + t * (b[i].S - a[i].S), a[i].T + t * (b[i].T - a[i].T)};
}

} // namespace tl::foundation

// ---- Matrices ---------------------------------------------------------------------------------

namespace tl::foundation {

namespace {

/// Determinant of three rows, carried in double and rounded once.
float Det3(TVector3f r0, TVector3f r1, TVector3f r2)
{
    // A product of two floats fits a double exactly, so little is lost when nearly equal products
    // cancel in the differences below.
    const double a1 = r0.X, b1 = r0.Y, c1 = r0.Z;
    const double a2 = r1.X, b2 = r1.Y, c2 = r1.Z;
    const double a3 = r2.X, b3 = r2.Y, c3 = r2.Z;
    return float(a1 * (b2 * c3 - b3 * c2) - b1 * (a2 * c3 - a3 * c2) + c1 * (a2 * b3 - a3 * b2));
}

/// The 3x3 minor of m without row `row` and column `col`.
float Minor(const TMatrix4f& m, int row, int col)
{
    TVector3f r[3];
    int k = 0;
    for (int i = 0; i < 4; ++i) {
        if (i == row)
            continue;
        // k and l count only the kept rows and columns, closing the gap left by the skipped ones:
        // for col 1, source columns 0, 2, 3 land in 0, 1, 2.
        int l = 0;
        for (int j = 0; j < 4; ++j)
            if (j != col)
                r[k][l++] = m[i][j];
        ++k;
    }
    // The minor carries no sign; callers apply the checkerboard of plus and minus themselves.
    return Det3(r[0], r[1], r[2]);
}

TVector3f XYZ(TVector4f v)
{
    return {v.X, v.Y, v.Z};
}

} // namespace

TMatrix3f Matrix3fFromMatrix4f(const TMatrix4f& m)
{
    return {XYZ(m.X), XYZ(m.Y), XYZ(m.Z)};
}

TMatrix4f ScalingMatrixFromVector3f(TVector3f s)
{
    TMatrix4f r = cIdentityMatrix4f;
    r.X.X = s.X;
    r.Y.Y = s.Y;
    r.Z.Z = s.Z;
    return r;
}

TMatrix4f TranslationMatrixFromVector3f(TVector3f t)
{
    TMatrix4f r = cIdentityMatrix4f;
    r.W = {t.X, t.Y, t.Z, 1.0f};
    return r;
}

TMatrix4f TranslationMatrixFromVector4f(TVector4f t)
{
    return TranslationMatrixFromVector3f(XYZ(t));
}

// Equals scaling x translation: the offset goes straight into row W and is not scaled. With scale
// 2 and offset 3, the coordinate 1 becomes 5.
TMatrix4f ScaleTranslationMatrix(TVector4f s, TVector4f t)
{
    TMatrix4f r = ScalingMatrixFromVector3f(XYZ(s));
    r.W = {t.X, t.Y, t.Z, 1.0f};
    return r;
}

TMatrix4f RotationMatrixXFromSinCos(float sine, float cosine)
{
    return {{1, 0, 0, 0}, {0, cosine, sine, 0}, {0, -sine, cosine, 0}, {0, 0, 0, 1}};
}

// The sine signs are mirrored against the X and Z forms because a positive quarter turn about Y
// takes Z to X: with sine 1 and cosine 0, (0, 0, 1) becomes (1, 0, 0).
TMatrix4f RotationMatrixYFromSinCos(float sine, float cosine)
{
    return {{cosine, 0, -sine, 0}, {0, 1, 0, 0}, {sine, 0, cosine, 0}, {0, 0, 0, 1}};
}

// Each row is the image of one axis, since points are row vectors: with sine 1 and cosine 0, (1,
// 0, 0) becomes (0, 1, 0).
TMatrix4f RotationMatrixZFromSinCos(float sine, float cosine)
{
    return {{cosine, sine, 0, 0}, {-sine, cosine, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
}

TMatrix4f RotationMatrixZFromAngle(float angle)
{
    const TSinCosSingle sc = SinCosSingle(angle);
    return RotationMatrixZFromSinCos(sc.Sine, sc.Cosine);
}

// The signs of the sine terms are the transpose of the single-axis forms: for axis (0, 0, 1) the
// first row is (c, -s, 0), where RotationMatrixZFromSinCos has (c, s, 0). The two therefore turn a
// row vector opposite ways for the same angle, so one cannot simply replace the other.
TMatrix4f AxisAngleRotationMatrix(TVector3f axis, float angle)
{
    const TVector3f a = NormalizeVector3f(axis);
    const float x = a.X, y = a.Y, z = a.Z;
    const TSinCosSingle sc = SinCosSingle(angle);
    const float c = sc.Cosine, s = sc.Sine, t = 1.0f - c;
    return {{t * x * x + c, t * x * y - z * s, t * x * z + y * s, 0},
            {t * x * y + z * s, t * y * y + c, t * y * z - x * s, 0},
            {t * x * z - y * s, t * y * z + x * s, t * z * z + c, 0},
            {0, 0, 0, 1}};
}

TMatrix4f AxisAngleRotationMatrix4f(TVector4f axis, float angle)
{
    return AxisAngleRotationMatrix(XYZ(axis), angle);
}

// Builds an orthonormal frame whose negative Z looks at the target. Eye (0, 0, 5), target at the
// origin and up (0, 1, 0) give side (1, 0, 0), up (0, 1, 0) and row W (0, 0, -5, 1). An up
// parallel to the view direction makes the side vector zero and the matrix singular.
TMatrix4f ViewMatrixLookAt(TVector4f eye, TVector4f target, TVector4f up)
{
    const TVector4f f = NormalizeVector4f(SubtractVector4f(target, eye));
    const TVector4f s = NormalizeVector4f(CrossVector4f(f, up));
    // Needs no normalizing: s and f are already perpendicular unit vectors. This also corrects an
    // up that leans toward the view direction.
    const TVector4f u = CrossVector4f(s, f);
    TMatrix4f m{s, u, NegateVector4f(f), {0, 0, 0, 1}};
    // Transposing a rotation inverts it, turning the camera's axes in world space into the
    // world-to-camera rotation.
    TransposeMatrix4fInPlace(m);
    // Must follow the transpose: the negated eye is turned into camera axes, so that the eye
    // itself maps to the origin. Row W is still (0, 0, 0, 1) while the right side is evaluated.
    m.W = TransformVector4f({-eye.X, -eye.Y, -eye.Z, 1.0f}, m);
    return m;
}

TMatrix4f FrustumProjectionMatrix(float left, float right, float bottom, float top, float zNear, float zFar)
{
    // The -1 in row Z makes the clip W equal to -z, the distance ahead of the eye. After the
    // division z = -zNear gives -1 and z = -zFar gives 1.
    return {{2 * zNear / (right - left), 0, 0, 0},
            {0, 2 * zNear / (top - bottom), 0, 0},
            {(right + left) / (right - left), (top + bottom) / (top - bottom),
             -(zFar + zNear) / (zFar - zNear), -1},
            {0, 0, -2 * zFar * zNear / (zFar - zNear), 0}};
}

TMatrix4f PerspectiveProjectionMatrix(float fov, float aspect, float zNear, float zFar)
{
    // The upper limit keeps the half angle below 90 degrees, where the tangent has no finite
    // value.
    fov = ClampSingle(fov, 0.0f, 179.9f);
    // Half the height of the near plane: a fov of 90 with zNear 1 gives tan 45 degrees = 1, so the
    // window spans -1 to 1.
    const float ymax = float(std::tan(DegreesToRadians(fov) * 0.5L)) * zNear;
    const float xmax = ymax * aspect;
    return FrustumProjectionMatrix(-xmax, xmax, -ymax, ymax, zNear, zFar);
}

TMatrix4f OrthographicProjectionMatrix(float left, float right, float bottom, float top, float zNear,
                                       float zFar)
{
    // W stays 1, so there is no foreshortening. Row W centres each range: x = left gives (2 left -
    // right - left) / (right - left) = -1, and x = right gives 1.
    return {{2 / (right - left), 0, 0, 0},
            {0, 2 / (top - bottom), 0, 0},
            {0, 0, -2 / (zFar - zNear), 0},
            {(right + left) / (left - right), (top + bottom) / (bottom - top),
             (zFar + zNear) / (zNear - zFar), 1}};
}

TMatrix4f PickRegionMatrix(float x, float y, float dx, float dy, const TRectangle& viewport)
{
    // Written as a negated test so that a NaN size also yields the identity.
    if (!(dx > 0.0f && dy > 0.0f))
        return cIdentityMatrix4f;
    const float width = float(viewport.Width), height = float(viewport.Height);
    // Works on clip coordinates, so it belongs after the projection. With a viewport of 100 pixels
    // at 0, x = 75 and dx = 10, the offset is (100 - 150) / 10 = -5 and the scale 10: the picked
    // centre, at 0.5 in clip space, moves to 0.5 * 10 - 5 = 0.
    TMatrix4f m = TranslationMatrixFromVector3f(
        {(width - 2 * (x - float(viewport.Left))) / dx, (height - 2 * (y - float(viewport.Top))) / dy, 0.0f});
    m.X.X = width / dx;
    m.Y.Y = height / dy;
    return m;
}

TMatrix4f MultiplyMatrix4f(const TMatrix4f& a, const TMatrix4f& b)
{
    TMatrix4f r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + a[i][3] * b[3][j];
    return r;
}

TMatrix4f MultiplyMatrix4fAliasSafe(const TMatrix4f& a, const TMatrix4f& b)
{
    return MultiplyMatrix4f(a, b);
}

TVector4f TransformVector4f(TVector4f v, const TMatrix4f& m)
{
    TVector4f r;
    for (int j = 0; j < 4; ++j)
        r[j] = v.X * m.X[j] + v.Y * m.Y[j] + v.Z * m.Z[j] + v.W * m.W[j];
    return r;
}

TVector3f TransformPoint3f(TVector3f p, const TMatrix4f& m)
{
    TVector3f r;
    for (int j = 0; j < 3; ++j)
        r[j] = p.X * m.X[j] + p.Y * m.Y[j] + p.Z * m.Z[j] + m.W[j];
    return r;
}

TVector3f TransformVector3fByMatrix3f(TVector3f v, const TMatrix3f& m)
{
    TVector3f r;
    for (int j = 0; j < 3; ++j)
        r[j] = v.X * m.X[j] + v.Y * m.Y[j] + v.Z * m.Z[j];
    return r;
}

void RotateVector4fAroundAxis3f(TVector4f& v, TVector3f axis, float angle)
{
    v = TransformVector4f(v, AxisAngleRotationMatrix(axis, angle));
}

void RotateVector4fAroundAxis4f(TVector4f& v, TVector4f axis, float angle)
{
    RotateVector4fAroundAxis3f(v, XYZ(axis), angle);
}

void TransposeMatrix4fInPlace(TMatrix4f& m)
{
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            std::swap(m[i][j], m[j][i]);
}

// Y keeps its direction, while Z and X are rebuilt around it. Row W is reset, so a translation is
// lost, and parallel X and Y leave both Z and X zero.
void OrthonormalizeMatrix4f(TMatrix4f& m)
{
    m.X.W = 0.0f;
    NormalizeVector4fInPlace(m.X);
    m.Y.W = 0.0f;
    NormalizeVector4fInPlace(m.Y);
    // Y is not made perpendicular to X first, so X x Y is shorter than 1 when they lean: normalizing
    // it keeps Z, and with it the new X = Y x Z, at unit length.
    m.Z = NormalizeVector4f(CrossVector4f(m.X, m.Y));
    // Replaces the X that was only needed to find Z; Y and Z are perpendicular units here, so the
    // product needs no normalizing.
    m.X = CrossVector4f(m.Y, m.Z);
    m.W = {0, 0, 0, 1};
}

float Determinant3x3(float a1, float a2, float a3, float b1, float b2, float b3, float c1, float c2, float c3)
{
    return Det3({a1, b1, c1}, {a2, b2, c2}, {a3, b3, c3});
}

// Expands along row X with alternating signs, working in double until the final rounding.
float DeterminantMatrix4f(const TMatrix4f& m)
{
    return float(double(m.X.X) * Minor(m, 0, 0) - double(m.X.Y) * Minor(m, 0, 1) +
                 double(m.X.Z) * Minor(m, 0, 2) - double(m.X.W) * Minor(m, 0, 3));
}

void AdjointMatrix4fInPlace(TMatrix4f& m)
{
    // Each minor reads up to nine elements of the source, so they must come from a copy rather
    // than from the matrix being overwritten.
    const TMatrix4f a = m;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            const float minor = Minor(a, j, i); // cofactor of (j, i): the adjugate is transposed
            m[i][j] = ((i + j) % 2 == 0) ? minor : -minor;
        }
}

void ScaleMatrix4fInPlace(TMatrix4f& m, float f)
{
    for (int i = 0; i < 4; ++i)
        ScaleVector4fInPlace(m[i], f);
}

void InvertMatrix4fInPlace(TMatrix4f& m)
{
    // Taken before the adjugate replaces m. For a uniform scale of 2, the determinant is 8 and the
    // adjugate's X.X is 4, giving 4 / 8 = 0.5. A NaN determinant fails the test below and yields
    // the identity.
    const float d = DeterminantMatrix4f(m);
    if (std::fabs(d) >= cTinyEpsilon) {
        AdjointMatrix4fInPlace(m);
        ScaleMatrix4fInPlace(m, 1.0f / d);
    } else {
        m = cIdentityMatrix4f;
    }
}

TMatrix4f InvertedMatrix4f(const TMatrix4f& m)
{
    TMatrix4f r = m;
    InvertMatrix4fInPlace(r);
    return r;
}

TMatrix4f InvertSimilarityMatrix(const TMatrix4f& m)
{
    // Only row X is measured, so the three rows must be perpendicular and equally long. For scale
    // s the inverse is the transpose over s squared: with s = 2 an element 2 becomes 2 / 4 = 0.5.
    const float k = SquaredLengthVector4fXYZ(m.X);
    if (std::fabs(k) < cTinyEpsilon)
        return cIdentityMatrix4f;
    const float inv = 1.0f / k;
    TMatrix4f r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            r[i][j] = m[j][i] * inv;
        r[i].W = 0.0f;
    }
    // Needs the finished 3x3 part: the inverse translation is the negated original one carried
    // through the inverse rotation and scale.
    for (int j = 0; j < 3; ++j)
        r.W[j] = -(r.X[j] * m.W.X + r.Y[j] * m.W.Y + r.Z[j] * m.W.Z);
    r.W.W = 1.0f;
    return r;
}

std::optional<TMatrixComponents> DecomposeMatrix4f(const TMatrix4f& m)
{
    TMatrixComponents k{};
    TMatrix4f l = m;
    if (l.W.W == 0.0f)
        return std::nullopt;
    // Kept in a variable because the loop also divides W.W, which would change the divisor for
    // anything read after it.
    const float ww = l.W.W;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            l[i][j] /= ww;

    // p is the matrix without its perspective column; a zero determinant here means that some row
    // cannot be given a direction below.
    TMatrix4f p = l;
    p.X.W = p.Y.W = p.Z.W = 0.0f;
    p.W.W = 1.0f;
    if (DeterminantMatrix4f(p) == 0.0f)
        return std::nullopt;

    if (l.X.W != 0.0f || l.Y.W != 0.0f || l.Z.W != 0.0f) {
        // Solves p times the perspective column = the W column of l, written for a row vector,
        // hence the transposed inverse. Without perspective, components 12-15 all stay 0,
        // including the last.
        InvertMatrix4fInPlace(p);
        TransposeMatrix4fInPlace(p);
        const TVector4f persp = TransformVector4f({l.X.W, l.Y.W, l.Z.W, l.W.W}, p);
        for (int i = 0; i < 4; ++i)
            k[12 + i] = persp[i];
        l.X.W = l.Y.W = l.Z.W = 0.0f;
        l.W.W = 1.0f;
    }

    // The translation is applied last, so row W holds it directly, untouched by scale, shear or
    // rotation.
    k[9] = l.W.X;
    k[10] = l.W.Y;
    k[11] = l.W.Z;
    l.W.X = l.W.Y = l.W.Z = 0.0f;

    TVector3f r0 = XYZ(l.X), r1 = XYZ(l.Y), r2 = XYZ(l.Z);
    // Scale is the length of each orthogonalized row and each shear is divided by that length, so
    // that scale (2, 3, 4) decomposes to (2, 3, 4); for a pure rotation both are 1.
    float sq = SquaredLengthVector3f(r0);
    k[0] = std::sqrt(sq);
    ScaleVector3fInPlace(r0, InverseSquareRoot(sq));

    // The part of r1 along r0 is the shear; removing it leaves r1 perpendicular. Rows (1, 0, 0)
    // and (1, 2, 0) give a dot of 1, a remaining (0, 2, 0), a scale of 2 and a shear of 1 / 2 =
    // 0.5.
    k[3] = DotVector3f(r0, r1);
    r1 = CombineVector3f(r1, r0, -k[3]);
    sq = SquaredLengthVector3f(r1);
    k[1] = std::sqrt(sq);
    ScaleVector3fInPlace(r1, InverseSquareRoot(sq));
    k[3] /= k[1];

    // r2 loses its parts along both earlier rows, which must already be unit vectors for these
    // dots to be lengths.
    k[4] = DotVector3f(r0, r2);
    r2 = CombineVector3f(r2, r0, -k[4]);
    k[5] = DotVector3f(r1, r2);
    r2 = CombineVector3f(r2, r1, -k[5]);
    sq = SquaredLengthVector3f(r2);
    k[2] = std::sqrt(sq);
    ScaleVector3fInPlace(r2, InverseSquareRoot(sq));
    k[4] /= k[2];
    k[5] /= k[2];

    // A left-handed set of rows is a mirror, which angles cannot express. Negating all three rows
    // flips the handedness, and negating the scales cancels that, so the shears stay valid. A
    // mirror in X alone thus comes back as scale (-1, -1, -1) with a half turn about X.
    if (!(DotVector3f(r0, CrossVector3f(r1, r2)) >= 0.0f)) {
        for (int i = 0; i < 3; ++i)
            k[i] = -k[i];
        NegateVector3fInPlace(r0);
        NegateVector3fInPlace(r1);
        NegateVector3fInPlace(r2);
    }

    // Rounding can leave a unit row's component a hair beyond 1, where the arcsine has no value.
    k[7] = float(ArcSine(ClampSingle(-r0.Z, -1.0f, 1.0f)));
    // For a turn about X, then Y, then Z, r0 is (cos y cos z, cos y sin z, -sin y), and r1.Z and
    // r2.Z are sin x cos y and cos x cos y. The factor cos y cancels in both arctangents unless it
    // is 0.
    if (std::cos(k[7]) != 0.0f) {
        k[6] = ArcTangent2Single(r1.Z, r2.Z);
        k[8] = ArcTangent2Single(r0.Y, r0.X);
    } else {
        k[6] = ArcTangent2Single(r1.X, r1.Y);
        k[8] = 0.0f;
    }
    return k;
}

TWindowPoint ProjectToWindow(TVector4f p, const TMatrix4f& m, const TRectangle& viewport)
{
    TVector4f r = TransformVector4f({p.X, p.Y, p.Z, 1.0f}, m);
    if (r.W == 0.0f)
        return {r, false};
    // Maps -1..1 to 0..1 and then to the viewport: in a 640 pixel wide viewport at Left 0, clip 0
    // lands on 320. W is returned undivided.
    const float x = r.X / r.W * 0.5f + 0.5f;
    const float y = r.Y / r.W * 0.5f + 0.5f;
    const float z = r.Z / r.W * 0.5f + 0.5f;
    r.X = float(viewport.Width) * x + float(viewport.Left);
    r.Y = float(viewport.Height) * y + float(viewport.Top);
    r.Z = z;
    return {r, true};
}

TWindowPoint UnprojectFromWindow(TVector4f w, const TMatrix4f& m, const TRectangle& viewport)
{
    // For a singular m this is the identity, so the point comes back in clip coordinates with
    // Success true.
    const TMatrix4f inverse = InvertedMatrix4f(m);
    const TVector4f v{(w.X - float(viewport.Left)) / float(viewport.Width) * 2.0f - 1.0f,
                      (w.Y - float(viewport.Top)) / float(viewport.Height) * 2.0f - 1.0f, w.Z * 2.0f - 1.0f,
                      1.0f};
    TVector4f r = TransformVector4f(v, inverse);
    if (r.W == 0.0f)
        return {r, false};
    r.X /= r.W;
    r.Y /= r.W;
    r.Z /= r.W;
    return {r, true};
}

bool IdenticalMatrix4f(const TMatrix4f& a, const TMatrix4f& b)
{
    return IdenticalVector4f(a.X, b.X) && IdenticalVector4f(a.Y, b.Y) && IdenticalVector4f(a.Z, b.Z) &&
           IdenticalVector4f(a.W, b.W);
}

// ---- Quaternions ------------------------------------------------------------------------------

TQuaternion QuaternionFromSingles(std::span<const float, 3> imag, float real)
{
    return {{imag[0], imag[1], imag[2]}, real};
}

float QuaternionMagnitude(const TQuaternion& q)
{
    const float imag = SquaredLengthVector3f(q.ImagPart);
    return float(std::sqrt(double(imag) + double(q.RealPart) * q.RealPart));
}

void NormalizeQuaternionInPlace(TQuaternion& q)
{
    const float m = QuaternionMagnitude(q);
    // A NaN magnitude also fails this test and gives the identity.
    if (m > cSmallEpsilon) {
        const float f = 1.0f / m;
        ScaleVector3fInPlace(q.ImagPart, f);
        q.RealPart *= f;
    } else {
        q = cIdentityQuaternion;
    }
}

// The product applies b first and then a. Converted to matrices the order reverses: a times b
// corresponds to M(b) x M(a) in MultiplyMatrix4f.
TQuaternion MultiplyQuaternion(const TQuaternion& a, const TQuaternion& b)
{
    const float ax = a.ImagPart.X, ay = a.ImagPart.Y, az = a.ImagPart.Z, aw = a.RealPart;
    const float bx = b.ImagPart.X, by = b.ImagPart.Y, bz = b.ImagPart.Z, bw = b.RealPart;
    return {{aw * bx + ax * bw + ay * bz - az * by, aw * by + bw * ay + bx * az - ax * bz,
             aw * bz + bw * az + ax * by - bx * ay},
            aw * bw - bx * ax - ay * by - bz * az};
}

TMatrix4f RotationMatrixFromQuaternion(const TQuaternion& q)
{
    TQuaternion n = q;
    // The formulas below hold only for unit length; a copy is normalized so that the caller's
    // quaternion is untouched.
    NormalizeQuaternionInPlace(n);
    const float x = n.ImagPart.X, y = n.ImagPart.Y, z = n.ImagPart.Z, w = n.RealPart;
    const float xx = x * x, yy = y * y, zz = z * z, xy = x * y, xz = x * z, yz = y * z;
    const float xw = x * w, yw = y * w, zw = z * w;
    return {{1 - 2 * (yy + zz), 2 * (xy + zw), 2 * (xz - yw), 0},
            {2 * (xy - zw), 1 - 2 * (zz + xx), 2 * (yz + xw), 0},
            {2 * (xz + yw), 2 * (yz - xw), 1 - 2 * (yy + xx), 0},
            {0, 0, 0, 1}};
}

TQuaternion QuaternionFromRotationMatrix(const TMatrix4f& m)
{
    auto e = [&m](int i, int j) { return double(m[i][j]); };
    // For a rotation this sum is 4 w squared, so s is 4 w and each difference of mirrored
    // elements, such as 4 x w, divides down to one component.
    const double trace = e(0, 0) + 1.0 + e(1, 1) + e(2, 2);
    double x, y, z, w;
    if (trace > double(cSmallEpsilon)) {
        const double s = 2.0 * std::sqrt(trace);
        x = (e(1, 2) - e(2, 1)) / s;
        y = (e(2, 0) - e(0, 2)) / s;
        z = (e(0, 1) - e(1, 0)) / s;
        w = s / 4.0;
    } else if (e(0, 0) > e(1, 1) && e(0, 0) > e(2, 2)) {
        // With w near 0 the largest diagonal element picks the divisor, keeping it away from zero.
        // A half turn about X has the diagonal (1, -1, -1): s = 2 * sqrt(4) = 4 and x = 1. The
        // lower bound guards the root and the divisions against rounding.
        const double s = 2.0 * std::sqrt(std::max(1.0 + e(0, 0) - e(1, 1) - e(2, 2), double(cSmallEpsilon)));
        x = s / 4.0;
        y = (e(0, 1) + e(1, 0)) / s;
        z = (e(2, 0) + e(0, 2)) / s;
        w = (e(1, 2) - e(2, 1)) / s;
    } else if (e(1, 1) > e(2, 2)) {
        const double s = 2.0 * std::sqrt(std::max(1.0 + e(1, 1) - e(0, 0) - e(2, 2), double(cSmallEpsilon)));
        x = (e(0, 1) + e(1, 0)) / s;
        y = s / 4.0;
        z = (e(1, 2) + e(2, 1)) / s;
        w = (e(2, 0) - e(0, 2)) / s;
    } else {
        const double s = 2.0 * std::sqrt(std::max(1.0 + e(2, 2) - e(0, 0) - e(1, 1), double(cSmallEpsilon)));
        x = (e(2, 0) + e(0, 2)) / s;
        y = (e(1, 2) + e(2, 1)) / s;
        z = s / 4.0;
        w = (e(0, 1) - e(1, 0)) / s;
    }
    TQuaternion q{{float(x), float(y), float(z)}, float(w)};
    NormalizeQuaternionInPlace(q);
    return q;
}

TQuaternion QuaternionFromAxisAngle(TVector3f axis, float angle)
{
    const TExtended h = DegreesToRadians(TExtended(angle) * 0.5L);
    const float length = LengthVector3f(axis);
    // A zero axis names no rotation: dividing by its length would give NaNs.
    if (length == 0.0f)
        return cIdentityQuaternion;
    // Dividing by the length normalizes the axis in the same step: axis (0, 0, 2) at 90 degrees
    // gives z = 0.7071 / 2 * 2 = 0.7071.
    return {ScaleVector3f(axis, float(std::sin(h) / length)), float(std::cos(h))};
}

TQuaternion QuaternionFromEulerAngles(std::int32_t order, float x, float y, float z)
{
    TL_ASSERT_IN("VectorGeometry", order >= 0 && order <= 5, "Euler angle order out of range");
    const TQuaternion qx = QuaternionFromAxisAngle({1, 0, 0}, x);
    const TQuaternion qy = QuaternionFromAxisAngle({0, 1, 0}, y);
    const TQuaternion qz = QuaternionFromAxisAngle({0, 0, 1}, z);
    // The innermost, rightmost factor turns first: order 0 applies Z, Y, X, and order 5 applies X,
    // Y, Z.
    switch (order) {
    case 0:
        return MultiplyQuaternion(qx, MultiplyQuaternion(qy, qz));
    case 1:
        return MultiplyQuaternion(qx, MultiplyQuaternion(qz, qy));
    case 2:
        return MultiplyQuaternion(qy, MultiplyQuaternion(qx, qz));
    case 3:
        return MultiplyQuaternion(qy, MultiplyQuaternion(qz, qx));
    case 4:
        return MultiplyQuaternion(qz, MultiplyQuaternion(qx, qy));
    default:
        return MultiplyQuaternion(qz, MultiplyQuaternion(qy, qx));
    }
}

TQuaternion QuaternionFromEulerAnglesSafe(std::int32_t order, float x, float y, float z)
{
    TL_ASSERT_IN("VectorGeometry", order >= 0 && order <= 5, "Euler angle order out of range");
    float angles[3] = {WrapDegrees(x), WrapDegrees(y), WrapDegrees(z)};
    // The middle rotation of each order is the one that can lock the other two together.
    static constexpr int cMiddle[6] = {1, 2, 0, 2, 0, 1};
    // A reference into angles, so the changes below reach the calls; the original value is saved
    // first in locked.
    float& middle = angles[cMiddle[order]];
    if (std::fabs(std::fabs(middle) - 90.0f) <= cSmallEpsilon) {
        const float locked = middle;
        middle = locked - 0.001f;
        const TQuaternion q1 = QuaternionFromEulerAngles(order, angles[0], angles[1], angles[2]);
        middle = locked + 0.001f;
        const TQuaternion q2 = QuaternionFromEulerAngles(order, angles[0], angles[1], angles[2]);
        // The halfway point between 89.999 and 90.001 degrees stands in for the exact 90.
        return SlerpQuaternion(q1, q2, 0.5f);
    }
    return QuaternionFromEulerAngles(order, angles[0], angles[1], angles[2]);
}

TQuaternion SlerpQuaternion(const TQuaternion& a, const TQuaternion& b, float t)
{
    float d = DotVector3f(a.ImagPart, b.ImagPart) + a.RealPart * b.RealPart;
    TQuaternion to = b;
    // A quaternion and its negative are the same rotation; flipping b when the dot is negative
    // selects the shorter arc.
    if (!(d >= 0.0f)) {
        to = {NegateVector3f(b.ImagPart), -b.RealPart};
        d = -d;
    }
    float ka, kb;
    // When the two coincide, sin(theta) is 0 and the weights would be 0 / 0, so plain linear
    // weights take over. This also catches a dot that rounding pushed above 1, outside the
    // arccosine's domain.
    if (1.0f - d > cSmallEpsilon) {
        const TExtended theta = ArcCosine(d);
        const TExtended sinTheta = std::sin(theta);
        ka = float(std::sin(theta * (1.0L - t)) / sinTheta);
        kb = float(std::sin(theta * t) / sinTheta);
    } else {
        ka = 1.0f - t;
        kb = t;
    }
    TQuaternion r{{ka * a.ImagPart.X + kb * to.ImagPart.X, ka * a.ImagPart.Y + kb * to.ImagPart.Y,
                   ka * a.ImagPart.Z + kb * to.ImagPart.Z},
                  ka * a.RealPart + kb * to.RealPart};
    NormalizeQuaternionInPlace(r);
    return r;
}

TVector3f LerpEulerAngles(TVector3f a, TVector3f b, float t)
{
    // Equal inputs return bit for bit, without the rounding or the change to an equivalent triple
    // that the round trip can bring.
    if (IdenticalVector3f(a, b))
        return a;
    // Order 5 turns about X, then Y, then Z, the same sequence DecomposeMatrix4f reads back;
    // another order would return angles of a different convention.
    const TQuaternion qa = QuaternionFromEulerAnglesSafe(
        5, RadiansToDegreesSingle(a.X), RadiansToDegreesSingle(a.Y), RadiansToDegreesSingle(a.Z));
    const TQuaternion qb = QuaternionFromEulerAnglesSafe(
        5, RadiansToDegreesSingle(b.X), RadiansToDegreesSingle(b.Y), RadiansToDegreesSingle(b.Z));
    const std::optional<TMatrixComponents> k =
        DecomposeMatrix4f(RotationMatrixFromQuaternion(SlerpQuaternion(qa, qb, t)));
    if (!k) // a rotation matrix always decomposes; keep the start if rounding ever says otherwise
        return a;
    return {(*k)[6], (*k)[7], (*k)[8]};
}

} // namespace tl::foundation
