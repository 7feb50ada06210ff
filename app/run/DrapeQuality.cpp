// The sweep over "Nb iterations" and the drape checker's run and figures.
#include "app/run/DrapeQuality.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string_view>
#include <unistd.h>

#include "foundation/FloatText.h"
#include "foundation/ProcessRunner.h"

namespace tl::app {

namespace {

constexpr int cCheckerTimeLimitMs = 120000;

/// The number after `key` in `text` (up to a '%', ';' or blank), or -1.
float NumberAfter(std::string_view text, std::string_view key)
{
    const std::size_t at = text.find(key);
    if (at == std::string_view::npos)
        return -1.0f;
    std::size_t first = at + key.size();
    while (first < text.size() && text[first] == ' ')
        ++first;
    std::size_t last = first;
    while (last < text.size() && text[last] != '%' && text[last] != ';' && text[last] != ' ' && text[last] != '\n')
        ++last;
    const auto value = foundation::TryParseFloat(text.substr(first, last - first));
    return value ? float(*value) : -1.0f;
}

void WriteVertices(std::ofstream& out, const std::vector<foundation::TVector3f>& positions, float scale)
{
    for (const foundation::TVector3f& p : positions)
        out << "v " << foundation::FormatGeneralFloat(p.X / scale, 9) << ' '
            << foundation::FormatGeneralFloat(p.Y / scale, 9) << ' ' << foundation::FormatGeneralFloat(p.Z / scale, 9)
            << '\n';
}

} // namespace

std::filesystem::path DefaultDrapeChecker()
{
    return std::filesystem::path(TL_SHARED_ASSETS_DIR).parent_path() / "tools" / "drape_check.py";
}

void WriteCheckerMeshes(const TDrapeScene& scene, const std::filesystem::path& garmentFile, float scale,
                        const std::filesystem::path& restOut, const std::filesystem::path& drapedOut)
{
    const simulation::TDynamicActor& garment = scene.Garment();
    const auto& pos = scene.World().FParticles.FPos;
    const std::vector<foundation::TVector3f>& rest = garment.FStartVertices;
    std::vector<foundation::TVector3f> draped(garment.FStartVertices.size());
    for (std::size_t v = 0; v < draped.size(); ++v)
        draped[v] = pos[static_cast<std::size_t>(garment.FParticleBase) + v];
    std::string faces;
    if (scene.Settings().GarmentSubdivideLength > 0.0f) {
        for (std::size_t f = 0; f + 2 < garment.FTriangles.size(); f += 3)
            if (garment.FTriangles[f] >= 0)
                faces += "f " + std::to_string(garment.FTriangles[f] + 1) + ' ' +
                         std::to_string(garment.FTriangles[f + 1] + 1) + ' ' +
                         std::to_string(garment.FTriangles[f + 2] + 1) + '\n';
    } else {
        std::ifstream in(garmentFile);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("f ", 0) == 0)
                faces += line + '\n';
    }
    for (const auto& [file, positions] :
         {std::pair{restOut, &rest}, std::pair{drapedOut, static_cast<const std::vector<foundation::TVector3f>*>(&draped)}}) {
        std::ofstream out(file);
        WriteVertices(out, *positions, scale);
        out << faces;
    }
}

TDrapeVerdict CheckDrape(const TDrapeScene& scene, const std::filesystem::path& itemFile,
                         const std::filesystem::path& garmentFile, float scale, const std::filesystem::path& checker)
{
    TDrapeVerdict verdict;
    static std::atomic<int> counter{0};
    const std::string stem = "tl-check-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    const std::filesystem::path rest = folder / (stem + "-rest.obj"), draped = folder / (stem + "-draped.obj"),
                                report = folder / (stem + ".txt");
    WriteCheckerMeshes(scene, garmentFile, scale, rest, draped);
    foundation::TProgramRun run;
    run.Program = "/usr/bin/python3"; // the checker's own interpreter, with Debian's numpy and scipy
    run.Arguments = {checker.string(), itemFile.string(), draped.string(), "--rest", rest.string(),
                     "--depth-threshold", "0.02", "--max-inside-frac", "0.01", "--max-stretch-frac", "0.02"};
    run.TimeLimitMs = cCheckerTimeLimitMs;
    run.OutputFile = report;
    const foundation::TProgramResult result = foundation::RunProgram(run);
    std::stringstream text;
    text << std::ifstream(report).rdbuf();
    const std::string output = text.str();
    for (const auto& file : {rest, draped, report}) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
    const std::size_t at = output.rfind("verdict: ");
    if (!result.Started || result.TimedOut || at == std::string::npos) {
        verdict.Line = "the drape checker did not run: " + (result.Error.empty() ? output : result.Error);
        return verdict;
    }
    verdict.Line = output.substr(at, output.find('\n', at) - at);
    verdict.Ran = verdict.Line.rfind("verdict: PASS", 0) == 0 || verdict.Line.rfind("verdict: FAIL", 0) == 0;
    verdict.Pass = verdict.Line.rfind("verdict: PASS", 0) == 0;
    verdict.StretchPercent = NumberAfter(output, "beyond 1.10:");
    const std::size_t inside = output.find("penetration:");
    if (inside != std::string::npos)
        verdict.InsidePercent = NumberAfter(output.substr(inside), "vertices (");
    return verdict;
}

TTimeToQuality FindTimeToQuality(const std::filesystem::path& itemFile, const std::filesystem::path& garmentFile,
                                 const TDrapeSettings& settings, std::int32_t frames, std::int32_t maxIterations,
                                 const std::filesystem::path& checker,
                                 const std::function<void(const TQualityPoint&)>& report)
{
    TTimeToQuality found;
    float bestStretch = -1.0f;
    std::int32_t sinceBest = 0;
    for (std::int32_t n = 1; n <= maxIterations; n += n < 8 ? 1 : n < 20 ? 2 : 4) {
        TDrapeSettings pointSettings = settings;
        pointSettings.Iterations = n;
        const auto scene = TDrapeScene::Load(itemFile, garmentFile, pointSettings);
        scene->Start();
        const auto start = std::chrono::steady_clock::now();
        for (std::int32_t f = 0; f < frames; ++f)
            scene->HostFrame();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        TQualityPoint point;
        point.Iterations = n;
        point.MsPerHostFrame = ms / double(frames);
        point.Verdict = CheckDrape(*scene, itemFile, garmentFile, settings.GarmentScale, checker);
        found.Points.push_back(point);
        if (report)
            report(point);
        if (!point.Verdict.Ran)
            break;
        const auto index = static_cast<std::int32_t>(found.Points.size()) - 1;
        if (point.Verdict.Pass) {
            found.Chosen = index;
            found.Passed = true;
            break;
        }
        if (bestStretch < 0.0f || point.Verdict.StretchPercent < bestStretch) {
            bestStretch = point.Verdict.StretchPercent;
            found.Chosen = index;
            sinceBest = 0;
        } else if (++sinceBest == 2) {
            break;
        }
    }
    return found;
}

} // namespace tl::app
