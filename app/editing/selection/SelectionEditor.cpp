/*
 * Edits the vertex selection of the active mesh and runs the editing commands on it. The painted
 * points hold the selection; FSelectedVertices is a working list that tools rebuild from the
 * points, change and paint back. Two memories keep vertex lists beyond a change of mesh and can be
 * saved to or recalled from files in the exchange folder. Tools that grow ring by ring share one
 * flood loop, which the user can stop, and commands share one frame that checks, works, records
 * and flashes. When soft selection is on, its ramp is normally laid again after a tool has
 * painted.
 */
#include "app/editing/selection/SelectionEditor.h"

#include <algorithm>
#include <exception>
#include <sstream>

#include "foundation/Classes.h"
#include "foundation/SafeFiles.h"
#include "simulation/DynamicActor.h"
#include "simulation/SimMesh.h"

namespace tl::app::editing {

using simulation::TDynamicActor;
using simulation::TSimMesh;

// ---- Memory files ------------------------------------------------------------------------------

std::string MemoryFileImage(std::span<const std::int32_t> memory)
{
    // The header is version 0, the count and the item size 4, in the order ParseMemoryFile reads
    // them. The indices follow as raw bytes.
    foundation::TMemoryStream stream;
    foundation::TWriter writer(stream);
    writer.WriteInteger(0);
    writer.WriteInteger(std::int32_t(memory.size()));
    writer.WriteInteger(4);
    for (std::int32_t v : memory) {
        // Going through unsigned makes the shifts well defined for negative values, and the byte
        // order is fixed whatever the machine: 258 is written as 2, 1, 0, 0.
        const auto u = static_cast<std::uint32_t>(v);
        const unsigned char bytes[4] = {std::uint8_t(u), std::uint8_t(u >> 8), std::uint8_t(u >> 16),
                                        std::uint8_t(u >> 24)};
        writer.Write(bytes, 4);
    }
    return stream.DataString();
}

// Gives either the memory or a fragment of a sentence saying why not, which ReadMemoryFile
// completes with the file name. Exceptions from the reader become a refusal too, so a truncated
// header does not reach the caller as an error.
TMemoryFileRead ParseMemoryFile(const std::string& bytes)
{
    try {
        foundation::TMemoryStream stream(bytes);
        foundation::TReader reader(stream);
        if (const std::int32_t version = reader.ReadInteger(); version != 0)
            return {std::nullopt, "unknown archive version " + std::to_string(version)};
        const std::int32_t count = reader.ReadInteger();
        if (const std::int32_t itemSize = reader.ReadInteger(); itemSize != 4)
            return {std::nullopt, "item size " + std::to_string(itemSize) + " instead of 4"};
        // The count is checked against the bytes before anything is allocated for it.
        if (count < 0 || std::int64_t(count) * 4 != stream.Remaining())
            return {std::nullopt, "it names " + std::to_string(count) + " indices but holds " +
                                      std::to_string(stream.Remaining()) + " bytes for them"};
        std::vector<std::int32_t> memory(static_cast<std::size_t>(count));
        for (std::int32_t& v : memory) {
            unsigned char b[4];
            reader.Read(b, 4);
            v = static_cast<std::int32_t>(std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 |
                                          std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24);
        }
        return {std::move(memory), {}};
    } catch (const std::exception& e) {
        return {std::nullopt, std::string("it is damaged (") + e.what() + ")"};
    }
}

// The size limit is applied while reading, before any parsing. On failure Memory is empty and
// Refusal is a whole sentence, ready to show.
TMemoryFileRead ReadMemoryFile(const std::filesystem::path& fileName)
{
    const std::string shown = "The memory file \"" + fileName.string() + "\"";
    foundation::TBoundedRead file = foundation::ReadFileBounded(fileName, cMaxMemoryFileBytes);
    if (!file.Fault.empty())
        return {std::nullopt, shown + " " + file.Fault + "."};
    TMemoryFileRead read = ParseMemoryFile(file.Bytes);
    if (!read.Memory)
        read.Refusal = shown + " is not used: " + read.Refusal + ".";
    return read;
}

std::optional<std::string> WriteMemoryFile(const std::filesystem::path& fileName,
                                           std::span<const std::int32_t> memory)
{
    // The exchange folder is the host's too: a link found under the name is replaced, not followed.
    if (const std::optional<std::string> fault =
            foundation::ReplaceFileWith(fileName, MemoryFileImage(memory)))
        return "The memory file \"" + fileName.string() + "\" " + *fault + ".";
    return std::nullopt;
}

// The second file is attempted even when the first fails. The result holds one line for each
// failure and is empty when both were written.
std::string WriteMemoryFiles(const std::filesystem::path& exchangeFolder, std::span<const std::int32_t> first,
                             std::span<const std::int32_t> second)
{
    std::string faults;
    for (const auto& [name, memory] :
         {std::pair{cMemory1FileName, first}, std::pair{cMemory2FileName, second}})
        if (const std::optional<std::string> fault = WriteMemoryFile(exchangeFolder / name, memory))
            faults += (faults.empty() ? "" : "\n") + *fault;
    return faults;
}

// The indices 3 and 7 give `$.selectedverts = #(3,7)` and a line end; no indices give `#()`.
std::string SelectedVertsText(std::span<const std::int32_t> ascending)
{
    std::string text = "$.selectedverts = #(";
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        if (i > 0)
            text += ',';
        text += std::to_string(ascending[i]);
    }
    return text + ")\n";
}

