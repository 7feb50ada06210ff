// The replay end to end on what the program builds today: a first run imports through the DAZ
// Studio stand-in (inside this process), changes parameters, and saves its history and a fingerprint
// of its world; a second run on a new root replays the file and must rebuild the same world and the
// same history, line for line.
#include <gtest/gtest.h>

#include <fstream>

#include "app/editing/history/HistoryList.h"
#include "tests/support/ReplayBed.h"

namespace tl::app {
namespace {

using enum TOperation;
using testsupport::cDressLabel;
using testsupport::TReplayRun;
namespace fs = std::filesystem;

class TSceneReplayTest : public ::testing::Test
{
protected:
    TSceneReplayTest() : FNodes(testsupport::WriteReplayNodes(FMeshes.Path())) {}

    /// The first run's session: imports with parameters of their own, then the simulation's.
    void RunSession(TReplayRun& run)
    {
        ASSERT_TRUE(run.FImport.RequestHostList());
        run.Control("Collision distance").SetValue(0.3);
        run.Control("Friction value").SetValue(0.8);
        run.Control("Use animation").SetChecked(false);
        ASSERT_TRUE(run.Click("Body"));
        ASSERT_TRUE(run.FBinding.ImportCollisionItem());
        ASSERT_TRUE(run.Click(cDressLabel));
        run.Control("Stretch").SetValue(0.02);
        run.Control("Node weight").SetValue(2.5);
        run.Control("Use vertices extension").SetChecked(true);
        run.Control("Extension count").SetValue(2);
        run.Control("Use vertices neighborhood").SetChecked(false);
        run.Control("Self collision apply distance").SetChecked(true);
        run.Control("Self collision distance").SetValue(0.3);
        run.Control("Self collision direction").SetItemIndex(1);
        ASSERT_TRUE(run.FImport.Buttons().Cloth) << "the user could click it";
        ASSERT_TRUE(run.FBinding.ImportCloth());
        run.Control("Gravity value").SetValue(0.5);
        run.Control("Nb iterations").SetValue(5);
        run.Control("Inflate").SetChecked(true);
        run.RecordSimulationParameters(); // the close appends it before the labelled file
        EXPECT_TRUE(run.FPort.FMessages.empty()) << run.FPort.FMessages.front();
    }

    /// The file of the first run, written into the second run's recorded-imports folder.
    fs::path SaveInto(const TReplayRun& from, const TReplayRun& to, std::vector<std::string> lines = {})
    {
        const fs::path file = to.RecordedImports() / "Session.rip";
        EXPECT_FALSE(WriteHistoryFile(file, lines.empty() ? from.FHistory : lines));
        return file;
    }

