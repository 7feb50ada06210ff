// The commands on the shared meshes (label realdata): the bob haircut tied to the female body's
// head, and the subdivided casual suit stiffened and nailed to the body; the scenes the benchmark
// measures.
#include <gtest/gtest.h>

#include "app/editing/commands/ConstraintCommands.h"
#include "app/editing/commands/HairCommands.h"
#include "app/editing/commands/RigidifyCommands.h"
#include "tests/support/CommandScenes.h"

namespace tl::app::editing {
namespace {

using testsupport::TRealCommandScene;

// Multiples of step from 0 up to but not including count: Every(50, 120) gives 0, 50, 100. The
// step must be positive or the loop would not end.
std::vector<std::int32_t> Every(std::int32_t step, std::int32_t count)
{
    std::vector<std::int32_t> v;
    for (std::int32_t i = 0; i < count; i += step)
        v.push_back(i);
    return v;
}

TEST(TCommandsRealDataTest, TheBobIsTiedToTheNearestHeadVertices)
{
    // Loading yields nothing when the meshes are absent, and the test is then skipped rather than
    // failed.
    const auto scene = TRealCommandScene::Load();
    if (!scene)
        GTEST_SKIP() << "the shared meshes are missing";
    TCommandContext context(scene->World());
    const std::vector<std::int32_t> head = scene->HeadVertices();
    // The head must have more than 801 vertices, or keeping 801 of them would not show any
    // thinning out.
    ASSERT_GT(head.size(), 801u);
    // Each result feeds the next call: the kept head vertices select the hair vertices near them,
    // and those are then tied to the body.
    const TFoundVerticesResult kept =
        ComputeHeadVertices(context, &scene->Body(), TVertexSelection::Of(head), 800);
    ASSERT_TRUE(kept.Done) << kept.Message;
    EXPECT_EQ(kept.Vertices.size(), 801u);
    const TFoundVerticesResult found = ShowHairVertices(context, TVertexSelection::Of(kept.Vertices), 5.0f);
    ASSERT_TRUE(found.Done) << found.Message;
    ASSERT_FALSE(found.Vertices.empty());

    const TCommandResult made =
        GenerateHairSprings(context, TVertexSelection::Of(found.Vertices), 0.1f, "Body");
    ASSERT_TRUE(made.Done) << made.Message;
    const auto& a = scene->World().FAnchorSprings;
    // Each hair vertex found gets exactly one anchor spring.
    ASSERT_EQ(std::size_t(a.Count()), found.Vertices.size());
    const auto& body = scene->Body().FVertexPositions;
    // Every 37th anchor is checked against all kept head vertices, which bounds the cost of this
    // brute-force search.
    for (std::int32_t k = 0; k < a.Count(); k += 37) {
        const auto p = scene->World().FParticles.FPos[std::size_t(a.FParticleA[std::size_t(k)])];
        const float chosen =
            foundation::DistanceVector3f(body[std::size_t(a.FTargetVertex[std::size_t(k)])], p);
        // Less-or-equal, because two head vertices may be equally near and either is then a
        // correct target.
        for (std::int32_t link : kept.Vertices)
            ASSERT_LE(chosen, foundation::DistanceVector3f(body[std::size_t(link)], p));
    }
    scene->World().Validate();
}

TEST(TCommandsRealDataTest, TheSubdividedSuitIsStiffenedAndNailed)
{
    const auto scene = TRealCommandScene::Load();
    if (!scene)
        GTEST_SKIP() << "the shared meshes are missing";
    TCommandContext context(scene->World());
    const std::int32_t n = scene->Suit().VertexCount();
    ASSERT_GT(n, 9000);
    const std::int32_t before = scene->World().FSprings.Count();
    TRigidifyNeighborhoodParameters parameters;
    parameters.Distance = 2.0f;
    parameters.SpringReduction = true;
    // A tenth of the suit's vertices is selected here, and a fiftieth for nailing below. Both are
    // spread over the whole mesh by their numbers.
    ASSERT_TRUE(
        RigidifyByNeighborhood(context, &scene->Suit(), TVertexSelection::Of(Every(10, n)), parameters).Done);
    EXPECT_GT(scene->World().FSprings.Count(), before);
    ASSERT_TRUE(
        NailToCollision(context, &scene->Suit(), TVertexSelection::Of(Every(50, n)), 0.1f, nullptr).Done);
    // One anchor per selected vertex: none may be left without a target and none nailed twice.
    EXPECT_EQ(std::size_t(scene->World().FAnchorSprings.Count()), Every(50, n).size());
    scene->World().Validate();
}

} // namespace
} // namespace tl::app::editing
