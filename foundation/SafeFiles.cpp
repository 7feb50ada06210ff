#include "foundation/SafeFiles.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tl::foundation {

namespace fs = std::filesystem;

namespace {

constexpr int cMaxLinkHops = 40; ///< the kernel's own limit for a path

std::string Reason(int error)
{
    return std::strerror(error);
}

std::string KindFault(mode_t mode)
{
    return S_ISDIR(mode) ? "is a folder, not a regular file" : "is not a regular file";
}

std::string OpenFault(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return "does not exist";
    case EISDIR:
        return "is a folder, not a regular file";
    case ENXIO: // a FIFO without a reader, a device without its driver
        return "is not a regular file";
    default:
        return "cannot be opened (" + Reason(error) + ")";
    }
}

/// Checks the opened descriptor and makes it blocking again; closes it and gives the fault otherwise.
TOpenedFile Checked(int fd)
{
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return {-1, "cannot be opened (" + Reason(error) + ")"};
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return {-1, KindFault(info.st_mode)};
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return {fd, {}};
}

TBoundedRead Refused(TReadFault kind, std::string fault, std::uintmax_t size = 0)
{
    TBoundedRead read;
    read.Fault = std::move(fault);
    read.Kind = kind;
    read.Size = size;
    return read;
}

TReadFault OpenFaultKind(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return TReadFault::rfMissing;
    case EISDIR:
        return TReadFault::rfFolder;
    case ENXIO:
        return TReadFault::rfNotRegular;
    default:
        return TReadFault::rfUnreadable;
    }
}

/// A buffer of exactly `capacity` bytes holding the first `used` bytes of `bytes`: growing the string
/// itself could double it, past the bound.
std::string Regrown(const std::string& bytes, std::size_t used, std::size_t capacity)
{
    std::string grown;
    grown.reserve(capacity);
    grown.assign(bytes, 0, used);
    grown.resize(capacity);
    return grown;
}

/// The rest of the opened file, checked to be a regular file of at most maxBytes bytes.
TBoundedRead ReadOpened(int fd, std::uintmax_t maxBytes)
{
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0)
        return Refused(TReadFault::rfUnreadable, "cannot be opened (" + Reason(errno) + ")");
    if (!S_ISREG(info.st_mode))
        return Refused(S_ISDIR(info.st_mode) ? TReadFault::rfFolder : TReadFault::rfNotRegular,
                       KindFault(info.st_mode));
    const auto size = std::uintmax_t(info.st_size);
    if (size > maxBytes)
        return Refused(TReadFault::rfTooLarge,
                       "holds " + std::to_string(size) + " bytes, more than the " + std::to_string(maxBytes) +
                           " such a file can hold",
                       size);
    TBoundedRead read;
    try {
        read.Bytes.resize(std::size_t(size));
        std::size_t got = 0;
        for (;;) {
            if (got < read.Bytes.size()) {
                const ssize_t n = ::read(fd, read.Bytes.data() + got, read.Bytes.size() - got);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    return Refused(TReadFault::rfUnreadable, "cannot be read (" + Reason(errno) + ")");
                if (n == 0)
                    break; // shorter than it showed: it shrank while read
                got += std::size_t(n);
                continue;
            }
            // All the size shown is in: one more read tells the end from a file that grows (and the
            // kernel's own files, which show a size of 0).
            char more[4096];
            const ssize_t n = ::read(fd, more, sizeof more);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return Refused(TReadFault::rfUnreadable, "cannot be read (" + Reason(errno) + ")");
            if (n == 0)
                break;
            if (std::uintmax_t(got) + std::uintmax_t(n) > maxBytes)
                return Refused(TReadFault::rfGrew, "grew past the " + std::to_string(maxBytes) +
                                                       " bytes such a file can hold while it was read");
            const std::size_t capacity =
                std::size_t(std::min<std::uintmax_t>(maxBytes, std::max(got + std::size_t(n), 2 * got)));
            read.Bytes = Regrown(read.Bytes, got, capacity);
            std::memcpy(read.Bytes.data() + got, more, std::size_t(n));
            got += std::size_t(n);
        }
        read.Bytes.resize(got);
    } catch (const std::bad_alloc&) {
        return Refused(TReadFault::rfUnreadable, "is too large to be read");
    }
    read.Size = read.Bytes.size();
    return read;
}

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

// ---- Writing --------------------------------------------------------------------------------------

constexpr const char* cReadOnly = "is read-only";
constexpr std::string_view cMadeMeanwhile = "was made by someone else while it was written";
std::atomic<TBeforeRenameHook> gBeforeRenameHook{nullptr};
/// What every temporary name of the program carries after the file's own name, before the pid: a
/// user's hidden file of a like name ("<name>.2026.backup") never fits the whole shape.
constexpr std::string_view cTemporaryMark = "tressloom-";
constexpr std::size_t cTemporaryLetters = 12;
/// What of a file's name its temporaries keep: the mark, the pid, the letters and the dots must
/// still fit the 255 bytes a name may have.
constexpr std::size_t cMaxTemporaryStem = 200;
/// Tries of a safe write or a withdrawal whose name another process changes at that very moment.
constexpr int cNameRaceTries = 3;

/// True for a regular file made read-only (no write right for anyone) or that this process cannot
/// write: a user who took the rights away wants the file kept, even from a process that could
/// override them.
bool ReadOnly(const fs::path& path, const struct stat& info)
{
    return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
           ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0;
}

/// The rights a replacing file takes over: the plain ones of a file of this user, never the
/// set-user-ID, set-group-ID or sticky bits, nor anything of another user's file (that one's new
/// file gets the umask's default, which the kernel applies as it makes the file).
std::optional<mode_t> KeptRights(const struct stat& info)
{
    if (S_ISREG(info.st_mode) && info.st_uid == ::geteuid())
        return info.st_mode & 0777;
    return std::nullopt;
}

