#pragma once
// The device solver as the world's GPU pass executor: each pass of the step becomes its kernels in
// the launch order, and the uploads and downloads the program calls around the step go by name.
// Any failure is reported once, turns the world's GPU mode off and leaves the host arrays holding
// the latest state the device could give back; the world then carries on on the processor. It is
// also the device hook of the world's meshes, so their own operations keep the device in step.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "simulation/DeviceSync.h"
#include "simulation/SimulationWorld.h"
#include "simulation/WorldGpuData.h"
#include "simulation/gpu/GpuSolver.h"

namespace tl::simulation {

/// Work queued on the device since the counters were last reset.
struct TGpuTraffic
{
    std::int64_t Launches = 0;
    std::int64_t BytesUp = 0;
    std::int64_t BytesDown = 0;
};

class TGpuExecutor : public TPassExecutor, public TDeviceSync
{
public:
    /// Registers itself as the world's GPU executor and as the device hook of its meshes; the world
    /// must outlive it.
    TGpuExecutor(TSimulationWorld& world, TGpuSolver& solver);
    ~TGpuExecutor() override;
    TGpuExecutor(const TGpuExecutor&) = delete;
    TGpuExecutor& operator=(const TGpuExecutor&) = delete;

    /// "Use GPU" may be offered: an OpenCL device exists.
    [[nodiscard]] bool GpuAvailable() const { return FSolver.GpuAvailable(); }
    /// The device holds the world and runs its passes.
    [[nodiscard]] bool Ready() const { return FReady; }

    /// The first start in GPU mode (the springs are already shuffled): CreateDeviceBuffers,
    /// BuildSolverProgram, UploadAllBuffers, and with the second spring pass a second shuffle and
    /// UploadSecondSpringSet. False, with GPU mode off, when any of them fails.
    bool StartGpu(const std::string& source = BuildKernelSource());

    bool RunPass(TSimulationWorld& world, TStepPass pass, std::int32_t itemIndex) override;

    // ---- Transfers by name -----------------------------------------------------------------
    bool UploadAllBuffers();
    bool UploadSecondSpringSet();
    /// A second order of the springs for the second spring pass: the world's springs shuffled, then
    /// UploadSecondSpringSet. The first set keeps the order it holds.
    bool ShuffleSecondSpringSet();
    /// The world's rest lengths into both spring sets, after they changed in place (connection
    /// springs shortening at each event). Nothing, and true, when the device holds other springs:
    /// the next integration uploads them all.
    bool UploadSpringRestLengths();
    bool Upload(TGpuBuffer buffer);
    bool UploadParticlePositions() { return Upload(TGpuBuffer::gbParticlePositions); }
    bool UploadPreviousPositions() { return Upload(TGpuBuffer::gbPreviousPositions); }
    bool UploadPinnedFlags() { return Upload(TGpuBuffer::gbPinnedFlags); }
    bool UploadActorVertices() { return Upload(TGpuBuffer::gbActorVertices); }
    bool UploadItemVertices(int slot) { return Upload(ItemSlotBuffer(slot, TGpuItemStem::isVertices)); }
    bool UploadItemExclusionFlags() { return Upload(TGpuBuffer::gbItemExclusionFlags); }
    bool UploadCollisionDistanceOverrides() { return Upload(TGpuBuffer::gbCollisionDistanceOverrides); }
    bool UploadKeepInertiaFlag() { return Upload(TGpuBuffer::gbKeepInertiaFlag); }
    bool UploadGravity() { return Upload(TGpuBuffer::gbGravity); }
    bool UploadInflateStrength() { return Upload(TGpuBuffer::gbInflateStrength); }
    bool UploadWindStrength() { return Upload(TGpuBuffer::gbWindStrength); }
    bool UploadWindTurbulence() { return Upload(TGpuBuffer::gbWindTurbulence); }
    bool UploadWindDirection() { return Upload(TGpuBuffer::gbWindDirection); }
    bool UploadForceFieldCentre() { return Upload(TGpuBuffer::gbForceFieldCentre); }
    bool UploadForceFieldStrength() { return Upload(TGpuBuffer::gbForceFieldStrength); }
    /// The eight grid buffers of a slot, after the item's grid was rebuilt.
    bool UploadItemGrid(int slot);
    /// The eight grid buffers of the active actor, after its grid was rebuilt.
    bool UploadActorGrid();

