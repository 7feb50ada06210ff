/*
 * Gives the per-vertex commands their common steps: checking the selection and the active item,
 * watching memory while springs are made, undoing a stopped command, and sending changed arrays to
 * the device. A command first gets its actor from CheckedActor, then takes a TWorldMark before it
 * adds springs or anchors. Its loop asks MemoryLimitPassedAt before each vertex and returns
 * MemoryLimitStop when that says true. The hooks in the context may be null, and the helpers here
 * test for that before calling them. TNearestVertexFinder answers the nearest-vertex queries on
 * host positions.
 */
#include "app/editing/commands/CommandContext.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "simulation/DeviceSync.h"
#include "simulation/EngineHost.h"

namespace tl::app::editing {

using simulation::TGpuBuffer;
using simulation::TVector3f;

// Keeps the order of Vertices, so ascending input gives an ascending list. Vertices {3, 5, 8} with
// weights {1, 0.4, 1} give {3, 8}; the comparison is exact, so 0.999 counts as ramp.
std::vector<std::int32_t> TVertexSelection::FullySelected() const
{
    if (Weights.empty())
        return Vertices;
    std::vector<std::int32_t> selected;
    for (std::size_t k = 0; k < Vertices.size(); ++k)
        if (Weights[k] == 1.0f)
            selected.push_back(Vertices[k]);
    return selected;
}

bool TVertexSelection::AnyFullySelected() const
{
    // Without weights each listed vertex counts as weight 1, so a non-empty list is enough.
    if (Weights.empty())
        return !Vertices.empty();
    return std::find(Weights.begin(), Weights.end(), 1.0f) != Weights.end();
}

TVertexSelection TVertexSelection::Of(std::vector<std::int32_t> vertices)
{
    TVertexSelection selection;
    selection.Vertices = std::move(vertices);
    return selection;
}

std::uint64_t TCommandContext::Memory() const
{
    return MemoryUsage ? MemoryUsage() : World.Host().MemoryUsage();
}

void TCommandContext::ShowStatus(const std::string& text) const
{
    if (Status)
        Status(text);
}

void TCommandContext::WriteRecord(const std::string& line) const
{
    if (Record)
        Record(line);
}

void TCommandContext::UploadBuffers(std::span<const TGpuBuffer> buffers) const
{
    // On a CPU run the host arrays are the ones in use, so nothing is sent even when the hook is
    // set.
    if (!Upload || !World.FUseGpu)
        return;
    for (TGpuBuffer buffer : buffers)
        Upload(buffer);
}

void TCommandContext::UploadSpringsAndAnchors() const
{
    // The no-self-collision flags travel with the springs and anchors, so a nailing command that
    // sets them needs no upload of its own for them.
    static constexpr std::array cBuffers{
        TGpuBuffer::gbSpringFirstParticles, TGpuBuffer::gbSpringSecondParticles,
        TGpuBuffer::gbSpringSlacks,         TGpuBuffer::gbSpringRestLengths,
        TGpuBuffer::gbSpringActiveFlags,    TGpuBuffer::gbAnchorParticles,
        TGpuBuffer::gbAnchorTargetVertices, TGpuBuffer::gbAnchorTargetItems,
        TGpuBuffer::gbAnchorSlacks,         TGpuBuffer::gbAnchorRestLengths,
        TGpuBuffer::gbAnchorActiveFlags,    TGpuBuffer::gbNoSelfCollisionFlags};
    UploadBuffers(cBuffers);
    // The second spring pass runs only while its set holds the same springs as the first.
    if (World.FUseGpu && World.FSecondSpringPass && ShuffleSecondSpringSet)
        ShuffleSecondSpringSet();
}

std::string TCommandContext::MemoryUsageText() const
{
    // The shift by 20 divides by 1,048,576 and drops the remainder: the default limit of
    // 1,342,177,280 bytes reads as 1280M.
    return "Memory usage : " + std::to_string(Memory() >> 20) + "M";
}

TWorldMark::TWorldMark(simulation::TSimulationWorld& world)
    : FWorld(world), FSprings(world.FSprings.Count()), FAnchors(world.FAnchorSprings.Count())
{
}

void TWorldMark::RollBack() const
{
    FWorld.CutSpringsBackTo(FSprings, FAnchors);
}

// The working set is read at each vertex, while the status and the pump run only at multiples of
// 1000. With 2500 vertices that is k = 0, 1000 and 2000, the second showing "Vertices 1000 /
// 2499". One bool stands for two reasons to stop, which MemoryLimitStop tells apart by asking
// Closing.
bool MemoryLimitPassedAt(const TCommandContext& context, std::size_t k, std::size_t count)
{
    if (k % cCommandProgressEvery == 0) {
        context.ShowStatus("Vertices " + std::to_string(k) + " / " + std::to_string(std::int64_t(count) - 1) +
                           " - " + std::to_string(context.Memory() >> 20) + "M");
        if (context.PumpMessages())
            return true;
    }
    return context.Memory() > context.MemoryLimit;
}

TCommandResult MemoryLimitStop(const TCommandContext& context, const TWorldMark& mark)
{
    // Rolling back comes before the test for the close, so both results describe a world already
    // cut back to the mark.
    mark.RollBack();
    if (context.Closing()) // nothing more opens: the history page stays as it is
        return TCommandResult::Refused(cStoppedForClose);
    context.ShowStatus(context.MemoryUsageText());
    TCommandResult result = TCommandResult::Refused(cTooManySprings);
    result.MemoryLimitReached = true;
    return result;
}

simulation::TDynamicActor* AsActor(simulation::TSimMesh* item)
{
    // The cast gives null for a null item as well as for one of another type, so callers can pass
    // the active item untested.
    auto* actor = dynamic_cast<simulation::TDynamicActor*>(item);
    return actor != nullptr && actor->HasParticles() ? actor : nullptr;
}

simulation::TCollisionItem* AsCollisionItem(simulation::TSimMesh* item)
{
    return dynamic_cast<simulation::TCollisionItem*>(item);
}

simulation::TDynamicActor* CheckedActor(simulation::TSimMesh* active, const TVertexSelection& selection,
                                        std::string_view empty, std::string_view wrongItem,
                                        TCommandResult& refusal)
{
    // The order of these tests decides which message the user sees when several apply: an empty
    // selection is reported before a wrong item.
    if (!selection.AnyFullySelected()) {
        refusal = TCommandResult::Refused(empty);
        return nullptr;
    }
    simulation::TDynamicActor* actor = AsActor(active);
    if (actor == nullptr) {
        refusal = TCommandResult::Refused(wrongItem);
        return nullptr;
    }
    // Later code indexes the particle arrays and calls Weight(k) without bounds checks, so both
    // the indices and the number of weights are settled here.
    if (!VerticesInRange(selection.Vertices, actor->VertexCount()) ||
        (!selection.Weights.empty() && selection.Weights.size() != selection.Vertices.size())) {
        refusal = TCommandResult::Refused(cSelectionOutsideItem);
        return nullptr;
    }
    return actor;
}

bool VerticesInRange(std::span<const std::int32_t> vertices, std::int32_t vertexCount)
{
    for (std::int32_t v : vertices)
        if (v < 0 || v >= vertexCount)
            return false;
    return true;
}

void FetchPositions(simulation::TDynamicActor& actor)
{
    if (simulation::TDeviceSync* sync = actor.DeviceSync())
        sync->FetchParticlePositions(actor);
}

// Only a view of the positions is kept, so they must outlive the finder and must not be
// reallocated meanwhile; the candidate list is not needed after construction. Candidates must
// already be valid indices.
TNearestVertexFinder::TNearestVertexFinder(std::span<const TVector3f> positions,
                                           std::span<const std::int32_t> candidates)
    : FPositions(positions)
{
    const std::size_t n = candidates.empty() ? positions.size() : candidates.size();
    FEntries.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::int32_t v = candidates.empty() ? std::int32_t(k) : candidates[k];
        FEntries.push_back({positions[std::size_t(v)].X, std::int32_t(k), v});
    }
    // NaN coordinates go last: no slab ever reaches them, but a query with no finite answer does.
    std::sort(FEntries.begin(), FEntries.end(), [](const TEntry& a, const TEntry& b) {
        // Comparing NaN with < would break the strict ordering std::sort requires, so NaN entries
        // are separated first and then ordered by rank alone.
        const bool aNumber = !std::isnan(a.X), bNumber = !std::isnan(b.X);
        if (aNumber != bNumber)
            return aNumber;
        return aNumber && a.X != b.X ? a.X < b.X : a.Rank < b.Rank;
    });
}

