// The built `tressloom` signalled at each step of its start, as a user's session manager, a Ctrl-C or
// the terminal it was started from closing may do: from the first line of the program on, SIGINT,
// SIGTERM and SIGHUP close it cleanly with status 0. Before its window exists nothing is written; once
// the window exists the close writes its files, each whole, and leaves no command script for a host
// started later. Started as nohup starts it, the hang-up stays ignored. A terminal that closes under
// the program closes it the same way.
#include "tests/app/gui/GuiTestSupport.h"

#include <QProcess>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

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
    ASSERT_TRUE(program.waitForStarted(testsupport::cEventWaitMs));
    const std::string step = std::string("start: ") + c.Step + "\n";
    std::string output;
    const bool reached = SpinUntil([&] {
        output += program.readAllStandardOutput().toStdString();
        return output.find(step) != std::string::npos || program.state() == QProcess::NotRunning;
    });
    ASSERT_TRUE(reached && output.find(step) != std::string::npos) << "no \"" << c.Step << "\": " << output;

    // The handlers are in place from the first step on; a hang-up ignored at the start stays so.
    EXPECT_EQ(IgnoredAndCaught(program.processId(), SIGHUP),
              std::make_pair(c.HangUpIgnored, !c.HangUpIgnored));
    ::kill(pid_t(program.processId()), c.Signal);
    if (c.HangUpIgnored)
        ::kill(pid_t(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(testsupport::cEventWaitMs)) << "still running after the signal";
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

// The terminal the program was started from closes (its window closed, the remote connection
// dropped): the system hangs the session up, and the program closes as a logout closes it, with its
// files written.
TEST(TTerminalHangUpTest, TheTerminalClosingClosesTheProgramWithItsFilesWritten)
{
    (void)GuiApp();
    TTempRoot root;
    // All made before the fork: the child only execs.
    const std::vector<std::string> own = {"TRESSLOOM_ROOT=" + root.Path().string(), "QT_QPA_PLATFORM=xcb",
                                          "TL_LOG_DISPLAY=0", "TRESSLOOM_REPORT_FIRST_FRAME=1"};
    std::vector<std::string> environment = own;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (std::none_of(own.begin(), own.end(), [&](const std::string& mine) {
                return entry.starts_with(mine.substr(0, mine.find('=') + 1));
            }))
            environment.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string exe = TL_TRESSLOOM_EXE;
    char* argv[] = {exe.data(), nullptr};
    const std::string folder = root.Path().string();

    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0) << std::strerror(errno);
    if (pid == 0) {
        ::signal(SIGHUP, SIG_DFL); // as a terminal's shell starts it
        if (::chdir(folder.c_str()) == 0)
            ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    // Up and running in its event loop: its viewer has drawn.
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + testsupport::cEventWaitLimit;
    while (output.find("first frame") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd ready = {terminal, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::read(terminal, buffer, sizeof buffer);
        if (got <= 0)
            break;
        output.append(buffer, std::size_t(got));
    }
    EXPECT_NE(output.find("first frame"), std::string::npos) << output;

    ::close(terminal);
    int status = 0;
    pid_t ended = 0;
    if (!testsupport::WaitUntil([&] { return ended != 0 || (ended = ::waitpid(pid, &status, WNOHANG)) != 0; },
                                [] { ::usleep(10'000); })) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "still running " << testsupport::cEventWaitSeconds << " s after its terminal closed";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(ReadFile(root.Path() / "tressloom.ini").find("[Simulation parameters]"), std::string::npos);
    EXPECT_TRUE(fs::exists(root.Path() / "Recorded Imports" / "Last.rip"));
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root.Path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
}

} // namespace
} // namespace tl::app::testing
