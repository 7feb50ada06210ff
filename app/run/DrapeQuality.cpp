// The sweep over "Nb iterations", the drape checker's run and figures, and the program's own judge,
// which measures as the checker does: exact signed distances to the body's triangles (a tree of
// boxes over them) and the garment's face edges.
#include "app/run/DrapeQuality.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string_view>
#include <unistd.h>

#include "foundation/Assert.h"
#include "foundation/FloatText.h"
#include "foundation/ObjText.h"
#include "foundation/ProcessRunner.h"
#include "foundation/SafeFiles.h"
#include "simulation/CollisionItem.h"
#include "simulation/SimMesh.h"

namespace tl::app {

namespace {

// A checker run gets two minutes. CheckDrape reports a run that passes this limit as one that did
// not run, not as a failed drape.
constexpr int cCheckerTimeLimitMs = 120000;

/// The number after `key` in `text` (up to a '%', ';' or blank), or -1.
float NumberAfter(std::string_view text, std::string_view key)
{
    // The first occurrence of the key counts. With the key "beyond 1.10:" the text "beyond 1.10:
    // 0.5 %" skips the blank, stops at the next one and gives 0.5. A missing key and text that is
    // no number both give -1, which no real percentage can be.
    const std::size_t at = text.find(key);
    if (at == std::string_view::npos)
        return -1.0f;
    std::size_t first = at + key.size();
    while (first < text.size() && text[first] == ' ')
        ++first;
    std::size_t last = first;
    while (last < text.size() && text[last] != '%' && text[last] != ';' && text[last] != ' ' && text[last] != '\n')
        ++last;
    const auto value = foundation::TryParseFloat(text.substr(first, last - first));
    return value ? float(*value) : -1.0f;
}

/// The engine's positions in the file's own units: the engine reads OBJ coordinates x 100, then the scale.
void WriteVertices(std::ostream& out, const std::vector<foundation::TVector3f>& positions, float scale)
{
    // With a scale of 2 an engine coordinate of 300 is written as 300 / 200 = 1.5. The scale must
    // not be 0. Nine significant digits are enough to tell any two neighbouring single-precision
    // values apart.
    const double engineUnitsPerFileUnit = 100.0 * double(scale);
    for (const foundation::TVector3f& p : positions)
        out << "v " << foundation::FormatGeneralFloat(double(p.X) / engineUnitsPerFileUnit, 9) << ' '
            << foundation::FormatGeneralFloat(double(p.Y) / engineUnitsPerFileUnit, 9) << ' '
            << foundation::FormatGeneralFloat(double(p.Z) / engineUnitsPerFileUnit, 9) << '\n';
}

// ---- The body's surface, for the judge -----------------------------------------------------------
// Double precision throughout, as the checker computes.

struct TPoint
{
    double X = 0.0, Y = 0.0, Z = 0.0;
};

TPoint operator+(TPoint a, TPoint b)
{
    return {a.X + b.X, a.Y + b.Y, a.Z + b.Z};
}
TPoint operator-(TPoint a, TPoint b)
{
    return {a.X - b.X, a.Y - b.Y, a.Z - b.Z};
}
TPoint operator*(TPoint a, double s)
{
    return {a.X * s, a.Y * s, a.Z * s};
}
double Dot(TPoint a, TPoint b)
{
    return a.X * b.X + a.Y * b.Y + a.Z * b.Z;
}
TPoint Cross(TPoint a, TPoint b)
{
    return {a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
}
double Length(TPoint a)
{
    return std::sqrt(Dot(a, a));
}
/// The unit vector, or zero for a zero vector.
TPoint Unit(TPoint a)
{
    const double n = Length(a);
    return n > 0.0 ? a * (1.0 / n) : TPoint{};
}
TPoint ToPoint(foundation::TVector3f v)
{
    return {double(v.X), double(v.Y), double(v.Z)};
}
double Axis(TPoint p, int axis)
{
    return axis == 0 ? p.X : axis == 1 ? p.Y : p.Z;
}
bool IsFinite(foundation::TVector3f v)
{
    return std::isfinite(v.X) && std::isfinite(v.Y) && std::isfinite(v.Z);
}

/// Where on a triangle its point nearest to another lies.
enum class TTriangleRegion : std::uint8_t
{
    // SignedDistance uses the region to choose which pseudo-normal decides the sign: the face's,
    // one of Corners or one of Edges.
    trFace,
    trA,
    trB,
    trC,
    trAB,
    trBC,
    trCA
};

struct TClosestPoint
{
    TPoint Point;
    // Squared, so that the search compares candidates without a square root. SignedDistance takes
    // the root once, at the end.
    double Distance2 = 0.0;
    TTriangleRegion Region = TTriangleRegion::trFace;
};

/// The exact nearest point of triangle abc to p, by the Voronoi regions of its corners and edges,
/// tested in the order corner A, corner B, edge AB, corner C, edge CA, edge BC, then the face.
TClosestPoint ClosestOnTriangle(TPoint p, TPoint a, TPoint b, TPoint c)
{
    // Every result is written as a + ab * v + ac * w, so v is the weight of corner B and w that of
    // corner C. The distance is taken from the point so built, which keeps Point and Distance2 in
    // agreement.
    const TPoint ab = b - a, ac = c - a;
    const auto at = [&](double v, double w, TTriangleRegion region) {
        const TPoint q = a + ab * v + ac * w;
        return TClosestPoint{q, Dot(p - q, p - q), region};
    };
    const TPoint ap = p - a;
    // d1 and d2 tell how far p lies from A along the two edges that leave it. When neither is
    // positive, p is behind A on both, and no other point of the triangle is nearer.
    const double d1 = Dot(ab, ap), d2 = Dot(ac, ap);
    if (d1 <= 0.0 && d2 <= 0.0)
        return at(0.0, 0.0, TTriangleRegion::trA);
    const TPoint bp = p - b;
    // d4 - d3 is the projection of bp on the edge from B to C. So the test reads: p is past B
    // along AB, and not on C's side of B.
    const double d3 = Dot(ab, bp), d4 = Dot(ac, bp);
    if (d3 >= 0.0 && d4 <= d3)
        return at(1.0, 0.0, TTriangleRegion::trB);
    // vc is the unnormalised weight of corner C; at 0 or below, p projects onto AB or beyond it.
    // For a = (0,0,0), b = (4,0,0), c = (0,4,0) and p = (1,-2,0), d1 = 4, d2 = -8, d3 = -12 and d4
    // = -8 give vc = -128. The weight is then 4 / 16 = 0.25, and the nearest point is (1,0,0). The
    // divisor d1 - d3 is the squared length of AB.
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0)
        return at(d1 / (d1 - d3), 0.0, TTriangleRegion::trAB);
    const TPoint cp = p - c;
    const double d5 = Dot(ab, cp), d6 = Dot(ac, cp);
    if (d6 >= 0.0 && d5 <= d6)
        return at(0.0, 1.0, TTriangleRegion::trC);
    // The same test for edge CA, with vb as B's unnormalised weight. The divisor d2 - d6 is the
    // squared length of AC.
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0)
        return at(0.0, d2 / (d2 - d6), TTriangleRegion::trCA);
    const double va = d3 * d6 - d5 * d4;
    // The two differences are the distances of p's projection from B and from C along BC, each
    // times the edge's length. Their sum is the squared length of BC, so w runs from 0 at B to 1
    // at C.
    if (va <= 0.0 && d4 - d3 >= 0.0 && d5 - d6 >= 0.0) {
        const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        return at(1.0 - w, w, TTriangleRegion::trBC);
    }
    // The three weights add up to the squared length of the cross product of ab and ac. That is
    // above 0 here because the body's constructor leaves out triangles without area.
    const double denominator = va + vb + vc;
    return at(vb / denominator, vc / denominator, TTriangleRegion::trFace);
}

/// A body's triangles with their pseudo-normals and a bounding-volume tree over them, for the exact
/// signed distance of a point: positive outside, negative inside. The sign is that of the offset
/// from the nearest point along the angle-weighted pseudo-normal of the face, edge or corner holding
/// it, which is exact for a closed manifold body. Corners at one position count as one vertex, so
/// seams do not break the edge and corner normals; degenerate triangles are left out, and a body
/// whose faces wind inwards (negative enclosed volume) has its normals turned.
class TBodySurface
{
public:
    TBodySurface(std::span<const foundation::TVector3f> positions, std::span<const std::int32_t> triangles);