    bool Download(TGpuBuffer buffer);
    bool DownloadParticlePositions() { return Download(TGpuBuffer::gbParticlePositions); }
    bool DownloadPreviousPositions() { return Download(TGpuBuffer::gbPreviousPositions); }
    bool DownloadActorNormals() { return Download(TGpuBuffer::gbActorNormals); }
    bool DownloadItemNormals(int slot) { return Download(ItemSlotBuffer(slot, TGpuItemStem::isNormals)); }
    /// The particles' positions, previous positions and forces from the device into the world, so
    /// that whatever follows a device run (a run on the processor, the next device run's upload, an
    /// edit) starts from the state the device reached. Nothing, and true, when the device holds
    /// other particles than the world's; false when GPU mode is off.
    bool PullParticleState();

    // ---- The owners' operations in GPU mode ------------------------------------------------
    /// The active actor's normals on the device (kernels 27-29), then downloaded; on the processor
    /// (and false) when the device cannot.
    bool ComputeActorNormals();
    /// A slot item's normals on the device (kernels 12 + 3s to 14 + 3s), then downloaded; on the
    /// processor (and false) when the device cannot.
    bool ComputeItemNormals(int slot);
    /// The actor's own PullParticlePositions; false when GPU mode is off afterwards.
    bool PullParticlePositions(TDynamicActor& actor);

    // ---- The meshes' device hook -------------------------------------------------------------
    bool ComputeItemNormals(TCollisionItem& item) override;
    bool ComputeActorNormals(TDynamicActor& actor) override;
    void UploadItemGrid(const TCollisionItem& item) override;
    void UploadActorGrid(const TDynamicActor& actor) override;
    void FetchParticlePositions(const TDynamicActor& actor) override;
    void UploadParticlePositions(const TDynamicActor& actor) override;
    void DownloadParticlePositions(const TDynamicActor& actor) override;
    void UploadActorVertices(const TDynamicActor& actor) override;
    void UploadAllBuffers(const TDynamicActor& actor) override;

    [[nodiscard]] const TGpuTraffic& Traffic() const { return FTraffic; }
    void ResetTraffic() { FTraffic = {}; }
    [[nodiscard]] TWorldGpuData& HostData() { return FData; }

private:
    bool Launch(TGpuKernel kernel, std::size_t count);
    /// Reads the first target.size() elements of a float3 buffer into the target.
    bool DownloadPrefix(TGpuBuffer buffer, std::span<TVector3f> target);
    /// After a call: on a failure, GPU mode goes off and the host gets back what the device holds.
    bool Settle(bool ok);
    /// After particles, springs or anchors changed: everything uploaded again.
    bool Resynchronise();
    bool SpringsOnProcessor();
    bool SelfCollisionOnProcessor();
    [[nodiscard]] bool DeviceHoldsParticles() const;
    /// GPU mode is on and the device holds the world.
    [[nodiscard]] bool GpuModeOn() const { return FReady && FWorld.FUseGpu; }
    /// The device's buffers of the item's slot, or of the active actor, are this mesh's.
    [[nodiscard]] bool DeviceHoldsItem(const TCollisionItem& item) const;
    [[nodiscard]] bool DeviceHoldsActor(const TDynamicActor& actor) const;
    /// The device's copy of the face topology and normals has the mesh's sizes.
    [[nodiscard]] bool DeviceTopologyMatches(const TSimMesh& mesh, TGpuBuffer faces, TGpuBuffer starts,
                                             TGpuBuffer triangles, TGpuBuffer normals) const;
    /// Makes this executor the device hook of every mesh of the world.
    void AttachMeshes();

    TSimulationWorld& FWorld;
    TGpuSolver& FSolver;
    TWorldGpuData FData;
    TGpuTraffic FTraffic;
    std::vector<TClFloat3> FStaging;
    bool FReady = false;
    bool FDeviceAhead = false; ///< kernels moved particles since the last download
    bool FDeviceKeepInertia = true; ///< the keep-inertia flag the device holds
};

} // namespace tl::simulation
