/*
 * Turns decoded pictures into the pixel block of an image object, hands that block back as
 * pictures, and edits it in place. A file passes through a size check and the checked decoder, is
 * converted to four-byte RGBA and then replaces level 0, normally with its rows flipped. Size,
 * format and pixels are separate state: a blank image has a shape but may hold no bytes, so
 * editing code compares the shape with the real length of the data. Pixel operations call Narrow()
 * first, because they step through the block four bytes at a time. Reading failures are thrown as
 * EInvalidGraphic, whereas a failed format conversion is logged and leaves an error image.
 */
#include "render/GLImage.h"

#include "foundation/Assert.h"
#include "foundation/GLUtils.h"
#include "foundation/LogSession.h"
#include "render/RenderLog.h"
#include "foundation/ScalarHelpers.h"
#include "render/GLImageEnums.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace tl::render {

using namespace tl::foundation;

namespace {

constexpr const char* cUnit = "GLGraphics";

// Builds the number from its last byte down to its first, so the byte at the lowest address ends
// up least significant: 36 01 00 00 (hex) gives 0x136, or 310. The caller must keep at + size
// within the array, and size must not exceed 4. The cast to an unsigned byte matters because a
// signed char of 0x80 or more would otherwise set all the higher bits.
std::uint32_t LittleEndian(const QByteArray& bytes, int at, int size)
{
    std::uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = (v << 8) | std::uint8_t(bytes[at + i]);
    return v;
}

/// Qt takes a BMP file cut short as a picture with missing rows: an uncompressed one must hold
/// every row its header announces. Empty when the file is whole (or not such a file).
std::string MissingBmpRows(const QByteArray& bytes)
{
    // 54 bytes are the 14-byte file header plus the 40-byte info header, so every field read below
    // lies within the array.
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M')
        return {};
    const std::uint32_t pixelsAt = LittleEndian(bytes, 10, 4), headerSize = LittleEndian(bytes, 14, 4);
    // Older, shorter headers lay out their fields differently, so the offsets used below would not
    // hold for them.
    if (headerSize < 40)
        return {};
    // Both sides are signed in the file. A negative height marks rows stored from the top down,
    // which is why the size calculation takes its absolute value.
    const auto width = std::int32_t(LittleEndian(bytes, 18, 4)), height = std::int32_t(LittleEndian(bytes, 22, 4));
    const std::uint32_t bits = LittleEndian(bytes, 28, 2), compression = LittleEndian(bytes, 30, 4);
    // Only uncompressed rows (0) and rows with bit masks (3) have a length that follows from the
    // width; run-length or embedded data cannot be checked this way.
    if (compression != 0 && compression != 3)
        return {};
    // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32
    // rounds down to 4 words, so 16 bytes per row. Doubles keep extreme header values from
    // overflowing.
    const double stride = std::floor((double(width) * bits + 31.0) / 32.0) * 4.0;
    const double need = double(pixelsAt) + stride * std::fabs(double(height));
    if (need <= double(bytes.size()))
        return {};
    return "the file holds " + std::to_string(bytes.size()) + " bytes where its rows need " +
           std::to_string(std::int64_t(need));
}

// The pointer is lost as soon as the vector reallocates, so callers take it after Narrow(), not
// before.
TGLPixel32* Pixels(std::vector<std::uint8_t>& data)
{
    return reinterpret_cast<TGLPixel32*>(data.data());
}

} // namespace

