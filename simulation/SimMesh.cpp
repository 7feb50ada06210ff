#include "simulation/SimMesh.h"

#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <unordered_map>
#include <unordered_set>

#include "foundation/Assert.h"
#include "foundation/FloatText.h"
#include "foundation/GLUtils.h"
#include "foundation/SafeFiles.h"
#include "simulation/EngineHost.h"
#include "simulation/VectorPath.h"
#include "simulation/WorkerPool.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tl::simulation {

using namespace foundation;

static_assert(sizeof(TVector3f) == 12, "vertex records are 12 bytes");
static_assert(std::endian::native == std::endian::little, "vertex files are little-endian");

EObjFileError::EObjFileError(const std::filesystem::path& fileName, std::int32_t lineNumber,
                             const std::string& message)
    : std::runtime_error("OBJ file \"" + fileName.string() + "\"" +
                         (lineNumber > 0 ? ", line " + std::to_string(lineNumber) : std::string()) + ": " +
                         message),
      FFileName(fileName), FLineNumber(lineNumber)
{
}

namespace {

constexpr std::string_view cDefaultMaterialGroup = "default"; ///< faces that come before any "usemtl"
constexpr std::int32_t cNoVertex = -1;

std::int32_t FindOrAddGroup(std::vector<TMaterialGroup>& groups, std::string_view name)
{
    for (std::size_t i = 0; i < groups.size(); ++i)
        if (groups[i].FGroupName == name)
            return static_cast<std::int32_t>(i);
    groups.push_back({std::string(name), {}});
    return static_cast<std::int32_t>(groups.size() - 1);
}

/// The 1-based vertex index of a face corner ("12", "12/7", "12//3", "12/7/3"); 0 when not a number.
std::int64_t CornerVertexIndex(std::string_view corner)
{
    return foundation::TryParseInteger(ObjVertexField(corner)).value_or(0);
}

std::string ReadWholeFile(const std::filesystem::path& fileName)
{
    // Opened once and checked as opened; a file past the bound is refused before any of it is read.
    TBoundedRead read = ReadFileBounded(fileName, cMaxObjTextBytes);
    if (read.Kind != TReadFault::rfNone)
        throw EObjFileError(fileName, 0, "the file " + read.Fault);
    return std::move(read.Bytes);
}
} // namespace

TObjData ReadObjFile(const std::filesystem::path& fileName)
{
    const std::string text = ReadWholeFile(fileName);
    TObjData data;
    data.FaceCornerStarts.push_back(0);
    std::int32_t group = -1;
    // Groups by name through a hash: files with a great many "usemtl" names stay linear.
    std::unordered_map<std::string_view, std::int32_t> groupIndex;
    const auto findOrAddGroup = [&](std::string_view name) {
        const auto [at, added] = groupIndex.try_emplace(name, std::int32_t(data.MaterialGroups.size()));
        if (added)
            data.MaterialGroups.push_back({std::string(name), {}});
        return at->second;
    };
    // Faces may name vertices defined further down; such lines are checked once the count is known.
    struct TForwardIndex
    {
        std::int32_t Line;
        std::int64_t Index;
    };
    std::vector<TForwardIndex> forward;

    std::vector<std::string_view> pieces;
    std::int32_t lineNumber = 0;
    std::size_t pos = 0;
    std::string_view line;
    // A byte-order mark would glue itself to the first line's keyword and hide that line.
    const std::string_view body = WithoutByteOrderMark(text);
    while (NextTextLine(body, pos, line)) {
        ++lineNumber;
        SplitPieces(line, " \t", pieces);
        if (pieces.empty())
            continue;
        const auto fail = [&](const std::string& message) {
            throw EObjFileError(fileName, lineNumber, message);
        };
        const std::string_view kind = pieces[0];
        if (IsObjVertexLine(line)) {
            if (pieces.size() < 4)
                fail("a vertex needs three coordinates");
            TVector3f p{};
            for (int k = 0; k < 3; ++k) {
                const std::optional<double> value = TryParseFloat(pieces[k + 1]);
                if (!value || !std::isfinite(*value))
                    fail(QuotedExcerpt(pieces[k + 1]) + " is not a valid coordinate");
                const double scaled = *value * 100.0;
                if (std::fabs(scaled) > double(std::numeric_limits<float>::max()))
                    fail(QuotedExcerpt(pieces[k + 1]) + " is out of range");
                p[k] = static_cast<float>(scaled);
            }
            if (data.Positions.size() >= std::size_t(std::numeric_limits<std::int32_t>::max()))
                fail("too many vertices");
            data.Positions.push_back(p);
        } else if (kind == "usemtl") {
            if (pieces.size() < 2)
                fail("\"usemtl\" needs a material name");
            group = findOrAddGroup(pieces[1]);
        } else if (kind == "f") {
            const std::size_t cornerCount = pieces.size() - 1;
            if (cornerCount < 3)
                fail("a face needs at least three corners");
            std::int32_t corners[4] = {};
            std::int64_t largest = 0;
            for (std::size_t k = 0; k < cornerCount; ++k) {
                const std::int64_t index = CornerVertexIndex(pieces[k + 1]);
                if (index < 1 || index > std::numeric_limits<std::int32_t>::max())
                    fail(QuotedExcerpt(pieces[k + 1]) + " is not a vertex number (1 or more)");
                largest = std::max(largest, index);
                if (k < 4)
                    corners[k] = static_cast<std::int32_t>(index - 1);
            }
            if (largest > std::int64_t(data.Positions.size()))
                forward.push_back({lineNumber, largest});
            if (group < 0)
                group = findOrAddGroup(cDefaultMaterialGroup);
            const auto addFace = [&](std::int32_t a, std::int32_t b, std::int32_t c) {
                data.Triangles.insert(data.Triangles.end(), {a, b, c});
                auto& vertices = data.MaterialGroups[group].FMaterialVertices;
                vertices.insert(vertices.end(), {a, b, c});
            };
            addFace(corners[0], corners[1], corners[2]);
            if (cornerCount >= 4)
                addFace(corners[2], corners[3], corners[0]);
            data.FaceCorners.insert(data.FaceCorners.end(), corners,
                                    corners + std::min<std::size_t>(cornerCount, 4));
            data.FaceCornerStarts.push_back(static_cast<std::int32_t>(data.FaceCorners.size()));
        }
        // Every other kind ("vn", "vt", "o", "g", "s", "mtllib", comments, ...) is of no use here.
    }
    if (data.Positions.empty())
        throw EObjFileError(fileName, 0, "the file holds no vertices");
    for (const TForwardIndex& f : forward)
        if (f.Index > std::int64_t(data.Positions.size()))
            throw EObjFileError(fileName, f.Line,
                                "vertex " + std::to_string(f.Index) + " does not exist (the file holds " +
                                    std::to_string(data.Positions.size()) + ")");
    return data;
}

