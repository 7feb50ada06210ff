/*
 * Holds the settings, image and GL names of a texture and applies them around drawing, alone or as
 * a set spread over several units. Setters store values in plain fields, while Handle() is where
 * the current context gets its name and uploads, so properties can be set long before a context
 * exists. Apply and UnApply bracket the drawing and share the render context passed to both.
 * TGLTextureEx owns its items, each item owns one TGLTexture plus a unit number and a matrix built
 * from offset and scale. Values written directly while an archive is read bypass the usual
 * notification or matrix update, so the reader has to finish that work afterwards.
 */
#pragma once
// TGLTexture: one GL texture object per context with its sampling and environment parameters and its
// image source. The name is made when first bound, the image is uploaded again only when its data was
// flagged as changed, the parameters re-sent only when they were; a texture the driver cannot take
// switches itself to the error image and stays usable. TGLTextureEx adds textures on further units.
#include "foundation/BaseClasses.h"
#include "foundation/VectorGeometry.h"
#include "render/Color.h"
#include "render/GLContextHandles.h"
#include "render/GLState.h"
#include "render/RenderContextInfo.h"
#include "render/TextureImage.h"

#include <memory>
#include <vector>

namespace tl::render {

enum class TGLTextureMode : std::uint8_t
{
    tmDecal,
    tmModulate,
    tmBlend,
    tmReplace,
    tmAdd
};
enum class TGLTextureWrap : std::uint8_t
{
    twBoth,
    twNone,
    twVertical,
    twHorizontal,
    twSeparate
};
enum class TGLSeparateTextureWrap : std::uint8_t
{
    twRepeat,
    twClampToEdge,
    twClampToBorder,
    twMirrorRepeat,
    twMirrorClampToEdge,
    twMirrorClampToBorder
};
enum class TGLMinFilter : std::uint8_t
{
    miNearest,
    miLinear,
    miNearestMipmapNearest,
    miLinearMipmapNearest,
    miNearestMipmapLinear,
    miLinearMipmapLinear
};
enum class TGLMagFilter : std::uint8_t
{
    maNearest,
    maLinear
};
enum class TGLTextureMappingMode : std::uint8_t
{
    tmmUser,
    tmmObjectLinear,
    tmmEyeLinear,
    tmmSphere,
    tmmCubeMapReflection,
    tmmCubeMapNormal,
    tmmCubeMapLight0,
    tmmCubeMapCamera
};
enum class TGLDepthTextureMode : std::uint8_t
{
    dtmLuminance,
    dtmIntensity,
    dtmAlpha
};
enum class TGLTextureCompareMode : std::uint8_t
{
    tcmNone,
    tcmCompareRtoTexture
};
enum class TGLTextureFilteringQuality : std::uint8_t
{
    tfIsotropic,
    tfAnisotropic
};
enum class TGLInternalCompression : std::uint8_t
{
    tcDefault,
    tcNone,
    tcStandard,
    tcHighQuality,
    tcHighSpeed
};
enum class TGLTextureImageAlpha : std::uint8_t
{
    tiaDefault,
    tiaAlphaFromIntensity,
    tiaSuperBlackTransparent,
    tiaLuminance,
    tiaLuminanceSqrt,
    tiaOpaque,
    tiaTopLeftPointColorTransparent,
    tiaInverseLuminance,
    tiaInverseLuminanceSqrt,
    tiaBottomRightPointColorTransparent
};
enum class TGLTextureFormat : std::uint8_t
{
    tfDefault,
    tfRGB,
    tfRGBA,
    tfRGB16,
    tfRGBA16,
    tfAlpha,
    tfLuminance,
    tfLuminanceAlpha,
    tfIntensity,
    tfNormalMap,
    tfRGBAFloat16,
    tfRGBAFloat32,
    tfExtended
};
// Archived as integers: the orders are part of the material library format.
static_assert(int(TGLTextureFormat::tfExtended) == 12);
// Pins the last enumerator alone: counting from tiaDefault at 0, the tenth value is 9, and
// inserting one before it makes it 10 and stops the build. Swapping two earlier values still
// compiles but changes the meaning of stored numbers, so add new ones at the end.
static_assert(int(TGLTextureImageAlpha::tiaBottomRightPointColorTransparent) == 9);
static_assert(int(TGLTextureMappingMode::tmmCubeMapCamera) == 7);

/// Told when a texture switches between generated and user coordinates, or is enabled or disabled.
class IGLTextureNotifyAble
{
public:
    virtual void NotifyTexMapChange(tl::foundation::TObject* sender) = 0;

protected:
    // Protected and non-virtual, so nobody can delete an object through this interface; ownership
    // stays with whoever holds the concrete type.
    ~IGLTextureNotifyAble() = default;
};

/// Four coordinates of a generation plane, notifying the texture when written.
class TGLCoordinates4 : public tl::foundation::TGLUpdateAbleObject
{
public:
    // The starting value goes straight into the field, so building the object notifies nobody.
    TGLCoordinates4(tl::foundation::TPersistent* owner, TVector4f value)
        : TGLUpdateAbleObject(owner), FValue(value)
    {
    }
    [[nodiscard]] const char* ClassName() const override { return "TGLCoordinates4"; }
    void Assign(const tl::foundation::TPersistent* source) override;
    [[nodiscard]] TVector4f AsVector() const { return FValue; }
    // The notifying counterpart of SetDirectVector; use this one for edits after loading, or the
    // owning texture is not told that its plane moved.
    void SetAsVector(TVector4f value);
    /// Writes without notification (archive reading).
    void SetDirectVector(TVector4f value) { FValue = value; }

private:
    TVector4f FValue;
};

// Owns its image and the four generation planes exclusively. It starts out disabled, so a new
// texture has to be enabled explicitly before it can take part in drawing.
class TGLTexture : public tl::foundation::TGLUpdateAbleObject
{
public:
    explicit TGLTexture(tl::foundation::TPersistent* owner);
    ~TGLTexture() override;
    [[nodiscard]] const char* ClassName() const override { return "TGLTexture"; }
    void Assign(const tl::foundation::TPersistent* source) override;
    /// Takes a picture into the image.
    void AssignPicture(const QImage& picture);
    void NotifyChange(tl::foundation::TObject* sender) override;
    void NotifyImageChange();
    void NotifyParamsChange();

