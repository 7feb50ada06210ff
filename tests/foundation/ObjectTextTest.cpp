/*
 * Checks that a tagged binary object stream and its text form convert into each other without
 * loss, and that damaged input on either side is refused with a precise message. Small helpers
 * build the binary by hand, byte by byte, so expected data does not depend on the code under test.
 * One large stream serves twice: converted whole for the round trip, and cut at successive lengths
 * for the damage test. Refusals are matched by exception type and by a fragment of the message;
 * resource headers are tested separately at the end.
 */
#include "foundation/ObjectText.h"
#include "tests/foundation/FilerTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace tl::foundation;
using tl::testsupport::Bytes;
using tl::testsupport::Hex;

namespace {

// Emits the low `width` bytes of the value, least significant first: Le(300, 2) gives 2C 01.
// Negative numbers arrive already cast to unsigned, so the shift is well defined and the two's
// complement bits are kept.
std::string Le(std::uint64_t value, int width)
{
    std::string s;
    for (int k = 0; k < width; ++k)
        s += char(std::uint8_t(value >> (8 * k)));
    return s;
}

// Relies on long double being the x87 80-bit format, whose ten value bytes come first in memory.
// The padding after them is dropped because it is not part of the stream. For 1.5 the payload is
// seven zero bytes, then C0 FF 3F.
std::string Extended(long double value)
{
    char raw[sizeof(long double)] = {};
    std::memcpy(raw, &value, sizeof value);
    return Bytes({0x05}) + std::string(raw, 10);
}

std::string Tagged(int tag, const std::string& payload)
{
    return Bytes({tag}) + payload;
}

/// One stream holding every value type, nested lists, and the payloads that are hard to spell:
/// integers wider than needed, floats no decimal text reproduces, strings with controls, 8-bit
/// bytes, invalid UTF-8 and unpaired UTF-16 units, empty and multi-line binaries.
std::string EveryTag()
{
    std::string s;
    // The length 8 counts UTF-16 units, while the payload takes 16 bytes. The explicit 16 is
    // needed because the literal has embedded NULs that would otherwise end the string after one
    // byte.
    s += Tagged(0x12, Le(8, 4) + std::string("T\0G\0L\0S\0c\0e\0n\0e\0", 16));
    s += Bytes({0x01});                                     // list
    s += Tagged(0x02, Le(std::uint8_t(-5), 1));             // int8, smallest
    s += Tagged(0x03, Le(300, 2)) + Tagged(0x03, Le(7, 2)); // int16 smallest, and wider than needed
    s += Tagged(0x04, Le(70000, 4)) + Tagged(0x04, Le(std::uint32_t(-1), 4)) +
         Tagged(0x02, Le(0x80, 1));                  // int32, a wide -1, int8 -128
    s += Tagged(0x13, Le(0x8000000000000000ull, 8)); // int64 minimum
    // The float 0.1f widens exactly, so it differs from 0.1L. Negative zero checks that the sign
    // survives, and 1 + 2^-63 sets the lowest bit of the 64-bit significand, which a double cannot
    // hold.
    s += Extended(1.5L) + Extended(0.1f) + Extended(-0.0L) + Extended(1.0L + 0x1p-63L);
    s += Bytes({0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x3F});                 // an unnormal: no value at all
    // Both singles are given as bit patterns, because moving a signalling NaN through a float
    // variable can set its quiet bit on some hardware and change the expected bytes.
    s += Tagged(0x0F, Le(0x3DCCCCCD, 4)) + Tagged(0x0F, Le(0x7F800001, 4)); // 0.1f, a signalling NaN
    s += Tagged(0x11, Le(0x40E5F4C000000000ull, 8));                        // a date
    // Currency is a 64-bit integer scaled by 10000, so -12345 means -1.2345. The second value is
    // the lowest one, which has no positive counterpart in 64 bits.
    s += Tagged(0x10, Le(std::uint64_t(-12345), 8)) + Tagged(0x10, Le(0x8000000000000000ull, 8));
    // The first 0x00 closes the collection opened by 0x0E, the second closes the inner list; the
    // outer list stays open for the values below.
    s += Bytes({0x01}) + Bytes({0x0E}) + Bytes({0x00}) + Bytes({0x00}); // list > empty collection
    s += Tagged(0x06, Bytes({9, 'a', '"', '\\', '\n', 0x01, 0x7F, 0x80, 0x81, 0xE9}));
    s += Tagged(0x06, Bytes({0}));
    // 300 bytes do not fit the one-byte length of tag 0x06, so this tag carries a four-byte
    // length.
    s += Tagged(0x0C, Le(300, 4) + std::string(300, 'x'));
    // Five units: D800 with no partner, 'a', the valid pair D83D DE00, and a tab. A lone surrogate
    // and a real pair must both come back unchanged.
    s += Tagged(0x12, Le(5, 4) + Bytes({0x00, 0xD8, 'a', 0, 0x3D, 0xD8, 0x00, 0xDE, 0x09, 0}));
    // C3 A9 is a valid two-byte character. FF, the C3 cut short by a quote, and the stray
    // continuation byte 85 are not valid UTF-8 and must still survive.
    s += Tagged(0x14, Le(6, 4) + Bytes({0xC3, 0xA9, 0xFF, 0xC3, '"', 0x85}));
    s += Tagged(0x07, Bytes({5, 'c', 'l', 'R', 'e', 'd'}));
    // A set is a run of length-prefixed names ended by a zero length, so the second value, a lone
    // zero after the tag, is the empty set.
    s += Tagged(0x0B, Bytes({6, 'f', 's', 'B', 'o', 'l', 'd', 2, 'f', 'x', 0})) + Bytes({0x0B, 0});
    s += Bytes({0x08, 0x09, 0x0D});
    s += Tagged(0x0A, Le(0, 4)) + Tagged(0x0A, Le(3, 4) + Bytes({0x00, 0xAB, 0xFF}));
    std::string big;
    // Narrowing to char wraps modulo 256, so the bytes vary across the range: i = 37 gives 259,
    // stored as 3.
    for (int i = 0; i < 70; ++i)
        big += char(i * 7);
    s += Tagged(0x0A, Le(70, 4) + big);
    s += Bytes({0x00}); // end of the outer list
    return s;
}

TEST(TObjectTextTest, EveryTagRoundTripsToTheSameBytes)
{
    const std::string binary = EveryTag();
    const std::string text = ObjectBinaryToText(binary);
    // Comparing hex dumps keeps a mismatch readable, and the streamed text shows which spelling
    // lost information.
    EXPECT_EQ(Hex(ObjectTextToBinary(text)), Hex(binary)) << text;
    // Converting the text again changes nothing either.
    EXPECT_EQ(ObjectBinaryToText(ObjectTextToBinary(text)), text);
}

TEST(TObjectTextTest, TextShape)
{
    const std::string binary =
        Tagged(0x12, Le(1, 4) + std::string("S\0", 2)) + Bytes({0x01, 0x02, 5}) + Tagged(0x03, Le(7, 2)) +
        Extended(1.5L) + Extended(0.1f) + Tagged(0x10, Le(std::uint64_t(-12345), 8)) +
        Bytes({0x01, 0x09, 0x00}) + Tagged(0x0A, Le(2, 4) + Bytes({0x0F, 0xA0})) +
        Tagged(0x06, Bytes({3, 'a', '"', 0x01})) + Bytes({0x0B, 1, 'x', 0}) + Bytes({0x00});
    // A plain "int" stands for the narrowest width that fits. The 7 stored in two bytes must
    // therefore be written as "int16", or reading it back would yield a one-byte value. Rounded to
    // double precision, 0.10000000149011612 gives back the float's value exactly.
    EXPECT_EQ(ObjectBinaryToText(binary), "wstring \"S\"\n"
                                          "list\n"
                                          "  int 5\n"
                                          "  int16 7\n"
                                          "  extended 1.5\n"
                                          "  extended 0.10000000149011612\n"
                                          "  currency -1.2345\n"
                                          "  list\n"
                                          "    true\n"
                                          "  end\n"
                                          "  binary {0FA0}\n"
                                          "  string \"a\\\"\\x01\"\n"
                                          "  set \"x\"\n"
                                          "end\n");
    // Hand-written text: indentation, blank lines and CRLF do not matter; "int" picks the width.
    EXPECT_EQ(Hex(ObjectTextToBinary("list\r\n\n int 300\n\t single 0.5\nutf8 \"\\u00e9\"\nend")),
              Hex(Bytes({0x01, 0x03, 0x2C, 0x01, 0x0F, 0, 0, 0, 0x3F, 0x14, 2, 0, 0, 0, 0xC3, 0xA9, 0x00})));
}

TEST(TObjectTextTest, DamagedTextIsRefusedWithItsLine)
{
    struct TCase
    {
        // May contain NUL bytes, which is why one case passes an explicit length of 12.
        std::string Text;
        // Counted from 1. For a list or binary left open it is the line of the opening word, not
        // the end of the text.
        std::int32_t Line;
        std::string Message;
    };
    // Several values sit just past a limit. For example, 922337203685478 scaled by 10000 is
    // 9223372036854780000, above the int64 maximum of 9223372036854775807. The case with control
    // bytes expects them escaped in the message rather than echoed raw.
    const TCase cases[] = {
        {"list\n  int 1\n  integer 2\nend", 3, "unknown word 'integer'"},
        {std::string("int\x1B[2J\x7F\0x 1", 12), 1, "unknown word 'int\\x1B[2J\\x7F\\x00x'"},
        {"int 1\nlist\n  int 2\n", 2, "this list has no \"end\""},
        {"int 1\nend", 2, "\"end\" without an open list"},
        {"end 1", 1, "unexpected text after 'end'"},
        {"true yes", 1, "unexpected text after 'true'"},
        {"int 12x", 1, "'12x' is not an integer"},
        {"int", 1, "'' is not an integer"},
        {"int8 200", 1, "200 is out of range"},
        {"int 2147483648", 1, "2147483648 is out of range"},
        {"int64 9223372036854775808", 1, "not an integer"},
        {"extended 1.5.2", 1, "'1.5.2' is not a valid extended"},
        {"extended 1,5", 1, "not a valid extended"},
        {"single 1e40", 1, "not a valid single"},
        {"date #0000", 1, "a raw date needs 16 hex digits"},
        {"currency 1.23456", 1, "more than four decimals"},
        {"currency 922337203685478", 1, "out of the currency range"},
        {"currency 1.", 1, "is not a currency amount"},
        {"binary {0G}", 1, "'G' is not a hex digit"},
        {"binary {ABC}", 1, "odd number of hex digits"},
        {"binary 00", 1, "must start with '{'"},
        {"binary {00", 1, "must end with '}'"},
        {"int 1\nbinary {\n  00FF\n", 2, "has no closing '}'"},
        {"wstring \"abc", 1, "no closing quote"},
        {"wstring \"abc\\", 1, "no closing quote"},
        {"string abc", 1, "a string in double quotes expected"},
        {"string \"a\" \"b\"", 1, "unexpected text after the closing quote"},
        {"string \"\\q\"", 1, "unknown escape '\\\\q'"},
        {"string \"\\u12\"", 1, "\\u needs 4 hex digits"},
        {"string \"a\tb\"", 1, "control character"},
        {"string \"\xC3\"", 1, "not UTF-8"},
        {"string \"\xC4\x81\"", 1, "has no code in an 8-bit string"},
        {"utf8 \"\\uD800\"", 1, "only a wstring holds one"},
        {"string \"" + std::string(256, 'x') + "\"", 1, "use lstring"},
        {"set \"a\" \"\"", 1, "a set element holds 1 to 255 bytes"},
        {"set a", 1, "a string in double quotes expected"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        try {
            (void)ObjectTextToBinary(c.Text);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here and fails the test as well.
            ADD_FAILURE() << "accepted";
        } catch (const EParserError& e) {
            EXPECT_EQ(e.Line(), c.Line);
            EXPECT_NE(std::string(e.what()).find("Line " + std::to_string(c.Line) + ": "), std::string::npos)
                << e.what();
            EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
        }
    }
    // The stream form writes nothing when the text is refused.
    TMemoryStream text(std::string("list\n  int 1\n  bogus\nend\n"));
    // The first two lines of the text are valid, so a converter that wrote as it parsed would
    // leave bytes here before reaching the bad word.
    TMemoryStream out;
    EXPECT_THROW(ObjectTextToBinary(text, out), EParserError);
    EXPECT_EQ(out.Size(), 0);
}

TEST(TObjectTextTest, DamagedBinaryIsRefused)
{
    struct TCase
    {
        std::string Binary;
        std::string Message;
    };
    // Offsets count from 0 and point at the item that failed: in 06 05 'a' 'b' the length sits at
    // 1 and the string starts at 2. The wide string announces 0x80000000 units, whose byte count
    // of 2^32 would wrap to 0 in 32-bit arithmetic.
    const TCase cases[] = {
        {Bytes({0x15}), "unknown value type $15 at offset 0"},
        {Bytes({0x02, 1, 0xFF}), "unknown value type $FF at offset 2"},
        {Bytes({0x02}), "an integer at offset 1 needs 1 bytes"},
        {Bytes({0x06, 5, 'a', 'b'}), "a string at offset 2 needs 5 bytes"},
        {Bytes({0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0}), "binary data at offset 5 needs 4294967295 bytes"},
        {Bytes({0x12, 0, 0, 0, 0x80}), "a wide string"},
        {Bytes({0x0B, 2, 'a', 'b'}), "a set element length"},
        {Bytes({0x05, 0, 0}), "an extended"},
        {Bytes({0x02, 1, 0x00}), "end of list at offset 2 without an open list"},
        {Bytes({0x01, 0x0E, 0x00}), "1 list(s) still open"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(Hex(c.Binary));
        try {
            (void)ObjectBinaryToText(c.Binary);
            ADD_FAILURE() << "accepted";
        } catch (const EReadError& e) {
            EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
        }
    }
    // Every cut of a real stream either converts (a cut between whole values) or is refused.
    const std::string binary = EveryTag();
    // Starts with the empty stream and stops one byte short of the full one. Only EReadError is
    // tolerated, so a cut that raises anything else fails the test.
    for (std::size_t n = 0; n < binary.size(); ++n) {
        try {
            (void)ObjectBinaryToText(binary.substr(0, n));
        } catch (const EReadError&) {
        }
    }
}

// Builds the marker byte, a two-byte type, the NUL-terminated name and a four-byte data size.
// "SCENE" gives 1 + 2 + 6 + 4 = 13 bytes.
std::string Header(const std::string& name, std::uint32_t size, int type = cResourceTypeData)
{
    return Bytes({0xFF}) + Le(std::uint32_t(type), 2) + name + '\0' + Le(size, 4);
}

TEST(TObjectTextTest, ResourceHeader)
{
    // Four bytes follow although the header announces three: surplus data is accepted, only a
    // shortage is refused.
    TMemoryStream good(Header("SCENE", 3) + "abcd");
    const TResourceHeader header = ReadResourceHeader(good);
    EXPECT_EQ(header.Type, cResourceTypeData);
    EXPECT_EQ(header.Name, "SCENE");
    EXPECT_EQ(header.DataSize, 3u);
    // The stream must be left on the first data byte, so a caller can go on reading the object
    // from there.
    EXPECT_EQ(good.Position(), std::int64_t(Header("SCENE", 3).size()));

    struct TCase
    {
        // This member hides the Bytes helper only inside the struct; the initialisers below still
        // call the function.
        std::string Bytes;
        std::string Message;
    };
    // The name of 256 characters is one over the limit. The header cut to 10 bytes keeps the whole
    // name, which ends at byte 9, and a single byte of the size field.
    const TCase cases[] = {
        {std::string("\x06", 1) + Header("A", 0), "it does not start with $FF"},
        {Header("SCENE", 0, 11), "resource type 11 holds no stream data"},
        {Header("", 0), "the resource has no name"},
        {Header("SC\tENE", 0), "the resource name holds the byte 9"},
        {Header(std::string(256, 'N'), 0), "the resource name is longer than 255 characters"},
        {Header("SCENE", 4) + "abc", "it announces 4 bytes of data, the file holds 3"},
        {Bytes({0xFF, 10, 0, 'S', 'C'}), "the file ends inside it"},
        {Header("SCENE", 0).substr(0, 10), "the file ends inside it"},
        {Bytes({0xFF}), "the file ends inside it"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(Hex(c.Bytes));
        TMemoryStream stream(c.Bytes);
        try {
            (void)ReadResourceHeader(stream);
            ADD_FAILURE() << "accepted";
        } catch (const EReadError& e) {
            EXPECT_NE(std::string(e.what()).find("Damaged resource header: " + c.Message), std::string::npos)
                << e.what();
        }
    }
}

} // namespace
