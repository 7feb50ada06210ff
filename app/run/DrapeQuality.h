#pragma once
// Time to quality: the same drape at rising "Nb iterations", each judged by the independent drape checker
// (a python3 program with numpy and scipy) in the shared meshes' decimetre frame, until the checker's
// pass line is met or the stretch stops improving. The drape command and the drape benchmark share it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "app/run/DrapeScene.h"

namespace tl::app {

/// The checker's figures for one drape.
struct TDrapeVerdict
{
    bool Ran = false;           ///< the checker ran and gave a verdict
    bool Pass = false;          ///< its verdict was PASS
    float InsidePercent = -1.0f;  ///< garment vertices deeper inside the body than the threshold, %
    float StretchPercent = -1.0f; ///< garment edges stretched beyond 1.10 of their rest length, %
    std::string Line;           ///< the checker's verdict line, or why it did not run
};

/// One point of the sweep.
struct TQualityPoint
{
    std::int32_t Iterations = 0;   ///< "Nb iterations"
    double MsPerHostFrame = 0.0;   ///< the drape's time per host frame
    TDrapeVerdict Verdict;
};

struct TTimeToQuality
{
    std::vector<TQualityPoint> Points;
    /// The point where the pass line was first met, else the best stretch before it stopped improving;
    /// -1 when no point ran.
    std::int32_t Chosen = -1;
    bool Passed = false;
};

/// The checker beside the shared assets (../shared/tools/drape_check.py).
[[nodiscard]] std::filesystem::path DefaultDrapeChecker();

/// Writes the garment's rest shape and its draped shape in the item's own frame (coordinates divided by
/// `scale`) with the same faces, as the checker wants them: the faces of `garmentFile` when the garment
/// was not subdivided (quads stay quads), else the scene's triangles.
void WriteCheckerMeshes(const TDrapeScene& scene, const std::filesystem::path& garmentFile, float scale,
                        const std::filesystem::path& restOut, const std::filesystem::path& drapedOut);

/// Runs the checker on the scene's garment as it is now; figures of -1 when it did not run.
[[nodiscard]] TDrapeVerdict CheckDrape(const TDrapeScene& scene, const std::filesystem::path& itemFile,
                                       const std::filesystem::path& garmentFile, float scale,
                                       const std::filesystem::path& checker);

/// The project's own judge of a drape, for where the independent checker is missing: the checker's
/// figures and pass line, measured on the engine's meshes. A garment vertex below the tangent plane
/// of its nearest body vertex counts as inside (where the body is convex this counts a vertex
/// between the plane and the surface too: the judge errs towards failing); edges come from the
/// garment's triangles, each once. PASS when at most 1 % of the vertices are inside, at most 1 % of
/// the edges are longer than 1.10 times their rest length, the centre has dropped by at most 10 %
/// of the rest height, and the garment's box still meets the body's.
[[nodiscard]] TDrapeVerdict JudgeDrape(const simulation::TCollisionItem& body, std::span<const std::int32_t> triangles,
                                       std::span<const foundation::TVector3f> rest,
                                       std::span<const foundation::TVector3f> draped);

/// Drapes `frames` host frames at each "Nb iterations" of the sweep (1 .. 8, then by 2 to 20, then by
/// 4 up to maxIterations) and checks each. Stops at the first pass, or once two points in a row have not
/// lowered the stretch below the best so far. `report` is called after every point.
[[nodiscard]] TTimeToQuality FindTimeToQuality(const std::filesystem::path& itemFile,
                                               const std::filesystem::path& garmentFile,
                                               const TDrapeSettings& settings, std::int32_t frames,
                                               std::int32_t maxIterations, const std::filesystem::path& checker,
                                               const std::function<void(const TQualityPoint&)>& report = {});

} // namespace tl::app
