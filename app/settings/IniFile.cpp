/*
 * Parses ini text into line records, changes single keys and turns the records back into text,
 * with functions that read such a file from disk and replace it. The records sit in an array and
 * are chained in file order by index, while a hash table finds section lines and entries by name.
 * A lookup takes two steps: the section name gives a line index, and that index together with the
 * key gives the entry. A line must be in the array before it is indexed, because the table stores
 * only line numbers.
 */
#include "app/settings/IniFile.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/Assert.h"
#include "foundation/SafeFiles.h"

namespace tl::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view cByteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t cSettingsRoom = 1024; ///< lines, more than the program writes

// Strips spaces and tabs at both ends: " a b " has its first other character at 1 and its last at
// 3, so 3 characters from 1 remain. The result is a view into the argument's bytes.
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
    // The length is given because a view built from the bare literal would stop at the NUL and
    // leave it out of the search.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string Quoted(const fs::path& path)
{
    std::string text = "\"";
    text += path.string();
    text += '"';
    return text;
}

} // namespace

// The first '=' splits an entry, so " key = a=b" gives the name "key" and the value "a=b". A line
// that starts with '[' but has no ']' stays ilOther even if it holds a '='.
TIniFile::TLine TIniFile::ParseLine(std::string_view raw)
{
    TLine line;
    line.Raw = raw;
    const std::string_view text = Trim(raw);
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close != std::string_view::npos) {
            line.Kind = TIniLineKind::ilSection;
            line.Name = Trim(text.substr(1, close - 1));
        }
    } else if (const std::size_t equals = text.find('='); equals != std::string_view::npos) {
        const std::string_view key = Trim(text.substr(0, equals));
        if (!key.empty()) {
            line.Kind = TIniLineKind::ilEntry;
            line.Name = key;
            line.Value = Trim(text.substr(equals + 1));
        }
    }
    return line;
}

std::string_view TIniFile::Keep(std::string text)
{
    if (!FWritten)
        FWritten = std::make_shared<std::deque<std::string>>();
    // Appending to a deque leaves its elements where they are. A growing vector would move them,
    // and with them the characters of short strings that earlier views point to.
    return FWritten->emplace_back(std::move(text));
}

// Links by index, so a growing array does not break the chain. With the chain 0, 1, 2, a line
// added after 1 gets index 3, takes 2 as its Next and becomes the Next of 1.
std::uint32_t TIniFile::AddLine(TLine line, std::uint32_t after)
{
    TL_ASSERT(FLines.size() < cSectionKey, "settings lines");
    const auto index = std::uint32_t(FLines.size());
    if (after == cNoLine)
        after = FLast;
    line.Next = after == cNoLine ? FFirst : FLines[after].Next;
    FLines.push_back(line);
    if (after == cNoLine)
        FFirst = index;
    else
        FLines[after].Next = index;
    // Also true for the first line of an empty file, where both are cNoLine.
    if (after == FLast)
        FLast = index;
    return index;
}

