#pragma once
// Which instruction set the engine's hot passes use: the plain loops, or eight lanes of AVX2 where the
// processor has them. Decided once from the processor at start-up; both paths give the same bits, so a
// test or a benchmark may switch to the plain path to compare.
#include <cstdint>

namespace tl::simulation {

enum class TVectorPath : std::uint8_t
{
    vpPlain,
    vpAvx2
};

/// The best path this processor runs (tested once).
[[nodiscard]] TVectorPath ProcessorVectorPath();
/// The path the passes take now: the processor's unless set otherwise.
[[nodiscard]] TVectorPath ActiveVectorPath();
/// Chooses the path; a path the processor lacks falls back to the plain one. Returns the path taken.
/// Set it between steps, not while a step runs.
TVectorPath SetVectorPath(TVectorPath path);

} // namespace tl::simulation
