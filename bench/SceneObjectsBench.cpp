// Draw cost per frame of the program's floor grid and of a 64 x 64 sphere on llvmpipe (surfaceless
// EGL, 512 x 512), from the display list as the viewer draws them and rebuilt every frame; ray casts
// per second against each geometric object.
#include "render/GLContext.h"
#include "render/GLContextManager.h"
#include "render/GLState.h"
#include "render/OpenGLAdapter.h"
#include "render/PipelineTransformation.h"
#include "render/platform/EglContext.h"
#include "scene/Camera.h"
#include "scene/objects/GeomObjects.h"
#include "scene/objects/Grids.h"
#include "scene/objects/Primitives.h"
#include "scene/objects/Quadrics.h"
#include "scene/Scene.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <memory>

using namespace tl::scene;
using namespace tl::render;
using namespace tl::foundation;

namespace {

// Times drawing a single object and casting rays against single objects. For drawing, a builder
// function fills an empty scene, and a shared frame loop adds a camera and a target, renders once
// to warm up, then times frames that either replay the object or first mark its structure as
// changed. The ray benchmark is a template run once per shape; it needs no context and reports
// rays per second and the share that hit.
constexpr int cSize = 512;

std::unique_ptr<TGLContext> MakeContext()
{
    // The platform is chosen and the context class registered before the manager is asked for a
    // context; the last argument overwrites a value already in the environment.
    setenv("TL_EGL_PLATFORM", "surfaceless", 1);
    platform::RegisterEglContextClass();
    std::unique_ptr<TGLContext> context = GLContextManager().CreateContext();
    context->SetDepthBits(24);
    context->CreateMemoryContext(0, cSize, cSize, 1);
    return context;
}

// A builder must add the object to be measured as the scene's first child, because the frame loop
// picks it by index 0.
void FloorGrid(TGLScene& scene)
{
    TGLXYZGrid& grid = scene.Objects().AddNewChild<TGLXYZGrid>();
    // The three scales share one range: -50 to 50 in steps of 5, which is 20 intervals per axis.
    // Only the X and Z parts are switched on below.
    for (TGLSamplingScale* s : {&grid.XSamplingScale(), &grid.YSamplingScale(), &grid.ZSamplingScale()}) {
        s->SetMin(-50);
        s->SetMax(50);
        s->SetStep(5);
    }
    grid.SetParts({TXYZGridPart::gpX, TXYZGridPart::gpZ});
    grid.SetPickable(false);
}

void Sphere64(TGLScene& scene)
{
    TGLSphere& sphere = scene.Objects().AddNewChild<TGLSphere>();
    sphere.SetRadius(2);
    sphere.SetSlices(64);
    sphere.SetStacks(64);
    sphere.Material().FrontProperties().Diffuse().SetColor(1, 0, 0, 0.5f);
}

/// Frames of a scene seen from above and aside, as the main window's camera sees the floor.
void BenchFrames(benchmark::State& state, const std::function<void(TGLScene&)>& build)
{
    // Argument 0 replays the object as it stands, 1 rebuilds it in every frame.
    const bool rebuild = state.range(0) != 0;
    std::unique_ptr<TGLContext> context = MakeContext();
    context->Activate();
    {
        TGLScene scene;
        build(scene);
        TGLCamera& camera = scene.Objects().AddNewChild<TGLCamera>();
        camera.Position().SetPoint(0, 30, 60);
        TGLBaseSceneObject& target = scene.Objects().AddNewChild<TGLBaseSceneObject>();
        // The target belongs to the same scene as the camera, so it is there when the camera is
        // applied below and lives as long as the camera does.
        camera.SetTargetObject(&target);
        TGLTransformation& stack = context->PipelineTransformation();
        // Clears the stack before the projection and then the camera's view are put on it; the
        // camera's position is read after that for the render context.
        stack.IdentityAll();
        camera.ApplyPerspective(stack, {0, 0, cSize, cSize}, cSize, cSize, 96);
        camera.Apply(stack);
        TRenderContextInfo rci;
        rci.GLStates = &context->GLStates();
        rci.PipelineTransformation = &stack;
        rci.cameraPosition = camera.AbsolutePosition();
        context->GLStates().SetViewPort({0, 0, cSize, cSize});
        // Only this child is rendered, so the camera and target add nothing to the frame's cost.
        TGLBaseSceneObject& object = scene.Objects().Children(0);
        TGLExtensionsAndEntryPoints& gl = CurrentGL();
        // The untimed first render builds the display list, so argument 0 measures replay alone.
        object.Render(rci);
        gl.Finish();
        for (auto _ : state) {
            if (rebuild)
                object.StructureChanged();
            gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            object.Render(rci);
            gl.Finish();
        }
        state.SetLabel(rebuild ? "list rebuilt every frame" : "display list");
    }
    // Runs after the inner block has destroyed the scene, whose objects may still need the current
    // context to release what they hold.
    context->Deactivate();
}

void BenchFloorGrid(benchmark::State& state)
{
    BenchFrames(state, FloorGrid);
}
BENCHMARK(BenchFloorGrid)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BenchSphere64(benchmark::State& state)
{
    BenchFrames(state, Sphere64);
}
BENCHMARK(BenchSphere64)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

/// Rays from a ring around the object towards points near its centre: about half hit.
template <class T>
void BenchRayCast(benchmark::State& state)
{
    TGLScene scene;
    T& object = scene.Objects().template AddNewChild<T>();
    // Moved and turned away from the origin, so an intersection has to account for the object's
    // placement.
    object.Position().SetPoint(1, 2, 3);
    object.Turn(30);
    std::int64_t hits = 0;
    int i = 0;
    for (auto _ : state) {
        // Steps round the ring one degree per ray; the factor converts degrees to radians.
        const float a = float(i % 360) * 0.0174533f;
        // Offsets run from -0.4 to 0.4 in steps of 0.05. As 17 and 360 share no factor, a pair of
        // angle and offset returns only after 6,120 rays.
        const float o = float(i % 17) * 0.05f - 0.4f;
        ++i;
        // Starts 5 units from the object's vertical axis; w is 1 for a point and 0 for the
        // direction. At parameter 5 the ray reaches (1, 2 + 1.5o, 3 + o): for i = 0, o = -0.4, it
        // runs from (6, 1.6, 3) to (1, 1.4, 2.6), near the centre (1, 2, 3).
        const TVector4f start{1 + 5 * std::cos(a), 2 + o, 3 + 5 * std::sin(a), 1};
        const TVector4f direction{-std::cos(a), 0.1f * o, -std::sin(a) + 0.2f * o, 0};
        TVector4f point, normal;
        hits += object.RayCastIntersect(start, direction, &point, &normal);
        benchmark::DoNotOptimize(point);
    }
    state.counters["rays"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // The lower bound of 1 keeps the division defined when no iteration ran.
    state.counters["hit_share"] = double(hits) / double(std::max<std::int64_t>(state.iterations(), 1));
}
// Each shape keeps the dimensions it is created with, so hit shares differ between shapes and
// belong beside the rates when comparing them.
BENCHMARK_TEMPLATE(BenchRayCast, TGLSphere);
BENCHMARK_TEMPLATE(BenchRayCast, TGLDisk);
BENCHMARK_TEMPLATE(BenchRayCast, TGLCone);
BENCHMARK_TEMPLATE(BenchRayCast, TGLCylinder);
BENCHMARK_TEMPLATE(BenchRayCast, TGLAnnulus);
BENCHMARK_TEMPLATE(BenchRayCast, TGLTorus);
BENCHMARK_TEMPLATE(BenchRayCast, TGLCapsule);
BENCHMARK_TEMPLATE(BenchRayCast, TGLSuperellipsoid);
BENCHMARK_TEMPLATE(BenchRayCast, TGLCube);
BENCHMARK_TEMPLATE(BenchRayCast, TGLPlane);

} // namespace
