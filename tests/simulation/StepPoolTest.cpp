// The world's step on the worker pools against the plain loops of one thread: the passes where each
// range owns its particles give the same state to the bit, the spring pass (whose ranges share
// particles) stays within a bound, counts that change between steps are followed, and a step
// allocates nothing. The suites are named "WorkerPool…" so that the ThreadSanitizer build runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "simulation/PoolExecutor.h"
#include "simulation/SimulationWorld.h"
#include "simulation/SpringPlan.h"
#include "simulation/StepMath.h"
#include "simulation/WorkerPool.h"
#include "tests/simulation/AllocationCount.h"
#include "tests/support/SmallWorld.h"

namespace tl::simulation {
namespace {

using testsupport::TSmallWorld;

std::int32_t HardwareThreads()
{
    return static_cast<std::int32_t>(std::max(1u, std::thread::hardware_concurrency()));
}

std::string WorkersName(const ::testing::TestParamInfo<std::int32_t>& info)
{
    return "W" + std::to_string(info.param);
}

float MaxDistance(const TSmallWorld& a, const TSmallWorld& b)
{
    float worst = 0.0f;
    for (std::int32_t i = 0; i < a.Particles().Count(); ++i) {
        const TVector3f d = Sub(a.Pos(i), b.Pos(i));
        worst = std::max(worst, Length(d));
    }
    return worst;
}

/// An active item high above the patch: a target for anchors, and one more pass over every particle.
TCollisionItem& AddItem(TSimulationWorld& world)
{
    auto item = std::make_unique<TCollisionItem>();
    item->FNodeName = "Post";
    item->FVertexPositions = {{20.0f, 30.0f, 20.0f}, {0.0f, 40.0f, 0.0f}};
    item->FVertexNormals = {{0.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}};
    item->FCollisionDistance = 0.5f;
    item->FFriction = 0.3f;
    item->FIsActive = true;
    return world.AddCollisionItem(std::move(item));
}

/// A 41 x 41 hanging patch with every pass but the springs, which are switched off: anchors on odd
/// particles (one each, over 100 per worker up to 8 workers), an item, a floor the patch reaches
/// within a few steps, wind with turbulence, drag, a force field and inflate along the cloth's normals.
/// No two ranges of any pass then touch one particle, so the pools owe the plain loop's state to the bit.
TSmallWorld ConflictFreeScene()
{
    TSmallWorld scene = TSmallWorld::HangingPatchOverFloor(41);
    TSimulationWorld& world = scene.World();
    std::fill(world.FSprings.FIsActive.begin(), world.FSprings.FIsActive.end(), std::uint8_t{0});
    world.FFloor->FFloorHeight = 20.0f; // the patch hangs at 20.5
    AddItem(world);
    TParticleArrays& p = world.FParticles;
    for (std::int32_t i = 1; i < p.Count(); i += 2)
        world.AddAnchorSpring(i, 0, 0.05f, 0);
    auto cloth = std::make_unique<TDynamicActor>();
    cloth->FVertexPositions = p.FPos;
    cloth->FVertexNormals.assign(p.FPos.size(), TVector3f{0.0f, 0.6f, 0.8f});
    world.SetClothActor(std::move(cloth));
    world.FInflate->FStrength = 0.5f;
    world.FForceField->FStrength = -2.0f;
    world.FForceField->FCentre = {20.0f, 0.0f, 20.0f};
    for (std::int32_t i = 0; i < p.Count(); ++i) {
        p.FReactsToInflate[i] = i % 3 == 0;
        p.FInForceField[i] = i % 5 == 0;
        p.FFrictionRadius[i] = (i % 7 == 0) ? 0.2f : 0.0f;
    }
    return scene;
}

// ---- Passes whose ranges own their particles ---------------------------------------------------

class TWorkerPoolStepTest : public ::testing::TestWithParam<std::int32_t>
{
};

TEST_P(TWorkerPoolStepTest, ConflictFreePassesGiveTheSingleThreadStateBitwise)
{
    TSmallWorld plain = ConflictFreeScene();
    TSmallWorld pooled = ConflictFreeScene();
    ASSERT_GT(plain.World().FAnchorSprings.Count(), 100 * 8); // the anchors do go to the pools
    pooled.UsePools(GetParam());
    plain.Run(30);
    pooled.Run(30);
    EXPECT_EQ(pooled.StateHash(), plain.StateHash());
    const auto& forces = pooled.Particles().FForce;
    ASSERT_EQ(forces.size(), plain.Particles().FForce.size());
    EXPECT_EQ(std::memcmp(forces.data(), plain.Particles().FForce.data(), forces.size() * sizeof(TVector3f)),
              0);
    // The scene did reach the floor, so its contact response was part of the comparison.
    const auto lowest = std::min_element(plain.Particles().FPos.begin(), plain.Particles().FPos.end(),
                                         [](TVector3f a, TVector3f b) { return a.Y < b.Y; });
    EXPECT_NEAR(lowest->Y, 20.1f, 1e-4f);
}

TEST_P(TWorkerPoolStepTest, StepAllocatesNothing)
{
    TSmallWorld scene = ConflictFreeScene();
    std::fill(scene.World().FSprings.FIsActive.begin(), scene.World().FSprings.FIsActive.end(),
              std::uint8_t{1});
    scene.UsePools(GetParam());
    scene.Run(1); // the first pass may touch lazily built runtime state
    const std::int64_t before = gAllocationCount.load();
    scene.Run(5);
    EXPECT_EQ(gAllocationCount.load(), before);
}

INSTANTIATE_TEST_SUITE_P(Workers, TWorkerPoolStepTest, ::testing::Values(1, 2, 3, 8), WorkersName);

// The anchor stage wakes the pool only above 100 anchors per worker; at or below, the world's plain
// loop on the calling thread runs it (the executor declines the pass).
TEST(TWorkerPoolExecutorTest, AnchorsGoToThePoolOnlyAboveHundredPerWorker)
{
    struct TCase
    {
        std::int32_t Threads, Anchors;
        bool OnPool;
    };
    for (const TCase c :
         {TCase{2, 150, false}, TCase{2, 200, false}, TCase{2, 201, true}, TCase{4, 401, true}}) {
        TSmallWorld scene = TSmallWorld::Patch(21, 1.0f, 5.0f, false); // 441 particles
        TSimulationWorld& world = scene.World();
        AddItem(world);
        for (std::int32_t i = 0; i < c.Anchors; ++i)
            world.AddAnchorSpring(i, 0, 0.0f, 0);
        TPoolExecutor executor(c.Threads);
        EXPECT_EQ(executor.RunPass(world, TStepPass::spAnchors, cNoIndex), c.OnPool)
            << c.Anchors << " anchors on " << c.Threads << " threads";
    }
}

/// Moves the particles to random places in the arrays (positions and spring ends follow), as a mesh
/// numbered without regard to space: index ranges then cut most springs, slabs in space few.
void NumberAtRandom(TSmallWorld& scene)
{
    TSimulationWorld& w = scene.World();
    const std::int32_t n = w.FParticles.Count();
    std::vector<std::int32_t> place(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i)
        place[static_cast<std::size_t>(i)] = i;
    std::mt19937 random(7);
    std::shuffle(place.begin(), place.end(), random);
    TParticleArrays& p = w.FParticles;
    const std::vector<TVector3f> pos = p.FPos, prev = p.FPrevPos;
    const std::vector<std::uint8_t> pinned = p.FIsPinned;
    const std::vector<float> invMass = p.FInvMass;
    for (std::int32_t i = 0; i < n; ++i) {
        const auto to = static_cast<std::size_t>(place[static_cast<std::size_t>(i)]);
        const auto from = static_cast<std::size_t>(i);
        p.FPos[to] = pos[from];
        p.FPrevPos[to] = prev[from];
        p.FIsPinned[to] = pinned[from];
        p.FInvMass[to] = invMass[from];
    }
    for (std::int32_t k = 0; k < w.FSprings.Count(); ++k) {
        w.FSprings.FParticleA[k] = place[static_cast<std::size_t>(w.FSprings.FParticleA[k])];
        w.FSprings.FParticleB[k] = place[static_cast<std::size_t>(w.FSprings.FParticleB[k])];
    }
    w.SpringsChanged();
}

// ---- Springs: ranges share particles -----------------------------------------------------------

class TWorkerPoolSpringTest : public ::testing::TestWithParam<std::tuple<std::int32_t, bool>>
{
};

/// The largest relative stretch of any spring, |length − rest| / rest.
float MaxStrain(const TSmallWorld& scene)
{
    const TSpringArrays& springs = scene.World().FSprings;
    float worst = 0.0f;
    for (std::int32_t s = 0; s < springs.Count(); ++s) {
        const float length = scene.Distance(springs.FParticleA[s], springs.FParticleB[s]);
        worst = std::max(worst, std::fabs(length - springs.FRestLength[s]) / springs.FRestLength[s]);
    }
    return worst;
}

// On the pools the workers run their ranges at once, in another order than the one loop, and two
// workers may correct one particle together, one correction being lost; the next iterations make it
// up. The hanging patch, partly draped on the floor, stays close to the single-thread one, and its
// springs as close to rest length.
TEST_P(TWorkerPoolSpringTest, HangingPatchStaysWithinBoundOfOneThread)
{
    constexpr std::int32_t cSide = 30;
    constexpr float cPositionBound = 0.05f * cSide; ///< 5 % of the patch's side, host units
    constexpr float cStrainBound = 0.05f;           ///< added to the single thread's largest strain
    const auto [workers, atRandom] = GetParam();
    TSmallWorld plain = TSmallWorld::HangingPatchOverFloor(cSide);
    TSmallWorld pooled = TSmallWorld::HangingPatchOverFloor(cSide);
    for (TSmallWorld* scene : {&plain, &pooled}) {
        scene->World().FFloor->FFloorHeight = 0.5f * cSide - 3.0f;
        if (atRandom) // the pools then split the springs by slabs in space
            NumberAtRandom(*scene);
    }
    pooled.UsePools(workers);
    plain.Run(60);
    pooled.Run(60);
    const float gap = MaxDistance(plain, pooled);
    RecordProperty("MaxGap", std::to_string(gap));
    RecordProperty("Strain", std::to_string(MaxStrain(plain)) + " " + std::to_string(MaxStrain(pooled)));
    EXPECT_LE(gap, cPositionBound);
    EXPECT_LE(MaxStrain(pooled), MaxStrain(plain) + cStrainBound);
}

INSTANTIATE_TEST_SUITE_P(Workers, TWorkerPoolSpringTest,
                         ::testing::Combine(::testing::Values(2, 3, 8), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<std::int32_t, bool>>& info) {
                             return "W" + std::to_string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "NumberedAtRandom" : "NumberedByRows");
                         });

// ---- Counts that change between steps ----------------------------------------------------------

/// Pairs of particles each joined by its own spring, stretched to 1.5 times its rest length. No two
/// springs share a particle, so even the spring pass on the pools owes the plain loop's state to the bit.
void AddStretchedPairs(TSmallWorld& scene, std::int32_t pairs, float z)
{
    for (std::int32_t k = 0; k < pairs; ++k) {
        const float x = 3.0f * static_cast<float>(k);
        const std::int32_t a = scene.AddFree({x, 1.0f, z});
        const std::int32_t b = scene.AddFree({x + 1.0f, 1.0f, z});
        scene.AddSpring(a, b);
        scene.Particles().FPos[b].X += 0.5f;
        scene.Particles().FPrevPos[b].X += 0.5f;
    }
}

class TWorkerPoolStepEditTest : public ::testing::TestWithParam<std::int32_t>
{
};

TEST_P(TWorkerPoolStepEditTest, ParticlesSpringsAndItemsAddedAfterThePoolsAreWorkedOn)
{
    TSmallWorld plain;
    TSmallWorld pooled;
    pooled.UsePools(GetParam());
    for (TSmallWorld* scene : {&plain, &pooled}) {
        scene->World().FFloor = std::make_unique<TFloorPlane>();
        scene->World().FFloor->FFloorHeight = 0.8f;
        AddStretchedPairs(*scene, 150, 0.0f);
    }
    // Each phase changes what the pools were built for, then steps: more springs and particles than
    // any range held, an item the pools never heard of, pools rebuilt by a tool, pools freed.
    const auto phases = {
        +[](TSmallWorld& s) { AddStretchedPairs(s, 850, 5.0f); },
        +[](TSmallWorld& s) { AddItem(s.World()); },
        +[](TSmallWorld& s) { s.World().RebuildWorkerPools(); },
        +[](TSmallWorld& s) { AddStretchedPairs(s, 20, 9.0f); },
        // Fresh stretched pairs, then every other spring switched off: those must stay stretched.
        +[](TSmallWorld& s) {
            AddStretchedPairs(s, 300, 12.0f);
            auto& active = s.World().FSprings.FIsActive;
            for (std::size_t k = 0; k < active.size(); k += 2)
                active[k] = 0;
        },
        // Particles (and their springs) removed from the middle: every later index moves down.
        +[](TSmallWorld& s) {
            s.World().RemoveParticles(400, 600);
            AddStretchedPairs(s, 200, 15.0f);
        },
        +[](TSmallWorld& s) { s.World().FreeWorkerPools(); },
    };
    std::int32_t phase = 0;
    for (const auto edit : phases) {
        plain.Run(4);
        pooled.Run(4);
        ASSERT_EQ(pooled.StateHash(), plain.StateHash()) << "before phase " << phase;
        edit(plain);
        edit(pooled);
        ++phase;
    }
    plain.Run(4);
    pooled.Run(4);
    EXPECT_EQ(pooled.StateHash(), plain.StateHash());
    EXPECT_EQ(pooled.World().WorkerThreadCount(), 0);
    // The springs added last were worked on: each pulled its pair back from 1.5 to its rest length.
    const std::int32_t last = pooled.Particles().Count() - 1;
    EXPECT_NEAR(pooled.Distance(last - 1, last), 1.0f, 1e-3f);
}

TEST_P(TWorkerPoolStepEditTest, RebuildKeepsTheThreadCount)
{
    TSmallWorld scene;
    scene.UsePools(GetParam());
    scene.World().RebuildWorkerPools();
    EXPECT_EQ(scene.World().WorkerThreadCount(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Workers, TWorkerPoolStepEditTest, ::testing::Values(2, 3, HardwareThreads()),
                         WorkersName);


// ---- The spring plan: per-worker batches -------------------------------------------------------

struct TPlanCase
{
    const char* Name;
    void (*Edit)(TSmallWorld&); ///< after a first step on the pools, before the checked pass
};
void PrintTo(const TPlanCase& c, std::ostream* os)
{
    *os << c.Name;
}

class TWorkerPoolSpringPlanTest : public ::testing::TestWithParam<std::tuple<TPlanCase, std::int32_t>>
{
};

/// A shuffled 30 x 30 hanging patch whose first 450 particles are a cloth actor.
TSmallWorld PlanScene()
{
    TSmallWorld scene = TSmallWorld::HangingPatchOverFloor(30);
    auto cloth = std::make_unique<TDynamicActor>();
    cloth->FVertexPositions.resize(450);
    scene.World().SetClothActor(std::move(cloth));
    return scene;
}

// The plan is made again after any change of the springs, and then puts every spring (active or not:
// activity is checked when solving) in exactly one batch: group k's when both ends are particles of
// group k, the last batch when they lie in two groups. The groups have the counts of the ranges a
// particle pass gives the workers (and are those ranges unless slabs in space cut fewer springs), and
// each batch keeps the world's order.
TEST_P(TWorkerPoolSpringPlanTest, EverySpringOnceInTheBatchOfItsEndsGroup)
{
    const auto& [c, workers] = GetParam();
    TSmallWorld scene = PlanScene();
    TSimulationWorld& world = scene.World();
    TPoolExecutor executor(workers);
    ASSERT_TRUE(executor.RunPass(world, TStepPass::spSprings, cNoIndex));
    c.Edit(scene);
    ASSERT_TRUE(executor.RunPass(world, TStepPass::spSprings, cNoIndex));

    const TSpringPlan& plan = executor.SpringPlan();
    const std::int32_t n = world.FParticles.Count();
    const std::int32_t springCount = world.FSprings.Count();
    const std::int32_t batches = ActiveWorkerCount(n, workers);
    ASSERT_TRUE(plan.Fits(world.SpringRevision(), springCount, n, batches));
    const auto groups = plan.ParticleGroups();
    ASSERT_EQ(static_cast<std::int32_t>(groups.size()), n);
    for (std::int32_t k = 0; k < batches; ++k) {
        const TWorkRange range = WorkRange(n, batches, k);
        EXPECT_EQ(std::count(groups.begin(), groups.end(), k), range.Count()) << "group " << k;
        if (!plan.BySlabs()) {
            EXPECT_TRUE(std::all_of(groups.begin() + range.debut, groups.begin() + range.fin + 1,
                                    [k](std::int32_t g) { return g == k; }));
        }
    }
    std::vector<std::int32_t> seen(static_cast<std::size_t>(springCount), 0);
    std::int32_t boundary = 0;
    for (std::int32_t k = 0; k <= batches; ++k) {
        const auto batch = plan.Batch(k);
        EXPECT_TRUE(std::is_sorted(batch.begin(), batch.end())) << "batch " << k;
        for (const std::int32_t s : batch) {
            ASSERT_TRUE(s >= 0 && s < springCount);
            ++seen[static_cast<std::size_t>(s)];
            const std::int32_t ka = groups[static_cast<std::size_t>(world.FSprings.FParticleA[s])];
            const std::int32_t kb = groups[static_cast<std::size_t>(world.FSprings.FParticleB[s])];
            if (k < batches) {
                EXPECT_TRUE(ka == k && kb == k) << "spring " << s << " in batch " << k;
            } else {
                EXPECT_NE(ka, kb) << "spring " << s << " in the boundary batch";
                ++boundary;
            }
        }
    }
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](std::int32_t count) { return count == 1; }));
    // Numbered row by row or not, the patch's groups are cut across it, and only the springs across
    // a cut cross.
    EXPECT_LT(boundary, springCount / 4);

