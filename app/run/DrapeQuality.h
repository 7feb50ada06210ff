#pragma once
// Time to quality: the same drape at rising "Nb iterations", each judged by the independent drape checker
// (a python3 program with numpy and scipy) in the shared meshes' decimetre frame, until the checker's
// pass line is met or the stretch stops improving. The drape command and the drape benchmark share it.
// Where the checker is missing, the program's own judge gives the same figures by the same measure.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/run/DrapeScene.h"

namespace tl::app {

/// The stem of the drape checker's scratch folders (foundation::TPrivateFolder).
inline constexpr std::string_view cCheckFolderStem = "tl-check";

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

/// Writes the garment's rest shape and its draped shape in the item's own frame (the engine's
/// coordinates divided by 100 and by `scale`, the garment file's units) with the same faces, as the checker
/// wants them: the faces of `garmentFile` when the garment was not subdivided (quads stay quads), else the
/// scene's triangles. Returns what kept the garment file from being read (a FIFO or a file over the
/// bound put under its name since the load), empty when both files were written.
[[nodiscard]] std::string WriteCheckerMeshes(const TDrapeScene& scene, const std::filesystem::path& garmentFile, float scale,
                        const std::filesystem::path& restOut, const std::filesystem::path& drapedOut);

/// Runs the checker on the scene's garment as it is now; figures of -1 when it did not run.
[[nodiscard]] TDrapeVerdict CheckDrape(const TDrapeScene& scene, const std::filesystem::path& itemFile,
                                       const std::filesystem::path& garmentFile, float scale,
                                       const std::filesystem::path& checker);

/// A mesh's faces as its OBJ file lists them: every corner of every face, 0-based.
struct TObjFaces
{
    std::vector<std::int32_t> Corners;
    std::vector<std::int32_t> Starts{0}; ///< face count + 1 offsets into Corners
    std::int32_t VertexCount = 0;        ///< "v" lines of the file
    std::int32_t BadFaces = 0;           ///< faces left out for a corner that names no vertex
    std::string Error;                   ///< why the file could not be read; empty when it was
};

/// The faces of an OBJ file read as the drape checker reads them: comments cut at '#', a line ending
/// in a backslash joined to the next, the vertex number before any '/', negative numbers counted back from
/// the vertices read so far, faces of fewer than three corners ignored.
[[nodiscard]] TObjFaces ReadObjFaces(const std::filesystem::path& fileName);

/// The project's own judge of a drape, for where the independent checker is missing: the checker's
/// figures and pass line, measured as it measures them. A garment vertex is inside when its exact
/// signed distance to the body's triangles is below 0, the sign taken from the pseudo-normal of the
/// face, edge or vertex that holds the nearest point (the body's winding checked by its enclosed
/// volume); a vertex outside the body's box is outside. Edges are the garment's face edges, each
/// undirected edge once (a quad's diagonal is no edge). PASS when at most 1 % of the vertices are
/// inside, at most 1 % of the edges are longer than 1.10 times their rest length, the centre has moved
/// up or down by at most 10 % of the rest height, and the garment's box still meets the body's.
/// ERROR (Ran false) for meshes that do not match or faces that name no vertex.
[[nodiscard]] TDrapeVerdict JudgeDrape(const simulation::TCollisionItem& body, const TObjFaces& garmentFaces,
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
