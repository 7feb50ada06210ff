// The main window's start-up and shut-down on the headless core: folders, stale files, the host
// choice, the restore timer, the thread count, the GPU boxes, the close question and what each
// close writes (history files, stop script, settings, memory files).
#include "tests/app/WindowTestSupport.h"

#include "exchange/ExchangeFiles.h"
#include "exchange/SavedScene.h"
#include "foundation/LogSession.h"
#include "scene/objects/Grids.h"

#include "tests/exchange/ExchangeFixtures.h"
#include "tests/support/CaseNames.h"
#include "tests/support/TemporaryFolderVariable.h"
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sstream>
#include <unistd.h>

namespace tl::app::testing {
namespace {

using testsupport::PrintTo;

class TMainFormStartTest : public TFormFixture
{
};

TEST_F(TMainFormStartTest, CreatesTheFolderTreeAndDeletesWhatAnEarlierRunLeft)
{
    fs::create_directories(Exchange());
    for (const char* stale : {"JYX.dsa", "jyx.py", "JYX.py", "nom_objects.txt", "undo.jyx", "undo_hair.jyx"})
        WriteFile(Exchange() / stale, "old");
    WriteFile(Root.Path() / "Recorded simulation.avi", "old");
    Services.HostListReply.clear(); // no host: the wait runs out and says so
    Start();
    for (const char* folder :
         {"Exchange", "Exchange/Scene", "Hair Vertices", "Dynamic Morphs", "Recorded Imports",
          "Recorded Wind", "Recorded Springs", "DAZ Animation", "Recorded Self Collision"})
        EXPECT_TRUE(fs::is_directory(Root.Path() / folder)) << folder;
    for (const char* stale : {"JYX.py", "nom_objects.txt", "undo.jyx", "undo_hair.jyx"})
        EXPECT_FALSE(fs::exists(Exchange() / stale)) << stale;
    EXPECT_FALSE(fs::exists(Root.Path() / "Recorded simulation.avi"));
    EXPECT_FALSE(Form->FloorGrid().Pickable()) << "a middle click on the floor is a click on nothing";
    // The new host-list request is the only command script there.
    EXPECT_TRUE(fs::exists(Exchange() / "jyx.py"));
    EXPECT_FALSE(fs::exists(Exchange() / "JYX.dsa"));
    // A host that never answers is said as such, in the box and in the log.
    const std::string silent =
        "The host did not answer within 10 s: the file nom_objects.txt does not exist.";
    EXPECT_EQ(Services.ScriptedGui.Messages, std::vector<std::string>{silent});
    EXPECT_NE(ReadFile(foundation::DefaultLogSession().CurrentLogFileName()).find("Shown: " + silent),
              std::string::npos);
}

// What an earlier session left under the program's names goes at the start, but never a file the
// user made read-only (a movie kept, an undo mesh, a command script, the host's object list), whoever
// the program runs as, nor a FIFO or a folder; the log names each with why it stayed.
TEST_F(TMainFormStartTest, TheStartKeepsWhatTheUserMadeReadOnly)
{
    enum class TAt : std::uint8_t { atReadOnly, atFifo, atFolder };
    fs::create_directories(Exchange());
    const struct
    {
        fs::path Path;
        TAt At;
        const char* Said;
    } cases[] = {
        {Root.Path() / "Recorded simulation.avi", TAt::atReadOnly, "which is read-only"},
        {Exchange() / "undo.jyx", TAt::atReadOnly, "which is read-only"},
        {Exchange() / "undo_hair.jyx", TAt::atFifo, "which is not a regular file"},
        {Exchange() / "JYX.dsa", TAt::atReadOnly, "which is read-only"},
        {Exchange() / "nom_objects.txt", TAt::atReadOnly, "which is read-only"},
        {Exchange() / "jyx.py", TAt::atFolder, "which is a folder, not a regular file"},
    };
    for (const auto& c : cases) {
        switch (c.At) {
        case TAt::atReadOnly:
            WriteFile(c.Path, "kept");
            fs::permissions(c.Path, fs::perms::owner_read | fs::perms::group_read);
            break;
        case TAt::atFifo:
            ASSERT_EQ(::mkfifo(c.Path.c_str(), 0600), 0);
            break;
        case TAt::atFolder:
            fs::create_directory(c.Path);
            break;
        }
    }
    Services.HostListReply.clear();
    Start();
    const std::string log = ReadFile(foundation::DefaultLogSession().CurrentLogFileName());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path.string());
        switch (c.At) {
        case TAt::atReadOnly:
            EXPECT_EQ(ReadFile(c.Path), "kept");
            break;
        case TAt::atFifo:
            EXPECT_TRUE(fs::is_fifo(fs::symlink_status(c.Path)));
            break;
        case TAt::atFolder:
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(c.Path)));
            break;
        }
        EXPECT_NE(log.find("kept \"" + c.Path.string() + "\", " + c.Said), std::string::npos) << log;
    }
}