// Starts at the query's x and walks right, then left, until the gap in x alone exceeds the best
// distance. For points on the x axis at 0, 4, 5, 9 and a query at 4.4, it takes 5 (0.6 away),
// stops before 9, takes 4 (0.4 away) and stops before 0.
std::int32_t TNearestVertexFinder::Nearest(TVector3f point) const
{
    if (FEntries.empty())
        return -1;
    std::int32_t best = -1, bestRank = 0;
    float nearest = 0.0f;
    const auto consider = [&](const TEntry& e) {
        const float d = foundation::DistanceVector3f(FPositions[std::size_t(e.Vertex)], point);
        // The test d == d is false only for NaN, so a NaN distance can't become the first best and
        // then block the real ones.
        if (best < 0 ? d == d : (d < nearest || (d == nearest && e.Rank < bestRank))) {
            best = e.Vertex;
            bestRank = e.Rank;
            nearest = d;
        }
    };
    // A vertex whose x lies farther than the best distance cannot be nearer; the small margin keeps
    // an equal distance, rounded the other way, inside the slab so the tie rule still sees it.
    const auto outside = [&](float dx) { return best >= 0 && dx > nearest * (1.0f + 1e-5f) + 1e-30f; };
    const auto finiteEnd = std::partition_point(FEntries.begin(), FEntries.end(),
                                                [](const TEntry& e) { return !std::isnan(e.X); });
    // A NaN x has no place in the sorted order, so the scan starts at the front and the leftward
    // walk has nothing to do.
    const auto middle = std::isnan(point.X)
                            ? FEntries.begin()
                            : std::lower_bound(FEntries.begin(), finiteEnd, point.X,
                                               [](const TEntry& e, float x) { return e.X < x; });
    for (auto it = middle; it != finiteEnd && !outside(it->X - point.X); ++it)
        consider(*it);
    for (auto it = middle; it != FEntries.begin() && !outside(point.X - std::prev(it)->X); --it)
        consider(*std::prev(it));
    if (best >= 0)
        return best;
    // Nothing at a number's distance: the first candidate, as a scan that starts from it gives.
    const auto first = std::min_element(FEntries.begin(), FEntries.end(),
                                        [](const TEntry& a, const TEntry& b) { return a.Rank < b.Rank; });
    return first->Vertex;
}

} // namespace tl::app::editing
