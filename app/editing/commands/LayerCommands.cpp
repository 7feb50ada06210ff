/*
 * Edits what a cloth collides with, by writing per-particle flags, zeroing normals of collision
 * items, building self-collision lists and adding or switching off springs. AddLayer and the
 * no-collide commands check their input first, then change the CPU data, write a record for replay
 * and upload the buffers they touched. AddLayer leaves an item that remembers its source actor,
 * and SyncLayerItem later copies that actor's positions into it. SetConnectionSet only fills the
 * lists held by the caller; AttachConnectionSets turns them into springs with state 2, and
 * ReleaseConnectionSets finds those springs again by that state alone. Selections hold vertex
 * indices local to an actor or item, so a particle array of the world is reached by adding
 * FParticleBase.
 */
#include "app/editing/commands/LayerCommands.h"

#include <algorithm>
#include <array>
#include <span>

namespace tl::app::editing {

using simulation::TCollisionItem;
using simulation::TDynamicActor;
using simulation::TGpuBuffer;

namespace {

constexpr std::string_view cTooManyItems = "Cannot create more than 5 collision-items!";
constexpr std::string_view cTooManyVertices =
    "Too much vertices have been selected for executing this function!";

// The binary search in BorderOf and the set difference in AddLayer need ascending input, and a
// selection may list a vertex twice. {7, 3, 7} becomes {3, 7}.
void SortUnique(std::vector<std::int32_t>& v)
{
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

/// The vertices of S with a neighbour outside S (S sorted).
std::vector<std::int32_t> BorderOf(const TDynamicActor& actor, const std::vector<std::int32_t>& sorted)
{
    std::vector<std::int32_t> border, ring;
    for (std::int32_t s : sorted) {
        // GrowSelection extends the list in place, so the ring starts again from the single vertex
        // each time. The vertex itself is in S and can never make the test below succeed; only a
        // neighbour can.
        ring.assign(1, s);
        actor.GrowSelection(ring);
        if (std::any_of(ring.begin(), ring.end(),
                        [&](std::int32_t v) { return !std::binary_search(sorted.begin(), sorted.end(), v); }))
            border.push_back(s);
    }
    return border;
}

// Sends the buffers of one item slot together with the exclusion flags. An item whose slot lies
// outside the GPU range is skipped silently and stays in use on the CPU side.
void UploadSlot(const TCommandContext& context, std::int32_t slot)
{
    if (slot < 0 || slot >= simulation::cGpuItemSlots)
        return;
    std::vector<TGpuBuffer> buffers;
    for (std::int32_t stem = 0; stem < simulation::cGpuItemStemCount; ++stem)
        buffers.push_back(simulation::ItemSlotBuffer(slot, simulation::TGpuItemStem(stem)));
    buffers.push_back(TGpuBuffer::gbItemExclusionFlags);
    context.UploadBuffers(buffers);
}

} // namespace

// The item is built completely while a local unique_ptr owns it, so a refusal or an exception on
// the way discards it and the world never sees half a layer. All vertex indices used here fit both
// actor and item, because the item copies the actor's vertices in the same order.
TLayerResult AddLayer(const TCommandContext& context, simulation::TSimMesh* active,
                      const TVertexSelection& selection, float collisionDistance, std::int32_t searchExtent)
{
    TLayerResult result;
    simulation::TSimulationWorld& world = context.World;
    // Tested before anything is allocated: with four items a fifth is accepted, with five the
    // command is refused.
    if (std::int32_t(world.CollisionItems().size()) >= cMaxCollisionItems) {
        result.Message = std::string(cTooManyItems);
        return result;
    }
    TDynamicActor* actor = CheckedActor(active, selection, cSelectClothVertices, cMustBeCloth, result);
    if (actor == nullptr)
        return result;
    auto owned = std::make_unique<TCollisionItem>();
    TCollisionItem& item = *owned;
    item.SetHost(world.Host());
    item.FNodeName = simulation::cLayerItemName;
    item.FIsActive = true;
    item.FFriction = 0.6f;
    item.FCollisionDistance = collisionDistance;
    item.FSearchExtent = searchExtent;
    item.FAnimated = false;
    item.FInvertNormals = false;
    // A plain pointer that doesn't keep the actor alive. SyncLayerItem therefore compares it with
    // the world's present actors before it reads through it.
    item.FLayerSource = actor;
    item.FVertexPositions = actor->FVertexPositions;
    item.FVertexFaces = actor->FVertexFaces;
    item.FVertexFaceStarts = actor->FVertexFaceStarts;
    item.FTriangles = actor->FTriangles;
    // The starts hold one entry more than there are vertices, so that the faces of vertex v lie
    // between entries v and v + 1. For 4 vertices that makes 5 entries; any other size means the
    // copied lists don't fit and have to be built.
    if (item.FVertexFaceStarts.size() != item.FVertexPositions.size() + 1)
        item.BuildVertexFaces(); // the item's own copy: the actor's lists are not touched
    if (actor->FVertexNormals.size() == actor->FVertexPositions.size())
        item.FVertexNormals = actor->FVertexNormals;
    else
        item.ComputeNormals();
    item.ListNormalVertices();
    item.ComputeNormals();

    // S, its border R (the vertices of S touching the rest) and the band B: R and every vertex
    // within 1.5 x the collision distance of it. S and B leave the collision surface; I = S \ B
    // is what collides with it.
    std::vector<std::int32_t> s = selection.Vertices;
    SortUnique(s);
    const std::vector<std::int32_t> border = BorderOf(*actor, s);
    std::vector<std::int32_t> band = border, found;
    for (std::int32_t r : border) {
        // The list starts with the border vertex as the seed, and the insert below skips that
        // first entry since the band already holds it. A collision distance of 0.2 gives a search
        // radius of 0.3.
        found.assign(1, r);
        actor->CollectNearbyVertices(found, 1.5f * collisionDistance);
        band.insert(band.end(), found.begin() + 1, found.end());
    }
    // Nearby border vertices find many of the same neighbours, so the band needs its duplicates
    // removed and must be in order for the set difference.
    SortUnique(band);
    // Both lists are needed: the band reaches outside S, and the inside of S isn't in the band.
    // The zeros must be written before the normal list and the grid are redone below.
    for (const auto* list : {&s, &band})
        for (std::int32_t v : *list)
            item.FVertexNormals[std::size_t(v)] = {0.0f, 0.0f, 0.0f};
    item.ListNormalVertices();
    item.ComputeNormals();
    item.BuildGrid();
    std::vector<std::int32_t> inner;
    // With S = {1, 2, 3, 4} and B = {3, 4, 9} the result is {1, 2}; vertex 9, outside S, simply
    // has no effect here.
    std::set_difference(s.begin(), s.end(), band.begin(), band.end(), std::back_inserter(inner));
    // One flag for each particle of the world, not just of this actor, so particles of other
    // actors start at 0 as well. With a base of 100, inner vertex 7 sets flag 107.
    item.FCollideFlags.assign(std::size_t(world.FParticles.Count()), 0);
    for (std::int32_t v : inner)
        item.FCollideFlags[std::size_t(actor->FParticleBase + v)] = 1;

    // Layer mode only once the checks passed and the item is whole, so a refused click leaves the
    // world as it was.
    world.FLayerMode = true;
    // Ownership passes to the world here. The slot is read from the added item afterwards, and the
    // pointer in the result is only a view of what the world owns.
    TCollisionItem& added = world.AddCollisionItem(std::move(owned));
    UploadSlot(context, added.FSlot);
    // Records the sorted S without duplicates rather than the raw selection; the band isn't
    // recorded because it can be derived again from S and the distance.
    context.WriteRecord(RecordAddLayer(collisionDistance, s));
    result.Done = true;
    result.Item = &added;
    result.Border = std::move(band);
    result.Inner = std::move(inner);
    return result;
}

// The index is used both as the position in the world's item list and as the GPU slot. An index
// out of range is ignored, since this runs inside the constraint iterations and has nobody to
// report to.
void SyncLayerItem(const TCommandContext& context, std::int32_t index)
{
    const simulation::TSimulationWorld& world = context.World;
    const auto items = world.CollisionItems();
    if (index < 0 || index >= std::int32_t(items.size()))
        return;
    TCollisionItem& item = *items[std::size_t(index)];
    const TDynamicActor* source = item.FLayerSource;
    // A source no longer in the world (replaced since) gives nothing: the layer stays where it was.
    if (source == nullptr || (source != world.ClothActor() && source != world.HairActor()))
        return;
    // The two counts may differ, for example 500 in the item and 480 in the source; then 480
    // positions are copied and the last 20 keep their old values.
    const std::size_t n = std::min(item.FVertexPositions.size(), source->FVertexPositions.size());
    std::copy_n(source->FVertexPositions.begin(), n, item.FVertexPositions.begin());
    // Items past the GPU slots still get their CPU update below; only the upload is left out.
    if (index < simulation::cGpuItemSlots) {
        const std::array uploads{simulation::ItemSlotBuffer(index, simulation::TGpuItemStem::isVertices)};
        context.UploadBuffers(uploads);
    }
    // Both are derived from the positions just copied, so they have to follow the copy.
    item.ComputeNormals();
    item.BuildGrid();
}

TCommandResult NoCollideForCloth(const TCommandContext& context, simulation::TSimMesh* active,
                                 const TVertexSelection& selection)
{
    TCommandResult result;
    TDynamicActor* actor = CheckedActor(active, selection, cSelectSomeVertices, cMustBeCloth, result);
    if (actor == nullptr)
        return result;
    // Compared as signed 64-bit values so that a small actor gives a negative limit instead of
    // wrapping around. With 1000 vertices, 900 may be selected and 901 are refused; with 80
    // vertices the limit is -20 and every selection is refused.
    if (std::int64_t(selection.Vertices.size()) > std::int64_t(actor->VertexCount()) - cNoCollideMargin)
        return TCommandResult::Refused(cTooManyVertices);
    simulation::TParticleArrays& p = context.World.FParticles;
    for (std::int32_t v : selection.Vertices) {
        // The flag goes into the working array and the saved one alike, so the two agree for these
        // particles. The command only sets flags; vertices marked by an earlier call stay marked.
        p.FNoCollide[std::size_t(actor->FParticleBase + v)] = 1;
        p.FNoCollideSaved[std::size_t(actor->FParticleBase + v)] = 1;
    }
    context.WriteRecord(RecordVertexOperation(TOperation::opNoCollideForCurrentCloth, selection.Vertices));
    const std::array uploads{TGpuBuffer::gbItemExclusionFlags};
    context.UploadBuffers(uploads);
    result.Done = true;
    return result;
}

TCommandResult NoCollideForCollision(const TCommandContext& context, simulation::TSimMesh* active,
                                     const TVertexSelection& selection)
{
    if (selection.Vertices.empty())
        return TCommandResult::Refused(cSelectSomeVertices);
    TCollisionItem* item = AsCollisionItem(active);
    if (item == nullptr)
        return TCommandResult::Refused(cMustBeCollision);
    // The loop below indexes the normals by vertex number, so a normals array of another size is
    // refused along with indices out of range.
    if (!VerticesInRange(selection.Vertices, item->VertexCount()) ||
        item->FVertexNormals.size() != item->FVertexPositions.size())
        return TCommandResult::Refused(cSelectionOutsideItem);
    if (std::int64_t(selection.Vertices.size()) > std::int64_t(item->VertexCount()) - cNoCollideMargin)
        return TCommandResult::Refused(cTooManyVertices);
    // The normals are not recomputed: the vertices stay out of the grid until they are.
    for (std::int32_t v : selection.Vertices)
        item->FVertexNormals[std::size_t(v)] = {0.0f, 0.0f, 0.0f};
    // The list and the grid are rebuilt in this order after the zeros are in place; until then
    // they still reflect the old normals.
    item->ListNormalVertices();
    item->BuildGrid();
    context.WriteRecord(
        RecordVertexOperation(TOperation::opNoCollideForCurrentCollision, selection.Vertices));
    TCommandResult result;
    result.Done = true;
    return result;
}

TCommandResult NoSelfCollideForCloth(const TCommandContext& context, simulation::TSimMesh* active,
                                     const TVertexSelection& selection)
{
    TCommandResult result;
    TDynamicActor* actor = CheckedActor(active, selection, cSelectSomeVertices, cMustBeCloth, result);
    if (actor == nullptr)
        return result;
    // There is no minimum of remaining vertices here, unlike the no-collide commands. These flags
    // last until BuildSelfCollisionForSelection clears them for the whole actor.
    for (std::int32_t v : selection.Vertices)
        context.World.FParticles.FNoSelfCollision[std::size_t(actor->FParticleBase + v)] = 1;
    context.WriteRecord(
        RecordVertexOperation(TOperation::opNoSelfCollideForCurrentCloth, selection.Vertices));
    const std::array uploads{TGpuBuffer::gbNoSelfCollisionFlags};
    context.UploadBuffers(uploads);
    result.Done = true;
    return result;
}

// An empty selection is valid here and means the whole actor, which is why AsActor is used and the
// range checked separately. The detection distance goes into the record; the build calls take no
// distance argument.
TCommandResult BuildSelfCollisionForSelection(const TCommandContext& context, simulation::TSimMesh* active,
                                              const TVertexSelection& selection, bool byNeighbourhood,
                                              float detectionDistance)
{
    TDynamicActor* actor = AsActor(active);
    if (actor == nullptr)
        return TCommandResult::Refused(cMustBeCloth);
    if (!VerticesInRange(selection.Vertices, actor->VertexCount()))
        return TCommandResult::Refused(cSelectionOutsideItem);
    // Taken before the first change, so that a build stopped halfway can be undone below.
    TDynamicActor::TSelfCollisionState before = actor->SelfCollisionState();
    try {
        actor->FSelfCollision = true;
        simulation::TParticleArrays& p = context.World.FParticles;
        // Clears the flags of the whole actor even when only a selection is built, and leaves
        // other actors alone: with base 200 and 50 vertices, particles 200 to 249.
        std::fill_n(p.FNoSelfCollision.begin() + actor->FParticleBase, actor->VertexCount(), std::uint8_t(0));
        const bool some = !selection.Vertices.empty();
        if (some) {
            std::vector<std::int32_t> faces = actor->FacesOfVertices(selection.Vertices);
            // Neighbouring vertices share faces, so without this the same face would be measured
            // several times.
            SortUnique(faces);
            actor->MeasureFaceEdges(faces);
        } else {
            actor->MeasureEdges();
        }
        const bool built = byNeighbourhood
                               ? (some ? actor->BuildSelfCollisionByNeighbourhoodFor(selection.Vertices)
                                       : actor->BuildSelfCollisionByNeighbourhood())
                               : (some ? actor->BuildSelfCollisionByExtensionFor(selection.Vertices)
                                       : actor->BuildSelfCollisionByExtension());
        if (!built) { // the close came with a pump: the actor as it was
            actor->RestoreSelfCollisionState(std::move(before));
            return TCommandResult::Refused(cStoppedForClose);
        }
    } catch (const std::exception& e) {
        return TCommandResult::Refused(e.what());
    }
    context.WriteRecord(byNeighbourhood
                            ? RecordSelfCollisionByNeighborhood(detectionDistance, selection.Vertices)
                            : RecordSelfCollisionByExtension(detectionDistance, selection.Vertices));
    // The flags are sent along with the lists because they were cleared above.
    const std::array uploads{TGpuBuffer::gbNoSelfCollisionFlags, TGpuBuffer::gbSelfCollisionList,
                             TGpuBuffer::gbSelfCollisionStarts};
    context.UploadBuffers(uploads);
    TCommandResult result;
    result.Done = true;
    return result;
}

// Without append the set is cleared before the checks, so a refused call leaves it empty; with
// append a refusal leaves it as it was.
TCommandResult SetConnectionSet(simulation::TSimMesh* active, const TVertexSelection& selection,
                                TInteractionSets& sets, std::int32_t which, bool append)
{
    std::vector<std::int32_t>& set = which == 1 ? sets.ConnectionSet1 : sets.ConnectionSet2;
    if (!append)
        set.clear();
    if (selection.Vertices.empty())
        return TCommandResult::Refused(cSelectClothVertices);
    TDynamicActor* actor = AsActor(active);
    if (actor == nullptr)
        return TCommandResult::Refused(which == 2 && !append ? cMustBeClothBang : cMustBeCloth);
    if (!VerticesInRange(selection.Vertices, actor->VertexCount()))
        return TCommandResult::Refused(cSelectionOutsideItem);
    // One actor pointer serves both sets, and AttachConnectionSets reads both lists as vertices of
    // that actor.
    sets.Actor = actor;
    // Order and duplicates are kept on purpose, since the sets are later paired by position;
    // sorting them would tie different vertices together.
    set.insert(set.end(), selection.Vertices.begin(), selection.Vertices.end());
    TCommandResult result;
    result.Done = true;
    return result;
}

TCommandResult AttachConnectionSets(const TCommandContext& context, const TInteractionSets& sets)
{
    simulation::TSimulationWorld& world = context.World;
    // Sets of 5 and 3 vertices give 3 springs, and the last two vertices of the longer set are
    // ignored. With no pairs the checks below are skipped and the command still succeeds.
    const std::size_t pairs = std::min(sets.ConnectionSet1.size(), sets.ConnectionSet2.size());
    TDynamicActor* actor = sets.Actor;
    // The pointer is compared with the world's actors before its vertex count is read. The order
    // of these tests matters, because the actor may have been replaced since the sets were filled.
    if (pairs > 0 && (actor == nullptr || (actor != world.ClothActor() && actor != world.HairActor()) ||
                      !VerticesInRange(sets.ConnectionSet1, actor->VertexCount()) ||
                      !VerticesInRange(sets.ConnectionSet2, actor->VertexCount())))
        return TCommandResult::Refused("The connection-sets do not belong to the cloth-actor any more!");
    for (std::size_t i = 0; i < pairs; ++i) {
        const std::int32_t spring =
            world.AddSpring(actor->FParticleBase + sets.ConnectionSet1[i],
                            actor->FParticleBase + sets.ConnectionSet2[i], cConnectionSlack);
        // State 2 marks a connection spring for ReleaseConnectionSets. When AddSpring returns no
        // index, the pair is passed over and the loop goes on.
        if (spring != simulation::cNoIndex)
            world.FSprings.FIsActive[std::size_t(spring)] = 2;
    }
    // Committed, so a later rollback of another command never takes them away, and in the pools.
    world.AcceptSprings();
    world.RebuildWorkerPools();
    context.UploadSpringsAndAnchors();
    TCommandResult result;
    result.Done = true;
    return result;
}

TCommandResult ReleaseConnectionSets(const TCommandContext& context)
{
    // Walks the springs of the whole world, not of one actor. Setting the state to 0 instead of
    // removing the spring keeps all spring indices valid.
    for (std::uint8_t& state : context.World.FSprings.FIsActive)
        if (state == 2)
            state = 0;
    // The second spring pass holds its own copy of the states.
    const std::array uploads{TGpuBuffer::gbSpringActiveFlags, TGpuBuffer::gbSpringActiveFlags2};
    // The second buffer stands last in the array, so taking only the first entry drops it when
    // there is no second pass.
    context.UploadBuffers(std::span(uploads).first(context.World.FSecondSpringPass ? 2 : 1));
    TCommandResult result;
    result.Done = true;
    return result;
}

} // namespace tl::app::editing
