// Hair attachment on a hair strip over the sphere (its scalp): the sparsest head vertices, the hair
// vertices near them, the anchors of "Generate springs" and their records, the memory-limit stop,
// and the ".hrv" presets, damaged ones included (this suite runs under the sanitizers).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/editing/commands/HairCommands.h"
#include "tests/app/editing/commands/CommandFixtures.h"
#include "tests/support/FifoSwap.h"
#include "tests/support/TestFolder.h"

namespace tl::app::editing {
namespace {

using simulation::TVector3f;
using testsupport::TCommandScene;
using testsupport::TWorldSnapshot;

// The numbers 0 to count - 1, used as a selection of the first vertices. The count must not be
// negative, since it is converted to an unsigned size.
std::vector<std::int32_t> Indices(std::int32_t count)
{
    std::vector<std::int32_t> all(std::size_t(count), 0);
    std::iota(all.begin(), all.end(), 0);
    return all;
}

/// The reference of KeepSparsestVertices: neighbour counts by brute force over the grid's vertices.
std::vector<std::int32_t> SparsestByBruteForce(const simulation::TCollisionItem& item,
                                               const std::vector<std::int32_t>& list, std::int32_t n)
{
    // Pairs of neighbour count and vertex: sorting them puts the loneliest first and, where counts
    // are equal, the lower vertex number first.
    std::vector<std::pair<std::int32_t, std::int32_t>> keys;
    for (std::int32_t v : list) {
        std::int32_t count = 1; // the vertex itself is in the list it is counted in
        // Neighbours are counted among FNormalVertices, not among the listed vertices, and only
        // those strictly closer than 0.5 count. Counting within the list would change the order
        // whenever the list is only part of the item.
        for (std::int32_t u : item.FNormalVertices)
            count += foundation::DistanceVector3f(item.FVertexPositions[std::size_t(u)],
                                                  item.FVertexPositions[std::size_t(v)]) < 0.5f;
        keys.emplace_back(count, v);
    }
    std::sort(keys.begin(), keys.end());
    std::vector<std::int32_t> kept;
    // Keeps n + 1 entries, or all of them if there are fewer: 202 entries with n = 200 leave 201,
    // and 300 entries with n = 800 leave 300.
    for (std::size_t k = 0; k < std::min(keys.size(), std::size_t(n) + 1); ++k)
        kept.push_back(keys[k].second);
    // Back to ascending vertex order, so that the result can be compared with a sorted list.
    std::sort(kept.begin(), kept.end());
    return kept;
}

// One size of input for KeepSparsestVertices. Kept is the smaller of Listed and Using + 1.
struct TSparsestCase
{
    const char* Name;
    std::int32_t Listed; ///< the first vertices of the item
    std::int32_t Using;
    std::size_t Kept;
};

class TKeepSparsestTest : public ::testing::TestWithParam<TSparsestCase>
{
};

TEST_P(TKeepSparsestTest, KeepsUsingPlusOneOfTheLoneliestVertices)
{
    const TSparsestCase& c = GetParam();
    const auto item =
        testsupport::MakeSphereItem({0, 0, 0}, 5.0f, 0.314f); // 4902 vertices, dense at the poles
    // Guards the table: a listed vertex beyond the item would be read out of range by the
    // reference.
    ASSERT_GE(item->VertexCount(), c.Listed);
    const std::vector<std::int32_t> list = Indices(c.Listed);
    std::vector<std::int32_t> kept = KeepSparsestVertices(*item, list, c.Using);
    EXPECT_EQ(kept.size(), c.Kept);
    // Only the set of kept vertices is compared, so the order in which the command returns them is
    // free.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, SparsestByBruteForce(*item, list, c.Using));
}

// Many drops most of the list, Few has less than the limit, and the last two sit on the edge: of
// 202 vertices one is dropped, of 201 none.
INSTANTIATE_TEST_SUITE_P(Counts, TKeepSparsestTest,
                         ::testing::Values(TSparsestCase{"Many", 4900, 800, 801},
                                           TSparsestCase{"Few", 300, 800, 300},
                                           TSparsestCase{"OneMore", 202, 200, 201},
                                           TSparsestCase{"Exact", 201, 200, 201}),
                         [](const auto& info) { return std::string(info.param.Name); });

/// The hair vertices closer than the distance to one of the item's vertices, by brute force.
std::vector<std::int32_t> HairNear(const simulation::THairActor& hair, const simulation::TCollisionItem& item,
                                   const std::vector<std::int32_t>& links, float distance)
{
    // Goes through the hair vertices in order and leaves the inner loop at the first link that is
    // near enough, so each vertex appears once and the result is ascending, the form the commands'
    // results are compared in.
    std::vector<std::int32_t> found;
    for (std::int32_t v = 0; v < hair.VertexCount(); ++v)
        for (std::int32_t link : links)
            if (foundation::DistanceVector3f(hair.FVertexPositions[std::size_t(v)],
                                             item.FVertexPositions[std::size_t(link)]) < distance) {
                found.push_back(v);
                break;
            }
    return found;
}

class THairAttachmentTest : public ::testing::Test
{
protected:
    // The exchange name is what the "Change item index" record shows, so the expected text depends
    // on it.
    THairAttachmentTest() : FHair(FScene.AddHair()) { FHair.FExchangeName = "Bob_JYX"; }

