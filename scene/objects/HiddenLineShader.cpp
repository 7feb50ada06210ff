/*
 * Draws geometry in two passes by changing GL state around each drawing. ApplyShaderPass prepares
 * the first pass, either a filled surface or the back faces as lines, and sets FPassCount to 1.
 * UnApplyShaderPass then runs after each drawing and uses that counter to choose between setting
 * up the front lines and finishing. The two line settings supply colour, width and stipple, and
 * may make the render context ignore materials for the length of their pass.
 */
#include "scene/objects/HiddenLineShader.h"

#include "foundation/Assert.h"
#include "render/GLState.h"
#include "render/OpenGLAdapter.h"

namespace tl::scene {

using namespace tl::foundation;
using namespace tl::render;

namespace {

constexpr const char* cUnit = "GLHiddenLineShader";

} // namespace

// ---- TGLLineSettings -----------------------------------------------------------------------------

TGLLineSettings::TGLLineSettings(TPersistent* owner) : TGLUpdateAbleObject(owner), FColor(this)
{
    FColor.Initialize({0.2f, 0.2f, 0.2f, 1});
}

void TGLLineSettings::SetColor(const TGLColor& value)
{
    FColor.SetDirectColor(value.Color());
    NotifyChange(this);
}

void TGLLineSettings::SetWidth(float value)
{
    FWidth = value;
    NotifyChange(this);
}

void TGLLineSettings::SetPattern(std::uint16_t value)
{
    if (value != FPattern) {
        FPattern = value;
        NotifyChange(this);
    }
}

void TGLLineSettings::SetForceMaterial(bool value)
{
    if (value != FForceMaterial) {
        FForceMaterial = value;
        NotifyChange(this);
    }
}

// The colour set here shows only while lighting is off, which is left to the shader's passes.
void TGLLineSettings::Apply(TRenderContextInfo& rci)
{
    TGLStateCache& states = *rci.GLStates;
    states.SetLineWidth(FWidth);
    CurrentGL().Color4fv(FColor.AsAddress());
    // With all 16 bits set the pattern has no gaps, so stippling is switched off instead of being
    // run with a full mask.
    if (FPattern == 0xFFFF) {
        states.Disable(TGLState::stLineStipple);
    } else {
        states.Enable(TGLState::stLineStipple);
        states.SetLineStippleFactor(1);
        states.SetLineStipplePattern(FPattern);
    }
    if (FForceMaterial) {
        // The previous flag is kept so that UnApply can put back what an outer caller had set,
        // which may already be true.
        FSavedIgnoreMaterials = rci.ignoreMaterials;
        rci.ignoreMaterials = true;
    }
}

void TGLLineSettings::UnApply(TRenderContextInfo& rci)
{
    // FForceMaterial must not change between Apply and UnApply, or the saved flag is not restored.
    if (FForceMaterial)
        rci.ignoreMaterials = FSavedIgnoreMaterials;
}

// ---- TGLHiddenLineShader -------------------------------------------------------------------------

TGLHiddenLineShader::TGLHiddenLineShader(TComponent* owner)
    : TGLShader(owner), FBackGroundColor(this), FFrontLine(this), FBackLine(this)
{
    FBackGroundColor.Initialize({0, 0, 0, 1});
}

void TGLHiddenLineShader::SetLineSmooth(bool value)
{
    if (value != FLineSmooth) {
        FLineSmooth = value;
        NotifyChange(this);
    }
}

void TGLHiddenLineShader::SetSolid(bool value)
{
    if (value != FSolid) {
        FSolid = value;
        NotifyChange(this);
    }
}

// Lighting matters only for the solid mode; the wireframe mode turns it off whatever is stored
// here.
void TGLHiddenLineShader::SetSurfaceLit(bool value)
{
    if (value != FLighting) {
        FLighting = value;
        NotifyChange(this);
    }
}

void TGLHiddenLineShader::SetShadeModel(TGLShadeModel value)
{
    if (value != FShadeModel) {
        FShadeModel = value;
        NotifyChange(this);
    }
}

void TGLHiddenLineShader::SetBackgroundColor(const TGLColor& value)
{
    FBackGroundColor.SetDirectColor(value.Color());
    NotifyChange(this);
}

void TGLHiddenLineShader::ApplyShaderPass(TRenderContextInfo& rci, TObject* /*sender*/)
{
    TGLStateCache& states = *rci.GLStates;
    FPassCount = 1;
    if (FSolid) {
        states.SetPolygonMode(TPolygonMode::pmFill);
        states.SetCullFaceMode(TCullFaceMode::cmBack);
        if (FLighting) {
            // Only smFlat selects flat shading; smDefault and the rest get smooth.
            CurrentGL().ShadeModel(FShadeModel == TGLShadeModel::smFlat ? GL_FLAT : GL_SMOOTH);
        } else {
            states.Disable(TGLState::stLighting);
            // Without lighting the surface takes one flat colour, so it hides the edges behind it
            // and blends into a background of that colour.
            CurrentGL().Color4fv(FBackGroundColor.AsAddress());
        }
        states.Enable(TGLState::stPolygonOffsetFill);
    } else {
        states.Disable(TGLState::stLighting);
        FBackLine.Apply(rci);
        // Culling the front faces leaves the back faces, whose edges are the ones on the far side
        // of a closed mesh.
        states.SetCullFaceMode(TCullFaceMode::cmFront);
        states.SetPolygonMode(TPolygonMode::pmLines);
        states.Enable(TGLState::stPolygonOffsetLine);
    }
    // A positive offset pushes this pass away from the viewer, so the front lines, drawn later at
    // their true depth, win the depth test where both cover the same edge.
    states.SetPolygonOffset(1.0f, 2.0f);
}

bool TGLHiddenLineShader::UnApplyShaderPass(TRenderContextInfo& rci)
{
    TGLStateCache& states = *rci.GLStates;
    switch (FPassCount) {
    case 1:
        // The counter moves on before the second drawing, so the next call lands in case 2 and
        // ends the sequence.
        FPassCount = 2;
        FBackLine.UnApply(rci);
        FFrontLine.Apply(rci);
        states.SetLineStippleFactor(1);
        states.SetLineStipplePattern(0xFFFF);
        if (FLineSmooth) {
            states.SetLineSmoothHint(THintType::hintNicest);
            states.Enable(TGLState::stLineSmooth);
        } else {
            states.Disable(TGLState::stLineSmooth);
        }
        // Blending can be dropped only if nothing needs it: a back line alpha of 0.5 or smooth
        // lines keep it on even when the front line is opaque.
        if (!FLineSmooth && FBackLine.Color().Alpha() >= 1 && FFrontLine.Color().Alpha() >= 1) {
            states.Disable(TGLState::stBlend);
        } else {
            states.Enable(TGLState::stBlend);
            states.SetBlendFunc(TBlendFunction::bfSrcAlpha, TBlendFunction::bfOneMinusSrcAlpha);
        }
        // Only the lit solid pass leaves lighting on; the other first passes have already disabled
        // it.
        if (FSolid && FLighting)
            states.Disable(TGLState::stLighting);
        states.SetPolygonMode(TPolygonMode::pmLines);
        states.SetCullFaceMode(TCullFaceMode::cmBack);
        states.Disable(FSolid ? TGLState::stPolygonOffsetFill : TGLState::stPolygonOffsetLine);
        return true;
    case 2:
        FFrontLine.UnApply(rci);
        // Filling is restored so that later objects are not drawn as wireframes.
        states.SetPolygonMode(TPolygonMode::pmFill);
        return false;
    default:
        // Reached when no ApplyShaderPass came first, as the counter starts at 0.
        TL_ASSERT_IN(cUnit, false, nullptr);
        return false;
    }
}

} // namespace tl::scene
