// Material apply/unapply pairs through the state cache. Two materials drawn in turn (the usual case
// of neighbouring objects), a textured one in turn with a plain one, and one material drawn again and
// again. The rate is measured on llvmpipe; the GL calls per pair are counted on the recording table in
// the same run: "GLcalls/pair" with the cache warm, "fresh_calls/pair" for the same pair sent through
// a cache that starts from GL's initial state, and "saved/pair" their difference (the calls the warm
// cache dropped).
#include "render/GLContext.h"
#include "render/Material.h"
#include "render/MultitextureCoordinator.h"
#include "tests/support/EglFixture.h"
#include "tests/support/FakeContext.h"
#include "tests/support/RecordingGL.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <memory>

using namespace tl::render;

namespace {

struct TMaterialPair
{
    std::unique_ptr<TGLMaterial> A, B;

    explicit TMaterialPair(int kind)
    {
        A = std::make_unique<TGLMaterial>(nullptr);
        B = std::make_unique<TGLMaterial>(nullptr);
        A->FrontProperties().SetDiffuse({1, 0, 0, 1});
        A->SetFaceCulling(TFaceCulling::fcCull);
        B->FrontProperties().SetDiffuse({0, 0, 1, 0.5f});
        B->SetBlendingMode(TBlendingMode::bmTransparency);
        B->SetMaterialOptions({TMaterialOption::moNoLighting});
        if (kind == 1) {
            QImage picture(16, 16, QImage::Format_ARGB32);
            picture.fill(Qt::yellow);
            B->Texture().AssignPicture(picture);
            B->Texture().SetTextureMode(TGLTextureMode::tmModulate);
            B->Texture().SetDisabled(false);
        }
    }
    /// One pair per material: A then B (or A twice for the redundant case).
    void Draw(TRenderContextInfo& rci, int kind)
    {
        TGLMaterial& second = kind == 2 ? *A : *B;
        A->Apply(rci);
        while (A->UnApply(rci)) {
        }
        second.Apply(rci);
        while (second.UnApply(rci)) {
        }
    }
};

TRenderContextInfo PassOf(TGLContext& context)
{
    TRenderContextInfo rci;
    rci.GLStates = &context.GLStates();
    rci.PipelineTransformation = &context.PipelineTransformation();
    return rci;
}

/// GL calls per pair on the recording table: warm (one cache, many pairs) and through a fresh cache.
std::pair<double, double> CountCalls(int kind)
{
    constexpr int cPairs = 50;
    tl::testsupport::TRecordingGL gl;
    gl.FIntegers[GL_MAX_TEXTURE_SIZE] = 16384;
    gl.FIntegers[GL_MAX_LIGHTS] = 8;
    TMaterialPair pair(kind);
    double warm = 0;
    {
        tl::testsupport::TFakeContext context(gl);
        context.Activate();
        gl.Install();
        TRenderContextInfo rci = PassOf(context);
        pair.Draw(rci, kind); // upload and first states
        gl.Clear();
        for (int i = 0; i < cPairs; ++i)
            pair.Draw(rci, kind);
        warm = double(gl.Calls().size()) / (2.0 * cPairs);
        pair.A->DestroyHandles();
        pair.B->DestroyHandles();
        gl.Uninstall();
        context.Deactivate();
    }
    std::size_t cold = 0;
    // A fresh context whose texture is already there: every state of the pair is sent.
    for (int i = 0; i < 5; ++i) {
        tl::testsupport::TFakeContext context(gl);
        context.Activate();
        gl.Install();
        TRenderContextInfo rci = PassOf(context);
        pair.Draw(rci, kind);
        gl.Clear();
        TGLStateCache fresh;
        TRenderContextInfo coldRci = rci;
        coldRci.GLStates = &fresh;
        pair.Draw(coldRci, kind);
        cold += gl.Calls().size();
        pair.A->DestroyHandles();
        pair.B->DestroyHandles();
        gl.Uninstall();
        context.Deactivate();
    }
    return {warm, double(cold) / (2.0 * 5)};
}

void BenchMaterialPairs(benchmark::State& state)
{
    const int kind = int(state.range(0));
    const auto [warm, cold] = CountCalls(kind);
    tl::testsupport::EnsureServiceContext();
    auto context = tl::testsupport::MakeMemoryContext(16, 16);
    context->Activate();
    TRenderContextInfo rci = PassOf(*context);
    ThreadMultitextureCoordinator().MapTexCoordToMain();
    TMaterialPair pair(kind);
    pair.Draw(rci, kind); // warm-up: uploads and first states
    for (auto _ : state)
        pair.Draw(rci, kind);
    CurrentGL().Finish();
    pair.A->DestroyHandles();
    pair.B->DestroyHandles();
    context->Deactivate();
    state.counters["pairs/s"] =
        benchmark::Counter(2.0 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["GLcalls/pair"] = warm;
    state.counters["fresh_calls/pair"] = cold;
    state.counters["saved/pair"] = cold - warm;
    state.SetLabel(kind == 0 ? "opaque+transparent" : kind == 1 ? "opaque+textured" : "same material");
}

BENCHMARK(BenchMaterialPairs)->Arg(0)->Arg(1)->Arg(2)->UseRealTime();

} // namespace
