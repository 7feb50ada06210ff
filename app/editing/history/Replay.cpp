/*
 * Applies recorded history lines to a target again, in one of two modes. A full replay walks the
 * lines in order: it selects the scene item a line names, or checks the record, sets its controls
 * and vertex selection and runs the command registered for its operation. A panel load sets
 * controls from the lines of one panel and runs no command. Both modes depend on one constant
 * table, indexed by the operation's number like the handlers. Handlers must be registered before a
 * full replay, which stops when it checks a command line that has none.
 */
#include "app/editing/history/Replay.h"

#include <algorithm>

#include "app/editing/history/HistoryList.h"
#include "foundation/Assert.h"

namespace tl::app {
namespace {

using enum TOperation;
using S = TReplaySelection;
using K = TReplaySkip;
using sv = std::string_view;

// The controls of each record's pairs, in pair order ("" for a pair that sets none).
constexpr sv cNone[] = {""};
// Controls are matched to values by position alone: entry i receives value i of the record. An
// entry added or moved here without the same change in the record's pairs sends the later values
// to the wrong controls.
constexpr sv cImportCollision[] = {"Collision distance", "Friction value", "Use animation",
                                   "Collision SubDivide"};
constexpr sv cImportCloth[] = {"Stretch",
                               "Softness",
                               "Node weight",
                               "Self collision apply distance",
                               "Self collision distance",
                               "Detection distance",
                               "Self collision method",
                               "Self collision direction",
                               "Dynamic SubDivide",
                               "Dynamic subdivision length",
                               "Use vertices extension",
                               "Extension count",
                               "Extension softness",
                               "Use vertices neighborhood",
                               "Neighborhood distance",
                               "Neighborhood softness",
                               "Distance min",
                               "Minimum distance",
                               "Spring reduction",
                               "Tetra meshing",
                               "Tetra softness",
                               "Detection by extension"};
// The cloth list without "Detection distance", the two tetra controls and "Detection by
// extension", so 18 entries instead of 22. The positions differ from the sixth entry on: "Self
// collision method" is index 6 for cloth and 5 for hair, so the two lists can't be exchanged.
constexpr sv cImportHair[] = {"Stretch",
                              "Softness",
                              "Node weight",
                              "Self collision apply distance",
                              "Self collision distance",
                              "Self collision method",
                              "Self collision direction",
                              "Dynamic SubDivide",
                              "Dynamic subdivision length",
                              "Use vertices extension",
                              "Extension count",
                              "Extension softness",
                              "Use vertices neighborhood",
                              "Neighborhood distance",
                              "Neighborhood softness",
                              "Distance min",
                              "Minimum distance",
                              "Spring reduction"};
constexpr sv cSimulationParameters[] = {"Inertia",       "Floor collision in Y", "Gravity",
                                        "Gravity value", "Air resistance",       "Air resistance value",
                                        "Inflate",       "Inflate value",        "Nb Sub Samples",
                                        "Nb iterations", "Fast animation",       "Fast animation refinement"};
// The third pair is the soft selection flag. It has no control here because ApplyLine and
// LoadPanel switch that box themselves, at a moment of their own; its iteration count is set like
// an ordinary value. The lists below with cSoftSelectionIterations follow the same pattern.
constexpr sv cGenerateSprings[] = {"Hair softness", "", "", cSoftSelectionIterations, "", ""};
constexpr sv cNail[] = {"Group soft", "", cSoftSelectionIterations, ""};
constexpr sv cCollisionDistance[] = {"Group collision distance", "", cSoftSelectionIterations, ""};
constexpr sv cNodeWeight[] = {"Group node weight", "", cSoftSelectionIterations, ""};
// Shared by "Create elastic" and "Create softness pour cent": the two records fill the same
// controls, and the radio button in their rows tells them apart.
constexpr sv cElastic[] = {
    "Per cent value", "Scale horizontal", "Scale vertical", "", cSoftSelectionIterations, ""};
constexpr sv cRigidityExtension[] = {"Rigidify extension count", "Rigidify extension softness",
                                     "Spring reduction",         "",
                                     cSoftSelectionIterations,   ""};
constexpr sv cRigidityNeighborhood[] = {"Rigidify neighborhood distance",
                                        "Rigidify neighborhood softness",
                                        "Rigidify distance min",
                                        "Rigidify minimum distance",
                                        "Rigidify selection",
                                        "Rigidify neighbors",
                                        "Spring reduction",
                                        "",
                                        cSoftSelectionIterations,
                                        ""};
constexpr sv cSelfCollisionList[] = {"Detection distance", ""};
constexpr sv cAddLayer[] = {"Layer collision distance", ""};
// The "Soft" spin edit of the Vertices interactions page belongs to the window's page, not to every
// control model the replay runs on: the command's handler sets it from the record.
constexpr sv cInteraction[] = {""};
constexpr sv cSelfCollision[] = {"Self collision distance"};

// A row gives the operation, its controls, the condition under which a full replay skips it, how
// its vertices are selected, whether a command runs, and the radio button to check first, if there
// is one. The two rows with false run no handler: the scene item is selected by Replay itself, and
// for the simulation parameters setting the controls is the whole effect.
constexpr std::array<TReplayRow, cOperationCount> cRows{{
    {opChangeItemIndex, cNone, K::rsNever, S::rsNone, false},
    {opImportCollision, cImportCollision, K::rsNoCollisions, S::rsNone, true},
    {opImportCloth, cImportCloth, K::rsNever, S::rsNone, true},
    {opImportHair, cImportHair, K::rsNever, S::rsNone, true},
    {opSimulationParameters, cSimulationParameters, K::rsNever, S::rsNone, false},
    // The hair's head and selected vertices belong to the hair mesh: its handler checks and paints them.
    {opGenerateSprings, cGenerateSprings, K::rsNever, S::rsNone, true},
    {opNailToCollision, cNail, K::rsNever, S::rsShown, true},
    {opApplyCollisionDistance, cCollisionDistance, K::rsNever, S::rsShown, true},
    {opChangeNodeWeight, cNodeWeight, K::rsNever, S::rsShown, true},
    {opCreateElastic, cElastic, K::rsNever, S::rsShown, true, cScaleRadio},
    // The cache keeps the slacks as this record left them: replayed on them it would apply twice.
    {opCreateSoftnessPourCent, cElastic, K::rsUseCachedSprings, S::rsShown, true, cSoftnessRadio},
    {opRigidityVerticesExtension, cRigidityExtension, K::rsUseCachedSprings, S::rsShown, true},
    {opRigidityVerticesNeighborhood, cRigidityNeighborhood, K::rsUseCachedSprings, S::rsShown, true},
    {opSelfCollisionByExtension, cSelfCollisionList, K::rsNever, S::rsShown, true},
    {opSelfCollisionByNeighborhood, cSelfCollisionList, K::rsNever, S::rsShown, true},
    {opAddLayer, cAddLayer, K::rsNever, S::rsShown, true},
    {opFixedVertices, cNone, K::rsNever, S::rsShown, true},
    {opAnimatedByHost, cNone, K::rsNever, S::rsShown, true},
    {opReactToInflate, cNone, K::rsNever, S::rsShown, true},
    {opNoInflate, cNone, K::rsNever, S::rsShown, true},
    {opNoCollideForCurrentCollision, cNone, K::rsNoCollisions, S::rsColoursOnly, true},
    {opNoCollideForCurrentCloth, cNone, K::rsNever, S::rsShown, true},
    {opNoSelfCollideForCurrentCloth, cNone, K::rsNever, S::rsShown, true},
    {opCollisionVerticesSelection, cNone, K::rsNever, S::rsShown, true},
    {opClothVerticesSelection, cNone, K::rsNever, S::rsShown, true},
    {opVerticesInteraction, cInteraction, K::rsNever, S::rsNone, true},
    {opSelfCollision, cSelfCollision, K::rsNever, S::rsNone, true},
}};

// ReplayRow indexes the table without searching, so row i must hold operation i. With the
// collision and cloth imports swapped, index 1 would hold operation 2 and the build would fail,
// instead of each record being replayed with the other's controls.
constexpr bool RowsMatchSchemas()
{
    for (std::size_t i = 0; i < cRows.size(); ++i)
        if (static_cast<std::size_t>(cRows[i].Operation) != i)
            return false;
    return true;
}
static_assert(RowsMatchSchemas(), "one replay row per operation, in operation order");

constexpr TOperation cSimulatePanel[] = {opSimulationParameters};
constexpr TOperation cCollisionPanel[] = {opImportCollision};
// Both imports fill the same panel. LoadPanel applies the matching lines in file order, so where a
// cloth and a hair line set the same control, the later line's value remains.
constexpr TOperation cDynamicPanel[] = {opImportCloth, opImportHair};
constexpr TOperation cForcesPanel[] = {opRigidityVerticesExtension, opRigidityVerticesNeighborhood};

/// Ends the replay's busy phase on every way out.
class TReplayBusy
{
public:
    // Busy phases nest: ReplayRecordedImports opens one, and Replay or LoadPanel opens a second
    // inside it. The target therefore gets two BeginBusy calls before the first EndBusy and has to
    // count them rather than keep a flag.
    explicit TReplayBusy(TReplayTarget& target) : FTarget(target) { FTarget.BeginBusy(); }
    ~TReplayBusy() { FTarget.EndBusy(); }
    TReplayBusy(const TReplayBusy&) = delete;
    TReplayBusy& operator=(const TReplayBusy&) = delete;

private:
    TReplayTarget& FTarget;
};

/// Whether the line's command made what the line records: it wrote a line of the same operation
/// after the `recorded` lines the history held before it. A line of another operation alone (the
/// host list asked again after a refused import) is not its own.
bool RecordedAgain(TReplayTarget& target, const TRecord& record, std::size_t recorded)
{
    const std::vector<std::string>* history = target.History();
    // Without a command, a written form or a history there is nothing to compare, so the line
    // counts as done.
    if (!ReplayRow(record.Schema->Operation).Command || !record.Schema->Written || history == nullptr)
        return true;
    // With 5 lines before the command and 7 after it, the lines at index 5 and 6 are searched. The
    // minimum keeps the start inside the vector if the command shortened the history; the search
    // range is then empty and the answer is false.
    return std::any_of(
        history->begin() + std::ptrdiff_t(std::min(recorded, history->size())), history->end(),
        [&record](const std::string& line) { return RecordOperationName(line) == record.Schema->Name; });
}

// Takes over the result gathered so far, so the count of applied lines and the failures already
// noted survive the stop. The message is shown before it is moved into the result.
TReplayResult Stop(TReplayTarget& target, TReplayResult result, std::string message)
{
    target.ShowMessage(message);
    result.End = TReplayEnd::reStopped;
    result.Message = std::move(message);
    return result;
}

// Shows nothing to the user: the reason goes into StopReason and Message is left alone, so a
// caller that wants to report the stop has to read that field.
TReplayResult StopSilently(TReplayResult result, std::string reason = {})
{
    result.End = TReplayEnd::reStoppedSilent;
    result.StopReason = std::move(reason);
    return result;
}

} // namespace

const TReplayRow& ReplayRow(TOperation operation)
{
    return cRows[static_cast<std::size_t>(operation)];
}

std::span<const TOperation> PanelLoadOperations(TPanelId panel)
{
    switch (panel) {
    case TPanelId::piSimulate:
        return cSimulatePanel;
    case TPanelId::piCollisionParameters:
        return cCollisionPanel;
    case TPanelId::piDynamicParameters:
        return cDynamicPanel;
    case TPanelId::piForcesAndSprings:
        return cForcesPanel;
    default:
        // A panel without recorded operations gives an empty span; LoadPanel then matches no line
        // and returns with nothing applied.
        return {};
    }
}

std::string NotCompatibleAt(std::size_t lineNumber, std::string_view reason)
{
    std::string text = cNotCompatibleMessage;
    text += " (line ";
    text += std::to_string(lineNumber);
    text += ": ";
    text += reason;
    text += ')';
    return text;
}

std::string NotAvailableAt(std::size_t lineNumber, std::string_view operationName)
{
    std::string text = "\"";
    text += operationName;
    text += "\" is not available in this version: the replay stops at line ";
    text += std::to_string(lineNumber);
    text += '.';
    return text;
}

// An operation has one handler, and registering again replaces the earlier one. Run is required
// because CheckLine takes its absence to mean that the operation is not available; Check is
// optional.
void TReplayDispatcher::Register(TOperation operation, TReplayHandler handler)
{
    TL_ASSERT(handler.Run != nullptr, "a replay handler runs a command");
    FHandlers[static_cast<std::size_t>(operation)] = std::move(handler);
}

void TReplayDispatcher::Unregister(TOperation operation)
{
    FHandlers[static_cast<std::size_t>(operation)] = {};
}

bool TReplayDispatcher::Registered(TOperation operation) const
{
    return FHandlers[static_cast<std::size_t>(operation)].Run != nullptr;
}

void TReplayDispatcher::SetRecordControls(TReplayTarget& target, const TRecord& record)
{
    const TReplayRow& row = ReplayRow(record.Schema->Operation);
    if (!row.Radio.empty())
        target.SetControlChecked(row.Radio, true);
    // The shorter of the two lists ends the loop. The kind is taken from the schema and the value
    // from the record, so both must describe the same pair: the typed accessors throw when the
    // stored alternative differs.
    for (std::size_t i = 0; i < row.Controls.size() && i < record.Values.size(); ++i) {
        const std::string_view id = row.Controls[i];
        if (id.empty())
            continue;
        switch (record.Schema->Pairs[i].Kind) {
        case TRecordValueKind::rvReal:
            target.SetControlValue(id, record.Real(i));
            break;
        case TRecordValueKind::rvInteger:
            // A combo box records the position of its chosen item, so the integer is an item index
            // there and a plain value in other controls.
            if (target.IsComboBox(id))
                target.SetControlItemIndex(id, record.Integer(i));
            else
                target.SetControlValue(id, record.Integer(i));
            break;
        case TRecordValueKind::rvBoolean:
            target.SetControlChecked(id, record.Boolean(i));
            break;
        // Labels and vertex lists have no control to go to; they reach the command through the
        // record or the selection.
        default:
            break;
        }
    }
}

// Runs before ApplyLine sets anything, so a refused line leaves the controls and the selection as
// they were. Returns the message to stop with, or nullopt when the line may be applied. The
// handler's own check comes last, once the active mesh and the vertex indexes have passed.
std::optional<std::string> TReplayDispatcher::CheckLine(TReplayTarget& target, const TRecord& record,
                                                        std::size_t lineNumber, bool& notAvailable) const
{
    const TReplayRow& row = ReplayRow(record.Schema->Operation);
    const TReplayHandler& handler = FHandlers[static_cast<std::size_t>(row.Operation)];
    notAvailable = false;
    if (row.Command && !handler.Run) {
        notAvailable = true;
        return NotAvailableAt(lineNumber, record.Schema->Name);
    }
    if (row.Selection != TReplaySelection::rsNone) {
        const TVertexList* list = record.SelectedVertices();
        const std::optional<std::size_t> count = target.ActiveVertexCount();
        if (!count)
            return NotCompatibleAt(lineNumber, "there is no active mesh to select its vertices on");
        // Indexes count from 0: on a mesh of 10 vertices, 9 passes and 10 is refused.
        if (list)
            if (auto outside = FirstIndexOutside(*list, *count))
                return NotCompatibleAt(lineNumber, "vertex " + std::to_string(*outside) + " is beyond the " +
                                                       std::to_string(*count) +
                                                       " vertices of the active mesh");
    }
    if (handler.Check)
        if (auto refused = handler.Check(record))
            return NotCompatibleAt(lineNumber, *refused);
    return std::nullopt;
}

// Expects a record that CheckLine has accepted, since it calls the handler and selects the
// vertices without testing them again. The order is fixed: the command has to find its values, its
// selection and the soft selection already in place.
void TReplayDispatcher::ApplyLine(TReplayTarget& target, const TRecord& record) const
{
    const TReplayRow& row = ReplayRow(record.Schema->Operation);
    const std::optional<bool> soft = record.SoftSelection();
    // The box is off while the values and the selection are set, so that its handler spreads the
    // recorded selection only, once, right before the command.
    if (soft)
        target.SetControlChecked(cSoftSelectionBox, false);
    SetRecordControls(target, record);
    if (row.Selection != TReplaySelection::rsNone) {
        const TVertexList* list = record.SelectedVertices();
        target.SelectVertices(list ? *list : TVertexList{}, row.Selection == TReplaySelection::rsShown);
    }
    if (soft)
        target.SetControlChecked(cSoftSelectionBox, *soft);
    if (row.Command)
        FHandlers[static_cast<std::size_t>(row.Operation)].Run(record);
    // Hidden only after the command, which works on the selection. A row with rsColoursOnly is not
    // hidden here, because its vertices were passed to SelectVertices with false.
    if (row.Selection == TReplaySelection::rsShown)
        target.HideSelection();
}

TReplayResult TReplayDispatcher::Replay(TReplayTarget& target, std::span<const std::string> lines,
                                        std::optional<std::pair<std::size_t, std::string>> fault) const
{
    TReplayBusy busy(target);
    TReplayResult result;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Asked before each line, so a stop requested during one command takes effect before the
        // next record is read.
        if (target.StopReplay())
            return StopSilently(std::move(result));
        const std::size_t lineNumber = i + 1;
        TRecordReadResult read = ReadRecord(lines[i]);
        if (!read.Record)
            return Stop(target, std::move(result), NotCompatibleAt(lineNumber, read.Reason));
        const TRecord& record = *read.Record;
        const TReplayRow& row = ReplayRow(record.Schema->Operation);
        const auto failed = [&](std::string reason) {
            result.Failures.push_back({lineNumber, std::string(record.Schema->Name), std::move(reason)});
        };

        if (row.Operation == opChangeItemIndex) {
            // The list is fetched again for each such line, so that an item added by an earlier
            // import can be found.
            const std::vector<std::string> entries = target.SceneEntries();
            if (auto entry = FindSceneEntry(entries, record.Label(0))) {
                target.SelectSceneItem(*entry);
                ++result.LinesApplied;
            } else {
                // Nothing is selected and the replay goes on, but the lines after it act on the item
                // that was active: the report says so.
                failed("the scene list has no item \"" + std::string(record.Label(0)) + "\"");
            }
            continue;
        }
        // A skipped line counts as applied. The test comes before CheckLine, so a line that is not
        // going to run needs neither a handler nor matching vertices.
        if ((row.Skip == TReplaySkip::rsNoCollisions && target.NoCollisions()) ||
            (row.Skip == TReplaySkip::rsUseCachedSprings && target.UseCachedSprings())) {
            ++result.LinesApplied;
            continue;
        }
        if ((row.Operation == opImportCloth || row.Operation == opImportHair) &&
            !target.ImportEnabled(row.Operation))
            return StopSilently(std::move(result), "line " + std::to_string(lineNumber) + " (" +
                                                       std::string(record.Schema->Name) +
                                                       "): its import button is disabled");
        bool notAvailable = false;
        if (auto refused = CheckLine(target, record, lineNumber, notAvailable))
            return Stop(target, std::move(result), std::move(*refused));
        // The history length and the count of told messages are taken just before the command, as
        // the marks against which its outcome is judged.
        const std::vector<std::string>* history = target.History();
        const std::size_t recorded = history != nullptr ? history->size() : 0;
        const TReplayTarget::TTold told = target.Told();
        ApplyLine(target, record);
        if (!RecordedAgain(target, record, recorded)) {
            // A command the close cut short made nothing: the replay stopped at its line, not after.
            if (target.StopReplay())
                return StopSilently(std::move(result));
            // It told why it made nothing, and the next line may still apply: the line is named as
            // failed, never counted as applied.
            const TReplayTarget::TTold now = target.Told();
            // The counts are compared rather than the texts, so a message identical to the
            // previous one is still recognised as new. If the count has not grown, Last belongs to
            // an earlier event and a general reason is used.
            failed(now.Count > told.Count ? now.Last : "its command made nothing");
            continue;
        }
        ++result.LinesApplied;
    }
    // The reader's fault is reported only after the lines it delivered have been replayed. An
    // earlier stop returns first and the fault is then not mentioned; with a fault, FinishReplay
    // is not called.
    if (fault)
        return Stop(target, std::move(result), NotCompatibleAt(fault->first, fault->second));
    if (!target.StopReplay()) // a closing program lays nothing out again
        target.FinishReplay();
    return result;
}

