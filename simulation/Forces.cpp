// The floor's response; the force objects themselves are plain settings.
#include "simulation/Forces.h"

namespace tl::simulation {

void TFloorPlane::CollideParticle(TParticleArrays& particles, std::int32_t index) const
{
    constexpr TVector3f normal{0.0f, 1.0f, 0.0f};
    TVector3f& pos = particles.FPos[index];
    const float height = pos.Y - FFloorHeight; // (pos - plane point) . normal
    const float penetration = FCollisionDistance - height;
    if (penetration < 0.0f)
        return;
    pos.Y = pos.Y + penetration;
    ApplyContactFriction(particles, index, normal, FFriction, penetration);
}

} // namespace tl::simulation
