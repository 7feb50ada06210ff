// Layers, collision exclusions, self collision for a selection and connection sets, on the cloth
// grid (and a hair strip beside it where two actors matter), checked on the world and the new item.
#include <algorithm>
#include <numeric>

#include <gtest/gtest.h>

#include "app/editing/commands/LayerCommands.h"
#include "app/editing/commands/RigidifyCommands.h"
#include "tests/app/editing/commands/CommandFixtures.h"

namespace tl::app::editing {
namespace {

using simulation::TGpuBuffer;
using testsupport::TCommandScene;
using testsupport::TWorldSnapshot;

// Row-major vertex numbers of the block spanning rows and columns first to last, both ends
// included, on a grid n wide. Square(10, 4, 5) gives 44, 45, 54, 55. The result is ascending,
// which the set_difference calls below need from their inputs.
std::vector<std::int32_t> Square(std::int32_t n, std::int32_t first, std::int32_t last)
{
    std::vector<std::int32_t> v;
    for (std::int32_t row = first; row <= last; ++row)
        for (std::int32_t col = first; col <= last; ++col)
            v.push_back(row * n + col);
    return v;
}

// The numbers 0 to count - 1 in order, so it serves both as "every vertex" and as a sorted input
// for set_difference.
std::vector<std::int32_t> Indices(std::int32_t count)
{
    std::vector<std::int32_t> all(std::size_t(count), 0);
    std::iota(all.begin(), all.end(), 0);
    return all;
}

// Compares exactly, with no tolerance, since the layer is expected to hold a copy of the
// positions. Passing both end iterators makes spans of different length compare unequal instead of
// reading past the shorter one.
bool SamePositions(std::span<const simulation::TVector3f> a, std::span<const simulation::TVector3f> b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const auto& p, const auto& q) { return p.X == q.X && p.Y == q.Y && p.Z == q.Z; });
}

TEST(TAddLayerTest, ThePatchInsideItsBorderCollidesWithTheRestOfTheCloth)
{
    TCommandScene scene(10);
    scene.AddHair(); // a second actor: its particles never collide with the layer
    // On the 10 x 10 grid s is the 16 vertices from 33 to 66 and inner the 4 in its middle, which
    // leaves a border one vertex wide with 12 vertices.
    const std::vector<std::int32_t> s = Square(10, 3, 6), inner = Square(10, 4, 5);
    std::vector<std::int32_t> border;
    std::set_difference(s.begin(), s.end(), inner.begin(), inner.end(), std::back_inserter(border));

    const TLayerResult result = AddLayer(scene.Context, &scene.Cloth(), TVertexSelection::Of(s), 0.2f, 2);

    ASSERT_TRUE(result.Done) << result.Message;
    EXPECT_TRUE(scene.World().FLayerMode);
    // The scene already owns one collision item, so the layer lands at index 1, and its slot must
    // agree with that index.
    ASSERT_EQ(scene.World().CollisionItems().size(), 2u);
    const simulation::TCollisionItem& item = *scene.World().CollisionItems()[1];
    EXPECT_EQ(result.Item, &item);
    EXPECT_EQ(item.FNodeName, "Layer");
    EXPECT_EQ(item.FSlot, 1);
    EXPECT_EQ(item.FLayerSource, &scene.Cloth());
    EXPECT_FLOAT_EQ(item.FCollisionDistance, 0.2f);
    EXPECT_FLOAT_EQ(item.FFriction, 0.6f);
    EXPECT_EQ(result.Border, border); // 1.5 x 0.2 reaches no other vertex of a 0.5 grid
    EXPECT_EQ(result.Inner, inner);
    // The collision surface is the cloth without S; only I collides with it.
    const std::vector<std::int32_t> all = Indices(100);
    // 100 cloth vertices less the 16 selected leave 84. The border belongs to neither side: it is
    // absent from this surface and has no collide flag either.
    std::vector<std::int32_t> surface;
    std::set_difference(all.begin(), all.end(), s.begin(), s.end(), std::back_inserter(surface));
    EXPECT_EQ(item.FNormalVertices, surface);
    // The flags run over the particles of the whole world, hair included, not over the vertices of
    // the cloth.
    ASSERT_EQ(item.FCollideFlags.size(), std::size_t(scene.Particles().Count()));
    // Vertex numbers in inner are compared directly with particle numbers, which works because the
    // cloth's particles start at 0 and the hair's come after them. Each hair particle must
    // therefore read as 0.
    for (std::int32_t p = 0; p < scene.Particles().Count(); ++p)
        EXPECT_EQ(item.FCollideFlags[std::size_t(p)], std::find(inner.begin(), inner.end(), p) != inner.end())
            << p;
    ASSERT_FALSE(scene.Records.empty());
    // rfind with position 0 returns 0 only if the record starts with this text. The long distance
    // is 0.2f printed at double precision.
    EXPECT_EQ(scene.Records.back().rfind(
                  "Add layer(Collision distance:0.200000002980232;Selected vertices:[33,34,", 0),
              0u); // S, not I: the replay makes the same layer
}

