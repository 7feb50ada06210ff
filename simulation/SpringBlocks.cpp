// Blocks of springs that share no particle, and their two solvers: lane by lane, and eight lanes at
// once with AVX2 (gathered ends, the same operations in the same order, stores lane by lane).
#include "simulation/SpringBlocks.h"

#include <algorithm>
#include <array>

#include "foundation/Assert.h"
#include "simulation/SpringProjection.h"
#include "simulation/VectorPath.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tl::simulation {

namespace {

/// Open blocks a spring may join; more keeps fuller blocks, fewer keeps the list's order closer.
constexpr std::size_t cOpenBlocks = 16;

struct TStagedBlock
{
    std::array<std::int32_t, cSpringLanes> Spring{};
    std::array<std::int32_t, 2 * cSpringLanes> Ends{};
    std::int32_t Count = 0;

    [[nodiscard]] bool Touches(std::int32_t a, std::int32_t b) const
    {
        for (std::int32_t k = 0; k < 2 * Count; ++k)
            if (Ends[static_cast<std::size_t>(k)] == a || Ends[static_cast<std::size_t>(k)] == b)
                return true;
        return false;
    }
};

} // namespace

void TSpringBlocks::Build(std::span<const std::int32_t> springs, const TSpringArrays& arrays,
                          std::span<const std::int32_t> positionOf)
{
    FSpring.clear();
    FParticleA.clear();
    FParticleB.clear();
    FPosA3.clear();
    FPosB3.clear();
    FLaneCount.clear();
    FMaxPosition = -1;
    FSpringCount = static_cast<std::int32_t>(springs.size());
    const auto placeOf = [&](std::int32_t particle) {
        return positionOf.empty() ? particle : positionOf[static_cast<std::size_t>(particle)];
    };
    const auto emit = [&](const TStagedBlock& block) {
        for (std::int32_t l = 0; l < cSpringLanes; ++l) {
            const std::int32_t s = block.Spring[static_cast<std::size_t>(l < block.Count ? l : 0)];
            const std::int32_t a = arrays.FParticleA[static_cast<std::size_t>(s)];
            const std::int32_t b = arrays.FParticleB[static_cast<std::size_t>(s)];
            const std::int32_t pa = placeOf(a), pb = placeOf(b);
            TL_ASSERT(pa >= 0 && pb >= 0 && pa < 715827882 && pb < 715827882, "spring block position");
            FSpring.push_back(s);
            FParticleA.push_back(a);
            FParticleB.push_back(b);
            FPosA3.push_back(3 * pa);
            FPosB3.push_back(3 * pb);
            FMaxPosition = std::max({FMaxPosition, pa, pb});
        }
        FLaneCount.push_back(static_cast<std::uint8_t>(block.Count));
    };

    std::vector<TStagedBlock> open; // oldest first
    open.reserve(cOpenBlocks);
    for (const std::int32_t s : springs) {
        const std::int32_t a = arrays.FParticleA[static_cast<std::size_t>(s)];
        const std::int32_t b = arrays.FParticleB[static_cast<std::size_t>(s)];
        if (a == b) { // both ends on one particle: a block of its own, solved lane by lane
            TStagedBlock single;
            single.Spring[0] = s;
            single.Count = 1;
            emit(single);
            continue;
        }
        bool placed = false;
        for (std::size_t o = 0; o < open.size() && !placed; ++o) {
            TStagedBlock& block = open[o];
            if (block.Touches(a, b))
                continue;
            block.Spring[static_cast<std::size_t>(block.Count)] = s;
            block.Ends[static_cast<std::size_t>(2 * block.Count)] = a;
            block.Ends[static_cast<std::size_t>(2 * block.Count + 1)] = b;
            if (++block.Count == cSpringLanes) {
                emit(block);
                open.erase(open.begin() + static_cast<std::ptrdiff_t>(o));
            }
            placed = true;
        }
        if (placed)
            continue;
        if (open.size() == cOpenBlocks) { // the oldest goes part-filled
            emit(open.front());
            open.erase(open.begin());
        }
        TStagedBlock block;
        block.Spring[0] = s;
        block.Ends[0] = a;
        block.Ends[1] = b;
        block.Count = 1;
        open.push_back(block);
    }
    for (const TStagedBlock& block : open)
        emit(block);
}

