/*
 * Keeps a tree of scene objects that own their children, and derives local, absolute and inverse
 * matrices and bounding boxes from each object's position, direction, up and scale. Changes raise
 * flags in FChanges and FBBChanges: matrix flags spread down to the children, box flags climb to
 * the parents, and the getters recompute what is flagged and clear it. Notices go from the changed
 * object to its scene and are held back while the object is updating. Objects enter and leave the
 * tree through AttachChild and DetachChild, with scene membership, lights and handles brought up
 * to date around them. Objects freed while a TTraversal is open are parked until the outermost one
 * closes, so DoProgress can run over a tree that changes beneath it.
 */
#include "scene/BaseSceneObject.h"

#include "foundation/Assert.h"
#include "render/GLContextHandles.h"
#include "scene/Behaviours.h"
#include "scene/Camera.h"
#include "scene/Scene.h"
#include "scene/Silhouette.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tl::scene {

using namespace tl::foundation;

namespace {

constexpr const char* cUnit = "SceneGraph";

// Objects freed during a progress or render pass wait here until the outermost pass ends, so the
// pass never runs into a destroyed object (the one freeing itself included).
thread_local int tTraversalDepth = 0;
// Thread-local like the depth, so a pass on one thread neither delays nor receives the objects
// freed on another.
thread_local std::vector<std::unique_ptr<TGLBaseSceneObject>> tGraveyard;

// Folds only the ASCII letters A to Z; bytes from 128 up must match exactly, so accented letters
// in UTF-8 names stay case-sensitive.
bool SameNameIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
        const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); };
        if (lower(ca) != lower(cb))
            return false;
    }
    return true;
}

TVector4f NormalizedXYZ(TVector4f v)
{
    return NormalizeVector4f(v); // X, Y, Z unit length, W 0
}

float Hypot(float a, float b)
{
    return std::sqrt(a * a + b * b);
}

/// The recorded angle of a rotated axis: the elevation of (a, b) against the third component c,
/// folded into the half turn that keeps the sign of the first component.
float RecordedAngle(float first, float second, float third, float quadrantFirst, float quadrantSecond)
{
    // For first = -0.5 and the other two giving a length of 0.866, atan2 is -30 degrees and r is
    // 30. If quadrantFirst is negative, the result becomes 180 - 30 = 150 when quadrantSecond is
    // negative too. With first = 0.5 and quadrantSecond = 0.5 instead, r is -30 and folds to -180
    // + 30 = -150.
    float r = -RadiansToDegreesSingle(std::atan2(first, Hypot(second, third)));
    if (quadrantFirst < 0.0f)
        r = quadrantSecond < 0.0f ? 180.0f - r : -180.0f - r;
    return r;
}

TVector4f TransformedNormalized(TVector4f v, const TMatrix4f& m)
{
    return NormalizeVector4f(TransformVector4f(v, m));
}

} // namespace

// Serves as the mark for "no box": the cached box getters compare against it and leave such a box
// out of unions. A real box collapsed onto the origin would therefore count as empty as well.
THmgBoundingBox NullBoundingBox()
{
    THmgBoundingBox box;
    for (TVector4f& c : box.BBox)
        c = cNullHmgPoint;
    return box;
}

// ---- Passes -----------------------------------------------------------------------------------

TGLBaseSceneObject::TTraversal::TTraversal()
{
    ++tTraversalDepth;
}

TGLBaseSceneObject::TTraversal::~TTraversal()
{
    if (--tTraversalDepth == 0 && !tGraveyard.empty()) {
        // The list is moved out before anything is destroyed, because a destructor may open and
        // close a pass of its own or free more objects. With the depth already at 0, Dispose
        // destroys those at once instead of adding to the list being cleared.
        std::vector<std::unique_ptr<TGLBaseSceneObject>> dead = std::move(tGraveyard);
        tGraveyard.clear();
        dead.clear(); // destructors run outside any pass
    }
}

// Raw pointers that let a pass iterate while callbacks add, remove or reorder children. Objects
// freed through Dispose during the pass stay in memory until it ends, but a pointer may no longer
// be a child, so DoProgress asks StillChild before using one.
std::vector<TGLBaseSceneObject*> TGLBaseSceneObject::ChildrenSnapshot() const
{
    std::vector<TGLBaseSceneObject*> snapshot;
    snapshot.reserve(FChildren.size());
    for (const auto& c : FChildren)
        snapshot.push_back(c.get());
    return snapshot;
}

// Flags the whole subtree, since a DoProgress may be running in any object of it and checks FFreed
// between its steps.
void TGLBaseSceneObject::MarkFreed()
{
    FFreed = true;
    for (const auto& c : FChildren)
        c->MarkFreed();
}

// Takes ownership in both cases: during a pass the object is flagged and parked, otherwise it is
// destroyed before this returns. A null object is ignored.
void TGLBaseSceneObject::Dispose(std::unique_ptr<TGLBaseSceneObject> object)
{
    if (!object)
        return;
    if (tTraversalDepth > 0) {
        object->MarkFreed();
        tGraveyard.push_back(std::move(object));
    } else {
        object.reset();
    }
}

// ---- Construction -----------------------------------------------------------------------------

TGLBaseSceneObject::TGLBaseSceneObject(TComponent* owner)
    : TGLCoordinatesUpdateAbleComponent(owner),
      FPosition(this, cNullHmgPoint, TGLCoordinatesStyle::CsPoint),
      FDirection(this, cZHmgVector, TGLCoordinatesStyle::CsVector),
      FUp(this, cYHmgVector, TGLCoordinatesStyle::CsVector),
      FScaling(this, {1, 1, 1, 0}, TGLCoordinatesStyle::CsVector),
      FChanges{TObjectChange::ocTransformation, TObjectChange::ocAbsoluteMatrix,
               TObjectChange::ocInvAbsoluteMatrix, TObjectChange::ocStructure},
      FBBChanges{TObjectBBChange::oBBcChild, TObjectBBChange::oBBcStructure},
      FBoundingBoxPersonalUnscaled(NullBoundingBox()),
      FBoundingBoxOfChildren(NullBoundingBox()),
      FBoundingBoxIncludingChildren(NullBoundingBox()),
      FRotation(this, cNullHmgVector, TGLCoordinatesStyle::CsVector)
{
}

// Cameras below are taken out while the tree is still whole, then effects and behaviours go, then
// the handles, and the remaining children last. The effects and behaviours were created with a
// pointer to this object, so they must not outlive it.
TGLBaseSceneObject::~TGLBaseSceneObject()
{
    NotifyFree();
    DestroyCamerasBelow();
    FGLObjectEffects.reset();
    FGLBehaviours.reset();
    DestroyHandles();
    if (!FChildren.empty())
        DeleteChildren();
}

// Assign calls this on each child of its source to get an empty object, adds that to the tree and
// then copies the child's state into it. The result has no owner, parent or scene.
std::unique_ptr<TGLBaseSceneObject> TGLBaseSceneObject::CreateSameClass() const
{
    return std::make_unique<TGLBaseSceneObject>(nullptr);
}

// Removes the cameras at any depth below, but keeps what hangs under them. The recursion comes
// first, so a camera's own subtree is already free of cameras when its children are handed up.
void TGLBaseSceneObject::DestroyCamerasBelow()
{
    std::int32_t i = 0;
    while (i < Count()) {
        TGLBaseSceneObject& child = *FChildren[std::size_t(i)];
        child.DestroyCamerasBelow();
        if (dynamic_cast<TGLCamera*>(&child)) {
            // Its children move up here; the index stays on the next object.
            Dispose(Extract(child, true));
        } else {
            // Advances only past an object that stays. With children [cam(a, b), x], extracting
            // cam gives [x, b, a], so index 0 now names x; the objects handed up were appended and
            // are still visited by this loop.
            ++i;
        }
    }
}

// ---- Tree -------------------------------------------------------------------------------------

TGLBaseSceneObject& TGLBaseSceneObject::Children(std::int32_t index) const
{
    TL_ASSERT_IN(cUnit, index >= 0 && index < Count(), "Child index out of range");
    return *FChildren[std::size_t(index)];
}

// Found by a linear search in the parent. An object without a parent has index -1, and so has a
// null or foreign child in IndexOfChild.
std::int32_t TGLBaseSceneObject::Index() const
{
    return FParent ? FParent->IndexOfChild(this) : -1;
}

std::int32_t TGLBaseSceneObject::IndexOfChild(const TGLBaseSceneObject* child) const
{
    for (std::size_t i = 0; i < FChildren.size(); ++i)
        if (FChildren[i].get() == child)
            return std::int32_t(i);
    return -1;
}

// Walks up from other through the parents, so it costs the depth of the tree and not its size. The
// moving methods use it to refuse a cycle, in which an object would own itself; a null other gives
// false.
bool TGLBaseSceneObject::IsSelfOrAncestorOf(const TGLBaseSceneObject* other) const
{
    for (const TGLBaseSceneObject* o = other; o; o = o->FParent)
        if (o == this)
            return true;
    return false;
}