// Checks in order of cost: the length of the file, the size its header announces, the rows of a
// BMP, and only then the decoded result. Each refusal throws, so no code after a refuse() call
// runs for a bad picture. A null format lets Qt detect the type from the content; name is used
// only in the messages.
QImage DecodeCheckedPicture(const QByteArray& bytes, const char* format, const std::string& name)
{
    const auto refuse = [&](const std::string& reason) {
        throw EInvalidGraphic("Cannot read the picture \"" + name + "\": " + reason);
    };
    if (std::uint64_t(bytes.size()) > std::uint64_t(cMaxImageDataSize))
        refuse("the file exceeds the image size limit");
    QByteArray data = bytes; // shares the bytes: QBuffer wants a non-const array
    // The buffer points to data and the reader points to the buffer, so the three must be declared
    // in this order and live until the read is done.
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format ? QByteArray(format) : QByteArray());
    if (!reader.canRead())
        refuse(reader.errorString().toStdString());
    // The header's size is checked before Qt allocates the pixels.
    const QSize size = reader.size();
    // Some formats don't give a size before decoding. Those skip this check and are tested for
    // emptiness after the read.
    if (size.isValid()) {
        if (size.width() < 1 || size.height() < 1)
            refuse("it holds no pixels");
        // Multiplied as doubles, since the product of two large int sides would overflow and could
        // slip under the limit.
        if (double(size.width()) * double(size.height()) * 4.0 > double(cMaxImageDataSize))
            refuse(std::to_string(size.width()) + " x " + std::to_string(size.height()) +
                   " pixels exceed the image size limit");
    }
    // format() repeats a given format as it was spelt.
    if (reader.format().toLower() == "bmp") {
        // Must come before the read, because Qt would report success for a shortened file.
        const std::string missing = MissingBmpRows(bytes);
        if (!missing.empty())
            refuse(missing);
    }
    QImage picture;
    if (!reader.read(&picture))
        refuse(reader.errorString().toStdString());
    if (picture.isNull() || picture.width() < 1 || picture.height() < 1)
        refuse("it holds no pixels");
    return picture;
}

// ---- Free pixel routines -----------------------------------------------------------------------

void ApplyGammaTable(TGLPixel32* pixels, int count, float gamma)
{
    // An empty run returns before the assertion, so gamma is not checked when there is nothing to
    // change.
    if (count <= 0)
        return;
    TL_ASSERT_IN(cUnit, gamma > 0.0f, "gamma must be above 0");
    // The exponent is the inverse of gamma, held at 10 for gammas below 0.1. With gamma 2 the
    // exponent is 0.5, and a value of 64 becomes sqrt(64 / 255) * 255, about 128. The ends 0 and
    // 255 stay where they are.
    const float exponent = gamma < 0.1f ? 10.0f : 1.0f / gamma;
    std::array<std::uint8_t, 256> table;
    for (int i = 0; i < 256; ++i)
        table[std::size_t(i)] =
            std::uint8_t(std::clamp(RoundToInteger(PowerSingle(float(i) / 255.0f, exponent) * 255.0f), 0, 255));
    // Only the colours go through the table; alpha keeps its value.
    for (int i = 0; i < count; ++i) {
        pixels[i].R = table[pixels[i].R];
        pixels[i].G = table[pixels[i].G];
        pixels[i].B = table[pixels[i].B];
    }
}

// Multiplies the colours by factor through a 256-entry table and leaves alpha alone. With 1.5, 100
// becomes 150 and 200 would become 300, so it stops at 255. The factor may not be negative, so the
// table needs no lower limit.
void ApplyBrightnessTable(TGLPixel32* pixels, int count, float factor)
{
    if (count <= 0)
        return;
    TL_ASSERT_IN(cUnit, factor >= 0.0f, "brightness factor must not be negative");
    std::array<std::uint8_t, 256> table;
    for (int i = 0; i < 256; ++i)
        table[std::size_t(i)] = std::uint8_t(std::min(255, RoundToInteger(float(i) * factor)));
    for (int i = 0; i < count; ++i) {
        pixels[i].R = table[pixels[i].R];
        pixels[i].G = table[pixels[i].G];
        pixels[i].B = table[pixels[i].B];
    }
}

// Reads three bytes per pixel and writes four, with alpha set to opaque. Source and destination
// must not overlap, as the output would overrun source bytes not yet read. The source is taken as
// tightly packed, so padded rows need one call each.
void ExpandBGRToRGBA(const std::uint8_t* source, TGLPixel32* destination, int count)
{
    for (int i = 0; i < count; ++i, source += 3)
        destination[i] = {source[2], source[1], source[0], 255};
}

