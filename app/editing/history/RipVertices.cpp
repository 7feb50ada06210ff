/*
 * Loads a history file into the page's lines, turns a clicked line into the item and vertices it
 * selects, and tests those vertices against a mesh's vertex count.
 */
#include "app/editing/history/RipVertices.h"

namespace tl::app {

std::optional<std::string> TRipVerticesPage::Open(const std::filesystem::path& file)
{
    THistoryFileRead read = ReadHistoryFile(file);
    // A FaultLine of 0 marks a fault tied to no line, so its text is returned alone.
    if (!read.Ok())
        return read.FaultLine == 0 ? read.Fault
                                   : std::string(cNotCompatibleMessage) + " (line " +
                                         std::to_string(read.FaultLine) + ": " + read.Fault + ")";
    FLines.Assign(std::move(read.Lines));
    return std::nullopt;
}

TRipChoice TRipVerticesPage::Choose(std::size_t lineIndex) const
{
    TRipChoice choice;
    THistoryLineLoad load = FLines.LoadLine(lineIndex);
    if (!load.Record)
        return choice;
    // The label goes out only together with a list, so a record without vertices leaves both
    // fields empty.
    if (const TVertexList* list = load.Record->SelectedVertices()) {
        choice.Vertices = *list;
        choice.ItemLabel = std::move(load.ItemLabel);
    }
    return choice;
}

std::optional<std::string> CheckRipSelection(const TVertexList& indexes, std::size_t vertexCount)
{
    // Only an index beyond the mesh is refused: a list as long as the mesh is a full selection.
    if (FirstIndexOutside(indexes, vertexCount))
        return std::string(cTooManyVerticesMessage);
    return std::nullopt;
}

} // namespace tl::app
