/*
 * Implements the base layer for components, assignable objects, streams, text conversion and
 * tagged values. Components keep mutual links so that each learns when the other is destroyed. The
 * buffer methods of TStream turn the short counts of the memory and file streams into exceptions,
 * and the tagged values rely on that. TWriter and TReader put a type tag before each payload;
 * strings are UTF-8 in memory and are converted to or from the stored encoding on the way.
 */
#include "foundation/Classes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/SafeFiles.h"

namespace tl::foundation {

// ---- TComponent -------------------------------------------------------------------------------

TComponent::~TComponent()
{
    // One at a time: a component told here may drop other links to this one.
    while (!FFreeNotifies.empty()) {
        TComponent* other = FFreeNotifies.back();
        FFreeNotifies.pop_back();
        // Both ends of the link go before the notice, otherwise the other component's destructor
        // would later notify a dead object. The derived parts of this object are already destroyed
        // here, so the receiver may use the pointer to identify it but not to reach derived state.
        std::erase(other->FFreeNotifies, this);
        other->Notification(this, TOperation::opRemove);
    }
}

void TComponent::FreeNotification(TComponent* component)
{
    // A link to itself would make the destructor notify the very object being destroyed.
    if (!component || component == this)
        return;
    // Each side is checked on its own, so repeated calls leave one entry per side and the
    // destructor sends one notice.
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), component) == FFreeNotifies.end())
        FFreeNotifies.push_back(component);
    if (std::find(component->FFreeNotifies.begin(), component->FFreeNotifies.end(), this) ==
        component->FFreeNotifies.end())
        component->FFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* component)
{
    if (!component)
        return;
    std::erase(FFreeNotifies, component);
    std::erase(component->FFreeNotifies, this);
}

// ---- TPersistent ------------------------------------------------------------------------------

void TPersistent::Assign(const TPersistent* source)
{
    if (source) {
        // The source does the copying, since it knows its own content. A class supports assignment
        // by overriding either Assign or AssignTo; with neither, the call ends in the exception of
        // the base AssignTo.
        source->AssignTo(*this);
        return;
    }
    throw EConvertError(std::string("Cannot assign a nil to a ") + ClassName());
}

void TPersistent::AssignTo(TPersistent& dest) const
{
    throw EConvertError(std::string("Cannot assign a ") + ClassName() + " to a " + dest.ClassName());
}

// ---- TStream ----------------------------------------------------------------------------------

std::int64_t TStream::Remaining()
{
    const std::int64_t position = Position();
    // A seek may have left the position past the end; the result is then 0, not a negative count.
    return std::max<std::int64_t>(0, Size() - position);
}

void TStream::ReadBuffer(void* buffer, std::int64_t count)
{
    if (count < 0)
        throw EReadError("Stream read error (negative size " + std::to_string(count) + ")");
    if (count == 0)
        return;
    // All or nothing for the caller, but the bytes that did arrive have been consumed: asking for
    // 4 with 1 left throws and leaves the stream at its end.
    if (const std::int64_t got = Read(buffer, count); got != count)
        throw EReadError("Stream read error (" + std::to_string(count) + " bytes wanted, " +
                         std::to_string(std::max<std::int64_t>(got, 0)) + " left)");
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count)
{
    // A count of 0 succeeds without calling Write, so an empty payload may come with a null
    // buffer.
    if (count < 0 || (count > 0 && Write(buffer, count) != count))
        throw EWriteError("Stream write error");
}

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count)
{
    // The position may lie past the end, so the available count is held at 0 first; the clamp
    // below needs an upper bound that is not negative.
    const std::int64_t available = std::max<std::int64_t>(0, Size() - FPosition);
    const std::int64_t n = std::clamp<std::int64_t>(count, 0, available);
    if (n > 0)
        std::memcpy(buffer, FData.data() + FPosition, std::size_t(n));
    FPosition += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count)
{
    if (count <= 0)
        return 0;
    // After a seek past the end the resize also fills the gap with zeros: with 4 bytes stored and
    // the position at 10, writing 2 bytes gives a size of 12 with bytes 4 to 9 zero.
    const auto end = std::size_t(FPosition + count);
    if (end > FData.size())
        FData.resize(end);
    std::memcpy(FData.data() + FPosition, buffer, std::size_t(count));
    FPosition += count;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    std::int64_t base = 0;
    if (origin == TSeekOrigin::soCurrent)
        base = FPosition;
    else if (origin == TSeekOrigin::soEnd)
        base = Size();
    // Only the lower bound is enforced. A position past the end is allowed: Read then returns 0,
    // and Write grows the data.
    FPosition = std::max<std::int64_t>(0, base + offset);
    return FPosition;
}

