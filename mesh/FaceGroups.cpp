/*
 * Turns face groups, the index lists that pick vertices out of a mesh object, into plain
 * triangles, and keeps their materials, copies and draw order. TriangleCount and TriangleSlots
 * hold the knowledge of each mode's layout; ForEachTriangle walks them, and extraction and list
 * conversion are built on that walk. It hands out slots, meaning positions in an index list, so
 * the same walk can read vertex, normal and texture coordinate lists side by side. Groups reach
 * vertex data through their owner, so a fresh clone, which has none, cannot extract triangles yet.
 */
#include "mesh/FaceGroups.h"

#include <algorithm>
#include <limits>

#include "foundation/Assert.h"
#include "mesh/MeshObject.h"
#include "render/GLContextHandles.h"
#include "render/MaterialLibrary.h"

namespace tl::mesh {

using namespace foundation;

namespace {

constexpr TVector3f cZero{0, 0, 0};

} // namespace

void ConvertStripToList(const TAffineVectorList& strip, TAffineVectorList& list)
{
    // A strip of n entries holds n - 2 triangles, hence the 3 * n - 6 reserved below: 5 entries
    // give k = 0 to 2 and 9 vertices. Fewer than 3 entries return first, which also keeps that
    // figure from going negative. Existing content of the list is kept and appended to.
    const std::int32_t n = strip.Count();
    if (n < 3)
        return;
    list.AdjustCapacityToAtLeast(list.Count() + 3 * n - 6);
    for (std::int32_t k = 0; k <= n - 3; ++k) {
        std::int32_t c[3];
        StripTriangle(k, c);
        list.Add(strip[c[0]], strip[c[1]], strip[c[2]]);
    }
}

// Same walk as for vertices, but the output holds the index values found in the strip, not
// positions within it, so it still refers to the original vertex array.
void ConvertIndexedStripToList(const TIntegerList& strip, TIntegerList& list)
{
    const std::int32_t n = strip.Count();
    if (n < 3)
        return;
    list.AdjustCapacityToAtLeast(list.Count() + 3 * n - 6);
    for (std::int32_t k = 0; k <= n - 3; ++k) {
        std::int32_t c[3];
        StripTriangle(k, c);
        list.Add(strip[c[0]], strip[c[1]], strip[c[2]]);
    }
}

void ConvertIndexedStripToVertexList(const TAffineVectorList& vertices, const TIntegerList& strip,
                                     TAffineVectorList& list)
{
    const std::int32_t n = strip.Count();
    if (n < 3)
        return;
    list.AdjustCapacityToAtLeast(list.Count() + 3 * n - 6);
    for (std::int32_t k = 0; k <= n - 3; ++k) {
        std::int32_t c[3];
        StripTriangle(k, c);
        // Two steps of lookup: the strip slot gives an index, and the index gives the vertex. The
        // index comes from data, so it goes through ItemOrZero instead of direct access.
        list.Add(ItemOrZero(vertices, strip[c[0]]), ItemOrZero(vertices, strip[c[1]]),
                 ItemOrZero(vertices, strip[c[2]]));
    }
}

// ---- TFaceGroup -----------------------------------------------------------------------------------

TFaceGroup::TFaceGroup(TFaceGroups* owner) : FOwner(owner) {}

// Null for a group that has no owner, as every Clone result starts out; callers either assert on
// it or return early.
TMeshObject* TFaceGroup::MeshObject() const
{
    return FOwner ? FOwner->Owner() : nullptr;
}

// By default a group contributes no triangles; a class with geometry has to override this to show
// up in extraction.
void TFaceGroup::AddToTriangles(TAffineVectorList*, TAffineVectorList*, TAffineVectorList*) const {}

// Resolves the name once so that drawing need not search for it. No library or an empty name
// clears the cache, and a later change of name or library has no effect until this runs again.
void TFaceGroup::PrepareMaterialLibraryCache(const render::TGLMaterialLibrary* matLib)
{
    FMaterialCache =
        matLib != nullptr && !FMaterialName.empty() ? matLib->LibMaterialByName(FMaterialName) : nullptr;
}

// The owner and the cached material are left out: the target keeps its own owner and must have its
// material looked up anew.
void TFaceGroup::CopyBaseTo(TFaceGroup& target) const
{
    target.FMaterialName = FMaterialName;
    target.FLightMapIndex = FLightMapIndex;
}

// ---- TFGVertexIndexList ---------------------------------------------------------------------------

TFGVertexIndexList::TFGVertexIndexList(TFaceGroups* owner) : TFaceGroup(owner) {}

TFGVertexIndexList::~TFGVertexIndexList() = default;

// Only an existing index buffer is told that its data changed; without one there is nothing to
// refresh.
void TFGVertexIndexList::Prepare()
{
    if (FIndexVBO)
        FIndexVBO->NotifyChangesOfData();
}

void TFGVertexIndexList::DropBuffers()
{
    FIndexVBO.reset();
    // No real index count equals -1, so the stored count cannot match the list after the buffer is
    // gone.
    FIndexVBOCount = -1;
}

std::int32_t TFGVertexIndexList::TriangleCount() const
{
    const std::int32_t n = FVertexIndices.Count();
    switch (FMode) {
    case TFaceGroupMeshMode::fgmmTriangleStrip:
    case TFaceGroupMeshMode::fgmmTriangleFan:
        // The clamp covers lists of 0 or 1 entries, where n - 2 would be negative.
        return std::max(n - 2, 0);
    case TFaceGroupMeshMode::fgmmQuads:
        return (n / 4) * 2; // complete quads only: the corners of a last, partial one are not a face
    case TFaceGroupMeshMode::fgmmTriangles:
    case TFaceGroupMeshMode::fgmmFlatTriangles:
        return n / 3;
    }
    TL_ASSERT(false, "face group mode");
    return 0;
}

// Writes the three slots of triangle t, which are positions in the index list and not vertex
// indices. Outside 0 to TriangleCount() - 1 it returns false and leaves k untouched.
bool TFGVertexIndexList::TriangleSlots(std::int32_t t, std::int32_t (&k)[3]) const
{
    if (t < 0 || t >= TriangleCount())
        return false;
    switch (FMode) {
    case TFaceGroupMeshMode::fgmmTriangles:
    case TFaceGroupMeshMode::fgmmFlatTriangles:
        k[0] = 3 * t, k[1] = 3 * t + 1, k[2] = 3 * t + 2;
        return true;
    case TFaceGroupMeshMode::fgmmTriangleStrip:
        StripTriangle(t, k);
        return true;
    case TFaceGroupMeshMode::fgmmTriangleFan:
        // Every fan triangle shares slot 0: t = 2 gives 0, 3, 4.
        k[0] = 0, k[1] = t + 1, k[2] = t + 2;
        return true;
    case TFaceGroupMeshMode::fgmmQuads: {
        // Two triangles per quad, split along the diagonal from its first to its third corner. For
        // t = 2, q is 4 and the slots are 4, 5, 6; for t = 3 they are 4, 6, 7.
        const std::int32_t q = 4 * (t / 2);
        k[0] = q, k[1] = q + 1 + t % 2, k[2] = q + 2 + t % 2;
        return true;
    }
    }
    TL_ASSERT(false, "face group mode");
    return false;
}

void TFGVertexIndexList::ForEachTriangle(const TTriangleVisitor& visit) const
{
    const std::int32_t count = TriangleCount();
    for (std::int32_t t = 0; t < count; ++t) {
        std::int32_t k[3];
        // The result needs no check, since t stays below the count that TriangleSlots tests
        // against.
        TriangleSlots(t, k);
        visit(k[0], k[1], k[2]);
    }
}

// Triangles are counted from FVertexIndices and the mode, while the values come through the list
// passed in, which may be the normal or texture coordinate indices. A null destination or fewer
// than three indices adds nothing.
void TFGVertexIndexList::AddToList(const TAffineVectorList& source, TAffineVectorList* destination,
                                   const TIntegerList& indices) const
{
    if (destination == nullptr || indices.Count() <= 2)
        return;
    destination->AdjustCapacityToAtLeast(destination->Count() + 3 * TriangleCount());
    const auto at = [&](std::int32_t k) {
        // The list passed in can be shorter than FVertexIndices. With 6 vertex indices in triangle
        // mode and 4 entries here, slots 4 and 5 yield zero, so the output still gains 6 items and
        // stays in step with the vertices.
        return k < indices.Count() ? ItemOrZero(source, indices[k]) : cZero;
    };
    ForEachTriangle(
        [&](std::int32_t a, std::int32_t b, std::int32_t c) { destination->Add(at(a), at(b), at(c)); });
}

// One index list serves all three attributes here. Each output may be null, and AddToList then
// skips it.
void TFGVertexIndexList::AddToTriangles(TAffineVectorList* aList, TAffineVectorList* aTexCoords,
                                        TAffineVectorList* aNormals) const
{
    const TMeshObject* mo = MeshObject();
    TL_ASSERT(mo != nullptr, "face group without mesh object");
    AddToList(mo->Vertices(), aList, FVertexIndices);
    AddToList(mo->TexCoords(), aTexCoords, FVertexIndices);
    AddToList(mo->Normals(), aNormals, FVertexIndices);
}

// The box starts inverted, at +inf and -inf, and is returned that way when there is no mesh object
// or no usable index, so merging it into another box changes nothing.
void TFGVertexIndexList::GetExtents(TVector3f& min, TVector3f& max) const
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    min = {inf, inf, inf};
    max = {-inf, -inf, -inf};
    const TMeshObject* mo = MeshObject();
    if (mo == nullptr)
        return;
    for (std::int32_t k = 0; k < FVertexIndices.Count(); ++k) {
        const std::int32_t i = FVertexIndices[k];
        // A bad index is skipped rather than read as zero, which would stretch the box to the
        // origin.
        if (i < 0 || i >= mo->Vertices().Count())
            continue;
        const TVector3f v = mo->Vertices()[i];
        for (int a = 0; a < 3; ++a) {
            min[a] = std::min(min[a], v[a]);
            max[a] = std::max(max[a], v[a]);
        }
    }
}

