#pragma once
// Free routines shared across the engine, the host exchange and the main window: interpolation,
// block-wise vertex transfer to untyped binary files (12-byte little-endian records, 5460 per
// block, optional scale that never touches the source), the OBJ corner's vertex field, running
// outside programs without a shell, splitting text, and sorting 64-bit keys.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ObjText.h"
#include "foundation/ProcessRunner.h"
#include "foundation/TextExcerpt.h"
#include "foundation/VectorGeometry.h"

namespace tl::simulation {

using foundation::TVector3f;

/// A failed seek, read (including past the end) or write of an untyped file.
class EInOutError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::int32_t cVectorBlockSize = 5460; ///< vectors per transfer: 65520 bytes

/// An untyped binary file with a record size of one byte, opened by the caller. Every transfer
/// either moves all its bytes or throws EInOutError naming the file and what failed.
class TUntypedFile
{
public:
    enum class TOpenMode : std::uint8_t
    {
        omRead,
        omCreate,
        omReadWrite
    };

    TUntypedFile(const std::filesystem::path& path, TOpenMode mode);
    virtual ~TUntypedFile();
    TUntypedFile(const TUntypedFile&) = delete;
    TUntypedFile& operator=(const TUntypedFile&) = delete;

    virtual void Seek(std::int64_t offset);
    virtual void Read(void* buffer, std::size_t bytes);
    virtual void Write(const void* buffer, std::size_t bytes);
    /// Reads or writes at the offset through the descriptor itself, past any buffered bytes (another
    /// process may have written the file since); the position stays where it was.
    virtual void ReadAt(std::int64_t offset, void* buffer, std::size_t bytes);
    virtual void WriteAt(std::int64_t offset, const void* buffer, std::size_t bytes);
    [[nodiscard]] std::int64_t Position() const;
    /// The size of the open file, whatever its name has become since; -1 when it cannot be read.
    [[nodiscard]] std::int64_t Size() const;
    /// Cuts (or extends with zeros) the open file to the size; the position stays within it.
    void Truncate(std::int64_t size);
    /// True when the name it was opened by still leads to this very file, not through a link: a
    /// file renamed over it, a link put there or the name removed all answer false.
    [[nodiscard]] bool NameHoldsIt() const;
    /// Before a write that must reach no other name: when the open file has a second name (a hard
    /// link), its bytes are copied to a new file of the program's own that takes this name (only
    /// while the name still holds the open file) and becomes the open file, at the same position;
    /// the other names keep their bytes. True when it did; throws EInOutError when it could not.
    bool MakeOwn();
    /// True when the open file has no write permission left for anyone (made read-only, perhaps
    /// after it was opened): a writer that owns the file refuses it rather than write through.
    [[nodiscard]] bool MadeReadOnly() const;
    /// A file opened for reading only becomes writable through its own descriptor, never by its name
    /// (which may lead elsewhere since); one made read-only is refused, whoever the process runs as.
    void ReopenForWriting();
    [[nodiscard]] const std::filesystem::path& Path() const { return FPath; }

private:
    [[noreturn]] void Fail(const std::string& what) const;

    std::filesystem::path FPath;
    /// Puts the descriptor in place of the open one, at the same position.
    void Replace(int fd, const char* mode);

    std::FILE* FFile = nullptr;
    bool FWritable = false;
};

/// How the messages of OwnBeforeWrite name a file the program made and its writer.
struct TFileOwner
{
    std::string Shown;  ///< the file, as a sentence starts with it: "The animation file …"
    std::string Writer; ///< "the run"
    std::string Thing;  ///< what the file is to the writer: "recording"
};

/// The one rule before each write to a file the program made and holds open (a run's recording, an
/// item's cache, a recorded host animation). Nothing is written when the name leads elsewhere now (a
/// link or another file put at it, the file renamed or removed) nor when the file was made read-only,
/// even while it was held open for writing: EInOutError says which. A second name (hard link) made
/// since keeps its bytes: the file is first copied to one of the program's own at the name
/// (MakeOwn), and the returned status says so for the caller to show; none otherwise.
[[nodiscard]] std::optional<std::string> OwnBeforeWrite(TUntypedFile& file, const TFileOwner& owner);

/// first + (second - first) * factor, in single precision.
[[nodiscard]] float InterpolateValue(float first, float second, float factor);

/// Reads lastIndex + 1 vectors into the destination, each multiplied by the scale. A record >= 0
/// is a byte offset to seek to first; -1 reads from the current position. The file must hold all
/// of them: a short file throws EInOutError before the destination is touched.
void ReadVectorBlocks(std::span<TVector3f> destination, std::int32_t lastIndex, TUntypedFile& file,
                      float scale, std::int32_t record);
/// Writes lastIndex + 1 vectors of the source, each multiplied by the scale (the source itself is
/// never changed). Record as for ReadVectorBlocks.
void WriteVectorBlocks(std::span<const TVector3f> source, std::int32_t lastIndex, TUntypedFile& file,
                       float scale, std::int32_t record);

// How a message shows a bad piece of a file.
using foundation::QuotedExcerpt;

// Lines (LF, CR LF or a lone CR) and the byte-order mark are read as every OBJ reader reads them.
using foundation::NextTextLine;
using foundation::WithoutByteOrderMark;

/// Writes the bytes under a temporary name beside the file, then renames it over the file: a stop
/// or a failure during the write never leaves a short file under the real name. Returns false,
/// with the temporary file removed and the old file as it was, when anything fails.
[[nodiscard]] bool WriteFileWhole(const std::filesystem::path& path, std::string_view bytes);

/// The vertex field of an OBJ face corner: the text before the first "/" ("12/7/3" gives "12").
[[nodiscard]] std::string_view ObjVertexField(std::string_view corner);

/// Runs the program (first element) with its arguments, hidden and without a shell, and waits for
/// its end. Returns at once, with Started false, when it cannot be started.
foundation::TProgramResult RunHiddenProcessAndWait(const std::vector<std::string>& commandLine);
/// Starts the program and returns at once; false when it could not be started.
bool StartHiddenProcess(const std::vector<std::string>& commandLine);

/// Fills `pieces` with the pieces of the text between separator characters (views into the text);
/// separators in a row or at either end give no empty pieces. The vector is reused call after call.
void SplitPieces(std::string_view text, std::string_view separators, std::vector<std::string_view>& pieces);
/// The same pieces as strings. Each caller gets its own list.
[[nodiscard]] std::vector<std::string> SplitToSharedList(std::string_view text, std::string_view separators);

/// Sorts keys[low .. high] ascending in place (signed compare).
void QuickSortInt64Keys(std::span<std::int64_t> keys, std::int64_t low, std::int64_t high);
/// Sorts keys[0 .. high]; an empty array is left alone.
void SortInt64Keys(std::span<std::int64_t> keys, std::int64_t high);

} // namespace tl::simulation
