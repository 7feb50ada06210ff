/*
 * Converts tagged binary object streams to a line-based text form and back, and reads the resource
 * header that can precede such data. In one direction a cursor takes one tag and payload at a time
 * and writes one value as text, indented by list depth; in the other a parser dispatches on the
 * first word of each line and appends the same tag and payload to a buffer. The text keeps details
 * a plain rendering would lose, such as integer width, odd string bytes and exact float bits, so a
 * new tag needs matching branches in both directions. Malformed input raises an exception and
 * yields no partial result.
 */
#include "foundation/ObjectText.h"

#include "foundation/FloatText.h"
#include "foundation/TextExcerpt.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace tl::foundation {

// The line number goes into the message for people and is also kept in FLine for callers that want
// to point at the place.
EParserError::EParserError(std::int32_t line, const std::string& message)
    : EReadError("Line " + std::to_string(line) + ": " + message), FLine(line)
{
}

namespace {

constexpr char cHexDigits[] = "0123456789ABCDEF";
constexpr std::size_t cBinaryLineBytes = 32; ///< longer blobs are split into lines of this many

// Writes the bytes in stored order, high digit first. The cast to unsigned matters where char is
// signed: without it a byte such as $F0 would shift to a negative index.
void AppendHex(std::string& out, std::string_view bytes)
{
    for (const char c : bytes) {
        out += cHexDigits[std::uint8_t(c) >> 4];
        out += cHexDigits[std::uint8_t(c) & 15];
    }
}

// Returns -1 for anything that is not a hex digit, which callers test before combining digits.
// Lower case is accepted here although the writer produces upper case.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Covers the C0 range, DEL and the C1 range. The quoting functions escape these characters and the
// parser rejects them as literals, so both directions must keep using the same test.
bool IsControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Writes one character so that Quoted can read it back: quote and backslash would otherwise end
// the string or start an escape, and a raw line feed would split the value over two lines.
void AppendEscapedChar(std::string& out, char32_t c)
{
    switch (c) {
    case '"':
        out += "\\\"";
        return;
    case '\\':
        out += "\\\\";
        return;
    case '\n':
        out += "\\n";
        return;
    case '\r':
        out += "\\r";
        return;
    case '\t':
        out += "\\t";
        return;
    default:
        break;
    }
    if (IsControl(c)) {
        out += "\\u00";
        out += cHexDigits[(c >> 4) & 15];
        out += cHexDigits[c & 15];
        return;
    }
    AppendUtf8(out, c);
}

// Writes a raw byte that has no character to stand for it. Encode puts such an escape back as that
// same byte in 8-bit strings, without any conversion.
void AppendByteEscape(std::string& out, std::uint8_t b)
{
    out += "\\x";
    out += cHexDigits[b >> 4];
    out += cHexDigits[b & 15];
}

void AppendUnitEscape(std::string& out, char16_t u)
{
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += cHexDigits[(u >> shift) & 15];
}

// ---- Quoting, by string kind ------------------------------------------------------------------

enum class TStringKind : std::uint8_t
{
    skAnsi, ///< Windows-1252 bytes
    skUtf8, ///< UTF-8 bytes, not necessarily well-formed
    skWide  ///< UTF-16 units, not necessarily paired
};

// Converts byte by byte, so each byte is judged alone: $E9 appears as the letter é, while the
// unassigned $81 becomes \x81. Line feed, carriage return and tab are excluded from the byte form
// and get their short escapes.
std::string QuoteAnsi(std::string_view bytes)
{
    std::string out = "\"";
    for (const char ch : bytes) {
        const auto b = std::uint8_t(ch);
        const std::string utf8 = AnsiToUtf8(std::string_view(&ch, 1));
        std::size_t i = 0;
        const char32_t c = *DecodeUtf8(utf8, i);
        // The code page's unassigned bytes come back as C1 controls: written as bytes.
        if (IsControl(c) && c != '\n' && c != '\r' && c != '\t')
            AppendByteEscape(out, b);
        else
            AppendEscapedChar(out, c);
    }
    return out + "\"";
}

// Keeps malformed input intact: the bytes 41 FF become "A\xFF". The loop relies on DecodeUtf8
// moving i past a character it accepts and leaving i on the offending byte when it fails, since
// the fallback then consumes exactly one byte.
std::string QuoteUtf8(std::string_view bytes)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < bytes.size();) {
        if (const std::optional<char32_t> c = DecodeUtf8(bytes, i))
            AppendEscapedChar(out, *c);
        else
            AppendByteEscape(out, std::uint8_t(bytes[i++]));
    }
    return out + "\"";
}

// Joins proper surrogate pairs into one character and escapes lone surrogates, which UTF-8 cannot
// represent. Everything else goes through the common escaping.
std::string QuoteWide(std::u16string_view units)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            // For the pair D83D DE00 this is $10000 + ($3D << 10) + $200 = $1F600.
            AppendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            AppendUnitEscape(out, u); // unpaired: kept as the unit itself
        } else {
            AppendEscapedChar(out, u);
        }
    }
    return out + "\"";
}

