// tl_drape: drapes a garment OBJ statically on a collision item OBJ, headless, writes the draped
// garment as OBJ and prints the figures of the run. The draped garment is the garment file with only
// its vertex coordinates changed, in that file's own units (the scale undone), so it lies over the
// item file it was draped on; a subdivided garment is written with its subdivided triangles.
//   tl_drape <item.obj> <garment.obj> <out.obj> [--scale S] [--frames N] [--iterations N]
//            [--subdivide L] [--no-floor] [--self-collision] [--threads N] [--gpu]
//            [--time-to-quality MAX] [--checker drape_check.py] [--picture drape.png]
// --picture draws the draped scene (the item and the garment, lit, framed by the camera) headless and
// saves it as PNG.
// --time-to-quality drapes again at rising "Nb iterations" (up to MAX), judges each drape with the drape
// checker in the item's own frame (coordinates divided by --scale) and prints the iterations at which its
// pass line is first met, or where the stretch stopped improving, with the ms per host frame there.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "app/DrapeView.h"
#include "foundation/CommandLine.h"
#include "foundation/FloatText.h"
#include "simulation/SimMesh.h"
#include "app/run/DrapeArguments.h"
#include "app/run/DrapeQuality.h"
#include "app/run/DrapeScene.h"
#include "foundation/SafeFiles.h"
#include "simulation/TetraMesher.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int cPictureWidth = 600, cPictureHeight = 800;

double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string Fixed(double value, int decimals)
{
    return tl::foundation::FormatGeneralFloat(value, decimals);
}

void Line(const char* name, const std::string& value)
{
    std::printf("  %-34s %s\n", name, value.c_str());
}

constexpr const char* cUsage = "usage: tl_drape <item.obj> <garment.obj> <out.obj> [--scale S] [--frames N] "
                               "[--iterations N] [--subdivide L] [--no-floor] [--self-collision] [--threads N] "
                               "[--gpu] [--time-to-quality MAX] [--checker drape_check.py] [--picture drape.png]\n";

