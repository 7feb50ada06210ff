#pragma once
// The per-vertex constraint commands of the "Forces and Springs" panel and of the "Vertices
// interactions" page: flags of the selected particles (fixed, host-animated, wind, inflate, force
// field), their mass and collision distance, and anchor springs to a collision item. Each checks
// everything first, then changes the world, records itself and uploads what it changed.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/editing/commands/CommandContext.h"

namespace tl::app::editing {

enum class TParticleFlag : std::uint8_t
{
    pfWind,       ///< "Apply react to wind" / "Remove react to wind"
    pfInflate,    ///< "Apply inflate" / "Remove inflate"
    pfForceField, ///< "Apply force Field" / "Remove force Field"
};

/// "Apply fixed vertices" (fixed) or "Remove fixed vertices" (not fixed). Applying also takes the
/// particles out of self collision, which removing leaves as it is.
TCommandResult SetFixedVertices(const TCommandContext& context, simulation::TSimMesh* active,
                                const TVertexSelection& selection, bool fixed);
/// Key c: the selected particles are no longer fixed; no record, no second memory.
TCommandResult ReleaseFixedVertices(const TCommandContext& context, simulation::TSimMesh* active,
                                    const TVertexSelection& selection);
/// The wind, inflate and force-field flags of the selected particles.
TCommandResult SetParticleFlag(const TCommandContext& context, simulation::TSimMesh* active,
                               const TVertexSelection& selection, TParticleFlag flag, bool on);

/// "Animated by Host": where the host's frames of the actor come from.
struct THostAnimationSource
{
    std::filesystem::path ExchangeFolder;
    /// The name the host's recording of the item goes under: the Scene import entry without its
    /// kind tag, from after its first ":" when it holds one (at most 100 characters).
    std::string Place;
    std::int32_t TimelineMax = 0; ///< maximum position of the timeline
};
struct TAnimatedByHostResult : TCommandResult
{
    bool ShowSourceInHost = false; ///< no frames file of the right size: the host delivers them
};
/// The selected particles follow the host's vertices; the actor reads its frames from
/// ExchangeFolder/Place".jyx" when that file holds vertex count x (TimelineMax + 2) frames.
TAnimatedByHostResult SetAnimatedByHost(const TCommandContext& context, simulation::TSimMesh* active,
                                        const TVertexSelection& selection,
                                        const THostAnimationSource& source);

/// Node weight "Apply" (weighted): mass := old + (weight - old) x w.
TCommandResult ApplyNodeWeight(const TCommandContext& context, simulation::TSimMesh* active,
                               const TVertexSelection& selection, float nodeWeight);
/// Collision dist "Apply" (weighted): override := D + (distance - D) x w, D the item distance of the
/// Collision parameters panel.
TCommandResult ApplyCollisionDistance(const TCommandContext& context, simulation::TSimMesh* active,
                                      const TVertexSelection& selection, float distance, float panelDistance);

/// Asks which collision item to nail to, given the names offered; nullopt when cancelled.
using TItemChooser = std::function<std::optional<std::int32_t>(const std::vector<std::string>& names)>;
/// The names the chooser offers (every collision item not named "Layer") and their world indices.
struct TItemChoices
{
    std::vector<std::string> Names;
    std::vector<std::int32_t> Items;
};
[[nodiscard]] TItemChoices NailTargetChoices(const simulation::TSimulationWorld& world);

/// "Nail to collision" (weighted): one anchor spring from each listed particle to the nearest vertex
/// of the target item, slack 1 + (soft - 1) x w. With one collision item it is the target; with more
/// the chooser decides (a cancel ends the command with nothing changed).
TCommandResult NailToCollision(const TCommandContext& context, simulation::TSimMesh* active,
                               const TVertexSelection& selection, float soft, const TItemChooser& chooser);

/// The "Vertices interactions" page's taken vertices and the connection sets.
struct TInteractionSets
{
    simulation::TDynamicActor* Actor = nullptr;
    std::vector<std::int32_t> ClothVertices;
    simulation::TCollisionItem* Item = nullptr;
    std::vector<std::int32_t> ItemVertices;
    std::vector<std::int32_t> ConnectionSet1, ConnectionSet2;
};

/// "Cloth vertices selection" and "Collision vertices selection".
TCommandResult TakeClothVertices(const TCommandContext& context, simulation::TSimMesh* active,
                                 const TVertexSelection& selection, TInteractionSets& sets);
TCommandResult TakeCollisionVertices(const TCommandContext& context, simulation::TSimMesh* active,
                                     const TVertexSelection& selection, TInteractionSets& sets);
/// The page's "Nail to collision": an anchor group "Nail to collision group" holding one anchor per
/// taken cloth vertex to the nearest taken item vertex, slack `soft`.
TCommandResult NailInteractionVertices(const TCommandContext& context, const TInteractionSets& sets,
                                       float soft);
/// "Release nails": the anchors of every anchor group are switched off (the panel's own nails stay).
TCommandResult ReleaseNails(const TCommandContext& context);

inline constexpr const char* cNailGroupName = "Nail to collision group";

} // namespace tl::app::editing
