/*
 * Draws two helper objects, a wire cube that groups its children and a cloud of points, and holds
 * the point size settings used by the cloud. Property setters compare first and report a change
 * only when the value differs, so that display lists are not rebuilt needlessly. An amalgamating
 * cube records itself and its children into one display list on its first render and replays it
 * until a structure change, a switch of the mode or the loss of the handles discards it.
 * TGLPoints::BuildList brackets its draw call with Apply and UnApply of the point parameters, so
 * these do not leak into later drawing.
 */
#include "scene/objects/Objects.h"

#include "foundation/Assert.h"
#include "foundation/PersistentClasses.h"
#include "render/GLContextHandles.h"
#include "render/GLState.h"
#include "render/OpenGLAdapter.h"
#include "scene/StreamHelpers.h"

#include <cmath>
#include <cstring>

namespace tl::scene {

using namespace tl::foundation;
using namespace tl::render;

namespace {

constexpr const char* cUnit = "GLObjects";

} // namespace

void DrawWireCube(TRenderContextInfo& rci, bool stippled, TVector4f color, float size)
{
    TGLStateCache& states = *rci.GLStates;
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    // The cube is centred on the origin, so a size of 2 puts the corners at -1 and 1.
    const float h = size * 0.5f;
    states.Disable(TGLState::stLighting);
    states.Enable(TGLState::stLineSmooth);
    // Stippling comes with alpha blending, so the edge colour's alpha counts there.
    if (stippled) {
        states.Enable(TGLState::stLineStipple);
        states.Enable(TGLState::stBlend);
        states.SetBlendFunc(TBlendFunction::bfSrcAlpha, TBlendFunction::bfOneMinusSrcAlpha);
        states.SetLineStippleFactor(1);
        // Read from the lowest bit, the pattern is two pixels off and two on, repeated; the factor
        // of 1 keeps each bit one pixel long.
        states.SetLineStipplePattern(0xCCCC);
    }
    states.SetLineWidth(1.0f);
    gl.Color4fv(color.V());
    // One strip covers nine of the twelve edges: the four of the +X face, a crossing to -X, three
    // edges there and a crossing back.
    gl.Begin(GL_LINE_STRIP);
    gl.Vertex3f(h, -h, -h);
    gl.Vertex3f(h, h, -h);
    gl.Vertex3f(h, h, h);
    gl.Vertex3f(h, -h, h);
    gl.Vertex3f(h, -h, -h);
    gl.Vertex3f(-h, -h, -h);
    gl.Vertex3f(-h, -h, h);
    gl.Vertex3f(-h, h, h);
    gl.Vertex3f(-h, h, -h);
    gl.Vertex3f(h, h, -h);
    gl.End();
    // The three edges that the strip could not reach without drawing one twice.
    gl.Begin(GL_LINES);
    gl.Vertex3f(h, h, h);
    gl.Vertex3f(-h, h, h);
    gl.Vertex3f(-h, -h, -h);
    gl.Vertex3f(-h, h, -h);
    gl.Vertex3f(h, -h, h);
    gl.Vertex3f(-h, -h, h);
    gl.End();
}

// ---- TGLDummyCube --------------------------------------------------------------------------------

TGLDummyCube::TGLDummyCube(TComponent* owner) : TGLCameraInvariantObject(owner), FEdgeColor(this)
{
    FEdgeColor.Initialize({1, 1, 1, 1});
    FObjectStyle.Include(TGLObjectStyle::osDirectDraw);
    SetCamInvarianceMode(TGLCameraInvarianceMode::cimNone);
}

TGLDummyCube::~TGLDummyCube() = default;

void TGLDummyCube::Assign(const TPersistent* source)
{
    if (auto* cube = dynamic_cast<const TGLDummyCube*>(source)) {
        FCubeSize = cube->FCubeSize;
        FEdgeColor.SetDirectColor(cube->FEdgeColor.Color());
        FVisibleAtRunTime = cube->FVisibleAtRunTime;
        NotifyChange(this);
    }
    // Runs for a cube as well, so that the base class can copy its own part.
    TGLCameraInvariantObject::Assign(source);
}

TVector4f TGLDummyCube::BarycenterAbsolutePosition()
{
    // With no children the cube's own position stands in, which also keeps the division below from
    // having a zero count.
    if (Count() == 0)
        return AbsolutePosition();
    TVector4f sum{0, 0, 0, 0};
    for (std::int32_t i = 0; i < Count(); ++i) {
        const TVector4f b = Children(i).BarycenterAbsolutePosition();
        sum = {sum.X + b.X, sum.Y + b.Y, sum.Z + b.Z, sum.W + b.W};
    }
    // Each direct child counts once, however many children it has itself. Children at X = 2 and X
    // = 6 give 4, and W averages back to 1 when both have W = 1.
    const float inv = 1.0f / float(Count());
    return {sum.X * inv, sum.Y * inv, sum.Z * inv, sum.W * inv};
}

TVector4f TGLDummyCube::AxisAlignedDimensionsUnscaled()
{
    // These are half extents measured from the centre; the absolute value keeps them positive for
    // a negative cube size.
    const float h = std::abs(FCubeSize) * 0.5f;
    return {h, h, h, 0};
}

// A ray never hits the cube itself, and the output arguments are left untouched.
bool TGLDummyCube::RayCastIntersect(TVector4f, TVector4f, TVector4f*, TVector4f*)
{
    return false;
}

void TGLDummyCube::BuildList(TRenderContextInfo& rci)
{
    // The program has no design state: only VisibleAtRunTime decides.
    if (FVisibleAtRunTime)
        DrawWireCube(rci, true, FEdgeColor.Color(), FCubeSize);
}

void TGLDummyCube::DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren)
{
    // Asked on every render, before a recorded list is replayed, so a refusal hides the children
    // too.
    if (FOnVisibilityDetermination && !FOnVisibilityDetermination(*this, rci))
        return;
    // Draws directly when grouping is off, when an outer cube is already recording, since GL
    // display lists cannot be nested while being compiled, and when picking, since one merged list
    // could not tell the children apart.
    if (!FAmalgamate || rci.amalgamating || rci.drawState == TDrawState::dsPicking) {
        TGLCameraInvariantObject::DoRender(rci, renderSelf, renderChildren);
        return;
    }
    if (!FGroupList)
        FGroupList = std::make_unique<TGLListHandle>();
    // A zero handle means that nothing has been recorded yet, so the recording happens once and
    // later renders go straight to CallList.
    if (FGroupList->Handle() == 0) {
        const GLuint name = FGroupList->AllocateHandle();
        TL_ASSERT_IN(cUnit, name != 0, (std::string("Handle=0 for ") + ClassName()).c_str());
        // GL_COMPILE records without drawing, which is why the list is also called below on the
        // first render.
        rci.GLStates->NewList(name, GL_COMPILE);
        // Tells cubes further down the tree to draw into this list instead of opening their own.
        rci.amalgamating = true;
        try {
            TGLCameraInvariantObject::DoRender(rci, renderSelf, renderChildren);
        } catch (...) {
            // The flag and the open list must both be undone before the exception leaves;
            // otherwise later drawing would be recorded into this list and other cubes would
            // believe that a recording was still running.
            rci.amalgamating = false;
            rci.GLStates->EndList();
            throw;
        }
        rci.amalgamating = false;
        rci.GLStates->EndList();
    }
    rci.GLStates->CallList(FGroupList->Handle());
}

