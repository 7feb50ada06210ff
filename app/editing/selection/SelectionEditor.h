#pragma once
// The selection of the active mesh without widgets: its points, the selected-vertex list, the
// soft selection, the two memories with their files, the command frame and the selection tools.
// Every tool works on the selection points; indices from the memories or the mesh walks are checked
// against the point count before they are painted.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/editing/selection/CommandFrame.h"
#include "app/editing/selection/SelectionPoints.h"

namespace tl::simulation {
class TSimMesh;
}

namespace tl::app::editing {

inline constexpr const char* cMemory1FileName = "Memory1.verts";
inline constexpr const char* cMemory2FileName = "Memory2.verts";
inline constexpr const char* cSelectedVertsFileName = "selectedverts.ms";
inline constexpr std::int32_t cMaxCircularCalls = 1000;
inline constexpr std::size_t cNeighborsDedupeSize = 10'000'000; ///< collected entries before a dedupe

/// The image of a memory file: archive version 0, the count, the item size 4 (tagged integers),
/// then the indices as little-endian 32-bit integers.
[[nodiscard]] std::string MemoryFileImage(std::span<const std::int32_t> memory);
struct TMemoryFileRead
{
    std::optional<std::vector<std::int32_t>> Memory; ///< empty when refused
    std::string Refusal;                             ///< why, for the message box
};
/// Reads a memory image; anything damaged (version, item size, counts that the bytes do not hold,
/// trailing bytes) is refused whole.
[[nodiscard]] TMemoryFileRead ParseMemoryFile(const std::string& bytes);
/// A memory names vertices of one mesh (the engine holds fewer than 2^25 particles), with room for
/// repeats: a larger file is no memory and is refused unread.
inline constexpr std::uintmax_t cMaxMemoryFileBytes = 15 + 4 * (std::uintmax_t(1) << 26);
[[nodiscard]] TMemoryFileRead ReadMemoryFile(const std::filesystem::path& fileName);
/// Writes the image under a new name and renames it over the file, so a link or a second name of
/// another file is never written through and a failed write leaves the file as it was. None when
/// written; otherwise the message, naming the file.
[[nodiscard]] std::optional<std::string> WriteMemoryFile(const std::filesystem::path& fileName,
                                                         std::span<const std::int32_t> memory);
/// Both memories to "Memory1.verts" and "Memory2.verts" in the folder, each written whatever became
/// of the other. Empty when both were written; otherwise one message line per file that was not.
[[nodiscard]] std::string WriteMemoryFiles(const std::filesystem::path& exchangeFolder,
                                           std::span<const std::int32_t> first,
                                           std::span<const std::int32_t> second);
/// The one line of the outside script's selection file.
[[nodiscard]] std::string SelectedVertsText(std::span<const std::int32_t> ascending);

/// One editing command, for the shared frame.
struct TEditCommand
{
    bool Weighted = false; ///< selected and ramp points, with their weights
    std::string EmptyRefusal = std::string(cNoSelectionRefusal);
    /// A refusal text for the active mesh, or empty to go on.
    std::function<std::string(const simulation::TSimMesh&)> CheckItem;
    /// The work on the rebuilt list; weights (for weighted commands) index like the list.
    std::function<void(simulation::TSimMesh&, std::span<const std::int32_t> vertices,
                       std::span<const float> weights)>
        Work;
    bool KeepSelection = false; ///< the selection goes to the second memory
    /// The record, given the fully selected vertices only.
    std::function<void(std::span<const std::int32_t> selected)> Record;
    /// The uploads of the changed arrays, called in GPU mode only.
    std::function<void()> Upload;
};

/// One line of the normals display: from a selected vertex along its normal.
struct TNormalLine
{
    TVector3f From, To;
};

class TSelectionEditor
{
public:
    TSelectionEditor(TSelectionServices& services, std::filesystem::path exchangeFolder);
    TSelectionEditor(const TSelectionEditor&) = delete;
    TSelectionEditor& operator=(const TSelectionEditor&) = delete;

    /// The active mesh (null: none) and its points, all normal; the selection is lost.
    void SetActiveMesh(simulation::TSimMesh* mesh);
    [[nodiscard]] simulation::TSimMesh* ActiveMesh() const { return FActiveMesh; }
    [[nodiscard]] TSelectionPoints& Points() { return FPoints; }
    [[nodiscard]] const TSelectionPoints& Points() const { return FPoints; }
    [[nodiscard]] TBusyState& Busy() { return FBusy; }

