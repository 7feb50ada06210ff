/*
 * Replays recorded history lines against a fake window and checks what reached it, in what order,
 * and how the replay reports its end. TLogTarget turns the calls that change the window into log
 * entries, and TReplayTest registers commands that add a run entry, so one log shows settings,
 * selections and commands in sequence. Tests then change the target's flags, its entries or a
 * handler to force a skip, a failure, a stop or a close. The later tests go through files, for a
 * full replay, a panel load and the page of recorded selections.
 */
#include "app/editing/history/Replay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <unistd.h>

#include "app/editing/history/HistoryList.h"
#include "app/editing/history/RipVertices.h"
#include "tests/support/CaseNames.h"
#include "tests/support/TestFolder.h"

namespace tl::app {
namespace {

using enum TOperation;
using namespace std::string_literals;
using testsupport::PrintTo;

/// The window as the replay sees it: every call written to a log, in order.
class TLogTarget : public TReplayTarget
{
public:
    std::vector<std::string> SceneEntries() override { return Entries; }
    void SelectSceneItem(std::size_t index) override { Log.push_back("select " + Entries.at(index)); }
    void SetControlValue(std::string_view id, double value) override
    {
        // Uses the number form of the records, so an expected entry reads like the recorded value:
        // Group soft=0.25.
        Log.push_back(std::string(id) + "=" + FormatRecordReal(value));
    }
    void SetControlChecked(std::string_view id, bool checked) override
    {
        Log.push_back(std::string(id) + (checked ? " on" : " off"));
    }
    void SetControlItemIndex(std::string_view id, std::int32_t index) override
    {
        Log.push_back(std::string(id) + "#" + std::to_string(index));
    }
    bool IsComboBox(std::string_view id) override
    {
        return id.starts_with("Self collision m") || id.starts_with("Self collision d");
    }
    std::optional<std::size_t> ActiveVertexCount() override { return VertexCount; }
    void SelectVertices(const TVertexList& indexes, bool show) override
    {
        // Points means the selection is shown, colours that it is set without showing the points.
        // The indexes follow in the order given.
        std::string text = show ? "points" : "colours";
        for (std::int32_t i : indexes)
            text.append(1, ' ').append(std::to_string(i));
        Log.push_back(text);
    }
    void HideSelection() override { Log.push_back("hide"); }
    void ShowMessage(const std::string& text) override { Messages.push_back(text); }
    // Depth counts the open phases and MaxDepth keeps the deepest nesting, so a test can tell a
    // nested phase from two in a row.
    void BeginBusy() override { MaxDepth = std::max(MaxDepth, ++Depth); }
    void EndBusy() override { --Depth; }
    bool NoCollisions() override { return FlagNoCollisions; }
    bool UseCachedSprings() override { return FlagCachedSprings; }
    bool ImportEnabled(TOperation) override { return ClothEnabled; }
    void FinishReplay() override { Log.push_back("finish"); }
    bool StopReplay() override { return Closing; }
    // Null when no history is kept. The pointer leads into Lines, so it is good until Lines is
    // reset or the target is assigned anew.
    const std::vector<std::string>* History() override { return Lines ? &*Lines : nullptr; }
    // The count goes with the last text so that a new message can be recognised even when it
    // repeats the one before.
    TTold Told() override { return {Messages.size(), Messages.empty() ? std::string() : Messages.back()}; }

    bool Closing = false; ///< the program closes
    /// The session's history, when the target keeps one: the commands write their lines into it.
    std::optional<std::vector<std::string>> Lines;
    std::vector<std::string> Entries{"Figure:Body[Collision]", "Dress[Cloth]"};
    // No value means no active mesh, which is not the same as a mesh with 0 vertices.
    std::optional<std::size_t> VertexCount = 10;
    bool FlagNoCollisions = false, FlagCachedSprings = false, ClothEnabled = true;
    std::vector<std::string> Log, Messages;
    int Depth = 0, MaxDepth = 0;
};

/// A dispatcher whose every command writes "run <operation>" into the target's log.
class TReplayTest : public ::testing::Test
{
protected:
    // Registers a command for each operation whose replay row has one. Change item index leaves no
    // run entry in the logs below: the replay carries it out by selecting the item.
    TReplayTest()
    {
        for (const auto& schema : OperationSchemas())
            if (ReplayRow(schema.Operation).Command)
                FDispatcher.Register(schema.Operation,
                                     {nullptr, [this, name = std::string(schema.Name)](const TRecord&) {
                                          FTarget.Log.push_back("run " + name);
                                          // With a history kept, the command adds a line of its
                                          // name and empty brackets. That is enough for the
                                          // replayed line to count as applied, so the check goes
                                          // by the operation and not by its values.
                                          if (FTarget.Lines)
                                              FTarget.Lines->push_back(name + "()");
                                      }});
    }
    // Runs after each test of this fixture, so a replay that stops, is refused or is closed must
    // still pair BeginBusy with EndBusy.
    void TearDown() override { EXPECT_EQ(FTarget.Depth, 0) << "the busy phase ended"; }