void TGLDummyCube::StructureChanged()
{
    // The recorded list contains the children, so any structure change makes it stale. The next
    // DoRender records a new one.
    if (FAmalgamate)
        FGroupList.reset();
    TGLCameraInvariantObject::StructureChanged();
}

void TGLDummyCube::DestroyHandles()
{
    // Dropped whatever the mode, because the handle must not outlive the GL resources it names.
    FGroupList.reset();
    TGLCameraInvariantObject::DestroyHandles();
}

void TGLDummyCube::SetCubeSize(float value)
{
    if (value != FCubeSize) {
        FCubeSize = value;
        StructureChanged();
    }
}

void TGLDummyCube::SetEdgeColor(const TGLColor& value)
{
    // Compares addresses, not colours: passing the cube's own colour back in does nothing.
    if (&value != &FEdgeColor) {
        FEdgeColor.SetDirectColor(value.Color());
        StructureChanged();
    }
}

void TGLDummyCube::SetVisibleAtRunTime(bool value)
{
    if (value != FVisibleAtRunTime) {
        FVisibleAtRunTime = value;
        StructureChanged();
    }
}

void TGLDummyCube::SetAmalgamate(bool value)
{
    if (value != FAmalgamate) {
        FAmalgamate = value;
        // StructureChanged above drops the list only while grouping is on, and the flag is already
        // off here, so the list has to be released explicitly.
        if (!value)
            FGroupList.reset();
        TGLCameraInvariantObject::StructureChanged();
    }
}

