/*
 * Builds, moves, merges and tests boxes held in two forms: eight homogeneous corners, which can
 * follow any matrix, and a minimum and maximum per axis. Conversions go through the face table in
 * one direction and through point-by-point extension in the other. The intersection tests expand
 * min/max boxes into corners, faces and edges by the index tables at the top, so those tables and
 * AABBCorners must keep the same numbering. The homogeneous form numbers its corners differently,
 * so indices cannot be exchanged between the two.
 */
#include "foundation/GeometryBB.h"

#include "foundation/Assert.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace tl::foundation {

namespace {

/// Corners of each homogeneous-box face; face f fixes axis f / 2, at the maximum when f is even.
constexpr int cHmgFaceCorners[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 4, 7, 3},
                                       {1, 5, 6, 2}, {0, 1, 5, 4}, {2, 3, 7, 6}};

/// Faces in box-corner order: the plane goes through the first three, the rectangle spans the
/// first and the third.
constexpr int cBoxFaceCorners[6][4] = {{1, 2, 6, 5}, {2, 3, 7, 6}, {0, 1, 2, 3},
                                       {0, 3, 7, 4}, {0, 1, 5, 4}, {5, 6, 7, 4}};

// Corner pairs in AABBCorners order: the four edges at minimum Z, the four at maximum Z, then the
// four that join them.
constexpr int cBoxEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                  {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

// Callers also pass edge ends and face diagonals, which are not sorted into minimum and maximum,
// so IsBetween has to accept its bounds in either order.
bool Within(TVector3f p, TVector3f a, TVector3f b)
{
    return IsBetween(p.X, a.X, b.X) && IsBetween(p.Y, a.Y, b.Y) && IsBetween(p.Z, a.Z, b.Z);
}

struct TMinMax
{
    float Min, Max;
};

TMinMax MinMaxOfThree(float a, float b, float c)
{
    return {MinOfTwoSingles(MinOfTwoSingles(a, b), c), MaxOfTwoSingles(MaxOfTwoSingles(a, b), c)};
}

/// Edge-cross-axis tests of the separating-axis test: each projects two vertices and rejects
/// when their span misses the box's radius on that axis.
bool SeparatedOnX(TVector3f e, TVector3f qa, TVector3f qb, TVector3f h)
{
    // The axis is (0, e.Z, -e.Y), perpendicular to both e and X. For an edge parallel to X all
    // terms are 0 and the strict comparisons reject nothing.
    const float pa = e.Z * qa.Y - e.Y * qa.Z, pb = e.Z * qb.Y - e.Y * qb.Z;
    // The box is centred at the origin here, so its projection spans -r to r.
    const float r = std::fabs(e.Z) * h.Y + std::fabs(e.Y) * h.Z;
    return MinOfTwoSingles(pa, pb) > r || MaxOfTwoSingles(pa, pb) < -r;
}

bool SeparatedOnY(TVector3f e, TVector3f qa, TVector3f qb, TVector3f h)
{
    const float pa = -e.Z * qa.X + e.X * qa.Z, pb = -e.Z * qb.X + e.X * qb.Z;
    const float r = std::fabs(e.Z) * h.X + std::fabs(e.X) * h.Z;
    return MinOfTwoSingles(pa, pb) > r || MaxOfTwoSingles(pa, pb) < -r;
}

bool SeparatedOnZ(TVector3f e, TVector3f qa, TVector3f qb, TVector3f h)
{
    const float pa = e.Y * qa.X - e.X * qa.Y, pb = e.Y * qb.X - e.X * qb.Y;
    const float r = std::fabs(e.Y) * h.X + std::fabs(e.X) * h.Y;
    return MinOfTwoSingles(pa, pb) > r || MaxOfTwoSingles(pa, pb) < -r;
}

bool PlaneBoxOverlap(TVector3f n, float d, TVector3f h)
{
    // vmin and vmax are the box corners lying lowest and highest along n. The plane meets the box
    // when vmin is not in front of it and vmax is not behind it. With n = (0, 0, 1), d = -2 and
    // half extents of 1 they give -3 and -1, so the plane z = 2 misses.
    TVector3f vmin, vmax;
    for (int i = 0; i < 3; ++i) {
        if (n[i] > 0.0f) {
            vmin[i] = -h[i];
            vmax[i] = h[i];
        } else {
            vmin[i] = h[i];
            vmax[i] = -h[i];
        }
    }
    if (DotVector3f(n, vmin) + d > 0.0f)
        return false;
    return DotVector3f(n, vmax) + d >= 0.0f;
}

/// True when an edge of the box with corners `edges` crosses a face of the axis-aligned box with
/// corners `faces`, both in the same space.
bool EdgeCrossesFace(const TAABBCorners& edges, const TAABBCorners& faces)
{
    // Planes and face rectangles share the index j. The crossed box must be axis-aligned, because
    // two opposite corners serve as the bounds of a face; the box giving the edges may be rotated.
    const TBoxFacePlanes planes = BoxFacePlanes(faces);
    for (const auto& edge : cBoxEdges) {
        const TVector3f a = edges[edge[0]], b = edges[edge[1]];
        const TVector4f start{a.X, a.Y, a.Z, 1.0f};
        const TVector4f direction = SubtractVector3fToVector4f(a, b);
        for (int j = 0; j < 6; ++j) {
            TVector4f q;
            if (LinePlaneIntersection(start, direction, planes[j], &q) != 1)
                continue;
            const TVector3f p{q.X, q.Y, q.Z};
            // The plane is met by the endless line through the edge, so the point must first lie
            // between the edge's ends and then inside the face's rectangle.
            if (Within(p, a, b) && Within(p, faces[cBoxFaceCorners[j][0]], faces[cBoxFaceCorners[j][2]]))
                return true;
        }
    }
    return false;
}

} // namespace

