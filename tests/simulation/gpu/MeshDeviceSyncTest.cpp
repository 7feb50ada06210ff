// The mesh operations in GPU mode: normals computed on the device equal the processor's, grids
// and particles go to the device and come back through the actor's own operations, the undo mesh
// reaches the device, and a device failure inside any of them leaves the host's data sound and
// GPU mode off.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "simulation/GpuExecutor.h"
#include "tests/simulation/gpu/WorldGpuSupport.h"
#include "tests/support/CaseNames.h"
#include "tests/support/GpuScenes.h"
#include "tests/support/SmallWorld.h"
#include "tests/support/TestFolder.h"

namespace tl::simulation {
namespace {

using namespace testing;

using testsupport::PrintTo;
using testsupport::TSmallWorld;

// Bounds the distance between a normal from the device and the processor's. Where the processor
// itself must have done the work, the tests compare with ExpectSame instead.
constexpr float cNormalTolerance = 1e-5f;

/// The processor's normals of the mesh as it is now, leaving the mesh's own normals alone.
std::vector<TVector3f> ProcessorNormals(TSimMesh& mesh)
{
    // The qualified call below runs the base class's computation, whatever a derived mesh does in
    // its own, and it overwrites FVertexNormals. Hence the copy, put back at the end: callers can
    // take the expected values at any moment without touching the result under test.
    const std::vector<TVector3f> kept = mesh.FVertexNormals;
    mesh.TSimMesh::ComputeNormals();
    std::vector<TVector3f> normals = mesh.FVertexNormals;
    mesh.FVertexNormals = kept;
    return normals;
}

void Scramble(std::vector<TVector3f>& normals)
{
    // A vector of length about 12 cannot pass for a unit normal, so a ComputeNormals that wrote
    // nothing would fail the comparison that follows.
    for (TVector3f& n : normals)
        n = {7.0f, -7.0f, 7.0f};
}

// Items whose slot lies below cGpuItemSlots are computed on the device, which shows as three
// launches; an item beyond them has no buffers there, so its normals must come out right with no
// launch at all.
TEST(TMeshDeviceSyncTest, ItemNormalsFollowTheUploadedVerticesAndTheSixthItemGetsTheProcessors)
{
    TSmallWorld scene;
    for (int k = 0; k < 6; ++k)
        scene.World().AddCollisionItem(
            testsupport::MakeSphereItem({20.0f * float(k), 0.0f, 0.0f}, 3.0f + 0.5f * float(k), 0.6f));
    scene.AddFree({0.0f, 9.0f, 0.0f});
    TGpuExecutor executor(scene.World(), SharedSolver());
    scene.World().FUseGpu = true;
    ASSERT_TRUE(executor.StartGpu());

    for (const auto& owned : scene.World().CollisionItems()) {
        TCollisionItem& item = *owned;
        // Squash the sphere so its normals change, as an animated item's do, and upload as the
        // animation does before it asks for normals.
        for (TVector3f& p : item.FVertexPositions)
            p.Y *= 0.6f;
        if (item.FSlot < cGpuItemSlots) {
            ASSERT_TRUE(executor.UploadItemVertices(item.FSlot));
        }
        const std::vector<TVector3f> expected = ProcessorNormals(item);
        Scramble(item.FVertexNormals);
        // The vertex upload above has moved data already, so the counters start afresh and hold
        // only what ComputeNormals does.
        executor.ResetTraffic();
        item.ComputeNormals();
        EXPECT_LT(MaxDistance(item.FVertexNormals, expected), cNormalTolerance) << "item " << item.FSlot;
        EXPECT_EQ(executor.Traffic().Launches, item.FSlot < cGpuItemSlots ? 3 : 0) << "item " << item.FSlot;
    }
    EXPECT_TRUE(scene.World().FUseGpu);
}

TEST(TMeshDeviceSyncTest, MeshWhoseFacesChangedSinceTheUploadGetsTheProcessorsNormals)
{
    // Launching the normal kernels over face lists the device does not hold would read past them.
    TSmallWorld scene;
    TCollisionItem& item =
        scene.World().AddCollisionItem(testsupport::MakeSphereItem({0.0f, 0.0f, 0.0f}, 3.0f, 0.6f));
    TDynamicActor& actor = AddFoldedActor(scene.World(), 0, 2);
    TGpuExecutor executor(scene.World(), SharedSolver());
    scene.World().FUseGpu = true;
    ASSERT_TRUE(executor.StartGpu());
    for (TSimMesh* mesh : std::initializer_list<TSimMesh*>{&item, &actor}) {
        mesh->FTriangles.resize(mesh->FTriangles.size() - 6); // two faces fewer
        // Rebuilds the host's face lists to match the shorter triangle array, so the processor can
        // compute, while the device still holds the lists from StartGpu. Zero launches and an
        // exact match together show that the processor did the work.
        mesh->BuildVertexFaces();
        const std::vector<TVector3f> expected = ProcessorNormals(*mesh);
        Scramble(mesh->FVertexNormals);
        executor.ResetTraffic();
        mesh->ComputeNormals();
        EXPECT_EQ(executor.Traffic().Launches, 0);
        ExpectSame(mesh->FVertexNormals, expected, "normal");
    }
    EXPECT_TRUE(scene.World().FUseGpu);
}

TEST(TMeshDeviceSyncTest, ActorNormalsAfterAPullMatchTheProcessor)
{
    TSmallWorld scene;
    TDynamicActor& actor = AddFoldedActor(scene.World(), 1, 2);
    TGpuExecutor executor(scene.World(), SharedSolver());
    scene.World().FUseGpu = true;
    ASSERT_TRUE(executor.StartGpu());
    scene.Run(6); // the fold falls and its sheets push each other about

    // Resets after the run, whose kernels and transfers would otherwise count; the pull must then
    // read bytes from the device, and ComputeNormals must launch exactly its three kernels.
    executor.ResetTraffic();
    actor.PullParticlePositions();
    EXPECT_GT(executor.Traffic().BytesDown, 0);
    Scramble(actor.FVertexNormals);
    actor.ComputeNormals();
    EXPECT_EQ(executor.Traffic().Launches, 3);
    EXPECT_LT(MaxDistance(actor.FVertexNormals, ProcessorNormals(actor)), cNormalTolerance);
    EXPECT_TRUE(scene.World().FUseGpu);
}

TEST(TMeshDeviceSyncTest, PushAndPullRoundTripThroughTheDeviceWithoutSettingOtherParticlesBack)
{
    TSmallWorld scene;
    TDynamicActor& actor = AddFoldedActor(scene.World(), 0, 2);
    TGpuExecutor executor(scene.World(), SharedSolver());
    scene.World().FUseGpu = true;
    ASSERT_TRUE(executor.StartGpu());
    // Taken before the run, as the mark for the last check. Particle 0 falls for three steps on
    // the device while the host's copy stays behind, so a push that sent the host's whole array
    // would lift it back to this height.
    const float freeStart = scene.Pos(0).Y;
    scene.Run(3); // the device now holds newer positions than the host

    std::vector<TVector3f> pushed = actor.FVertexPositions;
    for (TVector3f& p : pushed)
        p.Y += 5.0f;
    actor.FVertexPositions = pushed;
    actor.PushVerticesToParticles();
    // Forget the host's copy: the pull must bring the pushed positions back from the device.
    for (std::int32_t v = 0; v < actor.VertexCount(); ++v)
        scene.Particles().FPos[std::size_t(cFoldBase + v)] = {0.0f, 0.0f, 0.0f};
    // The vertices are zeroed as well, at their full count, so the values compared below can come
    // only from the pull.
    actor.FVertexPositions.assign(pushed.size(), TVector3f{0.0f, 0.0f, 0.0f});
    actor.PullParticlePositions();
    ExpectSame(actor.FVertexPositions, pushed, "pulled vertex");
    EXPECT_LT(scene.Pos(0).Y, freeStart) << "the push set a particle of no actor back";
    EXPECT_TRUE(scene.World().FUseGpu);
}

TEST(TMeshDeviceSyncTest, RebuiltItemGridIsTheOneTheDeviceCollidesWith)
{
    // The sphere moves away after the start; a particle falling onto it where it now is must be
    // collided on the device exactly as on the processor.
    TSmallWorld cpu;
    TSmallWorld gpu;
    for (TSmallWorld* s : {&cpu, &gpu}) {
        s->World().FAirResistance->FDrag = 0.0f; // the device's drag uses a shorter pi
        s->World().AddCollisionItem(testsupport::MakeSphereItem({0.0f, 0.0f, 0.0f}, 3.0f, 0.6f));
        // With the sphere in its first place this particle is about 10 units off and touches
        // nothing. Once the sphere has moved by 10 along x, the particle sits 0.2 from the new
        // centre line at height 3.1, just above the top at 3, and falls onto it.
        s->AddFree({10.2f, 3.1f, 0.1f});
    }
    TGpuExecutor executor(gpu.World(), SharedSolver());
    gpu.World().FUseGpu = true;
    ASSERT_TRUE(executor.StartGpu());
    for (TSmallWorld* s : {&cpu, &gpu}) {
        TCollisionItem& item = *s->World().CollisionItems()[0];
        for (TVector3f& p : item.FVertexPositions)
            p.X += 10.0f;
        // Only the device's world needs the upload, and it comes before ComputeNormals, which on
        // the device works from the uploaded vertices; BuildGrid then sends the grid for the new
        // place.
        if (s == &gpu) {
            ASSERT_TRUE(executor.UploadItemVertices(0));
        }
        item.ComputeNormals();
        item.BuildGrid();
    }
    cpu.Run(3);
    gpu.Run(3);
    ASSERT_TRUE(executor.DownloadParticlePositions());
    // Checks the processor's run first: if nothing had pushed the particle up, two equal free
    // falls would satisfy the comparison below without any collision.
    EXPECT_GT(cpu.Pos(0).Y, 3.1f) << "pushed out of the moved sphere";
    ExpectWithinUlps(gpu.Particles().FPos, cpu.Particles().FPos, "position");
}

TEST(TMeshDeviceSyncTest, RestoredUndoMeshIsWhatTheDeviceSimulates)
{
    const testsupport::TTestFolder programFolder("tl-mesh-device-sync");
    const std::filesystem::path& folder = programFolder.Path();
    std::filesystem::create_directory(folder / "Exchange");
    TSmallWorld scene;
    scene.Host().SetProgramFolder(folder);
    TDynamicActor& actor = AddFoldedActor(scene.World(), 0, 2);
    actor.SetHost(scene.Host());
    TGpuExecutor executor(scene.World(), SharedSolver());
    scene.World().FUseGpu = true;
    ASSERT_TRUE(executor.StartGpu());
    const std::vector<TVector3f> saved = actor.FVertexPositions;
    actor.SaveUndoMesh();
    scene.Run(4);
    actor.PullParticlePositions();

    actor.RestoreUndoMesh();
    ExpectSame(actor.FVertexPositions, saved, "restored vertex");
    EXPECT_LT(MaxDistance(actor.FVertexNormals, ProcessorNormals(actor)), cNormalTolerance);
    // The device holds the restored world at rest.
    const std::vector<TVector3f> restored = scene.Particles().FPos;
    // The host's copies are wiped after the restored positions were set aside, so the two
    // downloads must supply everything compared below.
    std::fill(scene.Particles().FPos.begin(), scene.Particles().FPos.end(), TVector3f{0.0f, 0.0f, 0.0f});
    std::fill(scene.Particles().FPrevPos.begin(), scene.Particles().FPrevPos.end(),
              TVector3f{0.0f, 0.0f, 0.0f});
    ASSERT_TRUE(executor.DownloadParticlePositions());
    ASSERT_TRUE(executor.DownloadPreviousPositions());
    ExpectSame(scene.Particles().FPos, restored, "position on the device");
    // Previous positions are compared with the current ones: where both are equal the Verlet step
    // sees no velocity, which is what being at rest means here.
    ExpectSame(scene.Particles().FPrevPos, restored, "previous position on the device");
    // The checks above only show that device and host agree; this one ties the actor's particles
    // to the saved mesh, vertex v being particle cFoldBase + v.
    for (std::int32_t v = 0; v < actor.VertexCount(); ++v)
        EXPECT_TRUE(Same(restored[std::size_t(cFoldBase + v)], saved[std::size_t(v)])) << "vertex " << v;
    EXPECT_TRUE(scene.World().FUseGpu);
}

TEST(TMeshDeviceSyncTest, WithGpuModeOffTheOperationsStayOnTheProcessor)
{
    // "Use GPU" unticked after a run on the device: the device's copy is stale now and must neither
    // be read nor written by the mesh operations.
    TSmallWorld scene;
    scene.World().AddCollisionItem(testsupport::MakeSphereItem({0.0f, -6.0f, 0.0f}, 3.0f, 0.6f));
    TDynamicActor& actor = AddFoldedActor(scene.World(), 0, 2);
    TGpuExecutor executor(scene.World(), SharedSolver());
    scene.World().FUseGpu = true;
    ASSERT_TRUE(executor.StartGpu());
    scene.Run(2);
    // Two steps on the processor after the switch move the host's particles past the device's
    // copy, so a pull from the device would bring back older positions and change the host array
    // compared at the end.
    scene.World().FUseGpu = false;
    scene.Run(2);
    const std::vector<TVector3f> host = scene.Particles().FPos;

    executor.ResetTraffic();
    // Pulling copies particles to vertices and pushing copies them back, so on the processor alone
    // the pair leaves the positions as they were.
    actor.PullParticlePositions();
    actor.ComputeNormals();
    actor.BuildGrid();
    actor.PushVerticesToParticles();
    TCollisionItem& item = *scene.World().CollisionItems()[0];
    item.ComputeNormals();
    item.BuildGrid();
    EXPECT_EQ(executor.Traffic().Launches, 0);
    EXPECT_EQ(executor.Traffic().BytesUp, 0);
    EXPECT_EQ(executor.Traffic().BytesDown, 0);
    ExpectSame(scene.Particles().FPos, host, "position");
    ExpectSame(actor.FVertexNormals, ProcessorNormals(actor), "actor normal");
}

// ---- Device failures -------------------------------------------------------------------------------

struct TFailureCase
{
    const char* Name;
    const char* Mode; ///< how the stand-in library fails
    /// Runs the operation and checks the host's data afterwards.
    std::function<void(TSimulationWorld& world, TDynamicActor& actor)> RunAndCheck;
};

// Every case picks the mode that breaks its own transfer, readfail for a download and writefail
// for an upload, and then expects the result the processor alone would have given.
const TFailureCase cFailureCases[] = {
    {"ActorNormalsDownloadFails", "readfail",
     [](TSimulationWorld&, TDynamicActor& actor) {
         const std::vector<TVector3f> expected = ProcessorNormals(actor);
         Scramble(actor.FVertexNormals);
         actor.ComputeNormals();
         ExpectSame(actor.FVertexNormals, expected, "the processor's normal");
     }},
    {"ItemNormalsDownloadFails", "readfail",
     [](TSimulationWorld& world, TDynamicActor&) {
         TCollisionItem& item = *world.CollisionItems()[0];
         const std::vector<TVector3f> expected = ProcessorNormals(item);
         Scramble(item.FVertexNormals);
         item.ComputeNormals();
         ExpectSame(item.FVertexNormals, expected, "the processor's normal");
     }},
    {"PullDownloadFails", "readfail",
     [](TSimulationWorld& world, TDynamicActor& actor) {
         // Raises only the host's copy, so it differs from the device's. After the failed download
         // the host array must be untouched, and the vertices must come from it.
         for (std::int32_t v = 0; v < actor.VertexCount(); ++v)
             world.FParticles.FPos[std::size_t(cFoldBase + v)].Y += 1.0f;
         const std::vector<TVector3f> host = world.FParticles.FPos;
         actor.PullParticlePositions();
         ExpectSame(world.FParticles.FPos, host, "host position"); // never zero-filled
         for (std::int32_t v = 0; v < actor.VertexCount(); ++v)
             EXPECT_TRUE(Same(actor.FVertexPositions[std::size_t(v)], host[std::size_t(cFoldBase + v)]));
     }},
    {"PushUploadFails", "writefail",
     [](TSimulationWorld& world, TDynamicActor& actor) {
         for (TVector3f& p : actor.FVertexPositions)
             p.Y += 1.0f;
         actor.PushVerticesToParticles();
         for (std::int32_t v = 0; v < actor.VertexCount(); ++v)
             EXPECT_TRUE(Same(world.FParticles.FPos[std::size_t(cFoldBase + v)],
                              actor.FVertexPositions[std::size_t(v)]));
     }},
    {"ActorGridUploadFails", "writefail",
     [](TSimulationWorld&, TDynamicActor& actor) {
         for (TVector3f& p : actor.FVertexPositions)
             p.X += 3.0f;
         // Moving the mesh by whole units should move the grid's minimum cell by the same number:
         // a shift of 3 along x gives minX + 3. The old minimum left in place would mean the
         // failure cut the rebuild short.
         const std::int32_t minX = actor.FGridMinX;
         actor.BuildGrid();
         EXPECT_EQ(actor.FGridMinX, minX + 3) << "the host's grid is rebuilt";
     }},
    {"ItemGridUploadFails", "writefail",
     [](TSimulationWorld& world, TDynamicActor&) {
         TCollisionItem& item = *world.CollisionItems()[0];
         for (TVector3f& p : item.FVertexPositions)
             p.Z -= 2.0f;
         const std::int32_t minZ = item.FGridMinZ;
         item.BuildGrid();
         EXPECT_EQ(item.FGridMinZ, minZ - 2) << "the host's grid is rebuilt";
     }},
};

class TMeshDeviceFailureTest : public ::testing::TestWithParam<TFailureCase>
{
protected:
    // The variable belongs to the whole process, so it is cleared here as well, for when a test
    // ends before its own unsetenv.
    void TearDown() override { unsetenv("TL_FAKE_OPENCL"); }
};

TEST_P(TMeshDeviceFailureTest, FailureLeavesHostDataSoundAndGpuModeOff)
{
    TGpuSolver solver;
    std::vector<std::string> failures;
    solver.SetOnFailure([&](const std::string& message) { failures.push_back(message); });
    ASSERT_TRUE(solver.InitOpenCL(TL_FAKE_OPENCL_PATH));
    TSmallWorld scene;
    scene.World().AddCollisionItem(testsupport::MakeSphereItem({0.0f, -6.0f, 0.0f}, 3.0f, 0.6f));
    TDynamicActor& actor = AddFoldedActor(scene.World(), 0, 2);
    TGpuExecutor executor(scene.World(), solver);
    scene.World().FUseGpu = true;
    ASSERT_TRUE(executor.StartGpu());

    // Set only after StartGpu, whose own transfers have to succeed first. From here on the library
    // fails in the way the case names.
    setenv("TL_FAKE_OPENCL", GetParam().Mode, 1);
    GetParam().RunAndCheck(scene.World(), actor);
    EXPECT_FALSE(scene.World().FUseGpu);
    EXPECT_EQ(failures.size(), 1u);
    unsetenv("TL_FAKE_OPENCL");
    // The processor carries on.
    const float before = scene.Pos(0).Y;
    scene.Run(2);
    EXPECT_LT(scene.Pos(0).Y, before);
}

INSTANTIATE_TEST_SUITE_P(Operations, TMeshDeviceFailureTest, ::testing::ValuesIn(cFailureCases),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace tl::simulation
