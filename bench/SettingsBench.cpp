// Loading and saving a settings file that holds a great many entries (a foreign or damaged file
// under the 16 MB bound): a file of n entries in the program's section is loaded (the program's
// keys read) and saved (read again, the keys written, the file replaced). Both follow its size.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/settings/IniFile.h"
#include "foundation/SafeFiles.h"

namespace {

namespace fs = std::filesystem;
using namespace tl;

constexpr int cProgramKeys = 150; ///< about the program's own settings

void BenchLoadAndSave(benchmark::State& state)
{
    // A folder of the benchmark's own: no name in the temporary folder that another can know.
    const foundation::TPrivateFolder scratch("tl-settings-bench");
    if (scratch.Path().empty()) {
        state.SkipWithError("no folder of its own could be made in the temporary folder");
        return;
    }
    const fs::path& folder = scratch.Path();
    const fs::path path = folder / "Tressloom.ini";
    std::string text = "[Settings]\n";
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        text += 'k';
        text += std::to_string(i);
        text += "=1\n";
    }
    std::ofstream(path, std::ios::binary) << text;
    std::size_t lines = 0;
    for (auto _ : state) {
        // Loaded: the program's keys read; saved: read again, the keys written, the file replaced.
        app::TIniReadResult loaded = app::ReadIniFile(path);
        for (int k = 0; k < cProgramKeys; ++k) {
            std::string key = "Program key ";
            key += std::to_string(k);
            benchmark::DoNotOptimize(loaded.File.ReadString("Settings", key));
        }
        app::TIniReadResult read = app::ReadIniFile(path);
        for (int k = 0; k < cProgramKeys; ++k) {
            std::string key = "Program key ";
            key += std::to_string(k);
            benchmark::DoNotOptimize(read.File.WriteString("Settings", key, "0"));
        }
        const app::TIniWriteResult written = app::WriteIniFile(folder / "Saved.ini", read.File);
        lines = read.File.Text().size();
        if (!written.Written)
            state.SkipWithError(written.Message.c_str());
    }
    state.counters["MB/s"] = benchmark::Counter(double(text.size()) * double(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
    std::string label = std::to_string(text.size());
    label += " bytes read, ";
    label += std::to_string(lines);
    label += " written";
    state.SetLabel(label);
}
BENCHMARK(BenchLoadAndSave)
    ->Arg(15'000)
    ->Arg(150'000)
    ->Arg(1'500'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
