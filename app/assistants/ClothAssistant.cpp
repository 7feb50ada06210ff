// The cloth assistant's page and its "Simulate".
#include "app/assistants/ClothAssistant.h"

#include <array>
#include <cmath>

#include "app/editing/selection/SelectionPoints.h"
#include "app/window/MainForm.h"

namespace tl::app::assistants {

namespace {

// A radio button's or check box's caption is also its id, so captions must be unique within the
// page. The "Simulation", "Self collision" and "Material" groups start with nothing checked, which
// is what lets Refusal insist on a choice; "Tie" and "Passes" start with a default.
constexpr auto cRows = std::to_array<TControlRow>({
    PageRadio("Static", "Simulation"),
    PageRadio("Dynamic", "Simulation"),
    PageBox("Fast"),
    PageRadio("No", "Self collision"),
    PageRadio("Yes", "Self collision"),
    PageBox("Complex"),
    PageRadio("Very Stiff", "Material"),
    PageRadio("Stiff", "Material"),
    PageRadio("Reference (Cotton)", "Material"),
    PageRadio("Fluid", "Material"),
    PageRadio("Very fluid", "Material"),
    PageBox("Tie all vertices to collision"),
    PageBox("Extend with soft-selection", true),
    PageRadio("Hard", "Tie", true),
    PageRadio("Soft", "Tie"),
    PageBox("use", true),
    PageRadio("10", "Passes", true),
    PageRadio("20", "Passes"),
    PageRadio("30", "Passes"),
    PageButton("Self collision add", cAddSelectionCaption),
    PageButton("Self collision reset", "Reset"),
    PageButton("Rigid add", cAddSelectionCaption),
    PageButton("Rigid reset", "Reset"),
    PageButton("Tied add", cAddSelectionCaption),
    PageButton("Tied reset", "Reset"),
    PageButton("Layer add", cAddSelectionCaption),
    PageButton("Layer reset", "Reset"),
    PageButton("Host add", cAddSelectionCaption),
    PageButton("Host reset", "Reset"),
    PageButton("Simulate", "Simulate"),
    PageBox("Use last"),
    PageBox("Recalculate Dyn", false, false),
    PageBox("Start", true),
});

using sv = std::string_view;
constexpr sv cSimulation[] = {"Static", "Dynamic", "Fast"};
constexpr sv cSelfCollision[] = {"No", "Yes", "Complex", "Self collision add", "Self collision reset"};
constexpr sv cMaterial[] = {"Very Stiff", "Stiff",      "Reference (Cotton)",
                            "Fluid",      "Very fluid", "Tie all vertices to collision"};
constexpr sv cRigid[] = {"Extend with soft-selection", "Rigid add", "Rigid reset"};
// The last item is the caption of a nested section and must match it to the character, outer
// spaces included. It is not the "Extend with soft-selection" check box of the rigid group.
constexpr sv cTied[] = {"Tied add", "Tied reset", "Hard", "Soft", " Extend with soft Selection "};
constexpr sv cTiedSpread[] = {"use", "10", "20", "30"};
constexpr sv cLayer[] = {"Layer add", "Layer reset"};
constexpr sv cHost[] = {"Host add", "Host reset"};
constexpr sv cRun[] = {"Simulate", "[ Dynamic wind ]", "Start"};
constexpr sv cWind[] = {"Use last", "Recalculate Dyn"};
// Array order is the order on the page. Two sections may share the caption "[ Simulation ]"
// because only nested ones are looked up by caption.
constexpr TPageSection cSections[] = {
    {"[ Simulation ]", cSimulation},
    {"[ Use self-collision ]", cSelfCollision},
    {"[ Kind of material ]", cMaterial},
    {"[ Rigid vertices ]", cRigid},
    {"[ Vertices tied to the collision ]", cTied},
    {" Extend with soft Selection ", cTiedSpread, true},
    {"[ Vertices for a new  layer ]", cLayer},
    {"[ Vertices animated by Host ]", cHost},
    {"[ Simulation ]", cRun},
    {"[ Dynamic wind ]", cWind, true},
};

// Factor scales the ring count; Low, Middle and High are the softness used when that count was
// rounded down, hardly changed or rounded up.
struct TMaterialRow
{
    const char* Name;
    float Factor, Low, Middle, High, Gravity; ///< gravity 0: the value stays
};

// Names must equal the captions of the "Material" radio buttons, since the checked caption is the
// lookup key. Row order has no effect.
constexpr std::array<TMaterialRow, 5> cMaterials{{
    {"Very fluid", 3, 0.05f, 0.1f, 0.15f, 0.5f},
    {"Fluid", 3, 0.025f, 0.05f, 0.075f, 0.75f},
    {"Reference (Cotton)", 3, 0.005f, 0.01f, 0.05f, 0},
    {"Stiff", 4, 0.005f, 0.01f, 0.05f, 1.5f},
    {"Very Stiff", 5, 0.005f, 0.01f, 0.05f, 2},
}};

} // namespace

// The ring count is inversely proportional to the mean edge, so a finer mesh gets more rings for
// the same material. Rounding to whole rings loses precision, and the choice of softness makes up
// for it.
std::optional<TMaterialRigidity> MaterialRigidity(const std::string& material, float meanEdge)
{
    // Written as a negated comparison so that NaN is refused along with zero and negative lengths.
    if (!(meanEdge > 0) || !std::isfinite(meanEdge))
        return std::nullopt;
    for (const TMaterialRow& row : cMaterials) {
        if (material != row.Name)
            continue;
        const float e = 0.3f / meanEdge * row.Factor;
        // A tiny but positive edge can still overflow the division to infinity.
        if (!std::isfinite(e))
            return std::nullopt;
        const float n = std::nearbyint(e); // ties to even
        const float d = n - e;
        TMaterialRigidity rigidity;
        // Beyond the count's range the control clamps; the softness still follows the unclamped n.
        rigidity.Count = n > 1e6f ? 1'000'000 : std::int32_t(n);
        // Cotton with a mean edge of 0.25 gives e = 3.6, so 4 rings, d = 0.4 and the High softness
        // 0.05. An edge of 0.375 gives e = 2.4, so 2 rings, d = -0.4 and Low, 0.005. An edge of
        // 0.3 gives e near 3, so 3 rings and Middle, 0.01.
        rigidity.Softness = std::abs(d) <= 0.25f ? row.Middle : (d > 0.25f ? row.High : row.Low);
        if (row.Gravity != 0)
            rigidity.Gravity = row.Gravity;
        return rigidity;
    }
    return std::nullopt;
}

// The rows go in first, because the handler and the groups refer to controls by id. The vertex
// lists belong to the form, and the hair page registers the same tied and rigid lists, so vertices
// added on one page also count on the other.
TClothAssistant::TClothAssistant(TMainForm& form, TAssistantCommands& commands)
    : TAssistantPage(form, commands, TPanelId::piClothAssistant)
{
    AddRows(cRows);
    FSections = cSections;
    Control("Simulate").SetOnChange([this](TControl&) { SimulateClothAssistant(); });
    AddGroup(form.FAssistantSelfCollisionVertices, "Self collision add", "Self collision reset");
    AddGroup(form.FAssistantRigidVertices, "Rigid add", "Rigid reset");
    AddGroup(form.FAssistantTiedVertices, "Tied add", "Tied reset");
    AddGroup(form.FAssistantLayerVertices, "Layer add", "Layer reset");
    AddGroup(form.FAssistantHostVertices, "Host add", "Host reset");
}

// Choices are checked before the mesh, and the first failure is the one reported. The edges are
// measured here because MaterialRigidity needs a current mean; running it as a test lets
// SimulateClothAssistant use its result directly.
std::string TClothAssistant::Refusal()
{
    if (Chosen({"Static", "Dynamic"}).empty())
        return "Please choose Static or Dynamic simulation!";
    if (Chosen({"Yes", "No"}).empty())
        return "Please check Yes or No for Self-Collision!";
    const std::string material = Chosen({"Very Stiff", "Stiff", "Reference (Cotton)", "Fluid", "Very fluid"});
    if (material.empty())
        return "Please choose a material!";
    simulation::TDynamicActor* cloth = FForm.World().ClothActor();
    if (cloth == nullptr)
        return cNoClothActor;
    cloth->MeasureEdges();
    if (!MaterialRigidity(material, cloth->FMeanEdge))
        return "The cloth-actor's edges have no length: no material can be fitted to it.";
    return {};
}

// Each step writes its parameters into the window's controls, paints a selection and then runs a
// command that reads both. The steps share those controls and that selection, so their order
// matters: each must set what it needs before its command.
void TClothAssistant::SimulateClothAssistant()
{
    if (const std::string refusal = Refusal(); !refusal.empty()) {
        Message(refusal);
        return;
    }
    // Refusal has already returned a message when there is no cloth actor, so the pointer can be
    // dereferenced.
    simulation::TDynamicActor& cloth = *FForm.World().ClothActor();
    const bool dynamic = Control("Dynamic").Checked();
    if (Control("Yes").Checked()) {
        if (Control("Complex").Checked())
            Set("Nb Sub Samples", 8);
        Check("Self collision apply distance", false);
        Set("Self collision distance", dynamic ? 0.5 : 0.3);
        cloth.MeasureEdges();
        // The distance is 1.2 times the longest edge but at least 1: a longest edge of 0.5 gives
        // 1, and one of 2 gives 2.4.
        Set("Detection distance", std::max(1.0f, 1.2f * cloth.FMaxEdge));
        // Clears whatever selection was left. If the self-collision group is empty, the command
        // below runs with no point selected.
        AllPoints(editing::cNormalColor);
        if (FForm.FAssistantSelfCollisionVertices.Count() > 0) {
            SelectOnly(FForm.FAssistantSelfCollisionVertices);
            Repaint();
        }
        Run(FCommands.BuildSelfCollisionForSelection);
    }
    SetRunParameters(true);

    cloth.MeasureEdges();
    const std::string material = Chosen({"Very Stiff", "Stiff", "Reference (Cotton)", "Fluid", "Very fluid"});
    const TMaterialRigidity rigidity = *MaterialRigidity(material, cloth.FMeanEdge);
    // Comes after SetRunParameters, so a material's own gravity is the value that stays. Cotton
    // has none and leaves the control as it is.
    if (rigidity.Gravity)
        Set("Gravity value", *rigidity.Gravity);
    // With every point selected, the extension applies the material to the whole cloth.
    AllPoints(editing::cSelectedColor);
    Set("Rigidify extension count", rigidity.Count);
    Set("Rigidify extension softness", rigidity.Softness);
    Run(FCommands.RigidifyByExtension);

    TieAllVertices(0.8);
    // An empty group skips its whole step; otherwise the command would act on the selection left
    // by the step before. The layer and host groups below follow the same rule.
    if (FForm.FAssistantTiedVertices.Count() > 0) {
        SelectOnly(FForm.FAssistantTiedVertices);
        // The spread grows the current selection, so it has to follow SelectOnly and come before
        // the nail command.
        if (Control("use").Checked())
            SpreadBySoftSelection(ChosenPasses());
        Repaint();
        // "Hard" and "Soft" exclude each other, so testing one is enough.
        Set("Group soft", Control("Hard").Checked() ? 0.1 : 0.85);
        Run(FCommands.NailToCollision);
    }
    StiffenRigidGroup(0.3, Control("Extend with soft-selection").Checked());
    if (FForm.FAssistantLayerVertices.Count() > 0) {
        SelectOnly(FForm.FAssistantLayerVertices);
        Repaint();
        Run(FCommands.AddLayer);
    }
    if (FForm.FAssistantHostVertices.Count() > 0) {
        SelectOnly(FForm.FAssistantHostVertices);
        Repaint();
        Run(FCommands.SetAnimatedByHost);
    }
    if (Control("Fast").Checked()) {
        // Tested before the next line writes 8, or it would always hold. The control already reads
        // 8 when "Complex" was applied above, for instance, and then the iterations are set to 4
        // as well.
        if (FForm.Control("Nb Sub Samples").Value() == 8)
            Set("Nb iterations", 4);
        Set("Nb Sub Samples", 8);
    }
    FForm.Panels().SetVisible(FPage, false);
    FForm.HeaderClick(TPanelId::piVerticesSelection);
    FForm.ShowAllPanels();
    // A header click toggles the panel, so it is sent only when the panel is collapsed.
    if (FForm.Panels().Collapsed(TPanelId::piSimulate))
        FForm.HeaderClick(TPanelId::piSimulate);
    // Comes last, since it may start the run and the parameters and panels must be ready by then.
    WindAndStart();
}

} // namespace tl::app::assistants
