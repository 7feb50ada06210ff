#include "render/Material.h"

#include "render/GLState.h"
#include "render/OpenGLAdapter.h"

namespace tl::render {

using namespace tl::foundation;

TGLFaceProperties::TGLFaceProperties(TPersistent* owner)
    : TGLUpdateAbleObject(owner),
      FAmbient(this, {0.2f, 0.2f, 0.2f, 1}, {}),
      FDiffuse(this, {0.8f, 0.8f, 0.8f, 1}, {}),
      FSpecular(this, {0, 0, 0, 1}, {}),
      FEmission(this, {0, 0, 0, 1}, {})
{
}

void TGLFaceProperties::Assign(const TPersistent* source)
{
    if (const auto* other = dynamic_cast<const TGLFaceProperties*>(source)) {
        FAmbient.SetDirectColor(other->FAmbient.Color());
        FDiffuse.SetDirectColor(other->FDiffuse.Color());
        FSpecular.SetDirectColor(other->FSpecular.Color());
        FEmission.SetDirectColor(other->FEmission.Color());
        FShininess = other->FShininess;
        NotifyChange(this);
        return;
    }
    TGLUpdateAbleObject::Assign(source);
}

void TGLFaceProperties::SetShininess(std::int32_t value)
{
    if (value != FShininess) {
        FShininess = value;
        NotifyChange(this);
    }
}

TGLMaterial::TGLMaterial(TPersistent* owner) : TGLUpdateAbleObject(owner), FFrontProperties(this) {}

void TGLMaterial::Assign(const TPersistent* source)
{
    if (const auto* other = dynamic_cast<const TGLMaterial*>(source)) {
        FFrontProperties.Assign(&other->FFrontProperties);
        FBlendingMode = other->FBlendingMode;
        FNoLighting = other->FNoLighting;
        NotifyChange(this);
        return;
    }
    TGLUpdateAbleObject::Assign(source);
}

void TGLMaterial::SetBlendingMode(TBlendingMode value)
{
    if (value != FBlendingMode) {
        FBlendingMode = value;
        NotifyChange(this);
    }
}

void TGLMaterial::SetNoLighting(bool value)
{
    if (value != FNoLighting) {
        FNoLighting = value;
        NotifyChange(this);
    }
}

void TGLMaterial::Apply(TRenderContextInfo& rci)
{
    TGLStateCache& states = *rci.GLStates;
    if (FNoLighting || !rci.bufferLighting) {
        states.Disable(TGLState::stLighting);
        // Unlit faces take the current colour: the diffuse one.
        CurrentGL().Color4fv(FFrontProperties.Diffuse().AsAddress());
    } else {
        states.Enable(TGLState::stLighting);
    }
    states.SetGLMaterialColors(TCullFaceMode::cmFront, FFrontProperties.Emission().Color(),
                               FFrontProperties.Ambient().Color(), FFrontProperties.Diffuse().Color(),
                               FFrontProperties.Specular().Color(), FFrontProperties.Shininess());
    if (rci.ignoreBlendingRequests)
        return;
    switch (FBlendingMode) {
    case TBlendingMode::bmTransparency:
        states.Enable(TGLState::stBlend);
        states.SetBlendFunc(TBlendFunction::bfSrcAlpha, TBlendFunction::bfOneMinusSrcAlpha);
        break;
    case TBlendingMode::bmAdditive:
        states.Enable(TGLState::stBlend);
        states.SetBlendFunc(TBlendFunction::bfSrcAlpha, TBlendFunction::bfOne);
        break;
    case TBlendingMode::bmModulate:
        states.Enable(TGLState::stBlend);
        states.SetBlendFunc(TBlendFunction::bfDstColor, TBlendFunction::bfZero);
        break;
    default:
        states.Disable(TGLState::stBlend);
        break;
    }
}

bool TGLMaterial::UnApply(TRenderContextInfo&)
{
    return false;
}

bool TGLMaterial::Blended() const
{
    return FBlendingMode == TBlendingMode::bmTransparency || FBlendingMode == TBlendingMode::bmAdditive ||
           FBlendingMode == TBlendingMode::bmModulate;
}

} // namespace tl::render