// ---- The editor --------------------------------------------------------------------------------

TSelectionEditor::TSelectionEditor(TSelectionServices& services, std::filesystem::path exchangeFolder)
    : FServices(services), FExchangeFolder(std::move(exchangeFolder))
{
}

// The old selection is dropped because its indices mean nothing on another mesh, while both
// memories are kept. The mesh is held by plain pointer and used by later calls, so it must stay
// alive until another mesh or null is set here.
void TSelectionEditor::SetActiveMesh(TSimMesh* mesh)
{
    FActiveMesh = mesh;
    FSelectedVertices.clear();
    if (mesh == nullptr)
        FPoints.Clear();
    else
        FPoints.Fill(mesh->FVertexPositions);
}

// The gate of most tools: it needs a mesh with at least one point, and says so in the status line
// rather than in a message box.
bool TSelectionEditor::HasSelectionTarget()
{
    if (FActiveMesh != nullptr && FPoints.Count() > 0)
        return true;
    FServices.ShowStatus("No active mesh: there is nothing to select.");
    return false;
}

void TSelectionEditor::SetSoftSelectionOn(bool on)
{
    FSoftSelectionOn = on;
    if (on) {
        ApplySoftSelection();
    } else {
        // Without a mesh and with a single ring the call takes the ramp away and leaves the plain
        // selection.
        FPoints.ApplySoftSelection(nullptr, 1);
        FServices.Repaint();
    }
}

void TSelectionEditor::SetSoftRings(std::int32_t rings)
{
    // The value is stored even while soft selection is off and counts once it is turned on. 0
    // becomes 1 and 150 becomes 99.
    FSoftRings = std::clamp(rings, 1, 99);
    if (FSoftSelectionOn)
        ApplySoftSelection();
}

void TSelectionEditor::ApplySoftSelection()
{
    FPoints.ApplySoftSelection(FActiveMesh, FSoftSelectionOn ? FSoftRings : 1, &FServices);
    FServices.Repaint();
}

// ---- Command frame -----------------------------------------------------------------------------

