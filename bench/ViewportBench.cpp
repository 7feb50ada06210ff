// The viewport's selection over the whole shared female body in view (about 17,000 vertices):
// a rectangle, a concave lasso and a visible-only rectangle (its triangle hierarchy built for each
// selection), each with the projection of every vertex through the viewer's last frame; the same
// occlusion test as one ray cast of the whole mesh per vertex, on 1% of the vertices; and a plain
// loop over the same vertices. The label is the count selected, so a fast but wrong change
// shows.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "app/DrapeView.h"
#include "app/editing/selection/Viewport.h"
#include "mesh/BaseMesh.h"
#include "scene/Camera.h"
#include "scene/Scene.h"
#include "scene/objects/Objects.h"
#include "scene/view/SceneBuffer.h"
#include "simulation/CollisionItem.h"
#include "tests/support/TestData.h"
#include "foundation/SafeFiles.h"

namespace {

using namespace tl;
using app::editing::TSelectionPoints;
using app::editing::TViewSelection;
using foundation::TPoint;
using foundation::TVector3f;
using foundation::TVector4f;

constexpr int cSide = 400;

struct TBodyInView
{
    TBodyInView()
    {
        const std::string text = testsupport::SharedAssetInHostUnits("female_generic.obj");
        if (text.empty())
            return;
        // Written in a folder of the benchmark's own: a link another put at a known name in the
        // temporary folder would take the mesh's bytes.
        const foundation::TPrivateFolder folder("tl-bench-viewport");
        if (folder.Path().empty())
            return;
        const std::filesystem::path obj = folder.Path() / "body.obj";
        std::ofstream(obj, std::ios::binary) << text;
        Body.LoadObj(obj);
        // The display mesh as the window shows it (file coordinates x100), for the ray cast per vertex.
        FreeForm = std::make_unique<mesh::TGLFreeForm>(nullptr);
        FreeForm->LoadFromFile(obj);
        FreeForm->MeshObjects()[0].Vertices().Scale(100.0f);
        FreeForm->StructureChanged();
        std::filesystem::remove(obj);
        Body.BuildVertexFaces();
        Body.ComputeNormals();
        Points.Fill(Body.FVertexPositions);

        app::PrepareHeadlessRendering();
        Scene = std::make_unique<scene::TGLScene>();
        auto& target = Scene->Objects().AddNewChild<scene::TGLDummyCube>();
        Camera = &Scene->Objects().AddNewChild<scene::TGLCamera>();
        Camera->SetTargetObject(&target);
        Camera->SetDepthOfView(10000);
        TVector3f min = Body.FVertexPositions[0], max = min;
        for (const TVector3f& p : Body.FVertexPositions)
            for (int a = 0; a < 3; ++a) {
                min[a] = std::min(min[a], p[a]);
                max[a] = std::max(max[a], p[a]);
            }
        const TVector3f centre{(min.X + max.X) / 2, (min.Y + max.Y) / 2, (min.Z + max.Z) / 2};
        target.Position().SetPoint(centre);
        Camera->Position().SetPoint(centre.X, centre.Y,
                                    centre.Z + (max.Y - min.Y) * 1.8f); // the body fills the view
        Viewer = std::make_unique<scene::TGLMemoryViewer>();
        Viewer->SetWidth(cSide);
        Viewer->SetHeight(cSide);
        Viewer->SetCamera(Camera);
        Viewer->Render();
        Loaded = true;
    }
    /// Every vertex through the last frame's projection, as the viewer's mouse does it.
    std::vector<TVector3f> Project()
    {
        std::vector<TVector4f> projected(Body.FVertexPositions.size());
        for (std::size_t i = 0; i < projected.size(); ++i) {
            const TVector3f& p = Body.FVertexPositions[i];
            projected[i] = {p.X, p.Y, p.Z, 1};
        }
        Viewer->Buffer().WorldToScreen(projected);
        std::vector<TVector3f> screen(projected.size());
        for (std::size_t i = 0; i < projected.size(); ++i)
            screen[i] = {projected[i].X, projected[i].Y, projected[i].Z};
        return screen;
    }