// Taken from the first three indices alone, whatever the mode, so it speaks for the whole group
// only when the group is flat. Too few indices or no mesh object give zero.
TVector3f TFGVertexIndexList::GetNormal() const
{
    const TMeshObject* mo = MeshObject();
    if (FVertexIndices.Count() <= 2 || mo == nullptr)
        return cZero;
    return TriangleNormal(ItemOrZero(mo->Vertices(), FVertexIndices[0]),
                          ItemOrZero(mo->Vertices(), FVertexIndices[1]),
                          ItemOrZero(mo->Vertices(), FVertexIndices[2]));
}

// Rewrites a strip or fan as separate triangles; a fan of 7, 8, 9, 10 becomes 7, 8, 9, 7, 9, 10.
// Other modes, quads included, and lists of fewer than 3 indices stay as they are, mode and all.
void TFGVertexIndexList::ConvertToList()
{
    const std::int32_t n = FVertexIndices.Count();
    if (n < 3)
        return;
    if (FMode != TFaceGroupMeshMode::fgmmTriangleStrip && FMode != TFaceGroupMeshMode::fgmmTriangleFan)
        return;
    // Built apart because the walk reads FVertexIndices and FMode as it goes; both are replaced
    // only after it has finished.
    TIntegerList list;
    list.AdjustCapacityToAtLeast(3 * TriangleCount());
    ForEachTriangle([&](std::int32_t a, std::int32_t b, std::int32_t c) {
        list.Add(FVertexIndices[a], FVertexIndices[b], FVertexIndices[c]);
    });
    FVertexIndices.Assign(&list);
    FMode = TFaceGroupMeshMode::fgmmTriangles;
}

