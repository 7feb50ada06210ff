#include "mesh/FaceGroups.h"

#include <algorithm>
#include <limits>

#include "foundation/Assert.h"
#include "mesh/MeshObject.h"
#include "render/MaterialLibrary.h"

namespace tl::mesh {

using namespace foundation;

namespace {

constexpr TVector3f cZero{0, 0, 0};

/// Item i of the list, or zero when i is outside it (a corner index from a file).
TVector3f ItemOrZero(const TAffineVectorList& list, std::int32_t i)
{
    return i >= 0 && i < list.Count() ? list.List()[i] : cZero;
}

void AppendZeros(TAffineVectorList& list, std::int32_t n)
{
    for (std::int32_t i = 0; i < n; ++i)
        list.Add(cZero);
}

} // namespace

void ConvertStripToList(const TAffineVectorList& strip, TAffineVectorList& list)
{
    const std::int32_t n = strip.Count();
    if (n < 3)
        return;
    list.AdjustCapacityToAtLeast(list.Count() + 3 * n - 6);
    for (std::int32_t k = 0; k <= n - 3; ++k) {
        if (k % 2 == 0)
            list.Add(strip[k], strip[k + 1], strip[k + 2]);
        else
            list.Add(strip[k + 2], strip[k + 1], strip[k]);
    }
}

void ConvertIndexedStripToList(const TIntegerList& strip, TIntegerList& list)
{
    const std::int32_t n = strip.Count();
    if (n < 3)
        return;
    list.AdjustCapacityToAtLeast(list.Count() + 3 * n - 6);
    for (std::int32_t k = 0; k <= n - 3; ++k) {
        if (k % 2 == 0)
            list.Add(strip[k], strip[k + 1], strip[k + 2]);
        else
            list.Add(strip[k + 2], strip[k + 1], strip[k]);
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
        const TVector3f a = ItemOrZero(vertices, strip[k]);
        const TVector3f b = ItemOrZero(vertices, strip[k + 1]);
        const TVector3f c = ItemOrZero(vertices, strip[k + 2]);
        if (k % 2 == 0)
            list.Add(a, b, c);
        else
            list.Add(c, b, a);
    }
}

// ---- TFaceGroup -----------------------------------------------------------------------------------

TFaceGroup::TFaceGroup(TFaceGroups* owner) : FOwner(owner) {}

TMeshObject* TFaceGroup::MeshObject() const
{
    return FOwner ? FOwner->Owner() : nullptr;
}

void TFaceGroup::AddToTriangles(TAffineVectorList*, TAffineVectorList*, TAffineVectorList*) const {}

void TFaceGroup::CopyBaseTo(TFaceGroup& target) const
{
    target.FMaterialName = FMaterialName;
    target.FLightMapIndex = FLightMapIndex;
}

// ---- TFGVertexIndexList ---------------------------------------------------------------------------

std::int32_t TFGVertexIndexList::TriangleCount() const
{
    const std::int32_t n = FVertexIndices.Count();
    switch (FMode) {
    case TFaceGroupMeshMode::fgmmTriangleStrip:
    case TFaceGroupMeshMode::fgmmTriangleFan:
        return std::max(n - 2, 0);
    case TFaceGroupMeshMode::fgmmQuads:
        return n / 2;
    case TFaceGroupMeshMode::fgmmTriangles:
    case TFaceGroupMeshMode::fgmmFlatTriangles:
        return n / 3;
    }
    TL_ASSERT(false, "face group mode");
    return 0;
}

void TFGVertexIndexList::AddToList(const TAffineVectorList& source, TAffineVectorList* destination,
                                   const TIntegerList& indices) const
{
    if (destination == nullptr)
        return;
    const std::int32_t n = indices.Count();
    if (n <= 2)
        return;
    std::int32_t corners = 0;
    switch (FMode) {
    case TFaceGroupMeshMode::fgmmTriangleStrip:
    case TFaceGroupMeshMode::fgmmTriangleFan:
        corners = 3 * n - 6;
        break;
    case TFaceGroupMeshMode::fgmmQuads:
        corners = (n / 4) * 6;
        break;
    case TFaceGroupMeshMode::fgmmTriangles:
    case TFaceGroupMeshMode::fgmmFlatTriangles:
        corners = (n / 3) * 3;
        break;
    default:
        TL_ASSERT(false, "face group mode");
    }
    destination->AdjustCapacityToAtLeast(destination->Count() + corners);
    if (source.Count() == 0) {
        AppendZeros(*destination, corners);
        return;
    }
    const auto at = [&](std::int32_t k) { return ItemOrZero(source, indices[k]); };
    switch (FMode) {
    case TFaceGroupMeshMode::fgmmTriangleStrip:
        ConvertIndexedStripToVertexList(source, indices, *destination);
        break;
    case TFaceGroupMeshMode::fgmmTriangleFan:
        for (std::int32_t k = 2; k < n; ++k)
            destination->Add(at(0), at(k - 1), at(k));
        break;
    case TFaceGroupMeshMode::fgmmQuads:
        for (std::int32_t k = 0; k + 3 < n; k += 4) {
            destination->Add(at(k), at(k + 1), at(k + 2));
            destination->Add(at(k), at(k + 2), at(k + 3));
        }
        break;
    default:
        for (std::int32_t k = 0; k < corners; ++k)
            destination->Add(at(k));
        break;
    }
}

void TFGVertexIndexList::AddToTriangles(TAffineVectorList* aList, TAffineVectorList* aTexCoords,
                                        TAffineVectorList* aNormals) const
{
    const TMeshObject* mo = MeshObject();
    TL_ASSERT(mo != nullptr, "face group without mesh object");
    AddToList(mo->Vertices(), aList, FVertexIndices);
    AddToList(mo->TexCoords(), aTexCoords, FVertexIndices);
    AddToList(mo->Normals(), aNormals, FVertexIndices);
}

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
        if (i < 0 || i >= mo->Vertices().Count())
            continue;
        const TVector3f v = mo->Vertices()[i];
        for (int a = 0; a < 3; ++a) {
            min[a] = std::min(min[a], v[a]);
            max[a] = std::max(max[a], v[a]);
        }
    }
}

