#pragma once
// The spin edit widgets: a text field with an up/down button pair, bound to a TSpinEditState that
// owns the value. The widget only turns Qt's keys, clicks and focus changes into calls on it.
#include "app/controls/SpinEdit.h"

#include <QLineEdit>
#include <QWidget>

class QToolButton;

namespace tl::app {

/// The text field of a spin edit: hands keys, focus and middle-button pastes to its owner first.
class TSpinTextField : public QLineEdit
{
public:
    struct THooks
    {
        std::function<bool(QKeyEvent&)> KeyPress; ///< true when the key was dealt with
        std::function<void()> FocusExit;
        std::function<bool()> CanPaste;
    };
    TSpinTextField(THooks hooks, QWidget* parent);

    bool FAutoSelect = true;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    THooks FHooks;
};

template <typename T> class TNumberSpinEdit : public QWidget
{
public:
    explicit TNumberSpinEdit(QWidget* parent = nullptr);

    [[nodiscard]] T Value() const { return FState.Value(); }
    void SetValue(T value) { FState.SetValue(value); }
    [[nodiscard]] T MinValue() const { return FState.FMinValue; }
    void SetMinValue(T value) { FState.FMinValue = value; }
    [[nodiscard]] T MaxValue() const { return FState.FMaxValue; }
    void SetMaxValue(T value) { FState.FMaxValue = value; }
    [[nodiscard]] T Increment() const { return FState.FIncrement; }
    void SetIncrement(T value) { FState.FIncrement = value; }
    void SetEditorEnabled(bool enabled) { FState.FEditorEnabled = enabled; }
    void SetReadOnly(bool readOnly);
    void SetAutoSelect(bool autoSelect) { FField->FAutoSelect = autoSelect; }
    void SetOnChange(TNotifyEvent handler) { FOnChange = std::move(handler); }
    /// Runs when the typing ends: the field is left, or Return or Enter is pressed in it (which
    /// brings a typed value into range as leaving does).
    void SetOnEditingFinished(TNotifyEvent handler) { FOnEditingFinished = std::move(handler); }
    /// True while a change comes from text typed or pasted into the field, not from a step or code.
    [[nodiscard]] bool Typing() const { return FTyping; }

    void StepUp() { FState.StepUp(); }
    void StepDown() { FState.StepDown(); }
    [[nodiscard]] TSpinTextField& Field() { return *FField; }
    [[nodiscard]] QToolButton& UpButton() { return *FUp; }
    [[nodiscard]] QToolButton& DownButton() { return *FDown; }

private:
    bool KeyPress(QKeyEvent& event);
    void EditingFinished();

    TSpinEditState<T> FState;
    TNotifyEvent FOnChange;
    TNotifyEvent FOnEditingFinished;
    bool FTyping = false;
    TSpinTextField* FField = nullptr;
    QToolButton* FUp = nullptr;
    QToolButton* FDown = nullptr;
};

extern template class TNumberSpinEdit<float>;
extern template class TNumberSpinEdit<std::int32_t>;

using TFloatSpinEdit = TNumberSpinEdit<float>;
using TSpinEdit = TNumberSpinEdit<std::int32_t>;

} // namespace tl::app
