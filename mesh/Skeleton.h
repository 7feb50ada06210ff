#pragma once
// The skeleton of a mesh: a tree of bones, key frames (one pose each: a position and a rotation per
// bone ID) and a private current frame. Posing computes every bone's global matrix (its frame matrix
// times its parent's) and then skins the skeleton mesh objects. OBJ meshes have an empty skeleton.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/VectorGeometry.h"
#include "foundation/VectorLists.h"

namespace tl::render {
struct TRenderContextInfo;
}
namespace tl::scene {
class TGLBaseSceneObject;
}

namespace tl::mesh {

using foundation::TMatrix4f;
using foundation::TQuaternionList;

class TSkeleton;
class TSkeletonBone;
class TMeshObjectList;

/// One pose to blend: two frames and the factor between them, with a weight, or external lists.
struct TBlendedLerpInfo
{
    std::int32_t frameIndex1 = 0, frameIndex2 = 0;
    float lerpFactor = 0, weight = 1;
    const foundation::TAffineVectorList* externalPositions = nullptr;
    const foundation::TAffineVectorList* externalRotations = nullptr;
    const TQuaternionList* externalQuaternions = nullptr;
};

enum class TSkeletonFrameTransform : std::uint8_t
{
    sftRotation,
    sftQuaternion
};

class TSkeletonFrame
{
public:
    TSkeletonFrame() = default;
    TSkeletonFrame(const TSkeletonFrame&) = delete;
    TSkeletonFrame& operator=(const TSkeletonFrame&) = delete;
    [[nodiscard]] std::unique_ptr<TSkeletonFrame> Clone() const;

    /// One local matrix per bone entry, built on first use.
    [[nodiscard]] const std::vector<TMatrix4f>& LocalMatrixList() const;
    void FlushLocalMatrixList() { FLocalMatrixList.clear(), FLocalMatrixListBuilt = false; }
    /// Rotation := the X, Y, Z angles of each quaternion's matrix ((0, 0, 0) where it does not
    /// decompose); the quaternions are cleared unless kept.
    void ConvertQuaternionsToRotations(bool keepQuaternions);
    /// Quaternion := the rotation of Rx x Ry x Rz of each angle triple; the rotations are cleared
    /// unless kept.
    void ConvertRotationsToQuaternions(bool keepRotations);

    std::string FName;
    foundation::TAffineVectorList FPosition;
    foundation::TAffineVectorList FRotation; ///< radians about X, Y, Z
    TQuaternionList FQuaternion;
    TSkeletonFrameTransform FTransformMode = TSkeletonFrameTransform::sftRotation;

private:
    mutable std::vector<TMatrix4f> FLocalMatrixList;
    mutable bool FLocalMatrixListBuilt = false;
};

/// The key frames of a skeleton, in order; the list owns them.
class TSkeletonFrameList : public std::vector<std::unique_ptr<TSkeletonFrame>>
{
public:
    /// Asserts a valid index.
    [[nodiscard]] TSkeletonFrame& GetSkeletonFrame(std::int32_t index) const;
    /// The frame conversions on every frame; with setTransformMode each frame then poses from the
    /// list just built.
    void ConvertQuaternionsToRotations(bool keepQuaternions, bool setTransformMode);
    void ConvertRotationsToQuaternions(bool keepRotations, bool setTransformMode);
};

/// A list of bones; a bone is itself the list of its children.
class TSkeletonBoneList
{
public:
    explicit TSkeletonBoneList(TSkeleton* skeleton) : FSkeleton(skeleton) {}
    virtual ~TSkeletonBoneList();
    TSkeletonBoneList(const TSkeletonBoneList&) = delete;
    TSkeletonBoneList& operator=(const TSkeletonBoneList&) = delete;

    [[nodiscard]] std::int32_t Count() const { return std::int32_t(FBones.size()); }
    [[nodiscard]] TSkeletonBone& operator[](std::int32_t index) const { return *FBones.at(std::size_t(index)); }
    TSkeletonBone& AddBone(std::int32_t boneID, std::string name);
    /// Depth first, each bone before its children; null when none.
    [[nodiscard]] TSkeletonBone* BoneByID(std::int32_t anID) const;
    [[nodiscard]] TSkeletonBone* BoneByName(const std::string& aName) const;
    /// 1 plus the count of every bone in the list, each counting its children likewise.
    [[nodiscard]] std::int32_t BoneCount() const;
    virtual void PrepareGlobalMatrices();
    void Clean() { FBones.clear(); }

    [[nodiscard]] TSkeleton* Skeleton() const { return FSkeleton; }
    [[nodiscard]] const TMatrix4f& GlobalMatrix() const { return FGlobalMatrix; }

protected:
    TSkeleton* FSkeleton;
    TMatrix4f FGlobalMatrix = foundation::cIdentityMatrix4f;
    std::vector<std::unique_ptr<TSkeletonBone>> FBones;
};

class TSkeletonBone : public TSkeletonBoneList
{
public:
    TSkeletonBone(TSkeletonBoneList* owner, std::int32_t boneID, std::string name);
    /// Nothing while the skeleton is in rag-doll mode: then the matrices come from outside.
    void PrepareGlobalMatrices() override;
    void SetGlobalMatrix(const TMatrix4f& matrix) { FGlobalMatrix = matrix; }
    /// A matrix of world space (a physics body's) brought into the mesh's space.
    void SetGlobalMatrixForRagDoll(const TMatrix4f& ragDollMatrix);
    /// A point in its colour at its place and, under a parent bone, the line from the parent; then
    /// its children.
    void BuildList(render::TRenderContextInfo& rci) const;
    [[nodiscard]] TSkeletonBoneList* Owner() const { return FOwner; }

