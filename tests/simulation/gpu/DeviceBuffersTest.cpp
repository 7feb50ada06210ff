/*
 * Follows values from host arrays to device buffers and back, covering element conversion, the
 * buffers a setup creates, growth, and refusals when host and device sizes disagree. The tests
 * fill a table world, prepare the solver or create and upload its buffers directly, then compare
 * raw reads, downloads or kernel results with the host side. Host edits made after that stay
 * invisible to the device until the next upload, and several tests work in exactly that gap.
 * Failure messages gather in FFailures, which is why its size is checked along with return values.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tests/simulation/gpu/GpuTestWorld.h"
#include "tests/support/CaseNames.h"

namespace tl::simulation::testing {
namespace {

using TDeviceBuffersTest = TGpuFixture;
using testsupport::PrintTo;

// Reads the device copy directly, leaving the world's arrays alone. T has to be the element type
// on the device, not on the host: TClFloat3 with its fourth component for vectors, std::int32_t
// for the self-collision selectors. A failed read is recorded without ending the test, and the
// caller then compares against value-initialised elements.
template <typename T> std::vector<T> ReadBack(TDeviceBuffers& buffers, TGpuBuffer b, std::size_t count)
{
    std::vector<T> values(count);
    EXPECT_TRUE(buffers.ReadRaw(b, std::as_writable_bytes(std::span(values)))) << DescriptorOf(b).Name;
    return values;
}

TEST_F(TDeviceBuffersTest, EveryElementKindRoundTrips)
{
    FWorld.FSetup.HasActiveActor = true;
    // Negative zero equals zero under ==, so the bytewise comparison below is what would notice a
    // lost sign.
    FWorld.SetParticles({{1.5f, -2.0f, 3.25f}, {-0.0f, 1e-20f, 7.0f}});
    FWorld.Byte(TGpuBuffer::gbPinnedFlags) = {1, 0};
    FWorld.Float(TGpuBuffer::gbInverseMasses) = {0.5f, 4.0f};
    FWorld.AddSpring(0, 1, 0.1f, 2.0f);
    // The reversed pair makes the second-particle array {1, 0}, which a buffer filled with plain
    // indices or zeros would not match.
    FWorld.AddSpring(1, 0, 0.0f, 3.0f);
    FWorld.Float3(TGpuBuffer::gbGravity) = {{0.0f, -9.81f, 0.5f}};
    FWorld.Float(TGpuBuffer::gbWindStrength) = {2.5f};
    FWorld.Byte(TGpuBuffer::gbSelfCollisionSide) = {2};
    FWorld.Byte(TGpuBuffer::gbSelfCollisionMethod) = {1};
    // A negative value shows that the sign survives the transfer.
    FWorld.Int(TGpuBuffer::gbActorGridSizeX) = {-7};
    Prepare();
    TDeviceBuffers& buffers = FSolver.Buffers();

    const auto positions = ReadBack<TClFloat3>(buffers, TGpuBuffer::gbParticlePositions, 2);
    for (std::size_t i = 0; i < 2; ++i) {
        const TVector3f& p = FWorld.Float3(TGpuBuffer::gbParticlePositions)[i];
        // Compares just the leading sizeof(p) bytes, as the device element is wider than the host
        // vector; its extra component W must be zero and is checked on its own.
        EXPECT_EQ(std::memcmp(&positions[i], &p, sizeof(p)), 0);
        EXPECT_EQ(positions[i].W, 0.0f);
    }
    const auto gravity = ReadBack<TClFloat3>(buffers, TGpuBuffer::gbGravity, 1);
    EXPECT_EQ(gravity[0].Y, -9.81f);
    EXPECT_EQ(gravity[0].Z, 0.5f);
    EXPECT_EQ(gravity[0].W, 0.0f);
    // A single setting gets room for exactly one element, with no reserve.
    EXPECT_EQ(buffers.Capacity(TGpuBuffer::gbWindStrength), 1u);
    EXPECT_EQ(ReadBack<float>(buffers, TGpuBuffer::gbWindStrength, 1)[0], 2.5f);
    EXPECT_EQ(ReadBack<float>(buffers, TGpuBuffer::gbInverseMasses, 2),
              FWorld.Float(TGpuBuffer::gbInverseMasses));
    EXPECT_EQ(ReadBack<std::int32_t>(buffers, TGpuBuffer::gbSpringSecondParticles, 2),
              (std::vector<std::int32_t>{1, 0}));
    EXPECT_EQ(ReadBack<std::int32_t>(buffers, TGpuBuffer::gbActorGridSizeX, 1)[0], -7);
    EXPECT_EQ(ReadBack<std::uint8_t>(buffers, TGpuBuffer::gbPinnedFlags, 2),
              (std::vector<std::uint8_t>{1, 0}));
    // The self-collision selectors are bytes on the host and ints on the device.
    EXPECT_EQ(ReadBack<std::int32_t>(buffers, TGpuBuffer::gbSelfCollisionSide, 1)[0], 2);
    EXPECT_EQ(ReadBack<std::int32_t>(buffers, TGpuBuffer::gbSelfCollisionMethod, 1)[0], 1);

    // A download brings the device values back over whatever the host holds.
    const std::vector<TVector3f> uploaded = FWorld.Float3(TGpuBuffer::gbParticlePositions);
    // Overwrites the host copy first; otherwise a download that did nothing would pass the
    // comparison.
    FWorld.Float3(TGpuBuffer::gbParticlePositions) = {{9.0f, 9.0f, 9.0f}, {8.0f, 8.0f, 8.0f}};
    ASSERT_TRUE(buffers.DownloadParticlePositions(FWorld));
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_EQ(
            std::memcmp(&FWorld.Float3(TGpuBuffer::gbParticlePositions)[i], &uploaded[i], sizeof(TVector3f)),
            0);
    EXPECT_TRUE(FFailures.empty());
}

// A world that hands its settings over by value, as the simulation world does for its scalars.
class TSettingWorld : public TTableWorld
{
public:
    // Answers five buffers with values built on the spot, one for each kind of setting: vector,
    // float, int, flag and byte. All other buffers, the particle arrays among them, still come
    // from the table, so the world stays complete enough to prepare.
    THostValues Values(TGpuBuffer b) const override
    {
        switch (b) {
        case TGpuBuffer::gbGravity:
            return THostValues::Setting(TVector3f{1.0f, -2.0f, 3.0f});
        case TGpuBuffer::gbTimeStep:
            return THostValues::Setting(0.25f);
        case TGpuBuffer::gbActorParticleBase:
            return THostValues::Setting(std::int32_t{-12});
        case TGpuBuffer::gbKeepInertiaFlag:
            return THostValues::Flag(true);
        case TGpuBuffer::gbSelfCollisionMethod:
            return THostValues::Setting(std::uint8_t{1});
        default:
            return TTableWorld::Values(b);
        }
    }
};

TEST_F(TDeviceBuffersTest, SettingsHandedOverByValueArriveWhole)
{
    // The fixture's own world is not used here, so the solver is prepared with this one directly.
    TSettingWorld world;
    world.FSetup.HasActiveActor = true;
    world.SetParticles({{0.0f, 0.0f, 0.0f}});
    ASSERT_TRUE(FSolver.PrepareSolver(world));
    TDeviceBuffers& buffers = FSolver.Buffers();
    const auto gravity = ReadBack<TClFloat3>(buffers, TGpuBuffer::gbGravity, 1)[0];
    EXPECT_EQ(gravity.X, 1.0f);
    EXPECT_EQ(gravity.Y, -2.0f);
    EXPECT_EQ(gravity.Z, 3.0f);
    EXPECT_EQ(gravity.W, 0.0f);
    EXPECT_EQ(ReadBack<float>(buffers, TGpuBuffer::gbTimeStep, 1)[0], 0.25f);
    EXPECT_EQ(ReadBack<std::int32_t>(buffers, TGpuBuffer::gbActorParticleBase, 1)[0], -12);
    // The flag stays one byte on the device, while the byte given for the self-collision method is
    // read back as a 32-bit integer on the next line.
    EXPECT_EQ(ReadBack<std::uint8_t>(buffers, TGpuBuffer::gbKeepInertiaFlag, 1)[0], 1);
    EXPECT_EQ(ReadBack<std::int32_t>(buffers, TGpuBuffer::gbSelfCollisionMethod, 1)[0], 1);
}

TEST_F(TDeviceBuffersTest, FailedDownloadLeavesHostValuesUntouched)
{
    // The device is sized for this one particle; the host array is swapped for a longer one only
    // after Prepare().
    FWorld.SetParticles({{1.0f, 2.0f, 3.0f}});
    Prepare();
    // More host particles than the device holds: nothing may be read into them.
    const std::vector<TVector3f> host{{4.0f, 5.0f, 6.0f}, {7.0f, 8.0f, 9.0f}, {1.0f, 1.0f, 1.0f}};
    FWorld.Float3(TGpuBuffer::gbParticlePositions) = host;
    EXPECT_FALSE(FSolver.Buffers().DownloadParticlePositions(FWorld));
    // The tolerance is zero and the first particle is included: the device does hold a value for
    // that one, so a partial copy would show here.
    for (std::size_t i = 0; i < host.size(); ++i)
        ExpectNear(FWorld.Float3(TGpuBuffer::gbParticlePositions)[i], host[i], 0.0f);
    EXPECT_EQ(FFailures.size(), 1u);
    EXPECT_TRUE(FSolver.Failed());

    // The normals of a slot that has no buffers: the same refusal.
    FWorld.Float3(TGpuBuffer::gbItemNormals2) = {{0.0f, 1.0f, 0.0f}};
    EXPECT_FALSE(FSolver.Buffers().DownloadItemNormals(FWorld, 2));
    ExpectNear(FWorld.Float3(TGpuBuffer::gbItemNormals2)[0], {0.0f, 1.0f, 0.0f}, 0.0f);
}

// One setup with the buffers it must and must not bring into being. A buffer in neither list is
// not checked. Setup is filled by position in the cases below, so reordering the fields of
// TGpuSetup can change what a case asks for.
struct TCreationCase
{
    const char* Name;
    TGpuSetup Setup;
    std::vector<TGpuBuffer> Created;
    std::vector<TGpuBuffer> Absent;
};

// Takes the parameter through WithParamInterface because TGpuFixture already brings the test base
// class, which TestWithParam would add a second time.
class TDeviceBufferCreationTest : public TGpuFixture, public ::testing::WithParamInterface<TCreationCase>
{
};

TEST_P(TDeviceBufferCreationTest, CreatesOnlyWhatTheSetupNeeds)
{
    // The setup must be in place before CreateDeviceBuffers(), since it decides which buffers come
    // into being. Uploading everything afterwards must succeed even though parts are absent, and
    // must not create them.
    FWorld.FSetup = GetParam().Setup;
    FWorld.SetParticles({{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}});
    ASSERT_TRUE(FSolver.Buffers().CreateDeviceBuffers(FWorld));
    ASSERT_TRUE(FSolver.Buffers().UploadAllBuffers(FWorld));
    for (TGpuBuffer b : GetParam().Created)
        EXPECT_NE(FSolver.Buffers().Handle(b), nullptr) << DescriptorOf(b).Name;
    for (TGpuBuffer b : GetParam().Absent)
        EXPECT_EQ(FSolver.Buffers().Handle(b), nullptr) << DescriptorOf(b).Name;
    EXPECT_TRUE(FFailures.empty());
}

using B = TGpuBuffer;
// The cases probe the borders between parts. Two items give slot 1 its buffers but not slot 2, and
// an actor without self-collision has the method selector but no self-collision list. The bare
// setup still owns spring buffers although its world has no springs.
INSTANTIATE_TEST_SUITE_P(
    Setups, TDeviceBufferCreationTest,
    ::testing::Values(
        TCreationCase{"Bare",
                      {},
                      {B::gbParticlePositions, B::gbSpringRestLengths2, B::gbSpringActiveFlags,
                       B::gbActorNormals, B::gbActorParticleCount},
                      {B::gbAnchorParticles, B::gbAnchorActiveFlags, B::gbFloorHeight, B::gbItemNormals0,
                       B::gbItemExclusionFlags, B::gbCollisionDistanceOverrides, B::gbItemTriangles0,
                       B::gbActorVertices, B::gbSelfCollisionList, B::gbActorTriangles}},
        TCreationCase{"SixItemsAnchorsFloor",
                      {3, true, 6, false, false},
                      {B::gbAnchorRestLengths, B::gbAnchorActiveFlags, B::gbFloorHeight,
                       B::gbItemExclusionFlags, B::gbItemVertices0, B::gbItemVertices4, B::gbItemTriangles4,
                       B::gbItemFrictionFactors},
                      {B::gbActorGridItems, B::gbActorVertexFaces}},
        TCreationCase{
            "TwoItemsActorWithoutSelfCollision",
            {0, false, 2, true, false},
            {B::gbItemVertices1, B::gbItemTriangles1, B::gbActorVertices, B::gbNoSelfCollisionFlags,
             B::gbSelfCollisionMethod, B::gbActorTriangles},
            {B::gbItemVertices2, B::gbItemTriangles2, B::gbSelfCollisionList, B::gbSelfCollisionStarts}},
        TCreationCase{"SelfCollision",
                      {0, false, 0, true, true},
                      {B::gbSelfCollisionList, B::gbSelfCollisionStarts},
                      {B::gbItemNormals0}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TDeviceBuffersTest, GrownArraysGetLargerBuffersThatKernelsSee)
{
    // Two separate springs, each stretched to 1.2 of rest length 1 with no slack.
    FWorld.SetParticles({{0.0f, 0.0f, 0.0f}, {1.2f, 0.0f, 0.0f}, {0.0f, 5.0f, 0.0f}, {1.2f, 5.0f, 0.0f}});
    FWorld.AddSpring(0, 1, 0.0f, 1.0f);
    // Three entries reserve 3 * 4 = 12 places, whereas the spring array below is sized to its
    // single spring.
    FWorld.Int(TGpuBuffer::gbActorGridItems) = {0, 1, 2};
    FWorld.FSetup.HasActiveActor = true;
    Prepare();
    EXPECT_EQ(FSolver.Buffers().Capacity(TGpuBuffer::gbSpringFirstParticles), 1u);
    EXPECT_EQ(FSolver.Buffers().Capacity(TGpuBuffer::gbActorGridItems), 12u);
    // Kept to show that growth replaces the buffer, which means kernel arguments set for the old
    // handle no longer suffice.
    const cl_mem before = FSolver.Buffers().Handle(TGpuBuffer::gbSpringFirstParticles);

    FWorld.AddSpring(2, 3, 0.0f, 1.0f);
    ASSERT_TRUE(FSolver.Buffers().UploadAllBuffers(FWorld));
    EXPECT_NE(FSolver.Buffers().Handle(TGpuBuffer::gbSpringFirstParticles), before);
    // A lower bound only, so growth may reserve more than the two springs need.
    EXPECT_GE(FSolver.Buffers().Capacity(TGpuBuffer::gbSpringFirstParticles), 2u);
    // Launching over both springs checks that the kernel sees the new buffers: the old ones had
    // room for one spring, and the second pair would not move correctly.
    Run(TGpuKernel::gkSatisfySprings, 2);
    ASSERT_TRUE(FSolver.Buffers().DownloadParticlePositions(FWorld));
    const auto& x = FWorld.Float3(TGpuBuffer::gbParticlePositions);
    // Equal masses, no slack: each end moves half the excess, the rest length is restored.
    ExpectNear(x[0], {0.1f, 0.0f, 0.0f});
    // The excess is 1.2 - 1.0 = 0.2, so the ends move by 0.1 each, from 0 to 0.1 and from 1.2 to
    // 1.1.
    ExpectNear(x[1], {1.1f, 0.0f, 0.0f});
    ExpectNear(x[2], {0.1f, 5.0f, 0.0f});
    ExpectNear(x[3], {1.1f, 5.0f, 0.0f});

    // The second order was filled for one spring: the second spring kernel may not use it now.
    EXPECT_FALSE(FSolver.Buffers().SecondSpringSetCurrent(FWorld));
    // The second set has its own upload; the UploadAllBuffers() call above did not make it
    // current.
    ASSERT_TRUE(FSolver.Buffers().UploadSecondSpringSet(FWorld));
    EXPECT_TRUE(FSolver.Buffers().SecondSpringSetCurrent(FWorld));

    // A grid list keeps four times its entries, and grows past that.
    FWorld.Int(TGpuBuffer::gbActorGridItems).assign(13, 0);
    ASSERT_TRUE(FSolver.Buffers().Upload(FWorld, TGpuBuffer::gbActorGridItems));
    EXPECT_EQ(FSolver.Buffers().Capacity(TGpuBuffer::gbActorGridItems), 52u);
    EXPECT_TRUE(FFailures.empty());
}

TEST_F(TDeviceBuffersTest, LaunchBeyondTheBuffersIsRefused)
{
    FWorld.SetParticles({{0.0f, 1.0f, 0.0f}, {0.0f, 2.0f, 0.0f}});
    FWorld.AddSpring(0, 1, 0.0f, 1.0f);
    Prepare();
    // Particles and springs added on the host but never uploaded.
    FWorld.SetParticles({{0.0f, 1.0f, 0.0f}, {0.0f, 2.0f, 0.0f}, {0.0f, 3.0f, 0.0f}});
    FWorld.AddSpring(1, 2, 0.0f, 1.0f);
    // The device has room for two particles and one spring, so launches over three and two would
    // run past the ends of the buffers.
    EXPECT_FALSE(FSolver.EnqueueSolverKernel(TGpuKernel::gkIntegrateParticles, 3));
    EXPECT_FALSE(FSolver.EnqueueSolverKernel(TGpuKernel::gkSatisfySprings, 2));
    // Two refusals leave one message: after the first failure no further one is passed on until
    // ClearFailure().
    EXPECT_EQ(FFailures.size(), 1u);
    // Once uploaded, the same launches run.
    FSolver.ClearFailure();
    ASSERT_TRUE(FSolver.Buffers().UploadAllBuffers(FWorld));
    EXPECT_TRUE(FSolver.EnqueueSolverKernel(TGpuKernel::gkIntegrateParticles, 3));
    EXPECT_TRUE(FSolver.EnqueueSolverKernel(TGpuKernel::gkSatisfySprings, 2));
    // An accepted launch is merely queued, so the test also waits for the queue to finish.
    EXPECT_TRUE(FSolver.Finish());
}

TEST_F(TDeviceBuffersTest, PartAddedAfterCreationGetsItsBuffersOnUpload)
{
    FWorld.SetParticles({{0.0f, 0.0f, 0.0f}});
    Prepare();
    EXPECT_EQ(FSolver.Buffers().Handle(TGpuBuffer::gbFloorHeight), nullptr);
    // Without a floor the upload does nothing.
    EXPECT_TRUE(FSolver.Buffers().Upload(FWorld, TGpuBuffer::gbFloorHeight));
    EXPECT_EQ(FSolver.Buffers().Handle(TGpuBuffer::gbFloorHeight), nullptr);

    FWorld.FSetup.HasFloor = true;
    FWorld.Float(TGpuBuffer::gbFloorHeight) = {1.0f};
    FWorld.Float(TGpuBuffer::gbFloorCollisionDistance) = {0.5f};
    // The floor was not part of the setup at creation, so this upload has to create its buffers as
    // well as fill them.
    ASSERT_TRUE(FSolver.Buffers().UploadAllBuffers(FWorld));
    Run(TGpuKernel::gkCollideFloor, 1);
    ASSERT_TRUE(FSolver.Buffers().DownloadParticlePositions(FWorld));
    // The particle starts at 0, below the floor at 1.0, and is lifted to the floor height plus the
    // collision distance: 1.0 + 0.5 = 1.5.
    ExpectNear(FWorld.Float3(TGpuBuffer::gbParticlePositions)[0], {0.0f, 1.5f, 0.0f});
}

} // namespace
} // namespace tl::simulation::testing