bool IdenticalHmgBoundingBox(const THmgBoundingBox& a, const THmgBoundingBox& b)
{
    // Compares bytes, not numbers: 0.0 and -0.0 count as different, and nearly equal boxes do not
    // match.
    return std::memcmp(&a, &b, sizeof(THmgBoundingBox)) == 0;
}

THmgBoundingBox HmgBoundingBoxFromAABB(const TAABB& aabb)
{
    // Each corner lies on three faces, one per axis, so the six calls fill every coordinate.
    // Corner 0 ends up as the maximum and corner 6 as the minimum, the reverse of AABBCorners.
    THmgBoundingBox box{};
    for (int axis = 0; axis < 3; ++axis) {
        SetHmgBoundingBoxFace(box, 2 * axis, aabb.Max[axis]);
        SetHmgBoundingBoxFace(box, 2 * axis + 1, aabb.Min[axis]);
    }
    return box;
}

void SetHmgBoundingBoxFace(THmgBoundingBox& box, std::int32_t face, float value)
{
    TL_ASSERT_IN("GeometryBB", face >= 0 && face < 6, "box face out of range");
    // Only the face's own axis changes; the corners keep their other two coordinates.
    for (const int c : cHmgFaceCorners[face]) {
        box.BBox[c][face / 2] = value;
        box.BBox[c].W = 1.0f;
    }
}

TAABB AABBFromHmgBoundingBox(const THmgBoundingBox& box)
{
    const TVector4f& first = box.BBox[0];
    // Starting from a real corner rather than from zeros keeps the origin out of the result. W is
    // ignored, not divided by.
    TAABB r{{first.X, first.Y, first.Z}, {first.X, first.Y, first.Z}};
    for (int c = 1; c < 8; ++c)
        ExtendAABBByPoint(r, {box.BBox[c].X, box.BBox[c].Y, box.BBox[c].Z});
    return r;
}

// Grows a itself and also returns a copy. Each corner of b pushes out the faces of a it lies
// beyond: if the maximum X face is at 2 and the corner at 5, all four corners of that face move to
// 5. The box a is expected to be axis-aligned, since a moved face gets a single value.
THmgBoundingBox UniteHmgBoundingBoxes(THmgBoundingBox& a, const THmgBoundingBox& b)
{
    for (const TVector4f& c : b.BBox) {
        for (int face = 0; face < 6; ++face) {
            const int axis = face / 2;
            const bool isMax = (face % 2) == 0;
            bool inner = false;
            for (const int k : cHmgFaceCorners[face]) {
                const float v = a.BBox[k][axis];
                inner = inner || (isMax ? v < c[axis] : v > c[axis]);
            }
            if (inner)
                SetHmgBoundingBoxFace(a, face, c[axis]);
        }
    }
    return a;
}

void UniteAABBInPlace(TAABB& a, const TAABB& b)
{
    for (int i = 0; i < 3; ++i) {
        if (b.Min[i] < a.Min[i])
            a.Min[i] = b.Min[i];
        if (b.Max[i] > a.Max[i])
            a.Max[i] = b.Max[i];
    }
}

