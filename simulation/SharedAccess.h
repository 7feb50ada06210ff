#pragma once
// Loads and stores of particle data that several workers of one pass may touch at once (springs,
// anchors and self-collision share particles between ranges). Relaxed atomic accesses compile to the
// same plain moves on x86-64 and make the race defined: a worker may still overwrite another's
// correction of the same particle, which the next iteration makes up, but no access is torn.
#include <atomic>

#include "foundation/VectorGeometry.h"

namespace tl::simulation {

static_assert(std::atomic_ref<float>::is_always_lock_free);
static_assert(std::atomic_ref<float>::required_alignment == alignof(float),
              "a float inside the particle arrays must be usable as an atomic_ref");

/// The object must not be a const object; a reading pass only sees it through a const reference.
[[nodiscard]] inline float LoadShared(const float& value)
{
    return std::atomic_ref<float>(const_cast<float&>(value)).load(std::memory_order_relaxed);
}

inline void StoreShared(float& value, float v)
{
    std::atomic_ref<float>(value).store(v, std::memory_order_relaxed);
}

/// Component by component: another worker's store may land between two components, which is the
/// same as its whole store landing just before or just after, component-wise.
[[nodiscard]] inline foundation::TVector3f LoadShared(const foundation::TVector3f& value)
{
    return {LoadShared(value.X), LoadShared(value.Y), LoadShared(value.Z)};
}

inline void StoreShared(foundation::TVector3f& value, foundation::TVector3f v)
{
    StoreShared(value.X, v.X);
    StoreShared(value.Y, v.Y);
    StoreShared(value.Z, v.Z);
}

/// value += w · f as a load and a store, not one atomic read-modify-write: a correction made by another
/// worker in between may be lost, and no ordering is paid for.
inline void AddScaledShared(foundation::TVector3f& value, foundation::TVector3f w, float f)
{
    const foundation::TVector3f v = LoadShared(value);
    StoreShared(value, {v.X + w.X * f, v.Y + w.Y * f, v.Z + w.Z * f});
}

/// Access policies, so that one range function serves the plain loop and the pools:
/// template <class Access> void SatisfySpringsRange(...) uses Access::Load / Access::Store.
struct TPlainAccess
{
    template <class T> [[nodiscard]] static T Load(const T& value) { return value; }
    template <class T> static void Store(T& value, T v) { value = v; }
};

struct TSharedAccess
{
    template <class T> [[nodiscard]] static T Load(const T& value) { return LoadShared(value); }
    template <class T> static void Store(T& value, T v) { StoreShared(value, v); }
};

} // namespace tl::simulation
