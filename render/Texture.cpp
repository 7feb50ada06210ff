/*
 * Holds a texture's settings and image and brings its GL object up to date when the texture is
 * used. Setters mark either the texture handle (pixels) or the sampler handle (parameters) stale,
 * and Handle() sends what is stale. Apply and ApplyAsTextureN then bind the result and, outside a
 * forward context, set up the fixed-function environment and coordinate generation, which the
 * matching UnApply call takes back. The extra-unit items wrap a texture with a unit index and a
 * texture matrix, and their collection applies them together and routes coordinates to the units
 * that need them.
 */
#include "render/Texture.h"

#include "foundation/Assert.h"
#include "render/GLContext.h"
#include "render/MultitextureCoordinator.h"
#include "render/PipelineTransformation.h"

#include <cmath>
#include <cstring>
#include <optional>

namespace tl::render {

using namespace tl::foundation;

namespace {

constexpr const char* cUnit = "GLTexture";

// Indexed by TGLTextureFormat, so the order must follow that enum; tfExtended has no entry. Two
// formats occur twice: tfRGBA8 serves tfDefault and tfRGBA, and tfRGB8 serves tfRGB and
// tfNormalMap. Reading a format back therefore needs FNormalMap for the second pair, and a texture
// set to tfRGBA reads back as tfDefault.
constexpr TGLInternalFormat cTextureFormatTable[] = {
    TGLInternalFormat::tfRGBA8,             // tfDefault
    TGLInternalFormat::tfRGB8,              // tfRGB
    TGLInternalFormat::tfRGBA8,             // tfRGBA
    TGLInternalFormat::tfRGB5,              // tfRGB16
    TGLInternalFormat::tfRGBA4,             // tfRGBA16
    TGLInternalFormat::tfALPHA8,            // tfAlpha
    TGLInternalFormat::tfLUMINANCE8,        // tfLuminance
    TGLInternalFormat::tfLUMINANCE8_ALPHA8, // tfLuminanceAlpha
    TGLInternalFormat::tfINTENSITY8,        // tfIntensity
    TGLInternalFormat::tfRGB8,              // tfNormalMap
    TGLInternalFormat::tfRGBA_FLOAT16,      // tfRGBAFloat16
    TGLInternalFormat::tfRGBA_FLOAT32,      // tfRGBAFloat32
};

bool IsCubeTarget(TGLTextureTarget t)
{
    return t == TGLTextureTarget::ttTextureCube || t == TGLTextureTarget::ttTextureCubeArray;
}
bool IsMultisample(TGLTextureTarget t)
{
    return t == TGLTextureTarget::ttTexture2DMultisample ||
           t == TGLTextureTarget::ttTexture2DMultisampleArray;
}
// Relies on the enum listing the two filters without mipmaps first, the same order as minTable in
// UploadParameters.
bool IsMipmapFilter(TGLMinFilter f)
{
    return f >= TGLMinFilter::miNearestMipmapNearest;
}

GLenum SeparateWrapEnum(TGLSeparateTextureWrap w)
{
    switch (w) {
    case TGLSeparateTextureWrap::twRepeat:
        return GL_REPEAT;
    case TGLSeparateTextureWrap::twClampToEdge:
        return GL_CLAMP_TO_EDGE;
    case TGLSeparateTextureWrap::twClampToBorder:
        return GL_CLAMP_TO_BORDER;
    case TGLSeparateTextureWrap::twMirrorRepeat:
        return GL_MIRRORED_REPEAT;
    case TGLSeparateTextureWrap::twMirrorClampToEdge:
        return GL_MIRROR_CLAMP_TO_EDGE_EXT;
    case TGLSeparateTextureWrap::twMirrorClampToBorder:
        return GL_MIRROR_CLAMP_TO_BORDER_EXT;
    }
    return GL_REPEAT;
}

GLenum ComparisonEnum(TComparisonFunction f)
{
    // The enum value is used directly as the index, so both orders must match.
    constexpr GLenum table[] = {GL_NEVER, GL_ALWAYS,  GL_LESS,     GL_LEQUAL,
                                GL_EQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL};
    return table[std::size_t(f)];
}

} // namespace

// ---- TGLCoordinates4 ------------------------------------------------------------------------------

void TGLCoordinates4::Assign(const TPersistent* source)
{
    // Goes through SetAsVector, so copying coordinates also notifies the owner chain.
    if (auto* other = dynamic_cast<const TGLCoordinates4*>(source)) {
        SetAsVector(other->FValue);
        return;
    }
    TGLUpdateAbleObject::Assign(source);
}

void TGLCoordinates4::SetAsVector(TVector4f value)
{
    FValue = value;
    NotifyChange(this);
}

// ---- TGLTexture -----------------------------------------------------------------------------------

TGLTexture::TGLTexture(TPersistent* owner)
    : TGLUpdateAbleObject(owner), FEnvColor(this, {0, 0, 0, 0}, {}), FBorderColor(this, {0, 0, 0, 0}, {})
{
    // As the allocator only hands out the marker 1, no GL sampler object exists. The handle
    // records whether the parameters stored in the texture object are out of date.
    FSamplerHandle.FOnAllocate = [](TGLVirtualHandle&, GLuint& name) { name = 1; };
    FSamplerHandle.FOnDestroy = [](TGLVirtualHandle&, GLuint& name) { name = 0; };
    // An image is present from construction on, which is why the other methods use FImage without
    // testing it.
    AdoptImage(std::make_unique<TGLPersistentImage>(this));
}

TGLTexture::~TGLTexture()
{
    DestroyHandles();
}

// Takes over the image and routes its requests for a texture file to this object. The callback
// captures this, so an image must not outlive the texture that adopted it.
void TGLTexture::AdoptImage(std::unique_ptr<TGLTextureImage> image)
{
    image->SetOnTextureNeeded(
        [this](TObject& sender, std::string& name) { ImageTextureNeeded(sender, name); });
    FImage = std::move(image);
}

void TGLTexture::ImageTextureNeeded(TObject& sender, std::string& name)
{
    if (FOnTextureNeeded)
        FOnTextureNeeded(sender, name);
}

void TGLTexture::SetImageClassName(const std::string& name)
{
    // Naming the class already in use keeps the present image together with its content.
    if (name.empty() || name == FImage->ClassName())
        return;
    const TTextureImageFactory factory = TextureImageClassByName(name);
    TL_ASSERT_IN(cUnit, factory != nullptr,
                 ("Make sure you include the unit for " + name + " in your uses clause").c_str());
    AdoptImage(factory(this));
}

// Null puts a fresh TGLPersistentImage in place rather than leaving the texture without an image.
// For another class, a new image of that class is made first, so that Assign copies between images
// of the same kind.
void TGLTexture::SetImage(const TGLTextureImage* value)
{
    if (!value) {
        AdoptImage(std::make_unique<TGLPersistentImage>(this));
        return;
    }
    if (std::strcmp(value->ClassName(), FImage->ClassName()) != 0)
        AdoptImage(TextureImageClassByName(value->ClassName())(this));
    FImage->Assign(value);
}

// Copies most fields directly, without the setters and their separate notifications, and marks
// both handles stale at the end, so the next Handle() sends pixels and parameters again.
void TGLTexture::Assign(const TPersistent* source)
{
    if (!source) {
        // Assigning null disables the texture and resets its image; the remaining settings keep
        // their values.
        SetDisabled(true);
        SetImage(nullptr);
    } else if (source == this) {
        return;
    } else if (auto* other = dynamic_cast<const TGLTexture*>(source)) {
        // The mapping accessors are not const because they create missing coordinates on demand.
        // Copying can therefore allocate default coordinates in the source as well, which is why
        // the const is cast away.
        auto* o = const_cast<TGLTexture*>(other);
        FImageAlpha = o->FImageAlpha;
        FTextureMode = o->FTextureMode;
        FTextureWrap = o->FTextureWrap;
        FTextureFormat = o->FTextureFormat;
        FNormalMap = o->FNormalMap;
        FCompression = o->FCompression;
        FMinFilter = o->FMinFilter;
        FMagFilter = o->FMagFilter;
        FMappingMode = o->FMappingMode;
        MappingSCoordinates().Assign(&o->MappingSCoordinates());
        MappingTCoordinates().Assign(&o->MappingTCoordinates());
        MappingRCoordinates().Assign(&o->MappingRCoordinates());
        MappingQCoordinates().Assign(&o->MappingQCoordinates());
        FDisabled = o->FDisabled;
        SetImage(o->FImage.get());
        FImageBrightness = o->FImageBrightness;
        FImageGamma = o->FImageGamma;
        FFilteringQuality = o->FFilteringQuality;
        FEnvColor.SetDirectColor(o->FEnvColor.Color());
        FBorderColor.SetDirectColor(o->FBorderColor.Color());
        FNormalMapScale = o->FNormalMapScale;
    } else {
        TGLUpdateAbleObject::Assign(source);
        return;
    }
    FTextureHandle.NotifyChangesOfData();
    FSamplerHandle.NotifyChangesOfData();
    NotifyChange(this);
}

// A picture image takes the QImage itself; for the other image classes it is first converted into
// a TGLImage that their Assign receives.
void TGLTexture::AssignPicture(const QImage& picture)
{
    if (auto* pictureImage = dynamic_cast<TGLPictureImage*>(FImage.get())) {
        pictureImage->SetPicture(picture);
        return;
    }
    TGLImage store;
    store.AssignFromBitmap(picture);
    FImage->Assign(&store);
}

// Passes a change on, first to an extra-unit item if one owns this texture. Only a sender that is
// an image marks the pixels stale; a changed coordinate or colour does not cause a new upload.
void TGLTexture::NotifyChange(TObject* sender)
{
    if (auto* item = dynamic_cast<TGLTextureExItem*>(Owner()))
        item->NotifyChange(this);
    if (dynamic_cast<TGLTextureImage*>(sender))
        FTextureHandle.NotifyChangesOfData();
    TGLUpdateAbleObject::NotifyChange(sender);
}

// For changes that alter the uploaded pixels. AllocateHandle answers a stale texture handle by
// marking the sampler handle too, so the parameters follow without being marked here.
void TGLTexture::NotifyImageChange()
{
    FTextureHandle.NotifyChangesOfData();
    NotifyChange(this);
}

// For changes that leave the pixels alone: the next AllocateHandle resends the parameters without
// an image upload.
void TGLTexture::NotifyParamsChange()
{
    FSamplerHandle.NotifyChangesOfData();
    NotifyChange(this);
}

// Does nothing when the owner does not implement IGLTextureNotifyAble.
void TGLTexture::NotifyOwnerTexMapChange()
{
    if (auto* owner = dynamic_cast<IGLTextureNotifyAble*>(Owner()))
        owner->NotifyTexMapChange(this);
}

// Makes a setter whose change has the image uploaded again. Setting the value already held does
// nothing, so repeated assignments cost no upload.
#define TL_IMAGE_SETTER(Name, Field, Type)                                                                   \
    void TGLTexture::Set##Name(Type v)                                                                       \
    {                                                                                                        \
        if (v != Field) {                                                                                    \
            Field = v;                                                                                       \
            NotifyImageChange();                                                                             \
        }                                                                                                    \
    }
// Same pattern, but a change marks only the sampler handle stale and the pixels stay on the GL
// side as they are.
#define TL_PARAMS_SETTER(Name, Field, Type)                                                                  \
    void TGLTexture::Set##Name(Type v)                                                                       \
    {                                                                                                        \
        if (v != Field) {                                                                                    \
            Field = v;                                                                                       \
            NotifyParamsChange();                                                                            \
        }                                                                                                    \
    }
TL_IMAGE_SETTER(ImageAlpha, FImageAlpha, TGLTextureImageAlpha)
TL_IMAGE_SETTER(ImageBrightness, FImageBrightness, float)
TL_IMAGE_SETTER(ImageGamma, FImageGamma, float)
TL_IMAGE_SETTER(TextureFormatEx, FTextureFormat, TGLInternalFormat)
TL_PARAMS_SETTER(MagFilter, FMagFilter, TGLMagFilter)
TL_PARAMS_SETTER(MinFilter, FMinFilter, TGLMinFilter)
TL_PARAMS_SETTER(TextureMode, FTextureMode, TGLTextureMode)
TL_PARAMS_SETTER(TextureWrap, FTextureWrap, TGLTextureWrap)
TL_PARAMS_SETTER(TextureWrapS, FTextureWrapS, TGLSeparateTextureWrap)
TL_PARAMS_SETTER(TextureWrapT, FTextureWrapT, TGLSeparateTextureWrap)
TL_PARAMS_SETTER(TextureWrapR, FTextureWrapR, TGLSeparateTextureWrap)
TL_PARAMS_SETTER(Compression, FCompression, TGLInternalCompression)
TL_PARAMS_SETTER(FilteringQuality, FFilteringQuality, TGLTextureFilteringQuality)
TL_PARAMS_SETTER(TextureCompareMode, fTextureCompareMode, TGLTextureCompareMode)
TL_PARAMS_SETTER(TextureCompareFunc, fTextureCompareFunc, TComparisonFunction)
TL_PARAMS_SETTER(DepthTextureMode, fDepthTextureMode, TGLDepthTextureMode)
#undef TL_IMAGE_SETTER
#undef TL_PARAMS_SETTER

TGLTextureFormat TGLTexture::TextureFormat() const
{
    // Must come before the table search: tfRGB8 with FNormalMap set means tfNormalMap, while
    // without the flag the loop below finds tfRGB.
    if (FNormalMap && FTextureFormat == TGLInternalFormat::tfRGB8)
        return TGLTextureFormat::tfNormalMap;
    if (FTextureFormat == cTextureFormatTable[0])
        return TGLTextureFormat::tfDefault;
    // Entry 0 has been tested above and tfNormalMap is skipped because its format alone does not
    // identify it. An internal format outside the table is reported as tfExtended.
    for (int i = 1; i < int(TGLTextureFormat::tfExtended); ++i)
        if (i != int(TGLTextureFormat::tfNormalMap) && cTextureFormatTable[i] == FTextureFormat)
            return TGLTextureFormat(i);
    return TGLTextureFormat::tfExtended;
}

void TGLTexture::SetTextureFormat(TGLTextureFormat v)
{
    // tfExtended stands for no particular internal format, so asking for it changes nothing. The
    // return also keeps the index below inside the table.
    if (v == TGLTextureFormat::tfExtended)
        return;
    const bool normalMap = v == TGLTextureFormat::tfNormalMap;
    const TGLInternalFormat format = cTextureFormatTable[std::size_t(v)];
    // Both values are compared because going from tfRGB to tfNormalMap leaves the internal format
    // at tfRGB8 and changes only the flag.
    if (format == FTextureFormat && normalMap == FNormalMap)
        return;
    FTextureFormat = format;
    FNormalMap = normalMap;
    NotifyImageChange();
}

// Entering or leaving tmmUser changes whether coordinates come from the geometry or are generated,
// so the owner gets NotifyTexMapChange. From tmmSphere to tmmUser takes that path; from tmmSphere
// to tmmEyeLinear is a plain change.
void TGLTexture::SetMappingMode(TGLTextureMappingMode v)
{
    if (v == FMappingMode)
        return;
    const bool texMapChange =
        v == TGLTextureMappingMode::tmmUser || FMappingMode == TGLTextureMappingMode::tmmUser;
    FMappingMode = v;
    if (texMapChange)
        NotifyOwnerTexMapChange();
    else
        NotifyChange(this);
}

// The four coordinate objects are created on first request. Their defaults select one component
// each: (1,0,0,0) gives s = x, and the following ones give t = y, r = z and q = w, so
// object-linear mapping starts out by using the position itself as texture coordinate.
TGLCoordinates4& TGLTexture::MappingSCoordinates()
{
    if (!FMapSCoordinates)
        FMapSCoordinates = std::make_unique<TGLCoordinates4>(this, TVector4f{1, 0, 0, 0});
    return *FMapSCoordinates;
}
TGLCoordinates4& TGLTexture::MappingTCoordinates()
{
    if (!FMapTCoordinates)
        FMapTCoordinates = std::make_unique<TGLCoordinates4>(this, TVector4f{0, 1, 0, 0});
    return *FMapTCoordinates;
}
TGLCoordinates4& TGLTexture::MappingRCoordinates()
{
    if (!FMapRCoordinates)
        FMapRCoordinates = std::make_unique<TGLCoordinates4>(this, TVector4f{0, 0, 1, 0});
    return *FMapRCoordinates;
}
TGLCoordinates4& TGLTexture::MappingQCoordinates()
{
    if (!FMapQCoordinates)
        FMapQCoordinates = std::make_unique<TGLCoordinates4>(this, TVector4f{0, 0, 0, 1});
    return *FMapQCoordinates;
}

// The environment colour is sent by ApplyEnvironment at each use, not by UploadParameters. Unlike
// the generated setters, this one notifies even when the colour is unchanged.
void TGLTexture::SetEnvColor(TVector4f v)
{
    FEnvColor.SetDirectColor(v);
    NotifyParamsChange();
}

// The border colour is part of the texture object's parameters, so it reaches GL only after the
// sampler handle has been marked stale.
void TGLTexture::SetBorderColor(TVector4f v)
{
    FBorderColor.SetDirectColor(v);
    NotifyParamsChange();
}

// An owner that implements the interface hears of this as a texture map change, because switching
// a texture on or off alters which maps are in use.
void TGLTexture::SetDisabled(bool v)
{
    if (v == FDisabled)
        return;
    FDisabled = v;
    if (auto* owner = dynamic_cast<IGLTextureNotifyAble*>(Owner()))
        owner->NotifyTexMapChange(this);
    else
        NotifyChange(this);
}

void TGLTexture::SetNormalMapScale(float v)
{
    if (v == FNormalMapScale)
        return;
    // The scale only enters the pixels of a normal map. For other formats the value is just stored
    // and takes effect if the texture later becomes a normal map.
    FNormalMapScale = v;
    if (TextureFormat() == TGLTextureFormat::tfNormalMap)
        NotifyImageChange();
}

// ---- GL side --------------------------------------------------------------------------------------

GLuint TGLTexture::Handle()
{
    // Returns the name of an up-to-date texture object, or 0 if the context lacks the target. The
    // work binds textures on the active unit, so that unit's bindings are saved and put back; the
    // caller has to bind the returned name itself.
    TGLStateCache& states = CurrentGLStates();
    const int unit = states.ActiveTexture();
    const TGLTextureTarget ownTarget = FTextureHandle.Target();
    // The texture's own binding is dropped before the bindings are saved. AllocateHandle may
    // delete this object when the target changes, and the restore would otherwise bind a deleted
    // name.
    if (ownTarget != TGLTextureTarget::ttNoShape && FTextureHandle.Handle() != 0 &&
        states.TextureBinding(unit, ownTarget) == FTextureHandle.Handle())
        states.SetTextureBinding(unit, ownTarget, 0);
    std::array<GLuint, cTextureTargetCount> saved{};
    for (int t = 1; t < cTextureTargetCount; ++t)
        saved[std::size_t(t)] = states.TextureBinding(unit, TGLTextureTarget(t));
    // The destructor does the restoring, so it runs on the early return and on an exception too.
    // The unit is selected again first, and the buffer target is left out.
    struct TRestore
    {
        TGLStateCache& States;
        int Unit;
        std::array<GLuint, cTextureTargetCount>& Saved;
        ~TRestore()
        {
            States.SetActiveTexture(Unit);
            for (int t = 1; t < cTextureTargetCount; ++t)
                if (TGLTextureTarget(t) != TGLTextureTarget::ttTextureBuffer)
                    States.SetTextureBinding(Unit, TGLTextureTarget(t), Saved[std::size_t(t)]);
        }
    } restore{states, unit, saved};

    const GLuint name = AllocateHandle();
    if (name == 0)
        return 0; // a target this context cannot make: nothing to bind
    if (FTextureHandle.IsDataNeedUpdate()) {
        // Cleared before the upload: a change reported while uploading marks the handle stale
        // again and is picked up by the next call, whereas clearing afterwards would lose it.
        FTextureHandle.NotifyDataUpdated();
        TGLTextureTarget target = FImage->NativeTextureTarget();
        GLenum glTarget = TextureTargetToGLEnum(target);
        // A target or format that the context lacks is replaced by the error image, which is
        // two-dimensional, so both target variables are changed to match.
        if (!GLTargetAvailable(glTarget) || !FormatAvailable(FTextureFormat)) {
            ReplaceByErrorImage();
            glTarget = GL_TEXTURE_2D;
            target = TGLTextureTarget::ttTexture2D;
        }
        // With direct state access a texture can be addressed by name; without it, uploads go to
        // whatever is bound, so the texture has to be bound first.
        if (!CurrentGL().EXT_direct_state_access)
            states.SetTextureBinding(unit, target, name);
        UploadImage(glTarget);
    }
    // Asked again instead of returning name, since switching to the error image can have replaced
    // the GL object.
    return FTextureHandle.Handle();
}

// Creates or renews the GL object and sends stale parameters, but no pixels. It can leave the
// texture bound on the active unit; Handle() undoes that through its saved bindings.
GLuint TGLTexture::AllocateHandle()
{
    const TGLTextureTarget target = FImage->NativeTextureTarget();
    // A GL texture object keeps the target of its first binding. When the image changes from 2D to
    // cube, for example, the old object has to go and a new one takes its place.
    if (target != TGLTextureTarget::ttNoShape && target != FTextureHandle.Target() &&
        FTextureHandle.Target() != TGLTextureTarget::ttNoShape)
        FTextureHandle.DestroyHandle();
    if (FTextureHandle.Handle() == 0)
        (void)FTextureHandle.AllocateHandle();
    // The target is set only while the data is stale, and new data needs its parameters sent
    // again, hence the mark on the sampler handle.
    if (FTextureHandle.IsDataNeedUpdate()) {
        FTextureHandle.SetTarget(target);
        FSamplerHandle.NotifyChangesOfData();
    }
    if (FSamplerHandle.Handle() == 0)
        (void)FSamplerHandle.AllocateHandle();
    const TGLTextureTarget handleTarget = FTextureHandle.Target();
    if (handleTarget == TGLTextureTarget::ttNoShape || !TextureTargetAvailable(handleTarget))
        return 0;
    const GLuint name = FTextureHandle.Handle();
    if (FSamplerHandle.IsDataNeedUpdate()) {
        TGLStateCache& states = CurrentGLStates();
        // glTexParameter works on the texture bound to the active unit, so binding has to precede
        // UploadParameters.
        states.SetTextureBinding(states.ActiveTexture(), handleTarget, name);
        UploadParameters(TextureTargetToGLEnum(handleTarget));
        FSamplerHandle.NotifyDataUpdated();
    }
    return name;
}

void TGLTexture::DestroyHandles()
{
    FTextureHandle.DestroyHandle();
    FSamplerHandle.DestroyHandle();
    // Minus one makes TextureImageRequiredMemory compute the size again.
    FRequiredMemorySize = -1;
}

// Reduces the requested compression to what applies. It is tcNone without the extension, for a
// tfExtended format, for tcDefault and for float formats; tcHighQuality on tfRGBA8 passes through
// unchanged.
TGLInternalCompression TGLTexture::EffectiveCompression() const
{
    if (!CurrentGL().ARB_texture_compression || TextureFormat() == TGLTextureFormat::tfExtended)
        return TGLInternalCompression::tcNone;
    TGLInternalCompression c =
        FCompression == TGLInternalCompression::tcDefault ? TGLInternalCompression::tcNone : FCompression;
    if (FormatIsFloat(FTextureFormat))
        c = TGLInternalCompression::tcNone;
    return c;
}

// Chooses the internal format for the upload. When compression applies it also sets the
// compression hint, so it must be called before the pixels are sent.
std::uint32_t TGLTexture::OpenGLTextureFormat()
{
    const TGLInternalCompression c = EffectiveCompression();
    const TGLTextureFormat tf = TextureFormat();
    if (c == TGLInternalCompression::tcNone || tf == TGLTextureFormat::tfRGBAFloat16 ||
        tf == TGLTextureFormat::tfRGBAFloat32 || tf == TGLTextureFormat::tfExtended)
        return FormatToGLInternalFormat(FTextureFormat);
    TGLStateCache& states = CurrentGLStates();
    states.SetTextureCompressionHint(c == TGLInternalCompression::tcHighQuality ? THintType::hintNicest
                                     : c == TGLInternalCompression::tcHighSpeed ? THintType::hintFastest
                                                                                : THintType::hintDontCare);
    return FormatToGenericCompressed(FTextureFormat);
}

// Sends the image to GL, either through the image's own upload or by preparing its 32-bit bitmap
// and registering that. A GL error on either path switches to the error image.
void TGLTexture::UploadImage(GLenum target)
{
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    // An error left by earlier calls must not be taken for a failed upload.
    gl.ClearError();
    // Such an image bypasses the alpha, brightness and gamma steps below; only the internal format
    // is handed to it.
    if (FImage->UploadsItself()) {
        FImage->UploadToTexture(FTextureFormat);
    } else {
        TGLImage* store = FImage->GetBitmap32();
        // Without pixels nothing is sent and the size and error steps are skipped. Handle() has
        // already cleared the stale flag, so another attempt waits for the next change.
        if (!store || store->IsEmpty())
            return;
        // The grey image becomes a normal map before the alpha and colour steps. The two flags
        // tell along which axis the texture wraps: twBoth sets both, twHorizontal only the first,
        // and twNone and twSeparate neither.
        if (TextureFormat() == TGLTextureFormat::tfNormalMap)
            store->GrayScaleToNormalMap(
                FNormalMapScale,
                FTextureWrap == TGLTextureWrap::twBoth || FTextureWrap == TGLTextureWrap::twHorizontal,
                FTextureWrap == TGLTextureWrap::twBoth || FTextureWrap == TGLTextureWrap::twVertical);
        auto pixelAt = [&](bool lastOfFirstRow) {
            store->Narrow();
            const std::uint8_t* row = store->GetScanLine(0);
            const int x = lastOfFirstRow ? store->Width() - 1 : 0;
            return TGLPixel32{row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]};
        };
        switch (FImageAlpha) {
        case TGLTextureImageAlpha::tiaDefault:
            break;
        case TGLTextureImageAlpha::tiaAlphaFromIntensity:
        case TGLTextureImageAlpha::tiaLuminance:
            store->SetAlphaFromIntensity();
            break;
        case TGLTextureImageAlpha::tiaSuperBlackTransparent:
            store->SetAlphaTransparentForColor(TColor(0));
            break;
        case TGLTextureImageAlpha::tiaLuminanceSqrt:
            store->SetAlphaFromIntensity();
            store->SqrtAlpha();
            break;
        case TGLTextureImageAlpha::tiaOpaque:
            store->SetAlphaToValue(255);
            break;
        case TGLTextureImageAlpha::tiaTopLeftPointColorTransparent:
            store->SetAlphaTransparentForColor(pixelAt(false));
            break;
        case TGLTextureImageAlpha::tiaInverseLuminance:
            store->SetAlphaFromIntensity();
            store->InvertAlpha();
            break;
        case TGLTextureImageAlpha::tiaInverseLuminanceSqrt:
            // The order matters: an intensity of 0.81 becomes 0.9 by the square root and 0.1 by
            // the inversion, while inverting first would end near 0.44.
            store->SetAlphaFromIntensity();
            store->SqrtAlpha();
            store->InvertAlpha();
            break;
        case TGLTextureImageAlpha::tiaBottomRightPointColorTransparent:
            store->SetAlphaTransparentForColor(pixelAt(true));
            break;
        }
        // A factor of 1.0 would leave the pixels as they are, so the pass over the image is
        // skipped; the same holds for gamma.
        if (FImageBrightness != 1.0f)
            store->BrightnessCorrection(FImageBrightness);
        if (FImageGamma != 1.0f)
            store->GammaCorrection(FImageGamma);
        const std::uint32_t glFormat = OpenGLTextureFormat();
        // Mipmaps are requested only if the minification filter reads them. When no size comes
        // back, the previous width, height and depth stay.
        if (const auto size =
                store->RegisterAsOpenGLTexture(FTextureHandle, IsMipmapFilter(FMinFilter), glFormat)) {
            FTexWidth = size->Width;
            FTexHeight = size->Height;
            FTexDepth = size->Depth;
        }
        (void)target;
    }
    // Returning here skips the release of the bitmap, so the error image keeps its pixels for a
    // later upload.
    if (gl.GetError() != GL_NO_ERROR) {
        gl.ClearError();
        ReplaceByErrorImage();
        return;
    }
    // The old size may belong to another image, so it is discarded and computed now, before the
    // bitmap can be released.
    FRequiredMemorySize = -1;
    (void)TextureImageRequiredMemory();
    if (!FKeepImageAfterTransfer)
        FImage->ReleaseBitmap32();
}

