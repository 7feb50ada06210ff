/*
 * Keeps a texture's pixels in one byte block, fData, and works out where mipmap levels, cube
 * faces, slices and layers lie in it. Level 0 of FLOD, with the format, cube and array fields, is
 * the real state; UpdateLevelsInfo derives the lower levels from it, and DataSize runs that step
 * before adding up the levels present. The cross and tile conversions drop the lower levels, copy
 * into a new block, set level 0 and the flags, swap the block in and finish with
 * ReallocData(DataSize()), so shape and storage agree again. Narrow falls back to a built-in error
 * picture when the pixels can't be converted.
 */
#include "render/GLBaseImage.h"

#include "foundation/Assert.h"
#include "foundation/LogSession.h"
#include "render/RenderLog.h"
#include "render/GLImageEnums.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace tl::render {

using namespace tl::foundation;

namespace {

constexpr const char* cUnit = "GLGraphics";
constexpr int cErrorSide = 64;

/// A 64 x 64 RGB picture, bottom row first: light "ERROR" lettering and a frame on black.
std::vector<std::uint8_t> BuildErrorPicture()
{
    static constexpr const char* cGlyphs[3][7] = {
        {"11111", "10000", "10000", "11110", "10000", "10000", "11111"}, // E
        {"11110", "10001", "10001", "11110", "10100", "10010", "10001"}, // R
        {"01110", "10001", "10001", "10001", "10001", "10001", "01110"}, // O
    };
    // Indexes into cGlyphs that spell E, R, R, O, R.
    static constexpr int cWord[5] = {0, 1, 1, 2, 1};
    std::vector<std::uint8_t> topDown(std::size_t(cErrorSide * cErrorSide * 3), 0);
    const auto plot = [&](int x, int y) {
        std::uint8_t* p = &topDown[std::size_t((y * cErrorSide + x) * 3)];
        p[0] = p[1] = p[2] = 230;
    };
    for (int i = 0; i < cErrorSide; ++i) {
        plot(i, 0);
        plot(i, cErrorSide - 1);
        plot(0, i);
        plot(cErrorSide - 1, i);
    }
    // The word spans columns 3 to 60 (3 + 4 * 12 + 10 - 1) and rows 25 to 38, which centres it in
    // the 64 x 64 picture.
    const int left = 3, top = 25; // five glyphs of 10 x 14 pixels, 12 apart
    for (int g = 0; g < 5; ++g)
        for (int row = 0; row < 7; ++row)
            for (int column = 0; column < 5; ++column)
                if (cGlyphs[cWord[g]][row][column] == '1')
                    for (int dy = 0; dy < 2; ++dy)
                        for (int dx = 0; dx < 2; ++dx)
                            plot(left + g * 12 + column * 2 + dx, top + row * 2 + dy);
    // The lettering is drawn top row first, but the store keeps rows bottom first, so row 0 of the
    // result is row 63 of the drawing.
    std::vector<std::uint8_t> bottomUp(topDown.size());
    const std::size_t rowBytes = cErrorSide * 3;
    for (int y = 0; y < cErrorSide; ++y)
        std::memcpy(&bottomUp[std::size_t(y) * rowBytes], &topDown[std::size_t(cErrorSide - 1 - y) * rowBytes],
                    rowBytes);
    return bottomUp;
}

const std::vector<std::uint8_t>& ErrorImagePicture()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid; SetErrorImage copies it.
    static const std::vector<std::uint8_t> picture = BuildErrorPicture();
    return picture;
}

} // namespace

// A side of 0 also becomes 1, so levels derived from an empty level 0 have sides of 1; callers
// test IsEmpty first.
void HalveDimension(int& n)
{
    n = std::max(1, n / 2);
}

// Counts halvings until the sides that take part reach 1: 64 x 16 gives 7 levels (64, 32, 16, 8,
// 4, 2, 1), the short side staying at 1 once it gets there.
int MipLevelCount(int width, int height, int depth, bool halveDepth)
{
    int d = std::max(depth, 1);
    int count = 1;
    while (width > 1 || height > 1 || (halveDepth && d > 1)) {
        HalveDimension(width);
        HalveDimension(height);
        if (halveDepth)
            HalveDimension(d);
        ++count;
    }
    return count;
}

