/*
 * Checks the mapping of internal formats and texture targets to OpenGL enums, element sizes,
 * client formats and capability flags, working on plain values with no GL context. Sizes come from
 * a list of cases, while rules that hold for a whole enum are tested by walking its indices from
 * the table's count. Lookups are run in both directions, so a format or target has to come back as
 * itself. Misuse is expected to raise EAssertionFailed, except in the one lookup that answers with
 * an empty optional. Availability is tested by switching on flags in a single caps value, so the
 * order of those steps matters.
 */
#include "foundation/Assert.h"
#include "render/GLImageEnums.h"
#include "render/TextureFormat.h"
#include "tests/support/CaseNames.h"

#include <gtest/gtest.h>

#include <set>

using namespace tl::render;
using enum TGLInternalFormat;
using tl::testsupport::PrintTo;

namespace {

struct TSizeCase
{
    // Becomes the end of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* Name;
    TGLInternalFormat Format;
    // Bytes of one texel as sent, or of one block for a compressed format. This need not match the
    // bits in the format's name: LUMINANCE12_ALPHA4 names 16 bits but counts 4 bytes, and RGB9_E5
    // counts 12.
    int Bytes;
};

class TFormatElementSizeTest : public ::testing::TestWithParam<TSizeCase>
{
};

TEST_P(TFormatElementSizeTest, BytesPerTexelOrBlock)
{
    EXPECT_EQ(FormatElementSize(GetParam().Format), GetParam().Bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, TFormatElementSizeTest,
    ::testing::Values(TSizeCase{"RGBA8", tfRGBA8, 4}, TSizeCase{"RGB8", tfRGB8, 3},
                      TSizeCase{"RGBA_FLOAT32", tfRGBA_FLOAT32, 16}, TSizeCase{"RGBA4", tfRGBA4, 2},
                      TSizeCase{"R3_G3_B2", tfR3_G3_B2, 1}, TSizeCase{"DXT1", tfCOMPRESSED_RGBA_S3TC_DXT1, 8},
                      TSizeCase{"DXT5", tfCOMPRESSED_RGBA_S3TC_DXT5, 16},
                      TSizeCase{"LUMINANCE12_ALPHA4", tfLUMINANCE12_ALPHA4, 4},
                      // depth travels at its own width, not as one byte
                      TSizeCase{"DEPTH24", tfDEPTH_COMPONENT24, 4}, TSizeCase{"DEPTH16", tfDEPTH_COMPONENT16, 2},
                      TSizeCase{"DEPTH24_STENCIL8", tfDEPTH24_STENCIL8, 4},
                      TSizeCase{"RG8UI", tfRG8UI, 2}, TSizeCase{"RGBA16UI", tfRGBA16UI, 8},
                      TSizeCase{"RGB9_E5", tfRGB9_E5, 12}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(TTextureFormatTableTest, EveryEnumerantIsDistinctAndRoundTrips)
{
    // Two rows with the same GL value would make the reverse lookup ambiguous, so an insert that
    // finds the value present fails the test.
    std::set<std::uint32_t> seen;
    // The cast from the index relies on the enumerants running from 0 without gaps.
    for (int i = 0; i < cInternalFormatCount; ++i) {
        const auto format = TGLInternalFormat(i);
        const std::uint32_t gl = FormatToGLInternalFormat(format);
        EXPECT_TRUE(seen.insert(gl).second) << "row " << i;
        EXPECT_EQ(GLInternalFormatToFormat(gl), format) << "row " << i;
        const TTextureFormatRow& row = TextureFormatRow(format);
        // Compressed data has no layout per texel, so such rows repeat the GL format itself as
        // client format and type.
        if (row.CompressedFlag) {
            EXPECT_EQ(row.ClientFormat, gl);
            EXPECT_EQ(row.ClientType, gl);
        }
        // OpenGL refuses integer textures sent in a normalised client format, and the reverse.
        const bool integerClient = row.ClientFormat == GL_RED_INTEGER || row.ClientFormat == GL_RG_INTEGER ||
                                   row.ClientFormat == GL_RGB_INTEGER || row.ClientFormat == GL_RGBA_INTEGER ||
                                   row.ClientFormat == GL_ALPHA_INTEGER ||
                                   row.ClientFormat == GL_LUMINANCE_INTEGER_EXT ||
                                   row.ClientFormat == GL_LUMINANCE_ALPHA_INTEGER_EXT;
        EXPECT_EQ(integerClient, row.IntegerFlag) << "row " << i;
        EXPECT_FALSE(row.IntegerFlag && row.FloatFlag) << "row " << i;
    }
    // The loop compares the table with itself and would accept a wrong value that is still unique;
    // these fixed pairs pin a few rows to known values.
    EXPECT_EQ(FormatToGLInternalFormat(tfR16G16B16), std::uint32_t(GL_RGB16));
    EXPECT_EQ(GLInternalFormatToFormat(0x8058), tfRGBA8);
    EXPECT_EQ(FormatToGLInternalFormat(tfCOMPRESSED_LUMINANCE_ALPHA_3DC), 0x8837u);
}

TEST(TTextureFormatTableTest, LookupsAndFlags)
{
    // Size is components times bytes per component: four of 2 bytes give 8 here, one of 4 bytes
    // gives 4 on the next line.
    EXPECT_EQ(PixelElementSize(GL_BGRA_INTEGER, GL_UNSIGNED_SHORT), 8);
    EXPECT_EQ(PixelElementSize(GL_INTENSITY, GL_FLOAT), 4);
    // A shared exponent does not make a format count as float.
    EXPECT_FALSE(FormatIsFloat(tfRGB9_E5));
    EXPECT_FALSE(FormatIsFloat(tfLUMINANCE_ALPHA8UI));
    EXPECT_FALSE(FormatIsFloat(tfR8UI));
    EXPECT_TRUE(FormatIsFloat(tfR32F));
    EXPECT_TRUE(FormatHasDepth(tfDEPTH24_STENCIL8));
    EXPECT_FALSE(FormatHasDepth(tfRGBA8));
    EXPECT_TRUE(FormatIsCompressed(tfCOMPRESSED_SIGNED_RG_RGTC2));
    // The channels choose the generic format: without alpha it is the RGB one, with alpha the RGBA
    // one.
    EXPECT_EQ(FormatToGenericCompressed(tfRGB5), std::uint32_t(GL_COMPRESSED_RGB));
    EXPECT_EQ(FormatToGenericCompressed(tfRGBA8), std::uint32_t(GL_COMPRESSED_RGBA));
    EXPECT_EQ(FormatClientFormatAndType(tfRG16UI).Format, std::uint32_t(GL_RG_INTEGER));
    EXPECT_EQ(FormatClientFormatAndType(tfR8).Type, std::uint32_t(GL_UNSIGNED_BYTE));
}

TEST(TTextureFormatTableTest, MisuseFailsAssertions)
{
    using tl::foundation::EAssertionFailed;
    EXPECT_THROW((void)GLInternalFormatToFormat(0x1234), EAssertionFailed);
    // The lookup for values that may be unknown: GL_RGBA names no sized format, so the result is
    // empty instead of an assertion.
    EXPECT_FALSE(FindGLInternalFormat(GL_RGBA).has_value());
    // Integer formats have no generic compressed form to map to.
    EXPECT_THROW((void)FormatToGenericCompressed(tfRGBA16UI), EAssertionFailed);
    EXPECT_THROW((void)TextureTargetToGLEnum(TGLTextureTarget::ttNoShape), EAssertionFailed);
    EXPECT_THROW((void)GLEnumToTextureTarget(GL_TEXTURE_BUFFER), EAssertionFailed);
    // A single face is not a target of its own in this direction, though GLTargetAvailable does
    // accept faces.
    EXPECT_THROW((void)GLEnumToTextureTarget(GL_TEXTURE_CUBE_MAP_POSITIVE_X), EAssertionFailed);
    try {
        (void)GLTargetAvailable(0x1234, TTextureFormatCaps{});
        FAIL();
    } catch (const EAssertionFailed& e) {
        // Only the start of the text is compared, so whatever the assertion adds after it may
        // change. This is why the exception is caught by hand.
        EXPECT_EQ(std::string(e.what()).rfind("Error: Unknown type!", 0), 0u) << e.what();
    }
}

TEST(TTextureFormatTableTest, TargetsRoundTripAndMipmapRule)
{
    for (int i = 1; i < cTextureTargetCount; ++i) {
        const auto target = TGLTextureTarget(i);
        // The reverse lookup asserts on the buffer target, so it cannot make the round trip.
        if (target == TGLTextureTarget::ttTextureBuffer)
            continue;
        EXPECT_EQ(GLEnumToTextureTarget(TextureTargetToGLEnum(target)), target);
    }
    EXPECT_TRUE(TargetAllowsMipmaps(GL_TEXTURE_CUBE_MAP));
    // Rectangle and multisample textures have a single level in OpenGL.
    EXPECT_FALSE(TargetAllowsMipmaps(GL_TEXTURE_RECTANGLE));
    EXPECT_FALSE(TargetAllowsMipmaps(GL_TEXTURE_2D_MULTISAMPLE_ARRAY));
}

TEST(TTextureFormatTableTest, AvailabilityFollowsTheFlags)
{
    TTextureFormatCaps caps;
    // With no flag set even the plainest format is refused.
    EXPECT_FALSE(FormatAvailable(tfRGBA8, caps));
    caps.VERSION_1_1 = true;
    EXPECT_TRUE(FormatAvailable(tfRGBA8, caps));
    EXPECT_FALSE(FormatAvailable(tfCOMPRESSED_RGBA_S3TC_DXT5, caps));
    caps.EXT_texture_compression_s3tc = true;
    EXPECT_TRUE(FormatAvailable(tfCOMPRESSED_RGBA_S3TC_DXT5, caps));
    // Each refusal is checked just before its flag is set, so the later true can come from that
    // flag alone. Flags stay on once set.
    EXPECT_FALSE(FormatAvailable(tfRGBA_FLOAT16, caps));
    caps.ATI_texture_float = true;
    EXPECT_TRUE(FormatAvailable(tfRGBA_FLOAT16, caps));
    EXPECT_FALSE(FormatAvailable(tfRG8, caps));
    EXPECT_FALSE(FormatAvailable(tfRGBA16_SNORM, caps));
    EXPECT_TRUE(TextureTargetAvailable(TGLTextureTarget::ttTexture2D, caps));
    EXPECT_FALSE(GLTargetAvailable(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, caps));
    caps.ARB_texture_cube_map = true;
    // A cube face is judged by the flag for cube maps as a whole.
    EXPECT_TRUE(GLTargetAvailable(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, caps));
}

} // namespace
