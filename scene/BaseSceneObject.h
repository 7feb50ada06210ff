#pragma once
// TGLBaseSceneObject: a node of the scene tree. It owns its children, its five coordinates, its
// behaviours and effects; its local, absolute and inverse matrices are derived from the coordinates
// lazily, on the next read, driven by change flags. A change of an object marks its own local matrix
// and the absolute matrices of its whole subtree stale; nothing is recomputed eagerly.
#include "foundation/BaseClasses.h"
#include "foundation/GeometryBB.h"
#include "foundation/XCollection.h"
#include "render/RenderContextInfo.h"
#include "scene/Coordinates.h"
#include "scene/FreeNotification.h"
#include "scene/SceneTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tl::render {
class TGLListHandle;
} // namespace tl::render

namespace tl::foundation {
class TVirtualReader;
class TVirtualWriter;
} // namespace tl::foundation

namespace tl::scene {

using tl::foundation::THmgBoundingBox;
using tl::foundation::TAABB;
using tl::foundation::TProgressTimes;

class TGLScene;
class TGLBehaviour;
class TGLBehaviours;
class TGLObjectEffect;
class TGLObjectEffects;
class TGLSilhouette;
struct TGLSilhouetteParameters;

enum class TGLObjectStyle : std::uint8_t
{
    osDirectDraw,
    osIgnoreDepthBuffer,
    osNoVisibilityCulling
};
enum class TObjectChange : std::uint8_t
{
    ocTransformation,
    ocAbsoluteMatrix,
    ocInvAbsoluteMatrix,
    ocStructure
};
enum class TObjectBBChange : std::uint8_t
{
    oBBcChild,
    oBBcStructure
};
using tl::render::TGLObjectsSorting;
using tl::render::TGLVisibilityCulling;
using tl::render::TRenderContextInfo;

using TGLObjectStyles = TSet<TGLObjectStyle>;
using TObjectChanges = TSet<TObjectChange>;
using TObjectBBChanges = TSet<TObjectBBChange>;

/// Sender, deltaTime and newTime (seconds) of one cadencer step.
using TGLProgressEvent = std::function<void(tl::foundation::TObject& sender, double deltaTime, double newTime)>;
using TGLObjectNotifyEvent = std::function<void(class TGLBaseSceneObject& sender)>;

/// The eight corners (0, 0, 0, 1): the empty box of the caches.
[[nodiscard]] THmgBoundingBox NullBoundingBox();

class TGLBaseSceneObject : public TGLCoordinatesUpdateAbleComponent, public TFreeNotifier
{
public:
    explicit TGLBaseSceneObject(tl::foundation::TComponent* owner = nullptr);
    ~TGLBaseSceneObject() override;
    [[nodiscard]] const char* ClassName() const override { return "TGLBaseSceneObject"; }
    /// A new, detached object of the same class (used to copy subtrees).
    [[nodiscard]] virtual std::unique_ptr<TGLBaseSceneObject> CreateSameClass() const;

    [[nodiscard]] const std::string& Name() const { return FName; }
    void SetName(std::string_view value) { FName = value; }

    // ---- The tree ------------------------------------------------------------------------------
    [[nodiscard]] std::int32_t Count() const { return std::int32_t(FChildren.size()); }
    /// Asserts a valid index.
    [[nodiscard]] TGLBaseSceneObject& Children(std::int32_t index) const;
    [[nodiscard]] TGLBaseSceneObject* Parent() const { return FParent; }
    [[nodiscard]] TGLScene* Scene() const { return FScene; }
    [[nodiscard]] std::int32_t Index() const;
    /// Clamped to the parent's range; nothing without a parent.
    void SetIndex(std::int32_t value);
    [[nodiscard]] std::int32_t IndexOfChild(const TGLBaseSceneObject* child) const;