TFileStream::TFileStream(const std::string& fileName, std::uint16_t mode) : FFileName(fileName)
{
    // fmCreate is compared as a whole before the two low bits are taken as the access mode. Every
    // access other than reading opens for both reading and writing, and the remaining bits play no
    // part.
    if (mode == fmCreate || (mode & 3) != fmOpenRead) {
        // Written by the rule of every file the program writes (foundation/SafeFiles.h): a file made
        // read-only is refused and kept, a link or a second name is never written through, and a FIFO
        // or a device at the name is never opened.
        const TOpenedFile opened =
            OpenRegularFile(fileName, mode == fmCreate ? TFileOpen::foCreate : TFileOpen::foReadWrite);
        if (opened.Fd < 0)
            throw EFOpenError(
                std::string(mode == fmCreate ? "Cannot create file \"" : "Cannot open file \"") + fileName +
                "\": the file " + opened.Fault + ".");
        FHandle = opened.Fd;
        return;
    }
    // A FIFO or a device at the name (a texture a host's material names, say) is refused at once,
    // never waited on.
    const TOpenedFile opened = OpenRegularFile(fileName, TFileOpen::foRead);
    if (opened.Fd < 0)
        throw EFOpenError("Cannot open file \"" + fileName + "\": the file " + opened.Fault + ".");
    FHandle = opened.Fd;
}

