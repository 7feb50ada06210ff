#pragma once
// The window's selection part: the selection binding, the viewer's mouse, and the buttons of the
// "Vertices selection" panel (the extension tools, "Free edges", "INV", "N", the memories with their
// count label, the selection by material). Buttons whose caption changes with Ctrl ("Element",
// "Free edges", "MR", "M1R", and the command buttons of the "Forces and Springs" panel that
// remove with Ctrl) show it while Ctrl is held over them and act by the caption shown; the dynamic
// run button takes the hand-over caption from Ctrl over it and keeps it.
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

#include "app/window/SelectionBinding.h"
#include "app/window/ViewportMouse.h"

class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tl::app {

/// Captions that follow Ctrl: the button under the mouse shows its Ctrl caption while Ctrl is held,
/// and its resting caption again when Ctrl is released, the mouse leaves it or the application
/// loses the focus (a Ctrl released elsewhere is never seen). An application event filter: it sees
/// the keys whichever widget has the focus.
class TCtrlCaptions final : public QObject
{
public:
    /// show(button, ctrl, over): the button shows its Ctrl caption or its resting one; false for a
    /// button whose caption Ctrl leaves alone. `over` is false when the button is let go (the mouse
    /// left, the focus went elsewhere). ctrlHeld: the keyboard's Ctrl, asked when the mouse comes
    /// over a button.
    using TShow = std::function<bool(QWidget& button, bool ctrl, bool over)>;
    TCtrlCaptions(TShow show, std::function<bool()> ctrlHeld, QObject* parent);
    ~TCtrlCaptions() override;

    /// Called when the window or the application loses the focus: the keys held then are released
    /// elsewhere, unseen.
    void SetOnFocusLost(std::function<void()> lost) { FOnFocusLost = std::move(lost); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    /// Ctrl as the last event gave it; the button under the mouse follows.
    void Follow(bool ctrl);
    /// The button under the mouse goes back to its resting caption and is let go.
    void Release();
    /// Ctrl counts as released: the focus went elsewhere.
    void FocusLost();

    TShow FShow;
    std::function<bool()> FCtrlHeld;
    std::function<void()> FOnFocusLost;
    QPointer<QWidget> FHovered; ///< the button under the mouse whose caption follows Ctrl, if any
    bool FCtrl = false;
};

class TSelectionPanel final : public QObject
{
public:
    /// body: the panel's layout the buttons go in; viewer: the real viewer, or null without one. The
    /// window is made before the form creates its scene: the selection binds to the form at the first
    /// event after that (or at the first use).
    TSelectionPanel(TMainForm& form, QVBoxLayout& body, scene::TGLSceneViewer* viewer);
    ~TSelectionPanel() override;

    /// Binds the selection and the mouse to the form once it is created; false before.
    bool Bind();
    [[nodiscard]] TSelectionBinding& Binding();
    [[nodiscard]] TViewportMouse& Mouse();
    [[nodiscard]] QPushButton& Button(std::string_view caption);

private:
    /// The "Selection by material" list := the item's material group names (empty without an item).
    void FillMaterials(const simulation::TSimMesh* mesh);

    TMainForm& FForm;
    scene::TGLSceneViewer* FViewer;
    std::unique_ptr<TSelectionBinding> FBinding;
    std::unique_ptr<TViewportMouse> FMouse;
    std::vector<std::pair<std::string_view, QPushButton*>> FButtons;
    QPushButton* FNormalsButton = nullptr;
    QLabel* FMemoryCount = nullptr;
    QComboBox* FMaterials = nullptr; ///< "Selection by material": the active item's material groups
    TCtrlCaptions* FCtrlCaptions = nullptr;
};

} // namespace tl::app
