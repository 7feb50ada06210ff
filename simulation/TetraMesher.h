#pragma once
// Stiffening a closed surface from the inside: the external mesher gmsh fills the enclosed volume
// with tetrahedra, and every node it adds becomes a particle and every tetrahedron edge a spring.
// Nothing reaches the world unless the mesher's whole output was read and checked first.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/VectorGeometry.h"

namespace tl::simulation {

/// The stem of the mesher's scratch folders (foundation::TPrivateFolder).
inline constexpr std::string_view cTetraFolderStem = "tl-tetra";

using foundation::TVector3f;

class TEngineHost;

/// The mesher ran and failed, or wrote no volume mesh that can be read. Stopped at its time limit, the
/// message is followed by that ("\"gmsh\" did not finish within 300000 ms and was stopped.").
inline constexpr const char* cTetraFailureMessage = "GMSH was not able to generate Tetra elements!";
/// Followed by why: the mesher's mesh reads well, but the program's check of it against the surface
/// it was given refuses it.
inline constexpr const char* cTetraMismatchMessage =
    "The tetrahedral mesh does not match the cloth's surface: ";
/// Followed by what stopped it: the mesher never ran (the surface, its files, its program).
inline constexpr const char* cTetraNotRunMessage = "The tetrahedral filling could not run the mesher: ";
/// Followed by why: the mesher's mesh is good, but the world cannot take it as it stands.
inline constexpr const char* cTetraNotAddedMessage = "The tetrahedral filling cannot be added: ";
inline constexpr const char* cTetraErrorStatus = "Error in Tetra generation";
inline constexpr const char* cTetraSpringsStatus = "Generating springs...";
inline constexpr const char* cDefaultGmshProgram = "gmsh"; ///< looked up on PATH
inline constexpr int cGmshTimeLimitMs = 300'000;           ///< a stuck mesher is killed after this
inline constexpr std::int32_t cMaxTetraNodes = 1 << 30;    ///< node numbers stay below 2^30

/// Where the mesher runs and with which files. The files are named after the OBJ file of the
/// actor: B = that name with the extension ".msh" (the surface), B + ".geo" (the script) and
/// B + ".msh" (the mesher's output), in a private folder under the system's temporary folder (never
/// beside the OBJ, where a user's own files of those names may be). The folder goes when the run ends.
struct TTetraSettings
{
    std::filesystem::path ObjFile; ///< the actor's exchange OBJ; only its file name is used
    std::string GmshPath;          ///< empty: "gmsh" from PATH
    int TimeLimitMs = cGmshTimeLimitMs;
    /// Called between short slices of the wait on the mesher; false stops the mesher (killed with
    /// whatever it started, and reaped) and the run ends Stopped. The engine passes its host's pump.
    std::function<bool()> KeepWaiting = nullptr;
};

/// The engine host's pump as the mesher's KeepWaiting: the window stays live while the mesher runs,
/// and the close stops it.
[[nodiscard]] std::function<bool()> PumpWhileWaiting(TEngineHost& host);

/// The mesher's volume mesh, as read back and checked. Node k < SurfaceNodeCount is surface vertex
/// k (same position); the nodes after them are the interior nodes the mesher added.
struct TTetraMesh
{
    std::int32_t SurfaceNodeCount = 0;
    std::vector<TVector3f> Nodes;                        ///< every node, 0-based, surface units
    std::vector<std::array<std::int32_t, 4>> Tetrahedra; ///< 0-based node indices
    /// Distinct tetrahedron edges, lower node first, ascending.
    std::vector<std::pair<std::int32_t, std::int32_t>> Edges;

    [[nodiscard]] std::span<const TVector3f> InteriorNodes() const
    {
        return std::span<const TVector3f>(Nodes).subspan(std::size_t(SurfaceNodeCount));
    }
};

/// The outcome of a mesher run. On failure Error is the message the user sees and Detail says why
/// (for the log); the mesh is then empty.
struct TTetraResult
{
    bool Succeeded = false;
    TTetraMesh Mesh;
    std::string Error;
    std::string Detail;
    /// The host's pump brought the close (while the mesher ran or before the filling): the mesher is
    /// gone, nothing was added, nothing is to be shown.
    bool Stopped = false;
};

/// Receives the interior particles and the springs. The world adapter implements it.
class TTetraSink
{
public:
    TTetraSink() = default;
    virtual ~TTetraSink() = default;
    TTetraSink(const TTetraSink&) = delete;
    TTetraSink& operator=(const TTetraSink&) = delete;