    // Ask this before SignedDistance, which asserts that there is at least one triangle.
    [[nodiscard]] bool Empty() const { return FTriangles.empty(); }
    [[nodiscard]] TPoint Min() const { return FMin; }
    [[nodiscard]] TPoint Max() const { return FMax; }
    [[nodiscard]] double SignedDistance(TPoint p) const;

private:
    // Corners and Edges hold plain sums of normals and are not brought to unit length. That is
    // enough, as only the sign of a dot product with them is used.
    struct TTriangle
    {
        TPoint A, B, C;
        TPoint Normal;                   ///< unit, outwards
        std::array<TPoint, 3> Corners{}; ///< pseudo-normals of A, B, C
        std::array<TPoint, 3> Edges{};   ///< pseudo-normals of AB, BC, CA
    };
    // A node is either a leaf with a range of FOrder or an inner node with two children, given as
    // indices into FNodes. The root is node 0.
    struct TNode
    {
        TPoint Lo, Hi;
        std::int32_t First = 0, Count = 0; ///< a leaf's triangles in FOrder; Count 0 for an inner node
        std::int32_t Left = -1, Right = -1;
    };
    static constexpr std::int32_t cLeafSize = 4;

    std::int32_t Build(std::int32_t first, std::int32_t count);
    [[nodiscard]] static double BoxDistance2(const TNode& node, TPoint p);

