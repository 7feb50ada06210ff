#pragma once
// The image sources of a texture: each says how large its image is, which texture target it needs,
// and hands out a pixel store (TGLImage) when the texture uploads. Also the registry of source classes
// a texture can make by class name and the table of picture file extensions.
#include "foundation/BaseClasses.h"
#include "render/GLImage.h"
#include "render/TextureFormat.h"

#include <QImage>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tl::render {

class TGLTexture;

/// A texture that cannot get its image, or a library texture that cannot be found.
class ETexture : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// May rewrite the name of a texture file before it is opened.
using TTextureNeededEvent =
    std::function<void(tl::foundation::TObject& sender, std::string& textureFileName)>;

class TGLTextureImage : public tl::foundation::TGLUpdateAbleObject
{
public:
    /// The owner must be a texture or null.
    explicit TGLTextureImage(tl::foundation::TPersistent* owner);
    ~TGLTextureImage() override;
    [[nodiscard]] const char* ClassName() const override { return "TGLTextureImage"; }

    [[nodiscard]] TGLTexture* OwnerTexture() const { return FOwnerTexture; }
    [[nodiscard]] const std::string& ResourceName() const { return FResourceFile; }
    void SetResourceName(std::string name) { FResourceFile = std::move(name); }
    void SetOnTextureNeeded(TTextureNeededEvent handler) { FOnTextureNeeded = std::move(handler); }

    [[nodiscard]] virtual bool UploadsItself() const { return false; }
    virtual void UploadToTexture(TGLInternalFormat) {}
    [[nodiscard]] virtual TGLTextureTarget NativeTextureTarget() = 0;
    [[nodiscard]] virtual int Width() { return 0; }
    [[nodiscard]] virtual int Height() { return 0; }
    [[nodiscard]] virtual int Depth() { return 0; }
    [[nodiscard]] virtual std::string FriendlyName() const { return {}; }
    [[nodiscard]] virtual std::string FriendlyDescription() const { return FriendlyName(); }
    /// The pixel store, built on demand and owned by the image; null when the source has none.
    [[nodiscard]] virtual TGLImage* GetBitmap32() { return nullptr; }
    virtual void ReleaseBitmap32() {}
    virtual void SaveToFile(const std::string& fileName);
    virtual void LoadFromFile(const std::string& fileName);
    /// Drops the pixel store and tells the texture its image changed.
    virtual void Invalidate();
    /// Flags the texture's data and parameters as changed and tells the texture.
    void NotifyChange(tl::foundation::TObject* sender) override;
    /// A 32-bit picture of the pixel store (a null picture without one).
    [[nodiscard]] QImage AsBitmap();
    /// Fills the picture with the pixel store as 32-bit rows, top row first unless the store takes
    /// pictures the other way up; a source without pixels leaves a null picture.
    void AssignToBitmap(QImage& bitmap);

protected:
    /// Offers the name to the texture-needed handler, which may rewrite it.
    [[nodiscard]] std::string DoTextureNeeded(const std::string& fileName);

    TGLTexture* FOwnerTexture = nullptr;
    TTextureNeededEvent FOnTextureNeeded;
    std::string FResourceFile;
};

class TGLBlankImage : public TGLTextureImage
{
public:
    explicit TGLBlankImage(tl::foundation::TPersistent* owner);
    ~TGLBlankImage() override;
    [[nodiscard]] const char* ClassName() const override { return "TGLBlankImage"; }
    void Assign(const tl::foundation::TPersistent* source) override;

    [[nodiscard]] TGLTextureTarget NativeTextureTarget() override;
    [[nodiscard]] int Width() override { return fWidth; }
    [[nodiscard]] int Height() override { return fHeight; }
    [[nodiscard]] int Depth() override { return fDepth; }
    void SetWidth(int value);
    void SetHeight(int value);
    void SetDepth(int value);
    [[nodiscard]] bool CubeMap() const { return fCubeMap; }
    void SetCubeMap(bool value);
    [[nodiscard]] bool TextureArray() const { return fArray; }
    void SetTextureArray(bool value);
    [[nodiscard]] std::uint32_t ColorFormat() const { return fColorFormat; }
    void SetColorFormat(std::uint32_t value) { fColorFormat = value; }
    [[nodiscard]] std::string FriendlyName() const override { return "Blank Image"; }
    [[nodiscard]] std::string FriendlyDescription() const override;
    TGLImage* GetBitmap32() override;
    void ReleaseBitmap32() override;
    /// The "[BlankImage]" descriptor: Width, Height and Depth lines.
    void SaveToFile(const std::string& fileName) override;
    void LoadFromFile(const std::string& fileName) override;

private:
    std::unique_ptr<TGLImage> fBitmap;
    int fWidth = 256;
    int fHeight = 256;
    int fDepth = 0;
    std::uint32_t fColorFormat = 0x1908; // GL_RGBA
    bool fCubeMap = false;
    bool fArray = false;
};

/// A picture held in memory (a null QImage when empty).
class TGLPictureImage : public TGLTextureImage
{
public:
    using TGLTextureImage::TGLTextureImage;
    ~TGLPictureImage() override;
    [[nodiscard]] const char* ClassName() const override { return "TGLPictureImage"; }
    void Assign(const tl::foundation::TPersistent* source) override;
    [[nodiscard]] TGLTextureTarget NativeTextureTarget() override { return TGLTextureTarget::ttTexture2D; }
    [[nodiscard]] int Width() override { return FGLPicture.width(); }
    [[nodiscard]] int Height() override { return FGLPicture.height(); }
    [[nodiscard]] const QImage& Picture() const { return FGLPicture; }
    /// Takes the picture; the image invalidates unless an update is open.
    void SetPicture(const QImage& picture);
    TGLImage* GetBitmap32() override;
    void ReleaseBitmap32() override;
    void BeginUpdate();
    void EndUpdate();

protected:
    void HandlePictureChange() { Invalidate(); }
    /// Replaces the picture without invalidating.
    void SetPictureQuietly(const QImage& picture) { FGLPicture = picture; }

