// The image store and OpenGL textures: upload (with the size the context can hold, mipmaps made
// by the store or by GL), read-back of every level, and the colour-buffer reads and draws of
// TGLImage. Every call goes through the current context's capability table and state cache.
#include "foundation/Assert.h"
#include "foundation/GLUtils.h"
#include "render/GLContext.h"
#include "render/GLContextHandles.h"
#include "render/GLImage.h"
#include "render/GLState.h"
#include "render/OpenGLAdapter.h"
#include "render/RenderLog.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace tl::render {

using namespace tl::foundation;

namespace {

constexpr const char* cUnit = "GLGraphics";
/// Sides a read-back accepts from the driver; more than the store's level table can describe is
/// refused rather than trusted.
constexpr GLint cMaxReadSide = 1 << 16;

/// Activates a context for the scope and deactivates it on every exit.
class TActivation
{
public:
    // Pairs with the destructor, so an early return or an exception between them still leaves the
    // activations balanced.
    explicit TActivation(TGLContext& context) : FContext(context) { FContext.Activate(); }
    ~TActivation() { FContext.Deactivate(); }
    // A copy would deactivate the context a second time, so copying is ruled out.
    TActivation(const TActivation&) = delete;
    TActivation& operator=(const TActivation&) = delete;

private:
    // Held by reference: the context has to outlive the scope.
    TGLContext& FContext;
};

// Asks about the texture bound to target on the active unit, so the caller binds first. The value
// starts at 0, so a query the driver rejects reads as 0, which the level loop of AssignFromTexture
// takes as a missing level.
GLint LevelParameter(TGLExtensionsAndEntryPoints& gl, GLenum target, int level, GLenum name)
{
    GLint value = 0;
    gl.GetTexLevelParameteriv(target, level, name, &value);
    return value;
}

} // namespace

