#pragma once
// Layouts shared between the host and the solver's kernels. A float3 element occupies a 16-byte
// slot on the device (the kernels read float4 arrays); the fourth float is always written as zero.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "foundation/VectorGeometry.h"

namespace tl::simulation {

/// One float3 slot of a device buffer.
struct alignas(16) TClFloat3
{
    float X, Y, Z, W;
};

static_assert(sizeof(TClFloat3) == 16 && alignof(TClFloat3) == 16);
static_assert(offsetof(TClFloat3, X) == 0 && offsetof(TClFloat3, Y) == 4 && offsetof(TClFloat3, Z) == 8 &&
              offsetof(TClFloat3, W) == 12);
static_assert(std::is_trivially_copyable_v<TClFloat3> && std::is_standard_layout_v<TClFloat3>);

/// Device encodings of the other element kinds: float, int and an 8-bit flag (nonzero is true).
using TClFloat = float;
using TClInt = std::int32_t;
using TClFlag = std::uint8_t;
static_assert(sizeof(TClFloat) == 4 && sizeof(TClInt) == 4 && sizeof(TClFlag) == 1);

[[nodiscard]] constexpr TClFloat3 ToClFloat3(const foundation::TVector3f& v)
{
    return {v.X, v.Y, v.Z, 0.0f};
}
[[nodiscard]] constexpr foundation::TVector3f FromClFloat3(const TClFloat3& v)
{
    return {v.X, v.Y, v.Z};
}

} // namespace tl::simulation