void CheckImageSize(int width, int height, int bytesPerPixel)
{
    // The product is taken in double because it can overflow an int: 65536 x 65536 x 4 is far
    // beyond 32 bits. 16384 x 16384 x 4 is exactly the limit and still passes.
    if (width < 0 || height < 0 ||
        double(width) * double(height) * double(bytesPerPixel) > double(cMaxImageDataSize))
        throw EGLImageUtils("A picture of " + std::to_string(width) + " x " + std::to_string(height) +
                            " pixels exceeds the image size limit of " +
                            std::to_string(cMaxImageDataSize >> 20) + " MiB");
}

TGLBaseImage::TGLBaseImage() : TDataFile(nullptr), fColorFormat(GL_RGBA), fDataType(GL_UNSIGNED_BYTE) {}

TGLBaseImage::~TGLBaseImage()
{
    // Swapping with an empty vector gives the memory back at once, where clear() would keep the
    // capacity. The source stream is released last, after the finish event and the pixel buffers.
    std::vector<std::uint8_t>().swap(fData);
    FFinishEvent.reset();
    for (TGLImageLevelDesc& level : FLOD)
        level.PBO.reset();
    FSourceStream.reset();
}

// Copies field by field because PBO is a unique_ptr, which rules out assigning whole descriptors;
// PBO, MapAddress and StreamOffset keep this image's values.
void TGLBaseImage::CopyLevelLayout(const std::array<TGLImageLevelDesc, cMaxImageLevels>& from)
{
    for (std::size_t level = 0; level < FLOD.size(); ++level) {
        TGLImageLevelDesc& to = FLOD[level];
        to.Width = from[level].Width;
        to.Height = from[level].Height;
        to.Depth = from[level].Depth;
        to.Offset = from[level].Offset;
        to.Size = from[level].Size;
        to.State = from[level].State;
    }
}

const TGLImageLevelDesc& TGLBaseImage::Level(int level) const
{
    TL_ASSERT_IN(cUnit, 0 <= level && level < cMaxImageLevels, "mipmap level out of range");
    return FLOD[std::size_t(level)];
}

void TGLBaseImage::SetLevelStreamingState(int level, TGLLODStreamingState state)
{
    (void)Level(level);
    // Level() hands out a const reference, so it is called above just for its range check and the
    // array is written directly.
    FLOD[std::size_t(level)].State = state;
}

void TGLBaseImage::Assign(const TPersistent* source)
{
    if (source == nullptr)
        return;
    const auto* image = dynamic_cast<const TGLBaseImage*>(source);
    if (image == nullptr) {
        TDataFile::Assign(source);
        return;
    }
    if (image == this)
        return;
    fData = image->fData;
    CopyLevelLayout(image->FLOD);
    fLevelCount = image->fLevelCount;
    fColorFormat = image->fColorFormat;
    fInternalFormat = image->fInternalFormat;
    fDataType = image->fDataType;
    fElementSize = image->fElementSize;
    fCubeMap = image->fCubeMap;
    fTextureArray = image->fTextureArray;
}

// Walks from level 0 down, since each level needs the size and offset of the one before. It fills
// all 16 descriptors whatever fLevelCount says, so a lower level with a width isn't necessarily
// present in the data.
void TGLBaseImage::UpdateLevelsInfo()
{
    const bool compressed = IsCompressed();
    for (int level = 0; level < cMaxImageLevels; ++level) {
        TGLImageLevelDesc& d = FLOD[std::size_t(level)];
        if (level > 0) {
            const TGLImageLevelDesc& previous = FLOD[std::size_t(level) - 1];
            d.Width = previous.Width;
            d.Height = previous.Height;
            HalveDimension(d.Width);
            HalveDimension(d.Height);
            // Array layers stay the same in number down the chain, while volume slices halve and
            // may reach 0 (4, 2, 1, 0); the layer count below treats 0 as 1.
            d.Depth = fTextureArray ? previous.Depth : previous.Depth / 2;
            d.Offset = previous.Offset + previous.Size;
        } else
            d.Offset = 0;
        const int layers = std::max(1, fTextureArray ? FLOD[0].Depth : d.Depth);
        std::size_t w = std::size_t(std::max(0, d.Width)), h = std::size_t(std::max(0, d.Height));
        // From here w and h count 4 x 4 blocks, rounded up (10 texels take 3 blocks), and
        // fElementSize is the bytes of one block.
        if (compressed) {
            w = (w + 3) / 4;
            h = (h + 3) / 4;
        }
        h = std::max<std::size_t>(h, 1);
        std::size_t s = w * h * std::size_t(layers) * std::size_t(fElementSize);
        // Array layers already include the cube faces, so only a plain cube map is multiplied by
        // 6.
        if (fCubeMap && !fTextureArray)
            s *= 6;
        // Rounds up to a multiple of 4: a 3 x 3 RGB level of 27 bytes takes 28.
        d.Size = (s + 3) & ~std::size_t(3);
    }
}

