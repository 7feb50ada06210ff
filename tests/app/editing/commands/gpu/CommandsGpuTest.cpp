// A nail added in the middle of a run on the device: the anchor buffers are made and uploaded by
// the command, and the run goes on as the processor's run of the same commands does.
#include <gtest/gtest.h>

#include "app/editing/commands/ConstraintCommands.h"
#include "simulation/GpuExecutor.h"
#include "tests/simulation/gpu/WorldGpuSupport.h"
#include "tests/support/GpuScenes.h"

namespace tl::app::editing {
namespace {

using simulation::TVector3f;

// As for the drape of the device suite: the same place within the racing writes' spread (mean
// particle distance within half the spacing, none beyond three spacings).
constexpr float cMeanTolerance = 0.25f;
constexpr float cMaxTolerance = 1.5f;

TEST(TCommandsGpuTest, ANailAddedMidRunMatchesTheProcessorRun)
{
    testsupport::TPatchScene cpu;
    testsupport::TPatchScene gpu;
    simulation::TGpuExecutor executor(gpu.World(), simulation::testing::SharedSolver());
    gpu.World().FUseGpu = true;
    ASSERT_TRUE(executor.StartGpu());
    for (std::int32_t step = 0; step < 20; ++step) {
        cpu.World().AdvanceStep(0.0, 0.0);
        gpu.World().AdvanceStep(0.0, 0.0);
    }
    // The four corners of the falling cloth are nailed to the sphere.
    const std::vector<std::int32_t> corners{0, 19, 380, 399};
    for (testsupport::TPatchScene* scene : {&cpu, &gpu}) {
        TCommandContext context(scene->World());
        if (scene == &gpu)
            context.Upload = [&executor](simulation::TGpuBuffer buffer) { (void)executor.Upload(buffer); };
        ASSERT_TRUE(
            NailToCollision(context, &scene->Cloth(), TVertexSelection::Of(corners), 0.1f, nullptr).Done);
    }
    ASSERT_EQ(executor.HostData().Setup().AnchorCount, 4);
    for (std::int32_t step = 0; step < 100; ++step) {
        cpu.World().AdvanceStep(0.0, 0.0);
        gpu.World().AdvanceStep(0.0, 0.0);
    }
    ASSERT_TRUE(executor.PullParticlePositions(gpu.Cloth()));
    EXPECT_TRUE(gpu.World().FUseGpu);

    const auto& g = gpu.World().FParticles.FPos;
    double sum = 0.0;
    for (std::size_t i = 0; i < g.size(); ++i)
        sum += foundation::DistanceVector3f(g[i], cpu.World().FParticles.FPos[i]);
    EXPECT_LT(sum / double(g.size()), cMeanTolerance);
    EXPECT_LT(simulation::testing::MaxDistance(g, cpu.World().FParticles.FPos), cMaxTolerance);
    // The anchors hold on the device: each corner stays near its sphere vertex.
    const auto& a = gpu.World().FAnchorSprings;
    const auto& sphere = gpu.World().CollisionItems()[0]->FVertexPositions;
    for (std::int32_t k = 0; k < a.Count(); ++k) {
        const float length =
            foundation::DistanceVector3f(g[std::size_t(a.FParticleA[std::size_t(k)])],
                                         sphere[std::size_t(a.FTargetVertex[std::size_t(k)])]);
        EXPECT_LT(length, a.FRestLength[std::size_t(k)] * 1.5f + 0.5f) << k;
    }
}

} // namespace
} // namespace tl::app::editing