// Keeps the two sides of the link together: FChildren owns the object and FParent points back.
// Scene, lights, flags and notices are left to the caller.
void TGLBaseSceneObject::AttachChild(std::int32_t index, std::unique_ptr<TGLBaseSceneObject> child)
{
    child->FParent = this;
    FChildren.insert(FChildren.begin() + index, std::move(child));
}

std::unique_ptr<TGLBaseSceneObject> TGLBaseSceneObject::DetachChild(std::int32_t index)
{
    // The pointer is moved out before the erase, which would otherwise destroy the child along
    // with its slot.
    std::unique_ptr<TGLBaseSceneObject> child = std::move(FChildren[std::size_t(index)]);
    FChildren.erase(FChildren.begin() + index);
    child->FParent = nullptr;
    return child;
}

TGLBaseSceneObject& TGLBaseSceneObject::AddChild(std::unique_ptr<TGLBaseSceneObject> child)
{
    TL_ASSERT_IN(cUnit, child != nullptr, "No object to add");
    // Moving the unique_ptr does not move the object, so this reference stays good after ownership
    // has passed into FChildren.
    TGLBaseSceneObject& ref = *child;
    if (FScene)
        FScene->AddLightsBelow(ref);
    AttachChild(Count(), std::move(child));
    ref.AttachSubtreeToScene(FScene);
    TransformationChanged();
    ref.TransformationChanged();
    ref.FireAddedToParent();
    // Set here as well because TransformationChanged returns early, without touching the parent's
    // box flag, when the added object's transformation is already flagged, as it is on a newly
    // constructed one.
    SetBBChanges(FBBChanges + TObjectBBChange::oBBcChild);
    return ref;
}

// The index may equal Count(), which appends. An object already belonging to this scene, as when
// SetIndex or the other Insert moves it about, keeps its handles.
TGLBaseSceneObject& TGLBaseSceneObject::Insert(std::int32_t index, std::unique_ptr<TGLBaseSceneObject> child)
{
    TL_ASSERT_IN(cUnit, child != nullptr, "No object to add");
    TL_ASSERT_IN(cUnit, index >= 0 && index <= Count(), "Child index out of range");
    TGLBaseSceneObject& ref = *child;
    AttachChild(index, std::move(child));
    // Also covers an object that has no scene yet, for which AttachSubtreeToScene destroys
    // nothing.
    if (ref.FScene != FScene)
        ref.DestroyHandlesOfSubtree();
    ref.AttachSubtreeToScene(FScene);
    if (FScene)
        FScene->AddLightsBelow(ref);
    ref.TransformationChanged();
    ref.FireAddedToParent();
    SetBBChanges(FBBChanges + TObjectBBChange::oBBcChild);
    return ref;
}

// Moves an object that already sits in a tree, within one parent or between two. Both checks come
// before Extract, so a refused move does not start by detaching the object.
void TGLBaseSceneObject::Insert(std::int32_t index, TGLBaseSceneObject& child)
{
    TL_ASSERT_IN(cUnit, child.FParent != nullptr, "An object without parent joins a tree through AddChild");
    TL_ASSERT_IN(cUnit, !child.IsSelfOrAncestorOf(this),
                 "An object cannot become a child of itself or of its own descendant");
    std::unique_ptr<TGLBaseSceneObject> owned = child.FParent->Extract(child, false);
    // The index is clamped after the extraction because Count() may have shrunk. Moving child 0 of
    // three to index 3 leaves Count() at 2, so it is inserted at 2, the end.
    Insert(std::clamp(index, 0, Count()), std::move(owned));
}

// Unlinks a child and hands its ownership to the caller, or returns null if this is not its
// parent. The child keeps its FScene, so putting it back into the same scene does not cost it its
// handles; Remove and MoveTo(nullptr) clear the scene afterwards.
std::unique_ptr<TGLBaseSceneObject> TGLBaseSceneObject::Extract(TGLBaseSceneObject& child, bool keepChildren)
{
    if (child.FParent != this)
        return nullptr;
    // The lights of the whole subtree leave the scene while it is still linked. Grandchildren kept
    // by keepChildren get theirs back through AddChild inside MoveTo.
    if (FScene)
        FScene->RemoveLightsBelow(child);
    std::unique_ptr<TGLBaseSceneObject> owned = DetachChild(IndexOfChild(&child));
    SetBBChanges(FBBChanges + TObjectBBChange::oBBcChild);
    if (!keepChildren) {
        NotifyChange(this);
    } else {
        // Each MoveTo below ends in AddChild and its notices; the update count holds this object's
        // own back and EndUpdate sends one for them.
        BeginUpdate();
        // Runs from the last child because MoveTo shortens the list being read. The children are
        // appended to this object in reverse order: (a, b) arrives as b, a.
        for (std::int32_t i = child.Count() - 1; i >= 0; --i)
            (void)child.Children(i).MoveTo(this);
        EndUpdate();
    }
    return owned;
}

// Ownership goes to the caller, null if the object is not a child here. Dropping the result
// destroys the object at once, even during a pass; Free is the way that goes through Dispose.
std::unique_ptr<TGLBaseSceneObject> TGLBaseSceneObject::Remove(TGLBaseSceneObject& child, bool keepChildren)
{
    std::unique_ptr<TGLBaseSceneObject> owned = Extract(child, keepChildren);
    // The caller may keep the object beyond the scene's life: it leaves the scene with the tree.
    if (owned)
        owned->AttachSubtreeToScene(nullptr);
    return owned;
}

// Returns the object only when newParent is null and it had a parent, since nobody in the tree
// owns it then. After a move to another parent, or when the parent is unchanged, the result is
// null.
std::unique_ptr<TGLBaseSceneObject> TGLBaseSceneObject::MoveTo(TGLBaseSceneObject* newParent)
{
    if (newParent == FParent)
        return nullptr;
    if (newParent)
        TL_ASSERT_IN(cUnit, !IsSelfOrAncestorOf(newParent),
                     "An object cannot become a child of itself or of its own descendant");
    TL_ASSERT_IN(cUnit, FParent != nullptr, "An object without parent joins a tree through AddChild");
    std::unique_ptr<TGLBaseSceneObject> owned = FParent->Extract(*this, false);
    if (newParent) {
        newParent->AddChild(std::move(owned));
        return nullptr;
    }
    // Extract left the scene pointer in place; it is cleared here because the caller may hold the
    // object longer than the scene lives.
    AttachSubtreeToScene(nullptr);
    return owned;
}

void TGLBaseSceneObject::Free()
{
    TL_ASSERT_IN(cUnit, FParent != nullptr, "A detached object is freed by its owner");
    std::unique_ptr<TGLBaseSceneObject> owned = FParent->Remove(*this, false);
    // Outside a pass this destroys the object whose method is running, so nothing after it may
    // touch a member. Inside a pass the object lives on, flagged as freed, until the pass ends.
    Dispose(std::move(owned));
}

// Cameras go first, through DestroyCamerasBelow, which moves their children up here; those are
// then deleted with the rest. Taking the last child each time spares the vector from shifting the
// others.
void TGLBaseSceneObject::DeleteChildren()
{
    DestroyCamerasBelow();
    while (!FChildren.empty()) {
        std::unique_ptr<TGLBaseSceneObject> child = DetachChild(Count() - 1);
        if (FScene)
            FScene->RemoveLightsBelow(*child);
        Dispose(std::move(child));
    }
    SetBBChanges(FBBChanges + TObjectBBChange::oBBcChild);
}

void TGLBaseSceneObject::SetIndex(std::int32_t value)
{
    if (!FParent)
        return;
    TGLBaseSceneObject* parent = FParent;
    // The upper limit is Count() - 1, not Count(), because the object is itself one of the
    // children: with three of them, a value of 7 becomes 2, which is the end once it has been
    // extracted.
    const std::int32_t index = std::clamp(value, 0, parent->Count() - 1);
    if (index == Index())
        return;
    // Begin and End on the scene bracket the removal and the insertion, which would otherwise
    // reach it as two separate changes with the object missing in between.
    if (FScene)
        FScene->BeginUpdate();
    TGLScene* scene = FScene;
    std::unique_ptr<TGLBaseSceneObject> owned = parent->Extract(*this, false);
    parent->Insert(index, std::move(owned));
    if (scene)
        scene->EndUpdate();
}

void TGLBaseSceneObject::MoveUp()
{
    if (FParent)
        FParent->MoveChildUp(Index());
}

void TGLBaseSceneObject::MoveDown()
{
    if (FParent)
        FParent->MoveChildDown(Index());
}

void TGLBaseSceneObject::MoveFirst()
{
    if (FParent)
        FParent->MoveChildFirst(Index());
}

void TGLBaseSceneObject::MoveLast()
{
    if (FParent)
        FParent->MoveChildLast(Index());
}

