#include "simulation/gpu/DeviceBuffers.h"

#include <algorithm>
#include <cstring>

#include "foundation/Assert.h"
#include "simulation/gpu/GpuSolver.h"

namespace tl::simulation {

namespace {

using foundation::TVector3f;

constexpr std::array<TGpuBufferDescriptor, cGpuBufferCount> cDescriptors{{
    {"ParticlePositions", TClElementKind::ekFloat3, TClElementKind::ekFloat3, TClCountKind::ccArray, TClAccess::caReadWrite, TGpuBufferGroup::bgAlways, false},
    {"PreviousPositions", TClElementKind::ekFloat3, TClElementKind::ekFloat3, TClCountKind::ccArray, TClAccess::caReadWrite, TGpuBufferGroup::bgAlways, false},
    {"ParticleForces", TClElementKind::ekFloat3, TClElementKind::ekFloat3, TClCountKind::ccArray, TClAccess::caReadWrite, TGpuBufferGroup::bgAlways, false},
    {"PinnedFlags", TClElementKind::ekByte, TClElementKind::ekByte, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgAlways, false},
    {"InverseMasses", TClElementKind::ekFloat, TClElementKind::ekFloat, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgAlways, false},
    {"TimeStepSquared", TClElementKind::ekFloat, TClElementKind::ekFloat, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgAlways, false},
    {"Damping", TClElementKind::ekFloat, TClElementKind::ekFloat, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgAlways, false},
    {"KeepInertiaFlag", TClElementKind::ekByte, TClElementKind::ekByte, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgAlways, false},
    {"FrictionRadii", TClElementKind::ekFloat, TClElementKind::ekFloat, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgAlways, false},
    {"ParticleMasses", TClElementKind::ekFloat, TClElementKind::ekFloat, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgAlways, false},
    {"WindFlags", TClElementKind::ekByte, TClElementKind::ekByte, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgAlways, false},
    {"Gravity", TClElementKind::ekFloat3, TClElementKind::ekFloat3, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgAlways, false},
    {"TimeStep", TClElementKind::ekFloat, TClElementKind::ekFloat, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgAlways, false},
    {"InflateFlags", TClElementKind::ekByte, TClElementKind::ekByte, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgAlways, false},
    {"ActorNormals", TClElementKind::ekFloat3, TClElementKind::ekFloat3, TClCountKind::ccArray, TClAccess::caReadWrite, TGpuBufferGroup::bgAlways, false},
    {"InflateStrength", TClElementKind::ekFloat, TClElementKind::ekFloat, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgAlways, false},
    {"WindStrength", TClElementKind::ekFloat, TClElementKind::ekFloat, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgAlways, false},
    {"WindTurbulence", TClElementKind::ekFloat, TClElementKind::ekFloat, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgAlways, false},
    {"WindDirection", TClElementKind::ekFloat3, TClElementKind::ekFloat3, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgAlways, false},
    {"AirDrag", TClElementKind::ekFloat, TClElementKind::ekFloat, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgAlways, false},
    {"ForceFieldFlags", TClElementKind::ekByte, TClElementKind::ekByte, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgAlways, false},
    {"ForceFieldCentre", TClElementKind::ekFloat3, TClElementKind::ekFloat3, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgAlways, false},
    {"ForceFieldStrength", TClElementKind::ekFloat, TClElementKind::ekFloat, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgAlways, false},
    {"RandomPhases", TClElementKind::ekFloat, TClElementKind::ekFloat, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgAlways, false},
    {"SpringFirstParticles", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgAlways, false},
    {"SpringSecondParticles", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgAlways, false},
    {"SpringSlacks", TClElementKind::ekFloat, TClElementKind::ekFloat, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgAlways, false},
    {"SpringRestLengths", TClElementKind::ekFloat, TClElementKind::ekFloat, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgAlways, false},
    {"SpringFirstParticles2", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgAlways, false},
    {"SpringSecondParticles2", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgAlways, false},
    {"SpringSlacks2", TClElementKind::ekFloat, TClElementKind::ekFloat, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgAlways, false},
    {"SpringRestLengths2", TClElementKind::ekFloat, TClElementKind::ekFloat, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgAlways, false},
    {"AnchorParticles", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgAnchors, false},
    {"AnchorTargetVertices", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgAnchors, false},
    {"AnchorTargetItems", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgAnchors, false},
    {"AnchorSlacks", TClElementKind::ekFloat, TClElementKind::ekFloat, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgAnchors, false},
    {"AnchorRestLengths", TClElementKind::ekFloat, TClElementKind::ekFloat, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgAnchors, false},
    {"FloorFrictionFactors", TClElementKind::ekFloat, TClElementKind::ekFloat, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgFloor, false},
    {"FloorCollisionDistance", TClElementKind::ekFloat, TClElementKind::ekFloat, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgFloor, false},
    {"FloorFriction", TClElementKind::ekFloat, TClElementKind::ekFloat, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgFloor, false},
    {"FloorHeight", TClElementKind::ekFloat, TClElementKind::ekFloat, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgFloor, false},
    {"ItemNormals0", TClElementKind::ekFloat3, TClElementKind::ekFloat3, TClCountKind::ccArray, TClAccess::caReadWrite, TGpuBufferGroup::bgSlot0, false},
    {"ItemGridItems0", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot0, true},
    {"ItemGridCellStarts0", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot0, true},
    {"ItemGridMinX0", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot0, false},
    {"ItemGridMinY0", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot0, false},
    {"ItemGridMinZ0", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot0, false},
    {"ItemGridSizeX0", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot0, false},
    {"ItemGridSizeY0", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot0, false},
    {"ItemGridSizeZ0", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot0, false},
    {"ItemActiveFlag0", TClElementKind::ekByte, TClElementKind::ekByte, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot0, false},
    {"ItemExclusionFlags", TClElementKind::ekByte, TClElementKind::ekByte, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot0, false},
    {"ItemSearchExtent0", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot0, false},
    {"ItemInvertNormals0", TClElementKind::ekByte, TClElementKind::ekByte, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot0, false},
    {"ItemFriction0", TClElementKind::ekFloat, TClElementKind::ekFloat, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot0, false},
    {"ItemFrictionFactors", TClElementKind::ekFloat, TClElementKind::ekFloat, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot0, false},
    {"ItemCollisionDistance0", TClElementKind::ekFloat, TClElementKind::ekFloat, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot0, false},
    {"ItemVertices0", TClElementKind::ekFloat3, TClElementKind::ekFloat3, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot0, false},
    {"CollisionDistanceOverrides", TClElementKind::ekFloat, TClElementKind::ekFloat, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot0, false},
    {"ItemNormals1", TClElementKind::ekFloat3, TClElementKind::ekFloat3, TClCountKind::ccArray, TClAccess::caReadWrite, TGpuBufferGroup::bgSlot1, false},
    {"ItemGridItems1", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot1, true},
    {"ItemGridCellStarts1", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot1, true},
    {"ItemGridMinX1", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot1, false},
    {"ItemGridMinY1", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot1, false},
    {"ItemGridMinZ1", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot1, false},
    {"ItemGridSizeX1", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot1, false},
    {"ItemGridSizeY1", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot1, false},
    {"ItemGridSizeZ1", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot1, false},
    {"ItemActiveFlag1", TClElementKind::ekByte, TClElementKind::ekByte, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot1, false},
    {"ItemSearchExtent1", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot1, false},
    {"ItemInvertNormals1", TClElementKind::ekByte, TClElementKind::ekByte, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot1, false},
    {"ItemFriction1", TClElementKind::ekFloat, TClElementKind::ekFloat, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot1, false},
    {"ItemCollisionDistance1", TClElementKind::ekFloat, TClElementKind::ekFloat, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot1, false},
    {"ItemVertices1", TClElementKind::ekFloat3, TClElementKind::ekFloat3, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot1, false},
    {"ItemNormals2", TClElementKind::ekFloat3, TClElementKind::ekFloat3, TClCountKind::ccArray, TClAccess::caReadWrite, TGpuBufferGroup::bgSlot2, false},
    {"ItemGridItems2", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot2, true},
    {"ItemGridCellStarts2", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot2, true},
    {"ItemGridMinX2", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot2, false},
    {"ItemGridMinY2", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot2, false},
    {"ItemGridMinZ2", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot2, false},
    {"ItemGridSizeX2", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot2, false},
    {"ItemGridSizeY2", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot2, false},
    {"ItemGridSizeZ2", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot2, false},
    {"ItemActiveFlag2", TClElementKind::ekByte, TClElementKind::ekByte, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot2, false},
    {"ItemSearchExtent2", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot2, false},
    {"ItemInvertNormals2", TClElementKind::ekByte, TClElementKind::ekByte, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot2, false},
    {"ItemFriction2", TClElementKind::ekFloat, TClElementKind::ekFloat, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot2, false},
    {"ItemCollisionDistance2", TClElementKind::ekFloat, TClElementKind::ekFloat, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot2, false},
    {"ItemVertices2", TClElementKind::ekFloat3, TClElementKind::ekFloat3, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot2, false},
    {"ItemNormals3", TClElementKind::ekFloat3, TClElementKind::ekFloat3, TClCountKind::ccArray, TClAccess::caReadWrite, TGpuBufferGroup::bgSlot3, false},
    {"ItemGridItems3", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot3, true},
    {"ItemGridCellStarts3", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot3, true},
    {"ItemGridMinX3", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot3, false},
    {"ItemGridMinY3", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot3, false},
    {"ItemGridMinZ3", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot3, false},
    {"ItemGridSizeX3", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot3, false},
    {"ItemGridSizeY3", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot3, false},
    {"ItemGridSizeZ3", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot3, false},
    {"ItemActiveFlag3", TClElementKind::ekByte, TClElementKind::ekByte, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot3, false},
    {"ItemSearchExtent3", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot3, false},
    {"ItemInvertNormals3", TClElementKind::ekByte, TClElementKind::ekByte, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot3, false},
    {"ItemFriction3", TClElementKind::ekFloat, TClElementKind::ekFloat, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot3, false},
    {"ItemCollisionDistance3", TClElementKind::ekFloat, TClElementKind::ekFloat, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot3, false},
    {"ItemVertices3", TClElementKind::ekFloat3, TClElementKind::ekFloat3, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot3, false},
    {"ItemNormals4", TClElementKind::ekFloat3, TClElementKind::ekFloat3, TClCountKind::ccArray, TClAccess::caReadWrite, TGpuBufferGroup::bgSlot4, false},
    {"ItemGridItems4", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot4, true},
    {"ItemGridCellStarts4", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot4, true},
    {"ItemGridMinX4", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot4, false},
    {"ItemGridMinY4", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot4, false},
    {"ItemGridMinZ4", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot4, false},
    {"ItemGridSizeX4", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot4, false},
    {"ItemGridSizeY4", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot4, false},
    {"ItemGridSizeZ4", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot4, false},
    {"ItemActiveFlag4", TClElementKind::ekByte, TClElementKind::ekByte, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot4, false},
    {"ItemSearchExtent4", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot4, false},
    {"ItemInvertNormals4", TClElementKind::ekByte, TClElementKind::ekByte, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot4, false},
    {"ItemFriction4", TClElementKind::ekFloat, TClElementKind::ekFloat, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot4, false},
    {"ItemCollisionDistance4", TClElementKind::ekFloat, TClElementKind::ekFloat, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot4, false},
    {"ItemVertices4", TClElementKind::ekFloat3, TClElementKind::ekFloat3, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgSlot4, false},
    {"ActorGridItems", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgActor, true},
    {"ActorGridCellStarts", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgActor, true},
    {"ActorVertices", TClElementKind::ekFloat3, TClElementKind::ekFloat3, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgActor, false},
    {"ActorGridMinX", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgActor, false},
    {"ActorGridMinY", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgActor, false},
    {"ActorGridMinZ", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgActor, false},
    {"ActorGridSizeX", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgActor, false},
    {"ActorGridSizeY", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgActor, false},
    {"ActorGridSizeZ", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgActor, false},
    {"ActorSearchExtent", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgActor, false},
    {"ActorParticleIndices", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgActor, false},
    {"SelfCollisionDistance", TClElementKind::ekFloat, TClElementKind::ekFloat, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgActor, false},
    {"SelfCollisionSide", TClElementKind::ekInt32, TClElementKind::ekByte, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgActor, false},
    {"SelfCollisionMethod", TClElementKind::ekInt32, TClElementKind::ekByte, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgActor, false},
    {"SelfCollisionList", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgSelfCollision, false},
    {"SelfCollisionStarts", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgSelfCollision, false},
    {"NoSelfCollisionFlags", TClElementKind::ekByte, TClElementKind::ekByte, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgActor, false},
    {"ItemVertexFaces0", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgTopology0, false},
    {"ItemVertexFaceStarts0", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgTopology0, false},
    {"ItemTriangles0", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgTopology0, false},
    {"ItemVertexFaces1", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgTopology1, false},
    {"ItemVertexFaceStarts1", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgTopology1, false},
    {"ItemTriangles1", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgTopology1, false},
    {"ItemVertexFaces2", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgTopology2, false},
    {"ItemVertexFaceStarts2", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgTopology2, false},
    {"ItemTriangles2", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgTopology2, false},
    {"ItemVertexFaces3", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgTopology3, false},
    {"ItemVertexFaceStarts3", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgTopology3, false},
    {"ItemTriangles3", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgTopology3, false},
    {"ItemVertexFaces4", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgTopology4, false},
    {"ItemVertexFaceStarts4", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgTopology4, false},
    {"ItemTriangles4", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgTopology4, false},
    {"ActorVertexFaces", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgActorTopology, false},
    {"ActorVertexFaceStarts", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgActorTopology, false},
    {"ActorTriangles", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgActorTopology, false},
    {"SpringActiveFlags", TClElementKind::ekByte, TClElementKind::ekByte, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgAlways, false},
    {"SpringActiveFlags2", TClElementKind::ekByte, TClElementKind::ekByte, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgAlways, false},
    {"AnchorActiveFlags", TClElementKind::ekByte, TClElementKind::ekByte, TClCountKind::ccArray, TClAccess::caReadOnly, TGpuBufferGroup::bgAnchors, false},
    {"ActorParticleBase", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgAlways, false},
    {"ActorParticleCount", TClElementKind::ekInt32, TClElementKind::ekInt32, TClCountKind::ccSetting, TClAccess::caReadOnly, TGpuBufferGroup::bgAlways, false},
}};

// The irregular positions of slot 0's buffers: the three per-particle buffers shared by all slots
// sit between them.
constexpr std::array<int, 15> cSlot0Indices{41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 52, 53, 54, 56, 57};

// The order of a full upload: the particle and spring arrays, then each part of the set-up.
// The second spring set has its own upload.
std::vector<TGpuBuffer> FullUploadOrder()
{
    std::vector<TGpuBuffer> order;
    auto range = [&order](int first, int last) {
        for (int i = first; i <= last; ++i)
            order.push_back(static_cast<TGpuBuffer>(i));
    };
    range(0, 27);
    order.push_back(TGpuBuffer::gbSpringActiveFlags);
    order.push_back(TGpuBuffer::gbActorParticleBase);
    order.push_back(TGpuBuffer::gbActorParticleCount);
    range(32, 36);
    order.push_back(TGpuBuffer::gbAnchorActiveFlags);
    range(37, 40);
    range(41, 118);
    range(119, 135);
    range(136, 153);
    return order;
}

} // namespace

const TGpuBufferDescriptor& DescriptorOf(TGpuBuffer buffer)
{
    const auto index = static_cast<std::size_t>(buffer);
    TL_ASSERT(index < cDescriptors.size(), "device buffer index");
    return cDescriptors[index];
}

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
    return 1;
}

