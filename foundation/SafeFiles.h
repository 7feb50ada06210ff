#pragma once
// Opening, reading and replacing files in folders that other programs share (the exchange folder
// the host writes into, the program folder): a reader never blocks on a FIFO or a device and never
// takes more than the size its format can hold; a writer never writes through a link or a second
// name (hard link) it finds at the name, keeps a file made read-only, and replaces a file whole or
// not at all.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tl::foundation {

/// Why the path cannot be read as a file, worded to follow the file's name in a sentence ("does not
/// exist", "is a folder, not a regular file", "is not a regular file"); none when it names a regular file,
/// directly or through links.
[[nodiscard]] std::optional<std::string> NotARegularFile(const std::filesystem::path& path);

/// Why a bounded read gave nothing, for readers that word their own message.
enum class TReadFault : std::uint8_t
{
    rfNone,
    rfMissing,    ///< nothing under the name
    rfFolder,     ///< a folder
    rfNotRegular, ///< a FIFO, a device, a socket
    rfTooLarge,   ///< more than the bound when opened (Size gives it)
    rfGrew,       ///< grew past the bound while it was read
    rfUnreadable, ///< the open or a read failed otherwise (Fault gives the system's reason)
};

struct TBoundedRead
{
    std::string Bytes;
    std::string Fault; ///< empty on success; otherwise worded to follow the file's name
    TReadFault Kind = TReadFault::rfNone;
    std::uintmax_t Size = 0; ///< bytes; with rfTooLarge, the size the opened file showed
};

/// The whole file, when it is a regular file of at most maxBytes bytes. The name is opened once,
/// without blocking, and what was opened is checked, so a FIFO put in the file's place at any moment
/// never holds the caller. The buffer takes the size the file shows and grows only for a file that
/// grows while it is read, never past maxBytes.
[[nodiscard]] TBoundedRead ReadFileBounded(const std::filesystem::path& path, std::uintmax_t maxBytes);

/// The writing modes refuse a regular file made read-only ("is read-only"), whoever the process
/// runs as, as the whole-file replace does.
enum class TFileOpen : std::uint8_t
{
    foRead,      ///< an existing regular file, through links
    foCreate,    ///< created empty, or emptied; a link or a second name at the name gives way to a new file
    foReadWrite, ///< an existing regular file that is not a link; one with a second name is first
                 ///< copied to a file of the program's own under the name, so the other name keeps its bytes
};

struct TOpenedFile
{
    int Fd = -1;
    std::string Fault; ///< when Fd < 0: worded to follow the file's name
};

/// An open descriptor (close-on-exec, blocking) onto a regular file; the caller closes it.
[[nodiscard]] TOpenedFile OpenRegularFile(const std::filesystem::path& path, TFileOpen mode);

/// Writes the bytes under a new temporary name beside the path, flushes them to the disk (unless
/// durable is false: a request the host takes at once need not outlive a crash) and renames the
/// temporary over the path. A link at the path is replaced, never followed; a file made read-only is
/// refused; on any failure the path is left as it was and the fault (worded to follow the file's
/// name) is returned. The new file keeps the plain rights (0777 bits) of a file of this user it
/// replaces, otherwise it gets the umask's default. The temporary is "." + name + "." + pid + "." +
/// six letters or digits: each save first removes those of the same file whose process has ended
/// (a save killed half-way), never one of a live process.
[[nodiscard]] std::optional<std::string> ReplaceFileWith(const std::filesystem::path& path,
                                                         std::string_view bytes, bool durable = true);

/// Where a link ends, following the link's own text (relative to the link's folder) through every
/// further link: a dangling link gives the path it points at. A path that is no link is returned as
/// it is; a chain of more than 40 links gives none.
[[nodiscard]] std::optional<std::filesystem::path> LinkTarget(const std::filesystem::path& path);

} // namespace tl::foundation