void TGLBaseSceneObject::RequireChildren() const
{
    TL_ASSERT_IN(cUnit, !FChildren.empty(), "No children found!");
}

void TGLBaseSceneObject::MoveChildUp(std::int32_t index)
{
    // An empty list is an assertion failure here and in the methods below, while moving the first
    // child up or the last one down quietly does nothing.
    RequireChildren();
    if (index > 0) {
        ExchangeChildren(index, index - 1);
    }
}

void TGLBaseSceneObject::MoveChildDown(std::int32_t index)
{
    RequireChildren();
    if (index < Count() - 1)
        ExchangeChildren(index, index + 1);
}

void TGLBaseSceneObject::MoveChildFirst(std::int32_t index)
{
    RequireChildren();
    TL_ASSERT_IN(cUnit, index >= 0 && index < Count(), "Child index out of range");
    if (index != 0) {
        // Rotating the range up to and including index brings that child to the front and shifts
        // the ones before it by one, keeping their order: index 2 of [a, b, c, d] gives [c, a, b,
        // d].
        std::rotate(FChildren.begin(), FChildren.begin() + index, FChildren.begin() + index + 1);
        NotifyChange(this);
    }
}

void TGLBaseSceneObject::MoveChildLast(std::int32_t index)
{
    RequireChildren();
    TL_ASSERT_IN(cUnit, index >= 0 && index < Count(), "Child index out of range");
    if (index != Count() - 1) {
        // The mirror of MoveChildFirst: index 1 of [a, b, c, d] gives [a, c, d, b].
        std::rotate(FChildren.begin() + index, FChildren.begin() + index + 1, FChildren.end());
        NotifyChange(this);
    }
}

void TGLBaseSceneObject::ExchangeChildren(std::int32_t i, std::int32_t j)
{
    RequireChildren();
    TL_ASSERT_IN(cUnit, i >= 0 && i < Count() && j >= 0 && j < Count(), "Child index out of range");
    // Swaps the owning pointers, so the objects keep their addresses and references to them stay
    // good.
    std::swap(FChildren[std::size_t(i)], FChildren[std::size_t(j)]);
    NotifyChange(this);
}

// The lenient form: indexes out of range, or twice the same one, are ignored instead of asserted.
// An empty list still fails the check above it.
void TGLBaseSceneObject::ExchangeChildrenSafe(std::int32_t i, std::int32_t j)
{
    RequireChildren();
    if (i != j && i >= 0 && i < Count() && j >= 0 && j < Count())
        ExchangeChildren(i, j);
}

// Names compare without ASCII case, and this object's own name is not tested. With ownChildrenOnly
// false, a match deeper in the tree takes precedence over a direct child of that name, which is
// returned only when the search below finds nothing.
TGLBaseSceneObject* TGLBaseSceneObject::FindChild(std::string_view name, bool ownChildrenOnly) const
{
    TGLBaseSceneObject* direct = nullptr;
    for (const auto& c : FChildren)
        if (SameNameIgnoringCase(c->FName, name)) {
            direct = c.get();
            break;
        }
    if (ownChildrenOnly)
        return direct;
    for (const auto& c : FChildren)
        if (TGLBaseSceneObject* deeper = c->FindChild(name, false))
            return deeper;
    return direct;
}

void TGLBaseSceneObject::AttachSubtreeToScene(TGLScene* scene)
{
    // Stops here on the understanding that a subtree shares one scene: if this object already has
    // the right one, its children are taken to have it too.
    if (scene == FScene)
        return;
    // Has to run before FScene changes, so the handles are destroyed while the subtree still
    // belongs to the scene it leaves.
    if (FScene)
        DestroyHandlesOfSubtree();
    FScene = scene;
    for (const auto& c : FChildren)
        c->AttachSubtreeToScene(scene);
}

// Works from the leaves up; an object's own handles go after those of its children.
void TGLBaseSceneObject::DestroyHandlesOfSubtree()
{
    for (const auto& c : FChildren)
        c->DestroyHandlesOfSubtree();
    DestroyHandles();
}

void TGLBaseSceneObject::FireAddedToParent()
{
    if (FOnAddedToParent)
        FOnAddedToParent(*this);
}

// ---- Notices and flags ------------------------------------------------------------------------

void TGLBaseSceneObject::EndUpdate()
{
    // Begin and End calls may nest; the one that brings the count back to 0 sends a single notice
    // for the changes in between.
    TL_ASSERT_IN(cUnit, FUpdateCount >= 1, "Unbalanced Begin/EndUpdate");
    if (--FUpdateCount == 0)
        NotifyChange(this);
}

void TGLBaseSceneObject::NotifyChange(TObject* /*sender*/)
{
    // The sender is ignored: the scene is told of this object whoever caused the change. Without a
    // scene, or during an update, nothing is sent.
    if (FScene && !IsUpdating())
        FScene->NotifyChange(this);
}

void TGLBaseSceneObject::StructureChanged()
{
    // A second change before ClearStructureChanged sends no notice, because the first is still
    // pending. Objects with osDirectDraw send one each time.
    if (!FChanges.Contains(TObjectChange::ocStructure)) {
        FChanges.Include(TObjectChange::ocStructure);
        NotifyChange(this);
    } else if (FObjectStyle.Contains(TGLObjectStyle::osDirectDraw)) {
        NotifyChange(this);
    }
}

// Turns the pending structure change into a pending box change: the personal box is recomputed
// when it is next asked for.
void TGLBaseSceneObject::ClearStructureChanged()
{
    FChanges.Exclude(TObjectChange::ocStructure);
    SetBBChanges(FBBChanges + TObjectBBChange::oBBcStructure);
}

void TGLBaseSceneObject::SetBBChanges(TObjectBBChanges value)
{
    // Ends the climb at the first ancestor whose flags do not change. That is enough because an
    // ancestor already flagged for its children has passed the flag on to its own parent.
    if (value == FBBChanges)
        return;
    FBBChanges = value;
    if (FParent)
        FParent->SetBBChanges(FParent->FBBChanges + TObjectBBChange::oBBcChild);
}

void TGLBaseSceneObject::TransformationChanged()
{
    // Repeated moves between two reads of the matrix cost one invalidation and one notice. The
    // flag is lowered when the local matrix is rebuilt or set directly.
    if (FChanges.Contains(TObjectChange::ocTransformation))
        return;
    FChanges.Include(TObjectChange::ocTransformation);
    InvalidateAbsoluteMatrices();
    // The parent's cached box of its children holds this object's placement.
    if (FParent)
        FParent->SetBBChanges(FParent->FBBChanges + TObjectBBChange::oBBcChild);
    // While loading, the flags are raised but the scene hears nothing.
    if (!FLoading)
        NotifyChange(this);
}

void TGLBaseSceneObject::InvalidateAbsoluteMatrices()
{
    // With both flags up there is nothing new to tell the branch below, so an untouched subtree is
    // not walked again for each further change.
    if (FChanges.Contains(TObjectChange::ocAbsoluteMatrix) && FChanges.Contains(TObjectChange::ocInvAbsoluteMatrix))
        return;
    FChanges.Include(TObjectChange::ocAbsoluteMatrix);
    FChanges.Include(TObjectChange::ocInvAbsoluteMatrix);
    for (const auto& c : FChildren)
        c->InvalidateAbsoluteMatrices();
}

// Keeps direction and up at unit length and square to each other whichever of them was set: the
// one that was set keeps its line and the other is rebuilt from it. Changes of position, scale or
// recorded rotation only flag the transformation.
void TGLBaseSceneObject::CoordinateChanged(TGLCustomCoordinates& sender)
{
    // The rotation methods turn both axes themselves inside a TCalculating scope; squaring them up
    // after the first one changed would spoil the second. They call TransformationChanged on their
    // own.
    if (FIsCalculating)
        return;
    TCalculating calculating(*this);
    const auto rightOf = [this] {
        TVector3f right = CrossVector3f(FDirection.AsAffineVector(), FUp.AsAffineVector());
        // Direction and up on one line have no cross product, so Z and then X stands in for the
        // direction. With both at (0, 0, 1), Z fails too and X x up gives (0, -1, 0).
        if (LengthVector3f(right) < 1e-5f) {
            right = CrossVector3f({0, 0, 1}, FUp.AsAffineVector());
            if (LengthVector3f(right) < 1e-5f)
                right = CrossVector3f({1, 0, 0}, FUp.AsAffineVector());
        }
        return right;
    };
    if (&sender == &FDirection) {
        if (FDirection.VectorLength() == 0.0f)
            FDirection.SetDirectVector(cZHmgVector);
        FDirection.SetDirectVector(NormalizedXYZ(FDirection.AsVector()));
        const TVector3f right = rightOf();
        // Example: direction (0, 1, 1) becomes (0, 0.707, 0.707). With up (0, 1, 0), right is
        // (-0.707, 0, 0), and right x direction, normalized, makes up (0, 0.707, -0.707).
        FUp.SetDirectVector(Vector4(NormalizeVector3f(CrossVector3f(right, FDirection.AsAffineVector()))));
    } else if (&sender == &FUp) {
        if (FUp.VectorLength() == 0.0f)
            FUp.SetDirectVector(cYHmgVector);
        FUp.SetDirectVector(NormalizedXYZ(FUp.AsVector()));
        const TVector3f right = rightOf();
        FDirection.SetDirectVector(Vector4(NormalizeVector3f(CrossVector3f(FUp.AsAffineVector(), right))));
    }
    TransformationChanged();
}

