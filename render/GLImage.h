#pragma once
// TGLImage: the pixel store of the program. It may be blank (a shape and a layout without
// meaningful pixels), takes pictures from QImage and picture files, hands them out as QImage, and
// offers the pixel operations textures apply before upload. Every pixel operation first narrows the
// image to one 2D level of RGBA bytes, bottom row first.
#include "foundation/GLCrossPlatform.h"
#include "render/Color.h"
#include "render/GLBaseImage.h"

#include <stdexcept>
#include <string>

class QByteArray;
class QImage;

namespace tl::render {

/// A picture file or picture that cannot be taken in.
class EInvalidGraphic : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// Decodes the bytes of a picture file (format null: told by the bytes) as every picture intake must:
/// refuses, with EInvalidGraphic "Cannot read the picture "name": reason", bytes or a size beyond
/// cMaxImageDataSize, a picture without pixels, a damaged file and a BMP cut short.
[[nodiscard]] QImage DecodeCheckedPicture(const QByteArray& bytes, const char* format,
                                          const std::string& name);

class TGLImage : public TGLBaseImage
{
public:
    TGLImage();
    [[nodiscard]] const char* ClassName() const override { return "TGLImage"; }

    // ---- Shape: the setters mark the image blank and allocate nothing ----
    void SetWidth(int value);
    void SetHeight(int value);
    void SetDepth(int value);
    void SetCubeMap(bool value);
    void SetTextureArray(bool value);
    [[nodiscard]] bool Blank() const { return FBlank; }
    /// Clearing it on a non-empty image allocates the pixels (contents undefined).
    void SetBlank(bool value);
    [[nodiscard]] bool VerticalReverseOnAssignFromBitmap() const { return FVerticalReverseOnAssignFromBitmap; }
    void SetVerticalReverseOnAssignFromBitmap(bool value) { FVerticalReverseOnAssignFromBitmap = value; }

    void GenerateMipmap(TImageFilterFunction filter) override;
    void UnMipmap() override;

    // ---- Intake ----
    /// From another image (a blank one gives its shape and layout only).
    void Assign(const tl::foundation::TPersistent* source) override;
    /// Any picture becomes RGBA bytes, its top row the image's last row (its first with vertical
    /// reverse). A null picture changes nothing; one too large is refused with nothing changed.
    void AssignFromBitmap(const QImage& picture);
    /// A 24-bit picture whose bytes are taken as R, G, B in memory order, without swapping.
    void AssignFromBitmap24WithoutRGBSwap(const QImage& picture);
    /// Reads a picture file in any format Qt reads (PNG and BMP among them). A missing, damaged,
    /// empty or oversized file raises EInvalidGraphic with the reason and leaves the image as it was.
    void LoadFromFile(const std::string& fileName) override;

    /// Level 0 of a 2D texture name as RGBA bytes, in the current context; the 2D binding of the
    /// active unit is restored afterwards.
    void AssignFromTexture2D(std::uint32_t textureName);
    /// The same through a handle, in the handle's context (made current for the read). Without a
    /// handle or a name: an empty RGBA image.
    void AssignFromTexture2D(TGLTextureHandle* handle);
    /// The area's colour pixels (its width rounded down to a multiple of 4) from the current
    /// context's read buffer, rows counted from the bottom as GL counts them.
    void ReadPixels(const tl::foundation::TRect& area);

    // ---- Output ----
    /// A 32-bit picture (B, G, R, A bytes), top row first; a null picture when blank.
    [[nodiscard]] QImage Create32BitsBitmap();
    /// Fills the picture with the image as 32-bit B, G, R, A rows.
    void AssignToBitmap(QImage& picture);
    /// Row `row` of the narrowed image (row 0 at the bottom).
    [[nodiscard]] std::uint8_t* GetScanLine(int row);

    /// Draws the store's own layout at the raster position (x, y); not in a forward context.
    void DrawPixels(float x, float y);

    /// Converts every level to the new client layout; a layout that cannot be converted is logged
    /// and leaves the error picture. The internal format stays.
    void SetColorFormatDataType(std::uint32_t colorFormat, std::uint32_t dataType);

    // ---- Pixel operations (alpha only unless said otherwise) ----
    void SetAlphaFromIntensity();
    void SetAlphaTransparentForColor(TColor color);
    void SetAlphaTransparentForColor(TGLPixel24 color);
    void SetAlphaTransparentForColor(TGLPixel32 color);
    void SetAlphaToValue(std::uint8_t value);
    /// value x 255, clamped to 0..255.
    void SetAlphaToFloatValue(float value);
    void InvertAlpha();
    void SqrtAlpha();
    /// R, G, B through the brightness table (factor >= 0).
    void BrightnessCorrection(float factor);
    /// R, G, B through the gamma table (gamma > 0).
    void GammaCorrection(float gamma);
    /// Halves both sides, each pixel the average of a 2 x 2 quad; all four bytes change.
    void DownSampleByFactor2();
    /// Heights from the green byte to a normal map; all four bytes change.
    void GrayScaleToNormalMap(float scale, bool wrapX, bool wrapY);
    /// Rescales R, G, B to unit normals; a zero normal becomes straight up.
    void NormalizeNormalMap();

protected:
    [[nodiscard]] bool StoreIsBlank() const override { return FBlank; }
    void SetStoreBlank(bool value) override { FBlank = value; }

private:
    void SetBlankFlag() { FBlank = true; }
    [[nodiscard]] std::size_t NarrowedPixelCount();
    void SetAlphaTransparentForRGB(std::uint8_t r, std::uint8_t g, std::uint8_t b);
    void ConvertLevelsToFormat();
    /// Takes rows of RGBA bytes (top row first) into a new 2D RGBA image.
    void TakeRGBARows(const QImage& rgba);

    bool FVerticalReverseOnAssignFromBitmap = false;
    bool FBlank = false;
    std::uint32_t fOldColorFormat = 0;
    std::uint32_t fOldDataType = 0;
};

/// R, G, B of `count` RGBA pixels through round(255 (v / 255)^(1 / gamma)); gamma below 0.1 uses
/// the exponent 10.
void ApplyGammaTable(TGLPixel32* pixels, int count, float gamma);
/// R, G, B of `count` RGBA pixels through min(255, round(v x factor)).
void ApplyBrightnessTable(TGLPixel32* pixels, int count, float factor);
/// 3-byte B, G, R pixels to R, G, B, 255.
void ExpandBGRToRGBA(const std::uint8_t* source, TGLPixel32* destination, int count);
/// 3-byte R, G, B pixels to R, G, B, 255.
void ExpandRGBToRGBA(const std::uint8_t* source, TGLPixel32* destination, int count);
/// Exchanges the first and third byte of 4-byte pixels (both directions).
void SwapBGRAToRGBA(const std::uint8_t* source, std::uint8_t* destination, int count);

} // namespace tl::render