bool TSelectionEditor::RunCommand(const TEditCommand& command, bool gpuMode)
{
    // The guard stands outside the try block, so the panels are still busy while a refusal or an
    // error message is shown, and are released on every way out.
    TBusyGuard busy(FBusy);
    try {
        // A weighted command also takes the vertices of the soft ramp; a plain one takes the fully
        // selected ones only. Refusals from here on return before anything is painted, so the user
        // keeps the selection.
        FSelectedVertices = command.Weighted ? FPoints.MarkedIndices() : FPoints.SelectedIndices();
        if (FSelectedVertices.empty()) {
            FServices.ShowMessage(command.EmptyRefusal);
            return false;
        }
        if (FActiveMesh == nullptr) {
            FServices.ShowStatus("No active mesh: there is nothing to edit.");
            return false;
        }
        if (command.CheckItem) {
            if (const std::string refusal = command.CheckItem(*FActiveMesh); !refusal.empty()) {
                FServices.ShowMessage(refusal);
                return false;
            }
        }
        // Runs parallel to FSelectedVertices, one weight for each vertex in the same order, and
        // stays empty for commands that are not weighted. It has to be read before the flash
        // repaints the colors.
        std::vector<float> weights;
        if (command.Weighted)
            for (std::int32_t v : FSelectedVertices)
                weights.push_back(SoftSelectionWeight(FPoints.Color(v)));
        if (command.Work)
            command.Work(*FActiveMesh, FSelectedVertices, weights);
        RebuildSelected(); // records and memories list the fully selected vertices only
        // The second memory is replaced, not extended, by the selection the command worked on.
        if (command.KeepSelection)
            FMemory2 = FSelectedVertices;
        // The record follows the work, so work that throws leaves no record behind.
        if (command.Record)
            command.Record(FSelectedVertices);
        FPoints.PaintAll(cFlashColor);
        FServices.Repaint();
        FServices.FlashDelay();
        // The flash ends in the normal color for all points, so a successful command also clears
        // the visible selection.
        FPoints.PaintAll(cNormalColor);
        FServices.Repaint();
        if (command.Weighted && FSoftSelectionOn) {
            // The flag is cleared before the handler runs, so a handler that asks the editor finds
            // soft selection already off.
            FSoftSelectionOn = false;
            if (FOnSoftSelectionOff)
                FOnSoftSelectionOff();
        }
        if (gpuMode && command.Upload)
            command.Upload();
        return true;
    } catch (const std::exception& e) {
        FServices.ShowMessage(e.what());
        return false;
    }
}

// ---- Memories ----------------------------------------------------------------------------------

void TSelectionEditor::AddSelectionToMemory()
{
    RebuildSelected();
    FMemory1.insert(FMemory1.end(), FSelectedVertices.begin(), FSelectedVertices.end());
    FServices.ShowMemoryCount(std::int32_t(FMemory1.size()));
}

// Every occurrence goes, so a memory of 4, 4, 9 less a selection of 4 leaves 9. The binary search
// depends on the selection being sorted; the memory need not be.
void TSelectionEditor::RemoveSelectionFromMemory()
{
    RebuildSelected(); // ascending already
    std::erase_if(FMemory1, [this](std::int32_t v) {
        return std::binary_search(FSelectedVertices.begin(), FSelectedVertices.end(), v);
    });
    FServices.ShowMemoryCount(std::int32_t(FMemory1.size()));
}

void TSelectionEditor::ClearMemory()
{
    FMemory1.clear();
    FServices.ShowMemoryCount(0);
}

void TSelectionEditor::AddSelectionToSecondMemory()
{
    RebuildSelected();
    FMemory2.insert(FMemory2.end(), FSelectedVertices.begin(), FSelectedVertices.end());
}

void TSelectionEditor::ClearSecondMemory()
{
    FMemory2.clear();
}

void TSelectionEditor::RestoreMemory(bool fromFile)
{
    RecallMemory(FMemory1, cMemory1FileName, fromFile);
}

void TSelectionEditor::RestoreSecondMemory(bool fromFile)
{
    RecallMemory(FMemory2, cMemory2FileName, fromFile);
}

