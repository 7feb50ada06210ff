#pragma once
// What every per-vertex command takes and gives: the world and its outside (memory probe, history
// writer, device uploads, status line), the rebuilt selection with its weights, and the result the
// window, the replay and the assistants read. A command either finishes or leaves the world exactly
// as it found it: a stop at the memory limit, or for the program's close, cuts the springs and
// anchors back to the counts of its start (TWorldMark).
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/editing/history/OperationRecords.h"
#include "app/editing/selection/CommandFrame.h"
#include "simulation/EngineHost.h"
#include "simulation/SimulationWorld.h"
#include "simulation/gpu/DeviceBuffers.h"

namespace tl::app::editing {

inline constexpr std::uint64_t cCommandMemoryLimit = 1'342'177'280; ///< bytes (1280 MiB)
inline constexpr std::int32_t cCommandProgressEvery = 1000;         ///< listed vertices per status

// The refusals the selection's command frame names too: one text each.
inline constexpr std::string_view cSelectClothVertices = cNoSelectionRefusal;
inline constexpr std::string_view cSelectSomeVertices = cNoWeightedSelectionRefusal;
inline constexpr std::string_view cMustBeCloth = cNotClothRefusal;
inline constexpr std::string_view cMustBeClothBang = "The active-item must be a cloth-actor!";
inline constexpr std::string_view cMustBeCollision = cNotCollisionRefusal;
inline constexpr std::string_view cMustBeClothOrHair = "The active-item must be a cloth or a hair-actor.";
inline constexpr std::string_view cMustBeClothOrHairShort = cNotActorRefusal;
inline constexpr std::string_view cTooManySprings =
    "Too many springs generated, you must change the parameters!";
inline constexpr std::string_view cImportCollisionFirst = "At least one collision-item must be imported!";
inline constexpr std::string_view cSelectionOutsideItem =
    "The selected vertices do not belong to the active item!";
inline constexpr std::string_view cStoppedForClose = "The command was stopped and undone: the program closes.";

/// The selection a command works on, rebuilt from the point colours by the caller.
struct TVertexSelection
{
    /// Ascending vertex indices of the active item: the selected points, or for a weighted command
    /// every point that is not blue (selected and ramp).
    std::vector<std::int32_t> Vertices;
    /// One soft-selection weight per entry of Vertices; empty means 1 for all.
    std::vector<float> Weights;
    /// The soft selection recorded with weighted commands.
    TSoftSelection Soft;

    [[nodiscard]] float Weight(std::size_t k) const { return Weights.empty() ? 1.0f : Weights[k]; }
    /// The fully selected vertices (weight 1), ascending: what the records list.
    [[nodiscard]] std::vector<std::int32_t> FullySelected() const;
    /// A command needs one: a record lists only these, and a replay rebuilds the ramp from them (a
    /// point the Shift hover paints reads as a ramp point, which no record could give back).
    [[nodiscard]] bool AnyFullySelected() const;
    /// A plain selection of the listed vertices.
    [[nodiscard]] static TVertexSelection Of(std::vector<std::int32_t> vertices);
};

/// The world and the outside a command reaches.
struct TCommandContext
{
    explicit TCommandContext(simulation::TSimulationWorld& world) : World(world) {}

    simulation::TSimulationWorld& World;
    /// The process's working set in bytes; null: the world host's.
    std::function<std::uint64_t()> MemoryUsage;
    std::uint64_t MemoryLimit = cCommandMemoryLimit;
    /// Appends one record line to the history; null: nothing is recorded.
    std::function<void(const std::string& line)> Record;
    /// Sends a world array to its device buffer; called in GPU mode only (world FUseGpu set).
    std::function<void(simulation::TGpuBuffer buffer)> Upload;
    /// Gives the device's second spring set a new order of the world's springs and uploads it, as a
    /// run's start does; called in GPU mode with the second spring pass on only.
    std::function<void()> ShuffleSecondSpringSet;
    std::function<void(const std::string& text)> Status;