// ---- Binary to text ---------------------------------------------------------------------------

class TBinaryCursor
{
public:
    // Holds a view, so the binary data must outlive the cursor. FPosition moves only in Take,
    // after its bounds check, and so stays at or below the size of the data.
    explicit TBinaryCursor(std::string_view data) : FData(data) {}
    [[nodiscard]] bool AtEnd() const { return FPosition >= FData.size(); }
    [[nodiscard]] std::size_t Position() const { return FPosition; }
    [[nodiscard]] std::string_view Take(std::size_t count, const char* what)
    {
        // Comparing with what is left, instead of adding count to the position, keeps a huge
        // length read from the stream from wrapping around and passing the test.
        if (count > FData.size() - FPosition)
            throw EReadError("Binary to text: " + std::string(what) + " at offset " +
                             std::to_string(FPosition) + " needs " + std::to_string(count) +
                             " bytes, the stream ends after " + std::to_string(FData.size() - FPosition));
        const std::string_view bytes = FData.substr(FPosition, count);
        FPosition += count;
        return bytes;
    }
    // Assembles a little-endian number of up to eight bytes, independent of the host's byte order:
    // E8 03 with width 2 gives 1000. Signed values are obtained by the caller, which narrows the
    // result.
    [[nodiscard]] std::uint64_t Unsigned(std::size_t width, const char* what)
    {
        const std::string_view b = Take(width, what);
        std::uint64_t value = 0;
        for (std::size_t k = 0; k < width; ++k)
            value |= std::uint64_t(std::uint8_t(b[k])) << (8 * k);
        return value;
    }

private:
    std::string_view FData;
    std::size_t FPosition = 0;
};

/// The shortest general-format text that reads back to exactly these bytes, or none.
template <typename T, typename Parse>
std::optional<std::string> ExactFloatText(std::string_view bytes, int precision, Parse parse)
{
    T value{};
    std::memcpy(&value, bytes.data(), bytes.size());
    // Negative zero compares equal to zero, so its sign is written out explicitly instead of being
    // left to the formatter.
    const std::string text =
        value == 0 && std::signbit(value) ? std::string("-0") : FormatGeneralFloat(double(value), precision);
    const std::optional<T> back = parse(text);
    if (!back)
        return std::nullopt;
    // The comparison covers just the stored bytes. A long double occupies more memory than its ten
    // value bytes, and the content of that padding must not decide the result.
    char again[sizeof(T)] = {};
    std::memcpy(again, &*back, sizeof(T));
    if (std::memcmp(again, bytes.data(), bytes.size()) != 0)
        return std::nullopt;
    return text;
}

// Prefers readable decimal text and falls back to "#" plus the raw bytes in hex when the decimal
// does not restore the same bits, as with a NaN whose payload would be lost. Nine digits identify
// any float and seventeen any double.
std::string FloatPayloadText(std::string_view bytes, TValueType tag)
{
    std::optional<std::string> text;
    switch (tag) {
    case TValueType::vaSingle:
        text = ExactFloatText<float>(bytes, 9, [](std::string_view s) { return TryParseSingle(s); });
        break;
    case TValueType::vaDate:
        text = ExactFloatText<double>(bytes, 17, [](std::string_view s) { return TryParseFloat(s); });
        break;
    default:
        // Only the ten bytes of the x87 format are stored; what a double holds reads back exactly.
        static_assert(std::numeric_limits<long double>::digits == 64);
        // The value passes through double on its way back, so an extended with more significant
        // bits than a double holds fails the byte comparison and is written raw.
        text = ExactFloatText<long double>(bytes, 17, [](std::string_view s) -> std::optional<long double> {
            if (const std::optional<double> d = TryParseFloat(s))
                return static_cast<long double>(*d);
            return std::nullopt;
        });
        break;
    }
    if (text)
        return *text;
    std::string raw = "#";
    AppendHex(raw, bytes);
    return raw;
}

// Formats a count of ten-thousandths without floating point, dropping trailing zeros: 12345 gives
// "1.2345", -5000 gives "-0.5" and 20000 gives "2".
std::string CurrencyText(std::int64_t scaled)
{
    const bool negative = scaled < 0;
    // Negating as unsigned also works for the lowest int64, whose magnitude does not fit in a
    // signed one.
    const std::uint64_t magnitude = negative ? 0 - std::uint64_t(scaled) : std::uint64_t(scaled);
    std::string text = (negative ? "-" : "") + std::to_string(magnitude / 10000);
    std::string fraction = std::to_string(magnitude % 10000);
    // Restores the leading zeros lost in to_string: a remainder of 50 must read as .005 after
    // trimming, not as .5.
    fraction.insert(0, 4 - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    if (!fraction.empty())
        text += "." + fraction;
    return text;
}

// Tells whether the stored width is the narrowest that holds the value. If so the plain word "int"
// is enough; otherwise the width has to be named, or it would be lost on the way back.
bool IsSmallestIntegerTag(TValueType tag, std::int32_t value)
{
    const TValueType smallest = value >= -128 && value <= 127       ? TValueType::vaInt8
                                : value >= -32768 && value <= 32767 ? TValueType::vaInt16
                                                                    : TValueType::vaInt32;
    return tag == smallest;
}

} // namespace

