#pragma once
// A dynamic actor: the simulated mesh (the cloth, or the hair tied to a collision item). Its
// particles are one contiguous range of the world's particle arrays starting at FParticleBase;
// vertex v of the actor is world particle FParticleBase + v. Files keep actor vertex indices.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "simulation/Particle.h"
#include "simulation/SimMesh.h"

namespace tl::simulation {

class TCollisionItem;
class TSimulationWorld;
struct TTetraResult;

class TDynamicActor : public TSimMesh
{
public:
    /// Runs the world's stress computation before the stress colours are shown.
    using TComputeStressEvent = std::function<void(TDynamicActor& sender)>;

    TDynamicActor() = default;

    /// The world's particle arrays and the world index of vertex 0's particle.
    void AttachParticles(TParticleArrays& particles, std::int32_t base);
    [[nodiscard]] bool HasParticles() const { return FWorldParticles != nullptr; }
    /// The particle of actor vertex v.
    [[nodiscard]] TParticle ParticleOf(std::int32_t vertex) const;

    /// Replaces the mesh; every material group's vertices end sorted and without repeats.
    void LoadObj(const std::filesystem::path& fileName) override;
    /// In GPU mode, for the actor whose buffers the device holds, on the device from its particles'
    /// positions there; otherwise, and after a device failure, on the processor.
    void ComputeNormals() override;
    /// The grid over every vertex of the actor; in GPU mode also uploaded for the device's actor.
    void BuildGrid() override;
    /// Adds every particle neighbour of the listed vertices; the list ends sorted without repeats.
    void GrowSelection(std::vector<std::int32_t>& vertices) const override;
    /// Appends the vertices closer than the distance to the list's first vertex (itself included).
    void CollectNearbyVertices(std::vector<std::int32_t>& vertices, float distance) const override;
    /// The same, without vertices whose particle is pinned.
    void CollectNearbyFreeVertices(std::vector<std::int32_t>& vertices, float distance) const;
    /// Shows positions and normals; with "Show stress" ticked, the stress colours as well.
    void RefreshMesh() override;

    // ---- Self-collision (SelfCollision.cpp) ---------------------------------------------------
    // Skip lists hold actor vertex indices. Packed, particle v's list is FSelfCollisionList
    // [FSelfCollisionStarts[v] .. FSelfCollisionStarts[v + 1]), with vertex count + 1 starts.

    /// Self-collision response of one world particle of this actor, for the plain step loop. The
    /// obstacles are the live positions of the actor's other particles, found through the grid.
    void CollideSelf(TParticleArrays& particles, std::int32_t worldIndex) const;
    /// The same over the world particles [first, last) of this actor, for a worker of the
    /// self-collision pool: the particle's own position is stored and the others' are loaded
    /// through relaxed atomics, since other workers move them meanwhile.
    void CollideSelfShared(TParticleArrays& particles, std::int32_t first, std::int32_t last) const;
    /// CollideSelf over the world particles [first, last) of this actor, for the plain step loop.
    void CollideSelfRange(TParticleArrays& particles, std::int32_t first, std::int32_t last) const;
    /// True when vertex j is in vertex i's packed list; false for anything outside the packed lists.
    [[nodiscard]] bool IsNeighbour(std::int32_t i, std::int32_t j) const;

    /// Per-particle lists by grid distance (FSelfSearchDistance), or from the cache when it holds a
    /// valid one for this actor. False when the host's pump brought the close: the lists and the
    /// exclusions are then as before.
    [[nodiscard]] bool BuildSelfCollisionByNeighbourhood();
    /// Per-particle lists by ring extension within FSelfSearchDistance, or from a valid cache. False
    /// as for the neighbourhood.
    [[nodiscard]] bool BuildSelfCollisionByExtension();
    /// Excludes every particle of the actor but the listed vertices', then runs the matching build.
    /// False, the exclusions as before, when the close stopped it.
    [[nodiscard]] bool BuildSelfCollisionByNeighbourhoodFor(std::span<const std::int32_t> vertices);
    [[nodiscard]] bool BuildSelfCollisionByExtensionFor(std::span<const std::int32_t> vertices);
    /// What the self-collision builds and commands change of the actor: its switch, its edge
    /// measures, and its particles' exclusions and lists. Put back when the close stops them.
    struct TSelfCollisionState
    {
        bool SelfCollision = false;
        float MinEdge = 0.0f, MaxEdge = 0.0f, MeanEdge = 0.0f;
        std::int32_t CellFactor = 0;
        std::vector<std::uint8_t> NoSelfCollision;    ///< one per vertex
        std::vector<std::vector<std::int32_t>> Lists; ///< one per vertex
    };
    [[nodiscard]] TSelfCollisionState SelfCollisionState() const;
    void RestoreSelfCollisionState(TSelfCollisionState state);
    /// The list holds one vertex a; it becomes a followed by every vertex that neighbour rings reach
    /// from a without leaving the sphere of the distance, or empty when that passes FCellFactor.
    void CollectRingWithinDistance(std::vector<std::int32_t>& list, float distance) const;
    /// Packs the per-particle lists of the actor's particles and empties them.
    void PackSelfCollisionLists();

