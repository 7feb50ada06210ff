// The history bound to the window's core: restart and restore, the recorded-imports box, the
// history page's rewrite, and the RIP-vertices page's memories.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <unistd.h>

#include "app/editing/history/HistoryList.h"
#include "app/editing/history/SceneReplay.h"
#include "app/editing/selection/SelectionPoints.h"
#include "app/window/panels/HistoryPage.h"
#include "app/window/panels/HistoryPageWidgets.h"
#include "app/window/MainWindow.h"
#include "app/window/panels/SelectionPanel.h"
#include "scene/objects/Objects.h"
#include "simulation/CollisionItem.h"
#include "tests/app/WindowTestSupport.h"
#include "tests/app/editing/selection/SelectionFixtures.h"

namespace tl::app {
namespace {

using testing::ReadFile;
using testing::TFormFixture;
using testing::WriteFile;
using enum TOperation;
namespace fs = std::filesystem;

// Runs a history page on the base fixture's form with the outside world replaced: the helper's
// command line lands in Services.Started, messages in ScriptedGui, and the end of the process is a
// counter. Most tests prepare files and service answers, call Start, drive the page and then read
// back the form, the messages and the files under Root. Whatever the restore timer is to read must
// be in place before Start.
class THistoryPageTest : public TFormFixture
{
protected:
    THistoryPageTest() : Page(*Form)
    {
        // The restart derives two paths from this folder, the helper's and the program's own.
        Page.FProgramPath = "/opt/tressloom";
        // Counting instead of ending lets a test go on after RestartScene and tell whether the
        // restart got that far.
        Page.FEndProcess = [this] { ++Ended; };
    }
    // This gives the path and does not create the folder; tests that write into it first call
    // create_directories.
    [[nodiscard]] fs::path Recorded() const { return Root.Path() / "Recorded Imports"; }
    [[nodiscard]] const std::vector<std::string>& Messages() const { return Services.ScriptedGui.Messages; }
    /// The page's widgets in window, a 5 x 5 grid as the active item and the vertex selection open.
    TSelectionBinding& OpenSelectionOnGrid(TMainWindow& window, simulation::TCollisionItem& grid)
    {
        AddHistoryWidgets(window, Page);
        editing::test::AddGrid(grid, 5, 0.4f);
        editing::test::FinishMesh(grid);
        // The form keeps a plain pointer to the caller's grid. It is set before the panel opens,
        // so that the selection opens on this mesh, and the caller must clear it before its grid
        // goes out of scope.
        Form->FActiveSceneItem = &grid;
        Form->ToggleVerticesSelectionPanel();
        return window.Selection().Binding();
    }

    // A member of the derived class, so it is destroyed before the base fixture's members.
    THistoryPage Page;
    int Ended = 0;
};

// Two attempts on the same form: first the helper is refused, then it starts. The refused one must
// leave the program running and usable for the second.
TEST_F(THistoryPageTest, RestartSavesTheSessionStartsTheHelperAndEndsWithoutTheClose)
{
    Services.HostListReply = "NumFrames : 30\nGenesis\n";
    fs::create_directories(Exchange());
    // The file starts empty, so the "DAZ" line found in it later can only come from the restart.
    WriteFile(Exchange() / "Daz Host.txt", "");
    Start();
    Form->FHistory = {RecordChangeItemIndex("Genesis"), RecordVertexOperation(opFixedVertices, {1, 2})};
    // Gives the first memory something to save, for the check of Memory1.verts below.
    Form->FMemory1.Add(4);

    Services.StartAnswer = false;
    Page.RestartScene();
    EXPECT_EQ(Ended, 0) << "a helper that did not start keeps the program";
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0], "The restart program cannot be started: refused by the test");

    Services.StartAnswer = true;
    Page.RestartScene();
    EXPECT_EQ(Ended, 1);
    EXPECT_EQ(ReadFile(Recorded() / "Restore.rip"), HistoryFileText(Form->FHistory));
    EXPECT_EQ(ReadFile(Exchange() / "Daz Host.txt"), "DAZ\r\n");
    EXPECT_TRUE(fs::exists(Exchange() / "Memory1.verts"));
    // The session goes to Restore.rip alone; the restart must not leave a Last.rip as well.
    EXPECT_FALSE(fs::exists(Recorded() / "Last.rip"));
    // The helper gets this process's id, the program to start and the argument "restore", which
    // the new process receives as its own.
    const std::vector<std::string> helper{"/opt/tressloom/tressloom-restart", std::to_string(::getpid()),
                                          "/opt/tressloom/tressloom", "restore"};
    EXPECT_EQ(Services.Started.back(), helper);
}

