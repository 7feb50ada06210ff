/*
 * Watches all events of the application and keeps at most one button, FHovered, whose caption
 * follows Ctrl. Entering a button releases the former one and offers the new one to FShow; keys
 * and mouse moves then update it through Follow, and leaving it or losing the focus ends in
 * Release. No event is consumed.
 */
#include "app/controls/CtrlCaptions.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>

namespace tl::app {

TCtrlCaptions::TCtrlCaptions(TShow show, std::function<bool()> ctrlHeld, QObject* parent)
    : QObject(parent), FShow(std::move(show)), FCtrlHeld(std::move(ctrlHeld))
{
    // The application object must exist before this one is made.
    qApp->installEventFilter(this);
}

TCtrlCaptions::~TCtrlCaptions()
{
    qApp->removeEventFilter(this);
}

void TCtrlCaptions::Follow(bool ctrl)
{
    FCtrl = ctrl;
    // The QPointer reads as null once the button is destroyed, so a deleted button is skipped.
    if (FHovered)
        (void)FShow(*FHovered, ctrl, true);
}

void TCtrlCaptions::Release()
{
    if (FHovered)
        (void)FShow(*FHovered, false, false);
    FHovered = nullptr;
}

void TCtrlCaptions::FocusLost()
{
    FCtrl = false;
    // The captions are at rest before the callback runs. One loss can come here more than once,
    // through window and application events, so the callback must bear repeats.
    Release();
    if (FOnFocusLost)
        FOnFocusLost();
}

bool TCtrlCaptions::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Ctrl's own press and release carry the modifier on some platforms and not on others: for
        // Ctrl itself the event's kind decides.
        Follow(key->key() == Qt::Key_Control ? event->type() == QEvent::KeyPress
                                             : key->modifiers().testFlag(Qt::ControlModifier));
        break;
    }
    case QEvent::Enter:
        if (auto* button = qobject_cast<QAbstractButton*>(watched); button != nullptr && button != FHovered) {
            Release();
            // The keyboard decides: Ctrl may have gone down, or up, while another program had the
            // keys.
            FCtrl = FCtrlHeld();
            // A refused button is not kept: FHovered stays null after Release, and later keys
            // leave its caption alone.
            if (FShow(*button, FCtrl, true))
                FHovered = button;
        }
        break;
    case QEvent::MouseMove:
    case QEvent::HoverMove:
        // The modifiers of a mouse move correct the caption when a Ctrl press or release went
        // unseen.
        if (watched == FHovered)
            Follow(static_cast<QInputEvent*>(event)->modifiers().testFlag(Qt::ControlModifier));
        break;
    case QEvent::Leave:
        if (watched == FHovered)
            Release();
        break;
    case QEvent::WindowDeactivate:
        FocusLost();
        break;
    case QEvent::ApplicationStateChange:
        if (static_cast<QApplicationStateChangeEvent*>(event)->applicationState() != Qt::ApplicationActive)
            FocusLost();
        break;
    default:
        break;
    }
    // The base class returns false, so the event still reaches its target.
    return QObject::eventFilter(watched, event);
}

} // namespace tl::app
