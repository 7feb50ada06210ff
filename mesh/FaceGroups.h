#pragma once
// Face groups: the faces of a mesh object in face-group mode, each group indexing its owner's vertex
// list (and, for some classes, its normal and texture-coordinate lists) under one material name.
// Corner indices come from files: every routine that follows one checks it against the list it
// indexes and takes a zero vector for a corner outside it, so no index ever reads past a list.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/VectorLists.h"

namespace tl::render {
struct TRenderContextInfo;
class TGLMaterialLibrary;
class TGLLibMaterial;
class TGLVBOElementArrayHandle;
}

namespace tl::mesh {

using foundation::TAffineVectorList;
using foundation::TIntegerList;
using foundation::TVector3f;

class TMeshObject;
class TFaceGroups;

enum class TFaceGroupMeshMode : std::uint8_t
{
    fgmmTriangles,
    fgmmTriangleStrip,
    fgmmFlatTriangles,
    fgmmTriangleFan,
    fgmmQuads
};

/// The corner positions of triangle k of a strip: every second one turned back, (k+2, k+1, k), so
/// that all keep the winding of the first.
inline void StripTriangle(std::int32_t k, std::int32_t (&corners)[3])
{
    corners[0] = k % 2 == 0 ? k : k + 2;
    corners[1] = k + 1;
    corners[2] = k % 2 == 0 ? k + 2 : k;
}

/// Item i of the list, or zero when i is outside it (a corner index from a file).
[[nodiscard]] inline TVector3f ItemOrZero(const TAffineVectorList& list, std::int32_t i)
{
    return i >= 0 && i < list.Count() ? list.List()[i] : TVector3f{0, 0, 0};
}

/// Called with the three corner slots of each triangle of a face group, in order.
using TTriangleVisitor = std::function<void(std::int32_t, std::int32_t, std::int32_t)>;

/// Appends the corner vectors of the strip's triangles; odd triangles are reversed so that all keep
/// the winding of the first.
void ConvertStripToList(const TAffineVectorList& strip, TAffineVectorList& list);
void ConvertIndexedStripToList(const TIntegerList& strip, TIntegerList& list);
void ConvertIndexedStripToVertexList(const TAffineVectorList& vertices, const TIntegerList& strip,
                                     TAffineVectorList& list);

class TFaceGroup
{
public:
    explicit TFaceGroup(TFaceGroups* owner);
    virtual ~TFaceGroup() = default;
    TFaceGroup(const TFaceGroup&) = delete;
    TFaceGroup& operator=(const TFaceGroup&) = delete;
    [[nodiscard]] virtual const char* ClassName() const = 0;

    [[nodiscard]] TFaceGroups* Owner() const { return FOwner; }
    void SetOwner(TFaceGroups* owner) { FOwner = owner; }
    /// The mesh object whose lists the group indexes; null while the group has no owner.
    [[nodiscard]] TMeshObject* MeshObject() const;

    [[nodiscard]] virtual std::int32_t TriangleCount() const = 0;
    /// Appends the group's triangles as corner values; each list may be null.
    virtual void AddToTriangles(TAffineVectorList* aList, TAffineVectorList* aTexCoords,
                                TAffineVectorList* aNormals) const;
    virtual void Reverse() {}
    /// The owner's lists changed (raw copies included): buffer objects made from them are stale.
    virtual void Prepare() {}
    /// Frees the group's buffer objects (its mesh object stopped using them).
    virtual void DropBuffers() {}
    /// Draws the group's faces; corners outside the lists are skipped.
    virtual void BuildList(render::TRenderContextInfo& rci) const = 0;
    /// Binds the light-map library's material LightMapIndex on texture unit 1 (modulating), or turns
    /// the unit off for a negative index; nothing without a library or when it is already bound.
    void ApplyLightmap(render::TRenderContextInfo& rci) const;
    /// A group of the same class with the same data (owner not set).
    [[nodiscard]] virtual std::unique_ptr<TFaceGroup> Clone() const = 0;