TGpuBuffer ItemSlotBuffer(int slot, TGpuItemStem stem)
{
    TL_ASSERT(slot >= 0 && slot < cGpuItemSlots, "collision item slot");
    const int k = static_cast<int>(stem);
    if (k >= static_cast<int>(TGpuItemStem::isVertexFaces))
        return static_cast<TGpuBuffer>(136 + 3 * slot + (k - static_cast<int>(TGpuItemStem::isVertexFaces)));
    if (slot == 0)
        return static_cast<TGpuBuffer>(cSlot0Indices[static_cast<std::size_t>(k)]);
    return static_cast<TGpuBuffer>(59 + 15 * (slot - 1) + k);
}

std::optional<TGpuSlotBuffer> ItemSlotBufferOf(TGpuBuffer buffer)
{
    for (int slot = 0; slot < cGpuItemSlots; ++slot)
        for (int k = 0; k < cGpuItemStemCount; ++k)
            if (ItemSlotBuffer(slot, static_cast<TGpuItemStem>(k)) == buffer)
                return TGpuSlotBuffer{slot, static_cast<TGpuItemStem>(k)};
    return std::nullopt;
}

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
        return setup.ItemCount > static_cast<int>(group) - static_cast<int>(TGpuBufferGroup::bgSlot0);
    case TGpuBufferGroup::bgActor:
        return setup.HasActiveActor;
    case TGpuBufferGroup::bgSelfCollision:
        return setup.HasActiveActor && setup.SelfCollision;
    case TGpuBufferGroup::bgTopology0:
    case TGpuBufferGroup::bgTopology1:
    case TGpuBufferGroup::bgTopology2:
    case TGpuBufferGroup::bgTopology3:
    case TGpuBufferGroup::bgTopology4:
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

