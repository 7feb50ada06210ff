#pragma once
// Edge connectivity of meshes, for silhouettes: one connectivity per visible mesh object, built from
// its face groups over the object's own vertex indices, and one silhouette for the whole mesh.
#include <memory>
#include <vector>

#include "mesh/MeshObject.h"
#include "scene/Silhouette.h"

namespace tl::mesh {

class TGLBaseMesh;

class TFaceGroupConnectivity : public scene::TConnectivity
{
public:
    explicit TFaceGroupConnectivity(bool precomputeFaceNormal) : scene::TConnectivity(precomputeFaceNormal) {}
    TFaceGroupConnectivity(const TMeshObject& meshObject, bool precomputeFaceNormal);

    [[nodiscard]] const TMeshObject* MeshObject() const { return FMeshObject; }
    /// The faces of the mesh object, over its own vertex list (shared, never copied): silhouettes
    /// follow the vertices as they move. Clearing leaves that list as it is.
    void SetMeshObject(const TMeshObject* meshObject);
    /// Every triangle of the face groups, as the groups triangulate themselves (strips turn every
    /// second triangle, quads split, OBJ polygons fan from their first corner). Faces with a corner
    /// outside the vertex list are left out.
    void RebuildEdgeList();

private:
    const TMeshObject* FMeshObject = nullptr;
};

class TGLBaseMeshConnectivity : public scene::TBaseConnectivity
{
public:
    explicit TGLBaseMeshConnectivity(bool precomputeFaceNormal) : scene::TBaseConnectivity(precomputeFaceNormal) {}
    /// Face normals are precomputed unless the mesh is animated.
    explicit TGLBaseMeshConnectivity(TGLBaseMesh& mesh);

    void SetGLBaseMesh(TGLBaseMesh* mesh);
    /// With save, each connectivity is emptied and kept; otherwise they are all freed.
    void Clear(bool saveFaceGroupConnectivity);
    void Clear() override { Clear(false); }
    void RebuildEdgeList();
    /// Whether the connectivities are still those of the mesh's visible mesh objects, in order.
    [[nodiscard]] bool Follows(const TGLBaseMesh& mesh) const;
    [[nodiscard]] std::int32_t ConnectivityCount() const { return std::int32_t(FList.size()); }
    [[nodiscard]] TFaceGroupConnectivity& GetFaceGroupConnectivity(std::int32_t i) const { return *FList.at(std::size_t(i)); }
    [[nodiscard]] std::int32_t EdgeCount() const override;
    [[nodiscard]] std::int32_t FaceCount() const override;
    /// A given silhouette is emptied first whatever addToSilhouette says; every mesh object adds its
    /// outline.
    void CreateSilhouette(const scene::TGLSilhouetteParameters& parameters, std::unique_ptr<scene::TGLSilhouette>& silhouette,
                          bool addToSilhouette) override;

private:
    TGLBaseMesh* FGLBaseMesh = nullptr;
    std::vector<std::unique_ptr<TFaceGroupConnectivity>> FList;
};

} // namespace tl::mesh
