/*
 * Checks pixel conversion through its intermediate form, float RGBA on a 0 to 255 scale, in both
 * directions. Tables of named cases drive parameterised tests: bytes are unpacked and compared
 * with an expected pixel, a pixel is packed and compared with expected bytes, and ConvertPixelData
 * joins both halves for the round trips and the errors. For the compressed formats small builders
 * put blocks together from two end points and one repeated index, so that a whole block decodes to
 * a single known colour. Several destinations are filled with a marker beforehand, which tells
 * untouched memory from written memory.
 */
#include "render/GLImageEnums.h"
#include "render/ImageUtils.h"
#include "render/TextureFormat.h"
#include "tests/support/CaseNames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace tl::render;
using tl::testsupport::PrintTo;

namespace {

using TBytes = std::vector<std::uint8_t>;

std::vector<FloatRGBAPixel> Unpack(const TBytes& bytes, std::uint32_t format, std::uint32_t type, int width,
                                   int height = 1)
{
    // No case expects a component of -1, so a pixel the unpacker skips shows up as a mismatch.
    std::vector<FloatRGBAPixel> pixels(std::size_t(width) * std::size_t(height), FloatRGBAPixel{-1, -1, -1, -1});
    UnpackToFloatRGBA(bytes, pixels, format, type, width, height);
    return pixels;
}

void ExpectPixel(const FloatRGBAPixel& p, FloatRGBAPixel e, const std::string& where = "")
{
    EXPECT_FLOAT_EQ(p.R, e.R) << where;
    EXPECT_FLOAT_EQ(p.G, e.G) << where;
    EXPECT_FLOAT_EQ(p.B, e.B) << where;
    EXPECT_FLOAT_EQ(p.A, e.A) << where;
}

// Copies the values as they lie in memory, so the byte order is the machine's. On a little-endian
// machine 0x3C00 becomes 00 3C, the same order the hand-written packed cases use. T has to be a
// plain number type, since the bytes are copied raw.
template <typename T>
TBytes BytesOf(std::initializer_list<T> values)
{
    TBytes bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.begin(), bytes.size());
    return bytes;
}

// ---- Unpacking, with OpenGL's packed layouts --------------------------------------------------

struct TUnpackCase
{
    const char* Name;
    std::uint32_t Format;
    std::uint32_t Type;
    // One pixel in memory order; a 16-bit packed value is written low byte first, so {0x00, 0xF8}
    // stands for 0xF800.
    TBytes Bytes;
    FloatRGBAPixel Expected;
};

class TUnpackTest : public ::testing::TestWithParam<TUnpackCase>
{
};

TEST_P(TUnpackTest, GivesTheIntermediatePixel)
{
    const TUnpackCase& c = GetParam();
    ExpectPixel(Unpack(c.Bytes, c.Format, c.Type, 1)[0], c.Expected);
}

