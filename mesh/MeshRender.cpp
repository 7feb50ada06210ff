// Drawing of mesh objects and face groups in immediate mode through the current context's entry
// points. Every index is checked against the list it reads: corners outside are skipped, a normal or
// texture coordinate outside its list is left out.
#include "mesh/MeshObject.h"
#include "mesh/ObjFile.h"
#include "render/GLState.h"
#include "render/MaterialLibrary.h"
#include "render/OpenGLAdapter.h"
#include "render/RenderContextInfo.h"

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

/// One corner: normal, colour and texture coordinate when there is one, then the vertex.
void SendCorner(TGLExtensionsAndEntryPoints& gl, const TMeshObject& mo, std::int32_t vertex, std::int32_t normal,
                std::int32_t texCoord)
{
    if (!InList(mo.Vertices(), vertex))
        return;
    if (InList(mo.Normals(), normal))
        gl.Normal3fv(mo.Normals().List()[normal].V());
    if (mo.Colors().Count() == mo.Vertices().Count())
        gl.Color4fv(mo.Colors().List()[vertex].V());
    if (InList(mo.TexCoords(), texCoord))
        gl.TexCoord2fv(mo.TexCoords().List()[texCoord].V());
    if (mo.FLightMapArrayEnabled && InList(mo.LightMapTexCoords(), vertex))
        gl.MultiTexCoord2fv(GL_TEXTURE1, mo.LightMapTexCoords().List()[vertex].V());
    gl.Vertex3fv(mo.Vertices().List()[vertex].V());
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

} // namespace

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
    if (FMode == TMeshObjectMode::momFaceGroups) {
        FLastLightMapIndex = -1;
        for (std::int32_t g = 0; g < FFaceGroups.Count(); ++g)
            FFaceGroups[g].BuildList(rci);
        DeactivateLightmapTexturing(rci);
        return;
    }
    const std::int32_t n = FVertices.Count();
    if (n == 0)
        return;
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    const bool normals = FNormals.Count() == n;
    const bool texCoords = FTexCoords.Count() == n;
    gl.Begin(FMode == TMeshObjectMode::momTriangles ? GL_TRIANGLES : GL_TRIANGLE_STRIP);
    for (std::int32_t i = 0; i < n; ++i)
        SendCorner(gl, *this, i, normals ? i : -1, texCoords ? i : -1);
    gl.End();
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
    if (mo == nullptr || FVertexIndices.Count() == 0)
        return;
    ApplyLightmap(rci);
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    const bool normals = mo->Normals().Count() == mo->Vertices().Count();
    const bool texCoords = mo->TexCoords().Count() == mo->Vertices().Count();
    gl.Begin(Primitive(FMode));
    for (std::int32_t k = 0; k < FVertexIndices.Count(); ++k) {
        const std::int32_t v = FVertexIndices[k];
        SendCorner(gl, *mo, v, normals ? v : -1, texCoords ? v : -1);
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

} // namespace tl::mesh
