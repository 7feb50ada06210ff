#pragma once
// Every allocation of the test_simulation program is counted (WorkerPoolTest.cpp replaces the global
// operator new), so that a test can show a stretch of code allocates nothing.
#include <atomic>
#include <cstdint>

namespace tl::simulation {

extern std::atomic<std::int64_t> gAllocationCount;

} // namespace tl::simulation
