// Self-collision of a dynamic actor: the per-particle response, the skip lists that keep surface
// neighbours from colliding (built by grid distance or by ring extension), their packing into one
// flat list, and the ".rsc" cache of the packed lists. Every list holds actor vertex indices; the
// particle of vertex v is world particle FParticleBase + v.
#include <algorithm>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "foundation/Assert.h"
#include "foundation/FloatText.h"
#include "foundation/GLUtils.h"
#include "foundation/SafeFiles.h"
#include "simulation/DynamicActor.h"
#include "simulation/EngineHost.h"
#include "simulation/SharedAccess.h"
#include "simulation/VectorPath.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tl::simulation {

using namespace foundation;

namespace {

constexpr float cNoCandidate = 1.0e18f; ///< squared distance a candidate must beat to be kept
constexpr std::int32_t cProgressEvery = 1000;
constexpr std::string_view cCacheLineEnd = "\r\n";

/// Every particle of the actor excluded, then the listed vertices' particles included again.
void ExcludeAllBut(TParticleArrays& particles, std::int32_t base, std::int32_t vertexCount,
                   std::span<const std::int32_t> vertices)
{
    for (std::int32_t v : vertices)
        TL_ASSERT(v >= 0 && v < vertexCount, "vertex out of range");
    std::fill_n(particles.FNoSelfCollision.begin() + base, vertexCount, std::uint8_t(1));
    for (std::int32_t v : vertices)
        particles.FNoSelfCollision[std::size_t(base + v)] = 0;
}

/// A whole piece as a vertex index of an actor of `vertexCount` vertices; nullopt otherwise.
std::optional<std::int32_t> ParseVertexIndex(std::string_view piece, std::int32_t vertexCount)
{
    const std::optional<std::int64_t> value = foundation::TryParseInteger(piece);
    if (!value || *value < 0 || *value >= vertexCount)
        return std::nullopt;
    return std::int32_t(*value);
}
} // namespace

// ---- Response --------------------------------------------------------------------------------------

void TDynamicActor::CheckSelfCollisionState(const TParticleArrays& particles) const
{
    TL_ASSERT(FParticleBase >= 0 && std::int64_t(FParticleBase) + VertexCount() <= particles.Count(),
              "actor particles out of range");
    // Candidates come from the grid and need their normals; without a grid nothing is searched.
    TL_ASSERT(FGridItems.empty() || FVertexNormals.size() == FVertexPositions.size(), "normals out of date");
}

// Finds the grid vertex whose inner point (w - D n_w) or outer point (w + D n_w) is nearest to the
// particle, and pushes the particle to distance D from it on the chosen side:
//
//        x          outer point  w + D n       a particle nearest to an outer point is in front
//        |  ^ n
//   -----w-----     the surface at w
//        |
//                   inner point  w - D n       ... nearest to an inner point, behind
//
// Obstacles are the live particle positions, so a move made earlier in this pass is already seen.
template <class TAccess>
void TDynamicActor::CollideSelfAt(TParticleArrays& particles, std::int32_t worldIndex) const
{
    if (particles.FNoSelfCollision[std::size_t(worldIndex)])
        return;
    const std::int32_t p = worldIndex - FParticleBase;
    const TVector3f* positions = particles.FPos.data() + FParticleBase;
    const TVector3f x = TAccess::Load(particles.FPos[std::size_t(worldIndex)]);
    const TCell cell = CellOf(x);
    if (!IsInnerCell(cell))
        return;

    const float d = FCollisionDistance;
    float nearestInner = cNoCandidate, nearestOuter = cNoCandidate;
    std::int32_t inner = cNoIndex, outer = cNoIndex;
    // Squared distances order the points as the distances do, without a square root per candidate.
    const auto squared = [](TVector3f a) { return a.X * a.X + a.Y * a.Y + a.Z * a.Z; };
    ForEachGridVertexAround(cell, FSearchExtent - 1, [&](std::int32_t w) {
        if (w == p)
            return;
        const TVector3f q = TAccess::Load(positions[w]);
        const TVector3f offset = ScaleVector3f(FVertexNormals[std::size_t(w)], d);
        const float toInner = squared(SubtractVector3f(x, SubtractVector3f(q, offset)));
        if (toInner < nearestInner) {
            nearestInner = toInner;
            inner = w;
        }
        const float toOuter = squared(SubtractVector3f(x, AddVector3f(q, offset)));
        if (toOuter < nearestOuter) {
            nearestOuter = toOuter;
            outer = w;
        }
    });
    RespondSelf<TAccess>(particles, worldIndex, x, inner, nearestInner, outer, nearestOuter);
}

