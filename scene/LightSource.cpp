/*
 * Keeps the settings of a light and of a viewer's fog, and loads the fog into OpenGL. The setters
 * store a value and then call NotifyChange; those for plain numbers, flags and modes do so only
 * when the value differs, which spares needless redraw work. A light does not issue OpenGL calls
 * here, and its DoRender only passes drawing on to its children. Fog settings likewise stay in
 * memory until ApplyFog sends them to the viewer's context.
 */
#include "render/GLContextHandles.h"
#include "scene//LightSource.h"

#include "render/GLContext.h"
#include "render/OpenGLAdapter.h"
#include "scene/Scene.h"
#include "scene/Silhouette.h"

namespace tl::scene {

using namespace tl::foundation;

// The direction and the colours get this light as their owner, so an edit made directly through
// SpotDirection() comes back to CoordinateChanged. The initial direction points along negative Z,
// with W = 0 because it is a direction.
TGLLightSource::TGLLightSource(TComponent* owner)
    : TGLBaseSceneObject(owner),
      FSpotDirection(this, {0, 0, -1, 0}, TGLCoordinatesStyle::CsVector),
      FAmbient(this, {0, 0, 0, 1}, {}),
      FDiffuse(this, {1, 1, 1, 1}, {}),
      FSpecular(this, {0, 0, 0, 1}, {})
{
}

// The base handles its own coordinates first. The spot direction belongs to this class, so it is
// recognised by address, and turning it counts as a change of the light's transformation.
void TGLLightSource::CoordinateChanged(TGLCustomCoordinates& sender)
{
    TGLBaseSceneObject::CoordinateChanged(sender);
    if (&sender == &FSpotDirection)
        TransformationChanged();
}

// Null stands for no silhouette, so callers have to test the result.
std::unique_ptr<TGLSilhouette> TGLLightSource::GenerateSilhouette(const TGLSilhouetteParameters&)
{
    return nullptr;
}

// The direct write sends no notice, so listeners never see the source's W. SetW then clears it and
// sends the coordinate notice, which reaches CoordinateChanged with the final vector.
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
    // The cone is a half-angle, and OpenGL reserves 180 for a light without a cone. So 45 and 180
    // are stored while 120 is dropped without a notice. NaN fails each range test and is dropped
    // too.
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

// The three colour setters make no equality test, so a notice goes out even when the colour is the
// same.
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

// OpenGL divides the light by constant + linear * d + quadratic * d * d. Factors 1, 0, 0 make that
// 1 at each distance, so they count as no attenuation; a linear factor of 0.1 would halve the
// light at d = 10. Of the styles, only lsParallel is excluded outright.
bool TGLLightSource::Attenuated() const
{
    return FLightStyle != TLightStyle::lsParallel &&
           (FConstAttenuation != 1.0f || FLinearAttenuation != 0.0f || FQuadraticAttenuation != 0.0f);
}

} // namespace tl::scene

