#pragma once
// Mesh objects: the vertex, normal, texture-coordinate and colour lists of one block of a displayed
// mesh, laid out as plain triangles, one triangle strip, or face groups that index the lists. The
// extents are cached per vertex-list revision and dropped by Prepare, so a raw copy into the lists
// followed by a structure change gives the new box; Prepare marks the lists' buffer objects stale
// the same way, so the next draw uploads them again.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/GeometryBB.h"
#include "foundation/VectorLists.h"
#include "mesh/FaceGroups.h"
#include "scene/SceneTypes.h"

namespace tl::render {
class TGLVBOArrayBufferHandle;
}

namespace tl::mesh {

using foundation::TAABB;
using foundation::TVector4f;
using foundation::TVectorList;

enum class TMeshObjectMode : std::uint8_t
{
    momTriangles,
    momTriangleStrip,
    momFaceGroups
};

/// The lists of a mesh object that have a buffer object.
enum class TVBOBuffer : std::uint8_t
{
    vbVertices,
    vbNormals,
    vbColors,
    vbTexCoords,
    vbLightMapTexCoords,
    vbTexCoordsEx
};
using TVBOBuffers = scene::TSet<TVBOBuffer>;

/// The value UseVBO starts with in every new mesh object.
inline constexpr bool cDefaultUseVBO = true;

class TMeshObjectList;

class TBaseMeshObject
{
public:
    TBaseMeshObject() = default;
    virtual ~TBaseMeshObject() = default;
    TBaseMeshObject(const TBaseMeshObject&) = delete;
    TBaseMeshObject& operator=(const TBaseMeshObject&) = delete;
    [[nodiscard]] virtual const char* ClassName() const { return "TBaseMeshObject"; }

    /// Name, vertices and normals.
    virtual void Assign(const TBaseMeshObject& source);
    virtual void Clear();
    virtual void Translate(TVector3f delta);
    void AccumulateVertexSum(TVector3f& sum, std::int32_t& count) const;
    /// Normals from the faces that vertexIndices lists in mode (triangles or strip). Without
    /// normalIndices: one normal per vertex, the sum of its faces' normals, normalised. With it: one
    /// new normal per vertex used, appended, and three normal indices per face.
    void BuildNormals(const TIntegerList& vertexIndices, TMeshObjectMode mode,
                      TIntegerList* normalIndices = nullptr);
    /// A new triangle list: a copy of the vertices when their count is a multiple of 3, else empty.
    [[nodiscard]] virtual std::unique_ptr<TAffineVectorList> ExtractTriangles(TAffineVectorList* texCoords,
                                                                              TAffineVectorList* normals) const;

    [[nodiscard]] TAffineVectorList& Vertices() { return FVertices; }
    [[nodiscard]] const TAffineVectorList& Vertices() const { return FVertices; }
    void SetVertices(const TAffineVectorList& list) { FVertices.Assign(&list); }
    [[nodiscard]] TAffineVectorList& Normals() { return FNormals; }
    [[nodiscard]] const TAffineVectorList& Normals() const { return FNormals; }
    void SetNormals(const TAffineVectorList& list) { FNormals.Assign(&list); }

    std::string FName;
    bool FVisible = true;

protected:
    TAffineVectorList FVertices;
    TAffineVectorList FNormals;
};

class TMeshObject : public TBaseMeshObject
{
public:
    TMeshObject();
    ~TMeshObject() override;
    /// Created inside the list, which owns it.
    static TMeshObject& CreateOwned(TMeshObjectList& owner);
    [[nodiscard]] const char* ClassName() const override { return "TMeshObject"; }

    void Assign(const TBaseMeshObject& source) override;
    void Clear() override;
    [[nodiscard]] std::unique_ptr<TAffineVectorList> ExtractTriangles(TAffineVectorList* texCoords,
                                                                      TAffineVectorList* normals) const override;
    [[nodiscard]] std::int32_t TriangleCount() const;

    /// The cached box of the vertex list (inverted for an empty list).
    void GetExtents(TVector3f& min, TVector3f& max) const;
    [[nodiscard]] TAABB GetExtents() const;
    /// The centre of the box (not the mean of the vertices), W 0.
    [[nodiscard]] TVector4f GetBarycenter() const;
    /// Inside the box, bounds included.
    [[nodiscard]] bool PointInObject(TVector3f aPoint) const;
    /// The lists' contents changed behind their backs (raw copies): drop the cached box, mark every
    /// buffer object stale and let the face groups prepare again.
    virtual void Prepare();
    /// Draws the object: triangles or its strip (from its buffer objects when it uses them, vertex
    /// by vertex otherwise), or its face groups in order; with rci.materialLibrary, each group in
    /// its cached library material, consecutive groups of one material under one application. With
    /// one colour per vertex, colour material (front and back, ambient and diffuse) is on first, over
    /// the default material colours, so lighting shades the vertices' colours. Extra set i goes to
    /// texture unit i (set 0 in place of TexCoords) where the context has that unit.
    virtual void BuildList(render::TRenderContextInfo& rci) const;
    void PrepareMaterialLibraryCache(const render::TGLMaterialLibrary* matLib);
    void DropMaterialLibraryCache();

