/*
 * Halves a box of space on X, Y and Z into eight children per node down to a fixed depth, files
 * mesh triangles in the leaves they reach, and answers ray, triangle, sphere and box queries from
 * those leaves. InitializeTree has to run before a query can find anything; leaves hold indices
 * into FTriangleFiler, so tree and filer are valid together. A query walks down from the root,
 * drops nodes whose box it misses, and tests or collects the triangles of the leaves left. The
 * const queries share FResultArray as scratch space, so queries on one tree must run one at a
 * time.
 */
#include "mesh/Octree.h"

#include <algorithm>
#include <cmath>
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

// Bounds count as inside, so a point on the plane between two siblings lies in both of them.
bool PointInBox(TVector3f p, const TOctreeNode& node)
{
    for (int a = 0; a < 3; ++a)
        if (p[a] < node.MinExtent[a] || p[a] > node.MaxExtent[a])
            return false;
    return true;
}

// Offsets below this count as lying in the plane, so rounding noise on a touching corner does not
// put it on one side.
constexpr float cPlaneEpsilon = 1e-6f;

// n need not have unit length: the result is the distance times the length of n, and
// TrianglesIntersect uses just its sign or its being zero.
float SignedDistance(TVector3f p, TVector3f n, float d)
{
    const float s = DotVector3f(n, p) + d;
    return std::fabs(s) < cPlaneEpsilon ? 0.0f : s;
}

/// The closed segment p..q against the closed triangle (Moller-Trumbore with inclusive bounds).
bool SegmentMeetsTriangle(TVector3f p, TVector3f q, TVector3f a, TVector3f b, TVector3f c)
{
    const TVector3f dir = SubtractVector3f(q, p);
    const TVector3f e1 = SubtractVector3f(b, a), e2 = SubtractVector3f(c, a);
    const TVector3f h = CrossVector3f(dir, e2);
    const float det = DotVector3f(e1, h);
    // The determinant vanishes when the segment runs parallel to the triangle's plane or the
    // triangle has no area; the division below needs it nonzero. Segments lying in the plane are
    // left to CoplanarTrianglesMeet.
    if (std::fabs(det) < 1e-12f)
        return false;
    const float inv = 1.0f / det;
    const TVector3f s = SubtractVector3f(p, a);
    const float u = DotVector3f(s, h) * inv;
    if (u < -1e-6f || u > 1 + 1e-6f)
        return false;
    const TVector3f qv = CrossVector3f(s, e1);
    const float v = DotVector3f(dir, qv) * inv;
    if (v < -1e-6f || u + v > 1 + 1e-6f)
        return false;
    // u and v place the crossing along a-b and a-c, t along p-q. With a=(0,0,0), b=(1,0,0),
    // c=(0,1,0) and a segment from (0.25,0.25,1) to (0.25,0.25,-1), det is 2, u and v are 0.25 and
    // t is 0.5: a hit halfway.
    const float t = DotVector3f(e2, qv) * inv;
    return t >= -1e-6f && t <= 1 + 1e-6f;
}

/// 2D tests of coplanar triangles, projected onto the plane that drops axis `drop`.
bool CoplanarTrianglesMeet(const TVector3f (&a)[3], const TVector3f (&b)[3], int drop)
{
    const int i = drop == 0 ? 1 : 0, j = drop == 2 ? 1 : 2;
    // Twice the signed area of o, p, q in the kept axes: the sign tells on which side of the line
    // o-p the point q lies, and 0 means on it.
    const auto cross2 = [&](TVector3f o, TVector3f p, TVector3f q) {
        return (p[i] - o[i]) * (q[j] - o[j]) - (p[j] - o[j]) * (q[i] - o[i]);
    };
    const auto segmentsMeet = [&](TVector3f p1, TVector3f p2, TVector3f q1, TVector3f q2) {
        const float d1 = cross2(q1, q2, p1), d2 = cross2(q1, q2, p2);
        const float d3 = cross2(p1, p2, q1), d4 = cross2(p1, p2, q2);
        // A proper crossing: each segment has its ends strictly on opposite sides of the other.
        // Touching ends and overlapping collinear segments give zeros and fall to the tests below.
        if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0)))
            return true;
        const auto onSegment = [&](TVector3f o, TVector3f p, TVector3f r) {
            return std::min(o[i], p[i]) <= r[i] && r[i] <= std::max(o[i], p[i]) && std::min(o[j], p[j]) <= r[j] &&
                   r[j] <= std::max(o[j], p[j]);
        };
        return (d1 == 0 && onSegment(q1, q2, p1)) || (d2 == 0 && onSegment(q1, q2, p2)) ||
               (d3 == 0 && onSegment(p1, p2, q1)) || (d4 == 0 && onSegment(p1, p2, q2));
    };
    // Accepts all signs alike in either direction, because the projection can turn the winding
    // round.
    const auto inside = [&](TVector3f p, const TVector3f (&t)[3]) {
        const float c0 = cross2(t[0], t[1], p), c1 = cross2(t[1], t[2], p), c2 = cross2(t[2], t[0], p);
        return (c0 >= 0 && c1 >= 0 && c2 >= 0) || (c0 <= 0 && c1 <= 0 && c2 <= 0);
    };
    for (int e = 0; e < 3; ++e)
        for (int f = 0; f < 3; ++f)
            if (segmentsMeet(a[e], a[(e + 1) % 3], b[f], b[(f + 1) % 3]))
                return true;
    // With no edges meeting, the triangles are apart or one holds the other whole, so a single
    // corner of each decides.
    return inside(a[0], b) || inside(b[0], a);
}

} // namespace

