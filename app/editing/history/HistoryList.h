#pragma once
// The operation history as the Simulation history page sees it: the list of record lines, its
// entries ("3:Fixed vertices"), the line a click loads, deletion, the in-place rewrite of "Modify
// the line", and the history files (".rip") in the recorded-imports folder. Files are UTF-8 text
// with CRLF line ends; every line read is checked as a record before the history takes it.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/controls/Panels.h"
#include "app/editing/history/OperationRecords.h"

namespace tl::app {

inline constexpr const char* cHistoryFileExtension = ".rip";
inline constexpr const char* cLastHistoryFile = "Last.rip";
inline constexpr const char* cRestoreHistoryFile = "Restore.rip";
inline constexpr const char* cNotCompatibleMessage = "This RIP file is not compatible.";
inline constexpr const char* cEnterFileNameMessage = "Please enter a name for the file!";
inline constexpr std::uintmax_t cMaxHistoryFileSize = 512u << 20; ///< bytes

struct THistoryEntry
{
    std::size_t LineIndex = 0;
    std::string Name;
    /// The text of the list entry: the line index, ":", the operation name.
    [[nodiscard]] std::string Caption() const { return std::to_string(LineIndex) + ":" + Name; }
};

/// The panel a loaded line opens and whose controls it sets, for the operations the page loads
/// into controls (the imports, the simulation parameters and the commands of the Forces and
/// Springs panel); nullopt for the others, which set no control. The line sets every pair's
/// control but the vertex lists and "Soft selection", which is only remembered and applied after
/// the selection.
[[nodiscard]] std::optional<TPanelId> HistoryLoadPanel(TOperation operation);

/// What a click on an entry loads: the record, or why it cannot be loaded.
struct THistoryLineLoad
{
    std::optional<TRecord> Record;
    std::string Message; ///< cNotCompatibleMessage followed by the reason, when Record is empty
    /// The label of the nearest earlier "Change item index" line, when the record carries a
    /// selection and that line reads.
    std::optional<std::string> ItemLabel;
};

class THistoryList
{
public:
    [[nodiscard]] const std::vector<std::string>& Lines() const { return FHistory; }
    void Add(std::string line) { FHistory.push_back(std::move(line)); }
    void Assign(std::vector<std::string> lines) { FHistory = std::move(lines); }
    void Clear() { FHistory.clear(); }

    /// Every line but the "Change item index" ones, with its line index.
    [[nodiscard]] std::vector<THistoryEntry> Entries() const;
    /// Reads line n for the page; an index outside the history is refused like a damaged line.
    [[nodiscard]] THistoryLineLoad LoadLine(std::size_t lineIndex) const;
    /// Removes line n; false when there is no such line.
    bool DeleteLine(std::size_t lineIndex);
    /// Whether "Modify the line" rewrites lines of that operation.
    [[nodiscard]] static bool IsModifiable(TOperation operation);
    /// Whether "Modify the line" rewrites line n (a known, modifiable operation).
    [[nodiscard]] bool IsModifiableLine(std::size_t lineIndex) const;
    /// Puts the last of the lines a writer produced in place of line n and appends the others
    /// ("Generate springs" leaves its "Change item index" line at the end). False, and nothing
    /// changed, when line n does not exist or nothing was written.
    bool ReplaceLine(std::size_t lineIndex, std::span<const std::string> written);

private:
    std::vector<std::string> FHistory;
};

/// The message for a vertex list that names a vertex the mesh does not have, or nullopt.
[[nodiscard]] std::optional<std::string> CheckSelectionIndexes(const TVertexList& list, std::size_t vertexCount);

/// The first scene-list entry whose recorded name (RecordedItemName) equals the label.
[[nodiscard]] std::optional<std::size_t> FindSceneEntry(std::span<const std::string> entries,
                                                        std::string_view label);

/// A history file read back: the lines before the first fault, and the fault.
struct THistoryFileRead
{
    std::vector<std::string> Lines;
    std::size_t FaultLine = 0; ///< 1-based line of the fault; 0 when the file read whole
    std::string Fault;         ///< the reason, or the file-level error when FaultLine is 0
    [[nodiscard]] bool Ok() const { return Fault.empty(); }
};

[[nodiscard]] std::string HistoryFileText(std::span<const std::string> lines);
[[nodiscard]] THistoryFileRead ReadHistoryText(std::string_view text);
[[nodiscard]] THistoryFileRead ReadHistoryFile(const std::filesystem::path& path);
/// The file's lines as they stand, none of them read as a record (a panel load reads only the lines
/// of its panel's operations); a file that cannot be read gives its fault with FaultLine 0.
[[nodiscard]] THistoryFileRead ReadHistoryFileLines(const std::filesystem::path& path);
/// One line of a history file read as a record: text, not empty, a record it knows.
[[nodiscard]] TRecordReadResult ReadHistoryLine(std::string_view line);
/// Writes under a temporary name and renames; the error text, or nullopt on success.
[[nodiscard]] std::optional<std::string> WriteHistoryFile(const std::filesystem::path& path,
                                                          std::span<const std::string> lines);

/// Why a typed history name cannot be used (empty, a path separator, "..", a control character),
/// or nullopt.
[[nodiscard]] std::optional<std::string> CheckHistoryFileName(std::string_view typedName);

/// "Save" of the page: the typed name checked, then the lines written to folder/name.rip. The
/// message to show (the name refused or the file not written), or nullopt when saved.
[[nodiscard]] std::optional<std::string> SaveHistory(const std::filesystem::path& folder, std::string_view typedName,
                                                     std::span<const std::string> lines);
/// The file of the history labelled by the hair's or the cloth's label, written at close: ".rip"
/// for an empty label; nullopt for a label that would leave the folder (a path separator, "..").
[[nodiscard]] std::optional<std::filesystem::path> LabelledHistoryPath(const std::filesystem::path& folder,
                                                                       std::string_view label);

/// Of the files stem_a_b.rip sharing a stem only the greatest name stays, and any the user made
/// read-only; names in byte order. Returns the remaining names without ".rip".
std::vector<std::string> KeepLastRecordedImports(const std::filesystem::path& folder);
/// The "*.rip" names of the folder without ".rip", in byte order.
[[nodiscard]] std::vector<std::string> RecordedImportNames(const std::filesystem::path& folder);

} // namespace tl::app