    /// The material of the library named FMaterialName, found once until the cache is dropped
    /// (no library, an empty name, or a name the library lacks: none).
    void PrepareMaterialLibraryCache(const render::TGLMaterialLibrary* matLib);
    void DropMaterialLibraryCache() { FMaterialCache = nullptr; }
    [[nodiscard]] render::TGLLibMaterial* MaterialCache() const { return FMaterialCache; }

    std::string FMaterialName;
    std::int32_t FLightMapIndex = -1;
    mutable std::uint32_t FRenderGroupID = 0; ///< the grouped drawing's pass that drew it last

protected:
    /// Name and light map; never the material cache, which belongs to the drawing mesh.
    void CopyBaseTo(TFaceGroup& target) const;

private:
    TFaceGroups* FOwner;
    render::TGLLibMaterial* FMaterialCache = nullptr; ///< of the owner mesh's library; not owned
};

class TFGVertexIndexList : public TFaceGroup
{
public:
    explicit TFGVertexIndexList(TFaceGroups* owner);
    ~TFGVertexIndexList() override;
    [[nodiscard]] const char* ClassName() const override { return "TFGVertexIndexList"; }

    void Add(std::int32_t idx) { FVertexIndices.Add(idx); }
    [[nodiscard]] TIntegerList& VertexIndices() { return FVertexIndices; }
    [[nodiscard]] const TIntegerList& VertexIndices() const { return FVertexIndices; }
    [[nodiscard]] TFaceGroupMeshMode Mode() const { return FMode; }
    void SetMode(TFaceGroupMeshMode mode) { FMode = mode; }

    /// The triangles ForEachTriangle gives: lists count div 3, strips and fans count - 2, two per
    /// complete quad.
    [[nodiscard]] std::int32_t TriangleCount() const override;
    /// The one triangulation of the group that every user of its faces follows (extraction, triangle
    /// data, tangent space, connectivity): each triangle as the slots of its corners, that is their
    /// positions in the group's index lists. Lists take (3t, 3t+1, 3t+2), strips turn every second
    /// triangle, fans (0, t+1, t+2), quads (a, b, c) and (a, c, d).
    virtual void ForEachTriangle(const TTriangleVisitor& visit) const;
    /// The slots of triangle t alone; false beyond the last.
    [[nodiscard]] virtual bool TriangleSlots(std::int32_t t, std::int32_t (&slots)[3]) const;
    void AddToTriangles(TAffineVectorList* aList, TAffineVectorList* aTexCoords,
                        TAffineVectorList* aNormals) const override;
    void Reverse() override { FVertexIndices.Reverse(); }
    void Prepare() override;
    void DropBuffers() override;
    /// With the owner's buffer objects: its arrays and the group's index buffer in one call;
    /// otherwise corner by corner.
    void BuildList(render::TRenderContextInfo& rci) const override;
    /// Per-axis extremes of the indexed vertices; +inf / -inf for an empty group.
    void GetExtents(TVector3f& min, TVector3f& max) const;
    /// Unit normal of the first three indexed vertices; zero with fewer than three indices.
    [[nodiscard]] TVector3f GetNormal() const;
    /// Strips and fans become plain triangle lists.
    void ConvertToList();
    [[nodiscard]] std::unique_ptr<TFaceGroup> Clone() const override;

protected:
    /// The group's triangles from a source list through an index list (one entry per slot); with an
    /// empty source, zero vectors, so that the destination stays parallel to the triangle list.
    void AddToList(const TAffineVectorList& source, TAffineVectorList* destination,
                   const TIntegerList& indices) const;
    void CopyIndexListTo(TFGVertexIndexList& target) const;
    /// Corner by corner, skipping corners outside the vertex list.
    void BuildListImmediate(render::TRenderContextInfo& rci) const;

    TIntegerList FVertexIndices;
    TFaceGroupMeshMode FMode = TFaceGroupMeshMode::fgmmTriangles;
    /// The vertex indices on the GPU, made at the first draw with buffer objects; uploaded again
    /// when the list's revision or count moved since.
    mutable std::unique_ptr<render::TGLVBOElementArrayHandle> FIndexVBO;
    mutable std::uint32_t FIndexVBORevision = 0;
    mutable std::int32_t FIndexVBOCount = -1;
};

class TFGVertexNormalTexIndexList : public TFGVertexIndexList
{
public:
    using TFGVertexIndexList::TFGVertexIndexList;
    /// Corner by corner (its corners index three lists).
    [[nodiscard]] const char* ClassName() const override { return "TFGVertexNormalTexIndexList"; }