    std::vector<TTriangle> FTriangles;
    // A permutation of the triangle indices that Build rearranges so that each leaf owns one
    // unbroken range. The triangles themselves stay where they are, so FCentres is indexed by
    // triangle and not by place in FOrder.
    std::vector<std::int32_t> FOrder;
    std::vector<TPoint> FCentres;
    std::vector<TNode> FNodes;
    TPoint FMin, FMax; ///< box of the vertices the kept triangles use
    // Slack around the box FMin to FMax, so that rounding does not put a point on the body's
    // outermost surface outside the box.
    double FBoxMargin = 0.0;
};

// The order of the passes matters. Corners are welded first, then the usable triangles are kept
// and their volume summed, and the normals are turned if need be. Only then are the pseudo-normals
// summed, because they are built from the turned normals. The tree comes last. If there are no
// positions or no usable triangle, the constructor returns early and Empty() stays true.
TBodySurface::TBodySurface(std::span<const foundation::TVector3f> positions,
                           std::span<const std::int32_t> triangles)
{
    if (positions.empty())
        return;
    TPoint lo = ToPoint(positions[0]), hi = lo;
    for (const foundation::TVector3f& v : positions) {
        const TPoint p = ToPoint(v);
        lo = {std::min(lo.X, p.X), std::min(lo.Y, p.Y), std::min(lo.Z, p.Z)};
        hi = {std::max(hi.X, p.X), std::max(hi.Y, p.Y), std::max(hi.Z, p.Z)};
    }
    // Measured over all positions, including those no face uses, unlike FMin and FMax. It sets the
    // scale for welding and for the smallest area kept, so both follow the body's size.
    const double diagonal = Length(hi - lo);
    // Corners closer than a billionth of the body's size are one vertex.
    const double weldStep = std::max(diagonal, 1e-30) * 1e-9;
    // Positions are rounded to a grid of weldStep, and each grid cell met for the first time gets
    // the next number. The numbers therefore run from 0 without gaps and can index cornerNormals
    // directly.
    std::map<std::array<std::int64_t, 3>, std::int32_t> weldIds;
    std::vector<std::int32_t> weld(positions.size());
    for (std::size_t v = 0; v < positions.size(); ++v) {
        const TPoint p = ToPoint(positions[v]);
        const std::array<std::int64_t, 3> key{std::llround(p.X / weldStep), std::llround(p.Y / weldStep),
                                              std::llround(p.Z / weldStep)};
        weld[v] = weldIds.try_emplace(key, std::int32_t(weldIds.size())).first->second;
    }

    struct TKept
    {
        std::array<std::int32_t, 3> Vertex, Weld;
    };
    std::vector<TKept> kept;
    double volume = 0.0;
    for (std::size_t t = 0; t + 2 < triangles.size(); t += 3) {
        TKept k{};
        bool valid = true;
        for (std::size_t c = 0; c < 3; ++c) {
            const std::int32_t v = triangles[t + c];
            // Once a corner is bad, valid stays false for the rest of the face, so the weld table
            // is not read with an index outside it.
            valid = valid && v >= 0 && std::size_t(v) < positions.size();
            k.Vertex[c] = v;
            k.Weld[c] = valid ? weld[std::size_t(v)] : -1;
        }
        if (!valid || k.Weld[0] == k.Weld[1] || k.Weld[1] == k.Weld[2] || k.Weld[0] == k.Weld[2])
            continue; // a removed face, or one that is a point or a line
        TTriangle triangle;
        triangle.A = ToPoint(positions[std::size_t(k.Vertex[0])]);
        triangle.B = ToPoint(positions[std::size_t(k.Vertex[1])]);
        triangle.C = ToPoint(positions[std::size_t(k.Vertex[2])]);
        const TPoint cross = Cross(triangle.B - triangle.A, triangle.C - triangle.A);
        // The cross product's length is twice the triangle's area. The test below is written as a
        // negation so that a NaN area is dropped as well. For a body with a diagonal of 2 the
        // limit is 4e-14.
        const double area2 = Length(cross);
        if (!(area2 > diagonal * diagonal * 1e-14))
            continue;
        triangle.Normal = cross * (1.0 / area2);
        // The signed volume of the tetrahedron between the origin and this face. Over a closed
        // surface the parts outside the body cancel, wherever the origin lies, and the sum is
        // positive when the faces wind outwards.
        volume += Dot(triangle.A, Cross(triangle.B, triangle.C)) / 6.0;
        // The two vectors grow together, so kept[t] holds the vertex and weld numbers of
        // FTriangles[t]. The passes below rely on that.
        FTriangles.push_back(triangle);
        kept.push_back(k);
    }
    if (FTriangles.empty())
        return;
    // Only the normals turn; A, B and C keep their order, so the edges still match their places in
    // Edges.
    if (volume < 0.0)
        for (TTriangle& triangle : FTriangles)
            triangle.Normal = triangle.Normal * -1.0;

    // Corner pseudo-normals: the face normals weighted by the face's angle at the corner; edge
    // pseudo-normals: the sum of the normals of the faces on the edge.
    std::vector<TPoint> cornerNormals(weldIds.size());
    // Keyed by weld numbers with the smaller one first, so two faces that run along an edge in
    // opposite directions, or across a seam, add to the same sum.
    std::map<std::pair<std::int32_t, std::int32_t>, TPoint> edgeNormals;
    const auto edgeKey = [](std::int32_t a, std::int32_t b) {
        return std::pair{std::min(a, b), std::max(a, b)};
    };
    for (std::size_t t = 0; t < FTriangles.size(); ++t) {
        const TTriangle& triangle = FTriangles[t];
        const TPoint corner[3] = {triangle.A, triangle.B, triangle.C};
        for (int c = 0; c < 3; ++c) {
            const TPoint e1 = Unit(corner[(c + 1) % 3] - corner[c]),
                         e2 = Unit(corner[(c + 2) % 3] - corner[c]);
            // The clamp keeps a product that rounding pushed just past 1 from making acos return
            // NaN. Weighting by angle makes the sum independent of how a flat side is cut: two
            // triangles with 45 degrees each at a cube's corner add as much as one square corner
            // with 90 degrees.
            const double angle = std::acos(std::clamp(Dot(e1, e2), -1.0, 1.0));
            TPoint& n = cornerNormals[std::size_t(kept[t].Weld[std::size_t(c)])];
            n = n + triangle.Normal * angle;
            TPoint& e =
                edgeNormals[edgeKey(kept[t].Weld[std::size_t(c)], kept[t].Weld[std::size_t((c + 1) % 3)])];
            e = e + triangle.Normal;
        }
    }
    FMin = FTriangles[0].A;
    FMax = FMin;
    // This needs a second pass, because a corner's or edge's sum is complete only after all
    // triangles have been added.
    for (std::size_t t = 0; t < FTriangles.size(); ++t) {
        TTriangle& triangle = FTriangles[t];
        const std::array<std::int32_t, 3>& w = kept[t].Weld;
        for (std::size_t c = 0; c < 3; ++c) {
            triangle.Corners[c] = cornerNormals[std::size_t(w[c])];
            triangle.Edges[c] = edgeNormals[edgeKey(w[c], w[(c + 1) % 3])];
        }
        for (const TPoint p : {triangle.A, triangle.B, triangle.C}) {
            FMin = {std::min(FMin.X, p.X), std::min(FMin.Y, p.Y), std::min(FMin.Z, p.Z)};
            FMax = {std::max(FMax.X, p.X), std::max(FMax.Y, p.Y), std::max(FMax.Z, p.Z)};
        }
    }
    const TPoint extent = FMax - FMin;
    FBoxMargin = 1e-9 * std::max({1.0, std::fabs(extent.X), std::fabs(extent.Y), std::fabs(extent.Z)});

    FOrder.resize(FTriangles.size());
    FCentres.resize(FTriangles.size());
    for (std::size_t t = 0; t < FTriangles.size(); ++t) {
        FOrder[t] = std::int32_t(t);
        FCentres[t] = (FTriangles[t].A + FTriangles[t].B + FTriangles[t].C) * (1.0 / 3.0);
    }
    // This is an estimate and not an upper limit. Build may need more nodes, and the vector then
    // grows while the recursion is under way.
    FNodes.reserve(2 * FTriangles.size() / cLeafSize + 2);
    // The first call takes index 0, which is where SignedDistance starts.
    Build(0, std::int32_t(FTriangles.size()));
}

// Builds the subtree over `count` entries of FOrder from `first` on and returns its node's index;
// count must be at least 1. The slot is taken before the recursion, so a parent comes before its
// children. The node is filled in a local variable and stored at the end, because the recursive
// calls may grow FNodes and move its elements, which would leave a reference dangling.
std::int32_t TBodySurface::Build(std::int32_t first, std::int32_t count)
{
    const auto index = std::int32_t(FNodes.size());
    FNodes.emplace_back();
    TNode node;
    const TTriangle& seed = FTriangles[std::size_t(FOrder[std::size_t(first)])];
    node.Lo = node.Hi = seed.A;
    // The centres get a box of their own, apart from the node's box. The split orders triangles by
    // centre, so the axis has to be the one along which the centres spread, not the one along
    // which a few long triangles reach.
    TPoint centreLo = FCentres[std::size_t(FOrder[std::size_t(first)])], centreHi = centreLo;
    for (std::int32_t i = first; i < first + count; ++i) {
        const auto t = std::size_t(FOrder[std::size_t(i)]);
        for (const TPoint p : {FTriangles[t].A, FTriangles[t].B, FTriangles[t].C}) {
            node.Lo = {std::min(node.Lo.X, p.X), std::min(node.Lo.Y, p.Y), std::min(node.Lo.Z, p.Z)};
            node.Hi = {std::max(node.Hi.X, p.X), std::max(node.Hi.Y, p.Y), std::max(node.Hi.Z, p.Z)};
        }
        const TPoint c = FCentres[t];
        centreLo = {std::min(centreLo.X, c.X), std::min(centreLo.Y, c.Y), std::min(centreLo.Z, c.Z)};
        centreHi = {std::max(centreHi.X, c.X), std::max(centreHi.Y, c.Y), std::max(centreHi.Z, c.Z)};
    }
    if (count <= cLeafSize) {
        node.First = first;
        node.Count = count;
    } else {
        // Halved at the median centre along the centres' longest extent.
        const TPoint spread = centreHi - centreLo;
        // Ties go to X first and then to Y: a spread of (2, 5, 5) splits along Y.
        const int axis = spread.X >= spread.Y && spread.X >= spread.Z ? 0 : spread.Y >= spread.Z ? 1 : 2;
        const std::int32_t half = count / 2;
        // A partial sort is enough, since only the side of the median matters. Nine triangles
        // split into 4 and 5, and the 5 then into 2 and 3. The cut is by count, so the recursion
        // ends even when all centres coincide.
        std::nth_element(FOrder.begin() + first, FOrder.begin() + first + half,
                         FOrder.begin() + first + count, [&](std::int32_t a, std::int32_t b) {
                             return Axis(FCentres[std::size_t(a)], axis) <
                                    Axis(FCentres[std::size_t(b)], axis);
                         });
        // Each call rearranges only its own range of FOrder, so building the right child leaves
        // the left child's leaves intact.
        node.Left = Build(first, half);
        node.Right = Build(first + half, count - half);
    }
    FNodes[std::size_t(index)] = node;
    return index;
}

// The squared distance to the box, 0 for a point within it. Nothing inside the box can be nearer,
// which is what lets SignedDistance skip a node. For a box from 0 to 2 on each axis and p = (5, 1,
// -1) it is 9 + 0 + 1 = 10.
double TBodySurface::BoxDistance2(const TNode& node, TPoint p)
{
    double d2 = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
        const double v = Axis(p, axis), lo = Axis(node.Lo, axis), hi = Axis(node.Hi, axis);
        const double d = v < lo ? lo - v : v > hi ? v - hi : 0.0;
        d2 += d * d;
    }
    return d2;
}

