// The array forms of the vector routines over a million elements, matrix products and point transforms.
#include "foundation/VectorGeometry.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace tl::foundation;

// The array is normalised in place and not refilled between iterations, so from the second pass on
// the input already has about unit length.
static void BenchNormalizeVector3fArray(benchmark::State& state)
{
    std::vector<TVector3f> v(std::size_t(state.range(0)), TVector3f{1.0f, 2.0f, 3.0f});
    for (auto _ : state) {
        NormalizeVector3fArray(v.data(), std::int32_t(v.size()));
        benchmark::DoNotOptimize(v.data());
    }
    // The rate counts vectors, not passes: with the argument 1 << 20, ten iterations count as
    // 10,485,760 items.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BenchNormalizeVector3fArray)->Arg(1 << 20);

static void BenchLerpVector3fArray(benchmark::State& state)
{
    const std::size_t n = std::size_t(state.range(0));
    // The result array is allocated before the loop, so the time holds the interpolation and no
    // allocation.
    std::vector<TVector3f> a(n, TVector3f{1, 2, 3}), b(n, TVector3f{4, 5, 6}), r(n);
    for (auto _ : state) {
        LerpVector3fArray(a.data(), b.data(), std::int32_t(n), r.data(), 0.25f);
        benchmark::DoNotOptimize(r.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BenchLerpVector3fArray)->Arg(1 << 20);

static void BenchMultiplyMatrix4f(benchmark::State& state)
{
    // A chain of products, as the transform stack does when it walks a scene tree.
    const TMatrix4f step = MultiplyMatrix4f(AxisAngleRotationMatrix({1, 2, 3}, 0.01f),
                                            TranslationMatrixFromVector3f({0.1f, 0, 0}));
    // The product is carried from one iteration into the next, so each multiplication has to wait
    // for the one before it and the compiler cannot move the work out of the loop.
    TMatrix4f m = cIdentityMatrix4f;
    for (auto _ : state) {
        m = MultiplyMatrix4f(m, step);
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BenchMultiplyMatrix4f);

static void BenchTransformPoints(benchmark::State& state)
{
    const TMatrix4f m = MultiplyMatrix4f(AxisAngleRotationMatrix({1, 2, 3}, 0.5f),
                                         TranslationMatrixFromVector3f({1, 2, 3}));
    // The order of the declarators matters: src is built first, and dst takes its length from it.
    std::vector<TVector3f> src(std::size_t(state.range(0)), TVector3f{1, 2, 3}), dst(src.size());
    for (auto _ : state) {
        // One call per point, unlike the array routines above, so call or inlining costs are part
        // of the result.
        for (std::size_t i = 0; i < src.size(); ++i)
            dst[i] = TransformPoint3f(src[i], m);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BenchTransformPoints)->Arg(1 << 20);
