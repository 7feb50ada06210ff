// The scene traversal's cost per object and frame for 10,000 small objects, with display lists
// and with direct drawing (llvmpipe, surfaceless EGL), and the cost of bringing every absolute
// matrix up to date after the top of the tree moved.
#include "render/GLContext.h"
#include "render/GLContextManager.h"
#include "render/GLState.h"
#include "render/OpenGLAdapter.h"
#include "render/PipelineTransformation.h"
#include "render/platform/EglContext.h"
#include "scene/Camera.h"
#include "scene/Scene.h"
#include "scene/SceneObjects.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

using namespace tl::scene;
using namespace tl::render;

namespace {

// Measures two costs of a tree of small objects: drawing it through the render traversal, and
// recomputing the absolute matrices below a moved parent. Both benchmarks build the same tree,
// which also keeps a flat list of its nodes, parents ahead of children. The drawing benchmark
// needs an active off-screen context before the tree exists and keeps it active until the tree is
// gone; the matrix benchmark uses no context. Both report time per object.
constexpr int cGroups = 100;
constexpr int cLeavesPerGroup = 99;
// 100 * (1 + 99) = 10,000: each group counts as an object beside its leaves. The top is left out,
// so the tree holds 10,001 nodes.
constexpr int cObjects = cGroups * (1 + cLeavesPerGroup); ///< below the top object

/// One small triangle.
class TSmallObject : public TGLSceneObject
{
public:
    using TGLSceneObject::TGLSceneObject;
    // With display lists this runs when a list is compiled; with direct drawing it runs in every
    // frame. No normals are sent, which suits the unlit material the tree gives each leaf.
    void BuildList(TRenderContextInfo&) override
    {
        TGLExtensionsAndEntryPoints& gl = CurrentGL();
        gl.Begin(GL_TRIANGLES);
        gl.Vertex3f(0, 0, 0);
        gl.Vertex3f(0.01f, 0, 0);
        gl.Vertex3f(0, 0.01f, 0);
        gl.End();
    }
};

/// A top object with 100 groups of 99 small objects spread over a 10 x 10 grid.
struct TBenchTree
{
    explicit TBenchTree(bool displayLists)
    {
        Top = &Scene.Objects().AddNewChild<TGLBaseSceneObject>();
        for (int g = 0; g < cGroups; ++g) {
            TGLBaseSceneObject& group = Top->AddNewChild<TGLBaseSceneObject>();
            // Centres the 10 x 10 grid on the top object: g = 37 gives x = 7 - 4.5 = 2.5 and y = 3
            // - 4.5 = -1.5.
            group.Position().SetPoint(float(g % 10) - 4.5f, float(g / 10) - 4.5f, 0);
            for (int i = 0; i < cLeavesPerGroup; ++i) {
                TSmallObject& leaf = group.AddNewChild<TSmallObject>();
                // Leaves span at most 0.72 plus the triangle's 0.01, less than the group spacing
                // of 1, so groups do not overlap. The last leaf, i = 98, lands at (0.24, 0.32).
                leaf.Position().SetPoint(float(i % 10) * 0.08f - 0.4f, float(i / 10) * 0.08f - 0.4f, 0);
                leaf.Material().SetMaterialOptions({tl::render::TMaterialOption::moNoLighting});
                if (!displayLists)
                    leaf.SetObjectStyle(leaf.ObjectStyle() + TGLObjectStyle::osDirectDraw);
            }
        }
        // Parents go in before their children, so a walk over the list meets an updated parent
        // first. The pointers do not own the nodes and are valid only while Scene keeps them.
        Objects.push_back(Top);
        for (int g = 0; g < Top->Count(); ++g) {
            Objects.push_back(&Top->Children(g));
            for (int i = 0; i < Top->Children(g).Count(); ++i)
                Objects.push_back(&Top->Children(g).Children(i));
        }
    }
    TGLScene Scene;
    TGLBaseSceneObject* Top = nullptr;
    std::vector<TGLBaseSceneObject*> Objects;
};

std::unique_ptr<TGLContext> MakeContext()
{
    setenv("TL_EGL_PLATFORM", "surfaceless", 1);
    platform::RegisterEglContextClass();
    std::unique_ptr<TGLContext> context = GLContextManager().CreateContext();
    context->SetDepthBits(24);
    context->CreateMemoryContext(0, 256, 256, 1);
    return context;
}

void BenchRenderTraversal(benchmark::State& state)
{
    const bool displayLists = state.range(0) != 0;
    std::unique_ptr<TGLContext> context = MakeContext();
    context->Activate();
    {
        // The inner block destroys the tree before the context is deactivated, so whatever its
        // objects release still finds a current context.
        TBenchTree tree(displayLists);
        TGLCamera& camera = tree.Scene.Objects().AddNewChild<TGLCamera>();
        camera.Position().SetPoint(0, 0, 20);
        TGLTransformation& stack = context->PipelineTransformation();
        stack.IdentityAll();
        camera.ApplyPerspective(stack, {0, 0, 256, 256}, 256, 256, 96);
        camera.Apply(stack);
        TRenderContextInfo rci;
        rci.GLStates = &context->GLStates();
        rci.PipelineTransformation = &stack;
        rci.cameraPosition = camera.AbsolutePosition();
        rci.objectsSorting = TGLObjectsSorting::osNone;
        context->GLStates().SetViewPort({0, 0, 256, 256});
        TGLExtensionsAndEntryPoints& gl = CurrentGL();
        tree.Top->Render(rci); // warm-up: the lists are compiled here
        // Waits for the warm-up's drawing, which would otherwise spill into the first timed frame.
        gl.Finish();
        for (auto _ : state) {
            gl.Clear(GL_COLOR_BUFFER_BIT);
            tree.Top->Render(rci);
            // Without this wait the loop would time only the issuing of commands, not their
            // execution.
            gl.Finish();
        }
        // Rate and invert together give seconds per object: 100 frames in 2 s are 1,000,000
        // objects, so 2 microseconds each.
        state.counters["per_object"] =
            benchmark::Counter(double(state.iterations()) * cObjects, benchmark::Counter::kIsRate |
                                                                          benchmark::Counter::kInvert);
        state.SetLabel(displayLists ? "display lists" : "direct drawing");
    }
    context->Deactivate();
}
// Wall time is used because llvmpipe rasterises on worker threads, which the main thread's CPU
// time would miss.
BENCHMARK(BenchRenderTraversal)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BenchMatrixUpdateAfterMovingTheTop(benchmark::State& state)
{
    TBenchTree tree(true);
    // Brings the matrices up to date once before timing, so the first iteration does not pay for
    // their initial computation.
    for (TGLBaseSceneObject* o : tree.Objects)
        (void)o->AbsoluteMatrix();
    float x = 0;
    for (auto _ : state) {
        // A new x in each iteration makes every move a real change of position.
        x += 0.001f;
        tree.Top->Position().SetX(x);
        for (TGLBaseSceneObject* o : tree.Objects)
            benchmark::DoNotOptimize(o->AbsoluteMatrix());
    }
    // The divisor is the list's size, 10,001, because the top's own matrix is read as well.
    state.counters["per_object"] = benchmark::Counter(double(state.iterations()) * double(tree.Objects.size()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BenchMatrixUpdateAfterMovingTheTop)->Unit(benchmark::kMicrosecond);

} // namespace
