/*
 * Exercises scene objects without drawing: placement, tree edits, change flags, progress, movement
 * and bounding volumes. Trees are built with Named, under a lone object or inside a TGLScene, and
 * the expected matrices are written as rows: X, Y and Z axes, then the translation. Matrices and
 * boxes are cached, and reading one clears its change flags, so the tests that look at flags or
 * notices read first, then change something, then check what became stale. Order is checked
 * through log strings that behaviours, effects and handlers append to.
 */
#include "scene/Behaviours.h"
#include "scene/Camera.h"
#include "scene/LightSource.h"
#include "scene/Scene.h"
#include "scene/Silhouette.h"
#include "tests/scene/SceneTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

using namespace tl::scene;
using namespace tl::scene::testing;
using tl::foundation::cIdentityMatrix4f;
using tl::foundation::IdenticalHmgBoundingBox;
using tl::foundation::MultiplyMatrix4f;
using tl::foundation::TMatrix4f;

namespace {

using TObj = TGLBaseSceneObject;

// The parent owns the new object; the reference stays good only until the object is freed or its
// parent deletes it.
TObj& Named(TObj& parent, const char* name)
{
    TObj& o = parent.AddNewChild<TObj>();
    o.SetName(name);
    return o;
}

// Direction is the third row of the matrix and Up the second, so an identity matrix faces +Z with
// +Y up.
TEST(TSceneObjectTest, NewObjectHasIdentityPlacement)
{
    TObj o;
    ExpectNear(o.Matrix(), cIdentityMatrix4f);
    ExpectNear(o.AbsoluteMatrix(), cIdentityMatrix4f);
    ExpectNear(o.AbsolutePosition(), {0, 0, 0, 1});
    ExpectNear(o.AbsoluteDirection(), {0, 0, 1, 0});
    ExpectNear(o.AbsoluteUp(), {0, 1, 0, 0});
}

// Setting one axis must repair the others. With Direction on +X and Up still +Y, the first row
// becomes Up cross Direction, (0, 1, 0) x (1, 0, 0) = (0, 0, -1).
TEST(TSceneObjectTest, DirectionKeepsAnOrthonormalFrame)
{
    TObj o;
    o.Direction().SetVector(1, 0, 0);
    ExpectNear(o.Up().AsVector(), {0, 1, 0, 0});
    ExpectNear(o.Matrix(), TMatrix4f{{0, 0, -1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}});

    o.Direction().SetVector(0, 3, 0); // parallel to Up: a fallback axis keeps the frame whole
    // The length 3 given to SetVector is normalised away, and Direction keeps the requested axis.
    // Up is held only to unit length and a right angle, so the choice of fallback axis is not
    // fixed by this test.
    const TVector3f d = o.Direction().AsAffineVector(), u = o.Up().AsAffineVector();
    EXPECT_NEAR(tl::foundation::LengthVector3f(d), 1.0f, 1e-6f);
    EXPECT_NEAR(tl::foundation::LengthVector3f(u), 1.0f, 1e-6f);
    EXPECT_NEAR(tl::foundation::DotVector3f(d, u), 0.0f, 1e-6f);
    ExpectNear(d, {0, 1, 0});

    o.Up().SetVector(0, 0, 0); // a zero up becomes the default axis
    EXPECT_NEAR(tl::foundation::DotVector3f(o.Direction().AsAffineVector(), o.Up().AsAffineVector()), 0.0f, 1e-6f);
}

// A three-level tree: A (direction +X, at (1, 0, 0)) > B (at (0, 0, 2)) > C (at (0, 1, 0), scale 2).
class TThreeLevelTree : public ::testing::Test
{
protected:
    // With A facing +X, a step along its local Z is a step along world X. B therefore lands at (1,
    // 0, 0) + 2 * (1, 0, 0) = (3, 0, 0), and C one unit above it at (3, 1, 0).
    TThreeLevelTree()
        : A(Named(Scene.Objects(), "A")), B(Named(A, "B")), C(Named(B, "C"))
    {
        A.Direction().SetVector(1, 0, 0);
        A.Position().SetPoint(1, 0, 0);
        B.Position().SetPoint(0, 0, 2);
        C.Position().SetPoint(0, 1, 0);
        C.Scale().SetVector(2, 2, 2);
    }
    // Must be declared before the references: members are initialised in this order, and A is
    // created under the root of this scene.
    TGLScene Scene;
    TObj& A;
    TObj& B;
    TObj& C;
};

// Each step reads C's absolute placement after a change somewhere above it, so a cached matrix
// that was not marked stale would show up as the previous result.
TEST_F(TThreeLevelTree, AbsoluteMatricesFollowMovesRotationsAndReparenting)
{
    ExpectNear(C.AbsolutePosition(), {3, 1, 0, 1});
    ExpectNear(C.AbsoluteDirection(), {1, 0, 0, 0});

    // Only A's translation changes: B goes to (0, 0, 5) + (2, 0, 0) = (2, 0, 5), and C stays one
    // unit above it.
    A.Position().SetPoint(0, 0, 5);
    ExpectNear(C.AbsolutePosition(), {2, 1, 5, 1});

    (void)C.MoveTo(&A);
    EXPECT_EQ(C.Parent(), &A);
    // Reparenting keeps the local placement, not the absolute one. C still has position (0, 1, 0)
    // and scale 2, but B's offset is gone, so it sits at A's (0, 0, 5) plus (0, 1, 0). The rows
    // are A's axes doubled.
    ExpectNear(C.AbsoluteMatrix(), TMatrix4f{{0, 0, -2, 0}, {0, 2, 0, 0}, {2, 0, 0, 0}, {0, 1, 5, 1}});

    A.Turn(90); // back to facing +Z
    ExpectNear(A.Direction().AsVector(), {0, 0, 1, 0});
    ExpectNear(C.AbsoluteMatrix(), TMatrix4f{{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {0, 1, 5, 1}});
    // C carries a scale of 2, so its inverse has to undo the scale as well as the rotation and the
    // translation; B checks the unscaled case.
    ExpectNear(MultiplyMatrix4f(C.AbsoluteMatrix(), C.InvAbsoluteMatrix()), cIdentityMatrix4f);
    ExpectNear(MultiplyMatrix4f(B.AbsoluteMatrix(), B.InvAbsoluteMatrix()), cIdentityMatrix4f);
}

// The setters take world values and must convert them to local ones through A and B, which are
// both turned or moved here.
TEST_F(TThreeLevelTree, AbsoluteSettersWorkThroughTheParent)
{
    const TMatrix4f wanted{{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {7, 8, 9, 1}};
    C.SetAbsoluteMatrix(wanted);
    ExpectNear(C.AbsoluteMatrix(), wanted);
    // The wanted rows have unit length and neither A nor B is scaled, so the scale of 2 set by the
    // fixture is replaced by 1.
    ExpectNear(C.Scale().AsVector(), {1, 1, 1, 0});
    C.SetAbsolutePosition({1, 1, 1, 1});
    ExpectNear(C.AbsolutePosition(), {1, 1, 1, 1});
    C.SetAbsoluteDirection({0, 1, 0, 0});
    ExpectNear(C.AbsoluteDirection(), {0, 1, 0, 0});
    // Turning the object through its absolute direction must leave the position set just before in
    // place.
    ExpectNear(C.AbsolutePosition(), {1, 1, 1, 1});
}

// The scene's root is left out of absolute matrices: with the root at (10, 10, 10), A's absolute
// matrix still equals its local one, and the inverse agrees.
TEST_F(TThreeLevelTree, RootPlacementIsNotApplied)
{
    Scene.Objects().Position().SetPoint(10, 10, 10);
    ExpectNear(A.AbsoluteMatrix(), A.Matrix());
    ExpectNear(MultiplyMatrix4f(A.AbsoluteMatrix(), A.InvAbsoluteMatrix()), cIdentityMatrix4f);
}

TEST_F(TThreeLevelTree, ChildMoveMarksItsAbsoluteMatrixAndTheBoundsAbove)
{
    TObj& sibling = Named(B, "D");
    // Reading the inverse matrix and the box of each object brings the caches up to date and
    // clears their flags. Without this the flags left from building the tree would hide what the
    // move below sets.
    for (TObj* o : {&A, &B, &C, &sibling}) {
        (void)o->InvAbsoluteMatrix();
        (void)o->AxisAlignedBoundingBoxAbsoluteEx();
    }
    C.Position().SetPoint(0, 3, 0);

    EXPECT_TRUE(C.Changes().Contains(TObjectChange::ocAbsoluteMatrix));
    EXPECT_TRUE(C.Changes().Contains(TObjectChange::ocTransformation));
    // The mark for a changed child box climbs through every ancestor, because B's box and A's box
    // both enclose C.
    EXPECT_TRUE(B.BBChanges().Contains(TObjectBBChange::oBBcChild));
    EXPECT_TRUE(A.BBChanges().Contains(TObjectBBChange::oBBcChild));
    // The structure flag is masked out: the reads above refresh matrices and boxes only, so it
    // says nothing about the move.
    const auto matrixFlags = [](TObj& o) {
        return o.Changes() - TObjectChange::ocStructure;
    };
    EXPECT_TRUE(matrixFlags(B).Empty());
    EXPECT_TRUE(matrixFlags(A).Empty());
    EXPECT_TRUE(matrixFlags(sibling).Empty());
    // Marks go up to the ancestors and not sideways, so D keeps its cached box although it shares
    // a parent with C.
    EXPECT_TRUE(sibling.BBChanges().Empty());
    // The box of A's children now reaches C's new place.
    EXPECT_NEAR(A.AxisAlignedBoundingBoxAbsoluteEx().Max.Y, 3.0f + 1.0f, 1e-5f);
}

// The opposite direction to the previous test: a move of A makes the absolute matrices of B and C
// stale, down through all levels.
TEST_F(TThreeLevelTree, ParentMoveMarksEveryDescendant)
{
    (void)C.AbsoluteMatrix();
    // Confirms that the read above cleared the flag, so its return after the move is due to A.
    EXPECT_FALSE(C.Changes().Contains(TObjectChange::ocAbsoluteMatrix));
    A.Lift(1);
    EXPECT_TRUE(B.Changes().Contains(TObjectChange::ocAbsoluteMatrix));
    EXPECT_TRUE(C.Changes().Contains(TObjectChange::ocInvAbsoluteMatrix));
    // C's own position, axes and scale did not change, so its local matrix stays current and only
    // the absolute ones are marked.
    EXPECT_FALSE(C.Changes().Contains(TObjectChange::ocTransformation));
}

// The viewer counts the notices the scene sends. A write to a coordinate gives one notice when it
// turns a current local matrix stale and one more from the owner of the coordinates.
TEST_F(TThreeLevelTree, CoordinateWriteNotifiesTwiceAndARepeatOnce)
{
    TCountingViewer viewer(Scene);
    (void)C.Matrix();
    // The read of Matrix above makes the local matrix current; without it this first write would
    // give one notice instead of two.
    C.Position().SetX(4);
    EXPECT_EQ(viewer.Notices, 2);
    C.Position().SetX(5); // the local matrix is still stale: only the owner notice
    EXPECT_EQ(viewer.Notices, 3);
    // Between BeginUpdate and EndUpdate notices are held back. The two changes inside give none of
    // their own, and the closing call sends a single one, taking the count from 3 to 4.
    Scene.BeginUpdate();
    C.Position().SetX(6);
    A.SetVisible(false);
    EXPECT_EQ(viewer.Notices, 3);
    Scene.EndUpdate();
    EXPECT_EQ(viewer.Notices, 4);
}

// The children are taken from the last to the first and appended to the root, so a, b, c arrive as
// c, b, a.
TEST(TSceneTreeTest, RemoveKeepingChildrenMovesThemUpInReverseOrder)
{
    TObj root;
    TObj& x = Named(root, "x");
    Named(x, "a");
    Named(x, "b");
    Named(x, "c");
    // Remove hands ownership to the caller instead of freeing, so x remains usable for as long as
    // this pointer lives.
    std::unique_ptr<TObj> removed = root.Remove(x, true);
    ASSERT_EQ(removed.get(), &x);
    EXPECT_EQ(x.Count(), 0);
    ASSERT_EQ(root.Count(), 3);
    EXPECT_EQ(root.Children(0).Name(), "c");
    EXPECT_EQ(root.Children(1).Name(), "b");
    EXPECT_EQ(root.Children(2).Name(), "a");
}

// Names are compared without regard to case. With false the search goes depth first, so it enters
// the subtree of "first" and finds "A" before reaching the direct child "a". With true only direct
// children count, so "A" finds "a".
TEST(TSceneTreeTest, FindChildPrefersADeeperMatchUnderAnEarlierChild)
{
    TObj root;
    TObj& first = Named(root, "first");
    TObj& deep = Named(first, "A");
    TObj& direct = Named(root, "a");
    EXPECT_EQ(root.FindChild("a", false), &deep);
    EXPECT_EQ(root.FindChild("A", true), &direct);
    EXPECT_EQ(root.FindChild("none", false), nullptr);
}

TEST(TSceneTreeTest, IndexClampsAndReordersAndMisuseIsRefused)
{
    TObj root;
    TObj& a = Named(root, "a");
    Named(root, "b");
    Named(root, "c");
    // An index beyond the end is clamped to the last place, 2 here, and the negative one below to
    // 0.
    a.SetIndex(99);
    EXPECT_EQ(root.Children(2).Name(), "a");
    a.SetIndex(-5);
    EXPECT_EQ(root.Children(0).Name(), "a");
    root.MoveChildLast(0);
    EXPECT_EQ(root.Children(2).Name(), "a");

    // Each refused call must raise the quoted assertion and leave the object as it was.
    TObj leaf;
    ExpectAssertion([&] { leaf.MoveChildUp(0); }, "No children found!");
    ExpectAssertion([&] { leaf.EndUpdate(); }, "Unbalanced Begin/EndUpdate");
    leaf.BeginUpdate();
    leaf.EndUpdate(); // the counter was left as it was by the refused call
    ExpectAssertion([&] { (void)a.MoveTo(&a); }, "An object cannot become a child of itself");
    TObj& b = Named(a, "inner");
    // Putting a under its own child would close a loop in the tree. The parents checked below show
    // that the refusal comes before any link is changed.
    ExpectAssertion([&] { b.Insert(0, a); }, "An object cannot become a child of itself");
    EXPECT_EQ(a.Parent(), &root);
    EXPECT_EQ(b.Parent(), &a);
}

// The first read clears the box flags. Afterwards the set must equal exactly the child flag, so a
// call that has nothing to delete still marks the box that includes children, and no other.
TEST(TSceneTreeTest, DeleteChildrenWithoutChildrenOnlyMarksTheChildBox)
{
    TObj o;
    (void)o.BoundingBoxIncludingChildrenEx();
    ASSERT_TRUE(o.BBChanges().Empty());
    o.DeleteChildren();
    EXPECT_TRUE(o.BBChanges() == TObjectBBChanges{TObjectBBChange::oBBcChild});
}

// The log shows the camera going before the object below it: that child is moved up out of the
// camera first and is freed later, with the rest of the holder's children.
TEST(TSceneTreeTest, CamerasBelowAreFreedFirstAndTheirChildrenMoveUp)
{
    TObj root;
    TObj& holder = Named(root, "holder");
    TGLCamera& camera = holder.AddNewChild<TGLCamera>();
    TObj& underCamera = Named(camera, "under-camera");
    TObj& after = Named(holder, "after");
    // Declared before the links, whose callbacks hold it by reference, so it is destroyed after
    // them.
    std::string log;
    TObjectLink<TObj> links[3];
    TObj* objects[3] = {&camera, &underCamera, &after};
    const char* names[3] = {"camera", "under-camera", "after"};
    for (int i = 0; i < 3; ++i) {
        links[i].Set(objects[i]);
        // The name is copied into the callback, since the loop variable is gone by the time the
        // object is freed.
        links[i].SetOnFreed([&log, name = names[i]] { log += std::string(name) + " "; });
    }
    holder.DeleteChildren();
    EXPECT_EQ(log, "camera under-camera after ");
    EXPECT_EQ(holder.Count(), 0);
}

TEST(TFreeNotificationTest, FreedTargetLeavesNoPointer)
{
    TGLScene scene;
    TGLCamera& camera = scene.Objects().AddNewChild<TGLCamera>();
    TObj& target = Named(scene.Objects(), "target");
    camera.SetTargetObject(&target);
    ASSERT_EQ(camera.TargetObject(), &target);
    (void)camera.AbsoluteMatrix();
    // Freeing the target must clear the camera's pointer to it; the distance then falls back to 1.
    target.Free();
    EXPECT_EQ(camera.TargetObject(), nullptr);
    EXPECT_FLOAT_EQ(camera.DistanceToTarget(), 1.0f);

    // A camera that goes first leaves nothing registered on its target.
    TObj& other = Named(scene.Objects(), "other");
    camera.SetTargetObject(&other);
    camera.Free();
    other.Free();
}

// ---- Progress -----------------------------------------------------------------------------------

class TLoggingBehaviour : public TGLBehaviour
{
public:
    // There is one static description, and its address identifies the class. It names the parent
    // class and carries the factory, so CreateItem can build the item from the class value alone.
    static tl::foundation::TXCollectionItemClass StaticClass()
    {
        static const tl::foundation::TXCollectionItemClassInfo info{
            "TLoggingBehaviour", TGLBehaviour::StaticClass(), [] { return std::make_unique<TLoggingBehaviour>(); },
            "", "", "", false, {}};
        return &info;
    }
    tl::foundation::TXCollectionItemClass ClassType() const override { return StaticClass(); }
    // The name is logged before the action runs, because the action may free the object that owns
    // this behaviour; no member is read once it returns.
    void DoProgress(const tl::foundation::TProgressTimes&) override
    {
        if (Log)
            *Log += GetName() + " ";
        if (Action)
            Action();
    }
    // Null until set, as the factory makes a behaviour without a log; DoProgress then writes
    // nothing.
    std::string* Log = nullptr;
    std::function<void()> Action;
};

class TLoggingEffect : public TGLObjectEffect
{
public:
    static tl::foundation::TXCollectionItemClass StaticClass()
    {
        static const tl::foundation::TXCollectionItemClassInfo info{
            "TLoggingEffect", TGLObjectEffect::StaticClass(), [] { return std::make_unique<TLoggingEffect>(); },
            "", "", "", false, {}};
        return &info;
    }
    tl::foundation::TXCollectionItemClass ClassType() const override { return StaticClass(); }
    void DoProgress(const tl::foundation::TProgressTimes&) override { *Log += GetName() + " "; }
    // Must be set before the first progress: unlike the behaviour above, the effect writes through
    // it without a null check.
    std::string* Log = nullptr;
};

// The cast holds because CreateItem builds the item with the factory of the class passed in. The
// object's behaviour list owns the result.
TLoggingBehaviour& AddLogger(TObj& o, const std::string& name, std::string& log)
{
    auto& b = static_cast<TLoggingBehaviour&>(o.Behaviours().CreateItem(TLoggingBehaviour::StaticClass()));
    b.SetName(name);
    b.Log = &log;
    return b;
}

// Children progress before their parent, last to first, so c2 comes before c1. Then p runs its
// behaviours in the order added, its effects and finally its handler, with the scene's two
// handlers around the whole.
TEST(TProgressTest, ChildrenLastToFirstThenBehavioursEffectsAndHandler)
{
    TGLScene scene;
    std::string log;
    TObj& p = Named(scene.Objects(), "p");
    TObj& c1 = Named(p, "c1");
    TObj& c2 = Named(p, "c2");
    AddLogger(c1, "c1.b", log);
    AddLogger(c2, "c2.b", log);
    AddLogger(p, "p.b1", log);
    AddLogger(p, "p.b2", log);
    auto& e = static_cast<TLoggingEffect&>(p.Effects().CreateItem(TLoggingEffect::StaticClass()));
    e.SetName("p.e");
    e.Log = &log;
    // The handler receives the time step first and the current time second. The step is logged in
    // thousandths, so 0.033 and 2.0 read as "33,2".
    p.SetOnProgress([&](tl::foundation::TObject&, double dt, double t) {
        log += "p.on(" + std::to_string(int(dt * 1000)) + "," + std::to_string(int(t)) + ") ";
    });
    scene.SetOnBeforeProgress([&](tl::foundation::TObject&, double, double) { log += "before "; });
    scene.SetOnProgress([&](tl::foundation::TObject&, double, double) { log += "after"; });
    scene.Progress(0.033, 2.0);
    EXPECT_EQ(log, "before c2.b c1.b p.b1 p.b2 p.e p.on(33,2) after");
    EXPECT_DOUBLE_EQ(scene.CurrentDeltaTime(), 0.033);
}

// Killer is the later child and so runs first. It frees victim before the loop gets there, and
// neither victim nor its child logs. Then p runs its own behaviour and frees itself, which leaves
// the root empty.
TEST(TProgressTest, ObjectFreedDuringProgressIsNotVisitedAgain)
{
    TGLScene scene;
    std::string log;
    TObj& p = Named(scene.Objects(), "p");
    TObj& victim = Named(p, "victim");
    TObj& killer = Named(p, "killer");
    AddLogger(victim, "victim", log);
    AddLogger(victim.AddNewChild<TObj>(), "victim-child", log);
    TLoggingBehaviour& k = AddLogger(killer, "killer", log);
    k.Action = [&] { victim.Free(); };
    TLoggingBehaviour& self = AddLogger(p, "p", log);
    self.Action = [&] { p.Free(); }; // an object may free itself from its own behaviour
    scene.Progress(0.1, 0.1);
    EXPECT_EQ(log, "killer p ");
    EXPECT_EQ(scene.Objects().Count(), 0);
}

// ---- Movement and rotation ---------------------------------------------------------------------

TEST(TMovementTest, RelativeMovesFollowTheObjectsAxes)
{
    // Each case applies one move of 2 to a fresh object. Lift follows Up and Move follows
    // Direction. Slide goes along Direction cross Up, which is (0, 0, 1) x (0, 1, 0) = (-1, 0, 0),
    // hence the negative X.
    struct TCase
    {
        void (TObj::*Op)(float);
        TVector4f Expected;
    };
    for (const TCase& c : {TCase{&TObj::Lift, {0, 2, 0, 1}}, TCase{&TObj::Move, {0, 0, 2, 1}},
                           TCase{&TObj::Slide, {-2, 0, 0, 1}}}) {
        TObj o;
        (o.*c.Op)(2);
        ExpectNear(o.Position().AsVector(), c.Expected);
    }
}

// The setter turns by the new angle minus the old one, so a second 30 turns by nothing. The Y part
// of the direction is then sin 30 = 0.5, with either sign accepted. An angle of 200 is stored as
// 200 - 360 = -160.
TEST(TMovementTest, AngleSettersRotateByTheDifferenceAndWrap)
{
    TObj o;
    o.SetPitchAngle(30);
    const TVector4f once = o.Direction().AsVector();
    o.SetPitchAngle(30);
    ExpectNear(o.Direction().AsVector(), once);
    EXPECT_NEAR(std::fabs(once.Y), 0.5f, 1e-5f);
    o.SetPitchAngle(200);
    EXPECT_FLOAT_EQ(o.PitchAngle(), -160.0f);
}

// Only the axes go back to the default: the scale stays on the diagonal and the position in the
// last row.
TEST(TMovementTest, ResetRotationsKeepsScaleAndPosition)
{
    TObj o;
    o.Scale().SetVector(2, 3, 4);
    o.Position().SetPoint(1, 1, 1);
    o.Turn(40);
    o.ResetRotations();
    ExpectNear(o.Matrix(), TMatrix4f{{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {1, 1, 1, 1}});
    ExpectNear(o.Direction().AsVector(), {0, 0, 1, 0});
    ExpectNear(o.Up().AsVector(), {0, 1, 0, 0});
}

// A hundred turns about each axis let rounding errors pile up, so the frame must be renormalised
// along the way to stay within 1e-5. The fixed seed repeats the same angles on each run.
TEST(TMovementTest, PitchTurnRollKeepTheFrameOrthonormal)
{
    TObj o;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> angle(-180.0f, 180.0f);
    for (int i = 0; i < 300; ++i) {
        switch (i % 3) {
        case 0: o.Pitch(angle(random)); break;
        case 1: o.Turn(angle(random)); break;
        default: o.Roll(angle(random)); break;
        }
    }
    const TVector3f d = o.Direction().AsAffineVector(), u = o.Up().AsAffineVector();
    EXPECT_NEAR(tl::foundation::LengthVector3f(d), 1.0f, 1e-5f);
    EXPECT_NEAR(tl::foundation::LengthVector3f(u), 1.0f, 1e-5f);
    EXPECT_NEAR(tl::foundation::DotVector3f(d, u), 0.0f, 1e-5f);
}

// The child has no offset, so it stands at the parent's (5, 0, 0), and the target lies straight
// along world +Z. The parent's quarter turn has to be taken out of the child's local direction for
// the absolute one to come out as +Z.
TEST(TMovementTest, PointToLooksAtTheTargetUnderATurnedParent)
{
    TObj parent;
    TObj& child = parent.AddNewChild<TObj>();
    parent.Position().SetPoint(5, 0, 0);
    parent.Turn(90);
    child.PointTo({5, 0, 10, 1}, {0, 1, 0, 0});
    ExpectNear(child.AbsoluteDirection(), {0, 0, 1, 0});
}

// The rotation is about an axis through the object itself, not through the world's origin, so the
// position stays. The sign of the turn is left open; only the X axis is required.
TEST(TMovementTest, RotateAbsoluteTurnsAboutTheWorldAxisWhereverTheObjectIs)
{
    TObj o;
    o.Position().SetPoint(10, 20, 30);
    o.RotateAbsolute(0, 90, 0);
    ExpectNear(o.AbsolutePosition(), {10, 20, 30, 1});
    EXPECT_NEAR(std::fabs(o.AbsoluteDirection().X), 1.0f, 1e-5f);
    EXPECT_NEAR(o.AbsoluteUp().Y, 1.0f, 1e-5f);
}

// The target is at the origin and the distance is 10, so the position itself shows the orbit. A
// quarter turn takes it from the Z axis to the X axis at the same height.
TEST(TMovementTest, OrbitKeepsTheDistanceAndStopsShortOfThePole)
{
    TObj target;
    TObj o;
    o.Position().SetPoint(0, 0, 10);
    o.MoveObjectAround(&target, 0, 0);
    ExpectNear(o.Position().AsVector(), {0, 0, 10, 1}, 1e-4f);
    o.MoveObjectAround(&target, 0, 90);
    EXPECT_NEAR(tl::foundation::LengthVector4fXYZ(o.Position().AsVector()), 10.0f, 1e-4f);
    EXPECT_NEAR(o.Position().Y(), 0.0f, 1e-4f);
    EXPECT_NEAR(std::fabs(o.Position().X()), 10.0f, 1e-4f);
    // A pitch far too large is clamped just short of the pole, about 0.025 radians away, where the
    // direction to the target would run parallel to up. Taking the smaller of the two angles
    // accepts either pole.
    o.MoveObjectAround(&target, 1000, 0);
    const float polar = std::acos(o.Position().Y() / 10.0f);
    EXPECT_NEAR(std::min(polar, std::numbers::pi_v<float> - polar), 0.025f, 1e-3f);

    TObj free;
    free.Position().SetPoint(0, 0, 10);
    free.MoveObjectAllAround(&target, 30, 0);
    EXPECT_NEAR(tl::foundation::LengthVector4fXYZ(free.Position().AsVector()), 10.0f, 1e-4f);
    // The object must face the target at the origin, so its direction is its own position negated
    // and normalised.
    ExpectNear(free.AbsoluteDirection(), tl::foundation::NormalizeVector4f(tl::foundation::NegateVector4f(free.Position().AsVector())), 1e-4f);
}

// ---- Bounding volumes --------------------------------------------------------------------------

TEST(TBoundingVolumeTest, DimensionsSphereAndPointTests)
{
    // The dimensions are half sizes: a unit object reaches 0.5 each way, so scales of 2, 3 and 4
    // give 1, 1.5 and 2. The sphere's radius is the length of that vector, the root of 7.25.
    TObj o;
    o.Scale().SetVector(2, 3, 4);
    ExpectNear(o.AxisAlignedDimensions(), {1, 1.5f, 2, 0});
    EXPECT_NEAR(o.BoundingSphereRadius(), std::sqrt(1.0f + 2.25f + 4.0f), 1e-5f);
    TObj unit;
    // Points on the faces count as inside, and 0.5001 is already out.
    EXPECT_TRUE(unit.PointInObject({0.5f, 0.2f, -0.5f, 1}));
    EXPECT_FALSE(unit.PointInObject({0.5001f, 0, 0, 1}));
}

TEST(TBoundingVolumeTest, RayCastHitsTheSphereAndLeavesOutputsOnAMiss)
{
    TObj o;
    o.Position().SetPoint(0, 0, -10);
    // Filled with marker values, so that a miss which writes to either output is noticed.
    TVector4f point{9, 9, 9, 9}, normal{8, 8, 8, 8};
    EXPECT_FALSE(o.RayCastIntersect({5, 0, 0, 1}, {0, 0, -1, 0}, &point, &normal));
    ExpectNear(point, {9, 9, 9, 9});
    ExpectNear(normal, {8, 8, 8, 8});
    // The first ray passed 5 units from the centre, far outside the radius of about 0.87. This one
    // goes through the centre and must report the near side, at -10 + r, with the normal facing
    // back to the ray's start.
    ASSERT_TRUE(o.RayCastIntersect({0, 0, 0, 1}, {0, 0, -1, 0}, &point, &normal));
    const float r = o.BoundingSphereRadius();
    ExpectNear(point, {0, 0, -10 + r, 1});
    ExpectNear(normal, {0, 0, 1, 0});
}

TEST(TBoundingVolumeTest, DefaultSilhouetteIsADiscOf21Sides)
{
    TObj o;
    o.Scale().SetVector(3, 3, 3); // the disc uses the unscaled radius
    TGLSilhouetteParameters p{{0, 0, 5}, {0, 0, 1}, TGLSilhouetteStyle::ssParallel, true};
    const std::unique_ptr<TGLSilhouette> s = o.GenerateSilhouette(p);
    // The counts follow from 21 sides: 21 rim points and one more for the cap, 2 indices for each
    // edge (42) and 3 for each cap triangle (63).
    ASSERT_EQ(s->Vertices().Count(), 22);
    EXPECT_EQ(s->Indices().Count(), 42);
    EXPECT_EQ(s->CapIndices().Count(), 63);
    // The rim lies slightly inside the bounding sphere of a unit object: 0.98 times the root of
    // 0.75, about 0.849. The scale of 3 has no part in it.
    const float expected = 0.98f * std::sqrt(0.75f);
    for (int i = 0; i < 21; ++i) {
        const TVector4f v = s->Vertices().Get(i);
        EXPECT_NEAR(std::sqrt(v.X * v.X + v.Y * v.Y + v.Z * v.Z), expected, 1e-5f);
        EXPECT_NEAR(v.Z, 0.0f, 1e-6f);
    }
}

// The box is read before each change so that it is cached each time. The child at 4 reaches to
// 4.5, and after the deletion the box must shrink back to the object's own.
TEST(TBoundingVolumeTest, CachedBoxesFollowAddedAndDeletedChildren)
{
    TObj o;
    const TAABB alone = o.AxisAlignedBoundingBoxEx();
    TObj& child = o.AddNewChild<TObj>();
    child.Position().SetPoint(4, 0, 0);
    EXPECT_NEAR(o.AxisAlignedBoundingBoxEx().Max.X, 4.5f, 1e-5f);
    o.DeleteChildren();
    EXPECT_NEAR(o.AxisAlignedBoundingBoxEx().Max.X, alone.Max.X, 1e-5f);
}

// Assign copies the subtree in depth, so the copy's single child has a child of its own.
// Behaviours keep their names, although the copied objects do not.
TEST(TSceneObjectCopyTest, AssignCopiesPlacementChildrenAndBehaviours)
{
    TObj source;
    source.Position().SetPoint(1, 2, 3);
    source.Turn(30);
    Named(Named(source, "a"), "b");
    std::string log;
    AddLogger(source, "x", log);
    TObj copy;
    copy.Assign(&source);
    ExpectNear(copy.Matrix(), source.Matrix());
    ASSERT_EQ(copy.Count(), 1); // names stay with the originals
    EXPECT_EQ(copy.Children(0).Count(), 1);
    EXPECT_EQ(copy.Behaviours().Count(), 1);
    EXPECT_EQ(copy.Behaviours().GetItems(0).GetName(), "x");
}

} // namespace
