// The step's passes on the worker pools: one dispatch per pass, each range a call of the world's range
// function. The lambdas live on this stack frame for the whole dispatch, and nothing is allocated.
#include "simulation/PoolExecutor.h"

#include "foundation/Assert.h"

namespace tl::simulation {

/// Particles per chunk of the collision passes: a particle far from every obstacle costs a cell test,
/// one near a surface searches 27 cells, so the workers take chunks as they free up.
constexpr std::int32_t cCollisionChunk = 128;

namespace {

/// One thread would do all the work: the plain loop is exact and skips the shared accesses.
bool RunsAlone(std::int32_t count, const TWorkerPool& pool)
{
    return ActiveWorkerCount(count, pool.WorkerCount()) == 1;
}

} // namespace

TPoolExecutor::TPoolExecutor(std::int32_t threadCount)
{
    FPools.CreateWorkerPools(threadCount);
}

bool TPoolExecutor::RunIntegrateAndForces(TSimulationWorld& world)
{
    if (!FPools.Exist())
        return false;
    auto range = [&world](std::int32_t first, std::int32_t last) {
        world.IntegrateRange(first, last);
        world.AccumulateForcesRange(first, last);
    };
    FPools.IntegrationPool().Dispatch(world.FParticles.Count(), range);
    return true;
}

bool TPoolExecutor::RunPass(TSimulationWorld& world, TStepPass pass, std::int32_t itemIndex)
{
    if (!FPools.Exist())
        return false;
    const std::int32_t particleCount = world.FParticles.Count();
    switch (pass) {
    case TStepPass::spIntegrate: {
        auto range = [&world](std::int32_t first, std::int32_t last) { world.IntegrateRange(first, last); };
        FPools.IntegrationPool().Dispatch(particleCount, range);
        return true;
    }
    case TStepPass::spForces: {
        auto range = [&world](std::int32_t first, std::int32_t last) {
            world.AccumulateForcesRange(first, last);
        };
        FPools.ForcePool().Dispatch(particleCount, range);
        return true;
    }
    case TStepPass::spAnchors: {
        const std::int32_t anchorCount = world.FAnchorSprings.Count();
        if (!FPools.AnchorsOnPool(anchorCount))
            return false;
        auto range = [&world](std::int32_t first, std::int32_t last) {
            world.SatisfyAnchorsRange<TSharedAccess>(first, last);
        };
        FPools.AnchorPool().Dispatch(anchorCount, range);
        return true;
    }
    case TStepPass::spSprings: {
        // Each worker solves the springs inside its own group of particles, then the springs across the
        // cuts between neighbouring groups (cuts that share particles in two rounds by parity), and this
        // thread the few left: no particle is shared while the workers run, so no atomics are needed, and the result
        // does not depend on timing.
        const std::int32_t springCount = world.FSprings.Count();
        TWorkerPool& pool = FPools.SpringPool();
        const std::int32_t batchCount = ActiveWorkerCount(particleCount, pool.WorkerCount());
        if (RunsAlone(springCount, pool) || batchCount == 1)
            return false;
        PlanSprings(world); // normally made already; a change the caller did not announce is made here
        auto batch = [&world, this](std::int32_t first, std::int32_t last) {
            for (std::int32_t k = first; k < last; ++k)
                FSpringPlan.SolveBatch(world, k);
        };
        pool.DispatchBatches(batchCount, batch);
        const std::int32_t cutCount = FSpringPlan.CutCount();
        if (!FSpringPlan.CutsShareParticles()) {
            auto cuts = [&world, this](std::int32_t first, std::int32_t last) {
                for (std::int32_t k = first; k < last; ++k)
                    FSpringPlan.SolveCut(world, k);
            };
            if (cutCount > 0)
                pool.DispatchBatches(cutCount, cuts);
        } else {
            for (std::int32_t parity = 0; parity < 2 && parity < cutCount; ++parity) {
                auto cuts = [&world, this, parity](std::int32_t first, std::int32_t last) {
                    for (std::int32_t k = first; k < last; ++k)
                        FSpringPlan.SolveCut(world, 2 * k + parity);
                };
                pool.DispatchBatches((cutCount - parity + 1) / 2, cuts);
            }
        }
        FSpringPlan.SolveRemainder(world);
        return true;
    }
    case TStepPass::spSelfCollision: {
        // The pool splits [0, count); the cloth's particles start at its base in the world arrays.
        const auto [base, end] = world.SelfCollisionRange();
        TWorkerPool& pool = FPools.SelfCollisionPool();
        if (RunsAlone(end - base, pool))
            return false;
        auto range = [&world, base](std::int32_t first, std::int32_t last) {
            world.CollideSelfRange<TSharedAccess>(base + first, base + last);
        };
        pool.DispatchChunks(end - base, cCollisionChunk, range);
        return true;
    }
    case TStepPass::spItem: {
        const auto items = world.CollisionItems();
        TL_ASSERT(itemIndex >= 0 && itemIndex < static_cast<std::int32_t>(items.size()),
                  "collision item index");
        const TCollisionItem& item = *items[static_cast<std::size_t>(itemIndex)];
        auto range = [&world, &item](std::int32_t first, std::int32_t last) {
            world.CollideItemRange(item, first, last);
        };
        FPools.ItemPool(itemIndex).DispatchChunks(particleCount, cCollisionChunk, range);
        return true;
    }
    case TStepPass::spFloor: {
        auto range = [&world](std::int32_t first, std::int32_t last) {
            world.CollideFloorRange(first, last);
        };
        FPools.FloorPool().Dispatch(particleCount, range);
        return true;
    }
    }
    return false;
}

void TPoolExecutor::PlanSprings(const TSimulationWorld& world)
{
    const std::int32_t particleCount = world.FParticles.Count();
    const TWorkerPool& pool = FPools.SpringPool();
    const std::int32_t batchCount = ActiveWorkerCount(particleCount, pool.WorkerCount());
    if (RunsAlone(world.FSprings.Count(), pool) || batchCount == 1)
        return; // the spring pass runs on the calling thread: no batches to plan
    if (!FSpringPlan.Fits(world.SpringRevision(), world.FSprings.Count(), particleCount, batchCount))
        FSpringPlan.Build(world.FSprings, world.FParticles.FPos, batchCount, world.SpringRevision());
}

} // namespace tl::simulation