    /// The actor's cache file: FLabel + ".rsc" in the host's self-collision cache folder.
    [[nodiscard]] std::filesystem::path SelfCollisionCachePath() const;
    /// Writes the packed lists, one line per vertex; writes nothing while the packed list is empty.
    /// Throws EMeshError when the file cannot be written (no partial cache is left).
    void SaveSelfCollisionCache() const;
    struct TSelfCollisionCacheLoad
    {
        bool Applied = false;
        std::string Refusal; ///< why the file was not used; empty when applied
    };
    /// Reads the cache into the per-particle lists when it exists and fits the actor (one line per
    /// vertex, every index a vertex of the actor); otherwise nothing of it is applied.
    [[nodiscard]] TSelfCollisionCacheLoad LoadSelfCollisionCache();

    /// First group named so, ignoring case; -1 when none.
    [[nodiscard]] std::int32_t IndexOfMaterialGroup(const std::string& name) const;
    /// First group whose name contains the text, ignoring case; -1 when none.
    [[nodiscard]] std::int32_t FindMaterialGroupContaining(const std::string& text) const;
    /// Neighbours of the listed vertices go to the list when absent from `sorted`, otherwise to `out`;
    /// the list ends sorted without repeats.
    void GrowByParticleNeighbours(std::vector<std::int32_t>& vertices, std::span<const std::int32_t> sorted,
                                  std::vector<std::int32_t>& out) const;
    /// Appends to FFoundVertices/FFoundDistances the vertices closer than 0.5 to the point.
    void CollectVerticesNearPoint(TVector3f point);

    /// Every face of the file links its first three or four corners to each other in FNeighbours.
    void LoadNeighboursFromObj(const std::filesystem::path& fileName);
    /// FNeighbours of every particle := its face ring, itself included.
    void BuildNeighbourLists();

    /// Edge statistics over every face edge, and FCellFactor. Without faces they stay zero.
    void MeasureEdges();
    void MeasureFaceEdges(std::span<const std::int32_t> faces);
    /// Mean length of the edges of the faces of the listed vertices; 0 when they have none.
    [[nodiscard]] float MeanEdgeLengthAround(std::span<const std::int32_t> vertices) const;

    /// Particle positions := vertex positions (previous positions left alone); in GPU mode the
    /// positions are then uploaded.
    void PushVerticesToParticles();
    /// Vertex positions := particle positions; in GPU mode downloaded first, and the vertices
    /// uploaded after as the self-collision obstacles.
    void PullParticlePositions();

    /// Appends one frame of all vertex positions to FAnimationFile at its position, in host units.
    void AppendAnimationFrame();
    /// Makes the animation file anew at the path with the current positions as its one frame. Its
    /// header says no frame until that frame is whole, then one: a process killed on the way never
    /// leaves a header that says more than the file holds.
    void StartAnimationFile(const std::filesystem::path& file);
    /// Writes the vertex positions to the actor's undo file in the exchange folder.
    void SaveUndoMesh() const;
    /// Reads the undo file back (refused unless it holds exactly one record per vertex), shows it and
    /// sets every particle of the world at rest; in GPU mode everything is uploaded again.
    void RestoreUndoMesh();
    [[nodiscard]] std::filesystem::path UndoFilePath() const;
    [[nodiscard]] virtual const char* UndoFileName() const { return "undo.jyx"; }

    /// FNearVertices of every particle := the vertices within the distance; shows its progress.
    /// Escape stops it where it is; the close, brought by the host's pump, stops it with every
    /// list as before.
    void CollectNeighbourhoods(float distance);

    // ---- Particles and springs (SpringGeneration.cpp) -----------------------------------------
    /// Call once the actor is the world's cloth or hair actor (SetClothActor / SetHairActor).
    /// Appends one particle per vertex to the world (FParticleBase := the first) owned by this actor,
    /// then the edge springs (FStretchSlack) and bending springs (FSoftnessSlack) of the faces, or the
    /// springs of the cache when the host asks for them and the cache is sound. Throws EMeshError,
    /// with nothing created, for a mesh beyond the key limits. False when a reduction passed the
    /// memory limit or the host's pump brought the close: the world's springs are as before, and the
    /// particles exist unless the close came while they were made (the actor then owns none).
    bool CreateParticlesAndSprings(TSimulationWorld& world);
    /// Springs from every vertex to every vertex closer than the distance (with useMinimum, only
    /// those at least `minimum` apart). False, at once, when the memory limit was passed, or when the
    /// host's pump brought the close (the springs it made are taken away again).
    [[nodiscard]] bool GenerateSpringsByNeighbourhood(TSimulationWorld& world, bool useMinimum,
                                                      float distance, float slack, float minimum);
    /// Springs from every vertex to every vertex within `rings` neighbour rings. False as for the
    /// neighbourhood.
    [[nodiscard]] bool GenerateSpringsByExtension(TSimulationWorld& world, std::int32_t rings, float slack);
    /// Fills the closed surface with tetrahedra (external mesher): a world-only particle per interior
    /// node and a spring per tetrahedron edge. The mesher's files are named after objFile (empty: the
    /// actor's exchange OBJ). On failure nothing is added and the result's Error is the message to show.
    TTetraResult GenerateTetraSprings(TSimulationWorld& world, const std::filesystem::path& objFile,
                                      float slack);

