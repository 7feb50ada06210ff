#include "foundation/SafeFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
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

mode_t NewFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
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
        fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | cCommon);
        if (fd < 0 && errno == ELOOP)
            return {-1, "is a link: the program writes no file through a link"};
        break;
    case TFileOpen::foCreate: {
        // Checked before anything is emptied: a FIFO or a device at the name stays as it was.
        struct stat info
        {
        };
        if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode))
            return {-1, KindFault(info.st_mode)};
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | cCommon, 0666);
        if (fd < 0 && errno == ELOOP) {
            // The link is the folder's entry, not the file it names: a new file takes its place.
            if (::unlink(path.c_str()) != 0)
                return {-1, "is a link that cannot be replaced (" + Reason(errno) + ")"};
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | cCommon, 0666);
        }
        break;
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
    mode_t mode = NewFileMode();
    struct stat info
    {
    };
    if (::lstat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return KindFault(info.st_mode);
        if (S_ISREG(info.st_mode))
            mode = info.st_mode & 07777;
    }
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // mkstemp creates the name afresh (O_EXCL): nothing found under it is ever written through.
    std::string name = ".";
    name += path.filename().string();
    name += ".XXXXXX";
    std::string temporary = (folder / name).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return "cannot be written: no file can be made in its folder (" + Reason(errno) + ")";
    bool written = WriteAll(fd, bytes) && ::fchmod(fd, mode) == 0 && (!durable || ::fsync(fd) == 0);
    const int writeError = errno;
    written = ::close(fd) == 0 && written;
    if (!written) {
        ::unlink(temporary.c_str());
        return "cannot be written (" + Reason(writeError) + ")";
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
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
