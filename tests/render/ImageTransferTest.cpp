// Upload and read-back of the image store: exact call sequences on a recording context, round trips
// and the driver's own decoding on llvmpipe, and the colour-buffer reads and draws.
#include "render/GLContextHandles.h"
#include "render/GLImage.h"
#include "render/GLImageEnums.h"
#include "render/GLState.h"
#include "tests/support/CaseNames.h"
#include "tests/support/EglFixture.h"
#include "tests/support/FakeContext.h"
#include "tests/support/PixelProbe.h"
#include "tests/support/RecordingGL.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace tl::render;
using tl::testsupport::PrintTo;
using tl::testsupport::TFakeContext;
using tl::testsupport::TRecordingGL;

namespace {

// Gives the tests direct access to the layout fields of the store, so that a picture can start in
// any format without a conversion on the way.
class TLayoutImage : public TGLImage
{
public:
    void SetLayout(TGLInternalFormat format, std::uint32_t colorFormat, std::uint32_t dataType)
    {
        fInternalFormat = format;
        fColorFormat = colorFormat;
        fDataType = dataType;
        // Kept in step with format and type; a stale element size would not describe the bytes of
        // the new layout.
        fElementSize = PixelElementSize(colorFormat, dataType);
    }
};

/// A picture of the layout whose bytes count up from `seed`.
void Pattern(TLayoutImage& image, TGLInternalFormat format, std::uint32_t colorFormat, std::uint32_t dataType, int w,
             int h, int seed = 1)
{
    // The layout comes before the sides, so that the store is sized for the new format and not for
    // the one it had.
    image.SetLayout(format, colorFormat, dataType);
    image.SetWidth(w);
    image.SetHeight(h);
    // A blank store is uploaded without its pixels, so the pattern would never reach the texture.
    image.SetBlank(false);
    // The values wrap at 256: with seed 1, byte 36 is 253 and byte 37 is 4. As 7 is odd, the
    // sequence repeats only after 256 bytes, so shifted rows or swapped channels show up.
    for (std::size_t i = 0; i < image.Bytes().size(); ++i)
        image.Bytes()[i] = std::uint8_t(seed + 7 * i);
}

// ---- Call sequences on a recording context ----------------------------------------------------

class TUploadCallsTest : public ::testing::Test
{
protected:
    TUploadCallsTest()
        : FGL("4.5 (Compatibility Profile) Recording", {"GL_ARB_texture_non_power_of_two", "GL_ARB_texture_cube_map"})
    {
        // A small limit lets the rescaling test exceed it with a picture 4096 wide.
        FGL.FIntegers[GL_MAX_TEXTURE_SIZE] = 2048;
        FGL.Install();
        // The order matters: the recorder is installed first, the context is built on it, and it
        // is active before the handle asks for a name.
        FContext = std::make_unique<TFakeContext>(FGL);
        FContext->Activate();
        (void)FHandle.AllocateHandle(); // a new name clears the target: it is set afterwards
        FHandle.SetTarget(TGLTextureTarget::ttTexture2D);
        FGL.Clear();
    }
    ~TUploadCallsTest() override
    {
        // The name is given back while its context is still active.
        FHandle.DestroyHandle();
        FContext->Deactivate();
    }

    // The context is built on this recorder, so it is declared first and destroyed last.
    TRecordingGL FGL;
    std::unique_ptr<TFakeContext> FContext;
    TGLTextureHandle FHandle;
};

TEST_F(TUploadCallsTest, BlankStoreSendsOneLevelWithoutPixels)
{
    TGLImage image;
    image.SetWidth(64);
    image.SetHeight(64);
    const std::optional<TGLTextureSize> size = image.RegisterAsOpenGLTexture(FHandle, false, GL_RGBA8);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->Width, 64);
    EXPECT_EQ(size->Height, 64);
    EXPECT_EQ(size->Depth, 0);
    // The arguments are target, level, internal format, width, height, border, format, type and
    // pixels. 3553 is GL_TEXTURE_2D, 32856 GL_RGBA8, 6408 GL_RGBA and 5121 GL_UNSIGNED_BYTE. The
    // final 0 is a null pointer: GL allocates the level without filling it.
    EXPECT_EQ(FGL.CallsOf("TexImage2D"), std::vector<std::string>{"TexImage2D(3553, 0, 32856, 64, 64, 0, 6408, 5121, 0)"});
}