// Works in two passes, reading and then setting. It touches neither the selection nor the
// handlers, so it needs no active mesh and no registration.
TReplayResult TReplayDispatcher::LoadPanel(TReplayTarget& target, TPanelId panel,
                                           std::span<const std::string> lines) const
{
    TReplayBusy busy(target);
    TReplayResult result;
    // Only the lines of the panel's operations are read, and all of them before any control is set:
    // a line the load does not need never refuses it, and a bad line it needs changes nothing.
    const std::span<const TOperation> operations = PanelLoadOperations(panel);
    std::vector<TRecord> records;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto* schema = FindOperation(RecordOperationName(lines[i]));
        if (!schema || std::find(operations.begin(), operations.end(), schema->Operation) == operations.end())
            continue;
        TRecordReadResult read = ReadHistoryLine(lines[i]);
        // The number counts all lines of the file, including those passed over, so it points at
        // the real line. The result is empty because no control has been set yet.
        if (!read.Record)
            return Stop(target, {}, NotCompatibleAt(i + 1, read.Reason));
        records.push_back(std::move(*read.Record));
    }
    for (const TRecord& record : records) {
        const std::optional<bool> soft = record.SoftSelection();
        if (soft)
            target.SetControlChecked(cSoftSelectionBox, false);
        SetRecordControls(target, record);
        // The box is already off at this point, so only a recorded true needs another call.
        if (soft && *soft)
            target.SetControlChecked(cSoftSelectionBox, true);
        ++result.LinesApplied;
    }
    return result;
}

