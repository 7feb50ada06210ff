#include "foundation/ProcessRunner.h"
#include "foundation/SafeFiles.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tl::foundation {

namespace {

std::string ErrorText(int code)
{
    return std::generic_category().message(code);
}

// RAII for the spawn attribute objects.
struct TSpawnSetup
{
    posix_spawn_file_actions_t Actions;
    posix_spawnattr_t Attributes;
    TSpawnSetup()
    {
        posix_spawn_file_actions_init(&Actions);
        posix_spawnattr_init(&Attributes);
    }
    ~TSpawnSetup()
    {
        posix_spawn_file_actions_destroy(&Actions);
        posix_spawnattr_destroy(&Attributes);
    }
    TSpawnSetup(const TSpawnSetup&) = delete;
    TSpawnSetup& operator=(const TSpawnSetup&) = delete;

    // The child starts with default signal handling and nothing blocked, whatever the caller set.
    void ResetSignals(short extraFlags)
    {
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD})
            sigaddset(&defaults, s);
        posix_spawnattr_setsigmask(&Attributes, &none);
        posix_spawnattr_setsigdefault(&Attributes, &defaults);
        posix_spawnattr_setflags(&Attributes, short(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extraFlags));
    }
};

std::vector<char*> ArgumentVector(std::vector<std::string>& strings)
{
    std::vector<char*> argv;
    for (std::string& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    return argv;
}

// A program given with a folder part is taken relative to the caller's directory, not the child's.
std::string ResolveProgram(const std::string& program)
{
    if (program.find('/') == std::string::npos)
        return program;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(program, ec);
    return ec ? program : absolute.string();
}

int Spawn(pid_t& pid, const std::string& program, char* const* argv, TSpawnSetup& setup)
{
    if (program.find('/') == std::string::npos)
        return posix_spawnp(&pid, program.c_str(), &setup.Actions, &setup.Attributes, argv, environ);
    return posix_spawn(&pid, program.c_str(), &setup.Actions, &setup.Attributes, argv, environ);
}

int WaitFor(pid_t pid, int options, int& status)
{
    for (;;) {
        const pid_t r = waitpid(pid, &status, options);
        if (r >= 0 || errno != EINTR)
            return int(r);
    }
}

} // namespace

TProgramResult RunProgram(const TProgramRun& run)
{
    TProgramResult result;
    const std::string quoted = "\"" + run.Program + "\"";
    if (run.Program.empty()) {
        result.Error = "Cannot start a program without a name";
        return result;
    }
    std::error_code ec;
    if (!run.WorkingFolder.empty() && !std::filesystem::is_directory(run.WorkingFolder, ec)) {
        result.Error = "Cannot start " + quoted + ": the working folder \"" + run.WorkingFolder.string() +
                       "\" does not exist";
        return result;
    }
    const std::string program = ResolveProgram(run.Program);
    std::vector<std::string> strings{run.Program};
    strings.insert(strings.end(), run.Arguments.begin(), run.Arguments.end());
    std::vector<char*> argv = ArgumentVector(strings);

    TSpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The output file is opened here, by the rule of every file the program writes (never through a
    // link or a second name, a read-only file refused), and handed to the child.
    TOpenedFile output;
    if (run.OutputFile.empty()) {
        posix_spawn_file_actions_addopen(&setup.Actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    } else {
        output = OpenRegularFile(run.OutputFile, TFileOpen::foCreate);
        if (output.Fd < 0) {
            result.Error = "Cannot start " + quoted + ": its output file \"" + run.OutputFile.string() + "\" " +
                           output.Fault;
            return result;
        }
        posix_spawn_file_actions_adddup2(&setup.Actions, output.Fd, STDOUT_FILENO);
    }
    const struct TCloseOutput
    {
        int Fd;
        ~TCloseOutput()
        {
            if (Fd >= 0)
                ::close(Fd);
        }
    } closeOutput{output.Fd};
    posix_spawn_file_actions_adddup2(&setup.Actions, STDOUT_FILENO, STDERR_FILENO);
    if (!run.WorkingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&setup.Actions, run.WorkingFolder.c_str());
    // Its own process group, so that a time-out also ends whatever the program started.
    posix_spawnattr_setpgroup(&setup.Attributes, 0);
    setup.ResetSignals(POSIX_SPAWN_SETPGROUP);

    pid_t pid = 0;
    if (const int error = Spawn(pid, program, argv.data(), setup); error != 0) {
        result.Error = "Cannot start " + quoted + ": " + ErrorText(error);
        return result;
    }
    result.Started = true;

    int status = 0;
    if (run.TimeLimitMs <= 0 && !run.KeepWaiting) {
        WaitFor(pid, 0, status);
    } else {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(run.TimeLimitMs);
        // The group first, so that nothing the program started goes on; then the program is reaped.
        const auto stop = [&] {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            WaitFor(pid, 0, status);
        };
        auto pause = std::chrono::milliseconds(1);
        for (;;) {
            if (WaitFor(pid, WNOHANG, status) != 0)
                break;
            bool keep = true;
            try {
                keep = !run.KeepWaiting || run.KeepWaiting();
            } catch (...) {
                stop(); // the program never outlives its caller's wait
                throw;
            }
            if (!keep) {
                stop();
                result.Stopped = true;
                result.Error = quoted + " was stopped before its end";
                break;
            }
            if (run.TimeLimitMs > 0 && std::chrono::steady_clock::now() >= deadline) {
                stop();
                result.TimedOut = true;
                result.Error = quoted + " did not finish within " + std::to_string(run.TimeLimitMs) +
                               " ms and was stopped";
                break;
            }
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(20));
        }
    }
    if (WIFEXITED(status)) {
        result.ExitCode = WEXITSTATUS(status);
        if (result.ExitCode != 0 && result.Error.empty())
            result.Error = quoted + " ended with exit status " + std::to_string(result.ExitCode);
    } else if (WIFSIGNALED(status)) {
        result.Signal = WTERMSIG(status);
        if (result.Error.empty())
            result.Error = quoted + " was ended by signal " + std::to_string(result.Signal) + " (" +
                           strsignal(result.Signal) + ")";
    }
    return result;
}

bool StartDetachedProgram(const std::vector<std::string>& commandLine, std::string& error)
{
    if (commandLine.empty() || commandLine.front().empty()) {
        error = "Cannot start a program without a name";
        return false;
    }
    std::vector<std::string> strings = commandLine;
    std::vector<char*> argv = ArgumentVector(strings);
    TSpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.Actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.Actions, STDOUT_FILENO, STDERR_FILENO);
    setup.ResetSignals(POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    if (const int code = Spawn(pid, ResolveProgram(commandLine.front()), argv.data(), setup); code != 0) {
        error = "Cannot start \"" + commandLine.front() + "\": " + ErrorText(code);
        return false;
    }
    std::thread([pid] {
        int status = 0;
        WaitFor(pid, 0, status);
    }).detach();
    return true;
}

} // namespace tl::foundation
