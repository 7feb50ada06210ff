// Shared engine routines: untyped files, vertex block transfer, OBJ corners, hidden processes,
// text splitting and key sorting.
#include "simulation/EngineRoutines.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "foundation/Assert.h"
#include "foundation/SafeFiles.h"

namespace tl::simulation {

// Vectors go to and from files as raw memory with no byte swapping, so another byte order would
// change the format.
static_assert(std::endian::native == std::endian::little, "vertex files are little-endian");
// Padding in the struct would shift every record after the first.
static_assert(sizeof(TVector3f) == 12, "a vertex record is three floats");

namespace {

constexpr std::size_t cBlockBytes = cVectorBlockSize * sizeof(TVector3f);

const char* ModeText(TUntypedFile::TOpenMode mode)
{
    switch (mode) {
    case TUntypedFile::TOpenMode::omRead:
        return "rb";
    case TUntypedFile::TOpenMode::omCreate:
        return "w+b"; // on an opened descriptor: already emptied
    case TUntypedFile::TOpenMode::omReadWrite:
        return "r+b";
    }
    return "rb";
}

// Works in place, so a caller whose source must stay unchanged passes a copy, as WriteVectorBlocks
// does.
void ScaleVectors(std::span<TVector3f> vectors, float scale)
{
    for (TVector3f& v : vectors)
        v = {v.X * scale, v.Y * scale, v.Z * scale};
}

/// Checks the transfer size and seeks when a record is given.
std::size_t PrepareTransfer(std::size_t available, std::int32_t lastIndex, TUntypedFile& file,
                            std::int32_t record)
{
    // The last index is inclusive: 9 moves ten vectors, and -1 moves none.
    TL_ASSERT(lastIndex >= -1 && static_cast<std::size_t>(lastIndex + 1) <= available, "vector count");
    TL_ASSERT(record >= -1, "record");
    if (record >= 0)
        file.Seek(record);
    return static_cast<std::size_t>(lastIndex + 1);
}

} // namespace

// ---- TUntypedFile ------------------------------------------------------------------------------

TUntypedFile::TUntypedFile(const std::filesystem::path& path, TOpenMode mode) : FPath(path)
{
    // Opened as a regular file only, and created without following a link left at the name: the
    // caches and animation files live in folders the host writes into too.
    const foundation::TFileOpen open = mode == TOpenMode::omRead     ? foundation::TFileOpen::foRead
                                       : mode == TOpenMode::omCreate ? foundation::TFileOpen::foCreate
                                                                     : foundation::TFileOpen::foReadWrite;
    const foundation::TOpenedFile opened = foundation::OpenRegularFile(path, open);
    if (opened.Fd < 0)
        throw EInOutError("Input/output error on '" + FPath.string() + "': the file " + opened.Fault);
    // Kept for later: MakeOwn picks the mode of the new stream by it, and ReopenForWriting returns
    // early on it.
    FWritable = mode != TOpenMode::omRead;
    errno = 0;
    // From here the stream owns the descriptor. If fdopen fails, the descriptor must be closed by
    // hand, because the destructor does not run for an object whose constructor throws.
    FFile = ::fdopen(opened.Fd, ModeText(mode));
    if (FFile == nullptr) {
        ::close(opened.Fd);
        Fail("cannot open the file");
    }
}

TUntypedFile::~TUntypedFile()
{
    if (FFile != nullptr)
        std::fclose(FFile);
}

void TUntypedFile::Fail(const std::string& what) const
{
    // Saved first, since building the text may change errno. Callers set errno to 0 before the
    // operation, so a 0 here means the system gave no reason, as with a read that met the end of
    // the file.
    const int error = errno;
    std::string text = "Input/output error on '" + FPath.string() + "': " + what;
    if (error != 0)
        text += " (" + std::string(std::strerror(error)) + ")";
    throw EInOutError(text);
}

// A negative offset fails before fseeko is tried. C also asks for a positioning call between a
// read and a following write on an update stream, so a caller turning from Read to Write seeks
// first.
void TUntypedFile::Seek(std::int64_t offset)
{
    errno = 0;
    if (offset < 0 || fseeko(FFile, static_cast<off_t>(offset), SEEK_SET) != 0)
        Fail("seek to byte " + std::to_string(offset) + " failed");
}

void TUntypedFile::Read(void* buffer, std::size_t bytes)
{
    // Taken before the read, which moves the position; the message then names where the transfer
    // began.
    const std::int64_t at = Position();
    errno = 0;
    // An element size of 1 makes the result a byte count, so the message can tell how much of a
    // short read arrived.
    const std::size_t got = std::fread(buffer, 1, bytes, FFile);
    if (got != bytes)
        Fail("read of " + std::to_string(bytes) + " bytes at byte " + std::to_string(at) + " got " +
             std::to_string(got));
}

void TUntypedFile::Write(const void* buffer, std::size_t bytes)
{
    const std::int64_t at = Position();
    errno = 0;
    // The flush brings a disk error out here rather than at some later call, and lets Size, which
    // asks the descriptor, count the new bytes.
    if (std::fwrite(buffer, 1, bytes, FFile) != bytes || std::fflush(FFile) != 0)
        Fail("write of " + std::to_string(bytes) + " bytes at byte " + std::to_string(at) + " failed");
}

void TUntypedFile::ReadAt(std::int64_t offset, void* buffer, std::size_t bytes)
{
    errno = 0;
    if (offset < 0 || std::fflush(FFile) != 0)
        Fail("read of " + std::to_string(bytes) + " bytes at byte " + std::to_string(offset) + " failed");
    // pread does not move the file offset, so the stream's position survives. Reaching the end
    // counts as failure: 100 bytes asked at byte 50 of a 120-byte file get 70 and throw.
    const ssize_t got = ::pread(::fileno(FFile), buffer, bytes, static_cast<off_t>(offset));
    if (got < 0 || static_cast<std::size_t>(got) != bytes)
        Fail("read of " + std::to_string(bytes) + " bytes at byte " + std::to_string(offset) + " got " +
             std::to_string(std::max<ssize_t>(got, 0)));
}

// Like ReadAt, leaves the position alone. A partial pwrite throws too, and the bytes it did write
// stay in the file.
void TUntypedFile::WriteAt(std::int64_t offset, const void* buffer, std::size_t bytes)
{
    errno = 0;
    // Buffered bytes go first: they lie elsewhere in the file, but a later flush must not follow this.
    if (offset < 0 || std::fflush(FFile) != 0 ||
        ::pwrite(::fileno(FFile), buffer, bytes, static_cast<off_t>(offset)) != static_cast<ssize_t>(bytes))
        Fail("write of " + std::to_string(bytes) + " bytes at byte " + std::to_string(offset) + " failed");
}

std::int64_t TUntypedFile::Position() const
{
    // The stream's logical position, which can differ from the descriptor's own offset while
    // read-ahead is buffered.
    return static_cast<std::int64_t>(ftello(FFile));
}

std::int64_t TUntypedFile::Size() const
{
    // Asked of the descriptor: the name may lead elsewhere since the file was opened.
    struct stat status{};
    if (::fstat(::fileno(FFile), &status) != 0)
        return -1;
    return static_cast<std::int64_t>(status.st_size);
}

void TUntypedFile::Truncate(std::int64_t size)
{
    errno = 0;
    // Flushed before the cut, as buffered bytes written afterwards could lengthen the file again.
    if (size < 0 || std::fflush(FFile) != 0 || ::ftruncate(::fileno(FFile), static_cast<off_t>(size)) != 0)
        Fail("cut to " + std::to_string(size) + " bytes failed");
    // ftruncate leaves the position alone, and a write from beyond the end would leave a gap of
    // zeros. With the position at 120, a cut to 60 moves it to 60.
    if (Position() > size)
        Seek(size);
}

bool TUntypedFile::NameHoldsIt() const
{
    struct stat opened{};
    struct stat named{};
    // Device and inode together identify a file. lstat examines a symbolic link itself instead of
    // its target, so a link fails the regular-file test even when it points to the open file.
    return ::fstat(::fileno(FFile), &opened) == 0 && ::lstat(FPath.c_str(), &named) == 0 &&
           S_ISREG(named.st_mode) && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

bool TUntypedFile::MakeOwn()
{
    struct stat status{};
    errno = 0;
    if (::fstat(::fileno(FFile), &status) != 0)
        Fail("cannot be examined");
    // One link is the name itself, and none means the name was removed; either way no other name
    // shares the bytes.
    if (status.st_nlink <= 1)
        return false;
    errno = 0;
    if (std::fflush(FFile) != 0)
        Fail("cannot be flushed");
    // The copy is made from the descriptor, so the stream had to be flushed first.
    const foundation::TOpenedFile copy = foundation::OwnCopyOf(FPath, ::fileno(FFile));
    if (copy.Fd < 0)
        throw EInOutError("Input/output error on '" + FPath.string() + "': the file " + copy.Fault);
    Replace(copy.Fd, FWritable ? "r+b" : "rb");
    return true;
}

bool TUntypedFile::MadeReadOnly() const
{
    struct stat status{};
    // One write bit for owner, group or others is enough to answer false: 0644 keeps the owner's,
    // 0444 has none. A failed fstat answers true, so doubt refuses the write.
    return ::fstat(::fileno(FFile), &status) != 0 || (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

void TUntypedFile::ReopenForWriting()
{
    // A file already writable returns before the permission check; OwnBeforeWrite makes that check
    // before its writes.
    if (FWritable)
        return;
    // With errno at 0, a file that merely lacks write bits is reported without a system reason,
    // while a failed fstat adds its own.
    errno = 0;
    if (MadeReadOnly())
        Fail("is read-only or cannot be examined");
    // The descriptor's own entry under /proc opens the very file it holds, whatever its name leads to.
    const std::string own = "/proc/self/fd/" + std::to_string(::fileno(FFile));
    errno = 0;
    // This open gives a descriptor with its own offset, starting at 0, so Replace must carry the
    // position over. O_CLOEXEC keeps it out of programs the process starts.
    const int fd = ::open(own.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        Fail("cannot be opened for writing");
    Replace(fd, "r+b");
    // Set last, because Replace may throw and leave the read-only stream in place.
    FWritable = true;
}

// Takes over the descriptor, closing it when no stream can be made. The old stream is closed only
// once the new one exists, so a failed fdopen leaves the object on its old file.
void TUntypedFile::Replace(int fd, const char* mode)
{
    const std::int64_t at = Position();
    errno = 0;
    std::FILE* file = ::fdopen(fd, mode);
    if (file == nullptr) {
        ::close(fd);
        Fail("cannot be opened again");
    }
    std::fclose(FFile);
    FFile = file;
    Seek(at);
}

// The order matters: the name is checked before MakeOwn puts a copy there, and the read-only test
// comes before any copying, so a refused write changes nothing on disk.
std::optional<std::string> OwnBeforeWrite(TUntypedFile& file, const TFileOwner& owner)
{
    if (!file.NameHoldsIt())
        throw EInOutError(owner.Shown + " is no longer " + owner.Writer + "'s " + owner.Thing +
                          " (a link or another file was put at its name, or it was renamed or removed)");
    // The user's protection holds against the program too, though its descriptor was opened writable.
    if (file.MadeReadOnly())
        throw EInOutError(owner.Shown + " was made read-only: " + owner.Writer +
                          " writes nothing more to it");
    if (!file.MakeOwn())
        return std::nullopt;
    return owner.Shown + " had a second name (a hard link): " + owner.Writer +
           "'s frames were copied to a file of its own at that name, which it writes from now on; the other "
           "name keeps its bytes";
}

// ---- Routines ----------------------------------------------------------------------------------

float InterpolateValue(float first, float second, float factor)
{
    // A factor outside 0 to 1 extrapolates. From 2 to 10, a factor of 0.25 gives 4.
    const float difference = second - first;
    return first + difference * factor;
}

void ReadVectorBlocks(std::span<TVector3f> destination, std::int32_t lastIndex, TUntypedFile& file,
                      float scale, std::int32_t record)
{
    const std::size_t count = PrepareTransfer(destination.size(), lastIndex, file, record);
    const std::int64_t start = file.Position();
    // The whole length is checked before the first block, so a short file cannot leave the
    // destination half filled: 6000 vectors from byte 100 need a file of 72100 bytes. An
    // unreadable size of -1 fails the test as well.
    const std::int64_t needed = static_cast<std::int64_t>(count * sizeof(TVector3f));
    if (file.Size() < start + needed)
        throw EInOutError("Input/output error on '" + file.Path().string() + "': read of " +
                          std::to_string(needed) + " bytes at byte " + std::to_string(start) +
                          " runs past the end of the file (" + std::to_string(file.Size()) + " bytes)");
    std::vector<TVector3f> buffer(std::min<std::size_t>(count, cVectorBlockSize));
    for (std::size_t done = 0; done < count;) {
        // Full blocks first, then the rest: 6000 vectors go as 5460 and 540.
        const std::size_t n = std::min<std::size_t>(count - done, cVectorBlockSize);
        file.Read(buffer.data(), n * sizeof(TVector3f));
        const std::span<TVector3f> block(buffer.data(), n);
        if (scale != 1.0f)
            ScaleVectors(block, scale);
        std::copy(block.begin(), block.end(), destination.begin() + static_cast<std::ptrdiff_t>(done));
        done += n;
    }
}

void WriteVectorBlocks(std::span<const TVector3f> source, std::int32_t lastIndex, TUntypedFile& file,
                       float scale, std::int32_t record)
{
    const std::size_t count = PrepareTransfer(source.size(), lastIndex, file, record);
    // Unscaled vectors go straight from the source without a buffer. The last step may carry the
    // counter past the count, but the size written is cut to what remains: 10000 vectors go as
    // 5460 and 4540.
    if (scale == 1.0f) {
        for (std::size_t done = 0; done < count; done += cVectorBlockSize)
            file.Write(source.data() + done,
                       std::min(count - done, std::size_t{cVectorBlockSize}) * sizeof(TVector3f));
        return;
    }
    std::vector<TVector3f> buffer(std::min<std::size_t>(count, cVectorBlockSize));
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min<std::size_t>(count - done, cVectorBlockSize);
        // Scaling happens in the buffer, so the source stays as it is. A failure in a later block
        // leaves the earlier ones in the file.
        std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(done), n, buffer.begin());
        ScaleVectors(std::span<TVector3f>(buffer.data(), n), scale);
        file.Write(buffer.data(), n * sizeof(TVector3f));
        done += n;
    }
}

bool WriteFileWhole(const std::filesystem::path& path, std::string_view bytes)
{
    // The result tests true on failure, hence the negation; its details are not passed on.
    return !foundation::ReplaceFileWith(path, bytes);
}

std::string_view ObjVertexField(std::string_view corner)
{
    // Without a slash, find gives npos and the whole corner is returned; "/7" gives an empty
    // field. The view points into the caller's text.
    return corner.substr(0, corner.find('/'));
}

foundation::TProgramResult RunHiddenProcessAndWait(const std::vector<std::string>& commandLine)
{
    // front() needs at least one element, so an empty command line returns a default result.
    if (commandLine.empty())
        return {};
    foundation::TProgramRun run;
    run.Program = commandLine.front();
    run.Arguments.assign(commandLine.begin() + 1, commandLine.end());
    return foundation::RunProgram(run);
}

bool StartHiddenProcess(const std::vector<std::string>& commandLine)
{
    if (commandLine.empty())
        return false;
    // Required by the call but dropped: the caller learns only that the start failed.
    std::string error;
    return foundation::StartDetachedProgram(commandLine, error);
}

void SplitPieces(std::string_view text, std::string_view separators, std::vector<std::string_view>& pieces)
{
    // clear keeps the capacity, so repeated calls seldom allocate.
    pieces.clear();
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = text.find_first_not_of(separators, pos);
        if (start == std::string_view::npos)
            return;
        // With no separator left, npos is clamped to the text's end. Splitting "a  bc" at spaces
        // takes 0 to 1, then 3 to 5.
        const std::size_t end = std::min(text.find_first_of(separators, start), text.size());
        pieces.push_back(text.substr(start, end - start));
        pos = end;
    }
}

std::vector<std::string> SplitToSharedList(std::string_view text, std::string_view separators)
{
    std::vector<std::string_view> views;
    SplitPieces(text, separators, views);
    // Copies the characters, so the list may outlive the text, unlike the views of SplitPieces.
    return {views.begin(), views.end()};
}

void QuickSortInt64Keys(std::span<std::int64_t> keys, std::int64_t low, std::int64_t high)
{
    // A range of one key or none returns before the bounds check, so a high of -1 is accepted.
    if (low >= high)
        return;
    TL_ASSERT(low >= 0 && high < static_cast<std::int64_t>(keys.size()), "key range");
    // high is inclusive while std::sort wants one past the end: 2 to 5 sorts four keys.
    std::sort(keys.begin() + low, keys.begin() + high + 1);
}

void SortInt64Keys(std::span<std::int64_t> keys, std::int64_t high)
{
    // Keeps an empty array with a positive high from reaching the range assertion.
    if (keys.empty())
        return;
    QuickSortInt64Keys(keys, 0, high);
}

} // namespace tl::simulation
