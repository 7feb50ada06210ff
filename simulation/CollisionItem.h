#pragma once
// A collision item: an obstacle mesh (vertex positions x100 from the host's OBJ, triangles, vertex
// normals) with a uniform 1-unit grid over its vertices for the nearest-vertex collision query.
// (Skeleton: the members the world's step relies on. The mesh work fills in the rest.)
#include <cstdint>
#include <string>
#include <vector>

#include "simulation/Particle.h"

namespace tl::simulation {

class TCollisionItem
{
public:
    TCollisionItem() = default;
    virtual ~TCollisionItem() = default;
    TCollisionItem(const TCollisionItem&) = delete;
    TCollisionItem& operator=(const TCollisionItem&) = delete;

    /// Pushes one world particle out to the collision distance in front of the nearest vertex's
    /// tangent plane, with contact friction. Reads only the item; writes only that particle.
    void CollideParticle(TParticleArrays& particles, std::int32_t index) const;

    std::string FNodeName;
    std::int32_t FSlot = 0;
    std::vector<TVector3f> FVertexPositions;
    std::vector<TVector3f> FVertexNormals;
    std::vector<std::uint8_t> FCollideFlags;  ///< per world particle, layer mode only
    float FCollisionDistance = 0.0f;
    float FFriction = 0.0f;
    bool FIsActive = false;
};

} // namespace tl::simulation