void ExpandRGBToRGBA(const std::uint8_t* source, TGLPixel32* destination, int count)
{
    for (int i = 0; i < count; ++i, source += 3)
        destination[i] = {source[0], source[1], source[2], 255};
}

// Exchanges the first and third byte of each pixel, so the same routine converts in both
// directions; the bitmap exports below use it from RGBA to BGRA.
void SwapBGRAToRGBA(const std::uint8_t* source, std::uint8_t* destination, int count)
{
    for (int i = 0; i < count; ++i, source += 4, destination += 4) {
        // All four bytes are read before any is written, so source and destination may be the same
        // block.
        const std::uint8_t b = source[0], g = source[1], r = source[2], a = source[3];
        destination[0] = r;
        destination[1] = g;
        destination[2] = b;
        destination[3] = a;
    }
}

// ---- TGLImage ------------------------------------------------------------------------------------

TGLImage::TGLImage() = default;

// Changes the width of level 0 only. Setting the present value again returns early and so doesn't
// reach SetBlankFlag(); SetHeight and SetDepth follow the same rule.
void TGLImage::SetWidth(int value)
{
    if (value == FLOD[0].Width)
        return;
    TL_ASSERT_IN(cUnit, value >= 0, "negative image width");
    FLOD[0].Width = value;
    SetBlankFlag();
}

void TGLImage::SetHeight(int value)
{
    if (value == FLOD[0].Height)
        return;
    TL_ASSERT_IN(cUnit, value >= 0, "negative image height");
    FLOD[0].Height = value;
    SetBlankFlag();
}

void TGLImage::SetDepth(int value)
{
    if (value == FLOD[0].Depth)
        return;
    TL_ASSERT_IN(cUnit, value >= 0, "negative image depth");
    FLOD[0].Depth = value;
    SetBlankFlag();
}

void TGLImage::SetCubeMap(bool value)
{
    if (value == fCubeMap)
        return;
    fCubeMap = value;
    SetBlankFlag();
}

void TGLImage::SetTextureArray(bool value)
{
    if (value == fTextureArray)
        return;
    fTextureArray = value;
    SetBlankFlag();
}

void TGLImage::SetBlank(bool value)
{
    // Leaving the blank state calls for storage that matches the shape, so it is allocated before
    // the flag is cleared. An empty image has nothing to allocate.
    if (!value && !IsEmpty())
        ReallocData(DataSize());
    FBlank = value;
}

// A blank image has no pixels to filter, so the request is dropped without an error.
void TGLImage::GenerateMipmap(TImageFilterFunction filter)
{
    if (!FBlank)
        TGLBaseImage::GenerateMipmap(filter);
}

void TGLImage::UnMipmap()
{
    TGLBaseImage::UnMipmap();
    // DataSize() is asked for after the base call, so the storage is fitted to the layout that
    // call leaves behind.
    if (!FBlank && !IsEmpty())
        ReallocData(DataSize());
}

// A blank source passes on only its layout and format, and the old pixels here are dropped.
// Everything else goes to the base class, including a null source, a foreign type and the image
// itself. A source that is not a TGLImage counts as not blank.
void TGLImage::Assign(const TPersistent* source)
{
    const auto* image = dynamic_cast<const TGLBaseImage*>(source);
    if (image == nullptr || image == this) {
        TGLBaseImage::Assign(source);
        return;
    }
    const auto* glImage = dynamic_cast<const TGLImage*>(source);
    const bool blank = glImage != nullptr && glImage->FBlank;
    if (blank) {
        CopyLevelLayout(glImage->FLOD);
        fLevelCount = glImage->fLevelCount;
        fCubeMap = glImage->fCubeMap;
        fColorFormat = glImage->fColorFormat;
        fInternalFormat = glImage->fInternalFormat;
        fDataType = glImage->fDataType;
        fElementSize = glImage->fElementSize;
        fTextureArray = glImage->fTextureArray;
        fData.clear();
    } else
        TGLBaseImage::Assign(source);
    FBlank = blank;
}

