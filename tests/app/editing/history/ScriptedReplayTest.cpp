// The history's proof, on the program's window core: a first run imports through the DAZ Studio
// stand-in, makes its selections with the "Vertices selection" panel and runs the editing commands
// with their buttons, then is closed as the close button closes it; a second run (a new program on a
// new root) replays the file the close wrote, chosen in its recorded-imports box, and must rebuild the
// same world, and its own close must write the same history. Variants: a record's soft-selection flag
// changed, the skip flags (with and without a springs cache), a springs cache the import cannot use,
// a line with a wrong piece count, and the restore after a restart.
#include "tests/app/editing/history/ScriptedSession.h"

#include <tuple>

#include "app/editing/history/HistoryList.h"
#include "simulation/CollisionItem.h"
#include "simulation/DynamicActor.h"
#include "simulation/SimulationWorld.h"
#include "tests/support/ReplayNodes.h"
#include "tests/support/WorldFingerprint.h"

namespace tl::app::testing {
namespace {

constexpr const char* cSessionName = "Session";
/// Every program here has the window's widgets, as the executable makes it: the selection's model
/// behind the selection points is then the window's.
const TSessionOptions cWindow{30, {}, {}, true};

using TFingerprint = std::map<std::string, std::string>;

/// What a first run's close left: the labelled history file and the world before the close.
struct TClosedRun
{
    fs::path File; ///< "<label>.rip" in the first run's recorded imports
    std::vector<std::string> Lines;
    TFingerprint World;
    std::string Springs; ///< CachedSprings of the world before the close
};

class TScriptedReplayTest : public ::testing::Test
{
protected:
    TScriptedReplayTest() : FNodes(testsupport::WriteReplayNodes(FMeshes.Path(), true)) {}

    /// The first run's lines as a file of the second run, replayed through its recorded-imports box.
    /// The lines the second run recorded before the replay are dropped from its history.
    static TReplayResult ReplayFile(const std::vector<std::string>& lines, TWindowSession& second)
    {
        fs::create_directories(second.Form->FRecordedImportsFolder);
        EXPECT_FALSE(WriteHistoryFile(
            second.Form->FRecordedImportsFolder / (std::string(cSessionName) + ".rip"), lines));
        const std::size_t before = second.Form->FHistory.size();
        const TReplayResult result = second.History->ReplayRecordedImports(cSessionName);
        second.Form->FHistory.erase(second.Form->FHistory.begin(),
                                    second.Form->FHistory.begin() + std::ptrdiff_t(before));
        return result;
    }

    static TFingerprint Fingerprint(TWindowSession& s)
    {
        return testsupport::WorldFingerprint(s.Form->World(), s.Form->Controls());
    }

    static void ExpectSameWorld(const TFingerprint& first, const TFingerprint& second)
    {
        for (const auto& [section, text] : first)
            EXPECT_TRUE(second.at(section) == text) << section << " differs";
    }

    /// The script run on a program of its own root, closed with the window's close button.
    TClosedRun RunAndClose(const TScript& script)
    {
        TClosedRun run;
        TWindowSession first(FNodes, {30, {}, FFirstRoot.Path(), true});
        RunScript(first, script);
        if (::testing::Test::HasFatalFailure())
            return run;
        run.World = Fingerprint(first);
        run.Springs = testsupport::CachedSprings(first.Form->World());
        const simulation::TDynamicActor* actor = first.Form->World().HairActor()
                                                     ? first.Form->World().HairActor()
                                                     : first.Form->World().ClothActor();
        EXPECT_NE(actor, nullptr);
        const std::optional<fs::path> file =
            LabelledHistoryPath(first.Form->FRecordedImportsFolder, actor ? actor->FLabel : "");
        EXPECT_TRUE(first.Close());
        EXPECT_TRUE(file && fs::exists(*file)) << "the close writes the labelled history";
        if (!file)
            return run;
        run.File = *file;
        const THistoryFileRead read = ReadHistoryFile(*file);
        EXPECT_TRUE(read.Ok()) << read.Fault;
        run.Lines = read.Lines;
        return run;
    }