// Finds the nearest triangle through the tree, then gives the distance its sign. The point must be
// finite: with a NaN no triangle would ever compare as nearer, and bestTriangle would stay -1.
// JudgeDrape checks this before it asks.
double TBodySurface::SignedDistance(TPoint p) const
{
    TL_ASSERT(!FTriangles.empty(), "signed distance to a body without triangles");
    // Branch and bound over the tree, the nearer child first.
    double best = std::numeric_limits<double>::infinity();
    std::int32_t bestTriangle = -1;
    TClosestPoint bestPoint;
    std::vector<std::int32_t> stack{0};
    while (!stack.empty()) {
        const TNode& node = FNodes[std::size_t(stack.back())];
        stack.pop_back();
        // An equal distance is skipped too, since only a strictly nearer triangle replaces the
        // best one. Which of several triangles at a shared edge or corner wins does not matter,
        // because they carry the same summed pseudo-normal there.
        if (BoxDistance2(node, p) >= best)
            continue;
        if (node.Count > 0) {
            for (std::int32_t i = node.First; i < node.First + node.Count; ++i) {
                const std::int32_t t = FOrder[std::size_t(i)];
                const TTriangle& triangle = FTriangles[std::size_t(t)];
                const TClosestPoint closest = ClosestOnTriangle(p, triangle.A, triangle.B, triangle.C);
                if (closest.Distance2 < best) {
                    best = closest.Distance2;
                    bestTriangle = t;
                    bestPoint = closest;
                }
            }
            continue;
        }
        const double left = BoxDistance2(FNodes[std::size_t(node.Left)], p);
        const double right = BoxDistance2(FNodes[std::size_t(node.Right)], p);
        // The farther child goes on the stack first, so that the nearer one is taken next. That
        // shrinks `best` early, and the farther child can often be skipped when its turn comes.
        stack.push_back(left <= right ? node.Right : node.Left);
        stack.push_back(left <= right ? node.Left : node.Right);
    }
    const double distance = std::sqrt(best);
    // A point beyond the box of all kept triangles cannot be inside the body, so its distance is
    // positive without asking the pseudo-normal.
    const bool outsideBox = p.X < FMin.X - FBoxMargin || p.Y < FMin.Y - FBoxMargin ||
                            p.Z < FMin.Z - FBoxMargin || p.X > FMax.X + FBoxMargin ||
                            p.Y > FMax.Y + FBoxMargin || p.Z > FMax.Z + FBoxMargin;
    if (outsideBox)
        return distance;
    const TTriangle& triangle = FTriangles[std::size_t(bestTriangle)];
    TPoint normal = triangle.Normal;
    // Edges holds AB, BC, CA in that order, while the search above tests CA before BC. The cases
    // must follow the array's order.
    switch (bestPoint.Region) {
    case TTriangleRegion::trA:
        normal = triangle.Corners[0];
        break;
    case TTriangleRegion::trB:
        normal = triangle.Corners[1];
        break;
    case TTriangleRegion::trC:
        normal = triangle.Corners[2];
        break;
    case TTriangleRegion::trAB:
        normal = triangle.Edges[0];
        break;
    case TTriangleRegion::trBC:
        normal = triangle.Edges[1];
        break;
    case TTriangleRegion::trCA:
        normal = triangle.Edges[2];
        break;
    case TTriangleRegion::trFace:
        break;
    }
    // A point exactly on the surface has a dot product of 0 and counts as outside.
    return Dot(p - bestPoint.Point, normal) < 0.0 ? -distance : distance;
}