// Expects a picture already in RGBA8888 and replaces level 0 with it. The rows are first copied to
// a separate block, so a failed allocation leaves the image as it was.
void TGLImage::TakeRGBARows(const QImage& rgba)
{
    const int w = rgba.width(), h = rgba.height();
    std::vector<std::uint8_t> block(std::size_t(w) * std::size_t(h) * 4);
    const std::size_t rowBytes = std::size_t(w) * 4;
    for (int y = 0; y < h; ++y) {
        // Pictures start with their top row, while the block normally starts with the bottom one:
        // with 4 rows, row 0 goes to row 3. The flag keeps the picture's order instead.
        const int row = FVerticalReverseOnAssignFromBitmap ? y : h - 1 - y;
        std::memcpy(&block[std::size_t(row) * rowBytes], rgba.constScanLine(y), rowBytes);
    }
    // Runs while the old size, format and data still belong together, because it may resize the
    // storage from them. The new size and block are put in place afterwards.
    UnMipmap();
    FLOD[0].Width = w;
    FLOD[0].Height = h;
    SetRGBA8Layout();
    fData.swap(block);
    FBlank = false;
}

void TGLImage::AssignFromBitmap(const QImage& picture)
{
    if (picture.isNull())
        return;
    // Checked at four bytes per pixel before the conversion, which may allocate a full second
    // copy.
    CheckImageSize(picture.width(), picture.height(), 4);
    // Every picture, whatever its depth or width, is taken as RGBA bytes: no row alignment to meet
    // and no dependence on the current context.
    const QImage rgba = picture.format() == QImage::Format_RGBA8888
                            ? picture
                            : picture.convertToFormat(QImage::Format_RGBA8888);
    if (rgba.isNull())
        throw EInvalidGraphic("The picture could not be converted to RGBA bytes");
    TakeRGBARows(rgba);
}

// Takes the three bytes of each pixel in memory order, without looking at which 24-bit format it
// is. RGB888 therefore keeps its colours, while BGR888 ends up with red and blue exchanged.
void TGLImage::AssignFromBitmap24WithoutRGBSwap(const QImage& picture)
{
    TL_ASSERT_IN(cUnit, picture.format() == QImage::Format_RGB888 || picture.format() == QImage::Format_BGR888,
                 "a 24-bit picture is required");
    CheckImageSize(picture.width(), picture.height(), 4);
    const int w = picture.width(), h = picture.height();
    std::vector<std::uint8_t> block(std::size_t(w) * std::size_t(h) * 4);
    for (int y = 0; y < h; ++y) {
        const int row = FVerticalReverseOnAssignFromBitmap ? y : h - 1 - y;
        // Rows are fetched one at a time because Qt pads 24-bit scan lines to a multiple of four
        // bytes.
        ExpandRGBToRGBA(picture.constScanLine(y),
                        reinterpret_cast<TGLPixel32*>(&block[std::size_t(row) * std::size_t(w) * 4]), w);
    }
    UnMipmap();
    FLOD[0].Width = w;
    FLOD[0].Height = h;
    SetRGBA8Layout();
    fData.swap(block);
    FBlank = false;
}

void TGLImage::LoadFromFile(const std::string& fileName)
{
    const auto refuse = [&](const std::string& reason) {
        throw EInvalidGraphic("Cannot read the picture \"" + fileName + "\": " + reason);
    };
    QFile file(QString::fromStdString(fileName));
    if (!file.exists())
        refuse("the file does not exist");
    if (!file.open(QIODevice::ReadOnly))
        refuse(file.errorString().toStdString());
    // Tested before readAll(), so an oversized file is never brought into memory.
    if (file.size() > qint64(cMaxImageDataSize))
        refuse("the file exceeds the image size limit");
    const QByteArray bytes = file.readAll();
    file.close();
    const QImage picture = DecodeCheckedPicture(bytes, nullptr, fileName);
    AssignFromBitmap(picture);
    // Set last, so a load that throws doesn't give the image the name of a picture it doesn't
    // hold.
    SetResourceName(fileName);
}

