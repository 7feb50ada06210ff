#pragma once
// Ray casts of the mesh suites as one optional hit (point and normal) instead of out-parameters.
#include "mesh/BaseMesh.h"

#include <optional>

namespace tl::mesh {

/// The hit of a ray cast, through the scene object's interface.
inline std::optional<TMeshRayHit> Cast(TGLBaseMesh& mesh, TVector4f start, TVector4f direction)
{
    TVector4f point{}, normal{};
    if (!mesh.RayCastIntersect(start, direction, &point, &normal))
        return std::nullopt;
    return TMeshRayHit{point, normal};
}

/// The hit of a ray cast through the free form's octree.
inline std::optional<TMeshRayHit> OctreeCast(TGLFreeForm& mesh, TVector4f start, TVector4f direction)
{
    TVector4f point{}, normal{};
    if (!mesh.OctreeRayCastIntersect(start, direction, &point, &normal))
        return std::nullopt;
    return TMeshRayHit{point, normal};
}

} // namespace tl::mesh
