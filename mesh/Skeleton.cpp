/*
 * Turns key frames into bone matrices and skins the mesh objects with them. MorphTo, Lerp,
 * BlendedLerps and SetCurrentFrame only replace the skeleton's private current frame; nothing
 * moves until MorphMesh walks the bone tree, aligns the colliders and skins the mesh objects, in
 * that order. Bones find their local matrix by using their ID as an index into the frame's matrix
 * list, so the frame lists must be laid out by bone ID. Matrices are combined local first, then
 * parent, with the translation in row W. Frames cache their matrices and the skeleton caches bones
 * by ID, and code that edits frame lists or bones directly has to flush those caches.
 */
#include "mesh/Skeleton.h"

#include <cmath>
#include <optional>

#include "foundation/Assert.h"
#include "mesh/MeshObject.h"
#include "mesh/MorphMesh.h"
#include "render/GLState.h"
#include "render/OpenGLAdapter.h"
#include "render/RenderContextInfo.h"
#include "scene/BaseSceneObject.h"

namespace tl::mesh {

using namespace foundation;

// ---- TSkeletonFrame -------------------------------------------------------------------------------

std::unique_ptr<TSkeletonFrame> TSkeletonFrame::Clone() const
{
    // The matrix cache is not copied: the clone starts unbuilt and computes its own matrices on
    // first use.
    auto copy = std::make_unique<TSkeletonFrame>();
    copy->FName = FName;
    copy->FPosition.Assign(&FPosition);
    copy->FRotation.Assign(&FRotation);
    copy->FQuaternion.Assign(&FQuaternion);
    copy->FTransformMode = FTransformMode;
    return copy;
}

// The list of the active transform mode sets the number of matrices, not the positions: 3
// positions with 2 rotations give 2 matrices, and a bone with ID 2 then falls back to identity in
// PrepareGlobalMatrices. The result is cached, so FlushLocalMatrixList must follow any direct
// change to the lists or the mode.
const std::vector<TMatrix4f>& TSkeletonFrame::LocalMatrixList() const
{
    // A separate flag is needed because an empty list can be a finished result, for a frame
    // without rotations.
    if (FLocalMatrixListBuilt)
        return FLocalMatrixList;
    FLocalMatrixList.clear();
    // A missing position counts as zero, so the position list may be shorter than the rotation
    // list.
    const auto position = [&](std::int32_t i) {
        return i < FPosition.Count() ? FPosition[i] : TVector3f{0, 0, 0};
    };
    if (FTransformMode == TSkeletonFrameTransform::sftRotation) {
        for (std::int32_t i = 0; i < FRotation.Count(); ++i) {
            const TVector3f r = FRotation[i];
            TMatrix4f m = cIdentityMatrix4f;
            // Zero angles are skipped, as their matrices would be identity. The others multiply in
            // the order X, Y, Z, which ConvertRotationsToQuaternions must match.
            if (r.X != 0)
                m = RotationMatrixXFromSinCos(std::sin(r.X), std::cos(r.X));
            if (r.Y != 0)
                m = MultiplyMatrix4fAliasSafe(m, RotationMatrixYFromSinCos(std::sin(r.Y), std::cos(r.Y)));
            if (r.Z != 0)
                m = MultiplyMatrix4fAliasSafe(m, RotationMatrixZFromSinCos(std::sin(r.Z), std::cos(r.Z)));
            const TVector3f p = position(i);
            m.W = {p.X, p.Y, p.Z, 1};
            FLocalMatrixList.push_back(m);
        }
    } else {
        for (std::int32_t i = 0; i < FQuaternion.Count(); ++i) {
            TMatrix4f m = RotationMatrixFromQuaternion(FQuaternion[i]);
            const TVector3f p = position(i);
            m.W = {p.X, p.Y, p.Z, 1};
            FLocalMatrixList.push_back(m);
        }
    }
    FLocalMatrixListBuilt = true;
    return FLocalMatrixList;
}

void TSkeletonFrame::ConvertQuaternionsToRotations(bool keepQuaternions)
{
    FRotation.Clear();
    for (std::int32_t i = 0; i < FQuaternion.Count(); ++i) {
        const std::optional<TMatrixComponents> k =
            DecomposeMatrix4f(RotationMatrixFromQuaternion(FQuaternion[i]));
        // A matrix that does not decompose still adds an entry; dropping it would shift all later
        // rotations to the wrong bone ID.
        FRotation.Add(k ? TVector3f{(*k)[6], (*k)[7], (*k)[8]} : TVector3f{0, 0, 0});
    }
    // A frame left in sftQuaternion mode yields no matrices once its quaternions are gone, so
    // callers that drop them also need to switch the mode.
    if (!keepQuaternions)
        FQuaternion.Clear();
    FlushLocalMatrixList();
}

void TSkeletonFrame::ConvertRotationsToQuaternions(bool keepRotations)
{
    FQuaternion.Clear();
    for (std::int32_t i = 0; i < FRotation.Count(); ++i) {
        const TVector3f r = FRotation[i];
        // Every axis is applied, zero angles too: the same product as a rotation frame's matrix.
        TMatrix4f m = RotationMatrixXFromSinCos(std::sin(r.X), std::cos(r.X));
        m = MultiplyMatrix4fAliasSafe(m, RotationMatrixYFromSinCos(std::sin(r.Y), std::cos(r.Y)));
        m = MultiplyMatrix4fAliasSafe(m, RotationMatrixZFromSinCos(std::sin(r.Z), std::cos(r.Z)));
        FQuaternion.Add(QuaternionFromRotationMatrix(m));
    }
    if (!keepRotations)
        FRotation.Clear();
    FlushLocalMatrixList();
}

// ---- TSkeletonFrameList ---------------------------------------------------------------------------

TSkeletonFrame& TSkeletonFrameList::GetSkeletonFrame(std::int32_t index) const
{
    TL_ASSERT(index >= 0 && std::size_t(index) < size(), "skeleton frame index");
    return *(*this)[std::size_t(index)];
}

void TSkeletonFrameList::ConvertQuaternionsToRotations(bool keepQuaternions, bool setTransformMode)
{
    for (const auto& frame : *this) {
        frame->ConvertQuaternionsToRotations(keepQuaternions);
        // Changing the mode after the conversion is enough: the conversion has just flushed the
        // matrix cache, so the next build reads the new mode.
        if (setTransformMode)
            frame->FTransformMode = TSkeletonFrameTransform::sftRotation;
    }
}

void TSkeletonFrameList::ConvertRotationsToQuaternions(bool keepRotations, bool setTransformMode)
{
    for (const auto& frame : *this) {
        frame->ConvertRotationsToQuaternions(keepRotations);
        if (setTransformMode)
            frame->FTransformMode = TSkeletonFrameTransform::sftQuaternion;
    }
}

// ---- Bones ----------------------------------------------------------------------------------------

TSkeletonBoneList::~TSkeletonBoneList() = default;

TSkeletonBone& TSkeletonBoneList::AddBone(std::int32_t boneID, std::string name)
{
    FBones.push_back(std::make_unique<TSkeletonBone>(this, boneID, std::move(name)));
    // A cache already built would not know the new bone, and BoneByID would miss it.
    if (FSkeleton != nullptr)
        FSkeleton->FlushBoneByIDCache();
    return *FBones.back();
}

TSkeletonBone* TSkeletonBoneList::BoneByID(std::int32_t anID) const
{
    for (const auto& bone : FBones) {
        if (bone->FBoneID == anID)
            return bone.get();
        if (TSkeletonBone* found = bone->BoneByID(anID))
            return found;
    }
    return nullptr;
}

TSkeletonBone* TSkeletonBoneList::BoneByName(const std::string& aName) const
{
    for (const auto& bone : FBones) {
        if (bone->FName == aName)
            return bone.get();
        if (TSkeletonBone* found = bone->BoneByName(aName))
            return found;
    }
    return nullptr;
}

std::int32_t TSkeletonBoneList::BoneCount() const
{
    // The list counts itself as 1. A root list holding one bone with two childless children gives
    // 1 + (1 + 1 + 1) = 4, one more than the number of bones.
    std::int32_t count = 1;
    for (const auto& bone : FBones)
        count += bone->BoneCount();
    return count;
}

void TSkeletonBoneList::PrepareGlobalMatrices()
{
    for (auto& bone : FBones)
        bone->PrepareGlobalMatrices();
}

TSkeletonBone::TSkeletonBone(TSkeletonBoneList* owner, std::int32_t boneID, std::string name)
    : TSkeletonBoneList(owner->Skeleton()), FBoneID(boneID), FName(std::move(name)), FOwner(owner)
{
}

void TSkeletonBone::PrepareGlobalMatrices()
{
    // Returning here also skips the children, so the whole subtree keeps the matrices set from
    // outside.
    if (FSkeleton != nullptr && FSkeleton->RagDollEnabled())
        return;
    TSkeletonFrame* frame = FSkeleton ? FSkeleton->CurrentFrame() : nullptr;
    // Without a frame, or with an ID outside its list, the local matrix stays identity and the
    // bone coincides with its parent.
    TMatrix4f local = cIdentityMatrix4f;
    if (frame != nullptr) {
        const auto& matrices = frame->LocalMatrixList();
        if (FBoneID >= 0 && std::size_t(FBoneID) < matrices.size())
            local = matrices[std::size_t(FBoneID)];
    }
    // The owner's matrix must be final before this line, hence parents before children. For a root
    // bone the owner is the plain list, whose matrix is identity. Without rotations, a parent at
    // (1, 0, 0) and a child offset of (0, 2, 0) put the child at (1, 2, 0).
    FGlobalMatrix = MultiplyMatrix4f(local, FOwner->GlobalMatrix());
    TSkeletonBoneList::PrepareGlobalMatrices();
}

void TSkeletonBone::SetGlobalMatrixForRagDoll(const TMatrix4f& ragDollMatrix)
{
    scene::TGLBaseSceneObject* mesh = FSkeleton != nullptr ? FSkeleton->OwnerMesh() : nullptr;
    // Bone matrices are kept in the mesh's space and AlignCollider multiplies the mesh's absolute
    // matrix back in, so a world matrix stored as it is would have that transform applied twice.
    FGlobalMatrix = mesh != nullptr ? MultiplyMatrix4f(ragDollMatrix, mesh->InvAbsoluteMatrix()) : ragDollMatrix;
}

void TSkeletonBone::BuildList(render::TRenderContextInfo& rci) const
{
    render::TGLExtensionsAndEntryPoints& gl = render::CurrentGL();
    if (rci.GLStates != nullptr)
        rci.GLStates->SetPointSize(5);
    // Red is the low byte: 0x00FF8040 draws with red 0x40, green 0x80 and blue 0xFF. The top byte
    // is ignored. The colour stays current for the line to the parent as well.
    gl.Color4ub(std::uint8_t(FColor & 0xFF), std::uint8_t((FColor >> 8) & 0xFF), std::uint8_t((FColor >> 16) & 0xFF),
                255);
    const TVector3f at{FGlobalMatrix.W.X, FGlobalMatrix.W.Y, FGlobalMatrix.W.Z};
    gl.Begin(GL_POINTS);
    gl.Vertex3fv(at.V());
    gl.End();
    // A root bone's owner is a plain bone list, so the cast gives null and no line is drawn.
    if (const auto* parent = dynamic_cast<const TSkeletonBone*>(FOwner)) {
        const TMatrix4f& p = parent->GlobalMatrix();
        const TVector3f from{p.W.X, p.W.Y, p.W.Z};
        gl.Begin(GL_LINES);
        gl.Vertex3fv(from.V());
        gl.Vertex3fv(at.V());
        gl.End();
    }
    for (const auto& child : FBones)
        child->BuildList(rci);
}

// ---- Colliders ------------------------------------------------------------------------------------

void TSkeletonCollider::AlignCollider()
{
    if (FBone == nullptr) {
        FGlobalMatrix = FLocalMatrix;
        return;
    }
    // Uses the bone matrix as last computed, so the bones have to be prepared first; MorphMesh
    // keeps that order.
    TMatrix4f bone = FBone->GlobalMatrix();
    if (FOwner != nullptr && FOwner->OwnerMesh() != nullptr)
        bone = MultiplyMatrix4f(bone, FOwner->OwnerMesh()->AbsoluteMatrix());
    FGlobalMatrix = MultiplyMatrix4f(FLocalMatrix, bone);
}

// ---- TSkeleton ------------------------------------------------------------------------------------

TSkeleton::TSkeleton(TMeshObjectList* meshObjects) : FMeshObjects(meshObjects), FRootBones(this) {}

TSkeletonFrame& TSkeleton::AddFrame()
{
    FFrames.push_back(std::make_unique<TSkeletonFrame>());
    return *FFrames.back();
}

const TSkeletonFrame& TSkeleton::Frame(std::int32_t index) const
{
    return FFrames.GetSkeletonFrame(index);
}

// Posing works on a copy so that the key frames stay untouched. Once made, the copy does not
// follow later edits to frame 0.
TSkeletonFrame* TSkeleton::CurrentFrame()
{
    if (!FCurrentFrame && !FFrames.empty())
        FCurrentFrame = FFrames.front()->Clone();
    return FCurrentFrame.get();
}

void TSkeleton::Synchronize(TSkeleton& reference)
{
    // A reference without frames leaves this skeleton's own current frame in place, and the mesh
    // is still skinned with it.
    if (const TSkeletonFrame* frame = reference.CurrentFrame())
        SetCurrentFrame(*frame);
    MorphMesh(true);
}

void TSkeleton::MorphTo(std::int32_t frameIndex)
{
    SetCurrentFrame(Frame(frameIndex));
}

void TSkeleton::Lerp(std::int32_t frameIndex1, std::int32_t frameIndex2, float lerpFactor)
{
    const TSkeletonFrame& f1 = Frame(frameIndex1);
    const TSkeletonFrame& f2 = Frame(frameIndex2);
    auto frame = std::make_unique<TSkeletonFrame>();
    // The first frame's mode decides which list is blended; the second frame's mode is not
    // consulted, so it must hold the same kind of list.
    frame->FTransformMode = f1.FTransformMode;
    frame->FPosition.Lerp(f1.FPosition, f2.FPosition, lerpFactor);
    if (frame->FTransformMode == TSkeletonFrameTransform::sftRotation)
        frame->FRotation.AngleLerp(f1.FRotation, f2.FRotation, lerpFactor);
    else
        frame->FQuaternion.Lerp(f1.FQuaternion, f2.FQuaternion, lerpFactor);
    FCurrentFrame = std::move(frame);
}

void TSkeleton::BlendedLerps(const std::vector<TBlendedLerpInfo>& lerpInfos)
{
    TL_ASSERT(!lerpInfos.empty(), "blend of no pose");
    const TBlendedLerpInfo& first = lerpInfos.front();
    // A single pose goes through Lerp, which uses neither its weight nor its external lists.
    if (lerpInfos.size() == 1) {
        Lerp(first.frameIndex1, first.frameIndex2, first.lerpFactor);
        return;
    }
    auto frame = std::make_unique<TSkeletonFrame>();
    const TSkeletonFrame& f1 = Frame(first.frameIndex1);
    const TSkeletonFrame& f2 = Frame(first.frameIndex2);
    frame->FTransformMode = f1.FTransformMode;
    frame->FPosition.Lerp(f1.FPosition, f2.FPosition, first.lerpFactor);
    // The weight scales positions only: with 0.5 a position of 4 becomes 2, while the rotations
    // below are taken in full.
    if (first.weight != 1)
        frame->FPosition.Scale(first.weight);
    const bool rotations = frame->FTransformMode == TSkeletonFrameTransform::sftRotation;
    if (rotations)
        frame->FRotation.AngleLerp(f1.FRotation, f2.FRotation, first.lerpFactor);
    else
        frame->FQuaternion.Lerp(f1.FQuaternion, f2.FQuaternion, first.lerpFactor);
    for (std::size_t k = 1; k < lerpInfos.size(); ++k) {
        const TBlendedLerpInfo& info = lerpInfos[k];
        // The frame indices are looked up even when external lists replace the interpolated ones,
        // so they must be valid in every entry.
        const TSkeletonFrame& a = Frame(info.frameIndex1);
        const TSkeletonFrame& b = Frame(info.frameIndex2);
        if (info.externalPositions != nullptr) {
            frame->FPosition.Combine(*info.externalPositions, 1);
        } else {
            foundation::TAffineVectorList positions;
            positions.Lerp(a.FPosition, b.FPosition, info.lerpFactor);
            frame->FPosition.AngleCombine(positions, 1);
        }
        if (rotations) {
            if (info.externalRotations != nullptr) {
                frame->FRotation.AngleCombine(*info.externalRotations, 1);
            } else {
                foundation::TAffineVectorList angles;
                angles.AngleLerp(a.FRotation, b.FRotation, info.lerpFactor);
                frame->FRotation.AngleCombine(angles, 1);
            }
        } else if (info.externalQuaternions != nullptr) {
            frame->FQuaternion.Combine(*info.externalQuaternions, 1);
        } else {
            TQuaternionList quaternions;
            quaternions.Lerp(a.FQuaternion, b.FQuaternion, info.lerpFactor);
            frame->FQuaternion.Combine(quaternions, 1);
        }
    }
    FCurrentFrame = std::move(frame);
}

// The cache is a table indexed by bone ID, holding raw pointers into the bone tree. Bones with a
// negative ID are left out and cannot be found here. If two bones share an ID, the one visited
// last wins, whereas TSkeletonBoneList::BoneByID returns the first.
TSkeletonBone* TSkeleton::BoneByID(std::int32_t anID)
{
    if (FBonesByIDCache.empty()) {
        const auto walk = [&](auto&& self, const TSkeletonBoneList& list) -> void {
            for (std::int32_t i = 0; i < list.Count(); ++i) {
                TSkeletonBone& bone = list[i];
                if (bone.FBoneID >= 0) {
                    // IDs may come in any order and leave gaps: with IDs 0 and 5 the table has 6
                    // slots, and slots 1 to 4 stay null.
                    if (std::size_t(bone.FBoneID) >= FBonesByIDCache.size())
                        FBonesByIDCache.resize(std::size_t(bone.FBoneID) + 1, nullptr);
                    FBonesByIDCache[std::size_t(bone.FBoneID)] = &bone;
                }
                self(self, bone);
            }
        };
        walk(walk, FRootBones);
    }
    if (anID < 0 || std::size_t(anID) >= FBonesByIDCache.size())
        return nullptr;
    return FBonesByIDCache[std::size_t(anID)];
}

void TSkeleton::MakeSkeletalTranslationStatic(std::int32_t startFrame, std::int32_t endFrame)
{
    // Also keeps the division for the share below from dividing by zero.
    if (startFrame >= endFrame)
        return;
    // Taken before the loop, since the loop changes the end frame too. Over frames 10 to 14 with a
    // displacement of 8 along X, frame 12 has share 0.5 and loses 4, and frame 14 loses all 8,
    // ending where frame 10 is.
    const TVector3f d = SubtractVector3f(Frame(endFrame).FPosition[0], Frame(startFrame).FPosition[0]);
    for (std::int32_t f = startFrame; f <= endFrame; ++f) {
        TSkeletonFrame& frame = *FFrames[std::size_t(f)];
        const float share = float(f - startFrame) / float(endFrame - startFrame);
        frame.FPosition.Put(0, SubtractVector3f(frame.FPosition[0], ScaleVector3f(d, share)));
        frame.FlushLocalMatrixList();
    }
}

void TSkeleton::MakeSkeletalRotationDelta(std::int32_t startFrame, std::int32_t endFrame)
{
    if (startFrame >= endFrame)
        return;
    const TSkeletonFrame& first = Frame(0);
    for (std::int32_t f = startFrame; f <= endFrame; ++f) {
        TSkeletonFrame& frame = *FFrames[std::size_t(f)];
        // The position count drives the loop, so rotations beyond it are left alone. Only the
        // angle list is adjusted; quaternions keep their values.
        for (std::int32_t i = 0; i < frame.FPosition.Count(); ++i) {
            frame.FPosition.Put(i, {0, 0, 0});
            if (i < frame.FRotation.Count() && i < first.FRotation.Count()) {
                TVector3f r = SubtractVector3f(frame.FRotation[i], first.FRotation[i]);
                // The squared length is compared, so differences shorter than 0.001 radians are
                // dropped: (0.0005, 0, 0) gives 2.5e-7 and is cleared, (0.002, 0, 0) gives 4e-6
                // and stays.
                if (SquaredLengthVector3f(r) < 1e-6f)
                    r = {0, 0, 0};
                frame.FRotation.Put(i, r);
            }
        }
        frame.FlushLocalMatrixList();
    }
}

void TSkeleton::AlignColliders()
{
    for (const auto& collider : FColliders)
        if (collider->FAutoUpdate)
            collider->AlignCollider();
}

void TSkeleton::StartRagdoll()
{
    // A repeated start does nothing, so the bind-pose backup is requested once per rag-doll run.
    if (FRagDollEnabled)
        return;
    FRagDollEnabled = true;
    for (std::int32_t i = 0; FMeshObjects != nullptr && i < FMeshObjects->Count(); ++i)
        if (auto* skin = dynamic_cast<TSkeletonMeshObject*>(&FMeshObjects->GetMeshObject(i)))
            skin->BackupBoneMatrixInvertedMeshes();
}

void TSkeleton::StopRagdoll()
{
    // With the flag off, the next MorphMesh computes the bones from the current frame again.
    FRagDollEnabled = false;
    for (std::int32_t i = 0; FMeshObjects != nullptr && i < FMeshObjects->Count(); ++i)
        if (auto* skin = dynamic_cast<TSkeletonMeshObject*>(&FMeshObjects->GetMeshObject(i)))
            skin->RestoreBoneMatrixInvertedMeshes();
}

void TSkeleton::BuildList(render::TRenderContextInfo& rci) const
{
    // With lighting on, OpenGL would derive the shown colour from the material instead of the
    // bones' colours.
    if (rci.GLStates != nullptr) {
        rci.GLStates->Disable(render::TGLState::stColorMaterial);
        rci.GLStates->Disable(render::TGLState::stLighting);
    }
    render::CurrentGL().Color3f(1, 1, 1);
    for (std::int32_t i = 0; i < FRootBones.Count(); ++i)
        FRootBones[i].BuildList(rci);
}

void TSkeleton::MorphMesh(bool normalize)
{
    // Without mesh objects nothing is posed at all: bone matrices and colliders keep their
    // previous values too.
    if (FMeshObjects == nullptr || FMeshObjects->Count() == 0)
        return;
    // In rag-doll mode this leaves the bones as they are, and the colliders and skins below follow
    // the matrices supplied from outside.
    FRootBones.PrepareGlobalMatrices();
    if (!FColliders.empty())
        AlignColliders();
    for (std::int32_t i = 0; i < FMeshObjects->Count(); ++i) {
        auto* skin = dynamic_cast<TSkeletonMeshObject*>(&FMeshObjects->GetMeshObject(i));
        // Hidden skins are passed over unless FMorphInvisibleParts is set; they are not updated
        // for this pose, so one made visible later needs another MorphMesh.
        if (skin != nullptr && (FMorphInvisibleParts || skin->FVisible))
            skin->ApplyCurrentSkeletonFrame(normalize);
    }
}

void TSkeleton::Clear()
{
    // The cache points at the bones about to be freed, so it has to go with them. The mesh object
    // list, the owner mesh and the rag-doll flag are kept.
    FlushBoneByIDCache();
    FRootBones.Clean();
    FFrames.clear();
    FCurrentFrame.reset();
    FColliders.clear(); // they point at the bones just freed
}

} // namespace tl::mesh
