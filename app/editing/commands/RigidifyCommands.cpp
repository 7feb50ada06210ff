/*
 * Stiffens a cloth or hair actor with extra springs around the selected vertices, and scales the
 * slack or rest length of springs that exist. The two Rigidify commands differ only in how they
 * find partner vertices: each passes a pair-producing lambda and a finished record text to
 * RunRigidify, which adds the springs, commits them and uploads them. With spring reduction the
 * pairs are first collected as keys and merged by MergeKeys; otherwise they become springs at
 * once. A stop at the memory limit goes back through the mark taken before the first spring, so
 * the commit has to stay after the last point that can stop. ApplyScaleSoftness adds no springs
 * and changes the arrays in place.
 */
#include "app/editing/commands/RigidifyCommands.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "simulation/SimMesh.h"

namespace tl::app::editing {

using simulation::TDynamicActor;
using simulation::TGpuBuffer;
using simulation::TSimulationWorld;
using simulation::TSpringArrays;

namespace {

constexpr std::int32_t cScaleProgressEvery = 100'000;

/// Merges the collected keys with the springs. Connection and released springs (state other than
/// 1) stay out of the merge, which would switch them on again and forget their mark, and come back
/// after it unchanged. False at the memory limit, with the springs exactly as before.
bool MergeKeys(TSimulationWorld& world, const TDynamicActor& actor)
{
    TSpringArrays& springs = world.FSprings;
    const bool anyMarked = std::any_of(springs.FIsActive.begin(), springs.FIsActive.end(),
                                       [](std::uint8_t state) { return state != 1; });
    // With only state 1 springs there is nothing to set aside, which saves the full copy of the
    // arrays below.
    if (!anyMarked)
        return world.BuildSpringsFromKeys(actor);
    // The copy serves twice: as the rollback when the merge fails, and as the source from which
    // the marked springs are put back.
    const TSpringArrays before = springs;
    // States {1, 2, 1, 0} give {true, false, true, false}. Compact keeps springs 0 and 2 for the
    // merge, and springs 1 and 3 are appended afterwards with states 2 and 0.
    std::vector<bool> plain(std::size_t(springs.Count()));
    for (std::size_t s = 0; s < plain.size(); ++s)
        plain[s] = springs.FIsActive[s] == 1;
    springs.Compact(plain);
    // The arrays were edited directly, so the world has to be told before the merge works on them;
    // the same holds after the restore and after the appends.
    world.SpringsChanged();
    if (!world.BuildSpringsFromKeys(actor)) {
        springs = before;
        world.SpringsChanged();
        return false;
    }
    // Runs over the old indices and reads from the copy, because the merge may have changed the
    // number and order of the springs. Marked springs therefore come back with new indices, behind
    // the merged ones.
    for (std::size_t s = 0; s < plain.size(); ++s)
        if (!plain[s]) {
            const std::int32_t i = springs.Append(before.FParticleA[s], before.FParticleB[s],
                                                  before.FSlack[s], before.FRestLength[s]);
            // Append is given no state, so the old one is written explicitly; otherwise a released
            // or connection spring would lose its mark.
            springs.FIsActive[std::size_t(i)] = before.FIsActive[s];
        }
    world.SpringsChanged();
    return true;
}

/// The frame both Rigidify commands share: the loop with its memory check, the merge, the commit.
/// pairsOf(k, make) calls make(a, b) for the pairs of listed vertex k (actor vertex indices).
template <typename TPairs>
TCommandResult RunRigidify(const TCommandContext& context, TDynamicActor& actor,
                           const TVertexSelection& selection, float softness, bool reduction,
                           TPairs&& pairsOf, const std::string& record)
{
    TSimulationWorld& world = context.World;
    try {
        // The limit concerns the particle count of the whole world and is reported by an
        // exception. It is tested before positions are fetched or a mark is taken, so a refusal
        // has nothing to undo.
        if (reduction)
            TSimulationWorld::CheckSpringKeyLimit(world.FParticles.Count());
    } catch (const std::exception& e) {
        return TCommandResult::Refused(e.what());
    }
    // Has to come before the first pairsOf call, which may search by distance and compare particle
    // positions.
    FetchPositions(actor);
    // Remembers the world before the first spring or key is added; both memory stops below return
    // through it.
    const TWorldMark mark(world);
    const std::int32_t base = actor.FParticleBase;
    for (std::size_t k = 0; k < selection.Vertices.size(); ++k) {
        if (MemoryLimitPassedAt(context, k, selection.Vertices.size()))
            return MemoryLimitStop(context, mark);
        // The weight blends between no softening and the full softness. Softness 0.8 gives a slack
        // of 0.9 at weight 0.5, 0.8 at weight 1 and 1.0 at weight 0.
        const float slack = 1.0f + (softness - 1.0f) * selection.Weight(k);
        // The lambda turns actor vertices into world particles by adding the base. Keys become
        // springs only in MergeKeys, while the direct way adds one spring per call, so two
        // selected vertices that find each other are passed on twice, once from each side.
        pairsOf(k, [&](std::int32_t s, std::int32_t g) {
            if (reduction)
                world.AddSpringKey(base + s, base + g, slack);
            else
                (void)world.AddSpring(base + s, base + g, slack);
        });
    }
    if (reduction && !MergeKeys(world, actor)) // the memory limit, or the close at the merge's pump
        return MemoryLimitStop(context, mark);
    // Nothing after this point can stop the command, so the springs are committed first and then
    // passed on to the worker pools, the record and the GPU.
    world.AcceptSprings();
    world.RebuildWorkerPools();
    context.WriteRecord(record);
    context.UploadSpringsAndAnchors();
    context.ShowStatus(context.MemoryUsageText());
    TCommandResult result;
    result.Done = true;
    result.SoftSelectionOff = true;
    result.SpringsChanged = true;
    return result;
}

} // namespace

TCommandResult RigidifyByExtension(const TCommandContext& context, simulation::TSimMesh* active,
                                   const TVertexSelection& selection,
                                   const TRigidifyExtensionParameters& parameters)
{
    TCommandResult refusal;
    TDynamicActor* actor = CheckedActor(active, selection, cSelectSomeVertices, cMustBeClothOrHair, refusal);
    if (actor == nullptr)
        return refusal;
    // A count of 0 is treated as 1 and a count of 20 as 12. The record keeps the number as
    // entered, and a replay through this function clamps it the same way.
    const std::int32_t rings = std::clamp(parameters.Count, 1, 12);
    std::vector<std::int32_t> list;
    const auto pairsOf = [&](std::size_t k, const auto& make) {
        const std::int32_t s = selection.Vertices[k];
        // The list is shared between calls to reuse its memory and is reset to the one vertex each
        // time. Each pass then adds one ring: with two rings it holds the neighbours and their
        // neighbours, inside or outside the selection.
        list.assign(1, s);
        for (std::int32_t r = 0; r < rings; ++r)
            actor->GrowSelection(list);
        // The grown list still contains the starting vertex, which must not get a spring to
        // itself.
        for (std::int32_t g : list)
            if (g != s)
                make(s, g);
    };
    // Built up front but written by RunRigidify only after success, so a refused or stopped
    // command leaves no record.
    const std::string record =
        RecordRigidityExtension(parameters.Count, parameters.Softness, parameters.SpringReduction,
                                selection.Soft, selection.FullySelected());
    return RunRigidify(context, *actor, selection, parameters.Softness, parameters.SpringReduction, pairsOf,
                       record);
}

TCommandResult RigidifyByNeighborhood(const TCommandContext& context, simulation::TSimMesh* active,
                                      const TVertexSelection& selection,
                                      const TRigidifyNeighborhoodParameters& parameters)
{
    TCommandResult refusal;
    TDynamicActor* actor =
        CheckedActor(active, selection, cSelectSomeVertices, cMustBeClothOrHairShort, refusal);
    if (actor == nullptr)
        return refusal;
    // Only the lookup uses the sorted copy. The selection itself keeps its order, because k also
    // picks the weight that belongs to the vertex.
    std::vector<std::int32_t> sorted = selection.Vertices;
    std::sort(sorted.begin(), sorted.end());
    const auto listed = [&](std::int32_t v) { return std::binary_search(sorted.begin(), sorted.end(), v); };
    // A reference and not a copy, so the lambda sees the positions that RunRigidify fetches later,
    // before its first pair.
    const std::vector<simulation::TVector3f>& pos = context.World.FParticles.FPos;
    const std::int32_t base = actor->FParticleBase;
    std::vector<std::int32_t> list;
    const auto pairsOf = [&](std::size_t k, const auto& make) {
        const std::int32_t s = selection.Vertices[k];
        list.assign(1, s);
        actor->CollectNearbyVertices(list, parameters.Distance);
        // Starts at 1 because entry 0 is the vertex the search began with; the test below also
        // catches it if it turns up again.
        for (std::size_t i = 1; i < list.size(); ++i) {
            const std::int32_t g = list[i];
            if (g == s)
                continue;
            // Pairs closer than the minimum are dropped, and a pair exactly at the minimum stays.
            // Both ends need the base added, since positions are stored for the whole world.
            if (parameters.UseDistanceMin &&
                foundation::DistanceVector3f(pos[std::size_t(base + s)], pos[std::size_t(base + g)]) <
                    parameters.DistanceMin)
                continue;
            // Keeps only partners inside the selection, while the next test keeps only those
            // outside it. With both options on no partner passes, and no spring is added.
            if (parameters.SelectionOnly && !listed(g))
                continue;
            if (parameters.NeighborsOnly && listed(g))
                continue;
            make(s, g);
        }
    };
    TRigidityNeighborhoodValues values;
    values.Distance = parameters.Distance;
    values.Slack = parameters.Softness;
    values.UseDistanceMin = parameters.UseDistanceMin;
    values.DistanceMin = parameters.DistanceMin;
    values.OnSelectionOnly = parameters.SelectionOnly;
    values.OnNeighborsOnly = parameters.NeighborsOnly;
    values.UseSpringsReduction = parameters.SpringReduction;
    const std::string record = RecordRigidityNeighborhood(values, selection.Soft, selection.FullySelected());
    return RunRigidify(context, *actor, selection, parameters.Softness, parameters.SpringReduction, pairsOf,
                       record);
}

TNeighborhoodSuggestionResult SuggestNeighborhoodParameters(simulation::TSimMesh* active,
                                                            const TVertexSelection& selection)
{
    TNeighborhoodSuggestionResult result;
    TDynamicActor* actor =
        CheckedActor(active, selection, cSelectSomeVertices, cMustBeClothOrHairShort, result);
    if (actor == nullptr) // a collision item has no springs to stiffen: refused, not measured
        return result;
    // The suggested distance is eight mean edge lengths around the selection, so it follows the
    // mesh density: a mean edge of 0.02 gives 0.16.
    result.Suggestion =
        TNeighborhoodSuggestion{8.0f * actor->MeanEdgeLengthAround(selection.Vertices), 0.01f};
    result.Done = true;
    return result;
}

// Gives the share of the spring's length that runs along Y, from 0 for level to 1 for upright,
// whichever end is higher. Ends at (0, 0, 0) and (3, 4, 0) give 4 / 5 = 0.8. A spring of zero
// length counts as 0, which avoids a division by zero.
float SpringVerticality(const TSimulationWorld& world, std::int32_t spring)
{
    const auto& p = world.FParticles.FPos;
    const simulation::TVector3f a = p[std::size_t(world.FSprings.FParticleA[std::size_t(spring)])];
    const simulation::TVector3f b = p[std::size_t(world.FSprings.FParticleB[std::size_t(spring)])];
    const simulation::TVector3f upper = a.Y >= b.Y ? a : b;
    const simulation::TVector3f lower = a.Y >= b.Y ? b : a;
    const float length = foundation::DistanceVector3f(upper, lower);
    return length > 0.0f ? (upper.Y - lower.Y) / length : 0.0f;
}

float SpringHorizontality(const TSimulationWorld& world, std::int32_t spring)
{
    // The counterpart by Pythagoras: a verticality of 0.8 gives 0.6. Rounding can lift v slightly
    // above 1, and without the lower bound of 0 the root would then be NaN. A spring of zero
    // length comes out as fully horizontal.
    const float v = SpringVerticality(world, spring);
    return std::sqrt(std::max(0.0f, 1.0f - v * v));
}

TCommandResult ApplyScaleSoftness(const TCommandContext& context, simulation::TSimMesh* active,
                                  const TVertexSelection& selection,
                                  const TScaleSoftnessParameters& parameters)
{
    if (!selection.AnyFullySelected())
        return TCommandResult::Refused(cSelectSomeVertices);
    TDynamicActor* actor = AsActor(active); // a hair actor is a dynamic actor too
    if (actor == nullptr)
        return TCommandResult::Refused(cMustBeCloth);
    // Weights are either absent or parallel to the vertices; any other length would let the loop
    // below pair a vertex with the wrong weight.
    if (!VerticesInRange(selection.Vertices, actor->VertexCount()) ||
        (!selection.Weights.empty() && selection.Weights.size() != selection.Vertices.size()))
        return TCommandResult::Refused(cSelectionOutsideItem);

    // Only this actor's springs are treated: another actor's ends are no points of this selection.
    // With every point listed that is all of them; otherwise those with both ends listed.
    const std::int32_t n = actor->VertexCount();
    // -1 means not listed. Zero can't serve for that, because a listed vertex may have weight 0
    // and its springs still count as selected.
    std::vector<float> weightOf(std::size_t(n), -1.0f);
    for (std::size_t k = 0; k < selection.Vertices.size(); ++k)
        weightOf[std::size_t(selection.Vertices[k])] = selection.Weight(k);
    // The verticality of a spring is measured from the particle positions, so they must be current
    // before the loop.
    FetchPositions(*actor);
    TSimulationWorld& world = context.World;
    TSpringArrays& springs = world.FSprings;
    const float f = float(parameters.PerCent) / 100.0f;
    const std::int32_t count = springs.Count();
    const std::int32_t base = actor->FParticleBase;
    for (std::int32_t i = 0; i < count; ++i) {
        if (i % cScaleProgressEvery == 0)
            context.ShowStatus("Springs " + std::to_string(i) + " / " + std::to_string(count - 1));
        const std::int32_t a = springs.FParticleA[std::size_t(i)] - base;
        const std::int32_t b = springs.FParticleB[std::size_t(i)] - base;
        // The range tests come first, since a particle of another actor gives an index outside 0
        // to n - 1 that must not reach the weight table.
        if (a < 0 || a >= n || b < 0 || b >= n || weightOf[std::size_t(a)] < 0.0f ||
            weightOf[std::size_t(b)] < 0.0f)
            continue;
        // At 80 per cent, f is 0.8, and a weight of 0.5 gives a factor of 0.9. The weight is taken
        // from the end stored as particle A.
        float s = 1.0f + (f - 1.0f) * weightOf[std::size_t(a)];
        // Pulls the factor back towards 1 the more upright the spring is, so level springs get the
        // full effect. With s = 0.8, an upright spring ends at 1 and stays unchanged, and one with
        // verticality 0.5 ends at 0.9.
        if (parameters.Horizontal)
            s = s + SpringVerticality(world, i) * (1.0f - s);
        // The mirrored case, which spares level springs. With both options on, the second blend
        // works on the result of the first: 0.8 at verticality 0.8 becomes 0.96, and then 0.984 at
        // horizontality 0.6.
        if (parameters.Vertical)
            s = s + SpringHorizontality(world, i) * (1.0f - s);
        // Applied again and again, a factor above 1 would take either to infinity. A rest length stops
        // where the cloth's coordinates would stop being finite in the step; a slack at the largest
        // finite float, which no springs cache refuses and which acts as infinity would (no stretch
        // ever passes it).
        if (parameters.Scale)
            springs.FRestLength[std::size_t(i)] =
                simulation::ScaledAtMost(springs.FRestLength[std::size_t(i)], s, simulation::cMaxSpringRestLength);
        else
            springs.FSlack[std::size_t(i)] =
                simulation::ScaledAtMost(springs.FSlack[std::size_t(i)], s, std::numeric_limits<float>::max());
    }
    // The second spring pass has its own copies of both arrays, so the changed array goes to one
    // buffer or to two.
    const bool second = world.FSecondSpringPass;
    if (parameters.Scale) {
        const std::array uploads{TGpuBuffer::gbSpringRestLengths, TGpuBuffer::gbSpringRestLengths2};
        context.UploadBuffers(std::span(uploads).first(second ? 2 : 1));
    } else {
        const std::array uploads{TGpuBuffer::gbSpringSlacks, TGpuBuffer::gbSpringSlacks2};
        context.UploadBuffers(std::span(uploads).first(second ? 2 : 1));
    }
    context.WriteRecord(RecordCreateElastic(parameters.Scale, parameters.PerCent, parameters.Horizontal,
                                            parameters.Vertical, selection.Soft, selection.FullySelected()));
    // Replaces the progress text left by the loop.
    context.ShowStatus(context.MemoryUsageText());
    TCommandResult result;
    result.Done = true;
    result.SoftSelectionOff = true;
    // The slacks are part of the springs cache ("Direct springs" replays take them from it); the
    // rest lengths are not, they come from the positions at every load.
    result.SpringsChanged = !parameters.Scale;
    return result;
}

} // namespace tl::app::editing