    /// Appends a child; a child that sits in another tree is taken out of it first.
    TGLBaseSceneObject& AddChild(std::unique_ptr<TGLBaseSceneObject> child);
    template <typename T, typename... Args>
    T& AddNewChild(Args&&... args)
    {
        auto child = std::make_unique<T>(Owner(), std::forward<Args>(args)...);
        T& ref = *child;
        AddChild(std::move(child));
        return ref;
    }
    template <typename T, typename... Args>
    T& AddNewChildFirst(Args&&... args)
    {
        auto child = std::make_unique<T>(Owner(), std::forward<Args>(args)...);
        T& ref = *child;
        Insert(0, std::move(child));
        return ref;
    }
    TGLBaseSceneObject& Insert(std::int32_t index, std::unique_ptr<TGLBaseSceneObject> child);
    /// Moves an object of a tree (with its subtree) to this object's list at index.
    void Insert(std::int32_t index, TGLBaseSceneObject& child);
    /// Takes the child out of the list and gives it to the caller; with keepChildren its children
    /// stay here (appended from the last to the first). None when child is not a child of this.
    std::unique_ptr<TGLBaseSceneObject> Remove(TGLBaseSceneObject& child, bool keepChildren);
    void DeleteChildren();
    /// Moves this object (and its subtree) under newParent. With none the object leaves its tree
    /// and the caller receives it; an object without parent joins a tree through AddChild.
    std::unique_ptr<TGLBaseSceneObject> MoveTo(TGLBaseSceneObject* newParent);
    /// Frees the object, which must sit in a tree. During a progress or render pass the object
    /// leaves the tree at once and is destroyed when the pass ends, so it is not visited again.
    void Free();

    void MoveUp();
    void MoveDown();
    void MoveFirst();
    void MoveLast();
    void MoveChildUp(std::int32_t index);
    void MoveChildDown(std::int32_t index);
    void MoveChildFirst(std::int32_t index);
    void MoveChildLast(std::int32_t index);
    void ExchangeChildren(std::int32_t i, std::int32_t j);
    void ExchangeChildrenSafe(std::int32_t i, std::int32_t j);
    /// Case-insensitive; without ownChildrenOnly a deeper match under an earlier child wins.
    [[nodiscard]] TGLBaseSceneObject* FindChild(std::string_view name, bool ownChildrenOnly) const;
    virtual void AttachSubtreeToScene(TGLScene* scene);
    void DestroyHandlesOfSubtree();
    /// Releases the display lists of this object (overrides release their materials too).
    virtual void DestroyHandles();
    void SetOnAddedToParent(TGLObjectNotifyEvent handler) { FOnAddedToParent = std::move(handler); }

    // ---- Update counting and notices -----------------------------------------------------------
    virtual void BeginUpdate() { ++FUpdateCount; }
    virtual void EndUpdate();
    [[nodiscard]] bool IsUpdating() const { return FUpdateCount != 0 || FLoading; }
    void NotifyChange(tl::foundation::TObject* sender) override;
    void CoordinateChanged(TGLCustomCoordinates& sender) override;
    virtual void StructureChanged();
    void ClearStructureChanged();
    void TransformationChanged();
    [[nodiscard]] TObjectChanges Changes() const { return FChanges; }
    [[nodiscard]] TObjectBBChanges BBChanges() const { return FBBChanges; }
    void SetBBChanges(TObjectBBChanges value);
    [[nodiscard]] TGLObjectStyles ObjectStyle() const { return FObjectStyle; }
    void SetObjectStyle(TGLObjectStyles value) { FObjectStyle = value; }
    /// Between BeginLoading and EndLoading the object behaves as while read from a stream.
    void BeginLoading() { FLoading = true; }
    [[nodiscard]] bool Loading() const { return FLoading; }
    virtual void Loaded();

    // ---- Matrices -------------------------------------------------------------------------------
    [[nodiscard]] const TMatrix4f& Matrix();
    void SetMatrix(const TMatrix4f& value);
    void ForceLocalMatrix(const TMatrix4f& value);
    [[nodiscard]] const TMatrix4f& AbsoluteMatrix();
    void SetAbsoluteMatrix(const TMatrix4f& value);
    [[nodiscard]] const TMatrix4f& InvAbsoluteMatrix();
    /// As stored, without bringing them up to date.
    [[nodiscard]] const TMatrix4f& LocalMatrix() const { return FLocalMatrix; }
    [[nodiscard]] const TMatrix4f& DirectAbsoluteMatrix() const { return FAbsoluteMatrix; }

