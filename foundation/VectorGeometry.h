#pragma once
// Fixed-layout single-precision records and their elementary operations, the 4x4 matrices and
// quaternions, planes, the view frustum and ray tests. The layouts are part of every file and device
// buffer the system writes: little-endian, 4-byte fields, no padding. Points are row vectors: v' = v x M.
#include "foundation/ScalarHelpers.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

namespace tl::foundation {

struct TVector2f
{
    float X, Y;
    float& operator[](int i) { return reinterpret_cast<float*>(this)[i]; }
    float operator[](int i) const { return reinterpret_cast<const float*>(this)[i]; }
    float* V() { return &X; }
    const float* V() const { return &X; }
};

struct TVector3f
{
    float X, Y, Z;
    float& operator[](int i) { return reinterpret_cast<float*>(this)[i]; }
    float operator[](int i) const { return reinterpret_cast<const float*>(this)[i]; }
    float* V() { return &X; }
    const float* V() const { return &X; }
};

struct TVector4f
{
    float X, Y, Z, W;
    float& operator[](int i) { return reinterpret_cast<float*>(this)[i]; }
    float operator[](int i) const { return reinterpret_cast<const float*>(this)[i]; }
    float* V() { return &X; }
    const float* V() const { return &X; }
};

struct TVector4i
{
    std::int32_t X, Y, Z, W;
    std::int32_t& operator[](int i) { return reinterpret_cast<std::int32_t*>(this)[i]; }
    std::int32_t operator[](int i) const { return reinterpret_cast<const std::int32_t*>(this)[i]; }
    std::int32_t* V() { return &X; }
    const std::int32_t* V() const { return &X; }
};

struct TTexPoint
{
    float S, T;
    float& operator[](int i) { return reinterpret_cast<float*>(this)[i]; }
    float operator[](int i) const { return reinterpret_cast<const float*>(this)[i]; }
    float* V() { return &S; }
    const float* V() const { return &S; }
};

static_assert(sizeof(TVector2f) == 8 && offsetof(TVector2f, Y) == 4);
static_assert(sizeof(TVector3f) == 12 && offsetof(TVector3f, Y) == 4 && offsetof(TVector3f, Z) == 8);
static_assert(sizeof(TVector4f) == 16 && offsetof(TVector4f, Z) == 8 && offsetof(TVector4f, W) == 12);
static_assert(sizeof(TVector4i) == 16 && offsetof(TVector4i, W) == 12);
static_assert(sizeof(TTexPoint) == 8 && offsetof(TTexPoint, T) == 4);
static_assert(std::is_trivially_copyable_v<TVector3f> && std::is_standard_layout_v<TVector3f>);

// Raw views over contiguous buffers owned elsewhere (mostly by the typed lists).
using PAffineVector = TVector3f*;
using PVector = TVector4f*;
using PAffineVectorArray = TVector3f*;
using PVectorArray = TVector4f*;
using PTexPointArray = TTexPoint*;
using PFloatVector = float*;
using PIntegerVector = std::int32_t*;
using PByteVector = std::uint8_t*;
using PLongWordVector = std::uint32_t*;
using TSingleArray = std::vector<float>;

// ---- Setting and copying ----------------------------------------------------------------------

inline void ClearVector4f(TVector4f& v)
{
    v = {0.0f, 0.0f, 0.0f, 0.0f};
}
inline void CopyVector3f(const TVector3f& src, TVector3f& dst)
{
    dst = src;
}

// ---- Sums, differences, scaled sums -----------------------------------------------------------

[[nodiscard]] constexpr TVector3f AddVector3f(TVector3f a, TVector3f b)
{
    return {a.X + b.X, a.Y + b.Y, a.Z + b.Z};
}
inline void AddVector3fTo(TVector3f a, TVector3f b, TVector3f& r)
{
    r = AddVector3f(a, b);
}
[[nodiscard]] constexpr TVector4f AddVector4f(TVector4f a, TVector4f b)
{
    return {a.X + b.X, a.Y + b.Y, a.Z + b.Z, a.W + b.W};
}
inline void AddVector3fInPlace(TVector3f& v, TVector3f w)
{
    v = AddVector3f(v, w);
}
inline void AddVector4fInPlace(TVector4f& v, TVector4f w)
{
    v = AddVector4f(v, w);
}

[[nodiscard]] constexpr TVector3f SubtractVector3f(TVector3f a, TVector3f b)
{
    return {a.X - b.X, a.Y - b.Y, a.Z - b.Z};
}
inline void SubtractVector3fTo(TVector3f a, TVector3f b, TVector3f& r)
{
    r = SubtractVector3f(a, b);
}
/// W of the result is always 0: the difference of two points is a direction.
[[nodiscard]] constexpr TVector4f SubtractVector3fToVector4f(TVector3f a, TVector3f b)
{
    return {a.X - b.X, a.Y - b.Y, a.Z - b.Z, 0.0f};
}
/// W of the result is a's W, bit for bit.
[[nodiscard]] constexpr TVector4f SubtractVector3fFromVector4f(TVector4f a, TVector3f b)
{
    return {a.X - b.X, a.Y - b.Y, a.Z - b.Z, a.W};
}
[[nodiscard]] constexpr TVector4f SubtractVector4f(TVector4f a, TVector4f b)
{
    return {a.X - b.X, a.Y - b.Y, a.Z - b.Z, a.W - b.W};
}
inline void SubtractVector4fTo(TVector4f a, TVector4f b, TVector4f& r)
{
    r = SubtractVector4f(a, b);
}
[[nodiscard]] constexpr TVector3f SubtractVector4fXYZ(TVector4f a, TVector4f b)
{
    return {a.X - b.X, a.Y - b.Y, a.Z - b.Z};
}
inline void SubtractVector3fInPlace(TVector3f& v, TVector3f w)
{
    v = SubtractVector3f(v, w);
}
inline void SubtractVector4fInPlace(TVector4f& v, TVector4f w)
{
    v = SubtractVector4f(v, w);
}

inline void AddScaledVector3fInPlace(TVector3f& v, TVector3f w, float f)
{
    v.X += w.X * f;
    v.Y += w.Y * f;
    v.Z += w.Z * f;
}
inline void AddScaledVector4fInPlace(TVector4f& v, TVector4f w, float f)
{
    v.X += w.X * f;
    v.Y += w.Y * f;
    v.Z += w.Z * f;
    v.W += w.W * f;
}
inline void AddScaledVector4fXYZInPlace(TVector4f& v, TVector3f w, float f)
{
    v.X += w.X * f;
    v.Y += w.Y * f;
    v.Z += w.Z * f;
}
/// a * 1 + b * f; the result may be either operand.
[[nodiscard]] constexpr TVector3f CombineVector3f(TVector3f a, TVector3f b, float f)
{
    return {a.X + b.X * f, a.Y + b.Y * f, a.Z + b.Z * f};
}
[[nodiscard]] constexpr TVector4f CombineVector4f(TVector4f a, TVector4f b, float f)
{
    return {a.X + b.X * f, a.Y + b.Y * f, a.Z + b.Z * f, a.W + b.W * f};
}

// ---- Products, lengths and distances ----------------------------------------------------------

[[nodiscard]] constexpr float DotVector3f(TVector3f a, TVector3f b)
{
    return a.X * b.X + a.Y * b.Y + a.Z * b.Z;
}
[[nodiscard]] constexpr float DotVector4fXYZ(TVector4f a, TVector3f b)
{
    return a.X * b.X + a.Y * b.Y + a.Z * b.Z;
}
[[nodiscard]] constexpr float DotVector4f(TVector4f a, TVector4f b)
{
    return a.X * b.X + a.Y * b.Y + a.Z * b.Z + a.W * b.W;
}
[[nodiscard]] constexpr float DirectionalOffsetVector3f(TVector3f p, TVector3f origin, TVector3f direction)
{
    return DotVector3f(SubtractVector3f(p, origin), direction);
}
[[nodiscard]] constexpr float DirectionalOffset(TVector3f p, TVector3f origin, TVector3f direction)
{
    return DirectionalOffsetVector3f(p, origin, direction);
}
[[nodiscard]] constexpr float DirectionalOffsetVector4f(TVector4f p, TVector4f origin, TVector4f direction)
{
    return (p.X - origin.X) * direction.X + (p.Y - origin.Y) * direction.Y + (p.Z - origin.Z) * direction.Z;
}
[[nodiscard]] constexpr TVector3f CrossVector3f(TVector3f a, TVector3f b)
{
    return {a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
}
[[nodiscard]] constexpr TVector4f CrossVector4f(TVector4f a, TVector4f b)
{
    return {a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X, 0.0f};
}
[[nodiscard]] constexpr TVector3f CrossVector4fXYZ(TVector4f a, TVector4f b)
{
    return {a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
}
[[nodiscard]] inline float PlanarLength(float x, float y)
{
    return std::sqrt(x * x + y * y);
}
[[nodiscard]] constexpr float PlanarSquaredLength(float x, float y)
{
    return x * x + y * y;
}
[[nodiscard]] constexpr float SquaredLengthVector3f(TVector3f v)
{
    return v.X * v.X + v.Y * v.Y + v.Z * v.Z;
}
[[nodiscard]] constexpr float SquaredLengthVector4fXYZ(TVector4f v)
{
    return v.X * v.X + v.Y * v.Y + v.Z * v.Z;
}
[[nodiscard]] inline float LengthVector3f(TVector3f v)
{
    return std::sqrt(SquaredLengthVector3f(v));
}
[[nodiscard]] inline float LengthVector4fXYZ(TVector4f v)
{
    return std::sqrt(SquaredLengthVector4fXYZ(v));
}
[[nodiscard]] constexpr float SquaredDistanceVector3f(TVector3f a, TVector3f b)
{
    return SquaredLengthVector3f(SubtractVector3f(a, b));
}
[[nodiscard]] constexpr float SquaredDistanceVector4fXYZ(TVector4f a, TVector4f b)
{
    return SquaredLengthVector3f(SubtractVector4fXYZ(a, b));
}
[[nodiscard]] inline float DistanceVector3f(TVector3f a, TVector3f b)
{
    return std::sqrt(SquaredDistanceVector3f(a, b));
}
[[nodiscard]] inline float DistanceVector4fXYZ(TVector4f a, TVector4f b)
{
    return std::sqrt(SquaredDistanceVector4fXYZ(a, b));
}
[[nodiscard]] inline float ManhattanDistanceVector3f(TVector3f a, TVector3f b)
{
    return std::fabs(a.X - b.X) + std::fabs(a.Y - b.Y) + std::fabs(a.Z - b.Z);
}
/// No guard on purpose: a zero-length operand gives a NaN, which callers test for.
[[nodiscard]] inline float AngleCosineVector3f(TVector3f a, TVector3f b)
{
    return DotVector3f(a, b) / std::sqrt(SquaredLengthVector3f(a) * SquaredLengthVector3f(b));
}
/// v less its component along the unit vector n.
[[nodiscard]] constexpr TVector3f RemoveNormalComponent(TVector3f v, TVector3f n)
{
    const float d = DotVector3f(v, n);
    return {v.X - d * n.X, v.Y - d * n.Y, v.Z - d * n.Z};
}

// ---- Normalizing, negating, scaling -----------------------------------------------------------

/// The zero vector stays zero: its components are multiplied by 0 instead of by 1/0.
inline void NormalizeVector3fInPlace(TVector3f& v)
{
    const float s = SquaredLengthVector3f(v);
    const float f = (s != 0.0f) ? 1.0f / std::sqrt(s) : 0.0f;
    v.X *= f;
    v.Y *= f;
    v.Z *= f;
}
[[nodiscard]] inline TVector3f NormalizeVector3f(TVector3f v)
{
    NormalizeVector3fInPlace(v);
    return v;
}
inline void NormalizeVector4fInPlace(TVector4f& v)
{
    const float s = SquaredLengthVector4fXYZ(v);
    const float f = (s != 0.0f) ? 1.0f / std::sqrt(s) : 0.0f;
    v.X *= f;
    v.Y *= f;
    v.Z *= f;
    v.W = 0.0f;
}
[[nodiscard]] inline TVector4f NormalizeVector4f(TVector4f v)
{
    NormalizeVector4fInPlace(v);
    return v;
}
[[nodiscard]] constexpr TVector3f NegateVector3f(TVector3f v)
{
    return {-v.X, -v.Y, -v.Z};
}
[[nodiscard]] constexpr TVector4f NegateVector4f(TVector4f v)
{
    return {-v.X, -v.Y, -v.Z, -v.W};
}
inline void NegateVector3fInPlace(TVector3f& v)
{
    v = NegateVector3f(v);
}
inline void NegateVector4fInPlace(TVector4f& v)
{
    v = NegateVector4f(v);
}
[[nodiscard]] constexpr TVector3f ScaleVector3f(TVector3f v, float f)
{
    return {v.X * f, v.Y * f, v.Z * f};
}
inline void ScaleVector3fInPlace(TVector3f& v, float f)
{
    v = ScaleVector3f(v, f);
}
[[nodiscard]] constexpr TVector4f ScaleVector4f(TVector4f v, float f)
{
    return {v.X * f, v.Y * f, v.Z * f, v.W * f};
}
inline void ScaleVector4fTo(TVector4f v, float f, TVector4f& r)
{
    r = ScaleVector4f(v, f);
}
inline void ScaleVector4fInPlace(TVector4f& v, float f)
{
    v = ScaleVector4f(v, f);
}
[[nodiscard]] constexpr TVector3f ScaleVector4fXYZ(TVector4f v, float f)
{
    return {v.X * f, v.Y * f, v.Z * f};
}
inline void MultiplyVector3fInPlace(TVector3f& v, TVector3f w)
{
    v.X *= w.X;
    v.Y *= w.Y;
    v.Z *= w.Z;
}
inline void MultiplyVector4fInPlace(TVector4f& v, TVector4f w)
{
    v.X *= w.X;
    v.Y *= w.Y;
    v.Z *= w.Z;
    v.W *= w.W;
}
/// t is not clamped: outside 0..1 it extrapolates.
[[nodiscard]] constexpr TVector3f LerpVector3f(TVector3f start, TVector3f stop, float t)
{
    return {start.X + (stop.X - start.X) * t, start.Y + (stop.Y - start.Y) * t,
            start.Z + (stop.Z - start.Z) * t};
}
inline void LerpVector3fTo(TVector3f start, TVector3f stop, float t, TVector3f& r)
{
    r = LerpVector3f(start, stop, t);
}
inline void MaxVector4fInPlace(TVector4f& v, TVector4f w)
{
    for (int i = 0; i < 4; ++i)
        if (w[i] > v[i])
            v[i] = w[i];
}
[[nodiscard]] inline float LargestXYZComponent(TVector4f v)
{
    float r = v.X;
    if (v.Y > r)
        r = v.Y;
    if (v.Z > r)
        r = v.Z;
    return r;
}

// ---- Equality of bit patterns (0 and -0 differ, a NaN equals its copy) ------------------------

[[nodiscard]] inline bool IdenticalVector3f(TVector3f a, TVector3f b)
{
    return std::bit_cast<std::uint32_t>(a.X) == std::bit_cast<std::uint32_t>(b.X) &&
           std::bit_cast<std::uint32_t>(a.Y) == std::bit_cast<std::uint32_t>(b.Y) &&
           std::bit_cast<std::uint32_t>(a.Z) == std::bit_cast<std::uint32_t>(b.Z);
}
[[nodiscard]] inline bool IdenticalVector4fXYZ(TVector4f a, TVector4f b)
{
    return IdenticalVector3f({a.X, a.Y, a.Z}, {b.X, b.Y, b.Z});
}
[[nodiscard]] inline bool IdenticalVector4f(TVector4f a, TVector4f b)
{
    return IdenticalVector4fXYZ(a, b) &&
           std::bit_cast<std::uint32_t>(a.W) == std::bit_cast<std::uint32_t>(b.W);
}

// ---- Array forms: count 0 does nothing; dst may be the source ---------------------------------

void TranslateVector3fArray(const TVector3f* src, TVector3f delta, std::int32_t count, TVector3f* dst);
void NormalizeVector3fArray(TVector3f* items, std::int32_t count);
void LerpVector3fArray(const TVector3f* a, const TVector3f* b, std::int32_t count, TVector3f* dst, float t);
void LerpVector4fArray(const TVector4f* a, const TVector4f* b, std::int32_t count, TVector4f* dst, float t);
void TranslateTexPointArray(const TTexPoint* src, TTexPoint delta, std::int32_t count, TTexPoint* dst);
/// Scales first, then adds the delta.
void ScaleTranslateTexPointArray(const TTexPoint* src, TTexPoint delta, std::int32_t count, TTexPoint scale,
                                 TTexPoint* dst);
void LerpTexPointArray(const TTexPoint* a, const TTexPoint* b, std::int32_t count, TTexPoint* dst, float t);

// ---- Matrices and quaternions -----------------------------------------------------------------
//
// Rows X, Y, Z, W; a point is a row vector multiplied on the left, so the translation sits in row W
// and A x B applies A first. The memory layout is OpenGL's column-major layout of the same transform.

struct TMatrix3f
{
    TVector3f X, Y, Z;
    TVector3f& operator[](int i) { return reinterpret_cast<TVector3f*>(this)[i]; }
    const TVector3f& operator[](int i) const { return reinterpret_cast<const TVector3f*>(this)[i]; }
};

struct TMatrix4f
{
    TVector4f X, Y, Z, W;
    TVector4f& operator[](int i) { return reinterpret_cast<TVector4f*>(this)[i]; }
    const TVector4f& operator[](int i) const { return reinterpret_cast<const TVector4f*>(this)[i]; }
};
using PMatrix = TMatrix4f*;

/// ImagPart (x, y, z) then RealPart (w).
struct TQuaternion
{
    TVector3f ImagPart;
    float RealPart;
};

/// A viewport in window pixels.
struct TRectangle
{
    std::int32_t Left, Top, Width, Height;
};

/// 0-2 scale X, Y, Z; 3 shear XY; 4 shear XZ; 5 shear YZ; 6-8 rotation about X, Y, Z (radians);
/// 9-11 translation X, Y, Z; 12-15 perspective X, Y, Z, W.
struct TMatrixComponents
{
    float V[16];
    float& operator[](int i) { return V[i]; }
    float operator[](int i) const { return V[i]; }
};

static_assert(sizeof(TMatrix3f) == 36 && sizeof(TMatrix4f) == 64 && offsetof(TMatrix4f, W) == 48);
static_assert(sizeof(TQuaternion) == 16 && offsetof(TQuaternion, RealPart) == 12);
static_assert(sizeof(TRectangle) == 16 && sizeof(TMatrixComponents) == 64);

inline constexpr TMatrix4f cIdentityMatrix4f{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
inline constexpr TMatrix4f cZeroMatrix4f{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
inline constexpr TQuaternion cIdentityQuaternion{{0, 0, 0}, 1};

/// A point mapped to or from window coordinates; Success false when the clip W was 0, and then
/// Point holds the undivided coordinates.
struct TWindowPoint
{
    TVector4f Point;
    bool Success;
};

[[nodiscard]] TMatrix3f Matrix3fFromMatrix4f(const TMatrix4f& m);
[[nodiscard]] TMatrix4f ScalingMatrixFromVector3f(TVector3f s);
[[nodiscard]] TMatrix4f TranslationMatrixFromVector3f(TVector3f t);
[[nodiscard]] TMatrix4f TranslationMatrixFromVector4f(TVector4f t);
[[nodiscard]] TMatrix4f ScaleTranslationMatrix(TVector4f s, TVector4f t);
[[nodiscard]] TMatrix4f RotationMatrixXFromSinCos(float sine, float cosine);
[[nodiscard]] TMatrix4f RotationMatrixYFromSinCos(float sine, float cosine);
[[nodiscard]] TMatrix4f RotationMatrixZFromSinCos(float sine, float cosine);
[[nodiscard]] TMatrix4f RotationMatrixZFromAngle(float angle);
/// Rotation by angle radians about the axis (normalized first; a zero axis stays zero).
[[nodiscard]] TMatrix4f AxisAngleRotationMatrix(TVector3f axis, float angle);
[[nodiscard]] TMatrix4f AxisAngleRotationMatrix4f(TVector4f axis, float angle);
[[nodiscard]] TMatrix4f ViewMatrixLookAt(TVector4f eye, TVector4f target, TVector4f up);
[[nodiscard]] TMatrix4f FrustumProjectionMatrix(float left, float right, float bottom, float top, float zNear,
                                                float zFar);
/// fov: vertical field of view in degrees, clamped to 0..179.9.
[[nodiscard]] TMatrix4f PerspectiveProjectionMatrix(float fov, float aspect, float zNear, float zFar);
[[nodiscard]] TMatrix4f OrthographicProjectionMatrix(float left, float right, float bottom, float top,
                                                     float zNear, float zFar);
/// Maps the pick rectangle centred on (x, y) of size (dx, dy) pixels to the whole clip volume;
/// the identity for an empty rectangle.
[[nodiscard]] TMatrix4f PickRegionMatrix(float x, float y, float dx, float dy, const TRectangle& viewport);

/// a x b; being a value, the result may be stored into either operand.
[[nodiscard]] TMatrix4f MultiplyMatrix4f(const TMatrix4f& a, const TMatrix4f& b);
[[nodiscard]] TMatrix4f MultiplyMatrix4fAliasSafe(const TMatrix4f& a, const TMatrix4f& b);
[[nodiscard]] TVector4f TransformVector4f(TVector4f v, const TMatrix4f& m);
/// Implicit w = 1, no division.
[[nodiscard]] TVector3f TransformPoint3f(TVector3f p, const TMatrix4f& m);
[[nodiscard]] TVector3f TransformVector3fByMatrix3f(TVector3f v, const TMatrix3f& m);
void RotateVector4fAroundAxis3f(TVector4f& v, TVector3f axis, float angle);
void RotateVector4fAroundAxis4f(TVector4f& v, TVector4f axis, float angle);
void TransposeMatrix4fInPlace(TMatrix4f& m);
void OrthonormalizeMatrix4f(TMatrix4f& m);
/// Determinant of the rows (a1, b1, c1), (a2, b2, c2), (a3, b3, c3).
[[nodiscard]] float Determinant3x3(float a1, float a2, float a3, float b1, float b2, float b3, float c1,
                                   float c2, float c3);
[[nodiscard]] float DeterminantMatrix4f(const TMatrix4f& m);
/// m := its adjugate (the transposed matrix of cofactors).
void AdjointMatrix4fInPlace(TMatrix4f& m);
void ScaleMatrix4fInPlace(TMatrix4f& m, float f);
/// The identity when abs(determinant) < 1e-40.
void InvertMatrix4fInPlace(TMatrix4f& m);
[[nodiscard]] TMatrix4f InvertedMatrix4f(const TMatrix4f& m);
/// Inverse of rotation, uniform scale and translation; the identity for a degenerate row X.
[[nodiscard]] TMatrix4f InvertSimilarityMatrix(const TMatrix4f& m);
/// Scale, shear, rotation, translation and perspective; none when W.W is 0 or the matrix is singular.
[[nodiscard]] std::optional<TMatrixComponents> DecomposeMatrix4f(const TMatrix4f& m);
/// Window X, Y in pixels and Z in 0..1 of a point (W forced to 1) seen through the combined matrix.
[[nodiscard]] TWindowPoint ProjectToWindow(TVector4f p, const TMatrix4f& m, const TRectangle& viewport);
[[nodiscard]] TWindowPoint UnprojectFromWindow(TVector4f w, const TMatrix4f& m, const TRectangle& viewport);
[[nodiscard]] bool IdenticalMatrix4f(const TMatrix4f& a, const TMatrix4f& b);

[[nodiscard]] TQuaternion QuaternionFromSingles(std::span<const float, 3> imag, float real);
[[nodiscard]] float QuaternionMagnitude(const TQuaternion& q);
/// Unit length; the identity quaternion when the magnitude is at most 1e-30.
void NormalizeQuaternionInPlace(TQuaternion& q);
[[nodiscard]] TQuaternion MultiplyQuaternion(const TQuaternion& a, const TQuaternion& b);
/// Rotation matrix of the normalized quaternion.
[[nodiscard]] TMatrix4f RotationMatrixFromQuaternion(const TQuaternion& q);
[[nodiscard]] TQuaternion QuaternionFromRotationMatrix(const TMatrix4f& m);
/// angle in degrees.
[[nodiscard]] TQuaternion QuaternionFromAxisAngle(TVector3f axis, float angle);
/// order 0-5 picks the nesting of the X, Y and Z rotations; angles in degrees.
[[nodiscard]] TQuaternion QuaternionFromEulerAngles(std::int32_t order, float x, float y, float z);
/// As QuaternionFromEulerAngles, stepping around the gimbal lock of the middle rotation at +-90 degrees.
[[nodiscard]] TQuaternion QuaternionFromEulerAnglesSafe(std::int32_t order, float x, float y, float z);
/// Along the shorter arc; normalized.
[[nodiscard]] TQuaternion SlerpQuaternion(const TQuaternion& a, const TQuaternion& b, float t);
/// Rotations about X, Y, Z in radians, interpolated through quaternions.
[[nodiscard]] TVector3f LerpEulerAngles(TVector3f a, TVector3f b, float t);

// ---- Planes, frustum, rays ---------------------------------------------------------------------
//
// A plane (a, b, c, d) holds the points where a*x + b*y + c*z + d = 0; (a, b, c) is its normal and its
// value at a point is a signed distance when the normal has unit length, positive on the normal's side.

/// Six planes with their normals pointing into the frustum.
struct TFrustum
{
    TVector4f pLeft, pTop, pRight, pBottom, pNear, pFar;
};
static_assert(sizeof(TFrustum) == 96);

/// A point in window pixels.
struct TPoint
{
    std::int32_t X, Y;
    friend bool operator==(const TPoint&, const TPoint&) = default;
};

/// Both points of a ray through a sphere; I2 is set only when Count is 2.
struct TRaySphereHits
{
    std::int32_t Count;
    TVector4f I1, I2;
};

/// The unit normal of (p2 - p1) x (p3 - p1); zero for a degenerate triangle.
[[nodiscard]] TVector3f TriangleNormal(TVector3f p1, TVector3f p2, TVector3f p3);
inline void TriangleNormalTo(TVector3f p1, TVector3f p2, TVector3f p3, TVector3f& n)
{
    n = TriangleNormal(p1, p2, p3);
}
[[nodiscard]] TVector3f TriangleNormalFromVector4f(TVector4f p1, TVector4f p2, TVector4f p3);
[[nodiscard]] TVector4f PlaneFromPointNormal(TVector3f p, TVector3f n);
[[nodiscard]] TVector4f PlaneFromTriangle(TVector3f p1, TVector3f p2, TVector3f p3);
/// No guard: a zero normal gives infinities.
void NormalizePlane(TVector4f& plane);
[[nodiscard]] constexpr float PlaneValueAtPoint(TVector4f plane, TVector3f p)
{
    return plane.X * p.X + plane.Y * p.Y + plane.Z * p.Z + plane.W;
}
[[nodiscard]] constexpr float PlaneValueAtPoint4f(TVector4f plane, TVector4f p)
{
    return plane.X * p.X + plane.Y * p.Y + plane.Z * p.Z + plane.W;
}
[[nodiscard]] constexpr float PlanePointDistance(TVector3f p, TVector4f plane)
{
    return PlaneValueAtPoint(plane, p);
}
[[nodiscard]] constexpr bool IsInPositiveHalfSpace(TVector4f p, TVector4f origin, TVector4f normal)
{
    return DirectionalOffsetVector4f(p, origin, normal) > 0.0f;
}
/// p moved along the plane's normal onto the plane; none when p is on the negative side (or the
/// distance is a NaN) and allowNegative is false.
[[nodiscard]] std::optional<TVector3f> DropPointOntoPlane(TVector3f p, TVector4f plane, bool allowNegative);
/// 1 with the point anywhere on the line, 0 when parallel, -1 when the line lies in the plane.
std::int32_t LinePlaneIntersection(TVector4f start, TVector4f direction, TVector4f plane,
                                   TVector4f* point = nullptr);
/// Hit at a positive distance; without a point wanted, only the parallel test.
bool RayPlaneHit(TVector4f start, TVector4f direction, TVector4f planePoint, TVector4f planeNormal,
                 TVector4f* point = nullptr);
/// Hit at a positive distance; the normal is the triangle's unit normal (p2 - p1) x (p3 - p1), W 0.
bool RayTriangleHit(TVector4f start, TVector4f direction, TVector3f p1, TVector3f p2, TVector3f p3,
                    TVector4f* point = nullptr, TVector4f* normal = nullptr);
/// For a unit direction: 0, 1 (grazing, or the exit point from inside) or 2 hits ahead of the start.
[[nodiscard]] TRaySphereHits RaySphereHits(TVector4f start, TVector4f direction, TVector4f centre,
                                           float radius);
/// r * D / sqrt(D^2 - r^2): the sphere's radius as seen, in the plane through its centre.
[[nodiscard]] float SphereApparentRadius(float distance, float radius);
[[nodiscard]] TFrustum FrustumFromCombinedMatrix(const TMatrix4f& m);
[[nodiscard]] bool IsSphereOutsideFrustum(TVector3f centre, const TFrustum& frustum, float radius);
[[nodiscard]] bool IsSphereOutsideFrustum4f(TVector4f centre, const TFrustum& frustum, float radius);
[[nodiscard]] bool IsBoxSphereOutsideFrustum(TVector3f min, TVector3f max, const TFrustum& frustum);
/// Even-odd rule; the polygon closes from its last point back to its first.
[[nodiscard]] bool PointInIntegerPolygon(std::span<const TPoint> polygon, TPoint p);

} // namespace tl::foundation