    /// Creates a particle of the world only (no owner actor) at the position; returns its world index.
    virtual std::int32_t AddParticle(TVector3f pos) = 0;
    /// A spring between two world particles, lower index first.
    virtual void AddSpring(std::int32_t a, std::int32_t b, float slack) = 0;
};

/// Triangles of faces with three or four corners (0-based); a quad (a, b, c, d) gives the
/// triangles (a, b, c) and (c, d, a).
[[nodiscard]] std::vector<std::int32_t> TrianglesOfFaces(std::span<const std::vector<std::int32_t>> faces);

/// Why the surface cannot enclose a volume (out-of-range or repeated corners, an edge not shared by
/// exactly two triangles, a vertex on no triangle, a non-finite position, too many vertices); empty
/// when it can.
[[nodiscard]] std::string CheckClosedSurface(std::span<const TVector3f> vertices,
                                             std::span<const std::int32_t> triangles);

/// The surface as a version 2.0 ASCII mesh: nodes numbered from 1, one element per triangle.
[[nodiscard]] std::string GmshSurfaceText(std::span<const TVector3f> vertices,
                                          std::span<const std::int32_t> triangles);

/// The three-line script that merges the surface file and fills the volume it bounds.
[[nodiscard]] std::string GmshScriptText(const std::filesystem::path& surfaceFile);

/// The mesher's arguments: 3D meshing into the version 2 text format, element sizes so large that
/// no node is added on the surface, the output file named explicitly.
[[nodiscard]] std::vector<std::string> GmshArguments(const std::filesystem::path& scriptFile,
                                                     const std::filesystem::path& outputFile);

/// Distinct edges of the tetrahedra, lower node first, ascending.
[[nodiscard]] std::vector<std::pair<std::int32_t, std::int32_t>>
TetraEdges(std::span<const std::array<std::int32_t, 4>> tetrahedra);

/// Reads the mesher's output (format 2.x ASCII) and checks it against the surface that was given:
/// node numbers 1..M in order, the first N nodes at the surface vertices, every element's nodes in
/// range, surface triangles on surface nodes only, and at least one tetrahedron. An output that cannot
/// be read so is the mesher's failure (cTetraFailureMessage); one whose nodes are not the surface's is
/// refused by the program's own check (cTetraMismatchMessage and why).
[[nodiscard]] TTetraResult ParseGmshOutput(std::string_view text, std::span<const TVector3f> vertices);

/// Writes the surface and the script, runs the mesher with the time limit and reads its output.
/// The surface is copied first: the output is checked against what the mesher was given, whatever
/// becomes of the caller's positions during the wait. The temporary files are removed whatever
/// happens. Stopped by the settings' KeepWaiting, the result is Stopped with no error to show. A
/// mesher that never ran (a surface that encloses nothing, no scratch folder, a program that cannot
/// be started) is said as such (cTetraNotRunMessage and why).
[[nodiscard]] TTetraResult RunTetraMesher(std::span<const TVector3f> vertices,
                                          std::span<const std::int32_t> triangles,
                                          const TTetraSettings& settings);

/// Shows "Generating springs...", then adds a particle at every interior node × positionScale and
/// one spring per edge with the slack. Surface node k is world particle surfaceBase + k. False, with
/// nothing added, when the host's pump brought the close.
[[nodiscard]] bool ApplyTetraMesh(const TTetraMesh& mesh, TTetraSink& sink, std::int32_t surfaceBase,
                                  float positionScale, float slack, TEngineHost& host);

/// The whole operation. An empty GmshPath takes the host's path setting, then "gmsh" from PATH. The
/// wait on the mesher pumps through the host (PumpWhileWaiting) unless the settings give their own
/// KeepWaiting. On failure the status line says "Error in Tetra generation", nothing is added, and the
/// result's Error holds the message for the caller to show once. Stopped by the close, nothing is
/// added and nothing is to be shown.
[[nodiscard]] TTetraResult GenerateTetraSprings(std::span<const TVector3f> vertices,
                                                std::span<const std::int32_t> triangles,
                                                const TTetraSettings& settings, std::int32_t surfaceBase,
                                                float positionScale, float slack, TTetraSink& sink,
                                                TEngineHost& host);

} // namespace tl::simulation