    testsupport::TRunFolder FMeshes;
    std::vector<std::pair<std::string, fs::path>> FNodes;
};

std::string ReadBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/// A second run on a new root replays the first run's history: the same world, the same history.
void ExpectSameWorldAfterReplay(const TReplayRun& first,
                                const std::vector<std::pair<std::string, fs::path>>& nodes)
{
    TReplayRun second(nodes);
    ASSERT_TRUE(second.FImport.RequestHostList());
    const fs::path file = second.RecordedImports() / "Session.rip";
    ASSERT_FALSE(WriteHistoryFile(file, first.FHistory));
    bool replaying = false;
    const TReplayResult result =
        ReplayRecordedImports(second.FDispatcher, second.FBinding, file, std::nullopt, replaying);
    EXPECT_EQ(result.End, TReplayEnd::reCompleted) << result.Message;
    EXPECT_TRUE(second.FPort.FMessages.empty()) << second.FPort.FMessages.front();
    EXPECT_EQ(second.FPort.FBusyDepth, 0);
    second.RecordSimulationParameters();

    const auto a = first.Fingerprint(), b = second.Fingerprint();
    EXPECT_FALSE(a.at("springs").empty());
    EXPECT_FALSE(a.at("items").empty());
    for (const auto& [section, text] : a)
        EXPECT_TRUE(b.at(section) == text) << section << " differs";
    EXPECT_EQ(second.Operations(), first.Operations());
    // Every click of the replay recorded its line again: the items' lines come back in their places.
    std::vector<std::string> replayed(second.FHistory.begin() + 1, second.FHistory.end());
    EXPECT_EQ(replayed, first.FHistory);
}

TEST_F(TSceneReplayTest, ASecondRunOnANewRootRebuildsTheSameWorldAndHistory)
{
    TReplayRun first(FNodes);
    RunSession(first);
    ASSERT_NE(first.FWorld.ClothActor(), nullptr);
    EXPECT_EQ(first.FHistory[3], "Change item index(Index:Dress (2); blue)");
    ExpectSameWorldAfterReplay(first, FNodes);
}

TEST_F(TSceneReplayTest, AHairSessionReplaysToTheSameWorld)
{
    TReplayRun first(FNodes);
    ASSERT_TRUE(first.FImport.RequestHostList());
    ASSERT_TRUE(first.FBinding.ImportCollisionItem());
    ASSERT_TRUE(first.Click("Hair"));
    first.Control("Stretch").SetValue(0.05);
    first.Control("Use vertices extension").SetChecked(true);
    ASSERT_TRUE(first.FBinding.ImportHair()) << first.FPort.FMessages.back();
    first.RecordSimulationParameters();
    ASSERT_NE(first.FWorld.HairActor(), nullptr);
    ExpectSameWorldAfterReplay(first, FNodes);
}

// An import line that makes nothing in the replay: cut by the close while the host holds its export
// (the replay stops at that line), or refused (the host's node is hidden, its export empty: told, and
// the replay goes on). That line is neither counted nor in the session's history, and each import
// line that is counted made its item in the world.
class TUnmadeImportTest : public TSceneReplayTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(TUnmadeImportTest, IsNeitherCountedNorRecorded)
{
    const bool close = GetParam();
    std::vector<std::pair<std::string, fs::path>> nodes = FNodes;
    nodes.emplace_back("Stand", FNodes.front().second); // a second collision item of the body's mesh
    TReplayRun first(nodes);
    ASSERT_TRUE(first.FImport.RequestHostList());
    for (const char* item : {"Body", "Stand"}) {
        ASSERT_TRUE(first.Click(item));
        ASSERT_TRUE(first.FBinding.ImportCollisionItem());
    }
    ASSERT_TRUE(first.Click(cDressLabel));
    ASSERT_TRUE(first.FBinding.ImportCloth());
    const std::vector<std::string>& lines = first.FHistory;
    ASSERT_EQ(lines.size(), 7u);
    ASSERT_EQ(lines[3], RecordChangeItemIndex("Stand"));
    ASSERT_TRUE(lines[4].starts_with("Import collision("));

    TReplayRun second(nodes);
    ASSERT_TRUE(second.FImport.RequestHostList());
    const std::size_t before = second.FHistory.size();
    const fs::path script = second.FExchange.CommandScriptPath();
    if (close) {
        second.FPort.FOnPump = [&second, script] {
            std::ifstream in(script, std::ios::binary);
            const std::string text(std::istreambuf_iterator<char>(in), {});
            second.FPort.FClosing =
                second.FPort.FClosing || text.find("creer_obj(\"Stand\")") != std::string::npos;
        };
    } else {
        for (tools::TStubNode* node : second.FHost.Scene().FNodes)
            if (node->FLabel == "Stand")
                node->setVisible(false);
    }
    bool replaying = false;
    const TReplayResult result = ReplayRecordedImports(second.FDispatcher, second.FBinding,
                                                       SaveInto(first, second), std::nullopt, replaying);
    const std::vector<std::string> recorded(second.FHistory.begin() + std::ptrdiff_t(before),
                                            second.FHistory.end());
    std::vector<std::string> made(lines.begin(), lines.begin() + 4); // the lines before Stand's import
    if (close) {
        EXPECT_EQ(result.End, TReplayEnd::reStoppedSilent);
        EXPECT_TRUE(second.FPort.FMessages.empty()) << second.FPort.FMessages.front();
    } else {
        made.insert(made.end(), lines.begin() + 5, lines.end());
        EXPECT_EQ(result.End, TReplayEnd::reCompleted) << result.Message;
        ASSERT_EQ(second.FPort.FMessages.size(), 1u);
        EXPECT_NE(second.FPort.FMessages[0].find("Stand.obj"), std::string::npos)
            << second.FPort.FMessages[0];
    }
    EXPECT_EQ(result.LinesApplied, made.size());
    EXPECT_EQ(recorded, made);
    // What the counted lines say was made is in the world, and nothing else.
    std::vector<std::string> items;
    for (const auto& item : second.FWorld.CollisionItems())
        items.push_back(item->FNodeName);
    EXPECT_EQ(items, std::vector<std::string>{"Body"});
    EXPECT_EQ(second.FWorld.ClothActor() != nullptr, !close);
    EXPECT_EQ(second.FPort.FBusyDepth, 0);
}

INSTANTIATE_TEST_SUITE_P(Imports, TUnmadeImportTest, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "CutByTheClose" : "RefusedReply");
});