void TGLBaseSceneObject::Loaded()
{
    FLoading = false;
    // The position goes unchanged into the last row of the local matrix, which needs a W of 1
    // there.
    FPosition.SetW(1.0f);
    if (FGLBehaviours)
        FGLBehaviours->Loaded();
    if (FGLObjectEffects)
        FGLObjectEffects->Loaded();
}

// ---- Matrices ---------------------------------------------------------------------------------

void TGLBaseSceneObject::RecomputeLocalMatrix()
{
    if (!FChanges.Contains(TObjectChange::ocTransformation))
        return;
    const TVector4f up = FUp.AsVector(), dir = FDirection.AsVector(), s = FScaling.AsVector();
    // The rows are left, up, direction and position, the first three scaled. With up Y and
    // direction Z, left is Y x Z = (1, 0, 0), so the default axes at scale 1 give the identity.
    const TVector4f left = CrossVector4f(up, dir);
    FLocalMatrix.X = ScaleVector4f(left, s.X);
    FLocalMatrix.Y = ScaleVector4f(up, s.Y);
    FLocalMatrix.Z = ScaleVector4f(dir, s.Z);
    FLocalMatrix.W = FPosition.AsVector();
    FChanges.Exclude(TObjectChange::ocTransformation);
    // A new local matrix outdates both absolute ones, also where the caller has not flagged them.
    FChanges.Include(TObjectChange::ocAbsoluteMatrix);
    FChanges.Include(TObjectChange::ocInvAbsoluteMatrix);
}

const TMatrix4f& TGLBaseSceneObject::Matrix()
{
    RecomputeLocalMatrix();
    return FLocalMatrix;
}

// Splits the matrix into the coordinates, from which the next read rebuilds it. It therefore keeps
// the lines of Y and Z, the three row lengths and the position; the line of X, and so any skew, is
// not kept, and the scales come out non-negative.
void TGLBaseSceneObject::SetMatrix(const TMatrix4f& value)
{
    FLocalMatrix = value;
    FDirection.SetDirectVector(NormalizedXYZ(value.Z));
    FUp.SetDirectVector(NormalizedXYZ(value.Y));
    FScaling.SetVector(LengthVector4fXYZ(value.X), LengthVector4fXYZ(value.Y), LengthVector4fXYZ(value.Z), 0.0f);
    FPosition.SetDirectVector(value.W);
    TransformationChanged();
}

// Keeps the matrix exactly as given: with ocTransformation lowered it is not rebuilt from the
// coordinates, which are left as they were. The next coordinate change replaces it.
void TGLBaseSceneObject::ForceLocalMatrix(const TMatrix4f& value)
{
    FLocalMatrix = value;
    FChanges.Exclude(TObjectChange::ocTransformation);
    FChanges.Include(TObjectChange::ocAbsoluteMatrix);
    FChanges.Include(TObjectChange::ocInvAbsoluteMatrix);
    if (FParent)
        FParent->SetBBChanges(FParent->FBBChanges + TObjectBBChange::oBBcChild);
}

// Recurses up the parents, stopping at the first one whose matrix is still valid. Vectors are rows
// here, so the local matrix stands on the left and the parent's on the right.
const TMatrix4f& TGLBaseSceneObject::AbsoluteMatrix()
{
    if (!FChanges.Contains(TObjectChange::ocAbsoluteMatrix))
        return FAbsoluteMatrix;
    RecomputeLocalMatrix();
    FAbsoluteAllocated = true;
    if (!FParent || FParent->FIsRoot)
        FAbsoluteMatrix = FLocalMatrix; // the root's own placement is not applied
    else
        FAbsoluteMatrix = MultiplyMatrix4f(FLocalMatrix, FParent->AbsoluteMatrix());
    FChanges.Exclude(TObjectChange::ocAbsoluteMatrix);
    FChanges.Include(TObjectChange::ocInvAbsoluteMatrix);
    return FAbsoluteMatrix;
}

void TGLBaseSceneObject::SetAbsoluteMatrix(const TMatrix4f& value)
{
    // The comparison needs a matrix that has been filled once; FAbsoluteAllocated says whether it
    // has.
    if (FAbsoluteAllocated && IdenticalMatrix4f(value, FAbsoluteMatrix))
        return;
    FAbsoluteAllocated = true;
    FAbsoluteMatrix = value;
    // From absolute = local x parent it follows that local = absolute x inverse(parent).
    if (FParent)
        SetMatrix(MultiplyMatrix4f(value, FParent->InvAbsoluteMatrix()));
    else
        SetMatrix(value);
}

const TMatrix4f& TGLBaseSceneObject::InvAbsoluteMatrix()
{
    if (!FChanges.Contains(TObjectChange::ocInvAbsoluteMatrix))
        return FInvAbsoluteMatrix;
    // At scale 1 the local matrix is a rotation and a move, so the cheaper similarity inverse will
    // do. The inverse of local x parent is inverse(parent) x inverse(local), hence the swapped
    // order. Other scales invert the full absolute matrix.
    if (FScaling.Equals({1, 1, 1, 0})) {
        RecomputeLocalMatrix();
        const TMatrix4f inverseLocal = InvertSimilarityMatrix(FLocalMatrix);
        // The root's placement is left out here as in the absolute matrix, so the two stay inverses.
        if (FParent && !FParent->FIsRoot)
            FInvAbsoluteMatrix = MultiplyMatrix4f(FParent->InvAbsoluteMatrix(), inverseLocal);
        else
            FInvAbsoluteMatrix = inverseLocal;
    } else {
        FInvAbsoluteMatrix = InvertedMatrix4f(AbsoluteMatrix());
    }
    FChanges.Exclude(TObjectChange::ocInvAbsoluteMatrix);
    return FInvAbsoluteMatrix;
}

TVector4f TGLBaseSceneObject::AbsolutePosition()
{
    return AbsoluteMatrix().W;
}

// The value needs a W of 1, or the parent's own position does not enter the conversion.
void TGLBaseSceneObject::SetAbsolutePosition(TVector4f value)
{
    if (FParent)
        value = FParent->AbsoluteToLocal(value);
    FPosition.SetAsVector(value);
}

TVector4f TGLBaseSceneObject::AbsoluteDirection()
{
    // The matrix row carries the scale of this object and its parents, so it is brought back to
    // unit length.
    return NormalizedXYZ(AbsoluteMatrix().Z);
}

void TGLBaseSceneObject::SetAbsoluteDirection(TVector4f value)
{
    if (FParent)
        value = FParent->AbsoluteToLocal(value);
    FDirection.SetAsVector(value);
}

TVector4f TGLBaseSceneObject::AbsoluteUp()
{
    return NormalizedXYZ(AbsoluteMatrix().Y);
}

void TGLBaseSceneObject::SetAbsoluteUp(TVector4f value)
{
    if (FParent)
        value = FParent->AbsoluteToLocal(value);
    FUp.SetAsVector(value);
}

TVector4f TGLBaseSceneObject::AbsoluteRight()
{
    return NormalizedXYZ(AbsoluteMatrix().X);
}

TVector4f TGLBaseSceneObject::AbsoluteLeft()
{
    return NegateVector4f(AbsoluteRight());
}

// Unlike AbsoluteRight this keeps the scale in its length; W is set to 0 so that it stays a
// direction. The Y and Z versions do the same.
TVector4f TGLBaseSceneObject::AbsoluteXVector()
{
    const TVector4f v = AbsoluteMatrix().X;
    return {v.X, v.Y, v.Z, 0.0f};
}

TVector4f TGLBaseSceneObject::AbsoluteYVector()
{
    const TVector4f v = AbsoluteMatrix().Y;
    return {v.X, v.Y, v.Z, 0.0f};
}

TVector4f TGLBaseSceneObject::AbsoluteZVector()
{
    const TVector4f v = AbsoluteMatrix().Z;
    return {v.X, v.Y, v.Z, 0.0f};
}

TVector4f TGLBaseSceneObject::AbsoluteScale()
{
    const TMatrix4f& m = AbsoluteMatrix();
    return {m.X.X, m.Y.Y, m.Z.Z, 0.0f};
}

void TGLBaseSceneObject::SetAbsoluteScale(TVector4f value)
{
    if (FParent)
        value = FParent->AbsoluteToLocal(value);
    FScaling.SetAsVector(value);
}

