#pragma once
// Ends, with the scope of the test that started it, a process the test would otherwise leave
// running when it fails half-way: a forked child (stopped or looping) or a stand-in the program
// started in a process group of its own. The test reaps what ends as it expects and says so.
#include <csignal>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tl::testsupport {

class TProcessGuard
{
public:
    /// `ownChild`: the test forked it and reaps it; otherwise another process (the program) does.
    explicit TProcessGuard(pid_t pid, bool ownChild = true) : FPid(pid), FOwnChild(ownChild) {}
    ~TProcessGuard() { End(); }
    TProcessGuard(const TProcessGuard&) = delete;
    TProcessGuard& operator=(const TProcessGuard&) = delete;

    /// Gone already (the test reaped it, or saw it end): nothing is left to end, and its pid may be
    /// another's from now on.
    void Reaped() { FPid = 0; }

    /// SIGKILL to its process group where it leads one, and to itself; a child of the test's is
    /// reaped, a SIGSTOPped one included (SIGKILL ends a stopped process too).
    void End()
    {
        if (FPid <= 0)
            return;
        if (::getpgid(FPid) == FPid)
            ::kill(-FPid, SIGKILL);
        ::kill(FPid, SIGKILL);
        if (FOwnChild)
            ::waitpid(FPid, nullptr, 0);
        FPid = 0;
    }

private:
    pid_t FPid = 0;
    bool FOwnChild = true;
};

} // namespace tl::testsupport
