/*
 * Runs the event side of a widget whose picture is drawn by a scene buffer. The two platform
 * functions bracket the viewers' life: the display connection is handed over before the core
 * starts and dropped after it stops. A scene change asks Qt for a repaint, and both the paint
 * event and a direct refresh end in RenderFrame, which makes a missing context before it draws.
 * Input handlers, context changes and drawing pass through Guarded, which turns an exception into
 * a report, or keeps a drawing's failure for PaintNow or the run holding it.
 */
#include "scene/view/SceneViewer.h"

#include "foundation/GuiServices.h"
#include "render/GLContextManager.h"
#include "render/GLImage.h"
#include "render/platform/EglContext.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QTouchEvent>
#include <QWheelEvent>

#include <charconv>
#include <cmath>
#include <exception>
#include <utility>

namespace tl::scene {

using namespace tl::foundation;
namespace egl = tl::render::platform;

namespace {
bool gViewerPlatformPrepared = false;
} // namespace

void PrepareViewerPlatform()
{
    if (gViewerPlatformPrepared)
        return;
    gViewerPlatformPrepared = true;
    // Without an application, or on a platform other than xcb, the pointer is null and no display
    // is set. This comes before the core starts, since the core's EGL display is opened on that
    // connection.
    if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
        egl::SetEglNativeDisplay(x11->display());
    if (!tl::render::GetServiceContext())
        egl::StartRenderingCore();
}

void ReleaseViewerPlatform()
{
    // A core that started without a viewer (a first task on the GUI thread) stops here as well.
    if (gViewerPlatformPrepared || tl::render::GetServiceContext())
        egl::StopRenderingCore();
    egl::SetEglNativeDisplay(nullptr);
    gViewerPlatformPrepared = false;
}

TGLSceneViewer::TGLSceneViewer(QWidget* parent) : QWidget(parent), FBuffer(std::make_unique<TGLSceneBuffer>())
{
    // The widget needs an X11 window of its own, because the context is made on winId(). The next
    // three attributes keep Qt from buffering or erasing what the buffer draws there.
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    resize(100, 100);
    // The interval is applied before each render, so SetVSync only has to store its value and the
    // next frame picks it up.
    FBuffer->ViewerBeforeRender = [this](TObject&) {
        egl::ApplySwapInterval(FVSync == TVSyncMode::vsmSync ? egl::TVSyncMode::vsmSync : egl::TVSyncMode::vsmNoSync);
    };
    // A change raised while a frame is being rendered asks for no new paint; otherwise rendering
    // could keep scheduling itself.
    FBuffer->OnChange = [this](TObject&) {
        if (!FBuffer->Rendering() && !FBuffer->Freezed())
            update();
    };
    FBuffer->OnStructuralChange = [this](TObject&) { RecreateWnd(); };
}

TGLSceneViewer::~TGLSceneViewer()
{
    // The context goes while the window still exists: QWidget's destructor, which runs after this
    // body, destroys the window.
    DestroyContext();
}

namespace {

// Rethrowing is the way to reach the text behind an exception_ptr. The pointer must not be null.
std::string MessageOf(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error in the viewer";
    }
}

} // namespace

template <typename F> void TGLSceneViewer::Guarded(F&& action, bool drawing)
{
    std::exception_ptr failure;
    try {
        action();
        // Any success forgets the last handler error, but only a drawing's success forgets the
        // drawing error. If frames fail with "A", "A", then one succeeds and the next fails with
        // "A", the box opens twice, not three times.
        FReportedError.clear();
        if (drawing)
            FReportedDrawingError.clear();
        return;
    } catch (...) {
        failure = std::current_exception();
    }
    const std::string message = MessageOf(failure);
    if (!drawing) {
        if (message == FReportedError)
            return;
        // Stored before Report, because the box runs an event loop: a repeat of the failure from
        // inside it must already find its message here.
        FReportedError = message;
    } else if (FRaisePaintFailure || FHoldDrawingFailures) {
        // PaintNow's caller or the run going gets the failure, and no box is shown.
        FReportedDrawingError = message;
        if (!FPaintFailure)
            FPaintFailure = failure;
        return;
    } else {
        if (message == FReportedDrawingError)
            return;
        FReportedDrawingError = message;
    }
    Report(message);
}

void TGLSceneViewer::Report(const std::string& message)
{
    // An exception from OnError or from the box itself is dropped, as Guarded's callers count on
    // nothing being thrown.
    try {
        if (OnError)
            OnError(message);
        else
            ShowInformationBox(message);
    } catch (...) {
    }
}