void TGLBaseSceneObject::SetAbsoluteAffineScale(TVector3f value)
{
    TVector4f s = AbsoluteScale();
    s.X = value.X;
    s.Y = value.Y;
    s.Z = value.Z;
    SetAbsoluteScale(s);
}

// W decides what is converted: 1 for a point, which takes the translation along, and 0 for a
// direction, which does not.
TVector4f TGLBaseSceneObject::AbsoluteToLocal(TVector4f v)
{
    return TransformVector4f(v, InvAbsoluteMatrix());
}

TVector3f TGLBaseSceneObject::AbsoluteToLocal(TVector3f v)
{
    return TransformPoint3f(v, InvAbsoluteMatrix());
}

TVector4f TGLBaseSceneObject::LocalToAbsolute(TVector4f v)
{
    return TransformVector4f(v, AbsoluteMatrix());
}

TVector3f TGLBaseSceneObject::LocalToAbsolute(TVector3f v)
{
    return TransformPoint3f(v, AbsoluteMatrix());
}

TVector4f TGLBaseSceneObject::Right() const
{
    // With direction Z and up Y this is Z x Y = (-1, 0, 0). Pitch, Slide and the pitch setters
    // work around or along this vector.
    return CrossVector4f(FDirection.AsVector(), FUp.AsVector());
}

TVector4f TGLBaseSceneObject::LeftVector() const
{
    return CrossVector4f(FUp.AsVector(), FDirection.AsVector());
}

// A null object is at distance 0, the same answer as an object in the same place. The squared form
// does likewise and saves the root where distances are merely compared.
float TGLBaseSceneObject::DistanceTo(TGLBaseSceneObject* object)
{
    return object ? DistanceVector4fXYZ(AbsolutePosition(), object->AbsolutePosition()) : 0.0f;
}

float TGLBaseSceneObject::SqrDistanceTo(TGLBaseSceneObject* object)
{
    return object ? SquaredDistanceVector4fXYZ(AbsolutePosition(), object->AbsolutePosition()) : 0.0f;
}

float TGLBaseSceneObject::DistanceTo(TVector4f point)
{
    return DistanceVector4fXYZ(AbsolutePosition(), point);
}

float TGLBaseSceneObject::SqrDistanceTo(TVector4f point)
{
    return SquaredDistanceVector4fXYZ(AbsolutePosition(), point);
}

// ---- Properties -------------------------------------------------------------------------------

void TGLBaseSceneObject::SetDirection(const TGLCustomCoordinates& value)
{
    const TVector4f v = value.AsVector();
    // A zero vector is ignored and the present direction stays. Set on the coordinates directly,
    // zero would be replaced by the Z axis in CoordinateChanged.
    if (v.X == 0.0f && v.Y == 0.0f && v.Z == 0.0f)
        return;
    FDirection.SetVector(v.X, v.Y, v.Z);
}

void TGLBaseSceneObject::SetUp(const TGLCustomCoordinates& value)
{
    const TVector4f v = value.AsVector();
    if (v.X == 0.0f && v.Y == 0.0f && v.Z == 0.0f)
        return;
    FUp.SetVector(v.X, v.Y, v.Z);
}

void TGLBaseSceneObject::SetScale(const TGLCustomCoordinates& value)
{
    FScaling.Assign(&value);
    TransformationChanged();
}

// Changes the recorded angles alone. The local matrix is built from direction and up, so the
// object does not turn; SetPitchAngle, SetTurnAngle and SetRollAngle turn it.
void TGLBaseSceneObject::SetRotation(const TGLCustomCoordinates& value)
{
    FRotation.Assign(&value);
    TransformationChanged();
}

void TGLBaseSceneObject::SetVisible(bool value)
{
    if (FVisible != value) {
        FVisible = value;
        NotifyChange(this);
    }
}

void TGLBaseSceneObject::SetPickable(bool value)
{
    if (FPickable != value) {
        FPickable = value;
        NotifyChange(this);
    }
}

void TGLBaseSceneObject::SetShowAxes(bool value)
{
    if (FShowAxes != value) {
        FShowAxes = value;
        NotifyChange(this);
    }
}

void TGLBaseSceneObject::SetObjectsSorting(TGLObjectsSorting value)
{
    if (FObjectsSorting != value) {
        FObjectsSorting = value;
        NotifyChange(this);
    }
}

void TGLBaseSceneObject::SetVisibilityCulling(TGLVisibilityCulling value)
{
    if (FVisibilityCulling != value) {
        FVisibilityCulling = value;
        NotifyChange(this);
    }
}

// ---- Behaviours, effects, progress ------------------------------------------------------------

TGLBehaviours& TGLBaseSceneObject::Behaviours()
{
    if (!FGLBehaviours)
        FGLBehaviours = std::make_unique<TGLBehaviours>(this);
    return *FGLBehaviours;
}

TGLObjectEffects& TGLBaseSceneObject::Effects()
{
    if (!FGLObjectEffects)
        FGLObjectEffects = std::make_unique<TGLObjectEffects>(this);
    return *FGLObjectEffects;
}

bool TGLBaseSceneObject::HasBehaviours() const
{
    return FGLBehaviours && FGLBehaviours->Count() > 0;
}

bool TGLBaseSceneObject::HasEffects() const
{
    return FGLObjectEffects && FGLObjectEffects->Count() > 0;
}

void TGLBaseSceneObject::SetBehaviours(const TGLBehaviours& value)
{
    Behaviours().Assign(&value);
}

void TGLBaseSceneObject::SetEffects(const TGLObjectEffects& value)
{
    Effects().Assign(&value);
}

// The cast is to a reference, so a class that is not a behaviour ends in std::bad_cast rather than
// in a null.
TGLBehaviour& TGLBaseSceneObject::GetOrCreateBehaviour(TXCollectionItemClass aClass)
{
    return dynamic_cast<TGLBehaviour&>(Behaviours().GetOrCreate(aClass));
}

TGLObjectEffect& TGLBaseSceneObject::GetOrCreateEffect(TXCollectionItemClass aClass)
{
    return dynamic_cast<TGLObjectEffect&>(Effects().GetOrCreate(aClass));
}

TGLBehaviour& TGLBaseSceneObject::AddNewBehaviour(TXCollectionItemClass aClass)
{
    // CanAdd is asked of the collection before the item is made; a class it turns down fails the
    // assertion.
    TL_ASSERT_IN(cUnit, Behaviours().CanAdd(aClass), "");
    return dynamic_cast<TGLBehaviour&>(Behaviours().CreateItem(aClass));
}

TGLObjectEffect& TGLBaseSceneObject::AddNewEffect(TXCollectionItemClass aClass)
{
    TL_ASSERT_IN(cUnit, Effects().CanAdd(aClass), "");
    return dynamic_cast<TGLObjectEffect&>(Effects().CreateItem(aClass));
}

// Children run first, last to first, then this object's behaviours, effects and progress event. A
// callback may free this object or another one, so what comes next is checked again after each
// step.
void TGLBaseSceneObject::DoProgress(const TProgressTimes& progressTime)
{
    // Keeps objects freed from here on in memory, this one included, so FFreed can still be read
    // after the callbacks. When the outermost pass closes, its destructor touches no member of
    // this object, which may be among the dead.
    TTraversal pass;
    const std::vector<TGLBaseSceneObject*> children = ChildrenSnapshot();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if (StillChild(*it))
            (*it)->DoProgress(progressTime);
    // A child's progress may have freed this object. It is still in memory but no longer in the
    // tree, so its own steps are skipped.
    if (FFreed)
        return;
    if (FGLBehaviours)
        FGLBehaviours->DoProgress(progressTime);
    if (FFreed)
        return;
    if (FGLObjectEffects)
        FGLObjectEffects->DoProgress(progressTime);
    if (!FFreed && FOnProgress)
        FOnProgress(*this, progressTime.deltaTime, progressTime.newTime);
}

// ---- Movement and rotation --------------------------------------------------------------------

void TGLBaseSceneObject::Lift(float distance)
{
    // Up is expressed in the parent's space and kept at unit length, so the distance counts in the
    // parent's units, whatever this object's scale. Move and Slide work the same way along their
    // axes.
    FPosition.AddScaledVector(FUp.AsVector(), distance);
    TransformationChanged();
}

void TGLBaseSceneObject::Move(float distance)
{
    FPosition.AddScaledVector(FDirection.AsVector(), distance);
    TransformationChanged();
}

void TGLBaseSceneObject::Slide(float distance)
{
    FPosition.AddScaledVector(Right(), distance);
    TransformationChanged();
}

void TGLBaseSceneObject::Translate(float tx, float ty, float tz)
{
    FPosition.Translate(TVector3f{tx, ty, tz});
}

