#pragma once
// Opening, reading and replacing files in folders that other programs share (the exchange folder
// the host writes into, the program folder): a reader never blocks on a FIFO or a device and never
// takes more than the size its format can hold; a writer never writes through a link or a second
// name (hard link) it finds at the name, keeps a file made read-only, and replaces a file whole or
// not at all.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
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
                 ///< copied to a file of the program's own under the name, so the other name keeps its
                 ///< bytes; the copy takes the name only while the name still holds the file copied, so
                 ///< a file put there meanwhile is kept and opened instead
};

struct TOpenedFile
{
    int Fd = -1;
    std::string Fault; ///< when Fd < 0: worded to follow the file's name
};

/// An open descriptor (close-on-exec, blocking) onto a regular file; the caller closes it.
[[nodiscard]] TOpenedFile OpenRegularFile(const std::filesystem::path& path, TFileOpen mode);
/// The open file, which has a second name, made the program's own at the path: its bytes copied to
/// a new file that takes the path only while the path still holds the open file, so the other names
/// keep theirs. Returns the new read-write descriptor at its start (the caller closes it, and the
/// one it gave stays open), or none with the fault when the path no longer held the open file or
/// the copy could not be made.
[[nodiscard]] TOpenedFile OwnCopyOf(const std::filesystem::path& path, int fd);

/// What a lock on an open file came to.
enum class TFileLock : std::uint8_t
{
    flHeld,    ///< this open file holds it
    flBusy,    ///< another open file holds it, in whatever process
    flRefused, ///< none can be had (no locks on the file system, ENOLCK; a descriptor not open for
               ///< writing, which NFS refuses an exclusive lock, EBADF): the file may be anyone's
};

/// Locks the open file for as long as it stays open (an exclusive flock, without waiting), as the
/// writers' temporaries, the private folders and the logs are held. A lock refused is never a file
/// found free: only the maker of a new file (O_EXCL) may go on without one, as no clean-up can
/// lock it either.
[[nodiscard]] TFileLock LockWhileOpen(int fd);

/// Opens the name in the folder (a descriptor, or AT_FDCWD) to be locked, never following a link
/// nor blocking: for writing where the file allows it, as NFS locks a file exclusively only through
/// a descriptor open for writing, else for reading only. -1 with errno when it cannot be opened.
[[nodiscard]] int OpenToLock(int folder, const char* name);

/// Writes the bytes under a new temporary name beside the path, flushes them to the disk (unless
/// durable is false: a request the host takes at once need not outlive a crash) and renames the
/// temporary over the path. A link at the path is replaced, never followed; a file made read-only is
/// refused. Right before the rename the name is looked at again: it must still hold the entry it held
/// when judged (the same file or link), not made read-only since, or still nothing (then nothing put
/// there meanwhile is replaced). On any failure or change the temporary is removed, the path is left
/// as it is and the fault (worded to follow the file's name) is returned. The new file keeps the
/// plain rights (0777 bits) of a file of this user it replaces, otherwise it gets the umask's default. The temporary is "." + name + ".tressloom-" +
/// pid + "." + twelve letters or digits, locked (flock) by its writer until it has the file's name:
/// each save first removes the temporaries of the same file that no process holds any more (a save
/// killed half-way), never one a live process holds, whatever process namespace it runs in, nor a
/// file of any other name, another user's, a folder or a link.
[[nodiscard]] std::optional<std::string> ReplaceFileWith(const std::filesystem::path& path,
                                                         std::string_view bytes, bool durable = true);

/// A file this process wrote, kept open: while it is held no other file takes its device and inode
/// number, so a name can be asked whether it still holds this very file.
class THeldFile
{
public:
    THeldFile() = default;
    /// Holds an open descriptor (none when negative), closed when this goes.
    explicit THeldFile(int fd) : FFd(fd < 0 ? -1 : fd) {}
    ~THeldFile();
    THeldFile(THeldFile&& other) noexcept;
    THeldFile& operator=(THeldFile&& other) noexcept;
    THeldFile(const THeldFile&) = delete;
    THeldFile& operator=(const THeldFile&) = delete;

