#pragma once
// A pass executor whose passes fail on any thread but the one that made it: the steps a run sends
// ahead to its worker fail there, while the steps kept in their events run as usual.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>

#include "simulation/SimulationWorld.h"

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
    /// Waits until a pass on the worker has failed (at most 10 s).
    void WaitForTheFailure() const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!FFailed && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    }
    const std::thread::id FEventThread = std::this_thread::get_id();
    std::atomic<bool> FFailed{false};
};

} // namespace tl::testsupport
