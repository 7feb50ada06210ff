#pragma once
// The small runtime layer the persistence code stands on: the object and persistent bases, byte
// streams (memory and file), the value-type tags of component streams, the component writer and
// reader, and the text conversions between UTF-8 (our internal form), UTF-16 and Windows-1252.
// Every read from a stream is checked: a short read raises EReadError, never returns garbage.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/FloatText.h"  // EConvertError

namespace tl::foundation {

// ---- Exceptions -------------------------------------------------------------------------------

/// Base of every error raised while reading or writing archives and streams.
class EFilerException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
/// A stream that cannot be read as the archive it claims to be (wrong tag, truncated, damaged).
class EReadError : public EFilerException
{
public:
    using EFilerException::EFilerException;
};
class EWriteError : public EFilerException
{
public:
    using EFilerException::EFilerException;
};
class EInvalidFileSignature : public EFilerException
{
public:
    using EFilerException::EFilerException;
};
/// An archive names a class that nobody registered.
class EClassNotFound : public EFilerException
{
public:
    using EFilerException::EFilerException;
};
class EFOpenError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
class EListError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
class EAbstractError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// ---- Object bases -----------------------------------------------------------------------------

class TObject
{
public:
    virtual ~TObject() = default;
    [[nodiscard]] virtual const char* ClassName() const { return "TObject"; }
};

using TNotifyEvent = std::function<void(TObject& sender)>;

class TPersistent : public TObject
{
public:
    [[nodiscard]] const char* ClassName() const override { return "TPersistent"; }
    /// Copies source into this object; raises EConvertError when neither side knows how.
    virtual void Assign(const TPersistent* source);
    [[nodiscard]] virtual std::string GetNamePath() const { return ClassName(); }
    [[nodiscard]] virtual TPersistent* GetOwner() const { return nullptr; }

protected:
    virtual void AssignTo(TPersistent& dest) const;
};

enum class TOperation : std::uint8_t
{
    opInsert,
    opRemove
};

/// A component: a persistent object with an owner. Components here never own their owner.
/// Two components linked by FreeNotification hear of each other's destruction through Notification,
/// so a list that holds a component it does not own can drop it before it is used again.
class TComponent : public TPersistent
{
public:
    explicit TComponent(TComponent* owner) : FOwner(owner) {}
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;
    ~TComponent() override;
    [[nodiscard]] const char* ClassName() const override { return "TComponent"; }
    [[nodiscard]] TComponent* Owner() const { return FOwner; }
    [[nodiscard]] TPersistent* GetOwner() const override { return FOwner; }

    /// Links the two components both ways; null and the component itself are ignored.
    void FreeNotification(TComponent* component);
    void RemoveFreeNotification(TComponent* component);

protected:
    /// Told with opRemove when a linked component is being destroyed: the pointer may only be
    /// compared, the component behind it is already gone but for its TComponent part.
    virtual void Notification(TComponent* /*component*/, TOperation /*operation*/) {}

private:
    TComponent* FOwner;
    std::vector<TComponent*> FFreeNotifies;
};

// ---- Streams ----------------------------------------------------------------------------------

enum class TSeekOrigin : std::uint8_t
{
    soBeginning,
    soCurrent,
    soEnd
};

class TStream : public TObject
{
public:
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;
    [[nodiscard]] const char* ClassName() const override { return "TStream"; }

    /// Reads up to count bytes; returns how many were read (fewer only at the end).
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
    [[nodiscard]] virtual std::int64_t Size() = 0;

    [[nodiscard]] std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
    /// Bytes between the position and the end: the most any length read here can claim.
    [[nodiscard]] std::int64_t Remaining();

    /// Reads exactly count bytes or raises EReadError ("Stream read error (...)").
    void ReadBuffer(void* buffer, std::int64_t count);
    /// Writes exactly count bytes or raises EWriteError ("Stream write error").
    void WriteBuffer(const void* buffer, std::int64_t count);
};

/// A growable block of bytes in memory; also the string stream of the archive round trips.
class TMemoryStream : public TStream
{
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::string data) : FData(std::move(data)) {}
    [[nodiscard]] const char* ClassName() const override { return "TMemoryStream"; }

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    [[nodiscard]] std::int64_t Size() override { return std::int64_t(FData.size()); }

    /// The bytes written so far, one char per byte.
    [[nodiscard]] const std::string& DataString() const { return FData; }

private:
    std::string FData;
    std::int64_t FPosition = 0;
};

// Open modes: access in the low bits, sharing in bits 4-6 (not enforceable here, accepted and ignored).
inline constexpr std::uint16_t fmOpenRead = 0x0000;
inline constexpr std::uint16_t fmOpenWrite = 0x0001;
inline constexpr std::uint16_t fmOpenReadWrite = 0x0002;
inline constexpr std::uint16_t fmShareDenyWrite = 0x0020;
inline constexpr std::uint16_t fmShareDenyNone = 0x0040;
inline constexpr std::uint16_t fmCreate = 0xFF00;