// Serves both memories; `memory` is the member itself. A file that cannot be used leaves that
// memory and the painted selection as they were.
void TSelectionEditor::RecallMemory(std::vector<std::int32_t>& memory, const char* fileName, bool fromFile)
{
    if (fromFile) {
        TMemoryFileRead read = ReadMemoryFile(FExchangeFolder / fileName);
        if (!read.Memory) {
            FServices.ShowMessage(read.Refusal);
            return;
        }
        memory = std::move(*read.Memory);
    }
    FServices.ShowMemoryCount(std::int32_t(memory.size()));
    if (!HasSelectionTarget())
        return; // the memory outlives the mesh: it is kept for the next one
    // Clearing first makes a recall replace the selection instead of adding to it.
    FPoints.PaintAll(cNormalColor);
    // A memory taken on another mesh may name vertices this one lacks: they are left out.
    const std::int32_t skipped = FPoints.PaintIndices(memory, cSelectedColor);
    if (FSoftSelectionOn)
        ApplySoftSelection();
    FServices.Repaint();
    if (skipped > 0)
        FServices.ShowStatus(std::to_string(skipped) + " memory indices outside the mesh were skipped");
}

void TSelectionEditor::SwapMemories()
{
    std::swap(FMemory1, FMemory2);
}

// The fault texts are dropped here; the caller learns only whether both files were written.
bool TSelectionEditor::SaveMemories() const
{
    return WriteMemoryFiles(FExchangeFolder, FMemory1, FMemory2).empty();
}

// ---- Tools -------------------------------------------------------------------------------------

void TSelectionEditor::ShowSelectedCount(std::size_t count)
{
    FServices.ShowStatus(std::to_string(count) + " selected vertices");
}

// For tools that only add vertices: it paints over the present selection without clearing it, so a
// vertex missing from `result` stays selected.
void TSelectionEditor::FinishTool(std::span<const std::int32_t> result, bool withStatus)
{
    FPoints.PaintIndices(result, cSelectedColor);
    if (withStatus)
        ShowSelectedCount(result.size());
    if (FSoftSelectionOn)
        ApplySoftSelection();
    FServices.Repaint();
}

// For tools that have already painted the points themselves. The list is read back from the
// points, so the count shown is of what is really selected.
void TSelectionEditor::FinishRepaintedTool()
{
    RebuildSelected();
    ShowSelectedCount(FSelectedVertices.size());
    if (FSoftSelectionOn)
        ApplySoftSelection();
    FServices.Repaint();
}

void TSelectionEditor::ShowMemoryUsage()
{
    // The shift by 20 turns bytes into whole mebibytes, rounded down: 209715200 bytes show as
    // 200M.
    FServices.ShowStatus("Memory usage : " + std::to_string(FServices.MemoryUsage() >> 20) + "M");
}

// Grows the selection by a single step; SelectElement repeats the same step until nothing new
// joins.
void TSelectionEditor::SelectSimple()
{
    if (!HasSelectionTarget())
        return;
    RebuildSelected();
    FActiveMesh->GrowSelection(FSelectedVertices);
    FinishTool(FSelectedVertices, true);
}

void TSelectionEditor::InvertSelection()
{
    if (!HasSelectionTarget())
        return;
    FPoints.Invert();
    FinishRepaintedTool();
}

void TSelectionEditor::SelectHalf()
{
    if (!HasSelectionTarget())
        return;
    RebuildSelected();
    std::vector<std::int32_t> kept;
    // Starting at 1 keeps the second, fourth and so on of the sorted list: 2, 5, 8, 11 becomes 5,
    // 11. A single selected vertex leaves nothing selected.
    for (std::size_t i = 1; i < FSelectedVertices.size(); i += 2)
        kept.push_back(FSelectedVertices[i]);
    FSelectedVertices = std::move(kept);
    // The points must be cleared first, since painting the kept vertices alone would leave the
    // others selected.
    FPoints.PaintAll(cNormalColor);
    FPoints.PaintIndices(FSelectedVertices, cSelectedColor);
    FServices.Repaint();
}

