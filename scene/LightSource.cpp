#include "scene/LightSource.h"

#include "scene/Silhouette.h"

namespace tl::scene {

using namespace tl::foundation;

TGLLightSource::TGLLightSource(TComponent* owner)
    : TGLBaseSceneObject(owner),
      FSpotDirection(this, {0, 0, -1, 0}, TGLCoordinatesStyle::CsVector),
      FAmbient(this, {0, 0, 0, 1}, {}),
      FDiffuse(this, {1, 1, 1, 1}, {}),
      FSpecular(this, {0, 0, 0, 1}, {})
{
}

void TGLLightSource::CoordinateChanged(TGLCustomCoordinates& sender)
{
    TGLBaseSceneObject::CoordinateChanged(sender);
    if (&sender == &FSpotDirection)
        TransformationChanged();
}

std::unique_ptr<TGLSilhouette> TGLLightSource::GenerateSilhouette(const TGLSilhouetteParameters&)
{
    return nullptr;
}

void TGLLightSource::SetSpotDirection(const TGLCustomCoordinates& value)
{
    FSpotDirection.SetDirectVector(value.AsVector());
    FSpotDirection.SetW(0.0f);
    NotifyChange(this);
}

void TGLLightSource::SetSpotExponent(float value)
{
    if (value != FSpotExponent) {
        FSpotExponent = value;
        NotifyChange(this);
    }
}

void TGLLightSource::SetSpotCutOff(float value)
{
    if (value != FSpotCutOff && ((value >= 0.0f && value <= 90.0f) || value == 180.0f)) {
        FSpotCutOff = value;
        NotifyChange(this);
    }
}

void TGLLightSource::SetConstAttenuation(float value)
{
    if (value != FConstAttenuation) {
        FConstAttenuation = value;
        NotifyChange(this);
    }
}

void TGLLightSource::SetLinearAttenuation(float value)
{
    if (value != FLinearAttenuation) {
        FLinearAttenuation = value;
        NotifyChange(this);
    }
}

void TGLLightSource::SetQuadraticAttenuation(float value)
{
    if (value != FQuadraticAttenuation) {
        FQuadraticAttenuation = value;
        NotifyChange(this);
    }
}

void TGLLightSource::SetShining(bool value)
{
    if (value != FShining) {
        FShining = value;
        NotifyChange(this);
    }
}

void TGLLightSource::SetLightStyle(TLightStyle value)
{
    if (value != FLightStyle) {
        FLightStyle = value;
        NotifyChange(this);
    }
}

void TGLLightSource::SetAmbient(const TGLColor& value)
{
    FAmbient.SetColor(value.Color());
    NotifyChange(this);
}

void TGLLightSource::SetDiffuse(const TGLColor& value)
{
    FDiffuse.SetColor(value.Color());
    NotifyChange(this);
}

void TGLLightSource::SetSpecular(const TGLColor& value)
{
    FSpecular.SetColor(value.Color());
    NotifyChange(this);
}

bool TGLLightSource::Attenuated() const
{
    return FLightStyle != TLightStyle::lsParallel &&
           (FConstAttenuation != 1.0f || FLinearAttenuation != 0.0f || FQuadraticAttenuation != 0.0f);
}

} // namespace tl::scene
