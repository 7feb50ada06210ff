// The mesher run for real: these tests need Debian's gmsh on PATH and fail without it.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "simulation/TetraMesher.h"
#include "tests/simulation/TetraFixtures.h"
#include "tests/support/CaseNames.h"

namespace tl::simulation {
namespace {

using namespace tetratest;
using TEdge = std::pair<std::int32_t, std::int32_t>;
using testsupport::PrintTo;

// The triple product a · (b × c), which is six times the signed volume of the tetrahedron spanned
// by the three vectors. The float factors are widened before multiplying, so no product is rounded
// to float; the sign depends on the order of the vectors, and callers take the absolute value.
double Determinant(TVector3f a, TVector3f b, TVector3f c)
{
    return double(a.X) * (double(b.Y) * c.Z - double(b.Z) * c.Y) -
           double(a.Y) * (double(b.X) * c.Z - double(b.Z) * c.X) +
           double(a.Z) * (double(b.X) * c.Y - double(b.Y) * c.X);
}

TVector3f Minus(TVector3f a, TVector3f b)
{
    return {a.X - b.X, a.Y - b.Y, a.Z - b.Z};
}

// The volume a closed surface encloses (divergence theorem over its triangles).
double EnclosedVolume(const TSurface& s)
{
    // Adds the signed volumes of the tetrahedra between the origin and each triangle; the parts
    // outside the surface cancel. This needs a closed surface with consistent winding. The
    // absolute value is taken of the whole sum, as taking it per triangle would stop the
    // cancelling.
    double sum = 0;
    for (std::size_t t = 0; t < s.Triangles.size(); t += 3)
        sum +=
            Determinant(s.Vertices[std::size_t(s.Triangles[t])], s.Vertices[std::size_t(s.Triangles[t + 1])],
                        s.Vertices[std::size_t(s.Triangles[t + 2])]);
    return std::fabs(sum) / 6;
}

struct TClosedCase
{
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* Name;
    TSurface Surface;
};
class TTetraGmshTest : public TScratchFolderTest, public ::testing::WithParamInterface<TClosedCase>
{
};

TEST_P(TTetraGmshTest, ClosedSurfaceIsFilledAndEveryTetrahedronEdgeBecomesOneSpring)
{
    const TSurface& s = GetParam().Surface;
    const std::size_t n = s.Vertices.size();
    TRecordingSink sink;
    TRecordingHost host;
    // Not 0, so that a spring left in mesh numbering would not match: node 0 has to come out as 7.
    constexpr std::int32_t cBase = 7;
    const TTetraResult r =
        GenerateTetraSprings(s.Vertices, s.Triangles, {FDir / "Cloth.obj", "", cGmshTimeLimitMs}, cBase,
                             100.0f, 0.25f, sink, host);
    ASSERT_TRUE(r.Succeeded) << r.Error << "\n" << r.Detail;
    EXPECT_TRUE(Leftovers().empty());

    // The surface kept its numbers and positions; the mesher added interior nodes after it.
    const TTetraMesh& mesh = r.Mesh;
    // Also guards the loop below, which reads the first n nodes.
    ASSERT_GT(mesh.Nodes.size(), n);
    for (std::size_t k = 0; k < n; ++k) {
        EXPECT_EQ(mesh.Nodes[k].X, s.Vertices[k].X) << k;
        EXPECT_EQ(mesh.Nodes[k].Y, s.Vertices[k].Y) << k;
        EXPECT_EQ(mesh.Nodes[k].Z, s.Vertices[k].Z) << k;
    }
    // The surface vertices already have particles, so the sink receives the interior nodes alone.
    // The mesh keeps the input's units, and the factor 100 shows up only in the sink's positions.
    ASSERT_EQ(sink.FParticles.size(), mesh.Nodes.size() - n);
    for (std::size_t k = 0; k < sink.FParticles.size(); ++k)
        EXPECT_FLOAT_EQ(sink.FParticles[k].X, mesh.Nodes[n + k].X * 100.0f);

    // The tetrahedra fill exactly the enclosed volume.
    double volume = 0;
    // Each tetrahedron is measured from its first corner and counted as positive whatever its
    // orientation, so overlaps would push the sum above the enclosed volume and gaps would pull it
    // below.
    for (const auto& [a, b, c, d] : mesh.Tetrahedra) {
        const TVector3f o = mesh.Nodes[std::size_t(a)];
        volume +=
            std::fabs(Determinant(Minus(mesh.Nodes[std::size_t(b)], o), Minus(mesh.Nodes[std::size_t(c)], o),
                                  Minus(mesh.Nodes[std::size_t(d)], o))) /
            6;
    }
    // The tolerance is relative, so the small and the large icosphere are held to the same
    // accuracy.
    EXPECT_NEAR(volume, EnclosedVolume(s), 1e-5 * EnclosedVolume(s));

    // One spring per distinct tetrahedron edge, in world indices.
    const auto world = [&](std::int32_t node) {
        // Surface nodes count up from cBase and interior nodes from cFirstNewParticle, so node n
        // becomes cFirstNewParticle itself.
        return node < std::int32_t(n) ? cBase + node : cFirstNewParticle + node - std::int32_t(n);
    };
    // With i < j each tetrahedron gives its six edges, (0,1) to (2,3); edges shared by neighbours
    // collapse in the set.
    std::set<TEdge> expected;
    for (const auto& tetra : mesh.Tetrahedra)
        for (int i = 0; i < 4; ++i)
            for (int j = i + 1; j < 4; ++j)
                expected.insert(std::minmax(world(tetra[std::size_t(i)]), world(tetra[std::size_t(j)])));
    // The pairs go in as the sink got them, unsorted. As `expected` is sorted, the comparison also
    // requires every spring to carry its smaller index in A.
    std::set<TEdge> springs;
    for (const auto& spring : sink.FSprings)
        springs.insert({spring.A, spring.B});
    EXPECT_EQ(sink.FSprings.size(), springs.size()) << "a spring was made twice";
    EXPECT_EQ(springs, expected);
    // Every edge of the surface is an edge of the volume mesh.
    for (std::size_t t = 0; t < s.Triangles.size(); t += 3)
        for (int k = 0; k < 3; ++k)
            EXPECT_TRUE(springs.contains(std::minmax(world(s.Triangles[t + std::size_t(k)]),
                                                     world(s.Triangles[t + std::size_t(k + 1) % 3]))));
    EXPECT_EQ(host.EventsAfterTheMesher(),
              (std::vector<std::string>{"status:Generating springs...", "messages"}));
}

TSurface ShuffledIcosphere()
{
    // Vertex numbers unrelated to the order in which the triangles reach them.
    TSurface s = Icosphere(2, 0.35f);
    const std::int32_t n = std::int32_t(s.Vertices.size());
    std::vector<std::int32_t> newIndex(s.Vertices.size());
    // Vertex 1 moves to 37 and vertex 5 to 185 - 162 = 23. A common factor would send two vertices
    // to one slot and leave others unfilled, so another subdivision level needs this multiplier
    // checked again.
    for (std::int32_t k = 0; k < n; ++k)
        newIndex[std::size_t(k)] = (k * 37) % n; // 37 and 162 are coprime
    std::vector<TVector3f> moved(s.Vertices.size());
    for (std::int32_t k = 0; k < n; ++k)
        moved[std::size_t(newIndex[std::size_t(k)])] = s.Vertices[std::size_t(k)];
    // The corners go through the same map as the positions, so each triangle keeps its place and
    // winding and only the numbering changes.
    for (std::int32_t& c : s.Triangles)
        c = newIndex[std::size_t(c)];
    s.Vertices = std::move(moved);
    return s;
}

INSTANTIATE_TEST_SUITE_P(Surfaces, TTetraGmshTest,
                         ::testing::Values(TClosedCase{"Cube", Cube()},
                                           TClosedCase{"Icosphere", Icosphere(2, 0.35f)},
                                           TClosedCase{"ShuffledIcosphere", ShuffledIcosphere()},
                                           TClosedCase{"LargeIcosphere", Icosphere(4, 35.0f)}),
                         [](const auto& info) { return std::string(info.param.Name); });

struct TRefusedSurfaceCase
{
    const char* Name;
    TSurface Surface;
    const char* Error; ///< the start of the message shown
};
class TTetraGmshRefusalTest : public TScratchFolderTest, public ::testing::WithParamInterface<TRefusedSurfaceCase>
{
};

TEST_P(TTetraGmshRefusalTest, SurfaceWithoutVolumeGivesTheFailureMessage)
{
    const TSurface& s = GetParam().Surface;
    TRecordingSink sink;
    TRecordingHost host;
    const TTetraResult r = GenerateTetraSprings(
        s.Vertices, s.Triangles, {FDir / "Cloth.obj", "", cGmshTimeLimitMs}, 0, 100.0f, 0.25f, sink, host);
    EXPECT_FALSE(r.Succeeded);
    EXPECT_TRUE(r.Error.starts_with(GetParam().Error)) << r.Error;
    // A failed filling must add neither particles nor springs.
    EXPECT_TRUE(sink.FEvents.empty());
    EXPECT_EQ(host.EventsAfterTheMesher(),
              (std::vector<std::string>{"status:Error in Tetra generation", "messages"}));
    // This matters most for the flat surface, where the mesher has written a file before the
    // failure is reported.
    EXPECT_TRUE(Leftovers().empty());
}

// Both surfaces lie in the plane z = 0 and differ in being closed. An outer edge of the quad, such
// as 0-1, belongs to one triangle; in the flat surface each edge is shared by two triangles that
// run along it in opposite directions, as 0 to 2 in the first and 2 to 0 in the last.
INSTANTIATE_TEST_SUITE_P(
    Surfaces, TTetraGmshRefusalTest,
    ::testing::Values(
        // Refused before the mesher runs: the program says why, not the mesher.
        TRefusedSurfaceCase{"OpenQuad",
                            {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                             TrianglesOfFaces(std::vector<std::vector<std::int32_t>>{{0, 1, 2, 3}})},
                            "The tetrahedral filling could not run the mesher: "},
        // Closed, but flat: the mesher itself fails (overlapping facets) and still writes a file.
        TRefusedSurfaceCase{
            "FlatClosedSurface",
            {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.3f, 0.3f, 0}}, {0, 2, 1, 0, 1, 3, 1, 2, 3, 2, 0, 3}},
            "GMSH was not able to generate Tetra elements!"}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace tl::simulation
