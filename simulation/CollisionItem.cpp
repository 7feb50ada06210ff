#include "simulation/CollisionItem.h"

#include "simulation/DeviceSync.h"

namespace tl::simulation {

using namespace foundation;

void TCollisionItem::LoadObj(const std::filesystem::path& fileName)
{
    TSimMesh::LoadObj(fileName);
    FNormalVertices.clear();
    FGridPositions.clear();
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
    // Every particle searches 27 cells of this grid in every iteration: reading the candidates'
    // positions in grid order keeps that search on consecutive memory.
    FGridPositions.resize(FGridItems.size());
    for (std::size_t k = 0; k < FGridItems.size(); ++k)
        FGridPositions[k] = FVertexPositions[std::size_t(FGridItems[k])];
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
    // Squared distances order the candidates as the distances do (strictly closer replaces).
    float bestSquared = 1e18f;
    std::int32_t bestEntry = -1;
    ForEachGridRunAround(cell, FSearchExtent - 1, [&](std::int32_t first, std::int32_t last) {
        for (std::int32_t k = first; k < last; ++k) {
            const TVector3f d = SubtractVector3f(x, FGridPositions[std::size_t(k)]);
            const float squared = d.X * d.X + d.Y * d.Y + d.Z * d.Z;
            if (squared < bestSquared)
                bestSquared = squared, bestEntry = k;
        }
    });
    if (bestEntry < 0)
        return;
    const std::int32_t best = FGridItems[std::size_t(bestEntry)];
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