    // ---- Image ----
    [[nodiscard]] std::string ImageClassName() const { return FImage->ClassName(); }
    /// A registered source class; another name fails an assertion.
    void SetImageClassName(const std::string& name);
    // Dereferences FImage without a test, as ImageClassName() does, so an image must be present
    // from construction to destruction. The reference is good only until the image is replaced by
    // one of another class; fetch it again after such a change.
    [[nodiscard]] TGLTextureImage& Image() { return *FImage; }
    /// A source of another class replaces the image; then the image assigns from it. Null resets.
    void SetImage(const TGLTextureImage* value);
    // There is one slot, so a new handler replaces the previous one.
    void SetOnTextureNeeded(TTextureNeededEvent handler) { FOnTextureNeeded = std::move(handler); }
    [[nodiscard]] const TTextureNeededEvent& OnTextureNeeded() const { return FOnTextureNeeded; }

    // ---- Properties (image: re-upload; parameters: re-send) ----
    [[nodiscard]] TGLTextureImageAlpha ImageAlpha() const { return FImageAlpha; }
    void SetImageAlpha(TGLTextureImageAlpha v);
    [[nodiscard]] float ImageBrightness() const { return FImageBrightness; }
    void SetImageBrightness(float v);
    [[nodiscard]] float ImageGamma() const { return FImageGamma; }
    void SetImageGamma(float v);
    [[nodiscard]] TGLMagFilter MagFilter() const { return FMagFilter; }
    void SetMagFilter(TGLMagFilter v);
    [[nodiscard]] TGLMinFilter MinFilter() const { return FMinFilter; }
    void SetMinFilter(TGLMinFilter v);
    [[nodiscard]] TGLTextureMode TextureMode() const { return FTextureMode; }
    void SetTextureMode(TGLTextureMode v);
    [[nodiscard]] TGLTextureWrap TextureWrap() const { return FTextureWrap; }
    void SetTextureWrap(TGLTextureWrap v);
    [[nodiscard]] TGLSeparateTextureWrap TextureWrapS() const { return FTextureWrapS; }
    void SetTextureWrapS(TGLSeparateTextureWrap v);
    [[nodiscard]] TGLSeparateTextureWrap TextureWrapT() const { return FTextureWrapT; }
    void SetTextureWrapT(TGLSeparateTextureWrap v);
    [[nodiscard]] TGLSeparateTextureWrap TextureWrapR() const { return FTextureWrapR; }
    void SetTextureWrapR(TGLSeparateTextureWrap v);
    /// tfNormalMap is remembered beside the internal format, so it reads back and converts.
    [[nodiscard]] TGLTextureFormat TextureFormat() const;
    void SetTextureFormat(TGLTextureFormat v);
    // The stored format alone, without the normal map flag: after SetTextureFormat(tfNormalMap)
    // this returns tfRGB8, while TextureFormat() returns tfNormalMap. Code that must tell a normal
    // map from a plain RGB texture has to ask TextureFormat().
    [[nodiscard]] TGLInternalFormat TextureFormatEx() const { return FTextureFormat; }
    void SetTextureFormatEx(TGLInternalFormat v);
    [[nodiscard]] TGLInternalCompression Compression() const { return FCompression; }
    void SetCompression(TGLInternalCompression v);
    [[nodiscard]] TGLTextureFilteringQuality FilteringQuality() const { return FFilteringQuality; }
    void SetFilteringQuality(TGLTextureFilteringQuality v);
    [[nodiscard]] TGLTextureMappingMode MappingMode() const { return FMappingMode; }
    void SetMappingMode(TGLTextureMappingMode v);
    // The planes sit behind pointers that start out empty, yet callers get a reference, so the
    // object has to exist by the time the call returns. The same holds for T, R and Q.
    [[nodiscard]] TGLCoordinates4& MappingSCoordinates();
    [[nodiscard]] TGLCoordinates4& MappingTCoordinates();
    [[nodiscard]] TGLCoordinates4& MappingRCoordinates();
    [[nodiscard]] TGLCoordinates4& MappingQCoordinates();
    [[nodiscard]] TGLColor& EnvColor() { return FEnvColor; }
    void SetEnvColor(TVector4f v);
    [[nodiscard]] TGLColor& BorderColor() { return FBorderColor; }
    void SetBorderColor(TVector4f v);
    [[nodiscard]] bool Disabled() const { return FDisabled; }
    void SetDisabled(bool v);
    [[nodiscard]] bool Enabled() const { return !FDisabled; }
    // Shares the one FDisabled flag and goes through SetDisabled, so whatever that setter triggers
    // happens for both spellings.
    void SetEnabled(bool v) { SetDisabled(!v); }
    [[nodiscard]] float NormalMapScale() const { return FNormalMapScale; }
    void SetNormalMapScale(float v);
    [[nodiscard]] TGLTextureCompareMode TextureCompareMode() const { return fTextureCompareMode; }
    void SetTextureCompareMode(TGLTextureCompareMode v);
    [[nodiscard]] TComparisonFunction TextureCompareFunc() const { return fTextureCompareFunc; }
    void SetTextureCompareFunc(TComparisonFunction v);
    [[nodiscard]] TGLDepthTextureMode DepthTextureMode() const { return fDepthTextureMode; }
    void SetDepthTextureMode(TGLDepthTextureMode v);
    [[nodiscard]] bool KeepImageAfterTransfer() const { return FKeepImageAfterTransfer; }
    // Sets the flag and nothing else: changing it neither notifies nor causes an upload.
    void SetKeepImageAfterTransfer(bool v) { FKeepImageAfterTransfer = v; }

