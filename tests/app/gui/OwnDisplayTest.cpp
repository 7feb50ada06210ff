// tools/own-display.sh, which every window test runs through: what the command leaves running ends
// with it, also a process that left the command's process group and session; and the command and the
// X server, out of reach of a signal to the script's job, end with the script when it is killed.
#include "tests/app/gui/GuiTestSupport.h"

#include "foundation/ProcessRunner.h"
#include "tests/support/ProcessGuard.h"
#include "tests/support/ProcessTable.h"

#include <atomic>
#include <future>
#include <sstream>
#include <thread>

namespace tl::app::testing {
namespace {

using testsupport::Ended;

const std::string cOwnDisplay = (fs::path(TL_SOURCE_DIR) / "tools" / "own-display.sh").string();

TEST(TOwnDisplayTest, AProcessThatLeftTheCommandsSessionEndsWithIt)
{
    TTempRoot root;
    const fs::path pidFile = root.Path() / "left.pid", output = root.Path() / "output.txt";
    // The command starts a process in a session of its own, waits until it runs, and ends.
    const std::string script =
        "setsid sh -c 'echo $$ > \"$0.part\" && mv \"$0.part\" \"$0\" && exec sleep 600' \"" +
        pidFile.string() + "\" & while [ ! -e \"" + pidFile.string() + "\" ]; do sleep 0.05; done";
    const foundation::TProgramResult run = foundation::RunProgram(
        {cOwnDisplay, {"/bin/sh", "-c", script}, {}, testsupport::cEventWaitMs, output});
    ASSERT_TRUE(run.Succeeded()) << run.Error << "\n" << ReadFile(output);
    const pid_t left = pid_t(std::stol(ReadFile(pidFile)));
    const bool ended = SpinUntil([&] { return Ended(left); });
    if (!ended)
        ::kill(left, SIGKILL);
    EXPECT_TRUE(ended) << "the process that left the command's session outlived own-display.sh";
}

// A SIGKILL to the script alone runs none of its traps: the command, in a session of its own, and the
// X server still end with it.
TEST(TOwnDisplayTest, TheCommandAndTheServerEndWithTheScriptKilledWithSigkill)
{
    TTempRoot root;
    const fs::path pidFile = root.Path() / "command.pid", output = root.Path() / "output.txt";
    const std::string script = "echo $$ $PPID > \"$0.part\" && mv \"$0.part\" \"$0\" && exec sleep 600";
    std::atomic<bool> leaving{false};
    foundation::TProgramRun run{
        cOwnDisplay, {"/bin/sh", "-c", script, pidFile.string()}, {}, testsupport::cEventWaitMs, output};
    run.KeepWaiting = [&leaving] { return !leaving; };
    auto started = std::async(std::launch::async, [run] { return foundation::RunProgram(run); });
    const struct TLeave
    {
        std::atomic<bool>& Leaving;
        ~TLeave() { Leaving = true; }
    } leave{leaving};
    ASSERT_TRUE(SpinUntil([&] {
        return fs::exists(pidFile) || started.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    ASSERT_TRUE(fs::exists(pidFile)) << ReadFile(output);
    pid_t command = 0, ownDisplay = 0;
    std::istringstream(ReadFile(pidFile)) >> command >> ownDisplay;
    testsupport::TProcessGuard commandGuard(command, false);
    pid_t server = 0;
    for (const auto& [pid, name] : testsupport::RunningChildren(ownDisplay))
        if (name == "Xvfb")
            server = pid;
    ASSERT_NE(server, 0) << "no X server among own-display.sh's children";
    testsupport::TProcessGuard serverGuard(server, false);

    ASSERT_EQ(::kill(ownDisplay, SIGKILL), 0);
    EXPECT_EQ(started.get().Signal, SIGKILL);
    for (const auto& [pid, what, guard] : {std::tuple{command, "the command", &commandGuard},
                                           std::tuple{server, "the X server", &serverGuard}}) {
        EXPECT_TRUE(SpinUntil([pid = pid] { return Ended(pid); })) << what << " outlived own-display.sh";
        if (Ended(pid))
            guard->Reaped();
    }
}

} // namespace
} // namespace tl::app::testing