fs::path FolderOf(const fs::path& path)
{
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/// True when the folder's own entry at the path (a link is not followed) is the file of `info`.
bool EntryIs(const fs::path& path, const struct stat& info)
{
    struct stat entry
    {
    };
    return ::lstat(path.c_str(), &entry) == 0 && SameFile(entry, info);
}

/// The start of every temporary name of a safe write of the file: "." + its name + "."; the mark,
/// the process id, a dot and twelve letters or digits follow.
std::string TemporaryStem(const fs::path& path)
{
    std::string name = path.filename().string();
    if (name.size() > cMaxTemporaryStem)
        name.resize(cMaxTemporaryStem);
    return "." + name + ".";
}

bool PlainLetter(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

/// True for a name of the exact shape the writer gives the temporaries of the stem
/// ("<stem>tressloom-<pid>.<twelve letters or digits>"); any other name is never the writer's.
bool IsTemporaryName(std::string_view name, std::string_view stem)
{
    if (!name.starts_with(stem))
        return false;
    name.remove_prefix(stem.size());
    if (!name.starts_with(cTemporaryMark))
        return false;
    name.remove_prefix(cTemporaryMark.size());
    const std::size_t dot = name.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot > 10 || name[0] == '0' ||
        name.size() - dot - 1 != cTemporaryLetters)
        return false;
    const std::string_view pid = name.substr(0, dot);
    const std::string_view letters = name.substr(dot + 1);
    return std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           std::all_of(letters.begin(), letters.end(), PlainLetter);
}

/// Takes the lock on the open file without waiting; false when it cannot be had (another open file
/// holds it, or the file system refuses it: errno tells), so a clean-up takes no refusal for a file
/// free to go.
bool TryLock(int fd, int operation)
{
    int result = 0;
    do
        result = ::flock(fd, operation | LOCK_NB);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

/// Takes the owner's lock on a file just made, for as long as the descriptor stays open. Between the
/// making and the lock a clean-up may have taken the file as a dead owner's: it holds the lock then,
/// or the file has no name any more, and the maker makes another. A folder whose file system has no
/// locks gives no clean-up a lock either, and none removes anything there.
bool LockedAsOwn(int fd)
{
    struct stat info
    {
    };
    return LockWhileOpen(fd) != TFileLock::flBusy && ::fstat(fd, &info) == 0 && info.st_nlink > 0;
}

/// Removes the temporaries a killed save of the file left: regular files of this user with a single
/// name, under the writer's exact temporary names for that file, that no process holds locked. A
/// writer holds its temporary locked until it has the file's name, and the kernel lets go of the
/// lock when the writer's process ends, however it ends and whatever process namespace it runs in:
/// its process id cannot tell that, as another namespace's ids are not this one's.
void RemoveLeftTemporaries(const fs::path& folder, const std::string& stem)
{
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::path path = it->path();
        if (!IsTemporaryName(path.filename().string(), stem))
            continue;
        const int fd = OpenToLock(AT_FDCWD, path.c_str());
        if (fd < 0)
            continue;
        struct stat info
        {
        };
        // Unlocked and still under the name checked: a writer that made it a moment ago and has not
        // locked it yet finds it gone once it holds the lock, and makes another.
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
            info.st_nlink == 1 && TryLock(fd, LOCK_EX) && EntryIs(path, info))
            ::unlink(path.c_str());
        ::close(fd);
    }
}

std::string RandomLetters()
{
    static constexpr char cLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 engine{std::random_device{}() ^ std::uint64_t(::getpid())};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof cLetters - 2);
    std::string letters(cTemporaryLetters, ' ');
    for (char& c : letters)
        c = cLetters[pick(engine)];
    return letters;
}

struct TTemporary
{
    int Fd = -1;
    fs::path Path;
    int Error = 0;
};

/// A fresh name of the stem's temporary shape in the folder (nothing is made under it).
fs::path TemporaryName(const fs::path& folder, const std::string& stem)
{
    return folder / (stem + std::string(cTemporaryMark) + std::to_string(::getpid()) + "." + RandomLetters());
}

/// A new file under a fresh temporary name beside the path, locked for as long as the descriptor
/// stays open: the clean-up of another save sees it live. It is made by open with the rights 0666,
/// so the kernel applies the umask (and a default ACL of the folder) without anyone reading or
/// changing the process's umask; O_EXCL makes it afresh, so nothing found under the name is ever
/// written through.
TTemporary CreateTemporary(const fs::path& folder, const std::string& stem, int access)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        TTemporary temporary;
        temporary.Path = TemporaryName(folder, stem);
        temporary.Fd =
            ::open(temporary.Path.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (temporary.Fd < 0 && errno == EEXIST)
            continue;
        if (temporary.Fd < 0) {
            temporary.Error = errno;
            return temporary;
        }
        if (LockedAsOwn(temporary.Fd))
            return temporary;
        ::close(temporary.Fd);
    }
    return {-1, {}, EEXIST};
}

/// Why no file can be made in the folder, worded to follow the file's name.
std::string FolderFault(const fs::path& folder, int error)
{
    std::string shown = "\"";
    shown += folder.string();
    shown += '"';
    struct stat info
    {
    };
    if (::stat(folder.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return "cannot be written: its folder " + shown + " does not exist";
    if (!S_ISDIR(info.st_mode))
        return "cannot be written: its folder " + shown + " is not a folder";
    return "cannot be written: no file can be made in its folder " + shown + " (" + Reason(error) + ")";
}

/// Copies the whole of one descriptor into another from their starts.
bool CopyAll(int from, int to)
{
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(from, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!WriteAll(to, std::string_view(buffer, std::size_t(n))))
            return false;
        at += n;
    }
}

bool ExchangeUnsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == ENOTSUP;
}