// ---- TGLPointParameters --------------------------------------------------------------------------

TGLPointParameters::TGLPointParameters(TPersistent* owner)
    : TGLUpdateAbleObject(owner), FDistanceAttenuation(this, {1, 0, 0, 0}, TGLCoordinatesStyle::CsVector)
{
}

void TGLPointParameters::Assign(const TPersistent* source)
{
    if (auto* p = dynamic_cast<const TGLPointParameters*>(source)) {
        FMinSize = p->FMinSize;
        FMaxSize = p->FMaxSize;
        FFadeTresholdSize = p->FFadeTresholdSize;
        FDistanceAttenuation.Assign(&p->FDistanceAttenuation);
        NotifyChange(this);
        return;
    }
    TGLUpdateAbleObject::Assign(source);
}

void TGLPointParameters::SetEnabled(bool value)
{
    if (value != FEnabled) {
        FEnabled = value;
        NotifyChange(this);
    }
}

void TGLPointParameters::SetMinSize(float value)
{
    if (value != FMinSize) {
        // Negative sizes are stored as 0, so a value of -3 reads back as 0.
        FMinSize = value < 0 ? 0.0f : value;
        NotifyChange(this);
    }
}

void TGLPointParameters::SetMaxSize(float value)
{
    if (value != FMaxSize) {
        FMaxSize = value < 0 ? 0.0f : value;
        NotifyChange(this);
    }
}

void TGLPointParameters::SetFadeTresholdSize(float value)
{
    if (value != FFadeTresholdSize) {
        FFadeTresholdSize = value < 0 ? 0.0f : value;
        NotifyChange(this);
    }
}

void TGLPointParameters::Apply()
{
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    // Does nothing unless enabled and supported by the driver. UnApply makes the same test, so
    // FEnabled must not change between the two calls.
    if (!FEnabled || !gl.ARB_point_parameters)
        return;
    gl.PointParameterf(GL_POINT_SIZE_MIN, FMinSize);
    gl.PointParameterf(GL_POINT_SIZE_MAX, FMaxSize);
    gl.PointParameterf(GL_POINT_FADE_THRESHOLD_SIZE, FFadeTresholdSize);
    const TVector4f a = FDistanceAttenuation.AsVector();
    // GL reads three factors, constant, linear and quadratic, so the W of the vector is ignored.
    // The initial (1, 0, 0) keeps the size independent of distance.
    gl.PointParameterfv(GL_POINT_DISTANCE_ATTENUATION, a.V());
}

