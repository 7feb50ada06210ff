#pragma once
// TGLCamera: the object through which a viewer looks at the scene. It holds the projection
// settings, an optional target it looks at (cleared when the target is freed), and the navigation
// that the viewport uses: orbit, zoom, pan and eye-space moves. The projection and view matrices
// are computed here; the frame pass loads them into the rendering context.
#include "scene/BaseSceneObject.h"

#include <functional>
#include <optional>
#include <string>

namespace tl::render {
class TGLTransformation;
} // namespace tl::render

namespace tl::scene {

using tl::foundation::TRectangle;

enum class TGLCameraStyle : std::uint8_t
{
    csPerspective,
    csOrthogonal,
    csOrtho2D,
    csCustom,
    csInfinitePerspective,
    csPerspectiveKeepFOV
};
enum class TGLCameraKeepFOVMode : std::uint8_t
{
    ckmHorizontalFOV,
    ckmVerticalFOV
};
static_assert(std::uint8_t(TGLCameraStyle::csPerspectiveKeepFOV) == 5);

/// Viewport, width, height, DPI and the view-port radius the handler may change.
using TOnCustomPerspective =
    std::function<void(const TRectangle& viewport, int width, int height, int dpi, float& viewPortRadius)>;

class TGLCamera : public TGLBaseSceneObject
{
public:
    explicit TGLCamera(tl::foundation::TComponent* owner = nullptr);
    [[nodiscard]] const char* ClassName() const override { return "TGLCamera"; }
    [[nodiscard]] std::unique_ptr<TGLBaseSceneObject> CreateSameClass() const override
    {
        return std::make_unique<TGLCamera>(nullptr);
    }
    void Assign(const tl::foundation::TPersistent* source) override;
    [[nodiscard]] bool RayCastIntersect(TVector4f, TVector4f, TVector4f* = nullptr, TVector4f* = nullptr) override
    {
        return false;
    }
    /// The camera draws nothing itself: only its children.
    void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;
    /// The projection of this frame combined into the stack (P x current).
    void ApplyPerspective(tl::render::TGLTransformation& stack, const TRectangle& viewport, int width, int height,
                          int dpi);
    /// The view of this frame combined into the stack (V x current).
    void Apply(tl::render::TGLTransformation& stack);

    [[nodiscard]] float FocalLength() const { return FFocalLength; }
    void SetFocalLength(float value);
    [[nodiscard]] float DepthOfView() const { return FDepthOfView; }
    void SetDepthOfView(float value);
    [[nodiscard]] float NearPlaneBias() const { return FNearPlaneBias; }
    void SetNearPlaneBias(float value);
    [[nodiscard]] float SceneScale() const { return FSceneScale; }
    void SetSceneScale(float value);
    [[nodiscard]] TGLCameraStyle CameraStyle() const { return FCameraStyle; }
    void SetCameraStyle(TGLCameraStyle value);
    [[nodiscard]] TGLCameraKeepFOVMode KeepFOVMode() const { return FKeepFOVMode; }
    void SetKeepFOVMode(TGLCameraKeepFOVMode value);
    [[nodiscard]] TGLBaseSceneObject* TargetObject() const { return FTargetObject.Get(); }
    void SetTargetObject(TGLBaseSceneObject* value);
    [[nodiscard]] float NearPlane() const { return FNearPlane; }
    [[nodiscard]] float ViewPortRadius() const { return FViewPortRadius; }
    [[nodiscard]] TVector4f LastDirection() const { return FLastDirection; }
    [[nodiscard]] const TGLObjectNotifyEvent& DeferredApply() const { return FDeferredApply; }
    void SetDeferredApply(TGLObjectNotifyEvent handler) { FDeferredApply = std::move(handler); }
    void SetOnCustomPerspective(TOnCustomPerspective handler) { FOnCustomPerspective = std::move(handler); }
    bool FDesign = false;

