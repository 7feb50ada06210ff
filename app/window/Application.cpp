#include "app/window/Application.h"

#include <QSocketNotifier>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <exception>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "app/window/MainForm.h"
#include "foundation/GuiServices.h"
#include "foundation/LogSession.h"
#include "scene/view/Cadencer.h"
#include "scene/view/SceneViewer.h"

namespace tl::app {

namespace {

int gSignalPipe[2] = {-1, -1};
// Written by the taking thread and the handler, read on the GUI thread.
std::atomic<bool> gTerminationRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set inside a signal handler");

/// Only async-signal-safe work here: a flag, and one byte down the pipe, read on the GUI thread.
void RequestTermination(int signal)
{
    gTerminationRequested = true;
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t written = write(gSignalPipe[1], &byte, 1);
}

void OnTerminationSignal(int signal)
{
    const int saved = errno;
    RequestTermination(signal);
    errno = saved;
}

/// What the program takes, and what it was started with.
struct TTakenSignals
{
    sigset_t Taken;             ///< blocked in every thread, waited for by the taking thread
    sigset_t StartMask;         ///< the mask the process was started with, for the children it forks
    bool HangUpIgnored = false; ///< started as nohup starts it: a hang-up is taken and dropped
};
TTakenSignals gTaken;

void TakeSignals()
{
    pthread_setname_np(pthread_self(), "tl-signals");
    for (;;) {
        int signal = 0;
        if (sigwait(&gTaken.Taken, &signal) != 0)
            continue;
        if (signal == SIGHUP && gTaken.HangUpIgnored)
            continue;
        RequestTermination(signal);
    }
}

/// In a child forked by whatever library: the process's own mask again, and the default actions, so
/// that a program it starts can be ended as usual and a signal before that never reaches our pipe.
void ResetInForkedChild()
{
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        if (!(signal == SIGHUP && gTaken.HangUpIgnored))
            sigaction(signal, &fallback, nullptr);
    pthread_sigmask(SIG_SETMASK, &gTaken.StartMask, nullptr);
}

/// The handler, for a signal that reaches a thread in spite of the mask (or in a process whose threads
/// were made before the mask was set): it asks for the same close.
void InstallHandlers()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // Without the pipe the flag still stops the signal from ending the process unwritten.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) == 0)
        fcntl(gSignalPipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction action = {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A hang-up (the terminal closed, the remote session dropped) ends the session as the others do,
    // unless the program was started to outlive it (nohup): the hang-up it ignores stays ignored.
    struct sigaction inherited = {};
    gTaken.HangUpIgnored = sigaction(SIGHUP, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN;
    if (!gTaken.HangUpIgnored)
        sigaction(SIGHUP, &action, nullptr);
}

} // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    // The name every box without a caption of its own is titled with (Qt's display name defaults
    // to it; set itself, the display name would be appended to every window's title).
    setApplicationName(cProductName);
}

TApplication::~TApplication()
{
    // The base's end closes the X connection that the rendering core's EGL display and the service
    // thread's context were made on: the core stops first, while the connection is still open. The
    // program's windows, with their viewers' contexts, are gone by now.
    scene::ReleaseViewerPlatform();
}

void TApplication::Report(const std::string& message)
{
    if (FOnException) {
        FOnException(message);
        return;
    }
    foundation::DefaultLogSession().LogError("Unhandled in an event handler: " + message);
    foundation::ShowInformationBox(message);
}

void TApplication::SetWorkAhead(const void* owner, std::function<void()> finish)
{
    if (FFinishWorkAhead)
        FFinishWorkAhead(); // the previous owner's work ends before another's may start
    FWorkAheadOwner = owner;
    FFinishWorkAhead = std::move(finish);
}

void TApplication::ClearWorkAhead(const void* owner)
{
    if (owner != FWorkAheadOwner)
        return;
    if (FFinishWorkAhead)
        FFinishWorkAhead();
    FWorkAheadOwner = nullptr;
    FFinishWorkAhead = nullptr;
}

bool TApplication::PassesFence(const QObject* receiver, const QEvent& event)
{
    if (scene::IsCadencerDrive(receiver))
        return true;
    switch (event.type()) {
    case QEvent::Paint:
    case QEvent::UpdateRequest:
    case QEvent::UpdateLater:
    case QEvent::Expose:
    case QEvent::PlatformSurface:
    case QEvent::LayoutRequest:
    case QEvent::Resize:
    case QEvent::Move:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
    case QEvent::Polish:
    case QEvent::PolishRequest:
    case QEvent::ChildAdded:
    case QEvent::ChildPolished:
    case QEvent::ChildRemoved:
    case QEvent::StyleChange:
    case QEvent::HoverEnter:
    case QEvent::HoverLeave:
    case QEvent::HoverMove:
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::ActivationChange:
        return true;
    default:
        return false;
    }
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    // Any handler may reach the world: the steps running ahead end first (within one step), and none
    // starts again before the handler and whatever it pumps have returned.
    // Only the GUI thread's events: Qt's own threads (the D-Bus connection's) deliver theirs through
    // here too, and they never reach the world.
    const bool fenced =
        FFinishWorkAhead && QThread::currentThread() == thread() && !PassesFence(receiver, *event);
    if (fenced) {
        FFinishWorkAhead();
        ++FFencedEvents;
    }
    struct TFenceExit
    {
        int* Depth;
        ~TFenceExit()
        {
            if (Depth)
                --*Depth;
        }
    } fenceExit{fenced ? &FFencedEvents : nullptr};
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        Report(e.what());
    } catch (...) {
        Report("Unknown error");
    }
    return false;
}

void TApplication::InstallTerminationHandlers()
{
    static bool taken = false;
    if (taken)
        return;
    taken = true;
    InstallHandlers();
    // The libraries loaded later (the GL driver, the OpenCL platform) may put handlers of their own in
    // place of ours, some that reset themselves on their first signal, so that a second one ends the
    // process. Blocked here, before any thread exists, the signals stay blocked in every thread made
    // from now on, and one thread of ours takes them: what a library installs is never run for them.
    // Even a hang-up ignored under nohup is taken (and dropped), as a library may replace the ignoring.
    sigemptyset(&gTaken.Taken);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&gTaken.Taken, signal);
    pthread_sigmask(SIG_BLOCK, &gTaken.Taken, &gTaken.StartMask);
    pthread_atfork(nullptr, nullptr, ResetInForkedChild);
    try {
        std::thread(TakeSignals).detach();
    } catch (const std::system_error&) {
        // No thread: the handlers take the signals, as in a process whose threads existed before.
        pthread_sigmask(SIG_SETMASK, &gTaken.StartMask, nullptr);
    }
}

bool TApplication::TerminationRequested()
{
    return gTerminationRequested;
}

void TApplication::CatchTerminationSignals()
{
    if (FSignalNotifier)
        return;
    InstallHandlers();
    if (gSignalPipe[0] < 0)
        return;
    // A byte already in the pipe (a signal during the start) wakes the notifier at once.
    FSignalNotifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, this);
    connect(FSignalNotifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        [[maybe_unused]] const ssize_t got = read(gSignalPipe[0], &byte, 1);
        if (FOnTerminateRequest)
            FOnTerminateRequest();
        else
            closeAllWindows();
    });
}

} // namespace tl::app