    // The boundary springs again, by cut: cut j joins groups j and j + 1 (the cuts of one parity then share
    // no particle), the last list groups farther apart; each boundary spring in one list, in world order.
    ASSERT_EQ(plan.CutCount(), batches - 1);
    std::vector<std::int32_t> inCut(static_cast<std::size_t>(springCount), 0);
    std::int32_t cutSprings = 0;
    for (std::int32_t j = 0; j <= plan.CutCount(); ++j) {
        const auto cut = plan.Cut(j);
        EXPECT_TRUE(std::is_sorted(cut.begin(), cut.end())) << "cut " << j;
        for (const std::int32_t s : cut) {
            ++inCut[static_cast<std::size_t>(s)];
            ++cutSprings;
            const std::int32_t ka = groups[static_cast<std::size_t>(world.FSprings.FParticleA[s])];
            const std::int32_t kb = groups[static_cast<std::size_t>(world.FSprings.FParticleB[s])];
            if (j < plan.CutCount())
                EXPECT_TRUE(std::min(ka, kb) == j && std::max(ka, kb) == j + 1) << "spring " << s << " in cut " << j;
            else
                EXPECT_GT(std::abs(ka - kb), 1) << "spring " << s << " left for one thread";
        }
    }
    EXPECT_EQ(cutSprings, boundary);
    // The cuts run all at once exactly when no particle lies in two of them.
    std::vector<std::int32_t> cutOf(static_cast<std::size_t>(n), -1);
    bool shared = false;
    for (std::int32_t j = 0; j < plan.CutCount(); ++j)
        for (const std::int32_t s : plan.Cut(j))
            for (const std::int32_t p : {world.FSprings.FParticleA[s], world.FSprings.FParticleB[s]}) {
                std::int32_t& owner = cutOf[static_cast<std::size_t>(p)];
                shared = shared || (owner >= 0 && owner != j);
                owner = j;
            }
    EXPECT_EQ(plan.CutsShareParticles(), shared);
    for (const std::int32_t s : plan.Boundary())
        EXPECT_EQ(inCut[static_cast<std::size_t>(s)], 1) << "boundary spring " << s;
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, TWorkerPoolSpringPlanTest,
    ::testing::Combine(
        ::testing::Values(
            TPlanCase{"Unchanged", [](TSmallWorld&) {}},
            TPlanCase{"SpringsAdded",
                      [](TSmallWorld& s) {
                          for (std::int32_t i = 0; i < 300; i += 3) // across the patch and within a row
                              s.AddSpring(i, s.Particles().Count() - 1 - i);
                          s.AddSpring(1, 2);
                      }},
            TPlanCase{"SpringsSwitchedOff",
                      [](TSmallWorld& s) {
                          auto& active = s.World().FSprings.FIsActive;
                          for (std::size_t k = 0; k < active.size(); k += 3)
                              active[k] = 0;
                      }},
            TPlanCase{"Reshuffled", [](TSmallWorld& s) { s.World().ShuffleSprings(); }},
            TPlanCase{"ClothReplaced", // its 450 particles and their springs leave; indices move down
                      [](TSmallWorld& s) { s.World().SetClothActor(std::make_unique<TDynamicActor>()); }},
            // Springs renumbered at random over the particles they join, as a mesh numbered without
            // regard to space: index ranges would cut most springs, slabs in space few.
            TPlanCase{"NumberedAtRandom", NumberAtRandom},
            TPlanCase{"ParticlesAdded",
                      [](TSmallWorld& s) {
                          for (std::int32_t i = 0; i < 500; ++i)
                              s.AddFree({static_cast<float>(i), 2.0f, -3.0f});
                      }}),
        ::testing::Values(2, 3, 8)),
    [](const ::testing::TestParamInfo<std::tuple<TPlanCase, std::int32_t>>& info) {
        return std::string(std::get<0>(info.param).Name) + "W" + std::to_string(std::get<1>(info.param));
    });