// Cheap rejections come first: if all corners of one triangle lie strictly on one side of the
// other's plane, they cannot meet. A corner in the plane has distance 0 and keeps the pair alive,
// so touching counts as meeting.
bool TrianglesIntersect(TVector3f a0, TVector3f a1, TVector3f a2, TVector3f b0, TVector3f b1, TVector3f b2)
{
    const TVector3f a[3] = {a0, a1, a2}, b[3] = {b0, b1, b2};
    const TVector3f nb = CrossVector3f(SubtractVector3f(b1, b0), SubtractVector3f(b2, b0));
    const float db = -DotVector3f(nb, b0);
    const float da[3] = {SignedDistance(a0, nb, db), SignedDistance(a1, nb, db), SignedDistance(a2, nb, db)};
    if ((da[0] > 0 && da[1] > 0 && da[2] > 0) || (da[0] < 0 && da[1] < 0 && da[2] < 0))
        return false;
    const TVector3f na = CrossVector3f(SubtractVector3f(a1, a0), SubtractVector3f(a2, a0));
    const float dna = -DotVector3f(na, a0);
    const float dbb[3] = {SignedDistance(b0, na, dna), SignedDistance(b1, na, dna), SignedDistance(b2, na, dna)};
    if ((dbb[0] > 0 && dbb[1] > 0 && dbb[2] > 0) || (dbb[0] < 0 && dbb[1] < 0 && dbb[2] < 0))
        return false;
    if (da[0] == 0 && da[1] == 0 && da[2] == 0) {
        // Dropping the axis where the normal is largest keeps the projection from collapsing to a
        // line. A normal of (0, 3, -4) drops Z and tests in X and Y.
        int drop = 0;
        for (int k = 1; k < 3; ++k)
            if (std::fabs(na[k]) > std::fabs(na[drop]))
                drop = k;
        return CoplanarTrianglesMeet(a, b, drop);
    }
    // Not coplanar: where they meet, an edge of one crosses the other.
    for (int e = 0; e < 3; ++e)
        if (SegmentMeetsTriangle(a[e], a[(e + 1) % 3], b0, b1, b2) ||
            SegmentMeetsTriangle(b[e], b[(e + 1) % 3], a0, a1, a2))
            return true;
    return false;
}

// Builds all nodes first and files the triangles afterwards, since WalkTriToLeaf needs finished
// leaves to descend to.
void TOctree::InitializeTree(TVector3f worldMinExtent, TVector3f worldMaxExtent, const TAffineVectorList& triangles,
                             std::int32_t treeDepth)
{
    // Checked before DisposeTree, so a refused depth leaves the present tree as it was.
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
    // The root is not counted: depth 1 gives 8 nodes, depth 2 gives 8 + 64 = 72.
    FNodeCount = 0;
    FMaxOlevel = treeDepth;
    CreateTree(*FRootNode, 0);

    FTriCountMesh = FTriangleFiler.Count() / 3;
    FTriCountOctree = 0;
    std::vector<TOctreeNode*> leaves;
    // t is the index of a triangle's first corner in the filer (0, 3, 6, ...), and leaves store
    // that value. One or two vertices left over at the end form no triangle and are passed over.
    for (std::int32_t t = 0; t + 2 < FTriangleFiler.Count(); t += 3) {
        leaves.clear();
        WalkTriToLeaf(*FRootNode, FTriangleFiler[t], FTriangleFiler[t + 1], FTriangleFiler[t + 2], leaves);
        for (TOctreeNode* leaf : leaves)
            leaf->TriArray.push_back(t);
        // Counted once however many leaves took it. A triangle wholly outside the world box
        // reaches no leaf, so queries cannot find it and this count stays below FTriCountMesh.
        if (!leaves.empty())
            ++FTriCountOctree;
    }
}