// ---- TSimMesh -------------------------------------------------------------------------------------

TEngineHost& TSimMesh::Host() const
{
    TL_ASSERT(FHost != nullptr, "mesh without engine host");
    return *FHost;
}

void TSimMesh::LoadObj(const std::filesystem::path& fileName)
{
    TObjData data = ReadObjFile(fileName);
    FVertexPositions = std::move(data.Positions);
    FTriangles = std::move(data.Triangles);
    FMaterialGroups = std::move(data.MaterialGroups);
    FVertexNormals.assign(FVertexPositions.size(), TVector3f{0, 0, 0});
    FBoundaryEdges.clear();
    BuildVertexFaces();
    ClearGrid();
}

void TSimMesh::SaveObj(const std::filesystem::path& fileName) const
{
    std::string text;
    text.reserve(FVertexPositions.size() * 40 + FTriangles.size() * 8);
    for (const TVector3f& p : FVertexPositions) {
        text += "v ";
        text += FormatGeneralFloat(double(p.X) / 100.0);
        text += ' ';
        text += FormatGeneralFloat(double(p.Y) / 100.0);
        text += ' ';
        text += FormatGeneralFloat(double(p.Z) / 100.0);
        text += '\n';
    }
    for (std::size_t i = 0; i + 2 < FTriangles.size(); i += 3) {
        if (FTriangles[i] < 0)
            continue;
        text += 'f';
        for (std::size_t k = 0; k < 3; ++k) {
            text += ' ';
            text += std::to_string(FTriangles[i + k] + 1);
        }
        text += '\n';
    }
    // The exchange folder is the host's too: the text goes under a new name renamed over the file,
    // so a link there is replaced, never written through, and a failed write keeps the old file.
    if (const std::optional<std::string> fault = foundation::ReplaceFileWith(fileName, text, false))
        throw EMeshError("The OBJ file \"" + fileName.string() + "\" " + *fault);
}

std::int32_t TSimMesh::FindOrAddMaterialGroup(const std::string& name)
{
    return FindOrAddGroup(FMaterialGroups, name);
}

namespace {

enum class TSplitEdge
{
    sePQ,
    seQS,
    seSP,
    seNone
};

/// The edge a face (P, Q, S) is split at, or seNone when no edge is longer than the limit. Ties:
/// Q-S wins over P-Q; S-P only when strictly longest.
TSplitEdge EdgeToSplit(TVector3f P, TVector3f Q, TVector3f S, float limit)
{
    const float pq = DistanceVector3f(P, Q);
    const float qs = DistanceVector3f(Q, S);
    const float sp = DistanceVector3f(S, P);
    TSplitEdge edge = TSplitEdge::seQS;
    float longest = qs;
    if (pq > longest)
        edge = TSplitEdge::sePQ, longest = pq;
    if (sp > longest)
        edge = TSplitEdge::seSP, longest = sp;
    return longest > limit ? edge : TSplitEdge::seNone;
}

TVector3f Midpoint(TVector3f a, TVector3f b)
{
    return ScaleVector3f(AddVector3f(a, b), 0.5f);
}

/// Bytes one split takes until the subdivision ends: a position and a normal (12 + 12), six
/// triangle entries (24), all three in vectors that may double as they grow; then the new face's
/// three vertex-to-face entries and the new vertex's start (16).
constexpr std::uint64_t cBytesPerSplit = 2 * (12 + 12 + 24) + 16;

} // namespace

