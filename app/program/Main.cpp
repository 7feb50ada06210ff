// tressloom: the program. Makes the application, the main window's core and its widgets, runs the
// window's start-up, the event loop and its shut-down.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <xmmintrin.h>

#include "app/window/Application.h"
#include "app/window/HistoryPage.h"
#include "app/window/HistoryPageWidgets.h"
#include "app/window/MainForm.h"
#include "app/window/MainWindow.h"
#include "app/window/RunCommands.h"
#include "app/window/SettingsTarget.h"
#include "app/window/WindowWiring.h"
#include "foundation/Assert.h"
#include "foundation/LogSession.h"
#include "platform/gui/QtGuiServices.h"
#include "scene/view/SceneBuffer.h"
#include "simulation/gpu/GpuSolver.h"

namespace {

using namespace tl::app;

std::optional<std::string> Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

class TProgramServices final : public TWindowServices
{
public:
    TProgramServices()
    {
        FRoot = ChooseProgramRoot(QCoreApplication::applicationDirPath().toStdString(), Env("TRESSLOOM_ROOT"),
                                  Env("XDG_DATA_HOME"), Env("HOME"));
    }
    [[nodiscard]] std::filesystem::path ProgramRoot() override { return FRoot.Root; }
    [[nodiscard]] const std::string& RootMessage() const { return FRoot.Message; }
    [[nodiscard]] TScreenArea Screen() override
    {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen)
            return {};
        return {screen->geometry().width(), screen->geometry().height(),
                screen->availableGeometry().height()};
    }
    [[nodiscard]] std::vector<std::string> Arguments() override
    {
        std::vector<std::string> arguments;
        const QStringList all = QCoreApplication::arguments(); // Qt has taken its own options
        for (qsizetype i = 1; i < all.size(); ++i)
            arguments.push_back(all[i].toStdString());
        return arguments;
    }
    [[nodiscard]] std::vector<std::string> InitGpuSolver() override
    {
        // The runs' own solver, so that the device chosen in the list is the one they run on.
        return tl::simulation::GpuSolver().InitGpuSolver();
    }
    bool SelectComputeDevice(std::int32_t index) override
    {
        return tl::simulation::GpuSolver().SelectComputeDevice(index);
    }

private:
    TProgramRootChoice FRoot;
};

} // namespace

int main(int argc, char** argv)
{
    // Floating-point exceptions stay masked for the whole process (overflow gives infinities, invalid
    // operations NaNs) and denormals are kept: the SSE default, checked once.
    TL_ASSERT((_mm_getcsr() & 0xFFC0u) == 0x1F80u, "floating-point control state");
    TApplication app(argc, argv);
    app.setApplicationName("tressloom");
    app.CatchTerminationSignals();
    tl::platform::TQtGuiServices gui;
    tl::foundation::SetGuiServices(&gui);

    TProgramServices services;
    TMainForm form(services);
    UseSettingsFile(form);
    tl::app::THistoryPage history(form); // the history page, the replay, the restore and the restart
    tl::app::TWindowWiring wiring(form, history); // the assistants, the replay's imports, the host's frames
    int status = 0;
    {
        TMainWindow window(form, true);
        tl::app::AddHistoryWidgets(window, history);
        wiring.AddWidgets(window);
        // A signal and the log's halt ask for the close the window's close button gives.
        const auto requestClose = [&window] {
            QMetaObject::invokeMethod(
                &window, [&window] { window.close(); }, Qt::QueuedConnection);
        };
        app.FOnTerminateRequest = requestClose;
        tl::foundation::SetShutdownRequestHandler(requestClose);

        form.FormCreate();
        if (TRunCommands* runs = form.RunCommands())
            runs->BindWindow(window, window.Timeline()); // made by the create: the timeline, keys, recorder
        wiring.Attach();
        window.SyncFromModel();
        window.show();
        if (!services.RootMessage().empty())
            QTimer::singleShot(0, &window, [&] { form.ShowMessage(services.RootMessage()); });
        // The show steps may wait for the host while pumping events: run them from the loop.
        QTimer::singleShot(0, &window, [&] { form.FormShow(); });
        // For the start-up benchmark: one line on standard output once the viewer has drawn a frame.
        QTimer frameWatch;
        if (qEnvironmentVariableIsSet("TRESSLOOM_REPORT_FIRST_FRAME")) {
            QObject::connect(&frameWatch, &QTimer::timeout, [&] {
                if (form.Viewer().Buffer() && form.Viewer().Buffer()->FrameCount() > 0) {
                    frameWatch.stop();
                    std::fputs("first frame\n", stdout);
                    std::fflush(stdout);
                }
            });
            frameWatch.start(1);
        }
        status = app.exec();
        if (!form.Closing())
            form.FormClose();
        tl::foundation::SetShutdownRequestHandler(nullptr);
        app.FOnTerminateRequest = nullptr;
    }
    form.FormDestroy();
    tl::foundation::SetGuiServices(nullptr);
    return status;
}
