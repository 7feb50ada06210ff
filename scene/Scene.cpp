#include "scene/Scene.h"

#include "foundation/Assert.h"
#include "foundation/GeometryBB.h"
#include "scene/LightSource.h"

#include <algorithm>

namespace tl::scene {

using namespace tl::foundation;

namespace {

constexpr const char* cUnit = "SceneGraph";

} // namespace

TGLScene::TGLScene(TComponent* owner) : TGLUpdateAbleComponent(owner)
{
    FObjects = std::make_unique<TGLSceneRootObject>(this);
    FObjects->SetName("ObjectRoot");
}

TGLScene::~TGLScene()
{
    FDestroying = true;
    FObjects->DestroyHandlesOfSubtree();
    FLights.fill(nullptr);
    FObjects.reset();
}

void TGLScene::AddLight(TGLLightSource& light)
{
    if (FDestroying)
        return;
    for (std::int32_t i = 0; i < cMaxSceneLights; ++i)
        if (!FLights[std::size_t(i)]) {
            FLights[std::size_t(i)] = &light;
            light.FLightID = i;
            return;
        }
}

void TGLScene::RemoveLight(TGLLightSource& light)
{
    for (TGLLightSource*& slot : FLights)
        if (slot == &light)
            slot = nullptr;
}

void TGLScene::AddLightsBelow(TGLBaseSceneObject& object)
{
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
    if (std::find(FBuffers.begin(), FBuffers.end(), &buffer) == FBuffers.end())
        FBuffers.push_back(&buffer);
}

void TGLScene::RemoveBuffer(IGLSceneViewer& buffer)
{
    std::erase(FBuffers, &buffer);
}

void TGLScene::NotifyChange(TObject* /*sender*/)
{
    if (IsUpdating() || FBuffers.empty())
        return;
    // A viewer may leave while it is told: work on a copy.
    const std::vector<IGLSceneViewer*> buffers = FBuffers;
    for (IGLSceneViewer* b : buffers)
        if (std::find(FBuffers.begin(), FBuffers.end(), b) != FBuffers.end())
            b->SceneChanged(*this);
}

void TGLScene::EndUpdate()
{
    TL_ASSERT_IN(cUnit, FUpdateCount > 0, nullptr);
    if (--FUpdateCount == 0)
        NotifyChange(this);
}

void TGLScene::SetObjectsSorting(TGLObjectsSorting value)
{
    if (value == FObjectsSorting)
        return;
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
    float bestDist2 = 1e20f;
    const auto visit = [&](auto& self, TGLBaseSceneObject& parent) -> void {
        for (std::int32_t i = 0; i < parent.Count(); ++i) {
            TGLBaseSceneObject& child = parent.Children(i);
            if (!child.Visible())
                continue;
            const TAABB box = child.AxisAlignedBoundingBoxAbsoluteEx();
            const std::optional<TRayAABBHit> hit = RayAABBHit(rayStart, rayVector, box);
            if (!hit)
                continue;
            if (hit->TNear * hit->TNear > bestDist2 && !AABBContainsPoint(rayStart, box))
                continue;
            TVector4f point, normal;
            if (child.RayCastIntersect(rayStart, rayVector, &point, intersectNormal ? &normal : nullptr)) {
                const float d2 = SquaredDistanceVector4fXYZ(rayStart, point);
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
