#pragma once
// TGLMaterial: how a displayed object's faces look: front and back colours, depth, blending, culling,
// rasterisation, fog and lighting, its textures, and optionally a link to a named library material
// that then replaces all of it. The owner applies it before drawing and un-applies it after; an
// un-apply that answers true asks for one more drawing pass. Every state change goes through the
// render pass's state cache.
#include "foundation/BaseClasses.h"
#include "render/Color.h"
#include "render/GLState.h"
#include "render/RenderContextInfo.h"
#include "render/Texture.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

namespace tl::render {

class TGLAbstractMaterialLibrary;
class TGLAbstractLibMaterial;
class TGLLibMaterial;

enum class TBlendingMode : std::uint8_t
{
    bmOpaque,
    bmTransparency,
    bmAdditive,
    bmAlphaTest50,
    bmAlphaTest100,
    bmModulate,
    bmCustom
};
enum class TFaceCulling : std::uint8_t
{
    fcBufferDefault,
    fcCull,
    fcNoCull
};
enum class TMaterialOption : std::uint8_t
{
    moIgnoreFog,
    moNoLighting
};
// Stored in material library archives as integers and bits.
static_assert(int(TBlendingMode::bmCustom) == 6);
static_assert(int(TFaceCulling::fcNoCull) == 2);

/// A set of material options; bit n is option n (the archive's byte).
class TMaterialOptions
{
public:
    constexpr TMaterialOptions() = default;
    constexpr TMaterialOptions(std::initializer_list<TMaterialOption> options)
    {
        for (TMaterialOption o : options)
            FBits = std::uint8_t(FBits | (1u << unsigned(o)));
    }
    [[nodiscard]] constexpr bool Contains(TMaterialOption o) const { return (FBits >> unsigned(o)) & 1u; }
    [[nodiscard]] constexpr std::uint8_t Bits() const { return FBits; }
    [[nodiscard]] static constexpr TMaterialOptions FromBits(std::uint8_t bits)
    {
        TMaterialOptions o;
        o.FBits = std::uint8_t(bits & 3u);
        return o;
    }
    constexpr bool operator==(const TMaterialOptions&) const = default;

private:
    std::uint8_t FBits = 0;
};

/// Answers the library a material (or library material) draws its linked material from.
class IGLMaterialLibrarySupported
{
public:
    [[nodiscard]] virtual TGLAbstractMaterialLibrary* QueryMaterialLibrary() = 0;

protected:
    ~IGLMaterialLibrarySupported() = default;
};

/// The colours of one face side.
class TGLFaceProperties : public tl::foundation::TGLUpdateAbleObject
{
public:
    explicit TGLFaceProperties(tl::foundation::TPersistent* owner);
    [[nodiscard]] const char* ClassName() const override { return "TGLFaceProperties"; }
    void Assign(const tl::foundation::TPersistent* source) override;
    [[nodiscard]] TGLColor& Ambient() { return FAmbient; }
    [[nodiscard]] TGLColor& Diffuse() { return FDiffuse; }
    [[nodiscard]] TGLColor& Specular() { return FSpecular; }
    [[nodiscard]] TGLColor& Emission() { return FEmission; }
    void SetAmbient(TVector4f v);
    void SetDiffuse(TVector4f v);
    void SetSpecular(TVector4f v);
    void SetEmission(TVector4f v);
    [[nodiscard]] std::int32_t Shininess() const { return FShininess; }
    /// 0..128.
    void SetShininess(std::int32_t value);
    /// Writes without notification (archive reading).
    void SetShininessDirect(std::int32_t value) { FShininess = value; }
    void Apply(TRenderContextInfo& rci, TCullFaceMode face);
    /// The diffuse colour becomes the current colour.
    void ApplyNoLighting(TRenderContextInfo& rci, TCullFaceMode face);

private:
    TGLColor FAmbient, FDiffuse, FSpecular, FEmission;
    std::int32_t FShininess = 0;
};

class TGLDepthProperties : public tl::foundation::TGLUpdateAbleObject
{
public:
    explicit TGLDepthProperties(tl::foundation::TPersistent* owner) : TGLUpdateAbleObject(owner) {}
    [[nodiscard]] const char* ClassName() const override { return "TGLDepthProperties"; }
    void Assign(const tl::foundation::TPersistent* source) override;
    void Apply(TRenderContextInfo& rci);
    [[nodiscard]] float ZNear() const { return FZNear; }
    void SetZNear(float v);
    [[nodiscard]] float ZFar() const { return FZFar; }
    void SetZFar(float v);
    [[nodiscard]] TComparisonFunction DepthCompareFunction() const { return FCompareFunc; }
    void SetDepthCompareFunction(TComparisonFunction v);
    [[nodiscard]] bool DepthTest() const { return FDepthTest; }
    void SetDepthTest(bool v);
    [[nodiscard]] bool DepthWrite() const { return FDepthWrite; }
    void SetDepthWrite(bool v);
    [[nodiscard]] bool DepthClamp() const { return FDepthClamp; }
    void SetDepthClamp(bool v);

private:
    bool FDepthTest = true;
    bool FDepthWrite = true;
    float FZNear = 0.0f;
    float FZFar = 1.0f;
    TComparisonFunction FCompareFunc = TComparisonFunction::cfLEqual;
    bool FDepthClamp = false;
};

/// The custom blending of bmCustom.
class TGLBlendingParameters : public tl::foundation::TGLUpdateAbleObject
{
public:
    explicit TGLBlendingParameters(tl::foundation::TPersistent* owner) : TGLUpdateAbleObject(owner) {}
    [[nodiscard]] const char* ClassName() const override { return "TGLBlendingParameters"; }
    /// Copies all nine fields.
    void Assign(const tl::foundation::TPersistent* source) override;
    void Apply(TRenderContextInfo& rci);
    [[nodiscard]] bool UseAlphaFunc() const { return FUseAlphaFunc; }
    void SetUseAlphaFunc(bool v);
    [[nodiscard]] TComparisonFunction AlphaFunctType() const { return FAlphaFuncType; }
    void SetAlphaFunctType(TComparisonFunction v);
    [[nodiscard]] float AlphaFuncRef() const { return FAlphaFuncRef; }
    void SetAlphaFuncRef(float v);
    [[nodiscard]] bool UseBlendFunc() const { return FUseBlendFunc; }
    void SetUseBlendFunc(bool v);
    [[nodiscard]] bool SeparateBlendFunc() const { return FSeparateBlendFunc; }
    void SetSeparateBlendFunc(bool v);
    [[nodiscard]] TBlendFunction BlendFuncSFactor() const { return FBlendFuncSFactor; }
    void SetBlendFuncSFactor(TBlendFunction v);
    [[nodiscard]] TBlendFunction BlendFuncDFactor() const { return FBlendFuncDFactor; }
    void SetBlendFuncDFactor(TBlendFunction v);
    [[nodiscard]] TBlendFunction AlphaBlendFuncSFactor() const { return FAlphaBlendFuncSFactor; }
    void SetAlphaBlendFuncSFactor(TBlendFunction v);
    [[nodiscard]] TBlendFunction AlphaBlendFuncDFactor() const { return FAlphaBlendFuncDFactor; }
    void SetAlphaBlendFuncDFactor(TBlendFunction v);

private:
    bool FUseAlphaFunc = false;
    bool FUseBlendFunc = true;
    bool FSeparateBlendFunc = false;
    TComparisonFunction FAlphaFuncType = TComparisonFunction::cfGreater;
    float FAlphaFuncRef = 0.0f;
    TBlendFunction FBlendFuncSFactor = TBlendFunction::bfSrcAlpha;
    TBlendFunction FBlendFuncDFactor = TBlendFunction::bfOneMinusSrcAlpha;
    TBlendFunction FAlphaBlendFuncSFactor = TBlendFunction::bfSrcAlpha;
    TBlendFunction FAlphaBlendFuncDFactor = TBlendFunction::bfOneMinusSrcAlpha;
};

class TGLMaterial : public tl::foundation::TGLUpdateAbleObject,
                    public IGLTextureNotifyAble,
                    public IGLMaterialLibrarySupported
{
public:
    explicit TGLMaterial(tl::foundation::TPersistent* owner);
    ~TGLMaterial() override;
    [[nodiscard]] const char* ClassName() const override { return "TGLMaterial"; }
    /// From another material (custom blending included); anything else is refused.
    void Assign(const tl::foundation::TPersistent* source) override;
    void NotifyChange(tl::foundation::TObject* sender) override;
    void NotifyTexMapChange(tl::foundation::TObject* sender) override;

    [[nodiscard]] TGLFaceProperties& FrontProperties() { return *FFrontProperties; }
    void SetFrontProperties(const TGLFaceProperties& value);
    [[nodiscard]] TGLFaceProperties& BackProperties();
    void SetBackProperties(const TGLFaceProperties& value);
    [[nodiscard]] bool HasBackProperties() const { return FBackProperties != nullptr; }
    [[nodiscard]] TGLDepthProperties& DepthProperties() { return *FDepthProperties; }
    void SetDepthProperties(const TGLDepthProperties& value);
    [[nodiscard]] TBlendingMode BlendingMode() const { return FBlendingMode; }
    void SetBlendingMode(TBlendingMode value);
    [[nodiscard]] TGLBlendingParameters& BlendingParams() { return *FBlendingParams; }
    void SetBlendingParams(const TGLBlendingParameters& value);
    [[nodiscard]] TMaterialOptions MaterialOptions() const { return FMaterialOptions; }
    void SetMaterialOptions(TMaterialOptions value);
    [[nodiscard]] TFaceCulling FaceCulling() const { return FFaceCulling; }
    void SetFaceCulling(TFaceCulling value);
    [[nodiscard]] TPolygonMode PolygonMode() const { return FPolygonMode; }
    void SetPolygonMode(TPolygonMode value);
    [[nodiscard]] TGLTexture& Texture();
    [[nodiscard]] bool HasTexture() const { return FTexture != nullptr; }
    /// Assigns into the texture; null frees it.
    void SetTexture(const TGLTexture* value);
    [[nodiscard]] TGLTextureEx& TextureEx();
    [[nodiscard]] bool HasTextureEx() const { return FTextureEx != nullptr; }

    // ---- Library link ----
    [[nodiscard]] TGLAbstractMaterialLibrary* MaterialLibrary() const { return FMaterialLibrary; }
    void SetMaterialLibrary(TGLAbstractMaterialLibrary* value);
    [[nodiscard]] const std::string& LibMaterialName() const { return FLibMaterialName; }
    void SetLibMaterialName(const std::string& value);
    void QuickAssignMaterial(TGLAbstractMaterialLibrary* library, TGLAbstractLibMaterial* material);
    [[nodiscard]] bool MaterialIsLinkedToLib() const { return currentLibMaterial != nullptr; }
    [[nodiscard]] TGLLibMaterial* GetLibMaterial() const;
    [[nodiscard]] TGLMaterial& GetActualPrimaryMaterial();
    [[nodiscard]] TGLTexture& GetActualPrimaryTexture() { return GetActualPrimaryMaterial().Texture(); }
    [[nodiscard]] bool HasSecondaryTexture() const;
    TGLAbstractMaterialLibrary* QueryMaterialLibrary() override { return FMaterialLibrary; }
    /// The linked library material forgets this material (it is being destroyed).
    void DropLibraryLink();

    /// Loads the material into the pass's state cache.
    virtual void Apply(TRenderContextInfo& rci);
    /// Undoes the texture bindings; true asks for another pass (only a linked library material's
    /// shader does).
    virtual bool UnApply(TRenderContextInfo& rci);
    /// Drawn in the blended pass: transparency, additive and modulate.
    [[nodiscard]] virtual bool Blended() const;
    /// Frees the GL objects of the texture.
    virtual void DestroyHandles();
    virtual void Loaded();
    void PrepareBuildList();

private:
    void Relink(TGLAbstractLibMaterial* material);

    std::unique_ptr<TGLFaceProperties> FFrontProperties;
    std::unique_ptr<TGLFaceProperties> FBackProperties;
    std::unique_ptr<TGLDepthProperties> FDepthProperties;
    TBlendingMode FBlendingMode = TBlendingMode::bmOpaque;
    std::unique_ptr<TGLBlendingParameters> FBlendingParams;
    std::unique_ptr<TGLTexture> FTexture;
    std::unique_ptr<TGLTextureEx> FTextureEx;
    TGLAbstractMaterialLibrary* FMaterialLibrary = nullptr; ///< not owned
    std::string FLibMaterialName;
    TMaterialOptions FMaterialOptions;
    TFaceCulling FFaceCulling = TFaceCulling::fcBufferDefault;
    TPolygonMode FPolygonMode = TPolygonMode::pmFill;
    TGLAbstractLibMaterial* currentLibMaterial = nullptr; ///< not owned; registered as its user
};

} // namespace tl::render