/// A second name refused by the file system itself (the file is the caller's own, so no right is missing).
bool LinkUnsupported(int error)
{
    return error == EPERM || error == ENOSYS || error == ENOTSUP; // ENOTSUP is EOPNOTSUPP here
}

enum class TPlacing : std::uint8_t
{
    plPlaced,      ///< the copy has the name; the copied file keeps its other names
    plNameChanged, ///< the name holds another file now: it stays, the copy is gone
    plFailed,      ///< nothing changed at the name (errno tells why)
};

/// Puts the copy under the path only while the path still holds the copied file. The two entries
/// are exchanged in one step and what came out is checked: the copied file's extra name is dropped
/// (its other names keep it), and any other file (one the host put there while the bytes were
/// copied) is exchanged back under its name. A file system that exchanges no entries gets the
/// check just before a plain rename.
TPlacing PlaceCopy(const fs::path& copy, const fs::path& path, const struct stat& copied,
                   const struct stat& own)
{
    if (!EntryIs(path, copied)) {
        ::unlink(copy.c_str());
        return TPlacing::plNameChanged;
    }
    if (::renameat2(AT_FDCWD, copy.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno == ENOENT) { // the name was removed a moment ago
            ::unlink(copy.c_str());
            return TPlacing::plNameChanged;
        }
        if (!ExchangeUnsupported(errno))
            return TPlacing::plFailed;
        return ::rename(copy.c_str(), path.c_str()) == 0 ? TPlacing::plPlaced : TPlacing::plFailed;
    }
    if (EntryIs(copy, copied)) {
        ::unlink(copy.c_str());
        return TPlacing::plPlaced;
    }
    if (::renameat2(AT_FDCWD, copy.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0) {
        // The newer file goes back over the copy all the same: never left under a temporary's name.
        const int error = errno;
        if (::rename(copy.c_str(), path.c_str()) == 0)
            return TPlacing::plNameChanged;
        errno = error;
        return TPlacing::plFailed;
    }
    // Only the copy itself goes: whatever else came under its name meanwhile is not the program's.
    if (EntryIs(copy, own))
        ::unlink(copy.c_str());
    return TPlacing::plNameChanged;
}

/// The file at the path made the program's own: its bytes copied to a new file that takes its name,
/// so the other names of the shared file keep theirs. The shared descriptor is closed either way;
/// the new one, read-write at the file's start, is returned; none when the name no longer held the
/// file copied when the copy was done (that newer file is the path's file now).
std::optional<TOpenedFile> OwnCopy(const fs::path& path, int sharedFd, const struct stat& info)
{
    const fs::path folder = FolderOf(path);
    const TTemporary copy = CreateTemporary(folder, TemporaryStem(path), O_RDWR);
    if (copy.Fd < 0) {
        ::close(sharedFd);
        return TOpenedFile{-1, "is shared with another name and " + FolderFault(folder, copy.Error)};
    }
    const std::optional<mode_t> rights = KeptRights(info);
    errno = 0;
    int error = 0;
    struct stat own
    {
    };
    TPlacing placing = TPlacing::plFailed;
    if (::fstat(copy.Fd, &own) == 0 && (!rights || ::fchmod(copy.Fd, *rights) == 0) &&
        CopyAll(sharedFd, copy.Fd))
        placing = PlaceCopy(copy.Path, path, info, own);
    if (placing == TPlacing::plFailed)
        error = errno != 0 ? errno : EIO;
    ::close(sharedFd);
    if (placing == TPlacing::plNameChanged) {
        ::close(copy.Fd);
        return std::nullopt;
    }
    if (error != 0) {
        if (own.st_ino == 0 || EntryIs(copy.Path, own))
            ::unlink(copy.Path.c_str());
        ::close(copy.Fd);
        return TOpenedFile{-1, "is shared with another name and cannot be copied (" + Reason(error) + ")"};
    }
    ::flock(copy.Fd, LOCK_UN); // a temporary no more
    ::lseek(copy.Fd, 0, SEEK_SET);
    return TOpenedFile{copy.Fd, {}};
}

} // namespace

TFileLock LockWhileOpen(int fd)
{
    if (TryLock(fd, LOCK_EX))
        return TFileLock::flHeld;
    return errno == EWOULDBLOCK || errno == EAGAIN ? TFileLock::flBusy : TFileLock::flRefused;
}

int OpenToLock(int folder, const char* name)
{
    constexpr int cCommon = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::openat(folder, name, O_RDWR | cCommon);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
        fd = ::openat(folder, name, O_WRONLY | cCommon);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
        fd = ::openat(folder, name, O_RDONLY | cCommon);
    return fd;
}

TOpenedFile OwnCopyOf(const fs::path& path, int fd)
{
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0)
        return {-1, OpenFault(errno)};
    const int shared = ::fcntl(fd, F_DUPFD_CLOEXEC, 0); // OwnCopy closes the one it is given
    if (shared < 0)
        return {-1, OpenFault(errno)};
    if (std::optional<TOpenedFile> copy = OwnCopy(path, shared, info))
        return std::move(*copy);
    return {-1, "is shared with another name, and its own name was given another file meanwhile"};
}

namespace {

/// An existing regular file opened read-write, made the program's own first when it has a second
/// name; none when the name was given another file while it was copied.
std::optional<TOpenedFile> OpenForWriting(const fs::path& path, int flags)
{
    struct stat info
    {
    };
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ReadOnly(path, info))
        return TOpenedFile{-1, cReadOnly};
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | flags);
    if (fd < 0 && errno == ELOOP)
        return TOpenedFile{-1, "is a link: the program writes no file through a link"};
    if (fd < 0)
        return TOpenedFile{-1, OpenFault(errno)};
    TOpenedFile opened = Checked(fd);
    // A second name (a hard link) shares the bytes: the program writes to a copy of its own.
    if (opened.Fd >= 0 && ::fstat(opened.Fd, &info) == 0 && info.st_nlink > 1)
        return OwnCopy(path, opened.Fd, info);
    return opened;
}