// Nodes at level FMaxOlevel get no children and serve as the leaves; at depth 0 that is the root
// itself. Each further level multiplies the leaves by eight.
void TOctree::CreateTree(TOctreeNode& node, std::int32_t level)
{
    if (level >= FMaxOlevel)
        return;
    TVector3f centre;
    // Halving before adding keeps large extents from overflowing: -4 and 10 give -2 + 5 = 3.
    for (int a = 0; a < 3; ++a)
        centre[a] = node.MinExtent[a] / 2 + node.MaxExtent[a] / 2;
    for (int i = 0; i < 8; ++i) {
        auto child = std::make_unique<TOctreeNode>();
        for (int a = 0; a < 3; ++a) {
            // Siblings take the same centre value for their shared face, so no gap opens between
            // them. In a parent spanning 0..8 on each axis, child 0 covers 0..4 on X and 4..8 on Y
            // and Z.
            child->MinExtent[a] = cUpper[i][a] ? centre[a] : node.MinExtent[a];
            child->MaxExtent[a] = cUpper[i][a] ? node.MaxExtent[a] : centre[a];
        }
        ++FNodeCount;
        CreateTree(*child, level + 1);
        node.ChildArray[std::size_t(i)] = std::move(child);
    }
}

// FResultArray holds plain pointers into the tree, so it must be emptied whenever the nodes go.
void TOctree::DisposeTree()
{
    FRootNode.reset();
    FTriangleFiler.Clear();
    FResultArray.clear();
}

// Appends to leaves without clearing it; callers pass an empty list. A triangle spanning several
// leaves is added for each of them.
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

// Appends to FResultArray, which the caller must have cleared. Leaves come in child order, not by
// distance along the ray.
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