// Walks the stream one value at a time and writes one text entry for each. Nesting is tracked by a
// depth counter alone, since lists and collections both close with vaNull. Several top-level
// values in a row are accepted, and an empty stream gives empty text.
std::string ObjectBinaryToText(std::string_view binary)
{
    TBinaryCursor in(binary);
    std::string out;
    std::int32_t depth = 0;
    while (!in.AtEnd()) {
        const std::size_t offset = in.Position();
        const std::uint8_t tagByte = std::uint8_t(in.Take(1, "a value type")[0]);
        // The tag decides how long the payload is, so after an unknown one the start of the next
        // value could not be found.
        if (tagByte > std::uint8_t(TValueType::vaUTF8String))
            throw EReadError("Binary to text: unknown value type $" +
                             std::string(1, cHexDigits[tagByte >> 4]) + cHexDigits[tagByte & 15] +
                             " at offset " + std::to_string(offset));
        const auto tag = TValueType(tagByte);
        if (tag == TValueType::vaNull) {
            if (depth == 0)
                throw EReadError("Binary to text: end of list at offset " + std::to_string(offset) +
                                 " without an open list");
            // Lowered before the indentation is written, so "end" lines up with the word that
            // opened the list.
            --depth;
        }
        out.append(std::size_t(2 * depth), ' ');
        switch (tag) {
        case TValueType::vaNull:
            out += "end";
            break;
        case TValueType::vaList:
        case TValueType::vaCollection:
            out += tag == TValueType::vaList ? "list" : "collection";
            ++depth;
            break;
        case TValueType::vaInt8:
        case TValueType::vaInt16:
        case TValueType::vaInt32: {
            const std::size_t width = tag == TValueType::vaInt8 ? 1 : tag == TValueType::vaInt16 ? 2 : 4;
            const std::uint64_t raw = in.Unsigned(width, "an integer");
            // Narrowing to the stored width first restores the sign: the single byte $FF becomes
            // -1, not 255.
            const std::int32_t value = width == 1   ? std::int8_t(raw)
                                       : width == 2 ? std::int16_t(raw)
                                                    : std::int32_t(std::uint32_t(raw));
            // The value 200 stored as vaInt16 is written "int 200", but stored as vaInt32 it is
            // written "int32 200".
            out += IsSmallestIntegerTag(tag, value) ? "int "
                   : width == 1                     ? "int8 "
                   : width == 2                     ? "int16 "
                                                    : "int32 ";
            out += std::to_string(value);
            break;
        }
        case TValueType::vaInt64:
            out += "int64 " + std::to_string(std::int64_t(in.Unsigned(8, "an int64")));
            break;
        case TValueType::vaExtended:
            out += "extended " + FloatPayloadText(in.Take(10, "an extended"), tag);
            break;
        case TValueType::vaSingle:
            out += "single " + FloatPayloadText(in.Take(4, "a single"), tag);
            break;
        case TValueType::vaDate:
            out += "date " + FloatPayloadText(in.Take(8, "a date"), tag);
            break;
        case TValueType::vaCurrency:
            out += "currency " + CurrencyText(std::int64_t(in.Unsigned(8, "a currency")));
            break;
        case TValueType::vaString:
        case TValueType::vaIdent: {
            const std::size_t length = in.Unsigned(1, "a string length");
            out += tag == TValueType::vaString ? "string " : "ident ";
            out += QuoteAnsi(in.Take(length, "a string"));
            break;
        }
        case TValueType::vaLString:
            out += "lstring " + QuoteAnsi(in.Take(in.Unsigned(4, "a string length"), "a string"));
            break;
        case TValueType::vaUTF8String:
            out += "utf8 " + QuoteUtf8(in.Take(in.Unsigned(4, "a string length"), "a string"));
            break;
        case TValueType::vaWString: {
            const std::uint64_t units = in.Unsigned(4, "a string length");
            // The length counts UTF-16 units, so twice as many bytes are taken. This happens
            // before the buffer is allocated, so a false length fails here instead of requesting a
            // huge string.
            const std::string_view bytes = in.Take(2 * units, "a wide string");
            std::u16string text(units, u'\0');
            for (std::size_t i = 0; i < units; ++i)
                text[i] = char16_t(std::uint8_t(bytes[2 * i]) | (std::uint8_t(bytes[2 * i + 1]) << 8));
            out += "wstring " + QuoteWide(text);
            break;
        }
        case TValueType::vaFalse:
            out += "false";
            break;
        case TValueType::vaTrue:
            out += "true";
            break;
        case TValueType::vaNil:
            out += "nil";
            break;
        case TValueType::vaSet:
            out += "set";
            // A set carries no element count; a zero length byte ends it. An empty set is
            // therefore the bare word "set".
            for (;;) {
                const std::size_t length = in.Unsigned(1, "a set element length");
                if (length == 0)
                    break;
                out += ' ' + QuoteAnsi(in.Take(length, "a set element"));
            }
            break;
        case TValueType::vaBinary: {
            const std::string_view bytes = in.Take(in.Unsigned(4, "a binary size"), "binary data");
            out += "binary {";
            // Up to 32 bytes stay on the line, and an empty blob becomes "binary {}". At 33 bytes
            // the block form starts, with 32 bytes on the first line and one on the second.
            if (bytes.size() <= cBinaryLineBytes) {
                AppendHex(out, bytes);
            } else {
                for (std::size_t at = 0; at < bytes.size(); at += cBinaryLineBytes) {
                    out += '\n';
                    out.append(std::size_t(2 * depth + 2), ' ');
                    AppendHex(out, bytes.substr(at, cBinaryLineBytes));
                }
                out += '\n';
                // Indents the closing brace to the level of the word "binary"; ParseLine trims it
                // and looks for a line consisting of "}" alone.
                out.append(std::size_t(2 * depth), ' ');
            }
            out += '}';
            break;
        }
        }
        out += '\n';
    }
    // Every list must have been closed by its own vaNull, so a stream cut off between two values
    // inside a list is still detected.
    if (depth != 0)
        throw EReadError("Binary to text: the stream ends with " + std::to_string(depth) +
                         " list(s) still open");
    return out;
}

