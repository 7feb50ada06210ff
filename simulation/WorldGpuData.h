#pragma once
// The world's side of the device buffer table: every buffer's host values read straight from the
// world's arrays (particles, springs, anchors, items in slots 0-4, the active actor), plus the few
// arrays the device needs in another form, rebuilt by Refresh() whenever the topology changes.
#include <cstdint>
#include <span>
#include <vector>

#include "simulation/gpu/DeviceBuffers.h"

namespace tl::simulation {

class TSimulationWorld;
class TCollisionItem;
class TDynamicActor;

class TWorldGpuData : public TGpuHostData
{
public:
    explicit TWorldGpuData(TSimulationWorld& world);

    /// Rebuilds the derived arrays (actor particle indices, packed self-collision lists, anchor
    /// slots) from the world as it is now. Plan time: call after any change of particles, anchors
    /// or the active actor, before an upload.
    void Refresh();

    [[nodiscard]] TGpuSetup Setup() const override;
    [[nodiscard]] THostValues Values(TGpuBuffer buffer) const override;
    [[nodiscard]] std::span<foundation::TVector3f> DownloadTarget(TGpuBuffer buffer) override;

    /// The active actor when its particles are all in the world; null otherwise.
    [[nodiscard]] TDynamicActor* DeviceActor() const;
    /// The item in a device slot, or null.
    [[nodiscard]] TCollisionItem* SlotItem(int slot) const;

    /// Shuffles the world's springs for the second device spring set while the first set keeps the
    /// order it holds: from then on the first set's values are taken from the world in that order,
    /// so that an upload of one of its arrays (rest lengths, slacks) fits the springs it holds.
    void ShuffleSprings();
    /// The first spring set takes the world's order again: before a full upload.
    void FirstSpringSetInWorldOrder();

private:
    [[nodiscard]] THostValues ItemValues(const TCollisionItem& item, TGpuItemStem stem) const;
    [[nodiscard]] THostValues ActorValues(TGpuBuffer buffer) const;
    /// The first spring set holds the world's springs in another order, and the springs have not
    /// changed since.
    [[nodiscard]] bool FirstSetReordered() const;
    [[nodiscard]] THostValues FirstSetValues(TGpuBuffer buffer) const;

    TSimulationWorld& FWorld;
    std::vector<std::int32_t> FActorParticleIndices; ///< base + vertex, per actor vertex
    std::vector<std::int32_t> FSelfCollisionList;    ///< world particle indices
    std::vector<std::int32_t> FSelfCollisionStarts;  ///< actor vertex count + 1 offsets
    std::vector<std::int32_t> FAnchorSlots;          ///< target slot, or -1 when off the device
    // The first spring set in another order than the world's: world spring index per entry, for
    // the world's spring revision FFirstSetRevision, and room for its arrays gathered in that order.
    std::vector<std::int32_t> FFirstSetSprings;
    std::uint64_t FFirstSetRevision = 0;
    mutable std::vector<std::int32_t> FFirstSetParticlesA, FFirstSetParticlesB;
    mutable std::vector<float> FFirstSetSlacks, FFirstSetRestLengths;
    mutable std::vector<std::uint8_t> FFirstSetActiveFlags;
};

} // namespace tl::simulation