TEST_F(TSceneReplayTest, SkipRulesAndAWrongPieceCountOnTheRealImports)
{
    TReplayRun first(FNodes);
    RunSession(first);

    {
        // "No collisions": the collision import is passed over and the rest replays.
        TReplayRun second(FNodes);
        ASSERT_TRUE(second.FImport.RequestHostList());
        second.Control("No collisions").SetChecked(true);
        bool replaying = false;
        const TReplayResult result = ReplayRecordedImports(second.FDispatcher, second.FBinding,
                                                           SaveInto(first, second), std::nullopt, replaying);
        EXPECT_EQ(result.End, TReplayEnd::reCompleted) << result.Message;
        EXPECT_TRUE(second.FWorld.CollisionItems().empty());
        EXPECT_NE(second.FWorld.ClothActor(), nullptr);
    }
    {
        // A wrong piece count after the collision import: it stays, the cloth never comes.
        std::vector<std::string> lines = first.FHistory;
        ASSERT_TRUE(lines[4].starts_with("Import cloth("));
        lines[4] = "Import cloth(Stretch:1)";
        TReplayRun second(FNodes);
        ASSERT_TRUE(second.FImport.RequestHostList());
        bool replaying = false;
        const TReplayResult result = ReplayRecordedImports(
            second.FDispatcher, second.FBinding, SaveInto(first, second, lines), std::nullopt, replaying);
        EXPECT_EQ(result.End, TReplayEnd::reStopped);
        ASSERT_EQ(second.FPort.FMessages.size(), 1u);
        EXPECT_TRUE(second.FPort.FMessages[0].starts_with(std::string(cNotCompatibleMessage) + " (line 5: "))
            << second.FPort.FMessages[0];
        EXPECT_EQ(second.FWorld.CollisionItems().size(), 1u);
        EXPECT_EQ(second.FWorld.ClothActor(), nullptr);
        EXPECT_EQ(second.FPort.FBusyDepth, 0);
    }
}

struct TTetrasCase
{
    const char* Name;
    const char* Cloth;   ///< the node imported as the cloth
    bool MesherFails;    ///< a mesher that exits with 3 in place of the one on PATH
    bool Built;          ///< the filling was built
    const char* Message; ///< the start of the one message shown, or empty
};
void PrintTo(const TTetrasCase& c, std::ostream* os)
{
    *os << c.Name;
}

class TTetrasRecordTest : public TSceneReplayTest, public ::testing::WithParamInterface<TTetrasCase>
{
};

// "Tetra meshing" asks for the filling; the cloth import's record says whether it was built: a
// filling skipped for the free edges or failed in the mesher is recorded as "Tetras:false", and the
// replay builds the same world without asking for a filling that the world never had.
TEST_P(TTetrasRecordTest, TheRecordSaysWhatWasBuiltAndTheReplayBuildsTheSameWorld)
{
    const TTetrasCase& c = GetParam();
    std::vector<std::pair<std::string, fs::path>> nodes = FNodes;
    nodes.emplace_back("Balloon", FNodes.front().second); // the closed box, as a cloth
    TReplayRun first(nodes);
    if (c.MesherFails) {
        const fs::path mesher = FMeshes.Path() / "failing gmsh";
        std::ofstream(mesher) << "#!/bin/sh\nexit 3\n";
        fs::permissions(mesher, fs::perms::owner_all);
        first.FEngineHost.FGmshPath = mesher.string();
    }
    ASSERT_TRUE(first.FImport.RequestHostList());
    ASSERT_TRUE(first.Click("Body"));
    ASSERT_TRUE(first.FBinding.ImportCollisionItem());
    ASSERT_TRUE(first.Click(c.Cloth));
    first.Control("Tetra meshing").SetChecked(true);
    ASSERT_TRUE(first.FBinding.ImportCloth());
    ASSERT_NE(first.FWorld.ClothActor(), nullptr);
    if (*c.Message == '\0') {
        EXPECT_TRUE(first.FPort.FMessages.empty()) << first.FPort.FMessages.front();
    } else {
        ASSERT_EQ(first.FPort.FMessages.size(), 1u);
        EXPECT_TRUE(first.FPort.FMessages[0].starts_with(c.Message)) << first.FPort.FMessages[0];
    }
    const std::string& line = first.FHistory.back();
    ASSERT_TRUE(line.starts_with("Import cloth(")) << line;
    EXPECT_NE(line.find(c.Built ? ";Tetras:true;" : ";Tetras:false;"), std::string::npos) << line;
    first.RecordSimulationParameters();
    // The box is the panel's, not the world's: the replay leaves it as the record says.
    first.Control("Tetra meshing").SetChecked(c.Built);
    ExpectSameWorldAfterReplay(first, nodes);
}

