/*
 * Builds the edge lists that silhouettes are made from, one per visible mesh object, and gathers
 * their outlines. Giving TGLBaseMeshConnectivity a mesh creates a TFaceGroupConnectivity for each
 * visible mesh object, which shares that object's vertices and reads its face groups into edges.
 * Follows then tells whether the set still matches the mesh, and CreateSilhouette sends each
 * entry's outline into one silhouette. Meshes and mesh objects are held by plain pointer, so they
 * must outlive their use here.
 */
#include "mesh/MeshConnectivity.h"

#include "foundation/Assert.h"
#include "mesh/ActorAnimation.h"
#include "mesh/BaseMesh.h"

namespace tl::mesh {

TFaceGroupConnectivity::TFaceGroupConnectivity(const TMeshObject& meshObject, bool precomputeFaceNormal)
    : scene::TConnectivity(precomputeFaceNormal)
{
    SetMeshObject(&meshObject);
}

void TFaceGroupConnectivity::SetMeshObject(const TMeshObject* meshObject)
{
    // The old faces go before the vertex list is swapped, since their indices mean nothing in
    // another object's list.
    Clear();
    FMeshObject = meshObject;
    ShareVertices(meshObject != nullptr ? &meshObject->Vertices() : nullptr);
    RebuildEdgeList();
}

void TFaceGroupConnectivity::RebuildEdgeList()
{
    Clear();
    if (FMeshObject == nullptr)
        return;
    const std::int32_t vertexCount = FMeshObject->Vertices().Count();
    const auto face = [&](std::int32_t a, std::int32_t b, std::int32_t c) {
        if (a >= 0 && b >= 0 && c >= 0 && a < vertexCount && b < vertexCount && c < vertexCount)
            AddIndexedFace(a, b, c);
    };
    const TFaceGroups& groups = FMeshObject->FaceGroups();
    for (std::int32_t g = 0; g < groups.Count(); ++g) {
        const auto* group = dynamic_cast<const TFGVertexIndexList*>(&groups[g]);
        TL_ASSERT(group != nullptr, "Method only works for descendants of TFGVertexIndexList.");
        const TIntegerList& r = group->VertexIndices();
        // ForEachTriangle hands out slots in the index list, not vertices, so r turns each slot
        // into a vertex index before the range check.
        group->ForEachTriangle(
            [&](std::int32_t a, std::int32_t b, std::int32_t c) { face(r[a], r[b], r[c]); });
    }
}

// ---- TGLBaseMeshConnectivity ----------------------------------------------------------------------

TGLBaseMeshConnectivity::TGLBaseMeshConnectivity(TGLBaseMesh& mesh)
    : scene::TBaseConnectivity(dynamic_cast<TGLActor*>(&mesh) == nullptr)
{
    SetGLBaseMesh(&mesh);
}

void TGLBaseMeshConnectivity::SetGLBaseMesh(TGLBaseMesh* mesh)
{
    Clear(false);
    FGLBaseMesh = mesh;
    if (mesh == nullptr)
        return;
    FPrecomputeFaceNormal = dynamic_cast<TGLActor*>(mesh) == nullptr;
    for (std::int32_t i = 0; i < mesh->MeshObjects().Count(); ++i) {
        const TMeshObject& mo = mesh->MeshObjects()[i];
        if (mo.FVisible)
            FList.push_back(std::make_unique<TFaceGroupConnectivity>(mo, FPrecomputeFaceNormal));
    }
}

void TGLBaseMeshConnectivity::Clear(bool saveFaceGroupConnectivity)
{
    if (saveFaceGroupConnectivity) {
        for (auto& c : FList)
            c->Clear();
    } else {
        FList.clear();
    }
}

void TGLBaseMeshConnectivity::RebuildEdgeList()
{
    for (auto& c : FList)
        c->RebuildEdgeList();
}

bool TGLBaseMeshConnectivity::Follows(const TGLBaseMesh& mesh) const
{
    if (&mesh != FGLBaseMesh)
        return false;
    // next walks FList while i walks the mesh objects, hidden ones skipped: for A, hidden B and C
    // the list must be exactly A, C. Only identity and order are compared, so new faces within an
    // object need a RebuildEdgeList of their own.
    std::size_t next = 0;
    for (std::int32_t i = 0; i < mesh.MeshObjects().Count(); ++i) {
        const TMeshObject& mo = mesh.MeshObjects()[i];
        if (!mo.FVisible)
            continue;
        if (next >= FList.size() || FList[next]->MeshObject() != &mo)
            return false;
        ++next;
    }
    return next == FList.size();
}

std::int32_t TGLBaseMeshConnectivity::EdgeCount() const
{
    std::int32_t sum = 0;
    for (const auto& c : FList)
        sum += c->EdgeCount();
    return sum;
}

std::int32_t TGLBaseMeshConnectivity::FaceCount() const
{
    std::int32_t sum = 0;
    for (const auto& c : FList)
        sum += c->FaceCount();
    return sum;
}

void TGLBaseMeshConnectivity::CreateSilhouette(const scene::TGLSilhouetteParameters& parameters,
                                               std::unique_ptr<scene::TGLSilhouette>& silhouette, bool)
{
    if (silhouette)
        silhouette->Flush();
    else
        silhouette = std::make_unique<scene::TGLSilhouette>();
    // Passing true makes each object add to the shared silhouette instead of replacing what
    // earlier ones put there.
    for (auto& c : FList)
        c->CreateSilhouette(parameters, silhouette, true);
}

} // namespace tl::mesh
