// The program's own judge of a drape, used where the independent checker is missing: a garment
// resting above the body passes, one sunk into it or stretched past the pass line fails.
#include "app/run/DrapeQuality.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "simulation/CollisionItem.h"
#include "tests/simulation/MeshFixtures.h"

namespace tl::app {
namespace {

using foundation::TVector3f;

struct TJudgeCase
{
    const char* Name;
    float Lift;     ///< draped garment's distance from the body along its normal, program units
    float StretchX; ///< draped garment's scale along x
    bool Pass;
};

class TJudgeDrapeTest : public ::testing::TestWithParam<TJudgeCase>
{
};

TEST_P(TJudgeDrapeTest, PassesADrapeAboveTheBodyAndFailsOneInsideOrStretched)
{
    const TJudgeCase& c = GetParam();
    simulation::testing::TTempFolder folder;
    const std::filesystem::path bodyFile = folder.Path() / "body.obj";
    // 40 x 40 program units at y = 0, one corner raised to 20 units so that the body's box has the
    // garment's height in it, as a figure has.
    simulation::testing::WriteQuadGrid(bodyFile, 9, 0.4f, 0.0f);
    {
        std::ifstream in(bodyFile);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        text.replace(text.find(" 0 "), 3, " 0.2 ");
        std::ofstream(bodyFile) << text;
    }
    simulation::TCollisionItem body;
    body.LoadObj(bodyFile);
    body.ComputeNormals();
    body.ListNormalVertices();
    const float up = body.FVertexNormals[40].Y > 0 ? 1.0f : -1.0f; // the side the normals face

    // A 5 x 5 garment of 20 x 20 units resting 8 units above the body, and how it was draped.
    constexpr int n = 5;
    std::vector<TVector3f> rest, draped;
    std::vector<std::int32_t> triangles;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const float x = float(j) * 5.0f - 10.0f, z = float(i) * 5.0f - 10.0f;
            rest.push_back({x, 8.0f * up, z});
            draped.push_back({x * c.StretchX, c.Lift * up, z});
        }
    for (int i = 0; i + 1 < n; ++i)
        for (int j = 0; j + 1 < n; ++j) {
            const int a = i * n + j;
            triangles.insert(triangles.end(), {a, a + n, a + n + 1, a, a + n + 1, a + 1});
        }

    const TDrapeVerdict verdict = JudgeDrape(body, triangles, rest, draped);
    EXPECT_TRUE(verdict.Ran);
    EXPECT_EQ(verdict.Pass, c.Pass) << verdict.Line;
    EXPECT_NE(verdict.Line.find(c.Pass ? "verdict: PASS" : "verdict: FAIL"), std::string::npos) << verdict.Line;
    EXPECT_NE(verdict.Line.find("own measure"), std::string::npos) << verdict.Line;
}

INSTANTIATE_TEST_SUITE_P(Drapes, TJudgeDrapeTest,
                         ::testing::Values(TJudgeCase{"Resting", 8.0f, 1.0f, true},
                                           TJudgeCase{"SlightlyStretched", 8.0f, 1.05f, true},
                                           TJudgeCase{"Sunk", -3.0f, 1.0f, false},
                                           TJudgeCase{"Stretched", 8.0f, 1.2f, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(TJudgeDrapeTest, MeshesThatDoNotMatchAreAnErrorNotAPass)
{
    simulation::TCollisionItem body; // no vertices
    const std::vector<TVector3f> rest(3, TVector3f{0, 0, 0}), draped(2, TVector3f{0, 0, 0});
    const TDrapeVerdict verdict = JudgeDrape(body, std::vector<std::int32_t>{0, 1, 2}, rest, draped);
    EXPECT_FALSE(verdict.Ran);
    EXPECT_FALSE(verdict.Pass);
}

} // namespace
} // namespace tl::app