// Returns a null picture when the image is blank, its data is too short or the allocation fails,
// so callers must test the result. The rows are flipped regardless of
// FVerticalReverseOnAssignFromBitmap, unlike in AssignToBitmap.
QImage TGLImage::Create32BitsBitmap()
{
    if (FBlank)
        return QImage();
    Narrow();
    const int w = Width(), h = Height();
    if (fData.size() < std::size_t(w) * std::size_t(h) * 4)
        return QImage();
    QImage picture(w, h, QImage::Format_ARGB32);
    if (picture.isNull())
        return picture;
    // Format_ARGB32 lies in memory as B, G, R, A on little-endian machines, hence the exchange of
    // red and blue.
    for (int i = 0; i < h; ++i)
        SwapBGRAToRGBA(&fData[std::size_t(h - 1 - i) * std::size_t(w) * 4], picture.scanLine(i), w);
    return picture;
}

void TGLImage::AssignToBitmap(QImage& picture)
{
    Narrow();
    const int w = Width(), h = Height();
    if (fData.size() < std::size_t(w) * std::size_t(h) * 4) { // blank: no pixels to hand out
        picture = QImage();
        return;
    }
    picture = QImage(w, h, QImage::Format_ARGB32);
    if (picture.isNull())
        return;
    for (int r = 0; r < h; ++r) {
        // Applies the same mapping as the import, so a picture taken in and handed out under the
        // same flag setting gets its row order back.
        const int row = FVerticalReverseOnAssignFromBitmap ? r : h - 1 - r;
        SwapBGRAToRGBA(&fData[std::size_t(r) * std::size_t(w) * 4], picture.scanLine(row), w);
    }
}

// Counts rows in storage order, so row 0 is the bottom of a picture that was flipped on import.
// With a width of 10, row 3 starts at byte 120. The pointer refers to the image's own block and is
// valid only until that is reallocated or replaced.
std::uint8_t* TGLImage::GetScanLine(int row)
{
    Narrow();
    TL_ASSERT_IN(cUnit, 0 <= row && row < Height(), "scan line out of range");
    TL_ASSERT_IN(cUnit, fData.size() >= std::size_t(row + 1) * std::size_t(Width()) * 4, "the image holds no pixels");
    return Data() + std::size_t(row) * std::size_t(Width()) * 4;
}

void TGLImage::SetColorFormatDataType(std::uint32_t colorFormat, std::uint32_t dataType)
{
    // Without pixels there is nothing to convert: the new format simply describes what will be
    // stored later.
    if (FBlank) {
        fColorFormat = colorFormat;
        fDataType = dataType;
        fElementSize = PixelElementSize(colorFormat, dataType);
        return;
    }
    // The old format is saved before it is overwritten, since ConvertLevelsToFormat() needs it to
    // interpret the present bytes.
    fOldColorFormat = fColorFormat;
    fOldDataType = fDataType;
    fColorFormat = colorFormat;
    fDataType = dataType;
    fElementSize = PixelElementSize(colorFormat, dataType);
    ConvertLevelsToFormat();
}

