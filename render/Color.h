#pragma once
// RGBA colour vectors (X red, Y green, Z blue, W alpha, each 0..1), their conversions to and from
// Windows colour values, the named colours, the system colour table and the HSV form.
#include "foundation/VectorGeometry.h"

#include <array>
#include <cstdint>

namespace tl::render {

using tl::foundation::TVector4f;

/// A Windows colour value: >= 0 holds red in bits 0-7, green in 8-15, blue in 16-23; a negative
/// value names the system colour whose index is its low byte.
using TColor = std::int32_t;

/// System colour indices 0-24.
constexpr int cSystemColorCount = 25;
using TSystemColorVectors = std::array<TVector4f, cSystemColorCount>;

inline constexpr TVector4f ColorTransparent{0, 0, 0, 0};
inline constexpr TVector4f ColorBlack{0, 0, 0, 1};
inline constexpr TVector4f ColorDarkGray{0.2f, 0.2f, 0.2f, 1};
inline constexpr TVector4f ColorLightGray{0.8f, 0.8f, 0.8f, 1};
inline constexpr TVector4f ColorWhite{1, 1, 1, 1};
inline constexpr TVector4f ColorOrange{1, 0.5f, 0, 1};
inline constexpr TVector4f ColorRed{1, 0, 0, 1};
inline constexpr TVector4f ColorYellow{1, 1, 0, 1};
inline constexpr TVector4f ColorBlue{0, 0, 1, 1};

/// The colour as RGBA with the given alpha; a system colour is resolved to its RGB value first.
[[nodiscard]] TVector4f WinColorToVector(TColor color, float alpha);
[[nodiscard]] constexpr std::uint8_t WinColorRed(TColor color)
{
    return std::uint8_t(color & 0xFF);
}
[[nodiscard]] constexpr std::uint8_t WinColorGreen(TColor color)
{
    return std::uint8_t((color >> 8) & 0xFF);
}
[[nodiscard]] constexpr std::uint8_t WinColorBlue(TColor color)
{
    return std::uint8_t((color >> 16) & 0xFF);
}
/// Red, green and blue times 255, rounded to the nearest byte (ties to even); components outside
/// 0..1 are clamped to it, a NaN gives 0. Alpha is ignored.
[[nodiscard]] TColor VectorToWinColor(TVector4f color);
/// The RGB value of a system colour index; black for an index beyond the table.
[[nodiscard]] TColor SystemColor(int index);
/// One RGBA vector (alpha 1) per system colour index.
[[nodiscard]] TSystemColorVectors BuildSystemColorVectors();
/// The system colour table, built once on first use.
[[nodiscard]] const TSystemColorVectors& SystemColorVectors();

/// (hue in degrees 0..360, saturation, value, alpha) of an RGBA colour.
[[nodiscard]] TVector4f ColorVectorToHSVA(TVector4f color);
/// The RGBA colour of (hue in degrees, saturation, value, alpha); any hue is taken modulo 360.
/// A hue that is not a number leaves the red, green and blue of `current` as they are.
[[nodiscard]] TVector4f HSVAToColorVector(TVector4f hsva, TVector4f current);

} // namespace tl::render
