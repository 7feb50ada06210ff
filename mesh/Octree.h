#pragma once
// A complete fixed-depth octree over a triangle soup, for ray casts and box queries against a mesh.
// Each leaf lists the triangles that touch its box (a triangle may sit in several leaves). The depth
// is capped: the tree has 8^depth leaves whatever the triangles' spread.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "foundation/GeometryBB.h"
#include "foundation/VectorLists.h"

namespace tl::mesh {

using foundation::TAABB;
using foundation::TAffineVectorList;
using foundation::TMatrix4f;
using foundation::TVector3f;
using foundation::TVector4f;

inline constexpr std::int32_t cMaxOctreeDepth = 6; ///< 262,144 leaves

/// Whether two triangles meet (touching counts); distances below 1e-6 count as 0.
[[nodiscard]] bool TrianglesIntersect(TVector3f a0, TVector3f a1, TVector3f a2, TVector3f b0, TVector3f b1,
                                      TVector3f b2);

struct TOctreeNode
{
    TVector3f MinExtent, MaxExtent;
    std::vector<std::int32_t> TriArray; ///< first vertex index of each triangle (leaves only)
    std::array<std::unique_ptr<TOctreeNode>, 8> ChildArray;
    [[nodiscard]] bool IsLeaf() const { return !ChildArray[0]; }
};

struct TOctreeTriangleInfo
{
    std::int32_t Index = -1; ///< first vertex index
    TVector3f Vertex[3]{};
};

struct TOctreeRayHit
{
    TVector4f Point;
    TVector4f Normal; ///< unit
    TOctreeTriangleInfo Triangle;
};

class TOctree
{
public:
    TOctree() = default;
    TOctree(const TOctree&) = delete;
    TOctree& operator=(const TOctree&) = delete;

    /// Copies the triangles (three vertices each) and distributes them over a tree of the given depth
    /// (0 .. cMaxOctreeDepth; beyond it throws std::out_of_range and leaves the tree as it was).
    void InitializeTree(TVector3f worldMinExtent, TVector3f worldMaxExtent, const TAffineVectorList& triangles,
                        std::int32_t treeDepth);
    void DisposeTree();

    /// The nearest triangle hit at a positive distance along the ray; none when nothing is hit.
    [[nodiscard]] std::optional<TOctreeRayHit> RayCastIntersect(TVector4f rayStart, TVector4f rayVector) const;
    /// A sphere of the radius moving from rayStart along rayVector by velocity: the nearest contact
    /// (point and the triangle normal scaled to the radius); none when it meets nothing.
    [[nodiscard]] std::optional<std::pair<TVector4f, TVector4f>> SphereSweepIntersect(TVector4f rayStart,
                                                                                      TVector4f rayVector,
                                                                                      float velocity,
                                                                                      float radius) const;
    /// Whether the triangle meets any triangle of the leaves it reaches.
    [[nodiscard]] bool TriangleIntersect(TVector3f v1, TVector3f v2, TVector3f v3) const;
    /// The triangles of the leaves whose boxes touch aabb, each once, by increasing index.
    [[nodiscard]] std::unique_ptr<TAffineVectorList> GetTrianglesFromNodesIntersectingAABB(const TAABB& objAABB) const;
    /// The triangles of the leaves a box of another space reaches: objAABB in its own space,
    /// objToSelf maps that space into the tree's, selfToObj back.
    [[nodiscard]] std::unique_ptr<TAffineVectorList> GetTrianglesFromNodesIntersectingCube(
        const TAABB& objAABB, const TMatrix4f& objToSelf, const TMatrix4f& selfToObj) const;
    /// Whether a triangle of the tree touches the box of another space (m1to2 maps the box's space
    /// into the tree's, m2to1 back). With a list, every touching triangle is appended to it, in
    /// the box's space; without one the scan stops at the first.
    [[nodiscard]] bool AABBIntersect(const TAABB& aabb, const TMatrix4f& m1to2, const TMatrix4f& m2to1,
                                     TAffineVectorList* triangles = nullptr) const;
    /// The leaves within radius of p (stored in ResultArray).
    void WalkSphereToLeaf(const TOctreeNode& node, TVector4f p, float radius) const;

    [[nodiscard]] const TOctreeNode* RootNode() const { return FRootNode.get(); }
    [[nodiscard]] const std::vector<const TOctreeNode*>& ResultArray() const { return FResultArray; }
    [[nodiscard]] const TAffineVectorList& TriangleFiler() const { return FTriangleFiler; }

    TVector3f FWorldMinExtent{}, FWorldMaxExtent{};
    std::int32_t FMaxOlevel = 0;
    std::int32_t FNodeCount = 0; ///< nodes below the root
    std::int32_t FTriCountMesh = 0;
    std::int32_t FTriCountOctree = 0;

private:
    void CreateTree(TOctreeNode& node, std::int32_t level);
    void WalkTriToLeaf(TOctreeNode& node, TVector3f v1, TVector3f v2, TVector3f v3,
                       std::vector<TOctreeNode*>& leaves) const;
    void WalkRayToLeaf(const TOctreeNode& node, TVector4f start, TVector4f direction) const;
    void WalkBoxToLeaf(const TOctreeNode& node, const TAABB& box) const;
    void WalkCubeToLeaf(const TOctreeNode& node, const TAABB& box, const TMatrix4f& objToSelf,
                        const TMatrix4f& selfToObj) const;
    [[nodiscard]] std::unique_ptr<TAffineVectorList> CollectedTriangles() const;

    std::unique_ptr<TOctreeNode> FRootNode;
    TAffineVectorList FTriangleFiler;
    mutable std::vector<const TOctreeNode*> FResultArray;
};

} // namespace tl::mesh