// A saved scene that a crash left mixed in the middle of its commit is settled when the program
// starts, before a host can open it, not at the next save: it holds the newer save wholly.
TEST_F(TMainFormStartTest, ASavedSceneACrashLeftMixedIsSettledAtTheStart)
{
    const exchange::TExchangeFolders folders = exchange::TExchangeFolders::Under(Root.Path());
    folders.CreateAll();
    exchange::testing::TRecordingPort port;
    exchange::THostExchange hostExchange(port, folders);
    exchange::TSavedScene saved(hostExchange, port);
    const fs::path scene = Root.Path() / "My Dress.duf";
    const fs::path wind = folders.FExchangeFolder / "Saved wind.rwd";
    WriteFile(scene, "scene 1");
    WriteFile(wind, "wind 1");
    ASSERT_TRUE(saved.SaveFullDazScene(scene.string(), {}));
    WriteFile(scene, "scene 2");
    WriteFile(wind, "wind 2");
    saved.FOnPlacing = [](const std::string& name) {
        if (name == "Saved wind.rwd")
            ::raise(SIGKILL);
    };
    const pid_t child = ::fork();
    if (child == 0) {
        (void)saved.SaveFullDazScene(scene.string(), {});
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    const fs::path folder = folders.FSceneFolder / "My Dress";
    ASSERT_EQ(ReadFile(folder / "My Dress.duf"), "scene 2");
    ASSERT_EQ(ReadFile(folder / "Saved wind.rwd"), "wind 1") << "the crash left the two saves mixed";

    Services.HostListReply.clear();
    Start();
    EXPECT_EQ(ReadFile(folder / "My Dress.duf"), "scene 2");
    EXPECT_EQ(ReadFile(folder / "Saved wind.rwd"), "wind 2");
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".JYX")) << entry.path();
}

// A program folder where the folders cannot be made is told once, naming each folder and why; the
// request that then cannot be written names its own file and its folder.
TEST_F(TMainFormStartTest, FoldersThatCannotBeMadeAreToldOnceWithTheirReasons)
{
    WriteFile(Exchange(), "a file where the exchange folder should be");
    Start();
    ASSERT_EQ(Services.ScriptedGui.Messages.size(), 2u);
    const std::string& folders = Services.ScriptedGui.Messages[0];
    EXPECT_NE(folders.find("\"" + Exchange().string() + "\" (a file is in its place)"), std::string::npos)
        << folders;
    EXPECT_NE(
        folders.find("\"" + (Exchange() / "Scene").string() + "\" (the folder it goes in is not there)"),
        std::string::npos)
        << folders;
    EXPECT_EQ(folders.find("Hair Vertices"), std::string::npos) << "made: " << folders;
    EXPECT_TRUE(fs::is_directory(Root.Path() / "Hair Vertices"));
    EXPECT_EQ(Services.ScriptedGui.Messages[1], "The file 'jyx.py' cannot be written: its folder \"" +
                                                    Exchange().string() + "\" is not a folder.");
}

struct THostCase
{
    const char* Name;
    bool DazMark;
    std::string Reply;
    bool DazHost;
    std::vector<std::string> Entries;
};

class TMainFormHostTest : public TFormFixture, public ::testing::WithParamInterface<THostCase>
{
};

