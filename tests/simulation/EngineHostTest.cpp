/*
 * Compares the memory use a headless host reports with its starting limit and then with a limit of
 * zero.
 */
#include <gtest/gtest.h>

#include "simulation/EngineHost.h"

namespace tl::simulation {
namespace {

TEST(TEngineHostTest, HeadlessHostMeasuresTheWorkingSetAgainstTheLimit)
{
    THeadlessEngineHost host;
    EXPECT_GT(host.MemoryUsage(), 0u);
    EXPECT_LT(host.MemoryUsage(), host.MemoryLimit());
    host.SetMemoryLimit(0);
    EXPECT_GT(host.MemoryUsage(), host.MemoryLimit());
}

} // namespace
} // namespace tl::simulation