    void SetOnComputeStress(TComputeStressEvent handler) { FOnComputeStress = std::move(handler); }
    [[nodiscard]] bool AnimationFileOpen() const { return FAnimationFile != nullptr; }

    std::string FLabel;                        ///< names the springs and self-collision caches
    std::string FExchangeName;                 ///< safe base name + "_JYX"
    std::vector<TVector3f> FStartVertices;     ///< positions at import, restored at each run's start
    std::vector<TVector3f> FHostFrameVertices; ///< a frame read from FHostAnimationFile
    float FStretchSlack = 0.0f;                ///< 0.0001 .. 1
    float FSoftnessSlack = 0.0f;               ///< 0.0001 .. 1
    float FCollisionDistance = 0.0f;           ///< self-collision distance
    float FSelfSearchDistance = 0.0f;
    std::unique_ptr<TUntypedFile> FHostAnimationFile;
    std::int32_t FMeshVertexCount = 0; ///< display mesh vertices at import
    std::int32_t FParticleBase = 0;    ///< world index of vertex 0's particle
    bool FHostAnimated = false;
    bool FAnimatedByHost = false; ///< some of its particles follow the host's frames
    bool FSelfCollision = false;
    std::uint8_t FSelfCollisionMethod = 0; ///< 0 "By distance", 1 "By normals"
    std::uint8_t FSelfCollisionSide = 0;   ///< 0 "Interior", 1 "Exterior", 2 "Both directions"
    std::vector<std::int32_t> FSelfCollisionList;   ///< packed skip lists, actor vertex indices
    std::vector<std::int32_t> FSelfCollisionStarts; ///< vertex count + 1 offsets, first 0; empty unpacked
    float FMinEdge = 0.0f;
    float FMaxEdge = 0.0f;
    float FMeanEdge = 0.0f;
    std::int32_t FCellFactor = 0; ///< round(100 / FMeanEdge); 0 without faces
    std::vector<std::int32_t> FFoundVertices;
    std::vector<float> FFoundDistances;
    std::vector<std::int32_t> FItemVertexLinks; ///< collision-item vertices used by the hair tools

    // The tetrahedral filling's particles: world-only, one run, removed with the actor.
    std::int32_t FInteriorFirst = cNoIndex; ///< world index of the first
    std::int32_t FInteriorCount = 0;

protected:
    void GrowFloodRing(std::vector<std::int32_t>& working, float distance) const override;
    /// Appends the grid vertices closer than the radius to the point, searching `rings` cells around
    /// its cell; nothing when that cell is not an inner cell.
    void CollectVerticesAround(TVector3f point, float radius, std::int32_t rings);
    [[nodiscard]] TParticleArrays& Particles() const;

private:
    struct TEdgeStats
    {
        float Min = 999999.0f, Max = -99999.0f, Sum = 0.0f;
        std::int32_t Count = 0;
    };
    void AddFaceEdges(std::int32_t face, TEdgeStats& stats) const;
    void ApplyEdgeStats(const TEdgeStats& stats);
    void CheckParticleRange() const;
    /// What one self-collision response needs of the actor and of the particle arrays.
    void CheckSelfCollisionState(const TParticleArrays& particles) const;
    template <class TAccess> void CollideSelfAt(TParticleArrays& particles, std::int32_t worldIndex) const;
    /// The response once the nearest inner and outer points are known (their vertices, cNoIndex none).
    template <class TAccess>
    void RespondSelf(TParticleArrays& particles, std::int32_t worldIndex, TVector3f x, std::int32_t inner,
                     float nearestInner, std::int32_t outer, float nearestOuter) const;
    /// CollideSelfAt over a range with the candidate search eight grid entries at a time (AVX2).
    /// shared: on the pools, the other particles' positions read through relaxed atomics.
    void CollideSelfRangeAvx2(TParticleArrays& particles, std::int32_t first, std::int32_t last,
                              bool shared) const;
    /// The frame both builds share: the cache, the progress texts and the exclusion of particles
    /// whose list comes back empty or over FCellFactor. collect(v) returns vertex v's list.
    template <typename TCollect> bool BuildSelfCollisionLists(const char* progressText, TCollect&& collect);

    TParticleArrays* FWorldParticles = nullptr;
    TComputeStressEvent FOnComputeStress;
};

class THairActor : public TDynamicActor
{
public:
    /// Appends the grid vertices closer than the radius to the point.
    void CollectVerticesWithinRadius(TVector3f point, float radius);
    [[nodiscard]] const char* UndoFileName() const override { return "undo_hair.jyx"; }

    TCollisionItem* FBaseItem = nullptr; ///< the item the hair is tied to
};

} // namespace tl::simulation