// ---- Text to binary ---------------------------------------------------------------------------

namespace {

/// One element of a quoted string before it is encoded for its kind.
struct TQuotedItem
{
    enum class TKind : std::uint8_t
    {
        qkChar, ///< a character (literal, or a \u escape outside wide strings)
        qkUnit, ///< a \u escape: one UTF-16 unit in a wide string
        qkByte  ///< a \x escape
    } Kind;
    // A code point for qkChar, 0 to $FFFF for qkUnit and 0 to $FF for qkByte. How it becomes bytes
    // depends on the string kind and is left to Encode.
    char32_t Value;
};

class TTextParser
{
public:
    // Keeps a view of the text, which must stay alive until Run returns.
    explicit TTextParser(std::string_view text) : FText(text) {}

    // Feeds trimmed lines to ParseLine and then checks that nothing is left open. The output is
    // moved out at the end and the line counter is not reset, so a parser object serves for one
    // run.
    std::string Run()
    {
        std::size_t at = 0;
        while (at < FText.size()) {
            std::size_t end = FText.find('\n', at);
            if (end == std::string_view::npos)
                end = FText.size();
            std::string_view line = FText.substr(at, end - at);
            at = end + 1;
            // Counted before parsing, so the first line is 1 and Fail reports the line being
            // worked on.
            ++FLine;
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            ParseLine(Trim(line));
        }
        if (FBinaryOpen)
            Fail(FBinaryLine, "the binary data opened here has no closing '}'");
        // Names the innermost list still open, by the line that opened it.
        if (!FOpenLists.empty())
            Fail(FOpenLists.back(), "this list has no \"end\"");
        return std::move(FOut);
    }

private:
    [[noreturn]] void Fail(const std::string& message) const { throw EParserError(FLine, message); }
    [[noreturn]] static void Fail(std::int32_t line, const std::string& message)
    {
        throw EParserError(line, message);
    }

    static std::string_view Trim(std::string_view s)
    {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
            s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
            s.remove_suffix(1);
        return s;
    }

    void Put(TValueType tag) { FOut += char(tag); }
    // Writes the low bytes first and discards the rest. A negative number converted to unsigned
    // therefore comes out in two's complement: -2 with width 2 gives FE FF.
    void PutUnsigned(std::uint64_t value, std::size_t width)
    {
        for (std::size_t k = 0; k < width; ++k)
            FOut += char(std::uint8_t(value >> (8 * k)));
    }

