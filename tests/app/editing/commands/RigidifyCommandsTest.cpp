// Rigidify by extension and by neighbourhood, with and without spring reduction, and "Scale and
// Softness (%)", on the cloth grid: the springs they make or scale, and the memory-limit stops that
// leave the spring model exactly as it was.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include <gtest/gtest.h>

#include "app/editing/commands/RigidifyCommands.h"
#include "tests/app/editing/commands/CommandFixtures.h"
#include "tests/simulation/MeshFixtures.h"

namespace tl::app::editing {
namespace {

using testsupport::TCommandScene;
using testsupport::TWorldSnapshot;

/// The springs made since `first`, as (lower, higher) actor vertex pairs.
std::vector<std::pair<std::int32_t, std::int32_t>> NewPairs(const TCommandScene& scene, std::int32_t first)
{
    // Ends are ordered so that a spring made from either side compares equal. They are particle
    // numbers, used as vertex numbers because the cloth's particles start at 0.
    std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
    const auto& s = scene.World().FSprings;
    for (std::int32_t i = first; i < s.Count(); ++i)
        pairs.push_back(std::minmax(s.FParticleA[std::size_t(i)], s.FParticleB[std::size_t(i)]));
    return pairs;
}

// Counts springs between a and b in either direction. Their state is not looked at, so a released
// spring would count too.
std::int32_t SpringsJoining(const TCommandScene& scene, std::int32_t a, std::int32_t b)
{
    const auto& s = scene.World().FSprings;
    std::int32_t count = 0;
    for (std::int32_t i = 0; i < s.Count(); ++i)
        count += std::minmax(s.FParticleA[std::size_t(i)], s.FParticleB[std::size_t(i)]) == std::minmax(a, b);
    return count;
}

TEST(TRigidifyExtensionTest, CountOneJoinsTheVertexToItsRingButNotPinnedToPinned)
{
    for (const bool pinned : {false, true}) {
        TCommandScene scene;
        // A copy, so that erasing the vertex from its own ring leaves the scene's neighbour list
        // intact.
        std::vector<std::int32_t> ring = scene.Particles().FNeighbours[14];
        ring.erase(std::remove(ring.begin(), ring.end(), 14), ring.end());
        // Pins the vertex and the first two of its ring. The pairs 14-ring[0] and 14-ring[1] then
        // have both ends pinned and get no spring, while the rest of the ring has one free end and
        // does.
        if (pinned)
            for (std::int32_t v : {14, ring[0], ring[1]})
                scene.Particles().FIsPinned[std::size_t(v)] = 1;
        const std::int32_t first = scene.World().FSprings.Count();
        const TCommandResult result =
            RigidifyByExtension(scene.Context, &scene.Cloth(), TVertexSelection::Of({14}), {1, 0.01f, false});
        ASSERT_TRUE(result.Done) << result.Message;
        EXPECT_TRUE(result.SpringsChanged);
        std::vector<std::pair<std::int32_t, std::int32_t>> expected;
        // minmax returns references, one of them to the temporary 14. push_back copies the values
        // within the same statement; a pair of references kept in an auto variable would dangle.
        for (std::size_t k = pinned ? 2 : 0; k < ring.size(); ++k)
            expected.push_back(std::minmax(14, ring[k]));
        auto made = NewPairs(scene, first);
        // Both lists are sorted because the order in which the springs are made is not part of
        // what is tested.
        std::sort(made.begin(), made.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(made, expected);
        // The expected slack is spelled out as a blend from 1 to 0.01 at full weight. In floats
        // this need not round to 0.01f itself, so comparing with the plain constant could fail.
        for (std::int32_t i = first; i < scene.World().FSprings.Count(); ++i)
            EXPECT_EQ(scene.World().FSprings.FSlack[std::size_t(i)], 1.0f + (0.01f - 1.0f) * 1.0f);
        // The stored spring count has to follow the springs just added.
        EXPECT_EQ(scene.World().FSpringCount, scene.World().FSprings.Count());
        EXPECT_EQ(scene.Records.back(),
                  "Rigidity vertices extension(Count:1;Slack:0.00999999977648258;"
                  "Use springs reduction:false;Soft selection:false;Extension iterations:0;"
                  "Selected vertices:[14])");
    }
}

TEST(TRigidifyExtensionTest, ReductionKeepsOneSpringPerPair)
{
    for (const bool reduction : {false, true}) {
        TCommandScene scene;
        // The cloth starts with one spring between these neighbours, so the totals below include
        // it: 1 + 1 + 1 without reduction, and all merged into 1 with it.
        ASSERT_EQ(SpringsJoining(scene, 14, 15), 1);
        ASSERT_TRUE(RigidifyByExtension(scene.Context, &scene.Cloth(), TVertexSelection::Of({14, 15}),
                                        {1, 0.01f, reduction})
                        .Done);
        // Without reduction both listed ends add their own spring to the one already there.
        EXPECT_EQ(SpringsJoining(scene, 14, 15), reduction ? 1 : 3);
        scene.World().Validate();
    }
}

TEST(TRigidifyExtensionTest, ReductionLeavesConnectionAndReleasedSpringsAsTheyWere)
{
    TCommandScene scene;
    auto& s = scene.World().FSprings;
    // The states are set by hand: 2 is a connection spring and 0 a released one. Reduction may
    // merge ordinary springs, but not these.
    s.FIsActive[0] = 2;
    s.FIsActive[1] = 0;
    // A length the 0.5 grid doesn't produce between neighbours, so the connection spring would be
    // seen to change if it were merged or measured again.
    s.FRestLength[0] = 0.125f;
    // The ends are copied beforehand because reduction may move springs to other indices, so
    // afterwards they have to be found by their ends and state.
    const std::array<std::int32_t, 2> ends0{s.FParticleA[0], s.FParticleB[0]};
    const std::array<std::int32_t, 2> ends1{s.FParticleA[1], s.FParticleB[1]};
    ASSERT_TRUE(
        RigidifyByExtension(scene.Context, &scene.Cloth(), TVertexSelection::Of({0, 1}), {2, 0.01f, true})
            .Done);
    // Matches the ends in their stored order, A then B, so a spring whose ends were swapped counts
    // as changed. Returns -1 when there is no match.
    const auto find = [&](std::array<std::int32_t, 2> ends, std::uint8_t state) {
        for (std::int32_t i = 0; i < s.Count(); ++i)
            if (s.FParticleA[std::size_t(i)] == ends[0] && s.FParticleB[std::size_t(i)] == ends[1] &&
                s.FIsActive[std::size_t(i)] == state)
                return i;
        return -1;
    };
    const std::int32_t connection = find(ends0, 2);
    // Asserted before the index is used, because -1 would turn into a huge unsigned index on the
    // next line.
    ASSERT_GE(connection, 0);
    EXPECT_EQ(s.FRestLength[std::size_t(connection)], 0.125f);
    EXPECT_GE(find(ends1, 0), 0);
}

// One filter setting and the rule its springs must obey. The predicates are captureless lambdas,
// which is what lets them convert to a plain function pointer.
struct TFilterCase
{
    const char* Name;
    // Cases list only the leading values they need; the others keep their defaults.
    TRigidifyNeighborhoodParameters Parameters;
    /// Must hold for every new spring, given whether each end is listed and its length.
    bool (*Holds)(bool aListed, bool bListed, float length);
};

class TRigidifyNeighborhoodTest : public ::testing::TestWithParam<TFilterCase>
{
};

TEST_P(TRigidifyNeighborhoodTest, MakesOnlyThePairsTheFiltersLetThrough)
{
    const TFilterCase& c = GetParam();
    TCommandScene scene;
    const std::vector<std::int32_t> listed{14, 15, 16};
    const std::int32_t first = scene.World().FSprings.Count();
    ASSERT_TRUE(
        RigidifyByNeighborhood(scene.Context, &scene.Cloth(), TVertexSelection::Of(listed), c.Parameters)
            .Done);
    const auto pairs = NewPairs(scene, first);
    // Without this, a filter that let nothing through would pass, as the loop below would have
    // nothing to check.
    EXPECT_FALSE(pairs.empty());
    const auto isListed = [&](std::int32_t v) {
        return std::find(listed.begin(), listed.end(), v) != listed.end();
    };
    for (const auto& [a, b] : pairs) {
        const float length = foundation::DistanceVector3f(scene.Particles().FPos[std::size_t(a)],
                                                          scene.Particles().FPos[std::size_t(b)]);
        // The distance is an exclusive limit: two vertices exactly that far apart are not joined.
        EXPECT_LT(length, c.Parameters.Distance);
        // Every new spring starts from the selection, so even the plain case may not join two
        // unlisted vertices.
        EXPECT_TRUE(isListed(a) || isListed(b));
        EXPECT_TRUE(c.Holds(isListed(a), isListed(b), length)) << a << "-" << b;
    }
}

// Grid sides are 0.5 long and diagonals about 0.707. A distance of 0.6 therefore reaches the sides
// only, while 1.0 with a minimum of 0.6 drops the sides and keeps the diagonals. NeighborsOnly
// demands exactly one listed end, hence a != b.
INSTANTIATE_TEST_SUITE_P(
    Filters, TRigidifyNeighborhoodTest,
    ::testing::Values(TFilterCase{"Plain", {0.6f, 0.1f}, [](bool, bool, float) { return true; }},
                      TFilterCase{"SelectionOnly",
                                  {0.6f, 0.1f, false, 0.5f, true, false},
                                  [](bool a, bool b, float) { return a && b; }},
                      TFilterCase{"NeighborsOnly",
                                  {0.6f, 0.1f, false, 0.5f, false, true},
                                  [](bool a, bool b, float) { return a != b; }},
                      TFilterCase{"DistanceMin",
                                  {1.0f, 0.1f, true, 0.6f},
                                  [](bool, bool, float length) { return length >= 0.6f; }}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(TRigidifyNeighborhoodTest, CtrlSuggestsParametersAndRefusesACollisionItem)
{
    TCommandScene scene;
    const TVertexSelection selection = TVertexSelection::Of({14, 15});
    const TNeighborhoodSuggestionResult onCloth = SuggestNeighborhoodParameters(&scene.Cloth(), selection);
    // Asserted first because the suggestion is dereferenced right after. It is empty when the
    // actor is refused, and the message then tells why.
    ASSERT_TRUE(onCloth.Suggestion);
    // The suggested distance follows the mesh around the selection: eight times its mean edge
    // length, so a finer mesh gets a shorter one.
    EXPECT_FLOAT_EQ(onCloth.Suggestion->Distance,
                    8.0f * scene.Cloth().MeanEdgeLengthAround(selection.Vertices));
    EXPECT_EQ(onCloth.Suggestion->Softness, 0.01f);
    const TNeighborhoodSuggestionResult onItem = SuggestNeighborhoodParameters(&scene.Sphere(), selection);
    EXPECT_FALSE(onItem.Suggestion);
    EXPECT_EQ(onItem.Message, "The active-item must be a cloth or hair-actor.");
}

struct TStopCase
{
    const char* Name;
    bool Neighborhood;
    bool Reduction;
    // Passed to FailMemoryAfter to choose where the command is stopped. The cases range from 0,
    // the very start, to 36, the number of selected vertices.
    std::int32_t FailAfter;
};

class TRigidifyMemoryLimitTest : public ::testing::TestWithParam<TStopCase>
{
};

TEST_P(TRigidifyMemoryLimitTest, LeavesTheSpringModelExactlyAsItWas)
{
    const TStopCase& c = GetParam();
    TCommandScene scene;
    // Taken before the failure is armed, so it describes the world the command started from.
    const TWorldSnapshot before(scene.World());
    scene.FailMemoryAfter(c.FailAfter);
    std::vector<std::int32_t> all(36);
    std::iota(all.begin(), all.end(), 0);
    const TVertexSelection selection = TVertexSelection::Of(all);
    // The whole grid is selected so that there is enough work for a stop midway, when some springs
    // may already exist and have to be taken back.
    const TCommandResult result =
        c.Neighborhood
            ? RigidifyByNeighborhood(scene.Context, &scene.Cloth(), selection,
                                     {1.0f, 0.1f, false, 0.5f, false, false, c.Reduction})
            : RigidifyByExtension(scene.Context, &scene.Cloth(), selection, {2, 0.01f, c.Reduction});
    EXPECT_TRUE(result.MemoryLimitReached);
    EXPECT_EQ(result.Message, "Too many springs generated, you must change the parameters!");
    EXPECT_EQ(TWorldSnapshot(scene.World()), before);
    // A command that was stopped leaves no record, so a replay will not repeat it.
    EXPECT_TRUE(scene.Records.empty());
}

INSTANTIATE_TEST_SUITE_P(Points, TRigidifyMemoryLimitTest,
                         ::testing::Values(TStopCase{"ExtensionFirst", false, false, 0},
                                           TStopCase{"ExtensionMidway", false, false, 20},
                                           TStopCase{"ExtensionReductionMidway", false, true, 20},
                                           TStopCase{"NeighborhoodLast", true, false, 36},
                                           TStopCase{"NeighborhoodReductionMidway", true, true, 7}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(TRigidifyMemoryLimitTest, AMergePastTheLimitLeavesTheSpringsAsTheyWere)
{
    TCommandScene scene(20); // enough keys for the merge to look at the memory
    const TWorldSnapshot before(scene.World());
    // Set after the scene is built, so only the command runs into it. Unlike the cases above, this
    // limits the memory itself instead of failing after a given number.
    scene.World().Host().SetMemoryLimit(0);
    const TCommandResult result = RigidifyByExtension(scene.Context, &scene.Cloth(),
                                                      TVertexSelection::Of({40, 41, 42}), {2, 0.01f, true});
    EXPECT_TRUE(result.MemoryLimitReached);
    EXPECT_EQ(TWorldSnapshot(scene.World()), before);
}

// ---- Scale and Softness ----------------------------------------------------------------------

/// Hangs the grid in the plane z = 0, rows going down, so columns are vertical springs.
void HangGrid(TCommandScene& scene)
{
    const std::int32_t n = scene.Side();
    // The remainder gives the column and the integer quotient the row: on the grid of side 6,
    // vertex 14 is column 2, row 2, and goes to (1, -1, 0).
    for (std::int32_t v = 0; v < n * n; ++v)
        scene.Particles().FPos[std::size_t(v)] = {float(v % n) * 0.5f, -float(v / n) * 0.5f, 0.0f};
    // A separate loop, because a rest length depends on both ends and so has to wait until every
    // particle is in place.
    for (std::int32_t i = 0; i < scene.World().FSprings.Count(); ++i)
        scene.World().UpdateRestLength(i);
}

TEST(TScaleSoftnessTest, ScaleShortensHorizontalSpringsOnlyWhenHorizontalIsTicked)
{
    for (const bool horizontal : {false, true}) {
        TCommandScene scene;
        HangGrid(scene);
        // A copy, since the command changes the rest lengths in place.
        const std::vector<float> before = scene.World().FSprings.FRestLength;
        std::vector<std::int32_t> all(36);
        std::iota(all.begin(), all.end(), 0);
        ASSERT_TRUE(ApplyScaleSoftness(scene.Context, &scene.Cloth(), TVertexSelection::Of(all),
                                       {90, horizontal, false, true})
                        .Done);
        const auto& s = scene.World().FSprings;
        for (std::int32_t i = 0; i < s.Count(); ++i) {
            const auto k = std::size_t(i);
            // Numbers of vertically adjacent vertices differ by the grid's side, 6, and level ones
            // by 1. Diagonals differ by 5 or 7 and are left unchecked.
            const bool vertical = std::abs(s.FParticleA[k] - s.FParticleB[k]) == 6;
            const bool flat = std::abs(s.FParticleA[k] - s.FParticleB[k]) == 1;
            if (vertical) {
                // With neither direction ticked, vertical springs shrink along with the level
                // ones. Ticking horizontal spares them, while the level springs are scaled either
                // way.
                EXPECT_EQ(s.FRestLength[k], horizontal ? before[k] : before[k] * 0.9f) << i;
            }
            if (flat) {
                EXPECT_EQ(s.FRestLength[k], before[k] * 0.9f) << i;
            }
        }
        EXPECT_EQ(scene.Records.back().rfind(horizontal ? "Create elastic(Per cent:90;Horizontal:true"
                                                        : "Create elastic(Per cent:90;Horizontal:false",
                                             0),
                  0u);
    }
}

TEST(TScaleSoftnessTest, SoftnessDoublesTheSlackInsideTheSelectionOnly)
{
    TCommandScene scene;
    auto& s = scene.World().FSprings;
    // One common slack for all springs, so each one can be judged by its own value afterwards.
    std::fill(s.FSlack.begin(), s.FSlack.end(), 0.1f);
    const std::vector<std::int32_t> listed{14, 15, 20, 21};
    // The last value false turns the same command to slacks instead of rest lengths, and 200 %
    // means twice the slack.
    ASSERT_TRUE(ApplyScaleSoftness(scene.Context, &scene.Cloth(), TVertexSelection::Of(listed),
                                   {200, false, false, false})
                    .Done);
    const auto isListed = [&](std::int32_t v) {
        return std::find(listed.begin(), listed.end(), v) != listed.end();
    };
    std::int32_t doubled = 0;
    for (std::int32_t i = 0; i < s.Count(); ++i) {
        // Both ends must be listed. A spring that leaves the square by one end keeps its 0.1.
        const bool inside = isListed(s.FParticleA[std::size_t(i)]) && isListed(s.FParticleB[std::size_t(i)]);
        EXPECT_EQ(s.FSlack[std::size_t(i)], inside ? 0.2f : 0.1f) << i;
        doubled += inside;
    }
    EXPECT_EQ(doubled, 6); // four sides and both diagonals of the square
    // 26 is the length of the expected text, so this checks only how the record starts.
    EXPECT_EQ(scene.Records.back().substr(0, 26), "Create softness pour cent(");
}

// Applied again and again, 1000 % forty times takes a slack of 0.01 past the largest float: every slack
// stays a finite number, and the springs cache written from them is taken by the next load as it was.
TEST(TScaleSoftnessTest, SoftnessAppliedAgainAndAgainKeepsSlacksFiniteAndTheirCacheLoadsBack)
{
    TCommandScene scene;
    const simulation::testing::TTempFolder folder;
    // The springs cache is written under the program folder, so pointing it at a temporary one
    // keeps the test's file away from real data.
    scene.World().Host().SetProgramFolder(folder.Path());
    auto& s = scene.World().FSprings;
    std::fill(s.FSlack.begin(), s.FSlack.end(), 0.01f);
    s.FSlack[0] = 0.0f; // a stiff spring stays stiff
    std::vector<std::int32_t> all(std::size_t(scene.Cloth().VertexCount()));
    std::iota(all.begin(), all.end(), 0);
    // Each round multiplies by 10. From 0.01 the slack reaches about 10^38 after 40 rounds, and
    // the next would pass the largest float, near 3.4 x 10^38. The remaining rounds show that a
    // slack already at the ceiling stays there.
    for (int time = 0; time < 45; ++time)
        ASSERT_TRUE(ApplyScaleSoftness(scene.Context, &scene.Cloth(), TVertexSelection::Of(all),
                                       {1000, false, false, false})
                        .Done);
    // Saved now, because s refers to the live springs and its count doubles once the cache is
    // loaded.
    const std::int32_t count = s.Count();
    EXPECT_EQ(s.FSlack[0], 0.0f);
    // Starts at 1 to leave out the stiff spring. The others must sit exactly at the largest float,
    // not merely be finite.
    for (std::int32_t i = 1; i < count; ++i)
        ASSERT_EQ(s.FSlack[std::size_t(i)], std::numeric_limits<float>::max()) << i;

    scene.World().SaveSpringsCache(scene.Cloth());
    ASSERT_TRUE(scene.World().LoadSpringsCache(scene.Cloth()));
    ASSERT_EQ(s.Count(), 2 * count); // the loaded springs follow the ones they were written from
    // Spring i and its loaded twin at count + i must match exactly, both for the zero slack and
    // for those at the ceiling.
    for (std::int32_t i = 0; i < count; ++i)
        EXPECT_EQ(s.FSlack[std::size_t(count + i)], s.FSlack[std::size_t(i)]) << i;
}

struct TScaleAgainCase
{
    const char* Name;
    std::int32_t PerCent;
    bool Horizontal;
    bool Vertical;
};

// "Scale per cent" applied again and again (forty-five times, 1000 % is 10^45) keeps every rest length
// a finite number, at most cMaxSpringRestLength, and the steps after it keep the cloth's particles
// finite; 10 % as often shrinks them to nothing, which is no fault either.
TEST(TScaleSoftnessTest, ScaleAppliedAgainAndAgainKeepsRestLengthsAndTheNextStepsFinite)
{
    // The cases cover growth with no direction ticked, growth with one direction ticked, where
    // some springs may be left out, and shrinking.
    const TScaleAgainCase cases[] = {
        {"TenfoldEveryTime", 1000, false, false},
        {"TenfoldOnTheSlopedSprings", 1000, true, false},
        {"TenfoldOnTheLevelSprings", 1000, false, true},
        {"ATenthEveryTime", 10, false, false},
    };
    for (const TScaleAgainCase& c : cases) {
        // A new scene for each case, because the scaling adds up and would carry over from one
        // case to the next.
        TCommandScene scene;
        auto& s = scene.World().FSprings;
        std::vector<std::int32_t> all(std::size_t(scene.Cloth().VertexCount()));
        std::iota(all.begin(), all.end(), 0);
        for (int time = 0; time < 45; ++time)
            ASSERT_TRUE(ApplyScaleSoftness(scene.Context, &scene.Cloth(), TVertexSelection::Of(all),
                                           {c.PerCent, c.Horizontal, c.Vertical, true})
                            .Done)
                << c.Name;
        // The upper bound is checked apart from finiteness, since the ceiling for rest lengths is
        // a limit of its own, below which the values must stay whichever springs were scaled.
        for (std::int32_t i = 0; i < s.Count(); ++i)
            ASSERT_TRUE(std::isfinite(s.FRestLength[std::size_t(i)]) &&
                        s.FRestLength[std::size_t(i)] <= simulation::cMaxSpringRestLength)
                << c.Name << " spring " << i << ": " << s.FRestLength[std::size_t(i)];
        // Only growth with no direction ticked is sure to scale every spring, so only there must
        // the longest one have reached the ceiling. This rules out a cap that stops short of it.
        if (c.PerCent > 100 && !c.Horizontal && !c.Vertical) {
            EXPECT_EQ(*std::max_element(s.FRestLength.begin(), s.FRestLength.end()),
                      simulation::cMaxSpringRestLength)
                << c.Name;
        }
        // A reference, so the loop after the steps reads the particles as the simulation left
        // them.
        auto& p = scene.Particles().FPos;
        // Finite rest lengths alone are not enough: the solver also computes with them, and its
        // results could still overflow. Running 50 steps puts the extreme lengths through it.
        for (int step = 0; step < 50; ++step)
            scene.World().AdvanceStep(0.0, 0.0);
        for (std::size_t i = 0; i < p.size(); ++i)
            ASSERT_TRUE(std::isfinite(p[i].X) && std::isfinite(p[i].Y) && std::isfinite(p[i].Z))
                << c.Name << " particle " << i;
    }
}

} // namespace
} // namespace tl::app::editing