TSelectionEditor::TFloodEnd
TSelectionEditor::Flood(const std::function<void(std::vector<std::int32_t>&)>& grow, bool frontierOnly)
{
    // With `frontierOnly`, only the last ring is grown (every neighbour of an older ring has joined
    // already); otherwise the whole list is, for growth steps that may refuse a vertex and take it
    // in a later ring.
    std::vector<char> reached(std::size_t(FPoints.Count()), 0);
    for (std::int32_t v : FSelectedVertices)
        reached[std::size_t(v)] = 1;
    std::vector<std::int32_t> frontier = FSelectedVertices;
    const std::vector<std::int32_t> before = FSelectedVertices;
    for (;;) {
        ShowSelectedCount(FSelectedVertices.size());
        if (FServices.PumpMessages()) { // the close: the selection as it was, nothing painted
            FSelectedVertices = before;
            return TFloodEnd::feClosing;
        }
        // Escape keeps the rings gathered so far, unlike the close, which puts the starting list
        // back.
        if (FServices.EscapePressed())
            return TFloodEnd::feEscaped;
        // `grow` works on a copy, as it changes the list it is given. What it returns is then
        // filtered by range and by `reached`, so old members and duplicates do no harm.
        std::vector<std::int32_t> grown = frontierOnly ? frontier : FSelectedVertices;
        grow(grown);
        frontier.clear();
        for (std::int32_t v : grown)
            if (v >= 0 && v < FPoints.Count() && !reached[std::size_t(v)]) {
                reached[std::size_t(v)] = 1;
                frontier.push_back(v);
            }
        if (frontier.empty())
            return TFloodEnd::feGrown;
        FSelectedVertices.insert(FSelectedVertices.end(), frontier.begin(), frontier.end());
        std::sort(FSelectedVertices.begin(), FSelectedVertices.end());
    }
}

// After Escape the partial result is painted, but the soft ramp is laid only when the flood ran to
// its end.
void TSelectionEditor::FinishFlood(TFloodEnd end)
{
    if (end == TFloodEnd::feClosing)
        return;
    FPoints.PaintIndices(FSelectedVertices, cSelectedColor);
    if (FSoftSelectionOn && end == TFloodEnd::feGrown)
        ApplySoftSelection();
    FServices.Repaint();
    ShowMemoryUsage();
}

void TSelectionEditor::SelectElement()
{
    if (!HasSelectionTarget())
        return;
    TBusyGuard busy(FBusy);
    RebuildSelected();
    FinishFlood(Flood([this](std::vector<std::int32_t>& list) { FActiveMesh->GrowSelection(list); }, true));
}

// Floods over the particle neighbours of an actor, with the first memory as the given set of
// vertices. The cast also yields null when there is no active mesh, so that case returns here
// without a message.
void TSelectionEditor::SelectElementWithinMemory()
{
    const auto* actor = dynamic_cast<const TDynamicActor*>(FActiveMesh);
    if (actor == nullptr || FPoints.Count() == 0)
        return;
    if (FMemory1.empty()) {
        FServices.ShowMessage(
            "You must select some vertices in the first memory buffer before pressing this button!");
        return;
    }
    // The memory itself is sorted and freed of duplicates, not a copy, so its order of adding is
    // lost from here on.
    std::sort(FMemory1.begin(), FMemory1.end());
    FMemory1.erase(std::unique(FMemory1.begin(), FMemory1.end()), FMemory1.end());
    TBusyGuard busy(FBusy);
    RebuildSelected();
    // One list serves all rounds and may collect a vertex more than once. It joins the selection
    // only after the flood, so its entries do not enter the next ring by way of this list.
    std::vector<std::int32_t> hits;
    const TFloodEnd end =
        Flood([&](std::vector<std::int32_t>& list) { actor->GrowByParticleNeighbours(list, FMemory1, hits); },
              true);
    if (end != TFloodEnd::feClosing) {
        std::sort(hits.begin(), hits.end());
        hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
        FSelectedVertices.insert(FSelectedVertices.end(), hits.begin(), hits.end());
    }
    FinishFlood(end);
}

// The whole list is offered again in each round, because a vertex refused next to one neighbour
// may be accepted next to another that joins later.
void TSelectionEditor::SelectPlanar()
{
    if (!HasSelectionTarget())
        return;
    TBusyGuard busy(FBusy);
    RebuildSelected();
    FinishFlood(Flood(
        [this](std::vector<std::int32_t>& list) { FActiveMesh->GrowSelectionWithinAngle(list); }, false));
}

