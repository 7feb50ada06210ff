// Small simulation scenes for tests and benchmarks.
#include "tests/support/SmallWorld.h"
#include "app/run/StateHash.h"

#include <cmath>
#include <cstring>

namespace tl::testsupport {

using simulation::TVector3f;

// The host is built first because the world is constructed from it. Both live behind unique_ptr,
// so moving a TSmallWorld out of a factory leaves their addresses unchanged.
TSmallWorld::TSmallWorld()
    : FHost(std::make_unique<simulation::THeadlessEngineHost>()),
      FWorld(std::make_unique<simulation::TSimulationWorld>(*FHost))
{
    // NoForces and HangingPatchOverFloor dereference these force objects without a null check, so
    // they have to exist from the start.
    FWorld->FGravity = std::make_unique<simulation::TGravityForce>();
    FWorld->FInflate = std::make_unique<simulation::TInflateForce>();
    FWorld->FForceField = std::make_unique<simulation::TForceField>();
    FWorld->FAirResistance = std::make_unique<simulation::TAirResistance>();
}

TSmallWorld TSmallWorld::TwoParticles(float restLength, float stretch)
{
    TSmallWorld world;
    world.NoForces();
    const std::int32_t a = world.AddFree({0.0f, 0.0f, 0.0f});
    const std::int32_t b = world.AddFree({restLength, 0.0f, 0.0f});
    world.AddSpring(a, b, 0.0f);
    // The spring was added at its rest distance, so the stretch comes afterwards. Moving the
    // previous position too keeps the jump from showing up as a difference between the two. With
    // restLength 2 and stretch 1.5, b ends at x = 3.
    world.Particles().FPos[b].X = restLength * stretch;
    world.Particles().FPrevPos[b].X = restLength * stretch;
    return world;
}

// Particles are added row by row to an empty world, and the spring loop relies on that order to
// compute indexes as row * n + col. For n = 3, row 1, column 2 is particle 5: it has no right
// neighbour, but gets a spring to particle 8 below. The whole patch has 9 particles and 12
// springs.
TSmallWorld TSmallWorld::Patch(std::int32_t n, float spacing, float height, bool pinFirstRow)
{
    TSmallWorld world;
    for (std::int32_t row = 0; row < n; ++row)
        for (std::int32_t col = 0; col < n; ++col) {
            const TVector3f pos{static_cast<float>(col) * spacing, height, static_cast<float>(row) * spacing};
            if (row == 0 && pinFirstRow)
                world.AddPinned(pos);
            else
                world.AddFree(pos);
        }
    for (std::int32_t row = 0; row < n; ++row)
        for (std::int32_t col = 0; col < n; ++col) {
            const std::int32_t i = row * n + col;
            if (col + 1 < n)
                world.AddSpring(i, i + 1);
            if (row + 1 < n)
                world.AddSpring(i, i + n);
        }
    return world;
}

TSmallWorld TSmallWorld::HangingPatchOverFloor(std::int32_t n)
{
    TSmallWorld world = Patch(n, 1.0f, 0.5f * static_cast<float>(n), true);
    simulation::TSimulationWorld& w = world.World();
    w.FFloor = std::make_unique<simulation::TFloorPlane>();
    w.FAirResistance->FWindDirection = {0.0f, 0.0f, 1.0f};
    w.FAirResistance->FWindStrength = 2.0f;
    w.FAirResistance->FTurbulence = 0.5f;
    // Shuffling comes last, once the springs exist; from here on, spring order no longer follows
    // the grid.
    w.ShuffleSprings();
    return world;
}

void TSmallWorld::UsePools(std::int32_t threadCount)
{
    FWorld->FMultiThreaded = true;
    FWorld->CreateWorkerPools(threadCount);
}

std::int32_t TSmallWorld::AddFree(TVector3f pos)
{
    return FWorld->AddParticle(pos);
}

std::int32_t TSmallWorld::AddPinned(TVector3f pos)
{
    const std::int32_t i = FWorld->AddParticle(pos);
    FWorld->FParticles.FIsPinned[i] = 1;
    return i;
}

std::int32_t TSmallWorld::AddSpring(std::int32_t a, std::int32_t b, float slack)
{
    return FWorld->AddSpring(a, b, slack);
}

// Strengths are zeroed and the force objects kept, so a test can switch a single force back on
// afterwards. Wind direction and turbulence keep their values.
void TSmallWorld::NoForces()
{
    FWorld->FGravity->FGravity = {0.0f, 0.0f, 0.0f};
    FWorld->FAirResistance->FDrag = 0.0f;
    FWorld->FAirResistance->FWindStrength = 0.0f;
    FWorld->FInflate->FStrength = 0.0f;
    FWorld->FForceField->FStrength = 0.0f;
}

// Successive steps get identical arguments, so they differ just by the state the world carries
// over. A count of zero or less does nothing.
void TSmallWorld::Run(std::int32_t steps)
{
    for (std::int32_t s = 0; s < steps; ++s)
        FWorld->AdvanceStep(0.0, 0.033);
}

float TSmallWorld::Distance(std::int32_t a, std::int32_t b) const
{
    const TVector3f pa = Pos(a);
    const TVector3f pb = Pos(b);
    const float dx = pb.X - pa.X, dy = pb.Y - pa.Y, dz = pb.Z - pa.Z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

std::string TSmallWorld::StateHash() const
{
    return app::StateHash(FWorld->FParticles);
}

} // namespace tl::testsupport