TEST_P(TMainFormHostTest, HostKindFromTheMarkThenTheMarkIsGone)
{
    const THostCase& c = GetParam();
    fs::create_directories(Exchange());
    if (c.DazMark)
        WriteFile(Exchange() / "Daz Host.txt", "");
    Services.HostListReply = c.Reply;
    Start();
    EXPECT_EQ(Form->FDazHost, c.DazHost);
    EXPECT_EQ(Form->FHostList.Entries, c.Entries);
    EXPECT_EQ(Form->Control("Host item list").Items(), c.Entries);
    EXPECT_FALSE(fs::exists(Exchange() / "Daz Host.txt"));
    EXPECT_TRUE(Services.ScriptedGui.Messages.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TMainFormHostTest,
    ::testing::Values(THostCase{"Daz", true, "NumFrames : 30\nGenesis\n", true, {"Genesis"}},
                      THostCase{"Poser", false, "NumFrames : 30\n", false, {}}),
    [](const auto& info) { return std::string(info.param.Name); });

struct TArgumentCase
{
    const char* Name;
    std::vector<std::string> Args;
    bool Armed;
};

class TMainFormArgumentTest : public TFormFixture, public ::testing::WithParamInterface<TArgumentCase>
{
};

TEST_P(TMainFormArgumentTest, ExactlyOneArgumentArmsTheRestore)
{
    Services.Args = GetParam().Args;
    int restores = 0;
    Form->FOnRestore = [&](TMainForm&) { ++restores; };
    Start();
    EXPECT_EQ(Form->RestoreTimer().isActive(), GetParam().Armed);
    EXPECT_EQ(Form->RestoreTimer().interval(), 100);
    const auto deadline = std::chrono::steady_clock::now() + testsupport::cEventWaitLimit;
    while (GetParam().Armed && restores == 0 && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(restores, GetParam().Armed ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, TMainFormArgumentTest,
                         ::testing::Values(TArgumentCase{"None", {}, false},
                                           TArgumentCase{"One", {"x"}, true},
                                           TArgumentCase{"Two", {"x", "y"}, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TMainFormStartTest, ShowSetsThreadsToTheProcessorsWhateverTheSettingsSaid)
{
    Form->FLoadSettings = [](TMainForm& f) { f.Control("Thread count").SetValue(2); };
    Start();
    EXPECT_EQ(Form->Control("Thread count").Value(), 8);
    EXPECT_EQ(Form->Control("Thread count").Max(), 8);
}

TEST_F(TMainFormStartTest, UseGpuIsUncheckedAndDisabledWithoutADevice)
{
    Form->FLoadSettings = [](TMainForm& f) { f.Control("Use GPU").SetChecked(true); };
    Start();
    EXPECT_FALSE(Form->Control("Use GPU").Checked());
    EXPECT_FALSE(Form->Control("Use GPU").Enabled());
    EXPECT_FALSE(Form->Control("GPU list").Enabled());
}

TEST_F(TMainFormStartTest, SettingsReachTheSceneSettingsAndTheWorldThroughTheHandlers)
{
    Form->FLoadSettings = [](TMainForm& f) {
        f.Control("Nb Sub Samples").SetValue(8);
        f.Control("Nb iterations").SetValue(5);
        f.Control("Air resistance value").SetValue(0.5);
    };
    Start();
    EXPECT_EQ(Form->FSceneSettings.FSubSamples, 8);
    EXPECT_EQ(Form->FSceneSettings.FGravity.Y, -10.0f); // g 1, 8 sub-samples: -(1 x 40) / 2²
    EXPECT_EQ(Form->World().FGravity->FGravity.Y, -10.0f);
    EXPECT_EQ(Form->World().FIterations, 5);
    EXPECT_EQ(Form->World().FAirResistance->FDrag, 0.5f / 100);
    EXPECT_EQ(Form->FRandomSeed, 1234u);
}

TEST_F(TMainFormStartTest, TheSettingsFileReachesTheWindowThroughTheHandlers)
{
    WriteFile(Root.Path() / "tressloom.ini", "[Scene]\r\nstyle=Carbon\r\n[Simulation parameters]\r\n"
                                             "Nb Sub Samples Value=8\r\nGravity Value=garbage\r\n");
    Start();
    EXPECT_EQ(Form->InterfaceStyle(), "Carbon");
    EXPECT_EQ(Form->FSceneSettings.FSubSamples, 8);
    EXPECT_EQ(Form->FSceneSettings.FGravity.Y, -10.0f);     // the unreadable gravity reads as its default 1
    EXPECT_FALSE(Form->Control("Tetra meshing").Enabled()); // no mesher path
}

TEST_F(TMainFormStartTest, RecordedImportsAreListedWithoutTheirExtension)
{
    fs::create_directories(Root.Path() / "Recorded Imports");
    // "C.RIP" is left out: an entry is opened back as its name + ".rip".
    for (const char* name : {"b.rip", "a.rip", "C.RIP", "notes.txt"})
        WriteFile(Root.Path() / "Recorded Imports" / name, "");
    Start();
    EXPECT_EQ(Form->RecordedImports(), (std::vector<std::string>{"a", "b"}));
}

// ---- The close question -----------------------------------------------------------------------

struct TQuestionCase
{
    const char* Name;
    bool Started, HandedOver;
    std::deque<bool> Answers;
    bool Asked, Allowed;
};

class TMainFormCloseQueryTest : public TFormFixture, public ::testing::WithParamInterface<TQuestionCase>
{
};

TEST_P(TMainFormCloseQueryTest, AsksOnlyAfterARunWithoutHandOver)
{
    const TQuestionCase& c = GetParam();
    Start();
    Form->FSimulationStarted = c.Started;
    Form->FHandedOver = c.HandedOver;
    Services.ScriptedGui.Answers = c.Answers;
    EXPECT_EQ(Form->FormCloseQuery(), c.Allowed);
    EXPECT_EQ(!Services.ScriptedGui.Questions.empty(), c.Asked);
    if (c.Asked) {
        EXPECT_EQ(Services.ScriptedGui.Questions[0], "Do you want to exit the program?");
        EXPECT_EQ(Services.ScriptedGui.QuestionTitles, std::vector<std::string>{"Tressloom"});
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TMainFormCloseQueryTest,
                         ::testing::Values(TQuestionCase{"NoRun", false, false, {}, false, true},
                                           TQuestionCase{"RunYes", true, false, {true}, true, true},
                                           TQuestionCase{"RunNo", true, false, {false}, true, false},
                                           TQuestionCase{"HandedOver", true, true, {}, false, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- What a close writes ----------------------------------------------------------------------

class TMainFormCloseTest : public TFormFixture
{
protected:
    void Close()
    {
        Form->FormClose();
        Form->FormDestroy();
    }
};

TEST_F(TMainFormCloseTest, PoserCloseWithEmptyHostListStopsTheLoopAndSavesSettings)
{
    Start();
    Form->Control("Soft selection extension iterations").SetChecked(true);
    Form->FHistory = {"Import;a", "Import;b"};
    Close();
    ASSERT_FALSE(Services.TakenScripts.empty());
    EXPECT_EQ(Services.TakenScripts.back(), "JYX = 0\n");
    const std::string ini = ReadFile(Root.Path() / "tressloom.ini");
    EXPECT_NE(ini.find("[Vertices tools]"), std::string::npos);
    EXPECT_NE(ini.find("Extension iterations=0"), std::string::npos);
    EXPECT_EQ(ReadFile(Root.Path() / "Recorded Imports" / "Last.rip"), "Import;a\r\nImport;b\r\n");
    // No actor: no labelled copy, which would be the hidden, never listed ".rip".
    EXPECT_FALSE(fs::exists(Root.Path() / "Recorded Imports" / ".rip"));
}

TEST_F(TMainFormCloseTest, DazCloseWritesItsStopLine)
{
    fs::create_directories(Exchange());
    WriteFile(Exchange() / "Daz Host.txt", "");
    Start();
    Close();
    ASSERT_FALSE(Services.TakenScripts.empty());
    EXPECT_EQ(Services.TakenScripts.back(), "JYX = false;\n");
}

// A host that died in the session (or never ran) leaves the close's stop script to no one, and the
// next host loop would run it as it starts and end at once: the close takes it back after the
// host's polls. The same for a hand-over the host never took.
TEST_F(TMainFormCloseTest, ACloseThatNoHostTakesLeavesNoScript)
{
    struct
    {
        const char* Name;
        bool Daz;
        bool HostAtStart; ///< the host answered the start's host-list request, then died
        bool HandedOver;
    } cases[] = {{"PoserDied", false, true, false},
                 {"DazDied", true, true, false},
                 {"NoHostEver", false, false, false},
                 {"DazDiedAfterTheHandOver", true, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Form = std::make_unique<TMainForm>(Services);
        UseSettingsFile(*Form);
        fs::create_directories(Exchange());
        if (c.Daz)
            WriteFile(Exchange() / "Daz Host.txt", "");
        Services.HostListReply = c.HostAtStart ? "NumFrames : 30\n" : "";
        Start();
        Services.HostListReply.clear();
        if (c.HandedOver) {
            ASSERT_TRUE(Form->HostExchange().SendScript(
                {"JYX_CallBack.setConnection(Scene, \"timeChanged(DzTime)\");"}));
            Form->FHandedOver = Form->FHandOverSent = true;
        }
        Close();
        EXPECT_FALSE(fs::exists(Exchange() / "JYX.dsa"));
        EXPECT_FALSE(fs::exists(Exchange() / "jyx.py"));
        EXPECT_TRUE(fs::exists(Root.Path() / "Recorded Imports" / "Last.rip")) << "the close's own files";
    }
}

TEST_F(TMainFormCloseTest, AfterAHandOverNoStopScriptButSettingsSavedAndPoolsStopped)
{
    Start();
    Form->FHandedOver = Form->FHandOverSent = true;
    Form->World().CreateWorkerPools(3);
    ASSERT_GT(Form->World().WorkerThreadCount(), 0);
    Close();
    EXPECT_FALSE(fs::exists(Exchange() / "jyx.py"));
    EXPECT_TRUE(fs::exists(Root.Path() / "tressloom.ini"));
    EXPECT_EQ(Form->World().WorkerThreadCount(), 0);
}

// The end of a run hands over to the host, and a close asked for meanwhile cuts that short before its
// script goes out: the host loop was not ended, so the close still sends its stop script.
TEST_F(TMainFormCloseTest, AHandOverTheCloseCutShortStillGetsTheStopScript)
{
    Start();
    Form->FHandedOver = true; // the run ended for its hand-over, whose script never went out
    Close();
    ASSERT_FALSE(Services.TakenScripts.empty());
    EXPECT_EQ(Services.TakenScripts.back(), "JYX = 0\n");
}

TEST_F(TMainFormCloseTest, LabelledHistoryAndRecordUnlessReplaying)
{
    Start();
    auto actor = std::make_unique<simulation::TDynamicActor>();
    actor->FLabel = "Dress";
    Form->World().SetClothActor(std::move(actor));
    Form->FRecordSimulationParameters = [](TMainForm& f) { f.FHistory.push_back("Simulation parameters"); };
    Form->FHistory = {"Import;Dress"};
    Close();
    EXPECT_EQ(ReadFile(Root.Path() / "Recorded Imports" / "Last.rip"), "Import;Dress\r\n");
    EXPECT_EQ(ReadFile(Root.Path() / "Recorded Imports" / "Dress.rip"),
              "Import;Dress\r\nSimulation parameters\r\n");
}

// A host label that would name a file outside the recorded imports is told; "Last.rip" keeps the history.
// The host keeps the script it runs under its name and removes it when done: the close waits, within
// its bound, for the host to finish the script in hand before its stop script takes the name, and
// leaves the script to the host when it does not finish it (taken away, it would be pulled from under
// a host still running it). A slow host takes several seconds over one script: one that finishes at
// the 45th of the close's polls (4.5 s at the program's poll interval) still gets its stop script. A
// second close leaves a host that answers its time: it still gets the stop script after the script in
// hand.
TEST_F(TMainFormCloseTest, TheStopScriptWaitsForTheScriptInHand)
{
    constexpr int cNever = 1 << 20;
    struct
    {
        const char* Name;
        int FinishedAtPump;    ///< the host finishes the script in hand at this pump of the close
        int SecondCloseAtPump; ///< a second close is asked for at this pump
        std::vector<std::string> Seen; ///< what the host saw finish or take, in order
        int MaxPumps;
        bool LeftHeld; ///< the script in hand is still under its name at the end
    } cases[] = {{"HostFinishesIt", 5, cNever, {"held", "JYX = false;\n"}, 8, false},
                 {"ASlowHostFinishesIt", 45, cNever, {"held", "JYX = false;\n"}, 48, false},
                 {"HostNeverFinishes", cNever, cNever, {}, exchange::cCloseHandTries + 2, true},
                 {"ASecondCloseLeavesTheHostItsTime", 20, 3, {"held", "JYX = false;\n"}, 23, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Form = std::make_unique<TMainForm>(Services);
        UseSettingsFile(*Form);
        fs::remove_all(Root.Path() / "Recorded Imports");
        fs::remove(Root.Path() / "tressloom.ini");
        fs::create_directories(Exchange());
        WriteFile(Exchange() / "Daz Host.txt", "");
        Services.HostListReply = "NumFrames : 30\n";
        Start();
        Services.HostListReply.clear(); // the host now runs what it takes until the test says
        ASSERT_TRUE(Form->HostExchange().SendScript({"var held = 1;"}));
        const fs::path script = Exchange() / "JYX.dsa";
        const std::string held = ReadFile(script);
        std::vector<std::string> seen;
        int pumps = 0;
        Services.OnPump = [&] {
            ++pumps;
            if (pumps == c.SecondCloseAtPump)
                Form->AskClose();
            if (!fs::exists(script))
                return;
            const std::string now = ReadFile(script);
            if (now != held) {
                seen.push_back(now); // taken at once
                fs::remove(script);
            } else if (pumps >= c.FinishedAtPump) {
                seen.push_back("held");
                fs::remove(script);
            }
        };
        Form->FormClose();
        Services.OnPump = nullptr;
        EXPECT_EQ(seen, c.Seen);
        EXPECT_LE(pumps, c.MaxPumps);
        EXPECT_EQ(fs::exists(script) ? ReadFile(script) : "", c.LeftHeld ? held : "")
            << "the script in hand was taken from the host, or a script no host took was left";
        EXPECT_TRUE(fs::exists(Root.Path() / "tressloom.ini"));
        EXPECT_TRUE(fs::exists(Root.Path() / "Recorded Imports" / "Last.rip"));
        Form->FormDestroy();
    }
}

// The close writes every file of the session, the selection memories among them, before it says so
// (the log's line, then what ends the program): a kill that follows the signal from then on, as a
// logout's does, loses nothing.
TEST_F(TMainFormCloseTest, EveryFileOfTheSessionIsWrittenWhenTheCloseSaysSo)
{
    Start();
    Form->FHistory = {"Import;Dress"};
    Form->FMemory1.Add(3);
    Form->FMemory2.Add(70000);
    foundation::TIntegerList first, second;
    first.Add(3);
    second.Add(70000);
    const fs::path ini = Root.Path() / "tressloom.ini";
    const fs::path last = Root.Path() / "Recorded Imports" / "Last.rip";
    const fs::path memory1 = Exchange() / "Memory1.verts", memory2 = Exchange() / "Memory2.verts";
    bool said = false;
    Form->FOnFilesWritten = [&](TMainForm&) {
        said = true;
        EXPECT_NE(ReadFile(ini).find("[Simulation parameters]"), std::string::npos);
        EXPECT_EQ(ReadFile(last), "Import;Dress\r\n");
        EXPECT_EQ(ReadFile(memory1), first.SaveToString());
        EXPECT_EQ(ReadFile(memory2), second.SaveToString());
    };
    Form->FormClose();
    EXPECT_TRUE(said);
    Form->FormDestroy();
}

TEST_F(TMainFormCloseTest, ALabelThatWouldLeaveTheFolderWritesNoLabelledHistory)
{
    Start();
    auto actor = std::make_unique<simulation::TDynamicActor>();
    actor->FLabel = "../Dress";
    Form->World().SetClothActor(std::move(actor));
    Form->FHistory = {"Import;Dress"};
    Close();
    EXPECT_EQ(ReadFile(Root.Path() / "Recorded Imports" / "Last.rip"), "Import;Dress\r\n");
    EXPECT_FALSE(fs::exists(Root.Path() / "Dress.rip"));
    ASSERT_EQ(Services.ScriptedGui.Messages.size(), 1u);
    EXPECT_NE(Services.ScriptedGui.Messages[0].find("\"../Dress\" cannot name a history file"),
              std::string::npos)
        << Services.ScriptedGui.Messages[0];
}

TEST_F(TMainFormCloseTest, AnUnwritableSettingsFileIsReportedAndTheRestIsWritten)
{
    Start();
    fs::create_directories(Root.Path() / "tressloom.ini"); // a folder where the file should be
    Form->FMemory1.Add(7);
    Close();
    ASSERT_EQ(Services.ScriptedGui.Messages.size(), 1u);
    EXPECT_NE(Services.ScriptedGui.Messages[0].find("tressloom.ini"), std::string::npos)
        << Services.ScriptedGui.Messages[0];
    ASSERT_FALSE(Services.TakenScripts.empty());
    EXPECT_EQ(Services.TakenScripts.back(), "JYX = 0\n");
    EXPECT_TRUE(fs::exists(Exchange() / "Memory1.verts"));
}

TEST_F(TMainFormCloseTest, MemoryFilesHoldTheIntegerListArchive)
{
    Start();
    Form->FMemory1.Add(3);
    Form->FMemory1.Add(70000);
    foundation::TIntegerList expected;
    expected.Add(3);
    expected.Add(70000);
    Close();
    const std::string bytes = ReadFile(Exchange() / "Memory1.verts");
    EXPECT_EQ(bytes, expected.SaveToString());
    // The archive carries the values as 32-bit little-endian integers, one after the other.
    const std::string values("\x03\x00\x00\x00\x70\x11\x01\x00", 8);
    EXPECT_NE(bytes.find(values), std::string::npos);
    foundation::TIntegerList empty;
    EXPECT_EQ(ReadFile(Exchange() / "Memory2.verts"), empty.SaveToString());
}

struct TMemoryFileCase
{
    const char* Name;
    std::function<void(const fs::path& name, const fs::path& outside)> Prepare;
    const char* Said; ///< in the one message about "Memory1.verts"; none when it was written
};

class TMainFormMemoryFileTest : public TMainFormCloseTest,
                                public ::testing::WithParamInterface<TMemoryFileCase>
{
};

// The memories go to their files each on its own, through a new file renamed over the name: a link
// or a second name of a user's file never carries them into it, and a file that cannot be written
// is named and kept while the other memory is still written.
TEST_P(TMainFormMemoryFileTest, EachMemoryFileIsReplacedOnItsOwnNeverWrittenThrough)
{
    const TMemoryFileCase& c = GetParam();
    Start();
    Form->FMemory1.Add(3);
    Form->FMemory2.Add(4);
    const fs::path outside = Root.Path() / "user's file";
    WriteFile(outside, "keep");
    c.Prepare(Exchange() / "Memory1.verts", outside);
    foundation::TIntegerList first, second;
    first.Add(3);
    second.Add(4);
    Close();
    EXPECT_EQ(ReadFile(outside), "keep");
    EXPECT_EQ(ReadFile(Exchange() / "Memory2.verts"), second.SaveToString());
    if (c.Said == nullptr) {
        EXPECT_TRUE(Services.ScriptedGui.Messages.empty());
        EXPECT_FALSE(fs::is_symlink(Exchange() / "Memory1.verts"));
        EXPECT_EQ(ReadFile(Exchange() / "Memory1.verts"), first.SaveToString());
        EXPECT_EQ(fs::hard_link_count(Exchange() / "Memory1.verts"), 1u);
        return;
    }
    ASSERT_EQ(Services.ScriptedGui.Messages.size(), 1u);
    const std::string& message = Services.ScriptedGui.Messages[0];
    EXPECT_NE(message.find("Memory1.verts"), std::string::npos) << message;
    EXPECT_NE(message.find(c.Said), std::string::npos) << message;
    EXPECT_EQ(message.find("Memory2.verts"), std::string::npos) << message;
    // The log never says the session's files were all written when one was not.
    std::istringstream log(ReadFile(foundation::DefaultLogSession().CurrentLogFileName()));
    const std::string thisThread = "Thread ID " + std::to_string(::getpid()) + '\t';
    std::string written;
    for (std::string line; std::getline(log, line);)
        if (line.find(thisThread) != std::string::npos && line.find("Close: the session's files") != std::string::npos)
            written = line;
    EXPECT_NE(written.find("except what failed: "), std::string::npos) << written;
    EXPECT_NE(written.find("Memory1.verts"), std::string::npos) << written;
    if (fs::is_regular_file(Exchange() / "Memory1.verts")) {
        EXPECT_EQ(ReadFile(Exchange() / "Memory1.verts"), "an earlier memory");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TMainFormMemoryFileTest,
    ::testing::Values(
        TMemoryFileCase{"SymbolicLink",
                        [](const fs::path& n, const fs::path& o) { fs::create_symlink(o, n); }, nullptr},
        TMemoryFileCase{"SecondName",
                        [](const fs::path& n, const fs::path& o) { fs::create_hard_link(o, n); }, nullptr},
        TMemoryFileCase{"ReadOnly",
                        [](const fs::path& n, const fs::path&) {
                            WriteFile(n, "an earlier memory");
                            fs::permissions(n, fs::perms::owner_read | fs::perms::group_read);
                        },
                        "is read-only"},
        TMemoryFileCase{"Folder", [](const fs::path& n, const fs::path&) { fs::create_directory(n); },
                        "is a folder"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A disk that takes no more bytes (here a file-size limit) leaves the last memory file as it was,
// not emptied, says which file was not written and why, and the other memory is still written.
TEST_F(TMainFormCloseTest, AFullDiskKeepsTheLastMemoryFileAndSaysWhichWasNotWritten)
{
    Start();
    foundation::TIntegerList earlier, second;
    earlier.Add(1);
    const std::string before = earlier.SaveToString();
    WriteFile(Exchange() / "Memory1.verts", before);
    Form->FMemory1.Add(3);
    Form->FMemory1.Add(70000);

    // Room for the empty second memory (6 bytes), not for the first (14 bytes).
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit tight{before.size(), limit.rlim_max};
    const auto signal = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    const std::string message = Form->SaveMemories(); // as the close writes them
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, signal);

    EXPECT_EQ(ReadFile(Exchange() / "Memory1.verts"), before);
    EXPECT_EQ(ReadFile(Exchange() / "Memory2.verts"), second.SaveToString());
    EXPECT_NE(message.find("Memory1.verts"), std::string::npos) << message;
    EXPECT_NE(message.find("File too large"), std::string::npos) << message;
}

// ---- The application ----------------------------------------------------------------------------

TEST(TApplicationTest, AnExceptionInAHandlerIsReportedAndTheProgramCarriesOn)
{
    TApplication& app = TestApp();
    std::vector<std::string> reported;
    app.FOnException = [&](const std::string& message) { reported.push_back(message); };
    struct TThrowing : QObject
    {
        bool event(QEvent*) override { throw std::runtime_error("handler failed"); }
    } object;
    QEvent event(QEvent::User);
    EXPECT_NO_THROW(QApplication::sendEvent(&object, &event));
    QCoreApplication::postEvent(&object, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    EXPECT_EQ(reported, (std::vector<std::string>{"handler failed", "handler failed"}));
    app.FOnException = nullptr;
}

TEST(TApplicationTest, TerminationSignalsAskForTheCloseOnTheGuiThread)
{
    TApplication& app = TestApp();
    int requests = 0;
    app.FOnTerminateRequest = [&] { ++requests; };
    HangUpAsFromATerminal();
    app.CatchTerminationSignals();
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const int before = requests;
        ::raise(signal);
        EXPECT_EQ(requests, before); // nothing runs inside the signal handler
        const auto deadline = std::chrono::steady_clock::now() + testsupport::cEventWaitLimit;
        while (requests == before && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(requests, before + 1);
    }
    app.FOnTerminateRequest = nullptr;
}

TEST(TProgramRootTest, OverrideThenProgramFolderThenTheDataFolderWithOneMessage)
{
    TTempRoot temp;
    WriteFile(temp.Path() / "plain file", "");
    const fs::path unwritable = temp.Path() / "plain file" / "bin"; // under a file: never a folder
    const auto chosen = ChooseProgramRoot(temp.Path() / "bin", std::string((temp.Path() / "mine").string()),
                                          std::nullopt, std::nullopt);
    EXPECT_EQ(chosen.Root, temp.Path() / "mine");
    EXPECT_TRUE(chosen.Message.empty());
    EXPECT_EQ(ChooseProgramRoot(temp.Path() / "bin", std::nullopt, std::nullopt, std::nullopt).Root,
              temp.Path() / "bin");
    const auto fallback = ChooseProgramRoot(unwritable, std::nullopt,
                                            std::string((temp.Path() / "data").string()), std::nullopt);
    EXPECT_EQ(fallback.Root, temp.Path() / "data" / "tressloom");
    EXPECT_NE(fallback.Message.find("cannot be written"), std::string::npos);
}

// Without a home, the data folder is a new folder of the program's own in the temporary folder, for
// this user alone: a folder or a link another put at a name known beforehand is never taken. No later
// start can find it, so the message says nothing is kept, and the folder goes with the session.
TEST(TProgramRootTest, WithoutAHomeTheDataFolderIsANewFolderOfItsOwn)
{
    TTempRoot temp;
    WriteFile(temp.Path() / "plain file", "");
    const fs::path unwritable = temp.Path() / "plain file" / "bin";
    const fs::path others = temp.Path() / "temporary" / "someone else's";
    fs::create_directories(others);
    fs::create_symlink(others, temp.Path() / "temporary" / "tressloom");
    const char* before = std::getenv("TMPDIR");
    const std::string kept = before != nullptr ? before : "";
    ::setenv("TMPDIR", (temp.Path() / "temporary").c_str(), 1);
    auto chosen = ChooseProgramRoot(unwritable, std::nullopt, std::nullopt, std::nullopt);
    if (before != nullptr)
        ::setenv("TMPDIR", kept.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_EQ(chosen.Root.parent_path(), temp.Path() / "temporary");
    EXPECT_TRUE(chosen.Root.filename().string().starts_with("tressloom-")) << chosen.Root;
    struct stat info
    {
    };
    ASSERT_EQ(::lstat(chosen.Root.c_str(), &info), 0) << chosen.Root;
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const fs::path root = chosen.Root;
    EXPECT_NE(chosen.Message.find(chosen.Root.string()), std::string::npos) << chosen.Message;
    EXPECT_NE(chosen.Message.find("removes them when it ends. Nothing of this session"), std::string::npos)
        << chosen.Message;
    EXPECT_TRUE(fs::is_empty(others));
    // The session's files go with it: nothing piles up start after start.
    WriteFile(chosen.Root / "tressloom.ini", "[Style]\n");
    chosen = {};
    EXPECT_FALSE(fs::exists(root)) << root;
    for (const fs::directory_entry& entry : fs::directory_iterator(temp.Path() / "temporary"))
        EXPECT_FALSE(entry.path().filename().string().starts_with("tressloom-"))
            << entry.path() << " left behind";
}

// Without a home and with a temporary folder where no new folder can be made, there is no data
// folder at all (never the pattern's name, which anyone could make first): the start fails with a
// message naming the temporary folder and the reason.
TEST(TProgramRootTest, WithoutAHomeATemporaryFolderThatTakesNothingGivesNoFolder)
{
    TTempRoot temp;
    WriteFile(temp.Path() / "plain file", "");
    const fs::path unwritable = temp.Path() / "plain file" / "bin";
    const struct
    {
        const char* Name;
        fs::path Temporary;
        const char* Reason;
    } cases[] = {{"AFile", temp.Path() / "plain file", "is not a folder"},
                 {"Missing", temp.Path() / "missing", "does not exist"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const testsupport::TTemporaryFolderVariable variable(c.Temporary.string());
        const TProgramRootChoice chosen = ChooseProgramRoot(unwritable, std::nullopt, std::nullopt, std::nullopt);
        EXPECT_TRUE(chosen.Root.empty()) << chosen.Root;
        EXPECT_NE(chosen.Fault.find("temporary folder \"" + c.Temporary.string() + "\""), std::string::npos)
            << chosen.Fault;
        EXPECT_NE(chosen.Fault.find(c.Reason), std::string::npos) << chosen.Fault;
        EXPECT_TRUE(chosen.Fault.starts_with("Tressloom cannot start")) << chosen.Fault;
    }
}

// The probe that tells whether the program folder can be written goes through no link left under
// its name: the file the link names keeps its bytes.
TEST(TProgramRootTest, TheWriteProbeGoesThroughNoLink)
{
    TTempRoot temp;
    const fs::path user = temp.Path() / "user's file";
    WriteFile(user, "keep");
    fs::create_directories(temp.Path() / "bin");
    fs::create_symlink(user, temp.Path() / "bin" / ".tressloom-write-probe");
    EXPECT_EQ(ChooseProgramRoot(temp.Path() / "bin", std::nullopt, std::nullopt, std::nullopt).Root,
              temp.Path() / "bin");
    EXPECT_EQ(ReadFile(user), "keep");
}

} // namespace
} // namespace tl::app::testing
