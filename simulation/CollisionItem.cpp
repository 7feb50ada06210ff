#include "simulation/CollisionItem.h"

#include <algorithm>
#include <limits>

#include "simulation/DeviceSync.h"
#include "simulation/VectorPath.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tl::simulation {

using namespace foundation;

void TCollisionItem::LoadObj(const std::filesystem::path& fileName)
{
    TSimMesh::LoadObj(fileName);
    FNormalVertices.clear();
    FGridPositions.clear();
    FGridX.clear();
    FGridY.clear();
    FGridZ.clear();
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
    for (std::vector<float>* axis : {&FGridX, &FGridY, &FGridZ})
        axis->assign(FGridItems.size() + 8, 0.0f);
    for (std::size_t k = 0; k < FGridItems.size(); ++k) {
        FGridX[k] = FGridPositions[k].X;
        FGridY[k] = FGridPositions[k].Y;
        FGridZ[k] = FGridPositions[k].Z;
    }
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
    PushFromEntry(particles, index, x, bestEntry);
}

void TCollisionItem::PushFromEntry(TParticleArrays& particles, std::int32_t index, TVector3f x,
                                   std::int32_t bestEntry) const
{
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

void TCollisionItem::CollideParticles(TParticleArrays& particles, std::int32_t first, std::int32_t last) const
{
#if defined(__x86_64__)
    if (ActiveVectorPath() == TVectorPath::vpAvx2 && FGridX.size() == FGridItems.size() + 8) {
        CollideParticlesAvx2(particles, first, last);
        return;
    }
#endif
    for (std::int32_t i = first; i < last; ++i)
        CollideParticle(particles, i);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void
TCollisionItem::CollideParticlesAvx2(TParticleArrays& particles, std::int32_t first, std::int32_t last) const
{
    if (!FIsActive)
        return;
    const std::int32_t rings = FSearchExtent - 1;
    const __m256i laneIndex = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256 infinity = _mm256_set1_ps(std::numeric_limits<float>::infinity());
    const float* gx = FGridX.data();
    const float* gy = FGridY.data();
    const float* gz = FGridZ.data();
    for (std::int32_t i = first; i < last; ++i) {
        if (particles.FNoCollide[i] || particles.FIsPinned[i])
            continue;
        const TVector3f x = particles.FPos[i];
        // The cell as CellOf gives it: the conversion rounds to nearest even and gives INT32_MIN for a
        // NaN or a value out of range, as RoundToInteger does.
        const TCell cell{_mm_cvtsd_si32(_mm_set_sd(double(x.X - float(FGridMinX)))),
                         _mm_cvtsd_si32(_mm_set_sd(double(x.Y - float(FGridMinY)))),
                         _mm_cvtsd_si32(_mm_set_sd(double(x.Z - float(FGridMinZ))))};
        if (!IsInnerCell(cell) || rings < 0)
            continue;
        // Each lane keeps the first strictly nearest entry of its own; the lanes then give the
        // nearest, the first in grid order among equals: the plain scan's choice.
        const __m256 px = _mm256_set1_ps(x.X), py = _mm256_set1_ps(x.Y), pz = _mm256_set1_ps(x.Z);
        __m256 best = _mm256_set1_ps(1e18f);
        __m256i bestEntry = _mm256_set1_epi32(-1);
        // Clipped to the grid as ForEachGridRunAround clips.
        const auto lo = [rings](std::int32_t c) {
            return std::int32_t(std::max<std::int64_t>(0, std::int64_t(c) - rings));
        };
        const auto hi = [rings](std::int32_t c, std::int32_t size) {
            return std::int32_t(std::min<std::int64_t>(std::int64_t(size) - 1, std::int64_t(c) + rings));
        };
        const std::int32_t x0 = lo(cell.X), x1 = hi(cell.X, FGridSizeX);
        const std::int32_t y0 = lo(cell.Y), y1 = hi(cell.Y, FGridSizeY);
        const std::int32_t z0 = lo(cell.Z), z1 = hi(cell.Z, FGridSizeZ);
        for (std::int32_t cx = x0; cx <= x1; ++cx)
            for (std::int32_t cy = y0; cy <= y1; ++cy) {
                const std::int32_t c = CellIndex({cx, cy, z0});
                const std::int32_t runEnd = FGridCellStarts[std::size_t(c + (z1 - z0) + 1)];
                for (std::int32_t k = FGridCellStarts[std::size_t(c)]; k < runEnd; k += 8) {
                    const __m256i entry = _mm256_add_epi32(_mm256_set1_epi32(k), laneIndex);
                    const __m256i inRun = _mm256_cmpgt_epi32(_mm256_set1_epi32(runEnd), entry);
                    const __m256 dx = _mm256_sub_ps(px, _mm256_loadu_ps(gx + k));
                    const __m256 dy = _mm256_sub_ps(py, _mm256_loadu_ps(gy + k));
                    const __m256 dz = _mm256_sub_ps(pz, _mm256_loadu_ps(gz + k));
                    const __m256 squared = _mm256_add_ps(
                        _mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy)), _mm256_mul_ps(dz, dz));
                    // Lanes past the run count as infinitely far; min keeps the nearer (best on a tie or
                    // a NaN), so the running minimum waits on one instruction per chunk.
                    const __m256 candidate = _mm256_blendv_ps(infinity, squared, _mm256_castsi256_ps(inRun));
                    const __m256 nearer = _mm256_cmp_ps(candidate, best, _CMP_LT_OQ);
                    best = _mm256_min_ps(candidate, best);
                    bestEntry = _mm256_castps_si256(
                        _mm256_blendv_ps(_mm256_castsi256_ps(bestEntry), _mm256_castsi256_ps(entry), nearer));
                }
            }
        alignas(32) float laneBest[8];
        alignas(32) std::int32_t laneEntry[8];
        _mm256_store_ps(laneBest, best);
        _mm256_store_si256(reinterpret_cast<__m256i*>(laneEntry), bestEntry);
        float bestSquared = 1e18f;
        std::int32_t chosen = -1;
        for (int l = 0; l < 8; ++l)
            if (laneEntry[l] >= 0 &&
                (laneBest[l] < bestSquared || (laneBest[l] == bestSquared && laneEntry[l] < chosen)))
                bestSquared = laneBest[l], chosen = laneEntry[l];
        PushFromEntry(particles, i, x, chosen);
    }
}
#else
void TCollisionItem::CollideParticlesAvx2(TParticleArrays& particles, std::int32_t first,
                                          std::int32_t last) const
{
    for (std::int32_t i = first; i < last; ++i)
        CollideParticle(particles, i);
}
#endif

} // namespace tl::simulation