/// The entry at the path, a link or a second name of a shared file, given up for a new empty file.
TOpenedFile NewFileInPlaceOf(const fs::path& path, int flags, const char* what)
{
    if (::unlink(path.c_str()) != 0)
        return {-1, std::string(what) + " that cannot be replaced (" + Reason(errno) + ")"};
    const int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (fd < 0)
        return {-1, OpenFault(errno)};
    return {fd, {}};
}

} // namespace

std::optional<std::string> NotARegularFile(const fs::path& path)
{
    struct stat info
    {
    };
    if (::stat(path.c_str(), &info) != 0)
        return OpenFault(errno);
    if (!S_ISREG(info.st_mode))
        return KindFault(info.st_mode);
    return std::nullopt;
}

TOpenedFile OpenRegularFile(const fs::path& path, TFileOpen mode)
{
    // Never blocking at the open: a FIFO would wait for a writer (or a reader) for ever.
    constexpr int cCommon = O_NONBLOCK | O_CLOEXEC;
    int fd = -1;
    switch (mode) {
    case TFileOpen::foRead:
        fd = ::open(path.c_str(), O_RDONLY | cCommon);
        break;
    case TFileOpen::foReadWrite:
        // A file the host puts under the name while a shared one is copied is the file to open.
        for (int attempt = 0; attempt < cNameRaceTries; ++attempt)
            if (std::optional<TOpenedFile> opened = OpenForWriting(path, cCommon))
                return std::move(*opened);
        return {-1, "is shared with another name and was replaced by another file each time it was copied"};
    case TFileOpen::foCreate: {
        // Checked before anything is emptied: a FIFO or a device at the name stays as it was, and
        // a file made read-only keeps its bytes.
        struct stat info
        {
        };
        if (::lstat(path.c_str(), &info) == 0) {
            if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode))
                return {-1, KindFault(info.st_mode)};
            if (S_ISREG(info.st_mode) && ReadOnly(path, info))
                return {-1, cReadOnly};
        }
        // Opened before it is emptied, so what is emptied is known to be the program's alone.
        TOpenedFile opened;
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | cCommon, 0666);
        if (fd < 0 && errno == ELOOP) {
            // The link is the folder's entry, not the file it names: a new file takes its place.
            opened = NewFileInPlaceOf(path, O_RDWR | cCommon, "is a link");
        } else if (fd < 0) {
            return {-1, OpenFault(errno)};
        } else if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink > 1) {
            // A second name of the file is someone else's entry onto the same bytes: it keeps them.
            ::close(fd);
            opened = NewFileInPlaceOf(path, O_RDWR | cCommon, "is shared with another name");
        } else {
            opened = Checked(fd);
            if (opened.Fd >= 0 && ::ftruncate(opened.Fd, 0) != 0) {
                const int error = errno;
                ::close(opened.Fd);
                return {-1, "cannot be emptied (" + Reason(error) + ")"};
            }
            return opened;
        }
        if (opened.Fd < 0)
            return opened;
        return Checked(opened.Fd);
    }
    }
    if (fd < 0)
        return {-1, OpenFault(errno)};
    return Checked(fd);
}

TBoundedRead ReadFileBounded(const fs::path& path, std::uintmax_t maxBytes)
{
    // Never blocking at the open: a FIFO would wait for a writer for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return Refused(OpenFaultKind(error), OpenFault(error));
    }
    TBoundedRead read = ReadOpened(fd, maxBytes);
    ::close(fd);
    return read;
}

