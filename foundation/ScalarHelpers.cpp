/*
 * Does arithmetic on single floats and on buffers of them: angle wrapping, sine and cosine tables,
 * arcs, rounding, powers, minimum and maximum. Nothing here keeps state, so the routines can be
 * called in any order. Many take a float, work in double or extended precision and narrow once at
 * the end. The conversions to integer round first and then share one range check, and the
 * open-array minimum and maximum hand over to the pointer-and-count versions.
 */
#include "foundation/ScalarHelpers.h"

#include "foundation/Assert.h"

#include <cmath>

namespace tl::foundation {

namespace {

/// A whole number as a 32-bit integer, or INT32_MIN when it is a NaN or out of range.
std::int32_t WholeToInteger(double whole)
{
    // Written as a negated test so that a NaN, which fails both comparisons, takes the failure
    // path too. Both bounds are exact in double; as a float the upper one would round up to
    // 2147483648 and let that value through to the cast.
    if (!(whole >= -2147483648.0 && whole <= 2147483647.0))
        return cIntegerIndefinite;
    return std::int32_t(whole);
}

} // namespace

float WrapDegrees(float angle)
{
    const TExtended x = angle;
    // Drops the whole turns, keeping the sign of the angle: 630 is 1.75 turns, leaves 0.75 and so
    // 270, which the next test turns into -90. Exactly 180 and exactly -180 both stay as they are.
    const float a = float(x - std::trunc(x * cInvFullTurn) * TExtended(cFullTurn));
    if (a > cHalfTurn)
        return a - cFullTurn;
    if (a < -cHalfTurn)
        return a + cFullTurn;
    return a;
}

TSinCosDouble SinCosDouble(double angle)
{
    return {std::sin(angle), std::cos(angle)};
}

TSinCosSingle SinCosSingle(float angle)
{
    return {std::sin(angle), std::cos(angle)};
}

TSinCosSingle SinCosScaled(float angle, float radius)
{
    const TSinCosSingle sc = SinCosSingle(angle);
    return {sc.Sine * radius, sc.Cosine * radius};
}

void FillSinCosTables(std::span<float> sines, std::span<float> cosines, float start, float stop)
{
    TL_ASSERT_IN("VectorGeometry", sines.size() == cosines.size(), "sine and cosine tables differ in length");
    if (sines.empty())
        return;
    // The number of steps, one less than the entries: five entries from 0 to 360 give four steps
    // of 90 degrees. A table of one entry has no step, so the division by n is skipped and it
    // holds the start angle.
    const std::size_t n = sines.size() - 1;
    const double first = double(start) * std::numbers::pi / 180.0;
    const double d =
        (n > 0) ? (double(stop) + 1e-5 - double(start)) * std::numbers::pi / 180.0 / double(n) : 0.0;
    if (n < 1000) {
        // A rotation by d per step: two multiplications instead of two calls to sin and cos.
        const double half = std::sin(d * 0.5);
        // Equals 1 - cos(d), but formed from the half angle so that a tiny step does not lose its
        // digits in a subtraction of two nearly equal numbers.
        const double alpha = 2.0 * half * half;
        const double beta = std::sin(d);
        double s = std::sin(first), c = std::cos(first);
        sines[0] = float(s);
        cosines[0] = float(c);
        for (std::size_t i = 0; i < n; ++i) {
            // Both new values need the old sine and cosine, so neither s nor c may be overwritten
            // until both are computed.
            const double nextC = c - alpha * c - beta * s;
            const double nextS = s - alpha * s + beta * c;
            s = nextS;
            c = nextC;
            sines[i + 1] = float(s);
            cosines[i + 1] = float(c);
        }
    } else {
        // In a long table the rounding errors of repeated rotation would pile up, so each angle is
        // computed afresh from the first.
        for (std::size_t i = 0; i <= n; ++i) {
            const double a = first + double(i) * d;
            sines[i] = float(std::sin(a));
            cosines[i] = float(std::cos(a));
        }
    }
}

TExtended ArcCosine(TExtended x)
{
    // Takes the angle from both legs of the triangle, which stays accurate near x = 1 and -1.
    // Beyond those limits the root is of a negative number and the result is a NaN.
    return std::atan2(std::sqrt(1.0L - x * x), x);
}

float ArcCosineSingle(float x)
{
    return float(std::atan2(std::sqrt(1.0 - double(x) * x), double(x)));
}

TExtended ArcSine(TExtended x)
{
    return std::atan2(x, std::sqrt(1.0L - x * x));
}

TExtended ArcTangent2(TExtended y, TExtended x)
{
    return std::atan2(y, x);
}

float ArcTangent2Single(float y, float x)
{
    return std::atan2(y, x);
}

TExtended TangentOf(TExtended angle)
{
    return std::tan(angle);
}

float InverseSquareRoot(float x)
{
    return float(1.0 / std::sqrt(double(x)));
}

std::int32_t RoundToInteger(float x)
{
    // Ties follow the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
    return WholeToInteger(std::nearbyint(double(x)));
}

float RoundToWhole(float x)
{
    return std::nearbyint(x);
}

std::int32_t TruncToInteger(float x)
{
    return WholeToInteger(std::trunc(double(x)));
}

TExtended TruncateExtended(TExtended x)
{
    return std::trunc(x);
}

float FractionalPart(float x)
{
    return x - std::trunc(x);
}

// trunc(x) + 1 for a positive fraction and trunc(x) otherwise is the ceiling; likewise the floor.
std::int32_t CeilToInteger(float x)
{
    return WholeToInteger(std::ceil(double(x)));
}

std::int32_t FloorToInteger(float x)
{
    return WholeToInteger(std::floor(double(x)));
}

std::int32_t SignOfSingle(float x)
{
    // A NaN fails both comparisons and gives 0.
    return (x < 0.0f) ? -1 : (x > 0.0f) ? 1 : 0;
}

double IntegerPower(std::int32_t exponent, float base)
{
    if (exponent == 0)
        return 1.0;
    // The magnitude in 64 bits: abs(INT32_MIN) does not fit in 32.
    std::uint64_t bits = (exponent < 0) ? std::uint64_t(-std::int64_t(exponent)) : std::uint64_t(exponent);
    double b = base;
    double result = 1.0;
    // Each pass handles one binary digit of the exponent: for 5 (101) the result takes b, skips
    // b^2 and takes b^4. Leaving before the squaring spares a last product nobody uses.
    while (true) {
        if (bits & 1u)
            result *= b;
        bits >>= 1;
        if (bits == 0)
            break;
        b *= b;
    }
    return (exponent < 0) ? 1.0 / result : result;
}

float PowerSingle(float base, float exponent)
{
    // Tested before the zero base, so 0 to the power 0 gives 1.
    if (exponent == 0.0f)
        return 1.0f;
    if (base == 0.0f && exponent > 0.0f)
        return 0.0f;
    if (exponent == RoundToWhole(exponent)) {
        // Whole exponents beyond the integer range saturate on the same side, so the result
        // keeps its magnitude class (overflow to infinity or underflow to zero).
        const std::int32_t e = (std::fabs(exponent) < 2147483648.0f) ? std::int32_t(exponent)
                               : (exponent > 0.0f) ? std::numeric_limits<std::int32_t>::max()
                                                   : std::numeric_limits<std::int32_t>::min();
        return float(IntegerPower(e, base));
    }
    // Reached only with a fractional or NaN exponent; the logarithm of a negative base makes the
    // result a NaN.
    return float(std::exp(double(exponent) * std::log(double(base))));
}

float MinOfSingleArray(const float* values, std::int32_t count)
{
    if (count <= 0)
        return 0.0f;
    // A NaN in a later element is passed over because the comparison fails, but one in the first
    // element stays as the result.
    float r = values[0];
    for (std::int32_t i = 1; i < count; ++i)
        if (values[i] < r)
            r = values[i];
    return r;
}

float MaxOfSingleArray(const float* values, std::int32_t count)
{
    if (count <= 0)
        return 0.0f;
    float r = values[0];
    for (std::int32_t i = 1; i < count; ++i)
        if (values[i] > r)
            r = values[i];
    return r;
}

float MinOfSingleOpenArray(std::span<const float> values)
{
    return MinOfSingleArray(values.data(), std::int32_t(values.size()));
}

float MaxOfSingleOpenArray(std::span<const float> values)
{
    return MaxOfSingleArray(values.data(), std::int32_t(values.size()));
}

void ScaleSingleBuffer(float* buffer, std::int32_t count, float factor)
{
    for (std::int32_t i = 0; i < count; ++i)
        buffer[i] *= factor;
}

void ScaleSingleDynArray(std::vector<float>& values, float factor)
{
    if (!values.empty())
        ScaleSingleBuffer(values.data(), std::int32_t(values.size()), factor);
}

void OffsetSingleBuffer(float* buffer, std::int32_t count, float delta)
{
    for (std::int32_t i = 0; i < count; ++i)
        buffer[i] += delta;
}

void AddSingleBuffers(float* target, const float* source, std::int32_t count)
{
    // The downward order matters when target lies just above source in one buffer: with {1, 2, 3},
    // target at the second element and count 2, it gives {1, 3, 5}. Going upward would add an
    // already changed element and give {1, 3, 6}.
    for (std::int32_t i = count - 1; i >= 0; --i)
        target[i] += source[i];
}

} // namespace tl::foundation
