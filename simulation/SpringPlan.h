#pragma once
// The springs split for the worker pools: the particles are cut into one group per worker, and each
// worker gets the springs whose two ends both lie in its group. Those batches share no particle, so the
// workers solve them at once with plain loads and stores, whatever order the springs are in. The
// springs between two groups form a last batch, solved after the others by one thread. Within each
// batch the springs are solved in blocks that share no particle, in about the world's order. The groups are
// either the contiguous index ranges a particle pass gives the workers (a mesh numbered in space: each worker
// then keeps its particles in its own cache through every pass) or slabs of equal particle count along the
// longest side of the particles' box (a mesh numbered without regard to space, where most springs would cross
// ranges); the plan takes whichever leaves fewer springs between groups. A slab's particles lie all over the
// arrays, sharing cache lines with other slabs' particles: its worker solves on a contiguous copy of their
// positions and copies them back, so that the cores do not fight over those lines spring after spring
// (the vector path's own buffer is that copy; the plain path gets one from the plan). Built when the springs change (plan time), run by every spring pass.
#include <cstdint>
#include <span>
#include <vector>

#include "foundation/VectorGeometry.h"
#include "simulation/Particle.h"
#include "simulation/SpringBlocks.h"

namespace tl::simulation {

class TSimulationWorld;

class TSpringPlan
{
public:
    /// Splits every spring (active or not: activity is checked when a spring is solved, so switching a
    /// spring off needs no new plan) over batchCount groups of the particles, whose positions are
    /// given. revision: the world's spring revision the plan is built for.
    void Build(const TSpringArrays& springs, std::span<const foundation::TVector3f> positions,
               std::int32_t batchCount, std::uint64_t revision);

    /// True when the plan was built for these springs, particles and batches.
    [[nodiscard]] bool Fits(std::uint64_t revision, std::int32_t springCount, std::int32_t particleCount,
                            std::int32_t batchCount) const
    {
        return FBuilt && revision == FRevision && springCount == FSpringCount &&
               particleCount == FParticleCount && batchCount == FBatchCount;
    }

    [[nodiscard]] std::int32_t BatchCount() const { return FBatchCount; }
    /// Solves batch k (k < BatchCount()) on the world; the batches may run at once on different threads.
    void SolveBatch(TSimulationWorld& world, std::int32_t k);
    /// Cuts between neighbouring groups: BatchCount() - 1.
    [[nodiscard]] std::int32_t CutCount() const { return FBatchCount - 1; }
    /// Solves the springs of cut j (j < CutCount()), which join group j and group j + 1; cuts of the same
    /// parity may run at once on different threads, after every batch.
    void SolveCut(TSimulationWorld& world, std::int32_t j) const;
    /// True when two cuts share a particle, as cut j and cut j + 1 do through a group thinner than a
    /// spring: the cuts then run in two rounds by parity. False: every cut may run at once.
    [[nodiscard]] bool CutsShareParticles() const { return FCutsShareParticles; }
    /// Solves the springs between groups that are not neighbours; on one thread, after every cut.
    void SolveRemainder(TSimulationWorld& world) const;
    /// The springs of cut j, or with j = CutCount() those between groups farther apart; world order.
    [[nodiscard]] std::span<const std::int32_t> Cut(std::int32_t j) const;
    /// The springs of worker k, whose ends lie in its particle range, in world order (solved in blocks of
    /// springs that share no particle, in about that order).
    [[nodiscard]] std::span<const std::int32_t> Batch(std::int32_t k) const;
    /// The springs whose ends lie in two groups, in world order.
    [[nodiscard]] std::span<const std::int32_t> Boundary() const { return Batch(FBatchCount); }
    /// The group (batch) of every particle.
    [[nodiscard]] std::span<const std::int32_t> ParticleGroups() const { return FGroup; }
    /// True when the groups are slabs in space rather than index ranges.
    [[nodiscard]] bool BySlabs() const { return FBySlabs; }

private:
    [[nodiscard]] std::span<const std::int32_t> BatchOf(std::int32_t k) const;

    std::vector<std::int32_t> FOrder;      ///< spring indices, batch after batch, the boundary last
    std::vector<std::int32_t> FBatchStart; ///< [k] first entry of batch k in FOrder; FBatchCount + 2 entries
    std::vector<std::int32_t> FGroup;      ///< [particle] its group
    // Slabs only: the particles of group k are FGroupParticles[FGroupStart[k] .. FGroupStart[k + 1]),
    // ascending.
    std::vector<std::int32_t> FGroupParticles;
    std::vector<std::int32_t> FGroupStart;
    std::vector<TSpringBlocks> FBlocks; ///< [k] batch k in blocks (slabs: over the group's copy)
    std::vector<std::int32_t> FCutOrder; ///< the boundary springs, cut after cut, the remainder last
    std::vector<std::int32_t> FCutStart; ///< [j] first entry of cut j in FCutOrder; CutCount() + 2 entries
    std::vector<TSpringBlocks> FCutBlocks; ///< [j] cut j in blocks; [CutCount()] the remainder
    std::vector<std::vector<foundation::TVector3f>> FLocalPos; ///< [k] worker k's copy of its group
    std::vector<std::int32_t> FOwner;      ///< scratch of Build: batch of each spring
    std::uint64_t FRevision = 0;
    std::int32_t FSpringCount = 0;
    std::int32_t FParticleCount = 0;
    std::int32_t FBatchCount = 0;
    bool FBuilt = false;
    bool FBySlabs = false;
    bool FLocalCopies = false; ///< slabs solved on FLocalPos (the plain path at plan time)
    bool FCutsShareParticles = true;
};

} // namespace tl::simulation
