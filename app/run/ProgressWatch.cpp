#include "app/run/ProgressWatch.h"

#include <algorithm>
#include <cmath>

#include "foundation/Assert.h"

namespace tl::app {

TProgressWatch::TProgressWatch(double wall, double simulated, TRule rule)
    : FRule(rule), FLastSimulated(std::isfinite(simulated) ? simulated : std::nan("")), FBase(FLastSimulated),
      FAdvanceWall(wall), FLastWall(wall)
{
    TL_ASSERT(rule.StallSeconds > 0.0 && rule.MostSimulatedSeconds > 0.0 && rule.SmallestAdvance > 0.0,
              "progress rule");
}

bool TProgressWatch::BeyondNoise(double simulated) const
{
    // A few hundred ulps at any size: at large simulated times the smallest advance is below a
    // double's rounding, and a jitter of a few ulps would otherwise pass for steps.
    constexpr double cRelative = 1e-13;
    return std::fabs(simulated - FBase) >= std::max(FRule.SmallestAdvance, cRelative * std::fabs(FBase));
}

TProgressWatch::TVerdict TProgressWatch::Sample(double wall, double simulated)
{
    if (FVerdict != TVerdict::pvWaiting)
        return FVerdict;
    FLastWall = std::max(FLastWall, wall);
    // An infinite time is no more an advance than a NaN: -Inf then 0 would be an infinite one.
    if (std::isfinite(simulated)) {
        FLastSimulated = simulated;
        if (std::isnan(FBase)) {
            FBase = simulated; // after a start that was not finite, the first finite sample is the base
        } else if (BeyondNoise(simulated)) {
            if (simulated > FBase) {
                FAdvanced += simulated - FBase;
                FAdvanceWall = FLastWall;
            }
            FBase = simulated;
        }
    }
    if (FAdvanced >= FRule.MostSimulatedSeconds)
        FVerdict = TVerdict::pvTooLong;
    else if (FLastWall - FAdvanceWall >= FRule.StallSeconds)
        FVerdict = TVerdict::pvStalled;
    return FVerdict;
}

double TProgressWatch::SecondsLeft(double wall) const
{
    return std::max(0.0, FRule.StallSeconds - (std::max(FLastWall, wall) - FAdvanceWall));
}

} // namespace tl::app