    /// The closed run's history, alone in a program of a fresh root, chosen in its recorded-imports
    /// box: the replay says nothing and builds the first run's world.
    void ExpectReplaysToTheSameWorld(const TClosedRun& first)
    {
        TTempRoot root;
        fs::create_directories(root.Path() / "Recorded Imports");
        fs::copy_file(first.File, root.Path() / "Recorded Imports" / first.File.filename());
        TWindowSession second(FNodes, {30, {}, root.Path(), true});
        ReplayFromBox(second, first.File.stem().string());
        for (const std::string& m : second.Services.ScriptedGui.Messages)
            ADD_FAILURE() << m;
        ExpectSameWorld(first.World, Fingerprint(second));
    }

    /// The history file of that name, listed in the program's recorded-imports box, chosen there.
    static void ReplayFromBox(TWindowSession& second, const std::string& name)
    {
        TControl& box = second.Form->Control("Recorded imports");
        const auto listed = std::find(box.Items().begin(), box.Items().end(), name);
        ASSERT_NE(listed, box.Items().end()) << name;
        box.UserActivate(std::int32_t(listed - box.Items().begin()));
        EXPECT_TRUE(second.Form->FReplaying);
        EXPECT_EQ(second.Form->BusyDepth(), 0);
    }

    TTempRoot FMeshes;
    TTempRoot FFirstRoot;
    std::vector<std::pair<std::string, fs::path>> FNodes;
};

struct TScriptCase
{
    const TScript& Script;
    std::vector<std::string_view> Records; ///< the record kinds (or whole lines) the script must leave
    std::vector<std::pair<const char*, const char*>> WorldHolds; ///< a section and a text it holds
};
void PrintTo(const TScriptCase& c, std::ostream* os)
{
    *os << c.Script.Name;
}

class TClosedFileReplayTest : public TScriptedReplayTest, public ::testing::WithParamInterface<TScriptCase>
{
};

TEST_P(TClosedFileReplayTest, ASecondProgramReplaysTheClosedFileToTheSameWorldAndHistory)
{
    const TClosedRun first = RunAndClose(GetParam().Script);
    if (HasFatalFailure() || first.Lines.empty())
        return;
    for (std::string_view kind : GetParam().Records)
        EXPECT_TRUE(std::any_of(
            first.Lines.begin(), first.Lines.end(),
            [&](const std::string& line) { return RecordOperationName(line) == kind || line == kind; }))
            << kind << " is not in the history";
    for (const auto& [section, text] : GetParam().WorldHolds)
        EXPECT_NE(first.World.at(section).find(text), std::string::npos) << section << ": " << text;
    // "Last.rip" was written before the parameters' record was appended.
    ASSERT_EQ(RecordOperationName(first.Lines.back()), "Simulation parameters");
    EXPECT_EQ(ReadFile(first.File.parent_path() / "Last.rip"),
              HistoryFileText(std::span(first.Lines).first(first.Lines.size() - 1)));

    TTempRoot root;
    const std::string name = first.File.stem().string();
    fs::create_directories(root.Path() / "Recorded Imports");
    fs::copy_file(first.File, root.Path() / "Recorded Imports" / first.File.filename());
    {
        TWindowSession second(FNodes, {30, {}, root.Path(), true});
        ReplayFromBox(second, name);
        for (const std::string& m : second.Services.ScriptedGui.Messages)
            ADD_FAILURE() << m;
        ExpectSameWorld(first.World, Fingerprint(second));
        // A replaying program's close writes "Last.rip" only: its start-up's line (the same host list),
        // then every line it replayed in its place; the parameters' line only set the controls.
        EXPECT_TRUE(second.Close());
    }
    std::vector<std::string> expected{first.Lines.front()};
    for (const std::string& line : first.Lines)
        if (RecordOperationName(line) != "Simulation parameters")
            expected.push_back(line);
    EXPECT_EQ(ReadFile(root.Path() / "Recorded Imports" / "Last.rip"), HistoryFileText(expected));
    // The second memory holds the selection of the last command that keeps one, in both programs.
    EXPECT_EQ(ReadFile(root.Path() / "Exchange" / "Memory2.verts"),
              ReadFile(FFirstRoot.Path() / "Exchange" / "Memory2.verts"));
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, TClosedFileReplayTest,
    ::testing::Values(
        TScriptCase{ClothScript(),
                    {"Import collision",
                     "Import cloth",
                     "Fixed vertices",
                     "React to inflate",
                     "No inflate",
                     "Change node weight",
                     "Apply collision distance",
                     "Nail to collision",
                     "Rigidity vertices extension",
                     "Rigidity vertices neighborhood",
                     "Create elastic",
                     "Create softness pour cent",
                     "Animated by Host",
                     "Self collision by extension",
                     "Self collision by neighborhood",
                     "Add layer",
                     "No collide for current cloth",
                     "No self collide for current cloth",
                     "No collide for current collision",
                     "Cloth vertices selection",
                     "Collision vertices selection",
                     "Vertices interaction",
                     "Change item index(Index:Dress (2); blue)"}, // the label with its separators whole
                    {{"anchors", " groups Nail"}, {"items", "layer mode 1"}}},
        TScriptCase{HairScript(), {"Import collision", "Import hair", "Generate springs"}, {}}),
    [](const auto& info) { return std::string(info.param.Script.Name); });

/// A command the history records, as a button clicks it.
struct TRecordingCommand
{
    const char* Name;
    const char* Item; ///< clicked in the scene list first; null: the hair, active after its attachment
    const char* Button;
    bool Ctrl = false;
    std::vector<std::pair<const char*, double>> Values = {};
};
void PrintTo(const TRecordingCommand& c, std::ostream* os)
{
    *os << c.Name;
}

using TPointing = TStep::TPointing;
using TPointingCase = std::tuple<TRecordingCommand, TPointing>;

class TUnselectedCommandTest : public TScriptedReplayTest, public ::testing::WithParamInterface<TPointingCase>
{
};

// Every recording command clicked with no point selected, or with only the Shift hover over a
// vertex: whatever it does (most refuse), the history the close writes reads back whole, its
// "Last.rip" too, and a second program replaying it builds the same world.
TEST_P(TUnselectedCommandTest, WritesAHistoryThatReadsBackAndReplaysToTheSameWorld)
{
    const auto& [command, pointing] = GetParam();
    const bool hair = command.Item == nullptr;
    TScript script{"Unselected", {}, true};
    const TScript& imports = hair ? HairScript() : ClothScript();
    script.Steps.assign(imports.Steps.begin(), imports.Steps.begin() + (hair ? 3 : 2));
    TStep step{command.Item, command.Values, {}, {}, {command.Button}, command.Ctrl};
    step.Pointing = pointing;
    step.Hovered = hair ? 1 : 66;
    script.Steps.push_back(step);

    const TClosedRun first = RunAndClose(script);
    if (HasFatalFailure() || first.Lines.empty())
        return;
    const THistoryFileRead last = ReadHistoryFile(first.File.parent_path() / "Last.rip");
    EXPECT_TRUE(last.Ok()) << last.Fault;

    ExpectReplaysToTheSameWorld(first);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, TUnselectedCommandTest,
    ::testing::Combine(
        ::testing::Values(
            TRecordingCommand{"FixedVertices", testsupport::cDressLabel, "Apply fixed vertices"},
            TRecordingCommand{"AnimatedByHost", testsupport::cDressLabel, "Animated by Host"},
            TRecordingCommand{"ReactToInflate", testsupport::cDressLabel, "Apply inflate"},
            TRecordingCommand{"NoInflate", testsupport::cDressLabel, "Apply inflate", true},
            TRecordingCommand{"ChangeNodeWeight", testsupport::cDressLabel, "Apply node weight"},
            TRecordingCommand{"ApplyCollisionDistance", testsupport::cDressLabel, "Apply collision distance"},
            TRecordingCommand{"NailToCollision", testsupport::cDressLabel, "Nail to collision"},
            TRecordingCommand{"RigidityExtension", testsupport::cDressLabel, "Rigidify by extension"},
            TRecordingCommand{"RigidityNeighborhood", testsupport::cDressLabel, "Rigidify by neighborhood"},
            TRecordingCommand{"CreateElastic",
                              testsupport::cDressLabel,
                              "Apply scale and softness",
                              false,
                              {{cScaleRadio.data(), 1}}},
            TRecordingCommand{"CreateSoftnessPourCent",
                              testsupport::cDressLabel,
                              "Apply scale and softness",
                              false,
                              {{cSoftnessRadio.data(), 1}}},
            TRecordingCommand{"SelfCollisionByExtension", testsupport::cDressLabel,
                              "Self collision by extension"},
            TRecordingCommand{"SelfCollisionByNeighborhood", testsupport::cDressLabel,
                              "Self collision by extension", true},
            TRecordingCommand{"AddLayer", testsupport::cDressLabel, "Add layer"},
            TRecordingCommand{"NoCollideForCurrentCloth", testsupport::cDressLabel,
                              "No collide for current cloth"},
            TRecordingCommand{"NoSelfCollideForCurrentCloth", testsupport::cDressLabel,
                              "No self collide for current cloth"},
            TRecordingCommand{"ClothVerticesSelection", testsupport::cDressLabel, "Cloth vertices selection"},
            TRecordingCommand{"VerticesInteraction", testsupport::cDressLabel, "Nail interaction vertices"},
            TRecordingCommand{"NoCollideForCurrentCollision", "Body", "No collide for current collision"},
            TRecordingCommand{"CollisionVerticesSelection", "Body", "Collision vertices selection"},
            TRecordingCommand{"GenerateSprings", nullptr, "Generate springs and Finish"}),
        ::testing::Values(TPointing::ptNothing, TPointing::ptHover)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).Name) +
               (std::get<1>(info.param) == TPointing::ptHover ? "_HoverOnly" : "_NothingSelected");
    });

