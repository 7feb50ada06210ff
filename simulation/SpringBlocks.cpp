// Blocks of springs that share no particle, and their two solvers: lane by lane, and eight lanes at
// once with AVX2 (both ends of a lane loaded from the block's particle buffer, the same operations in
// the same order, stored back whole).
#include "simulation/SpringBlocks.h"

#include <algorithm>
#include <array>
#include <cmath>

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

// A block still being filled. Spring k keeps its two particles at Ends[2k] and Ends[2k + 1], by
// world index, so just the first 2 * Count entries mean anything.
struct TStagedBlock
{
    std::array<std::int32_t, cSpringLanes> Spring{};
    std::array<std::int32_t, 2 * cSpringLanes> Ends{};
    std::int32_t Count = 0;

    [[nodiscard]] bool Touches(std::int32_t a, std::int32_t b) const
    {
        // The scan stops at 2 * Count because the unused entries are zero and would read as a
        // clash with particle 0.
        for (std::int32_t k = 0; k < 2 * Count; ++k)
            if (Ends[static_cast<std::size_t>(k)] == a || Ends[static_cast<std::size_t>(k)] == b)
                return true;
        return false;
    }
};

} // namespace

// Works in two passes: the springs are first dealt into staged blocks and written out as fixed
// strides of lanes, then the positions those lanes use are numbered as buffer slots. Everything
// from an earlier Build is dropped first, and FMaxPosition must be final before the slot tables
// are sized from it.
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
            // A short block is padded so that block b keeps starting at b * cSpringLanes. With
            // Count 3, lanes 3 to 7 repeat lane 0, which is valid to index but must not be solved
            // again; FLaneCount tells the solvers where to stop.
            const std::int32_t s = block.Spring[static_cast<std::size_t>(l < block.Count ? l : 0)];
            const std::int32_t a = arrays.FParticleA[static_cast<std::size_t>(s)];
            const std::int32_t b = arrays.FParticleB[static_cast<std::size_t>(s)];
            const std::int32_t pa = placeOf(a), pb = placeOf(b);
            // The bound keeps 3 * position inside 32 bits: the largest place allowed, 715827881,
            // gives 2147483643, just under the limit of 2147483647.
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
            // Written out at once, so it comes ahead of open blocks that may hold earlier springs.
            // Its count of 1 keeps it off the eight-lane path, where the store of end B would wipe
            // out the move of end A.
            TStagedBlock single;
            single.Spring[0] = s;
            single.Count = 1;
            emit(single);
            continue;
        }
        bool placed = false;
        // The first block without a clash wins. For springs 0-1, 1-2, 3-4 the first opens a block,
        // the second clashes with it and opens another, and the third joins the first block, so
        // 3-4 is solved before 1-2.
        for (std::size_t o = 0; o < open.size() && !placed; ++o) {
            TStagedBlock& block = open[o];
            if (block.Touches(a, b))
                continue;
            block.Spring[static_cast<std::size_t>(block.Count)] = s;
            block.Ends[static_cast<std::size_t>(2 * block.Count)] = a;
            block.Ends[static_cast<std::size_t>(2 * block.Count + 1)] = b;
            if (++block.Count == cSpringLanes) {
                emit(block);
                // The erase leaves the reference to the block dangling, so nothing may use it
                // after this; setting placed ends the loop before the shifted list is looked at
                // again.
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
        // No open block could take the spring. A new one goes to the back, which keeps the list
        // ordered by age for the search and for the eviction above.
        TStagedBlock block;
        block.Spring[0] = s;
        block.Ends[0] = a;
        block.Ends[1] = b;
        block.Count = 1;
        open.push_back(block);
    }
    for (const TStagedBlock& block : open)
        emit(block);

    // Buffer slots: the positions the blocks touch, in ascending order, so the copies run forward.
    FSlotPlace.clear();
    FSlotParticle.clear();
    // Indexed by position: -1 means no block uses it, 0 marks it as used until the numbering pass
    // puts the real slot there. Without blocks FMaxPosition is -1 and the table is empty.
    std::vector<std::int32_t> slotOf(static_cast<std::size_t>(FMaxPosition + 1), -1);
    for (std::size_t e = 0; e < FPosA3.size(); ++e) {
        slotOf[static_cast<std::size_t>(FPosA3[e] / 3)] = 0;
        slotOf[static_cast<std::size_t>(FPosB3[e] / 3)] = 0;
    }
    // Positions are addressed by place, but masses and pins by world particle, so each slot has to
    // remember both.
    std::vector<std::int32_t> particleOfPlace(slotOf.size(), -1);
    for (std::size_t e = 0; e < FPosA3.size(); ++e) {
        particleOfPlace[static_cast<std::size_t>(FPosA3[e] / 3)] = FParticleA[e];
        particleOfPlace[static_cast<std::size_t>(FPosB3[e] / 3)] = FParticleB[e];
    }
    // Used places 5, 2 and 9 get slots 1, 0 and 2. The slot 0 given to the first place looks like
    // the mark, which does no harm since each place is visited once.
    for (std::size_t place = 0; place < slotOf.size(); ++place)
        if (slotOf[place] == 0) {
            slotOf[place] = static_cast<std::int32_t>(FSlotPlace.size());
            FSlotPlace.push_back(static_cast<std::int32_t>(place));
            FSlotParticle.push_back(particleOfPlace[place]);
        }
    FSlotA4.resize(FPosA3.size());
    FSlotB4.resize(FPosB3.size());
    for (std::size_t e = 0; e < FPosA3.size(); ++e) {
        FSlotA4[e] = 4 * slotOf[static_cast<std::size_t>(FPosA3[e] / 3)];
        FSlotB4[e] = 4 * slotOf[static_cast<std::size_t>(FPosB3[e] / 3)];
    }
    // Sized here, four floats a slot, so that the const solve only overwrites it.
    FBuffer.assign(4 * FSlotPlace.size(), 0.0f);
}

