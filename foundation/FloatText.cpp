/*
 * Turns text into floating point and integer values, and such values back into text, without
 * regard to the locale. Float parsing strips a number down to a sign, plain digits and a power of
 * ten, and one shared conversion step rounds that to the target type and reports which way an
 * unrepresentable value went. The parsers that return an optional do the work, and the raising
 * ones only turn an empty result into EConvertError. Nothing here keeps state between calls, so
 * the functions can be called in any order.
 */
#include "foundation/FloatText.h"

#include "foundation/Assert.h"
#include "foundation/TextExcerpt.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace tl::foundation {

namespace {

// Beyond this many decimal places no type here can hold the value: saturate without parsing.
constexpr std::int64_t cMagnitudeLimit = 6000;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Only a is folded to upper case, so b must already be upper case: a lower-case letter in b would
// never match.
bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
        if (c != b[i])
            return false;
    }
    return true;
}

// Accepts outer blanks, one sign, INF or NAN in any case, or digits with at most one point and an
// optional exponent; anything left over gives none. "12.50e3" becomes digits "1250" with two
// fraction digits, so the power of ten passed on is 3 - 2 = 1.
template <typename T>
std::optional<T> TryParseStrict(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (EqualsNoCase(text, "INF"))
        return negative ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
    if (EqualsNoCase(text, "NAN"))
        return std::numeric_limits<T>::quiet_NaN();

    std::string digits;
    digits.reserve(text.size());
    std::int64_t fractionDigits = 0;
    bool seenPoint = false;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (IsDigit(c)) {
            digits += c;
            if (seenPoint)
                ++fractionDigits;
        } else if (c == '.' && !seenPoint) {
            seenPoint = true;
        } else {
            break;
        }
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, while "." and "e5" stop
    // here.
    if (digits.empty())
        return std::nullopt;
    std::int64_t exponent = 0;
    if (i < text.size()) {
        if (text[i] != 'e' && text[i] != 'E')
            return std::nullopt;
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            negativeExponent = text[i] == '-';
            ++i;
        }
        // An exponent mark must be followed by at least one digit, so "1e" and "1e+" are refused.
        if (i == text.size())
            return std::nullopt;
        for (; i < text.size(); ++i) {
            if (!IsDigit(text[i]))
                return std::nullopt;
            // Saturate: any exponent this large already puts the value out of every range.
            exponent = std::min<std::int64_t>(exponent * 10 + (text[i] - '0'), 1'000'000'000'000);
        }
        if (negativeExponent)
            exponent = -exponent;
    }
    const TDecimalConversion<T> result = ConvertDecimalDigits<T>(negative, digits, exponent - fractionDigits);
    // Only overflow is refused. A value too small for T comes back as a zero that keeps its sign.
    if (result.Range > 0)
        return std::nullopt;
    return result.Value;
}

[[noreturn]] void RaiseConvertError(std::string_view text)
{
    throw EConvertError(QuotedExcerpt(text) + " is not a valid floating point value");
}

} // namespace

// Expects digits to hold only '0' to '9', with the sign given apart. Range is 0 for a value that
// fits, 1 when it overflows to infinity and -1 when it underflows to zero. Digits "00125" with
// power -2 leave "125" and magnitude 1 (0.125 x 10^1), and "125e-2" is what gets parsed.
template <typename T>
TDecimalConversion<T> ConvertDecimalDigits(bool negative, std::string_view digits, std::int64_t powerOfTen)
{
    const T zero = negative ? -T(0) : T(0);
    const T infinity = negative ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string_view::npos)
        return {zero, 0};
    const std::string_view significant = digits.substr(first);
    // The value is 0.<significant> x 10^magnitude.
    const std::int64_t magnitude =
        std::int64_t(significant.size()) + std::clamp<std::int64_t>(powerOfTen, -cMagnitudeLimit * 1000,
                                                                   cMagnitudeLimit * 1000);
    if (magnitude > cMagnitudeLimit)
        return {infinity, 1};
    if (magnitude < -cMagnitudeLimit)
        return {zero, -1};
    std::string text(significant);
    text += 'e';
    text += std::to_string(magnitude - std::int64_t(significant.size()));
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    TL_ASSERT(ec == std::errc() || ec == std::errc::result_out_of_range, "decimal conversion");
    // from_chars reports too large and too small with the same code and leaves value untouched, so
    // the magnitude tells them apart: for double, 1e400 has magnitude 401 and gives infinity,
    // 1e-400 has -399 and gives zero.
    if (ec == std::errc::result_out_of_range)
        return magnitude > 0 ? TDecimalConversion<T>{infinity, 1} : TDecimalConversion<T>{zero, -1};
    return {negative ? -value : value, 0};
}

