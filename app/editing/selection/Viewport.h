#pragma once
// The viewport's selection and camera numbers, without widgets: the rectangle and lasso drawn over
// the view, the test of each projected point against them, the visible-only test (a bounding-volume
// hierarchy over the mesh's triangles, built once per selection, and the direction from each vertex
// to the camera), the wheel's zoom factor and nail stepping. Window coordinates have y up; mouse
// coordinates y down.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "app/editing/selection/SelectionPoints.h"
#include "foundation/GLCrossPlatform.h"

namespace tl::app::editing {

using foundation::TPoint;
using foundation::TRect;

enum class TSelectionShape : std::uint8_t
{
    ssRectangle,
    ssLasso
};

/// The rectangle of a drag from the mouse-down point to the mouse-up point (mouse coordinates) as a
/// window rectangle of a viewer `height` pixels high: left and top edges in, right and bottom out.
/// The drag's direction does not matter.
[[nodiscard]] TRect SelectionRect(TPoint down, TPoint up, std::int32_t height);

/// The lasso outline in mouse coordinates. It always ends with its first point, so it is closed
/// whenever it is read; it grows only while a selection drag is in progress.
class TLasso
{
public:
    /// A drag starts at p: the outline is p, p.
    void Start(TPoint p);
    /// Adds p before the closing point; nothing when no drag is in progress.
    void Grow(TPoint p);
    /// The drag ended: later moves leave the outline as it is.
    void Stop() { FActive = false; }
    [[nodiscard]] bool Active() const { return FActive; }
    [[nodiscard]] std::span<const TPoint> Points() const { return FPoints; }
    /// The outline in window coordinates of a viewer `height` pixels high.
    [[nodiscard]] std::vector<TPoint> WindowPolygon(std::int32_t height) const;

private:
    std::vector<TPoint> FPoints;
    bool FActive = false;
};

/// Occlusion queries against a triangle mesh: a bounding-volume hierarchy built once (a few
/// milliseconds for a garment), each query about log(triangles).
class TVisibilityTester
{
public:
    /// triangles: three vertex indices each; a face with an index outside the positions (or a removed
    /// face, -1) is left out.
    TVisibilityTester(std::span<const TVector3f> positions, std::span<const std::int32_t> triangles);
    /// Whether a triangle crosses the open segment from `from` to `to`.
    [[nodiscard]] bool SegmentBlocked(TVector3f from, TVector3f to) const;
    /// Whether vertex v with normal n is seen from the camera: its normal faces the camera (the true
    /// direction from the vertex to the camera, wherever the camera target is) and nothing lies
    /// between a point just off the surface (v + 0.01 n) and the camera.
    [[nodiscard]] bool VertexVisible(TVector3f v, TVector3f n, TVector3f camera) const;
    [[nodiscard]] std::int32_t TriangleCount() const { return std::int32_t(FTriangles.size()); }

private:
    struct TTriangle
    {
        TVector3f A, B, C;
    };
    struct TNode
    {
        TVector3f Min, Max;
        std::int32_t First = 0, Count = 0; ///< leaf: its triangles; inner: Count 0, First = right child
    };
    std::int32_t Build(std::int32_t first, std::int32_t count, std::vector<TVector3f>& centres);

    std::vector<TTriangle> FTriangles;
    std::vector<TNode> FNodes;
};

/// What a rectangle or lasso selection does to the points.
struct TViewSelection
{
    TSelectionShape Shape = TSelectionShape::ssRectangle;
    TRect Rect{};              ///< window coordinates (SelectionRect)
    std::vector<TPoint> Lasso; ///< window coordinates, closed
    bool Subtract = false;     ///< Alt: points inside become normal
    /// Visible-only: the mesh's normals (index like the points) and the camera's absolute position;
    /// null tester: every point inside counts.
    const TVisibilityTester* Visibility = nullptr;
    std::span<const TVector3f> Normals;
    TVector3f Camera{};
};

enum class TViewSelectionEnd : std::uint8_t
{
    veDone,
    veEscaped ///< Escape stopped it; the points done so far keep their colour
};

/// Paints every point whose projection (`screen`, window coordinates, z the depth) falls inside the
/// shape, in index order; a point outside the view's depth range (behind the camera) is never inside.
/// `escape` is polled for each point.
[[nodiscard]] TViewSelectionEnd SelectInView(TSelectionPoints& points, std::span<const TVector3f> screen,
                                             const TViewSelection& selection,
                                             const std::function<bool()>& escape = {});

/// Scene units per pixel of a mouse move: the distance to the target over (viewer width x 2.1).
[[nodiscard]] float ViewScale(float distanceToTarget, std::int32_t viewerWidth);
/// The camera's distance factor of a wheel turn (delta 120 a notch): 1.1 a notch, 1.02 with Alt.
[[nodiscard]] float WheelDistanceFactor(std::int32_t wheelDelta, bool alt);

/// The wheel steps through the nails one nail per three notches.
class TNailWheel
{
public:
    /// One notch; true when it is the third (the one that acts).
    bool Notch();
    /// The nail after (down) or before (up) the cursor among `count`, going round.
    [[nodiscard]] static std::int32_t Step(std::int32_t cursor, std::int32_t count, bool down);
    std::int32_t FWheelTicks = 0;
};

} // namespace tl::app::editing
