#pragma once
// Small value types shared by the scene classes: a bitset over an enum, and the vector helpers the
// scene code uses between its three- and four-component forms.
#include "foundation/VectorGeometry.h"

#include <cstdint>
#include <initializer_list>
#include <type_traits>

namespace tl::scene {

using tl::foundation::TMatrix4f;
using tl::foundation::TVector3f;
using tl::foundation::TVector4f;

/// A set of enumerators of E (at most 32), stored as bits.
template <typename E>
class TSet
{
public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> items)
    {
        for (E e : items)
            FBits |= Bit(e);
    }
    [[nodiscard]] constexpr bool Contains(E e) const { return (FBits & Bit(e)) != 0; }
    constexpr void Include(E e) { FBits |= Bit(e); }
    constexpr void Exclude(E e) { FBits &= ~Bit(e); }
    [[nodiscard]] constexpr bool Empty() const { return FBits == 0; }
    [[nodiscard]] constexpr std::uint32_t Bits() const { return FBits; }
    [[nodiscard]] constexpr TSet operator+(E e) const
    {
        TSet r = *this;
        r.Include(e);
        return r;
    }
    [[nodiscard]] constexpr TSet operator-(E e) const
    {
        TSet r = *this;
        r.Exclude(e);
        return r;
    }
    friend constexpr bool operator==(TSet, TSet) = default;

private:
    static constexpr std::uint32_t Bit(E e) { return std::uint32_t(1) << std::uint32_t(e); }
    std::uint32_t FBits = 0;
};

[[nodiscard]] constexpr TVector3f Affine(TVector4f v)
{
    return {v.X, v.Y, v.Z};
}
[[nodiscard]] constexpr TVector4f Point4(TVector3f v)
{
    return {v.X, v.Y, v.Z, 1.0f};
}
[[nodiscard]] constexpr TVector4f Vector4(TVector3f v)
{
    return {v.X, v.Y, v.Z, 0.0f};
}

inline constexpr TVector4f cXHmgVector{1, 0, 0, 0};
inline constexpr TVector4f cYHmgVector{0, 1, 0, 0};
inline constexpr TVector4f cZHmgVector{0, 0, 1, 0};
inline constexpr TVector4f cNullHmgPoint{0, 0, 0, 1};
inline constexpr TVector4f cNullHmgVector{0, 0, 0, 0};

} // namespace tl::scene
