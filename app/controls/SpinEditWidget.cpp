#include "app/controls/SpinEditWidget.h"

#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QToolButton>

namespace tl::app {

namespace {

constexpr int cButtonWidth = 15; ///< pixels

QToolButton* NewStepButton(Qt::ArrowType arrow, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setArrowType(arrow);
    button->setFixedWidth(cButtonWidth);
    button->setAutoRepeat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Ignored);
    return button;
}

} // namespace

TSpinTextField::TSpinTextField(THooks hooks, QWidget* parent) : QLineEdit(parent), FHooks(std::move(hooks))
{
    // Right-click with Alt resets the control: no edit menu in its way.
    setContextMenuPolicy(Qt::NoContextMenu);
}

void TSpinTextField::keyPressEvent(QKeyEvent* event)
{
    if (FHooks.KeyPress(*event)) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TSpinTextField::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    // A click places the caret where it lands; any other way in selects the whole number.
    if (FAutoSelect && !(QGuiApplication::mouseButtons() & Qt::LeftButton))
        selectAll();
}

void TSpinTextField::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    FHooks.FocusExit();
}

void TSpinTextField::mousePressEvent(QMouseEvent* event)
{
    // The middle button pastes the X selection.
    if (event->button() == Qt::MiddleButton && !FHooks.CanPaste()) {
        event->accept();
        return;
    }
    QLineEdit::mousePressEvent(event);
}

template <typename T> TNumberSpinEdit<T>::TNumberSpinEdit(QWidget* parent) : QWidget(parent)
{
    TSpinTextField::THooks hooks;
    hooks.KeyPress = [this](QKeyEvent& event) { return KeyPress(event); };
    hooks.FocusExit = [this] { EditingFinished(); };
    hooks.CanPaste = [this] { return FState.CanCutOrPaste(); };
    FField = new TSpinTextField(std::move(hooks), this);
    FField->setText(QString::fromStdString(FState.Text()));
    FUp = NewStepButton(Qt::UpArrow, this);
    FDown = NewStepButton(Qt::DownArrow, this);

    auto* buttons = new QVBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    buttons->addWidget(FUp);
    buttons->addWidget(FDown);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(FField);
    row->addLayout(buttons);
    setFocusProxy(FField);

    QObject::connect(FUp, &QToolButton::clicked, this, [this] { StepUp(); });
    QObject::connect(FDown, &QToolButton::clicked, this, [this] { StepDown(); });
    QObject::connect(FField, &QLineEdit::textEdited, this, [this](const QString& text) {
        FTyping = true;
        FState.SetText(text.toStdString());
        FTyping = false;
    });
    FState.SetOnChange([this] {
        const QString text = QString::fromStdString(FState.Text());
        if (FField->text() != text)
            FField->setText(text);
        if (FOnChange)
            FOnChange();
    });
    FState.SetOnBeep([] { QApplication::beep(); });
}

template <typename T> void TNumberSpinEdit<T>::SetReadOnly(bool readOnly)
{
    FState.FReadOnly = readOnly;
    FField->setReadOnly(readOnly);
}

template <typename T> void TNumberSpinEdit<T>::EditingFinished()
{
    FState.FocusExit();
    if (FOnEditingFinished)
        FOnEditingFinished();
}

template <typename T> bool TNumberSpinEdit<T>::KeyPress(QKeyEvent& event)
{
    // The arrows step, then go on to the text field as any key does.
    if (event.key() == Qt::Key_Up) {
        StepUp();
        return false;
    }
    if (event.key() == Qt::Key_Down) {
        StepDown();
        return false;
    }
    if (event.matches(QKeySequence::Cut) || event.matches(QKeySequence::Paste))
        return !FState.CanCutOrPaste();
    // Delete changes the text as typing does; it too waits for an editable field.
    if (event.key() == Qt::Key_Delete)
        return !FState.FEditorEnabled;
    if (event.modifiers() & Qt::ControlModifier)
        return false; // a control character (select all, copy, undo)
    char32_t key = 0;
    if (event.key() == Qt::Key_Backspace)
        key = 8;
    else if (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) {
        key = 13; // refused as a character, but it ends the typing
        if (!FField->isReadOnly())
            EditingFinished();
    } else if (const QList<uint> text = event.text().toUcs4(); !text.isEmpty())
        key = text.front();
    else
        return false; // caret movement and the like
    return !FState.KeyPress(key);
}

template class TNumberSpinEdit<float>;
template class TNumberSpinEdit<std::int32_t>;

} // namespace tl::app
