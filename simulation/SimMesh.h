#pragma once
// The triangle mesh shared by collision items and dynamic actors: flat vertex, face and normal arrays,
// vertex-to-face lists, material groups, a uniform 1-unit grid over the vertices, and the selection
// queries of the editing tools. Positions are the OBJ coordinates x100. Every face index is below the
// vertex count (the reader refuses anything else), and removed faces are -1, -1, -1.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Assert.h"
#include "foundation/VectorGeometry.h"
#include "simulation/EngineRoutines.h"

namespace tl::simulation {

using foundation::TVector3f;
using foundation::TVector4f;

class TDeviceSync;
class TEngineHost;
class TWorkerPool;

/// An OBJ file that cannot be used; nothing of it was applied.
class EObjFileError : public std::runtime_error
{
public:
    EObjFileError(const std::filesystem::path& fileName, std::int32_t lineNumber, const std::string& message);

    [[nodiscard]] const std::filesystem::path& FileName() const { return FFileName; }
    [[nodiscard]] std::int32_t LineNumber() const { return FLineNumber; } ///< 1-based; 0 for the whole file

private:
    std::filesystem::path FFileName;
    std::int32_t FLineNumber;
};

/// A mesh operation refused because of its size or of a damaged file of its own (grid, keys, undo).
class EMeshError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct TMaterialGroup
{
    std::string FGroupName;                      ///< the name given by "usemtl"
    std::vector<std::int32_t> FMaterialVertices; ///< corners of the group's faces, three per face
};

/// What an OBJ file holds for the engine. Every index is checked against the vertex count.
struct TObjData
{
    std::vector<TVector3f> Positions;    ///< x100
    std::vector<std::int32_t> Triangles; ///< 3 per face
    std::vector<TMaterialGroup> MaterialGroups;
    std::vector<std::int32_t> FaceCorners;      ///< the first 3 or 4 corners of every "f" line
    std::vector<std::int32_t> FaceCornerStarts; ///< face line count + 1 offsets into FaceCorners
};

/// The largest OBJ text the engine reads: an export of a mesh within the engine's 2^20 vertices, with
/// its normals, texture points and faces, stays far below.
inline constexpr std::uintmax_t cMaxObjTextBytes = std::uintmax_t(512) << 20;

/// Reads an OBJ file strictly; throws EObjFileError naming the file and line of the first fault. What
/// is no regular file, or holds more than cMaxObjTextBytes, is refused before it is read.
[[nodiscard]] TObjData ReadObjFile(const std::filesystem::path& fileName);

/// The OBJ "v" rule shared by every reader (the foundation's).
using foundation::IsObjVertexLine;

inline constexpr std::int32_t cEdgeKeyShift = 20; ///< vertex bits of an edge key
inline constexpr std::int64_t cMaxEdgeKeyVertices = std::int64_t(1) << cEdgeKeyShift;
inline constexpr std::int64_t cMaxGridCells = std::int64_t(1) << 26; ///< 64M cells

/// How many vertices longest-edge bisection adds to the faces (three corner indices each into the
/// positions; a negative first corner marks a removed face) until no edge is longer than the limit,
/// counting no further than one past `cap`. Ties go as in the passes: Q-S over P-Q, S-P only when
/// strictly longest; both halves keep the face's winding.
[[nodiscard]] std::int64_t CountLongestEdgeSplits(std::span<const TVector3f> positions,
                                                  std::span<const std::int32_t> triangles, float limit,
                                                  std::int64_t cap);

class TSimMesh
{
public:
    TSimMesh() = default;
    virtual ~TSimMesh() = default;
    TSimMesh(const TSimMesh&) = delete;
    TSimMesh& operator=(const TSimMesh&) = delete;

