#pragma once
// The force objects the world reads in its force pass (gravity, inflate, force field, air
// resistance) and the floor plane. The main window creates them and hands them to the world; the
// world's passes compute the terms themselves, so these hold settings and the floor's response.
#include <cstdint>
#include <string>

#include "simulation/Particle.h"

namespace tl::simulation {

class TGravityForce
{
public:
    TVector3f FGravity{0.0f, -10.0f, 0.0f}; ///< acceleration, host units per s²
};

class TInflateForce
{
public:
    float FStrength = 0.0f; ///< along the cloth actor's vertex normals
};

class TForceField
{
public:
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