template <class TAccess>
void TDynamicActor::RespondSelf(TParticleArrays& particles, std::int32_t worldIndex, TVector3f x,
                                std::int32_t inner, float nearestInner, std::int32_t outer,
                                float nearestOuter) const
{
    const std::int32_t p = worldIndex - FParticleBase;
    const TVector3f* positions = particles.FPos.data() + FParticleBase;
    const std::uint8_t* excluded = particles.FNoSelfCollision.data() + FParticleBase;
    TVector3f& own = particles.FPos[std::size_t(worldIndex)];
    const float d = FCollisionDistance;
    bool behind = nearestInner < nearestOuter;
    const std::int32_t v = behind ? inner : outer;
    if (v == cNoIndex || excluded[v])
        return;
    // The side may be forced, but the vertex chosen above stays the obstacle.
    if (FSelfCollisionSide == 0)
        behind = true;
    else if (FSelfCollisionSide == 1)
        behind = false;
    if (IsNeighbour(p, v))
        return;

    const TVector3f q = TAccess::Load(positions[v]);
    TVector3f n;
    float s;
    if (FSelfCollisionMethod == 0) {
        n = NormalizeVector3f(SubtractVector3f(x, q));
        s = DistanceVector3f(x, q);
    } else if (FSelfCollisionMethod == 1) {
        n = FVertexNormals[std::size_t(v)];
        if (behind)
            n = {-n.X, -n.Y, -n.Z};
        s = DotVector3f(SubtractVector3f(x, q), n);
    } else {
        return;
    }
    if (!(s <= d)) // farther than D, or no distance at all
        return;
    TAccess::Store(own, AddVector3f(x, ScaleVector3f(n, d - s)));
}

void TDynamicActor::CollideSelf(TParticleArrays& particles, std::int32_t worldIndex) const
{
    CheckSelfCollisionState(particles);
    TL_ASSERT(worldIndex >= FParticleBase && worldIndex - FParticleBase < VertexCount(),
              "particle of another actor");
    CollideSelfAt<TPlainAccess>(particles, worldIndex);
}

void TDynamicActor::CollideSelfShared(TParticleArrays& particles, std::int32_t first, std::int32_t last) const
{
    CheckSelfCollisionState(particles);
    TL_ASSERT(FParticleBase <= first && first <= last && last - FParticleBase <= VertexCount(),
              "particle range of another actor");
#if defined(__x86_64__)
    if (ActiveVectorPath() == TVectorPath::vpAvx2) {
        CollideSelfRangeAvx2(particles, first, last, true);
        return;
    }
#endif
    for (std::int32_t i = first; i < last; ++i)
        CollideSelfAt<TSharedAccess>(particles, i);
}

void TDynamicActor::CollideSelfRange(TParticleArrays& particles, std::int32_t first, std::int32_t last) const
{
    CheckSelfCollisionState(particles);
    TL_ASSERT(FParticleBase <= first && first <= last && last - FParticleBase <= VertexCount(),
              "particle range of another actor");
#if defined(__x86_64__)
    if (ActiveVectorPath() == TVectorPath::vpAvx2) {
        CollideSelfRangeAvx2(particles, first, last, false);
        return;
    }
#endif
    for (std::int32_t i = first; i < last; ++i)
        CollideSelfAt<TPlainAccess>(particles, i);
}

#if defined(__x86_64__)
namespace {

/// (x x + y y) + z z per lane, in the plain code's order.
__attribute__((target("avx2"))) inline __m256 SquaredLengths(__m256 x, __m256 y, __m256 z)
{
    return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x, x), _mm256_mul_ps(y, y)), _mm256_mul_ps(z, z));
}

