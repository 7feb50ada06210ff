/*
 * Turns the viewer's mouse events into camera moves, point selections and drags of simulated
 * particles. A press records where the gesture starts and whether a selection is drawn; moves then
 * turn or pan the camera, drag particles, or extend the outline, and the release applies the
 * outline to the selection model. Drags change the world's particle arrays directly and then
 * upload them. The grabbed vertex, drag group, nails and wheel count live in the form, so handlers
 * leave state there for one another, while painted points wait here for CommitPaintedPoints. Every
 * handler runs through lambdas that hold this object, so they must be detached before it goes.
 */
#include "app/window/panels/ViewportMouse.h"

#include <algorithm>
#include <cmath>

#include "app/window/MainForm.h"
#include "app/window/panels/SelectionBinding.h"
#include "app/window/panels/WindPanel.h"
#include "mesh/BaseMesh.h"
#include "scene/Camera.h"
#include "scene/Scene.h"
#include "scene/objects/Canvas.h"
#include "scene/objects/Objects.h"
#include "scene/objects/Quadrics.h"
#include "simulation/DeviceSync.h"
#include "simulation/DynamicActor.h"

namespace tl::app {

using editing::TSelectionPoints;
using foundation::TPoint;
using simulation::TDynamicActor;

namespace {

constexpr std::int32_t cEscapePumpEvery = 2048; ///< points between two looks at the event queue
constexpr TVector4f cMarkerRed{1, 0, 0, 1};

// Tests the set of buttons down during the event; e.Button, which the press handler reads, names
// the single button of that press.
bool Held(const scene::TViewerMouseEvent& e, Qt::MouseButton button)
{
    return e.Buttons.testFlag(button);
}

bool IndexIn(const foundation::TIntegerList& list, std::int32_t value)
{
    for (std::int32_t i = 0; i < list.Count(); ++i)
        if (list[i] == value)
            return true;
    return false;
}

} // namespace

// FNailPoints and FOverlay point to children of the scene's object tree. The scene has to outlive
// this object, because the destructor still reaches the overlay.
TViewportMouse::TViewportMouse(TMainForm& form, TSelectionBinding& selection)
    : FForm(form), FSelection(selection)
{
    // The camera sees as deep as the gestures can take it (the double click puts it 350 units out).
    form.Camera().SetDepthOfView(10000);
    // The viewport's markers as the form describes them: the drag marker shows only during a
    // deformation (while it shows, the wheel steps through the nails instead of zooming).
    form.SelectionPoints().SetSize(5);
    form.DragMarker().SetSize(12);
    form.DragMarker().SetStyle(scene::TGLPointStyle::psRound);
    form.DragMarker().SetVisible(false);
    FNailPoints = &form.Scene().Objects().AddNewChild<scene::TGLPoints>();
    FNailPoints->SetSize(8);
    FNailPoints->SetStyle(scene::TGLPointStyle::psRound);
    FNailPoints->SetVisible(false);
    // Last in the scene, so the outline is drawn over everything.
    FOverlay = &form.Scene().Objects().AddNewChild<scene::TGLDirectOpenGL>();
    // The outline changes with every move, so it is drawn afresh each frame; a recorded display
    // list would replay an earlier shape.
    FOverlay->SetUseBuildList(false);
    FOverlay->SetVisible(false);
    FOverlay->SetOnRender(
        [this](scene::TGLBaseSceneObject&, scene::TRenderContextInfo&) { SelectionOverlayRender(); });
}

// The overlay stays in the scene with a callback that holds this object, so the callback is
// cleared or the next frame would call into freed memory. The viewer's handlers are not cleared
// here: TSelectionPanel's destructor does that before it resets this object.
TViewportMouse::~TViewportMouse()
{
    FOverlay->SetOnRender(nullptr);
}

// Assigns the viewer's five handlers and replaces any set before. They capture this object, so the
// viewer must not deliver mouse events to them after it is destroyed.
void TViewportMouse::Attach(scene::TGLSceneViewer& viewer)
{
    viewer.OnMouseDown = [this](scene::TGLSceneViewer& v, const scene::TViewerMouseEvent& e) {
        v.setFocus(Qt::MouseFocusReason); // the viewer becomes the window's active control
        ViewerMouseDown(e);
    };
    viewer.OnMouseMove = [this](scene::TGLSceneViewer& v, const scene::TViewerMouseEvent& e) {
        // The mouse over the view hands it the wheel, as moving over the column hands it the column.
        if (!v.hasFocus())
            v.setFocus(Qt::MouseFocusReason);
        ViewerMouseMove(e);
    };
    viewer.OnMouseUp = [this](scene::TGLSceneViewer&, const scene::TViewerMouseEvent& e) {
        ViewerMouseUp(e);
    };
    viewer.OnMouseWheel = [this](scene::TGLSceneViewer&, const scene::TViewerMouseEvent& e) {
        ViewerMouseWheel(e);
    };
    viewer.OnDblClick = [this](scene::TGLSceneViewer&, const scene::TViewerMouseEvent&) { ViewerDblClick(); };
}

bool TViewportMouse::PointsShown() const
{
    return FForm.SelectionPoints().Visible();
}

// Casts a ray from the camera through a window position onto the active mesh. False without an
// active mesh or a buffer, and on a miss; hit may be read only after true. Window Y grows
// downwards and the buffer's grows upwards, hence the flip: in a view 600 high, y = 100 becomes
// 500.
bool TViewportMouse::RayUnderMouse(std::int32_t x, std::int32_t y, TVector4f& hit)
{
    scene::TGLSceneBuffer* buffer = FForm.Viewer().Buffer();
    if (FForm.FActiveItemMesh == nullptr || buffer == nullptr)
        return false;
    const TVector4f origin = FForm.Camera().AbsolutePosition();
    TVector4f direction =
        buffer->ScreenToVector(TVector4f{float(x), float(FForm.Viewer().Height() - y), 0, 0});
    // W = 0 makes this a pure direction, and it also keeps W out of the length used to normalize.
    direction.W = 0;
    direction = foundation::NormalizeVector4f(direction);
    // The ray cast's own answer says whether it hit; the point is left alone on a miss.
    return FForm.FActiveItemMesh->RayCastIntersect(origin, direction, &hit);
}

// Null unless the world has a cloth or hair actor and the active item is itself a dynamic actor.
// Callers test the result, except HoverAndDrag, which relies on the test ViewerMouseMove makes
// just before calling it.
TDynamicActor* TViewportMouse::DraggedActor() const
{
    simulation::TSimulationWorld& world = FForm.World();
    if (world.ClothActor() == nullptr && world.HairActor() == nullptr)
        return nullptr;
    return dynamic_cast<TDynamicActor*>(FForm.FActiveSceneItem);
}

// Sets W to 1 whatever the caller passes, so that the point counts as a position. Does nothing
// when the camera has no target object.
void TViewportMouse::MoveTargetTo(TVector4f point)
{
    if (scene::TGLBaseSceneObject* target = FForm.Camera().TargetObject())
        target->SetAbsolutePosition(TVector4f{point.X, point.Y, point.Z, 1});
}

// ---- Buttons down and up -------------------------------------------------------------------------

void TViewportMouse::ViewerMouseDown(const scene::TViewerMouseEvent& e)
{
    // A left press with the drag marker up starts a deformation. Inertia goes off in the check box
    // and in the world together, so the two agree.
    if (FForm.DragMarker().Visible() && e.Button == Qt::LeftButton) {
        FForm.Control("Inertia").SetChecked(false);
        FForm.World().FKeepInertia = false;
    }
    // ViewerMouseUp reads this number to tell a left release from the others: 2 and 3 make it
    // return at once, with no selection applied.
    if (e.Button == Qt::LeftButton)
        FForm.FMouseButton = 1;
    if (e.Button == Qt::MiddleButton)
        FForm.FMouseButton = 2;
    if (e.Button == Qt::RightButton)
        FForm.FMouseButton = 3;
    FSelecting = e.Button == Qt::LeftButton && PointsShown();
    if (FSelecting)
        FOverlay->SetVisible(true);
    // Both corners start at the press, so the rectangle opens with no size, and a release at the
    // same position can be told from a drag.
    FMouseDownPos = FLastMousePos = TPoint{e.X, e.Y};
    FLassoPoints.Start(FMouseDownPos);
    if (!FSelecting)
        FLassoPoints.Stop(); // the outline grows only while a selection is drawn
    // A middle click chooses what the camera looks at. On the active mesh it is the point hit; on
    // empty space it is the mesh's barycentre; on another object, where the ray misses the active
    // mesh, the target stays put.
    if (e.Button == Qt::MiddleButton) {
        scene::TGLSceneBuffer* buffer = FForm.Viewer().Buffer();
        const bool picked = buffer != nullptr && buffer->GetPickedObject(e.X, e.Y) != nullptr;
        TVector4f hit{};
        if (picked && RayUnderMouse(e.X, e.Y, hit))
            MoveTargetTo(hit);
        else if (!picked && FForm.FActiveItemMesh != nullptr)
            MoveTargetTo(scene::Point4(FForm.FActiveItemMesh->GetBarycenter()));
        FForm.Viewer().Repaint();
    }
}

void TViewportMouse::ViewerMouseUp(const scene::TViewerMouseEvent& e)
{
    // Releases after a camera gesture end here, so the selection and the pins are left alone.
    if (FForm.FMouseButton == 2 || FForm.FMouseButton == 3)
        return;
    const bool ctrl = e.Modifiers.testFlag(Qt::ControlModifier);
    const bool alt = e.Modifiers.testFlag(Qt::AltModifier);
    TDynamicActor* actor = DraggedActor();
    const std::int32_t grabbed = FForm.FGrabbedVertex;
    if (FForm.FShiftDown && FForm.DragMarker().Visible() && FForm.Control("Free nail at end").Checked() &&
        grabbed != -1 && actor != nullptr) {
        // Ends a deformation whose nail is not to stay: the grabbed vertex, and with the extended
        // selection its whole group, is unpinned. SetPinned changes the host array only, so the
        // flags are uploaded once after the loop.
        SetPinned(*actor, grabbed, false);
        if (FForm.Control("Extended selection").Checked())
            for (std::int32_t i = 0; i < FForm.FDragGroup.Count(); ++i)
                SetPinned(*actor, FForm.FDragGroup[i], false);
        FForm.Upload(simulation::TGpuBuffer::gbPinnedFlags);
    }
    FSelection.FollowActiveItem();
    TSelectionPoints& points = FSelection.Editor().Points();
    // Shift-release settles the vertex under the drag: plain makes it the sole selected point,
    // Ctrl adds it to the others, Alt takes it away. The range test is needed because the grabbed
    // vertex may be -1.
    if (FForm.FShiftDown && PointsShown()) {
        if (!ctrl && !alt) {
            points.PaintAll(editing::cNormalColor);
            FPainted.clear();
        }
        if (grabbed >= 0 && grabbed < points.Count())
            points.SetColor(grabbed, alt ? editing::cNormalColor : editing::cSelectedColor);
    }
    FLastMousePos = TPoint{e.X, e.Y};
    if (PointsShown() && FSelecting)
        SelectInShape(e, ctrl, alt);
    // SelectInShape reads the lasso and has several early returns, so the clean-up stands after
    // the call, where each of them arrives.
    FSelecting = false;
    FLassoPoints.Stop();
    FOverlay->SetVisible(false);
    FForm.Viewer().Repaint();
}

// Applies the drawn shape to the selection points. A plain drag replaces the selection, Ctrl keeps
// the old points and adds to them, Alt subtracts. The colours are the selection itself: the index
// lists are rebuilt from them at the end.
void TViewportMouse::SelectInShape(const scene::TViewerMouseEvent& e, bool ctrl, bool alt)
{
    FSelection.FollowActiveItem();
    editing::TSelectionEditor& editor = FSelection.Editor();
    TSelectionPoints& points = editor.Points();
    // Taken before the repaint to normal below, so that restoring it also brings back the points a
    // plain drag has just cleared.
    const std::vector<TVector4f> before(points.Colors().begin(), points.Colors().end());
    if (!ctrl && !alt) {
        points.PaintAll(editing::cNormalColor);
        if (FSelection.NormalsShown()) {
            FSelection.ShowSelectedNormals(false);
            if (FSelection.FOnNormalsShown)
                FSelection.FOnNormalsShown(false);
        }
    }
    const TPoint up{e.X, e.Y};
    // The comparison is exact: press and release at (100, 80) is a click, a release at (101, 80)
    // is already a shape. A click with Ctrl or Alt held changes no colour.
    if (up == FMouseDownPos) {
        FSelection.Repaint(); // a click: everything normal, the selected-vertex list as it was
        return;
    }
    const std::int32_t height = FForm.Viewer().Height();
    editing::TViewSelection selection;
    // 1 is the rectangle and any other value the lasso. SelectionOverlayRender makes the same
    // test, so the shape applied is the shape drawn; change both together.
    selection.Shape = FForm.FSelectionShape == 1 ? editing::TSelectionShape::ssRectangle
                                                 : editing::TSelectionShape::ssLasso;
    selection.Rect = editing::SelectionRect(FMouseDownPos, up, height);
    selection.Lasso = FLassoPoints.WindowPolygon(height);
    selection.Subtract = alt;

    // The points as the last frame projected them; one that cannot be projected is never inside.
    std::vector<TVector3f> screen(std::size_t(points.Count()), TVector3f{0, 0, -1});
    if (scene::TGLSceneBuffer* buffer = FForm.Viewer().Buffer()) {
        std::vector<TVector4f> projected(screen.size());
        const std::span<const TVector3f> positions = points.Positions();
        for (std::size_t i = 0; i < projected.size(); ++i)
            projected[i] = {positions[i].X, positions[i].Y, positions[i].Z, 1};
        // Projects in place. A point whose X, Y and Z all come back unchanged is taken as not
        // projected and keeps the (0, 0, -1) it was filled with: (10, 20, 5) returning as (10, 20,
        // 5) is left out, while (412, 300, 0.9) is copied. Without a buffer every point stays at
        // -1.
        buffer->WorldToScreen(projected);
        for (std::size_t i = 0; i < projected.size(); ++i) {
            const TVector4f& p = projected[i];
            if (p.X != positions[i].X || p.Y != positions[i].Y || p.Z != positions[i].Z)
                screen[i] = {p.X, p.Y, p.Z};
        }
    }
    // Declared outside the condition because selection keeps a pointer to it, which must stay
    // valid until SelectInView returns.
    std::optional<editing::TVisibilityTester> visibility;
    const simulation::TSimMesh* mesh = editor.ActiveMesh();
    if (FForm.Control("Visible only").Checked() && FForm.FActiveItemMesh != nullptr && mesh != nullptr) {
        visibility.emplace(mesh->FVertexPositions, mesh->FTriangles);
        selection.Visibility = &*visibility;
        selection.Normals = mesh->FVertexNormals;
        selection.Camera = scene::Affine(FForm.Camera().AbsolutePosition());
    }
    // The escape check looks at the Escape key on each call but pumps messages on every 2048th:
    // 5000 calls pump at 2048 and 4096. Once a pump reports a close, closing stays true and no
    // further pump is made.
    std::int32_t polled = 0;
    bool closing = false;
    const auto escape = [&] {
        closing = closing || (++polled % cEscapePumpEvery == 0 && FForm.PumpMessages());
        return closing || FForm.EscapeHeld();
    };
    // Two ways to stop early. A window close puts all the colours back; the Escape key keeps the
    // points coloured so far and returns before the index lists are rebuilt.
    if (editing::SelectInView(points, screen, selection, escape) == editing::TViewSelectionEnd::veEscaped) {
        if (closing) { // the close came with a pump: the selection stays as it was
            for (std::int32_t i = 0; i < points.Count(); ++i)
                points.SetColor(i, before[std::size_t(i)]);
            FSelection.Repaint();
            return;
        }
        FForm.ShowStatus(std::to_string(points.CountSelectedVertices()) + " vertices selected");
        FSelection.Repaint();
        return;
    }
    // A plain drag has taken the normals down above. This covers Ctrl and Alt drags, after which
    // the lines would no longer match the selected vertices.
    if (FSelection.NormalsShown()) {
        FSelection.ShowSelectedNormals(false);
        if (FSelection.FOnNormalsShown)
            FSelection.FOnNormalsShown(false);
    }
    // The editor and the form each hold a list of selected indices. Both are refilled from the
    // colours, and the form's is cleared first so that no old index stays.
    editor.FSelectedVertices = points.SelectedIndices();
    FForm.FSelectedVertices.Clear();
    FForm.FSelectedVertices.AddIntegers(editor.FSelectedVertices);
    FForm.ShowStatus(std::to_string(points.CountSelectedVertices()) + " vertices selected");
    // Alt takes points away: the soft selection goes off with the box (ramps around a shrinking
    // selection would be stale otherwise).
    if (alt && FForm.Control("Soft selection extension iterations").Checked())
        FForm.Control("Soft selection extension iterations").SetChecked(false);
    if (editor.SoftSelectionOn())
        editor.ApplySoftSelection();
    else
        FSelection.Repaint();
}

// ---- Moves -----------------------------------------------------------------------------------------

void TViewportMouse::ViewerMouseMove(const scene::TViewerMouseEvent& e)
{
    // The force field's track bars move it from where it stands when the mouse comes back to the view.
    if (FForm.FWindPanel)
        FForm.WindPanel().RebaseForceField();
    scene::TGLPoints& marker = FForm.DragMarker();
    // With the marker hidden nothing is grabbed. With it shown and the left button up, it takes
    // the hover colour, which HoverAndDrag reads as permission to pick again; so this has to run
    // before that call.
    if (!marker.Visible()) {
        FForm.FGrabbedVertex = -1;
    } else if (!Held(e, Qt::LeftButton) && marker.Colors().Count() > 0) {
        marker.Colors().Put(0, cHoverColor);
        marker.StructureChanged();
    }
    scene::TGLCamera& camera = FForm.Camera();
    if (Held(e, Qt::RightButton)) {
        // Camera moves work on the step since the last event, so FLastMousePos is updated before
        // returning. Panning scales pixels by the view scale; turning takes the pixel difference
        // as it is, so 10 pixels to the right gives -10.
        const float s = editing::ViewScale(camera.DistanceToTarget(), FForm.Viewer().Width());
        if (e.Modifiers.testFlag(Qt::ControlModifier))
            camera.MoveTargetInEyeSpace(0, float(FLastMousePos.X - e.X) * s,
                                        float(e.Y - FLastMousePos.Y) * s);
        else
            camera.MoveAroundTarget(float(FLastMousePos.Y - e.Y), float(FLastMousePos.X - e.X));
        FLastMousePos = TPoint{e.X, e.Y};
        FForm.Viewer().Repaint();
        return;
    }
    // Only the position is kept up to date, so the next gesture does not jump by the distance
    // covered meanwhile.
    if (Held(e, Qt::MiddleButton)) {
        FLastMousePos = TPoint{e.X, e.Y};
        return;
    }
    if (FForm.FShiftDown && DraggedActor() != nullptr) {
        if (!HoverAndDrag(e))
            return; // a pinned particle under the mouse: nothing grabbed
        // Without Ctrl or Alt just the vertex now under the mouse is marked. With either held the
        // marks pile up as a painted trail, remembered in FPainted until CommitPaintedPoints.
        if (PointsShown()) {
            FSelection.FollowActiveItem();
            TSelectionPoints& points = FSelection.Editor().Points();
            if (!e.Modifiers.testFlag(Qt::ControlModifier) && !e.Modifiers.testFlag(Qt::AltModifier)) {
                points.PaintAll(editing::cNormalColor);
                FPainted.clear();
            }
            if (FForm.FGrabbedVertex >= 0 && FForm.FGrabbedVertex < points.Count()) {
                points.SetColor(FForm.FGrabbedVertex, cHoverColor);
                // Only the last entry is compared, so 5, 5, 7, 5 is stored as 5, 7, 5. The repeat
                // does no harm: at the commit the second 5 no longer has the hover colour and is
                // skipped.
                if (FPainted.empty() || FPainted.back() != FForm.FGrabbedVertex) // moves over one vertex
                    FPainted.push_back(FForm.FGrabbedVertex);
            }
            FSelection.Repaint();
        }
    }
    FLastMousePos = TPoint{e.X, e.Y};
    FLassoPoints.Grow(FLastMousePos); // only while a selection is drawn
    FForm.Viewer().Repaint();
}

// Takes the actor's own vertex index: with a particle base of 1000, vertex 25 is particle 1025. An
// index outside the actor or the array is ignored. The device does not see the change until the
// caller uploads the pinned flags.
void TViewportMouse::SetPinned(TDynamicActor& actor, std::int32_t vertex, bool pinned)
{
    const std::int32_t particle = actor.FParticleBase + vertex;
    auto& flags = FForm.World().FParticles.FIsPinned;
    if (vertex >= 0 && vertex < actor.VertexCount() && particle < std::int32_t(flags.size()))
        flags[std::size_t(particle)] = pinned ? 1 : 0;
}

// Either picks the vertex under the mouse or drags the one already grabbed, never both in one
// event. Returns false only when the mouse is over a pinned particle, which tells the caller to
// stop handling the move. The active item must be a dynamic actor.
bool TViewportMouse::HoverAndDrag(const scene::TViewerMouseEvent& e)
{
    TDynamicActor& actor = *DraggedActor();
    simulation::TParticleArrays& particles = FForm.World().FParticles;
    scene::TGLPoints& marker = FForm.DragMarker();
    const bool leftHeld = Held(e, Qt::LeftButton);
    const bool extended = FForm.Control("Extended selection").Checked();
    const auto particleOf = [&](std::int32_t v) { return std::size_t(actor.FParticleBase + v); };
    const auto valid = [&](std::int32_t v) {
        return v >= 0 && v < actor.VertexCount() && std::int32_t(particleOf(v)) < particles.Count();
    };
    const bool markerYellow =
        marker.Colors().Count() > 0 && editing::SameColor(marker.Colors()[0], cHoverColor);
    // Picks when nothing is grabbed, on every move while the selection points show, or when the
    // marker hovers in its hover colour with the left button up. With the points visible the drag
    // below is therefore never reached.
    if (FForm.FGrabbedVertex == -1 || PointsShown() || (marker.Visible() && !leftHeld && markerYellow)) {
        TVector4f hit{};
        if (RayUnderMouse(e.X, e.Y, hit)) {
            FForm.FGrabbedVertex = TMainForm::NearestVertex(*FForm.FActiveItemMesh, scene::Affine(hit));
            if (!valid(FForm.FGrabbedVertex)) {
                FForm.FGrabbedVertex = -1;
            } else if (particles.FIsPinned[particleOf(FForm.FGrabbedVertex)] != 0) {
                FForm.FGrabbedVertex = -1; // a pinned particle is never grabbed
                return false;
            } else if (extended) {
                // The group is seeded with the picked vertex, so the drag below has to skip that
                // vertex when it walks FDragGroup.
                std::vector<std::int32_t> group{FForm.FGrabbedVertex};
                actor.BuildGrid();
                actor.CollectNearbyFreeVertices(group, float(FForm.Control("Sphere size").Value()));
                FForm.FDragGroup.Clear();
                FForm.FDragGroup.AddIntegers(group);
            }
        }
        if (marker.Visible() && !leftHeld && valid(FForm.FGrabbedVertex)) {
            const TVector3f at = particles.FPos[particleOf(FForm.FGrabbedVertex)];
            marker.Positions().Put(0, at);
            if (extended)
                FForm.DragSphere().Position().SetAsAffineVector(at);
            // Red tells that the vertex under the mouse is already one of the drag's nails.
            if (IndexIn(FForm.FDragNails, FForm.FGrabbedVertex))
                marker.Colors().Put(0, cMarkerRed);
            marker.StructureChanged();
        }
        return true;
    }
    if (!valid(FForm.FGrabbedVertex) || !leftHeld || !marker.Visible())
        return true;
    // The drag: an offset in the camera's plane (Ctrl: towards the camera) of the mouse's move.
    const bool nailed = FForm.Control("Nailed").Checked();
    // A nailed drag adds the step since the last event, a free one the whole distance from the
    // press. Pressed at x = 100 and moved to 110, then 120, the nailed vertex gets 10 and 10
    // pixels' worth, the free one 10 and 20. The nailed case relies on ViewerMouseMove updating
    // FLastMousePos after this call.
    const TPoint ref = nailed ? FLastMousePos : FMouseDownPos;
    const float s = editing::ViewScale(FForm.Camera().DistanceToTarget(), FForm.Viewer().Width());
    const TVector4f offset =
        e.Modifiers.testFlag(Qt::ControlModifier)
            ? FForm.Camera().AbsoluteEyeSpaceVector(float(ref.Y - e.Y) * s, float(e.X - ref.X) * s, 0)
            : FForm.Camera().AbsoluteEyeSpaceVector(0, float(e.X - ref.X) * s, float(ref.Y - e.Y) * s);
    // On the GPU path the device's positions are fetched first; otherwise the upload below would
    // overwrite them with older host values.
    if (FForm.World().FUseGpu && actor.DeviceSync() != nullptr)
        actor.DeviceSync()->DownloadParticlePositions(actor);
    // The grabbed vertex goes in once, ahead of its group; a second entry would move it by twice
    // the offset.
    std::vector<std::int32_t> moved{FForm.FGrabbedVertex};
    if (extended)
        for (std::int32_t i = 0; i < FForm.FDragGroup.Count(); ++i)
            if (FForm.FDragGroup[i] != FForm.FGrabbedVertex && valid(FForm.FDragGroup[i]))
                moved.push_back(FForm.FDragGroup[i]);
    for (std::int32_t v : moved) {
        TVector3f& p = particles.FPos[particleOf(v)];
        p = {p.X + offset.X, p.Y + offset.Y, p.Z + offset.Z};
        // With "Nailed" off this writes 0, so dragging also clears the pin flag.
        SetPinned(actor, v, nailed);
    }
    // Only a nail meant to outlast the release is recorded, and once only. Just the grabbed vertex
    // is listed, not its group. FDragNails and FNailPoints grow together, so entry i in one
    // matches entry i in the other.
    if (nailed && !FForm.Control("Free nail at end").Checked() &&
        !IndexIn(FForm.FDragNails, FForm.FGrabbedVertex)) {
        FForm.FDragNails.Add(FForm.FGrabbedVertex);
        FNailPoints->Positions().Add(particles.FPos[particleOf(FForm.FGrabbedVertex)]);
        FNailPoints->Colors().Add(cNailColor);
        FNailPoints->StructureChanged();
    }
    FForm.Upload(simulation::TGpuBuffer::gbParticlePositions);
    FForm.Upload(simulation::TGpuBuffer::gbPinnedFlags);
    const TVector3f at = particles.FPos[particleOf(FForm.FGrabbedVertex)];
    marker.Positions().Put(0, at);
    marker.StructureChanged();
    if (extended)
        FForm.DragSphere().Position().SetAsAffineVector(at);
    return true;
}

// ---- Wheel and double click --------------------------------------------------------------------

void TViewportMouse::ViewerMouseWheel(const scene::TViewerMouseEvent& e)
{
    // Every notch counts towards the nail steps; while the drag marker shows, the wheel steps
    // through the nails instead of zooming.
    if (e.WheelDelta < 0)
        ViewerMouseWheelDown();
    else if (e.WheelDelta > 0)
        ViewerMouseWheelUp();
    if (FForm.DragMarker().Visible())
        return;
    if (e.Modifiers.testFlag(Qt::ControlModifier)) {
        // The target moves to the point under the mouse before the distance changes, so the zoom
        // closes in on that point. On a miss the zoom keeps the present target.
        TVector4f hit{};
        if (RayUnderMouse(FLastMousePos.X, FLastMousePos.Y, hit))
            MoveTargetTo(hit);
    }
    FForm.Camera().AdjustDistanceToTarget(
        editing::WheelDistanceFactor(e.WheelDelta, e.Modifiers.testFlag(Qt::AltModifier)));
    FForm.Viewer().Repaint();
}

void TViewportMouse::ViewerMouseWheelDown()
{
    StepNail(true);
}

void TViewportMouse::ViewerMouseWheelUp()
{
    StepNail(false);
}

void TViewportMouse::StepNail(bool down)
{
    // One nail per three notches, counted whether the drag marker shows or not.
    FNailWheel.FWheelTicks = FForm.FWheelTicks;
    const bool acts = FNailWheel.Notch();
    // The count lives in the form, so it is written back even when this notch does not act;
    // otherwise the notches would never add up to a step.
    FForm.FWheelTicks = FNailWheel.FWheelTicks;
    TDynamicActor* actor = DraggedActor();
    if (!acts || !FForm.DragMarker().Visible() || FForm.FDragNails.Count() == 0 || actor == nullptr)
        return;
    // The test above has returned for an empty list, so there is at least one nail to step
    // through.
    FForm.FNailCursor = editing::TNailWheel::Step(FForm.FNailCursor, FForm.FDragNails.Count(), down);
    const std::int32_t nail = FForm.FDragNails[FForm.FNailCursor];
    const std::size_t particle = std::size_t(actor->FParticleBase + nail);
    // The nail came from a stored list and the actor may have changed since, so it is checked
    // against the present vertex count and the particle array before use.
    if (nail < 0 || nail >= actor->VertexCount() || particle >= FForm.World().FParticles.FPos.size())
        return;
    scene::TGLPoints& marker = FForm.DragMarker();
    marker.Positions().Put(0, FForm.World().FParticles.FPos[particle]);
    marker.Colors().Put(0, cMarkerRed);
    marker.StructureChanged();
    // The nail becomes the grabbed vertex, so a left drag begun before another hover pick moves
    // it.
    FForm.FGrabbedVertex = nail;
    FForm.Viewer().Repaint();
}

// Resets the view: the target goes to the barycentre of the active mesh's first object, or to the
// origin without one. The camera position (200, 200, 200) lies about 346 units from its own
// origin.
void TViewportMouse::ViewerDblClick()
{
    TVector4f centre{0, 0, 0, 1};
    if (FForm.FActiveItemMesh != nullptr && FForm.FActiveItemMesh->MeshObjects().Count() > 0)
        centre = FForm.FActiveItemMesh->MeshObjects()[0].GetBarycenter();
    MoveTargetTo(centre);
    FForm.Camera().Position().SetPoint(200, 200, 200);
    FForm.Viewer().Repaint();
}

// Turns the painted trail into a selection, or with alt into normal points. Only points still in
// the hover colour are changed, so any recoloured in between keep their colour.
void TViewportMouse::CommitPaintedPoints(bool alt)
{
    if (FPainted.empty())
        return;
    FSelection.FollowActiveItem();
    editing::TSelectionEditor& editor = FSelection.Editor();
    TSelectionPoints& points = editor.Points();
    for (std::int32_t i : FPainted)
        if (i >= 0 && i < points.Count() && editing::SameColor(points.Color(i), cHoverColor))
            points.SetColor(i, alt ? editing::cNormalColor : editing::cSelectedColor);
    FPainted.clear();
    editor.FSelectedVertices = points.SelectedIndices();
    FForm.FSelectedVertices.Clear();
    FForm.FSelectedVertices.AddIntegers(editor.FSelectedVertices);
    if (editor.SoftSelectionOn())
        editor.ApplySoftSelection();
    else
        FSelection.Repaint();
}

// Moves the target only and asks for no repaint itself.
void TViewportMouse::FollowActiveMesh()
{
    if (FForm.Control("Follow").Checked() && FForm.FActiveItemMesh != nullptr)
        MoveTargetTo(scene::Point4(FForm.FActiveItemMesh->GetBarycenter()));
}

// Drops the nails whose particles are no longer pinned and rebuilds the markers from those kept,
// in the same order. Without a dragged actor nothing counts as pinned, so both lists end empty and
// the loop that reads the actor does not run.
void TViewportMouse::RefreshDragNails()
{
    TDynamicActor* actor = DraggedActor();
    const simulation::TParticleArrays& particles = FForm.World().FParticles;
    const auto pinned = [&](std::int32_t v) {
        const std::int32_t particle = actor ? actor->FParticleBase + v : -1;
        return actor && v >= 0 && v < actor->VertexCount() && particle < particles.Count() &&
               particles.FIsPinned[std::size_t(particle)] != 0;
    };
    std::vector<std::int32_t> kept;
    for (std::int32_t i = 0; i < FForm.FDragNails.Count(); ++i)
        if (pinned(FForm.FDragNails[i]))
            kept.push_back(FForm.FDragNails[i]);
    FForm.FDragNails.Clear();
    FForm.FDragNails.AddIntegers(kept);
    FNailPoints->Positions().Clear();
    FNailPoints->Colors().Clear();
    for (std::int32_t v : kept) {
        FNailPoints->Positions().Add(particles.FPos[std::size_t(actor->FParticleBase + v)]);
        FNailPoints->Colors().Add(cNailColor);
    }
    FNailPoints->StructureChanged();
    // The old cursor could lie past the end of the shortened list, as with cursor 4 when five
    // nails become two.
    FForm.FNailCursor = 0;
}

// ---- Overlay -------------------------------------------------------------------------------------

void TViewportMouse::SelectionOverlayRender()
{
    // The canvas has the viewer's size, so mouse positions are drawn as they are, without the Y
    // flip the ray cast needs.
    scene::TGLCanvas canvas(FForm.Viewer().Width(), FForm.Viewer().Height());
    if (FForm.FSelectionShape == 1)
        canvas.FrameRect(FMouseDownPos.X, FMouseDownPos.Y, FLastMousePos.X, FLastMousePos.Y);
    else
        canvas.Polyline(FLassoPoints.Points());
}

} // namespace tl::app
