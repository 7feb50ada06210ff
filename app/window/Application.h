#pragma once
// The program's QApplication: no exception leaves an event handler (each one is reported and logged,
// and the program carries on), and SIGINT and SIGTERM ask for the same orderly close as the window's
// close button, delivered on the GUI thread through a self-pipe.
#include <QApplication>

#include <functional>
#include <string>

class QSocketNotifier;

namespace tl::app {

class TApplication final : public QApplication
{
public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;

    /// Where a caught exception goes (default: the log and an information box).
    std::function<void(const std::string& message)> FOnException;
    /// What SIGINT and SIGTERM ask for (default: close every top-level window).
    std::function<void()> FOnTerminateRequest;

    /// Installs the handlers of SIGINT and SIGTERM, first thing in the program, before the
    /// application exists: from then on such a signal no longer ends the process but is kept (a byte
    /// in the self-pipe) until the program can act on it. A second call does nothing.
    static void InstallTerminationHandlers();
    /// True once SIGINT or SIGTERM has come.
    [[nodiscard]] static bool TerminationRequested();
    /// Delivers the signals to FOnTerminateRequest on the GUI thread (installing the handlers if that
    /// was not done yet), a signal that came before included; a second call does nothing.
    void CatchTerminationSignals();

private:
    void Report(const std::string& message);
    QSocketNotifier* FSignalNotifier = nullptr;
};

} // namespace tl::app