// The batches share no particle and the springs between them are solved after them on one thread, so
// the pools' state no longer depends on which worker comes first: two runs agree to the bit.
TEST(TWorkerPoolSpringPlanTest, PooledRunsRepeatToTheBit)
{
    TSmallWorld first = TSmallWorld::HangingPatchOverFloor(30);
    TSmallWorld second = TSmallWorld::HangingPatchOverFloor(30);
    first.UsePools(4);
    second.UsePools(4);
    first.Run(20);
    second.Run(20);
    EXPECT_EQ(first.StateHash(), second.StateHash());
}

// Batch dispatches: worker k runs batch k, each batch once, for every batch count up to the workers.
TEST(TWorkerPoolBatchTest, WorkerKRunsBatchKOnce)
{
    const std::int32_t workers = std::max(4, HardwareThreads());
    TWorkerPool pool("batch", workers);
    for (std::int32_t batches = 1; batches <= workers; ++batches) {
        std::vector<std::int32_t> ranOn(static_cast<std::size_t>(workers), -1);
        std::vector<std::int32_t> runs(static_cast<std::size_t>(workers), 0);
        auto batch = [&](std::int32_t first, std::int32_t last, std::int32_t workerIndex) {
            for (std::int32_t k = first; k < last; ++k) { // each slot written by its one worker only
                ranOn[static_cast<std::size_t>(k)] = workerIndex;
                ++runs[static_cast<std::size_t>(k)];
            }
        };
        pool.DispatchBatches(batches, batch);
        for (std::int32_t k = 0; k < workers; ++k) {
            EXPECT_EQ(runs[static_cast<std::size_t>(k)], k < batches ? 1 : 0) << batches << " batches";
            EXPECT_EQ(ranOn[static_cast<std::size_t>(k)], k < batches ? k : -1) << batches << " batches";
        }
    }
}