/// Where the Ctrl and Shift hover goes over a selection made before it, on the cloth and on the hair.
struct THoverCase
{
    const char* Name;
    std::int32_t Rings; ///< the soft selection's ring count; 0: soft selection off
    std::vector<std::int32_t> Picked, HairPicked;
    std::int32_t Hovered, HairHovered;
};
void PrintTo(const THoverCase& c, std::ostream* os)
{
    *os << c.Name;
}

class TSelectedAndHoveredCommandTest
    : public TScriptedReplayTest,
      public ::testing::WithParamInterface<std::tuple<TRecordingCommand, THoverCase>>
{
};

// A weighted command clicked while the Ctrl and Shift hover has painted a point over a selection
// acts on the hovered point as on the selection it joins (the ramp drawn around both), its record
// lists it, and a second program replaying the history builds the same world.
TEST_P(TSelectedAndHoveredCommandTest, RecordsTheHoveredPointAndReplaysToTheSameWorld)
{
    const auto& [command, hover] = GetParam();
    const bool hair = command.Item == nullptr;
    TScript script{"Hovered", {}, false};
    const TScript& imports = hair ? HairScript() : ClothScript();
    script.Steps.assign(imports.Steps.begin(), imports.Steps.begin() + (hair ? 3 : 2));
    std::vector<std::pair<const char*, double>> values = command.Values;
    if (hover.Rings > 0)
        values.emplace_back("Soft selection iterations", hover.Rings);
    values.emplace_back(cSoftOn.first, hover.Rings > 0 ? 1 : 0);
    TStep step{command.Item, values, hair ? hover.HairPicked : hover.Picked, {}, {command.Button}};
    step.Pointing = TPointing::ptCtrlHover;
    step.Hovered = hair ? hover.HairHovered : hover.Hovered;
    script.Steps.push_back(step);

    const TClosedRun first = RunAndClose(script);
    if (HasFatalFailure() || first.Lines.empty())
        return;
    std::vector<std::int32_t> done = step.Picked;
    done.push_back(step.Hovered);
    std::sort(done.begin(), done.end());
    done.erase(std::unique(done.begin(), done.end()), done.end());
    std::string listed = "Selected vertices:[";
    for (std::size_t i = 0; i < done.size(); ++i)
        listed += (i > 0 ? "," : "") + std::to_string(done[i]);
    listed += "]";
    EXPECT_TRUE(std::any_of(first.Lines.begin(), first.Lines.end(),
                            [&](const std::string& line) { return line.find(listed) != std::string::npos; }))
        << listed << " is in no record";

    ExpectReplaysToTheSameWorld(first);
}

