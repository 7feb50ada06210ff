// The restart end to end with real processes: the built `tressloom` on the X server and the DAZ
// Studio stand-in `tl_dazhost` as a process of its own, holding the replay tests' scene. Started with
// the restart helper's one argument, the program restores the scripted session from "Restore.rip"
// once the host has answered its host list; closed normally, it writes "Last.rip": its start-up's
// line and then the session's lines, line for line. Every wait is on something a process does.
#include "tests/app/editing/history/ScriptedSession.h"

#include <QProcess>

#include <csignal>

#include "app/editing/history/HistoryList.h"
#include "tests/app/gui/GuiTestSupport.h"

namespace tl::app::testing {
namespace {

QString Q(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

TEST(TRestoreSessionProgramTest, TheProgramRestoresTheScriptedSessionAndClosesWithItAsLastRip)
{
    (void)GuiApp();
    TTempRoot meshes;
    const auto nodes = testsupport::WriteReplayNodes(meshes.Path(), true);
    std::vector<std::string> history;
    {
        TWindowSession first(nodes, {30, {}, {}, true}); // as the program makes it
        RunScript(first, ClothScript());
        ASSERT_FALSE(HasFailure());
        history = first.Form->FHistory;
    }
    TTempRoot root;
    const fs::path exchange = root.Path() / "Exchange";
    const fs::path recorded = root.Path() / "Recorded Imports";
    fs::create_directories(exchange);
    fs::create_directories(recorded);
    ASSERT_FALSE(WriteHistoryFile(recorded / "Restore.rip", history));

    QProcess host;
    QStringList hostArguments{"--exchange", Q(exchange), "--plugin",  TL_SPANLINK_LIBRARY,
                              "--frames",   "30",        "--poll-ms", "20"};
    for (const auto& [label, file] : nodes)
        hostArguments << "--node" << QString::fromStdString(label + "=" + file.string());
    host.start(TL_DAZHOST_EXE, hostArguments);
    ASSERT_TRUE(host.waitForStarted(testsupport::cEventWaitMs));
    const auto stopHost = [&host] {
        if (host.state() != QProcess::NotRunning) {
            host.kill();
            host.waitForFinished(testsupport::cEventWaitMs);
        }
    };
    // The host's mark, written as its loop starts, tells the program which host it talks to.
    if (!SpinUntil([&] { return fs::exists(exchange / "Daz Host.txt"); })) {
        stopHost();
        FAIL() << "the host did not start: " << host.readAllStandardError().toStdString();
    }

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TRESSLOOM_ROOT", Q(root.Path()));
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("TL_LOG_DISPLAY", "0");
    environment.insert(cReportRestoreVariable, "1");
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(Q(root.Path()));
    program.start(TL_TRESSLOOM_EXE, {cRestoreArgument});
    ASSERT_TRUE(program.waitForStarted(testsupport::cEventWaitMs));
    std::string output;
    const bool reported = SpinUntil(
        [&] {
            output += program.readAllStandardOutput().toStdString();
            return HoldsWholeLine(output, cRestoreReportPrefix) || program.state() == QProcess::NotRunning;
        },
        180);
    EXPECT_NE(output.find(std::string(cRestoreReportPrefix) + "completed after " +
                          std::to_string(history.size()) + " lines\n"),
              std::string::npos)
        << (reported ? "" : "no report in time\n") << output << program.readAllStandardError().toStdString();

    ::kill(pid_t(program.processId()), SIGTERM);
    const bool closed = program.waitForFinished(testsupport::cEventWaitMs);
    if (!closed)
        program.kill();
    // The close's stop script ends the host's loop.
    EXPECT_TRUE(host.waitForFinished(testsupport::cEventWaitMs)) << "the host was not stopped by the close";
    stopHost();
    ASSERT_TRUE(closed);
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    // The restored program's history is its start-up's line (the first run's first line, the same
    // host list on the same scene) followed by every line it replayed; the parameters' line only set
    // the controls (the close records it for the labelled file, which a restored run does not write).
    std::vector<std::string> expected{history.front()};
    for (const std::string& line : history)
        if (RecordOperationName(line) != "Simulation parameters")
            expected.push_back(line);
    EXPECT_EQ(ReadFile(recorded / "Last.rip"), HistoryFileText(expected));
}

} // namespace
} // namespace tl::app::testing
