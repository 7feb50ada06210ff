#pragma once
// The replay bound to the scene: the parameter controls, the scene import and the selection. It is
// the replay's window (TReplayTarget), it registers the commands that exist (the three imports), and
// it writes the history lines of the scene import from the controls. The window and the headless
// tests and benchmarks use the same binding, so a replay rebuilds what the user's clicks built.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/editing/history/Replay.h"
#include "exchange/SceneImport.h"

namespace tl::simulation {
class TSimulationWorld;
}

namespace tl::app {
class TControlModel;
namespace editing {
class TSelectionEditor;
}

/// The record of an operation from the controls of the replay table, so that writing and replaying
/// use the same controls: "Soft selection" from the soft-selection box, every vertex list from
/// `selection`. Not for the records with a label or a pair without a control ("Change item index",
/// "Generate springs", "Vertices interaction"); a vertex list needs a selection (assertions).
/// A pair that states what the work made in place of what its control asked.
struct TRecordedPair
{
    std::string_view Key;
    TRecordValue Value;
};
/// `made` replaces the controls' values of those pairs: what the work truly built.
[[nodiscard]] std::string RecordFromControls(TOperation operation, const TControlModel& controls,
                                             const TVertexList* selection = nullptr,
                                             std::span<const TRecordedPair> made = {});
/// The scene import's history writer: its clicks and imports as record lines appended to `history`,
/// the imports' values read from the controls. Both must outlive the writer.
[[nodiscard]] exchange::THistoryWriter HistoryWriter(const TControlModel& controls,
                                                     std::vector<std::string>& history);
/// What the imports read from the parameter panels.
[[nodiscard]] exchange::TImportParameters ImportParametersFromControls(const TControlModel& controls);

/// The check of a "Generate springs" record before anything of it changes: the hair actor exists,
/// "Current collision" names a collision item of the world, the selected vertices are the hair's
/// and the head vertices that item's. The hair command registers it with its Run.
[[nodiscard]] std::function<std::optional<std::string>(const TRecord&)>
HairSpringsCheck(const simulation::TSimulationWorld& world);

class TSceneReplay final : public TReplayTarget
{
public:
    /// All must outlive the binding. `history` takes the lines the scene import records.
    TSceneReplay(TControlModel& controls, exchange::TSceneImport& import,
                 editing::TSelectionEditor& selection, exchange::THostExchangePort& port,
                 std::vector<std::string>& history);

    /// The scene import's history writer.
    void WireHistory();
    /// The soft-selection box and its iterations onto the selection (where no window wires them).
    void WireSoftSelection();
    /// The commands of what exists now: "Import collision", "Import cloth", "Import hair".
    void RegisterCommands(TReplayDispatcher& dispatcher);

    // Clicks, as the window's buttons make them.
    void ClickSceneItem(std::int32_t index);
    bool ImportCollisionItem();
    bool ImportCloth();
    bool ImportHair();

    // TReplayTarget
    std::vector<std::string> SceneEntries() override;
    void SelectSceneItem(std::size_t index) override;
    void SetControlValue(std::string_view id, double value) override;
    void SetControlChecked(std::string_view id, bool checked) override;
    void SetControlItemIndex(std::string_view id, std::int32_t index) override;
    bool IsComboBox(std::string_view id) override;
    std::optional<std::size_t> ActiveVertexCount() override;
    void SelectVertices(const TVertexList& indexes, bool show) override;
    void HideSelection() override { FPointsShown = false; }
    void ShowMessage(const std::string& text) override { FPort.ShowMessage(text); }
    void BeginBusy() override { FPort.BeginBusy(); }
    void EndBusy() override { FPort.EndBusy(); }
    bool NoCollisions() override;
    bool UseCachedSprings() override;
    bool ImportEnabled(TOperation operation) override;
    /// The program closes: a wait on the host ends unanswered, and the replay with it.
    bool StopReplay() override { return FPort.StopWaiting(); }
    const std::vector<std::string>* History() override { return &FHistory; }

    [[nodiscard]] bool PointsShown() const { return FPointsShown; }

private:
    /// The selection follows the import's active item (its points rebuilt whole when it changed).
    void FollowActiveItem();

    TControlModel& FControls;
    exchange::TSceneImport& FImport;
    editing::TSelectionEditor& FSelection;
    exchange::THostExchangePort& FPort;
    std::vector<std::string>& FHistory;
    bool FPointsShown = false;
};

} // namespace tl::app