    std::unique_ptr<TGLImage> FBitmap;
    QImage FGLPicture;
    int FUpdateCounter = 0;
};

class TGLPersistentImage : public TGLPictureImage
{
public:
    using TGLPictureImage::TGLPictureImage;
    [[nodiscard]] const char* ClassName() const override { return "TGLPersistentImage"; }
    [[nodiscard]] std::string FriendlyName() const override { return "Persistent Image"; }
    [[nodiscard]] std::string FriendlyDescription() const override;
    void SaveToFile(const std::string& fileName) override;
    /// Raises ETexture "Could not open file: %s" when the picture cannot be read.
    void LoadFromFile(const std::string& fileName) override;
};

class TGLPicFileImage : public TGLPictureImage
{
public:
    using TGLPictureImage::TGLPictureImage;
    [[nodiscard]] const char* ClassName() const override { return "TGLPicFileImage"; }
    void Assign(const tl::foundation::TPersistent* source) override;
    [[nodiscard]] const std::string& PictureFileName() const { return FPictureFileName; }
    void SetPictureFileName(const std::string& value);
    [[nodiscard]] int Width() override { return FWidth; }
    [[nodiscard]] int Height() override { return FHeight; }
    [[nodiscard]] std::string FriendlyName() const override { return "PicFile Image"; }
    [[nodiscard]] std::string FriendlyDescription() const override
    {
        return "Image data is retrieved from a file.";
    }
    void Invalidate() override;
    /// Reads the file when no store exists; a missing file is reported once per name and gives the
    /// error image.
    TGLImage* GetBitmap32() override;
    void ReleaseBitmap32() override;
    /// A link file: the picture file name as text.
    void SaveToFile(const std::string& fileName) override;
    void LoadFromFile(const std::string& fileName) override;

private:
    std::string FPictureFileName;
    bool FAlreadyWarnedAboutMissingFile = false;
    int FWidth = 0;
    int FHeight = 0;
};

enum class TGLCubeMapTarget : std::uint8_t
{
    cmtPX,
    cmtNX,
    cmtPY,
    cmtNY,
    cmtPZ,
    cmtNZ
};

class TGLCubeMapImage : public TGLTextureImage
{
public:
    using TGLTextureImage::TGLTextureImage;
    ~TGLCubeMapImage() override;
    [[nodiscard]] const char* ClassName() const override { return "TGLCubeMapImage"; }
    void Assign(const tl::foundation::TPersistent* source) override;
    [[nodiscard]] TGLTextureTarget NativeTextureTarget() override { return TGLTextureTarget::ttTextureCube; }
    [[nodiscard]] int Width() override { return FPicture[0].width(); }
    [[nodiscard]] int Height() override { return FPicture[0].height(); }
    [[nodiscard]] std::string FriendlyName() const override { return "CubeMap Image"; }
    [[nodiscard]] std::string FriendlyDescription() const override
    {
        return "Image data is contain 6 pictures of cubemap faces.";
    }
    [[nodiscard]] const QImage& GetPicture(TGLCubeMapTarget face) const
    {
        return FPicture[std::size_t(face)];
    }
    void SetPicture(TGLCubeMapTarget face, const QImage& picture);
    /// Rebuilds the cube store from the six faces; faces that differ from face 0 in size give the
    /// error image.
    TGLImage* GetBitmap32() override;
    void ReleaseBitmap32() override;
    void BeginUpdate();
    void EndUpdate();
    /// Version word 256, then six BMP images (PX, NX, PY, NY, PZ, NZ).
    void SaveToFile(const std::string& fileName) override;
    void LoadFromFile(const std::string& fileName) override;

private:
    std::unique_ptr<TGLImage> FImage;
    int FUpdateCounter = 0;
    std::array<QImage, 6> FPicture;
};

// ---- Registries ----------------------------------------------------------------------------------

using TTextureImageFactory = std::unique_ptr<TGLTextureImage> (*)(tl::foundation::TPersistent* owner);
void RegisterTextureImageClass(const std::string& className, TTextureImageFactory factory);
/// The factory registered under exactly this class name (case-sensitive), or null.
[[nodiscard]] TTextureImageFactory TextureImageClassByName(const std::string& className);
/// The four sources, in registration order.
[[nodiscard]] std::vector<std::string> TextureImageClassNames();

/// A picture format: the reader's format name ("bmp", "png").
using TGraphicClass = std::string;
void RegisterGraphicExtension(const std::string& extension, const TGraphicClass& graphicClass);
/// One leading "." is dropped; compared without regard to case with the formats the picture reader
/// knows. Empty when none.
[[nodiscard]] TGraphicClass LookUpGraphicClass(std::string extension);
struct TPictureFormat
{
    std::string Extension;
    std::string Description;
    TGraphicClass GraphicClass;
};
[[nodiscard]] std::vector<TPictureFormat> ListRegisteredPictureFormats();
/// The picture of a file, or none when the file is missing or its format unknown. A damaged file of a
/// known format raises EInvalidGraphic.
[[nodiscard]] std::optional<QImage> LoadGraphicFromFile(const std::string& fileName);

/// A relative file name resolved against the program's folder (the working directory stays as it is).
[[nodiscard]] std::string ResolveAgainstProgramFolder(const std::string& fileName);

} // namespace tl::render
