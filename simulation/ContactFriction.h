#pragma once
// Contact friction of a particle just pushed out of an obstacle (collision items, the floor): the
// tangential part of the step's motion is taken out of the previous position, so the next Verlet
// step carries less of it. Self-collision applies none.
#include <cmath>
#include <cstdint>

#include "simulation/Particle.h"

namespace tl::simulation {

/// normal: unit contact normal; friction: the contact's mu; penetration: the correction just applied.
inline void ApplyContactFriction(TParticleArrays& particles, std::int32_t index, TVector3f normal,
                                 float friction, float penetration)
{
    if (penetration <= 0.0f || friction <= 0.0f)
        return;
    float f = friction * particles.FFrictionFactor[index];
    if (f <= 0.0f)
        return;
    const TVector3f pos = particles.FPos[index];
    TVector3f& prev = particles.FPrevPos[index];
    const TVector3f motion = foundation::SubtractVector3f(pos, prev);
    const float along = foundation::DotVector3f(motion, normal);
    const TVector3f tangent = foundation::SubtractVector3f(motion, foundation::ScaleVector3f(normal, along));
    // Shallow contacts brake less: a square-root ramp up to the particle's friction radius.
    const float radius = particles.FFrictionRadius[index];
    if (penetration <= radius)
        f *= std::sqrt(penetration / radius);
    prev = foundation::AddVector3f(prev, foundation::ScaleVector3f(tangent, f));
}

} // namespace tl::simulation