TEST_F(TUploadCallsTest, NoShapeDoesNothing)
{
    TGLImage image;
    image.SetWidth(4);
    image.SetHeight(4);
    // The fixture's handle already has a 2D target, so a new name is taken to get back to a handle
    // without one.
    FHandle.DestroyHandle();
    (void)FHandle.AllocateHandle(); // target ttNoShape
    FGL.Clear();
    EXPECT_FALSE(image.RegisterAsOpenGLTexture(FHandle, true, GL_RGBA8).has_value());
    EXPECT_TRUE(FGL.Calls().empty());
}

// The width of 4096 is brought down to the limit of 2048 while the height of 16, already within
// it, stays. The result reports the uploaded size, not the size of the store.
TEST_F(TUploadCallsTest, SidesAboveTheLimitAreRescaled)
{
    TLayoutImage image;
    Pattern(image, TGLInternalFormat::tfRGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4096, 16);
    const auto size = image.RegisterAsOpenGLTexture(FHandle, false, GL_RGBA8);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->Width, 2048);
    EXPECT_EQ(FGL.CallsOf("TexImage2D"), std::vector<std::string>{"TexImage2D(3553, 0, 32856, 2048, 16, 0, 6408, 5121, p)"});
    EXPECT_FALSE(image.Blank());
    EXPECT_EQ(image.Width(), 4096); // the store keeps its own picture
}

TEST_F(TUploadCallsTest, WithoutNonPowerOfTwoSidesGrow)
{
    // Clearing the flag on the context simulates a driver without the extension. Each side then
    // goes up to a power of two: 100 to 128 and 60 to 64.
    FContext->GL().ARB_texture_non_power_of_two = false;
    TLayoutImage image;
    Pattern(image, TGLInternalFormat::tfRGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 100, 60);
    const auto size = image.RegisterAsOpenGLTexture(FHandle, false, GL_RGBA8);
    EXPECT_EQ(size->Width, 128);
    EXPECT_EQ(size->Height, 64);
    EXPECT_EQ(FGL.CallsOf("TexImage2D").size(), 1u);
}

TEST_F(TUploadCallsTest, CubeMapSendsEveryFaceOfEveryLevel)
{
    TGLImage image;
    image.SetWidth(4);
    image.SetHeight(4);
    image.SetCubeMap(true);
    image.SetBlank(false);
    // Sides of 4, 2 and 1 make three levels; with six faces that is 18 uploads.
    image.GenerateMipmap(&TriangleKernel);
    ASSERT_EQ(image.LevelCount(), 3);
    // A GL texture name stays tied to the target it was first bound to, so the cube map gets a new
    // name and not the 2D one from the fixture.
    FHandle.DestroyHandle();
    (void)FHandle.AllocateHandle();
    FHandle.SetTarget(TGLTextureTarget::ttTextureCube);
    FGL.Clear();
    (void)image.RegisterAsOpenGLTexture(FHandle, false, GL_RGBA8);
    const std::vector<std::string> calls = FGL.CallsOf("TexImage2D");
    ASSERT_EQ(calls.size(), 18u);
    // 34069 is the positive X face and 34074, in the last call, the negative Z face. First and
    // last call together show that both the faces and the levels run to their end.
    EXPECT_EQ(calls.front(), "TexImage2D(34069, 0, 32856, 4, 4, 0, 6408, 5121, p)");
    EXPECT_EQ(calls.back(), "TexImage2D(34074, 2, 32856, 1, 1, 0, 6408, 5121, p)");
}