bool TSimMesh::SplitLongestEdges()
{
    const float limit = Host().SubdivideLength();
    const std::int32_t faceCount = FaceCount();
    bool split = false;
    for (std::int32_t f = 0; f < faceCount; ++f) {
        const std::int32_t P = FTriangles[3 * f], Q = FTriangles[3 * f + 1], S = FTriangles[3 * f + 2];
        if (P < 0)
            continue;
        const TSplitEdge edge = EdgeToSplit(FVertexPositions[P], FVertexPositions[Q], FVertexPositions[S], limit);
        if (edge == TSplitEdge::seNone)
            continue;
        const std::int32_t a = edge == TSplitEdge::sePQ ? P : edge == TSplitEdge::seQS ? Q : S;
        const std::int32_t b = edge == TSplitEdge::sePQ ? Q : edge == TSplitEdge::seQS ? S : P;
        const std::int32_t m = VertexCount();
        FVertexPositions.push_back(Midpoint(FVertexPositions[a], FVertexPositions[b]));
        FVertexNormals.push_back({0, 0, 0});
        // Both halves keep the winding of the face they replace.
        switch (edge) {
        case TSplitEdge::sePQ:
            FTriangles.insert(FTriangles.end(), {S, P, m, S, m, Q});
            break;
        case TSplitEdge::seQS:
            FTriangles.insert(FTriangles.end(), {P, Q, m, P, m, S});
            break;
        case TSplitEdge::seSP:
            FTriangles.insert(FTriangles.end(), {Q, m, P, Q, S, m});
            break;
        case TSplitEdge::seNone:
            break;
        }
        FTriangles[3 * f] = FTriangles[3 * f + 1] = FTriangles[3 * f + 2] = -1;
        split = true;
    }
    return split;
}

std::int64_t CountLongestEdgeSplits(std::span<const TVector3f> positions, std::span<const std::int32_t> triangles,
                                   float limit, std::int64_t cap)
{
    // A face's halves depend on its own corners only, so each face is followed alone with the
    // passes' arithmetic, on a stack of corner positions instead of the mesh's arrays.
    struct TFace
    {
        TVector3f P, Q, S;
    };
    std::vector<TFace> stack;
    std::int64_t added = 0;
    for (std::size_t f = 0; f + 2 < triangles.size(); f += 3) {
        if (triangles[f] < 0)
            continue;
        stack.push_back({positions[std::size_t(triangles[f])], positions[std::size_t(triangles[f + 1])],
                         positions[std::size_t(triangles[f + 2])]});
        while (!stack.empty()) {
            const TFace t = stack.back();
            stack.pop_back();
            const TSplitEdge edge = EdgeToSplit(t.P, t.Q, t.S, limit);
            if (edge == TSplitEdge::seNone)
                continue;
            if (++added > cap)
                return added;
            switch (edge) {
            case TSplitEdge::sePQ: {
                const TVector3f m = Midpoint(t.P, t.Q);
                stack.insert(stack.end(), {{t.S, t.P, m}, {t.S, m, t.Q}});
                break;
            }
            case TSplitEdge::seQS: {
                const TVector3f m = Midpoint(t.Q, t.S);
                stack.insert(stack.end(), {{t.P, t.Q, m}, {t.P, m, t.S}});
                break;
            }
            case TSplitEdge::seSP: {
                const TVector3f m = Midpoint(t.S, t.P);
                stack.insert(stack.end(), {{t.Q, m, t.P}, {t.Q, t.S, m}});
                break;
            }
            case TSplitEdge::seNone:
                break;
            }
        }
    }
    return added;
}

std::int64_t TSimMesh::CountSubdivisionVertices(std::int64_t cap) const
{
    return CountLongestEdgeSplits(FVertexPositions, FTriangles, Host().SubdivideLength(), cap);
}

void TSimMesh::SubdivideLongEdges()
{
    // A stray vertex far from the rest, or a tiny length, would make splits without end: the count
    // stops one past what either limit allows, so the estimate itself stays small.
    const std::int64_t vertexRoom = std::max<std::int64_t>(0, cMaxEdgeKeyVertices - VertexCount());
    const std::uint64_t usage = Host().MemoryUsage();
    const std::uint64_t memoryLimit = Host().MemoryLimit();
    const std::int64_t memoryRoom =
        usage >= memoryLimit ? 0 : std::int64_t((memoryLimit - usage) / cBytesPerSplit);
    const std::int64_t added = CountSubdivisionVertices(std::min(vertexRoom, memoryRoom));
    const std::string lengthText = FormatGeneralFloat(double(Host().SubdivideLength()), 6);
    if (added > vertexRoom)
        throw EMeshError("Subdividing \"" + FNodeName + "\" to edges of " + lengthText + " would give it more than " +
                         std::to_string(cMaxEdgeKeyVertices) +
                         " vertices (a vertex far from the others, or too short a length?). Nothing was subdivided");
    if (added > memoryRoom)
        throw EMeshError("Subdividing \"" + FNodeName + "\" to edges of " + lengthText +
                         " would need more memory than the limit of " + std::to_string(memoryLimit >> 20) +
                         "M allows. Nothing was subdivided");
    FVertexPositions.reserve(FVertexPositions.size() + std::size_t(added));
    FVertexNormals.reserve(FVertexNormals.size() + std::size_t(added));
    FTriangles.reserve(FTriangles.size() + 6 * std::size_t(added));
    while (SplitLongestEdges()) {
    }
    std::erase(FTriangles, -1);
    FVertexNormals.resize(FVertexPositions.size(), TVector3f{0, 0, 0});
    // The new vertices and faces need their vertex-to-face lists before normals can be computed.
    BuildVertexFaces();
}

