#pragma once
// The force objects the world reads in its force pass (gravity, inflate, force field, air
// resistance) and the floor plane. The main window creates them and hands them to the world; the
// world's passes compute the terms themselves. Each force can also add its term to one particle
// (ApplyTo), as the pass would, for code that works on single particles.
#include <cstdint>
#include <random>
#include <span>
#include <string>

#include "simulation/Particle.h"

namespace tl::simulation {

class TSimulationWorld;

class TGravityForce
{
public:
    /// Adds gravity x mass to the particle's force.
    void ApplyTo(TParticle particle) const;

    TVector3f FGravity{0.0f, -10.0f, 0.0f}; ///< acceleration, host units per s²
};

class TInflateForce
{
public:
    /// Adds the strength along the particle's vertex normal taken from `normals` (the displayed mesh's,
    /// one per vertex of the particle's actor) when the particle reacts to inflate. A particle of no
    /// actor, or whose vertex has no normal there, gets nothing.
    void ApplyTo(TParticle particle, std::span<const TVector3f> normals) const;

    float FStrength = 0.0f; ///< along the cloth actor's vertex normals
};

class TForceField
{
public:
    /// Adds the strength along the direction from the centre when the particle is in the field; a
    /// particle at the centre gets nothing.
    void ApplyTo(TParticle particle) const;

    float FStrength = 0.0f; ///< along the direction from the centre, negative pulls
    TVector3f FCentre{0.0f, 0.0f, 0.0f};
};

/// The largest share of a particle's motion that the drag of one force pass may take away in the
/// next step. The pass measures the motion before the constraints, which may undo it (a particle held
/// between the floor and an item): a drag able to stop all of it then throws the particle back by as
/// much the next step, and again, the swing never dying out and growing to NaN where contacts turn
/// it. Half lets such a swing die away within a few steps.
inline constexpr double cMostDragShare = 0.5;

class TAirResistance
{
public:
    /// Adds the drag against the particle's velocity relative to the wind, as the force pass does,
    /// with the velocity over the world's time step and the drag held to the same share of the motion.
    /// The turbulence draws three fresh numbers from `random`, one per component, where the pass uses
    /// the particle's fixed phase on all three.
    void ApplyTo(const TSimulationWorld& world, TParticle particle, std::mt19937& random) const;

    float FDrag = 0.001f; ///< cubic drag coefficient
    TVector3f FWindDirection{0.0f, 0.0f, 0.0f};
    float FWindStrength = 0.0f; ///< 0: no wind
    float FTurbulence = 0.0f;   ///< relative spread of the wind between particles
};

/// A horizontal floor at y = FFloorHeight. It acts on every particle, pinned or not.
class TFloorPlane
{
public:
    /// Lifts a particle closer than the collision distance to exactly that distance above the
    /// plane, then applies contact friction. Touches only that particle.
    void CollideParticle(TParticleArrays& particles, std::int32_t index) const;

    std::string FNodeName = "Floor";
    float FCollisionDistance = 0.1f;
    float FFriction = 0.6f;
    float FFloorHeight = 0.0f;
};

} // namespace tl::simulation