    [[nodiscard]] bool Held() const { return FFd >= 0; }
    /// The descriptor held (-1 when none): the holder writes through it, never by the name again.
    [[nodiscard]] int Fd() const { return FFd; }
    /// True while the path's own entry (a link there is not followed) is this file.
    [[nodiscard]] bool IsAt(const std::filesystem::path& path) const;
    /// Lets go of the file (it stays where it is).
    void Release();

private:
    friend std::optional<std::string> ReplaceFileWith(const std::filesystem::path&, std::string_view, bool,
                                                      THeldFile&);
    int FFd = -1;
};

/// Why ReplaceFileWith would refuse the path as it is now (a folder, a file made read-only), worded
/// to follow the file's name; none when it would replace it. For a command that judges the file
/// before it computes what it writes.
[[nodiscard]] std::optional<std::string> NotReplaceable(const std::filesystem::path& path);

/// ReplaceFileWith that, on success, holds the new file in `written` (letting go of the one held).
[[nodiscard]] std::optional<std::string>
ReplaceFileWith(const std::filesystem::path& path, std::string_view bytes, bool durable, THeldFile& written);

/// Removes the name while it holds the file, and never a file anyone else put under it: the entry is
/// first renamed aside, checked, and put back when it is not the held file. True when the name no
/// longer holds the file (removed now, or gone or replaced before).
bool RemoveHeldFile(const std::filesystem::path& path, const THeldFile& file);

/// A folder of the process's own under the system's temporary folder (made by mkdtemp: a new name,
/// rights for this user alone), removed with everything in it when this goes: the scratch files of a
/// computation or a tool never meet a file of the user's or another program's. The folder holds a
/// lock file its owner keeps locked (flock) while it lives and that records the folder's own device,
/// inode and name, written before anything else goes in; the kernel lets go of the lock when the
/// owner's process ends, however it ends. Making a folder of a stem first removes what killed runs of
/// that stem left (RemoveLeftPrivateFolders). The owner's removal and a sweep's are one: everything
/// but the lock file, then the lock let go, then, once nothing else is left, the lock file and the
/// folder, so a kill at any moment, or what could not go (a sub-folder made read-only), leaves the
/// lock file with its record for a later sweep (and says what stayed: SetKeptFolderTeller), and a file
/// system that keeps an open removed file (FUSE, NFS) finds none.
class TPrivateFolder
{
public:
    /// The folder's name starts with the stem ("tl-tetra" gives "tl-tetra-" and six letters).
    explicit TPrivateFolder(std::string_view stem);
    ~TPrivateFolder();
    TPrivateFolder(const TPrivateFolder&) = delete;
    TPrivateFolder& operator=(const TPrivateFolder&) = delete;

    /// Empty when the folder could not be made.
    [[nodiscard]] const std::filesystem::path& Path() const { return FPath; }
    /// Why the folder could not be made, naming the temporary folder and the variable that named it
    /// (the temporary folder "/x" (TMPDIR) "does not exist", "is not a folder", "is read-only",
    /// "TMPDIR is empty: ..."); empty when it was made.
    [[nodiscard]] const std::string& Fault() const { return FFault; }

private:
    std::filesystem::path FPath;
    std::string FFault;
    int FLockFd = -1; ///< the lock file, held for the folder's life
    std::uint64_t FDevice = 0, FInode = 0; ///< the folder made: only it is removed
};

/// Removes, in the system's temporary folder, the folders of the stems that killed runs of this user
/// left: a folder (not a link) of this user's alone (rights 0700), under a stem's exact name shape
/// ("<stem>-" and six letters or digits), whose lock file no process holds and records this very
/// folder, or that holds nothing but at most an empty unlocked lock file (a run killed as it made it).
/// A live run's folder, another user's or stem's, a copy, a folder moved to another name, and one
/// holding anything without the record are kept. Each program and tool calls it at its start for every
/// stem it uses, so a killed run's folder never waits for the next use of its kind.
void RemoveLeftPrivateFolders(std::initializer_list<std::string_view> stems);