void TSimMesh::BuildVertexFaces()
{
    const std::size_t n = FVertexPositions.size();
    FVertexFaceStarts.assign(n + 1, 0);
    for (std::size_t i = 0; i + 2 < FTriangles.size(); i += 3)
        if (FTriangles[i] >= 0)
            for (std::size_t k = 0; k < 3; ++k)
                ++FVertexFaceStarts[FTriangles[i + k] + 1];
    for (std::size_t v = 0; v < n; ++v)
        FVertexFaceStarts[v + 1] += FVertexFaceStarts[v];
    FVertexFaces.assign(std::size_t(FVertexFaceStarts[n]), 0);
    std::vector<std::int32_t> fill(FVertexFaceStarts.begin(), FVertexFaceStarts.end() - 1);
    for (std::size_t i = 0; i + 2 < FTriangles.size(); i += 3)
        if (FTriangles[i] >= 0)
            for (std::size_t k = 0; k < 3; ++k)
                FVertexFaces[fill[FTriangles[i + k]]++] = static_cast<std::int32_t>(i / 3);
}

#if defined(__x86_64__)
namespace {

/// The face normals of TriangleNormal, eight faces at a time, for the leading groups of eight faces whose
/// corners all lie among the n vertices; returns how many faces it did (the rest are left to the caller).
__attribute__((target("avx2"))) std::size_t FaceNormalsAvx2(const TVector3f* positions,
                                                            const std::int32_t* triangles,
                                                            std::size_t faceCount, std::int32_t n,
                                                            TVector3f* out)
{
    const float* pos = reinterpret_cast<const float*>(positions);
    const __m256i three = _mm256_set1_epi32(3);
    const __m256i limit = _mm256_set1_epi32(n);
    const __m256i corner = _mm256_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.0f);
    alignas(32) float result[3][8];
    std::size_t f = 0;
    for (; f + 8 <= faceCount; f += 8) {
        const std::int32_t* t = triangles + 3 * f;
        __m256i i3[3];
        bool inside = true;
        for (int k = 0; k < 3; ++k) {
            const __m256i index = _mm256_i32gather_epi32(t + k, corner, 4);
            // 0 <= index < n, as unsigned: a removed face's -1 is huge
            const __m256i outside = _mm256_cmpeq_epi32(_mm256_max_epu32(index, limit), index);
            inside = inside && _mm256_testz_si256(outside, outside);
            i3[k] = _mm256_mullo_epi32(index, three);
        }
        if (!inside)
            break;
        __m256 p[3][3];
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c)
                p[k][c] = _mm256_i32gather_ps(pos + c, i3[k], 4);
        const __m256 ax = _mm256_sub_ps(p[1][0], p[0][0]), ay = _mm256_sub_ps(p[1][1], p[0][1]),
                     az = _mm256_sub_ps(p[1][2], p[0][2]);
        const __m256 bx = _mm256_sub_ps(p[2][0], p[0][0]), by = _mm256_sub_ps(p[2][1], p[0][1]),
                     bz = _mm256_sub_ps(p[2][2], p[0][2]);
        const __m256 cx = _mm256_sub_ps(_mm256_mul_ps(ay, bz), _mm256_mul_ps(az, by));
        const __m256 cy = _mm256_sub_ps(_mm256_mul_ps(az, bx), _mm256_mul_ps(ax, bz));
        const __m256 cz = _mm256_sub_ps(_mm256_mul_ps(ax, by), _mm256_mul_ps(ay, bx));
        const __m256 squared =
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(cx, cx), _mm256_mul_ps(cy, cy)), _mm256_mul_ps(cz, cz));
        // s != 0 ? 1 / sqrt(s) : 0, where a NaN counts as not zero
        const __m256 factor = _mm256_blendv_ps(zero, _mm256_div_ps(one, _mm256_sqrt_ps(squared)),
                                               _mm256_cmp_ps(squared, zero, _CMP_NEQ_UQ));
        _mm256_store_ps(result[0], _mm256_mul_ps(cx, factor));
        _mm256_store_ps(result[1], _mm256_mul_ps(cy, factor));
        _mm256_store_ps(result[2], _mm256_mul_ps(cz, factor));
        for (int l = 0; l < 8; ++l)
            out[f + std::size_t(l)] = {result[0][l], result[1][l], result[2][l]};
    }
    return f;
}

} // namespace
#endif

void TSimMesh::ComputeNormals()
{
    // The device computes these in GPU mode once its buffers exist; this is the CPU path.
    const std::int32_t n = VertexCount();
    TL_ASSERT(FVertexFaceStarts.size() == std::size_t(n) + 1, "vertex-to-face lists out of date");
    // Each face's normal once, then every vertex sums its faces' in its own list order: each result
    // is computed alone, so the pool's ranges give the plain loop's bits.
    const std::size_t faceCount = FTriangles.size() / 3;
    FFaceNormals.resize(faceCount);
    FVertexNormals.resize(std::size_t(n));
    if (FWorkerPool == nullptr) {
        FaceNormalsRange(0, faceCount);
        VertexNormalsRange(0, n);
        return;
    }
    auto faces = [this](std::int32_t first, std::int32_t last) { FaceNormalsRange(std::size_t(first), std::size_t(last)); };
    auto vertices = [this](std::int32_t first, std::int32_t last) { VertexNormalsRange(first, last); };
    FWorkerPool->Dispatch(std::int32_t(faceCount), faces);
    FWorkerPool->Dispatch(n, vertices);
}

void TSimMesh::FaceNormalsRange(std::size_t first, std::size_t last)
{
    const std::int32_t n = VertexCount();
    std::size_t f = first;
#if defined(__x86_64__)
    if (ActiveVectorPath() == TVectorPath::vpAvx2)
        f += FaceNormalsAvx2(FVertexPositions.data(), FTriangles.data() + 3 * first, last - first, n,
                             FFaceNormals.data() + first);
#endif
    for (; f < last; ++f) {
        const std::int32_t* t = &FTriangles[3 * f];
        if (std::min({t[0], t[1], t[2]}) < 0 || std::max({t[0], t[1], t[2]}) >= n) { // in no vertex's list
            FFaceNormals[f] = {0, 0, 0};
            continue;
        }
        FFaceNormals[f] =
            TriangleNormal(FVertexPositions[t[0]], FVertexPositions[t[1]], FVertexPositions[t[2]]);
    }
}

