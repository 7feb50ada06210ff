#pragma once
// The device buffer table of the solver: one descriptor per buffer (name, element kinds, count,
// access, the set-up it belongs to), generic create, grow, upload and download. Host values come
// from a TGpuHostData that the simulation world implements; the table never owns host data.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <CL/cl.h>

#include "foundation/VectorGeometry.h"
#include "simulation/gpu/ClShared.h"

namespace tl::simulation {

class TGpuSolver;

/// Every device buffer, by index. 0 to 153 are the solver's classic table; from 154 on come the
/// active flags of springs and anchors and the active actor's particle range.
enum class TGpuBuffer : std::int16_t
{
    gbParticlePositions = 0,
    gbPreviousPositions = 1,
    gbParticleForces = 2,
    gbPinnedFlags = 3,
    gbInverseMasses = 4,
    gbTimeStepSquared = 5,
    gbDamping = 6,
    gbKeepInertiaFlag = 7,
    gbFrictionRadii = 8,
    gbParticleMasses = 9,
    gbWindFlags = 10,
    gbGravity = 11,
    gbTimeStep = 12,
    gbInflateFlags = 13,
    gbActorNormals = 14,
    gbInflateStrength = 15,
    gbWindStrength = 16,
    gbWindTurbulence = 17,
    gbWindDirection = 18,
    gbAirDrag = 19,
    gbForceFieldFlags = 20,
    gbForceFieldCentre = 21,
    gbForceFieldStrength = 22,
    gbRandomPhases = 23,
    gbSpringFirstParticles = 24,
    gbSpringSecondParticles = 25,
    gbSpringSlacks = 26,
    gbSpringRestLengths = 27,
    gbSpringFirstParticles2 = 28,
    gbSpringSecondParticles2 = 29,
    gbSpringSlacks2 = 30,
    gbSpringRestLengths2 = 31,
    gbAnchorParticles = 32,
    gbAnchorTargetVertices = 33,
    gbAnchorTargetItems = 34,
    gbAnchorSlacks = 35,
    gbAnchorRestLengths = 36,
    gbFloorFrictionFactors = 37,
    gbFloorCollisionDistance = 38,
    gbFloorFriction = 39,
    gbFloorHeight = 40,
    gbItemNormals0 = 41,
    gbItemGridItems0 = 42,
    gbItemGridCellStarts0 = 43,
    gbItemGridMinX0 = 44,
    gbItemGridMinY0 = 45,
    gbItemGridMinZ0 = 46,
    gbItemGridSizeX0 = 47,
    gbItemGridSizeY0 = 48,
    gbItemGridSizeZ0 = 49,
    gbItemActiveFlag0 = 50,
    gbItemExclusionFlags = 51,
    gbItemSearchExtent0 = 52,
    gbItemInvertNormals0 = 53,
    gbItemFriction0 = 54,
    gbItemFrictionFactors = 55,
    gbItemCollisionDistance0 = 56,
    gbItemVertices0 = 57,
    gbCollisionDistanceOverrides = 58,
    gbItemNormals1 = 59,
    gbItemGridItems1 = 60,
    gbItemGridCellStarts1 = 61,
    gbItemGridMinX1 = 62,
    gbItemGridMinY1 = 63,
    gbItemGridMinZ1 = 64,
    gbItemGridSizeX1 = 65,
    gbItemGridSizeY1 = 66,
    gbItemGridSizeZ1 = 67,
    gbItemActiveFlag1 = 68,
    gbItemSearchExtent1 = 69,
    gbItemInvertNormals1 = 70,
    gbItemFriction1 = 71,
    gbItemCollisionDistance1 = 72,
    gbItemVertices1 = 73,
    gbItemNormals2 = 74,
    gbItemGridItems2 = 75,
    gbItemGridCellStarts2 = 76,
    gbItemGridMinX2 = 77,
    gbItemGridMinY2 = 78,
    gbItemGridMinZ2 = 79,
    gbItemGridSizeX2 = 80,
    gbItemGridSizeY2 = 81,
    gbItemGridSizeZ2 = 82,
    gbItemActiveFlag2 = 83,
    gbItemSearchExtent2 = 84,
    gbItemInvertNormals2 = 85,
    gbItemFriction2 = 86,
    gbItemCollisionDistance2 = 87,
    gbItemVertices2 = 88,
    gbItemNormals3 = 89,
    gbItemGridItems3 = 90,
    gbItemGridCellStarts3 = 91,
    gbItemGridMinX3 = 92,
    gbItemGridMinY3 = 93,
    gbItemGridMinZ3 = 94,
    gbItemGridSizeX3 = 95,
    gbItemGridSizeY3 = 96,
    gbItemGridSizeZ3 = 97,
    gbItemActiveFlag3 = 98,
    gbItemSearchExtent3 = 99,
    gbItemInvertNormals3 = 100,
    gbItemFriction3 = 101,
    gbItemCollisionDistance3 = 102,
    gbItemVertices3 = 103,
    gbItemNormals4 = 104,
    gbItemGridItems4 = 105,
    gbItemGridCellStarts4 = 106,
    gbItemGridMinX4 = 107,
    gbItemGridMinY4 = 108,
    gbItemGridMinZ4 = 109,
    gbItemGridSizeX4 = 110,
    gbItemGridSizeY4 = 111,
    gbItemGridSizeZ4 = 112,
    gbItemActiveFlag4 = 113,
    gbItemSearchExtent4 = 114,
    gbItemInvertNormals4 = 115,
    gbItemFriction4 = 116,
    gbItemCollisionDistance4 = 117,
    gbItemVertices4 = 118,
    gbActorGridItems = 119,
    gbActorGridCellStarts = 120,
    gbActorVertices = 121,
    gbActorGridMinX = 122,
    gbActorGridMinY = 123,
    gbActorGridMinZ = 124,
    gbActorGridSizeX = 125,
    gbActorGridSizeY = 126,
    gbActorGridSizeZ = 127,
    gbActorSearchExtent = 128,
    gbActorParticleIndices = 129,
    gbSelfCollisionDistance = 130,
    gbSelfCollisionSide = 131,
    gbSelfCollisionMethod = 132,
    gbSelfCollisionList = 133,
    gbSelfCollisionStarts = 134,
    gbNoSelfCollisionFlags = 135,
    gbItemVertexFaces0 = 136,
    gbItemVertexFaceStarts0 = 137,
    gbItemTriangles0 = 138,
    gbItemVertexFaces1 = 139,
    gbItemVertexFaceStarts1 = 140,
    gbItemTriangles1 = 141,
    gbItemVertexFaces2 = 142,
    gbItemVertexFaceStarts2 = 143,
    gbItemTriangles2 = 144,
    gbItemVertexFaces3 = 145,
    gbItemVertexFaceStarts3 = 146,
    gbItemTriangles3 = 147,
    gbItemVertexFaces4 = 148,
    gbItemVertexFaceStarts4 = 149,
    gbItemTriangles4 = 150,
    gbActorVertexFaces = 151,
    gbActorVertexFaceStarts = 152,
    gbActorTriangles = 153,
    gbSpringActiveFlags = 154,
    gbSpringActiveFlags2 = 155,
    gbAnchorActiveFlags = 156,
    gbActorParticleBase = 157,
    gbActorParticleCount = 158,
};
inline constexpr int cGpuBufferCount = 159;
static_assert(static_cast<int>(TGpuBuffer::gbActorParticleCount) + 1 == cGpuBufferCount);

inline constexpr int cGpuItemSlots = 5; ///< collision items from the sixth on have no device buffers

enum class TClElementKind : std::uint8_t
{
    ekFloat3, ///< 16-byte slot, fourth float zero
    ekFloat,
    ekInt32,
    ekByte,
};
static_assert(static_cast<int>(TClElementKind::ekByte) == 3);

/// Whether a buffer holds a whole host array or one setting.
enum class TClCountKind : std::uint8_t
{
    ccArray,
    ccSetting,
};

enum class TClAccess : std::uint8_t
{
    caReadOnly,
    caReadWrite,
};

/// The part of the set-up a buffer belongs to: it is created and uploaded only when that part exists.
enum class TGpuBufferGroup : std::uint8_t
{
    bgAlways,
    bgAnchors,
    bgFloor,
    bgSlot0,
    bgSlot1,
    bgSlot2,
    bgSlot3,
    bgSlot4,
    bgActor,
    bgSelfCollision,
    bgTopology0,
    bgTopology1,
    bgTopology2,
    bgTopology3,
    bgTopology4,
    bgActorTopology,
};
static_assert(static_cast<int>(TGpuBufferGroup::bgActorTopology) == 15);

struct TGpuBufferDescriptor
{
    const char* Name;
    TClElementKind DeviceKind;
    TClElementKind HostKind; ///< differs only for the self-collision selectors, bytes widened to int
    TClCountKind CountKind;
    TClAccess Access;
    TGpuBufferGroup Group;
    bool GridList;   ///< allocated at four times the host entries, as grids grow when rebuilt
    bool Downloaded; ///< the device's values come back to the host (positions and normals)
};

[[nodiscard]] const TGpuBufferDescriptor& DescriptorOf(TGpuBuffer buffer);
[[nodiscard]] std::size_t ElementSize(TClElementKind kind);

/// The per-slot buffers of a collision item, by stem.
enum class TGpuItemStem : std::uint8_t
{
    isNormals,
    isGridItems,
    isGridCellStarts,
    isGridMinX,
    isGridMinY,
    isGridMinZ,
    isGridSizeX,
    isGridSizeY,
    isGridSizeZ,
    isActiveFlag,
    isSearchExtent,
    isInvertNormals,
    isFriction,
    isCollisionDistance,
    isVertices,
    isVertexFaces,
    isVertexFaceStarts,
    isTriangles,
};
inline constexpr int cGpuItemStemCount = 18;
static_assert(static_cast<int>(TGpuItemStem::isTriangles) + 1 == cGpuItemStemCount);

struct TGpuSlotBuffer
{
    int Slot;
    TGpuItemStem Stem;
};

[[nodiscard]] TGpuBuffer ItemSlotBuffer(int slot, TGpuItemStem stem);
/// The slot and stem of a per-slot buffer; none for every other buffer.
[[nodiscard]] std::optional<TGpuSlotBuffer> ItemSlotBufferOf(TGpuBuffer buffer);

/// What exists in the world now; decides which buffers are created and uploaded.
struct TGpuSetup
{
    std::int32_t AnchorCount = 0;
    bool HasFloor = false;
    std::int32_t ItemCount = 0;
    bool HasActiveActor = false;
    bool SelfCollision = false; ///< the active actor's self-collision is on
};

[[nodiscard]] bool GroupPresent(TGpuBufferGroup group, const TGpuSetup& setup);

/// A view of the host values of one buffer: a whole array, or one setting held by value.
class THostValues
{
public:
    THostValues() = default;
    THostValues(std::span<const foundation::TVector3f> values);
    THostValues(std::span<const float> values);
    THostValues(std::span<const std::int32_t> values);
    THostValues(std::span<const std::uint8_t> values);