    // Handles one trimmed line: the first word selects the value type and the rest is its payload.
    // Each branch writes the tag before the payload, as ObjectBinaryToText expects. Indentation
    // has no meaning here; nesting follows from the words alone.
    void ParseLine(std::string_view line)
    {
        // Tested first because inside a block each line is hex data, even one that would otherwise
        // be a word of the format.
        if (FBinaryOpen) {
            if (line == "}") {
                FBinaryOpen = false;
                FinishBinary();
            } else {
                AppendHexText(line);
            }
            return;
        }
        if (line.empty())
            return;
        const std::size_t space = line.find_first_of(" \t");
        const std::string_view word = line.substr(0, space);
        const std::string_view rest =
            space == std::string_view::npos ? std::string_view() : Trim(line.substr(space));
        // Words without a payload reject trailing text, so "end list" is an error and not a
        // silently dropped word.
        auto noPayload = [&] {
            if (!rest.empty())
                Fail("unexpected text after " + QuotedExcerpt(word));
        };
        if (word == "end") {
            noPayload();
            if (FOpenLists.empty())
                Fail("\"end\" without an open list");
            FOpenLists.pop_back();
            Put(TValueType::vaNull);
        } else if (word == "list" || word == "collection") {
            noPayload();
            // Stores the line number rather than a bare count, so an unclosed list can be reported
            // where it began.
            FOpenLists.push_back(FLine);
            Put(word == "list" ? TValueType::vaList : TValueType::vaCollection);
        } else if (word == "false" || word == "true" || word == "nil") {
            noPayload();
            Put(word == "false"  ? TValueType::vaFalse
                : word == "true" ? TValueType::vaTrue
                                 : TValueType::vaNil);
        } else if (word == "int") {
            // The plain "int" leaves the choice of tag to WriteTaggedInteger, unlike int8, int16
            // and int32, which fix it.
            WriteTaggedIntegerTo(Integer(rest, std::numeric_limits<std::int32_t>::min(),
                                         std::numeric_limits<std::int32_t>::max()));
        } else if (word == "int8") {
            Put(TValueType::vaInt8);
            PutUnsigned(std::uint64_t(Integer(rest, -128, 127)), 1);
        } else if (word == "int16") {
            Put(TValueType::vaInt16);
            PutUnsigned(std::uint64_t(Integer(rest, -32768, 32767)), 2);
        } else if (word == "int32") {
            Put(TValueType::vaInt32);
            PutUnsigned(std::uint64_t(Integer(rest, std::numeric_limits<std::int32_t>::min(),
                                              std::numeric_limits<std::int32_t>::max())),
                        4);
        } else if (word == "int64") {
            Put(TValueType::vaInt64);
            PutUnsigned(std::uint64_t(Integer(rest, std::numeric_limits<std::int64_t>::min(),
                                              std::numeric_limits<std::int64_t>::max())),
                        8);
        } else if (word == "extended" || word == "single" || word == "date") {
            FloatValue(word, rest);
        } else if (word == "currency") {
            Put(TValueType::vaCurrency);
            PutUnsigned(std::uint64_t(Currency(rest)), 8);
        } else if (word == "string" || word == "ident") {
            const std::string bytes = Encode(SingleQuoted(rest), TStringKind::skAnsi);
            // The limit comes from the one-byte length and applies to the encoded bytes, not to
            // the characters or escapes as typed.
            if (bytes.size() > 255)
                Fail("a " + std::string(word) + " holds at most 255 bytes, this one " +
                     std::to_string(bytes.size()) + (word == "string" ? " (use lstring)" : ""));
            Put(word == "string" ? TValueType::vaString : TValueType::vaIdent);
            PutUnsigned(bytes.size(), 1);
            FOut += bytes;
        } else if (word == "lstring" || word == "utf8") {
            const std::string bytes =
                Encode(SingleQuoted(rest), word == "utf8" ? TStringKind::skUtf8 : TStringKind::skAnsi);
            Put(word == "utf8" ? TValueType::vaUTF8String : TValueType::vaLString);
            PutLength(bytes.size());
            FOut += bytes;
        } else if (word == "wstring") {
            const std::string bytes = Encode(SingleQuoted(rest), TStringKind::skWide);
            Put(TValueType::vaWString);
            // The stored length counts units, and Encode yields two bytes for each, matching the
            // doubling in ObjectBinaryToText.
            PutLength(bytes.size() / 2);
            FOut += bytes;
        } else if (word == "set") {
            Put(TValueType::vaSet);
            std::string_view names = rest;
            while (!names.empty()) {
                // Quoted advances names past the string it reads, so each round starts at the next
                // name; blanks between names are optional.
                const std::string name = Encode(Quoted(names), TStringKind::skAnsi);
                // An empty name would write a zero length byte, which ends the set, and the names
                // after it would be read as new values.
                if (name.empty() || name.size() > 255)
                    Fail("a set element holds 1 to 255 bytes, this one " + std::to_string(name.size()));
                PutUnsigned(name.size(), 1);
                FOut += name;
                names = Trim(names);
            }
            PutUnsigned(0, 1);
        } else if (word == "binary") {
            if (rest.empty() || rest.front() != '{')
                Fail("binary data must start with '{'");
            FBinary.clear();
            // Remembered because a missing brace is noticed only at the end of the text, far from
            // the line that matters.
            FBinaryLine = FLine;
            if (rest == "{") {
                FBinaryOpen = true;
                return;
            }
            if (rest.back() != '}')
                Fail("binary data on one line must end with '}'");
            // The braces are cut off and blanks just inside them are dropped; "{}" leaves nothing
            // and gives a blob of zero bytes.
            AppendHexText(Trim(rest.substr(1, rest.size() - 2)));
            FinishBinary();
        } else {
            Fail("unknown word " + QuotedExcerpt(word));
        }
    }

    void PutLength(std::size_t length)
    {
        if (length > std::numeric_limits<std::uint32_t>::max())
            Fail("the value is too long for a 32-bit length");
        PutUnsigned(length, 4);
    }

    // Goes through a memory stream because WriteTaggedInteger writes to a stream. Narrowing loses
    // nothing, as the caller has already limited the value to 32 bits.
    void WriteTaggedIntegerTo(std::int64_t value)
    {
        TMemoryStream bytes;
        WriteTaggedInteger(bytes, std::int32_t(value));
        FOut += bytes.DataString();
    }

