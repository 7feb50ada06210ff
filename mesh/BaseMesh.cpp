/*
 * Loads, saves, draws and ray-tests triangle meshes, with an octree on the free form for faster
 * queries. A registry maps a file extension to a reader that fills a separate object list, and the
 * mesh takes that list over only once the read has succeeded. Boxes, triangles, silhouette edges
 * and material look-ups are derived from the mesh objects and kept until StructureChanged drops
 * them or marks them stale, so code that changes vertices must end with that call. Drawing goes
 * from DoRender through BuildList, which renews the material look-ups when the library's revision
 * has moved.
 */
#include "mesh/BaseMesh.h"

#include <cstring>
#include <random>
#include <fstream>
#include <limits>

#include "foundation/Assert.h"
#include "foundation/GLUtils.h"
#include "foundation/SafeFiles.h"
#include "mesh/MeshArchive.h"
#include "mesh/MeshConnectivity.h"
#include "mesh/MorphMesh.h"
#include "mesh/ObjFile.h"
#include "render/GLContext.h"
#include "render/GLState.h"
#include "render/MaterialLibrary.h"
#include "render/MultitextureCoordinator.h"
#include "render/RenderLog.h"
#include "render/TextureImage.h"
#include "scene/Scene.h"

namespace tl::mesh {

using namespace foundation;

namespace {

// Only the letters A to Z change, whatever the locale; other bytes, such as those of UTF-8 text,
// pass through as they are.
std::string LowerAscii(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

std::string UpperAscii(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return out;
}

} // namespace

// ---- Formats --------------------------------------------------------------------------------------

namespace {

/// The MTL records of one read as library materials; a name the library holds already keeps its
/// material.
void AddMtlMaterials(const TObjMaterialLibrary& records, render::TGLMaterialLibrary& library)
{
    for (const auto& [name, record] : records.Materials()) {
        // Also makes loading the same file twice harmless: the second read finds its names taken
        // and adds nothing.
        if (library.LibMaterialByName(name) != nullptr)
            continue;
        render::TGLLibMaterial& libMaterial = library.Materials().Add();
        libMaterial.SetName(name);
        render::TGLMaterial& material = libMaterial.Material();
        render::TGLFaceProperties& front = material.FrontProperties();
        front.Ambient().SetColor(record.Ambient);
        front.Diffuse().SetColor(record.Diffuse);
        front.Specular().SetColor(record.Specular);
        // OpenGL accepts a shininess of 0 to 128 only, so a record with 500 is stored as 128.
        front.SetShininess(std::clamp(record.Shininess, 0, 128));
        if (record.Blended)
            material.SetBlendingMode(render::TBlendingMode::bmTransparency);
        if (record.NoLighting)
            material.SetMaterialOptions({render::TMaterialOption::moNoLighting});
        if (!record.Texture.empty()) {
            // Read from the file when first drawn; a file gone by then is reported once and
            // shows the error picture.
            render::TGLTexture& texture = material.Texture();
            // Must come before the cast below, which is unchecked and relies on the image already
            // being of this class.
            texture.SetImageClassName("TGLPicFileImage");
            static_cast<render::TGLPicFileImage&>(texture.Image()).SetPictureFileName(record.Texture.string());
            texture.SetTextureMode(render::TGLTextureMode::tmModulate);
            texture.SetDisabled(false);
        }
    }
}

} // namespace

// Without a material library the geometry is read alone and no material records are collected.
// With one, materials go in before the groups are sorted, since the sort looks them up by name in
// the library.
void TGLOBJVectorFile::LoadFromStream(std::string_view data, TMeshObjectList& target)
{
    // What the display leaves out of the file is told in the log, never dropped silently.
    const auto logSkipped = [this](const TObjReadReport& report) {
        if (report.FSkippedLines > 0)
            render::RenderLogWarning("\"" + FResourceName + "\": " + report.Text());
    };
    render::TGLMaterialLibrary* library = FOwner.MaterialLibrary();
    if (library == nullptr) {
        logSkipped(ReadObjText(data, FResourceName, target));
        return;
    }
    // Every MTL record is read, its texture checked, before the library changes.
    TObjMaterialLibrary records;
    records.FTexturePaths = library->TexturePaths();
    records.FIgnoreMissingTextures = FOwner.FIgnoreMissingTextures;
    // If this throws, the library has not been touched yet; warnings are logged and materials
    // added only after the whole text has been read.
    logSkipped(ReadObjText(data, FResourceName, target, &records));
    for (const std::string& warning : records.FWarnings)
        render::RenderLogWarning(warning);
    AddMtlMaterials(records, *library);
    // Now that the library knows the file's materials, blended groups go after the opaque ones.
    for (std::int32_t m = 0; m < target.Count(); ++m)
        target[m].FaceGroups().SortByMaterial(library);
}

// The writer is created for any mesh, so the owner's class is checked here: a TGLFreeForm passes,
// another mesh class such as TGLActor trips the assertion.
void TGLOBJVectorFile::SaveToStream(std::string& out) const
{
    TL_ASSERT(dynamic_cast<const TGLFreeForm*>(&FOwner) != nullptr, "Can only save FreeForms.");
    out = WriteObjText(FOwner.MeshObjects());
}

void TGLGLSMVectorFile::LoadFromStream(std::string_view data, TMeshObjectList& target)
{
    LoadMeshObjectsFromString(std::string(data), target);
}

void TGLGLSMVectorFile::SaveToStream(std::string& out) const
{
    out = SaveMeshObjectsToString(FOwner.MeshObjects());
}

// The extension is given without its dot and stored in lower case, which lets FindExt compare
// exactly after lowering its own key.
void TVectorFileFormatsList::Add(std::string ext, std::string desc, std::int32_t descID, std::string className,
                                 std::function<std::unique_ptr<TVectorFile>(TGLBaseMesh&)> create)
{
    FItems.push_back({LowerAscii(ext), std::move(desc), descID, std::move(className), std::move(create)});
}

const TVectorFileFormat* TVectorFileFormatsList::FindExt(std::string_view ext) const
{
    const std::string key = LowerAscii(ext);
    // Searched from the back so that the latest registration wins: adding a second "obj" format
    // takes over from the first without removing it. The pointer goes into the vector, so it holds
    // only until the list next changes.
    for (auto it = FItems.rbegin(); it != FItems.rend(); ++it)
        if (it->Extension == key)
            return &*it;
    return nullptr;
}

// Never comes back empty-handed: the caller gets a format or an EInvalidVectorFile. For "Ship.OBJ"
// the path gives ".OBJ", the dot is cut, and FindExt lowers the rest to "obj".
const TVectorFileFormat& TVectorFileFormatsList::FindFromFileName(const std::string& fileName) const
{
    std::string ext = std::filesystem::path(fileName).extension().string();
    if (!ext.empty() && ext[0] == '.')
        ext.erase(0, 1);
    if (const TVectorFileFormat* format = FindExt(ext))
        return *format;
    throw EInvalidVectorFile("Unknown file extension (" + ext +
                             "), maybe you forgot to add the support unit to your uses? (GLFile" + UpperAscii(ext) +
                             "?)");
}

// The index starts at 1 and counts only formats that pass the filters, in the order they were
// added. With no filter and the built-in list, 1 gives "glsm" and 2 gives "obj"; zero, a negative
// index or one past the end gives an empty string.
std::string TVectorFileFormatsList::FindExtByIndex(std::int32_t index, bool formatsThatCanBeOpened,
                                                   bool formatsThatCanBeSaved) const
{
    if (index <= 0)
        return {};
    for (const TVectorFileFormat& f : FItems) {
        if ((formatsThatCanBeOpened && !f.CanRead) || (formatsThatCanBeSaved && !f.CanWrite))
            continue;
        if (--index == 0)
            return f.Extension;
    }
    return {};
}

// Goes by reader class, not by extension: removing "TGLOBJVectorFile" takes out both "obj" and
// "objf".
void TVectorFileFormatsList::Remove(const std::string& className)
{
    std::erase_if(FItems, [&](const TVectorFileFormat& f) { return f.ClassName == className; });
}

// Builds the two strings a file dialog wants. With just glsm and obj taken, the entries read
// "Tressloom Mesh (*.glsm)|*.glsm|WaveFront model file (*.obj)|*.obj" and filters becomes
// "*.glsm;*.obj".
void TVectorFileFormatsList::BuildFilterStrings(std::string& descriptions, std::string& filters,
                                                bool formatsThatCanBeOpened, bool formatsThatCanBeSaved) const
{
    descriptions.clear();
    filters.clear();
    std::int32_t taken = 0;
    for (const TVectorFileFormat& f : FItems) {
        if (f.Extension.empty() || (formatsThatCanBeOpened && !f.CanRead) || (formatsThatCanBeSaved && !f.CanWrite))
            continue;
        // The separators go in front of every entry but the first, so neither string ends with a
        // stray one.
        if (taken++ > 0) {
            descriptions += '|';
            filters += ';';
        }
        descriptions += f.Description + " (*." + f.Extension + ")|*." + f.Extension;
        filters += "*." + f.Extension;
    }
    const std::string allFormatsLabel; // the system gives the all-formats entry no label
    // The joint entry is put first only when there are at least two formats to join, and not for
    // saving, where one format has to be picked.
    if (taken > 1 && !formatsThatCanBeSaved)
        descriptions = allFormatsLabel + " (" + filters + ")|" + filters + "|" + descriptions;
}

namespace {

// Scene files name their objects by class: the free form can be read back from them.
const bool cFreeFormRegistered = [] {
    // The constant exists only so that this call runs during static initialization, before a scene
    // file can ask for the class by name.
    scene::RegisterSceneObjectClass("TGLFreeForm", []() -> std::unique_ptr<scene::TGLBaseSceneObject> {
        return std::make_unique<TGLFreeForm>();
    });
    return true;
}();

} // namespace

// Built on the first call, so registration code running during static initialization can use it
// whatever the order of the units. All callers share the one list and may change it.
TVectorFileFormatsList& VectorFileFormatRegistry()
{
    static TVectorFileFormatsList registry = [] {
        TVectorFileFormatsList list;
        const auto glsm = [](TGLBaseMesh& owner) -> std::unique_ptr<TVectorFile> {
            return std::make_unique<TGLGLSMVectorFile>(owner);
        };
        const auto obj = [](TGLBaseMesh& owner) -> std::unique_ptr<TVectorFile> {
            return std::make_unique<TGLOBJVectorFile>(owner);
        };
        list.Add("glsm", "Tressloom Mesh", 0, "TGLGLSMVectorFile", glsm);
        list.Add("obj", "WaveFront model file", 0, "TGLOBJVectorFile", obj);
        list.Add("objf", "Stripe model file", 0, "TGLOBJVectorFile", obj);
        return list;
    }();
    return registry;
}

// ---- TGLBaseMesh ----------------------------------------------------------------------------------

TGLBaseMesh::TGLBaseMesh(foundation::TComponent* owner) : scene::TGLSceneObject(owner), FSkeleton(&FMeshObjects)
{
    // The skeleton points back at this mesh, and the callbacks below capture it, so all of them
    // are tied to this object's address.
    FSkeleton.SetOwnerMesh(this);
    // A library that goes while the mesh still names it: the mesh draws without it from then on.
    FMaterialLibrary.SetOnFreed([this] { StructureChanged(); });
    FLightmapLibrary.SetOnFreed([this] { StructureChanged(); });
}

// Copies another mesh's objects, skeleton and settings. A source that is not a mesh gets only the
// scene object's part, and so does the mesh itself, since clearing its own objects before copying
// them would lose them.
void TGLBaseMesh::Assign(const foundation::TPersistent* source)
{
    const auto* src = dynamic_cast<const TGLBaseMesh*>(source);
    if (src == nullptr || src == this) {
        scene::TGLSceneObject::Assign(source);
        return;
    }
    // The copies are made first (through the archive, so every mesh object and face group keeps
    // its class), then the scene object's part, which refuses an ancestor, then they go in.
    TMeshObjectList objects;
    LoadMeshObjectsFromString(SaveMeshObjectsToString(src->FMeshObjects), objects);
    const std::string skeleton = SaveSkeletonToString(src->FSkeleton);
    scene::TGLSceneObject::Assign(source);
    FNormalsOrientation = src->FNormalsOrientation;
    FMaterialLibrary.Set(src->MaterialLibrary());
    FLightmapLibrary.Set(src->LightmapLibrary());
    FUseMeshMaterials = src->FUseMeshMaterials;
    FOverlaySkeleton = src->FOverlaySkeleton;
    FIgnoreMissingTextures = src->FIgnoreMissingTextures;
    FAutoCentering = src->FAutoCentering;
    FAutoScaling = src->FAutoScaling;
    // Goes before the mesh objects are cleared, because it reads their vertices directly.
    FConnectivity.reset();
    FSkeleton.Clear();
    LoadSkeletonFromString(skeleton, FSkeleton);
    // Needed before BindSkinnedObjects, which takes the bind pose from the bones' matrices as they
    // stand at that moment.
    FSkeleton.RootBones().PrepareGlobalMatrices();
    FMeshObjects.Clear();
    FMeshObjects.AppendFrom(objects);
    BindSkinnedObjects(0);
    StructureChanged();
}

render::TGLMaterialLibrary* TGLBaseMesh::MaterialLibrary() const
{
    return FMaterialLibrary.Get();
}

render::TGLMaterialLibrary* TGLBaseMesh::LightmapLibrary() const
{
    return FLightmapLibrary.Get();
}

TGLBaseMesh::~TGLBaseMesh() = default;

// Uses the kept connectivity when there is one; otherwise edges are worked out in a temporary for
// this call alone. Calling BuildSilhouetteConnectivityData beforehand saves that repeated work.
std::unique_ptr<scene::TGLSilhouette> TGLBaseMesh::GenerateSilhouette(
    const scene::TGLSilhouetteParameters& silhouetteParameters)
{
    std::unique_ptr<scene::TGLSilhouette> silhouette;
    if (FConnectivity) {
        // The connectivity reads the mesh objects' own vertices: after a change its faces (and face
        // normals) are taken again, and all of it when the mesh objects are not those it was built on.
        if (!FConnectivity->Follows(*this))
            BuildSilhouetteConnectivityData();
        else if (FConnectivityStale)
            FConnectivity->RebuildEdgeList();
        FConnectivityStale = false;
    }
    // Asked again because the rebuild above can leave the pointer null, when the mesh has gained
    // an object or face group that the kept form does not take.
    if (FConnectivity) {
        FConnectivity->CreateSilhouette(silhouetteParameters, silhouette, false);
    } else {
        TGLBaseMeshConnectivity temporary(*this);
        temporary.CreateSilhouette(silhouetteParameters, silhouette, false);
    }
    return silhouette;
}

// Keeps connectivity only when every mesh object is in face group mode and every group is a
// TFGVertexIndexList. One exception anywhere leaves FConnectivity null, which is no error:
// GenerateSilhouette then falls back to its temporary.
void TGLBaseMesh::BuildSilhouetteConnectivityData()
{
    FConnectivity.reset();
    FConnectivityStale = false;
    for (std::int32_t i = 0; i < FMeshObjects.Count(); ++i) {
        const TMeshObject& mo = FMeshObjects[i];
        if (mo.Mode() != TMeshObjectMode::momFaceGroups)
            return;
        for (std::int32_t g = 0; g < mo.FaceGroups().Count(); ++g)
            if (dynamic_cast<const TFGVertexIndexList*>(&mo.FaceGroups()[g]) == nullptr)
                return;
    }
    FConnectivity = std::make_unique<TGLBaseMeshConnectivity>(*this);
}

// An unknown extension throws here, before the callers have changed any mesh object. The reader
// holds a reference to this mesh and must not outlive it.
std::unique_ptr<TVectorFile> TGLBaseMesh::CreateReader(const std::string& fileName)
{
    const TVectorFileFormat& format = VectorFileFormatRegistry().FindFromFileName(fileName);
    auto reader = format.Create(*this);
    reader->FResourceName = fileName;
    reader->FNormalsOrientation = FNormalsOrientation;
    return reader;
}

void TGLBaseMesh::LoadFromFile(const std::filesystem::path& fileName)
{
    // Cleared first, so that after a failed or empty load the name does not point to a file whose
    // contents are no longer, or never were, in the mesh.
    FLastLoadedFilename.clear();
    if (fileName.empty())
        return;
    const std::string data = ReadMeshFile(fileName);
    LoadFromStream(fileName.string(), data);
}

namespace {

/// The scene holds its change notices while a mesh in it reads, and sends one at the end, also
/// after a failed read.
class TSceneUpdate
{
public:
    explicit TSceneUpdate(scene::TGLScene* scene) : FScene(scene)
    {
        // A mesh outside any scene has a null scene, and the guard then does nothing.
        if (FScene != nullptr)
            FScene->BeginUpdate();
    }
    ~TSceneUpdate()
    {
        if (FScene != nullptr)
            FScene->EndUpdate();
    }
    // A copy would call EndUpdate a second time for a single BeginUpdate.
    TSceneUpdate(const TSceneUpdate&) = delete;
    TSceneUpdate& operator=(const TSceneUpdate&) = delete;

private:
    scene::TGLScene* FScene;
};

} // namespace

// Replaces the whole contents of the mesh. The reader is created first, so an unknown extension
// leaves the old objects in place; a failure while reading empties the mesh and passes the
// exception on. The new objects are bound, scaled, centred and then handed to AfterMeshRead, which
// derived classes such as TGLActor override.
void TGLBaseMesh::LoadFromStream(const std::string& fileName, std::string_view data)
{
    FLastLoadedFilename.clear();
    if (fileName.empty())
        return;
    auto reader = CreateReader(fileName);
    const TSceneUpdate update(Scene());
    TMeshObjectList read;
    try {
        reader->LoadFromStream(data, read);
    } catch (...) {
        // A failed read leaves an empty mesh, not the previous model, and StructureChanged makes
        // sure no cached box or triangle of that model survives.
        FConnectivity.reset();
        FMeshObjects.Clear();
        FSkeleton.Clear();
        StructureChanged();
        throw;
    }
    FConnectivity.reset(); // built on mesh objects that go now
    FMeshObjects.Clear();
    FSkeleton.Clear();
    FMeshObjects.AppendFrom(read);
    BindSkinnedObjects(0);
    FLastLoadedFilename = fileName;
    // Scaling comes before centring because the centring offset may also be applied to the
    // position. For x from 0 to 10 scaled by 2, the offset is -10 and the position moves by +10;
    // centring first would move it by only 5 and the model would shift.
    PerformAutoScaling();
    PerformAutoCentering();
    AfterMeshRead();
}

// Handles the objects from index first onwards: 0 after a full replacement, or the old count after
// an append.
void TGLBaseMesh::BindSkinnedObjects(std::int32_t first)
{
    // Objects read from an archive name their bones by ID only: they follow this mesh's skeleton,
    // with the bind pose taken from its bones as they stand now (a bone it lacks counts as in place).
    for (std::int32_t m = first; m < FMeshObjects.Count(); ++m)
        if (auto* skin = dynamic_cast<TSkeletonMeshObject*>(&FMeshObjects[m])) {
            skin->SetSkeleton(&FSkeleton);
            skin->PrepareBoneMatrixInvertedMeshes();
        }
}

void TGLBaseMesh::AddDataFromFile(const std::filesystem::path& fileName)
{
    if (fileName.empty())
        return;
    const std::string data = ReadMeshFile(fileName);
    AddDataFromStream(fileName.string(), data);
}

// Adds to the mesh instead of replacing it: a reader that throws leaves everything as it was.
// Auto-scaling and auto-centring are left out, as they work on all objects and would move the ones
// already loaded a second time, and the last loaded file name stays.
void TGLBaseMesh::AddDataFromStream(const std::string& fileName, std::string_view data)
{
    if (fileName.empty())
        return;
    auto reader = CreateReader(fileName);
    const TSceneUpdate update(Scene());
    TMeshObjectList read;
    reader->LoadFromStream(data, read);
    // Taken before the append, so that only the new objects are bound. Binding the older ones
    // again would retake their bind pose from a skeleton that may have been posed since.
    const std::int32_t first = FMeshObjects.Count();
    FMeshObjects.AppendFrom(read);
    BindSkinnedObjects(first);
    AfterMeshRead();
}

void TGLBaseMesh::SaveToFile(const std::filesystem::path& fileName) const
{
    if (fileName.empty())
        return;
    std::string out;
    // The complete output is made in memory first, so a writer that throws leaves the existing
    // file untouched.
    SaveToStream(fileName.string(), out);
    // Replaced whole: a file made read-only is refused, a link or a second name keeps its bytes.
    if (const std::optional<std::string> fault = foundation::ReplaceFileWith(fileName, out))
        throw EGLOBJFileError(fileName.string(), 0, "the file " + *fault);
}

void TGLBaseMesh::SaveToStream(const std::string& fileName, std::string& out) const
{
    const TVectorFileFormat& format = VectorFileFormatRegistry().FindFromFileName(fileName);
    // The factory takes a mesh that is not const because readers and writers share it; a writer
    // must only read its owner, or this const method would change the mesh.
    auto writer = format.Create(const_cast<TGLBaseMesh&>(*this));
    writer->FResourceName = fileName;
    writer->FNormalsOrientation = FNormalsOrientation;
    writer->SaveToStream(out);
}

void TGLBaseMesh::GetExtents(TVector3f& min, TVector3f& max) const
{
    // Starting from reversed infinities lets the first object set both corners. A mesh without
    // objects returns them unchanged, with min above max, so callers must expect that.
    constexpr float inf = std::numeric_limits<float>::infinity();
    min = {inf, inf, inf};
    max = {-inf, -inf, -inf};
    for (std::int32_t i = 0; i < FMeshObjects.Count(); ++i) {
        TVector3f lo, hi;
        FMeshObjects[i].GetExtents(lo, hi);
        for (int a = 0; a < 3; ++a) {
            min[a] = std::min(min[a], lo[a]);
            max[a] = std::max(max[a], hi[a]);
        }
    }
}

// The average of the summed vertices, so densely modelled parts pull it towards them;
// BarycenterOffset gives the middle of the box instead. With nothing to sum the result is zero,
// which avoids the division.
TVector3f TGLBaseMesh::GetBarycenter() const
{
    TVector3f sum{0, 0, 0};
    std::int32_t count = 0;
    for (std::int32_t i = 0; i < FMeshObjects.Count(); ++i)
        FMeshObjects[i].AccumulateVertexSum(sum, count);
    return count > 0 ? ScaleVector3f(sum, 1.0f / float(count)) : TVector3f{0, 0, 0};
}

// Half the size of the box on each axis, without regard to where it lies: x from -1 to 3 gives 2.
// Kept until StructureChanged.
TVector4f TGLBaseMesh::AxisAlignedDimensionsUnscaled()
{
    if (!FAxisAlignedDimensionsCache) {
        TVector3f min, max;
        FMeshObjects.GetExtents(min, max);
        FAxisAlignedDimensionsCache =
            TVector4f{(max.X - min.X) / 2, (max.Y - min.Y) / 2, (max.Z - min.Z) / 2, 0};
    }
    return *FAxisAlignedDimensionsCache;
}

// The middle of the box in the mesh's own space: x from -1 to 3 gives 1. Filled on first use,
// although the method is const, and kept until StructureChanged.
TVector4f TGLBaseMesh::BarycenterOffset() const
{
    if (!FBaryCenterOffset) {
        TVector3f min, max;
        FMeshObjects.GetExtents(min, max);
        FBaryCenterOffset = TVector4f{(min.X + max.X) / 2, (min.Y + max.Y) / 2, (min.Z + max.Z) / 2, 0};
    }
    return *FBaryCenterOffset;
}

TVector4f TGLBaseMesh::BarycenterPosition()
{
    const TVector4f p = Position().AsVector();
    const TVector4f o = BarycenterOffset();
    return {p.X + o.X, p.Y + o.Y, p.Z + o.Z, p.W};
}

TVector4f TGLBaseMesh::BarycenterAbsolutePosition()
{
    return LocalToAbsolute(BarycenterPosition());
}

// The one place that invalidates what is derived from the mesh objects. Connectivity is only
// marked stale, since GenerateSilhouette can often refresh its edges instead of building all of it
// again; the rest is dropped and made anew on demand.
void TGLBaseMesh::StructureChanged()
{
    FConnectivityStale = true;
    FAxisAlignedDimensionsCache.reset();
    FBaryCenterOffset.reset();
    FTriangleCache.reset();
    DropMaterialLibraryCache();
    FMeshObjects.Prepare();
    scene::TGLSceneObject::StructureChanged();
}

void TGLBaseMesh::PrepareMaterialLibraryCache()
{
    render::TGLMaterialLibrary* library = MaterialLibrary();
    if (library == nullptr)
        return;
    FMeshObjects.PrepareMaterialLibraryCache(library);
    // Remembered together with the look-ups so that BuildList can tell when materials were added,
    // deleted or renamed after them.
    FMaterialLibraryRevision = library->Materials().Revision();
    FMaterialLibraryCachesPrepared = true;
}

void TGLBaseMesh::DropMaterialLibraryCache()
{
    // Keeps the call cheap for StructureChanged, which runs on each vertex copy, when nothing has
    // been looked up.
    if (!FMaterialLibraryCachesPrepared)
        return;
    FMaterialLibraryCachesPrepared = false;
    FMeshObjects.DropMaterialLibraryCache();
}

void TGLBaseMesh::SetMaterialLibrary(render::TGLMaterialLibrary* value)
{
    if (value == MaterialLibrary())
        return;
    // Look-ups made in the old library go while that library is still set; the next BuildList
    // makes them in the new one.
    DropMaterialLibraryCache();
    FMaterialLibrary.Set(value);
    StructureChanged();
}

void TGLBaseMesh::SetLightmapLibrary(render::TGLMaterialLibrary* value)
{
    if (value == LightmapLibrary())
        return;
    FLightmapLibrary.Set(value);
    StructureChanged();
}

// Covers the light maps only. DoRender calls it when amalgamating, before the mesh's material is
// applied.
void TGLBaseMesh::PrepareBuildList()
{
    if (FLightmapLibrary)
        FLightmapLibrary->Materials().PrepareBuildList();
}

// Draws the mesh objects with the library their face groups name materials from, or with none when
// mesh materials are off or the pass ignores materials.
void TGLBaseMesh::BuildList(render::TRenderContextInfo& rci)
{
    render::TGLMaterialLibrary* library =
        FUseMeshMaterials && !rci.ignoreMaterials ? MaterialLibrary() : nullptr;
    // A material added, deleted or renamed since the look-up would leave a group with a material
    // that is gone, or without the one it names now.
    if (library != nullptr &&
        (!FMaterialLibraryCachesPrepared || FMaterialLibraryRevision != library->Materials().Revision())) {
        DropMaterialLibraryCache();
        PrepareMaterialLibraryCache();
    }
    // The destructor puts the outer library back even when drawing throws, so later objects in the
    // same pass do not pick up this mesh's library.
    struct TRestore
    {
        render::TRenderContextInfo& Rci;
        render::TGLMaterialLibrary* Outer;
        ~TRestore() { Rci.materialLibrary = Outer; }
    } restore{rci, rci.materialLibrary};
    rci.materialLibrary = library;
    FMeshObjects.BuildList(rci);
}

void TGLBaseMesh::DrawOverlaySkeleton(render::TRenderContextInfo& rci)
{
    if (!FOverlaySkeleton)
        return;
    // With the depth test off the bones show through the surface, so this has to be drawn after
    // the mesh. The context may come without a state cache.
    if (rci.GLStates != nullptr)
        rci.GLStates->Disable(render::TGLState::stDepthTest);
    FSkeleton.BuildList(rci);
}

// Draws the mesh itself, then its children. The front face inversion, the light map library and
// the block on the second texture unit are all undone before the children are drawn, so none of
// them leaks into the children.
void TGLBaseMesh::DoRender(render::TRenderContextInfo& rci, bool renderSelf, bool renderChildren)
{
    // The light maps take texture unit 1: materials must not map coordinates to it meanwhile.
    render::TGLMultitextureCoordinator* coordinator = nullptr;
    if (FLightmapLibrary && render::ThreadCurrentContext() != nullptr) {
        coordinator = &render::ThreadMultitextureCoordinator();
        coordinator->ForbidSecondTextureUnit();
    }
    if (renderSelf) {
        render::TGLStateCache* states = rci.GLStates;
        // Inverting is a toggle, so the same flag guards both calls; a second call without the
        // first would leave the faces the wrong way round for the rest of the scene.
        const bool invert = FNormalsOrientation == TMeshNormalsOrientation::mnoInvert && states != nullptr;
        if (invert)
            states->InvertGLFrontFace();
        // Drawn directly, not through a display list: vertices copied in show at the next frame.
        if (rci.ignoreMaterials) {
            // Passes that ignore materials need the geometry alone, so neither the mesh's material
            // nor the light maps are set.
            BuildList(rci);
        } else {
            render::TGLMaterialLibrary* const outerLightmaps = rci.lightmapLibrary;
            rci.lightmapLibrary = LightmapLibrary();
            if (rci.amalgamating)
                PrepareBuildList();
            Material().Apply(rci);
            // A material may need several passes: UnApply returns true while another one is due,
            // and the geometry is drawn again for it.
            do
                BuildList(rci);
            while (Material().UnApply(rci));
            rci.lightmapLibrary = outerLightmaps;
        }
        if (invert)
            states->InvertGLFrontFace();
    }
    if (coordinator != nullptr)
        coordinator->AllowSecondTextureUnit();
    if (renderChildren && Count() > 0)
        RenderChildren(0, Count() - 1, rci);
}

// Writes the factors into the vertices, not into the object's scale. Run twice on the same objects
// it would scale them twice, so it belongs only after a full load.
void TGLBaseMesh::PerformAutoScaling()
{
    if (FAutoScaling.X == 1 && FAutoScaling.Y == 1 && FAutoScaling.Z == 1)
        return;
    for (std::int32_t i = 0; i < FMeshObjects.Count(); ++i)
        FMeshObjects[i].Vertices().Scale(FAutoScaling);
}

void TGLBaseMesh::PerformAutoCentering()
{
    TVector3f delta{0, 0, 0};
    // This flag takes precedence: with it set, the flags for the single axes are not looked at.
    if (FAutoCentering & AutoCenteringBit(TMeshAutoCentering::macUseBarycenter)) {
        delta = ScaleVector3f(GetBarycenter(), -1);
    } else {
        TVector3f min, max;
        GetExtents(min, max);
        const TMeshAutoCentering axes[3] = {TMeshAutoCentering::macCenterX, TMeshAutoCentering::macCenterY,
                                            TMeshAutoCentering::macCenterZ};
        // Each flagged axis is moved so that the middle of the box lands on zero: x from 2 to 6
        // gives -4. Axes without a flag keep a delta of 0.
        for (int a = 0; a < 3; ++a)
            if (FAutoCentering & AutoCenteringBit(axes[a]))
                delta[a] = -(min[a] + max[a]) / 2;
    }
    FMeshObjects.Translate(delta);
    // Moves the object by the opposite amount, +4 in that example, to make up for the shift of its
    // vertices.
    if (FAutoCentering & AutoCenteringBit(TMeshAutoCentering::macRestorePosition))
        Position().Translate(ScaleVector3f(delta, -1));
}

// Takes new positions, and normals if given, into the first mesh object. All counts are checked
// before anything is written, so a mismatch throws and leaves the mesh as it was. An empty normals
// span keeps the present normals.
void TGLBaseMesh::CopyEngineVertices(std::span<const TVector3f> positions, std::span<const TVector3f> normals)
{
    if (FMeshObjects.Count() == 0)
        throw EDisplayMeshMismatch("the display mesh is empty: " + std::to_string(positions.size()) +
                                   " positions have nowhere to go");
    TMeshObject& mo = FMeshObjects[0];
    const auto vertexCount = std::size_t(mo.Vertices().Count());
    if (positions.size() != vertexCount || (!normals.empty() && normals.size() != vertexCount))
        throw EDisplayMeshMismatch("the display mesh has " + std::to_string(vertexCount) + " vertices, the engine " +
                                   std::to_string(positions.size()) + " positions and " +
                                   std::to_string(normals.size()) + " normals");
    // With no vertices either pointer may be null, which memcpy does not allow even for zero
    // bytes.
    if (vertexCount > 0)
        std::memcpy(mo.Vertices().List(), positions.data(), vertexCount * sizeof(TVector3f));
    if (!normals.empty()) {
        // The engine's normals are per vertex; a file's are per corner. The corners take their
        // vertex's normal from now on, so no corner shows the normal of another vertex.
        mo.Normals().SetCount(std::int32_t(vertexCount));
        for (std::int32_t g = 0; g < mo.FaceGroups().Count(); ++g) {
            auto* group = dynamic_cast<TFGVertexNormalTexIndexList*>(&mo.FaceGroups()[g]);
            if (group == nullptr)
                continue;
            const TIntegerList& v = group->VertexIndices();
            TIntegerList& n = group->NormalIndices();
            // Once the indices match, later calls find them equal and skip the copy. The counts
            // are compared first, so memcmp never reads past the shorter list.
            if (n.Count() != v.Count() ||
                std::memcmp(n.List(), v.List(), std::size_t(v.Count()) * sizeof(std::int32_t)) != 0)
                n.Assign(&v);
        }
        // No check for zero is needed: normals that are not empty have passed the count check, so
        // there is at least one vertex.
        std::memcpy(mo.Normals().List(), normals.data(), vertexCount * sizeof(TVector3f));
    }
    StructureChanged();
}

// Three points per triangle, in the mesh's own space, extracted on first use. The reference holds
// only until StructureChanged drops the list.
const TAffineVectorList& TGLBaseMesh::CachedTriangles() const
{
    if (!FTriangleCache)
        FTriangleCache = FMeshObjects.ExtractTriangles();
    return *FTriangleCache;
}

// Ray and results are in absolute space, while the search runs in the mesh's own. Either output
// may be null, and on a miss both are left untouched.
bool TGLBaseMesh::RayCastIntersect(TVector4f rayStart, TVector4f rayVector, TVector4f* intersectPoint,
                                   TVector4f* intersectNormal)
{
    const auto hit = LocalRayCast(AbsoluteToLocal(rayStart), AbsoluteToLocal(rayVector));
    if (!hit)
        return false;
    if (intersectPoint != nullptr)
        *intersectPoint = LocalToAbsolute(hit->Point);
    if (intersectNormal != nullptr)
        *intersectNormal = LocalToAbsolute(hit->Normal);
    return true;
}

// Tests every triangle and keeps the hit nearest to the start; at equal distance the earlier
// triangle stays. It needs no preparation, unlike the octree queries, but its cost grows with the
// triangle count.
std::optional<TMeshRayHit> TGLBaseMesh::LocalRayCast(TVector4f rayStart, TVector4f rayVector) const
{
    const TAffineVectorList& triangles = CachedTriangles();
    const TVector3f start{rayStart.X, rayStart.Y, rayStart.Z};
    std::optional<TMeshRayHit> best;
    float bestD2 = std::numeric_limits<float>::infinity();
    const TVector3f* t = triangles.List();
    // Stops short of an incomplete last triangle: with 7 points it tests those at 0 and 3 and
    // ignores the seventh.
    for (std::int32_t i = 0; i + 2 < triangles.Count(); i += 3) {
        TVector4f point, normal;
        if (!RayTriangleHit(rayStart, rayVector, t[i], t[i + 1], t[i + 2], &point, &normal))
            continue;
        // Squared distances sort the same way as distances, so the square root is spared.
        const float d2 = SquaredDistanceVector3f(start, {point.X, point.Y, point.Z});
        if (d2 < bestD2) {
            bestD2 = d2;
            best = TMeshRayHit{point, normal};
        }
    }
    // Turned once, for the winning hit, so that the normal agrees with the inverted faces DoRender
    // shows. W is 0 because a normal is a direction and must not be translated.
    if (best && FNormalsOrientation == TMeshNormalsOrientation::mnoInvert)
        best->Normal = {-best->Normal.X, -best->Normal.Y, -best->Normal.Z, 0};
    return best;
}

// ---- TGLFreeForm ----------------------------------------------------------------------------------

void TGLFreeForm::BuildOctree(std::int32_t treeDepth)
{
    // Built aside and moved in at the end, so a throw keeps the previous octree. It is a snapshot:
    // StructureChanged does not renew it, so this must be called again after vertices change, or
    // the octree queries answer for the old shape.
    auto octree = std::make_unique<TOctree>();
    TVector3f min, max;
    GetExtents(min, max);
    const auto triangles = MeshObjects().ExtractTriangles();
    octree->InitializeTree(min, max, *triangles, treeDepth);
    FOctree = std::move(octree);
}

// The common gate of the octree queries: BuildOctree has to have run first, as none of them builds
// the tree on demand.
const TOctree& TGLFreeForm::RequireOctree() const
{
    TL_ASSERT(FOctree != nullptr, "Octree must have been prepared and setup before use.");
    return *FOctree;
}

bool TGLFreeForm::OctreeSphereSweepIntersect(TVector4f rayStart, TVector4f rayVector, float velocity, float radius,
                                             TVector4f* intersectPoint, TVector4f* intersectNormal)
{
    // The tree holds triangles in the mesh's own space, so the ray is brought there and the hit
    // taken back below.
    const auto hit =
        RequireOctree().SphereSweepIntersect(AbsoluteToLocal(rayStart), AbsoluteToLocal(rayVector), velocity, radius);
    if (!hit)
        return false;
    TVector4f normal = hit->second;
    if (FNormalsOrientation == TMeshNormalsOrientation::mnoInvert)
        normal = {-normal.X, -normal.Y, -normal.Z, 0};
    if (intersectPoint != nullptr)
        *intersectPoint = LocalToAbsolute(hit->first);
    if (intersectNormal != nullptr)
        *intersectNormal = LocalToAbsolute(normal);
    return true;
}

bool TGLFreeForm::OctreeTriangleIntersect(TVector3f v1, TVector3f v2, TVector3f v3)
{
    const TOctree& octree = RequireOctree();
    return octree.TriangleIntersect(AbsoluteToLocal(v1), AbsoluteToLocal(v2), AbsoluteToLocal(v3));
}

bool TGLFreeForm::OctreeAABBIntersect(const TAABB& aabb, const TMatrix4f& objMatrix,
                                      const TMatrix4f& invObjMatrix, TAffineVectorList* triangles)
{
    const TOctree& octree = RequireOctree();
    // Box space -> absolute -> this mesh's space, and back (row vectors: the left matrix first).
    const TMatrix4f objToSelf = MultiplyMatrix4f(objMatrix, InvAbsoluteMatrix());
    const TMatrix4f selfToObj = MultiplyMatrix4f(AbsoluteMatrix(), invObjMatrix);
    return octree.AABBIntersect(aabb, objToSelf, selfToObj, triangles);
}

// Walks a ray from behind the point towards it and keeps a signed count of the surfaces crossed on
// the way. For a closed box and a start outside it, entering adds 1; if the next hit lies beyond
// the point, the count is 1 and the point is inside. A point past the box has seen +1 and -1, the
// next cast misses, and the answer is false.
bool TGLFreeForm::OctreePointInMesh(TVector4f point)
{
    (void)RequireOctree();
    // The cheap test comes first and spares points outside the object's bounds the ray casts.
    if (!PointInObject(point))
        return false;
    // A direction of zero length would never leave the point: draw again until it has one.
    static thread_local std::mt19937 random(12345);
    std::uniform_real_distribution<float> u(-1, 1);
    TVector4f d{0, 0, 0, 0};
    // The zero start value makes the loop run at least once. The limit is on the squared length,
    // so directions shorter than about 0.001 are drawn again.
    while (d.X * d.X + d.Y * d.Y + d.Z * d.Z < 1e-6f)
        d = {u(random), u(random), u(random), 0};
    const float r = BoundingSphereRadius();
    TVector4f start{point.X - d.X * r, point.Y - d.Y * r, point.Z - d.Z * r, 1};
    std::int32_t counter = 0;
    // Each step moves past one hit; a mesh has finitely many triangles along one line.
    for (std::int32_t step = 0; step < 1 << 20; ++step) {
        TVector4f hit, normal;
        if (!OctreeRayCastIntersect(start, d, &hit, &normal))
            return false;
        // Positive while the hit lies before the point along the ray, negative once it lies past
        // it.
        const float along = d.X * (point.X - hit.X) + d.Y * (point.Y - hit.Y) + d.Z * (point.Z - hit.Z);
        if (along < 0)
            return counter > 0;
        const float facing = normal.X * d.X + normal.Y * d.Y + normal.Z * d.Z;
        // A normal against the ray means entering (+1), one along it means leaving (-1), and an
        // exactly edge-on hit counts for nothing. The normals come already turned for mnoInvert,
        // so an inverted mesh is counted by its inverted faces.
        counter += facing < 0 ? 1 : facing > 0 ? -1 : 0;
        // Restarts slightly beyond the hit so that the next cast does not find the same triangle:
        // with r = 10 and d = (1, 0, 0) the step is 0.001.
        start = {hit.X + d.X * (r / 10000), hit.Y + d.Y * (r / 10000), hit.Z + d.Z * (r / 10000), 1};
    }
    return counter > 0;
}

// The octree counterpart of RayCastIntersect, with the same absolute coordinates, optional outputs
// and turned normal, but it answers from the tree as last built and not from the current vertices.
bool TGLFreeForm::OctreeRayCastIntersect(TVector4f rayStart, TVector4f rayVector, TVector4f* intersectPoint,
                                         TVector4f* intersectNormal)
{
    const auto hit = RequireOctree().RayCastIntersect(AbsoluteToLocal(rayStart), AbsoluteToLocal(rayVector));
    if (!hit)
        return false;
    TVector4f normal = hit->Normal;
    if (FNormalsOrientation == TMeshNormalsOrientation::mnoInvert)
        normal = {-normal.X, -normal.Y, -normal.Z, 0};
    if (intersectPoint != nullptr)
        *intersectPoint = LocalToAbsolute(hit->Point);
    if (intersectNormal != nullptr)
        *intersectNormal = LocalToAbsolute(normal);
    return true;
}

} // namespace tl::mesh