    // ---- Soft selection ------------------------------------------------------------------------
    [[nodiscard]] bool SoftSelectionOn() const { return FSoftSelectionOn; }
    /// The "Extension iterations" box: on applies the soft selection, off turns every ramp normal.
    void SetSoftSelectionOn(bool on);
    /// The ring count (1 .. 99); re-applies the soft selection while it is on.
    void SetSoftRings(std::int32_t rings);
    [[nodiscard]] std::int32_t SoftRings() const { return FSoftRings; }
    void ApplySoftSelection();
    /// The weighted commands turn soft selection off at their end; the window unticks its box here.
    std::function<void()> FOnSoftSelectionOff;

    // ---- Command frame -------------------------------------------------------------------------
    /// Busy, rebuild, refusals, work, second memory, record, flash, soft selection off (weighted),
    /// uploads in GPU mode. False when refused or when the work failed (the user is told; the busy
    /// state ends either way).
    bool RunCommand(const TEditCommand& command, bool gpuMode);

    // ---- Memories ------------------------------------------------------------------------------
    void AddSelectionToMemory();      ///< M+
    void RemoveSelectionFromMemory(); ///< M-
    void ClearMemory();               ///< MC
    /// MR; with `fromFile` ("Fic") the memory is read from its file first.
    void RestoreMemory(bool fromFile = false);
    void AddSelectionToSecondMemory();               ///< M1+
    void ClearSecondMemory();                        ///< M1C
    void RestoreSecondMemory(bool fromFile = false); ///< M1R
    void SwapMemories();                             ///< M<->M1
    /// Writes both memory files (the window does at its end); false when one failed.
    bool SaveMemories() const;
    std::vector<std::int32_t> FMemory1, FMemory2;

    // ---- Tools ---------------------------------------------------------------------------------
    void SelectSimple();
    void InvertSelection();
    void SelectHalf();
    void SelectElement();
    /// "Element" under the caption "Selection": floods without crossing the first memory's
    /// vertices, and adds the memory vertices it touched.
    void SelectElementWithinMemory();
    void SelectPlanar();
    void SelectNeighbors(float distance);
    void SelectFreeEdges();
    /// The border of the selection: its vertices with an unselected neighbour.
    void SelectSelectionEdges();
    void SelectByMaterial(const std::string& name);
    void SelectCircular();
    void SelectLinear(float angle);
    /// "N": the lines of the selected vertices, read from the active mesh's own arrays only (an
    /// index the mesh lacks draws nothing).
    [[nodiscard]] std::vector<TNormalLine> SelectedNormalLines();
    /// "Linear" with Ctrl: the selection for an outside script; false when the file failed.
    bool WriteSelectedVerts();

    std::vector<std::int32_t> FSelectedVertices;

private:
    /// No points or no mesh: says so in the status line.
    [[nodiscard]] bool HasSelectionTarget();
    void RebuildSelected() { FSelectedVertices = FPoints.SelectedIndices(); }
    /// Paints the result selected, the status (when asked), the soft selection, a repaint.
    void FinishTool(std::span<const std::int32_t> result, bool withStatus);
    void ShowSelectedCount(std::size_t count);
    /// For tools that painted every point: rebuild, the count, the soft selection, a repaint.
    void FinishRepaintedTool();
    void RecallMemory(std::vector<std::int32_t>& memory, const char* fileName, bool fromFile);
    enum class TFloodEnd : std::uint8_t
    {
        feGrown,
        feEscaped,
        feClosing
    };
    /// Grows ring after ring from the selection until nothing new joins, Escape, or the close that a
    /// pump brought (the selected list is then as before).
    TFloodEnd Flood(const std::function<void(std::vector<std::int32_t>&)>& grow, bool frontierOnly);
    void ShowMemoryUsage();
    /// Paints the flood's result, the soft selection unless Escape stopped it, the memory status;
    /// after a close, nothing.
    void FinishFlood(TFloodEnd end);
    [[nodiscard]] bool RequireActor(std::int32_t count);

    TSelectionServices& FServices;
    std::filesystem::path FExchangeFolder;
    simulation::TSimMesh* FActiveMesh = nullptr;
    TSelectionPoints FPoints;
    TBusyState FBusy;
    bool FSoftSelectionOn = false;
    std::int32_t FSoftRings = 10;
};

} // namespace tl::app::editing