TEST_F(TUploadCallsTest, RectangleTakesLevelZeroOnly)
{
    TGLImage image;
    image.SetWidth(8);
    image.SetHeight(8);
    image.SetBlank(false);
    // The store now holds four levels, 8 down to 1. Rectangle textures have no mipmaps in GL, so
    // levels 1 to 3 must be left out.
    image.GenerateMipmap(&TriangleKernel);
    FHandle.DestroyHandle();
    (void)FHandle.AllocateHandle();
    FHandle.SetTarget(TGLTextureTarget::ttTextureRect);
    FGL.Clear();
    (void)image.RegisterAsOpenGLTexture(FHandle, false, GL_RGBA8);
    EXPECT_EQ(FGL.CallsOf("TexImage2D").size(), 1u);
}

// ---- Round trips on llvmpipe --------------------------------------------------------------------

class TImageTransferTest : public tl::testsupport::TEglFixture
{
protected:
    /// Uploads the store to a new 2D texture and reads it back into `back`.
    void RoundTrip(TGLBaseImage& image, TGLImage& back, bool mipmaps, bool castToFormat,
                   TGLInternalFormat intFormat = TGLInternalFormat::tfRGBA8)
    {
        (void)FHandle.AllocateHandle();
        FHandle.SetTarget(image.GetTextureTarget());
        // A failed ASSERT in a helper leaves the helper, not the test. The calling test goes on
        // and meets the failure in its own checks on `back`.
        ASSERT_TRUE(image.RegisterAsOpenGLTexture(FHandle, mipmaps, FormatToGLInternalFormat(image.InternalFormat())));
        // Marks the texture as uploaded. Without it AssignFromTexture takes the handle as still
        // waiting for its data and returns false.
        FHandle.NotifyDataUpdated();
        ASSERT_TRUE(back.AssignFromTexture(FHandle, castToFormat, intFormat));
    }
    void TearDown() override
    {
        // Must come before the base class tears down the context, which is needed to delete the
        // texture name.
        FHandle.DestroyHandle();
        TEglFixture::TearDown();
    }
    TGLTextureHandle FHandle;
};

struct TFormatCase
{
    const char* Name;
    TGLInternalFormat Format;
    int Width, Height;
};

// The base is already a googletest fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class TUploadRoundTripTest : public TImageTransferTest, public ::testing::WithParamInterface<TFormatCase>
{
};

TEST_P(TUploadRoundTripTest, ReadsBackTheSameBytes)
{
    const TFormatCase& c = GetParam();
    const TClientFormatAndType client = FormatClientFormatAndType(c.Format);
    TLayoutImage image;
    Pattern(image, c.Format, client.Format, client.Type, c.Width, c.Height);
    // Pattern bytes read as floats could be NaN or infinity, which need not come back bit for bit.
    // Here i is a byte offset, so the floats are 0, 0.0625, 0.125 and so on.
    if (client.Type == GL_FLOAT) // keep floats finite
        for (std::size_t i = 0; i < image.Bytes().size(); i += 4) {
            const float v = float(i) / 64.0f;
            std::memcpy(&image.Bytes()[i], &v, 4);
        }
    TGLImage back;
    // The true cast flag asks for the texture's own format, so the bytes come back without a
    // conversion and can be compared directly.
    RoundTrip(image, back, false, true);
    EXPECT_EQ(back.InternalFormat(), c.Format);
    EXPECT_EQ(back.ColorFormat(), client.Format);
    EXPECT_EQ(back.DataType(), client.Type);
    EXPECT_EQ(back.LevelCount(), 1);
    EXPECT_FALSE(back.Blank());
    ASSERT_EQ(back.Bytes().size(), image.Bytes().size());
    const std::size_t pixels = PixelDataSize(client.Format, client.Type, c.Width, c.Height); // without the padding
    EXPECT_TRUE(std::equal(back.Bytes().begin(), back.Bytes().begin() + std::ptrdiff_t(pixels), image.Bytes().begin()));
}