void ExtendAABBByPoint(TAABB& a, TVector3f p)
{
    // A point is merged as a box of zero size.
    UniteAABBInPlace(a, {p, p});
}

TAABB AABBFromHalfExtents(TVector3f v)
{
    // Dropping the signs keeps Min <= Max for negative extents.
    const TVector3f m{std::fabs(v.X), std::fabs(v.Y), std::fabs(v.Z)};
    return {NegateVector3f(m), m};
}

// Transforms the corners themselves, so a rotated box stays rotated; AABBFromHmgBoundingBox then
// gives its axis-aligned enclosure.
void TransformHmgBoundingBox(THmgBoundingBox& box, const TMatrix4f& m)
{
    for (TVector4f& c : box.BBox)
        c = TransformVector4f(c, m);
}

void TransformAABB(TAABB& aabb, const TMatrix4f& m)
{
    // The result encloses the eight moved corners, so rotation can enlarge it: a box from -1 to 1,
    // turned 45 degrees about Z, reaches about 1.414 in X and Y. Rotating back does not restore
    // the old box, so repeated turns should start from the original.
    const TAABBCorners corners = AABBCorners(aabb);
    const TVector3f first = TransformPoint3f(corners[0], m);
    TAABB r{first, first};
    for (int i = 1; i < 8; ++i)
        ExtendAABBByPoint(r, TransformPoint3f(corners[i], m));
    aabb = r;
}

// Expects factors that are not negative, as Min and Max are scaled separately and not sorted
// again.
void ScaleAABB(TAABB& aabb, TVector3f s)
{
    MultiplyVector3fInPlace(aabb.Min, s);
    MultiplyVector3fInPlace(aabb.Max, s);
}

void TranslateAABB(TAABB& aabb, TVector3f t)
{
    AddVector3fInPlace(aabb.Min, t);
    AddVector3fInPlace(aabb.Max, t);
}

void TranslateHmgBoundingBox(THmgBoundingBox& box, TVector4f t)
{
    for (TVector4f& c : box.BBox) {
        c.X += t.X;
        c.Y += t.Y;
        c.Z += t.Z;
        c.W = 1.0f;
    }
}

TAABBCorners AABBCorners(const TAABB& aabb)
{
    const TVector3f lo = aabb.Min, hi = aabb.Max;
    return {{{lo.X, lo.Y, lo.Z},
             {hi.X, lo.Y, lo.Z},
             {hi.X, hi.Y, lo.Z},
             {lo.X, hi.Y, lo.Z},
             {lo.X, lo.Y, hi.Z},
             {hi.X, lo.Y, hi.Z},
             {hi.X, hi.Y, hi.Z},
             {lo.X, hi.Y, hi.Z}}};
}

TBoxFacePlanes BoxFacePlanes(const TAABBCorners& corners)
{
    TBoxFacePlanes planes;
    for (int f = 0; f < 6; ++f)
        planes[f] = PlaneFromTriangle(corners[cBoxFaceCorners[f][0]], corners[cBoxFaceCorners[f][1]],
                                      corners[cBoxFaceCorners[f][2]]);
    return planes;
}

bool AABBsOverlap(const TAABB& a, const TAABB& b)
{
    // Looks for an axis with a gap between the boxes. The comparisons are strict, so boxes that
    // merely touch overlap.
    return !(a.Min.X > b.Max.X || a.Min.Y > b.Max.Y || a.Min.Z > b.Max.Z || b.Min.X > a.Max.X ||
             b.Min.Y > a.Max.Y || b.Min.Z > a.Max.Z);
}

bool AABBContainsPoint(TVector4f p, const TAABB& aabb)
{
    return aabb.Min.X <= p.X && p.X <= aabb.Max.X && aabb.Min.Y <= p.Y && p.Y <= aabb.Max.Y &&
           aabb.Min.Z <= p.Z && p.Z <= aabb.Max.Z;
}

