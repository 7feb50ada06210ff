#include "simulation/GpuExecutor.h"

#include "simulation/CollisionItem.h"
#include "simulation/DynamicActor.h"

namespace tl::simulation {

namespace {

using B = TGpuBuffer;

constexpr const char* cGpuOffMessage = "The GPU is not available; the simulation runs on the processor.";

/// Bytes a full upload of the buffer writes with the host values as they are now.
std::int64_t UploadBytes(const TGpuHostData& host, TGpuBuffer buffer)
{
    const TGpuBufferDescriptor& d = DescriptorOf(buffer);
    if (!GroupPresent(d.Group, host.Setup()))
        return 0;
    return static_cast<std::int64_t>(host.Values(buffer).Count() * ElementSize(d.DeviceKind));
}

} // namespace

TGpuExecutor::TGpuExecutor(TSimulationWorld& world, TGpuSolver& solver)
    : FWorld(world), FSolver(solver), FData(world)
{
    FWorld.SetGpuExecutor(this);
    AttachMeshes();
}

TGpuExecutor::~TGpuExecutor()
{
    // Kernels still queued would run on after the world and its buffers are gone, or while the
    // process ends and the driver's compiler is torn down under them.
    if (FReady)
        FSolver.Finish();
    FWorld.SetGpuExecutor(nullptr);
    const auto detach = [this](TSimMesh* mesh) {
        if (mesh != nullptr && mesh->DeviceSync() == this)
            mesh->SetDeviceSync(nullptr);
    };
    for (const auto& item : FWorld.CollisionItems())
        detach(item.get());
    detach(FWorld.ClothActor());
    detach(FWorld.HairActor());
}

void TGpuExecutor::AttachMeshes()
{
    // Every mesh gets the hook; each call then decides whether the device holds that mesh.
    for (const auto& item : FWorld.CollisionItems())
        item->SetDeviceSync(this);
    if (TDynamicActor* cloth = FWorld.ClothActor())
        cloth->SetDeviceSync(this);
    if (THairActor* hair = FWorld.HairActor())
        hair->SetDeviceSync(this);
}

bool TGpuExecutor::Settle(bool ok)
{
    if (ok && !FSolver.Failed())
        return true;
    if (!FReady && !FWorld.FUseGpu)
        return false;
    if (!FSolver.Failed()) // a failed call that reported no failure of its own
        FSolver.Fail("The GPU stopped working; the simulation goes on on the processor.");
    FReady = false;
    FWorld.FUseGpu = false;
    // The device may hold positions newer than the host's: take them back if it still answers.
    // A download that fails leaves the host arrays as they were.
    if (FDeviceAhead) {
        FSolver.Buffers().DownloadParticlePositions(FData);
        FSolver.Buffers().DownloadPreviousPositions(FData);
        FDeviceAhead = false;
    }
    return false;
}

bool TGpuExecutor::StartGpu(const std::string& source)
{
    FReady = false;
    FDeviceAhead = false;
    if (!FSolver.GpuAvailable()) {
        FSolver.Report(TGpuReportLevel::grError, cGpuOffMessage);
        FWorld.FUseGpu = false;
        return false;
    }
    FSolver.ClearFailure();
    FData.Refresh();
    AttachMeshes();
    TDeviceBuffers& buffers = FSolver.Buffers();
    if (!buffers.CreateDeviceBuffers(FData))
        return Settle(false);
    if (!FSolver.Program().Built() && !FSolver.Program().BuildSolverProgram(source, buffers))
        return Settle(false);
    FReady = true;
    if (!UploadAllBuffers())
        return false;
    // The second spring kernel works on another order of the same springs.
    return !FWorld.FSecondSpringPass || ShuffleSecondSpringSet();
}

bool TGpuExecutor::UploadAllBuffers()
{
    if (!FReady)
        return false;
    FData.Refresh();
    FData.FirstSpringSetInWorldOrder();
    AttachMeshes();
    for (int i = 0; i < cGpuBufferCount; ++i) {
        const auto buffer = static_cast<TGpuBuffer>(i);
        const bool secondSet = buffer == B::gbSpringFirstParticles2 ||
                               buffer == B::gbSpringSecondParticles2 || buffer == B::gbSpringSlacks2 ||
                               buffer == B::gbSpringRestLengths2 || buffer == B::gbSpringActiveFlags2;
        if (!secondSet)
            FTraffic.BytesUp += UploadBytes(FData, buffer);
    }
    FDeviceAhead = false;
    FDeviceKeepInertia = FWorld.FKeepInertia;
    return Settle(FSolver.Buffers().UploadAllBuffers(FData));
}

bool TGpuExecutor::UploadSecondSpringSet()
{
    if (!FReady)
        return false;
    for (TGpuBuffer buffer : {B::gbSpringFirstParticles2, B::gbSpringSecondParticles2, B::gbSpringSlacks2,
                              B::gbSpringRestLengths2, B::gbSpringActiveFlags2})
        FTraffic.BytesUp += UploadBytes(FData, buffer);
    return Settle(FSolver.Buffers().UploadSecondSpringSet(FData));
}

bool TGpuExecutor::ShuffleSecondSpringSet()
{
    if (!FReady)
        return false;
    FData.ShuffleSprings();
    return UploadSecondSpringSet();
}

bool TGpuExecutor::UploadSpringRestLengths()
{
    if (!GpuModeOn())
        return false;
    if (!DeviceHoldsParticles())
        return true;
    // The second set only while it holds these springs; otherwise the next start uploads it whole.
    return Upload(B::gbSpringRestLengths) &&
           (!FSolver.Buffers().SecondSpringSetCurrent(FData) || Upload(B::gbSpringRestLengths2));
}

bool TGpuExecutor::Upload(TGpuBuffer buffer)
{
    if (!FReady)
        return false;
    if (buffer == B::gbAnchorTargetItems || buffer == B::gbActorParticleIndices ||
        buffer == B::gbSelfCollisionList || buffer == B::gbSelfCollisionStarts)
        FData.Refresh();
    FTraffic.BytesUp += UploadBytes(FData, buffer);
    if (buffer == B::gbKeepInertiaFlag)
        FDeviceKeepInertia = FWorld.FKeepInertia;
    return Settle(FSolver.Buffers().Upload(FData, buffer));
}

bool TGpuExecutor::UploadItemGrid(int slot)
{
    using S = TGpuItemStem;
    for (S stem : {S::isGridItems, S::isGridCellStarts, S::isGridMinX, S::isGridMinY, S::isGridMinZ,
                   S::isGridSizeX, S::isGridSizeY, S::isGridSizeZ})
        if (!Upload(ItemSlotBuffer(slot, stem)))
            return false;
    return true;
}

bool TGpuExecutor::UploadActorGrid()
{
    for (TGpuBuffer buffer :
         {B::gbActorGridItems, B::gbActorGridCellStarts, B::gbActorGridMinX, B::gbActorGridMinY,
          B::gbActorGridMinZ, B::gbActorGridSizeX, B::gbActorGridSizeY, B::gbActorGridSizeZ})
        if (!Upload(buffer))
            return false;
    return true;
}

bool TGpuExecutor::Download(TGpuBuffer buffer)
{
    if (!FReady)
        return false;
    const std::span<TVector3f> target = FData.DownloadTarget(buffer);
    const std::size_t held = FSolver.Buffers().UploadedCount(buffer).value_or(0);
    const bool particleArray = buffer == B::gbParticlePositions || buffer == B::gbPreviousPositions;
    if (particleArray && held < target.size()) {
        // Particles appended on the host since the last upload: the device's values are the newer
        // ones for the particles it holds, the host's for the rest.
        if (!DownloadPrefix(buffer, target.first(held)))
            return false;
    } else {
        if (!Settle(FSolver.Buffers().Download(FData, buffer)))
            return false;
        FTraffic.BytesDown += static_cast<std::int64_t>(target.size() * sizeof(TClFloat3));
    }
    if (buffer == B::gbParticlePositions)
        FDeviceAhead = false;
    return true;
}

bool TGpuExecutor::PullParticleState()
{
    if (!GpuModeOn())
        return false;
    if (!DeviceHoldsParticles())
        return true; // the next integration uploads the world's own values
    TParticleArrays& p = FWorld.FParticles;
    if (!DownloadPrefix(B::gbParticlePositions, p.FPos) ||
        !DownloadPrefix(B::gbPreviousPositions, p.FPrevPos) || !DownloadPrefix(B::gbParticleForces, p.FForce))
        return false;
    FDeviceAhead = false;
    return true;
}

bool TGpuExecutor::DownloadPrefix(TGpuBuffer buffer, std::span<TVector3f> target)
{
    if (target.empty())
        return true;
    FStaging.resize(target.size());
    if (!Settle(FSolver.Buffers().ReadRaw(buffer, std::as_writable_bytes(std::span(FStaging)))))
        return false;
    FTraffic.BytesDown += static_cast<std::int64_t>(target.size() * sizeof(TClFloat3));
    for (std::size_t i = 0; i < target.size(); ++i)
        target[i] = FromClFloat3(FStaging[i]);
    return true;
}

bool TGpuExecutor::Launch(TGpuKernel kernel, std::size_t count)
{
    if (count == 0)
        return true;
    if (!Settle(FSolver.EnqueueSolverKernel(kernel, count)))
        return false;
    ++FTraffic.Launches;
    return true;
}

bool TGpuExecutor::DeviceHoldsParticles() const
{
    // A change of particles, springs or anchors since the last upload makes every count on the
    // device stale; launching over it would run past the device arrays or miss the new ones.
    const TDeviceBuffers& buffers = FSolver.Buffers();
    return buffers.UploadedCount(B::gbParticlePositions) == std::size_t(FWorld.FParticles.Count()) &&
           buffers.UploadedCount(B::gbSpringFirstParticles) == std::size_t(FWorld.FSprings.Count()) &&
           (FWorld.FAnchorSprings.Count() == 0 ||
            buffers.UploadedCount(B::gbAnchorParticles) == std::size_t(FWorld.FAnchorSprings.Count()));
}

bool TGpuExecutor::Resynchronise()
{
    // The forces of the last force pass live only on the device and act in this integration, and
    // the positions may be newer there too: when particles were appended, the ones the device
    // holds get its values back before everything goes up again. (After a removal the indices
    // moved, and the host's arrays are all there is.)
    TParticleArrays& p = FWorld.FParticles;
    const std::size_t before = FSolver.Buffers().UploadedCount(B::gbParticlePositions).value_or(0);
    if (before <= p.FForce.size()) {
        if (!DownloadPrefix(B::gbParticleForces, std::span(p.FForce).first(before)))
            return false;
        if (FDeviceAhead && (!DownloadPrefix(B::gbParticlePositions, std::span(p.FPos).first(before)) ||
                             !DownloadPrefix(B::gbPreviousPositions, std::span(p.FPrevPos).first(before))))
            return false;
    }
    if (!UploadAllBuffers())
        return false;
    // The second order must hold the same springs as the first, or its kernel stays idle.
    return !FWorld.FSecondSpringPass || UploadSecondSpringSet();
}

bool TGpuExecutor::SpringsOnProcessor()
{
    if (!DownloadParticlePositions())
        return false;
    // In the order of the processor's own one-thread pass, so that the two runs solve alike.
    FWorld.SatisfySpringsInBlocks();
    return UploadParticlePositions();
}

bool TGpuExecutor::SelfCollisionOnProcessor()
{
    // The device's self-collision buffers belong to another actor than the cloth: the cloth
    // collides with itself on the processor between a download and an upload.
    if (!DownloadParticlePositions())
        return false;
    const auto [first, last] = FWorld.SelfCollisionRange();
    FWorld.CollideSelfRange(first, last);
    return UploadParticlePositions();
}

bool TGpuExecutor::RunPass(TSimulationWorld& world, TStepPass pass, std::int32_t itemIndex)
{
    if (!FReady || &world != &FWorld)
        return false;
    const auto particles = std::size_t(FWorld.FParticles.Count());
    bool ok = true;
    switch (pass) {
    case TStepPass::spIntegrate:
        if (!DeviceHoldsParticles())
            ok = Resynchronise();
        // A run starts without inertia and the run control sets it after the first step: the
        // device follows the world's flag, or a GPU run would keep no velocity at all.
        if (ok && FWorld.FKeepInertia != FDeviceKeepInertia)
            ok = UploadKeepInertiaFlag();
        ok = ok && Launch(TGpuKernel::gkIntegrateParticles, particles);
        break;
    case TStepPass::spForces:
        ok = Launch(TGpuKernel::gkAccumulateForces, particles);
        break;
    case TStepPass::spAnchors:
        ok = Launch(TGpuKernel::gkSatisfyAnchors, std::size_t(FWorld.FAnchorSprings.Count()));
        break;
    case TStepPass::spSprings:
        if (FWorld.FSpringsOnCpu) {
            ok = SpringsOnProcessor();
            break;
        }
        ok = Launch(TGpuKernel::gkSatisfySprings, std::size_t(FWorld.FSprings.Count()));
        // The second order only runs while it holds the same springs as the first.
        if (ok && FWorld.FSecondSpringPass && FSolver.Buffers().SecondSpringSetCurrent(FData))
            ok = Launch(TGpuKernel::gkSatisfySpringsAgain, std::size_t(FWorld.FSprings.Count()));
        break;
    case TStepPass::spSelfCollision: {
        const TDynamicActor* actor = FData.DeviceActor();
        if (actor != nullptr && actor == FWorld.ClothActor() && actor->FSelfCollision &&
            FSolver.Buffers().UploadedCount(B::gbSelfCollisionStarts).has_value())
            ok = Launch(TGpuKernel::gkCollideSelf, std::size_t(actor->VertexCount())); // the device's actor
        else
            ok = SelfCollisionOnProcessor();
        break;
    }
    case TStepPass::spItem:
        if (FWorld.FLayerMode)
            ok = UploadItemExclusionFlags();
        // Items from the sixth on have no device slot and are not collided in GPU mode.
        if (ok && itemIndex >= 0 && itemIndex < cGpuItemSlots)
            ok = Launch(CollideItemKernel(itemIndex), particles);
        break;
    case TStepPass::spFloor:
        ok = Launch(TGpuKernel::gkCollideFloor, particles);
        break;
    }
    if (!ok)
        return false; // GPU mode is off now; the world runs this pass on the processor
    FDeviceAhead = true;
    return true;
}

bool TGpuExecutor::ComputeActorNormals()
{
    TDynamicActor* actor = FData.DeviceActor();
    if (actor == nullptr)
        return false;
    if (ComputeActorNormals(*actor))
        return true;
    actor->TSimMesh::ComputeNormals();
    return false;
}

bool TGpuExecutor::ComputeItemNormals(int slot)
{
    TCollisionItem* item = FData.SlotItem(slot);
    if (item == nullptr)
        return false;
    if (ComputeItemNormals(*item))
        return true;
    item->TSimMesh::ComputeNormals();
    return false;
}

bool TGpuExecutor::PullParticlePositions(TDynamicActor& actor)
{
    actor.SetDeviceSync(this); // its transfers go through this executor
    actor.PullParticlePositions();
    return GpuModeOn();
}

// ---- The meshes' device hook ------------------------------------------------------------------------

bool TGpuExecutor::DeviceHoldsItem(const TCollisionItem& item) const
{
    return GpuModeOn() && FData.SlotItem(item.FSlot) == &item &&
           FSolver.Buffers().UploadedCount(ItemSlotBuffer(item.FSlot, TGpuItemStem::isVertices)) ==
               std::size_t(item.VertexCount());
}

bool TGpuExecutor::DeviceHoldsActor(const TDynamicActor& actor) const
{
    return GpuModeOn() && FData.DeviceActor() == &actor &&
           FSolver.Buffers().UploadedCount(B::gbActorParticleIndices) == std::size_t(actor.VertexCount());
}

bool TGpuExecutor::DeviceTopologyMatches(const TSimMesh& mesh, TGpuBuffer faces, TGpuBuffer starts,
                                         TGpuBuffer triangles, TGpuBuffer normals) const
{
    // Normal kernels launched over a mesh the device holds another topology of would read past its
    // buffers; such a mesh (re-imported or subdivided since the upload) gets the processor's normals.
    const TDeviceBuffers& buffers = FSolver.Buffers();
    const auto count = std::size_t(mesh.VertexCount());
    return mesh.FVertexFaceStarts.size() == count + 1 && buffers.UploadedCount(starts) == count + 1 &&
           buffers.UploadedCount(faces) == mesh.FVertexFaces.size() &&
           buffers.UploadedCount(triangles) == mesh.FTriangles.size() &&
           buffers.UploadedCount(normals) == count;
}

bool TGpuExecutor::ComputeItemNormals(TCollisionItem& item)
{
    using S = TGpuItemStem;
    const int slot = item.FSlot;
    if (!DeviceHoldsItem(item) ||
        !DeviceTopologyMatches(item, ItemSlotBuffer(slot, S::isVertexFaces),
                               ItemSlotBuffer(slot, S::isVertexFaceStarts),
                               ItemSlotBuffer(slot, S::isTriangles), ItemSlotBuffer(slot, S::isNormals)))
        return false;
    const auto count = std::size_t(item.VertexCount());
    const auto clear = static_cast<int>(ClearNormalsKernel(slot));
    return Launch(static_cast<TGpuKernel>(clear), count) &&
           Launch(static_cast<TGpuKernel>(clear + 1), count) &&
           Launch(static_cast<TGpuKernel>(clear + 2), count) && DownloadItemNormals(slot);
}

bool TGpuExecutor::ComputeActorNormals(TDynamicActor& actor)
{
    // The kernels read the particles' positions on the device, which must be this world's.
    if (!DeviceHoldsActor(actor) || !DeviceHoldsParticles() ||
        !DeviceTopologyMatches(actor, B::gbActorVertexFaces, B::gbActorVertexFaceStarts, B::gbActorTriangles,
                               B::gbActorNormals))
        return false;
    const auto count = std::size_t(actor.VertexCount());
    return Launch(TGpuKernel::gkClearActorNormals, count) &&
           Launch(TGpuKernel::gkAccumulateActorFaceNormals, count) &&
           Launch(TGpuKernel::gkNormalizeActorNormals, count) && DownloadActorNormals();
}

void TGpuExecutor::UploadItemGrid(const TCollisionItem& item)
{
    if (DeviceHoldsItem(item))
        UploadItemGrid(item.FSlot);
}

void TGpuExecutor::UploadActorGrid(const TDynamicActor& actor)
{
    if (DeviceHoldsActor(actor))
        UploadActorGrid();
}

void TGpuExecutor::FetchParticlePositions(const TDynamicActor& actor)
{
    // Uploading the host's positions while the device is ahead would set every other particle
    // back to where it was at the last download.
    (void)actor;
    if (GpuModeOn() && FDeviceAhead)
        DownloadParticlePositions();
}

void TGpuExecutor::UploadParticlePositions(const TDynamicActor& actor)
{
    (void)actor;
    if (GpuModeOn())
        UploadParticlePositions();
}

void TGpuExecutor::DownloadParticlePositions(const TDynamicActor& actor)
{
    (void)actor;
    if (GpuModeOn())
        DownloadParticlePositions();
}

void TGpuExecutor::UploadActorVertices(const TDynamicActor& actor)
{
    if (DeviceHoldsActor(actor))
        UploadActorVertices();
}

void TGpuExecutor::UploadAllBuffers(const TDynamicActor& actor)
{
    (void)actor;
    if (GpuModeOn())
        UploadAllBuffers();
}

} // namespace tl::simulation
