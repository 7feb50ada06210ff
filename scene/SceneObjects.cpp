/*
 * Draws scene objects in several ways: with a material applied in passes, without one, with parts
 * of the camera's view left out, through handlers, or by letting a proxy draw its master. Drawing
 * enters at DoRender, which sets up material or matrices, calls DrawSelf and then goes on to the
 * children. DrawSelf runs BuildList at once or calls a display list, depending on osDirectDraw in
 * FObjectStyle and on rci.amalgamating. The proxy leaves that path and calls its master's
 * DoRender, with FRendering keeping it from entering itself again.
 */
#include "scene/SceneObjects.h"

#include "foundation/Assert.h"
#include "render/GLContextHandles.h"
#include "render/GLState.h"
#include "render/PipelineTransformation.h"
#include "scene/Behaviours.h"
#include "scene/Silhouette.h"

namespace tl::scene {

using namespace tl::foundation;
using namespace tl::render;

namespace {

constexpr const char* cUnit = "SceneGraph";

} // namespace

// ---- Material-owning objects ------------------------------------------------------------------

TGLCustomSceneObject::TGLCustomSceneObject(TComponent* owner) : TGLBaseSceneObject(owner), FMaterial(this) {}

// A null source or one of another class fails the cast, so material and hint stay as they are
// while the base still gets its turn.
void TGLCustomSceneObject::Assign(const TPersistent* source)
{
    if (const auto* other = dynamic_cast<const TGLCustomSceneObject*>(source)) {
        FMaterial.Assign(&other->FMaterial);
        FHint = other->FHint;
    }
    TGLBaseSceneObject::Assign(source);
}

void TGLCustomSceneObject::Loaded()
{
    TGLBaseSceneObject::Loaded();
    FMaterial.Loaded();
}

void TGLCustomSceneObject::DestroyHandles()
{
    TGLBaseSceneObject::DestroyHandles();
    FMaterial.DestroyHandles();
}

void TGLCustomSceneObject::SetMaterial(const TGLMaterial& value)
{
    FMaterial.Assign(&value);
    NotifyChange(this);
}

void TGLCustomSceneObject::DrawSelf(TRenderContextInfo& rci)
{
    // Direct-draw objects issue their commands afresh on each call. An amalgamating pass goes
    // straight to BuildList too and leaves the object's own list alone.
    if (FObjectStyle.Contains(TGLObjectStyle::osDirectDraw) || rci.amalgamating)
        BuildList(rci);
    else
        rci.GLStates->CallList(GetHandle(rci));
}

void TGLCustomSceneObject::DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren)
{
    if (renderSelf) {
        if (rci.ignoreMaterials) {
            DrawSelf(rci);
        } else {
            FMaterial.Apply(rci);
            // UnApply returns true while another pass is due, so the object is drawn at least
            // once. Two passes run as Apply, draw, UnApply (true), draw, UnApply (false).
            do
                DrawSelf(rci);
            while (FMaterial.UnApply(rci));
        }
    }
    // Children come after the last UnApply, so this object's material is no longer applied around
    // them. Without children the range is 0 to -1, which is empty.
    if (renderChildren)
        RenderChildren(0, Count() - 1, rci);
}

void TGLImmaterialSceneObject::DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren)
{
    if (renderSelf)
        DrawSelf(rci);
    if (renderChildren)
        RenderChildren(0, Count() - 1, rci);
}

// ---- Camera-invariant objects -----------------------------------------------------------------

void TGLCameraInvariantObject::Assign(const TPersistent* source)
{
    if (const auto* other = dynamic_cast<const TGLCameraInvariantObject*>(source))
        FCamInvarianceMode = other->FCamInvarianceMode;
    TGLImmaterialSceneObject::Assign(source);
}

void TGLCameraInvariantObject::SetCamInvarianceMode(TGLCameraInvarianceMode value)
{
    if (value != FCamInvarianceMode) {
        FCamInvarianceMode = value;
        NotifyChange(this);
    }
}

void TGLCameraInvariantObject::DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren)
{
    if (FCamInvarianceMode == TGLCameraInvarianceMode::cimNone) {
        TGLImmaterialSceneObject::DoRender(rci, renderSelf, renderChildren);
        return;
    }
    TGLTransformation& stack = *rci.PipelineTransformation;
    // Saves the matrices overwritten below and restores them when the function is left, so objects
    // drawn later see the camera's real view.
    TStackPush push(stack);
    switch (FCamInvarianceMode) {
    // With an unrotated camera at (5, 0, 0) the view shifts points by -5 along X. The +5 put
    // before it brings that to 0, and any rotation in the view remains.
    case TGLCameraInvarianceMode::cimPosition:
        // The camera's translation is cancelled: the object stays at the eye.
        stack.SetViewMatrix(MultiplyMatrix4f(TranslationMatrixFromVector4f(rci.cameraPosition), stack.ViewMatrix()));
        break;
    // The view matrix is replaced outright, so the camera's rotation and position both drop out. A
    // point at (0, 0, 3) lands at (0, 0, -3), in front of the eye, because OpenGL looks down -Z.
    case TGLCameraInvarianceMode::cimOrientation:
        stack.SetViewMatrix(ScalingMatrixFromVector3f({1, -1, -1}));
        break;
    default:
        TL_ASSERT_IN(cUnit, false, nullptr);
    }
    // The object's own matrix stands alone here, so the transformations gathered from its parents
    // do not count.
    stack.SetModelMatrix(Matrix());
    if (renderSelf)
        DrawSelf(rci);
    if (renderChildren)
        RenderChildren(0, Count() - 1, rci);
}

