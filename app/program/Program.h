#pragma once
// The program as its users start it, in one order for the executable, the round trip and the window
// tests: the form and its create step, the settings file, the history page and the wiring, then the
// window on the created form (the real viewer takes the form's camera), its pages, and the show.
// Termination signals close it without the exit question and through any open box.
#include <memory>

#include "foundation/GuiServices.h"

namespace tl::app {

class TApplication;
class THistoryPage;
class TMainForm;
class TMainWindow;
class TWindowServices;
class TWindowWiring;

struct TProgramOptions
{
    /// The viewer draws with OpenGL on the X server; false: a plain widget stands in for it and the
    /// form keeps its null viewer (the window's core and widgets without drawing).
    bool RealViewer = true;
};

class TProgram
{
public:
    /// The services must outlive the program.
    explicit TProgram(TWindowServices& services, TProgramOptions options = {});
    /// Closes what is still open (the close's files are written once), then frees the window, the
    /// pages and the form in the reverse order of their making.
    ~TProgram();
    TProgram(const TProgram&) = delete;
    TProgram& operator=(const TProgram&) = delete;

    [[nodiscard]] TMainForm& Form() { return *FForm; }
    [[nodiscard]] TMainWindow& Window() { return *FWindow; }
    [[nodiscard]] THistoryPage& History() { return *FHistory; }
    [[nodiscard]] TWindowWiring& Wiring() { return *FWiring; }

    /// Shows the window; the form's show steps (the host list, the compute devices, a restore) run
    /// from the event loop, since they may wait for the host while pumping events.
    void Show();
    /// The show steps have run.
    [[nodiscard]] bool Started() const { return FStarted; }

    /// SIGINT, SIGTERM and SIGHUP close the program through CloseOnSignal; the log's halt asks for the
    /// close the window's close button gives.
    void CatchTerminationSignals(TApplication& app);
    /// The close a signal asks for: nobody is there to answer, so no question is asked, every open
    /// box is dismissed and no further box waits; the close writes what a confirmed close writes.
    void CloseOnSignal();
    /// The close has written the session's files: the event loop ends once the close returns to it.
    /// From now on no box is shown (one opened after the quit would return at once, unseen): its
    /// message goes to the log and to standard error, and a question is answered no.
    void Quit();

private:
    /// Boxes and questions after a signal: written to the log, questions answered no.
    class TUnattendedGui;
    static constexpr int cBoxDismissTries = 300; ///< every 10 ms: 3 s
    void CloseWhenNoBoxIsOpen(int triesLeft);
    /// Puts the unattended boxes in place of the shown ones (once).
    void Unattend();

    std::unique_ptr<TMainForm> FForm;
    std::unique_ptr<THistoryPage> FHistory;
    std::unique_ptr<TWindowWiring> FWiring;
    std::unique_ptr<TMainWindow> FWindow;
    std::unique_ptr<TUnattendedGui> FUnattended;
    TApplication* FApplication = nullptr;
    bool FStarted = false;
};

} // namespace tl::app
