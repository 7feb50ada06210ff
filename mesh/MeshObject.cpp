/*
 * Keeps the geometry of mesh objects and derives normals, triangles, extents and tangent axes from
 * it. FMode decides how vertices become triangles: as plain triples, as one strip, or through the
 * face groups; TriangleCorners turns a triangle number into vertex indices for all three, and the
 * triangle data accessors rely on it. Extents are cached against the revision of the vertex list,
 * while FValidBuffers and the VBO handles are reset or notified when the object is assigned,
 * cleared or prepared. TMeshObjectList owns its objects and mostly forwards a call to each,
 * merging the results where there are any.
 */
#include "mesh/MeshObject.h"

#include <algorithm>
#include <limits>

#include "foundation/Assert.h"
#include "mesh/MorphMesh.h"
#include "render/GLContextHandles.h"

namespace tl::mesh {

using namespace foundation;

namespace {
constexpr TVector3f cZero{0, 0, 0};
}

// ---- TBaseMeshObject ------------------------------------------------------------------------------

void TBaseMeshObject::Assign(const TBaseMeshObject& source)
{
    if (&source == this)
        return;
    FName = source.FName;
    FVertices.Assign(&source.FVertices);
    FNormals.Assign(&source.FNormals);
}

void TBaseMeshObject::Clear()
{
    FNormals.Clear();
    FVertices.Clear();
}

void TBaseMeshObject::Translate(TVector3f delta)
{
    FVertices.Translate(delta);
}

void TBaseMeshObject::AccumulateVertexSum(TVector3f& sum, std::int32_t& count) const
{
    const TVector3f s = FVertices.Sum();
    sum = AddVector3f(sum, s);
    count += FVertices.Count();
}

// Adds each face's normal to its three corners and normalizes the sums, so a shared vertex ends up
// with a blend of its faces. Without normalIndices the normals are replaced and run parallel to
// the vertices. With it, new normals are appended behind the existing ones and one index per face
// corner is recorded, which lets several index lists share FNormals.
void TBaseMeshObject::BuildNormals(const TIntegerList& vertexIndices, TMeshObjectMode mode,
                                   TIntegerList* normalIndices)
{
    TL_ASSERT(mode == TMeshObjectMode::momTriangles || mode == TMeshObjectMode::momTriangleStrip,
              "normals are built from triangles or a strip");
    const std::int32_t vertexCount = FVertices.Count();
    // A corner outside the vertex list counts as the origin when the face normal is worked out,
    // but receives no normal itself.
    const auto vertex = [&](std::int32_t i) { return i >= 0 && i < vertexCount ? FVertices[i] : cZero; };
    // The faces in order: plain triples, or one triangle per strip index with odd ones turned.
    const auto forEachFace = [&](auto&& visit) {
        const std::int32_t n = vertexIndices.Count();
        if (mode == TMeshObjectMode::momTriangles) {
            // The bound drops an incomplete last triple: with 7 indices the faces start at 0 and
            // 3, and index 6 is left over. Fewer than 3 indices give no face.
            for (std::int32_t i = 0; i <= n - 3; i += 3)
                visit(vertexIndices[i], vertexIndices[i + 1], vertexIndices[i + 2]);
        } else {
            for (std::int32_t i = 0; i <= n - 3; ++i) {
                std::int32_t k[3];
                StripTriangle(i, k);
                visit(vertexIndices[k[0]], vertexIndices[k[1]], vertexIndices[k[2]]);
            }
        }
    };
    if (normalIndices == nullptr) {
        FNormals.Clear();
        // Every vertex needs its zero entry before the faces are visited, because TranslateItem
        // adds to existing items by vertex index.
        for (std::int32_t i = 0; i < vertexCount; ++i)
            FNormals.Add(cZero);
        forEachFace([&](std::int32_t a, std::int32_t b, std::int32_t c) {
            const TVector3f n = TriangleNormal(vertex(a), vertex(b), vertex(c));
            for (const std::int32_t k : {a, b, c})
                if (k >= 0 && k < vertexCount)
                    FNormals.TranslateItem(k, n);
        });
        FNormals.Normalize();
        return;
    }
    // map holds, per vertex, the normal created for it in this call, or -1. For example, with 10
    // normals present and triangles 0 1 2 and 2 1 3, vertices 0 to 3 get normals 10 to 13, and the
    // recorded indices are 10 11 12 12 11 13.
    const std::int32_t firstNew = FNormals.Count();
    std::vector<std::int32_t> map(std::size_t(vertexCount), -1);
    forEachFace([&](std::int32_t a, std::int32_t b, std::int32_t c) {
        const TVector3f n = TriangleNormal(vertex(a), vertex(b), vertex(c));
        for (const std::int32_t k : {a, b, c}) {
            std::int32_t normal = -1;
            if (k >= 0 && k < vertexCount) {
                if (map[std::size_t(k)] < firstNew)
                    map[std::size_t(k)] = FNormals.Add(cZero);
                normal = map[std::size_t(k)];
                FNormals.TranslateItem(normal, n);
            }
            // An invalid corner still records -1, which keeps the index list at three entries per
            // face and in step with the corners visited.
            normalIndices->Add(normal);
        }
    });
    // Only the normals appended by this call are normalized; those before firstNew belong to
    // earlier work and keep their values.
    for (std::int32_t i = firstNew; i < FNormals.Count(); ++i)
        NormalizeVector3fInPlace(FNormals.List()[i]);
}

std::unique_ptr<TAffineVectorList> TBaseMeshObject::ExtractTriangles(TAffineVectorList*,
                                                                     TAffineVectorList* normals) const
{
    auto result = std::make_unique<TAffineVectorList>();
    // A vertex count that is not a multiple of three cannot be read as plain triangles, so the
    // result then stays empty.
    if (FVertices.Count() % 3 == 0)
        result->Assign(&FVertices);
    if (normals != nullptr)
        normals->Assign(&FNormals);
    return result;
}

// ---- TMeshObject ----------------------------------------------------------------------------------

TMeshObject::TMeshObject() : FFaceGroups(this) {}

TMeshObject::~TMeshObject() = default;

void TMeshObject::SetUseVBO(bool value)
{
    // Switching off frees every buffer, those of the face groups included. Switching on creates
    // none here; the valid flags are reset in both directions, so nothing counts as uploaded
    // afterwards.
    if (FUseVBO && !value) {
        for (auto* handle :
             {&FVerticesVBO, &FNormalsVBO, &FColorsVBO, &FTexCoordsVBO, &FLightmapTexCoordsVBO})
            handle->reset();
        FTexCoordsExVBO.clear();
        FFaceGroups.DropBuffers();
    }
    FValidBuffers = {};
    FUseVBO = value;
}

void TMeshObject::MarkBuffersStale()
{
    // The handles are kept and told that their data changed, unlike in SetUseVBO, which frees
    // them. Handles not created yet are null and are skipped.
    FValidBuffers = {};
    for (auto* handle : {&FVerticesVBO, &FNormalsVBO, &FColorsVBO, &FTexCoordsVBO, &FLightmapTexCoordsVBO})
        if (*handle)
            (*handle)->NotifyChangesOfData();
    for (const auto& handle : FTexCoordsExVBO)
        if (handle)
            handle->NotifyChangesOfData();
}

void TMeshObject::PrepareMaterialLibraryCache(const render::TGLMaterialLibrary* matLib)
{
    FFaceGroups.PrepareMaterialLibraryCache(matLib);
}

void TMeshObject::DropMaterialLibraryCache()
{
    FFaceGroups.DropMaterialLibraryCache();
}

TMeshObject& TMeshObject::CreateOwned(TMeshObjectList& owner)
{
    return owner.Add(std::make_unique<TMeshObject>());
}

void TMeshObject::Assign(const TBaseMeshObject& source)
{
    if (&source == this)
        return;
    TBaseMeshObject::Assign(source);
    const auto* mo = dynamic_cast<const TMeshObject*>(&source);
    if (mo == nullptr)
        return;
    FTexCoords.Assign(&mo->FTexCoords);
    FLightMapTexCoords.Assign(&mo->FLightMapTexCoords);
    FColors.Assign(&mo->FColors);
    FFaceGroups.Assign(mo->FFaceGroups);
    FMode = mo->FMode;
    FGroupByMaterial = mo->FGroupByMaterial;
    FBinormalsTexCoordIndex = mo->FBinormalsTexCoordIndex;
    FTangentsTexCoordIndex = mo->FTangentsTexCoordIndex;
    // The extra sets are owned through pointers, so each is copied into a new list; the two
    // objects can then change their sets independently.
    FTexCoordsEx.clear();
    for (const auto& set : mo->FTexCoordsEx) {
        auto copy = std::make_unique<TVectorList>();
        copy->Assign(set.get());
        FTexCoordsEx.push_back(std::move(copy));
    }
    FExtentCacheValid = false;
    MarkBuffersStale();
}

void TMeshObject::Clear()
{
    TBaseMeshObject::Clear();
    FFaceGroups.Clear();
    FColors.Clear();
    FTexCoords.Clear();
    FLightMapTexCoords.Clear();
    // The extra sets are emptied but not removed, so their number and their indices stay the same
    // after a clear.
    for (auto& set : FTexCoordsEx)
        set->Clear();
    FExtentCacheValid = false;
    MarkBuffersStale();
}

std::unique_ptr<TAffineVectorList> TMeshObject::ExtractTriangles(TAffineVectorList* texCoords,
                                                                 TAffineVectorList* normals) const
{
    switch (FMode) {
    case TMeshObjectMode::momTriangles: {
        auto result = TBaseMeshObject::ExtractTriangles(texCoords, normals);
        if (texCoords != nullptr)
            texCoords->Assign(&FTexCoords);
        return result;
    }
    case TMeshObjectMode::momTriangleStrip: {
        auto result = std::make_unique<TAffineVectorList>();
        // Each requested list is unrolled the same way, so vertex, texture coordinate and normal
        // stay matched corner by corner.
        ConvertStripToList(FVertices, *result);
        if (texCoords != nullptr)
            ConvertStripToList(FTexCoords, *texCoords);
        if (normals != nullptr)
            ConvertStripToList(FNormals, *normals);
        return result;
    }
    case TMeshObjectMode::momFaceGroups: {
        auto result = std::make_unique<TAffineVectorList>();
        FFaceGroups.AddToTriangles(result.get(), texCoords, normals);
        return result;
    }
    }
    TL_ASSERT(false, "mesh object mode");
    return nullptr;
}

std::int32_t TMeshObject::TriangleCount() const
{
    switch (FMode) {
    case TMeshObjectMode::momTriangles:
        return FVertices.Count() / 3;
    case TMeshObjectMode::momTriangleStrip:
        // A strip gives one triangle for each vertex after the second: 6 vertices make 4
        // triangles. The clamp keeps 0 or 1 vertices from giving a negative count.
        return std::max(FVertices.Count() - 2, 0);
    case TMeshObjectMode::momFaceGroups: {
        std::int32_t sum = 0;
        for (std::int32_t i = 0; i < FFaceGroups.Count(); ++i)
            sum += FFaceGroups[i].TriangleCount();
        return sum;
    }
    }
    TL_ASSERT(false, "mesh object mode");
    return 0;
}

void TMeshObject::GetExtents(TVector3f& min, TVector3f& max) const
{
    // The box is worked out again only when the cache was dropped or the vertex list reports
    // another revision. A change to the vertices that leaves the revision alone must therefore
    // clear FExtentCacheValid, as Prepare does.
    if (!FExtentCacheValid || FExtentCacheRevision != FVertices.Revision()) {
        FVertices.GetExtents(FExtentCache.Min, FExtentCache.Max);
        FExtentCacheRevision = FVertices.Revision();
        FExtentCacheValid = true;
    }
    min = FExtentCache.Min;
    max = FExtentCache.Max;
}

TAABB TMeshObject::GetExtents() const
{
    TAABB box;
    GetExtents(box.Min, box.Max);
    return box;
}

// The centre of the bounding box, not the average of the vertices: x values 0, 0 and 10 give 5,
// not 3.33. The fourth component is 0.
TVector4f TMeshObject::GetBarycenter() const
{
    const TAABB box = GetExtents();
    return {(box.Min.X + box.Max.X) * 0.5f, (box.Min.Y + box.Max.Y) * 0.5f, (box.Min.Z + box.Max.Z) * 0.5f, 0};
}

// Tests against the bounding box only, borders included, so a point in an empty corner of the box
// also counts as inside.
bool TMeshObject::PointInObject(TVector3f aPoint) const
{
    const TAABB box = GetExtents();
    for (int a = 0; a < 3; ++a)
        if (aPoint[a] < box.Min[a] || aPoint[a] > box.Max[a])
            return false;
    return true;
}

void TMeshObject::Prepare()
{
    FExtentCacheValid = false;
    MarkBuffersStale();
    FFaceGroups.Prepare();
}

// Turns a triangle number into three vertex indices for the current mode; false means there is no
// such triangle. In the triangle and strip modes there is no upper check, so the corners may lie
// past the end of a list and callers have to test each one before using it.
bool TMeshObject::TriangleCorners(std::int32_t tri, std::int32_t (&c)[3]) const
{
    if (tri < 0)
        return false;
    switch (FMode) {
    case TMeshObjectMode::momTriangles:
        c[0] = 3 * tri, c[1] = 3 * tri + 1, c[2] = 3 * tri + 2;
        return true;
    case TMeshObjectMode::momTriangleStrip:
        StripTriangle(tri, c);
        return true;
    case TMeshObjectMode::momFaceGroups:
        for (std::int32_t g = 0; g < FFaceGroups.Count(); ++g) {
            const auto* group = dynamic_cast<const TFGVertexIndexList*>(&FFaceGroups[g]);
            TL_ASSERT(group != nullptr, "triangle data needs vertex-index face groups");
            const std::int32_t count = group->TriangleCount();
            // tri is made relative to the group that holds it: with groups of 4 and 6 triangles,
            // triangle 7 skips the first group and becomes triangle 3 of the second.
            if (tri >= count) {
                tri -= count;
                continue;
            }
            std::int32_t k[3];
            if (!group->TriangleSlots(tri, k))
                return false;
            const TIntegerList& r = group->VertexIndices();
            // k holds slots in the group's index list; a slot past its end becomes -1, which the
            // range checks in the accessors then catch.
            for (int i = 0; i < 3; ++i)
                c[i] = k[i] < r.Count() ? r[k[i]] : -1;
            return true;
        }
        return false;
    }
    TL_ASSERT(false, "mesh object mode");
    return false;
}

void TMeshObject::GetTriangleData(std::int32_t tri, const TAffineVectorList& list, TVector3f& v0,
                                  TVector3f& v1, TVector3f& v2) const
{
    std::int32_t c[3];
    // With no such triangle the outputs keep whatever the caller had in them, whereas a corner
    // outside the list reads as zero.
    if (!TriangleCorners(tri, c))
        return;
    TVector3f* out[3] = {&v0, &v1, &v2};
    for (int i = 0; i < 3; ++i)
        *out[i] = c[i] >= 0 && c[i] < list.Count() ? list[c[i]] : cZero;
}

void TMeshObject::GetTriangleData(std::int32_t tri, const TVectorList& list, TVector4f& v0, TVector4f& v1,
                                  TVector4f& v2) const
{
    std::int32_t c[3];
    if (!TriangleCorners(tri, c))
        return;
    TVector4f* out[3] = {&v0, &v1, &v2};
    for (int i = 0; i < 3; ++i)
        *out[i] = c[i] >= 0 && c[i] < list.Count() ? list[c[i]] : TVector4f{0, 0, 0, 0};
}

// Const because it writes to the list passed in, not to this object. The list has to be indexed
// like the vertices; corners outside it are skipped, and a corner shared with other triangles
// changes for them as well.
void TMeshObject::SetTriangleData(std::int32_t tri, TAffineVectorList& list, TVector3f v0, TVector3f v1,
                                  TVector3f v2) const
{
    std::int32_t c[3];
    if (!TriangleCorners(tri, c))
        return;
    const TVector3f in[3] = {v0, v1, v2};
    for (int i = 0; i < 3; ++i)
        if (c[i] >= 0 && c[i] < list.Count())
            list.Put(c[i], in[i]);
}

void TMeshObject::SetTriangleData(std::int32_t tri, TVectorList& list, TVector4f v0, TVector4f v1,
                                  TVector4f v2) const
{
    std::int32_t c[3];
    if (!TriangleCorners(tri, c))
        return;
    const TVector4f in[3] = {v0, v1, v2};
    for (int i = 0; i < 3; ++i)
        if (c[i] >= 0 && c[i] < list.Count())
            list.List()[c[i]] = in[i];
}

TVectorList& TMeshObject::TexCoordsEx(std::int32_t index)
{
    TL_ASSERT(index >= 0, "texture coordinate set index");
    // Asking for a set creates it and every missing one before it: index 2 on an object without
    // sets makes three empty lists. Since the lists are held by pointer, a reference returned
    // earlier stays valid when more are added.
    while (std::int32_t(FTexCoordsEx.size()) <= index)
        FTexCoordsEx.push_back(std::make_unique<TVectorList>());
    return *FTexCoordsEx[std::size_t(index)];
}

void TMeshObject::SetBinormalsTexCoordIndex(std::int32_t value)
{
    TL_ASSERT(value >= 0, "binormal set index");
    FBinormalsTexCoordIndex = value;
}

void TMeshObject::SetTangentsTexCoordIndex(std::int32_t value)
{
    TL_ASSERT(value >= 0, "tangent set index");
    FTangentsTexCoordIndex = value;
}

namespace {

/// The in-surface axis of coordinate u (u = s for tangents, t for binormals): the corners are ordered
/// by the other coordinate w, falling; the point of the edge 0-2 at corner 1's w is found, and the
/// direction between it and corner 1 is taken the way u falls (the convention shaders of these
/// meshes expect), without its normal component.
TVector3f SurfaceAxis(TVector3f p[3], float u[3], float w[3], TVector3f normal)
{
    const auto swapPair = [&](int a, int b) {
        if (w[a] < w[b]) {
            std::swap(p[a], p[b]);
            std::swap(u[a], u[b]);
            std::swap(w[a], w[b]);
        }
    };
    // Three compare-and-swap steps sort the corners by falling w, moving p and u along. The
    // caller's arrays are reordered, so it must pass copies of anything it needs again.
    swapPair(0, 1);
    swapPair(0, 2);
    swapPair(1, 2);
    // The share of the way from corner 0 to corner 2 at which w equals that of corner 1. If both
    // ends have the same w, all three are equal after the sort, and 1 avoids dividing by zero.
    const float r = w[2] == w[0] ? 1.0f : (w[1] - w[0]) / (w[2] - w[0]);
    const TVector3f pr = AddVector3f(p[0], ScaleVector3f(SubtractVector3f(p[2], p[0]), r));
    const float ur = u[0] + (u[2] - u[0]) * r;
    TVector3f axis = SubtractVector3f(pr, p[1]);
    // The axis runs from corner 1 to the edge point, so a larger u there means it points along
    // rising u and is turned. For corners (0,0,0), (1,0,0), (0,1,0) with u = x and w = y, the edge
    // point is the origin, ur is 0 and the axis is (-1,0,0), the way u falls.
    if (u[1] < ur)
        axis = ScaleVector3f(axis, -1.0f);
    // Subtracting the projection leaves an axis in the plane of the normal; this takes a normal of
    // unit length for granted.
    axis = SubtractVector3f(axis, ScaleVector3f(normal, DotVector3f(axis, normal)));
    NormalizeVector3fInPlace(axis);
    return axis;
}

} // namespace

void TMeshObject::BuildTangentSpace(bool buildBinormals, bool buildTangents)
{
    // Both sets are emptied even when only one is asked for, so a set that is not rebuilt ends up
    // empty rather than keeping axes from older geometry.
    Binormals().Clear();
    Tangents().Clear();
    if (buildBinormals)
        Binormals().SetCount(FVertices.Count());
    if (buildTangents)
        Tangents().SetCount(FVertices.Count());
    TVectorList& tangents = Tangents();
    TVectorList& binormals = Binormals();
    // One triangle: its corners' vertex, normal and texture coordinate as given; the axes go to the
    // vertices (the last triangle to reach a shared vertex sets it).
    const auto triangle = [&](const std::int32_t(&vertex)[3], const TVector3f(&n)[3],
                              const TVector3f(&tc)[3]) {
        TVector3f v[3];
        for (int k = 0; k < 3; ++k)
            v[k] = ItemOrZero(FVertices, vertex[k]);
        // The axes are worked out for each corner separately, because each may have its own normal
        // to be made perpendicular to.
        for (int k = 0; k < 3; ++k) {
            if (vertex[k] < 0 || vertex[k] >= FVertices.Count())
                continue;
            // Declared inside the loop because SurfaceAxis reorders its arrays: the tangent call
            // gets copies, and the binormal call, the last to need s and t, may use them up.
            float s[3] = {tc[0].X, tc[1].X, tc[2].X}, t[3] = {tc[0].Y, tc[1].Y, tc[2].Y};
            if (buildTangents) {
                TVector3f p[3] = {v[0], v[1], v[2]};
                float u[3] = {s[0], s[1], s[2]}, w[3] = {t[0], t[1], t[2]};
                const TVector3f a = SurfaceAxis(p, u, w, n[k]);
                tangents.List()[vertex[k]] = {a.X, a.Y, a.Z, 0};
            }
            if (buildBinormals) {
                TVector3f p[3] = {v[0], v[1], v[2]};
                // The same routine with the coordinates exchanged: t becomes the direction sought
                // and s the one the corners are sorted by.
                const TVector3f a = SurfaceAxis(p, t, s, n[k]);
                binormals.List()[vertex[k]] = {a.X, a.Y, a.Z, 0};
            }
        }
    };
    if (FMode != TMeshObjectMode::momFaceGroups) {
        // Plain triangles and strips: every list runs parallel to the vertices.
        const std::int32_t triangles = TriangleCount();
        for (std::int32_t tri = 0; tri < triangles; ++tri) {
            std::int32_t c[3];
            // The result can be ignored, since in these two modes TriangleCorners refuses only
            // negative numbers.
            TriangleCorners(tri, c);
            const TVector3f n[3] = {ItemOrZero(FNormals, c[0]), ItemOrZero(FNormals, c[1]),
                                    ItemOrZero(FNormals, c[2])};
            const TVector3f tc[3] = {ItemOrZero(FTexCoords, c[0]), ItemOrZero(FTexCoords, c[1]),
                                     ItemOrZero(FTexCoords, c[2])};
            triangle(c, n, tc);
        }
        return;
    }
    // Face groups: each corner's normal and texture coordinate where the group says they are (their
    // own index lists, the group's own coordinates, or the vertex's).
    for (std::int32_t g = 0; g < FFaceGroups.Count(); ++g) {
        const auto* group = dynamic_cast<const TFGVertexIndexList*>(&FFaceGroups[g]);
        TL_ASSERT(group != nullptr, "triangle data needs vertex-index face groups");
        const TIntegerList& r = group->VertexIndices();
        const auto* separate = dynamic_cast<const TFGVertexNormalTexIndexList*>(group);
        const auto* own = dynamic_cast<const TFGIndexTexCoordList*>(group);
        // A slot without an entry gives -1, so a short index list leads to an index outside the
        // target list instead of a read past its own end.
        const auto at = [](const TIntegerList& list, std::int32_t k) {
            return k < list.Count() ? list[k] : -1;
        };
        const auto normal = [&](std::int32_t k) {
            // An empty normal index list means that the normals follow the vertex indices; texture
            // coordinates fall back in the same way below.
            const bool indexed = separate != nullptr && separate->NormalIndices().Count() > 0;
            return ItemOrZero(FNormals, at(indexed ? separate->NormalIndices() : r, k));
        };
        const auto texCoord = [&](std::int32_t k) {
            // A group's own coordinates are stored per slot, so k is used directly, without going
            // through the vertex index.
            if (own != nullptr)
                return ItemOrZero(own->TexCoords(), k);
            const bool indexed = separate != nullptr && separate->TexCoordIndices().Count() > 0;
            return ItemOrZero(FTexCoords, at(indexed ? separate->TexCoordIndices() : r, k));
        };
        group->ForEachTriangle([&](std::int32_t a, std::int32_t b, std::int32_t c) {
            const std::int32_t vertex[3] = {at(r, a), at(r, b), at(r, c)};
            const TVector3f n[3] = {normal(a), normal(b), normal(c)};
            const TVector3f tc[3] = {texCoord(a), texCoord(b), texCoord(c)};
            triangle(vertex, n, tc);
        });
    }
}

// ---- TMeshObjectList ------------------------------------------------------------------------------

TMeshObject& TMeshObjectList::GetMeshObject(std::int32_t index) const
{
    TL_ASSERT(index >= 0 && index < Count(), "the mesh has no such mesh object");
    return *FItems[std::size_t(index)];
}

void TMeshObjectList::AppendFrom(TMeshObjectList& other)
{
    // The objects themselves are moved, not copied, so references to them stay valid. What remains
    // in other is a row of null pointers, which must be cleared before any of its loops run again.
    for (auto& item : other.FItems)
        Add(std::move(item));
    other.FItems.clear();
}

void TMeshObjectList::Delete(std::int32_t index)
{
    TL_ASSERT(index >= 0 && index < Count(), "the mesh has no such mesh object");
    // Destroys the mesh object and moves every later one down by one index; pointers to the
    // deleted object must not be used afterwards.
    FItems.erase(FItems.begin() + index);
}

void TMeshObjectList::GetExtents(TVector3f& min, TVector3f& max) const
{
    // Starts from an inverted box so that the first object sets both ends. A list without objects
    // returns it unchanged, with min above max. Hidden objects count towards the extents.
    min = {1e30f, 1e30f, 1e30f};
    max = {-1e30f, -1e30f, -1e30f};
    for (const auto& mo : FItems) {
        TVector3f lo, hi;
        mo->GetExtents(lo, hi);
        for (int a = 0; a < 3; ++a) {
            min[a] = std::min(min[a], lo[a]);
            max[a] = std::max(max[a], hi[a]);
        }
    }
}

void TMeshObjectList::Translate(TVector3f delta)
{
    for (auto& mo : FItems)
        mo->Translate(delta);
}

std::unique_ptr<TAffineVectorList> TMeshObjectList::ExtractTriangles(TAffineVectorList* texCoords,
                                                                     TAffineVectorList* normals) const
{
    auto result = std::make_unique<TAffineVectorList>();
    for (const auto& mo : FItems) {
        if (!mo->FVisible)
            continue;
        // Each object fills fresh lists because its ExtractTriangles may assign to them rather
        // than append; given the caller's lists directly, it would wipe out what earlier objects
        // delivered.
        TAffineVectorList objTexCoords, objNormals;
        auto triangles = mo->ExtractTriangles(texCoords ? &objTexCoords : nullptr,
                                              normals ? &objNormals : nullptr);
        result->Add(triangles.get());
        if (texCoords != nullptr)
            texCoords->Add(&objTexCoords);
        if (normals != nullptr)
            normals->Add(&objNormals);
    }
    return result;
}

// Hidden objects are counted too, so the sum can be larger than the number of triangles
// ExtractTriangles returns.
std::int32_t TMeshObjectList::TriangleCount() const
{
    std::int32_t sum = 0;
    for (const auto& mo : FItems)
        sum += mo->TriangleCount();
    return sum;
}

void TMeshObjectList::Prepare()
{
    for (auto& mo : FItems)
        mo->Prepare();
}

void TMeshObjectList::PrepareMaterialLibraryCache(const render::TGLMaterialLibrary* matLib)
{
    for (auto& mo : FItems)
        mo->PrepareMaterialLibraryCache(matLib);
}

void TMeshObjectList::DropMaterialLibraryCache()
{
    for (auto& mo : FItems)
        mo->DropMaterialLibraryCache();
}

// Names need not be unique: the first match in list order wins, and null means no object has that
// name.
TMeshObject* TMeshObjectList::FindMeshByName(const std::string& meshName) const
{
    for (const auto& mo : FItems)
        if (mo->FName == meshName)
            return mo.get();
    return nullptr;
}

void TMeshObjectList::BuildTangentSpace(bool buildBinormals, bool buildTangents)
{
    for (auto& mo : FItems)
        mo->BuildTangentSpace(buildBinormals, buildTangents);
}

bool TMeshObjectList::UseVBO() const
{
    // True only if every object uses VBOs, which also makes it true for an empty list.
    return std::all_of(FItems.begin(), FItems.end(), [](const auto& mo) { return mo->UseVBO(); });
}

void TMeshObjectList::SetUseVBO(bool value)
{
    for (auto& mo : FItems)
        mo->SetUseVBO(value);
}

void TMeshObjectList::MorphTo(std::int32_t morphTargetIndex)
{
    // Objects that cannot morph are passed over, so a mesh may mix both kinds.
    for (auto& mo : FItems)
        if (auto* m = dynamic_cast<TMorphableMeshObject*>(mo.get()))
            m->MorphTo(morphTargetIndex);
}

void TMeshObjectList::Lerp(std::int32_t morphTargetIndex1, std::int32_t morphTargetIndex2, float lerpFactor)
{
    for (auto& mo : FItems)
        if (auto* m = dynamic_cast<TMorphableMeshObject*>(mo.get()))
            m->Lerp(morphTargetIndex1, morphTargetIndex2, lerpFactor);
}

std::int32_t TMeshObjectList::MorphTargetCount() const
{
    // The smallest count among the morphable objects, so that an index below it exists in each of
    // them: counts of 5 and 3 give 3. The starting maximum is never returned, as any stays false
    // without a morphable object and the result is then 0.
    std::int32_t result = std::numeric_limits<std::int32_t>::max();
    bool any = false;
    for (const auto& mo : FItems)
        if (const auto* m = dynamic_cast<const TMorphableMeshObject*>(mo.get())) {
            result = std::min(result, m->MorphTargets().Count());
            any = true;
        }
    return any ? result : 0;
}

} // namespace tl::mesh