    simulation::TCollisionItem Body;
    std::unique_ptr<mesh::TGLFreeForm> FreeForm;
    TSelectionPoints Points;
    std::unique_ptr<scene::TGLScene> Scene;
    scene::TGLCamera* Camera = nullptr;
    std::unique_ptr<scene::TGLMemoryViewer> Viewer;
    bool Loaded = false;
};

TBodyInView& Body()
{
    static TBodyInView body; // loaded once for every benchmark
    return body;
}

template <typename TSelect> void RunSelection(benchmark::State& state, TSelect&& select)
{
    TBodyInView& b = Body();
    if (!b.Loaded) {
        state.SkipWithError("the shared female body is missing");
        return;
    }
    for (auto _ : state) {
        b.Points.PaintAll(app::editing::cNormalColor);
        select(b);
        benchmark::DoNotOptimize(b.Points.Colors().data());
    }
    state.counters["vertices"] = double(b.Points.Count());
    state.SetLabel(std::to_string(b.Points.CountSelectedVertices()) + " selected");
}

TViewSelection WholeView()
{
    TViewSelection selection;
    selection.Rect = app::editing::SelectionRect({0, 0}, {cSide, cSide}, cSide);
    return selection;
}

void BM_RectangleSelection(benchmark::State& state)
{
    RunSelection(state, [](TBodyInView& b) {
        (void)app::editing::SelectInView(b.Points, b.Project(), WholeView(), [] { return false; });
    });
}
BENCHMARK(BM_RectangleSelection)->Unit(benchmark::kMillisecond);

void BM_LassoSelection(benchmark::State& state)
{
    // A 64-pointed star over the middle of the body: concave, with many edges.
    app::editing::TLasso lasso;
    lasso.Start({cSide / 2, cSide / 2 - int(0.3 * cSide)});
    for (int i = 1; i < 128; ++i) {
        const double angle = i * 3.14159265358979 / 64, radius = (i % 2 ? 0.1 : 0.3) * cSide;
        lasso.Grow({cSide / 2 + int(radius * std::sin(angle)), cSide / 2 - int(radius * std::cos(angle))});
    }
    TViewSelection selection;
    selection.Shape = app::editing::TSelectionShape::ssLasso;
    selection.Lasso = lasso.WindowPolygon(cSide);
    RunSelection(state, [&](TBodyInView& b) {
        (void)app::editing::SelectInView(b.Points, b.Project(), selection, [] { return false; });
    });
}
BENCHMARK(BM_LassoSelection)->Unit(benchmark::kMillisecond);

void BM_VisibleOnlySelection(benchmark::State& state)
{
    RunSelection(state, [](TBodyInView& b) {
        const app::editing::TVisibilityTester tester(b.Body.FVertexPositions, b.Body.FTriangles);
        TViewSelection selection = WholeView();
        selection.Visibility = &tester;
        selection.Normals = b.Body.FVertexNormals;
        const TVector4f camera = b.Camera->AbsolutePosition();
        selection.Camera = {camera.X, camera.Y, camera.Z};
        (void)app::editing::SelectInView(b.Points, b.Project(), selection, [] { return false; });
    });
}
BENCHMARK(BM_VisibleOnlySelection)->Unit(benchmark::kMillisecond);

void BM_VisibleOnlyRayCastPerVertexOnePercent(benchmark::State& state)
{
    // The visible-only test as one ray cast of the whole mesh per vertex, on every 100th vertex
    // only: times 100 for the whole body.
    TBodyInView& b = Body();
    if (!b.Loaded) {
        state.SkipWithError("the shared female body is missing");
        return;
    }
    const TVector4f camera = b.Camera->AbsolutePosition();
    std::int32_t hidden = 0;
    for (auto _ : state) {
        hidden = 0;
        for (std::size_t v = 0; v < b.Body.FVertexPositions.size(); v += 100) {
            const TVector3f p = b.Body.FVertexPositions[v], n = b.Body.FVertexNormals[v];
            const TVector4f from{p.X + 0.01f * n.X, p.Y + 0.01f * n.Y, p.Z + 0.01f * n.Z, 1};
            const TVector4f towards = foundation::NormalizeVector4f(
                TVector4f{camera.X - from.X, camera.Y - from.Y, camera.Z - from.Z, 0});
            hidden += b.FreeForm->RayCastIntersect(from, towards) ? 1 : 0;
        }
    }
    state.SetLabel(std::to_string(hidden) + " of 1% hidden");
}
BENCHMARK(BM_VisibleOnlyRayCastPerVertexOnePercent)->Unit(benchmark::kMillisecond);

void BM_PlainVertexLoop(benchmark::State& state)
{
    // Every vertex read and every point painted once: the floor under the selections above.
    RunSelection(state, [](TBodyInView& b) {
        float sum = 0;
        for (const TVector3f& p : b.Body.FVertexPositions)
            sum += p.X + p.Y + p.Z;
        benchmark::DoNotOptimize(sum);
        b.Points.PaintAll(app::editing::cSelectedColor);
    });
}
BENCHMARK(BM_PlainVertexLoop)->Unit(benchmark::kMillisecond);

} // namespace
