#pragma once
// Silhouettes (the outline of an object seen from a point: vertices, edges, optional cap
// triangles) and the edge connectivity of a triangle set, which finds that outline by comparing
// the visibility of the two faces of each edge. Edges are found through a hash index, so building
// the connectivity of a mesh costs time linear in its faces.
#include "foundation/VectorLists.h"
#include "scene/SceneTypes.h"

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace tl::scene {

enum class TGLSilhouetteStyle : std::uint8_t
{
    ssOmni,
    ssParallel
};

struct TGLSilhouetteParameters
{
    TVector3f SeenFrom;       ///< eye or light position, in the object's local space
    TVector3f LightDirection;
    TGLSilhouetteStyle Style;
    bool CappingRequired;
};

class TGLSilhouette
{
public:
    TGLSilhouette() = default;
    TGLSilhouette(const TGLSilhouette&) = delete;
    TGLSilhouette& operator=(const TGLSilhouette&) = delete;

    [[nodiscard]] tl::foundation::TVectorList& Vertices() { return FVertices; }
    [[nodiscard]] tl::foundation::TIntegerList& Indices() { return FIndices; }
    [[nodiscard]] tl::foundation::TIntegerList& CapIndices() { return FCapIndices; }
    void SetVertices(const tl::foundation::TVectorList& value) { FVertices.Assign(&value); }
    void SetIndices(const tl::foundation::TIntegerList& value) { FIndices.Assign(&value); }
    void SetCapIndices(const tl::foundation::TIntegerList& value) { FCapIndices.Assign(&value); }

    /// Counts to 0, capacity kept.
    void Flush();
    /// Empty, memory released.
    void Clear();
    void AddEdgeToSilhouette(TVector3f v0, TVector3f v1, bool tightButSlow);
    void AddIndexedEdgeToSilhouette(std::int32_t vi0, std::int32_t vi1);
    void AddCapToSilhouette(TVector3f v0, TVector3f v1, TVector3f v2, bool tightButSlow);
    void AddIndexedCapToSilhouette(std::int32_t vi0, std::int32_t vi1, std::int32_t vi2);
    /// Doubles the vertices (the copies are directions from origin, W 0), turns every edge into a
    /// quad towards them, and closes the far end with the caps mirrored.
    void ExtrudeVerticesToInfinity(TVector3f origin);

private:
    tl::foundation::TVectorList FVertices;
    tl::foundation::TIntegerList FIndices;
    tl::foundation::TIntegerList FCapIndices;
};

class TBaseConnectivity
{
public:
    explicit TBaseConnectivity(bool precomputeFaceNormal) : FPrecomputeFaceNormal(precomputeFaceNormal) {}
    virtual ~TBaseConnectivity() = default;
    TBaseConnectivity(const TBaseConnectivity&) = delete;
    TBaseConnectivity& operator=(const TBaseConnectivity&) = delete;
    [[nodiscard]] virtual std::int32_t EdgeCount() const { return 0; }
    [[nodiscard]] virtual std::int32_t FaceCount() const { return 0; }
    /// Creates the silhouette when none is given; otherwise flushes it unless addToSilhouette.
    virtual void CreateSilhouette(const TGLSilhouetteParameters&, std::unique_ptr<TGLSilhouette>& silhouette,
                                  bool addToSilhouette);
    virtual void Clear() {}

protected:
    bool FPrecomputeFaceNormal;
};

class TConnectivity : public TBaseConnectivity
{
public:
    explicit TConnectivity(bool precomputeFaceNormal) : TBaseConnectivity(precomputeFaceNormal) {}
    [[nodiscard]] std::int32_t EdgeCount() const override { return FEdgeVertices.Count() / 2; }
    [[nodiscard]] std::int32_t FaceCount() const override { return FFaceVisible.Count(); }
    void Clear() override;

    /// A new edge gets (faceID, -1); a known one (either orientation) gets faceID as second face.
    std::int32_t AddIndexedEdge(std::int32_t vertexIndex0, std::int32_t vertexIndex1, std::int32_t faceID);
    std::int32_t AddIndexedFace(std::int32_t vi0, std::int32_t vi1, std::int32_t vi2);
    std::int32_t AddFace(TVector3f v0, TVector3f v1, TVector3f v2);
    std::int32_t AddQuad(TVector3f v0, TVector3f v1, TVector3f v2, TVector3f v3);
    void CreateSilhouette(const TGLSilhouetteParameters& silhouetteParameters,
                          std::unique_ptr<TGLSilhouette>& silhouette, bool addToSilhouette) override;

    [[nodiscard]] const tl::foundation::TIntegerList& EdgeVertices() const { return FEdgeVertices; }
    [[nodiscard]] const tl::foundation::TIntegerList& EdgeFaces() const { return FEdgeFaces; }
    [[nodiscard]] const tl::foundation::TByteList& FaceVisible() const { return FFaceVisible; }
    [[nodiscard]] const tl::foundation::TAffineVectorList& Vertices() const { return Points(); }

protected:
    /// A connectivity over a mesh reads the mesh's own vertex list (not owned, never copied), so its
    /// silhouettes follow the mesh as it moves; its faces are then added by index. Null: its own list.
    void ShareVertices(const tl::foundation::TAffineVectorList* vertices) { FSharedVertices = vertices; }

private:
    [[nodiscard]] const tl::foundation::TAffineVectorList& Points() const
    {
        return FSharedVertices != nullptr ? *FSharedVertices : FVertices;
    }
    [[nodiscard]] static std::uint64_t EdgeKey(std::int32_t a, std::int32_t b);

    tl::foundation::TByteList FFaceVisible;
    tl::foundation::TIntegerList FFaceVertexIndex;
    tl::foundation::TAffineVectorList FFaceNormal;
    tl::foundation::TIntegerList FEdgeVertices;
    tl::foundation::TIntegerList FEdgeFaces;
    tl::foundation::TIntegerList FVertexMemory;
    tl::foundation::TAffineVectorList FVertices;
    const tl::foundation::TAffineVectorList* FSharedVertices = nullptr; ///< not owned
    std::int32_t FMostVertexIndex = -1;                                 ///< the highest vertex a face names
    std::unordered_map<std::uint64_t, std::int32_t> FEdgeIndex; ///< unordered vertex pair -> edge
};

} // namespace tl::scene
