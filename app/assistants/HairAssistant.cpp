// The hair assistant's page, its "Search" and its "Simulate".
#include "app/assistants/HairAssistant.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "app/editing/selection/SelectionPoints.h"
#include "app/window/MainForm.h"
#include "foundation/FloatText.h"
#include "scene/objects/Objects.h"

namespace tl::app::assistants {

namespace {

// The simulation, length, kind and fluidity groups start unchecked, so SimulateHairAssistant can
// ask for each. Unlike the cloth page, "Hard" is a check box that stiffens the ring around the
// head, "use" starts off, and the passes stop at 20.
constexpr auto cRows = std::to_array<TControlRow>({
    PageRadio("Static", "Simulation"),
    PageRadio("Dynamic", "Simulation"),
    PageBox("Fast"),
    PageRadio("Long", "Length"),
    PageRadio("Medium", "Length"),
    PageRadio("Short", "Length"),
    PageRadio("Curly", "Kind"),
    PageRadio("Straight", "Kind"),
    PageRadio("Wavy", "Kind"),
    PageRadio("Fluid", "Fluidity"),
    PageRadio("Sticky", "Fluidity"),
    PageRadio("Soft", "Fluidity"),
    PageBox("Tie all vertices to collision"),
    PageButton("Tied add", cAddSelectionCaption),
    PageButton("Tied reset", "Reset"),
    PageButton("Search", "Search"),
    PageButton("Select vertices from collision", "Select vertices from collision"),
    PageBox("use"),
    PageRadio("10", "Passes", true),
    PageRadio("20", "Passes"),
    PageBox("Hard"),
    PageButton("Rigid add", cAddSelectionCaption),
    PageButton("Rigid reset", "Reset"),
    PageButton("Simulate", "Simulate"),
    PageBox("Use last"),
    PageBox("Recalculate Dyn", false, false),
    PageBox("Start", true),
});

using sv = std::string_view;
constexpr sv cSimulation[] = {"Static", "Dynamic", "Fast"};
constexpr sv cLength[] = {"Long", "Medium", "Short"};
constexpr sv cKind[] = {"Curly", "Straight", "Wavy"};
constexpr sv cFluidity[] = {"Fluid", "Sticky", "Soft", "Tie all vertices to collision"};
// The last item names the nested section below and must equal its caption exactly, or that box
// would not be placed.
constexpr sv cTied[] = {"Tied add", "Tied reset", "Search", "Select vertices from collision",
                        "[ Extend with soft Selection ]"};
constexpr sv cTiedSpread[] = {"use", "10", "20", "Hard"};
constexpr sv cRigid[] = {"Rigid add", "Rigid reset"};
constexpr sv cRun[] = {"Simulate", "[ Dynamic wind ]", "Start"};
constexpr sv cWind[] = {"Use last", "Recalculate Dyn"};
// Shown in this order; the nested entries appear where a parent's item names them, not at their
// own position.
constexpr TPageSection cSections[] = {
    {"[ Simulation ]", cSimulation},
    {"[ Hair length ]", cLength},
    {"[ Kind of hair ]", cKind},
    {"[ Fluidity ]", cFluidity},
    {"[ Vertices tied on the head ]", cTied},
    {"[ Extend with soft Selection ]", cTiedSpread, true},
    {"[ Rigid vertices ]", cRigid},
    {"[ Simulation ]", cRun},
    {"[ Dynamic wind ]", cWind, true},
};

} // namespace

std::optional<THairStiffening> HairStiffening(const std::string& kind, const std::string& length,
                                              const std::string& fluidity)
{
    THairStiffening s;
    if (kind == "Straight") {
        s.Count = 5;
        if (length == "Long")
            s.ExtensionSoftness = 0.01f;
        else if (length == "Medium")
            s.ExtensionSoftness = 0.05f;
        else if (length == "Short")
            s.ExtensionSoftness = 0.1f;
        else
            return std::nullopt;
    } else if (kind == "Wavy") {
        s.Count = 6;
        s.ExtensionSoftness = 0.02f;
    } else if (kind == "Curly") {
        s.Count = 7;
        s.ExtensionSoftness = 0.04f;
    } else {
        return std::nullopt;
    }
    if (fluidity == "Sticky")
        s.NeighborhoodDistance = 0.1f;
    else if (fluidity == "Soft")
        s.NeighborhoodDistance = 0.05f;
    else if (fluidity == "Fluid")
        s.NeighborhoodDistance = 0.025f;
    else
        return std::nullopt;
    return s;
}

// Rows are added before the handlers and groups that refer to them by id. The tied and rigid lists
// are the form's own and are shared with the cloth page.
THairAssistant::THairAssistant(TMainForm& form, TAssistantCommands& commands)
    : TAssistantPage(form, commands, TPanelId::piHairAssistant)
{
    AddRows(cRows);
    FSections = cSections;
    Control("Simulate").SetOnChange([this](TControl&) { SimulateHairAssistant(); });
    AddGroup(form.FAssistantTiedVertices, "Tied add", "Tied reset");
    AddGroup(form.FAssistantRigidVertices, "Rigid add", "Rigid reset");
    Control("Search").SetOnChange([this](TControl&) { SearchHeadVertices(); });
    Control("Select vertices from collision").SetOnChange([this](TControl&) {
        Run(FCommands.SelectVerticesFromCollision);
    });
}

// Finds the material group of the head, selects its vertices and lets the "Neighbors" command work
// from them within the typed distance. It changes the selection but does not fill the tied group;
// that still takes the group's own "Add selection" button.
void THairAssistant::SearchHeadVertices()
{
    // Everything is checked before anything changes.
    simulation::TDynamicActor* cloth = FForm.World().ClothActor();
    if (cloth == nullptr) {
        Message(cNoClothActor);
        return;
    }
    // A negative index means not found, and each lookup runs only while that holds, so the first
    // hit wins. Names are tried in order before partial matches: a group found as "base" is
    // preferred to one that merely contains "scalp". "base" is not tried as a partial match.
    std::int32_t group = -1;
    for (const char* name : {"cap", "scalp", "base"})
        if (group < 0)
            group = cloth->IndexOfMaterialGroup(name);
    for (const char* part : {"cap", "scalp"})
        if (group < 0)
            group = cloth->FindMaterialGroupContaining(part);
    if (group < 0) {
        Message("Cannot find the Cap vertices!");
        return;
    }
    const std::optional<double> distance = foundation::TryParseFloat(FSearchDistanceText);
    // Text that parses to infinity or NaN is refused too, with the same message.
    if (!distance || !std::isfinite(*distance)) {
        Message("The distance \"" + FSearchDistanceText + "\" is not a number.");
        return;
    }
    FForm.Control("Soft selection extension iterations").SetChecked(false);
    Repaint();
    // Works on a copy, so the actor's group keeps its order. Sorting first makes equal indices
    // adjacent, which std::unique needs: 7, 3, 7 becomes 3, 7.
    std::vector<std::int32_t> vertices = cloth->FMaterialGroups[std::size_t(group)].FMaterialVertices;
    std::sort(vertices.begin(), vertices.end());
    vertices.erase(std::unique(vertices.begin(), vertices.end()), vertices.end());
    foundation::TIntegerList list;
    list.AddIntegers(std::span<const std::int32_t>(vertices));
    SelectOnly(list);
    // The command reads its distance from this control and its starting vertices from the
    // selection, so both must be in place before it runs.
    Set("Neighbor distance", *distance);
    Repaint();
    Run(FCommands.SelectNeighbors);
}

// After validation the steps go from the head outwards: the head is tied to the host, the rest of
// the hair is stiffened, then optionally a ring around the head, and lastly the rigid group. The
// selection memories carry the head vertices between steps, so a command added in between must not
// disturb them.
void THairAssistant::SimulateHairAssistant()
{
    const std::string kind = Chosen({"Curly", "Straight", "Wavy"});
    const std::string length = Chosen({"Long", "Medium", "Short"});
    const std::string fluidity = Chosen({"Fluid", "Sticky", "Soft"});
    // Only the first failing condition is reported, and nothing has been changed when the method
    // returns here.
    const char* refusal = nullptr;
    if (Chosen({"Static", "Dynamic"}).empty())
        refusal = "Please choose a Static or Dynamic simulation!";
    else if (length.empty())
        refusal = "Please check Long, Medium, or Short for the hair length!";
    else if (kind.empty())
        refusal = "Please check Straight, Wavy, or Curly for the hair type!";
    else if (fluidity.empty())
        refusal = "Please check Fluid, Soft, or Sticky for the hair fluidity!";
    else if (FForm.FAssistantTiedVertices.Count() == 0)
        refusal = "You must define some vertices to tie to the head!";
    if (refusal) {
        Message(refusal);
        return;
    }
    // Run takes commands without arguments, so this gives the selection commands the same skip
    // when unset.
    const auto command = [this](const char* name) {
        if (FCommands.RunSelectionCommand)
            FCommands.RunSelectionCommand(name);
    };
    SelectOnly(FForm.FAssistantTiedVertices);
    Repaint();
    Run(FCommands.SetAnimatedByHost); // leaves the head vertices in the second memory

    // The checks above guarantee one caption from each group, and HairStiffening knows all of
    // them, so the optional has a value.
    const THairStiffening stiffening = *HairStiffening(kind, length, fluidity);
    // The extension and neighbourhood parameters are both set up front; the two commands below
    // read them from the controls.
    Set("Rigidify extension count", stiffening.Count);
    Set("Rigidify extension softness", stiffening.ExtensionSoftness);
    Set("Rigidify neighborhood distance", stiffening.NeighborhoodDistance);
    Set("Rigidify neighborhood softness", 0.1);
    for (const char* off : {"Rigidify distance min", "Rigidify selection", "Rigidify neighbors"})
        Check(off, false);
    // Every vertex but the head's is stiffened.
    command("M1R");
    command("INV");
    Run(FCommands.RigidifyByExtension);
    // The selection is rebuilt for the second command, so it does not depend on what the first one
    // left selected.
    command("M1R");
    command("INV");
    Run(FCommands.RigidifyByNeighborhood);

    if (Control("use").Checked()) {
        // A stiff ring around the head: its neighbours within 0.2, without the head itself.
        command("M1R");
        Set("Neighbor distance", 0.2);
        Run(FCommands.SelectNeighbors);
        for (const char* step : {"MC", "M+", "M1R", "M-", "MR"})
            command(step);
        // Replaces the distance that fluidity gave the whole hair: with Sticky, the ring uses 0.2
        // or 0.4 instead of 0.1. This is done after the general stiffening has run, so that pass
        // is unaffected.
        Set("Rigidify neighborhood distance", Control("Hard").Checked() ? 0.4 : 0.2);
        Set("Rigidify neighborhood softness", 0.1);
        Check("Rigidify distance min", false);
        Set("Rigidify minimum distance", 0.2);
        Check("Rigidify selection", false);
        Check("Rigidify neighbors", false);
        SpreadBySoftSelection(ChosenPasses());
        // The spread can reach back into the head, so the head's points are set to normal again
        // afterwards; doing it before the spread would not keep them out. Indices outside the
        // colour list are skipped.
        auto& colors = FForm.SelectionPoints().Colors();
        for (std::int32_t i = 0; i < FForm.FMemory2.Count(); ++i)
            if (FForm.FMemory2[i] >= 0 && FForm.FMemory2[i] < colors.Count())
                colors.Put(FForm.FMemory2[i], editing::cNormalColor);
        FForm.SelectionPoints().StructureChanged();
        Repaint();
        Run(FCommands.RigidifyByNeighborhood);
    }
    TieAllVertices(0.6);
    // The rigid group is stiffened within 0.2 and without a spread, as this page offers no such
    // choice for it; the cloth page uses 0.3.
    StiffenRigidGroup(0.2, false);
    FForm.Panels().SetVisible(FPage, false);
    // A header click toggles, so the two opposite tests leave the selection panel collapsed and
    // the simulation panel open, whatever their state before.
    if (!FForm.Panels().Collapsed(TPanelId::piVerticesSelection))
        FForm.HeaderClick(TPanelId::piVerticesSelection);
    FForm.ShowAllPanels();
    if (FForm.Panels().Collapsed(TPanelId::piSimulate))
        FForm.HeaderClick(TPanelId::piSimulate);
    // Passing false leaves the gravity value alone, since no hair choice provides one.
    SetRunParameters(false);
    // Set after the shared run parameters, so that 8 is the value that remains.
    if (Control("Fast").Checked())
        Set("Nb Sub Samples", 8);
    WindAndStart();
}

} // namespace tl::app::assistants
