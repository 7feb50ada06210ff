#pragma once
// Tools that work directly on OBJ text: the subdivision of long triangles (run on a host export
// before it is read back), the UV map transfer, the vertex weld, and the edge and spring length
// statistics of the "Utilities" panel. Every tool validates the whole file before it writes
// anything, and writes each face corner back in its own form (v, v/t, v//n, v/t/n).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/VectorGeometry.h"

namespace tl::simulation {
class TDynamicActor;
}

namespace tl::exchange {

using foundation::TVector3f;

/// A refused OBJ tool run; the text is the message for the user.
class EObjToolError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// A face corner split on "/" with empty fields kept: "7//3" has an empty texture field.
struct TObjCorner
{
    std::string_view Vertex;
    std::string_view Texture;
    std::string_view Normal;
    std::int32_t FieldCount = 0; ///< 1 to 3; more slashes count as a malformed corner (4)
};
[[nodiscard]] TObjCorner ParseObjCorner(std::string_view corner);
[[nodiscard]] std::string_view ObjToolVertexField(std::string_view corner);
[[nodiscard]] std::string_view ObjToolTexCoordField(std::string_view corner);
[[nodiscard]] std::string_view ObjToolNormalField(std::string_view corner);

// ---- Subdivision ---------------------------------------------------------------------------------

/// One material's triangles: per face corner the 0-based vertex, normal and texture index
/// (-1 where the corner has none); a split triangle stays in place, marked in Removed.
struct TSubdivisionGroup
{
    std::string Name;
    std::vector<std::int32_t> Vertices;
    std::vector<std::int32_t> Normals;
    std::vector<std::int32_t> TexCoords;
    std::vector<bool> Removed; ///< one per triangle
};

struct TSubdivisionObj
{
    std::vector<TVector3f> Positions;
    std::vector<TVector3f> Normals;
    std::vector<TVector3f> TexCoords; ///< (u, v, 0)
    std::vector<TSubdivisionGroup> Groups;

    /// Index of the group with that name, appended with empty arrays when missing.
    std::int32_t ObjToolFindMaterialGroup(const std::string& name);
};

/// Reads v, vn, vt, usemtl and f lines. Faces before any "usemtl" go to a group named "default";
/// faces of n >= 3 corners become n - 2 triangles (c1 c2 c3), (c3 c4 c1), (c4 c5 c1), ...; faces
/// with fewer corners are skipped. An index out of range or not a number refuses the file with
/// EObjToolError.
[[nodiscard]] TSubdivisionObj ReadSubdivisionObj(const std::filesystem::path& path);
[[nodiscard]] TSubdivisionObj ParseSubdivisionObj(std::string_view text);
/// One pass over the triangles that exist when it begins; true when it split any.
bool SplitLongTriangles(TSubdivisionObj& obj, float limit);
/// Passes until none splits, then drops the removed triangles. The limit must be positive. The
/// splits are counted first: a run that would pass maxPositions positions is refused with
/// EObjToolError before anything is split, and the object is left as it was.
void SubdivideAndCompact(TSubdivisionObj& obj, float limit, std::size_t maxPositions = 20'000'000);
[[nodiscard]] std::string FormatSubdivisionObj(const TSubdivisionObj& obj);
void WriteSubdivisionObj(const TSubdivisionObj& obj, const std::filesystem::path& path);
/// Read, subdivide with limit = subdivideLength / 100, and write over the file; on any error the
/// file is left as it was.
void SubdivideObjFile(const std::filesystem::path& path, float subdivideLength);

// ---- UV transfer and weld ------------------------------------------------------------------------

/// The sibling of the file with its extension replaced by the suffix ("_UV.OBJ"); an existing file
/// whose name differs only in case is found too.
[[nodiscard]] std::filesystem::path ObjSibling(const std::filesystem::path& path, std::string_view suffix,
                                               bool findExisting);

/// "Modif UVMap in OBJ file": writes M"_Modif.OBJ" with M's v and vn lines, one "vt x/100 z/100"
/// per vertex of M"_UV.OBJ", and M's faces with each corner's texture index set to its vertex
/// index. Returns the written path; EObjToolError with the user's message otherwise.
std::filesystem::path ModifyObjUVMap(const std::filesystem::path& path);

struct TWeldResult
{
    std::filesystem::path Written;
    std::vector<std::int32_t> Removed; ///< 0-based, sorted, unique
    std::vector<std::int32_t> Map;     ///< vertex -> replacement (itself when kept)
};
/// "Weld vertices": every vertex with exactly one other vertex closer than the distance, that one
/// of lower index, is replaced by it in the faces; written to M"_Weld.OBJ". The vertices are found
/// through a hashed grid of cells the weld distance wide, so memory follows the vertex count, not
/// the extent, and no search runs over all pairs.
TWeldResult WeldObjFile(const std::filesystem::path& path, float distance);
[[nodiscard]] TWeldResult WeldVertices(std::span<const TVector3f> positions, float distance);

// ---- Length statistics ---------------------------------------------------------------------------

struct TLengthStatistics
{
    std::int64_t Count = 0;
    float Min = 0.0f;
    float Max = 0.0f;
    float Mean = 0.0f;
    bool Stopped = false; ///< the progress callback stopped the walk: the figures are not whole
    [[nodiscard]] bool Empty() const { return Count == 0; }
};

/// "[ Segments length ]": the edges of the faces touching the selected vertices, or of every face
/// without a selection. Count is the number of faces measured.
[[nodiscard]] TLengthStatistics SegmentLengthStatistics(simulation::TDynamicActor& actor,
                                                        std::span<const std::int32_t> selectedVertices);
/// Rest-length statistics over the springs whose two ends are both in the sorted selection (all
/// springs when allSelected). The progress callback gets (spring index, spring count - 1) every
/// 100,000 springs and stops the walk by returning false. No whole spring gives an empty result,
/// shown as empty fields.
[[nodiscard]] TLengthStatistics
SpringLengthStatistics(std::span<const std::int32_t> particleA, std::span<const std::int32_t> particleB,
                       std::span<const float> restLength, std::span<const std::int32_t> sortedSelection,
                       bool allSelected,
                       const std::function<bool(std::int64_t, std::int64_t)>& progress = {});
/// How a length shows in the "Min:", "Max:" and "Avg:" fields (5 decimals); empty for no value.
[[nodiscard]] std::string FormatLengthField(std::optional<float> value);

} // namespace tl::exchange