    [[nodiscard]] static THostValues Setting(foundation::TVector3f value);
    [[nodiscard]] static THostValues Setting(float value);
    [[nodiscard]] static THostValues Setting(std::int32_t value);
    [[nodiscard]] static THostValues Setting(std::uint8_t value);
    [[nodiscard]] static THostValues Flag(bool value) { return Setting(std::uint8_t(value ? 1 : 0)); }

    [[nodiscard]] bool Present() const { return FPresent; }
    [[nodiscard]] TClElementKind Kind() const { return FKind; }
    [[nodiscard]] std::size_t Count() const { return FCount; }
    /// The elements, in the host layout (12-byte vectors for float3).
    [[nodiscard]] const void* Data() const { return FInline ? FValue.data() : FData; }

private:
    /// One value kept inside the descriptor (a setting), as its bytes.
    template <typename T> static THostValues InlineSetting(TClElementKind kind, const T& value);
    bool FPresent = false;
    bool FInline = false;
    TClElementKind FKind = TClElementKind::ekFloat;
    const void* FData = nullptr;
    std::size_t FCount = 0;
    alignas(4) std::array<unsigned char, 12> FValue{};
};

/// The simulation world's side of the table. Indices as the kernels read them:
/// - per-particle arrays, spring and anchor ends and ActorParticleIndices hold world particle indices;
/// - the active actor's arrays (normals, vertices, grid items, triangles, vertex faces, the skip-list
///   starts and the no-self-collision flags) are indexed by actor vertex, and its particle for vertex v
///   is ActorParticleBase + v; the skip lists themselves hold world particle indices;
/// - a slot's arrays are indexed by the item's vertices.
/// Every selector and flag is a byte, 0 for off; a spring acts for any nonzero state (1 on,
/// 2 connection spring).
class TGpuHostData
{
public:
    virtual ~TGpuHostData() = default;
    [[nodiscard]] virtual TGpuSetup Setup() const = 0;
    /// The current host values of a buffer: the whole host array (its length now is the count),
    /// or the setting's value.
    [[nodiscard]] virtual THostValues Values(TGpuBuffer buffer) const = 0;
    /// The host array a download writes into: particle positions, previous positions, the active
    /// actor's normals or a slot item's normals.
    [[nodiscard]] virtual std::span<foundation::TVector3f> DownloadTarget(TGpuBuffer buffer) = 0;
};

class TDeviceBuffers
{
public:
    explicit TDeviceBuffers(TGpuSolver& solver);
    ~TDeviceBuffers();
    TDeviceBuffers(const TDeviceBuffers&) = delete;
    TDeviceBuffers& operator=(const TDeviceBuffers&) = delete;