    // Parses at 64 bits and then applies the bounds of the target type, so "int8 200" is reported
    // as out of range instead of wrapping to -56.
    std::int64_t Integer(std::string_view text, std::int64_t low, std::int64_t high) const
    {
        const std::optional<std::int64_t> value = TryParseInteger(text);
        if (!value)
            Fail(QuotedExcerpt(text) + " is not an integer");
        if (*value < low || *value > high)
            Fail(std::string(text) + " is out of range (" + std::to_string(low) + " to " +
                 std::to_string(high) + ")");
        return *value;
    }

    /// A decimal with at most four decimals, as the count of ten-thousandths.
    std::int64_t Currency(std::string_view text) const
    {
        // Works on digits instead of a floating-point value, which could not hold every amount
        // exactly. "1.5" becomes the digits 15000, and so the count 15000.
        std::string_view s = text;
        const bool negative = !s.empty() && s.front() == '-';
        if (negative)
            s.remove_prefix(1);
        const std::size_t dot = s.find('.');
        const std::string_view whole = s.substr(0, dot);
        const std::string_view fraction =
            dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
        auto digitsOnly = [](std::string_view d) {
            return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
        };
        // Requires digits before the point, and after it if there is one: ".5", "5." and "+5" are
        // refused, while "-0.5" passes.
        if (whole.empty() || !digitsOnly(whole) || !digitsOnly(fraction) ||
            (dot != std::string_view::npos && fraction.empty()))
            Fail(QuotedExcerpt(text) + " is not a currency amount");
        if (fraction.size() > 4)
            Fail(QuotedExcerpt(text) + " has more than four decimals");
        // Accumulated as a magnitude; the negative range is one step longer.
        const std::uint64_t limit = negative ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                             : std::uint64_t(std::numeric_limits<std::int64_t>::max());
        std::uint64_t magnitude = 0;
        std::string digits(whole);
        digits += fraction;
        // Pads the fraction to four places, so "2" becomes 20000 and "0.05" becomes 00500, that is
        // 500.
        digits.append(4 - fraction.size(), '0');
        for (const char c : digits) {
            const std::uint64_t digit = std::uint64_t(c - '0');
            // Tested before multiplying, so the magnitude cannot pass the limit. The lowest
            // amount, -922337203685477.5808, is still accepted.
            if (magnitude > (limit - digit) / 10)
                Fail(QuotedExcerpt(text) + " is out of the currency range");
            magnitude = magnitude * 10 + digit;
        }
        // Negated while unsigned, since the lowest amount has no positive counterpart in int64.
        return negative ? std::int64_t(0 - magnitude) : std::int64_t(magnitude);
    }

    // Accepts both forms FloatPayloadText produces: decimal text, or "#" with exactly two hex
    // digits per stored byte (8 for a single, 16 for a date, 20 for an extended). Raw bytes are
    // copied in stored order, without interpreting them as a number.
    void FloatValue(std::string_view word, std::string_view text)
    {
        const TValueType tag = word == "extended" ? TValueType::vaExtended
                               : word == "single" ? TValueType::vaSingle
                                                  : TValueType::vaDate;
        const std::size_t width = tag == TValueType::vaExtended ? 10 : tag == TValueType::vaSingle ? 4 : 8;
        std::string bytes;
        if (!text.empty() && text.front() == '#') {
            const std::string_view hex = text.substr(1);
            if (hex.size() != 2 * width)
                Fail("a raw " + std::string(word) + " needs " + std::to_string(2 * width) + " hex digits");
            bytes = HexBytes(hex);
        } else {
            char raw[sizeof(long double)] = {};
            if (tag == TValueType::vaSingle) {
                const std::optional<float> v = TryParseSingle(text);
                if (!v)
                    Fail(QuotedExcerpt(text) + " is not a valid single");
                std::memcpy(raw, &*v, sizeof(float));
            } else {
                const std::optional<double> v = TryParseFloat(text);
                if (!v)
                    Fail(QuotedExcerpt(text) + " is not a valid " + std::string(word));
                if (tag == TValueType::vaDate) {
                    std::memcpy(raw, &*v, sizeof(double));
                } else {
                    // Every double fits exactly in the wider format, so the conversion does not
                    // round.
                    const long double wide = *v;
                    std::memcpy(raw, &wide, sizeof(long double));
                }
            }
            // Takes the stored width only, which for an extended leaves out the padding behind its
            // ten bytes.
            bytes.assign(raw, width);
        }
        Put(tag);
        FOut += bytes;
    }

    // Checks every character before pairing digits, so HexValue cannot return -1 in the loop
    // below. Blanks between digits are errors, and empty text gives no bytes.
    std::string HexBytes(std::string_view hex) const
    {
        for (const char c : hex)
            if (HexValue(c) < 0)
                Fail(QuotedExcerpt(std::string_view(&c, 1)) + " is not a hex digit");
        if (hex.size() % 2 != 0)
            Fail("odd number of hex digits");
        std::string bytes;
        for (std::size_t i = 0; i < hex.size(); i += 2)
            bytes += char((HexValue(hex[i]) << 4) | HexValue(hex[i + 1]));
        return bytes;
    }