namespace {

/// Why the entry of the path (its lstat) may not be replaced.
std::optional<std::string> ReplaceFault(const fs::path& path, const struct stat& info)
{
    if (S_ISDIR(info.st_mode))
        return KindFault(info.st_mode);
    if (S_ISREG(info.st_mode) && ReadOnly(path, info))
        return cReadOnly;
    return std::nullopt;
}

std::optional<std::string> Replace(const fs::path& path, std::string_view bytes, bool durable, int* writtenFd)
{
    std::optional<mode_t> rights;
    // What the name holds now is what the new file may replace, and nothing put there later.
    const TJudgedName judged = JudgeName(path);
    struct stat info
    {
    };
    if (judged.Held()) {
        if (::lstat(path.c_str(), &info) != 0 || !judged.HoldsStill(path))
            return "was replaced while it was written";
        if (std::optional<std::string> fault = ReplaceFault(path, info))
            return fault;
        rights = KeptRights(info);
    }
    const fs::path folder = FolderOf(path);
    const std::string stem = TemporaryStem(path);
    RemoveLeftTemporaries(folder, stem);
    const TTemporary temporary = CreateTemporary(folder, stem, O_WRONLY);
    if (temporary.Fd < 0)
        return FolderFault(folder, temporary.Error);
    // The rights first: the bytes are never readable with wider rights than the file will have.
    int writeError = 0;
    errno = 0;
    if (rights && ::fchmod(temporary.Fd, *rights) != 0)
        writeError = errno;
    else if (!WriteAll(temporary.Fd, bytes))
        writeError = errno != 0 ? errno : EIO;
    else if (durable && ::fsync(temporary.Fd) != 0)
        writeError = errno;
    // A close tells what the file system could not write (NFS does at the close); the temporary's
    // own descriptor stays open, its lock with it, until the file has its name.
    if (writeError == 0) {
        const int closing = ::fcntl(temporary.Fd, F_DUPFD_CLOEXEC, 0);
        if (closing < 0 || ::close(closing) != 0)
            writeError = errno;
    }
    const auto discard = [&] {
        ::unlink(temporary.Path.c_str());
        ::close(temporary.Fd);
    };
    if (writeError != 0) {
        discard();
        return "cannot be written (" + Reason(writeError) + ")";
    }
    // The write and the sync leave time for anyone to change the name: it is judged again.
    if (std::optional<std::string> fault = RenameOverJudged(temporary.Path, path, judged)) {
        discard();
        return fault;
    }
    ::flock(temporary.Fd, LOCK_UN); // a temporary no more
    if (writtenFd != nullptr)
        *writtenFd = temporary.Fd;
    else
        ::close(temporary.Fd);
    // The rename itself reaches the disk with the folder's entry.
    if (const int folderFd = durable ? ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> NotReplaceable(const fs::path& path)
{
    struct stat info
    {
    };
    if (::lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    return ReplaceFault(path, info);
}

std::optional<std::string> ReplaceFileWith(const fs::path& path, std::string_view bytes, bool durable)
{
    return Replace(path, bytes, durable, nullptr);
}

std::optional<std::string> ReplaceFileWith(const fs::path& path, std::string_view bytes, bool durable,
                                           THeldFile& written)
{
    int fd = -1;
    std::optional<std::string> fault = Replace(path, bytes, durable, &fd);
    if (!fault) {
        written.Release();
        written.FFd = fd;
    }
    return fault;
}

THeldFile::~THeldFile()
{
    Release();
}

THeldFile::THeldFile(THeldFile&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}

THeldFile& THeldFile::operator=(THeldFile&& other) noexcept
{
    if (this != &other) {
        Release();
        FFd = std::exchange(other.FFd, -1);
    }
    return *this;
}

void THeldFile::Release()
{
    if (FFd >= 0)
        ::close(FFd);
    FFd = -1;
}

bool THeldFile::IsAt(const fs::path& path) const
{
    struct stat held
    {
    };
    return FFd >= 0 && ::fstat(FFd, &held) == 0 && EntryIs(path, held);
}

bool RemoveHeldFile(const fs::path& path, const THeldFile& file)
{
    if (!file.IsAt(path))
        return true;
    // Aside under a name of the program's own that no clean-up takes: between the check above and the
    // rename, anyone may have put a file of theirs under the name.
    const fs::path aside = FolderOf(path) / (TemporaryStem(path) + "withdrawn-" + std::to_string(::getpid()) +
                                             "." + RandomLetters());
    if (const int error = MoveWithoutReplacing(path, aside); error != 0)
        return error == ENOENT;
    if (file.IsAt(aside)) {
        ::unlink(aside.c_str());
        return true;
    }
    // Not the held file, which was gone already: the other goes back under its name, unless a newer
    // one is there by now (it is kept aside then, never removed).
    (void)MoveWithoutReplacing(aside, path);
    return true;
}

int MoveWithoutReplacing(const fs::path& from, const fs::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (!ExchangeUnsupported(errno))
        return errno;
    // A file system without the flag: the second name is made only where none is, then the first goes.
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (!LinkUnsupported(errno))
            return errno;
        // Neither call (some FUSE file systems, the shared folders of virtual machines): a plain rename
        // right after a look that the name is still free. The only place where a race remains: a file
        // put under the name between the look and the rename would be replaced.
        struct stat there
        {
        };
        if (::lstat(to.c_str(), &there) == 0)
            return EEXIST;
        if (errno != ENOENT)
            return errno;
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    }
    if (::unlink(from.c_str()) != 0) {
        const int error = errno;
        (void)::unlink(to.c_str());
        return error;
    }
    return 0;
}

bool NameOneFile(const fs::path& a, const fs::path& b)
{
    struct stat first
    {
    };
    struct stat second
    {
    };
    const bool firstIs = ::stat(a.c_str(), &first) == 0, secondIs = ::stat(b.c_str(), &second) == 0;
    if (firstIs || secondIs)
        return firstIs && secondIs && SameFile(first, second);
    std::error_code error;
    const fs::path placeA = fs::weakly_canonical(fs::absolute(a, error), error);
    const fs::path placeB = fs::weakly_canonical(fs::absolute(b, error), error);
    return !error && placeA == placeB;
}

std::optional<std::string> OutputFault(const fs::path& output, std::span<const fs::path> inputs)
{
    if (output.empty())
        return "is an empty name";
    struct stat entry
    {
    };
    if (::lstat(output.c_str(), &entry) == 0) {
        struct stat target = entry;
        if (S_ISLNK(entry.st_mode) && ::stat(output.c_str(), &target) != 0)
            target = entry; // a dangling link: the link itself is replaced
        if (S_ISDIR(target.st_mode) || (!S_ISREG(target.st_mode) && !S_ISLNK(target.st_mode)))
            return KindFault(target.st_mode);
        if (S_ISREG(entry.st_mode) && ReadOnly(output, entry))
            return cReadOnly;
    } else if (errno == ENOTDIR) {
        // A file where a folder of the path belongs ("notes.obj/out.obj"): said so, not "does not exist".
        const fs::path folder = FolderOf(output);
        for (fs::path at = folder; at.has_relative_path(); at = at.parent_path()) {
            struct stat above
            {
            };
            if (::stat(at.c_str(), &above) != 0 || S_ISDIR(above.st_mode))
                continue;
            const std::string what = S_ISREG(above.st_mode) ? "a file, not a folder" : "not a folder";
            return at == folder ? "cannot be written: its folder \"" + folder.string() + "\" is " + what
                                : "cannot be written: its folder \"" + folder.string() + "\" lies under \"" +
                                      at.string() + "\", which is " + what;
        }
        return OpenFault(errno);
    } else if (errno != ENOENT) {
        return OpenFault(errno);
    }
    for (const fs::path& input : inputs)
        if (!input.empty() && NameOneFile(output, input))
            return "is \"" + input.string() + "\", which the tool reads (the same file)";
    const fs::path folder = FolderOf(output);
    struct stat info
    {
    };
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return FolderFault(folder, ENOENT);
    // As with a file, a folder without a write right is the user's wish, whoever the process runs as.
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
        ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return "cannot be written: its folder \"" + folder.string() + "\" is read-only";
    return std::nullopt;
}

std::optional<fs::path> LinkTarget(const fs::path& path)
{
    fs::path at = path;
    for (int hop = 0; hop <= cMaxLinkHops; ++hop) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(at, error)))
            return at;
        const fs::path text = fs::read_symlink(at, error);
        if (error)
            return std::nullopt;
        at = text.is_absolute() ? text : at.parent_path() / text;
    }
    return std::nullopt;
}