// Expects the new format in the fields and the previous one in fOldColorFormat and fOldDataType.
// It puts the old format back for a moment to measure the old layout, then restores the new one
// and converts into a fresh block.
void TGLImage::ConvertLevelsToFormat()
{
    // The old layout's level table, then the new one: every picture of every level (faces, layers,
    // and the slices of a volume) is converted on its own.
    const std::uint32_t newFormat = fColorFormat, newType = fDataType;
    const int newElement = fElementSize;
    fColorFormat = fOldColorFormat;
    fDataType = fOldDataType;
    fElementSize = PixelElementSize(fOldColorFormat, fOldDataType);
    (void)DataSize();
    // Kept aside because the DataSize() call for the new format replaces the offsets in FLOD.
    std::array<std::size_t, cMaxImageLevels> oldOffsets{}, oldSizes{};
    for (int level = 0; level < fLevelCount; ++level) {
        oldOffsets[std::size_t(level)] = FLOD[std::size_t(level)].Offset;
        oldSizes[std::size_t(level)] = PictureSize(level);
    }
    fColorFormat = newFormat;
    fDataType = newType;
    fElementSize = newElement;
    try {
        std::vector<std::uint8_t> block(DataSize());
        for (int level = fLevelCount - 1; level >= 0; --level) {
            const TGLImageLevelDesc& d = FLOD[std::size_t(level)];
            // The slices of a volume come from the depth of the level itself, with at least one;
            // faces and layers have the same count on every level.
            const int pictures = IsVolume() ? std::max(1, d.Depth) : PicturesPerLevel();
            const std::size_t newSize = PictureSize(level), oldSize = oldSizes[std::size_t(level)];
            for (int p = 0; p < pictures; ++p) {
                // Pictures of a level lie one after another, so picture 2 starts two old picture
                // sizes after the level's offset. The target below is found the same way with the
                // new sizes.
                const std::size_t from = oldOffsets[std::size_t(level)] + std::size_t(p) * oldSize;
                if (from + oldSize > fData.size())
                    throw EGLImageUtils("The image data is shorter than its levels");
                ConvertPixelData(std::span<const std::uint8_t>(fData).subspan(from, oldSize),
                                 std::span<std::uint8_t>(block).subspan(d.Offset + std::size_t(p) * newSize, newSize),
                                 fOldColorFormat, newFormat, fOldDataType, newType, d.Width, d.Height);
            }
        }
        // Swapped only after every picture has been converted, so the source bytes stay intact
        // throughout the loop.
        fData.swap(block);
    } catch (const EGLImageUtils&) {
        // Data shorter than its levels also ends here, through the exception thrown in the loop.
        // The caller gets no exception, only the log entry and the error image.
        RenderLogError(std::string(ClassName()) + ": can't convert image to RGBA8 format");
        SetErrorImage();
    }
}

// Call it only after Narrow(), since it divides by four bytes per pixel. A blank 4 x 4 image gives
// min(64, 0) / 4 = 0, so the loops of the callers do nothing. DataSize() spans all levels, so
// those loops reach the smaller levels too.
std::size_t TGLImage::NarrowedPixelCount()
{
    // A blank image has a shape but may hold no pixels yet.
    return std::min(DataSize(), fData.size()) / 4;
}

void TGLImage::SetAlphaFromIntensity()
{
    Narrow();
    TGLPixel32* p = Pixels(fData);
    const std::size_t n = NarrowedPixelCount();
    // The sum is formed as int, so three bytes of 255 don't overflow: 765 / 3 is 255 again.
    // Colours 30, 60 and 120 give an alpha of 70.
    for (std::size_t i = 0; i < n; ++i)
        p[i].A = std::uint8_t((p[i].R + p[i].G + p[i].B) / 3);
}

// Only an exact match becomes transparent. Every other pixel is made fully opaque, so any earlier
// alpha is lost.
void TGLImage::SetAlphaTransparentForRGB(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    Narrow();
    TGLPixel32* p = Pixels(fData);
    const std::size_t n = NarrowedPixelCount();
    for (std::size_t i = 0; i < n; ++i)
        p[i].A = (p[i].R == r && p[i].G == g && p[i].B == b) ? 0 : 255;
}

void TGLImage::SetAlphaTransparentForColor(TColor color)
{
    SetAlphaTransparentForRGB(WinColorRed(color), WinColorGreen(color), WinColorBlue(color));
}

void TGLImage::SetAlphaTransparentForColor(TGLPixel24 color)
{
    SetAlphaTransparentForRGB(color.R, color.G, color.B);
}

