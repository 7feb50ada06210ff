#pragma once
// Small simulation scenes shared by the engine's tests and benchmarks: a headless host and a
// world with the force objects the main window creates, plus helpers to add free or pinned
// particles and springs and to run steps.
#include <cstdint>
#include <memory>
#include <string>

#include "simulation/EngineHost.h"
#include "simulation/SimulationWorld.h"

namespace tl::testsupport {

class TSmallWorld
{
public:
    /// An empty world with gravity (0, -10, 0), no inflate, no field, default air resistance.
    TSmallWorld();

    /// Two free particles on the x axis, a spring of rest length `restLength` with slack 0 between
    /// them, then moved apart to `stretch` times that length.
    [[nodiscard]] static TSmallWorld TwoParticles(float restLength, float stretch);
    /// A square patch of n x n particles, spacing `spacing`, in the plane y = height, with springs
    /// along rows and columns (slack 0); the first row pinned when `pinFirstRow`.
    [[nodiscard]] static TSmallWorld Patch(std::int32_t n, float spacing, float height, bool pinFirstRow);
    /// An n x n patch of unit spacing hung by its first row at height n / 2 over a floor at 0, so its
    /// lower half drapes onto the floor; springs shuffled as a run's start does, a gusty wind.
    [[nodiscard]] static TSmallWorld HangingPatchOverFloor(std::int32_t n);

    [[nodiscard]] simulation::TSimulationWorld& World() const { return *FWorld; }
    [[nodiscard]] simulation::TParticleArrays& Particles() const { return FWorld->FParticles; }
    [[nodiscard]] simulation::TEngineHost& Host() const { return *FHost; }

    std::int32_t AddFree(simulation::TVector3f pos);
    std::int32_t AddPinned(simulation::TVector3f pos);
    std::int32_t AddSpring(std::int32_t a, std::int32_t b, float slack = 0.0f);
    /// Gravity, wind, drag, inflate and field all off.
    void NoForces();

    /// Runs the step on the world's worker pools with threadCount threads (the calling thread
    /// included), as a run's start does when "multithread" is ticked.
    void UsePools(std::int32_t threadCount);

    void Run(std::int32_t steps);
    [[nodiscard]] simulation::TVector3f Pos(std::int32_t i) const { return FWorld->FParticles.FPos[i]; }
    [[nodiscard]] float Distance(std::int32_t a, std::int32_t b) const;
    /// A hash of every position and previous position, to tell states apart in benchmark labels.
    [[nodiscard]] std::string StateHash() const;

private:
    std::unique_ptr<simulation::TEngineHost> FHost;
    std::unique_ptr<simulation::TSimulationWorld> FWorld;
};

} // namespace tl::testsupport
