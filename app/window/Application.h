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

    /// Installs the handlers of SIGINT and SIGTERM; a second call does nothing.
    void CatchTerminationSignals();

private:
    void Report(const std::string& message);
    QSocketNotifier* FSignalNotifier = nullptr;
};

} // namespace tl::app
