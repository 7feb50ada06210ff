// The built `tressloom` signalled at each step of its start, as a user's session manager, a Ctrl-C or
// the terminal it was started from closing may do: from the first line of the program on, SIGINT,
// SIGTERM and SIGHUP close it cleanly with status 0. Before its window exists nothing is written; once
// the window exists the close writes its files, each whole, and leaves no command script for a host
// started later. Started as nohup starts it, the hang-up stays ignored.
#include "tests/app/gui/GuiTestSupport.h"

#include <QProcess>

#include <csignal>
#include <fstream>
#include <string>
#include <utility>

#include "tests/support/CaseNames.h"

namespace tl::app::testing {
namespace {

using testsupport::PrintTo;

struct TEarlySignalCase
{
    const char* Name;
    int Signal;
    const char* Step; ///< the start's report line after which the signal is sent
    bool WindowMade;
    bool HangUpIgnored = false; ///< started as nohup starts it: the hang-up stays ignored, and
                                ///< SIGTERM after it closes the program
};

/// Whether the process ignores the signal, and whether it catches it, as the system holds them.
std::pair<bool, bool> IgnoredAndCaught(qint64 pid, int signal)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const unsigned long long bit = 1ull << (signal - 1);
    bool ignored = false, caught = false;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigIgn:"))
            ignored = (std::stoull(line.substr(7), nullptr, 16) & bit) != 0;
        if (line.starts_with("SigCgt:"))
            caught = (std::stoull(line.substr(7), nullptr, 16) & bit) != 0;
    }
    return {ignored, caught};
}

class TEarlySignalTest : public ::testing::TestWithParam<TEarlySignalCase>
{
};

TEST_P(TEarlySignalTest, ClosesCleanlyWithStatusZero)
{
    const TEarlySignalCase& c = GetParam();
    (void)GuiApp();
    TTempRoot root;
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TRESSLOOM_ROOT", QString::fromStdString(root.Path().string()));
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("TL_LOG_DISPLAY", "0");
    environment.insert("TRESSLOOM_REPORT_START", "1");
    program.setProcessEnvironment(environment);
    // The hang-up as the case starts it, whatever the test itself was started with.
    program.setChildProcessModifier(
        [ignored = c.HangUpIgnored] { ::signal(SIGHUP, ignored ? SIG_IGN : SIG_DFL); });
    program.setWorkingDirectory(QString::fromStdString(root.Path().string()));
    program.start(TL_TRESSLOOM_EXE, {});
    ASSERT_TRUE(program.waitForStarted(10000));
    const std::string step = std::string("start: ") + c.Step + "\n";
    std::string output;
    const bool reached = SpinUntil(
        [&] {
            output += program.readAllStandardOutput().toStdString();
            return output.find(step) != std::string::npos || program.state() == QProcess::NotRunning;
        },
        60);
    ASSERT_TRUE(reached && output.find(step) != std::string::npos) << "no \"" << c.Step << "\": " << output;

    // The handlers are in place from the first step on; a hang-up ignored at the start stays so.
    EXPECT_EQ(IgnoredAndCaught(program.processId(), SIGHUP),
              std::make_pair(c.HangUpIgnored, !c.HangUpIgnored));
    ::kill(pid_t(program.processId()), c.Signal);
    if (c.HangUpIgnored)
        ::kill(pid_t(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(60000)) << "still running after the signal";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "ended by the signal";
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();

    const fs::path ini = root.Path() / "tressloom.ini";
    const fs::path history = root.Path() / "Recorded Imports" / "Last.rip";
    if (c.WindowMade) {
        EXPECT_TRUE(fs::exists(ini));
        EXPECT_TRUE(fs::exists(history));
    }
    // Whatever the close wrote is whole: the settings with their sections, the history beside them,
    // no file still under a temporary name, no script for the next host.
    if (fs::exists(ini)) {
        EXPECT_NE(ReadFile(ini).find("[Simulation parameters]"), std::string::npos) << ReadFile(ini);
        EXPECT_TRUE(fs::exists(history));
    } else {
        EXPECT_FALSE(fs::exists(history));
    }
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root.Path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.starts_with(".")) << entry.path();
        EXPECT_TRUE(name != "JYX.dsa" && name != "jyx.py") << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Start, TEarlySignalTest,
    ::testing::Values(TEarlySignalCase{"SigtermBeforeTheWindow", SIGTERM, "signals caught", false},
                      TEarlySignalCase{"SigintBeforeTheWindow", SIGINT, "signals caught", false},
                      TEarlySignalCase{"SighupBeforeTheWindow", SIGHUP, "signals caught", false},
                      TEarlySignalCase{"SigtermOnceTheWindowIsMade", SIGTERM, "window made", true},
                      TEarlySignalCase{"SighupOnceTheWindowIsMade", SIGHUP, "window made", true},
                      TEarlySignalCase{"SighupIgnoredUnderNohup", SIGHUP, "window made", true, true}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace tl::app::testing