// With S equal to the cloth, the surface (the cloth without S) has nothing left. The layer must
// still be made, with an empty vertex list and an empty grid, rather than be refused.
TEST(TAddLayerTest, TheWholeClothSelectedLeavesNoCollisionSurface)
{
    TCommandScene scene(6);
    const TLayerResult result =
        AddLayer(scene.Context, &scene.Cloth(), TVertexSelection::Of(Indices(36)), 0.2f, 2);
    ASSERT_TRUE(result.Done);
    EXPECT_TRUE(result.Border.empty());
    EXPECT_TRUE(result.Item->FNormalVertices.empty());
    EXPECT_TRUE(result.Item->FGridItems.empty());
}

TEST(TAddLayerTest, RefusalsLeaveLayerModeOffAndASixthItemIsNeverMade)
{
    TCommandScene scene(6);
    // One snapshot covers both refusals below: neither an empty selection nor a wrong kind of
    // actor may have changed the world by the time it is compared.
    const TWorldSnapshot before(scene.World());
    EXPECT_EQ(AddLayer(scene.Context, &scene.Cloth(), {}, 0.2f, 2).Message,
              "You must select some cloth vertices before pressing this button!");
    EXPECT_EQ(AddLayer(scene.Context, &scene.Sphere(), TVertexSelection::Of({1}), 0.2f, 2).Message,
              "The active-item must be a cloth-actor.");
    EXPECT_EQ(TWorldSnapshot(scene.World()), before);
    // The scene's own item plus these four make five, the limit. Reusing vertex 14 shows that
    // layers over the same selection are allowed, so the refusal that follows comes from the count
    // alone.
    for (std::int32_t k = 0; k < 4; ++k)
        ASSERT_TRUE(AddLayer(scene.Context, &scene.Cloth(), TVertexSelection::Of({14}), 0.2f, 2).Done);
    EXPECT_EQ(AddLayer(scene.Context, &scene.Cloth(), TVertexSelection::Of({14}), 0.2f, 2).Message,
              "Cannot create more than 5 collision-items!");
    EXPECT_EQ(scene.World().CollisionItems().size(), 5u);
}

TEST(TSyncLayerItemTest, FollowsItsOwnClothAndNothingElse)
{
    TCommandScene scene(6);
    // Set so that the sync has an upload to report. The list is cleared just before the sync, so
    // uploads made while adding the layer don't count.
    scene.World().FUseGpu = true;
    const TLayerResult layer =
        AddLayer(scene.Context, &scene.Cloth(), TVertexSelection::Of({14, 15}), 0.2f, 2);
    ASSERT_TRUE(layer.Done);
    // Moves the cloth's own positions without telling the layer, so the two differ until the sync
    // copies them.
    for (auto& p : scene.Cloth().FVertexPositions)
        p.Y -= 1.0f;
    scene.Uploads.clear();
    SyncLayerItem(scene.Context, 1);
    EXPECT_TRUE(SamePositions(layer.Item->FVertexPositions, scene.Cloth().FVertexPositions));
    // Exactly one upload is expected, and to the vertex buffer of slot 1, the slot passed to the
    // sync.
    EXPECT_EQ(scene.Uploads, std::vector<TGpuBuffer>{TGpuBuffer::gbItemVertices1});

    // Once the cloth is replaced the layer keeps its last positions instead of reading another mesh.
    const auto kept = layer.Item->FVertexPositions;
    auto other = std::make_unique<simulation::TDynamicActor>();
    // Three vertices at 9 differ from the layer's 36 in both number and value, so reading from the
    // wrong mesh would fail the comparison.
    other->FVertexPositions.assign(3, {9.0f, 9.0f, 9.0f});
    scene.World().SetClothActor(std::move(other));
    SyncLayerItem(scene.Context, 1);
    EXPECT_TRUE(SamePositions(layer.Item->FVertexPositions, kept));
}

// ---- Exclusions ---------------------------------------------------------------------------------

