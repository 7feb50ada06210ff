// The viewer's costs at 1280x720 on this machine's GL (llvmpipe headless): a frame of the scene buffer
// with the female body and the casual suit of the shared assets, the same triangles drawn by a minimal
// vertex-buffer loop with the same light (the floor of what the GL can do) and their ratio, a pick, and
// a recorded frame per encoder. The meshes are drawn by a plain scene object that compiles their
// triangles into a display list.
#include "render/GLState.h"
#include "render/OpenGLAdapter.h"
#include "render/PipelineTransformation.h"
#include "scene/view/AVIRecorder.h"
#include "scene/view/SceneBuffer.h"
#include "scene/SceneObjects.h"
#include "bench/BenchMeshes.h"
#include "tests/support/EglFixture.h"
#include "foundation/SafeFiles.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

using namespace tl::scene;
using namespace tl::render;
namespace avi = tl::platform::avi;
using tl::bench::TMeshData;

namespace {

constexpr int cWidth = 1280, cHeight = 720;

// The one scene and viewer that the benchmarks below share; the meshes and the camera come from
// the base. As a member, the viewer is constructed after the base and would be destroyed before
// it.
struct TWorld : tl::bench::TBodyAndSuitScene
{
    TWorld()
    {
        tl::testsupport::EnsureServiceContext();
        Viewer.SetWidth(cWidth);
        Viewer.SetHeight(cHeight);
        Viewer.SetCamera(Camera);
        Viewer.Buffer().SetBackgroundColor(0x00403020);
        // A first frame is drawn here so that work done only once falls outside the timed loops.
        Viewer.Render();
    }
    // GL may queue commands and return early; waiting for them makes a measured frame include its
    // drawing and not just its submission. The context is made current only for this call.
    void Finish()
    {
        TGLContext& c = *Viewer.Buffer().RenderingContext();
        c.Activate();
        CurrentGL().Finish();
        c.Deactivate();
    }

    TGLMemoryViewer Viewer;
};

// Built on the first call, by whichever benchmark runs first, so callers fetch it before their
// timed loop.
TWorld& World()
{
    // Kept to the end of the process: the rendering core's own statics go at exit in no fixed order.
    static TWorld* world = new TWorld;
    return *world;
}

// Mean frame times in ms, left by the two frame benchmarks for the ratio benchmark; each stays 0
// until its benchmark has run.
double gSceneMs = 0, gMinimalMs = 0;

// Takes the total seconds of all iterations: 0.5 s over 100 iterations gives 5 ms and 200 fps. The
// library may call a benchmark several times while it settles the iteration count; each call
// overwrites the stored value, so the last one stays.
void Report(benchmark::State& state, double seconds, double& store)
{
    const double ms = seconds * 1000.0 / double(state.iterations());
    store = ms;
    state.counters["ms_per_frame"] = ms;
    state.counters["fps"] = 1000.0 / ms;
}

void BM_SceneBufferFrame(benchmark::State& state)
{
    TWorld& w = World();
    state.counters["vertices"] = double(w.Body.VertexCount + w.Suit.VertexCount);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        w.Viewer.Render();
        w.Finish();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    Report(state, total, gSceneMs);
}

// Draws both meshes with direct GL calls in the viewer's own context, using the matrices the
// viewer last set. The buffers are filled before the loop, so uploading is not timed.
void BM_MinimalVertexBufferLoop(benchmark::State& state)
{
    TWorld& w = World();
    TGLContext& c = *w.Viewer.Buffer().RenderingContext();
    w.Viewer.Render(); // leaves the camera's matrices and the light in the stack and the cache
    c.Activate();
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    const TMatrix4f projection = c.PipelineTransformation().ProjectionMatrix();
    const TMatrix4f view = c.PipelineTransformation().ViewMatrix();
    // Two buffers per mesh, vertices at the even index and triangle indices at the odd one: the
    // suit (i = 1) uses buffers 2 and 3.
    GLuint buffers[4];
    gl.GenBuffers(4, buffers);
    const TMeshData* meshes[2] = {&w.Body, &w.Suit};
    for (int i = 0; i < 2; ++i) {
        gl.BindBuffer(GL_ARRAY_BUFFER, buffers[i * 2]);
        // BufferData wants bytes, hence the factor 4 for each float here and each 32-bit index
        // below.
        gl.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(meshes[i]->Interleaved.size() * 4), meshes[i]->Interleaved.data(),
                      GL_STATIC_DRAW);
        gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[i * 2 + 1]);
        gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(meshes[i]->Indices.size() * 4), meshes[i]->Indices.data(),
                      GL_STATIC_DRAW);
    }
    const float diffuse[4] = {0.8f, 0.6f, 0.5f, 1};
    const float eye[4] = {0, 0, 0, 1};
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        gl.Viewport(0, 0, cWidth, cHeight);
        // About the viewer's background, whose lowest byte is red: 0x20 is 32, and 32 / 256 =
        // 0.125.
        gl.ClearColor(0.125f, 0.19f, 0.25f, 1);
        gl.Enable(GL_DEPTH_TEST);
        gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        gl.MatrixMode(GL_PROJECTION);
        gl.LoadMatrixf(&projection.X.X);
        gl.MatrixMode(GL_MODELVIEW);
        // GL transforms a light position by the modelview matrix current at the call. The identity
        // must therefore be loaded before the light is set and the view only after it; otherwise
        // the light would sit at the world's origin.
        gl.LoadIdentity();
        gl.Lightfv(GL_LIGHT0, GL_POSITION, eye); // the light rides with the camera
        gl.Enable(GL_LIGHT0);
        gl.Enable(GL_LIGHTING);
        gl.LoadMatrixf(&view.X.X);
        gl.Materialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
        gl.EnableClientState(GL_VERTEX_ARRAY);
        gl.EnableClientState(GL_NORMAL_ARRAY);
        for (int i = 0; i < 2; ++i) {
            gl.BindBuffer(GL_ARRAY_BUFFER, buffers[i * 2]);
            gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[i * 2 + 1]);
            // The pointer calls record the array buffer bound at that moment, so the binds come
            // first. Their last argument is then a byte offset: a vertex is six floats (24 bytes),
            // the position at 0 and the normal at 12.
            gl.VertexPointer(3, GL_FLOAT, 24, nullptr);
            gl.NormalPointer(GL_FLOAT, 24, reinterpret_cast<const void*>(12));
            gl.DrawElements(GL_TRIANGLES, GLsizei(meshes[i]->Indices.size()), GL_UNSIGNED_INT, nullptr);
        }
        gl.DisableClientState(GL_NORMAL_ARRAY);
        gl.DisableClientState(GL_VERTEX_ARRAY);
        // Waits inside the timed span, as the scene buffer's benchmark does, so that the two times
        // can be compared.
        gl.Finish();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    // Bindings are cleared and buffers deleted while the context is still current; the viewer goes
    // on using this context afterwards.
    gl.BindBuffer(GL_ARRAY_BUFFER, 0);
    gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    gl.DeleteBuffers(4, buffers);
    c.Deactivate();
    Report(state, total, gMinimalMs);
}

