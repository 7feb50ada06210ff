// tools/own-display.sh, which every window test runs through: what the command leaves running ends
// with it, also a process that left the command's process group and session.
#include "tests/app/gui/GuiTestSupport.h"

#include "foundation/ProcessRunner.h"

#include <fstream>

namespace tl::app::testing {
namespace {

/// Gone, or a zombie its new parent has not reaped yet: nothing of it runs.
bool Ended(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const std::size_t name = line.rfind(')');
    return name != std::string::npos && line.compare(name, 3, ") Z") == 0;
}

TEST(TOwnDisplayTest, AProcessThatLeftTheCommandsSessionEndsWithIt)
{
    TTempRoot root;
    const fs::path pidFile = root.Path() / "left.pid", output = root.Path() / "output.txt";
    // The command starts a process in a session of its own, waits until it runs, and ends.
    const std::string script = "setsid sh -c 'echo $$ > \"$0.part\" && mv \"$0.part\" \"$0\" && exec sleep 600' \"" +
                               pidFile.string() + "\" & while [ ! -e \"" + pidFile.string() +
                               "\" ]; do sleep 0.05; done";
    const foundation::TProgramResult run = foundation::RunProgram(
        {(fs::path(TL_SOURCE_DIR) / "tools" / "own-display.sh").string(), {"/bin/sh", "-c", script}, {},
         testsupport::cEventWaitMs, output});
    ASSERT_TRUE(run.Succeeded()) << run.Error << "\n" << ReadFile(output);
    const pid_t left = pid_t(std::stol(ReadFile(pidFile)));
    const bool ended = SpinUntil([&] { return Ended(left); });
    if (!ended)
        ::kill(left, SIGKILL);
    EXPECT_TRUE(ended) << "the process that left the command's session outlived own-display.sh";
}

} // namespace
} // namespace tl::app::testing
