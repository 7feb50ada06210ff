#pragma once
// Which parts of a cloth collide with what: the layer item (the cloth itself as a moving collision
// item for an inner region of it), the no-collide commands, self collision for a selection, and the
// connection sets that tie two vertex sets of the cloth together with connection springs.
#include <cstdint>
#include <functional>
#include <vector>

#include "app/editing/commands/CommandContext.h"
#include "app/editing/commands/ConstraintCommands.h"

namespace tl::app::editing {

inline constexpr std::int32_t cMaxCollisionItems = 5;
inline constexpr std::int32_t cNoCollideMargin = 100; ///< vertices that must stay colliding

struct TLayerResult : TCommandResult
{
    simulation::TCollisionItem* Item = nullptr; ///< the new item named "Layer"
    std::vector<std::int32_t> Border; ///< B: the border band, for the second memory and "Memory1.verts"
    std::vector<std::int32_t> Inner;  ///< I = S without B: the vertices that collide, the first memory
};

/// "Add layer" with S the selection: the cloth becomes a collision item "Layer" whose collision
/// surface is the cloth outside S and its border band B; only the particles of S without B collide
/// with it. Layer mode is switched on once the checks passed. The record lists S, so that a replay
/// rebuilds the same layer.
TLayerResult AddLayer(const TCommandContext& context, simulation::TSimMesh* active,
                      const TVertexSelection& selection, float collisionDistance, std::int32_t searchExtent);

/// Called by the engine for the layer item `index` on every constraint iteration in layer mode: the
/// item takes its source cloth's vertex positions (never another mesh's, and no more vertices than
/// both have), then its normals and grid. In GPU mode the positions go to the item's slot.
void SyncLayerItem(const TCommandContext& context, std::int32_t index);

/// "No collide for current cloth": the selected particles collide with no collision item.
TCommandResult NoCollideForCloth(const TCommandContext& context, simulation::TSimMesh* active,
                                 const TVertexSelection& selection);
/// "No collide for current collision": the selected vertices leave the item's collision grid.
TCommandResult NoCollideForCollision(const TCommandContext& context, simulation::TSimMesh* active,
                                     const TVertexSelection& selection);
/// "No self collide for current cloth".
TCommandResult NoSelfCollideForCloth(const TCommandContext& context, simulation::TSimMesh* active,
                                     const TVertexSelection& selection);
/// "Self collision by extension" (or "by neighborhood"): self collision on for the actor, its lists
/// built for the selection, or for the whole actor when nothing is selected. The window then ticks
/// " Apply distance".
TCommandResult BuildSelfCollisionForSelection(const TCommandContext& context, simulation::TSimMesh* active,
                                              const TVertexSelection& selection, bool byNeighbourhood,
                                              float detectionDistance);

/// "Connection-set 1" / "Connection-set 2" (append false) and the "Add" beside each (append true).
TCommandResult SetConnectionSet(simulation::TSimMesh* active, const TVertexSelection& selection,
                                TInteractionSets& sets, std::int32_t which, bool append);
/// "Attach connection-sets": a connection spring (state 2, slack 0.01) from set1[i] to set2[i] for
/// every i both sets hold; the spring count is committed.
TCommandResult AttachConnectionSets(const TCommandContext& context, const TInteractionSets& sets);
/// "Release connection-sets": every connection spring is switched off (kept in the array).
TCommandResult ReleaseConnectionSets(const TCommandContext& context);

inline constexpr float cConnectionSlack = 0.01f;

} // namespace tl::app::editing
