#pragma once
// The "Vertices by RIP files" page without widgets: the lines of the last history file opened
// there, its entries, and what a click on an entry selects: the vertex list of the record and the
// item named by the nearest earlier "Change item index" line. A file is taken whole or not at all;
// every index is checked against the active mesh before a point is painted.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/editing/history/HistoryList.h"

namespace tl::app {

inline constexpr const char* cTooManyVerticesMessage = "This selection has too many vertices!";

/// What a click on an entry selects.
struct TRipChoice
{
    /// The label of the nearest earlier "Change item index" line: the item to make active first.
    std::optional<std::string> ItemLabel;
    /// The record's "Selected vertices"; nullopt when the record carries none (nothing happens).
    std::optional<TVertexList> Vertices;
};

class TRipVerticesPage
{
public:
    /// Reads the file into the page's lines. A file that does not read whole is refused with the
    /// message and the lines of the last file stay.
    [[nodiscard]] std::optional<std::string> Open(const std::filesystem::path& file);
    void Assign(std::vector<std::string> lines) { FLines.Assign(std::move(lines)); }
    /// FRipVerticesLines.
    [[nodiscard]] const std::vector<std::string>& Lines() const { return FLines.Lines(); }
    /// Every line but the "Change item index" ones, as the history page lists them.
    [[nodiscard]] std::vector<THistoryEntry> Entries() const { return FLines.Entries(); }
    [[nodiscard]] TRipChoice Choose(std::size_t lineIndex) const;

private:
    THistoryList FLines;
};

/// nullopt when every index names a vertex of the mesh (a selection of the whole mesh included),
/// else the message: the points stay empty.
[[nodiscard]] std::optional<std::string> CheckRipSelection(const TVertexList& indexes,
                                                           std::size_t vertexCount);

} // namespace tl::app
