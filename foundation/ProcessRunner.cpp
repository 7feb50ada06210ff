#include "foundation/ProcessRunner.h"
#include "foundation/SafeFiles.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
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

// RAII for the spawn attribute objects of a detached program.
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

/// What the child of a waited-for program is given. Everything is made before the fork: between the
/// fork and the exec the child of a threaded process may run only calls that take no lock and
/// allocate nothing, as another thread may have held the allocator's lock at the fork.
struct TChildSetup
{
    const char* Program; ///< a path, or a bare name looked up on PATH
    bool SearchPath;     ///< the name has no folder part
    char* const* Argv;
    int OutputFd;              ///< standard output and error; -1: /dev/null
    const char* WorkingFolder; ///< nullptr: the caller's
    pid_t Parent;              ///< the process that waits for the program
    int ReportFd;              ///< the close-on-exec pipe that takes the error of a failed start
};

/// A descriptor at 3 or above (close-on-exec), so that setting up 0, 1 and 2 never closes it.
int AboveStandard(int fd)
{
    return fd >= 0 && fd <= STDERR_FILENO ? ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1) : fd;
}

/// Tells the waiting parent why the program could not start, and ends the child.
[[noreturn]] void FailStart(int report, int error)
{
    (void)!::write(report, &error, sizeof error);
    ::_exit(127);
}

[[noreturn]] void StartChild(const TChildSetup& setup)
{
    const int report = AboveStandard(setup.ReportFd);
    // Its own process group, so that a time-out or a stop also ends whatever the program started.
    ::setpgid(0, 0);
    // The program ends when the process that waits for it ends, however it ends (a SIGKILL included):
    // nothing else would stop it then, nor keep its time limit. The signal comes when the thread that
    // forked ends; RunProgram waits on that very thread until the program is reaped, so it comes only
    // with the process. A parent gone before this line sent nothing: the child goes at once.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != setup.Parent)
        ::_exit(127);
    // Default handling for the signals a caller may ignore, and for every signal the caller catches
    // (its handler must not run here); the mask the parent set for the fork is lifted last.
    for (int s = 1; s < NSIG; ++s) {
        struct sigaction action
        {
        };
        if (::sigaction(s, nullptr, &action) != 0)
            continue;
        const bool reset = s == SIGPIPE || s == SIGINT || s == SIGQUIT || s == SIGTERM || s == SIGHUP ||
                           s == SIGCHLD || (action.sa_handler != SIG_IGN && action.sa_handler != SIG_DFL);
        if (reset) {
            action = {};
            action.sa_handler = SIG_DFL;
            ::sigaction(s, &action, nullptr);
        }
    }
    const int input = AboveStandard(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int output =
        AboveStandard(setup.OutputFd >= 0 ? setup.OutputFd : ::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (input < 0 || output < 0)
        FailStart(report, errno);
    if (::dup2(input, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 ||
        ::dup2(output, STDERR_FILENO) < 0)
        FailStart(report, errno);
    if (setup.WorkingFolder != nullptr && ::chdir(setup.WorkingFolder) != 0)
        FailStart(report, errno);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (setup.SearchPath)
        ::execvp(setup.Program, setup.Argv);
    else
        ::execv(setup.Program, setup.Argv);
    FailStart(report, errno);
}

/// Forks the child of a waited-for program. 0, or the error that kept the program from starting
/// (the child, if any, is reaped then).
int StartWaitedProgram(pid_t& pid, TChildSetup setup)
{
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return errno;
    setup.ReportFd = report[1];
    setup.Parent = ::getpid();
    // Every signal blocked across the fork: no handler of the caller's runs in the child.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid = ::fork();
    if (pid == 0)
        StartChild(setup);
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return forkError;
    }
    // The group exists before the caller can signal it (the child makes it too; once the program
    // runs, this call is refused and changes nothing).
    ::setpgid(pid, pid);
    // The report's end closes at the exec: nothing read means the program runs.
    int childError = 0;
    ssize_t got = 0;
    do
        got = ::read(report[0], &childError, sizeof childError);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got != ssize_t(sizeof childError))
        return 0;
    int status = 0;
    WaitFor(pid, 0, status);
    return childError != 0 ? childError : ECHILD;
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

    // The output file is opened here, by the rule of every file the program writes (never through a
    // link or a second name, a read-only file refused), and handed to the child.
    TOpenedFile output;
    if (!run.OutputFile.empty()) {
        output = OpenRegularFile(run.OutputFile, TFileOpen::foCreate);
        if (output.Fd < 0) {
            result.Error = "Cannot start " + quoted + ": its output file \"" + run.OutputFile.string() + "\" " +
                           output.Fault;
            return result;
        }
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

    const std::string workingFolder = run.WorkingFolder.string();
    pid_t pid = 0;
    const TChildSetup setup{program.c_str(),
                            program.find('/') == std::string::npos,
                            argv.data(),
                            output.Fd,
                            workingFolder.empty() ? nullptr : workingFolder.c_str(),
                            0,
                            -1};
    if (const int error = StartWaitedProgram(pid, setup); error != 0) {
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

// Unlike a waited-for program, a detached one (the document opener) is the user's from its start: it
// gets no death signal and outlives the program.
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
