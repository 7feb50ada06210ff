/*
 * Keeps one OpenCL buffer per row of a fixed table and moves values between these buffers and the
 * host. A row gives a buffer's element kinds, access and group, and the host's setup decides which
 * groups exist. Upload() asks the host for values, makes room where needed, converts them to the
 * device layout and writes them; Download() goes the other way for the float3 arrays marked for
 * it. Handles, capacities and uploaded counts lie side by side under the same index and are
 * renewed together when a buffer is replaced. An upload or download that fails is reported to the
 * solver and returns false.
 */
#include "simulation/gpu/DeviceBuffers.h"

#include <algorithm>
#include <cstring>

#include "foundation/Assert.h"
#include "simulation/gpu/GpuSolver.h"

namespace tl::simulation {

namespace {

using foundation::TVector3f;

// Buffers are sized and filled with the host types, while kernels read them as the OpenCL types; a
// difference in size would shift every element after the first.
static_assert(sizeof(cl_float4) == sizeof(TClFloat3) && alignof(cl_float4) == alignof(TClFloat3));
static_assert(sizeof(cl_float) == sizeof(TClFloat) && sizeof(cl_int) == sizeof(TClInt) &&
              sizeof(cl_uchar) == sizeof(TClFlag));

constexpr TClElementKind cF3 = TClElementKind::ekFloat3;
constexpr TClElementKind cF = TClElementKind::ekFloat;
constexpr TClElementKind cI = TClElementKind::ekInt32;
constexpr TClElementKind cB = TClElementKind::ekByte;

// In these rows the device kind comes before the host kind. They differ only for widened settings;
// the two flags at the end mark grid lists and downloaded arrays.
constexpr TGpuBufferDescriptor Array(const char* name, TClElementKind kind, TGpuBufferGroup group)
{
    return {name, kind, kind, TClCountKind::ccArray, TClAccess::caReadOnly, group, false, false};
}
// An array that kernels write and the host reads back.
constexpr TGpuBufferDescriptor Returned(const char* name, TGpuBufferGroup group)
{
    // The kind is fixed to float3 because Download() unpacks nothing else.
    return {name, cF3, cF3, TClCountKind::ccArray, TClAccess::caReadWrite, group, false, true};
}
// An array that kernels write.
constexpr TGpuBufferDescriptor Written(const char* name, TClElementKind kind, TGpuBufferGroup group)
{
    return {name, kind, kind, TClCountKind::ccArray, TClAccess::caReadWrite, group, false, false};
}
// Read-only int arrays whose first flag makes Create() reserve four times the requested room.
constexpr TGpuBufferDescriptor GridList(const char* name, TGpuBufferGroup group)
{
    return {name, cI, cI, TClCountKind::ccArray, TClAccess::caReadOnly, group, true, false};
}
// One value in a buffer of its own; Upload() asserts that the host delivers exactly one.
constexpr TGpuBufferDescriptor Setting(const char* name, TClElementKind kind, TGpuBufferGroup group)
{
    return {name, kind, kind, TClCountKind::ccSetting, TClAccess::caReadOnly, group, false, false};
}
// A selector that is a byte on the host and an int on the device.
constexpr TGpuBufferDescriptor WidenedSetting(const char* name, TGpuBufferGroup group)
{
    return {name, cI, cB, TClCountKind::ccSetting, TClAccess::caReadOnly, group, false, false};
}

// DescriptorOf() indexes this table with the enumerator's value, so the rows must stand in the
// order of TGpuBuffer. Positions are also written as plain numbers in the slot arithmetic and the
// upload order below: a row inserted in the middle would shift them all, which is why the active
// flags of springs and anchors can stand at the end, away from their groups.
constexpr std::array<TGpuBufferDescriptor, cGpuBufferCount> cDescriptors{
    Returned("ParticlePositions", TGpuBufferGroup::bgAlways),
    Returned("PreviousPositions", TGpuBufferGroup::bgAlways),
    Written("ParticleForces", cF3, TGpuBufferGroup::bgAlways),
    Array("PinnedFlags", cB, TGpuBufferGroup::bgAlways),
    Array("InverseMasses", cF, TGpuBufferGroup::bgAlways),
    Setting("TimeStepSquared", cF, TGpuBufferGroup::bgAlways),
    Setting("Damping", cF, TGpuBufferGroup::bgAlways),
    Setting("KeepInertiaFlag", cB, TGpuBufferGroup::bgAlways),
    Array("FrictionRadii", cF, TGpuBufferGroup::bgAlways),
    Array("ParticleMasses", cF, TGpuBufferGroup::bgAlways),
    Array("WindFlags", cB, TGpuBufferGroup::bgAlways),
    Setting("Gravity", cF3, TGpuBufferGroup::bgAlways),
    Setting("TimeStep", cF, TGpuBufferGroup::bgAlways),
    Array("InflateFlags", cB, TGpuBufferGroup::bgAlways),
    Returned("ActorNormals", TGpuBufferGroup::bgAlways),
    Setting("InflateStrength", cF, TGpuBufferGroup::bgAlways),
    Setting("WindStrength", cF, TGpuBufferGroup::bgAlways),
    Setting("WindTurbulence", cF, TGpuBufferGroup::bgAlways),
    Setting("WindDirection", cF3, TGpuBufferGroup::bgAlways),
    Setting("AirDrag", cF, TGpuBufferGroup::bgAlways),
    Array("ForceFieldFlags", cB, TGpuBufferGroup::bgAlways),
    Setting("ForceFieldCentre", cF3, TGpuBufferGroup::bgAlways),
    Setting("ForceFieldStrength", cF, TGpuBufferGroup::bgAlways),
    Array("RandomPhases", cF, TGpuBufferGroup::bgAlways),
    Array("SpringFirstParticles", cI, TGpuBufferGroup::bgAlways),
    Array("SpringSecondParticles", cI, TGpuBufferGroup::bgAlways),
    Array("SpringSlacks", cF, TGpuBufferGroup::bgAlways),
    Array("SpringRestLengths", cF, TGpuBufferGroup::bgAlways),
    Array("SpringFirstParticles2", cI, TGpuBufferGroup::bgAlways),
    Array("SpringSecondParticles2", cI, TGpuBufferGroup::bgAlways),
    Array("SpringSlacks2", cF, TGpuBufferGroup::bgAlways),
    Array("SpringRestLengths2", cF, TGpuBufferGroup::bgAlways),
    Array("AnchorParticles", cI, TGpuBufferGroup::bgAnchors),
    Array("AnchorTargetVertices", cI, TGpuBufferGroup::bgAnchors),
    Array("AnchorTargetItems", cI, TGpuBufferGroup::bgAnchors),
    Array("AnchorSlacks", cF, TGpuBufferGroup::bgAnchors),
    Array("AnchorRestLengths", cF, TGpuBufferGroup::bgAnchors),
    Array("FloorFrictionFactors", cF, TGpuBufferGroup::bgFloor),
    Setting("FloorCollisionDistance", cF, TGpuBufferGroup::bgFloor),
    Setting("FloorFriction", cF, TGpuBufferGroup::bgFloor),
    Setting("FloorHeight", cF, TGpuBufferGroup::bgFloor),
    Returned("ItemNormals0", TGpuBufferGroup::bgSlot0),
    GridList("ItemGridItems0", TGpuBufferGroup::bgSlot0),
    GridList("ItemGridCellStarts0", TGpuBufferGroup::bgSlot0),
    Setting("ItemGridMinX0", cI, TGpuBufferGroup::bgSlot0),
    Setting("ItemGridMinY0", cI, TGpuBufferGroup::bgSlot0),
    Setting("ItemGridMinZ0", cI, TGpuBufferGroup::bgSlot0),
    Setting("ItemGridSizeX0", cI, TGpuBufferGroup::bgSlot0),
    Setting("ItemGridSizeY0", cI, TGpuBufferGroup::bgSlot0),
    Setting("ItemGridSizeZ0", cI, TGpuBufferGroup::bgSlot0),
    Setting("ItemActiveFlag0", cB, TGpuBufferGroup::bgSlot0),
    Array("ItemExclusionFlags", cB, TGpuBufferGroup::bgSlot0),
    Setting("ItemSearchExtent0", cI, TGpuBufferGroup::bgSlot0),
    Setting("ItemInvertNormals0", cB, TGpuBufferGroup::bgSlot0),
    Setting("ItemFriction0", cF, TGpuBufferGroup::bgSlot0),
    Array("ItemFrictionFactors", cF, TGpuBufferGroup::bgSlot0),
    Setting("ItemCollisionDistance0", cF, TGpuBufferGroup::bgSlot0),
    Array("ItemVertices0", cF3, TGpuBufferGroup::bgSlot0),
    Array("CollisionDistanceOverrides", cF, TGpuBufferGroup::bgSlot0),
    Returned("ItemNormals1", TGpuBufferGroup::bgSlot1),
    GridList("ItemGridItems1", TGpuBufferGroup::bgSlot1),
    GridList("ItemGridCellStarts1", TGpuBufferGroup::bgSlot1),
    Setting("ItemGridMinX1", cI, TGpuBufferGroup::bgSlot1),
    Setting("ItemGridMinY1", cI, TGpuBufferGroup::bgSlot1),
    Setting("ItemGridMinZ1", cI, TGpuBufferGroup::bgSlot1),
    Setting("ItemGridSizeX1", cI, TGpuBufferGroup::bgSlot1),
    Setting("ItemGridSizeY1", cI, TGpuBufferGroup::bgSlot1),
    Setting("ItemGridSizeZ1", cI, TGpuBufferGroup::bgSlot1),
    Setting("ItemActiveFlag1", cB, TGpuBufferGroup::bgSlot1),
    Setting("ItemSearchExtent1", cI, TGpuBufferGroup::bgSlot1),
    Setting("ItemInvertNormals1", cB, TGpuBufferGroup::bgSlot1),
    Setting("ItemFriction1", cF, TGpuBufferGroup::bgSlot1),
    Setting("ItemCollisionDistance1", cF, TGpuBufferGroup::bgSlot1),
    Array("ItemVertices1", cF3, TGpuBufferGroup::bgSlot1),
    Returned("ItemNormals2", TGpuBufferGroup::bgSlot2),
    GridList("ItemGridItems2", TGpuBufferGroup::bgSlot2),
    GridList("ItemGridCellStarts2", TGpuBufferGroup::bgSlot2),
    Setting("ItemGridMinX2", cI, TGpuBufferGroup::bgSlot2),
    Setting("ItemGridMinY2", cI, TGpuBufferGroup::bgSlot2),
    Setting("ItemGridMinZ2", cI, TGpuBufferGroup::bgSlot2),
    Setting("ItemGridSizeX2", cI, TGpuBufferGroup::bgSlot2),
    Setting("ItemGridSizeY2", cI, TGpuBufferGroup::bgSlot2),
    Setting("ItemGridSizeZ2", cI, TGpuBufferGroup::bgSlot2),
    Setting("ItemActiveFlag2", cB, TGpuBufferGroup::bgSlot2),
    Setting("ItemSearchExtent2", cI, TGpuBufferGroup::bgSlot2),
    Setting("ItemInvertNormals2", cB, TGpuBufferGroup::bgSlot2),
    Setting("ItemFriction2", cF, TGpuBufferGroup::bgSlot2),
    Setting("ItemCollisionDistance2", cF, TGpuBufferGroup::bgSlot2),
    Array("ItemVertices2", cF3, TGpuBufferGroup::bgSlot2),
    Returned("ItemNormals3", TGpuBufferGroup::bgSlot3),
    GridList("ItemGridItems3", TGpuBufferGroup::bgSlot3),
    GridList("ItemGridCellStarts3", TGpuBufferGroup::bgSlot3),
    Setting("ItemGridMinX3", cI, TGpuBufferGroup::bgSlot3),
    Setting("ItemGridMinY3", cI, TGpuBufferGroup::bgSlot3),
    Setting("ItemGridMinZ3", cI, TGpuBufferGroup::bgSlot3),
    Setting("ItemGridSizeX3", cI, TGpuBufferGroup::bgSlot3),
    Setting("ItemGridSizeY3", cI, TGpuBufferGroup::bgSlot3),
    Setting("ItemGridSizeZ3", cI, TGpuBufferGroup::bgSlot3),
    Setting("ItemActiveFlag3", cB, TGpuBufferGroup::bgSlot3),
    Setting("ItemSearchExtent3", cI, TGpuBufferGroup::bgSlot3),
    Setting("ItemInvertNormals3", cB, TGpuBufferGroup::bgSlot3),
    Setting("ItemFriction3", cF, TGpuBufferGroup::bgSlot3),
    Setting("ItemCollisionDistance3", cF, TGpuBufferGroup::bgSlot3),
    Array("ItemVertices3", cF3, TGpuBufferGroup::bgSlot3),
    Returned("ItemNormals4", TGpuBufferGroup::bgSlot4),
    GridList("ItemGridItems4", TGpuBufferGroup::bgSlot4),
    GridList("ItemGridCellStarts4", TGpuBufferGroup::bgSlot4),
    Setting("ItemGridMinX4", cI, TGpuBufferGroup::bgSlot4),
    Setting("ItemGridMinY4", cI, TGpuBufferGroup::bgSlot4),
    Setting("ItemGridMinZ4", cI, TGpuBufferGroup::bgSlot4),
    Setting("ItemGridSizeX4", cI, TGpuBufferGroup::bgSlot4),
    Setting("ItemGridSizeY4", cI, TGpuBufferGroup::bgSlot4),
    Setting("ItemGridSizeZ4", cI, TGpuBufferGroup::bgSlot4),
    Setting("ItemActiveFlag4", cB, TGpuBufferGroup::bgSlot4),
    Setting("ItemSearchExtent4", cI, TGpuBufferGroup::bgSlot4),
    Setting("ItemInvertNormals4", cB, TGpuBufferGroup::bgSlot4),
    Setting("ItemFriction4", cF, TGpuBufferGroup::bgSlot4),
    Setting("ItemCollisionDistance4", cF, TGpuBufferGroup::bgSlot4),
    Array("ItemVertices4", cF3, TGpuBufferGroup::bgSlot4),
    GridList("ActorGridItems", TGpuBufferGroup::bgActor),
    GridList("ActorGridCellStarts", TGpuBufferGroup::bgActor),
    Array("ActorVertices", cF3, TGpuBufferGroup::bgActor),
    Setting("ActorGridMinX", cI, TGpuBufferGroup::bgActor),
    Setting("ActorGridMinY", cI, TGpuBufferGroup::bgActor),
    Setting("ActorGridMinZ", cI, TGpuBufferGroup::bgActor),
    Setting("ActorGridSizeX", cI, TGpuBufferGroup::bgActor),
    Setting("ActorGridSizeY", cI, TGpuBufferGroup::bgActor),
    Setting("ActorGridSizeZ", cI, TGpuBufferGroup::bgActor),
    Setting("ActorSearchExtent", cI, TGpuBufferGroup::bgActor),
    Array("ActorParticleIndices", cI, TGpuBufferGroup::bgActor),
    Setting("SelfCollisionDistance", cF, TGpuBufferGroup::bgActor),
    WidenedSetting("SelfCollisionSide", TGpuBufferGroup::bgActor),
    WidenedSetting("SelfCollisionMethod", TGpuBufferGroup::bgActor),
    Array("SelfCollisionList", cI, TGpuBufferGroup::bgSelfCollision),
    Array("SelfCollisionStarts", cI, TGpuBufferGroup::bgSelfCollision),
    Array("NoSelfCollisionFlags", cB, TGpuBufferGroup::bgActor),
    Array("ItemVertexFaces0", cI, TGpuBufferGroup::bgTopology0),
    Array("ItemVertexFaceStarts0", cI, TGpuBufferGroup::bgTopology0),
    Array("ItemTriangles0", cI, TGpuBufferGroup::bgTopology0),
    Array("ItemVertexFaces1", cI, TGpuBufferGroup::bgTopology1),
    Array("ItemVertexFaceStarts1", cI, TGpuBufferGroup::bgTopology1),
    Array("ItemTriangles1", cI, TGpuBufferGroup::bgTopology1),
    Array("ItemVertexFaces2", cI, TGpuBufferGroup::bgTopology2),
    Array("ItemVertexFaceStarts2", cI, TGpuBufferGroup::bgTopology2),
    Array("ItemTriangles2", cI, TGpuBufferGroup::bgTopology2),
    Array("ItemVertexFaces3", cI, TGpuBufferGroup::bgTopology3),
    Array("ItemVertexFaceStarts3", cI, TGpuBufferGroup::bgTopology3),
    Array("ItemTriangles3", cI, TGpuBufferGroup::bgTopology3),
    Array("ItemVertexFaces4", cI, TGpuBufferGroup::bgTopology4),
    Array("ItemVertexFaceStarts4", cI, TGpuBufferGroup::bgTopology4),
    Array("ItemTriangles4", cI, TGpuBufferGroup::bgTopology4),
    Array("ActorVertexFaces", cI, TGpuBufferGroup::bgActorTopology),
    Array("ActorVertexFaceStarts", cI, TGpuBufferGroup::bgActorTopology),
    Array("ActorTriangles", cI, TGpuBufferGroup::bgActorTopology),
    Array("SpringActiveFlags", cB, TGpuBufferGroup::bgAlways),
    Array("SpringActiveFlags2", cB, TGpuBufferGroup::bgAlways),
    Array("AnchorActiveFlags", cB, TGpuBufferGroup::bgAnchors),
    Setting("ActorParticleBase", cI, TGpuBufferGroup::bgAlways),
    Setting("ActorParticleCount", cI, TGpuBufferGroup::bgAlways),
};

// With fewer rows than buffers the rest of the array is filled with empty descriptors, whose name
// is null. The check therefore catches a forgotten row at compile time, but not two rows in the
// wrong order.
constexpr bool EveryBufferDescribed()
{
    for (const TGpuBufferDescriptor& d : cDescriptors)
        if (d.Name == nullptr)
            return false;
    return true;
}
static_assert(EveryBufferDescribed());

// The irregular positions of slot 0's buffers: the three per-particle buffers shared by all slots
// sit between them.
constexpr std::array<int, 15> cSlot0Indices{41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 52, 53, 54, 56, 57};

// The order of a full upload: the particle and spring arrays, then each part of the set-up.
// The second spring set has its own upload.
std::vector<TGpuBuffer> FullUploadOrder()
{
    // The list does not depend on the setup: buffers of absent groups are in it too, and Upload()
    // passes over them.
    std::vector<TGpuBuffer> order;
    auto range = [&order](int first, int last) {
        for (int i = first; i <= last; ++i)
            order.push_back(static_cast<TGpuBuffer>(i));
    };
    // Stops at the rest lengths of the first spring set; 28 to 31 are the second set's arrays, and
    // its active flags (155) are left out as well. That makes 154 of the 159 buffers.
    range(0, 27);
    // These three stand near the end of the table but belong to the group that is always present,
    // so they are sent with the particle and spring data.
    order.push_back(TGpuBuffer::gbSpringActiveFlags);
    order.push_back(TGpuBuffer::gbActorParticleBase);
    order.push_back(TGpuBuffer::gbActorParticleCount);
    range(32, 36);
    order.push_back(TGpuBuffer::gbAnchorActiveFlags);
    range(37, 40);
    // All five item slots, with the three per-particle buffers 51, 55 and 58 that lie among those
    // of slot 0.
    range(41, 118);
    // The active actor's grid, vertices and self-collision data.
    range(119, 135);
    // Vertex faces and triangles: 136 to 150 for the five items, 151 to 153 for the actor.
    range(136, 153);
    return order;
}

} // namespace

// The reference points into the constant table, so it stays valid for the whole run.
const TGpuBufferDescriptor& DescriptorOf(TGpuBuffer buffer)
{
    const auto index = static_cast<std::size_t>(buffer);
    TL_ASSERT(index < cDescriptors.size(), "device buffer index");
    return cDescriptors[index];
}

// Bytes per element on the device, not on the host: a float3 counts 16 here, though its host
// vector has only three floats to give.
std::size_t ElementSize(TClElementKind kind)
{
    switch (kind) {
    case TClElementKind::ekFloat3:
        return sizeof(TClFloat3);
    case TClElementKind::ekFloat:
        return sizeof(TClFloat);
    case TClElementKind::ekInt32:
        return sizeof(TClInt);
    case TClElementKind::ekByte:
        return sizeof(TClFlag);
    }
    // Reached only by a value that is none of the enumerators.
    return 1;
}

// Turns a slot and a kind of item data into a buffer by arithmetic on table positions. The order
// of the stems must match the order of the rows within a slot, and the topology stems must come
// last.
TGpuBuffer ItemSlotBuffer(int slot, TGpuItemStem stem)
{
    TL_ASSERT(slot >= 0 && slot < cGpuItemSlots, "collision item slot");
    const int k = static_cast<int>(stem);
    // Topology lies apart from the other item data, three buffers per slot from 136 on. The second
    // topology stem of slot 2 gives 136 + 6 + 1 = 143, ItemVertexFaceStarts2.
    if (k >= static_cast<int>(TGpuItemStem::isVertexFaces))
        return static_cast<TGpuBuffer>(136 + 3 * slot + (k - static_cast<int>(TGpuItemStem::isVertexFaces)));
    // Slot 0 has gaps where the shared per-particle buffers lie, so its positions come from a
    // list.
    if (slot == 0)
        return static_cast<TGpuBuffer>(cSlot0Indices[static_cast<std::size_t>(k)]);
    // Slots 1 to 4 follow each other without gaps, 15 buffers each from 59 on. The last of the 15
    // stems (14) in slot 3 gives 59 + 30 + 14 = 103, ItemVertices3.
    return static_cast<TGpuBuffer>(59 + 15 * (slot - 1) + k);
}

// Inverts ItemSlotBuffer() by trying each slot and stem, so the numbering is written down in one
// place only. Buffers outside the slots give no value, and so do the three shared ones, such as
// ItemExclusionFlags at 51.
std::optional<TGpuSlotBuffer> ItemSlotBufferOf(TGpuBuffer buffer)
{
    for (int slot = 0; slot < cGpuItemSlots; ++slot)
        for (int k = 0; k < cGpuItemStemCount; ++k)
            if (ItemSlotBuffer(slot, static_cast<TGpuItemStem>(k)) == buffer)
                return TGpuSlotBuffer{slot, static_cast<TGpuItemStem>(k)};
    return std::nullopt;
}

// Decides whether a buffer is needed for this setup; creation and upload both ask here, so they
// agree on which buffers to pass over.
bool GroupPresent(TGpuBufferGroup group, const TGpuSetup& setup)
{
    switch (group) {
    case TGpuBufferGroup::bgAlways:
        return true;
    case TGpuBufferGroup::bgAnchors:
        return setup.AnchorCount > 0;
    case TGpuBufferGroup::bgFloor:
        return setup.HasFloor;
    case TGpuBufferGroup::bgSlot0:
    case TGpuBufferGroup::bgSlot1:
    case TGpuBufferGroup::bgSlot2:
    case TGpuBufferGroup::bgSlot3:
    case TGpuBufferGroup::bgSlot4:
        // Items fill the slots from 0 up, and the slot enumerators must be consecutive for this
        // subtraction. With two items, slot 1 is present (2 > 1) and slot 2 is not (2 > 2 fails).
        return setup.ItemCount > static_cast<int>(group) - static_cast<int>(TGpuBufferGroup::bgSlot0);
    case TGpuBufferGroup::bgActor:
        return setup.HasActiveActor;
    case TGpuBufferGroup::bgSelfCollision:
        // Only the packed list and its offsets depend on self-collision being on; the actor's
        // other self-collision buffers are in its general group.
        return setup.HasActiveActor && setup.SelfCollision;
    case TGpuBufferGroup::bgTopology0:
    case TGpuBufferGroup::bgTopology1:
    case TGpuBufferGroup::bgTopology2:
    case TGpuBufferGroup::bgTopology3:
    case TGpuBufferGroup::bgTopology4:
        // The same count as for the slots, so an item's topology is present exactly when its other
        // data are.
        return setup.ItemCount > static_cast<int>(group) - static_cast<int>(TGpuBufferGroup::bgTopology0);
    case TGpuBufferGroup::bgActorTopology:
        return setup.HasActiveActor;
    }
    return false;
}

// ---- Host values ------------------------------------------------------------------------------

THostValues::THostValues(std::span<const TVector3f> values)
    : FPresent(true), FKind(TClElementKind::ekFloat3), FData(values.data()), FCount(values.size())
{
}
THostValues::THostValues(std::span<const float> values)
    : FPresent(true), FKind(TClElementKind::ekFloat), FData(values.data()), FCount(values.size())
{
}
THostValues::THostValues(std::span<const std::int32_t> values)
    : FPresent(true), FKind(TClElementKind::ekInt32), FData(values.data()), FCount(values.size())
{
}
THostValues::THostValues(std::span<const std::uint8_t> values)
    : FPresent(true), FKind(TClElementKind::ekByte), FData(values.data()), FCount(values.size())
{
}

// Copies the value into the object itself, because the callers pass a parameter that is gone when
// they return. A float3 is kept in its host layout here and padded to 16 bytes only by Upload().
template <typename T> THostValues THostValues::InlineSetting(TClElementKind kind, const T& value)
{
    THostValues v;
    v.FPresent = v.FInline = true;
    v.FKind = kind;
    v.FCount = 1;
    static_assert(sizeof(T) <= sizeof(v.FValue));
    std::memcpy(v.FValue.data(), &value, sizeof(value));
    return v;
}

THostValues THostValues::Setting(TVector3f value)
{
    return InlineSetting(TClElementKind::ekFloat3, value);
}
THostValues THostValues::Setting(float value)
{
    return InlineSetting(TClElementKind::ekFloat, value);
}
THostValues THostValues::Setting(std::int32_t value)
{
    return InlineSetting(TClElementKind::ekInt32, value);
}
THostValues THostValues::Setting(std::uint8_t value)
{
    return InlineSetting(TClElementKind::ekByte, value);
}

// ---- The table --------------------------------------------------------------------------------

TDeviceBuffers::TDeviceBuffers(TGpuSolver& solver) : FSolver(solver) {}

// Makes no OpenCL call of its own; the handles are given back by Release().
TDeviceBuffers::~TDeviceBuffers() = default;

// Entries without a handle cause no OpenCL call, so a second call does nothing more. With capacity
// and count cleared too, the next EnsureCapacity() creates the buffer afresh.
void TDeviceBuffers::Release()
{
    for (std::size_t i = 0; i < FHandles.size(); ++i) {
        if (FHandles[i] != nullptr)
            FSolver.Check(FSolver.Cl().ReleaseMemObject(FHandles[i]), "clReleaseMemObject");
        FHandles[i] = nullptr;
        FCapacities[i] = 0;
        FUploadedCounts[i].reset();
    }
}

// Makes a new buffer, even if one exists, and replaces the old one only after success; until then
// both take up device memory. The contents are not carried over, so the caller has to upload
// again.
bool TDeviceBuffers::Create(TGpuBuffer buffer, std::size_t count)
{
    const TGpuBufferDescriptor& d = DescriptorOf(buffer);
    // OpenCL refuses empty buffers: an empty host array still gets one element, so the kernels
    // that are bound to it stay valid.
    std::size_t capacity = std::max<std::size_t>(count, 1);
    // Room for a grid list to grow without a new buffer each time: 100 entries reserve 400, and
    // only an upload of 401 or more makes a new one. An empty list reserves 4.
    if (d.GridList)
        capacity *= 4;
    // Describes what kernels may do; the host can write to a read-only buffer all the same.
    const cl_mem_flags flags = d.Access == TClAccess::caReadWrite ? CL_MEM_READ_WRITE : CL_MEM_READ_ONLY;
    cl_int status = CL_SUCCESS;
    cl_mem handle = FSolver.Cl().CreateBuffer(FSolver.Context(), flags, capacity * ElementSize(d.DeviceKind),
                                              nullptr, &status);
    // Leaving here keeps the previous buffer, with its capacity and count, untouched.
    if (!FSolver.Check(status, "clCreateBuffer") || handle == nullptr) {
        FSolver.Fail(std::string("Cannot create the GPU buffer ") + d.Name +
                     "; the simulation goes on on the processor.");
        return false;
    }
    const std::size_t index = Index(buffer);
    // The new handle is already in hand, so the entry never passes through a state without a
    // buffer.
    if (FHandles[index] != nullptr)
        FSolver.Check(FSolver.Cl().ReleaseMemObject(FHandles[index]), "clReleaseMemObject");
    FHandles[index] = handle;
    FCapacities[index] = capacity;
    FUploadedCounts[index].reset(); // a new buffer holds nothing yet
    // Called after the table is up to date, so a listener that asks for the handle gets the new
    // one. Kernel arguments set with the old handle do not follow by themselves.
    if (FOnBufferChanged)
        FOnBufferChanged(buffer);
    return true;
}

// Buffers grow but never shrink: a smaller count keeps the larger buffer and its contents. A new
// buffer comes without contents, whatever was uploaded before.
bool TDeviceBuffers::EnsureCapacity(TGpuBuffer buffer, std::size_t count)
{
    const std::size_t index = Index(buffer);
    if (FHandles[index] != nullptr && count <= FCapacities[index])
        return true;
    return Create(buffer, count);
}

// Reserves room for every buffer of the present groups, the second spring set included, but writes
// no values. Buffers that are large enough are kept, and the first failure ends the loop with the
// earlier ones in place.
bool TDeviceBuffers::CreateDeviceBuffers(const TGpuHostData& host)
{
    if (FSolver.Context() == nullptr) {
        FSolver.Fail("The GPU is not available; the simulation runs on the processor.");
        return false;
    }
    const TGpuSetup setup = host.Setup();
    for (int i = 0; i < cGpuBufferCount; ++i) {
        const auto buffer = static_cast<TGpuBuffer>(i);
        const TGpuBufferDescriptor& d = DescriptorOf(buffer);
        if (!GroupPresent(d.Group, setup))
            continue;
        const THostValues values = host.Values(buffer);
        // For a setting the count is known without asking the values for it.
        const std::size_t count = d.CountKind == TClCountKind::ccSetting ? 1 : values.Count();
        if (!EnsureCapacity(buffer, count))
            return false;
    }
    return true;
}

// Sends the host's current values of one buffer. A buffer whose group is absent counts as success
// and is left as it is, so callers can go through fixed lists without checking the setup.
bool TDeviceBuffers::Upload(const TGpuHostData& host, TGpuBuffer buffer)
{
    const TGpuBufferDescriptor& d = DescriptorOf(buffer);
    if (!GroupPresent(d.Group, host.Setup()))
        return true;
    if (FSolver.Queue() == nullptr) {
        FSolver.Fail("The GPU is not available; the simulation runs on the processor.");
        return false;
    }
    const THostValues values = host.Values(buffer);
    // The data pointer has no type, so the casts below rely on this check of the kind.
    TL_ASSERT(values.Present() && values.Kind() == d.HostKind, "host values of a device buffer");
    TL_ASSERT(d.CountKind == TClCountKind::ccArray || values.Count() == 1, "a setting has one value");
    const std::size_t count = values.Count();
    // May replace the buffer, so the handle is fetched from the table only afterwards, at the
    // write.
    if (!EnsureCapacity(buffer, count))
        return false;
    // OpenCL refuses a write of zero bytes in its earlier versions. The count is still recorded as
    // 0, which differs from a buffer that was never uploaded.
    if (count == 0) {
        FUploadedCounts[Index(buffer)] = 0;
        return true;
    }

    const std::size_t bytes = count * ElementSize(d.DeviceKind);
    const void* source = values.Data();
    // Host vectors are spread to 16-byte slots with a zero fourth float: three vectors become 48
    // bytes, the second starting at byte 16. A float3 setting such as Gravity takes this way too.
    if (d.DeviceKind == TClElementKind::ekFloat3) {
        FStaging.assign(bytes, std::byte{0});
        const auto* from = static_cast<const TVector3f*>(values.Data());
        for (std::size_t i = 0; i < count; ++i) {
            const TClFloat3 slot = ToClFloat3(from[i]);
            std::memcpy(FStaging.data() + i * sizeof(TClFloat3), &slot, sizeof(slot));
        }
        source = FStaging.data();
    } else if (d.HostKind == TClElementKind::ekByte && d.DeviceKind == TClElementKind::ekInt32) {
        // A widened selector: the kernel reads four bytes, so sending the single host byte would
        // leave the other three undefined. A byte 2 arrives as the int 2.
        FStaging.assign(bytes, std::byte{0});
        const auto* from = static_cast<const std::uint8_t*>(values.Data());
        for (std::size_t i = 0; i < count; ++i) {
            const TClInt wide = from[i];
            std::memcpy(FStaging.data() + i * sizeof(TClInt), &wide, sizeof(wide));
        }
        source = FStaging.data();
    }
    // The write blocks (CL_TRUE), because the source may be the staging array, which the next
    // transfer overwrites, or a setting held in the local values, which end with this call.
    const cl_int status = FSolver.Cl().EnqueueWriteBuffer(FSolver.Queue(), FHandles[Index(buffer)], CL_TRUE,
                                                          0, bytes, source, 0, nullptr, nullptr);
    if (!FSolver.Check(status, "clEnqueueWriteBuffer")) {
        FSolver.Fail(std::string("Cannot upload ") + d.Name +
                     " to the GPU; the simulation goes on on the processor.");
        return false;
    }
    // Recorded after a successful write only. This is the number of elements sent, not the
    // capacity, which can be larger.
    FUploadedCounts[Index(buffer)] = count;
    return true;
}

// No value means that nothing has been uploaded since the buffer was created or released; 0 means
// that an empty array was.
std::optional<std::size_t> TDeviceBuffers::UploadedCount(TGpuBuffer buffer) const
{
    return FUploadedCounts[Index(buffer)];
}

// Compares counts, not contents: each of the five arrays must have been uploaded with as many
// elements as the host now has springs. A change of values at the same number of springs does not
// show here.
bool TDeviceBuffers::SecondSpringSetCurrent(const TGpuHostData& host) const
{
    const std::size_t springs = host.Values(TGpuBuffer::gbSpringFirstParticles).Count();
    for (TGpuBuffer buffer :
         {TGpuBuffer::gbSpringFirstParticles2, TGpuBuffer::gbSpringSecondParticles2,
          TGpuBuffer::gbSpringSlacks2, TGpuBuffer::gbSpringRestLengths2, TGpuBuffer::gbSpringActiveFlags2})
        if (UploadedCount(buffer) != springs)
            return false;
    return true;
}

// Reads as many elements as the host's target holds, and writes to the target only after the whole
// read has succeeded.
bool TDeviceBuffers::Download(TGpuHostData& host, TGpuBuffer buffer)
{
    const TGpuBufferDescriptor& d = DescriptorOf(buffer);
    TL_ASSERT(d.Downloaded, "only positions and normals come back from the device");
    const std::span<TVector3f> target = host.DownloadTarget(buffer);
    const std::size_t index = Index(buffer);
    // A host with nothing to receive needs no buffer, so this comes before the test that treats a
    // missing one as a failure.
    if (target.empty())
        return true;
    // Reading past the end of the buffer is refused here, before OpenCL is asked.
    if (FHandles[index] == nullptr || FSolver.Queue() == nullptr || target.size() > FCapacities[index]) {
        FSolver.Fail(std::string("The GPU holds no ") + d.Name +
                     " for the simulation; it goes on on the processor.");
        return false;
    }
    FStaging.assign(target.size() * sizeof(TClFloat3), std::byte{0});
    // Blocking, so the staging array is complete when the call returns and can be unpacked
    // straight away.
    const cl_int status = FSolver.Cl().EnqueueReadBuffer(
        FSolver.Queue(), FHandles[index], CL_TRUE, 0, FStaging.size(), FStaging.data(), 0, nullptr, nullptr);
    if (!FSolver.Check(status, "clEnqueueReadBuffer")) {
        // The host keeps its values: a zero-filled staging array must never reach the particles.
        FSolver.Fail(std::string("Cannot read ") + d.Name +
                     " from the GPU; the simulation goes on on the processor.");
        return false;
    }
    for (std::size_t i = 0; i < target.size(); ++i) {
        TClFloat3 slot;
        // Copied bytewise because the staging bytes are not promised the 16-byte alignment of the
        // slot type; the fourth float is dropped.
        std::memcpy(&slot, FStaging.data() + i * sizeof(TClFloat3), sizeof(slot));
        target[i] = FromClFloat3(slot);
    }
    return true;
}

// The slot must be in range, which ItemSlotBuffer() asserts.
bool TDeviceBuffers::DownloadItemNormals(TGpuHostData& host, int slot)
{
    return Download(host, ItemSlotBuffer(slot, TGpuItemStem::isNormals));
}

// Stops at the first buffer that fails, with those before it already replaced on the device. The
// second spring set is not part of it and goes through UploadSecondSpringSet().
bool TDeviceBuffers::UploadAllBuffers(const TGpuHostData& host)
{
    // Built at the first call and shared by all later ones, which is possible because the order is
    // the same for every setup.
    static const std::vector<TGpuBuffer> order = FullUploadOrder();
    for (TGpuBuffer buffer : order)
        if (!Upload(host, buffer))
            return false;
    return true;
}

// Sends the same five arrays that SecondSpringSetCurrent() compares; the two lists must stay
// equal, or the set could be taken for current with an array missing.
bool TDeviceBuffers::UploadSecondSpringSet(const TGpuHostData& host)
{
    for (TGpuBuffer buffer :
         {TGpuBuffer::gbSpringFirstParticles2, TGpuBuffer::gbSpringSecondParticles2,
          TGpuBuffer::gbSpringSlacks2, TGpuBuffer::gbSpringRestLengths2, TGpuBuffer::gbSpringActiveFlags2})
        if (!Upload(host, buffer))
            return false;
    return true;
}

// Hands out the bytes in device layout, without unpacking: a float3 array needs 16 bytes per
// element. Unlike Download() it works for any buffer and does not call Fail() on the solver; a
// missing buffer or too long a range just gives false.
bool TDeviceBuffers::ReadRaw(TGpuBuffer buffer, std::span<std::byte> bytes)
{
    const std::size_t index = Index(buffer);
    if (FHandles[index] == nullptr || FSolver.Queue() == nullptr ||
        bytes.size() > FCapacities[index] * ElementSize(DescriptorOf(buffer).DeviceKind))
        return false;
    return FSolver.Check(FSolver.Cl().EnqueueReadBuffer(FSolver.Queue(), FHandles[index], CL_TRUE, 0,
                                                        bytes.size(), bytes.data(), 0, nullptr, nullptr),
                         "clEnqueueReadBuffer");
}

} // namespace tl::simulation