INSTANTIATE_TEST_SUITE_P(
    Fillings, TTetrasRecordTest,
    ::testing::Values(TTetrasCase{"Built", "Balloon", false, true, ""},
                      TTetrasCase{"MesherFailed", "Balloon", true, false, "GMSH was not able"},
                      TTetrasCase{"FreeEdges", cDressLabel, false, false, "Cannot generate tetra elements"}),
    [](const auto& info) { return std::string(info.param.Name); });

struct TDirectSpringsCase
{
    const char* Name;
    bool OtherMesh;     ///< the cache was written for the round body imported under the dress's label
    bool SpringRecords; ///< the rigidity and softness records run
};

// "Direct springs" passes the records whose springs the cache holds (the rigidities and the softness)
// over only when the import took its springs from the cache. A cache the program wrote for another
// mesh of the label is refused and kept aside, the springs are generated and those records run.
TEST_F(TSceneReplayTest, DirectSpringsPassTheSpringRecordsOverOnlyWhenTheCacheWasTaken)
{
    TReplayRun first(FNodes);
    RunSession(first);
    const simulation::TDynamicActor* cloth = first.FWorld.ClothActor();
    ASSERT_NE(cloth, nullptr);
    first.FWorld.SaveSpringsCache(*cloth);
    const std::string ownCache = ReadBytes(first.FWorld.SpringsCacheFile(cloth->FLabel));
    std::string otherCache;
    {
        testsupport::TRunFolder meshes;
        auto nodes = testsupport::WriteReplayNodes(meshes.Path(), true);
        nodes[1].second = nodes[0].second; // the dress's label on the body's 146 vertices
        TReplayRun other(nodes);
        ASSERT_TRUE(other.FImport.RequestHostList());
        ASSERT_TRUE(other.Click(cDressLabel));
        ASSERT_TRUE(other.FBinding.ImportCloth());
        ASSERT_EQ(other.FWorld.ClothActor()->VertexCount(), 146);
        other.FWorld.SaveSpringsCache(*other.FWorld.ClothActor());
        otherCache = ReadBytes(other.FWorld.SpringsCacheFile(cDressLabel));
    }
    ASSERT_FALSE(ownCache.empty() || otherCache.empty());
    std::vector<std::string> lines = first.FHistory;
    lines.push_back(RecordRigidityExtension(2, 0.05f, false, {}, {13}));
    lines.push_back(RecordCreateElastic(false, 150, false, false, {}, {13, 14}));

    for (const TDirectSpringsCase& c : {TDirectSpringsCase{"TheProgramsOwnCache", false, false},
                                        TDirectSpringsCase{"ACacheOfAnotherMesh", true, true}}) {
        SCOPED_TRACE(c.Name);
        TReplayRun second(FNodes);
        ASSERT_TRUE(second.FImport.RequestHostList());
        const fs::path cache = second.FWorld.SpringsCacheFile(cDressLabel);
        fs::create_directories(cache.parent_path());
        std::ofstream(cache, std::ios::binary) << (c.OtherMesh ? otherCache : ownCache);
        second.Control("Direct springs").SetChecked(true);
        std::vector<TOperation> ran;
        for (const TOperation operation : {opRigidityVerticesExtension, opCreateSoftnessPourCent})
            second.FDispatcher.Register(
                operation, {nullptr, [&ran, operation](const TRecord&) { ran.push_back(operation); }});
        bool replaying = false;
        const TReplayResult result = ReplayRecordedImports(
            second.FDispatcher, second.FBinding, SaveInto(first, second, lines), std::nullopt, replaying);
        EXPECT_EQ(result.End, TReplayEnd::reCompleted) << result.Message;
        const std::vector<TOperation> springRecords{opRigidityVerticesExtension, opCreateSoftnessPourCent};
        EXPECT_EQ(ran, c.SpringRecords ? springRecords : std::vector<TOperation>{});
        if (c.OtherMesh) { // generated as the first run did, the refused file kept whole
            EXPECT_EQ(second.Fingerprint().at("springs"), first.Fingerprint().at("springs"));
            EXPECT_EQ(ReadBytes(cache.string() + ".refused"), otherCache);
        } else {
            EXPECT_EQ(testsupport::CachedSprings(second.FWorld), testsupport::CachedSprings(first.FWorld));
            EXPECT_EQ(ReadBytes(cache), ownCache);
        }
    }
}