INSTANTIATE_TEST_SUITE_P(
    Weighted, TSelectedAndHoveredCommandTest,
    ::testing::Combine(
        ::testing::Values(
            TRecordingCommand{"ChangeNodeWeight",
                              testsupport::cDressLabel,
                              "Apply node weight",
                              false,
                              {{"Group node weight", 2.5}}},
            TRecordingCommand{"ApplyCollisionDistance",
                              testsupport::cDressLabel,
                              "Apply collision distance",
                              false,
                              {{"Group collision distance", 0.05}}},
            TRecordingCommand{"NailToCollision",
                              testsupport::cDressLabel,
                              "Nail to collision",
                              false,
                              {{"Group soft", 0.3}}},
            TRecordingCommand{"RigidityExtension",
                              testsupport::cDressLabel,
                              "Rigidify by extension",
                              false,
                              {{"Rigidify extension count", 2}, {"Rigidify extension softness", 0.02}}},
            TRecordingCommand{
                "RigidityNeighborhood",
                testsupport::cDressLabel,
                "Rigidify by neighborhood",
                false,
                {{"Rigidify neighborhood distance", 0.1}, {"Rigidify neighborhood softness", 0.05}}},
            TRecordingCommand{"CreateElastic",
                              testsupport::cDressLabel,
                              "Apply scale and softness",
                              false,
                              {{cScaleRadio.data(), 1}, {"Per cent value", 90}, {"Scale horizontal", 1}}},
            TRecordingCommand{"CreateSoftnessPourCent",
                              testsupport::cDressLabel,
                              "Apply scale and softness",
                              false,
                              {{cSoftnessRadio.data(), 1}, {"Per cent value", 150}, {"Scale vertical", 1}}},
            TRecordingCommand{
                "GenerateSprings", nullptr, "Generate springs and Finish", false, {{"Hair softness", 0.2}}}),
        // Beside the selection; on its ramp, whose colour the hover's yellow hides; on a selected
        // point, which the hover paints yellow too.
        ::testing::Values(THoverCase{"Beside", 0, {40, 41}, {1}, 66, 4},
                          THoverCase{"OnTheRamp", 4, {66}, {1}, 68, 4},
                          THoverCase{"OnTheSelection", 0, {40, 41}, {1, 3}, 41, 1})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).Name) + "_" + std::get<1>(info.param).Name;
    });

