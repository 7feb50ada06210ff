// The step's vector path against its plain path: the spring blocks (every spring once, no particle twice
// in a block) and the same bits from both paths, on a small scene with the awkward springs and on the
// casual suit draped on the female body.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "simulation/CollisionItem.h"
#include "simulation/SpringBlocks.h"
#include "simulation/StepMath.h"
#include "simulation/VectorPath.h"
#include "app/run/DrapeScene.h"
#include "tests/support/SmallWorld.h"
#include "tests/support/TestData.h"

namespace tl::simulation {
namespace {

using testsupport::TSmallWorld;

/// Restores the processor's path when a test leaves.
struct TPathGuard
{
    ~TPathGuard() { SetVectorPath(ProcessorVectorPath()); }
};

/// A hanging patch with the springs a vector lane must get right beside the ordinary ones: pinned ends
/// (the top row), springs switched off, one between two particles at one place (no direction), one
/// joining a particle to itself, and springs with and without a dead band.
TSmallWorld AwkwardPatch()
{
    TSmallWorld scene = TSmallWorld::HangingPatchOverFloor(24);
    TSimulationWorld& world = scene.World();
    auto& active = world.FSprings.FIsActive;
    for (std::size_t s = 0; s < active.size(); s += 7)
        active[s] = 0;
    for (std::size_t s = 0; s < world.FSprings.FSlack.size(); s += 3)
        world.FSprings.FSlack[s] = 0.05f;
    const std::int32_t a = scene.AddFree({3.0f, 20.0f, 3.0f});
    const std::int32_t b = scene.AddFree({3.0f, 20.0f, 3.0f});
    world.FSprings.Append(a, b, 0.0f, 0.5f);
    world.FSprings.Append(a, a, 0.0f, 0.5f);
    world.FSprings.Append(b, 100, 0.0f, 1.0f);
    world.SpringsChanged();
    world.ShuffleSprings();
    return scene;
}

TEST(TSpringBlocksTest, EverySpringOnceAndNoParticleTwiceInABlock)
{
    TSmallWorld scene = AwkwardPatch();
    const TSpringArrays& springs = scene.World().FSprings;
    std::vector<std::int32_t> list(static_cast<std::size_t>(springs.Count()));
    for (std::int32_t s = 0; s < springs.Count(); ++s)
        list[static_cast<std::size_t>(s)] = s;
    TSpringBlocks blocks;
    blocks.Build(list, springs);
    std::vector<std::int32_t> seen(list.size(), 0);
    std::int32_t full = 0;
    for (std::int32_t b = 0; b < blocks.BlockCount(); ++b) {
        const auto block = blocks.Block(b);
        ASSERT_FALSE(block.empty());
        full += block.size() == std::size_t(cSpringLanes) ? 1 : 0;
        std::set<std::int32_t> ends;
        for (const std::int32_t s : block) {
            ++seen[static_cast<std::size_t>(s)];
            const std::int32_t a = springs.FParticleA[s], e = springs.FParticleB[s];
            if (a == e) { // a spring on one particle stands alone
                EXPECT_EQ(block.size(), 1u);
                continue;
            }
            EXPECT_TRUE(ends.insert(a).second && ends.insert(e).second) << "block " << b << " spring " << s;
        }
    }
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](std::int32_t n) { return n == 1; }));
    EXPECT_GT(full * cSpringLanes, springs.Count() * 9 / 10); // nearly every lane is used
}

TEST(TVectorPathTest, AwkwardPatchGivesThePlainPathsBits)
{
    if (ProcessorVectorPath() != TVectorPath::vpAvx2)
        GTEST_SKIP() << "this processor has no AVX2: only the plain path runs here";
    const TPathGuard guard;
    std::string hashes[2];
    for (const TVectorPath path : {TVectorPath::vpPlain, TVectorPath::vpAvx2}) {
        ASSERT_EQ(SetVectorPath(path), path);
        TSmallWorld scene = AwkwardPatch();
        scene.Run(40);
        hashes[static_cast<int>(path)] = scene.StateHash();
    }
    EXPECT_EQ(hashes[1], hashes[0]);
}