TEST(TNoCollideTest, TheClothKeepsAtLeastAHundredCollidingVertices)
{
    TCommandScene scene(12); // 144 vertices
    // 144 - 45 leaves 99 colliding vertices, one too few, while 144 - 44 leaves exactly 100 and
    // passes. The check between the two calls shows that the refused one wrote no flag.
    EXPECT_EQ(NoCollideForCloth(scene.Context, &scene.Cloth(), TVertexSelection::Of(Indices(45))).Message,
              "Too much vertices have been selected for executing this function!");
    EXPECT_EQ(scene.Particles().FNoCollide[0], 0);
    ASSERT_TRUE(NoCollideForCloth(scene.Context, &scene.Cloth(), TVertexSelection::Of(Indices(44))).Done);
    EXPECT_EQ(scene.Particles().FNoCollide[43], 1);
    // The saved flags must receive the same exclusion as the live ones. Vertex 43 is the last one
    // selected and 44 the first one left alone.
    EXPECT_EQ(scene.Particles().FNoCollideSaved[43], 1);
    EXPECT_EQ(scene.Particles().FNoCollide[44], 0);
}

TEST(TNoCollideTest, CollisionVerticesLeaveTheItemGrid)
{
    TCommandScene scene(12);
    simulation::TCollisionItem& sphere = scene.Sphere();
    const std::int32_t n = sphere.VertexCount();
    // Selecting n - 99 vertices would leave 99, so the minimum of 100 holds for a collision item
    // as well.
    EXPECT_EQ(NoCollideForCollision(scene.Context, &sphere, TVertexSelection::Of(Indices(n - 99))).Message,
              "Too much vertices have been selected for executing this function!");
    EXPECT_EQ(NoCollideForCollision(scene.Context, &scene.Cloth(), TVertexSelection::Of({1})).Message,
              "The active-item must be a collision-item.");
    ASSERT_TRUE(NoCollideForCollision(scene.Context, &sphere, TVertexSelection::Of({0, 1, 2})).Done);
    // Excluding 0, 1 and 2 must reach both structures: the list of colliding vertices, which now
    // begins at 3, and the grid, whose entries are vertex numbers.
    EXPECT_EQ(sphere.FNormalVertices.front(), 3);
    for (std::int32_t v : sphere.FGridItems)
        EXPECT_GE(v, 3);
    EXPECT_EQ(scene.Records.back(), "No collide for current collision(Selected vertices:[0,1,2])");
}

// 36 vertices are fewer than the hundred the cloth exclusion insists on keeping, yet all of them
// can be excluded here.
TEST(TNoCollideTest, NoSelfCollideHasNoCountLimit)
{
    TCommandScene scene(6);
    ASSERT_TRUE(NoSelfCollideForCloth(scene.Context, &scene.Cloth(), TVertexSelection::Of(Indices(36))).Done);
    EXPECT_TRUE(std::all_of(scene.Particles().FNoSelfCollision.begin(),
                            scene.Particles().FNoSelfCollision.end(), [](std::uint8_t f) { return f == 1; }));
}

TEST(TSelfCollisionSelectionTest, BuildsForTheSelectionOrTheWholeCloth)
{
    for (const bool byNeighbourhood : {false, true})
        for (const bool some : {false, true}) {
            TCommandScene scene(8);
            scene.Cloth().FSelfSearchDistance = 1.0f;
            scene.Cloth().FCollisionDistance = 0.2f;
            // Every particle starts excluded, so a 0 found afterwards was written by the call and
            // isn't left over from the setup.
            std::fill(scene.Particles().FNoSelfCollision.begin(), scene.Particles().FNoSelfCollision.end(),
                      1);
            // Square(8, 2, 4) holds 18 to 20, 26 to 28 and 34 to 36. Particle 27 is its centre,
            // and 63, the far corner, lies outside. An empty selection stands for the whole cloth.
            const std::vector<std::int32_t> picked = some ? Square(8, 2, 4) : std::vector<std::int32_t>{};
            const TCommandResult result = BuildSelfCollisionForSelection(
                scene.Context, &scene.Cloth(), TVertexSelection::Of(picked), byNeighbourhood, 1.0f);
            ASSERT_TRUE(result.Done) << result.Message;
            EXPECT_TRUE(scene.Cloth().FSelfCollision);
            // Outside the selection every particle is excluded; the whole cloth keeps them all in.
            EXPECT_EQ(scene.Particles().FNoSelfCollision[63], some ? 1 : 0);
            EXPECT_EQ(scene.Particles().FNoSelfCollision[27], 0);
            const std::string name =
                byNeighbourhood ? "Self collision by neighborhood" : "Self collision by extension";
            // The record keeps the selection as it was given: it starts at 18 for the square and
            // stays an empty list for the whole cloth, not a list of all 64 vertices.
            EXPECT_EQ(scene.Records.back().rfind(
                          name + "(Detection distance:1;Selected vertices:[" + (some ? "18," : "]"), 0),
                      0u);
        }
}

// ---- Connection sets and two actors -------------------------------------------------------------

