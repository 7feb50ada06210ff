/*
 * Exercises the solver from start-up to kernel launch: finding and switching devices, building the
 * program, and refusing work once something has failed. Apart from the case with no library and
 * the table checks, the tests need a real OpenCL device, since they compile and run kernels. A
 * failure stays in force and blocks launches until ClearFailure(). The last test needs no device
 * and checks that the kernel and buffer tables agree with their enumerations.
 */
#include <gtest/gtest.h>

#include "tests/simulation/gpu/GpuTestWorld.h"

namespace tl::simulation::testing {
namespace {

TEST(TGpuSolverStartTest, FindsTheDeviceAndListsItsName)
{
    TGpuSolver solver;
    const std::vector<std::string> names = solver.InitGpuSolver();
    // Fatal, because front() is called on the list further down.
    ASSERT_FALSE(names.empty()) << "no OpenCL device: install pocl-opencl-icd";
    EXPECT_TRUE(solver.GpuAvailable());
    EXPECT_EQ(static_cast<int>(names.size()), solver.DeviceCount());
    EXPECT_EQ(solver.SelectedDevice(), 0);
    EXPECT_EQ(solver.Device(), solver.FirstContextDevice(solver.Context()));
    EXPECT_FALSE(names.front().empty());
    // The machines here have PoCL only: a device of the processor type, which the start-up leaves to
    // a user's choice.
    const std::vector<TComputeDevice> devices = solver.ListDevices();
    ASSERT_EQ(devices.size(), names.size());
    EXPECT_EQ(devices.front().Name, names.front());
    EXPECT_TRUE(devices.front().Processor);
}

TEST(TGpuSolverStartTest, WithoutLibraryGpuIsUnavailableAndNothingFails)
{
    TGpuSolver solver;
    std::vector<std::string> errors;
    bool failed = false;
    solver.SetOnReport([&errors](TGpuReportLevel level, const std::string& text) {
        if (level == TGpuReportLevel::grError)
            errors.push_back(text);
    });
    solver.SetOnFailure([&failed](const std::string&) { failed = true; });
    // A library name that cannot be loaded stands for a computer without OpenCL. That yields no
    // devices, but neither an error report nor a failure.
    EXPECT_TRUE(solver.InitGpuSolver("libTressloomNoOpenCL.so.1").empty());
    EXPECT_FALSE(solver.GpuAvailable());
    EXPECT_TRUE(solver.ListDeviceNames().empty());
    EXPECT_FALSE(solver.SelectComputeDevice(0));
    EXPECT_TRUE(errors.empty());
    EXPECT_FALSE(failed);

    // Asking for the GPU anyway refuses and turns GPU mode off instead of using null handles.
    TTableWorld world;
    world.SetParticles({{0.0f, 0.0f, 0.0f}});
    // Up to here the missing GPU was harmless; only a request to use it counts as a failure.
    EXPECT_FALSE(solver.PrepareSolver(world));
    EXPECT_TRUE(failed);
    EXPECT_FALSE(solver.EnqueueSolverKernel(TGpuKernel::gkIntegrateParticles, 1));
}

using TGpuDeviceTest = TGpuFixture;

TEST_F(TGpuDeviceTest, IndexThatNamesNoDeviceKeepsTheQueue)
{
    const cl_command_queue queue = FSolver.Queue();
    // One below the first index, one past the last, and one far outside. Each must be refused
    // without releasing the queue in use.
    for (int index : {-1, FSolver.DeviceCount(), 1000}) {
        EXPECT_FALSE(FSolver.SelectComputeDevice(index)) << index;
        EXPECT_EQ(FSolver.Queue(), queue);
        EXPECT_EQ(FSolver.SelectedDevice(), 0);
    }
    EXPECT_EQ(FSolver.ContextDeviceAt(FSolver.Context(), -1), nullptr);
    EXPECT_TRUE(FErrors.empty());
}

TEST_F(TGpuDeviceTest, KernelsKeepWorkingAfterEveryDeviceSwitch)
{
    FWorld.SetParticles({{0.0f, 1.0f, 0.0f}});
    FWorld.Float3(TGpuBuffer::gbParticleForces) = {{0.0f, -10.0f, 0.0f}};
    // Without inertia a step carries over no speed from the one before, so every step drops the
    // particle by the same amount.
    FWorld.Byte(TGpuBuffer::gbKeepInertiaFlag) = {0};
    Prepare();
    // Force times the square of the time step: 10 * 0.0004 = 0.004, so the height goes 1.0, 0.996,
    // 0.992 and so on.
    const float drop = 10.0f * (0.02f * 0.02f);
    float expected = 1.0f;
    // The second round returns to devices used before; with a single device it selects the same
    // one again.
    for (int round = 0; round < 2; ++round) {
        for (int device = 0; device < FSolver.DeviceCount(); ++device) {
            ASSERT_TRUE(FSolver.SelectComputeDevice(device));
            EXPECT_EQ(FSolver.Device(), FSolver.ContextDeviceAt(FSolver.Context(), device));
            Run(TGpuKernel::gkIntegrateParticles, 1);
            expected -= drop;
            // The position builds up over all switches, so a step lost or repeated on any device
            // shows in every later comparison.
            ASSERT_TRUE(FSolver.Buffers().DownloadParticlePositions(FWorld));
            EXPECT_NEAR(FWorld.Float3(TGpuBuffer::gbParticlePositions)[0].Y, expected, 1e-6f);
        }
    }
    EXPECT_TRUE(FFailures.empty());
}

using TSolverProgramTest = TGpuFixture;

TEST_F(TSolverProgramTest, BuildsEveryKernelOnTheDevice)
{
    FWorld.SetParticles({{0.0f, 0.0f, 0.0f}});
    Prepare();
    EXPECT_TRUE(FSolver.Program().Built());
    EXPECT_TRUE(FFailures.empty());
    // The streamed front() is evaluated only when the expectation fails, that is, when the list
    // has an entry.
    EXPECT_TRUE(FErrors.empty()) << FErrors.front();
}

TEST_F(TSolverProgramTest, BrokenSourceReportsItsBuildLogAndFallsBack)
{
    FWorld.SetParticles({{0.0f, 0.0f, 0.0f}});
    // The added kernel uses the undeclared name y, so compilation fails although the rest of the
    // source is intact, and the log has a name to search for.
    const std::string broken =
        BuildKernelSource() + "\n__kernel void tl_broken(__global float4* x) { x[0] = y; }\n";
    EXPECT_FALSE(FSolver.PrepareSolver(FWorld, broken));
    EXPECT_FALSE(FSolver.Program().Built());
    EXPECT_FALSE(FSolver.Program().BuildLog().empty());
    EXPECT_NE(FSolver.Program().BuildLog().find("y"), std::string::npos) << FSolver.Program().BuildLog();
    ASSERT_EQ(FFailures.size(), 1u);
    // The whole build log must be part of the message passed to the failure callback.
    EXPECT_NE(FFailures[0].find(FSolver.Program().BuildLog()), std::string::npos);
    EXPECT_TRUE(FSolver.Failed());
    EXPECT_FALSE(FSolver.EnqueueSolverKernel(TGpuKernel::gkIntegrateParticles, 1));

    // The GPU itself still works: the intact program builds afterwards.
    FSolver.ClearFailure();
    // Builds against the buffers that already exist, without going through PrepareSolver() again.
    EXPECT_TRUE(FSolver.Program().BuildSolverProgram(BuildKernelSource(), FSolver.Buffers()));
}

TEST_F(TSolverProgramTest, MissingKernelFunctionIsReported)
{
    FWorld.SetParticles({{0.0f, 0.0f, 0.0f}});
    // Buffers come first because the build takes them as an argument; calling PrepareSolver()
    // would build the full program instead of this text.
    ASSERT_TRUE(FSolver.Buffers().CreateDeviceBuffers(FWorld));
    // Valid source that defines a single kernel. It compiles, so the failure has to come from
    // looking up the others, and Built() must stay false all the same.
    const std::string text = "__kernel void integrate_particles(__global float4* x) { x[0] = x[0]; }\n";
    EXPECT_FALSE(FSolver.Program().BuildSolverProgram(text, FSolver.Buffers()));
    EXPECT_FALSE(FSolver.Program().Built());
    ASSERT_EQ(FFailures.size(), 1u);
}

TEST(TSolverProgramTableTest, EveryKernelIsBoundToBuffersOfItsOwnSlot)
{
    for (int slot = 0; slot < cGpuItemSlots; ++slot) {
        // The third kernel is reached as the enumerator right after the slot's clearing kernel, so
        // this check depends on the order of TGpuKernel.
        for (TGpuKernel kernel : {CollideItemKernel(slot), ClearNormalsKernel(slot),
                                  static_cast<TGpuKernel>(static_cast<int>(ClearNormalsKernel(slot)) + 1)}) {
            for (TGpuBuffer b : KernelBindingOf(kernel).Arguments) {
                const auto owner = ItemSlotBufferOf(b);
                // Buffers that belong to no slot have no owner and may be bound to the kernels of
                // any slot.
                if (owner) {
                    EXPECT_EQ(owner->Slot, slot) << DescriptorOf(b).Name;
                }
            }
        }
    }
    // The descriptors follow the enumeration.
    for (int slot = 0; slot < cGpuItemSlots; ++slot)
        for (int stem = 0; stem < cGpuItemStemCount; ++stem) {
            const std::string name = DescriptorOf(ItemSlotBuffer(slot, static_cast<TGpuItemStem>(stem))).Name;
            // Compares one character, which works only while slot numbers have a single digit.
            EXPECT_EQ(name.back(), char('0' + slot)) << name;
        }
    // Fixed names at a few places catch a descriptor table that has shifted against the
    // enumeration, which the slot loop alone could miss.
    EXPECT_STREQ(DescriptorOf(TGpuBuffer::gbSelfCollisionList).Name, "SelfCollisionList");
    EXPECT_STREQ(DescriptorOf(TGpuBuffer::gbActorTriangles).Name, "ActorTriangles");
    EXPECT_STREQ(DescriptorOf(TGpuBuffer::gbActorParticleCount).Name, "ActorParticleCount");
    // Slot 0's irregular positions.
    EXPECT_EQ(ItemSlotBuffer(0, TGpuItemStem::isSearchExtent), TGpuBuffer::gbItemSearchExtent0);
    EXPECT_EQ(ItemSlotBuffer(0, TGpuItemStem::isVertices), TGpuBuffer::gbItemVertices0);
    EXPECT_EQ(ItemSlotBuffer(4, TGpuItemStem::isVertices), TGpuBuffer::gbItemVertices4);
    EXPECT_EQ(ItemSlotBuffer(2, TGpuItemStem::isTriangles), TGpuBuffer::gbItemTriangles2);
    // The exclusion flags carry no slot number and must not be taken for a slot's buffer.
    EXPECT_FALSE(ItemSlotBufferOf(TGpuBuffer::gbItemExclusionFlags).has_value());
}

} // namespace
} // namespace tl::simulation::testing