// Swaps in the error image with settings that suit it, such as nearest filtering without mipmaps.
// The final AllocateHandle adapts the GL object to the new image's target.
void TGLTexture::ReplaceByErrorImage()
{
    SetImageClassName("TGLBlankImage");
    TGLImage errorImage;
    errorImage.SetErrorImage();
    FImage->Assign(&errorImage);
    SetMagFilter(TGLMagFilter::maNearest);
    SetMinFilter(TGLMinFilter::miNearest);
    SetTextureWrap(TGLTextureWrap::twBoth);
    // Written directly, so the owner gets no NotifyTexMapChange in the middle of an upload.
    FMappingMode = TGLTextureMappingMode::tmmUser;
    SetCompression(TGLInternalCompression::tcNone);
    (void)AllocateHandle();
}

// Writes wrapping, filtering and depth comparison into the texture object bound on the active
// unit; AllocateHandle binds it beforehand.
void TGLTexture::UploadParameters(GLenum target)
{
    // Multisample textures have no sampler state, and GL reports an error when these parameters
    // are set on them.
    if (target == GL_TEXTURE_2D_MULTISAMPLE || target == GL_TEXTURE_2D_MULTISAMPLE_ARRAY)
        return;
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    TGLStateCache& states = CurrentGLStates();
    const bool r = gl.ARB_texture_cube_map || gl.EXT_texture3D;
    // Describes tightly packed rows. Three RGB pixels take 9 bytes, but with GL's default
    // alignment of 4 each row would be read as 12 and the image would shear.
    states.SetUnpackAlignment(1);
    states.SetUnpackRowLength(0);
    states.SetUnpackSkipRows(0);
    states.SetUnpackSkipPixels(0);
    gl.TexParameterfv(target, GL_TEXTURE_BORDER_COLOR, FBorderColor.AsAddress());
    const bool edgeClamp = gl.VERSION_1_2 || gl.EXT_texture_edge_clamp;
    if (FTextureWrap == TGLTextureWrap::twSeparate) {
        // Without edge clamping the legacy pattern has no separate entry: the separate wraps are
        // sent as they are and the driver clamps what it lacks.
        gl.TexParameteri(target, GL_TEXTURE_WRAP_S, GLint(SeparateWrapEnum(FTextureWrapS)));
        gl.TexParameteri(target, GL_TEXTURE_WRAP_T, GLint(SeparateWrapEnum(FTextureWrapT)));
        if (r && edgeClamp)
            gl.TexParameteri(target, GL_TEXTURE_WRAP_R, GLint(SeparateWrapEnum(FTextureWrapR)));
    } else {
        const GLint clamp = edgeClamp ? GL_CLAMP_TO_EDGE : GL_CLAMP;
        GLint s = GL_REPEAT, t = GL_REPEAT;
        // The mode names the axis that repeats: twVertical clamps s and leaves t repeating,
        // twHorizontal does the reverse, and twBoth reaches the default with both repeating. The r
        // axis follows t.
        switch (FTextureWrap) {
        case TGLTextureWrap::twNone:
            s = t = clamp;
            break;
        case TGLTextureWrap::twVertical:
            s = clamp;
            break;
        case TGLTextureWrap::twHorizontal:
            t = clamp;
            break;
        default:
            break;
        }
        gl.TexParameteri(target, GL_TEXTURE_WRAP_S, s);
        gl.TexParameteri(target, GL_TEXTURE_WRAP_T, t);
        if (r && edgeClamp)
            gl.TexParameteri(target, GL_TEXTURE_WRAP_R, t);
    }
    TGLMinFilter minFilter = FMinFilter;
    // Rectangle textures have no mipmaps, and without the LOD extensions they are not used either.
    // The filter inside a level is kept, so miLinearMipmapNearest becomes miLinear. Only the local
    // copy changes; FMinFilter keeps the requested value.
    if (target == GL_TEXTURE_RECTANGLE || !(gl.EXT_texture_lod || gl.SGIS_texture_lod)) {
        if (minFilter == TGLMinFilter::miNearestMipmapNearest ||
            minFilter == TGLMinFilter::miNearestMipmapLinear)
            minFilter = TGLMinFilter::miNearest;
        else if (minFilter == TGLMinFilter::miLinearMipmapNearest ||
                 minFilter == TGLMinFilter::miLinearMipmapLinear)
            minFilter = TGLMinFilter::miLinear;
    }
    // Indexed by TGLMinFilter; a new filter has to be added to both in the same place.
    constexpr GLint minTable[] = {GL_NEAREST,
                                  GL_LINEAR,
                                  GL_NEAREST_MIPMAP_NEAREST,
                                  GL_LINEAR_MIPMAP_NEAREST,
                                  GL_NEAREST_MIPMAP_LINEAR,
                                  GL_LINEAR_MIPMAP_LINEAR};
    gl.TexParameteri(target, GL_TEXTURE_MIN_FILTER, minTable[std::size_t(minFilter)]);
    gl.TexParameteri(target, GL_TEXTURE_MAG_FILTER,
                     FMagFilter == TGLMagFilter::maNearest ? GL_NEAREST : GL_LINEAR);
    // A ratio of 1 means plain isotropic filtering. The other quality setting asks for 2, not for
    // the largest ratio the driver offers.
    if (gl.EXT_texture_filter_anisotropic)
        gl.TexParameteri(target, GL_TEXTURE_MAX_ANISOTROPY_EXT,
                         FFilteringQuality == TGLTextureFilteringQuality::tfIsotropic ? 1 : 2);
    // Comparison applies only to depth formats. With GL_COMPARE_R_TO_TEXTURE a lookup returns the
    // result of comparing the r coordinate with the stored depth instead of the depth itself.
    if (FormatHasDepth(FTextureFormat)) {
        gl.TexParameteri(target, GL_TEXTURE_COMPARE_MODE,
                         fTextureCompareMode == TGLTextureCompareMode::tcmNone ? GL_NONE
                                                                               : GL_COMPARE_R_TO_TEXTURE);
        gl.TexParameteri(target, GL_TEXTURE_COMPARE_FUNC, GLint(ComparisonEnum(fTextureCompareFunc)));
        // The depth texture mode belongs to the fixed-function set and no longer exists in a
        // forward context.
        if (!states.ForwardContext()) {
            constexpr GLint modes[] = {GL_LUMINANCE, GL_INTENSITY, GL_ALPHA};
            gl.TexParameteri(target, GL_DEPTH_TEXTURE_MODE, modes[std::size_t(fDepthTextureMode)]);
        }
    }
}