    [[nodiscard]] TVector4f AbsolutePosition();
    void SetAbsolutePosition(TVector4f value);
    [[nodiscard]] TVector3f AbsoluteAffinePosition() { return Affine(AbsolutePosition()); }
    void SetAbsoluteAffinePosition(TVector3f value) { SetAbsolutePosition(Point4(value)); }
    [[nodiscard]] TVector4f AbsoluteDirection();
    void SetAbsoluteDirection(TVector4f value);
    [[nodiscard]] TVector3f AbsoluteAffineDirection() { return Affine(AbsoluteDirection()); }
    void SetAbsoluteAffineDirection(TVector3f value) { SetAbsoluteDirection(Vector4(value)); }
    [[nodiscard]] TVector4f AbsoluteUp();
    void SetAbsoluteUp(TVector4f value);
    [[nodiscard]] TVector3f AbsoluteAffineUp() { return Affine(AbsoluteUp()); }
    void SetAbsoluteAffineUp(TVector3f value) { SetAbsoluteUp(Vector4(value)); }
    [[nodiscard]] TVector4f AbsoluteRight();
    [[nodiscard]] TVector4f AbsoluteLeft();
    [[nodiscard]] TVector4f AbsoluteXVector();
    [[nodiscard]] TVector4f AbsoluteYVector();
    [[nodiscard]] TVector4f AbsoluteZVector();
    [[nodiscard]] TVector4f AbsoluteScale();
    void SetAbsoluteScale(TVector4f value);
    [[nodiscard]] TVector3f AbsoluteAffineScale() { return Affine(AbsoluteScale()); }
    void SetAbsoluteAffineScale(TVector3f value);
    [[nodiscard]] TVector4f AbsoluteToLocal(TVector4f v);
    [[nodiscard]] TVector3f AbsoluteToLocal(TVector3f v);
    [[nodiscard]] TVector4f LocalToAbsolute(TVector4f v);
    [[nodiscard]] TVector3f LocalToAbsolute(TVector3f v);
    [[nodiscard]] TVector4f Right() const;
    [[nodiscard]] TVector4f LeftVector() const;
    [[nodiscard]] TVector3f AffineRight() const { return Affine(Right()); }
    [[nodiscard]] TVector3f AffineLeftVector() const { return Affine(LeftVector()); }
    [[nodiscard]] float DistanceTo(TGLBaseSceneObject* object);
    [[nodiscard]] float SqrDistanceTo(TGLBaseSceneObject* object);
    [[nodiscard]] float DistanceTo(TVector4f point);
    [[nodiscard]] float SqrDistanceTo(TVector4f point);
    [[nodiscard]] float DistanceTo(TVector3f point) { return DistanceTo(Point4(point)); }
    [[nodiscard]] float SqrDistanceTo(TVector3f point) { return SqrDistanceTo(Point4(point)); }

    // ---- Coordinates and properties -------------------------------------------------------------
    [[nodiscard]] TGLCoordinates3& Position() { return FPosition; }
    [[nodiscard]] TGLCoordinates3& Direction() { return FDirection; }
    [[nodiscard]] TGLCoordinates3& Up() { return FUp; }
    [[nodiscard]] TGLCoordinates3& Scale() { return FScaling; }
    [[nodiscard]] TGLCoordinates3& Rotation() { return FRotation; }
    void SetPosition(const TGLCustomCoordinates& value) { FPosition.SetPoint(value.AsVector()); }
    /// Ignored for a zero vector.
    void SetDirection(const TGLCustomCoordinates& value);
    void SetUp(const TGLCustomCoordinates& value);
    void SetScale(const TGLCustomCoordinates& value);
    void SetRotation(const TGLCustomCoordinates& value);
    [[nodiscard]] bool Visible() const { return FVisible; }
    virtual void SetVisible(bool value);
    [[nodiscard]] virtual bool VisibleState() const { return FVisible; }
    [[nodiscard]] bool Pickable() const { return FPickable; }
    virtual void SetPickable(bool value);
    [[nodiscard]] virtual bool PickableState() const { return FPickable; }
    [[nodiscard]] bool ShowAxes() const { return FShowAxes; }
    void SetShowAxes(bool value);
    [[nodiscard]] TGLObjectsSorting ObjectsSorting() const { return FObjectsSorting; }
    void SetObjectsSorting(TGLObjectsSorting value);
    [[nodiscard]] TGLVisibilityCulling VisibilityCulling() const { return FVisibilityCulling; }
    void SetVisibilityCulling(TGLVisibilityCulling value);
    void SetOnProgress(TGLProgressEvent handler) { FOnProgress = std::move(handler); }
    void SetOnPicked(TGLObjectNotifyEvent handler) { FOnPicked = std::move(handler); }
    [[nodiscard]] const TGLObjectNotifyEvent& OnPicked() const { return FOnPicked; }
    tl::foundation::TObject* FTagObject = nullptr; ///< not owned
    float FTagFloat = 0.0f;
    std::int32_t FTag = 0;