// Not const, because it refreshes the descriptors as well; callers rely on that when they read
// offsets afterwards. An empty image returns before the refresh.
std::size_t TGLBaseImage::DataSize()
{
    if (IsEmpty())
        return 0;
    UpdateLevelsInfo();
    std::size_t total = 0;
    for (int level = 0; level < fLevelCount; ++level)
        total += FLOD[std::size_t(level)].Size;
    return total;
}

// Later tests override earlier ones, so their order is the priority: a cube map of height 1 is
// still a cube, and a float format ends as a rectangle whatever came before. That last test is a
// range comparison and depends on the order of the enumerators.
TGLTextureTarget TGLBaseImage::GetTextureTarget() const
{
    using enum TGLTextureTarget;
    TGLTextureTarget target = ttTexture2D;
    if (Height() == 1)
        target = ttTexture1D;
    if (fCubeMap)
        target = ttTextureCube;
    if (IsVolume())
        target = ttTexture3D;
    if (fTextureArray) {
        target = Depth() < 2 ? ttTexture1DArray : ttTexture2DArray;
        if (fCubeMap)
            target = ttTextureCubeArray;
    }
    if (TGLInternalFormat::tfFLOAT_R16 <= fInternalFormat && fInternalFormat <= TGLInternalFormat::tfFLOAT_RGBA32)
        target = ttTextureRect;
    return target;
}

// The offset is the one last stored by UpdateLevelsInfo, so the descriptors must be up to date.
std::uint8_t* TGLBaseImage::LevelDataPointer(int level)
{
    return Data() == nullptr ? nullptr : Data() + Level(level).Offset;
}

std::uint8_t* TGLBaseImage::FaceDataPointer(int level, int face)
{
    TL_ASSERT_IN(cUnit, 0 <= face && face < 6, "cube face out of range");
    // The padding of the level doesn't disturb the division: six 1 x 1 RGB faces take 18 bytes,
    // stored as 20, and 20 / 6 is still 3.
    return Data() == nullptr ? nullptr : Data() + Level(level).Offset + std::size_t(face) * (Level(level).Size / 6);
}

// The limit is tested before the block is touched, so a refusal leaves the pixels alone. Added
// bytes are zero, and growth may move the block, which invalidates pointers from Data().
void TGLBaseImage::ReallocData(std::size_t bytes)
{
    if (bytes > cMaxImageDataSize)
        throw EGLImageUtils("An image of " + std::to_string(bytes) + " bytes exceeds the image size limit of " +
                            std::to_string(cMaxImageDataSize >> 20) + " MiB");
    fData.resize(bytes);
    if (bytes == 0)
        fData.shrink_to_fit();
}

int TGLBaseImage::PicturesPerLevel() const
{
    // Tested before the cube flag: a cube map array counts its layers, matching the size rule in
    // UpdateLevelsInfo.
    if (fTextureArray)
        return std::max(1, Depth());
    return fCubeMap ? 6 : 1;
}

std::size_t TGLBaseImage::PictureSize(int level) const
{
    const TGLImageLevelDesc& d = Level(level);
    return PixelDataSize(fColorFormat, fDataType, d.Width, std::max(1, d.Height));
}

// Changes the description only. The caller must supply pixels in this layout, as Narrow does by
// swapping in the converted block.
void TGLBaseImage::SetRGBA8Layout()
{
    fColorFormat = GL_RGBA;
    fInternalFormat = TGLInternalFormat::tfRGBA8;
    fDataType = GL_UNSIGNED_BYTE;
    fElementSize = 4;
    FLOD[0].Depth = 0;
    fCubeMap = false;
    fTextureArray = false;
}

// Offsets and sizes of the lower levels keep their old values until the next UpdateLevelsInfo;
// fLevelCount is what marks them as absent.
void TGLBaseImage::UnMipmap()
{
    for (int level = 1; level < cMaxImageLevels; ++level) {
        FLOD[std::size_t(level)].Width = 0;
        FLOD[std::size_t(level)].Height = 0;
        FLOD[std::size_t(level)].Depth = 0;
    }
    fLevelCount = 1;
}

