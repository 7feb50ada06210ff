// The render traversal against the recording GL table: the calls a small tree makes (order,
// culling, display lists built once and called until a change), on a stand-in context that only
// keeps the handles and the state cache.
#include "render/GLContext.h"
#include "render/GLState.h"
#include "render/PipelineTransformation.h"
#include "scene/Behaviours.h"
#include "scene/Camera.h"
#include "scene/LightSource.h"
#include "scene/Scene.h"
#include "scene/SceneObjects.h"
#include "tests/scene/RecordedSceneFixture.h"
#include "tests/scene/SceneTestUtil.h"
#include "tests/support/FakeContext.h"
#include "tests/support/RecordingGL.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tl::scene;
using namespace tl::scene::testing;
using namespace tl::render;
using tl::testsupport::TRecordingGL;
using tl::testsupport::TStandInContext;

namespace {

/// An object that draws one recognisable call: Color3f(id, 0, 0).
class TMarker : public TGLSceneObject
{
public:
    // A direct marker is drawn without a display list, so its colour call appears in every frame;
    // the others show it only when their list is built.
    explicit TMarker(tl::foundation::TComponent* owner, int id = 0, bool direct = false) : TGLSceneObject(owner), Id(id)
    {
        if (direct)
            FObjectStyle.Include(TGLObjectStyle::osDirectDraw);
        // Lighting is turned off, so the material sends its diffuse colour through Color4fv, which
        // the material test looks for. Markers use Color3f and are not mistaken for it.
        Material().SetMaterialOptions({tl::render::TMaterialOption::moNoLighting});
    }
    void BuildList(TRenderContextInfo&) override { CurrentGL().Color3f(float(Id), 0, 0); }
    // Read by the sorting modes that separate blended objects from opaque ones.
    [[nodiscard]] bool Blended() override { return IsBlended; }
    int Id;
    bool IsBlended = false;
};

class TSceneRenderTest : public TRecordedSceneFixture
{
protected:
    TMarker& Add(TGLBaseSceneObject& parent, int id, bool direct = false)
    {
        // The new child receives its owner first, followed by the arguments given here. The parent
        // owns the marker.
        return parent.AddNewChild<TMarker>(id, direct);
    }
    /// The drawing calls of one frame: list building, list calls and the markers.
    std::vector<std::string> Frame(TGLBaseSceneObject& from)
    {
        // Clearing first leaves the calls of this one frame only.
        Recording.Clear();
        from.Render(Rci);
        std::vector<std::string> calls;
        for (const std::string& c : Recording.Calls())
            if (c.starts_with("NewList") || c.starts_with("CallList") || c.starts_with("Color3f"))
                calls.push_back(c);
        return calls;
    }
    // Gives the ids in the order drawn. It sees colour calls only, so it suits direct markers: one
    // with a list already built would be missing from the result.
    std::vector<int> DrawnIds(TGLBaseSceneObject& from)
    {
        std::vector<int> ids;
        Recording.Clear();
        from.Render(Rci);
        // The text looks like "Color3f(20, 0, 0)". Skipping the first 8 characters leaves "20, 0,
        // 0)", and stoi stops at the comma.
        for (const std::string& c : Recording.CallsOf("Color3f"))
            ids.push_back(std::stoi(c.substr(8)));
        return ids;
    }
};

TEST_F(TSceneRenderTest, DisplayListsAreBuiltOnceAndCalledUntilAChange)
{
    TGLBaseSceneObject& root = Scene->Objects();
    TMarker& a = Add(root, 1);
    TMarker& b = Add(root, 2);
    Add(b, 3);
    // Each list is built just before its first call, and a parent is drawn before its children, so
    // 3 follows 2. The second frame has only the calls.
    EXPECT_EQ(Frame(root), (std::vector<std::string>{"NewList(1, 4864)", "Color3f(1, 0, 0)", "CallList(1)",
                                                     "NewList(2, 4864)", "Color3f(2, 0, 0)", "CallList(2)",
                                                     "NewList(3, 4864)", "Color3f(3, 0, 0)", "CallList(3)"}));
    EXPECT_EQ(Frame(root), (std::vector<std::string>{"CallList(1)", "CallList(2)", "CallList(3)"}));
    // Only the changed object is built again, and under the same list number; the lists of the
    // other two are called as they are.
    a.StructureChanged();
    EXPECT_EQ(Frame(root), (std::vector<std::string>{"NewList(1, 4864)", "Color3f(1, 0, 0)", "CallList(1)",
                                                     "CallList(2)", "CallList(3)"}));
    EXPECT_TRUE(a.ListHandleAllocated());
}

// Hiding an object hides everything below it, so 3 goes with 2 although it is visible itself. An
// object that cannot be picked is still drawn in a normal frame and is left out only while
// picking.
TEST_F(TSceneRenderTest, InvisibleSubtreesAndUnpickableObjectsAreSkipped)
{
    TGLBaseSceneObject& root = Scene->Objects();
    Add(root, 1, true);
    TMarker& hidden = Add(root, 2, true);
    Add(hidden, 3, true);
    TMarker& unpickable = Add(root, 4, true);
    hidden.SetVisible(false);
    unpickable.SetPickable(false);
    EXPECT_EQ(DrawnIds(root), (std::vector<int>{1, 4}));
    Rci.drawState = TDrawState::dsPicking;
    EXPECT_EQ(DrawnIds(root), (std::vector<int>{1}));
}

// One sorting mode with the ids it should draw, in order.
struct TSortCase
{
    const char* Name;
    TGLObjectsSorting Sorting;
    std::vector<int> Expected;
};

// Adds the parameter to the rendering fixture, so the cases share its helpers and its recording.
class TSceneSortTest : public TSceneRenderTest, public ::testing::WithParamInterface<TSortCase>
{
};

TEST_P(TSceneSortTest, ChildrenAreDrawnInTheModesOrder)
{
    // Ids are the distances to the camera at the origin; 20 and 40 are blended.
    TGLBaseSceneObject& root = Scene->Objects();
    // The children are added in an order that matches none of the sorted results, so a mode that
    // did nothing could not pass for another.
    for (int d : {5, 20, 1, 40, 3}) {
        TMarker& m = Add(root, d, true);
        m.Position().SetPoint(0, 0, -float(d));
        m.IsBlended = d >= 20;
    }
    // The mode is set on the root itself, since it governs how that object's children are ordered.
    root.SetObjectsSorting(GetParam().Sorting);
    EXPECT_EQ(DrawnIds(root), GetParam().Expected);
}

// BlendedLast keeps the opaque children in tree order, 5, 1, 3, and then draws the blended ones
// from far to near, 40, 20. The two distance modes pay no attention to blending.
INSTANTIATE_TEST_SUITE_P(
    Modes, TSceneSortTest,
    ::testing::Values(TSortCase{"None", TGLObjectsSorting::osNone, {5, 20, 1, 40, 3}},
                      TSortCase{"BlendedLast", TGLObjectsSorting::osRenderBlendedLast, {5, 1, 3, 40, 20}},
                      TSortCase{"NearestFirst", TGLObjectsSorting::osRenderNearestFirst, {1, 3, 5, 20, 40}},
                      TSortCase{"FarthestFirst", TGLObjectsSorting::osRenderFarthestFirst, {40, 20, 5, 3, 1}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TSceneRenderTest, CullingByObjectOrByHierarchy)
{
    // The camera is not part of the scene; it only supplies the view and projection from which the
    // frustum is taken.
    TGLCamera camera;
    camera.Position().SetPoint(0, 0, 0);
    const TMatrix4f viewProjection = MultiplyMatrix4f(*camera.ViewFor(), *camera.ProjectionFor({0, 0, 400, 300}, 400, 300, 96));
    Rci.rcci.frustum = tl::foundation::FrustumFromCombinedMatrix(viewProjection);
    TGLBaseSceneObject& root = Scene->Objects();
    TMarker& behind = Add(root, 1, true);
    behind.Position().SetPoint(0, 0, 50); // behind the camera
    TMarker& child = Add(behind, 2, true);
    child.Position().SetPoint(0, 0, -100); // in front of the camera
    Add(root, 3, true).Position().SetPoint(0, 0, -10);

    // Each object is tested by itself here. The first is at Z 50, behind the camera, and is
    // skipped, but its child at 50 - 100 = -50 is still visited and drawn.
    Rci.visibilityCulling = TGLVisibilityCulling::vcObjectBased;
    EXPECT_EQ(DrawnIds(root), (std::vector<int>{2, 3}));
    // The hierarchical test looks at the whole subtree's box, which reaches in front of the camera.
    Rci.visibilityCulling = TGLVisibilityCulling::vcHierarchical;
    // A visible subtree box also lets the parent through, so 1 is drawn although it stands behind
    // the camera itself.
    EXPECT_EQ(DrawnIds(root), (std::vector<int>{1, 2, 3}));
    // The child is now at 50 + 10 = 60, so the subtree is dropped with a single test and only 3
    // remains. This also needs the parent's cached box to follow the child's move.
    child.Position().SetPoint(0, 0, 10); // now the whole subtree is behind
    EXPECT_EQ(DrawnIds(root), (std::vector<int>{3}));
}

class TTwoPassMaterial : public TGLMaterial
{
public:
    using TGLMaterial::TGLMaterial;
    void Apply(TRenderContextInfo& rci) override
    {
        ++Applied;
        TGLMaterial::Apply(rci);
    }
    // True asks the caller to draw again. The first call returns true and the second false, which
    // makes two passes. The counter is not reset, so a later render would get one pass only.
    bool UnApply(TRenderContextInfo&) override { return ++UnApplied < 2; }
    int Applied = 0, UnApplied = 0;
};

class TTwoPassObject : public TGLSceneObject
{
public:
    explicit TTwoPassObject(tl::foundation::TComponent* owner) : TGLSceneObject(owner), Pass(this)
    {
        // Direct drawing lets both passes show up as separate calls in the recording.
        FObjectStyle.Include(TGLObjectStyle::osDirectDraw);
    }
    void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override
    {
        // Stands in for the owned material with one that asks for a second pass.
        if (renderSelf && !rci.ignoreMaterials) {
            // The material is applied once and UnApply decides after each drawing whether another
            // follows, so the object is drawn at least once.
            Pass.Apply(rci);
            do
                BuildList(rci);
            while (Pass.UnApply(rci));
        } else if (renderSelf) {
            // With materials ignored nothing is applied, and the object is drawn exactly once.
            BuildList(rci);
        }
        // The range includes its last index; with no children it runs from 0 to -1.
        if (renderChildren)
            RenderChildren(0, Count() - 1, rci);
    }
    void BuildList(TRenderContextInfo&) override { CurrentGL().Color3f(7, 0, 0); }
    TTwoPassMaterial Pass;
};

TEST_F(TSceneRenderTest, MaterialPassesAndIgnoredMaterials)
{
    TMarker& plain = Add(Scene->Objects(), 1, true);
    plain.Material().FrontProperties().Diffuse().SetColor(1, 0, 0, 1);
    Recording.Clear();
    plain.Render(Rci);
    EXPECT_FALSE(Recording.CallsOf("Color4fv").empty()) << "the owned unlit material sends its diffuse colour";
    Rci.ignoreMaterials = true;
    // Forgets the colours cached during the first render, so the missing Color4fv below cannot be
    // put down to a repeat that the cache left out.
    Context.GLStates().ResetGLMaterialColors();
    Recording.Clear();
    plain.Render(Rci);
    EXPECT_TRUE(Recording.CallsOf("Color4fv").empty());
    // Needed for the last check: with materials still ignored, the two-pass object would take its
    // single-draw branch and give one 7.
    Rci.ignoreMaterials = false;

    TTwoPassObject& twoPass = Scene->Objects().AddNewChild<TTwoPassObject>();
    EXPECT_EQ(DrawnIds(twoPass), (std::vector<int>{7, 7}));
}

// In direct mode the handler runs in each render, 2 in all. With a build list it runs only while
// the list is built, so the next two renders add 1, and a structure change adds 1 more.
TEST_F(TSceneRenderTest, DirectOpenGLCallsItsHandlerEveryFrameOrOncePerChange)
{
    TGLDirectOpenGL& direct = Scene->Objects().AddNewChild<TGLDirectOpenGL>();
    int calls = 0;
    direct.SetOnRender([&](TGLBaseSceneObject&, TRenderContextInfo&) { ++calls; });
    direct.Render(Rci);
    direct.Render(Rci);
    EXPECT_EQ(calls, 2);
    direct.SetUseBuildList(true);
    direct.Render(Rci);
    direct.Render(Rci);
    EXPECT_EQ(calls, 3);
    direct.StructureChanged();
    direct.Render(Rci);
    EXPECT_EQ(calls, 4);
}

TEST_F(TSceneRenderTest, ProxyOfItsOwnAncestorIsDrawnOnceAndLosesAFreedMaster)
{
    TMarker& master = Add(Scene->Objects(), 1, true);
    TGLProxyObject& proxy = master.AddNewChild<TGLProxyObject>();
    // The proxy now stands for an object that contains it, which would never end if followed
    // without a stop.
    proxy.SetMasterObject(&master);
    Add(proxy, 2, true);
    // The first 1 is the master itself, the second is the master drawn through the proxy, and 2 is
    // the proxy's own child. Within the proxied drawing the proxy is not entered again.
    EXPECT_EQ(DrawnIds(Scene->Objects()), (std::vector<int>{1, 1, 2}));

    TMarker& other = Add(Scene->Objects(), 3, true);
    TGLProxyObject& second = Scene->Objects().AddNewChild<TGLProxyObject>();
    second.SetMasterObject(&other);
    Add(second, 4, true);
    // Freeing the master must clear the proxy's pointer. The proxy then has nothing to stand for
    // but still draws its own child.
    other.Free();
    EXPECT_EQ(second.MasterObject(), nullptr);
    EXPECT_EQ(DrawnIds(second), (std::vector<int>{4}));
}

TEST_F(TSceneRenderTest, OrientationInvariantObjectsDrawUnderAFixedView)
{
    TGLCameraInvariantObject& invariant = Scene->Objects().AddNewChild<TGLCameraInvariantObject>();
    invariant.SetCamInvarianceMode(TGLCameraInvarianceMode::cimOrientation);
    TGLDirectOpenGL& probe = invariant.AddNewChild<TGLDirectOpenGL>();
    // Starts as all zeros, so the check fails if the handler is never called.
    TMatrix4f seen{};
    probe.SetOnRender([&](TGLBaseSceneObject&, TRenderContextInfo& rci) { seen = rci.PipelineTransformation->ViewMatrix(); });
    const TMatrix4f view = tl::foundation::TranslationMatrixFromVector3f({3, 4, 5});
    Context.PipelineTransformation().SetViewMatrix(view);
    invariant.Render(Rci);
    // The child sees a fixed orientation and none of the (3, 4, 5) translation. The second check
    // shows that the caller's view matrix is put back after the render.
    ExpectNear(seen, TMatrix4f{{1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, 1}});
    ExpectNear(Context.PipelineTransformation().ViewMatrix(), view);
}

// Freeing lights leaves holes instead of moving the later ones down, so the two that remain keep
// slots 0 and 5.
TEST_F(TSceneRenderTest, SetupLightsLoadsTheFirstSlotsAndSwitchesTheRestOff)
{
    TGLLightSource* lights[6];
    for (auto& l : lights)
        l = &Scene->Objects().AddNewChild<TGLLightSource>();
    for (int i = 1; i < 5; ++i)
        lights[i]->Free(); // slots 0 and 5 remain
    lights[0]->Diffuse().SetColor(0.5f, 0.5f, 0.5f, 1);
    TGLStateCache& states = Context.GLStates();
    // All eight are switched on beforehand, so finding one off afterwards proves that SetupLights
    // did it.
    for (int i = 0; i < 8; ++i)
        states.SetLightEnabling(i, true);
    // With a limit of 4 only slots 0 to 3 are considered. Slot 5 holds a light but lies beyond the
    // limit, so it is switched off like the empty ones.
    Scene->SetupLights(states, Context.PipelineTransformation(), 4);
    EXPECT_TRUE(states.LightEnabling(0));
    for (int i = 1; i < 8; ++i)
        EXPECT_FALSE(states.LightEnabling(i)) << i;
    ExpectNear(states.LightDiffuse(0), {0.5f, 0.5f, 0.5f, 1});
    std::vector<std::string> positions, spotDirections;
    for (const std::string& c : Recording.CallsOf("Lightfv")) {
        if (c.find(", 4611, ") != std::string::npos) // GL_POSITION
            positions.push_back(c);
        if (c.find(", 4612, ") != std::string::npos) // GL_SPOT_DIRECTION
            spotDirections.push_back(c);
    }
    // Exactly one position is sent, for the light in slot 0.
    EXPECT_EQ(positions, (std::vector<std::string>{"Lightfv(16384, 4611, p)"}));
    EXPECT_TRUE(spotDirections.empty()) << "a spot without cone has no direction";
    // Placing a light must not leave its matrix behind as the model matrix for what is drawn next.
    ExpectNear(Context.PipelineTransformation().ModelMatrix(), tl::foundation::cIdentityMatrix4f);
}

class TKindEffect : public TGLObjectEffect
{
public:
    static tl::foundation::TXCollectionItemClass StaticClass()
    {
        static const tl::foundation::TXCollectionItemClassInfo info{
            "TKindEffect", TGLObjectEffect::StaticClass(), [] { return std::make_unique<TKindEffect>(); },
            "", "", "", false, {}};
        return &info;
    }
    tl::foundation::TXCollectionItemClass ClassType() const override { return StaticClass(); }
    // The kind is a plain field, set after creation, because the factory takes no arguments.
    TGLEffectKind Kind() const override { return EffectKind; }
    // Draws the same kind of call as a marker, so DrawnIds lists effects and objects in one
    // sequence.
    void Render(TRenderContextInfo&) override { CurrentGL().Color3f(float(Id), 0, 0); }
    TGLEffectKind EffectKind = TGLEffectKind::ekNone;
    int Id = 0;
};

// The effects are added in the order post, after, pre, none, so the result 30, 1, 10 comes from
// their kinds and not from their places in the list. The one of kind ekNone is not drawn.
TEST_F(TSceneRenderTest, EffectsRunAroundTheObjectAndAfterEffectsAreCollected)
{
    TMarker& object = Add(Scene->Objects(), 1, true);
    struct TKindId
    {
        TGLEffectKind Kind;
        int Id;
    };
    for (const TKindId& k : {TKindId{TGLEffectKind::ekPost, 10}, TKindId{TGLEffectKind::ekAfter, 20},
                             TKindId{TGLEffectKind::ekPre, 30}, TKindId{TGLEffectKind::ekNone, 40}}) {
        auto& e = static_cast<TKindEffect&>(object.Effects().CreateItem(TKindEffect::StaticClass()));
        e.EffectKind = k.Kind;
        e.Id = k.Id;
    }
    std::vector<tl::foundation::TObject*> after;
    // The context keeps a pointer to this local vector, so rendering has to happen while it is
    // alive. The ekAfter effect is stored there for the caller to run later and does not draw
    // during this render.
    Rci.afterRenderEffects = &after;
    EXPECT_EQ(DrawnIds(object), (std::vector<int>{30, 1, 10}));
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(static_cast<TKindEffect*>(after[0])->Id, 20);
}

// The address passed first is the key of a registration, and a key may be used more than once: a
// has two here.
TEST_F(TSceneRenderTest, RenderPointCallsItsRegistrationsInOrder)
{
    TGLRenderPoint& point = Scene->Objects().AddNewChild<TGLRenderPoint>();
    int a = 0, b = 0;
    std::string log;
    point.RegisterCallBack(&a, [&](TGLBaseSceneObject&, TRenderContextInfo&) { log += "a"; },
                           [&](TGLBaseSceneObject&) { log += "A"; });
    point.RegisterCallBack(&b, [&](TGLBaseSceneObject&, TRenderContextInfo&) { log += "b"; },
                           [&](TGLBaseSceneObject&) { log += "B"; });
    point.RegisterCallBack(&a, [&](TGLBaseSceneObject&, TRenderContextInfo&) { log += "c"; },
                           [&](TGLBaseSceneObject&) { log += "C"; });
    point.Render(Rci);
    EXPECT_EQ(log, "abc");
    point.UnRegisterCallBack(&a); // only the first of the two
    point.Render(Rci);
    // The second render adds "bc". There is no capital A in the log, so unregistering does not
    // tell the registration that it goes.
    EXPECT_EQ(log, "abcbc");
    point.Clear();
    // Clear does tell those that remain, from last to first, hence C before B.
    EXPECT_EQ(log, "abcbcCB");
}

// A registration told that the point goes may unregister itself: the others are each told once.
TEST_F(TSceneRenderTest, RenderPointClearTellsEveryRegistrationOnce)
{
    TGLRenderPoint& point = Scene->Objects().AddNewChild<TGLRenderPoint>();
    int a = 0, b = 0, c = 0;
    std::string log;
    point.RegisterCallBack(&a, {}, [&](TGLBaseSceneObject&) { log += "A"; });
    point.RegisterCallBack(&b, {}, [&](TGLBaseSceneObject& p) {
        log += "B";
        // Removes an entry while Clear is still going through them. The expected "CBA" shows that
        // A is neither skipped nor told twice.
        static_cast<TGLRenderPoint&>(p).UnRegisterCallBack(&b);
    });
    point.RegisterCallBack(&c, {}, [&](TGLBaseSceneObject&) { log += "C"; });
    point.Clear();
    EXPECT_EQ(log, "CBA");
    point.Render(Rci);
    point.Clear();
    EXPECT_EQ(log, "CBA") << "nothing is left registered";
}

// The proxy answers from its own place: the master at (5, 0, 0) does not shift the barycentre from
// (0, 2, 0).
TEST_F(TSceneRenderTest, ProxyBarycentreIsAQueryWithoutNotices)
{
    TCountingViewer viewer(*Scene);
    TMarker& master = Add(Scene->Objects(), 1);
    master.Position().SetPoint(5, 0, 0);
    TGLProxyObject& proxy = Scene->Objects().AddNewChild<TGLProxyObject>();
    proxy.SetMasterObject(&master);
    proxy.Position().SetPoint(0, 2, 0);
    // Taken after the setup, whose moves send notices of their own, so the comparison covers the
    // query alone.
    const int before = viewer.Notices;
    ExpectNear(proxy.BarycenterAbsolutePosition(), {0, 2, 0, 1});
    EXPECT_EQ(viewer.Notices, before);
    // The ray runs along Z through (0, 2), so it meets the proxy where the proxy stands; the
    // master is 5 units off to the side.
    EXPECT_TRUE(proxy.RayCastIntersect({0, 2, 10, 1}, {0, 0, -1, 0}));
}

TEST_F(TSceneRenderTest, ViewersShareTheFirstViewersContext)
{
    // A minimal viewer: it ignores change notices and only hands out the context it was given.
    struct TViewer : IGLSceneViewer
    {
        explicit TViewer(TGLContext* c) : Context(c) {}
        void SceneChanged(TGLScene&) override {}
        TGLContext* RenderingContext() override { return Context; }
        TGLContext* Context;
    };
    TStandInContext second;
    second.CreateMemoryContext(0, 1, 1, 1);
    TViewer first(&Context), other(&second);
    Scene->AddBuffer(first);
    Scene->AddBuffer(other);
    // Adding the same viewer again has no effect, so the count stays at 2.
    Scene->AddBuffer(other);
    EXPECT_EQ(Scene->BufferCount(), 2);
    EXPECT_EQ(Scene->BaseContext(), &Context);
    EXPECT_TRUE(second.SharesWith(Context));
    // When the first viewer goes, the base context passes to the one that remains, and it becomes
    // null after the last. The scene belongs to the fixture and outlives these local viewers, so
    // both have to be removed before the test ends.
    Scene->RemoveBuffer(first);
    EXPECT_EQ(Scene->BaseContext(), &second);
    Scene->RemoveBuffer(other);
    EXPECT_EQ(Scene->BaseContext(), nullptr);
}

} // namespace