// The small odd sizes are deliberate cases for row alignment: a row of 5 RGB texels has 15 bytes,
// 7 luminance texels 7 and 3 RG texels 6. None is a multiple of 4, GL's default alignment, so a
// transfer that kept it would shift every row after the first.
INSTANTIATE_TEST_SUITE_P(Formats, TUploadRoundTripTest,
                         ::testing::Values(TFormatCase{"RGBA8", TGLInternalFormat::tfRGBA8, 5, 3},
                                           TFormatCase{"RGB8OddRows", TGLInternalFormat::tfRGB8, 5, 3},
                                           TFormatCase{"Luminance8", TGLInternalFormat::tfLUMINANCE8, 7, 2},
                                           TFormatCase{"RG8", TGLInternalFormat::tfRG8, 3, 3},
                                           TFormatCase{"RGBA16", TGLInternalFormat::tfR16G16B16A16, 4, 4},
                                           TFormatCase{"RGBAFloat32", TGLInternalFormat::tfRGBA_FLOAT32, 3, 2},
                                           TFormatCase{"RGBA8UI", TGLInternalFormat::tfRGBA8UI, 2, 2}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TImageTransferTest, LevelsAreCountedByTheirWidth)
{
    // The driver answers an internal format for levels that do not exist: a single level must read
    // back as one level, a full chain as seven.
    TLayoutImage single;
    Pattern(single, TGLInternalFormat::tfRGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 64, 64);
    TGLImage back;
    RoundTrip(single, back, false, true);
    EXPECT_EQ(back.LevelCount(), 1);
    // 64 x 64 texels of 4 bytes.
    EXPECT_EQ(back.DataSize(), 16384u);

    // RoundTrip allocates a name each time, so the first one is given back before the second trip.
    FHandle.DestroyHandle();
    TGLImage chain;
    RoundTrip(single, chain, true, true);
    EXPECT_EQ(chain.LevelCount(), 7);
    // The seven levels from 64 down to 1 take 16384 + 4096 + 1024 + 256 + 64 + 16 + 4 bytes.
    EXPECT_EQ(chain.DataSize(), 21844u);
    EXPECT_EQ(chain.InternalFormat(), TGLInternalFormat::tfRGBA8);
}

TEST_F(TImageTransferTest, DXT1DecodesAsTheDriverDoes)
{
    // Four blocks (8 x 8 texels) with opaque and punch-through palettes.
    const std::uint8_t blocks[32] = {
        0x00, 0xF8, 0x1F, 0x00, 0x1B, 0x6C, 0xB1, 0xE4, // red to blue, c0 > c1
        0xE0, 0x07, 0xFF, 0xFF, 0xE4, 0x1B, 0x4E, 0xB1, // green to white, c0 < c1 (index 3 transparent)
        0xFF, 0xFF, 0x00, 0x00, 0x00, 0x55, 0xAA, 0xFF, // white to black
        0x10, 0x84, 0x10, 0x84, 0xFF, 0x00, 0xFF, 0x00, // equal end points
    };
    TLayoutImage image;
    // A compressed format has no separate component type, so the same constant stands for both
    // format and type. 8 x 8 texels are four blocks of 8 bytes, the 32 bytes asserted below; the
    // pattern itself is then overwritten.
    Pattern(image, TGLInternalFormat::tfCOMPRESSED_RGBA_S3TC_DXT1, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT,
            GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 8, 8);
    ASSERT_EQ(image.Bytes().size(), sizeof blocks);
    std::memcpy(image.Data(), blocks, sizeof blocks);

    std::vector<std::uint8_t> ours(8 * 8 * 4);
    // Decodes the blocks on the CPU. The driver decodes the same blocks below, and the two results
    // are compared byte by byte.
    ConvertPixelData(image.Bytes(), ours, 0, GL_RGBA, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, GL_UNSIGNED_BYTE, 8, 8);

    TGLImage driver; // read back as RGBA bytes: the driver decodes the blocks
    RoundTrip(image, driver, false, false, TGLInternalFormat::tfRGBA8);
    ASSERT_EQ(driver.Bytes().size(), ours.size());
    for (std::size_t i = 0; i < ours.size(); ++i)
        // Our 5-6-5 expansion leaves the low bits empty (31 -> 248, the driver's 255): up to 8 apart.
        ASSERT_NEAR(int(driver.Bytes()[i]), int(ours[i]), 8) << "byte " << i;
}

// llvmpipe has direct state access: the upload names the texture and leaves the bindings alone;
// with the flag forced off it binds the texture first. Both give the same texture, mipmaps included.
class TUploadPathTest : public TImageTransferTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(TUploadPathTest, BothUploadPathsGiveTheSameTexture)
{
    const bool direct = GetParam();
    TGLExtensionsAndEntryPoints& gl = FContext->GL();
    ASSERT_TRUE(gl.EXT_direct_state_access) << "llvmpipe reports EXT_direct_state_access";
    // Needed because the test leaves the mipmaps to the driver.
    ASSERT_TRUE(gl.SGIS_generate_mipmap);
    gl.EXT_direct_state_access = direct;
    TGLTextureHandle other;
    const GLuint otherName = other.AllocateHandle();
    TGLStateCache& states = FContext->GLStates();
    // A second texture is bound first, so that the two paths leave different traces: the direct
    // one keeps this binding, the other replaces it with the uploaded texture.
    states.SetTextureBinding(states.ActiveTexture(), TGLTextureTarget::ttTexture2D, otherName);

    TLayoutImage image;
    Pattern(image, TGLInternalFormat::tfRGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 8, 4);
    const GLuint name = FHandle.AllocateHandle();
    FHandle.SetTarget(TGLTextureTarget::ttTexture2D);
    (void)gl.GetError();
    ASSERT_TRUE(image.RegisterAsOpenGLTexture(FHandle, true, GL_RGBA8));
    EXPECT_EQ(gl.GetError(), GLenum(GL_NO_ERROR));
    GLint bound = 0;
    gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(GLuint(bound), direct ? otherName : name);
    // On either path the mirror must agree with the driver, or a later bind could be dropped by
    // mistake.
    EXPECT_EQ(states.TextureBinding(states.ActiveTexture(), TGLTextureTarget::ttTexture2D), GLuint(bound));

    FHandle.NotifyDataUpdated();
    TGLImage back;
    ASSERT_TRUE(back.AssignFromTexture(FHandle, true));
    // 8 x 4, 4 x 2, 2 x 1 and 1 x 1.
    EXPECT_EQ(back.LevelCount(), 4) << "the driver made the mipmaps";
    ASSERT_GE(back.Bytes().size(), image.Bytes().size());
    // Compares level 0, which comes first in the store. The bytes after it are the driver's own
    // filtering.
    EXPECT_TRUE(std::equal(image.Bytes().begin(), image.Bytes().end(), back.Bytes().begin()));
    gl.EXT_direct_state_access = true;
}

INSTANTIATE_TEST_SUITE_P(Paths, TUploadPathTest, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "DirectStateAccess" : "BindFirst"); });

