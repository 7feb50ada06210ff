#pragma once
// Bounding boxes: the axis-aligned TAABB (Min, Max) and the homogeneous THmgBoundingBox of eight
// corners, which stays exact under any transformation, with their overlap tests.
#include "foundation/VectorGeometry.h"

#include <array>
#include <optional>

namespace tl::foundation {

struct TAABB
{
    TVector3f Min, Max;
};

/// Corners (W = 1), as built from an AABB: 0 (maxX, maxY, maxZ), 1 (maxX, minY, maxZ),
/// 2 (maxX, minY, minZ), 3 (maxX, maxY, minZ), 4 (minX, maxY, maxZ), 5 (minX, minY, maxZ),
/// 6 (minX, minY, minZ), 7 (minX, maxY, minZ). Face 2i fixes axis i at its maximum, 2i+1 at its minimum.
struct THmgBoundingBox
{
    TVector4f BBox[8];
};

static_assert(sizeof(TAABB) == 24 && offsetof(TAABB, Max) == 12);
static_assert(sizeof(THmgBoundingBox) == 128);

/// The corners of an AABB in box order: 0 (minX, minY, minZ), 1 (maxX, minY, minZ), 2 (maxX, maxY, minZ),
/// 3 (minX, maxY, minZ), 4 (minX, minY, maxZ), 5 (maxX, minY, maxZ), 6 (maxX, maxY, maxZ), 7 (minX, maxY,
/// maxZ).
using TAABBCorners = std::array<TVector3f, 8>;
using TBoxFacePlanes = std::array<TVector4f, 6>;

/// Entry and exit parameters of a ray through a box; TNear is negative when the start is inside.
struct TRayAABBHit
{
    float TNear, TFar;
};

[[nodiscard]] bool IdenticalHmgBoundingBox(const THmgBoundingBox& a, const THmgBoundingBox& b);
[[nodiscard]] THmgBoundingBox HmgBoundingBoxFromAABB(const TAABB& aabb);
/// Sets the coordinate that face 0-5 fixes on its four corners, and their W to 1.
void SetHmgBoundingBoxFace(THmgBoundingBox& box, std::int32_t face, float value);
[[nodiscard]] TAABB AABBFromHmgBoundingBox(const THmgBoundingBox& box);
/// Grows the axis-aligned box a over the corners of b and returns the result.
THmgBoundingBox UniteHmgBoundingBoxes(THmgBoundingBox& a, const THmgBoundingBox& b);
void UniteAABBInPlace(TAABB& a, const TAABB& b);
void ExtendAABBByPoint(TAABB& a, TVector3f p);
[[nodiscard]] TAABB AABBFromHalfExtents(TVector3f v);
void TransformHmgBoundingBox(THmgBoundingBox& box, const TMatrix4f& m);
/// Replaces the box by the one enclosing its eight transformed corners.
void TransformAABB(TAABB& aabb, const TMatrix4f& m);
/// Component-wise; a negative factor leaves Min above Max on that axis.
void ScaleAABB(TAABB& aabb, TVector3f s);
void TranslateAABB(TAABB& aabb, TVector3f t);
void TranslateHmgBoundingBox(THmgBoundingBox& box, TVector4f t);
[[nodiscard]] TAABBCorners AABBCorners(const TAABB& aabb);
/// The six face planes of corners in box order.
[[nodiscard]] TBoxFacePlanes BoxFacePlanes(const TAABBCorners& corners);
/// Touching boxes overlap.
[[nodiscard]] bool AABBsOverlap(const TAABB& a, const TAABB& b);
/// Bounds included.
[[nodiscard]] bool AABBContainsPoint(TVector4f p, const TAABB& aabb);
/// Slab test; none when the ray misses or the box lies behind the start.
[[nodiscard]] std::optional<TRayAABBHit> RayAABBHit(TVector4f start, TVector4f direction, const TAABB& aabb);
/// Separating-axis test of a triangle against a box.
[[nodiscard]] bool TriangleTouchesAABB(const TAABB& aabb, TVector3f p1, TVector3f p2, TVector3f p3);
/// m1 maps box1's space into box2's, m2 maps box2's space into box1's.
[[nodiscard]] bool IntersectTransformedBoxes(const TAABB& box1, const TAABB& box2, const TMatrix4f& m1,
                                             const TMatrix4f& m2);

} // namespace tl::foundation