/// An item whose vertices lie at exactly one distance from (10, 10, 10): one on each side along every
/// axis, and ten more at one place (one cell, more entries than lanes), each with its own normal. The
/// nearest vertex is then a tie that only the grid order settles.
std::unique_ptr<TCollisionItem> TiedItem()
{
    auto owned = std::make_unique<TCollisionItem>();
    TCollisionItem& item = *owned;
    const TVector3f centre{10.0f, 10.0f, 10.0f};
    const TVector3f offsets[] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, -1}};
    for (const TVector3f d : offsets)
        item.FVertexPositions.push_back(Add(centre, d));
    for (int k = 0; k < 10; ++k)
        item.FVertexPositions.push_back(Add(centre, {0, 0, 1}));
    for (std::size_t v = 0; v < item.FVertexPositions.size(); ++v) {
        const float t = 0.1f * static_cast<float>(v);
        const TVector3f n{t, 1.0f - t, 0.5f};
        item.FVertexNormals.push_back(Scale(n, 1.0f / Length(n)));
        item.FNormalVertices.push_back(static_cast<std::int32_t>(v));
    }
    item.BuildGrid();
    item.FCollisionDistance = 3.0f; // every nearest vertex pushes
    item.FIsActive = true;
    return owned;
}

TEST(TVectorPathTest, TiedNearestVerticesAreSettledAsThePlainScanSettlesThem)
{
    if (ProcessorVectorPath() != TVectorPath::vpAvx2)
        GTEST_SKIP() << "this processor has no AVX2: only the plain path runs here";
    const TPathGuard guard;
    const auto item = TiedItem();
    // The centre (every vertex tied), and points nearer one side (ties among the ten at one place).
    const TVector3f points[] = {{10, 10, 10}, {10, 10, 10.25f}, {10.25f, 10, 10}, {10, 9.75f, 10}};
    for (const TVector3f x : points) {
        TVector3f pushed[2];
        for (const TVectorPath path : {TVectorPath::vpPlain, TVectorPath::vpAvx2}) {
            ASSERT_EQ(SetVectorPath(path), path);
            TParticleArrays particles;
            particles.Append(x, 1.0f, 0.0f);
            item->CollideParticles(particles, 0, 1);
            pushed[static_cast<int>(path)] = particles.FPos[0];
        }
        EXPECT_EQ(std::memcmp(&pushed[0], &pushed[1], sizeof(TVector3f)), 0)
            << "from " << x.X << " " << x.Y << " " << x.Z;
        EXPECT_NE(pushed[0].Y, x.Y); // the push did happen
    }
}

// The suit on the body, without and with self-collision: every particle searches the body's grid near its
// surface (and the suit's own grid), so the vector searches meet ties, runs of every length and the grids'
// edges; the frames end with the same bits on both paths.
class TVectorPathRealDataTest : public ::testing::TestWithParam<bool>
{
};

TEST_P(TVectorPathRealDataTest, CasualSuitDrapesToThePlainPathsBits)
{
    const auto body = testsupport::SharedAsset("female_generic.obj");
    const auto suit = testsupport::SharedAsset("female_casualsuit01.obj");
    TL_REQUIRE_SHARED_ASSET(body);
    TL_REQUIRE_SHARED_ASSET(suit);
    if (ProcessorVectorPath() != TVectorPath::vpAvx2)
        GTEST_SKIP() << "this processor has no AVX2: only the plain path runs here";
    const TPathGuard guard;
    app::TDrapeSettings settings;
    settings.ItemScale = settings.GarmentScale = app::cDecimetresToHostUnits;
    settings.Floor = false;
    settings.SelfCollision = GetParam();
    std::string hashes[2];
    for (const TVectorPath path : {TVectorPath::vpPlain, TVectorPath::vpAvx2}) {
        ASSERT_EQ(SetVectorPath(path), path);
        const auto scene = app::TDrapeScene::Load(body, suit, settings);
        scene->Drape(4);
        hashes[static_cast<int>(path)] = scene->StateHash();
    }
    EXPECT_EQ(hashes[1], hashes[0]);
}

INSTANTIATE_TEST_SUITE_P(Self, TVectorPathRealDataTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("WithSelfCollision")
                                               : std::string("WithoutSelfCollision");
                         });

} // namespace
} // namespace tl::simulation
