// Splitting the springs into per-worker batches: a stable counting sort by batch.
#include "simulation/SpringPlan.h"

#include <algorithm>

#include "foundation/Assert.h"
#include "simulation/WorkerPool.h"

namespace tl::simulation {

void TSpringPlan::Build(const TSpringArrays& springs, std::int32_t particleCount, std::int32_t batchCount,
                        std::uint64_t revision)
{
    TL_ASSERT(particleCount >= 0 && batchCount >= 1, "spring plan size");
    const std::int32_t springCount = springs.Count();
    // The range of particle p is found from the first index of every range; the ranges are the ones
    // WorkRange gives, so a batch's particles are those a particle pass gives the same worker.
    std::vector<std::int32_t> rangeFirst(static_cast<std::size_t>(batchCount));
    for (std::int32_t k = 0; k < batchCount; ++k)
        rangeFirst[static_cast<std::size_t>(k)] = WorkRange(particleCount, batchCount, k).debut;
    const auto rangeOf = [&rangeFirst](std::int32_t p) {
        return static_cast<std::int32_t>(std::upper_bound(rangeFirst.begin(), rangeFirst.end(), p) -
                                         rangeFirst.begin()) -
               1;
    };

    FOwner.resize(static_cast<std::size_t>(springCount));
    FBatchStart.assign(static_cast<std::size_t>(batchCount) + 2, 0);
    for (std::int32_t s = 0; s < springCount; ++s) {
        const std::int32_t a = springs.FParticleA[s];
        const std::int32_t b = springs.FParticleB[s];
        TL_ASSERT(a >= 0 && a < particleCount && b >= 0 && b < particleCount, "spring end");
        const std::int32_t ka = rangeOf(a);
        const std::int32_t owner = ka == rangeOf(b) ? ka : batchCount;
        FOwner[static_cast<std::size_t>(s)] = owner;
        ++FBatchStart[static_cast<std::size_t>(owner) + 1];
    }
    for (std::size_t k = 1; k < FBatchStart.size(); ++k)
        FBatchStart[k] += FBatchStart[k - 1];
    // Stable: the springs go in world order, so each batch is solved in the world's order.
    std::vector<std::int32_t> next(FBatchStart.begin(), FBatchStart.end() - 1);
    FOrder.resize(static_cast<std::size_t>(springCount));
    for (std::int32_t s = 0; s < springCount; ++s)
        FOrder[static_cast<std::size_t>(next[static_cast<std::size_t>(FOwner[static_cast<std::size_t>(s)])]++)] = s;

    FRevision = revision;
    FSpringCount = springCount;
    FParticleCount = particleCount;
    FBatchCount = batchCount;
    FBuilt = true;
}

std::span<const std::int32_t> TSpringPlan::Batch(std::int32_t k) const
{
    TL_ASSERT(FBuilt && k >= 0 && k <= FBatchCount, "spring batch");
    const auto first = static_cast<std::size_t>(FBatchStart[static_cast<std::size_t>(k)]);
    const auto last = static_cast<std::size_t>(FBatchStart[static_cast<std::size_t>(k) + 1]);
    return std::span<const std::int32_t>(FOrder).subspan(first, last - first);
}

} // namespace tl::simulation