void TGLBaseSceneObject::Pitch(float angle)
{
    {
        // The scope ends before TransformationChanged, so the change is announced once, with both
        // axes already turned.
        TCalculating calculating(*this);
        const float a = DegreesToRadiansSingle(angle);
        // Taken once, before up changes, so that both axes turn around the same vector and stay
        // square to each other.
        const TVector4f right = Right();
        FUp.Rotate(right, -a);
        FUp.Normalize();
        FDirection.Rotate(right, -a);
        FDirection.Normalize();
        const TVector4f d = FDirection.AsVector();
        // The angle is read back from the resulting direction instead of being summed up, so it
        // stays in step with the axes and does not gather rounding errors.
        FRotation.SetX(RecordedAngle(d.Y, d.X, d.Z, d.X, d.Y));
    }
    TransformationChanged();
}

void TGLBaseSceneObject::Turn(float angle)
{
    {
        TCalculating calculating(*this);
        const float a = DegreesToRadiansSingle(angle);
        const TVector4f up = FUp.AsVector();
        // Up lies on the rotation axis and does not move; turning it along only renews its unit
        // length.
        FUp.Rotate(up, a);
        FUp.Normalize();
        FDirection.Rotate(up, a);
        FDirection.Normalize();
        const TVector4f d = FDirection.AsVector();
        FRotation.SetY(RecordedAngle(d.X, d.Y, d.Z, d.X, d.Y));
    }
    TransformationChanged();
}

void TGLBaseSceneObject::Roll(float angle)
{
    {
        TCalculating calculating(*this);
        const float a = DegreesToRadiansSingle(angle);
        const TVector4f dir = FDirection.AsVector();
        FUp.Rotate(dir, a);
        FUp.Normalize();
        FDirection.Rotate(dir, a);
        FDirection.Normalize();
        const TVector4f r = Right();
        // Rolling leaves the direction where it was, so the angle is read from the right vector.
        FRotation.SetZ(RecordedAngle(r.Y, r.X, r.Z, r.X, r.Y));
    }
    TransformationChanged();
}

void TGLBaseSceneObject::SetPitchAngle(float value)
{
    if (value == FRotation.X())
        return;
    // While loading, only the number is stored; direction and up are left as they are.
    if (!FLoading) {
        {
            TCalculating calculating(*this);
            // Turns by the difference from the recorded angle: recorded 10 and value 30 give a
            // rotation of -20 degrees. The record must therefore be updated after this, not
            // before.
            const TMatrix4f m =
                AxisAngleRotationMatrix4f(Right(), DegreesToRadiansSingle(FRotation.X() - value));
            FUp.SetDirectVector(TransformedNormalized(FUp.AsVector(), m));
            FDirection.SetDirectVector(TransformedNormalized(FDirection.AsVector(), m));
        }
        TransformationChanged();
    }
    FRotation.SetDirectX(WrapDegrees(value));
}

void TGLBaseSceneObject::SetTurnAngle(float value)
{
    if (value == FRotation.Y())
        return;
    if (!FLoading) {
        {
            TCalculating calculating(*this);
            const TMatrix4f m =
                AxisAngleRotationMatrix4f(FUp.AsVector(), DegreesToRadiansSingle(FRotation.Y() - value));
            FUp.SetDirectVector(TransformedNormalized(FUp.AsVector(), m));
            FDirection.SetDirectVector(TransformedNormalized(FDirection.AsVector(), m));
        }
        TransformationChanged();
    }
    FRotation.SetDirectY(WrapDegrees(value));
}

void TGLBaseSceneObject::SetRollAngle(float value)
{
    if (value == FRotation.Z())
        return;
    if (!FLoading) {
        {
            TCalculating calculating(*this);
            const TMatrix4f m =
                AxisAngleRotationMatrix4f(FDirection.AsVector(), DegreesToRadiansSingle(FRotation.Z() - value));
            FUp.SetDirectVector(TransformedNormalized(FUp.AsVector(), m));
            FDirection.SetDirectVector(TransformedNormalized(FDirection.AsVector(), m));
        }
        TransformationChanged();
    }
    FRotation.SetDirectZ(WrapDegrees(value));
}

void TGLBaseSceneObject::ResetRotations()
{
    const TVector4f s = FScaling.AsVector();
    // Written out directly, since with direction Z and up Y the local matrix is just the scale on
    // the diagonal and the position in the last row.
    FLocalMatrix = cZeroMatrix4f;
    FLocalMatrix.X.X = s.X;
    FLocalMatrix.Y.Y = s.Y;
    FLocalMatrix.Z.Z = s.Z;
    FLocalMatrix.W = FPosition.AsVector();
    FRotation.SetDirectVector(cNullHmgPoint);
    FDirection.SetDirectVector(cZHmgVector);
    FUp.SetDirectVector(cYHmgVector);
    // Called for its invalidation of the absolute matrices and its notice; the flag it raises is
    // lowered again below.
    TransformationChanged();
    FChanges.Exclude(TObjectChange::ocTransformation); // the local matrix is already valid
}

void TGLBaseSceneObject::ResetAndPitchTurnRoll(float degX, float degY, float degZ)
{
    // Starts from the default axes, so the result depends on the three angles alone and not on the
    // earlier orientation.
    ResetRotations();
    const auto turnBy = [this](TVector4f axis, float degrees) {
        const TMatrix4f m = AxisAngleRotationMatrix4f(axis, degrees * cDegToRadSingle);
        FUp.SetDirectVector(TransformedNormalized(FUp.AsVector(), m));
        FDirection.SetDirectVector(TransformedNormalized(FDirection.AsVector(), m));
    };
    turnBy(Right(), degX);
    FRotation.SetDirectX(WrapDegrees(degX));
    // The axis is read again after the pitch, and the roll axis after the turn: each rotation is
    // about the object's axis as the previous one left it, so the order pitch, turn, roll is part
    // of the result.
    turnBy(FUp.AsVector(), degY);
    FRotation.SetDirectY(WrapDegrees(degY));
    turnBy(FDirection.AsVector(), degZ);
    FRotation.SetDirectZ(WrapDegrees(degZ));
    // Raises the flag again, which ResetRotations had lowered; without it Matrix() would return
    // the unrotated matrix.
    TransformationChanged();
    // Goes out while loading too, when TransformationChanged holds its own notice back.
    NotifyChange(this);
}

void TGLBaseSceneObject::RotateAbsolute(float rx, float ry, float rz)
{
    TMatrix4f m = Matrix();
    const float angles[3] = {rx, ry, rz};
    const TVector4f axes[3] = {cXHmgVector, cYHmgVector, cZHmgVector};
    // The object's matrices do not change until SetMatrix at the end, so the three world axes are
    // converted with the orientation from before the call.
    for (int k = 0; k < 3; ++k) {
        if (angles[k] == 0.0f)
            continue;
        // The world axis is a direction: it is taken into local space without the translation.
        const TVector4f axis = AbsoluteToLocal(axes[k]);
        const TMatrix4f r = AxisAngleRotationMatrix(Affine(axis), -DegreesToRadiansSingle(angles[k]));
        // On the left the rotation acts in the object's own space, before its placement, so the
        // position row of m comes through unchanged.
        m = MultiplyMatrix4f(r, m);
    }
    SetMatrix(m);
}

void TGLBaseSceneObject::RotateAbsolute(TVector3f axis, float angle)
{
    if (angle == 0.0f)
        return;
    const TVector4f localAxis = AbsoluteToLocal(Vector4(axis));
    const TMatrix4f r = AxisAngleRotationMatrix(Affine(localAxis), DegreesToRadiansSingle(angle));
    SetMatrix(MultiplyMatrix4f(r, Matrix()));
}

// Aims the direction at an absolute position and brings up as near to upVector as a right angle
// allows. The target must differ from the object's position and upVector must not lie on the line
// to it, as the cross product is zero there. From the origin to (0, 0, 5) with upVector Y: d is Z,
// right is (-1, 0, 0) and u is Y again.
void TGLBaseSceneObject::PointTo(TVector4f absolutePosition, TVector4f upVector)
{
    const TVector4f d = NormalizeVector4f(SubtractVector4f(absolutePosition, AbsolutePosition()));
    const TVector4f right = NormalizeVector4f(CrossVector4f(d, upVector));
    const TVector4f u = CrossVector4f(right, d);
    if (FParent) {
        FDirection.SetAsVector(FParent->AbsoluteToLocal(d));
        FUp.SetAsVector(FParent->AbsoluteToLocal(u));
    } else {
        FDirection.SetAsVector(d);
        FUp.SetAsVector(u);
    }
    TransformationChanged();
}

void TGLBaseSceneObject::PointTo(TGLBaseSceneObject& object, TVector4f upVector)
{
    PointTo(object.AbsolutePosition(), upVector);
}

