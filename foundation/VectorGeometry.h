#pragma once
// Fixed-layout single-precision records and their elementary operations. The layouts are part of
// every file and device buffer the system writes: little-endian, 4-byte fields, no padding.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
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

inline void ClearVector4f(TVector4f& v) { v = {0.0f, 0.0f, 0.0f, 0.0f}; }
inline void CopyVector3f(const TVector3f& src, TVector3f& dst) { dst = src; }

// ---- Sums, differences, scaled sums -----------------------------------------------------------

[[nodiscard]] constexpr TVector3f AddVector3f(TVector3f a, TVector3f b) { return {a.X + b.X, a.Y + b.Y, a.Z + b.Z}; }
inline void AddVector3fTo(TVector3f a, TVector3f b, TVector3f& r) { r = AddVector3f(a, b); }
[[nodiscard]] constexpr TVector4f AddVector4f(TVector4f a, TVector4f b)
{
    return {a.X + b.X, a.Y + b.Y, a.Z + b.Z, a.W + b.W};
}
inline void AddVector3fInPlace(TVector3f& v, TVector3f w) { v = AddVector3f(v, w); }
inline void AddVector4fInPlace(TVector4f& v, TVector4f w) { v = AddVector4f(v, w); }

[[nodiscard]] constexpr TVector3f SubtractVector3f(TVector3f a, TVector3f b)
{
    return {a.X - b.X, a.Y - b.Y, a.Z - b.Z};
}
inline void SubtractVector3fTo(TVector3f a, TVector3f b, TVector3f& r) { r = SubtractVector3f(a, b); }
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
inline void SubtractVector4fTo(TVector4f a, TVector4f b, TVector4f& r) { r = SubtractVector4f(a, b); }
[[nodiscard]] constexpr TVector3f SubtractVector4fXYZ(TVector4f a, TVector4f b)
{
    return {a.X - b.X, a.Y - b.Y, a.Z - b.Z};
}
inline void SubtractVector3fInPlace(TVector3f& v, TVector3f w) { v = SubtractVector3f(v, w); }
inline void SubtractVector4fInPlace(TVector4f& v, TVector4f w) { v = SubtractVector4f(v, w); }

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

[[nodiscard]] constexpr float DotVector3f(TVector3f a, TVector3f b) { return a.X * b.X + a.Y * b.Y + a.Z * b.Z; }
[[nodiscard]] constexpr float DotVector4fXYZ(TVector4f a, TVector3f b) { return a.X * b.X + a.Y * b.Y + a.Z * b.Z; }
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
[[nodiscard]] inline float PlanarLength(float x, float y) { return std::sqrt(x * x + y * y); }
[[nodiscard]] constexpr float PlanarSquaredLength(float x, float y) { return x * x + y * y; }
[[nodiscard]] constexpr float SquaredLengthVector3f(TVector3f v) { return v.X * v.X + v.Y * v.Y + v.Z * v.Z; }
[[nodiscard]] constexpr float SquaredLengthVector4fXYZ(TVector4f v) { return v.X * v.X + v.Y * v.Y + v.Z * v.Z; }
[[nodiscard]] inline float LengthVector3f(TVector3f v) { return std::sqrt(SquaredLengthVector3f(v)); }
[[nodiscard]] inline float LengthVector4fXYZ(TVector4f v) { return std::sqrt(SquaredLengthVector4fXYZ(v)); }
[[nodiscard]] constexpr float SquaredDistanceVector3f(TVector3f a, TVector3f b)
{
    return SquaredLengthVector3f(SubtractVector3f(a, b));
}
[[nodiscard]] constexpr float SquaredDistanceVector4fXYZ(TVector4f a, TVector4f b)
{
    return SquaredLengthVector3f(SubtractVector4fXYZ(a, b));
}
[[nodiscard]] inline float DistanceVector3f(TVector3f a, TVector3f b) { return std::sqrt(SquaredDistanceVector3f(a, b)); }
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
[[nodiscard]] constexpr TVector3f NegateVector3f(TVector3f v) { return {-v.X, -v.Y, -v.Z}; }
[[nodiscard]] constexpr TVector4f NegateVector4f(TVector4f v) { return {-v.X, -v.Y, -v.Z, -v.W}; }
inline void NegateVector3fInPlace(TVector3f& v) { v = NegateVector3f(v); }
inline void NegateVector4fInPlace(TVector4f& v) { v = NegateVector4f(v); }
[[nodiscard]] constexpr TVector3f ScaleVector3f(TVector3f v, float f) { return {v.X * f, v.Y * f, v.Z * f}; }
inline void ScaleVector3fInPlace(TVector3f& v, float f) { v = ScaleVector3f(v, f); }
[[nodiscard]] constexpr TVector4f ScaleVector4f(TVector4f v, float f) { return {v.X * f, v.Y * f, v.Z * f, v.W * f}; }
inline void ScaleVector4fTo(TVector4f v, float f, TVector4f& r) { r = ScaleVector4f(v, f); }
inline void ScaleVector4fInPlace(TVector4f& v, float f) { v = ScaleVector4f(v, f); }
[[nodiscard]] constexpr TVector3f ScaleVector4fXYZ(TVector4f v, float f) { return {v.X * f, v.Y * f, v.Z * f}; }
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
    return {start.X + (stop.X - start.X) * t, start.Y + (stop.Y - start.Y) * t, start.Z + (stop.Z - start.Z) * t};
}
inline void LerpVector3fTo(TVector3f start, TVector3f stop, float t, TVector3f& r) { r = LerpVector3f(start, stop, t); }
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
    return IdenticalVector4fXYZ(a, b) && std::bit_cast<std::uint32_t>(a.W) == std::bit_cast<std::uint32_t>(b.W);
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

} // namespace tl::foundation
