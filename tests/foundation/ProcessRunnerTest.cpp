#include "foundation/ProcessRunner.h"
#include "foundation/GLUtils.h"
#include "tests/support/EventWait.h"
#include "tests/support/ProcessTable.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using namespace tl::foundation;

class TProcessRunnerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tl-run-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        FDir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(FDir); }
    std::filesystem::path FDir;
};

TEST_F(TProcessRunnerTest, ExitStatusIsReported)
{
    const TProgramResult ok = RunProgram({"true", {}, {}, 0, {}});
    EXPECT_TRUE(ok.Succeeded());
    EXPECT_EQ(ok.ExitCode, 0);
    EXPECT_TRUE(ok.Error.empty());

    const TProgramResult failed = RunProgram({"/bin/sh", {"-c", "exit 3"}, {}, 0, {}});
    EXPECT_TRUE(failed.Started);
    EXPECT_FALSE(failed.Succeeded());
    EXPECT_EQ(failed.ExitCode, 3);
    EXPECT_EQ(failed.Error, "\"/bin/sh\" ended with exit status 3");
}

TEST_F(TProcessRunnerTest, ArgumentsAreNeverSplitOrInterpreted)
{
    const TProgramResult result =
        RunProgram({"printf", {"[%s]", "two words", "$HOME", "'quoted' \"too\"", "a;b|c", ""}, {}, 0, FDir / "out.txt"});
    ASSERT_TRUE(result.Succeeded()) << result.Error;
    EXPECT_EQ(LoadByteStringFromFile(FDir / "out.txt"), "[two words][$HOME]['quoted' \"too\"][a;b|c][]");
}

TEST_F(TProcessRunnerTest, RunsInTheWorkingFolder)
{
    std::filesystem::create_directory(FDir / "work dir");
    const TProgramResult result = RunProgram({"pwd", {}, FDir / "work dir", 0, FDir / "pwd.txt"});
    ASSERT_TRUE(result.Succeeded()) << result.Error;
    EXPECT_EQ(LoadByteStringFromFile(FDir / "pwd.txt"), (FDir / "work dir").string() + "\n");

    const TProgramResult missingFolder = RunProgram({"pwd", {}, FDir / "nowhere", 0, {}});
    EXPECT_FALSE(missingFolder.Started);
    EXPECT_NE(missingFolder.Error.find("nowhere"), std::string::npos) << missingFolder.Error;
}

