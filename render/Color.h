#pragma once
// RGBA colour vectors (X red, Y green, Z blue, W alpha, each 0..1), their conversions to and from
// Windows colour values, the named colours, the system colour table and the HSV form, and TGLColor,
// the colour property that tells its owner when it changes.
#include "foundation/BaseClasses.h"
#include "foundation/Classes.h"
#include "foundation/VectorGeometry.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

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

/// Whether TGLColor.Initialize records the colour as the default that the stream property is
/// compared with. Off unless turned on; then every colour property is written.
[[nodiscard]] bool RecordDefaultColors();
void SetRecordDefaultColors(bool value);

/// An RGBA colour owned by a material, texture, light or scene object. Every change through the
/// setters notifies the owner (a colour without owner notifies nobody); DirectColor and reading
/// the stream property change it silently.
class TGLColor : public tl::foundation::TGLUpdateAbleObject
{
public:
    /// Opaque black.
    explicit TGLColor(tl::foundation::TPersistent* owner);
    /// The given colour and change handler; creating it notifies nobody.
    TGLColor(tl::foundation::TPersistent* owner, TVector4f color, tl::foundation::TNotifyEvent changeEvent);
    [[nodiscard]] const char* ClassName() const override { return "TGLColor"; }

    /// Sets the colour without notification, recording it as the default when defaults are recorded.
    void Initialize(TVector4f color);

    [[nodiscard]] float Red() const { return FColor.X; }
    [[nodiscard]] float Green() const { return FColor.Y; }
    [[nodiscard]] float Blue() const { return FColor.Z; }
    [[nodiscard]] float Alpha() const { return FColor.W; }
    // Each stores and notifies only when the value differs from the present one.
    void SetRed(float value) { SetColorComponent(0, value); }
    void SetGreen(float value) { SetColorComponent(1, value); }
    void SetBlue(float value) { SetColorComponent(2, value); }
    void SetAlpha(float value) { SetColorComponent(3, value); }

    [[nodiscard]] TVector4f Color() const { return FColor; }
    void SetColor(TVector4f color);
    void SetColor(float red, float green, float blue, float alpha);
    [[nodiscard]] TVector4f DirectColor() const { return FColor; }
    void SetDirectColor(TVector4f color) { FColor = color; }
    /// The colour itself: the default is only used to decide whether the property is stored.
    [[nodiscard]] TVector4f DefaultColor() const { return FColor; }
    [[nodiscard]] TColor AsWinColor() const { return VectorToWinColor(FColor); }
    /// Alpha becomes 1.
    void SetAsWinColor(TColor value);
    /// (hue in degrees, saturation, value, alpha).
    [[nodiscard]] TVector4f HSVA() const { return ColorVectorToHSVA(FColor); }
    void SetHSVA(TVector4f hsva);
    /// The four Singles, for calls that take a float array.
    [[nodiscard]] const float* AsAddress() const { return FColor.V(); }
    /// Red, green and blue from the process's uniform random sequence in [0, 1); alpha unchanged.
    void RandomColor();

    /// From another colour, with a notice; anything else as TPersistent does.
    void Assign(const tl::foundation::TPersistent* source) override;
    /// An IGLNotifyAble owner hears of every change, even inside BeginUpdate/EndUpdate; then the
    /// update-able notice follows (so update-able owners hear twice).
    void NotifyChange(tl::foundation::TObject* sender) override;

    /// The component stream property: 16 bytes, the little-endian Singles R, G, B, A.
    static constexpr std::string_view cColorPropertyName = "Color";
    /// Whether the property is written: unless the colour is its recorded default.
    [[nodiscard]] bool ColorPropertyStored() const;
    void WriteColorProperty(tl::foundation::TWriter& writer) const;
    /// Reads the property without notification; raises EReadError on anything but 16 bytes of
    /// binary data, and then leaves the colour unchanged.
    void ReadColorProperty(tl::foundation::TReader& reader);

private:
    void SetColorComponent(int index, float value);

    TVector4f FColor;
    std::unique_ptr<TVector4f> FPDefaultColor; ///< null unless a default was recorded
};

} // namespace tl::render