    // Each line of a block is decoded separately, so a byte may not be split across two lines.
    // Blank lines add nothing.
    void AppendHexText(std::string_view line) { FBinary += HexBytes(line); }

    // Shared by the one-line and the block form. The tag is written only now because the length in
    // front of the data is unknown until the closing brace.
    void FinishBinary()
    {
        Put(TValueType::vaBinary);
        PutLength(FBinary.size());
        FOut += FBinary;
        FBinary.clear();
    }

    /// The quoted string at the start of s; s is left after its closing quote.
    std::vector<TQuotedItem> Quoted(std::string_view& s) const
    {
        // Collects characters and escapes without encoding them, since the same escape means
        // different bytes in different string kinds. Set parsing relies on s being advanced to
        // read several strings from one line.
        if (s.empty() || s.front() != '"')
            Fail("a string in double quotes expected");
        std::vector<TQuotedItem> items;
        std::size_t i = 1;
        for (;;) {
            if (i >= s.size())
                Fail("the string has no closing quote");
            const char c = s[i];
            if (c == '"') {
                s.remove_prefix(i + 1);
                return items;
            }
            if (c != '\\') {
                // DecodeUtf8 moves i past the character, so this branch continues without stepping
                // i itself.
                const std::optional<char32_t> ch = DecodeUtf8(s, i);
                if (!ch)
                    Fail("the string holds bytes that are not UTF-8 (write them as \\x escapes)");
                if (IsControl(*ch))
                    Fail("a control character in a string must be written as an escape");
                items.push_back({TQuotedItem::TKind::qkChar, *ch});
                continue;
            }
            // A backslash as the last character of the line has nothing to escape, so the string
            // cannot have been closed.
            if (i + 1 >= s.size())
                Fail("the string has no closing quote");
            const char e = s[i + 1];
            i += 2;
            switch (e) {
            case '\\':
                items.push_back({TQuotedItem::TKind::qkChar, '\\'});
                break;
            case '"':
                items.push_back({TQuotedItem::TKind::qkChar, '"'});
                break;
            case 'n':
                items.push_back({TQuotedItem::TKind::qkChar, '\n'});
                break;
            case 'r':
                items.push_back({TQuotedItem::TKind::qkChar, '\r'});
                break;
            case 't':
                items.push_back({TQuotedItem::TKind::qkChar, '\t'});
                break;
            case 'x':
            case 'u': {
                const std::size_t digits = e == 'x' ? 2 : 4;
                char32_t value = 0;
                for (std::size_t k = 0; k < digits; ++k) {
                    // Exactly two or four digits are read, and running out of text counts as a bad
                    // digit. In "\x41B" the escape is $41 and the B is an ordinary character.
                    const int d = i + k < s.size() ? HexValue(s[i + k]) : -1;
                    if (d < 0)
                        Fail(std::string("\\") + e + " needs " + std::to_string(digits) + " hex digits");
                    value = (value << 4) | char32_t(d);
                }
                i += digits;
                items.push_back({e == 'x' ? TQuotedItem::TKind::qkByte : TQuotedItem::TKind::qkUnit, value});
                break;
            }
            default:
                Fail("unknown escape " + QuotedExcerpt(std::string("\\") + e));
            }
        }
    }

    /// The line's payload is exactly one quoted string.
    std::vector<TQuotedItem> SingleQuoted(std::string_view rest) const
    {
        // Works on its own copy of the view, which Quoted advances; whatever then remains besides
        // blanks is an error.
        std::vector<TQuotedItem> items = Quoted(rest);
        if (!Trim(rest).empty())
            Fail("unexpected text after the closing quote");
        return items;
    }

    // Turns the parsed items into the payload bytes of one string kind: 8-bit code page, UTF-8 or
    // little-endian UTF-16. The length prefix is left to the caller, which knows its width.
    std::string Encode(const std::vector<TQuotedItem>& items, TStringKind kind) const
    {
        std::string out;
        for (const TQuotedItem& item : items) {
            if (item.Kind == TQuotedItem::TKind::qkByte) {
                // In a wide string \x41 fills a whole unit and gives 41 00; in the 8-bit kinds it
                // is the single byte 41.
                if (kind == TStringKind::skWide)
                    PutUnit(out, char16_t(item.Value));
                else
                    out += char(item.Value);
                continue;
            }
            const bool surrogate = item.Value >= 0xD800 && item.Value <= 0xDFFF;
            if (kind == TStringKind::skWide) {
                if (item.Kind == TQuotedItem::TKind::qkUnit || item.Value < 0x10000) {
                    PutUnit(out, char16_t(item.Value));
                } else {
                    // Splits a character above $FFFF into a pair, the reverse of QuoteWide: $1F600
                    // less $10000 is $F600, giving D83D and DE00.
                    PutUnit(out, char16_t(((item.Value - 0x10000) >> 10) + 0xD800));
                    PutUnit(out, char16_t(((item.Value - 0x10000) & 0x3FF) + 0xDC00));
                }
                continue;
            }
            if (surrogate)
                Fail("\\u" + std::string(1, cHexDigits[item.Value >> 12]) +
                     cHexDigits[(item.Value >> 8) & 15] + cHexDigits[(item.Value >> 4) & 15] +
                     cHexDigits[item.Value & 15] + " is a surrogate: only a wstring holds one");
            std::string utf8;
            AppendUtf8(utf8, item.Value);
            if (kind == TStringKind::skUtf8) {
                out += utf8;
                continue;
            }
            const std::string ansi = Utf8ToAnsi(utf8);
            // Converting back exposes a character the code page lacks, because any substitute
            // would not return the same UTF-8. The text is rejected rather than changed silently.
            if (AnsiToUtf8(ansi) != utf8)
                Fail("the character " + QuotedExcerpt(utf8) + " has no code in an 8-bit string");
            out += ansi;
        }
        return out;
    }

