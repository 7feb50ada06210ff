#pragma once
// The mesh that holds mesh objects and a skeleton, the registry of mesh file formats by extension,
// and the free form, the static mesh every displayed item is. A load finds its format first, reads
// into a separate list, and only then replaces the mesh: a refused file leaves a consistent empty
// mesh, never a half-read one. Ray casts test a triangle list cached until the next structure change.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/FreeNotification.h"
#include "mesh/MeshObject.h"
#include "mesh/Octree.h"
#include "mesh/Skeleton.h"
#include "scene/SceneObjects.h"

namespace tl::render {
class TGLMaterialLibrary;
}

namespace tl::mesh {

class TGLBaseMesh;
class TGLBaseMeshConnectivity;

/// A file name whose extension no registered format handles.
class EInvalidVectorFile : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// Engine positions that do not fit the display mesh they were meant for.
class EDisplayMeshMismatch : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

enum class TMeshNormalsOrientation : std::uint8_t
{
    mnoDefault,
    mnoInvert
};

enum class TMeshAutoCentering : std::uint8_t
{
    macCenterX,
    macCenterY,
    macCenterZ,
    macUseBarycenter,
    macRestorePosition
};
using TMeshAutoCenterings = std::uint8_t; ///< bit (1 << TMeshAutoCentering)
[[nodiscard]] constexpr TMeshAutoCenterings AutoCenteringBit(TMeshAutoCentering c)
{
    return TMeshAutoCenterings(1u << unsigned(c));
}

/// A reader/writer of one format, bound to one mesh for one load or save.
class TVectorFile
{
public:
    explicit TVectorFile(TGLBaseMesh& owner) : FOwner(owner) {}
    virtual ~TVectorFile() = default;
    TVectorFile(const TVectorFile&) = delete;
    TVectorFile& operator=(const TVectorFile&) = delete;

    /// Reads the bytes into the given list (not the mesh's own: the mesh swaps it in on success).
    virtual void LoadFromStream(std::string_view data, TMeshObjectList& target) = 0;
    virtual void SaveToStream(std::string& out) const = 0;

    std::string FResourceName;
    TMeshNormalsOrientation FNormalsOrientation = TMeshNormalsOrientation::mnoDefault;

protected:
    TGLBaseMesh& FOwner;
};

class TGLOBJVectorFile : public TVectorFile
{
public:
    using TVectorFile::TVectorFile;
    void LoadFromStream(std::string_view data, TMeshObjectList& target) override;
    void SaveToStream(std::string& out) const override;
};

/// The binary mesh archive ("glsm"): the mesh objects as the tagged filer writes them.
class TGLGLSMVectorFile : public TVectorFile
{
public:
    using TVectorFile::TVectorFile;
    void LoadFromStream(std::string_view data, TMeshObjectList& target) override;
    void SaveToStream(std::string& out) const override;
};

struct TVectorFileFormat
{
    std::string Extension; ///< lower case
    std::string Description;
    std::int32_t DescResID = 0;
    std::string ClassName;
    std::function<std::unique_ptr<TVectorFile>(TGLBaseMesh&)> Create;
    bool CanRead = true;
    bool CanWrite = true;
};

class TVectorFileFormatsList
{
public:
    void Add(std::string ext, std::string desc, std::int32_t descID, std::string className,
             std::function<std::unique_ptr<TVectorFile>(TGLBaseMesh&)> create);
    /// The format of the last registered entry with that extension (any case); null when none.
    [[nodiscard]] const TVectorFileFormat* FindExt(std::string_view ext) const;
    /// The format of the file name's extension; EInvalidVectorFile when none.
    [[nodiscard]] const TVectorFileFormat& FindFromFileName(const std::string& fileName) const;
    /// The extension of the index-th (1-based) format with the capabilities asked; "" when none.
    [[nodiscard]] std::string FindExtByIndex(std::int32_t index, bool formatsThatCanBeOpened,
                                             bool formatsThatCanBeSaved) const;
    void Remove(const std::string& className);
    /// The texts of a file dialog: "desc (*.ext)|*.ext" per format with the capabilities asked, and
    /// the extension patterns "*.a;*.b"; for opening several formats, an all-formats entry first.
    void BuildFilterStrings(std::string& descriptions, std::string& filters, bool formatsThatCanBeOpened,
                            bool formatsThatCanBeSaved) const;
    [[nodiscard]] std::int32_t Count() const { return std::int32_t(FItems.size()); }

private:
    std::vector<TVectorFileFormat> FItems;
};

/// The process-wide registry, with "glsm", "obj" and "objf" registered on first use.
[[nodiscard]] TVectorFileFormatsList& VectorFileFormatRegistry();

struct TMeshRayHit
{
    TVector4f Point;
    TVector4f Normal;
};

/// A scene object drawing its mesh objects; its vertices are in its local space.
class TGLBaseMesh : public scene::TGLSceneObject
{
public:
    explicit TGLBaseMesh(foundation::TComponent* owner = nullptr);
    ~TGLBaseMesh() override;
    [[nodiscard]] const char* ClassName() const override { return "TGLBaseMesh"; }
    [[nodiscard]] std::unique_ptr<scene::TGLBaseSceneObject> CreateSameClass() const override
    {
        return std::make_unique<TGLBaseMesh>(nullptr);
    }
    /// From another mesh: its settings, library links, skeleton and copies of its mesh objects of
    /// their own classes (face groups included); then the scene object's part (children too).
    void Assign(const foundation::TPersistent* source) override;

