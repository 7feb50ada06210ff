#pragma once
// The readable text form of tagged binary streams, both ways, and the resource header some stream
// files start with. Both conversions build their whole result before handing it over: a damaged
// input raises an error and produces nothing.
//
// The text form holds one value per line, a word naming the value type and its payload; the values
// between "list" (or "collection") and its "end" are indented by two spaces:
//     wstring "TGLScene"
//     int 0
//     list
//       extended 1.5
//       binary {0000803F}
//     end
// Words: end, list, collection, int (the smallest width), int8, int16, int32, int64, extended,
// single, date, currency, string ($06), lstring ($0C), wstring ($12), utf8 ($14), ident, set
// (quoted names), false, true, nil, binary (hex; long blobs as "binary {" hex lines "}").
// Strings are in double quotes with the escapes \\ \" \n \r \t \xHH (a byte; a unit in wstring)
// and \uXXXX (a character; a single UTF-16 unit in wstring). Floats are written in the general
// format when that reads back to the same bits, otherwise as '#' and the bytes in hex.
#include "foundation/Classes.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tl::foundation {

/// A text form that cannot be read: the message starts with "Line <n>: ".
class EParserError : public EReadError
{
public:
    EParserError(std::int32_t line, const std::string& message);
    [[nodiscard]] std::int32_t Line() const { return FLine; }

private:
    std::int32_t FLine;
};

/// The text form of a whole tagged binary stream. An unknown tag, a truncated value, an "end"
/// outside any list or a list left open raise EReadError with the byte offset.
[[nodiscard]] std::string ObjectBinaryToText(std::string_view binary);
/// The bytes of a text form. Anything it cannot read exactly raises EParserError.
[[nodiscard]] std::string ObjectTextToBinary(std::string_view text);

/// Stream forms: convert from input's position to its end, then write the result to output.
void ObjectBinaryToText(TStream& input, TStream& output);
void ObjectTextToBinary(TStream& input, TStream& output);

// ---- Resource header --------------------------------------------------------------------------

/// A stream file that starts with this byte carries a resource header before its data; a tagged
/// stream never starts with it (no tag has that value).
inline constexpr std::uint8_t cResourceHeaderMark = 0xFF;
/// The only resource type that holds a stream.
inline constexpr std::uint16_t cResourceTypeData = 10;
inline constexpr std::size_t cResourceNameMax = 255;

/// The header, all little-endian: the mark, the type (16 bits), the name (1 to 255 printable
/// ASCII characters and a zero byte) and the size of the data that follows (32 bits).
struct TResourceHeader
{
    std::uint16_t Type = 0;
    std::string Name;
    std::uint32_t DataSize = 0;
};

/// Reads the header at the stream's position and leaves the stream at the first data byte. A
/// missing mark, another type, a bad or unterminated name, or a data size beyond the end of the
/// stream raise EReadError.
[[nodiscard]] TResourceHeader ReadResourceHeader(TStream& stream);

} // namespace tl::foundation