    /// The log entries that run a command.
    std::vector<std::string> Runs() const
    {
        // Item selections are kept beside the commands, in log order; control settings, points and
        // hide entries are dropped.
        std::vector<std::string> runs;
        for (const auto& entry : FTarget.Log)
            if (entry.starts_with("run ") || entry.starts_with("select "))
                runs.push_back(entry);
        return runs;
    }

    TLogTarget FTarget;
    TReplayDispatcher FDispatcher;
};

TEST_F(TReplayTest, SoftAndSelectionStepsComeInTheirOrderAroundTheCommand)
{
    // An item selection, a command with soft selection on, one with it off, and one that shows
    // colours instead of points.
    const std::vector<std::string> lines{
        RecordChangeItemIndex("Dress[Cloth]"),
        RecordNailToCollision(0.25f, {true, 4}, {1, 3}),
        RecordCreateElastic(false, 120, true, false, {false, 2}, {0}),
        RecordVertexOperation(opNoCollideForCurrentCollision, {9}),
    };
    const TReplayResult result = FDispatcher.Replay(FTarget, lines);
    EXPECT_EQ(result.End, TReplayEnd::reCompleted);
    // The item selection counts as a line too. The target keeps no history here, so a line counts
    // once it has been carried out.
    EXPECT_EQ(result.LinesApplied, 4u);
    EXPECT_TRUE(FTarget.Messages.empty());
    // For the third line the recorded state of the soft box is off, so the same off entry appears
    // twice, first to clear the box and then to restore its state. A hide follows a command that
    // showed points, and finish comes once, after the last line.
    const std::vector<std::string> expected{
        "select Dress[Cloth]",
        // The box is off while values and selection are set, and takes the recorded state last.
        "Soft selection extension iterations off", "Group soft=0.25", "Soft selection iterations=4",
        "points 1 3", "Soft selection extension iterations on", "run Nail to collision", "hide",
        // The radio button before the values.
        "Soft selection extension iterations off", "Softness per cent on", "Per cent value=120",
        "Scale horizontal on", "Scale vertical off", "Soft selection iterations=2", "points 0",
        "Soft selection extension iterations off", "run Create softness pour cent", "hide",
        // Colours only: the points are neither shown nor hidden.
        "colours 9", "run No collide for current collision", "finish"};
    EXPECT_EQ(FTarget.Log, expected);
    // One busy phase covers the whole replay; a further phase for each line inside it would give
    // 2.
    EXPECT_EQ(FTarget.MaxDepth, 1);
}

struct TSkipCase
{
    // Becomes part of the test name, so GoogleTest needs it to be letters and digits.
    const char* Name;
    bool NoCollisions, CachedSprings;
    std::vector<std::string> Runs;
};

class TReplaySkipTest : public TReplayTest, public ::testing::WithParamInterface<TSkipCase>
{
};

TEST_P(TReplaySkipTest, FlagsPassTheirOperationsOver)
{
    FTarget.FlagNoCollisions = GetParam().NoCollisions;
    FTarget.FlagCachedSprings = GetParam().CachedSprings;
    const std::vector<std::string> lines{
        RecordImportCollision({0.2f, 0.6f, true, false}),
        RecordVertexOperation(opNoCollideForCurrentCollision, {1}),
        RecordRigidityExtension(3, 0.01f, false, {}, {2}),
        RecordRigidityNeighborhood({}, {}, {2}),
        RecordVertexOperation(opFixedVertices, {4}),
    };
    const TReplayResult result = FDispatcher.Replay(FTarget, lines);
    EXPECT_EQ(result.End, TReplayEnd::reCompleted);
    // A line passed over because of a flag still counts as applied: with NoCollisions three
    // commands run, yet the count is five.
    EXPECT_EQ(result.LinesApplied, lines.size());
    EXPECT_EQ(Runs(), GetParam().Runs);
}

// NoCollisions drops the two collision operations and CachedSprings the two rigidity ones; Fixed
// vertices depends on neither flag and runs in each case.
INSTANTIATE_TEST_SUITE_P(
    Flags, TReplaySkipTest,
    ::testing::Values(TSkipCase{"None",
                                false,
                                false,
                                {"run Import collision", "run No collide for current collision",
                                 "run Rigidity vertices extension", "run Rigidity vertices neighborhood",
                                 "run Fixed vertices"}},
                      TSkipCase{"NoCollisions",
                                true,
                                false,
                                {"run Rigidity vertices extension", "run Rigidity vertices neighborhood",
                                 "run Fixed vertices"}},
                      TSkipCase{"DirectSprings",
                                false,
                                true,
                                {"run Import collision", "run No collide for current collision",
                                 "run Fixed vertices"}}),
    [](const auto& info) { return std::string(info.param.Name); });

// Each damaged second line stops the replay there with its line number; the first line stays done
// and nothing of the damaged line reaches the window.
struct TDamagedCase
{
    const char* Name;
    // A std::string and not a const char*, because one case has a zero byte inside, at which a C
    // string would end.
    std::string Line;
    const char* Reason; ///< a piece of the message
};

class TDamagedReplayTest : public TReplayTest, public ::testing::WithParamInterface<TDamagedCase>
{
};

TEST_P(TDamagedReplayTest, StopsAtTheLineKeepingTheOnesBefore)
{
    // The damaged line stands between two good ones, so the test sees both that the work before it
    // is kept and that the line after it does not run.
    const std::vector<std::string> lines{RecordVertexOperation(opFixedVertices, {1}), GetParam().Line,
                                         RecordVertexOperation(opAnimatedByHost, {2})};
    const TReplayResult result = FDispatcher.Replay(FTarget, lines);
    EXPECT_EQ(result.End, TReplayEnd::reStopped);
    EXPECT_EQ(result.LinesApplied, 1u);
    ASSERT_EQ(FTarget.Messages.size(), 1u);
    EXPECT_TRUE(FTarget.Messages[0].starts_with(std::string(cNotCompatibleMessage) + " (line 2: "))
        << FTarget.Messages[0];
    EXPECT_NE(FTarget.Messages[0].find(GetParam().Reason), std::string::npos) << FTarget.Messages[0];
    const std::vector<std::string> expected{"points 1", "run Fixed vertices", "hide"};
    EXPECT_EQ(FTarget.Log, expected);
}

// Index 10 is well formed and fails against the target's 10 vertices, whose indexes are 0 to 9;
// the other lines fail while they are read. 1e300 would fit a double but not a single, and the s
// suffix keeps the zero byte of BinaryBytes and what follows it.
INSTANTIATE_TEST_SUITE_P(
    Lines, TDamagedReplayTest,
    ::testing::Values(
        TDamagedCase{"WrongPieceCount", "Fixed vertices(Selected vertices:[1];Extra:1)", ""},
        TDamagedCase{"Truncated", "Nail to collision(Slack:0.1;Soft selection:tr", ""},
        TDamagedCase{"UnknownOperation", "Fold sleeves(Selected vertices:[1])", ""},
        TDamagedCase{"PrefixOfAName", "Self collision by(Detection distance:1;Selected vertices:[])", ""},
        TDamagedCase{"IndexBeyondTheMesh", "Add layer(Collision distance:0.2;Selected vertices:[3,10])",
                     "vertex 10 is beyond the 10 vertices"},
        TDamagedCase{"NegativeIndex", "Fixed vertices(Selected vertices:[-1])", ""},
        TDamagedCase{"HugeIndex", "Fixed vertices(Selected vertices:[99999999999])", ""},
        TDamagedCase{"HugeNumber",
                     "Apply collision distance(Distance:1e300;Soft selection:false;"
                     "Extension iterations:1;Selected vertices:[1])",
                     ""},
        TDamagedCase{"NotANumber", "Vertices interaction(Slack:nan)", ""},
        TDamagedCase{"BinaryBytes", "Fixed vertices(Selected vertices:[1\0,2])"s, ""},
        TDamagedCase{"WrongBoolean",
                     "Import collision(Collision distance:0.2;Friction:0.6;Use animation:yes;"
                     "Make it compatible:false)",
                     ""}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TReplayTest, AMissingCommandStopsAsNotAvailableBeforeTheLineChangesAnything)
{
    FDispatcher.Unregister(opRigidityVerticesExtension);
    const std::vector<std::string> lines{RecordVertexOperation(opFixedVertices, {1}),
                                         RecordRigidityExtension(5, 0.01f, true, {true, 3}, {2})};
    const TReplayResult result = FDispatcher.Replay(FTarget, lines);
    EXPECT_EQ(result.End, TReplayEnd::reStopped);
    EXPECT_EQ(result.LinesApplied, 1u);
    ASSERT_EQ(FTarget.Messages.size(), 1u);
    EXPECT_EQ(
        FTarget.Messages[0],
        "\"Rigidity vertices extension\" is not available in this version: the replay stops at line 2.");
    EXPECT_EQ(FTarget.Log.back(), "hide") << "no control of line 2 was set";
}

TEST_F(TReplayTest, HandlerCheckAndMissingMeshStopAsNotCompatible)
{
    // An unknown "Current collision" for the hair: its handler refuses before anything changes.
    FDispatcher.Register(
        opGenerateSprings,
        {[](const TRecord& r) -> std::optional<std::string> {
             // The first half of a handler is a check that returns a reason to refuse, or no value
             // to accept. It runs before a control is set. Label 1 is the Current collision value,
             // here Chair.
             if (r.Label(1) != "Body")
                 return std::string(1, '"').append(r.Label(1)).append("\" is no collision item");
             return std::nullopt;
         },
         [this](const TRecord&) { FTarget.Log.push_back("run springs"); }});
    auto springs = RecordGenerateSprings("Hair", 0.1f, "Chair", {}, {1}, {2});
    // The item line springs[0] is left out, so the log stays empty unless the refused line itself
    // changes something.
    TReplayResult result = FDispatcher.Replay(FTarget, std::vector<std::string>{springs[1]});
    EXPECT_EQ(result.End, TReplayEnd::reStopped);
    EXPECT_EQ(FTarget.Messages.back(),
              std::string(cNotCompatibleMessage) + " (line 1: \"Chair\" is no collision item)");
    EXPECT_TRUE(FTarget.Log.empty());

    // With no active mesh even index 0 is refused, and again before the log gets an entry.
    FTarget.VertexCount.reset();
    result =
        FDispatcher.Replay(FTarget, std::vector<std::string>{RecordVertexOperation(opFixedVertices, {0})});
    EXPECT_EQ(result.End, TReplayEnd::reStopped);
    EXPECT_NE(FTarget.Messages.back().find("no active mesh"), std::string::npos);
    EXPECT_TRUE(FTarget.Log.empty());
}

TEST_F(TReplayTest, LabelsWithSeparatorsNameTheirEntryWithoutTheKindTag)
{
    // The record of the first label lacks the part up to its colon and the kind tag, as the text
    // checked below shows, but it must still find the full entry and not the plain Suit beside it.
    FTarget.Entries = {"Figure:Body[Collision]", "Suit: blue (2); a[Cloth]", "Suit"};
    const std::vector<std::string> lines{RecordChangeItemIndex("Suit: blue (2); a"),
                                         RecordChangeItemIndex("Figure:Body"),
                                         RecordChangeItemIndex("Nothing")};
    const TReplayResult result = FDispatcher.Replay(FTarget, lines);
    EXPECT_EQ(result.End, TReplayEnd::reCompleted);
    EXPECT_EQ(lines[0], "Change item index(Index: blue (2); a)");
    // The label Nothing matches no entry: it logs no selection, and the replay goes on to finish.
    const std::vector<std::string> expected{"select Suit: blue (2); a[Cloth]",
                                            "select Figure:Body[Collision]", "finish"};
    EXPECT_EQ(FTarget.Log, expected);
}

TEST_F(TReplayTest, ADisabledClothButtonEndsTheReplaySilently)
{
    FTarget.ClothEnabled = false;
    const std::vector<std::string> lines{RecordVertexOperation(opFixedVertices, {1}), RecordImportCloth({}),
                                         RecordVertexOperation(opFixedVertices, {2})};
    const TReplayResult result = FDispatcher.Replay(FTarget, lines);
    // The silent end sets a stop without a message apart from reStopped, which reports one. The
    // import and the line after it are left out of the count.
    EXPECT_EQ(result.End, TReplayEnd::reStoppedSilent);
    EXPECT_EQ(result.LinesApplied, 1u);
    EXPECT_TRUE(FTarget.Messages.empty());
}

// A close asked for while a line's command waits on the host: the command unwinds without recording
// its line, and the replay says it stopped at that line, not after it; a command that ran to its end
// before the close counts. Either way nothing is laid out again for a closing program.
TEST_F(TReplayTest, AClosePartWayThroughALineCountsOnlyWhatRan)
{
    for (const bool recorded : {false, true}) {
        SCOPED_TRACE(recorded ? "the import ran to its end" : "the import was cut short");
        // Assigned in place, since the registered commands hold the fixture's address and reach
        // this same member. The log, flags and history of the first pass are gone afterwards.
        FTarget = TLogTarget();
        // An empty but present history lets the replay see whether a command wrote its line.
        FTarget.Lines.emplace();
        FDispatcher.Register(opImportCloth, {nullptr, [this, recorded](const TRecord&) {
                                                 if (recorded)
                                                     FTarget.Lines->push_back(RecordImportCloth({}));
                                                 FTarget.Closing = true;
                                             }});
        const std::vector<std::string> lines{RecordVertexOperation(opFixedVertices, {1}),
                                             RecordImportCloth({})};
        const TReplayResult result = FDispatcher.Replay(FTarget, lines);
        // The import is the last line: once it is recorded nothing is left to do, and the replay
        // counts as completed in spite of the close.
        EXPECT_EQ(result.End, recorded ? TReplayEnd::reCompleted : TReplayEnd::reStoppedSilent);
        EXPECT_EQ(result.LinesApplied, recorded ? 2u : 1u);
        EXPECT_EQ(std::count(FTarget.Log.begin(), FTarget.Log.end(), "finish"), 0);
    }
}

// A line counts as applied only when its command made what it records, which the command shows by
// writing that line again: an import the host refused (told, and the replay goes on), one the close
// cut short (the replay stops there), and one that left only a line of another operation (the host
// list asked again after it) are not counted; the lines after a refused one still run. A line the
// replay went past is named as failed with what its command told, so that the lines gone through
// (applied or failed) stay the place a restart resumes from.
struct TMadeCase
{
    const char* Name;
    std::vector<std::string> Writes; ///< the lines the import's command writes
    bool Closes;                     ///< the close comes while it runs
    TReplayEnd End;
    std::size_t Applied;
    std::size_t Runs;   ///< the commands that ran
    const char* Tells;  ///< what the import's command tells, or null
    const char* Failed; ///< the reason line 2 is named as failed with, or null
};
// GoogleTest finds this by argument type and prints the name of the case instead of the raw bytes
// of the struct.
void PrintTo(const TMadeCase& c, std::ostream* os)
{
    *os << c.Name;
}

class TMadeLineTest : public TReplayTest, public ::testing::WithParamInterface<TMadeCase>
{
};

TEST_P(TMadeLineTest, CountsOnlyTheLinesWhoseCommandMadeWhatTheyRecord)
{
    const TMadeCase& c = GetParam();
    FTarget.Lines.emplace();
    // Takes the place of the command registered by the fixture. The case is captured by reference,
    // which holds because GoogleTest keeps the parameter for the whole test.
    FDispatcher.Register(opImportCollision, {nullptr, [this, &c](const TRecord&) {
                                                 FTarget.Log.push_back("run Import collision");
                                                 if (c.Tells)
                                                     FTarget.ShowMessage(c.Tells);
                                                 FTarget.Lines->insert(FTarget.Lines->end(), c.Writes.begin(),
                                                                       c.Writes.end());
                                                 FTarget.Closing = c.Closes;
                                             }});
    const std::vector<std::string> lines{RecordVertexOperation(opFixedVertices, {1}),
                                         RecordImportCollision({}),
                                         RecordVertexOperation(opFixedVertices, {2})};
    const TReplayResult result = FDispatcher.Replay(FTarget, lines);
    EXPECT_EQ(result.End, c.End);
    EXPECT_EQ(result.LinesApplied, c.Applied);
    EXPECT_EQ(Runs().size(), c.Runs);
    EXPECT_EQ(FTarget.Messages.size(), c.Tells ? 1u : 0u) << "the replay itself tells nothing";
    if (c.Failed == nullptr) {
        EXPECT_TRUE(result.Failures.empty());
        // Without a failure the lines gone through are just the applied ones; a line cut short by
        // the close is in neither group.
        EXPECT_EQ(result.LinesDone(), c.Applied);
        return;
    }
    ASSERT_EQ(result.Failures.size(), 1u);
    EXPECT_EQ(result.Failures[0].LineNumber, 2u);
    EXPECT_EQ(result.Failures[0].Operation, "Import collision");
    EXPECT_EQ(result.Failures[0].Reason, c.Failed);
    // Applied and failed lines add up: 2 and 1 make 3, the full length, so a restart from there
    // would not repeat the refused line.
    EXPECT_EQ(result.LinesDone(), lines.size());
}

INSTANTIATE_TEST_SUITE_P(
    Imports, TMadeLineTest,
    ::testing::Values(
        TMadeCase{
            "Made", {RecordImportCollision({})}, false, TReplayEnd::reCompleted, 3, 3, nullptr, nullptr},
        TMadeCase{"RefusedByTheHost",
                  {},
                  false,
                  TReplayEnd::reCompleted,
                  2,
                  3,
                  "The file holds no vertices.",
                  "The file holds no vertices."},
        TMadeCase{"MadeNothingSilently",
                  {},
                  false,
                  TReplayEnd::reCompleted,
                  2,
                  3,
                  nullptr,
                  "its command made nothing"},
        TMadeCase{"OnlyAnotherOperationsLine",
                  {RecordChangeItemIndex("Body")},
                  false,
                  TReplayEnd::reCompleted,
                  2,
                  3,
                  nullptr,
                  "its command made nothing"},
        TMadeCase{"CutByTheClose", {}, true, TReplayEnd::reStoppedSilent, 1, 2, nullptr, nullptr},
        TMadeCase{"MadeThenTheClose",
                  {RecordImportCollision({})},
                  true,
                  TReplayEnd::reStoppedSilent,
                  2,
                  2,
                  nullptr,
                  nullptr}),
    [](const auto& info) { return std::string(info.param.Name); });

// The lines the replay went past stay named whatever ends it: a later damaged line, the close, a
// disabled import button. A label the scene list lacks selects nothing and is named too, and the
// lines after it still run.
TEST_F(TReplayTest, FailedLinesStayNamedWhateverEndsTheReplay)
{
    // Without a history the replay could not see that the command below writes nothing, and would
    // count its line as applied.
    FTarget.Lines.emplace();
    FDispatcher.Register(opNailToCollision, {nullptr, [this](const TRecord&) {
                                                 FTarget.ShowMessage("No collision item under the points.");
                                             }});
    // Two failures and one success: Chair is not among the target's entries, Nail to collision
    // tells something but writes no line, and Fixed vertices writes its own.
    const std::vector<std::string> start{RecordChangeItemIndex("Chair"),
                                         RecordNailToCollision(0.25f, {false, 1}, {1}),
                                         RecordVertexOperation(opFixedVertices, {2})};
    // Shared by the three endings. A failing ASSERT in here returns from the lambda, not from the
    // test.
    const auto expectFailures = [](const TReplayResult& result) {
        ASSERT_EQ(result.Failures.size(), 2u);
        EXPECT_EQ(result.Failures[0].LineNumber, 1u);
        EXPECT_EQ(result.Failures[0].Reason, "the scene list has no item \"Chair\"");
        EXPECT_EQ(result.Failures[1].LineNumber, 2u);
        EXPECT_EQ(result.Failures[1].Operation, "Nail to collision");
        EXPECT_EQ(result.Failures[1].Reason, "No collision item under the points.");
        EXPECT_EQ(result.LinesApplied, 1u);
        EXPECT_EQ(result.LinesDone(), 3u);
    };
    {
        // The target is not reset between the blocks, so the same message is told again in each
        // one and must still be taken as the reason.
        SCOPED_TRACE("a damaged line after them");
        std::vector<std::string> lines = start;
        lines.push_back("Fixed vertices(Selected vertices:[1];Extra:1)");
        const TReplayResult result = FDispatcher.Replay(FTarget, lines);
        EXPECT_EQ(result.End, TReplayEnd::reStopped);
        // The line that stops the replay is reported in Message and does not join the failures,
        // which stay at two.
        EXPECT_TRUE(result.Message.starts_with(std::string(cNotCompatibleMessage) + " (line 4: "));
        expectFailures(result);
    }
    {
        SCOPED_TRACE("a disabled import button after them");
        std::vector<std::string> lines = start;
        lines.push_back(RecordImportCloth({}));
        FTarget.ClothEnabled = false;
        const TReplayResult result = FDispatcher.Replay(FTarget, lines);
        FTarget.ClothEnabled = true;
        EXPECT_EQ(result.End, TReplayEnd::reStoppedSilent);
        // The user is told nothing of the stop, but the result still holds its reason with line
        // number and operation.
        EXPECT_EQ(result.StopReason, "line 4 (Import cloth): its import button is disabled");
        expectFailures(result);
    }
    {
        SCOPED_TRACE("the close after them");
        FDispatcher.Register(opFixedVertices,
                             {nullptr, [this](const TRecord&) {
                                  FTarget.Lines->push_back(RecordVertexOperation(opFixedVertices, {2}));
                                  FTarget.Closing = true;
                              }});
        std::vector<std::string> lines = start;
        lines.push_back(RecordVertexOperation(opFixedVertices, {3}));
        const TReplayResult result = FDispatcher.Replay(FTarget, lines);
        EXPECT_EQ(result.End, TReplayEnd::reStoppedSilent);
        EXPECT_TRUE(result.StopReason.empty());
        expectFailures(result);
    }
}

// Puts a text into a file inside a test folder of its own. The file is named after the running
// test, so it suits plain tests: the name of a parameterised one contains a slash, which would be
// taken as a folder.
class TFile
{
public:
    explicit TFile(const std::string& text)
        : FPath(FFolder / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".rip"))
    {
        // Binary mode keeps the line breaks as given. The temporary stream closes at the end of
        // the statement, so the text is written out before the path is used.
        std::ofstream(FPath, std::ios::binary) << text;
    }
    const std::filesystem::path& Path() const { return FPath; }

private:
    testsupport::TTestFolder FFolder{"tl-replay-file"}; ///< first: the file's name is in it
    std::filesystem::path FPath;
};

TEST_F(TReplayTest, RecordedImportsReplayOncePerRunAndNeedTheSceneList)
{
    const TFile file(HistoryFileText(std::vector<std::string>{RecordVertexOperation(opFixedVertices, {1})}) +
                     "Fixed vertices(Selected vertices:[1,\r\n");
    // Passed to each call and changed by it: a refused start leaves it false, a started replay
    // sets it even if it stops part way, and from then on a full replay is refused.
    bool replaying = false;

    // An empty scene list is refused with its own message, and the flag stays false so that the
    // request can be made again.
    FTarget.Entries.clear();
    TReplayResult result = ReplayRecordedImports(FDispatcher, FTarget, file.Path(), std::nullopt, replaying);
    EXPECT_EQ(result.End, TReplayEnd::reRefused);
    EXPECT_EQ(FTarget.Messages.back(), cHostListFirstMessage);
    EXPECT_FALSE(replaying);

    FTarget.Entries = {"Dress"};
    result = ReplayRecordedImports(FDispatcher, FTarget, file.Path().string() + "x", std::nullopt, replaying);
    EXPECT_EQ(result.End, TReplayEnd::reRefused);
    EXPECT_NE(FTarget.Messages.back().find("cannot be read"), std::string::npos);

    // The damaged last line: the line before it is replayed, then the replay stops there.
    result = ReplayRecordedImports(FDispatcher, FTarget, file.Path(), std::nullopt, replaying);
    EXPECT_EQ(result.End, TReplayEnd::reStopped);
    EXPECT_EQ(result.LinesApplied, 1u);
    EXPECT_TRUE(FTarget.Messages.back().starts_with(std::string(cNotCompatibleMessage) + " (line 2: "));
    EXPECT_TRUE(replaying);

    // The counts before the repeated request, which must add neither a log entry nor a message.
    const std::size_t logged = FTarget.Log.size(), told = FTarget.Messages.size();
    result = ReplayRecordedImports(FDispatcher, FTarget, file.Path(), std::nullopt, replaying);
    EXPECT_EQ(result.End, TReplayEnd::reRefused);
    EXPECT_EQ(FTarget.Log.size(), logged);
    EXPECT_EQ(FTarget.Messages.size(), told);
    EXPECT_EQ(FTarget.MaxDepth, 2) << "the replay's own busy phase nests in the request's";
}

TEST_F(TReplayTest, PanelLoadSetsOnlyThatPanelsValuesAndTheLastLineWins)
{
    TSimulationParameterValues first, second;
    first.NbIterations = 3;
    second.NbIterations = 7;
    second.Gravity = 0.5f;
    const TFile file(HistoryFileText(std::vector<std::string>{
        RecordSimulationParameters(first), RecordVertexOperation(opFixedVertices, {1}),
        RecordRigidityExtension(4, 0.5f, false, {true, 6}, {1}), RecordSimulationParameters(second)}));
    bool replaying = true; // a panel load works after a full replay too
    TReplayResult result =
        ReplayRecordedImports(FDispatcher, FTarget, file.Path(), TPanelId::piForcesAndSprings, replaying);
    EXPECT_EQ(result.End, TReplayEnd::reCompleted);
    // The rigidity line gives just its control values, in the order of a replay: no points are
    // selected, no command runs and there is no finish.
    const std::vector<std::string> forces{"Soft selection extension iterations off",
                                          "Rigidify extension count=4",
                                          "Rigidify extension softness=0.5",
                                          "Spring reduction off",
                                          "Soft selection iterations=6",
                                          "Soft selection extension iterations on"};
    EXPECT_EQ(FTarget.Log, forces);

    FTarget.Log.clear();
    result = ReplayRecordedImports(FDispatcher, FTarget, file.Path(), TPanelId::piSimulate, replaying);
    EXPECT_EQ(result.LinesApplied, 2u);
    // Two lines of 12 controls each. Gravity is the fourth pair, so it stands at 3 and at 12 + 3 =
    // 15; Nb iterations is the tenth, at 12 + 9 = 21. Both lines are set in turn, and the later
    // values remain.
    ASSERT_EQ(FTarget.Log.size(), 24u);
    EXPECT_EQ(FTarget.Log[3], "Gravity value=0");
    EXPECT_EQ(FTarget.Log[12 + 3], "Gravity value=0.5");
    EXPECT_EQ(FTarget.Log.back(), "Fast animation refinement=0");
    EXPECT_EQ(FTarget.Log[12 + 9], "Nb iterations=7");
}

TEST(RipVerticesTest, ChoosingAnEntrySelectsItsVerticesOnTheNearestItem)
{
    TRipVerticesPage page;
    // Positions count from 0 here, unlike in the replay's messages. The item lines at 0 and 2 get
    // no entry but keep their numbers, so the captions run 1, 3, 4.
    page.Assign({RecordChangeItemIndex("Figure:Body[Collision]"), RecordImportCloth({}),
                 RecordChangeItemIndex("Dress"), RecordSelfCollisionByExtension(1, {}),
                 RecordVertexOperation(opFixedVertices, {0, 1, 2})});
    std::vector<std::string> captions;
    for (const auto& entry : page.Entries())
        captions.push_back(entry.Caption());
    EXPECT_EQ(captions, (std::vector<std::string>{"1:Import cloth", "3:Self collision by extension",
                                                  "4:Fixed vertices"}));

    // Choose takes the number shown in the caption. An import gives no value, which is not the
    // same as the empty list of entry 3.
    EXPECT_FALSE(page.Choose(1).Vertices) << "an import carries no selection";
    const TRipChoice empty = page.Choose(3);
    ASSERT_TRUE(empty.Vertices);
    EXPECT_TRUE(empty.Vertices->empty());
    // The label comes from the closest item line above, at position 2, not from the Figure line at
    // 0.
    EXPECT_EQ(empty.ItemLabel, "Dress");
    EXPECT_EQ(page.Choose(4).Vertices, (TVertexList{0, 1, 2}));

    // A selection of the whole mesh is a selection; an index beyond the mesh is refused.
    EXPECT_FALSE(CheckRipSelection({0, 1, 2}, 3));
    // With 3 vertices the indexes end at 2, so 3 is refused. No value means that the selection
    // fits.
    EXPECT_EQ(CheckRipSelection({0, 3}, 3), std::optional<std::string>(cTooManyVerticesMessage));
    EXPECT_EQ(CheckRipSelection({0, 1, 2}, 2), std::optional<std::string>(cTooManyVerticesMessage));
}

TEST(RipVerticesTest, ADamagedFileLeavesTheLastLines)
{
    TRipVerticesPage page;
    page.Assign({RecordVertexOperation(opFixedVertices, {5})});
    const TFile file("Fixed vertices(Selected vertices:[1])\r\nFixed vertices(Selected vertices:[x])\r\n");
    const auto refused = page.Open(file.Path());
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->starts_with(std::string(cNotCompatibleMessage) + " (line 2: ")) << *refused;
    EXPECT_EQ(page.Lines(), (std::vector<std::string>{RecordVertexOperation(opFixedVertices, {5})}));
}

} // namespace
} // namespace tl::app