    /// Called with a buffer whose handle changed (created late or re-created larger), so that
    /// kernel arguments can be bound again.
    void SetOnBufferChanged(std::function<void(TGpuBuffer)> handler)
    {
        FOnBufferChanged = std::move(handler);
    }

    /// Creates every buffer the present set-up needs, sized for the host arrays now.
    bool CreateDeviceBuffers(const TGpuHostData& host);
    /// Writes the buffer's host values. A buffer of a part of the set-up that did not exist at
    /// creation is created now; one whose host array outgrew it is re-created larger. A buffer
    /// whose part is absent is left alone.
    bool Upload(const TGpuHostData& host, TGpuBuffer buffer);
    /// Reads a float3 buffer into its host array; on any failure the host array is untouched.
    bool Download(TGpuHostData& host, TGpuBuffer buffer);
    bool UploadAllBuffers(const TGpuHostData& host);
    bool UploadSecondSpringSet(const TGpuHostData& host);

    bool UploadParticlePositions(const TGpuHostData& host)
    {
        return Upload(host, TGpuBuffer::gbParticlePositions);
    }
    bool DownloadParticlePositions(TGpuHostData& host)
    {
        return Download(host, TGpuBuffer::gbParticlePositions);
    }
    bool DownloadPreviousPositions(TGpuHostData& host)
    {
        return Download(host, TGpuBuffer::gbPreviousPositions);
    }
    bool DownloadActorNormals(TGpuHostData& host) { return Download(host, TGpuBuffer::gbActorNormals); }
    bool DownloadItemNormals(TGpuHostData& host, int slot);

