#pragma once
// Runs another program (the external mesher, the document opener) without a shell: the program and
// its arguments go as a vector, so spaces and quotes in them are never interpreted.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tl::foundation {

struct TProgramRun
{
    std::string Program;                  ///< a path, or a bare name looked up on PATH
    std::vector<std::string> Arguments;   ///< after the program name
    std::filesystem::path WorkingFolder;  ///< empty: the caller's current directory
    int TimeLimitMs = 0;                  ///< 0: no limit; otherwise the program is killed after it
    std::filesystem::path OutputFile;     ///< receives standard output and error; empty: discarded
    /// Called between short slices of the wait while the program runs (a window passes its pump, so
    /// it stays live and hears its close). False stops the program: it and everything it started are
    /// killed and reaped. Empty: the wait blocks until the end or the time limit.
    std::function<bool()> KeepWaiting = nullptr;
};

struct TProgramResult
{
    bool Started = false;
    bool TimedOut = false; ///< killed at the time limit
    bool Stopped = false;  ///< killed because KeepWaiting said no more: no failure of the program's
    int ExitCode = -1;     ///< the exit status when the program ended by itself
    int Signal = 0;        ///< the signal that ended it, 0 if none
    std::string Error;     ///< why it did not start or did not end normally; empty otherwise

    [[nodiscard]] bool Succeeded() const
    {
        return Started && !TimedOut && !Stopped && Signal == 0 && ExitCode == 0;
    }
};

/// Starts the program hidden (input from /dev/null) in its own process group and waits for its
/// end, or for the time limit, or for KeepWaiting to say no; then the program and everything it
/// started are killed, and the program is reaped: it is never left running or as a zombie. The
/// program also ends when the calling process ends, however it ends (a SIGKILL included): it gets
/// SIGKILL as its parent's death signal, so no program outlives the wait or its time limit, which
/// the caller keeps. What the program starts in turn has no such signal: when the caller is killed,
/// only a process that ends with its own parent goes too (the programs run here start none).
[[nodiscard]] TProgramResult RunProgram(const TProgramRun& run);

/// Starts a program in its own session and returns at once; its end is collected in the
/// background. It is the user's from its start (a document opener): it outlives the program. False,
/// with the reason in `error`, when it could not be started.
[[nodiscard]] bool StartDetachedProgram(const std::vector<std::string>& commandLine, std::string& error);

} // namespace tl::foundation
