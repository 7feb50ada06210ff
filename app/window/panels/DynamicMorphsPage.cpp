// "Generate the wire" of the "Dynamic Morphs" page.
#include "app/window/panels/DynamicMorphsPage.h"

#include <algorithm>
#include <array>
#include <exception>
#include <system_error>

#include "app/window/MainForm.h"
#include "app/window/panels/MorphWireDisplays.h"
#include "foundation/ApplicationFileIO.h"
#include "scene/objects/Objects.h"
#include "simulation/MorphWire.h"

namespace tl::app {

namespace {

// Reads the selection back from the point colours: only exactly (1, 0, 0, 1) counts, so a point of
// another shade is left out. The position in the colour list is the vertex index, and the result
// is in ascending order.
std::vector<std::int32_t> SelectedPoints(TMainForm& form)
{
    std::vector<std::int32_t> selected;
    const auto& colors = form.SelectionPoints().Colors();
    for (std::int32_t i = 0; i < colors.Count(); ++i) {
        const TVector4f c = colors[i];
        if (c.X == 1 && c.Y == 0 && c.Z == 0 && c.W == 1)
            selected.push_back(i);
    }
    return selected;
}

} // namespace

std::vector<std::string> DynamicMorphPresetNames(const std::filesystem::path& folder)
{
    return foundation::ListFileStems(folder, ".dmo");
}

void OpenDynamicMorphs(TMainForm& form)
{
    TPanelModel& panels = form.Panels();
    for (TPanelId id :
         {TPanelId::piSceneImport, TPanelId::piSimulate, TPanelId::piWindAndForceField,
          TPanelId::piCollisionParameters, TPanelId::piDynamicParameters, TPanelId::piHairAttachment,
          TPanelId::piForcesAndSprings, TPanelId::piUtilities, TPanelId::piAbout})
        panels.SetVisible(id, false);
    panels.SetVisible(TPanelId::piVerticesSelection, true);
    // Collapsing first gives the header click the same starting state whether the panel was open
    // or not, so it ends open both times.
    panels.Collapse(TPanelId::piVerticesSelection);
    form.HeaderClick(TPanelId::piVerticesSelection);
    panels.SetVisible(TPanelId::piDynamicMorphs, true);
    panels.Open(TPanelId::piDynamicMorphs);
}

void CloseDynamicMorphs(TMainForm& form)
{
    TPanelModel& panels = form.Panels();
    panels.Collapse(TPanelId::piDynamicMorphs);
    panels.SetVisible(TPanelId::piDynamicMorphs, false);
    // The same as the "Mouse and Shortcuts" page's exit, which also closes that page.
    form.CloseMouseAndShortcuts();
    // Comes after the call that brings the panels back, since "Simulate" has to be showing for its
    // header to open it.
    form.HeaderClick(TPanelId::piSimulate);
    form.Control("Double sticks").SetChecked(false);
}

std::string MorphWireRefusal(TMainForm& form)
{
    // The cast of a null pointer is null, so having no active item gets this same answer.
    if (dynamic_cast<simulation::TCollisionItem*>(form.FActiveSceneItem) == nullptr)
        return "The active-item must be a collision-item.";
    // The wire stands on the first collision item: a vertex picked on another would name a vertex
    // of the wrong mesh.
    const auto items = form.World().CollisionItems();
    if (items.empty() || form.FActiveSceneItem != items.front().get())
        return "The morph wire stands on the first collision-item: make it the active item.";
    // None selected and several selected are refused alike.
    if (SelectedPoints(form).size() != 1)
        return "Exactly one (1) vertex must be selected.";
    // In the order of the page's Morphs array, so index 2 is both "left" and the left name.
    static constexpr std::array<const char*, 4> cDirections{"up", "down", "left", "right"};
    // Two passes, so a missing name is told before a bad one: with up "a:b" and down empty, the
    // answer is about down.
    for (std::size_t i = 0; i < cDirections.size(); ++i)
        if (form.FMorphPage.Morphs[i].empty())
            return std::string("The ") + cDirections[i] + " morph-controller must have a name.";
    // The preset file separates its values with ':' and ';': a name holding one would not read back.
    for (std::size_t i = 0; i < cDirections.size(); ++i)
        if (form.FMorphPage.Morphs[i].find_first_of(":;") != std::string::npos)
            return std::string("The ") + cDirections[i] + " morph-controller's name cannot hold ':' or ';'.";
    return {};
}

bool GenerateMorphWire(TMainForm& form)
{
    // Checked before anything is built; a refusal leaves the world and the run settings as they
    // were.
    if (const std::string refusal = MorphWireRefusal(form); !refusal.empty()) {
        form.ShowMessage(refusal);
        return false;
    }
    const TMorphWirePage& page = form.FMorphPage;
    simulation::TMorphWireSettings settings;
    settings.SelectedVertices = SelectedPoints(form);
    settings.SideVertexText = page.LeftVertex;
    settings.UpVertexText = page.UpVertex;
    // The page holds names and ranges by position (0 up, 1 down, 2 left, 3 right); here they
    // become named settings, and a swapped index would bend the wire the wrong way.
    settings.UpMorph = page.Morphs[0];
    settings.DownMorph = page.Morphs[1];
    settings.LeftMorph = page.Morphs[2];
    settings.RightMorph = page.Morphs[3];
    settings.UpRange = page.MaximumDeformations[0];
    settings.DownRange = page.MaximumDeformations[1];
    settings.LeftRange = page.MaximumDeformations[2];
    settings.RightRange = page.MaximumDeformations[3];
    // A scene with a frame count of 0 still gives the wire one frame.
    settings.SceneFrameCount = std::max(1, form.FSceneSettings.FSceneFrameCount);
    settings.WireVisible = page.WireVisible;
    settings.Display = form.WireDisplays();
    // The engine refuses by throwing. Its text is shown and the function leaves before the run
    // settings change.
    try {
        (void)simulation::TMorphWire::Create(form.World(), settings, page.WireSoftness);
    } catch (const std::exception& e) {
        form.ShowMessage(e.what());
        return false;
    }
    // Reached only with a wire made, so a failed attempt does not cost the user the multithread,
    // GPU and sampling choices.
    form.Control("Use Multithread").SetChecked(false);
    form.Control("Use GPU").SetChecked(false);
    form.Control("Nb Sub Samples").SetValue(4);
    form.Control("Nb iterations").SetValue(2);
    form.Control("Fast animation refinement").SetValue(1);
    form.Control("Fast animation").SetChecked(false);
    return true;
}

} // namespace tl::app