// The part shared by the Clone methods of the index list classes. The index buffer is not copied,
// so a clone never shares one with its source.
void TFGVertexIndexList::CopyIndexListTo(TFGVertexIndexList& target) const
{
    CopyBaseTo(target);
    target.FVertexIndices.Assign(&FVertexIndices);
    target.FMode = FMode;
}

std::unique_ptr<TFaceGroup> TFGVertexIndexList::Clone() const
{
    auto copy = std::make_unique<TFGVertexIndexList>(nullptr);
    CopyIndexListTo(*copy);
    return copy;
}

// ---- TFGVertexNormalTexIndexList ------------------------------------------------------------------

void TFGVertexNormalTexIndexList::Add(std::int32_t vertexIdx, std::int32_t normalIdx, std::int32_t texCoordIdx)
{
    FVertexIndices.Add(vertexIdx);
    FNormalIndices.Add(normalIdx);
    FTexCoordIndices.Add(texCoordIdx);
}

// Each attribute goes through its own index list, so a corner added as 5, 2, 9 reads vertex 5,
// normal 2 and texture coordinate 9.
void TFGVertexNormalTexIndexList::AddToTriangles(TAffineVectorList* aList, TAffineVectorList* aTexCoords,
                                                 TAffineVectorList* aNormals) const
{
    const TMeshObject* mo = MeshObject();
    TL_ASSERT(mo != nullptr, "face group without mesh object");
    AddToList(mo->Vertices(), aList, FVertexIndices);
    AddToList(mo->TexCoords(), aTexCoords, FTexCoordIndices);
    AddToList(mo->Normals(), aNormals, FNormalIndices);
}

std::unique_ptr<TFaceGroup> TFGVertexNormalTexIndexList::Clone() const
{
    auto copy = std::make_unique<TFGVertexNormalTexIndexList>(nullptr);
    CopyIndexListTo(*copy);
    copy->FNormalIndices.Assign(&FNormalIndices);
    copy->FTexCoordIndices.Assign(&FTexCoordIndices);
    return copy;
}

// ---- TFGIndexTexCoordList -------------------------------------------------------------------------

void TFGIndexTexCoordList::Add(std::int32_t idx, TVector3f texCoord)
{
    FTexCoords.Add(texCoord);
    FVertexIndices.Add(idx);
}