// Narrows one parameter interval by the slab of each axis in turn. Results are in units of
// direction's length: from X = 0 along +1, a slab from 2 to 5 gives 2 and 5. A start inside the
// box gives a negative near value, so callers must expect one.
std::optional<TRayAABBHit> RayAABBHit(TVector4f start, TVector4f direction, const TAABB& aabb)
{
    float tNear = -std::numeric_limits<float>::infinity();
    float tFar = std::numeric_limits<float>::infinity();
    for (int i = 0; i < 3; ++i) {
        // A ray parallel to this slab cannot enter it later, so the start must already be inside.
        // Skipping the axis also avoids a division by zero.
        if (direction[i] == 0.0f) {
            if (start[i] < aabb.Min[i] || start[i] > aabb.Max[i])
                return std::nullopt;
            continue;
        }
        const double inv = 1.0 / double(direction[i]);
        float t1 = float((double(aabb.Min[i]) - start[i]) * inv);
        float t2 = float((double(aabb.Max[i]) - start[i]) * inv);
        // A negative direction meets the maximum side first.
        if (t1 > t2)
            std::swap(t1, t2);
        if (t1 > tNear)
            tNear = t1;
        if (t2 < tFar)
            tFar = t2;
        // An empty interval means the slabs are not crossed together; a negative far value means
        // the box lies behind the start.
        if (tNear > tFar || tFar < 0.0f)
            return std::nullopt;
    }
    return TRayAABBHit{tNear, tFar};
}

bool TriangleTouchesAABB(const TAABB& aabb, TVector3f p1, TVector3f p2, TVector3f p3)
{
    // Max and Min are halved before they are combined, so very large boxes do not overflow. The
    // triangle is then moved so that the box centre is the origin, as the helper tests require.
    const TVector3f h = SubtractVector3f(ScaleVector3f(aabb.Max, 0.5f), ScaleVector3f(aabb.Min, 0.5f));
    const TVector3f c = AddVector3f(ScaleVector3f(aabb.Min, 0.5f), ScaleVector3f(aabb.Max, 0.5f));
    const TVector3f q0 = SubtractVector3f(p1, c), q1 = SubtractVector3f(p2, c), q2 = SubtractVector3f(p3, c);
    const TVector3f e0 = SubtractVector3f(q1, q0), e1 = SubtractVector3f(q2, q1),
                    e2 = SubtractVector3f(q0, q2);

    // Both ends of an edge project to the same value on an axis perpendicular to it, so two
    // vertices are enough. Each call must name the vertex opposite the edge and one of its ends.
    if (SeparatedOnX(e0, q0, q2, h) || SeparatedOnY(e0, q0, q2, h) || SeparatedOnZ(e0, q1, q2, h))
        return false;
    if (SeparatedOnX(e1, q0, q2, h) || SeparatedOnY(e1, q0, q2, h) || SeparatedOnZ(e1, q0, q1, h))
        return false;
    if (SeparatedOnX(e2, q0, q1, h) || SeparatedOnY(e2, q0, q1, h) || SeparatedOnZ(e2, q1, q2, h))
        return false;

    // The box's own axes: compares the triangle's extent with the half extents.
    for (int i = 0; i < 3; ++i) {
        const TMinMax mm = MinMaxOfThree(q0[i], q1[i], q2[i]);
        if (mm.Min > h[i] || mm.Max < -h[i])
            return false;
    }

    // The last axis is the triangle's normal. Its length does not matter, as only signs are
    // compared; a triangle without area gives a zero normal, which separates nothing.
    const TVector3f n = CrossVector3f(e0, e1);
    return PlaneBoxOverlap(n, -DotVector3f(n, q0), h);
}

bool IntersectTransformedBoxes(const TAABB& box1, const TAABB& box2, const TMatrix4f& m1, const TMatrix4f& m2)
{
    // m1 takes box1's space to that of box2 and m2 does the opposite, so the two matrices must be
    // inverses of each other.
    TAABBCorners c1 = AABBCorners(box1);
    const TAABBCorners c2 = AABBCorners(box2);

    for (const TVector3f& c : c2)
        if (Within(TransformPoint3f(c, m2), box1.Min, box1.Max))
            return true;

    // From here on c1 holds box1's corners in the space of box2.
    for (TVector3f& c : c1)
        c = TransformPoint3f(c, m1);
    for (const TVector3f& c : c1)
        if (Within(c, box2.Min, box2.Max))
            return true;

    // Neither holds a corner of the other: they meet only if an edge of one crosses a face of the
    // other. Either box may be the one whose edges cross (a bar through a slab, or the slab around
    // the bar), so both directions are tested, each in the space of the box whose faces are crossed.
    if (EdgeCrossesFace(c1, c2))
        return true;
    // A fresh set of corners is moved, while c2 stays in box2's own space, where it served as the
    // faces.
    TAABBCorners c2InBox1 = AABBCorners(box2);
    for (TVector3f& c : c2InBox1)
        c = TransformPoint3f(c, m2);
    return EdgeCrossesFace(c2InBox1, AABBCorners(box1));
}

} // namespace tl::foundation