    void Add(std::int32_t vertexIdx, std::int32_t normalIdx, std::int32_t texCoordIdx);
    void BuildList(render::TRenderContextInfo& rci) const override;
    [[nodiscard]] TIntegerList& NormalIndices() { return FNormalIndices; }
    [[nodiscard]] const TIntegerList& NormalIndices() const { return FNormalIndices; }
    [[nodiscard]] TIntegerList& TexCoordIndices() { return FTexCoordIndices; }
    [[nodiscard]] const TIntegerList& TexCoordIndices() const { return FTexCoordIndices; }

    void AddToTriangles(TAffineVectorList* aList, TAffineVectorList* aTexCoords,
                        TAffineVectorList* aNormals) const override;
    [[nodiscard]] std::unique_ptr<TFaceGroup> Clone() const override;

protected:
    TIntegerList FNormalIndices;
    TIntegerList FTexCoordIndices;
};

class TFGIndexTexCoordList : public TFGVertexIndexList
{
public:
    using TFGVertexIndexList::TFGVertexIndexList;
    /// Corner by corner (its texture coordinates are its own).
    [[nodiscard]] const char* ClassName() const override { return "TFGIndexTexCoordList"; }

    void Add(std::int32_t idx, TVector3f texCoord);
    void Add(std::int32_t idx, float s, float t) { Add(idx, TVector3f{s, t, 0}); }
    void BuildList(render::TRenderContextInfo& rci) const override;
    [[nodiscard]] TAffineVectorList& TexCoords() { return FTexCoords; }
    [[nodiscard]] const TAffineVectorList& TexCoords() const { return FTexCoords; }

    void AddToTriangles(TAffineVectorList* aList, TAffineVectorList* aTexCoords,
                        TAffineVectorList* aNormals) const override;
    [[nodiscard]] std::unique_ptr<TFaceGroup> Clone() const override;

private:
    TAffineVectorList FTexCoords;
};

/// The owned face groups of one mesh object.
class TFaceGroups
{
public:
    explicit TFaceGroups(TMeshObject* owner) : FOwner(owner) {}
    TFaceGroups(const TFaceGroups&) = delete;
    TFaceGroups& operator=(const TFaceGroups&) = delete;

    [[nodiscard]] TMeshObject* Owner() const { return FOwner; }
    [[nodiscard]] std::int32_t Count() const { return std::int32_t(FItems.size()); }
    /// Checked: an index outside the list is an assertion failure.
    [[nodiscard]] TFaceGroup& GetFaceGroup(std::int32_t index) const;
    [[nodiscard]] TFaceGroup& operator[](std::int32_t index) const { return GetFaceGroup(index); }

    /// Takes the group and becomes its owner.
    template <class TGroup> TGroup& Add(std::unique_ptr<TGroup> group)
    {
        TGroup& ref = *group;
        ref.SetOwner(this);
        FItems.push_back(std::move(group));
        return ref;
    }
    template <class TGroup> TGroup& Add() { return Add(std::make_unique<TGroup>(this)); }
    void Delete(std::int32_t index);
    void Clear() { FItems.clear(); }
    /// Copies of the source's groups.
    void Assign(const TFaceGroups& source);

    void AddToTriangles(TAffineVectorList* aList, TAffineVectorList* aTexCoords,
                        TAffineVectorList* aNormals) const;
    void PrepareMaterialLibraryCache(const render::TGLMaterialLibrary* matLib);
    void DropMaterialLibraryCache();
    void Prepare();
    void DropBuffers();
    /// Groups whose library material blends come after all others, so opaque faces are drawn first;
    /// within each side, by material name (ordinal), then light-map index, keeping the order of
    /// equals. Without a library, or for a name the library lacks, a group counts as opaque.
    void SortByMaterial(const render::TGLMaterialLibrary* library = nullptr);

private:
    TMeshObject* FOwner;
    std::vector<std::unique_ptr<TFaceGroup>> FItems;
};

} // namespace tl::mesh
