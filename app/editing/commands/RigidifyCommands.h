#pragma once
// The commands that change the spring model of the selected region of a cloth or hair actor:
// "Rigidify" by vertices extension and by vertices neighbourhood add stiffening springs (each
// listed vertex to the vertices around it), "Scale and Softness (%)" scales rest lengths or slacks
// inside the selection. A Rigidify stopped at the memory limit leaves the springs as they were.
#include <cstdint>
#include <optional>

#include "app/editing/commands/CommandContext.h"

namespace tl::app::editing {

struct TRigidifyExtensionParameters
{
    std::int32_t Count = 3; ///< rings, 1 .. 12
    float Softness = 0.01f; ///< slack of a fully selected vertex's springs
    bool SpringReduction = false;
};
TCommandResult RigidifyByExtension(const TCommandContext& context, simulation::TSimMesh* active,
                                   const TVertexSelection& selection,
                                   const TRigidifyExtensionParameters& parameters);

struct TRigidifyNeighborhoodParameters
{
    float Distance = 1.0f;
    float Softness = 0.1f;
    bool UseDistanceMin = false;
    float DistanceMin = 0.5f;
    bool SelectionOnly = false; ///< "Selection": only pairs of listed vertices
    bool NeighborsOnly = false; ///< "Neighbors": only pairs from a listed to an unlisted vertex
    bool SpringReduction = false;
};
TCommandResult RigidifyByNeighborhood(const TCommandContext& context, simulation::TSimMesh* active,
                                      const TVertexSelection& selection,
                                      const TRigidifyNeighborhoodParameters& parameters);

/// The Ctrl click on the neighbourhood "Rigidify": "Distance" := 8 x the mean edge length around
/// the listed vertices, "Softness" := 0.01. Nothing else changes.
struct TNeighborhoodSuggestion
{
    float Distance = 0.0f;
    float Softness = 0.01f;
};
struct TNeighborhoodSuggestionResult : TCommandResult
{
    std::optional<TNeighborhoodSuggestion> Suggestion;
};
TNeighborhoodSuggestionResult SuggestNeighborhoodParameters(simulation::TSimMesh* active,
                                                            const TVertexSelection& selection);

struct TScaleSoftnessParameters
{
    std::int32_t PerCent = 90; ///< 10 .. 1000
    bool Horizontal = false;
    bool Vertical = false;
    bool Scale = true; ///< "Scale" (rest lengths) or "Softness" (slacks)
};
/// The springs of the active cloth actor with both ends listed (every one of its springs when every
/// point is listed) are scaled by 1 + (PerCent / 100 - 1) x w, w the weight of the first end.
TCommandResult ApplyScaleSoftness(const TCommandContext& context, simulation::TSimMesh* active,
                                  const TVertexSelection& selection,
                                  const TScaleSoftnessParameters& parameters);

/// |y| of the unit vector from the lower end to the upper one: 0 horizontal, 1 vertical, 0 when the
/// ends meet.
[[nodiscard]] float SpringVerticality(const simulation::TSimulationWorld& world, std::int32_t spring);
/// sqrt(1 - V x V).
[[nodiscard]] float SpringHorizontality(const simulation::TSimulationWorld& world, std::int32_t spring);

} // namespace tl::app::editing
