/*
 * Keeps the state shared around one object tree: which lights fill the GL slots, which viewers
 * repaint, and how time and rays pass through the objects. Lights are entered by walking the tree,
 * and SetupLights later loads the filled slots into GL and the state cache. Changes end in
 * NotifyChange, which stays silent during an update block, loading or destruction. Lights and
 * viewers are held as plain pointers, so they must be taken out before they die.
 */
#include "render/GLContextHandles.h"
#include "scene//Scene.h"

#include "foundation/Assert.h"
#include "foundation/GeometryBB.h"
#include "foundation/GuiServices.h"
#include "render/GLContext.h"
#include "render/GLState.h"
#include "render/OpenGLAdapter.h"
#include "render/PipelineTransformation.h"
#include "scene/LightSource.h"

#include <algorithm>

namespace tl::scene {

using namespace tl::foundation;

namespace {

constexpr const char* cUnit = "SceneGraph";

} // namespace

void ShowSceneInfo(IGLSceneViewer& /*buffer*/, bool /*modal*/)
{
    ShowInformationBox("InfoForm not available.");
}

TGLScene::TGLScene(TComponent* owner) : TGLUpdateAbleComponent(owner)
{
    FObjects = std::make_unique<TGLSceneRootObject>(this);
    FObjects->SetName("ObjectRoot");
}

TGLScene::~TGLScene()
{
    NotifyFree(); // a cadencer driving this scene lets go of it
    // From here on AddLight does nothing and IsUpdating is true, so NotifyChange reaches no viewer
    // while the tree is taken apart.
    FDestroying = true;
    // Handles are released while the objects still exist, and the slots are emptied before the
    // tree is freed so that none points at a destroyed light.
    FObjects->DestroyHandlesOfSubtree();
    FLights.fill(nullptr);
    FObjects.reset();
}

void TGLScene::AddLight(TGLLightSource& light)
{
    if (FDestroying)
        return;
    // The lowest free slot is taken: with 0 and 2 in use, the new light gets 1. When the table is
    // full the light gets no slot and SetupLights does not see it.
    for (std::int32_t i = 0; i < cMaxSceneLights; ++i)
        if (!FLights[std::size_t(i)]) {
            FLights[std::size_t(i)] = &light;
            light.FLightID = i;
            return;
        }
}

void TGLScene::RemoveLight(TGLLightSource& light)
{
    // The table is not closed up afterwards: the other lights keep their slot, which is also their
    // GL light number.
    for (TGLLightSource*& slot : FLights)
        if (slot == &light)
            slot = nullptr;
}

std::optional<TMatrix4f> TGLScene::Light0AbsoluteMatrix()
{
    // The table keeps its eight slots whether filled or not, so slot 0 may be free while others
    // hold lights: then there is no light 0 to follow.
    TGLLightSource* light = FLights[0];
    if (!light)
        return std::nullopt;
    return light->AbsoluteMatrix();
}

void TGLScene::AddLightsBelow(TGLBaseSceneObject& object)
{
    // Parents are entered before their children. If ten lights meet an empty table, the first
    // eight in this order get the slots.
    if (auto* light = dynamic_cast<TGLLightSource*>(&object))
        AddLight(*light);
    for (std::int32_t i = 0; i < object.Count(); ++i)
        AddLightsBelow(object.Children(i));
}

void TGLScene::RemoveLightsBelow(TGLBaseSceneObject& object)
{
    if (auto* light = dynamic_cast<TGLLightSource*>(&object))
        RemoveLight(*light);
    for (std::int32_t i = 0; i < object.Count(); ++i)
        RemoveLightsBelow(object.Children(i));
}

void TGLScene::ShutdownLightsBelow(TGLBaseSceneObject& object)
{
    // The light keeps its slot; SetupLights disables its GL light on the next call. Walking the
    // tree instead of the table also reaches lights that found no slot.
    if (auto* light = dynamic_cast<TGLLightSource*>(&object))
        light->SetShining(false);
    for (std::int32_t i = 0; i < object.Count(); ++i)
        ShutdownLightsBelow(object.Children(i));
}

void TGLScene::ShutdownAllLights()
{
    ShutdownLightsBelow(*FObjects);
}

void TGLScene::AddBuffer(IGLSceneViewer& buffer)
{
    if (std::find(FBuffers.begin(), FBuffers.end(), &buffer) != FBuffers.end())
        return;
    FBuffers.push_back(&buffer);
    // The first viewer may have had no context when it was added, so it is asked again on later
    // calls until a base exists.
    if (!FBaseContext)
        FBaseContext = FBuffers.front()->RenderingContext();
    render::TGLContext* context = buffer.RenderingContext();
    if (FBuffers.size() > 1 && FBaseContext && context && context != FBaseContext)
        context->ShareLists(*FBaseContext);
}

void TGLScene::RemoveBuffer(IGLSceneViewer& buffer)
{
    const auto it = std::find(FBuffers.begin(), FBuffers.end(), &buffer);
    if (it == FBuffers.end())
        return;
    FBuffers.erase(it);
    // The departed viewer may have supplied the base, so it is taken anew from the one now in
    // front.
    FBaseContext = FBuffers.empty() ? nullptr : FBuffers.front()->RenderingContext();
}

void TGLScene::SetupLights(render::TGLStateCache& states, render::TGLTransformation& stack, int maxLights)
{
    using render::TGLState;
    const int n = std::min(cMaxSceneLights, maxLights);
    for (int i = 0; i < n; ++i) {
        TGLLightSource* light = FLights[std::size_t(i)];
        if (!light) {
            states.SetLightEnabling(i, false);
            continue;
        }
        const int id = light->FLightID;
        states.SetLightEnabling(id, light->Shining());
        if (!light->Shining())
            continue;
        const bool parallel =
            light->LightStyle() == TLightStyle::lsParallel || light->LightStyle() == TLightStyle::lsParallelSpot;
        const bool spot =
            light->LightStyle() == TLightStyle::lsSpot || light->LightStyle() == TLightStyle::lsParallelSpot;
        const TVector4f spotDirection = light->SpotDirection().AsVector();
        if (states.FixedFunctionPipeLight()) {
            render::TGLExtensionsAndEntryPoints& gl = render::CurrentGL();
            light->RecomputeLocalMatrix();
            const GLenum glLight = GLenum(GL_LIGHT0 + id);
            // GL transforms a light position by the model-view matrix in force at the call, so the
            // matrix must be set first. Position is relative to the parent; using the light's own
            // matrix would apply its offset twice.
            if (!parallel) {
                TGLBaseSceneObject* parent = light->Parent();
                stack.SetModelMatrix(parent ? parent->AbsoluteMatrix() : cIdentityMatrix4f);
                const TVector4f position = light->Position().AsVector();
                gl.Lightfv(glLight, GL_POSITION, position.V());
            } else {
                // The direction is given in the light's own axes, hence its own matrix. W = 0
                // marks it as a direction for GL, so the translation in that matrix has no effect.
                stack.SetModelMatrix(light->AbsoluteMatrix());
                const TVector4f direction{spotDirection.X, spotDirection.Y, spotDirection.Z, 0.0f};
                gl.Lightfv(glLight, GL_POSITION, direction.V());
            }
            // In GL a cutoff of 180 means light in all directions, for which a spot direction has
            // no use.
            if (spot && light->SpotCutOff() != 180.0f)
                gl.Lightfv(glLight, GL_SPOT_DIRECTION, spotDirection.V());
        }
        TVector4f position = light->AbsolutePosition();
        position.W = parallel ? 0.0f : 1.0f;
        states.SetLightPosition(id, position);
        states.SetLightSpotDirection(id, Affine(spotDirection));
        states.SetLightAmbient(id, light->Ambient().Color());
        states.SetLightDiffuse(id, light->Diffuse().Color());
        states.SetLightSpecular(id, light->Specular().Color());
        states.SetConstantAtten(id, light->ConstAttenuation());
        states.SetLinearAtten(id, light->LinearAttenuation());
        states.SetQuadAtten(id, light->QuadraticAttenuation());
        states.SetSpotExponent(id, light->SpotExponent());
        states.SetSpotCutoff(id, light->SpotCutOff());
    }
    // Turns off lights that an earlier call with a larger maxLights may have left on: with
    // maxLights 4 and a limit of 8, lights 4 to 7 are disabled.
    const int limit = std::min<int>(states.MaxLights(), render::cMaxLights);
    for (int i = n; i < limit; ++i)
        states.SetLightEnabling(i, false);
    stack.SetModelMatrix(cIdentityMatrix4f);
}

void TGLScene::NotifyChange(TObject* /*sender*/)
{
    if (IsUpdating() || FBuffers.empty())
        return;
    // A viewer may leave while it is told: work on a copy.
    const std::vector<IGLSceneViewer*> buffers = FBuffers;
    // A viewer removed by an earlier callback is skipped; one added meanwhile is not in the copy
    // and is not told in this round.
    for (IGLSceneViewer* b : buffers)
        if (std::find(FBuffers.begin(), FBuffers.end(), b) != FBuffers.end())
            b->SceneChanged(*this);
}

void TGLScene::EndUpdate()
{
    TL_ASSERT_IN(cUnit, FUpdateCount > 0, nullptr);
    // Blocks nest: after two BeginUpdate calls the first EndUpdate only lowers the count to 1, and
    // the second sends a single notification for the whole block.
    if (--FUpdateCount == 0)
        NotifyChange(this);
}

void TGLScene::SetObjectsSorting(TGLObjectsSorting value)
{
    if (value == FObjectsSorting)
        return;
    // The scene has no level above it to inherit from, and an osInherited left in the render
    // context would reach the asserting default case of RenderChildren.
    FObjectsSorting = value == TGLObjectsSorting::osInherited ? TGLObjectsSorting::osRenderBlendedLast : value;
    NotifyChange(this);
}

void TGLScene::SetVisibilityCulling(TGLVisibilityCulling value)
{
    if (value == FVisibilityCulling)
        return;
    FVisibilityCulling = value == TGLVisibilityCulling::vcInherited ? TGLVisibilityCulling::vcNone : value;
    NotifyChange(this);
}

void TGLScene::Progress(double deltaTime, double newTime)
{
    // Stored first, so that handlers and objects asking for CurrentDeltaTime during this step get
    // its value and not the previous one.
    FCurrentDeltaTime = deltaTime;
    if (FOnBeforeProgress)
        FOnBeforeProgress(*this, deltaTime, newTime);
    FObjects->DoProgress(TProgressTimes{deltaTime, newTime});
    if (FOnProgress)
        FOnProgress(*this, deltaTime, newTime);
}

TGLBaseSceneObject* TGLScene::FindSceneObject(std::string_view name) const
{
    return FObjects->FindChild(name, false);
}

TGLBaseSceneObject* TGLScene::RayCastIntersect(TVector4f rayStart, TVector4f rayVector, TVector4f* intersectPoint,
                                               TVector4f* intersectNormal)
{
    TGLBaseSceneObject* best = nullptr;
    // A squared distance: only hits nearer than 1e10 are accepted.
    float bestDist2 = 1e20f;
    // The lambda receives itself as self because it cannot name itself to recurse. An invisible
    // child hides its whole subtree from the ray, and the root itself is not tested.
    const auto visit = [&](auto& self, TGLBaseSceneObject& parent) -> void {
        for (std::int32_t i = 0; i < parent.Count(); ++i) {
            TGLBaseSceneObject& child = parent.Children(i);
            if (!child.Visible())
                continue;
            // The box covers the child's subtree, so missing it rules out the descendants as well.
            const TAABB box = child.AxisAlignedBoundingBoxAbsoluteEx();
            const std::optional<TRayAABBHit> hit = RayAABBHit(rayStart, rayVector, box);
            if (!hit)
                continue;
            // With a best hit at squared distance 25, a box with TNear 6 (squared 36) is skipped
            // together with its subtree. If the ray starts inside the box, a nearer hit may still
            // lie around the start, so the box is searched whatever TNear says.
            if (hit->TNear * hit->TNear > bestDist2 && !AABBContainsPoint(rayStart, box))
                continue;
            TVector4f point, normal;
            if (child.RayCastIntersect(rayStart, rayVector, &point, intersectNormal ? &normal : nullptr)) {
                const float d2 = SquaredDistanceVector4fXYZ(rayStart, point);
                // Of two hits at equal distance the first one met stays. The outputs are written
                // only on an improvement, so without a hit they keep the caller's values.
                if (d2 < bestDist2) {
                    best = &child;
                    bestDist2 = d2;
                    if (intersectPoint)
                        *intersectPoint = point;
                    if (intersectNormal)
                        *intersectNormal = normal;
                }
            }
            self(self, child);
        }
    };
    visit(visit, *FObjects);
    return best;
}

} // namespace tl::scene