/// White space between the words of a line (the locale's classes play no part).
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

/// The corner's vertex number as the checker reads it: the digits before any '/', 1-based, or
/// negative counted back from `vertexCount`; -1 for a corner that names no vertex.
std::int64_t FaceCornerVertex(std::string_view corner, std::int64_t vertexCount)
{
    // "7/2/3" becomes "7" and gives index 6, and "-1" with 8 vertices read gives 7. "0", "3x" and
    // an empty number give -1, and so does "-9" with 8 vertices, which counts back past the first.
    corner = corner.substr(0, corner.find('/'));
    // std::from_chars does not accept a leading plus sign, so it is taken off here.
    if (!corner.empty() && corner.front() == '+')
        corner.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(corner.data(), corner.data() + corner.size(), value);
    if (error != std::errc{} || end != corner.data() + corner.size() || value == 0)
        return -1;
    const std::int64_t index = value > 0 ? value - 1 : vertexCount + value;
    // Indices are stored as 32-bit numbers, so one that does not fit counts as naming no vertex.
    return index < 0 || index > std::numeric_limits<std::int32_t>::max() ? -1 : index;
}

} // namespace

// Works in two passes. The first reads the faces in file order and drops those with an unreadable
// corner. The second drops those that name a vertex past the last one, which can be known only
// once the whole file is read. If the file cannot be read, only Error is set.
TObjFaces ReadObjFaces(const std::filesystem::path& fileName)
{
    TObjFaces faces;
    // Bounded as the garment the engine loads from the same file: a FIFO under the name or a file
    // larger than any OBJ it takes is refused at once, unread.
    const foundation::TBoundedRead file = foundation::ReadFileBounded(fileName, simulation::cMaxObjTextBytes);
    if (!file.Fault.empty()) {
        faces.Error = "the garment's OBJ file \"" + fileName.string() + "\" " + file.Fault;
        return faces;
    }
    // A backslash at a line's end continues it on the next line: the backslash and the line end
    // become one blank. One pass into a new text, so that a long chain of continued lines costs time
    // in proportion to its length.
    const std::string& read = file.Bytes;
    std::string text;
    text.reserve(read.size());
    for (std::size_t at = 0; at < read.size();) {
        const std::size_t slash = read.find('\\', at);
        if (slash == std::string::npos) {
            text.append(read, at, std::string::npos);
            break;
        }
        text.append(read, at, slash - at);
        // Both line ends are recognised, and "\r\n" counts as two characters. When the backslash
        // is the file's last character, the comparison starts at the text's end, which is allowed
        // and matches nothing, so the backslash is kept.
        const std::size_t eol = read.compare(slash + 1, 2, "\r\n") == 0 ? 2
                                : read.compare(slash + 1, 1, "\n") == 0 ? 1
                                                                         : 0;
        text.push_back(eol > 0 ? ' ' : '\\');
        at = slash + 1 + eol;
    }
    std::int64_t vertices = 0;
    std::size_t pos = 0;
    std::string_view line;
    std::vector<std::string_view> words;
    while (foundation::NextTextLine(text, pos, line)) {
        line = line.substr(0, line.find('#'));
        words.clear();
        for (std::size_t i = 0; i < line.size();) {
            while (i < line.size() && IsBlank(line[i]))
                ++i;
            const std::size_t first = i;
            while (i < line.size() && !IsBlank(line[i]))
                ++i;
            if (i > first)
                words.push_back(line.substr(first, i - first));
        }
        if (words.empty())
            continue;
        if (words[0] == "v") {
            // Counted as the lines come, because a negative corner number counts back from the
            // vertices read so far and not from the file's total.
            ++vertices;
        } else if (words[0] == "f") {
            // The corners go straight into the shared list. This marks where the face began, so
            // that a rejected one can be cut off again, including the -1 stored for its bad
            // corner.
            const std::size_t start = faces.Corners.size();
            bool valid = true;
            for (std::size_t k = 1; k < words.size() && valid; ++k) {
                const std::int64_t index = FaceCornerVertex(words[k], vertices);
                valid = index >= 0;
                faces.Corners.push_back(std::int32_t(index));
            }
            // A face with an unreadable corner is counted as bad once. One with readable corners
            // but fewer than three of them is left out without being counted.
            if (!valid || faces.Corners.size() - start < 3) {
                faces.BadFaces += valid ? 0 : 1;
                faces.Corners.resize(start);
                continue;
            }
            // The end of this face is also the start of the next one. Face f is read as the
            // corners from Starts[f] up to Starts[f + 1].
            faces.Starts.push_back(std::int32_t(faces.Corners.size()));
        }
    }
    faces.VertexCount =
        std::int32_t(std::min<std::int64_t>(vertices, std::numeric_limits<std::int32_t>::max()));
    // A face may name a vertex further down; one past the last is a bad face.
    TObjFaces kept;
    kept.VertexCount = faces.VertexCount;
    kept.BadFaces = faces.BadFaces;
    for (std::size_t f = 0; f + 1 < faces.Starts.size(); ++f) {
        const auto first = faces.Corners.begin() + faces.Starts[f],
                   last = faces.Corners.begin() + faces.Starts[f + 1];
        // The range is not empty, as the first pass keeps only faces with three corners or more.
        // With 4 vertices in the file, a corner written as 5 has index 4 and makes the face bad.
        if (*std::max_element(first, last) >= faces.VertexCount) {
            ++kept.BadFaces;
            continue;
        }
        kept.Corners.insert(kept.Corners.end(), first, last);
        kept.Starts.push_back(std::int32_t(kept.Corners.size()));
    }
    return kept;
}