// The soft selection travels in the record alone: a nail replayed without it ties the ring with the
// full slack no more, and the world differs.
TEST_F(TScriptedReplayTest, ARecordsSoftSelectionFlagChangesTheWorld)
{
    const TClosedRun first = RunAndClose(ClothScript());
    if (HasFatalFailure() || first.Lines.empty())
        return;
    std::vector<std::string> lines = first.Lines;
    const auto nail = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("Nail to collision(");
    });
    ASSERT_NE(nail, lines.end());
    const std::size_t flag = nail->find("Soft selection:true");
    ASSERT_NE(flag, std::string::npos) << *nail;
    nail->replace(flag, std::string_view("Soft selection:true").size(), "Soft selection:false");

    TWindowSession second(FNodes, cWindow);
    const TReplayResult result = ReplayFile(lines, second);
    EXPECT_EQ(result.End, TReplayEnd::reCompleted) << result.Message;
    EXPECT_NE(Fingerprint(second).at("anchors"), first.World.at("anchors"));
}

struct TSkipCase
{
    const char* Name;
    const char* Box;
    bool SpringsCache; ///< the program's root holds the springs cache of the cloth as imported
    std::vector<std::string_view> Absent; ///< operations the second history lacks
    bool BodyImported;
};

// "No collisions" passes the collision import and its exclusion over (the commands that need the
// item then refuse with their own messages and the replay goes on); "Direct springs" passes the
// rigidity and softness records over when the cloth's springs came from its cache, and replays them
// when there was no cache to take them from. Everything else replays.
TEST_F(TScriptedReplayTest, TheSkipFlagsPassTheirRecordsOver)
{
    const TClosedRun first = RunAndClose(ClothScript());
    if (HasFatalFailure() || first.Lines.empty())
        return;
    for (const TSkipCase& c :
         {TSkipCase{"No collisions",
                    "No collisions",
                    false,
                    {"Import collision", "No collide for current collision", "Nail to collision",
                     "Collision vertices selection", "Vertices interaction"},
                    false},
          TSkipCase{
              "Direct springs from the cache",
              "Direct springs",
              true,
              {"Rigidity vertices extension", "Rigidity vertices neighborhood", "Create softness pour cent"},
              true},
          TSkipCase{"Direct springs without a cache", "Direct springs", false, {}, true}}) {
        SCOPED_TRACE(c.Name);
        TTempRoot root;
        if (c.SpringsCache) {
            TWindowSession maker(FNodes, {30, {}, root.Path(), true});
            RunScript(maker, {"Imports", {ClothScript().Steps[0], ClothScript().Steps[1]}});
            ASSERT_NE(maker.Form->World().ClothActor(), nullptr);
            maker.Form->World().SaveSpringsCache(*maker.Form->World().ClothActor());
        }
        TWindowSession second(FNodes, {30, {}, root.Path(), true});
        second.Form->Control(c.Box).SetChecked(true);
        const TReplayResult result = ReplayFile(first.Lines, second);
        EXPECT_EQ(result.End, TReplayEnd::reCompleted) << result.Message;
        EXPECT_EQ(second.Form->BusyDepth(), 0);
        EXPECT_EQ(second.Form->World().FindCollisionItem("Body") != nullptr, c.BodyImported);
        ASSERT_NE(second.Form->World().ClothActor(), nullptr);
        std::vector<std::string> expected; // the parameters' line sets the controls only
        for (const std::string& line : Operations(first.Lines))
            if (std::find(c.Absent.begin(), c.Absent.end(), RecordOperationName(line)) == c.Absent.end() &&
                RecordOperationName(line) != "Simulation parameters")
                expected.push_back(line);
        EXPECT_EQ(Operations(second.Form->FHistory), expected);
    }
}