    [[nodiscard]] TMeshObjectList& MeshObjects() { return FMeshObjects; }
    [[nodiscard]] const TMeshObjectList& MeshObjects() const { return FMeshObjects; }
    [[nodiscard]] TSkeleton& Skeleton() { return FSkeleton; }

    /// Empty name: nothing. A file that cannot be opened: the exception, the mesh unchanged.
    void LoadFromFile(const std::filesystem::path& fileName);
    /// The load sequence: format first (an unknown one leaves the mesh as it was), then the read; on
    /// success the mesh is replaced, scaled, centred and its structure changed; a refused file leaves
    /// it empty and the exception propagates.
    virtual void LoadFromStream(const std::string& fileName, std::string_view data);
    /// Appends the file's mesh objects; no scaling or centring; a refused file changes nothing.
    void AddDataFromFile(const std::filesystem::path& fileName);
    void AddDataFromStream(const std::string& fileName, std::string_view data);
    void SaveToFile(const std::filesystem::path& fileName) const;
    void SaveToStream(const std::string& fileName, std::string& out) const;
    [[nodiscard]] const std::string& LastLoadedFilename() const { return FLastLoadedFilename; }

    /// Starts at +inf / -inf; every mesh object counts.
    void GetExtents(TVector3f& min, TVector3f& max) const;
    /// The mean of all vertices; zero without vertices.
    [[nodiscard]] TVector3f GetBarycenter() const;
    /// Half the size of the mesh objects' box, cached until the next structure change.
    [[nodiscard]] TVector4f AxisAlignedDimensionsUnscaled() override;
    [[nodiscard]] TVector4f BarycenterOffset() const;
    [[nodiscard]] TVector4f BarycenterPosition();
    [[nodiscard]] TVector4f BarycenterAbsolutePosition() override;

