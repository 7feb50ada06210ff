/*
 * Ties a simulated mesh to its run of particles in the world's arrays: most methods translate
 * actor vertex v into world particle FParticleBase + v and copy positions, gather neighbours or
 * measure edges through that mapping. AttachParticles has to come first, because the methods that
 * touch particles assert the range before using it. Positions travel from the mesh to the
 * particles in PushVerticesToParticles and back in PullParticlePositions, with the device hook
 * called around each copy when one is present. Normals, grid and display are not refreshed by
 * those copies; RestoreUndoMesh shows the full sequence. The undo and animation files hold vertex
 * positions only.
 */
#include "simulation/DynamicActor.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <system_error>

#include "foundation/Assert.h"
#include "foundation/FloatText.h"
#include "foundation/RecordedFrames.h"
#include "simulation/DeviceSync.h"
#include "simulation/EngineHost.h"

namespace tl::simulation {

using namespace foundation;

namespace {

std::string LowerCase(std::string text)
{
    // The cast to unsigned char matters: std::tolower is undefined for negative values other than
    // EOF, and a plain char above 127 may be negative.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void SortUnique(std::vector<std::int32_t>& list)
{
    // std::unique drops only adjacent repeats, so the sort must come first: {5, 2, 5} becomes {2,
    // 5, 5} and then {2, 5}.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

} // namespace

void TDynamicActor::AttachParticles(TParticleArrays& particles, std::int32_t base)
{
    // Keeps a plain pointer, so the arrays must outlive the actor's use of them. The range is not
    // checked here but by CheckParticleRange at the time of use.
    FWorldParticles = &particles;
    FParticleBase = base;
}

TParticleArrays& TDynamicActor::Particles() const
{
    TL_ASSERT(FWorldParticles != nullptr, "actor without particles");
    return *FWorldParticles;
}

void TDynamicActor::CheckParticleRange() const
{
    // The sum is taken in 64 bits so that a large base cannot overflow. With base 100 and 50
    // vertices the arrays must hold at least 150 particles.
    TL_ASSERT(FParticleBase >= 0 && std::int64_t(FParticleBase) + VertexCount() <= Particles().Count(),
              "actor particles out of range");
}

TParticle TDynamicActor::ParticleOf(std::int32_t vertex) const
{
    TL_ASSERT(vertex >= 0 && vertex < VertexCount(), "vertex out of range");
    return TParticle(Particles(), FParticleBase + vertex);
}

void TDynamicActor::LoadObj(const std::filesystem::path& fileName)
{
    TSimMesh::LoadObj(fileName);
    for (TMaterialGroup& group : FMaterialGroups)
        SortUnique(group.FMaterialVertices);
}

void TDynamicActor::ComputeNormals()
{
    // True means the device has already written the normals into the mesh; without a hook, or on
    // false, the processor computes them.
    if (DeviceSync() != nullptr && DeviceSync()->ComputeActorNormals(*this))
        return;
    TSimMesh::ComputeNormals();
}

void TDynamicActor::BuildGrid()
{
    BuildGridOver(nullptr);
    if (DeviceSync() != nullptr)
        DeviceSync()->UploadActorGrid(*this);
}

void TDynamicActor::GrowSelection(std::vector<std::int32_t>& vertices) const
{
    CheckParticleRange();
    // The count is fixed before the loop, so neighbours appended on the way are not expanded
    // themselves: one call grows the selection by one ring.
    const std::size_t present = vertices.size();
    for (std::size_t i = 0; i < present; ++i) {
        const std::int32_t v = vertices[i];
        TL_ASSERT(v >= 0 && v < VertexCount(), "vertex out of range");
        const std::vector<std::int32_t>& neighbours = Particles().FNeighbours[std::size_t(FParticleBase + v)];
        vertices.insert(vertices.end(), neighbours.begin(), neighbours.end());
    }
    SortUnique(vertices);
}

void TDynamicActor::CollectNearbyVertices(std::vector<std::int32_t>& vertices, float distance) const
{
    // Rounds the distance up to whole rings: 2.0 gives 1.49, rounded to 1, plus 1 makes 2 rings,
    // while 2.3 gives 1.79, rounded to 2, and so 3 rings.
    const std::int32_t rings = RoundToInteger(distance - 0.51f) + 1;
    CollectNearbyVerticesIn(vertices, distance, rings, [](std::int32_t) { return false; });
}

void TDynamicActor::CollectNearbyFreeVertices(std::vector<std::int32_t>& vertices, float distance) const
{
    CheckParticleRange();
    const std::int32_t rings = RoundToInteger(distance - 0.51f) + 1;
    // Shifted by the base so the filter can index it by actor vertex. The pointer holds only while
    // the particle arrays are not resized.
    const std::uint8_t* pinned = Particles().FIsPinned.data() + FParticleBase;
    CollectNearbyVerticesIn(vertices, distance, rings, [pinned](std::int32_t v) { return pinned[v] != 0; });
}

void TDynamicActor::GrowFloodRing(std::vector<std::int32_t>& working, float distance) const
{
    CollectNearbyVertices(working, distance);
}

void TDynamicActor::RefreshMesh()
{
    UpdateDisplay();
    // The handler runs before the colours are shown, so they reflect the current stress. Without a
    // handler the colours are still shown, from whatever stress is there.
    if (HasHost() && Host().ShowStress()) {
        if (FOnComputeStress)
            FOnComputeStress(*this);
        Host().ShowStressColors();
    }
}

std::int32_t TDynamicActor::IndexOfMaterialGroup(const std::string& name) const
{
    const std::string wanted = LowerCase(name);
    for (std::size_t i = 0; i < FMaterialGroups.size(); ++i)
        if (LowerCase(FMaterialGroups[i].FGroupName) == wanted)
            return std::int32_t(i);
    return -1;
}

std::int32_t TDynamicActor::FindMaterialGroupContaining(const std::string& text) const
{
    // An empty text is found at position 0 of any name, so it selects the first group; -1 then
    // means there are no groups.
    const std::string wanted = LowerCase(text);
    for (std::size_t i = 0; i < FMaterialGroups.size(); ++i)
        if (LowerCase(FMaterialGroups[i].FGroupName).find(wanted) != std::string::npos)
            return std::int32_t(i);
    return -1;
}

void TDynamicActor::GrowByParticleNeighbours(std::vector<std::int32_t>& vertices,
                                             std::span<const std::int32_t> sorted,
                                             std::vector<std::int32_t>& out) const
{
    CheckParticleRange();
    // Only the vertices present at the start are expanded. With the list {4}, neighbours {3, 4, 7}
    // and sorted {7}, 7 goes to out and the list ends as {3, 4}. The binary search needs sorted in
    // ascending order, and out may collect repeats, since only the list is cleaned.
    const std::size_t present = vertices.size();
    for (std::size_t i = 0; i < present; ++i) {
        const std::int32_t v = vertices[i];
        TL_ASSERT(v >= 0 && v < VertexCount(), "vertex out of range");
        for (std::int32_t n : Particles().FNeighbours[std::size_t(FParticleBase + v)]) {
            if (std::binary_search(sorted.begin(), sorted.end(), n))
                out.push_back(n);
            else
                vertices.push_back(n);
        }
    }
    SortUnique(vertices);
}

void TDynamicActor::CollectVerticesAround(TVector3f point, float radius, std::int32_t rings)
{
    // Results are appended as pairs, entry k of FFoundVertices belonging to entry k of
    // FFoundDistances. Neither list is cleared here, so a caller wanting a fresh search empties
    // both.
    const TCell cell = CellOf(point);
    if (!IsInnerCell(cell))
        return;
    ForEachGridVertexAround(cell, rings, [&](std::int32_t v) {
        const float d = DistanceVector3f(FVertexPositions[v], point);
        if (d < radius) {
            FFoundVertices.push_back(v);
            FFoundDistances.push_back(d);
        }
    });
}

void TDynamicActor::CollectVerticesNearPoint(TVector3f point)
{
    CollectVerticesAround(point, 0.5f, 1);
}

void THairActor::CollectVerticesWithinRadius(TVector3f point, float radius)
{
    // The search box is clipped to the grid, so a large radius cannot reach past it.
    const float cells = std::ceil(radius);
    // Written as a negated comparison so that a NaN radius is refused together with the negative
    // ones.
    if (!(cells >= 0.0f))
        return;
    // Capped before the cast, because converting a float beyond the 32-bit range to an integer is
    // undefined. A radius of 2.3 searches 3 rings.
    CollectVerticesAround(point, radius, cells > 1.0e6f ? 1'000'000 : std::int32_t(cells));
}

void TDynamicActor::LoadNeighboursFromObj(const std::filesystem::path& fileName)
{
    CheckParticleRange();
    const TObjData data = ReadObjFile(fileName);
    if (std::int64_t(data.Positions.size()) != VertexCount())
        throw EObjFileError(fileName, 0,
                            "the file holds " + std::to_string(data.Positions.size()) +
                                " vertices, the actor " + std::to_string(VertexCount()));
    // Every index is below the vertex count now, so nothing can fail half-way.
    for (std::size_t f = 0; f + 1 < data.FaceCornerStarts.size(); ++f) {
        // Corners first to last - 1 form one face. For a face 0, 1, 2, vertex 0 receives 1 and 2,
        // and so on round. Entries are appended to what the lists already hold, and an edge shared
        // by two faces is entered once for each.
        const std::int32_t first = data.FaceCornerStarts[f], last = data.FaceCornerStarts[f + 1];
        for (std::int32_t i = first; i < last; ++i) {
            std::vector<std::int32_t>& list =
                Particles().FNeighbours[std::size_t(FParticleBase + data.FaceCorners[i])];
            for (std::int32_t j = first; j < last; ++j)
                if (j != i)
                    list.push_back(data.FaceCorners[j]);
        }
    }
}

void TDynamicActor::BuildNeighbourLists()
{
    CheckParticleRange();
    for (std::int32_t v = 0; v < VertexCount(); ++v) {
        // Seeded with the vertex itself, so unlike the lists from LoadNeighboursFromObj the ring
        // contains its own vertex. The assignment replaces any earlier list.
        std::vector<std::int32_t> ring{v};
        GrowSelectionByFaces(ring);
        Particles().FNeighbours[std::size_t(FParticleBase + v)] = std::move(ring);
    }
}

void TDynamicActor::AddFaceEdges(std::int32_t face, TEdgeStats& stats) const
{
    TL_ASSERT(face >= 0 && face < FaceCount(), "face out of range");
    const std::int32_t* t = &FTriangles[3 * std::size_t(face)];
    // A face with a negative first corner is skipped before its corners are used as indices into
    // the positions.
    if (t[0] < 0)
        return;
    for (int k = 0; k < 3; ++k) {
        // The modulo closes the triangle: edges 0-1, 1-2 and 2-0. An edge shared by two faces is
        // counted twice, so it weighs double in the mean.
        const float length = DistanceVector3f(FVertexPositions[t[k]], FVertexPositions[t[(k + 1) % 3]]);
        if (length < stats.Min)
            stats.Min = length;
        if (length > stats.Max)
            stats.Max = length;
        stats.Sum += length;
        ++stats.Count;
    }
}

void TDynamicActor::ApplyEdgeStats(const TEdgeStats& stats)
{
    if (stats.Count == 0) {
        // No edges: nothing to measure, and no cap for the self-collision lists.
        FMinEdge = FMaxEdge = FMeanEdge = 0.0f;
        FCellFactor = 0;
        return;
    }
    FMinEdge = stats.Min;
    FMaxEdge = stats.Max;
    FMeanEdge = stats.Sum / float(stats.Count);
    // A vanishing mean edge means no practical cap; keep the factor a sane integer.
    const float factor = FMeanEdge > 0.0f ? std::min(100.0f / FMeanEdge, 1.0e9f) : 0.0f;
    // A mean edge of 0.5 gives 200. The limit of 1e9 keeps the value within 32 bits: a mean of
    // 1e-9 would otherwise give 1e11.
    FCellFactor = RoundToInteger(factor);
}

void TDynamicActor::MeasureEdges()
{
    TEdgeStats stats;
    for (std::int32_t f = 0; f < FaceCount(); ++f)
        AddFaceEdges(f, stats);
    ApplyEdgeStats(stats);
}

void TDynamicActor::MeasureFaceEdges(std::span<const std::int32_t> faces)
{
    TEdgeStats stats;
    for (std::int32_t f : faces)
        AddFaceEdges(f, stats);
    ApplyEdgeStats(stats);
}

float TDynamicActor::MeanEdgeLengthAround(std::span<const std::int32_t> vertices) const
{
    TEdgeStats stats;
    for (std::int32_t v : vertices) {
        TL_ASSERT(v >= 0 && v < VertexCount(), "vertex out of range");
        // The faces of v are entries FVertexFaceStarts[v] up to FVertexFaceStarts[v + 1]. A face
        // touching several listed vertices is added once for each of them. The actor's own edge
        // measures stay untouched.
        for (std::int32_t k = FVertexFaceStarts[v]; k < FVertexFaceStarts[v + 1]; ++k)
            AddFaceEdges(FVertexFaces[k], stats);
    }
    return stats.Count > 0 ? stats.Sum / float(stats.Count) : 0.0f;
}

void TDynamicActor::PushVerticesToParticles()
{
    CheckParticleRange();
    if (DeviceSync() != nullptr)
        DeviceSync()->FetchParticlePositions(*this);
    // FPrevPos is not moved along, so the jump counts as motion in the next Verlet step unless the
    // caller resets it, as RestoreUndoMesh does.
    std::copy(FVertexPositions.begin(), FVertexPositions.end(), Particles().FPos.begin() + FParticleBase);
    if (DeviceSync() != nullptr)
        DeviceSync()->UploadParticlePositions(*this);
}

void TDynamicActor::PullParticlePositions()
{
    CheckParticleRange();
    // The download has to precede the copy, or the vertices would take the host's older positions.
    if (DeviceSync() != nullptr)
        DeviceSync()->DownloadParticlePositions(*this);
    const auto first = Particles().FPos.begin() + FParticleBase;
    std::copy(first, first + VertexCount(), FVertexPositions.begin());
    if (DeviceSync() != nullptr)
        DeviceSync()->UploadActorVertices(*this);
}

void TDynamicActor::AppendAnimationFrame()
{
    if (!FAnimationFile)
        throw EMeshError("The animation file of \"" + FNodeName + "\" is not open");
    // The third-from-last call arguments start with the last vertex index, not the count.
    WriteVectorBlocks(FVertexPositions, VertexCount() - 1, *FAnimationFile, 0.01f, -1);
}

void TDynamicActor::StartAnimationFile(const std::filesystem::path& file)
{
    // The old file is closed first, so the same path can be created anew. If creating it or
    // writing the header throws, the member stays empty and AnimationFileOpen returns false.
    FAnimationFile.reset();
    FAnimationFileName = file;
    auto out = std::make_unique<TUntypedFile>(file, TUntypedFile::TOpenMode::omCreate);
    const foundation::TRecordingHeader none = foundation::RecordingHeader(0);
    out->Write(none.data(), sizeof none);
    FAnimationFile = std::move(out);
    AppendAnimationFrame();
    const foundation::TRecordingHeader one = foundation::RecordingHeader(1);
    FAnimationFile->WriteAt(0, one.data(), sizeof one);
}

std::filesystem::path TDynamicActor::UndoFilePath() const
{
    // UndoFileName is virtual, which keeps the hair's undo file apart from the cloth's in the
    // shared folder.
    return Host().ExchangeFolder() / UndoFileName();
}

void TDynamicActor::SaveUndoMesh() const
{
    const std::filesystem::path path = UndoFilePath();
    TUntypedFile file(path, TUntypedFile::TOpenMode::omCreate);
    // The scale 1.0 and the final 0 must match the read in RestoreUndoMesh, or the positions would
    // come back changed.
    WriteVectorBlocks(FVertexPositions, VertexCount() - 1, file, 1.0f, 0);
}

void TDynamicActor::RestoreUndoMesh()
{
    CheckParticleRange();
    const std::filesystem::path path = UndoFilePath();
    const std::string name = "The undo file \"" + path.string() + "\"";
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error)
        throw EMeshError(name + " cannot be opened");
    // Every check that can refuse the file runs on its size or on a separate buffer, so a refusal
    // leaves the current mesh as it was.
    const std::uintmax_t expected = std::uintmax_t(VertexCount()) * sizeof(TVector3f);
    if (size != expected)
        throw EMeshError(name + " holds " + std::to_string(size) + " bytes; the mesh of " +
                         std::to_string(VertexCount()) + " vertices needs " + std::to_string(expected) +
                         ". The mesh was not restored");
    std::vector<TVector3f> positions(static_cast<std::size_t>(VertexCount()));
    TUntypedFile file(path, TUntypedFile::TOpenMode::omRead);
    ReadVectorBlocks(positions, VertexCount() - 1, file, 1.0f, 0);
    for (const TVector3f& p : positions)
        if (!std::isfinite(p.X) || !std::isfinite(p.Y) || !std::isfinite(p.Z))
            throw EMeshError(name + " holds a position that is not a number. The mesh was not restored");
    // The grid over the restored mesh is the last thing the restore builds: refused only after the
    // positions had changed, it would leave the mesh, the particles and the grid disagreeing.
    try {
        CheckGridFits(positions);
    } catch (const EMeshError& e) {
        throw EMeshError(name + " was not restored: " + e.what());
    }

    FVertexPositions = std::move(positions);
    // The particles must be updated before the normals, because the device computes those from
    // particle positions.
    PushVerticesToParticles();
    ComputeNormals();
    RefreshMesh();
    BuildGrid();
    // The whole world starts again at rest from here.
    TParticleArrays& p = Particles();
    // Equal current and previous positions mean zero motion in the Verlet step. The copies cover
    // the whole arrays, so the particles of other actors come to rest too.
    std::copy(p.FPos.begin(), p.FPos.end(), p.FPrevPos.begin());
    std::copy(p.FPos.begin(), p.FPos.end(), p.FSavedPos.begin());
    std::fill(p.FForce.begin(), p.FForce.end(), TVector3f{0, 0, 0});
    // Comes last so the device also receives the reset previous positions and forces; the earlier
    // push uploaded only positions.
    if (DeviceSync() != nullptr)
        DeviceSync()->UploadAllBuffers(*this);
}

void TDynamicActor::CollectNeighbourhoods(float distance)
{
    CheckParticleRange();
    const std::int32_t n = VertexCount();
    std::vector<std::vector<std::int32_t>>& near = Particles().FNearVertices;
    const auto first = near.begin() + FParticleBase;
    // A full copy of the actor's lists, needed because the loop overwrites them in place and a
    // close must bring all of them back.
    std::vector<std::vector<std::int32_t>> before(first, first + n);
    for (std::int32_t i = 0; i < n; ++i) {
        near[std::size_t(FParticleBase + i)] = FloodWithinDistance(i, distance);
        // Tested after the list of vertex i is stored, starting with vertex 0. Escape noticed at i
        // = 2000 therefore leaves 2001 new lists, and the later vertices keep their earlier ones.
        if (i % 1000 == 0) {
            Host().ShowStatus("Neighbors " + std::to_string(i) + " / " + std::to_string(n - 1));
            if (Host().PumpMessages()) {
                std::move(before.begin(), before.end(), first);
                return;
            }
            if (Host().EscapeHeld()) {
                Host().ShowStatus("Neighbors stopped");
                return;
            }
        }
    }
}

} // namespace tl::simulation
