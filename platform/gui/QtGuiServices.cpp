#include "platform/gui/QtGuiServices.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScreen>
#include <QWindow>
#include <atomic>
#include <cmath>

namespace tl::platform {

namespace {

QString ToQt(const std::string& text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

bool StaysOnTop(const QWidget& window)
{
    const QWindow* native = window.windowHandle();
    return (native != nullptr ? native->flags() : window.windowFlags()).testFlag(Qt::WindowStaysOnTopHint);
}

/// The window a box belongs to. While the program is not the active application (the user closes it
/// from a task bar, or a wait ends while another program has the focus) there is no active window:
/// the box still belongs to the program's own window, or a window manager stacks it below that
/// window, which stays on top and may fill the screen. A window that stays on top is preferred.
QWidget* DialogParent()
{
    if (QWidget* active = QApplication::activeWindow())
        return active;
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    QWidget* chosen = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = window->windowType();
        if (!window->isVisible() || (type != Qt::Window && type != Qt::Dialog))
            continue;
        if (chosen == nullptr || (StaysOnTop(*window) && !StaysOnTop(*chosen)))
            chosen = window;
    }
    return chosen;
}

/// A box over a window that stays on top stays on top too, for window managers that do not lift a
/// dialog to its parent's layer.
void KeepAboveParent(QWidget& box)
{
    if (const QWidget* parent = box.parentWidget(); parent != nullptr && StaysOnTop(*parent->window()))
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

} // namespace

// Sees every key event of the application, so Escape's state is known without asking the system.
class TQtGuiServices::TEscapeTracker final : public QObject
{
public:
    TEscapeTracker() { QCoreApplication::instance()->installEventFilter(this); }
    ~TEscapeTracker() override
    {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeEventFilter(this);
    }
    bool EscapeDown() const { return FEscapeDown.load(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
                FEscapeDown.store(event->type() == QEvent::KeyPress);
            break;
        case QEvent::ApplicationDeactivate:
            // A release that happens in another program never arrives here.
            FEscapeDown.store(false);
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::atomic<bool> FEscapeDown{false};
};

TQtGuiServices::TQtGuiServices() : FEscapeTracker(std::make_unique<TEscapeTracker>()) {}

TQtGuiServices::~TQtGuiServices() = default;

foundation::TScreenDeviceCaps TQtGuiServices::ReadScreenDeviceCaps()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {96, 96, 32, -1};
    const int depth = screen->depth();
    return {int(std::lround(screen->logicalDotsPerInchX())), int(std::lround(screen->logicalDotsPerInchY())), depth,
            depth <= 8 ? (1 << depth) : -1};
}

void TQtGuiServices::ShowOkMessageBox(const std::string& text, const std::string& caption)
{
    QMessageBox box(QMessageBox::NoIcon, ToQt(caption), ToQt(text), QMessageBox::Ok, DialogParent());
    KeepAboveParent(box);
    box.exec();
}

void TQtGuiServices::ShowInformationBox(const std::string& text)
{
    QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), ToQt(text), QMessageBox::Ok,
                    DialogParent());
    KeepAboveParent(box);
    box.exec();
}

void TQtGuiServices::ShowWarningBox(const std::string& text)
{
    QMessageBox box(QMessageBox::Warning, QGuiApplication::applicationDisplayName(), ToQt(text),
                    QMessageBox::Ok, DialogParent());
    KeepAboveParent(box);
    box.exec();
}

bool TQtGuiServices::AskYesNoQuestion(const std::string& text)
{
    QMessageBox box(QMessageBox::Question, QGuiApplication::applicationDisplayName(), ToQt(text), QMessageBox::Yes | QMessageBox::No,
                    DialogParent());
    KeepAboveParent(box);
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

bool TQtGuiServices::AskYesNoMessageBox(const std::string& text, const std::string& caption, bool warning)
{
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::NoIcon, ToQt(caption), ToQt(text),
                    QMessageBox::Yes | QMessageBox::No, DialogParent());
    KeepAboveParent(box);
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

std::optional<std::string> TQtGuiServices::ExecuteSavePictureDialog(const std::string& fileName,
                                                                   const std::string& title)
{
    QFileDialog dialog(DialogParent(), title.empty() ? QStringLiteral("Save picture") : ToQt(title));
    KeepAboveParent(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setNameFilters({QStringLiteral("Pictures (*.bmp *.png *.jpg *.jpeg)"), QStringLiteral("All files (*)")});
    if (!fileName.empty())
        dialog.selectFile(ToQt(fileName));
    for (;;) {
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        const QString chosen = dialog.selectedFiles().front();
        const QFileInfo info(chosen);
        if (!info.exists() || info.isWritable())
            return chosen.toStdString();
        // Read-only files are refused: say so and offer the dialog again.
        QMessageBox::warning(&dialog, dialog.windowTitle(),
                             QStringLiteral("%1 is read-only.\nUse a different name.").arg(chosen));
    }
}

bool TQtGuiServices::KeyIsPressed(int virtualKey)
{
    switch (virtualKey) {
    case foundation::cVkControl:
        return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
    case foundation::cVkAlt:
        return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier);
    case foundation::cVkShift:
        return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
    case foundation::cVkEscape:
        return FEscapeTracker->EscapeDown();
    default:
        return false;
    }
}

} // namespace tl::platform
