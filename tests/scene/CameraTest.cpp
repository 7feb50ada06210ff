/*
 * Checks how a camera turns its lens settings and a viewport into a projection, and how it moves
 * around, towards and away from a target. ProjectionFor returns the matrix and also sets the near
 * plane the camera reports, so tests of that value ask for a projection first. Lens tests use a
 * camera on its own, while the navigation tests share a fixture that puts a camera and its target
 * into a scene. Expected values are worked out from the default focal length of 50 and mostly a
 * 400 by 300 viewport at 96 dpi.
 */
#include "scene/Camera.h"
#include "scene/Scene.h"
#include "tests/scene/SceneTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace tl::scene;
using namespace tl::scene::testing;
using namespace tl::foundation;

namespace {

constexpr TRectangle cViewport{0, 0, 400, 300};

TEST(TCameraTest, DefaultFrustumOfA400By300Viewport)
{
    TGLCamera camera;
    const std::optional<TMatrix4f> p = camera.ProjectionFor(cViewport, 400, 300, 96);
    ASSERT_TRUE(p);
    // The near distance is 2 * 50 * 96 over 25.4 * 400, from the focal length, the dpi and the
    // larger viewport side, or about 0.945.
    const float zNear = 9600.0f / 10160.0f;
    EXPECT_NEAR(camera.NearPlane(), zNear, 1e-6f);
    // The larger side spans one unit, so the half width is 0.5 and the half height 300 / 400 / 2 =
    // 0.375. The far plane lies 100 behind the near one.
    ExpectNear(*p, FrustumProjectionMatrix(-0.5f, 0.5f, -0.375f, 0.375f, zNear, zNear + 100.0f));
    EXPECT_NEAR(camera.ViewPortRadius(), std::hypot(0.375f, 0.5f) / zNear, 1e-5f);
    EXPECT_FALSE(camera.ProjectionFor(cViewport, 0, 300, 96)) << "an empty viewport changes nothing";
}

TEST(TCameraTest, ProjectionStyles)
{
    TGLCamera camera;
    camera.SetCameraStyle(TGLCameraStyle::csOrthogonal);
    const float zNear = 9600.0f / 10160.0f;
    // The parallel view has half extents of 1 and 0.75, twice those of the perspective one, with
    // the same depth range.
    ExpectNear(*camera.ProjectionFor(cViewport, 400, 300, 96),
               OrthographicProjectionMatrix(-1, 1, -0.75f, 0.75f, zNear, zNear + 100));
    camera.SetCameraStyle(TGLCameraStyle::csOrtho2D);
    ExpectNear(*camera.ProjectionFor(cViewport, 400, 300, 96), OrthographicProjectionMatrix(0, 400, 0, 300, -1, 1));
    camera.SetCameraStyle(TGLCameraStyle::csInfinitePerspective);
    const TMatrix4f inf = *camera.ProjectionFor(cViewport, 400, 300, 96);
    EXPECT_FLOAT_EQ(inf[2][3], -1.0f);
    EXPECT_FLOAT_EQ(inf[3][3], 0.0f);
    // With the far plane at infinity the usual depth term tends to -2 * near. The added 0.0001
    // shifts it slightly, to about -1.8897.
    EXPECT_NEAR(inf[3][2], (0.0001f - 2.0f) * zNear, 1e-6f);
}

TEST(TCameraTest, KeptFieldOfViewSurvivesAResize)
{
    for (TGLCameraKeepFOVMode mode : {TGLCameraKeepFOVMode::ckmHorizontalFOV, TGLCameraKeepFOVMode::ckmVerticalFOV}) {
        TGLCamera camera;
        camera.SetCameraStyle(TGLCameraStyle::csPerspectiveKeepFOV);
        camera.SetKeepFOVMode(mode);
        const TMatrix4f first = *camera.ProjectionFor(cViewport, 400, 300, 96);
        // Both projections must come from the same camera, since the second is measured against
        // the first. In the default style, doubling the width would halve the X term from about
        // 1.89 to 0.945, which is the change the horizontal mode has to prevent.
        const TMatrix4f resized = *camera.ProjectionFor({0, 0, 800, 300}, 800, 300, 96);
        // The kept angle: the diagonal term of its axis is 1 / tan(angle / 2), whatever the size.
        if (mode == TGLCameraKeepFOVMode::ckmHorizontalFOV)
            EXPECT_NEAR(resized[0][0], first[0][0], 1e-4f);
        else
            EXPECT_NEAR(resized[1][1], first[1][1], 1e-4f);
    }
}

/// Degrees the projection spans across its X (axis 0) or Y (axis 1) direction.
float DrawnAngle(const TMatrix4f& p, int axis)
{
    // For a symmetric perspective the diagonal term is 1 / tan(half angle), so its inverse goes
    // through atan and is doubled. A term of 1.89 gives about 55.8 degrees.
    return float(2.0 * std::atan(1.0 / double(p[axis][axis])) * 180.0 / std::numbers::pi);
}

TEST(TCameraTest, ReportedSetAndDrawnFieldsOfViewAgree)
{
    struct Case
    {
        int width, height, dpi;
        float focalLength, sceneScale, setAngle;
    };
    const Case cases[] = {
        {640, 800, 96, 50, 1, 30}, // the portrait viewer: 80.5 x 93.2 degrees drawn at focal length 50
        {800, 600, 96, 35, 1, 60},
        {400, 300, 120, 80, 2.5f, 100.856f},
    };
    for (const Case& c : cases) {
        TGLCamera camera;
        camera.SetFocalLength(c.focalLength);
        camera.SetSceneScale(c.sceneScale);
        const TRectangle viewport{0, 0, c.width, c.height};
        TMatrix4f p = *camera.ProjectionFor(viewport, c.width, c.height, c.dpi);
        EXPECT_NEAR(camera.GetFieldOfView(float(c.width), c.dpi), DrawnAngle(p, 0), 1e-3f) << c.width;
        EXPECT_NEAR(camera.GetFieldOfView(float(c.height), c.dpi), DrawnAngle(p, 1), 1e-3f) << c.height;
        // The angle is set for the smaller side, so the check below reads axis 0 for 640 by 800
        // and axis 1 for 800 by 600.
        camera.SetFieldOfView(c.setAngle, float(std::min(c.width, c.height)), c.dpi);
        // The matrix is asked for again because p still holds the one made with the old focal
        // length.
        p = *camera.ProjectionFor(viewport, c.width, c.height, c.dpi);
        EXPECT_NEAR(DrawnAngle(p, c.width <= c.height ? 0 : 1), c.setAngle, 1e-3f) << c.width;
    }
    TGLCamera camera;
    EXPECT_NEAR(camera.GetFieldOfView(640), 80.51f, 0.01f);
    // An angle must lie strictly between 0 and 180 degrees, as the tangent of its half is zero or
    // unbounded at the ends. A refused angle leaves the focal length at 50.
    for (float refused : {0.0f, -10.0f, 180.0f, 400.0f}) {
        camera.SetFieldOfView(refused, 640);
        EXPECT_FLOAT_EQ(camera.FocalLength(), 50.0f) << refused;
    }
}

TEST(TCameraTest, FieldOfViewAndSettingRules)
{
    TGLCamera camera;
    // Zero is replaced by 1 here, not ignored: the focal length would otherwise still be 50, as it
    // is after a refused angle.
    camera.SetFocalLength(0);
    EXPECT_FLOAT_EQ(camera.FocalLength(), 1.0f);
    camera.SetNearPlaneBias(-2);
    EXPECT_FLOAT_EQ(camera.NearPlaneBias(), 1.0f);
    camera.SetSceneScale(0);
    EXPECT_FLOAT_EQ(camera.SceneScale(), 1.0f);
}

// The scene has to be declared before the two references, because members are initialised in that
// order and both objects are created in the scene. The target stays at the origin, so the camera
// starts 10 units away on +Z.
class TCameraNavigationTest : public ::testing::Test
{
protected:
    TCameraNavigationTest()
        : Camera(Scene.Objects().AddNewChild<TGLCamera>()), Target(Scene.Objects().AddNewChild<TGLBaseSceneObject>())
    {
        Camera.Position().SetPoint(0, 0, 10);
        Camera.SetTargetObject(&Target);
    }
    TGLScene Scene;
    TGLCamera& Camera;
    TGLBaseSceneObject& Target;
};

TEST_F(TCameraNavigationTest, ZoomScalesTheDistanceToTheTarget)
{
    Camera.AdjustDistanceToTarget(1);
    ExpectNear(Camera.AbsolutePosition(), {0, 0, 10, 1});
    Camera.AdjustDistanceToTarget(0.5f);
    ExpectNear(Camera.AbsolutePosition(), {0, 0, 5, 1});
    EXPECT_NEAR(Camera.DistanceToTarget(), 5.0f, 1e-5f);
}

TEST_F(TCameraNavigationTest, OrbitKeepsDistanceAndHeight)
{
    Camera.MoveAroundTarget(0, 90);
    EXPECT_NEAR(Camera.DistanceToTarget(), 10.0f, 1e-4f);
    EXPECT_NEAR(Camera.AbsolutePosition().Y, 0.0f, 1e-4f);
    // A pitch of 200 degrees would carry the camera over a pole. It is held 0.025 radians off the
    // vertical instead, and taking the smaller polar angle accepts either pole.
    Camera.MoveAroundTarget(200, 0);
    const float polar = std::acos(Camera.AbsolutePosition().Y / 10.0f);
    EXPECT_NEAR(std::min(polar, std::numbers::pi_v<float> - polar), 0.025f, 1e-3f);
}

TEST_F(TCameraNavigationTest, LookingAtTheTargetPutsItAtTheCentre)
{
    Target.Position().SetPoint(3, -2, 1);
    Camera.Position().SetPoint(-4, 5, 9);
    const TMatrix4f view = *Camera.ViewFor();
    const TMatrix4f projection = *Camera.ProjectionFor(cViewport, 400, 300, 96);
    const TWindowPoint w = ProjectToWindow(Target.AbsolutePosition(), MultiplyMatrix4f(view, projection), cViewport);
    ASSERT_TRUE(w.Success);
    // The target must land at half of 400 by 300, though the test never sets a direction: ViewFor
    // does the aiming. The line of sight is target minus camera, (3 + 4, -2 - 5, 1 - 9).
    EXPECT_NEAR(w.Point.X, 200.0f, 1e-2f);
    EXPECT_NEAR(w.Point.Y, 150.0f, 1e-2f);
    ExpectNear(Camera.LastDirection(), NormalizeVector4f({7, -7, -8, 0}));
}

TEST_F(TCameraNavigationTest, PanMovesTheTargetInEyeSpace)
{
    Camera.MoveTargetInEyeSpace(0, 2, 0);
    // Looking down -Z with up +Y, the right is +X.
    ExpectNear(Target.AbsolutePosition(), {2, 0, 0, 1});
    Camera.MoveInEyeSpace(1, 0, 0);
    // After the pan the distance is sqrt(2 * 2 + 10 * 10). The first argument moves the camera one
    // unit forward, straight at the target, so exactly 1 is taken off.
    EXPECT_NEAR(Camera.DistanceToTarget(), std::sqrt(104.0f) - 1.0f, 1e-4f);
}

TEST(TCameraTest, ResetAndZoomAllStepBackFromTheOrigin)
{
    TGLCamera camera;
    camera.Position().SetPoint(3, 4, 5);
    camera.Turn(40);
    camera.SetFocalLength(80);
    camera.Reset(cViewport, 400, 300, 96);
    const float zNear = 9600.0f / 10160.0f;
    EXPECT_FLOAT_EQ(camera.FocalLength(), 50.0f);
    // The camera steps back by 0.945 * 300 * 0.25, about 70.9. The near plane must belong to the
    // restored focal length; with the 80 set above it would be about 1.51.
    ExpectNear(camera.Position().AsVector(), {0, 0, zNear * 300 * 0.25f, 1});
    ExpectNear(camera.Direction().AsVector(), {0, 0, -1, 0});
    // The camera is moved away again so that ZoomAll cannot pass on the position Reset left
    // behind.
    camera.Position().SetPoint(3, 4, 5);
    camera.ZoomAll(400, 300);
    ExpectNear(camera.Position().AsVector(), {0, 0, zNear * 300 * 0.25f, 1});
    ExpectNear(camera.Direction().AsVector(), {0, 0, -1, 0});
}

TEST(TCameraTest, AutoLevelingTurnsUpTowardsTheVertical)
{
    TGLCamera camera;
    camera.Up().SetVector(std::sin(0.5f), std::cos(0.5f), 0);
    float tilt = std::acos(camera.Up().Y());
    for (int i = 0; i < 5; ++i) {
        camera.AutoLeveling(1);
        const float now = std::acos(camera.Up().Y());
        EXPECT_LT(now, tilt);
        tilt = now;
        EXPECT_NEAR(camera.Direction().VectorLength(), 1.0f, 1e-5f);
    }
    // Five calls that each remove a tenth leave 0.5 * 0.9^5, about 0.295 radians, which is above
    // the limit of 0.2.
    EXPECT_GT(tilt, 0.2f) << "a tenth of the angle per call, not a whole radian step";
}

TEST(TCameraScreenDeltaTest, VerticalViewWithoutTargetGivesNoPlanarMove)
{
    TGLCamera camera;
    ExpectNear(camera.ScreenDeltaToVectorXY(10, 0, 0.1f), {0, 0, 0, 0});
    // The untouched camera looks square onto the XY plane, so only the XZ plane gives a move: 10
    // pixels * 0.1 = 1 along X.
    ExpectNear(camera.ScreenDeltaToVectorXZ(10, 0, 0.1f), {1, 0, 0, 0});
}

} // namespace