// Works in a fixed order: settle the size, rescale into a temporary store if it differs from the
// picture's, select the texture, settle the mipmaps, then send the levels with the call that suits
// the target. Returns nullopt for a handle without a shape, otherwise the size given to GL, which
// callers must not assume equals Width() and Height().
std::optional<TGLTextureSize> TGLBaseImage::RegisterAsOpenGLTexture(TGLTextureHandle& handle, bool mipmapGen,
                                                                      std::uint32_t texFormat)
{
    if (handle.Target() == TGLTextureTarget::ttNoShape)
        return std::nullopt;
    TGLContext& context = ThreadCurrentContextOrAbort();
    TGLExtensionsAndEntryPoints& gl = context.GL();
    TGLStateCache& states = context.GLStates();
    UpdateLevelsInfo();
    bool blank = StoreIsBlank();

    // The size the context can hold.
    TGLTextureSize size{Width(), Height(), Depth()};
    // Without support for other sizes, each side is rounded up: 300 x 200 becomes 512 x 256. A
    // depth of 0 marks a picture that is not a volume or array and has to stay 0, as the rescale
    // test below relies on it.
    if (!gl.ARB_texture_non_power_of_two) {
        size.Width = PowerOfTwoCeiling(size.Width);
        size.Height = PowerOfTwoCeiling(size.Height);
        if (size.Depth > 0)
            size.Depth = PowerOfTwoCeiling(size.Depth);
    }
    // The cap comes after the rounding: with a limit of 256, 512 x 256 becomes 256 x 256. Each
    // side is capped by itself, so the proportions can change and the picture is stretched to fit.
    // The lower bound of 1 keeps a reported limit of 0 from producing an empty texture.
    const int maxSide = std::max(1, int(states.MaxTextureSize()));
    size.Width = std::min(size.Width, maxSide);
    size.Height = std::min(size.Height, maxSide);

    // A picture of another size goes up rescaled: every face of a cube map, never only the first.
    // What cannot be rescaled (volumes, arrays, compressed data, a blank store) gets its size and no
    // pixels.
    int levels = fLevelCount;
    // Declared at method scope because the uploads at the end read pixels straight out of it.
    std::unique_ptr<TGLBaseImage> rescaled;
    if (size.Width != Width() || size.Height != Height() || size.Depth != Depth()) {
        if (size.Depth < 1 && !fTextureArray && !IsCompressed() && !blank && !fData.empty()) {
            try {
                // The layout and formats are copied before the storage is allocated, since the
                // byte count follows from them. This store is left as it was; only the temporary
                // one has the new size.
                auto scaled = std::make_unique<TGLBaseImage>();
                scaled->FLOD[0].Width = size.Width;
                scaled->FLOD[0].Height = size.Height;
                scaled->fColorFormat = fColorFormat;
                scaled->fInternalFormat = fInternalFormat;
                scaled->fDataType = fDataType;
                scaled->fElementSize = fElementSize;
                scaled->fCubeMap = fCubeMap;
                scaled->ReallocData(scaled->DataSize());
                const int faces = fCubeMap ? 6 : 1;
                // Bytes of one face at level 0 in the old and the new store. Faces lie one after
                // the other, so face 2 starts at 2 * from in the source and at 2 * to in the
                // result.
                const std::size_t from = PictureSize(0), to = scaled->PictureSize(0);
                for (int face = 0; face < faces; ++face)
                    RescaleImageFiltered(std::span<const std::uint8_t>(fData).subspan(std::size_t(face) * from, from),
                                         std::span<std::uint8_t>(scaled->fData).subspan(std::size_t(face) * to, to),
                                         fColorFormat, fDataType, &Lanczos3Kernel, Width(), Height(), size.Width,
                                         size.Height);
                rescaled = std::move(scaled);
                // Only level 0 was rescaled, so any stored chain is dropped. With levels at 1, the
                // mipmap step below can build a new chain from the rescaled picture.
                levels = 1;
            } catch (const EGLImageUtils& e) {
                // A failed rescale does not fail the registration: the texture still gets its
                // size, but its contents stay undefined.
                RenderLogWarning(std::string(ClassName()) + ": the picture goes up without pixels: " + e.what());
                blank = true;
            }
        } else
            blank = true;
    }
    SetStoreBlank(blank);
    TGLBaseImage& store = rescaled ? *rescaled : *this;

    const GLenum target = TextureTargetToGLEnum(handle.Target());
    const GLuint name = handle.Handle();
    // With direct state access every call names the texture and the bindings stay as they are;
    // without it the texture is bound on the active unit first.
    const bool direct = gl.EXT_direct_state_access;
    // The binding is changed only if the cache shows another texture there, and it is not put back
    // afterwards.
    if (!direct && states.TextureBinding(states.ActiveTexture(), handle.Target()) != name)
        states.SetTextureBinding(states.ActiveTexture(), handle.Target(), name);
    // The direct variant used here takes a float; the values passed are flags and small level
    // numbers, which a float holds exactly.
    const auto setParameter = [&](GLenum parameter, int value) {
        if (direct)
            gl.TextureParameterfEXT(name, target, parameter, GLfloat(value));
        else
            gl.TexParameteri(target, parameter, value);
    };

    // Mipmaps: GL makes them where it can, else the store (from the picture actually sent).
    if (mipmapGen && TargetAllowsMipmaps(target) && levels == 1) {
        // GL_GENERATE_MIPMAP has to be set before the upload, because GL builds the chain when
        // level 0 is specified; levels then stays 1. A blank store has no pixels to filter, so it
        // is not asked for a chain.
        if (!gl.SGIS_generate_mipmap) {
            if (!blank)
                store.GenerateMipmap(&TriangleKernel);
            levels = store.fLevelCount;
        } else
            setParameter(GL_GENERATE_MIPMAP, GL_TRUE);
    }
    // GL otherwise expects a chain down to 1 x 1, and a shorter one would be incomplete under a
    // mipmapping filter. Four levels give a maximum level of 3.
    if (gl.SGIS_texture_lod && levels > 1)
        setParameter(GL_TEXTURE_MAX_LEVEL, levels - 1);

    store.UpdateLevelsInfo();
    // Rows of the store are packed without padding.
    states.SetUnpackAlignment(1);
    const bool compressed = IsCompressed();
    // A null pointer makes GL reserve the level's storage without filling it, which is how a blank
    // store still gets a texture of the right size.
    const auto levelData = [&](int level) -> const void* {
        return blank || store.fData.empty() ? nullptr : store.LevelDataPointer(level);
    };
    // The byte count matters only to the compressed calls; for the others GL derives it from
    // width, format and type. The formats come from this store, which is right for the rescaled
    // one too as it copied them.
    const auto upload1D = [&](int level, int w, const void* data, std::size_t bytes) {
        if (compressed && direct)
            gl.CompressedTextureImage1DEXT(name, target, level, texFormat, w, 0, GLsizei(bytes), data);
        else if (compressed)
            gl.CompressedTexImage1D(target, level, texFormat, w, 0, GLsizei(bytes), data);
        else if (direct)
            gl.TextureImage1DEXT(name, target, level, GLint(texFormat), w, 0, fColorFormat, fDataType, data);
        else
            gl.TexImage1D(target, level, GLint(texFormat), w, 0, fColorFormat, fDataType, data);
    };
    // face is the texture's own target, except for cube maps, where each side is sent under its
    // own target.
    const auto upload2D = [&](GLenum face, int level, int w, int h, const void* data, std::size_t bytes) {
        if (compressed && direct)
            gl.CompressedTextureImage2DEXT(name, face, level, texFormat, w, h, 0, GLsizei(bytes), data);
        else if (compressed)
            gl.CompressedTexImage2D(face, level, texFormat, w, h, 0, GLsizei(bytes), data);
        else if (direct)
            gl.TextureImage2DEXT(name, face, level, GLint(texFormat), w, h, 0, fColorFormat, fDataType, data);
        else
            gl.TexImage2D(face, level, GLint(texFormat), w, h, 0, fColorFormat, fDataType, data);
    };
    const auto upload3D = [&](int level, int w, int h, int d, const void* data, std::size_t bytes) {
        if (compressed && direct)
            gl.CompressedTextureImage3DEXT(name, target, level, texFormat, w, h, d, 0, GLsizei(bytes), data);
        else if (compressed)
            gl.CompressedTexImage3D(target, level, texFormat, w, h, d, 0, GLsizei(bytes), data);
        else if (direct)
            gl.TextureImage3DEXT(name, target, level, GLint(texFormat), w, h, d, 0, fColorFormat, fDataType, data);
        else
            gl.TexImage3D(target, level, GLint(texFormat), w, h, d, 0, fColorFormat, fDataType, data);
    };

    // Level sizes start from the size settled above and not from the store, so a blank upload that
    // was rounded or capped still describes a consistent chain.
    int w = size.Width, h = size.Height, d = size.Depth;
    using enum TGLTextureTarget;
    switch (handle.Target()) {
    case ttTexture1D:
        for (int level = 0; level < levels; ++level, HalveDimension(w))
            upload1D(level, w, levelData(level), store.LevelSizeInByte(level));
        break;
    case ttTexture2D:
        for (int level = 0; level < levels; ++level, HalveDimension(w), HalveDimension(h))
            upload2D(target, level, w, h, levelData(level), store.LevelSizeInByte(level));
        break;
    // Rectangle textures have no mipmaps, so just level 0 is sent.
    case ttTextureRect:
        upload2D(target, 0, w, h, levelData(0), store.LevelSizeInByte(0));
        break;
    case ttTexture3D:
        for (int level = 0; level < levels; ++level, HalveDimension(w), HalveDimension(h), HalveDimension(d))
            upload3D(level, w, h, d, levelData(level), store.LevelSizeInByte(level));
        break;
    // The height is the number of layers and stays fixed while the width halves: 64 x 10 is
    // followed by 32 x 10.
    case ttTexture1DArray:
        for (int level = 0; level < levels; ++level, HalveDimension(w))
            upload2D(target, level, w, h, levelData(level), store.LevelSizeInByte(level));
        break;
    // The depth counts layers here, so unlike a volume's it is not halved.
    case ttTexture2DArray:
    case ttTextureCubeArray:
        for (int level = 0; level < levels; ++level, HalveDimension(w), HalveDimension(h))
            upload3D(level, w, h, d, levelData(level), store.LevelSizeInByte(level));
        break;
    // A level of the store holds all six faces, hence a sixth of its bytes for each.
    case ttTextureCube:
        for (int level = 0; level < levels; ++level, HalveDimension(w), HalveDimension(h))
            for (int face = 0; face < 6; ++face)
                upload2D(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), level, w, h,
                         blank || store.fData.empty() ? nullptr : store.FaceDataPointer(level, face),
                         store.LevelSizeInByte(level) / 6);
        break;
    default: // buffer and multisample targets take no pixels
        break;
    }
    return size;
}