// Fills every slot and returns false if any inverse mass has its sign bit set, negative zero
// included. The positions are only read, so the caller can still take the plain path after a
// refusal.
bool TSpringBlocks::CopyIn(const TParticleArrays& particles, const TVector3f* positions) const
{
    // The pin rides in the sign of the inverse mass; a mass whose sign is taken already cannot carry it.
    bool usable = true;
    float* out = FBuffer.data();
    for (std::size_t slot = 0; slot < FSlotPlace.size(); ++slot, out += 4) {
        const TVector3f p = positions[FSlotPlace[slot]];
        const auto particle = static_cast<std::size_t>(FSlotParticle[slot]);
        const float w = particles.FInvMass[particle];
        usable = usable && !std::signbit(w);
        out[0] = p.X, out[1] = p.Y, out[2] = p.Z;
        // A pinned particle of inverse mass 0 becomes -0.0, which compares equal to 0; the pin
        // must therefore be read from the sign bit and not by a comparison with zero.
        out[3] = particles.FIsPinned[particle] ? -w : w;
    }
    return usable;
}

// Writes back each place the blocks touch, moved or not, and drops the fourth float. Places
// outside the blocks are left alone.
void TSpringBlocks::CopyOut(TVector3f* positions) const
{
    const float* in = FBuffer.data();
    for (std::size_t slot = 0; slot < FSlotPlace.size(); ++slot, in += 4)
        positions[FSlotPlace[slot]] = {in[0], in[1], in[2]};
}

std::span<const std::int32_t> TSpringBlocks::Block(std::int32_t b) const
{
    TL_ASSERT(b >= 0 && b < BlockCount(), "spring block");
    // The padding is cut off: block 2 with three springs gives entries 16 to 18. The span views
    // FSpring, so the next Build invalidates it.
    return std::span<const std::int32_t>(FSpring).subspan(static_cast<std::size_t>(b) * cSpringLanes,
                                                          FLaneCount[static_cast<std::size_t>(b)]);
}