void TSimMesh::VertexNormalsRange(std::int32_t first, std::int32_t last)
{
    for (std::int32_t v = first; v < last; ++v) {
        TVector3f sum{0, 0, 0};
        for (std::int32_t k = FVertexFaceStarts[v]; k < FVertexFaceStarts[v + 1]; ++k)
            AddVector3fInPlace(sum, FFaceNormals[std::size_t(FVertexFaces[k])]);
        FVertexNormals[v] = NormalizeVector3f(sum);
    }
}

void TSimMesh::ClearGrid()
{
    FGridItems.clear();
    FGridCellStarts.assign(1, 0);
    FGridMinX = FGridMaxX = FGridMinY = FGridMaxY = FGridMinZ = FGridMaxZ = 0;
    FGridSizeX = FGridSizeY = FGridSizeZ = 0;
}

namespace {

/// RoundToInteger inline: the grid rounds every vertex every step. The processor's conversion rounds
/// as nearbyint does (the current mode, nearest even by default) and gives INT32_MIN for a NaN or a
/// value out of range, as RoundToInteger does.
inline std::int32_t RoundCoordinate(float x)
{
#if defined(__x86_64__)
    return _mm_cvtsd_si32(_mm_set_sd(double(x)));
#else
    return RoundToInteger(x);
#endif
}

} // namespace

TSimMesh::TCell TSimMesh::CellOf(TVector3f p) const
{
    return {RoundCoordinate(p.X - float(FGridMinX)), RoundCoordinate(p.Y - float(FGridMinY)),
            RoundCoordinate(p.Z - float(FGridMinZ))};
}

bool TSimMesh::IsInnerCell(TCell c) const
{
    return c.X > 0 && c.X <= FGridSizeX - 2 && c.Y > 0 && c.Y <= FGridSizeY - 2 && c.Z > 0 &&
           c.Z <= FGridSizeZ - 2;
}

namespace {

/// The bounds of a 1-unit grid over the finite points, or the refusal of a box too large.
struct TGridBox
{
    std::int64_t Lo[3] = {1'000'000, 1'000'000, 1'000'000};
    std::int64_t Hi[3] = {-1'000'000, -1'000'000, -1'000'000};
    std::int64_t Size[3] = {0, 0, 0};
};

bool IsFinitePoint(TVector3f p)
{
    return std::isfinite(p.X) && std::isfinite(p.Y) && std::isfinite(p.Z);
}

/// Throws EMeshError, naming the mesh, when the grid over these points would pass the cell limit.
template <typename TEachPoint> TGridBox PlanGridBox(const std::string& meshName, TEachPoint&& eachPoint)
{
    // Coordinates beyond this cannot make a grid within the cell limit anyway.
    constexpr double cMaxCoordinate = 1.0e9;
    TGridBox box;
    bool tooFar = false;
    eachPoint([&](TVector3f p) {
        for (int a = 0; a < 3; ++a) {
            const double c = std::nearbyint(double(p[a]));
            if (std::fabs(c) > cMaxCoordinate) {
                tooFar = true;
                continue;
            }
            box.Lo[a] = std::min(box.Lo[a], std::int64_t(c));
            box.Hi[a] = std::max(box.Hi[a], std::int64_t(c));
        }
    });
    for (int a = 0; a < 3; ++a)
        box.Size[a] = box.Hi[a] - box.Lo[a] + 3;
    const double cells = double(box.Size[0]) * double(box.Size[1]) * double(box.Size[2]);
    if (tooFar || cells > double(cMaxGridCells))
        throw EMeshError(
            "The mesh \"" + meshName + "\" spans too large a box for its 1-unit grid (" +
            (tooFar ? std::string("coordinates beyond 1e9") : FormatGeneralFloat(cells, 6) + " cells") +
            ", at most " + std::to_string(cMaxGridCells) + " cells)");
    return box;
}

} // namespace

void TSimMesh::CheckGridFits(std::span<const TVector3f> positions) const
{
    PlanGridBox(FNodeName, [&](auto&& add) {
        for (const TVector3f p : positions)
            if (IsFinitePoint(p))
                add(p);
    });
}