/// Component c of eight shared positions, one relaxed load per lane.
__attribute__((target("avx2"))) inline __m256 LoadSharedLanes(const float* const (&q)[8], int c)
{
    return _mm256_setr_ps(LoadShared(q[0][c]), LoadShared(q[1][c]), LoadShared(q[2][c]), LoadShared(q[3][c]),
                          LoadShared(q[4][c]), LoadShared(q[5][c]), LoadShared(q[6][c]), LoadShared(q[7][c]));
}

} // namespace

// The search of CollideSelfAt, eight grid entries at a time: each lane keeps the first strictly nearest
// inner and outer point among its entries, and the lanes then give the nearest, the first in grid order
// among equals, which is the one-by-one scan's choice. On the pools (shared) the other particles' positions
// are read one by one through relaxed atomics, as the plain loop reads them; on one thread they are
// gathered.
__attribute__((target("avx2"))) void TDynamicActor::CollideSelfRangeAvx2(TParticleArrays& particles,
                                                                         std::int32_t first,
                                                                         std::int32_t last, bool shared) const
{
    const float* positions = reinterpret_cast<const float*>(particles.FPos.data() + FParticleBase);
    const float* normals = reinterpret_cast<const float*>(FVertexNormals.data());
    const std::int32_t rings = FSearchExtent - 1;
    const float d = FCollisionDistance;
    const __m256 dv = _mm256_set1_ps(d);
    const __m256i laneIndex = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i three = _mm256_set1_epi32(3);
    for (std::int32_t worldIndex = first; worldIndex < last; ++worldIndex) {
        if (particles.FNoSelfCollision[std::size_t(worldIndex)])
            continue;
        const std::int32_t p = worldIndex - FParticleBase;
        const TVector3f x = shared ? TSharedAccess::Load(particles.FPos[std::size_t(worldIndex)])
                                   : particles.FPos[std::size_t(worldIndex)];
        // CellOf's rounding: nearest even, INT32_MIN for a NaN or a value out of range.
        const TCell cell{_mm_cvtsd_si32(_mm_set_sd(double(x.X - float(FGridMinX)))),
                         _mm_cvtsd_si32(_mm_set_sd(double(x.Y - float(FGridMinY)))),
                         _mm_cvtsd_si32(_mm_set_sd(double(x.Z - float(FGridMinZ))))};
        if (!IsInnerCell(cell))
            continue;
        const __m256 px = _mm256_set1_ps(x.X), py = _mm256_set1_ps(x.Y), pz = _mm256_set1_ps(x.Z);
        const __m256i own = _mm256_set1_epi32(p);
        __m256 bestInner = _mm256_set1_ps(cNoCandidate), bestOuter = _mm256_set1_ps(cNoCandidate);
        __m256i entryInner = _mm256_set1_epi32(-1), entryOuter = _mm256_set1_epi32(-1);
        if (rings >= 0) {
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
                        const __m256i w = _mm256_maskload_epi32(FGridItems.data() + k, inRun);
                        const __m256i use = _mm256_andnot_si256(_mm256_cmpeq_epi32(w, own), inRun);
                        const __m256i w3 = _mm256_mullo_epi32(w, three);
                        __m256 qx, qy, qz;
                        if (shared) {
                            // Lane by lane into registers: built in memory, each vector would wait on
                            // eight small stores before it could be loaded whole.
                            alignas(32) std::int32_t lanes[8];
                            _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), w3);
                            const std::int32_t count = std::min(8, runEnd - k);
                            const float* q[8];
                            for (std::int32_t l = 0; l < 8; ++l)
                                q[l] = positions + (l < count ? lanes[l] : 0);
                            qx = LoadSharedLanes(q, 0);
                            qy = LoadSharedLanes(q, 1);
                            qz = LoadSharedLanes(q, 2);
                        } else {
                            qx = _mm256_i32gather_ps(positions, w3, 4);
                            qy = _mm256_i32gather_ps(positions + 1, w3, 4);
                            qz = _mm256_i32gather_ps(positions + 2, w3, 4);
                        }
                        const __m256 ox = _mm256_mul_ps(_mm256_i32gather_ps(normals, w3, 4), dv);
                        const __m256 oy = _mm256_mul_ps(_mm256_i32gather_ps(normals + 1, w3, 4), dv);
                        const __m256 oz = _mm256_mul_ps(_mm256_i32gather_ps(normals + 2, w3, 4), dv);
                        const __m256 toInner = SquaredLengths(_mm256_sub_ps(px, _mm256_sub_ps(qx, ox)),
                                                              _mm256_sub_ps(py, _mm256_sub_ps(qy, oy)),
                                                              _mm256_sub_ps(pz, _mm256_sub_ps(qz, oz)));
                        const __m256 toOuter = SquaredLengths(_mm256_sub_ps(px, _mm256_add_ps(qx, ox)),
                                                              _mm256_sub_ps(py, _mm256_add_ps(qy, oy)),
                                                              _mm256_sub_ps(pz, _mm256_add_ps(qz, oz)));
                        const __m256 useMask = _mm256_castsi256_ps(use);
                        const __m256 nearerInner =
                            _mm256_and_ps(_mm256_cmp_ps(toInner, bestInner, _CMP_LT_OQ), useMask);
                        const __m256 nearerOuter =
                            _mm256_and_ps(_mm256_cmp_ps(toOuter, bestOuter, _CMP_LT_OQ), useMask);
                        bestInner = _mm256_blendv_ps(bestInner, toInner, nearerInner);
                        bestOuter = _mm256_blendv_ps(bestOuter, toOuter, nearerOuter);
                        entryInner = _mm256_castps_si256(_mm256_blendv_ps(
                            _mm256_castsi256_ps(entryInner), _mm256_castsi256_ps(entry), nearerInner));
                        entryOuter = _mm256_castps_si256(_mm256_blendv_ps(
                            _mm256_castsi256_ps(entryOuter), _mm256_castsi256_ps(entry), nearerOuter));
                    }
                }
        }
        alignas(32) float laneBest[2][8];
        alignas(32) std::int32_t laneEntry[2][8];
        _mm256_store_ps(laneBest[0], bestInner);
        _mm256_store_ps(laneBest[1], bestOuter);
        _mm256_store_si256(reinterpret_cast<__m256i*>(laneEntry[0]), entryInner);
        _mm256_store_si256(reinterpret_cast<__m256i*>(laneEntry[1]), entryOuter);
        float nearest[2] = {cNoCandidate, cNoCandidate};
        std::int32_t chosen[2] = {-1, -1};
        for (int kind = 0; kind < 2; ++kind)
            for (int l = 0; l < 8; ++l) {
                const std::int32_t e = laneEntry[kind][l];
                if (e >= 0 && (laneBest[kind][l] < nearest[kind] ||
                               (laneBest[kind][l] == nearest[kind] && e < chosen[kind])))
                    nearest[kind] = laneBest[kind][l], chosen[kind] = e;
            }
        const std::int32_t inner = chosen[0] < 0 ? cNoIndex : FGridItems[std::size_t(chosen[0])];
        const std::int32_t outer = chosen[1] < 0 ? cNoIndex : FGridItems[std::size_t(chosen[1])];
        if (shared)
            RespondSelf<TSharedAccess>(particles, worldIndex, x, inner, nearest[0], outer, nearest[1]);
        else
            RespondSelf<TPlainAccess>(particles, worldIndex, x, inner, nearest[0], outer, nearest[1]);
    }
}
#endif