// Uses the thread's current context, or the handle's own if there is none. A false return leaves
// this store untouched, but the GL state is changed: the texture stays bound on unit 0 and that
// unit stays active. Non-zero colorFormat and dataType override the client layout derived from the
// internal format.
bool TGLBaseImage::AssignFromTexture(TGLTextureHandle& handle, bool castToFormat, TGLInternalFormat intFormat,
                                     std::uint32_t colorFormat, std::uint32_t dataType)
{
    TGLContext* context = ThreadCurrentContext();
    if (context == nullptr)
        context = handle.RenderingContext();
    if (context == nullptr)
        return false;
    const TActivation activation(*context);
    if (handle.IsDataNeedUpdate())
        return false;
    TGLExtensionsAndEntryPoints& gl = context->GL();
    TGLStateCache& states = context->GLStates();
    const GLenum target = TextureTargetToGLEnum(handle.Target());
    states.SetTextureBinding(0, handle.Target(), handle.Handle());
    states.SetActiveTexture(0);

    // If the query writes nothing, the limit of 0 still lets level 0 be read.
    GLint limit = 0;
    gl.GetTexParameteriv(target, GL_TEXTURE_MAX_LEVEL, &limit);
    const bool cube = target == GL_TEXTURE_CUBE_MAP;
    // Level sizes cannot be asked of the cube map target itself, so the +X face answers for all
    // six.
    const GLenum queryTarget = cube ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X) : target;

    // Read the description into a scratch store: nothing changes unless the whole read succeeds.
    TGLBaseImage read;
    read.fCubeMap = cube;
    read.fTextureArray =
        target == GL_TEXTURE_1D_ARRAY || target == GL_TEXTURE_2D_ARRAY || target == GL_TEXTURE_CUBE_MAP_ARRAY;
    int levels = 0;
    // A level exists while its width is above 0 (drivers answer an internal format even for
    // missing levels).
    while (levels < std::min(limit + 1, cMaxImageLevels) && LevelParameter(gl, queryTarget, levels, GL_TEXTURE_WIDTH) > 0) {
        if (levels == 0) {
            // The first pass fixes the layout for the whole read. The width is already known to be
            // above 0 from the loop condition, so only its upper bound is tested.
            const GLint w = LevelParameter(gl, queryTarget, 0, GL_TEXTURE_WIDTH);
            const GLint h = LevelParameter(gl, queryTarget, 0, GL_TEXTURE_HEIGHT);
            GLint depth = 0;
            if (target == GL_TEXTURE_3D || target == GL_TEXTURE_2D_ARRAY || target == GL_TEXTURE_CUBE_MAP_ARRAY)
                depth = LevelParameter(gl, queryTarget, 0, GL_TEXTURE_DEPTH);
            if (w > cMaxReadSide || h < 1 || h > cMaxReadSide || depth < 0 || depth > cMaxReadSide)
                return false;
            read.FLOD[0].Width = w;
            read.FLOD[0].Height = h;
            read.FLOD[0].Depth = depth;
            const GLint f = LevelParameter(gl, queryTarget, 0, GL_TEXTURE_INTERNAL_FORMAT);
            // A driver may answer an unsized base format; such a texture is read as RGBA bytes.
            read.fInternalFormat = castToFormat ? FindGLInternalFormat(std::uint32_t(f)).value_or(TGLInternalFormat::tfRGBA8)
                                                : intFormat;
            const TClientFormatAndType client = FormatClientFormatAndType(read.fInternalFormat);
            read.fColorFormat = colorFormat != 0 ? colorFormat : client.Format;
            read.fDataType = dataType != 0 ? dataType : client.Type;
            // GL's default maximum level is 1000, far beyond a real chain. If MipLevelCount gives
            // 9, limit becomes 8 and the loop, which tests it again on each pass, ends after level
            // 8.
            limit = std::min(limit + 1, MipLevelCount(w, h, depth, target == GL_TEXTURE_3D)) - 1;
            // Relies on the enumerators between these two being float formats, so a new format
            // must not be placed among them carelessly. A limit of 0 ends the loop after level 0.
            if (TGLInternalFormat::tfFLOAT_R16 <= read.fInternalFormat &&
                read.fInternalFormat <= TGLInternalFormat::tfFLOAT_RGBA32)
                limit = 0;
        }
        ++levels;
    }
    if (levels > 0) {
        read.fLevelCount = levels;
        read.fElementSize = PixelElementSize(read.fColorFormat, read.fDataType);
        // The total is checked before the allocation, so a huge size reported by the driver ends
        // in false and not in a giant buffer.
        const std::size_t bytes = read.DataSize();
        if (bytes > cMaxImageDataSize)
            return false;
        read.fData.assign(bytes, 0);
        const bool compressed = read.IsCompressed();
        // Under GL's default alignment of 4, a 3-pixel RGB row of 9 bytes would be written as 12
        // and run past the tightly packed buffer.
        states.SetPackAlignment(1);
        for (int face = 0; face < (cube ? 6 : 1); ++face)
            for (int level = 0; level < levels; ++level) {
                const GLenum faceTarget = cube ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face) : target;
                std::uint8_t* destination = cube ? read.FaceDataPointer(level, face) : read.LevelDataPointer(level);
                if (compressed) {
                    // The driver's block size must fit what the store set aside for the level.
                    const GLint need = LevelParameter(gl, faceTarget, level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE);
                    if (need < 0 || std::size_t(need) > read.LevelSizeInByte(level) / (cube ? 6 : 1))
                        return false;
                    gl.GetCompressedTexImage(faceTarget, level, destination);
                } else
                    gl.GetTexImage(faceTarget, level, read.fColorFormat, read.fDataType, destination);
            }
    }
    // From here on the result is committed; the old pixels go into the scratch store and are freed
    // with it.
    fData.swap(read.fData);
    CopyLevelLayout(read.FLOD);
    // The level count never drops below 1, even if nothing was read; that case is marked by the
    // blank flag and the cleared data.
    fLevelCount = std::max(1, levels);
    fColorFormat = read.fColorFormat;
    fInternalFormat = read.fInternalFormat;
    fDataType = read.fDataType;
    fElementSize = read.fElementSize;
    fCubeMap = read.fCubeMap;
    fTextureArray = read.fTextureArray;
    SetStoreBlank(levels == 0);
    if (levels == 0) {
        UnMipmap();
        fData.clear();
    }
    gl.CheckError();
    return true;
}