TEST(TConnectionSetTest, AttachPairsTheSetsInOrderAndReleaseDisablesExactlyThose)
{
    TCommandScene scene(6);
    scene.AddHair();
    TInteractionSets sets;
    ASSERT_TRUE(SetConnectionSet(&scene.Cloth(), TVertexSelection::Of({0, 1, 2}), sets, 1, false).Done);
    // The last argument true adds to set 1, giving 0 to 4. With false, as for set 2 below, the set
    // is replaced, so filling set 2 twice still leaves three vertices.
    ASSERT_TRUE(SetConnectionSet(&scene.Cloth(), TVertexSelection::Of({3, 4}), sets, 1, true).Done);
    ASSERT_TRUE(SetConnectionSet(&scene.Cloth(), TVertexSelection::Of({30, 31, 32}), sets, 2, false).Done);
    EXPECT_EQ(SetConnectionSet(&scene.Sphere(), TVertexSelection::Of({1}), sets, 2, false).Message,
              "The active-item must be a cloth-actor!");
    ASSERT_TRUE(SetConnectionSet(&scene.Cloth(), TVertexSelection::Of({30, 31, 32}), sets, 2, false).Done);
    // Springs from this index on are the ones the attach makes. Both the pairing check and the
    // release check rely on new springs being appended.
    const std::int32_t first = scene.World().FSprings.Count();

    ASSERT_TRUE(AttachConnectionSets(scene.Context, sets).Done);

    const auto& s = scene.World().FSprings;
    const std::int32_t base = scene.Cloth().FParticleBase;
    // Set 1 has five vertices and set 2 has three, so pairing stops at the shorter set: 0-30,
    // 1-31, 2-32. Vertices 3 and 4 get no spring.
    ASSERT_EQ(s.Count(), first + 3);
    for (std::int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(s.FParticleA[std::size_t(first + i)], base + i);
        EXPECT_EQ(s.FParticleB[std::size_t(first + i)], base + 30 + i);
        // State 2 sets connection springs apart from ordinary ones, which are 1.
        EXPECT_EQ(s.FIsActive[std::size_t(first + i)], 2);
        EXPECT_EQ(s.FSlack[std::size_t(first + i)], 0.01f);
    }
    EXPECT_EQ(scene.World().FSpringCount, s.Count()); // a later rollback keeps them

    // Release isn't handed the sets. It must disable the connection springs (state 0) and leave
    // every spring made before them at 1.
    ASSERT_TRUE(ReleaseConnectionSets(scene.Context).Done);
    for (std::int32_t i = 0; i < s.Count(); ++i)
        EXPECT_EQ(s.FIsActive[std::size_t(i)], i >= first ? 0 : 1) << i;
}

TEST(TTwoActorsTest, ScalingTheWholeClothLeavesTheHairSpringsAlone)
{
    TCommandScene scene(6);
    simulation::THairActor& hair = scene.AddHair();
    // Copied before scaling, because the expected lengths are worked out from the old ones.
    const std::vector<float> before = scene.World().FSprings.FRestLength;
    // The parameters are the per cent, the horizontal and vertical switches, and true to scale
    // rest lengths instead of slacks. 50 % is a factor of 0.5, which floats apply exactly, so
    // plain equality is enough.
    ASSERT_TRUE(ApplyScaleSoftness(scene.Context, &scene.Cloth(), TVertexSelection::Of(Indices(36)),
                                   {50, false, false, true})
                    .Done);
    const auto& s = scene.World().FSprings;
    for (std::int32_t i = 0; i < s.Count(); ++i) {
        // Hair particles follow the cloth's, and no spring here joins the two actors, so looking
        // at one end is enough to tell whose spring it is.
        const bool onHair = s.FParticleA[std::size_t(i)] >= hair.FParticleBase;
        EXPECT_EQ(s.FRestLength[std::size_t(i)],
                  onHair ? before[std::size_t(i)] : before[std::size_t(i)] * 0.5f)
            << i;
    }
    // The hair is a dynamic actor too: its own springs, and only those, are scaled.
    const std::vector<float> scaled = s.FRestLength;
    // The selection counts the hair's own vertices from 0, not world particles. If the hair's
    // particle base were not added, cloth springs would be scaled and the loop below would fail.
    ASSERT_TRUE(ApplyScaleSoftness(scene.Context, &hair, TVertexSelection::Of(Indices(hair.VertexCount())),
                                   {50, false, false, true})
                    .Done);
    for (std::int32_t i = 0; i < s.Count(); ++i) {
        const bool onHair = s.FParticleA[std::size_t(i)] >= hair.FParticleBase;
        EXPECT_EQ(s.FRestLength[std::size_t(i)],
                  onHair ? scaled[std::size_t(i)] * 0.5f : scaled[std::size_t(i)])
            << i;
    }
    EXPECT_EQ(ApplyScaleSoftness(scene.Context, &scene.Sphere(), TVertexSelection::Of({0}), {}).Message,
              "The active-item must be a cloth-actor.");
}

} // namespace
} // namespace tl::app::editing