TFileStream::~TFileStream()
{
    if (FHandle >= 0)
        ::close(FHandle);
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count)
{
    std::int64_t done = 0;
    // One read call may deliver less than asked or be interrupted by a signal, so the loop goes on
    // until the count is met. End of file and a read error both end it with a short count, which
    // ReadBuffer turns into an exception.
    while (done < count) {
        const ssize_t n = ::read(FHandle, static_cast<char*>(buffer) + done, std::size_t(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count)
{
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t n =
            ::write(FHandle, static_cast<const char*>(buffer) + done, std::size_t(count - done));
        // An interrupted call wrote nothing and is repeated; any other failure ends the loop, and
        // the short count tells WriteBuffer to throw.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                       : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                          : SEEK_END;
    // A failed seek returns -1 and leaves the file position where it was.
    return std::int64_t(::lseek(FHandle, off_t(offset), whence));
}

std::int64_t TFileStream::Size()
{
    struct stat st
    {
    };
    // A failed query counts as an empty file, so Remaining gives 0 and a stored string length
    // above 0 is refused.
    if (::fstat(FHandle, &st) != 0)
        return 0;
    return std::int64_t(st.st_size);
}

// ---- Text conversions -------------------------------------------------------------------------

namespace {

constexpr char16_t cReplacement = 0xFFFD;

// Windows-1252 0x80-0x9F; the five unassigned bytes map to the C1 control of the same value.
constexpr char16_t cCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

/// The code point at i, or U+FFFD for the one byte there that does not start one.
char32_t NextCodePoint(std::string_view s, std::size_t& i)
{
    if (const std::optional<char32_t> c = DecodeUtf8(s, i))
        return *c;
    // DecodeUtf8 leaves i alone on failure, so this step is what keeps the callers' loops moving.
    // Only one byte is skipped, so the bytes E2 41 give U+FFFD followed by "A".
    ++i;
    return cReplacement;
}

} // namespace

void AppendUtf8(std::string& out, char32_t c)
{
    // Each further byte carries six bits. U+20AC takes the three-byte branch and becomes E2 82 AC.
    // Surrogates are not filtered here; WideToUtf8 replaces lone ones before it calls.
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

std::optional<char32_t> DecodeUtf8(std::string_view s, std::size_t& i)
{
    // The caller guarantees that i lies inside s. It moves past the sequence on success only.
    const auto b0 = std::uint8_t(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int trail = 0;
    char32_t c = 0;
    // C0 and C1 could only start overlong forms, and F5 upwards only values beyond Unicode, so
    // neither is accepted as a lead byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        trail = 1;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        trail = 2;
        c = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        trail = 3;
        c = b0 & 0x07;
    } else {
        return std::nullopt;
    }
    std::size_t j = i + 1;
    for (int k = 0; k < trail; ++k, ++j) {
        if (j >= s.size() || (std::uint8_t(s[j]) & 0xC0) != 0x80)
            return std::nullopt;
        c = (c << 6) | (std::uint8_t(s[j]) & 0x3F);
    }
    constexpr char32_t cMinimum[] = {0, 0x80, 0x800, 0x10000};
    // Well-formed bytes can still hold a forbidden value: E0 80 80 is an overlong 0, ED A0 80 the
    // surrogate D800, and F4 90 80 80 the value 110000, past the last code point.
    if (c < cMinimum[trail] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return std::nullopt;
    i = j;
    return c;
}

std::u16string Utf8BytesToWide(std::string_view bytes)
{
    // The offsets remove the lead and trail marker bits accumulated by the shifts.
    static constexpr std::uint32_t cOffsets[6] = {0, 0x3080, 0xE2080, 0x3C82080, 0xFA082080u, 0x82082080u};
    std::u16string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = std::uint8_t(bytes[i]);
        // Unlike DecodeUtf8, this decoder takes the length from the lead byte alone and does not
        // check the marker bits of the trail bytes. A stray trail byte counts as a sequence of one
        // and keeps its own value.
        const int trail = lead < 0xC0   ? 0
                          : lead < 0xE0 ? 1
                          : lead < 0xF0 ? 2
                          : lead < 0xF8 ? 3
                          : lead < 0xFC ? 4
                                        : 5;
        if (i + std::size_t(trail) >= bytes.size()) {
            out += cReplacement; // the last sequence is cut short: never read past the payload
            break;
        }
        // For E2 82 AC the sum runs 3880, E4080, E412C in hexadecimal; subtracting E2080 leaves
        // 20AC.
        std::uint32_t value = 0;
        for (int k = 0; k < trail; ++k)
            value = (value + std::uint8_t(bytes[i++])) << 6;
        value += std::uint8_t(bytes[i++]);
        // Malformed trail bytes can make this wrap around: C0 00 sums to 3000, less than the
        // offset 3080. The unsigned result is then huge and ends as U+FFFD below.
        value -= cOffsets[trail];
        // Surrogates encoded as three bytes each pass through as single units, so ED A0 BD ED B8
        // 80 becomes the pair D83D DE00, which WideToUtf8 joins into U+1F600.
        if (value <= 0xFFFF)
            out += char16_t(value);
        else if (value > 0x10FFFF)
            out += cReplacement; // beyond Unicode: no surrogate pair can hold it
        else {
            // U+1F600 less 10000 is F600: the upper ten bits, 3D, give D83D and the lower ten,
            // 200, give DE00.
            out += char16_t(((value - 0x10000) >> 10) + 0xD800);
            out += char16_t(((value - 0x10000) & 0x3FF) + 0xDC00);
        }
    }
    return out;
}

std::string WideToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // The length test comes before the look at the next unit, so a high surrogate at the very
        // end is treated as a lone one.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // UTF-8 has no valid form for a lone surrogate, and DecodeUtf8 would reject its bytes.
            c = cReplacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::u16string Utf8ToWide(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    // The header has no increment because NextCodePoint advances i by at least one byte, even on
    // bad input.
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = NextCodePoint(text, i);
        if (c >= 0x10000) {
            out += char16_t(((c - 0x10000) >> 10) + 0xD800);
            out += char16_t(((c - 0x10000) & 0x3FF) + 0xDC00);
        } else {
            out += char16_t(c);
        }
    }
    return out;
}

std::string AnsiToUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto b = std::uint8_t(ch);
        // Outside 80 to 9F the byte value is the code point, so E9 becomes U+00E9, while 80 goes
        // through the table to U+20AC.
        AppendUtf8(out, b >= 0x80 && b <= 0x9F ? char32_t(cCp1252High[b - 0x80]) : char32_t(b));
    }
    return out;
}

std::string Utf8ToAnsi(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = NextCodePoint(text, i);
        // Code points 80 to 9F must go through the table: U+0081 is found there and returns as
        // byte 81, but U+0080 is not, since that byte means U+20AC, and becomes "?".
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out += char(c);
            continue;
        }
        const auto* hit = std::find(std::begin(cCp1252High), std::end(cCp1252High), char16_t(c));
        // Without the range test the cut to 16 bits would turn U+120AC into 20AC and write a euro
        // sign. Undecodable bytes arrive as U+FFFD and end as "?".
        out += (c <= 0xFFFF && hit != std::end(cCp1252High)) ? char(0x80 + (hit - cCp1252High)) : '?';
    }
    return out;
}