    void SetHost(TEngineHost& host) { FHost = &host; }
    [[nodiscard]] TEngineHost& Host() const;
    [[nodiscard]] bool HasHost() const { return FHost != nullptr; }
    /// The device hook of GPU mode (set by the device solver while it holds the world); null: none.
    void SetDeviceSync(TDeviceSync* sync) { FDeviceSync = sync; }
    [[nodiscard]] TDeviceSync* DeviceSync() const { return FDeviceSync; }
    /// The world's worker pool while it has one (set and cleared by the world); null: none. The
    /// normals and the grid then run on it, called from the thread that steps the world, between
    /// steps. The results are those of the plain loops to the bit.
    void SetWorkerPool(TWorkerPool* pool) { FWorkerPool = pool; }
    [[nodiscard]] TWorkerPool* WorkerPool() const { return FWorkerPool; }

    [[nodiscard]] std::int32_t VertexCount() const
    {
        return static_cast<std::int32_t>(FVertexPositions.size());
    }
    [[nodiscard]] std::int32_t FaceCount() const { return static_cast<std::int32_t>(FTriangles.size() / 3); }

    // ---- Loading and saving ------------------------------------------------------------------
    /// Replaces the whole mesh with the file's; on EObjFileError the mesh is left as it was.
    virtual void LoadObj(const std::filesystem::path& fileName);
    /// Writes "v" lines (coordinates /100) and 1-based "f" lines; removed faces are left out.
    void SaveObj(const std::filesystem::path& fileName) const;
    std::int32_t FindOrAddMaterialGroup(const std::string& name);

    // ---- Subdivision -------------------------------------------------------------------------
    /// One pass of longest-edge bisection over the faces present at its start; true when any split.
    bool SplitLongestEdges();
    /// Passes until nothing splits, then drops removed faces and rebuilds the vertex-to-face lists.
    /// The result is estimated first: when it would pass the vertex limit of the edge keys or the
    /// host's memory limit, throws EMeshError with the mesh untouched and nothing allocated for it.
    void SubdivideLongEdges();
    /// How many vertices the subdivision would add, counting no further than `cap`.
    [[nodiscard]] std::int64_t CountSubdivisionVertices(std::int64_t cap) const;

    // ---- Normals, grid, edges ----------------------------------------------------------------
    /// Sum of the unit face normals of each vertex, normalised; zero for a vertex without faces.
    virtual void ComputeNormals();
    virtual void BuildGrid() = 0;
    /// Pairs (lower, higher) of the edges used by an odd number of faces.
    void FindBoundaryEdges();
    /// Rebuilds the vertex-to-face lists from FTriangles (removed faces are skipped).
    void BuildVertexFaces();

    // ---- Selection queries -------------------------------------------------------------------
    [[nodiscard]] std::vector<std::int32_t> FacesOfVertices(std::span<const std::int32_t> vertices) const;
    [[nodiscard]] std::vector<std::int32_t> VerticesOfFaces(std::span<const std::int32_t> faces) const;
    /// The list := the corners of the faces of the listed vertices (one ring through the faces).
    void GrowSelectionByFaces(std::vector<std::int32_t>& vertices) const;
    /// One ring of neighbours added; the item goes through its faces.
    virtual void GrowSelection(std::vector<std::int32_t>& vertices) const;
    /// One ring, without the new vertices whose ring bends more than the host's selection angle.
    void GrowSelectionWithinAngle(std::vector<std::int32_t>& vertices) const;
    /// Appends every grid vertex closer than the distance to the list's first vertex.
    virtual void CollectNearbyVertices(std::vector<std::int32_t>& vertices, float distance) const;
    /// Every vertex closer than the distance to the seed that the rings reach (seed excluded).
    [[nodiscard]] std::vector<std::int32_t> FloodWithinDistance(std::int32_t seed, float distance) const;
    void ExtendEdgeLoop(std::vector<std::int32_t>& path) const;
    void ExtendLineAtEnd(std::vector<std::int32_t>& path, bool testAngle, float angleLimit) const;
    void ExtendLineAtStart(std::vector<std::int32_t>& path, bool testAngle, float angleLimit) const;
    /// True when the ray meets a face farther than the distance from its origin.
    [[nodiscard]] bool HitsBeyondDistance(TVector4f origin, TVector4f direction, float distance) const;

