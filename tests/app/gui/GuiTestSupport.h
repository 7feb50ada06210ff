#pragma once
// The window tests' application on the X server (xcb platform), the window opened as the program
// opens it (the wait for a condition is the window tests' own).
#include "tests/app/WindowTestSupport.h"

#include <QGuiApplication>
#include <QProcess>
#include <QImage>
#include <QScreen>

#include <chrono>
#include <initializer_list>
#include <memory>

#include "app/program/Program.h"
#include "app/window/MainWindow.h"
#include "scene/view/SceneViewer.h"

namespace tl::app::testing {

inline TApplication& GuiApp()
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    return TestApp();
}

/// Ends the processes a test started that still run (the program, a stand-in host): a test that
/// failed half-way leaves none behind.
inline void KillStillRunning(std::initializer_list<QProcess*> processes)
{
    for (QProcess* process : processes)
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(testsupport::cEventWaitMs);
        }
}

/// The program as its executable starts it, on the screen the X server gives: built, shown, its
/// start-up steps run and its viewer drawing.
inline std::unique_ptr<TProgram> OpenProgram(TScriptedServices& services)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    services.ScreenArea = {screen->geometry().width(), screen->geometry().height(),
                           screen->availableGeometry().height()};
    auto program = std::make_unique<TProgram>(services);
    program->Show();
    auto& viewer = static_cast<scene::TGLSceneViewer&>(program->Window().ViewerWidget());
    EXPECT_TRUE(SpinUntil([&] {
        return program->Started() && viewer.isVisible() && viewer.IsRenderingContextAvailable();
    })) << "the program did not start";
    return program;
}

/// The viewer's window as the X server shows it, once it shows what `wanted` asks (bounded),
/// or the last grab. The software picture reaches the window through the presenter's own X
/// connection a moment after the frame is counted, so a grab taken at once can show the frame
/// before: each try draws a fresh frame and grabs again.
template <typename Wanted> QImage GrabViewerWhen(scene::TGLSceneViewer& viewer, Wanted wanted)
{
    const auto deadline = std::chrono::steady_clock::now() + testsupport::cEventWaitLimit;
    QImage grab;
    do {
        const std::int64_t frames = viewer.Buffer().FrameCount();
        viewer.Refresh();
        if (!SpinUntil([&] { return viewer.Buffer().FrameCount() > frames; }))
            break;
        grab = viewer.screen()->grabWindow(viewer.winId()).toImage();
        if (!grab.isNull() && wanted(grab))
            break;
    } while (std::chrono::steady_clock::now() < deadline);
    return grab;
}

} // namespace tl::app::testing
