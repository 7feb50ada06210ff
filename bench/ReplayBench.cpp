// The replay of a 200-line history on the shared female body and casual suit, through the DAZ Studio
// stand-in inside the process, beside the same operations run directly in the same run: the two
// imports, then clicks, simulation parameters and vertex selections (soft, on the suit) in turn.
// The commands of the selection lines are not built yet: their slot only takes the selection, so
// those lines measure the replay's selection step. Each run starts on a new root with a new host.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "app/editing/history/HistoryList.h"
#include "tests/support/ReplayBed.h"
#include "tests/support/TestData.h"

using namespace tl;
using namespace tl::app;
namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

namespace {

// The whole history, its four opening lines included; the loop in History adds the other 196.
constexpr std::size_t cLines = 200;

// Writes both meshes to a folder of its own and pairs each label with its file. The order matters:
// Nodes[0] is the body and Nodes[1] the suit, whose vertices BenchReplay counts.
struct TBenchMeshes
{
    testsupport::TRunFolder Folder;
    std::vector<std::pair<std::string, fs::path>> Nodes;

    TBenchMeshes()
    {
        for (const auto& [label, asset] :
             {std::pair("Body", "female_generic.obj"), std::pair("Suit", "female_casualsuit01.obj")}) {
            const std::string text = testsupport::SharedAssetInHostUnits(asset);
            // A missing asset ends the loop with fewer than two nodes, which BenchReplay tests
            // before it starts a run.
            if (text.empty())
                return;
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement, before anything can read it.
            std::ofstream(Folder.Path() / asset, std::ios::binary) << text;
            Nodes.emplace_back(label, Folder.Path() / asset);
        }
    }
};

const TBenchMeshes& Meshes()
{
    static const TBenchMeshes meshes;
    return meshes;
}

/// One selection of the suit per line, a band of vertices that moves along the mesh.
TVertexList Band(std::size_t line, std::int32_t vertexCount)
{
    TVertexList band;
    const std::int32_t first = std::int32_t((line * 997) % std::size_t(vertexCount - 64));
    for (std::int32_t v = first; v < first + 64; ++v)
        band.push_back(v);
    return band;
}

/// The session's operations, run directly or recorded into lines.
std::vector<std::string> History(std::int32_t suitVertices)
{
    // The import lines name no item, so each follows the click that selects its item: the body for
    // the collision, the suit for the cloth.
    std::vector<std::string> lines{RecordChangeItemIndex("Body"),
                                   RecordImportCollision({0.3f, 0.6f, false, false}),
                                   RecordChangeItemIndex("Suit")};
    TDynamicParameterValues cloth;
    cloth.Stretch = cloth.Stiffness = 0.01f;
    cloth.NodeWeight = 1;
    cloth.DetectionDistance = 1;
    cloth.SelfCollisionDirection = 2;
    cloth.MakeCompatibleValue = 1;
    cloth.ExtensionCount = 3;
    cloth.ExtensionSlack = cloth.TetrasSlack = 0.01f;
    cloth.UseVerticesNeighborhood = true;
    cloth.Distance = 1;
    cloth.NeighborhoodSlack = 0.1f;
    cloth.DistanceMin = 0.5f;
    cloth.DetectionByExtension = true;
    lines.push_back(RecordImportCloth(cloth));
    // Starts at 4, where 4 % 3 = 1 gives a click on the suit, 5 a selection and 6 parameters. Each
    // selection therefore comes right after a click on the suit. Up to 199 this makes 66 clicks,
    // 65 selections and 65 parameter lines.
    for (std::size_t i = lines.size(); i < cLines; ++i) {
        switch (i % 3) {
        case 0: {
            TSimulationParameterValues values;
            values.UseGravity = true;
            values.Gravity = 0.5f + 0.01f * float(i % 50);
            values.NbSubSamples = 4;
            values.NbIterations = 2 + std::int32_t(i % 5);
            values.FastMove = 1;
            lines.push_back(RecordSimulationParameters(values));
            break;
        }
        case 1:
            lines.push_back(RecordChangeItemIndex("Suit"));
            break;
        default:
            lines.push_back(RecordChangeNodeWeight(2, {true, 3}, Band(i, suitVertices)));
            break;
        }
    }
    return lines;
}

/// The same operations by hand: the controls set, the clicks and imports made, the selections painted
/// and spread.
void RunDirectly(testsupport::TReplayRun& run, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines) {
        // Dereferenced without a test, so the lines must be ones that parse, as those from
        // History's recorders are meant to be.
        const TRecord record = *ReadRecord(line).Record;
        switch (record.Schema->Operation) {
        case TOperation::opChangeItemIndex:
            if (auto entry = FindSceneEntry(run.FImport.SceneList().Entries(), record.Label(0)))
                run.FBinding.ClickSceneItem(std::int32_t(*entry));
            break;
        case TOperation::opImportCollision:
            // The import call takes no values; the record's values reach it through the controls,
            // which must be set first.
            TReplayDispatcher::SetRecordControls(run.FBinding, record);
            run.FBinding.ImportCollisionItem();
            break;
        case TOperation::opImportCloth:
            TReplayDispatcher::SetRecordControls(run.FBinding, record);
            run.FBinding.ImportCloth();
            break;
        case TOperation::opSimulationParameters:
            TReplayDispatcher::SetRecordControls(run.FBinding, record);
            break;
        default:
            // The selection line before left the box checked. Clearing it here makes the check at
            // the end a real change, made once the weight, the iterations and the painted points
            // are in place.
            run.Control(cSoftSelectionBox).SetChecked(false);
            run.Control("Group node weight").SetValue(record.Real(0));
            run.Control(cSoftSelectionIterations).SetValue(record.Integer(2));
            run.FSelection.SetActiveMesh(run.FImport.ActiveItem());
            run.FSelection.Points().PaintIndices(*record.SelectedVertices(), app::editing::cSelectedColor);
            run.Control(cSoftSelectionBox).SetChecked(true);
            break;
        }
    }
}

