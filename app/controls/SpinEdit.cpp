/*
 * Implements number edits whose state is their text: Value parses it at each call and falls back
 * to the last number that could be read. Code and steps go through SetValue, which clamps and
 * formats, while SetText takes text as it is, so a value out of range can stand during typing.
 * FocusExit then puts such text right.
 */
#include "app/controls/SpinEdit.h"

#include "foundation/FloatText.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>

namespace tl::app {

namespace {

// The unnamed pointer only picks the overload, which a return type cannot do.
std::optional<float> ParseValue(std::string_view text, float*)
{
    // The parser also reads "INF" and "NAN": no spin edit holds either.
    const std::optional<float> value = foundation::TryParseSingle(text);
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return value;
}

std::optional<std::int32_t> ParseValue(std::string_view text, std::int32_t*)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return std::nullopt;
    text = text.substr(first, text.find_last_not_of(' ') - first + 1);
    // " +5 " reads as 5. In "+-5" the plus stays, so that dropping it cannot turn the text into a
    // plain -5.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-')
        text.remove_prefix(1);
    // Parsed in 64 bits so that 3000000000 is recognized as too large and refused, not wrapped.
    const std::optional<std::int64_t> value = foundation::TryParseInteger(text);
    if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return std::int32_t(*value);
}

std::string ValueText(float value)
{
    return FloatSpinText(value);
}

std::string ValueText(std::int32_t value)
{
    return std::to_string(value);
}

// Steps saturate at the type's ends instead of wrapping or reaching infinity.
float StepSum(float value, float delta)
{
    const float sum = value + delta; // rounded to single before it is clamped and written
    // The sign of the overflow is kept: a step down ends at the lowest finite value.
    return std::isfinite(sum) ? sum : std::copysign(std::numeric_limits<float>::max(), sum);
}

std::int32_t StepSum(std::int32_t value, std::int32_t delta)
{
    // Summed in 64 bits, as 2147483647 + 1 would overflow the 32-bit type; the clamp returns
    // 2147483647.
    const std::int64_t sum = std::int64_t(value) + delta;
    return std::int32_t(std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(),
                                                 std::numeric_limits<std::int32_t>::max()));
}

} // namespace

std::string FloatSpinText(float value)
{
    return foundation::FormatGeneralFloat(double(value), 7, 4);
}

template <typename T> T TSpinEditState<T>::Value() const
{
    // An integer edit that is emptied or holds just "-" keeps giving its last readable number.
    return ParseValue(FText, static_cast<T*>(nullptr)).value_or(FLastGood);
}

template <typename T> T TSpinEditState<T>::ClampValue(T x) const
{
    // Equal limits mean unbounded whatever they are, so 5..5 does not pin the value to 5.
    if (FMaxValue == FMinValue)
        return x;
    // Written as a negation so that NaN, which fails every comparison, becomes the minimum; x <
    // FMinValue would let it through.
    if (!(x >= FMinValue))
        return FMinValue;
    if (x > FMaxValue)
        return FMaxValue;
    return x;
}

template <typename T> void TSpinEditState<T>::SetValue(T value)
{
    T clamped = ClampValue(value);
    if constexpr (std::is_floating_point_v<T>) {
        // An unbounded control would otherwise show "NAN" or "INF", which reads back as the minimum.
        if (std::isnan(clamped))
            clamped = FMinValue;
        else if (std::isinf(clamped))
            clamped = std::copysign(std::numeric_limits<T>::max(), clamped);
    }
    SetText(ValueText(clamped));
}

template <typename T> void TSpinEditState<T>::SetText(std::string text)
{
    // Texts are compared, not numbers: going from "1" to "1.0" runs the handler although the value
    // is equal.
    if (text == FText)
        return;
    FText = std::move(text);
    // Updated before the handler, which may call Value. Unreadable text leaves the last good
    // number alone.
    if (const std::optional<T> parsed = ParseValue(FText, static_cast<T*>(nullptr)))
        FLastGood = *parsed;
    if (FOnChange)
        FOnChange();
}

template <typename T> void TSpinEditState<T>::Step(T delta)
{
    if (FReadOnly) {
        Beep();
        return;
    }
    // With a maximum of 10, a step of 1 from 9.5 gives 10.5 and is held as 10. Unreadable text
    // steps from the last good number.
    SetValue(StepSum(Value(), delta));
}

template <typename T> bool TSpinEditState<T>::AcceptsKey(char32_t key) const
{
    if (key > 255)
        return false;
    const bool accepted =
        key == '+' || key == '-' || (key >= '0' && key <= '9') || key == '.' || (key < 32 && key != 13);
    if (!accepted)
        return false;
    // With the editor disabled, control keys still pass, except backspace (8), which would change
    // the text.
    return FEditorEnabled || (key < 32 && key != 8);
}

template <typename T> bool TSpinEditState<T>::KeyPress(char32_t key)
{
    if (AcceptsKey(key))
        return true;
    Beep();
    return false;
}

template <typename T> void TSpinEditState<T>::FocusExit()
{
    const T value = Value();
    // Readable text within the limits stays as typed, so "1.50" is not rewritten. With 0..10, "12"
    // becomes "10", and unreadable text becomes the last good number, clamped.
    if (!ParseValue(FText, static_cast<T*>(nullptr)) || ClampValue(value) != value)
        SetValue(value);
}

// The member bodies are in this source file, so another value type needs its own instantiation
// here to link.
template class TSpinEditState<float>;
template class TSpinEditState<std::int32_t>;

} // namespace tl::app
