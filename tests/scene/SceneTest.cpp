/*
 * Checks the scene's own bookkeeping through its public interface: defaults, the table of light
 * slots, ray casting and search by name, and then the rules of the light's setters. The slot tests
 * add, free, detach and reattach objects and read the table after each step, so their statements
 * depend on the order they stand in. The light tests use a light that belongs to no scene.
 */
#include "scene/LightSource.h"
#include "scene/Scene.h"
#include "tests/scene/SceneTestUtil.h"

#include <gtest/gtest.h>

using namespace tl::scene;
using namespace tl::scene::testing;
using namespace tl::foundation;

namespace {

TEST(TSceneTest, NewSceneDefaults)
{
    TGLScene scene;
    EXPECT_EQ(scene.Objects().Name(), "ObjectRoot");
    EXPECT_EQ(scene.Objects().Scene(), &scene);
    for (TGLLightSource* slot : scene.Lights())
        EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(scene.ObjectsSorting(), TGLObjectsSorting::osRenderBlendedLast);
    EXPECT_EQ(scene.VisibilityCulling(), TGLVisibilityCulling::vcNone);
    // A different value is set first, so the next check shows that osInherited really brings back
    // the default and is not simply ignored. The culling mode is tested the same way.
    scene.SetObjectsSorting(TGLObjectsSorting::osNone);
    scene.SetObjectsSorting(TGLObjectsSorting::osInherited);
    EXPECT_EQ(scene.ObjectsSorting(), TGLObjectsSorting::osRenderBlendedLast);
    scene.SetVisibilityCulling(TGLVisibilityCulling::vcObjectBased);
    scene.SetVisibilityCulling(TGLVisibilityCulling::vcInherited);
    EXPECT_EQ(scene.VisibilityCulling(), TGLVisibilityCulling::vcNone);
    // No update has been opened on this scene, so closing one must fail the assertion. Only the
    // beginning of the message is compared.
    ExpectAssertion([&] { scene.EndUpdate(); }, "Echec de l'assertion");
}

TEST(TSceneTest, LightsTakeTheFirstFreeSlots)
{
    TGLScene scene;
    TGLBaseSceneObject& holder = scene.Objects().AddNewChild<TGLBaseSceneObject>();
    TGLLightSource& first = holder.AddNewChild<TGLLightSource>();
    TGLLightSource& second = holder.AddNewChild<TGLLightSource>();
    EXPECT_EQ(first.LightID(), 0);
    EXPECT_EQ(second.LightID(), 1);
    // This destroys the light, so the reference must not be used from here on; its slot 0 becomes
    // free while the second light keeps slot 1.
    first.Free();
    EXPECT_EQ(scene.Lights()[0], nullptr);
    // Added under the root and not under the holder, so that it stays in the scene and keeps slot
    // 0 when the holder is detached.
    TGLLightSource& third = scene.Objects().AddNewChild<TGLLightSource>();
    EXPECT_EQ(third.LightID(), 0);

    // A subtree brings its lights along and takes them away again.
    std::unique_ptr<TGLBaseSceneObject> detached = scene.Objects().Remove(holder, false);
    EXPECT_EQ(scene.Lights()[1], nullptr);
    scene.Objects().AddChild(std::move(detached));
    // Slot 0 is still taken by the third light, so the returning one gets slot 1 again. The
    // reference stayed valid because only ownership moved, not the object.
    EXPECT_EQ(scene.Lights()[1], &second);

    // With the two lights already present this makes ten, enough to fill every slot.
    for (int i = 0; i < 8; ++i)
        scene.Objects().AddNewChild<TGLLightSource>();
    for (TGLLightSource* slot : scene.Lights())
        EXPECT_NE(slot, nullptr);
    scene.ShutdownAllLights();
    EXPECT_FALSE(second.Shining());
}

TEST(TSceneTest, RemovedSubtreeLeavesTheSceneAndOutlivesIt)
{
    // Declared outside the block so that the detached subtree is destroyed after the scene it came
    // from.
    std::unique_ptr<TGLBaseSceneObject> kept;
    {
        TGLScene scene;
        TGLLightSource& light = scene.Objects().AddNewChild<TGLLightSource>();
        light.AddNewChild<TGLLightSource>();
        light.AddNewChild<TGLBaseSceneObject>();
        light.DeleteChildren(); // the light's own slot stays
        EXPECT_EQ(scene.Lights()[0], &light);
        // The child light has given up its slot on deletion, although its parent light remains in
        // the scene.
        EXPECT_EQ(scene.Lights()[1], nullptr);
        TGLBaseSceneObject& group = scene.Objects().AddNewChild<TGLBaseSceneObject>();
        group.AddNewChild<TGLLightSource>();
        kept = scene.Objects().Remove(group, false);
        EXPECT_EQ(kept->Scene(), nullptr);
        // The link to the scene has to be cleared through the whole subtree, not just at its top.
        EXPECT_EQ(kept->Children(0).Scene(), nullptr);
    }
    kept.reset(); // after the scene: nothing refers back to it
}

TEST(TSceneTest, RayCastReturnsTheNearestHit)
{
    TGLScene scene;
    // The farther object comes first in the tree, so returning the first hit found would give the
    // wrong answer.
    TGLBaseSceneObject& far = scene.Objects().AddNewChild<TGLBaseSceneObject>();
    far.Position().SetPoint(0, 0, -20);
    TGLBaseSceneObject& group = scene.Objects().AddNewChild<TGLBaseSceneObject>();
    group.Position().SetPoint(0, 0, -50);
    // World position -50 + 40 = -10, nearer than the -20 of the other object. Judging by the
    // parent's distance alone would miss this.
    TGLBaseSceneObject& near = group.AddNewChild<TGLBaseSceneObject>();
    near.Position().SetPoint(0, 0, 40); // at -10 in the world, under a farther parent
    TGLBaseSceneObject& hidden = scene.Objects().AddNewChild<TGLBaseSceneObject>();
    hidden.Position().SetPoint(0, 0, -5);
    // At -5 this would be the nearest hit, so the test fails if invisible objects are not skipped.
    hidden.SetVisible(false);
    TVector4f point{}, normal{};
    EXPECT_EQ(scene.RayCastIntersect({0, 0, 0, 1}, {0, 0, -1, 0}, &point, &normal), &near);
    // The hit lies on the bounding sphere, on the side facing the ray's start: the centre at -10
    // plus the radius. The normal points back along the ray.
    ExpectNear(point, {0, 0, -10 + near.BoundingSphereRadius(), 1});
    ExpectNear(normal, {0, 0, 1, 0});
    EXPECT_EQ(scene.RayCastIntersect({0, 0, 0, 1}, {0, 0, 1, 0}), nullptr);
}

TEST(TSceneTest, FindSceneObjectIsCaseInsensitive)
{
    TGLScene scene;
    TGLBaseSceneObject& a = scene.Objects().AddNewChild<TGLBaseSceneObject>();
    a.SetName("Floor");
    EXPECT_EQ(scene.FindSceneObject("FLOOR"), &a);
}

TEST(TLightSourceTest, SettersKeepTheirRules)
{
    TGLLightSource light;
    struct TCase
    {
        float Value, Stored;
    };
    // 0, 90 and 180 are stored as given, 120 lies between the last two and becomes 180, and a
    // negative angle becomes 0.
    for (const TCase& c : {TCase{120, 180}, TCase{90, 90}, TCase{180, 180}, TCase{0, 0}, TCase{-1, 0}}) {
        light.SetSpotCutOff(c.Value);
        EXPECT_FLOAT_EQ(light.SpotCutOff(), c.Stored) << c.Value;
    }
    TGLCoordinates3 direction(nullptr, {1, 2, 3, 1}, TGLCoordinatesStyle::CsUnknown);
    light.SetSpotDirection(direction);
    // The source has W = 1 and the stored value W = 0, as befits a direction, which must not be
    // moved by translations.
    EXPECT_TRUE(light.SpotDirection().Equals({1, 2, 3, 0}));

    EXPECT_FALSE(light.Attenuated());
    light.SetLinearAttenuation(0.1f);
    EXPECT_TRUE(light.Attenuated());
    light.SetLightStyle(TLightStyle::lsParallel);
    // The linear factor is still set, but a parallel light does not count as attenuated whatever
    // its factors.
    EXPECT_FALSE(light.Attenuated());
}

TEST(TLightSourceTest, SpotDirectionChangeMarksTheTransformation)
{
    TGLLightSource light;
    (void)light.Matrix();
    light.SpotDirection().SetVector(0, -1, 0);
    EXPECT_TRUE(light.Changes().Contains(TObjectChange::ocTransformation));
}

} // namespace
