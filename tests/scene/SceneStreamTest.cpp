#include "scene/Behaviours.h"
#include "scene/Camera.h"
#include "scene/LightSource.h"
#include "scene/Scene.h"
#include "scene/SceneObjects.h"
#include "tests/scene/SceneTestUtil.h"

#include <gtest/gtest.h>

#include <string>

using namespace tl::scene;
using namespace tl::scene::testing;
using namespace tl::foundation;

namespace {

/// root > "group" (moved, turned, one behaviour) > "cube" (scaled); a camera looking at the cube;
/// a light under the camera.
void BuildSmallScene(TGLScene& scene)
{
    TGLBaseSceneObject& group = scene.Objects().AddNewChild<TGLBaseSceneObject>();
    group.SetName("group");
    group.Position().SetPoint(1, 2, 3);
    group.Turn(30);
    group.Behaviours().CreateItem(TGLBehaviour::StaticClass()).SetName("spin");
    TGLBaseSceneObject& cube = group.AddNewChild<TGLBaseSceneObject>();
    cube.SetName("cube");
    cube.Scale().SetVector(2, 3, 4);
    cube.SetPickable(false);
    TGLCamera& camera = scene.Objects().AddNewChild<TGLCamera>();
    camera.SetName("camera");
    camera.Position().SetPoint(0, 5, 20);
    camera.SetFocalLength(35);
    camera.SetCameraStyle(TGLCameraStyle::csPerspectiveKeepFOV);
    camera.SetTargetObject(&cube);
    TGLLightSource& light = camera.AddNewChild<TGLLightSource>();
    light.SetName("light");
    light.SetLightStyle(TLightStyle::lsOmni);
    light.Diffuse().SetColor(0.5f, 0.25f, 1, 1);
    light.SetSpotCutOff(45);
    scene.SetVisibilityCulling(TGLVisibilityCulling::vcObjectBased);
    TGLProxyObject& proxy = scene.Objects().AddNewChild<TGLProxyObject>();
    proxy.SetName("proxy");
    proxy.SetMasterObject(&cube);
    proxy.SetProxyOptions({TGLProxyObjectOption::pooObjects});
}

std::string Saved(const TGLScene& scene)
{
    TMemoryStream stream;
    scene.SaveToStream(stream);
    return stream.DataString();
}

TEST(TSceneStreamTest, SmallSceneRoundTrips)
{
    TGLScene scene;
    BuildSmallScene(scene);
    const std::string bytes = Saved(scene);

    TGLScene copy;
    copy.Objects().AddNewChild<TGLBaseSceneObject>().SetName("old");
    TGLCamera& oldCamera = copy.Objects().AddNewChild<TGLCamera>();
    oldCamera.SetName("camera");
    struct TViewer : IGLSceneViewer
    {
        void SceneChanged(TGLScene&) override {}
        TGLCamera* Camera() override { return Current; }
        void SetCamera(TGLCamera* camera) override { Current = camera; }
        TGLCamera* Current = nullptr;
    } viewer;
    viewer.Current = &oldCamera;
    copy.AddBuffer(viewer);
    TMemoryStream in(bytes);
    copy.LoadFromStream(in);
    EXPECT_EQ(copy.FindSceneObject("old"), nullptr);
    EXPECT_EQ(Saved(copy), bytes);

    auto* cube = copy.FindSceneObject("cube");
    auto* camera = dynamic_cast<TGLCamera*>(copy.FindSceneObject("camera"));
    auto* light = dynamic_cast<TGLLightSource*>(copy.FindSceneObject("light"));
    ASSERT_TRUE(cube && camera && light);
    ExpectNear(cube->AbsoluteMatrix(), scene.FindSceneObject("cube")->AbsoluteMatrix());
    EXPECT_FALSE(cube->Pickable());
    EXPECT_EQ(camera->TargetObject(), cube);
    EXPECT_EQ(viewer.Current, camera) << "the viewer looks through the loaded camera of the same name";
    copy.RemoveBuffer(viewer);
    EXPECT_FLOAT_EQ(camera->FocalLength(), 35.0f);
    EXPECT_EQ(camera->CameraStyle(), TGLCameraStyle::csPerspectiveKeepFOV);
    EXPECT_EQ(copy.Lights()[0], light);
    EXPECT_EQ(light->LightStyle(), TLightStyle::lsOmni);
    EXPECT_FLOAT_EQ(light->SpotCutOff(), 45.0f);
    ExpectNear(light->Diffuse().Color(), {0.5f, 0.25f, 1, 1});
    EXPECT_EQ(copy.FindSceneObject("group")->Behaviours().GetItems(0).GetName(), "spin");
    EXPECT_EQ(copy.VisibilityCulling(), TGLVisibilityCulling::vcObjectBased);
    auto* proxy = dynamic_cast<TGLProxyObject*>(copy.FindSceneObject("proxy"));
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->MasterObject(), cube);
    EXPECT_TRUE(proxy->ProxyOptions() == TGLProxyObjectOptions{TGLProxyObjectOption::pooObjects});
}

TEST(TSceneStreamTest, DamagedStreamLeavesTheSceneAsItWas)
{
    TGLScene source;
    BuildSmallScene(source);
    const std::string bytes = Saved(source);
    // The class names are stored as UTF-16: change the first letter of the light's class.
    std::string wide;
    for (char c : std::string("TGLLightSource"))
        wide += {c, '\0'};
    std::string unknownClass = bytes;
    const std::size_t at = unknownClass.find(wide);
    ASSERT_NE(at, std::string::npos);
    unknownClass[at] = 'X';

    const std::string cases[] = {bytes.substr(0, bytes.size() / 2), bytes.substr(0, 10), unknownClass,
                                 std::string("garbage")};
    for (const std::string& damaged : cases) {
        TGLScene target;
        TGLBaseSceneObject& kept = target.Objects().AddNewChild<TGLBaseSceneObject>();
        kept.SetName("kept");
        TGLLightSource& keptLight = target.Objects().AddNewChild<TGLLightSource>();
        TMemoryStream in(damaged);
        EXPECT_THROW(target.LoadFromStream(in), EFilerException);
        EXPECT_EQ(target.FindSceneObject("kept"), &kept);
        EXPECT_EQ(target.Objects().Count(), 2);
        EXPECT_TRUE(keptLight.Shining());
        EXPECT_EQ(target.Lights()[0], &keptLight);
    }
}

} // namespace