    // ---- Behaviours and effects -----------------------------------------------------------------
    /// Created on first use.
    [[nodiscard]] TGLBehaviours& Behaviours();
    [[nodiscard]] TGLObjectEffects& Effects();
    [[nodiscard]] bool HasBehaviours() const;
    [[nodiscard]] bool HasEffects() const;
    void SetBehaviours(const TGLBehaviours& value);
    void SetEffects(const TGLObjectEffects& value);
    /// The first item of the class (or a subclass), or a new one; a class of another kind fails an
    /// assertion.
    TGLBehaviour& GetOrCreateBehaviour(tl::foundation::TXCollectionItemClass aClass);
    TGLObjectEffect& GetOrCreateEffect(tl::foundation::TXCollectionItemClass aClass);
    /// A new item of the class; a class the collection refuses fails an assertion.
    TGLBehaviour& AddNewBehaviour(tl::foundation::TXCollectionItemClass aClass);
    TGLObjectEffect& AddNewEffect(tl::foundation::TXCollectionItemClass aClass);

    // ---- Progress ------------------------------------------------------------------------------
    /// Children (last to first), behaviours, effects, then OnProgress.
    void DoProgress(const TProgressTimes& progressTime) override;

    // ---- Movement and rotation -----------------------------------------------------------------
    void Lift(float distance);
    void Move(float distance);
    void Slide(float distance);
    void Translate(float tx, float ty, float tz);
    void Pitch(float angle);
    void Turn(float angle);
    void Roll(float angle);
    [[nodiscard]] float PitchAngle() const { return FRotation.X(); }
    [[nodiscard]] float TurnAngle() const { return FRotation.Y(); }
    [[nodiscard]] float RollAngle() const { return FRotation.Z(); }
    void SetPitchAngle(float value);
    void SetTurnAngle(float value);
    void SetRollAngle(float value);
    void ResetRotations();
    void ResetAndPitchTurnRoll(float degX, float degY, float degZ);
    void RotateAbsolute(float rx, float ry, float rz);
    void RotateAbsolute(TVector3f axis, float angle);
    void PointTo(TVector4f absolutePosition, TVector4f upVector);
    void PointTo(TGLBaseSceneObject& object, TVector4f upVector);
    void MoveObjectAround(TGLBaseSceneObject* anObject, float pitchDelta, float turnDelta);
    void MoveObjectAllAround(TGLBaseSceneObject* anObject, float pitchDelta, float turnDelta);