// ---- Direct OpenGL and render point -----------------------------------------------------------

TGLDirectOpenGL::TGLDirectOpenGL(TComponent* owner) : TGLImmaterialSceneObject(owner)
{
    FObjectStyle.Include(TGLObjectStyle::osDirectDraw);
}

void TGLDirectOpenGL::Assign(const TPersistent* source)
{
    if (const auto* other = dynamic_cast<const TGLDirectOpenGL*>(source)) {
        // The setter is needed because osDirectDraw has to change along with the flag.
        SetUseBuildList(other->FUseBuildList);
        FOnRender = other->FOnRender;
        FBlend = other->FBlend;
    }
    TGLImmaterialSceneObject::Assign(source);
}

void TGLDirectOpenGL::BuildList(TRenderContextInfo& rci)
{
    if (FOnRender)
        FOnRender(*this, rci);
}

void TGLDirectOpenGL::SetUseBuildList(bool value)
{
    if (value == FUseBuildList)
        return;
    // DrawSelf looks at osDirectDraw and not at this flag, so the style is kept as the flag's
    // opposite.
    FUseBuildList = value;
    if (value)
        FObjectStyle.Exclude(TGLObjectStyle::osDirectDraw);
    else
        FObjectStyle.Include(TGLObjectStyle::osDirectDraw);
}

void TGLDirectOpenGL::SetBlend(bool value)
{
    if (value != FBlend) {
        FBlend = value;
        StructureChanged();
    }
}

TGLRenderPoint::TGLRenderPoint(TComponent* owner) : TGLImmaterialSceneObject(owner)
{
    // Keeps DrawSelf on the direct path, so callbacks registered or removed later count from the
    // next draw without a list to rebuild.
    FObjectStyle.Include(TGLObjectStyle::osDirectDraw);
}

TGLRenderPoint::~TGLRenderPoint()
{
    Clear();
}

void TGLRenderPoint::BuildList(TRenderContextInfo& rci)
{
    // A handler may (un)register: call the registrations as they were.
    const std::vector<TRegistration> callBacks = FCallBacks;
    // A handler removed during the loop is still called this time, and one added waits for the
    // next draw.
    for (const TRegistration& r : callBacks)
        if (r.Render)
            r.Render(*this, rci);
}

void TGLRenderPoint::RegisterCallBack(const void* id, TDirectRenderEvent renderEvent,
                                      TGLObjectNotifyEvent renderPointFreed)
{
    FCallBacks.push_back({id, std::move(renderEvent), std::move(renderPointFreed), FNextSerial++});
}

void TGLRenderPoint::UnRegisterCallBack(const void* id)
{
    for (auto it = FCallBacks.begin(); it != FCallBacks.end(); ++it)
        if (it->Id == id) {
            FCallBacks.erase(it);
            return;
        }
}

void TGLRenderPoint::Clear()
{
    // The handler told may unregister itself (or others): what is removed afterwards is the
    // registration told, wherever it now stands, and only if it is still there.
    while (!FCallBacks.empty()) {
        // Must be a copy: the handler may erase this entry and would otherwise destroy the
        // function it is running in.
        const TRegistration last = FCallBacks.back();
        if (last.Freed)
            last.Freed(*this);
        // With serials 4 and 7 registered, 7 is told first. If its handler also unregistered 4,
        // only 7 is removed here and the loop ends.
        std::erase_if(FCallBacks, [&last](const TRegistration& r) { return r.Serial == last.Serial; });
    }
}

// ---- Proxy ------------------------------------------------------------------------------------

TGLProxyObject::TGLProxyObject(TComponent* owner) : TGLBaseSceneObject(owner)
{
    FMasterObject.SetOnFreed([this] { StructureChanged(); });
}

void TGLProxyObject::Assign(const TPersistent* source)
{
    if (const auto* other = dynamic_cast<const TGLProxyObject*>(source))
        SetMasterObject(other->MasterObject());
    TGLBaseSceneObject::Assign(source);
}

void TGLProxyObject::SetMasterObject(TGLBaseSceneObject* value)
{
    if (value == FMasterObject.Get())
        return;
    FMasterObject.Set(value);
    StructureChanged();
}

void TGLProxyObject::SetProxyOptions(TGLProxyObjectOptions value)
{
    if (!(value == FProxyOptions)) {
        FProxyOptions = value;
        StructureChanged();
    }
}