void TGLBaseImage::Narrow()
{
    if (fColorFormat == GL_RGBA && Depth() == 0 && fDataType == GL_UNSIGNED_BYTE && fLevelCount == 1 &&
        !fTextureArray && !fCubeMap)
        return;
    UnMipmap();
    const int w = Width(), h = Height();
    try {
        // Converts into a separate block, so the old pixels and layout stay matched if the
        // conversion throws. The block holds width x height texels, hence one picture: other
        // faces, slices or layers are dropped.
        std::vector<std::uint8_t> block(std::size_t(std::max(0, w)) * std::size_t(std::max(0, h)) * 4);
        // A blank store has a shape but no pixels to convert.
        if (!block.empty() && !fData.empty())
            ConvertPixelData(fData, block, fColorFormat, GL_RGBA, fDataType, GL_UNSIGNED_BYTE, w, h);
        SetRGBA8Layout();
        fData.swap(block);
    } catch (const EGLImageUtils&) {
        RenderLogError(std::string(ClassName()) + ": can't convert image to RGBA8 format");
        SetErrorImage();
    }
}

void TGLBaseImage::SetErrorImage()
{
    UnMipmap();
    FLOD[0].Width = cErrorSide;
    FLOD[0].Height = cErrorSide;
    FLOD[0].Depth = 0;
    fColorFormat = GL_RGB;
    fInternalFormat = TGLInternalFormat::tfRGB8;
    fDataType = GL_UNSIGNED_BYTE;
    fElementSize = 3;
    fCubeMap = false;
    fTextureArray = false;
    fData = ErrorImagePicture();
    // DataSize recomputes the descriptors for the new shape; 64 x 64 x 3 is 12288 bytes, already a
    // multiple of 4.
    ReallocData(DataSize());
}

void TGLBaseImage::GenerateMipmap(TImageFilterFunction filter)
{
    UnMipmap();
    if (IsEmpty())
        return;
    if (IsVolume()) {
        // The lower slices have storage only; nothing in the program samples them.
        fLevelCount = std::min(cMaxImageLevels, MipLevelCount(Width(), Height(), Depth(), true));
        ReallocData(DataSize());
        return;
    }
    if (IsCompressed() || !PackerImplemented(fDataType))
        return;
    // A side above 32768 would need more levels than the store holds: the chain stops at 16.
    const int levels = std::min(cMaxImageLevels, MipLevelCount(Width(), Height(), Depth(), false));
    // DataSize depends on fLevelCount: this call measures level 0 alone, the one after the
    // assignment measures the whole chain and sets the offsets used below.
    const std::size_t baseSize = DataSize();
    fLevelCount = levels;
    const std::size_t fullSize = DataSize();
    if (fullSize > cMaxImageDataSize) {
        fLevelCount = 1;
        ReallocData(fullSize); // refuses with the message
    }
    std::vector<std::uint8_t> block(fullSize);
    // The smaller count covers a store holding fewer bytes than its shape asks for; the rest stays
    // zero.
    std::copy_n(fData.begin(), std::min(baseSize, fData.size()), block.begin());
    const int pictures = PicturesPerLevel();
    std::vector<std::span<std::uint8_t>> destinations(std::size_t(levels - 1));
    // Each face or layer is filtered on its own, so neighbours don't bleed into each other.
    // Picture p starts p picture sizes into every level.
    for (int p = 0; p < pictures; ++p) {
        for (int level = 1; level < levels; ++level)
            destinations[std::size_t(level - 1)] = std::span<std::uint8_t>(
                block.data() + FLOD[std::size_t(level)].Offset + std::size_t(p) * PictureSize(level),
                PictureSize(level));
        const std::span<const std::uint8_t> source(block.data() + std::size_t(p) * PictureSize(0), PictureSize(0));
        try {
            BuildMipmapChainFiltered(source, destinations, fColorFormat, fDataType, filter, Width(), Height());
        } catch (...) {
            // fData hasn't been replaced yet, so returning to one level leaves a consistent image
            // for the caller that catches this.
            UnMipmap();
            throw;
        }
    }
    fData.swap(block);
}