    [[nodiscard]] cl_mem Handle(TGpuBuffer buffer) const { return FHandles[Index(buffer)]; }
    /// Capacity in elements (0 when not created).
    [[nodiscard]] std::size_t Capacity(TGpuBuffer buffer) const { return FCapacities[Index(buffer)]; }
    /// Elements written by the last upload of the buffer; none before the first.
    [[nodiscard]] std::optional<std::size_t> UploadedCount(TGpuBuffer buffer) const;
    /// The second spring order holds as many springs as the first: it was uploaded since the
    /// springs last changed in number. The second spring kernel must not run on it otherwise.
    [[nodiscard]] bool SecondSpringSetCurrent(const TGpuHostData& host) const;
    /// Reads raw device bytes; for tests and diagnostics.
    bool ReadRaw(TGpuBuffer buffer, std::span<std::byte> bytes);
    void Release();

private:
    static std::size_t Index(TGpuBuffer buffer) { return static_cast<std::size_t>(buffer); }
    bool Create(TGpuBuffer buffer, std::size_t count);
    bool EnsureCapacity(TGpuBuffer buffer, std::size_t count);

    TGpuSolver& FSolver;
    std::array<cl_mem, cGpuBufferCount> FHandles{};
    std::array<std::size_t, cGpuBufferCount> FCapacities{};
    std::array<std::optional<std::size_t>, cGpuBufferCount> FUploadedCounts{};
    std::vector<std::byte> FStaging;
    std::function<void(TGpuBuffer)> FOnBufferChanged;
};

} // namespace tl::simulation
