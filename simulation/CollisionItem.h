#pragma once
// A collision item: an obstacle mesh (vertex positions x100 from the host's OBJ, triangles, vertex
// normals) with a uniform 1-unit grid over its vertices that have a normal, for the nearest-vertex
// collision query. The grid's outermost layer of cells is empty; particles there are not collided.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "simulation/Particle.h"
#include "simulation/SimMesh.h"

namespace tl::simulation {

class TDynamicActor;

class TCollisionItem : public TSimMesh
{
public:
    TCollisionItem() = default;

    /// Replaces the mesh (see TSimMesh::LoadObj); the normal-vertex list is emptied with it.
    void LoadObj(const std::filesystem::path& fileName) override;
    /// FNormalVertices := the vertices whose normal is not exactly zero, ascending.
    void ListNormalVertices();
    /// In GPU mode, on the device for an item in slot 0..4; otherwise, and after a device failure,
    /// on the processor.
    void ComputeNormals() override;
    /// The grid over FNormalVertices; in GPU mode also uploaded to the item's slot.
    void BuildGrid() override;
    /// Unless the item is the layer item, shows the positions and normals in its display.
    void RefreshMesh() override;

    /// Pushes one world particle out to the collision distance in front of the nearest vertex's
    /// tangent plane, with contact friction. Reads only the item; writes only that particle.
    void CollideParticle(TParticleArrays& particles, std::int32_t index) const;
    /// CollideParticle for the world particles [first, last), on the active vector path (VectorPath.h):
    /// the plain path and AVX2 choose the same vertex and give the same bits.
    void CollideParticles(TParticleArrays& particles, std::int32_t first, std::int32_t last) const;

    std::int32_t FSlot = 0;                    ///< index in the world's items; GPU block 0..4
    std::vector<std::int32_t> FNormalVertices; ///< vertices with a non-zero normal, ascending
    std::vector<std::uint8_t> FCollideFlags;   ///< per world particle, layer mode only
    std::vector<TVector3f> FGridPositions;     ///< FGridItems' positions in grid order; built with the grid
    /// The same coordinates one axis after the other, each padded by eight so that eight lanes may read
    /// past a run's end.
    std::vector<float> FGridX, FGridY, FGridZ;
    float FCollisionDistance = 0.0f;
    bool FFrictionOn = false;          ///< the import's " Friction" box
    float FFriction = 0.0f;            ///< 0 when the import's friction box is clear
    std::int32_t FCacheHeaderSize = 0; ///< bytes: 20 for an earlier simulation's frames, 0 for own
    float FCacheScale = 0.0f;          ///< 100 for an earlier simulation's frames, 1 for own
    bool FIsActive = false;
    std::vector<TVector3f> FFrameA; ///< animation cache frame buffers
    std::vector<TVector3f> FFrameB;
    bool FAnimated = false; ///< driven by its animation cache
    bool FInvertNormals = false;
    /// The layer item's cloth: its positions are copied from this actor, never from another one.
    TDynamicActor* FLayerSource = nullptr;

    [[nodiscard]] bool AnimationFileOpen() const { return FAnimationFile != nullptr; }

private:
    /// The response to the grid entry found nearest to particle index (at its position x).
    void PushFromEntry(TParticleArrays& particles, std::int32_t index, TVector3f x,
                       std::int32_t bestEntry) const;
    void CollideParticlesAvx2(TParticleArrays& particles, std::int32_t first, std::int32_t last) const;
};

inline constexpr const char* cLayerItemName = "Layer";

} // namespace tl::simulation
