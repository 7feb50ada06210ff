#include "simulation/CollisionItem.h"

#include "simulation/DeviceSync.h"

namespace tl::simulation {

using namespace foundation;

void TCollisionItem::LoadObj(const std::filesystem::path& fileName)
{
    TSimMesh::LoadObj(fileName);
    FNormalVertices.clear();
}

void TCollisionItem::ListNormalVertices()
{
    FNormalVertices.clear();
    for (std::int32_t v = 0; v < VertexCount(); ++v) {
        const TVector3f n = FVertexNormals[v];
        if (n.X != 0.0f || n.Y != 0.0f || n.Z != 0.0f)
            FNormalVertices.push_back(v);
    }
}

void TCollisionItem::ComputeNormals()
{
    // An item beyond the device's five slots gets its normals here too: they are shown, and they
    // are what the processor collides with once GPU mode ends.
    if (DeviceSync() != nullptr && DeviceSync()->ComputeItemNormals(*this))
        return;
    TSimMesh::ComputeNormals();
}

void TCollisionItem::BuildGrid()
{
    BuildGridOver(&FNormalVertices);
    if (DeviceSync() != nullptr)
        DeviceSync()->UploadItemGrid(*this);
}

void TCollisionItem::RefreshMesh()
{
    if (FNodeName != cLayerItemName)
        UpdateDisplay();
}

void TCollisionItem::CollideParticle(TParticleArrays& particles, std::int32_t index) const
{
    if (!FIsActive || particles.FNoCollide[index] || particles.FIsPinned[index])
        return;
    TVector3f x = particles.FPos[index];
    const TCell cell = CellOf(x);
    if (!IsInnerCell(cell))
        return;
    float bestDistance = 1e9f;
    std::int32_t best = -1;
    ForEachGridVertexAround(cell, FSearchExtent - 1, [&](std::int32_t v) {
        const float d = DistanceVector3f(x, FVertexPositions[v]);
        if (d < bestDistance)
            bestDistance = d, best = v;
    });
    if (best < 0)
        return;
    TVector3f n = FVertexNormals[best];
    if (FInvertNormals)
        n = NegateVector3f(n);
    const float s = DotVector3f(SubtractVector3f(x, FVertexPositions[best]), n);
    const float overrideDistance = particles.FDistanceOverride[index];
    const float D = overrideDistance > 0.0f ? overrideDistance : FCollisionDistance;
    if (s > D)
        return;
    const float p = D - s;
    AddScaledVector3fInPlace(x, n, p);
    particles.FPos[index] = x;
    ApplyContactFriction(particles, index, n, FFriction, p);
}

} // namespace tl::simulation
