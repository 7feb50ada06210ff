#pragma once
// Real roots of quadratic, cubic and quartic polynomials in closed form, in double precision.
// Coefficients are given lowest degree first (c0 + c1 x + c2 x^2 + ...); roots come in no particular order.
#include <array>
#include <optional>
#include <vector>

namespace tl::foundation {

using TDoubleArray = std::vector<double>;

/// abs(x) <= 1e-40.
[[nodiscard]] bool IsNearZero(double x);
/// Real cube root, computed in single precision.
[[nodiscard]] double CubeRoot(double x);
/// Falls back to the linear equation when c2 vanishes.
[[nodiscard]] TDoubleArray QuadraticRoots(const std::array<double, 3>& c);
/// Falls back to the quadratic when c3 vanishes.
[[nodiscard]] TDoubleArray CubicRoots(const std::array<double, 4>& c);
/// Falls back to the cubic when c4 vanishes.
[[nodiscard]] TDoubleArray QuarticRoots(const std::array<double, 5>& c);
/// The smallest root >= 0 (the first among equals); none when there is no such root.
[[nodiscard]] std::optional<double> MinNonNegativeRoot(const TDoubleArray& roots);

} // namespace tl::foundation