// The memories the restart saves go to their own files, never through a link into a user's file;
// a memory file that cannot be written is named and the program is not restarted without it.
TEST_F(THistoryPageTest, RestartWritesTheMemoriesSafelyOrStaysWithAMessage)
{
    Start();
    Form->FMemory1.Add(4);
    Form->FMemory2.Add(5);
    const fs::path outside = Root.Path() / "user's file";
    WriteFile(outside, "keep");
    // Memory 2's file name is a link to a file outside the exchange folder. Writing through it
    // would replace "keep".
    fs::create_symlink(outside, Exchange() / "Memory2.verts");
    WriteFile(Exchange() / "Memory1.verts", "an earlier memory");
    // Memory 1's file loses its write permission, so its save must fail and leave the earlier
    // text.
    fs::permissions(Exchange() / "Memory1.verts", fs::perms::owner_read | fs::perms::group_read);
    // Holds the same single vertex as FMemory2, to produce the text the file should have.
    foundation::TIntegerList second;
    second.Add(5);

    Services.StartAnswer = true;
    Page.RestartScene();
    // StartAnswer would allow the start, so the failed memory alone must hold back both the helper
    // and the end of the process.
    EXPECT_EQ(Ended, 0);
    EXPECT_TRUE(Services.Started.empty());
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_NE(Messages()[0].find("Memory1.verts"), std::string::npos) << Messages()[0];
    EXPECT_NE(Messages()[0].find("read-only"), std::string::npos) << Messages()[0];
    EXPECT_EQ(ReadFile(Exchange() / "Memory1.verts"), "an earlier memory");
    EXPECT_EQ(ReadFile(outside), "keep");
    // The link itself is replaced by a plain file with the memory in it. Memory 2 is saved
    // although memory 1 failed: one failure does not skip the other.
    EXPECT_FALSE(fs::is_symlink(Exchange() / "Memory2.verts"));
    EXPECT_EQ(ReadFile(Exchange() / "Memory2.verts"), second.SaveToString());
}