// A command's slot filled with a probe: the record's selection and its soft selection reach the
// command on the item the nearest "Change item index" line names, rebuilt whole for that mesh.
TEST_F(TSceneReplayTest, TheCommandSeesTheRecordedSelectionOnTheNamedItem)
{
    TReplayRun run(FNodes);
    RunSession(run);
    std::vector<std::int32_t> selected, marked;
    std::int32_t points = 0;
    run.FDispatcher.Register(opChangeNodeWeight,
                             {nullptr, [&](const TRecord& record) {
                                  selected = run.FSelection.Points().SelectedIndices();
                                  marked = run.FSelection.Points().MarkedIndices();
                                  points = run.FSelection.Points().Count();
                                  // Its line, as the command writes it when done.
                                  run.FHistory.push_back(WriteRecord(opChangeNodeWeight, record.Values));
                              }});
    const std::vector<std::string> lines{RecordChangeItemIndex("Body"), RecordChangeItemIndex(cDressLabel),
                                         RecordChangeNodeWeight(3, {true, 2}, {13}),
                                         RecordChangeNodeWeight(3, {false, 2}, {0, 144})};
    const TReplayResult result = run.FDispatcher.Replay(run.FBinding, lines);
    EXPECT_EQ(points, 144) << "positions and colours of the cloth, not of the box selected before";
    EXPECT_EQ(selected, (std::vector<std::int32_t>{13}));
    // Two rings: the vertex and the ramp ring around it, its 3 x 3 block of the grid.
    EXPECT_EQ(marked.size(), 9u);
    EXPECT_EQ(run.Control(cSoftSelectionIterations).Value(), 2);
    EXPECT_EQ(result.End, TReplayEnd::reStopped) << "vertex 144 is beyond the cloth";
    EXPECT_EQ(result.LinesApplied, 3u);
}

struct THairSpringsCase
{
    const char* Name;
    const char* Collision;
    TVertexList Selected, Head;
    const char* Refusal; ///< empty: the command runs
};

// An unknown "Current collision" or an index beyond the hair or the item stops the replay before the
// hair command runs.
TEST_F(TSceneReplayTest, HairSpringsNeedTheirCollisionItemAndIndexes)
{
    TReplayRun run(FNodes);
    ASSERT_TRUE(run.FImport.RequestHostList());
    ASSERT_TRUE(run.FBinding.ImportCollisionItem());
    ASSERT_TRUE(run.Click("Hair"));
    ASSERT_TRUE(run.FImport.Buttons().Hair);
    ASSERT_TRUE(run.FBinding.ImportHair()) << run.FPort.FMessages.back();
    int runs = 0;
    run.FDispatcher.Register(opGenerateSprings,
                             {HairSpringsCheck(run.FWorld), [&](const TRecord&) { ++runs; }});
    for (const THairSpringsCase& c :
         {THairSpringsCase{"Known", "Body", {0, 4}, {7}, ""},
          THairSpringsCase{"UnknownItem", "Chair", {0}, {1}, "\"Chair\" is no collision item of the scene"},
          THairSpringsCase{
              "BeyondTheHair", "Body", {5}, {1}, "hair vertex 5 is beyond the hair's 5 vertices"},
          THairSpringsCase{
              "BeyondTheHead", "Body", {1}, {8}, "head vertex 8 is beyond the 8 vertices of \"Body\""}}) {
        const int before = runs;
        const auto lines = RecordGenerateSprings("Hair_JYX", 0.1f, c.Collision, {}, c.Selected, c.Head);
        const TReplayResult result = run.FDispatcher.Replay(run.FBinding, std::vector<std::string>{lines[1]});
        if (std::string(c.Refusal).empty()) {
            EXPECT_EQ(result.End, TReplayEnd::reCompleted) << c.Name << ": " << result.Message;
            EXPECT_EQ(runs, before + 1) << c.Name;
        } else {
            EXPECT_EQ(result.Message, std::string(cNotCompatibleMessage) + " (line 1: " + c.Refusal + ")")
                << c.Name;
            EXPECT_EQ(runs, before) << c.Name;
        }
    }
}

} // namespace
} // namespace tl::app
