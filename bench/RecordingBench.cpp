// The viewer's display and recording frame rates in one run, as the program shows and records a
// simulation: a 640 x 800 viewer window (run under Xvfb) with the female body and the casual suit of
// the shared assets, drawn and swapped frame after frame; then the same frames each followed by an AVI
// frame of the viewer's size (Microsoft Video 1, the recorder's default, snapshot retrieval as the
// program asks; and uncompressed, the cost of taking the frames alone). The last line gives the
// display rate, the rate of the program's recording and their ratio.
#include "bench/BenchMeshes.h"
#include "scene/SceneObjects.h"
#include "scene/view/AVIRecorder.h"
#include "scene/view/SceneViewer.h"
#include "foundation/SafeFiles.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>

using namespace tl::scene;
using namespace tl::render;
using tl::bench::TMeshData;

namespace {

constexpr int cWidth = 640, cHeight = 800;

struct TWindowWorld : tl::bench::TBodyAndSuitScene
{
    TWindowWorld()
    {
        static int argc = 1;
        static char name[] = "bench_recording";
        static char* argv[] = {name, nullptr};
        qputenv("QT_QPA_PLATFORM", "xcb");
        App = std::make_unique<QApplication>(argc, argv);
        PrepareViewerPlatform();
        Viewer = std::make_unique<TGLSceneViewer>();
        Viewer->SetCamera(Camera);
        Viewer->Buffer().SetBackgroundColor(0x00403020);
        Viewer->resize(cWidth, cHeight);
        Viewer->show();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!(Viewer->isVisible() && Viewer->IsRenderingContextAvailable() && Viewer->width() == cWidth &&
                 Viewer->height() == cHeight) &&
               std::chrono::steady_clock::now() < deadline)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        Viewer->Refresh();
    }

    std::unique_ptr<QApplication> App;
    std::unique_ptr<TGLSceneViewer> Viewer;
};

TWindowWorld& World()
{
    // Kept to the end of the process: the rendering core's own statics go at exit in no fixed order.
    static TWindowWorld* world = new TWindowWorld;
    return *world;
}

double gDisplayFps = 0, gRecordingFps = 0;

/// One frame as the program shows it: the scene moves a little, the viewer draws and swaps.
void ShowFrame(TWindowWorld& w, int i)
{
    w.Meshes[1]->Position().SetPoint(0, 0.001f * float(i % 10), 0);
    w.Viewer->Refresh();
}

void BM_DisplayFrame(benchmark::State& state)
{
    TWindowWorld& w = World();
    if (!w.Viewer->IsRenderingContextAvailable()) {
        state.SkipWithError("no viewer window (run under xvfb-run -a)");
        return;
    }
    int i = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        ShowFrame(w, i++);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    gDisplayFps = double(state.iterations()) / seconds;
    state.counters["fps"] = gDisplayFps;
}

void BM_RecordedFrame(benchmark::State& state)
{
    TWindowWorld& w = World();
    if (!w.Viewer->IsRenderingContextAvailable()) {
        state.SkipWithError("no viewer window (run under xvfb-run -a)");
        return;
    }
    // In a folder of the benchmark's own: never a name in the temporary folder that another can know.
    const tl::foundation::TPrivateFolder folder("tl-recording-bench");
    if (folder.Path().empty()) {
        state.SkipWithError("no folder of its own could be made in the temporary folder");
        return;
    }
    const std::filesystem::path file = folder.Path() / "recorded.avi";
    TAVIRecorder recorder;
    recorder.SetFPS(30);
    recorder.SetWidth(cWidth);
    recorder.SetHeight(cHeight);
    recorder.SetImageRetrievalMode(TAVIImageRetrievalMode::irmSnapShot);
    recorder.SetSceneViewer(w.Viewer.get());
    recorder.SetFilename(file.string());
    // 0: the program's recorder (the default compressor); 1: uncompressed frames, the cost of taking
    // the frames alone.
    if (state.range(0) == 1) {
        recorder.SetCompressor(TAVICompressor::acShowDialog);
        recorder.EncoderChooser = [](const std::vector<tl::platform::avi::TAviEncoderInfo>&) {
            return tl::platform::avi::TAviEncoder::aeUncompressed;
        };
    }
    state.SetLabel(state.range(0) == 1 ? "uncompressed" : "Microsoft Video 1");
    if (!recorder.CreateAVIFile()) {
        state.SkipWithError("the recorder did not start");
        return;
    }
    int i = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        ShowFrame(w, i++);
        recorder.AddAVIFrame();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    recorder.CloseAVIFile();
    const double fps = double(state.iterations()) / seconds;
    if (state.range(0) == 0)
        gRecordingFps = fps;
    state.counters["fps"] = fps;
}

void BM_RecordingOverDisplay(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(gDisplayFps);
    state.counters["display_fps"] = gDisplayFps;
    state.counters["recording_fps"] = gRecordingFps;
    state.counters["ratio"] = gDisplayFps > 0 ? gRecordingFps / gDisplayFps : 0;
}

} // namespace

BENCHMARK(BM_DisplayFrame)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_RecordedFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_RecordingOverDisplay)->Iterations(1);