bool TDynamicActor::IsNeighbour(std::int32_t i, std::int32_t j) const
{
    // Unpacked lists, or a vertex the packing did not cover, have no neighbours.
    if (i < 0 || std::size_t(i) + 1 >= FSelfCollisionStarts.size())
        return false;
    const std::size_t size = FSelfCollisionList.size();
    const std::size_t first = std::min(std::size_t(std::max(FSelfCollisionStarts[std::size_t(i)], 0)), size);
    const std::size_t last =
        std::min(std::size_t(std::max(FSelfCollisionStarts[std::size_t(i) + 1], 0)), size);
    if (first >= last)
        return false;
    return std::find(FSelfCollisionList.begin() + std::ptrdiff_t(first),
                     FSelfCollisionList.begin() + std::ptrdiff_t(last),
                     j) != FSelfCollisionList.begin() + std::ptrdiff_t(last);
}

// ---- Lists ---------------------------------------------------------------------------------------

void TDynamicActor::CollectRingWithinDistance(std::vector<std::int32_t>& list, float distance) const
{
    TL_ASSERT(list.size() == 1, "the ring search starts from one vertex");
    const std::int32_t a = list.front();
    TL_ASSERT(a >= 0 && a < VertexCount(), "vertex out of range");
    const TVector3f centre = FVertexPositions[std::size_t(a)];
    std::size_t count = 0;
    do {
        count = list.size();
        GrowSelection(list); // sorted, without repeats
        list.insert(list.begin(), a);
        list.erase(std::remove_if(list.begin() + 1, list.end(),
                                  [&](std::int32_t v) {
                                      return v == a || !(DistanceVector3f(FVertexPositions[std::size_t(v)],
                                                                          centre) <= distance);
                                  }),
                   list.end());
        // FCellFactor 0 (a mesh without edges) sets no cap.
        if (FCellFactor > 0 && list.size() > std::size_t(FCellFactor)) {
            list.clear();
            return;
        }
    } while (list.size() != count);
}

