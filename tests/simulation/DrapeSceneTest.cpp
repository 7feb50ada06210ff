// The headless drape scene on the demo: the cape settles on the figure, a run repeats exactly, and
// a bad file is refused before anything is built.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <ostream>

#include "simulation/SimMesh.h"
#include "tests/support/DrapeScene.h"

namespace tl::simulation {
namespace {

using testsupport::TDrapeScene;
using testsupport::TDrapeSettings;

const std::filesystem::path cDemoFolder = TL_DEMO_ASSETS_DIR;

std::unique_ptr<TDrapeScene> LoadDemo(const TDrapeSettings& settings = {})
{
    return TDrapeScene::Load(cDemoFolder / "demo_figure.obj", cDemoFolder / "demo_cape.obj", settings);
}

void ExpectCapeOnShoulders(const TDrapeScene& scene)
{
    const auto m = scene.Measure();
    ASSERT_EQ(m.NonFiniteParticles, 0);
    EXPECT_GE(m.MinPlaneDistance, scene.Settings().CollisionDistance - 0.05f);
    // Shoulders at 58 units, the figure's feet (and the floor) at 0: the cape rests on the one
    // and hangs well clear of the other.
    EXPECT_GT(m.GarmentTop, 55.0f);
    EXPECT_LT(m.GarmentTop, 61.0f);
    EXPECT_GT(m.GarmentBottom, 30.0f);
}

TEST(TDrapeSceneTest, CapeSettlesOnTheShoulders)
{
    const auto scene = LoadDemo();
    scene->Drape(30);
    ExpectCapeOnShoulders(*scene);
}

TEST(TDrapeSceneTest, WorkerPoolsDrapeAsWell)
{
    // The pools may lose an update where two workers meet on a particle, so the state is not the
    // one thread's to the bit; the drape must meet the same checks.
    TDrapeSettings settings;
    settings.Threads = 4;
    const auto scene = LoadDemo(settings);
    scene->Drape(30);
    ExpectCapeOnShoulders(*scene);
}

TEST(TDrapeSceneTest, SameSceneGivesTheSameState)
{
    const auto first = LoadDemo();
    const auto second = LoadDemo();
    first->Drape(3);
    second->Drape(3);
    EXPECT_EQ(first->StateHash(), second->StateHash());
}

struct TBadFileCase
{
    const char* Name;
    const char* Text; ///< null: no file
    bool IsGarment;   ///< the garment file is bad, else the item file
};

void PrintTo(const TBadFileCase& c, std::ostream* os)
{
    *os << c.Name;
}

class TDrapeSceneBadFileTest : public ::testing::TestWithParam<TBadFileCase>
{
};

TEST_P(TDrapeSceneBadFileTest, IsRefusedWithItsFileNamed)
{
    const TBadFileCase& c = GetParam();
    const auto bad =
        std::filesystem::temp_directory_path() / (std::string("tl-drape-bad-") + c.Name + ".obj");
    std::filesystem::remove(bad);
    if (c.Text != nullptr) { // none: the file does not exist
        std::ofstream out(bad, std::ios::binary);
        out << c.Text;
    }
    const auto item = c.IsGarment ? cDemoFolder / "demo_figure.obj" : bad;
    const auto garment = c.IsGarment ? bad : cDemoFolder / "demo_cape.obj";
    try {
        (void)TDrapeScene::Load(item, garment, {});
        ADD_FAILURE() << "the file was accepted";
    } catch (const EObjFileError& e) {
        EXPECT_EQ(e.FileName(), bad);
    }
    std::filesystem::remove(bad);
}

INSTANTIATE_TEST_SUITE_P(
    Files, TDrapeSceneBadFileTest,
    ::testing::Values(TBadFileCase{"EmptyGarment", "", true},
                      TBadFileCase{"TruncatedVertex", "v 0.1 0.2\nv 0 0 0\nv 1 0 0\nf 1 2 3\n", true},
                      TBadFileCase{"FaceBeyondVertices", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n", true},
                      TBadFileCase{"CoordinateNotANumber", "v 0 0 0\nv 1 nan 0\nv 0 1 0\nf 1 2 3\n", true},
                      TBadFileCase{"ItemWithTextCoordinate", "v 0 0 0\nv 1 0 0\nv 0 x 0\nf 1 2 3\n", false},
                      TBadFileCase{"MissingItem", nullptr, false}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace tl::simulation