    std::int32_t FBoneID;
    std::string FName;
    std::uint32_t FColor = 0xFFFFFFFFu;

private:
    TSkeletonBoneList* FOwner;
};

/// A shape fixed to a bone (or to the mesh when it has none), for a physics layer to follow.
class TSkeletonCollider
{
public:
    explicit TSkeletonCollider(TSkeleton* owner = nullptr) : FOwner(owner) {}
    virtual ~TSkeletonCollider() = default;
    TSkeletonCollider(const TSkeletonCollider&) = delete;
    TSkeletonCollider& operator=(const TSkeletonCollider&) = delete;
    [[nodiscard]] virtual const char* ClassName() const { return "TSkeletonCollider"; }

    [[nodiscard]] TSkeletonBone* Bone() const { return FBone; }
    void SetBone(TSkeletonBone* bone) { FBone = bone; }
    [[nodiscard]] const TMatrix4f& LocalMatrix() const { return FLocalMatrix; }
    void SetLocalMatrix(const TMatrix4f& matrix) { FLocalMatrix = matrix; }
    [[nodiscard]] const TMatrix4f& GlobalMatrix() const { return FGlobalMatrix; }
    /// Global := local x the bone's global matrix (x the mesh's absolute matrix when the skeleton
    /// belongs to a mesh); without a bone, global := local.
    virtual void AlignCollider();

    bool FAutoUpdate = true;

protected:
    TSkeleton* FOwner;
    TSkeletonBone* FBone = nullptr;
    TMatrix4f FLocalMatrix = foundation::cIdentityMatrix4f;
    TMatrix4f FGlobalMatrix = foundation::cIdentityMatrix4f;
};

class TSkeleton
{
public:
    /// meshObjects: the mesh objects this skeleton poses (may be null).
    explicit TSkeleton(TMeshObjectList* meshObjects = nullptr);
    TSkeleton(const TSkeleton&) = delete;
    TSkeleton& operator=(const TSkeleton&) = delete;

    [[nodiscard]] TSkeletonBoneList& RootBones() { return FRootBones; }
    [[nodiscard]] const TSkeletonBoneList& RootBones() const { return FRootBones; }
    [[nodiscard]] TSkeletonFrameList& Frames() { return FFrames; }
    TSkeletonFrame& AddFrame();
    /// The private copy; a copy of frame 0 when there is none yet; null for a skeleton without frames.
    [[nodiscard]] TSkeletonFrame* CurrentFrame();
    void SetCurrentFrame(const TSkeletonFrame& frame) { FCurrentFrame = frame.Clone(); }
    void MorphTo(std::int32_t frameIndex);
    /// The current frame becomes the blend of two frames (the factor is not clamped).
    void Lerp(std::int32_t frameIndex1, std::int32_t frameIndex2, float lerpFactor);
    /// The first pose, with every further one added on top (their weights unused).
    void BlendedLerps(const std::vector<TBlendedLerpInfo>& lerpInfos);
    /// Through an ID cache built on first use; null for an ID no bone has.
    [[nodiscard]] TSkeletonBone* BoneByID(std::int32_t anID);
    [[nodiscard]] TSkeletonBone* BoneByName(const std::string& aName) const { return FRootBones.BoneByName(aName); }
    [[nodiscard]] std::int32_t BoneCount() const { return FRootBones.BoneCount(); }
    void FlushBoneByIDCache() { FBonesByIDCache.clear(); }
    /// Removes the root's drift: position 0 of every frame of the range loses its share of the
    /// displacement between the range's ends.
    void MakeSkeletalTranslationStatic(std::int32_t startFrame, std::int32_t endFrame);
    void MakeSkeletalRotationDelta(std::int32_t startFrame, std::int32_t endFrame);
    /// Global matrices from the current frame, the colliders aligned, then every skeleton mesh
    /// object skinned.
    void MorphMesh(bool normalize);

    /// The scene object whose mesh this is (its absolute matrix places colliders and rag-dolls);
    /// null: the skeleton's space is the world's.
    void SetOwnerMesh(scene::TGLBaseSceneObject* mesh) { FOwnerMesh = mesh; }
    [[nodiscard]] scene::TGLBaseSceneObject* OwnerMesh() const { return FOwnerMesh; }
    [[nodiscard]] std::vector<std::unique_ptr<TSkeletonCollider>>& Colliders() { return FColliders; }
    [[nodiscard]] const std::vector<std::unique_ptr<TSkeletonCollider>>& Colliders() const { return FColliders; }
    /// Every collider that updates itself follows its bone.
    void AlignColliders();
    /// Rag-doll mode: the bones stop following the frames, and every skinned mesh object keeps its
    /// bind-pose copies aside and takes the present pose as its bind pose. Stopping brings them back.
    void StartRagdoll();
    void StopRagdoll();
    [[nodiscard]] bool RagDollEnabled() const { return FRagDollEnabled; }
    /// Draws the bones in white lines and points of their colours, without lighting.
    void BuildList(render::TRenderContextInfo& rci) const;
    /// Takes the reference's current frame (a copy) and skins the mesh with it.
    void Synchronize(TSkeleton& reference);
    void Clear();

    bool FMorphInvisibleParts = false;

private:
    [[nodiscard]] const TSkeletonFrame& Frame(std::int32_t index) const;

    TMeshObjectList* FMeshObjects;
    scene::TGLBaseSceneObject* FOwnerMesh = nullptr;
    std::vector<std::unique_ptr<TSkeletonCollider>> FColliders;
    bool FRagDollEnabled = false;
    TSkeletonBoneList FRootBones;
    TSkeletonFrameList FFrames;
    std::unique_ptr<TSkeletonFrame> FCurrentFrame;
    std::vector<TSkeletonBone*> FBonesByIDCache;
};

} // namespace tl::mesh
