/*
 * Turns block-compressed texture data in the DXT, LATC and RGTC layouts into float RGBA pixels, on
 * a 0..255 scale for unsigned values and -254..254 for signed ones. Each public function gives
 * WalkBlocks a block size and a lambda; the lambda fills a sixteen-texel scratch block through
 * DecodeColour, DecodeEndPoints or both, and WalkBlocks copies it into the picture. The scratch
 * block is reused, so a lambda must set all four channels of all sixteen texels. Sizes come from
 * width and height alone: the source must hold every block, partial ones included, and the
 * destination width times height pixels.
 */
#include "render/BlockDecoding.h"

#include <array>
#include <cstring>

namespace tl::render::blocks {

namespace {

using TBlockTexels = std::array<FloatRGBAPixel, 16>;

/// Decodes every 4 x 4 block in memory order (block rows, then block columns) and keeps the texels
/// that fall inside the picture.
template <int BlockBytes, typename TDecode>
void WalkBlocks(const std::uint8_t* source, FloatRGBAPixel* destination, int width, int height, TDecode decode)
{
    // An empty or negative size leaves the destination untouched.
    if (width < 1 || height < 1)
        return;
    // Rounded up, because a partial block at the right or bottom edge is still stored whole: a 5 x
    // 5 picture takes 2 x 2 blocks, 32 bytes at 8 bytes per block.
    const int blocksX = (width + 3) / 4, blocksY = (height + 3) / 4;
    TBlockTexels texels;
    for (int by = 0; by < blocksY; ++by)
        for (int bx = 0; bx < blocksX; ++bx, source += BlockBytes) {
            decode(source, texels);
            // The last block of a row or column may overhang the picture. At width 5 the second
            // block has bx = 1 and keeps min(4, 5 - 4) = 1 column; copying all four would spill
            // into the next line.
            const int rows = std::min(4, height - 4 * by), columns = std::min(4, width - 4 * bx);
            for (int row = 0; row < rows; ++row) {
                // Destination lines are packed, width pixels apart with no padding. The product is
                // taken in size_t so that a large picture does not overflow int.
                FloatRGBAPixel* line = destination + std::size_t(4 * by + row) * std::size_t(width) + 4 * bx;
                for (int column = 0; column < columns; ++column)
                    line[column] = texels[std::size_t(4 * row + column)];
            }
        }
}

std::uint16_t Load16(const std::uint8_t* p)
{
    return std::uint16_t(p[0] | (p[1] << 8));
}

std::uint32_t Load32(const std::uint8_t* p)
{
    // Each byte is widened to unsigned before its shift, so a top byte of 128 or more never lands
    // in an int's sign bit.
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

// Reads exactly the six index bytes that follow two end points; a plain 64-bit load there would
// run two bytes past the block. Byte 5 ends up in bits 40 to 47.
std::uint64_t Load48(const std::uint8_t* p)
{
    std::uint64_t v = 0;
    for (int i = 5; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Plain ints, so weighted sums such as 2 * 252 + 252 = 756 do not wrap before the division.
struct TRGB
{
    int R, G, B;
};

/// A 5-6-5 colour on the 0..255 scale, the low bits left empty.
TRGB Expand565(std::uint16_t c)
{
    // The largest results are 248, 252 and 248, from c = 0xFFFF.
    return {(c >> 11) * 8, ((c >> 5) & 63) * 4, (c & 31) * 8};
}

/// The colour half of an S3TC block. With `punchThrough` (DXT1) and c0 <= c1, index 2 is the mean
/// and index 3 transparent black; otherwise two thirds between the end points.
void DecodeColour(const std::uint8_t* block, bool punchThrough, TBlockTexels& texels, bool writeAlpha)
{
    const std::uint16_t c0 = Load16(block), c1 = Load16(block + 2);
    const TRGB p0 = Expand565(c0), p1 = Expand565(c1);
    std::array<FloatRGBAPixel, 4> palette;
    palette[0] = {float(p0.R), float(p0.G), float(p0.B), 255};
    palette[1] = {float(p1.R), float(p1.G), float(p1.B), 255};
    // The order of the packed 16-bit values, not of the expanded colours, picks the mode; equal
    // end points take the punch-through branch.
    if (!punchThrough || c0 > c1) {
        // The added 1 rounds to nearest: reds 248 and 0 give 497 / 3 = 165 here and 249 / 3 = 83
        // for index 3.
        palette[2] = {float((2 * p0.R + p1.R + 1) / 3), float((2 * p0.G + p1.G + 1) / 3),
                      float((2 * p0.B + p1.B + 1) / 3), 255};
        palette[3] = {float((p0.R + 2 * p1.R + 1) / 3), float((p0.G + 2 * p1.G + 1) / 3),
                      float((p0.B + 2 * p1.B + 1) / 3), 255};
    } else {
        palette[2] = {float((p0.R + p1.R) / 2), float((p0.G + p1.G) / 2), float((p0.B + p1.B) / 2), 255};
        palette[3] = {0, 0, 0, 0};
    }
    // Two bits per texel, texel 0 lowest: a first index byte of 0xE4 gives the top row entries 0,
    // 1, 2, 3.
    const std::uint32_t indices = Load32(block + 4);
    for (int t = 0; t < 16; ++t) {
        const FloatRGBAPixel& p = palette[(indices >> (2 * t)) & 3];
        texels[std::size_t(t)].R = p.R;
        texels[std::size_t(t)].G = p.G;
        texels[std::size_t(t)].B = p.B;
        // When false, A still holds the previous block's value, so the caller must fill it
        // afterwards.
        if (writeAlpha)
            texels[std::size_t(t)].A = p.A;
    }
}

/// The sixteen values of an 8-byte end-point block (DXT5 alpha, LATC, RGTC). `Signed` reads the end
/// points as signed bytes (clamped to -127) and uses -127 and 127 as the extremes.
template <bool Signed>
std::array<int, 16> DecodeEndPoints(const std::uint8_t* block, bool roundTerms)
{
    int e0, e1;
    if constexpr (Signed) {
        e0 = std::max(-127, int(std::int8_t(block[0])));
        e1 = std::max(-127, int(std::int8_t(block[1])));
    } else {
        e0 = block[0];
        e1 = block[1];
    }
    std::array<int, 8> palette{};
    palette[0] = e0;
    palette[1] = e1;
    // The order of the end points selects the palette: six blends between them when e0 is larger,
    // otherwise (equality included) four blends plus the two extremes.
    if (e0 > e1) {
        // The rounding term can change the result: for 255 and 0, entry 2 is 1533 / 7 = 219 with
        // it and 1530 / 7 = 218 without. Integer division truncates towards zero, so negative
        // signed blends move up, not down.
        for (int i = 2; i < 8; ++i)
            palette[std::size_t(i)] = ((8 - i) * e0 + (i - 1) * e1 + (roundTerms ? 3 : 0)) / 7;
    } else {
        for (int i = 2; i < 6; ++i)
            palette[std::size_t(i)] = ((6 - i) * e0 + (i - 1) * e1 + (roundTerms ? 2 : 0)) / 5;
        palette[6] = Signed ? -127 : 0;
        palette[7] = Signed ? 127 : 255;
    }
    // Sixteen 3-bit indices fill the 48 bits; texel 15 sits at bit 45, hence the 64-bit type.
    const std::uint64_t indices = Load48(block + 2);
    std::array<int, 16> values;
    for (int t = 0; t < 16; ++t)
        values[std::size_t(t)] = palette[(indices >> (3 * t)) & 7];
    return values;
}

} // namespace

// Alpha comes from the palette, so index 3 of a punch-through block yields a fully transparent
// black texel. The unnamed parameter is unused, here and in the other unpackers.
void UnpackDXT1(const std::uint8_t* source, FloatRGBAPixel* destination, std::uint32_t, int width, int height)
{
    WalkBlocks<8>(source, destination, width, height,
                  [](const std::uint8_t* block, TBlockTexels& texels) { DecodeColour(block, true, texels, true); });
}

void UnpackDXT1RGB(const std::uint8_t* source, FloatRGBAPixel* destination, std::uint32_t, int width,
                   int height)
{
    // The RGB form has no alpha: its black entry is opaque.
    WalkBlocks<8>(source, destination, width, height, [](const std::uint8_t* block, TBlockTexels& texels) {
        DecodeColour(block, true, texels, true);
        for (FloatRGBAPixel& p : texels)
            p.A = 255;
    });
}

void UnpackDXT3(const std::uint8_t* source, FloatRGBAPixel* destination, std::uint32_t, int width, int height)
{
    WalkBlocks<16>(source, destination, width, height, [](const std::uint8_t* block, TBlockTexels& texels) {
        // Colour follows the 8 alpha bytes and always uses the four-colour palette, whatever the
        // order of its end points.
        DecodeColour(block + 8, false, texels, false);
        for (int row = 0; row < 4; ++row) {
            // One 16-bit word per row, leftmost texel in the low four bits. Multiplying by 17
            // spreads 0..15 over 0..255 exactly: 8 becomes 136, 15 becomes 255.
            const std::uint16_t alphas = Load16(block + 2 * row);
            for (int column = 0; column < 4; ++column)
                texels[std::size_t(4 * row + column)].A = float(((alphas >> (4 * column)) & 15) * 17);
        }
    });
}

void UnpackDXT5(const std::uint8_t* source, FloatRGBAPixel* destination, std::uint32_t, int width, int height)
{
    WalkBlocks<16>(source, destination, width, height, [](const std::uint8_t* block, TBlockTexels& texels) {
        DecodeColour(block + 8, false, texels, false);
        // This is the one format here whose end-point blends are rounded; the LATC and RGTC
        // unpackers pass false and truncate.
        const std::array<int, 16> alphas = DecodeEndPoints<false>(block, true);
        for (std::size_t t = 0; t < 16; ++t)
            texels[t].A = float(alphas[t]);
    });
}

// Signed values (-127 .. 127) are written doubled so that 127 reaches full intensity; the signed
// formats are as opaque as the unsigned ones.

void UnpackLATC1(const std::uint8_t* source, FloatRGBAPixel* destination, std::uint32_t, int width, int height)
{
    WalkBlocks<8>(source, destination, width, height, [](const std::uint8_t* block, TBlockTexels& texels) {
        const std::array<int, 16> v = DecodeEndPoints<false>(block, false);
        for (std::size_t t = 0; t < 16; ++t)
            texels[t] = {float(v[t]), float(v[t]), float(v[t]), 255};
    });
}

void UnpackSignedLATC1(const std::uint8_t* source, FloatRGBAPixel* destination, std::uint32_t, int width,
                       int height)
{
    WalkBlocks<8>(source, destination, width, height, [](const std::uint8_t* block, TBlockTexels& texels) {
        const std::array<int, 16> v = DecodeEndPoints<true>(block, false);
        for (std::size_t t = 0; t < 16; ++t)
            texels[t] = {float(2 * v[t]), float(2 * v[t]), float(2 * v[t]), 255};
    });
}

// Two independent end-point blocks, luminance first and alpha second, each choosing its own
// palette mode.
void UnpackLATC2(const std::uint8_t* source, FloatRGBAPixel* destination, std::uint32_t, int width, int height)
{
    WalkBlocks<16>(source, destination, width, height, [](const std::uint8_t* block, TBlockTexels& texels) {
        const std::array<int, 16> l = DecodeEndPoints<false>(block, false);
        const std::array<int, 16> a = DecodeEndPoints<false>(block + 8, false);
        for (std::size_t t = 0; t < 16; ++t)
            texels[t] = {float(l[t]), float(l[t]), float(l[t]), float(a[t])};
    });
}

void UnpackSignedLATC2(const std::uint8_t* source, FloatRGBAPixel* destination, std::uint32_t, int width,
                       int height)
{
    WalkBlocks<16>(source, destination, width, height, [](const std::uint8_t* block, TBlockTexels& texels) {
        const std::array<int, 16> l = DecodeEndPoints<true>(block, false);
        const std::array<int, 16> a = DecodeEndPoints<true>(block + 8, false);
        // Alpha is doubled like luminance, so it too can be negative, down to -254; nothing is
        // clamped here.
        for (std::size_t t = 0; t < 16; ++t)
            texels[t] = {float(2 * l[t]), float(2 * l[t]), float(2 * l[t]), float(2 * a[t])};
    });
}

// The single channel goes to red alone, where LATC1 repeats it in all three colours.
void UnpackRGTC1(const std::uint8_t* source, FloatRGBAPixel* destination, std::uint32_t, int width, int height)
{
    WalkBlocks<8>(source, destination, width, height, [](const std::uint8_t* block, TBlockTexels& texels) {
        const std::array<int, 16> v = DecodeEndPoints<false>(block, false);
        for (std::size_t t = 0; t < 16; ++t)
            texels[t] = {float(v[t]), 0, 0, 255};
    });
}

void UnpackSignedRGTC1(const std::uint8_t* source, FloatRGBAPixel* destination, std::uint32_t, int width,
                       int height)
{
    WalkBlocks<8>(source, destination, width, height, [](const std::uint8_t* block, TBlockTexels& texels) {
        const std::array<int, 16> v = DecodeEndPoints<true>(block, false);
        for (std::size_t t = 0; t < 16; ++t)
            texels[t] = {float(2 * v[t]), 0, 0, 255};
    });
}

void UnpackRGTC2(const std::uint8_t* source, FloatRGBAPixel* destination, std::uint32_t, int width, int height)
{
    WalkBlocks<16>(source, destination, width, height, [](const std::uint8_t* block, TBlockTexels& texels) {
        const std::array<int, 16> r = DecodeEndPoints<false>(block, false);
        const std::array<int, 16> g = DecodeEndPoints<false>(block + 8, false);
        for (std::size_t t = 0; t < 16; ++t)
            texels[t] = {float(r[t]), float(g[t]), 0, 255};
    });
}

void UnpackSignedRGTC2(const std::uint8_t* source, FloatRGBAPixel* destination, std::uint32_t, int width,
                       int height)
{
    WalkBlocks<16>(source, destination, width, height, [](const std::uint8_t* block, TBlockTexels& texels) {
        const std::array<int, 16> r = DecodeEndPoints<true>(block, false);
        const std::array<int, 16> g = DecodeEndPoints<true>(block + 8, false);
        // Red comes from the first 8 bytes and green from the second; blue is not reconstructed
        // but left at 0.
        for (std::size_t t = 0; t < 16; ++t)
            texels[t] = {float(2 * r[t]), float(2 * g[t]), 0, 255};
    });
}

} // namespace tl::render::blocks
