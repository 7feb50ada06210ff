#pragma once
// One spring's projection: the arithmetic every way of running the springs shares (the plain loop, the
// pools' batches, the blocks of SpringBlocks), so that all of them round alike.
#include <cmath>
#include <cstdint>

#include "simulation/Particle.h"
#include "simulation/SharedAccess.h"
#include "simulation/StepMath.h"

namespace tl::simulation {

/// Below this length a spring's direction is taken as +x at this length.
inline constexpr float cMinSpringLength = 0.001f;

/// The share of the stretch beyond the dead band, weighted by 1 / (wA + wB); zero inside the band.
inline float ProjectionFactor(float stretch, float slack, float invMassSum)
{
    const float c = 1.0f / invMassSum;
    return stretch >= 0.0f ? c * (stretch - slack) : c * (stretch + slack);
}

/// Spring s's projection. pa and pb are the positions of its ends: the world's, or a worker's own copy
/// of them.
template <class Access>
inline void SatisfySpring(const TSpringArrays& springs, const TParticleArrays& particles, std::int32_t s,
                          TVector3f& pa, TVector3f& pb)
{
    if (!springs.FIsActive[s])
        return;
    const std::int32_t a = springs.FParticleA[s];
    const std::int32_t b = springs.FParticleB[s];
    TVector3f e = Sub(Access::Load(pb), Access::Load(pa));
    float length = Length(e);
    if (length < cMinSpringLength) {
        e = {cMinSpringLength, 0.0f, 0.0f};
        length = cMinSpringLength;
    }
    const float stretch = (length - springs.FRestLength[s]) / length;
    const float slack = springs.FSlack[s];
    if (std::fabs(stretch) <= slack)
        return; // the dead band: only the stretch beyond the slack is corrected
    const float wa = particles.FInvMass[a];
    const float wb = particles.FInvMass[b];
    const float k = ProjectionFactor(stretch, slack, wa + wb);
    // A pinned end does not take over the other end's share. Each end is read again just before
    // its store, so on the pools a correction another worker made meanwhile is kept.
    if (!particles.FIsPinned[a])
        Access::Store(pa, Add(Access::Load(pa), Scale(e, wa * k)));
    if (!particles.FIsPinned[b])
        Access::Store(pb, Add(Access::Load(pb), Scale(e, -k * wb)));
}

template <class Access>
inline void SatisfySpring(const TSpringArrays& springs, TParticleArrays& particles, std::int32_t s)
{
    auto& pos = particles.FPos;
    SatisfySpring<Access>(springs, particles, s, pos[springs.FParticleA[s]], pos[springs.FParticleB[s]]);
}

} // namespace tl::simulation