namespace {

/// The file in a private folder that its owner holds locked (flock) for the folder's life: the kernel
/// lets go of the lock when the owner's process ends, however it ends, so an unlocked one marks a
/// folder a killed run left.
constexpr const char* cOwnerLockName = ".tressloom-owner";
constexpr std::size_t cPrivateFolderLetters = 6; ///< what mkdtemp puts after the stem and its dash
constexpr int cPrivateFolderTries = 10;

/// True for a name of the exact shape mkdtemp gives the stem's folders ("<stem>-" and six letters or
/// digits): a folder of a longer stem ("tl-drape-garment-..." beside "tl-drape") never fits it.
bool IsPrivateFolderName(std::string_view name, std::string_view stem)
{
    if (!name.starts_with(stem) || name.size() != stem.size() + 1 + cPrivateFolderLetters ||
        name[stem.size()] != '-')
        return false;
    name.remove_prefix(stem.size() + 1);
    return std::all_of(name.begin(), name.end(), PlainLetter);
}

struct TTemporaryRoot
{
    fs::path Path;
    std::string Fault; ///< why no private folder can be made there; empty when one can
};

/// The system's temporary folder as the standard library finds it (TMPDIR, TMP, TEMP, TEMPDIR, else
/// /tmp), checked to take new folders: a folder without a write right is the user's wish, whoever
/// the process runs as.
TTemporaryRoot TemporaryRoot()
{
    std::string source;
    TTemporaryRoot root{"/tmp", {}};
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"})
        if (const char* value = ::secure_getenv(name)) {
            source = name;
            root.Path = value;
            break;
        }
    if (!source.empty() && root.Path.empty()) {
        root.Fault = source + " is empty: it names no temporary folder";
        return root;
    }
    const std::string shown =
        "the temporary folder \"" + root.Path.string() + "\"" + (source.empty() ? "" : " (" + source + ")");
    struct stat info
    {
    };
    if (::stat(root.Path.c_str(), &info) != 0)
        root.Fault =
            shown + (errno == ENOENT ? " does not exist" : " cannot be used (" + Reason(errno) + ")");
    else if (!S_ISDIR(info.st_mode))
        root.Fault = shown + " is not a folder";
    else if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
             ::faccessat(AT_FDCWD, root.Path.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        root.Fault = shown + " is read-only";
    return root;
}

/// What the lock file of a folder records, written before anything else goes into the folder: the
/// folder's own device, inode and name. A copy of the folder has another inode, a folder moved to
/// another name another name: neither is taken for the run's own.
std::string OwnerRecord(const struct stat& folder, std::string_view name)
{
    return std::to_string(std::uint64_t(folder.st_dev)) + " " + std::to_string(std::uint64_t(folder.st_ino)) +
           " " + std::string(name) + "\n";
}

/// What the open lock file holds, at most a record's length.
std::string ReadRecord(int lock)
{
    std::string record(512, '\0');
    ssize_t n = 0;
    do
        n = ::pread(lock, record.data(), record.size(), 0);
    while (n < 0 && errno == EINTR);
    record.resize(n > 0 ? std::size_t(n) : 0);
    return record;
}

/// Removes everything in the open folder (never following a link), but the lock file at its top. What
/// stays goes into `kept` as its path below the private folder (`under` is the folder's own) and why:
/// the deepest names only, since a folder that keeps something cannot go either.
void RemoveContents(int folder, bool top, const std::string& under, std::vector<std::string>& kept)
{
    const int listed = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* entries = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (entries == nullptr) {
        if (listed >= 0)
            ::close(listed);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." && !(top && name == cOwnerLockName))
            names.emplace_back(name);
    }
    ::closedir(entries);
    const auto keep = [&](const std::string& name, int error) {
        kept.push_back("\"" + under + name + "\" (" + Reason(error) + ")");
    };
    for (const std::string& name : names) {
        struct stat info
        {
        };
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            const std::size_t before = kept.size();
            const int inner = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            const int unopened = inner < 0 ? errno : 0;
            if (inner >= 0) {
                RemoveContents(inner, false, under + name + "/", kept);
                ::close(inner);
            }
            if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && kept.size() == before)
                keep(name, unopened != 0 ? unopened : errno);
        } else if (::unlinkat(folder, name.c_str(), 0) != 0) {
            keep(name, errno);
        }
    }
}

/// True when the open folder holds nothing but its lock file.
bool HoldsOnlyTheLock(int folder)
{
    const int listed = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* entries = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (entries == nullptr) {
        if (listed >= 0)
            ::close(listed);
        return false;
    }
    // The copy shares its place in the listing with the folder's descriptor, which a listing before
    // (the removal's) has left at the end.
    ::rewinddir(entries);
    bool only = true;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string_view name = entry->d_name;
        only = only && (name == "." || name == ".." || name == cOwnerLockName);
    }
    ::closedir(entries);
    return only;
}

void TellOnStandardError(std::string_view text)
{
    std::fprintf(stderr, "%s: %.*s\n", program_invocation_short_name, int(text.size()), text.data());
    std::fflush(stderr);
}

std::atomic<TKeptFolderTeller> gKeptFolderTeller{TellOnStandardError};