    // ---- Bounding volumes (local space unless named Absolute) ---------------------------------
    [[nodiscard]] virtual bool Blended() { return false; }
    [[nodiscard]] virtual TVector4f AxisAlignedDimensionsUnscaled();
    [[nodiscard]] virtual TVector4f AxisAlignedDimensions();
    [[nodiscard]] float BoundingSphereRadius();
    [[nodiscard]] float BoundingSphereRadiusUnscaled();
    [[nodiscard]] virtual TVector4f BarycenterAbsolutePosition() { return AbsolutePosition(); }
    [[nodiscard]] float BarycenterSqrDistanceTo(TVector4f point);
    [[nodiscard]] TAABB AxisAlignedBoundingBoxUnscaled(bool includeChildren = true);
    [[nodiscard]] TAABB AxisAlignedBoundingBox(bool includeChildren = true);
    [[nodiscard]] THmgBoundingBox BoundingBox(bool includeChildren = true, bool useBarycenter = false);
    [[nodiscard]] THmgBoundingBox BoundingBoxUnscaled(bool includeChildren = true, bool useBarycenter = false);
    [[nodiscard]] THmgBoundingBox BoundingBoxAbsolute(bool includeChildren = true, bool useBarycenter = false);
    [[nodiscard]] TAABB AxisAlignedBoundingBoxAbsolute(bool includeChildren = true, bool useBarycenter = false);
    [[nodiscard]] virtual THmgBoundingBox BoundingBoxPersonalUnscaled();
    [[nodiscard]] const THmgBoundingBox& BoundingBoxPersonalUnscaledEx();
    [[nodiscard]] const THmgBoundingBox& BoundingBoxOfChildrenEx();
    [[nodiscard]] const THmgBoundingBox& BoundingBoxIncludingChildrenEx();
    [[nodiscard]] TAABB AxisAlignedBoundingBoxEx();
    [[nodiscard]] TAABB AxisAlignedBoundingBoxAbsoluteEx();
    [[nodiscard]] virtual bool PointInObject(TVector4f point);
    /// Bounding-sphere test; on a miss nothing is written.
    [[nodiscard]] virtual bool RayCastIntersect(TVector4f rayStart, TVector4f rayVector,
                                                TVector4f* intersectPoint = nullptr,
                                                TVector4f* intersectNormal = nullptr);
    /// The outline as seen; the caller owns it (none when the object has no outline).
    [[nodiscard]] virtual std::unique_ptr<TGLSilhouette> GenerateSilhouette(
        const TGLSilhouetteParameters& silhouetteParameters);

    /// Copies placement, visibility, sorting, children (cloned), behaviours and effects.
    void Assign(const tl::foundation::TPersistent* source) override;

    // ---- Drawing -------------------------------------------------------------------------------
    /// Draws the object and its subtree: culling, the transformation, effects, the object itself.
    void Render(TRenderContextInfo& rci);
    /// Draws the object (its display list, or BuildList directly) and then its children.
    virtual void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren);
    /// Issues the object's own drawing commands.
    virtual void BuildList(TRenderContextInfo& /*rci*/) {}
    /// The display list of the current context, compiled again after a structure change.
    virtual std::uint32_t GetHandle(TRenderContextInfo& rci);
    [[nodiscard]] bool ListHandleAllocated();
    /// Draws children first..last, sorted by the effective mode.
    virtual void RenderChildren(std::int32_t first, std::int32_t last, TRenderContextInfo& rci);
    void DrawDottedAxes(TRenderContextInfo& rci, std::uint16_t pattern, float length);
    /// The object drawing itself on this thread, or none.
    [[nodiscard]] static TGLBaseSceneObject* CurrentRenderingObject();

    // ---- Scene stream --------------------------------------------------------------------------
    /// The object's own properties (not its class name or children): each class writes its
    /// parent's part first, then its version and its fields.
    virtual void WriteProperties(tl::foundation::TVirtualWriter& writer) const;
    /// Reads what WriteProperties wrote; a damaged stream raises an EFilerException.
    virtual void ReadProperties(tl::foundation::TVirtualReader& reader);
    /// Names of other objects this one refers to are resolved once the whole tree is read.
    virtual void ResolveReferences(TGLBaseSceneObject& /*root*/) {}

protected:
    virtual void FireAddedToParent();
    void InvalidateAbsoluteMatrices();
    void RecomputeLocalMatrix();
    /// Runs while the object itself rewrites its coordinates (CoordinateChanged stays quiet).
    struct TCalculating
    {
        explicit TCalculating(TGLBaseSceneObject& o) : Obj(o) { Obj.FIsCalculating = true; }
        ~TCalculating() { Obj.FIsCalculating = false; }
        TGLBaseSceneObject& Obj;
    };
    /// A progress or render pass over the tree: objects freed meanwhile are destroyed at its end.
    class TTraversal
    {
    public:
        TTraversal();
        ~TTraversal();
        TTraversal(const TTraversal&) = delete;
        TTraversal& operator=(const TTraversal&) = delete;
    };
    /// The children as they stand, for a pass that may see the tree change under it.
    [[nodiscard]] std::vector<TGLBaseSceneObject*> ChildrenSnapshot() const;
    /// Whether child is still one of ours and was not freed during the pass.
    [[nodiscard]] bool StillChild(const TGLBaseSceneObject* child) const
    {
        return !FFreed && child->FParent == this && !child->FFreed;
    }
    void DestroyCamerasBelow();

