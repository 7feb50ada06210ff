/*
 * Draws lines through a list of nodes, as separate segments, a strip, a loop or a curve, with an
 * optional marker at each node. The base class keeps colour, width, stipple and smoothing and
 * turns them into GL state in SetupLineStyle; the next level adds the nodes and their markers;
 * TGLLines chooses the curve and emits everything in BuildList. Changes made through the setters,
 * the colours or the nodes lead to StructureChanged, because they take effect when BuildList runs.
 * Each node has its own colour, which follows the shared node colour for as long as the two are
 * equal.
 */
#include "scene/objects/Lines.h"

#include "foundation/Assert.h"
#include "foundation/Classes.h"
#include "render/GLState.h"
#include "render/GLUWrapper.h"
#include "render/OpenGLAdapter.h"
#include "scene/objects/Objects.h"
#include "scene/objects/Primitives.h"

#include <cmath>
#include <stdexcept>
#include <vector>

namespace tl::scene {

using namespace tl::foundation;
using namespace tl::render;

namespace {

constexpr const char* cUnit = "GLObjects";

// Works on all four components, so it serves both positions and RGBA colours; t = 0 gives a
// exactly.
TVector4f Lerp4(TVector4f a, TVector4f b, float t)
{
    return {a.X + (b.X - a.X) * t, a.Y + (b.Y - a.Y) * t, a.Z + (b.Z - a.Z) * t, a.W + (b.W - a.W) * t};
}

/// The Bezier curve of the control points at t, by repeated interpolation: stable for any count of
/// points (GL's evaluators stop at their maximum order).
TVector4f BezierPoint(std::vector<TVector4f> points, float t)
{
    // The by-value vector is the work area: each round replaces n points by n - 1 blends until one
    // is left. For X values 0, 10, 0 at t = 0.5 the first round gives 5, 5 and the second 5.
    // Writing in place is sound because points[i] is not read again in the same round. The list
    // must not be empty, which BuildList ensures by requiring two nodes.
    for (std::size_t n = points.size(); n > 1; --n)
        for (std::size_t i = 0; i + 1 < n; ++i)
            points[i] = Lerp4(points[i], points[i + 1], t);
    return points.front();
}

} // namespace

// ---- TGLLineBase ---------------------------------------------------------------------------------

TGLLineBase::TGLLineBase(TComponent* owner) : TGLImmaterialSceneObject(owner), FLineColor(this)
{
    FLineColor.Initialize({1, 1, 1, 1});
}

void TGLLineBase::Assign(const TPersistent* source)
{
    // A source of another type makes the cast yield null, so only the part known to the base class
    // is copied.
    if (auto* line = dynamic_cast<const TGLLineBase*>(source)) {
        SetLineColor(line->FLineColor);
        SetLinePattern(line->FLinePattern);
        SetLineWidth(line->FLineWidth);
        SetAntiAliased(line->FAntiAliased);
    }
    TGLImmaterialSceneObject::Assign(source);
}

void TGLLineBase::NotifyChange(TObject* sender)
{
    // Catches edits made directly on the colour object, which do not pass through SetLineColor.
    // The colour is emitted while the list is built, so passing the notification on would not be
    // enough.
    if (sender == &FLineColor)
        StructureChanged();
    TGLImmaterialSceneObject::NotifyChange(sender);
}

void TGLLineBase::SetLineColor(const TGLColor& value)
{
    FLineColor.SetDirectColor(value.Color());
    StructureChanged();
}

void TGLLineBase::SetLinePattern(std::uint16_t value)
{
    if (value != FLinePattern) {
        FLinePattern = value;
        StructureChanged();
    }
}

void TGLLineBase::SetLineWidth(float value)
{
    // NaN compares unequal to everything but changes nothing either.
    if (value != FLineWidth && !std::isnan(value)) {
        FLineWidth = value;
        StructureChanged();
    }
}

void TGLLineBase::SetAntiAliased(bool value)
{
    if (value != FAntiAliased) {
        FAntiAliased = value;
        StructureChanged();
    }
}

// Called at the start of BuildList. Blending is requested by a stipple pattern, by smoothing or by
// an alpha other than 1; an opaque, solid, unsmoothed line leaves the blend state as it finds it.
// The colour set at the end stays current for the vertices that follow unless they bring their
// own.
void TGLLineBase::SetupLineStyle(TRenderContextInfo& rci)
{
    TGLStateCache& states = *rci.GLStates;
    // With lighting on, GL would take the colour from the material and ignore the one set below.
    states.Disable(TGLState::stLighting);
    if (FLinePattern == 0xFFFF) {
        states.Disable(TGLState::stLineStipple);
    } else {
        states.Enable(TGLState::stLineStipple);
        states.Enable(TGLState::stBlend);
        states.SetBlendFunc(TBlendFunction::bfSrcAlpha, TBlendFunction::bfOneMinusSrcAlpha);
        states.SetLineStippleFactor(1);
        states.SetLineStipplePattern(FLinePattern);
    }
    if (FAntiAliased) {
        states.Enable(TGLState::stLineSmooth);
        states.Enable(TGLState::stBlend);
        states.SetBlendFunc(TBlendFunction::bfSrcAlpha, TBlendFunction::bfOneMinusSrcAlpha);
    } else {
        states.Disable(TGLState::stLineSmooth);
    }
    states.SetLineWidth(FLineWidth);
    const TVector4f c = FLineColor.Color();
    if (c.W != 1.0f) {
        // Smoothing has already enabled the same blending above.
        if (!FAntiAliased) {
            states.Enable(TGLState::stBlend);
            states.SetBlendFunc(TBlendFunction::bfSrcAlpha, TBlendFunction::bfOneMinusSrcAlpha);
        }
        CurrentGL().Color4fv(c.V());
    } else {
        CurrentGL().Color3f(c.X, c.Y, c.Z);
    }
}

// ---- Nodes of lines ------------------------------------------------------------------------------

namespace {

// Nodes take their initial colour from the lines object, so the collection must belong to a
// TGLLines; any other owner, or none, throws std::bad_cast. Since the cast needs the finished
// type, no node can be created while the TGLNodedLines constructor is still running.
TGLLines& OwningLines(TGLNodes& collection)
{
    auto* lines = dynamic_cast<TGLLines*>(collection.GetOwner());
    if (!lines)
        throw std::bad_cast();
    return *lines;
}

} // namespace

// A new node starts with the shared node colour. The callback captures this node's address, so a
// node has to stay where it was created.
TGLLinesNode::TGLLinesNode(TGLNodes& collection)
    : TGLNode(collection),
      FColor(nullptr, OwningLines(collection).NodeColor().Color(), [this](TObject&) { Collection().NotifyChange(); })
{
}

void TGLLinesNode::Assign(const TPersistent* source)
{
    // A plain TGLNode source has no colour to give, so the present one is kept and only the base
    // part is copied.
    if (auto* node = dynamic_cast<const TGLLinesNode*>(source))
        FColor.SetDirectColor(node->FColor.Color());
    TGLNode::Assign(source);
}

TGLLinesNodes::TGLLinesNodes(TPersistent* owner)
    : TGLNodes(owner, [](TGLNodes& c) { return std::make_unique<TGLLinesNode>(c); })
{
}

void TGLLinesNodes::NotifyChange()
{
    // While updates are being held the change is not passed on, so a batch of edits does not
    // invalidate the lines once per node. A collection without a scene object as owner has nobody
    // to tell.
    if (UpdateCount() == 0)
        if (TGLBaseSceneObject* owner = OwnerObject())
            owner->StructureChanged();
}

// ---- TGLNodedLines -------------------------------------------------------------------------------

TGLNodedLines::TGLNodedLines(TComponent* owner) : TGLLineBase(owner), FNodeColor(this)
{
    FNodeColor.Initialize({0, 0, 1, 1});
    FNodes = std::make_unique<TGLLinesNodes>(this);
}

TGLNodedLines::~TGLNodedLines() = default;

void TGLNodedLines::Assign(const TPersistent* source)
{
    if (auto* lines = dynamic_cast<const TGLNodedLines*>(source)) {
        SetNodes(*lines->FNodes);
        FNodesAspect = lines->FNodesAspect;
        FNodeColor.SetDirectColor(lines->FNodeColor.Color());
        NodeColorChanged();
        FNodeSize = lines->FNodeSize;
    }
    TGLLineBase::Assign(source);
}

// Takes the largest absolute coordinate on each axis, which gives half extents around the object's
// origin, not around the centre of the nodes. Nodes (-3, 1, 0) and (2, 0, 5) give 3, 1, 5; an
// empty list gives zeros.
TVector4f TGLNodedLines::AxisAlignedDimensionsUnscaled()
{
    TVector4f r{0, 0, 0, 0};
    for (std::int32_t i = 0; i < FNodes->Count(); ++i) {
        const TVector4f v = FNodes->Items(i).AsVector();
        r = {std::max(r.X, std::abs(v.X)), std::max(r.Y, std::abs(v.Y)), std::max(r.Z, std::abs(v.Z)),
             std::max(r.W, std::abs(v.W))};
    }
    return r;
}

void TGLNodedLines::NotifyChange(TObject* sender)
{
    // Edits made directly on the shared colour arrive here and get the same two steps as
    // SetNodeColor. Doing both for one change is harmless, since a second NodeColorChanged finds
    // the old and new colours equal.
    if (sender == &FNodeColor) {
        NodeColorChanged();
        StructureChanged();
    }
    TGLLineBase::NotifyChange(sender);
}

// Recolours only the nodes that still have the previous shared colour. If it goes from blue (0, 0,
// 1, 1) to red, a blue node turns red and a green one stays green. The match is exact in all four
// components, so a node deliberately given the shared colour follows it as well.
void TGLNodedLines::NodeColorChanged()
{
    const TVector4f color = FNodeColor.Color();
    for (std::int32_t i = 0; i < FNodes->Count(); ++i) {
        TGLColor& c = FNodes->Node(i).Color();
        const TVector4f v = c.Color();
        if (v.X == FOldNodeColor.X && v.Y == FOldNodeColor.Y && v.Z == FOldNodeColor.Z && v.W == FOldNodeColor.W)
            c.SetDirectColor(color);
    }
    // Must come after the loop, which compares against the previous value.
    FOldNodeColor = color;
}

void TGLNodedLines::SetNodes(const TGLNodes& value)
{
    FNodes->Assign(&value);
    StructureChanged();
}

void TGLNodedLines::SetNodesAspect(TLineNodesAspect value)
{
    if (value != FNodesAspect) {
        FNodesAspect = value;
        StructureChanged();
    }
}

void TGLNodedLines::SetNodeColor(const TGLColor& value)
{
    FNodeColor.SetDirectColor(value.Color());
    NodeColorChanged();
    StructureChanged();
}

void TGLNodedLines::SetNodeSize(float value)
{
    // A size of 0 or less has no usable meaning for the markers, so -2 is stored as 1.
    FNodeSize = value <= 0 ? 1.0f : value;
    StructureChanged();
}

void TGLNodedLines::AddNode(const TGLCustomCoordinates* coords)
{
    FNodes->AddNode(coords);
    StructureChanged();
}

void TGLNodedLines::AddNode(float x, float y, float z)
{
    FNodes->AddNode(x, y, z);
    StructureChanged();
}

void TGLNodedLines::AddNode(TVector4f value)
{
    FNodes->AddNode(value);
    StructureChanged();
}

void TGLNodedLines::AddNode(TVector3f value)
{
    FNodes->AddNode(value);
    StructureChanged();
}

// Draws one marker around the local origin, moved to the node by the matrix pushed here. Only the
// cube and the dodecahedron use the colour argument.
void TGLNodedLines::DrawNode(TRenderContextInfo& rci, TVector4f color, float x, float y, float z)
{
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    gl.PushMatrix();
    gl.Translatef(x, y, z);
    switch (FNodesAspect) {
    case TLineNodesAspect::lnaAxes:
        // The axes get half the node size, whereas the cube gets all of it.
        DrawDottedAxes(rci, 0xCCCC, FNodeSize * 0.5f);
        break;
    case TLineNodesAspect::lnaCube:
        DrawWireCube(rci, false, color, FNodeSize);
        break;
    case TLineNodesAspect::lnaDodecahedron:
        rci.GLStates->SetGLMaterialColors(TCullFaceMode::cmFront, {0, 0, 0, 1}, {0.2f, 0.2f, 0.2f, 1}, color,
                                          {0, 0, 0, 1}, 0);
        // The inner matrix keeps the scale to the solid itself and is skipped at size 1, where it
        // would change nothing.
        if (FNodeSize != 1.0f) {
            gl.PushMatrix();
            gl.Scalef(FNodeSize, FNodeSize, FNodeSize);
            DrawDodecahedron();
            gl.PopMatrix();
        } else {
            DrawDodecahedron();
        }
        break;
    default:
        gl.PopMatrix();
        TL_ASSERT_IN(cUnit, false, nullptr);
    }
    gl.PopMatrix();
}

// ---- TGLLines ------------------------------------------------------------------------------------

TGLLines::TGLLines(TComponent* owner) : TGLNodedLines(owner) {}

void TGLLines::Assign(const TPersistent* source)
{
    if (auto* lines = dynamic_cast<const TGLLines*>(source)) {
        // These fields are written without StructureChanged; the base Assign that follows calls
        // SetNodes, which raises it.
        FDivision = lines->FDivision;
        FSplineMode = lines->FSplineMode;
        FOptions = lines->FOptions;
    }
    TGLNodedLines::Assign(source);
}

void TGLLines::SetDivision(std::int32_t value)
{
    if (value != FDivision) {
        // Keeping the division at 1 or more lets BuildList divide by it. At 1 the spline modes
        // fall back to straight pieces between the nodes.
        FDivision = value <= 0 ? 1 : value;
        StructureChanged();
    }
}

void TGLLines::SetSplineMode(TLineSplineMode value)
{
    if (value != FSplineMode) {
        FSplineMode = value;
        StructureChanged();
    }
}

void TGLLines::SetOptions(TLinesOptions value)
{
    FOptions = value;
    StructureChanged();
}

void TGLLines::SetNURBSOrder(std::int32_t value)
{
    if (value != FNURBSOrder) {
        FNURBSOrder = value;
        StructureChanged();
    }
}

void TGLLines::SetNURBSTolerance(float value)
{
    if (value != FNURBSTolerance) {
        FNURBSTolerance = value;
        StructureChanged();
    }
}

void TGLLines::BuildList(TRenderContextInfo& rci)
{
    TGLLinesNodes& nodes = Nodes();
    const std::int32_t count = nodes.Count();
    // One node makes no line, so nothing is drawn and no state is touched; its marker is left out
    // too.
    if (count < 2)
        return;
    TGLStateCache& states = *rci.GLStates;
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    // Comes before any vertex, as it also sets the colour used when node colours are off and for
    // the NURBS curve.
    SetupLineStyle(rci);
    if (rci.bufferDepthTest)
        states.Enable(TGLState::stDepthTest);
    const bool xorLogic = FOptions.Contains(TLinesOption::loColorLogicXor);
    // With XOR, drawing the same line a second time over the same pixels restores what was there.
    if (xorLogic) {
        states.Enable(TGLState::stColorLogicOp);
        states.SetLogicOpMode(TLogicOp::loXOr);
    }
    const bool nodeColors = FOptions.Contains(TLinesOption::loUseNodeColorForLines);
    auto nodeColor = [&](std::int32_t i) { return nodes.Node(i).Color().Color(); };
    // The NURBS mode needs a division of at least 2; below that it takes this path and ends up as
    // a plain strip through the nodes.
    if (!(FSplineMode == TLineSplineMode::lsmNURBSCurve && FDivision >= 2)) {
        // Segments join nodes in pairs, 0-1 and 2-3, and GL drops an unpaired last node; a loop
        // adds the closing edge. The curve modes are all strips.
        const GLenum mode = FSplineMode == TLineSplineMode::lsmSegments ? GL_LINES
                            : FSplineMode == TLineSplineMode::lsmLoop   ? GL_LINE_LOOP
                                                                        : GL_LINE_STRIP;
        gl.Begin(mode);
        if (FDivision > 1 && FSplineMode == TLineSplineMode::lsmCubicSpline) {
            const std::unique_ptr<TCubicSpline> spline = nodes.CreateNewCubicSpline();
            // The inclusive bound makes the curve end on the last node. Four nodes with a division
            // of 10 give i = 0 to 30, so 31 vertices.
            for (std::int32_t i = 0; i <= (count - 1) * FDivision; ++i) {
                if (nodeColors) {
                    // k is the node at the start of the piece and the remainder is the way along
                    // it: i = 25 with a division of 10 blends nodes 2 and 3 half and half. At the
                    // last i, k is already the last node, and blending would read one past the
                    // end.
                    const std::int32_t k = i / FDivision;
                    const TVector4f c =
                        k < count - 1
                            ? Lerp4(nodeColor(k), nodeColor(k + 1), float(i % FDivision) / float(FDivision))
                            : nodeColor(count - 1);
                    gl.Color4fv(c.V());
                }
                // The spline's parameter counts in nodes, so 2.5 lies between nodes 2 and 3.
                const TVector3f v = spline->SplineAffineVector(float(i) / float(FDivision));
                gl.Vertex3fv(&v.X);
            }
        } else if (FDivision > 1 && FSplineMode == TLineSplineMode::lsmBezierSpline) {
            // The nodes are the control points of one curve; evaluated here rather than by GL's
            // evaluators, whose order is limited.
            std::vector<TVector4f> positions, colors;
            for (std::int32_t i = 0; i < count; ++i) {
                positions.push_back(Point4(nodes.Items(i).AsAffineVector()));
                colors.push_back(nodeColor(i));
            }
            // Here the division covers the whole curve, not each piece: a division of 10 gives 11
            // vertices for any number of nodes. Colour and position are evaluated at the same t,
            // and the colour goes first because GL attaches the current colour to the next vertex.
            for (std::int32_t i = 0; i <= FDivision; ++i) {
                const float t = float(i) / float(FDivision);
                const TVector4f c = BezierPoint(colors, t);
                gl.Color4fv(c.V());
                const TVector4f v = BezierPoint(positions, t);
                gl.Vertex3f(v.X, v.Y, v.Z);
            }
        } else {
            for (std::int32_t i = 0; i < count; ++i) {
                if (nodeColors)
                    gl.Color4fv(nodeColor(i).V());
                const TVector4f v = nodes.Items(i).AsVector();
                gl.Vertex3f(v.X, v.Y, v.Z);
            }
        }
        // A NURBS curve without a positive order or without knots draws no line, though the
        // markers below still appear.
        gl.End();
    } else if (FNURBSOrder > 0 && FNURBSKnots.Count() > 0) {
        std::vector<float> control;
        for (std::int32_t i = 0; i < count; ++i) {
            const TVector4f v = nodes.Items(i).AsVector();
            // Packed as three floats per point, to match the stride of 3 and the GL_MAP1_VERTEX_3
            // type passed below.
            control.insert(control.end(), {v.X, v.Y, v.Z});
        }
        TGLUWrapper& glu = GLU();
        GLUnurbs* renderer = glu.NewNurbsRenderer();
        // Frees the renderer on leaving the block, also when something in between throws.
        struct TDelete
        {
            TGLUWrapper& Glu;
            GLUnurbs* R;
            ~TDelete() { Glu.DeleteNurbsRenderer(R); }
        } deleteRenderer{glu, renderer};
        glu.NurbsProperty(renderer, GLU_SAMPLING_TOLERANCE, FNURBSTolerance);
        glu.NurbsProperty(renderer, GLU_DISPLAY_MODE, GLU_FILL);
        glu.BeginCurve(renderer);
        // GLU expects as many knots as control points plus the order, so 5 nodes with order 4 need
        // 9 knots. It takes the number of points from that relation, not from the array.
        glu.NurbsCurve(renderer, FNURBSKnots.Count(), FNURBSKnots.List(), 3, control.data(), FNURBSOrder,
                       GL_MAP1_VERTEX_3);
        glu.EndCurve(renderer);
    }
    // Switched off before the markers, so that they are drawn in their own colours even when the
    // line uses XOR.
    states.Disable(TGLState::stColorLogicOp);
    // DrawNode has no case for lnaInvisible and would run into its assertion, so that aspect must
    // be filtered out here.
    if (NodesAspect() != TLineNodesAspect::lnaInvisible) {
        if (!rci.ignoreBlendingRequests) {
            states.Enable(TGLState::stBlend);
            states.SetBlendFunc(TBlendFunction::bfSrcAlpha, TBlendFunction::bfOneMinusSrcAlpha);
        }
        for (std::int32_t i = 0; i < count; ++i) {
            // Markers sit on the nodes themselves, which a Bezier or NURBS curve generally does
            // not pass through except at its ends.
            const TVector4f v = nodes.Items(i).AsVector();
            DrawNode(rci, nodeColor(i), v.X, v.Y, v.Z);
        }
    }
}

} // namespace tl::scene
