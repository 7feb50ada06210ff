/*
 * Runs single kernels on hand-made input: a GPU solver reads plain host arrays and writes its
 * results back into them. A test fills FWorld, calls Prepare, then Run for each kernel, and last
 * downloads through the solver's buffer table into the same Float3 arrays the input came from. The
 * solver gets its data through the Setup, Values and DownloadTarget overrides. Arrays changed
 * after Prepare need another upload before a kernel works on them.
 */
#pragma once
// A stand-in for the simulation world's side of the device buffer table: one host array per
// buffer, filled by the tests, plus a solver connected to the machine's OpenCL device.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "foundation/VectorGeometry.h"
#include "simulation/gpu/GpuSolver.h"

namespace tl::simulation::testing {

using foundation::TVector3f;

// Keeps four families of arrays, of which a buffer uses just one: the one for its descriptor's
// HostKind. Values reads no other, so data put in through the accessor of a different kind does
// not reach the solver.
class TTableWorld : public TGpuHostData
{
public:
    TGpuSetup FSetup;

    TTableWorld()
    {
        for (int i = 0; i < cGpuBufferCount; ++i) {
            const auto b = static_cast<TGpuBuffer>(i);
            // Settings get one zeroed element here, so a test may leave out those it does not care
            // about; buffers with other counts stay empty until a test fills them.
            if (DescriptorOf(b).CountKind == TClCountKind::ccSetting)
                Resize(b, 1);
        }
        // The step and its square are separate buffers, so a test that changes one must change the
        // other. With 0.02 the square is 0.0004, and gravity of 10 moves a particle from rest by
        // 0.004 in the first step.
        Float(TGpuBuffer::gbTimeStepSquared) = {0.02f * 0.02f};
        Float(TGpuBuffer::gbDamping) = {0.0001f};
        Float(TGpuBuffer::gbTimeStep) = {0.02f};
        Byte(TGpuBuffer::gbKeepInertiaFlag) = {1};
        Float3(TGpuBuffer::gbGravity) = {{0.0f, -10.0f, 0.0f}};
    }

    std::vector<TVector3f>& Float3(TGpuBuffer b) { return FFloat3[Index(b)]; }
    std::vector<float>& Float(TGpuBuffer b) { return FFloat[Index(b)]; }
    std::vector<std::int32_t>& Int(TGpuBuffer b) { return FInt[Index(b)]; }
    std::vector<std::uint8_t>& Byte(TGpuBuffer b) { return FByte[Index(b)]; }

    /// Free particles of unit mass at rest at the given positions.
    void SetParticles(const std::vector<TVector3f>& positions)
    {
        // Replaces the whole of each array named below, so a test sets its own pins, masses or
        // radii after this call, not before.
        const std::size_t n = positions.size();
        Float3(TGpuBuffer::gbParticlePositions) = positions;
        // Equal current and previous positions mean zero velocity in the Verlet step.
        Float3(TGpuBuffer::gbPreviousPositions) = positions;
        Float3(TGpuBuffer::gbParticleForces).assign(n, TVector3f{0.0f, 0.0f, 0.0f});
        for (TGpuBuffer b : {TGpuBuffer::gbPinnedFlags, TGpuBuffer::gbWindFlags, TGpuBuffer::gbInflateFlags,
                             TGpuBuffer::gbForceFieldFlags, TGpuBuffer::gbItemExclusionFlags})
            Byte(b).assign(n, 0);
        for (TGpuBuffer b : {TGpuBuffer::gbInverseMasses, TGpuBuffer::gbParticleMasses,
                             TGpuBuffer::gbFloorFrictionFactors, TGpuBuffer::gbItemFrictionFactors})
            Float(b).assign(n, 1.0f);
        Float(TGpuBuffer::gbFrictionRadii).assign(n, 0.0f);
        Float(TGpuBuffer::gbRandomPhases).assign(n, 0.5f);
        // A negative override leaves the item's own collision distance in force; 0.5 here would
        // replace it for that particle.
        Float(TGpuBuffer::gbCollisionDistanceOverrides).assign(n, -1.0f);
    }

