/*
 * Checks how edges and faces are collected into a connectivity, how a silhouette is drawn from it
 * for a given viewpoint, and how that silhouette is extruded into a volume. The shapes are small
 * enough to count by hand, and the expected indices follow from the order in which points and
 * faces are added. Reordering the calls that add them would therefore change the expected tables.
 */
#include "scene/Silhouette.h"
#include "tests/scene/SceneTestUtil.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

using namespace tl::scene;
using namespace tl::scene::testing;

namespace {

// Reads the flat index list as pairs, two entries to an edge; a single index left over at the end
// would be ignored.
std::vector<std::pair<int, int>> Edges(TGLSilhouette& s)
{
    std::vector<std::pair<int, int>> edges;
    for (int i = 0; i + 1 < s.Indices().Count(); i += 2)
        edges.emplace_back(s.Indices().Get(i), s.Indices().Get(i + 1));
    return edges;
}

TEST(TConnectivityTest, QuadSharesItsDiagonal)
{
    TConnectivity c(false);
    c.AddQuad({0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0});
    EXPECT_EQ(c.Vertices().Count(), 4);
    EXPECT_EQ(c.FaceCount(), 2);
    // The two triangles have 3 + 3 sides, and the shared diagonal counts once, which leaves 5. The
    // loop below reads up to index 9 of both lists, so a wrong count must stop the test here.
    ASSERT_EQ(c.EdgeCount(), 5);
    // Edges in order of first insertion; the diagonal (2, 0) is shared by both faces.
    const int expected[5][4] = {{0, 1, 0, -1}, {1, 2, 0, -1}, {2, 0, 0, 1}, {2, 3, 1, -1}, {3, 0, 1, -1}};
    for (int e = 0; e < 5; ++e) {
        EXPECT_EQ(c.EdgeVertices().Get(2 * e), expected[e][0]);
        EXPECT_EQ(c.EdgeVertices().Get(2 * e + 1), expected[e][1]);
        EXPECT_EQ(c.EdgeFaces().Get(2 * e), expected[e][2]);
        EXPECT_EQ(c.EdgeFaces().Get(2 * e + 1), expected[e][3]);
    }
}

TEST(TConnectivityTest, FoldSeenFromOneSideGivesTheSharedEdgeAndTheHiddenFacesOpenEdges)
{
    // Both modes have to give the same silhouette.
    for (bool precomputed : {false, true}) {
        TConnectivity c(precomputed);
        // Face 0 faces +Z, face 1 faces -Z; they share the edge (0, 1).
        c.AddFace({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
        // The normal is (0, -0.5, -1); its product with the direction to the viewpoint (0, 0, 10)
        // is -10, so this face is turned away.
        c.AddFace({0, 0, 0}, {1, 0, 0}, {0, -1, 0.5f});
        std::unique_ptr<TGLSilhouette> s;
        c.CreateSilhouette({{0, 0, 10}, {0, 0, -1}, TGLSilhouetteStyle::ssOmni, true}, s, false);
        ASSERT_TRUE(s);
        EXPECT_EQ(c.FaceVisible().Get(0), 1);
        EXPECT_EQ(c.FaceVisible().Get(1), 0);
        // One shared edge plus the two open edges of the hidden face; the open edges of the
        // visible face are not part of it.
        EXPECT_EQ(Edges(*s).size(), 3u);
        // Three indices make one triangle, so just one of the two faces is capped.
        EXPECT_EQ(s->CapIndices().Count(), 3);
    }
}

TEST(TConnectivityTest, ClosedTetrahedronOutlinesOnlyBetweenFrontAndBack)
{
    TConnectivity c(true);
    const TVector3f p0{0, 0, 0}, p1{1, 0, 0}, p2{0, 1, 0}, p3{0, 0, 1};
    c.AddFace(p0, p2, p1); // -Z
    c.AddFace(p0, p1, p3); // -Y
    c.AddFace(p0, p3, p2); // -X
    c.AddFace(p1, p2, p3); // the slanted face
    // Four faces with three sides each, every side shared by two faces: 12 / 2 = 6. This holds
    // only if equal corner points are recognised as the same vertex.
    EXPECT_EQ(c.EdgeCount(), 6);
    std::unique_ptr<TGLSilhouette> s;
    c.CreateSilhouette({{5, 5, 5}, {}, TGLSilhouetteStyle::ssOmni, false}, s, false);
    // Only the slanted face is seen: its three edges form the outline.
    EXPECT_EQ(Edges(*s).size(), 3u);
    // Sorting each pair makes (a, b) and (b, a) equal, so three entries in the set mean that no
    // edge was emitted twice.
    std::set<std::pair<int, int>> outline;
    for (auto [a, b] : Edges(*s))
        outline.insert({std::min(a, b), std::max(a, b)});
    EXPECT_EQ(outline.size(), 3u);
    // The corner at the origin is not on the outline and must not be copied into the silhouette.
    EXPECT_EQ(s->Vertices().Count(), 3);
}

TEST(TSilhouetteTest, ExtrusionMakesQuadsAndMirroredCaps)
{
    TGLSilhouette s;
    s.Vertices().AddPoint(0, 0, 0);
    s.Vertices().AddPoint(1, 0, 0);
    s.Vertices().AddPoint(1, 1, 0);
    s.AddIndexedEdgeToSilhouette(0, 1);
    s.AddIndexedEdgeToSilhouette(1, 2);
    s.AddIndexedCapToSilhouette(0, 1, 2);
    s.ExtrudeVerticesToInfinity({0, 0, 5});
    ASSERT_EQ(s.Vertices().Count(), 6);
    // Vertex 1 gets its far copy at index 1 + 3 = 4: (1, 0, 0) minus the origin (0, 0, 5) is (1,
    // 0, -5), and W = 0 puts it at infinity.
    ExpectNear(s.Vertices().Get(4), {1, 0, -5, 0});
    // Edge (0, 1) becomes 0, 1 and then the far copies in reverse, 4, 3, so that the corners run
    // round the quad.
    const int quads[8] = {0, 1, 4, 3, 1, 2, 5, 4};
    ASSERT_EQ(s.Indices().Count(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(s.Indices().Get(i), quads[i]);
    // The far cap keeps the order of the original, shifted by 3, and the near cap is reversed, so
    // the two face opposite ways.
    const int caps[6] = {3, 4, 5, 2, 1, 0};
    ASSERT_EQ(s.CapIndices().Count(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(s.CapIndices().Get(i), caps[i]);
}

TEST(TSilhouetteTest, FlushKeepsCapacityClearReleasesIt)
{
    TGLSilhouette s;
    s.AddEdgeToSilhouette({0, 0, 0}, {1, 0, 0}, true);
    s.AddEdgeToSilhouette({1, 0, 0}, {2, 0, 0}, true);
    EXPECT_EQ(s.Vertices().Count(), 3); // the shared point is found again
    s.Flush();
    EXPECT_EQ(s.Vertices().Count(), 0);
    // Flush empties the lists but keeps their memory for refilling, whereas Clear below gives it
    // back.
    EXPECT_GT(s.Vertices().Capacity(), 0);
    s.Clear();
    EXPECT_EQ(s.Vertices().Capacity(), 0);
    EXPECT_EQ(s.Indices().Capacity(), 0);
}

} // namespace
