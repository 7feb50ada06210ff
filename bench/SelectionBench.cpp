// Soft selection of 10 rings on the casual suit subdivided to about 10,000 vertices (every 500th
// vertex selected): the ring walk, the whole selection regrown every ring, and a plain pass over
// the same points' colours for scale.
#include <benchmark/benchmark.h>

#include "tests/support/SelectionMeshes.h"

namespace {

using namespace tl;

struct TSuitSelection
{
    TSuitSelection()
    {
        Loaded = testsupport::LoadSubdividedSuit(Suit, Host);
        if (Loaded)
            Points.Fill(Suit.FVertexPositions);
    }
    testsupport::TSuitHost Host;
    simulation::TCollisionItem Suit;
    app::editing::TSelectionPoints Points;
    bool Loaded = false;
};

TSuitSelection& Suit()
{
    static TSuitSelection suit; // loaded once for every benchmark
    return suit;
}

template <typename TApply> void RunSoftSelection(benchmark::State& state, TApply&& apply)
{
    TSuitSelection& s = Suit();
    if (!s.Loaded) {
        state.SkipWithError("the shared casual suit is missing");
        return;
    }
    for (auto _ : state) {
        s.Points.PaintAll(app::editing::cNormalColor);
        testsupport::SelectEvery500th(s.Points);
        apply(s);
        benchmark::DoNotOptimize(s.Points.Colors().data());
    }
    state.counters["vertices"] = double(s.Points.Count());
}

void BM_SoftSelectionRings(benchmark::State& state)
{
    RunSoftSelection(state, [](TSuitSelection& s) { s.Points.ApplySoftSelection(&s.Suit, 10); });
}
BENCHMARK(BM_SoftSelectionRings)->Unit(benchmark::kMillisecond);

void BM_SoftSelectionRegrown(benchmark::State& state)
{
    RunSoftSelection(state,
                     [](TSuitSelection& s) { testsupport::RegrowSoftSelection(s.Points, s.Suit, 10); });
}
BENCHMARK(BM_SoftSelectionRegrown)->Unit(benchmark::kMillisecond);

void BM_PlainColourPass(benchmark::State& state)
{
    RunSoftSelection(state, [](TSuitSelection& s) { benchmark::DoNotOptimize(s.Points.MarkedIndices()); });
}
BENCHMARK(BM_PlainColourPass)->Unit(benchmark::kMillisecond);

} // namespace
