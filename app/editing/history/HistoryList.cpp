/*
 * Keeps the operation history as raw text lines and turns it into page entries, loadable records
 * and file text. A line stays the string it was written as and is parsed afresh when it is loaded
 * or checked, while the entry list and the modifiable test need only its operation name. Reading a
 * file goes from size-bounded bytes through a line splitter to either the record check or a plain
 * copy. Saving checks the typed name, joins the lines and hands the text to one replacing write.
 * Faults travel back as message text, with an empty string or nullopt for success.
 */
#include "app/editing/history/HistoryList.h"

#include <algorithm>
#include <system_error>

#include "foundation/ApplicationFileIO.h"
#include "foundation/Classes.h"
#include "foundation/LogSession.h"
#include "foundation/SafeFiles.h"

namespace tl::app {
namespace {

using enum TOperation;

std::string Quoted(std::string_view text)
{
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    quoted += text;
    quoted += '"';
    return quoted;
}

// Why a line of a history file is no text line, or empty.
std::string CheckTextLine(std::string_view line)
{
    // The loop has no step of its own: DecodeUtf8 moves the position past the character it
    // decodes. The byte tests come first because control bytes are valid UTF-8 and would pass the
    // decoder.
    for (std::size_t at = 0; at < line.size();) {
        auto c = static_cast<unsigned char>(line[at]);
        // Text after a CR on the same line: the lines end in CR alone, which no history writer makes.
        if (c == '\r' && at + 1 < line.size())
            return "the file has CR-only line ends (history files end their lines in CR LF or LF)";
        // A CR as the very last byte falls through to this test and is refused too;
        // ForEachTextLine has already taken off the one that belongs to a CR LF end.
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return "it holds binary bytes";
        if (!foundation::DecodeUtf8(line, at))
            return "it is not UTF-8 text";
    }
    return {};
}

} // namespace

std::optional<TPanelId> HistoryLoadPanel(TOperation operation)
{
    switch (operation) {
    case opImportCollision: return TPanelId::piCollisionParameters;
    case opImportCloth:
    case opImportHair: return TPanelId::piDynamicParameters;
    case opSimulationParameters: return TPanelId::piSimulate;
    case opRigidityVerticesExtension:
    case opRigidityVerticesNeighborhood:
    case opNailToCollision:
    case opCreateElastic:
    case opCreateSoftnessPourCent:
    case opApplyCollisionDistance: return TPanelId::piForcesAndSprings;
    default: return std::nullopt;
    }
}

std::vector<THistoryEntry> THistoryList::Entries() const
{
    std::vector<THistoryEntry> entries;
    for (std::size_t i = 0; i < FHistory.size(); ++i) {
        auto name = RecordOperationName(FHistory[i]);
        if (name != OperationSchema(opChangeItemIndex).Name)
            entries.push_back({i, std::string(name)});
    }
    return entries;
}

THistoryLineLoad THistoryList::LoadLine(std::size_t lineIndex) const
{
    THistoryLineLoad load;
    if (lineIndex >= FHistory.size()) {
        load.Message = std::string(cNotCompatibleMessage) + " (the history has no line " +
                       std::to_string(lineIndex) + ")";
        return load;
    }
    auto read = ReadRecord(FHistory[lineIndex]);
    if (!read.Record) {
        load.Message = std::string(cNotCompatibleMessage) + " (line " + std::to_string(lineIndex) + ": " +
                       read.Reason + ")";
        return load;
    }
    if (read.Record->SelectedVertices()) {
        // Only the nearest "Change item index" line names the item of the selection.
        for (std::size_t i = lineIndex; i-- > 0;)
            if (RecordOperationName(FHistory[i]) == OperationSchema(opChangeItemIndex).Name) {
                auto item = ReadRecord(FHistory[i]);
                // When the nearest line does not read, the search still ends and ItemLabel stays
                // empty, so the label of an older item is not taken for this selection.
                if (item.Record)
                    load.ItemLabel = item.Record->Label(0);
                break;
            }
    }
    load.Record = std::move(read.Record);
    return load;
}

bool THistoryList::DeleteLine(std::size_t lineIndex)
{
    if (lineIndex >= FHistory.size())
        return false;
    // The lines behind the erased one move down by one, so entries taken before the call no longer
    // match and have to be fetched again.
    FHistory.erase(FHistory.begin() + static_cast<std::ptrdiff_t>(lineIndex));
    return true;
}

bool THistoryList::IsModifiable(TOperation operation)
{
    switch (operation) {
    case opChangeItemIndex:
    case opChangeNodeWeight:
    case opSelfCollisionByNeighborhood:
    case opReactToInflate:
    case opNoInflate:
    case opSelfCollision: return false;
    default: return true;
    }
}

bool THistoryList::IsModifiableLine(std::size_t lineIndex) const
{
    if (lineIndex >= FHistory.size())
        return false;
    // Only the name before "(" is looked up. A line with damaged values still counts as
    // modifiable, which lets it be replaced by a fresh one.
    const auto* schema = FindOperation(RecordOperationName(FHistory[lineIndex]));
    return schema && IsModifiable(schema->Operation);
}

bool THistoryList::ReplaceLine(std::size_t lineIndex, std::span<const std::string> written)
{
    if (lineIndex >= FHistory.size() || written.empty())
        return false;
    // With lines x, y, z, index 1 and written A, B the result is x, B, z, A. The replacement keeps
    // its index, and so do the other old lines. The span must not point into this list, as the
    // insertion may move its strings.
    FHistory[lineIndex] = written.back();
    FHistory.insert(FHistory.end(), written.begin(), written.end() - 1);
    return true;
}

std::optional<std::string> CheckSelectionIndexes(const TVertexList& list, std::size_t vertexCount)
{
    auto outside = FirstIndexOutside(list, vertexCount);
    if (!outside)
        return std::nullopt;
    return std::string(cNotCompatibleMessage) + " (vertex " + std::to_string(*outside) + " is beyond the " +
           std::to_string(vertexCount) + " vertices of the mesh)";
}

std::optional<std::size_t> FindSceneEntry(std::span<const std::string> entries, std::string_view label)
{
    // The entry goes through the same cut as the label did when it was recorded; comparing the
    // full entry text would miss because of its index and tag. When several entries share a name,
    // the first wins.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (RecordedItemName(entries[i]) == label)
            return i;
    return std::nullopt;
}

std::string HistoryFileText(std::span<const std::string> lines)
{
    std::size_t size = 0;
    for (const auto& line : lines)
        size += line.size() + 2;
    std::string text;
    text.reserve(size);
    for (const auto& line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

TRecordReadResult ReadHistoryLine(std::string_view line)
{
    std::string reason = CheckTextLine(line);
    // The text check passes an empty line, and this gives it a plainer reason than ReadRecord's
    // "it is not a record".
    if (reason.empty() && line.empty())
        reason = "the line is empty";
    if (!reason.empty())
        return {std::nullopt, std::move(reason)};
    return ReadRecord(line);
}

namespace {

/// Calls line(number, text) for every line of the text (LF or CR LF ends) until it returns false.
template <typename F> void ForEachTextLine(std::string_view text, F&& line)
{
    std::size_t lineNumber = 0;
    // A line end closes a line and does not open another: "a\n" gives one line, "a\n\nb" gives
    // three with the second empty, and empty text gives none.
    for (std::size_t start = 0; start < text.size();) {
        ++lineNumber;
        const auto end = text.find('\n', start);
        auto piece = text.substr(start, (end == std::string_view::npos ? text.size() : end) - start);
        start = end == std::string_view::npos ? text.size() : end + 1;
        if (piece.ends_with('\r'))
            piece.remove_suffix(1);
        if (!line(lineNumber, piece))
            return;
    }
}

/// The whole file within the history bound, or its fault (FaultLine 0).
THistoryFileRead ReadHistoryBytes(const std::filesystem::path& path, std::string& text)
{
    auto file = foundation::ReadFileBounded(path, cMaxHistoryFileSize);
    if (!file.Fault.empty()) {
        THistoryFileRead read;
        // The reader's fault is a sentence fragment. One that begins with "cannot" follows the
        // path directly; another kind gets "cannot be read: it" in front so that the message reads
        // as one sentence.
        read.Fault =
            Quoted(path.string()) +
            (file.Fault.starts_with("cannot") ? " " + file.Fault : " cannot be read: it " + file.Fault);
        return read;
    }
    text = std::move(file.Bytes);
    return {};
}

} // namespace

THistoryFileRead ReadHistoryText(std::string_view text)
{
    THistoryFileRead read;
    ForEachTextLine(text, [&read](std::size_t lineNumber, std::string_view line) {
        // The first bad line stops the walk. The lines before it stay in the result, and the
        // number kept is 1-based, as ForEachTextLine counts before each call.
        if (TRecordReadResult record = ReadHistoryLine(line); !record.Record) {
            read.FaultLine = lineNumber;
            read.Fault = std::move(record.Reason);
            return false;
        }
        read.Lines.emplace_back(line);
        return true;
    });
    return read;
}

THistoryFileRead ReadHistoryFile(const std::filesystem::path& path)
{
    std::string text;
    if (THistoryFileRead read = ReadHistoryBytes(path, text); !read.Ok())
        return read;
    return ReadHistoryText(text);
}

THistoryFileRead ReadHistoryFileLines(const std::filesystem::path& path)
{
    std::string text;
    THistoryFileRead read = ReadHistoryBytes(path, text);
    if (read.Ok())
        ForEachTextLine(text, [&read](std::size_t, std::string_view line) {
            read.Lines.emplace_back(line);
            return true;
        });
    return read;
}

std::optional<std::string> WriteHistoryFile(const std::filesystem::path& path, std::span<const std::string> lines)
{
    if (auto fault = foundation::ReplaceFileWith(path, HistoryFileText(lines)))
        return Quoted(path.string()) + " " + *fault;
    return std::nullopt;
}

std::optional<std::string> CheckHistoryFileName(std::string_view typedName)
{
    if (typedName.empty())
        return cEnterFileNameMessage;
    bool control = std::any_of(typedName.begin(), typedName.end(), [](char c) {
        // Without the cast, a plain char that is signed would make the bytes of a non-ASCII UTF-8
        // name negative, and they would be refused as control characters.
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
    if (control || typedName.find_first_of("/\\") != std::string_view::npos ||
        typedName.find("..") != std::string_view::npos)
        return Quoted(typedName) +
               " cannot be a history name: it must not hold \"/\", \"\\\", \"..\" or control characters.";
    return std::nullopt;
}

std::optional<std::string> SaveHistory(const std::filesystem::path& folder, std::string_view typedName,
                                       std::span<const std::string> lines)
{
    if (auto refused = CheckHistoryFileName(typedName))
        return refused;
    return WriteHistoryFile(folder / (std::string(typedName) + cHistoryFileExtension), lines);
}

std::optional<std::filesystem::path> LabelledHistoryPath(const std::filesystem::path& folder, std::string_view label)
{
    // The empty label is let through first, because the name check refuses an empty name.
    if (!label.empty() && CheckHistoryFileName(label))
        return std::nullopt;
    return folder / (std::string(label) + cHistoryFileExtension);
}

std::vector<std::string> RecordedImportNames(const std::filesystem::path& folder)
{
    return foundation::ListFileStems(folder, cHistoryFileExtension);
}

std::vector<std::string> KeepLastRecordedImports(const std::filesystem::path& folder)
{
    auto names = RecordedImportNames(folder);
    std::optional<std::string> previousStem;
    // Names come in byte order, so walking from the end meets the greatest name of a stem first;
    // that one is kept and the next with the same stem goes.
    for (std::size_t i = names.size(); i-- > 0;) {
        const auto fileName = names[i] + cHistoryFileExtension;
        std::vector<std::string_view> pieces;
        std::string_view rest = fileName;
        for (std::size_t start = 0; start <= rest.size();) {
            auto end = std::min(rest.find('_', start), rest.size());
            if (end > start)
                pieces.push_back(rest.substr(start, end - start));
            start = end + 1;
        }
        // At least three pieces are needed for a stem and its two suffixes. Shorter names such as
        // "Last.rip" are left alone and do not change the remembered stem.
        if (pieces.size() <= 2)
            continue;
        std::string stem;
        // The last two pieces are dropped: "Dress_01_02.rip" splits into "Dress", "01" and
        // "02.rip" and gives the stem "Dress". Empty pieces were not collected, so doubled
        // underscores make no difference.
        for (std::size_t p = 0; p + 2 < pieces.size(); ++p) {
            if (p > 0)
                stem += '_';
            stem += pieces[p];
        }
        // An older record the user made read-only is kept (and stays listed), as is anything that is
        // not a regular file or a link, and the log says so.
        if (previousStem == stem)
            (void)foundation::RemoveOwnedFileOrSayWhy(folder / fileName, "\"Keep last recorded imports\"");
        previousStem = std::move(stem);
    }
    // The folder is listed again instead of editing the names, so a file that could not be removed
    // still appears.
    return RecordedImportNames(folder);
}

} // namespace tl::app