    // Low byte first, the order in which ObjectBinaryToText reassembles the units.
    static void PutUnit(std::string& out, char16_t unit)
    {
        out += char(std::uint8_t(unit));
        out += char(std::uint8_t(unit >> 8));
    }

    std::string_view FText;
    std::string FOut;
    std::int32_t FLine = 0;
    std::vector<std::int32_t> FOpenLists; ///< the line of each open list
    // Set between "binary {" and its "}", and switches ParseLine from words to hex data.
    bool FBinaryOpen = false;
    std::int32_t FBinaryLine = 0;
    // Gathers the bytes of the blob being read; cleared when a blob starts and again once it has
    // been written.
    std::string FBinary;
};

// Reads from the current position to the end, so anything the caller has already consumed, such as
// a resource header, is not part of the conversion.
std::string ReadRest(TStream& input)
{
    std::string bytes(std::size_t(input.Remaining()), '\0');
    input.ReadBuffer(bytes.data(), std::int64_t(bytes.size()));
    return bytes;
}

} // namespace

std::string ObjectTextToBinary(std::string_view text)
{
    return TTextParser(text).Run();
}

// The whole text is built before the first write, so input that fails to convert leaves the output
// untouched, though the input has been consumed by then. The other direction works the same way.
void ObjectBinaryToText(TStream& input, TStream& output)
{
    const std::string text = ObjectBinaryToText(ReadRest(input));
    output.WriteBuffer(text.data(), std::int64_t(text.size()));
}

void ObjectTextToBinary(TStream& input, TStream& output)
{
    const std::string binary = ObjectTextToBinary(ReadRest(input));
    output.WriteBuffer(binary.data(), std::int64_t(binary.size()));
}

// ---- Resource header --------------------------------------------------------------------------

TResourceHeader ReadResourceHeader(TStream& stream)
{
    auto damaged = [](const std::string& why) { return EReadError("Damaged resource header: " + why); };
    // A short read is treated as damage at once, so no field is evaluated from bytes that were not
    // filled in.
    auto readBytes = [&](void* buffer, std::int64_t count) {
        if (stream.Read(buffer, count) != count)
            throw damaged("the file ends inside it");
    };
    std::uint8_t mark = 0;
    readBytes(&mark, 1);
    if (mark != cResourceHeaderMark)
        throw damaged("it does not start with $FF");
    std::uint8_t type[2];
    readBytes(type, 2);
    TResourceHeader header;
    // The type is stored low byte first, so the bytes 0A 00 mean 10.
    header.Type = std::uint16_t(type[0] | (type[1] << 8));
    if (header.Type != cResourceTypeData)
        throw damaged("resource type " + std::to_string(header.Type) + " holds no stream data");
    // Reads the name byte by byte because its length is not stored; a zero byte ends it. Only
    // printable ASCII is accepted, so arbitrary binary data is likely to be refused early.
    for (;;) {
        char c = 0;
        readBytes(&c, 1);
        if (c == '\0')
            break;
        if (std::uint8_t(c) < 0x20 || std::uint8_t(c) > 0x7E)
            throw damaged("the resource name holds the byte " + std::to_string(std::uint8_t(c)));
        // Checked before appending, so a name of exactly cResourceNameMax characters passes and
        // one more fails. This also bounds the loop when no zero byte follows.
        if (header.Name.size() == cResourceNameMax)
            throw damaged("the resource name is longer than " + std::to_string(cResourceNameMax) +
                          " characters");
        header.Name += c;
    }
    if (header.Name.empty())
        throw damaged("the resource has no name");
    std::uint8_t size[4];
    readBytes(size, 4);
    header.DataSize = std::uint32_t(size[0]) | (std::uint32_t(size[1]) << 8) |
                      (std::uint32_t(size[2]) << 16) | (std::uint32_t(size[3]) << 24);
    if (std::int64_t(header.DataSize) > stream.Remaining())
        throw damaged("it announces " + std::to_string(header.DataSize) + " bytes of data, the file holds " +
                      std::to_string(stream.Remaining()));
    return header;
}

} // namespace tl::foundation