    [[nodiscard]] std::uint64_t Memory() const;
    /// The world host's pump, the one every long computation uses: true when it brought (or found)
    /// the program's close, and the command then stops, undone.
    [[nodiscard]] bool PumpMessages() const { return World.Host().PumpMessages(); }
    [[nodiscard]] bool Closing() const { return World.Host().CloseAsked(); }
    void ShowStatus(const std::string& text) const;
    void WriteRecord(const std::string& line) const;
    /// The uploads, when the world runs on the device.
    void UploadBuffers(std::span<const simulation::TGpuBuffer> buffers) const;
    /// After a change of the spring or anchor counts during a device run: every spring and anchor
    /// buffer goes up again (re-created larger where the count outgrew it), so the kernels never
    /// index past them; with the second spring pass, the second set too, in its own order.
    void UploadSpringsAndAnchors() const;
    /// "Memory usage : " + MB + "M".
    [[nodiscard]] std::string MemoryUsageText() const;
};

/// What a command did, for the window, the replay and the assistants.
struct TCommandResult
{
    bool Done = false;
    std::string Message;             ///< the message box: the refusal or the failure; empty when done
    bool MemoryLimitReached = false; ///< the Simulation history page opens
    bool KeepSelection = false;      ///< the second memory := the fully selected vertices
    bool SoftSelectionOff = false;   ///< "Extension iterations" is unticked
    bool SpringsChanged = false;     ///< the springs cache is saved at close

    [[nodiscard]] static TCommandResult Refused(std::string_view message)
    {
        TCommandResult r;
        r.Message = std::string(message);
        return r;
    }
};

/// The spring and anchor counts at a command's start; RollBack cuts the world back to them.
class TWorldMark
{
public:
    explicit TWorldMark(simulation::TSimulationWorld& world);
    /// Removes every spring and anchor spring made since the mark (the particles' spring counters
    /// with them) and any collected spring keys.
    void RollBack() const;
    [[nodiscard]] std::int32_t Springs() const { return FSprings; }
    [[nodiscard]] std::int32_t Anchors() const { return FAnchors; }

private:
    simulation::TSimulationWorld& FWorld;
    std::int32_t FSprings, FAnchors;
};

/// The check before each listed vertex of a spring- or anchor-making loop: every 1000 vertices the
/// status "Vertices k / (count - 1) - MB M" and the event pump, then true when the working set is
/// over the limit or the pump brought the program's close.
[[nodiscard]] bool MemoryLimitPassedAt(const TCommandContext& context, std::size_t k, std::size_t count);

/// The result of a stop at the memory limit, or for the close, after the world was rolled back.
[[nodiscard]] TCommandResult MemoryLimitStop(const TCommandContext& context, const TWorldMark& mark);

/// The active item as a cloth or hair actor with its particles, or null.
[[nodiscard]] simulation::TDynamicActor* AsActor(simulation::TSimMesh* item);
[[nodiscard]] simulation::TCollisionItem* AsCollisionItem(simulation::TSimMesh* item);
/// The refusals of a command on a cloth or hair actor, in their order: no point fully selected (`empty`),
/// not an actor (`wrongItem`), a vertex or a weight count the actor does not have. The actor, or
/// null with the refusal in `refusal`.
[[nodiscard]] simulation::TDynamicActor* CheckedActor(simulation::TSimMesh* active,
                                                      const TVertexSelection& selection,
                                                      std::string_view empty, std::string_view wrongItem,
                                                      TCommandResult& refusal);
/// True when every listed vertex exists on the mesh (indices from files and records are checked).
[[nodiscard]] bool VerticesInRange(std::span<const std::int32_t> vertices, std::int32_t vertexCount);
/// The particle positions of the actor are current on the host (a device run may be ahead).
void FetchPositions(simulation::TDynamicActor& actor);
/// The vertex nearest to a point among candidate vertices: the smallest distance wins, and of equal
/// distances the candidate listed first, as a full scan in list order gives. The candidates are
/// sorted by x once, so a query only looks at the slab of x within the best distance so far.
class TNearestVertexFinder
{
public:
    /// `candidates` empty: every vertex of `positions`, in index order.
    TNearestVertexFinder(std::span<const simulation::TVector3f> positions,
                         std::span<const std::int32_t> candidates);
    /// The nearest candidate; the first candidate when no distance is a number, -1 without candidates.
    [[nodiscard]] std::int32_t Nearest(simulation::TVector3f point) const;

private:
    struct TEntry
    {
        float X;
        std::int32_t Rank; ///< position in the candidate list: the tie rule
        std::int32_t Vertex;
    };
    std::span<const simulation::TVector3f> FPositions;
    std::vector<TEntry> FEntries; ///< by x, then rank
};

} // namespace tl::app::editing
