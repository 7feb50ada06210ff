// The history's proof, on the program's window core: a first run imports through the DAZ Studio
// stand-in and makes the whole set of editing commands with the window's buttons on selections set
// from code, then saves its history; a second run (a new program on a new root) replays the file and
// must rebuild the same world and the same history, line for line. Variants: the skip flags, a line
// with a wrong piece count, and the restore after a restart.
#include "tests/app/editing/history/ScriptedSession.h"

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

    static std::map<std::string, std::string> Fingerprint(TWindowSession& s)
    {
        return testsupport::WorldFingerprint(s.Form->World(), s.Form->Controls());
    }

    static void ExpectSameWorld(const std::map<std::string, std::string>& first,
                                const std::map<std::string, std::string>& second)
    {
        for (const auto& [section, text] : first)
            EXPECT_TRUE(second.at(section) == text) << section << " differs";
    }

    TTempRoot FMeshes;
    std::vector<std::pair<std::string, fs::path>> FNodes;
};

TEST_F(TScriptedReplayTest, ASecondProgramReplaysTheWholeSessionToTheSameWorldAndHistory)
{
    TWindowSession first(FNodes, cWindow);
    RunScript(first);
    if (HasFatalFailure())
        return;
    const std::vector<std::string>& history = first.Form->FHistory;
    // Every command of the script is in the history once, the label with its separators whole.
    EXPECT_EQ(Operations(history).size(), Script().size() - 1 + 3)
        << "all but the page's opening; imports, parameters";
    EXPECT_NE(std::find(history.begin(), history.end(), "Change item index(Index:Dress (2); blue)"),
              history.end());
    const auto world = Fingerprint(first);
    EXPECT_NE(world.at("anchors").find(" groups Nail"), std::string::npos) << "the interaction nail's group";
    EXPECT_NE(world.at("items").find("layer mode 1"), std::string::npos);

    TWindowSession second(FNodes, cWindow);
    const TReplayResult result = ReplayFile(history, second);
    EXPECT_EQ(result.End, TReplayEnd::reCompleted) << result.Message;
    for (const std::string& m : second.Services.ScriptedGui.Messages)
        ADD_FAILURE() << m;
    EXPECT_EQ(second.Form->BusyDepth(), 0);
    second.Form->FRecordSimulationParameters(*second.Form); // as the close appends it
    ExpectSameWorld(world, Fingerprint(second));
    EXPECT_EQ(second.Form->FHistory, history) << "every line again, the items' lines in their places";
}

struct TSkipCase
{
    const char* Box;
    std::vector<std::string_view> Absent; ///< operations the second history lacks
    bool BodyImported;
};

// "No collisions" passes the collision import and its exclusion over (the commands that need the
// item then refuse with their own messages and the replay goes on); "Direct springs" passes the
// rigidity records over. Everything else replays.
TEST_F(TScriptedReplayTest, TheSkipFlagsPassTheirRecordsOver)
{
    TWindowSession first(FNodes, cWindow);
    RunScript(first);
    if (HasFatalFailure())
        return;
    for (const TSkipCase& c :
         {TSkipCase{"No collisions",
                    {"Import collision", "No collide for current collision", "Nail to collision",
                     "Collision vertices selection", "Vertices interaction"},
                    false},
          TSkipCase{
              "Direct springs", {"Rigidity vertices extension", "Rigidity vertices neighborhood"}, true}}) {
        SCOPED_TRACE(c.Box);
        TWindowSession second(FNodes, cWindow);
        second.Form->Control(c.Box).SetChecked(true);
        const TReplayResult result = ReplayFile(first.Form->FHistory, second);
        EXPECT_EQ(result.End, TReplayEnd::reCompleted) << result.Message;
        EXPECT_EQ(second.Form->BusyDepth(), 0);
        EXPECT_EQ(second.Form->World().FindCollisionItem("Body") != nullptr, c.BodyImported);
        ASSERT_NE(second.Form->World().ClothActor(), nullptr);
        second.Form->FRecordSimulationParameters(*second.Form);
        std::vector<std::string> expected;
        for (const std::string& line : Operations(first.Form->FHistory))
            if (std::find(c.Absent.begin(), c.Absent.end(), RecordOperationName(line)) == c.Absent.end())
                expected.push_back(line);
        EXPECT_EQ(Operations(second.Form->FHistory), expected);
    }
}

// A line whose piece count is wrong stops the replay there, told with its line number; the lines
// before it stay done and the busy phase ends.
TEST_F(TScriptedReplayTest, AWrongPieceCountStopsThereAndKeepsWhatCameBefore)
{
    TWindowSession first(FNodes, cWindow);
    RunScript(first);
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
        RunScript(first);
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
    second.Form->FRecordSimulationParameters(*second.Form);
    EXPECT_EQ(Operations(second.Form->FHistory), Operations(history));
}

} // namespace
} // namespace tl::app::testing
