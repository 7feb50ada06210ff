// Drawing of mesh objects and face groups through the current context's entry points: from buffer
// objects where the mesh object uses them, corner by corner otherwise. Every index is checked against
// the list it reads: corners outside are skipped, a normal or texture coordinate outside its list is
// left out, and nothing that could read past a buffer goes to the driver.
#include "mesh/MeshObject.h"
#include "mesh/ObjFile.h"
#include "render/GLContext.h"
#include "render/GLContextHandles.h"
#include "render/GLState.h"
#include "render/MaterialLibrary.h"
#include "render/OpenGLAdapter.h"
#include "render/RenderContextInfo.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

namespace tl::mesh {

using render::CurrentGL;
using render::TGLExtensionsAndEntryPoints;

namespace {

GLenum Primitive(TFaceGroupMeshMode mode)
{
    switch (mode) {
    case TFaceGroupMeshMode::fgmmTriangleStrip:
        return GL_TRIANGLE_STRIP;
    case TFaceGroupMeshMode::fgmmTriangleFan:
        return GL_TRIANGLE_FAN;
    case TFaceGroupMeshMode::fgmmQuads:
        return GL_QUADS;
    default:
        return GL_TRIANGLES;
    }
}

bool InList(const TAffineVectorList& list, std::int32_t i)
{
    return i >= 0 && i < list.Count();
}

/// The state cache of the pass, else of the current context; null without either.
render::TGLStateCache* StatesOf(const render::TRenderContextInfo& rci)
{
    if (rci.GLStates != nullptr)
        return rci.GLStates;
    return render::ThreadCurrentContext() != nullptr ? &render::CurrentGLStates() : nullptr;
}

/// The extra texture-coordinate sets a draw sends: set i to texture unit i, where the context has
/// multitexturing and that unit and the set holds one item per vertex.
struct TExtraSets
{
    std::array<const TVectorList*, render::cMaxTextureUnits> Sets{}; ///< by unit; null: nothing sent
    std::int32_t Count = 0;                                          ///< units 0 .. Count - 1
};

TExtraSets ExtraSetsOf(const TMeshObject& mo, const render::TRenderContextInfo& rci)
{
    TExtraSets extra;
    render::TGLStateCache* states = StatesOf(rci);
    if (mo.TexCoordsExCount() == 0 || states == nullptr || !CurrentGL().ARB_multitexture)
        return extra;
    extra.Count = std::min({mo.TexCoordsExCount(), states->MaxTextureUnits(), render::cMaxTextureUnits});
    for (std::int32_t unit = 0; unit < extra.Count; ++unit) {
        const TVectorList* set = mo.FindTexCoordsEx(unit);
        if (set->Count() > 0 && set->Count() == mo.Vertices().Count())
            extra.Sets[std::size_t(unit)] = set;
    }
    return extra;
}

/// One corner: normal, colour and texture coordinate when there is one, then the vertex. The extra
/// sets given go to their units, set 0 in place of the texture coordinate.
void SendCorner(TGLExtensionsAndEntryPoints& gl, const TMeshObject& mo, std::int32_t vertex,
                std::int32_t normal, std::int32_t texCoord, const TExtraSets* extra = nullptr)
{
    if (!InList(mo.Vertices(), vertex))
        return;
    if (InList(mo.Normals(), normal))
        gl.Normal3fv(mo.Normals().List()[normal].V());
    if (mo.Colors().Count() == mo.Vertices().Count())
        gl.Color4fv(mo.Colors().List()[vertex].V());
    if (extra != nullptr && extra->Count > 0 && extra->Sets[0] != nullptr)
        gl.MultiTexCoord4fv(GL_TEXTURE0, extra->Sets[0]->List()[vertex].V());
    else if (InList(mo.TexCoords(), texCoord))
        gl.TexCoord2fv(mo.TexCoords().List()[texCoord].V());
    if (mo.FLightMapArrayEnabled && InList(mo.LightMapTexCoords(), vertex))
        gl.MultiTexCoord2fv(GL_TEXTURE1, mo.LightMapTexCoords().List()[vertex].V());
    if (extra != nullptr)
        for (std::int32_t unit = 1; unit < extra->Count; ++unit)
            if (const TVectorList* set = extra->Sets[std::size_t(unit)])
                gl.MultiTexCoord4fv(GLenum(GL_TEXTURE0 + unit), set->List()[vertex].V());
    gl.Vertex3fv(mo.Vertices().List()[vertex].V());
}

/// Colour material for front and back, ambient and diffuse, over the default material colours: lit,
/// the vertices' colours show shaded instead of the material's.
void TrackVertexColors(const render::TRenderContextInfo& rci)
{
    render::TGLStateCache* states = StatesOf(rci);
    if (states == nullptr)
        return;
    states->Enable(render::TGLState::stColorMaterial);
    CurrentGL().ColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    for (const render::TCullFaceMode face : {render::TCullFaceMode::cmFront, render::TCullFaceMode::cmBack})
        states->SetGLMaterialColors(face, {0, 0, 0, 1}, {0.2f, 0.2f, 0.2f, 1}, {0.8f, 0.8f, 0.8f, 1},
                                    {0, 0, 0, 1}, 0);
}

/// Texture unit `unit` made the active one, through the state cache when the pass has one.
void SelectUnit(render::TRenderContextInfo& rci, int unit)
{
    if (rci.GLStates != nullptr)
        rci.GLStates->SetActiveTexture(unit);
    else
        CurrentGL().ActiveTexture(GLenum(GL_TEXTURE0 + unit));
}

void SetUnitTexture2D(render::TRenderContextInfo& rci, bool on)
{
    if (rci.GLStates != nullptr)
        rci.GLStates->SetActiveTextureEnabled(render::TGLTextureTarget::ttTexture2D, on);
    else if (on)
        CurrentGL().Enable(GL_TEXTURE_2D);
    else
        CurrentGL().Disable(GL_TEXTURE_2D);
}

/// Per-corner arrays of the polygon groups drawn in one call, kept between draws for their capacity.
struct TCornerArrays
{
    std::vector<TVector3f> Positions, Normals, TexCoords;
};

TCornerArrays& ThreadCornerArrays()
{
    thread_local TCornerArrays arrays;
    return arrays;
}

/// A mesh object with more face groups than this draws its OBJ groups from client arrays: each group
/// from buffers holds four handles, and the context manager, which knows every handle, takes time
/// that grows with their number to forget each one, so tens of thousands of tiny groups coming and
/// going would stall.
constexpr std::int32_t cMaxBufferedGroups = 1024;

/// Gives the handle a name in the current context and, when its data is stale there, uploads
/// `bytes` from `data`. False when no name came.
bool UploadIfStale(render::TGLBufferObjectHandle& handle, const void* data, std::size_t bytes, GLenum usage)
{
    if (handle.AllocateHandle() == 0)
        return false;
    if (handle.IsDataNeedUpdate()) {
        handle.Bind();
        handle.BufferData(data, GLsizeiptr(bytes), usage);
        handle.NotifyDataUpdated();
        handle.UnBind();
    }
    return true;
}

/// A list's buffer: stale after a structure change, or once the list's own operations changed it
/// (revision) since the upload.
template <class TList>
bool UploadList(std::unique_ptr<render::TGLVBOArrayBufferHandle>& handle, std::uint32_t& revision,
                const TList& list)
{
    if (!handle)
        handle = std::make_unique<render::TGLVBOArrayBufferHandle>();
    else if (revision != list.Revision())
        handle->NotifyChangesOfData();
    revision = list.Revision();
    return UploadIfStale(*handle, list.List(), std::size_t(list.Count()) * sizeof(*list.List()),
                         GL_STREAM_DRAW);
}

/// Whether every index lies in [0, count).
bool IndicesIn(const TIntegerList& indices, std::int32_t count)
{
    const std::int32_t* p = indices.List();
    const auto [lo, hi] = std::minmax_element(p, p + indices.Count());
    return indices.Count() == 0 || (*lo >= 0 && *hi < count);
}

/// The render-group stamp of the grouped drawing, shared by every mesh object; never 0, the stamp
/// of a group not drawn yet.
std::uint32_t NextRenderGroupID()
{
    static std::atomic<std::uint32_t> counter{0};
    std::uint32_t id = ++counter;
    while (id == 0)
        id = ++counter;
    return id;
}

/// Releases a mesh object's arrays however its drawing ends.
class TArraysRelease
{
public:
    TArraysRelease(const TMeshObject& mo, render::TRenderContextInfo& rci) : FObject(mo), FRci(rci) {}
    ~TArraysRelease() { FObject.UnbindArrays(FRci); }
    TArraysRelease(const TArraysRelease&) = delete;
    TArraysRelease& operator=(const TArraysRelease&) = delete;

private:
    const TMeshObject& FObject;
    render::TRenderContextInfo& FRci;
};

} // namespace

bool TMeshObject::BuffersUsable(const render::TRenderContextInfo& rci) const
{
    if (!FUseVBO)
        return false;
    render::TGLContext* context = render::ThreadCurrentContext();
    if (context == nullptr)
        return false;
    const render::TGLStateCache& states = rci.GLStates != nullptr ? *rci.GLStates : context->GLStates();
    const TGLExtensionsAndEntryPoints& gl = CurrentGL();
    if ((gl.ARB_vertex_buffer_object || gl.VERSION_1_5) && !states.InsideList())
        return true;
    const_cast<TMeshObject*>(this)->SetUseVBO(false);
    return false;
}

bool TMeshObject::UploadBuffers() const
{
    const std::int32_t n = FVertices.Count();
    if (n == 0)
        return false;
    bool named = UploadList(FVerticesVBO, FBufferRevisions[0], FVertices);
    FValidBuffers.Include(TVBOBuffer::vbVertices);
    if (FNormals.Count() == n) {
        named = UploadList(FNormalsVBO, FBufferRevisions[1], FNormals) && named;
        FValidBuffers.Include(TVBOBuffer::vbNormals);
    }
    if (FColors.Count() == n) {
        named = UploadList(FColorsVBO, FBufferRevisions[2], FColors) && named;
        FValidBuffers.Include(TVBOBuffer::vbColors);
    }
    if (FTexCoords.Count() == n) {
        named = UploadList(FTexCoordsVBO, FBufferRevisions[3], FTexCoords) && named;
        FValidBuffers.Include(TVBOBuffer::vbTexCoords);
    }
    if (FLightMapTexCoords.Count() == n && CurrentGL().ARB_multitexture) {
        named = UploadList(FLightmapTexCoordsVBO, FBufferRevisions[4], FLightMapTexCoords) && named;
        FValidBuffers.Include(TVBOBuffer::vbLightMapTexCoords);
    }
    if (CurrentGL().ARB_multitexture)
        for (std::int32_t i = 0; i < TexCoordsExCount(); ++i) {
            const TVectorList& set = *FTexCoordsEx[std::size_t(i)];
            if (set.Count() != n)
                continue;
            if (FTexCoordsExVBO.size() <= std::size_t(i)) {
                FTexCoordsExVBO.resize(std::size_t(i) + 1);
                FTexCoordsExRevisions.resize(std::size_t(i) + 1);
            }
            named = UploadList(FTexCoordsExVBO[std::size_t(i)], FTexCoordsExRevisions[std::size_t(i)], set) &&
                    named;
            FValidBuffers.Include(TVBOBuffer::vbTexCoordsEx);
        }
    CurrentGL().CheckError();
    return named;
}

bool TMeshObject::BindArrays(render::TRenderContextInfo& rci, bool force) const
{
    if (FArraysDeclared && !force)
        return true;
    UnbindArrays(rci);
    if (!BuffersUsable(rci) || !UploadBuffers())
        return false;
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    const bool materials = !rci.ignoreMaterials;
    // Each extra set on its own unit; set 0 takes unit 0 from TexCoords.
    TExtraSets extra = materials ? ExtraSetsOf(*this, rci) : TExtraSets{};
    for (std::int32_t unit = 0; unit < extra.Count; ++unit)
        if (std::size_t(unit) >= FTexCoordsExVBO.size() || !FTexCoordsExVBO[std::size_t(unit)])
            extra.Sets[std::size_t(unit)] = nullptr;
    const bool set0 = extra.Count > 0 && extra.Sets[0] != nullptr;
    TVBOBuffers declared;
    FVerticesVBO->Bind();
    gl.VertexPointer(3, GL_FLOAT, 0, nullptr);
    gl.EnableClientState(GL_VERTEX_ARRAY);
    declared.Include(TVBOBuffer::vbVertices);
    if (materials && FValidBuffers.Contains(TVBOBuffer::vbNormals)) {
        FNormalsVBO->Bind();
        gl.NormalPointer(GL_FLOAT, 0, nullptr);
        gl.EnableClientState(GL_NORMAL_ARRAY);
        declared.Include(TVBOBuffer::vbNormals);
    }
    if (materials && FValidBuffers.Contains(TVBOBuffer::vbColors)) {
        FColorsVBO->Bind();
        gl.ColorPointer(4, GL_FLOAT, 0, nullptr);
        gl.EnableClientState(GL_COLOR_ARRAY);
        declared.Include(TVBOBuffer::vbColors);
    }
    if (materials && !set0 && FValidBuffers.Contains(TVBOBuffer::vbTexCoords)) {
        FTexCoordsVBO->Bind();
        gl.TexCoordPointer(2, GL_FLOAT, sizeof(TVector3f), nullptr); // s and t of each triple
        gl.EnableClientState(GL_TEXTURE_COORD_ARRAY);
        declared.Include(TVBOBuffer::vbTexCoords);
    }
    if (materials && FValidBuffers.Contains(TVBOBuffer::vbLightMapTexCoords)) {
        gl.ClientActiveTexture(GL_TEXTURE1);
        FLightmapTexCoordsVBO->Bind();
        gl.TexCoordPointer(2, GL_FLOAT, sizeof(TVector3f), nullptr);
        gl.EnableClientState(GL_TEXTURE_COORD_ARRAY);
        gl.ClientActiveTexture(GL_TEXTURE0);
        declared.Include(TVBOBuffer::vbLightMapTexCoords);
    }
    std::uint64_t declaredSets = 0;
    for (std::int32_t unit = 0; unit < extra.Count; ++unit) {
        if (extra.Sets[std::size_t(unit)] == nullptr)
            continue;
        gl.ClientActiveTexture(GLenum(GL_TEXTURE0 + unit));
        FTexCoordsExVBO[std::size_t(unit)]->Bind();
        gl.TexCoordPointer(4, GL_FLOAT, sizeof(TVector4f), nullptr);
        gl.EnableClientState(GL_TEXTURE_COORD_ARRAY);
        declaredSets |= std::uint64_t(1) << unit;
    }
    if (declaredSets != 0) {
        gl.ClientActiveTexture(GL_TEXTURE0);
        declared.Include(TVBOBuffer::vbTexCoordsEx);
    }
    // The pointers keep their buffers; nothing drawn meanwhile mistakes a bound buffer for memory.
    FVerticesVBO->UnBind();
    FDeclaredTexCoordsEx = declaredSets;
    FDeclaredArrays = declared;
    FArraysDeclared = true;
    return true;
}

void TMeshObject::UnbindArrays(render::TRenderContextInfo& rci) const
{
    if (!FArraysDeclared)
        return;
    DeactivateLightmapTexturing(rci);
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    if (FDeclaredArrays.Contains(TVBOBuffer::vbVertices))
        gl.DisableClientState(GL_VERTEX_ARRAY);
    if (FDeclaredArrays.Contains(TVBOBuffer::vbNormals))
        gl.DisableClientState(GL_NORMAL_ARRAY);
    if (FDeclaredArrays.Contains(TVBOBuffer::vbColors))
        gl.DisableClientState(GL_COLOR_ARRAY);
    if (FDeclaredArrays.Contains(TVBOBuffer::vbTexCoords))
        gl.DisableClientState(GL_TEXTURE_COORD_ARRAY);
    if (FDeclaredArrays.Contains(TVBOBuffer::vbLightMapTexCoords)) {
        gl.ClientActiveTexture(GL_TEXTURE1);
        gl.DisableClientState(GL_TEXTURE_COORD_ARRAY);
        gl.ClientActiveTexture(GL_TEXTURE0);
    }
    if (FDeclaredArrays.Contains(TVBOBuffer::vbTexCoordsEx)) {
        for (int unit = 0; unit < render::cMaxTextureUnits; ++unit)
            if ((FDeclaredTexCoordsEx >> unit) & 1u) {
                gl.ClientActiveTexture(GLenum(GL_TEXTURE0 + unit));
                gl.DisableClientState(GL_TEXTURE_COORD_ARRAY);
            }
        gl.ClientActiveTexture(GL_TEXTURE0);
    }
    FDeclaredTexCoordsEx = 0;
    if (render::ThreadCurrentContext() != nullptr)
        render::CurrentGLStates().SetArrayBufferBinding(0);
    FDeclaredArrays = {};
    FArraysDeclared = false;
}

void TMeshObject::ActivateLightmapTexturing(render::TRenderContextInfo& rci) const
{
    if (FLightMapArrayEnabled)
        return;
    SelectUnit(rci, 1);
    SetUnitTexture2D(rci, true);
    SelectUnit(rci, 0);
    FLightMapArrayEnabled = true;
}

void TMeshObject::DeactivateLightmapTexturing(render::TRenderContextInfo& rci) const
{
    if (!FLightMapArrayEnabled)
        return;
    SelectUnit(rci, 1);
    SetUnitTexture2D(rci, false);
    SelectUnit(rci, 0);
    FLightMapArrayEnabled = false;
}

void TFaceGroup::ApplyLightmap(render::TRenderContextInfo& rci) const
{
    const TMeshObject* mo = MeshObject();
    if (mo == nullptr || rci.lightmapLibrary == nullptr || rci.ignoreMaterials || !CurrentGL().ARB_multitexture ||
        mo->FLastLightMapIndex == FLightMapIndex)
        return;
    mo->FLastLightMapIndex = FLightMapIndex;
    render::TGLLibMaterials& materials = rci.lightmapLibrary->Materials();
    // An index past the library, or a light map that is not a 2D picture, draws the group without a
    // light map rather than reading past the library.
    if (FLightMapIndex < 0 || FLightMapIndex >= materials.Count()) {
        mo->DeactivateLightmapTexturing(rci);
        return;
    }
    render::TGLMaterial& material = materials.Items(FLightMapIndex).Material();
    if (!material.HasTexture() ||
        material.Texture().Image().NativeTextureTarget() != render::TGLTextureTarget::ttTexture2D) {
        mo->DeactivateLightmapTexturing(rci);
        return;
    }
    const GLuint name = material.Texture().Handle();
    SelectUnit(rci, 1);
    if (rci.GLStates != nullptr)
        rci.GLStates->SetTextureBinding(1, render::TGLTextureTarget::ttTexture2D, name);
    else
        CurrentGL().BindTexture(GL_TEXTURE_2D, name);
    CurrentGL().TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    SelectUnit(rci, 0);
    mo->ActivateLightmapTexturing(rci);
}

void TMeshObject::BuildList(render::TRenderContextInfo& rci) const
{
    const TArraysRelease release(*this, rci);
    // A mesh without vertices has no colours to track.
    if (FVertices.Count() > 0 && FColors.Count() == FVertices.Count())
        TrackVertexColors(rci);
    if (FMode == TMeshObjectMode::momFaceGroups) {
        FLastLightMapIndex = -1;
        if (rci.materialLibrary == nullptr) {
            for (std::int32_t g = 0; g < FFaceGroups.Count(); ++g)
                FFaceGroups[g].BuildList(rci);
        } else {
            BuildFaceGroupsInMaterials(rci);
        }
        UnbindArrays(rci);
        DeactivateLightmapTexturing(rci);
        return;
    }
    const std::int32_t n = FVertices.Count();
    if (n == 0)
        return;
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    const GLenum mode = FMode == TMeshObjectMode::momTriangles ? GL_TRIANGLES : GL_TRIANGLE_STRIP;
    if (BindArrays(rci)) {
        gl.DrawArrays(mode, 0, n);
        return;
    }
    const bool normals = FNormals.Count() == n;
    const bool texCoords = FTexCoords.Count() == n;
    const TExtraSets extra = ExtraSetsOf(*this, rci);
    gl.Begin(mode);
    for (std::int32_t i = 0; i < n; ++i)
        SendCorner(gl, *this, i, normals ? i : -1, texCoords ? i : -1, &extra);
    gl.End();
}

void TMeshObject::BuildFaceGroupsInMaterials(render::TRenderContextInfo& rci) const
{
    const std::int32_t count = FFaceGroups.Count();
    // Drawn under `material` once per pass it asks for; a group without one draws in what is set.
    const auto drawIn = [&](render::TGLLibMaterial* material, const std::vector<std::int32_t>& groups) {
        if (material == nullptr) {
            for (const std::int32_t g : groups)
                FFaceGroups[g].BuildList(rci);
            return;
        }
        material->Apply(rci);
        do
            for (const std::int32_t g : groups)
                FFaceGroups[g].BuildList(rci);
        while (material->UnApply(rci));
    };
    std::vector<std::int32_t> groups;
    if (!FGroupByMaterial) {
        for (std::int32_t g = 0; g < count;) {
            render::TGLLibMaterial* material = FFaceGroups[g].MaterialCache();
            groups.assign(1, g);
            while (material != nullptr && ++g < count && FFaceGroups[g].MaterialCache() == material)
                groups.push_back(g);
            if (material == nullptr)
                ++g;
            drawIn(material, groups);
        }
    } else {
        const std::uint32_t pass = NextRenderGroupID();
        for (std::int32_t g = 0; g < count; ++g) {
            const TFaceGroup& group = FFaceGroups[g];
            if (group.FRenderGroupID == pass)
                continue;
            render::TGLLibMaterial* material = group.MaterialCache();
            groups.assign(1, g);
            group.FRenderGroupID = pass;
            for (std::int32_t k = g + 1; material != nullptr && k < count; ++k) {
                const TFaceGroup& other = FFaceGroups[k];
                if (other.FRenderGroupID != pass && other.MaterialCache() == material) {
                    other.FRenderGroupID = pass;
                    groups.push_back(k);
                }
            }
            drawIn(material, groups);
        }
    }
    // The materials may have changed face culling; the pass asks for its own.
    if (rci.GLStates != nullptr) {
        if (rci.bufferFaceCull)
            rci.GLStates->Enable(render::TGLState::stCullFace);
        else
            rci.GLStates->Disable(render::TGLState::stCullFace);
    }
}

void TMeshObjectList::BuildList(render::TRenderContextInfo& rci) const
{
    for (const auto& mo : FItems)
        if (mo->FVisible)
            mo->BuildList(rci);
}

void TFGVertexIndexList::BuildList(render::TRenderContextInfo& rci) const
{
    const TMeshObject* mo = MeshObject();
    const std::int32_t count = FVertexIndices.Count();
    if (mo == nullptr || count == 0)
        return;
    // An index outside the vertex list would make the driver read past the buffers: such a group
    // goes corner by corner, skipping it.
    if (!IndicesIn(FVertexIndices, mo->Vertices().Count()) || !mo->BindArrays(rci)) {
        BuildListImmediate(rci);
        return;
    }
    ApplyLightmap(rci);
    if (!FIndexVBO)
        FIndexVBO = std::make_unique<render::TGLVBOElementArrayHandle>();
    if (FIndexVBORevision != FVertexIndices.Revision() || FIndexVBOCount != count) {
        FIndexVBO->NotifyChangesOfData();
        FIndexVBORevision = FVertexIndices.Revision();
        FIndexVBOCount = count;
    }
    if (!UploadIfStale(*FIndexVBO, FVertexIndices.List(), std::size_t(count) * sizeof(std::int32_t),
                       GL_STATIC_DRAW)) {
        BuildListImmediate(rci);
        return;
    }
    FIndexVBO->Bind();
    CurrentGL().DrawElements(Primitive(FMode), count, GL_UNSIGNED_INT, nullptr);
    FIndexVBO->UnBind();
}

void TFGVertexIndexList::BuildListImmediate(render::TRenderContextInfo& rci) const
{
    const TMeshObject* mo = MeshObject();
    ApplyLightmap(rci);
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    const bool normals = mo->Normals().Count() == mo->Vertices().Count();
    const bool texCoords = mo->TexCoords().Count() == mo->Vertices().Count();
    // What the arrays would have carried, the extra sets too.
    const TExtraSets extra = ExtraSetsOf(*mo, rci);
    gl.Begin(Primitive(FMode));
    for (std::int32_t k = 0; k < FVertexIndices.Count(); ++k) {
        const std::int32_t v = FVertexIndices[k];
        SendCorner(gl, *mo, v, normals ? v : -1, texCoords ? v : -1, &extra);
    }
    gl.End();
}

void TFGVertexNormalTexIndexList::BuildList(render::TRenderContextInfo& rci) const
{
    const TMeshObject* mo = MeshObject();
    if (mo == nullptr || FVertexIndices.Count() == 0)
        return;
    ApplyLightmap(rci);
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    // An empty normal or texture-coordinate index list means: by the vertex index.
    const bool ownNormals = FNormalIndices.Count() >= FVertexIndices.Count();
    const bool ownTexCoords = FTexCoordIndices.Count() >= FVertexIndices.Count();
    gl.Begin(Primitive(FMode));
    for (std::int32_t k = 0; k < FVertexIndices.Count(); ++k) {
        const std::int32_t v = FVertexIndices[k];
        SendCorner(gl, *mo, v, ownNormals ? FNormalIndices[k] : v, ownTexCoords ? FTexCoordIndices[k] : v);
    }
    gl.End();
}

void TFGIndexTexCoordList::BuildList(render::TRenderContextInfo& rci) const
{
    const TMeshObject* mo = MeshObject();
    if (mo == nullptr || FVertexIndices.Count() == 0)
        return;
    ApplyLightmap(rci);
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    const bool normals = mo->Normals().Count() == mo->Vertices().Count();
    gl.Begin(Primitive(FMode));
    for (std::int32_t k = 0; k < FVertexIndices.Count(); ++k) {
        const std::int32_t v = FVertexIndices[k];
        if (!InList(mo->Vertices(), v))
            continue;
        if (k < FTexCoords.Count())
            gl.TexCoord2fv(FTexCoords.List()[k].V());
        if (normals)
            gl.Normal3fv(mo->Normals().List()[v].V());
        if (mo->FLightMapArrayEnabled && InList(mo->LightMapTexCoords(), v))
            gl.MultiTexCoord2fv(GL_TEXTURE1, mo->LightMapTexCoords().List()[v].V());
        gl.Vertex3fv(mo->Vertices().List()[v].V());
    }
    gl.End();
}

void TOBJFGVertexNormalTexIndexList::BuildList(render::TRenderContextInfo& rci) const
{
    const TMeshObject* mo = MeshObject();
    if (mo == nullptr || FVertexIndices.Count() == 0)
        return;
    ApplyLightmap(rci);
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    const auto corner = [&](std::int32_t c) {
        SendCorner(gl, *mo, FVertexIndices[c], c < FNormalIndices.Count() ? FNormalIndices[c] : -1,
                   c < FTexCoordIndices.Count() ? FTexCoordIndices[c] : -1);
    };
    if (FMode == TOBJFGMode::objfgmmTriangleStrip) {
        gl.Begin(GL_TRIANGLE_STRIP);
        for (std::int32_t c = 0; c < FVertexIndices.Count(); ++c)
            corner(c);
        gl.End();
        return;
    }
    if (!FShowNormals && DrawPolygonsAsArrays(rci))
        return;
    std::int32_t first = 0;
    for (std::int32_t p = 0; p < FPolygonVertices->Count(); ++p) {
        const std::int32_t corners = (*FPolygonVertices)[p];
        gl.Begin(GL_POLYGON);
        for (std::int32_t c = first; c < first + corners && c < FVertexIndices.Count(); ++c)
            corner(c);
        gl.End();
        if (FShowNormals) {
            gl.Begin(GL_LINES);
            for (std::int32_t c = first; c < first + corners && c < FVertexIndices.Count(); ++c) {
                const std::int32_t v = FVertexIndices[c];
                const std::int32_t n = c < FNormalIndices.Count() ? FNormalIndices[c] : -1;
                if (!InList(mo->Vertices(), v) || !InList(mo->Normals(), n))
                    continue;
                const TVector3f a = mo->Vertices()[v];
                const TVector3f b = foundation::AddVector3f(a, foundation::ScaleVector3f(mo->Normals()[n], 0.1f));
                gl.Vertex3fv(a.V());
                gl.Vertex3fv(b.V());
            }
            gl.End();
        }
        first += corners;
    }
}

const TOBJFGVertexNormalTexIndexList::TCornerLayout& TOBJFGVertexNormalTexIndexList::CornerLayout() const
{
    const auto same = [](const std::vector<std::int32_t>& kept, const TIntegerList& now) {
        return kept.size() == std::size_t(now.Count()) &&
               (kept.empty() || std::memcmp(kept.data(), now.List(), kept.size() * sizeof(std::int32_t)) == 0);
    };
    if (FCornerLayout && same(FCornerLayout->Vertices, FVertexIndices) &&
        same(FCornerLayout->Normals, FNormalIndices) && same(FCornerLayout->TexCoords, FTexCoordIndices) &&
        same(FCornerLayout->Polygons, *FPolygonVertices))
        return *FCornerLayout;
    auto layout = std::make_shared<TCornerLayout>();
    TCornerLayout& l = *layout;
    FCornerLayout = layout;
    const auto keep = [](std::vector<std::int32_t>& into, const TIntegerList& from) {
        into.assign(from.List(), from.List() + from.Count());
    };
    keep(l.Vertices, FVertexIndices);
    keep(l.Normals, FNormalIndices);
    keep(l.TexCoords, FTexCoordIndices);
    keep(l.Polygons, *FPolygonVertices);
    const std::int32_t corners = FVertexIndices.Count();
    const bool normals = FNormalIndices.Count() >= corners, texCoords = FTexCoordIndices.Count() >= corners;
    // A corner past a shorter index list has none, and would take its predecessor's.
    if ((!normals && FNormalIndices.Count() > 0) || (!texCoords && FTexCoordIndices.Count() > 0))
        return l;
    std::unordered_map<std::uint64_t, std::uint32_t> seen; // (vertex, normal) -> corner, per texture coordinate
    std::vector<std::uint32_t> corner(static_cast<std::size_t>(corners));
    constexpr std::int32_t cNone = -1;
    std::int32_t minNormal = std::numeric_limits<std::int32_t>::max(), minTexCoord = minNormal;
    std::int32_t maxNormal = std::numeric_limits<std::int32_t>::min(), maxTexCoord = maxNormal;
    for (std::int32_t c = 0; c < corners; ++c) {
        const std::int32_t v = FVertexIndices[c], n = normals ? FNormalIndices[c] : cNone,
                           t = texCoords ? FTexCoordIndices[c] : cNone;
        if (v < 0)
            return l;
        l.MaxVertex = std::max(l.MaxVertex, v);
        minNormal = std::min(minNormal, n);
        maxNormal = std::max(maxNormal, n);
        minTexCoord = std::min(minTexCoord, t);
        maxTexCoord = std::max(maxTexCoord, t);
        // Vertex and normal in the key, the texture coordinate checked: corners that share a vertex
        // and normal mostly share it too.
        const std::uint64_t key = (std::uint64_t(std::uint32_t(v)) << 32) | std::uint32_t(n);
        auto [it, added] = seen.try_emplace(key, std::uint32_t(l.CornerVertex.size()));
        if (!added && l.CornerTexCoord[it->second] != t) {
            corner[std::size_t(c)] = std::uint32_t(l.CornerVertex.size());
            added = true;
        } else {
            corner[std::size_t(c)] = it->second;
        }
        if (added) {
            l.CornerVertex.push_back(v);
            l.CornerNormal.push_back(n);
            l.CornerTexCoord.push_back(t);
        }
    }
    if (corners > 0) {
        l.MinNormal = minNormal;
        l.MaxNormal = maxNormal;
        l.MinTexCoord = minTexCoord;
        l.MaxTexCoord = maxTexCoord;
    }
    std::int32_t first = 0;
    for (std::int32_t p = 0; p < FPolygonVertices->Count() && first < corners; ++p) {
        const std::int32_t end = std::min(first + std::max((*FPolygonVertices)[p], 0), corners);
        // Each triangle ends on the polygon's first corner, the one that gives a flat-shaded
        // polygon its colour, and keeps the polygon's winding.
        for (std::int32_t c = first + 1; c + 1 < end; ++c)
            l.Triangles.insert(l.Triangles.end(), {corner[std::size_t(c)], corner[std::size_t(c + 1)],
                                                   corner[std::size_t(first)]});
        first = end;
    }
    l.Drawable = true;
    return l;
}

void TOBJFGVertexNormalTexIndexList::Prepare()
{
    TFGVertexNormalTexIndexList::Prepare();
    if (FCornerBuffers) {
        FCornerBuffers->Positions.NotifyChangesOfData();
        FCornerBuffers->Normals.NotifyChangesOfData();
        FCornerBuffers->TexCoords.NotifyChangesOfData();
    }
}

void TOBJFGVertexNormalTexIndexList::DropBuffers()
{
    TFGVertexNormalTexIndexList::DropBuffers();
    FCornerBuffers.reset();
}

bool TOBJFGVertexNormalTexIndexList::DrawCornersFromBuffers(const TCornerLayout& l, bool normals,
                                                            bool texCoords) const
{
    if (!FCornerBuffers)
        FCornerBuffers = std::make_unique<TCornerBuffers>();
    TCornerBuffers& b = *FCornerBuffers;
    if (b.Positions.AllocateHandle() == 0 || b.Normals.AllocateHandle() == 0 ||
        b.TexCoords.AllocateHandle() == 0 || b.Triangles.AllocateHandle() == 0)
        return false;
    const TMeshObject* mo = MeshObject();
    const std::uint32_t revisions[3] = {mo->Vertices().Revision(), mo->Normals().Revision(),
                                        mo->TexCoords().Revision()};
    if (!std::equal(revisions, revisions + 3, b.Revisions)) {
        b.Positions.NotifyChangesOfData();
        b.Normals.NotifyChangesOfData();
        b.TexCoords.NotifyChangesOfData();
        std::copy(revisions, revisions + 3, b.Revisions);
    }
    if (b.Layout.get() != &l || b.WithNormals != normals || b.WithTexCoords != texCoords) {
        for (render::TGLBufferObjectHandle* h : std::initializer_list<render::TGLBufferObjectHandle*>{
                 &b.Positions, &b.Normals, &b.TexCoords, &b.Triangles})
            h->NotifyChangesOfData();
        b.Layout = FCornerLayout;
        b.WithNormals = normals;
        b.WithTexCoords = texCoords;
    }
    TCornerArrays& a = ThreadCornerArrays();
    const std::size_t n = l.CornerVertex.size();
    // Each stale buffer gathered from its list through the corners, then uploaded.
    const auto gather = [&](render::TGLBufferObjectHandle& handle, const TAffineVectorList& list,
                            const std::vector<std::int32_t>& index, std::vector<TVector3f>& scratch) {
        if (!handle.IsDataNeedUpdate())
            return;
        scratch.resize(n);
        for (std::size_t c = 0; c < n; ++c)
            scratch[c] = list.List()[index[c]];
        UploadIfStale(handle, scratch.data(), n * sizeof(TVector3f), GL_STREAM_DRAW);
    };
    gather(b.Positions, mo->Vertices(), l.CornerVertex, a.Positions);
    if (normals)
        gather(b.Normals, mo->Normals(), l.CornerNormal, a.Normals);
    if (texCoords)
        gather(b.TexCoords, mo->TexCoords(), l.CornerTexCoord, a.TexCoords);
    UploadIfStale(b.Triangles, l.Triangles.data(), l.Triangles.size() * sizeof(std::uint32_t),
                  GL_STATIC_DRAW);

    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    b.Positions.Bind();
    gl.VertexPointer(3, GL_FLOAT, 0, nullptr);
    gl.EnableClientState(GL_VERTEX_ARRAY);
    if (normals) {
        b.Normals.Bind();
        gl.NormalPointer(GL_FLOAT, 0, nullptr);
        gl.EnableClientState(GL_NORMAL_ARRAY);
    }
    if (texCoords) {
        b.TexCoords.Bind();
        gl.TexCoordPointer(2, GL_FLOAT, sizeof(TVector3f), nullptr);
        gl.EnableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    b.Triangles.Bind();
    gl.DrawElements(GL_TRIANGLES, GLsizei(l.Triangles.size()), GL_UNSIGNED_INT, nullptr);
    b.Triangles.UnBind();
    if (texCoords)
        gl.DisableClientState(GL_TEXTURE_COORD_ARRAY);
    if (normals)
        gl.DisableClientState(GL_NORMAL_ARRAY);
    gl.DisableClientState(GL_VERTEX_ARRAY);
    b.Positions.UnBind();
    return true;
}

bool TOBJFGVertexNormalTexIndexList::DrawPolygonsAsArrays(render::TRenderContextInfo& rci) const
{
    // The polygons go in one indexed call of triangles, fanned from each polygon's first corner as
    // GL_POLYGON draws them: a call per polygon costs more than the shading of its corners. Only
    // where that draws the same picture: filled polygons, client arrays (no buffer bound), no
    // per-vertex colours or light map, every corner with its vertex and with its normal and texture
    // coordinate (or none of them with one), since a corner without one takes its predecessor's.
    const TMeshObject* mo = MeshObject();
    render::TGLStateCache* states = rci.GLStates;
    if (states == nullptr)
        return false;
    // Inside a list compilation: never again.
    const bool buffers = mo->BuffersUsable(rci) && mo->FaceGroups().Count() <= cMaxBufferedGroups;
    if (states->InsideList() || states->PolygonMode() != render::TPolygonMode::pmFill ||
        states->ArrayBufferBinding() != 0 || states->ElementBufferBinding() != 0 ||
        mo->FLightMapArrayEnabled || mo->Colors().Count() == mo->Vertices().Count())
        return false;
    const TCornerLayout& l = CornerLayout();
    // 1: every corner's index is in the list; 0: none is; -1: some are.
    const auto inList = [](std::int32_t lo, std::int32_t hi, std::int32_t count) {
        return lo >= 0 && hi < count ? 1 : hi < 0 || lo >= count ? 0 : -1;
    };
    const int normalsIn = inList(l.MinNormal, l.MaxNormal, mo->Normals().Count());
    const int texCoordsIn = inList(l.MinTexCoord, l.MaxTexCoord, mo->TexCoords().Count());
    if (!l.Drawable || l.MaxVertex >= mo->Vertices().Count() || normalsIn < 0 || texCoordsIn < 0)
        return false;
    const bool normals = normalsIn == 1, texCoords = texCoordsIn == 1;
    if (l.Triangles.empty())
        return true;
    mo->UnbindArrays(rci); // another group's arrays must not stay enabled under these
    if (buffers && DrawCornersFromBuffers(l, normals, texCoords))
        return true;

    TCornerArrays& a = ThreadCornerArrays();
    const std::size_t n = l.CornerVertex.size();
    a.Positions.resize(n);
    for (std::size_t c = 0; c < n; ++c)
        a.Positions[c] = mo->Vertices().List()[l.CornerVertex[c]];
    if (normals) {
        a.Normals.resize(n);
        for (std::size_t c = 0; c < n; ++c)
            a.Normals[c] = mo->Normals().List()[l.CornerNormal[c]];
    }
    if (texCoords) {
        a.TexCoords.resize(n);
        for (std::size_t c = 0; c < n; ++c)
            a.TexCoords[c] = mo->TexCoords().List()[l.CornerTexCoord[c]];
    }
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    gl.VertexPointer(3, GL_FLOAT, 0, a.Positions.data());
    gl.EnableClientState(GL_VERTEX_ARRAY);
    if (normals) {
        gl.NormalPointer(GL_FLOAT, 0, a.Normals.data());
        gl.EnableClientState(GL_NORMAL_ARRAY);
    }
    if (texCoords) {
        gl.TexCoordPointer(2, GL_FLOAT, sizeof(TVector3f), a.TexCoords.data()); // s and t, as sent one by one
        gl.EnableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    gl.DrawElements(GL_TRIANGLES, GLsizei(l.Triangles.size()), GL_UNSIGNED_INT, l.Triangles.data());
    if (texCoords)
        gl.DisableClientState(GL_TEXTURE_COORD_ARRAY);
    if (normals)
        gl.DisableClientState(GL_NORMAL_ARRAY);
    gl.DisableClientState(GL_VERTEX_ARRAY);
    return true;
}

} // namespace tl::mesh