// ---- Self-collision on the pools ---------------------------------------------------------------

/// A self-colliding cloth of two 16 x 16 layers of unit spacing: the upper one at y = 0.6 falling
/// under gravity onto the lower one, which lies on a floor at y = 0; collision distance 0.5, by
/// distance. The lower layer's particles skip the upper vertices around them, so only the upper layer
/// is pushed (the pass otherwise moves whichever particle of a close pair it meets first, and the
/// layers would hold or not by the order of the pass). Particles go row by row, so that a worker's
/// range holds a strip of both layers, as a mesh numbered in space gives.
class TTwoLayerCloth
{
public:
    static constexpr std::int32_t cSide = 16;

    /// The particle of a layer's (row, col); layer 0 is the upper one.
    static std::int32_t Index(std::int32_t layer, std::int32_t row, std::int32_t col)
    {
        return (row * 2 + layer) * cSide + col;
    }

    TTwoLayerCloth()
    {
        TSimulationWorld& world = FScene.World();
        world.FAirResistance->FWindStrength = 0.0f;
        world.FFloor = std::make_unique<TFloorPlane>();
        world.FFloor->FFloorHeight = -world.FFloor->FCollisionDistance;
        auto cloth = std::make_unique<TDynamicActor>();
        for (std::int32_t row = 0; row < cSide; ++row)
            for (std::int32_t layer = 0; layer < 2; ++layer)
                for (std::int32_t col = 0; col < cSide; ++col) {
                    const TVector3f pos{static_cast<float>(col), layer == 0 ? 0.6f : 0.0f,
                                        static_cast<float>(row)};
                    cloth->FVertexPositions.push_back(pos);
                    FScene.AddFree(pos);
                }
        for (std::int32_t layer = 0; layer < 2; ++layer)
            for (std::int32_t row = 0; row < cSide; ++row)
                for (std::int32_t col = 0; col < cSide; ++col) {
                    const std::int32_t i = Index(layer, row, col);
                    if (col + 1 < cSide)
                        FScene.AddSpring(i, Index(layer, row, col + 1));
                    if (row + 1 < cSide)
                        FScene.AddSpring(i, Index(layer, row + 1, col));
                    if (col + 1 < cSide && row + 1 < cSide) {
                        const std::int32_t right = Index(layer, row, col + 1);
                        const std::int32_t down = Index(layer, row + 1, col);
                        const std::int32_t across = Index(layer, row + 1, col + 1);
                        cloth->FTriangles.insert(cloth->FTriangles.end(), {i, down, right, right, down, across});
                    }
                }
        cloth->FCollisionDistance = 0.5f;
        cloth->FSelfCollision = true;
        cloth->FSelfCollisionMethod = 0; // by distance
        cloth->FSelfCollisionSide = 2;   // both directions
        TDynamicActor& actor = world.SetClothActor(std::move(cloth));
        actor.AttachParticles(world.FParticles, 0);
        actor.BuildVertexFaces();
        for (std::int32_t row = 0; row < cSide; ++row)
            for (std::int32_t col = 0; col < cSide; ++col) {
                auto& list = world.FParticles.FSelfCollisionList[static_cast<std::size_t>(Index(1, row, col))];
                list = {Index(1, row, col)};
                for (std::int32_t r = std::max(row - 1, 0); r <= std::min(row + 1, cSide - 1); ++r)
                    for (std::int32_t c = std::max(col - 1, 0); c <= std::min(col + 1, cSide - 1); ++c)
                        list.push_back(Index(0, r, c));
            }
        actor.PackSelfCollisionLists();
        Refresh();
    }