TVector4f TGLProxyObject::BarycenterAbsolutePosition()
{
    TGLBaseSceneObject* master = MasterObject();
    if (!master)
        return TGLBaseSceneObject::BarycenterAbsolutePosition();
    // Where the proxy would be with its Position moved by the master's barycentre offset, worked
    // out without moving it (a query must not send change notices).
    TVector4f offset = SubtractVector4f(master->BarycenterAbsolutePosition(), master->AbsolutePosition());
    // W = 0 makes the offset a direction, so the parent's matrix turns and scales it without
    // adding its translation.
    offset.W = 0.0f;
    if (Parent() && !dynamic_cast<TGLSceneRootObject*>(Parent()))
        offset = TransformVector4f(offset, Parent()->AbsoluteMatrix());
    return AddVector4f(AbsolutePosition(), offset);
}

TVector4f TGLProxyObject::AxisAlignedDimensionsUnscaled()
{
    if (TGLBaseSceneObject* master = MasterObject())
        return master->AxisAlignedDimensionsUnscaled();
    return TGLBaseSceneObject::AxisAlignedDimensionsUnscaled();
}

TVector4f TGLProxyObject::AxisAlignedDimensions()
{
    TGLBaseSceneObject* master = MasterObject();
    if (!master)
        return TGLBaseSceneObject::AxisAlignedDimensions();
    TVector4f d = master->AxisAlignedDimensionsUnscaled();
    MultiplyVector4fInPlace(d, FProxyOptions.Contains(TGLProxyObjectOption::pooTransformation)
                                   ? master->Scale().AsVector()
                                   : Scale().AsVector());
    return d;
}

bool TGLProxyObject::RayCastIntersect(TVector4f rayStart, TVector4f rayVector, TVector4f* intersectPoint,
                                      TVector4f* intersectNormal)
{
    TGLBaseSceneObject* master = MasterObject();
    if (!master)
        return false;
    // What is local to the proxy is taken as local to the master. With the proxy at (10, 0, 0) and
    // the master at the origin, both unrotated and unscaled, a ray from (10, 0, 5) reaches the
    // master as (0, 0, 5).
    const TVector4f start = master->LocalToAbsolute(AbsoluteToLocal(rayStart));
    const TVector4f direction = NormalizeVector4f(master->LocalToAbsolute(AbsoluteToLocal(rayVector)));
    TVector4f point, normal;
    // The results go to local variables first, so a miss leaves the caller's outputs untouched.
    if (!master->RayCastIntersect(start, direction, &point, intersectNormal ? &normal : nullptr))
        return false;
    // The hit travels the opposite way: (0, 0, 1) on that master comes back as (10, 0, 1).
    if (intersectPoint)
        *intersectPoint = LocalToAbsolute(master->AbsoluteToLocal(point));
    if (intersectNormal)
        *intersectNormal = LocalToAbsolute(master->AbsoluteToLocal(normal));
    return true;
}

std::unique_ptr<TGLSilhouette> TGLProxyObject::GenerateSilhouette(const TGLSilhouetteParameters& p)
{
    TGLBaseSceneObject* master = MasterObject();
    return master ? master->GenerateSilhouette(p) : nullptr;
}

void TGLProxyObject::DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren)
{
    if (FRendering)
        return; // a proxy that reaches itself through its master is drawn once
    FRendering = true;
    // Clears the flag on each way out, exceptions included. Left set, it would make later calls
    // return at once and the proxy would no longer be drawn.
    struct TReset
    {
        bool& Flag;
        ~TReset() { Flag = false; }
    } reset{FRendering};
    TGLBaseSceneObject* master = MasterObject();
    const bool hasEffects =
        master && FProxyOptions.Contains(TGLProxyObjectOption::pooEffects) && master->HasEffects();
    if (master && FProxyOptions.Contains(TGLProxyObjectOption::pooObjects)) {
        // The former value is kept, not just false, because this proxy may itself be drawn as part
        // of another one.
        const bool savedProxySubObject = rci.proxySubObject;
        rci.proxySubObject = true;
        try {
            if (FProxyOptions.Contains(TGLProxyObjectOption::pooTransformation))
                rci.PipelineTransformation->SetModelMatrix(
                    MultiplyMatrix4f(master->Matrix(), rci.PipelineTransformation->ModelMatrix()));
            // The master's children are drawn whenever it has some, while renderChildren decides
            // about the proxy's own children below.
            master->DoRender(rci, renderSelf, master->Count() > 0);
        } catch (...) {
            rci.proxySubObject = savedProxySubObject;
            throw;
        }
        rci.proxySubObject = savedProxySubObject;
    }
    if (renderChildren && Count() > 0)
        RenderChildren(0, Count() - 1, rci);
    // The master is fetched again because handlers run while drawing may have freed it, which
    // would leave the earlier pointer dangling.
    if (hasEffects && MasterObject())
        MasterObject()->Effects().RenderPostEffects(rci);
    ClearStructureChanged();
}

} // namespace tl::scene
