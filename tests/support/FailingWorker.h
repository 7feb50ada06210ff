#pragma once
// A pass executor whose passes fail on any thread but the one that made it: the steps a run sends
// ahead to its worker fail there, while the steps kept in their events run as usual.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>

#include "simulation/SimulationWorld.h"
#include "tests/support/EventWait.h"

namespace tl::testsupport {

class TWorkerFails final : public simulation::TPassExecutor
{
public:
    bool RunPass(simulation::TSimulationWorld&, simulation::TStepPass, std::int32_t) override
    {
        if (std::this_thread::get_id() == FEventThread)
            return false; // the world runs the pass itself
        FFailed = true;
        throw std::runtime_error("a step on the worker failed");
    }
    /// Waits until a pass on the worker has failed (bounded by the safety net of the waits).
    void WaitForTheFailure() const
    {
        (void)WaitUntil([this] { return FFailed.load(); }, [] { std::this_thread::yield(); });
    }
    const std::thread::id FEventThread = std::this_thread::get_id();
    std::atomic<bool> FFailed{false};
};

} // namespace tl::testsupport
