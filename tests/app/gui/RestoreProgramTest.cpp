// The built program started as the restart helper starts it, with one argument: 100 ms after its
// window shows it replays "Restore.rip" and reports the end, and the values it replayed are the ones
// its close saves.
#include "tests/app/WindowTestSupport.h"

#include <QProcess>

#include <chrono>
#include <csignal>

#include "app/editing/history/HistoryList.h"
#include "app/editing/history/OperationRecords.h"
#include "app/window/panels/HistoryPage.h"

namespace tl::app::testing {
namespace {

// Plays the host's side by hand, through files in a temporary Exchange folder, while the real
// executable runs as a child process. The order matters: the recorded session and the host's mark
// are in place before the start, and the host-list request is answered before the wait for
// start-up to end. The report on standard output gates the SIGTERM, so the saved files are read
// only once the process has exited.
TEST(TRestoreProgramTest, OneArgumentReplaysRestoreRipAfterStartUp)
{
    // Qt chooses its platform plugin when the application object is built, so this comes before
    // TestApp().
    qputenv("QT_QPA_PLATFORM", "xcb");
    (void)TestApp();
    TTempRoot root;
    const fs::path exchange = root.Path() / "Exchange";
    const fs::path recorded = root.Path() / "Recorded Imports";
    fs::create_directories(exchange);
    fs::create_directories(recorded);
    WriteFile(exchange / "Daz Host.txt", "");
    TSimulationParameterValues values;
    values.Inertia = values.UseFloorCollision = values.UseGravity = true;
    values.Gravity = 1;
    values.NbSubSamples = 6;
    values.NbIterations = 7;
    values.UseFastMove = true;
    values.FastMove = 2;
    WriteFile(recorded / "Restore.rip",
              HistoryFileText(std::vector<std::string>{RecordChangeItemIndex("Genesis"),
                                                       RecordSimulationParameters(values)}));

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TRESSLOOM_ROOT", QString::fromStdString(root.Path().string()));
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("TL_LOG_DISPLAY", "0");
    environment.insert(cReportRestoreVariable, "1");
    program.setProcessEnvironment(environment);
    program.start(TL_TRESSLOOM_EXE, {"restore"});
    ASSERT_TRUE(program.waitForStarted(testsupport::cEventWaitMs));
    ASSERT_TRUE(SpinUntil([&] { return fs::exists(exchange / "JYX.dsa"); })) << "no host-list request";
    fs::remove(exchange / "JYX.dsa");
    // The answer names the same node, Genesis, that the recorded item change refers to.
    WriteFile(exchange / "nom_objects.txt", "NumFrames : 30\nGenesis\n");
    ASSERT_TRUE(SpinUntil([&] { return !fs::exists(exchange / "Daz Host.txt"); })) << "start-up did not end";
    // The restore fires 100 ms after the show and reports its end.
    std::string output;
    // Each read drains the pipe and may end mid-line, so the pieces are joined until the report's
    // line is whole.
    ASSERT_TRUE(SpinUntil([&] {
        output += program.readAllStandardOutput().toStdString();
        return HoldsWholeLine(output, cRestoreReportPrefix);
    })) << "no restore report: " << output;
    // Two lines, for the two records written to Restore.rip: the item change and the parameters.
    EXPECT_NE(output.find(std::string(cRestoreReportPrefix) + "completed after 2 lines"), std::string::npos)
        << output;

    ::kill(pid_t(program.processId()), SIGTERM);
    // An unhandled SIGTERM would end the process before its close could save anything.
    ASSERT_TRUE(program.waitForFinished(testsupport::cEventWaitMs));
    EXPECT_EQ(program.exitCode(), 0);
    const std::string ini = ReadFile(root.Path() / "tressloom.ini");
    // 7 and 6 differ, so swapped fields would show here.
    EXPECT_NE(ini.find("Nb iterations Value=7"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Nb Sub Samples Value=6"), std::string::npos) << ini;
    EXPECT_TRUE(fs::exists(recorded / "Last.rip"));
}

} // namespace
} // namespace tl::app::testing