void TGLSceneViewer::HoldDrawingFailures(bool hold)
{
    FHoldDrawingFailures = hold;
    // The exchange empties the field before Report runs, so a paint during the box cannot find the
    // same failure still kept.
    if (!hold && FPaintFailure)
        Report(MessageOf(std::exchange(FPaintFailure, nullptr)));
}

void TGLSceneViewer::CreateContextOnWindow()
{
    // Calling this again is harmless once a context exists. The window is tested first because
    // winId() would otherwise force Qt to create it.
    if (FBuffer->RCInstantiated() || !testAttribute(Qt::WA_WState_Created))
        return;
    FBuffer->Resize(0, 0, width(), height());
    FBuffer->CreateRC(tl::render::TNativeDevice(winId()), false, 1);
}

void TGLSceneViewer::DestroyContext()
{
    // Called from Qt's event handlers and the destructor, neither of which an exception may leave:
    // a handle that fails to go is reported, not thrown.
    if (FBuffer)
        Guarded([this] { FBuffer->DestroyRC(); });
}

void TGLSceneViewer::RecreateWnd()
{
    // Destroying and creating are guarded separately, so an exception in the first is reported and
    // the second is still tried.
    DestroyContext();
    Guarded([this] { CreateContextOnWindow(); });
    update();
}

bool TGLSceneViewer::IsRenderingContextAvailable()
{
    return FBuffer->RCInstantiated() && FBuffer->RenderingContext()->IsValid();
}

bool TGLSceneViewer::DispatchTouch(QTouchEvent* e)
{
    const QList<QEventPoint>& points = e->points();
    // Counts all points of the event, including stationary ones, which get no handler call below.
    const bool multiTouch = points.size() > 1;
    bool ok = true;
    for (const QEventPoint& p : points) {
        const TViewerTouchHandler* handler = nullptr;
        switch (p.state()) {
        case QEventPoint::State::Pressed:
            handler = &OnTouchDown;
            break;
        case QEventPoint::State::Updated:
            handler = &OnTouchMove;
            break;
        case QEventPoint::State::Released:
            handler = &OnTouchUp;
            break;
        default:
            break;
        }
        if (!handler || !*handler)
            continue;
        const QPointF at = mapFromGlobal(p.globalPosition()); // client coordinates of the screen position
        const QSizeF contact = p.ellipseDiameters();
        // Guarded swallows the exception, so the flag is cleared only when the handler has run to
        // its end. Each point has its own guard: one that raises does not keep the others from
        // their handlers.
        bool raised = true;
        Guarded([&] {
            (*handler)(*this, int(std::lround(at.x())), int(std::lround(at.y())), int(std::lround(contact.width())),
                       int(std::lround(contact.height())), std::uint32_t(p.id()), multiTouch);
            raised = false;
        });
        ok = ok && !raised;
    }
    return ok;
}

bool TGLSceneViewer::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::ParentAboutToChange:
        // Qt makes a new native window for the new parent: the surface on the old one goes first.
        DestroyContext();
        break;
    case QEvent::WinIdChange:
        // The context belongs to the old window id. The next frame, Show or ParentChange makes one
        // on the new window.
        DestroyContext();
        break;
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        // A handler that raised leaves the event to the default handling.
        if (DispatchTouch(static_cast<QTouchEvent*>(e))) {
            e->accept(); // Qt passes on the rest of the touch sequence only after an accepted begin
            return true;
        }
        break;
    case QEvent::Show:
    case QEvent::ParentChange: {
        const bool handled = QWidget::event(e);
        Guarded([this] { CreateContextOnWindow(); });
        return handled;
    }
    default:
        break;
    }
    try {
        return QWidget::event(e);
    } catch (...) {
        // The bare throw rethrows the exception being handled here, which works because Guarded
        // calls the lambda while this catch block is still active.
        Guarded([] { throw; });
        return true;
    }
}

void TGLSceneViewer::RenderFrame()
{
    Guarded(
        [this] {
            // Makes up for a context lost since the last frame, for example after WinIdChange.
            CreateContextOnWindow();
            if (IsRenderingContextAvailable() && width() > 0 && height() > 0)
                FBuffer->Render();
        },
        true);
}

void TGLSceneViewer::PaintNow()
{
    // Qt's repaint delivers the paint event at once; nothing of it may throw through Qt, so the
    // failure is kept and raised here, once the paint has returned (or the one an earlier paint
    // kept while a run held the failures, which came first).
    FRaisePaintFailure = true;
    repaint();
    FRaisePaintFailure = false;
    // The field is emptied as the failure is thrown, so neither TakeDrawingFailure nor the end of
    // a hold delivers it a second time.
    if (FPaintFailure)
        std::rethrow_exception(std::exchange(FPaintFailure, nullptr));
}

