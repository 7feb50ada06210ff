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
    /// The grid over every vertex of the actor.
    void BuildGrid() override;
    /// Adds every particle neighbour of the listed vertices; the list ends sorted without repeats.
    void GrowSelection(std::vector<std::int32_t>& vertices) const override;
    /// Appends the vertices closer than the distance to the list's first vertex (itself included).
    void CollectNearbyVertices(std::vector<std::int32_t>& vertices, float distance) const override;
    /// The same, without vertices whose particle is pinned.
    void CollectNearbyFreeVertices(std::vector<std::int32_t>& vertices, float distance) const;
    /// Shows positions and normals; with "Show stress" ticked, the stress colours as well.
    void RefreshMesh() override;

    /// Self-collision response of one world particle of this actor.
    void CollideSelf(TParticleArrays& particles, std::int32_t worldIndex) const;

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

    /// Particle positions := vertex positions (previous positions left alone).
    void PushVerticesToParticles();
    /// Vertex positions := particle positions.
    void PullParticlePositions();

    /// Appends one frame of all vertex positions to FAnimationFile at its position, in host units.
    void AppendAnimationFrame();
    /// Writes the vertex positions to the actor's undo file in the exchange folder.
    void SaveUndoMesh() const;
    /// Reads the undo file back (refused unless it holds exactly one record per vertex), shows it and
    /// sets every particle of the world at rest.
    void RestoreUndoMesh();
    [[nodiscard]] std::filesystem::path UndoFilePath() const;
    [[nodiscard]] virtual const char* UndoFileName() const { return "undo.jyx"; }

    /// FNearVertices of every particle := the vertices within the distance; shows its progress.
    void CollectNeighbourhoods(float distance);

    // ---- Particles and springs (SpringGeneration.cpp) -----------------------------------------
    /// Appends one particle per vertex to the world (FParticleBase := the first) owned by this actor,
    /// then the edge springs (FStretchSlack) and bending springs (FSoftnessSlack) of the faces, or the
    /// springs of the cache when the host asks for them and the cache is sound. Throws EMeshError,
    /// with nothing created, for a mesh beyond the key limits. False when a reduction passed the
    /// memory limit (the particles exist, the world's springs are as before).
    bool CreateParticlesAndSprings(TSimulationWorld& world);
    /// Springs from every vertex to every vertex closer than the distance (with useMinimum, only
    /// those at least `minimum` apart). False, at once, when the memory limit was passed.
    [[nodiscard]] bool GenerateSpringsByNeighbourhood(TSimulationWorld& world, bool useMinimum, float distance,
                                                      float slack, float minimum);
    /// Springs from every vertex to every vertex within `rings` neighbour rings. False, at once,
    /// when the memory limit was passed.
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
    TFileHandle FHostAnimationFile;
    std::int32_t FMeshVertexCount = 0; ///< display mesh vertices at import
    std::int32_t FParticleBase = 0;    ///< world index of vertex 0's particle
    bool FHostAnimated = false;
    bool FSelfCollision = false;
    std::uint8_t FSelfCollisionMethod = 0; ///< 0 "By distance", 1 "By normals"
    std::uint8_t FSelfCollisionSide = 0;   ///< 0 "Interior", 1 "Exterior", 2 "Both directions"
    std::vector<std::int32_t> FSelfCollisionList;
    std::vector<std::int32_t> FSelfCollisionStarts;
    float FMinEdge = 0.0f;
    float FMaxEdge = 0.0f;
    float FMeanEdge = 0.0f;
    std::int32_t FCellFactor = 0; ///< round(100 / FMeanEdge); 0 without faces
    std::vector<std::int32_t> FFoundVertices;
    std::vector<float> FFoundDistances;
    std::vector<std::int32_t> FItemVertexLinks; ///< collision-item vertices used by the hair tools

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