bool TGLBaseImage::ConvertCrossToCubeMap()
{
    const int width = Width(), height = Height();
    // The faces must be square and divide the picture exactly: 192 x 256 passes with 64 x 64
    // faces.
    if (fCubeMap || fTextureArray || width / 3 != height / 4 || width % 3 != 0 || height % 4 != 0 ||
        Depth() > 0 || IsEmpty())
        return false;
    // Remembered now because UnMipmap resets the level count.
    const bool hadLevels = fLevelCount > 1;
    UnMipmap();
    // W, H and the face side f count elements: texels, or 4 x 4 blocks when compressed.
    const bool compressed = IsCompressed();
    const int W = compressed ? (width + 3) / 4 : width;
    const int H = compressed ? (height + 3) / 4 : height;
    const int f = H / 4;
    const std::size_t e = std::size_t(fElementSize);
    std::vector<std::uint8_t> block(std::size_t(W) * std::size_t(H) * e);
    // Pads a short store with zeros so the copies below stay inside it.
    if (fData.size() < block.size())
        fData.resize(block.size());
    std::uint8_t* out = block.data();
    const auto copyRows = [&](int firstRow, int lastRow, int firstColumn) {
        const int step = firstRow <= lastRow ? 1 : -1;
        // The end test comes after the copy so that lastRow is included, in either direction.
        for (int row = firstRow;; row += step) {
            std::memcpy(out, &fData[(std::size_t(row) * std::size_t(W) + std::size_t(firstColumn)) * e],
                        std::size_t(f) * e);
            out += std::size_t(f) * e;
            if (row == lastRow)
                break;
        }
    };
    // The faces are written in the store's order, rows taken from high to low. With f = 64, +X
    // reads rows 191 down to 128 from column 128.
    copyRows(3 * f - 1, 2 * f, 2 * f); // +X
    copyRows(3 * f - 1, 2 * f, 0);     // -X
    copyRows(4 * f - 1, 3 * f, f);     // +Y
    copyRows(2 * f - 1, f, f);         // -Y
    copyRows(3 * f - 1, 2 * f, f);     // +Z
    for (int row = 0; row < f; ++row)  // -Z, each row mirrored
        for (int column = 2 * f - 1; column >= f; --column) {
            std::memcpy(out, &fData[(std::size_t(row) * std::size_t(W) + std::size_t(column)) * e], e);
            out += e;
        }
    FLOD[0].Width = FLOD[0].Height = compressed ? f * 4 : f;
    FLOD[0].Depth = 0;
    fCubeMap = true;
    fData.swap(block);
    ReallocData(DataSize());
    // Runs after the flag and block are in place, so the filter sees six separate faces.
    if (hadLevels)
        GenerateMipmap(&TriangleKernel);
    return true;
}

bool TGLBaseImage::ConvertToVolume(int col, int row, bool makeArray)
{
    if (fCubeMap)
        return false;
    // Volume slices and array layers are laid out alike in level 0, so switching between them
    // needs just the flag.
    if (Depth() > 0 && !fTextureArray && makeArray) {
        fTextureArray = true;
        return true;
    }
    if (fTextureArray && !makeArray) {
        fTextureArray = false;
        return true;
    }
    // Without a usable grid nothing is changed, and the result merely echoes makeArray.
    if (col * row < 1 || col < 1 || row < 1)
        return makeArray;
    const bool compressed = IsCompressed();
    const int W = compressed ? (Width() + 3) / 4 : Width();
    const int H = compressed ? (Height() + 3) / 4 : Height();
    const int tw = W / col, th = H / row;
    // More tiles than elements along a side is refused before anything is modified.
    if (tw == 0 || th == 0)
        return false;
    UnMipmap();
    const std::size_t e = std::size_t(fElementSize);
    std::vector<std::uint8_t> block(std::size_t(col) * std::size_t(row) * std::size_t(tw) * std::size_t(th) * e);
    if (fData.size() < std::size_t(W) * std::size_t(H) * e)
        fData.resize(std::size_t(W) * std::size_t(H) * e);
    std::uint8_t* out = block.data();
    for (int r = 0; r < row; ++r)
        for (int c = 0; c < col; ++c)
            for (int k = 0; k < th; ++k) {
                // Gathers a tile's scattered rows into one contiguous slice. On a 256-wide sheet
                // of 64 x 64 tiles, tile r = 1, c = 2 starts at element 64 * 256 + 128 = 16512.
                // Columns or rows left over by the division are never read.
                const std::size_t from = (std::size_t(r * th + k) * std::size_t(W) + std::size_t(c * tw)) * e;
                std::memcpy(out, &fData[from], std::size_t(tw) * e);
                out += std::size_t(tw) * e;
            }
    FLOD[0].Width = compressed ? tw * 4 : tw;
    FLOD[0].Height = compressed ? th * 4 : th;
    FLOD[0].Depth = col * row;
    fTextureArray = makeArray;
    fData.swap(block);
    ReallocData(DataSize());
    return true;
}

} // namespace tl::render
