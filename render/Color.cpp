#include "render/Color.h"

#include "foundation/ScalarHelpers.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

namespace tl::render {

using namespace tl::foundation;

namespace {

constexpr TColor RGB(int r, int g, int b)
{
    return TColor(r | (g << 8) | (b << 16));
}

/// The default desktop theme's system colours. The program never asks the desktop for them: the
/// scene and the dialogs only need stable, familiar values.
constexpr TColor cSystemColors[cSystemColorCount] = {
    RGB(200, 200, 200), // 0 scroll bar
    RGB(0, 0, 0),       // 1 desktop
    RGB(153, 180, 209), // 2 active caption
    RGB(191, 205, 219), // 3 inactive caption
    RGB(240, 240, 240), // 4 menu
    RGB(255, 255, 255), // 5 window
    RGB(100, 100, 100), // 6 window frame
    RGB(0, 0, 0),       // 7 menu text
    RGB(0, 0, 0),       // 8 window text
    RGB(0, 0, 0),       // 9 caption text
    RGB(180, 180, 180), // 10 active border
    RGB(244, 247, 252), // 11 inactive border
    RGB(171, 171, 171), // 12 application workspace
    RGB(0, 120, 215),   // 13 highlight
    RGB(255, 255, 255), // 14 highlight text
    RGB(240, 240, 240), // 15 button face
    RGB(160, 160, 160), // 16 button shadow
    RGB(109, 109, 109), // 17 grey text
    RGB(0, 0, 0),       // 18 button text
    RGB(0, 0, 0),       // 19 inactive caption text
    RGB(255, 255, 255), // 20 button highlight
    RGB(105, 105, 105), // 21 3D dark shadow
    RGB(227, 227, 227), // 22 3D light
    RGB(0, 0, 0),       // 23 tooltip text
    RGB(255, 255, 225), // 24 tooltip background
};

std::uint32_t ToByte(float component)
{
    // Clamped rather than wrapped: 1.2 must stay the brightest value, not become a dark 50.
    const float scaled = ClampSingle(component, 0.0f, 1.0f) * 255.0f;
    return std::uint32_t(RoundToInteger(scaled)) & 0xFFu;
}

} // namespace

TColor SystemColor(int index)
{
    return (index >= 0 && index < cSystemColorCount) ? cSystemColors[index] : RGB(0, 0, 0);
}

TVector4f WinColorToVector(TColor color, float alpha)
{
    if (color < 0)
        color = SystemColor(color & 0xFF);
    constexpr TExtended cInv255 = 1.0L / 255.0L;
    return {float(WinColorRed(color) * cInv255), float(WinColorGreen(color) * cInv255),
            float(WinColorBlue(color) * cInv255), alpha};
}

TColor VectorToWinColor(TVector4f color)
{
    return TColor(ToByte(color.X) | (ToByte(color.Y) << 8) | (ToByte(color.Z) << 16));
}

TSystemColorVectors BuildSystemColorVectors()
{
    TSystemColorVectors table;
    for (int i = 0; i < cSystemColorCount; ++i)
        table[std::size_t(i)] = WinColorToVector(TColor(0xFF000000u + std::uint32_t(i)), 1.0f);
    return table;
}

const TSystemColorVectors& SystemColorVectors()
{
    static const TSystemColorVectors table = BuildSystemColorVectors();
    return table;
}

TVector4f ColorVectorToHSVA(TVector4f color)
{
    const float min = MinOfSingleArray(color.V(), 3);
    const float max = MaxOfSingleArray(color.V(), 3);
    const float delta = max - min;
    float h = 0.0f, s = 0.0f;
    if (max != 0.0f && delta != 0.0f) {
        s = delta / max;
        if (color.X == max)
            h = (color.Y - color.Z) * 60.0f / delta;
        else if (color.Y == max)
            h = (color.Z - color.X) * 60.0f / delta + 120.0f;
        else
            h = (color.X - color.Y) * 60.0f / delta + 240.0f;
        if (h < 0.0f)
            h += 360.0f;
    }
    return {h, s, max, color.W};
}

TVector4f HSVAToColorVector(TVector4f hsva, TVector4f current)
{
    const float s = hsva.Y, v = hsva.Z;
    TVector4f r = current;
    r.W = hsva.W;
    if (s == 0.0f) {
        r.X = r.Y = r.Z = v;
        return r;
    }
    // A hue below 0 names the same colour as that hue plus whole turns (-60 is magenta).
    float hue = std::fmod(hsva.X, 360.0f);
    if (hue < 0.0f)
        hue += 360.0f;
    const float h = hue * (1.0f / 60.0f);
    const float f = FractionalPart(h);
    const float p = (1.0f - s) * v;
    const float q = (1.0f - s * f) * v;
    const float t = (1.0f - (1.0f - f) * s) * v;
    const std::int32_t sector = TruncToInteger(h) % 6;
    if (sector < 0 || sector > 5)
        return r; // a NaN hue: the colour stays as it was
    // Red, green and blue of each 60-degree sector, as indexes into (v, t, p, q).
    static constexpr int cSectorPick[6][3] = {{0, 1, 2}, {3, 0, 2}, {2, 0, 1},
                                              {2, 3, 0}, {1, 2, 0}, {0, 2, 3}};
    const float values[4] = {v, t, p, q};
    r.X = values[cSectorPick[sector][0]];
    r.Y = values[cSectorPick[sector][1]];
    r.Z = values[cSectorPick[sector][2]];
    return r;
}

namespace {

std::atomic<bool>& RecordDefaultColorsFlag()
{
    static std::atomic<bool> flag{false};
    return flag;
}

constexpr std::int32_t cColorPropertySize = 16;
static_assert(sizeof(TVector4f) == cColorPropertySize);

/// The process's uniform random sequence: a fixed start, so a run can be repeated.
float RandomUnit()
{
    static std::mt19937 generator;
    // 24 random bits give every Single step of [0, 1) and never 1 itself.
    return float(generator() >> 8) * (1.0f / 16777216.0f);
}

} // namespace

bool RecordDefaultColors()
{
    return RecordDefaultColorsFlag().load(std::memory_order_relaxed);
}

void SetRecordDefaultColors(bool value)
{
    RecordDefaultColorsFlag().store(value, std::memory_order_relaxed);
}

TGLColor::TGLColor(TPersistent* owner) : TGLUpdateAbleObject(owner)
{
    Initialize(ColorBlack);
}

TGLColor::TGLColor(TPersistent* owner, TVector4f color, TNotifyEvent changeEvent) : TGLUpdateAbleObject(owner)
{
    Initialize(color);
    SetOnNotifyChange(std::move(changeEvent));
}

void TGLColor::Initialize(TVector4f color)
{
    FColor = color;
    if (RecordDefaultColors()) {
        if (!FPDefaultColor)
            FPDefaultColor = std::make_unique<TVector4f>();
        *FPDefaultColor = color;
    }
}

void TGLColor::SetColorComponent(int index, float value)
{
    if (FColor[index] != value) {
        FColor[index] = value;
        NotifyChange(this);
    }
}

void TGLColor::SetColor(TVector4f color)
{
    FColor = color;
    NotifyChange(this);
}

void TGLColor::SetColor(float red, float green, float blue, float alpha)
{
    SetColor(TVector4f{red, green, blue, alpha});
}

void TGLColor::SetAsWinColor(TColor value)
{
    FColor = WinColorToVector(value, 1.0f);
    NotifyChange(this);
}

void TGLColor::SetHSVA(TVector4f hsva)
{
    FColor = HSVAToColorVector(hsva, FColor);
    NotifyChange(this);
}

void TGLColor::RandomColor()
{
    // Three draws in this order, each through its setter.
    SetRed(RandomUnit());
    SetGreen(RandomUnit());
    SetBlue(RandomUnit());
}

void TGLColor::Assign(const TPersistent* source)
{
    if (const auto* color = dynamic_cast<const TGLColor*>(source)) {
        FColor = color->FColor;
        NotifyChange(this);
        return;
    }
    TGLUpdateAbleObject::Assign(source);
}

void TGLColor::NotifyChange(TObject* /*sender*/)
{
    TPersistent* owner = Owner();
    if (!owner)
        return;
    if (auto* notifyAble = dynamic_cast<IGLNotifyAble*>(owner))
        notifyAble->NotifyChange(this);
    TGLUpdateAbleObject::NotifyChange(this);
}

bool TGLColor::ColorPropertyStored() const
{
    return !FPDefaultColor || !IdenticalVector4f(*FPDefaultColor, FColor);
}

void TGLColor::WriteColorProperty(TWriter& writer) const
{
    const auto tag = TValueType::vaBinary;
    writer.Write(&tag, 1);
    std::uint8_t size[4];
    for (int k = 0; k < 4; ++k)
        size[k] = std::uint8_t(std::uint32_t(cColorPropertySize) >> (8 * k));
    writer.Write(size, 4);
    static_assert(std::endian::native == std::endian::little, "the stored Singles are little-endian");
    writer.Write(&FColor, cColorPropertySize);
}

void TGLColor::ReadColorProperty(TReader& reader)
{
    if (const TValueType tag = reader.NextValue(); tag != TValueType::vaBinary)
        throw EReadError("Color property: binary data expected, found value type " +
                         std::to_string(int(tag)));
    std::uint8_t bytes[1 + 4];
    reader.Read(bytes, sizeof bytes);
    std::uint32_t size = 0;
    for (int k = 0; k < 4; ++k)
        size |= std::uint32_t(bytes[1 + k]) << (8 * k);
    if (size != std::uint32_t(cColorPropertySize))
        throw EReadError("Color property: " + std::to_string(size) + " bytes instead of 16");
    TVector4f color;
    reader.Read(&color, cColorPropertySize);
    FColor = color;
}

} // namespace tl::render
