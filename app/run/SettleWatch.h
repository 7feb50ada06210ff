#pragma once
// Whether a drape has settled, judged by the run's own progress: the garment's vertices are compared
// across spans of simulated time, so that a slow machine, which takes longer over each span, waits
// longer instead of calling a drape that is still falling settled or unsettled. A garment with a vertex
// that is not a finite number (an exploded drape) is never settled: the watch names it instead.
#include <cstdint>
#include <span>
#include <vector>

#include "foundation/VectorGeometry.h"

namespace tl::app {

class TSettleWatch
{
public:
    struct TRule
    {
        float SpanSeconds = 0.5f;    ///< simulated seconds over which a vertex's move is measured
        float MoveFraction = 0.002f; ///< the most a vertex may move over a span, of the garment's size
        std::int32_t QuietSpans = 2; ///< spans in a row that must stay under it
        float MinimumSeconds = 2.0f; ///< simulated seconds the drape runs at least
    };

    /// `start`: the garment as the run starts, whose box diagonal is its size; `startTime`: the
    /// run's simulated time then.
    TSettleWatch(std::span<const foundation::TVector3f> start, float startTime, TRule rule);

    /// The garment at the run's simulated time `time` (any number of looks per span; a look before
    /// the span is over only waits). True once the drape has settled; never once it has exploded.
    bool Look(float time, std::span<const foundation::TVector3f> positions);

    [[nodiscard]] bool Settled() const { return FSettled; }
    /// Whether a look (or the start) found a vertex that is NaN or infinite; it stays so.
    [[nodiscard]] bool Exploded() const { return FNonFinite > 0; }
    /// The vertices that were not finite at the first look that found any; 0 when none.
    [[nodiscard]] std::int64_t NonFiniteCount() const { return FNonFinite; }
    /// The first of them; -1 when none.
    [[nodiscard]] std::int64_t FirstNonFinite() const { return FFirstNonFinite; }
    /// The simulated seconds since the start at which the drape was found exploded.
    [[nodiscard]] float ExplodedAt() const { return FExplodedAt - FStartTime; }
    /// The garment's size: the diagonal of its box as the run started.
    [[nodiscard]] float Size() const { return FSize; }
    /// The largest move of a vertex over the last whole span (per span when it was longer), of the
    /// garment's size; -1 before one.
    [[nodiscard]] float LastMoveFraction() const { return FLastMove; }
    /// Simulated seconds since the start, as of the last look.
    [[nodiscard]] float Elapsed() const { return FLastTime - FStartTime; }

private:
    /// Records the non-finite vertices of the garment at `time`; true when there are any.
    bool NoteNonFinite(float time, std::span<const foundation::TVector3f> positions);

    TRule FRule;
    float FSize = 0.0f;
    float FStartTime = 0.0f;
    float FLastTime = 0.0f;
    float FSpanStart = 0.0f;                           ///< simulated time of FSpanPositions
    std::vector<foundation::TVector3f> FSpanPositions; ///< the garment as the current span began
    std::int32_t FQuiet = 0;
    float FLastMove = -1.0f;
    bool FSettled = false;
    std::int64_t FNonFinite = 0;
    std::int64_t FFirstNonFinite = -1;
    float FExplodedAt = 0.0f;
};

} // namespace tl::app
