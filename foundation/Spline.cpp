/*
 * Fits a smooth cubic curve through values at the whole parameters 0, 1, 2 and so on, separately
 * for each coordinate, and evaluates or inverts it. Building turns the values into a right-hand
 * side, solves a tridiagonal system for the slope at each node, and stores one cubic per pair of
 * neighbours. Evaluation picks the segment for t and applies its four coefficients. The curve has
 * no curvature at its two ends, which is what the first and last equations express. The
 * intersection queries bisect one coordinate for t and then read the others there.
 */
#include "foundation/Spline.h"

#include "foundation/Assert.h"

#include <algorithm>
#include <cmath>

namespace tl::foundation {

// Cholesky factor of the tridiagonal matrix: diagonal delta, sub-diagonal lambda; then one forward
// and one backward substitution.
void SolveTridiagonalCholesky(std::span<const float> rhs, std::span<float> solution)
{
    TL_ASSERT(!rhs.empty(), "empty right-hand side");
    TL_ASSERT(solution.size() == rhs.size(), "solution size differs from the right-hand side");
    // The matrix is fixed: 2, 4, ..., 4, 2 on the diagonal and 1 beside it. Each lambda squared is
    // at most 1/2, so the roots below are of numbers no smaller than 1.5 and no division meets a
    // zero.
    const std::size_t m = rhs.size();
    // Must come before the general path, which reads lambda[m - 2] and would index out of bounds
    // with a single row.
    if (m == 1) { // the single equation 2 x = r
        solution[0] = rhs[0] / 2.0f;
        return;
    }
    std::vector<double> delta(m), lambda(m - 1), z(m);
    delta[0] = std::sqrt(2.0);
    lambda[0] = 1.0 / delta[0];
    for (std::size_t i = 1; i + 1 < m; ++i) {
        delta[i] = std::sqrt(4.0 - lambda[i - 1] * lambda[i - 1]);
        lambda[i] = 1.0 / delta[i];
    }
    delta[m - 1] = std::sqrt(2.0 - lambda[m - 2] * lambda[m - 2]);

    z[0] = rhs[0] / delta[0];
    for (std::size_t i = 1; i < m; ++i)
        z[i] = (rhs[i] - z[i - 1] * lambda[i - 1]) / delta[i];
    double x = z[m - 1] / delta[m - 1];
    solution[m - 1] = float(x);
    // Starts at m - 2 and stops after 0 without the unsigned index being used once it wraps. The
    // running x stays in double, so the rounding of a stored float is not carried into the next
    // row.
    for (std::size_t i = m - 1; i-- > 0;) {
        x = (z[i] - x * lambda[i]) / delta[i];
        solution[i] = float(x);
    }
}

TCubicSplineMatrix BuildCubicSegments(const float* values, std::int32_t n)
{
    TCubicSplineMatrix matrix;
    if (!values || n <= 0)
        return matrix;
    if (n == 1) {
        // One node has no segment to its neighbour: hold its value everywhere rather than read
        // a second value that is not there.
        matrix.push_back({0.0f, 0.0f, 0.0f, values[0]});
        return matrix;
    }
    const std::size_t count = std::size_t(n);
    std::vector<float> r(count), slopes(count);
    // The end rows use one-sided differences, the inner rows the difference across both
    // neighbours. With two nodes both slopes come out as values[1] - values[0], so the curve is a
    // straight line.
    r[0] = 3.0f * (values[1] - values[0]);
    r[count - 1] = 3.0f * (values[count - 1] - values[count - 2]);
    for (std::size_t i = 1; i + 1 < count; ++i)
        r[i] = 3.0f * (values[i + 1] - values[i - 1]);
    SolveTridiagonalCholesky(r, slopes);

    matrix.resize(count - 1);
    for (std::size_t seg = 0; seg + 1 < count; ++seg) {
        // f + g s + h s^2 + l s^3 in the local s = t - i, expanded in t.
        const float i = float(seg);
        const float f = values[seg];
        const float g = slopes[seg];
        const float dy = values[seg + 1] - values[seg];
        const float h = 3.0f * dy - 2.0f * slopes[seg] - slopes[seg + 1];
        const float l = -2.0f * dy + slopes[seg] + slopes[seg + 1];
        // Highest power first. For the values 0, 1, 0 the slopes are 1.5, 0, -1.5; segment 1 has f
        // = 1, g = 0, h = -1.5, l = 0.5 and is stored as {0.5, -3, 4.5, -1}, which gives 1 at t =
        // 1 and 0 at t = 2. Evaluation can then use t itself, without subtracting the node number.
        matrix[seg] = {l, h - 3.0f * i * l, (3.0f * i * l - 2.0f * h) * i + g, ((h - i * l) * i - g) * i + f};
    }
    return matrix;
}

namespace {

/// The segment t falls on: the first below 0, the last beyond n - 1.
std::size_t SegmentOf(const TCubicSplineMatrix& matrix, std::int32_t n, float t)
{
    std::int32_t i;
    if (t <= 0.0f)
        i = 0;
    else if (t > float(n - 1))
        i = n - 1;
    else
        i = TruncToInteger(t);
    // There is one segment fewer than nodes, so t = n - 1 gives an index one too high and is
    // brought back to the last segment. A NaN converts to INT32_MIN and lands on the first. The
    // matrix must not be empty, or the clamp's bounds would cross; both callers test that first.
    const std::int32_t last = std::int32_t(matrix.size()) - 1;
    return std::size_t(std::clamp(i, 0, last));
}

} // namespace

float EvalCubicSegment(const TCubicSplineMatrix& matrix, std::int32_t n, float t)
{
    if (matrix.empty())
        return 0.0f;
    const auto& s = matrix[SegmentOf(matrix, n, t)];
    // Only the segment index is clamped, not t, so beyond the ends the first or last cubic simply
    // carries on.
    return ((s[0] * t + s[1]) * t + s[2]) * t + s[3];
}

float EvalCubicSegmentSlope(const TCubicSplineMatrix& matrix, std::int32_t n, float t)
{
    if (matrix.empty())
        return 0.0f;
    const auto& s = matrix[SegmentOf(matrix, n, t)];
    // The derivative of the stored cubic by t: {0.5, -3, 4.5, -1} at t = 1 gives 1.5 - 6 + 4.5 =
    // 0, the slope solved for that node.
    return 3.0f * s[0] * t * t + 2.0f * s[1] * t + s[2];
}

// Each coordinate is fitted on its own; a null array leaves its matrix empty.
TCubicSpline::TCubicSpline(const float* x, const float* y, const float* z, const float* w, std::int32_t n)
    : matX(BuildCubicSegments(x, n)), matY(BuildCubicSegments(y, n)), matZ(BuildCubicSegments(z, n)),
      matW(BuildCubicSegments(w, n)), FNb(n)
{
}

void TCubicSpline::SplineXY(float t, float& x, float& y) const
{
    x = SplineX(t);
    y = SplineY(t);
}

void TCubicSpline::SplineXYZ(float t, float& x, float& y, float& z) const
{
    x = SplineX(t);
    y = SplineY(t);
    z = SplineZ(t);
}

void TCubicSpline::SplineXYZW(float t, float& x, float& y, float& z, float& w) const
{
    x = SplineX(t);
    y = SplineY(t);
    z = SplineZ(t);
    w = SplineW(t);
}

TVector3f TCubicSpline::SplineAffineVector(float t) const
{
    return {SplineX(t), SplineY(t), SplineZ(t)};
}

TVector4f TCubicSpline::SplineVector(float t) const
{
    return {SplineX(t), SplineY(t), SplineZ(t), SplineW(t)};
}

TVector3f TCubicSpline::SplineSlopeVector(float t) const
{
    return {SplineSlopeX(t), SplineSlopeY(t), SplineSlopeZ(t)};
}

// Finds the parameter where the coordinate reaches the value, by halving the interval. It relies
// on the coordinate rising or falling throughout: if it turns back, only one of several crossings
// is found, or none when both ends lie on the same side of the value.
std::optional<float> TCubicSpline::Intersect(const TCubicSplineMatrix& matrix, float value) const
{
    float hi = float(FNb), lo = 0.0f;
    float vh = EvalCubicSegment(matrix, FNb, hi), vl = EvalCubicSegment(matrix, FNb, lo);
    const bool increasing = vh > vl;
    // The negated tests also turn away a NaN, which would otherwise steer the search at random.
    if (increasing ? !(vl <= value && value <= vh) : !(vh <= value && value <= vl))
        return std::nullopt;
    float m = (hi + lo) / 2.0f;
    while (std::fabs(vh - vl) > 1e-4f) {
        // A steep coordinate can keep the ends apart after the interval has shrunk to adjacent Singles.
        if (m == lo || m == hi)
            break;
        const float vm = EvalCubicSegment(matrix, FNb, m);
        // Keeps the value between vl and vh in either direction: the low end moves up when the
        // midpoint has not yet passed the value, otherwise the high end moves down.
        if ((value >= vm) == increasing) {
            lo = m;
            vl = vm;
        } else {
            hi = m;
            vh = vm;
        }
        m = (hi + lo) / 2.0f;
    }
    return m;
}

// When x is not reached, y and z keep what the caller had in them.
bool TCubicSpline::SplineIntersecYZ(float x, float& y, float& z) const
{
    const std::optional<float> t = Intersect(matX, x);
    if (!t)
        return false;
    y = SplineY(*t);
    z = SplineZ(*t);
    return true;
}

bool TCubicSpline::SplineIntersecXZ(float y, float& x, float& z) const
{
    const std::optional<float> t = Intersect(matY, y);
    if (!t)
        return false;
    x = SplineX(*t);
    z = SplineZ(*t);
    return true;
}

bool TCubicSpline::SplineIntersecXY(float z, float& x, float& y) const
{
    const std::optional<float> t = Intersect(matZ, z);
    if (!t)
        return false;
    x = SplineX(*t);
    y = SplineY(*t);
    return true;
}

} // namespace tl::foundation
