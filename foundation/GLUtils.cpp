/*
 * Converts between half and single floats by moving bit fields, reads and writes CR LF lines and
 * whole files, and parses lenient number texts. The parser only collects digits and a power of
 * ten; ConvertDecimalDigits makes the value from them, so no process locale takes part. Loading
 * and sizing treat a missing file as empty, while a failed save throws.
 */
#include "foundation/GLUtils.h"

#include "foundation/ApplicationFileIO.h"
#include "foundation/Assert.h"
#include "foundation/FloatText.h"
#include "foundation/SafeFiles.h"

#include <bit>
#include <cmath>

namespace tl::foundation {

float HalfBitsToSingle(std::uint16_t half)
{
    const std::uint32_t sign = std::uint32_t(half >> 15) << 31;
    std::int32_t exponent = (half >> 10) & 0x1F;
    std::uint32_t mantissa = half & 0x3FF;
    std::uint32_t bits;
    if (exponent == 0 && mantissa == 0) {
        bits = sign;
    } else if (exponent == 0) {
        // Subnormal half: normalise into the Single's wider exponent range.
        while ((mantissa & 0x400) == 0) {
            mantissa <<= 1;
            --exponent;
        }
        // The implicit leading bit, now at bit 10, is masked off. Half 0x0001 takes ten shifts, so
        // the exponent field is -10 + 113 = 103 and the value 2^-24.
        bits = sign | (std::uint32_t(exponent + 113) << 23) | ((mantissa & 0x3FF) << 13);
    } else if (exponent == 31) {
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else {
        // 112 is the difference of the two biases, 127 - 15: half 0x3C00 has exponent 15, which
        // becomes 127, so the result is 1.0.
        bits = sign | (std::uint32_t(exponent + 112) << 23) | (mantissa << 13);
    }
    return std::bit_cast<float>(bits);
}

std::uint16_t SingleToHalfBits(float value)
{
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    if (bits == 0)
        return 0;
    const std::uint32_t sign = (bits >> 31) << 15;
    std::int32_t exponent = std::int32_t((bits >> 23) & 0xFF) - 127 + 15;
    std::uint32_t mantissa = bits & 0x7FFFFF;
    // These values lie below the normal half range. The implicit bit is made explicit and shifted
    // down with the mantissa; 2^-25 has exponent -10 and rounds up to 0x0001, the smallest half. A
    // carry out of the mantissa lands in the exponent field and correctly gives the smallest
    // normal half.
    if (exponent <= 0) {
        if (exponent < -10)
            return 0;
        mantissa = (mantissa | 0x800000) >> (1 - exponent);
        if (mantissa & 0x1000)
            mantissa += 0x2000;
        return std::uint16_t(sign | (mantissa >> 13));
    }
    // 143 is the Single's all-ones exponent after rebiasing (255 - 127 + 15): infinity or NaN.
    if (exponent == 143) {
        if (mantissa == 0)
            return std::uint16_t(sign | 0x7C00);
        // A NaN whose payload lies only in the dropped low bits must stay a NaN, not become infinity.
        const std::uint32_t halfMantissa = (mantissa >> 13) != 0 ? (mantissa >> 13) : 0x200;
        return std::uint16_t(sign | 0x7C00 | halfMantissa);
    }
    // Bit 12 is the highest dropped bit, so adding 0x2000 rounds the kept part up by one. For
    // 65520 the carry empties the mantissa and lifts the exponent from 30 to 31, which the check
    // below turns into infinity.
    if (mantissa & 0x1000) {
        mantissa += 0x2000;
        if (mantissa & 0x800000) {
            mantissa = 0;
            ++exponent;
        }
    }
    if (exponent > 30)
        return std::uint16_t(sign | 0x7C00);
    return std::uint16_t(sign | (std::uint32_t(exponent) << 10) | (mantissa >> 13));
}

std::int32_t PowerOfTwoCeiling(std::int32_t n)
{
    // Above 2^30 the next doubling leaves the positive range, so the loop could not reach n. For n
    // = 5 it goes 1, 2, 4, 8.
    TL_ASSERT(n <= (1 << 30), "PowerOfTwoCeiling: value too large");
    std::int32_t result = 1;
    while (result < n)
        result <<= 1;
    return result;
}

void WriteCRLFLine(TStream& stream, std::string_view text)
{
    stream.WriteBuffer(text.data(), std::int64_t(text.size()));
    stream.WriteBuffer("\r\n", 2);
}

// Reads byte by byte, so nothing after the line is consumed. A lone CR or LF stays in the text,
// and an empty result may be either an empty line or the end of the stream.
std::string ReadCRLFLine(TStream& stream)
{
    std::string text;
    char c;
    // The stream may end before a CR LF: then what there is is the line, rather than waiting for more.
    while (stream.Read(&c, 1) == 1) {
        text += c;
        if (text.size() >= 2 && text[text.size() - 2] == '\r' && text.back() == '\n') {
            text.resize(text.size() - 2);
            break;
        }
    }
    return text;
}

void SaveByteStringToFile(const std::filesystem::path& fileName, std::string_view bytes)
{
    // Replaced whole by the safe writer: a file made read-only is refused and kept, a link or a
    // second name keeps its bytes, and a failure leaves the old file as it was.
    if (const std::optional<std::string> fault = ReplaceFileWith(fileName, bytes))
        throw EFOpenError("Cannot create file \"" + fileName.string() + "\": the file " + *fault + ".");
}

std::string LoadByteStringFromFile(const std::filesystem::path& fileName)
{
    if (!FileStreamExists(fileName.string()))
        return {};
    const std::unique_ptr<TStream> stream = OpenFileStream(fileName.string(), fmOpenRead | fmShareDenyNone);
    // Read to the end rather than trust the size: files of the system's own folders report none.
    std::string bytes;
    char chunk[65536];
    for (std::int64_t n; (n = stream->Read(chunk, sizeof chunk)) > 0;)
        bytes.append(chunk, std::size_t(n));
    return bytes;
}

std::int64_t FileSizeByName(const std::filesystem::path& fileName)
{
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(fileName, ec);
    // Any failure gives 0, so a caller cannot tell a missing file from an empty one.
    return ec ? 0 : std::int64_t(size);
}

std::optional<long double> LocaleFreeFloatParse(std::string_view text)
{
    // Trailing blanks must go first: the loop rejects a blank after a nonzero digit or inside an
    // exponent.
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    if (text.empty())
        return std::nullopt;

    std::string digits; // every mantissa digit, the separator left out
    bool valueIsZero = true;
    bool seenSeparator = false;
    std::int64_t fractionDigits = 0;
    std::int64_t exponent = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ') {
            if (!valueIsZero)
                return std::nullopt;
        } else if (c == '+' || c == '-') {
            // A sign counts only as the very first character, so a blank before it makes the text
            // fail. The sign test at the end relies on this.
            if (i != 0)
                return std::nullopt;
        } else if (c == '.' || c == ',') {
            if (seenSeparator)
                return std::nullopt;
            seenSeparator = true;
        } else if (c >= '0' && c <= '9') {
            digits += c;
            valueIsZero = valueIsZero && c == '0';
            if (seenSeparator)
                ++fractionDigits;
        } else if (c == 'e' || c == 'E') {
            const std::string_view exponentText = text.substr(i + 1);
            if (exponentText.empty())
                return std::nullopt;
            bool negativeExponent = false;
            for (std::size_t k = 0; k < exponentText.size(); ++k) {
                const char e = exponentText[k];
                if (k == 0 && (e == '+' || e == '-')) {
                    negativeExponent = e == '-';
                } else if (e >= '0' && e <= '9') {
                    // Saturate: a longer exponent cannot change the (infinite or zero) result.
                    exponent = std::min<std::int64_t>(exponent * 10 + (e - '0'), 1'000'000'000'000);
                } else {
                    return std::nullopt;
                }
            }
            if (negativeExponent)
                exponent = -exponent;
            // The exponent loop has consumed the rest of the text.
            break;
        } else {
            return std::nullopt;
        }
    }
    const bool negative = text.front() == '-';
    // Each fraction digit lowers the power of ten by one: "12,5e3" gives digits "125" and 3 - 1 =
    // 2, thus 12500.
    return ConvertDecimalDigits<long double>(negative, digits, exponent - fractionDigits).Value;
}

long double LocaleFreeFloatOrDefault(std::string_view text, long double defaultValue)
{
    return LocaleFreeFloatParse(text).value_or(defaultValue);
}

const std::array<std::uint8_t, 256>& SqrtAlphaTable()
{
    static const std::array<std::uint8_t, 256> table = [] {
        std::array<std::uint8_t, 256> t{};
        // Entry 64 is sqrt(64 / 255) * 255 = 127.75, cut to 127; entries 0 and 255 map to
        // themselves.
        for (int i = 0; i < 256; ++i)
            t[std::size_t(i)] = std::uint8_t(std::trunc(std::sqrt(i / 255.0) * 255.0));
        return t;
    }();
    return table;
}

} // namespace tl::foundation