    /// Copies lastIndex + 1 vectors.
    static void CopyVectors(std::span<const TVector3f> source, std::int32_t lastIndex,
                            std::span<TVector3f> destination);

    /// Shows the positions and normals in the mesh's display.
    virtual void RefreshMesh();

    // ---- Grid queries ------------------------------------------------------------------------
    struct TCell
    {
        std::int32_t X, Y, Z;
    };
    /// The cell of a point (nearest integer of each coordinate minus the grid's minimum).
    [[nodiscard]] TCell CellOf(TVector3f p) const;
    /// The cell lies in the populated cells 1 .. size - 2 on every axis.
    [[nodiscard]] bool IsInnerCell(TCell c) const;
    [[nodiscard]] std::int32_t CellIndex(TCell c) const
    {
        return (c.X * FGridSizeY + c.Y) * FGridSizeZ + c.Z;
    }
    /// Calls visit(vertex) for every grid vertex in the cells within `rings` of the centre, clipped
    /// to the grid; x outermost, z innermost, each cell's vertices in list order.
    template <typename TVisit>
    void ForEachGridVertexAround(TCell centre, std::int32_t rings, TVisit&& visit) const;
    /// The same cells as runs of FGridItems: calls visit(first, last) once per (x, y) column, since
    /// the cells of one column are consecutive in the grid.
    template <typename TVisit>
    void ForEachGridRunAround(TCell centre, std::int32_t rings, TVisit&& visit) const;

    std::string FNodeName;                       ///< host node name as chosen
    std::string FObjBaseName;                    ///< base name of the exchange OBJ file
    std::vector<TVector3f> FVertexPositions;     ///< OBJ coordinates x100
    std::vector<std::int32_t> FTriangles;        ///< 3 vertex indices per face; -1, -1, -1 removed
    std::vector<TVector3f> FVertexNormals;       ///< unit, zero for a vertex without faces
    std::vector<std::int32_t> FVertexFaces;      ///< faces of every vertex, vertex after vertex
    std::vector<std::int32_t> FVertexFaceStarts; ///< vertex count + 1 offsets into FVertexFaces
    std::vector<std::int32_t> FBoundaryEdges;    ///< (lower, higher) pairs
    std::vector<TMaterialGroup> FMaterialGroups;
    std::unique_ptr<TUntypedFile> FAnimationFile; ///< animation file (cache of an item, frames of an actor)
    std::filesystem::path FAnimationFileName;

    std::vector<std::int32_t> FGridItems;         ///< vertices, cell after cell
    std::vector<std::int32_t> FGridCellStarts{0}; ///< cell count + 1 offsets into FGridItems
    std::int32_t FGridMinX = 0, FGridMaxX = 0, FGridMinY = 0, FGridMaxY = 0, FGridMinZ = 0, FGridMaxZ = 0;
    std::int32_t FGridSizeX = 0, FGridSizeY = 0, FGridSizeZ = 0; ///< cells per axis; 0 for an empty grid
    std::int32_t FSearchExtent = 2; ///< the collision searches FSearchExtent - 1 cells around

protected:
    /// Builds the grid over the listed vertices (entries of -1 skipped), or over all when null.
    /// Throws EMeshError when the box would need more than cMaxGridCells cells.
    void BuildGridOver(const std::vector<std::int32_t>* vertices);
    /// Throws the EMeshError BuildGridOver would throw for a grid over these positions (the finite
    /// ones), changing nothing: checked before positions are replaced.
    void CheckGridFits(std::span<const TVector3f> positions) const;
    /// Appends the grid vertices within the distance of the list's first vertex, searching `rings`
    /// cells around it; with `skip` set, vertices for which skip(v) is true are left out.
    template <typename TSkip>
    void CollectNearbyVerticesIn(std::vector<std::int32_t>& vertices, float distance, std::int32_t rings,
                                 TSkip&& skip) const;
    /// What one pass of FloodWithinDistance adds to its working list.
    virtual void GrowFloodRing(std::vector<std::int32_t>& working, float distance) const;
    /// Sends the positions and normals to the host's display.
    void UpdateDisplay();
    void ClearGrid();

private:
    /// The straightest continuation of the path at `end` away from `before`: index and angle (degrees).
    struct TContinuation
    {
        std::int32_t Vertex = -1;
        float Angle = 0.0f;
        bool ClosesLoop = false;
    };
    [[nodiscard]] TContinuation StraightestContinuation(std::int32_t end, std::int32_t before,
                                                        std::int32_t loopStart) const;