// ---- Tagged payloads --------------------------------------------------------------------------

bool IsIntegerTag(TValueType tag)
{
    return tag == TValueType::vaInt8 || tag == TValueType::vaInt16 || tag == TValueType::vaInt32;
}

bool IsStringTag(TValueType tag)
{
    return tag == TValueType::vaString || tag == TValueType::vaLString || tag == TValueType::vaWString ||
           tag == TValueType::vaUTF8String;
}

std::int32_t ReadIntegerPayload(TStream& stream, TValueType tag)
{
    // The tag byte has been consumed by the caller, who must also have checked it: a tag other
    // than the two smaller ones is read as four bytes.
    switch (tag) {
    case TValueType::vaInt8: {
        std::int8_t v = 0;
        stream.ReadBuffer(&v, 1);
        return v;
    }
    case TValueType::vaInt16: {
        std::uint8_t b[2];
        stream.ReadBuffer(b, 2);
        // Built byte by byte, lowest first, so the host's byte order does not matter. The signed
        // cast restores the sign: FE FF gives -2.
        return std::int16_t(std::uint16_t(b[0] | (b[1] << 8)));
    }
    default: {
        std::uint8_t b[4];
        stream.ReadBuffer(b, 4);
        return std::int32_t(std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) |
                            (std::uint32_t(b[3]) << 24));
    }
    }
}

namespace {

// A stored length is trusted only as far as the stream can back it with bytes.
std::int64_t ReadLength(TStream& stream, int width, std::int64_t unitSize)
{
    // Zeroed because a width of 1 fills just the first byte. The length counts units, not bytes.
    std::uint8_t b[4] = {0, 0, 0, 0};
    stream.ReadBuffer(b, width);
    const std::int64_t length = width == 1
                                    ? b[0]
                                    : std::int64_t(std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) |
                                                   (std::uint32_t(b[2]) << 16) | (std::uint32_t(b[3]) << 24));
    const std::int64_t remaining = stream.Remaining();
    // Checked before the caller allocates, so a damaged length cannot demand gigabytes. Ten wide
    // units need 20 bytes, and the product of a 32-bit length and 2 fits in 64 bits.
    if (length * unitSize > remaining)
        throw EReadError("String length " + std::to_string(length) + " exceeds the " +
                         std::to_string(remaining) + " bytes left in the stream");
    return length;
}

} // namespace

std::string ReadStringPayload(TStream& stream, TValueType tag)
{
    switch (tag) {
    case TValueType::vaString:
    case TValueType::vaLString: {
        std::string bytes(std::size_t(ReadLength(stream, tag == TValueType::vaString ? 1 : 4, 1)), '\0');
        stream.ReadBuffer(bytes.data(), std::int64_t(bytes.size()));
        return AnsiToUtf8(bytes);
    }
    case TValueType::vaWString: {
        const auto units = std::size_t(ReadLength(stream, 4, 2));
        std::string bytes(units * 2, '\0');
        stream.ReadBuffer(bytes.data(), std::int64_t(bytes.size()));
        std::u16string text(units, u'\0');
        for (std::size_t i = 0; i < units; ++i)
            text[i] = char16_t(std::uint8_t(bytes[2 * i]) | (std::uint8_t(bytes[2 * i + 1]) << 8));
        return WideToUtf8(text);
    }
    // The lenient decoding followed by WideToUtf8 makes the result well-formed UTF-8 whatever the
    // stored bytes were.
    default: {
        std::string bytes(std::size_t(ReadLength(stream, 4, 1)), '\0');
        stream.ReadBuffer(bytes.data(), std::int64_t(bytes.size()));
        return WideToUtf8(Utf8BytesToWide(bytes));
    }
    }
}