namespace tl::scene {

void TGLLightSource::DoRender(TRenderContextInfo& rci, bool /*renderSelf*/, bool renderChildren)
{
    // The range is inclusive, so without the count test a childless light would ask for children 0
    // to -1.
    if (renderChildren && Count() > 0)
        RenderChildren(0, Count() - 1, rci);
}

// ---- Fog --------------------------------------------------------------------------------------

namespace {

/// The implementation's own distance mode, read once; -1 until then.
int& DefaultFogDistanceMode()
{
    static int mode = -1;
    return mode;
}

} // namespace

TGLFogEnvironment::TGLFogEnvironment(IGLSceneViewer& sceneBuffer)
    : TGLUpdateAbleObject(nullptr), FSceneBuffer(sceneBuffer), FFogColor(this, {0, 0, 0, 1}, {})
{
}

// Copies the fields directly so that the whole set produces a single notice at the end.
// FSceneBuffer is a reference and stays bound to this object's own viewer.
void TGLFogEnvironment::Assign(const TPersistent* source)
{
    if (const auto* other = dynamic_cast<const TGLFogEnvironment*>(source)) {
        FFogColor.SetDirectColor(other->FFogColor.Color());
        FFogStart = other->FFogStart;
        FFogEnd = other->FFogEnd;
        FFogMode = other->FFogMode;
        FFogDistance = other->FFogDistance;
        NotifyChange(this);
        return;
    }
    TGLUpdateAbleObject::Assign(source);
}

void TGLFogEnvironment::SetFogColor(const TGLColor* value)
{
    if (!value)
        return;
    FFogColor.Assign(value);
    NotifyChange(this);
}

void TGLFogEnvironment::SetFogStart(float value)
{
    if (value != FFogStart) {
        FFogStart = value;
        NotifyChange(this);
    }
}

void TGLFogEnvironment::SetFogEnd(float value)
{
    if (value != FFogEnd) {
        FFogEnd = value;
        NotifyChange(this);
    }
}

void TGLFogEnvironment::SetFogMode(TFogMode value)
{
    if (value != FFogMode) {
        FFogMode = value;
        NotifyChange(this);
    }
}

void TGLFogEnvironment::SetFogDistance(TFogDistance value)
{
    if (value != FFogDistance) {
        FFogDistance = value;
        NotifyChange(this);
    }
}

// These numbers repeat the member initialisers in the class and must be changed together with
// them.
bool TGLFogEnvironment::IsAtDefaultValues() const
{
    return FFogStart == 10.0f && FFogEnd == 1000.0f && FFogMode == TFogMode::fmLinear &&
           FFogDistance == TFogDistance::fdDefault;
}

void TGLFogEnvironment::ApplyFog()
{
    render::TGLContext* context = FSceneBuffer.RenderingContext();
    if (!context)
        return;
    // A context that is already active belongs to a caller further up, so it is neither activated
    // nor deactivated here.
    const bool activate = !context->Active();
    if (activate)
        context->Activate();
    // The destructor ends the activation on each way out, exceptions included. A null Context
    // means there is nothing to undo.
    struct TDeactivate
    {
        render::TGLContext* Context;
        ~TDeactivate()
        {
            if (Context)
                Context->Deactivate();
        }
    } deactivate{activate ? context : nullptr};
    // Must come after the activation, since it fetches the entry points of the current context.
    render::TGLExtensionsAndEntryPoints& gl = render::CurrentGL();
    switch (FFogMode) {
    case TFogMode::fmLinear:
        gl.Fogi(GL_FOG_MODE, GL_LINEAR);
        break;
    case TFogMode::fmExp:
        gl.Fogi(GL_FOG_MODE, GL_EXP);
        // The alpha of the fog colour serves as the density. With alpha 1 the exponential factor
        // at distance 5 is about 0.007, almost pure fog, so useful densities are usually far
        // smaller.
        gl.Fogf(GL_FOG_DENSITY, FFogColor.Alpha());
        break;
    case TFogMode::fmExp2:
        gl.Fogi(GL_FOG_MODE, GL_EXP2);
        gl.Fogf(GL_FOG_DENSITY, FFogColor.Alpha());
        break;
    }
    gl.Fogfv(GL_FOG_COLOR, FFogColor.AsAddress());
    // Start and end affect only linear fog but are sent in each mode. With 10 and 1000, a fragment
    // at distance 505 is mixed half and half.
    gl.Fogf(GL_FOG_START, FFogStart);
    gl.Fogf(GL_FOG_END, FFogEnd);
    // Without this extension the distance setting has no effect.
    if (gl.NV_fog_distance) {
        switch (FFogDistance) {
        case TFogDistance::fdEyeRadial:
            gl.Fogi(GL_FOG_DISTANCE_MODE_NV, GL_EYE_RADIAL_NV);
            break;
        case TFogDistance::fdEyePlane:
            gl.Fogi(GL_FOG_DISTANCE_MODE_NV, GL_EYE_PLANE_ABSOLUTE_NV);
            break;
        case TFogDistance::fdDefault:
            // The first pass with fdDefault only stores the context's current mode; later passes
            // send that stored mode back, which undoes a radial or plane mode set in between.
            if (DefaultFogDistanceMode() == -1)
                gl.GetIntegerv(GL_FOG_DISTANCE_MODE_NV, &DefaultFogDistanceMode());
            else
                gl.Fogi(GL_FOG_DISTANCE_MODE_NV, DefaultFogDistanceMode());
            break;
        }
    }
}

} // namespace tl::scene