// The environment is state of the active unit, not of the texture object, so it is set at each use
// and the right unit must be selected beforehand.
void TGLTexture::ApplyEnvironment()
{
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    constexpr GLint modes[] = {GL_DECAL, GL_MODULATE, GL_BLEND, GL_REPLACE, GL_ADD};
    gl.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, modes[std::size_t(FTextureMode)]);
    gl.TexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, FEnvColor.AsAddress());
}

void TGLTexture::LoadCubeMapTextureMatrix(TRenderContextInfo& rci)
{
    if (!rci.PipelineTransformation)
        return;
    // Generated reflection and normal vectors are in eye space. For a pure rotation the transpose
    // is the inverse, so these steps yield the matrix that turns such vectors back into world
    // space. Any scale has to be removed first, or the transpose would not be the inverse.
    TMatrix4f view = rci.PipelineTransformation->ViewMatrix();
    OrthonormalizeMatrix4f(view);
    TransposeMatrix4fInPlace(view);
    switch (FMappingMode) {
    case TGLTextureMappingMode::tmmCubeMapReflection:
    case TGLTextureMappingMode::tmmCubeMapNormal:
        rci.GLStates->SetGLTextureMatrix(view);
        break;
    case TGLTextureMappingMode::tmmCubeMapCamera: {
        const TVector4f d = rci.cameraDirection;
        const TVector4f u = rci.cameraUp;
        // The rows are up × direction, minus direction, and up. With direction (0,0,-1) and up
        // (0,1,0) they come out as (-1,0,0), (0,0,1) and (0,1,0). The result is a rotation only if
        // the two camera vectors are perpendicular and of unit length.
        TMatrix4f m{{u.Y * d.Z - u.Z * d.Y, u.Z * d.X - u.X * d.Z, u.X * d.Y - u.Y * d.X, 0},
                    {-d.X, -d.Y, -d.Z, 0},
                    {u.X, u.Y, u.Z, 0},
                    {0, 0, 0, 1}};
        rci.GLStates->SetGLTextureMatrix(MultiplyMatrix4f(m, view));
        break;
    }
    case TGLTextureMappingMode::tmmCubeMapLight0: {
        // Without a light in slot 0 there is nothing to follow: the texture matrix stays as it is.
        const std::optional<TMatrix4f> light =
            rci.sceneLights ? rci.sceneLights->Light0AbsoluteMatrix() : std::nullopt;
        if (light) {
            // The light's own scale is removed, so only its orientation turns the lookup.
            TMatrix4f m = *light;
            OrthonormalizeMatrix4f(m);
            rci.GLStates->SetGLTextureMatrix(MultiplyMatrix4f(m, view));
        }
        break;
    }
    default:
        break;
    }
}