int DrapeMain(int argc, char** argv)
{
    using namespace tl;
    // Every argument is checked, the output file included, before the long run starts.
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    // Asked for, the usage is the tool's report, as every tool's --help (a file of that name is "./--help").
    for (const std::string_view a : arguments)
        if (a == "--help" || a == "-h") {
            std::printf("%s", cUsage);
            return 0;
        }
    const app::TDrapeArguments parsed = app::ParseDrapeArguments(
        arguments, static_cast<std::int32_t>(std::thread::hardware_concurrency()));
    if (parsed.ShowUsage) {
        std::fprintf(stderr, "%s", cUsage);
        return 2;
    }
    if (!parsed.Error.empty()) {
        std::fprintf(stderr, "tl_drape: %s\n", parsed.Error.c_str());
        return 2;
    }
    const std::filesystem::path& itemFile = parsed.ItemFile;
    const std::filesystem::path& garmentFile = parsed.GarmentFile;
    const std::filesystem::path& outFile = parsed.OutputFile;
    const app::TDrapeSettings& settings = parsed.Settings;
    const std::int32_t frames = parsed.Frames;
    const std::int32_t qualitySweep = parsed.QualitySweep;
    const std::filesystem::path checker =
        parsed.Checker.empty() ? app::DefaultDrapeChecker() : parsed.Checker;

    if (qualitySweep > 0) {
        try {
            std::printf("tl_drape: time to quality of %s on %s, %d host frames per drape, %d threads\n",
                        garmentFile.filename().c_str(), itemFile.filename().c_str(), frames, settings.Threads);
            std::printf("  %-14s %-18s %-12s %-12s %s\n", "Nb iterations", "ms per host frame", "stretch %",
                        "inside %", "checker");
            const auto print = [](const app::TQualityPoint& p) {
                std::printf("  %-14d %-18s %-12s %-12s %s\n", p.Iterations, Fixed(p.MsPerHostFrame, 4).c_str(),
                            Fixed(p.Verdict.StretchPercent, 4).c_str(), Fixed(p.Verdict.InsidePercent, 4).c_str(),
                            p.Verdict.Line.c_str());
                std::fflush(stdout);
            };
            const app::TTimeToQuality found =
                app::FindTimeToQuality(itemFile, garmentFile, settings, frames, qualitySweep, checker, print);
            if (found.Chosen < 0 || !found.Points[std::size_t(found.Chosen)].Verdict.Ran) {
                std::fprintf(stderr, "tl_drape: no drape was judged\n");
                return 1;
            }
            const app::TQualityPoint& at = found.Points[std::size_t(found.Chosen)];
            std::printf("time to quality: %s at Nb iterations %d, %s ms per host frame (stretch %s %%)\n",
                        found.Passed ? "pass line met" : "pass line not met; stretch stopped improving",
                        at.Iterations, Fixed(at.MsPerHostFrame, 4).c_str(), Fixed(at.Verdict.StretchPercent, 4).c_str());
            return found.Passed ? 0 : 3;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tl_drape: %s\n", e.what());
            return 1;
        }
    }

    try {
        const auto importStart = Clock::now();
        auto scene = app::TDrapeScene::Load(itemFile, garmentFile, settings);
        const double importMs = MillisecondsSince(importStart);

        const auto runStart = Clock::now();
        scene->Drape(frames);
        const double runMs = MillisecondsSince(runStart);
        scene->SaveGarment(outFile);

        const app::TDrapeMeasures m = scene->Measure();
        const auto steps = std::int64_t(frames) * settings.SubSamples;
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("tl_drape: %s on %s, %d host frames of %d steps, %d iterations per step\n",
                    garmentFile.filename().c_str(), itemFile.filename().c_str(), frames, settings.SubSamples,
                    scene->World().FIterations);
        Line("particles", std::to_string(scene->World().FParticles.Count()));
        Line("springs", std::to_string(scene->World().FSprings.Count()));
        Line("item vertices", std::to_string(scene->Item().VertexCount()));
        Line("import (OBJ to ready world), ms", Fixed(importMs, 4));
        Line("ms per step", Fixed(runMs / double(steps), 4));
        Line("ms per host frame", Fixed(runMs / double(frames), 4));
        Line("collision distance", Fixed(settings.CollisionDistance, 4));
        Line("smallest distance to body plane", Fixed(m.MinPlaneDistance, 4));
        Line("max over-stretch beyond slack", Fixed(m.MaxOverStretch, 4));
        Line("springs over-stretched by > 0.05", Fixed(m.ShareOverStretched, 4));
        Line("max over-compression beyond slack", Fixed(m.MaxOverCompression, 4));
        Line("share of particles near the body", Fixed(m.ShareNearBody, 4));
        Line("particles no longer finite", std::to_string(m.NonFiniteParticles));
        Line("peak resident memory, MiB", std::to_string(usage.ru_maxrss / 1024));
        Line("state hash", scene->StateHash());
        Line("draped garment", outFile.string());
        if (!parsed.Picture.empty()) {
            // The garment's faces come from the draped OBJ just written: its vertex lines are the
            // engine's vertices one for one, subdivided or not.
            app::TDrapeView view(cPictureWidth, cPictureHeight);
            view.Show(scene->Item(), itemFile, "Body", {0.86f, 0.70f, 0.60f, 1.0f});
            view.Show(scene->Garment(), outFile, "Garment", {0.20f, 0.38f, 0.72f, 1.0f});
            view.FrameCamera();
            view.SavePicture(parsed.Picture);
            Line("picture", parsed.Picture.string());
        }
        if (m.NonFiniteParticles > 0) {
            // Written all the same, so the damage can be looked at; the run did not succeed.
            std::fprintf(stderr, "tl_drape: the drape diverged: %d particles are no longer finite\n",
                         m.NonFiniteParticles);
            return 1;
        }
    } catch (const simulation::EObjFileError& e) {
        std::fprintf(stderr, "tl_drape: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tl_drape: %s\n", e.what());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // What killed drapes left goes now, not at the next use of the same kind.
    tl::foundation::RemoveLeftPrivateFolders({tl::app::cDrapeFolderStem, tl::app::cGarmentFolderStem,
                                              tl::app::cCheckFolderStem, tl::simulation::cTetraFolderStem});
    return tl::foundation::RunToolMain("tl_drape", [&] { return DrapeMain(argc, argv); });
}
