#pragma once
// The window tests' application on the X server (xcb platform), the window opened as the program
// opens it (the wait for a condition is the window tests' own).
#include "tests/app/WindowTestSupport.h"

#include <QGuiApplication>
#include <QScreen>

#include <memory>

#include "app/window/MainWindow.h"

namespace tl::app::testing {

inline TApplication& GuiApp()
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    return TestApp();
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
