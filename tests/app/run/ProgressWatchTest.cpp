// When the round trip's waits give up, fed (wall time, simulated time) samples instead of timed: a run
// that advances, however slowly, is waited on until its bound in simulated time; one whose simulated
// time stands still is given up on after the stall limit of wall time, whenever that comes.
#include "app/run/ProgressWatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "tests/support/CaseNames.h"

namespace tl::app {
namespace {

using testsupport::PrintTo;
using TVerdict = TProgressWatch::TVerdict;

struct TProgressCase
{
    const char* Name;
    std::function<double(double)> Simulated; ///< the run's simulated time at a wall time, seconds
    TVerdict Verdict;                        ///< what the wait ends with
    double GivesUpAt;                        ///< wall seconds it ends at; < 0: still waiting at the horizon
};

constexpr double cHorizon = 20000.0; ///< wall seconds the samples go on for
constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double cInf = std::numeric_limits<double>::infinity();

class TProgressWatchTest : public ::testing::TestWithParam<TProgressCase>
{
};

TEST_P(TProgressWatchTest, GivesUpByTheRunsProgressNotByTheWallClock)
{
    // The round trip's limits: 120 s of wall time without an advance, 300 simulated seconds.
    const TProgressWatch::TRule rule{120.0, 300.0};
    // Samples every turn of a busy wait and every 7 s of a wait that comes round seldom.
    for (const double every : {1.0, 7.0}) {
        TProgressWatch watch(1000.0, GetParam().Simulated(0.0), rule);
        double endedAt = -1;
        for (double wall = every; wall <= cHorizon && endedAt < 0; wall += every)
            if (watch.Sample(1000.0 + wall, GetParam().Simulated(wall)) != TVerdict::pvWaiting)
                endedAt = wall;
        EXPECT_EQ(watch.Verdict(), GetParam().GivesUpAt < 0 ? TVerdict::pvWaiting : GetParam().Verdict)
            << "sampled every " << every << " s";
        if (GetParam().GivesUpAt < 0) {
            EXPECT_LT(endedAt, 0) << "sampled every " << every << " s";
            continue;
        }
        EXPECT_GE(endedAt, GetParam().GivesUpAt - 1e-6) << "sampled every " << every << " s";
        // A sample apart, and one more where a set-back hides the advance since the sample before it.
        EXPECT_LT(endedAt, GetParam().GivesUpAt + 2 * every) << "sampled every " << every << " s";
        // Once given up, it stays so whatever the run does next.
        EXPECT_EQ(watch.Sample(1000.0 + endedAt + 1.0, 1e9), watch.Verdict());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, TProgressWatchTest,
    ::testing::Values(
        // A fast machine: a simulated second per second, until the bound in simulated time.
        TProgressCase{"FastMachineMeetsTheSimulatedBound", [](double w) { return 5.0 + w; },
                      TVerdict::pvTooLong, 300.0},
        // The demo beside a heavy load: 56 simulated s in 361 s of wall time. It is still waited on
        // after 300 s of wall time, as after any total, until it has run 300 simulated s.
        TProgressCase{"LoadedMachineIsWaitedOn", [](double w) { return w * 56.0 / 361.0; },
                      TVerdict::pvTooLong, 300.0 * 361.0 / 56.0},
        // One host frame (16 steps) every 100 s of wall time: slow, but never standing still as long
        // as the limit.
        TProgressCase{"VerySlowButSteadyIsNeverGivenUp",
                      [](double w) { return 0.528 * std::floor(w / 100.0); }, TVerdict::pvWaiting, -1.0},
        // Advances, then stands still: given up on the limit after its last advance.
        TProgressCase{"StandsStillAfterAWhile", [](double w) { return 0.155 * std::min(w, 300.0); },
                      TVerdict::pvStalled, 420.0},
        TProgressCase{"NeverStarts", [](double) { return 12.5; }, TVerdict::pvStalled, 120.0},
        // A clock set back (a run started anew) is no advance, and what follows it is.
        TProgressCase{"SetBackThenAdvancing", [](double w) { return w < 10.0 ? 0.5 * w : 0.5 * (w - 10.0); },
                      TVerdict::pvTooLong, 601.0},
        // Back and forth between two times: each step forward counts toward the bound, so it ends.
        TProgressCase{"BackAndForthStillMeetsTheBound",
                      [](double w) { return std::fmod(std::floor(w / 7.0), 2.0) == 0.0 ? 10.0 : 10.5; },
                      TVerdict::pvTooLong, 300.0 / 0.5 * 14.0 - 7.0},
        // A simulated time that turns into a NaN stands still.
        TProgressCase{"TimeTurnsNaN", [](double w) { return w < 50.0 ? w * 0.1 : cNaN; }, TVerdict::pvStalled,
                      169.0},
        // An infinite time is no advance either: the run stands still from its last finite one.
        TProgressCase{"TimeTurnsInfinite", [](double w) { return w < 50.0 ? w * 0.1 : cInf; },
                      TVerdict::pvStalled, 169.0},
        // What no step of a run makes is no progress: a time that creeps by denormals, or jitters by a
        // nanosecond, stands still.
        TProgressCase{"CreepByDenormals",
                      [](double w) { return w * std::numeric_limits<double>::denorm_min(); },
                      TVerdict::pvStalled, 120.0},
        TProgressCase{"JitterByANanosecond",
                      [](double w) { return 10.0 + (std::int64_t(w) % 2 == 1 ? 1e-9 : 0.0); },
                      TVerdict::pvStalled, 120.0},
        // A start at -Inf is no base: the 0 after it is no infinite advance.
        TProgressCase{"MinusInfinityThenZero", [](double w) { return w <= 0.0 ? -cInf : 0.0; },
                      TVerdict::pvStalled, 120.0},
        // A run standing still, with samples between that are NaN, +Inf or -Inf.
        TProgressCase{"NotFiniteSamplesBetween",
                      [](double w) {
                          const double times[] = {12.5, cNaN, -cInf, cInf};
                          return times[std::int64_t(w) % 4];
                      },
                      TVerdict::pvStalled, 120.0}),
    [](const auto& info) { return std::string(info.param.Name); });

// The wall time left before a run that stands still from now on is given up: what a wait sleeps for
// at most before it samples again.
TEST(TProgressWatchTest, SecondsLeftCountFromTheLastAdvance)
{
    TProgressWatch watch(0.0, 0.0, {120.0, 300.0});
    EXPECT_DOUBLE_EQ(watch.SecondsLeft(0.0), 120.0);
    EXPECT_EQ(watch.Sample(30.0, 1.0), TVerdict::pvWaiting);
    EXPECT_DOUBLE_EQ(watch.SecondsLeft(30.0), 120.0);
    EXPECT_EQ(watch.Sample(100.0, 1.0), TVerdict::pvWaiting);
    EXPECT_DOUBLE_EQ(watch.StoodStill(), 70.0);
    EXPECT_DOUBLE_EQ(watch.SecondsLeft(130.0), 20.0);
    EXPECT_DOUBLE_EQ(watch.SecondsLeft(200.0), 0.0);
    EXPECT_DOUBLE_EQ(watch.Advanced(), 1.0);
    EXPECT_DOUBLE_EQ(watch.Simulated(), 1.0);
    EXPECT_EQ(watch.Sample(150.0, 1.0), TVerdict::pvStalled);
}

} // namespace
} // namespace tl::app