// "Direct springs" with the springs cache the first run's close wrote (its rigidification with
// "Spring reduction" left out the pairs of the fixed top row): the import takes its springs from it,
// the rigidity records are passed over, and the world is the first run's, down to the slacks that
// "Softness per cent" gave (no 1 / n, so a key's code alone would round them). The cache is still
// the user's afterwards.
TEST_F(TScriptedReplayTest, DirectSpringsTakeTheCacheTheCloseWrote)
{
    const TClosedRun first = RunAndClose(ClothScript());
    if (HasFatalFailure() || first.Lines.empty())
        return;
    const fs::path cache = FFirstRoot.Path() / "Recorded Springs" / (first.File.stem().string() + ".rsp");
    ASSERT_TRUE(fs::exists(cache)) << "the close saves the springs the rigidities made";
    const std::string written = ReadFile(cache);

    TWindowSession second(FNodes, {30, {}, FFirstRoot.Path(), true});
    second.Form->Control("Direct springs").SetChecked(true);
    ReplayFromBox(second, first.File.stem().string());
    for (const std::string& m : second.Services.ScriptedGui.Messages)
        ADD_FAILURE() << m;
    EXPECT_TRUE(second.Form->Control("Direct springs").Checked()) << "the cache was taken";
    for (const std::string& line : second.Form->FHistory)
        EXPECT_FALSE(line.starts_with("Rigidity vertices")) << line;
    // The records passed over set no controls either.
    TFingerprint world = Fingerprint(second);
    TFingerprint expected = first.World;
    world.erase("controls");
    expected.erase("controls");
    ExpectSameWorld(expected, world);
    EXPECT_EQ(testsupport::CachedSprings(second.Form->World()), first.Springs);
    EXPECT_TRUE(second.Close());
    EXPECT_EQ(ReadFile(cache), written);
    EXPECT_FALSE(fs::exists(cache.string() + ".refused"));
}

// "Direct springs" with a springs cache the import cannot use, one the program wrote for another
// mesh of the label (the round body imported as the dress): the springs are generated, so the
// rigidity records replay too and the world is the first run's; the refused cache is kept aside
// whole, never overwritten by the springs the replay makes.
TEST_F(TScriptedReplayTest, DirectSpringsWithAnUnusableCacheReplayTheRigidities)
{
    const TClosedRun first = RunAndClose(ClothScript());
    if (HasFatalFailure() || first.Lines.empty())
        return;
    const fs::path cache = FFirstRoot.Path() / "Recorded Springs" / (first.File.stem().string() + ".rsp");
    ASSERT_TRUE(fs::exists(cache)) << "the close saves the springs the rigidities made";
    std::string otherMesh;
    {
        std::vector<std::pair<std::string, fs::path>> nodes = FNodes;
        nodes[1].second = nodes[0].second; // the dress's label on the body's 146 vertices
        ASSERT_EQ(nodes[1].first, testsupport::cDressLabel);
        TWindowSession maker(nodes, cWindow);
        RunScript(maker, {"Imports", {ClothScript().Steps[0], ClothScript().Steps[1]}});
        const simulation::TDynamicActor* actor = maker.Form->World().ClothActor();
        ASSERT_NE(actor, nullptr);
        ASSERT_EQ(actor->VertexCount(), 146);
        maker.Form->World().SaveSpringsCache(*actor);
        otherMesh = ReadFile(maker.Form->World().SpringsCacheFile(actor->FLabel));
    }
    ASSERT_FALSE(otherMesh.empty());
    WriteFile(cache, otherMesh);

    TWindowSession second(FNodes, {30, {}, FFirstRoot.Path(), true});
    second.Form->Control("Direct springs").SetChecked(true);
    ReplayFromBox(second, first.File.stem().string());
    for (const std::string& m : second.Services.ScriptedGui.Messages)
        ADD_FAILURE() << m;
    ExpectSameWorld(first.World, Fingerprint(second));
    EXPECT_EQ(ReadFile(cache.string() + ".refused"), otherMesh);
}

