#pragma once
// TGLScene: owns the root of one object tree, the table of eight light slots, and the list of
// viewers that show the scene. Changes of any object reach every viewer (unless an update is in
// force); time reaches every object through Progress.
#include "foundation/BaseClasses.h"
#include "render/RenderContextInfo.h"
#include "scene/BaseSceneObject.h"
#include "scene/FreeNotification.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tl::render {
class TGLContext;
class TGLStateCache;
class TGLTransformation;
} // namespace tl::render

namespace tl::scene {

class TGLLightSource;

/// An object that wants the rendering context once, at the next frame of a viewer of the scene.
class IGLInitializable
{
public:
    virtual void InitializeWithContext(class TGLScene& scene, TRenderContextInfo& rci) = 0;

protected:
    ~IGLInitializable() = default;
};
using TGLInitializableObjectList = std::vector<IGLInitializable*>;

/// What the scene asks of a viewer that shows it.
class IGLSceneViewer
{
public:
    /// The scene changed: the viewer repaints.
    virtual void SceneChanged(class TGLScene& scene) = 0;
    /// The viewer's rendering context, or none before it has one.
    [[nodiscard]] virtual tl::render::TGLContext* RenderingContext() { return nullptr; }
    /// The camera the viewer looks through, or none.
    [[nodiscard]] virtual class TGLCamera* Camera() { return nullptr; }
    virtual void SetCamera(class TGLCamera* /*camera*/) {}

protected:
    ~IGLSceneViewer() = default;
};

inline constexpr std::int32_t cMaxSceneLights = 8;

/// Shows the scene information of a viewer; without an information form, a box that says so.
void ShowSceneInfo(IGLSceneViewer& buffer, bool modal);

using TSceneObjectFactory = std::unique_ptr<TGLBaseSceneObject> (*)();
/// Registers a scene object class for creation by its name when a scene stream is read.
void RegisterSceneObjectClass(std::string_view className, TSceneObjectFactory factory);
[[nodiscard]] TSceneObjectFactory FindSceneObjectClass(std::string_view className);

class TGLScene : public tl::foundation::TGLUpdateAbleComponent,
                 public tl::render::IGLSceneLights,
                 public TFreeNotifier
{
public:
    explicit TGLScene(tl::foundation::TComponent* owner = nullptr);
    ~TGLScene() override;
    [[nodiscard]] const char* ClassName() const override { return "TGLScene"; }

    [[nodiscard]] TGLSceneRootObject& Objects() const { return *FObjects; }

    // Light table.
    void AddLight(TGLLightSource& light);
    void RemoveLight(TGLLightSource& light);
    void AddLightsBelow(TGLBaseSceneObject& object);
    void RemoveLightsBelow(TGLBaseSceneObject& object);
    void ShutdownAllLights();
    /// Loads the lights of the table into the state cache (and, for fixed-function lighting, their
    /// positions and spot directions into GL); the model matrix is the identity afterwards.
    void SetupLights(tl::render::TGLStateCache& states, tl::render::TGLTransformation& stack, int maxLights);
    /// Eight slots, a free one being none.
    [[nodiscard]] const std::array<TGLLightSource*, cMaxSceneLights>& Lights() const { return FLights; }
    /// The absolute matrix of the light in slot 0, the one OpenGL knows as light 0; none while that
    /// slot is free, even when later slots hold lights.
    [[nodiscard]] std::optional<TMatrix4f> Light0AbsoluteMatrix() override;

    // Viewers.
    void AddBuffer(IGLSceneViewer& buffer);
    void RemoveBuffer(IGLSceneViewer& buffer);
    [[nodiscard]] std::int32_t BufferCount() const { return std::int32_t(FBuffers.size()); }
    /// The context the viewers share their display lists with: the first viewer's.
    [[nodiscard]] tl::render::TGLContext* BaseContext() const { return FBaseContext; }
    void NotifyChange(tl::foundation::TObject* sender) override;

    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();
    [[nodiscard]] bool IsUpdating() const { return FUpdateCount != 0 || FLoading || FDestroying; }

    [[nodiscard]] TGLObjectsSorting ObjectsSorting() const { return FObjectsSorting; }
    /// osInherited is stored as osRenderBlendedLast.
    void SetObjectsSorting(TGLObjectsSorting value);
    [[nodiscard]] TGLVisibilityCulling VisibilityCulling() const { return FVisibilityCulling; }
    /// vcInherited is stored as vcNone.
    void SetVisibilityCulling(TGLVisibilityCulling value);

    void SetOnBeforeProgress(TGLProgressEvent handler) { FOnBeforeProgress = std::move(handler); }
    void SetOnProgress(TGLProgressEvent handler) { FOnProgress = std::move(handler); }
    [[nodiscard]] double CurrentDeltaTime() const { return FCurrentDeltaTime; }
    void Progress(double deltaTime, double newTime);

    [[nodiscard]] TGLBaseSceneObject* FindSceneObject(std::string_view name) const;
    /// Objects waiting for a context; the next frame initialises and removes them, last first.
    [[nodiscard]] TGLInitializableObjectList& InitializableObjects() { return FInitializableObjects; }
    /// The visible object whose hit is nearest to rayStart, or none.
    /// The tree and the scene's settings in the scene stream (the tagged binary filer).
    void SaveToStream(tl::foundation::TStream& stream) const;
    /// Reads a whole scene; the present tree is replaced only when the stream was read completely,
    /// otherwise it stays as it was and the error (an EFilerException) is passed on.
    void LoadFromStream(tl::foundation::TStream& stream);
    void SaveToFile(const std::string& fileName) const;
    /// A file that starts with a resource header is read from the data behind it; a damaged header
    /// is refused before the scene changes.
    void LoadFromFile(const std::string& fileName);
    /// The scene stream in its readable text form; the file is created only once the text is made.
    void SaveToTextFile(const std::string& fileName) const;
    /// Reads the text form; any error in it leaves the scene as it was.
    void LoadFromTextFile(const std::string& fileName);

    [[nodiscard]] TGLBaseSceneObject* RayCastIntersect(TVector4f rayStart, TVector4f rayVector,
                                                       TVector4f* intersectPoint = nullptr,
                                                       TVector4f* intersectNormal = nullptr);

protected:
    bool FLoading = false;

private:
    void ShutdownLightsBelow(TGLBaseSceneObject& object);

    std::int32_t FUpdateCount = 0;
    std::unique_ptr<TGLSceneRootObject> FObjects;
    std::array<TGLLightSource*, cMaxSceneLights> FLights{}; ///< not owned
    std::vector<IGLSceneViewer*> FBuffers;                  ///< not owned
    TGLInitializableObjectList FInitializableObjects;       ///< not owned
    tl::render::TGLContext* FBaseContext = nullptr;         ///< not owned
    TGLObjectsSorting FObjectsSorting = TGLObjectsSorting::osRenderBlendedLast;
    TGLVisibilityCulling FVisibilityCulling = TGLVisibilityCulling::vcNone;
    TGLProgressEvent FOnBeforeProgress;
    TGLProgressEvent FOnProgress;
    double FCurrentDeltaTime = 0.0;
    bool FDestroying = false;
};

} // namespace tl::scene