/// A file on disk. fmCreate creates the file or empties an existing one; the writing modes follow the
/// rule of OpenRegularFile (a file made read-only is refused, a link or a second name is never
/// written through); fmOpenRead opens a regular file only, never waiting at a FIFO or a device.
class TFileStream : public TStream
{
public:
    TFileStream(const std::string& fileName, std::uint16_t mode);
    ~TFileStream() override;
    [[nodiscard]] const char* ClassName() const override { return "TFileStream"; }

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    [[nodiscard]] std::int64_t Size() override;
    [[nodiscard]] const std::string& FileName() const { return FFileName; }

private:
    std::string FFileName;
    int FHandle = -1;
};

// ---- Value tags and text ----------------------------------------------------------------------

/// The one-byte tags of tagged binary and component streams. The values are the file format.
enum class TValueType : std::uint8_t
{
    vaNull,
    vaList,
    vaInt8,
    vaInt16,
    vaInt32,
    vaExtended,
    vaString,
    vaIdent,
    vaFalse,
    vaTrue,
    vaBinary,
    vaSet,
    vaLString,
    vaNil,
    vaCollection,
    vaSingle,
    vaCurrency,
    vaDate,
    vaWString,
    vaInt64,
    vaUTF8String
};
static_assert(std::uint8_t(TValueType::vaUTF8String) == 0x14);

/// The UTF-8 bytes of one code point (a scalar value: the caller never gives a surrogate).
void AppendUtf8(std::string& out, char32_t c);
/// One well-formed UTF-8 character at s[i] (shortest form, no surrogates, at most U+10FFFF), and i
/// moved past it; none, with i unchanged, when the bytes there are not one. i must be below s.size().
[[nodiscard]] std::optional<char32_t> DecodeUtf8(std::string_view s, std::size_t& i);
/// Lenient UTF-8 to UTF-16 of tagged $14 strings: the bytes' own trail counts, never past the end;
/// code points beyond U+10FFFF and sequences cut short become U+FFFD.
[[nodiscard]] std::u16string Utf8BytesToWide(std::string_view bytes);
/// UTF-16 to our internal UTF-8; unpaired surrogates become U+FFFD.
[[nodiscard]] std::string WideToUtf8(std::u16string_view text);
/// Internal UTF-8 to UTF-16; invalid bytes become U+FFFD.
[[nodiscard]] std::u16string Utf8ToWide(std::string_view text);
/// Windows-1252 bytes (the 8-bit code page of the stored files) to UTF-8.
[[nodiscard]] std::string AnsiToUtf8(std::string_view bytes);
/// UTF-8 to Windows-1252; characters the code page lacks become '?'.
[[nodiscard]] std::string Utf8ToAnsi(std::string_view text);

// Checked payload readers shared by every tagged reader: each raises EReadError on a short
// stream and refuses lengths larger than what the stream still holds.
[[nodiscard]] std::int32_t ReadIntegerPayload(TStream& stream, TValueType tag);
[[nodiscard]] std::string ReadStringPayload(TStream& stream, TValueType tag);
void WriteTaggedInteger(TStream& stream, std::int32_t value);
[[nodiscard]] bool IsIntegerTag(TValueType tag);
[[nodiscard]] bool IsStringTag(TValueType tag);

// ---- Component writer and reader --------------------------------------------------------------

/// The component stream writer: integers in their smallest tagged form, strings by their content
/// (ASCII as $06/$0C; otherwise $14 or $12, whichever is shorter).
class TWriter
{
public:
    explicit TWriter(TStream& stream) : FStream(stream) {}
    void Write(const void* buffer, std::int64_t count) { FStream.WriteBuffer(buffer, count); }
    void WriteInteger(std::int32_t value) { WriteTaggedInteger(FStream, value); }
    void WriteString(std::string_view text);
    [[nodiscard]] TStream& Stream() const { return FStream; }

private:
    TStream& FStream;
};

class TReader
{
public:
    explicit TReader(TStream& stream) : FStream(stream) {}
    void Read(void* buffer, std::int64_t count) { FStream.ReadBuffer(buffer, count); }
    /// The next tag, not consumed.
    [[nodiscard]] TValueType NextValue();
    [[nodiscard]] std::int32_t ReadInteger();
    [[nodiscard]] std::string ReadString();
    [[nodiscard]] TStream& Stream() const { return FStream; }

private:
    [[noreturn]] void ReadTypeError();
    TStream& FStream;
};

} // namespace tl::foundation
