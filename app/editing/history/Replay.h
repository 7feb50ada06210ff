#pragma once
// The replay of a history file: one dispatcher keyed by operation. A table row per operation says
// which controls its pairs go to, whether a skip flag passes it over, and whether it takes the soft
// and selection steps; the command each operation finally runs is a handler registered from outside,
// so the commands can be plugged in as they are built. Every line is checked whole (piece count,
// values, indexes against the active mesh, the handler's own check) before anything of it changes,
// and the replay stops at the first line it cannot apply, keeping every line before it.
#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/controls/Panels.h"
#include "app/editing/history/OperationRecords.h"

namespace tl::app {

inline constexpr const char* cHostListFirstMessage = "Please press Host List first!";

// The control ids the replay and the page set from records.
inline constexpr std::string_view cSoftSelectionBox = "Soft selection extension iterations";
inline constexpr std::string_view cSoftSelectionIterations = "Soft selection iterations";
inline constexpr std::string_view cScaleRadio = "Scale per cent";
inline constexpr std::string_view cSoftnessRadio = "Softness per cent";

/// Which flag of the "[ Recorded imports ]" group makes the full replay pass an operation over.
enum class TReplaySkip : std::uint8_t
{
    rsNever,
    rsNoCollisions,    ///< "No collisions"
    rsUseCachedSprings ///< "Direct springs": the springs come from the cache
};

/// What the replay does with the record's vertex list before the command runs.
enum class TReplaySelection : std::uint8_t
{
    rsNone,
    rsShown,      ///< the points show the selection, and are hidden after the command
    rsColoursOnly ///< the selection is painted, the points neither shown nor hidden
};

/// One row of the replay table.
struct TReplayRow
{
    TOperation Operation;
    /// The control each pair goes to, in pair order; empty for pairs that set no control (labels,
    /// vertex lists, "Soft selection", which takes the soft order).
    std::span<const std::string_view> Controls;
    TReplaySkip Skip = TReplaySkip::rsNever;
    TReplaySelection Selection = TReplaySelection::rsNone;
    /// Whether the record runs a command (a handler must be registered for it to replay).
    bool Command = true;
    /// The radio button the record checks before its values ("Create elastic" and its twin).
    std::string_view Radio{};
};

[[nodiscard]] const TReplayRow& ReplayRow(TOperation operation);

/// What the replay asks of the window. Every call is on the GUI thread.
class TReplayTarget
{
public:
    virtual ~TReplayTarget() = default;
    // Scene list.
    [[nodiscard]] virtual std::vector<std::string> SceneEntries() = 0;
    /// Selects the entry and runs its click, which records a "Change item index" line.
    virtual void SelectSceneItem(std::size_t index) = 0;
    // Controls: setting a value or a check runs the control's handler as a click would.
    virtual void SetControlValue(std::string_view id, double value) = 0;
    virtual void SetControlChecked(std::string_view id, bool checked) = 0;
    virtual void SetControlItemIndex(std::string_view id, std::int32_t index) = 0;
    [[nodiscard]] virtual bool IsComboBox(std::string_view id) = 0;
    // Selection.
    /// The vertex count of the active display mesh's first mesh object; nullopt without one.
    [[nodiscard]] virtual std::optional<std::size_t> ActiveVertexCount() = 0;
    /// Rebuilds the points (positions and colours together) of the active mesh with the indexes
    /// selected (they were checked); shows the points when asked.
    virtual void SelectVertices(const TVertexList& indexes, bool show) = 0;
    virtual void HideSelection() = 0;
    // The rest.
    virtual void ShowMessage(const std::string& text) = 0;
    virtual void BeginBusy() = 0;
    virtual void EndBusy() = 0;
    [[nodiscard]] virtual bool NoCollisions() = 0;
    [[nodiscard]] virtual bool UseCachedSprings() = 0;
    /// Whether the "Cloth" (or "Hair") import button is enabled.
    [[nodiscard]] virtual bool ImportEnabled(TOperation operation) = 0;
    /// The end of a full replay: the focus to "Scene import", the viewer's and the Simulate panel's
    /// header clicks.
    virtual void FinishReplay() {}
    /// True once the replay must end before its next line (the program closes): it stops there
    /// without a word, keeping the lines it applied.
    [[nodiscard]] virtual bool StopReplay() { return false; }
    /// The session's history: a command that made what its line records wrote that line again, so a
    /// line whose command wrote none (cut by the close, or failed and told) is not counted as
    /// applied. Null for a target that keeps no history: its commands count once they return.
    [[nodiscard]] virtual const std::vector<std::string>* History() { return nullptr; }

