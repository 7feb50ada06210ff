#pragma once
// The texture formats: one constant row per TGLInternalFormat (GL internal format, the client format
// and type its pixels travel in, depth bits and flags), the lookups built on it, and the texture
// targets. The ordinals of both enumerations are the row indices of their tables: never reorder them.
#include <cstdint>
#include <optional>

namespace tl::render {

class TGLExtensionsAndEntryPoints;

enum class TGLInternalFormat : std::uint8_t
{
    tfALPHA4, tfALPHA8, tfALPHA12, tfALPHA16, tfDEPTH_COMPONENT16, tfDEPTH_COMPONENT24,
    tfDEPTH_COMPONENT32, tfLUMINANCE4, tfLUMINANCE8, tfLUMINANCE12, tfLUMINANCE16, tfLUMINANCE4_ALPHA4,
    tfLUMINANCE6_ALPHA2, tfLUMINANCE8_ALPHA8, tfLUMINANCE12_ALPHA4, tfLUMINANCE12_ALPHA12,
    tfLUMINANCE16_ALPHA16, tfINTENSITY4, tfINTENSITY8, tfINTENSITY12, tfINTENSITY16, tfR3_G3_B2, tfRGB4,
    tfRGB5, tfRGB8, tfRGB10, tfRGB12, tfR16G16B16, tfRGBA2, tfRGBA4, tfRGB5_A1, tfRGBA8, tfRGB10_A2,
    tfRGBA12, tfR16G16B16A16, tfCOMPRESSED_RGB_S3TC_DXT1, tfCOMPRESSED_RGBA_S3TC_DXT1,
    tfCOMPRESSED_RGBA_S3TC_DXT3, tfCOMPRESSED_RGBA_S3TC_DXT5, tfSIGNED_LUMINANCE8,
    tfSIGNED_LUMINANCE8_ALPHA8, tfSIGNED_RGB8, tfSIGNED_RGBA8, tfSIGNED_RGB8_UNSIGNED_ALPHA8,
    tfSIGNED_ALPHA8, tfSIGNED_INTENSITY8, tfHILO16, tfSIGNED_HILO16, tfDSDT8, tfDSDT8_MAG8,
    tfDSDT8_MAG8_INTENSITY8, tfHILO8, tfSIGNED_HILO8, tfFLOAT_R16, tfFLOAT_R32, tfFLOAT_RG16,
    tfFLOAT_RGB16, tfFLOAT_RGBA16, tfFLOAT_RG32, tfFLOAT_RGB32, tfFLOAT_RGBA32, tfRGBA_FLOAT32,
    tfRGB_FLOAT32, tfALPHA_FLOAT32, tfINTENSITY_FLOAT32, tfLUMINANCE_FLOAT32, tfLUMINANCE_ALPHA_FLOAT32,
    tfRGBA_FLOAT16, tfRGB_FLOAT16, tfALPHA_FLOAT16, tfINTENSITY_FLOAT16, tfLUMINANCE_FLOAT16,
    tfLUMINANCE_ALPHA_FLOAT16, tfDEPTH24_STENCIL8, tfDEPTH_COMPONENT32F, tfDEPTH32F_STENCIL8, tfSRGB8,
    tfSRGB8_ALPHA8, tfSLUMINANCE8, tfSLUMINANCE8_ALPHA8, tfCOMPRESSED_SRGB_S3TC_DXT1,
    tfCOMPRESSED_SRGB_ALPHA_S3TC_DXT1, tfCOMPRESSED_SRGB_ALPHA_S3TC_DXT3,
    tfCOMPRESSED_SRGB_ALPHA_S3TC_DXT5, tfRGB9_E5, tfR11F_G11F_B10F, tfCOMPRESSED_LUMINANCE_LATC1,
    tfCOMPRESSED_SIGNED_LUMINANCE_LATC1, tfCOMPRESSED_LUMINANCE_ALPHA_LATC2,
    tfCOMPRESSED_SIGNED_LUMINANCE_ALPHA_LATC2, tfCOMPRESSED_LUMINANCE_ALPHA_3DC, tfRGBA32UI, tfRGB32UI,
    tfALPHA32UI, tfINTENSITY32UI, tfLUMINANCE32UI, tfLUMINANCE_ALPHA32UI, tfRGBA16UI, tfRGB16UI,
    tfALPHA16UI, tfINTENSITY16UI, tfLUMINANCE16UI, tfLUMINANCE_ALPHA16UI, tfRGBA8UI, tfRGB8UI, tfALPHA8UI,
    tfINTENSITY8UI, tfLUMINANCE8UI, tfLUMINANCE_ALPHA8UI, tfRGBA32I, tfRGB32I, tfALPHA32I, tfINTENSITY32I,
    tfLUMINANCE32I, tfLUMINANCE_ALPHA32I, tfRGBA16I, tfRGB16I, tfALPHA16I, tfINTENSITY16I, tfLUMINANCE16I,
    tfLUMINANCE_ALPHA16I, tfRGBA8I, tfRGB8I, tfALPHA8I, tfINTENSITY8I, tfLUMINANCE8I, tfLUMINANCE_ALPHA8I,
    tfRG32UI, tfR32UI, tfRG16UI, tfR16UI, tfRG8UI, tfR8UI, tfRG32I, tfR32I, tfRG16I, tfR16I, tfRG8I, tfR8I,
    tfRG8, tfR8, tfRG16, tfR16, tfRG16F, tfR16F, tfRG32F, tfR32F, tfCOMPRESSED_RED_RGTC1,
    tfCOMPRESSED_SIGNED_RED_RGTC1, tfCOMPRESSED_RG_RGTC2, tfCOMPRESSED_SIGNED_RG_RGTC2, tfR8_SNORM,
    tfRG8_SNORM, tfRGB8_SNORM, tfRGBA8_SNORM, tfR16_SNORM, tfRG16_SNORM, tfRGB16_SNORM, tfRGBA16_SNORM
};
inline constexpr int cInternalFormatCount = 159;
static_assert(int(TGLInternalFormat::tfRGBA16_SNORM) + 1 == cInternalFormatCount);
static_assert(int(TGLInternalFormat::tfRGBA8) == 31);

/// One row of the format table. The client format and type are those OpenGL accepts for the
/// internal format (integer formats travel as *_INTEGER, depth formats at their own width).
struct TTextureFormatRow
{
    std::uint32_t GLInternalFormat;
    std::uint32_t ClientFormat;
    std::uint32_t ClientType;
    std::uint8_t DepthBits; ///< 0 for every format without depth
    bool SignedFlag;
    bool FloatFlag;
    bool IntegerFlag;
    bool CompressedFlag;
};

[[nodiscard]] const TTextureFormatRow& TextureFormatRow(TGLInternalFormat format);

enum class TGLTextureTarget : std::uint8_t
{
    ttNoShape, ttTexture1D, ttTexture2D, ttTexture3D, ttTexture1DArray, ttTexture2DArray, ttTextureRect,
    ttTextureBuffer, ttTextureCube, ttTexture2DMultisample, ttTexture2DMultisampleArray, ttTextureCubeArray
};
inline constexpr int cTextureTargetCount = 12;
static_assert(int(TGLTextureTarget::ttTextureCubeArray) + 1 == cTextureTargetCount);

/// The capability flags the availability tests read, filled from a context's capability table.
struct TTextureFormatCaps
{
    bool VERSION_1_1 = false;
    bool VERSION_3_1 = false;
    bool EXT_texture_object = false;
    bool ARB_depth_texture = false;
    bool EXT_texture_compression_s3tc = false;
    bool NV_texture_shader = false;
    bool NV_texture_shader3 = false;
    bool NV_float_buffer = false;
    bool ARB_texture_float = false;
    bool ATI_texture_float = false;
    bool EXT_packed_depth_stencil = false;
    bool NV_depth_buffer_float = false;
    bool EXT_texture_sRGB = false;
    bool EXT_texture_shared_exponent = false;
    bool EXT_packed_float = false;
    bool EXT_texture_compression_latc = false;
    bool ATI_texture_compression_3dc = false;
    bool EXT_texture_integer = false;
    bool ARB_texture_rg = false;
    bool ARB_texture_compression_rgtc = false;
    bool EXT_texture3D = false;
    bool ARB_texture_rectangle = false;
    bool ARB_texture_cube_map = false;
    bool EXT_texture_array = false;
    bool ARB_texture_buffer_object = false;
    bool ARB_texture_cube_map_array = false;
    bool ARB_texture_multisample = false;
};

/// The flags of a context's capability table.
[[nodiscard]] TTextureFormatCaps TextureFormatCapsOf(const TGLExtensionsAndEntryPoints& gl);

[[nodiscard]] std::uint32_t FormatToGLInternalFormat(TGLInternalFormat format);
/// The first row holding the enumerant; an unknown one fails an assertion.
[[nodiscard]] TGLInternalFormat GLInternalFormatToFormat(std::uint32_t glFormat);
/// The same lookup for enumerants that come from outside (a driver's answer): none when no row holds it.
[[nodiscard]] std::optional<TGLInternalFormat> FindGLInternalFormat(std::uint32_t glFormat);

struct TClientFormatAndType
{
    std::uint32_t Format;
    std::uint32_t Type;
};
[[nodiscard]] TClientFormatAndType FormatClientFormatAndType(TGLInternalFormat format);
/// Bytes per texel, or per 4 x 4 block for compressed formats.
[[nodiscard]] int FormatElementSize(TGLInternalFormat format);
/// Bytes per pixel of a client layout; 8 or 16 for the compressed block enumerants.
[[nodiscard]] int PixelElementSize(std::uint32_t pixelFormat, std::uint32_t dataType);
/// 8 or 16 for a block-compressed enumerant, 0 for anything else.
[[nodiscard]] int CompressedBlockSize(std::uint32_t dataType);
[[nodiscard]] bool FormatIsFloat(TGLInternalFormat format);
[[nodiscard]] bool FormatHasDepth(TGLInternalFormat format);
[[nodiscard]] bool FormatIsCompressed(TGLInternalFormat format);
/// The generic compressed internal format; a format without one fails an assertion.
[[nodiscard]] std::uint32_t FormatToGenericCompressed(TGLInternalFormat format);

[[nodiscard]] bool FormatAvailable(TGLInternalFormat format, const TTextureFormatCaps& caps);
/// An unknown target fails an assertion.
[[nodiscard]] bool GLTargetAvailable(std::uint32_t glTarget, const TTextureFormatCaps& caps);
[[nodiscard]] bool TextureTargetAvailable(TGLTextureTarget target, const TTextureFormatCaps& caps);
/// The three tests on the calling thread's current context.
[[nodiscard]] bool FormatAvailable(TGLInternalFormat format);
[[nodiscard]] bool GLTargetAvailable(std::uint32_t glTarget);
[[nodiscard]] bool TextureTargetAvailable(TGLTextureTarget target);
/// ttNoShape fails an assertion.
[[nodiscard]] std::uint32_t TextureTargetToGLEnum(TGLTextureTarget target);
/// The buffer target, the cube faces and unknown enumerants fail an assertion.
[[nodiscard]] TGLTextureTarget GLEnumToTextureTarget(std::uint32_t glTarget);
[[nodiscard]] bool TargetAllowsMipmaps(std::uint32_t glTarget);

} // namespace tl::render
