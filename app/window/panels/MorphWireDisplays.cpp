#include "app/window/panels/MorphWireDisplays.h"

#include <algorithm>

#include "app/window/MainForm.h"
#include "foundation/Assert.h"
#include "scene/Scene.h"
#include "scene/objects/Lines.h"
#include "scene/objects/Objects.h"

namespace tl::app {

/// A wire's lines. Freed with its wire, it takes the lines out of the cube; detached (the displays
/// went first), it touches nothing.
class TMorphWireDisplays::TLines final : public simulation::TMorphWireLines
{
public:
    TLines(TMorphWireDisplays& owner, scene::TGLLines& lines) : FOwner(&owner), FLines(&lines) {}
    ~TLines() override
    {
        if (FOwner == nullptr)
            return;
        FOwner->Forget(*this);
        (void)FOwner->FCube->Remove(*FLines, false);
    }
    TLines(const TLines&) = delete;
    TLines& operator=(const TLines&) = delete;

    void MoveNodes(std::span<const TVector3f> nodes) override
    {
        if (FLines == nullptr)
            return;
        scene::TGLLinesNodes& shown = FLines->Nodes();
        // The wire has as many particles as the lines have nodes; anything else is not this wire.
        TL_ASSERT(std::int32_t(nodes.size()) == shown.Count(), "morph wire nodes");
        shown.BeginUpdate();
        for (std::size_t k = 0; k < nodes.size(); ++k)
            shown[std::int32_t(k)].SetAsAffineVector(nodes[k]);
        shown.EndUpdate();
    }
    void Detach() { FOwner = nullptr, FLines = nullptr; }
    [[nodiscard]] scene::TGLLines& Lines() const { return *FLines; }

private:
    TMorphWireDisplays* FOwner; ///< null once detached
    scene::TGLLines* FLines;    ///< owned by the cube; null once detached
};

TMorphWireDisplays::TMorphWireDisplays(TMainForm& form)
    : FForm(form), FCube(&form.Scene().Objects().AddNewChild<scene::TGLDummyCube>())
{
}

TMorphWireDisplays::~TMorphWireDisplays()
{
    for (TLines* lines : FLines)
        lines->Detach();
    FLines.clear();
    (void)FForm.Scene().Objects().Remove(*FCube, false);
}

void TMorphWireDisplays::SelectionGrown(std::span<const std::int32_t> vertices)
{
    FForm.FSelectedVertices.Clear();
    FForm.FSelectedVertices.AddIntegers(vertices);
}

void TMorphWireDisplays::ColourSelectionPoint(std::int32_t vertex, TVector4f colour)
{
    // The points show the active item; a wire stands on the first collision item, which may differ.
    scene::TGLPoints& points = FForm.SelectionPoints();
    if (vertex < 0 || vertex >= points.Colors().Count())
        return;
    points.Colors().Put(vertex, colour);
    points.StructureChanged();
}

std::unique_ptr<simulation::TMorphWireLines>
TMorphWireDisplays::CreateLines(std::span<const TVector3f> nodes, const simulation::TMorphWireLinesStyle& style)
{
    FLines.reserve(FLines.size() + 1); // the registration below cannot fail with the lines half made
    auto& lines = FCube->AddNewChild<scene::TGLLines>();
    lines.SetLineWidth(style.LineWidth);
    lines.SetNodesAspect(style.NodesVisible ? scene::TLineNodesAspect::lnaAxes
                                            : scene::TLineNodesAspect::lnaInvisible);
    const TVector4f c = style.LineColour;
    lines.LineColor().SetColor(c.X, c.Y, c.Z, c.W);
    lines.SetVisible(style.Visible);
    for (const TVector3f& node : nodes)
        lines.AddNode(node);
    auto handle = std::make_unique<TLines>(*this, lines);
    FLines.push_back(handle.get());
    return handle;
}

void TMorphWireDisplays::SetWireVisible(bool visible)
{
    for (TLines* lines : FLines)
        lines->Lines().SetVisible(visible);
    FForm.Viewer().Repaint();
}

void TMorphWireDisplays::Forget(TLines& lines)
{
    FLines.erase(std::remove(FLines.begin(), FLines.end(), &lines), FLines.end());
}

} // namespace tl::app