    // ---- GL ----
    /// Allocates and uploads in the current context as needed; the GL name.
    [[nodiscard]] GLuint Handle();
    GLuint AllocateHandle();
    // Answers for the current context only; the same texture may have a name in one context and
    // none in another.
    [[nodiscard]] bool IsHandleAllocated() { return FTextureHandle.IsAllocatedForContext(); }
    [[nodiscard]] TGLTextureHandle& TextureHandle() { return FTextureHandle; }
    [[nodiscard]] TGLVirtualHandle& SamplerHandle() { return FSamplerHandle; }
    void DestroyHandles();
    // Calls Handle() for its side effects, so allocation and upload are done before the caller
    // goes on; the cast drops the [[nodiscard]] name on purpose.
    void PrepareBuildList() { (void)Handle(); }
    [[nodiscard]] int TexWidth() const { return FTexWidth; }
    [[nodiscard]] int TexHeight() const { return FTexHeight; }
    [[nodiscard]] int TexDepth() const { return FTexDepth; }

    void Apply(TRenderContextInfo& rci);
    void UnApply(TRenderContextInfo& rci);
    // Pair with UnApplyAsTextureN using the same n. The texture matrix belongs to the caller and
    // is taken by pointer; the closing call has a flag for putting the identity matrix back.
    void ApplyAsTextureN(int n, TRenderContextInfo& rci, const TMatrix4f* textureMatrix);
    void UnApplyAsTextureN(int n, TRenderContextInfo& rci, bool reloadIdentityTextureMatrix);
    void ApplyAsTexture2(TRenderContextInfo& rci, const TMatrix4f* textureMatrix)
    {
        ApplyAsTextureN(2, rci, textureMatrix);
    }
    void UnApplyAsTexture2(TRenderContextInfo& rci, bool reload) { UnApplyAsTextureN(2, rci, reload); }
    void ApplyMappingMode();
    void UnApplyMappingMode();

