#pragma once
// The scalar layer under the vector and matrix code: angles, rounding, powers, min/max/clamp and
// element-wise work on buffers of Singles. Float-to-integer conversions never use a raw cast: NaN,
// infinities and values outside the 32-bit range give INT32_MIN, as the processor's own conversion did.
#include <cstdint>
#include <limits>
#include <numbers>
#include <span>
#include <vector>

namespace tl::foundation {

/// Extended precision of the angle and arc routines.
using TExtended = long double;

constexpr float cDegToRadSingle = float(std::numbers::pi_v<long double> / 180.0L);
constexpr TExtended cDegToRad = std::numbers::pi_v<long double> / 180.0L;
constexpr float cRadToDegSingle = float(180.0L / std::numbers::pi_v<long double>);
constexpr TExtended cRadToDeg = 180.0L / std::numbers::pi_v<long double>;
constexpr float cFullTurn = 360.0f;               ///< degrees
constexpr TExtended cInvFullTurn = 1.0L / 360.0L; ///< turns per degree
constexpr float cHalfTurn = 180.0f;               ///< degrees
constexpr float cTinyEpsilon = 1e-40f;            ///< a subnormal Single: matrix inversion limit
constexpr float cSmallEpsilon = 1e-30f;           ///< quaternion and ray limits
constexpr double cRootEpsilon = 1e-40;            ///< zero test of the polynomial solvers

/// The value every failed float-to-integer conversion gives.
constexpr std::int32_t cIntegerIndefinite = std::numeric_limits<std::int32_t>::min();

struct TSinCosSingle
{
    float Sine, Cosine;
};

struct TSinCosDouble
{
    double Sine, Cosine;
};

// ---- Angles and trigonometry ------------------------------------------------------------------

[[nodiscard]] constexpr TExtended DegreesToRadians(TExtended degrees)
{
    return degrees * cDegToRad;
}
[[nodiscard]] constexpr TExtended RadiansToDegrees(TExtended radians)
{
    return radians * cRadToDeg;
}
[[nodiscard]] constexpr float DegreesToRadiansSingle(float degrees)
{
    return degrees * cDegToRadSingle;
}
[[nodiscard]] constexpr float RadiansToDegreesSingle(float radians)
{
    return radians * cRadToDegSingle;
}
/// Brings an angle into -180..180 degrees: whole turns off, then at most one more turn.
[[nodiscard]] float WrapDegrees(float angle);
[[nodiscard]] TSinCosDouble SinCosDouble(double angle);
[[nodiscard]] TSinCosSingle SinCosSingle(float angle);
/// Sine and cosine times radius.
[[nodiscard]] TSinCosSingle SinCosScaled(float angle, float radius);
/// Sines and cosines of evenly spaced angles from start to stop degrees, both ends included.
/// The two tables must have the same length; empty tables are left alone.
void FillSinCosTables(std::span<float> sines, std::span<float> cosines, float start, float stop);
[[nodiscard]] TExtended ArcCosine(TExtended x);
[[nodiscard]] float ArcCosineSingle(float x);
[[nodiscard]] TExtended ArcSine(TExtended x);
[[nodiscard]] TExtended ArcTangent2(TExtended y, TExtended x);
[[nodiscard]] float ArcTangent2Single(float y, float x);
[[nodiscard]] TExtended TangentOf(TExtended angle);
/// 1/sqrt(x); 0 gives +infinity.
[[nodiscard]] float InverseSquareRoot(float x);

// ---- Rounding and integers --------------------------------------------------------------------

/// Nearest, ties to even.
[[nodiscard]] std::int32_t RoundToInteger(float x);
/// Nearest whole number, ties to even.
[[nodiscard]] float RoundToWhole(float x);
[[nodiscard]] std::int32_t TruncToInteger(float x);
[[nodiscard]] TExtended TruncateExtended(TExtended x);
/// x - trunc(x): negative for a negative non-whole x.
[[nodiscard]] float FractionalPart(float x);
[[nodiscard]] std::int32_t CeilToInteger(float x);
[[nodiscard]] std::int32_t FloorToInteger(float x);
[[nodiscard]] std::int32_t SignOfSingle(float x);
/// base^exponent by repeated squaring; the reciprocal for a negative exponent.
[[nodiscard]] double IntegerPower(std::int32_t exponent, float base);
/// base^exponent; whole exponents work for a negative base, others give a NaN there.
[[nodiscard]] float PowerSingle(float base, float exponent);

// ---- Minimum, maximum, clamping ---------------------------------------------------------------

/// The smaller value; a when they are equal.
[[nodiscard]] constexpr float MinOfTwoSingles(float a, float b)
{
    return (b < a) ? b : a;
}
/// The larger value; a when they are equal.
[[nodiscard]] constexpr float MaxOfTwoSingles(float a, float b)
{
    return (b > a) ? b : a;
}
[[nodiscard]] constexpr double MaxOfTwoDoubles(double a, double b)
{
    return (b > a) ? b : a;
}
[[nodiscard]] constexpr float MaxOfThreeSingles(float a, float b, float c)
{
    return MaxOfTwoSingles(MaxOfTwoSingles(a, b), c);
}
[[nodiscard]] constexpr std::int32_t MinOfTwoIntegers(std::int32_t a, std::int32_t b)
{
    return (b < a) ? b : a;
}
[[nodiscard]] constexpr std::int32_t MaxOfTwoIntegers(std::int32_t a, std::int32_t b)
{
    return (b > a) ? b : a;
}
/// x between b1 and b2 in either order, both bounds included.
[[nodiscard]] constexpr bool IsBetween(float x, float b1, float b2)
{
    return (b1 <= b2) ? (b1 <= x && x <= b2) : (b2 <= x && x <= b1);
}
/// min when value is below min or is a NaN (the lower test comes first and fails for a NaN).
[[nodiscard]] constexpr float ClampSingle(float value, float min, float max)
{
    if (!(value >= min))
        return min;
    if (value > max)
        return max;
    return value;
}
/// 0 when count <= 0.
[[nodiscard]] float MinOfSingleArray(const float* values, std::int32_t count);
[[nodiscard]] float MaxOfSingleArray(const float* values, std::int32_t count);
/// 0 for an empty array.
[[nodiscard]] float MinOfSingleOpenArray(std::span<const float> values);
[[nodiscard]] float MaxOfSingleOpenArray(std::span<const float> values);

// ---- Buffers of Singles -----------------------------------------------------------------------

void ScaleSingleBuffer(float* buffer, std::int32_t count, float factor);
void ScaleSingleDynArray(std::vector<float>& values, float factor);
void OffsetSingleBuffer(float* buffer, std::int32_t count, float delta);
/// target[i] += source[i], from the last element down to the first.
void AddSingleBuffers(float* target, const float* source, std::int32_t count);

} // namespace tl::foundation