void TGLSceneViewer::paintEvent(QPaintEvent*)
{
    RenderFrame();
}

void TGLSceneViewer::Refresh()
{
    RenderFrame();
}

void TGLSceneViewer::resizeEvent(QResizeEvent* e)
{
    Guarded([this, e] {
        // The X server takes the new size before the next frame, so that frame fills the window.
        if (FBuffer->RCInstantiated())
            QGuiApplication::sync();
        // The buffer gets the size even without a context. A size with a zero side is passed on
        // too; RenderFrame then skips drawing.
        FBuffer->Resize(0, 0, e->size().width(), e->size().height());
    });
}

void TGLSceneViewer::DispatchMouse(const TViewerMouseHandler& handler, QMouseEvent* e)
{
    if (!handler)
        return;
    const QPoint p = e->position().toPoint();
    const TViewerMouseEvent m{p.x(), p.y(), e->button(), e->buttons(), e->modifiers(), 0};
    Guarded([&] { handler(*this, m); });
}

void TGLSceneViewer::mousePressEvent(QMouseEvent* e) { DispatchMouse(OnMouseDown, e); }
void TGLSceneViewer::mouseReleaseEvent(QMouseEvent* e) { DispatchMouse(OnMouseUp, e); }
void TGLSceneViewer::mouseMoveEvent(QMouseEvent* e) { DispatchMouse(OnMouseMove, e); }
void TGLSceneViewer::mouseDoubleClickEvent(QMouseEvent* e) { DispatchMouse(OnDblClick, e); }

void TGLSceneViewer::wheelEvent(QWheelEvent* e)
{
    if (!OnMouseWheel)
        return;
    const QPoint p = e->position().toPoint();
    // The delta is vertical only: 120 means 120 / 8 = 15 degrees, one notch on a common mouse
    // wheel.
    const TViewerMouseEvent m{p.x(), p.y(), Qt::NoButton, e->buttons(), e->modifiers(), e->angleDelta().y()};
    Guarded([&] { OnMouseWheel(*this, m); });
}

// The base handler is not called, so the event stays accepted and does not go on to the parent
// widget, even when no handler is set.
void TGLSceneViewer::keyPressEvent(QKeyEvent* e)
{
    if (OnKeyDown)
        Guarded([&] { OnKeyDown(*this, e->key(), e->modifiers()); });
}

void TGLSceneViewer::keyReleaseEvent(QKeyEvent* e)
{
    if (OnKeyUp)
        Guarded([&] { OnKeyUp(*this, e->key(), e->modifiers()); });
}

void TGLSceneViewer::enterEvent(QEnterEvent*)
{
    // Set before the handler runs, so that MouseInControl() already answers true inside it.
    FMouseInControl = true;
    if (OnMouseEnter)
        Guarded([&] { OnMouseEnter(*this); });
}

void TGLSceneViewer::leaveEvent(QEvent*)
{
    FMouseInControl = false;
    if (OnMouseLeave)
        Guarded([&] { OnMouseLeave(*this); });
}

float TGLSceneViewer::FieldOfView()
{
    TGLCamera* camera = Camera();
    if (!camera)
        return 0;
    return camera->GetFieldOfView(float(std::min(width(), height())));
}

void TGLSceneViewer::SetFieldOfView(float value)
{
    // Uses the same side as FieldOfView: in an 800 by 600 widget both pass 600. Without a camera
    // the value is dropped.
    if (TGLCamera* camera = Camera())
        camera->SetFieldOfView(value, float(std::min(width(), height())));
}

std::string TGLSceneViewer::FramesPerSecondText(int decimals)
{
    char text[64];
    // to_chars ignores the locale, so the separator is always a point: 59.94 with one decimal
    // gives "59.9 FPS". Negative decimals count as 0.
    const auto r = std::to_chars(text, text + sizeof text, double(FBuffer->FramesPerSecond()),
                                 std::chars_format::fixed, std::max(decimals, 0));
    return std::string(text, r.ptr) + " FPS";
}

QImage TGLSceneViewer::CreateSnapShotBitmap()
{
    // Runs outside Guarded, so a failure to take the picture reaches the caller instead of being
    // reported.
    std::unique_ptr<tl::render::TGLImage> image = FBuffer->CreateSnapShot();
    return image->Create32BitsBitmap();
}

} // namespace tl::scene
