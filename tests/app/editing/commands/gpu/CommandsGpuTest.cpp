// Commands in the middle of a run on the device. A nail: the anchor buffers are made and uploaded
// by the command, and the run goes on as the processor's run of the same commands does. Changed
// spring values: each device spring set gets them for its own springs. Added springs: both sets
// hold them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <tuple>
#include <utility>
#include <vector>

#include "app/editing/commands/ConstraintCommands.h"
#include "app/editing/commands/LayerCommands.h"
#include "app/editing/commands/RigidifyCommands.h"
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

/// Each spring of one device set as (first end, second end, slack, rest length, state), sorted: a
/// set holding the world's springs in any order gives the world's list.
using TSpringRow = std::tuple<std::int32_t, std::int32_t, float, float, std::uint8_t>;

template <typename T> std::vector<T> DeviceArray(simulation::TGpuBuffer buffer, std::size_t count)
{
    std::vector<T> values(count);
    EXPECT_TRUE(simulation::testing::SharedSolver().Buffers().ReadRaw(
        buffer, std::as_writable_bytes(std::span(values))));
    return values;
}

std::vector<TSpringRow> DeviceSprings(bool second, std::size_t count)
{
    using B = simulation::TGpuBuffer;
    const auto a =
        DeviceArray<std::int32_t>(second ? B::gbSpringFirstParticles2 : B::gbSpringFirstParticles, count);
    const auto b =
        DeviceArray<std::int32_t>(second ? B::gbSpringSecondParticles2 : B::gbSpringSecondParticles, count);
    const auto slack = DeviceArray<float>(second ? B::gbSpringSlacks2 : B::gbSpringSlacks, count);
    const auto rest = DeviceArray<float>(second ? B::gbSpringRestLengths2 : B::gbSpringRestLengths, count);
    const auto state =
        DeviceArray<std::uint8_t>(second ? B::gbSpringActiveFlags2 : B::gbSpringActiveFlags, count);
    std::vector<TSpringRow> rows;
    for (std::size_t s = 0; s < count; ++s)
        rows.emplace_back(a[s], b[s], slack[s], rest[s], state[s]);
    std::sort(rows.begin(), rows.end());
    return rows;
}

/// The ends of one device set's springs in the order the set holds them.
std::vector<std::pair<std::int32_t, std::int32_t>> DeviceSpringEnds(bool second, std::size_t count)
{
    using B = simulation::TGpuBuffer;
    const auto a =
        DeviceArray<std::int32_t>(second ? B::gbSpringFirstParticles2 : B::gbSpringFirstParticles, count);
    const auto b =
        DeviceArray<std::int32_t>(second ? B::gbSpringSecondParticles2 : B::gbSpringSecondParticles, count);
    std::vector<std::pair<std::int32_t, std::int32_t>> ends;
    for (std::size_t s = 0; s < count; ++s)
        ends.emplace_back(a[s], b[s]);
    return ends;
}

// With "Double sticks" the device holds the springs twice, each set in its own order. Scaling the
// rest lengths or the slacks of half the cloth, the run shortening some rest lengths, or releasing
// the connection springs must change each set's values for its own springs; attaching connection
// sets during the run must put the new springs in both sets, each still in its own order.
TEST(TCommandsGpuTest, SpringChangesReachBothSpringOrders)
{
    using TChange =
        std::function<void(const TCommandContext&, testsupport::TPatchScene&, simulation::TGpuExecutor&)>;
    const auto scaleHalf = [](bool scale) -> TChange {
        return [scale](const TCommandContext& context, testsupport::TPatchScene& scene,
                       simulation::TGpuExecutor&) {
            std::vector<std::int32_t> half(std::size_t(scene.Cloth().VertexCount() / 2));
            for (std::size_t k = 0; k < half.size(); ++k)
                half[k] = std::int32_t(k);
            TScaleSoftnessParameters parameters;
            parameters.PerCent = 50;
            parameters.Scale = scale;
            ASSERT_TRUE(
                ApplyScaleSoftness(context, &scene.Cloth(), TVertexSelection::Of(half), parameters).Done);
        };
    };
    const std::vector<std::pair<const char*, TChange>> cases{
        {"Scale", scaleHalf(true)},
        {"Softness", scaleHalf(false)},
        {"Shortened rest lengths",
         [](const TCommandContext&, testsupport::TPatchScene& scene, simulation::TGpuExecutor& executor) {
             std::vector<float>& rest = scene.World().FSprings.FRestLength;
             for (std::size_t k = 0; k < rest.size(); k += 3)
                 rest[k] *= 0.99f;
             ASSERT_TRUE(executor.UploadSpringRestLengths());
         }},
        {"Release connection-sets",
         [](const TCommandContext& context, testsupport::TPatchScene&, simulation::TGpuExecutor&) {
             ASSERT_TRUE(ReleaseConnectionSets(context).Done);
         }},
        {"Attach connection-sets",
         [](const TCommandContext& context, testsupport::TPatchScene& scene, simulation::TGpuExecutor&) {
             for (std::int32_t step = 0; step < 5; ++step)
                 scene.World().AdvanceStep(0.0, 0.0);
             TInteractionSets sets; // the cloth's first row of points tied to its last
             sets.Actor = &scene.Cloth();
             for (std::int32_t k = 0; k < 20; ++k) {
                 sets.ConnectionSet1.push_back(k);
                 sets.ConnectionSet2.push_back(380 + k);
             }
             ASSERT_TRUE(AttachConnectionSets(context, sets).Done);
             ASSERT_TRUE(scene.World().FUseGpu);
         }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        testsupport::TPatchScene gpu;
        simulation::TSpringArrays& springs = gpu.World().FSprings;
        for (float& slack : springs.FSlack)
            slack = 0.1f; // the patch's are 0, which no softness changes
        for (std::size_t k = 0; k < springs.FIsActive.size(); k += 5)
            springs.FIsActive[k] = 2; // connection springs
        simulation::TGpuExecutor executor(gpu.World(), simulation::testing::SharedSolver());
        gpu.World().FUseGpu = true;
        gpu.World().FSecondSpringPass = true;
        ASSERT_TRUE(executor.StartGpu());
        TCommandContext context(gpu.World());
        context.Upload = [&executor](simulation::TGpuBuffer buffer) { (void)executor.Upload(buffer); };
        context.ShuffleSecondSpringSet = [&executor] { (void)executor.ShuffleSecondSpringSet(); };
        change(context, gpu, executor);

        std::vector<TSpringRow> world;
        for (std::size_t k = 0; k < springs.FParticleA.size(); ++k)
            world.emplace_back(springs.FParticleA[k], springs.FParticleB[k], springs.FSlack[k],
                               springs.FRestLength[k], springs.FIsActive[k]);
        std::sort(world.begin(), world.end());
        EXPECT_TRUE(DeviceSprings(false, world.size()) == world);
        EXPECT_TRUE(DeviceSprings(true, world.size()) == world);
        EXPECT_NE(DeviceSpringEnds(false, world.size()), DeviceSpringEnds(true, world.size()));
    }
}

} // namespace
} // namespace tl::app::editing
