#pragma once
// An ini file held as its lines, so that a rewrite changes only the keys written and keeps every
// other line (unknown keys and sections, comments, damaged lines) byte for byte and in place.
// Sections and keys match without regard to ASCII case; the first of duplicates wins.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
    static constexpr std::size_t cNoLine = std::size_t(-1);

    struct TLine
    {
        std::string Raw;
        TIniLineKind Kind = TIniLineKind::ilOther;
        std::string Name;  ///< section name or key, trimmed
        std::string Value; ///< entries only, trimmed
    };
    /// The first section of a name, with its entries by folded key (the first of duplicates).
    struct TSectionIndex
    {
        std::size_t Line = cNoLine;
        std::size_t LastEntry = cNoLine; ///< where a new entry goes after; the section line when none
        std::unordered_map<std::string, std::size_t> Entries;
    };
    static TLine ParseLine(std::string raw);
    /// Puts a new line after the given one (at the end for cNoLine) and indexes it.
    std::size_t AddLine(TLine line, std::size_t after, TSectionIndex* section);
    [[nodiscard]] const TSectionIndex* FindSection(std::string_view section) const;

    // Lines are kept in the order they were made and chained in file order, so a new key goes in
    // the middle of a large file without moving the lines after it, and every lookup is hashed.
    std::vector<TLine> FLines;
    std::vector<std::size_t> FNext; ///< the line after each in the file; cNoLine for the last
    std::size_t FFirst = cNoLine;
    std::size_t FLast = cNoLine;
    std::unordered_map<std::string, TSectionIndex> FSections; ///< by folded name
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
