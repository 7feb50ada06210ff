#pragma once
// The number behind a spin edit, without a widget: the text is the value (reading parses it,
// writing formats it), clamping, stepping, the typed-key filter and the change notification.
// One template serves the real spin edits (single) and the whole-number ones (32-bit integer).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tl::app {

using TNotifyEvent = std::function<void()>;

template <typename T> class TSpinEditState
{
public:
    TSpinEditState() = default;
    TSpinEditState(const TSpinEditState&) = delete;
    TSpinEditState& operator=(const TSpinEditState&) = delete;

    /// The text parsed whole ('.' as separator, whatever the locale); the last value that parsed
    /// when it does not (empty, a lone sign, two separators, out of range), so a half-typed or
    /// pasted text never reaches the world as some other number. Not clamped while typing.
    [[nodiscard]] T Value() const;
    /// Clamps, then writes the text: reals in the general format with 7 significant digits and
    /// 4 exponent digits, integers in decimal.
    void SetValue(T value);
    /// Unbounded when FMinValue equals FMaxValue; anything not >= FMinValue (NaN too) gives FMinValue.
    [[nodiscard]] T ClampValue(T x) const;

    [[nodiscard]] const std::string& Text() const { return FText; }
    /// Raises OnChange when the text differs from the current one.
    void SetText(std::string text);

    void StepUp() { Step(FIncrement); }
    void StepDown() { Step(-FIncrement); }
    [[nodiscard]] bool AcceptsKey(char32_t key) const;
    /// The key-press filter: false (and a beep) when the character must not reach the text.
    [[nodiscard]] bool KeyPress(char32_t key);
    /// Focus leaving: a typed value out of range is brought back in; unparsable text shows the last
    /// value that parsed again.
    void FocusExit();
    /// Cut and paste reach the text only while it can be edited.
    [[nodiscard]] bool CanCutOrPaste() const { return FEditorEnabled && !FReadOnly; }

    void SetOnChange(TNotifyEvent handler) { FOnChange = std::move(handler); }
    void SetOnBeep(TNotifyEvent handler) { FOnBeep = std::move(handler); }

    T FMinValue = 0;
    T FMaxValue = 0;
    T FIncrement = 1;
    bool FEditorEnabled = true; ///< false: only the steps change the text
    bool FReadOnly = false;

private:
    void Step(T delta);
    void Beep()
    {
        if (FOnBeep)
            FOnBeep();
    }

    std::string FText = "0";
    T FLastGood = 0; ///< the value of the last text that parsed
    TNotifyEvent FOnChange;
    TNotifyEvent FOnBeep;
};

extern template class TSpinEditState<float>;
extern template class TSpinEditState<std::int32_t>;

using TFloatSpinEditState = TSpinEditState<float>;
using TIntSpinEditState = TSpinEditState<std::int32_t>;

/// The spin edits' own text of a single: general format, 7 significant digits, 4 exponent digits.
[[nodiscard]] std::string FloatSpinText(float value);

} // namespace tl::app
