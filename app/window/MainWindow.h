#pragma once
// The main window's widgets, bound to its core (TMainForm): the column of collapsible panels and pages
// in a scroll box, the status bar, and the viewer with its timeline. Widgets hold no state of their
// own: a click becomes one call on the core, and the widgets follow the panel model. An application
// event filter gives the window its key preview and routes the wheel: to the viewer while it has
// the focus, otherwise to the column.
#include <QMargins>
#include <QRect>
#include <QWidget>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/window/MainForm.h"
#include "platform/gui/WindowManagerFrame.h"

class QComboBox;
class QFrame;
class QLabel;
class QListWidget;
class QScrollArea;
class QSlider;
class QVBoxLayout;

namespace tl::app {

class TPanelWidget;
class TProgram;
class TSelectionPanel;

/// The "Mouse and Shortcuts" page's text, line by line.
[[nodiscard]] const std::vector<std::string>& MouseAndShortcutsText();

class TMainWindow final : public QWidget
{
public:
    /// The widgets without the real viewer: a plain widget stands in for it and the form keeps its
    /// null viewer (the window's core and its widgets, tested without drawing).
    explicit TMainWindow(TCreatedForm form) : TMainWindow(form, false) {}
    ~TMainWindow() override;

    [[nodiscard]] TMainForm& Form() { return FForm; }
    [[nodiscard]] QWidget& ViewerWidget() { return *FViewerWidget; }
    [[nodiscard]] QScrollArea& Column() { return *FScroll; }
    [[nodiscard]] QWidget& Panel(TPanelId id);
    [[nodiscard]] QWidget& Header(TPanelId id);
    [[nodiscard]] QLabel& StatusLabel() { return *FStatusLabel; }
    [[nodiscard]] QListWidget& CollisionItemList() { return *FCollisionItemList; }
    [[nodiscard]] TSelectionPanel& Selection() { return *FSelection; }
    [[nodiscard]] QSlider& Timeline() { return *FTimeline; }
    /// Makes the widgets follow the panel model.
    void SyncFromModel();
    /// Key preview: the window sees every key first; true when the key was used.
    std::function<bool(int key, Qt::KeyboardModifiers modifiers, bool pressed)> FOnKeyPreview;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class TProgram; // the one start-up that shows the real viewer
    /// realViewer: the scene viewer draws with OpenGL (needs an X server) through the form's camera.
    TMainWindow(TCreatedForm form, bool realViewer);

    /// The column at the right edge with the status bar below it; a full-screen viewer fills the
    /// rest, and the recording grows to at least the viewer's size.
    void PlaceColumn();
    [[nodiscard]] bool InColumn(QObject* object) const;
    [[nodiscard]] bool FocusesColumn(QObject* object) const;
    /// A mouse, wheel or key event for a widget of any window of the program but a box while the form
    /// refuses input (a computation or a wait pumps, or the close is asked): nothing a click or a key
    /// does may start other work beneath the one under way or change the world the close writes. The
    /// wait for a collision item's choice still takes its chooser's (TakesInputOnlyForChooser).
    [[nodiscard]] bool RefusedInput(QObject* watched, const QEvent& event) const;
    /// A refused Escape still reaches the application's later filters (the key state that
    /// computations read to stop themselves), sent to an object that is no widget: it stops what
    /// reads it and starts nothing.
    void EchoEscape(const QEvent& event);
    /// A refused press, release or Space that would click the running run's own stop button (the
    /// control it is driven from, while it shows its stop caption); a release also lets the button up.
    [[nodiscard]] bool ActivatesRunStop(QObject* watched, const QEvent& event);
    /// The widget is the chooser of a collision item's body or inside it (its list, "Validate").
    [[nodiscard]] bool InChooser(const QWidget& widget) const;
    /// Closes the open pop-ups (a drop-down's list, a menu) as the close begins.
    static void ClosePopups();
    /// Once a close is asked the focus stays where it is: no widget of the program's windows but a
    /// box's takes it by a click, the wheel or Tab (Qt gives the focus of a click before any filter
    /// sees the click).
    void FreezeFocus();
    void ApplyWindowRect();
    /// Sizes and places the docked window for the frame the window manager gives it now.
    void FitToTheFrame();
    /// The client's place and size on the screen and what the window manager's frame adds around it
    /// (none before it frames the window), as the window manager gave them last.
    [[nodiscard]] platform::TServerPlace GivenPlace() const;
    /// Looks, once the events in hand are handled, whether the docked window is still as fitted.
    void QueueRefit();
    /// Fits the docked window again when the window manager's frame is no longer the one it was
    /// fitted to, or it gave a place or size other than the one asked, once it no longer holds the
    /// window maximised. Runs only in answer to the window manager's events.
    void RefitToTheFrame();
    void AddLengthFields();
    void AddMorphPresets();

    TMainForm& FForm;
    QObject FEscapeEcho;      ///< receives the refused Escape keys: no widget, nothing acts on them
    bool FCloseAsked = false; ///< the form's close was asked: the focus is frozen
    /// When the close was first put off while work beneath unwound; none until then.
    std::optional<std::chrono::steady_clock::time_point> FCloseDeferredSince;
    std::array<TPanelWidget*, cPanelCount> FPanels{};
    QScrollArea* FScroll = nullptr;
    QWidget* FColumnBody = nullptr;
    QVBoxLayout* FColumnLayout = nullptr;
    QFrame* FStatusBar = nullptr;
    QLabel* FStatusLabel = nullptr;
    QWidget* FViewerContainer = nullptr;
    QWidget* FViewerWidget = nullptr;
    QSlider* FTimeline = nullptr;
    QListWidget* FCollisionItemList = nullptr;
    QComboBox* FMorphPresets = nullptr;
    std::unique_ptr<TViewerPort> FViewerPort;
    // The selection panel's tools and the viewer's mouse.
    std::unique_ptr<TSelectionPanel> FSelection;
    bool FSyncing = false;
    QMargins FFrameMargins; ///< the frame the docked size and place were last fitted to
    QRect FFitAsked;        ///< the client's place and size last asked of the window manager
    /// The places and sizes other than the one asked that the window manager gave since it last
    /// agreed with the fit: each is asked away once, so that one that keeps refusing is not fought.
    std::vector<QRect> FRefused;
    bool FRefitQueued = false;
};

} // namespace tl::app
