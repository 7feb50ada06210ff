/*
 * Connects the simulation world's host arrays and settings to the buffers of the device. Refresh
 * derives the arrays the world does not hold in the kernels' form: checked anchor slots, the
 * actor's particle indices and its skip lists. Values then answers, buffer by buffer, with what to
 * upload, passing from item slots to world data to the active actor, and DownloadTarget gives the
 * host memory that results are written back to. Since uploads read the derived arrays as the last
 * Refresh left them, Refresh has to run again after anchors, items or the actor change.
 * ShuffleSprings reorders the world's springs while remembering the order in which the first
 * spring set was uploaded.
 */
#include "simulation/WorldGpuData.h"

#include <algorithm>

#include "simulation/SimulationWorld.h"

namespace tl::simulation {

namespace {

using B = TGpuBuffer;
using S = TGpuItemStem;

// Wraps a complete vector, with the element type selecting the THostValues constructor. A
// std::vector<bool> would not compile here, as it has no contiguous bool storage to make a span
// of.
template <typename T> THostValues Whole(const std::vector<T>& values)
{
    return THostValues(std::span<const T>(values));
}

/// An empty array or a zero setting of the buffer's host kind, for a part of the set-up that is
/// absent (its buffer is neither created nor uploaded then).
THostValues Absent(TGpuBuffer buffer)
{
    const TGpuBufferDescriptor& d = DescriptorOf(buffer);
    // The count kind decides between one zero value and an empty span; the host kind only decides
    // the element type, so the result matches the descriptor in both respects.
    const bool setting = d.CountKind == TClCountKind::ccSetting;
    switch (d.HostKind) {
    case TClElementKind::ekFloat3:
        return setting ? THostValues::Setting(TVector3f{0.0f, 0.0f, 0.0f})
                       : THostValues(std::span<const TVector3f>());
    case TClElementKind::ekFloat:
        return setting ? THostValues::Setting(0.0f) : THostValues(std::span<const float>());
    case TClElementKind::ekInt32:
        return setting ? THostValues::Setting(std::int32_t(0)) : THostValues(std::span<const std::int32_t>());
    case TClElementKind::ekByte:
        return setting ? THostValues::Setting(std::uint8_t(0)) : THostValues(std::span<const std::uint8_t>());
    }
    return {};
}

} // namespace

TWorldGpuData::TWorldGpuData(TSimulationWorld& world) : FWorld(world)
{
    // Fills the derived arrays at once, so that Values never meets anchor slots or skip lists that
    // were not built.
    Refresh();
}

// The active actor, or null unless its whole vertex range lies within the world's particles. With
// 1000 particles, an actor of 200 vertices at base 900 would end at 1100 and is refused. Setup,
// Refresh, ActorValues and DownloadTarget all ask here, so they agree on whether there is an
// actor, and may index particles with base + v. The sum is taken in 64 bits because two large
// 32-bit values could overflow.
TDynamicActor* TWorldGpuData::DeviceActor() const
{
    TDynamicActor* actor = FWorld.ActiveActor();
    if (actor == nullptr || actor->FParticleBase < 0 ||
        std::int64_t(actor->FParticleBase) + actor->VertexCount() > FWorld.FParticles.Count())
        return nullptr;
    return actor;
}

// Slot k stands for collision item k of the world's list. The result is null for a negative slot,
// one at or above cGpuItemSlots, or one past the end of the list, so callers can pass unchecked
// indices such as an anchor's target item.
TCollisionItem* TWorldGpuData::SlotItem(int slot) const
{
    const auto items = FWorld.CollisionItems();
    if (slot < 0 || slot >= cGpuItemSlots || std::size_t(slot) >= items.size())
        return nullptr;
    return items[std::size_t(slot)].get();
}

// Rebuilds the derived arrays from the world's present state and brings the normal arrays to their
// meshes' vertex counts. Values does not call it, so a change made afterwards reaches the derived
// arrays only with the next call.
void TWorldGpuData::Refresh()
{
    // Anchors: the kernel reads slot vertices without a bound of its own, so an anchor whose item
    // has no slot, or whose vertex the item no longer has, gets slot -1 and does nothing.
    const TAnchorSpringArrays& anchors = FWorld.FAnchorSprings;
    FAnchorSlots.resize(std::size_t(anchors.Count()));
    for (std::int32_t a = 0; a < anchors.Count(); ++a) {
        const TCollisionItem* item = SlotItem(anchors.FTargetItem[a]);
        const std::int32_t vertex = anchors.FTargetVertex[a];
        FAnchorSlots[std::size_t(a)] =
            item != nullptr && vertex >= 0 && vertex < item->VertexCount() ? anchors.FTargetItem[a] : -1;
    }

    // The normal buffers are sized from the normal arrays and the normal kernels run over every
    // vertex, so a mesh whose normals were never computed gets a zero normal per vertex now.
    for (int slot = 0; slot < cGpuItemSlots; ++slot)
        if (TCollisionItem* item = SlotItem(slot))
            item->FVertexNormals.resize(std::size_t(item->VertexCount()));

    // Emptied before the early return below, so that without a usable actor no indices of a former
    // one remain. The starts keep their single 0, the valid form of a list with no runs.
    FActorParticleIndices.clear();
    FSelfCollisionList.clear();
    FSelfCollisionStarts.assign(1, 0);
    TDynamicActor* actor = DeviceActor();
    if (actor == nullptr)
        return;
    actor->FVertexNormals.resize(std::size_t(actor->VertexCount()));
    const std::int32_t base = actor->FParticleBase;
    const std::int32_t count = actor->VertexCount();
    FActorParticleIndices.resize(std::size_t(count));
    for (std::int32_t v = 0; v < count; ++v)
        FActorParticleIndices[std::size_t(v)] = base + v;

    // The skip lists, one run per actor vertex, hold world particle indices. The starts always
    // cover every vertex, so the kernel never reads past them; entries naming no vertex of the
    // actor are dropped.
    const bool packed = actor->FSelfCollisionStarts.size() == std::size_t(count) + 1 &&
                        actor->FSelfCollisionStarts.back() <= std::int32_t(actor->FSelfCollisionList.size());
    FSelfCollisionStarts.assign(std::size_t(count) + 1, 0);
    for (std::int32_t v = 0; v < count; ++v) {
        // Source entries are vertex numbers within the actor in both forms; adding the base turns
        // them into world particle indices. With base 10 and three vertices whose lists are {1},
        // {0, 2} and {}, the result is the list {11, 10, 12} with starts {0, 1, 3, 3}.
        const auto add = [&](std::int32_t u) {
            if (u >= 0 && u < count)
                FSelfCollisionList.push_back(base + u);
        };
        if (packed) {
            // Only the final start was checked above, so each run is clamped to the list by
            // itself: an inner start may still be negative or too large. A run whose start is not
            // below its end adds nothing.
            const std::int32_t last = std::min(actor->FSelfCollisionStarts[std::size_t(v) + 1],
                                               std::int32_t(actor->FSelfCollisionList.size()));
            for (std::int32_t k = std::max(0, actor->FSelfCollisionStarts[std::size_t(v)]); k < last; ++k)
                add(actor->FSelfCollisionList[std::size_t(k)]);
        } else {
            for (std::int32_t u : FWorld.FParticles.FSelfCollisionList[std::size_t(base + v)])
                add(u);
        }
        // Taken from the length written so far, not copied from the actor's starts, because
        // dropped entries make the new runs shorter than the source runs.
        FSelfCollisionStarts[std::size_t(v) + 1] = std::int32_t(FSelfCollisionList.size());
    }
}

TGpuSetup TWorldGpuData::Setup() const
{
    TGpuSetup setup;
    setup.AnchorCount = FWorld.FAnchorSprings.Count();
    setup.HasFloor = FWorld.FFloor != nullptr;
    // Items beyond the last slot are not counted, in line with SlotItem, which returns null for
    // them.
    setup.ItemCount =
        static_cast<std::int32_t>(std::min<std::size_t>(FWorld.CollisionItems().size(), cGpuItemSlots));
    const TDynamicActor* actor = DeviceActor();
    setup.HasActiveActor = actor != nullptr;
    // Self-collision needs a usable actor as well as its switch, since its lists and settings come
    // from that actor.
    setup.SelfCollision = actor != nullptr && actor->FSelfCollision;
    return setup;
}

// Picks the value for one stem of an existing item; Values has already resolved the slot and
// handled a missing item. The settings are read from the item at the time of the call, so they do
// not wait for a Refresh.
THostValues TWorldGpuData::ItemValues(const TCollisionItem& item, TGpuItemStem stem) const
{
    switch (stem) {
    case S::isNormals:
        return Whole(item.FVertexNormals);
    case S::isGridItems:
        return Whole(item.FGridItems);
    case S::isGridCellStarts:
        return Whole(item.FGridCellStarts);
    case S::isGridMinX:
        return THostValues::Setting(item.FGridMinX);
    case S::isGridMinY:
        return THostValues::Setting(item.FGridMinY);
    case S::isGridMinZ:
        return THostValues::Setting(item.FGridMinZ);
    case S::isGridSizeX:
        return THostValues::Setting(item.FGridSizeX);
    case S::isGridSizeY:
        return THostValues::Setting(item.FGridSizeY);
    case S::isGridSizeZ:
        return THostValues::Setting(item.FGridSizeZ);
    case S::isActiveFlag:
        return THostValues::Flag(item.FIsActive);
    case S::isSearchExtent:
        return THostValues::Setting(item.FSearchExtent);
    case S::isInvertNormals:
        return THostValues::Flag(item.FInvertNormals);
    case S::isFriction:
        return THostValues::Setting(item.FFriction);
    case S::isCollisionDistance:
        return THostValues::Setting(item.FCollisionDistance);
    case S::isVertices:
        return Whole(item.FVertexPositions);
    case S::isVertexFaces:
        return Whole(item.FVertexFaces);
    case S::isVertexFaceStarts:
        return Whole(item.FVertexFaceStarts);
    case S::isTriangles:
        return Whole(item.FTriangles);
    }
    return {};
}

// Shuffles the world's springs and updates FFirstSetSprings, which tells for entry i of the first
// set where that spring now sits in the world. The first set can thus still be matched to the
// world's arrays after any number of shuffles made through this method.
void TWorldGpuData::ShuffleSprings()
{
    // Asked before the shuffle, because the answer depends on the revision stored after the
    // previous one; a shuffle that changes the revision would make a valid mapping look outdated.
    const bool reordered = FirstSetReordered();
    std::vector<std::int32_t> previous;
    FWorld.ShuffleSprings(&previous);
    // Inverts the permutation: previous[s] is the old index of the spring now at s, while now[old]
    // is its new index. For previous = {2, 0, 1}, now becomes {1, 2, 0}.
    std::vector<std::int32_t> now(previous.size());
    for (std::size_t s = 0; s < previous.size(); ++s)
        now[std::size_t(previous[s])] = std::int32_t(s);
    // Entry i of the first set held world spring i, or FFirstSetSprings[i], before the shuffle.
    if (!reordered)
        FFirstSetSprings.resize(previous.size());
    // Chains the new permutation onto the old mapping. If the mapping was {1, 2, 0} and this
    // shuffle gives now = {1, 0, 2}, it becomes {0, 2, 1}. Each entry depends only on its own old
    // value, so the array can be overwritten in place.
    for (std::size_t i = 0; i < previous.size(); ++i)
        FFirstSetSprings[i] = now[reordered ? std::size_t(FFirstSetSprings[i]) : i];
    // Stored after the shuffle, so that the mapping counts as valid until the world's spring
    // revision changes by other means.
    FFirstSetRevision = FWorld.SpringRevision();
}

// Forgets the mapping, so the first set is read in the world's present order again; this belongs
// before a full upload. Emptying FFirstSetSprings is what switches FirstSetReordered off, and the
// other arrays are only gathered copies.
void TWorldGpuData::FirstSpringSetInWorldOrder()
{
    FFirstSetSprings = {};
    FFirstSetParticlesA = {};
    FFirstSetParticlesB = {};
    FFirstSetSlacks = {};
    FFirstSetRestLengths = {};
    FFirstSetActiveFlags = {};
}

// The mapping holds only for the very springs it was built for. If it is empty, of another
// revision or of another length, callers fall back to the world's order instead of indexing with
// outdated positions.
bool TWorldGpuData::FirstSetReordered() const
{
    return !FFirstSetSprings.empty() && FFirstSetRevision == FWorld.SpringRevision() &&
           FFirstSetSprings.size() == std::size_t(FWorld.FSprings.Count());
}

THostValues TWorldGpuData::FirstSetValues(TGpuBuffer buffer) const
{
    const TSpringArrays& s = FWorld.FSprings;
    const bool reordered = FirstSetReordered();
    // Puts the world's present values into the first set's order: with mapping {1, 2, 0} the
    // target receives values 1, 2 and 0. The target is a member because a span over a local array
    // would dangle after the return; the next call for the same buffer refills it.
    const auto gather = [this](const auto& values, auto& target) {
        target.resize(FFirstSetSprings.size());
        for (std::size_t i = 0; i < target.size(); ++i)
            target[i] = values[std::size_t(FFirstSetSprings[i])];
        return Whole(target);
    };
    switch (buffer) {
    case B::gbSpringFirstParticles:
        return reordered ? gather(s.FParticleA, FFirstSetParticlesA) : Whole(s.FParticleA);
    case B::gbSpringSecondParticles:
        return reordered ? gather(s.FParticleB, FFirstSetParticlesB) : Whole(s.FParticleB);
    case B::gbSpringSlacks:
        return reordered ? gather(s.FSlack, FFirstSetSlacks) : Whole(s.FSlack);
    case B::gbSpringRestLengths:
        return reordered ? gather(s.FRestLength, FFirstSetRestLengths) : Whole(s.FRestLength);
    case B::gbSpringActiveFlags:
        return reordered ? gather(s.FIsActive, FFirstSetActiveFlags) : Whole(s.FIsActive);
    default:
        break;
    }
    return Absent(buffer);
}

// Last stage of the lookup, for buffers that depend on the actor. Without a usable actor, or for a
// buffer not listed, the answer is a typed zero or empty array. Indices and skip lists come from
// the last Refresh, the rest directly from the actor, so both must describe the same actor.
THostValues TWorldGpuData::ActorValues(TGpuBuffer buffer) const
{
    const TDynamicActor* actor = DeviceActor();
    if (actor == nullptr)
        return Absent(buffer);
    switch (buffer) {
    case B::gbActorNormals:
        return Whole(actor->FVertexNormals);
    case B::gbActorGridItems:
        return Whole(actor->FGridItems);
    case B::gbActorGridCellStarts:
        return Whole(actor->FGridCellStarts);
    case B::gbActorVertices:
        return Whole(actor->FVertexPositions);
    case B::gbActorGridMinX:
        return THostValues::Setting(actor->FGridMinX);
    case B::gbActorGridMinY:
        return THostValues::Setting(actor->FGridMinY);
    case B::gbActorGridMinZ:
        return THostValues::Setting(actor->FGridMinZ);
    case B::gbActorGridSizeX:
        return THostValues::Setting(actor->FGridSizeX);
    case B::gbActorGridSizeY:
        return THostValues::Setting(actor->FGridSizeY);
    case B::gbActorGridSizeZ:
        return THostValues::Setting(actor->FGridSizeZ);
    case B::gbActorSearchExtent:
        return THostValues::Setting(actor->FSearchExtent);
    case B::gbActorParticleIndices:
        return Whole(FActorParticleIndices);
    case B::gbSelfCollisionDistance:
        return THostValues::Setting(actor->FCollisionDistance);
    case B::gbSelfCollisionSide:
        return THostValues::Setting(actor->FSelfCollisionSide);
    case B::gbSelfCollisionMethod:
        return THostValues::Setting(actor->FSelfCollisionMethod);
    case B::gbSelfCollisionList:
        return Whole(FSelfCollisionList);
    case B::gbSelfCollisionStarts:
        return Whole(FSelfCollisionStarts);
    case B::gbNoSelfCollisionFlags:
        // Cut down to the actor's particles, so entry 0 belongs to its vertex 0: base 10 with
        // three vertices gives world flags 10 to 12. DeviceActor has checked that this range lies
        // within the particle count.
        return THostValues(
            std::span<const std::uint8_t>(FWorld.FParticles.FNoSelfCollision)
                .subspan(std::size_t(actor->FParticleBase), std::size_t(actor->VertexCount())));
    case B::gbActorVertexFaces:
        return Whole(actor->FVertexFaces);
    case B::gbActorVertexFaceStarts:
        return Whole(actor->FVertexFaceStarts);
    case B::gbActorTriangles:
        return Whole(actor->FTriangles);
    case B::gbActorParticleBase:
        return THostValues::Setting(actor->FParticleBase);
    case B::gbActorParticleCount:
        return THostValues::Setting(actor->VertexCount());
    default:
        break;
    }
    return Absent(buffer);
}

// Finds the host data for a buffer in three stages: item slots, then world arrays and settings,
// then ActorValues for whatever the switch does not name.
THostValues TWorldGpuData::Values(TGpuBuffer buffer) const
{
    if (const auto slot = ItemSlotBufferOf(buffer)) {
        const TCollisionItem* item = SlotItem(slot->Slot);
        return item != nullptr ? ItemValues(*item, slot->Stem) : Absent(buffer);
    }
    const TParticleArrays& p = FWorld.FParticles;
    const TSpringArrays& s = FWorld.FSprings;
    const TAnchorSpringArrays& a = FWorld.FAnchorSprings;
    const TAirResistance* air = FWorld.FAirResistance.get();
    const TFloorPlane* floor = FWorld.FFloor.get();
    const TForceField* field = FWorld.FForceField.get();
    switch (buffer) {
    case B::gbParticlePositions:
        return Whole(p.FPos);
    case B::gbPreviousPositions:
        return Whole(p.FPrevPos);
    case B::gbParticleForces:
        return Whole(p.FForce);
    case B::gbPinnedFlags:
        return Whole(p.FIsPinned);
    case B::gbInverseMasses:
        return Whole(p.FInvMass);
    case B::gbTimeStepSquared:
        return THostValues::Setting(FWorld.FTimeStepSq);
    case B::gbDamping:
        return THostValues::Setting(FWorld.FDamping);
    case B::gbKeepInertiaFlag:
        return THostValues::Flag(FWorld.FKeepInertia);
    case B::gbFrictionRadii:
        return Whole(p.FFrictionRadius);
    case B::gbParticleMasses:
        return Whole(p.FMass);
    case B::gbWindFlags:
        return Whole(p.FReactsToWind);
    case B::gbGravity:
        return THostValues::Setting(FWorld.FGravity ? FWorld.FGravity->FGravity
                                                    : TVector3f{0.0f, 0.0f, 0.0f});
    case B::gbTimeStep:
        return THostValues::Setting(FWorld.FTimeStep);
    case B::gbInflateFlags:
        return Whole(p.FReactsToInflate);
    case B::gbInflateStrength:
        return THostValues::Setting(FWorld.FInflate ? FWorld.FInflate->FStrength : 0.0f);
    // Air resistance, like gravity, inflation and the force field, is optional in the world; zeros
    // stand in when it is missing, so that these settings still have a value.
    case B::gbWindStrength:
        return THostValues::Setting(air ? air->FWindStrength : 0.0f);
    case B::gbWindTurbulence:
        return THostValues::Setting(air ? air->FTurbulence : 0.0f);
    case B::gbWindDirection:
        return THostValues::Setting(air ? air->FWindDirection : TVector3f{0.0f, 0.0f, 0.0f});
    case B::gbAirDrag:
        return THostValues::Setting(air ? air->FDrag : 0.0f);
    case B::gbForceFieldFlags:
        return Whole(p.FInForceField);
    case B::gbForceFieldCentre:
        return THostValues::Setting(field ? field->FCentre : TVector3f{0.0f, 0.0f, 0.0f});
    case B::gbForceFieldStrength:
        return THostValues::Setting(field ? field->FStrength : 0.0f);
    case B::gbRandomPhases:
        return Whole(p.FRandomPhase);
    // The second set is uploaded after a second shuffle, in the world's order then; the first
    // keeps the order it was uploaded in until the next full upload.
    case B::gbSpringFirstParticles:
    case B::gbSpringSecondParticles:
    case B::gbSpringSlacks:
    case B::gbSpringRestLengths:
    case B::gbSpringActiveFlags:
        return FirstSetValues(buffer);
    case B::gbSpringFirstParticles2:
        return Whole(s.FParticleA);
    case B::gbSpringSecondParticles2:
        return Whole(s.FParticleB);
    case B::gbSpringSlacks2:
        return Whole(s.FSlack);
    case B::gbSpringRestLengths2:
        return Whole(s.FRestLength);
    case B::gbSpringActiveFlags2:
        return Whole(s.FIsActive);
    case B::gbAnchorParticles:
        return Whole(a.FParticleA);
    case B::gbAnchorTargetVertices:
        return Whole(a.FTargetVertex);
    // The slots checked by Refresh, not the raw target items: entries with no usable item or
    // vertex are -1 here, while the target vertices above go out unchanged.
    case B::gbAnchorTargetItems:
        return Whole(FAnchorSlots);
    case B::gbAnchorSlacks:
        return Whole(a.FSlack);
    case B::gbAnchorRestLengths:
        return Whole(a.FRestLength);
    case B::gbAnchorActiveFlags:
        return Whole(a.FIsActive);
    case B::gbFloorFrictionFactors:
    case B::gbItemFrictionFactors:
        return Whole(p.FFrictionFactor);
    case B::gbFloorCollisionDistance:
        return floor ? THostValues::Setting(floor->FCollisionDistance) : Absent(buffer);
    case B::gbFloorFriction:
        return floor ? THostValues::Setting(floor->FFriction) : Absent(buffer);
    case B::gbFloorHeight:
        return floor ? THostValues::Setting(floor->FFloorHeight) : Absent(buffer);
    case B::gbItemExclusionFlags:
        return Whole(p.FNoCollide);
    case B::gbCollisionDistanceOverrides:
        return Whole(p.FDistanceOverride);
    default:
        break;
    }
    return ActorValues(buffer);
}

// Returns writable host memory for a buffer that can be read back: positions, previous positions,
// and actor or item normals. An empty span means there is nowhere to store the result. Sizing a
// normal array may reallocate it, which invalidates spans taken from it earlier.
std::span<foundation::TVector3f> TWorldGpuData::DownloadTarget(TGpuBuffer buffer)
{
    // A normal array not yet computed on the host is sized to the mesh before the device fills it.
    const auto normalsOf = [](TSimMesh& mesh) -> std::span<TVector3f> {
        mesh.FVertexNormals.resize(std::size_t(mesh.VertexCount()));
        return mesh.FVertexNormals;
    };
    switch (buffer) {
    case B::gbParticlePositions:
        return FWorld.FParticles.FPos;
    case B::gbPreviousPositions:
        return FWorld.FParticles.FPrevPos;
    case B::gbActorNormals:
        if (TDynamicActor* actor = DeviceActor())
            return normalsOf(*actor);
        return {};
    default:
        break;
    }
    // Item normals are recognised by their stem, whichever slot they belong to. The slot is tested
    // first because the stem may be read only when the buffer is an item buffer at all.
    if (const auto slot = ItemSlotBufferOf(buffer); slot && slot->Stem == S::isNormals)
        if (TCollisionItem* item = SlotItem(slot->Slot))
            return normalsOf(*item);
    return {};
}

} // namespace tl::simulation