void TGLPointParameters::UnApply()
{
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    if (!FEnabled || !gl.ARB_point_parameters)
        return;
    // Restores constant attenuation and fixed limits rather than the values that were in force
    // before Apply, so surrounding code cannot rely on its own settings surviving.
    static const float cDefaultAttenuation[3] = {1, 0, 0};
    gl.PointParameterf(GL_POINT_SIZE_MIN, 0.0f);
    gl.PointParameterf(GL_POINT_SIZE_MAX, 128.0f);
    gl.PointParameterf(GL_POINT_FADE_THRESHOLD_SIZE, 1.0f);
    gl.PointParameterfv(GL_POINT_DISTANCE_ATTENUATION, cDefaultAttenuation);
}

bool TGLPointParameters::PointParamsStored() const
{
    // The values compared are the ones UnApply sets; keep the two in step.
    return FMaxSize != 128.0f || FMinSize != 0.0f || FFadeTresholdSize != 1.0f;
}

std::string TGLPointParameters::WritePointParams() const
{
    // The order minimum, maximum, fade threshold is the stored format; ReadPointParams takes the
    // values back by position.
    return PackSingles({FMinSize, FMaxSize, FFadeTresholdSize});
}

void TGLPointParameters::ReadPointParams(const std::string& bytes)
{
    const std::vector<float> v = UnpackSingles(bytes, 3, "PointParams");
    // All three values are checked before the first is stored, so a rejected stream leaves the
    // current settings as they were. NaN and infinity fail the finite test.
    for (float f : v)
        if (!std::isfinite(f) || f < 0)
            throw EReadError("PointParams: the sizes must be finite and not negative");
    FMinSize = v[0];
    FMaxSize = v[1];
    FFadeTresholdSize = v[2];
    NotifyChange(this);
}

// ---- TGLPoints -----------------------------------------------------------------------------------

TGLPoints::TGLPoints(TComponent* owner) : TGLImmaterialSceneObject(owner), FPointParameters(this)
{
    FObjectStyle.Include(TGLObjectStyle::osDirectDraw);
    FObjectStyle.Include(TGLObjectStyle::osNoVisibilityCulling);
    // A new object shows a single point at its origin until positions are supplied.
    FPositions.Add(TVector3f{0, 0, 0});
}

void TGLPoints::Assign(const TPersistent* source)
{
    if (auto* p = dynamic_cast<const TGLPoints*>(source)) {
        FSize = p->FSize;
        FStyle = p->FStyle;
        FPositions.Assign(&p->FPositions);
        FColors.Assign(&p->FColors);
        StructureChanged();
    }
    TGLImmaterialSceneObject::Assign(source);
}

void TGLPoints::SetPositions(const TAffineVectorList& value)
{
    FPositions.Assign(&value);
    StructureChanged();
}

void TGLPoints::SetColors(const TVectorList& value)
{
    FColors.Assign(&value);
    StructureChanged();
}

void TGLPoints::SetSize(float value)
{
    if (value != FSize) {
        FSize = value;
        StructureChanged();
    }
}

void TGLPoints::SetStyle(TGLPointStyle value)
{
    if (value != FStyle) {
        FStyle = value;
        StructureChanged();
    }
}

void TGLPoints::SetNoZWrite(bool value)
{
    if (value != FNoZWrite) {
        FNoZWrite = value;
        StructureChanged();
    }
}

void TGLPoints::SetStatic(bool value)
{
    if (value != FStatic) {
        FStatic = value;
        // The direct draw style is the inverse of Static: a static cloud drops the flag, a
        // changing one carries it.
        if (value)
            FObjectStyle.Exclude(TGLObjectStyle::osDirectDraw);
        else
            FObjectStyle.Include(TGLObjectStyle::osDirectDraw);
        StructureChanged();
    }
}

