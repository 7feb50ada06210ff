// The per-vertex constraint commands on a small cloth grid over one collision item, checked on the
// world: the flags, masses and anchors they set, their records and uploads, their refusals, and the
// memory-limit stop that leaves the world as it was.
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <random>

#include <gtest/gtest.h>

#include "app/editing/commands/ConstraintCommands.h"
#include "app/editing/commands/LayerCommands.h"
#include "app/editing/commands/RigidifyCommands.h"
#include "tests/app/editing/commands/CommandFixtures.h"
#include "tests/support/TestFolder.h"

namespace tl::app::editing {
namespace {

using simulation::TDynamicActor;
using simulation::TGpuBuffer;
using testsupport::TCommandScene;
using testsupport::TWorldSnapshot;

// The vertices picked in the flag tests. The expected records spell them out as [0,7,14], so a
// change here has to be made in those strings too.
const std::vector<std::int32_t> cPicked{0, 7, 14};

// One row of the flag table: an optional preparation, the command under test, and what the picked
// particles, the records, the uploads and the result must look like afterwards.
struct TFlagCase
{
    const char* Name;
    std::function<void(TCommandScene&)> Before; ///< run first (a flag the command then clears)
    std::function<TCommandResult(TCommandScene&)> Command;
    // These are absolute values, not changes, so a row also states the flags its command leaves
    // alone. Rows such as ApplyInflate list Wind as 1 because the scene's particles start out
    // reacting to wind.
    std::uint8_t Pinned, NoSelf, Wind, Inflate, Field; ///< of the picked particles afterwards
    const char* Record;                                ///< nullptr: none
    TGpuBuffer Upload;
    // Compared with the result's own KeepSelection. It is all that tells RemoveFixed (true) from
    // ReleaseFixed (false) in the table, since their expected flags, record and upload are the
    // same.
    bool KeepSelection;
};

// Serves both as a command under test and as the Before step of the rows that take the pin away
// again.
TCommandResult Fix(TCommandScene& s, bool fixed)
{
    return SetFixedVertices(s.Context, &s.Cloth(), TVertexSelection::Of(cPicked), fixed);
}
// Like Fix, but for one of the flags wind, inflate or force field; the flag is chosen by the row.
TCommandResult Flag(TCommandScene& s, TParticleFlag flag, bool on)
{
    return SetParticleFlag(s.Context, &s.Cloth(), TVertexSelection::Of(cPicked), flag, on);
}

class TFlagCommandTest : public ::testing::TestWithParam<TFlagCase>
{
};

// Runs Before, forgets what it logged, copies the particle arrays, then runs the command. Picked
// particles must hold the row's values and all others must equal the copy, so a command that
// writes outside its selection fails here.
TEST_P(TFlagCommandTest, SetsThePickedParticlesOnly)
{
    const TFlagCase& c = GetParam();
    TCommandScene scene;
    // Set before any command runs, because the row's buffer is looked for in the scene's uploads
    // at the end.
    scene.World().FUseGpu = true;
    if (c.Before)
        c.Before(scene);
    // Drops what Before logged. Without this the RemoveInflate row would also find the "React to
    // inflate" record of its preparation and the comparison with a single record would fail.
    scene.Records.clear();
    scene.Uploads.clear();
    // This has to be a copy, and taken after Before. A reference would follow the command's writes
    // and compare the arrays with themselves, and an earlier copy would miss the flags that Before
    // set.
    const simulation::TParticleArrays before = scene.Particles();

    const TCommandResult result = c.Command(scene);

    ASSERT_TRUE(result.Done) << result.Message;
    EXPECT_EQ(result.KeepSelection, c.KeepSelection);
    const auto& p = scene.Particles();
    // The cloth's vertex number is used directly as the particle number, which relies on the
    // cloth's particles coming first in this scene.
    for (std::int32_t v = 0; v < scene.Cloth().VertexCount(); ++v) {
        const bool picked = std::find(cPicked.begin(), cPicked.end(), v) != cPicked.end();
        const auto i = std::size_t(v);
        EXPECT_EQ(p.FIsPinned[i], picked ? c.Pinned : before.FIsPinned[i]) << v;
        EXPECT_EQ(p.FNoSelfCollision[i], picked ? c.NoSelf : before.FNoSelfCollision[i]) << v;
        EXPECT_EQ(p.FReactsToWind[i], picked ? c.Wind : before.FReactsToWind[i]) << v;
        EXPECT_EQ(p.FReactsToInflate[i], picked ? c.Inflate : before.FReactsToInflate[i]) << v;
        EXPECT_EQ(p.FInForceField[i], picked ? c.Field : before.FInForceField[i]) << v;
    }
    // A null Record is a check as well: the command must then write no record at all, not just an
    // unexpected one.
    if (c.Record != nullptr)
        EXPECT_EQ(scene.Records, std::vector<std::string>{c.Record});
    else
        EXPECT_TRUE(scene.Records.empty());
    // Asks only that the buffer is among the uploads; further uploads by the same command are
    // allowed.
    EXPECT_NE(std::find(scene.Uploads.begin(), scene.Uploads.end(), c.Upload), scene.Uploads.end());
}

// The five digits of a row are Pinned, NoSelf, Wind, Inflate and Field. Fixing gives 1, 1, 1, 0, 0
// and unfixing 0, 1, 1, 0, 0: the pin goes, but the exclusion from self-collision stays. Rows that
// undo something need a Before step, otherwise a command that did nothing would pass. GoogleTest
// builds the test names from Name, so names must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Commands, TFlagCommandTest,
    ::testing::Values(
        TFlagCase{"ApplyFixed", nullptr, [](TCommandScene& s) { return Fix(s, true); }, 1, 1, 1, 0, 0,
                  "Fixed vertices(Selected vertices:[0,7,14])", TGpuBuffer::gbPinnedFlags, true},
        TFlagCase{"RemoveFixedKeepsSelfCollisionExclusion", [](TCommandScene& s) { (void)Fix(s, true); },
                  [](TCommandScene& s) { return Fix(s, false); }, 0, 1, 1, 0, 0, nullptr,
                  TGpuBuffer::gbPinnedFlags, true},
        TFlagCase{"ReleaseFixedKeyC", [](TCommandScene& s) { (void)Fix(s, true); },
                  [](TCommandScene& s) {
                      // Ends with the same flags as Fix with false, but the selection is not kept.
                      return ReleaseFixedVertices(s.Context, &s.Cloth(), TVertexSelection::Of(cPicked));
                  },
                  0, 1, 1, 0, 0, nullptr, TGpuBuffer::gbPinnedFlags, false},
        TFlagCase{"RemoveWind", nullptr,
                  [](TCommandScene& s) { return Flag(s, TParticleFlag::pfWind, false); }, 0, 0, 0, 0, 0,
                  nullptr, TGpuBuffer::gbWindFlags, false},
        TFlagCase{"ApplyWindUndoesRemove",
                  [](TCommandScene& s) { (void)Flag(s, TParticleFlag::pfWind, false); },
                  [](TCommandScene& s) { return Flag(s, TParticleFlag::pfWind, true); }, 0, 0, 1, 0, 0,
                  nullptr, TGpuBuffer::gbWindFlags, false},
        TFlagCase{"ApplyInflate", nullptr,
                  [](TCommandScene& s) { return Flag(s, TParticleFlag::pfInflate, true); }, 0, 0, 1, 1, 0,
                  "React to inflate(Selected vertices:[0,7,14])", TGpuBuffer::gbInflateFlags, false},
        TFlagCase{"RemoveInflate", [](TCommandScene& s) { (void)Flag(s, TParticleFlag::pfInflate, true); },
                  [](TCommandScene& s) { return Flag(s, TParticleFlag::pfInflate, false); }, 0, 0, 1, 0, 0,
                  "No inflate(Selected vertices:[0,7,14])", TGpuBuffer::gbInflateFlags, false},
        TFlagCase{"ApplyForceField", nullptr,
                  [](TCommandScene& s) { return Flag(s, TParticleFlag::pfForceField, true); }, 0, 0, 1, 0, 1,
                  nullptr, TGpuBuffer::gbForceFieldFlags, false},
        TFlagCase{"AnimatedByHost", nullptr,
                  [](TCommandScene& s) {
                      // The empty last argument names no frames file. The row checks only the
                      // flags, the record and the plain result; the fixture TAnimatedByHostTest
                      // covers the frames file.
                      return SetAnimatedByHost(s.Context, &s.Cloth(), TVertexSelection::Of(cPicked), {});
                  },
                  1, 1, 1, 0, 0, "Animated by Host(Selected vertices:[0,7,14])", TGpuBuffer::gbPinnedFlags,
                  true}),
    [](const auto& info) { return std::string(info.param.Name); });

// One refusal: a command, the item it is given as the active one, a selection, and the exact
// message expected.
struct TRefusalCase
{
    const char* Name;
    // The active item is passed as the common mesh type so that the same command can be handed the
    // cloth or the sphere.
    std::function<TCommandResult(TCommandScene&, simulation::TSimMesh*, const TVertexSelection&)> Command;
    bool OnSphere;                    ///< the collision item active instead of the cloth
    std::vector<std::int32_t> Picked; ///< empty: nothing selected
    const char* Message;
};

class TConstraintRefusalTest : public ::testing::TestWithParam<TRefusalCase>
{
};

// The snapshot is taken before the command and compared after it, so a command that writes first
// and checks later fails even if its message is right.
TEST_P(TConstraintRefusalTest, TellsWhyAndChangesNothing)
{
    const TRefusalCase& c = GetParam();
    TCommandScene scene;
    const TWorldSnapshot before(scene.World());
    // The cast gives both arms of the conditional one type; pointers to two different derived
    // classes would not convert to each other.
    simulation::TSimMesh* active =
        c.OnSphere ? static_cast<simulation::TSimMesh*>(&scene.Sphere()) : &scene.Cloth();
    const TCommandResult result = c.Command(scene, active, TVertexSelection::Of(c.Picked));
    EXPECT_FALSE(result.Done);
    // The whole text is compared, punctuation included: fixing on a collision item ends with "!",
    // while releasing there ends with a full stop.
    EXPECT_EQ(result.Message, c.Message);
    EXPECT_EQ(TWorldSnapshot(scene.World()), before);
    EXPECT_TRUE(scene.Records.empty());
}

// This adapter and the three after it bring commands with different parameters to the one
// signature of TRefusalCase, with the remaining arguments fixed.
const auto cApplyFixed = [](TCommandScene& s, simulation::TSimMesh* a, const TVertexSelection& v) {
    return SetFixedVertices(s.Context, a, v, true);
};
const auto cReleaseFixed = [](TCommandScene& s, simulation::TSimMesh* a, const TVertexSelection& v) {
    return ReleaseFixedVertices(s.Context, a, v);
};
// No chooser is needed: the scene has a single collision item, and the refusal is expected before
// any item is chosen.
const auto cNail = [](TCommandScene& s, simulation::TSimMesh* a, const TVertexSelection& v) {
    return NailToCollision(s.Context, a, v, 0.1f, nullptr);
};
const auto cWeight = [](TCommandScene& s, simulation::TSimMesh* a, const TVertexSelection& v) {
    return ApplyNodeWeight(s.Context, a, v, 2.0f);
};

// The cloth has 36 vertices, numbered 0 to 35. FixedOutsideTheMesh picks 1, which exists, and 36,
// the first number past the end, so one bad index must refuse the whole selection rather than be
// skipped.
INSTANTIATE_TEST_SUITE_P(
    Commands, TConstraintRefusalTest,
    ::testing::Values(
        TRefusalCase{"FixedWithoutSelection",
                     cApplyFixed,
                     false,
                     {},
                     "You must select some cloth vertices before pressing this button!"},
        TRefusalCase{
            "FixedOnCollisionItem", cApplyFixed, true, {1}, "The active-item must be a cloth-actor!"},
        TRefusalCase{"ReleaseFixedOnCollisionItem",
                     cReleaseFixed,
                     true,
                     {1},
                     "The active-item must be a cloth-actor."},
        TRefusalCase{"FixedOutsideTheMesh",
                     cApplyFixed,
                     false,
                     {1, 36},
                     "The selected vertices do not belong to the active item!"},
        TRefusalCase{"WeightWithoutSelection",
                     cWeight,
                     false,
                     {},
                     "Some vertices must be selected before using this function!"},
        TRefusalCase{"WeightOnCollisionItem", cWeight, true, {1}, "The active-item must be a cloth-actor."},
        TRefusalCase{"NailOnCollisionItem", cNail, true, {1}, "The active-item must be a cloth-actor."}),
    [](const auto& info) { return std::string(info.param.Name); });

// The new mass is the old one moved towards the value by the vertex's weight. From a mass of 1 and
// a value of 2, weight 1 gives 2 and weight 0.9 gives 1 + 0.9 * (2 - 1) = 1.9. The record lists
// vertex 3 alone, since vertex 4 has less than full weight.
TEST(TWeightedCommandTest, NodeWeightBlendsTheRampTowardsTheValue)
{
    TCommandScene scene;
    TVertexSelection selection;
    selection.Vertices = {3, 4};
    selection.Weights = {1.0f, 0.9f};
    // Both values come back in the record, as "Soft selection:true" and "Extension iterations:10".
    // The result also has to ask for soft selection to be switched off.
    selection.Soft = {true, 10};
    const TCommandResult result = ApplyNodeWeight(scene.Context, &scene.Cloth(), selection, 2.0f);
    ASSERT_TRUE(result.Done);
    EXPECT_TRUE(result.SoftSelectionOff);
    EXPECT_FLOAT_EQ(scene.Particles().FMass[3], 2.0f);
    EXPECT_FLOAT_EQ(scene.Particles().FMass[4], 1.9f);
    // The inverse mass is stored separately and has to be updated along with the mass.
    EXPECT_FLOAT_EQ(scene.Particles().FInvMass[4], 1.0f / 1.9f);
    // Exact comparison on purpose: vertex 5 is outside the selection, so its mass must not have
    // been recomputed at all.
    EXPECT_EQ(scene.Particles().FMass[5], 1.0f);
    EXPECT_EQ(scene.Records,
              std::vector<std::string>{"Change node weight(Weight:2;Soft selection:true;Extension "
                                       "iterations:10;Selected vertices:[3])"});
}

TEST(TWeightedCommandTest, CollisionDistanceBlendsFromThePanelDistance)
{
    TCommandScene scene;
    TVertexSelection selection;
    selection.Vertices = {3, 4};
    selection.Weights = {1.0f, 0.5f};
    ASSERT_TRUE(ApplyCollisionDistance(scene.Context, &scene.Cloth(), selection, 0.4f, 0.2f).Done);
    EXPECT_FLOAT_EQ(scene.Particles().FDistanceOverride[3], 0.4f);
    EXPECT_FLOAT_EQ(scene.Particles().FDistanceOverride[4], 0.3f);
    // A vertex outside the selection keeps -1; it does not receive the panel's 0.2 either.
    EXPECT_EQ(scene.Particles().FDistanceOverride[5], -1.0f);
}

// ---- Nearest vertex ----------------------------------------------------------------------------

/// The full scan in list order: the first of the smallest distances.
std::int32_t ScanNearest(const std::vector<simulation::TVector3f>& positions,
                         const std::vector<std::int32_t>& list, simulation::TVector3f point)
{
    // The list must not be empty, as there is no result for "none". Starting from the front also
    // means that this entry is returned when no distance compares as smaller, as happens with a
    // NaN point.
    std::int32_t best = list.front();
    float nearest = foundation::DistanceVector3f(positions[std::size_t(best)], point);
    // The strict comparison keeps the earlier entry on a tie. With "<=" the last of equal
    // distances would win and the reference would state a different rule.
    for (std::int32_t v : list)
        if (const float d = foundation::DistanceVector3f(positions[std::size_t(v)], point); d < nearest) {
            nearest = d;
            best = v;
        }
    return best;
}

TEST(TNearestVertexFinderTest, GivesWhatTheFullScanGivesTiesIncluded)
{
    // A coarse lattice with every point twice, so that ties are everywhere, and points in between.
    std::vector<simulation::TVector3f> positions;
    // The three coordinates count like digits, so the 200 points of one copy all differ: i = 38
    // gives 38 % 7 = 3, (38 / 7) % 5 = 0 and 38 / 35 = 1, the point (1.5, 0, 0.5). The second copy
    // puts vertex v + 200 exactly where vertex v is, and the lower number must win in the full
    // list.
    for (std::int32_t copy = 0; copy < 2; ++copy)
        for (std::int32_t i = 0; i < 200; ++i)
            positions.push_back({float(i % 7) * 0.5f, float((i / 7) % 5) * 0.5f, float(i / 35) * 0.5f});
    std::vector<std::int32_t> all(positions.size()), reversed;
    std::iota(all.begin(), all.end(), 0);
    // Runs 399, 396, down to 0. In this list the larger number comes first, so a finder that broke
    // ties by vertex number instead of list position would disagree with the scan.
    for (std::int32_t v = std::int32_t(all.size()) - 1; v >= 0; v -= 3)
        reversed.push_back(v); // a candidate list that is not ascending: its order rules the ties
    // An empty candidate list stands for all vertices, which is why this finder is compared with
    // the scan over the complete list.
    const TNearestVertexFinder everyVertex(positions, {});
    const TNearestVertexFinder listed(positions, reversed);
    // A fixed seed keeps the queries the same from run to run, so the q printed by a failure can
    // be looked at again.
    std::mt19937 random(7);
    // The lattice spans 0 to 3, 0 to 2 and 0 to 2.5, so this range also gives points outside it on
    // every side.
    std::uniform_real_distribution<float> coordinate(-1.0f, 4.0f);
    for (std::int32_t q = 0; q < 2000; ++q) {
        // Even queries lie exactly on a lattice vertex, where the full list has two vertices at
        // distance zero. Odd queries are random points.
        const simulation::TVector3f p =
            q % 2 == 0 ? positions[std::size_t(q % 400)]
                       : simulation::TVector3f{coordinate(random), coordinate(random), coordinate(random)};
        ASSERT_EQ(everyVertex.Nearest(p), ScanNearest(positions, all, p)) << q;
        ASSERT_EQ(listed.Nearest(p), ScanNearest(positions, reversed, p)) << q;
    }
    // Comparisons with NaN are false, so nothing is ever nearer than the first candidate. The
    // finder must still return a valid vertex, here 399, the front of the list.
    EXPECT_EQ(listed.Nearest({std::nanf(""), 0.0f, 0.0f}), reversed.front());
}

// ---- Nails --------------------------------------------------------------------------------------

/// A collision item of the given vertices, no faces.
simulation::TCollisionItem& AddPointItem(TCommandScene& scene, const char* name,
                                         std::vector<simulation::TVector3f> vertices)
{
    // The world takes over the item through the move, and the reference returned is the world's
    // own. Items are appended, so the order of the calls in a test decides the item numbers it
    // expects.
    auto item = std::make_unique<simulation::TCollisionItem>();
    item->FNodeName = name;
    item->FVertexPositions = std::move(vertices);
    return scene.World().AddCollisionItem(std::move(item));
}

// With a single collision item there is nothing to choose, so the chooser must stay unused. The
// test then checks each anchor's target, slack and self-collision flag, the spring count, the
// record and the upload.
TEST(TNailTest, OneItemNailsToTheNearestVertexWithoutAsking)
{
    TCommandScene scene;
    scene.World().FUseGpu = true;
    TVertexSelection selection;
    selection.Vertices = {0, 35};
    selection.Weights = {1.0f, 0.5f};
    bool asked = false;
    // The answer 0 would name the very item that is used anyway, so the anchors could not show
    // that the question was put; the asked flag does.
    const auto chooser = [&](const std::vector<std::string>&) -> std::optional<std::int32_t> {
        asked = true;
        return 0;
    };
    const TCommandResult result = NailToCollision(scene.Context, &scene.Cloth(), selection, 0.1f, chooser);
    ASSERT_TRUE(result.Done) << result.Message;
    EXPECT_FALSE(asked);
    const auto& a = scene.World().FAnchorSprings;
    ASSERT_EQ(a.Count(), 2);
    const auto& sphere = scene.Sphere().FVertexPositions;
    for (std::int32_t k = 0; k < 2; ++k) {
        const auto particle = std::size_t(a.FParticleA[std::size_t(k)]);
        const auto d = foundation::DistanceVector3f(sphere[std::size_t(a.FTargetVertex[std::size_t(k)])],
                                                    scene.Particles().FPos[particle]);
        // Checks that no sphere vertex is closer than the target, rather than naming a target, so
        // an equally near vertex would also pass.
        for (const auto& v : sphere)
            EXPECT_LE(d, foundation::DistanceVector3f(v, scene.Particles().FPos[particle]));
        EXPECT_EQ(scene.Particles().FNoSelfCollision[particle], 1);
    }
    EXPECT_FLOAT_EQ(a.FSlack[0], 0.1f);
    // A soft weight blends the slack from 1 down to the given value: 1 + 0.5 * (0.1 - 1) = 0.55
    // for vertex 35.
    EXPECT_FLOAT_EQ(a.FSlack[1], 0.55f);
    // The world keeps this count beside the spring list, and the two have to agree after the
    // command.
    EXPECT_EQ(scene.World().FSpringCount, scene.World().FSprings.Count());
    // The float 0.1f is written with the digits it has as a double, hence 0.100000001490116. Only
    // vertex 0 is listed, because vertex 35 has weight 0.5.
    EXPECT_EQ(scene.Records,
              std::vector<std::string>{"Nail to collision(Slack:0.100000001490116;Soft selection:false;"
                                       "Extension iterations:0;Selected vertices:[0])"});
    EXPECT_NE(std::find(scene.Uploads.begin(), scene.Uploads.end(), TGpuBuffer::gbAnchorParticles),
              scene.Uploads.end());
}

TEST(TNailTest, TheChooserSkipsLayerItemsAndTiesGoToTheLowerVertex)
{
    TCommandScene scene;
    // The layer item added next has its only vertex exactly at this position. If it were not
    // skipped, it would be the nearest target of all.
    const simulation::TVector3f p = scene.Particles().FPos[0];
    AddPointItem(scene, simulation::cLayerItemName, {p});
    // Two vertices at the same distance from the particle: the first one is taken.
    AddPointItem(scene, "Hat", {{p.X + 9, p.Y, p.Z}, {p.X + 1, p.Y, p.Z}, {p.X - 1, p.Y, p.Z}});
    std::vector<std::string> offered;
    // The answer 1 is a position in the offered names, not an item number. The world holds the
    // sphere as 0, the layer item as 1 and Hat as 2, so the command has to map the answer back to
    // item 2.
    const auto chooser = [&](const std::vector<std::string>& names) -> std::optional<std::int32_t> {
        offered = names;
        return 1;
    };
    ASSERT_TRUE(
        NailToCollision(scene.Context, &scene.Cloth(), TVertexSelection::Of({0}), 0.1f, chooser).Done);
    EXPECT_EQ(offered, (std::vector<std::string>{"Sphere", "Hat"}));
    EXPECT_EQ(scene.World().FAnchorSprings.FTargetItem, std::vector<std::int32_t>{2});
    // Hat's vertices lie 9, 1 and 1 away from the particle. Vertices 1 and 2 tie, and the lower
    // number is taken.
    EXPECT_EQ(scene.World().FAnchorSprings.FTargetVertex, std::vector<std::int32_t>{1});
}

TEST(TNailTest, ACancelledChooserChangesNothing)
{
    TCommandScene scene;
    // A second item is needed for the chooser to be called at all.
    AddPointItem(scene, "Hat", {{0, 0, 0}});
    const TWorldSnapshot before(scene.World());
    const TCommandResult result = NailToCollision(scene.Context, &scene.Cloth(), TVertexSelection::Of({0, 1}),
                                                  0.1f, [](const auto&) { return std::nullopt; });
    EXPECT_FALSE(result.Done);
    // A cancel is the user's own choice, so the result is not done but carries no message, unlike
    // the refusals.
    EXPECT_TRUE(result.Message.empty());
    EXPECT_EQ(TWorldSnapshot(scene.World()), before);
    EXPECT_TRUE(scene.Records.empty());
}

TEST(TNailTest, WithoutCollisionItemIsRefused)
{
    // TCommandScene comes with a sphere, so this test builds a plainer scene and makes the command
    // context by hand.
    auto bare =
        std::make_unique<testsupport::TPatchScene>(testsupport::TPatchOptions{4, 0.5f, 1.0f, false, false});
    TCommandContext context(bare->World());
    const TCommandResult result =
        NailToCollision(context, &bare->Cloth(), TVertexSelection::Of({0}), 0.1f, nullptr);
    EXPECT_EQ(result.Message, "At least one collision-item must be imported!");
    EXPECT_EQ(bare->World().FAnchorSprings.Count(), 0);
}

// The parameter says how many reads of the memory probe pass before the limit is reported.
class TNailMemoryLimitTest : public ::testing::TestWithParam<std::int32_t>
{
};

TEST_P(TNailMemoryLimitTest, StopsWithTheWorldAsItWas)
{
    TCommandScene scene;
    // An anchor made beforehand is part of the snapshot, so the stop must drop only the new
    // anchors and keep this one. Clearing the whole anchor list would fail.
    ASSERT_TRUE(
        NailToCollision(scene.Context, &scene.Cloth(), TVertexSelection::Of({20}), 0.1f, nullptr).Done);
    scene.Records.clear();
    const TWorldSnapshot before(scene.World());
    // Armed only after the first nail and the snapshot, so those do not use up reads. With 36
    // vertices read at least once and some twice, there are more than 36 reads, so even the
    // largest parameter stops inside the command.
    scene.FailMemoryAfter(GetParam());
    std::vector<std::int32_t> all(36);
    std::iota(all.begin(), all.end(), 0);
    const TCommandResult result =
        NailToCollision(scene.Context, &scene.Cloth(), TVertexSelection::Of(all), 0.1f, nullptr);
    EXPECT_FALSE(result.Done);
    EXPECT_TRUE(result.MemoryLimitReached);
    EXPECT_EQ(result.Message, "Too many springs generated, you must change the parameters!");
    EXPECT_EQ(TWorldSnapshot(scene.World()), before);
    EXPECT_TRUE(scene.Records.empty());
}

// The probe is read once per vertex, twice on a vertex that shows its progress.
INSTANTIATE_TEST_SUITE_P(Points, TNailMemoryLimitTest, ::testing::Values(0, 1, 2, 10, 36));

// ---- The close at a pump ---------------------------------------------------------------------------

/// A command on every vertex of the cloth, and the pump of the world host that brings the close.
struct TCloseCase
{
    const char* Name;
    // Also the number of pumps expected at the end, since the command must not pump again once the
    // close has come.
    std::int32_t CloseAtPump;
    TCommandResult (*Run)(const TCommandScene&, const TVertexSelection&);
};

// GoogleTest finds this function by argument-dependent lookup and prints the case's name instead
// of the bytes of the struct.
void PrintTo(const TCloseCase& c, std::ostream* os)
{
    *os << c.Name;
}

class TCommandCloseTest : public ::testing::TestWithParam<TCloseCase>
{
};

// The stop opens nothing: not the memory refusal's box, not the history page.
TEST_P(TCommandCloseTest, StopsQuietlyWithTheWorldAsItWas)
{
    const TCloseCase& c = GetParam();
    TCommandScene scene;
    const TWorldSnapshot before(scene.World());
    // Kept beside the world snapshot and compared field by field below, because one of the cases
    // builds self-collision data on the cloth.
    const TDynamicActor::TSelfCollisionState selfBefore = scene.Cloth().SelfCollisionState();
    std::vector<std::int32_t> all(36);
    std::iota(all.begin(), all.end(), 0);
    // Set last, after the snapshots, so that the count covers the command's own pumps only.
    scene.CloseAtPump(c.CloseAtPump);
    const TCommandResult result = c.Run(scene, TVertexSelection::Of(all));
    EXPECT_FALSE(result.Done);
    EXPECT_EQ(result.Message, cStoppedForClose);
    EXPECT_FALSE(result.MemoryLimitReached) << "the stop opens the history page";
    // A smaller count would mean that the command never reached the pump that brings the close; a
    // larger one, that it kept working afterwards.
    EXPECT_EQ(scene.Pumps(), c.CloseAtPump) << "it went on after the close";
    EXPECT_EQ(TWorldSnapshot(scene.World()), before);
    const TDynamicActor::TSelfCollisionState selfAfter = scene.Cloth().SelfCollisionState();
    EXPECT_EQ(selfAfter.SelfCollision, selfBefore.SelfCollision);
    EXPECT_EQ(selfAfter.MeanEdge, selfBefore.MeanEdge);
    EXPECT_EQ(selfAfter.Lists, selfBefore.Lists);
    EXPECT_TRUE(scene.Records.empty());
}

// Each row must pump at least as often as its number says, or the close never arrives. The
// self-collision row ignores the full selection and uses vertices 1 and 2.
INSTANTIATE_TEST_SUITE_P(
    Commands, TCommandCloseTest,
    ::testing::Values(
        TCloseCase{"NailToCollision", 1,
                   [](const TCommandScene& s, const TVertexSelection& all) {
                       return NailToCollision(s.Context, &s.Cloth(), all, 0.1f, nullptr);
                   }},
        TCloseCase{"RigidifyByExtension", 1,
                   [](const TCommandScene& s, const TVertexSelection& all) {
                       return RigidifyByExtension(s.Context, &s.Cloth(), all, {2, 0.01f, false});
                   }},
        // The loop's pump, then the merge's.
        TCloseCase{"RigidifyReducedAtTheMerge", 2,
                   [](const TCommandScene& s, const TVertexSelection& all) {
                       return RigidifyByNeighborhood(s.Context, &s.Cloth(), all,
                                                     {1.0f, 0.1f, false, 0.5f, false, false, true});
                   }},
        TCloseCase{"SelfCollisionForASelection", 1,
                   [](const TCommandScene& s, const TVertexSelection&) {
                       return BuildSelfCollisionForSelection(s.Context, &s.Cloth(),
                                                             TVertexSelection::Of({1, 2}), false, 0.5f);
                   }}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- The "Vertices interactions" page ------------------------------------------------------------

TEST(TInteractionNailTest, NailsTheTakenVerticesAsOneGroupAndReleasesOnlyThose)
{
    TCommandScene scene;
    // Filled by the two Take calls and then read by the nail command, so the vertices of both
    // sides are remembered independently of later selections.
    TInteractionSets sets;
    ASSERT_TRUE(TakeClothVertices(scene.Context, &scene.Cloth(), TVertexSelection::Of({1, 2, 3}), sets).Done);
    ASSERT_TRUE(
        TakeCollisionVertices(scene.Context, &scene.Sphere(), TVertexSelection::Of({4, 5}), sets).Done);
    // A nail of the panel first: it belongs to no group.
    ASSERT_TRUE(
        NailToCollision(scene.Context, &scene.Cloth(), TVertexSelection::Of({30}), 0.1f, nullptr).Done);

    // A first try stopped at the memory limit makes nothing: no anchors, no group.
    scene.FailMemoryAfter(3);
    EXPECT_TRUE(NailInteractionVertices(scene.Context, sets, 0.2f).MemoryLimitReached);
    // The one anchor left is the panel's nail; those begun by the stopped command are gone again.
    EXPECT_EQ(scene.World().FAnchorSprings.Count(), 1);
    EXPECT_TRUE(scene.World().AnchorGroups().empty());
    scene.FailMemoryAfter(1 << 30);

    ASSERT_TRUE(NailInteractionVertices(scene.Context, sets, 0.2f).Done);
    const auto& a = scene.World().FAnchorSprings;
    ASSERT_EQ(a.Count(), 4);
    // Starts at 1 because anchor 0 is the panel's nail, whose target and slack follow other
    // arguments.
    for (std::int32_t k = 1; k < 4; ++k) {
        // The targets come from the taken vertices 4 and 5 only, not from the whole sphere.
        EXPECT_TRUE(a.FTargetVertex[std::size_t(k)] == 4 || a.FTargetVertex[std::size_t(k)] == 5);
        EXPECT_FLOAT_EQ(a.FSlack[std::size_t(k)], 0.2f);
    }
    ASSERT_EQ(scene.World().AnchorGroups().size(), 1u);
    const simulation::TAnchorGroup& group = *scene.World().AnchorGroups()[0];
    EXPECT_EQ(group.FGroupName, "Nail to collision group");
    // A group is a range in the anchor array: first anchor 1 and count 3 cover the anchors 1, 2
    // and 3.
    EXPECT_EQ(group.FFirstAnchor, 1);
    EXPECT_EQ(group.FAnchorCount, 3);
    EXPECT_EQ(scene.Records.back(), "Vertices interaction(Slack:0.200000002980232)");

    ASSERT_TRUE(ReleaseNails(scene.Context).Done);
    // Releasing switches anchors off without removing them. All four entries remain, the group's
    // three are 0, and the panel's nail, which is in no group, stays active.
    EXPECT_EQ(a.FIsActive, (std::vector<std::uint8_t>{1, 0, 0, 0}));
}

// A group's range may reach past the array. Here it would cover the anchors 1 to 50 while only 0
// and 1 exist, so the release has to clip it: anchor 1 is switched off, anchor 0 is before the
// range and stays on.
TEST(TInteractionNailTest, ReleaseNailsStaysInsideTheAnchorArray)
{
    TCommandScene scene;
    ASSERT_TRUE(
        NailToCollision(scene.Context, &scene.Cloth(), TVertexSelection::Of({0, 1}), 0.1f, nullptr).Done);
    auto group = std::make_unique<simulation::TAnchorGroup>();
    group->FFirstAnchor = 1;
    group->FAnchorCount = 50; // more than exist
    scene.World().AddAnchorGroup(std::move(group));
    ASSERT_TRUE(ReleaseNails(scene.Context).Done);
    EXPECT_EQ(scene.World().FAnchorSprings.FIsActive, (std::vector<std::uint8_t>{1, 0}));
}

TEST(TInteractionNailTest, RefusesUntilBothSidesAreTaken)
{
    TCommandScene scene;
    TInteractionSets sets;
    // Both sides are empty here, and the message names the collision item, so that side is checked
    // first. Once it is filled, the same call asks for the cloth side.
    EXPECT_EQ(NailInteractionVertices(scene.Context, sets, 0.1f).Message,
              "Some vertices must be selected on a collision-item.");
    ASSERT_TRUE(TakeCollisionVertices(scene.Context, &scene.Sphere(), TVertexSelection::Of({4}), sets).Done);
    EXPECT_EQ(NailInteractionVertices(scene.Context, sets, 0.1f).Message,
              "Some vertices must be selected on a cloth-actor.");
    EXPECT_EQ(TakeCollisionVertices(scene.Context, &scene.Cloth(), TVertexSelection::Of({4}), sets).Message,
              "The active-item must be a collision-item.");
    EXPECT_EQ(scene.World().FAnchorSprings.Count(), 0);
}

// ---- Animated by Host ---------------------------------------------------------------------------

class TAnimatedByHostTest : public ::testing::Test
{
protected:
    // Only the size of the file matters to these tests, so the content is all zero bytes. The
    // temporary stream is closed at the end of the statement, so the file is complete before a
    // command looks at it.
    void WriteFrames(std::int64_t bytes) const
    {
        std::ofstream(FFolder / "Shirt.jyx", std::ios::binary) << std::string(std::size_t(bytes), '\0');
    }
    testsupport::TTestFolder FOwnFolder{"tl-commands-jyx"};
    // Initialised from FOwnFolder, so it must stay declared after it.
    std::filesystem::path FFolder = FOwnFolder.Path();
};

TEST_F(TAnimatedByHostTest, AdoptsAFramesFileOfTheRightSizeOnly)
{
    for (const std::int64_t extra : {0, 12}) {
        TCommandScene scene;
        // The size that fits is 36 vertices * (4 + 2) * 12 bytes = 2592, where 4 is the number
        // passed to the command below. The second round writes 2604 bytes, which must not be
        // adopted.
        WriteFrames(36 * (4 + 2) * 12 + extra);
        const TAnimatedByHostResult result = SetAnimatedByHost(
            scene.Context, &scene.Cloth(), TVertexSelection::Of({2}), {FFolder, "Shirt", 4});
        ASSERT_TRUE(result.Done) << result.Message;
        // A file of the wrong size is no failure. The command is still done and the item still
        // marked as animated by the host, but no file is attached and the result asks for the
        // source to be shown in the host.
        EXPECT_EQ(scene.Cloth().FHostAnimated, extra == 0);
        EXPECT_EQ(scene.Cloth().FHostAnimationFile != nullptr, extra == 0);
        EXPECT_EQ(result.ShowSourceInHost, extra != 0);
        EXPECT_TRUE(scene.Cloth().FAnimatedByHost);
        EXPECT_EQ(scene.Cloth().FHostFrameVertices.size(), 36u);
        // This flag is per particle and follows the selection, while FAnimatedByHost on the cloth
        // is for the whole item.
        EXPECT_EQ(scene.Particles().FAnimatedByHost[2], 1);
        EXPECT_EQ(scene.Particles().FAnimatedByHost[3], 0);
    }
}

TEST_F(TAnimatedByHostTest, WithoutFramesFileTheHostShowsTheItem)
{
    // No frames file is written here. A missing file has the same outcome as one of the wrong
    // size: done, not adopted, and the host is to show the item.
    TCommandScene scene;
    const TAnimatedByHostResult result =
        SetAnimatedByHost(scene.Context, &scene.Cloth(), TVertexSelection::Of({2}), {FFolder, "Shirt", 4});
    ASSERT_TRUE(result.Done);
    EXPECT_TRUE(result.ShowSourceInHost);
    EXPECT_FALSE(scene.Cloth().FHostAnimated);
}

} // namespace
} // namespace tl::app::editing
