/*
 * Turns a texture format or target into the facts OpenGL calls need: enumerants, client layout,
 * byte sizes and whether a context supports it. A format's ordinal picks a constant row through
 * TextureFormatRow, and the size, flag and layout queries read that row; the reverse lookup scans
 * the same table for a matching enumerant. Support is decided without the rows, by comparing
 * ordinals against runs of neighbouring enumerators and returning the matching capability flag.
 * Targets have a smaller table of their own, indexed the same way. Nothing here is mutable, so
 * calls may come in any order, but both tables and the range tests depend on the enumerator order.
 */
#include "render/TextureFormat.h"

#include "foundation/Assert.h"
#include "render/GLImageEnums.h"

#include <array>

namespace tl::render {

using tl::foundation::AssertionFailed;

namespace {

// Passed to the assertions below as the unit they report; it differs from the file's name.
constexpr const char* cUnit = "GLTextureFormat";
// Shared by three failures: an unknown internal format, an unknown target in the availability
// test, and a target enumerant that has no reverse mapping.
constexpr const char* cUnknownType = "Error: Unknown type!";

// Each value is a separate bit, so a row can carry several flags in one byte: signed integer is 1
// | 4 = 5. Row unpacks them into the bools of TTextureFormatRow.
enum : std::uint8_t
{
    fSigned = 1,
    fFloat = 2,
    fInteger = 4,
    fCompressed = 8
};

// Flags and depth come last because they have defaults, so a plain unsigned normalised format
// needs just its three enumerants.
constexpr TTextureFormatRow Row(std::uint32_t internal, std::uint32_t format, std::uint32_t type,
                                std::uint8_t flags = 0, std::uint8_t depth = 0)
{
    // The values follow the member order of TTextureFormatRow, where the depth bits precede the
    // flags although the parameters run the other way round. The four bools have the same type, so
    // swapping two of them would still compile and silently change the answers of the flag
    // queries.
    return {internal,
            format,
            type,
            depth,
            (flags & fSigned) != 0,
            (flags & fFloat) != 0,
            (flags & fInteger) != 0,
            (flags & fCompressed) != 0};
}

/// A compressed row travels as its own enumerant.
constexpr TTextureFormatRow Packed(std::uint32_t internal, std::uint8_t flags = 0)
{
    // Repeating the enumerant as client type is what lets PixelElementSize recognise a compressed
    // row and ask CompressedBlockSize about it. The OR promotes to int, hence the cast back to a
    // byte. With S as flags the result is 1 | 8 = 9, which sets SignedFlag and CompressedFlag.
    return Row(internal, internal, internal, std::uint8_t(flags | fCompressed));
}

// Short names that keep the table below to one line per row. The row position is the ordinal of
// its TGLInternalFormat, so a new row must go in at the same place as its enumerator. The array
// size rejects surplus rows at compile time, but a missing row compiles: the rows after the gap
// shift down by one and the last slot is filled with zeros.
constexpr std::uint8_t S = fSigned, F = fFloat, I = fInteger, SI = fSigned | fInteger;

// Where an older table gave a layout OpenGL refuses, the row holds the one it accepts: integer
// formats travel as *_INTEGER, unsigned normalised red/green formats as unsigned types, depth at its
// own width, packed depth-stencil in the packed types, RGB9_E5 as three floats; and no integer
// format is flagged as float.
constexpr std::array<TTextureFormatRow, cInternalFormatCount> cTable = {{
    Row(GL_ALPHA4, GL_ALPHA, GL_UNSIGNED_BYTE),
    Row(GL_ALPHA8, GL_ALPHA, GL_UNSIGNED_BYTE),
    Row(GL_ALPHA12, GL_ALPHA, GL_UNSIGNED_SHORT),
    Row(GL_ALPHA16, GL_ALPHA, GL_UNSIGNED_SHORT),
    Row(GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 0, 16),
    Row(GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 0, 24),
    Row(GL_DEPTH_COMPONENT32, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 0, 32),
    Row(GL_LUMINANCE4, GL_LUMINANCE, GL_UNSIGNED_BYTE),
    Row(GL_LUMINANCE8, GL_LUMINANCE, GL_UNSIGNED_BYTE),
    Row(GL_LUMINANCE12, GL_LUMINANCE, GL_UNSIGNED_SHORT),
    Row(GL_LUMINANCE16, GL_LUMINANCE, GL_UNSIGNED_SHORT),
    Row(GL_LUMINANCE4_ALPHA4, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE),
    Row(GL_LUMINANCE6_ALPHA2, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE),
    Row(GL_LUMINANCE8_ALPHA8, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE),
    Row(GL_LUMINANCE12_ALPHA4, GL_LUMINANCE_ALPHA, GL_UNSIGNED_SHORT),
    Row(GL_LUMINANCE12_ALPHA12, GL_LUMINANCE_ALPHA, GL_UNSIGNED_SHORT),
    Row(GL_LUMINANCE16_ALPHA16, GL_LUMINANCE_ALPHA, GL_UNSIGNED_SHORT),
    Row(GL_INTENSITY4, GL_LUMINANCE, GL_UNSIGNED_BYTE),
    Row(GL_INTENSITY8, GL_LUMINANCE, GL_UNSIGNED_BYTE),
    Row(GL_INTENSITY12, GL_LUMINANCE, GL_UNSIGNED_SHORT),
    Row(GL_INTENSITY16, GL_LUMINANCE, GL_UNSIGNED_SHORT),
    Row(GL_R3_G3_B2, GL_RGB, GL_UNSIGNED_BYTE_3_3_2),
    Row(GL_RGB4, GL_RGB, GL_UNSIGNED_BYTE),
    Row(GL_RGB5, GL_RGB, GL_UNSIGNED_SHORT_5_6_5),
    Row(GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE),
    Row(GL_RGB10, GL_RGBA, GL_UNSIGNED_INT_10_10_10_2),
    Row(GL_RGB12, GL_RGB, GL_UNSIGNED_BYTE),
    Row(GL_RGB16, GL_RGB, GL_UNSIGNED_SHORT),
    Row(GL_RGBA2, GL_RGBA, GL_UNSIGNED_BYTE),
    Row(GL_RGBA4, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4),
    Row(GL_RGB5_A1, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1),
    Row(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE),
    Row(GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_10_10_10_2),
    Row(GL_RGBA12, GL_RGBA, GL_UNSIGNED_BYTE),
    Row(GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT),
    Packed(GL_COMPRESSED_RGB_S3TC_DXT1_EXT),
    Packed(GL_COMPRESSED_RGBA_S3TC_DXT1_EXT),
    Packed(GL_COMPRESSED_RGBA_S3TC_DXT3_EXT),
    Packed(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT),
    Row(GL_SIGNED_LUMINANCE8_NV, GL_LUMINANCE, GL_BYTE, S),
    Row(GL_SIGNED_LUMINANCE8_ALPHA8_NV, GL_LUMINANCE_ALPHA, GL_BYTE, S),
    Row(GL_SIGNED_RGB8_NV, GL_RGB, GL_BYTE, S),
    Row(GL_SIGNED_RGBA8_NV, GL_RGBA, GL_BYTE, S),
    Row(GL_SIGNED_RGB8_UNSIGNED_ALPHA8_NV, GL_RGBA, GL_BYTE, S),
    Row(GL_SIGNED_ALPHA8_NV, GL_ALPHA, GL_BYTE, S),
    Row(GL_SIGNED_INTENSITY8_NV, GL_LUMINANCE, GL_BYTE, S),
    Row(GL_HILO16_NV, GL_RG, GL_UNSIGNED_SHORT),
    Row(GL_SIGNED_HILO16_NV, GL_RG, GL_SHORT, S),
    Row(GL_DSDT8_NV, GL_RED, GL_UNSIGNED_BYTE),
    Row(GL_DSDT8_MAG8_NV, GL_RG, GL_UNSIGNED_BYTE),
    Row(GL_DSDT8_MAG8_INTENSITY8_NV, GL_RGB, GL_UNSIGNED_BYTE),
    Row(GL_HILO8_NV, GL_RG, GL_UNSIGNED_BYTE),
    Row(GL_SIGNED_HILO8_NV, GL_RG, GL_BYTE, S),
    Row(GL_FLOAT_R16_NV, GL_RED, GL_HALF_FLOAT, F),
    Row(GL_FLOAT_R32_NV, GL_RED, GL_FLOAT, F),
    Row(GL_FLOAT_RG16_NV, GL_RG, GL_HALF_FLOAT, F),
    Row(GL_FLOAT_RGB16_NV, GL_RGB, GL_HALF_FLOAT, F),
    Row(GL_FLOAT_RGBA16_NV, GL_RGBA, GL_HALF_FLOAT, F),
    Row(GL_FLOAT_RG32_NV, GL_RG, GL_FLOAT, F),
    Row(GL_FLOAT_RGB32_NV, GL_RGB, GL_FLOAT, F),
    Row(GL_FLOAT_RGBA32_NV, GL_RGBA, GL_FLOAT, F),
    Row(GL_RGBA_FLOAT32_ATI, GL_RGBA, GL_FLOAT, F),
    Row(GL_RGB_FLOAT32_ATI, GL_RGB, GL_FLOAT, F),
    Row(GL_ALPHA_FLOAT32_ATI, GL_ALPHA, GL_FLOAT, F),
    Row(GL_INTENSITY_FLOAT32_ATI, GL_LUMINANCE, GL_FLOAT, F),
    Row(GL_LUMINANCE_FLOAT32_ATI, GL_LUMINANCE, GL_FLOAT, F),
    Row(GL_LUMINANCE_ALPHA_FLOAT32_ATI, GL_LUMINANCE_ALPHA, GL_FLOAT, F),
    Row(GL_RGBA_FLOAT16_ATI, GL_RGBA, GL_HALF_FLOAT, F),
    Row(GL_RGB_FLOAT16_ATI, GL_RGB, GL_HALF_FLOAT, F),
    Row(GL_ALPHA_FLOAT16_ATI, GL_ALPHA, GL_HALF_FLOAT, F),
    Row(GL_INTENSITY_FLOAT16_ATI, GL_LUMINANCE, GL_HALF_FLOAT, F),
    Row(GL_LUMINANCE_FLOAT16_ATI, GL_LUMINANCE, GL_HALF_FLOAT, F),
    Row(GL_LUMINANCE_ALPHA_FLOAT16_ATI, GL_LUMINANCE_ALPHA, GL_HALF_FLOAT, F),
    Row(GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 0, 24),
    Row(GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, F, 32),
    Row(GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, F, 32),
    Row(GL_SRGB8, GL_RGB, GL_UNSIGNED_BYTE),
    Row(GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE),
    Row(GL_SLUMINANCE8, GL_LUMINANCE, GL_UNSIGNED_BYTE),
    Row(GL_SLUMINANCE8_ALPHA8, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE),
    Packed(GL_COMPRESSED_SRGB_S3TC_DXT1_EXT),
    Packed(GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT),
    Packed(GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT),
    Packed(GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT),
    Row(GL_RGB9_E5, GL_RGB, GL_FLOAT),
    Row(GL_R11F_G11F_B10F, GL_RGB, GL_FLOAT, F),
    Packed(GL_COMPRESSED_LUMINANCE_LATC1_EXT),
    Packed(GL_COMPRESSED_SIGNED_LUMINANCE_LATC1_EXT, S),
    Packed(GL_COMPRESSED_LUMINANCE_ALPHA_LATC2_EXT),
    Packed(GL_COMPRESSED_SIGNED_LUMINANCE_ALPHA_LATC2_EXT, S),
    Packed(GL_COMPRESSED_LUMINANCE_ALPHA_3DC_ATI),
    Row(GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT, I),
    Row(GL_RGB32UI, GL_RGB_INTEGER, GL_UNSIGNED_INT, I),
    Row(GL_ALPHA32UI_EXT, GL_ALPHA_INTEGER, GL_UNSIGNED_INT, I),
    Row(GL_INTENSITY32UI_EXT, GL_LUMINANCE_INTEGER_EXT, GL_UNSIGNED_INT, I),
    Row(GL_LUMINANCE32UI_EXT, GL_LUMINANCE_INTEGER_EXT, GL_UNSIGNED_INT, I),
    Row(GL_LUMINANCE_ALPHA32UI_EXT, GL_LUMINANCE_ALPHA_INTEGER_EXT, GL_UNSIGNED_INT, I),
    Row(GL_RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, I),
    Row(GL_RGB16UI, GL_RGB_INTEGER, GL_UNSIGNED_SHORT, I),
    Row(GL_ALPHA16UI_EXT, GL_ALPHA_INTEGER, GL_UNSIGNED_SHORT, I),
    Row(GL_INTENSITY16UI_EXT, GL_LUMINANCE_INTEGER_EXT, GL_UNSIGNED_SHORT, I),
    Row(GL_LUMINANCE16UI_EXT, GL_LUMINANCE_INTEGER_EXT, GL_UNSIGNED_SHORT, I),
    Row(GL_LUMINANCE_ALPHA16UI_EXT, GL_LUMINANCE_ALPHA_INTEGER_EXT, GL_UNSIGNED_SHORT, I),
    Row(GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, I),
    Row(GL_RGB8UI, GL_RGB_INTEGER, GL_UNSIGNED_BYTE, I),
    Row(GL_ALPHA8UI_EXT, GL_ALPHA_INTEGER, GL_UNSIGNED_BYTE, I),
    Row(GL_INTENSITY8UI_EXT, GL_LUMINANCE_INTEGER_EXT, GL_UNSIGNED_BYTE, I),
    Row(GL_LUMINANCE8UI_EXT, GL_LUMINANCE_INTEGER_EXT, GL_UNSIGNED_BYTE, I),
    Row(GL_LUMINANCE_ALPHA8UI_EXT, GL_LUMINANCE_ALPHA_INTEGER_EXT, GL_UNSIGNED_BYTE, I),
    Row(GL_RGBA32I, GL_RGBA_INTEGER, GL_INT, SI),
    Row(GL_RGB32I, GL_RGB_INTEGER, GL_INT, SI),
    Row(GL_ALPHA32I_EXT, GL_ALPHA_INTEGER, GL_INT, SI),
    Row(GL_INTENSITY32I_EXT, GL_LUMINANCE_INTEGER_EXT, GL_INT, SI),
    Row(GL_LUMINANCE32I_EXT, GL_LUMINANCE_INTEGER_EXT, GL_INT, SI),
    Row(GL_LUMINANCE_ALPHA32I_EXT, GL_LUMINANCE_ALPHA_INTEGER_EXT, GL_INT, SI),
    Row(GL_RGBA16I, GL_RGBA_INTEGER, GL_SHORT, SI),
    Row(GL_RGB16I, GL_RGB_INTEGER, GL_SHORT, SI),
    Row(GL_ALPHA16I_EXT, GL_ALPHA_INTEGER, GL_SHORT, SI),
    Row(GL_INTENSITY16I_EXT, GL_LUMINANCE_INTEGER_EXT, GL_SHORT, SI),
    Row(GL_LUMINANCE16I_EXT, GL_LUMINANCE_INTEGER_EXT, GL_SHORT, SI),
    Row(GL_LUMINANCE_ALPHA16I_EXT, GL_LUMINANCE_ALPHA_INTEGER_EXT, GL_SHORT, SI),
    Row(GL_RGBA8I, GL_RGBA_INTEGER, GL_BYTE, SI),
    Row(GL_RGB8I, GL_RGB_INTEGER, GL_BYTE, SI),
    Row(GL_ALPHA8I_EXT, GL_ALPHA_INTEGER, GL_BYTE, SI),
    Row(GL_INTENSITY8I_EXT, GL_LUMINANCE_INTEGER_EXT, GL_BYTE, SI),
    Row(GL_LUMINANCE8I_EXT, GL_LUMINANCE_INTEGER_EXT, GL_BYTE, SI),
    Row(GL_LUMINANCE_ALPHA8I_EXT, GL_LUMINANCE_ALPHA_INTEGER_EXT, GL_BYTE, SI),
    Row(GL_RG32UI, GL_RG_INTEGER, GL_UNSIGNED_INT, I),
    Row(GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, I),
    Row(GL_RG16UI, GL_RG_INTEGER, GL_UNSIGNED_SHORT, I),
    Row(GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT, I),
    Row(GL_RG8UI, GL_RG_INTEGER, GL_UNSIGNED_BYTE, I),
    Row(GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE, I),
    Row(GL_RG32I, GL_RG_INTEGER, GL_INT, SI),
    Row(GL_R32I, GL_RED_INTEGER, GL_INT, SI),
    Row(GL_RG16I, GL_RG_INTEGER, GL_SHORT, SI),
    Row(GL_R16I, GL_RED_INTEGER, GL_SHORT, SI),
    Row(GL_RG8I, GL_RG_INTEGER, GL_BYTE, SI),
    Row(GL_R8I, GL_RED_INTEGER, GL_BYTE, SI),
    Row(GL_RG8, GL_RG, GL_UNSIGNED_BYTE),
    Row(GL_R8, GL_RED, GL_UNSIGNED_BYTE),
    Row(GL_RG16, GL_RG, GL_UNSIGNED_SHORT),
    Row(GL_R16, GL_RED, GL_UNSIGNED_SHORT),
    Row(GL_RG16F, GL_RG, GL_HALF_FLOAT, F),
    Row(GL_R16F, GL_RED, GL_HALF_FLOAT, F),
    Row(GL_RG32F, GL_RG, GL_FLOAT, F),
    Row(GL_R32F, GL_RED, GL_FLOAT, F),
    Packed(GL_COMPRESSED_RED_RGTC1),
    Packed(GL_COMPRESSED_SIGNED_RED_RGTC1, S),
    Packed(GL_COMPRESSED_RG_RGTC2),
    Packed(GL_COMPRESSED_SIGNED_RG_RGTC2, S),
    Row(GL_R8_SNORM, GL_RED, GL_BYTE, S),
    Row(GL_RG8_SNORM, GL_RG, GL_BYTE, S),
    Row(GL_RGB8_SNORM, GL_RGB, GL_BYTE, S),
    Row(GL_RGBA8_SNORM, GL_RGBA, GL_BYTE, S),
    Row(GL_R16_SNORM, GL_RED, GL_SHORT, S),
    Row(GL_RG16_SNORM, GL_RG, GL_SHORT, S),
    Row(GL_RGB16_SNORM, GL_RGB, GL_SHORT, S),
    Row(GL_RGBA16_SNORM, GL_RGBA, GL_SHORT, S),
}};

// Indexed by the ordinal of TGLTextureTarget. Slot 0 belongs to ttNoShape and holds a placeholder
// that TextureTargetToGLEnum refuses to hand out. Cube map faces have no slot; the cube map as a
// whole has one.
constexpr std::array<std::uint32_t, cTextureTargetCount> cTargetTable = {
    0,
    GL_TEXTURE_1D,
    GL_TEXTURE_2D,
    GL_TEXTURE_3D,
    GL_TEXTURE_1D_ARRAY,
    GL_TEXTURE_2D_ARRAY,
    GL_TEXTURE_RECTANGLE,
    GL_TEXTURE_BUFFER,
    GL_TEXTURE_CUBE_MAP,
    GL_TEXTURE_2D_MULTISAMPLE,
    GL_TEXTURE_2D_MULTISAMPLE_ARRAY,
    GL_TEXTURE_CUBE_MAP_ARRAY,
};

// Both ends are included. Scoped enumerators compare by their underlying value, so the result
// depends on declaration order in TGLInternalFormat: inserting an enumerator between two others
// also puts it in each range that spans them.
bool InRange(TGLInternalFormat format, TGLInternalFormat first, TGLInternalFormat last)
{
    return first <= format && format <= last;
}

} // namespace

// The one checked way into the table by format; the per-format queries below build on it. The
// returned reference points at constant static data, so callers may keep it for as long as they
// like.
const TTextureFormatRow& TextureFormatRow(TGLInternalFormat format)
{
    // The enumeration's underlying type is unsigned, so a lower bound needs no test. Valid
    // ordinals are 0 to 158.
    TL_ASSERT_IN(cUnit, int(format) < cInternalFormatCount, "texture format out of range");
    // For example, tfRGBA8 has ordinal 31 and selects the row with GL_RGBA and GL_UNSIGNED_BYTE.
    return cTable[std::size_t(format)];
}

std::uint32_t FormatToGLInternalFormat(TGLInternalFormat format)
{
    return TextureFormatRow(format).GLInternalFormat;
}

// A linear scan over the rows, so its cost grows with the table, unlike the direct index of the
// forward lookup. Use it where an unknown enumerant is a normal outcome; GLInternalFormatToFormat
// wraps it for callers to whom that is an error.
std::optional<TGLInternalFormat> FindGLInternalFormat(std::uint32_t glFormat)
{
    // The loop index becomes the result, which is valid because row positions and format ordinals
    // are the same numbers.
    for (std::size_t i = 0; i < cTable.size(); ++i)
        if (cTable[i].GLInternalFormat == glFormat)
            return TGLInternalFormat(i);
    return std::nullopt;
}

TGLInternalFormat GLInternalFormatToFormat(std::uint32_t glFormat)
{
    const std::optional<TGLInternalFormat> format = FindGLInternalFormat(glFormat);
    // Must come before the dereference below, since an empty optional has no value to read.
    TL_ASSERT_IN(cUnit, format.has_value(), cUnknownType);
    return *format;
}

// Gives the pair that describes the pixels in client memory. For a compressed format both members
// are the compressed enumerant itself, which is not a pixel layout, so test FormatIsCompressed
// before using them as one.
TClientFormatAndType FormatClientFormatAndType(TGLInternalFormat format)
{
    const TTextureFormatRow& row = TextureFormatRow(format);
    return {row.ClientFormat, row.ClientType};
}

// Sizes are for a block of 4 x 4 texels. At 8 bytes a texel takes 4 bits, at 16 bytes a full byte:
// an 8 x 8 DXT1 image has 4 blocks and needs 32 bytes, the same image in DXT5 needs 64. A new
// Packed row also needs a case here, otherwise PixelElementSize takes it for an unknown type and
// answers 1.
int CompressedBlockSize(std::uint32_t dataType)
{
    switch (dataType) {
    case GL_COMPRESSED_RGB_S3TC_DXT1_EXT:
    case GL_COMPRESSED_RGBA_S3TC_DXT1_EXT:
    case GL_COMPRESSED_SRGB_S3TC_DXT1_EXT:
    case GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT:
    case GL_COMPRESSED_LUMINANCE_LATC1_EXT:
    case GL_COMPRESSED_SIGNED_LUMINANCE_LATC1_EXT:
    case GL_COMPRESSED_RED_RGTC1:
    case GL_COMPRESSED_SIGNED_RED_RGTC1:
        return 8;
    case GL_COMPRESSED_RGBA_S3TC_DXT3_EXT:
    case GL_COMPRESSED_RGBA_S3TC_DXT5_EXT:
    case GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT:
    case GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT:
    case GL_COMPRESSED_LUMINANCE_ALPHA_3DC_ATI:
    case GL_COMPRESSED_LUMINANCE_ALPHA_LATC2_EXT:
    case GL_COMPRESSED_SIGNED_LUMINANCE_ALPHA_LATC2_EXT:
    case GL_COMPRESSED_RG_RGTC2:
    case GL_COMPRESSED_SIGNED_RG_RGTC2:
        return 16;
    default:
        // Zero is the signal for "not a compressed enumerant", which PixelElementSize relies on to
        // choose its fallback.
        return 0;
    }
}

// Works in two steps: the pixel format gives the number of components, then the data type either
// multiplies that by its own size or, for a packed type, fixes the size of the whole pixel.
// GL_RGBA with GL_HALF_FLOAT gives 4 * 2 = 8 bytes, while GL_RGBA with GL_UNSIGNED_SHORT_4_4_4_4
// gives 2.
int PixelElementSize(std::uint32_t pixelFormat, std::uint32_t dataType)
{
    int components = 1;
    switch (pixelFormat) {
    case GL_RGB:
    case GL_BGR:
    case GL_RGB_INTEGER:
    case GL_BGR_INTEGER:
        components = 3;
        break;
    case GL_RGBA:
    case GL_BGRA:
    case GL_RGBA_INTEGER:
    case GL_BGRA_INTEGER:
        components = 4;
        break;
    case GL_LUMINANCE_ALPHA:
    case GL_RG:
    case GL_RG_INTEGER:
    case GL_LUMINANCE_ALPHA_INTEGER_EXT:
        components = 2;
        break;
    // One component stands for the single-channel formats such as GL_RED, GL_ALPHA, GL_LUMINANCE
    // and GL_DEPTH_COMPONENT. GL_DEPTH_STENCIL and the compressed enumerants land here too, where
    // the count has no effect because their types are sized as a whole.
    default:
        break;
    }
    switch (dataType) {
    case GL_UNSIGNED_BYTE:
    case GL_BYTE:
    case GL_BITMAP:
        return components;
    case GL_UNSIGNED_SHORT:
    case GL_SHORT:
    case GL_HALF_FLOAT:
        return components * 2;
    case GL_UNSIGNED_INT:
    case GL_INT:
    case GL_FLOAT:
        return components * 4;
    // From here on the type packs all components of a pixel into one unit, so multiplying by the
    // component count would overstate the size.
    case GL_UNSIGNED_SHORT_4_4_4_4:
    case GL_UNSIGNED_SHORT_4_4_4_4_REV:
    case GL_UNSIGNED_SHORT_5_5_5_1:
    case GL_UNSIGNED_SHORT_1_5_5_5_REV:
    case GL_UNSIGNED_SHORT_5_6_5:
    case GL_UNSIGNED_SHORT_5_6_5_REV:
        return 2;
    case GL_UNSIGNED_INT_8_8_8_8:
    case GL_UNSIGNED_INT_8_8_8_8_REV:
    case GL_UNSIGNED_INT_10_10_10_2:
    case GL_UNSIGNED_INT_2_10_10_10_REV:
    case GL_UNSIGNED_INT_24_8:
        return 4;
    // A 32-bit float for depth followed by a 32-bit word that holds the stencil: 4 + 4 bytes.
    case GL_FLOAT_32_UNSIGNED_INT_24_8_REV:
        return 8;
    default: {
        const int block = CompressedBlockSize(dataType);
        // Compressed rows arrive here with their enumerant as the type and get 8 or 16.
        // GL_UNSIGNED_BYTE_3_3_2, the type of the GL_R3_G3_B2 row, has no case above and gets its
        // correct size of 1 from this fallback.
        return block != 0 ? block : 1;
    }
    }
}

// Measures the client layout of the row, not what the driver stores. tfRGB9_E5 travels as three
// floats and gives 3 * 4 = 12, although its texel is a 32-bit value; tfALPHA4 travels as a byte
// and gives 1.
int FormatElementSize(TGLInternalFormat format)
{
    const TTextureFormatRow& row = TextureFormatRow(format);
    return PixelElementSize(row.ClientFormat, row.ClientType);
}

// Reads the flag of the row and not its client type. Floating-point depth formats count as float
// too, so a caller that wants colour formats must also ask FormatHasDepth.
bool FormatIsFloat(TGLInternalFormat format)
{
    return TextureFormatRow(format).FloatFlag;
}

bool FormatHasDepth(TGLInternalFormat format)
{
    // The packed depth-stencil rows carry the bits of their depth part, 24 or 32, so they count as
    // depth formats as well.
    return TextureFormatRow(format).DepthBits > 0;
}

bool FormatIsCompressed(TGLInternalFormat format)
{
    return TextureFormatRow(format).CompressedFlag;
}

// Drops the exact component sizes, so tfRGB5 and tfRGB8 give the same enumerant and the mapping
// cannot be reversed. Few formats are covered; others, including those already compressed, reach
// the assertion.
std::uint32_t FormatToGenericCompressed(TGLInternalFormat format)
{
    using enum TGLInternalFormat;
    switch (format) {
    case tfALPHA8:
        return GL_COMPRESSED_ALPHA;
    case tfLUMINANCE8:
        return GL_COMPRESSED_LUMINANCE;
    case tfLUMINANCE8_ALPHA8:
        return GL_COMPRESSED_LUMINANCE_ALPHA;
    case tfINTENSITY8:
        return GL_COMPRESSED_INTENSITY;
    case tfRGB5:
    case tfRGB8:
        return GL_COMPRESSED_RGB;
    case tfRGBA4:
    case tfRGBA8:
        return GL_COMPRESSED_RGBA;
    default:
        // No return statement follows, so this call must not come back.
        AssertionFailed("no generic compressed format", cUnit, __LINE__);
    }
}

// Classifies the format by its position in the enumeration and returns the flag of the version or
// extension that introduced the group. The ranges do not overlap, so the order of the tests does
// not affect the result. A new format must be placed with its group, or be given a test of its
// own.
bool FormatAvailable(TGLInternalFormat format, const TTextureFormatCaps& caps)
{
    using enum TGLInternalFormat;
    const auto in = [format](TGLInternalFormat first, TGLInternalFormat last) {
        return InRange(format, first, last);
    };
    // Two ranges are needed because the depth formats, ordinals 4 to 6, sit between the alpha
    // formats (0 to 3) and the run that starts at tfLUMINANCE4 (7). That run goes on through the
    // intensity, RGB and RGBA formats.
    if (in(tfALPHA4, tfALPHA16) || in(tfLUMINANCE4, tfR16G16B16A16))
        return caps.VERSION_1_1;
    if (in(tfDEPTH_COMPONENT16, tfDEPTH_COMPONENT32))
        return caps.ARB_depth_texture;
    if (in(tfCOMPRESSED_RGB_S3TC_DXT1, tfCOMPRESSED_RGBA_S3TC_DXT5))
        return caps.EXT_texture_compression_s3tc;
    if (in(tfSIGNED_LUMINANCE8, tfDSDT8_MAG8_INTENSITY8))
        return caps.NV_texture_shader;
    if (in(tfHILO8, tfSIGNED_HILO8))
        return caps.NV_texture_shader3;
    if (in(tfFLOAT_R16, tfFLOAT_RGBA32))
        return caps.NV_float_buffer;
    // Either extension is enough, as both define the same set of half and full float formats.
    if (in(tfRGBA_FLOAT32, tfLUMINANCE_ALPHA_FLOAT16))
        return caps.ARB_texture_float || caps.ATI_texture_float;
    if (format == tfDEPTH24_STENCIL8)
        return caps.EXT_packed_depth_stencil;
    if (in(tfDEPTH_COMPONENT32F, tfDEPTH32F_STENCIL8))
        return caps.NV_depth_buffer_float;
    if (in(tfSRGB8, tfCOMPRESSED_SRGB_ALPHA_S3TC_DXT5))
        return caps.EXT_texture_sRGB;
    if (format == tfRGB9_E5)
        return caps.EXT_texture_shared_exponent;
    if (format == tfR11F_G11F_B10F)
        return caps.EXT_packed_float;
    if (in(tfCOMPRESSED_LUMINANCE_LATC1, tfCOMPRESSED_SIGNED_LUMINANCE_ALPHA_LATC2))
        return caps.EXT_texture_compression_latc;
    if (format == tfCOMPRESSED_LUMINANCE_ALPHA_3DC)
        return caps.ATI_texture_compression_3dc;
    if (in(tfRGBA32UI, tfLUMINANCE_ALPHA8I))
        return caps.EXT_texture_integer;
    // This run mixes integer, unsigned normalised and float formats; what they share is having
    // just red, or red and green.
    if (in(tfRG32UI, tfR32F))
        return caps.ARB_texture_rg;
    if (in(tfCOMPRESSED_RED_RGTC1, tfCOMPRESSED_SIGNED_RG_RGTC2))
        return caps.ARB_texture_compression_rgtc;
    // Reached by elimination, with no test of the format. An enumerator appended after the last
    // snorm format would also end up here and be tied to OpenGL 3.1.
    return caps.VERSION_3_1; // the snorm formats
}

// Takes raw enumerants, so it also accepts the six cube map faces, which have no TGLTextureTarget.
// They share the answer of the cube map they belong to.
bool GLTargetAvailable(std::uint32_t glTarget, const TTextureFormatCaps& caps)
{
    switch (glTarget) {
    case GL_TEXTURE_1D:
    case GL_TEXTURE_2D:
        // Texture targets became core in 1.1; before that, the texture object extension supplied
        // them for binding, so either flag will do.
        return caps.VERSION_1_1 || caps.EXT_texture_object;
    case GL_TEXTURE_3D:
        return caps.EXT_texture3D;
    case GL_TEXTURE_RECTANGLE:
        return caps.ARB_texture_rectangle;
    case GL_TEXTURE_CUBE_MAP:
    case GL_TEXTURE_CUBE_MAP_POSITIVE_X:
    case GL_TEXTURE_CUBE_MAP_NEGATIVE_X:
    case GL_TEXTURE_CUBE_MAP_POSITIVE_Y:
    case GL_TEXTURE_CUBE_MAP_NEGATIVE_Y:
    case GL_TEXTURE_CUBE_MAP_POSITIVE_Z:
    case GL_TEXTURE_CUBE_MAP_NEGATIVE_Z:
        return caps.ARB_texture_cube_map;
    case GL_TEXTURE_1D_ARRAY:
    case GL_TEXTURE_2D_ARRAY:
        return caps.EXT_texture_array;
    case GL_TEXTURE_BUFFER:
        return caps.ARB_texture_buffer_object;
    case GL_TEXTURE_CUBE_MAP_ARRAY:
        return caps.ARB_texture_cube_map_array;
    case GL_TEXTURE_2D_MULTISAMPLE:
    case GL_TEXTURE_2D_MULTISAMPLE_ARRAY:
        return caps.ARB_texture_multisample;
    default:
        AssertionFailed(cUnknownType, cUnit, __LINE__);
    }
}

std::uint32_t TextureTargetToGLEnum(TGLTextureTarget target)
{
    // Slot 0 exists in the table, so the range check below would let ttNoShape through and the
    // caller would receive 0 as a target.
    TL_ASSERT_IN(cUnit, target != TGLTextureTarget::ttNoShape, "no texture target");
    TL_ASSERT_IN(cUnit, int(target) < cTextureTargetCount, "texture target out of range");
    return cTargetTable[std::size_t(target)];
}

// Inherits the checks of TextureTargetToGLEnum: ttNoShape fails an assertion here and does not
// simply yield false.
bool TextureTargetAvailable(TGLTextureTarget target, const TTextureFormatCaps& caps)
{
    return GLTargetAvailable(TextureTargetToGLEnum(target), caps);
}

// The inverse of TextureTargetToGLEnum except for buffers: ttTextureBuffer converts to
// GL_TEXTURE_BUFFER, but that enumerant is refused on the way back. Cube faces fail because the
// table has no entry for them.
TGLTextureTarget GLEnumToTextureTarget(std::uint32_t glTarget)
{
    // Zero matches the placeholder in slot 0, which is not a target; the loop starts at 1 for the
    // same reason. Falling out of the loop means no slot matched and leads to the assertion.
    if (glTarget != 0 && glTarget != GL_TEXTURE_BUFFER)
        for (std::size_t i = 1; i < cTargetTable.size(); ++i)
            if (cTargetTable[i] == glTarget)
                return TGLTextureTarget(i);
    AssertionFailed(cUnknownType, cUnit, __LINE__);
}

// Rectangle and multisample textures have a single level in OpenGL. The test works by exclusion
// and asserts nothing, so an enumerant it does not know yields true.
bool TargetAllowsMipmaps(std::uint32_t glTarget)
{
    return glTarget != GL_TEXTURE_RECTANGLE && glTarget != GL_TEXTURE_2D_MULTISAMPLE &&
           glTarget != GL_TEXTURE_2D_MULTISAMPLE_ARRAY;
}

} // namespace tl::render
