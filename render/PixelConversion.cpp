/*
 * Converts pictures between pixel layouts by way of an intermediate block of float RGBA pixels on
 * a 0..255 scale. A table pairs each data type with an unpacker into that block and a packer out
 * of it, so a conversion is one lookup per side and no code is needed for a particular pair of
 * layouts. Plain types combine a component type (TUByte, THalf and so on) with a channel kind
 * chosen by the pixel format; packed types read bit fields from one unit per pixel. The public
 * functions check buffer sizes before they call a table routine, because the routines receive bare
 * pointers and check only the format.
 */
#include "foundation/GLUtils.h"
#include "foundation/ScalarHelpers.h"
#include "render/BlockDecoding.h"
#include "render/GLImageEnums.h"
#include "render/ImageUtils.h"
#include "render/TextureFormat.h"
#include "render/WideVectors.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>

namespace tl::render {

using tl::foundation::ClampSingle;

static_assert(std::endian::native == std::endian::little, "packed pixel units are read little-endian");

namespace {

// ---- Pixel formats ----------------------------------------------------------------------------

enum class TKind : std::uint8_t
{
    // The values serve as indexes into the loop tables built by UnpackLoops and PackLoops, so they
    // must stay consecutive from zero and agree with cKindCount. A new kind also needs its case in
    // Components, Compose and Decompose, whose last branches would otherwise treat it as a single
    // component or as red-green.
    kRed, kGreen, kBlue, kAlpha, kRGB, kRGBA, kBGR, kBGRA, kLuminance, kLuminanceAlpha, kIntensity, kRG
};
constexpr int cKindCount = 12;

struct TFormatInfo
{
    bool Valid;
    TKind Kind;
    bool Integer; ///< *_INTEGER formats: packers store the low bits instead of clamping
};

// Splits a GL format into its channel kind and whether it is an integer format, so GL_RGB and
// GL_RGB_INTEGER share a kind and differ only in the flag. An unknown format comes back with Valid
// false, and its kind then means nothing.
TFormatInfo DescribeFormat(std::uint32_t format)
{
    using enum TKind;
    switch (format) {
    case GL_RED: return {true, kRed, false};
    case GL_GREEN: return {true, kGreen, false};
    case GL_BLUE: return {true, kBlue, false};
    case GL_ALPHA: return {true, kAlpha, false};
    case GL_RGB: return {true, kRGB, false};
    case GL_RGBA: return {true, kRGBA, false};
    case GL_BGR: return {true, kBGR, false};
    case GL_BGRA: return {true, kBGRA, false};
    case GL_LUMINANCE: return {true, kLuminance, false};
    case GL_LUMINANCE_ALPHA: return {true, kLuminanceAlpha, false};
    case GL_INTENSITY: return {true, kIntensity, false};
    case GL_RG: return {true, kRG, false};
    case GL_RED_INTEGER: return {true, kRed, true};
    case GL_GREEN_INTEGER: return {true, kGreen, true};
    case GL_BLUE_INTEGER: return {true, kBlue, true};
    case GL_ALPHA_INTEGER: return {true, kAlpha, true};
    case GL_RGB_INTEGER: return {true, kRGB, true};
    case GL_RGBA_INTEGER: return {true, kRGBA, true};
    case GL_BGR_INTEGER: return {true, kBGR, true};
    case GL_BGRA_INTEGER: return {true, kBGRA, true};
    case GL_LUMINANCE_INTEGER_EXT: return {true, kLuminance, true};
    case GL_LUMINANCE_ALPHA_INTEGER_EXT: return {true, kLuminanceAlpha, true};
    case GL_RG_INTEGER: return {true, kRG, true};
    default: return {false, kRGBA, false};
    }
}

TFormatInfo RequireFormat(std::uint32_t format)
{
    const TFormatInfo info = DescribeFormat(format);
    if (!info.Valid)
        throw EGLImageUtils(cInvalidDataType);
    return info;
}

// Number of stored values per pixel, which sets the stride of the plain loops: two for
// luminance-alpha and red-green, one for the single channels, luminance and intensity.
constexpr int Components(TKind kind)
{
    switch (kind) {
    case TKind::kRGB:
    case TKind::kBGR: return 3;
    case TKind::kRGBA:
    case TKind::kBGRA: return 4;
    case TKind::kLuminanceAlpha:
    case TKind::kRG: return 2;
    default: return 1;
    }
}

// ---- Component types --------------------------------------------------------------------------
// Each type maps its stored value to the 0..255 scale and back; the packers are the inverse of the
// unpackers, so unpacking and packing the same layout gives the stored values again. 16- and 32-bit
// unsigned values map their full range onto 0..255 (65535 <-> 255) and round to the nearest on the
// way back; bytes are exact and truncate.

template <typename T>
T Load(const std::uint8_t* p)
{
    // Copied bytewise because a component may start at any address; reading through a cast pointer
    // would need alignment and break the aliasing rules.
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

template <typename T>
void Store(std::uint8_t* p, T v)
{
    std::memcpy(p, &v, sizeof(T));
}

/// Low 32 bits of the value rounded toward zero; a NaN or a value beyond 64 bits gives INT32_MIN's bits.
std::uint32_t LowBits(double value)
{
    // Written as a negated comparison so that a NaN, which fails every comparison, takes this
    // branch too. The limit lies just under 2^63, beyond which the conversion to int64 would be
    // undefined.
    if (!(std::fabs(value) < 9.0e18))
        return 0x80000000u;
    // Through int64 so that negative values wrap in two's complement: -1.0 gives 0xFFFFFFFF, which
    // a byte packer cuts down to 255.
    return std::uint32_t(std::uint64_t(std::int64_t(value)));
}

double RoundHalfUp(double value)
{
    // Ties go upward for negative values as well: 2.5 gives 3 and -2.5 gives -2.
    return std::floor(value + 0.5);
}

struct TUByte
{
    using T = std::uint8_t;
    static float Unpack(T v) { return float(v); }
    static T Pack(float f)
    {
        // ClampSingle written as a max and a min the vector units run directly (a NaN gives 0).
        const float low = f > 0.0f ? f : 0.0f;
        return T(std::int32_t(low < 255.0f ? low : 255.0f)); // through int32: a vector conversion

    }
    // Keeps the low eight bits where Pack would clamp: 300 is 0x12C and is stored as 44, while
    // Pack stores 255.
    static T PackInteger(float f) { return T(LowBits(f)); }
};

struct TSByte
{
    using T = std::int8_t;
    static float Unpack(T v) { return float(v); }
    // The range is symmetric and the fraction is cut off toward zero, so 12.9 gives 12 and -12.9
    // gives -12. Signed bytes are not rescaled: a stored 127 is 127 in the intermediate block, not
    // 255.
    static T Pack(float f) { return T(ClampSingle(f, -127.0f, 127.0f)); }
    static T PackInteger(float f) { return T(LowBits(f)); }
};

struct TUShort
{
    using T = std::uint16_t;
    static constexpr float cScale = 257.0f; // 65535 / 255
    static float Unpack(T v) { return float(v) / cScale; }
    // Clamped before scaling, so the largest result is 255 * 257 = 65535 and the cast cannot
    // overflow. An intermediate 128 is stored as 32896, which unpacks to 128 again.
    static T Pack(float f) { return T(RoundHalfUp(double(ClampSingle(f, 0.0f, 255.0f)) * cScale)); }
    static T PackInteger(float f) { return T(LowBits(RoundHalfUp(double(f) * cScale))); }
};

struct TSShort
{
    using T = std::int16_t;
    // A stored 256 counts as 1, so the signed range covers about -128 to 128 instead of the full
    // 0..255 scale.
    static constexpr float cScale = 256.0f;
    static float Unpack(T v) { return float(v) / cScale; }
    static T Pack(float f) { return T(RoundHalfUp(double(ClampSingle(f * cScale, -32767.0f, 32767.0f)))); }
    static T PackInteger(float f) { return T(LowBits(RoundHalfUp(double(f) * cScale))); }
};

struct TUInt
{
    using T = std::uint32_t;
    // A double because this odd number above 2^24 has no exact float. With it, 255 scales to
    // exactly 4294967295, the largest value the type holds.
    static constexpr double cScale = 16843009.0; // (2^32 - 1) / 255
    static float Unpack(T v) { return float(double(v) / cScale); }
    static T Pack(float f) { return T(RoundHalfUp(double(ClampSingle(f, 0.0f, 255.0f)) * cScale)); }
    static T PackInteger(float f) { return T(LowBits(RoundHalfUp(double(f) * cScale))); }
};

struct TSInt
{
    using T = std::int32_t;
    static constexpr double cScale = 16777216.0; // 2^24
    static float Unpack(T v) { return float(double(v) / cScale); }
    static T Pack(float f)
    {
        // Scaled and limited in double, since 2147483647 has no exact float and a float limit
        // would round up to 2^31, outside the type.
        const double v = RoundHalfUp(double(f) * cScale);
        // The negated test also catches a NaN, which is stored as -2147483647 instead of reaching
        // the cast.
        if (!(v >= -2147483647.0))
            return -2147483647;
        return v > 2147483647.0 ? 2147483647 : T(v);
    }
    static T PackInteger(float f) { return T(LowBits(RoundHalfUp(double(f) * cScale))); }
};

// Stored 0..1 corresponds to 0..255 here. Nothing is clamped, so values outside 0..1 pass between
// floating-point layouts; the integer variant has no low bits to keep and scales the same way.
struct TFloat
{
    using T = float;
    static float Unpack(T v) { return v * 255.0f; }
    static T Pack(float f) { return f / 255.0f; }
    static T PackInteger(float f) { return f / 255.0f; }
};

struct THalf
{
    using T = std::uint16_t;
    static float Unpack(T v) { return tl::foundation::HalfBitsToSingle(v) * 255.0f; }
    static T Pack(float f) { return tl::foundation::SingleToHalfBits(f / 255.0f); }
    static T PackInteger(float f) { return Pack(f); }
};

// ---- Plain unpackers and packers --------------------------------------------------------------

/// Floats clamped to 0..255 and truncated to bytes; wider vectors where the processor has them.
TL_WIDE_VECTORS void PackBytes(const float* in, std::uint8_t* out,
                                                                 std::size_t count)
{
    for (std::size_t k = 0; k < count; ++k)
        out[k] = TUByte::Pack(in[k]);
}

// Expands the stored components, in storage order, to a full pixel. Absent colours become 0 and an
// absent alpha 255, so a red-only pixel of 40 becomes (40, 0, 0, 255), whereas luminance 40
// becomes (40, 40, 40, 255). Intensity fills alpha as well. The final branch is red-green.
template <TKind K>
FloatRGBAPixel Compose(const float* c)
{
    using enum TKind;
    if constexpr (K == kRed) return {c[0], 0, 0, 255};
    else if constexpr (K == kGreen) return {0, c[0], 0, 255};
    else if constexpr (K == kBlue) return {0, 0, c[0], 255};
    else if constexpr (K == kAlpha) return {0, 0, 0, c[0]};
    else if constexpr (K == kRGB) return {c[0], c[1], c[2], 255};
    else if constexpr (K == kRGBA) return {c[0], c[1], c[2], c[3]};
    else if constexpr (K == kBGR) return {c[2], c[1], c[0], 255};
    else if constexpr (K == kBGRA) return {c[2], c[1], c[0], c[3]};
    else if constexpr (K == kLuminance) return {c[0], c[0], c[0], 255};
    else if constexpr (K == kLuminanceAlpha) return {c[0], c[0], c[0], c[1]};
    else if constexpr (K == kIntensity) return {c[0], c[0], c[0], c[0]};
    else return {c[0], c[1], 0, 255};
}

// Reverses Compose for the channels a kind stores and drops the others. Luminance and intensity
// take the unweighted mean of the colours, so (30, 60, 90) is stored as 60; a grey pixel therefore
// keeps its value, and intensity ignores alpha.
template <TKind K>
void Decompose(const FloatRGBAPixel& p, float* c)
{
    using enum TKind;
    if constexpr (K == kRed) c[0] = p.R;
    else if constexpr (K == kGreen) c[0] = p.G;
    else if constexpr (K == kBlue) c[0] = p.B;
    else if constexpr (K == kAlpha) c[0] = p.A;
    else if constexpr (K == kRGB) { c[0] = p.R; c[1] = p.G; c[2] = p.B; }
    else if constexpr (K == kRGBA) { c[0] = p.R; c[1] = p.G; c[2] = p.B; c[3] = p.A; }
    else if constexpr (K == kBGR) { c[0] = p.B; c[1] = p.G; c[2] = p.R; }
    else if constexpr (K == kBGRA) { c[0] = p.B; c[1] = p.G; c[2] = p.R; c[3] = p.A; }
    else if constexpr (K == kLuminance || K == kIntensity) c[0] = (p.R + p.G + p.B) / 3.0f;
    else if constexpr (K == kLuminanceAlpha) { c[0] = (p.R + p.G + p.B) / 3.0f; c[1] = p.A; }
    else { c[0] = p.R; c[1] = p.G; }
}

template <typename TT, TKind K>
void UnpackPlainLoop(const std::uint8_t* source, FloatRGBAPixel* destination, std::size_t count)
{
    using T = typename TT::T;
    constexpr int n = Components(K);
    if constexpr (K == TKind::kRGBA) { // components in pixel order: one flat loop the compiler vectorises
        // Treats the pixels as one run of floats, which relies on FloatRGBAPixel being four
        // adjacent floats in the order R, G, B, A.
        float* out = &destination[0].R;
        for (std::size_t k = 0; k < 4 * count; ++k)
            out[k] = TT::Unpack(Load<T>(source + k * sizeof(T)));
        return;
    }
    // Pixels follow each other without padding, so the source advances by exactly one pixel: three
    // 16-bit components make a step of 6 bytes.
    for (std::size_t i = 0; i < count; ++i, source += n * sizeof(T)) {
        float c[n];
        for (int k = 0; k < n; ++k)
            c[k] = TT::Unpack(Load<T>(source + k * sizeof(T)));
        destination[i] = Compose<K>(c);
    }
}

template <typename TT, TKind K, bool Integer>
void PackPlainLoop(const FloatRGBAPixel* source, std::uint8_t* destination, std::size_t count)
{
    using T = typename TT::T;
    constexpr int n = Components(K);
    if constexpr (K == TKind::kRGBA) {
        const float* in = &source[0].R;
        // Only the clamping byte packer takes the wide-vector route; integer byte formats need the
        // wrap-around of PackInteger and stay in the general loop.
        if constexpr (std::is_same_v<TT, TUByte> && !Integer)
            PackBytes(in, destination, 4 * count);
        else
            for (std::size_t k = 0; k < 4 * count; ++k)
                Store<T>(destination + k * sizeof(T), Integer ? TT::PackInteger(in[k]) : TT::Pack(in[k]));
        return;
    }
    for (std::size_t i = 0; i < count; ++i, destination += n * sizeof(T)) {
        float c[n];
        Decompose<K>(source[i], c);
        for (int k = 0; k < n; ++k)
            Store<T>(destination + k * sizeof(T), Integer ? TT::PackInteger(c[k]) : TT::Pack(c[k]));
    }
}

using TUnpackLoop = void (*)(const std::uint8_t*, FloatRGBAPixel*, std::size_t);
using TPackLoop = void (*)(const FloatRGBAPixel*, std::uint8_t*, std::size_t);

// Builds one loop per kind, with entry k instantiated for TKind(k), so a format's kind picks its
// loop directly and the choice is made once per call rather than per pixel.
template <typename TT, std::size_t... K>
constexpr std::array<TUnpackLoop, cKindCount> UnpackLoops(std::index_sequence<K...>)
{
    return {&UnpackPlainLoop<TT, TKind(K)>...};
}

template <typename TT, bool Integer, std::size_t... K>
constexpr std::array<TPackLoop, cKindCount> PackLoops(std::index_sequence<K...>)
{
    return {&PackPlainLoop<TT, TKind(K), Integer>...};
}

std::size_t PixelCount(int width, int height)
{
    // A side below one gives zero. Both sides are widened before multiplying, so the product is
    // not formed in int.
    return (width < 1 || height < 1) ? 0 : std::size_t(width) * std::size_t(height);
}

template <typename TT>
void UnpackPlain(const std::uint8_t* source, FloatRGBAPixel* destination, std::uint32_t format, int width,
                 int height)
{
    static constexpr auto loops = UnpackLoops<TT>(std::make_index_sequence<cKindCount>());
    // Checked before any pixel is touched, so an unknown format throws with the destination
    // unwritten. The integer flag plays no part in unpacking: both variants of a format are read
    // onto the same scale.
    const TFormatInfo info = RequireFormat(format);
    loops[std::size_t(info.Kind)](source, destination, PixelCount(width, height));
}

template <typename TT>
void PackPlain(const FloatRGBAPixel* source, std::uint8_t* destination, std::uint32_t format, int width, int height)
{
    static constexpr auto loops = PackLoops<TT, false>(std::make_index_sequence<cKindCount>());
    static constexpr auto integerLoops = PackLoops<TT, true>(std::make_index_sequence<cKindCount>());
    // The integer flag matters here, as it selects between the clamping loops and those that keep
    // the low bits.
    const TFormatInfo info = RequireFormat(format);
    (info.Integer ? integerLoops : loops)[std::size_t(info.Kind)](source, destination, PixelCount(width, height));
}

// ---- Packed unpackers -------------------------------------------------------------------------
// One unit per pixel; each field lands in the top bits of the 0..255 scale (a field of b bits is
// multiplied by 256 / 2^b: 31 in five bits gives 248, 1023 in ten bits 255.75). Field positions
// follow OpenGL's definitions of the packed types.

struct TField
{
    // Position of the field's lowest bit, counted from the least significant bit of the loaded
    // unit.
    std::uint8_t Shift;
    std::uint8_t Bits; ///< 0: the component is absent (alpha 255)
};

struct TPackedLayout
{
    TField R, G, B, A;
};

template <typename U>
float FieldValue(U unit, TField f)
{
    if (f.Bits == 0)
        return 255.0f;
    // Shift, mask, then scale by the field's width. For green in 5-6-5, shift 5 and 6 bits, the
    // unit 0x07E0 gives 63 * 4 = 252. A one-bit alpha gives 0 or 128, and a two-bit alpha reaches
    // 192, so a full packed alpha stays below the 255 of an absent one.
    const std::uint32_t mask = (1u << f.Bits) - 1u;
    return float((std::uint32_t(unit) >> f.Shift) & mask) * (256.0f / float(1u << f.Bits));
}

// The layout and the swap are template arguments, so shifts, masks and the channel order are
// constants inside the loop.
template <typename U, TPackedLayout L, bool Swap>
void UnpackPackedLoop(const std::uint8_t* source, FloatRGBAPixel* destination, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i, source += sizeof(U)) {
        const U unit = Load<U>(source);
        const float r = FieldValue(unit, L.R), g = FieldValue(unit, L.G), b = FieldValue(unit, L.B);
        // The layout names its fields in component order as for an RGB format. In a BGR format the
        // first field holds blue, so red and blue trade places while green and alpha stay.
        destination[i] = {Swap ? b : r, g, Swap ? r : b, FieldValue(unit, L.A)};
    }
}

template <typename U, TPackedLayout L, int Components>
void UnpackPacked(const std::uint8_t* source, FloatRGBAPixel* destination, std::uint32_t format, int width,
                  int height)
{
    bool swap = false;
    // Accepts only the formats whose component count matches the unit, and throws before the first
    // pixel otherwise. The one-byte types take GL_RGB and GL_BGR alone; the wider ones also take
    // the integer variants, which are unpacked in the same way.
    if constexpr (sizeof(U) == 1) {
        if (format != GL_RGB && format != GL_BGR)
            throw EGLImageUtils(cInvalidDataType);
        swap = format == GL_BGR;
    } else if constexpr (Components == 3) {
        if (format != GL_RGB && format != GL_BGR && format != GL_RGB_INTEGER && format != GL_BGR_INTEGER)
            throw EGLImageUtils(cInvalidDataType);
        swap = format == GL_BGR || format == GL_BGR_INTEGER;
    } else {
        if (format != GL_RGBA && format != GL_BGRA && format != GL_RGBA_INTEGER && format != GL_BGRA_INTEGER)
            throw EGLImageUtils(cInvalidDataType);
        swap = format == GL_BGRA || format == GL_BGRA_INTEGER;
    }
    const std::size_t count = PixelCount(width, height);
    if (swap)
        UnpackPackedLoop<U, L, true>(source, destination, count);
    else
        UnpackPackedLoop<U, L, false>(source, destination, count);
}

constexpr TField None{0, 0};
// In the plain layouts the first component occupies the highest bits; in the Rev layouts it
// occupies the lowest. Red in c565 therefore starts at bit 11 and in c565Rev at bit 0. On a
// little-endian machine c8888Rev matches the byte order R, G, B, A in memory, and c8888 the
// reverse.
constexpr TPackedLayout c332{{5, 3}, {2, 3}, {0, 2}, None};
constexpr TPackedLayout c233Rev{{0, 3}, {3, 3}, {6, 2}, None};
constexpr TPackedLayout c8888{{24, 8}, {16, 8}, {8, 8}, {0, 8}};
constexpr TPackedLayout c8888Rev{{0, 8}, {8, 8}, {16, 8}, {24, 8}};
constexpr TPackedLayout c4444{{12, 4}, {8, 4}, {4, 4}, {0, 4}};
constexpr TPackedLayout c4444Rev{{0, 4}, {4, 4}, {8, 4}, {12, 4}};
constexpr TPackedLayout c565{{11, 5}, {5, 6}, {0, 5}, None};
constexpr TPackedLayout c565Rev{{0, 5}, {5, 6}, {11, 5}, None};
constexpr TPackedLayout c5551{{11, 5}, {6, 5}, {1, 5}, {0, 1}};
constexpr TPackedLayout c1555Rev{{0, 5}, {5, 5}, {10, 5}, {15, 1}};
constexpr TPackedLayout c1010102{{22, 10}, {12, 10}, {2, 10}, {0, 2}};
constexpr TPackedLayout c2101010Rev{{0, 10}, {10, 10}, {20, 10}, {30, 2}};

// ---- The table --------------------------------------------------------------------------------

[[noreturn]] void UnpackUnimplemented(const std::uint8_t*, FloatRGBAPixel*, std::uint32_t, int, int)
{
    // Shares the signature of the working unpackers, so every table entry holds a callable routine
    // and callers need no null test; the refusal surfaces as an exception when the conversion is
    // attempted.
    throw EGLImageUtils(cUnimplementedConversion);
}

[[noreturn]] void PackUnimplemented(const FloatRGBAPixel*, std::uint8_t*, std::uint32_t, int, int)
{
    throw EGLImageUtils(cUnimplementedConversion);
}

using namespace tl::render::blocks;

// Searched by data type from the front. Packing exists only for the plain component types; packed
// and compressed types can be read but not written, and the sRGB S3TC and 3DC entries refuse both
// directions.
const TPixelConversion cConversions[] = {
    {GL_UNSIGNED_BYTE, &UnpackPlain<TUByte>, &PackPlain<TUByte>},
    {GL_UNSIGNED_BYTE_3_3_2, &UnpackPacked<std::uint8_t, c332, 3>, &PackUnimplemented},
    {GL_UNSIGNED_BYTE_2_3_3_REV, &UnpackPacked<std::uint8_t, c233Rev, 3>, &PackUnimplemented},
    {GL_BYTE, &UnpackPlain<TSByte>, &PackPlain<TSByte>},
    {GL_UNSIGNED_SHORT, &UnpackPlain<TUShort>, &PackPlain<TUShort>},
    {GL_SHORT, &UnpackPlain<TSShort>, &PackPlain<TSShort>},
    {GL_UNSIGNED_INT, &UnpackPlain<TUInt>, &PackPlain<TUInt>},
    {GL_INT, &UnpackPlain<TSInt>, &PackPlain<TSInt>},
    {GL_FLOAT, &UnpackPlain<TFloat>, &PackPlain<TFloat>},
    {GL_HALF_FLOAT, &UnpackPlain<THalf>, &PackPlain<THalf>},
    {GL_UNSIGNED_INT_8_8_8_8, &UnpackPacked<std::uint32_t, c8888, 4>, &PackUnimplemented},
    {GL_UNSIGNED_INT_8_8_8_8_REV, &UnpackPacked<std::uint32_t, c8888Rev, 4>, &PackUnimplemented},
    {GL_UNSIGNED_SHORT_4_4_4_4, &UnpackPacked<std::uint16_t, c4444, 4>, &PackUnimplemented},
    {GL_UNSIGNED_SHORT_4_4_4_4_REV, &UnpackPacked<std::uint16_t, c4444Rev, 4>, &PackUnimplemented},
    {GL_UNSIGNED_SHORT_5_6_5, &UnpackPacked<std::uint16_t, c565, 3>, &PackUnimplemented},
    {GL_UNSIGNED_SHORT_5_6_5_REV, &UnpackPacked<std::uint16_t, c565Rev, 3>, &PackUnimplemented},
    {GL_UNSIGNED_SHORT_5_5_5_1, &UnpackPacked<std::uint16_t, c5551, 4>, &PackUnimplemented},
    {GL_UNSIGNED_SHORT_1_5_5_5_REV, &UnpackPacked<std::uint16_t, c1555Rev, 4>, &PackUnimplemented},
    {GL_UNSIGNED_INT_10_10_10_2, &UnpackPacked<std::uint32_t, c1010102, 4>, &PackUnimplemented},
    {GL_UNSIGNED_INT_2_10_10_10_REV, &UnpackPacked<std::uint32_t, c2101010Rev, 4>, &PackUnimplemented},
    {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, &UnpackDXT1RGB, &PackUnimplemented},
    {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, &UnpackDXT1, &PackUnimplemented},
    {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, &UnpackDXT3, &PackUnimplemented},
    {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, &UnpackDXT5, &PackUnimplemented},
    {GL_COMPRESSED_SRGB_S3TC_DXT1_EXT, &UnpackUnimplemented, &PackUnimplemented},
    {GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT, &UnpackUnimplemented, &PackUnimplemented},
    {GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT, &UnpackUnimplemented, &PackUnimplemented},
    {GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT, &UnpackUnimplemented, &PackUnimplemented},
    {GL_COMPRESSED_LUMINANCE_LATC1_EXT, &UnpackLATC1, &PackUnimplemented},
    {GL_COMPRESSED_SIGNED_LUMINANCE_LATC1_EXT, &UnpackSignedLATC1, &PackUnimplemented},
    {GL_COMPRESSED_LUMINANCE_ALPHA_LATC2_EXT, &UnpackLATC2, &PackUnimplemented},
    {GL_COMPRESSED_SIGNED_LUMINANCE_ALPHA_LATC2_EXT, &UnpackSignedLATC2, &PackUnimplemented},
    {GL_COMPRESSED_LUMINANCE_ALPHA_3DC_ATI, &UnpackUnimplemented, &PackUnimplemented},
    {GL_COMPRESSED_RED_RGTC1, &UnpackRGTC1, &PackUnimplemented},
    {GL_COMPRESSED_SIGNED_RED_RGTC1, &UnpackSignedRGTC1, &PackUnimplemented},
    {GL_COMPRESSED_RG_RGTC2, &UnpackRGTC2, &PackUnimplemented},
    {GL_COMPRESSED_SIGNED_RG_RGTC2, &UnpackSignedRGTC2, &PackUnimplemented},
};
static_assert(std::size(cConversions) == 37);

// Answers for data types without an entry: looking one up succeeds, and using either routine
// throws.
const TPixelConversion cUnimplemented{0, &UnpackUnimplemented, &PackUnimplemented};

constexpr std::size_t cBandPixels = 8192; ///< pixels per band of ConvertPixelData: 128 KiB of floats

std::string TooShort(const char* what, std::size_t have, std::size_t need)
{
    return std::string(what) + " holds " + std::to_string(have) + " bytes where the picture needs " +
           std::to_string(need);
}

} // namespace

// The reference points to static storage and stays valid for the life of the program. An unknown
// type is not reported here but when its Unpack or Pack is called.
const TPixelConversion& FindPixelConversion(std::uint32_t dataType)
{
    for (const TPixelConversion& entry : cConversions)
        if (entry.DataType == dataType)
            return entry;
    return cUnimplemented;
}

bool PackerImplemented(std::uint32_t dataType)
{
    // Compares addresses, so it covers both listed types without a packer and unknown types. It
    // says nothing about the pixel format, which the packer may still refuse.
    return FindPixelConversion(dataType).Pack != &PackUnimplemented;
}

std::size_t PixelDataSize(std::uint32_t pixelFormat, std::uint32_t dataType, int width, int height)
{
    // An empty picture needs no bytes, whatever the format and type, and skips the checks below.
    if (width < 1 || height < 1)
        return 0;
    // Sides up to 2^24 keep every product below 2^53 bytes.
    if (width > (1 << 24) || height > (1 << 24))
        throw EGLImageUtils("A picture of " + std::to_string(width) + " x " + std::to_string(height) +
                            " pixels is too large");
    // Compressed types are measured in 4 x 4 blocks, with partial blocks counted whole, and the
    // pixel format is not consulted. With 8-byte blocks a 5 x 5 picture takes 2 * 2 * 8 = 32
    // bytes.
    const int block = CompressedBlockSize(dataType);
    if (block != 0)
        return std::size_t((width + 3) / 4) * std::size_t((height + 3) / 4) * std::size_t(block);
    // Rows are tightly packed with no alignment padding, which is what lets ConvertPixelData find
    // a row by multiplication.
    return std::size_t(width) * std::size_t(height) * std::size_t(PixelElementSize(pixelFormat, dataType));
}

void UnpackToFloatRGBA(std::span<const std::uint8_t> source, std::span<FloatRGBAPixel> destination,
                       std::uint32_t pixelFormat, std::uint32_t dataType, int width, int height)
{
    // Returns before the format or type is looked at, so an empty picture never throws.
    if (width < 1 || height < 1)
        return;
    // The unpackers get bare pointers, so both spans are measured here first. The source is
    // counted in bytes and the destination in pixels; larger spans are accepted and their tails
    // are not needed.
    const std::size_t need = PixelDataSize(pixelFormat, dataType, width, height);
    if (source.size() < need)
        throw EGLImageUtils(TooShort("The source", source.size(), need));
    if (destination.size() < PixelCount(width, height))
        throw EGLImageUtils("The intermediate block is smaller than the picture");
    FindPixelConversion(dataType).Unpack(source.data(), destination.data(), pixelFormat, width, height);
}

void PackFromFloatRGBA(std::span<const FloatRGBAPixel> source, std::span<std::uint8_t> destination,
                       std::uint32_t pixelFormat, std::uint32_t dataType, int width, int height)
{
    if (width < 1 || height < 1)
        return;
    // The mirror of UnpackToFloatRGBA: here the destination is measured in bytes and the
    // intermediate source in pixels, before the packer receives their pointers.
    const std::size_t need = PixelDataSize(pixelFormat, dataType, width, height);
    if (destination.size() < need)
        throw EGLImageUtils(TooShort("The destination", destination.size(), need));
    if (source.size() < PixelCount(width, height))
        throw EGLImageUtils("The intermediate block is smaller than the picture");
    FindPixelConversion(dataType).Pack(source.data(), destination.data(), pixelFormat, width, height);
}

void ConvertPixelData(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination,
                      std::uint32_t sourceFormat, std::uint32_t destinationFormat, std::uint32_t sourceType,
                      std::uint32_t destinationType, int width, int height)
{
    if (width < 1)
        return;
    // A height of zero or less counts as one row, unlike in the functions above, where it means an
    // empty picture. A width below one still converts nothing.
    height = std::max(1, height);
    const std::size_t need = PixelDataSize(sourceFormat, sourceType, width, height);
    if (source.size() < need)
        throw EGLImageUtils(TooShort("The source", source.size(), need));
    // Both sizes are settled before the first write, so a short buffer on either side leaves the
    // destination untouched.
    const std::size_t give = PixelDataSize(destinationFormat, destinationType, width, height);
    if (destination.size() < give)
        throw EGLImageUtils(TooShort("The destination", destination.size(), give));
    const TPixelConversion& unpack = FindPixelConversion(sourceType);
    const TPixelConversion& pack = FindPixelConversion(destinationType);
    if (CompressedBlockSize(sourceType) != 0 || CompressedBlockSize(destinationType) != 0) {
        // Block rows come four picture rows at a time: convert the whole picture at once.
        const auto block = std::make_unique_for_overwrite<FloatRGBAPixel[]>(PixelCount(width, height));
        // The unpacker needs the true width and height to place the blocks at the right and bottom
        // edges. A compressed destination gets as far as Pack and throws there, since the table
        // has no packer for those types.
        unpack.Unpack(source.data(), block.get(), sourceFormat, width, height);
        pack.Pack(block.get(), destination.data(), destinationFormat, width, height);
        return;
    }
    // Bands of rows through a small intermediate block that stays in the cache. The routines refuse
    // a layout before their first pixel, so a refusal comes with the first band, before anything
    // is written.
    const int bandRows = std::max(1, int(cBandPixels / std::size_t(width)));
    // Room for one band, or for the whole picture when it is lower than a band. A width of 3000
    // gives bands of 8192 / 3000 = 2 rows; a width above 8192 divides to zero and is raised to one
    // row, so the block then grows with the width. The memory is left uninitialised because each
    // band is unpacked before it is packed.
    const auto block = std::make_unique_for_overwrite<FloatRGBAPixel[]>(std::size_t(width) * std::size_t(std::min(bandRows, height)));
    // Only uncompressed layouts get here, so the size of a one-row picture is also the distance
    // between rows.
    const std::size_t sourceRow = PixelDataSize(sourceFormat, sourceType, width, 1);
    const std::size_t destinationRow = PixelDataSize(destinationFormat, destinationType, width, 1);
    for (int y = 0; y < height; y += bandRows) {
        // The last band may be shorter: 5 rows in bands of 2 run as 2, 2 and 1. Without this limit
        // the final band would read and write past the checked sizes.
        const int rows = std::min(bandRows, height - y);
        // The block is refilled from its start for each band, while the source and destination
        // advance by whole rows. At 3 bytes per pixel and width 3000, the band at y = 2 starts at
        // byte 18000.
        unpack.Unpack(source.data() + std::size_t(y) * sourceRow, block.get(), sourceFormat, width, rows);
        pack.Pack(block.get(), destination.data() + std::size_t(y) * destinationRow, destinationFormat, width, rows);
    }
}

} // namespace tl::render