/// What a removal that could not take everything left, once, through the process's teller: the
/// folder, the first names that stayed and why, and that a later start takes the folder.
void TellKept(const fs::path& path, bool killedRuns, const std::vector<std::string>& kept, int folderError)
{
    constexpr std::size_t cNamed = 3; // the rest counted: one line, however much stayed
    std::string text =
        "the scratch folder \"" + path.string() + "\"" + (killedRuns ? " that a killed run left" : "");
    if (kept.empty()) {
        text +=
            " was emptied but could not be removed (" + Reason(folderError) + "); a later start removes it";
    } else {
        text += " was not removed whole: ";
        for (std::size_t i = 0; i < kept.size() && i < cNamed; ++i)
            text += (i == 0 ? "" : i + 1 == kept.size() ? " and " : ", ") + kept[i];
        if (kept.size() > cNamed)
            text += " and " + std::to_string(kept.size() - cNamed) + " more";
        text += kept.size() == 1 ? " stays" : " stay";
        text += "; a later start removes the folder once it can";
    }
    gKeptFolderTeller.load()(text);
}

/// The one removal of a private folder, by its owner and by a sweep (`killedRuns`), holding the lock:
/// everything but the lock file, then the lock let go, then, once nothing else is left, the lock file
/// and the folder. A kill at any moment leaves the lock file with its record (the next sweep takes
/// it) or an empty folder (so does it). What could not go (a sub-folder the user made read-only)
/// keeps the lock file with its record beside it, so a later sweep takes the folder once it can:
/// files without their lock file would stay for good; and the removal says what stayed, where. The
/// lock is closed before its file goes: a FUSE or NFS file system keeps an open removed file under a
/// hidden name, which would keep the folder. Closes the lock.
void RemovePrivateFolder(const fs::path& path, int folder, int lock, bool killedRuns)
{
    std::vector<std::string> kept;
    RemoveContents(folder, true, "", kept);
    const bool emptied = HoldsOnlyTheLock(folder);
    ::close(lock);
    if (!emptied) {
        // Nothing refused, yet not empty: a name came in meanwhile, or FUSE hid a file held open.
        if (kept.empty())
            kept.push_back("what came into it while it was removed");
        TellKept(path, killedRuns, kept, 0);
        return;
    }
    ::unlinkat(folder, cOwnerLockName, 0);
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT)
        TellKept(path, killedRuns, {}, errno);
}

/// True when the name is one of a stem's folders.
bool IsAnyStemsFolder(std::string_view name, std::initializer_list<std::string_view> stems)
{
    return std::any_of(stems.begin(), stems.end(),
                       [&](std::string_view stem) { return IsPrivateFolderName(name, stem); });
}

/// Removes the stems' folders that killed runs of this user left in the temporary folder: a folder
/// (not a link) of this user's alone (rights 0700), under a stem's exact name shape, either whose
/// lock file is held by no process and records this very folder (its device, inode and name), or
/// that holds nothing but, at most, an unlocked lock file without a record (a run killed as it made
/// the folder). A live run's folder, another user's or stem's, a copy or a moved folder, and a folder
/// with anything else in it (nothing proves it a run's) are kept.
void RemoveLeftPrivateFolders(const fs::path& root, std::initializer_list<std::string_view> stems)
{
    std::error_code error;
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        const fs::path path = it->path();
        const std::string name = path.filename().string();
        struct stat info
        {
        };
        if (!IsAnyStemsFolder(name, stems) || ::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::geteuid() || (info.st_mode & 07777) != S_IRWXU)
            continue;
        const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0)
            continue;
        struct stat opened
        {
        };
        if (::fstat(folder, &opened) != 0 || !SameFile(opened, info)) {
            ::close(folder);
            continue;
        }
        const int lock = OpenToLock(folder, cOwnerLockName);
        if (lock < 0) {
            // Empty, or it stays: an rmdir removes no file anyone made.
            ::rmdir(path.c_str());
            ::close(folder);
            continue;
        }
        struct stat lockInfo
        {
        };
        struct stat lockEntry
        {
        };
        // Locked here, then both names looked at again: the lock file is still the folder's and the
        // folder still under its name, so what goes is the dead run's folder and nothing put there since.
        const bool dead = ::fstat(lock, &lockInfo) == 0 && S_ISREG(lockInfo.st_mode) &&
                          lockInfo.st_uid == ::geteuid() && lockInfo.st_nlink == 1 && TryLock(lock, LOCK_EX) &&
                          ::fstatat(folder, cOwnerLockName, &lockEntry, AT_SYMLINK_NOFOLLOW) == 0 &&
                          SameFile(lockEntry, lockInfo) && EntryIs(path, info);
        const std::string record = dead ? ReadRecord(lock) : std::string();
        if (dead && record == OwnerRecord(info, name)) {
            RemovePrivateFolder(path, folder, lock, true);
        } else if (dead && record.empty() && HoldsOnlyTheLock(folder)) {
            // Killed before the record. The lock file goes while it is held, so a start that made it
            // a moment ago finds it taken or gone and makes another folder; a file system that keeps
            // it hidden until the close leaves an empty folder, which the next sweep takes.
            ::unlinkat(folder, cOwnerLockName, 0);
            ::close(lock);
            ::rmdir(path.c_str());
        } else {
            ::close(lock);
        }
        ::close(folder);
    }
}

} // namespace

void SetKeptFolderTeller(TKeptFolderTeller teller)
{
    gKeptFolderTeller.store(teller != nullptr ? teller : TellOnStandardError);
}

void RemoveLeftPrivateFolders(std::initializer_list<std::string_view> stems)
{
    const TTemporaryRoot root = TemporaryRoot();
    if (root.Fault.empty())
        RemoveLeftPrivateFolders(root.Path, stems);
}