// The restart as a whole: what one form saves, the next form on the same root, started with the
// helper's one argument, replays.
TEST_F(THistoryPageTest, ARestartedFormRestoresTheSession)
{
    Services.HostListReply = "NumFrames : 30\nGenesis\n";
    Start();
    Form->Control("Nb iterations").SetValue(9);
    Form->Control("Gravity value").SetValue(-2);
    // The parameter record is taken from the controls after 9 and -2 were set, so these values can
    // reach the second form through the saved history.
    Form->FHistory = {RecordChangeItemIndex("Genesis"),
                      RecordFromControls(opSimulationParameters, Form->Controls())};
    Page.RestartScene();
    ASSERT_EQ(Ended, 1);

    // A second set of services on the same root folder: the new form finds the Restore.rip that
    // the first one wrote.
    testing::TScriptedServices services(Root.Path());
    services.HostListReply = Services.HostListReply;
    // Takes the last word of the helper's command line, so the test also covers that both sides
    // agree on the argument.
    services.Args = {Services.Started.back().back()};
    TMainForm restarted(services);
    // The page is bound to the form before FormCreate and FormShow, in the same order as the
    // fixture, where Page exists before Start.
    THistoryPage page(restarted);
    restarted.FormCreate();
    restarted.FormShow();
    // The restore is started by a timer, so events are pumped until the form reports the replay.
    // The deadline turns a restore that never comes into a failure instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + testsupport::cEventWaitLimit;
    while (!restarted.FReplaying && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(restarted.FReplaying);
    EXPECT_TRUE(services.ScriptedGui.Messages.empty()) << services.ScriptedGui.Messages.front();
    EXPECT_EQ(restarted.Control("Nb iterations").Value(), 9);
    EXPECT_EQ(restarted.Control("Gravity value").Value(), -2);
    // The fixture does not know this second form, so the test shuts it down itself before the page
    // and the form are destroyed.
    restarted.FormDestroy();
}

// Covers the restore without a first session: the file is written by hand, the form starts with
// "restore", and then the same restore is asked for twice more, with the Simulate panel closed and
// open.
TEST_F(THistoryPageTest, TheRestoreTimerReplaysRestoreRipOnce)
{
    Services.HostListReply = "NumFrames : 30\nGenesis\n";
    Services.Args = {"restore"};
    TSimulationParameterValues values;
    values.Inertia = values.UseGravity = true;
    values.Gravity = 0.5f;
    values.NbSubSamples = 6;
    values.NbIterations = 7;
    values.FastMove = 2;
    fs::create_directories(Recorded());
    // Must be on disk before Start, since the timer set off there reads it.
    WriteFile(Recorded() / "Restore.rip",
              HistoryFileText(std::vector<std::string>{RecordChangeItemIndex("Genesis"),
                                                       RecordSimulationParameters(values),
                                                       "Self collision(Self collision:0.7)"}));
    Start();
    const auto deadline = std::chrono::steady_clock::now() + testsupport::cEventWaitLimit;
    while (!Form->FReplaying && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(Form->FReplaying);
    EXPECT_TRUE(Messages().empty()) << Messages().front();
    const TControl& box = Form->Control("Recorded imports");
    // An index of -1 would mean no selection and would become a huge subscript in the cast on the
    // next line, so the test stops here in that case.
    ASSERT_GE(box.ItemIndex(), 0);
    EXPECT_EQ(box.Items()[std::size_t(box.ItemIndex())], "Restore");
    EXPECT_EQ(Form->Control("Nb iterations").Value(), 7);
    EXPECT_EQ(Form->Control("Gravity value").Value(), double(0.5f));
    // 0.7 has no exact binary form, so the value is compared in single precision with a tolerance;
    // 0.5 above is exact.
    EXPECT_FLOAT_EQ(float(Form->Control("Self collision distance").Value()), 0.7f);
    // Busy calls nest. A depth of 0 shows that the replay closed each one it opened.
    EXPECT_EQ(Form->BusyDepth(), 0);
    EXPECT_FALSE(Form->Panels().Collapsed(TPanelId::piSimulate)) << "the end opens the Simulate panel";

    // A second full replay in the same run does nothing; with the Simulate panel open the file's
    // parameters load into it again.
    Form->Control("Nb iterations").SetValue(3);
    // With the panel closed, RestoreAfterRestart would be a full replay, and one has already run.
    // The 3 set above must therefore survive, and opening the panel then brings the file's 7 back.
    Form->Panels().Collapse(TPanelId::piSimulate);
    Page.RestoreAfterRestart();
    EXPECT_EQ(Form->Control("Nb iterations").Value(), 3);
    Form->Panels().Open(TPanelId::piSimulate);
    Page.RestoreAfterRestart();
    EXPECT_EQ(Form->Control("Nb iterations").Value(), 7);
    EXPECT_EQ(Form->BusyDepth(), 0);
}

// The restore's report names each line it went past and why, in the words of the box its command
// showed, and its count is the lines gone through: a restart resumes after them. A restore whose
// every line applied says "completed", the lines it applied.
TEST_F(THistoryPageTest, TheRestoreReportNamesTheLinesThatFailed)
{
    // The host lists one item, Genesis, which is why the record for "Chair" further down cannot be
    // applied.
    Services.HostListReply = "NumFrames : 30\nGenesis\n";
    Services.Args = {"restore"};
    TSimulationParameterValues values;
    values.NbIterations = 7;
    fs::create_directories(Recorded());
    const std::vector<std::string> lines{RecordChangeItemIndex("Genesis"),
                                         "Self collision(Self collision:0.7)", RecordChangeItemIndex("Chair"),
                                         RecordImportCollision({}), RecordSimulationParameters(values)};
    WriteFile(Recorded() / "Restore.rip", HistoryFileText(lines));
    // The collision import meets a file with no vertices: it shows its box and records nothing.
    Page.Dispatcher().Register(opImportCollision, {nullptr, [this](const TRecord&) {
                                                       // The text has a line break on purpose: the report
                                                       // must stay on one line, so the break appears there
                                                       // as a space.
                                                       Form->ShowMessage("The file \"body.obj\" holds no "
                                                                         "vertices.\nNothing was imported.");
                                                   }});
    ::setenv(cReportRestoreVariable, "1", 1);
    ::testing::internal::CaptureStdout();
    // The environment variable, the output capture and the replaced command have to be set up by
    // now, because the replay and its report run from the events that follow.
    Start();
    const auto deadline = std::chrono::steady_clock::now() + testsupport::cEventWaitLimit;
    while (!Form->FReplaying && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The capture ends and the variable is removed before the first assertion that can leave the
    // test, so a failure does not carry them into the next one.
    const std::string output = ::testing::internal::GetCapturedStdout();
    ::unsetenv(cReportRestoreVariable);
    ASSERT_TRUE(Form->FReplaying);
    EXPECT_EQ(Form->Control("Nb iterations").Value(), 7) << "the lines after the failed ones ran";
    // The count covers failed lines too: three applied and two failed give 5. The failures are
    // listed in line order and joined by a semicolon.
    EXPECT_EQ(output, std::string(cRestoreReportPrefix) +
                          "ended after 5 lines: line 3 (Change item index) failed: the scene list has no "
                          "item \"Chair\"; line 4 (Import collision) failed: The file \"body.obj\" holds "
                          "no vertices. Nothing was imported.\n");
}

// The report's forms: each end keeps its word, and N is always the lines gone through.
TEST(TRestoreReportTest, SaysHowTheRestoreEndedAndWhereItStands)
{
    // One failure shared by several cases; it adds one to the number of lines gone through in
    // each.
    const std::vector<TReplayFailure> failed{{4, "Import collision", "No vertices."}};
    struct TReportCase
    {
        const char* Name;
        // The initializers below give, in order, how the replay ended, the number of lines
        // applied, its message, the failed lines, and the reason for stopping at a disabled
        // button.
        TReplayResult Result;
        const char* Report;
    };
    // N is the applied lines plus the failed ones: 6 applied and 1 failed give "after 7 lines", 5
    // and 1 give 6. A completed replay with a failure says "ended" instead of "completed". Where
    // there are both failures and a stop message, the failures come first.
    const TReportCase cases[] = {
        {"Completed", {TReplayEnd::reCompleted, 7, {}, {}, {}}, "completed after 7 lines"},
        {"EndedWithAFailedLine",
         {TReplayEnd::reCompleted, 6, {}, failed, {}},
         "ended after 7 lines: line 4 (Import collision) failed: No vertices."},
        {"StoppedAtADamagedLine",
         {TReplayEnd::reStopped, 3, "This RIP file is not compatible. (line 4: why)", {}, {}},
         "stopped after 3 lines: This RIP file is not compatible. (line 4: why)"},
        {"StoppedAfterAFailedLine",
         {TReplayEnd::reStopped, 5, "This RIP file is not compatible. (line 7: why)", failed, {}},
         "stopped after 6 lines: line 4 (Import collision) failed: No vertices.; This RIP file is not "
         "compatible. (line 7: why)"},
        {"ClosedAfterAFailedLine",
         {TReplayEnd::reStoppedSilent, 4, {}, failed, {}},
         "stopped after 5 lines: line 4 (Import collision) failed: No vertices."},
        {"Closed", {TReplayEnd::reStoppedSilent, 2, {}, {}, {}}, "stopped after 2 lines"},
        {"DisabledImportButton",
         {TReplayEnd::reStoppedSilent, 2, {}, {}, "line 3 (Import cloth): its import button is disabled"},
         "stopped after 2 lines: line 3 (Import cloth): its import button is disabled"},
        {"Refused",
         {TReplayEnd::reRefused, 0, "Restore.rip cannot be read", {}, {}},
         "refused after 0 lines: Restore.rip cannot be read"},
    };
    for (const TReportCase& c : cases)
        EXPECT_EQ(RestoreReport(c.Result), std::string(cRestoreReportPrefix) + c.Report) << c.Name;
}

// A panel load reads only the lines of its panel's operations: a line it does not need (an unknown
// operation, a blank line, a damaged record of another panel) never refuses it; a bad line it needs
// refuses it whole, naming the line, with no control set.
TEST_F(THistoryPageTest, PanelLoadReadsOnlyTheLinesItNeeds)
{
    Start();
    TSimulationParameterValues first, second;
    first.NbIterations = 5;
    second.NbIterations = 7;
    const std::string unknown = "Stretch the moon(Moon:1)";
    // A vertex record that breaks off inside its list. The Simulate panel has no use for this
    // operation, so the damage must not matter.
    const std::string damagedOther = "Fixed vertices(Selected vertices:[1,";
    // The first 40 characters keep enough to recognize the operation but break off before the
    // record is complete.
    const std::string damagedNeeded = RecordSimulationParameters(second).substr(0, 40);
    struct TLoadCase
    {
        const char* Name;
        std::vector<std::string> Lines;
        double Iterations;       ///< "Nb iterations" after the load
        const char* MessageFrom; ///< the start of the message; null for none
    };
    const TLoadCase cases[] = {
        {"UnknownOperation", {unknown, RecordSimulationParameters(second)}, 7, nullptr},
        {"BlankLine",
         {RecordSimulationParameters(first), "", RecordSimulationParameters(second)},
         7,
         nullptr},
        {"DamagedLineOfAnotherPanel", {damagedOther, RecordSimulationParameters(second)}, 7, nullptr},
        {"DamagedLineItNeeds",
         {RecordSimulationParameters(second), unknown, damagedNeeded},
         2,
         "This RIP file is not compatible. (line 3: "}};
    fs::create_directories(Recorded());
    for (const TLoadCase& c : cases) {
        Services.ScriptedGui.Messages.clear();
        // No record holds 2, so finding it afterwards proves that the load set nothing.
        Form->Control("Nb iterations").SetValue(2);
        // The open Simulate panel is what makes the next call a panel load instead of a full
        // replay. It is opened again for each case.
        Form->Panels().Open(TPanelId::piSimulate);
        std::string text;
        for (const std::string& line : c.Lines)
            text += line + "\r\n";
        // The case's name is also its file name, so each case reads its own file.
        WriteFile(Recorded() / (std::string(c.Name) + ".rip"), text);
        const TReplayResult result = Page.ReplayRecordedImports(c.Name);
        EXPECT_EQ(Form->Control("Nb iterations").Value(), c.Iterations) << c.Name;
        if (c.MessageFrom == nullptr) {
            EXPECT_EQ(result.End, TReplayEnd::reCompleted) << c.Name << ": " << result.Message;
            EXPECT_TRUE(Messages().empty()) << c.Name << ": " << Messages().front();
        } else {
            EXPECT_EQ(result.End, TReplayEnd::reStopped) << c.Name;
            ASSERT_EQ(Messages().size(), 1u) << c.Name;
            // The beginning is enough: the reason after the line number is not part of what is
            // checked here.
            EXPECT_TRUE(Messages().front().starts_with(c.MessageFrom))
                << c.Name << ": " << Messages().front();
        }
        // The refused load must give up its busy state just like the successful ones.
        EXPECT_EQ(Form->BusyDepth(), 0) << c.Name;
    }
}

// A history name may come from the user's typing, so both saving and replaying must refuse one
// that leads out of the folder.
TEST_F(THistoryPageTest, TypedNamesStayInTheFolder)
{
    Start();
    Form->FHistory = {RecordVertexOperation(opNoInflate, {1})};
    Page.SaveOrLoadRecordedImports("Test", cEnterKey);
    EXPECT_EQ(ReadFile(Recorded() / "Test.rip"), HistoryFileText(Form->FHistory));
    EXPECT_FALSE(Form->FReplaying);
    // Joined to the folder as it stands, this name would end up as Outside.rip in the root, which
    // is checked below.
    Page.SaveHistory("../Outside");
    const TReplayResult result = Page.ReplayRecordedImports("../Test");
    EXPECT_EQ(result.End, TReplayEnd::reRefused);
    EXPECT_FALSE(fs::exists(Root.Path() / "Outside.rip"));
    // One message for the refused save and one for the refused replay.
    ASSERT_EQ(Messages().size(), 2u);
    EXPECT_NE(Messages()[0].find("cannot be a history name"), std::string::npos);
    // An empty name is not treated as a bad one: it asks the user to enter a name.
    Page.SaveHistory("");
    EXPECT_EQ(Messages().back(), cEnterFileNameMessage);
}

// "Modify the line" records the selection the points show, never the list the last command left.
TEST_F(THistoryPageTest, ModifyRewritesFromThePointsAndTheControls)
{
    Start();
    // Each record differs from what the points and controls will show, so a rewritten line can be
    // told from an untouched one.
    Form->FHistory = {RecordImportCollision({}), RecordVertexOperation(opFixedVertices, {1}),
                      RecordVertexOperation(opNoInflate, {1}), RecordVerticesInteraction(0.1f)};
    Form->FSelectedVertices.Add(9); // stale
    auto& points = Form->SelectionPoints();
    // Four points with only vertex 2 in the selected colour. The rewritten line must therefore say
    // [2], neither the recorded 1 nor the stale 9.
    for (int i = 0; i < 4; ++i) {
        points.Positions().Add(TVector3f{float(i), 0, 0});
        points.Colors().Add(i == 2 ? editing::cSelectedColor : editing::cNormalColor);
    }
    Form->Control("Collision distance").SetValue(0.5);
    Form->Control("Interaction soft").SetValue(0.25);
    Page.ShowSimulationHistory();
    ASSERT_EQ(Page.Entries().size(), 4u);
    // Asks for a rewrite of all four entries, including the one that must stay as it is.
    for (std::size_t entry = 0; entry < 4; ++entry)
        Page.ModifyHistoryLine(entry);
    // The friction was not set here and comes from its control. It is held as a float, so 0.6 is
    // written out as 0.600000023841858, while 0.5 is exact.
    EXPECT_EQ(Form->FHistory[0], "Import collision(Collision distance:0.5;Friction:0.600000023841858;"
                                 "Use animation:true;Make it compatible:false)");
    EXPECT_EQ(Form->FHistory[1], "Fixed vertices(Selected vertices:[2])");
    EXPECT_EQ(Form->FHistory[2], "No inflate(Selected vertices:[1])") << "not rewritten";
    EXPECT_EQ(Form->FHistory[3], "Vertices interaction(Slack:0.25)");

    Page.EditHistoryLine(1, cDeleteKey);
    EXPECT_EQ(Form->FHistory.size(), 3u);
    EXPECT_EQ(Page.Entries().back().LineIndex, 2u);

    // The same single vertex is added twice and counts as 2: a memory appends and does not drop
    // duplicates.
    Page.RipSelectionToMemory();
    Page.RipSelectionToMemory();
    EXPECT_EQ(Form->FMemory1.Count(), 2);
}

// Every index of a line or a RIP record is checked against the active mesh before a point is
// painted; a selection of the whole mesh is one.
TEST_F(THistoryPageTest, SelectionsOfLinesAndRipRecordsAreCheckedAgainstTheMesh)
{
    Start();
    // Declared in the test, so it dies before the form does; the pointer to it is cleared at the
    // end.
    simulation::TCollisionItem item;
    item.FVertexPositions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    Form->FActiveSceneItem = &item;
    // Reads the selection back from the point colours, which is what the user sees, and not from a
    // list of indexes.
    const auto selected = [this] {
        std::vector<std::int32_t> red;
        auto& colors = Form->SelectionPoints().Colors();
        for (std::int32_t i = 0; i < colors.Count(); ++i)
            if (editing::SameColor(colors[i], editing::cSelectedColor))
                red.push_back(i);
        return red;
    };
    // The mesh has the vertices 0 to 3, so 4 in the second line is the first index out of range.
    Form->FHistory = {RecordVertexOperation(opFixedVertices, {1, 3}),
                      RecordVertexOperation(opFixedVertices, {1, 4})};
    Page.ShowSimulationHistory();
    Page.ApplyHistoryLine(0);
    EXPECT_EQ(Form->SelectionPoints().Positions().Count(), 4);
    EXPECT_EQ(selected(), (std::vector<std::int32_t>{1, 3}));
    EXPECT_TRUE(Form->SelectionPoints().Visible());
    Page.ApplyHistoryLine(1);
    // The line is refused as a whole: its valid vertex 1 is not painted, and the points of the
    // line applied before are gone too.
    EXPECT_EQ(Form->SelectionPoints().Colors().Count(), 0) << "nothing painted";
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_NE(Messages()[0].find("vertex 4 is beyond the 4 vertices"), std::string::npos) << Messages()[0];

    fs::create_directories(Recorded());
    // The first record selects all four vertices, the largest selection allowed. The second mixes
    // a valid index with 9.
    WriteFile(Recorded() / "Rip.rip",
              HistoryFileText(std::vector<std::string>{RecordVertexOperation(opFixedVertices, {0, 1, 2, 3}),
                                                       RecordVertexOperation(opNoInflate, {0, 9})}));
    Page.OpenRipVertices(Recorded() / "Rip.rip");
    // Opening the file lists both records; the check against the mesh comes when one is selected.
    EXPECT_EQ(Form->FRipVerticesLines.size(), 2u);
    Page.SelectRipVertices(0);
    EXPECT_EQ(selected(), (std::vector<std::int32_t>{0, 1, 2, 3}));
    Page.SelectRipVertices(1);
    EXPECT_EQ(Messages().back(), cTooManyVerticesMessage);
    EXPECT_EQ(Form->SelectionPoints().Colors().Count(), 0);
    Form->FActiveSceneItem = nullptr;
}

// A loaded line leaves the soft-selection box as the line's loaded values say: on only for a line whose
// values the page loads and that recorded it on.
TEST_F(THistoryPageTest, TheSoftSelectionBoxFollowsOnlyTheLoadedLines)
{
    Start();
    simulation::TCollisionItem item;
    item.FVertexPositions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    Form->FActiveSceneItem = &item;
    // The third case is the telling one: the node weight record has soft selection on, yet the box
    // ends up off, because the page does not load that record's values. The last record has no
    // soft selection at all.
    const std::pair<std::string, bool> cases[] = {
        {RecordNailToCollision(0.3f, {true, 2}, {1}), true},
        {RecordNailToCollision(0.3f, {false, 2}, {1}), false},
        {RecordChangeNodeWeight(2, {true, 2}, {1}), false},
        {RecordVertexOperation(opFixedVertices, {1}), false},
    };
    for (const auto& [line, checked] : cases) {
        Form->FHistory = {line};
        // The box is switched on before each line, so an unchecked result means that the line
        // switched it off.
        Form->Control(cSoftSelectionBox).SetChecked(true);
        Page.ShowSimulationHistory();
        Page.ApplyHistoryLine(0);
        EXPECT_EQ(Form->Control(cSoftSelectionBox).Checked(), checked) << line;
    }
    EXPECT_TRUE(Messages().empty());
    Form->FActiveSceneItem = nullptr;
}

// The buttons that lead to the pages sit on their panels and open them; a cancelled dialog opens
// nothing.
TEST_F(THistoryPageTest, TheButtonsOpenThePagesFromTheirPanels)
{
    Start();
    const std::pair<const char*, TPanelId> placed[] = {{cSimulationHistoryButton, TPanelId::piSimulate},
                                                      {cKeepLastRecordedImportsButton, TPanelId::piUtilities},
                                                      {cRipVerticesButton, TPanelId::piVerticesSelection}};
    for (const auto& [id, panel] : placed) {
        const TControl* control = Form->Controls().Find(id);
        ASSERT_NE(control, nullptr) << id;
        EXPECT_EQ(control->Row().Caption, id);
        // The row stores its panel as a plain byte, hence the cast of the enumerator.
        EXPECT_EQ(control->Row().Panel, std::uint8_t(panel)) << id;
    }

    Form->FHistory = {RecordVertexOperation(opFixedVertices, {1})};
    // The history page takes the place of the Simulate panel and disables the edit buttons while
    // it is open; the checks after the close expect both to be back.
    Form->Control(cSimulationHistoryButton).UserActivate();
    EXPECT_TRUE(Form->Panels().Visible(TPanelId::piSimulationHistory));
    EXPECT_FALSE(Form->Panels().Visible(TPanelId::piSimulate));
    ASSERT_EQ(Page.Entries().size(), 1u);
    EXPECT_FALSE(Form->Control("Apply fixed vertices").Enabled());
    Form->CloseSimulationHistory(); // its "Exit" gives the edit buttons back
    EXPECT_TRUE(Form->Control("Apply fixed vertices").Enabled());
    EXPECT_TRUE(Form->Panels().Visible(TPanelId::piSimulate));

    fs::create_directories(Recorded());
    // The files can be empty, since the names alone decide. Of the three, Suit_2_1 is the last:
    // the first number counts before the second, so 2_1 comes after 1_3. The box lists it without
    // its extension.
    for (const char* name : {"Suit_1_2.rip", "Suit_1_3.rip", "Suit_2_1.rip"})
        WriteFile(Recorded() / name, "");
    Form->Control(cKeepLastRecordedImportsButton).UserActivate();
    EXPECT_EQ(Form->Control("Recorded imports").Items(), std::vector<std::string>{"Suit_2_1"});

    Form->Control(cRipVerticesButton).UserActivate(); // the dialog is cancelled
    // The dialog was asked for in the recorded-imports folder, although it was then cancelled.
    EXPECT_EQ(Services.DialogInitial.back(), Form->FRecordedImportsFolder);
    EXPECT_FALSE(Form->Panels().Visible(TPanelId::piVerticesByRipFiles));
    WriteFile(Recorded() / "Rip.rip", HistoryFileText(Form->FHistory));
    // From here the dialog returns this file, so the same button now opens the page.
    Services.OpenAnswer = Recorded() / "Rip.rip";
    Form->Control(cRipVerticesButton).UserActivate();
    EXPECT_TRUE(Form->Panels().Visible(TPanelId::piVerticesByRipFiles));
    EXPECT_EQ(Form->FRipVerticesLines.size(), 1u);
}

// Drives the real widgets with keys and clicks and checks the results in the form's history and on
// disk, to prove that they are wired to the page.
TEST_F(THistoryPageTest, ThePageWidgetsCallTheCore)
{
    Start();
    TMainWindow window(*Created);
    AddHistoryWidgets(window, Page);
    // The first record is no entry of the page: the list shows two of the three lines and numbers
    // them from 1 by their place in it.
    Form->FHistory = {RecordChangeItemIndex("Body"), RecordVertexOperation(opFixedVertices, {1}),
                      RecordVertexOperation(opNoInflate, {2})};
    Page.ShowSimulationHistory();
    auto* list = window.findChild<QListWidget*>("History list");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(1)->text(), "2:No inflate");

    list->setCurrentRow(0);
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(Form->FHistory, (std::vector<std::string>{RecordChangeItemIndex("Body"),
                                                        RecordVertexOperation(opNoInflate, {2})}));
    ASSERT_EQ(list->count(), 1);
    // The list is filled again after the deletion, so "No inflate" moves up from 2 to 1.
    EXPECT_EQ(list->item(0)->text(), "1:No inflate");

    window.findChild<QLineEdit*>("History file name")->setText("Kept");
    window.findChild<QPushButton*>("History save")->click();
    EXPECT_EQ(ReadFile(Recorded() / "Kept.rip"), HistoryFileText(Form->FHistory));

    // Enter in the recorded-imports box saves under the typed name, a listed one too, and replays nothing.
    Form->Control("Recorded imports").SetItems({"Kept"});
    // The named widget is a frame around the combo box, so the box itself has to be looked up
    // inside it.
    auto* labelled = window.Panel(TPanelId::piSceneImport).findChild<QWidget*>("Recorded imports");
    ASSERT_NE(labelled, nullptr);
    auto* box = labelled->findChild<QComboBox*>();
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box->lineEdit(), nullptr) << "the box takes a typed name";
    // "Typed" is not in the list and "Kept" is. Both must save, because Enter means save even when
    // the text matches an item.
    for (const char* typed : {"Typed", "Kept"}) {
        box->setEditText(typed);
        QTest::keyClick(box->lineEdit(), Qt::Key_Return);
        EXPECT_EQ(ReadFile(Recorded() / (std::string(typed) + ".rip")), HistoryFileText(Form->FHistory))
            << typed;
    }
    EXPECT_FALSE(Form->FReplaying);
    EXPECT_TRUE(Messages().empty()) << Messages().front();
    // Emits the signal that a user's pick sends. No host list was loaded in this test, so the
    // replay stops at once with the message checked next, which is proof enough that it was
    // called.
    emit box->activated(0); // a pick from the list replays
    EXPECT_EQ(Messages(), std::vector<std::string>{cHostListFirstMessage});
}

// "Select vertices by RIP files" first raises "N" and deletes its lines, the dialog chosen or not.
TEST_F(THistoryPageTest, TheRipPageRaisesTheNormalsDisplay)
{
    Start();
    TMainWindow window(*Created);
    simulation::TCollisionItem grid;
    TSelectionBinding& binding = OpenSelectionOnGrid(window, grid);
    // Three selected vertices give three normals to draw, the number expected each time "N" is
    // switched on.
    for (std::int32_t v : {0, 6, 24})
        binding.Editor().Points().SetColor(v, editing::cSelectedColor);
    fs::create_directories(Recorded());
    WriteFile(Recorded() / "Rip.rip",
              HistoryFileText(std::vector<std::string>{RecordVertexOperation(opFixedVertices, {1})}));
    // The first round cancels the dialog and the second opens the file. "N" must be raised in
    // both, so the display is cleared whatever the dialog returns.
    for (const std::optional<fs::path>& answer :
         {std::optional<fs::path>(), std::optional(Recorded() / "Rip.rip")}) {
        SCOPED_TRACE(answer ? "opened" : "cancelled");
        Services.OpenAnswer = answer;
        QPushButton& normals = window.Selection().Button("N");
        // The round before left the button raised, so it is pressed again and the lines are
        // counted before the page is asked for.
        normals.setChecked(true);
        ASSERT_EQ(binding.NormalsDisplay().Count(), 3);
        Form->Control(cRipVerticesButton).UserActivate();
        EXPECT_FALSE(normals.isChecked());
        EXPECT_FALSE(binding.NormalsShown());
        EXPECT_EQ(binding.NormalsDisplay().Count(), 0);
        EXPECT_EQ(Form->Panels().Visible(TPanelId::piVerticesByRipFiles), answer.has_value());
    }
    // The grid is local and is destroyed before the form, so the form must not keep pointing to
    // it.
    Form->FActiveSceneItem = nullptr;
}

// With the window's selection, a line's selection goes into the selection's own model: the
// soft-selection box checked after it spreads the recorded vertex, and the points show both.
TEST_F(THistoryPageTest, ALinesSoftSelectionSpreadsInTheWindowsSelection)
{
    Start();
    TMainWindow window(*Created);
    simulation::TCollisionItem grid;
    TSelectionBinding& binding = OpenSelectionOnGrid(window, grid);
    // Vertex 12 is the middle of the 5 x 5 grid, so it has neighbours on all sides for the soft
    // selection to reach.
    Form->FHistory = {RecordNailToCollision(0.3f, {true, 2}, {12})};
    Page.ShowSimulationHistory();
    Page.ApplyHistoryLine(0);
    EXPECT_TRUE(Form->Control(cSoftSelectionBox).Checked());
    // The editor reports the recorded vertex alone as selected; those reached by the spread are
    // not part of this list.
    EXPECT_EQ(binding.Editor().Points().SelectedIndices(), std::vector<std::int32_t>{12});
    // Sorts the points by colour: red for the full selection, ramp for any shade that is neither
    // selected nor normal, which marks the softly selected vertices.
    std::vector<std::int32_t> red, ramp;
    const auto& colors = Form->SelectionPoints().Colors();
    for (std::int32_t i = 0; i < colors.Count(); ++i)
        if (editing::SameColor(colors[i], editing::cSelectedColor))
            red.push_back(i);
        else if (!editing::SameColor(colors[i], editing::cNormalColor))
            ramp.push_back(i);
    EXPECT_EQ(red, std::vector<std::int32_t>{12});
    EXPECT_FALSE(ramp.empty()) << "the ring around the vertex";
    Form->FActiveSceneItem = nullptr;
}

// With the window's selection, "To memory 1" and "To memory 2" fill the memories its buttons recall,
// and the first one's count is shown.
TEST_F(THistoryPageTest, RipSelectionsGoToTheWindowsMemories)
{
    Start();
    TMainWindow window(*Created);
    simulation::TCollisionItem grid;
    TSelectionBinding& binding = OpenSelectionOnGrid(window, grid);
    fs::create_directories(Recorded());
    WriteFile(Recorded() / "Rip.rip",
              HistoryFileText(std::vector<std::string>{RecordVertexOperation(opFixedVertices, {2, 7})}));
    // The window's selection is already open on the grid, so the record's vertices go into that
    // selection and from there into its memories.
    Page.OpenRipVertices(Recorded() / "Rip.rip");
    Page.SelectRipVertices(0);
    Page.RipSelectionToMemory();
    Page.RipSelectionToMemory();
    Page.RipSelectionToSecondMemory();
    binding.Click("INV", false); // any button of the selection keeps them
    // Memory 1 was filled twice and holds 2, 7, 2, 7 in that order; memory 2 was filled once.
    EXPECT_EQ(binding.Editor().FMemory1, (std::vector<std::int32_t>{2, 7, 2, 7}));
    EXPECT_EQ(binding.Editor().FMemory2, (std::vector<std::int32_t>{2, 7}));
    // The form has its own copy of the memory, which must agree with the editor's, and the label
    // must show the same count.
    EXPECT_EQ(Form->FMemory1.Count(), 4);
    const auto* count = window.findChild<QLabel*>("Memory count");
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->text(), "4");
    Form->FActiveSceneItem = nullptr;
}

} // namespace
} // namespace tl::app