    /// Bytes the image takes on the card (with mipmaps and cube faces); cached.
    [[nodiscard]] std::int64_t TextureImageRequiredMemory();
    /// The GL internal format an upload would choose now.
    [[nodiscard]] std::uint32_t OpenGLTextureFormat();
    // Looks at the stored internal format, so a change through either format setter shows up here.
    [[nodiscard]] bool IsFloatType() const { return FormatIsFloat(FTextureFormat); }
    /// Switches to the built-in error picture, nearest filtering, no compression.
    void ReplaceByErrorImage();

protected:
    // Virtual together with UploadParameters, so a derived texture can replace either step
    // separately.
    virtual void UploadImage(GLenum target);
    virtual void UploadParameters(GLenum target);

private:
    // Takes the image by value, so the caller gives up ownership with std::move and must not use
    // its pointer afterwards.
    void AdoptImage(std::unique_ptr<TGLTextureImage> image);
    // The name is a non-const reference: a replacement written into it reaches the code that asked
    // for the file.
    void ImageTextureNeeded(tl::foundation::TObject& sender, std::string& name);
    void NotifyOwnerTexMapChange();
    // Const, so it leaves FCompression as it was set and Compression() keeps reporting the user's
    // choice.
    [[nodiscard]] TGLInternalCompression EffectiveCompression() const;
    void ApplyEnvironment();
    void LoadCubeMapTextureMatrix(TRenderContextInfo& rci);