// Must fold letters exactly as SameName does, or two spellings that compare equal would be sought
// in different places of the table.
std::uint64_t TIniFile::Hash(std::uint32_t section, std::string_view name)
{
    // FNV-1a over the section and the ASCII-folded name.
    std::uint64_t h = 14695981039346656037ull ^ section;
    h *= 1099511628211ull;
    for (char c : name) {
        h ^= std::uint8_t(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        h *= 1099511628211ull;
    }
    // The table mask keeps only low bits, so higher ones are mixed into them.
    return h ^ (h >> 29);
}

std::uint32_t TIniFile::Find(std::uint32_t section, std::string_view name) const
{
    if (FSlots.empty())
        return cNoLine;
    const std::size_t mask = FSlots.size() - 1;
    // Linear probing: Index keeps at least half of the slots free and nothing is removed, so the
    // loop ends at a match or a free slot.
    for (std::size_t at = Hash(section, name) & mask;; at = (at + 1) & mask) {
        const std::uint32_t slot = FSlots[at];
        if (slot == 0)
            return cNoLine;
        const TLine& line = FLines[slot - 1];
        if (line.Section == section && SameName(line.Name, name))
            return slot - 1;
    }
}

bool TIniFile::Index(std::uint32_t line, std::uint32_t section)
{
    if (Find(section, FLines[line].Name) != cNoLine)
        return false;
    // 64 slots take 32 names; the 33rd makes 2 * 33 = 66 and doubles the table to 128. This has to
    // come before the line is marked as indexed, or Rehash would place it and the code below would
    // place it again.
    if (2 * (FIndexed + 1) > FSlots.size())
        Rehash(std::max<std::size_t>(64, 2 * FSlots.size()));
    FLines[line].Section = section;
    FLines[line].Indexed = true;
    const std::size_t mask = FSlots.size() - 1;
    std::size_t at = Hash(section, FLines[line].Name) & mask;
    while (FSlots[at] != 0)
        at = (at + 1) & mask;
    FSlots[at] = line + 1;
    ++FIndexed;
    return true;
}

void TIniFile::Rehash(std::size_t slots)
{
    FSlots.assign(slots, 0);
    const std::size_t mask = slots - 1;
    for (std::uint32_t i = 0; i < FLines.size(); ++i) {
        if (!FLines[i].Indexed)
            continue;
        std::size_t at = Hash(FLines[i].Section, FLines[i].Name) & mask;
        while (FSlots[at] != 0)
            at = (at + 1) & mask;
        FSlots[at] = i + 1;
    }
}

TIniFile TIniFile::FromText(std::string_view text)
{
    TIniFile file;
    if (text.starts_with(cByteOrderMark)) {
        file.FByteOrderMark = true;
        text.remove_prefix(cByteOrderMark.size());
    }
    // The views must point into this kept copy and not into the caller's buffer, so text is
    // redirected to it before the splitting starts.
    const auto kept = std::make_shared<const std::string>(text);
    file.FText = kept;
    text = *kept;
    // One line per line end at most, and room for the program's own keys: the array does not
    // move while it fills, nor when the settings are written into it.
    file.FLines.reserve(
        std::size_t(std::count_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; })) +
        cSettingsRoom);
    // Entries are indexed only in the first section of each name: a later namesake is kept, unread.
    std::uint32_t current = cNoLine;
    const auto add = [&](std::string_view raw) {
        const std::uint32_t line = file.AddLine(ParseLine(raw), cNoLine);
        const TLine& added = file.FLines[line];
        if (added.Kind == TIniLineKind::ilSection) {
            // Under a repeated section current becomes cNoLine, so its entries are chained but not
            // indexed, like entries above the first section.
            current = file.Index(line, cSectionKey) ? line : cNoLine;
            if (current != cNoLine)
                file.FLines[line].LastEntry = line;
        } else if (added.Kind == TIniLineKind::ilEntry && current != cNoLine) {
            file.Index(line, current);
            // Moves on even when a duplicate key was not indexed: after "[A]", "x=1", "x=2" a read
            // of x gives 1, while a new key goes below "x=2".
            file.FLines[current].LastEntry = line;
        }
    };
    bool lineEndSeen = false;
    while (!text.empty()) {
        const std::size_t end = text.find_first_of("\r\n");
        if (end == std::string_view::npos) {
            add(text);
            break;
        }
        // At a CR that ends the text the comparison sees one character only, so the length is 1.
        const std::size_t endLength = text.compare(end, 2, "\r\n") == 0 ? 2 : 1;
        if (!lineEndSeen) {
            file.FLineEnd = std::string(text.substr(end, endLength));
            lineEndSeen = true;
        }
        add(text.substr(0, end));
        text.remove_prefix(end + endLength);
    }
    return file;
}

std::optional<std::string> TIniFile::ReadString(std::string_view section, std::string_view key) const
{
    const std::uint32_t sectionLine = Find(cSectionKey, section);
    if (sectionLine == cNoLine)
        return std::nullopt;
    const std::uint32_t entry = Find(sectionLine, key);
    if (entry == cNoLine)
        return std::nullopt;
    return std::string(FLines[entry].Value);
}

