// The history's proof, on the program's window core: a first run imports through the DAZ Studio
// stand-in and makes the whole set of editing commands with the window's buttons on selections set
// from code, then saves its history; a second run (a new program on a new root) replays the file and
// must rebuild the same world and the same history, line for line. Variants: the skip flags, a line
// with a wrong piece count, and the restore after a restart.
#include "tests/app/WindowSession.h"

#include "app/editing/history/HistoryList.h"
#include "simulation/CollisionItem.h"
#include "simulation/DynamicActor.h"
#include "simulation/SimulationWorld.h"
#include "tests/support/ReplayNodes.h"
#include "tests/support/WorldFingerprint.h"

namespace tl::app::testing {
namespace {

using testsupport::cDressLabel;

constexpr const char* cSessionName = "Session";

/// One scripted step: the item, the selection on it, the values of the controls, the button.
struct TStep
{
    const char* Item;
    std::vector<std::int32_t> Selection;
    std::vector<std::pair<const char*, double>> Values; ///< a check box takes 0 or 1
    const char* Button;
    bool Ctrl = false;
};

/// The grid is 12 x 12, row by row from the top; the box has 8 corners.
const std::vector<TStep>& Script()
{
    static const std::vector<TStep> steps = {
        {cDressLabel, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {}, "Apply fixed vertices"},
        {cDressLabel,
         {66},
         {{"Group node weight", 2.5}, {"Soft selection iterations", 10}, {"Soft selection extension iterations", 1}},
         "Apply node weight"},
        {cDressLabel, {100, 101}, {{"Group collision distance", 0.05}}, "Apply collision distance"},
        {cDressLabel, {130, 131}, {{"Group soft", 0.3}}, "Nail to collision"},
        {cDressLabel,
         {40, 41},
         {{"Spring reduction", 0}, {"Rigidify extension count", 2}, {"Rigidify extension softness", 0.02}},
         "Rigidify by extension"},
        {cDressLabel,
         {52},
         {{"Spring reduction", 1}, {"Soft selection iterations", 3}, {"Soft selection extension iterations", 1}},
         "Rigidify by extension"},
        {cDressLabel,
         {70, 71, 82, 83},
         {{"Spring reduction", 0},
          {"Rigidify neighborhood distance", 0.1},
          {"Rigidify neighborhood softness", 0.05},
          {"Rigidify distance min", 1},
          {"Rigidify minimum distance", 0.02},
          {"Rigidify selection", 1}},
         "Rigidify by neighborhood"},
        {cDressLabel,
         {24, 25, 26, 36, 37, 38},
         {{"Per cent value", 90}, {"Scale per cent", 1}, {"Scale horizontal", 1}},
         "Apply scale and softness"},
        {cDressLabel, {72, 73, 74, 84, 85, 86}, {{"Detection distance", 0.2}}, "Self collision by extension"},
        {cDressLabel,
         {87, 88, 89, 90, 99, 100, 101, 102, 111, 112, 113, 114, 123, 124, 125, 126},
         {{"Layer collision distance", 0.05}},
         "Add layer"},
        {cDressLabel, {143}, {}, "No collide for current cloth"},
        {cDressLabel, {142}, {}, "No self collide for current cloth"},
        {"Body", {0, 1}, {}, "No collide for current collision"},
        {cDressLabel, {}, {}, "Vertices interactions"},
        {cDressLabel, {5, 6}, {}, "Cloth vertices selection"},
        {"Body", {6, 7}, {}, "Collision vertices selection"},
        {cDressLabel, {}, {{"Interaction soft", 0.2}}, "Nail interaction vertices"},
    };
    return steps;
}

class TScriptedReplayTest : public ::testing::Test
{
protected:
    TScriptedReplayTest() : FNodes(testsupport::WriteReplayNodes(FMeshes.Path())) {}

    /// Clicks the first scene entry that names the item (with or without its kind tag).
    static void On(TWindowSession& s, const std::string& item)
    {
        const std::vector<std::string> entries = s.Entries();
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i] == item || entries[i].starts_with(item + "[")) {
                s.Select(std::int32_t(i));
                return;
            }
        ADD_FAILURE() << "no entry for " << item;
    }

    /// The first run: the imports, then every step of the script with the window's buttons.
    void RunScript(TWindowSession& s)
    {
        On(s, "Body");
        // Subdivided, the box has the room the collision exclusion needs (100 vertices left over).
        s.Form->Control("Collision SubDivide").SetChecked(true);
        s.Form->Control("Collision subdivision length").SetValue(3);
        s.Click("Collision");
        s.Click("Collision");
        On(s, cDressLabel);
        s.Form->Control("Stretch").SetValue(0.02);
        s.Form->Control("Use vertices extension").SetChecked(true);
        s.Click("Cloth");
        s.Click("Cloth");
        ASSERT_NE(s.Form->World().ClothActor(), nullptr) << s.LastMessage();
        for (const TStep& step : Script()) {
            SCOPED_TRACE(step.Button);
            On(s, step.Item);
            for (const auto& [id, value] : step.Values) {
                TControl& control = s.Form->Control(id);
                if (control.Kind() == TControlKind::ckCheckBox || control.Kind() == TControlKind::ckRadioButton)
                    control.SetChecked(value != 0);
                else
                    control.SetValue(value);
            }
            if (!step.Selection.empty()) {
                s.History->SelectVertices(step.Selection, true);
                // The soft selection spreads from the selection, as the box's click does.
                TControl& soft = s.Form->Control(cSoftSelectionBox);
                if (soft.Checked()) {
                    soft.SetChecked(false);
                    soft.SetChecked(true);
                }
            }
            s.Services.ScriptedGui.CtrlDown = step.Ctrl;
            s.Click(step.Button);
            s.Services.ScriptedGui.CtrlDown = false;
        }
        s.Form->Control("Nb iterations").SetValue(5);
        s.Form->FRecordSimulationParameters(*s.Form);
        for (const std::string& m : s.Services.ScriptedGui.Messages)
            ADD_FAILURE() << m;
    }