    /// What the window has told the user (its boxes, or their log lines while it closes): how many
    /// times, and the last text. A line whose command made nothing is reported with what it told.
    struct TTold
    {
        std::size_t Count = 0;
        std::string Last;
    };
    [[nodiscard]] virtual TTold Told() { return {}; }
};

/// A command the replay runs for one operation.
struct TReplayHandler
{
    /// Refuses the record before anything of it changes (an unknown collision item, a missing
    /// actor): the reason, and the replay stops as not compatible. Optional.
    std::function<std::optional<std::string>(const TRecord& record)> Check;
    /// Runs the command as the user's click would, with the controls and the selection already set.
    /// It reports its own failures; the replay goes on with the next line.
    std::function<void(const TRecord& record)> Run;
};

enum class TReplayEnd : std::uint8_t
{
    reCompleted,
    reStopped,       ///< a line could not be applied: the message says which and why
    reStoppedSilent, ///< a disabled "Cloth" or "Hair" import button, or the program closing
    reRefused        ///< nothing replayed (a second full replay, an empty scene list, no file)
};

/// A line the replay went past without applying it: its command made nothing (it told why), or the
/// scene list has no item of its label. The lines after it still ran.
struct TReplayFailure
{
    std::size_t LineNumber = 0; ///< 1-based
    std::string Operation;
    std::string Reason;
};

struct TReplayResult
{
    TReplayEnd End = TReplayEnd::reCompleted;
    /// The lines that ran to their end: a line whose command made nothing is not among them.
    std::size_t LinesApplied = 0;
    std::string Message; ///< shown to the user; empty when nothing was said
    std::vector<TReplayFailure> Failures;
    /// Why a silent stop or refusal ended it (a disabled import button, a second full replay), for
    /// the restore's report only; empty for the close, and when Message says it.
    std::string StopReason;

    /// The lines the replay went through, applied or failed, in file order: a restart resumes after
    /// them.
    [[nodiscard]] std::size_t LinesDone() const { return LinesApplied + Failures.size(); }
};

/// The message of a line the replay stops at: "This RIP file is not compatible." and where, why.
[[nodiscard]] std::string NotCompatibleAt(std::size_t lineNumber, std::string_view reason);
/// The message of a line whose command this program cannot run yet.
[[nodiscard]] std::string NotAvailableAt(std::size_t lineNumber, std::string_view operationName);

class TReplayDispatcher
{
public:
    /// The command of an operation; a later registration replaces an earlier one.
    void Register(TOperation operation, TReplayHandler handler);
    void Unregister(TOperation operation);
    [[nodiscard]] bool Registered(TOperation operation) const;

    /// Replays the lines in order. `fault` is a damage the file reader found after the last line
    /// (its 1-based line number and reason): the replay stops there after the lines before it.
    TReplayResult Replay(TReplayTarget& target, std::span<const std::string> lines,
                         std::optional<std::pair<std::size_t, std::string>> fault = std::nullopt) const;

    /// Panel load: only the records of the open panel set its controls (a later line of the same
    /// operation wins); no command runs and the selection stays. Stops at the first line of those
    /// operations that does not read.
    TReplayResult LoadPanel(TReplayTarget& target, TPanelId panel, std::span<const std::string> lines) const;

    /// Sets the controls of the record's pairs (not the soft selection box).
    static void SetRecordControls(TReplayTarget& target, const TRecord& record);

private:
    /// The reason the record cannot be replayed here, or nullopt; changes nothing.
    [[nodiscard]] std::optional<std::string> CheckLine(TReplayTarget& target, const TRecord& record,
                                                       std::size_t lineNumber, bool& notAvailable) const;
    void ApplyLine(TReplayTarget& target, const TRecord& record) const;

    std::array<TReplayHandler, cOperationCount> FHandlers{};
};

/// "Recorded imports" chose the file: with `openPanel` (the first open of Simulate, Collision
/// parameters, Dynamic parameters, Forces and Springs) only that panel's values are loaded; otherwise
/// the full replay, once per run (`replaying` is set when it begins and stays set). A file that cannot
/// be read, or an empty scene list, is told and nothing is replayed; the busy phase ends on every path.
TReplayResult ReplayRecordedImports(const TReplayDispatcher& dispatcher, TReplayTarget& target,
                                    const std::filesystem::path& file, std::optional<TPanelId> openPanel,
                                    bool& replaying);

/// The operations whose records a panel load reads for that panel; empty for other panels.
[[nodiscard]] std::span<const TOperation> PanelLoadOperations(TPanelId panel);

} // namespace tl::app