    /// Whether this draw may use buffer objects. Without buffer objects in the context, or inside a
    /// display-list compilation (a list must not refer to buffers), UseVBO goes off for good;
    /// without a current context the draw goes without them and UseVBO stays.
    [[nodiscard]] bool BuffersUsable(const render::TRenderContextInfo& rci) const;
    /// Declares the vertex, normal, colour, texture-coordinate and light-map arrays from the
    /// object's buffer objects, uploading the stale ones first; a list is used only when it holds
    /// one item per vertex. Nothing when they are declared already (unless forced). False when
    /// buffers cannot be used (BuffersUsable): then nothing is declared.
    bool BindArrays(render::TRenderContextInfo& rci, bool force = false) const;
    /// Disables what BindArrays enabled and unbinds the array buffer.
    void UnbindArrays(render::TRenderContextInfo& rci) const;
    /// The lists with one item per vertex, uploaded where their buffer is stale in the current
    /// context; false when a buffer got no name (or there is no vertex).
    [[nodiscard]] bool UploadBuffers() const;

    /// The three per-vertex items of triangle tri of a list parallel to the vertices; corners whose
    /// index falls outside the list read as zero and are not written.
    void GetTriangleData(std::int32_t tri, const TAffineVectorList& list, TVector3f& v0, TVector3f& v1,
                         TVector3f& v2) const;
    void GetTriangleData(std::int32_t tri, const TVectorList& list, TVector4f& v0, TVector4f& v1,
                         TVector4f& v2) const;
    void SetTriangleData(std::int32_t tri, TAffineVectorList& list, TVector3f v0, TVector3f v1,
                         TVector3f v2) const;
    void SetTriangleData(std::int32_t tri, TVectorList& list, TVector4f v0, TVector4f v1, TVector4f v2) const;
    void BuildTangentSpace(bool buildBinormals = true, bool buildTangents = true);

    [[nodiscard]] TMeshObjectList* Owner() const { return FOwner; }
    void SetOwner(TMeshObjectList* owner) { FOwner = owner; }
    [[nodiscard]] TAffineVectorList& TexCoords() { return FTexCoords; }
    [[nodiscard]] const TAffineVectorList& TexCoords() const { return FTexCoords; }
    [[nodiscard]] TAffineVectorList& LightMapTexCoords() { return FLightMapTexCoords; }
    [[nodiscard]] const TAffineVectorList& LightMapTexCoords() const { return FLightMapTexCoords; }
    [[nodiscard]] TVectorList& Colors() { return FColors; }
    [[nodiscard]] const TVectorList& Colors() const { return FColors; }
    [[nodiscard]] TFaceGroups& FaceGroups() { return FFaceGroups; }
    [[nodiscard]] const TFaceGroups& FaceGroups() const { return FFaceGroups; }
    [[nodiscard]] TMeshObjectMode Mode() const { return FMode; }
    void SetMode(TMeshObjectMode mode) { FMode = mode; }
    /// An extra 4-component set; reading past the last one creates empty sets up to it.
    [[nodiscard]] TVectorList& TexCoordsEx(std::int32_t index);
    [[nodiscard]] std::int32_t TexCoordsExCount() const { return std::int32_t(FTexCoordsEx.size()); }
    /// The extra set, or null past the last one (reading here creates nothing).
    [[nodiscard]] const TVectorList* FindTexCoordsEx(std::int32_t index) const
    {
        return index >= 0 && index < TexCoordsExCount() ? FTexCoordsEx[std::size_t(index)].get() : nullptr;
    }
    [[nodiscard]] std::int32_t BinormalsTexCoordIndex() const { return FBinormalsTexCoordIndex; }
    void SetBinormalsTexCoordIndex(std::int32_t value);
    [[nodiscard]] std::int32_t TangentsTexCoordIndex() const { return FTangentsTexCoordIndex; }
    void SetTangentsTexCoordIndex(std::int32_t value);
    [[nodiscard]] TVectorList& Binormals() { return TexCoordsEx(FBinormalsTexCoordIndex); }
    [[nodiscard]] TVectorList& Tangents() { return TexCoordsEx(FTangentsTexCoordIndex); }
    [[nodiscard]] bool UseVBO() const { return FUseVBO; }
    /// Turning it off frees every buffer object of the object and of its face groups.
    void SetUseVBO(bool value);

    bool FGroupByMaterial = false; ///< the one rendering option