// Picks one path for the whole call. The vector path writes the shared FBuffer although the method
// is const, so two threads must not solve the same object at once.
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
    // The order of the tests matters: the copy is made only when AVX2 is active, and a refused
    // copy falls through to the plain solver with the positions untouched.
    if (ActiveVectorPath() == TVectorPath::vpAvx2 && CopyIn(particles, positions.data())) {
        SolveAvx2(springs, particles, positions.data());
        CopyOut(positions.data());
        return;
    }
#endif
    SolvePlain(springs, particles, positions.data(), 0, BlockCount());
}

// Solves blocks first up to but not including last, straight on the positions, so each spring sees
// the moves of those before it.
void TSpringBlocks::SolvePlain(const TSpringArrays& springs, const TParticleArrays& particles,
                               TVector3f* positions, std::int32_t first, std::int32_t last) const
{
    for (std::int32_t b = first; b < last; ++b) {
        const std::size_t base = static_cast<std::size_t>(b) * cSpringLanes;
        // Ends at the block's count, since a padding lane would solve lane 0 a second time.
        for (std::size_t e = base; e < base + FLaneCount[static_cast<std::size_t>(b)]; ++e)
            SatisfySpring<TPlainAccess>(springs, particles, FSpring[e], positions[FPosA3[e] / 3],
                                        positions[FPosB3[e] / 3]);
    }
}

#if defined(__x86_64__)
namespace {

/// Eight buffer entries (x, y, z, w at offsets[l]) as four vectors X, Y, Z, W over the lanes.
__attribute__((target("avx2"))) inline void LoadLanes(const float* buffer, const std::int32_t* offsets,
                                                      __m256& x, __m256& y, __m256& z, __m256& w)
{
    __m256 r[4];
    // Lane l goes in the low half and lane l + 4 in the high half, because the unpacks and
    // shuffles below work within each 128-bit half.
    for (int l = 0; l < 4; ++l)
        r[l] = _mm256_set_m128(_mm_loadu_ps(buffer + offsets[l + 4]), _mm_loadu_ps(buffer + offsets[l]));
    // In the low half t0 becomes x0 x1 y0 y1 and t2 becomes x2 x3 y2 y3; joining their low pairs
    // gives x0 to x3, their high pairs y0 to y3. t1 and t3 do the same for z and w.
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    x = _mm256_shuffle_ps(t0, t2, 0x44);
    y = _mm256_shuffle_ps(t0, t2, 0xEE);
    z = _mm256_shuffle_ps(t1, t3, 0x44);
    w = _mm256_shuffle_ps(t1, t3, 0xEE);
}

/// The inverse of LoadLanes.
__attribute__((target("avx2"))) inline void StoreLanes(float* buffer, const std::int32_t* offsets, __m256 x,
                                                       __m256 y, __m256 z, __m256 w)
{
    // Transposes back: t0 starts x0 y0 x1 y1 and t2 starts z0 w0 z1 w1, so their low pairs form
    // the whole entry of lane 0.
    const __m256 t0 = _mm256_unpacklo_ps(x, y), t1 = _mm256_unpackhi_ps(x, y);
    const __m256 t2 = _mm256_unpacklo_ps(z, w), t3 = _mm256_unpackhi_ps(z, w);
    const __m256 r[4] = {_mm256_shuffle_ps(t0, t2, 0x44), _mm256_shuffle_ps(t0, t2, 0xEE),
                         _mm256_shuffle_ps(t1, t3, 0x44), _mm256_shuffle_ps(t1, t3, 0xEE)};
    // Each store writes all four floats, so the offsets must be distinct or a later lane would
    // undo an earlier one; blocks that share no particle guarantee this.
    for (int l = 0; l < 4; ++l) {
        _mm_storeu_ps(buffer + offsets[l], _mm256_castps256_ps128(r[l]));
        _mm_storeu_ps(buffer + offsets[l + 4], _mm256_extractf128_ps(r[l], 1));
    }
}

} // namespace

