#pragma once
// Captions that follow Ctrl, for any button that reads otherwise while Ctrl is held over it: the
// selection panel's and the assistants' pages'.
#include <QObject>
#include <QPointer>

#include <functional>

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

} // namespace tl::app