void TGLImage::SetAlphaTransparentForColor(TGLPixel32 color)
{
    // The alpha of the given colour plays no part in the match.
    SetAlphaTransparentForRGB(color.R, color.G, color.B);
}

void TGLImage::SetAlphaToValue(std::uint8_t value)
{
    Narrow();
    TGLPixel32* p = Pixels(fData);
    const std::size_t n = NarrowedPixelCount();
    for (std::size_t i = 0; i < n; ++i)
        p[i].A = value;
}

void TGLImage::SetAlphaToFloatValue(float value)
{
    // Clamped: keeping only the low byte made 1.5 almost transparent.
    SetAlphaToValue(std::uint8_t(ClampSingle(value * 255.0f, 0.0f, 255.0f)));
}

void TGLImage::InvertAlpha()
{
    Narrow();
    TGLPixel32* p = Pixels(fData);
    const std::size_t n = NarrowedPixelCount();
    for (std::size_t i = 0; i < n; ++i)
        p[i].A = std::uint8_t(255 - p[i].A);
}

// The new alpha comes from the mean of the colours, looked up in the table; the previous alpha is
// not read.
void TGLImage::SqrtAlpha()
{
    Narrow();
    const std::array<std::uint8_t, 256>& table = SqrtAlphaTable();
    TGLPixel32* p = Pixels(fData);
    const std::size_t n = NarrowedPixelCount();
    for (std::size_t i = 0; i < n; ++i)
        p[i].A = table[std::size_t((p[i].R + p[i].G + p[i].B) / 3)];
}

void TGLImage::BrightnessCorrection(float factor)
{
    Narrow();
    if (!fData.empty())
        ApplyBrightnessTable(Pixels(fData), int(NarrowedPixelCount()), factor);
}

void TGLImage::GammaCorrection(float gamma)
{
    Narrow();
    if (!fData.empty())
        ApplyGammaTable(Pixels(fData), int(NarrowedPixelCount()), gamma);
}

// Halves both sides by averaging blocks of 2 x 2 pixels, alpha included, with fractions cut off.
// An odd last column or row is dropped, so 5 becomes 2. An image with a side below 2 stays
// unchanged.
void TGLImage::DownSampleByFactor2()
{
    if (Width() < 2 || Height() < 2)
        return;
    Narrow();
    const int w = Width(), w2 = Width() / 2, h2 = Height() / 2;
    if (fData.size() < std::size_t(w) * std::size_t(Height()) * 4) { // blank: the shape alone shrinks
        FLOD[0].Width = w2;
        FLOD[0].Height = h2;
        return;
    }
    // Working in place is possible because a result never lands beyond the block it was made from:
    // in a 4 x 4 image, block (1, 1) reads pixels 10, 11, 14 and 15 and writes pixel 3.
    std::uint8_t* d = fData.data();
    for (int y = 0; y < h2; ++y)
        for (int x = 0; x < w2; ++x) {
            const std::uint8_t* a = d + (std::size_t(2 * y) * std::size_t(w) + std::size_t(2 * x)) * 4;
            const std::uint8_t* b = a + std::size_t(w) * 4;
            std::uint8_t* out = d + (std::size_t(y) * std::size_t(w2) + std::size_t(x)) * 4;
            for (int k = 0; k < 4; ++k)
                out[k] = std::uint8_t((a[k] + a[k + 4] + b[k] + b[k + 4]) / 4);
        }
    FLOD[0].Width = w2;
    FLOD[0].Height = h2;
    ReallocData(DataSize());
}

