#include "app/settings/IniFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tl::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view cByteOrderMark = "\xEF\xBB\xBF";

std::string_view Trim(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// ASCII folding only: the process locale must not decide whether two keys are the same.
bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

bool HoldsLineBreakOrNul(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string Quoted(const fs::path& path)
{
    std::string text = "\"";
    text += path.string();
    text += '"';
    return text;
}

std::string SystemReason(int error)
{
    return std::strerror(error);
}

// Writes every byte, retrying short writes and interruptions.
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

} // namespace

TIniFile::TLine TIniFile::ParseLine(std::string raw)
{
    TLine line;
    const std::string_view text = Trim(raw);
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close != std::string_view::npos) {
            line.Kind = TIniLineKind::ilSection;
            line.Name = std::string(Trim(text.substr(1, close - 1)));
        }
    } else if (const std::size_t equals = text.find('='); equals != std::string_view::npos) {
        const std::string_view key = Trim(text.substr(0, equals));
        if (!key.empty()) {
            line.Kind = TIniLineKind::ilEntry;
            line.Name = std::string(key);
            line.Value = std::string(Trim(text.substr(equals + 1)));
        }
    }
    line.Raw = std::move(raw);
    return line;
}

TIniFile TIniFile::FromText(std::string_view text)
{
    TIniFile file;
    if (text.starts_with(cByteOrderMark)) {
        file.FByteOrderMark = true;
        text.remove_prefix(cByteOrderMark.size());
    }
    bool lineEndSeen = false;
    while (!text.empty()) {
        const std::size_t end = text.find_first_of("\r\n");
        if (end == std::string_view::npos) {
            file.FLines.push_back(ParseLine(std::string(text)));
            break;
        }
        const std::size_t endLength = text.compare(end, 2, "\r\n") == 0 ? 2 : 1;
        if (!lineEndSeen) {
            file.FLineEnd = std::string(text.substr(end, endLength));
            lineEndSeen = true;
        }
        file.FLines.push_back(ParseLine(std::string(text.substr(0, end))));
        text.remove_prefix(end + endLength);
    }
    return file;
}

std::optional<std::size_t> TIniFile::FindSection(std::string_view section) const
{
    for (std::size_t i = 0; i < FLines.size(); ++i)
        if (FLines[i].Kind == TIniLineKind::ilSection && SameName(FLines[i].Name, section))
            return i;
    return std::nullopt;
}

std::optional<std::size_t> TIniFile::FindEntry(std::size_t sectionLine, std::string_view key) const
{
    for (std::size_t i = sectionLine + 1; i < FLines.size() && FLines[i].Kind != TIniLineKind::ilSection; ++i)
        if (FLines[i].Kind == TIniLineKind::ilEntry && SameName(FLines[i].Name, key))
            return i;
    return std::nullopt;
}

std::optional<std::string> TIniFile::ReadString(std::string_view section, std::string_view key) const
{
    const std::optional<std::size_t> sectionLine = FindSection(section);
    if (!sectionLine)
        return std::nullopt;
    const std::optional<std::size_t> entry = FindEntry(*sectionLine, key);
    if (!entry)
        return std::nullopt;
    return FLines[*entry].Value;
}

bool TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    const bool fits = !HoldsLineBreakOrNul(section) && !HoldsLineBreakOrNul(key) &&
                      !HoldsLineBreakOrNul(value) && section.find(']') == std::string_view::npos &&
                      Trim(section) == section && !key.empty() && Trim(key) == key &&
                      key.find('=') == std::string_view::npos && key.front() != '[';
    if (!fits)
        return false;
    std::string raw = std::string(key) + "=" + std::string(value);
    std::optional<std::size_t> sectionLine = FindSection(section);
    if (!sectionLine) {
        FLines.push_back(ParseLine("[" + std::string(section) + "]"));
        FLines.push_back(ParseLine(std::move(raw)));
        return true;
    }
    if (const std::optional<std::size_t> entry = FindEntry(*sectionLine, key)) {
        FLines[*entry] = ParseLine(std::move(raw));
        return true;
    }
    // After the section's last entry, so comments and blank lines that close it stay below.
    std::size_t insertAt = *sectionLine + 1;
    for (std::size_t i = insertAt; i < FLines.size() && FLines[i].Kind != TIniLineKind::ilSection; ++i)
        if (FLines[i].Kind == TIniLineKind::ilEntry)
            insertAt = i + 1;
    FLines.insert(FLines.begin() + std::ptrdiff_t(insertAt), ParseLine(std::move(raw)));
    return true;
}

std::string TIniFile::Text() const
{
    std::string text = FByteOrderMark ? std::string(cByteOrderMark) : std::string();
    for (const TLine& line : FLines) {
        text += line.Raw;
        text += FLineEnd;
    }
    return text;
}

TIniReadResult ReadIniFile(const fs::path& path)
{
    TIniReadResult result;
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (!fs::exists(status))
        return result;
    auto unreadable = [&](const std::string& why) {
        result.State = TIniFileState::ifsUnreadable;
        result.Message = "The settings file " + Quoted(path) + " " + why;
        return std::move(result);
    };
    if (!fs::is_regular_file(status))
        return unreadable("is not a file.");
    const std::uintmax_t size = fs::file_size(path, error);
    if (error)
        return unreadable("cannot be read: " + error.message() + ".");
    if (size > cMaxIniFileSize)
        return unreadable("holds " + std::to_string(size) + " bytes: too many for a settings file.");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return unreadable("cannot be read: " + SystemReason(errno) + ".");
    std::string text(size, '\0');
    in.read(text.data(), std::streamsize(size));
    text.resize(std::size_t(in.gcount()));
    if (in.bad())
        return unreadable("cannot be read.");
    result.File = TIniFile::FromText(text);
    result.State = TIniFileState::ifsLoaded;
    return result;
}

TIniWriteResult WriteIniFile(const fs::path& path, const TIniFile& file)
{
    TIniWriteResult result;
    auto refuse = [&](const std::string& why) {
        result.Message = "The settings could not be saved: " + why;
        return result;
    };
    // Replacing a link would cut it: the text goes to the file it points at.
    fs::path target = path;
    if (std::error_code error; fs::is_symlink(fs::symlink_status(path, error))) {
        target = fs::weakly_canonical(path, error);
        if (error)
            return refuse("the link " + Quoted(path) + " cannot be followed (" + error.message() + ").");
    }

    mode_t mode = 0;
    struct stat info
    {
    };
    if (::stat(target.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode))
            return refuse(Quoted(target) + " is not a file.");
        // A file without write bits is read-only to us even where the user could override it.
        if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(target.c_str(), W_OK) != 0)
            return refuse("the file " + Quoted(target) + " is read-only.");
        mode = info.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }

    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string temporary = (folder / (target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return refuse("no file can be created in the folder " + Quoted(folder) + " (" + SystemReason(errno) +
                      ").");
    const bool written = WriteAll(fd, file.Text()) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    const int writeError = errno;
    if (::close(fd) != 0 || !written) {
        const int closeError = written ? errno : writeError;
        ::unlink(temporary.c_str());
        return refuse("the file " + Quoted(temporary) + " cannot be written (" + SystemReason(closeError) +
                      ").");
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int renameError = errno;
        ::unlink(temporary.c_str());
        return refuse(Quoted(temporary) + " cannot replace " + Quoted(target) + " (" +
                      SystemReason(renameError) + ").");
    }
    // The rename itself reaches the disk with the folder's entry.
    if (const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY); folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    result.Written = true;
    return result;
}

} // namespace tl::app