void TGLTexture::Apply(TRenderContextInfo& rci)
{
    if (IsMultisample(FTextureHandle.Target()))
        return;
    TGLStateCache& states = *rci.GLStates;
    // Handle() comes before unit 0 is selected and leaves the bindings as it found them, so the
    // texture is bound explicitly below. The target is read afterwards because the handle may only
    // get it during this call.
    const GLuint name = FDisabled ? 0 : Handle();
    if (!FDisabled && name != 0) {
        const TGLTextureTarget target = FTextureHandle.Target();
        states.SetActiveTexture(0);
        states.SetTextureBinding(0, target, name);
        states.SetActiveTextureEnabled(target, true);
        // The texture matrix, environment and coordinate generation are fixed-function state, so a
        // forward context needs only the binding.
        if (states.ForwardContext())
            return;
        if (IsCubeTarget(target))
            LoadCubeMapTextureMatrix(rci);
        ApplyEnvironment();
        ApplyMappingMode();
        ThreadMultitextureCoordinator().MapTexCoordToMain();
    } else if (!states.ForwardContext()) {
        // The coordinate routing is also set when the texture is disabled or has no name, so the
        // geometry's coordinates do not depend on what an earlier material chose.
        ThreadMultitextureCoordinator().MapTexCoordToMain();
    }
}

