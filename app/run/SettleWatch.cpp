#include "app/run/SettleWatch.h"

#include <algorithm>
#include <cmath>

#include "foundation/Assert.h"

namespace tl::app {

using foundation::TVector3f;

TSettleWatch::TSettleWatch(std::span<const TVector3f> start, float startTime, TRule rule)
    : FRule(rule), FStartTime(startTime), FLastTime(startTime), FSpanStart(startTime),
      FSpanPositions(start.begin(), start.end())
{
    TL_ASSERT(rule.SpanSeconds > 0.0f && rule.QuietSpans > 0, "settle rule");
    if (start.empty() || NoteNonFinite(startTime, start))
        return;
    TVector3f lo = start.front(), hi = lo;
    for (const TVector3f& p : start) {
        lo = {std::min(lo.X, p.X), std::min(lo.Y, p.Y), std::min(lo.Z, p.Z)};
        hi = {std::max(hi.X, p.X), std::max(hi.Y, p.Y), std::max(hi.Z, p.Z)};
    }
    FSize = std::hypot(hi.X - lo.X, hi.Y - lo.Y, hi.Z - lo.Z);
}

bool TSettleWatch::NoteNonFinite(float time, std::span<const TVector3f> positions)
{
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const TVector3f& p = positions[i];
        if (std::isfinite(p.X) && std::isfinite(p.Y) && std::isfinite(p.Z))
            continue;
        if (FFirstNonFinite < 0)
            FFirstNonFinite = std::int64_t(i);
        ++FNonFinite;
    }
    if (FNonFinite > 0)
        FExplodedAt = time;
    return FNonFinite > 0;
}

bool TSettleWatch::Look(float time, std::span<const TVector3f> positions)
{
    TL_ASSERT(positions.size() == FSpanPositions.size(), "the garment's vertex count changed");
    FLastTime = time;
    // Every look is checked, not only those that end a span: a NaN compares false with everything, so
    // a move measured from or to one would pass for no move at all.
    if (Exploded() || NoteNonFinite(time, positions)) {
        FSettled = false;
        return false;
    }
    if (FSettled || time - FSpanStart < FRule.SpanSeconds)
        return FSettled;
    float move = 0.0f;
    for (std::size_t i = 0; i < positions.size(); ++i)
        move = std::max(move,
                        std::hypot(positions[i].X - FSpanPositions[i].X, positions[i].Y - FSpanPositions[i].Y,
                                   positions[i].Z - FSpanPositions[i].Z));
    // Looks further apart than a span (a run that moves on in large strides) are measured per span.
    move *= FRule.SpanSeconds / (time - FSpanStart);
    FLastMove = FSize > 0.0f ? move / FSize : 0.0f;
    FQuiet = move < FRule.MoveFraction * FSize ? FQuiet + 1 : 0;
    std::copy(positions.begin(), positions.end(), FSpanPositions.begin());
    FSpanStart = time;
    FSettled = FQuiet >= FRule.QuietSpans && time - FStartTime >= FRule.MinimumSeconds;
    return FSettled;
}

} // namespace tl::app
