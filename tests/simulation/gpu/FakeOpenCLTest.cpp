#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/simulation/gpu/GpuTestWorld.h"

namespace tl::simulation::testing {
namespace {

// Runs the solver on the stand-in library, whose behaviour the test picks.
class TFakeOpenCLTest : public ::testing::Test
{
protected:
    // The callbacks are installed before any test starts OpenCL, so start-up reports are caught
    // too.
    void SetUp() override
    {
        FSolver.SetOnReport([this](TGpuReportLevel level, const std::string& text) {
            (level == TGpuReportLevel::grError ? FErrors : FInfos).push_back(text);
        });
        FSolver.SetOnFailure([this](const std::string& message) { FFailures.push_back(message); });
    }
    // The variable belongs to the whole process, so a mode left behind would reach the next test.
    void TearDown() override { unsetenv("TL_FAKE_OPENCL"); }

    void SetMode(const char* mode) { setenv("TL_FAKE_OPENCL", mode, 1); }

    TGpuSolver FSolver;
    TTableWorld FWorld;
    std::vector<std::string> FInfos;
    std::vector<std::string> FErrors;
    std::vector<std::string> FFailures;
};

TEST_F(TFakeOpenCLTest, WithoutPlatformOrDeviceGpuIsUnavailable)
{
    for (const char* mode : {"noplatform", "nodevice"}) {
        SetMode(mode);
        // A fresh solver for each mode, so that nothing from the first attempt carries over.
        TGpuSolver solver;
        std::vector<std::string> infos;
        solver.SetOnReport([&infos](TGpuReportLevel level, const std::string& text) {
            // A computer without OpenCL is an ordinary situation, so it must be reported as
            // information and not as an error.
            EXPECT_EQ(level, TGpuReportLevel::grInfo) << text;
            infos.push_back(text);
        });
        EXPECT_TRUE(solver.InitGpuSolver(TL_FAKE_OPENCL_PATH).empty()) << mode;
        EXPECT_FALSE(solver.GpuAvailable()) << mode;
        EXPECT_EQ(solver.Context(), nullptr) << mode;
        EXPECT_FALSE(infos.empty()) << mode; // the reason is logged
    }
}

TEST_F(TFakeOpenCLTest, DeviceNamesKeepTheirIndices)
{
    const std::vector<std::string> names = FSolver.InitGpuSolver(TL_FAKE_OPENCL_PATH);
    // A name with a comma stays one entry, and an empty name keeps its place.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "Fake, first");
    EXPECT_EQ(names[1], "");
    ASSERT_TRUE(FSolver.SelectComputeDevice(1));
    EXPECT_EQ(FSolver.Device(), FSolver.ContextDeviceAt(FSolver.Context(), 1));
    EXPECT_NE(FSolver.Device(), FSolver.FirstContextDevice(FSolver.Context()));
    ASSERT_TRUE(FSolver.SelectComputeDevice(0));
    EXPECT_EQ(FSolver.Device(), FSolver.FirstContextDevice(FSolver.Context()));
}

TEST_F(TFakeOpenCLTest, FailedReadLeavesHostValuesAndTurnsGpuOff)
{
    ASSERT_TRUE(FSolver.InitOpenCL(TL_FAKE_OPENCL_PATH));
    FWorld.SetParticles({{1.0f, 2.0f, 3.0f}, {4.0f, 5.0f, 6.0f}});
    ASSERT_TRUE(FSolver.PrepareSolver(FWorld));
    // Differs from what was uploaded, so both a copy from the device and a clearing of the array
    // would show.
    FWorld.Float3(TGpuBuffer::gbParticlePositions) = {{7.0f, 8.0f, 9.0f}, {1.0f, 1.0f, 1.0f}};
    // Switched only after preparation, so the download is the step that meets the failure.
    SetMode("readfail");
    EXPECT_FALSE(FSolver.Buffers().DownloadParticlePositions(FWorld));
    ExpectNear(FWorld.Float3(TGpuBuffer::gbParticlePositions)[0], {7.0f, 8.0f, 9.0f}, 0.0f);
    ExpectNear(FWorld.Float3(TGpuBuffer::gbParticlePositions)[1], {1.0f, 1.0f, 1.0f}, 0.0f);
    ASSERT_EQ(FFailures.size(), 1u);
    EXPECT_TRUE(FSolver.Failed());
    ASSERT_FALSE(FErrors.empty());
    EXPECT_NE(FErrors.front().find("clEnqueueReadBuffer failed with CL_OUT_OF_RESOURCES"), std::string::npos);
}

TEST_F(TFakeOpenCLTest, FailedWriteIsReportedAndTurnsGpuOff)
{
    ASSERT_TRUE(FSolver.InitOpenCL(TL_FAKE_OPENCL_PATH));
    FWorld.SetParticles({{1.0f, 2.0f, 3.0f}});
    // Set after InitOpenCL(), so start-up succeeds and the upload within PrepareSolver() is what
    // fails.
    SetMode("writefail");
    EXPECT_FALSE(FSolver.PrepareSolver(FWorld));
    ASSERT_EQ(FFailures.size(), 1u);
    // The message must say which buffer could not be written.
    EXPECT_NE(FFailures[0].find("ParticlePositions"), std::string::npos);
    EXPECT_TRUE(FSolver.Failed());
}

} // namespace
} // namespace tl::simulation::testing