void TSelectionEditor::SelectNeighbors(float distance)
{
    if (!HasSelectionTarget())
        return;
    RebuildSelected();
    // The seeds are copied because the loop appends to FSelectedVertices; only the vertices
    // selected at the start are searched around.
    const std::vector<std::int32_t> seeds = FSelectedVertices;
    for (std::int32_t s : seeds) {
        std::vector<std::int32_t> found{s};
        FActiveMesh->CollectNearbyVertices(found, distance);
        // The seed stands first in `found` and is skipped, being in the list already. This relies
        // on the search leaving it at the front.
        FSelectedVertices.insert(FSelectedVertices.end(), found.begin() + 1, found.end());
        // Neighbourhoods of close seeds overlap, so the list is thinned whenever it passes the
        // limit to keep it from swelling with repeats.
        if (FSelectedVertices.size() > cNeighborsDedupeSize) {
            std::sort(FSelectedVertices.begin(), FSelectedVertices.end());
            FSelectedVertices.erase(std::unique(FSelectedVertices.begin(), FSelectedVertices.end()),
                                    FSelectedVertices.end());
        }
    }
    FPoints.PaintIndices(FSelectedVertices, cSelectedColor);
    // The count comes from the points because the list may still hold duplicates: if two seeds
    // both find vertex 3, it is listed twice but selected once.
    ShowSelectedCount(std::size_t(FPoints.CountSelectedVertices()));
    if (FSoftSelectionOn)
        ApplySoftSelection();
    FServices.Repaint();
}

// Replaces the selection with the mesh's boundary vertices. FindBoundaryEdges has to run before
// FBoundaryEdges is read.
void TSelectionEditor::SelectFreeEdges()
{
    if (!HasSelectionTarget())
        return;
    TBusyGuard busy(FBusy);
    FPoints.PaintAll(cNormalColor);
    FActiveMesh->FindBoundaryEdges();
    FPoints.PaintIndices(FActiveMesh->FBoundaryEdges, cSelectedColor);
    FinishRepaintedTool();
}

// Reduces the selection to its border: the complement is grown one step and inverted, which leaves
// the inner vertices, and these are taken out of the original. On a strip 0 to 5 with 1 to 4
// selected, the complement 0, 5 grows to 0, 1, 4, 5; inverted it is 2, 3, and 1, 4 remain.
void TSelectionEditor::SelectSelectionEdges()
{
    if (!HasSelectionTarget())
        return;
    TBusyGuard busy(FBusy);
    // The set algebra runs on plain selections: a ramp around the complement would turn into a
    // band of rings instead of the border. The soft selection is applied once at the end.
    const bool softOn = FSoftSelectionOn;
    FSoftSelectionOn = false;
    FPoints.ApplySoftSelection(nullptr, 1);
    // The first memory serves as scratch space for the steps below, so the user's contents are set
    // aside and put back afterwards together with their count.
    const std::vector<std::int32_t> memory = FMemory1;
    ClearMemory();
    AddSelectionToMemory();
    InvertSelection();
    SelectSimple();
    InvertSelection();
    RemoveSelectionFromMemory();
    RestoreMemory();
    FMemory1 = memory;
    FServices.ShowMemoryCount(std::int32_t(FMemory1.size()));
    // Has to be restored before FinishRepaintedTool, which lays the ramp only when the flag is on.
    FSoftSelectionOn = softOn;
    FinishRepaintedTool();
}

void TSelectionEditor::SelectByMaterial(const std::string& name)
{
    if (name.empty() || !HasSelectionTarget())
        return;
    FPoints.PaintAll(cNormalColor);
    const std::int32_t group = FActiveMesh->FindOrAddMaterialGroup(name);
    FPoints.PaintIndices(FActiveMesh->FMaterialGroups[std::size_t(group)].FMaterialVertices, cSelectedColor);
    FinishRepaintedTool();
}

