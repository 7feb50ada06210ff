#pragma once
// Runs the passes of the world's step on the worker pools. Every pass is split afresh over the counts
// of that moment, so particles, springs, anchors and items added since the pools were built are all
// worked on. Passes that share particles between ranges run with shared (relaxed atomic) access.
#include <cstdint>

#include "simulation/SimulationWorld.h"
#include "simulation/SpringPlan.h"
#include "simulation/WorkerPool.h"

namespace tl::simulation {

class TPoolExecutor final : public TPassExecutor
{
public:
    /// threadCount workers (at least one), the calling thread included.
    explicit TPoolExecutor(std::int32_t threadCount);

    /// Declines (returns false, the world runs its plain loop) when the pass would run on one thread
    /// anyway or is below its threshold: anchors up to cMinElementsPerWorker per worker, springs and
    /// self-collision too few to share.
    bool RunPass(TSimulationWorld& world, TStepPass pass, std::int32_t itemIndex) override;
    /// One dispatch instead of two: each worker integrates its range and then accumulates its forces.
    bool RunIntegrateAndForces(TSimulationWorld& world) override;

    [[nodiscard]] TWorkerPools& Pools() { return FPools; }
    [[nodiscard]] const TWorkerPools& Pools() const { return FPools; }
    /// Makes the spring batches for the world's springs as they are now, unless the plan still fits:
    /// at a run's start and after editing, so that the step itself has nothing to allocate.
    void PlanSprings(const TSimulationWorld& world);
    /// The per-worker spring batches of the last spring pass run on the pools.
    [[nodiscard]] const TSpringPlan& SpringPlan() const { return FSpringPlan; }

private:
    TWorkerPools FPools;
    TSpringPlan FSpringPlan; ///< made again when the world's springs, particle count or batches change
};

} // namespace tl::simulation