TEST_F(TImageTransferTest, AvailabilityReadsTheCurrentContext)
{
    // llvmpipe's compatibility profile holds the S3TC and RGTC formats and cube-map textures.
    EXPECT_TRUE(FormatAvailable(TGLInternalFormat::tfRGBA8));
    EXPECT_TRUE(FormatAvailable(TGLInternalFormat::tfCOMPRESSED_RGBA_S3TC_DXT5));
    EXPECT_TRUE(FormatAvailable(TGLInternalFormat::tfCOMPRESSED_RED_RGTC1));
    EXPECT_FALSE(FormatAvailable(TGLInternalFormat::tfHILO8)); // NVIDIA's texture shaders
    EXPECT_TRUE(TextureTargetAvailable(TGLTextureTarget::ttTextureCube));
}

// The handle has a name and a target but was never marked as updated, so the read is refused. The
// width of 2 shows that a refused read leaves the image as it was.
TEST_F(TImageTransferTest, TextureWaitingForItsUploadIsNotRead)
{
    (void)FHandle.AllocateHandle();
    FHandle.SetTarget(TGLTextureTarget::ttTexture2D);
    TGLImage image;
    image.SetWidth(2);
    EXPECT_FALSE(image.AssignFromTexture(FHandle, true));
    EXPECT_EQ(image.Width(), 2);
}