// ---- TGLImage and the colour buffer -------------------------------------------------------------

void TGLImage::AssignFromTexture2D(std::uint32_t textureName)
{
    TGLContext& context = ThreadCurrentContextOrAbort();
    TGLExtensionsAndEntryPoints& gl = context.GL();
    TGLStateCache& states = context.GLStates();
    const int unit = states.ActiveTexture();
    const GLuint previous = states.TextureBinding(unit, TGLTextureTarget::ttTexture2D);
    states.SetTextureBinding(unit, TGLTextureTarget::ttTexture2D, textureName);
    const GLint w = LevelParameter(gl, GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH);
    const GLint h = LevelParameter(gl, GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT);
    try {
        // The size check and the allocation can throw, so they run inside the try block and before
        // the image is touched: a failure there leaves the old picture in place.
        CheckImageSize(w, h, 4);
        std::vector<std::uint8_t> block(std::size_t(std::max(0, w)) * std::size_t(std::max(0, h)) * 4);
        states.SetPackAlignment(1);
        if (!block.empty())
            gl.GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, block.data());
        UnMipmap();
        FLOD[0].Width = std::max(0, w);
        FLOD[0].Height = std::max(0, h);
        SetRGBA8Layout();
        fData.swap(block);
        FBlank = false;
    } catch (...) {
        states.SetTextureBinding(unit, TGLTextureTarget::ttTexture2D, previous);
        throw;
    }
    states.SetTextureBinding(unit, TGLTextureTarget::ttTexture2D, previous);
}

