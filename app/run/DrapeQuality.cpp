// The sweep over "Nb iterations" and the drape checker's run and figures.
#include "app/run/DrapeQuality.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string_view>
#include <unistd.h>

#include "foundation/FloatText.h"
#include "simulation/CollisionItem.h"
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

TDrapeVerdict JudgeDrape(const simulation::TCollisionItem& body, std::span<const std::int32_t> triangles,
                         std::span<const foundation::TVector3f> rest, std::span<const foundation::TVector3f> draped)
{
    using foundation::TVector3f;
    TDrapeVerdict verdict;
    if (rest.size() != draped.size() || draped.empty() || body.FNormalVertices.empty()) {
        verdict.Line = "verdict: ERROR (own measure): the meshes do not match";
        return verdict;
    }
    std::int32_t inside = 0;
    TVector3f lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f}, restLo = lo, restHi = hi;
    double restCentreY = 0, drapedCentreY = 0;
    for (std::size_t v = 0; v < draped.size(); ++v) {
        const TVector3f p = draped[v];
        if (!std::isfinite(p.X) || !std::isfinite(p.Y) || !std::isfinite(p.Z)) {
            verdict.Line = "verdict: ERROR (own measure): the draped garment holds a non-finite vertex";
            return verdict;
        }
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], p[a]);
            hi[a] = std::max(hi[a], p[a]);
            restLo[a] = std::min(restLo[a], rest[v][a]);
            restHi[a] = std::max(restHi[a], rest[v][a]);
        }
        restCentreY += rest[v].Y;
        drapedCentreY += p.Y;
        const TNearest nearest = NearestItemVertex(body, p);
        TVector3f n = body.FVertexNormals[std::size_t(nearest.Vertex)];
        if (body.FInvertNormals)
            n = foundation::NegateVector3f(n);
        const float side = foundation::DotVector3f(
            foundation::SubtractVector3f(p, body.FVertexPositions[std::size_t(nearest.Vertex)]), n);
        inside += side < 0.0f ? 1 : 0;
    }
    // Every undirected edge of the faces once, as the checker counts them.
    std::vector<std::pair<std::int32_t, std::int32_t>> edges;
    for (std::size_t t = 0; t + 2 < triangles.size(); t += 3)
        for (int k = 0; k < 3; ++k) {
            const std::int32_t a = triangles[t + std::size_t(k)], b = triangles[t + std::size_t((k + 1) % 3)];
            if (a < 0 || b < 0 || std::size_t(a) >= draped.size() || std::size_t(b) >= draped.size())
                continue; // a removed face
            edges.emplace_back(std::min(a, b), std::max(a, b));
        }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::int32_t stretched = 0;
    for (const auto& [a, b] : edges) {
        const float restLength = foundation::DistanceVector3f(rest[std::size_t(a)], rest[std::size_t(b)]);
        const float length = foundation::DistanceVector3f(draped[std::size_t(a)], draped[std::size_t(b)]);
        stretched += restLength > 0.0f && length > 1.10f * restLength ? 1 : 0;
    }
    const float count = float(draped.size());
    verdict.Ran = true;
    verdict.InsidePercent = 100.0f * float(inside) / count;
    verdict.StretchPercent = edges.empty() ? 0.0f : 100.0f * float(stretched) / float(edges.size());
    const float restHeight = restHi.Y - restLo.Y;
    const float drop = float((restCentreY - drapedCentreY) / double(count));
    const bool dropped = restHeight > 0.0f && std::fabs(drop) > 0.10f * restHeight;
    TVector3f bodyLo{1e30f, 1e30f, 1e30f}, bodyHi{-1e30f, -1e30f, -1e30f};
    for (const std::int32_t v : body.FNormalVertices)
        for (int a = 0; a < 3; ++a) {
            bodyLo[a] = std::min(bodyLo[a], body.FVertexPositions[std::size_t(v)][a]);
            bodyHi[a] = std::max(bodyHi[a], body.FVertexPositions[std::size_t(v)][a]);
        }
    bool meets = true;
    for (int a = 0; a < 3; ++a)
        meets = meets && lo[a] <= bodyHi[a] && bodyLo[a] <= hi[a];
    verdict.Pass = verdict.InsidePercent <= 1.0f && verdict.StretchPercent <= 1.0f && !dropped && meets;
    verdict.Line = std::string("verdict: ") + (verdict.Pass ? "PASS" : "FAIL") +
                   " (own measure): inside the body " + foundation::FormatGeneralFloat(verdict.InsidePercent, 3) +
                   " % of the vertices; stretched past 1.10 " +
                   foundation::FormatGeneralFloat(verdict.StretchPercent, 3) + " % of the edges; drop " +
                   foundation::FormatGeneralFloat(restHeight > 0.0f ? 100.0f * drop / restHeight : 0.0f, 3) +
                   " % of the height" + (meets ? "" : "; the garment no longer meets the body");
    return verdict;
}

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