THostValues THostValues::Setting(TVector3f value)
{
    THostValues v;
    v.FPresent = v.FInline = true;
    v.FKind = TClElementKind::ekFloat3;
    v.FCount = 1;
    std::memcpy(v.FValue.data(), &value, sizeof(value));
    return v;
}
THostValues THostValues::Setting(float value)
{
    THostValues v;
    v.FPresent = v.FInline = true;
    v.FKind = TClElementKind::ekFloat;
    v.FCount = 1;
    std::memcpy(v.FValue.data(), &value, sizeof(value));
    return v;
}
THostValues THostValues::Setting(std::int32_t value)
{
    THostValues v;
    v.FPresent = v.FInline = true;
    v.FKind = TClElementKind::ekInt32;
    v.FCount = 1;
    std::memcpy(v.FValue.data(), &value, sizeof(value));
    return v;
}
THostValues THostValues::Setting(std::uint8_t value)
{
    THostValues v;
    v.FPresent = v.FInline = true;
    v.FKind = TClElementKind::ekByte;
    v.FCount = 1;
    v.FValue[0] = value;
    return v;
}

// ---- The table --------------------------------------------------------------------------------

TDeviceBuffers::TDeviceBuffers(TGpuSolver& solver) : FSolver(solver) {}

TDeviceBuffers::~TDeviceBuffers() = default;

