/*
 * Checks image storage, mipmap layout, pixel operations, picture conversion and file loading and
 * saving against values worked out by hand. A typical test builds a small RGBA8 image with Fill,
 * runs one operation and reads the result through PixelAt and SamePixel. TTestImage and
 * TStreamingImage write inherited fields directly to set up layouts and streaming state. The
 * damaged-file tests encode pictures in memory, spoil the bytes and feed the same cases to
 * TGLImage and TGLPersistentImage. The size must be set before SetBlank(false) allocates, and row
 * 0 is the bottom row, whereas QImage starts at the top.
 */
#include "render/GLImage.h"
#include "foundation/Assert.h"
#include "render/GLImageEnums.h"
#include "render/RenderLog.h"
#include "render/TextureImage.h"
#include "tests/render/RecordingPass.h"
#include "tests/support/CaseNames.h"
#include "tests/support/UsersFile.h"
#include "tests/support/TestFolder.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

using namespace tl::render;
using tl::testsupport::PrintTo;

namespace {

/// Gives tests the layouts that only texture read-back and the image sources set.
class TTestImage : public TGLImage
{
public:
    // Writes the fields directly, so stored pixels are not converted as SetColorFormatDataType
    // would do. The element size is worked out from the same pair, or it would no longer match the
    // layout.
    void SetLayout(TGLInternalFormat format, std::uint32_t colorFormat, std::uint32_t dataType)
    {
        fInternalFormat = format;
        fColorFormat = colorFormat;
        fDataType = dataType;
        fElementSize = PixelElementSize(colorFormat, dataType);
    }
};

/// An RGBA8 image of w x h whose pixel (x, y) (y = 0 the bottom row) is colour(x, y).
void Fill(TGLImage& image, int w, int h, const std::function<TGLPixel32(int, int)>& colour)
{
    // The setters only mark the image blank. SetBlank(false) allocates, so it must follow the size
    // and precede Data(), which is null on a new image until then.
    image.SetWidth(w);
    image.SetHeight(h);
    image.SetBlank(false);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const TGLPixel32 p = colour(x, y);
            std::memcpy(image.Data() + (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4, &p, 4);
        }
}

// Reads four bytes at x * 4, so the image must already hold RGBA8; tests that start from another
// format convert first.
TGLPixel32 PixelAt(TGLImage& image, int x, int y)
{
    TGLPixel32 p;
    std::memcpy(&p, image.GetScanLine(y) + std::size_t(x) * 4, 4);
    return p;
}

::testing::AssertionResult SamePixel(TGLPixel32 a, TGLPixel32 b)
{
    if (a.R == b.R && a.G == b.G && a.B == b.B && a.A == b.A)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << int(a.R) << "," << int(a.G) << "," << int(a.B) << "," << int(a.A)
                                         << ") != (" << int(b.R) << "," << int(b.G) << "," << int(b.B) << ","
                                         << int(b.A) << ")";
}

// ---- Level layout -----------------------------------------------------------------------------

TEST(TGLBaseImageTest, NewImageIsEmpty)
{
    TGLImage image;
    EXPECT_TRUE(image.IsEmpty());
    EXPECT_EQ(image.DataSize(), 0u);
    EXPECT_EQ(image.GetTextureTarget(), TGLTextureTarget::ttTexture2D);
    EXPECT_EQ(image.InternalFormat(), TGLInternalFormat::tfRGBA8);
}

TEST(TGLBaseImageTest, FullChainOfSixtyFourSquare)
{
    TGLImage image;
    Fill(image, 64, 64, [](int x, int y) { return TGLPixel32{std::uint8_t(x * 4), std::uint8_t(y * 4), 0, 255}; });
    EXPECT_EQ(image.DataSize(), 16384u);
    image.GenerateMipmap(&TriangleKernel);
    EXPECT_EQ(image.LevelCount(), 7);
    // The seven levels add up to 16384 + 4096 + 1024 + 256 + 64 + 16 + 4 = 21844. They lie back to
    // back, so level 1 starts where the base ends.
    EXPECT_EQ(image.DataSize(), 21844u);
    EXPECT_EQ(image.LevelWidth(6), 1);
    EXPECT_EQ(image.LevelOffset(1), 16384u);
}

TEST(TGLBaseImageTest, LevelSizesRoundUpAndCountFacesLayersAndBlocks)
{
    TTestImage rgb;
    rgb.SetWidth(3);
    rgb.SetHeight(1);
    rgb.SetColorFormatDataType(GL_RGB, GL_UNSIGNED_BYTE);
    // 3 pixels of 3 bytes make 9, rounded up to a multiple of 4.
    EXPECT_EQ(rgb.DataSize(), 12u);

    TGLImage cube;
    cube.SetWidth(64);
    cube.SetHeight(64);
    cube.SetCubeMap(true);
    cube.SetBlank(false);
    // Six faces of 64 * 64 * 4 = 16384 bytes give 98304. They are stored one after another, so
    // face 2 starts at 2 * 16384 = 32768.
    EXPECT_EQ(cube.LevelSizeInByte(0), 98304u);
    EXPECT_EQ(cube.FaceDataPointer(0, 2), cube.Data() + 32768);
    EXPECT_EQ(cube.GetTextureTarget(), TGLTextureTarget::ttTextureCube);

    TTestImage dxt;
    dxt.SetLayout(TGLInternalFormat::tfCOMPRESSED_RGBA_S3TC_DXT1, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT,
                  GL_COMPRESSED_RGBA_S3TC_DXT1_EXT);
    dxt.SetWidth(10);
    dxt.SetHeight(6);
    (void)dxt.DataSize();
    // DXT1 stores 4 x 4 blocks of 8 bytes. 10 x 6 pixels need 3 x 2 blocks, 48 bytes; level 1 is 5
    // x 3 and needs 2 x 1 blocks, 16 bytes.
    EXPECT_EQ(dxt.LevelSizeInByte(0), 48u);
    EXPECT_EQ(dxt.LevelSizeInByte(1), 16u);

    TGLImage array;
    array.SetWidth(8);
    array.SetHeight(8);
    array.SetDepth(4);
    array.SetTextureArray(true);
    (void)array.DataSize();
    // Layers are not halved down the chain, unlike the slices of the volume below, whose depth
    // goes 4, 2, 1, 0.
    EXPECT_EQ(array.LevelDepth(3), 4);
    EXPECT_EQ(array.LevelSizeInByte(3), 4u * 4u);
    EXPECT_EQ(array.GetTextureTarget(), TGLTextureTarget::ttTexture2DArray);

    TGLImage volume;
    volume.SetWidth(8);
    volume.SetHeight(8);
    volume.SetDepth(4);
    (void)volume.DataSize();
    EXPECT_EQ(volume.GetTextureTarget(), TGLTextureTarget::ttTexture3D);
    EXPECT_EQ(volume.LevelDepth(1), 2);
    EXPECT_EQ(volume.LevelDepth(3), 0);
    EXPECT_EQ(volume.LevelSizeInByte(3), 4u); // a depth of 0 counts as one slice

    TTestImage half;
    half.SetLayout(TGLInternalFormat::tfFLOAT_RGBA16, GL_RGBA, GL_HALF_FLOAT);
    half.SetWidth(4);
    half.SetHeight(4);
    EXPECT_EQ(half.GetTextureTarget(), TGLTextureTarget::ttTextureRect);
}

TEST(TGLBaseImageTest, MipLevelCounts)
{
    // The longest side decides: 64 halves to 1 in 7 levels. The third argument counts only when
    // the last is true, so 8 gives 4 levels or 1. There is no cap here, hence 17 for 65536.
    EXPECT_EQ(MipLevelCount(64, 16, 0, false), 7);
    EXPECT_EQ(MipLevelCount(1, 1, 8, true), 4);
    EXPECT_EQ(MipLevelCount(1, 1, 8, false), 1);
    EXPECT_EQ(MipLevelCount(65536, 1, 0, false), 17);
}

TEST(TGLBaseImageTest, ChainStopsAtSixteenLevels)
{
    TGLImage image;
    Fill(image, 65536, 1, [](int, int) { return TGLPixel32{9, 9, 9, 9}; });
    image.GenerateMipmap(&TriangleKernel);
    // Reaching width 1 would take 17 levels, but the chain ends at 16, so the last one is 65536 >>
    // 15 = 2 wide. The buffer must match the shortened chain.
    EXPECT_EQ(image.LevelCount(), 16);
    EXPECT_EQ(image.LevelWidth(15), 2);
    EXPECT_EQ(image.Bytes().size(), image.DataSize());
}

TEST(TGLBaseImageTest, CompressedAndPackedImagesKeepOneLevel)
{
    TTestImage dxt;
    dxt.SetLayout(TGLInternalFormat::tfCOMPRESSED_RGBA_S3TC_DXT1, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT,
                  GL_COMPRESSED_RGBA_S3TC_DXT1_EXT);
    dxt.SetWidth(8);
    dxt.SetHeight(8);
    dxt.SetBlank(false);
    // Block-compressed data has no separate pixels to average, so level 0 stays alone where a
    // plain 8 x 8 image would get 4 levels.
    dxt.GenerateMipmap(&TriangleKernel);
    EXPECT_EQ(dxt.LevelCount(), 1);
}

TEST(TGLBaseImageTest, NarrowConvertsOrFallsBackToTheErrorPicture)
{
    TGLImage image;
    Fill(image, 4, 4, [](int, int) { return TGLPixel32{1, 2, 3, 4}; });
    const std::uint8_t* before = image.Data();
    image.Narrow();
    EXPECT_EQ(image.Data(), before); // already RGBA bytes: nothing allocated

    TTestImage rgb;
    rgb.SetWidth(2);
    rgb.SetHeight(1);
    rgb.SetColorFormatDataType(GL_BGR, GL_UNSIGNED_BYTE);
    rgb.SetBlank(false);
    const std::uint8_t bgr[6] = {1, 2, 3, 4, 5, 6};
    std::memcpy(rgb.Data(), bgr, 6);
    rgb.Narrow();
    // The second pixel is bytes 4, 5, 6 in the order blue, green, red, so it comes out as red 6,
    // green 5, blue 4, with alpha filled in as 255.
    EXPECT_TRUE(SamePixel(PixelAt(rgb, 1, 0), TGLPixel32{6, 5, 4, 255}));

    TTestImage srgb;
    srgb.SetLayout(TGLInternalFormat::tfCOMPRESSED_SRGB_S3TC_DXT1, GL_COMPRESSED_SRGB_S3TC_DXT1_EXT,
                   GL_COMPRESSED_SRGB_S3TC_DXT1_EXT);
    srgb.SetWidth(4);
    srgb.SetHeight(4);
    srgb.SetBlank(false);
    std::vector<std::string> log;
    // The sink writes into the local log, so the previous one must be put back before the test
    // returns; later messages would otherwise reach a vector that is gone.
    const TRenderLogSink previous =
        SetRenderLogSink([&](tl::foundation::TLogLevel, std::string_view text) { log.emplace_back(text); });
    srgb.Narrow();
    SetRenderLogSink(previous);
    EXPECT_EQ(log, std::vector<std::string>{"TGLImage: can't convert image to RGBA8 format"});
    // The failed conversion swaps the image for a 64 x 64 RGB picture, 64 * 64 * 3 = 12288 bytes.
    // The caller learns of it from the log, not from an exception.
    EXPECT_EQ(srgb.Width(), 64);
    EXPECT_EQ(srgb.ColorFormat(), std::uint32_t(GL_RGB));
    EXPECT_EQ(srgb.DataSize(), 12288u);
}

TEST(TGLBaseImageTest, VerticalCrossBecomesACubeMap)
{
    // Face regions of a 3 x 4 cross of 32-pixel squares, counted in memory rows (row 0 first):
    // +X rows 64-95 cols 64-95, -X rows 64-95 cols 0-31, +Y rows 96-127 cols 32-63,
    // -Y rows 32-63 cols 32-63, +Z rows 64-95 cols 32-63, -Z rows 0-31 cols 32-63.
    TGLImage image;
    // Each pixel stores its own coordinates, at most 95 and 127 and so within a byte; the value
    // found in a face tells which source pixel landed there.
    Fill(image, 96, 128, [](int x, int y) { return TGLPixel32{std::uint8_t(x), std::uint8_t(y), 7, 255}; });
    ASSERT_TRUE(image.ConvertCrossToCubeMap());
    EXPECT_EQ(image.Width(), 32);
    EXPECT_TRUE(image.CubeMap());
    // First pixel of each face: the first copied row's first column (-Z mirrored).
    const std::array<TGLPixel32, 6> expected = {{{64, 95, 7, 255}, {0, 95, 7, 255}, {32, 127, 7, 255},
                                                 {32, 63, 7, 255}, {32, 95, 7, 255}, {63, 0, 7, 255}}};
    // Five faces start at the highest memory row of their square, +X at (64, 95), so their rows
    // are turned over. -Z starts at (63, 0): its rows keep their order and its columns run
    // backwards.
    for (int face = 0; face < 6; ++face) {
        TGLPixel32 p;
        std::memcpy(&p, image.FaceDataPointer(0, face), 4);
        EXPECT_TRUE(SamePixel(p, expected[std::size_t(face)])) << "face " << face;
    }

    TGLImage square;
    Fill(square, 96, 96, [](int, int) { return TGLPixel32{}; });
    EXPECT_FALSE(square.ConvertCrossToCubeMap());
    EXPECT_EQ(square.Width(), 96);
}

TEST(TGLBaseImageTest, TilesBecomeSlicesInMemoryOrder)
{
    TGLImage image;
    Fill(image, 64, 64, [](int x, int y) { return TGLPixel32{std::uint8_t(x / 32), std::uint8_t(y / 32), 0, 255}; });
    // Two tiles across and two up give sides of 64 / 2 = 32 and 4 slices, ordered along the bottom
    // row first and then upwards.
    ASSERT_TRUE(image.ConvertToVolume(2, 2, false));
    EXPECT_EQ(image.Width(), 32);
    EXPECT_EQ(image.Depth(), 4);
    EXPECT_TRUE(image.IsVolume());
    const std::array<TGLPixel32, 4> tiles = {{{0, 0, 0, 255}, {1, 0, 0, 255}, {0, 1, 0, 255}, {1, 1, 0, 255}}};
    for (int slice = 0; slice < 4; ++slice) {
        TGLPixel32 p;
        // Looks at the last pixel of a slice, byte slice * 4096 + 4092. Unmoved data would fail
        // already at slice 0: byte 4092 was pixel (63, 15), which belongs to the second tile.
        std::memcpy(&p, image.Data() + std::size_t(slice) * 32 * 32 * 4 + 32 * 32 * 4 - 4, 4);
        EXPECT_TRUE(SamePixel(p, tiles[std::size_t(slice)])) << "slice " << slice;
    }

    TGLImage flat;
    Fill(flat, 8, 8, [](int, int) { return TGLPixel32{}; });
    EXPECT_TRUE(flat.ConvertToVolume(0, 3, true));
    EXPECT_EQ(flat.Depth(), 0);
}

// ---- Level streaming carriers --------------------------------------------------------------------

/// An image whose levels carry what a level stream would leave in them.
class TStreamingImage : public TGLImage
{
public:
    // Needs a filled image, because MapAddress takes Data(), and a GL that hands out buffer names.
    // Levels left out of the list keep a null PBO.
    void GiveCarriers(std::initializer_list<int> levels)
    {
        for (const int level : levels) {
            TGLImageLevelDesc& d = FLOD[std::size_t(level)];
            d.PBO = std::make_unique<TGLUnpackPBOHandle>();
            EXPECT_NE(d.PBO->AllocateHandle(), 0u);
            d.MapAddress = Data();
            d.StreamOffset = 64u * std::uint32_t(level);
        }
        FSourceStream = std::make_unique<tl::foundation::TMemoryStream>();
        FFinishEvent = std::make_unique<TFinishTaskEvent>();
        FStreamLevel = 3;
    }
};

class TImageCarriersTest : public tl::testsupport::TRecordingPass
{
};

// The carriers belong to the image: Destroy frees the levels' pixel buffers in the GL, a copy takes
// the pixels and the layout but none of them.
TEST_F(TImageCarriersTest, DestroyFreesTheLevelsPixelBuffers)
{
    auto image = std::make_unique<TStreamingImage>();
    Fill(*image, 16, 16, [](int x, int y) { return TGLPixel32{std::uint8_t(x), std::uint8_t(y), 7, 255}; });
    image->GiveCarriers({0, 3, 15});
    EXPECT_NE(image->LevelPixelBuffer(3), nullptr);
    EXPECT_EQ(image->LevelPixelBuffer(1), nullptr);

    TGLImage copy;
    copy.Assign(image.get());
    for (int level = 0; level < cMaxImageLevels; ++level)
        EXPECT_EQ(copy.LevelPixelBuffer(level), nullptr) << level;
    EXPECT_EQ(copy.DataSize(), image->DataSize());
    EXPECT_TRUE(SamePixel(PixelAt(copy, 5, 9), TGLPixel32{5, 9, 7, 255}));

    // Drops the calls made while setting up, so the count covers the destruction only: one
    // DeleteBuffers for each of levels 0, 3 and 15.
    Recording.Clear();
    image.reset();
    EXPECT_EQ(Recording.CallsOf("DeleteBuffers").size(), 3u);
    // Read again after the source is gone, which shows that the copy does not point at the
    // source's pixels.
    EXPECT_TRUE(SamePixel(PixelAt(copy, 5, 9), TGLPixel32{5, 9, 7, 255}));
}

// ---- Blank images and pixel operations --------------------------------------------------------

TEST(TGLImageTest, ShapeSettersMarkBlankWithoutAllocating)
{
    TGLImage image;
    image.SetWidth(0);
    EXPECT_FALSE(image.Blank());
    image.SetWidth(16);
    image.SetHeight(8);
    EXPECT_TRUE(image.Blank());
    EXPECT_EQ(image.Data(), nullptr);
    // A blank image has no bytes to turn into a picture, so the result is a null QImage.
    // SetBlank(false) then allocates 16 * 8 * 4 = 512.
    EXPECT_TRUE(image.Create32BitsBitmap().isNull());
    image.SetBlank(false);
    EXPECT_EQ(image.Bytes().size(), 512u);
    EXPECT_THROW(image.SetWidth(-1), tl::foundation::EAssertionFailed);
}

TEST(TGLImageTest, AlphaOperations)
{
    TGLImage image;
    Fill(image, 2, 1, [](int x, int) { return x == 0 ? TGLPixel32{30, 60, 90, 7} : TGLPixel32{10, 20, 30, 7}; });
    image.SetAlphaFromIntensity();
    EXPECT_EQ(PixelAt(image, 0, 0).A, 60);
    // The match looks at colour only, so the 99 plays no part. Alpha is rewritten for both pixels,
    // 0 on a match and 255 otherwise, and the 60 set before is lost.
    image.SetAlphaTransparentForColor(TGLPixel32{10, 20, 30, 99});
    EXPECT_EQ(PixelAt(image, 0, 0).A, 255);
    EXPECT_EQ(PixelAt(image, 1, 0).A, 0);
    image.SetAlphaTransparentForColor(TColor(30 | (60 << 8) | (90 << 16)));
    EXPECT_EQ(PixelAt(image, 0, 0).A, 0);
    image.InvertAlpha();
    EXPECT_EQ(PixelAt(image, 0, 0).A, 255);
    // The product with 255 is cut, not rounded: 0.5 gives 127.5 and so 127. Values beyond 0 and 1
    // end at 0 and 255.
    for (const auto& [value, alpha] : std::vector<std::pair<float, int>>{{0.5f, 127}, {1.0f, 255}, {1.5f, 255}, {-2.0f, 0}}) {
        image.SetAlphaToFloatValue(value);
        EXPECT_EQ(PixelAt(image, 1, 0).A, alpha) << value;
    }
}

TEST(TGLImageTest, GammaAndBrightnessTables)
{
    TGLImage image;
    Fill(image, 3, 1, [](int x, int) {
        const std::uint8_t v = x == 0 ? 100 : (x == 1 ? 128 : 250);
        return TGLPixel32{v, v, v, 42};
    });
    // A gamma of 1 changes nothing, so the brightness step starts from the original values: 100
    // doubles to 200, while 128 would be 256 and stops at 255. Alpha stays 42.
    image.GammaCorrection(1.0f);
    EXPECT_TRUE(SamePixel(PixelAt(image, 2, 0), TGLPixel32{250, 250, 250, 42}));
    image.BrightnessCorrection(2.0f);
    EXPECT_TRUE(SamePixel(PixelAt(image, 0, 0), TGLPixel32{200, 200, 200, 42}));
    EXPECT_TRUE(SamePixel(PixelAt(image, 1, 0), TGLPixel32{255, 255, 255, 42}));
    Fill(image, 2, 1, [](int x, int) { return x == 0 ? TGLPixel32{128, 128, 128, 1} : TGLPixel32{250, 250, 250, 1}; });
    image.GammaCorrection(0.05f); // below 0.1: exponent 10
    // With exponent 10, 128 becomes (128 / 255)^10 * 255, about 0.26, and is cut to 0; 250 becomes
    // about 209.2.
    EXPECT_EQ(PixelAt(image, 0, 0).R, 0);
    EXPECT_EQ(PixelAt(image, 1, 0).R, 209);
    // Zero is refused by an assertion and not lifted to the 0.1 floor as 0.05 is.
    EXPECT_THROW(image.GammaCorrection(0.0f), tl::foundation::EAssertionFailed);
}

TEST(TGLImageTest, DownSampleAveragesQuads)
{
    TGLImage image;
    Fill(image, 3, 3, [](int x, int y) { return TGLPixel32{std::uint8_t(10 * x + 40 * y), 0, 0, 255}; });
    // 3 / 2 = 1 on both sides, so the odd last column and row are dropped and one quad is left,
    // with an average of 100 / 4 = 25.
    image.DownSampleByFactor2();
    EXPECT_EQ(image.Width(), 1);
    EXPECT_EQ(image.Height(), 1);
    EXPECT_EQ(PixelAt(image, 0, 0).R, (0 + 10 + 40 + 50) / 4);

    TGLImage thin;
    Fill(thin, 1, 5, [](int, int) { return TGLPixel32{1, 2, 3, 4}; });
    // A side of 1 cannot be halved, and then the other side is left alone too.
    thin.DownSampleByFactor2();
    EXPECT_EQ(thin.Height(), 5);
}

TEST(TGLImageTest, NormalMaps)
{
    TGLImage flat;
    Fill(flat, 4, 4, [](int, int) { return TGLPixel32{0, 77, 0, 0}; });
    flat.GrayScaleToNormalMap(2.0f, true, true);
    // Equal heights give a normal straight up. A component of 0 is stored as 128 and 1 as 255, and
    // alpha becomes 255 whatever it was.
    EXPECT_TRUE(SamePixel(PixelAt(flat, 2, 1), TGLPixel32{128, 128, 255, 255}));

    // A ramp rising to the right tilts the normals to the left; wrapping on a side of 6 (not a
    // power of two) leaves interior pixels as they are without wrapping.
    TGLImage wrapped, clamped;
    // Red and blue stay 0, so the tilt found below can come only from green, the channel read as
    // height.
    const auto ramp = [](int x, int) { return TGLPixel32{0, std::uint8_t(20 * x), 0, 255}; };
    Fill(wrapped, 6, 2, ramp);
    Fill(clamped, 6, 2, ramp);
    wrapped.GrayScaleToNormalMap(0.05f, true, false);
    clamped.GrayScaleToNormalMap(0.05f, false, false);
    EXPECT_LT(PixelAt(clamped, 3, 0).R, 128);
    EXPECT_TRUE(SamePixel(PixelAt(wrapped, 3, 0), PixelAt(clamped, 3, 0)));
    // With the wrap, column 0 has 100 on its left and 20 on its right, so the surface falls to the
    // right there.
    EXPECT_GT(PixelAt(wrapped, 0, 0).R, 128); // its left neighbour wraps to the top of the ramp

    TGLImage normals;
    Fill(normals, 2, 1, [](int x, int) { return x == 0 ? TGLPixel32{128, 128, 128, 9} : TGLPixel32{192, 128, 128, 9}; });
    // (128, 128, 128) stands for a vector of length 0, which cannot be scaled and becomes straight
    // up. (192, 128, 128) points along x and is stretched to full length. Alpha is kept.
    normals.NormalizeNormalMap();
    EXPECT_TRUE(SamePixel(PixelAt(normals, 0, 0), TGLPixel32{128, 128, 255, 9}));
    EXPECT_TRUE(SamePixel(PixelAt(normals, 1, 0), TGLPixel32{255, 128, 128, 9}));
}

TEST(TGLImageTest, ColourFormatChangeRoundTripsAndFailsToTheErrorPicture)
{
    TGLImage image;
    Fill(image, 4, 2, [](int x, int y) { return TGLPixel32{std::uint8_t(x * 60), std::uint8_t(y * 200), 17, 255}; });
    const std::vector<std::uint8_t> original(image.Bytes().begin(), image.Bytes().end());
    // Four 16-bit channels take 8 bytes, and 4 * 2 * 8 = 64. The way back must be exact, so
    // widening may not lose or shift a value.
    image.SetColorFormatDataType(GL_RGBA, GL_UNSIGNED_SHORT);
    EXPECT_EQ(image.DataSize(), 64u);
    image.SetColorFormatDataType(GL_RGBA, GL_UNSIGNED_BYTE);
    EXPECT_EQ(std::vector<std::uint8_t>(image.Bytes().begin(), image.Bytes().end()), original);

    image.SetColorFormatDataType(GL_RGB, GL_UNSIGNED_SHORT_5_6_5); // no packer for packed types
    EXPECT_EQ(image.Width(), 64);
    EXPECT_EQ(image.DataSize(), 12288u);
}

// ---- Pictures ---------------------------------------------------------------------------------

QImage TwoByTwo()
{
    QImage picture(2, 2, QImage::Format_ARGB32);
    picture.setPixel(0, 0, qRgba(255, 0, 0, 255));  // top left
    picture.setPixel(1, 0, qRgba(0, 255, 0, 255));  // top right
    picture.setPixel(0, 1, qRgba(0, 0, 255, 255));  // bottom left
    picture.setPixel(1, 1, qRgba(10, 20, 30, 128)); // bottom right
    return picture;
}

TEST(TGLImageTest, PictureIntakeTurnsRowsUpsideDown)
{
    TGLImage image;
    image.AssignFromBitmap(TwoByTwo());
    EXPECT_EQ(image.InternalFormat(), TGLInternalFormat::tfRGBA8);
    // QImage counts rows from the top and the image from the bottom, so the picture's lower left
    // blue pixel becomes (0, 0).
    EXPECT_TRUE(SamePixel(PixelAt(image, 0, 0), TGLPixel32{0, 0, 255, 255}));
    EXPECT_TRUE(SamePixel(PixelAt(image, 1, 0), TGLPixel32{10, 20, 30, 128}));
    EXPECT_TRUE(SamePixel(PixelAt(image, 0, 1), TGLPixel32{255, 0, 0, 255}));

    TGLImage reversed;
    reversed.SetVerticalReverseOnAssignFromBitmap(true);
    reversed.AssignFromBitmap(TwoByTwo());
    EXPECT_TRUE(SamePixel(PixelAt(reversed, 0, 0), TGLPixel32{255, 0, 0, 255}));

    for (TGLImage* which : {&image, &reversed}) {
        QImage back;
        // AssignToBitmap follows the same flag as the intake, so both images give back the picture
        // they took.
        which->AssignToBitmap(back);
        EXPECT_EQ(back, TwoByTwo());
    }
    EXPECT_EQ(image.Create32BitsBitmap(), TwoByTwo());
}

TEST(TGLImageTest, OddWidthsAreTakenAsTheyAre)
{
    // Three RGB888 pixels take 9 bytes, but QImage pads each line to 12, so the rows cannot be
    // taken as one packed block.
    QImage picture(3, 2, QImage::Format_RGB888);
    picture.fill(QColor(40, 50, 60));
    TGLImage image;
    image.AssignFromBitmap(picture);
    EXPECT_EQ(image.Width(), 3);
    EXPECT_TRUE(SamePixel(PixelAt(image, 2, 1), TGLPixel32{40, 50, 60, 255}));

    TGLImage raw;
    // BGR888 holds 60, 50, 40 in memory and the bytes are taken in that order, so red reads 60.
    raw.AssignFromBitmap24WithoutRGBSwap(picture.convertToFormat(QImage::Format_BGR888));
    EXPECT_TRUE(SamePixel(PixelAt(raw, 0, 0), TGLPixel32{60, 50, 40, 255}));
}

class TPictureFileTest : public ::testing::Test
{
protected:
    std::string PathOf(const std::string& name) const { return (FDir / name).string(); }
    void WriteBytes(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(FDir / name, std::ios::binary) << bytes;
    }
    static std::string Encode(const QImage& picture, const char* format)
    {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(picture.save(&buffer, format));
        return bytes.toStdString();
    }