TEST_F(TProcessRunnerTest, TimeLimitKillsTheProgramAndItsChildren)
{
    const TProgramResult sleeper = RunProgram({"sleep", {"10"}, {}, 100, {}});
    EXPECT_TRUE(sleeper.Started);
    EXPECT_TRUE(sleeper.TimedOut);
    EXPECT_EQ(sleeper.Signal, SIGKILL);
    EXPECT_FALSE(sleeper.Succeeded());
    EXPECT_EQ(sleeper.Error, "\"sleep\" did not finish within 100 ms and was stopped");

    // What the program started ends with it: the shell's own sleep must not outlive the limit. A shell
    // that a busy machine had not brought as far as its child by the limit tells nothing: it runs again
    // with twice the limit.
    const std::filesystem::path pidFile = FDir / "child.pid";
    std::string pid;
    for (int limitMs = 300; pid.empty() && limitMs <= 300 * 512; limitMs *= 2) {
        const TProgramResult shell = RunProgram(
            {"/bin/sh", {"-c", "sleep 10 & echo $! > '" + pidFile.string() + "'; wait"}, {}, limitMs, {}});
        EXPECT_TRUE(shell.TimedOut);
        pid = LoadByteStringFromFile(pidFile);
    }
    ASSERT_FALSE(pid.empty());
    const std::string statFile = "/proc/" + pid.substr(0, pid.find('\n')) + "/stat";
    // Gone, or a zombie waiting for its new parent to collect it (the kill may take a moment to land).
    auto ended = [&] {
        const std::string stat = LoadByteStringFromFile(statFile);
        return stat.empty() || stat[stat.rfind(')') + 2] == 'Z';
    };
    EXPECT_TRUE(tl::testsupport::WaitUntil(ended, [] { usleep(10'000); }))
        << LoadByteStringFromFile(statFile);
}

// The wait goes in slices with the caller's KeepWaiting between them: the program waits for a file
// that only KeepWaiting makes, so a wait that never called it would end at the time limit instead.
TEST_F(TProcessRunnerTest, KeepWaitingIsCalledWhileTheProgramRuns)
{
    const std::filesystem::path mark = FDir / "kept";
    TProgramRun run{"/bin/sh",
                    {"-c", "while [ ! -e '" + mark.string() + "' ]; do sleep 0.01; done"},
                    {},
                    tl::testsupport::cEventWaitMs,
                    {}};
    int calls = 0;
    run.KeepWaiting = [&] {
        ++calls;
        SaveByteStringToFile(mark, "");
        return true;
    };
    const TProgramResult result = RunProgram(run);
    EXPECT_TRUE(result.Succeeded()) << result.Error;
    EXPECT_GE(calls, 1);
}

// KeepWaiting saying no stops the program at once: it and what it started are killed, it is reaped
// (no zombie left), and the result says stopped, not failed on its own nor timed out.
TEST_F(TProcessRunnerTest, KeepWaitingSayingNoKillsAndReapsTheProgramAndItsChildren)
{
    const std::filesystem::path shellPid = FDir / "shell.pid", childPid = FDir / "child.pid";
    TProgramRun run{"/bin/sh",
                    {"-c", "echo $$ > '" + shellPid.string() + "'; sleep 1000 & echo $! > '" +
                               childPid.string() + "'; wait"},
                    {},
                    tl::testsupport::cEventWaitMs,
                    {}};
    // No more once the shell has started its child: both are known to run.
    run.KeepWaiting = [&] { return !LoadByteStringFromFile(childPid).ends_with('\n'); };
    const TProgramResult result = RunProgram(run);
    EXPECT_TRUE(result.Stopped);
    EXPECT_FALSE(result.TimedOut);
    EXPECT_FALSE(result.Succeeded());
    EXPECT_EQ(result.Error, "\"/bin/sh\" was stopped before its end");

    const std::string shell = LoadByteStringFromFile(shellPid);
    ASSERT_FALSE(shell.empty());
    errno = 0;
    EXPECT_EQ(::kill(pid_t(std::stol(shell)), 0), -1) << "the program is still there, running or a zombie";
    EXPECT_EQ(errno, ESRCH);
    const std::string child = LoadByteStringFromFile(childPid);
    const std::string statFile = "/proc/" + child.substr(0, child.find('\n')) + "/stat";
    auto ended = [&] {
        const std::string stat = LoadByteStringFromFile(statFile);
        return stat.empty() || stat[stat.rfind(')') + 2] == 'Z';
    };
    EXPECT_TRUE(tl::testsupport::WaitUntil(ended, [] { usleep(10'000); }))
        << LoadByteStringFromFile(statFile);
}

// The program's output goes to the file the caller names by the rule of every file the program writes:
// a link there gives way to a file of the run's own, a second name keeps its bytes, and a read-only
// file is refused before anything starts.
TEST_F(TProcessRunnerTest, TheOutputFileKeepsTheUsersFiles)
{
    const std::filesystem::path user = FDir / "user.txt", out = FDir / "out.txt";
    const auto reset = [&] {
        std::filesystem::remove(out);
        std::filesystem::remove(user);
        SaveByteStringToFile(user, "the user's\n");
    };
    reset();
    std::filesystem::create_symlink(user, out);
    TProgramResult result = RunProgram({"printf", {"run"}, {}, 0, out});
    ASSERT_TRUE(result.Succeeded()) << result.Error;
    EXPECT_EQ(LoadByteStringFromFile(out), "run");
    EXPECT_FALSE(std::filesystem::is_symlink(out));
    EXPECT_EQ(LoadByteStringFromFile(user), "the user's\n") << "written through a link";

    reset();
    std::filesystem::create_hard_link(user, out);
    result = RunProgram({"printf", {"run"}, {}, 0, out});
    ASSERT_TRUE(result.Succeeded()) << result.Error;
    EXPECT_EQ(LoadByteStringFromFile(out), "run");
    EXPECT_EQ(LoadByteStringFromFile(user), "the user's\n") << "written through a second name";

    reset();
    std::filesystem::permissions(user, std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
    result = RunProgram({"/bin/sh", {"-c", "touch started"}, FDir, 0, user});
    EXPECT_FALSE(result.Started);
    EXPECT_NE(result.Error.find("read-only"), std::string::npos) << result.Error;
    EXPECT_NE(result.Error.find(user.string()), std::string::npos) << result.Error;
    EXPECT_FALSE(std::filesystem::exists(FDir / "started"));
    EXPECT_EQ(LoadByteStringFromFile(user), "the user's\n");
}

TEST_F(TProcessRunnerTest, MissingProgramGivesAClearError)
{
    const TProgramResult byName = RunProgram({"tl-no-such-program", {"x"}, {}, 0, {}});
    EXPECT_FALSE(byName.Started);
    EXPECT_EQ(byName.Error, "Cannot start \"tl-no-such-program\": No such file or directory");

    const TProgramResult byPath = RunProgram({(FDir / "gmsh").string(), {}, {}, 0, {}});
    EXPECT_FALSE(byPath.Started);
    EXPECT_NE(byPath.Error.find("No such file or directory"), std::string::npos);

    std::string error;
    EXPECT_FALSE(StartDetachedProgram({"tl-no-such-program"}, error));
    EXPECT_EQ(error, "Cannot start \"tl-no-such-program\": No such file or directory");
    EXPECT_TRUE(StartDetachedProgram({"true"}, error));
}

namespace {

using tl::testsupport::Ended;

/// Starts the helper run and kills it (SIGKILL) once the file it is to see made holds a whole line;
/// that line's number (a process id), 0 when the helper ended first.
pid_t KillTheRunOnceItWrote(const std::vector<std::string>& arguments, const std::filesystem::path& written)
{
    TProgramRun run{TL_KILLED_RUN_HELPER, arguments, {}, tl::testsupport::cEventWaitMs, {}};
    run.KeepWaiting = [&] { return !LoadByteStringFromFile(written).ends_with('\n'); };
    const TProgramResult killed = RunProgram(run);
    EXPECT_TRUE(killed.Stopped) << killed.Error;
    const std::string pid = LoadByteStringFromFile(written);
    return killed.Stopped && !pid.empty() ? pid_t(std::stol(pid)) : 0;
}

} // namespace

// A program the run waits for ends with the run, however the run ends: a SIGKILL leaves nothing to
// stop it or to keep its time limit. The program runs in a process group of its own, so the kill of
// the run's group does not reach it: only its parent's death signal does.
TEST_F(TProcessRunnerTest, AWaitedForProgramEndsWhenTheRunWaitingForItIsKilled)
{
    const std::filesystem::path pidFile = FDir / "program.pid";
    const pid_t program =
        KillTheRunOnceItWrote({"wait", "echo $$ > '" + pidFile.string() + "'; exec sleep 1000"}, pidFile);
    ASSERT_GT(program, 0);
    EXPECT_TRUE(tl::testsupport::WaitUntil([&] { return Ended(program); }, [] { usleep(10'000); }))
        << "the program outlived the run that waited for it";
    ::kill(-program, SIGKILL); // nothing is left behind when the check fails
}

// A detached program (the document opener) is the user's: it goes on after the run that started it
// is killed, and ends only by itself.
TEST_F(TProcessRunnerTest, ADetachedProgramOutlivesTheRunThatStartedIt)
{
    const std::filesystem::path pidFile = FDir / "program.pid", release = FDir / "release",
                                outlived = FDir / "outlived";
    const pid_t program = KillTheRunOnceItWrote(
        {"detached", "echo $$ > '" + pidFile.string() + "'; while [ ! -e '" + release.string() +
                         "' ]; do sleep 0.02; done; touch '" + outlived.string() + "'"},
        pidFile);
    ASSERT_GT(program, 0);
    SaveByteStringToFile(release, "");
    EXPECT_TRUE(tl::testsupport::WaitUntil(
        [&] { return std::filesystem::exists(outlived) || Ended(program); }, [] { usleep(10'000); }));
    EXPECT_TRUE(std::filesystem::exists(outlived)) << "the detached program ended with the run";
}
