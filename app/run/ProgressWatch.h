#pragma once
// When a wait on a run gives up, judged by the run's own progress: it gives up when the run's simulated
// time has stood still for a while of wall time, or has gone on past a bound, never after a total
// wall time, so that a slow machine, whose run advances slowly but steadily, only waits longer.
#include <cstdint>

namespace tl::app {

class TProgressWatch
{
public:
    struct TRule
    {
        double StallSeconds = 120.0;         ///< wall seconds the simulated time may stand still
        double MostSimulatedSeconds = 300.0; ///< simulated seconds the run may go on at most
        /// Simulated seconds a run must gain to have advanced: a thirtieth of the program's step
        /// (0.033 s). Rounding noise, a creep by denormals or a jitter stays below it.
        double SmallestAdvance = 1e-3;
    };

    enum class TVerdict : std::uint8_t
    {
        pvWaiting, ///< the run advances: wait on
        pvStalled, ///< no simulated-time advance in StallSeconds of wall time
        pvTooLong  ///< the run has gone on MostSimulatedSeconds past its start
    };

    /// `wall`: seconds of a monotonic clock; `simulated`: the run's simulated time, both as the wait starts.
    TProgressWatch(double wall, double simulated, TRule rule);

    /// A sample of the run; the verdict stays once it has given up. Progress is a simulated time
    /// ahead of the base (the time of the last advance or set-back) by at least the rule's smallest
    /// advance, and by a relative epsilon of the base (a double's rounding at large times); what
    /// stays nearer the base, either way, is no change, so a time that creeps or jitters never counts.
    /// A time as far behind the base is a set-back (a run that starts its clock anew): no progress,
    /// but the new base. A time that is not finite is never progress nor a base. The bound counts
    /// every advance, so a run set back again and again still meets it.
    TVerdict Sample(double wall, double simulated);

    [[nodiscard]] TVerdict Verdict() const { return FVerdict; }
    /// Simulated seconds the run has advanced since the start: the sum of its advances.
    [[nodiscard]] double Advanced() const { return FAdvanced; }
    /// The run's simulated time as of the last finite sample (NaN before the first one).
    [[nodiscard]] double Simulated() const { return FLastSimulated; }
    /// Wall seconds since the last advance, as of the last sample.
    [[nodiscard]] double StoodStill() const { return FLastWall - FAdvanceWall; }
    /// Wall seconds left at `wall` before a run that stands still from now on is called stalled.
    [[nodiscard]] double SecondsLeft(double wall) const;
    [[nodiscard]] const TRule& Rule() const { return FRule; }

private:
    /// Whether `simulated` is far enough from the base to be an advance or a set-back.
    [[nodiscard]] bool BeyondNoise(double simulated) const;

    TRule FRule;
    double FLastSimulated; ///< the last finite sample
    double FBase;          ///< what an advance is measured from; NaN until a finite sample came
    double FAdvanced = 0.0;
    double FAdvanceWall; ///< wall time of the last advance
    double FLastWall;
    TVerdict FVerdict = TVerdict::pvWaiting;
};

} // namespace tl::app
