// The demo drape as a GPU run: the device carries the cape to rest on the shoulders as the
// processor does, within the spread that the device's racing spring writes allow.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/run/DrapeScene.h"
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

} // namespace
} // namespace tl::simulation