// Measures nothing itself: it divides the two stored means, so 6 ms over 4 ms gives 1.5. The ratio
// is 0 when the minimal loop has not run.
void BM_SceneBufferOverMinimalLoop(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(gSceneMs);
    state.counters["scene_buffer_ms"] = gSceneMs;
    state.counters["minimal_loop_ms"] = gMinimalMs;
    state.counters["ratio"] = gMinimalMs > 0 ? gSceneMs / gMinimalMs : 0;
}

void BM_Pick(benchmark::State& state)
{
    TWorld& w = World();
    w.Viewer.Render();
    TGLBaseSceneObject* hit = nullptr;
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        hit = w.Viewer.Buffer().GetPickedObject(cWidth / 2, cHeight / 2);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["ms_per_pick"] = total * 1000.0 / double(state.iterations());
    // Shows whether the last pick at the view's centre found an object, since a pick that hits
    // nothing could look fast.
    state.counters["hit"] = hit ? 1 : 0;
}

void BM_RecordedFrame(benchmark::State& state)
{
    TWorld& w = World();
    const std::vector<avi::TAviEncoderInfo> encoders = avi::OfferedEncoders();
    // The benchmark's argument is an index into the offered encoders; at() throws if the list is
    // shorter than the registered range needs.
    const avi::TAviEncoderInfo& encoder = encoders.at(std::size_t(state.range(0)));
    state.SetLabel(encoder.Caption);
    // In a folder of the benchmark's own: never a name in the temporary folder that another can know.
    const tl::foundation::TPrivateFolder folder("tl-viewer-bench");
    if (folder.Path().empty()) {
        state.SkipWithError("no folder of its own could be made in the temporary folder");
        return;
    }
    const std::filesystem::path file = folder.Path() / "recorded.avi";
    // Declared after the folder and the encoder list, so it is destroyed before either of them.
    TAVIRecorder recorder;
    recorder.SetFPS(30);
    recorder.SetWidth(cWidth);
    recorder.SetHeight(cHeight);
    recorder.SetImageRetrievalMode(TAVIImageRetrievalMode::irmSnapShot);
    recorder.SetNonVisualViewer(&w.Viewer);
    recorder.SetCompressor(TAVICompressor::acShowDialog);
    // Answers the encoder choice in code with the entry under test. It captures a reference into
    // the encoder list, which must outlive the recorder's use of it.
    recorder.EncoderChooser = [&](const std::vector<avi::TAviEncoderInfo>&) { return encoder.Encoder; };
    recorder.SetFilename(file.string());
    if (!recorder.CreateAVIFile()) {
        state.SkipWithError("the recorder did not start");
        return;
    }
    // Drawing and recording are summed apart: 5 ms to draw and 15 ms to add give 15 ms per
    // recorded frame but 50 fps. GL work still queued when Render returns may fall into the
    // recording part.
    double record = 0, frame = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        w.Viewer.Render();
        const auto t1 = std::chrono::steady_clock::now();
        recorder.AddAVIFrame();
        const auto t2 = std::chrono::steady_clock::now();
        frame += std::chrono::duration<double>(t1 - t0).count();
        record += std::chrono::duration<double>(t2 - t1).count();
    }
    // Closing the file comes after the loop, so its cost is in neither sum.
    recorder.CloseAVIFile();
    const double n = double(state.iterations());
    state.counters["ms_per_recorded_frame"] = record * 1000.0 / n;
    state.counters["fps_with_recording"] = n / (record + frame);
}

} // namespace

// Benchmarks run in the order they are registered, so both frame benchmarks must stay above the
// ratio that reads their results.
BENCHMARK(BM_SceneBufferFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MinimalVertexBufferLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SceneBufferOverMinimalLoop)->Iterations(1);
BENCHMARK(BM_Pick)->Unit(benchmark::kMillisecond)->MinTime(1.0);
// DenseRange includes both ends: five runs, for encoders 0 to 4.
BENCHMARK(BM_RecordedFrame)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->MinTime(2.0);