void TSimMesh::BuildGridOver(const std::vector<std::int32_t>* vertices)
{
    // Candidate k is vertex (*vertices)[k] (negative: none), or vertex k without a list. Four passes, each
    // on the pool when there is one: the box of the finite candidates, their cells, then a counting sort
    // in two passes over runs of cells. Rebuilt every step with self-collision, so it allocates nothing
    // once its scratch has grown.
    const std::int32_t candidates = vertices ? std::int32_t(vertices->size()) : VertexCount();
    const auto vertexOf = [vertices](std::int32_t k) { return vertices ? (*vertices)[std::size_t(k)] : k; };
    std::vector<std::int32_t>& cellOf = FGridCellOf; // [k] its cell, -1 for no vertex or a lost one
    cellOf.resize(std::size_t(candidates));

    // The box of the finite coordinates: rounding never reverses an order, so the rounded box is the box
    // of the rounded coordinates, at six roundings instead of three per vertex.
    using TPartBox = TGridPartBox;
    const std::int32_t parts = FWorkerPool ? FWorkerPool->WorkerCount() : 1;
    FGridPartBoxes.assign(std::size_t(parts), TPartBox{});
    TPartBox* partBoxes = FGridPartBoxes.data();
    auto boxPass = [&](std::int32_t first, std::int32_t last, std::int32_t worker) {
        TPartBox part = partBoxes[worker];
        for (std::int32_t k = first; k < last; ++k) {
            const std::int32_t v = vertexOf(k);
            cellOf[std::size_t(k)] = -1;
            if (v < 0)
                continue;
            TL_ASSERT(v < VertexCount(), "grid vertex out of range");
            const TVector3f p = FVertexPositions[std::size_t(v)];
            if (!IsFinitePoint(p)) // a lost vertex is never near
                continue;
            if (part.Count++ == 0)
                part.Lo = part.Hi = p;
            part.Lo = {std::min(part.Lo.X, p.X), std::min(part.Lo.Y, p.Y), std::min(part.Lo.Z, p.Z)};
            part.Hi = {std::max(part.Hi.X, p.X), std::max(part.Hi.Y, p.Y), std::max(part.Hi.Z, p.Z)};
            cellOf[std::size_t(k)] = 0;
        }
        partBoxes[worker] = part;
    };
    if (FWorkerPool)
        FWorkerPool->Dispatch(candidates, boxPass);
    else
        boxPass(0, candidates, 0);
    TPartBox all;
    for (std::int32_t w = 0; w < parts; ++w) {
        const TPartBox& part = partBoxes[w];
        if (part.Count == 0)
            continue;
        if (all.Count == 0)
            all.Lo = part.Lo, all.Hi = part.Hi;
        all.Lo = {std::min(all.Lo.X, part.Lo.X), std::min(all.Lo.Y, part.Lo.Y), std::min(all.Lo.Z, part.Lo.Z)};
        all.Hi = {std::max(all.Hi.X, part.Hi.X), std::max(all.Hi.Y, part.Hi.Y), std::max(all.Hi.Z, part.Hi.Z)};
        all.Count += part.Count;
    }
    if (all.Count == 0) {
        ClearGrid(); // an empty grid: no cell is inner, every query finds nothing
        return;
    }
    const TGridBox box = PlanGridBox(FNodeName, [&](auto&& add) {
        add(all.Lo);
        add(all.Hi);
    });
    const auto& lo = box.Lo;
    const auto& hi = box.Hi;
    const auto& size = box.Size;

    FGridMinX = std::int32_t(lo[0] - 1), FGridMaxX = std::int32_t(hi[0] + 1);
    FGridMinY = std::int32_t(lo[1] - 1), FGridMaxY = std::int32_t(hi[1] + 1);
    FGridMinZ = std::int32_t(lo[2] - 1), FGridMaxZ = std::int32_t(hi[2] + 1);
    FGridSizeX = std::int32_t(size[0]), FGridSizeY = std::int32_t(size[1]),
    FGridSizeZ = std::int32_t(size[2]);

    auto cellPass = [&](std::int32_t first, std::int32_t last) {
        for (std::int32_t k = first; k < last; ++k) {
            if (cellOf[std::size_t(k)] < 0)
                continue;
            const TCell c = CellOf(FVertexPositions[std::size_t(vertexOf(k))]);
            TL_ASSERT(c.X >= 0 && c.X < FGridSizeX && c.Y >= 0 && c.Y < FGridSizeY && c.Z >= 0 &&
                          c.Z < FGridSizeZ,
                      "grid cell out of range");
            cellOf[std::size_t(k)] = CellIndex(c);
        }
    };
    if (FWorkerPool)
        FWorkerPool->Dispatch(candidates, cellPass);
    else
        cellPass(0, candidates);

    // Counting sort into cells, keeping the order of the candidates inside each cell. Each part takes a
    // run of cells and reads every candidate's cell, so that the parts write apart: it counts its cells'
    // candidates at [c], sums them so that [c] is the end of cell c within the run; once every run's
    // total is known the runs are shifted to their place, and the candidates placed last to first move
    // [c] down to the cell's start.
    const std::int32_t cellCount = FGridSizeX * FGridSizeY * FGridSizeZ;
    FGridCellStarts.resize(std::size_t(cellCount) + 1);
    const std::int32_t runs = std::clamp(cellCount / 1024, 1, parts);
    const auto countRun = [&](std::int32_t run) {
        const TWorkRange cells = WorkRange(cellCount, runs, run);
        std::int32_t* starts = FGridCellStarts.data();
        std::fill(starts + cells.debut, starts + cells.fin + 1, 0);
        for (const std::int32_t c : cellOf)
            if (c >= cells.debut && c <= cells.fin)
                ++starts[c];
        for (std::int32_t c = cells.debut + 1; c <= cells.fin; ++c)
            starts[c] += starts[c - 1];
        partBoxes[run].Count = cells.IsEmpty() ? 0 : starts[cells.fin]; // the boxes are done with: reused
    };
    const auto placeRun = [&](std::int32_t run) {
        const TWorkRange cells = WorkRange(cellCount, runs, run);
        std::int32_t* starts = FGridCellStarts.data();
        const std::int32_t offset = partBoxes[run].Count;
        for (std::int32_t c = cells.debut; c <= cells.fin; ++c)
            starts[c] += offset;
        for (std::int32_t k = candidates; k-- > 0;)
            if (const std::int32_t c = cellOf[std::size_t(k)]; c >= cells.debut && c <= cells.fin)
                FGridItems[std::size_t(--starts[c])] = vertexOf(k);
    };
    auto count = [&](std::int32_t first, std::int32_t last) {
        for (std::int32_t run = first; run < last; ++run)
            countRun(run);
    };
    auto place = [&](std::int32_t first, std::int32_t last) {
        for (std::int32_t run = first; run < last; ++run)
            placeRun(run);
    };
    FGridItems.resize(std::size_t(all.Count));
    if (FWorkerPool && runs > 1)
        FWorkerPool->DispatchBatches(runs, count);
    else
        count(0, runs);
    // Each run's total becomes the number of candidates in the runs before it.
    for (std::int32_t run = 0, before = 0; run < runs; ++run) {
        const std::int32_t total = partBoxes[run].Count;
        partBoxes[run].Count = before;
        before += total;
    }
    if (FWorkerPool && runs > 1)
        FWorkerPool->DispatchBatches(runs, place);
    else
        place(0, runs);
    FGridCellStarts[std::size_t(cellCount)] = all.Count;
}