    void AddSpring(std::int32_t a, std::int32_t b, float slack, float rest, std::uint8_t active = 1)
    {
        // Both spring sets receive the same springs in the same order, so a test can run either
        // spring kernel on them and expect equal results.
        for (int set = 0; set < 2; ++set) {
            Int(set == 0 ? TGpuBuffer::gbSpringFirstParticles : TGpuBuffer::gbSpringFirstParticles2)
                .push_back(a);
            Int(set == 0 ? TGpuBuffer::gbSpringSecondParticles : TGpuBuffer::gbSpringSecondParticles2)
                .push_back(b);
            Float(set == 0 ? TGpuBuffer::gbSpringSlacks : TGpuBuffer::gbSpringSlacks2).push_back(slack);
            Float(set == 0 ? TGpuBuffer::gbSpringRestLengths : TGpuBuffer::gbSpringRestLengths2)
                .push_back(rest);
            Byte(set == 0 ? TGpuBuffer::gbSpringActiveFlags : TGpuBuffer::gbSpringActiveFlags2)
                .push_back(active);
        }
    }

    TGpuSetup Setup() const override { return FSetup; }

    THostValues Values(TGpuBuffer b) const override
    {
        const std::size_t i = Index(b);
        switch (DescriptorOf(b).HostKind) {
        case TClElementKind::ekFloat3:
            return THostValues(std::span<const TVector3f>(FFloat3[i]));
        case TClElementKind::ekFloat:
            return THostValues(std::span<const float>(FFloat[i]));
        case TClElementKind::ekInt32:
            return THostValues(std::span<const std::int32_t>(FInt[i]));
        case TClElementKind::ekByte:
            return THostValues(std::span<const std::uint8_t>(FByte[i]));
        }
        return {};
    }

    // The span is as long as the array is now, so the array must have its full size before a
    // download. The result overwrites the input held there.
    std::span<TVector3f> DownloadTarget(TGpuBuffer b) override { return FFloat3[Index(b)]; }

private:
    static std::size_t Index(TGpuBuffer b) { return static_cast<std::size_t>(b); }
    void Resize(TGpuBuffer b, std::size_t n)
    {
        switch (DescriptorOf(b).HostKind) {
        case TClElementKind::ekFloat3:
            Float3(b).assign(n, TVector3f{0.0f, 0.0f, 0.0f});
            break;
        case TClElementKind::ekFloat:
            Float(b).assign(n, 0.0f);
            break;
        case TClElementKind::ekInt32:
            Int(b).assign(n, 0);
            break;
        case TClElementKind::ekByte:
            Byte(b).assign(n, 0);
            break;
        }
    }

    std::array<std::vector<TVector3f>, cGpuBufferCount> FFloat3;
    std::array<std::vector<float>, cGpuBufferCount> FFloat;
    std::array<std::vector<std::int32_t>, cGpuBufferCount> FInt;
    std::array<std::vector<std::uint8_t>, cGpuBufferCount> FByte;
};

/// A solver on the machine's OpenCL device that records what it reports. A machine without a
/// device fails these tests: the project's machines all have one.
class TGpuFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FSolver.SetOnReport([this](TGpuReportLevel level, const std::string& text) {
            (level == TGpuReportLevel::grError ? FErrors : FInfos).push_back(text);
        });
        FSolver.SetOnFailure([this](const std::string& message) { FFailures.push_back(message); });
        ASSERT_TRUE(FSolver.InitOpenCL()) << "no OpenCL device: install pocl-opencl-icd";
    }

    /// Creates the buffers, builds the program and uploads the world.
    void Prepare() { ASSERT_TRUE(FSolver.PrepareSolver(FWorld)) << (FErrors.empty() ? "" : FErrors.back()); }

    void Run(TGpuKernel kernel, std::size_t count)
    {
        // Waits for the device after the launch, so a download that follows reads finished
        // results.
        ASSERT_TRUE(FSolver.EnqueueSolverKernel(kernel, count));
        ASSERT_TRUE(FSolver.Finish());
    }

    TGpuSolver FSolver;
    TTableWorld FWorld;
    std::vector<std::string> FInfos;
    std::vector<std::string> FErrors;
    std::vector<std::string> FFailures;
};

inline void ExpectNear(const TVector3f& actual, const TVector3f& expected, float tolerance = 1e-6f)
{
    EXPECT_NEAR(actual.X, expected.X, tolerance);
    EXPECT_NEAR(actual.Y, expected.Y, tolerance);
    EXPECT_NEAR(actual.Z, expected.Z, tolerance);
}

} // namespace tl::simulation::testing
