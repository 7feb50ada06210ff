// Splitting the springs into per-worker batches: a stable counting sort by batch.
#include "simulation/SpringPlan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "foundation/Assert.h"
#include "simulation/SimulationWorld.h"
#include "simulation/VectorPath.h"
#include "simulation/WorkerPool.h"

namespace tl::simulation {

namespace {

/// Springs whose ends lie in two groups.
std::int32_t CrossingCount(const TSpringArrays& springs, const std::vector<std::int32_t>& group)
{
    // Each spring is counted once, whatever the distance between its groups, so the sum is the
    // number of springs that no single batch can own under this grouping.
    std::int32_t crossing = 0;
    for (std::int32_t s = 0; s < springs.Count(); ++s)
        crossing += group[static_cast<std::size_t>(springs.FParticleA[s])] !=
                            group[static_cast<std::size_t>(springs.FParticleB[s])]
                        ? 1
                        : 0;
    return crossing;
}

} // namespace

// Assigns every particle to one of batchCount groups, then sorts the springs twice by counting:
// first into one batch per group plus a last one for springs that cross groups, then that last
// batch into cuts by the pair of groups joined. The solver blocks are made from these orders, so
// the steps must stay in this sequence. The springs are addressed by index, so the plan holds only
// for the arrays it was built from.
void TSpringPlan::Build(const TSpringArrays& springs, std::span<const foundation::TVector3f> positions,
                        std::int32_t batchCount, std::uint64_t revision)
{
    const auto particleCount = static_cast<std::int32_t>(positions.size());
    TL_ASSERT(batchCount >= 1, "spring plan size");
    const std::int32_t springCount = springs.Count();
    // The ends serve as plain indices into the group tables below, so they are checked here before
    // any table is read.
    for (std::int32_t s = 0; s < springCount; ++s)
        TL_ASSERT(springs.FParticleA[s] >= 0 && springs.FParticleA[s] < particleCount &&
                      springs.FParticleB[s] >= 0 && springs.FParticleB[s] < particleCount,
                  "spring end");

    // Index ranges, as WorkRange gives them to a particle pass.
    std::vector<std::int32_t> byRange(static_cast<std::size_t>(particleCount));
    // The end of a range is inclusive, hence the + 1 in the fill.
    for (std::int32_t k = 0; k < batchCount; ++k) {
        const TWorkRange range = WorkRange(particleCount, batchCount, k);
        std::fill(byRange.begin() + range.debut, byRange.begin() + range.fin + 1, k);
    }
    // Slabs along the longest side of the box: the particles ranked by that coordinate (ties by index,
    // so one state always gives one plan), cut into the same counts as the ranges.
    int axis = 0;
    if (particleCount > 0) {
        // The box is seeded from the first particle, which is why an empty world skips this step
        // and keeps axis 0.
        foundation::TVector3f lo = positions[0], hi = positions[0];
        for (const foundation::TVector3f& p : positions)
            for (int c = 0; c < 3; ++c) {
                lo[c] = std::min(lo[c], p[c]);
                hi[c] = std::max(hi[c], p[c]);
            }
        for (int c = 1; c < 3; ++c) // a side that is not a number loses
            if (hi[c] - lo[c] > hi[axis] - lo[axis])
                axis = c;
    }
    std::vector<std::int32_t> ranked(static_cast<std::size_t>(particleCount));
    for (std::int32_t i = 0; i < particleCount; ++i)
        ranked[static_cast<std::size_t>(i)] = i;
    // Comparisons with a value that is not a number are all false, which would break the strict
    // ordering std::sort demands. Mapping it to infinity keeps the order valid.
    const auto key = [&](std::int32_t i) { // a lost particle (not a number) goes last
        const float c = positions[static_cast<std::size_t>(i)][axis];
        return std::isnan(c) ? std::numeric_limits<float>::infinity() : c;
    };
    std::sort(ranked.begin(), ranked.end(), [&](std::int32_t a, std::int32_t b) {
        const float ca = key(a), cb = key(b);
        return ca < cb || (ca == cb && a < b);
    });
    // The particle at a given rank takes the group that the same index has in byRange, so both
    // groupings have equal group sizes. With byRange 0 0 1 1 and ranked 2 0 3 1, particles 2 and 0
    // go to group 0, particles 3 and 1 to group 1, and bySlab becomes 0 1 0 1.
    std::vector<std::int32_t> bySlab(static_cast<std::size_t>(particleCount));
    for (std::int32_t rank = 0; rank < particleCount; ++rank)
        bySlab[static_cast<std::size_t>(ranked[static_cast<std::size_t>(rank)])] =
            byRange[static_cast<std::size_t>(rank)];

    // Fewer crossing springs means more work inside the batches. On a tie the index ranges win.
    // Both counts must be taken before the move below empties one of the tables.
    FBySlabs = CrossingCount(springs, bySlab) < CrossingCount(springs, byRange);
    FGroup = FBySlabs ? std::move(bySlab) : std::move(byRange);

    FOwner.resize(static_cast<std::size_t>(springCount));
    // There are batchCount + 1 batches, the last for the crossing springs, and one more entry for
    // the end of that last batch.
    FBatchStart.assign(static_cast<std::size_t>(batchCount) + 2, 0);
    for (std::int32_t s = 0; s < springCount; ++s) {
        const std::int32_t ka = FGroup[static_cast<std::size_t>(springs.FParticleA[s])];
        const std::int32_t owner = ka == FGroup[static_cast<std::size_t>(springs.FParticleB[s])] ? ka : batchCount;
        FOwner[static_cast<std::size_t>(s)] = owner;
        // Counting one slot up makes the running sum below yield start offsets. With batchCount 2
        // and owners 0 2 1 0 the counts are 0 2 1 1, the starts 0 2 3 4, and FOrder ends as 0 3 2
        // 1.
        ++FBatchStart[static_cast<std::size_t>(owner) + 1];
    }
    for (std::size_t k = 1; k < FBatchStart.size(); ++k)
        FBatchStart[k] += FBatchStart[k - 1];
    // Stable: the springs go in world order, so each batch is solved in the world's order.
    std::vector<std::int32_t> next(FBatchStart.begin(), FBatchStart.end() - 1);
    FOrder.resize(static_cast<std::size_t>(springCount));
    for (std::int32_t s = 0; s < springCount; ++s)
        FOrder[static_cast<std::size_t>(next[static_cast<std::size_t>(FOwner[static_cast<std::size_t>(s)])]++)] = s;

    // A plan can be built again, so the tables of an earlier build with local copies are dropped
    // even if this one makes none.
    FGroupParticles.clear();
    FGroupStart.clear();
    FLocalPos.clear();
    // The vector path copies the particles it touches into a buffer of its own anyway: a second copy
    // would only cost time. The plain path works on the positions it is given.
    FLocalCopies = FBySlabs && ActiveVectorPath() != TVectorPath::vpAvx2;
    if (FLocalCopies) {
        FGroupStart.assign(static_cast<std::size_t>(batchCount) + 1, 0);
        for (const std::int32_t g : FGroup)
            ++FGroupStart[static_cast<std::size_t>(g) + 1];
        for (std::size_t k = 1; k < FGroupStart.size(); ++k)
            FGroupStart[k] += FGroupStart[k - 1];
        std::vector<std::int32_t> place(FGroupStart.begin(), FGroupStart.end() - 1);
        // Maps a world particle to its place inside its own group's buffer. With groups 0 1 0 1,
        // particles 0 and 2 get places 0 and 1 in group 0, and particles 1 and 3 get places 0 and
        // 1 in group 1.
        std::vector<std::int32_t> local(static_cast<std::size_t>(particleCount));
        FGroupParticles.resize(static_cast<std::size_t>(particleCount));
        for (std::int32_t p = 0; p < particleCount; ++p) {
            const auto g = static_cast<std::size_t>(FGroup[static_cast<std::size_t>(p)]);
            // The place must be read before the next line advances it.
            local[static_cast<std::size_t>(p)] = place[g] - FGroupStart[g];
            FGroupParticles[static_cast<std::size_t>(place[g]++)] = p;
        }
        FLocalPos.resize(static_cast<std::size_t>(batchCount));
        for (std::int32_t k = 0; k < batchCount; ++k)
            FLocalPos[static_cast<std::size_t>(k)].resize(
                static_cast<std::size_t>(FGroupStart[static_cast<std::size_t>(k) + 1] - FGroupStart[static_cast<std::size_t>(k)]));
        FBlocks.resize(static_cast<std::size_t>(batchCount));
        // Both ends of a spring in batch k lie in group k, so their local places refer to the same
        // buffer. BatchOf is used because Batch asserts FBuilt, which is set only at the end of a
        // build.
        for (std::int32_t k = 0; k < batchCount; ++k)
            FBlocks[static_cast<std::size_t>(k)].Build(BatchOf(k), springs, local);
    } else {
        FBlocks.resize(static_cast<std::size_t>(batchCount));
        for (std::int32_t k = 0; k < batchCount; ++k)
            FBlocks[static_cast<std::size_t>(k)].Build(BatchOf(k), springs);
    }
    // The boundary springs by cut: j for groups j and j + 1, batchCount - 1 for groups farther apart.
    const std::int32_t cutCount = batchCount - 1;
    // A view into FOrder, which must not be resized while the cuts are being sorted.
    const std::span<const std::int32_t> boundary = BatchOf(batchCount);
    // With 4 batches, a spring between groups 1 and 2 goes to cut 1, and one between groups 0 and
    // 2 goes to bucket 3, the remainder. With a single batch no spring crosses, and the remainder
    // is the only bucket, empty.
    const auto cutOf = [&](std::int32_t spring) {
        const std::int32_t ga = FGroup[static_cast<std::size_t>(springs.FParticleA[spring])];
        const std::int32_t gb = FGroup[static_cast<std::size_t>(springs.FParticleB[spring])];
        return std::abs(ga - gb) == 1 ? std::min(ga, gb) : cutCount;
    };
    FCutStart.assign(static_cast<std::size_t>(cutCount) + 2, 0);
    for (const std::int32_t spring : boundary)
        ++FCutStart[static_cast<std::size_t>(cutOf(spring)) + 1];
    for (std::size_t j = 1; j < FCutStart.size(); ++j)
        FCutStart[j] += FCutStart[j - 1];
    std::vector<std::int32_t> place(FCutStart.begin(), FCutStart.end() - 1);
    FCutOrder.resize(boundary.size());
    for (const std::int32_t spring : boundary) // stable: each cut in world order
        FCutOrder[static_cast<std::size_t>(place[static_cast<std::size_t>(cutOf(spring))]++)] = spring;
    // Slabs thicker than a spring make cuts that share no particle at all: then they all run at once.
    FCutsShareParticles = false;
    // Holds the last cut seen to touch each particle, -1 for none. If cut 0 has a spring 5-8 and
    // cut 1 a spring 8-12, particle 8 is met under two cuts and the flag is set. The remainder is
    // not examined, so the flag says nothing about it.
    std::vector<std::int32_t> cutOfParticle(static_cast<std::size_t>(particleCount), -1);
    for (std::int32_t j = 0; j < cutCount && !FCutsShareParticles; ++j)
        for (std::int32_t e = FCutStart[static_cast<std::size_t>(j)]; e < FCutStart[static_cast<std::size_t>(j) + 1]; ++e) {
            const std::int32_t spring = FCutOrder[static_cast<std::size_t>(e)];
            for (const std::int32_t particle : {springs.FParticleA[spring], springs.FParticleB[spring]}) {
                std::int32_t& owner = cutOfParticle[static_cast<std::size_t>(particle)];
                FCutsShareParticles = FCutsShareParticles || (owner >= 0 && owner != j);
                owner = j;
            }
        }
    // The extra last entry holds the remainder. These blocks get no local map: they work on world
    // positions, since their springs reach into more than one group.
    FCutBlocks.resize(static_cast<std::size_t>(cutCount) + 1);
    for (std::int32_t j = 0; j <= cutCount; ++j) {
        const auto first = static_cast<std::size_t>(FCutStart[static_cast<std::size_t>(j)]);
        const auto last = static_cast<std::size_t>(FCutStart[static_cast<std::size_t>(j) + 1]);
        FCutBlocks[static_cast<std::size_t>(j)].Build(
            std::span<const std::int32_t>(FCutOrder).subspan(first, last - first), springs);
    }

    // Records what the plan was built for. FBuilt comes last, after every table the public methods
    // read has been filled.
    FRevision = revision;
    FSpringCount = springCount;
    FParticleCount = particleCount;
    FBatchCount = batchCount;
    FBuilt = true;
}

// Here k may equal the batch count, which gives the crossing springs. The span points into FOrder,
// so the next Build invalidates it.
std::span<const std::int32_t> TSpringPlan::Batch(std::int32_t k) const
{
    TL_ASSERT(FBuilt && k >= 0 && k <= FBatchCount, "spring batch");
    return BatchOf(k);
}

std::span<const std::int32_t> TSpringPlan::BatchOf(std::int32_t k) const
{
    const auto first = static_cast<std::size_t>(FBatchStart[static_cast<std::size_t>(k)]);
    const auto last = static_cast<std::size_t>(FBatchStart[static_cast<std::size_t>(k) + 1]);
    return std::span<const std::int32_t>(FOrder).subspan(first, last - first);
}

// The crossing springs are refused here, as they have no entry in FBlocks; they go through
// SolveCut and SolveRemainder.
void TSpringPlan::SolveBatch(TSimulationWorld& world, std::int32_t k)
{
    TL_ASSERT(FBuilt && k >= 0 && k < FBatchCount, "spring batch");
    const TSpringBlocks& blocks = FBlocks[static_cast<std::size_t>(k)];
    if (!FLocalCopies) {
        blocks.Solve(world.FSprings, world.FParticles, world.FParticles.FPos);
        return;
    }
    const auto first = static_cast<std::size_t>(FGroupStart[static_cast<std::size_t>(k)]);
    const std::span<const std::int32_t> particles =
        std::span<const std::int32_t>(FGroupParticles).subspan(first, FLocalPos[static_cast<std::size_t>(k)].size());
    // This buffer belongs to the plan and is reused on each call, so one batch must not be solved
    // twice at the same time. Different batches use different buffers.
    std::vector<foundation::TVector3f>& local = FLocalPos[static_cast<std::size_t>(k)];
    auto& pos = world.FParticles.FPos;
    for (std::size_t i = 0; i < particles.size(); ++i)
        local[i] = pos[static_cast<std::size_t>(particles[i])];
    blocks.Solve(world.FSprings, world.FParticles, local);
    // Every particle of the group is written back, moved or not, so a change made to its world
    // position by other code during the solve would be lost.
    for (std::size_t i = 0; i < particles.size(); ++i)
        pos[static_cast<std::size_t>(particles[i])] = local[i];
}

std::span<const std::int32_t> TSpringPlan::Cut(std::int32_t j) const
{
    TL_ASSERT(FBuilt && j >= 0 && j <= CutCount(), "spring cut");
    const auto first = static_cast<std::size_t>(FCutStart[static_cast<std::size_t>(j)]);
    const auto last = static_cast<std::size_t>(FCutStart[static_cast<std::size_t>(j) + 1]);
    return std::span<const std::int32_t>(FCutOrder).subspan(first, last - first);
}

// Cuts j and j + 1 both reach into group j + 1 and may share particles there, which
// FCutsShareParticles reports. Cuts two or more apart join disjoint groups and never share one.
void TSpringPlan::SolveCut(TSimulationWorld& world, std::int32_t j) const
{
    TL_ASSERT(FBuilt && j >= 0 && j < CutCount(), "spring cut");
    FCutBlocks[static_cast<std::size_t>(j)].Solve(world.FSprings, world.FParticles, world.FParticles.FPos);
}

// These springs join groups that are not neighbours, so they can touch the same particles as the
// cuts and need a pass of their own.
void TSpringPlan::SolveRemainder(TSimulationWorld& world) const
{
    TL_ASSERT(FBuilt, "spring plan");
    FCutBlocks[static_cast<std::size_t>(CutCount())].Solve(world.FSprings, world.FParticles,
                                                           world.FParticles.FPos);
}

} // namespace tl::simulation
