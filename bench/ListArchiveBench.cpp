// Typed lists: building one item at a time with the default growth step, and reading archives
// (MB/s of archive bytes).
#include "foundation/VectorLists.h"

#include <benchmark/benchmark.h>

using namespace tl::foundation;

static void BenchAffineListAdd(benchmark::State& state)
{
    for (auto _ : state) {
        // A new list on each pass makes growth from empty, and the list's destruction, part of the
        // measured time.
        TAffineVectorList list;
        for (std::int64_t i = 0; i < state.range(0); ++i)
            list.Add(TVector3f{float(i), 1.0f, 2.0f});
        benchmark::DoNotOptimize(list.List());
    }
    // Counts single Add calls: 1 << 20 is 1,048,576 for each pass.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BenchAffineListAdd)->Arg(1 << 20);

static void BenchAffineListArchiveRead(benchmark::State& state)
{
    TAffineVectorList source;
    source.AddNulls(std::uint32_t(state.range(0)));
    const std::string archive = source.SaveToString();
    for (auto _ : state) {
        // Loading starts from an empty list every time, so no pass profits from storage left by
        // the one before.
        TAffineVectorList list;
        list.LoadFromString(archive);
        benchmark::DoNotOptimize(list.List());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(archive.size()));
}
BENCHMARK(BenchAffineListArchiveRead)->Arg(1 << 20);

static void BenchObjectListArchiveRead(benchmark::State& state)
{
    TPersistentObjectList source;
    // Many small lists instead of one large one, so the cost per object weighs on the rate.
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        auto* list = new TSingleList;
        list->AddNulls(16);
        source.Add(list);
    }
    const std::string archive = source.SaveToString();
    // The loop reads only the archive string, so the source is cleaned before timing.
    source.Clean();
    for (auto _ : state) {
        TPersistentObjectList list;
        list.LoadFromString(archive);
        // Cleaning is inside the timed loop, so the rate covers it as well as reading.
        list.Clean();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(archive.size()));
}
BENCHMARK(BenchObjectListArchiveRead)->Arg(10000);