void TGLImage::AssignFromTexture2D(TGLTextureHandle* handle)
{
    const GLuint name = handle != nullptr ? handle->Handle() : 0;
    // No texture to read gives an empty 0 x 0 RGBA image, without needing a context.
    if (name == 0) {
        UnMipmap();
        FLOD[0].Width = FLOD[0].Height = 0;
        SetRGBA8Layout();
        fData.clear();
        return;
    }
    TGLContext* own = handle->RenderingContext();
    TGLContext* current = ThreadCurrentContext();
    if (own == nullptr || own == current) {
        AssignFromTexture2D(name);
        return;
    }
    // Read in the handle's own context, then give the thread its previous context back.
    if (current != nullptr)
        current->Deactivate();
    // The activation ends with the try block, also while an exception unwinds, so the handle's
    // context is released before the previous one is activated again.
    try {
        const TActivation activation(*own);
        AssignFromTexture2D(handle->Handle());
    } catch (...) {
        if (current != nullptr)
            current->Activate();
        throw;
    }
    if (current != nullptr)
        current->Activate();
}

void TGLImage::ReadPixels(const TRect& area)
{
    TGLContext& context = ThreadCurrentContextOrAbort();
    // The width is rounded down to a multiple of 4: Left 10 and Right 113 give 103, so 100 columns
    // are read and the last three are dropped. An inverted area gives 0 and an empty image.
    const int w = std::max(0, area.Right - area.Left) & ~3;
    const int h = std::max(0, area.Bottom - area.Top);
    CheckImageSize(w, h, 4);
    std::vector<std::uint8_t> block(std::size_t(w) * std::size_t(h) * 4);
    context.GLStates().SetPackAlignment(1);
    if (!block.empty())
        context.GL().ReadPixels(area.Left, area.Top, w, h, GL_RGBA, GL_UNSIGNED_BYTE, block.data());
    // The image changes only after the pixels are in the block, so an exception from the size
    // check or the allocation leaves it as it was.
    UnMipmap();
    FLOD[0].Width = w;
    FLOD[0].Height = h;
    SetRGBA8Layout();
    fData.swap(block);
    FBlank = false;
}

void TGLImage::DrawPixels(float x, float y)
{
    // Returns before asking for a context, so drawing an empty image is harmless even on a thread
    // without one.
    if (FBlank || IsEmpty() || fData.empty())
        return;
    TGLContext& context = ThreadCurrentContextOrAbort();
    TL_ASSERT_IN(cUnit, !context.GLStates().ForwardContext(), "DrawPixels needs the fixed-function pipeline");
    context.GLStates().SetUnpackAlignment(1);
    // The position passes through the current modelview and projection matrices; if it ends up
    // clipped, GL draws nothing at all, not even the part that would be visible.
    context.GL().RasterPos2f(x, y);
    context.GL().DrawPixels(Width(), Height(), ColorFormat(), DataType(), Data());
}

} // namespace tl::render