// Clears FResultArray itself when called on the root, so its caller need not.
void TOctree::WalkSphereToLeaf(const TOctreeNode& node, TVector4f p, float radius) const
{
    if (&node == FRootNode.get())
        FResultArray.clear();
    // Squared distance from p to the nearest point of the box, 0 when inside. For a box 0..1 on
    // each axis and p=(2, 1.5, 0.5) it is 1 + 0.25 = 1.25, so radius 1 misses and radius 1.2
    // (1.44) reaches it.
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

// Tests the triangles of all leaves on the ray and keeps the nearest hit, because leaf order says
// nothing about distance. A triangle met again in another leaf gives no smaller distance and
// changes nothing.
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

// Stops at the first triangle that meets the given one; FResultArray then holds the leaves visited
// up to that point.
bool TOctree::TriangleIntersect(TVector3f v1, TVector3f v2, TVector3f v3) const
{
    FResultArray.clear();
    if (!FRootNode)
        return false;
    std::vector<TOctreeNode*> leaves;
    WalkTriToLeaf(*FRootNode, v1, v2, v3, leaves);
    for (const TOctreeNode* leaf : leaves) {
        FResultArray.push_back(leaf);
        for (const std::int32_t t : leaf->TriArray)
            if (TrianglesIntersect(v1, v2, v3, FTriangleFiler[t], FTriangleFiler[t + 1], FTriangleFiler[t + 2]))
                return true;
    }
    return false;
}

namespace {

/// The point of the closed triangle nearest to p when p lies in its plane: p itself when inside (the
/// angles it sees the corners under add up to a full turn), else the nearest point of the edges.
TVector3f NearestOnTriangle(TVector3f p, TVector3f a, TVector3f b, TVector3f c)
{
    const TVector3f corners[3] = {a, b, c};
    double angles = 0;
    for (int k = 0; k < 3; ++k) {
        const TVector3f u = NormalizeVector3f(SubtractVector3f(corners[k], p));
        const TVector3f w = NormalizeVector3f(SubtractVector3f(corners[(k + 1) % 3], p));
        // Rounding can push the dot product of two unit vectors just past 1, where acos gives NaN;
        // the clamp prevents that.
        angles += std::acos(std::clamp(double(DotVector3f(u, w)), -1.0, 1.0));
    }
    if (std::fabs(angles - 2 * 3.14159265358979323846) < 0.005)
        return p;
    TVector3f best = a;
    float bestD2 = std::numeric_limits<float>::infinity();
    for (int k = 0; k < 3; ++k) {
        const TVector3f s = corners[k], e = SubtractVector3f(corners[(k + 1) % 3], s);
        const float len2 = DotVector3f(e, e);
        // Clamping keeps the point on the edge. For an edge (0,0,0) to (4,0,0) and p=(5,1,0),
        // 20/16 = 1.25 becomes 1 and gives the end (4,0,0). An edge of no length yields its start.
        const float t = len2 > 0 ? std::clamp(DotVector3f(SubtractVector3f(p, s), e) / len2, 0.0f, 1.0f) : 0.0f;
        const TVector3f q = AddVector3f(s, ScaleVector3f(e, t));
        const float d2 = SquaredDistanceVector3f(p, q);
        if (d2 < bestD2)
            bestD2 = d2, best = q;
    }
    return best;
}

TVector4f Point4(TVector3f v)
{
    return {v.X, v.Y, v.Z, 1};
}

TVector3f Affine3(TVector4f v)
{
    return {v.X, v.Y, v.Z};
}

} // namespace

// Moves a sphere of the given radius along rayVector by the distance velocity and returns the
// contact point with the triangle's normal times radius. The length of rayVector does not matter,
// just its direction. Among the contacts the one with the least squared travel wins.
std::optional<std::pair<TVector4f, TVector4f>> TOctree::SphereSweepIntersect(TVector4f rayStart, TVector4f rayVector,
                                                                             float velocity, float radius) const
{
    const TVector3f direction = Affine3(rayVector);
    if (velocity == 0 || SquaredLengthVector3f(direction) == 0 || !FRootNode)
        return std::nullopt;
    // The search sphere encloses the whole sweep whatever its direction; the 0.05 is slack, used
    // again in maxD2.
    WalkSphereToLeaf(*FRootNode, rayStart, velocity + radius + 0.05f);
    if (FResultArray.empty())
        return std::nullopt;
    const TVector3f start = Affine3(rayStart);
    const TVector3f back = ScaleVector3f(NormalizeVector3f(direction), -velocity);
    const float maxD2 = (velocity + 0.05f) * (velocity + 0.05f);
    const float r2 = radius * radius;
    float minD = std::numeric_limits<float>::infinity();
    std::optional<std::pair<TVector4f, TVector4f>> result;
    const std::vector<const TOctreeNode*> leaves = FResultArray;
    for (const TOctreeNode* leaf : leaves) {
        for (const std::int32_t t : leaf->TriArray) {
            const TVector3f v1 = FTriangleFiler[t], v2 = FTriangleFiler[t + 1], v3 = FTriangleFiler[t + 2];
            const TVector3f n = TriangleNormal(v1, v2, v3);
            if (DotVector3f(n, direction) > 0)
                continue; // moving away from the front side
            const TVector3f m = ScaleVector3f(n, radius);
            TVector4f planeHit;
            if (!RayPlaneHit(rayStart, {-m.X, -m.Y, -m.Z, 0}, Point4(v1), {n.X, n.Y, n.Z, 0}, &planeHit))
                continue;
            float d = SquaredDistanceVector3f(start, Affine3(planeHit));
            TVector3f hit{};
            bool done = false;
            // The sphere does not reach the plane yet, so its leading point is cast instead of its
            // centre. From (0,0,3) moving along -Z with radius 1 at a triangle round the origin
            // with normal (0,0,1), o is (0,0,2) and d is 4. Velocity 2 allows 2.05 squared,
            // 4.2025, and accepts it; velocity 1.9 allows 3.8025 and refuses it.
            if (d > r2) {
                const TVector3f o = SubtractVector3f(start, m); // the sphere's point nearest the plane
                TVector4f moved;
                if (RayPlaneHit(Point4(o), rayVector, Point4(v1), {n.X, n.Y, n.Z, 0}, &moved))
                    planeHit = moved;
                TVector4f onTriangle;
                if (RayTriangleHit(Point4(o), rayVector, v1, v2, v3, &onTriangle)) {
                    hit = Affine3(onTriangle);
                    d = SquaredDistanceVector3f(o, hit);
                    done = true;
                }
            }
            if (!done) {
                // The leading point misses the triangle's face, so first contact can be on an edge
                // or corner: take the triangle's point nearest to the plane hit.
                hit = NearestOnTriangle(Affine3(planeHit), v1, v2, v3);
                if (SquaredDistanceVector3f(hit, start) > r2) {
                    // Casts from that point backwards along the motion at the sphere in its
                    // starting place. The distance to the sphere is how far it must travel to
                    // touch the point; no hit means it passes by. Velocity 0 has returned above,
                    // so the divisions are defined.
                    const TRaySphereHits s =
                        RaySphereHits(Point4(hit), {back.X / velocity, back.Y / velocity, back.Z / velocity, 0},
                                      rayStart, radius);
                    if (s.Count == 0)
                        continue;
                    d = SquaredDistanceVector3f(Affine3(s.I1), hit);
                } else {
                    // The nearest point is already within the radius: contact before any movement.
                    d = 0;
                }
            }
            if (d > maxD2)
                continue;
            if (!result || d < minD) {
                minD = d;
                result = std::make_pair(Point4(hit), TVector4f{m.X, m.Y, m.Z, 0});
            }
            // No later triangle can be nearer than a contact at the start.
            if (d == 0)
                return result;
        }
    }
    return result;
}

// Triangles filed in several leaves must appear once, so the indices are sorted and made unique.
// Leaves holding {0, 6} and {3, 6} give 0, 3, 6, thus nine vertices in mesh order.
std::unique_ptr<TAffineVectorList> TOctree::CollectedTriangles() const
{
    auto result = std::make_unique<TAffineVectorList>();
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

// A coarse answer: the triangles of each leaf the box overlaps, some of which may not touch the
// box. Without a tree the list is empty, not null.
std::unique_ptr<TAffineVectorList> TOctree::GetTrianglesFromNodesIntersectingAABB(const TAABB& objAABB) const
{
    FResultArray.clear();
    if (FRootNode)
        WalkBoxToLeaf(*FRootNode, objAABB);
    return CollectedTriangles();
}

void TOctree::WalkCubeToLeaf(const TOctreeNode& node, const TAABB& box, const TMatrix4f& objToSelf,
                             const TMatrix4f& selfToObj) const
{
    // The box is the first argument: objToSelf maps its space into the node's.
    if (!IntersectTransformedBoxes(box, BoxOf(node), objToSelf, selfToObj))
        return;
    if (node.IsLeaf()) {
        FResultArray.push_back(&node);
        return;
    }
    for (const auto& child : node.ChildArray)
        WalkCubeToLeaf(*child, box, objToSelf, selfToObj);
}

std::unique_ptr<TAffineVectorList> TOctree::GetTrianglesFromNodesIntersectingCube(const TAABB& objAABB,
                                                                                 const TMatrix4f& objToSelf,
                                                                                 const TMatrix4f& selfToObj) const
{
    FResultArray.clear();
    if (FRootNode)
        WalkCubeToLeaf(*FRootNode, objAABB, objToSelf, selfToObj);
    return CollectedTriangles();
}

// Narrows the coarse candidates to triangles that touch the box. m1to2 maps the box's space into
// the tree's and m2to1 maps back; the exact test runs in the box's space, where the box is
// axis-aligned.
bool TOctree::AABBIntersect(const TAABB& aabb, const TMatrix4f& m1to2, const TMatrix4f& m2to1,
                            TAffineVectorList* triangles) const
{
    const std::unique_ptr<TAffineVectorList> candidates = GetTrianglesFromNodesIntersectingCube(aabb, m1to2, m2to1);
    bool touched = false;
    for (std::int32_t i = 0; i + 2 < candidates->Count(); i += 3) {
        const TVector3f a = TransformPoint3f((*candidates)[i], m2to1);
        const TVector3f b = TransformPoint3f((*candidates)[i + 1], m2to1);
        const TVector3f c = TransformPoint3f((*candidates)[i + 2], m2to1);
        if (!TriangleTouchesAABB(aabb, a, b, c))
            continue;
        touched = true;
        // Without a list to fill, the first touching triangle settles the answer.
        if (triangles == nullptr)
            break;
        // Appended in the box's space, not the tree's; what the caller's list already holds stays.
        triangles->Add(a, b, c);
    }
    return touched;
}

} // namespace tl::mesh