    /// What the run control does after each step of a self-colliding cloth.
    void Refresh()
    {
        TDynamicActor& actor = *FScene.World().ClothActor();
        actor.PullParticlePositions();
        actor.ComputeNormals();
        actor.BuildGrid();
    }

    void Run(std::int32_t steps)
    {
        for (std::int32_t s = 0; s < steps; ++s) {
            FScene.Run(1);
            Refresh();
        }
    }

    /// The lowest height of the upper layer's inner particles (the grid's edge cells are not collided).
    float LowestInnerUpper() const
    {
        float lowest = 1e9f;
        for (std::int32_t row = 2; row < 14; ++row)
            for (std::int32_t col = 2; col < 14; ++col)
                lowest = std::min(lowest, FScene.Pos(Index(0, row, col)).Y);
        return lowest;
    }

    TSmallWorld FScene;
};

// The self-collision pass on four workers (each worker writes only its own particles and reads the
// others through relaxed atomics) keeps the upper layer on the lower one as one thread does.
TEST(TWorkerPoolSelfCollisionTest, TwoLayerClothOnFourWorkersStaysWithinBoundOfOneThread)
{
    {
        TTwoLayerCloth probe;
        TPoolExecutor executor(4);
        ASSERT_TRUE(executor.RunPass(probe.FScene.World(), TStepPass::spSelfCollision, cNoIndex))
            << "the pass goes to the pools";
    }
    TTwoLayerCloth plain;
    TTwoLayerCloth pooled;
    pooled.FScene.UsePools(4);
    plain.Run(40);
    pooled.Run(40);
    // Without self-collision the upper layer would fall through within these steps.
    EXPECT_GT(plain.LowestInnerUpper(), 0.4f);
    EXPECT_GT(pooled.LowestInnerUpper(), 0.4f);
    EXPECT_LE(MaxDistance(plain.FScene, pooled.FScene), 0.05f);
}

} // namespace
} // namespace tl::simulation
