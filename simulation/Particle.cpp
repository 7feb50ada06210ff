#include "simulation/Particle.h"

namespace tl::simulation {

std::int32_t TParticleArrays::Append(TVector3f pos, float mass, float randomPhase)
{
    const auto index = Count();
    FForce.push_back({0.0f, 0.0f, 0.0f});
    FOwnerActor.push_back(nullptr);
    FMass.push_back(mass);
    FInvMass.push_back(1.0f / mass);
    FFrictionRadius.push_back(0.0f);
    FIsPinned.push_back(0);
    FNoCollide.push_back(0);
    FNoCollideSaved.push_back(0);
    FNoSelfCollision.push_back(0);
    FReactsToWind.push_back(1);
    FReactsToInflate.push_back(0);
    FInForceField.push_back(0);
    FFrictionFactor.push_back(1.0f);
    FNearVertices.emplace_back();
    FSpringCount.push_back(0);
    FStress.push_back(0.0f);
    FSelfCollisionList.emplace_back();
    FNeighbours.emplace_back();
    FDistanceOverride.push_back(-1.0f);
    FPos.push_back(pos);
    FPrevPos.push_back(pos);
    FSavedPos.push_back(pos);
    FRandomPhase.push_back(randomPhase);
    return index;
}

} // namespace tl::simulation
