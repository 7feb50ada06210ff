// SIGINT, SIGTERM and SIGHUP taken as the program takes them, in a process of its own, once the GL
// driver (llvmpipe through EGL) and the OpenCL platform (PoCL) are loaded: their LLVM puts handlers of
// its own in place, which reset themselves on a first signal. The same signal twice, both come before
// either is taken, leaves the process running with the close asked for; under nohup the hang-ups are
// dropped and a SIGTERM after them still asks for the close. The programs such a process starts, through
// the process runner or forked by a library, are ended by these signals as usual.
#include <gtest/gtest.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/window/Application.h"
#include "foundation/ProcessRunner.h"
#include "simulation/gpu/GpuSolver.h"
#include "tests/support/CaseNames.h"
#include "tests/support/EventWait.h"

namespace tl::app::testing {
namespace {

using testsupport::PrintTo;

/// A context of the GL driver on EGL's surfaceless platform, made current: the driver is loaded.
bool LoadGlDriver()
{
    const auto getDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getDisplay == nullptr)
        return false;
    EGLDisplay display = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor) || !eglBindAPI(EGL_OPENGL_API))
        return false;
    const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                 EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    if (!eglChooseConfig(display, attributes, &config, 1, &configs) || configs == 0)
        return false;
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
    return context != EGL_NO_CONTEXT && eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
}

struct TDoubleSignalCase
{
    const char* Name;
    int Signal;
    bool HangUpIgnored; ///< started as nohup starts it
};

/// In the child: the handling as the program's main sets it up, the drivers loaded, the signal twice;
/// the child's exit status (0 when it lives on with the close asked for as the case wants).
int SignalTwiceAfterTheDriversLoaded(const TDoubleSignalCase& c)
{
    // The drivers without threads of their own: no driver thread can take one of the signals and run
    // its handler through before the other comes.
    setenv("LP_NUM_THREADS", "0", 1);
    setenv("POCL_DEVICES", "basic", 1);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    std::signal(SIGHUP, c.HangUpIgnored ? SIG_IGN : SIG_DFL);
    TApplication::InstallTerminationHandlers();
    if (!LoadGlDriver()) {
        std::fprintf(stderr, "no GL driver through EGL\n");
        return 2;
    }
    if (simulation::GpuSolver().InitGpuSolver().empty()) {
        std::fprintf(stderr, "no OpenCL device\n");
        return 3;
    }
    // Both come before either is taken: one sent to this thread, one to the process, while this thread
    // holds them back; then the mask as it was.
    sigset_t one, before;
    sigemptyset(&one);
    sigaddset(&one, c.Signal);
    pthread_sigmask(SIG_BLOCK, &one, &before);
    ::syscall(SYS_tgkill, ::getpid(), ::gettid(), c.Signal);
    ::kill(::getpid(), c.Signal);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (c.HangUpIgnored)
        ::kill(::getpid(), SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + testsupport::cEventWaitLimit;
    while (!TApplication::TerminationRequested() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!TApplication::TerminationRequested()) {
        std::fprintf(stderr, "the close was not asked for\n");
        return 4;
    }
    return 0;
}

class TDoubleSignalTest : public ::testing::TestWithParam<TDoubleSignalCase>
{
};

TEST_P(TDoubleSignalTest, LivesOnWithTheCloseAskedFor)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // No exit-time teardown in the child: its status is the check's.
    EXPECT_EXIT(std::_Exit(SignalTwiceAfterTheDriversLoaded(GetParam())), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(AfterTheDriversLoaded, TDoubleSignalTest,
                         ::testing::Values(TDoubleSignalCase{"Sigterm", SIGTERM, false},
                                           TDoubleSignalCase{"Sigint", SIGINT, false},
                                           TDoubleSignalCase{"Sighup", SIGHUP, false},
                                           TDoubleSignalCase{"SighupUnderNohup", SIGHUP, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

/// In the child: the handling as the program's main sets it up, then a shell started each way that
/// sends itself each signal; its exit status (0 when every shell was ended by its signal).
int ChildrenEndedBySignals()
{
    std::signal(SIGHUP, SIG_DFL);
    TApplication::InstallTerminationHandlers();
    int faults = 0;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        const std::string script = "kill -" + std::to_string(signal) + " $$; exit 3";
        foundation::TProgramRun shell;
        shell.Program = "/bin/sh";
        shell.Arguments = {"-c", script};
        const foundation::TProgramResult run = foundation::RunProgram(shell);
        if (run.Signal != signal) {
            std::fprintf(stderr, "started by the runner, signal %d: %s\n", signal, run.Error.c_str());
            ++faults;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFSIGNALED(status) ||
            WTERMSIG(status) != signal) {
            std::fprintf(stderr, "forked, signal %d: status %d\n", signal, status);
            ++faults;
        }
    }
    return faults == 0 ? 0 : 6;
}

TEST(TTerminationSignalChildrenTest, ProgramsStartedLaterAreEndedBySignalsAsUsual)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(ChildrenEndedBySignals()), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace tl::app::testing
