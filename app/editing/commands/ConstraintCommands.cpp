/*
 * Carries out the commands that pin, flag, reweight or nail the selected vertices of a cloth or
 * hair actor. The commands on the active actor begin with CheckedActor, then write the world's
 * particle arrays at FParticleBase plus the vertex index, and upload what they changed. The
 * nailing commands add anchor springs inside a memory-checked loop and undo them if it stops.
 * Nailing between two picked sets takes three calls: TakeClothVertices and TakeCollisionVertices
 * fill a TInteractionSets in either order, and NailInteractionVertices then reads it. ReleaseNails
 * switches off the anchors that belong to groups.
 */
#include "app/editing/commands/ConstraintCommands.h"

#include <array>
#include <system_error>

#include "simulation/EngineRoutines.h"

namespace tl::app::editing {

using simulation::TDynamicActor;
using simulation::TGpuBuffer;
using simulation::TParticleArrays;

namespace {

constexpr std::string_view cSelectCollisionVertices =
    "You must select some collision-item vertices before pressing this button!";

TCommandResult DoneResult()
{
    TCommandResult result;
    result.Done = true;
    return result;
}

// Must stay paired with FlagBuffer: SetParticleFlag writes the array chosen here and uploads the
// buffer chosen there, so a new flag needs a case in both. Anything but wind and inflate ends at
// the force field array.
std::vector<std::uint8_t>& FlagArray(TParticleArrays& p, TParticleFlag flag)
{
    switch (flag) {
    case TParticleFlag::pfWind:
        return p.FReactsToWind;
    case TParticleFlag::pfInflate:
        return p.FReactsToInflate;
    case TParticleFlag::pfForceField:
        break;
    }
    return p.FInForceField;
}

TGpuBuffer FlagBuffer(TParticleFlag flag)
{
    switch (flag) {
    case TParticleFlag::pfWind:
        return TGpuBuffer::gbWindFlags;
    case TParticleFlag::pfInflate:
        return TGpuBuffer::gbInflateFlags;
    case TParticleFlag::pfForceField:
        break;
    }
    return TGpuBuffer::gbForceFieldFlags;
}

// Vertex indices are local to the actor, while the arrays hold the particles by world index:
// vertex 7 of an actor whose base is 1000 sets entry 1007. The vertices must have passed
// CheckedActor, since nothing is tested here. Soft-selection weights play no part; each listed
// vertex gets the full flag.
void SetFlags(std::vector<std::uint8_t>& flags, const TDynamicActor& actor,
              std::span<const std::int32_t> vertices, bool on)
{
    for (std::int32_t v : vertices)
        flags[std::size_t(actor.FParticleBase + v)] = on ? 1 : 0;
}

} // namespace

// Serves both setting and removing the pin, but only setting is recorded in the history. The
// selection is kept either way.
TCommandResult SetFixedVertices(const TCommandContext& context, simulation::TSimMesh* active,
                                const TVertexSelection& selection, bool fixed)
{
    TCommandResult refusal;
    TDynamicActor* actor = CheckedActor(active, selection, cSelectClothVertices, cMustBeClothBang, refusal);
    if (actor == nullptr)
        return refusal;
    TParticleArrays& p = context.World.FParticles;
    SetFlags(p.FIsPinned, *actor, selection.Vertices, fixed);
    if (fixed) // a fixed particle never self-collides; removing the pin keeps that
        SetFlags(p.FNoSelfCollision, *actor, selection.Vertices, true);
    if (fixed)
        context.WriteRecord(RecordVertexOperation(TOperation::opFixedVertices, selection.FullySelected()));
    // Both buffers go up in either direction, although removing a pin changes only the first
    // array.
    const std::array uploads{TGpuBuffer::gbPinnedFlags, TGpuBuffer::gbNoSelfCollisionFlags};
    context.UploadBuffers(uploads);
    TCommandResult result = DoneResult();
    result.KeepSelection = true;
    return result;
}

// Clears the pins alone: the no-self-collision flags that SetFixedVertices set stay as they are.
// Unlike that command with fixed false, it does not ask for the selection to be kept.
TCommandResult ReleaseFixedVertices(const TCommandContext& context, simulation::TSimMesh* active,
                                    const TVertexSelection& selection)
{
    TCommandResult refusal;
    TDynamicActor* actor = CheckedActor(active, selection, cSelectClothVertices, cMustBeCloth, refusal);
    if (actor == nullptr)
        return refusal;
    SetFlags(context.World.FParticles.FIsPinned, *actor, selection.Vertices, false);
    const std::array uploads{TGpuBuffer::gbPinnedFlags};
    context.UploadBuffers(uploads);
    return DoneResult();
}

TCommandResult SetParticleFlag(const TCommandContext& context, simulation::TSimMesh* active,
                               const TVertexSelection& selection, TParticleFlag flag, bool on)
{
    TCommandResult refusal;
    TDynamicActor* actor = CheckedActor(active, selection, cSelectClothVertices, cMustBeCloth, refusal);
    if (actor == nullptr)
        return refusal;
    SetFlags(FlagArray(context.World.FParticles, flag), *actor, selection.Vertices, on);
    const std::array uploads{FlagBuffer(flag)};
    context.UploadBuffers(uploads);
    // Of the three flags only inflate has a record here, with separate operations for on and off;
    // wind and force field changes leave no line in the history.
    if (flag == TParticleFlag::pfInflate)
        context.WriteRecord(RecordVertexOperation(on ? TOperation::opReactToInflate : TOperation::opNoInflate,
                                                  selection.FullySelected()));
    return DoneResult();
}

// Pins the vertices to an animation from the host, read from a frames file when a complete one
// exists. The failures that return early come before the first change to the actor or the
// particles, so a refusal leaves both untouched.
TAnimatedByHostResult SetAnimatedByHost(const TCommandContext& context, simulation::TSimMesh* active,
                                        const TVertexSelection& selection, const THostAnimationSource& source)
{
    TAnimatedByHostResult result;
    // The result itself serves as the refusal: CheckedActor fills its message part, and
    // ShowSourceInHost is left as it was.
    TDynamicActor* actor = CheckedActor(active, selection, cSelectClothVertices, cMustBeCloth, result);
    if (actor == nullptr)
        return result;
    // The frames file is adopted only when it holds every frame of the timeline; otherwise it is
    // closed again at once and the host is asked to deliver the frames during the run.
    const std::filesystem::path file = source.ExchangeFolder / (source.Place + ".jyx");
    std::unique_ptr<simulation::TUntypedFile> frames;
    std::error_code error;
    // The overload with an error code makes a missing or unreachable folder read as "no file"
    // instead of throwing. Only a file that exists but fails to open is reported as an error.
    if (!source.Place.empty() && std::filesystem::is_regular_file(file, error)) {
        try {
            frames =
                std::make_unique<simulation::TUntypedFile>(file, simulation::TUntypedFile::TOpenMode::omRead);
        } catch (const std::exception& e) {
            result.Message = std::string("The host animation file cannot be read: ") + e.what();
            return result;
        }
        // Widening to 64 bits before multiplying keeps long timelines from overflowing. An actor
        // of 100 vertices with TimelineMax 50 needs 100 * 52 * 12 = 62,400 bytes, and any other
        // size turns the file down.
        const std::int64_t expected =
            std::int64_t(actor->VertexCount()) * (std::int64_t(source.TimelineMax) + 2) * 12;
        // A TimelineMax of -2 would make the expected size 0, which an empty file would match, so
        // values below -1 are ruled out on their own.
        if (source.TimelineMax < -1 || frames->Size() != expected)
            frames.reset();
    }
    if (frames) {
        // Ownership of the open file passes to the actor, so it stays open after this command
        // returns.
        actor->FHostAnimationFile = std::move(frames);
        actor->FHostAnimated = true;
    } else {
        result.ShowSourceInHost = true;
    }
    actor->FAnimatedByHost = true;
    // Gives the actor one zeroed entry per vertex, whether the frames come from the file or from
    // the host, and drops what an earlier call left there.
    actor->FHostFrameVertices.assign(std::size_t(actor->VertexCount()), {0.0f, 0.0f, 0.0f});
    TParticleArrays& p = context.World.FParticles;
    SetFlags(p.FIsPinned, *actor, selection.Vertices, true);
    SetFlags(p.FNoSelfCollision, *actor, selection.Vertices, true);
    SetFlags(p.FAnimatedByHost, *actor, selection.Vertices, true);
    context.WriteRecord(RecordVertexOperation(TOperation::opAnimatedByHost, selection.FullySelected()));
    const std::array uploads{TGpuBuffer::gbPinnedFlags, TGpuBuffer::gbNoSelfCollisionFlags};
    context.UploadBuffers(uploads);
    result.Done = true;
    result.KeepSelection = true;
    return result;
}

// Moves each mass from its present value towards nodeWeight by the vertex's weight: mass 2,
// nodeWeight 6 and weight 0.25 give 3. Because it starts from the present mass, a second run moves
// ramp vertices further, here to 3.75, while fully selected ones stay at nodeWeight.
TCommandResult ApplyNodeWeight(const TCommandContext& context, simulation::TSimMesh* active,
                               const TVertexSelection& selection, float nodeWeight)
{
    TCommandResult refusal;
    TDynamicActor* actor = CheckedActor(active, selection, cSelectSomeVertices, cMustBeCloth, refusal);
    if (actor == nullptr)
        return refusal;
    TParticleArrays& p = context.World.FParticles;
    for (std::size_t k = 0; k < selection.Vertices.size(); ++k) {
        const auto i = std::size_t(actor->FParticleBase + selection.Vertices[k]);
        p.FMass[i] = p.FMass[i] + (nodeWeight - p.FMass[i]) * selection.Weight(k);
        // The inverse is stored separately, so it has to be renewed with each mass change, and
        // both buffers are uploaded together below.
        p.FInvMass[i] = 1.0f / p.FMass[i];
    }
    context.WriteRecord(RecordChangeNodeWeight(nodeWeight, selection.Soft, selection.FullySelected()));
    const std::array uploads{TGpuBuffer::gbParticleMasses, TGpuBuffer::gbInverseMasses};
    context.UploadBuffers(uploads);
    TCommandResult result = DoneResult();
    result.SoftSelectionOff = true;
    return result;
}

// Blends from the panel's distance, not from the override already stored, so repeating the command
// with the same inputs gives the same values. With a panel distance of 1 and a distance of 3,
// weight 0.5 stores 2 and weight 1 stores 3.
TCommandResult ApplyCollisionDistance(const TCommandContext& context, simulation::TSimMesh* active,
                                      const TVertexSelection& selection, float distance, float panelDistance)
{
    TCommandResult refusal;
    TDynamicActor* actor = CheckedActor(active, selection, cSelectSomeVertices, cMustBeCloth, refusal);
    if (actor == nullptr)
        return refusal;
    TParticleArrays& p = context.World.FParticles;
    for (std::size_t k = 0; k < selection.Vertices.size(); ++k)
        p.FDistanceOverride[std::size_t(actor->FParticleBase + selection.Vertices[k])] =
            panelDistance + (distance - panelDistance) * selection.Weight(k);
    const std::array uploads{TGpuBuffer::gbCollisionDistanceOverrides};
    context.UploadBuffers(uploads);
    context.WriteRecord(RecordApplyCollisionDistance(distance, selection.Soft, selection.FullySelected()));
    TCommandResult result = DoneResult();
    result.SoftSelectionOff = true;
    return result;
}

// Names and Items grow together, so a position in the list shown to the user leads back to the
// world's item index. With the layer item second of three, Items is {0, 2}, and choosing entry 1
// means item 2.
TItemChoices NailTargetChoices(const simulation::TSimulationWorld& world)
{
    TItemChoices choices;
    const auto items = world.CollisionItems();
    for (std::int32_t i = 0; i < std::int32_t(items.size()); ++i)
        if (items[std::size_t(i)]->FNodeName != simulation::cLayerItemName) {
            choices.Names.push_back(items[std::size_t(i)]->FNodeName);
            choices.Items.push_back(i);
        }
    return choices;
}

// Ties each selected vertex to the nearest vertex of one collision item and turns its
// self-collision off. A stop partway restores the flags as well as the anchors.
TCommandResult NailToCollision(const TCommandContext& context, simulation::TSimMesh* active,
                               const TVertexSelection& selection, float soft, const TItemChooser& chooser)
{
    TCommandResult refusal;
    TDynamicActor* actor = CheckedActor(active, selection, cSelectSomeVertices, cMustBeCloth, refusal);
    if (actor == nullptr)
        return refusal;
    simulation::TSimulationWorld& world = context.World;
    if (world.CollisionItems().empty())
        return TCommandResult::Refused(cImportCollisionFirst);
    std::int32_t target = 0;
    // A single item is used without asking. Without a chooser, several items count as a cancel,
    // and so does an answer outside the list.
    if (world.CollisionItems().size() > 1) {
        const TItemChoices choices = NailTargetChoices(world);
        const std::optional<std::int32_t> chosen = chooser ? chooser(choices.Names) : std::nullopt;
        if (!chosen || *chosen < 0 || *chosen >= std::int32_t(choices.Items.size()))
            return {}; // cancelled: nothing changed, nothing to tell
        target = choices.Items[std::size_t(*chosen)];
    }
    const simulation::TCollisionItem& item = *world.CollisionItems()[std::size_t(target)];
    // With no vertices the finder would answer -1, which is no vertex an anchor could hold.
    if (item.VertexCount() == 0)
        return TCommandResult::Refused("The collision-item \"" + item.FNodeName + "\" has no vertices!");

    // The nearest-vertex search below reads FPos on the host, which a device run may have left
    // behind, so the fetch has to come before the loop.
    FetchPositions(*actor);
    const TWorldMark mark(world);
    // The empty candidate list stands for all of the item's vertices.
    const TNearestVertexFinder finder(item.FVertexPositions, {});
    TParticleArrays& p = world.FParticles;
    // The mark restores only springs and anchors, so the old flags are kept here for a stop. It
    // gains one entry per nailed vertex, in selection order, and its size therefore tells how many
    // flags to put back.
    std::vector<std::uint8_t> noSelfBefore;
    noSelfBefore.reserve(selection.Vertices.size());
    for (std::size_t k = 0; k < selection.Vertices.size(); ++k) {
        if (MemoryLimitPassedAt(context, k, selection.Vertices.size())) {
            for (std::size_t j = 0; j < noSelfBefore.size(); ++j)
                p.FNoSelfCollision[std::size_t(actor->FParticleBase + selection.Vertices[j])] =
                    noSelfBefore[j];
            return MemoryLimitStop(context, mark);
        }
        const std::int32_t particle = actor->FParticleBase + selection.Vertices[k];
        // The softness passed to the anchor blends from 1 at weight 0 to soft at weight 1: soft
        // 0.2 with weight 0.5 gives 0.6.
        const std::int32_t nearest = finder.Nearest(p.FPos[std::size_t(particle)]);
        (void)world.AddAnchorSpring(particle, nearest, 1.0f + (soft - 1.0f) * selection.Weight(k), target);
        // The old flag must be read before the next line overwrites it, or a stop would restore 1
        // everywhere.
        noSelfBefore.push_back(p.FNoSelfCollision[std::size_t(particle)]);
        p.FNoSelfCollision[std::size_t(particle)] = 1;
    }
    // Reached only when the loop has finished, so a stopped command never gets to the rebuild, the
    // record or the upload.
    world.RebuildWorkerPools();
    world.AcceptSprings();
    context.WriteRecord(RecordNailToCollision(soft, selection.Soft, selection.FullySelected()));
    // This also sends the no-self-collision flags changed in the loop.
    context.UploadSpringsAndAnchors();
    context.ShowStatus(context.MemoryUsageText());
    TCommandResult result = DoneResult();
    result.KeepSelection = true;
    result.SoftSelectionOff = true;
    return result;
}

// Stores the cloth side for a later NailInteractionVertices. The old list is cleared before the
// checks, so after a refusal that command finds no cloth vertices and refuses too, instead of
// using an outdated pick.
TCommandResult TakeClothVertices(const TCommandContext& context, simulation::TSimMesh* active,
                                 const TVertexSelection& selection, TInteractionSets& sets)
{
    sets.ClothVertices.clear();
    TCommandResult refusal;
    TDynamicActor* actor = CheckedActor(active, selection, cSelectClothVertices, cMustBeCloth, refusal);
    if (actor == nullptr)
        return refusal;
    sets.Actor = actor;
    sets.ClothVertices = selection.Vertices;
    // Records the whole list, ramp vertices included, since the whole list is what gets nailed.
    context.WriteRecord(RecordVertexOperation(TOperation::opClothVerticesSelection, selection.Vertices));
    return DoneResult();
}

// The collision-side counterpart of TakeClothVertices, with the same clearing first. It tests only
// that the list is non-empty and in range, so weights are not looked at.
TCommandResult TakeCollisionVertices(const TCommandContext& context, simulation::TSimMesh* active,
                                     const TVertexSelection& selection, TInteractionSets& sets)
{
    sets.ItemVertices.clear();
    if (selection.Vertices.empty())
        return TCommandResult::Refused(cSelectCollisionVertices);
    simulation::TCollisionItem* item = AsCollisionItem(active);
    if (item == nullptr)
        return TCommandResult::Refused(cMustBeCollision);
    if (!VerticesInRange(selection.Vertices, item->VertexCount()))
        return TCommandResult::Refused(cSelectionOutsideItem);
    sets.Item = item;
    sets.ItemVertices = selection.Vertices;
    context.WriteRecord(RecordVertexOperation(TOperation::opCollisionVerticesSelection, selection.Vertices));
    return DoneResult();
}

// Nails each taken cloth vertex to the nearest of the taken item vertices, with the same soft for
// all. It leaves the self-collision flags alone, so on a stop the mark has everything to undo.
TCommandResult NailInteractionVertices(const TCommandContext& context, const TInteractionSets& sets,
                                       float soft)
{
    simulation::TSimulationWorld& world = context.World;
    // The taken item and actor must still be the world's: an actor replaced since then is gone.
    std::int32_t itemIndex = -1;
    const auto items = world.CollisionItems();
    // Compares addresses only, without reading through sets.Item, which may point to an item that
    // no longer exists. The index found is also what AddAnchorSpring needs.
    for (std::int32_t i = 0; i < std::int32_t(items.size()); ++i)
        if (items[std::size_t(i)].get() == sets.Item)
            itemIndex = i;
    // The order matters: VertexCount is called only after the item was found in the world. The
    // range is tested again because the vertices were taken by an earlier command.
    if (sets.Item == nullptr || sets.ItemVertices.empty() || itemIndex < 0 ||
        !VerticesInRange(sets.ItemVertices, sets.Item->VertexCount()))
        return TCommandResult::Refused("Some vertices must be selected on a collision-item.");
    TDynamicActor* actor = sets.Actor;
    // As with the item, the pointer must match the world's cloth or hair actor before it is read
    // through.
    if (actor == nullptr || sets.ClothVertices.empty() ||
        (actor != world.ClothActor() && actor != world.HairActor()) ||
        !VerticesInRange(sets.ClothVertices, actor->VertexCount()))
        return TCommandResult::Refused("Some vertices must be selected on a cloth-actor.");

    FetchPositions(*actor);
    const TWorldMark mark(world);
    const std::int32_t firstAnchor = world.FAnchorSprings.Count();
    // The search is limited to the taken item vertices, but the answer is still an index into the
    // item's full vertex list, as the anchor expects.
    const TNearestVertexFinder finder(sets.Item->FVertexPositions, sets.ItemVertices);
    for (std::size_t k = 0; k < sets.ClothVertices.size(); ++k) {
        // The group is made only after the loop, so a stop here leaves no group that refers to
        // anchors just cut away.
        if (MemoryLimitPassedAt(context, k, sets.ClothVertices.size()))
            return MemoryLimitStop(context, mark);
        const std::int32_t particle = actor->FParticleBase + sets.ClothVertices[k];
        const std::int32_t nearest = finder.Nearest(world.FParticles.FPos[std::size_t(particle)]);
        (void)world.AddAnchorSpring(particle, nearest, soft, itemIndex);
    }
    // The group holds the anchors that were made, so "Release nails" never reaches past them.
    auto group = std::make_unique<simulation::TAnchorGroup>();
    group->FGroupName = cNailGroupName;
    group->FBaseItem = sets.Item;
    group->FOwnerActor = actor;
    group->FFirstAnchor = firstAnchor;
    // Counted from the array itself: 40 anchors before and 52 after give a group that starts at 40
    // and holds 12.
    group->FAnchorCount = world.FAnchorSprings.Count() - firstAnchor;
    world.AddAnchorGroup(std::move(group));
    world.RebuildWorkerPools();
    world.AcceptSprings();
    context.WriteRecord(RecordVerticesInteraction(soft));
    context.UploadSpringsAndAnchors();
    context.ShowStatus(context.MemoryUsageText());
    return DoneResult();
}

// Switches anchors off without removing them, so the indices held by the groups stay valid. It
// works through the groups and goes over each one in the world, not only the last made; with no
// groups it still reports done.
TCommandResult ReleaseNails(const TCommandContext& context)
{
    simulation::TSimulationWorld& world = context.World;
    std::vector<std::uint8_t>& active = world.FAnchorSprings.FIsActive;
    for (const auto& group : world.AnchorGroups()) {
        if (group->FFirstAnchor < 0)
            continue;
        // The sum is taken in 64 bits and cut to the array's size, and a negative count is treated
        // as 0. A group from 40 with 12 anchors in an array of 45 clears entries 40 to 44.
        const std::int64_t last =
            std::min<std::int64_t>(std::int64_t(group->FFirstAnchor) + std::max(group->FAnchorCount, 0),
                                   std::int64_t(active.size()));
        for (std::int64_t a = group->FFirstAnchor; a < last; ++a)
            active[std::size_t(a)] = 0;
    }
    // The number of anchors is unchanged, so the active flags are the only buffer that has to go
    // up.
    const std::array uploads{TGpuBuffer::gbAnchorActiveFlags};
    context.UploadBuffers(uploads);
    return DoneResult();
}

} // namespace tl::app::editing
