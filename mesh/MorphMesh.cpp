/*
 * Mesh objects whose vertices are rewritten in place, either by copying or blending stored morph
 * targets or by skinning to a skeleton. For skinning, each vertex has a row of bone and weight
 * slots in one flat table, filled as vertices are added. PrepareBoneMatrixInvertedMeshes must then
 * run while the skeleton is in its bind pose, storing one bone-local copy of the mesh per slot.
 * After that, ApplyCurrentSkeletonFrame can run for each new pose, reading those copies and
 * overwriting the live vertices and normals.
 */
#include "mesh/MorphMesh.h"

#include <algorithm>
#include <array>
#include <bit>

#include "foundation/Assert.h"
#include "mesh/Skeleton.h"

namespace tl::mesh {

using namespace foundation;

// ---- TMorphableMeshObject -------------------------------------------------------------------------

void TMorphableMeshObject::Clear()
{
    TMeshObject::Clear();
    FMorphTargets.Clear();
}

void TMorphableMeshObject::Translate(TVector3f delta)
{
    // The targets hold absolute positions, so they have to shift too, or the next MorphTo would
    // put the mesh back where it was.
    TMeshObject::Translate(delta);
    FMorphTargets.Translate(delta);
}

void TMorphableMeshObject::MorphTo(std::int32_t morphTargetIndex)
{
    // Index 0 is accepted on a mesh without targets and leaves it unchanged; any other index must
    // exist.
    if (morphTargetIndex == 0 && FMorphTargets.Count() == 0)
        return;
    TL_ASSERT(morphTargetIndex >= 0 && morphTargetIndex < FMorphTargets.Count(), "morph target index");
    const TMeshMorphTarget& target = FMorphTargets[morphTargetIndex];
    // A target may carry only positions or only normals; an empty list leaves the mesh's current
    // data in place.
    if (target.Vertices().Count() > 0)
        FVertices.Assign(&target.Vertices());
    if (target.Normals().Count() > 0)
        FNormals.Assign(&target.Normals());
}

void TMorphableMeshObject::Lerp(std::int32_t morphTargetIndex1, std::int32_t morphTargetIndex2, float lerpFactor)
{
    TL_ASSERT(morphTargetIndex1 >= 0 && morphTargetIndex1 < FMorphTargets.Count() && morphTargetIndex2 >= 0 &&
                  morphTargetIndex2 < FMorphTargets.Count(),
              "morph target index");
    // The end points are plain copies, so they reproduce the target exactly and its normals are
    // not renormalized.
    if (lerpFactor == 0) {
        MorphTo(morphTargetIndex1);
        return;
    }
    if (lerpFactor == 1) {
        MorphTo(morphTargetIndex2);
        return;
    }
    const TMeshMorphTarget& t1 = FMorphTargets[morphTargetIndex1];
    const TMeshMorphTarget& t2 = FMorphTargets[morphTargetIndex2];
    if (t1.Vertices().Count() > 0)
        FVertices.Lerp(t1.Vertices(), t2.Vertices(), lerpFactor);
    if (t1.Normals().Count() > 0) {
        FNormals.Lerp(t1.Normals(), t2.Normals(), lerpFactor);
        // A linear blend shortens unit vectors: halfway between two perpendicular normals the
        // length is about 0.71.
        FNormals.Normalize();
    }
}

// ---- TSkeletonMeshObject --------------------------------------------------------------------------

void TSkeletonMeshObject::Clear()
{
    TMorphableMeshObject::Clear();
    // The row count drops first, so the rebuild triggered by zero bones per vertex has nothing to
    // copy and releases the table. The capacity value is kept and sizes the next table.
    SetVerticeBoneWeightCount(0);
    SetBonesPerVertex(0);
    FBoneMatrixInvertedMeshes.clear();
}

void TSkeletonMeshObject::SetVerticeBoneWeightCount(std::int32_t value)
{
    TL_ASSERT(value >= 0, "vertex weight count");
    if (value == FVerticeBoneWeightCount)
        return;
    FVerticeBoneWeightCount = value;
    // Sixteen spare rows limit reallocation: the first vertex gives capacity 17, and the next
    // rebuild comes with the 18th, giving 34.
    if (FVerticeBoneWeightCapacity < value)
        SetVerticeBoneWeightCapacity(value + 16);
    // Updated only after the rebuild, which needs the old row count to know how many rows hold
    // data.
    FLastVerticeBoneWeightCount = value;
}

void TSkeletonMeshObject::SetVerticeBoneWeightCapacity(std::int32_t value)
{
    if (value == FVerticeBoneWeightCapacity)
        return;
    FVerticeBoneWeightCapacity = value;
    RebuildWeightTable();
}

void TSkeletonMeshObject::SetBonesPerVertex(std::int32_t value)
{
    if (value == FBonesPerVertex)
        return;
    FBonesPerVertex = value;
    RebuildWeightTable();
}

// Reallocates the table for the current capacity and slot count, keeping the overlap of old and
// new rows and slots. The setters change their field first and then call this, so the FLast fields
// still describe the old layout here.
void TSkeletonMeshObject::RebuildWeightTable()
{
    std::vector<TVertexBoneWeight> table;
    const std::int64_t n = std::int64_t(FBonesPerVertex) * FVerticeBoneWeightCapacity;
    if (n > 0) {
        table.assign(std::size_t(n), TVertexBoneWeight{0, 0});
        const std::int32_t rows = std::min(FLastVerticeBoneWeightCount, FVerticeBoneWeightCount);
        const std::int32_t cols = std::min(FLastBonesPerVertex, FBonesPerVertex);
        // Rows are contiguous, so a change in slots per vertex moves entries: going from 1 to 2
        // slots, vertex 3 moves from index 3 to index 6. New slots stay at bone 0, weight 0.
        for (std::int32_t r = 0; r < rows; ++r)
            for (std::int32_t c = 0; c < cols; ++c)
                table[std::size_t(r * FBonesPerVertex + c)] =
                    FVerticesBonesWeights[std::size_t(r * FLastBonesPerVertex + c)];
    }
    FVerticesBonesWeights = std::move(table);
    FLastBonesPerVertex = FBonesPerVertex;
}

TVertexBoneWeight& TSkeletonMeshObject::Weight(std::int32_t vertex, std::int32_t slot)
{
    TL_ASSERT(vertex >= 0 && vertex < FVerticeBoneWeightCount && slot >= 0 && slot < FBonesPerVertex,
              "vertex weight index");
    return FVerticesBonesWeights[std::size_t(vertex * FBonesPerVertex + slot)];
}

const TVertexBoneWeight& TSkeletonMeshObject::Weight(std::int32_t vertex, std::int32_t slot) const
{
    // The cast only shares the bounds check and indexing; nothing is written through it.
    return const_cast<TSkeletonMeshObject*>(this)->Weight(vertex, slot);
}

void TSkeletonMeshObject::AddWeightedBone(std::int32_t aBoneID, float aWeight)
{
    if (FBonesPerVertex < 1)
        SetBonesPerVertex(1);
    SetVerticeBoneWeightCount(FVerticeBoneWeightCount + 1);
    Weight(FVerticeBoneWeightCount - 1, 0) = {aBoneID, aWeight};
}

void TSkeletonMeshObject::AddWeightedBones(std::span<const TVertexBoneWeight> boneIDs)
{
    // Widening applies to every vertex; earlier rows keep their weights and gain zero-weight
    // slots.
    if (FBonesPerVertex < std::int32_t(boneIDs.size()))
        SetBonesPerVertex(std::int32_t(boneIDs.size()));
    SetVerticeBoneWeightCount(FVerticeBoneWeightCount + 1);
    for (std::size_t k = 0; k < boneIDs.size(); ++k)
        Weight(FVerticeBoneWeightCount - 1, std::int32_t(k)) = boneIDs[k];
}

namespace {
// Compares bit patterns, so 0.0 and -0.0 count as different, while NaNs with identical bits match.
bool BitEqual(TVector3f a, TVector3f b)
{
    return std::bit_cast<std::array<std::uint32_t, 3>>(a) == std::bit_cast<std::array<std::uint32_t, 3>>(b);
}
} // namespace

std::int32_t TSkeletonMeshObject::FindOrAdd(std::int32_t boneID, TVector3f vertex, TVector3f normal)
{
    // With several slots the weight matters too: a vertex bound to this bone at 0.5 must not match
    // one bound at 1.
    if (FBonesPerVertex >= 2) {
        const TVertexBoneWeight one{boneID, 1};
        return FindOrAdd(std::span<const TVertexBoneWeight>(&one, 1), vertex, normal);
    }
    for (std::int32_t i = 0; i < FVerticeBoneWeightCount && i < FVertices.Count(); ++i)
        if (Weight(i, 0).BoneID == boneID && BitEqual(FVertices[i], vertex) && i < FNormals.Count() &&
            BitEqual(FNormals[i], normal))
            return i;
    // Weight row, vertex and normal are appended together so that one index addresses all three;
    // the returned normal index serves as the vertex index only while the lists stay equally long.
    AddWeightedBone(boneID, 1);
    FVertices.Add(vertex);
    return FNormals.Add(normal);
}

std::int32_t TSkeletonMeshObject::FindOrAdd(std::span<const TVertexBoneWeight> boneIDs, TVector3f vertex,
                                            TVector3f normal)
{
    const std::int32_t k = std::int32_t(boneIDs.size());
    // A linear scan over all vertices. It is skipped when more bones are passed than a row has
    // slots, since no stored row could match and Weight would assert.
    for (std::int32_t i = 0; i < FVerticeBoneWeightCount && i < FVertices.Count() && k <= FBonesPerVertex; ++i) {
        bool same = BitEqual(FVertices[i], vertex) && i < FNormals.Count() && BitEqual(FNormals[i], normal);
        for (std::int32_t j = 0; same && j < k; ++j)
            same = Weight(i, j).BoneID == boneIDs[std::size_t(j)].BoneID &&
                   Weight(i, j).Weight == boneIDs[std::size_t(j)].Weight;
        if (same)
            return i;
    }
    AddWeightedBones(boneIDs);
    FVertices.Add(vertex);
    return FNormals.Add(normal);
}

const TMatrix4f& TSkeletonMeshObject::BoneMatrix(std::int32_t boneID) const
{
    TL_ASSERT(FSkeleton != nullptr, "skeleton mesh object without skeleton");
    const TSkeletonBone* bone = FSkeleton->BoneByID(boneID);
    // An unknown bone ID yields the identity, so its vertices stay where they were modelled.
    return bone != nullptr ? bone->GlobalMatrix() : cIdentityMatrix4f;
}

// Sets the current bind copies aside and builds new ones from the present vertices and pose. There
// is a single backup, so a second call before restoring replaces the first.
void TSkeletonMeshObject::BackupBoneMatrixInvertedMeshes()
{
    FBackupInvertedMeshes = std::move(FBoneMatrixInvertedMeshes);
    PrepareBoneMatrixInvertedMeshes();
}

void TSkeletonMeshObject::RestoreBoneMatrixInvertedMeshes()
{
    FBoneMatrixInvertedMeshes = std::move(FBackupInvertedMeshes);
    FBackupInvertedMeshes.clear();
}

void TSkeletonMeshObject::PrepareBoneMatrixInvertedMeshes()
{
    FBoneMatrixInvertedMeshes.clear();
    const std::int32_t count = std::min(FVerticeBoneWeightCount, FVertices.Count());
    for (std::int32_t slot = 0; slot < FBonesPerVertex; ++slot) {
        auto copy = std::make_unique<TBaseMeshObject>();
        copy->Assign(*this);
        for (std::int32_t i = 0; i < count; ++i) {
            // Moves the vertex into its bone's local space. With a bone translated to x = 5, a
            // vertex at x = 7 is stored as 2; when the bone later moves to 10, skinning gives 12.
            const TMatrix4f inverse = InvertedMatrix4f(BoneMatrix(Weight(i, slot).BoneID));
            const TVector3f v = FVertices[i];
            const TVector4f p = TransformVector4f({v.X, v.Y, v.Z, 1}, inverse);
            copy->Vertices().Put(i, {p.X, p.Y, p.Z});
            if (i < FNormals.Count()) {
                const TVector3f n = FNormals[i];
                // A w of 0 keeps the bone's translation out of the normal, which is a direction.
                const TVector4f d = TransformVector4f({n.X, n.Y, n.Z, 0}, inverse);
                copy->Normals().Put(i, {d.X, d.Y, d.Z});
            }
        }
        FBoneMatrixInvertedMeshes.push_back(std::move(copy));
    }
}

void TSkeletonMeshObject::ApplyCurrentSkeletonFrame(bool normalize)
{
    // Without one bind copy per slot there is nothing to skin from, so the mesh keeps its current
    // shape.
    if (std::int32_t(FBoneMatrixInvertedMeshes.size()) < FBonesPerVertex || FBonesPerVertex == 0)
        return;
    const std::int32_t count = std::min(FVerticeBoneWeightCount, FVertices.Count());
    const bool withNormals = FNormals.Count() >= count;
    TVector3f* vertices = FVertices.List();
    TVector3f* normals = FNormals.List();
    for (std::int32_t i = 0; i < count; ++i) {
        TVector3f v{0, 0, 0}, n{0, 0, 0};
        for (std::int32_t slot = 0; slot < FBonesPerVertex; ++slot) {
            const TVertexBoneWeight& w = Weight(i, slot);
            // With a single slot the stored weight is ignored and the vertex follows its bone
            // fully.
            const float weight = FBonesPerVertex == 1 ? 1.0f : w.Weight;
            if (weight == 0)
                continue;
            const TMatrix4f& b = BoneMatrix(w.BoneID);
            const TBaseMeshObject& bind = *FBoneMatrixInvertedMeshes[std::size_t(slot)];
            const TVector3f p = TransformPoint3f(bind.Vertices()[i], b);
            // The sum is not divided by the total weight, so a vertex's weights should add up to
            // 1: positions 4 and 8 weighted 0.75 and 0.25 give 5.
            v = AddVector3f(v, ScaleVector3f(p, weight));
            if (withNormals) {
                const TVector3f bn = bind.Normals()[i];
                const TVector4f d = TransformVector4f({bn.X, bn.Y, bn.Z, 0}, b);
                n = AddVector3f(n, ScaleVector3f({d.X, d.Y, d.Z}, weight));
            }
        }
        // Only the live lists are overwritten; the bind copies stay untouched, so errors do not
        // build up from frame to frame.
        vertices[i] = v;
        if (withNormals)
            normals[i] = normalize ? NormalizeVector3f(n) : n;
    }
    Prepare();
}

} // namespace tl::mesh
