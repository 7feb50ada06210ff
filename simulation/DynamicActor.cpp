#include "simulation/DynamicActor.h"

namespace tl::simulation {

void TDynamicActor::CollideSelf(TParticleArrays& particles, std::int32_t worldIndex) const
{
    (void)particles, (void)worldIndex;
}

} // namespace tl::simulation