    // Members are destroyed in reverse order of declaration, so the image and the planes go before
    // the two handles.
    TGLTextureHandle FTextureHandle;
    TGLVirtualHandle FSamplerHandle;
    TGLInternalFormat FTextureFormat = TGLInternalFormat::tfRGBA8;
    bool FNormalMap = false; ///< TextureFormat was set to tfNormalMap (stored as tfRGB8)
    TGLTextureMode FTextureMode = TGLTextureMode::tmDecal;
    TGLTextureWrap FTextureWrap = TGLTextureWrap::twBoth;
    // A mipmapping filter by default. GL treats a texture with missing mip levels as incomplete
    // under such a filter, so the levels have to be supplied along with the base image.
    TGLMinFilter FMinFilter = TGLMinFilter::miLinearMipmapLinear;
    TGLMagFilter FMagFilter = TGLMagFilter::maLinear;
    bool FDisabled = true;
    std::unique_ptr<TGLTextureImage> FImage;
    TGLTextureImageAlpha FImageAlpha = TGLTextureImageAlpha::tiaDefault;
    float FImageBrightness = 1.0f;
    float FImageGamma = 1.0f;
    TGLTextureMappingMode FMappingMode = TGLTextureMappingMode::tmmUser;
    std::unique_ptr<TGLCoordinates4> FMapSCoordinates, FMapTCoordinates, FMapRCoordinates, FMapQCoordinates;
    TTextureNeededEvent FOnTextureNeeded;
    TGLInternalCompression FCompression = TGLInternalCompression::tcDefault;
    // -1 cannot be a byte count, so it marks the size as not yet worked out; a change to size or
    // format makes a cached value stale. 64 bits are needed: 16384 x 16384 texels of 16 bytes take
    // 4,294,967,296 bytes before any mipmaps.
    std::int64_t FRequiredMemorySize = -1;
    TGLTextureFilteringQuality FFilteringQuality = TGLTextureFilteringQuality::tfIsotropic;
    int FTexWidth = 0, FTexHeight = 0, FTexDepth = 0;
    TGLColor FEnvColor;
    TGLColor FBorderColor;
    float FNormalMapScale = 0.125f;
    // The three getters return these fields whatever FTextureWrap holds, so reading them does not
    // tell whether separate wrapping is in force.
    TGLSeparateTextureWrap FTextureWrapS = TGLSeparateTextureWrap::twRepeat;
    TGLSeparateTextureWrap FTextureWrapT = TGLSeparateTextureWrap::twRepeat;
    TGLSeparateTextureWrap FTextureWrapR = TGLSeparateTextureWrap::twRepeat;
    TGLTextureCompareMode fTextureCompareMode = TGLTextureCompareMode::tcmNone;
    // GL consults the comparison function only while compare mode is on, so this default has no
    // effect alongside tcmNone.
    TComparisonFunction fTextureCompareFunc = TComparisonFunction::cfLEqual;
    TGLDepthTextureMode fDepthTextureMode = TGLDepthTextureMode::dtmLuminance;
    bool FKeepImageAfterTransfer = false;
};

// Declared ahead because an item refers to its collection, while the collection is defined after
// the item.
class TGLTextureEx;

/// A texture on a further unit, with its own offset and scale.
class TGLTextureExItem : public tl::foundation::TGLUpdateAbleObject, public IGLTextureNotifyAble
{
public:
    // The collection is kept as a plain pointer and must outlive the item, which holds when the
    // collection itself owns it.
    TGLTextureExItem(TGLTextureEx& collection, int id);
    [[nodiscard]] const char* ClassName() const override { return "TGLTextureExItem"; }
    void Assign(const tl::foundation::TPersistent* source) override;
    void NotifyChange(tl::foundation::TObject* sender) override;
    void NotifyTexMapChange(tl::foundation::TObject* sender) override;
    [[nodiscard]] TGLTexture& Texture() { return *FTexture; }
    [[nodiscard]] int TextureIndex() const { return FTextureIndex; }
    void SetTextureIndex(int value);
    [[nodiscard]] TVector4f TextureOffset() const { return FTextureOffset; }
    void SetTextureOffset(TVector4f value);
    [[nodiscard]] TVector4f TextureScale() const { return FTextureScale; }
    void SetTextureScale(TVector4f value);
    /// Writes without recomputing the matrix (archive reading computes once afterwards).
    void SetOffsetScaleDirect(TVector4f offset, TVector4f scale)
    {
        FTextureOffset = offset;
        FTextureScale = scale;
    }
    // Has to run after SetOffsetScaleDirect, since that changes the two vectors only. On a new
    // item, a direct scale of (2, 2, 1, 0) still leaves TextureMatrix() as identity and
    // TextureMatrixIsIdentity() true until this call.
    void ComputeTextureMatrix();
    [[nodiscard]] bool TextureMatrixIsIdentity() const { return FTextureMatrixIsIdentity; }
    [[nodiscard]] const TMatrix4f& TextureMatrix() const { return FTextureMatrix; }
    // Shows the unit number, not the position in the collection: an item on unit 3 reads "Tex [3]"
    // even if it is the first one.
    [[nodiscard]] std::string DisplayName() const { return "Tex [" + std::to_string(FTextureIndex) + "]"; }
    void Apply(TRenderContextInfo& rci);
    void UnApply(TRenderContextInfo& rci);

private:
    TGLTextureEx* FCollection;
    std::unique_ptr<TGLTexture> FTexture;
    int FTextureIndex;
    // Zero offset, unit scale, the identity flag and the identity matrix agree, so a new item
    // needs no computation. Change one of these defaults and the others must follow.
    TVector4f FTextureOffset{0, 0, 0, 0};
    TVector4f FTextureScale{1, 1, 1, 0};
    bool FTextureMatrixIsIdentity = true;
    TMatrix4f FTextureMatrix = tl::foundation::cIdentityMatrix4f;
    // A flag rather than a count, so it cannot keep track of nested Apply calls on one item.
    bool FApplied = false;
};

// Each item lives in its own allocation, so references from Add() and Items() survive growth of
// the vector.
class TGLTextureEx : public tl::foundation::TGLUpdateAbleObject
{
public:
    explicit TGLTextureEx(tl::foundation::TPersistent* owner) : TGLUpdateAbleObject(owner) {}
    [[nodiscard]] const char* ClassName() const override { return "TGLTextureEx"; }
    void Assign(const tl::foundation::TPersistent* source) override;
    TGLTextureExItem& Add();
    // Destroys the items with their textures, so earlier references dangle. FNextID is left alone
    // and no notification is sent from here.
    void Clear() { FItems.clear(); }
    [[nodiscard]] int Count() const { return int(FItems.size()); }
    // at() throws std::out_of_range for a bad index. A negative one is caught too, since -1
    // converts to the largest std::size_t.
    [[nodiscard]] TGLTextureExItem& Items(int index) { return *FItems.at(std::size_t(index)); }
    void Apply(TRenderContextInfo& rci);
    void UnApply(TRenderContextInfo& rci);
    void Loaded();
    // Takes a unit number, which need not equal an index into Items(): the item at index 0 may sit
    // on unit 3.
    [[nodiscard]] bool IsTextureEnabled(int textureUnit) const;

private:
    std::vector<std::unique_ptr<TGLTextureExItem>> FItems;
    int FNextID = 0;
};

} // namespace tl::render
