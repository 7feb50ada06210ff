// The round trip's settle rule, fed the run's own progress: a garment still falling or creeping is
// not settled however long it has run; one come to rest is settled by the same simulated time, give
// or take the spacing of the looks, whether the run is looked at every step or only every few seconds
// of it (a slow machine only takes longer).
#include "app/run/SettleWatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/CaseNames.h"

namespace tl::app {
namespace {

using foundation::TVector3f;
using testsupport::PrintTo;

/// A garment 100 units across (its size), whose middle vertex is at `depth` below its rest place:
/// 0.2 % of its size is 0.2 units.
std::vector<TVector3f> Garment(float depth)
{
    return {{0, 0, 0}, {50, -depth, 0}, {100, 0, 0}};
}

struct TSettleCase
{
    const char* Name;
    std::function<float(float)> Depth; ///< of the middle vertex at a simulated time, units
    float Settles;                     ///< simulated seconds it settles at; < 0: never in the minute
};

/// Looks: every step of the run (0.033 s), every host frame of 16 steps, and every 2.5 s of a run
/// whose machine is slow enough that the caller comes round that seldom.
constexpr float cLooks[] = {0.033f, 0.528f, 2.5f};

class TSettleWatchTest : public ::testing::TestWithParam<TSettleCase>
{
};

TEST_P(TSettleWatchTest, SettlesByTheRunsOwnTime)
{
    // The round trip's rule: no vertex moves more than 0.2 % of the size (0.2 units) in half a
    // simulated second, twice running, after 2 s at least.
    const TSettleWatch::TRule rule{0.5f, 0.002f, 2, 2.0f};
    for (const float every : cLooks) {
        TSettleWatch watch(Garment(0), 10.0f, rule);
        float settledAt = -1;
        for (int k = 1; k * every <= 60.0f && settledAt < 0; ++k)
            if (watch.Look(10.0f + k * every, Garment(GetParam().Depth(k * every))))
                settledAt = k * every;
        EXPECT_EQ(watch.Settled(), settledAt >= 0) << every;
        if (GetParam().Settles < 0) {
            EXPECT_LT(settledAt, 0) << "looked at every " << every << " s";
            continue;
        }
        // Never before the rule holds; after it, once the spans of the looks have come round (a look
        // apart for the span under way and for each quiet one).
        EXPECT_GE(settledAt, GetParam().Settles - 1e-3f) << "looked at every " << every << " s";
        EXPECT_LE(settledAt, GetParam().Settles + rule.SpanSeconds + 3 * every)
            << "looked at every " << every << " s";
        EXPECT_NEAR(watch.Elapsed(), settledAt, 1e-3f);
        EXPECT_GE(watch.LastMoveFraction(), 0.0f);
        EXPECT_LT(watch.LastMoveFraction(), rule.MoveFraction);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Drapes, TSettleWatchTest,
    ::testing::Values(
        // At rest from the start: settled once the run has gone on for the least time.
        TSettleCase{"AtRest", [](float) { return 0.0f; }, 2.0f},
        // Falls 10 units a second for 6 s, then rests: two quiet spans after the fall (a span may
        // still hold its last 0.02 s).
        TSettleCase{"FallsThenRests", [](float t) { return 10.0f * std::min(t, 6.0f); }, 6.98f},
        // Slows to rest: 20 (1 - e^-t) below, 7.87 e^-t0 units over the span from t0, under 0.2 from
        // t0 = 3.67 on.
        TSettleCase{"SlowsToRest", [](float t) { return 20.0f * (1.0f - std::exp(-t)); }, 4.67f},
        // Creeps 0.3 units a second: slower than the rule, so at rest enough.
        TSettleCase{"CreepsSlowly", [](float t) { return 0.3f * t; }, 2.0f},
        // Creeps 0.5 units a second for ever: never settled, however long the run goes on.
        TSettleCase{"CreepsOnForEver", [](float t) { return 0.5f * t; }, -1.0f}),
    [](const auto& info) { return std::string(info.param.Name); });

// A run that makes no progress between looks (a slow machine, no host frame come yet) shows a garment
// that has not moved: that is no sign of a settled drape, and nothing is judged until a span has run.
TEST(TSettleWatchTest, LooksWithoutProgressJudgeNothing)
{
    TSettleWatch watch(Garment(0), 3.0f, {0.5f, 0.002f, 2, 2.0f});
    for (int k = 0; k < 100; ++k)
        EXPECT_FALSE(watch.Look(3.0f, Garment(0)));
    EXPECT_FALSE(watch.Look(3.25f, Garment(0)));
    EXPECT_LT(watch.LastMoveFraction(), 0.0f);
    EXPECT_FALSE(watch.Look(4.0f, Garment(0)));
    EXPECT_FALSE(watch.Look(4.5f, Garment(0))); // quiet twice, but not yet 2 s
    EXPECT_TRUE(watch.Look(5.0f, Garment(0)));
    EXPECT_FLOAT_EQ(watch.Size(), 100.0f);
    EXPECT_FLOAT_EQ(watch.Elapsed(), 2.0f);
}

constexpr float cNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float cInf = std::numeric_limits<float>::infinity();

struct TExplodedCase
{
    const char* Name;
    std::function<std::vector<TVector3f>(float)> Garment; ///< at a simulated time since the start
    float From;                                           ///< simulated seconds it is exploded from
    std::int64_t Count;                                   ///< vertices not finite then
    std::int64_t First;
};

class TSettleWatchExplodedTest : public ::testing::TestWithParam<TExplodedCase>
{
};

// An exploded drape (a vertex NaN or infinite) is never settled, whatever the moves measured around it
// say: a NaN compares false with every bound, and infinity less infinity is a NaN, so a garment blown
// up and staying so would otherwise pass for one at rest. The watch names it instead, and it stays so.
TEST_P(TSettleWatchExplodedTest, IsNeverSettledAndSaysSo)
{
    const TSettleWatch::TRule rule{0.5f, 0.002f, 2, 2.0f};
    for (const float every : cLooks) {
        TSettleWatch watch(GetParam().Garment(0.0f), 10.0f, rule);
        for (int k = 1; k * every <= 60.0f; ++k)
            EXPECT_FALSE(watch.Look(10.0f + k * every, GetParam().Garment(k * every)))
                << "looked at every " << every << " s, at " << k * every << " s";
        EXPECT_FALSE(watch.Settled()) << every;
        EXPECT_TRUE(watch.Exploded()) << every;
        EXPECT_EQ(watch.NonFiniteCount(), GetParam().Count) << every;
        EXPECT_EQ(watch.FirstNonFinite(), GetParam().First) << every;
        EXPECT_GE(watch.ExplodedAt(), GetParam().From - 1e-3f) << every;
        EXPECT_LE(watch.ExplodedAt(), GetParam().From + every + 1e-3f) << every;
    }
}

/// The garment at rest, with the vertices `which` (bits 0-2) at `value` in `axis` over [from, to).
std::function<std::vector<TVector3f>(float)> Blown(int which, int axis, float value, float from,
                                                   float to = 1e9f)
{
    return [=](float t) {
        std::vector<TVector3f> g = Garment(0);
        if (t < from || t >= to)
            return g;
        for (int i = 0; i < 3; ++i)
            if ((which >> i) & 1)
                (axis == 0 ? g[i].X : axis == 1 ? g[i].Y : g[i].Z) = value;
        return g;
    };
}

INSTANTIATE_TEST_SUITE_P(
    Drapes, TSettleWatchExplodedTest,
    ::testing::Values(
        // One vertex turns NaN 1 s in and stays so: the quiet spans before the least time are no help.
        TExplodedCase{"OneVertexTurnsNaN", Blown(0b010, 1, cNaN, 1.0f), 1.0f, 1, 1},
        TExplodedCase{"EveryVertexTurnsNaN", Blown(0b111, 0, cNaN, 1.0f), 1.0f, 3, 0},
        // Thrown to infinity and left there: the first span moves infinitely, the next a NaN.
        TExplodedCase{"OneVertexThrownToInfinity", Blown(0b100, 2, cInf, 1.0f), 1.0f, 1, 2},
        TExplodedCase{"TwoVerticesThrownToMinusInfinity", Blown(0b011, 1, -cInf, 1.0f), 1.0f, 2, 0},
        // NaN for a while, then back at rest: once blown up, the drape is not one to send.
        TExplodedCase{"NaNForAWhileThenAtRest", Blown(0b010, 0, cNaN, 1.0f, 10.0f), 1.0f, 1, 1},
        // Not finite from the start (the size is then no measure either).
        TExplodedCase{"NaNFromTheStart", Blown(0b001, 2, cNaN, 0.0f, 5.0f), 0.0f, 1, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

// A drape that has settled and blows up afterwards is no longer settled.
TEST(TSettleWatchTest, ASettledDrapeThatBlowsUpIsNoLongerSettled)
{
    TSettleWatch watch(Garment(0), 0.0f, {0.5f, 0.002f, 2, 2.0f});
    for (float t = 0.5f; t <= 3.0f; t += 0.5f)
        (void)watch.Look(t, Garment(0));
    ASSERT_TRUE(watch.Settled());
    EXPECT_FALSE(watch.Look(3.1f, Blown(0b010, 0, cInf, 0.0f)(3.1f)));
    EXPECT_FALSE(watch.Settled());
    EXPECT_TRUE(watch.Exploded());
    EXPECT_EQ(watch.FirstNonFinite(), 1);
}

} // namespace
} // namespace tl::app
