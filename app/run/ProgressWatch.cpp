#include "app/run/ProgressWatch.h"

#include <algorithm>
#include <cmath>

#include "foundation/Assert.h"

namespace tl::app {

TProgressWatch::TProgressWatch(double wall, double simulated, TRule rule)
    : FRule(rule), FLastSimulated(simulated), FAdvanceWall(wall), FLastWall(wall)
{
    TL_ASSERT(rule.StallSeconds > 0.0 && rule.MostSimulatedSeconds > 0.0, "progress rule");
}

TProgressWatch::TVerdict TProgressWatch::Sample(double wall, double simulated)
{
    if (FVerdict != TVerdict::pvWaiting)
        return FVerdict;
    FLastWall = std::max(FLastWall, wall);
    if (!std::isnan(simulated)) {
        // After a start that was not a number, the first sample that is one is the base.
        if (simulated > FLastSimulated) {
            FAdvanced += simulated - FLastSimulated;
            FAdvanceWall = FLastWall;
        }
        FLastSimulated = simulated;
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
