// The world's operations around the step: save and restore of previous positions, layer mode,
// look-ups, stress, the spring shuffle and the replacement of an actor.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/CaseNames.h"
#include "tests/support/SmallWorld.h"

namespace tl::simulation {
namespace {

using testsupport::PrintTo;
using testsupport::TSmallWorld;

TEST(TSimulationWorldTest, RestoreGivesBackThePreviousPositionsOfTheSave)
{
    TSmallWorld scene = TSmallWorld::Patch(4, 1.0f, 2.0f, true);
    scene.Run(5);
    scene.World().SavePreviousPositions();
    const std::vector<TVector3f> saved = scene.Particles().FPrevPos;
    scene.Run(7);
    scene.World().RestorePreviousPositions();
    for (std::size_t i = 0; i < saved.size(); ++i) {
        EXPECT_EQ(scene.Particles().FPrevPos[i].X, saved[i].X);
        EXPECT_EQ(scene.Particles().FPrevPos[i].Y, saved[i].Y);
        EXPECT_EQ(scene.Particles().FPrevPos[i].Z, saved[i].Z);
    }
}

TEST(TSimulationWorldTest, PinnedParticlesNeverMoveInAStep)
{
    TSmallWorld scene = TSmallWorld::Patch(5, 1.0f, 2.0f, true);
    scene.World().FFloor = std::make_unique<TFloorPlane>();
    scene.Run(20);
    for (std::int32_t col = 0; col < 5; ++col) {
        EXPECT_EQ(scene.Pos(col).X, static_cast<float>(col));
        EXPECT_EQ(scene.Pos(col).Y, 2.0f);
    }
    EXPECT_LT(scene.Pos(24).Y, 2.0f); // the free corner hangs
}

// ---- Layer mode --------------------------------------------------------------------------------

/// Snapshots the no-collide flags as each item's pass is handed out, and declines the pass.
class TFlagRecorder : public TPassExecutor
{
public:
    bool RunPass(TSimulationWorld& world, TStepPass pass, std::int32_t itemIndex) override
    {
        if (pass == TStepPass::spItem)
            FFlagsAtItem.emplace_back(itemIndex, world.FParticles.FNoCollide);
        return false;
    }
    std::vector<std::pair<std::int32_t, std::vector<std::uint8_t>>> FFlagsAtItem;
};

class TRecordingHost : public THeadlessEngineHost
{
public:
    void SyncLayerItem(std::int32_t itemIndex) override { FSynced.push_back(itemIndex); }
    std::vector<std::int32_t> FSynced;
};

struct TLayerCase
{
    const char* Name;
    bool LayerMode;
    std::vector<std::uint8_t> ExpectedAtLayer; ///< flags seen by the "Layer" item (slot 0)
    std::vector<std::uint8_t> ExpectedAtOther; ///< flags seen by the "Body" item (slot 1)
};

class TLayerModeTest : public ::testing::TestWithParam<TLayerCase>
{
};

TEST_P(TLayerModeTest, EachItemSeesItsOwnCollisionFlags)
{
    // Particles 0..3 cover (collide flag, saved no-collide) = (0,0) (0,1) (1,0) (1,1); particle 4
    // lies beyond the layer's flags. Their live no-collide flags start as 1 0 1 0 1.
    TRecordingHost host;
    TSimulationWorld world(host);
    const std::vector<std::uint8_t> saved{0, 1, 0, 1, 0};
    const std::vector<std::uint8_t> live{1, 0, 1, 0, 1};
    for (int i = 0; i < 5; ++i) {
        world.AddParticle({static_cast<float>(i), 0.0f, 0.0f});
        world.FParticles.FNoCollideSaved[i] = saved[i];
        world.FParticles.FNoCollide[i] = live[i];
    }
    auto layer = std::make_unique<TCollisionItem>();
    layer->FNodeName = "Layer";
    layer->FCollideFlags = {0, 0, 1, 1};
    world.AddCollisionItem(std::move(layer));
    auto body = std::make_unique<TCollisionItem>();
    body->FNodeName = "Body";
    world.AddCollisionItem(std::move(body));
    world.FLayerMode = GetParam().LayerMode;
    world.FIterations = 1;
    TFlagRecorder recorder;
    world.SetPoolExecutor(&recorder);
    world.FMultiThreaded = true;

    world.AdvanceStep(0.0, 0.033);

    ASSERT_EQ(recorder.FFlagsAtItem.size(), 2u);
    EXPECT_EQ(recorder.FFlagsAtItem[0].second, GetParam().ExpectedAtLayer);
    EXPECT_EQ(recorder.FFlagsAtItem[1].second, GetParam().ExpectedAtOther);
    EXPECT_EQ(host.FSynced,
              GetParam().LayerMode ? std::vector<std::int32_t>{0} : std::vector<std::int32_t>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TLayerModeTest,
    ::testing::Values(TLayerCase{"LayerModeOn", true, {1, 1, 0, 0, 1}, {0, 1, 0, 1, 0}},
                      TLayerCase{"LayerModeOffLeavesFlags", false, {1, 0, 1, 0, 1}, {1, 0, 1, 0, 1}}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- Look-ups ----------------------------------------------------------------------------------

TEST(TSimulationWorldTest, NamesAreFoundExactlyAndCaseSensitively)
{
    TSmallWorld scene;
    TSimulationWorld& world = scene.World();
    for (const char* name : {"Body", "Layer", "Layer"}) {
        auto item = std::make_unique<TCollisionItem>();
        item->FNodeName = name;
        world.AddCollisionItem(std::move(item));
    }
    auto group = std::make_unique<TAnchorGroup>();
    group->FGroupName = "Nail to collision group";
    world.AddAnchorGroup(std::move(group));

    EXPECT_EQ(world.FindCollisionItem("layer"), nullptr);
    EXPECT_EQ(world.FindCollisionItem("Layer "), nullptr);
    ASSERT_NE(world.FindCollisionItem("Layer"), nullptr);
    EXPECT_EQ(world.FindCollisionItem("Layer")->FSlot, 1); // the first of equal names
    EXPECT_NE(world.FindAnchorGroup("Nail to collision group"), nullptr);
    EXPECT_EQ(world.FindAnchorGroup("nail to collision group"), nullptr);
    EXPECT_EQ(world.FindAnchorGroup(""), nullptr);
}

// ---- Stress ------------------------------------------------------------------------------------

TEST(TSimulationWorldTest, StressIsTheMeanStretchOfTheSpringsThatExist)
{
    // 0 -- 1 -- 2 along x, both springs of rest 1; then particle 2 moves to stretch its spring by
    // half. Particle 3 has no spring.
    TSmallWorld scene;
    TSimulationWorld& world = scene.World();
    for (int i = 0; i < 4; ++i)
        scene.AddFree({static_cast<float>(i), 0.0f, 0.0f});
    scene.AddSpring(0, 1);
    // A spring built and freed again (a rebuild) still counts in the particles' spring counts.
    scene.AddSpring(1, 2);
    world.FSprings.Compact({true, false});
    scene.AddSpring(1, 2);
    world.FParticles.FPos[2].X = 2.5f;

    world.ComputeStress();

    EXPECT_FLOAT_EQ(world.FParticles.FStress[0], 1.0f);
    EXPECT_FLOAT_EQ(world.FParticles.FStress[1], (1.0f + 1.5f) / 2.0f);
    EXPECT_FLOAT_EQ(world.FParticles.FStress[2], 1.5f);
    EXPECT_FLOAT_EQ(world.FParticles.FStress[3], 0.0f);
}

// ---- Shuffle -----------------------------------------------------------------------------------

TEST(TSimulationWorldTest, ShuffleReordersSpringsWithAllTheirFields)
{
    TSmallWorld scene;
    TSimulationWorld& world = scene.World();
    constexpr int cCount = 40;
    for (int i = 0; i <= cCount; ++i)
        scene.AddFree({static_cast<float>(i) * static_cast<float>(i), 0.0f, 0.0f});
    using TFields = std::tuple<std::int32_t, std::int32_t, float, float, std::uint8_t>;
    std::vector<TFields> before;
    for (int s = 0; s < cCount; ++s) {
        const auto index = world.AddSpring(s, s + 1, 0.001f * static_cast<float>(s));
        world.FSprings.FIsActive[index] = static_cast<std::uint8_t>(s % 3);
        before.emplace_back(s, s + 1, world.FSprings.FSlack[index], world.FSprings.FRestLength[index],
                            world.FSprings.FIsActive[index]);
    }

    world.ShuffleSprings();

    std::vector<TFields> after;
    for (int s = 0; s < cCount; ++s)
        after.emplace_back(world.FSprings.FParticleA[s], world.FSprings.FParticleB[s],
                           world.FSprings.FSlack[s], world.FSprings.FRestLength[s],
                           world.FSprings.FIsActive[s]);
    EXPECT_NE(after, before);
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before); // every spring kept its own slack, rest length and state
}

TEST(TSimulationWorldTest, SameSceneGivesTheSameStateOnEveryRun)
{
    // The particles' phases and the shuffle come from seeded generators the world owns.
    const auto run = [] {
        TSmallWorld scene = TSmallWorld::Patch(6, 1.0f, 3.0f, true);
        scene.World().FAirResistance->FWindStrength = 1.0f;
        scene.World().FAirResistance->FTurbulence = 0.5f;
        scene.World().FFloor = std::make_unique<TFloorPlane>();
        scene.World().ShuffleSprings();
        scene.Run(30);
        return scene.StateHash();
    };
    EXPECT_EQ(run(), run());
}

TEST(TSimulationWorldTest, ShuffleOfNoSpringsDoesNothing)
{
    TSmallWorld scene;
    scene.World().ShuffleSprings();
    EXPECT_EQ(scene.World().FSprings.Count(), 0);
}

// ---- Actor replacement -------------------------------------------------------------------------

TEST(TSimulationWorldTest, ReplacingAnActorRemovesItsParticlesAndFixesIndices)
{
    // Particles: 0 a morph-wire point, 1..3 the first cloth, 4..5 the hair. Springs inside each
    // actor, one from the cloth to the hair, one from the wire to the hair. Anchors on the cloth and
    // on the hair, the hair's in a group.
    TSmallWorld scene;
    TSimulationWorld& world = scene.World();
    auto item = std::make_unique<TCollisionItem>();
    item->FVertexPositions = {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}};
    item->FCollideFlags = {1, 0, 1, 0, 1, 1};
    world.AddCollisionItem(std::move(item));
    for (int i = 0; i < 6; ++i)
        scene.AddFree({static_cast<float>(i), 1.0f, 0.0f});
    auto cloth = std::make_unique<TDynamicActor>();
    cloth->FVertexPositions.resize(3);
    cloth->FParticleBase = 1;
    TDynamicActor* oldCloth = &world.SetClothActor(std::move(cloth));
    auto hair = std::make_unique<THairActor>();
    hair->FVertexPositions.resize(2);
    hair->FParticleBase = 4;
    THairActor& hairActor = world.SetHairActor(std::move(hair));
    scene.AddSpring(1, 2, 0.1f); // cloth
    scene.AddSpring(4, 5, 0.2f); // hair
    scene.AddSpring(3, 4, 0.3f); // cloth to hair
    scene.AddSpring(0, 5, 0.4f); // wire to hair
    world.FSpringCount = 3;
    ASSERT_NE(world.AddAnchorSpring(2, 0, 0.0f, 0), cNoIndex);
    ASSERT_NE(world.AddAnchorSpring(5, 1, 0.0f, 0), cNoIndex);
    auto clothGroup = std::make_unique<TAnchorGroup>();
    clothGroup->FGroupName = "cloth nails";
    clothGroup->FOwnerActor = oldCloth;
    clothGroup->FFirstAnchor = 0;
    clothGroup->FAnchorCount = 1;
    world.AddAnchorGroup(std::move(clothGroup));
    auto hairGroup = std::make_unique<TAnchorGroup>();
    hairGroup->FGroupName = "hair nails";
    hairGroup->FOwnerActor = &hairActor;
    hairGroup->FFirstAnchor = 1;
    hairGroup->FAnchorCount = 1;
    world.AddAnchorGroup(std::move(hairGroup));

    auto newCloth = std::make_unique<TDynamicActor>();
    newCloth->FVertexPositions.resize(2);
    world.SetClothActor(std::move(newCloth));

    world.Validate();
    ASSERT_EQ(world.FParticles.Count(), 3);
    EXPECT_EQ(world.FParticles.FPos[1].X, 4.0f); // the hair moved down by three
    EXPECT_EQ(hairActor.FParticleBase, 1);
    ASSERT_EQ(world.FSprings.Count(), 2);
    EXPECT_EQ(world.FSprings.FParticleA[0], 1);
    EXPECT_EQ(world.FSprings.FParticleB[0], 2);
    EXPECT_FLOAT_EQ(world.FSprings.FSlack[0], 0.2f);
    EXPECT_EQ(world.FSprings.FParticleA[1], 0);
    EXPECT_EQ(world.FSprings.FParticleB[1], 2);
    EXPECT_FLOAT_EQ(world.FSprings.FSlack[1], 0.4f);
    EXPECT_EQ(world.FSpringCount, 1); // of the three accepted springs only the hair's is left
    ASSERT_EQ(world.FAnchorSprings.Count(), 1);
    EXPECT_EQ(world.FAnchorSprings.FParticleA[0], 2);
    EXPECT_EQ(world.FindAnchorGroup("cloth nails"), nullptr);
    ASSERT_NE(world.FindAnchorGroup("hair nails"), nullptr);
    EXPECT_EQ(world.FindAnchorGroup("hair nails")->FFirstAnchor, 0);
    EXPECT_EQ(world.FindAnchorGroup("hair nails")->FAnchorCount, 1);
    EXPECT_EQ(world.CollisionItems()[0]->FCollideFlags, (std::vector<std::uint8_t>{1, 1, 1}));
    EXPECT_EQ(world.ActiveActor(), world.ClothActor());
    scene.Run(2); // the repaired world steps
}

// An import stages the new actor beside the previous one: a roll-back takes out everything the new
// one added and puts the previous one back untouched (also when the new one never got particles);
// a commit removes the previous one and fixes the new one's base.
TEST(TSimulationWorldTest, StagedReplacementRollsBackOrCommits)
{
    TSmallWorld scene;
    TSimulationWorld& world = scene.World();
    auto item = std::make_unique<TCollisionItem>();
    item->FVertexPositions = {{0.0f, 0.0f, 0.0f}};
    world.AddCollisionItem(std::move(item));
    auto cloth = std::make_unique<TDynamicActor>();
    cloth->FVertexPositions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    cloth->FTriangles = {0, 1, 2};
    TDynamicActor* previous = &world.SetClothActor(std::move(cloth));
    ASSERT_TRUE(previous->CreateParticlesAndSprings(world));
    ASSERT_NE(world.AddAnchorSpring(1, 0, 0.0f, 0), cNoIndex);
    world.AcceptSprings();
    const std::int32_t particles = world.FParticles.Count();
    const std::int32_t springs = world.FSprings.Count();

    const auto stage = [&](bool withParticles) {
        auto next = std::make_unique<TDynamicActor>();
        next->FVertexPositions = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
        next->FTriangles = {0, 1, 2, 1, 3, 2};
        TDynamicActor& staged = world.StageClothActor(std::move(next));
        EXPECT_EQ(world.ActiveActor(), &staged);
        if (withParticles) {
            EXPECT_TRUE(staged.CreateParticlesAndSprings(world));
            EXPECT_NE(world.AddAnchorSpring(staged.FParticleBase + 2, 0, 0.0f, 0), cNoIndex);
            EXPECT_EQ(world.FParticles.Count(), particles + 4);
        }
        return &staged;
    };
    for (const bool withParticles : {true, false}) {
        SCOPED_TRACE(withParticles ? "with particles" : "refused before its particles");
        stage(withParticles);
        world.RollBackStagedActor();
        EXPECT_FALSE(world.HasStagedActor());
        EXPECT_EQ(world.ClothActor(), previous);
        EXPECT_EQ(world.ActiveActor(), previous);
        EXPECT_EQ(previous->FParticleBase, 0);
        EXPECT_EQ(world.FParticles.Count(), particles);
        EXPECT_EQ(world.FSprings.Count(), springs);
        EXPECT_EQ(world.FSpringCount, springs);
        EXPECT_EQ(world.FAnchorSprings.Count(), 1);
        world.Validate();
    }

    TDynamicActor* next = stage(true);
    world.CommitStagedActor();
    EXPECT_EQ(world.ClothActor(), next);
    EXPECT_EQ(world.ActiveActor(), next);
    EXPECT_EQ(next->FParticleBase, 0);
    EXPECT_EQ(world.FParticles.Count(), 4);
    EXPECT_EQ(world.FAnchorSprings.Count(), 1);
    EXPECT_EQ(world.FAnchorSprings.FParticleA[0], 2);
    world.Validate();
    scene.Run(2);
}

TEST(TSimulationWorldTest, ReplacingAnActorRemovesTheParticlesItOwns)
{
    // When the actor code tags its particles, the tagged run decides, whatever the vertex count.
    TSmallWorld scene;
    TSimulationWorld& world = scene.World();
    auto hair = std::make_unique<THairActor>();
    THairActor& first = world.SetHairActor(std::move(hair));
    for (int i = 0; i < 4; ++i)
        world.FParticles.FOwnerActor[scene.AddFree({0.0f, 0.0f, 0.0f})] = &first;
    scene.AddFree({9.0f, 0.0f, 0.0f});
    world.SetHairActor(std::make_unique<THairActor>());
    ASSERT_EQ(world.FParticles.Count(), 1);
    EXPECT_EQ(world.FParticles.FPos[0].X, 9.0f);
}

} // namespace
} // namespace tl::simulation