void TGLPoints::BuildList(TRenderContextInfo& rci)
{
    std::int32_t n = FPositions.Count();
    if (n == 0)
        return;
    TGLStateCache& states = *rci.GLStates;
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    const std::int32_t nColors = FColors.Count();
    if (nColors == 0) {
        gl.Color4f(1, 1, 1, 1);
    } else if (nColors == 1) {
        gl.Color4fv(FColors.List()[0].V());
    } else {
        // Every drawn point needs a colour of its own, so surplus entries on either side are
        // ignored: 10 positions with 4 colours draw 4 points.
        n = std::min(n, nColors);
        gl.ColorPointer(4, GL_FLOAT, 0, FColors.List());
        gl.EnableClientState(GL_COLOR_ARRAY);
    }
    // With fewer than two colours the current colour set above must apply, and an enabled colour
    // array would override it.
    if (nColors < 2)
        gl.DisableClientState(GL_COLOR_ARRAY);
    states.Disable(TGLState::stLighting);
    // The list's own memory goes to GL: the selection points may hold a vertex per mesh vertex.
    gl.VertexPointer(3, GL_FLOAT, 0, FPositions.List());
    gl.EnableClientState(GL_VERTEX_ARRAY);
    if (FNoZWrite)
        states.SetDepthWriteMask(false);
    states.SetPointSize(FSize);
    FPointParameters.Apply();
    // Locking promises GL that the first n entries stay unchanged until they are unlocked, which
    // lets it reuse processed vertices. It is used only above 64 points and must follow the
    // pointer setup.
    const bool locked = gl.EXT_compiled_vertex_array && n > 64;
    if (locked)
        gl.LockArraysEXT(0, n);
    switch (FStyle) {
    case TGLPointStyle::psSquare:
        states.Disable(TGLState::stBlend);
        break;
    case TGLPointStyle::psRound:
        states.Enable(TGLState::stPointSmooth);
        states.Enable(TGLState::stAlphaTest);
        // Smoothing gives fragments at the rim a partial alpha. Keeping only those above 0.5 cuts
        // a hard round edge, so no blending is needed.
        states.SetGLAlphaFunction(TComparisonFunction::cfGreater, 0.5f);
        states.Disable(TGLState::stBlend);
        break;
    case TGLPointStyle::psSmooth:
        states.Enable(TGLState::stPointSmooth);
        states.Enable(TGLState::stAlphaTest);
        // Drops only fragments that are fully transparent; the soft rim remains and is blended.
        states.SetGLAlphaFunction(TComparisonFunction::cfNotEqual, 0.0f);
        states.Enable(TGLState::stBlend);
        states.SetBlendFunc(TBlendFunction::bfSrcAlpha, TBlendFunction::bfOneMinusSrcAlpha);
        break;
    case TGLPointStyle::psSmoothAdditive:
        states.Enable(TGLState::stPointSmooth);
        states.Enable(TGLState::stAlphaTest);
        states.SetGLAlphaFunction(TComparisonFunction::cfNotEqual, 0.0f);
        states.Enable(TGLState::stBlend);
        // Adds to what is already there without dimming it, so overlapping points grow brighter
        // and their drawing order does not matter.
        states.SetBlendFunc(TBlendFunction::bfSrcAlpha, TBlendFunction::bfOne);
        break;
    case TGLPointStyle::psSquareAdditive:
        states.Enable(TGLState::stBlend);
        states.SetBlendFunc(TBlendFunction::bfSrcAlpha, TBlendFunction::bfOne);
        break;
    default:
        TL_ASSERT_IN(cUnit, false, nullptr);
    }
    gl.DrawArrays(GL_POINTS, 0, n);
    // Uses the stored flag rather than testing again, so that a lock is released exactly when it
    // was taken.
    if (locked)
        gl.UnlockArraysEXT();
    FPointParameters.UnApply();
    // The arrays point into this object's lists, so they are switched off before other code issues
    // a draw call.
    gl.DisableClientState(GL_VERTEX_ARRAY);
    if (nColors >= 2)
        gl.DisableClientState(GL_COLOR_ARRAY);
}

} // namespace tl::scene
