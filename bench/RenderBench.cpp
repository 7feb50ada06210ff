// The rendering core on llvmpipe (EGL surfaceless): state changes per second through the cache, a
// redundant request against a needed one and against calling GL directly; the cost of activating a
// context; a round trip through the service context thread.
#include "render/GLContextManager.h"
#include "render/GLState.h"
#include "tests/support/EglFixture.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace tl::render;

namespace {

// Keeps a 16 x 16 memory context active for as long as the object lives. The destructor's body
// runs before the member is destroyed, so the context is deactivated first and freed after.
struct TBenchContext
{
    TBenchContext() : FContext(tl::testsupport::MakeMemoryContext(16, 16)) { FContext->Activate(); }
    ~TBenchContext() { FContext->SetActive(false); }
    std::unique_ptr<TGLContext> FContext;
};

void BenchCacheRedundant(benchmark::State& state)
{
    TBenchContext bench;
    TGLStateCache& cache = bench.FContext->GLStates();
    // Sets the value once before the timing, so that the first request in the loop is already a
    // repeat.
    cache.SetDepthFunc(TComparisonFunction::cfLEqual);
    for (auto _ : state)
        cache.SetDepthFunc(TComparisonFunction::cfLEqual);
    state.counters["changes/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BenchCacheRedundant);

void BenchCacheNeeded(benchmark::State& state)
{
    TBenchContext bench;
    TGLStateCache& cache = bench.FContext->GLStates();
    bool flip = false;
    for (auto _ : state) {
        // The requests go cfLess, cfLEqual, cfLess and so on: from the second on, each differs
        // from the one before and cannot be answered as a repeat.
        cache.SetDepthFunc(flip ? TComparisonFunction::cfLEqual : TComparisonFunction::cfLess);
        flip = !flip;
    }
    state.counters["changes/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BenchCacheNeeded);

// The reference: the same requests straight to GL, each one a driver call.
void BenchDirectGL(benchmark::State& state)
{
    TBenchContext bench;
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    bool flip = false;
    for (auto _ : state) {
        gl.DepthFunc(flip ? GL_LEQUAL : GL_LESS);
        flip = !flip;
    }
    state.counters["changes/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BenchDirectGL);

void BenchActivateContext(benchmark::State& state)
{
    // No TBenchContext here, as it would hold the context active: each pass must go from inactive
    // to active and back.
    auto context = tl::testsupport::MakeMemoryContext(16, 16);
    for (auto _ : state) {
        context->Activate();
        context->Deactivate();
    }
    state.counters["activations/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BenchActivateContext)->UseRealTime();

void BenchActivateNested(benchmark::State& state)
{
    // The context is already active, so the pair in the loop is a second activation inside the
    // first and leaves the outer one standing.
    TBenchContext bench;
    for (auto _ : state) {
        bench.FContext->Activate();
        bench.FContext->Deactivate();
    }
    state.counters["activations/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BenchActivateNested);

void BenchServiceRoundTrip(benchmark::State& state)
{
    tl::testsupport::EnsureServiceContext();
    int runs = 0;
    for (auto _ : state)
        QueueServiceContextTask(nullptr, [&runs] { ++runs; });
    state.counters["round trips/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // The tasks count themselves: 999 runs in 1000 iterations would give "TASKS LOST".
    state.SetLabel(runs == int(state.iterations()) ? "every task ran" : "TASKS LOST");
}
// Real time, because the tasks run on the service thread and this thread's CPU time would leave
// their work out.
BENCHMARK(BenchServiceRoundTrip)->UseRealTime();

} // namespace
