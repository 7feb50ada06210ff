// The spring- and anchor-making commands on the real scene (female body, casual suit subdivided to
// about 10,000 vertices, bob haircut): Rigidify by neighbourhood with spring reduction on every 10th
// suit vertex, Nail to collision of every 10th suit vertex, and Generate springs for the bob's
// vertices near the head. Each iteration runs the command once; the world is put back between
// iterations outside the timing. The label holds a hash of what the last command made.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "app/editing/commands/ConstraintCommands.h"
#include "app/editing/commands/HairCommands.h"
#include "app/editing/commands/RigidifyCommands.h"
#include "tests/support/CommandScenes.h"

namespace {

using namespace tl;
using app::editing::TCommandContext;
using app::editing::TVertexSelection;

testsupport::TRealCommandScene* Scene()
{
    static const std::unique_ptr<testsupport::TRealCommandScene> scene =
        testsupport::TRealCommandScene::Load();
    return scene.get();
}

std::vector<std::int32_t> EveryTenth(std::int32_t count)
{
    std::vector<std::int32_t> v;
    for (std::int32_t i = 0; i < count; i += 10)
        v.push_back(i);
    return v;
}

/// FNV-1a over the springs and anchors the world holds.
std::string StateHash(const simulation::TSimulationWorld& world)
{
    std::uint64_t h = 1469598103934665603ull;
    const auto mix = [&](std::int32_t v) {
        h ^= std::uint32_t(v);
        h *= 1099511628211ull;
    };
    for (std::int32_t i = 0; i < world.FSprings.Count(); ++i) {
        mix(world.FSprings.FParticleA[std::size_t(i)]);
        mix(world.FSprings.FParticleB[std::size_t(i)]);
    }
    for (std::int32_t i = 0; i < world.FAnchorSprings.Count(); ++i)
        mix(world.FAnchorSprings.FTargetVertex[std::size_t(i)]);
    return std::to_string(h % 1000000007ull);
}

/// Runs the command once per iteration, with the springs and anchors put back between iterations.
template <typename TCommand> void RunCommand(benchmark::State& state, TCommand&& command)
{
    testsupport::TRealCommandScene* scene = Scene();
    if (scene == nullptr) {
        state.SkipWithError("the shared meshes are missing");
        return;
    }
    simulation::TSimulationWorld& world = scene->World();
    const simulation::TSpringArrays springs = world.FSprings;
    const simulation::TAnchorSpringArrays anchors = world.FAnchorSprings;
    const std::int32_t committed = world.FSpringCount;
    TCommandContext context(world);
    std::int64_t made = 0;
    std::string hash;
    for (auto _ : state) {
        const std::int64_t before = world.FSprings.Count() + world.FAnchorSprings.Count();
        if (!command(context).Done) {
            state.SkipWithError("the command was refused");
            break;
        }
        state.PauseTiming();
        made += world.FSprings.Count() + world.FAnchorSprings.Count() - before;
        hash = StateHash(world);
        world.FSprings = springs;
        world.FAnchorSprings = anchors;
        world.FSpringCount = committed;
        world.SpringsChanged();
        state.ResumeTiming();
    }
    state.counters["springs/s"] = benchmark::Counter(double(made), benchmark::Counter::kIsRate);
    state.counters["made"] = double(made) / double(std::max<std::int64_t>(1, state.iterations()));
    state.SetLabel(hash);
}

void BM_RigidifyNeighborhoodReduction(benchmark::State& state)
{
    RunCommand(state, [](TCommandContext& context) {
        testsupport::TRealCommandScene& s = *Scene();
        app::editing::TRigidifyNeighborhoodParameters parameters;
        parameters.Distance = 2.0f;
        parameters.SpringReduction = true;
        return RigidifyByNeighborhood(context, &s.Suit(),
                                      TVertexSelection::Of(EveryTenth(s.Suit().VertexCount())), parameters);
    });
}
BENCHMARK(BM_RigidifyNeighborhoodReduction)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NailToCollision(benchmark::State& state)
{
    RunCommand(state, [](TCommandContext& context) {
        testsupport::TRealCommandScene& s = *Scene();
        return NailToCollision(context, &s.Suit(), TVertexSelection::Of(EveryTenth(s.Suit().VertexCount())),
                               0.1f, nullptr);
    });
}
BENCHMARK(BM_NailToCollision)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GenerateHairSprings(benchmark::State& state)
{
    testsupport::TRealCommandScene* scene = Scene();
    std::vector<std::int32_t> hairVertices;
    if (scene != nullptr) { // the head vertices and the hair near them, once
        TCommandContext context(scene->World());
        const auto kept =
            ComputeHeadVertices(context, &scene->Body(), TVertexSelection::Of(scene->HeadVertices()), 800);
        hairVertices = ShowHairVertices(context, TVertexSelection::Of(kept.Vertices), 5.0f).Vertices;
    }
    RunCommand(state, [&](TCommandContext& context) {
        return GenerateHairSprings(context, TVertexSelection::Of(hairVertices), 0.1f, "Body");
    });
}
BENCHMARK(BM_GenerateHairSprings)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
