/*
 * Answers the default memory query with the process's current working set.
 */
#include "simulation/EngineHost.h"

#include "foundation/GLCrossPlatform.h"

namespace tl::simulation {

std::uint64_t TEngineHost::MemoryUsage() const
{
    return foundation::WorkingSetBytes();
}

} // namespace tl::simulation