// Compares the garment's vertices at rest and draped, matched by index, and measures the draped
// ones against the body. Line is filled in every case. Ran becomes true only after all checks have
// passed and the figures exist, so a caller can tell a failed drape from one that could not be
// measured.
TDrapeVerdict JudgeDrape(const simulation::TCollisionItem& body, const TObjFaces& garmentFaces,
                         std::span<const foundation::TVector3f> rest,
                         std::span<const foundation::TVector3f> draped)
{
    TDrapeVerdict verdict;
    const auto error = [&](const std::string& why) {
        verdict.Line = "verdict: ERROR (own measure): " + why;
        return verdict;
    };
    // Everything is checked before anything is measured.
    if (!garmentFaces.Error.empty())
        return error(garmentFaces.Error);
    if (rest.size() != draped.size() || draped.empty())
        return error("the meshes do not match: rest " + std::to_string(rest.size()) + " vertices, draped " +
                     std::to_string(draped.size()));
    // NaN makes comparisons false, so without this check such a vertex would slip through the
    // minima, the maxima and the inside test instead of being reported.
    if (!std::all_of(draped.begin(), draped.end(), IsFinite) ||
        !std::all_of(rest.begin(), rest.end(), IsFinite))
        return error("the garment holds a vertex that is not a finite number");
    if (garmentFaces.BadFaces > 0)
        return error(std::to_string(garmentFaces.BadFaces) + " garment face(s) with invalid vertex indices");
    // The loops below index `rest` and `draped` with these corners without checking again, so the
    // list has to end where Starts says and hold only valid indices.
    if (garmentFaces.Starts.empty() ||
        garmentFaces.Starts.back() != std::int32_t(garmentFaces.Corners.size()) ||
        std::any_of(garmentFaces.Corners.begin(), garmentFaces.Corners.end(),
                    [&](std::int32_t v) { return v < 0 || std::size_t(v) >= draped.size(); }))
        return error("the garment's faces name vertices it does not have");
    if (!std::all_of(body.FVertexPositions.begin(), body.FVertexPositions.end(), IsFinite))
        return error("the body holds a vertex that is not a finite number");
    const TBodySurface surface(body.FVertexPositions, body.FTriangles);
    if (surface.Empty())
        return error("the body has no faces");

    std::int32_t inside = 0;
    for (const foundation::TVector3f& p : draped)
        inside += surface.SignedDistance(ToPoint(p)) < 0.0 ? 1 : 0;

    // Every undirected edge of the faces once, as the checker counts them.
    std::vector<std::pair<std::int32_t, std::int32_t>> edges;
    // A closed outline has as many edges as corners, so this is the most that can be added before
    // duplicates are removed.
    edges.reserve(garmentFaces.Corners.size());
    for (std::size_t f = 0; f + 1 < garmentFaces.Starts.size(); ++f) {
        const std::int32_t first = garmentFaces.Starts[f], count = garmentFaces.Starts[f + 1] - first;
        for (std::int32_t k = 0; k < count; ++k) {
            const std::int32_t a = garmentFaces.Corners[std::size_t(first + k)];
            // The remainder closes the outline: in a face of four corners, the last edge runs from
            // corner 3 back to corner 0.
            const std::int32_t b = garmentFaces.Corners[std::size_t(first + (k + 1) % count)];
            if (a != b)
                edges.emplace_back(std::min(a, b), std::max(a, b));
        }
    }
    // std::unique removes only equal neighbours, so the edges must be sorted first. An edge shared
    // by two faces would otherwise count twice in the share of stretched edges.
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::int32_t measured = 0, stretched = 0;
    for (const auto& [a, b] : edges) {
        const double restLength = Length(ToPoint(rest[std::size_t(a)]) - ToPoint(rest[std::size_t(b)]));
        const double length = Length(ToPoint(draped[std::size_t(a)]) - ToPoint(draped[std::size_t(b)]));
        if (!(restLength > 0.0))
            continue; // an edge of no length at rest has no stretch
        ++measured;
        // An edge of 2.0 at rest counts as stretched at 2.3 (a ratio of 1.15) but not at 2.1
        // (1.05).
        stretched += length / restLength > 1.10 ? 1 : 0;
    }

    // The centres are sums until they are divided by the vertex count further down. `lo` and `hi`
    // box the draped garment, while restLo and restHi span the height at rest.
    TPoint restCentre, drapedCentre, lo = ToPoint(draped[0]), hi = lo;
    double restLo = rest[0].Y, restHi = rest[0].Y;
    for (std::size_t v = 0; v < draped.size(); ++v) {
        const TPoint p = ToPoint(draped[v]);
        restCentre = restCentre + ToPoint(rest[v]);
        drapedCentre = drapedCentre + p;
        lo = {std::min(lo.X, p.X), std::min(lo.Y, p.Y), std::min(lo.Z, p.Z)};
        hi = {std::max(hi.X, p.X), std::max(hi.Y, p.Y), std::max(hi.Z, p.Z)};
        restLo = std::min(restLo, double(rest[v].Y));
        restHi = std::max(restHi, double(rest[v].Y));
    }
    const double count = double(draped.size());
    const double insideShare = double(inside) / count;
    const double stretchedShare = measured > 0 ? double(stretched) / double(measured) : 0.0;
    const double restHeight = restHi - restLo;
    // Positive when the garment sank. The absolute value in the next line makes a rise count as
    // well. With a height of 60 at rest, a mean shift of more than 6 either way fails. A garment
    // that is flat at rest has no height to compare with and is not failed for moving.
    const double drop = (restCentre.Y - drapedCentre.Y) / count;
    const bool moved = restHeight > 0.0 && std::fabs(drop) > 0.10 * restHeight;
    const TPoint bodyLo = surface.Min(), bodyHi = surface.Max();
    bool meets = true;
    // The boxes of garment and body must overlap on all three axes; touching is enough. This
    // catches a garment that has slid off sideways, which would otherwise pass with no vertex
    // inside the body.
    for (int axis = 0; axis < 3; ++axis)
        meets = meets && Axis(lo, axis) <= Axis(bodyHi, axis) && Axis(bodyLo, axis) <= Axis(hi, axis);

    verdict.Ran = true;
    verdict.InsidePercent = float(100.0 * insideShare);
    verdict.StretchPercent = float(100.0 * stretchedShare);
    // The limits themselves still pass: of 1000 vertices, 10 may be inside the body and 11 may
    // not.
    verdict.Pass = insideShare <= 0.01 && stretchedShare <= 0.01 && !moved && meets;
    const auto percent = [](double share) { return foundation::FormatGeneralFloat(100.0 * share, 4); };
    verdict.Line = std::string("verdict: ") + (verdict.Pass ? "PASS" : "FAIL") +
                   " (own measure): inside the body " + std::to_string(inside) + " of " +
                   std::to_string(draped.size()) + " vertices (" + percent(insideShare) +
                   " %); stretched past 1.10 " + std::to_string(stretched) + " of " +
                   std::to_string(measured) + " edges (" + percent(stretchedShare) + " %); drop " +
                   percent(restHeight > 0.0 ? drop / restHeight : 0.0) + " % of the height" +
                   (meets ? "" : "; the garment no longer meets the body");
    return verdict;
}