void TDeviceBuffers::Release()
{
    for (std::size_t i = 0; i < FHandles.size(); ++i) {
        if (FHandles[i] != nullptr)
            FSolver.Check(FSolver.Cl().ReleaseMemObject(FHandles[i]), "clReleaseMemObject");
        FHandles[i] = nullptr;
        FCapacities[i] = 0;
    }
}

bool TDeviceBuffers::Create(TGpuBuffer buffer, std::size_t count)
{
    const TGpuBufferDescriptor& d = DescriptorOf(buffer);
    // OpenCL refuses empty buffers: an empty host array still gets one element, so the kernels
    // that are bound to it stay valid.
    std::size_t capacity = std::max<std::size_t>(count, 1);
    if (d.GridList)
        capacity *= 4;
    const cl_mem_flags flags = d.Access == TClAccess::caReadWrite ? CL_MEM_READ_WRITE : CL_MEM_READ_ONLY;
    cl_int status = CL_SUCCESS;
    cl_mem handle =
        FSolver.Cl().CreateBuffer(FSolver.Context(), flags, capacity * ElementSize(d.DeviceKind), nullptr, &status);
    if (!FSolver.Check(status, "clCreateBuffer") || handle == nullptr) {
        FSolver.Fail(std::string("Cannot create the GPU buffer ") + d.Name +
                     "; the simulation goes on on the processor.");
        return false;
    }
    const std::size_t index = Index(buffer);
    if (FHandles[index] != nullptr)
        FSolver.Check(FSolver.Cl().ReleaseMemObject(FHandles[index]), "clReleaseMemObject");
    FHandles[index] = handle;
    FCapacities[index] = capacity;
    if (FOnBufferChanged)
        FOnBufferChanged(buffer);
    return true;
}