TDynamicActor::TSelfCollisionState TDynamicActor::SelfCollisionState() const
{
    CheckParticleRange();
    const TParticleArrays& particles = Particles();
    const auto first = std::ptrdiff_t(FParticleBase), last = first + VertexCount();
    TSelfCollisionState state;
    state.SelfCollision = FSelfCollision;
    state.MinEdge = FMinEdge;
    state.MaxEdge = FMaxEdge;
    state.MeanEdge = FMeanEdge;
    state.CellFactor = FCellFactor;
    state.NoSelfCollision.assign(particles.FNoSelfCollision.begin() + first,
                                 particles.FNoSelfCollision.begin() + last);
    state.Lists.assign(particles.FSelfCollisionList.begin() + first,
                       particles.FSelfCollisionList.begin() + last);
    return state;
}

void TDynamicActor::RestoreSelfCollisionState(TSelfCollisionState state)
{
    CheckParticleRange();
    TL_ASSERT(state.NoSelfCollision.size() == std::size_t(VertexCount()) &&
                  state.Lists.size() == std::size_t(VertexCount()),
              "a self-collision state of another mesh");
    TParticleArrays& particles = Particles();
    FSelfCollision = state.SelfCollision;
    FMinEdge = state.MinEdge;
    FMaxEdge = state.MaxEdge;
    FMeanEdge = state.MeanEdge;
    FCellFactor = state.CellFactor;
    std::copy(state.NoSelfCollision.begin(), state.NoSelfCollision.end(),
              particles.FNoSelfCollision.begin() + FParticleBase);
    std::move(state.Lists.begin(), state.Lists.end(), particles.FSelfCollisionList.begin() + FParticleBase);
}

template <typename TCollect>
bool TDynamicActor::BuildSelfCollisionLists(const char* progressText, TCollect&& collect)
{
    CheckParticleRange();
    const TSelfCollisionCacheLoad cache = LoadSelfCollisionCache();
    if (cache.Applied)
        return true;
    if (!cache.Refusal.empty())
        Host().ShowStatus(cache.Refusal);
    TSelfCollisionState before = SelfCollisionState();
    TParticleArrays& particles = Particles();
    const std::int32_t n = VertexCount();
    for (std::int32_t i = 0; i < n; ++i) {
        if (i % cProgressEvery == 0) {
            Host().ShowStatus(progressText + std::to_string(i) + " / " + std::to_string(n - 1));
            if (Host().PumpMessages()) {
                RestoreSelfCollisionState(std::move(before));
                return false;
            }
        }
        const std::size_t w = std::size_t(FParticleBase + i);
        if (particles.FNoSelfCollision[w])
            continue;
        std::vector<std::int32_t> list = collect(i);
        // A region too large for the cap: the particle leaves self-collision instead of carrying a
        // huge list.
        if (list.empty()) {
            particles.FSelfCollisionList[w].clear();
            particles.FNoSelfCollision[w] = 1;
        } else {
            particles.FSelfCollisionList[w] = std::move(list);
        }
    }
    Host().ShowStatus("Memory usage : " + std::to_string(Host().MemoryUsage() >> 20) + "M");
    return true;
}