void TSimMesh::FindBoundaryEdges()
{
    if (VertexCount() > cMaxEdgeKeyVertices)
        throw EMeshError("The mesh \"" + FNodeName + "\" has " + std::to_string(VertexCount()) +
                         " vertices; edge keys hold at most " + std::to_string(cMaxEdgeKeyVertices));
    std::vector<std::int64_t> keys;
    keys.reserve(FTriangles.size());
    for (std::size_t i = 0; i + 2 < FTriangles.size(); i += 3) {
        if (FTriangles[i] < 0)
            continue;
        for (std::size_t k = 0; k < 3; ++k) {
            const std::int32_t a = FTriangles[i + k], b = FTriangles[i + (k + 1) % 3];
            if (a == b)
                continue; // a face naming a vertex twice has no edge there
            keys.push_back((std::int64_t(std::min(a, b)) << cEdgeKeyShift) + std::max(a, b));
        }
    }
    std::sort(keys.begin(), keys.end());
    // Faces pair off along an edge: an edge used an odd number of times keeps one entry.
    FBoundaryEdges.clear();
    for (std::size_t i = 0; i < keys.size();) {
        std::size_t j = i;
        while (j < keys.size() && keys[j] == keys[i])
            ++j;
        if ((j - i) % 2 == 1) {
            FBoundaryEdges.push_back(std::int32_t(keys[i] >> cEdgeKeyShift));
            FBoundaryEdges.push_back(std::int32_t(keys[i] & (cMaxEdgeKeyVertices - 1)));
        }
        i = j;
    }
}

std::vector<std::int32_t> TSimMesh::FacesOfVertices(std::span<const std::int32_t> vertices) const
{
    std::vector<std::int32_t> faces;
    std::unordered_set<std::int32_t> seen;
    for (std::int32_t v : vertices) {
        TL_ASSERT(v >= 0 && std::size_t(v) + 1 < FVertexFaceStarts.size(), "vertex out of range");
        for (std::int32_t k = FVertexFaceStarts[v]; k < FVertexFaceStarts[v + 1]; ++k)
            if (seen.insert(FVertexFaces[k]).second)
                faces.push_back(FVertexFaces[k]);
    }
    return faces;
}

std::vector<std::int32_t> TSimMesh::VerticesOfFaces(std::span<const std::int32_t> faces) const
{
    std::vector<std::int32_t> vertices;
    std::unordered_set<std::int32_t> seen;
    for (std::int32_t f : faces) {
        TL_ASSERT(f >= 0 && f < FaceCount(), "face out of range");
        for (std::int32_t k = 0; k < 3; ++k) {
            const std::int32_t v = FTriangles[3 * std::size_t(f) + k];
            if (v >= 0 && seen.insert(v).second)
                vertices.push_back(v);
        }
    }
    return vertices;
}

void TSimMesh::GrowSelectionByFaces(std::vector<std::int32_t>& vertices) const
{
    vertices = VerticesOfFaces(FacesOfVertices(vertices));
}

void TSimMesh::GrowSelection(std::vector<std::int32_t>& vertices) const
{
    GrowSelectionByFaces(vertices);
}

void TSimMesh::GrowSelectionWithinAngle(std::vector<std::int32_t>& vertices) const
{
    TL_ASSERT(FVertexNormals.size() == FVertexPositions.size(), "normals out of date");
    const float limit = Host().SelectionAngle();
    std::vector<std::int32_t> seeds = vertices;
    std::sort(seeds.begin(), seeds.end());
    GrowSelection(vertices);
    std::vector<std::int32_t> noted;
    for (std::size_t i = vertices.size(); i-- > 0;) {
        const std::int32_t c = vertices[i];
        if (std::binary_search(seeds.begin(), seeds.end(), c))
            continue;
        std::vector<std::int32_t> ring{c};
        GrowSelection(ring);
        for (std::int32_t h : ring) {
            if (h == c)
                continue;
            const float cosine = std::clamp(DotVector3f(FVertexNormals[h], FVertexNormals[c]), -1.0f, 1.0f);
            if (std::acos(cosine) * float(180.0 / std::numbers::pi) > limit) {
                noted.push_back(c);
                break;
            }
        }
    }
    for (std::int32_t c : noted)
        if (auto it = std::find(vertices.begin(), vertices.end(), c); it != vertices.end())
            vertices.erase(it);
}

void TSimMesh::CollectNearbyVertices(std::vector<std::int32_t>& vertices, float distance) const
{
    CollectNearbyVerticesIn(vertices, distance, 1, [](std::int32_t) { return false; });
}