bool TDeviceBuffers::EnsureCapacity(TGpuBuffer buffer, std::size_t count)
{
    const std::size_t index = Index(buffer);
    if (FHandles[index] != nullptr && count <= FCapacities[index])
        return true;
    return Create(buffer, count);
}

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
        const std::size_t count = d.CountKind == TClCountKind::ccSetting ? 1 : values.Count();
        if (!EnsureCapacity(buffer, count))
            return false;
    }
    return true;
}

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
    TL_ASSERT(values.Present() && values.Kind() == d.HostKind, "host values of a device buffer");
    TL_ASSERT(d.CountKind == TClCountKind::ccArray || values.Count() == 1, "a setting has one value");
    const std::size_t count = values.Count();
    if (!EnsureCapacity(buffer, count))
        return false;
    if (count == 0)
        return true;

    const std::size_t bytes = count * ElementSize(d.DeviceKind);
    const void* source = values.Data();
    if (d.DeviceKind == TClElementKind::ekFloat3) {
        FStaging.assign(bytes, std::byte{0});
        const auto* from = static_cast<const TVector3f*>(values.Data());
        for (std::size_t i = 0; i < count; ++i) {
            const TClFloat3 slot = ToClFloat3(from[i]);
            std::memcpy(FStaging.data() + i * sizeof(TClFloat3), &slot, sizeof(slot));
        }
        source = FStaging.data();
    } else if (d.HostKind == TClElementKind::ekByte && d.DeviceKind == TClElementKind::ekInt32) {
        FStaging.assign(bytes, std::byte{0});
        const auto* from = static_cast<const std::uint8_t*>(values.Data());
        for (std::size_t i = 0; i < count; ++i) {
            const TClInt wide = from[i];
            std::memcpy(FStaging.data() + i * sizeof(TClInt), &wide, sizeof(wide));
        }
        source = FStaging.data();
    }
    const cl_int status = FSolver.Cl().EnqueueWriteBuffer(FSolver.Queue(), FHandles[Index(buffer)], CL_TRUE, 0,
                                                          bytes, source, 0, nullptr, nullptr);
    if (!FSolver.Check(status, "clEnqueueWriteBuffer")) {
        FSolver.Fail(std::string("Cannot upload ") + d.Name + " to the GPU; the simulation goes on on the processor.");
        return false;
    }
    return true;
}

