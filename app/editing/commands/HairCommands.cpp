/*
 * Ties a hair actor to a region of a collision item, and stores such regions as text presets.
 * State passes between the commands through the hair actor: ComputeHeadVertices or LoadHairPreset
 * sets FBaseItem, ShowHairVertices then copies the selection into FItemVertexLinks, and
 * GenerateHairSprings needs both. Since the item can be removed or replaced between two commands,
 * the later ones look it up in the world again and check the links against its vertex count before
 * indexing its positions. Refusals come before any change to the actor or the world. Vertex lists
 * handed back go through SortedUnique, so the caller gets them ascending and without repeats.
 */
#include "app/editing/commands/HairCommands.h"

#include <algorithm>
#include <iterator>
#include <system_error>

#include "foundation/FloatText.h"
#include "foundation/SafeFiles.h"
#include "simulation/EngineRoutines.h"

namespace tl::app::editing {

using simulation::TCollisionItem;
using simulation::THairActor;

namespace {

constexpr std::string_view cNoHeadVertices =
    "The hair has no head vertices: press \"Show hair vertices\" first!";

// Works on its own copy, so a caller's list keeps its order and repeats unless it is moved in. The
// sort has to come first because std::unique drops only adjacent equals: {5, 2, 5} becomes {2, 5,
// 5}, then {2, 5}.
std::vector<std::int32_t> SortedUnique(std::vector<std::int32_t> v)
{
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

/// The index of the item among the world's collision items, or -1 when it is not one of them.
std::int32_t ItemIndex(const simulation::TSimulationWorld& world, const TCollisionItem* item)
{
    // Only addresses are compared and `item` is never dereferenced, so a pointer to an item that
    // has left the world can be tested here. Callers rely on this and ask for the index before
    // they touch FBaseItem.
    const auto items = world.CollisionItems();
    for (std::int32_t i = 0; i < std::int32_t(items.size()); ++i)
        if (items[std::size_t(i)].get() == item)
            return i;
    return -1;
}

/// The hair's found lists around its head vertices; the head vertices must be vertices of the base item.
TFoundVerticesResult FindHairVertices(THairActor& hair, float distance)
{
    // The collecting calls below add to these lists once per head vertex, so what an earlier
    // search found must go first.
    hair.FFoundVertices.clear();
    hair.FFoundDistances.clear();
    for (std::int32_t link : hair.FItemVertexLinks)
        hair.CollectVerticesWithinRadius(hair.FBaseItem->FVertexPositions[std::size_t(link)], distance);
    TFoundVerticesResult result;
    result.Done = true;
    // A hair vertex near two head vertices is found twice. The repeats are dropped from the
    // returned copy only; the actor's FFoundVertices stays as collected.
    result.Vertices = SortedUnique(hair.FFoundVertices);
    return result;
}

} // namespace

std::vector<std::int32_t> KeepSparsestVertices(const simulation::TSimMesh& item,
                                               std::vector<std::int32_t> list, std::int32_t n)
{
    // (count, vertex) pairs sorted together: the order of the packed key count x 2^20 + vertex,
    // without its limit on the vertex index.
    std::vector<std::pair<std::size_t, std::int32_t>> keys;
    // One key is made per entry of `list`, and the neighbours are counted over the whole item, not
    // just among the listed vertices.
    keys.reserve(list.size());
    std::vector<std::int32_t> around;
    for (std::int32_t v : list) {
        // The list is restarted with the vertex itself for each count, otherwise the neighbours of
        // the previous vertex would be counted too.
        around.assign(1, v);
        item.CollectNearbyVertices(around, cSparsestRadius);
        keys.emplace_back(around.size(), v);
    }
    // Pairs compare by count first, then by vertex. With counts 5 for vertex 7, 2 for vertex 9 and
    // 2 for vertex 3, the order is 3, 9, 7, and n = 1 keeps 3 and 9.
    std::sort(keys.begin(), keys.end());
    // A negative n counts as 0, so a list that is not empty keeps at least one vertex. The 1 is
    // added after the conversion to size_t, where the largest int32 cannot overflow.
    const std::size_t kept = std::min(keys.size(), std::size_t(std::max(n, 0)) + 1);
    list.clear();
    for (std::size_t k = 0; k < kept; ++k)
        list.push_back(keys[k].second);
    return list;
}

TFoundVerticesResult ComputeHeadVertices(const TCommandContext& context, simulation::TSimMesh* active,
                                         const TVertexSelection& selection, std::int32_t usingCount)
{
    TFoundVerticesResult result;
    if (selection.Vertices.empty()) {
        result.Message = std::string(cSelectSomeVertices);
        return result;
    }
    TCollisionItem* item = AsCollisionItem(active);
    if (item == nullptr) {
        result.Message = std::string(cMustBeCollision);
        return result;
    }
    THairActor* hair = context.World.HairActor();
    if (hair == nullptr) {
        result.Message = std::string(cNoHairActor);
        return result;
    }
    if (!VerticesInRange(selection.Vertices, item->VertexCount())) {
        result.Message = std::string(cSelectionOutsideItem);
        return result;
    }
    // Reached only when every check has passed. FItemVertexLinks is left alone here;
    // ShowHairVertices fills it from the selection. The thinned list arrives ordered by neighbour
    // count, hence the sort by index on the next line.
    hair->FBaseItem = item;
    result.Vertices = SortedUnique(KeepSparsestVertices(*item, selection.Vertices, usingCount));
    result.Done = true;
    return result;
}

TFoundVerticesResult ShowHairVertices(const TCommandContext& context, const TVertexSelection& headSelection,
                                      float selectionDistance)
{
    TFoundVerticesResult result;
    THairActor* hair = context.World.HairActor();
    if (hair == nullptr)
        return result; // nothing to show
    // The null test and the lookup must stay ahead of the VertexCount call below, which
    // dereferences the base item.
    if (hair->FBaseItem == nullptr || ItemIndex(context.World, hair->FBaseItem) < 0) {
        result.Message =
            "The hair has no base collision-item: select the head vertices and press \"Compute head "
            "vertices\" or choose a preset first!";
        return result;
    }
    if (!VerticesInRange(headSelection.Vertices, hair->FBaseItem->VertexCount())) {
        result.Message = std::string(cSelectionOutsideItem);
        return result;
    }
    // The links are replaced only after the range check, because FindHairVertices indexes the
    // item's positions with them unchecked.
    hair->FItemVertexLinks = headSelection.Vertices;
    return FindHairVertices(*hair, selectionDistance);
}

TFoundVerticesResult HairSelectionDistanceChange(const TCommandContext& context, float selectionDistance)
{
    THairActor* hair = context.World.HairActor();
    // The same conditions as in ShowHairVertices, but a failure gives an empty result without a
    // message. The stored links are checked again because another base item, perhaps with fewer
    // vertices, may have been set since they were taken.
    if (hair == nullptr || hair->FBaseItem == nullptr || ItemIndex(context.World, hair->FBaseItem) < 0 ||
        !VerticesInRange(hair->FItemVertexLinks, hair->FBaseItem->VertexCount()))
        return {};
    return FindHairVertices(*hair, selectionDistance);
}

TCommandResult GenerateHairSprings(const TCommandContext& context, const TVertexSelection& selection,
                                   float softness, const std::string& currentCollision)
{
    simulation::TSimulationWorld& world = context.World;
    THairActor* hair = world.HairActor();
    if (hair == nullptr || !hair->HasParticles())
        return {}; // nothing without a hair actor
    if (!selection.AnyFullySelected())
        return TCommandResult::Refused(cSelectSomeVertices);
    // The index serves twice: a negative one stops the test below before FBaseItem is
    // dereferenced, and a valid one tells each anchor spring which item it hangs on.
    const std::int32_t itemIndex = ItemIndex(world, hair->FBaseItem);
    if (itemIndex < 0 || hair->FItemVertexLinks.empty() ||
        !VerticesInRange(hair->FItemVertexLinks, hair->FBaseItem->VertexCount()))
        return TCommandResult::Refused(cNoHeadVertices);
    // Weights may be absent altogether; if present there must be one per listed vertex, since the
    // loop reads them by the same k.
    if (!VerticesInRange(selection.Vertices, hair->VertexCount()) ||
        (!selection.Weights.empty() && selection.Weights.size() != selection.Vertices.size()))
        return TCommandResult::Refused(cSelectionOutsideItem);

    // The loop measures from the positions in world.FParticles, so they have to be fetched before
    // it starts.
    FetchPositions(*hair);
    // Taken before the first spring is added, so that MemoryLimitStop is given the state from
    // before this command if the limit is passed midway.
    const TWorldMark mark(world);
    const TNearestVertexFinder finder(hair->FBaseItem->FVertexPositions, hair->FItemVertexLinks);
    for (std::size_t k = 0; k < selection.Vertices.size(); ++k) {
        if (MemoryLimitPassedAt(context, k, selection.Vertices.size()))
            return MemoryLimitStop(context, mark);
        // Selected vertices count from the hair's own first vertex, world particles from the start
        // of the world: with FParticleBase 1000, vertex 5 is particle 1005.
        const std::int32_t particle = hair->FParticleBase + selection.Vertices[k];
        // The search covers the head vertices only, and yields a vertex index of the item. The
        // slack passed below blends from 1 to the softness by weight: softness 1.2 with weight 0.5
        // gives 1.1, and weight 0 gives 1.
        const std::int32_t nearest = finder.Nearest(world.FParticles.FPos[std::size_t(particle)]);
        (void)world.AddAnchorSpring(particle, nearest, 1.0f + (softness - 1.0f) * selection.Weight(k),
                                    itemIndex);
    }
    // Done once for the whole batch, after the loop. A stop at the memory limit returns earlier,
    // so it reaches neither these steps nor the record and the upload.
    world.AcceptSprings();
    world.RebuildWorkerPools();
    for (const std::string& line :
         RecordGenerateSprings(hair->FExchangeName, softness, currentCollision, selection.Soft,
                               selection.FullySelected(), hair->FItemVertexLinks))
        context.WriteRecord(line);
    context.UploadSpringsAndAnchors();
    context.ShowStatus(context.MemoryUsageText());
    TCommandResult result;
    result.Done = true;
    result.KeepSelection = true;
    result.SoftSelectionOff = true;
    return result;
}

TFoundVerticesResult SelectVerticesFromCollision(const TCommandContext& context,
                                                 const TVertexSelection& selection)
{
    TFoundVerticesResult result;
    simulation::TSimulationWorld& world = context.World;
    if (selection.Vertices.empty()) {
        result.Message = std::string(cSelectSomeVertices);
        return result;
    }
    if (world.CollisionItems().empty()) {
        result.Message = "A collision-item must be imported before using this function!";
        return result;
    }
    simulation::TDynamicActor* cloth = world.ClothActor();
    if (cloth == nullptr || !cloth->HasParticles()) {
        result.Message = "A cloth-actor must be imported before using this function!";
        return result;
    }
    // The item is always the first one in the world, whichever mesh is active, so the selection is
    // checked against that item's vertex count.
    const TCollisionItem& item = *world.CollisionItems()[0];
    if (!VerticesInRange(selection.Vertices, item.VertexCount())) {
        result.Message = std::string(cSelectionOutsideItem);
        return result;
    }
    // The search uses the cloth actor's own lists and links; those of the hair actor are not
    // touched.
    cloth->FFoundVertices.clear();
    cloth->FFoundDistances.clear();
    cloth->FItemVertexLinks = selection.Vertices;
    for (std::int32_t link : cloth->FItemVertexLinks)
        cloth->CollectVerticesNearPoint(item.FVertexPositions[std::size_t(link)]);
    result.Done = true;
    result.Vertices = SortedUnique(cloth->FFoundVertices);
    return result;
}

std::string CheckPresetName(std::string_view name)
{
    // An empty name is caught here too, since the search then finds nothing.
    if (name.find_first_not_of(" \t") == std::string_view::npos)
        return "Type a name for the hair selection first!";
    // The name becomes part of a path, so it must not lead out of the preset folder. Two dots are
    // refused anywhere, as in "a..b", while "a.b" passes.
    if (name.find_first_of("/\\") != std::string_view::npos || name.find("..") != std::string_view::npos)
        return "A hair selection name cannot hold \"/\", \"\\\" or \"..\": \"" + std::string(name) + "\"";
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and accented
    // letters in UTF-8 would be refused as control characters. A tab between other characters is
    // refused here.
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20)
            return "A hair selection name cannot hold control characters.";
    return {};
}

TCommandResult SaveHairPreset(const std::filesystem::path& folder, std::string_view name,
                              std::vector<std::int32_t> vertices)
{
    if (std::string refusal = CheckPresetName(name); !refusal.empty())
        return TCommandResult::Refused(refusal);
    vertices = SortedUnique(std::move(vertices));
    std::string text;
    for (std::int32_t v : vertices)
        text += std::to_string(v) + "\r\n";
    // A failure here is not reported by itself: if the folder is really missing, the write below
    // fails and gives the message.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const std::filesystem::path file = folder / (std::string(name) + ".hrv");
    if (!simulation::WriteFileWhole(file, text))
        return TCommandResult::Refused("The hair selection cannot be saved as \"" + file.string() + "\"");
    TCommandResult result;
    result.Done = true;
    return result;
}

TFoundVerticesResult ReadHairPreset(const std::filesystem::path& file, std::int32_t pointCount)
{
    TFoundVerticesResult result;
    std::string shown = file.filename().string();
    shown.insert(shown.begin(), '"');
    shown.push_back('"');
    // Opened once and checked as opened: a FIFO at the name, whenever it came, is refused at once.
    const foundation::TBoundedRead read = foundation::ReadFileBounded(file, cMaxPresetBytes);
    switch (read.Kind) {
    case foundation::TReadFault::rfNone:
        break;
    case foundation::TReadFault::rfTooLarge:
    case foundation::TReadFault::rfGrew:
        result.Message = "The hair selection " + shown + " is too large to be a vertex list.";
        return result;
    default:
        result.Message = "The hair selection " + shown + " " + read.Fault + ".";
        return result;
    }
    const std::string& bytes = read.Bytes;
    const std::string_view text = simulation::WithoutByteOrderMark(bytes);
    // Collected apart from the result, so a bad line late in the file returns its message without
    // the vertices read before it.
    std::vector<std::int32_t> vertices;
    std::int32_t lineNumber = 0;
    std::string_view line;
    std::size_t at = 0;
    while (simulation::NextTextLine(text, at, line)) {
        ++lineNumber;
        const std::optional<std::int64_t> value = foundation::TryParseInteger(line);
        if (!value || *value < 0) {
            result.Message = "Line " + std::to_string(lineNumber) + " of the hair selection " + shown +
                             " is not a vertex index: " + simulation::QuotedExcerpt(line);
            return result;
        }
        // Compared while still 64 bits wide: 4294967301 is refused here, whereas narrowed first it
        // would wrap to 5. With a pointCount of 100, 99 is accepted and 100 is not.
        if (*value >= pointCount) {
            result.Message = std::string(cPresetDoesNotFit);
            return result;
        }
        vertices.push_back(std::int32_t(*value));
    }
    result.Done = true;
    // The lines of the file may come in any order and may repeat.
    result.Vertices = SortedUnique(std::move(vertices));
    return result;
}

TFoundVerticesResult LoadHairPreset(const TCommandContext& context, simulation::TSimMesh* active,
                                    const std::filesystem::path& folder, std::string_view name)
{
    TFoundVerticesResult result;
    if (std::string refusal = CheckPresetName(name); !refusal.empty()) {
        result.Message = refusal;
        return result;
    }
    THairActor* hair = context.World.HairActor();
    if (hair == nullptr) {
        result.Message = std::string(cNoHairActor);
        return result;
    }
    TCollisionItem* item = AsCollisionItem(active);
    if (item == nullptr) {
        result.Message = std::string(cMustBeCollision);
        return result;
    }
    // The vertex count of the active item is the bound for the preset's indices, which is why the
    // item is settled before the file is read.
    result = ReadHairPreset(folder / (std::string(name) + ".hrv"), item->VertexCount());
    // A preset that fails to load leaves the hair on its former base item. Loading sets no head
    // vertices; they follow when ShowHairVertices is given the selection.
    if (result.Done)
        hair->FBaseItem = item;
    return result;
}

} // namespace tl::app::editing