bool TDynamicActor::BuildSelfCollisionByNeighbourhood()
{
    return BuildSelfCollisionLists("Self Collision ", [this](std::int32_t i) {
        // The query appends every vertex within the distance, i among them, after the seed i.
        std::vector<std::int32_t> list{i};
        CollectNearbyVertices(list, FSelfSearchDistance);
        if (FCellFactor > 0 && list.size() > std::size_t(FCellFactor))
            list.clear();
        return list;
    });
}

bool TDynamicActor::BuildSelfCollisionByExtension()
{
    return BuildSelfCollisionLists("Self Collision Ext ", [this](std::int32_t i) {
        std::vector<std::int32_t> list{i};
        CollectRingWithinDistance(list, FSelfSearchDistance);
        return list;
    });
}

bool TDynamicActor::BuildSelfCollisionByNeighbourhoodFor(std::span<const std::int32_t> vertices)
{
    TSelfCollisionState before = SelfCollisionState();
    ExcludeAllBut(Particles(), FParticleBase, VertexCount(), vertices);
    if (BuildSelfCollisionByNeighbourhood())
        return true;
    RestoreSelfCollisionState(std::move(before));
    return false;
}

bool TDynamicActor::BuildSelfCollisionByExtensionFor(std::span<const std::int32_t> vertices)
{
    TSelfCollisionState before = SelfCollisionState();
    ExcludeAllBut(Particles(), FParticleBase, VertexCount(), vertices);
    if (BuildSelfCollisionByExtension())
        return true;
    RestoreSelfCollisionState(std::move(before));
    return false;
}

void TDynamicActor::PackSelfCollisionLists()
{
    CheckParticleRange();
    TParticleArrays& particles = Particles();
    const std::int32_t n = VertexCount();
    std::size_t total = 0;
    for (std::int32_t v = 0; v < n; ++v)
        total += particles.FSelfCollisionList[std::size_t(FParticleBase + v)].size();
    if (total > std::size_t(std::numeric_limits<std::int32_t>::max()))
        throw EMeshError("The self-collision lists of \"" + FNodeName + "\" hold " + std::to_string(total) +
                         " entries, more than a packed list can index");
    FSelfCollisionList.clear();
    FSelfCollisionList.reserve(total);
    FSelfCollisionStarts.assign(1, 0);
    FSelfCollisionStarts.reserve(std::size_t(n) + 1);
    for (std::int32_t v = 0; v < n; ++v) {
        std::vector<std::int32_t>& list = particles.FSelfCollisionList[std::size_t(FParticleBase + v)];
        for (std::int32_t e : list)
            TL_ASSERT(e >= 0 && e < n, "self-collision entry out of range");
        FSelfCollisionList.insert(FSelfCollisionList.end(), list.begin(), list.end());
        FSelfCollisionStarts.push_back(std::int32_t(FSelfCollisionList.size()));
        std::vector<std::int32_t>().swap(list); // the packed list replaces it; free its memory
    }
}

// ---- Cache ---------------------------------------------------------------------------------------

std::filesystem::path TDynamicActor::SelfCollisionCachePath() const
{
    return Host().SelfCollisionCacheFolder() / (FLabel + ".rsc");
}