// A line whose piece count is wrong stops the replay there, told with its line number; the lines
// before it stay done and the busy phase ends.
TEST_F(TScriptedReplayTest, AWrongPieceCountStopsThereAndKeepsWhatCameBefore)
{
    TWindowSession first(FNodes, cWindow);
    RunScript(first, ClothScript());
    if (HasFatalFailure())
        return;
    std::vector<std::string> lines = first.Form->FHistory;
    const auto nail = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("Nail to collision(");
    });
    ASSERT_NE(nail, lines.end());
    *nail = "Nail to collision(Slack:0.3;Soft selection:false;Selected vertices:[130,131])";
    const std::size_t lineNumber = std::size_t(nail - lines.begin()) + 1;

    TWindowSession second(FNodes, cWindow);
    const TReplayResult result = ReplayFile(lines, second);
    EXPECT_EQ(result.End, TReplayEnd::reStopped);
    ASSERT_EQ(second.Services.ScriptedGui.Messages.size(), 1u);
    EXPECT_TRUE(second.Services.ScriptedGui.Messages[0].starts_with(
        std::string(cNotCompatibleMessage) + " (line " + std::to_string(lineNumber) + ": "))
        << second.Services.ScriptedGui.Messages[0];
    EXPECT_EQ(second.Form->BusyDepth(), 0);
    EXPECT_EQ(second.Form->FHistory, std::vector<std::string>(lines.begin(), nail));
    EXPECT_EQ(second.Form->World().FAnchorSprings.Count(), 0);
}

// "Restart the entire scene" saves the session as "Restore.rip" and ends without the close; the
// program started again on the same root with the helper's one argument restores the same world.
TEST_F(TScriptedReplayTest, ARestartedProgramRestoresTheSameWorld)
{
    TTempRoot root;
    std::map<std::string, std::string> world;
    std::vector<std::string> history;
    {
        TWindowSession first(FNodes, {30, {}, root.Path(), true});
        RunScript(first, ClothScript());
        if (HasFatalFailure())
            return;
        history = first.Form->FHistory;
        world = Fingerprint(first);
        first.History->RestartScene();
        ASSERT_EQ(first.Ended, 1) << first.LastMessage();
        ASSERT_FALSE(first.Services.Started.empty());
        EXPECT_EQ(first.Services.Started.back().back(), cRestoreArgument);
    }
    const fs::path recorded = root.Path() / "Recorded Imports";
    EXPECT_EQ(ReadFile(recorded / "Restore.rip"), HistoryFileText(history));
    EXPECT_FALSE(fs::exists(recorded / "Last.rip")) << "the restart ends without the close";
    EXPECT_EQ(ReadFile(root.Path() / "Exchange" / "Daz Host.txt"), "DAZ\r\n")
        << "the next start takes the same host";

    TWindowSession second(FNodes, {30, {cRestoreArgument}, root.Path(), true});
    ASSERT_TRUE(SpinUntil([&] { return second.Form->FReplaying && second.Form->BusyDepth() == 0; }))
        << second.LastMessage();
    for (const std::string& m : second.Services.ScriptedGui.Messages)
        ADD_FAILURE() << m;
    ExpectSameWorld(world, Fingerprint(second));
    EXPECT_EQ(Operations(second.Form->FHistory), Operations(history));
}

} // namespace
} // namespace tl::app::testing