    /// The geometry changed (also through raw copies): caches dropped, mesh objects prepared.
    void StructureChanged() override;
    /// The mesh objects draw; with UseMeshMaterials every frame draws them directly, so copied
    /// positions show at the next frame. With a material library (and UseMeshMaterials, materials
    /// not ignored) the face groups draw in their library materials, found by name once until the
    /// next structure change or change of the library's materials.
    void BuildList(render::TRenderContextInfo& rci) override;
    void DoRender(render::TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;
    void PerformAutoScaling();
    void PerformAutoCentering();

    /// Copies the engine's positions and normals of an item into mesh object 0 in one block, then
    /// changes the structure. Counts that differ from the mesh's vertex count are refused with a
    /// message, and nothing is copied.
    void CopyEngineVertices(std::span<const TVector3f> positions, std::span<const TVector3f> normals);

    /// Nearest hit of the ray (absolute space) with the visible mesh objects' triangles; on a miss the
    /// outputs are left as they were.
    [[nodiscard]] bool RayCastIntersect(TVector4f rayStart, TVector4f rayVector, TVector4f* intersectPoint = nullptr,
                                        TVector4f* intersectNormal = nullptr) override;
    /// The same in the mesh's own space.
    [[nodiscard]] std::optional<TMeshRayHit> LocalRayCast(TVector4f rayStart, TVector4f rayVector) const;
    /// The outline seen from the parameters' point: through the connectivity when it was built
    /// (its faces taken again after a structure change, the whole of it after the mesh objects
    /// changed), otherwise through a temporary one.
    [[nodiscard]] std::unique_ptr<scene::TGLSilhouette> GenerateSilhouette(
        const scene::TGLSilhouetteParameters& silhouetteParameters) override;
    /// Keeps a connectivity when every mesh object draws vertex-index face groups; none otherwise.
    void BuildSilhouetteConnectivityData();
    [[nodiscard]] const TGLBaseMeshConnectivity* Connectivity() const { return FConnectivity.get(); }
    /// The triangles ray casts test, extracted once per structure change.
    [[nodiscard]] const TAffineVectorList& CachedTriangles() const;

    /// The library the face groups' materials are found in, and OBJ reads add their MTL materials
    /// to; not owned: a library freed while the mesh uses it leaves it without one.
    [[nodiscard]] render::TGLMaterialLibrary* MaterialLibrary() const;
    void SetMaterialLibrary(render::TGLMaterialLibrary* value);
    /// The library whose i-th material's texture is the light map of the face groups with
    /// LightMapIndex i, modulating their colour on texture unit 1; not owned, like MaterialLibrary.
    [[nodiscard]] render::TGLMaterialLibrary* LightmapLibrary() const;
    void SetLightmapLibrary(render::TGLMaterialLibrary* value);
    /// The light maps made ready for drawing.
    void PrepareBuildList();

    TMeshNormalsOrientation FNormalsOrientation = TMeshNormalsOrientation::mnoDefault;
    TVector3f FAutoScaling{1, 1, 1};
    TMeshAutoCenterings FAutoCentering = 0;
    bool FUseMeshMaterials = true;
    /// A texture an MTL file names that does not exist is drawn as the error picture (reported
    /// once) instead of refusing the file.
    bool FIgnoreMissingTextures = false;
    /// An actor draws its skeleton over its mesh, through everything.
    bool FOverlaySkeleton = false;

protected:
    virtual void AfterMeshRead() { StructureChanged(); }
    void DrawOverlaySkeleton(render::TRenderContextInfo& rci);
    /// Every face group's library material looked up from MaterialLibrary.
    void PrepareMaterialLibraryCache();
    void DropMaterialLibraryCache();

private:
    [[nodiscard]] std::unique_ptr<TVectorFile> CreateReader(const std::string& fileName);
    /// The skinned objects from index first on follow this mesh's skeleton and take their bind pose.
    void BindSkinnedObjects(std::int32_t first);

    TMeshObjectList FMeshObjects;
    TSkeleton FSkeleton;
    foundation::TObjectLink<render::TGLMaterialLibrary> FMaterialLibrary;
    foundation::TObjectLink<render::TGLMaterialLibrary> FLightmapLibrary;
    std::string FLastLoadedFilename;
    mutable std::optional<TVector4f> FAxisAlignedDimensionsCache;
    mutable std::optional<TVector4f> FBaryCenterOffset;
    mutable std::unique_ptr<TAffineVectorList> FTriangleCache;
    std::unique_ptr<TGLBaseMeshConnectivity> FConnectivity;
    bool FConnectivityStale = false; ///< the geometry changed since its faces were taken
    bool FMaterialLibraryCachesPrepared = false;
    std::uint32_t FMaterialLibraryRevision = 0; ///< of the library's materials when prepared
};

class TGLFreeForm : public TGLBaseMesh
{
public:
    /// The octree over the current triangles; a depth beyond cMaxOctreeDepth throws.
    void BuildOctree(std::int32_t treeDepth);
    using TGLBaseMesh::TGLBaseMesh;
    [[nodiscard]] const char* ClassName() const override { return "TGLFreeForm"; }
    [[nodiscard]] std::unique_ptr<scene::TGLBaseSceneObject> CreateSameClass() const override
    {
        return std::make_unique<TGLFreeForm>(nullptr);
    }
    /// The mesh part; an octree built before answers for the old triangles, so it goes.
    void Assign(const foundation::TPersistent* source) override
    {
        TGLBaseMesh::Assign(source);
        FOctree.reset();
    }
    [[nodiscard]] const TOctree* Octree() const { return FOctree.get(); }
    /// As RayCastIntersect, through the octree (which must have been built).
    [[nodiscard]] bool OctreeRayCastIntersect(TVector4f rayStart, TVector4f rayVector,
                                              TVector4f* intersectPoint = nullptr,
                                              TVector4f* intersectNormal = nullptr);
    [[nodiscard]] bool OctreeSphereSweepIntersect(TVector4f rayStart, TVector4f rayVector, float velocity,
                                                  float radius, TVector4f* intersectPoint = nullptr,
                                                  TVector4f* intersectNormal = nullptr);
    [[nodiscard]] bool OctreeTriangleIntersect(TVector3f v1, TVector3f v2, TVector3f v3);
    /// Whether a triangle of the mesh touches a box given in another object's space: objMatrix takes
    /// that space to the absolute one, invObjMatrix back. With a list, every touching triangle is
    /// appended to it, in the box's space.
    [[nodiscard]] bool OctreeAABBIntersect(const TAABB& aabb, const TMatrix4f& objMatrix,
                                           const TMatrix4f& invObjMatrix,
                                           TAffineVectorList* triangles = nullptr);
    /// Inside the closed mesh: rays from outside through the point, counting the surfaces crossed.
    [[nodiscard]] bool OctreePointInMesh(TVector4f point);

private:
    [[nodiscard]] const TOctree& RequireOctree() const;

    std::unique_ptr<TOctree> FOctree;
};

} // namespace tl::mesh
