#include "mesh/Octree.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "foundation/VectorGeometry.h"

namespace tl::mesh {

using namespace foundation;

namespace {

/// Which half of the parent each child covers on X, Y, Z (true: the upper half).
constexpr bool cUpper[8][3] = {{false, true, true},  {true, true, true},   {false, true, false}, {true, true, false},
                               {false, false, true}, {true, false, true},  {false, false, false},
                               {true, false, false}};

TAABB BoxOf(const TOctreeNode& node)
{
    return {node.MinExtent, node.MaxExtent};
}

bool PointInBox(TVector3f p, const TOctreeNode& node)
{
    for (int a = 0; a < 3; ++a)
        if (p[a] < node.MinExtent[a] || p[a] > node.MaxExtent[a])
            return false;
    return true;
}

} // namespace

void TOctree::InitializeTree(TVector3f worldMinExtent, TVector3f worldMaxExtent, const TAffineVectorList& triangles,
                             std::int32_t treeDepth)
{
    if (treeDepth < 0 || treeDepth > cMaxOctreeDepth)
        throw std::out_of_range("octree depth " + std::to_string(treeDepth) + " is outside 0.." +
                                std::to_string(cMaxOctreeDepth));
    DisposeTree();
    FWorldMinExtent = worldMinExtent;
    FWorldMaxExtent = worldMaxExtent;
    FTriangleFiler.Assign(&triangles);
    FRootNode = std::make_unique<TOctreeNode>();
    FRootNode->MinExtent = worldMinExtent;
    FRootNode->MaxExtent = worldMaxExtent;
    FNodeCount = 0;
    FMaxOlevel = treeDepth;
    CreateTree(*FRootNode, 0);

    FTriCountMesh = FTriangleFiler.Count() / 3;
    FTriCountOctree = 0;
    std::vector<TOctreeNode*> leaves;
    for (std::int32_t t = 0; t + 2 < FTriangleFiler.Count(); t += 3) {
        leaves.clear();
        WalkTriToLeaf(*FRootNode, FTriangleFiler[t], FTriangleFiler[t + 1], FTriangleFiler[t + 2], leaves);
        for (TOctreeNode* leaf : leaves)
            leaf->TriArray.push_back(t);
        if (!leaves.empty())
            ++FTriCountOctree;
    }
}

void TOctree::CreateTree(TOctreeNode& node, std::int32_t level)
{
    if (level >= FMaxOlevel)
        return;
    TVector3f centre;
    for (int a = 0; a < 3; ++a)
        centre[a] = node.MinExtent[a] / 2 + node.MaxExtent[a] / 2;
    for (int i = 0; i < 8; ++i) {
        auto child = std::make_unique<TOctreeNode>();
        for (int a = 0; a < 3; ++a) {
            child->MinExtent[a] = cUpper[i][a] ? centre[a] : node.MinExtent[a];
            child->MaxExtent[a] = cUpper[i][a] ? node.MaxExtent[a] : centre[a];
        }
        ++FNodeCount;
        CreateTree(*child, level + 1);
        node.ChildArray[std::size_t(i)] = std::move(child);
    }
}

void TOctree::DisposeTree()
{
    FRootNode.reset();
    FTriangleFiler.Clear();
    FResultArray.clear();
}

void TOctree::WalkTriToLeaf(TOctreeNode& node, TVector3f v1, TVector3f v2, TVector3f v3,
                            std::vector<TOctreeNode*>& leaves) const
{
    // A triangle reaches a node when one of its corners lies in the box (bounds included) or when
    // it crosses the box's surface.
    if (!PointInBox(v1, node) && !PointInBox(v2, node) && !PointInBox(v3, node) &&
        !TriangleTouchesAABB(BoxOf(node), v1, v2, v3))
        return;
    if (node.IsLeaf()) {
        leaves.push_back(&node);
        return;
    }
    for (auto& child : node.ChildArray)
        WalkTriToLeaf(*child, v1, v2, v3, leaves);
}

void TOctree::WalkRayToLeaf(const TOctreeNode& node, TVector4f start, TVector4f direction) const
{
    if (!RayAABBHit(start, direction, BoxOf(node)))
        return;
    if (node.IsLeaf()) {
        FResultArray.push_back(&node);
        return;
    }
    for (const auto& child : node.ChildArray)
        WalkRayToLeaf(*child, start, direction);
}

void TOctree::WalkBoxToLeaf(const TOctreeNode& node, const TAABB& box) const
{
    if (!AABBsOverlap(BoxOf(node), box))
        return;
    if (node.IsLeaf()) {
        FResultArray.push_back(&node);
        return;
    }
    for (const auto& child : node.ChildArray)
        WalkBoxToLeaf(*child, box);
}

void TOctree::WalkSphereToLeaf(const TOctreeNode& node, TVector4f p, float radius) const
{
    if (&node == FRootNode.get())
        FResultArray.clear();
    float d2 = 0;
    for (int a = 0; a < 3; ++a) {
        const float outside = p[a] < node.MinExtent[a]   ? node.MinExtent[a] - p[a]
                              : p[a] > node.MaxExtent[a] ? p[a] - node.MaxExtent[a]
                                                         : 0.0f;
        d2 += outside * outside;
    }
    if (d2 > radius * radius)
        return;
    if (node.IsLeaf()) {
        FResultArray.push_back(&node);
        return;
    }
    for (const auto& child : node.ChildArray)
        WalkSphereToLeaf(*child, p, radius);
}

std::optional<TOctreeRayHit> TOctree::RayCastIntersect(TVector4f rayStart, TVector4f rayVector) const
{
    FResultArray.clear();
    if (!FRootNode)
        return std::nullopt;
    WalkRayToLeaf(*FRootNode, rayStart, rayVector);
    std::optional<TOctreeRayHit> best;
    float bestD2 = std::numeric_limits<float>::infinity();
    const TVector3f start{rayStart.X, rayStart.Y, rayStart.Z};
    for (const TOctreeNode* leaf : FResultArray) {
        for (const std::int32_t t : leaf->TriArray) {
            TVector4f point, normal;
            const TVector3f a = FTriangleFiler[t], b = FTriangleFiler[t + 1], c = FTriangleFiler[t + 2];
            if (!RayTriangleHit(rayStart, rayVector, a, b, c, &point, &normal))
                continue;
            const float d2 = SquaredDistanceVector3f(start, {point.X, point.Y, point.Z});
            if (d2 < bestD2) {
                bestD2 = d2;
                best = TOctreeRayHit{point, normal, {t, {a, b, c}}};
            }
        }
    }
    return best;
}

std::unique_ptr<TAffineVectorList> TOctree::GetTrianglesFromNodesIntersectingAABB(const TAABB& objAABB) const
{
    auto result = std::make_unique<TAffineVectorList>();
    FResultArray.clear();
    if (!FRootNode)
        return result;
    WalkBoxToLeaf(*FRootNode, objAABB);
    std::vector<std::int32_t> indices;
    for (const TOctreeNode* leaf : FResultArray)
        indices.insert(indices.end(), leaf->TriArray.begin(), leaf->TriArray.end());
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    result->AdjustCapacityToAtLeast(std::int32_t(indices.size()) * 3);
    for (const std::int32_t t : indices)
        result->Add(FTriangleFiler[t], FTriangleFiler[t + 1], FTriangleFiler[t + 2]);
    return result;
}

} // namespace tl::mesh
