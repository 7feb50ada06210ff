#pragma once
// A dynamic actor: the simulated mesh (the cloth, or the hair tied to a collision item). Its
// particles are one contiguous range of the world's particle arrays starting at FParticleBase;
// vertex v of the actor is world particle FParticleBase + v.
// (Skeleton: the members the world's step relies on. The mesh work fills in the rest.)
#include <cstdint>
#include <string>
#include <vector>

#include "simulation/Particle.h"

namespace tl::simulation {

class TCollisionItem;

class TDynamicActor
{
public:
    TDynamicActor() = default;
    virtual ~TDynamicActor() = default;
    TDynamicActor(const TDynamicActor&) = delete;
    TDynamicActor& operator=(const TDynamicActor&) = delete;

    [[nodiscard]] std::int32_t VertexCount() const { return static_cast<std::int32_t>(FVertexPositions.size()); }

    /// Self-collision response of one world particle of this actor.
    void CollideSelf(TParticleArrays& particles, std::int32_t worldIndex) const;

    std::string FNodeName;
    std::string FLabel;
    std::vector<TVector3f> FVertexPositions;
    std::vector<TVector3f> FVertexNormals;
    std::int32_t FParticleBase = 0;     ///< world index of vertex 0's particle
    bool FSelfCollision = false;
};

class THairActor : public TDynamicActor
{
public:
    TCollisionItem* FBaseItem = nullptr;
};

} // namespace tl::simulation