std::filesystem::path DefaultDrapeChecker()
{
    // The tools folder is looked for beside the assets folder. The path must not end in a slash,
    // since parent_path() would then remove only the slash.
    return std::filesystem::path(TL_SHARED_ASSETS_DIR).parent_path() / "tools" / "drape_check.py";
}

// Writes the garment twice, at rest and draped, with the same vertex order and the same face
// lines, so that an edge in one file can be compared with its counterpart in the other. Returns an
// empty string on success and the reason otherwise.
std::string WriteCheckerMeshes(const TDrapeScene& scene, const std::filesystem::path& garmentFile, float scale,
                               const std::filesystem::path& restOut, const std::filesystem::path& drapedOut)
{
    const simulation::TDynamicActor& garment = scene.Garment();
    const auto& pos = scene.World().FParticles.FPos;
    const std::vector<foundation::TVector3f>& rest = garment.FStartVertices;
    std::vector<foundation::TVector3f> draped(garment.FStartVertices.size());
    // The garment's vertices occupy one unbroken run of the world's particles starting at
    // FParticleBase, in the order of FStartVertices.
    for (std::size_t v = 0; v < draped.size(); ++v)
        draped[v] = pos[static_cast<std::size_t>(garment.FParticleBase) + v];
    std::string faces;
    // Subdivision replaces the file's faces, so the engine's own triangles are written, with 1
    // added because OBJ numbers start at 1. A negative first corner marks a removed face. Without
    // subdivision the file's own face lines are copied, so a quad stays a quad and its diagonal
    // does not become an edge to measure.
    if (scene.Settings().GarmentSubdivideLength > 0.0f) {
        for (std::size_t f = 0; f + 2 < garment.FTriangles.size(); f += 3)
            if (garment.FTriangles[f] >= 0)
                faces += "f " + std::to_string(garment.FTriangles[f] + 1) + ' ' +
                         std::to_string(garment.FTriangles[f + 1] + 1) + ' ' +
                         std::to_string(garment.FTriangles[f + 2] + 1) + '\n';
    } else {
        // The name is read again after the load: bounded as the load was, so that whatever took the
        // name meanwhile (a FIFO, a huge file) is refused at once.
        const foundation::TBoundedRead file = foundation::ReadFileBounded(garmentFile, simulation::cMaxObjTextBytes);
        if (!file.Fault.empty())
            return "the garment's OBJ file \"" + garmentFile.string() + "\" " + file.Fault;
        std::istringstream in(file.Bytes);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("f ", 0) == 0)
                faces += line + '\n';
    }
    for (const auto& [file, positions] :
         {std::pair{restOut, &rest}, std::pair{drapedOut, static_cast<const std::vector<foundation::TVector3f>*>(&draped)}}) {
        std::ostringstream out;
        WriteVertices(out, *positions, scale);
        out << faces;
        // The rest mesh is written first, so a failure on the draped one leaves the rest file in
        // place. CheckDrape writes both into its temporary folder, which goes away with them.
        if (const auto fault = foundation::ReplaceFileWith(file, out.str(), false))
            return "the mesh file \"" + file.string() + "\" " + *fault;
    }
    return {};
}

