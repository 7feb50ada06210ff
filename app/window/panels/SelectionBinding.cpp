#include "app/window/panels/SelectionBinding.h"

#include <chrono>
#include <thread>

#include "app/window/MainForm.h"
#include "scene/Scene.h"
#include "scene/objects/Lines.h"
#include "scene/objects/Objects.h"

namespace tl::app {

namespace {

constexpr std::int32_t cFlashMs = 200;

void CopyToList(std::span<const std::int32_t> from, foundation::TIntegerList& to)
{
    to.Clear();
    to.AddIntegers(from);
}

std::vector<std::int32_t> FromList(const foundation::TIntegerList& list)
{
    std::vector<std::int32_t> values(std::size_t(list.Count()));
    for (std::int32_t i = 0; i < list.Count(); ++i)
        values[std::size_t(i)] = list[i];
    return values;
}

} // namespace

std::string_view SelectionButtonCaption(std::string_view button, bool ctrl)
{
    if (!ctrl)
        return button;
    if (button == "Element")
        return "Selection";
    if (button == "Free edges")
        return "Sel edges";
    if (button == "MR" || button == "M1R")
        return "Fic";
    return button;
}

TSelectionBinding::TSelectionBinding(TMainForm& form) : FForm(form), FEditor(*this, form.FExchangeFolder)
{
    // One busy count for the window: a command inside a replay never ends the replay's busy phase.
    FEditor.Busy().SetOwner(
        {[this] { FForm.BeginBusy(); }, [this] { FForm.EndBusy(); }, [this] { return FForm.BusyDepth(); }});
    // The memories the form holds (read at start by nobody, written at its close) become the editor's.
    FEditor.FMemory1 = FromList(form.FMemory1);
    FEditor.FMemory2 = FromList(form.FMemory2);
    FNormals = &form.Scene().Objects().AddNewChild<scene::TGLDummyCube>();

    form.FReadSelectedVertices = [this](TMainForm& f) {
        FEditor.FSelectedVertices = FEditor.Points().SelectedIndices();
        CopyToList(FEditor.FSelectedVertices, f.FSelectedVertices);
        return FEditor.FSelectedVertices;
    };
    form.FRunSelectionCommand = [this](TMainForm&, const std::string& button) { Click(button, false); };
    form.FApplySoftSelection = [this](TMainForm&) { FEditor.ApplySoftSelection(); };
    form.FPaintSelection = [this](TMainForm&, const std::vector<std::int32_t>& selected) {
        FEditor.Points().PaintAll(editing::cNormalColor);
        FEditor.Points().PaintIndices(selected, editing::cSelectedColor);
        FEditor.FSelectedVertices = FEditor.Points().SelectedIndices();
        Repaint();
    };
    FEditor.FOnSoftSelectionOff = [this] {
        FForm.FSoftSelectionOn = false;
        FForm.Control("Soft selection extension iterations").SetChecked(false);
    };
    // The soft-selection box and its ring count drive the model (the form's own handlers painted the
    // scene's points, which are now a mirror of the model).
    form.Control("Soft selection extension iterations").SetOnChange([this](TControl& c) {
        if (FForm.FActiveSceneItem == nullptr)
            return;
        FForm.FSoftSelectionOn = c.Checked();
        FEditor.SetSoftSelectionOn(c.Checked());
    });
    form.Control("Soft selection iterations").SetOnChange([this](TControl& c) {
        FEditor.SetSoftRings(std::int32_t(c.Value()));
    });
    FEditor.SetSoftRings(std::int32_t(form.Control("Soft selection iterations").Value()));
    form.FOnSelectionPointsFilled = [this](TMainForm&) { PointsFilled(); };
}

TSelectionBinding::~TSelectionBinding()
{
    // The form writes the memories at its close; it gets them back from the editor here.
    CopyToList(FEditor.FMemory1, FForm.FMemory1);
    CopyToList(FEditor.FMemory2, FForm.FMemory2);
    FForm.FReadSelectedVertices = nullptr;
    FForm.FRunSelectionCommand = nullptr;
    FForm.FApplySoftSelection = nullptr;
    FForm.FPaintSelection = nullptr;
    FForm.FOnSelectionPointsFilled = nullptr;
    FEditor.Busy().SetOwner({});
}

void TSelectionBinding::PointsFilled()
{
    FEditor.SetActiveMesh(FForm.FActiveSceneItem);
    FForm.FSelectedVertices.Clear();
}

void TSelectionBinding::FollowActiveItem()
{
    if (FEditor.ActiveMesh() != FForm.FActiveSceneItem)
        PointsFilled();
}

void TSelectionBinding::RaiseNormals()
{
    if (!FNormalsDown)
        return;
    ShowSelectedNormals(false);
    if (FOnNormalsShown)
        FOnNormalsShown(false);
}

void TSelectionBinding::ShowSelectedNormals(bool down)
{
    FollowActiveItem();
    FNormalsDown = down;
    FNormals->DeleteChildren();
    if (down) {
        for (const editing::TNormalLine& line : FEditor.SelectedNormalLines()) {
            auto& lines = FNormals->AddNewChild<scene::TGLLines>();
            lines.LineColor().SetColor(1, 0, 0, 1);
            lines.SetNodesAspect(scene::TLineNodesAspect::lnaInvisible);
            lines.AddNode(line.From);
            lines.AddNode(line.To);
        }
    }
    FForm.Viewer().Repaint();
}

void TSelectionBinding::Click(std::string_view button, bool ctrl)
{
    FollowActiveItem();
    // The form's memories are the ones its other parts fill (the RIP page appends to them); every
    // click ends by copying the editor's back, so the form's are never older than the editor's.
    FEditor.FMemory1 = FromList(FForm.FMemory1);
    FEditor.FMemory2 = FromList(FForm.FMemory2);
    // Every tool but "1/2" and the memory edits starts with "N" up.
    const bool memoryEdit = button.size() > 1 && button[0] == 'M' && button != "MR" && button != "M1R";
    if (button != "1/2" && !memoryEdit)
        RaiseNormals();
    const std::string_view caption = SelectionButtonCaption(button, ctrl);
    if (caption == "Simple")
        FEditor.SelectSimple();
    else if (caption == "Circular")
        FEditor.SelectCircular();
    else if (caption == "Linear" && ctrl)
        (void)FEditor.WriteSelectedVerts(); // the selection for an outside script, nothing selected
    else if (caption == "Linear")
        FEditor.SelectLinear(float(FForm.Control("Angle").Value()));
    else if (caption == "Element")
        FEditor.SelectElement();
    else if (caption == "Selection")
        FEditor.SelectElementWithinMemory();
    else if (caption == "Neighbors")
        FEditor.SelectNeighbors(float(FForm.Control("Neighbor distance").Value()));
    else if (caption == "Planar")
        FEditor.SelectPlanar();
    else if (caption == "1/2")
        FEditor.SelectHalf();
    else if (caption == "Free edges")
        FEditor.SelectFreeEdges();
    else if (caption == "Sel edges")
        FEditor.SelectSelectionEdges();
    else if (caption == "INV")
        FEditor.InvertSelection();
    else if (caption == "M+")
        FEditor.AddSelectionToMemory();
    else if (caption == "M-")
        FEditor.RemoveSelectionFromMemory();
    else if (caption == "MC")
        FEditor.ClearMemory();
    else if (button == "MR")
        FEditor.RestoreMemory(caption == "Fic");
    else if (caption == "M1+")
        FEditor.AddSelectionToSecondMemory();
    else if (caption == "M1C")
        FEditor.ClearSecondMemory();
    else if (button == "M1R")
        FEditor.RestoreSecondMemory(caption == "Fic");
    else if (caption == "M<->M1")
        FEditor.SwapMemories();
    CopyToList(FEditor.FSelectedVertices, FForm.FSelectedVertices);
    // The form's memories mirror the editor's for the window's other parts.
    CopyToList(FEditor.FMemory1, FForm.FMemory1);
    CopyToList(FEditor.FMemory2, FForm.FMemory2);
}

void TSelectionBinding::SelectByMaterial(const std::string& name)
{
    // The groups are the imported actor's: without a cloth or hair actor the box does nothing.
    if (FForm.World().ClothActor() == nullptr && FForm.World().HairActor() == nullptr)
        return;
    FollowActiveItem();
    RaiseNormals();
    FEditor.SelectByMaterial(name);
    CopyToList(FEditor.FSelectedVertices, FForm.FSelectedVertices);
}

void TSelectionBinding::ShowStatus(const std::string& text)
{
    FForm.ShowStatus(text);
}

bool TSelectionBinding::PumpMessages()
{
    return FForm.PumpMessages();
}

void TSelectionBinding::ShowMessage(const std::string& text)
{
    FForm.ShowMessage(text);
}

void TSelectionBinding::Repaint()
{
    scene::TGLPoints& shown = FForm.SelectionPoints();
    const std::span<const TVector4f> colors = FEditor.Points().Colors();
    // The scene's points are the mirror of the model; a count that differs (a panel filled from
    // another mesh) is filled again from the model, positions and all.
    if (shown.Positions().Count() != std::int32_t(colors.size())) {
        shown.Positions().Clear();
        for (const TVector3f& p : FEditor.Points().Positions())
            shown.Positions().Add(p);
    }
    shown.Colors().Clear();
    for (const TVector4f& c : colors)
        shown.Colors().Add(c);
    shown.StructureChanged();
    FForm.Viewer().Repaint();
}

void TSelectionBinding::FlashDelay()
{
    FForm.ProcessMessages(); // the flash colour is painted before the pause
    FForm.Sleep(cFlashMs);
}

bool TSelectionBinding::EscapePressed()
{
    return FForm.EscapeHeld();
}

std::uint64_t TSelectionBinding::MemoryUsage()
{
    return FForm.MemoryUsage();
}

void TSelectionBinding::ShowMemoryCount(std::int32_t count)
{
    if (FOnMemoryCount)
        FOnMemoryCount(count);
}

} // namespace tl::app