    // Declared before FDir, whose initializer reads its path; members are initialized in
    // declaration order.
    tl::testsupport::TTestFolder FOwnFolder{"tl-image"};
    std::filesystem::path FDir = FOwnFolder.Path();
};

TEST_F(TPictureFileTest, ReadsPngAndBmpMadeByQt)
{
    QImage picture(5, 3, QImage::Format_ARGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            picture.setPixel(x, y, qRgba(40 * x, 80 * y, 200, 100 + 20 * x));
    WriteBytes("p.png", Encode(picture, "PNG"));
    WriteBytes("p.bmp", Encode(picture.convertToFormat(QImage::Format_RGB888), "BMP"));
    for (const char* name : {"p.png", "p.bmp"}) {
        TGLImage image;
        image.LoadFromFile(PathOf(name));
        ASSERT_EQ(image.Width(), 5) << name;
        ASSERT_EQ(image.Height(), 3) << name;
        // Only the PNG carries alpha; the BMP is made from RGB888 and reads back as 255. The 2 - y
        // below turns a top-down row into a bottom-up one.
        const bool png = std::string(name) == "p.png";
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_TRUE(SamePixel(PixelAt(image, x, 2 - y),
                                      TGLPixel32{std::uint8_t(40 * x), std::uint8_t(80 * y), 200,
                                                 std::uint8_t(png ? 100 + 20 * x : 255)}))
                    << name << " " << x << "," << y;
    }
}

// A hand-made PNG header needs a correct checksum; with a wrong one the file could be refused for
// that, and its size would not be tested.
std::uint32_t Crc32(const std::string& bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= b;
        // Subtracting the low bit from 0 gives a mask of all ones or all zeros, so the constant is
        // mixed in only when the bit shifted out is 1.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string BigEndian(std::uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

/// A PNG signature and header chunk announcing the given size, and nothing after it.
std::string PngHeaderOnly(std::uint32_t w, std::uint32_t h)
{
    // The explicit length keeps the zero bytes, where a plain literal would end at the first one.
    // The data after the type is 4 + 4 + 5 = 13 bytes, the length written below.
    const std::string body = "IHDR" + BigEndian(w) + BigEndian(h) + std::string("\x08\x06\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + BigEndian(13) + body + BigEndian(Crc32(body));
}

/// A 24-bit BMP header announcing the given size, without pixels.
std::string BmpHeaderOnly(std::int32_t w, std::int32_t h)
{
    std::string s(54, '\0');
    // Writes the lowest byte first, as BMP does: 60000 is 0xEA60 and is stored as the hex bytes 60
    // EA 00 00.
    const auto put = [&](std::size_t at, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            s[at + std::size_t(i)] = char(v >> (8 * i));
    };
    s[0] = 'B';
    s[1] = 'M';
    put(2, 54, 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, std::uint32_t(w), 4);
    put(22, std::uint32_t(h), 4);
    put(26, 1, 2);
    put(28, 24, 2);
    return s;
}

struct TBadFileCase
{
    const char* Name;
    // Receives a good PNG and a good BMP and returns the bytes to write, so a case can damage
    // either or ignore both.
    std::function<std::string(const std::string& png, const std::string& bmp)> Bytes; ///< null: no file
};

class TDamagedPictureTest : public TPictureFileTest, public ::testing::WithParamInterface<TBadFileCase>
{
};

TEST_P(TDamagedPictureTest, IsRefusedAndTheImageKept)
{
    QImage picture(16, 16, QImage::Format_ARGB32);
    picture.fill(qRgba(1, 2, 3, 4));
    const std::string png = Encode(picture, "PNG"), bmp = Encode(picture.convertToFormat(QImage::Format_RGB888), "BMP");
    if (GetParam().Bytes)
        WriteBytes("bad", GetParam().Bytes(png, bmp));

    TGLImage image;
    // Known pixels show whether a failed load touched the image: nothing may be replaced before
    // decoding has succeeded.
    Fill(image, 2, 2, [](int, int) { return TGLPixel32{9, 8, 7, 6}; });
    try {
        image.LoadFromFile(PathOf("bad"));
        FAIL() << "the file was taken";
    } catch (const EInvalidGraphic& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot read the picture"), std::string::npos) << e.what();
    }
    EXPECT_EQ(image.Width(), 2);
    EXPECT_TRUE(SamePixel(PixelAt(image, 1, 1), TGLPixel32{9, 8, 7, 6}));
}

TEST_P(TDamagedPictureTest, IsRefusedThroughTheTexturePath)
{
    QImage picture(16, 16, QImage::Format_ARGB32);
    picture.fill(qRgba(1, 2, 3, 4));
    const std::string png = Encode(picture, "PNG"), bmp = Encode(picture.convertToFormat(QImage::Format_RGB888), "BMP");
    // The texture path picks the decoder by the extension, so the file is named after its bytes.
    std::string name = "bad.bmp";
    if (GetParam().Bytes) {
        const std::string bytes = GetParam().Bytes(png, bmp);
        // With position 0, rfind matches at the start only. Empty and non-picture bytes keep the
        // .bmp name.
        if (bytes.rfind("\x89PNG", 0) == 0)
            name = "bad.png";
        WriteBytes(name, bytes);
    }

    TGLPersistentImage image(nullptr);
    try {
        image.LoadFromFile(PathOf(name));
        FAIL() << "the file was taken";
    } catch (const ETexture& e) {
        // Here the failure surfaces as ETexture, while the direct loader below reports the same
        // bytes as EInvalidGraphic. The missing file is left out of that second check.
        EXPECT_NE(std::string(e.what()).find("Could not open file"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(image.Picture().isNull());
    if (GetParam().Bytes) {
        EXPECT_THROW((void)LoadGraphicFromFile(PathOf(name)), EInvalidGraphic);
    }
}

// Both TEST_P bodies run for each case. The enormous ones claim 200000 * 200000 and 60000 * 60000
// pixels in files of 33 and 54 bytes; at 4 bytes a pixel the first would need 160 GB. The 33-byte
// cut falls right after the PNG header chunk (8 + 25), the 20-byte cut inside the BMP header.
INSTANTIATE_TEST_SUITE_P(
    Files, TDamagedPictureTest,
    ::testing::Values(
        TBadFileCase{"Missing", nullptr},
        TBadFileCase{"Empty", [](const std::string&, const std::string&) { return std::string(); }},
        TBadFileCase{"NotAPicture",
                     [](const std::string&, const std::string&) { return std::string("v 1 2 3\nf 1 2 3\n"); }},
        TBadFileCase{"TruncatedPng", [](const std::string& png, const std::string&) { return png.substr(0, png.size() / 2); }},
        TBadFileCase{"PngHeaderOnly", [](const std::string& png, const std::string&) { return png.substr(0, 33); }},
        TBadFileCase{"CorruptPngData",
                     [](const std::string& png, const std::string&) {
                         std::string s = png;
                         // 33 bytes of signature and header plus 8 for the next chunk's length and
                         // type make 41. The last 12 bytes, the size of the empty closing chunk,
                         // stay too, so both ends still look like a PNG.
                         for (std::size_t i = 41; i < s.size() - 12; ++i)
                             s[i] = char(s[i] ^ 0x5A);
                         return s;
                     }},
        TBadFileCase{"ZeroSizePng", [](const std::string&, const std::string&) { return PngHeaderOnly(0, 0); }},
        TBadFileCase{"EnormousPng", [](const std::string&, const std::string&) { return PngHeaderOnly(200000, 200000); }},
        TBadFileCase{"TruncatedBmp", [](const std::string&, const std::string& bmp) { return bmp.substr(0, 60); }},
        TBadFileCase{"BmpHeaderOnly", [](const std::string&, const std::string& bmp) { return bmp.substr(0, 20); }},
        TBadFileCase{"EnormousBmp", [](const std::string&, const std::string&) { return BmpHeaderOnly(60000, 60000); }},
        TBadFileCase{"ZeroSizeBmp", [](const std::string&, const std::string&) { return BmpHeaderOnly(0, 0); }}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace

// A picture saved to a file replaces it whole, by the rule of every file the program writes, whoever
// the process runs as: a file made read-only is refused and kept, a second name and a link's target
// keep their bytes.
TEST(TGLPersistentImageTest, SavingKeepsTheUsersFiles)
{
    namespace fs = std::filesystem;
    const tl::testsupport::TTestFolder ownFolder("tl-picture");
    const fs::path& dir = ownFolder.Path();
    QImage made(4, 3, QImage::Format_RGB888);
    made.fill(Qt::red);
    ASSERT_TRUE(made.save(QString::fromStdString((dir / "red.png").string())));
    TGLPersistentImage image(nullptr);
    image.LoadFromFile((dir / "red.png").string());
    const fs::path file = dir / "saved.png", other = dir / "mine.png";
    const auto read = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (const char* at : tl::testing::cUsersFileCases) {
        SCOPED_TRACE(at);
        // True means that file itself is protected and holds the text; otherwise other is the
        // second name or link target to watch.
        const bool readOnly = tl::testing::PlaceUsersFile(at, file, other, "mine");
        if (readOnly) {
            EXPECT_THROW(image.SaveToFile(file.string()), ETexture);
        } else {
            image.SaveToFile(file.string());
            EXPECT_EQ(read(file).substr(1, 3), "PNG");
        }
        // Writing through the existing file would change other as well, so its old text shows that
        // the save put a new file in place. After a refusal, file itself is read.
        EXPECT_EQ(read(readOnly ? file : other), "mine") << "the user's bytes";
    }
}
