#pragma once
// An ini file held as its lines, so that a rewrite changes only the keys written and keeps every
// other line (unknown keys and sections, comments, damaged lines) byte for byte and in place.
// Sections and keys match without regard to ASCII case; the first of duplicates wins.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tl::app {

/// Files beyond this size are not settings files: they are neither read nor overwritten.
inline constexpr std::uintmax_t cMaxIniFileSize = 16u << 20; ///< bytes

enum class TIniLineKind : std::uint8_t
{
    ilOther, ///< blank, comment or anything unreadable: kept as it stands
    ilSection,
    ilEntry
};

class TIniFile
{
public:
    /// Splits a text at CR LF, LF or a lone CR; the first line end found is the one written back.
    [[nodiscard]] static TIniFile FromText(std::string_view text);

    /// The value of a key with blanks around it removed; none when the section or key is absent.
    [[nodiscard]] std::optional<std::string> ReadString(std::string_view section, std::string_view key) const;

    /// Sets a key: an existing entry is rewritten in place, a new one goes after the last entry of
    /// its section, a new section at the end. Refuses (returns false, changes nothing) a section,
    /// key or value that the file could not hold: a line end or NUL in any, '=' or a leading '['
    /// in a key, ']' in a section name, or blanks around a name.
    [[nodiscard]] bool WriteString(std::string_view section, std::string_view key, std::string_view value);

    [[nodiscard]] std::string Text() const;

private:
    static constexpr std::uint32_t cNoLine = std::uint32_t(-1);
    static constexpr std::uint32_t cSectionKey = std::uint32_t(-2); ///< the Section of a section line

    /// A line as views into the text it was read from or into the text of a line written since;
    /// both stores keep their bytes in place, so the views stay valid.
    struct TLine
    {
        std::string_view Raw;
        std::string_view Name;  ///< section name or key, trimmed
        std::string_view Value; ///< entries only, trimmed
        TIniLineKind Kind = TIniLineKind::ilOther;
        bool Indexed = false;
        std::uint32_t Section = cNoLine;   ///< entries: the first-of-its-name section line they belong to
        std::uint32_t LastEntry = cNoLine; ///< indexed sections: where a new entry goes after
        std::uint32_t Next = cNoLine;      ///< the line after this one in the file
    };
    [[nodiscard]] static TLine ParseLine(std::string_view raw);
    /// A copy of the text that lives as long as any copy of this file.
    std::string_view Keep(std::string text);
    /// Puts a new line after the given one (at the end for cNoLine) and returns its index.
    std::uint32_t AddLine(TLine line, std::uint32_t after);
    [[nodiscard]] static std::uint64_t Hash(std::uint32_t section, std::string_view name);
    /// The line of the key in the section line's section (cSectionKey: of the section itself).
    [[nodiscard]] std::uint32_t Find(std::uint32_t section, std::string_view name) const;
    /// Indexes the line under (section, its name) unless that name is indexed already.
    bool Index(std::uint32_t line, std::uint32_t section);
    void Rehash(std::size_t slots);

    // The text as read stays one block; lines point into it and are chained in file order, so a
    // new key goes in the middle of a large file without moving anything, and every lookup goes
    // through an open-addressed table of line numbers.
    std::shared_ptr<const std::string> FText;
    std::shared_ptr<std::deque<std::string>> FWritten; ///< the text of lines made since
    std::vector<TLine> FLines;
    std::vector<std::uint32_t> FSlots; ///< line + 1, 0 free; a power of two long
    std::size_t FIndexed = 0;
    std::uint32_t FFirst = cNoLine;
    std::uint32_t FLast = cNoLine;
    std::string FLineEnd = "\n";
    bool FByteOrderMark = false;
};

enum class TIniFileState : std::uint8_t
{
    ifsMissing, ///< no file: read as a file without keys
    ifsLoaded,
    ifsUnreadable, ///< present but not readable (rights, a folder, too large): not to be overwritten
};

struct TIniReadResult
{
    TIniFile File;
    TIniFileState State = TIniFileState::ifsMissing;
    std::string Message; ///< why an unreadable file was not read
};

/// Reads a whole ini file; never throws.
[[nodiscard]] TIniReadResult ReadIniFile(const std::filesystem::path& path);

struct TIniWriteResult
{
    bool Written = false;
    std::string Message; ///< why nothing was written
};

/// Writes the text under a temporary name in the file's folder, flushes it to the disk and renames
/// it over the file (through a symbolic link to its target, as the link's text names it, even when
/// that file does not exist yet), keeping the file's permissions. A file
/// without write permission is reported and left alone; on any failure the old file is untouched.
[[nodiscard]] TIniWriteResult WriteIniFile(const std::filesystem::path& path, const TIniFile& file);

} // namespace tl::app