TVector3f TFGVertexIndexList::GetNormal() const
{
    const TMeshObject* mo = MeshObject();
    if (FVertexIndices.Count() <= 2 || mo == nullptr)
        return cZero;
    return TriangleNormal(ItemOrZero(mo->Vertices(), FVertexIndices[0]),
                          ItemOrZero(mo->Vertices(), FVertexIndices[1]),
                          ItemOrZero(mo->Vertices(), FVertexIndices[2]));
}

void TFGVertexIndexList::ConvertToList()
{
    const std::int32_t n = FVertexIndices.Count();
    if (n < 3)
        return;
    TIntegerList list;
    if (FMode == TFaceGroupMeshMode::fgmmTriangleStrip) {
        ConvertIndexedStripToList(FVertexIndices, list);
    } else if (FMode == TFaceGroupMeshMode::fgmmTriangleFan) {
        for (std::int32_t k = 0; k <= n - 3; ++k)
            list.Add(FVertexIndices[0], FVertexIndices[k + 1], FVertexIndices[k + 2]);
    } else {
        return;
    }
    FVertexIndices.Assign(&list);
    FMode = TFaceGroupMeshMode::fgmmTriangles;
}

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
    if (aTexCoords == nullptr)
        return;
    const std::int32_t n = FTexCoords.Count();
    switch (FMode) {
    case TFaceGroupMeshMode::fgmmTriangleStrip:
        ConvertStripToList(FTexCoords, *aTexCoords);
        break;
    case TFaceGroupMeshMode::fgmmTriangleFan:
        for (std::int32_t k = 2; k < n; ++k)
            aTexCoords->Add(FTexCoords[0], FTexCoords[k - 1], FTexCoords[k]);
        break;
    case TFaceGroupMeshMode::fgmmTriangles:
    case TFaceGroupMeshMode::fgmmFlatTriangles:
        for (std::int32_t k = 0; k < (n / 3) * 3; ++k)
            aTexCoords->Add(FTexCoords[k]);
        break;
    default:
        TL_ASSERT(false, "face group mode");
    }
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

void TFaceGroups::Delete(std::int32_t index)
{
    TL_ASSERT(index >= 0 && index < Count(), "face group index");
    FItems.erase(FItems.begin() + index);
}

void TFaceGroups::Assign(const TFaceGroups& source)
{
    if (&source == this)
        return;
    FItems.clear();
    for (const auto& group : source.FItems)
        Add(group->Clone());
}

void TFaceGroups::AddToTriangles(TAffineVectorList* aList, TAffineVectorList* aTexCoords,
                                 TAffineVectorList* aNormals) const
{
    for (const auto& group : FItems)
        group->AddToTriangles(aList, aTexCoords, aNormals);
}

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
        keyed.emplace_back(b, std::move(item));
    }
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