// Mirrors Apply for a context that is not forward. The disabled flag and mapping mode must not
// change between the two calls, or the state switched on by Apply stays on.
void TGLTexture::UnApply(TRenderContextInfo& rci)
{
    const TGLTextureTarget target = FTextureHandle.Target();
    TGLStateCache& states = *rci.GLStates;
    if (FDisabled || states.ForwardContext() || target == TGLTextureTarget::ttNoShape ||
        IsMultisample(target))
        return;
    states.SetActiveTexture(0);
    states.SetActiveTextureEnabled(target, false);
    if (IsCubeTarget(target))
        states.ResetGLTextureMatrix();
    UnApplyMappingMode();
}

// n counts from 1, so n = 2 works on unit 1. An explicit texture matrix takes precedence over the
// one derived for cube maps.
void TGLTexture::ApplyAsTextureN(int n, TRenderContextInfo& rci, const TMatrix4f* textureMatrix)
{
    if (FDisabled || IsMultisample(FTextureHandle.Target()))
        return;
    TGLStateCache& states = *rci.GLStates;
    // Handle() saves, uses and restores the unit that is active, so the wanted unit is selected
    // before it is called.
    states.SetActiveTexture(n - 1);
    const GLuint name = Handle();
    const TGLTextureTarget target = FTextureHandle.Target();
    if (target == TGLTextureTarget::ttNoShape)
        return;
    states.SetActiveTexture(n - 1);
    states.SetTextureBinding(n - 1, target, name);
    states.SetActiveTextureEnabled(target, true);
    if (textureMatrix) {
        states.SetGLTextureMatrix(*textureMatrix);
    } else if (IsCubeTarget(target) && rci.PipelineTransformation) {
        // This inverts the rotation of the whole model-view matrix, so directions end up in the
        // object's space; LoadCubeMapTextureMatrix undoes only the view and ends in world space.
        TMatrix4f m = rci.PipelineTransformation->ModelViewMatrix();
        OrthonormalizeMatrix4f(m);
        TransposeMatrix4fInPlace(m);
        states.SetGLTextureMatrix(m);
    }
    // Outside a forward context unit 0 is active again on return; in a forward context unit n - 1
    // stays active.
    if (!states.ForwardContext()) {
        ApplyEnvironment();
        ApplyMappingMode();
        states.SetActiveTexture(0);
    }
}

