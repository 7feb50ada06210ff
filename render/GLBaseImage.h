#pragma once
// TGLBaseImage: the pixel store textures are uploaded from and read into. One block holds a chain
// of up to 16 mipmap levels; each level holds a picture, six cube faces (+X -X +Y -Y +Z -Z), the
// slices of a volume or the layers of an array, rows bottom first, in one client layout. The level
// descriptors are recomputed from descriptor 0 whenever the size is asked for.
#include "foundation/ApplicationFileIO.h"
#include "foundation/Classes.h"
#include "render/GLContextHandles.h"
#include "render/GLContextManager.h"
#include "render/ImageUtils.h"
#include "render/TextureFormat.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tl::render {

inline constexpr int cMaxImageLevels = 16;
/// The largest pixel store the program accepts; larger pictures are refused with a message.
inline constexpr std::size_t cMaxImageDataSize = std::size_t(1) << 30; ///< bytes

enum class TGLLODStreamingState : std::uint8_t
{
    ssKeeping, ssLoading, ssLoaded, ssTransfered
};

/// One level. PBO, MapAddress and StreamOffset carry level streaming, which nothing here performs:
/// they are empty unless a stream fills them, and belong to the image that holds them (never copied
/// with the layout); the image frees the pixel buffer.
struct TGLImageLevelDesc
{
    int Width = 0;
    int Height = 0;
    int Depth = 0;
    std::unique_ptr<TGLUnpackPBOHandle> PBO; ///< the level's pixel-unpack buffer while it streams
    void* MapAddress = nullptr;              ///< where PBO is mapped while the stream writes it
    std::size_t Offset = 0;                  ///< bytes from the start of the data
    std::uint32_t StreamOffset = 0;          ///< bytes of the level's start in the source stream
    std::size_t Size = 0;                    ///< bytes, a multiple of 4
    TGLLODStreamingState State = TGLLODStreamingState::ssKeeping;
};

struct TGLPixel24
{
    std::uint8_t R, G, B;
};
struct TGLPixel32
{
    std::uint8_t R, G, B, A;
};
static_assert(sizeof(TGLPixel24) == 3 && sizeof(TGLPixel32) == 4);

/// The size a texture was given by an upload.
struct TGLTextureSize
{
    int Width = 0;
    int Height = 0;
    int Depth = 0;
};

/// n := n div 2, never below 1.
void HalveDimension(int& n);
/// Levels of a full chain; depth halves only with halveDepth.
[[nodiscard]] int MipLevelCount(int width, int height, int depth, bool halveDepth);

class TGLBaseImage : public tl::foundation::TDataFile
{
public:
    TGLBaseImage();
    /// Frees the pixels, the streaming's finish event, the levels' pixel buffers and its source.
    ~TGLBaseImage() override;
    [[nodiscard]] const char* ClassName() const override { return "TGLBaseImage"; }

    /// From another image: its shape, layout and pixels. Nothing from a null source.
    void Assign(const tl::foundation::TPersistent* source) override;

    [[nodiscard]] std::uint8_t* Data() { return fData.empty() ? nullptr : fData.data(); }
    [[nodiscard]] const std::uint8_t* Data() const { return fData.empty() ? nullptr : fData.data(); }
    [[nodiscard]] std::span<std::uint8_t> Bytes() { return fData; }
    [[nodiscard]] std::span<const std::uint8_t> Bytes() const { return fData; }
    [[nodiscard]] int LevelCount() const { return fLevelCount; }
    [[nodiscard]] TGLInternalFormat InternalFormat() const { return fInternalFormat; }
    [[nodiscard]] std::uint32_t ColorFormat() const { return fColorFormat; }
    [[nodiscard]] std::uint32_t DataType() const { return fDataType; }
    [[nodiscard]] int ElementSize() const { return fElementSize; }
    [[nodiscard]] bool CubeMap() const { return fCubeMap; }
    [[nodiscard]] bool TextureArray() const { return fTextureArray; }
    [[nodiscard]] int Width() const { return FLOD[0].Width; }
    [[nodiscard]] int Height() const { return FLOD[0].Height; }
    [[nodiscard]] int Depth() const { return FLOD[0].Depth; }

    [[nodiscard]] int LevelWidth(int level) const { return Level(level).Width; }
    [[nodiscard]] int LevelHeight(int level) const { return Level(level).Height; }
    [[nodiscard]] int LevelDepth(int level) const { return Level(level).Depth; }
    /// The level's streaming pixel buffer; null while it has none.
    [[nodiscard]] TGLUnpackPBOHandle* LevelPixelBuffer(int level) const { return Level(level).PBO.get(); }
    [[nodiscard]] std::size_t LevelOffset(int level) const { return Level(level).Offset; }
    [[nodiscard]] std::size_t LevelSizeInByte(int level) const { return Level(level).Size; }
    [[nodiscard]] TGLLODStreamingState LevelStreamingState(int level) const { return Level(level).State; }
    void SetLevelStreamingState(int level, TGLLODStreamingState state);