    /// The head: the sphere's top vertex and its first ring.
    [[nodiscard]] std::vector<std::int32_t> Head() const
    {
        // GrowSelection extends the list in place, from the top vertex to its neighbours.
        std::vector<std::int32_t> head{0};
        FScene.Sphere().GrowSelection(head);
        return head;
    }

    // Must be declared before FHair, because the hair is added to this scene while the reference
    // is being initialised.
    TCommandScene FScene;
    simulation::THairActor& FHair;
};

// The steps depend on each other: ComputeHeadVertices sets the hair's base item, ShowHairVertices
// needs it and stores the head vertices as links, and HairSelectionDistanceChange searches again
// with these links and takes only a distance.
TEST_F(THairAttachmentTest, ShowsTheHairVerticesNearTheHeadAndAgainWhenTheDistanceChanges)
{
    ASSERT_TRUE(
        ComputeHeadVertices(FScene.Context, &FScene.Sphere(), TVertexSelection::Of(Head()), 800).Done);
    EXPECT_EQ(FHair.FBaseItem, &FScene.Sphere());
    const TFoundVerticesResult shown = ShowHairVertices(FScene.Context, TVertexSelection::Of(Head()), 0.5f);
    ASSERT_TRUE(shown.Done) << shown.Message;
    EXPECT_EQ(FHair.FItemVertexLinks, Head());
    EXPECT_EQ(shown.Vertices, HairNear(FHair, FScene.Sphere(), Head(), 0.5f));
    EXPECT_FALSE(shown.Vertices.empty());
    const TFoundVerticesResult wider = HairSelectionDistanceChange(FScene.Context, 1.0f);
    EXPECT_EQ(wider.Vertices, HairNear(FHair, FScene.Sphere(), Head(), 1.0f));
    // Makes sure the wider distance really finds more; with equal results the second search would
    // prove little.
    EXPECT_GT(wider.Vertices.size(), shown.Vertices.size());
}

// Follows the same sequence as a user would: head vertices, hair vertices near them, then the
// springs. Each anchor is compared with a nearest-vertex search over the head vertices alone, not
// over the whole sphere.
TEST_F(THairAttachmentTest, GenerateSpringsNailsEveryListedVertexToTheNearestHeadVertex)
{
    FScene.World().FUseGpu = true;
    ASSERT_TRUE(
        ComputeHeadVertices(FScene.Context, &FScene.Sphere(), TVertexSelection::Of(Head()), 800).Done);
    ASSERT_TRUE(ShowHairVertices(FScene.Context, TVertexSelection::Of(Head()), 0.5f).Done);
    TVertexSelection selection;
    selection.Vertices = {0, 5, 19}; // 19: the far end of the last strand is nailed all the same
    selection.Weights = {1.0f, 1.0f, 0.5f};
    selection.Soft = {true, 3};
    // Removes what the two preparing commands recorded, so that exactly two records are expected
    // below.
    FScene.Records.clear();

    const TCommandResult result = GenerateHairSprings(FScene.Context, selection, 0.1f, "Sphere");

    ASSERT_TRUE(result.Done) << result.Message;
    const auto& a = FScene.World().FAnchorSprings;
    ASSERT_EQ(a.Count(), 3);
    const auto& item = FScene.Sphere().FVertexPositions;
    for (std::int32_t k = 0; k < 3; ++k) {
        const TVector3f p = FScene.Particles().FPos[std::size_t(a.FParticleA[std::size_t(k)])];
        // Starts at the first head vertex and replaces it only by a strictly nearer one, so on a
        // tie the earlier head vertex is expected.
        std::int32_t best = Head()[0];
        for (std::int32_t link : Head())
            if (foundation::DistanceVector3f(item[std::size_t(link)], p) <
                foundation::DistanceVector3f(item[std::size_t(best)], p))
                best = link;
        EXPECT_EQ(a.FTargetVertex[std::size_t(k)], best);
        EXPECT_EQ(a.FTargetItem[std::size_t(k)], 0);
        // An anchor stores the particle number in the world, which is the hair's base plus the
        // vertex number within the hair.
        EXPECT_EQ(a.FParticleA[std::size_t(k)], FHair.FParticleBase + selection.Vertices[std::size_t(k)]);
    }
    EXPECT_FLOAT_EQ(a.FSlack[0], 0.1f);
    // The slack is blended from 1 by the weight: 1 + 0.5 * (0.1 - 1) = 0.55 for vertex 19.
    EXPECT_FLOAT_EQ(a.FSlack[2], 0.55f);
    ASSERT_EQ(FScene.Records.size(), 2u);
    EXPECT_EQ(FScene.Records[0], "Change item index(Index:Bob_JYX)");
    // A search with rfind from position 0 that returns 0 is a test for the beginning of the text;
    // the head vertices that follow are left open. Vertex 19 is not in the list because its weight
    // is below 1.
    EXPECT_EQ(FScene.Records[1].rfind(
                  "Generate springs(Slack:0.100000001490116;Current collision:Sphere;Soft "
                  "selection:true;Extension iterations:3;Selected vertices:[0,5];Head vertices:[",
                  0),
              0u);
    EXPECT_NE(
        std::find(FScene.Uploads.begin(), FScene.Uploads.end(), simulation::TGpuBuffer::gbAnchorParticles),
        FScene.Uploads.end());
}

TEST_F(THairAttachmentTest, GenerateSpringsStoppedAtTheMemoryLimitLeavesTheWorldAsItWas)
{
    ASSERT_TRUE(
        ComputeHeadVertices(FScene.Context, &FScene.Sphere(), TVertexSelection::Of(Head()), 800).Done);
    ASSERT_TRUE(ShowHairVertices(FScene.Context, TVertexSelection::Of(Head()), 0.5f).Done);
    FScene.Records.clear();
    const TWorldSnapshot before(FScene.World());
    // Twenty hair vertices are nailed, and the limit falls at the start, early on and near the
    // end. The rounds share one scene, so each stop has to restore the world for the next one too.
    for (const std::int32_t failAfter : {0, 4, 19}) {
        FScene.FailMemoryAfter(failAfter);
        const TCommandResult result =
            GenerateHairSprings(FScene.Context, TVertexSelection::Of(Indices(20)), 0.1f, "Sphere");
        EXPECT_TRUE(result.MemoryLimitReached) << failAfter;
        EXPECT_EQ(TWorldSnapshot(FScene.World()), before) << failAfter;
    }
    EXPECT_TRUE(FScene.Records.empty());
}

TEST_F(THairAttachmentTest, RefusesWithoutHeadVerticesOrOnTheWrongItem)
{
    // The springs need the links that ShowHairVertices stores, so without them the user is told
    // which button comes first.
    EXPECT_EQ(GenerateHairSprings(FScene.Context, TVertexSelection::Of({0}), 0.1f, "Sphere").Message,
              "The hair has no head vertices: press \"Show hair vertices\" first!");
    EXPECT_EQ(ComputeHeadVertices(FScene.Context, &FScene.Cloth(), TVertexSelection::Of({0}), 800).Message,
              "The active-item must be a collision-item.");
    // Fails because the hair has no base item yet: the call before was refused and must not have
    // set one.
    EXPECT_FALSE(ShowHairVertices(FScene.Context, TVertexSelection::Of({0}), 0.5f).Done);
    EXPECT_EQ(FHair.FBaseItem, nullptr);
    EXPECT_EQ(FScene.World().FAnchorSprings.Count(), 0);
}

TEST(THairWithoutActorTest, ComputeHeadVerticesAndPresetsNeedAHairActor)
{
    TCommandScene scene;
    EXPECT_EQ(ComputeHeadVertices(scene.Context, &scene.Sphere(), TVertexSelection::Of({0}), 800).Message,
              "A hair-actor must be imported before using this function!");
    const testsupport::TTestFolder presets("tl-hair-presets");
    // There is no preset called "Any" in the folder, yet the message is about the hair actor, so
    // that check comes before the file is read.
    EXPECT_EQ(LoadHairPreset(scene.Context, &scene.Sphere(), presets.Path(), "Any").Message,
              "A hair-actor must be imported before using this function!");
    // Without a hair actor this command does nothing and says nothing, where the two above give a
    // message.
    const TCommandResult none = GenerateHairSprings(scene.Context, TVertexSelection::Of({0}), 0.1f, "Sphere");
    EXPECT_FALSE(none.Done);
    EXPECT_TRUE(none.Message.empty());
}

TEST(TSelectFromCollisionTest, SelectsTheClothVerticesNearTheHeadVertices)
{
    TCommandScene scene;
    const TVector3f top = scene.Sphere().FVertexPositions[0];
    // Puts one cloth vertex 0.1 above the sphere's vertex 0, so that it is the only one near the
    // picked vertex.
    scene.Cloth().FVertexPositions[7] = {top.X, top.Y + 0.1f, top.Z};
    // The vertex was moved by hand, so the grid has to be rebuilt; otherwise it would still
    // describe the old position.
    scene.Cloth().BuildGrid();
    const TFoundVerticesResult found = SelectVerticesFromCollision(scene.Context, TVertexSelection::Of({0}));
    ASSERT_TRUE(found.Done) << found.Message;
    EXPECT_EQ(found.Vertices, std::vector<std::int32_t>{7});
    EXPECT_EQ(scene.Cloth().FItemVertexLinks, std::vector<std::int32_t>{0});
    EXPECT_EQ(SelectVerticesFromCollision(scene.Context, {}).Message,
              "Some vertices must be selected before using this function!");
}

// ---- Presets ------------------------------------------------------------------------------------

class THairPresetTest : public ::testing::Test
{
protected:
    void Write(const std::string& name, const std::string& bytes) const
    {
        // Binary mode keeps the line ends exactly as given, which the tests on CR and LF depend
        // on.
        std::ofstream(FFolder / (name + ".hrv"), std::ios::binary) << bytes;
    }
    [[nodiscard]] std::string Read(const std::string& name) const
    {
        std::ifstream in(FFolder / (name + ".hrv"), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    testsupport::TTestFolder FOwnFolder{"tl-hair-presets"};
    // Refers to the folder of the member above, so the order of the two declarations matters.
    const std::filesystem::path& FFolder = FOwnFolder.Path();
};

TEST_F(THairPresetTest, RoundTripsAscendingWithCrLfAndSetsTheBaseItem)
{
    TCommandScene scene;
    scene.AddHair();
    // The input is unsorted and holds 3 twice. The file must hold each vertex once, ascending,
    // with a CR LF after the last line as well.
    ASSERT_TRUE(SaveHairPreset(FFolder, "Bob on Eve", {12, 3, 7, 3}).Done);
    EXPECT_EQ(Read("Bob on Eve"), "3\r\n7\r\n12\r\n");
    const TFoundVerticesResult loaded = LoadHairPreset(scene.Context, &scene.Sphere(), FFolder, "Bob on Eve");
    ASSERT_TRUE(loaded.Done) << loaded.Message;
    EXPECT_EQ(loaded.Vertices, (std::vector<std::int32_t>{3, 7, 12}));
    EXPECT_EQ(scene.World().HairActor()->FBaseItem, &scene.Sphere());
}

TEST_F(THairPresetTest, NamesThatLeaveTheFolderAreRefused)
{
    for (const char* name : {"", "  ", "a/b", "a\\b", "..", "../up", "x..y"}) {
        // CheckPresetName returns the reason for a refusal, so an empty text means the name is
        // accepted. Two dots in a row are refused anywhere, even in "x..y", which names no parent
        // folder.
        EXPECT_FALSE(CheckPresetName(name).empty()) << name;
        EXPECT_FALSE(SaveHairPreset(FFolder, name, {1}).Done) << name;
    }
    EXPECT_TRUE(CheckPresetName("Bob 02 (short)").empty());
    // Shows that the refused saves did not leave a file behind, not even an empty one.
    EXPECT_TRUE(std::filesystem::is_empty(FFolder));
}

struct TDamagedPreset
{
    const char* Name;
    // A std::string and not a plain C string, because some rows contain NUL bytes and give their
    // length explicitly.
    std::string Bytes;
    const char* Message; ///< the start of the message
};

class TDamagedHairPresetTest : public THairPresetTest, public ::testing::WithParamInterface<TDamagedPreset>
{
};

TEST_P(TDamagedHairPresetTest, IsRefusedWholeWithItsReason)
{
    const TDamagedPreset& c = GetParam();
    Write("Damaged", c.Bytes);
    // The 100 is the vertex count of the item, so 99 is the last index allowed and the 100 in
    // IndexOfABiggerItem is the first one refused.
    const TFoundVerticesResult result = ReadHairPreset(FFolder / "Damaged.hrv", 100);
    EXPECT_FALSE(result.Done);
    EXPECT_TRUE(result.Vertices.empty());
    EXPECT_EQ(result.Message.rfind(c.Message, 0), 0u) << result.Message;
}

// Lines are counted from 1 in the messages. In the last row the escape takes exactly three octal
// digits, so the bytes are 1, NUL, 2, CR and LF, five in all; a reader that stopped at the NUL
// would wrongly accept a 1.
INSTANTIATE_TEST_SUITE_P(
    Files, TDamagedHairPresetTest,
    ::testing::Values(
        TDamagedPreset{"IndexOfABiggerItem", "1\r\n100\r\n",
                       "This hair selection cannot be used with the current"},
        TDamagedPreset{"HugeIndex", "99999999999999999999999\r\n", "Line 1 of the hair selection"},
        TDamagedPreset{"Negative", "3\r\n-1\r\n", "Line 2 of the hair selection"},
        TDamagedPreset{"NotAnInteger", "3\r\n4.5\r\n", "Line 2 of the hair selection"},
        TDamagedPreset{"EmptyLineInside", "3\r\n\r\n4\r\n", "Line 2 of the hair selection"},
        TDamagedPreset{"Blanks", " 3\r\n", "Line 1 of the hair selection"},
        TDamagedPreset{"Binary", std::string("\x01\x00\xff\x7f", 4), "Line 1 of the hair selection"},
        TDamagedPreset{"NulInsideANumber", std::string("1\0002\r\n", 5), "Line 1 of the hair selection"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(THairPresetTest, ReadsLineEndsOfEveryKindAndAByteOrderMark)
{
    // The four numbers end with LF, CR, CR LF and nothing. The literal is split after the byte
    // order mark because a hex escape would otherwise take in the digit 5 that follows.
    Write("Ends", "\xEF\xBB\xBF"
                  "5\n2\r9\r\n4");
    const TFoundVerticesResult result = ReadHairPreset(FFolder / "Ends.hrv", 10);
    ASSERT_TRUE(result.Done) << result.Message;
    EXPECT_EQ(result.Vertices, (std::vector<std::int32_t>{2, 4, 5, 9}));
    EXPECT_FALSE(ReadHairPreset(FFolder / "Missing.hrv", 10).Done);
}

// What is no preset file is refused unread, the message saying what it is.
TEST_F(THairPresetTest, WhatIsNoFileIsRefusedSayingWhatItIs)
{
    // Opening a FIFO for reading normally waits until a writer appears, and none ever does here,
    // so a plain open would hang the test.
    ASSERT_EQ(::mkfifo((FFolder / "Fifo.hrv").c_str(), 0600), 0);
    std::filesystem::create_directory(FFolder / "Folder.hrv");
    const std::pair<const char*, const char*> cases[] = {
        {"Fifo.hrv", "The hair selection \"Fifo.hrv\" is not a regular file."},
        {"Folder.hrv", "The hair selection \"Folder.hrv\" is a folder, not a regular file."},
        {"Missing.hrv", "The hair selection \"Missing.hrv\" does not exist."}};
    for (const auto& [name, message] : cases) {
        const TFoundVerticesResult result = ReadHairPreset(FFolder / name, 10);
        EXPECT_FALSE(result.Done) << name;
        EXPECT_EQ(result.Message, message);
    }
}

// The preset is opened once and checked as opened: a FIFO put at its name at any moment, even between
// a look at the name and the open, is refused at once and never waited on.
TEST_F(THairPresetTest, AFifoSwappedInNeverHoldsTheWindow)
{
    const std::filesystem::path path = FFolder / "Swapped.hrv";
    const bool returned = testsupport::ReadsReturnWhileAFifoSwapsIn(path, "3\r\n7\r\n", [&] {
        const TFoundVerticesResult result = ReadHairPreset(path, 10);
        // While the names are being swapped only two outcomes are right: the complete preset 3 and
        // 7, or the refusal as no regular file. Anything else, such as a partial list or another
        // message, is reported.
        const bool file = result.Done && result.Vertices == std::vector<std::int32_t>{3, 7};
        if (!file && result.Message != "The hair selection \"Swapped.hrv\" is not a regular file.")
            ADD_FAILURE() << result.Message;
    });
    EXPECT_TRUE(returned) << "a read stayed blocked at the FIFO";
}

TEST_F(THairPresetTest, APresetForABiggerItemLeavesTheBaseItemAlone)
{
    TCommandScene scene;
    simulation::THairActor& hair = scene.AddHair();
    // The sphere's vertex count is itself the first index that does not exist on it.
    Write("Big", std::to_string(scene.Sphere().VertexCount()) + "\r\n");
    EXPECT_EQ(LoadHairPreset(scene.Context, &scene.Sphere(), FFolder, "Big").Message,
              "This hair selection cannot be used with the current collision-item!");
    // The base item may be set only after the preset has been accepted, so a refused one leaves
    // the hair unattached.
    EXPECT_EQ(hair.FBaseItem, nullptr);
}

} // namespace
} // namespace tl::app::editing
