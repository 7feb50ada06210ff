/*
 * Detects AVX2 once, on first use, and keeps the switchable current choice in a separate atomic.
 */
#include "simulation/VectorPath.h"

#include <atomic>

namespace tl::simulation {

namespace {

TVectorPath TestProcessor()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return TVectorPath::vpAvx2;
#endif
    return TVectorPath::vpPlain;
}

std::atomic<TVectorPath>& ActivePath()
{
    // Function-local, so even a call during static initialisation finds it set.
    static std::atomic<TVectorPath> path{ProcessorVectorPath()};
    return path;
}

} // namespace

TVectorPath ProcessorVectorPath()
{
    static const TVectorPath path = TestProcessor();
    return path;
}

TVectorPath ActiveVectorPath()
{
    // Relaxed is enough: the value publishes no other data.
    return ActivePath().load(std::memory_order_relaxed);
}

TVectorPath SetVectorPath(TVectorPath path)
{
    // Without AVX2, a request for vpAvx2 stores and returns vpPlain.
    const TVectorPath taken = ProcessorVectorPath() == TVectorPath::vpAvx2 ? path : TVectorPath::vpPlain;
    ActivePath().store(taken, std::memory_order_relaxed);
    return taken;
}

} // namespace tl::simulation
