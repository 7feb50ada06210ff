#include "simulation/CollisionItem.h"

namespace tl::simulation {

void TCollisionItem::CollideParticle(TParticleArrays& particles, std::int32_t index) const
{
    (void)particles, (void)index;
}

} // namespace tl::simulation