bool TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    // The tests come before the first change and make sure that ParseLine reads the same names
    // back: a key "a=b" would return as "a". Blanks around a value pass, but ReadString gives the
    // value without them.
    const bool fits = !HoldsLineBreakOrNul(section) && !HoldsLineBreakOrNul(key) &&
                      !HoldsLineBreakOrNul(value) && section.find(']') == std::string_view::npos &&
                      Trim(section) == section && !key.empty() && Trim(key) == key &&
                      key.find('=') == std::string_view::npos && key.front() != '[';
    if (!fits)
        return false;
    std::string raw = std::string(key) + "=" + std::string(value);
    std::uint32_t sectionLine = Find(cSectionKey, section);
    if (sectionLine == cNoLine) {
        sectionLine = AddLine(ParseLine(Keep("[" + std::string(section) + "]")), cNoLine);
        Index(sectionLine, cSectionKey);
        FLines[sectionLine].LastEntry = sectionLine;
    }
    if (const std::uint32_t entry = Find(sectionLine, key); entry != cNoLine) {
        // Rewritten in place: the key as written now names the same entry.
        TLine rewritten = ParseLine(Keep(std::move(raw)));
        // Only the views are replaced: Next, Section and Indexed must survive, or the line would
        // lose its place in the chain and the table. Its slot still fits, since the new name
        // differs at most in ASCII case and hashes alike.
        FLines[entry].Raw = rewritten.Raw;
        FLines[entry].Name = rewritten.Name;
        FLines[entry].Value = rewritten.Value;
        return true;
    }
    // After the section's last entry, so comments and blank lines that close it stay below.
    const std::uint32_t line = AddLine(ParseLine(Keep(std::move(raw))), FLines[sectionLine].LastEntry);
    Index(line, sectionLine);
    FLines[sectionLine].LastEntry = line;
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
    // The array is in order of adding; only the chain gives file order. A last line read without a
    // line end gets one here.
    for (std::uint32_t at = FFirst; at != cNoLine; at = FLines[at].Next) {
        text += FLines[at].Raw;
        text += FLineEnd;
    }
    return text;
}

TIniReadResult ReadIniFile(const fs::path& path)
{
    TIniReadResult result;
    // Moves the result out, so a call must be the function's last use of it.
    auto unreadable = [&](const std::string& why) {
        result.State = TIniFileState::ifsUnreadable;
        result.Message = "The settings file " + Quoted(path) + " " + why;
        return std::move(result);
    };
    // Opened once and checked as opened: a FIFO at the name, whenever it came, is refused at once.
    foundation::TBoundedRead read = foundation::ReadFileBounded(path, cMaxIniFileSize);
    switch (read.Kind) {
    case foundation::TReadFault::rfNone:
        break;
    case foundation::TReadFault::rfMissing:
        return result;
    case foundation::TReadFault::rfFolder:
    case foundation::TReadFault::rfNotRegular:
        return unreadable("is not a file.");
    case foundation::TReadFault::rfTooLarge:
        return unreadable("holds " + std::to_string(read.Size) + " bytes: too many for a settings file.");
    case foundation::TReadFault::rfGrew:
        return unreadable("grew past " + std::to_string(cMaxIniFileSize) +
                          " bytes while it was read: too many for a settings file.");
    case foundation::TReadFault::rfUnreadable:
        return unreadable(read.Fault + ".");
    }
    result.File = TIniFile::FromText(read.Bytes);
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
    // A failed stat, as for a target that does not exist yet, is no refusal here; the replacement
    // below deals with it.
    if (::stat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return refuse(Quoted(target) + " is not a file.");
    // A file made read-only is refused there, as by every writer of the program's files.
    if (const std::optional<std::string> fault = foundation::ReplaceFileWith(target, file.Text()))
        return refuse("the file " + Quoted(target) + " " + *fault + ".");
    result.Written = true;
    return result;
}

} // namespace tl::app