void TSimMesh::GrowFloodRing(std::vector<std::int32_t>& working, float distance) const
{
    (void)distance;
    GrowSelection(working);
}

std::vector<std::int32_t> TSimMesh::FloodWithinDistance(std::int32_t seed, float distance) const
{
    TL_ASSERT(seed >= 0 && seed < VertexCount(), "seed vertex out of range");
    const TVector3f centre = FVertexPositions[seed];
    std::vector<std::int32_t> out;
    std::unordered_set<std::int32_t> inOut;
    std::vector<std::int32_t> working{seed};
    for (;;) {
        const std::size_t before = out.size();
        GrowFloodRing(working, distance);
        for (std::int32_t w : working)
            if (w != seed && DistanceVector3f(FVertexPositions[w], centre) < distance &&
                inOut.insert(w).second)
                out.push_back(w);
        if (out.size() == before)
            return out;
    }
}

TSimMesh::TContinuation TSimMesh::StraightestContinuation(std::int32_t end, std::int32_t before,
                                                          std::int32_t loopStart) const
{
    std::vector<std::int32_t> ring{end};
    GrowSelection(ring);
    const TVector3f back =
        NormalizeVector3f(SubtractVector3f(FVertexPositions[before], FVertexPositions[end]));
    TContinuation best;
    best.Angle = -1.0f;
    for (std::int32_t a : ring) {
        if (a == end || a == before)
            continue;
        if (a == loopStart)
            return {a, 0.0f, true};
        const TVector3f ahead =
            NormalizeVector3f(SubtractVector3f(FVertexPositions[a], FVertexPositions[end]));
        const float angle =
            std::acos(std::clamp(DotVector3f(back, ahead), -1.0f, 1.0f)) * float(180.0 / std::numbers::pi);
        if (angle > best.Angle) // the first of equal angles wins
            best = {a, angle, false};
    }
    return best;
}

void TSimMesh::ExtendEdgeLoop(std::vector<std::int32_t>& path) const
{
    if (path.size() < 2)
        return;
    const TContinuation next = StraightestContinuation(path.back(), path[path.size() - 2], path.front());
    if (!next.ClosesLoop && next.Vertex >= 0)
        path.push_back(next.Vertex);
}

void TSimMesh::ExtendLineAtEnd(std::vector<std::int32_t>& path, bool testAngle, float angleLimit) const
{
    if (path.size() < 2)
        return;
    const TContinuation next = StraightestContinuation(path.back(), path[path.size() - 2], cNoVertex);
    if (next.Vertex < 0 || std::find(path.begin(), path.end(), next.Vertex) != path.end())
        return;
    if (testAngle && next.Angle < angleLimit)
        return;
    path.push_back(next.Vertex);
}

void TSimMesh::ExtendLineAtStart(std::vector<std::int32_t>& path, bool testAngle, float angleLimit) const
{
    if (path.size() < 2)
        return;
    const TContinuation next = StraightestContinuation(path[0], path[1], cNoVertex);
    if (next.Vertex < 0 || std::find(path.begin(), path.end(), next.Vertex) != path.end())
        return;
    if (testAngle && next.Angle < angleLimit)
        return;
    path.insert(path.begin(), next.Vertex);
}

bool TSimMesh::HitsBeyondDistance(TVector4f origin, TVector4f direction, float distance) const
{
    const TVector3f o{origin.X, origin.Y, origin.Z};
    const TVector3f d{direction.X, direction.Y, direction.Z};
    for (std::size_t i = 0; i + 2 < FTriangles.size(); i += 3) {
        if (FTriangles[i] < 0)
            continue;
        // Moller-Trumbore: only a face the ray really meets, in front of its origin, counts.
        const TVector3f p0 = FVertexPositions[FTriangles[i]];
        const TVector3f e1 = SubtractVector3f(FVertexPositions[FTriangles[i + 1]], p0);
        const TVector3f e2 = SubtractVector3f(FVertexPositions[FTriangles[i + 2]], p0);
        const TVector3f pv = CrossVector3f(d, e2);
        const float det = DotVector3f(e1, pv);
        if (std::fabs(det) < 1e-12f)
            continue;
        const float inv = 1.0f / det;
        const TVector3f tv = SubtractVector3f(o, p0);
        const float u = DotVector3f(tv, pv) * inv;
        if (u < 0.0f || u > 1.0f)
            continue;
        const TVector3f qv = CrossVector3f(tv, e1);
        const float v = DotVector3f(d, qv) * inv;
        if (v < 0.0f || u + v > 1.0f)
            continue;
        const float t = DotVector3f(e2, qv) * inv;
        if (t >= 0.0f && LengthVector3f(ScaleVector3f(d, t)) > distance)
            return true;
    }
    return false;
}

void TSimMesh::CopyVectors(std::span<const TVector3f> source, std::int32_t lastIndex,
                           std::span<TVector3f> destination)
{
    const std::size_t count = std::size_t(std::max(lastIndex + 1, 0));
    TL_ASSERT(count <= source.size() && count <= destination.size(), "vector copy out of range");
    std::copy_n(source.begin(), count, destination.begin());
}

void TSimMesh::UpdateDisplay()
{
    if (FHost) // headless meshes have no display
        FHost->UpdateDisplayMesh(*this, FVertexPositions, FVertexNormals);
}

void TSimMesh::RefreshMesh()
{
    UpdateDisplay();
}

} // namespace tl::simulation
