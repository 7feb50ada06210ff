#include "app/settings/IniFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/SafeFiles.h"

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
std::string Folded(std::string_view name)
{
    std::string folded(name);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return folded;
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

std::size_t TIniFile::AddLine(TLine line, std::size_t after, TSectionIndex* section)
{
    const std::size_t index = FLines.size();
    if (line.Kind == TIniLineKind::ilEntry && section != nullptr) {
        section->Entries.try_emplace(Folded(line.Name), index);
        section->LastEntry = index;
    }
    FLines.push_back(std::move(line));
    if (after == cNoLine)
        after = FLast;
    const std::size_t next = after == cNoLine ? FFirst : FNext[after];
    FNext.push_back(next);
    if (after == cNoLine)
        FFirst = index;
    else
        FNext[after] = index;
    if (after == FLast)
        FLast = index;
    return index;
}

TIniFile TIniFile::FromText(std::string_view text)
{
    TIniFile file;
    if (text.starts_with(cByteOrderMark)) {
        file.FByteOrderMark = true;
        text.remove_prefix(cByteOrderMark.size());
    }
    // Entries are indexed only in the first section of each name: a later namesake is kept, unread.
    TSectionIndex* current = nullptr;
    const auto add = [&](std::string raw) {
        TLine line = ParseLine(std::move(raw));
        if (line.Kind == TIniLineKind::ilSection) {
            const auto [at, added] = file.FSections.try_emplace(Folded(line.Name));
            current = added ? &at->second : nullptr;
            const std::size_t index = file.AddLine(std::move(line), cNoLine, nullptr);
            if (current != nullptr)
                current->Line = current->LastEntry = index;
        } else {
            file.AddLine(std::move(line), cNoLine, current);
        }
    };
    bool lineEndSeen = false;
    while (!text.empty()) {
        const std::size_t end = text.find_first_of("\r\n");
        if (end == std::string_view::npos) {
            add(std::string(text));
            break;
        }
        const std::size_t endLength = text.compare(end, 2, "\r\n") == 0 ? 2 : 1;
        if (!lineEndSeen) {
            file.FLineEnd = std::string(text.substr(end, endLength));
            lineEndSeen = true;
        }
        add(std::string(text.substr(0, end)));
        text.remove_prefix(end + endLength);
    }
    return file;
}

const TIniFile::TSectionIndex* TIniFile::FindSection(std::string_view section) const
{
    const auto found = FSections.find(Folded(section));
    return found == FSections.end() ? nullptr : &found->second;
}

std::optional<std::string> TIniFile::ReadString(std::string_view section, std::string_view key) const
{
    const TSectionIndex* index = FindSection(section);
    if (index == nullptr)
        return std::nullopt;
    const auto entry = index->Entries.find(Folded(key));
    if (entry == index->Entries.end())
        return std::nullopt;
    return FLines[entry->second].Value;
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
    auto found = FSections.find(Folded(section));
    if (found == FSections.end()) {
        TSectionIndex& index = FSections[Folded(section)];
        index.Line = index.LastEntry = AddLine(ParseLine("[" + std::string(section) + "]"), cNoLine, nullptr);
        AddLine(ParseLine(std::move(raw)), cNoLine, &index);
        return true;
    }
    TSectionIndex& index = found->second;
    if (const auto entry = index.Entries.find(Folded(key)); entry != index.Entries.end()) {
        FLines[entry->second] = ParseLine(std::move(raw));
        return true;
    }
    // After the section's last entry, so comments and blank lines that close it stay below.
    AddLine(ParseLine(std::move(raw)), index.LastEntry, &index);
    return true;
}

std::string TIniFile::Text() const
{
    std::size_t size = FByteOrderMark ? cByteOrderMark.size() : 0;
    for (const TLine& line : FLines)
        size += line.Raw.size() + FLineEnd.size();
    std::string text;
    text.reserve(size);
    if (FByteOrderMark)
        text += cByteOrderMark;
    for (std::size_t at = FFirst; at != cNoLine; at = FNext[at]) {
        text += FLines[at].Raw;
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
    // Replacing a link would cut it: the text goes to the file it names, by the link's own text, so
    // a link whose file is not there yet makes that file rather than turning into a file itself.
    const std::optional<fs::path> resolved = foundation::LinkTarget(path);
    if (!resolved)
        return refuse("the link " + Quoted(path) + " cannot be followed (it leads round in a circle).");
    const fs::path& target = *resolved;

    struct stat info
    {
    };
    if (::stat(target.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode))
            return refuse(Quoted(target) + " is not a file.");
        // A file without write bits is read-only to us even where the user could override it.
        if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(target.c_str(), W_OK) != 0)
            return refuse("the file " + Quoted(target) + " is read-only.");
    }
    if (const std::optional<std::string> fault = foundation::ReplaceFileWith(target, file.Text()))
        return refuse("the file " + Quoted(target) + " " + *fault + ".");
    result.Written = true;
    return result;
}

} // namespace tl::app