// Orbits the target at a constant distance: pitchDelta changes the angle from this object's up
// axis and turnDelta goes around that axis, both in degrees. Only the position changes; the object
// is not turned towards the target. A null target does nothing.
void TGLBaseSceneObject::MoveObjectAround(TGLBaseSceneObject* anObject, float pitchDelta, float turnDelta)
{
    if (!anObject)
        return;
    const TVector4f ownPosition = AbsolutePosition();
    const TVector4f delta = SubtractVector4f(ownPosition, anObject->AbsolutePosition());
    const float r = LengthVector4fXYZ(delta);
    const TVector4f v = NormalizeVector4f(delta);
    const TVector4f up = AbsoluteUp();
    TVector4f axis = CrossVector4f(up, v);
    // Right above or below the target, up and v have no usable cross product, so X is taken as the
    // axis to tilt around.
    if (LengthVector4fXYZ(axis) < 0.001f)
        axis = cXHmgVector;
    else
        axis = NormalizeVector4f(axis);
    const float cosine = DotVector4fXYZ(up, Affine(v));
    // The angle between up and v through atan2; the max keeps the root from a negative number when
    // rounding takes the cosine past 1.
    float p = std::atan2(std::sqrt(std::max(0.0f, 1.0f - cosine * cosine)), cosine);
    // Stays 0.025 radians, about 1.4 degrees, away from either pole, where the turn would lose its
    // meaning. From 90 degrees, a pitchDelta of 10 gives 100, while 120 would give 210 and is held
    // at about 178.6.
    p = ClampSingle(p + DegreesToRadiansSingle(pitchDelta), 0.025f, std::numbers::pi_v<float> - 0.025f);
    TVector4f w = up;
    RotateVector4fAroundAxis4f(w, axis, -p);
    RotateVector4fAroundAxis4f(w, up, -DegreesToRadiansSingle(turnDelta));
    ScaleVector4fInPlace(w, r);
    // Own position plus (w - delta) is the target plus w, as delta is own position minus target.
    TVector4f newPosition = AddVector4f(ownPosition, SubtractVector4f(w, delta));
    newPosition.W = 1.0f;
    if (FParent)
        newPosition = FParent->AbsoluteToLocal(newPosition);
    FPosition.SetAsVector(newPosition);
}

// Orbits without the pole limit of MoveObjectAround: the up axis is carried along, so the object
// can pass over the top, and it is aimed at the target again at the end.
void TGLBaseSceneObject::MoveObjectAllAround(TGLBaseSceneObject* anObject, float pitchDelta, float turnDelta)
{
    if (!anObject)
        return;
    const TVector4f target = anObject->AbsolutePosition();
    const TVector4f own = AbsolutePosition();
    const TVector4f f = NormalizeVector4f(SubtractVector4f(target, own));
    TVector4f u = NormalizeVector4f(AbsoluteUp());
    TVector4f right;
    // Up to 0.99 the line of sight and up are more than about 8 degrees apart and give a usable
    // right vector. Nearer than that a new up is made from the X axis, or from Y if the line of
    // sight runs along X.
    if (std::fabs(DotVector4fXYZ(f, Affine(u))) <= 0.99f) {
        right = CrossVector4f(f, u);
        u = CrossVector4f(right, f);
    } else {
        TVector4f a = cXHmgVector;
        if (std::fabs(DotVector4fXYZ(a, Affine(f))) > 0.99f)
            a = cYHmgVector;
        u = CrossVector4f(a, f);
        right = CrossVector4f(f, u);
    }
    TVector4f o = SubtractVector4f(own, target);
    RotateVector4fAroundAxis4f(o, right, DegreesToRadiansSingle(-pitchDelta));
    RotateVector4fAroundAxis4f(o, u, DegreesToRadiansSingle(-turnDelta));
    SetAbsolutePosition(AddVector4f(target, o));
    RotateVector4fAroundAxis4f(u, right, DegreesToRadiansSingle(-pitchDelta));
    SetAbsoluteUp(u);
    // Measured from the position just set, and done last so that the aim is the final word on the
    // orientation.
    SetAbsoluteDirection(SubtractVector4f(target, AbsolutePosition()));
}

// ---- Bounding volumes -------------------------------------------------------------------------

TVector4f TGLBaseSceneObject::AxisAlignedDimensionsUnscaled()
{
    // Half extents, not full sizes: a cube with sides of 1 around the object's origin.
    return {0.5f, 0.5f, 0.5f, 0.0f};
}

TVector4f TGLBaseSceneObject::AxisAlignedDimensions()
{
    TVector4f d = AxisAlignedDimensionsUnscaled();
    MultiplyVector4fInPlace(d, FScaling.AsVector());
    return d;
}

float TGLBaseSceneObject::BoundingSphereRadius()
{
    // Half the diagonal of the box: 0.866 for the default half extents of 0.5, and 1.732 at scale
    // 2 on all axes.
    return LengthVector4fXYZ(AxisAlignedDimensions());
}

float TGLBaseSceneObject::BoundingSphereRadiusUnscaled()
{
    return LengthVector4fXYZ(AxisAlignedDimensionsUnscaled());
}

float TGLBaseSceneObject::BarycenterSqrDistanceTo(TVector4f point)
{
    return SquaredDistanceVector4fXYZ(BarycenterAbsolutePosition(), point);
}

TAABB TGLBaseSceneObject::AxisAlignedBoundingBoxUnscaled(bool includeChildren)
{
    TAABB box = AABBFromHalfExtents(Affine(AxisAlignedDimensionsUnscaled()));
    if (includeChildren)
        for (const auto& c : FChildren) {
            TAABB childBox = c->AxisAlignedBoundingBoxUnscaled(true);
            // The child's matrix already holds the child's scale, which is why the recursion asks
            // for the unscaled box; the scaled one would count it twice. This object's own scale
            // is added in AxisAlignedBoundingBox.
            TransformAABB(childBox, c->Matrix());
            UniteAABBInPlace(box, childBox);
        }
    return box;
}

TAABB TGLBaseSceneObject::AxisAlignedBoundingBox(bool includeChildren)
{
    TAABB box = AxisAlignedBoundingBoxUnscaled(includeChildren);
    ScaleAABB(box, FScaling.AsAffineVector());
    return box;
}

THmgBoundingBox TGLBaseSceneObject::BoundingBox(bool includeChildren, bool useBarycenter)
{
    THmgBoundingBox box = HmgBoundingBoxFromAABB(AxisAlignedBoundingBox(includeChildren));
    if (useBarycenter)
        TranslateHmgBoundingBox(
            box, SubtractVector4f(AbsoluteToLocal(BarycenterAbsolutePosition()), FPosition.AsVector()));
    return box;
}

THmgBoundingBox TGLBaseSceneObject::BoundingBoxUnscaled(bool includeChildren, bool useBarycenter)
{
    THmgBoundingBox box = HmgBoundingBoxFromAABB(AxisAlignedBoundingBoxUnscaled(includeChildren));
    if (useBarycenter)
        TranslateHmgBoundingBox(
            box, SubtractVector4f(AbsoluteToLocal(BarycenterAbsolutePosition()), FPosition.AsVector()));
    return box;
}

THmgBoundingBox TGLBaseSceneObject::BoundingBoxAbsolute(bool includeChildren, bool useBarycenter)
{
    // Starts from the unscaled box because the absolute matrix applied to the corners brings the
    // scale with it.
    THmgBoundingBox box = BoundingBoxUnscaled(includeChildren, false);
    for (TVector4f& c : box.BBox)
        c = LocalToAbsolute(c);
    if (useBarycenter)
        TranslateHmgBoundingBox(box, SubtractVector4f(BarycenterAbsolutePosition(), AbsolutePosition()));
    return box;
}

TAABB TGLBaseSceneObject::AxisAlignedBoundingBoxAbsolute(bool includeChildren, bool useBarycenter)
{
    return AABBFromHmgBoundingBox(BoundingBoxAbsolute(includeChildren, useBarycenter));
}

THmgBoundingBox TGLBaseSceneObject::BoundingBoxPersonalUnscaled()
{
    THmgBoundingBox box = HmgBoundingBoxFromAABB(AxisAlignedBoundingBoxUnscaled(false));
    TranslateHmgBoundingBox(box, AbsoluteToLocal(BarycenterAbsolutePosition()));
    return box;
}

// The cached form: recomputed only after a structure change has been noted. The flag is lowered
// directly, since clearing it does not concern the parents.
const THmgBoundingBox& TGLBaseSceneObject::BoundingBoxPersonalUnscaledEx()
{
    if (FBBChanges.Contains(TObjectBBChange::oBBcStructure)) {
        FBoundingBoxPersonalUnscaled = BoundingBoxPersonalUnscaled();
        FBBChanges.Exclude(TObjectBBChange::oBBcStructure);
    }
    return FBoundingBoxPersonalUnscaled;
}