void WriteTaggedInteger(TStream& stream, std::int32_t value)
{
    std::uint8_t b[5];
    int n = 0;
    const auto u = std::uint32_t(value);
    // The smallest form that holds the value is chosen: -1 takes one payload byte, FF, while 200
    // exceeds 127 and takes two, C8 00.
    if (value >= -128 && value <= 127) {
        b[n++] = std::uint8_t(TValueType::vaInt8);
        b[n++] = std::uint8_t(u);
    } else if (value >= -32768 && value <= 32767) {
        b[n++] = std::uint8_t(TValueType::vaInt16);
        b[n++] = std::uint8_t(u);
        b[n++] = std::uint8_t(u >> 8);
    } else {
        b[n++] = std::uint8_t(TValueType::vaInt32);
        for (int k = 0; k < 4; ++k)
            b[n++] = std::uint8_t(u >> (8 * k));
    }
    stream.WriteBuffer(b, n);
}

// ---- TWriter / TReader ------------------------------------------------------------------------

void TWriter::WriteString(std::string_view text)
{
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return std::uint8_t(c) < 0x80; });
    auto writeLength = [this](std::uint32_t n) {
        const std::uint8_t b[4] = {std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(n >> 16),
                                   std::uint8_t(n >> 24)};
        Write(b, 4);
    };
    // Pure ASCII has the same bytes in the ANSI and UTF-8 encodings, so it can use the byte-string
    // tags without loss. The short form holds its length in one byte, hence the limit of 255.
    if (ascii) {
        if (text.size() <= 255) {
            const std::uint8_t head[2] = {std::uint8_t(TValueType::vaString), std::uint8_t(text.size())};
            Write(head, 2);
        } else {
            const auto tag = std::uint8_t(TValueType::vaLString);
            Write(&tag, 1);
            writeLength(std::uint32_t(text.size()));
        }
        Write(text.data(), std::int64_t(text.size()));
        return;
    }
    // The round trip replaces invalid bytes with U+FFFD, so both candidates hold the same valid
    // text, and their sizes can be compared.
    const std::u16string wide = Utf8ToWide(text);
    const std::string utf8 = WideToUtf8(wide);
    // The shorter form wins and a tie goes to the wide one: "é" takes 2 bytes either way and is
    // stored wide, while "né" takes 3 against 4 and is stored as UTF-8.
    if (utf8.size() < 2 * wide.size()) {
        const auto tag = std::uint8_t(TValueType::vaUTF8String);
        Write(&tag, 1);
        writeLength(std::uint32_t(utf8.size()));
        Write(utf8.data(), std::int64_t(utf8.size()));
    } else {
        const auto tag = std::uint8_t(TValueType::vaWString);
        Write(&tag, 1);
        writeLength(std::uint32_t(wide.size()));
        std::string bytes;
        for (const char16_t c : wide) {
            bytes += char(c & 0xFF);
            bytes += char(c >> 8);
        }
        Write(bytes.data(), std::int64_t(bytes.size()));
    }
}

TValueType TReader::NextValue()
{
    const std::int64_t position = FStream.Position();
    std::uint8_t tag = 0;
    FStream.ReadBuffer(&tag, 1);
    // Putting the position back leaves the tag for the ReadInteger or ReadString that follows. The
    // tag is returned unchecked.
    FStream.SetPosition(position);
    return TValueType(tag);
}

void TReader::ReadTypeError()
{
    throw EReadError("TReader, read type error");
}

std::int32_t TReader::ReadInteger()
{
    std::uint8_t tag = 0;
    FStream.ReadBuffer(&tag, 1);
    // On a mismatch the tag byte has already been consumed; a caller unsure of the type asks
    // NextValue first.
    if (!IsIntegerTag(TValueType(tag)))
        ReadTypeError();
    return ReadIntegerPayload(FStream, TValueType(tag));
}

std::string TReader::ReadString()
{
    std::uint8_t tag = 0;
    FStream.ReadBuffer(&tag, 1);
    if (!IsStringTag(TValueType(tag)))
        ReadTypeError();
    return ReadStringPayload(FStream, TValueType(tag));
}

} // namespace tl::foundation
