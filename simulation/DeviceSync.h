#pragma once
// The hook through which the mesh operations keep the device's copy of the world in step while GPU
// mode is on, so that the meshes need nothing of OpenCL. A mesh without a hook, or a hook whose
// GPU mode is off, takes the processor path. A device failure inside any call is reported, turns
// GPU mode off and leaves the host arrays as they were; the mesh then carries on on the processor.
namespace tl::simulation {

class TCollisionItem;
class TDynamicActor;

class TDeviceSync
{
public:
    virtual ~TDeviceSync() = default;

    /// The item's normals computed on the device from its vertices as last uploaded, and
    /// downloaded into it. False when the device did not do it: the caller computes them.
    virtual bool ComputeItemNormals(TCollisionItem& item) = 0;
    /// The actor's normals computed on the device from its particles' device positions, and
    /// downloaded into it. False when the device did not do it: the caller computes them.
    virtual bool ComputeActorNormals(TDynamicActor& actor) = 0;
    /// The grid the host has just rebuilt goes to the device.
    virtual void UploadItemGrid(const TCollisionItem& item) = 0;
    virtual void UploadActorGrid(const TDynamicActor& actor) = 0;

    /// Before the host writes the actor's particle positions: positions the device moved since the
    /// last download come back first, so the particles the write does not touch keep them.
    virtual void FetchParticlePositions(const TDynamicActor& actor) = 0;
    /// After the host wrote the actor's particle positions.
    virtual void UploadParticlePositions(const TDynamicActor& actor) = 0;
    /// Before the actor reads its particle positions.
    virtual void DownloadParticlePositions(const TDynamicActor& actor) = 0;
    /// After the actor's vertices took its particle positions: the obstacle copy self-collision reads.
    virtual void UploadActorVertices(const TDynamicActor& actor) = 0;
    /// After the actor's mesh was restored and the world set at rest.
    virtual void UploadAllBuffers(const TDynamicActor& actor) = 0;
};

} // namespace tl::simulation