    [[nodiscard]] TGLTextureTarget GetTextureTarget() const;
    /// Bytes of the levels present; 0 for an empty image.
    [[nodiscard]] std::size_t DataSize();
    void UpdateLevelsInfo();
    [[nodiscard]] bool IsEmpty() const { return FLOD[0].Width == 0 || FLOD[0].Height == 0; }
    [[nodiscard]] bool IsCompressed() const { return FormatIsCompressed(fInternalFormat); }
    [[nodiscard]] bool IsVolume() const { return FLOD[0].Depth > 0 && !fTextureArray && !fCubeMap; }
    [[nodiscard]] std::uint8_t* LevelDataPointer(int level);
    [[nodiscard]] std::uint8_t* FaceDataPointer(int level, int face);

    /// Turns the image into one 2D level of RGBA bytes; a layout that cannot be converted is logged
    /// and leaves the error picture.
    void Narrow();
    /// The built-in 64 x 64 RGB error picture.
    void SetErrorImage();
    /// Keeps level 0 only (the data block is left as it is).
    virtual void UnMipmap();
    /// Computes the lower levels with the filter. Layouts the packers cannot write (compressed and
    /// packed types) keep one level: the GL builds their chains itself.
    virtual void GenerateMipmap(TImageFilterFunction filter);
    /// Sends the levels, faces, slices or layers into the handle's texture in the current context,
    /// which is bound on the active unit. A size the context cannot hold is rescaled (Lanczos-3) or,
    /// where that is not possible, uploaded without pixels. None for a handle without target.
    [[nodiscard]] virtual std::optional<TGLTextureSize> RegisterAsOpenGLTexture(TGLTextureHandle& handle, bool mipmapGen,
                                                                              std::uint32_t texFormat);
    /// Reads every level of the handle's texture back (in the current context, else the handle's).
    /// False, with nothing changed, when there is no context, the texture still waits for its
    /// upload, or the driver reports a texture the store cannot hold.
    virtual bool AssignFromTexture(TGLTextureHandle& handle, bool castToFormat,
                                   TGLInternalFormat intFormat = TGLInternalFormat::tfRGBA8,
                                   std::uint32_t colorFormat = 0, std::uint32_t dataType = 0);

    /// A vertical cross (3 x 4 faces) becomes a cube map; false and no change when the shape does not fit.
    bool ConvertCrossToCubeMap();
    /// col x row tiles become the slices of a volume or the layers of an array.
    bool ConvertToVolume(int col, int row, bool makeArray);

protected:
    /// Whether the store has a shape without meaningful pixels (only TGLImage can be blank).
    [[nodiscard]] virtual bool StoreIsBlank() const { return false; }
    virtual void SetStoreBlank(bool) {}
    [[nodiscard]] const TGLImageLevelDesc& Level(int level) const;
    /// Resizes the block to the given bytes, keeping what fits; refuses more than cMaxImageDataSize.
    void ReallocData(std::size_t bytes);
    /// Bytes of one picture (face, slice or layer) of a level.
    [[nodiscard]] std::size_t PictureSize(int level) const;
    /// Pictures per level: layers of an array, faces of a cube map, otherwise 1.
    [[nodiscard]] int PicturesPerLevel() const;
    void SetRGBA8Layout();
    /// The other descriptors' layout (sizes, offsets, streaming states); this image's streaming
    /// carriers stay as they are.
    void CopyLevelLayout(const std::array<TGLImageLevelDesc, cMaxImageLevels>& from);

    // Level streaming: empty unless a stream fills them.
    std::unique_ptr<tl::foundation::TStream> FSourceStream;
    int FStreamLevel = 0; ///< 0 .. cMaxImageLevels - 1
    std::unique_ptr<TFinishTaskEvent> FFinishEvent;
    std::vector<std::uint8_t> fData;
    std::array<TGLImageLevelDesc, cMaxImageLevels> FLOD{};
    int fLevelCount = 1;
    std::uint32_t fColorFormat;
    TGLInternalFormat fInternalFormat = TGLInternalFormat::tfRGBA8;
    std::uint32_t fDataType;
    int fElementSize = 4;
    bool fCubeMap = false;
    bool fTextureArray = false;
};

/// Refuses, with a message, a picture whose RGBA store would exceed cMaxImageDataSize.
void CheckImageSize(int width, int height, int bytesPerPixel);

} // namespace tl::render