bool TDeviceBuffers::Download(TGpuHostData& host, TGpuBuffer buffer)
{
    const TGpuBufferDescriptor& d = DescriptorOf(buffer);
    TL_ASSERT(d.DeviceKind == TClElementKind::ekFloat3 && d.CountKind == TClCountKind::ccArray,
              "only float3 arrays come back from the device");
    const std::span<TVector3f> target = host.DownloadTarget(buffer);
    const std::size_t index = Index(buffer);
    if (target.empty())
        return true;
    if (FHandles[index] == nullptr || FSolver.Queue() == nullptr || target.size() > FCapacities[index]) {
        FSolver.Fail(std::string("The GPU holds no ") + d.Name + " for the simulation; it goes on on the processor.");
        return false;
    }
    FStaging.assign(target.size() * sizeof(TClFloat3), std::byte{0});
    const cl_int status = FSolver.Cl().EnqueueReadBuffer(FSolver.Queue(), FHandles[index], CL_TRUE, 0,
                                                         FStaging.size(), FStaging.data(), 0, nullptr, nullptr);
    if (!FSolver.Check(status, "clEnqueueReadBuffer")) {
        // The host keeps its values: a zero-filled staging array must never reach the particles.
        FSolver.Fail(std::string("Cannot read ") + d.Name + " from the GPU; the simulation goes on on the processor.");
        return false;
    }
    for (std::size_t i = 0; i < target.size(); ++i) {
        TClFloat3 slot;
        std::memcpy(&slot, FStaging.data() + i * sizeof(TClFloat3), sizeof(slot));
        target[i] = FromClFloat3(slot);
    }
    return true;
}

bool TDeviceBuffers::DownloadItemNormals(TGpuHostData& host, int slot)
{
    return Download(host, ItemSlotBuffer(slot, TGpuItemStem::isNormals));
}

bool TDeviceBuffers::UploadAllBuffers(const TGpuHostData& host)
{
    static const std::vector<TGpuBuffer> order = FullUploadOrder();
    for (TGpuBuffer buffer : order)
        if (!Upload(host, buffer))
            return false;
    return true;
}

bool TDeviceBuffers::UploadSecondSpringSet(const TGpuHostData& host)
{
    for (TGpuBuffer buffer : {TGpuBuffer::gbSpringFirstParticles2, TGpuBuffer::gbSpringSecondParticles2,
                              TGpuBuffer::gbSpringSlacks2, TGpuBuffer::gbSpringRestLengths2,
                              TGpuBuffer::gbSpringActiveFlags2})
        if (!Upload(host, buffer))
            return false;
    return true;
}

bool TDeviceBuffers::ReadRaw(TGpuBuffer buffer, std::span<std::byte> bytes)
{
    const std::size_t index = Index(buffer);
    if (FHandles[index] == nullptr || FSolver.Queue() == nullptr ||
        bytes.size() > FCapacities[index] * ElementSize(DescriptorOf(buffer).DeviceKind))
        return false;
    return FSolver.Check(FSolver.Cl().EnqueueReadBuffer(FSolver.Queue(), FHandles[index], CL_TRUE, 0, bytes.size(),
                                                        bytes.data(), 0, nullptr, nullptr),
                         "clEnqueueReadBuffer");
}

} // namespace tl::simulation