// The template body is visible only in this source file, so a further type needs its own
// instantiation here to link.
template TDecimalConversion<float> ConvertDecimalDigits<float>(bool, std::string_view, std::int64_t);
template TDecimalConversion<double> ConvertDecimalDigits<double>(bool, std::string_view, std::int64_t);
template TDecimalConversion<long double> ConvertDecimalDigits<long double>(bool, std::string_view, std::int64_t);

// Precision counts significant digits, and exponentDigits is a minimum width, not a limit. With
// precision 3 and two exponent digits, 1234567 gives "1.23E06"; a positive exponent gets no plus
// sign.
std::string FormatGeneralFloat(double value, int precision, int exponentDigits)
{
    TL_ASSERT(precision >= 1 && precision <= 17, "general format precision out of range");
    TL_ASSERT(exponentDigits >= 0 && exponentDigits <= 4, "general format exponent digits out of range");
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    // Catches negative zero too, which therefore loses its sign.
    if (value == 0)
        return "0";

    // Rounded to the precision by the standard library: "-d.ddde-xx".
    char buffer[64];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, precision - 1);
    TL_ASSERT(ec == std::errc(), "general format buffer");
    const std::string_view sci(buffer, std::size_t(end - buffer));
    const bool negative = sci.front() == '-';
    const std::size_t ePos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(negative ? 1 : 0, ePos - (negative ? 1 : 0)))
        if (c != '.')
            digits += c;
    int exponent = 0;
    // from_chars takes a leading '-' but not a '+', so the plus is stepped over.
    std::from_chars(sci.data() + ePos + (sci[ePos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    std::string text = negative ? "-" : "";
    // The exponent is the one after rounding: 9.9996 at precision 4 is already 1.000e+01 here and
    // prints as "10". Exponents from -5 to precision - 1 stay in plain notation.
    if (exponent < -5 || exponent >= precision) {
        text += digits[0];
        if (digits.size() > 1) {
            text += '.';
            text.append(digits, 1);
        }
        text += 'E';
        if (exponent < 0)
            text += '-';
        std::string expText = std::to_string(std::abs(exponent));
        if (int(expText.size()) < exponentDigits)
            text.append(std::size_t(exponentDigits) - expText.size(), '0');
        text += expText;
    } else if (exponent >= 0) {
        const std::size_t integerDigits = std::size_t(exponent) + 1;
        // Zeros trimmed above are put back when they stand before the point: digits "12" with
        // exponent 3 give "1200", while "1234" with exponent 1 gives "12.34".
        if (digits.size() <= integerDigits) {
            text += digits;
            text.append(integerDigits - digits.size(), '0');
        } else {
            text.append(digits, 0, integerDigits);
            text += '.';
            text.append(digits, integerDigits);
        }
    } else {
        text += "0.";
        // For 0.00001234 the exponent is -5, so four zeros go between the point and "1234".
        text.append(std::size_t(-exponent - 1), '0');
        text += digits;
    }
    return text;
}

std::optional<double> TryParseFloat(std::string_view text)
{
    return TryParseStrict<double>(text);
}

// Parses straight to float, so the decimal text is rounded once; going through double could round
// twice and land on a neighbouring float.
std::optional<float> TryParseSingle(std::string_view text)
{
    return TryParseStrict<float>(text);
}

// Unlike the float parsers, takes no blanks and no leading '+'. Trailing characters and values
// outside 64 bits give none as well.
std::optional<std::int64_t> TryParseInteger(std::string_view text)
{
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

double ParseFloat(std::string_view text)
{
    const std::optional<double> value = TryParseFloat(text);
    if (!value)
        RaiseConvertError(text);
    return *value;
}

float ParseSingle(std::string_view text)
{
    const std::optional<float> value = TryParseSingle(text);
    if (!value)
        RaiseConvertError(text);
    return *value;
}

std::string FormatThousands(std::int64_t value)
{
    const bool negative = value < 0;
    // Negating in unsigned arithmetic keeps the lowest 64-bit value valid, whose magnitude does
    // not fit the signed type.
    const std::uint64_t magnitude = negative ? 0 - std::uint64_t(value) : std::uint64_t(value);
    const std::string digits = std::to_string(magnitude);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the digits still to come are a multiple of three: 1234567 gets
        // one before the 2 (six left) and one before the 5 (three left).
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += ',';
        text += digits[i];
    }
    return negative ? "-" + text : text;
}

} // namespace tl::foundation