// Argument 0 runs the lines by hand, 1 through the dispatcher. Each pass builds a new run and
// takes its fingerprint with the timing paused; a clock of its own measures the operations alone
// for the ms/line figure.
void BenchReplay(benchmark::State& state)
{
    const bool replay = state.range(0) == 1;
    if (Meshes().Nodes.size() != 2) {
        state.SkipWithError("the shared asset folder is missing");
        return;
    }
    std::vector<std::string> lines;
    std::string fingerprint;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        testsupport::TReplayRun run(Meshes().Nodes);
        run.FImport.RequestHostList();
        // Built on the first pass only and reused, because the bands depend on the suit's vertex
        // count.
        if (lines.empty()) {
            QString error;
            tools::TStubMesh suit;
            tools::ReadStubMesh(QString::fromStdString(Meshes().Nodes[1].second.string()), 1, suit, error);
            lines = History(std::int32_t(suit.Positions.size()));
        }
        std::int32_t commands = 0;
        // Stands in for the selection's command and counts its calls. The direct way does not go
        // through the dispatcher, so its label shows 0 selections.
        run.FDispatcher.Register(TOperation::opChangeNodeWeight,
                                 {nullptr, [&](const TRecord&) { ++commands; }});
        state.ResumeTiming();
        const auto start = TClock::now();
        if (replay) {
            const TReplayResult result = run.FDispatcher.Replay(run.FBinding, lines);
            if (result.End != TReplayEnd::reCompleted)
                state.SkipWithError(result.Message.c_str());
        } else {
            RunDirectly(run, lines);
        }
        seconds += std::chrono::duration<double>(TClock::now() - start).count();
        state.PauseTiming();
        // The run's sections are joined and hashed, so equal hashes in the two labels show that
        // both ways left the same state. Compare them within one build only: std::hash may differ
        // between libraries. The label keeps the last pass's hash.
        std::string all;
        for (const auto& [section, text] : run.Fingerprint())
            all += section + text;
        char hash[17];
        std::snprintf(hash, sizeof hash, "%016zx", std::hash<std::string>{}(all));
        fingerprint = std::string(" world ") + hash + ", " + std::to_string(commands) + " selections";
        if (!run.FPort.FMessages.empty())
            state.SkipWithError(run.FPort.FMessages.front().c_str());
        state.ResumeTiming();
    }
    // For example, 1.2 s over 3 passes of 200 lines gives 2 ms per line.
    state.counters["ms/line"] = 1000.0 * seconds / double(state.iterations()) / double(lines.size());
    state.SetLabel(std::string(replay ? "replay" : "direct") + ", " + std::to_string(lines.size()) +
                   " lines," + fingerprint);
}

} // namespace

BENCHMARK(BenchReplay)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("replay")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