// Entry point for both modes. The two refusals that come first concern the full replay alone: a
// panel may be loaded again at will, and with an empty scene list.
TReplayResult ReplayRecordedImports(const TReplayDispatcher& dispatcher, TReplayTarget& target,
                                    const std::filesystem::path& file, std::optional<TPanelId> openPanel,
                                    bool& replaying)
{
    TReplayBusy busy(target);
    if (!openPanel && replaying) // once per run, without a word
        return {TReplayEnd::reRefused, 0, {}, {}, "a full replay has already run in this session"};
    if (!openPanel && target.SceneEntries().empty()) {
        target.ShowMessage(cHostListFirstMessage);
        return {TReplayEnd::reRefused, 0, cHostListFirstMessage, {}, {}};
    }
    // A panel load reads only the lines of its panel; the full replay reads them all.
    THistoryFileRead read = openPanel ? ReadHistoryFileLines(file) : ReadHistoryFile(file);
    if (!read.Ok() && read.FaultLine == 0) {
        target.ShowMessage(read.Fault);
        return {TReplayEnd::reRefused, 0, read.Fault, {}, {}};
    }
    if (openPanel)
        return dispatcher.LoadPanel(target, *openPanel, read.Lines);
    std::optional<std::pair<std::size_t, std::string>> fault;
    if (!read.Ok())
        fault.emplace(read.FaultLine, read.Fault);
    // Set before the replay starts, so a replay that stops halfway still uses up the one allowed
    // run, and a second full request arriving meanwhile is refused. The refusals above leave the
    // flag unset, so the user can try again after them.
    replaying = true;
    return dispatcher.Replay(target, read.Lines, std::move(fault));
}

} // namespace tl::app
