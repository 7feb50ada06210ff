/*
 * Finds the outline of a triangle set as seen from a point and can stretch it into quads that
 * reach to infinity. Faces enter by position or by index and register their three edges in a hash
 * index, so neighbours meet in one edge record. CreateSilhouette marks the faces visible or
 * hidden, then emits the edges where that mark changes, with hidden faces as optional caps. The
 * face lists run parallel by face number and the edge lists by edge number, so they must grow and
 * be cleared together.
 */
#include "scene/Silhouette.h"

#include "foundation/Assert.h"

#include <algorithm>

namespace tl::scene {

using namespace tl::foundation;

void TGLSilhouette::Flush()
{
    FVertices.Flush();
    FIndices.Flush();
    FCapIndices.Flush();
}

void TGLSilhouette::Clear()
{
    FVertices.Clear();
    FIndices.Clear();
    FCapIndices.Clear();
}

// The corners enter the vertex list last one first: on an empty silhouette v1 becomes vertex 0, v0
// becomes vertex 1 and the index pair is (1, 0).
void TGLSilhouette::AddEdgeToSilhouette(TVector3f v0, TVector3f v1, bool tightButSlow)
{
    std::int32_t i0, i1;
    if (tightButSlow) {
        i1 = FVertices.FindOrAddPoint(v1);
        i0 = FVertices.FindOrAddPoint(v0);
    } else {
        i1 = FVertices.AddPoint(v1);
        i0 = FVertices.AddPoint(v0);
    }
    FIndices.Add(i0, i1);
}

void TGLSilhouette::AddIndexedEdgeToSilhouette(std::int32_t vi0, std::int32_t vi1)
{
    FIndices.Add(vi0, vi1);
}

void TGLSilhouette::AddCapToSilhouette(TVector3f v0, TVector3f v1, TVector3f v2, bool tightButSlow)
{
    std::int32_t i0, i1, i2;
    if (tightButSlow) {
        i2 = FVertices.FindOrAddPoint(v2);
        i1 = FVertices.FindOrAddPoint(v1);
        i0 = FVertices.FindOrAddPoint(v0);
    } else {
        i2 = FVertices.AddPoint(v2);
        i1 = FVertices.AddPoint(v1);
        i0 = FVertices.AddPoint(v0);
    }
    FCapIndices.Add(i0, i1, i2);
}

void TGLSilhouette::AddIndexedCapToSilhouette(std::int32_t vi0, std::int32_t vi1, std::int32_t vi2)
{
    FCapIndices.Add(vi0, vi1, vi2);
}

// Meant to run once on a finished outline, because a second call would read the quads as edge
// pairs. The copies follow the originals in order, so the far copy of vertex i is n + i.
void TGLSilhouette::ExtrudeVerticesToInfinity(TVector3f origin)
{
    const std::int32_t n = FVertices.Count();
    for (std::int32_t i = 0; i < n; ++i) {
        const TVector4f v = FVertices.Get(i);
        FVertices.Add(v.X - origin.X, v.Y - origin.Y, v.Z - origin.Z, 0.0f);
    }
    // Each edge (a, b) becomes the quad (a, b, n + b, n + a).
    const std::int32_t edges = FIndices.Count() / 2;
    TIntegerList quads;
    for (std::int32_t e = 0; e < edges; ++e) {
        const std::int32_t a = FIndices.Get(2 * e), b = FIndices.Get(2 * e + 1);
        quads.Add(a, b);
        quads.Add(n + b, n + a);
    }
    FIndices.Assign(&quads);
    // Appending the caps backwards reverses their winding for the near end, then the first half
    // moves to the far copies. With n = 3, the cap 0, 1, 2 becomes 3, 4, 5 followed by 2, 1, 0.
    const std::int32_t caps = FCapIndices.Count();
    for (std::int32_t i = 0; i < caps; ++i)
        FCapIndices.Add(FCapIndices.Get(caps - 1 - i));
    for (std::int32_t i = 0; i < caps; ++i)
        FCapIndices.Put(i, FCapIndices.Get(i) + n);
}

void TBaseConnectivity::CreateSilhouette(const TGLSilhouetteParameters&, std::unique_ptr<TGLSilhouette>&, bool)
{
}

// The larger index goes in the high half, so (5, 2) and (2, 5) give one key and faces that walk an
// edge in opposite directions share its record.
std::uint64_t TConnectivity::EdgeKey(std::int32_t a, std::int32_t b)
{
    const auto lo = std::uint32_t(std::min(a, b)), hi = std::uint32_t(std::max(a, b));
    return (std::uint64_t(hi) << 32) | lo;
}

void TConnectivity::Clear()
{
    FFaceVisible.Clear();
    FFaceVertexIndex.Clear();
    FFaceNormal.Clear();
    FEdgeVertices.Clear();
    FEdgeFaces.Clear();
    FVertexMemory.Clear();
    FVertices.Clear(); // a shared list is the mesh's: left as it is
    FMostVertexIndex = -1;
    // Must go with the edge lists, or a new edge would be matched to a record that is gone.
    FEdgeIndex.clear();
}

std::int32_t TConnectivity::AddIndexedEdge(std::int32_t vertexIndex0, std::int32_t vertexIndex1,
                                           std::int32_t faceID)
{
    const auto [it, added] = FEdgeIndex.try_emplace(EdgeKey(vertexIndex0, vertexIndex1), EdgeCount());
    if (!added) {
        // The first face and the direction in which it walked the edge stay as stored; a further
        // face overwrites the second slot.
        FEdgeFaces.Put(2 * it->second + 1, faceID);
        return it->second;
    }
    FEdgeVertices.Add(vertexIndex0, vertexIndex1);
    FEdgeFaces.Add(faceID, -1);
    return it->second;
}

std::int32_t TConnectivity::AddIndexedFace(std::int32_t vi0, std::int32_t vi1, std::int32_t vi2)
{
    const tl::foundation::TAffineVectorList& points = Points();
    TL_ASSERT(std::min({vi0, vi1, vi2}) >= 0 && std::max({vi0, vi1, vi2}) < points.Count(),
              "a face of vertices the connectivity does not hold");
    FMostVertexIndex = std::max({FMostVertexIndex, vi0, vi1, vi2});
    FFaceVertexIndex.Add(vi0, vi1, vi2);
    // Taken from the points as they are now: moving them later does not refresh it.
    if (FPrecomputeFaceNormal)
        FFaceNormal.Add(TriangleNormal(points.Get(vi0), points.Get(vi1), points.Get(vi2)));
    // The visibility entry gives the face its number, so it precedes the edges that store that
    // number.
    const std::int32_t faceID = FFaceVisible.Add(0);
    AddIndexedEdge(vi0, vi1, faceID);
    AddIndexedEdge(vi1, vi2, faceID);
    AddIndexedEdge(vi2, vi0, faceID);
    return faceID;
}

std::int32_t TConnectivity::AddFace(TVector3f v0, TVector3f v1, TVector3f v2)
{
    TL_ASSERT(FSharedVertices == nullptr, "a connectivity over a mesh's vertices adds its faces by index");
    const std::int32_t i0 = FVertices.FindOrAdd(v0);
    const std::int32_t i1 = FVertices.FindOrAdd(v1);
    const std::int32_t i2 = FVertices.FindOrAdd(v2);
    return AddIndexedFace(i0, i1, i2);
}

// Splits the quad along v0-v2, an edge both triangles share. The second triangle's number is the
// returned one plus 1.
std::int32_t TConnectivity::AddQuad(TVector3f v0, TVector3f v1, TVector3f v2, TVector3f v3)
{
    TL_ASSERT(FSharedVertices == nullptr, "a connectivity over a mesh's vertices adds its faces by index");
    const std::int32_t i0 = FVertices.FindOrAdd(v0);
    const std::int32_t i1 = FVertices.FindOrAdd(v1);
    const std::int32_t i2 = FVertices.FindOrAdd(v2);
    const std::int32_t i3 = FVertices.FindOrAdd(v3);
    const std::int32_t first = AddIndexedFace(i0, i1, i2);
    AddIndexedFace(i2, i3, i0);
    return first;
}

void TConnectivity::CreateSilhouette(const TGLSilhouetteParameters& silhouetteParameters,
                                     std::unique_ptr<TGLSilhouette>& silhouette, bool addToSilhouette)
{
    if (!silhouette)
        silhouette = std::make_unique<TGLSilhouette>();
    else if (!addToSilhouette)
        silhouette->Flush();
    TGLSilhouette& s = *silhouette;
    const tl::foundation::TAffineVectorList& points = Points();
    TL_ASSERT(FMostVertexIndex < points.Count(), "the faces name vertices the list no longer holds");
    // Maps a source vertex to its number in the silhouette, -1 meaning not copied yet. It starts
    // afresh on each call, so an appended outline gets its own vertices.
    FVertexMemory.Flush();
    const auto mapped = [&](std::int32_t v) {
        if (v >= FVertexMemory.Count()) {
            const std::int32_t old = FVertexMemory.Count();
            FVertexMemory.SetCount(v + 1);
            for (std::int32_t i = old; i <= v; ++i)
                FVertexMemory.Put(i, -1);
        }
        if (FVertexMemory.Get(v) == -1) {
            const TVector3f p = points.Get(v);
            FVertexMemory.Put(v, s.Vertices().AddPoint(p));
        }
        return FVertexMemory.Get(v);
    };
    const TVector3f seenFrom = silhouetteParameters.SeenFrom;
    for (std::int32_t f = 0; f < FaceCount(); ++f) {
        const std::int32_t i0 = FFaceVertexIndex.Get(3 * f), i1 = FFaceVertexIndex.Get(3 * f + 1),
                           i2 = FFaceVertexIndex.Get(3 * f + 2);
        const TVector3f p0 = points.Get(i0);
        const TVector3f n =
            FPrecomputeFaceNormal ? FFaceNormal.Get(f) : TriangleNormal(p0, points.Get(i1), points.Get(i2));
        // The sign tells the viewpoint's side of the face: with p0 at the origin and normal (0, 0,
        // 1), a viewpoint at z = 5 gives 5, visible, and one at z = -5 gives -5, hidden.
        const bool visible = DotVector3f(SubtractVector3f(seenFrom, p0), n) >= 0.0f; // edge-on counts
        FFaceVisible.Put(f, visible ? 1 : 0);
        if (!visible && silhouetteParameters.CappingRequired) {
            const std::int32_t m2 = mapped(i2), m1 = mapped(i1), m0 = mapped(i0);
            s.AddIndexedCapToSilhouette(m0, m1, m2);
        }
    }
    for (std::int32_t e = 0; e < EdgeCount(); ++e) {
        const std::int32_t a = FEdgeVertices.Get(2 * e), b = FEdgeVertices.Get(2 * e + 1);
        const std::int32_t f0 = FEdgeFaces.Get(2 * e), f1 = FEdgeFaces.Get(2 * e + 1);
        const bool visible0 = FFaceVisible.Get(f0) != 0;
        if (f1 != -1 && visible0 == (FFaceVisible.Get(f1) != 0))
            continue;
        if (visible0 && f1 == -1)
            continue; // an open edge of a visible face
        const std::int32_t ma = mapped(a), mb = mapped(b);
        // The outline follows the hidden face's winding. The record holds the first face's
        // direction, so it is reversed when the second face is the hidden one; this relies on
        // neighbours being wound alike.
        if (!visible0)
            s.AddIndexedEdgeToSilhouette(ma, mb);
        else
            s.AddIndexedEdgeToSilhouette(mb, ma);
    }
}

} // namespace tl::scene
