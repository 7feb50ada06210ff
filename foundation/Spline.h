#pragma once
// A natural cubic spline through up to four coordinate arrays sampled at the node indices
// 0, 1, 2, ...: each segment's cubic is stored expanded in the global parameter t.
#include "foundation/VectorGeometry.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tl::foundation {

/// One (a, b, c, d) per segment: the value on segment i is ((a t + b) t + c) t + d.
using TCubicSplineMatrix = std::vector<std::array<float, 4>>;

/// The solution x of the tridiagonal system with diagonal 2, 4, ..., 4, 2 and off-diagonals 1.
void SolveTridiagonalCholesky(std::span<const float> rhs, std::span<float> solution);
/// Segments through n values (none when values is null or n <= 0).
[[nodiscard]] TCubicSplineMatrix BuildCubicSegments(const float* values, std::int32_t n);
/// 0 for an empty matrix; outside 0..n-1 the first or last segment extrapolates.
[[nodiscard]] float EvalCubicSegment(const TCubicSplineMatrix& matrix, std::int32_t n, float t);
[[nodiscard]] float EvalCubicSegmentSlope(const TCubicSplineMatrix& matrix, std::int32_t n, float t);

class TCubicSpline
{
public:
    /// Each array may be null (that coordinate is then 0 everywhere) or holds n values.
    TCubicSpline(const float* x, const float* y, const float* z, const float* w, std::int32_t n);

    [[nodiscard]] float SplineX(float t) const { return EvalCubicSegment(matX, FNb, t); }
    [[nodiscard]] float SplineY(float t) const { return EvalCubicSegment(matY, FNb, t); }
    [[nodiscard]] float SplineZ(float t) const { return EvalCubicSegment(matZ, FNb, t); }
    [[nodiscard]] float SplineW(float t) const { return EvalCubicSegment(matW, FNb, t); }
    void SplineXY(float t, float& x, float& y) const;
    void SplineXYZ(float t, float& x, float& y, float& z) const;
    void SplineXYZW(float t, float& x, float& y, float& z, float& w) const;
    [[nodiscard]] TVector3f SplineAffineVector(float t) const;
    void SplineAffineVector(float t, TVector3f& v) const { v = SplineAffineVector(t); }
    [[nodiscard]] TVector4f SplineVector(float t) const;
    void SplineVector(float t, TVector4f& v) const { v = SplineVector(t); }
    [[nodiscard]] float SplineSlopeX(float t) const { return EvalCubicSegmentSlope(matX, FNb, t); }
    [[nodiscard]] float SplineSlopeY(float t) const { return EvalCubicSegmentSlope(matY, FNb, t); }
    [[nodiscard]] float SplineSlopeZ(float t) const { return EvalCubicSegmentSlope(matZ, FNb, t); }
    [[nodiscard]] float SplineSlopeW(float t) const { return EvalCubicSegmentSlope(matW, FNb, t); }
    [[nodiscard]] TVector3f SplineSlopeVector(float t) const;
    /// Y and Z where X equals x, found by bisection over 0..n; false when x is out of X's range there.
    bool SplineIntersecYZ(float x, float& y, float& z) const;
    /// X and Z where Y equals y.
    bool SplineIntersecXZ(float y, float& x, float& z) const;
    /// X and Y where Z equals z.
    bool SplineIntersecXY(float z, float& x, float& y) const;

private:
    /// The parameter where the coordinate of `matrix` equals `value`; none when out of range.
    [[nodiscard]] std::optional<float> Intersect(const TCubicSplineMatrix& matrix, float value) const;

    TCubicSplineMatrix matX, matY, matZ, matW;
    std::int32_t FNb; ///< number of nodes
};

} // namespace tl::foundation
