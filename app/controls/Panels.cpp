/*
 * Keeps the state of the column's panels and reports each change through one callback, from which
 * widgets read everything again. A panel's height doubles as its open or collapsed state, so
 * opening goes through OpenWithExtra, which never yields the collapsed height. FOrder holds every
 * panel once, hidden ones included, and the reordering methods must keep it so.
 */
#include "app/controls/Panels.h"

#include <algorithm>

namespace tl::app {

// Open indexes this table by TPanelId, so a row out of the enum's order would give a panel another
// one's extra pixels.
const std::array<TPanelRow, cPanelCount>& PanelRows()
{
    static const std::array<TPanelRow, cPanelCount> rows = {{
        {TPanelId::piSceneImport, "Scene import", 0},
        {TPanelId::piSceneViewer, "Scene viewer", 0},
        {TPanelId::piSimulate, "Simulate", 0},
        {TPanelId::piWindAndForceField, "Wind and Force Field", 4},
        {TPanelId::piCollisionParameters, "Collision parameters", 4},
        {TPanelId::piDynamicParameters, "Dynamic parameters", 4},
        {TPanelId::piHairAttachment, "Hair attachment", 2},
        {TPanelId::piVerticesSelection, "Vertices selection", cNoExtraPixels},
        {TPanelId::piForcesAndSprings, "Forces and Springs", cNoExtraPixels},
        {TPanelId::piUtilities, "Utilities", 4},
        {TPanelId::piAbout, "About", 4},
        {TPanelId::piVerticesByRipFiles, "Vertices by RIP files", 4},
        {TPanelId::piSimulationHistory, "Simulation history", 4},
        {TPanelId::piSelectCollisionItem, "Select a collision-item", 4},
        {TPanelId::piVerticesInteractions, "Vertices interactions", 4},
        {TPanelId::piMouseAndShortcuts, "Mouse and Shortcuts", 4},
        {TPanelId::piDynamicMorphs, "Dynamic Morphs", 4},
        {TPanelId::piClothAssistant, "Cloth assistant", 4},
        {TPanelId::piHairAssistant, "Hair assistant", 4},
    }};
    return rows;
}

TPanelModel::TPanelModel()
{
    for (int i = 0; i < cPanelCount; ++i) {
        FOrder[std::size_t(i)] = TPanelId(i);
        FStates[std::size_t(i)].Visible = !IsPage(TPanelId(i));
    }
    // These two start open, since their heights differ from the collapsed one; the rest keep the
    // default of 27.
    FStates[std::size_t(TPanelId::piSceneImport)].Height = cSceneImportStartHeight;
    FStates[std::size_t(TPanelId::piSceneViewer)].Height = cViewerPanelHeight;
}

void TPanelModel::Changed()
{
    if (FOnChanged)
        FOnChanged();
}

// The setters report even when the value is the same, so a change callback that calls one without
// a check of its own would recurse.
void TPanelModel::SetVisible(TPanelId id, bool value)
{
    FStates[std::size_t(id)].Visible = value;
    Changed();
}

void TPanelModel::SetEnabled(TPanelId id, bool value)
{
    FStates[std::size_t(id)].Enabled = value;
    Changed();
}

void TPanelModel::SetHeight(TPanelId id, std::int32_t height)
{
    FStates[std::size_t(id)].Height = height;
    Changed();
}

void TPanelModel::OpenWithExtra(TPanelId id, std::int32_t extraPixels)
{
    // Without a measuring function the collapsed height is the base: a panel with 4 extra pixels
    // opens at 31, one with 0 at 28 through the minimum below.
    std::int32_t height = FContentHeight ? FContentHeight(id) : cCollapsedHeight;
    // The marker is -1, so adding it unchecked would take a pixel off.
    if (extraPixels != cNoExtraPixels)
        height += extraPixels;
    // Whatever the content, an open panel must not read as collapsed.
    SetHeight(id, std::max(height, cCollapsedHeight + 1));
}

void TPanelModel::ShowAllPanels()
{
    // The stack order comes back whatever hiding and showing did; the pages keep their places below.
    std::array<TPanelId, cPanelCount> order{};
    std::size_t n = 0;
    for (int i = 0; i < cStackPanelCount; ++i) {
        order[n++] = TPanelId(i);
        FStates[std::size_t(i)].Visible = true;
    }
    // Pages are taken in their present order, so earlier moves among them survive. The 11 stack
    // panels and 8 pages fill the array exactly.
    for (TPanelId id : FOrder)
        if (IsPage(id))
            order[n++] = id;
    FOrder = order;
    Changed();
}

void TPanelModel::MoveToEnd(TPanelId id)
{
    const auto at = std::find(FOrder.begin(), FOrder.end(), id);
    // Those behind the panel move up one place and keep their order: A B C D with B moved gives A
    // C D B. The search must succeed, as at + 1 is not valid from the end.
    std::rotate(at, at + 1, FOrder.end());
    Changed();
}

void TPanelModel::SetLayout(TLayoutMode mode)
{
    FLayout = mode;
    Changed();
}

void TPanelModel::SetViewerFullScreen(bool value)
{
    // Only the flag changes here; collapsing the viewer's panel is a separate call.
    FViewerFullScreen = value;
    Changed();
}

} // namespace tl::app
