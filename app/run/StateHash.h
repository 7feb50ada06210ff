#pragma once
// Hashes that put a simulation state into a test's comparison or a benchmark's label, so that a
// fast but wrong change shows: FNV-1a over the bits of the floats, as 16 hexadecimal digits.
#include <span>
#include <string>

#include "simulation/Particle.h"

namespace tl::app {

[[nodiscard]] std::string HashFloats(std::span<const float> values);
/// Every particle's position and previous position.
[[nodiscard]] std::string StateHash(const simulation::TParticleArrays& particles);

} // namespace tl::app
