#pragma once
// The window tests' application on the X server (xcb platform), the window opened as the program
// opens it, and the wait for a condition.
#include "tests/app/WindowTestSupport.h"

#include <QGuiApplication>
#include <QScreen>

#include <chrono>
#include <memory>

#include "app/window/MainWindow.h"

namespace tl::app::testing {

inline TApplication& GuiApp()
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    return TestApp();
}

/// Lets Qt handle events until the condition holds (at most 20 s).
template <typename F> bool SpinUntil(F condition, int seconds = 20)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition() && std::chrono::steady_clock::now() < deadline)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

/// The window as the program opens it, on the screen the X server gives: the form created, the
/// window shown with the real viewer, then the form's show.
inline std::unique_ptr<TMainWindow> OpenMainWindow(TScriptedServices& services, TMainForm& form)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    services.ScreenArea = {screen->geometry().width(), screen->geometry().height(),
                           screen->availableGeometry().height()};
    form.FormCreate();
    auto window = std::make_unique<TMainWindow>(form, true);
    window->SyncFromModel();
    window->show();
    form.FormShow();
    return window;
}

} // namespace tl::app::testing
