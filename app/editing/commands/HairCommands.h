#pragma once
// Hair attachment: the head region on the collision item the hair belongs to (by hand, thinned to
// the sparsest vertices, or from a ".hrv" figure preset), the hair vertices near it, and one anchor
// spring from each selected hair vertex to the nearest head vertex. Presets are read whole and
// checked before any of their indices is used.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/editing/commands/CommandContext.h"

namespace tl::app::editing {

inline constexpr float cSparsestRadius = 0.5f; ///< neighbourhood counted by KeepSparsestVertices
inline constexpr std::uintmax_t cMaxPresetBytes = 64u << 20; ///< larger ".hrv" files are refused
inline constexpr std::string_view cPresetDoesNotFit =
    "This hair selection cannot be used with the current collision-item!";
inline constexpr std::string_view cNoHairActor = "A hair-actor must be imported before using this function!";

/// The list is replaced by its min(n + 1, size) vertices with the fewest item vertices within 0.5 of
/// them, ties to the lower index.
[[nodiscard]] std::vector<std::int32_t> KeepSparsestVertices(const simulation::TSimMesh& item,
                                                             std::vector<std::int32_t> list, std::int32_t n);

/// The vertices a command selects for the window to paint.
struct TFoundVerticesResult : TCommandResult
{
    std::vector<std::int32_t> Vertices; ///< ascending, without repeats
};

/// "Compute head vertices": the active collision item becomes the hair's base item and the selection
/// is thinned to the sparsest `usingCount` + 1 vertices.
TFoundVerticesResult ComputeHeadVertices(const TCommandContext& context, simulation::TSimMesh* active,
                                         const TVertexSelection& selection, std::int32_t usingCount);
/// "Show hair vertices": the selected vertices of the base item become the hair's head vertices;
/// the hair vertices closer than the distance to one of them are found.
TFoundVerticesResult ShowHairVertices(const TCommandContext& context, const TVertexSelection& headSelection,
                                      float selectionDistance);
/// A change of "Selection distance": the hair vertices found again around the same head vertices.
TFoundVerticesResult HairSelectionDistanceChange(const TCommandContext& context, float selectionDistance);
/// "Generate springs and Finish" (weighted): one anchor spring from each listed hair vertex to the
/// nearest head vertex, slack 1 + (softness - 1) x w. Records "Change item index" and "Generate
/// springs". `currentCollision` is the label recorded for the base item.
TCommandResult GenerateHairSprings(const TCommandContext& context, const TVertexSelection& selection,
                                   float softness, const std::string& currentCollision);
/// "Select vertices from collision" of the hair assistant: the cloth actor's vertices within 0.5 of
/// the selected vertices of the first collision item.
TFoundVerticesResult SelectVerticesFromCollision(const TCommandContext& context,
                                                 const TVertexSelection& selection);

/// The refusal of a typed preset name (empty, a path separator or ".."), or empty when it is usable.
[[nodiscard]] std::string CheckPresetName(std::string_view name);
/// Enter in the presets box: the vertices, ascending, one per CR LF line, as folder/name".hrv".
TCommandResult SaveHairPreset(const std::filesystem::path& folder, std::string_view name,
                              std::vector<std::int32_t> vertices);
/// The vertices of a preset file, every line checked (an integer, a vertex of an item of
/// `pointCount` vertices) before any is returned. What is no regular file, or holds more than
/// cMaxPresetBytes, is refused unread, the message saying what it is.
TFoundVerticesResult ReadHairPreset(const std::filesystem::path& file, std::int32_t pointCount);
/// A click in the presets box: the preset's vertices on the active collision item, which becomes the
/// hair's base item.
TFoundVerticesResult LoadHairPreset(const TCommandContext& context, simulation::TSimMesh* active,
                                    const std::filesystem::path& folder, std::string_view name);

} // namespace tl::app::editing
