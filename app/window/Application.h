#pragma once
// The program's QApplication: no exception leaves an event handler (each one is reported and logged,
// and the program carries on), and SIGINT, SIGTERM and SIGHUP ask for the same orderly close as the
// window's close button: taken by a thread of the program's own and delivered on the GUI thread through a
// self-pipe. Work that runs ahead on another thread during the event loop (a run's steps) is finished
// before an event may meet it.
#include <QApplication>

#include <functional>
#include <string>

class QSocketNotifier;

namespace tl::app {

class TApplication final : public QApplication
{
public:
    TApplication(int& argc, char** argv);
    /// Stops the rendering core before the X connection goes: the last windows must be gone.
    ~TApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;

    /// Where a caught exception goes (default: the log and an information box).
    std::function<void(const std::string& message)> FOnException;
    /// What SIGINT, SIGTERM and SIGHUP ask for (default: close every top-level window).
    std::function<void()> FOnTerminateRequest;

    /// Takes SIGINT, SIGTERM and SIGHUP for the program, first thing in main, before any other thread
    /// exists: they are blocked in every thread made from then on and taken by one thread of the
    /// program's own, so that no handler a library installs later runs for them. From then on such a
    /// signal, once or many times, no longer ends the process but is kept (a byte in the self-pipe)
    /// until the program can act on it. A SIGHUP the process was started ignoring (nohup) is dropped.
    /// Children forked later start with the mask and actions the process was started with. A second
    /// call does nothing.
    static void InstallTerminationHandlers();
    /// True once SIGINT, SIGTERM or SIGHUP has come.
    [[nodiscard]] static bool TerminationRequested();
    /// Delivers the signals to FOnTerminateRequest on the GUI thread, each one (a signal that came
    /// before included); a second call does nothing. Without InstallTerminationHandlers first (a
    /// process whose threads exist already), handlers alone catch the signals.
    void CatchTerminationSignals();

    /// The work that runs ahead on another thread while the event loop goes on (a run's steps):
    /// `finish` brings it to an end, and is called before any event that may reach what that work
    /// touches is delivered. While such an event is handled (and anything it pumps), no work may
    /// start again. One owner at a time; Clear from another owner changes nothing.
    void SetWorkAhead(const void* owner, std::function<void()> finish);
    void ClearWorkAhead(const void* owner);
    /// Whether the owner's work may run ahead now: it is the one set, and no fenced event is under way.
    [[nodiscard]] bool WorkAheadAllowed(const void* owner) const
    {
        return owner != nullptr && owner == FWorkAheadOwner && FFencedEvents == 0;
    }
    /// Events that reach only the drawing and the layout (and the cadencer's passes, which finish the
    /// work themselves): they pass without waiting for the work ahead.
    [[nodiscard]] static bool PassesFence(const QObject* receiver, const QEvent& event);

private:
    void Report(const std::string& message);
    QSocketNotifier* FSignalNotifier = nullptr;
    const void* FWorkAheadOwner = nullptr;
    std::function<void()> FFinishWorkAhead;
    int FFencedEvents = 0; ///< fenced events being delivered, nested ones counted
};

} // namespace tl::app
