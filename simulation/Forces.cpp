// The floor's response and the force terms on single particles.
#include "simulation/Forces.h"

#include <algorithm>
#include <numbers>

#include "simulation/DynamicActor.h"
#include "simulation/SimulationWorld.h"
#include "simulation/StepMath.h"

namespace tl::simulation {

void TGravityForce::ApplyTo(TParticle particle) const
{
    // A mass of 2 under the default gravity adds -20 along y.
    particle.Force() = Add(particle.Force(), Scale(FGravity, particle.Mass()));
}

void TInflateForce::ApplyTo(TParticle particle, std::span<const TVector3f> normals) const
{
    const TDynamicActor* actor = particle.OwnerActor();
    if (!particle.ReactsToInflate() || actor == nullptr)
        return;
    // Particle indices run across the world, normals across one actor: index 130 with a base of
    // 100 is vertex 30.
    const std::int32_t vertex = particle.ParticleIndex() - actor->FParticleBase;
    if (vertex < 0 || std::size_t(vertex) >= normals.size())
        return;
    particle.Force() = Add(particle.Force(), Scale(normals[std::size_t(vertex)], FStrength));
}

void TForceField::ApplyTo(TParticle particle) const
{
    if (!particle.InForceField())
        return;
    const TVector3f away = Sub(particle.Pos(), FCentre);
    const float length = Length(away);
    // Dividing by the length makes the push equally strong at any distance; the test above avoids
    // dividing by zero.
    if (length > 0.0f)
        particle.Force() = Add(particle.Force(), Scale(away, FStrength / length));
}

void TAirResistance::ApplyTo(const TSimulationWorld& world, TParticle particle, std::mt19937& random) const
{
    // Velocity is the move since the previous position over the time step, which must not be zero.
    TVector3f v = Scale(Sub(particle.Pos(), particle.PrevPos()), 1.0f / world.FTimeStep);
    if (FWindStrength != 0.0f && particle.ReactsToWind()) {
        const float turbulence = FWindStrength * FTurbulence;
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        TVector3f gust{0.0f, 0.0f, 0.0f};
        // Each component falls within plus or minus the turbulence: strength 10 with spread 0.2
        // gives up to 2 either way.
        for (int c = 0; c < 3; ++c)
            gust.V()[c] = turbulence * ((unit(random) - 0.5f) * 2.0f);
        // For a particle at rest this leaves the reversed wind, and the negative drag factor then
        // pushes it downwind.
        v = Sub(v, Add(Scale(FWindDirection, FWindStrength), gust));
    }
    const float speed = Length(v);
    if (speed == 0.0f)
        return;
    // The cubic drag, held to the share of the motion the pass allows (cMostDragShare).
    const double s = speed;
    // The added 1 gives even a particle of zero radius some drag.
    const double r = particle.FrictionRadius() + 1.0f;
    const double factor = -(s * s) * (r * r) * std::numbers::pi * FDrag;
    // With step 0.01, inverse mass 1 and no damping the limit is 50, and 50 x 0.01 takes half the
    // velocity.
    const double limit = cMostDragShare * (1.0 - double(world.FDamping)) /
                         (double(world.FTimeStep) * double(particle.InvMass()));
    particle.Force() = Add(particle.Force(), Scale(v, float(std::max(factor, -limit))));
}

void TFloorPlane::CollideParticle(TParticleArrays& particles, std::int32_t index) const
{
    constexpr TVector3f normal{0.0f, 1.0f, 0.0f};
    TVector3f& pos = particles.FPos[index];
    const float height = pos.Y - FFloorHeight; // (pos - plane point) . normal
    const float penetration = FCollisionDistance - height;
    // A particle exactly at the collision distance still goes on to friction. At height 0.04 with
    // distance 0.1 it is lifted by 0.06.
    if (penetration < 0.0f)
        return;
    pos.Y = pos.Y + penetration;
    ApplyContactFriction(particles, index, normal, FFriction, penetration);
}

} // namespace tl::simulation