void TFGIndexTexCoordList::AddToTriangles(TAffineVectorList* aList, TAffineVectorList* aTexCoords,
                                          TAffineVectorList* aNormals) const
{
    const TMeshObject* mo = MeshObject();
    TL_ASSERT(mo != nullptr, "face group without mesh object");
    AddToList(mo->Vertices(), aList, FVertexIndices);
    AddToList(mo->Normals(), aNormals, FVertexIndices);
    // Vertices and normals are already added by now, so a caller that wants no texture coordinates
    // still gets those.
    if (aTexCoords == nullptr)
        return;
    // The group's own coordinates, one per slot.
    const auto at = [&](std::int32_t k) { return ItemOrZero(FTexCoords, k); };
    aTexCoords->AdjustCapacityToAtLeast(aTexCoords->Count() + 3 * TriangleCount());
    ForEachTriangle(
        [&](std::int32_t a, std::int32_t b, std::int32_t c) { aTexCoords->Add(at(a), at(b), at(c)); });
}

std::unique_ptr<TFaceGroup> TFGIndexTexCoordList::Clone() const
{
    auto copy = std::make_unique<TFGIndexTexCoordList>(nullptr);
    CopyIndexListTo(*copy);
    copy->FTexCoords.Assign(&FTexCoords);
    return copy;
}

// ---- TFaceGroups ----------------------------------------------------------------------------------

TFaceGroup& TFaceGroups::GetFaceGroup(std::int32_t index) const
{
    TL_ASSERT(index >= 0 && index < Count(), "face group index");
    return *FItems[std::size_t(index)];
}

// Destroys the group and moves the later ones down by one index; references to the deleted group
// become invalid.
void TFaceGroups::Delete(std::int32_t index)
{
    TL_ASSERT(index >= 0 && index < Count(), "face group index");
    FItems.erase(FItems.begin() + index);
}

void TFaceGroups::Assign(const TFaceGroups& source)
{
    // Without this check, clearing the list would destroy the very groups about to be cloned.
    if (&source == this)
        return;
    FItems.clear();
    // Clone is virtual, so each copy keeps the class of its source group.
    for (const auto& group : source.FItems)
        Add(group->Clone());
}

// Groups append in list order to the same outputs, so the order of triangles follows the order of
// groups.
void TFaceGroups::AddToTriangles(TAffineVectorList* aList, TAffineVectorList* aTexCoords,
                                 TAffineVectorList* aNormals) const
{
    for (const auto& group : FItems)
        group->AddToTriangles(aList, aTexCoords, aNormals);
}

void TFaceGroups::PrepareMaterialLibraryCache(const render::TGLMaterialLibrary* matLib)
{
    for (const auto& group : FItems)
        group->PrepareMaterialLibraryCache(matLib);
}

void TFaceGroups::DropMaterialLibraryCache()
{
    for (const auto& group : FItems)
        group->DropMaterialLibraryCache();
}

void TFaceGroups::Prepare()
{
    for (const auto& group : FItems)
        group->Prepare();
}

void TFaceGroups::DropBuffers()
{
    for (const auto& group : FItems)
        group->DropBuffers();
}

// Puts opaque groups before blended ones, so that blended surfaces are drawn over what lies behind
// them, then brings equal materials and light maps together. With only glass blended, glass, wall,
// brick becomes brick, wall, glass. Without a library, or for a name it does not know, a group
// counts as opaque and is still sorted by name.
void TFaceGroups::SortByMaterial(const render::TGLMaterialLibrary* library)
{
    const auto blended = [library](const TFaceGroup& group) {
        if (library == nullptr || group.FMaterialName.empty())
            return false;
        const render::TGLLibMaterial* material = library->LibMaterialByName(group.FMaterialName);
        return material != nullptr && material->Blended();
    };
    // Each group's side looked up once, not per comparison.
    std::vector<std::pair<bool, std::unique_ptr<TFaceGroup>>> keyed;
    keyed.reserve(FItems.size());
    for (auto& item : FItems) {
        const bool b = blended(*item);
        // Moving leaves null entries in FItems until the last loop refills them, so nothing may
        // use the list in between.
        keyed.emplace_back(b, std::move(item));
    }
    // The stable sort keeps groups with equal keys in their former order, so sorting again changes
    // nothing.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first)
            return !a.first;
        if (a.second->FMaterialName != b.second->FMaterialName)
            return a.second->FMaterialName < b.second->FMaterialName;
        return a.second->FLightMapIndex < b.second->FLightMapIndex;
    });
    for (std::size_t i = 0; i < keyed.size(); ++i)
        FItems[i] = std::move(keyed[i].second);
}

} // namespace tl::mesh
