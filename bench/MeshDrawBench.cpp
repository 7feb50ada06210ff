// Drawing the shared meshes as the viewer draws a free form (the pass's state cache, filled polygons,
// lit), corner by corner and from buffer objects, side by side: once as loaded, and with new positions
// copied in before every draw as during a run. Measured on llvmpipe up to glFinish; the label carries
// a checksum of the picture, so both ways can be seen to draw the same.
#include "mesh/BaseMesh.h"
#include "render/GLContext.h"
#include "render/GLState.h"
#include "render/RenderContextInfo.h"
#include "tests/support/EglFixture.h"
#include "tests/support/TestData.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace {

using namespace tl;
using render::CurrentGL;

constexpr const char* cMeshes[] = {"male1591.obj", "female_casualsuit01.obj", "female_generic.obj"};
constexpr int cSize = 256;

std::string PictureChecksum()
{
    std::vector<std::uint8_t> pixels(std::size_t(cSize) * cSize * 4);
    CurrentGL().PixelStorei(GL_PACK_ALIGNMENT, 1);
    CurrentGL().ReadPixels(0, 0, cSize, cSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i)
        sum = sum * 31 + pixels[i];
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(sum));
    return text;
}

void BenchMeshDraw(benchmark::State& state)
{
    const bool buffers = state.range(0) != 0;
    const char* name = cMeshes[state.range(1)];
    const bool moving = state.range(2) != 0;
    const std::filesystem::path file = testsupport::SharedAsset(name);
    if (file.empty()) {
        state.SkipWithError("the shared asset folder is missing");
        return;
    }
    testsupport::EnsureServiceContext();
    auto context = testsupport::MakeMemoryContext(cSize, cSize);
    context->Activate();
    {
        mesh::TGLFreeForm mesh;
        mesh.LoadFromFile(file);
        mesh.MeshObjects().SetUseVBO(buffers);
        const mesh::TMeshObject& mo = mesh.MeshObjects()[0];
        const std::vector<foundation::TVector3f> rest(mo.Vertices().List(),
                                                      mo.Vertices().List() + mo.Vertices().Count());
        std::vector<foundation::TVector3f> positions = rest;

        auto& gl = CurrentGL();
        gl.MatrixMode(GL_PROJECTION);
        gl.LoadIdentity();
        gl.Ortho(-10, 10, -2, 18, -50, 50); // the figures stand about 16 units tall
        gl.MatrixMode(GL_MODELVIEW);
        gl.LoadIdentity();
        gl.Enable(GL_DEPTH_TEST);
        gl.Enable(GL_LIGHTING);
        gl.Enable(GL_LIGHT0);
        render::TRenderContextInfo rci;
        rci.GLStates = &context->GLStates();
        std::int64_t frame = 0;
        const auto draw = [&] {
            if (moving) {
                // A run's frame: every vertex somewhere new.
                const float dx = 0.001f * float(frame++ % 7);
                for (std::size_t i = 0; i < positions.size(); ++i)
                    positions[i].X = rest[i].X + dx;
                mesh.CopyEngineVertices(positions, {});
            }
            gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            mesh.BuildList(rci);
            gl.Finish();
        };
        draw(); // warm-up: uploads, corner layouts
        for (auto _ : state)
            draw();
        frame = 0;
        draw();
        state.SetLabel(std::string(name) + (buffers ? " buffers " : " corners ") +
                       (moving ? "moving " : "still ") + PictureChecksum());
        state.counters["draws/s"] =
            benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    }
    context->Deactivate();
}

BENCHMARK(BenchMeshDraw)
    ->ArgNames({"vbo", "mesh", "moving"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
