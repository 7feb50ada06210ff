#pragma once
// Half-precision floats, small file and text utilities (byte strings, CR LF lines, file sizes), the
// locale-independent number parser of user and file texts, and the square-root alpha table.
// Lines and byte strings go through the system's streams; files open through OpenFileStream.
#include "foundation/Classes.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tl::foundation {

/// 16-bit half float (sign bit 15, exponent bits 10-14 with bias 15, mantissa bits 0-9) to Single.
[[nodiscard]] float HalfBitsToSingle(std::uint16_t half);
/// Single to half float, rounding half-way cases up; too large gives infinity, too small zero.
[[nodiscard]] std::uint16_t SingleToHalfBits(float value);

/// The smallest power of two >= n; 1 for n <= 1. n must not exceed 2^30.
[[nodiscard]] std::int32_t PowerOfTwoCeiling(std::int32_t n);

/// Writes the text's bytes followed by CR LF.
void WriteCRLFLine(TStream& stream, std::string_view text);
/// Reads up to and including the next CR LF and returns the text without it. At the end of the
/// stream it returns what was read (empty once nothing is left).
[[nodiscard]] std::string ReadCRLFLine(TStream& stream);

/// Replaces the file whole with the bytes (ReplaceFileWith: a file made read-only is refused, a link or
/// a second name keeps its bytes). Raises EFOpenError, with the reason, when it cannot be written.
void SaveByteStringToFile(const std::filesystem::path& fileName, std::string_view bytes);
/// The whole file; empty when it does not exist. Raises EFOpenError when it cannot be opened.
[[nodiscard]] std::string LoadByteStringFromFile(const std::filesystem::path& fileName);
/// The file's size in bytes; 0 when it does not exist.
[[nodiscard]] std::int64_t FileSizeByName(const std::filesystem::path& fileName);

/// Lenient number text of users and old files: '.' or ',' as separator, blanks while the value
/// is still zero, a sign only first, an optional exponent ("1e+" reads as 1). Exponents beyond
/// every range give a signed infinity or zero. Empty (or all blank) text fails.
[[nodiscard]] std::optional<long double> LocaleFreeFloatParse(std::string_view text);
/// The parsed value, or the default when the text does not parse.
[[nodiscard]] long double LocaleFreeFloatOrDefault(std::string_view text, long double defaultValue);

/// Entry i = trunc(sqrt(i / 255) * 255); built once per process.
[[nodiscard]] const std::array<std::uint8_t, 256>& SqrtAlphaTable();

} // namespace tl::foundation
