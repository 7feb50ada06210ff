/*
 * Lists the recorded operations to be selected again, changed, deleted or saved, replays history
 * files, and restarts the program so that it rebuilds its scene. The page hooks itself into the
 * form and is also the target that a replay drives: the short methods at the end turn replayed
 * lines into control values, selections and messages. The lines live in FForm.FHistory, and
 * FEntries points into them by line index. RestartScene writes them to the restore file, which
 * RestoreAfterRestart replays in the new process.
 */
#include "app/window/panels/HistoryPage.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/editing/history/SceneReplay.h"
#include "app/editing/selection/CommandFrame.h"
#include "app/editing/selection/SelectionPoints.h"
#include "app/window/MainForm.h"
#include "exchange/ExchangeFiles.h"
#include "scene/objects/Objects.h"
#include "simulation/DynamicActor.h"
#include "simulation/SimMesh.h"

namespace tl::app {
namespace {

namespace fs = std::filesystem;
using enum TOperation;

// The panels that give way to the history page; HideMainPanels walks this list.
constexpr TPanelId cMainPanels[] = {TPanelId::piSceneImport,       TPanelId::piSimulate,
                                    TPanelId::piWindAndForceField, TPanelId::piCollisionParameters,
                                    TPanelId::piDynamicParameters, TPanelId::piHairAttachment,
                                    TPanelId::piVerticesSelection, TPanelId::piForcesAndSprings,
                                    TPanelId::piUtilities,         TPanelId::piAbout};

// The panels whose values a recorded-imports choice loads when open, in the order that decides.
constexpr TPanelId cPanelLoadOrder[] = {TPanelId::piSimulate, TPanelId::piCollisionParameters,
                                        TPanelId::piDynamicParameters, TPanelId::piForcesAndSprings};

// The buttons that open the pages and thin out the folder, on the panels where the user finds them.
struct TPageButton
{
    // Serves as control name and as caption, so changing the text also changes what the lookups
    // must ask for.
    std::string_view Id;
    TPanelId Panel;
    std::string_view Hint;
};
constexpr TPageButton cPageButtons[] = {
    {cSimulationHistoryButton, TPanelId::piSimulate, "Lists the operations made since the start"},
    {cKeepLastRecordedImportsButton, TPanelId::piUtilities,
     "Deletes the older history files of the recorded imports"},
    {cRipVerticesButton, TPanelId::piVerticesSelection, "Selects vertices recorded in a history file"},
};

// Follows the link to the running binary, so the answer does not depend on the working directory:
// /opt/tl/bin/tressloom gives /opt/tl/bin. If the link cannot be read the path is empty, and names
// joined to it become relative ones.
fs::path ExecutableFolder()
{
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : exe.parent_path();
}

} // namespace

std::string RestoreReport(const TReplayResult& result)
{
    // A replay that went to its end with a failed line did not complete: it "ended". N is always the
    // lines the replay went through, so a restart resumes after them.
    const char* end = result.End == TReplayEnd::reRefused     ? "refused"
                      : result.End != TReplayEnd::reCompleted ? "stopped"
                      : result.Failures.empty()               ? "completed"
                                                              : "ended";
    std::string report =
        std::string(cRestoreReportPrefix) + end + " after " + std::to_string(result.LinesDone()) + " lines";
    std::vector<std::string> parts;
    for (const TReplayFailure& failure : result.Failures)
        parts.push_back("line " + std::to_string(failure.LineNumber) + " (" + failure.Operation +
                        ") failed: " + failure.Reason);
    if (!result.Message.empty())
        parts.push_back(result.Message);
    if (!result.StopReason.empty())
        parts.push_back(result.StopReason);
    // The first part follows a colon, the later ones a semicolon; with no parts the report stops
    // after the line count.
    for (std::size_t i = 0; i < parts.size(); ++i)
        report += (i == 0 ? ": " : "; ") + parts[i];
    // One line: a box's text may hold line ends.
    std::replace_if(
        report.begin(), report.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return report;
}

// By default the process ends through _exit, which runs no destructors and flushes no stdio
// buffers, so whatever must survive has to be on disk before FEndProcess is called.
THistoryPage::THistoryPage(TMainForm& form)
    : FProgramPath(ExecutableFolder()), FEndProcess([] { ::_exit(0); }), FForm(form)
{
    // These hooks and the control handlers below hold this page's address; the destructor takes
    // them back.
    FForm.FOnRestore = [this](TMainForm&) { RestoreAfterRestart(); };
    FForm.FShowSimulationHistory = [this](TMainForm&) { ShowSimulationHistory(); };
    FForm.FRecordSimulationParameters = [](TMainForm& f) {
        f.FHistory.push_back(RecordFromControls(opSimulationParameters, f.Controls()));
    };
    // An index outside the items, such as -1 for no choice, starts nothing.
    FForm.Control("Recorded imports").SetOnChange([this](TControl& box) {
        if (box.ItemIndex() >= 0 && std::size_t(box.ItemIndex()) < box.Items().size())
            ReplayRecordedImports(box.Items()[std::size_t(box.ItemIndex())]);
    });
    // Rows the model already holds are kept, so building a page again on the same form adds no
    // duplicates. The handlers set below need these controls to exist.
    for (const TPageButton& button : cPageButtons)
        if (FForm.Controls().Find(button.Id) == nullptr) { // made before the window shows the rows
            TControlRow row{};
            row.Id = button.Id;
            row.Kind = TControlKind::ckButton;
            row.Caption = button.Id;
            row.Enabled = true;
            row.Hint = button.Hint;
            row.Panel = std::uint8_t(button.Panel);
            FForm.Controls().Add(row);
        }
    FForm.Control(cSimulationHistoryButton).SetOnChange([this](TControl&) { ShowSimulationHistory(); });
    FForm.Control(cKeepLastRecordedImportsButton).SetOnChange([this](TControl&) {
        KeepLastRecordedImports();
    });
    FForm.Control(cRipVerticesButton).SetOnChange([this](TControl&) {
        // The normal lines would stay drawn over the record's selection.
        if (FRaiseNormals)
            FRaiseNormals();
        // A cancelled dialog gives no file, and the vertices panel stays as it is.
        if (auto file = FForm.Services().ChooseOpenFile(cRipVerticesButton, "History files (*.rip)",
                                                        FForm.FRecordedImportsFolder))
            OpenRipVertices(*file);
    });
    // The commands of the window that exist now; the others register as they are built.
    FDispatcher.Register(opSelfCollision,
                         {nullptr, [this](const TRecord&) { FForm.EnableSelfCollisionControls(); }});
}

THistoryPage::~THistoryPage()
{
    // The form outlives the page, and a hook left behind would call into a destroyed object.
    FForm.FOnRestore = nullptr;
    FForm.FShowSimulationHistory = nullptr;
    FForm.FRecordSimulationParameters = nullptr;
    FForm.Control("Recorded imports").SetOnChange(nullptr);
    // Only the handlers go; the buttons themselves stay in the model.
    for (const TPageButton& button : cPageButtons)
        FForm.Control(button.Id).SetOnChange(nullptr);
}

// ---- Simulation history page -----------------------------------------------------------------------

void THistoryPage::HideMainPanels()
{
    for (TPanelId id : cMainPanels)
        FForm.Panels().SetVisible(id, false);
    // Both pointers are dropped with the panels, so an interaction begun earlier does not carry
    // over to what is shown next.
    FForm.FInteractionItem = nullptr;
    FForm.FInteractionActor = nullptr;
}

void THistoryPage::RefillEntries()
{
    THistoryList list;
    list.Assign(FForm.FHistory);
    // Keeps a copy, because the list it comes from ends with this function. An entry's place in
    // the view need not be its line in the history, so later calls go through its LineIndex.
    FEntries = list.Entries();
    // False announces the history's entries, true (in OpenRipVertices) those of a vertices file.
    if (FOnEntriesChanged)
        FOnEntriesChanged(false);
}

void THistoryPage::ShowSimulationHistory()
{
    editing::DisableEditButtons(FForm.Controls(), FForm.FDisabledEditButtons);
    HideMainPanels();
    FForm.Panels().SetVisible(TPanelId::piSimulationHistory, true);
    FForm.Panels().Open(TPanelId::piSimulationHistory);
    RefillEntries();
}

bool THistoryPage::SelectOnItem(const std::optional<std::string>& itemLabel, const TVertexList& indexes)
{
    // The item is chosen first because this changes the active mesh, against which the indexes are
    // then checked. A label not found in the scene leaves the current item active, and the indexes
    // are tried on that one.
    if (itemLabel) {
        const std::vector<std::string> entries = SceneEntries();
        if (auto entry = FindSceneEntry(entries, *itemLabel))
            SelectSceneItem(*entry);
    }
    // Read after the switch above; a count taken earlier could belong to another mesh.
    const std::optional<std::size_t> count = ActiveVertexCount();
    if (!count)
        return false;
    if (auto refused = CheckSelectionIndexes(indexes, *count)) {
        // Nothing is painted: an index beyond the mesh would write outside the colours.
        FForm.SelectionPoints().Positions().Clear();
        FForm.SelectionPoints().Colors().Clear();
        FForm.SelectionPoints().StructureChanged();
        ShowMessage(*refused);
        return false;
    }
    SelectVertices(indexes, true);
    return true;
}

void THistoryPage::ApplyHistoryLine(std::size_t entry)
{
    // The view may still send a row that is no longer in the list.
    if (entry >= FEntries.size())
        return;
    HideMainPanels();
    HideSelection();
    THistoryList list;
    list.Assign(FForm.FHistory);
    // The panels and the selection are already hidden here, so a line that cannot be loaded leaves
    // only its message.
    const THistoryLineLoad load = list.LoadLine(FEntries[entry].LineIndex);
    if (!load.Record) {
        ShowMessage(load.Message);
        return;
    }
    const TRecord& record = *load.Record;
    // Only the lines whose values the page loads remember their soft selection; the others leave
    // the selection as listed, the box off.
    bool rememberedSoft = false;
    if (auto panel = HistoryLoadPanel(record.Schema->Operation)) {
        const std::optional<bool> soft = record.SoftSelection();
        // Off before the selection is made, since SelectVertices spreads a selection while the box
        // is on. A record that remembers a soft selection with 12 listed vertices should give
        // those 12, not a wider set.
        if (soft)
            SetControlChecked(cSoftSelectionBox, false);
        rememberedSoft = soft.value_or(false);
        TReplayDispatcher::SetRecordControls(*this, record);
        FForm.Panels().SetVisible(*panel, true);
        // The click is for opening a collapsed panel; one that is already open is left alone.
        if (FForm.Panels().Collapsed(*panel))
            FForm.HeaderClick(*panel);
    }
    // Null means the operation records no selection, and the points then stay hidden.
    if (const TVertexList* list = record.SelectedVertices()) {
        // The remembered soft state returns only once the vertices are in place; after a refused
        // selection the box is not switched on.
        if (SelectOnItem(load.ItemLabel, *list))
            SetControlChecked(cSoftSelectionBox, rememberedSoft);
        FForm.Viewer().Repaint();
    }
}

void THistoryPage::EditHistoryLine(std::size_t entry, std::int32_t key)
{
    // Keys other than Delete do nothing.
    if (key != cDeleteKey || entry >= FEntries.size())
        return;
    const std::size_t line = FEntries[entry].LineIndex;
    if (line < FForm.FHistory.size())
        FForm.FHistory.erase(FForm.FHistory.begin() + std::ptrdiff_t(line));
    RefillEntries();
}

// Reads the selection from the point colours and, as a side effect, rewrites
// FForm.FSelectedVertices to match. The indexes come out in ascending order.
TVertexList THistoryPage::SelectedPoints()
{
    TVertexList selected;
    auto& colors = FForm.SelectionPoints().Colors();
    for (std::int32_t i = 0; i < colors.Count(); ++i)
        if (editing::SameColor(colors[i], editing::cSelectedColor))
            selected.push_back(i);
    FForm.FSelectedVertices.Clear();
    for (std::int32_t v : selected)
        FForm.FSelectedVertices.Add(v);
    return selected;
}

void THistoryPage::ModifyHistoryLine(std::size_t entry)
{
    if (entry >= FEntries.size())
        return;
    const std::size_t n = FEntries[entry].LineIndex;
    THistoryList list;
    list.Assign(FForm.FHistory);
    // Must stay ahead of the lookup below, whose result is dereferenced without a check.
    if (!list.IsModifiableLine(n))
        return;
    const TOperation operation = FindOperation(RecordOperationName(FForm.FHistory[n]))->Operation;
    // The writers record the selection as the points show it now, never a list left by the last command.
    const TVertexList selected = SelectedPoints();
    std::vector<std::string> written;
    switch (operation) {
    case opGenerateSprings: {
        // These lines name the hair and the collision item it stands on, so without both there is
        // nothing to write and the old line is kept.
        const simulation::THairActor* hair = FForm.World().HairActor();
        if (hair == nullptr || hair->FBaseItem == nullptr) {
            ShowMessage("This line needs the hair and its collision item.");
            return;
        }
        // This writer returns a list, so one line may be replaced by several.
        written = RecordGenerateSprings(hair->FExchangeName, float(FForm.Control("Hair softness").Value()),
                                        hair->FBaseItem->FNodeName,
                                        {FForm.Control(cSoftSelectionBox).Checked(),
                                         std::int32_t(FForm.Control(cSoftSelectionIterations).Value())},
                                        selected, hair->FItemVertexLinks);
        break;
    }
    case opVerticesInteraction:
        written.push_back(RecordVerticesInteraction(float(FForm.Control("Interaction soft").Value())));
        break;
    case opCreateElastic:
    case opCreateSoftnessPourCent:
        // The radio as it stands now decides, not the line's old operation: a line recorded as
        // opCreateElastic turns into opCreateSoftnessPourCent when the scale radio is off.
        written.push_back(RecordFromControls(FForm.Control(cScaleRadio).Checked() ? opCreateElastic
                                                                                  : opCreateSoftnessPourCent,
                                             FForm.Controls(), &selected));
        break;
    default: {
        const TOperationSchema& schema = OperationSchema(operation);
        // Negative when the operation takes no vertex list; the empty selection is then no reason
        // to refuse.
        const int pair = schema.SelectedVerticesPair();
        if (pair >= 0 && selected.empty() && !schema.Pairs[std::size_t(pair)].MayBeEmpty) {
            ShowMessage(std::string(editing::cNoSelectionRefusal));
            return;
        }
        written.push_back(RecordFromControls(operation, FForm.Controls(), &selected));
    }
    }
    // Reached only when the new text is complete, so each refusal above leaves the history
    // untouched.
    list.ReplaceLine(n, written);
    FForm.FHistory = list.Lines();
}

void THistoryPage::SaveHistory(const std::string& typedName)
{
    // The qualifier is needed: inside the class the plain name finds this method, not the free
    // function. An answer is the reason for a refusal, none means saved.
    if (auto refused = app::SaveHistory(FForm.FRecordedImportsFolder, typedName, FForm.FHistory))
        ShowMessage(*refused);
}

void THistoryPage::KeepLastRecordedImports()
{
    // The box takes the names returned by the clean-up, so deleted files leave the list too.
    FForm.Control("Recorded imports").SetItems(app::KeepLastRecordedImports(FForm.FRecordedImportsFolder));
}

// ---- Recorded imports, restore and restart ------------------------------------------------------------

TReplayResult THistoryPage::ReplayRecordedImports(const std::string& boxText)
{
    if (auto refused = CheckHistoryFileName(boxText)) {
        ShowMessage(*refused);
        // Callers get a result here as well: refused, with no lines done and the reason as its
        // message.
        return {TReplayEnd::reRefused, 0, *refused, {}, {}};
    }
    // The first panel in the load order that is both visible and open wins: with "Simulate"
    // collapsed and the collision and dynamic panels open, it is the collision panel. With none
    // open the value stays empty.
    std::optional<TPanelId> openPanel;
    for (TPanelId id : cPanelLoadOrder)
        if (FForm.Panels().Visible(id) && !FForm.Panels().Collapsed(id)) {
            openPanel = id;
            break;
        }
    return app::ReplayRecordedImports(FDispatcher, *this,
                                      FForm.FRecordedImportsFolder / (boxText + cHistoryFileExtension),
                                      openPanel, FForm.FReplaying);
}

void THistoryPage::SaveOrLoadRecordedImports(const std::string& boxText, std::int32_t key)
{
    // Only Enter acts here; a choice in the list reaches the replay through the handler set in the
    // constructor.
    if (key == cEnterKey)
        SaveHistory(boxText);
}

void THistoryPage::RestoreAfterRestart()
{
    // The restore is to run once, so the timer must not fire again while the replay is going on.
    FForm.RestoreTimer().stop();
    // The close asks too, for a restore it may have come before: one that began has its own report.
    if (FForm.Closing() && FRestoreBegun)
        return;
    // Set before the replay starts, so a close that comes during it returns above and does not
    // print a second report.
    FRestoreBegun = true;
    // A close that came before the restore began leaves it stopped before its first line.
    TReplayResult result{TReplayEnd::reStoppedSilent, 0, {}, {}, {}};
    if (!FForm.Closing()) {
        // The box shows the history being replayed (chosen from code: its own handler does not run).
        TControl& box = FForm.Control("Recorded imports");
        // If the restore's name is not listed, the box is left alone and the replay goes on, as it
        // finds the file by name.
        const auto listed = std::find(box.Items().begin(), box.Items().end(), cRestoreName);
        if (listed != box.Items().end())
            box.SetItemIndex(std::int32_t(listed - box.Items().begin()));
        // Ends with this block, before the report is printed.
        TMainForm::TBusyGuard busy(FForm);
        result = ReplayRecordedImports(cRestoreName);
    }
    // Scripts that restart the program learn when the restore is over, and how it ended.
    if (std::getenv(cReportRestoreVariable) != nullptr) {
        std::printf("%s\n", RestoreReport(result).c_str());
        // Output to a pipe is buffered in blocks, so without the flush a waiting script might not
        // see the line until much later.
        std::fflush(stdout);
    }
}

void THistoryPage::RestartScene()
{
    // Shared by the steps below that throw: it shows the reason, and the return keeps this program
    // running with its scene.
    const auto told = [this](const std::exception& e) { ShowMessage(e.what()); };
    if (FForm.FDazHost) {
        try {
            exchange::WriteFileThenRename(FForm.FExchangeFolder / std::string(exchange::cDazHostMark),
                                          "DAZ\r\n");
        } catch (const std::exception& e) {
            return told(e);
        }
    }
    // What the new process reads has to be written before it is started, and a failed write ends
    // the restart here.
    if (auto failed = WriteHistoryFile(FForm.FRecordedImportsFolder / cRestoreHistoryFile, FForm.FHistory)) {
        ShowMessage(*failed);
        return;
    }
    // What the close would save: the restore's "Direct springs" and the selections need them.
    try {
        // The hair is preferred; the cloth's springs are saved only in a scene without hair.
        simulation::TDynamicActor* actor =
            FForm.World().HairActor() ? FForm.World().HairActor() : FForm.World().ClothActor();
        // Unchanged springs are not written again.
        if (FForm.FSpringsChanged && actor)
            FForm.World().SaveSpringsCache(*actor);
        if (simulation::TDynamicActor* cloth = FForm.World().ClothActor(); cloth && cloth->FSelfCollision)
            cloth->SaveSelfCollisionCache();
    } catch (const std::exception& e) {
        return told(e);
    }
    // The restarted program recalls the memories from their files: without them it does not start.
    if (const std::string failed = FForm.SaveMemories(); !failed.empty()) {
        ShowMessage(failed);
        return;
    }
    std::string error;
    // The helper gets this process's id, the program's path and the argument that asks for a
    // restore. Both programs are looked for in the folder of the running binary.
    if (!FForm.Services().StartProgram({(FProgramPath / cRestartHelper).string(), std::to_string(::getpid()),
                                        (FProgramPath / "tressloom").string(), cRestoreArgument},
                                       error)) {
        ShowMessage("The restart program cannot be started: " + error);
        return;
    }
    // The helper is already running at this point, so a failure to save the settings is shown but
    // no longer stops the restart.
    try {
        if (FForm.FSaveSettings)
            FForm.FSaveSettings(FForm);
    } catch (const std::exception& e) {
        ShowMessage(e.what());
    }
    // Must come last, since the default ending skips the normal clean-up.
    FEndProcess();
}

// ---- Vertices by RIP files ---------------------------------------------------------------------------

void THistoryPage::OpenRipVertices(const fs::path& file)
{
    // A refused file leaves the panel and the lines shown as they were.
    if (auto refused = FRipVertices.Open(file)) {
        ShowMessage(*refused);
        return;
    }
    FForm.FRipVerticesLines = FRipVertices.Lines();
    FForm.Panels().SetVisible(TPanelId::piVerticesByRipFiles, true);
    FForm.Panels().Open(TPanelId::piVerticesByRipFiles);
    if (FOnEntriesChanged)
        FOnEntriesChanged(true);
}

void THistoryPage::CloseRipVerticesPanel()
{
    // Collapsed before it is hidden, so it does not come back already open.
    FForm.Panels().Collapse(TPanelId::piVerticesByRipFiles);
    FForm.Panels().SetVisible(TPanelId::piVerticesByRipFiles, false);
}

void THistoryPage::SelectRipVertices(std::size_t entry)
{
    const std::vector<THistoryEntry> entries = FRipVertices.Entries();
    if (entry >= entries.size())
        return;
    // A line may hold no vertices; the return below then keeps the current selection.
    const TRipChoice choice = FRipVertices.Choose(entries[entry].LineIndex);
    if (!choice.Vertices)
        return;
    // As in SelectOnItem, the item comes first so that the count below is that of its mesh.
    if (choice.ItemLabel) {
        const std::vector<std::string> scene = SceneEntries();
        if (auto index = FindSceneEntry(scene, *choice.ItemLabel))
            SelectSceneItem(*index);
    }
    // Positions and colours are emptied together, before the checks, so a refused or impossible
    // choice leaves no points of the earlier selection.
    FForm.SelectionPoints().Positions().Clear();
    FForm.SelectionPoints().Colors().Clear();
    FForm.SelectionPoints().StructureChanged();
    const std::optional<std::size_t> count = ActiveVertexCount();
    if (!count)
        return;
    if (auto refused = CheckRipSelection(*choice.Vertices, *count)) {
        ShowMessage(*refused);
        FForm.SelectionPoints().SetVisible(true);
        return;
    }
    SelectVertices(*choice.Vertices, true);
    FForm.Viewer().Repaint();
}

void THistoryPage::RipSelectionToMemory()
{
    AppendSelectionToMemory(false);
}

void THistoryPage::RipSelectionToSecondMemory()
{
    AppendSelectionToMemory(true);
}

void THistoryPage::AppendSelectionToMemory(bool second)
{
    // The window's selection keeps the memories its buttons recall and shows the first one's count:
    // its own "M+" and "M1+" append there.
    if (FForm.FPaintSelection && FForm.FRunSelectionCommand) {
        // The window's own command does the whole job, so the return keeps the vertices from being
        // added a second time below.
        FForm.FRunSelectionCommand(FForm, second ? "M1+" : "M+");
        return;
    }
    // Without the window's selection model the form's own lists take the vertices, as read from
    // the point colours.
    foundation::TIntegerList& memory = second ? FForm.FMemory2 : FForm.FMemory1;
    for (std::int32_t v : SelectedPoints())
        memory.Add(v);
}

// ---- The replay's window ---------------------------------------------------------------------------------

std::vector<std::string> THistoryPage::SceneEntries()
{
    return FForm.Control("Host item list").Items();
}

void THistoryPage::SelectSceneItem(std::size_t index)
{
    // Acts as the user's choice, so the list's handler runs and makes the item active; setting the
    // index from code would only change the entry shown.
    FForm.Control("Host item list").UserActivate(std::int32_t(index));
}

void THistoryPage::SetControlValue(std::string_view id, double value)
{
    FForm.Control(id).SetValue(value);
}

void THistoryPage::SetControlChecked(std::string_view id, bool checked)
{
    FForm.Control(id).SetChecked(checked);
}

void THistoryPage::SetControlItemIndex(std::string_view id, std::int32_t index)
{
    FForm.Control(id).SetItemIndex(index);
}

bool THistoryPage::IsComboBox(std::string_view id)
{
    return FForm.Control(id).Kind() == TControlKind::ckComboBox;
}

std::optional<std::size_t> THistoryPage::ActiveVertexCount()
{
    // No active item is told apart from a mesh with 0 vertices.
    if (FForm.FActiveSceneItem == nullptr)
        return std::nullopt;
    return std::size_t(FForm.FActiveSceneItem->VertexCount());
}

void THistoryPage::SelectVertices(const TVertexList& indexes, bool show)
{
    scene::TGLPoints& points = FForm.SelectionPoints();
    // Two ways to the same selection: through the window's model when both hooks are set,
    // otherwise straight into the scene's points.
    if (FForm.FOnSelectionPointsFilled && FForm.FPaintSelection) {
        // The window's selection model is what the soft-selection box spreads and the commands read
        // (the scene's points mirror it): the record's selection goes there, on the active mesh.
        FForm.FOnSelectionPointsFilled(FForm);
        // Indexes off the mesh are dropped without a message: with 100 vertices, -1 and 100 go and
        // 99 stays.
        const std::size_t count = ActiveVertexCount().value_or(0);
        std::vector<std::int32_t> inside;
        for (std::int32_t i : indexes)
            if (i >= 0 && std::size_t(i) < count)
                inside.push_back(i);
        FForm.FPaintSelection(FForm, inside);
        // A selection made while the soft-selection box is on spreads as the box's click spreads it.
        if (FForm.FApplySoftSelection && FForm.Control(cSoftSelectionBox).Checked())
            FForm.FApplySoftSelection(FForm);
        // False leaves the visibility as it was; it does not hide the points.
        if (show)
            points.SetVisible(true);
        return;
    }
    // Positions and colours are rebuilt together from the active mesh: the two lists never differ.
    points.Positions().Clear();
    points.Colors().Clear();
    if (FForm.FActiveSceneItem != nullptr) {
        // One point is made for each vertex, in mesh order, so a vertex index is also the index of
        // its colour.
        const auto& positions = FForm.FActiveSceneItem->FVertexPositions;
        for (const TVector3f& p : positions) {
            points.Positions().Add(p);
            points.Colors().Add(editing::cNormalColor);
        }
        for (std::int32_t i : indexes)
            if (i >= 0 && std::size_t(i) < positions.size())
                points.Colors().Put(i, editing::cSelectedColor);
    }
    // Told once, after both lists are complete, so the change is announced for a finished set of
    // points.
    points.StructureChanged();
    if (show)
        points.SetVisible(true);
}

void THistoryPage::HideSelection()
{
    FForm.SelectionPoints().SetVisible(false);
}

void THistoryPage::ShowMessage(const std::string& text)
{
    FForm.ShowMessage(text);
}

void THistoryPage::BeginBusy()
{
    FForm.BeginBusy();
}

void THistoryPage::EndBusy()
{
    FForm.EndBusy();
}

bool THistoryPage::NoCollisions()
{
    return FForm.Control("No collisions").Checked();
}

bool THistoryPage::UseCachedSprings()
{
    return FForm.UseCachedSprings(); // the box's copy, which an import without a usable cache clears
}

bool THistoryPage::ImportEnabled(TOperation operation)
{
    // With no hook set, imports of every kind are enabled.
    return !FImportEnabled || FImportEnabled(operation);
}

bool THistoryPage::StopReplay()
{
    // Closing the window is what stops a replay under way.
    return FForm.Closing();
}

const std::vector<std::string>* THistoryPage::History()
{
    // The form's own list, not a copy, so the caller sees later changes to it; it is valid as long
    // as the form.
    return &FForm.FHistory;
}

TReplayTarget::TTold THistoryPage::Told()
{
    // The count goes with the text because the same message told twice would look like one by its
    // text alone.
    return {FForm.ToldCount(), FForm.LastTold()};
}

void THistoryPage::FinishReplay()
{
    // The viewer is enlarged only from its standard panel height; one already in full screen, or
    // of another height, keeps its size.
    if (!FForm.Panels().ViewerFullScreen() &&
        FForm.Panels().Height(TPanelId::piSceneViewer) == cViewerPanelHeight)
        FForm.ToggleFullScreenViewer();
    FForm.ToggleSimulatePanel();
}

} // namespace tl::app