std::span<const std::int32_t> TSpringBlocks::Block(std::int32_t b) const
{
    TL_ASSERT(b >= 0 && b < BlockCount(), "spring block");
    return std::span<const std::int32_t>(FSpring).subspan(static_cast<std::size_t>(b) * cSpringLanes,
                                                          FLaneCount[static_cast<std::size_t>(b)]);
}

void TSpringBlocks::Solve(const TSpringArrays& springs, const TParticleArrays& particles,
                          std::span<TVector3f> positions) const
{
    TL_ASSERT(FMaxPosition < static_cast<std::int32_t>(positions.size()), "spring block positions");
    TL_ASSERT(springs.FIsActive.size() == springs.FParticleA.size() &&
                  springs.FRestLength.size() == springs.FParticleA.size() &&
                  springs.FSlack.size() == springs.FParticleA.size(),
              "spring field lengths");
    if (BlockCount() == 0)
        return;
#if defined(__x86_64__)
    if (ActiveVectorPath() == TVectorPath::vpAvx2) {
        SolveAvx2(springs, particles, positions.data());
        return;
    }
#endif
    SolvePlain(springs, particles, positions.data(), 0, BlockCount());
}

void TSpringBlocks::SolvePlain(const TSpringArrays& springs, const TParticleArrays& particles,
                               TVector3f* positions, std::int32_t first, std::int32_t last) const
{
    for (std::int32_t b = first; b < last; ++b) {
        const std::size_t base = static_cast<std::size_t>(b) * cSpringLanes;
        for (std::size_t e = base; e < base + FLaneCount[static_cast<std::size_t>(b)]; ++e)
            SatisfySpring<TPlainAccess>(springs, particles, FSpring[e], positions[FPosA3[e] / 3],
                                        positions[FPosB3[e] / 3]);
    }
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void TSpringBlocks::SolveAvx2(const TSpringArrays& springs,
                                                              const TParticleArrays& particles,
                                                              TVector3f* positions) const
{
    static_assert(sizeof(TVector3f) == 3 * sizeof(float));
    float* pos = &positions[0].X;
    const float* invMass = particles.FInvMass.data();
    const std::uint8_t* pinned = particles.FIsPinned.data();
    const float* rest = springs.FRestLength.data();
    const float* slacks = springs.FSlack.data();
    const std::uint8_t* active = springs.FIsActive.data();
    const __m256 minLength = _mm256_set1_ps(cMinSpringLength);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    alignas(32) float out[6][cSpringLanes];
    const std::int32_t blockCount = BlockCount();
    for (std::int32_t b = 0; b < blockCount; ++b) {
        const std::size_t base = static_cast<std::size_t>(b) * cSpringLanes;
        if (FLaneCount[static_cast<std::size_t>(b)] != cSpringLanes) {
            SolvePlain(springs, particles, positions, b, b + 1);
            continue;
        }
        const std::int32_t* lane = FSpring.data() + base;
        unsigned activeBits = 0;
        for (std::int32_t l = 0; l < cSpringLanes; ++l)
            activeBits |= (active[lane[l]] != 0 ? 1u : 0u) << l;
        if (activeBits == 0)
            continue;
        const __m256i a3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(FPosA3.data() + base));
        const __m256i b3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(FPosB3.data() + base));
        const __m256 xa = _mm256_i32gather_ps(pos, a3, 4);
        const __m256 ya = _mm256_i32gather_ps(pos + 1, a3, 4);
        const __m256 za = _mm256_i32gather_ps(pos + 2, a3, 4);
        const __m256 xb = _mm256_i32gather_ps(pos, b3, 4);
        const __m256 yb = _mm256_i32gather_ps(pos + 1, b3, 4);
        const __m256 zb = _mm256_i32gather_ps(pos + 2, b3, 4);
        __m256 ex = _mm256_sub_ps(xb, xa);
        __m256 ey = _mm256_sub_ps(yb, ya);
        __m256 ez = _mm256_sub_ps(zb, za);
        // (x x + y y) + z z, then the root: the plain Length's order.
        __m256 length = _mm256_sqrt_ps(_mm256_add_ps(
            _mm256_add_ps(_mm256_mul_ps(ex, ex), _mm256_mul_ps(ey, ey)), _mm256_mul_ps(ez, ez)));
        const __m256 tooShort = _mm256_cmp_ps(length, minLength, _CMP_LT_OQ);
        ex = _mm256_blendv_ps(ex, minLength, tooShort);
        ey = _mm256_blendv_ps(ey, zero, tooShort);
        ez = _mm256_blendv_ps(ez, zero, tooShort);
        length = _mm256_blendv_ps(length, minLength, tooShort);
        const __m256i springIndex = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lane));
        const __m256 restLength = _mm256_i32gather_ps(rest, springIndex, 4);
        const __m256 slack = _mm256_i32gather_ps(slacks, springIndex, 4);
        const __m256 stretch = _mm256_div_ps(_mm256_sub_ps(length, restLength), length);
        const __m256 inBand = _mm256_cmp_ps(_mm256_andnot_ps(signBit, stretch), slack, _CMP_LE_OQ);
        const unsigned solveBits = activeBits & ~static_cast<unsigned>(_mm256_movemask_ps(inBand));
        if (solveBits == 0)
            continue;
        const __m256i ia = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(FParticleA.data() + base));
        const __m256i ib = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(FParticleB.data() + base));
        const __m256 wa = _mm256_i32gather_ps(invMass, ia, 4);
        const __m256 wb = _mm256_i32gather_ps(invMass, ib, 4);
        const __m256 c = _mm256_div_ps(one, _mm256_add_ps(wa, wb));
        const __m256 stretched = _mm256_cmp_ps(stretch, zero, _CMP_GE_OQ);
        const __m256 k = _mm256_blendv_ps(_mm256_mul_ps(c, _mm256_add_ps(stretch, slack)),
                                          _mm256_mul_ps(c, _mm256_sub_ps(stretch, slack)), stretched);
        const __m256 fa = _mm256_mul_ps(wa, k);
        const __m256 fb = _mm256_mul_ps(_mm256_xor_ps(k, signBit), wb);
        _mm256_store_ps(out[0], _mm256_add_ps(xa, _mm256_mul_ps(ex, fa)));
        _mm256_store_ps(out[1], _mm256_add_ps(ya, _mm256_mul_ps(ey, fa)));
        _mm256_store_ps(out[2], _mm256_add_ps(za, _mm256_mul_ps(ez, fa)));
        _mm256_store_ps(out[3], _mm256_add_ps(xb, _mm256_mul_ps(ex, fb)));
        _mm256_store_ps(out[4], _mm256_add_ps(yb, _mm256_mul_ps(ey, fb)));
        _mm256_store_ps(out[5], _mm256_add_ps(zb, _mm256_mul_ps(ez, fb)));
        for (std::int32_t l = 0; l < cSpringLanes; ++l) {
            if ((solveBits & (1u << l)) == 0)
                continue;
            const std::size_t e = base + static_cast<std::size_t>(l);
            if (!pinned[FParticleA[e]]) {
                float* p = pos + FPosA3[e];
                p[0] = out[0][l], p[1] = out[1][l], p[2] = out[2][l];
            }
            if (!pinned[FParticleB[e]]) {
                float* p = pos + FPosB3[e];
                p[0] = out[3][l], p[1] = out[4][l], p[2] = out[5][l];
            }
        }
    }
}
#else
void TSpringBlocks::SolveAvx2(const TSpringArrays& springs, const TParticleArrays& particles,
                              TVector3f* positions) const
{
    SolvePlain(springs, particles, positions, 0, BlockCount());
}
#endif

} // namespace tl::simulation
