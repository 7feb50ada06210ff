#pragma once
// TGLSceneViewer: the widget that shows a scene. It is a native child window inside the Qt widgets
// (no Qt paint engine: the scene buffer's EGL context draws on the X11 window itself), creates the
// buffer's context on its own window, renders a frame on every paint, keeps the viewport equal to its
// size, and makes the context again whenever Qt makes the window again (re-parenting) or a buffer
// setting needs a new format. Mouse and key events are passed on through its handlers; no exception
// leaves an event handler.
#include "scene/view/SceneBuffer.h"

#include <QTouchEvent>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace tl::scene {

enum class TVSyncMode : std::uint8_t
{
    vsmSync,
    vsmNoSync
};

struct TViewerMouseEvent
{
    int X, Y;                   ///< pixels, y down from the top
    Qt::MouseButton Button;     ///< the button that changed (none for moves)
    Qt::MouseButtons Buttons;   ///< the buttons held
    Qt::KeyboardModifiers Modifiers;
    int WheelDelta;             ///< wheel events only, in eighths of a degree
};
using TViewerMouseHandler = std::function<void(class TGLSceneViewer& sender, const TViewerMouseEvent& e)>;
using TViewerKeyHandler = std::function<void(class TGLSceneViewer& sender, int key, Qt::KeyboardModifiers modifiers)>;
using TViewerNotify = std::function<void(class TGLSceneViewer& sender)>;
/// One touch point: client position, contact size, the point's identifier, and whether the event
/// carried more than one point.
using TViewerTouchHandler = std::function<void(class TGLSceneViewer& sender, int x, int y, int touchWidth,
                                               int touchHeight, std::uint32_t touchID, bool multiTouch)>;
/// Where failures inside event handlers are reported (null: the GUI services' information box).
using TViewerErrorReport = std::function<void(const std::string& message)>;

/// Gives the rendering core the X11 connection of the Qt application (when it runs on xcb) and
/// starts it; to be called once after the QApplication is made and before the first viewer.
void PrepareViewerPlatform();
/// The end of PrepareViewerPlatform, after the last viewer and before the QApplication goes (its
/// end closes the X11 connection): stops the rendering core when it runs (its service thread, which
/// destroys the service context, then the EGL display on that connection) and forgets the
/// connection. A later PrepareViewerPlatform starts it again.
void ReleaseViewerPlatform();

class TGLSceneViewer : public QWidget
{
public:
    explicit TGLSceneViewer(QWidget* parent = nullptr);
    ~TGLSceneViewer() override;

    [[nodiscard]] TGLSceneBuffer& Buffer() { return *FBuffer; }
    [[nodiscard]] TGLCamera* Camera() { return FBuffer->Camera(); }
    void SetCamera(TGLCamera* camera) { FBuffer->SetCamera(camera); }
    [[nodiscard]] TVSyncMode VSync() const { return FVSync; }
    void SetVSync(TVSyncMode value) { FVSync = value; }
    [[nodiscard]] bool IsRenderingContextAvailable();
    [[nodiscard]] bool MouseInControl() const { return FMouseInControl; }
    /// 0 without a camera; else the camera's field of view for the smaller side.
    [[nodiscard]] float FieldOfView();
    void SetFieldOfView(float value);
    [[nodiscard]] std::string FramesPerSecondText(int decimals = 1);
    /// The view as a picture (read before the swap).
    [[nodiscard]] QImage CreateSnapShotBitmap();
    /// Renders a frame now, without waiting for a paint.
    void Refresh();
    /// Paints now, as QWidget::repaint, and throws what the drawing raised instead of reporting it:
    /// its caller (a run showing its host frame) ends with the reason. The same failure is then not
    /// reported again by the paints that follow, until a drawing succeeds. A failure kept by the hold
    /// below is thrown as well.
    void PaintNow();
    /// While held (a run is going), a drawing that fails, whichever paint drew it, is kept for
    /// TakeDrawingFailure instead of reported: the run stops with its reason, and the viewer shows no
    /// box of its own. The first failure is kept until taken; the same failure is then not reported
    /// by the paints that follow, until a drawing succeeds. Releasing the hold reports a failure
    /// nobody took, as an unheld paint would have.
    void HoldDrawingFailures(bool hold);
    /// The drawing failure kept since the last take; null when none.
    [[nodiscard]] std::exception_ptr TakeDrawingFailure() { return std::exchange(FPaintFailure, nullptr); }
    /// Makes the context again with the buffer's present settings.
    void RecreateWnd();

    TViewerMouseHandler OnMouseDown, OnMouseUp, OnMouseMove, OnMouseWheel, OnDblClick;
    TViewerKeyHandler OnKeyDown, OnKeyUp;
    TViewerNotify OnMouseEnter, OnMouseLeave;
    TViewerErrorReport OnError;
    TViewerTouchHandler OnTouchMove, OnTouchUp, OnTouchDown;
    /// Starts or stops taking touch input on this window.
    void RegisterTouch() { setAttribute(Qt::WA_AcceptTouchEvents, true); }
    void UnregisterTouch() { setAttribute(Qt::WA_AcceptTouchEvents, false); }

    [[nodiscard]] QPaintEngine* paintEngine() const override { return nullptr; }

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    void CreateContextOnWindow();
    void DestroyContext();
    /// Runs an action, reporting instead of throwing. The same error again before anything succeeded is
    /// not reported twice: a frame that keeps failing would otherwise open box after box, each box's
    /// own event loop painting the next failing frame. A drawing's failure is forgotten only when a
    /// drawing succeeds (a mouse handler that succeeds between two failing frames would otherwise
    /// open a box again), and is kept instead of reported within PaintNow or while held.
    template <typename F> void Guarded(F&& action, bool drawing = false);
    void Report(const std::string& message);
    void RenderFrame();
    /// Hands each point of a touch event to the handler of its state; false when a handler raised.
    bool DispatchTouch(QTouchEvent* e);
    void DispatchMouse(const TViewerMouseHandler& handler, QMouseEvent* e);

    std::unique_ptr<TGLSceneBuffer> FBuffer;
    TVSyncMode FVSync = TVSyncMode::vsmNoSync;
    bool FMouseInControl = false;
    std::string FReportedError;        ///< the last error of a handler reported, until an action succeeds
    std::string FReportedDrawingError; ///< the last drawing error reported or kept, until a drawing succeeds
    bool FRaisePaintFailure = false;  ///< within PaintNow: a failed drawing goes to its caller
    bool FHoldDrawingFailures = false; ///< a run is going: a failed drawing is kept for it
    std::exception_ptr FPaintFailure;  ///< the first drawing failure kept, until taken
};

} // namespace tl::scene