    /// The light-map unit (texture unit 1) on or off for the groups drawn next.
    void ActivateLightmapTexturing(render::TRenderContextInfo& rci) const;
    void DeactivateLightmapTexturing(render::TRenderContextInfo& rci) const;
    /// The light map bound on unit 1 while this object draws (-1 none), so that consecutive groups
    /// of one light map bind it once; and whether the unit is on.
    mutable std::int32_t FLastLightMapIndex = -1;
    mutable bool FLightMapArrayEnabled = false;

private:
    /// The list indices of triangle tri's corners; false when tri lies beyond the last triangle.
    bool TriangleCorners(std::int32_t tri, std::int32_t (&corners)[3]) const;
    /// The buffers' data changed: every handle uploads again at its next use.
    void MarkBuffersStale();
    /// The face groups in the library pass: runs of one cached material, or all groups of one
    /// material together with moroGroupByMaterial.
    void BuildFaceGroupsInMaterials(render::TRenderContextInfo& rci) const;

    TMeshObjectList* FOwner = nullptr;
    mutable std::uint32_t FExtentCacheRevision = 0;
    mutable bool FExtentCacheValid = false;
    mutable TAABB FExtentCache{};
    TAffineVectorList FTexCoords;
    TAffineVectorList FLightMapTexCoords;
    TVectorList FColors;
    TFaceGroups FFaceGroups;
    TMeshObjectMode FMode = TMeshObjectMode::momTriangles;
    std::vector<std::unique_ptr<TVectorList>> FTexCoordsEx;
    std::int32_t FBinormalsTexCoordIndex = 2;
    std::int32_t FTangentsTexCoordIndex = 1;
    mutable bool FUseVBO = cDefaultUseVBO;
    /// Made at the first upload, freed when UseVBO goes off.
    mutable std::unique_ptr<render::TGLVBOArrayBufferHandle> FVerticesVBO, FNormalsVBO, FColorsVBO,
        FTexCoordsVBO, FLightmapTexCoordsVBO;
    mutable std::array<std::uint32_t, 5> FBufferRevisions{}; ///< of each list at its upload, in that order
    /// One buffer per extra set, index i for set i (none shared with TexCoords), and each set's revision
    /// at its upload.
    mutable std::vector<std::unique_ptr<render::TGLVBOArrayBufferHandle>> FTexCoordsExVBO;
    mutable std::vector<std::uint32_t> FTexCoordsExRevisions;
    mutable TVBOBuffers FValidBuffers;
    mutable bool FArraysDeclared = false;
    mutable TVBOBuffers FDeclaredArrays; ///< the client arrays BindArrays enabled
    mutable std::uint64_t FDeclaredTexCoordsEx = 0; ///< bit i: extra set i's array is enabled on unit i
};

/// The mesh objects of one mesh, in order; the list owns them.
class TMeshObjectList
{
public:
    TMeshObjectList() = default;
    TMeshObjectList(const TMeshObjectList&) = delete;
    TMeshObjectList& operator=(const TMeshObjectList&) = delete;

    [[nodiscard]] std::int32_t Count() const { return std::int32_t(FItems.size()); }
    /// Checked: a mesh without that object (an empty one after a failed load) is an assertion failure,
    /// never a read past the list.
    [[nodiscard]] TMeshObject& GetMeshObject(std::int32_t index) const;
    [[nodiscard]] TMeshObject& operator[](std::int32_t index) const { return GetMeshObject(index); }
    template <class TObject> TObject& Add(std::unique_ptr<TObject> item)
    {
        TObject& ref = *item;
        ref.SetOwner(this);
        FItems.push_back(std::move(item));
        return ref;
    }
    /// Moves every object of the other list to the end of this one.
    void AppendFrom(TMeshObjectList& other);
    void Delete(std::int32_t index);
    void Clear() { FItems.clear(); }

    /// Starts at +-1e30; every object counts, visible or not.
    void GetExtents(TVector3f& min, TVector3f& max) const;
    void Translate(TVector3f delta);
    /// The triangles of the visible objects in list order.
    [[nodiscard]] std::unique_ptr<TAffineVectorList> ExtractTriangles(TAffineVectorList* texCoords = nullptr,
                                                                      TAffineVectorList* normals = nullptr) const;
    [[nodiscard]] std::int32_t TriangleCount() const;
    void Prepare();
    /// The visible mesh objects draw, in order.
    void BuildList(render::TRenderContextInfo& rci) const;
    void PrepareMaterialLibraryCache(const render::TGLMaterialLibrary* matLib);
    void DropMaterialLibraryCache();
    [[nodiscard]] TMeshObject* FindMeshByName(const std::string& meshName) const;
    void BuildTangentSpace(bool buildBinormals = true, bool buildTangents = true);
    [[nodiscard]] bool UseVBO() const;
    void SetUseVBO(bool value);
    void MorphTo(std::int32_t morphTargetIndex);
    void Lerp(std::int32_t morphTargetIndex1, std::int32_t morphTargetIndex2, float lerpFactor);
    [[nodiscard]] std::int32_t MorphTargetCount() const;

private:
    std::vector<std::unique_ptr<TMeshObject>> FItems;
};

} // namespace tl::mesh