/// Where a private folder's removal (its owner's, or a start's sweep of a killed run's) says, once,
/// what it could not take: the folder, the first names that stayed and why ("the scratch folder
/// \"/tmp/tl-drape-Ab12Cd\" was not removed whole: \"Exchange/undo.jyx\" (Permission denied) stays;
/// a later start removes the folder once it can"). The work that used the folder is whole all the
/// same, so no status changes. By default on standard error after the program's name, as a tool says
/// things; the window program puts it in its log. Null gives the default back.
using TKeptFolderTeller = void (*)(std::string_view text);
void SetKeptFolderTeller(TKeptFolderTeller teller);

/// Gives `from` the name `to` unless something is there, a link or a file: never replaces it. 0, or
/// the error (EEXIST when the name is taken). On a file system that has neither the no-replace rename
/// nor second names (hard links), the name is looked at right before a plain rename: the one place a
/// file put there at that very moment could be replaced.
[[nodiscard]] int MoveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

/// True when both paths name one file, links followed: a second name, a symbolic link or "./" only
/// spell it otherwise. A path that holds nothing yet is no existing file; two such paths are one when
/// they name the same place.
[[nodiscard]] bool NameOneFile(const std::filesystem::path& a, const std::filesystem::path& b);

/// Why a tool may not replace the path with a file it writes (through ReplaceFileWith), worded to
/// follow the file's name; none when it may: the path's folder exists and takes new files (it has a
/// write right), and the name holds nothing yet, a link (replaced, never followed) or a regular file
/// not made read-only, and it is none of the inputs, by identity (NameOneFile). A tool checks its
/// outputs so before it makes or removes anything: a typo never costs an input.
[[nodiscard]] std::optional<std::string> OutputFault(const std::filesystem::path& output,
                                                     std::span<const std::filesystem::path> inputs);

/// Where a link ends, following the link's own text (relative to the link's folder) through every
/// further link: a dangling link gives the path it points at. A path that is no link is returned as
/// it is; a chain of more than 40 links gives none.
[[nodiscard]] std::optional<std::filesystem::path> LinkTarget(const std::filesystem::path& path);

/// Called by every writer right before it looks at the name a second time and renames: a test acts
/// there as another program would while the bytes are written and synced. None in the program.
using TBeforeRenameHook = void (*)(const std::filesystem::path& path);
void SetBeforeRenameHookForTests(TBeforeRenameHook hook);

/// The one rule of every clean-up the program makes by name: a regular file not made read-only, or a
/// link (never what it names), is removed; a file made read-only, a folder, a FIFO or a device is
/// kept. None when the name holds nothing now; otherwise why it was kept, worded to follow the
/// file's name ("is read-only", "is a folder, not a regular file").
[[nodiscard]] std::optional<std::string> RemoveOwnedFile(const std::filesystem::path& path);

/// What a name held when a writer judged it: the entry itself (a link is not followed), kept open
/// (O_PATH) so that no other file takes its device and inode number until the writer's rename.
class TJudgedName
{
public:
    TJudgedName() = default;
    ~TJudgedName();
    TJudgedName(TJudgedName&& other) noexcept;
    TJudgedName& operator=(TJudgedName&& other) noexcept;
    TJudgedName(const TJudgedName&) = delete;
    TJudgedName& operator=(const TJudgedName&) = delete;

    /// False when the name held nothing.
    [[nodiscard]] bool Held() const { return FHeld; }
    /// True while the name holds the very entry judged, or still nothing when it held nothing.
    [[nodiscard]] bool HoldsStill(const std::filesystem::path& path) const;

private:
    friend TJudgedName JudgeName(const std::filesystem::path& path);
    bool FHeld = false;
    int FFd = -1;
    std::uint64_t FDevice = 0;
    std::uint64_t FInode = 0;
};
[[nodiscard]] TJudgedName JudgeName(const std::filesystem::path& path);

/// Gives the complete temporary the path's name, as ReplaceFileWith does: only while the name still
/// holds what it held when judged, not made read-only since, or still nothing (then a file put there
/// meanwhile is never replaced). None when renamed; otherwise the fault, worded to follow the file's
/// name ("was replaced while it was written"), and the temporary stays for the caller to remove.
[[nodiscard]] std::optional<std::string> RenameOverJudged(const std::filesystem::path& temporary,
                                                          const std::filesystem::path& path,
                                                          const TJudgedName& judged);

} // namespace tl::foundation