// Takes n as ApplyAsTextureN does. A caller that passed a matrix there has to ask for the reset
// here, because on its own the method resets the matrix only for cube targets.
void TGLTexture::UnApplyAsTextureN(int n, TRenderContextInfo& rci, bool reloadIdentityTextureMatrix)
{
    TGLStateCache& states = *rci.GLStates;
    const TGLTextureTarget target = FTextureHandle.Target();
    if (states.ForwardContext() || IsMultisample(target) || target == TGLTextureTarget::ttNoShape)
        return;
    states.SetActiveTexture(n - 1);
    states.SetActiveTextureEnabled(target, false);
    UnApplyMappingMode();
    if (IsCubeTarget(target) || reloadIdentityTextureMatrix)
        states.ResetGLTextureMatrix();
    states.SetActiveTexture(0);
}

// Switches on coordinate generation for the active unit. UnApplyMappingMode has to run on the same
// unit afterwards, or later geometry keeps getting generated coordinates.
void TGLTexture::ApplyMappingMode()
{
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    // The r and q coordinates matter only where cube maps or 3D textures exist, so they are left
    // alone elsewhere.
    const bool r = gl.ARB_texture_cube_map || gl.EXT_texture3D;
    auto plane = [&](GLenum coord, GLenum pname, TGLCoordinates4& c) {
        const TVector4f v = c.AsVector();
        gl.TexGenfv(coord, pname, v.V());
    };
    switch (FMappingMode) {
    case TGLTextureMappingMode::tmmUser:
        break;
    case TGLTextureMappingMode::tmmObjectLinear:
        gl.TexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
        gl.TexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
        plane(GL_S, GL_OBJECT_PLANE, MappingSCoordinates());
        plane(GL_T, GL_OBJECT_PLANE, MappingTCoordinates());
        gl.Enable(GL_TEXTURE_GEN_S);
        gl.Enable(GL_TEXTURE_GEN_T);
        if (r) {
            gl.TexGeni(GL_R, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
            gl.TexGeni(GL_Q, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
            plane(GL_R, GL_OBJECT_PLANE, MappingRCoordinates());
            plane(GL_Q, GL_OBJECT_PLANE, MappingQCoordinates());
            gl.Enable(GL_TEXTURE_GEN_R);
            gl.Enable(GL_TEXTURE_GEN_Q);
        }
        break;
    case TGLTextureMappingMode::tmmEyeLinear:
        gl.TexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
        gl.TexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
        // GL multiplies an eye plane by the inverse of the model-view matrix current at this
        // moment. With the identity loaded, the planes are taken in eye space as given; the push
        // and pop preserve the caller's matrix.
        gl.MatrixMode(GL_MODELVIEW);
        gl.PushMatrix();
        gl.LoadIdentity();
        plane(GL_S, GL_EYE_PLANE, MappingSCoordinates());
        plane(GL_T, GL_EYE_PLANE, MappingTCoordinates());
        gl.Enable(GL_TEXTURE_GEN_S);
        gl.Enable(GL_TEXTURE_GEN_T);
        if (r) {
            plane(GL_R, GL_EYE_PLANE, MappingRCoordinates());
            plane(GL_Q, GL_EYE_PLANE, MappingQCoordinates());
            gl.Enable(GL_TEXTURE_GEN_R);
            gl.Enable(GL_TEXTURE_GEN_Q);
        }
        gl.PopMatrix();
        break;
    case TGLTextureMappingMode::tmmSphere:
        gl.TexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
        gl.TexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
        gl.Enable(GL_TEXTURE_GEN_S);
        gl.Enable(GL_TEXTURE_GEN_T);
        break;
    case TGLTextureMappingMode::tmmCubeMapReflection:
    case TGLTextureMappingMode::tmmCubeMapCamera:
    case TGLTextureMappingMode::tmmCubeMapNormal:
    case TGLTextureMappingMode::tmmCubeMapLight0:
        if (gl.ARB_texture_cube_map) {
            // Reflection vectors serve the reflection and camera modes, normals the other two. A
            // cube lookup takes a direction of three components, so q is not generated.
            const GLint mode = FMappingMode == TGLTextureMappingMode::tmmCubeMapReflection ||
                                       FMappingMode == TGLTextureMappingMode::tmmCubeMapCamera
                                   ? GL_REFLECTION_MAP
                                   : GL_NORMAL_MAP;
            gl.TexGeni(GL_S, GL_TEXTURE_GEN_MODE, mode);
            gl.TexGeni(GL_T, GL_TEXTURE_GEN_MODE, mode);
            gl.TexGeni(GL_R, GL_TEXTURE_GEN_MODE, mode);
            gl.Enable(GL_TEXTURE_GEN_S);
            gl.Enable(GL_TEXTURE_GEN_T);
            gl.Enable(GL_TEXTURE_GEN_R);
        }
        break;
    default:
        // A mapping mode added to the enum needs a case of its own above.
        TL_ASSERT_IN(cUnit, false, "Unknown texture mapping mode");
    }
}

// Switches off every coordinate the mode may have enabled without telling the modes apart;
// disabling one that was not on has no effect.
void TGLTexture::UnApplyMappingMode()
{
    if (FMappingMode == TGLTextureMappingMode::tmmUser)
        return;
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    gl.Disable(GL_TEXTURE_GEN_S);
    gl.Disable(GL_TEXTURE_GEN_T);
    if (gl.EXT_texture3D || gl.ARB_texture_cube_map) {
        gl.Disable(GL_TEXTURE_GEN_R);
        gl.Disable(GL_TEXTURE_GEN_Q);
    }
}

// Estimates the texture's memory in bytes and keeps the result until the cached value is set
// negative again.
std::int64_t TGLTexture::TextureImageRequiredMemory()
{
    if (FRequiredMemorySize >= 0)
        return FRequiredMemorySize;
    std::int64_t w = FImage->Width();
    std::int64_t h = FImage->Height();
    // Compressed formats are counted in blocks of 4 by 4, rounded up: a width of 10 gives (10 + 3)
    // / 4 = 3 blocks. The element size is then multiplied by blocks, not pixels.
    if (FormatIsCompressed(FTextureFormat)) {
        w = (w + 3) / 4;
        h = (h + 3) / 4;
    }
    const std::int64_t e = FormatElementSize(FTextureFormat);
    std::int64_t size = w * h * e;
    // A depth of 0 means an image without layers and must not turn the size into 0.
    if (FImage->Depth() > 0)
        size *= FImage->Depth();
    if (IsMipmapFilter(FMinFilter)) {
        std::int64_t m = size;
        // Each level takes a quarter of the one before, down to a single element. A 4 by 4 image
        // with 4 bytes per element starts at 64, adds 16 and 4, and ends at 84.
        while (e < m) {
            m /= 4;
            size += m;
        }
    }
    if (IsCubeTarget(FImage->NativeTextureTarget()))
        size *= 6;
    FRequiredMemorySize = size;
    return size;
}

// ---- Extra texture units --------------------------------------------------------------------------

TGLTextureExItem::TGLTextureExItem(TGLTextureEx& collection, int id)
    : TGLUpdateAbleObject(&collection), FCollection(&collection),
      FTexture(std::make_unique<TGLTexture>(this)), FTextureIndex(id)
{
}

// The index copied here replaces the one the item got when it was added. ComputeTextureMatrix then
// rebuilds the matrix and sends the notification.
void TGLTextureExItem::Assign(const TPersistent* source)
{
    if (auto* other = dynamic_cast<const TGLTextureExItem*>(source)) {
        FTexture->Assign(other->FTexture.get());
        FTextureIndex = other->FTextureIndex;
        FTextureOffset = other->FTextureOffset;
        FTextureScale = other->FTextureScale;
        ComputeTextureMatrix();
        return;
    }
    TGLUpdateAbleObject::Assign(source);
}

// The collection sees the item as sender, whichever object reported the change.
void TGLTextureExItem::NotifyChange(TObject*)
{
    FCollection->NotifyChange(this);
}

// Goes past the collection straight to its owner, and is dropped if that owner does not implement
// the interface.
void TGLTextureExItem::NotifyTexMapChange(TObject*)
{
    if (auto* owner = dynamic_cast<IGLTextureNotifyAble*>(FCollection->Owner()))
        owner->NotifyTexMapChange(this);
}

void TGLTextureExItem::SetTextureIndex(int value)
{
    // Negative indices become 0. The upper limit depends on the context and is tested in
    // TGLTextureEx::Apply.
    value = value < 0 ? 0 : value;
    if (value != FTextureIndex) {
        FTextureIndex = value;
        NotifyChange(this);
    }
}

void TGLTextureExItem::SetTextureOffset(TVector4f value)
{
    FTextureOffset = value;
    ComputeTextureMatrix();
}

void TGLTextureExItem::SetTextureScale(TVector4f value)
{
    FTextureScale = value;
    ComputeTextureMatrix();
}

void TGLTextureExItem::ComputeTextureMatrix()
{
    // The neutral scale has 0 as its fourth component. The comparison is by bytes, so (1,1,1,1) or
    // a negative zero counts as a real transform, which merely causes a matrix to be loaded.
    const TVector4f zero{0, 0, 0, 0}, one{1, 1, 1, 0};
    FTextureMatrixIsIdentity = std::memcmp(&FTextureOffset, &zero, sizeof zero) == 0 &&
                               std::memcmp(&FTextureScale, &one, sizeof one) == 0;
    // For the identity FTextureMatrix keeps its former content, so it may be read only after
    // checking the flag.
    if (!FTextureMatrixIsIdentity)
        FTextureMatrix = ScaleTranslationMatrix(FTextureScale, FTextureOffset);
    NotifyChange(this);
}

void TGLTextureExItem::Apply(TRenderContextInfo& rci)
{
    FApplied = false;
    if (FTexture->Disabled())
        return;
    TGLStateCache& states = *rci.GLStates;
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    // Each unit has its own texture matrix stack, so the unit is chosen before the push. UnApply
    // pops on the unit given by FTextureIndex, which must not change in between.
    states.SetActiveTexture(FTextureIndex);
    gl.MatrixMode(GL_TEXTURE);
    gl.PushMatrix();
    if (FTextureMatrixIsIdentity)
        gl.LoadIdentity();
    else
        gl.LoadMatrixf(&FTextureMatrix.X.X);
    gl.MatrixMode(GL_MODELVIEW);
    states.SetActiveTexture(0);
    // Index 0 is handled like a main texture. Otherwise n is the index plus one, so index 2 passes
    // n = 3 and lands on unit 2. The null matrix leaves the one loaded above in force, except for
    // cube maps.
    if (FTextureIndex == 0)
        FTexture->Apply(rci);
    else
        FTexture->ApplyAsTextureN(FTextureIndex + 1, rci, nullptr);
    FApplied = true;
}

void TGLTextureExItem::UnApply(TRenderContextInfo& rci)
{
    // Only an applied item has pushed a matrix; popping for another one would unbalance the stack.
    if (!FApplied)
        return;
    // The texture is undone before the pop. A cube map resets the current texture matrix, and
    // after the pop that reset would overwrite the restored one.
    if (FTextureIndex == 0)
        FTexture->UnApply(rci);
    else
        FTexture->UnApplyAsTextureN(FTextureIndex + 1, rci, false);
    TGLStateCache& states = *rci.GLStates;
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    states.SetActiveTexture(FTextureIndex);
    gl.MatrixMode(GL_TEXTURE);
    gl.PopMatrix();
    gl.MatrixMode(GL_MODELVIEW);
    states.SetActiveTexture(0);
    FApplied = false;
}

void TGLTextureEx::Assign(const TPersistent* source)
{
    if (auto* other = dynamic_cast<const TGLTextureEx*>(source)) {
        FItems.clear();
        for (const auto& item : other->FItems)
            Add().Assign(item.get());
        NotifyChange(this);
        return;
    }
    TGLUpdateAbleObject::Assign(source);
}

TGLTextureExItem& TGLTextureEx::Add()
{
    // The new id is also the item's first unit index. Items are allocated one by one, so the
    // returned reference stays valid when the vector grows.
    FItems.push_back(std::make_unique<TGLTextureExItem>(*this, FNextID++));
    return *FItems.back();
}

// Applies the items in list order and collects the units that need the geometry's own coordinates.
// Without multitexture support it does nothing, and UnApply tests the same condition.
void TGLTextureEx::Apply(TRenderContextInfo& rci)
{
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    if (!gl.ARB_multitexture)
        return;
    GLint units = 0;
    gl.GetIntegerv(GL_MAX_TEXTURE_UNITS, &units);
    std::uint32_t mask = 0;
    for (const auto& item : FItems) {
        // Items beyond the driver's units are passed over and not marked as applied, so UnApply
        // has nothing to undo for them.
        if (item->TextureIndex() >= units)
            continue;
        item->Apply(rci);
        // Unit 0 already has the main coordinates, and generated ones need no copy. Units 1 and 3
        // give the mask 2 + 8 = 10. The limit of 32 keeps the shift inside the mask's width.
        if (item->TextureIndex() > 0 && !item->Texture().Disabled() && item->TextureIndex() < 32 &&
            item->Texture().MappingMode() == TGLTextureMappingMode::tmmUser)
            mask |= 1u << unsigned(item->TextureIndex());
    }
    if (mask != 0)
        ThreadMultitextureCoordinator().MapTexCoordToArbitraryAdd(mask);
}

void TGLTextureEx::UnApply(TRenderContextInfo& rci)
{
    if (!CurrentGL().ARB_multitexture)
        return;
    for (const auto& item : FItems)
        item->UnApply(rci);
}

void TGLTextureEx::Loaded()
{
    // Rebuilds the derived matrices and identity flags from the stored offsets and scales; each
    // item also notifies the collection.
    for (const auto& item : FItems)
        item->ComputeTextureMatrix();
}

// Several items may name the same unit, so the search goes on past a disabled one and a single
// enabled texture is enough.
bool TGLTextureEx::IsTextureEnabled(int textureUnit) const
{
    for (const auto& item : FItems)
        if (item->TextureIndex() == textureUnit && item->Texture().Enabled())
            return true;
    return false;
}

} // namespace tl::render
