// The demo drape as a GPU run: the device carries the cape to rest on the shoulders as the
// processor does, within the spread that the device's racing spring writes allow; and a device
// run that stops leaves the world where a processor run leaves it.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/run/DrapeScene.h"
#include "tests/simulation/MeshFixtures.h"
#include "tests/simulation/gpu/WorldGpuSupport.h"
#include "tests/support/CaseNames.h"
#include "tests/support/TestData.h"

namespace tl::simulation {
namespace {

using app::TDrapeScene;
using app::TDrapeSettings;

TEST(TDrapeGpuTest, CapeSettlesOnTheDeviceAsOnTheProcessor)
{
    const std::filesystem::path demo = TL_DEMO_ASSETS_DIR;
    TDrapeSettings settings;
    const auto cpu = TDrapeScene::Load(demo / "demo_figure.obj", demo / "demo_cape.obj", settings);
    settings.Gpu = true;
    const auto gpu = TDrapeScene::Load(demo / "demo_figure.obj", demo / "demo_cape.obj", settings);
    cpu->Drape(30);
    gpu->Drape(30);
    ASSERT_TRUE(gpu->World().FUseGpu) << "the device run fell back to the processor";

    const auto c = cpu->Measure();
    const auto g = gpu->Measure();
    ASSERT_EQ(g.NonFiniteParticles, 0);
    EXPECT_GE(g.MinPlaneDistance, settings.CollisionDistance - 0.05f);
    EXPECT_NEAR(g.GarmentTop, c.GarmentTop, 1.0f);
    EXPECT_NEAR(g.GarmentBottom, c.GarmentBottom, 2.0f);
    EXPECT_NEAR(g.GarmentCentre.Y, c.GarmentCentre.Y, 1.0f);
    EXPECT_NEAR(g.ShareNearBody, c.ShareNearBody, 0.1f);
}

TEST(TDrapeGpuTest, CasualSuitSettlesOnTheDeviceAsOnTheProcessor)
{
    const auto body = testsupport::SharedAsset("female_generic.obj");
    const auto suit = testsupport::SharedAsset("female_casualsuit01.obj");
    TL_REQUIRE_SHARED_ASSET(body);
    TL_REQUIRE_SHARED_ASSET(suit);
    TDrapeSettings settings;
    settings.ItemScale = settings.GarmentScale = app::cDecimetresToHostUnits;
    settings.Floor = false; // the shared meshes stand centred on y = 0
    const auto cpu = TDrapeScene::Load(body, suit, settings);
    settings.Gpu = true;
    const auto gpu = TDrapeScene::Load(body, suit, settings);
    cpu->Drape(20);
    gpu->Drape(20);
    ASSERT_TRUE(gpu->World().FUseGpu) << "the device run fell back to the processor";

    const auto c = cpu->Measure();
    const auto g = gpu->Measure();
    ASSERT_EQ(g.NonFiniteParticles, 0);
    // The device's spring pass races, so its drape differs from run to run; no particle is ever
    // left inside the body's surface.
    EXPECT_GE(g.MinPlaneDistance, 0.0f);
    EXPECT_NEAR(g.GarmentCentre.Y, c.GarmentCentre.Y, 0.5f);
    EXPECT_NEAR(g.GarmentBottom, c.GarmentBottom, 1.0f);
    EXPECT_NEAR(g.ShareNearBody, c.ShareNearBody, 0.05f);
    EXPECT_NEAR(g.ShareOverStretched, c.ShareOverStretched, 0.03f);
}

using testsupport::PrintTo;

struct TStopCase
{
    const char* Name;
    bool Static;
    std::int32_t Events; ///< before the stop
};

// A static run brings the device's positions back at its host frames only (every fourth event
// here), no run brings back the previous positions or the forces; a stop after the sixth event
// shows both.
const TStopCase cStopCases[] = {{"StaticBetweenHostFrames", true, 6}, {"Dynamic", false, 6}};

class TDeviceRunStopTest : public ::testing::TestWithParam<TStopCase>
{
};

TEST_P(TDeviceRunStopTest, LeavesTheWorldWhereTheProcessorRunLeavesIt)
{
    // A cloth falling free above a body: no spring acts and nothing touches, so the two runs
    // agree to the last bit as long as the device's state comes back.
    const TStopCase& c = GetParam();
    const testing::TTempFolder folder;
    testing::WriteQuadGrid(folder.Path() / "body.obj", 5, 4.0f, 0.0f);
    testing::WriteQuadGrid(folder.Path() / "cloth.obj", 10, 2.0f, 3.0f);
    TDrapeSettings settings;
    settings.Static = c.Static;
    const auto cpu = TDrapeScene::Load(folder.Path() / "body.obj", folder.Path() / "cloth.obj", settings);
    settings.Gpu = true;
    const auto gpu = TDrapeScene::Load(folder.Path() / "body.obj", folder.Path() / "cloth.obj", settings);
    for (TDrapeScene* scene : {cpu.get(), gpu.get()}) {
        scene->Start();
        for (std::int32_t e = 0; e < c.Events; ++e)
            scene->Step();
        if (c.Static)
            scene->Run().ToggleStaticSimulation();
        else
            scene->Run().ToggleDynamicSimulation();
        scene->Step(); // the stop, without a step
        EXPECT_FALSE(scene->Run().CadencerEnabled());
    }
    ASSERT_TRUE(gpu->World().FUseGpu) << "the device run fell back to the processor";

    const TParticleArrays& g = gpu->World().FParticles;
    const TParticleArrays& p = cpu->World().FParticles;
    testing::ExpectWithinUlps(g.FPos, p.FPos, "position");
    testing::ExpectWithinUlps(g.FPrevPos, p.FPrevPos, "previous position");
    testing::ExpectWithinUlps(g.FForce, p.FForce, "force");
}

INSTANTIATE_TEST_SUITE_P(Runs, TDeviceRunStopTest, ::testing::ValuesIn(cStopCases),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace tl::simulation
