/*
 * Turns a dragged rectangle or lasso into painted selection points, and holds the small sums for
 * view scale and mouse wheel. SelectInView takes vertices already projected to the screen, drops
 * them by depth, box and lasso in that order, and asks the visibility tester last because that
 * costs most. The tester copies the valid triangles into a tree of boxes when constructed, and
 * later queries only read it, so a changed mesh needs a new tester. Screen y is flipped by the
 * viewer height for both shapes, so they share the projection's upward axis.
 */
#include "app/editing/selection/Viewport.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/ScalarHelpers.h"
#include "foundation/VectorGeometry.h"

namespace tl::app::editing {

using foundation::AddVector3f;
using foundation::CrossVector3f;
using foundation::DotVector3f;
using foundation::ScaleVector3f;
using foundation::SubtractVector3f;

namespace {

// A node with more triangles than this is split, unless all its centres coincide.
constexpr std::int32_t cLeafTriangles = 4;
constexpr float cSurfaceOffset = 0.01f; ///< how far off the surface an occlusion ray starts

TVector3f Min3(TVector3f a, TVector3f b)
{
    return {std::min(a.X, b.X), std::min(a.Y, b.Y), std::min(a.Z, b.Z)};
}

TVector3f Max3(TVector3f a, TVector3f b)
{
    return {std::max(a.X, b.X), std::max(a.Y, b.Y), std::max(a.Z, b.Z)};
}

/// Slab test of the segment origin + t * direction, t in [0, 1], against a box.
bool SegmentHitsBox(TVector3f origin, TVector3f inverse, TVector3f min, TVector3f max)
{
    float t0 = 0, t1 = 1;
    for (int axis = 0; axis < 3; ++axis) {
        // A zero direction makes the inverse infinite: an origin between the two planes then gives
        // -inf and +inf and leaves the interval alone, while one outside gives two infinities of
        // the same sign and a miss.
        float a = (min[axis] - origin[axis]) * inverse[axis];
        float b = (max[axis] - origin[axis]) * inverse[axis];
        // With a negative direction the far plane is met first. For a slab from 2 to 4, origin 6
        // and direction -8, a is 0.5 and b is 0.25, so the swap gives the interval 0.25 to 0.5.
        if (a > b)
            std::swap(a, b);
        // NaN (a zero direction along an axis with the origin on a face) keeps the interval.
        if (a > t0)
            t0 = a;
        if (b < t1)
            t1 = b;
        if (t0 > t1)
            return false;
    }
    return true;
}

/// Whether the segment origin + t * direction crosses the triangle for t strictly inside (0, 1).
bool SegmentHitsTriangle(TVector3f origin, TVector3f direction, TVector3f a, TVector3f b, TVector3f c)
{
    const TVector3f e1 = SubtractVector3f(b, a), e2 = SubtractVector3f(c, a);
    const TVector3f p = CrossVector3f(direction, e2);
    const float det = DotVector3f(e1, p);
    // Only the size of the determinant is tested, not its sign, so triangles block from both
    // sides.
    if (std::fabs(det) < 1e-12f)
        return false; // parallel to the triangle's plane
    const float inv = 1.0f / det;
    const TVector3f s = SubtractVector3f(origin, a);
    // u and v are the hit point's weights for corners b and c; it lies inside when both are at
    // least 0 and their sum is at most 1, edges included.
    const float u = DotVector3f(s, p) * inv;
    if (u < 0 || u > 1)
        return false;
    const TVector3f q = CrossVector3f(s, e1);
    const float v = DotVector3f(direction, q) * inv;
    if (v < 0 || u + v > 1)
        return false;
    const float t = DotVector3f(e2, q) * inv;
    // Leaving out both ends keeps a triangle that merely touches the start point or the camera
    // from counting as a blocker.
    return t > 1e-6f && t < 1 - 1e-6f;
}

} // namespace

TRect SelectionRect(TPoint down, TPoint up, std::int32_t height)
{
    const std::int32_t left = std::min(down.X, up.X), right = std::max(down.X, up.X);
    const std::int32_t top = std::min(down.Y, up.Y), bottom = std::max(down.Y, up.Y);
    // The flip swaps the roles of top and bottom. With height 100, a drag from y 20 to y 60 gives
    // Top 40 and Bottom 80, so Top stays the smaller value.
    return {left, height - bottom, right, height - top};
}

// ---- Lasso ---------------------------------------------------------------------------------------

void TLasso::Start(TPoint p)
{
    // The start point is stored twice, as the first corner and as the closing one, so the outline
    // is closed from the beginning.
    FPoints.assign(2, p);
    FActive = true;
}

void TLasso::Grow(TPoint p)
{
    if (!FActive)
        return;
    // The closing point is repeated at the end and the new point takes its former place: S, S
    // becomes S, p, S and then S, p, q, S.
    FPoints.push_back(FPoints.back());
    FPoints[FPoints.size() - 2] = p;
}

std::vector<TPoint> TLasso::WindowPolygon(std::int32_t height) const
{
    std::vector<TPoint> polygon(FPoints.begin(), FPoints.end());
    for (TPoint& p : polygon)
        p.Y = height - p.Y;
    return polygon;
}

// ---- Visibility ----------------------------------------------------------------------------------

TVisibilityTester::TVisibilityTester(std::span<const TVector3f> positions,
                                     std::span<const std::int32_t> triangles)
{
    const auto count = std::int64_t(positions.size());
    FTriangles.reserve(triangles.size() / 3);
    for (std::size_t f = 0; f + 2 < triangles.size(); f += 3) {
        const std::int32_t a = triangles[f], b = triangles[f + 1], c = triangles[f + 2];
        // One bad index drops the whole triangle, so the tree never reads outside the positions.
        if (a < 0 || b < 0 || c < 0 || a >= count || b >= count || c >= count)
            continue;
        FTriangles.push_back(
            {positions[std::size_t(a)], positions[std::size_t(b)], positions[std::size_t(c)]});
    }
    // Without triangles the node list stays empty, which SegmentBlocked reads as nothing in the
    // way.
    if (FTriangles.empty())
        return;
    std::vector<TVector3f> centres(FTriangles.size());
    for (std::size_t i = 0; i < FTriangles.size(); ++i)
        centres[i] = ScaleVector3f(
            AddVector3f(AddVector3f(FTriangles[i].A, FTriangles[i].B), FTriangles[i].C), 1.0f / 3);
    FNodes.reserve(2 * FTriangles.size() / cLeafTriangles + 1);
    Build(0, std::int32_t(FTriangles.size()), centres);
}

std::int32_t TVisibilityTester::Build(std::int32_t first, std::int32_t count, std::vector<TVector3f>& centres)
{
    // The node is addressed by index throughout, because the recursive calls append to FNodes and
    // may move its storage.
    const auto index = std::int32_t(FNodes.size());
    FNodes.push_back({});
    TVector3f min = FTriangles[std::size_t(first)].A, max = min;
    TVector3f cmin = centres[std::size_t(first)], cmax = cmin;
    for (std::int32_t i = first; i < first + count; ++i) {
        const TTriangle& t = FTriangles[std::size_t(i)];
        min = Min3(Min3(min, t.A), Min3(t.B, t.C));
        max = Max3(Max3(max, t.A), Max3(t.B, t.C));
        cmin = Min3(cmin, centres[std::size_t(i)]);
        cmax = Max3(cmax, centres[std::size_t(i)]);
    }
    FNodes[std::size_t(index)].Min = min;
    FNodes[std::size_t(index)].Max = max;
    const TVector3f extent = SubtractVector3f(cmax, cmin);
    const int axis = extent.X >= extent.Y && extent.X >= extent.Z ? 0 : (extent.Y >= extent.Z ? 1 : 2);
    // When the centres all coincide no split can separate them, so the leaf may then hold more
    // than cLeafTriangles.
    if (count <= cLeafTriangles || extent[axis] <= 0) {
        FNodes[std::size_t(index)].First = first;
        FNodes[std::size_t(index)].Count = count;
        return index;
    }
    // Median split on the widest axis of the centres; triangles and centres move together.
    std::vector<std::int32_t> order(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i)
        order[std::size_t(i)] = first + i;
    const std::int32_t half = count / 2;
    std::nth_element(order.begin(), order.begin() + half, order.end(), [&](std::int32_t a, std::int32_t b) {
        return centres[std::size_t(a)][axis] < centres[std::size_t(b)][axis];
    });
    // The order refers to the places before the move, so the range is gathered in temporaries
    // first; writing in place would overwrite entries still to be read.
    std::vector<TTriangle> triangles(static_cast<std::size_t>(count));
    std::vector<TVector3f> movedCentres(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        triangles[std::size_t(i)] = FTriangles[std::size_t(order[std::size_t(i)])];
        movedCentres[std::size_t(i)] = centres[std::size_t(order[std::size_t(i)])];
    }
    std::copy(triangles.begin(), triangles.end(), FTriangles.begin() + first);
    std::copy(movedCentres.begin(), movedCentres.end(), centres.begin() + first);
    // The left half must be built first: its node then lands directly after this one, and
    // SegmentBlocked finds it at self + 1 without a stored index.
    Build(first, half, centres);
    const std::int32_t right = Build(first + half, count - half, centres);
    // First has two meanings, told apart by Count: the right child's index when Count is 0,
    // otherwise the leaf's first triangle.
    FNodes[std::size_t(index)].First = right;
    FNodes[std::size_t(index)].Count = 0;
    return index;
}

bool TVisibilityTester::SegmentBlocked(TVector3f from, TVector3f to) const
{
    if (FNodes.empty())
        return false;
    const TVector3f direction = SubtractVector3f(to, from);
    const TVector3f inverse{1.0f / direction.X, 1.0f / direction.Y, 1.0f / direction.Z};
    std::int32_t stack[64];
    std::int32_t top = 0;
    stack[top++] = 0;
    while (top > 0) {
        const TNode& node = FNodes[std::size_t(stack[--top])];
        if (!SegmentHitsBox(from, inverse, node.Min, node.Max))
            continue;
        if (node.Count > 0) {
            for (std::int32_t i = node.First; i < node.First + node.Count; ++i) {
                const TTriangle& t = FTriangles[std::size_t(i)];
                if (SegmentHitsTriangle(from, direction, t.A, t.B, t.C))
                    return true;
            }
            continue;
        }
        // Inner node: its left child follows it, its right child is at First. The median split
        // keeps the depth near log2(triangles), far below the stack's size.
        const std::int32_t self = std::int32_t(&node - FNodes.data());
        // Each inner node takes one entry off and puts two on, so the stack grows by at most one
        // per level.
        stack[top++] = node.First;
        stack[top++] = self + 1;
    }
    return false;
}

bool TVisibilityTester::VertexVisible(TVector3f v, TVector3f n, TVector3f camera) const
{
    // A camera exactly in the surface's plane passes, and so does a zero normal, which leaves the
    // decision to the occlusion test alone.
    if (DotVector3f(SubtractVector3f(camera, v), n) < 0)
        return false; // the surface faces away from the camera
    // The start is lifted along the normal so that the triangles meeting at the vertex do not hide
    // it. The lift scales with the normal's length and is 0.01 for a unit normal.
    return !SegmentBlocked(AddVector3f(v, ScaleVector3f(n, cSurfaceOffset)), camera);
}

// ---- Selection -----------------------------------------------------------------------------------

TViewSelectionEnd SelectInView(TSelectionPoints& points, std::span<const TVector3f> screen,
                               const TViewSelection& selection, const std::function<bool()>& escape)
{
    const std::int32_t count = std::min(points.Count(), std::int32_t(screen.size()));
    const bool visibleOnly = selection.Visibility != nullptr;
    // Subtracting paints hit points normal whatever they were, so ramp points in the region lose
    // their weight too.
    const TVector4f color = selection.Subtract ? cNormalColor : cSelectedColor;
    // The lasso's box first: most points of a large mesh are outside it.
    TRect box = selection.Rect;
    if (selection.Shape == TSelectionShape::ssLasso) {
        // The inverted limits let the first lasso point set all four sides.
        box = {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max(),
               std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min()};
        for (const TPoint& p : selection.Lasso) {
            box.Left = std::min(box.Left, p.X);
            box.Top = std::min(box.Top, p.Y);
            // The extra 1 keeps points on the lasso's largest coordinates in the box even if the
            // rectangle test leaves out its right and bottom edges.
            box.Right = std::max(box.Right, p.X + 1);
            box.Bottom = std::max(box.Bottom, p.Y + 1);
        }
    }
    for (std::int32_t i = 0; i < count; ++i) {
        // Points painted before an escape keep their new colour; nothing is rolled back here.
        if (escape && escape())
            return TViewSelectionEnd::veEscaped;
        const TVector3f s = screen[std::size_t(i)];
        // Written as a negated range so that a NaN depth is rejected as well.
        if (!(s.Z >= 0 && s.Z <= 1))
            continue; // behind the camera, or beyond the far plane
        // Whole pixels, rounded half to even as the projection's other users round.
        const TPoint p{std::int32_t(std::nearbyint(s.X)), std::int32_t(std::nearbyint(s.Y))};
        if (!foundation::PointInRect(box, p))
            continue;
        if (selection.Shape == TSelectionShape::ssLasso &&
            !foundation::PointInIntegerPolygon(selection.Lasso, p))
            continue;
        if (visibleOnly) {
            const std::span<const TVector3f> positions = points.Positions();
            // A vertex without a normal gets a zero one, which passes the facing test.
            const TVector3f n = std::size_t(i) < selection.Normals.size() ? selection.Normals[std::size_t(i)]
                                                                          : TVector3f{0, 0, 0};
            if (!selection.Visibility->VertexVisible(positions[std::size_t(i)], n, selection.Camera))
                continue;
        }
        points.SetColor(i, color);
    }
    return TViewSelectionEnd::veDone;
}

// ---- Camera and wheel ----------------------------------------------------------------------------

float ViewScale(float distanceToTarget, std::int32_t viewerWidth)
{
    // The lower bound of 1 avoids dividing by zero for a viewer without width. A distance of 210
    // at width 100 gives 210 / 210 = 1.
    return distanceToTarget / (float(std::max(viewerWidth, 1)) * 2.1f);
}

float WheelDistanceFactor(std::int32_t wheelDelta, bool alt)
{
    // A delta of 120 counts as one step and steps multiply: 240 gives 1.1 * 1.1 = 1.21, and -120
    // gives 1 / 1.1. Alt makes each step finer.
    return foundation::PowerSingle(alt ? 1.02f : 1.1f, float(wheelDelta) / 120.0f);
}

bool TNailWheel::Notch()
{
    // The counter runs 0, 1, 2 and back to 0, so starting from 0 every third call returns true.
    FWheelTicks = FWheelTicks == 2 ? 0 : FWheelTicks + 1;
    return FWheelTicks == 0;
}

std::int32_t TNailWheel::Step(std::int32_t cursor, std::int32_t count, bool down)
{
    if (count <= 0)
        return 0;
    // Both directions wrap: with 5 entries, down from 4 gives 0 and up from 0 gives 4.
    if (down)
        return cursor + 1 >= count ? 0 : cursor + 1;
    return cursor - 1 < 0 ? count - 1 : cursor - 1;
}

} // namespace tl::app::editing
