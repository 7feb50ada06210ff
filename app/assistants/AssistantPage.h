#pragma once
// What the cloth and hair assistants share: the form's commands they run (one seam, so the window
// wires them to its editing commands and tests record them), the page's own controls (the
// questions and choices, in a control model of their own, so widgets bind to them as to the
// window's), the vertex-group buttons, the soft-selection choices and the "Dynamic wind" boxes.
// Every parameter is set through the window's control model, so each control's handler runs.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/controls/ControlModel.h"
#include "app/controls/Panels.h"
#include "foundation/VectorLists.h"

namespace tl::app {
class TMainForm;
}

namespace tl::app::assistants {

/// The form's operations the assistants run, each named after it. Each is the command as the window
/// runs it: it reads its parameters from the controls and its vertices from the selection points,
/// refuses with its own message, records itself in the history and uploads what it changed. An unset
/// member is skipped.
struct TAssistantCommands
{
    std::function<void()> ImportCloth;                    ///< "Cloth" of "Scene import"
    std::function<void()> BuildSelfCollisionForSelection; ///< self collision of the selection
    std::function<void()> RigidifyByExtension;
    std::function<void()> RigidifyByNeighborhood;
    std::function<void()> NailToCollision;
    std::function<void()> AddLayer;
    std::function<void()> SetAnimatedByHost;
    std::function<void()> SelectNeighbors;             ///< "Neighbors" of "Vertices selection"
    std::function<void()> SelectVerticesFromCollision; ///< the hair attachment's command
    /// A selection-memory command: "M1R", "INV", "MC", "M+", "M-" or "MR".
    std::function<void(const std::string&)> RunSelectionCommand;
    std::function<void()> LoadLastDynamicWind;
    std::function<void()> GenerateDynamicWind;
    std::function<void()> ToggleStaticSimulation;
    std::function<void()> ToggleDynamicSimulation;
};

/// One vertex group of a page: its list (a field of the form) and its two buttons' ids.
struct TVertexGroup
{
    foundation::TIntegerList* List;
    std::string_view AddButton;
    std::string_view ResetButton;
};

inline constexpr const char* cAddSelectionCaption = "Add selection";
inline constexpr const char* cSeeSelectionCaption = "See selection";
inline constexpr const char* cNoClothActor = "The cloth-actor does not exist!";

/// A group box of a page: its caption and the ids of its controls in order. An item that is the
/// caption of a nested section places that section's box there.
struct TPageSection
{
    std::string_view Caption;
    std::span<const std::string_view> Items;
    bool Nested = false;
};

/// Rows of the pages' own controls.
[[nodiscard]] constexpr TControlRow PageControl(std::string_view id, TControlKind kind,
                                                std::string_view caption, bool checked = false,
                                                std::string_view group = {}, bool enabled = true)
{
    TControlRow row{};
    row.Id = id;
    row.Kind = kind;
    row.Caption = caption;
    row.Checked = checked;
    row.Group = group;
    row.Enabled = enabled;
    return row;
}
[[nodiscard]] constexpr TControlRow PageBox(std::string_view caption, bool checked = false,
                                            bool enabled = true)
{
    return PageControl(caption, TControlKind::ckCheckBox, caption, checked, {}, enabled);
}
[[nodiscard]] constexpr TControlRow PageRadio(std::string_view caption, std::string_view group,
                                              bool checked = false)
{
    return PageControl(caption, TControlKind::ckRadioButton, caption, checked, group);
}
[[nodiscard]] constexpr TControlRow PageButton(std::string_view id, std::string_view caption)
{
    return PageControl(id, TControlKind::ckButton, caption);
}

/// The controls and behaviour both pages have.
class TAssistantPage
{
public:
    TAssistantPage(TMainForm& form, TAssistantCommands& commands, TPanelId page);
    virtual ~TAssistantPage() = default;
    TAssistantPage(const TAssistantPage&) = delete;
    TAssistantPage& operator=(const TAssistantPage&) = delete;

    /// The page's controls (captions as ids; group buttons "<group> Add selection" and "<group> Reset").
    [[nodiscard]] TControlModel& Controls() { return FControls; }
    [[nodiscard]] TControl& Control(std::string_view id) { return FControls[id]; }
    [[nodiscard]] const std::vector<TVertexGroup>& Groups() const { return FGroups; }
    /// The page's group boxes, in order.
    [[nodiscard]] std::span<const TPageSection> Sections() const { return FSections; }
    [[nodiscard]] TMainForm& Form() { return FForm; }
    /// A group's "Add selection" button under the mouse: "See selection" while Ctrl is held.
    void GroupButtonMouseMove(std::string_view addButton, bool ctrl);

    /// The assistant import ("With assistant" checked): the assistant's defaults into the controls,
    /// the cloth import (twice: the first click opens its panel), then the page is shown. False when
    /// the import made no cloth actor.
    bool ImportWithAssistant();

protected:
    /// The page's rows (static: the controls keep views of their texts).
    void AddRows(std::span<const TControlRow> rows);
    /// A vertex group whose two buttons are rows of the page.
    void AddGroup(foundation::TIntegerList& list, std::string_view addButton, std::string_view resetButton);
    /// The caption of the checked radio button of the ids, or empty.
    [[nodiscard]] std::string Chosen(std::initializer_list<const char*> ids);
    /// The soft-selection passes of the checked "10", "20" or "30" radio button (10 when none).
    [[nodiscard]] std::int32_t ChosenPasses();
    void Message(const std::string& text);
    void Repaint();
    void AllPoints(foundation::TVector4f color);
    /// Every point normal, then the listed vertices (those the points have) selected.
    void SelectOnly(const foundation::TIntegerList& list);
    /// Exactly these points selected, in the window's selection model (which the points mirror).
    void PaintSelection(const std::vector<std::int32_t>& selected);
    /// Soft selection over `passes` rings: the "Extension iterations" box off, its passes, on again.
    void SpreadBySoftSelection(std::int32_t passes);
    /// The run parameters both assistants set; the gravity value only when given.
    void SetRunParameters(bool setGravity);
    /// With "Tie all vertices to collision": every vertex nailed with the nail stiffness.
    void TieAllVertices(double soft);
    /// A rigid group stiffened by neighbourhood within the distance (spread by soft selection first
    /// when asked).
    void StiffenRigidGroup(double distance, bool spread);
    /// Steps after the set-up: the page hidden and the panels shown (by the caller), the wind and
    /// the start.
    void WindAndStart();
    static void Run(const std::function<void()>& command)
    {
        if (command)
            command();
    }
    /// Sets a window control's value (its handler runs).
    void Set(std::string_view id, double value);
    void Check(std::string_view id, bool checked);

    TMainForm& FForm;
    TAssistantCommands& FCommands;
    const TPanelId FPage;
    TControlModel FControls;
    std::vector<TVertexGroup> FGroups;
    std::span<const TPageSection> FSections;

private:
    void AddSelection(const TVertexGroup& group, TControl& button);
};

} // namespace tl::app::assistants
