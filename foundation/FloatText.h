#pragma once
// The one general-format float writer and the one strict float parser of the system. Both are
// locale-free ('.' always), so files and scripts read the same whatever the process locale says.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tl::foundation {

/// The conversion error of the number parser: "'<text>' is not a valid floating point value".
class EConvertError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

inline constexpr int cGeneralFloatPrecision = 15; ///< significant digits of the usual file texts

/// General format: at most `precision` significant digits (1-17), trailing zeros removed, a '.'
/// only when there is a fraction. Fixed notation when the rounded value has at most `precision`
/// integer digits and a magnitude of at least 0.00001 (or is zero); otherwise "d.dddE-x": the
/// letter E, a minus only for negative exponents and at least `exponentDigits` (0-4) digits.
/// Zero is "0", non-finite values "NAN", "INF" and "-INF". Singles are written widened.
[[nodiscard]] std::string FormatGeneralFloat(double value, int precision = cGeneralFloatPrecision,
                                             int exponentDigits = 0);

/// Strict parse of a whole text: optional blanks, an optional sign, digits with at most one '.',
/// an optional exponent ("e" or "E", optional sign, digits), optional blanks; or "INF"/"NAN" in any
/// case. Values too large for the type fail; values too small for it give a signed zero.
[[nodiscard]] std::optional<double> TryParseFloat(std::string_view text);
[[nodiscard]] std::optional<float> TryParseSingle(std::string_view text);

/// Strict parse of a whole text as a decimal integer: an optional '-', digits, nothing else. Values
/// beyond 64 bits fail.
[[nodiscard]] std::optional<std::int64_t> TryParseInteger(std::string_view text);

/// An integer with its digits in groups of three separated by ',' ("###,###,##0"): "-1,234,567".
[[nodiscard]] std::string FormatThousands(std::int64_t value);

/// As the Try forms, but a text that does not parse throws EConvertError.
[[nodiscard]] double ParseFloat(std::string_view text);
[[nodiscard]] float ParseSingle(std::string_view text);

/// Digits of a decimal number (no separator), its sign and its power of ten, turned into the
/// nearest value of type T. Out-of-range results saturate: Range is +1 for an overflow (the value
/// is a signed infinity) and -1 for an underflow (a signed zero); 0 otherwise.
template <typename T>
struct TDecimalConversion
{
    T Value;
    int Range;
};
template <typename T>
[[nodiscard]] TDecimalConversion<T> ConvertDecimalDigits(bool negative, std::string_view digits,
                                                         std::int64_t powerOfTen);

extern template TDecimalConversion<float> ConvertDecimalDigits<float>(bool, std::string_view, std::int64_t);
extern template TDecimalConversion<double> ConvertDecimalDigits<double>(bool, std::string_view, std::int64_t);
extern template TDecimalConversion<long double> ConvertDecimalDigits<long double>(bool, std::string_view,
                                                                                  std::int64_t);

} // namespace tl::foundation