    /// Degrees of the view across a viewport dimension in pixels, as the perspective projection of a
    /// frame at that DPI draws it (the focal length is in millimetres of a lens, not in pixels).
    [[nodiscard]] float GetFieldOfView(float viewportDimension, int dpi = 96) const;
    /// Sets the focal length that shows the angle across the dimension; angles outside (0, 180)
    /// degrees are ignored.
    void SetFieldOfView(float fieldOfView, float viewportDimension, int dpi = 96);
    [[nodiscard]] float DistanceToTarget();
    [[nodiscard]] bool PointInFront(TVector4f point);
    [[nodiscard]] TVector4f AbsoluteVectorToTarget();
    [[nodiscard]] TVector4f AbsoluteRightVectorToTarget();
    [[nodiscard]] TVector4f AbsoluteUpVectorToTarget();
    [[nodiscard]] TVector4f AbsoluteEyeSpaceVector(float forwardDistance, float rightDistance, float upDistance);

    void MoveAroundTarget(float pitchDelta, float turnDelta);
    void MoveAllAroundTarget(float pitchDelta, float turnDelta);
    void AdjustDistanceToTarget(float distanceRatio);
    void MoveInEyeSpace(float forwardDistance, float rightDistance, float upDistance);
    void MoveTargetInEyeSpace(float forwardDistance, float rightDistance, float upDistance);
    void RotateObject(TGLBaseSceneObject& obj, float pitchDelta, float turnDelta, float rollDelta);
    void RotateTarget(float pitchDelta, float turnDelta, float rollDelta);
    void AutoLeveling(float factor);
    /// Back to the start view for a viewport of the given size and DPI.
    void Reset(const TRectangle& viewport, int width, int height, int dpi);
    /// Steps back from the origin by a quarter of the smaller viewport side.
    void ZoomAll(int width, int height);

    [[nodiscard]] TVector4f ScreenDeltaToVector(float deltaX, float deltaY, float ratio, TVector4f planeNormal);
    [[nodiscard]] TVector4f ScreenDeltaToVectorXY(float deltaX, float deltaY, float ratio);
    [[nodiscard]] TVector4f ScreenDeltaToVectorXZ(float deltaX, float deltaY, float ratio);
    [[nodiscard]] TVector4f ScreenDeltaToVectorYZ(float deltaX, float deltaY, float ratio);

    /// The projection of this frame, to be combined as P x current; none when width or height is
    /// below 1 or the style leaves the projection to its handler. Updates the near plane, the
    /// view-port radius and the kept angles.
    [[nodiscard]] std::optional<TMatrix4f> ProjectionFor(const TRectangle& viewport, int width, int height, int dpi);
    /// The view of this frame, to be combined as V x current; none when a deferred apply handler
    /// takes over (it is called). Records the last direction.
    [[nodiscard]] std::optional<TMatrix4f> ViewFor();

    void WriteProperties(tl::foundation::TVirtualWriter& writer) const override;
    void ReadProperties(tl::foundation::TVirtualReader& reader) override;
    void ResolveReferences(TGLBaseSceneObject& root) override;

private:
    std::string FTargetName; ///< read from a stream, resolved against the loaded tree
    float FFocalLength = 50.0f; ///< millimetres of a 35 mm lens
    float FDepthOfView = 100.0f;
    float FNearPlane = 0.0f;
    float FNearPlaneBias = 1.0f;
    float FViewPortRadius = 0.0f;
    TObjectLink<TGLBaseSceneObject> FTargetObject;
    TVector4f FLastDirection{0, 0, -1, 0};
    TGLCameraStyle FCameraStyle = TGLCameraStyle::csPerspective;
    TGLCameraKeepFOVMode FKeepFOVMode = TGLCameraKeepFOVMode::ckmHorizontalFOV;
    float FSceneScale = 1.0f;
    TGLObjectNotifyEvent FDeferredApply;
    TOnCustomPerspective FOnCustomPerspective;
    double FFOVY = -1.0; ///< radians; -1 until measured
    double FFOVX = -1.0;
};

} // namespace tl::scene
