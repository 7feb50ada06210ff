// The close's guarantees where only the order of events shows them: a termination signal is the close
// the moment it comes (work under way sends the host nothing more, even when the host's reply came in
// that very pump); the close put off while work beneath it pumps runs after that work, never inside
// it, and under it only past its bound, measured on the window's clock; a slow host taking several
// seconds over one script still finishes it and gets its stop script; a kill once the log says
// the session's files are written loses none of them; and a signal while the external mesher fills a
// cloth stops the mesher and writes the files at once.
#include "tests/app/WindowSession.h"
#include "tests/app/gui/GuiTestSupport.h"
#include "tests/support/CaseNames.h"
#include "tests/support/ProcessGuard.h"

#include <QProcess>

#include <cerrno>
#include <csignal>

#include "app/editing/history/HistoryList.h"
#include "app/editing/selection/SelectionEditor.h"
#include "app/program/Program.h"
#include "app/window/panels/HistoryPage.h"

namespace tl::app::testing {
namespace {

using testsupport::PrintTo;
using namespace std::chrono_literals;

QString Q(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

const fs::path cFigure = fs::path(TL_SOURCE_DIR) / "assets" / "demo_figure.obj";
const fs::path cCape = fs::path(TL_SOURCE_DIR) / "assets" / "demo_cape.obj";


// ---- The close recorded at the signal ------------------------------------------------------------

// A restore replays the figure's import, then the cape's. The signal comes in the pump where the host
// answers the figure's export: the import ends with its reply, and nothing after it (the cape's export)
// goes to the host; the only script the host runs from then on is the close's stop script.
TEST(TCloseAtTheSignalTest, WorkUnderWaySendsTheHostNothingMoreOnceTheSignalCame)
{
    (void)GuiApp();
    TTempRoot root;
    const fs::path exchange = root.Path() / "Exchange";
    fs::create_directories(exchange);
    fs::create_directories(root.Path() / "Recorded Imports");
    const std::vector<std::string> history = FigureThenCapeHistory(cFigure, cCape);
    ASSERT_FALSE(HasFailure());
    ASSERT_FALSE(WriteHistoryFile(root.Path() / "Recorded Imports" / "Restore.rip", history));

    TScriptedServices services(root.Path());
    services.Args = {cRestoreArgument};
    services.HostListReply.clear();
    tools::TDazHost::TOptions options;
    options.ExchangeFolder = Q(exchange);
    tools::TDazHost host(options);
    QString error;
    ASSERT_TRUE(host.LoadPlugin(TL_SPANLINK_LIBRARY, error)) << error.toStdString();
    ASSERT_TRUE(host.AddObjNode("Figure", Q(cFigure), error)) << error.toStdString();
    ASSERT_TRUE(host.AddObjNode("Cape", Q(cCape), error)) << error.toStdString();
    host.Prepare();

    std::unique_ptr<TProgram> program;
    int scripts = 0; ///< the scripts the host ran: the start-up's host list first, then the restore's
    bool signalled = false;
    std::vector<std::string> afterTheSignal;
    services.OnPump = [&] {
        const fs::path script = exchange / "JYX.dsa";
        const std::string text = fs::exists(script) ? ReadFile(script) : std::string();
        if (!host.RunPendingScript())
            return;
        if (signalled) {
            afterTheSignal.push_back(text);
        } else if (++scripts == 2) { // the figure's export, answered in this pump
            signalled = true;
            program->CloseOnSignal();
        }
    };
    program = std::make_unique<TProgram>(services, TProgramOptions{false});
    program->Show();
    ASSERT_TRUE(SpinUntil([&] {
        return signalled && program->Form().Closed() && !program->Window().isVisible();
    })) << "no signal at the figure's export, or the close did not end";
    services.OnPump = nullptr;
    EXPECT_EQ(afterTheSignal, std::vector<std::string>{"JYX = false;\n"})
        << "a request went to the host after the signal";
    EXPECT_EQ(program->Form().World().ClothActor(), nullptr);
    program.reset();
}

// ---- The close put off while work beneath it pumps ----------------------------------------------

/// Counts the close events the window is sent (the first close and each time it is asked again).
class TCloseEventCounter final : public QObject
{
public:
    explicit TCloseEventCounter(QObject& watched) { watched.installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        Count += event->type() == QEvent::Close ? 1 : 0;
        return false;
    }
    int Count = 0;
};

struct TDeferredCloseCase
{
    const char* Name;
    bool Unwinds; ///< the work returns once the clock stands short of the bound; else it never does
};

class TDeferredCloseTest : public TFormFixture, public ::testing::WithParamInterface<TDeferredCloseCase>
{
protected:
    TDeferredCloseTest()
    {
        Start();
        Window = std::make_unique<TMainWindow>(*Created);
        Window->show();
        Form->FHistory = {"Import;Dress"};
        Form->FSaveSettings = [this, save = Form->FSaveSettings](TMainForm& form) {
            ++Closes;
            ClosedInsideWork = ClosedInsideWork || InWork;
            save(form);
        };
    }
    ~TDeferredCloseTest() override
    {
        Window.reset();
        Form->FormDestroy();
    }
    /// The work's own waiting: it pumps messages as a wait of the program does, until the condition
    /// holds (the safety net of the waits bounds it).
    bool PumpUntil(const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + testsupport::cEventWaitLimit;
        while (!condition() && std::chrono::steady_clock::now() < deadline)
            Form->ProcessMessages();
        return condition();
    }

    std::unique_ptr<TMainWindow> Window;
    bool InWork = false;
    bool ClosedInsideWork = false;
    int Closes = 0;
};

// The close comes at the work's first pump and is asked again while the work pumps on. Short of the
// bound (55 s on the window's clock) it never runs inside the work; work that unwinds then has it run
// once after it. Work that never unwinds has it run under it at the first asking past 60 s.
TEST_P(TDeferredCloseTest, RunsAfterTheWorkOrUnderItOnlyPastItsBound)
{
    const TDeferredCloseCase& c = GetParam();
    TCloseEventCounter closeEvents(*Window);
    InWork = true;
    QTimer::singleShot(0, Window.get(), [this] { Window->close(); });
    ASSERT_TRUE(PumpUntil([&] { return closeEvents.Count > 0; })) << "the close never came";
    EXPECT_TRUE(Form->Closing());
    ASSERT_FALSE(Form->Closed()) << "the close ran inside the work";

    Services.ClockAhead = 55s;
    int asked = closeEvents.Count;
    ASSERT_TRUE(PumpUntil([&] { return closeEvents.Count > asked || Form->Closed(); }))
        << "the close was not asked again";
    ASSERT_FALSE(Form->Closed()) << "the close ran inside the work short of its bound";

    if (c.Unwinds) {
        InWork = false;
        ASSERT_TRUE(SpinUntil([this] { return Form->Closed(); })) << "the close never ran";
    } else {
        Services.ClockAhead = 61s;
        asked = closeEvents.Count;
        ASSERT_TRUE(PumpUntil([&] { return closeEvents.Count > asked; })) << "the close was not asked again";
        EXPECT_TRUE(Form->Closed()) << "past its bound the close still waits for work that never unwinds";
        InWork = false;
    }
    EXPECT_EQ(Closes, 1);
    EXPECT_EQ(ClosedInsideWork, !c.Unwinds);
    EXPECT_EQ(ReadFile(Root.Path() / "Recorded Imports" / "Last.rip"), "Import;Dress\r\n");
}

INSTANTIATE_TEST_SUITE_P(Works, TDeferredCloseTest,
                         ::testing::Values(TDeferredCloseCase{"WorkThatUnwinds", true},
                                           TDeferredCloseCase{"WorkThatNeverUnwinds", false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- A slow host, and a kill once the files are written -------------------------------------------

struct TSlowHostCase
{
    const char* Name;
    bool KillOnceWritten; ///< SIGKILL once the log says the session's files are written
};

/// The program and the DAZ Studio stand-in as processes of their own on one program root. The
/// stand-in holds every script it takes for a set time before it runs it, well past 3 s.
class TSlowHostCloseTest : public ::testing::TestWithParam<TSlowHostCase>
{
protected:
    static constexpr int cSlowScriptMs = 6000;

    TSlowHostCloseTest()
    {
        (void)GuiApp();
        fs::create_directories(Exchange());
    }
    ~TSlowHostCloseTest() override
    {
        KillStillRunning({&Program, &Host});
    }
    [[nodiscard]] fs::path Exchange() const { return Root.Path() / "Exchange"; }
    [[nodiscard]] std::string ProgramLog() const { return ReadFile(Root.Path() / "tressloom.log"); }
    /// Waits until the host's log holds the text (false when a process ended without it).
    bool HostSays(std::string_view text)
    {
        SpinUntil([&] {
            HostLog += Host.readAllStandardError().toStdString();
            return HostLog.find(text) != std::string::npos || Host.state() == QProcess::NotRunning ||
                   Program.state() == QProcess::NotRunning;
        });
        return HostLog.find(text) != std::string::npos;
    }
    bool LogSays(std::string_view text)
    {
        SpinUntil([&] {
            return ProgramLog().find(text) != std::string::npos || Program.state() == QProcess::NotRunning;
        });
        return ProgramLog().find(text) != std::string::npos;
    }

    TTempRoot Root;
    QProcess Host, Program;
    std::string HostLog;
};

// The signal comes while the host holds the start-up's host list. The close writes the session's
// files, gives the host its time to finish that script, then its stop script, which the host holds
// as long before it ends its loop; the program ends with status 0 by itself. Killed once its log
// says the files are written (it then waits for the host), it has written every one of them.
TEST_P(TSlowHostCloseTest, TheHostFinishesAndTakesItsStopScriptAndNoFileWaitsForTheEnd)
{
    const TSlowHostCase& c = GetParam();
    Host.start(TL_DAZHOST_EXE,
               QStringList{"--exchange", Q(Exchange()), "--plugin", TL_SPANLINK_LIBRARY, "--frames", "30",
                           "--poll-ms", "20", "--node", "Figure=" + Q(cFigure), "--slow-ms",
                           QString::number(cSlowScriptMs)});
    ASSERT_TRUE(Host.waitForStarted(testsupport::cEventWaitMs));
    ASSERT_TRUE(SpinUntil([&] { return fs::exists(Exchange() / "Daz Host.txt"); }))
        << Host.readAllStandardError().toStdString();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TRESSLOOM_ROOT", Q(Root.Path()));
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("TL_LOG_DISPLAY", "0");
    Program.setProcessEnvironment(environment);
    Program.setWorkingDirectory(Q(Root.Path()));
    Program.start(TL_TRESSLOOM_EXE, {});
    ASSERT_TRUE(Program.waitForStarted(testsupport::cEventWaitMs));
    ASSERT_TRUE(HostSays("JYX.dsa #1 held\n")) << HostLog << ProgramLog();
    ::kill(pid_t(Program.processId()), SIGTERM);

    if (c.KillOnceWritten) {
        ASSERT_TRUE(LogSays("Close: the session's files are written")) << ProgramLog();
        ::kill(pid_t(Program.processId()), SIGKILL);
        ASSERT_TRUE(Program.waitForFinished(testsupport::cEventWaitMs));
        EXPECT_NE(ReadFile(Root.Path() / "tressloom.ini").find("[Simulation parameters]"), std::string::npos);
        EXPECT_TRUE(ReadHistoryFile(Root.Path() / "Recorded Imports" / "Last.rip").Ok());
        for (const char* memory : {editing::cMemory1FileName, editing::cMemory2FileName})
            EXPECT_TRUE(fs::exists(Exchange() / memory)) << memory;
        return;
    }
    ASSERT_TRUE(Program.waitForFinished(180000)) << "the program did not end after the close\n"
                                                 << ProgramLog();
    const std::string errors = Program.readAllStandardError().toStdString();
    EXPECT_EQ(Program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(Program.exitCode(), 0) << errors;
    const std::string log = ProgramLog();
    ASSERT_EQ(log.find("did not finish the script in hand"), std::string::npos) << log;
    EXPECT_EQ(log.find("did not take its last script"), std::string::npos) << log;
    EXPECT_TRUE(Host.waitForFinished(testsupport::cEventWaitMs)) << "the host's loop did not end\n" << log;
    HostLog += Host.readAllStandardError().toStdString();
    EXPECT_EQ(Host.exitCode(), 0) << HostLog;
    EXPECT_EQ(HostLog.find("disappeared while it was being run"), std::string::npos) << HostLog;
}

INSTANTIATE_TEST_SUITE_P(Closes, TSlowHostCloseTest,
                         ::testing::Values(TSlowHostCase{"EndsByItself", false},
                                           TSlowHostCase{"KilledOnceTheFilesAreWritten", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- The close while the external mesher runs ----------------------------------------------------

// A restore imports the figure as a cloth with its tetrahedral filling; the mesher (a stand-in on the
// settings' path) never ends by itself. The signal during its run is heard at once: "Close asked" is
// logged, the mesher is stopped and reaped, the import stops with nothing recorded, and the session's
// files are written while the mesher would still run. The program then ends with status 0.
TEST(TCloseDuringTheMesherTest, TheSignalStopsTheMesherAndTheFilesAreWrittenAtOnce)
{
    (void)GuiApp();
    TTempRoot root;
    const fs::path exchange = root.Path() / "Exchange";
    fs::create_directories(exchange);
    fs::create_directories(root.Path() / "Recorded Imports");
    std::vector<std::string> history;
    {
        TWindowSession session({{"Figure", cFigure}});
        session.Click("Host List");
        session.Select(0);
        session.Click("Cloth");
        session.Click("Cloth");
        ASSERT_NE(session.Form->World().ClothActor(), nullptr) << session.LastMessage();
        history = session.Form->FHistory;
    }
    ASSERT_TRUE(history.back().starts_with("Import cloth(")) << history.back();
    const std::size_t tetras = history.back().find(";Tetras:false;");
    ASSERT_NE(tetras, std::string::npos) << history.back();
    history.back().replace(tetras, 14, ";Tetras:true;");
    ASSERT_FALSE(WriteHistoryFile(root.Path() / "Recorded Imports" / "Restore.rip", history));

    // The mesher: says it runs, then waits for a release that only the test's end gives. It ends by
    // itself too once its folder is gone or the program that started it is (a failed test removes
    // its folder, and the release with it, before the mesher's next look).
    const fs::path running = root.Path() / "mesher.pid", release = root.Path() / "release";
    const fs::path mesher = root.Path() / "gmsh";
    WriteFile(mesher, "#!/bin/sh\nparent=$PPID\necho $$ > \"" + running.string() + ".part\"\nmv \"" +
                          running.string() + ".part\" \"" + running.string() + "\"\nwhile [ ! -e \"" +
                          release.string() + "\" ] && [ -d \"" + root.Path().string() +
                          "\" ] && kill -0 \"$parent\" 2>/dev/null; do sleep 0.05; done\n");
    fs::permissions(mesher, fs::perms::owner_all);
    WriteFile(root.Path() / "tressloom.ini",
              "[Dynamic parameters]\r\nProgramme GMSH=" + mesher.string() + "\r\n");
    struct TRelease
    {
        fs::path File;
        ~TRelease() { WriteFile(File, ""); } // a mesher left running (the fault) ends with the test
    } releaseAtTheEnd{release};

    QProcess host, program;
    host.start(TL_DAZHOST_EXE,
               QStringList{"--exchange", Q(exchange), "--plugin", TL_SPANLINK_LIBRARY, "--frames", "30",
                           "--poll-ms", "20", "--node", "Figure=" + Q(cFigure)});
    ASSERT_TRUE(host.waitForStarted(testsupport::cEventWaitMs));
    ASSERT_TRUE(SpinUntil([&] { return fs::exists(exchange / "Daz Host.txt"); }))
        << host.readAllStandardError().toStdString();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TRESSLOOM_ROOT", Q(root.Path()));
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("TL_LOG_DISPLAY", "0");
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(Q(root.Path()));
    program.start(TL_TRESSLOOM_EXE, {cRestoreArgument});
    ASSERT_TRUE(program.waitForStarted(testsupport::cEventWaitMs));
    const auto log = [&] { return ReadFile(root.Path() / "tressloom.log"); };
    const auto logSays = [&](std::string_view text) {
        SpinUntil(
            [&] { return log().find(text) != std::string::npos || program.state() == QProcess::NotRunning; });
        return log().find(text) != std::string::npos;
    };
    const bool meshing =
        SpinUntil([&] { return fs::exists(running) || program.state() == QProcess::NotRunning; }) &&
        fs::exists(running);
    if (!meshing)
        KillStillRunning({&program, &host});
    ASSERT_TRUE(meshing) << "the mesher never ran\n" << log();
    const pid_t mesherPid = pid_t(std::stol(ReadFile(running)));
    // The test's end ends the mesher (and what it started) whatever the checks below found.
    testsupport::TProcessGuard mesherUntilTheEnd(mesherPid, false);
    ::kill(pid_t(program.processId()), SIGTERM);

    const bool asked = logSays("Close asked"), written = logSays("Close: the session's files are written");
    // The mesher would still run: only the test's end releases it.
    EXPECT_FALSE(fs::exists(release));
    if (!asked || !written)
        KillStillRunning({&program, &host});
    ASSERT_TRUE(asked) << "the signal was not heard while the mesher ran\n" << log();
    ASSERT_TRUE(written) << log();
    errno = 0;
    EXPECT_EQ(::kill(mesherPid, 0), -1) << "the mesher outlived the close";
    EXPECT_EQ(errno, ESRCH);
    if (errno == ESRCH)
        mesherUntilTheEnd.Reaped(); // gone: its pid may be another's from now on
    EXPECT_NE(ReadFile(root.Path() / "tressloom.ini").find("[Simulation parameters]"), std::string::npos);
    const THistoryFileRead last = ReadHistoryFile(root.Path() / "Recorded Imports" / "Last.rip");
    EXPECT_TRUE(last.Ok());
    for (const std::string& line : last.Lines)
        EXPECT_FALSE(line.starts_with("Import cloth(")) << "the stopped import was recorded";
    for (const char* memory : {editing::cMemory1FileName, editing::cMemory2FileName})
        EXPECT_TRUE(fs::exists(exchange / memory)) << memory;

    const bool ended = program.waitForFinished(testsupport::cEventWaitMs);
    if (!ended)
        KillStillRunning({&program, &host});
    ASSERT_TRUE(ended) << "the program did not end after the close\n" << log();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    KillStillRunning({&host});
}

} // namespace
} // namespace tl::app::testing
