#pragma once
// The viewer's mouse: camera gestures (right button orbits, with Ctrl pans; the wheel zooms, with
// Ctrl on the point under the mouse, with Alt slowly; the middle button and the double click
// re-centre), the rectangle or lasso selection over the view (left button, selection points shown),
// painting a selection with Shift, and the deformation drag of a cloth or hair particle with the
// drag marker, the influence sphere and the nails. The projection is the viewer's last frame; the
// visible-only test builds its hierarchy once per selection.
#include <cstdint>
#include <vector>

#include "app/editing/selection/Viewport.h"
#include "foundation/VectorGeometry.h"
#include "scene/view/SceneViewer.h"

namespace tl::scene {
class TGLDirectOpenGL;
class TGLPoints;
} // namespace tl::scene
namespace tl::simulation {
class TDynamicActor;
}

namespace tl::app {

class TMainForm;
class TSelectionBinding;

using foundation::TVector3f;
using foundation::TVector4f;

inline constexpr TVector4f cHoverColor{1, 1, 0, 1};
inline constexpr TVector4f cNailColor{1, 0.5f, 0, 1};

class TViewportMouse
{
public:
    TViewportMouse(TMainForm& form, TSelectionBinding& selection);
    ~TViewportMouse();
    TViewportMouse(const TViewportMouse&) = delete;
    TViewportMouse& operator=(const TViewportMouse&) = delete;

    /// Sends the viewer's mouse events here.
    void Attach(scene::TGLSceneViewer& viewer);

    void ViewerMouseDown(const scene::TViewerMouseEvent& e);
    void ViewerMouseMove(const scene::TViewerMouseEvent& e);
    void ViewerMouseUp(const scene::TViewerMouseEvent& e);
    void ViewerMouseWheel(const scene::TViewerMouseEvent& e);
    /// Nail stepping while the drag marker shows: the next nail (down) or the one before (up).
    void ViewerMouseWheelDown();
    void ViewerMouseWheelUp();
    void ViewerDblClick();
    /// Deformation start: nails no longer pinned leave the list; the nail points show the rest.
    void RefreshDragNails();
    /// "Follow": the camera target on the active mesh's barycentre (the runs call it each frame).
    void FollowActiveMesh();
    /// A key went up: the points the Shift hover painted (and that still show it) become selected,
    /// or normal with `alt`; the selected-vertex list follows. Nothing when none was painted.
    void CommitPaintedPoints(bool alt);

    [[nodiscard]] const editing::TLasso& Lasso() const { return FLassoPoints; }
    [[nodiscard]] scene::TGLDirectOpenGL& Overlay() { return *FOverlay; }
    [[nodiscard]] scene::TGLPoints& NailPoints() { return *FNailPoints; }
    editing::TNailWheel FNailWheel;

private:
    [[nodiscard]] bool PointsShown() const;
    /// The nearest hit under the mouse on the active display mesh; false without one or on a miss.
    [[nodiscard]] bool RayUnderMouse(std::int32_t x, std::int32_t y, TVector4f& hit);
    [[nodiscard]] simulation::TDynamicActor* DraggedActor() const;
    void MoveTargetTo(TVector4f point);
    /// The hover pick and the drag; false when the handler ends there (a pinned particle).
    [[nodiscard]] bool HoverAndDrag(const scene::TViewerMouseEvent& e);
    void SelectInShape(const scene::TViewerMouseEvent& e, bool ctrl, bool alt);
    void SetPinned(simulation::TDynamicActor& actor, std::int32_t vertex, bool pinned);
    void SelectionOverlayRender();
    void StepNail(bool down);

    TMainForm& FForm;
    TSelectionBinding& FSelection;
    editing::TLasso FLassoPoints;
    foundation::TPoint FMouseDownPos{}, FLastMousePos{};
    scene::TGLDirectOpenGL* FOverlay = nullptr;
    scene::TGLPoints* FNailPoints = nullptr;
    bool FSelecting = false; ///< a left-button selection drag is in progress
    /// Points the Shift hover painted since the last commit. Only these are committed: a soft
    /// selection's ring of weight 2/3 has the same yellow and stays a ring.
    std::vector<std::int32_t> FPainted;
};

} // namespace tl::app