    TGLObjectStyles FObjectStyle;
    bool FIsCalculating = false;
    bool FIsRoot = false; ///< the scene's root: its placement is not applied to its children

private:
    friend class TGLScene;
    void AttachChild(std::int32_t index, std::unique_ptr<TGLBaseSceneObject> child);
    /// Remove without leaving the scene: for moves within the tree.
    std::unique_ptr<TGLBaseSceneObject> Extract(TGLBaseSceneObject& child, bool keepChildren);
    std::unique_ptr<TGLBaseSceneObject> DetachChild(std::int32_t index);
    [[nodiscard]] bool IsSelfOrAncestorOf(const TGLBaseSceneObject* other) const;
    void MarkFreed();
    /// Destroys at once, or at the end of the running pass.
    static void Dispose(std::unique_ptr<TGLBaseSceneObject> object);
    void RequireChildren() const;

    std::string FName;
    TMatrix4f FAbsoluteMatrix = tl::foundation::cIdentityMatrix4f;
    TMatrix4f FInvAbsoluteMatrix = tl::foundation::cIdentityMatrix4f;
    bool FAbsoluteAllocated = false; ///< whether the absolute matrices were ever computed or set
    TMatrix4f FLocalMatrix = tl::foundation::cIdentityMatrix4f;
    TGLCoordinates3 FPosition;
    TGLCoordinates3 FDirection;
    TGLCoordinates3 FUp;
    TGLCoordinates3 FScaling;
    TObjectChanges FChanges;
    TGLBaseSceneObject* FParent = nullptr; ///< not owned
    TGLScene* FScene = nullptr;            ///< not owned
    TObjectBBChanges FBBChanges;
    THmgBoundingBox FBoundingBoxPersonalUnscaled;
    THmgBoundingBox FBoundingBoxOfChildren;
    THmgBoundingBox FBoundingBoxIncludingChildren;
    std::vector<std::unique_ptr<TGLBaseSceneObject>> FChildren;
    bool FVisible = true;
    std::int32_t FUpdateCount = 0;
    bool FShowAxes = false;
    TGLCoordinates3 FRotation;
    TGLObjectsSorting FObjectsSorting = TGLObjectsSorting::osInherited;
    TGLVisibilityCulling FVisibilityCulling = TGLVisibilityCulling::vcInherited;
    TGLProgressEvent FOnProgress;
    TGLObjectNotifyEvent FOnAddedToParent;
    std::unique_ptr<TGLBehaviours> FGLBehaviours;
    std::unique_ptr<TGLObjectEffects> FGLObjectEffects;
    bool FPickable = true;
    TGLObjectNotifyEvent FOnPicked;
    bool FLoading = false;
    bool FFreed = false; ///< freed during a pass, awaiting destruction
    std::unique_ptr<tl::render::TGLListHandle> FListHandle;
};

/// The root of a scene's tree: it never builds a display list, and its own matrix is ignored by
/// its children's absolute matrices.
class TGLSceneRootObject final : public TGLBaseSceneObject
{
public:
    /// The owner must be the scene.
    explicit TGLSceneRootObject(tl::foundation::TComponent* owner);
    [[nodiscard]] const char* ClassName() const override { return "TGLSceneRootObject"; }
};

/// Stores a property's new value and has the object's list rebuilt, only when the value differs.
template <typename T>
void SetAndRebuild(TGLBaseSceneObject& object, T& field, T value)
{
    if (value != field) {
        field = value;
        object.StructureChanged();
    }
}

} // namespace tl::scene
