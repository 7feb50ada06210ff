#include "app/program/Program.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <cstdio>

#include "app/program/WindowWiring.h"
#include "app/window/Application.h"
#include "app/window/panels/HistoryPage.h"
#include "app/window/panels/HistoryPageWidgets.h"
#include "app/window/MainForm.h"
#include "app/window/MainWindow.h"
#include "app/window/SettingsTarget.h"
#include "foundation/LogSession.h"

namespace tl::app {

class TProgram::TUnattendedGui final : public foundation::TGuiServices
{
public:
    explicit TUnattendedGui(foundation::TGuiServices& attended) : FAttended(attended) {}
    foundation::TScreenDeviceCaps ReadScreenDeviceCaps() override { return FAttended.ReadScreenDeviceCaps(); }
    void ShowOkMessageBox(const std::string& text, const std::string&) override { Log(text); }
    void ShowInformationBox(const std::string& text) override { Log(text); }
    bool AskYesNoQuestion(const std::string& text) override
    {
        Log(text + " (answered no: the program is closing)");
        return false;
    }
    bool AskYesNoMessageBox(const std::string& text, const std::string&, bool) override
    {
        return AskYesNoQuestion(text);
    }
    std::optional<std::string> ExecuteSavePictureDialog(const std::string&, const std::string&) override
    {
        return std::nullopt;
    }
    bool KeyIsPressed(int virtualKey) override { return FAttended.KeyIsPressed(virtualKey); }

    [[nodiscard]] foundation::TGuiServices& Attended() const { return FAttended; }
    /// From the quit on, a box would return at once, unseen: its message goes to standard error too.
    void SetQuit() { FQuit = true; }

private:
    void Log(const std::string& text) const
    {
        foundation::DefaultLogSession().LogInfo((FQuit ? "Not shown (the program has quit): " : "Not shown: ") +
                                                text);
        if (FQuit) {
            std::fprintf(stderr, "tressloom: %s\n", text.c_str());
            std::fflush(stderr);
        }
    }
    foundation::TGuiServices& FAttended;
    bool FQuit = false;
};

TProgram::TProgram(TWindowServices& services, TProgramOptions options)
    : FForm(std::make_unique<TMainForm>(services))
{
    UseSettingsFile(*FForm);
    FHistory = std::make_unique<THistoryPage>(*FForm); // the history page, the replay, the restore
    FWiring = std::make_unique<TWindowWiring>(*FForm, *FHistory); // the assistants, the replay's imports
    const TCreatedForm created = FForm->FormCreate();
    FWindow.reset(new TMainWindow(created, options.RealViewer)); // its constructor is the program's only
    AddHistoryWidgets(*FWindow, *FHistory);
    FWiring->AddWidgets(*FWindow);
    FWiring->Attach();
    FWindow->SyncFromModel();
}

TProgram::~TProgram()
{
    if (FApplication != nullptr)
        FApplication->FOnTerminateRequest = nullptr;
    foundation::SetShutdownRequestHandler(nullptr);
    if (!FForm->Closed())
        FForm->FormClose();
    FWindow.reset();
    FWiring.reset();
    FHistory.reset();
    FForm->FormDestroy();
    if (FUnattended)
        foundation::SetGuiServices(&FUnattended->Attended());
}

void TProgram::Show()
{
    FWindow->show();
    QTimer::singleShot(0, FWindow.get(), [this] {
        if (FForm->Closing())
            return; // closed before its start-up ran (a signal at once)
        FForm->FormShow();
        FStarted = true;
    });
}

void TProgram::CatchTerminationSignals(TApplication& app)
{
    FApplication = &app;
    app.CatchTerminationSignals();
    app.FOnTerminateRequest = [this] { CloseOnSignal(); };
    foundation::SetShutdownRequestHandler([window = FWindow.get()] {
        QMetaObject::invokeMethod(window, [window] { window->close(); }, Qt::QueuedConnection);
    });
}

void TProgram::CloseOnSignal()
{
    FForm->CloseWithoutQuestion();
    // Recorded at once, before the close itself can run: the work under way sends the host no more
    // requests from now on.
    FForm->AskClose();
    if (FForm->Closed())
        return; // the close runs already
    Unattend();
    CloseWhenNoBoxIsOpen(cBoxDismissTries);
}

void TProgram::Quit()
{
    Unattend();
    FUnattended->SetQuit();
    QCoreApplication::exit(0);
}

void TProgram::Unattend()
{
    if (FUnattended)
        return;
    FUnattended = std::make_unique<TUnattendedGui>(foundation::GuiServices());
    foundation::SetGuiServices(FUnattended.get());
}

void TProgram::CloseWhenNoBoxIsOpen(int triesLeft)
{
    // A box runs its own event loop inside the code that opened it: dismissed as Escape would, it
    // returns there, and that code goes on to its end before the window can close. A box that will
    // not go is left after a bound, and the window closes under it.
    if (QWidget* box = QApplication::activeModalWidget(); box != nullptr && triesLeft > 0) {
        if (auto* dialog = qobject_cast<QDialog*>(box))
            dialog->reject();
        else
            box->close();
        QTimer::singleShot(10, FWindow.get(), [this, triesLeft] { CloseWhenNoBoxIsOpen(triesLeft - 1); });
        return;
    }
    QMetaObject::invokeMethod(
        FWindow.get(), [window = FWindow.get()] { window->close(); }, Qt::QueuedConnection);
}

} // namespace tl::app
