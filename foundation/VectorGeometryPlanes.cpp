// Planes, the view frustum, ray casts against planes, triangles and spheres, and the lasso's
// point-in-polygon test.
#include "foundation/VectorGeometry.h"

#include <cmath>

namespace tl::foundation {

// The cross product makes the normal follow the winding: (0,0,0), (1,0,0), (0,1,0) gives (0,0,1),
// and swapping the last two points flips it.
TVector3f TriangleNormal(TVector3f p1, TVector3f p2, TVector3f p3)
{
    return NormalizeVector3f(CrossVector3f(SubtractVector3f(p2, p1), SubtractVector3f(p3, p1)));
}

TVector3f TriangleNormalFromVector4f(TVector4f p1, TVector4f p2, TVector4f p3)
{
    return TriangleNormal({p1.X, p1.Y, p1.Z}, {p2.X, p2.Y, p2.Z}, {p3.X, p3.Y, p3.Z});
}

// The fourth component is chosen so that p itself evaluates to zero: p = (0,0,5) with n = (0,0,1)
// gives (0,0,1,-5), and a point at z = 7 then evaluates to 2.
TVector4f PlaneFromPointNormal(TVector3f p, TVector3f n)
{
    return {n.X, n.Y, n.Z, -DotVector3f(p, n)};
}

TVector4f PlaneFromTriangle(TVector3f p1, TVector3f p2, TVector3f p3)
{
    return PlaneFromPointNormal(p1, TriangleNormal(p1, p2, p3));
}

// All four components are scaled by the inverse length of X, Y, Z, so the plane stays where it is:
// (0,0,2,-10) becomes (0,0,1,-5).
void NormalizePlane(TVector4f& plane)
{
    ScaleVector4fInPlace(plane, InverseSquareRoot(SquaredLengthVector4fXYZ(plane)));
}

// Steps back along the normal by the signed distance, which lands on the plane only if that normal
// has unit length. Without allowNegative, a point behind the plane gives no result.
std::optional<TVector3f> DropPointOntoPlane(TVector3f p, TVector4f plane, bool allowNegative)
{
    const float s = PlanePointDistance(p, plane);
    // Written as a negated test so that a NaN distance is refused too.
    if (!allowNegative && !(s >= 0.0f))
        return std::nullopt;
    return CombineVector3f(p, {plane.X, plane.Y, plane.Z}, -s);
}

// Solves v + t * k = 0 for the whole line, so t may be negative. Returns 1 for a crossing, 0 for a
// parallel line off the plane and -1 for a line lying in it; point is written only for 1.
std::int32_t LinePlaneIntersection(TVector4f start, TVector4f direction, TVector4f plane, TVector4f* point)
{
    const float k = DotVector4f(plane, direction);
    const float v = PlaneValueAtPoint4f(plane, start);
    if (k == 0.0f)
        return (v == 0.0f) ? -1 : 0;
    if (point)
        *point = CombineVector4f(start, direction, -v / k);
    return 1;
}

// With a null point this reports only that the ray is not parallel to the plane, even if the
// crossing lies behind the start; with a point, the crossing must lie ahead.
bool RayPlaneHit(TVector4f start, TVector4f direction, TVector4f planePoint, TVector4f planeNormal,
                 TVector4f* point)
{
    const float k = DotVector4f(direction, planeNormal);
    const bool crosses = k > cSmallEpsilon || k < -cSmallEpsilon;
    if (!crosses || !point)
        return crosses;
    const float t = DotVector4f(SubtractVector4f(planePoint, start), planeNormal) / k;
    if (!(t > 0.0f))
        return false;
    *point = CombineVector4f(start, direction, t);
    return true;
}

// Moeller-Trumbore: barycentric u, v and the distance t from one determinant. The range tests are
// written so that a NaN from degenerate input misses instead of passing every test.
bool RayTriangleHit(TVector4f start, TVector4f direction, TVector3f p1, TVector3f p2, TVector3f p3,
                    TVector4f* point, TVector4f* normal)
{
    const TVector3f dir{direction.X, direction.Y, direction.Z};
    const TVector3f e1 = SubtractVector3f(p2, p1);
    const TVector3f e2 = SubtractVector3f(p3, p1);
    const TVector3f pv = CrossVector3f(dir, e2);
    const float det = DotVector3f(e1, pv);
    // A determinant near zero means the ray runs parallel to the triangle. Both signs pass, so
    // either face can be hit.
    if (!(det <= -cSmallEpsilon || det >= cSmallEpsilon))
        return false;
    const float inv = 1.0f / det;
    const TVector3f tv{start.X - p1.X, start.Y - p1.Y, start.Z - p1.Z};
    const float u = DotVector3f(tv, pv) * inv;
    if (!(u >= 0.0f && u <= 1.0f))
        return false;
    const TVector3f qv = CrossVector3f(tv, e1);
    const float v = inv * DotVector3f(dir, qv);
    // The sum bounds the third edge: u = 0.6 and v = 0.5 are each in range but total 1.1, a miss.
    if (!(v >= 0.0f && u + v <= 1.0f))
        return false;
    const float t = inv * DotVector3f(e2, qv);
    if (!(t > 0.0f))
        return false;
    if (point)
        *point = CombineVector4f(start, direction, t);
    // The normal follows the winding of p1, p2, p3 and is not turned towards the ray.
    if (normal) {
        const TVector3f n = NormalizeVector3f(CrossVector3f(e1, e2));
        *normal = {n.X, n.Y, n.Z, 0.0f};
    }
    return true;
}

// Finds the point q on the line closest to the centre, then steps half a chord, h, either way;
// direction must have unit length. From the origin along X, a centre at x = 5 with radius 3 gives
// hits at 2 and 8; a centre at x = 1 leaves only the exit at 4.
TRaySphereHits RaySphereHits(TVector4f start, TVector4f direction, TVector4f centre, float radius)
{
    TRaySphereHits r{0, {0, 0, 0, 0}, {0, 0, 0, 0}};
    const float a = DirectionalOffsetVector4f(centre, start, direction);
    const TVector4f q = CombineVector4f(start, direction, a);
    const float h2 = radius * radius - SquaredDistanceVector4fXYZ(centre, q);
    if (std::signbit(h2))
        return r;
    if (h2 == 0.0f) {
        if (a > 0.0f) {
            r.Count = 1;
            r.I1 = q;
        }
        return r;
    }
    if (!(h2 > 0.0f)) // NaN
        return r;
    const float h = std::sqrt(h2);
    if (a >= h) {
        r.Count = 2;
        r.I1 = CombineVector4f(start, direction, a - h);
        r.I2 = CombineVector4f(start, direction, a + h);
    } else if (a + h >= 0.0f) {
        r.Count = 1; // the start is inside: only the exit point lies ahead
        r.I1 = CombineVector4f(start, direction, a + h);
    }
    return r;
}

// With e the length of the tangent from the eye and c the offset along the line of sight, the
// touching cone crosses the plane through the centre at sqrt(r^2 + c^2) = r D / sqrt(D^2 - r^2).
float SphereApparentRadius(float distance, float radius)
{
    const float d2 = distance * distance;
    const float r2 = radius * radius;
    // Needs distance greater than radius. For distance 5 and radius 3, e = 4 and c = 18 / 8 =
    // 2.25, giving 3.75, which equals 3 * 5 / 4.
    const float e = std::sqrt(d2 - r2);
    const float c = (d2 + r2 - e * e) / (2.0f * e);
    return std::sqrt(r2 + c * c);
}

TFrustum FrustumFromCombinedMatrix(const TMatrix4f& m)
{
    // With points as row vectors, each clip coordinate is a product with one column, so -w <= x
    // becomes a plane test against c3 + c0. The planes therefore face inwards.
    auto column = [&m](int i) { return TVector4f{m.X[i], m.Y[i], m.Z[i], m.W[i]}; };
    const TVector4f c0 = column(0), c1 = column(1), c2 = column(2), c3 = column(3);
    TFrustum f{AddVector4f(c3, c0), SubtractVector4f(c3, c1), SubtractVector4f(c3, c0),
               AddVector4f(c3, c1), AddVector4f(c3, c2),      SubtractVector4f(c3, c2)};
    // Unit normals turn plane values into distances, which the sphere test compares with a radius.
    NormalizePlane(f.pLeft);
    NormalizePlane(f.pTop);
    NormalizePlane(f.pRight);
    NormalizePlane(f.pBottom);
    NormalizePlane(f.pNear);
    NormalizePlane(f.pFar);
    return f;
}

// Conservative: true only if the sphere lies wholly behind one plane. A sphere beyond a corner can
// be outside and still return false.
bool IsSphereOutsideFrustum(TVector3f centre, const TFrustum& frustum, float radius)
{
    const float limit = -radius;
    return PlaneValueAtPoint(frustum.pLeft, centre) < limit ||
           PlaneValueAtPoint(frustum.pTop, centre) < limit ||
           PlaneValueAtPoint(frustum.pRight, centre) < limit ||
           PlaneValueAtPoint(frustum.pBottom, centre) < limit ||
           PlaneValueAtPoint(frustum.pNear, centre) < limit ||
           PlaneValueAtPoint(frustum.pFar, centre) < limit;
}

bool IsSphereOutsideFrustum4f(TVector4f centre, const TFrustum& frustum, float radius)
{
    return IsSphereOutsideFrustum({centre.X, centre.Y, centre.Z}, frustum, radius);
}

bool IsBoxSphereOutsideFrustum(TVector3f min, TVector3f max, const TFrustum& frustum)
{
    const TVector3f centre = ScaleVector3f(AddVector3f(min, max), 0.5f);
    return IsSphereOutsideFrustum(centre, frustum, 0.5f * DistanceVector3f(min, max));
}

bool PointInIntegerPolygon(std::span<const TPoint> polygon, TPoint p)
{
    bool inside = false;
    const std::size_t n = polygon.size();
    for (std::size_t i = 0; i < n; ++i) {
        const TPoint a = polygon[i];
        const TPoint b = polygon[(i + 1 == n) ? 0 : i + 1];
        // Counting only one end as inclusive makes a vertex shared by two edges count once, and
        // skips horizontal edges, so the division below never has a zero divisor.
        if ((a.Y < p.Y && b.Y >= p.Y) || (a.Y >= p.Y && b.Y < p.Y)) {
            // 64-bit product: window coordinates can be large enough to overflow 32 bits.
            const std::int64_t product = (std::int64_t(p.Y) - a.Y) * (std::int64_t(b.X) - a.X);
            const double x = double(product) / double(std::int64_t(b.Y) - a.Y);
            // Only crossings to the right of p toggle the result. For an edge (0,0) to (10,10) and
            // p = (3,4), x is 4 and 3 < 4 toggles.
            if (double(std::int64_t(p.X) - a.X) < x)
                inside = !inside;
        }
    }
    return inside;
}

} // namespace tl::foundation
