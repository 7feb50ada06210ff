/*
 * Turns lens-like settings and the camera's place in the scene into projection and view matrices,
 * and moves the camera or its target in eye-space terms. Setters store a value, discard the kept
 * angles and announce the change; ProjectionFor and ViewFor then compute from the current state
 * when a frame asks. ProjectionFor also leaves behind the near plane and the view-port radius, and
 * Reset and ZoomAll take their distance from that near plane. With a target set, the line of sight
 * runs from the camera to the target; without one it follows Direction.
 */
#include "render/GLContextHandles.h"
#include "scene//Camera.h"

#include "foundation/Assert.h"
#include "render/PipelineTransformation.h"

#include <algorithm>
#include <cmath>

namespace tl::scene {

using namespace tl::foundation;

namespace {

constexpr const char* cUnit = "SceneGraph";
// Keeps infinitely distant points just inside the far clip limit: their normalized depth tends to
// 1 - 0.0001 = 0.9999 rather than 1.
constexpr float cInfinitePerspectiveEpsilon = 0.0001f;

} // namespace

TGLCamera::TGLCamera(TComponent* owner) : TGLBaseSceneObject(owner)
{
    Direction().SetDirectVector({0, 0, -1, 0});
    // The view depends on the target, so losing it has to refresh the transformation. While
    // loading, this is held back, as in the setters below.
    FTargetObject.SetOnFreed([this] {
        if (!Loading())
            TransformationChanged();
    });
}

void TGLCamera::Assign(const TPersistent* source)
{
    TGLBaseSceneObject::Assign(source);
    auto* cam = const_cast<TGLCamera*>(dynamic_cast<const TGLCamera*>(source));
    // A source that is not a camera contributes only what the base class copies.
    if (!cam || cam == this)
        return;
    SetDepthOfView(cam->FDepthOfView);
    SetFocalLength(cam->FFocalLength);
    SetCameraStyle(cam->FCameraStyle);
    SetSceneScale(cam->FSceneScale);
    SetNearPlaneBias(cam->FNearPlaneBias);
    SetKeepFOVMode(cam->FKeepFOVMode);
    // Under a parent the camera links to the same target. Without one it takes the source's
    // absolute position and is aimed at the target once, with no link, so it does not follow the
    // target later.
    if (Parent()) {
        SetTargetObject(cam->TargetObject());
    } else {
        Position().SetAsVector(cam->AbsolutePosition());
        // Position was set just above, so AbsolutePosition() here is already the new place and the
        // direction starts from it.
        if (TGLBaseSceneObject* target = cam->TargetObject())
            Direction().SetAsVector(NormalizeVector4f(SubtractVector4f(target->AbsolutePosition(), AbsolutePosition())));
    }
}

// Zero and negative lengths become 1, because ProjectionFor multiplies the near plane by this
// value and divides by it in the orthogonal style.
void TGLCamera::SetFocalLength(float value)
{
    if (value <= 0.0f)
        value = 1.0f;
    if (value != FFocalLength) {
        FFocalLength = value;
        // A negative angle means "not measured": the next csPerspectiveKeepFOV projection takes
        // both angles afresh. Each setter of a projection value does this, otherwise the old
        // angles would hide the new setting.
        FFOVY = -1.0;
        if (!Loading())
            TransformationChanged();
    }
}

void TGLCamera::SetDepthOfView(float value)
{
    if (value != FDepthOfView) {
        FDepthOfView = value;
        FFOVY = -1.0;
        if (!Loading())
            TransformationChanged();
    }
}

// In the perspective styles the bias scales the near plane and the extents on it alike, so the
// clip distance moves while the view angle stays. In csOrthogonal it scales the visible extents.
void TGLCamera::SetNearPlaneBias(float value)
{
    if (value <= 0.0f)
        value = 1.0f;
    if (value != FNearPlaneBias) {
        FNearPlaneBias = value;
        FFOVY = -1.0;
        NotifyChange(this);
    }
}

void TGLCamera::SetSceneScale(float value)
{
    // The scale is a divisor in ProjectionFor, so zero is replaced by 1.
    if (value == 0.0f)
        value = 1.0f;
    if (value != FSceneScale) {
        FSceneScale = value;
        FFOVY = -1.0;
        NotifyChange(this);
    }
}

void TGLCamera::SetCameraStyle(TGLCameraStyle value)
{
    if (value != FCameraStyle) {
        FCameraStyle = value;
        FFOVY = -1.0;
        NotifyChange(this);
    }
}

void TGLCamera::SetKeepFOVMode(TGLCameraKeepFOVMode value)
{
    if (value != FKeepFOVMode) {
        FKeepFOVMode = value;
        FFOVY = -1.0;
        // The mode has no effect in the other styles, so they are not told of a change.
        if (FCameraStyle == TGLCameraStyle::csPerspectiveKeepFOV)
            NotifyChange(this);
    }
}

void TGLCamera::SetTargetObject(TGLBaseSceneObject* value)
{
    if (value == FTargetObject.Get())
        return;
    FTargetObject.Set(value);
    if (!Loading())
        TransformationChanged();
}

// The projection puts the near plane at FocalLength x 2 x DPI / (m x 25.4) and the viewport's half
// dimension D / 2 at D / (2 m) on it (m the larger side, NearPlaneBias cancels out), so the half angle
// across D has the tangent D x 25.4 / (4 x FocalLength x DPI x SceneScale).
float TGLCamera::GetFieldOfView(float viewportDimension, int dpi) const
{
    if (FFocalLength == 0.0f || dpi <= 0)
        return 0.0f;
    // With focal length 50, 96 DPI and scale 1, a dimension of 756 pixels gives atan2(19202.4,
    // 19200), about 45 degrees, and so a view angle of about 90.
    return RadiansToDegreesSingle(
        2.0f * std::atan2(viewportDimension * 25.4f, 4.0f * FFocalLength * float(dpi) * FSceneScale));
}

void TGLCamera::SetFieldOfView(float fieldOfView, float viewportDimension, int dpi)
{
    // Written as a negated range test so that NaN is refused too; at 180 degrees the tangent below
    // would have no finite value.
    if (!(fieldOfView > 0.0f && fieldOfView < 180.0f) || dpi <= 0)
        return;
    // Solves the formula of GetFieldOfView for the focal length, so both must change together. A
    // dimension of 0 gives length 0, which SetFocalLength turns into 1.
    SetFocalLength(viewportDimension * 25.4f /
                   (4.0f * float(dpi) * FSceneScale * std::tan(DegreesToRadiansSingle(fieldOfView * 0.5f))));
}

float TGLCamera::DistanceToTarget()
{
    if (TGLBaseSceneObject* target = TargetObject())
        return DistanceVector4fXYZ(AbsolutePosition(), target->AbsolutePosition());
    return 1.0f;
}

bool TGLCamera::PointInFront(TVector4f point)
{
    // The sign of the dot product tells on which side of the plane through the camera the point
    // lies; a point on that plane is not in front.
    return DotVector4fXYZ(SubtractVector4f(point, AbsolutePosition()), Affine(AbsoluteDirection())) > 0.0f;
}

TVector4f TGLCamera::AbsoluteVectorToTarget()
{
    if (TGLBaseSceneObject* target = TargetObject())
        return NormalizeVector4f(SubtractVector4f(target->AbsolutePosition(), AbsolutePosition()));
    return AbsoluteDirection();
}

TVector4f TGLCamera::AbsoluteRightVectorToTarget()
{
    // Needs an up vector that is not parallel to the line of sight, as the cross product has no
    // length then.
    if (TGLBaseSceneObject* target = TargetObject())
        return NormalizeVector4f(
            CrossVector4f(SubtractVector4f(target->AbsolutePosition(), AbsolutePosition()), AbsoluteUp()));
    return AbsoluteRight();
}

TVector4f TGLCamera::AbsoluteUpVectorToTarget()
{
    // Both factors are unit vectors at right angles, so the product has unit length without
    // normalizing.
    if (TargetObject())
        return CrossVector4f(AbsoluteRightVectorToTarget(), AbsoluteVectorToTarget());
    return AbsoluteUp();
}

// Builds an absolute displacement along the line of sight, right and up axes. Zero distances are
// skipped, which saves working out their axes.
TVector4f TGLCamera::AbsoluteEyeSpaceVector(float forwardDistance, float rightDistance, float upDistance)
{
    TVector4f result = cNullHmgVector;
    if (forwardDistance != 0.0f)
        AddScaledVector4fInPlace(result, AbsoluteVectorToTarget(), forwardDistance);
    if (rightDistance != 0.0f)
        AddScaledVector4fInPlace(result, AbsoluteRightVectorToTarget(), rightDistance);
    if (upDistance != 0.0f)
        AddScaledVector4fInPlace(result, AbsoluteUpVectorToTarget(), upDistance);
    return result;
}

void TGLCamera::MoveAroundTarget(float pitchDelta, float turnDelta)
{
    MoveObjectAround(TargetObject(), pitchDelta, turnDelta);
}

void TGLCamera::MoveAllAroundTarget(float pitchDelta, float turnDelta)
{
    MoveObjectAllAround(TargetObject(), pitchDelta, turnDelta);
}

void TGLCamera::AdjustDistanceToTarget(float distanceRatio)
{
    TGLBaseSceneObject* target = TargetObject();
    if (!target)
        return;
    const TVector4f p = AbsolutePosition();
    TVector4f v = p; // the target plus distanceRatio times the old offset
    // Computes p - (1 - ratio) x (p - target). With the target at 0, the camera at 10 and a ratio
    // of 0.5 this is 10 - 0.5 x 10 = 5; a ratio above 1 moves the camera away.
    AddScaledVector4fInPlace(v, SubtractVector4f(p, target->AbsolutePosition()), -(1.0f - distanceRatio));
    // Position is relative to the parent, so the absolute result is converted before it is stored.
    if (Parent())
        v = Parent()->AbsoluteToLocal(v);
    Position().SetAsVector(v);
}

void TGLCamera::MoveInEyeSpace(float forwardDistance, float rightDistance, float upDistance)
{
    TVector4f v = AbsoluteEyeSpaceVector(forwardDistance, rightDistance, upDistance);
    if (Parent())
        v = Parent()->AbsoluteToLocal(v);
    Position().Translate(v);
}

void TGLCamera::MoveTargetInEyeSpace(float forwardDistance, float rightDistance, float upDistance)
{
    TGLBaseSceneObject* target = TargetObject();
    if (!target)
        return;
    TVector4f v = AbsoluteEyeSpaceVector(forwardDistance, rightDistance, upDistance);
    // The axes are the camera's, but the target's Position is relative to the target's own parent,
    // so that parent does the conversion.
    if (target->Parent())
        v = target->Parent()->AbsoluteToLocal(v);
    target->Position().Translate(v);
}

// Turns obj about the viewer's axes rather than its own: roll about the line of sight, turn about
// up, pitch about right.
void TGLCamera::RotateObject(TGLBaseSceneObject& obj, float pitchDelta, float turnDelta, float rollDelta)
{
    TVector4f up = AbsoluteUp();
    TVector4f dir, right;
    if (TargetObject()) {
        dir = AbsoluteVectorToTarget();
        right = CrossVector4f(dir, up);
        // AbsoluteUp() need not be square to the line to the target, so up is rebuilt from right
        // and dir.
        up = CrossVector4f(right, dir);
    } else {
        dir = AbsoluteDirection();
        right = CrossVector4f(dir, up);
    }
    // Scale and position are saved because the matrix is orthonormalized, which removes the scale,
    // and then replaced as a whole.
    const TVector4f savedScale = obj.Scale().AsVector();
    const TVector4f savedPosition = obj.Position().AsVector();
    TMatrix4f m = obj.Matrix();
    OrthonormalizeMatrix4f(m);
    const float deltas[3] = {rollDelta, turnDelta, pitchDelta};
    const TVector4f axes[3] = {dir, up, right};
    for (int k = 0; k < 3; ++k)
        if (deltas[k] != 0.0f) {
            // obj keeps its old matrix until SetMatrix below, so all three axes are converted with
            // the same starting orientation.
            const TVector4f axis = obj.AbsoluteToLocal(axes[k]);
            m = MultiplyMatrix4f(AxisAngleRotationMatrix(Affine(axis), DegreesToRadiansSingle(deltas[k])), m);
        }
    obj.SetMatrix(m);
    obj.Scale().SetAsVector(savedScale);
    obj.Position().SetAsVector(savedPosition);
}

void TGLCamera::RotateTarget(float pitchDelta, float turnDelta, float rollDelta)
{
    if (TGLBaseSceneObject* target = TargetObject())
        RotateObject(*target, pitchDelta, turnDelta, rollDelta);
}

// Takes one step per call and is meant to be repeated: the step is the tilt from the Y axis
// divided by factor x 10, so a tilt of 20 degrees with factor 2 gives 1 degree. A tilt of 1 degree
// or less is left alone. The factor must not be 0.
void TGLCamera::AutoLeveling(float factor)
{
    const TVector4f up = Up().AsVector();
    const float cosine = DotVector4fXYZ(up, {0, 1, 0});
    // The max guards against rounding: a cosine slightly above 1 would otherwise put a negative
    // number under the root.
    const float a = RadiansToDegreesSingle(std::atan2(std::sqrt(std::max(0.0f, 1.0f - cosine * cosine)), cosine));
    const TVector4f axis = CrossVector4f(cYHmgVector, up);
    // An up vector exactly along Y, either way, gives an axis without length and so nothing to
    // rotate about.
    if (a > 1.0f && LengthVector4fXYZ(axis) > 0.0f) {
        // Taken before Up turns, since the direction is rebuilt from it afterwards.
        const TVector4f right = CrossVector4f(Direction().AsVector(), up);
        // The step is worked out in degrees; the rotation takes radians.
        Up().Rotate(axis, DegreesToRadiansSingle(a / (factor * 10.0f)));
        Up().Normalize();
        // Up turned, so right is no longer square to it: keep the direction a unit vector.
        Direction().SetDirectVector(NormalizeVector4f(CrossVector4f(Up().AsVector(), right)));
        Rotation().SetZ(-RadiansToDegreesSingle(std::atan2(right.Y, std::sqrt(right.X * right.X + right.Z * right.Z))));
    }
}

void TGLCamera::Reset(const TRectangle& viewport, int width, int height, int dpi)
{
    Rotation().SetZ(0.0f);
    FFocalLength = 50.0f;
    (void)ProjectionFor(viewport, width, height, dpi);
    Up().SetDirectVector(cYHmgVector);
    const float m = float(std::min(width, height));
    // For 800 x 600 at 96 DPI in a perspective style with bias 1, the near plane is 50 x 2 x 96 /
    // (800 x 25.4), about 0.472, and the camera lands at z = 0.472 x 600 x 0.25, about 70.9.
    Position().SetPoint(0.0f, 0.0f, FNearPlane * m * 0.25f);
    Direction().SetDirectVector({0, 0, -1, 0});
    TransformationChanged();
}

// Uses the near plane left by the last ProjectionFor, so a projection must have been computed
// before.
void TGLCamera::ZoomAll(int width, int height)
{
    const float m = float(std::min(width, height));
    Position().SetDirectVector(cNullHmgPoint);
    Move(-FNearPlane * m * 0.25f);
    const TVector4f p = Position().AsVector();
    // The camera started from the origin, so the negated position points back at it.
    Direction().SetAsVector({-p.X, -p.Y, -p.Z, 0.0f});
}

namespace {

// The line of sight for the drag helpers. Towards a target its length is the distance, so callers
// have to normalize it.
TVector4f ViewVector(TGLCamera& camera)
{
    if (TGLBaseSceneObject* target = camera.TargetObject())
        return SubtractVector4f(target->AbsolutePosition(), camera.AbsolutePosition());
    return camera.Direction().AsVector();
}

} // namespace

TVector4f TGLCamera::ScreenDeltaToVector(float deltaX, float deltaY, float ratio, TVector4f planeNormal)
{
    TVector4f v = ViewVector(*this);
    // Removes the part of v along the normal, which leaves the view direction within the plane.
    // This holds only for a planeNormal of unit length, and v must not be parallel to it.
    AddScaledVector4fInPlace(v, planeNormal, -DotVector4f(v, planeNormal));
    v = NormalizeVector4f(v);
    const TVector4f r = CrossVector4f(v, planeNormal);
    TVector4f result = ScaleVector4f(r, deltaX * ratio);
    AddScaledVector4fInPlace(result, v, deltaY * ratio);
    return result;
}

// deltaY moves along the view direction flattened onto the XY plane and deltaX to the right of it.
// With v = (0, 2, -5), ratio 1 and deltas 3 and 4, l is 2, s is 0.5 and the result is (3, 4, 0).
TVector4f TGLCamera::ScreenDeltaToVectorXY(float deltaX, float deltaY, float ratio)
{
    const TVector4f v = ViewVector(*this);
    const float l = std::sqrt(v.X * v.X + v.Y * v.Y);
    // Dividing by l cancels the length of v. When the view is square to the plane, l is near 0;
    // the division is then skipped and the result is close to zero.
    const float s = l <= 1e-10f ? ratio : ratio / l;
    const float dx = deltaX * s, dy = deltaY * s;
    return {v.Y * dx + v.X * dy, v.Y * dy - v.X * dx, 0.0f, 0.0f};
}

// The same scheme on the XZ plane: looking along (0, 0, -1) with ratio 1, deltas 3 and 4 give (3,
// 0, -4).
TVector4f TGLCamera::ScreenDeltaToVectorXZ(float deltaX, float deltaY, float ratio)
{
    const TVector4f v = ViewVector(*this);
    const float l = std::sqrt(v.X * v.X + v.Z * v.Z);
    const float s = l <= 1e-10f ? ratio : ratio / l;
    const float dx = deltaX * s, dy = deltaY * s;
    return {-v.Z * dx + v.X * dy, 0.0f, v.Z * dy + v.X * dx, 0.0f};
}

// The same scheme on the YZ plane; a view straight along X gives no movement.
TVector4f TGLCamera::ScreenDeltaToVectorYZ(float deltaX, float deltaY, float ratio)
{
    const TVector4f v = ViewVector(*this);
    const float l = std::sqrt(v.Y * v.Y + v.Z * v.Z);
    const float s = l <= 1e-10f ? ratio : ratio / l;
    const float dx = deltaX * s, dy = deltaY * s;
    return {0.0f, v.Z * dx + v.Y * dy, v.Z * dy - v.Y * dx, 0.0f};
}

std::optional<TMatrix4f> TGLCamera::ProjectionFor(const TRectangle& viewport, int width, int height, int dpi)
{
    if (width < 1 || height < 1)
        return std::nullopt;
    const double w = width, h = height;
    // One unit is one pixel here, with the origin at a corner of the window. The radius is half
    // the diagonal in pixels, 500 for 800 x 600.
    if (FCameraStyle == TGLCameraStyle::csOrtho2D) {
        FNearPlane = -1.0f;
        FViewPortRadius = float(std::hypot(w, h) / 2.0);
        return OrthographicProjectionMatrix(0.0f, float(w), 0.0f, float(h), -1.0f, 1.0f);
    }
    if (FCameraStyle == TGLCameraStyle::csCustom) {
        FViewPortRadius = float(std::hypot(w, h) / 2.0);
        // The handler gets the radius by reference and may replace it. FNearPlane keeps its
        // earlier value in this style.
        if (FOnCustomPerspective)
            FOnCustomPerspective(viewport, width, height, dpi, FViewPortRadius);
        return std::nullopt;
    }
    const double m = std::max(w, h);
    const bool orthogonal = FCameraStyle == TGLCameraStyle::csOrthogonal;
    // An orthogonal view has no perspective to zoom with, so the focal length shrinks the visible
    // extents instead; at 100 they equal those of the perspective styles.
    const double fw = orthogonal ? FNearPlaneBias * 100.0 / (w * FFocalLength * FSceneScale)
                                 : FNearPlaneBias / (w * FSceneScale);
    const double fh = orthogonal ? FNearPlaneBias * 100.0 / (h * FFocalLength * FSceneScale)
                                 : FNearPlaneBias / (h * FSceneScale);
    // The viewport may be a part of the whole width x height, which makes the frustum off-centre.
    // For 800 x 600 with bias and scale 1, a full viewport spans -0.5 to 0.5 across and -0.375 to
    // 0.375 up; one with Left 400 and Width 400 spans 0 to 0.5.
    const float right = float(w * ((viewport.Width * 2.0 + viewport.Left * 2.0 - w) * fw) / (2.0 * m));
    const float left = float(-w * (fw * (w - viewport.Left * 2.0)) / (2.0 * m));
    const float top = float(h * ((viewport.Height * 2.0 + viewport.Top * 2.0 - h) * fh) / (2.0 * m));
    const float bottom = float(-h * (fh * (h - viewport.Top * 2.0)) / (2.0 * m));
    FNearPlane = float(FFocalLength * 2.0 * dpi / (m * 25.4) * FNearPlaneBias);
    // The depth of view is counted from the near plane, not from the eye.
    const float zNear = FNearPlane, zFar = FNearPlane + FDepthOfView;
    TMatrix4f p = cIdentityMatrix4f;
    switch (FCameraStyle) {
    case TGLCameraStyle::csPerspective:
        p = FrustumProjectionMatrix(left, right, bottom, top, zNear, zFar);
        break;
    case TGLCameraStyle::csOrthogonal:
        p = OrthographicProjectionMatrix(left, right, bottom, top, zNear, zFar);
        break;
    // The limit of a frustum whose far plane goes to infinity, so FDepthOfView plays no part. A
    // point on the near plane still gets depth -zNear / zNear = -1.
    case TGLCameraStyle::csInfinitePerspective:
        p[0][0] = 2.0f * zNear / (right - left);
        p[1][1] = 2.0f * zNear / (top - bottom);
        p[2][0] = (right + left) / (right - left);
        p[2][1] = (top + bottom) / (top - bottom);
        p[2][2] = cInfinitePerspectiveEpsilon - 1.0f;
        p[2][3] = -1.0f;
        p[3][2] = (cInfinitePerspectiveEpsilon - 2.0f) * zNear;
        p[3][3] = 0.0f;
        break;
    case TGLCameraStyle::csPerspectiveKeepFOV: {
        // Measured once and then held, so resizing the window keeps the angle of the chosen axis
        // while the other follows the aspect. With the horizontal angle kept, a 400 x 600 window
        // gets halfH = 1.5 x halfW.
        if (FFOVY < 0.0) {
            FFOVY = 2.0 * std::atan2(double(top - bottom), 2.0 * zNear);
            FFOVX = 2.0 * std::atan2(double(right - left), 2.0 * zNear);
        }
        double halfW = 0.0, halfH = 0.0;
        switch (FKeepFOVMode) {
        case TGLCameraKeepFOVMode::ckmHorizontalFOV:
            halfW = std::tan(FFOVX / 2.0) * zNear;
            halfH = h * halfW / w;
            break;
        case TGLCameraKeepFOVMode::ckmVerticalFOV:
            halfH = std::tan(FFOVY / 2.0) * zNear;
            halfW = w * halfH / h;
            break;
        default:
            TL_ASSERT_IN(cUnit, false, "Unknown keep camera angle mode");
        }
        p = FrustumProjectionMatrix(float(-halfW), float(halfW), float(-halfH), float(halfH), zNear, zFar);
        break;
    }
    default:
        TL_ASSERT_IN(cUnit, false, nullptr);
    }
    // Here the radius is a ratio to the near plane distance, whereas csOrtho2D and csCustom start
    // from pixels.
    FViewPortRadius = float(std::hypot(double(top), double(right)) / zNear);
    return p;
}

std::optional<TMatrix4f> TGLCamera::ViewFor()
{
    // The handler takes over the whole step: neither FLastDirection nor the structure-changed
    // state is touched on this path.
    if (FDeferredApply) {
        FDeferredApply(*this);
        return std::nullopt;
    }
    TVector4f eye, centre, up;
    if (TGLBaseSceneObject* target = TargetObject()) {
        eye = AbsolutePosition();
        centre = target->AbsolutePosition();
        FLastDirection = NormalizeVector4f(SubtractVector4f(centre, eye));
        up = Up().AsVector();
    } else {
        // Direction and Up are relative to the parent, so they are turned into absolute vectors to
        // match the absolute eye position.
        const TMatrix4f parentMatrix = Parent() ? Parent()->AbsoluteMatrix() : cIdentityMatrix4f;
        eye = AbsolutePosition();
        const TVector4f d = TransformVector4f(Direction().AsVector(), parentMatrix);
        FLastDirection = d;
        up = TransformVector4f(Up().AsVector(), parentMatrix);
        // The look-at matrix wants a point, so one is made a step ahead of the eye.
        centre = AddVector4f(eye, d);
    }
    const TMatrix4f v = ViewMatrixLookAt(eye, centre, up);
    ClearStructureChanged();
    return v;
}

void TGLCamera::DoRender(TRenderContextInfo& rci, bool /*renderSelf*/, bool renderChildren)
{
    // RenderChildren takes an inclusive index range, which an empty list could not express.
    if (renderChildren && Count() > 0)
        RenderChildren(0, Count() - 1, rci);
}

void TGLCamera::ApplyPerspective(render::TGLTransformation& stack, const TRectangle& viewport, int width, int height,
                                 int dpi)
{
    // Without a matrix the stack stays as it is; in csCustom the handler has run by then.
    if (const std::optional<TMatrix4f> p = ProjectionFor(viewport, width, height, dpi))
        stack.SetProjectionMatrix(MultiplyMatrix4f(*p, stack.ProjectionMatrix()));
}

void TGLCamera::Apply(render::TGLTransformation& stack)
{
    // A deferred handler is called inside ViewFor, and nothing is multiplied into the stack
    // afterwards.
    if (const std::optional<TMatrix4f> v = ViewFor())
        stack.SetViewMatrix(MultiplyMatrix4f(*v, stack.ViewMatrix()));
}

} // namespace tl::scene