const THmgBoundingBox& TGLBaseSceneObject::BoundingBoxOfChildrenEx()
{
    if (FBBChanges.Contains(TObjectBBChange::oBBcChild)) {
        const THmgBoundingBox nullBox = NullBoundingBox();
        FBoundingBoxOfChildren = nullBox;
        for (const auto& c : FChildren) {
            // A copy, as it is transformed into this object's space below and the child's cached
            // box must stay in the child's.
            THmgBoundingBox b = c->BoundingBoxIncludingChildrenEx();
            if (IdenticalHmgBoundingBox(b, nullBox))
                continue;
            TransformHmgBoundingBox(b, c->Matrix());
            // The first real box replaces the null box instead of being united with it, which
            // would draw the origin in: a child spanning 5 to 6 on X would yield 0 to 6.
            if (IdenticalHmgBoundingBox(FBoundingBoxOfChildren, nullBox))
                FBoundingBoxOfChildren = b;
            else
                UniteHmgBoundingBoxes(FBoundingBoxOfChildren, b);
        }
        FBBChanges.Exclude(TObjectBBChange::oBBcChild);
    }
    return FBoundingBoxOfChildren;
}

const THmgBoundingBox& TGLBaseSceneObject::BoundingBoxIncludingChildrenEx()
{
    if (FBBChanges.Contains(TObjectBBChange::oBBcStructure) || FBBChanges.Contains(TObjectBBChange::oBBcChild)) {
        const THmgBoundingBox nullBox = NullBoundingBox();
        // This call lowers the structure flag, and BoundingBoxOfChildrenEx lowers the child flag
        // in either branch, so the united box counts as valid afterwards.
        const THmgBoundingBox personal = BoundingBoxPersonalUnscaledEx();
        if (IdenticalHmgBoundingBox(personal, nullBox)) {
            FBoundingBoxIncludingChildren = BoundingBoxOfChildrenEx();
        } else {
            FBoundingBoxIncludingChildren = personal;
            const THmgBoundingBox children = BoundingBoxOfChildrenEx();
            if (!IdenticalHmgBoundingBox(children, nullBox))
                UniteHmgBoundingBoxes(FBoundingBoxIncludingChildren, children);
        }
    }
    return FBoundingBoxIncludingChildren;
}

TAABB TGLBaseSceneObject::AxisAlignedBoundingBoxEx()
{
    TAABB box = AABBFromHmgBoundingBox(BoundingBoxIncludingChildrenEx());
    // The cached box is unscaled, so the object's own scale is applied to the result and not
    // stored.
    ScaleAABB(box, FScaling.AsAffineVector());
    return box;
}

TAABB TGLBaseSceneObject::AxisAlignedBoundingBoxAbsoluteEx()
{
    THmgBoundingBox box = BoundingBoxIncludingChildrenEx();
    TransformHmgBoundingBox(box, AbsoluteMatrix());
    return AABBFromHmgBoundingBox(box);
}

bool TGLBaseSceneObject::PointInObject(TVector4f point)
{
    const TVector4f p = TransformVector4f(point, InvAbsoluteMatrix());
    const TVector4f d = AxisAlignedDimensions();
    const TVector4f s = FScaling.AsVector();
    // The inverse matrix takes the scale out of p, so it is put back before comparing with the
    // scaled half extents. At scale 2 a point 0.9 from the centre has p = 0.45, comes back as 0.9
    // and lies within 1.0.
    return std::fabs(s.X * p.X) <= d.X && std::fabs(s.Y * p.Y) <= d.Y && std::fabs(s.Z * p.Z) <= d.Z;
}

bool TGLBaseSceneObject::RayCastIntersect(TVector4f rayStart, TVector4f rayVector, TVector4f* intersectPoint,
                                          TVector4f* intersectNormal)
{
    const TVector4f centre = AbsolutePosition();
    // The test is against the bounding sphere, so a ray may hit although it passes beside the box.
    // Both output pointers may be null, and neither is written on a miss.
    const TRaySphereHits hits = RaySphereHits(rayStart, rayVector, centre, BoundingSphereRadius());
    if (hits.Count <= 0)
        return false;
    if (intersectPoint)
        *intersectPoint = hits.I1;
    if (intersectNormal)
        *intersectNormal = NormalizeVector4f(SubtractVector4f(hits.I1, centre));
    return true;
}

// The outline is that of the bounding sphere: a ring of 21 points around the origin, square to the
// line to SeenFrom, with a fan of caps on request. SeenFrom must not be zero, because it fixes the
// plane of the ring.
std::unique_ptr<TGLSilhouette> TGLBaseSceneObject::GenerateSilhouette(const TGLSilhouetteParameters& p)
{
    const float r = BoundingSphereRadiusUnscaled();
    const float d = LengthVector3f(p.SeenFrom);
    float radius = 0.0f;
    switch (p.Style) {
    case TGLSilhouetteStyle::ssOmni:
        radius = SphereApparentRadius(d, r);
        break;
    case TGLSilhouetteStyle::ssParallel:
        radius = r;
        break;
    default:
        TL_ASSERT_IN(cUnit, false, nullptr);
    }
    radius *= 0.98f;
    TVector3f a = CrossVector3f(p.SeenFrom, {1, 0, 0});
    // SeenFrom along the X axis has no cross product with X, so Y takes its place.
    if (LengthVector3f(a) < 0.001f)
        a = CrossVector3f(p.SeenFrom, {0, 1, 0});
    TVector3f b = CrossVector3f(p.SeenFrom, a);
    NormalizeVector3fInPlace(a);
    NormalizeVector3fInPlace(b);
    constexpr int cRim = 21;
    constexpr float cStep = 0.2991993f; // 2 pi / 21
    auto result = std::make_unique<TGLSilhouette>();
    for (int i = 0; i < cRim; ++i) {
        const float angle = float(i) * cStep;
        const TVector3f v = AddVector3f(ScaleVector3f(a, std::sin(angle) * radius), ScaleVector3f(b, std::cos(angle) * radius));
        result->Vertices().AddPoint(v.X, v.Y, v.Z);
        // The modulo closes the ring: edge 20 runs from point 20 back to point 0.
        result->AddIndexedEdgeToSilhouette(i, (i + 1) % cRim);
        if (p.CappingRequired)
            result->AddIndexedCapToSilhouette(cRim, i, (i + 1) % cRim);
    }
    // The caps above refer to this centre as point 21, before it exists. It must therefore be
    // added after the 21 rim points and nothing may be added in between.
    if (p.CappingRequired)
        result->Vertices().AddPoint(0.0f, 0.0f, 0.0f);
    return result;
}

// ---- Copying ----------------------------------------------------------------------------------

void TGLBaseSceneObject::Assign(const TPersistent* source)
{
    // The const is cast away because Matrix() may have to rebuild the source's cached matrix.
    auto* src = const_cast<TGLBaseSceneObject*>(dynamic_cast<const TGLBaseSceneObject*>(source));
    if (!src) {
        TGLCoordinatesUpdateAbleComponent::Assign(source);
        return;
    }
    if (src == this)
        return;
    // DeleteChildren below would destroy a source that is a descendant, and copying an ancestor
    // would add to the very tree being copied.
    TL_ASSERT_IN(cUnit, !IsSelfOrAncestorOf(src) && !src->IsSelfOrAncestorOf(this),
                 "An object cannot copy its own ancestor or descendant");
    DestroyHandlesOfSubtree();
    FVisible = src->FVisible;
    SetMatrix(src->Matrix());
    FShowAxes = src->FShowAxes;
    FObjectsSorting = src->FObjectsSorting;
    FVisibilityCulling = src->FVisibilityCulling;
    // Copied separately, since SetMatrix takes over the orientation but leaves the recorded angles
    // alone.
    FRotation.Assign(&src->FRotation);
    DeleteChildren();
    if (FScene)
        FScene->BeginUpdate();
    for (const auto& c : src->FChildren) {
        // The empty copy joins the tree first and is filled afterwards; its own Assign then builds
        // the next level the same way.
        TGLBaseSceneObject& copy = AddChild(c->CreateSameClass());
        copy.Assign(c.get());
    }
    if (FScene)
        FScene->EndUpdate();
    FOnProgress = src->FOnProgress;
    // A source without a collection removes the one here, so nothing of the former behaviours or
    // effects remains.
    if (src->FGLBehaviours)
        Behaviours().Assign(src->FGLBehaviours.get());
    else
        FGLBehaviours.reset();
    if (src->FGLObjectEffects)
        Effects().Assign(src->FGLObjectEffects.get());
    else
        FGLObjectEffects.reset();
    FTag = src->FTag;
    FTagFloat = src->FTagFloat;
}

// ---- Root -------------------------------------------------------------------------------------

TGLSceneRootObject::TGLSceneRootObject(TComponent* owner) : TGLBaseSceneObject(owner)
{
    auto* scene = dynamic_cast<TGLScene*>(owner);
    TL_ASSERT_IN(cUnit, scene != nullptr, nullptr);
    // Makes StructureChanged send a notice on each call, also while an earlier change is still
    // pending.
    FObjectStyle.Include(TGLObjectStyle::osDirectDraw);
    // Keeps the root's own placement out of the absolute matrices of its children.
    FIsRoot = true;
    // The root has no parent to get its scene from, so it takes it from its owner, which must be a
    // TGLScene; objects added later receive it through AddChild or Insert.
    AttachSubtreeToScene(scene);
}

} // namespace tl::scene