    TEngineHost* FHost = nullptr;
    /// Face normals [first, last) into FFaceNormals; vertex normals [first, last) from them.
    void FaceNormalsRange(std::size_t first, std::size_t last);
    void VertexNormalsRange(std::int32_t first, std::int32_t last);

    TDeviceSync* FDeviceSync = nullptr;
    TWorkerPool* FWorkerPool = nullptr;
    std::vector<TVector3f> FFaceNormals; ///< ComputeNormals' scratch, one per face
    // BuildGridOver's scratch, kept so that a grid rebuilt every step allocates nothing.
    /// The box of the finite points one worker saw; a cache line each, so workers never share one.
    struct alignas(64) TGridPartBox
    {
        TVector3f Lo{0, 0, 0}, Hi{0, 0, 0};
        std::int32_t Count = 0;
    };
    std::vector<std::int32_t> FGridCellOf;        ///< [candidate] its cell, -1 none
    std::vector<TGridPartBox> FGridPartBoxes;     ///< [worker]
};

template <typename TVisit>
void TSimMesh::ForEachGridVertexAround(TCell centre, std::int32_t rings, TVisit&& visit) const
{
    ForEachGridRunAround(centre, rings, [&](std::int32_t first, std::int32_t last) {
        for (std::int32_t k = first; k < last; ++k)
            visit(FGridItems[k]);
    });
}

template <typename TVisit>
void TSimMesh::ForEachGridRunAround(TCell centre, std::int32_t rings, TVisit&& visit) const
{
    if (rings < 0)
        return;
    // Clipped to the grid, so any extent or radius stays inside it. A vertex whose coordinate ends
    // in .5 can round into the outermost layer, so that layer is searched too.
    const auto lo = [rings](std::int32_t c) { return std::max<std::int64_t>(0, std::int64_t(c) - rings); };
    const auto hi = [rings](std::int32_t c, std::int32_t size) {
        return std::min<std::int64_t>(std::int64_t(size) - 1, std::int64_t(c) + rings);
    };
    const auto z0 = std::int32_t(lo(centre.Z)), z1 = std::int32_t(hi(centre.Z, FGridSizeZ));
    if (z0 > z1)
        return;
    for (std::int64_t x = lo(centre.X), xe = hi(centre.X, FGridSizeX); x <= xe; ++x)
        for (std::int64_t y = lo(centre.Y), ye = hi(centre.Y, FGridSizeY); y <= ye; ++y) {
            const std::int32_t cell = CellIndex({std::int32_t(x), std::int32_t(y), z0});
            visit(FGridCellStarts[cell], FGridCellStarts[cell + (z1 - z0) + 1]);
        }
}

template <typename TSkip>
void TSimMesh::CollectNearbyVerticesIn(std::vector<std::int32_t>& vertices, float distance,
                                       std::int32_t rings, TSkip&& skip) const
{
    if (vertices.empty())
        return;
    TL_ASSERT(vertices.front() >= 0 && vertices.front() < VertexCount(), "vertex out of range");
    const TVector3f centre = FVertexPositions[vertices.front()];
    const TCell cell = CellOf(centre);
    std::vector<std::int32_t> found;
    ForEachGridVertexAround(cell, rings, [&](std::int32_t v) {
        if (!skip(v) && foundation::DistanceVector3f(FVertexPositions[v], centre) < distance)
            found.push_back(v);
    });
    vertices.insert(vertices.end(), found.begin(), found.end());
}

} // namespace tl::simulation
