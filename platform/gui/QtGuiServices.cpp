#include "platform/gui/QtGuiServices.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScreen>
#include <atomic>
#include <cmath>

namespace tl::platform {

namespace {

QString ToQt(const std::string& text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QWidget* DialogParent()
{
    return QApplication::activeWindow();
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
    box.exec();
}

void TQtGuiServices::ShowInformationBox(const std::string& text)
{
    QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), ToQt(text), QMessageBox::Ok,
                    DialogParent());
    box.exec();
}

void TQtGuiServices::ShowWarningBox(const std::string& text)
{
    QMessageBox box(QMessageBox::Warning, QGuiApplication::applicationDisplayName(), ToQt(text),
                    QMessageBox::Ok, DialogParent());
    box.exec();
}

bool TQtGuiServices::AskYesNoQuestion(const std::string& text)
{
    QMessageBox box(QMessageBox::Question, QGuiApplication::applicationDisplayName(), ToQt(text), QMessageBox::Yes | QMessageBox::No,
                    DialogParent());
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

bool TQtGuiServices::AskYesNoMessageBox(const std::string& text, const std::string& caption, bool warning)
{
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::NoIcon, ToQt(caption), ToQt(text),
                    QMessageBox::Yes | QMessageBox::No, DialogParent());
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

std::optional<std::string> TQtGuiServices::ExecuteSavePictureDialog(const std::string& fileName,
                                                                   const std::string& title)
{
    QFileDialog dialog(DialogParent(), title.empty() ? QStringLiteral("Save picture") : ToQt(title));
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
