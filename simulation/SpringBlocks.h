#pragma once
// A list of springs regrouped into blocks of cSpringLanes springs that share no particle. The springs of
// one block give the same result solved one after the other in any order or side by side, so a block
// is solved in one go with vector instructions where the processor has them (VectorPath.h), and the
// plain path solves it lane by lane: both give the same bits. The blocks are filled in list order,
// each spring going to the oldest open block it does not conflict with, so a list in random order keeps
// nearly that order. The vector path first copies the particles the blocks touch into a buffer of its
// own, four floats each (position, and the inverse mass signed by the pin), so each end is one 16-byte
// load and store, and copies the positions back at the end. Built when the springs change (plan time);
// solving allocates nothing.
#include <cstdint>
#include <span>
#include <vector>

#include "simulation/Particle.h"

namespace tl::simulation {

inline constexpr std::int32_t cSpringLanes = 8;

class TSpringBlocks
{
public:
    /// Blocks over `springs` (indices into `arrays`, solved in about this order). positionOf maps a world
    /// particle to its place in the positions that Solve is given; empty: the world's own positions.
    void Build(std::span<const std::int32_t> springs, const TSpringArrays& arrays,
               std::span<const std::int32_t> positionOf = {});

    /// Solves every block in order on `positions` (the world's, or a worker's copy as mapped at Build);
    /// masses, pins, rest lengths, slacks and activity are read from the world's arrays as they are now.
    void Solve(const TSpringArrays& springs, const TParticleArrays& particles,
               std::span<TVector3f> positions) const;

    [[nodiscard]] std::int32_t BlockCount() const { return static_cast<std::int32_t>(FLaneCount.size()); }
    [[nodiscard]] std::int32_t SpringCount() const { return FSpringCount; }
    /// The springs of block b, in lane order.
    [[nodiscard]] std::span<const std::int32_t> Block(std::int32_t b) const;
    /// The largest position index the blocks use, -1 without blocks (checked against Solve's positions).
    [[nodiscard]] std::int32_t MaxPosition() const { return FMaxPosition; }

private:
    void SolvePlain(const TSpringArrays& springs, const TParticleArrays& particles, TVector3f* positions,
                    std::int32_t first, std::int32_t last) const;
    void SolveAvx2(const TSpringArrays& springs, const TParticleArrays& particles,
                   TVector3f* positions) const;

    [[nodiscard]] bool CopyIn(const TParticleArrays& particles, const TVector3f* positions) const;
    void CopyOut(TVector3f* positions) const;

    // Lane l of block b is entry b * cSpringLanes + l; lanes past the block's count repeat lane 0's
    // indices and are never stored.
    std::vector<std::int32_t> FSpring;    ///< spring index
    std::vector<std::int32_t> FParticleA; ///< world index of end A
    std::vector<std::int32_t> FParticleB; ///< world index of end B
    std::vector<std::int32_t> FPosA3;     ///< 3 x the position index of end A (a float offset)
    std::vector<std::int32_t> FPosB3;     ///< 3 x the position index of end B
    std::vector<std::int32_t> FSlotA4;    ///< 4 x the buffer slot of end A (a float offset)
    std::vector<std::int32_t> FSlotB4;    ///< 4 x the buffer slot of end B
    std::vector<std::uint8_t> FLaneCount; ///< springs in the block, 1 .. cSpringLanes
    std::vector<std::int32_t> FSlotPlace; ///< [slot] its position index, ascending
    std::vector<std::int32_t> FSlotParticle; ///< [slot] its world index
    mutable std::vector<float> FBuffer;      ///< the vector path's copy: x, y, z, signed inverse mass
    std::int32_t FSpringCount = 0;
    std::int32_t FMaxPosition = -1;
};

} // namespace tl::simulation
