/*
 * Holds the settings a surface is drawn with and turns them into OpenGL state. A material owns
 * separate objects for face colours, depth and blending, creates back-face properties and textures
 * on demand, and pushes them all through the state cache of the render context when applied. It
 * can instead be linked to a library material by name; while the link stands, applying, unapplying
 * and the blending query go to that material and the local settings are bypassed. Setters compare
 * before storing where they can, then report the change, which travels up to the owner. The link
 * and the library material's list of users must change together, which is the job of the relinking
 * step.
 */
#include "render/Material.h"

#include "foundation/Assert.h"
#include "render/GLContext.h"
#include "render/MaterialLibrary.h"
#include "render/OpenGLAdapter.h"
#include "render/RenderLog.h"

#include <algorithm>

namespace tl::render {

using namespace tl::foundation;

// ---- TGLFaceProperties ----------------------------------------------------------------------------

TGLFaceProperties::TGLFaceProperties(TPersistent* owner)
    : TGLUpdateAbleObject(owner), FAmbient(this, {0.2f, 0.2f, 0.2f, 1}, {}),
      FDiffuse(this, {0.8f, 0.8f, 0.8f, 1}, {}), FSpecular(this, {0, 0, 0, 1}, {}),
      FEmission(this, {0, 0, 0, 1}, {})
{
}

// Copies the four colours with SetDirectColor and raises one notification once the shininess is in
// place too, so listeners see the finished set. A source of another kind, or null, changes nothing
// and notifies nobody.
void TGLFaceProperties::Assign(const TPersistent* source)
{
    if (const auto* other = dynamic_cast<const TGLFaceProperties*>(source)) {
        FAmbient.SetDirectColor(other->FAmbient.Color());
        FDiffuse.SetDirectColor(other->FDiffuse.Color());
        FSpecular.SetDirectColor(other->FSpecular.Color());
        FEmission.SetDirectColor(other->FEmission.Color());
        FShininess = other->FShininess;
        NotifyChange(this);
    }
}

void TGLFaceProperties::SetAmbient(TVector4f v)
{
    FAmbient.SetColor(v);
}
void TGLFaceProperties::SetDiffuse(TVector4f v)
{
    FDiffuse.SetColor(v);
}
void TGLFaceProperties::SetSpecular(TVector4f v)
{
    FSpecular.SetColor(v);
}
void TGLFaceProperties::SetEmission(TVector4f v)
{
    FEmission.SetColor(v);
}

void TGLFaceProperties::SetShininess(std::int32_t value)
{
    // Clamped to the range OpenGL accepts for shininess. Clamping comes before the comparison, so
    // setting 200 when 128 is already stored counts as no change.
    value = std::clamp(value, 0, 128);
    if (value != FShininess) {
        FShininess = value;
        NotifyChange(this);
    }
}

void TGLFaceProperties::Apply(TRenderContextInfo& rci, TCullFaceMode face)
{
    rci.GLStates->SetGLMaterialColors(face, FEmission.Color(), FAmbient.Color(), FDiffuse.Color(),
                                      FSpecular.Color(), FShininess);
}

// With lighting off OpenGL takes the surface colour from the current colour, not from the
// material, so the diffuse colour is sent there. The call goes straight to OpenGL rather than
// through the state cache, and the face makes no difference because the current colour has no
// front or back.
void TGLFaceProperties::ApplyNoLighting(TRenderContextInfo&, TCullFaceMode)
{
    CurrentGL().Color4fv(FDiffuse.AsAddress());
}

// ---- TGLDepthProperties ---------------------------------------------------------------------------

void TGLDepthProperties::Assign(const TPersistent* source)
{
    if (const auto* other = dynamic_cast<const TGLDepthProperties*>(source)) {
        FDepthTest = other->FDepthTest;
        FDepthWrite = other->FDepthWrite;
        FZNear = other->FZNear;
        FZFar = other->FZFar;
        FCompareFunc = other->FCompareFunc;
        FDepthClamp = other->FDepthClamp; // a copy clamps as its source does
        NotifyChange(this);
    }
}

void TGLDepthProperties::Apply(TRenderContextInfo& rci)
{
    TGLStateCache& states = *rci.GLStates;
    // Both the material and the render context must ask for the depth test; either one can switch
    // it off.
    if (FDepthTest && rci.bufferDepthTest)
        states.Enable(TGLState::stDepthTest);
    else
        states.Disable(TGLState::stDepthTest);
    // Mask, function and range are set even with the test off, so no values from the material
    // applied before remain in force.
    states.SetDepthWriteMask(FDepthWrite);
    states.SetDepthFunc(FCompareFunc);
    states.SetDepthRange(FZNear, FZFar);
    // Without the extension the clamp state is unknown to OpenGL and touching it would raise an
    // error, so the setting then has no effect.
    if (CurrentGL().ARB_depth_clamp) {
        if (FDepthClamp)
            states.Enable(TGLState::stDepthClamp);
        else
            states.Disable(TGLState::stDepthClamp);
    }
}

// Generates a setter that stores the value as given, with no range check, and notifies only when
// it differs from the stored one. Values needing a clamp or a linked field get a handwritten
// setter instead.
#define TL_NOTIFY_SETTER(Class, Name, Field, Type)                                                           \
    void Class::Set##Name(Type v)                                                                            \
    {                                                                                                        \
        if (v != Field) {                                                                                    \
            Field = v;                                                                                       \
            NotifyChange(this);                                                                              \
        }                                                                                                    \
    }
TL_NOTIFY_SETTER(TGLDepthProperties, DepthCompareFunction, FCompareFunc, TComparisonFunction)
TL_NOTIFY_SETTER(TGLDepthProperties, DepthTest, FDepthTest, bool)
TL_NOTIFY_SETTER(TGLDepthProperties, DepthWrite, FDepthWrite, bool)
TL_NOTIFY_SETTER(TGLDepthProperties, DepthClamp, FDepthClamp, bool)
TL_NOTIFY_SETTER(TGLBlendingParameters, UseAlphaFunc, FUseAlphaFunc, bool)
TL_NOTIFY_SETTER(TGLBlendingParameters, AlphaFunctType, FAlphaFuncType, TComparisonFunction)
TL_NOTIFY_SETTER(TGLBlendingParameters, AlphaFuncRef, FAlphaFuncRef, float)
TL_NOTIFY_SETTER(TGLBlendingParameters, UseBlendFunc, FUseBlendFunc, bool)

void TGLDepthProperties::SetZNear(float v)
{
    // Kept within 0 to 1, the span of OpenGL's depth range. Near and far are not checked against
    // each other, so near may exceed far, which reverses the depth mapping.
    v = std::clamp(v, 0.0f, 1.0f);
    if (v != FZNear) {
        FZNear = v;
        NotifyChange(this);
    }
}

void TGLDepthProperties::SetZFar(float v)
{
    v = std::clamp(v, 0.0f, 1.0f);
    if (v != FZFar) {
        FZFar = v;
        NotifyChange(this);
    }
}

// ---- TGLBlendingParameters ------------------------------------------------------------------------

void TGLBlendingParameters::Assign(const TPersistent* source)
{
    if (const auto* other = dynamic_cast<const TGLBlendingParameters*>(source)) {
        FUseAlphaFunc = other->FUseAlphaFunc;
        FUseBlendFunc = other->FUseBlendFunc;
        FSeparateBlendFunc = other->FSeparateBlendFunc;
        FAlphaFuncType = other->FAlphaFuncType;
        FAlphaFuncRef = other->FAlphaFuncRef;
        FBlendFuncSFactor = other->FBlendFuncSFactor;
        FBlendFuncDFactor = other->FBlendFuncDFactor;
        FAlphaBlendFuncSFactor = other->FAlphaBlendFuncSFactor;
        FAlphaBlendFuncDFactor = other->FAlphaBlendFuncDFactor;
        NotifyChange(this);
        return;
    }
    TGLUpdateAbleObject::Assign(source);
}

// Keeps the rule that the alpha factors equal the colour factors while separate blending is off.
// Switching it off overwrites the alpha factors: with colour at bfSrcAlpha and alpha at bfOne,
// alpha becomes bfSrcAlpha, and switching it on again starts from there, not from bfOne.
void TGLBlendingParameters::SetSeparateBlendFunc(bool v)
{
    if (v == FSeparateBlendFunc)
        return;
    FSeparateBlendFunc = v;
    if (!v) {
        FAlphaBlendFuncSFactor = FBlendFuncSFactor;
        FAlphaBlendFuncDFactor = FBlendFuncDFactor;
    }
    NotifyChange(this);
}

void TGLBlendingParameters::SetBlendFuncSFactor(TBlendFunction v)
{
    if (v == FBlendFuncSFactor)
        return;
    FBlendFuncSFactor = v;
    // The alpha factor follows the colour factor until separate blending is on; from then on it
    // keeps its own value.
    if (!FSeparateBlendFunc)
        FAlphaBlendFuncSFactor = v;
    NotifyChange(this);
}

void TGLBlendingParameters::SetBlendFuncDFactor(TBlendFunction v)
{
    if (v == FBlendFuncDFactor)
        return;
    FBlendFuncDFactor = v;
    if (!FSeparateBlendFunc)
        FAlphaBlendFuncDFactor = v;
    NotifyChange(this);
}

// Ignored without any report while separate blending is off, so SetSeparateBlendFunc(true) has to
// come first.
void TGLBlendingParameters::SetAlphaBlendFuncSFactor(TBlendFunction v)
{
    if (FSeparateBlendFunc && v != FAlphaBlendFuncSFactor) {
        FAlphaBlendFuncSFactor = v;
        NotifyChange(this);
    }
}

void TGLBlendingParameters::SetAlphaBlendFuncDFactor(TBlendFunction v)
{
    if (FSeparateBlendFunc && v != FAlphaBlendFuncDFactor) {
        FAlphaBlendFuncDFactor = v;
        NotifyChange(this);
    }
}

// Alpha test and blending are switched independently. The function and factors are sent only for
// the part in use, since OpenGL ignores them while the matching test is disabled.
void TGLBlendingParameters::Apply(TRenderContextInfo& rci)
{
    TGLStateCache& states = *rci.GLStates;
    if (FUseAlphaFunc) {
        states.Enable(TGLState::stAlphaTest);
        states.SetGLAlphaFunction(FAlphaFuncType, FAlphaFuncRef);
    } else {
        states.Disable(TGLState::stAlphaTest);
    }
    if (FUseBlendFunc) {
        states.Enable(TGLState::stBlend);
        if (FSeparateBlendFunc)
            states.SetBlendFuncSeparate(FBlendFuncSFactor, FBlendFuncDFactor, FAlphaBlendFuncSFactor,
                                        FAlphaBlendFuncDFactor);
        else
            states.SetBlendFunc(FBlendFuncSFactor, FBlendFuncDFactor);
    } else {
        states.Disable(TGLState::stBlend);
    }
}

// ---- TGLMaterial ----------------------------------------------------------------------------------

TGLMaterial::TGLMaterial(TPersistent* owner)
    : TGLUpdateAbleObject(owner), FFrontProperties(std::make_unique<TGLFaceProperties>(this)),
      FDepthProperties(std::make_unique<TGLDepthProperties>(this)),
      FBlendingParams(std::make_unique<TGLBlendingParameters>(this))
{
}

// Balances the RegisterUser made in Relink; otherwise the library material would go on counting a
// destroyed material among its users.
TGLMaterial::~TGLMaterial()
{
    if (currentLibMaterial)
        currentLibMaterial->UnregisterUser(this);
}

void TGLMaterial::NotifyChange(TObject*)
{
    // Owners of the update-able kinds hear through the base; a library material through its interface.
    TPersistent* owner = Owner();
    // The direct call is for owners that are neither of the two update-able kinds; without those
    // exclusions such an owner would hear twice. It is also held back while an update is in
    // progress. A null owner makes the cast null and skips the call.
    if (auto* listener = dynamic_cast<IGLNotifyAble*>(owner);
        listener && !dynamic_cast<TGLUpdateAbleObject*>(owner) &&
        !dynamic_cast<TGLUpdateAbleComponent*>(owner) && Updating() == 0)
        listener->NotifyChange(this);
    TGLUpdateAbleObject::NotifyChange(this);
}

// An owner that distinguishes texture changes gets that call alone; for other owners the event is
// treated as an ordinary change.
void TGLMaterial::NotifyTexMapChange(TObject*)
{
    if (auto* owner = dynamic_cast<IGLTextureNotifyAble*>(Owner()))
        owner->NotifyTexMapChange(this);
    else
        NotifyChange(this);
}

// Creates the object on first use, so even reading through this method allocates it. The reference
// lasts until Assign copies from a material without back properties, which deletes the object.
TGLFaceProperties& TGLMaterial::BackProperties()
{
    if (!FBackProperties)
        FBackProperties = std::make_unique<TGLFaceProperties>(this);
    return *FBackProperties;
}

// The values are copied into the object already owned, so references to the front properties stay
// valid.
void TGLMaterial::SetFrontProperties(const TGLFaceProperties& value)
{
    FFrontProperties->Assign(&value);
    NotifyChange(this);
}

void TGLMaterial::SetBackProperties(const TGLFaceProperties& value)
{
    BackProperties().Assign(&value);
    NotifyChange(this);
}

void TGLMaterial::SetDepthProperties(const TGLDepthProperties& value)
{
    FDepthProperties->Assign(&value);
    NotifyChange(this);
}

void TGLMaterial::SetBlendingParams(const TGLBlendingParameters& value)
{
    FBlendingParams->Assign(&value);
    NotifyChange(this);
}

void TGLMaterial::SetBlendingMode(TBlendingMode value)
{
    if (value != FBlendingMode) {
        FBlendingMode = value;
        NotifyChange(this);
    }
}

void TGLMaterial::SetMaterialOptions(TMaterialOptions value)
{
    if (value != FMaterialOptions) {
        FMaterialOptions = value;
        NotifyChange(this);
    }
}

void TGLMaterial::SetFaceCulling(TFaceCulling value)
{
    if (value != FFaceCulling) {
        FFaceCulling = value;
        NotifyChange(this);
    }
}

void TGLMaterial::SetPolygonMode(TPolygonMode value)
{
    if (value != FPolygonMode) {
        FPolygonMode = value;
        NotifyChange(this);
    }
}

// Asking for the texture creates it. Code that only wants to know whether there is one must test
// FTexture, as Apply does.
TGLTexture& TGLMaterial::Texture()
{
    if (!FTexture)
        FTexture = std::make_unique<TGLTexture>(this);
    return *FTexture;
}

// Copies the given texture into the material's own one and keeps no hold on the argument; null
// removes the own texture.
void TGLMaterial::SetTexture(const TGLTexture* value)
{
    if (value)
        Texture().Assign(value);
    else
        FTexture.reset();
}

TGLTextureEx& TGLMaterial::TextureEx()
{
    if (!FTextureEx)
        FTextureEx = std::make_unique<TGLTextureEx>(this);
    return *FTextureEx;
}

void TGLMaterial::Assign(const TPersistent* source)
{
    const auto* other = dynamic_cast<const TGLMaterial*>(source);
    if (!other) {
        TGLUpdateAbleObject::Assign(source);
        return;
    }
    // Self-assignment stops here, before any part is copied onto itself.
    if (other == this)
        return;
    // Absence is copied too: where the source has no back properties or texture, the copy drops
    // its own rather than keeping stale ones.
    if (other->FBackProperties)
        BackProperties().Assign(other->FBackProperties.get());
    else
        FBackProperties.reset();
    FFrontProperties->Assign(other->FFrontProperties.get());
    FPolygonMode = other->FPolygonMode;
    FBlendingMode = other->FBlendingMode;
    FMaterialOptions = other->FMaterialOptions;
    if (other->FTexture)
        Texture().Assign(other->FTexture.get());
    else
        FTexture.reset();
    FFaceCulling = other->FFaceCulling;
    // The library must be in place before the name, because SetLibMaterialName looks the name up
    // in it.
    FMaterialLibrary = other->FMaterialLibrary;
    SetLibMaterialName(other->FLibMaterialName);
    // Skipped only when neither side has an extended texture set. TextureEx() is not const since
    // it may create the set, hence the cast: if only the copy has one, the source gains a new one
    // to be copied from.
    if (other->FTextureEx || FTextureEx)
        TextureEx().Assign(&const_cast<TGLMaterial*>(other)->TextureEx());
    FDepthProperties->Assign(other->FDepthProperties.get());
    // Custom blending is part of how the copy draws.
    FBlendingParams->Assign(other->FBlendingParams.get());
    NotifyChange(this);
}

// The place where the link moves from one library material to another: leave the old user list,
// store, join the new one. Null just unlinks. Relinking to the same material returns early, so it
// is not registered twice and nobody is notified.
void TGLMaterial::Relink(TGLAbstractLibMaterial* material)
{
    if (material == currentLibMaterial)
        return;
    if (currentLibMaterial)
        currentLibMaterial->UnregisterUser(this);
    currentLibMaterial = material;
    if (currentLibMaterial)
        currentLibMaterial->RegisterUser(this);
    // Reported as a texture change because another linked material can bring other textures with
    // it.
    NotifyTexMapChange(this);
}

// Looks the name up and links to the result. A name that is not found, or a missing library, still
// gets stored and clears the link, so that SetMaterialLibrary can resolve it later.
void TGLMaterial::SetLibMaterialName(const std::string& value)
{
    auto* library = dynamic_cast<TGLMaterialLibrary*>(FMaterialLibrary);
    TGLLibMaterial* found = library ? library->LibMaterialByName(value) : nullptr;
    if (library && found) {
        // A chain of 16 links counts as a cycle, and so does one that comes back to the library
        // material owning this material.
        const auto* self = dynamic_cast<const TGLLibMaterial*>(Owner());
        int links = 0;
        // Follows the names from the candidate onwards. If the owner is A and the candidate B
        // links back to A, the first step passes B and the second meets A, so the name is refused
        // and the old name and link stay. A loop that never reaches the owner is stopped by the
        // counter: 15 materials in a row pass, the 16th is refused.
        for (TGLLibMaterial* m = found; m; m = library->LibMaterialByName(m->Material().LibMaterialName())) {
            if (m == self || ++links >= 16) {
                RenderLogError("Cyclic reference detected in material \"" + value + "\"");
                return;
            }
        }
    }
    FLibMaterialName = value;
    Relink(found);
}

// Resolves the stored name again in the new library, so library and name may be set in either
// order.
void TGLMaterial::SetMaterialLibrary(TGLAbstractMaterialLibrary* value)
{
    FMaterialLibrary = value;
    SetLibMaterialName(FLibMaterialName);
}

// Links to a material already at hand, skipping both the lookup by name and the cycle check. The
// caller answers for the material belonging to the library and for the chain not leading back
// here.
void TGLMaterial::QuickAssignMaterial(TGLAbstractMaterialLibrary* library, TGLAbstractLibMaterial* material)
{
    TL_ASSERT(material != nullptr, "QuickAssignMaterial needs a material");
    FMaterialLibrary = library;
    FLibMaterialName = material->Name();
    Relink(material);
}

// Unlike Relink(nullptr), this neither unregisters nor notifies. It suits only a caller that takes
// this material off the user list itself, since the destructor will find no link left to undo.
void TGLMaterial::DropLibraryLink()
{
    FMaterialLibrary = nullptr;
    FLibMaterialName.clear();
    currentLibMaterial = nullptr;
}

// Null both without a link and when the linked object is some other kind of
// TGLAbstractLibMaterial.
TGLLibMaterial* TGLMaterial::GetLibMaterial() const
{
    return dynamic_cast<TGLLibMaterial*>(currentLibMaterial);
}

// Goes one link deep: if the library material's own material is linked further, that next link is
// not followed.
TGLMaterial& TGLMaterial::GetActualPrimaryMaterial()
{
    if (TGLLibMaterial* lib = GetLibMaterial())
        return lib->Material();
    return *this;
}

bool TGLMaterial::HasSecondaryTexture() const
{
    const TGLLibMaterial* lib = GetLibMaterial();
    return lib && lib->SecondTextureMaterial() != nullptr;
}

// Sends the whole material to OpenGL, or hands over to the linked library material and ignores the
// local settings. The context flags can overrule lighting, culling, fog, blending and depth for
// the current buffer.
void TGLMaterial::Apply(TRenderContextInfo& rci)
{
    if (currentLibMaterial) {
        currentLibMaterial->Apply(rci);
        return;
    }
    TGLStateCache& states = *rci.GLStates;
    states.Disable(TGLState::stColorMaterial);
    states.SetPolygonMode(FPolygonMode);
    // Wireframe lines are drawn solid, whatever stipple an earlier object left enabled.
    if (FPolygonMode == TPolygonMode::pmLines)
        states.Disable(TGLState::stLineStipple);
    if (FMaterialOptions.Contains(TMaterialOption::moNoLighting) || !rci.bufferLighting) {
        states.Disable(TGLState::stLighting);
        FFrontProperties->ApplyNoLighting(rci, TCullFaceMode::cmFront);
    } else {
        states.Enable(TGLState::stLighting);
        FFrontProperties->Apply(rci, TCullFaceMode::cmFront);
    }
    // Back colours are sent unless the material itself asks for culling, in which case back faces
    // are not drawn. The other two cases go through BackProperties() and so create the default
    // back colours if none were set.
    switch (FFaceCulling) {
    case TFaceCulling::fcBufferDefault:
        if (rci.bufferFaceCull)
            states.Enable(TGLState::stCullFace);
        else
            states.Disable(TGLState::stCullFace);
        BackProperties().Apply(rci, TCullFaceMode::cmBack);
        break;
    case TFaceCulling::fcCull:
        states.Enable(TGLState::stCullFace);
        break;
    case TFaceCulling::fcNoCull:
        states.Disable(TGLState::stCullFace);
        BackProperties().Apply(rci, TCullFaceMode::cmBack);
        break;
    }
    // When the context ignores blending requests, blend and alpha test state are left exactly as
    // the caller set them up.
    if (!rci.ignoreBlendingRequests) {
        switch (FBlendingMode) {
        case TBlendingMode::bmOpaque:
            states.Disable(TGLState::stBlend);
            states.Disable(TGLState::stAlphaTest);
            break;
        // Source and destination are mixed by source alpha: at 0.25 the result is a quarter of the
        // new colour plus three quarters of the old. The alpha test drops fragments with alpha 0,
        // which then write no depth either.
        case TBlendingMode::bmTransparency:
            states.Enable(TGLState::stBlend);
            states.Enable(TGLState::stAlphaTest);
            states.SetBlendFunc(TBlendFunction::bfSrcAlpha, TBlendFunction::bfOneMinusSrcAlpha);
            states.SetGLAlphaFunction(TComparisonFunction::cfGreater, 0);
            break;
        // The source is scaled by its alpha and added to what is there, so the picture can only
        // get brighter.
        case TBlendingMode::bmAdditive:
            states.Enable(TGLState::stBlend);
            states.Enable(TGLState::stAlphaTest);
            states.SetBlendFunc(TBlendFunction::bfSrcAlpha, TBlendFunction::bfOne);
            states.SetGLAlphaFunction(TComparisonFunction::cfGreater, 0);
            break;
        // A cut-out without blending: alpha 0.5 is drawn in full, 0.49 is discarded.
        case TBlendingMode::bmAlphaTest50:
            states.Disable(TGLState::stBlend);
            states.Enable(TGLState::stAlphaTest);
            states.SetGLAlphaFunction(TComparisonFunction::cfGEqual, 0.5f);
            break;
        case TBlendingMode::bmAlphaTest100:
            states.Disable(TGLState::stBlend);
            states.Enable(TGLState::stAlphaTest);
            states.SetGLAlphaFunction(TComparisonFunction::cfGEqual, 1.0f);
            break;
        // Multiplies the new colour by the stored one: 0.5 over 0.8 gives 0.4.
        case TBlendingMode::bmModulate:
            states.Enable(TGLState::stBlend);
            states.Enable(TGLState::stAlphaTest);
            states.SetBlendFunc(TBlendFunction::bfDstColor, TBlendFunction::bfZero);
            states.SetGLAlphaFunction(TComparisonFunction::cfGreater, 0);
            break;
        case TBlendingMode::bmCustom:
            FBlendingParams->Apply(rci);
            break;
        }
    }
    if (FMaterialOptions.Contains(TMaterialOption::moIgnoreFog) || !rci.bufferFog)
        states.Disable(TGLState::stFog);
    else
        states.Enable(TGLState::stFog);
    // Either the single texture or the extended set is applied, never both. The single one is used
    // when there is no set or when unit 0 of the set is not enabled; with unit 0 enabled the set
    // wins even though FTexture exists.
    if (!FTextureEx) {
        if (FTexture)
            FTexture->Apply(rci);
    } else if (FTexture && !FTextureEx->IsTextureEnabled(0)) {
        FTexture->Apply(rci);
    } else if (FTextureEx->Count() > 0) {
        FTextureEx->Apply(rci);
    }
    if (!rci.ignoreDepthRequests)
        FDepthProperties->Apply(rci);
}

// Call after Apply with the link unchanged, so that the same material is undone. As in Apply, an
// enabled unit 0 of the extended set takes precedence over the single texture. Local settings
// return false; true can only come from a linked library material.
bool TGLMaterial::UnApply(TRenderContextInfo& rci)
{
    if (currentLibMaterial)
        return currentLibMaterial->UnApply(rci);
    if (FTexture && FTexture->Enabled() && !(FTextureEx && FTextureEx->IsTextureEnabled(0)))
        FTexture->UnApply(rci);
    else if (FTextureEx)
        FTextureEx->UnApply(rci);
    return false;
}

// The opaque and alpha test modes do not count, because Apply turns blending off for them.
bool TGLMaterial::Blended() const
{
    if (currentLibMaterial)
        return currentLibMaterial->Blended();
    return FBlendingMode == TBlendingMode::bmTransparency || FBlendingMode == TBlendingMode::bmAdditive ||
           FBlendingMode == TBlendingMode::bmModulate;
}

void TGLMaterial::DestroyHandles()
{
    if (FTexture)
        FTexture->DestroyHandles();
}

void TGLMaterial::Loaded()
{
    if (FTextureEx)
        FTextureEx->Loaded();
}

void TGLMaterial::PrepareBuildList()
{
    // Tests FTexture directly, since going through Texture() would create a texture for a material
    // that has none.
    if (FTexture && FTexture->Enabled())
        FTexture->PrepareBuildList();
}

} // namespace tl::render