// Exports the scene, runs the checker on the files and turns its printed report into a verdict.
// Each early return leaves Ran unset and gives the reason in Line, so a checker that could not
// work is not mistaken for a drape that failed.
TDrapeVerdict CheckDrape(const TDrapeScene& scene, const std::filesystem::path& itemFile,
                         const std::filesystem::path& garmentFile, float scale, const std::filesystem::path& checker)
{
    TDrapeVerdict verdict;
    // The checker's files in a folder of this check's own, removed with it.
    const foundation::TPrivateFolder folder(cCheckFolderStem);
    if (folder.Path().empty()) {
        verdict.Line = "the drape checker did not run: cannot make a temporary folder: " + folder.Fault();
        return verdict;
    }
    const std::filesystem::path rest = folder.Path() / "rest.obj", draped = folder.Path() / "draped.obj",
                                report = folder.Path() / "report.txt";
    if (const std::string fault = WriteCheckerMeshes(scene, garmentFile, scale, rest, draped); !fault.empty()) {
        verdict.Line = "the drape checker did not run: " + fault;
        return verdict;
    }
    foundation::TProgramRun run;
    run.Program = "/usr/bin/python3"; // the checker's own interpreter, with Debian's numpy and scipy
    run.Arguments = {checker.string(), itemFile.string(), draped.string(), "--rest", rest.string(),
                     "--depth-threshold", "0.02", "--max-inside-frac", "0.01", "--max-stretch-frac", "0.02"};
    run.TimeLimitMs = cCheckerTimeLimitMs;
    run.OutputFile = report;
    const foundation::TProgramResult result = foundation::RunProgram(run);
    std::stringstream text;
    text << std::ifstream(report).rdbuf();
    const std::string output = text.str();
    // The last verdict in the output counts, whatever was printed before it.
    const std::size_t at = output.rfind("verdict: ");
    if (!result.Started || result.TimedOut || at == std::string::npos) {
        verdict.Line = "the drape checker did not run: " + (result.Error.empty() ? output : result.Error);
        return verdict;
    }
    // If no newline follows, the length computed here is far too large, and substr cuts it to the
    // end of the output.
    const std::string line = output.substr(at, output.find('\n', at) - at);
    // The checker ends 0 on PASS, 1 on FAIL and 2 on ERROR: a line its end does not bear out (a
    // checker killed, or failed, after printing it) is no verdict.
    const int status = line.starts_with("verdict: PASS")    ? 0
                       : line.starts_with("verdict: FAIL")  ? 1
                       : line.starts_with("verdict: ERROR") ? 2
                                                            : -1;
    // A verdict word that is not known gives the status -1, which no process can return as its
    // exit status, so it ends up here too.
    if (result.Signal != 0 || result.ExitCode != status) {
        verdict.Line = "the drape checker failed: " +
                       (result.Signal != 0 ? "it was ended by signal " + std::to_string(result.Signal) + " (" +
                                                 strsignal(result.Signal) + ")"
                                           : "it ended with exit status " + std::to_string(result.ExitCode)) +
                       " after printing \"" + line + "\"";
        return verdict;
    }
    verdict.Line = line;
    // ERROR is a proper answer of the checker but no measurement. Its line is passed on while Ran
    // stays false, which makes FindTimeToQuality stop.
    verdict.Ran = status == 0 || status == 1;
    verdict.Pass = status == 0;
    verdict.StretchPercent = NumberAfter(output, "beyond 1.10:");
    // The search for "vertices (" begins at the penetration section, so that the same words
    // earlier in the output are not taken for it. Without that section InsidePercent keeps its
    // initial value.
    const std::size_t inside = output.find("penetration:");
    if (inside != std::string::npos)
        verdict.InsidePercent = NumberAfter(output.substr(inside), "vertices (");
    return verdict;
}

// Tries rising iteration counts, each on a newly loaded scene, and stops at the first that passes,
// at the first that cannot be judged, or once more iterations no longer reduce the stretch.
// `frames` must be at least 1, since the time is divided by it.
TTimeToQuality FindTimeToQuality(const std::filesystem::path& itemFile, const std::filesystem::path& garmentFile,
                                 const TDrapeSettings& settings, std::int32_t frames, std::int32_t maxIterations,
                                 const std::filesystem::path& checker,
                                 const std::function<void(const TQualityPoint&)>& report)
{
    TTimeToQuality found;
    float bestStretch = -1.0f;
    std::int32_t sinceBest = 0;
    // The steps widen as the count grows: 1 to 8 one by one, then 10, 12 and so on to 20, then 24,
    // 28 and onwards. The maximum is a bound and need not be tried itself: with 30 the last count
    // is 28.
    for (std::int32_t n = 1; n <= maxIterations; n += n < 8 ? 1 : n < 20 ? 2 : 4) {
        TDrapeSettings pointSettings = settings;
        pointSettings.Iterations = n;
        // Loaded afresh for each count, so that no run starts from cloth already settled by the
        // one before.
        const auto scene = TDrapeScene::Load(itemFile, garmentFile, pointSettings);
        scene->Start();
        // The clock starts after loading and starting the scene and stops before the check, so
        // only the host frames are timed.
        const auto start = std::chrono::steady_clock::now();
        for (std::int32_t f = 0; f < frames; ++f)
            scene->HostFrame();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        TQualityPoint point;
        point.Iterations = n;
        point.MsPerHostFrame = ms / double(frames);
        point.Verdict = CheckDrape(*scene, itemFile, garmentFile, settings.GarmentScale, checker);
        // Stored and reported before the verdict is looked at, so the point that ends the sweep is
        // in the list as well.
        found.Points.push_back(point);
        if (report)
            report(point);
        if (!point.Verdict.Ran)
            break;
        const auto index = static_cast<std::int32_t>(found.Points.size()) - 1;
        // Counts only rise, so the first one that passes is the lowest passing count among those
        // tried.
        if (point.Verdict.Pass) {
            found.Chosen = index;
            found.Passed = true;
            break;
        }
        // The negative start value means that there is no best yet. Stretches of 5, 4, 4.2 and 4.1
        // percent end the sweep after the fourth point, with Chosen on the second. An equal
        // stretch counts as no improvement. Chosen can thus be set while Passed is not: it then
        // names the point with the least stretch.
        if (bestStretch < 0.0f || point.Verdict.StretchPercent < bestStretch) {
            bestStretch = point.Verdict.StretchPercent;
            found.Chosen = index;
            sinceBest = 0;
        } else if (++sinceBest == 2) {
            break;
        }
    }
    return found;
}

} // namespace tl::app