    /// The first run's lines as a file of the second run, replayed through its recorded-imports box.
    /// The lines the second run recorded before the replay are dropped from its history.
    static TReplayResult ReplayFile(const std::vector<std::string>& lines, TWindowSession& second)
    {
        fs::create_directories(second.Form->FRecordedImportsFolder);
        EXPECT_FALSE(
            WriteHistoryFile(second.Form->FRecordedImportsFolder / (std::string(cSessionName) + ".rip"), lines));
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

    static void ExpectSameWorld(TWindowSession& first, TWindowSession& second)
    {
        const auto a = Fingerprint(first), b = Fingerprint(second);
        for (const auto& [section, text] : a)
            EXPECT_TRUE(b.at(section) == text) << section << " differs";
    }

    /// The history without its "Change item index" lines.
    static std::vector<std::string> Operations(const std::vector<std::string>& history)
    {
        std::vector<std::string> lines;
        for (const std::string& line : history)
            if (RecordOperationName(line) != "Change item index")
                lines.push_back(line);
        return lines;
    }

    TTempRoot FMeshes;
    std::vector<std::pair<std::string, fs::path>> FNodes;
};

TEST_F(TScriptedReplayTest, ASecondProgramReplaysTheWholeSessionToTheSameWorldAndHistory)
{
    TWindowSession first(FNodes);
    RunScript(first);
    if (HasFatalFailure())
        return;
    const std::vector<std::string>& history = first.Form->FHistory;
    // Every command of the script is in the history once, the label with its separators whole.
    EXPECT_EQ(Operations(history).size(), Script().size() - 1 + 3) << "all but the page's opening; imports, parameters";
    EXPECT_NE(std::find(history.begin(), history.end(), "Change item index(Index:Dress (2); blue)"), history.end());
    const auto world = Fingerprint(first);
    EXPECT_NE(world.at("anchors").find(" groups Nail"), std::string::npos) << "the interaction nail's group";
    EXPECT_NE(world.at("items").find("layer mode 1"), std::string::npos);

    TWindowSession second(FNodes);
    const TReplayResult result = ReplayFile(history, second);
    EXPECT_EQ(result.End, TReplayEnd::reCompleted) << result.Message;
    for (const std::string& m : second.Services.ScriptedGui.Messages)
        ADD_FAILURE() << m;
    EXPECT_EQ(second.Form->BusyDepth(), 0);
    second.Form->FRecordSimulationParameters(*second.Form); // as the close appends it
    ExpectSameWorld(first, second);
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
    TWindowSession first(FNodes);
    RunScript(first);
    if (HasFatalFailure())
        return;
    for (const TSkipCase& c :
         {TSkipCase{"No collisions",
                    {"Import collision", "No collide for current collision", "Nail to collision",
                     "Collision vertices selection", "Vertices interaction"},
                    false},
          TSkipCase{"Direct springs", {"Rigidity vertices extension", "Rigidity vertices neighborhood"}, true}}) {
        SCOPED_TRACE(c.Box);
        TWindowSession second(FNodes);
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
    TWindowSession first(FNodes);
    RunScript(first);
    if (HasFatalFailure())
        return;
    std::vector<std::string> lines = first.Form->FHistory;
    const auto nail = std::find_if(lines.begin(), lines.end(),
                                   [](const std::string& line) { return line.starts_with("Nail to collision("); });
    ASSERT_NE(nail, lines.end());
    *nail = "Nail to collision(Slack:0.3;Soft selection:false;Selected vertices:[130,131])";
    const std::size_t lineNumber = std::size_t(nail - lines.begin()) + 1;

    TWindowSession second(FNodes);
    const TReplayResult result = ReplayFile(lines, second);
    EXPECT_EQ(result.End, TReplayEnd::reStopped);
    ASSERT_EQ(second.Services.ScriptedGui.Messages.size(), 1u);
    EXPECT_TRUE(second.Services.ScriptedGui.Messages[0].starts_with(std::string(cNotCompatibleMessage) + " (line " +
                                                                     std::to_string(lineNumber) + ": "))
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
        TWindowSession first(FNodes, {30, {}, root.Path()});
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

    TWindowSession second(FNodes, {30, {cRestoreArgument}, root.Path()});
    ASSERT_TRUE(SpinUntil([&] { return second.Form->FReplaying && second.Form->BusyDepth() == 0; }))
        << second.LastMessage();
    for (const std::string& m : second.Services.ScriptedGui.Messages)
        ADD_FAILURE() << m;
    const auto restored = Fingerprint(second);
    for (const auto& [section, text] : world)
        EXPECT_TRUE(restored.at(section) == text) << section << " differs";
    second.Form->FRecordSimulationParameters(*second.Form);
    EXPECT_EQ(Operations(second.Form->FHistory), Operations(history));
}

} // namespace
} // namespace tl::app::testing