// Expects CopyIn to have filled the buffer and leaves the result there for CopyOut. During the run
// the buffer is the current state and the positions serve only as scratch for lanes solved singly.
__attribute__((target("avx2"))) void TSpringBlocks::SolveAvx2(const TSpringArrays& springs,
                                                              const TParticleArrays& particles,
                                                              TVector3f* positions) const
{
    // Full blocks work on the buffer. A part-filled block (or one on a single particle) is solved lane by
    // lane with the plain rule: its ends go from the buffer to the positions, and back after the lane.
    float* buffer = FBuffer.data();
    const float* rest = springs.FRestLength.data();
    const float* slacks = springs.FSlack.data();
    const std::uint8_t* active = springs.FIsActive.data();
    const __m256 minLength = _mm256_set1_ps(cMinSpringLength);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.0f);
    // Only the sign bit is set in -0.0f: and-not with it gives a magnitude, xor with it a
    // negation.
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    const __m256i laneBits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    const std::int32_t blockCount = BlockCount();
    for (std::int32_t b = 0; b < blockCount; ++b) {
        const std::size_t base = static_cast<std::size_t>(b) * cSpringLanes;
        if (FLaneCount[static_cast<std::size_t>(b)] != cSpringLanes) {
            for (std::size_t e = base; e < base + FLaneCount[static_cast<std::size_t>(b)]; ++e) {
                TVector3f& pa = positions[FPosA3[e] / 3];
                TVector3f& pb = positions[FPosB3[e] / 3];
                float* ba = buffer + FSlotA4[e];
                float* bb = buffer + FSlotB4[e];
                // Earlier full blocks may have moved these particles in the buffer alone, so the
                // values in the positions can be out of date.
                pa = {ba[0], ba[1], ba[2]};
                pb = {bb[0], bb[1], bb[2]};
                SatisfySpring<TPlainAccess>(springs, particles, FSpring[e], pa, pb);
                ba[0] = pa.X, ba[1] = pa.Y, ba[2] = pa.Z; // a spring on one particle: B's store is the last
                bb[0] = pb.X, bb[1] = pb.Y, bb[2] = pb.Z;
            }
            continue;
        }
        const std::int32_t* lane = FSpring.data() + base;
        // Bit l stands for lane l, the same layout movemask gives, so the two can be combined
        // below.
        unsigned activeBits = 0;
        for (std::int32_t l = 0; l < cSpringLanes; ++l)
            activeBits |= (active[lane[l]] != 0 ? 1u : 0u) << l;
        if (activeBits == 0)
            continue;
        __m256 xa, ya, za, wa, xb, yb, zb, wb;
        LoadLanes(buffer, FSlotA4.data() + base, xa, ya, za, wa);
        LoadLanes(buffer, FSlotB4.data() + base, xb, yb, zb, wb);
        __m256 ex = _mm256_sub_ps(xb, xa);
        __m256 ey = _mm256_sub_ps(yb, ya);
        __m256 ez = _mm256_sub_ps(zb, za);
        // (x x + y y) + z z, then the root: the plain Length's order.
        __m256 length = _mm256_sqrt_ps(_mm256_add_ps(
            _mm256_add_ps(_mm256_mul_ps(ex, ex), _mm256_mul_ps(ey, ey)), _mm256_mul_ps(ez, ez)));
        // Ends that nearly coincide have no usable direction: the lane then takes (minLength, 0,
        // 0) and that length, which also keeps the division below away from zero.
        const __m256 tooShort = _mm256_cmp_ps(length, minLength, _CMP_LT_OQ);
        ex = _mm256_blendv_ps(ex, minLength, tooShort);
        ey = _mm256_blendv_ps(ey, zero, tooShort);
        ez = _mm256_blendv_ps(ez, zero, tooShort);
        length = _mm256_blendv_ps(length, minLength, tooShort);
        const __m256i springIndex = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lane));
        const __m256 restLength = _mm256_i32gather_ps(rest, springIndex, 4);
        const __m256 slack = _mm256_i32gather_ps(slacks, springIndex, 4);
        // The stretch is relative to the current length, not the rest length: length 2 with rest
        // 1.5 gives 0.25, and a compressed spring gives a negative value.
        const __m256 stretch = _mm256_div_ps(_mm256_sub_ps(length, restLength), length);
        // A lane whose stretch lies within its slack either way needs no move: -0.05 with slack
        // 0.1 is left alone. The ordered compare is false for NaN, so such a lane is not skipped.
        const __m256 inBand = _mm256_cmp_ps(_mm256_andnot_ps(signBit, stretch), slack, _CMP_LE_OQ);
        const unsigned solveBits = activeBits & ~static_cast<unsigned>(_mm256_movemask_ps(inBand));
        if (solveBits == 0)
            continue;
        // Turns the bits into full lane masks: solveBits 5 matches laneBits in lanes 0 and 2,
        // which become all ones, and the rest zero.
        const __m256 solve = _mm256_castsi256_ps(_mm256_cmpeq_epi32(
            _mm256_and_si256(_mm256_set1_epi32(static_cast<int>(solveBits)), laneBits), laneBits));
        // The sign of w is the pin; its magnitude the inverse mass.
        const __m256 invA = _mm256_andnot_ps(signBit, wa), invB = _mm256_andnot_ps(signBit, wb);
        // The arithmetic shift spreads the sign bit over the lane, so a pinned end clears its own
        // mask, -0.0 included, while the other end may still move.
        const __m256 moveA =
            _mm256_andnot_ps(_mm256_castsi256_ps(_mm256_srai_epi32(_mm256_castps_si256(wa), 31)), solve);
        const __m256 moveB =
            _mm256_andnot_ps(_mm256_castsi256_ps(_mm256_srai_epi32(_mm256_castps_si256(wb), 31)), solve);
        // Both magnitudes count here even when an end is pinned; the pin decides only whether that
        // end's move is kept.
        const __m256 c = _mm256_div_ps(one, _mm256_add_ps(invA, invB));
        const __m256 stretched = _mm256_cmp_ps(stretch, zero, _CMP_GE_OQ);
        // Corrects only to the edge of the slack band, from whichever side the spring is on: with
        // slack 0.05, a stretch of 0.25 leaves 0.20 and -0.25 leaves -0.20.
        const __m256 k = _mm256_blendv_ps(_mm256_mul_ps(c, _mm256_add_ps(stretch, slack)),
                                          _mm256_mul_ps(c, _mm256_sub_ps(stretch, slack)), stretched);
        // The ends move in opposite directions by their inverse masses. With both at 1, length 2,
        // rest 1.5 and slack 0.05, k is 0.1, each end moves 0.2 inwards and the length becomes
        // 1.6.
        const __m256 fa = _mm256_mul_ps(invA, k);
        const __m256 fb = _mm256_mul_ps(_mm256_xor_ps(k, signBit), invB);
        // Blending keeps the old bits in lanes that are inactive, in band or pinned, so the
        // whole-vector stores below leave those particles as they were.
        xa = _mm256_blendv_ps(xa, _mm256_add_ps(xa, _mm256_mul_ps(ex, fa)), moveA);
        ya = _mm256_blendv_ps(ya, _mm256_add_ps(ya, _mm256_mul_ps(ey, fa)), moveA);
        za = _mm256_blendv_ps(za, _mm256_add_ps(za, _mm256_mul_ps(ez, fa)), moveA);
        xb = _mm256_blendv_ps(xb, _mm256_add_ps(xb, _mm256_mul_ps(ex, fb)), moveB);
        yb = _mm256_blendv_ps(yb, _mm256_add_ps(yb, _mm256_mul_ps(ey, fb)), moveB);
        zb = _mm256_blendv_ps(zb, _mm256_add_ps(zb, _mm256_mul_ps(ez, fb)), moveB);
        StoreLanes(buffer, FSlotA4.data() + base, xa, ya, za, wa);
        StoreLanes(buffer, FSlotB4.data() + base, xb, yb, zb, wb);
    }
}
#else
// Without x86-64 the declared method still needs a body. It works directly on the positions and
// needs no filled buffer.
void TSpringBlocks::SolveAvx2(const TSpringArrays& springs, const TParticleArrays& particles,
                              TVector3f* positions) const
{
    SolvePlain(springs, particles, positions, 0, BlockCount());
}
#endif

} // namespace tl::simulation