void TDynamicActor::SaveSelfCollisionCache() const
{
    // Lists built but not packed by a run's start are not worth keeping.
    if (FSelfCollisionList.empty())
        return;
    const std::int32_t n = VertexCount();
    TL_ASSERT(FSelfCollisionStarts.size() == std::size_t(n) + 1, "packed self-collision lists out of date");
    std::string text;
    text.reserve(FSelfCollisionList.size() * 7 + std::size_t(n) * cCacheLineEnd.size());
    for (std::int32_t v = 0; v < n; ++v) {
        for (std::int32_t e = FSelfCollisionStarts[std::size_t(v)];
             e < FSelfCollisionStarts[std::size_t(v) + 1]; ++e) {
            text += std::to_string(FSelfCollisionList[std::size_t(e)]);
            text += ',';
        }
        text += cCacheLineEnd;
    }
    const std::filesystem::path path = SelfCollisionCachePath();
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (WriteFileWhole(path, text))
        return;
    throw EMeshError("The self-collision cache \"" + path.string() + "\" cannot be written");
}

auto TDynamicActor::LoadSelfCollisionCache() -> TSelfCollisionCacheLoad
{
    CheckParticleRange();
    const std::filesystem::path path = SelfCollisionCachePath();
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return {};
    const auto refuse = [&](const std::string& why) {
        return TSelfCollisionCacheLoad{false, "The self-collision cache \"" + path.string() +
                                                  "\" was ignored (" + why + "); building the lists"};
    };
    // Bounded as the mesh it belongs to: a larger file is refused from its size, unread.
    const foundation::TBoundedRead read = foundation::ReadFileBounded(path, cMaxObjTextBytes);
    switch (read.Kind) {
    case foundation::TReadFault::rfNone:
        break;
    case foundation::TReadFault::rfTooLarge:
        return refuse("its size of " + std::to_string(read.Size) + " bytes is more than the " +
                      std::to_string(cMaxObjTextBytes) + " bytes a self-collision cache may have");
    case foundation::TReadFault::rfGrew:
        return refuse("it grew past the " + std::to_string(cMaxObjTextBytes) +
                      " bytes a self-collision cache may have while it was read");
    default:
        return refuse("it " + read.Fault);
    }
    const std::string& text = read.Bytes;

    // Parsed whole into a temporary: a damaged or stale file changes nothing.
    const std::int32_t n = VertexCount();
    std::vector<std::vector<std::int32_t>> lists;
    std::vector<bool> emptyLines;
    std::size_t lineCount = 0;
    std::vector<std::string_view> pieces;
    std::string_view line;
    for (std::size_t pos = 0; NextTextLine(text, pos, line);) {
        if (++lineCount > std::size_t(n))
            continue; // counted only, for the message below
        emptyLines.push_back(line.empty());
        // Every index is written with its comma: a line without one at its end was cut short.
        if (!line.empty() && line.back() != ',')
            return refuse("line " + std::to_string(lineCount) + " is cut short");
        std::vector<std::int32_t>& list = lists.emplace_back();
        SplitPieces(line, ",", pieces);
        for (const std::string_view piece : pieces) {
            const std::optional<std::int32_t> index = ParseVertexIndex(piece, n);
            if (!index)
                return refuse("line " + std::to_string(lineCount) + ": " + QuotedExcerpt(piece) +
                              " is not a vertex of the actor (0 to " + std::to_string(n - 1) + ")");
            list.push_back(*index);
        }
        // A list starts with its own vertex; any other start is a line of another mesh.
        if (!list.empty() && list.front() != std::int32_t(lineCount - 1))
            return refuse("line " + std::to_string(lineCount) + " is not the list of vertex " +
                          std::to_string(lineCount - 1));
    }
    // The writer ends every line, the last included: a file without that end was cut short.
    if (n > 0 && !text.empty() && text.back() != '\n' && text.back() != '\r')
        return refuse("its last line is cut short");
    if (lineCount != std::size_t(n))
        return refuse("it holds " + std::to_string(lineCount) + " lines for " + std::to_string(n) +
                      " vertices");

    TParticleArrays& particles = Particles();
    for (std::int32_t k = 0; k < n; ++k) {
        const std::size_t w = std::size_t(FParticleBase + k);
        // An empty line excludes the particle; a listed one keeps its exclusion as it was.
        if (emptyLines[std::size_t(k)])
            particles.FNoSelfCollision[w] = 1;
        particles.FSelfCollisionList[w] = std::move(lists[std::size_t(k)]);
    }
    return {true, {}};
}

} // namespace tl::simulation