// Reads the green channel as a height and replaces each pixel with the direction of the slope
// there, with opaque alpha. The results go to a separate block, because later pixels still need
// the original heights of their neighbours.
void TGLImage::GrayScaleToNormalMap(float scale, bool wrapX, bool wrapY)
{
    if (fData.empty())
        return;
    Narrow();
    const int w = Width(), h = Height();
    const TGLPixel32* src = Pixels(fData);
    std::vector<std::uint8_t> block(fData.size());
    TGLPixel32* out = Pixels(block);
    // Neighbours wrap around modulo the side (any side, not only powers of two), or stop at the edge.
    const auto neighbour = [](int i, int step, int n, bool wrap) {
        const int j = i + step;
        // n is added first because % keeps a negative sign: at index 0 with n = 8, (-1 + 8) % 8
        // gives 7.
        if (wrap)
            return (j + n) % n;
        // At an edge the pixel stands in for its missing neighbour, so the slope there is taken
        // from one side only.
        return (j < 0 || j >= n) ? i : j;
    };
    for (int y = 0; y < h; ++y) {
        const int previous = neighbour(y, -1, h, wrapY), next = neighbour(y, 1, h, wrapY);
        for (int x = 0; x < w; ++x) {
            const int left = neighbour(x, -1, w, wrapX), right = neighbour(x, 1, w, wrapX);
            const auto g = [&](int px, int py) { return float(src[std::size_t(py) * std::size_t(w) + std::size_t(px)].G); };
            const float dx = scale * (g(left, y) - g(right, y));
            const float dy = scale * (g(x, previous) - g(x, next));
            // Scales the vector (dx, dy, 1) to length 127; the added 1 also keeps the root away
            // from zero. Flat ground gives 128, 128, 255. With dx = 1 and dy = 0, k is about 89.8,
            // so red and blue become 218 and green 128.
            const float k = 127.0f * InverseSquareRoot(dx * dx + dy * dy + 1.0f);
            TGLPixel32& p = out[std::size_t(y) * std::size_t(w) + std::size_t(x)];
            p.R = std::uint8_t(RoundToInteger(ClampSingle(dx * k, -128.0f, 127.0f) + 128.0f));
            p.G = std::uint8_t(RoundToInteger(ClampSingle(dy * k, -128.0f, 127.0f) + 128.0f));
            p.B = std::uint8_t(RoundToInteger(ClampSingle(k, -128.0f, 127.0f) + 128.0f));
            p.A = 255;
        }
    }
    std::copy(block.begin(), block.end(), fData.begin());
}

void TGLImage::NormalizeNormalMap()
{
    if (IsEmpty() || FBlank)
        return;
    Narrow();
    TGLPixel32* p = Pixels(fData);
    const std::size_t n = NarrowedPixelCount();
    for (std::size_t i = 0; i < n; ++i) {
        // 0.0078125 is 1 / 128, so a byte maps to -1 up to just under 1, with 128 as zero.
        const float x = (float(p[i].R) - 128.0f) * 0.0078125f;
        const float y = (float(p[i].G) - 128.0f) * 0.0078125f;
        const float z = (float(p[i].B) - 128.0f) * 0.0078125f;
        const float lengthSquared = x * x + y * y + z * z;
        // True only for the bytes 128, 128, 128, as multiples of 1 / 128 are exact in a float. The
        // inverse root of zero has no usable value.
        if (lengthSquared == 0.0f) {
            // No direction to keep: straight up.
            p[i].R = 128;
            p[i].G = 128;
            p[i].B = 255;
            continue;
        }
        const float k = InverseSquareRoot(lengthSquared);
        // Written back with 127 rather than 128, so that 1 gives 255 and still fits a byte. The
        // bytes 128, 128, 192 decode to z = 0.5, k is 2, and the result is 128, 128, 255. Alpha is
        // left as it was.
        p[i].R = std::uint8_t(RoundToInteger(ClampSingle(x * k, -1.0f, 1.0f) * 127.0f + 128.0f));
        p[i].G = std::uint8_t(RoundToInteger(ClampSingle(y * k, -1.0f, 1.0f) * 127.0f + 128.0f));
        p[i].B = std::uint8_t(RoundToInteger(ClampSingle(z * k, -1.0f, 1.0f) * 127.0f + 128.0f));
    }
}

} // namespace tl::render
