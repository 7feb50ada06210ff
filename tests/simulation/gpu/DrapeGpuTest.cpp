// The demo drape as a GPU run: the device carries the cape to rest on the shoulders as the
// processor does, within the spread that the device's racing spring writes allow.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/DrapeScene.h"

namespace tl::simulation {
namespace {

using testsupport::TDrapeScene;
using testsupport::TDrapeSettings;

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

} // namespace
} // namespace tl::simulation