// Besides checking, it rebuilds FSelectedVertices from the points, and SelectCircular and
// SelectLinear start from that list.
bool TSelectionEditor::RequireActor(std::int32_t count)
{
    if (dynamic_cast<const TDynamicActor*>(FActiveMesh) == nullptr) {
        FServices.ShowMessage(std::string(cNotActorRefusal));
        return false;
    }
    RebuildSelected();
    if (std::int32_t(FSelectedVertices.size()) != count) {
        FServices.ShowMessage("Exactly two (2) vertices must be selected to use this function.");
        return false;
    }
    return true;
}

void TSelectionEditor::SelectCircular()
{
    if (!HasSelectionTarget() || !RequireActor(2))
        return;
    for (std::int32_t calls = 1;; ++calls) {
        const std::size_t before = FSelectedVertices.size();
        FActiveMesh->ExtendEdgeLoop(FSelectedVertices);
        // A call that adds nothing means the loop is complete. This test comes before the limit,
        // so a loop that proves complete on the last permitted call still counts.
        if (FSelectedVertices.size() == before)
            break;
        if (calls == cMaxCircularCalls) { // a walk that never meets its start again
            FServices.ShowMessage("Circular solution not found.");
            // Nothing has been painted yet, so reading the points again discards the unfinished
            // walk and brings back the two starting vertices.
            RebuildSelected();
            return;
        }
    }
    FinishTool(FSelectedVertices, true);
}

void TSelectionEditor::SelectLinear(float angle)
{
    if (!HasSelectionTarget() || !RequireActor(2))
        return;
    // The tolerance is turned into the angle passed to the line steps: 20 gives 160, and 90 is
    // first cut to 60 and gives 120.
    const float limit = 180.0f - std::clamp(angle, 1.0f, 60.0f);
    // Both ends are extended in each round, and the loop stops only when neither has added a
    // vertex.
    for (;;) {
        const std::size_t before = FSelectedVertices.size();
        FActiveMesh->ExtendLineAtEnd(FSelectedVertices, true, limit);
        FActiveMesh->ExtendLineAtStart(FSelectedVertices, true, limit);
        if (FSelectedVertices.size() == before)
            break;
    }
    FinishTool(FSelectedVertices, true);
}

// Each line runs from the vertex to the vertex plus its normal, so it is as long as the stored
// normal: position 1, 2, 3 with normal 0, 0, 1 ends at 1, 2, 4. Without a mesh the result is
// empty.
std::vector<TNormalLine> TSelectionEditor::SelectedNormalLines()
{
    std::vector<TNormalLine> lines;
    if (FActiveMesh == nullptr)
        return lines;
    RebuildSelected();
    // The shorter of the two arrays sets the limit, so a vertex that has no normal is left out
    // instead of being read past the end.
    const std::size_t count =
        std::min(FActiveMesh->FVertexPositions.size(), FActiveMesh->FVertexNormals.size());
    for (std::int32_t v : FSelectedVertices) {
        if (std::size_t(v) >= count)
            continue;
        const TVector3f p = FActiveMesh->FVertexPositions[std::size_t(v)];
        const TVector3f n = FActiveMesh->FVertexNormals[std::size_t(v)];
        lines.push_back({p, {p.X + n.X, p.Y + n.Y, p.Z + n.Z}});
    }
    return lines;
}

// An empty selection is still written, as an empty list, so the file does not keep an earlier
// selection. A failure is shown to the user as well as returned.
bool TSelectionEditor::WriteSelectedVerts()
{
    RebuildSelected();
    if (const std::optional<std::string> fault = foundation::ReplaceFileWith(
            FExchangeFolder / cSelectedVertsFileName, SelectedVertsText(FSelectedVertices))) {
        FServices.ShowMessage("The file \"" + (FExchangeFolder / cSelectedVertsFileName).string() + "\" " +
                              *fault + ".");
        return false;
    }
    return true;
}

} // namespace tl::app::editing
