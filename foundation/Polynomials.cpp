#include "foundation/Polynomials.h"

#include "foundation/Assert.h"
#include "foundation/ScalarHelpers.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tl::foundation {

bool IsNearZero(double x)
{
    return std::fabs(x) <= cRootEpsilon;
}

double CubeRoot(double x)
{
    constexpr float cThird = 1.0f / 3.0f;
    if (x > 0.0)
        return PowerSingle(float(x), cThird);
    if (x < 0.0)
        return -double(PowerSingle(float(-x), cThird));
    return 0.0;
}

TDoubleArray QuadraticRoots(const std::array<double, 3>& c)
{
    // Without a square term the equation is linear: one root, or none when c1 vanishes too.
    if (IsNearZero(c[2])) {
        if (IsNearZero(c[1]))
            return {};
        return {-c[0] / c[1]};
    }
    const double p = c[1] / (2.0 * c[2]);
    const double q = c[0] / c[2];
    const double d = p * p - q;
    if (IsNearZero(d))
        return {-p};
    if (d > 0.0) {
        const double s = std::sqrt(d);
        return {s - p, -s - p};
    }
    return {};
}

// Cardano on the depressed cubic y^3 + 3p y + 2q = 0, with x = y - a2/3.
TDoubleArray CubicRoots(const std::array<double, 4>& c)
{
    if (IsNearZero(c[3]))
        return QuadraticRoots({c[0], c[1], c[2]});
    const double a2 = c[2] / c[3], a1 = c[1] / c[3], a0 = c[0] / c[3];
    const double p = (a1 - a2 * a2 / 3.0) / 3.0;
    const double q = ((2.0L / 27.0L) * a2 * (a2 * a2) - (1.0 / 3.0) * a2 * a1 + a0) / 2.0;
    const double d = q * q + p * p * p;
    TDoubleArray roots;
    if (IsNearZero(d)) {
        if (IsNearZero(q)) {
            roots = {0.0};
        } else {
            const double u = CubeRoot(-q);
            roots = {2.0 * u, -u};
        }
    } else if (d < 0.0) {
        // Three real roots: the trigonometric form.
        const double phi = double(ArcCosine(-q * double(InverseSquareRoot(float(-(p * p * p)))))) / 3.0;
        const double s = 2.0 * std::sqrt(-p);
        const double third = double(std::numbers::pi_v<long double> / 3.0L);
        roots = {s * std::cos(phi), -s * std::cos(phi + third), -s * std::cos(phi - third)};
    } else {
        const double w = std::sqrt(d);
        roots = {CubeRoot(w - q) - CubeRoot(w + q)};
    }
    for (double& r : roots)
        r -= a2 / 3.0;
    return roots;
}

// Ferrari: one root z of the resolvent cubic splits the depressed quartic into two quadratics.
TDoubleArray QuarticRoots(const std::array<double, 5>& c)
{
    if (IsNearZero(c[4]))
        return CubicRoots({c[0], c[1], c[2], c[3]});
    const double a3 = c[3] / c[4], a2 = c[2] / c[4], a1 = c[1] / c[4], a0 = c[0] / c[4];
    const double sq = a3 * a3;
    const double p = -(3.0 / 8.0) * sq + a2;
    const double q = (1.0 / 8.0) * sq * a3 - 0.5 * a3 * a2 + a1;
    const double r = -(3.0 / 256.0) * sq * sq + (1.0 / 16.0) * sq * a2 - 0.25 * a3 * a1 + a0;
    TDoubleArray roots;
    if (IsNearZero(r)) {
        roots = CubicRoots({q, p, 0.0, 1.0});
        roots.push_back(0.0);
    } else {
        const TDoubleArray resolvent = CubicRoots({0.5 * r * p - 0.125 * q * q, -r, -0.5 * p, 1.0});
        TL_ASSERT_IN("Polynomials", !resolvent.empty(), "resolvent cubic without a root");
        // The largest resolvent root: it is never below p/2 (the cubic is -q^2/8 <= 0 there), so
        // v = 2z - p >= 0 and u = q^2 / (4v) >= 0. The first root of a three-root cubic can make u or
        // v negative and lose every real root of the quartic (x^4 + 0.62x^2 - 0.0063 gave none), so
        // a negative value left here is rounding and counts as 0.
        const double z = *std::max_element(resolvent.begin(), resolvent.end());
        double u = z * z - r;
        double v = 2.0 * z - p;
        u = (IsNearZero(u) || u < 0.0) ? 0.0 : std::sqrt(u);
        v = (IsNearZero(v) || v < 0.0) ? 0.0 : std::sqrt(v);
        roots = QuadraticRoots({z - u, (q >= 0.0) ? v : -v, 1.0});
        const TDoubleArray second = QuadraticRoots({z + u, (q >= 0.0) ? -v : v, 1.0});
        roots.insert(roots.end(), second.begin(), second.end());
    }
    for (double& x : roots)
        x -= a3 / 4.0;
    return roots;
}

std::optional<double> MinNonNegativeRoot(const TDoubleArray& roots)
{
    std::optional<double> best;
    for (const double r : roots)
        if (r >= 0.0 && (!best || r < *best))
            best = r;
    return best;
}

} // namespace tl::foundation