TPrivateFolder::TPrivateFolder(std::string_view stem)
{
    const TTemporaryRoot root = TemporaryRoot();
    if (!root.Fault.empty()) {
        FFault = root.Fault;
        return;
    }
    RemoveLeftPrivateFolders(root.Path, {stem});
    for (int attempt = 0; attempt < cPrivateFolderTries; ++attempt) {
        std::string pattern = (root.Path / (std::string(stem) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            FFault = "no folder can be made in the temporary folder \"" + root.Path.string() + "\" (" +
                     Reason(errno) + ")";
            return;
        }
        // Another start's sweep may take the new folder, empty or with its lock file not yet locked
        // and recorded, for a killed run's: it is the sweep's to remove then, and a new one is made.
        const int folder = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0)
            continue;
        const int lock = ::openat(folder, cOwnerLockName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (lock < 0) {
            const int error = errno;
            ::close(folder);
            if (error == ENOENT)
                continue;
            FFault = "no lock file can be made in the new folder \"" + pattern + "\" (" + Reason(error) + ")";
            ::rmdir(pattern.c_str());
            return;
        }
        struct stat info
        {
        };
        struct stat lockInfo
        {
        };
        struct stat lockEntry
        {
        };
        const std::string record = ::fstat(folder, &info) == 0
                                       ? OwnerRecord(info, fs::path(pattern).filename().string())
                                       : std::string();
        const bool own = LockedAsOwn(lock) && !record.empty() && WriteAll(lock, record) &&
                         ::fstat(lock, &lockInfo) == 0 &&
                         ::fstatat(folder, cOwnerLockName, &lockEntry, AT_SYMLINK_NOFOLLOW) == 0 &&
                         SameFile(lockEntry, lockInfo) && EntryIs(pattern, info);
        ::close(folder);
        if (own) {
            FPath = pattern;
            FLockFd = lock;
            FDevice = std::uint64_t(info.st_dev);
            FInode = std::uint64_t(info.st_ino);
            return;
        }
        ::close(lock);
    }
    FFault = "no folder of its own could be kept in the temporary folder \"" + root.Path.string() +
             "\": another start removed each";
}

TPrivateFolder::~TPrivateFolder()
{
    if (FLockFd < 0)
        return;
    // Only the folder made: one the user moved away from the name, or put there since, stays.
    const int folder = ::open(FPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info
    {
    };
    if (folder >= 0 && ::fstat(folder, &info) == 0 && std::uint64_t(info.st_dev) == FDevice &&
        std::uint64_t(info.st_ino) == FInode)
        RemovePrivateFolder(FPath, folder, FLockFd, false);
    else
        ::close(FLockFd);
    if (folder >= 0)
        ::close(folder);
}

void SetBeforeRenameHookForTests(TBeforeRenameHook hook)
{
    gBeforeRenameHook.store(hook);
}

std::optional<std::string> RemoveOwnedFile(const fs::path& path)
{
    struct stat info
    {
    };
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? std::nullopt
                                                   : std::optional<std::string>(OpenFault(errno));
    // A link goes, never what it names; a file made read-only is the user's to keep.
    if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode))
        return KindFault(info.st_mode);
    if (S_ISREG(info.st_mode) && ReadOnly(path, info))
        return cReadOnly;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return "cannot be removed (" + Reason(errno) + ")";
    return std::nullopt;
}

TJudgedName JudgeName(const fs::path& path)
{
    TJudgedName judged;
    struct stat info
    {
    };
    judged.FFd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (judged.FFd >= 0 ? ::fstat(judged.FFd, &info) == 0 : ::lstat(path.c_str(), &info) == 0) {
        judged.FHeld = true;
        judged.FDevice = std::uint64_t(info.st_dev);
        judged.FInode = std::uint64_t(info.st_ino);
    }
    return judged;
}

TJudgedName::~TJudgedName()
{
    if (FFd >= 0)
        ::close(FFd);
}

TJudgedName::TJudgedName(TJudgedName&& other) noexcept
    : FHeld(other.FHeld), FFd(std::exchange(other.FFd, -1)), FDevice(other.FDevice), FInode(other.FInode)
{
}

TJudgedName& TJudgedName::operator=(TJudgedName&& other) noexcept
{
    if (this != &other) {
        if (FFd >= 0)
            ::close(FFd);
        FHeld = other.FHeld;
        FFd = std::exchange(other.FFd, -1);
        FDevice = other.FDevice;
        FInode = other.FInode;
    }
    return *this;
}

bool TJudgedName::HoldsStill(const fs::path& path) const
{
    struct stat now
    {
    };
    if (::lstat(path.c_str(), &now) != 0)
        return !FHeld;
    return FHeld && std::uint64_t(now.st_dev) == FDevice && std::uint64_t(now.st_ino) == FInode;
}

std::optional<std::string> RenameOverJudged(const fs::path& temporary, const fs::path& path,
                                            const TJudgedName& judged)
{
    if (const TBeforeRenameHook hook = gBeforeRenameHook.load())
        hook(path);
    struct stat now
    {
    };
    const bool there = ::lstat(path.c_str(), &now) == 0;
    if (!judged.Held() && there)
        return std::string(cMadeMeanwhile);
    if (judged.Held() && !there)
        return "was removed while it was written";
    if (!judged.HoldsStill(path))
        return "was replaced while it was written";
    if (judged.Held() && S_ISREG(now.st_mode) && ReadOnly(path, now))
        return "was made read-only while it was written";
    // A name that held nothing is never given over a file put there since the look above.
    const int error = judged.Held() ? (::rename(temporary.c_str(), path.c_str()) == 0 ? 0 : errno)
                                    : MoveWithoutReplacing(temporary, path);
    if (error == 0)
        return std::nullopt;
    if (!judged.Held() && error == EEXIST)
        return std::string(cMadeMeanwhile);
    return (judged.Held() ? "cannot be replaced (" : "cannot be placed (") + Reason(error) + ")";
}

} // namespace tl::foundation
