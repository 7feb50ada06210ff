#pragma once
// The operation history bound to the window's core: the Simulation history page (list, a line loaded
// back, deleted, rewritten, saved, the last files kept), the recorded-imports box (panel load and
// full replay through the dispatcher), the restore after a restart, the restart itself, and the
// "Vertices by RIP files" page. The commands that exist are registered here; the others plug into
// Dispatcher() as they are built.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/editing/history/HistoryList.h"
#include "app/editing/history/Replay.h"
#include "app/editing/history/RipVertices.h"

namespace tl::app {

class TMainForm;

inline constexpr const char* cRestartHelper = "tressloom-restart";
inline constexpr const char* cRestoreArgument = "restore";
inline constexpr const char* cRestoreName = "Restore";
/// Set in the environment: the restore's end is one line on standard output (RestoreReport).
inline constexpr const char* cReportRestoreVariable = "TRESSLOOM_REPORT_RESTORE";
inline constexpr const char* cRestoreReportPrefix = "restore: ";
inline constexpr std::int32_t cDeleteKey = 46;
inline constexpr std::int32_t cEnterKey = 13;
// The buttons the page adds to the window's controls (their captions too).
inline constexpr const char* cSimulationHistoryButton = "Simulation history";
inline constexpr const char* cKeepLastRecordedImportsButton = "Keep last recorded imports";
inline constexpr const char* cRipVerticesButton = "Select vertices by RIP files";

/// One line: "restore: completed after 12 lines"; "restore: ended after 7 lines: line 4 (Import
/// collision) failed: <what its command told>" when a line failed and the replay went on;
/// "restore: stopped after 3 lines: <message>"; "restore: stopped after 3 lines" for the close. N is
/// the lines the replay went through (applied or failed): a restart resumes after them.
[[nodiscard]] std::string RestoreReport(const TReplayResult& result);

class THistoryPage final : public TReplayTarget
{
public:
    /// Takes the form's restore timer and its "Simulation parameters" record, and binds the buttons
    /// that open the pages (added to the controls when missing); all are given back on destruction.
    /// Made before the window so that the window shows the buttons. The form must outlive the page.
    explicit THistoryPage(TMainForm& form);
    ~THistoryPage() override;
    THistoryPage(const THistoryPage&) = delete;
    THistoryPage& operator=(const THistoryPage&) = delete;

    /// The commands the replay runs: register a command here when it is built.
    [[nodiscard]] TReplayDispatcher& Dispatcher() { return FDispatcher; }

    // ---- Simulation history page ----------------------------------------------------------------
    void ShowSimulationHistory();
    /// The page's list: "3:Fixed vertices" entries, rebuilt on opening and after a deletion.
    [[nodiscard]] const std::vector<THistoryEntry>& Entries() const { return FEntries; }
    /// The list widgets follow the entries of the history page (false) or of the RIP page (true).
    std::function<void(bool ripPage)> FOnEntriesChanged;
    /// A click on the entry: its line's values into the controls, its selection onto its item.
    void ApplyHistoryLine(std::size_t entry);
    /// Key down in the list: Delete removes the entry's line.
    void EditHistoryLine(std::size_t entry, std::int32_t key);
    /// "Modify the line": the entry's line rewritten from the controls and the selection.
    void ModifyHistoryLine(std::size_t entry);
    /// "Save" with the typed name.
    void SaveHistory(const std::string& typedName);
    /// "Keep last recorded imports" of the Utilities panel; the box's list is refilled.
    void KeepLastRecordedImports();

    // ---- Recorded imports, restore and restart ----------------------------------------------------
    /// A choice in the recorded-imports box: a panel load or the full replay of that file.
    TReplayResult ReplayRecordedImports(const std::string& boxText);
    /// Key up in the box: Enter writes the history under the box's text.
    void SaveOrLoadRecordedImports(const std::string& boxText, std::int32_t key);
    /// The restore timer: replays "Restore.rip" once. The close asks too: a restore it came before
    /// replays nothing and reports that it stopped before its first line.
    void RestoreAfterRestart();
    /// "Restart the entire scene": the history as "Restore.rip", the caches and memories saved, the
    /// restart helper started, the settings saved, and the process ended. Any failure before the
    /// helper runs is told and the program stays.
    void RestartScene();
    /// The helper's folder (the executable's); tests point it elsewhere.
    std::filesystem::path FProgramPath;
    /// Ends the process at once (no close handler); tests replace it. Nothing of the process runs
    /// after it, no destructor either: no thread is left to meet the X connection or a context
    /// closed under it, which the orderly close has to avoid.
    std::function<void()> FEndProcess;
    /// Whether the "Cloth" (or "Hair") import button is enabled; true until the imports are wired.
    std::function<bool(TOperation)> FImportEnabled;

    // ---- Vertices by RIP files ----------------------------------------------------------------------
    /// Raises the normals display ("N") and deletes its lines; the window sets it.
    std::function<void()> FRaiseNormals;
    /// The open-file dialog chose this file.
    void OpenRipVertices(const std::filesystem::path& file);
    [[nodiscard]] const TRipVerticesPage& RipVertices() const { return FRipVertices; }
    /// A click on the page's entry.
    void SelectRipVertices(std::size_t entry);
    /// "To memory 1": the selected points appended to the first memory, its count shown.
    void RipSelectionToMemory();
    /// "To memory 2": the selected points appended to the second memory.
    void RipSelectionToSecondMemory();
    /// "Exit" of the RIP page.
    void CloseRipVerticesPanel();

    // TReplayTarget
    std::vector<std::string> SceneEntries() override;
    void SelectSceneItem(std::size_t index) override;
    void SetControlValue(std::string_view id, double value) override;
    void SetControlChecked(std::string_view id, bool checked) override;
    void SetControlItemIndex(std::string_view id, std::int32_t index) override;
    bool IsComboBox(std::string_view id) override;
    std::optional<std::size_t> ActiveVertexCount() override;
    void SelectVertices(const TVertexList& indexes, bool show) override;
    void HideSelection() override;
    void ShowMessage(const std::string& text) override;
    void BeginBusy() override;
    void EndBusy() override;
    bool NoCollisions() override;
    bool UseCachedSprings() override;
    bool ImportEnabled(TOperation operation) override;
    void FinishReplay() override;
    bool StopReplay() override;
    const std::vector<std::string>* History() override;
    TTold Told() override;

private:
    void RefillEntries();
    void HideMainPanels();
    /// The selection points' selected indexes, which the writers record (rebuilt before a rewrite).
    [[nodiscard]] TVertexList SelectedPoints();
    void AppendSelectionToMemory(bool second);
    /// The record's selection onto the item of the label: false, told, when an index is outside.
    bool SelectOnItem(const std::optional<std::string>& itemLabel, const TVertexList& indexes);

    TMainForm& FForm;
    TReplayDispatcher FDispatcher;
    std::vector<THistoryEntry> FEntries;
    TRipVerticesPage FRipVertices;
    bool FRestoreBegun = false;
};

} // namespace tl::app