// Packed fields are shifted up to eight bits without filling the low ones, so five set bits give
// 31 * 8 = 248, six give 63 * 4 = 252 and two give 3 * 64 = 192. Ten bits are divided by 4 and
// keep the fraction: 1023 / 4 = 255.75. Plain types scale so that full range or 1.0 becomes 255.
// In 0x4321 the first component is the top nibble, 4 * 16 = 64, and with a REV type the lowest, 1
// * 16 = 16. Absent colours become 0 and an absent alpha 255.
INSTANTIATE_TEST_SUITE_P(
    Layouts, TUnpackTest,
    ::testing::Values(
        TUnpackCase{"UByteRGBA", GL_RGBA, GL_UNSIGNED_BYTE, {10, 20, 30, 40}, {10, 20, 30, 40}},
        TUnpackCase{"UByteBGRA", GL_BGRA, GL_UNSIGNED_BYTE, {1, 2, 3, 4}, {3, 2, 1, 4}},
        TUnpackCase{"UByteLuminance", GL_LUMINANCE, GL_UNSIGNED_BYTE, {200}, {200, 200, 200, 255}},
        TUnpackCase{"UByteLuminanceAlpha", GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, {7, 9}, {7, 7, 7, 9}},
        TUnpackCase{"UByteIntensity", GL_INTENSITY, GL_UNSIGNED_BYTE, {5}, {5, 5, 5, 5}},
        TUnpackCase{"UByteRGInteger", GL_RG_INTEGER, GL_UNSIGNED_BYTE, {3, 4}, {3, 4, 0, 255}},
        TUnpackCase{"ByteAlpha", GL_ALPHA, GL_BYTE, {0x81}, {0, 0, 0, -127}},
        TUnpackCase{"UShortFullScale", GL_RED, GL_UNSIGNED_SHORT, BytesOf<std::uint16_t>({65535}), {255, 0, 0, 255}},
        TUnpackCase{"FloatOne", GL_GREEN, GL_FLOAT, BytesOf<float>({1.0f}), {0, 255, 0, 255}},
        TUnpackCase{"HalfOne", GL_BLUE, GL_HALF_FLOAT, BytesOf<std::uint16_t>({0x3C00}), {0, 0, 255, 255}},
        TUnpackCase{"565White", GL_RGB, GL_UNSIGNED_SHORT_5_6_5, {0xFF, 0xFF}, {248, 252, 248, 255}},
        TUnpackCase{"565RedAsRGB", GL_RGB, GL_UNSIGNED_SHORT_5_6_5, {0x00, 0xF8}, {248, 0, 0, 255}},
        TUnpackCase{"565RedAsBGR", GL_BGR, GL_UNSIGNED_SHORT_5_6_5, {0x00, 0xF8}, {0, 0, 248, 255}},
        TUnpackCase{"565RevRed", GL_RGB, GL_UNSIGNED_SHORT_5_6_5_REV, {0x1F, 0x00}, {248, 0, 0, 255}},
        TUnpackCase{"332White", GL_RGB, GL_UNSIGNED_BYTE_3_3_2, {0xFF}, {224, 224, 192, 255}},
        TUnpackCase{"233RevRedHasThreeBits", GL_RGB, GL_UNSIGNED_BYTE_2_3_3_REV, {0x07}, {224, 0, 0, 255}},
        TUnpackCase{"233RevBlueHasTwoBits", GL_RGB, GL_UNSIGNED_BYTE_2_3_3_REV, {0xC0}, {0, 0, 192, 255}},
        TUnpackCase{"4444RGBA", GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, {0x21, 0x43}, {64, 48, 32, 16}},
        TUnpackCase{"4444BGRA", GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4, {0x21, 0x43}, {32, 48, 64, 16}},
        TUnpackCase{"4444Rev", GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4_REV, {0x21, 0x43}, {16, 32, 48, 64}},
        TUnpackCase{"5551RedAndAlpha", GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, {0x01, 0xF8}, {248, 0, 0, 128}},
        TUnpackCase{"5551Blue", GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, {0x3E, 0x00}, {0, 0, 248, 0}},
        TUnpackCase{"1555RevRedAndAlpha", GL_RGBA, GL_UNSIGNED_SHORT_1_5_5_5_REV, {0x1F, 0x80}, {248, 0, 0, 128}},
        TUnpackCase{"8888RedInTopByte", GL_RGBA, GL_UNSIGNED_INT_8_8_8_8, {1, 2, 3, 4}, {4, 3, 2, 1}},
        TUnpackCase{"8888RevInMemoryOrder", GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV, {1, 2, 3, 4}, {1, 2, 3, 4}},
        TUnpackCase{"1010102Red", GL_RGBA, GL_UNSIGNED_INT_10_10_10_2, BytesOf<std::uint32_t>({0xFFC00000u}),
                    {255.75f, 0, 0, 0}},
        TUnpackCase{"1010102Alpha", GL_RGBA, GL_UNSIGNED_INT_10_10_10_2, BytesOf<std::uint32_t>({3u}), {0, 0, 0, 192}},
        TUnpackCase{"2101010RevAllSet", GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV,
                    BytesOf<std::uint32_t>({0xFFFFFFFFu}), {255.75f, 255.75f, 255.75f, 192}}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- Packing ----------------------------------------------------------------------------------

struct TPackCase
{
    const char* Name;
    std::uint32_t Format;
    std::uint32_t Type;
    FloatRGBAPixel Pixel;
    // Its length also sizes the destination, so it has to hold exactly one pixel of Format and
    // Type.
    TBytes Expected;
};

class TPackTest : public ::testing::TestWithParam<TPackCase>
{
};

TEST_P(TPackTest, WritesTheLayout)
{
    const TPackCase& c = GetParam();
    // The filler differs from all expected bytes, so a byte the packer leaves out makes the
    // comparison fail.
    TBytes out(c.Expected.size(), 0xEE);
    const std::vector<FloatRGBAPixel> pixels{c.Pixel};
    PackFromFloatRGBA(pixels, out, c.Format, c.Type, 1, 1);
    EXPECT_EQ(out, c.Expected);
}

// Normalised formats clamp, so 300 becomes 255, whereas integer formats keep the low eight bits,
// 300 - 256 = 44. Signed bytes clamp to -127 and 127, stored as 0x81 and 0x7F; -128 is not
// produced. Luminance is the mean of the three colours, (30 + 60 + 90) / 3 = 60, with alpha left
// out. NaN has a case of its own because it compares false with both clamping limits.
INSTANTIATE_TEST_SUITE_P(
    Layouts, TPackTest,
    ::testing::Values(TPackCase{"ClampsNormalised", GL_RED, GL_UNSIGNED_BYTE, {300, 0, 0, 0}, {255}},
                      TPackCase{"IntegerKeepsLowBits", GL_RED_INTEGER, GL_UNSIGNED_BYTE, {300, 0, 0, 0}, {44}},
                      TPackCase{"LuminanceIsTheMean", GL_LUMINANCE, GL_UNSIGNED_BYTE, {30, 60, 90, 255}, {60}},
                      TPackCase{"BGRA", GL_BGRA, GL_UNSIGNED_BYTE, {1, 2, 3, 4}, {3, 2, 1, 4}},
                      TPackCase{"SignedByteClamps", GL_RG, GL_BYTE, {-300, 300, 0, 0}, {0x81, 0x7F}},
                      TPackCase{"NaNGivesZero", GL_RED, GL_UNSIGNED_BYTE, {std::numeric_limits<float>::quiet_NaN(), 0, 0, 0}, {0}},
                      TPackCase{"FloatOne", GL_RED, GL_FLOAT, {255, 0, 0, 0}, BytesOf<float>({1.0f})},
                      TPackCase{"HalfOne", GL_ALPHA, GL_HALF_FLOAT, {0, 0, 0, 255}, BytesOf<std::uint16_t>({0x3C00})},
                      TPackCase{"UShortFullScale", GL_RED, GL_UNSIGNED_SHORT, {255, 0, 0, 0}, BytesOf<std::uint16_t>({65535})}),
    [](const auto& info) { return std::string(info.param.Name); });

struct TRoundTripCase
{
    const char* Name;
    std::uint32_t Format;
    std::uint32_t Type;
    TBytes Bytes;
};

class TRoundTripTest : public ::testing::TestWithParam<TRoundTripCase>
{
};

// Unpacking and packing the same layout gives the stored values back (the 16- and 32-bit packers
// are the inverse of their unpackers).
TEST_P(TRoundTripTest, UnpackThenPackKeepsTheBytes)
{
    const TRoundTripCase& c = GetParam();
    // The division has to come out even, or the last bytes would never be converted. For UByteRGBA
    // it is 8 / 4 = 2 pixels, laid out as a single row.
    const int pixels = int(c.Bytes.size()) / PixelElementSize(c.Format, c.Type);
    TBytes out(c.Bytes.size(), 0);
    ConvertPixelData(c.Bytes, out, c.Format, c.Format, c.Type, c.Type, pixels, 1);
    EXPECT_EQ(out, c.Bytes);
}

// The wide integers are picked to survive the float in between: 16777216 is 2^24 and -50331648 is
// -3 * 2^24, which a float holds exactly, and 16843009 is 4294967295 / 255. FloatRGBA includes
// -1.0 and 2.0, which shows that float data is not clamped to the range 0 to 1 on the way.
INSTANTIATE_TEST_SUITE_P(
    Layouts, TRoundTripTest,
    ::testing::Values(
        TRoundTripCase{"UByteRGBA", GL_RGBA, GL_UNSIGNED_BYTE, {10, 20, 30, 40, 0, 255, 128, 1}},
        TRoundTripCase{"ByteRGB", GL_RGB, GL_BYTE, {0x81, 0, 0x7F}},
        TRoundTripCase{"UShortRGBA", GL_RGBA, GL_UNSIGNED_SHORT, BytesOf<std::uint16_t>({0, 1234, 40000, 65535})},
        TRoundTripCase{"UShortInteger", GL_RG_INTEGER, GL_UNSIGNED_SHORT, BytesOf<std::uint16_t>({7, 65535})},
        TRoundTripCase{"ShortRG", GL_RG, GL_SHORT, BytesOf<std::int16_t>({-32767, -5, 0, 32767})},
        TRoundTripCase{"UIntRed", GL_RED, GL_UNSIGNED_INT, BytesOf<std::uint32_t>({0, 16843009u, 4294967295u})},
        TRoundTripCase{"IntRed", GL_RED, GL_INT, BytesOf<std::int32_t>({0, 16777216, -50331648})},
        TRoundTripCase{"FloatRGBA", GL_RGBA, GL_FLOAT, BytesOf<float>({0.25f, -1.0f, 2.0f, 1.0f})},
        TRoundTripCase{"HalfLuminanceAlpha", GL_LUMINANCE_ALPHA, GL_HALF_FLOAT,
                       BytesOf<std::uint16_t>({0x3C00, 0x3800})}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- Errors -----------------------------------------------------------------------------------

struct TErrorCase
{
    const char* Name;
    // A compressed layout is named in both the format and the type of its side.
    std::uint32_t SourceFormat, DestinationFormat, SourceType, DestinationType;
    std::size_t SourceBytes;
    // Only has to occur somewhere in the exception text, so "bytes" is enough to recognise a
    // length error.
    const char* Message;
};

class TConversionErrorTest : public ::testing::TestWithParam<TErrorCase>
{
};

TEST_P(TConversionErrorTest, RaisesAndLeavesTheDestination)
{
    const TErrorCase& c = GetParam();
    const TBytes source(c.SourceBytes, 0x5A);
    // Sixteen bytes would do for the 2 x 2 picture in GL_RGBA bytes, so the destination is never
    // the reason for a failure.
    TBytes destination(64, 0xEE);
    try {
        ConvertPixelData(source, destination, c.SourceFormat, c.DestinationFormat, c.SourceType,
                         c.DestinationType, 2, 2);
        // FAIL returns from the test at once, so the check of the destination below runs only
        // after the expected exception. An exception of another type passes the handler and fails
        // the test as well.
        FAIL() << "no exception";
    } catch (const EGLImageUtils& e) {
        EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
    }
    EXPECT_EQ(destination, TBytes(64, 0xEE));
}

// The source lengths fit the 2 x 2 picture except in the two TooShort cases, so that the format or
// type is what gets refused: 565 needs 4 * 2 = 8 bytes, RGB 4 * 3 = 12, and a DXT1 block 8. The
// short ones miss by one byte: 15 where four RGBA pixels, or one DXT5 block, take 16. PackToPacked
// could be unpacked, yet it still has to fail before the destination changes.
INSTANTIATE_TEST_SUITE_P(
    Failures, TConversionErrorTest,
    ::testing::Values(
        TErrorCase{"PackedTypeWithLuminance", GL_LUMINANCE, GL_RGBA, GL_UNSIGNED_SHORT_5_6_5, GL_UNSIGNED_BYTE, 8,
                   cInvalidDataType},
        TErrorCase{"PlainTypeWithDepth", GL_DEPTH_COMPONENT, GL_RGBA, GL_UNSIGNED_BYTE, GL_UNSIGNED_BYTE, 4,
                   cInvalidDataType},
        TErrorCase{"PackToPacked", GL_RGB, GL_RGB, GL_UNSIGNED_BYTE, GL_UNSIGNED_SHORT_5_6_5, 12,
                   cUnimplementedConversion},
        TErrorCase{"PackToCompressed", GL_RGBA, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, GL_UNSIGNED_BYTE,
                   GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 16, cUnimplementedConversion},
        TErrorCase{"UnknownType", GL_RGBA, GL_RGBA, 0x1234, GL_UNSIGNED_BYTE, 16, cUnimplementedConversion},
        TErrorCase{"SRGBBlocks", GL_COMPRESSED_SRGB_S3TC_DXT1_EXT, GL_RGBA, GL_COMPRESSED_SRGB_S3TC_DXT1_EXT,
                   GL_UNSIGNED_BYTE, 8, cUnimplementedConversion},
        TErrorCase{"SourceTooShort", GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, GL_UNSIGNED_BYTE, 15, "bytes"},
        TErrorCase{"BlockArrayTooShort", GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_RGBA, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT,
                   GL_UNSIGNED_BYTE, 15, "bytes"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(TConvertPixelDataTest, WidthZeroDoesNothingAndHeightZeroIsOneRow)
{
    const TBytes source{1, 2, 3, 4, 5, 6, 7, 8};
    TBytes destination(8, 0);
    // A width of 0 wins over the height of 5 and nothing is written. The second call passes height
    // 0 and still converts one row of two pixels, swapping red and blue in each.
    ConvertPixelData(source, destination, GL_RGBA, GL_BGRA, GL_UNSIGNED_BYTE, GL_UNSIGNED_BYTE, 0, 5);
    EXPECT_EQ(destination, TBytes(8, 0));
    ConvertPixelData(source, destination, GL_RGBA, GL_BGRA, GL_UNSIGNED_BYTE, GL_UNSIGNED_BYTE, 2, 0);
    EXPECT_EQ(destination, (TBytes{3, 2, 1, 4, 7, 6, 5, 8}));
}

// ---- Compressed blocks ------------------------------------------------------------------------

TBytes ColourBlock(std::uint16_t c0, std::uint16_t c1, std::uint32_t indices)
{
    // Layout of a colour block: two 565 end points, then 32 index bits, two for each texel. The
    // order of the end points matters to DXT1: c0 greater than c1 gives four colours, otherwise
    // there are three and index 3 is black.
    TBytes b(8);
    std::memcpy(&b[0], &c0, 2);
    std::memcpy(&b[2], &c1, 2);
    std::memcpy(&b[4], &indices, 4);
    return b;
}

/// Every texel with the same 2-bit index.
std::uint32_t AllIndices2(std::uint32_t index)
{
    // Index has to be 0 to 3, as a larger one would spill into the next texel's bits. Index 2
    // gives 0xAAAAAAAA and index 3 gives 0xFFFFFFFF.
    std::uint32_t v = 0;
    for (int t = 0; t < 16; ++t)
        v |= index << (2 * t);
    return v;
}

/// An end-point half: e0, e1, then every texel with the same 3-bit index.
TBytes EndPointBlock(std::uint8_t e0, std::uint8_t e1, std::uint64_t index)
{
    // Sixteen indices of three bits make 48 bits, hence the 64-bit accumulator and the six bytes,
    // lowest first. With index 2 the first byte is 0x92: bit 1 from texel 0, bit 4 from texel 1
    // and bit 7 from texel 2. When e0 is greater than e1, indices 2 to 7 blend in sevenths;
    // otherwise 6 and 7 stand for the lowest and highest value.
    TBytes b{e0, e1, 0, 0, 0, 0, 0, 0};
    std::uint64_t bits = 0;
    for (int t = 0; t < 16; ++t)
        bits |= index << (3 * t);
    for (int i = 0; i < 6; ++i)
        b[std::size_t(2 + i)] = std::uint8_t(bits >> (8 * i));
    return b;
}

// Takes a by value, so the shared constants below are not changed. The alpha half goes first and
// the colour half second; for two-channel formats it is the first channel, then the second.
TBytes Join(TBytes a, const TBytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct TBlockCase
{
    const char* Name;
    std::uint32_t Type;
    TBytes Block;
    FloatRGBAPixel Expected; ///< every texel
};

class TBlockDecodeTest : public ::testing::TestWithParam<TBlockCase>
{
};

TEST_P(TBlockDecodeTest, DecodesEveryTexel)
{
    const TBlockCase& c = GetParam();
    // The type is passed as the format too, and 4 x 4 is exactly one block.
    const std::vector<FloatRGBAPixel> texels = Unpack(c.Block, c.Type, c.Type, 4, 4);
    for (std::size_t t = 0; t < texels.size(); ++t)
        ExpectPixel(texels[t], c.Expected, "texel " + std::to_string(t));
}

// Each 16-bit word holds one row of four 4-bit alphas. A nibble is multiplied by 17, so 15 gives
// 255 and the 8 of the next constant gives 136.
const TBytes cAlphaRowsFull = BytesOf<std::uint16_t>({0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF});
const TBytes cAlphaRowsEight = BytesOf<std::uint16_t>({0x8888, 0x8888, 0x8888, 0x8888});
const TBytes cWhite = ColourBlock(0xFFFF, 0, 0);

// DXT1Index3 is a third of the first colour, 248 / 3 = 82.7, rounded to 83; with c0 not greater,
// index 2 is the mean, 248 / 2 = 124. DXT3 keeps four colours even with equal end points, so its
// index 3 stays red. DXT5 index 2 is 6 * 255 / 7 = 218.6, rounded to 219, whereas RGTC1 index 4 is
// 4 * 255 / 7 = 145.7 and is expected as 145. Signed values are doubled to reach the common scale:
// 127 becomes 254 and 10 becomes 20.
INSTANTIATE_TEST_SUITE_P(
    KnownColours, TBlockDecodeTest,
    ::testing::Values(
        TBlockCase{"DXT1FirstColour", GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, ColourBlock(0xFFFF, 0, 0), {248, 252, 248, 255}},
        TBlockCase{"DXT1Index3", GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, ColourBlock(0xFFFF, 0, AllIndices2(3)), {83, 84, 83, 255}},
        TBlockCase{"DXT1MeanWhenNotGreater", GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, ColourBlock(0, 0xF800, AllIndices2(2)),
                   {124, 0, 0, 255}},
        TBlockCase{"DXT1TransparentBlack", GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, ColourBlock(0xF800, 0xF800, AllIndices2(3)),
                   {0, 0, 0, 0}},
        TBlockCase{"DXT1RGBBlackIsOpaque", GL_COMPRESSED_RGB_S3TC_DXT1_EXT, ColourBlock(0xF800, 0xF800, AllIndices2(3)),
                   {0, 0, 0, 255}},
        TBlockCase{"DXT3FullAlpha", GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, Join(cAlphaRowsFull, cWhite), {248, 252, 248, 255}},
        TBlockCase{"DXT3NibbleEight", GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, Join(cAlphaRowsEight, cWhite), {248, 252, 248, 136}},
        TBlockCase{"DXT3AlwaysFourColours", GL_COMPRESSED_RGBA_S3TC_DXT3_EXT,
                   Join(cAlphaRowsFull, ColourBlock(0xF800, 0xF800, AllIndices2(3))), {248, 0, 0, 255}},
        TBlockCase{"DXT5SevenStepAlpha", GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, Join(EndPointBlock(255, 0, 2), cWhite),
                   {248, 252, 248, 219}},
        TBlockCase{"DXT5AlphaZero", GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, Join(EndPointBlock(0, 255, 6), cWhite),
                   {248, 252, 248, 0}},
        TBlockCase{"DXT5AlphaFull", GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, Join(EndPointBlock(0, 255, 7), cWhite),
                   {248, 252, 248, 255}},
        TBlockCase{"RGTC1SecondEndPoint", GL_COMPRESSED_RED_RGTC1, EndPointBlock(255, 0, 1), {0, 0, 0, 255}},
        TBlockCase{"RGTC1Index4", GL_COMPRESSED_RED_RGTC1, EndPointBlock(255, 0, 4), {145, 0, 0, 255}},
        TBlockCase{"SignedRGTC1IsOpaque", GL_COMPRESSED_SIGNED_RED_RGTC1, EndPointBlock(127, 0x81, 0), {254, 0, 0, 255}},
        TBlockCase{"SignedRGTC1Extreme", GL_COMPRESSED_SIGNED_RED_RGTC1, EndPointBlock(0x81, 127, 6), {-254, 0, 0, 255}},
        TBlockCase{"RGTC2", GL_COMPRESSED_RG_RGTC2, Join(EndPointBlock(10, 0, 0), EndPointBlock(20, 0, 0)), {10, 20, 0, 255}},
        TBlockCase{"LATC1", GL_COMPRESSED_LUMINANCE_LATC1_EXT, EndPointBlock(90, 0, 0), {90, 90, 90, 255}},
        TBlockCase{"LATC2", GL_COMPRESSED_LUMINANCE_ALPHA_LATC2_EXT, Join(EndPointBlock(90, 0, 0), EndPointBlock(30, 0, 0)),
                   {90, 90, 90, 30}},
        TBlockCase{"SignedLATC2", GL_COMPRESSED_SIGNED_LUMINANCE_ALPHA_LATC2_EXT,
                   Join(EndPointBlock(10, 0, 0), EndPointBlock(20, 0, 0)), {20, 20, 20, 40}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(TBlockWalkTest, CroppedPictureKeepsOnlyItsTexels)
{
    // 6 x 2: one block row of two blocks; the second block's columns 2-3 and every row 2-3 drop.
    const TBytes blocks = Join(ColourBlock(0xF800, 0, 0), ColourBlock(0x001F, 0, 0));
    std::vector<FloatRGBAPixel> pixels(12, FloatRGBAPixel{-1, -1, -1, -1});
    // The format is 0 here because the type alone selects the block decoder.
    UnpackToFloatRGBA(blocks, pixels, 0, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 6, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x)
            ExpectPixel(pixels[std::size_t(y * 6 + x)], x < 4 ? FloatRGBAPixel{248, 0, 0, 255} : FloatRGBAPixel{0, 0, 248, 255},
                        std::to_string(x) + "," + std::to_string(y));
}

TEST(TBlockWalkTest, OnePixelPictureDecodesTheFirstTexel)
{
    // Even one pixel needs a whole 8-byte block, and the other 15 texels must not be written past
    // the single output pixel. Green 0x07E0 is 63 * 4 = 252.
    const std::vector<FloatRGBAPixel> pixels = Unpack(ColourBlock(0x07E0, 0, 0), GL_COMPRESSED_RGBA_S3TC_DXT1_EXT,
                                                      GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 1, 1);
    ExpectPixel(pixels[0], {0, 252, 0, 255});
}

} // namespace