TEST_F(TImageTransferTest, TextureNameReadsAsRGBAAndKeepsTheBinding)
{
    TLayoutImage image;
    Pattern(image, TGLInternalFormat::tfRGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, 2);
    const GLuint name = FHandle.AllocateHandle();
    FHandle.SetTarget(TGLTextureTarget::ttTexture2D);
    ASSERT_TRUE(image.RegisterAsOpenGLTexture(FHandle, false, GL_RGBA8));
    TGLStateCache& states = FContext->GLStates();
    // Unbinds the texture first, so that a binding left over from the read would show up as a name
    // other than 0.
    states.SetTextureBinding(states.ActiveTexture(), TGLTextureTarget::ttTexture2D, 0);
    TGLImage back;
    // Takes a bare GL name, so the handle's upload mark plays no part and NotifyDataUpdated is not
    // needed here.
    back.AssignFromTexture2D(name);
    EXPECT_EQ(states.TextureBinding(states.ActiveTexture(), TGLTextureTarget::ttTexture2D), 0u);
    ASSERT_EQ(back.Bytes().size(), image.Bytes().size());
    EXPECT_TRUE(std::equal(back.Bytes().begin(), back.Bytes().end(), image.Bytes().begin()));
}

TEST_F(TImageTransferTest, ReadPixelsRoundsTheWidthDown)
{
    CurrentGL().ClearColor(0.2f, 0.4f, 0.6f, 1.0f);
    CurrentGL().Clear(GL_COLOR_BUFFER_BIT);
    TGLImage image;
    // The width goes down to a multiple of 4, from 63 to 60, while the height stays at 50. The
    // last texel is therefore (59, 49), one of the three probed below.
    image.ReadPixels({0, 0, 63, 50}); // within the 64 x 64 buffer
    EXPECT_EQ(image.Width(), 60);
    EXPECT_EQ(image.Height(), 50);
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {59, 49}, {30, 20}}) {
        const std::uint8_t* p = image.GetScanLine(y) + x * 4;
        // 0.2, 0.4 and 0.6 of 255 are 51, 102 and 153; the tolerance of 1 allows for the driver's
        // rounding.
        EXPECT_NEAR(p[0], 51, 1);
        EXPECT_NEAR(p[1], 102, 1);
        EXPECT_NEAR(p[2], 153, 1);
    }
}

TEST_F(TImageTransferTest, DrawnPixelsReadBack)
{
    CurrentGL().ClearColor(0, 0, 0, 1);
    CurrentGL().Clear(GL_COLOR_BUFFER_BIT);
    TGLImage image;
    image.SetWidth(8);
    image.SetHeight(4);
    image.SetBlank(false);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            std::uint8_t* p = image.GetScanLine(y) + x * 4;
            // Red grows with x and green with y, so a flipped or transposed picture can't pass.
            // The largest values, 210 and 180, stay below 256 and don't wrap.
            p[0] = std::uint8_t(30 * x);
            p[1] = std::uint8_t(60 * y);
            p[2] = 200;
            p[3] = 255;
        }
    image.DrawPixels(-1.0f, -1.0f); // the lower-left corner under identity matrices
    EXPECT_TRUE(tl::testsupport::PixelNear(7, 3, {210, 180, 200, 255}, 1));
    TGLImage back;
    // A width of 8 is already a multiple of 4, so the whole picture is read and its bytes line up
    // with the source.
    back.ReadPixels({0, 0, 8, 4});
    EXPECT_TRUE(std::equal(back.Bytes().begin(), back.Bytes().end(), image.Bytes().begin()));
}

} // namespace
