#include "foundation/SafeFiles.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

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
constexpr std::size_t cTemporaryLetters = 6;
/// What of a file's name its temporaries keep: the pid, the letters and the dots must still fit the
/// 255 bytes a name may have.
constexpr std::size_t cMaxTemporaryStem = 200;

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

/// The start of every temporary name of a safe write of the file: "." + its name + "."; the
/// process id, a dot and six letters or digits follow.
std::string TemporaryStem(const fs::path& path)
{
    std::string name = path.filename().string();
    if (name.size() > cMaxTemporaryStem)
        name.resize(cMaxTemporaryStem);
    return "." + name + ".";
}

/// The process id in a temporary name of the stem ("<stem><pid>.<six letters or digits>"); none
/// for any other name, which is never the writer's to remove.
std::optional<pid_t> TemporaryOwner(std::string_view name, std::string_view stem)
{
    if (!name.starts_with(stem))
        return std::nullopt;
    name.remove_prefix(stem.size());
    const std::size_t dot = name.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot > 9 || name.size() - dot - 1 != cTemporaryLetters)
        return std::nullopt;
    pid_t pid = 0;
    for (const char c : name.substr(0, dot)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        pid = pid * 10 + (c - '0');
    }
    const std::string_view letters = name.substr(dot + 1);
    const bool plain = std::all_of(letters.begin(), letters.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
    if (pid < 1 || !plain)
        return std::nullopt;
    return pid;
}

bool ProcessAlive(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

/// Removes the temporaries a killed save of the file left: regular files of this user under the
/// writer's own temporary names for that file whose process has ended. A live process's
/// temporary is a save still running (a reused pid only delays the removal to a later save).
void RemoveLeftTemporaries(const fs::path& folder, const std::string& stem)
{
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        const std::optional<pid_t> owner = TemporaryOwner(name, stem);
        if (!owner || ProcessAlive(*owner))
            continue;
        struct stat info
        {
        };
        if (::lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid())
            ::unlink(it->path().c_str());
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

/// A new file under a fresh temporary name beside the path. It is made by open with the rights
/// 0666, so the kernel applies the umask (and a default ACL of the folder) without anyone reading
/// or changing the process's umask; O_EXCL makes it afresh, so nothing found under the name is
/// ever written through.
TTemporary CreateTemporary(const fs::path& folder, const std::string& stem, int access)
{
    const std::string pid = std::to_string(::getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        TTemporary temporary;
        temporary.Path = folder / (stem + pid + "." + RandomLetters());
        temporary.Fd =
            ::open(temporary.Path.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (temporary.Fd >= 0 || errno != EEXIST) {
            temporary.Error = temporary.Fd >= 0 ? 0 : errno;
            return temporary;
        }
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

/// The file at the path made the program's own: its bytes copied to a new file that takes its name,
/// so the other names of the shared file keep theirs. The shared descriptor is closed either way;
/// the new one, read-write at the file's start, is returned.
TOpenedFile OwnCopy(const fs::path& path, int sharedFd, const struct stat& info)
{
    const fs::path folder = FolderOf(path);
    const TTemporary copy = CreateTemporary(folder, TemporaryStem(path), O_RDWR);
    if (copy.Fd < 0) {
        ::close(sharedFd);
        return {-1, "is shared with another name and " + FolderFault(folder, copy.Error)};
    }
    const std::optional<mode_t> rights = KeptRights(info);
    errno = 0;
    int error = 0;
    if ((rights && ::fchmod(copy.Fd, *rights) != 0) || !CopyAll(sharedFd, copy.Fd) ||
        ::rename(copy.Path.c_str(), path.c_str()) != 0)
        error = errno != 0 ? errno : EIO;
    ::close(sharedFd);
    if (error != 0) {
        ::close(copy.Fd);
        ::unlink(copy.Path.c_str());
        return {-1, "is shared with another name and cannot be copied (" + Reason(error) + ")"};
    }
    ::lseek(copy.Fd, 0, SEEK_SET);
    return {copy.Fd, {}};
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
    case TFileOpen::foReadWrite: {
        struct stat info
        {
        };
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ReadOnly(path, info))
            return {-1, cReadOnly};
        fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | cCommon);
        if (fd < 0 && errno == ELOOP)
            return {-1, "is a link: the program writes no file through a link"};
        if (fd < 0)
            return {-1, OpenFault(errno)};
        TOpenedFile opened = Checked(fd);
        // A second name (a hard link) shares the bytes: the program writes to a copy of its own.
        if (opened.Fd >= 0 && ::fstat(opened.Fd, &info) == 0 && info.st_nlink > 1)
            return OwnCopy(path, opened.Fd, info);
        return opened;
    }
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

std::optional<std::string> ReplaceFileWith(const fs::path& path, std::string_view bytes, bool durable)
{
    std::optional<mode_t> rights;
    struct stat info
    {
    };
    if (::lstat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return KindFault(info.st_mode);
        if (S_ISREG(info.st_mode) && ReadOnly(path, info))
            return cReadOnly;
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
    if (::close(temporary.Fd) != 0 && writeError == 0)
        writeError = errno;
    if (writeError != 0) {
        ::unlink(temporary.Path.c_str());
        return "cannot be written (" + Reason(writeError) + ")";
    }
    if (::rename(temporary.Path.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.Path.c_str());
        return "cannot be replaced (" + Reason(error) + ")";
    }
    // The rename itself reaches the disk with the folder's entry.
    if (const int folderFd = durable ? ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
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

} // namespace tl::foundation
