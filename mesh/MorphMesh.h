#pragma once
// Mesh objects that animate their vertices: morphable objects show one of their morph targets or a
// blend of two; skeleton mesh objects bind each vertex to bones with weights and follow the
// skeleton's pose from copies of the bind pose taken into each bone's space.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "mesh/MeshObject.h"

namespace tl::mesh {

class TSkeleton;

class TMeshMorphTarget : public TBaseMeshObject
{
public:
    [[nodiscard]] const char* ClassName() const override { return "TMeshMorphTarget"; }
};

class TMeshMorphTargetList
{
public:
    [[nodiscard]] std::int32_t Count() const { return std::int32_t(FItems.size()); }
    [[nodiscard]] TMeshMorphTarget& operator[](std::int32_t index) const { return *FItems.at(std::size_t(index)); }
    TMeshMorphTarget& Add()
    {
        FItems.push_back(std::make_unique<TMeshMorphTarget>());
        return *FItems.back();
    }
    void Clear() { FItems.clear(); }
    void Translate(TVector3f delta)
    {
        for (auto& t : FItems)
            t->Translate(delta);
    }

private:
    std::vector<std::unique_ptr<TMeshMorphTarget>> FItems;
};

class TMorphableMeshObject : public TMeshObject
{
public:
    [[nodiscard]] const char* ClassName() const override { return "TMorphableMeshObject"; }
    void Clear() override;
    void Translate(TVector3f delta) override;
    /// Shows target i (nothing for target 0 of an object without targets).
    virtual void MorphTo(std::int32_t morphTargetIndex);
    /// Blends two targets; a factor of exactly 0 or 1 shows one of them as it is.
    virtual void Lerp(std::int32_t morphTargetIndex1, std::int32_t morphTargetIndex2, float lerpFactor);
    [[nodiscard]] TMeshMorphTargetList& MorphTargets() { return FMorphTargets; }
    [[nodiscard]] const TMeshMorphTargetList& MorphTargets() const { return FMorphTargets; }

private:
    TMeshMorphTargetList FMorphTargets;
};

struct TVertexBoneWeight
{
    std::int32_t BoneID;
    float Weight;
};
static_assert(sizeof(TVertexBoneWeight) == 8);

class TSkeletonMeshObject : public TMorphableMeshObject
{
public:
    [[nodiscard]] const char* ClassName() const override { return "TSkeletonMeshObject"; }
    void Clear() override;

    /// The skeleton whose bones the weights name.
    void SetSkeleton(TSkeleton* skeleton) { FSkeleton = skeleton; }

    [[nodiscard]] std::int32_t VerticeBoneWeightCount() const { return FVerticeBoneWeightCount; }
    void SetVerticeBoneWeightCount(std::int32_t value);
    [[nodiscard]] std::int32_t VerticeBoneWeightCapacity() const { return FVerticeBoneWeightCapacity; }
    void SetVerticeBoneWeightCapacity(std::int32_t value);
    [[nodiscard]] std::int32_t BonesPerVertex() const { return FBonesPerVertex; }
    void SetBonesPerVertex(std::int32_t value);
    [[nodiscard]] TVertexBoneWeight& Weight(std::int32_t vertex, std::int32_t slot);
    [[nodiscard]] const TVertexBoneWeight& Weight(std::int32_t vertex, std::int32_t slot) const;

    void AddWeightedBone(std::int32_t aBoneID, float aWeight);
    void AddWeightedBones(std::span<const TVertexBoneWeight> boneIDs);
    /// The index of an equal vertex (same first bone, bit-equal vertex and normal) or of a new one.
    std::int32_t FindOrAdd(std::int32_t boneID, TVector3f vertex, TVector3f normal);
    std::int32_t FindOrAdd(std::span<const TVertexBoneWeight> boneIDs, TVector3f vertex, TVector3f normal);

    /// The bind pose taken into the space of each slot's bone (the bones' current global matrices).
    void PrepareBoneMatrixInvertedMeshes();
    /// Rag-doll: the bind-pose copies go aside and the present pose becomes the bind pose; and back.
    void BackupBoneMatrixInvertedMeshes();
    void RestoreBoneMatrixInvertedMeshes();
    /// Vertices and normals from the bones' global matrices; the cached extents are dropped.
    void ApplyCurrentSkeletonFrame(bool normalize);

private:
    void RebuildWeightTable();
    [[nodiscard]] const foundation::TMatrix4f& BoneMatrix(std::int32_t boneID) const;

    TSkeleton* FSkeleton = nullptr;
    std::vector<TVertexBoneWeight> FVerticesBonesWeights; ///< capacity rows of BonesPerVertex entries
    std::int32_t FVerticeBoneWeightCount = 0;
    std::int32_t FVerticeBoneWeightCapacity = 0;
    std::int32_t FBonesPerVertex = 0;
    std::int32_t FLastVerticeBoneWeightCount = 0;
    std::int32_t FLastBonesPerVertex = 0;
    std::vector<std::unique_ptr<TBaseMeshObject>> FBoneMatrixInvertedMeshes;
    std::vector<std::unique_ptr<TBaseMeshObject>> FBackupInvertedMeshes;
};

} // namespace tl::mesh
