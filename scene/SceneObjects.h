#pragma once
// The classes between the base scene object and the concrete ones: objects that own a material,
// objects drawn without one, objects that ignore the camera's position or orientation, objects whose
// drawing is a handler, the render point with its registered callbacks, and the proxy that draws
// another object (its master) at its own place.
#include "render/Material.h"
#include "scene/BaseSceneObject.h"

#include <functional>
#include <string>
#include <vector>

namespace tl::scene {

using tl::render::TGLMaterial;

class TGLCustomSceneObject : public TGLBaseSceneObject
{
public:
    explicit TGLCustomSceneObject(tl::foundation::TComponent* owner = nullptr);
    [[nodiscard]] const char* ClassName() const override { return "TGLCustomSceneObject"; }
    void Assign(const tl::foundation::TPersistent* source) override;
    void Loaded() override;
    void DestroyHandles() override;
    [[nodiscard]] bool Blended() override { return FMaterial.Blended(); }
    /// Applies the material and draws once per material pass (once only when materials are ignored).
    void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;
    [[nodiscard]] TGLMaterial& Material() { return FMaterial; }
    void SetMaterial(const TGLMaterial& value);
    std::string FHint;

protected:
    void DrawSelf(TRenderContextInfo& rci);

private:
    TGLMaterial FMaterial;
};

class TGLSceneObject : public TGLCustomSceneObject
{
public:
    using TGLCustomSceneObject::TGLCustomSceneObject;
    [[nodiscard]] const char* ClassName() const override { return "TGLSceneObject"; }
};

class TGLImmaterialSceneObject : public TGLCustomSceneObject
{
public:
    using TGLCustomSceneObject::TGLCustomSceneObject;
    [[nodiscard]] const char* ClassName() const override { return "TGLImmaterialSceneObject"; }
    void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;
};

enum class TGLCameraInvarianceMode : std::uint8_t
{
    cimNone,
    cimPosition,
    cimOrientation
};

class TGLCameraInvariantObject : public TGLImmaterialSceneObject
{
public:
    using TGLImmaterialSceneObject::TGLImmaterialSceneObject;
    [[nodiscard]] const char* ClassName() const override { return "TGLCameraInvariantObject"; }
    void Assign(const tl::foundation::TPersistent* source) override;
    [[nodiscard]] TGLCameraInvarianceMode CamInvarianceMode() const { return FCamInvarianceMode; }
    void SetCamInvarianceMode(TGLCameraInvarianceMode value);
    void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;

private:
    TGLCameraInvarianceMode FCamInvarianceMode = TGLCameraInvarianceMode::cimNone;
};

using TDirectRenderEvent = std::function<void(TGLBaseSceneObject& sender, TRenderContextInfo& rci)>;

class TGLDirectOpenGL : public TGLImmaterialSceneObject
{
public:
    explicit TGLDirectOpenGL(tl::foundation::TComponent* owner = nullptr);
    [[nodiscard]] const char* ClassName() const override { return "TGLDirectOpenGL"; }
    [[nodiscard]] std::unique_ptr<TGLBaseSceneObject> CreateSameClass() const override
    {
        return std::make_unique<TGLDirectOpenGL>(nullptr);
    }
    void Assign(const tl::foundation::TPersistent* source) override;
    void BuildList(TRenderContextInfo& rci) override;
    [[nodiscard]] bool Blended() override { return FBlend; }
    [[nodiscard]] TVector4f AxisAlignedDimensionsUnscaled() override { return {0, 0, 0, 1}; }
    [[nodiscard]] bool UseBuildList() const { return FUseBuildList; }
    /// True compiles the handler's commands into a display list once per structure change.
    void SetUseBuildList(bool value);
    [[nodiscard]] bool Blend() const { return FBlend; }
    void SetBlend(bool value);
    void SetOnRender(TDirectRenderEvent handler) { FOnRender = std::move(handler); }
    void WriteProperties(tl::foundation::TVirtualWriter& writer) const override;
    void ReadProperties(tl::foundation::TVirtualReader& reader) override;

private:
    bool FUseBuildList = false;
    TDirectRenderEvent FOnRender;
    bool FBlend = false;
};

class TGLRenderPoint : public TGLImmaterialSceneObject
{
public:
    explicit TGLRenderPoint(tl::foundation::TComponent* owner = nullptr);
    ~TGLRenderPoint() override;
    [[nodiscard]] const char* ClassName() const override { return "TGLRenderPoint"; }
    [[nodiscard]] std::unique_ptr<TGLBaseSceneObject> CreateSameClass() const override
    {
        return std::make_unique<TGLRenderPoint>(nullptr);
    }
    void BuildList(TRenderContextInfo& rci) override;
    /// The id tells registrations apart (handlers cannot be compared); it is what UnRegister takes.
    void RegisterCallBack(const void* id, TDirectRenderEvent renderEvent, TGLObjectNotifyEvent renderPointFreed);
    /// Removes the first registration with that id.
    void UnRegisterCallBack(const void* id);
    /// Tells each registration, last first, that the point goes, and drops it.
    void Clear();

private:
    struct TRegistration
    {
        const void* Id;
        TDirectRenderEvent Render;
        TGLObjectNotifyEvent Freed;
        std::uint64_t Serial; ///< tells registrations of one id apart
    };
    std::vector<TRegistration> FCallBacks;
    std::uint64_t FNextSerial = 0;
};

enum class TGLProxyObjectOption : std::uint8_t
{
    pooEffects,
    pooObjects,
    pooTransformation
};
using TGLProxyObjectOptions = TSet<TGLProxyObjectOption>;

class TGLProxyObject : public TGLBaseSceneObject
{
public:
    explicit TGLProxyObject(tl::foundation::TComponent* owner = nullptr);
    [[nodiscard]] const char* ClassName() const override { return "TGLProxyObject"; }
    [[nodiscard]] std::unique_ptr<TGLBaseSceneObject> CreateSameClass() const override
    {
        return std::make_unique<TGLProxyObject>(nullptr);
    }
    void Assign(const tl::foundation::TPersistent* source) override;
    [[nodiscard]] TGLBaseSceneObject* MasterObject() const { return FMasterObject.Get(); }
    virtual void SetMasterObject(TGLBaseSceneObject* value);
    [[nodiscard]] TGLProxyObjectOptions ProxyOptions() const { return FProxyOptions; }
    void SetProxyOptions(TGLProxyObjectOptions value);

    [[nodiscard]] TVector4f BarycenterAbsolutePosition() override;
    [[nodiscard]] TVector4f AxisAlignedDimensions() override;
    [[nodiscard]] TVector4f AxisAlignedDimensionsUnscaled() override;
    [[nodiscard]] bool RayCastIntersect(TVector4f rayStart, TVector4f rayVector, TVector4f* intersectPoint = nullptr,
                                        TVector4f* intersectNormal = nullptr) override;
    [[nodiscard]] std::unique_ptr<TGLSilhouette> GenerateSilhouette(const TGLSilhouetteParameters& p) override;
    void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;
    void WriteProperties(tl::foundation::TVirtualWriter& writer) const override;
    void ReadProperties(tl::foundation::TVirtualReader& reader) override;
    void ResolveReferences(TGLBaseSceneObject& root) override;

private:
    TObjectLink<TGLBaseSceneObject> FMasterObject;
    std::string FMasterName; ///< read from a stream, resolved against the loaded tree
    TGLProxyObjectOptions FProxyOptions{TGLProxyObjectOption::pooEffects, TGLProxyObjectOption::pooObjects,
                                        TGLProxyObjectOption::pooTransformation};
    bool FRendering = false;
};

} // namespace tl::scene
