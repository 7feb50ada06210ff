// The exchange benchmarks: the OBJ weld and subdivision tools on the real female body (converted to
// host units, as a host export gives it), and a 10,000-vertex pose sent and fetched back as ".pts"
// files through the DAZ Studio stand-in and the plug-in, polled every millisecond. Rates are vertices of the
// input per second; the label holds the size of the result, so a fast but wrong change shows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "bench/BenchHostPort.h"
#include "exchange/HostExchange.h"
#include "exchange/ObjTools.h"
#include "foundation/FloatText.h"
#include "foundation/ProcessRunner.h"
#include "simulation/EngineRoutines.h"
#include "tests/support/TestData.h"
#include "foundation/SafeFiles.h"

using namespace tl;
using namespace tl::exchange;
namespace fs = std::filesystem;

namespace {

/// A folder of the benchmark's own for the run, gone at its end: no name in the temporary folder that
/// another can know.
fs::path BenchFolder()
{
    static const foundation::TPrivateFolder folder("tl-exchange-bench");
    if (folder.Path().empty())
        throw std::runtime_error("no folder of its own could be made in the temporary folder");
    return folder.Path();
}

/// Writes the bytes whole at the name; false when they could not all be written (a full disk).
bool WriteWhole(const fs::path& file, const std::string& bytes)
{
    std::ofstream out(file, std::ios::binary);
    out << bytes;
    out.close();
    return bool(out);
}

/// The female body with every position times 10 / 243.84 (decimetres to host units), kept in memory;
/// empty when the shared asset folder is missing.
const std::string& BodyInHostUnits()
{
    static const std::string text = testsupport::SharedAssetInHostUnits("female_generic.obj");
    return text;
}

std::int64_t VertexCount(const std::string& text)
{
    std::int64_t n = 0;
    for (std::size_t at = 0; (at = text.find("\nv ", at)) != std::string::npos; ++at)
        ++n;
    return n + (text.rfind("v ", 0) == 0 ? 1 : 0);
}

void BenchWeldBody(benchmark::State& state)
{
    if (BodyInHostUnits().empty()) {
        state.SkipWithError("the shared asset folder is missing");
        return;
    }
    const fs::path file = BenchFolder() / "body.obj";
    if (!WriteWhole(file, BodyInHostUnits())) {
        state.SkipWithError(("cannot write " + file.string()).c_str());
        return;
    }
    const std::int64_t vertices = VertexCount(BodyInHostUnits());
    TWeldResult result;
    for (auto _ : state)
        result = WeldObjFile(file, 0.01f); // the panel's default distance
    state.counters["vertices/s"] =
        benchmark::Counter(double(vertices * std::int64_t(state.iterations())), benchmark::Counter::kIsRate);
    state.SetLabel(std::to_string(vertices) + " vertices, " + std::to_string(result.Removed.size()) +
                   " welded");
}

void BenchSubdivideBody(benchmark::State& state)
{
    if (BodyInHostUnits().empty()) {
        state.SkipWithError("the shared asset folder is missing");
        return;
    }
    const float subdivideLength = float(state.range(0)) / 10.0f; // the panel's value; the limit is / 100
    const std::int64_t vertices = VertexCount(BodyInHostUnits());
    std::size_t resultVertices = 0;
    for (auto _ : state) {
        TSubdivisionObj obj = ParseSubdivisionObj(BodyInHostUnits());
        SubdivideAndCompact(obj, subdivideLength / 100.0f);
        const std::string text = FormatSubdivisionObj(obj);
        benchmark::DoNotOptimize(text.data());
        resultVertices = obj.Positions.size();
    }
    state.counters["vertices/s"] =
        benchmark::Counter(double(vertices * std::int64_t(state.iterations())), benchmark::Counter::kIsRate);
    state.SetLabel(std::to_string(vertices) + " -> " + std::to_string(resultVertices) + " vertices");
}

using tl::bench::TRealClockPort;

// A pose sent and fetched back through the DAZ Studio stand-in and its plug-in: the program writes
// "send_verts.pts", the host applies it to a 10,000-vertex node (x 2.4384) and writes the node's
// vertices to "verts.pts" (/ 2.4384), which the program polls for, reads and checks. The figure is
// the whole request: script written and renamed, host poll, both plug-in calls, reply renamed,
// program poll, file read.
void BenchPtsRoundTripDaz(benchmark::State& state)
{
    constexpr int cSide = 100; // 100 x 100 vertices
    const fs::path program = BenchFolder() / "daz";
    const TExchangeFolders folders = TExchangeFolders::Under(program);
    folders.CreateAll();
    std::string grid;
    for (int i = 0; i < cSide; ++i)
        for (int j = 0; j < cSide; ++j)
            grid += "v " + std::to_string(i) + ".0 0.5 " + std::to_string(j) + ".0\n";
    for (int i = 0; i + 1 < cSide; ++i)
        for (int j = 0; j + 1 < cSide; ++j)
            grid += "f " + std::to_string(i * cSide + j + 1) + " " + std::to_string(i * cSide + j + 2) + " " +
                    std::to_string((i + 1) * cSide + j + 2) + " " + std::to_string((i + 1) * cSide + j + 1) +
                    "\n";
    if (!WriteWhole(program / "grid.obj", grid)) {
        state.SkipWithError(("cannot write " + (program / "grid.obj").string()).c_str());
        return;
    }

    foundation::TProgramRun run;
    run.Program = TL_DAZHOST_EXE;
    run.Arguments = {"--exchange",      folders.FExchangeFolder.string(),
                     "--plugin",        TL_SPANLINK_LIBRARY,
                     "--node",          "Grid=" + (program / "grid.obj").string(),
                     "--poll-ms",       "1",
                     "--time-limit-ms", "600000"};
    run.TimeLimitMs = 610'000;
    run.OutputFile = program / "host.log";
    // A stand-in that has not marked its folder in time is stopped: its own limit is minutes away, and
    // the loop's end is waited for on the way out.
    const auto stop = std::make_shared<std::atomic<bool>>(false);
    run.KeepWaiting = [stop] { return !*stop; };
    auto loop = std::async(std::launch::async, [run] { return foundation::RunProgram(run); });
    TRealClockPort port;
    THostExchange exchange(port, folders);
    exchange.SetPollInterval(1);
    if (!WaitForFile(port, folders.FExchangeFolder / "Daz Host.txt", 5000, 1)) {
        *stop = true;
        state.SkipWithError("the DAZ Studio stand-in did not start");
        return;
    }
    exchange.Start();
    std::vector<TVector3f> sent(std::size_t(cSide) * cSide);
    for (std::size_t i = 0; i < sent.size(); ++i)
        sent[i] = {float(i % 313) * 0.25f, float(i % 97), -float(i) * 0.01f};
    std::vector<TVector3f> received(sent.size());
    const TScriptLines script = {
        "noeud = Scene.findNodeByLabel(\"Grid\");",
        "support.affectVertices(noeud, JYX_echange + \"send_verts.pts\", 0, 0, 2.4384);",
        "support.writeTransformedVectors(noeud, JYX_echange + \"verts.pts\");"};
    for (auto _ : state) {
        WriteVertexFile(folders.FExchangeFolder / "send_verts.pts", sent, 1.0f);
        if (exchange.RequestVertices(script, "verts.pts", 5000, 1.0f, received) !=
            TRequestStatus::rsReplied) {
            state.SkipWithError(port.FLastMessage.c_str());
            break;
        }
    }
    exchange.SendCloseScript(true);
    loop.wait();
    float worst = 0.0f;
    for (std::size_t i = 0; i < sent.size(); ++i)
        worst = std::max({worst, std::fabs(received[i].X - sent[i].X), std::fabs(received[i].Y - sent[i].Y),
                          std::fabs(received[i].Z - sent[i].Z)});
    state.counters["vertices/s"] =
        benchmark::Counter(double(sent.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(std::to_string(sent.size()) + " vertices back, largest difference " +
                   foundation::FormatGeneralFloat(worst, 3));
    std::error_code ignored;
    fs::remove_all(program, ignored);
}

} // namespace

BENCHMARK(BenchWeldBody)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BenchSubdivideBody)->Arg(10)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BenchPtsRoundTripDaz)->Unit(benchmark::kMillisecond)->UseRealTime();
