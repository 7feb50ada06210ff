/*
 * Feeds the raw bits of floats, one byte at a time, into a running 64-bit hash and returns it as
 * text. Both public functions start a fresh hasher, add their values in storage order and take the
 * text last, so the same numbers in another order give another result.
 */
#include "app/run/StateHash.h"

#include <bit>
#include <cstdint>
#include <vector>

namespace tl::app {

namespace {

class TFnv1a
{
public:
    void Add(float v)
    {
        // The bits count, not the value: 0.0 and -0.0 hash differently although they compare
        // equal.
        const auto bits = std::bit_cast<std::uint32_t>(v);
        // Shifting takes the low byte first whatever the machine's byte order.
        for (int shift = 0; shift < 32; shift += 8)
            FHash = (FHash ^ ((bits >> shift) & 0xFFu)) * 1099511628211ull;
    }
    void Add(const std::vector<simulation::TVector3f>& field)
    {
        for (const simulation::TVector3f& p : field) {
            Add(p.X);
            Add(p.Y);
            Add(p.Z);
        }
    }
    [[nodiscard]] std::string Text() const
    {
        static constexpr char cDigits[] = "0123456789abcdef";
        std::string text(16, '0');
        std::uint64_t h = FHash;
        // Filled from the last digit back, so leading zeros stay.
        for (int i = 15; i >= 0; --i, h >>= 4)
            text[static_cast<std::size_t>(i)] = cDigits[h & 15u];
        return text;
    }

private:
    std::uint64_t FHash = 14695981039346656037ull;
};

} // namespace

std::string HashFloats(std::span<const float> values)
{
    TFnv1a hash;
    for (const float v : values)
        hash.Add(v);
    return hash.Text();
}

std::string StateHash(const simulation::TParticleArrays& particles)
{
    TFnv1a hash;
    hash.Add(particles.FPos);
    hash.Add(particles.FPrevPos);
    return hash.Text();
}

} // namespace tl::app
