// The assistants' shared page behaviour and the assistant import.
#include "app/assistants/AssistantPage.h"

#include "app/editing/selection/SelectionPoints.h"
#include "app/window/MainForm.h"
#include "scene/objects/Objects.h"

namespace tl::app::assistants {

using editing::cFlashColor;
using editing::cNormalColor;
using editing::cSelectedColor;

namespace {

// These texts are control ids, looked up in the form by Check and Set, so they must match the
// form's ids exactly.
constexpr const char* cSoftSelectionBox = "Soft selection extension iterations";
constexpr const char* cSoftSelectionPasses = "Soft selection iterations";
constexpr std::int32_t cFlashMilliseconds = 200;

} // namespace

TAssistantPage::TAssistantPage(TMainForm& form, TAssistantCommands& commands, TPanelId page)
    : FForm(form), FCommands(commands), FPage(page)
{
}

// Handlers are attached after all the rows are in, because they look controls up by id. The pass
// radios are optional, which is why they go through Find and a null test.
void TAssistantPage::AddRows(std::span<const TControlRow> rows)
{
    for (const TControlRow& row : rows)
        FControls.Add(row);
    Control("Use last").SetOnChange([this](TControl& c) {
        Control("Recalculate Dyn").SetEnabled(c.Checked());
        // Clearing the box as well as disabling it matters: WindAndStart reads its checked state,
        // not whether it is enabled.
        if (!c.Checked())
            Control("Recalculate Dyn").SetChecked(false);
    });
    Control("use").SetOnChange([this](TControl& c) {
        // Off first, so that checking it is a real change even when the box was already on.
        Check(cSoftSelectionBox, false);
        Check(cSoftSelectionBox, c.Checked());
        Repaint();
    });
    for (const char* passes : {"10", "20", "30"})
        if (TControl* radio = FControls.Find(passes))
            radio->SetOnChange([this](TControl& c) { SpreadBySoftSelection(std::stoi(c.Id())); });
}

void TAssistantPage::AddGroup(foundation::TIntegerList& list, std::string_view addButton,
                              std::string_view resetButton)
{
    FGroups.push_back({&list, addButton, resetButton});
    // The handlers capture a copy, so they do not depend on where FGroups keeps its elements. The
    // copy still points to the caller's list, which must outlive the buttons.
    const TVertexGroup group = FGroups.back();
    Control(addButton).SetOnChange([this, group](TControl& button) { AddSelection(group, button); });
    Control(resetButton).SetOnChange([group](TControl&) { group.List->Clear(); });
}

void TAssistantPage::GroupButtonMouseMove(std::string_view addButton, bool ctrl)
{
    // The caption is also the button's mode: AddSelection compares it with the same constant to
    // choose between showing the group and adding to it.
    Control(addButton).SetCaption(ctrl ? cSeeSelectionCaption : cAddSelectionCaption);
}

void TAssistantPage::AddSelection(const TVertexGroup& group, TControl& button)
{
    if (button.Caption() == cSeeSelectionCaption) {
        SelectOnly(*group.List); // shows the group, unchanged
        Repaint();
        return;
    }
    Check(cSoftSelectionBox, false);
    Repaint();
    const auto& colors = FForm.SelectionPoints().Colors();
    // Selection is read back from the point colours, so this must come before the flash overwrites
    // them. The list is not cleared first: clicks add to the group until the reset button empties
    // it.
    for (std::int32_t i = 0; i < colors.Count(); ++i)
        if (editing::SameColor(colors[i], cSelectedColor))
            group.List->Add(i);
    AllPoints(cFlashColor);
    Repaint();
    FForm.Sleep(cFlashMilliseconds);
    // The flash ends in the normal colour, not in the colours from before, so the selection is
    // gone after an add.
    AllPoints(cNormalColor);
    Repaint();
}

// The first checked id in the order given wins; an empty string means none is checked.
std::string TAssistantPage::Chosen(std::initializer_list<const char*> ids)
{
    for (const char* id : ids)
        if (Control(id).Checked())
            return id;
    return {};
}

std::int32_t TAssistantPage::ChosenPasses()
{
    for (const char* passes : {"10", "20", "30"})
        if (const TControl* radio = FControls.Find(passes); radio && radio->Checked())
            return std::stoi(passes);
    // Used when no radio is checked or the page has none.
    return 10;
}

void TAssistantPage::Message(const std::string& text)
{
    FForm.ShowMessage(text);
}

void TAssistantPage::Repaint()
{
    FForm.Viewer().Repaint();
}

// Colours all the points, by one of two routes. With FPaintSelection set, a colour other than the
// flash is turned into a selection: all indices for the selected colour, an empty list for the
// normal one. The flash is not a selection state, so it is written straight to the points.
void TAssistantPage::AllPoints(foundation::TVector4f color)
{
    auto& colors = FForm.SelectionPoints().Colors();
    if (FForm.FPaintSelection && !editing::SameColor(color, cFlashColor)) {
        std::vector<std::int32_t> all;
        if (editing::SameColor(color, cSelectedColor))
            for (std::int32_t i = 0; i < colors.Count(); ++i)
                all.push_back(i);
        PaintSelection(all);
        return;
    }
    for (std::int32_t i = 0; i < colors.Count(); ++i)
        colors.Put(i, color);
    FForm.SelectionPoints().StructureChanged();
}

void TAssistantPage::SelectOnly(const foundation::TIntegerList& list)
{
    auto& colors = FForm.SelectionPoints().Colors();
    // A group may hold vertices of another mesh than the one now active: only the points it has.
    std::vector<std::int32_t> selected;
    // With 5 points, a group of 2, 7 and 4 selects 2 and 4. The group's own list keeps all three.
    for (std::int32_t i = 0; i < list.Count(); ++i)
        if (list[i] >= 0 && list[i] < colors.Count())
            selected.push_back(list[i]);
    if (FForm.FPaintSelection) {
        PaintSelection(selected);
        return;
    }
    // FPaintSelection is not set on this route, so AllPoints writes the colours directly. The
    // selected points are put on top afterwards, which is why the structure change is reported
    // once more.
    AllPoints(cNormalColor);
    for (std::int32_t v : selected)
        colors.Put(v, cSelectedColor);
    FForm.SelectionPoints().StructureChanged();
}

// FPaintSelection is called without a test, so a caller must check it first, as AllPoints and
// SelectOnly do. The filled callback is optional and runs before the painting.
void TAssistantPage::PaintSelection(const std::vector<std::int32_t>& selected)
{
    // The window's selection has a model of its own, which the points mirror and which the soft
    // selection and the memories work on: the group goes there, on the active mesh.
    if (FForm.FOnSelectionPointsFilled)
        FForm.FOnSelectionPointsFilled(FForm);
    FForm.FPaintSelection(FForm, selected);
}

void TAssistantPage::SpreadBySoftSelection(std::int32_t passes)
{
    // The number of passes is set while the box is off, so switching it on already finds the new
    // value. The box stays on afterwards.
    Check(cSoftSelectionBox, false);
    Set(cSoftSelectionPasses, passes);
    Check(cSoftSelectionBox, true);
    Repaint();
}

// Set and Check write to the form's controls, not to FControls, which holds the rows this page
// added.
void TAssistantPage::Set(std::string_view id, double value)
{
    FForm.Control(id).SetValue(value);
}

void TAssistantPage::Check(std::string_view id, bool checked)
{
    FForm.Control(id).SetChecked(checked);
}

// Gravity is switched on in both cases; with setGravity false its present value is kept.
void TAssistantPage::SetRunParameters(bool setGravity)
{
    Check("Fast animation", true);
    Set("Fast animation refinement", 1);
    Check("Gravity", true);
    if (setGravity)
        Set("Gravity value", 1);
    Check("Inertia", true);
    Check("Floor collision in Y", true);
    Set("Floor height", 0);
    Check("Air resistance", true);
    Set("Air resistance value", 0.02);
}

void TAssistantPage::TieAllVertices(double soft)
{
    if (!Control("Tie all vertices to collision").Checked())
        return;
    // Selection and softness are in place before the command runs. All points remain selected when
    // this returns.
    AllPoints(cSelectedColor);
    Repaint();
    Set("Group soft", soft);
    Run(FCommands.NailToCollision);
}

void TAssistantPage::StiffenRigidGroup(double distance, bool spread)
{
    // An empty group returns before SelectOnly, so the current selection and the rigidify settings
    // stay as they are.
    if (FForm.FAssistantRigidVertices.Count() == 0)
        return;
    SelectOnly(FForm.FAssistantRigidVertices);
    // Without spread, the soft selection box is left in whatever state it has.
    if (spread)
        SpreadBySoftSelection(10);
    Repaint();
    Set("Rigidify neighborhood distance", distance);
    Set("Rigidify neighborhood softness", 0.01);
    Check("Rigidify selection", false);
    Check("Rigidify neighbors", false);
    Run(FCommands.RigidifyByNeighborhood);
}

void TAssistantPage::WindAndStart()
{
    // The order is load, recalculate, start. Both wind steps depend on their own boxes alone, so
    // they also run when Start is not checked.
    if (Control("Use last").Checked())
        Run(FCommands.LoadLastDynamicWind);
    if (Control("Recalculate Dyn").Checked())
        Run(FCommands.GenerateDynamicWind);
    if (!Control("Start").Checked())
        return;
    // Dynamic is what runs whenever Static is not checked; the Dynamic box itself is not read
    // here.
    Run(Control("Static").Checked() ? FCommands.ToggleStaticSimulation : FCommands.ToggleDynamicSimulation);
}

// Sets the form up for an import, runs it and then arranges the panels around this page. Returns
// false when the world has no cloth actor afterwards; the settings made before the import then
// remain, but the panels are not rearranged.
bool TAssistantPage::ImportWithAssistant()
{
    const bool hair = FPage == TPanelId::piHairAssistant;
    Check("With assistant", false);
    for (const char* on : {"Spring reduction", "Inertia", "Floor collision in Y", "Gravity", "Air resistance",
                           "Fast animation"})
        Check(on, true);
    Set("Floor height", 0);
    Set("Gravity value", 1);
    Set("Air resistance value", 0.02);
    Set("Nb Sub Samples", 4);
    Set("Nb iterations", 2);
    Set("Fast animation refinement", 1);
    Set("Stretch", 0.01);
    Set("Softness", 0.01);
    Set(cSoftSelectionPasses, 10);
    for (const char* off : {"Self collision apply distance", "Dynamic SubDivide", "Use vertices extension",
                            "Use vertices neighborhood", "Tetra meshing"})
        Check(off, false);
    if (!hair) {
        // Lists set from code run no handler: the enabling follows by hand.
        FForm.Control("Self collision method").SetItemIndex(1);
        FForm.Control("Self collision direction").SetItemIndex(2);
        FForm.EnableSelfCollisionControls();
    }
    Run(FCommands.ImportCloth); // the first click opens the panel
    Run(FCommands.ImportCloth);
    simulation::TDynamicActor* cloth = FForm.World().ClothActor();
    if (cloth == nullptr)
        return false;
    // A hint, not a limit: the import is kept and the setup goes on. Exactly 200,000 vertices give
    // no message; hair has a higher threshold of 300,000.
    if (!hair && cloth->VertexCount() > 200'000)
        Message("This import has more than 200,000 vertices, consider reducing it to the base resolution!");
    if (hair && cloth->VertexCount() > 300'000)
        Message("This hair has more than 300,000 vertices, consider reducing it to its base resolution!");
    TPanelModel& panels = FForm.Panels();
    // Hair keeps the import panel within reach, collapsed; for cloth it is hidden.
    if (hair)
        panels.Collapse(TPanelId::piSceneImport);
    else
        panels.SetVisible(TPanelId::piSceneImport, false);
    for (TPanelId id : {TPanelId::piSimulate, TPanelId::piWindAndForceField, TPanelId::piCollisionParameters,
                        TPanelId::piDynamicParameters, TPanelId::piHairAttachment,
                        TPanelId::piForcesAndSprings, TPanelId::piUtilities, TPanelId::piAbout})
        panels.SetVisible(id, false);
    // The header is clicked just when the panel is not yet in the wanted state: the vertex
    // selection ends up open and the scene viewer collapsed.
    if (panels.Collapsed(TPanelId::piVerticesSelection))
        FForm.HeaderClick(TPanelId::piVerticesSelection);
    if (!panels.Collapsed(TPanelId::piSceneViewer))
        FForm.HeaderClick(TPanelId::piSceneViewer);
    if (!FForm.Control("Start at 0").Checked()) {
        // With Static checked here, WindAndStart takes the static run unless the choice is changed
        // before it.
        Control("Static").SetChecked(true);
        Control("Dynamic").SetEnabled(false);
    }
    panels.SetVisible(FPage, true);
    return true;
}

} // namespace tl::app::assistants
